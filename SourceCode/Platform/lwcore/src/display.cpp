// The display functions on the CPU: the chain of a camera's post effects decided once per call,
// then run over chunks of each row with the rows spread over TBB workers.
#include "lw/lwcore.h"
#include "lw/lwdisplay.h"
#include "lw/lwtest.h"
#include "glare.h"
#include "looporder.h"
#include "state.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Pixels run through the chain together: small enough for the stack and the L1 cache.
constexpr int kChunk = 128;
constexpr int kCurveSamples = 256;

std::mutex g_callsMutex;
std::vector<LWTestDisplayCall> g_calls;

bool IsDefaultCamera(const LWCamera& c)
{
    return c.GetPhysicalCameraParams() == LW_PhysicalCameraParams_GetDefaults() &&
           c.GetDOFParams() == LW_DOFParams_GetDefaults() &&
           c.GetCameraImageEffectParams() == LW_CameraImageEffectParams_GetDefaults() &&
           c.GetBloomParams() == LW_BloomParams_GetDefaults() && c.GetStreakParams() == LW_StreakParams_GetDefaults() &&
           c.GetFlareParams() == LW_FlareParams_GetDefaults() && c.GetLUTParams() == LW_LUTParams_GetDefaults() &&
           c.GetColorControlParams() == LW_ColorControlParams_GetDefaults() &&
           c.GetTintaLooksParams() == LW_TintaLooksParams_GetDefaults() &&
           c.GetColorManagementParams() == LW_ColorManagementParams_GetDefaults();
}

// The record keeps the latest calls only: a window redraws for as long as it is open.
constexpr size_t kMaxRecordedCalls = 4096;

void Record(LWTestDisplayCall call)
{
    call.cameraIsDefault = call.camera && IsDefaultCamera(*call.camera);
    std::lock_guard<std::mutex> lock(g_callsMutex);
    if (g_calls.size() >= kMaxRecordedCalls)
        g_calls.erase(g_calls.begin(), g_calls.begin() + kMaxRecordedCalls / 2);
    g_calls.push_back(std::move(call));
}

// The pixels the per-pixel chain reads: the caller's, or a copy with the camera's bloom, streak
// and flare added when one of them is on.
const LWVector4* WithGlare(const LWVector4* pixels, int width, int height, const LWCamera& camera, float scale,
                           lwcore::Pixels& copy)
{
    if (!lwcore::HasGlare(camera) || width <= 0 || height <= 0)
        return pixels;
    copy.resize(size_t(width) * size_t(height));
    lwcore::ApplyGlare(pixels, copy.data(), width, height, camera, scale);
    return copy.data();
}

// The photographic-exposure step's values that do not depend on the pixel.
struct Physical {
    float k = 1.0f;
    float wr = 1.0f, wg = 1.0f, wb = 1.0f; // white balance over L
    float overexposure = 0.0f;
    bool desaturate = false;
    float crushThreshold = 0.0f, crushAmount = 0.0f;
    float saturation = 1.0f;

    Physical(const LWPhysicalCameraParams& p, float scale)
    {
        k = scale;
        if (p.GetISO() > 0.0f && p.GetShutterTimeRatio() > 0.0f && p.GetFStop() > 0.0f)
            k = (1.0f / p.GetShutterTimeRatio()) * p.GetISO() * 0.16981132f /
                (p.GetFStop() * 15.4f * p.GetFStop()) * scale;
        const LWVector3 white = p.GetWhitepoint();
        const float g = white.y, b = white.z;
        const float r = b > 0.0f ? 1.0f / b : 1.0f;
        const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        // A white point without luminance balances nothing rather than dividing by zero.
        if (luminance != 0.0f) {
            wr = r / luminance;
            wg = g / luminance;
            wb = b / luminance;
        }
        overexposure = p.GetAllowedOverexposure();
        desaturate = p.GetAllowDesaturation();
        crushThreshold = p.GetBlackCrushThreshold();
        crushAmount = p.GetBlackCrushAmount();
        saturation = p.GetSaturation();
    }

    float Tone(float v) const { return (v * overexposure + 1.0f) * v / (v + 1.0f); }

