#include "CacheFolders.h"

#include "base/Utils.h"

#include <lw/lwcore.h>

#include <memory>

namespace {

std::unique_ptr<std::string> g_pluginCacheLocation;

std::string CoreCacheFolder()
{
    LWString folder;
    if (LW_Renderer_GetPreferenceValue("CacheFolder", folder) && !folder.empty())
        return folder.str();
    return LW_Renderer_GetDefaultCachePath().str();
}

} // namespace

bool CreatePluginCacheLocation()
{
    if (g_pluginCacheLocation)
        return false;
    g_pluginCacheLocation = std::make_unique<std::string>();
    return true;
}

void DestroyPluginCacheLocation()
{
    g_pluginCacheLocation.reset();
}

void SetupPluginCacheLocation()
{
    if (!g_pluginCacheLocation)
        return;
    *g_pluginCacheLocation = ExpandEnvVars(CoreCacheFolder());
}

void ApplyCacheSettings()
{
    std::string folder = ExpandEnvVars(CoreCacheFolder());
    if (folder.empty())
        return;
    if (HostServices* host = kx::Host()) {
        if (!host->CreateDirectory(HostPath(StdToHostString(folder))))
            LW_Log(LW_LOG_WARNING, "Renderer: Could not create cache folder %s", folder.c_str());
    }
}

std::string GetPluginCacheLocation()
{
    return g_pluginCacheLocation ? *g_pluginCacheLocation : std::string();
}
