#include "base/HostParams.h"

bool IsInteractiveHost()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    if (host->GetRunMode() == RUNMODE_NOUI)
        return false;
    return !host->IsNoUserInterface();
}
