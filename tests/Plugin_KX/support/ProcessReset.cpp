// Per-test reset of the plug-in test binaries: host, core and the module's settings.
#include "support/PluginFixture.h"
#include "TestMain.h"

#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include "IPRSession.h"
#include "IPRSessions.h"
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
    for (int i = 0; i < kIprSessionSlots; ++i)
        if (FindIprSession(i))
            left += "  IPR session table entry " + std::to_string(i) + " is still taken\n";
    if (g_iprRunning.load())
        left += "  an IPR session is still marked running\n";
    if (IprListenerCount() > 0)
        left += "  " + std::to_string(IprListenerCount()) + " IPR listeners are still registered\n";
    if (GetModuleUseCount() > 0)
        left += "  the module is still initialised (use count " + std::to_string(GetModuleUseCount()) + ")\n";
    return left;
}