    void Apply(LWVector4& px) const
    {
        const LWVector4 exposed{px.x * k, px.y * k, px.z * k, px.w * k};
        LWVector3 rgb{std::fabs(exposed.x) * wr, std::fabs(exposed.y) * wg, std::fabs(exposed.z) * wb};
        LWVector3 xyY;
        if (desaturate) {
            xyY = RenderViewPostEffect::RGBtoxyY(LWVector3{Tone(rgb.x), Tone(rgb.y), Tone(rgb.z)});
        } else {
            xyY = RenderViewPostEffect::RGBtoxyY(rgb);
            xyY.z = Tone(xyY.z);
        }
        // Below the threshold the luminance bends towards Y^(1 + amount), meeting the straight
        // line at the threshold: amount 0 leaves the blacks as they are.
        const float y = xyY.z;
        if (crushThreshold > y)
            xyY.z = std::pow(y, 1.0f + crushAmount) * (1.0f - y / crushThreshold) + y * y / crushThreshold;
        rgb = RenderViewPostEffect::xyYtoRGB(xyY);
        const float grey = (0.2126f * rgb.x + 0.7152f * rgb.y + 0.0722f * rgb.z) * (1.0f - saturation);
        auto channel = [&](float c, float before) {
            const float v = std::max(c * saturation + grey, 0.0f);
            return before < 0.0f ? -v : v;
        };
        px = LWVector4{channel(rgb.x, exposed.x), channel(rgb.y, exposed.y), channel(rgb.z, exposed.z), exposed.w};
    }
};

// One LUT of the chain: prepared for fast lookups when the core made it, else looked up exactly.
struct LUTStep {
    const LWOCIOLUT* lut = nullptr;
    std::shared_ptr<const lwcore::PreparedLUT> prepared;
    float strength = 1.0f;

    explicit operator bool() const { return lut != nullptr; }

    void Apply(LWVector4* px, int n) const
    {
        if (prepared) {
            lwcore::ApplyPreparedLUT(*prepared, px, n, strength);
            return;
        }
        if (strength == 1.0f) {
            LW_OCIO_ApplyConversionUsingLUT(lut, &px->x, n, 4);
            return;
        }
        LWVector4 looked[kChunk];
        for (int done = 0; done < n; done += kChunk) {
            const int m = std::min(kChunk, n - done);
            std::copy(px + done, px + done + m, looked);
            LW_OCIO_ApplyConversionUsingLUT(lut, &looked[0].x, m, 4);
            for (int i = 0; i < m; ++i) {
                LWVector4& p = px[done + i];
                p.x += (looked[i].x - p.x) * strength;
                p.y += (looked[i].y - p.y) * strength;
                p.z += (looked[i].z - p.z) * strength;
            }
        }
    }
};

LUTStep MakeLUTStep(const LWOCIOLUT* lut, float strength)
{
    LUTStep step;
    // A LUT the lookup refuses is left out of the chain.
    float probe[3] = {0.0f, 0.0f, 0.0f};
    if (!lut || !LW_OCIO_ApplyConversionUsingLUT(lut, probe, 1, 3))
        return step;
    step.lut = lut;
    step.prepared = lwcore::PrepareLUT(lut);
    step.strength = strength;
    return step;
}

// A camera's chain, each step decided once per call; a step that would leave every value as it
// is stays off.
struct Chain {
    float exposure = 1.0f;
    std::unique_ptr<Physical> physical;
    LUTStep luts[2];
    float contrast = 0.0f;

