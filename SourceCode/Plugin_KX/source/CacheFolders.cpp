/*
 * Settles where the core caches its files and how much texture memory it may use, then derives the
 * plug-in's own texture folder from the result. ApplyCacheSettings hands folder and budget to the
 * core, and SetupPluginCacheLocation then reads the path back from the core, so it has to run
 * second. The derived folder is shared state behind g_cacheLocationLock, and readers get copies of
 * it. PurgeCacheFolder runs the same two steps itself when they have not happened yet, and then
 * deletes baked files under an exclusive render-context lock.
 */
#include "CacheFolders.h"

#include "RenderContextLock.h"
#include "RendererCore.h"
#include "base/CoreLock.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <win/winport.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Read by texture resolution on render threads while renderer creation may set it.
CoreLock g_cacheLocationLock;
// Null until CreatePluginCacheLocation and after DestroyPluginCacheLocation. An empty string means
// created, but without a usable folder yet.
std::unique_ptr<std::string> g_pluginCacheLocation;

// Whether this run of the core has had its cache settings: outside the plug-in folder they come
// with the first renderer session, so the core-start location may not be the configured one.
std::atomic<bool> g_cacheSettingsApplied{false};

// A purge deletes just the files whose names start with one of these, so a new kind of baked file
// needs its prefix here to be removed.
const char* const kBakedFilePrefixes[] = {"LWKX-BakedBitmap-", "LWKX-BakedPreset-", "LWKX-BakedShader-"};

// Budgets from 2^22 GB on would wrap when turned into megabytes of 32 bits.
constexpr long kMaxBudgetGB = (1L << 22) - 1;

// Accepts a whole number of GB with blanks around it and leaves gb untouched on failure. " 8 "
// gives 8, while "8GB" fails because parsing stops before the end of the text.
bool ParseBudgetGB(const std::string& text, int& gb)
{
    std::string t = text;
    TrimBlanks(t);
    long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value < 0 || value > kMaxBudgetGB)
        return false;
    gb = int(value);
    return true;
}

