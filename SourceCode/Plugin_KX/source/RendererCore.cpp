/*
 * Brings the renderer core up for the plugin and takes it down again. InitRendererCore settles the
 * folders first, because the log, the preferences and the data check all depend on them, then
 * starts the core, the render context, the shader catalogue and the nodes; a step that fails ends
 * the start with false. Messages for the caller go into a bounded text buffer, details into the
 * core's log. Two file-wide flags carry the state: where the core data lies, and whether the start
 * ran to its end.
 */
#include "RendererCore.h"

#include "BuildRevision.h"
#include "CacheFolders.h"
#include "CoreLogSink.h"
#include "RenderContext.h"
#include "RendererSession.h"
#include "ShaderCatalogue.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Utils.h"
#include "nodes/NodeSystem.h"

#include <lw/lwcore.h>

#include <cstring>
#include <exception>
#include <filesystem>

namespace {

constexpr int kCoreApiVersion = 3500;
// False until CheckCoreInPluginFolder has run; InitRendererCore picks its folders by it.
bool g_coreInPluginFolder = false;
bool g_coreInitialised = false;

const char* BuildDate()
{
    // The day this source file was compiled, which need not be the day of the others.
    return __DATE__;
}

std::string PathText(const HostPath& p)
{
    return HostToStdString(p.GetString());
}

// Swallows whatever the step throws, so that a failing log shutdown still lets the renderer and
// the node system shut down after it.
void ShutdownStep(void (*step)())
{
    try {
        step();
    } catch (const std::exception& e) {
        kx::Print(StdToHostString(std::string("Lorvane: Exception during renderer shutdown ") + e.what()),
                  CONSOLE_CRITICAL);
        LogSessionBanner();
    } catch (...) {
        kx::Print(HostString("Lorvane: Exception during renderer shutdown "), CONSOLE_CRITICAL);
        LogSessionBanner();
    }
}

} // namespace

// Cuts off what does not fit: with capacity 8 and "Hello" in the buffer, room is 2, so appending
// "abc" gives "Helloab" and the terminator lands in the last byte. The buffer must hold a
// terminated string beforehand, since strlen looks for its end.
void StartupMessageBuffer::Append(const std::string& text) const
{
    if (!data || capacity == 0)
        return;
    size_t used = std::strlen(data);
    // Leaves before the subtraction below, which would wrap around in size_t if the text already
    // filled the buffer.
    if (used + 1 >= capacity)
        return;
    size_t room = capacity - used - 1;
    size_t n = std::min(room, text.size());
    std::memcpy(data + used, text.data(), n);
    data[used + n] = 0;
}

void CheckCoreInPluginFolder()
{
    // The presence of this one data file decides the mode; without a host the answer is false.
    HostServices* host = kx::Host();
    HostPath file(GetResourceFolder().GetString() + HostString("/core/Data/Lorvane1.dat"));
    g_coreInPluginFolder = host && host->FileExists(file);
}

bool GetCacheLocationMode()
{
    return g_coreInPluginFolder;
}

std::string GetLocalDataFolder()
{
    HostServices* host = kx::Host();
    return host ? PathText(host->GetProfileFolder()) + "\\Lorvane" : std::string();
}

