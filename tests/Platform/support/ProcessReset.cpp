// Per-test reset of the platform test binary: the host and core stand-ins.
#include "TestMain.h"

#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

void lwtest::ResetProcessState()
{
    kxhost::Runtime().Reset();
    kxtest::ResetNodeSystem();
    LWTest_Reset();
}

std::string lwtest::LeftoverProcessState()
{
    return kxtest::NodeSystemLeftovers();
}
