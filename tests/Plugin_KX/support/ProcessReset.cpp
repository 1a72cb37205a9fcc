// Per-test reset of the plug-in test binaries: host, core and the module's settings.
#include "support/PluginFixture.h"
#include "TestMain.h"

#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include "PluginMain.h"

void lwtest::ResetProcessState()
{
    kxhost::Runtime().Reset();
    LWTest_Reset();
    // A new process has no host attached; a test that needs one attaches it.
    kx::AttachHost(nullptr);
    ResetPluginSettings();
}

std::string lwtest::LeftoverProcessState()
{
    if (GetModuleUseCount() > 0)
        return "  the module is still initialised (use count " + std::to_string(GetModuleUseCount()) + ")\n";
    return {};
}