// The buffer must start as terminated text, since lines are appended to it. Not every failure adds
// a line: a missing host returns silently, and a failed renderer or node start is only logged.
bool InitRendererCore(char* buffer, size_t capacity)
{
    StartupMessageBuffer out{buffer, capacity};
    HostServices* host = kx::Host();
    if (!host)
        return false;

    ResetRendererSession();
    int api = LW_GetAPIVersion();
    // Only an exact match passes; a newer core is refused like an older one.
    if (api != kCoreApiVersion) {
        out.Append(FormatStdString("Incompatible API Detected. Expected %d Found %d\n", kCoreApiVersion, api));
        return false;
    }
    // Has to come before the paths are chosen, as it sets the flag they depend on.
    CheckCoreInPluginFolder();

    const HostPath* module = GetModulePath();
    std::string pluginPath = module ? PathText(*module) : std::string();
    std::string resourcePath = PathText(GetResourceFolder());
    std::string profilePath = PathText(host->GetProfileFolder());
    LWString coreData, localData, procedurals, prefsFile;
    // These defaults hold only when the core data is not in the plugin folder; otherwise all four
    // are replaced below.
    LW_Renderer_ObtainNecessaryPaths(LWString(pluginPath), coreData, localData, procedurals, prefsFile);

    if (g_coreInPluginFolder) {
        // Read by Qt and by the file system as they are, so joined with this platform's separator.
        coreData = LWString((std::filesystem::path(resourcePath) / "core").string());
        procedurals = LWString((std::filesystem::path(coreData.str()) / "procedurals").string());
        localData = LWString(GetLocalDataFolder());
        HostPath localPath(StdToHostString(localData.str()));
        if (!host->DirectoryExists(localPath))
            host->CreateDirectory(localPath);
        prefsFile = LWString(localData.str() + "\\preferences.xml");
    }

    // Needs the final localData, so it follows the choice of folders; the LW_Log calls come after
    // it.
    LW_Log_Init(localData);

    CoreLogSink* sink = GetCoreLogSink();
    LWKX_ASSERT(sink != nullptr);
    sink->SetInteractive(IsInteractiveHost());
    LW_Log_AddSink(sink);

    std::string version = LW_Renderer_GetVersionString().str();
    out.Append(FormatStdString("Lorvane %s, built %s\n", version.c_str(), BuildDate()));
    out.Append(FormatStdString("Plugin %s, %s %s\n", PluginRevision(), PluginRevisionDate(), "Release"));
    out.Append(FormatStdString("Plugin path: %s\n", pluginPath.c_str()));
    out.Append(FormatStdString("Local data path: %s\n", localData.c_str()));
    out.Append(FormatStdString("Core data path: %s\n", coreData.c_str()));

    // The version splits into thousands and rest: 26015 prints as R26.015, and a missing table as
    // R0.000.
    Int32 hostApi = kx::Table() ? kx::Table()->apiVersion : 0;
    LW_Log(LW_LOG_INFO, "Lorvane for Korvix R%d.%03d running on R%d.%03d", 26, 0, hostApi / 1000, hostApi % 1000);
    LW_Log(LW_LOG_INFO, "Lorvane %s, built %s", version.c_str(), BuildDate());
    LW_Log(LW_LOG_INFO, "Revision: %s, %s", PluginRevision(), PluginRevisionDate());
    LW_Log(LW_LOG_INFO, "Build: %s%s", "Release", "");

    LW_Log(LW_LOG_DETAILED, "Plugin path: %s", pluginPath.c_str());
    LW_Log(LW_LOG_DETAILED, "Plugin resource path: %s", resourcePath.c_str());
    LW_Log(LW_LOG_DETAILED, "Local data path: %s", localData.c_str());
    LW_Log(LW_LOG_DETAILED, "Core data path: %s", coreData.c_str());
    LW_Log(LW_LOG_DETAILED, "Procedurals path: %s", procedurals.c_str());
    LW_Log(LW_LOG_DETAILED, "Preferences file: %s", prefsFile.c_str());
    LW_Log(LW_LOG_DETAILED, "Application path: %s", PathText(host->GetApplicationPath()).c_str());
    LW_Log(LW_LOG_DETAILED, "Profile path: %s", profilePath.c_str());

    if (g_coreInPluginFolder) {
        // The first start places the cache below the local data; a folder the user chose since stays.
        LWString stored;
        if (!LW_Renderer_GetPreferenceValue("CacheFolder", stored) || stored.str().empty())
            LW_Renderer_SetPreferenceValue("CacheFolder", (localData.str() + "\\Cache").c_str(), true);
        ApplyCacheSettings();
    }

    // Environment variables are expanded for this check alone; the core later receives coreData
    // unexpanded.
    std::string dataFile = coreData.empty() ? std::string() : ExpandEnvVars(coreData.str() + "/Data/Lorvane1.dat");
    if (coreData.empty() || dataFile.empty() || !host->FileExists(HostPath(StdToHostString(dataFile)))) {
        out.Append("Installation error. Renderer core data missing\n");
        LW_Log(LW_LOG_ERROR, "Renderer core data missing");
        return false;
    }

    // Collected before the plugin's own library folder is added, so the logged list shows only
    // what the host had.
    std::string searchPaths;
    for (const HostPath& p : host->GetModuleSearchPaths()) {
        if (!searchPaths.empty())
            searchPaths += " ";
        searchPaths += PathText(p);
    }
    LW_Log(LW_LOG_DETAILED, "Module paths: %s", searchPaths.c_str());
    host->AddModuleSearchPath(HostPath(StdToHostString(resourcePath + "/libs/win64")));

    LW_Renderer_SetPreferencesFilePath(prefsFile);
    if (!LW_Renderer_Init(false)) {
        LW_Log(LW_LOG_ERROR, "Could not Initialize Renderer");
        return false;
    }
    LW_Renderer_SetCoreDataPath(coreData);
    if (!InitRenderContextGlobals())
        return false;
    if (!ShaderCatalogue::Create()) {
        out.Append("Invalid shader metadata.\n");
        return false;
    }
    if (!NodeSystemStart()) {
        LW_Log(LW_LOG_ERROR, "Could not Initialize Nodes");
        return false;
    }
    SetupPluginCacheLocation();
    // Set last, so that a start that broke off halfway never counts as initialised.
    g_coreInitialised = true;
    return true;
}

bool IsRendererCoreInitialised()
{
    return g_coreInitialised;
}

void ShutdownRendererCore()
{
    // Cleared first, so that callers asking during the teardown already get false.
    g_coreInitialised = false;
    CoreLogSink* sink = GetCoreLogSink();
    LWKX_ASSERT(sink != nullptr);
    sink->SetInteractive(false);
    DestroyRenderer();
    ShaderCatalogue::Destroy();
    // The log closes before the renderer; ShutdownStep reports failures through the host's console
    // and so does not need it.
    ShutdownStep(&LW_Log_Shutdown);
    ShutdownStep(&LW_Renderer_Shutdown);
    NodeSystemEnd();
}

void LogSessionBanner()
{
    std::string version = LW_Renderer_GetVersionString().str();
    std::string session = GetRendererSessionId();
    char line[256];
    // snprintf cuts a longer banner at 255 characters, still terminated.
    std::snprintf(line, sizeof(line), "Lorvane: Version: %s %s Plugin: %s %s %s Session: %s", version.c_str(),
                  BuildDate(), PluginRevision(), PluginRevisionDate(), "Release", session.c_str());
    kx::Print(CStrToHostString(line), CONSOLE_CRITICAL & ~CONSOLE_ERROR);
}