    Chain(const LWCamera& camera, float scale, const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut)
    {
        const LWColorControlParams& cc = camera.GetColorControlParams();
        if (cc.GetEnabled()) {
            exposure = std::exp2(cc.GetExposure());
            contrast = cc.GetContrast();
        }
        if (camera.GetPhysicalCameraParams().GetEnabled())
            physical = std::make_unique<Physical>(camera.GetPhysicalCameraParams(), scale);
        const bool ocio = !std::strcmp(camera.GetColorManagementParams().GetDisplayMode(),
                                       "LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
        const LWLUTParams& lutParams = camera.GetLUTParams();
        const LUTStep ocioStep = ocio ? MakeLUTStep(ocioLut, 1.0f) : LUTStep();
        const LUTStep fileStep = lutParams.GetEnabled() ? MakeLUTStep(fileLut, lutParams.GetStrength()) : LUTStep();
        if (lutParams.GetApplyColorManagementBeforeLUT()) {
            luts[0] = ocioStep;
            luts[1] = fileStep;
        } else {
            luts[0] = fileStep;
            luts[1] = ocioStep;
        }
    }

    // Nothing between the exposure and the clamp.
    bool ExposureOnly() const { return !physical && !luts[0] && !luts[1] && contrast == 0.0f; }

    // Exposure through contrast, in place.
    void Run(LWVector4* px, int n) const
    {
        if (exposure != 1.0f)
            for (int i = 0; i < n; ++i)
                px[i] = Exposed(px[i]);
        RunAfterExposure(px, n);
    }

    // Exposure through contrast from src into out, the exposure taken along with the copy.
    void Run(const LWVector4* src, LWVector4* out, int n) const
    {
        if (exposure != 1.0f)
            for (int i = 0; i < n; ++i)
                out[i] = Exposed(src[i]);
        else
            std::copy(src, src + n, out);
        RunAfterExposure(out, n);
    }

    LWVector4 Exposed(const LWVector4& v) const
    {
        return LWVector4{v.x * exposure, v.y * exposure, v.z * exposure, v.w * exposure};
    }

    void RunAfterExposure(LWVector4* px, int n) const
    {
        if (physical)
            for (int i = 0; i < n; ++i)
                physical->Apply(px[i]);
        for (const LUTStep& lut : luts)
            if (lut)
                lut.Apply(px, n);
        if (contrast != 0.0f)
            for (int i = 0; i < n; ++i)
                RenderViewPostEffect::ApplyContrast(px[i], contrast);
    }
};

inline float Clamp01(float v)
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; // NaN reads as 0
}

// Row k of the 4 x 256 curve table at v in 0..1.
inline float CurveRow(const float* table, int k, float v)
{
    const float* row = table + k * kCurveSamples;
    const float p = v * float(kCurveSamples - 1);
    const int i = std::min(int(p), kCurveSamples - 2);
    return row[i] + (row[i + 1] - row[i]) * (p - float(i));
}

// Clamped values to an opaque 0xAARRGGBB word, each channel v * 255 + 0.5 truncated; Filter
// 1 to 4 shows that channel as grey.
template <int Filter>
inline uint32_t Pack(const LWVector4& px)
{
#if defined(__SSE2__)
    __m128 v = _mm_loadu_ps(&px.x);
    if constexpr (Filter >= 1 && Filter <= 4)
        v = _mm_shuffle_ps(v, v, (Filter - 1) * 0x55);
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return uint32_t(_mm_cvtsi128_si32(i)) | 0xFF000000u;
#else
    float c[4] = {px.x, px.y, px.z, px.w};
    if constexpr (Filter >= 1 && Filter <= 4)
        c[0] = c[1] = c[2] = c[Filter - 1];
    auto b = [](float v) { return uint32_t(Clamp01(v) * 255.0f + 0.5f); };
    return 0xFF000000u | b(c[0]) << 16 | b(c[1]) << 8 | b(c[2]);
#endif
}

