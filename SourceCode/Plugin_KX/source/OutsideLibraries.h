// Probes of outside plug-ins' libraries, through the host's library lookup.
#pragma once
#include "ParticleLibrary.h"
#include "TurbulenceFD.h"

#include <kx/host.h>

#include <cstring>
#include <memory>

constexpr Int32 LIB_HOST_PARTICLES = 1001428;
constexpr Int32 LIB_FLUID_LIBRARY = 1054622;
constexpr Int32 LIB_TFD_CACHE = 1023830;

using FluidLibVersionFn = Int32 (*)(Int32* a, Int32* b, Int32* c, Int32* d);

// An entry of a host library's function table: null when the library is missing, declares a size
// below the entry's end, or holds no function there.
template <class Fn>
Fn HostLibraryEntry(Int32 library, Int32 offset)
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

bool HostParticlesAvailable();
// TurbulenceFD's cache library (1023830, its entry at 64) and the "create_instance" export of the
// module that holds that entry, kept process-wide; once per process, at start activity.
bool IsTurbulenceFDCacheSupported();
// The kept "create_instance" of TurbulenceFD (kind, path, frame, 0) → object; null without one.
TfdCreateInstanceFn TurbulenceFDCreateInstance();
// The cached frame through a loader of the kept factory; the reader keeps its loader alive.
// Null without the factory, a loader or a cache for that frame.
std::shared_ptr<TfdReader> OpenTurbulenceFDCache(const char* path, int frame);
// The version query of the fluid library (1054622); false without the library or its entry.
bool FluidLibVersion(Int32 out[4]);
bool IsFluidLibAvailable();

// The capability bits of start activity, in the order they are computed.
UInt32 ComputeCapabilityFlags();
