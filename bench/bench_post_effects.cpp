// The display's glare and the denoiser, one run each:
// - a 3840 x 2160 float frame (a dim gradient with a grid of bright spots) through
//   RenderViewPostEffect::GPURender with bloom, streak and flare on (glare_ms), beside a plain
//   separable blur of the same pixels at the bloom's widest scale (three box passes each way of the
//   matching radius, the same TBB row split) (blur_ms); ratio_glare = glare_ms / blur_ms, goal 3.
// - a 1920 x 1080 OptiX-form denoise with albedo and normal (denoise_ms), beside five plain 5 x 5
//   box passes over the same pixels (box_ms); ratio_denoise = denoise_ms / box_ms, goal 2.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <lw/lwchannels.h>
#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<LWVector4> SpotFrame(int w, int h)
{
    std::vector<LWVector4> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w - 1), v = float(y) / float(h - 1);
            const bool spot = x % 240 < 4 && y % 240 < 4;
            const float s = spot ? 40.0f : 0.0f;
            px[size_t(y) * w + x] = {0.5f * u + s, 0.4f * v + s, 0.3f * u * v + s, 1.0f};
        }
    return px;
}

template <typename F>
void Rows(int h, F&& f)
{
    tbb::parallel_for(tbb::blocked_range<int>(0, h), [&](const tbb::blocked_range<int>& r) {
        for (int y = r.begin(); y != r.end(); ++y)
            f(y);
    });
}

// A sliding box of radius r along rows, then along columns (column strips, rows in cache).
void BoxPass(std::vector<LWVector4>& img, std::vector<LWVector4>& tmp, int w, int h, int r)
{
    const float norm = 1.0f / float(2 * r + 1);
    Rows(h, [&](int y) {
        const LWVector4* src = img.data() + size_t(y) * w;
        LWVector4* dst = tmp.data() + size_t(y) * w;
        float s[3] = {0, 0, 0};
        for (int x = 0; x <= std::min(r, w - 1); ++x)
            s[0] += src[x].x, s[1] += src[x].y, s[2] += src[x].z;
        for (int x = 0; x < w; ++x) {
            dst[x] = {s[0] * norm, s[1] * norm, s[2] * norm, 0.0f};
            if (x + r + 1 < w)
                s[0] += src[x + r + 1].x, s[1] += src[x + r + 1].y, s[2] += src[x + r + 1].z;
            if (x - r >= 0)
                s[0] -= src[x - r].x, s[1] -= src[x - r].y, s[2] -= src[x - r].z;
        }
    });
    constexpr int kStrip = 64;
    Rows((w + kStrip - 1) / kStrip, [&](int strip) {
        const int x0 = strip * kStrip, n = std::min(kStrip, w - x0);
        float s[kStrip][3] = {};
        auto add = [&](int y, float sign) {
            const LWVector4* row = tmp.data() + size_t(y) * w + x0;
            for (int i = 0; i < n; ++i)
                s[i][0] += sign * row[i].x, s[i][1] += sign * row[i].y, s[i][2] += sign * row[i].z;
        };
        for (int y = 0; y <= std::min(r, h - 1); ++y)
            add(y, 1.0f);
        for (int y = 0; y < h; ++y) {
            LWVector4* row = img.data() + size_t(y) * w + x0;
            for (int i = 0; i < n; ++i)
                row[i] = {s[i][0] * norm, s[i][1] * norm, s[i][2] * norm, 0.0f};
            if (y + r + 1 < h)
                add(y + r + 1, 1.0f);
            if (y - r >= 0)
                add(y - r, -1.0f);
        }
    });
}