template <int Filter>
void PackRow(const LWVector4* px, int n, float exposure, const float* curves, uint32_t* out)
{
    if (!curves) {
        if (exposure == 1.0f) {
            for (int i = 0; i < n; ++i)
                out[i] = Pack<Filter>(px[i]);
        } else {
            for (int i = 0; i < n; ++i) {
                const LWVector4 v{px[i].x * exposure, px[i].y * exposure, px[i].z * exposure, px[i].w * exposure};
                out[i] = Pack<Filter>(v);
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        LWVector4 v{Clamp01(px[i].x * exposure), Clamp01(px[i].y * exposure), Clamp01(px[i].z * exposure),
                    Clamp01(px[i].w * exposure)};
        v.x = CurveRow(curves, 3, Clamp01(CurveRow(curves, 0, v.x)));
        v.y = CurveRow(curves, 3, Clamp01(CurveRow(curves, 1, v.y)));
        v.z = CurveRow(curves, 3, Clamp01(CurveRow(curves, 2, v.z)));
        out[i] = Pack<Filter>(v);
    }
}

using PackRowFn = void (*)(const LWVector4*, int, float, const float*, uint32_t*);

PackRowFn PackRowFor(uint8_t filter)
{
    switch (filter) {
    case 1: return PackRow<1>;
    case 2: return PackRow<2>;
    case 3: return PackRow<3>;
    case 4: return PackRow<4>;
    default: return PackRow<0>;
    }
}

template <class Fn>
void ForRows(int rows, Fn&& fn)
{
    // Made before the loop's start mark, so that the workers' reads of its captures follow it.
    const auto row = [&](int y) {
        [[maybe_unused]] const lwcore::LoopBody body;
        fn(y);
    };
    lwcore::ParallelFor(0, rows, row);
}

// The displayed, clamped values of n pixels of row y from x on (black outside the buffer).
void DisplayValues(const Chain& chain, const LWVector4* pixels, int width, int height, int x, int y, int n,
                   LWVector4* out)
{
    const int inside = y < height ? std::clamp(width - x, 0, n) : 0;
    if (inside > 0)
        chain.Run(pixels + size_t(y) * size_t(width) + size_t(x), out, inside);
    std::fill(out + inside, out + n, LWVector4{});
    for (int i = 0; i < n; ++i)
        out[i] = LWVector4{Clamp01(out[i].x), Clamp01(out[i].y), Clamp01(out[i].z), Clamp01(out[i].w)};
}

// The weight of the right side at an image pixel centre of a wipe from p0 to p1 (image
// fractions): 0 left of the line, 1 right of it. Softness 0 ... 1 is the width of the soft edge
// across the line, up to a twentieth of the image's longer side at 1, so that even the softest
// wipe still shows each side whole away from the line. A line without direction shows the left
// side.
struct Wipe {
    static constexpr float kWidestEdge = 0.05f;
    LWVector2 p0, d;
    float length = 0.0f, edge = 0.0f;
    Wipe(const LWVector2& a, const LWVector2& b, float softness, int imageWidth, int imageHeight)
        : p0{a.x * float(imageWidth), a.y * float(imageHeight)},
          d{(b.x - a.x) * float(imageWidth), (b.y - a.y) * float(imageHeight)}, length(std::hypot(d.x, d.y)),
          edge(std::clamp(softness, 0.0f, 1.0f) * kWidestEdge * float(std::max(imageWidth, imageHeight)))
    {
    }
    float Right(float x, float y) const
    {
        if (!(length > 0.0f))
            return 0.0f;
        // Positive on the right of the direction with y down, in pixels.
        const float distance = (d.x * (y - p0.y) - d.y * (x - p0.x)) / length;
        if (edge > 0.0f)
            return std::clamp(0.5f + distance / edge, 0.0f, 1.0f);
        return distance > 0.0f ? 1.0f : 0.0f;
    }
};

bool ImageUsable(const uint32_t* image, int imageWidth, int imageHeight)
{
    return image && imageWidth > 0 && imageHeight > 0;
}

// The float forms: the whole-image effects, then the chain on every row.
void RenderInPlace(LWVector4* pixels, int width, int height, const LWCamera& camera, float scale,
                   const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut)
{
    lwcore::ApplyGlare(pixels, width, height, camera, scale);
    const Chain chain(camera, scale, ocioLut, fileLut);
    ForRows(height, [&](int y) { chain.Run(pixels + size_t(y) * size_t(width), width); });
}

} // namespace

namespace lwcore {

void ResetDisplay()
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.clear();
}

} // namespace lwcore

std::vector<LWTestDisplayCall> LWTest_DisplayCalls()
{
    std::lock_guard<std::mutex> lock(g_callsMutex);
    return g_calls;
}

void LWTest_ClearDisplayCalls()
{
    lwcore::ResetDisplay();
}

