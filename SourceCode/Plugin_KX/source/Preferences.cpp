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

bool GetPluginPrefContainer(BaseContainer& out)
{
    HostServices* host = kx::Host();
    return host && host->GetPluginPreferences(kPluginPrefContainerId, out);
}

Int32 GetPrefInt(Int32 id, Int32 fallback)
{
    BaseContainer prefs;
    if (!GetPluginPrefContainer(prefs))
        return fallback;
    return prefs.GetInt32(id, fallback);
}

bool GetPrefBool(Int32 id, bool fallback)
{
    BaseContainer prefs;
    if (!GetPluginPrefContainer(prefs))
        return fallback;
    return prefs.GetBool(id, fallback);
}

bool SetPrefInt(Int32 id, Int32 value)
{
    HostServices* host = kx::Host();
    BaseContainer prefs;
    if (!host || !host->GetPluginPreferences(kPluginPrefContainerId, prefs))
        return false;
    prefs.SetInt32(id, value);
    return host->SetPluginPreferences(kPluginPrefContainerId, prefs);
}

Int32 GetPreviewModePref()
{
    return GetPrefInt(kPrefPreviewMode, 2);
}

bool ArePreviewsEnabled()
{
    return GetPrefInt(kPrefPreviewMode, 1) != 0;
}
