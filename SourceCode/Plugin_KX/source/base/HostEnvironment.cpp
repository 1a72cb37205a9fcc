#include "base/HostEnvironment.h"

#include "base/Utils.h"

#include <win/winport.h>

#include <atomic>

namespace {

// Written once at start activity, read from any thread afterwards.
std::atomic<UInt32> g_capabilityFlags{0};

constexpr Int32 kRenderEngineId = 5300;
constexpr Int32 kRendererVideoPostId = 1036219;

} // namespace

void SetCapabilityFlags(UInt32 bits)
{
    g_capabilityFlags.store(bits);
}

UInt32 GetCapabilityFlags()
{
    return g_capabilityFlags.load();
}

bool HasCapabilities(UInt32 mask)
{
    return (g_capabilityFlags.load() & mask) == mask;
}

void GetSystemInfoContainer(BaseContainer& out)
{
    HostServices* host = kx::Host();
    BaseContainer answer;
    if (host && host->SendCoreMessage(COREMSG_HOSTQUERY, BaseContainer(HOSTQUERY_SYSTEMINFO), 0, &answer))
        out = answer;
    else
        out = BaseContainer();
}

Int32 EngineCommandState(HostDocument* doc)
{
    if (!doc)
        return 0;
    HostRenderSettings* rs = doc->GetActiveRenderSettings();
    if (!rs || !rs->GetDataInstance())
        return 0;
    return rs->GetDataInstance()->GetInt32(kRenderEngineId) != kRendererVideoPostId ? 0x20000000 : 0;
}

void SendCoreMessage()
{
    if (HostServices* host = kx::Host())
        host->SendCoreMessage(COREMSG_HOSTQUERY, BaseContainer(1001077), 0, nullptr);
}

HostPath GetResourceFolder()
{
    HostServices* host = kx::Host();
    const HostPath* module = GetModulePath();
    if (!host || !module)
        return HostPath();
    return host->GetResourceDirectory(*module);
}

void* LoadLibraryUtf8(const std::string& path)
{
    win::WCHAR wide[win::MAX_PATH] = {};
    // The converted path and its terminator must fit the buffer.
    if (win::MultiByteToWideChar(path.c_str(), -1, wide, int(win::MAX_PATH)) <= 0)
        return nullptr;
    return win::LoadLibraryW(wide);
}

bool FreeLibraryHandle(void* module)
{
    return win::FreeLibrary(module);
}