void RenderViewPostEffect::GPURender(uint32_t* image, int imageWidth, int imageHeight, const LWVector4* pixels,
                                     int width, int height, const LWCamera* camera, float scale,
                                     const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut, const void*,
                                     uint8_t channelFilter, uint8_t curveOn, const float* curveTable)
{
    LWTestDisplayCall call;
    call.function = "GPURender";
    call.camera = camera;
    call.ocioLut = ocioLut;
    call.fileLut = fileLut;
    call.channelFilter = channelFilter;
    call.curveOn = curveOn != 0;
    call.curveTable = curveTable;
    call.width = width;
    call.height = height;
    call.imageWidth = imageWidth;
    call.imageHeight = imageHeight;
    call.scale = scale;
    Record(std::move(call));
    if (!ImageUsable(image, imageWidth, imageHeight) || !pixels || !camera)
        return;
    lwcore::Pixels glare;
    pixels = WithGlare(pixels, width, height, *camera, scale, glare);
    const int columns = std::min(width, imageWidth), rows = std::min(height, imageHeight);
    if (columns <= 0 || rows <= 0)
        return;

    const Chain chain(*camera, scale, ocioLut, fileLut);
    const float* curves = curveOn ? curveTable : nullptr;
    const PackRowFn pack = PackRowFor(channelFilter);
    if (chain.ExposureOnly()) {
        // The exposure rides along with the packing: one pass over the pixels.
        ForRows(rows, [&](int y) {
            pack(pixels + size_t(y) * size_t(width), columns, chain.exposure, curves,
                 image + size_t(y) * size_t(imageWidth));
        });
        return;
    }
    ForRows(rows, [&](int y) {
        LWVector4 chunk[kChunk];
        const LWVector4* src = pixels + size_t(y) * size_t(width);
        uint32_t* dst = image + size_t(y) * size_t(imageWidth);
        for (int x = 0; x < columns; x += kChunk) {
            const int n = std::min(kChunk, columns - x);
            chain.Run(src + x, chunk, n);
            pack(chunk, n, 1.0f, curves, dst + x);
        }
    });
}

void RenderViewPostEffect::GPURender(LWVector4* pixels, int width, int height, const LWCamera* camera, float scale,
                                     const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut, const void*)
{
    LWTestDisplayCall call;
    call.function = "GPURenderFloat";
    call.camera = camera;
    call.ocioLut = ocioLut;
    call.fileLut = fileLut;
    call.width = width;
    call.height = height;
    call.scale = scale;
    Record(std::move(call));
    if (!pixels || !camera || width <= 0 || height <= 0)
        return;
    RenderInPlace(pixels, width, height, *camera, scale, ocioLut, fileLut);
}

void RenderViewPostEffect::CPURender(LWVector4* pixels, int width, int height, const LWCamera* camera, float scale,
                                     const LWOCIOLUT* ocioLut, const LWOCIOLUT* fileLut, const void*)
{
    LWTestDisplayCall call;
    call.function = "CPURender";
    call.camera = camera;
    call.ocioLut = ocioLut;
    call.fileLut = fileLut;
    call.width = width;
    call.height = height;
    call.scale = scale;
    Record(std::move(call));
    if (!pixels || !camera || width <= 0 || height <= 0)
        return;
    RenderInPlace(pixels, width, height, *camera, scale, ocioLut, fileLut);
}

void RenderViewPostEffect::GPURenderToBuffer(LWVector4* out, const LWVector4* pixels, int width, int height,
                                             const LWCamera* camera, float scale, const LWOCIOLUT* ocioLut,
                                             const LWOCIOLUT* fileLut, const void*)
{
    LWTestDisplayCall call;
    call.function = "GPURenderToBuffer";
    call.camera = camera;
    call.ocioLut = ocioLut;
    call.fileLut = fileLut;
    call.width = width;
    call.height = height;
    call.scale = scale;
    Record(std::move(call));
    if (!out || !pixels || !camera || width <= 0 || height <= 0)
        return;
    if (lwcore::HasGlare(*camera)) {
        if (out != pixels)
            std::copy(pixels, pixels + size_t(width) * size_t(height), out);
        RenderInPlace(out, width, height, *camera, scale, ocioLut, fileLut);
        return;
    }
    const Chain chain(*camera, scale, ocioLut, fileLut);
    ForRows(height, [&](int y) {
        const size_t row = size_t(y) * size_t(width);
        if (out != pixels)
            chain.Run(pixels + row, out + row, width);
        else
            chain.Run(out + row, width);
    });
}

