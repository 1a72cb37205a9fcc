// The frame-buffer display of a UHD float RGBA frame (a gradient up to about 4) into the 8-bit
// image through RenderViewPostEffect::GPURender, in one run: with colour-control exposure 0.5
// and the OCIO display LUT of the core's configuration (sRGB, size 128, range 0 to 10000, the
// camera in the OCIO display mode) (lut_ms), with the exposure alone (exposure_ms), and a plain
// pass over the same pixels (clamp, scale, pack to ARGB words, the same TBB row split) (plain_ms).
// ratio_lut = lut_ms / plain_ms, goal within 6; ratio_exposure = exposure_ms / plain_ms, goal
// within 1.5. first_lut_ms is the first LUT call, which prepares the LUT's lookup tables.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <emmintrin.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sanitizer pass converts a small picture.
const int kWidth = bench::Size(3840, 256), kHeight = bench::Size(2160, 144);

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<LWVector4> GradientFrame()
{
    std::vector<LWVector4> px(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / float(kWidth - 1), v = float(y) / float(kHeight - 1);
            px[size_t(y) * kWidth + x] = {4.0f * u, 2.0f * v, 4.0f * u * v, 1.0f};
        }
    return px;
}

// Clamp, scale and pack of one pixel, as fast as the display's own packing: four lanes at once.
inline uint32_t Pack(const LWVector4& px)
{
    __m128 v = _mm_loadu_ps(&px.x);
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    return uint32_t(_mm_cvtsi128_si32(i)) | 0xFF000000u;
}

void PlainPass(const std::vector<LWVector4>& px, std::vector<uint32_t>& image)
{
    tbb::parallel_for(tbb::blocked_range<int>(0, kHeight), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y != r.end(); ++y) {
            const LWVector4* src = px.data() + size_t(y) * kWidth;
            uint32_t* dst = image.data() + size_t(y) * kWidth;
            for (int x = 0; x < kWidth; ++x)
                dst[x] = Pack(src[x]);
        }
    });
}

struct CameraDeleter {
    void operator()(LWCamera* c) const { LW_Camera_Delete(c); }
};

void BM_DisplayToEightBit(benchmark::State& state)
{
    LWTest_Reset();
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(LW_OCIO_DetermineAbsoluteConfigPath("$OCIO").c_str());
    LWOCIOLUT* lut =
        config ? LW_OCIO_ComputeLUT(config, "scene-linear Rec.709-sRGB", "sRGB", "Un-tone-mapped", 128, 0.0, 10000.0)
               : nullptr;
    if (!lut) {
        state.SkipWithError("no display LUT");
        LW_OCIO_DeleteConfig(config);
        return;
    }
    const std::vector<LWVector4> px = GradientFrame();
    std::vector<uint32_t> withLut(px.size()), withExposure(px.size()), plain(px.size());
    std::unique_ptr<LWCamera, CameraDeleter> ocioCamera(LW_Camera_New()), linearCamera(LW_Camera_New());
    for (LWCamera* c : {ocioCamera.get(), linearCamera.get()}) {
        c->GetColorControlParams().SetEnabled(true);
        c->GetColorControlParams().SetExposure(0.5f);
    }
    ocioCamera->GetColorManagementParams().SetDisplayModeNumber(1);
    auto render = [&](const LWCamera* camera, const LWOCIOLUT* ocio, std::vector<uint32_t>& image) {
        RenderViewPostEffect::GPURender(image.data(), kWidth, kHeight, px.data(), kWidth, kHeight, camera, 10000.0f,
                                        ocio, nullptr, nullptr, 0, 0, nullptr);
    };

    auto start = std::chrono::steady_clock::now();
    render(ocioCamera.get(), lut, withLut);
    const double firstLut = Milliseconds(start);
    double lutMs = 0, exposureMs = 0, plainMs = 0;
    for (auto _ : state) {
        start = std::chrono::steady_clock::now();
        render(ocioCamera.get(), lut, withLut);
        lutMs += Milliseconds(start);
        start = std::chrono::steady_clock::now();
        render(linearCamera.get(), nullptr, withExposure);
        exposureMs += Milliseconds(start);
        start = std::chrono::steady_clock::now();
        PlainPass(px, plain);
        plainMs += Milliseconds(start);
        benchmark::DoNotOptimize(withLut.data());
        benchmark::DoNotOptimize(withExposure.data());
        benchmark::DoNotOptimize(plain.data());
        LWTest_ClearDisplayCalls();
    }
    const double n = double(state.iterations());
    state.counters["lut_ms"] = lutMs / n;
    state.counters["exposure_ms"] = exposureMs / n;
    state.counters["plain_ms"] = plainMs / n;
    state.counters["first_lut_ms"] = firstLut;
    state.counters["ratio_lut"] = lutMs / plainMs;
    state.counters["ratio_exposure"] = exposureMs / plainMs;
    LW_OCIO_DeleteLUT(lut);
    LW_OCIO_DeleteConfig(config);
    LWTest_Reset();
}

} // namespace

BENCHMARK(BM_DisplayToEightBit)->Unit(benchmark::kMillisecond)->UseRealTime();
