// Per-test reset of the platform test binary: the host and core stand-ins.
#include "TestMain.h"

#include <kxhost/runtime.h>
#include <lw/lwtest.h>

void lwtest::ResetProcessState()
{
    kxhost::Runtime().Reset();
    LWTest_Reset();
}

std::string lwtest::LeftoverProcessState() { return {}; }
