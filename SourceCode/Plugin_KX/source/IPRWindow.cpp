#include "IPRWindow.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterIprWindow()
{
    if (!IsInteractiveHost())
        return true;
    if (!RegisterPluginSpec({PluginKind::Command, 1036221, "Lorvane IPR"}))
        return false;
    return true;
}
