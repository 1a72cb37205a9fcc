/*
 * Keeps the single core renderer of the process and its state: created, disabled, the quit setting
 * and the device count, all atomics that can be queried without a lock. EnsureRendererSession
 * creates it on first use under the creation lock, choosing devices from the explicit ordinals or
 * else the preferences, so ordinals must be added before that. A critical error disables it, and
 * EnsureRendererSession then refuses until ResetRendererSession clears the flag. The session id
 * and the ordinals have locks of their own.
 */
#include "RendererSession.h"

#include "CacheFolders.h"
#include "CoreLogSink.h"
#include "RenderContext.h"
#include "RendererCore.h"
#include "base/CoreLock.h"
#include "base/DisplayTexts.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <win/winport.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>

namespace {

constexpr UInt32 kCapabilityTurbulenceFD = 4;
constexpr Int32 kStatusInitializing = 52;

CoreLock g_rendererCreationLock;
std::atomic<bool> g_rendererCreated{false};
std::atomic<bool> g_rendererDisabled{false};
std::atomic<bool> g_forceQuitOnInternalError{false};
std::atomic<Int32> g_gpuDeviceCount{0};

// Its own lock: the session banner reads it while creation holds the creation lock.
CoreLock g_sessionIdLock;
std::string g_sessionId;

CoreLock g_ordinalLock;
Int32 g_explicitGpuOrdinals[16] = {};
// Only the first g_explicitGpuCount entries of the array are valid; both are guarded by
// g_ordinalLock.
size_t g_explicitGpuCount = 0;

void SetStatus(const std::string& text)
{
    HostServices* host = kx::Host();
    if (host && IsInteractiveHost())
        host->SetStatusText(StdToHostString(text));
}

// Rethrows the stored exception to get at its type. Anything not derived from std::exception gives
// an empty text.
std::string ExceptionText(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return std::string();
    }
}

// The user learns that the renderer is gone for this session, or the process ends at once.
void TellRendererDisabled()
{
    LW_Log(LW_LOG_ERROR, "Critical Error Detected");
    if (g_forceQuitOnInternalError.load())
        std::_Exit(EXIT_FAILURE);
    LW_Log(LW_LOG_ERROR, "Lorvane encountered an unrecoverable error and has been disabled.\nKorvix may be in an "
                         "unstable state.\nWe recommend you save your work and restart the application.");
}

// An unset variable leaves the flag as it is. The text goes through atoi, so "1" turns it on,
// while "0" and words such as "yes" turn it off.
void ReadForceQuitSetting()
{
    const char* value = std::getenv("LORVANE_FORCEQUITONINTERNALERROR");
    if (!value)
        return;
    bool on = std::atoi(value) != 0;
    g_forceQuitOnInternalError.store(on);
    LW_Log(LW_LOG_DEBUG, "Force Quit on internal error: %d", on ? 1 : 0);
}

std::vector<int> PreferenceDevices()
{
    LWArray<int> selected;
    std::vector<int> out;
    if (LW_Renderer_GetSelectedComputeDeviceOrdinalsFromPreferences(selected))
        out.assign(selected.begin(), selected.end());
    return out;
}

// Explicit ordinals win over the preferences, but only those the core supports are kept, in the
// order given. With devices 0 and 1 present, the ordinals 0, 0, 7 give just device 0. If none is
// left, the preferences decide.
std::vector<int> ChooseDevices()
{
    std::vector<Int32> explicitOrdinals = GetExplicitGPUOrdinals();
    if (explicitOrdinals.empty())
        return PreferenceDevices();

    LWArray<int> ordinals;
    LWArray<LWString> names;
    LWArray<int> busIds;
    // After a failed enumeration the list is emptied, so each explicit ordinal counts as invalid
    // and the preferences are used.
    if (!LW_Renderer_EnumerateSupportedDevices(ordinals, names, busIds))
        ordinals.clear();
    LW_Log(LW_LOG_INFO, "Using explicit GPU Devices:");
    std::vector<int> devices;
    for (Int32 ordinal : explicitOrdinals) {
        auto it = std::find(ordinals.begin(), ordinals.end(), ordinal);
        if (it == ordinals.end()) {
            LW_Log(LW_LOG_ERROR, "Invalid GPU Ordinal:%d Ignoring...", ordinal);
            continue;
        }
        // A device named twice on the command line is used once.
        if (std::find(devices.begin(), devices.end(), ordinal) != devices.end())
            continue;
        size_t i = size_t(it - ordinals.begin());
        // The three arrays are parallel but their lengths are not assumed equal; a missing bus id
        // is logged as -1 and a missing name as empty.
        int busId = i < busIds.size() ? busIds[i] : -1;
        const char* name = i < names.size() ? names[i].c_str() : "";
        LW_Log(LW_LOG_INFO, "GPU Ordinal:%d BusID:%d Device:'%s'", ordinal, busId, name);
        devices.push_back(ordinal);
    }
    if (devices.empty()) {
        LW_Log(LW_LOG_WARNING, "No valid GPU ordinals specified. Using devices from preferences.");
        return PreferenceDevices();
    }
    return devices;
}

