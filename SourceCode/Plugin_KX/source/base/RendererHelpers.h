// Small helpers for talking to the renderer core that keep no state. The other helpers of this
// kind live beside their callers: LookupRenderOptionEnumEntry (RenderOptions),
// IsGPUComputePlatformAvailable (AOVList), ToCachedMeshFlags (base/ObjectQueries) and
// SymmetrizeMotionSamples (base/MatrixMath).
#pragma once
#include <lw/lwpostfx.h>

// Enabled flag, the four floats, the blade count and the blade angle, in that order; floats compare
// with == so a NaN never equals anything.
bool DOFParamsEqual(const LWDOFParams& a, const LWDOFParams& b);

// min(x - floor(x), ceil(x) - x).
float DistanceToNearestInteger(float x);

// The ceiling of whichever value lies farthest from an integer (a before b before c on ties): the
// baker's tile extent of a triangle's u (or v) coordinates. A NaN ceiling gives 0, and ceilings
// beyond the int range clamp to it.
int CeilOfMostFractional(float a, float b, float c);