// A variable that is set but empty counts as unset, so callers fall through to the preferences.
const char* EnvValue(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A stored value outside 0 to kMaxBudgetGB is logged and dropped, which leaves the core's default
// in gb.
int BudgetFromPreferences()
{
    int gb = LW_Renderer_GetDefaultTextureCacheBudgetGB();
    int stored = 0;
    if (LW_Renderer_GetPreferenceValue("TextureCacheBudgetGB", stored)) {
        if (stored >= 0 && stored <= kMaxBudgetGB)
            gb = stored;
        else
            LW_Log(LW_LOG_WARNING, "Ignoring texture cache budget of %d GB from preferences.xml", stored);
    }
    LW_Log(LW_LOG_DEBUG, "Querying texture cache budget from preferences.xml: %d GB", gb);
    return gb;
}

std::string ToNativeSeparators(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

} // namespace

// False leaves the existing location and its content as they were.
bool CreatePluginCacheLocation()
{
    CoreLockGuard guard(g_cacheLocationLock);
    if (g_pluginCacheLocation)
        return false;
    g_pluginCacheLocation = std::make_unique<std::string>();
    return true;
}

void DestroyPluginCacheLocation()
{
    CoreLockGuard guard(g_cacheLocationLock);
    g_pluginCacheLocation.reset();
    // Cleared so that a purge after the next creation applies the settings again instead of
    // relying on the earlier run.
    g_cacheSettingsApplied = false;
}

std::string GetDefaultCacheFolder()
{
    if (GetCacheLocationMode())
        return GetLocalDataFolder() + "\\Cache";
    return LW_Renderer_GetDefaultCacheFolder().str();
}

// For folder and budget alike the environment variable wins over the stored preference, and the
// default comes last. With the core in the plug-in folder the environment is not consulted.
void ApplyCacheSettings()
{
    bool inPluginFolder = GetCacheLocationMode();
    std::string defaultFolder = GetDefaultCacheFolder();

    int gb = 0;
    const char* budgetEnv = inPluginFolder ? nullptr : EnvValue("LORVANE_TEXTURECACHEBUDGET");
    if (budgetEnv && !ParseBudgetGB(budgetEnv, gb)) {
        LW_Log(LW_LOG_WARNING, "Ignoring LORVANE_TEXTURECACHEBUDGET '%s': not a number of GB", budgetEnv);
        budgetEnv = nullptr;
    }
    if (budgetEnv)
        LW_Log(LW_LOG_DEBUG, "Querying texture cache budget from LORVANE_TEXTURECACHEBUDGET: %d GB", gb);
    else
        gb = BudgetFromPreferences();
    // GB to MB: 8 becomes 8192. The largest budget accepted, 4194303 GB, becomes 4294966272 and
    // still fits 32 bits.
    uint32_t budgetMB = uint32_t(gb) << 10;

    std::string folder;
    const char* folderEnv = inPluginFolder ? nullptr : EnvValue("LORVANE_CACHEPATH");
    if (folderEnv) {
        folder = folderEnv;
        LW_Log(LW_LOG_DEBUG, "Querying cache path from LORVANE_CACHEPATH: %s", folder.c_str());
    } else {
        LWString stored;
        folder = LW_Renderer_GetPreferenceValue("CacheFolder", stored) ? stored.str() : defaultFolder;
        LW_Log(LW_LOG_DEBUG, "Querying cache path from preferences.xml: %s", folder.c_str());
    }

    if (!LW_Renderer_SetCachePath(LWString(folder), budgetMB)) {
        bool recovered = false;
        // A second try makes sense just when the refused folder was not the default itself. It
        // keeps the same budget.
        if (folder != defaultFolder) {
            LW_Log(LW_LOG_ERROR, "Specified cache folder '%s' is invalid. Using default cache folder '%s'.",
                   folder.c_str(), defaultFolder.c_str());
            folder = defaultFolder;
            recovered = LW_Renderer_SetCachePath(LWString(folder), budgetMB);
        }
        if (!recovered)
            LW_Log(LW_LOG_ERROR, "Failed to create a cache path in the default location: %s", folder.c_str());
    }
    LW_Log(LW_LOG_DETAILED, "Cache path: %s", LW_Renderer_GetCachePath().c_str());
    g_cacheSettingsApplied = true;
}

// Needs CreatePluginCacheLocation first, otherwise it changes nothing. The path set in the core
// takes precedence over the core's default path.
void SetupPluginCacheLocation()
{
    CoreLockGuard guard(g_cacheLocationLock);
    LWKX_ASSERT(g_pluginCacheLocation != nullptr);
    if (!g_pluginCacheLocation)
        return;
    std::string location = LW_Renderer_GetDefaultCachePath().str();
    std::string current = LW_Renderer_GetCachePath().str();
    if (!current.empty())
        location = current;
    std::string expanded = ExpandEnvVars(location);
    // A folder that does not expand stays unset rather than becoming "\Textures" at the root.
    *g_pluginCacheLocation = expanded.empty() ? std::string() : expanded + "\\Textures";
    // Shown as the file system names it: the stored form joins its parts the Windows way.
    LW_Log(LW_LOG_DEBUG, "Plugin Cache Location: %s", win::NativeFsPath(*g_pluginCacheLocation).c_str());
}

// Hands out a copy made under the lock, so the caller's text stays valid when the location is
// changed or destroyed later. Empty when there is no location.
void GetPluginCachePath(std::string& out)
{
    CoreLockGuard guard(g_cacheLocationLock);
    LWKX_ASSERT(g_pluginCacheLocation != nullptr);
    out = g_pluginCacheLocation ? *g_pluginCacheLocation : std::string();
}

HostString GetPluginCachePathCopy()
{
    std::string path;
    GetPluginCachePath(path);
    return StdToHostString(path);
}

// True means the folder could be listed; the results of the single deletions are not looked at.
// False when the lock is refused, or without a folder, a host or a listing.
bool PurgeCacheFolder()
{
    // No render may read the baked files while they go.
    ExclusiveRenderContextClient client;
    RenderContextLockGuard lock(&client, RENDERCONTEXT_HIGHEST);
    if (!lock.Granted())
        return false;
    // A purge before the first render deletes in the folder that render would use
    // (LORVANE_CACHEPATH or the preference), not the core's default.
    if (!g_cacheSettingsApplied && !GetCacheLocationMode()) {
        // The order matters: the second call reads the cache path that the first one has just set.
        ApplyCacheSettings();
        SetupPluginCacheLocation();
    }
    std::string folder;
    {
        // Held just for the copy, so texture resolution does not wait on this lock while the
        // directory is listed and files are deleted.
        CoreLockGuard guard(g_cacheLocationLock);
        if (g_pluginCacheLocation)
            folder = *g_pluginCacheLocation;
    }
    if (folder.empty())
        return false;
    HostServices* host = kx::Host();
    std::vector<HostDirectoryEntry> entries;
    if (!host || !host->BrowseDirectory(HostPath(StdToHostString(folder)), entries))
        return false;

    std::vector<std::string> doomed;
    for (const HostDirectoryEntry& e : entries) {
        if (e.isDirectory || e.isHidden)
            continue;
        std::string name = HostToStdString(e.name);
        for (const char* prefix : kBakedFilePrefixes) {
            // Tests for a prefix: rfind from position 0 can match at the start of the name and
            // nowhere else.
            if (name.rfind(prefix, 0) == 0) {
                doomed.push_back(ToNativeSeparators(folder + "/" + name));
                break;
            }
        }
    }
    for (const std::string& file : doomed)
        host->DeleteFile(HostPath(StdToHostString(file)), DELETEFILE_FILESONLY);
    return true;
}