// Five direct 5 x 5 box passes.
void FiveBoxes(const std::vector<LWVector4>& in, std::vector<LWVector4>& out, std::vector<LWVector4>& tmp, int w,
               int h)
{
    const std::vector<LWVector4>* src = &in;
    for (int pass = 0; pass < 5; ++pass) {
        std::vector<LWVector4>& dst = pass % 2 ? tmp : out;
        Rows(h, [&](int y) {
            for (int x = 0; x < w; ++x) {
                float s[3] = {0, 0, 0};
                for (int dy = -2; dy <= 2; ++dy) {
                    const int yy = std::clamp(y + dy, 0, h - 1);
                    for (int dx = -2; dx <= 2; ++dx) {
                        const LWVector4& p = (*src)[size_t(yy) * w + size_t(std::clamp(x + dx, 0, w - 1))];
                        s[0] += p.x, s[1] += p.y, s[2] += p.z;
                    }
                }
                dst[size_t(y) * w + x] = {s[0] / 25.0f, s[1] / 25.0f, s[2] / 25.0f, 1.0f};
            }
        });
        src = &dst;
    }
}

struct CameraDeleter {
    void operator()(LWCamera* c) const { LW_Camera_Delete(c); }
};

void BM_GlareAndDenoise(benchmark::State& state)
{
    LWTest_Reset();
    // The sanitizer pass works on a tenth of each side.
    const int kW = bench::Size(3840, 384), kH = bench::Size(2160, 216), kDW = bench::Size(1920, 192),
              kDH = bench::Size(1080, 108);
    const std::vector<LWVector4> frame = SpotFrame(kW, kH);
    std::vector<uint32_t> image(frame.size());
    std::unique_ptr<LWCamera, CameraDeleter> camera(LW_Camera_New());
    camera->GetBloomParams().SetEnabled(true);
    camera->GetStreakParams().SetEnabled(true);
    camera->GetStreakParams().SetNumber(6);
    camera->GetFlareParams().SetEnabled(true);

    // The bloom's widest scale: sigma 16 times max(w, h) / 320, as three box passes.
    const float sigma = 16.0f * float(std::max(kW, kH)) / 320.0f;
    const int radius = int(std::lround((std::sqrt(1.0f + 4.0f * sigma * sigma) - 1.0f) / 2.0f));
    std::vector<LWVector4> blurred(frame.size()), tmp(frame.size());

    const std::vector<LWVector4> noisy = SpotFrame(kDW, kDH);
    std::vector<LWVector4> albedo(noisy.size(), LWVector4{0.5f, 0.5f, 0.5f, 1.0f});
    std::vector<LWVector4> normal(noisy.size(), LWVector4{0.0f, 0.0f, 1.0f, 0.0f});
    std::vector<LWVector4> denoised(noisy.size()), boxed(noisy.size()), boxTmp(noisy.size());

    double glareMs = 0, blurMs = 0, denoiseMs = 0, boxMs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        RenderViewPostEffect::GPURender(image.data(), kW, kH, frame.data(), kW, kH, camera.get(), 1.0f, nullptr,
                                        nullptr, nullptr, 0, 0, nullptr);
        glareMs += Milliseconds(start);
        start = std::chrono::steady_clock::now();
        blurred = frame;
        for (int i = 0; i < 3; ++i)
            BoxPass(blurred, tmp, kW, kH, radius);
        blurMs += Milliseconds(start);
        start = std::chrono::steady_clock::now();
        LW_Denoise_OptiX(kDW, kDH, denoised.data(), noisy.data(), albedo.data(), normal.data());
        denoiseMs += Milliseconds(start);
        start = std::chrono::steady_clock::now();
        FiveBoxes(noisy, boxed, boxTmp, kDW, kDH);
        boxMs += Milliseconds(start);
        benchmark::DoNotOptimize(image.data());
        benchmark::DoNotOptimize(blurred.data());
        benchmark::DoNotOptimize(denoised.data());
        benchmark::DoNotOptimize(boxed.data());
        LWTest_ClearDisplayCalls();
    }
    const double n = double(state.iterations());
    state.counters["glare_ms"] = glareMs / n;
    state.counters["blur_ms"] = blurMs / n;
    state.counters["denoise_ms"] = denoiseMs / n;
    state.counters["box_ms"] = boxMs / n;
    state.counters["ratio_glare"] = glareMs / blurMs;
    state.counters["ratio_denoise"] = denoiseMs / boxMs;
    LWTest_Reset();
}

} // namespace

BENCHMARK(BM_GlareAndDenoise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(1));
