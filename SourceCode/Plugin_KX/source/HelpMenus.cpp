#include "HelpMenus.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterHelpCommands()
{
    if (!IsInteractiveHost())
        return true;
    if (!RegisterCommandRange(1040194, 1040199, "Lorvane Help"))
        return false;
    if (!RegisterPluginSpec({PluginKind::Command, 1040210, "Lorvane About"}))
        return false;
    return true;
}

bool BuildHostMenus()
{
    // The menus arrive with the menu commands; nothing to insert yet.
    return true;
}