namespace {

void RecordTwoCameraCall(const char* function, const LWCamera* first, const LWCamera* second, int width, int height,
                         int imageWidth, int imageHeight, float scale)
{
    LWTestDisplayCall call;
    call.function = function;
    call.camera = first;
    call.secondCamera = second;
    call.width = width;
    call.height = height;
    call.imageWidth = imageWidth;
    call.imageHeight = imageHeight;
    call.scale = scale;
    Record(std::move(call));
}

// a + (b - a) * w on the colour, opaque.
inline LWVector4 Mix(const LWVector4& a, const LWVector4& b, float w)
{
    return LWVector4{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w, 1.0f};
}

// One displayed source of a two-source drawing.
struct Source {
    const Chain& chain;
    const LWVector4* pixels;
    int width, height;
};

// The image's rows from two sources: combine(a, b, w, x, y) gives image pixel (x, y) from the
// sources' displayed values there and the wipe's weight of the right side.
template <class Combine>
void DrawTwoSources(uint32_t* image, int imageWidth, int imageHeight, const Source& first, const Source& second,
                    const Wipe& wipe, Combine&& combine)
{
    ForRows(imageHeight, [&](int y) {
        LWVector4 a[kChunk], b[kChunk];
        const float v = float(y) + 0.5f;
        uint32_t* dst = image + size_t(y) * size_t(imageWidth);
        for (int x = 0; x < imageWidth; x += kChunk) {
            const int n = std::min(kChunk, imageWidth - x);
            DisplayValues(first.chain, first.pixels, first.width, first.height, x, y, n, a);
            DisplayValues(second.chain, second.pixels, second.width, second.height, x, y, n, b);
            for (int i = 0; i < n; ++i) {
                const float w = wipe.Right(float(x + i) + 0.5f, v);
                dst[x + i] = Pack<0>(combine(a[i], b[i], w, x + i, y));
            }
        }
    });
}

} // namespace

void RenderViewPostEffect::GPUCompare(uint32_t* image, int imageWidth, int imageHeight, const LWVector4* leftPixels,
                                      int leftWidth, int leftHeight, const LWCamera* leftCamera,
                                      const LWOCIOLUT* leftOcioLut, const LWOCIOLUT* leftFileLut,
                                      const LWVector4* rightPixels, int rightWidth, int rightHeight,
                                      const LWCamera* rightCamera, const LWOCIOLUT* rightOcioLut,
                                      const LWOCIOLUT* rightFileLut, float scale, const LWVector2& p0,
                                      const LWVector2& p1, float softness, int)
{
    RecordTwoCameraCall("GPUCompare", leftCamera, rightCamera, leftWidth, leftHeight, imageWidth, imageHeight, scale);
    // Both sides are needed: a missing one draws nothing at all rather than half a wipe.
    if (!ImageUsable(image, imageWidth, imageHeight) || !leftPixels || !rightPixels || !leftCamera || !rightCamera)
        return;
    // Each side shows its own camera's glare.
    lwcore::Pixels leftGlare, rightGlare;
    leftPixels = WithGlare(leftPixels, leftWidth, leftHeight, *leftCamera, scale, leftGlare);
    rightPixels = WithGlare(rightPixels, rightWidth, rightHeight, *rightCamera, scale, rightGlare);
    const Chain left(*leftCamera, scale, leftOcioLut, leftFileLut);
    const Chain right(*rightCamera, scale, rightOcioLut, rightFileLut);
    DrawTwoSources(image, imageWidth, imageHeight, {left, leftPixels, leftWidth, leftHeight},
                   {right, rightPixels, rightWidth, rightHeight}, Wipe(p0, p1, softness, imageWidth, imageHeight),
                   [](const LWVector4& a, const LWVector4& b, float w, int, int) { return Mix(a, b, w); });
}

