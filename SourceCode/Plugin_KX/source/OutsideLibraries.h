// Probes of outside plug-ins' libraries, through the host's library lookup.
#pragma once
#include "ParticleLibrary.h"

#include <kx/host.h>

constexpr Int32 LIB_HOST_PARTICLES = 1001428;
constexpr Int32 LIB_TFD_VERSION = 1054622;
constexpr Int32 LIB_TFD_CACHE = 1023830;

using TfdVersionFn = Int32 (*)(Int32* a, Int32* b, Int32* c, Int32* d);

bool HostParticlesAvailable();
bool IsTurbulenceFDCacheSupported();
Int32 TurbulenceFDLibVersion(Int32 out[4]);

// The capability bits of start activity, in the order they are computed.
UInt32 ComputeCapabilityFlags();
