#include "AOVManager.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterAOVManager()
{
    if (!IsInteractiveHost())
        return true;
    if (!RegisterPluginSpec({PluginKind::Command, 1038693, "Lorvane AOV Manager"}))
        return false;
    if (!RegisterCommandRange(1040173, 1040179, "Lorvane AOV"))
        return false;
    return true;
}