void RenderViewPostEffect::GPUBackplate(uint32_t* image, int imageWidth, int imageHeight, const LWVector4* pixels,
                                        int width, int height, const LWCamera* camera, const LWOCIOLUT* ocioLut,
                                        const LWOCIOLUT* fileLut, const LWVector4* backplatePixels, int backplateWidth, int backplateHeight,
                                        const LWCamera* backplateCamera, float scale, const LWVector2& p0,
                                        const LWVector2& p1, float softness, int)
{
    RecordTwoCameraCall("GPUBackplate", camera, backplateCamera, width, height, imageWidth, imageHeight, scale);
    if (!ImageUsable(image, imageWidth, imageHeight) || !pixels || !backplatePixels || !camera || !backplateCamera)
        return;
    lwcore::Pixels renderGlare, plateGlare;
    const LWVector4* shown = WithGlare(pixels, width, height, *camera, scale, renderGlare);
    backplatePixels = WithGlare(backplatePixels, backplateWidth, backplateHeight, *backplateCamera, scale, plateGlare);
    const Chain render(*camera, scale, ocioLut, fileLut), plate(*backplateCamera, scale, nullptr, nullptr);
    DrawTwoSources(image, imageWidth, imageHeight, {render, shown, width, height},
                   {plate, backplatePixels, backplateWidth, backplateHeight}, Wipe(p0, p1, softness, imageWidth, imageHeight),
                   [&](const LWVector4& r, const LWVector4& b, float w, int x, int y) {
                       // Coverage is the render's own alpha, not the exposed one; none outside the render.
                       const bool inside = x < width && y < height;
                       const float alpha = inside ? Clamp01(pixels[size_t(y) * size_t(width) + size_t(x)].w) : 0.0f;
                       return Mix(Mix(b, r, alpha), r, w);
                   });
}

void RenderViewPostEffect::ApplyContrast(LWVector4& color, float contrast)
{
    if (contrast == 0.0f)
        return;
    const float gain = 1.0f + contrast;
    for (float* c : {&color.x, &color.y, &color.z})
        if (*c > 0.0f)
            *c = (*c - 0.18f) * gain + 0.18f;
}

float RenderViewPostEffect::ApplyCurveTexture(float value, const float* texture, int stride)
{
    constexpr int kSamples = 768;
    const float v = Clamp01(value);
    if (!texture)
        return v;
    stride = std::max(stride, 1);
    const int n = (kSamples - 1) / stride + 1;
    if (n < 2)
        return texture[0];
    const float p = v * float(n - 1);
    const int i = std::min(int(p), n - 2);
    const float a = texture[size_t(i) * size_t(stride)], b = texture[size_t(i + 1) * size_t(stride)];
    return a + (b - a) * (p - float(i));
}

// Rec.709 primaries with the D65 white; black sits at the white's chromaticity.
LWVector3 RenderViewPostEffect::RGBtoxyY(const LWVector3& rgb)
{
    const float X = 0.4124564f * rgb.x + 0.3575761f * rgb.y + 0.1804375f * rgb.z;
    const float Y = 0.2126729f * rgb.x + 0.7151522f * rgb.y + 0.0721750f * rgb.z;
    const float Z = 0.0193339f * rgb.x + 0.1191920f * rgb.y + 0.9503041f * rgb.z;
    const float sum = X + Y + Z;
    if (sum == 0.0f)
        return LWVector3{0.3127f, 0.3290f, 0.0f};
    return LWVector3{X / sum, Y / sum, Y};
}

LWVector3 RenderViewPostEffect::xyYtoRGB(const LWVector3& xyY)
{
    if (xyY.y == 0.0f)
        return LWVector3{};
    const float Y = xyY.z;
    const float X = xyY.x * Y / xyY.y;
    const float Z = (1.0f - xyY.x - xyY.y) * Y / xyY.y;
    return LWVector3{3.2404542f * X - 1.5371385f * Y - 0.4985314f * Z, -0.9692660f * X + 1.8760108f * Y + 0.0415560f * Z,
                     0.0556434f * X - 0.2040259f * Y + 1.0572252f * Z};
}
