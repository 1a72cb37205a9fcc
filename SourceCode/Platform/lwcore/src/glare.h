// The whole-image passes of the display: bloom, streak and flare of a camera, run over linear
// float pixels before the per-pixel chain.
//
// Energy is judged in scale units: a pixel's colour times the photometric scale (1 reads values as
// they are), the same factor the photographic exposure starts from. Each effect takes what lies above its threshold, with a soft
// knee of threshold x softness below it, as the bright part of a pixel, spreads it and adds the
// spread light times its intensity back onto the image (in pixel units):
// - bloom: the bright part blurred at five scales (Gaussian sigma s, 2s, 4s, 8s, 16s with
//   s = max(1, longer side / 320) pixels), scale k tinted by tint k, the five averaged; the added
//   light holds intensity x the bright energy (less what falls off the image). From s = 4 on,
//   scale k is blurred on the image halved k + floor(log2(s / 4)) times (each pixel the mean of
//   its block), so that every scale spans 4 to 8 of its pixels, and the scales are summed back up
//   through bilinear upsampling.
// - streak: `number` lines through each bright pixel, the first at `angle` degrees
//   (counter-clockwise, y up), the others evenly spaced over 180 degrees; along a line the light
//   falls off as exp(-d / (tail x longer side / 8)); the lines share the bright energy.
// - flare: five ghosts, the bright image mirrored through the centre at the sizes size x
//   (0.5, 1, 1.5, 2, 3) (energy kept), red and blue sampled at (1 -/+ chromatic / 100) of that,
//   tinted 1 to 5, plus a halo ring of radius halo x half the shorter side tinted 6; the flare
//   is blurred at the bloom's first scale, and from s = 3 on built on the image halved
//   floor(log2(s / 3)) times.
#pragma once
#include "lw/lwtypes.h"
#include "scratch.h"

class LWCamera;

namespace lwcore {

// Pixel storage its writers fill: unlike a vector it is not zeroed on one thread first, and its
// memory is kept for the next picture of the same size.
using Pixels = ScratchArray<LWVector4>;

// Whether the camera has bloom, streak or flare on.
bool HasGlare(const LWCamera& camera);
// Adds the camera's bloom, streak and flare to width x height pixels in place.
void ApplyGlare(LWVector4* pixels, int width, int height, const LWCamera& camera, float scale);
// The same from pixels into out (which may be pixels).
void ApplyGlare(const LWVector4* pixels, LWVector4* out, int width, int height, const LWCamera& camera, float scale);

} // namespace lwcore
