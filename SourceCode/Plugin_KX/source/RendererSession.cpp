#include "RendererSession.h"

#include "CoreLogSink.h"
#include "base/CoreLock.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <ctime>

namespace {

CoreLock g_creationLock;
bool g_created = false;
bool g_disabled = false;
int g_activeDevices = 0;
std::string g_sessionId;

CoreLock g_ordinalLock;
std::vector<Int32> g_explicitOrdinals;

std::string NowText()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FormatStdString("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                           tm.tm_min, tm.tm_sec);
}

} // namespace

bool EnsureRendererSession()
{
    CoreLockGuard guard(g_creationLock);
    if (g_disabled)
        return false;
    if (g_created)
        return true;
    LWArray<LWDeviceInfo> devices;
    if (!LW_Renderer_EnumerateSupportedDevices(devices) || devices.empty()) {
        LW_Log(LW_LOG_ERROR, "Renderer: No supported compute devices found");
        return false;
    }
    std::vector<Int32> ordinals = GetExplicitGPUOrdinals();
    int used = 0;
    if (ordinals.empty()) {
        used = int(devices.size());
    } else {
        LW_Log(LW_LOG_INFO, "Using explicit GPU Devices:");
        for (Int32 o : ordinals) {
            if (o < Int32(devices.size())) {
                LW_Log(LW_LOG_INFO, "%d: %s", o, devices[size_t(o)].name.c_str());
                ++used;
            } else {
                LW_Log(LW_LOG_WARNING, "Invalid GPU Ordinal:%d Ignoring...", o);
            }
        }
        if (used == 0) {
            LW_Log(LW_LOG_WARNING, "No valid GPU ordinals specified. Using devices from preferences.");
            used = int(devices.size());
        }
    }
    g_activeDevices = used;
    g_sessionId = NowText();
    g_created = true;
    return true;
}

bool IsRendererReady()
{
    CoreLockGuard guard(g_creationLock);
    return !g_disabled && g_created && g_activeDevices > 0;
}

bool IsRendererDisabled()
{
    CoreLockGuard guard(g_creationLock);
    return g_disabled;
}

void DestroyRenderer()
{
    {
        CoreLockGuard guard(g_creationLock);
        g_created = false;
        g_activeDevices = 0;
    }
    UnregisterHostLogger();
}

std::string GetRendererSessionId()
{
    CoreLockGuard guard(g_creationLock);
    return g_sessionId;
}

void ClearExplicitGPUOrdinals()
{
    CoreLockGuard guard(g_ordinalLock);
    g_explicitOrdinals.clear();
}

bool AddExplicitGPUOrdinal(Int32 ordinal)
{
    CoreLockGuard guard(g_ordinalLock);
    if (g_explicitOrdinals.size() >= kMaxExplicitGpuOrdinals)
        return false;
    g_explicitOrdinals.push_back(ordinal);
    return true;
}

std::vector<Int32> GetExplicitGPUOrdinals()
{
    CoreLockGuard guard(g_ordinalLock);
    return g_explicitOrdinals;
}