void SetUsageMetrics()
{
    HostServices* host = kx::Host();
    Int32 runMode = host ? host->GetRunMode() : RUNMODE_GUI;
    const char* app = runMode == RUNMODE_NOUI ? "KX-PARLEX" : (runMode == RUNMODE_COMMANDLINE ? "KX-FRC" : "KX");
    LW_Metrics_SetString("App", app);
    Int32 api = kx::Table() ? kx::Table()->apiVersion : 0;
    // An api version of 21107 becomes "21.107". The second part is not padded, so 21026 becomes
    // "21.26".
    LW_Metrics_SetString("AppVersion", FormatStdString("%d.%d", api / 1000, api % 1000).c_str());
}

// Creation lock held. False when the renderer could not be created.
bool CreateRenderer()
{
    // The id is set before anything can fail, so that the banner logged after an exception already
    // has it.
    std::string sessionId = HostToStdString(FormatDateTime(false));
    {
        CoreLockGuard guard(g_sessionIdLock);
        g_sessionId = sessionId;
    }
    LW_Log(LW_LOG_INFO, "Session: %s", sessionId.c_str());
    SetStatus(HostToStdString(GetResourceText(kStatusInitializing)));
    LW_Log(LW_LOG_INFO, "Initializing Renderer");

    char message[255] = {};
    if (!LW_Renderer_CheckComputeCapability(message, int(sizeof(message)))) {
        // The last byte is forced to zero, so the message ends within the buffer however much of
        // it was filled.
        message[sizeof(message) - 1] = 0;
        LW_Log(LW_LOG_ERROR, "%s", message);
        SetStatus(message);
        return false;
    }
    if (HasCapabilities(kCapabilityTurbulenceFD)) {
        LW_Log(LW_LOG_DEBUG, "Enabling CUDA shutdown workaround");
        LW_Renderer_DisableCUDAShutdownAsserts();
    }
    if (!GetCacheLocationMode())
        ApplyCacheSettings();
    SetupPluginCacheLocation();
    // Read before creation, because TellRendererDisabled needs the setting if the creation throws.
    ReadForceQuitSetting();

    std::vector<int> devices = ChooseDevices();
    bool created = false;
    try {
        created = LW_Renderer_Create(int(devices.size()), devices.data());
    } catch (...) {
        std::string text = ExceptionText(std::current_exception());
        g_rendererDisabled.exchange(true);
        LW_Log(LW_LOG_ERROR, "Exception during renderer creation (%s)", text.c_str());
        kx::Print(StdToHostString("Lorvane: Exception during renderer creation " + text), CONSOLE_CRITICAL);
        win::DebugBreakIfAttached();
        LogSessionBanner();
        // The renderer stays disabled for this session: the user must know to restart.
        TellRendererDisabled();
        return false;
    }
    // A refusal without an exception leaves nothing to render with; a later call tries again.
    if (!created) {
        LW_Log(LW_LOG_ERROR, "Renderer creation failed");
        SetStatus(std::string());
        return false;
    }
    // Stored before the created flag, so a thread that sees the renderer as created also sees its
    // device count. With no devices the renderer counts as created, but IsRendererReady stays
    // false.
    g_gpuDeviceCount.store(Int32(devices.size()));

    SetUsageMetrics();
    if (!GetFastVRAMUpdates())
        LW_Log(LW_LOG_DEBUG, "VRAM Cache disabled");
    g_rendererCreated.store(true);
    g_rendererDisabled.store(false);
    SetStatus(std::string());
    return true;
}

} // namespace

