// Gradient noise of the procedural shader nodes ("ZentorNoise"): one family, fractal sums of it.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>

namespace lwcore {

// Gradient noise at p in [0, 1] (0.5 on average), continuous, repeating every 256 units; seed
// picks another lattice.
float GradientNoise(const LWVector3& p, int32_t seed);
// A fractal sum of octaves (a fractional last octave weighs in by its fraction; 0 gives one
// octave) with the given lacunarity and gain, normalised to [0, 1]; absolute folds each octave
// about its mean (turbulence).
float FractalNoise(const LWVector3& p, float octaves, float lacunarity, float gain, int32_t seed, bool absolute);

} // namespace lwcore
