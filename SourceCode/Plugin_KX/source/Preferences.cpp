#include "Preferences.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterPreferences()
{
    if (!RegisterPluginSpecs({
            {PluginKind::PreferencePage, 1036220, "Lorvane"},
            {PluginKind::Command, 1038663, "Lorvane Preferences"},
            {PluginKind::Command, 1040223, "Lorvane Reset Preferences"},
        }))
        return false;
    return true;
}
