#include "OutsideLibraries.h"

#include <lw/lwcore.h>

#include <cstring>

namespace {

template <class Fn>
Fn LookupEntry(Int32 library, Int32 offset)
{
    HostServices* host = kx::Host();
    if (!host)
        return nullptr;
    auto* table = static_cast<const unsigned char*>(host->LookupLibrary(library, offset + Int32(sizeof(void*))));
    if (!table)
        return nullptr;
    Fn fn = nullptr;
    std::memcpy(&fn, table + offset, sizeof(fn));
    return fn;
}

} // namespace

bool HostParticlesAvailable()
{
    HostServices* host = kx::Host();
    return host && host->LookupLibrary(LIB_HOST_PARTICLES, 0) != nullptr;
}

bool IsTurbulenceFDCacheSupported()
{
    HostServices* host = kx::Host();
    return host && host->LookupLibrary(LIB_TFD_CACHE, 0) != nullptr;
}

Int32 TurbulenceFDLibVersion(Int32 out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    auto fn = LookupEntry<TfdVersionFn>(LIB_TFD_VERSION, kVersionEntryOffset);
    return fn ? fn(&out[0], &out[1], &out[2], &out[3]) : 0;
}

UInt32 ComputeCapabilityFlags()
{
    UInt32 bits = 0;
    if (HostParticlesAvailable())
        bits |= 0x1;
    if (ParticleLibProbe().IsPopulated()) {
        bits |= 0x2;
        if (ParticleLibVersion() >= 742)
            bits |= 0x8;
    }
    if (IsTurbulenceFDCacheSupported()) {
        bits |= 0x4;
        LW_Log(LW_LOG_DEBUG, "TFD Support Enabled");
    }
    Int32 version[4];
    if (TurbulenceFDLibVersion(version) != 0)
        bits |= 0x10;
    return bits;
}