bool EnsureRendererSession()
{
    // Held during the whole creation: a second caller waits here and then finds the renderer
    // created.
    CoreLockGuard guard(g_rendererCreationLock);
    // A renderer disabled after a critical error is not one to render with.
    if (g_rendererDisabled.load())
        return false;
    if (g_rendererCreated.load())
        return true;
    return CreateRenderer();
}

bool IsRendererReady()
{
    return !g_rendererDisabled.load() && g_rendererCreated.load() && g_gpuDeviceCount.load() > 0;
}

bool IsRendererDisabled()
{
    return g_rendererDisabled.load();
}

bool IsRendererCreated()
{
    return g_rendererCreated.load();
}

Int32 GetActiveGPUCount()
{
    return g_gpuDeviceCount.load();
}

bool IsForceQuitOnInternalError()
{
    return g_forceQuitOnInternalError.load();
}

// Releases the render context's globals first, then destroys the core renderer. No render context
// may be locked at the call. The disabled flag is left alone, so a renderer that was disabled
// stays refused afterwards.
void DestroyRenderer()
{
    LWKX_ASSERT(!IsRenderContextLocked());
    // After a critical error the core's objects are left alone: the core may not survive the calls.
    ReleaseRenderContextGlobals(g_rendererDisabled.load());
    {
        CoreLockGuard guard(g_rendererCreationLock);
        if (g_rendererCreated.load()) {
            try {
                LW_Renderer_Destroy();
            } catch (...) {
                std::string text = ExceptionText(std::current_exception());
                LW_Log(LW_LOG_ERROR, "Exception during renderer destruction (%s)", text.c_str());
                kx::Print(StdToHostString("Lorvane: Exception during renderer destruction " + text),
                          CONSOLE_CRITICAL);
                win::DebugBreakIfAttached();
                LogSessionBanner();
            }
        }
        // Cleared even when the destruction threw, so it is not tried again on the same renderer.
        g_rendererCreated.store(false);
        g_gpuDeviceCount.store(0);
    }
    UnregisterHostLogger();
}

// Clears the state only and destroys nothing, so DestroyRenderer has to come first if a renderer
// exists. The creation lock is taken before the id lock, the same order as in CreateRenderer; the
// reverse could deadlock.
void ResetRendererSession()
{
    CoreLockGuard guard(g_rendererCreationLock);
    g_rendererCreated.store(false);
    g_rendererDisabled.store(false);
    g_forceQuitOnInternalError.store(false);
    g_gpuDeviceCount.store(0);
    CoreLockGuard idGuard(g_sessionIdLock);
    g_sessionId.clear();
}

bool ReportCoreCriticalError(bool unmuteLog)
{
    // Set first, so other threads asking for the renderer are refused while the error is still
    // being reported. The created flag stays, so DestroyRenderer still destroys the core.
    g_rendererDisabled.exchange(true);
    kx::Print(std::string("Lorvane: Core Critical Error Detected"), CONSOLE_CRITICAL);
    win::DebugBreakIfAttached();
    LogSessionBanner();
    // Unmuted before TellRendererDisabled, whose log messages would otherwise be lost.
    if (unmuteLog)
        LW_Log_Unmute();
    TellRendererDisabled();
    return false;
}

std::string GetRendererSessionId()
{
    CoreLockGuard guard(g_sessionIdLock);
    return g_sessionId;
}

void ClearExplicitGPUOrdinals()
{
    CoreLockGuard guard(g_ordinalLock);
    g_explicitGpuCount = 0;
}

bool AddExplicitGPUOrdinal(Int32 ordinal)
{
    CoreLockGuard guard(g_ordinalLock);
    // The sixteenth ordinal is refused. Duplicates are accepted here and dropped in ChooseDevices.
    if (g_explicitGpuCount >= kMaxExplicitGpuOrdinals)
        return false;
    g_explicitGpuOrdinals[g_explicitGpuCount++] = ordinal;
    return true;
}

std::vector<Int32> GetExplicitGPUOrdinals()
{
    CoreLockGuard guard(g_ordinalLock);
    // Returns a copy made under the lock, so the caller can go through it while the list changes.
    return std::vector<Int32>(g_explicitGpuOrdinals, g_explicitGpuOrdinals + g_explicitGpuCount);
}
