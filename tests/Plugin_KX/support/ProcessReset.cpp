// Per-test reset of the plug-in test binaries: host, core and the module's settings.
#include "support/PluginFixture.h"
#include "TestMain.h"

#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include "PluginMain.h"

void lwtest::ResetProcessState()
{
    kxhost::Runtime().Reset();
    kxtest::ResetNodeSystem();
    LWTest_Reset();
    // A new process has no host attached; a test that needs one attaches it.
    kx::AttachHost(nullptr);
    ResetPluginSettings();
}

std::string lwtest::LeftoverProcessState()
{
    std::string left = kxtest::NodeSystemLeftovers();
    if (GetModuleUseCount() > 0)
        left += "  the module is still initialised (use count " + std::to_string(GetModuleUseCount()) + ")\n";
    return left;
}
