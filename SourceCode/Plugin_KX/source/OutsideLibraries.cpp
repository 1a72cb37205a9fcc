/*
 * Finds out which outside plug-ins are present by asking the host for their library tables, and
 * folds the results into one word of capability bits. The TurbulenceFD probe does more than
 * answer: it keeps the factory that later opens cache files, so OpenTurbulenceFDCache returns null
 * until that probe has succeeded.
 */
#include "OutsideLibraries.h"

#include <lw/lwcore.h>

#include <win/winport.h>

#include <atomic>
#include <cstring>


bool HostParticlesAvailable()
{
    HostServices* host = kx::Host();
    return host && host->LookupLibrary(LIB_HOST_PARTICLES, 0) != nullptr;
}

namespace {

std::atomic<TfdCreateInstanceFn> g_tfdCreateInstance{nullptr};

} // namespace

bool IsTurbulenceFDCacheSupported()
{
    // Cleared first, so that a failed repeat probe doesn't leave an older factory in use.
    g_tfdCreateInstance = nullptr;
    const TfdCachePathFn entry = HostLibraryEntry<TfdCachePathFn>(LIB_TFD_CACHE, 64);
    if (!entry)
        return false;
    // The factory is exported by the module that implements the library's table.
    void* module = nullptr;
    const char* address = nullptr;
    std::memcpy(&address, &entry, sizeof(address));
    // The table entry's own code address identifies its module, so no file name is needed.
    if (!win::GetModuleHandleExA(win::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &module))
        return false;
    void* factory = win::GetProcAddress(module, "create_instance");
    if (!factory)
        return false;
    TfdCreateInstanceFn fn = nullptr;
    std::memcpy(&fn, &factory, sizeof(fn));
    g_tfdCreateInstance = fn;
    return true;
}

TfdCreateInstanceFn TurbulenceFDCreateInstance()
{
    return g_tfdCreateInstance.load();
}

std::shared_ptr<TfdReader> OpenTurbulenceFDCache(const char* path, int frame)
{
    const TfdCreateInstanceFn create = TurbulenceFDCreateInstance();
    if (!create)
        return nullptr;
    // Owned from here on, so the loader is also released when Open finds no frame.
    std::shared_ptr<TfdLoader> loader(static_cast<TfdLoader*>(create(TFD_KIND_LOADER, path, frame, nullptr)));
    if (!loader)
        return nullptr;
    TfdReader* reader = loader->Open(path, frame);
    if (!reader)
        return nullptr;
    // The deleter holds a copy of the loader pointer: the reader is deleted first, and the loader
    // can go only afterwards.
    return std::shared_ptr<TfdReader>(reader, [loader](TfdReader* r) { delete r; });
}

bool FluidLibVersion(Int32 out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    auto fn = HostLibraryEntry<FluidLibVersionFn>(LIB_FLUID_LIBRARY, kVersionEntryOffset);
    return fn && fn(&out[0], &out[1], &out[2], &out[3]) != 0;
}

bool IsFluidLibAvailable()
{
    HostServices* host = kx::Host();
    return host && host->LookupLibrary(LIB_FLUID_LIBRARY, 8) != nullptr;
}

UInt32 ComputeCapabilityFlags()
{
    UInt32 bits = 0;
    if (HostParticlesAvailable())
        bits |= 0x1;
    if (ParticleLibProbe().IsPopulated()) {
        bits |= 0x2;
        // The version bit depends on the plug-in's bit: version 742 gives 0x2 | 0x8 = 0xA, version
        // 741 gives 0x2.
        if (ParticleLibVersion() >= 742)
            bits |= 0x8;
    }
    if (IsTurbulenceFDCacheSupported()) {
        bits |= 0x4;
        LW_Log(LW_LOG_DEBUG, "TFD Support Enabled");
    }
    Int32 version[4];
    if (FluidLibVersion(version))
        bits |= 0x10;
    return bits;
}
