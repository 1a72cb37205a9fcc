// The core's display functions: a camera's post effects applied to float RGBA pixels for a
// frame-buffer window. The names are the GPU ones of the real core; here they run on the CPU,
// rows spread over TBB workers.
//
// The chain per pixel, through the camera's sets: colour-control exposure (all four channels),
// photographic exposure with the post-effect scale, the OCIO display LUT and the file LUT in the
// order the LUT set's "colour management before the LUT" switch gives (the OCIO LUT only in the
// OCIO display mode, the file LUT only with the LUT set on), contrast, a clamp to 0..1 and, with
// the curve switch on, the 4 x 256 curve table (red, green and blue each through its own row,
// then through the master row 3). Without LUTs the display shows clamped linear values. The
// 8-bit forms then apply the channel filter (0 RGB; 1 red, 2 green, 3 blue, 4 alpha shown as
// grey) and write opaque pixels. Before the chain, bloom, streak and flare (when on) add their
// light over the whole image, judged in units of the scale (colour x scale); every form
// does so, and each side of a compare or backplate drawing with its own camera.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>

class LWCamera;
struct LWOCIOLUT;

class RenderViewPostEffect {
public:
    // One piece of a tone curve: value = a*x^3 + b*x^2 + c*x + d for x from x0 to x1 (x itself,
    // not a fraction of the piece).
    struct curveFunc {
        double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
        double x0 = 0.0, x1 = 0.0;
    };
    // The pieces of the curve through the points (any order; of points with the same x the
    // first counts): monotone cubics, so the curve never leaves the range of two neighbouring
    // points and rises or falls wherever they do; two points give one straight line, one point a
    // constant; none give no pieces.
    static void BuildCurveFunctions(const LWArray<LWVector2>& points, LWArray<curveFunc>& functions);

    // 32-bit image rows (0xAARRGGBB words, imageWidth a row) from width x height float pixels;
    // the overlap of the two sizes is written. Null pixels draw nothing.
    static void GPURender(uint32_t* image, int imageWidth, int imageHeight, const LWVector4* pixels, int width,
                          int height, const LWCamera* camera, float scale, const LWOCIOLUT* ocioLut,
                          const LWOCIOLUT* fileLut, const void* reserved, uint8_t channelFilter, uint8_t curveOn,
                          const float* curveTable);
    // In place on width x height float pixels (no channel filter, no curves, alpha kept).
    static void GPURender(LWVector4* pixels, int width, int height, const LWCamera* camera, float scale,
                          const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut, const void* reserved);
    // The same work as the float GPURender, for callers without GPU post effects.
    static void CPURender(LWVector4* pixels, int width, int height, const LWCamera* camera, float scale,
                          const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut, const void* reserved);
    // As the float form, into out (width x height) from pixels.
    static void GPURenderToBuffer(LWVector4* out, const LWVector4* pixels, int width, int height,
                                  const LWCamera* camera, float scale, const LWOCIOLUT* ocioLut,
                                  const LWOCIOLUT* fileLut, const void* reserved);
    // A wipe between two buffers, each through its own camera and display LUTs (as GPURender
    // takes them). The line runs from p0 to p1, both in fractions of the image; image points left
    // of it (seen along p0 -> p1 with y down) show the left buffer, the others the right one;
    // softness 0 ... 1 blends across a soft edge of up to a twentieth of the image's longer side.
    // Image pixels outside a buffer are black.
    static void GPUCompare(uint32_t* image, int imageWidth, int imageHeight, const LWVector4* leftPixels,
                           int leftWidth, int leftHeight, const LWCamera* leftCamera, const LWOCIOLUT* leftOcioLut,
                           const LWOCIOLUT* leftFileLut, const LWVector4* rightPixels, int rightWidth,
                           int rightHeight, const LWCamera* rightCamera, const LWOCIOLUT* rightOcioLut,
                           const LWOCIOLUT* rightFileLut, float scale, const LWVector2& p0, const LWVector2& p1,
                           float softness, int reserved);
    // The render over a backplate: left of the wipe line the render (through camera and its
    // display LUTs) is laid over the backplate (through backplateCamera, without LUTs: a picture
    // that is display colours already) by the render's alpha, right of it the render is shown alone.
    static void GPUBackplate(uint32_t* image, int imageWidth, int imageHeight, const LWVector4* pixels, int width,
                             int height, const LWCamera* camera, const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut,
                             const LWVector4* backplatePixels, int backplateWidth, int backplateHeight,
                             const LWCamera* backplateCamera, float scale, const LWVector2& p0, const LWVector2& p1,
                             float softness, int reserved);

    // One colour, in place. Contrast c: each colour channel v becomes (v - 0.18) * (1 + c) + 0.18
    // when v > 0 (mid grey stays); 0 leaves the colour.
    static void ApplyContrast(LWVector4& color, float contrast);
    // A curve texture of 768 samples over 0..1, read with the given stride (1: every sample),
    // linearly interpolated; the value is clamped to 0..1 first.
    static float ApplyCurveTexture(float value, const float* texture, int stride);
    // Rec.709 primaries.
    static LWVector3 RGBtoxyY(const LWVector3& rgb);
    static LWVector3 xyYtoRGB(const LWVector3& xyY);
};
