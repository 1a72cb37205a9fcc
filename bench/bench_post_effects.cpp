// The display's glare and the denoiser, one run each:
// - a 3840 x 2160 float frame (a dim gradient with a grid of bright spots) through
//   RenderViewPostEffect::GPURender with bloom, streak and flare on (glare_ms), beside a plain
//   separable blur of the same pixels at the bloom's widest scale (three box passes each way of the
//   matching radius, the same TBB row split) (blur_ms); ratio_glare = glare_ms / blur_ms, goal 3.
// - a 1920 x 1080 OptiX-form denoise with albedo and normal (denoise_ms), beside five plain 5 x 5
//   box passes over the same pixels (box_ms); ratio_denoise = denoise_ms / box_ms, goal 2. The box
//   passes read only the colour, next to each other; the denoiser's five levels read the colour,
//   albedo and normal at taps 1, 2, 4, 8 and 16 pixels apart and weight each tap by them. So the
//   same five levels are also timed with that reading, over planes as the denoiser reads them,
//   and the cheapest weight that uses both features (the kernel's times max(0, n.n' - |dA|^2),
//   no colour term) (feature_box_ms);
//   ratio_denoise_features = denoise_ms / feature_box_ms.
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
#include <utility>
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

// One tap of a kernel row for the centres x0..x1 of a row: its weight from the albedo and
// normal planes (the kernel's times max(0, n.n' - |dA|^2)) and the weighted colour summed.
// Straight loops over planes, as the denoiser's, in the widest vectors the processor has.
struct FeatureTap {
    float kern;
    const float* q[4];            // the colour planes at the tap (indexed by x)
    const float *qa[3], *qn[3];   // the features at the tap
    const float *ca[3], *cn[3];   // the features at the centres
    float* s[5];                  // the row's sums: colour, then weights
};

inline void FeatureTapLoop(const FeatureTap& t, int x0, int x1)
{
    float *__restrict s0 = t.s[0], *__restrict s1 = t.s[1], *__restrict s2 = t.s[2], *__restrict s3 = t.s[3],
                      *__restrict s4 = t.s[4];
    const float *__restrict q0 = t.q[0], *__restrict q1 = t.q[1], *__restrict q2 = t.q[2], *__restrict q3 = t.q[3];
    const float *__restrict a0 = t.qa[0], *__restrict a1 = t.qa[1], *__restrict a2 = t.qa[2];
    const float *__restrict n0 = t.qn[0], *__restrict n1 = t.qn[1], *__restrict n2 = t.qn[2];
    const float *__restrict c0 = t.ca[0], *__restrict c1 = t.ca[1], *__restrict c2 = t.ca[2];
    const float *__restrict m0 = t.cn[0], *__restrict m1 = t.cn[1], *__restrict m2 = t.cn[2];
    const float kern = t.kern;
#pragma GCC ivdep
    for (int x = x0; x < x1; ++x) {
        const float d0 = a0[x] - c0[x], d1 = a1[x] - c1[x], d2 = a2[x] - c2[x];
        const float dot = n0[x] * m0[x] + n1[x] * m1[x] + n2[x] * m2[x];
        const float wt = kern * std::max(0.0f, dot - (d0 * d0 + d1 * d1 + d2 * d2));
        s0[x] += wt * q0[x], s1[x] += wt * q1[x], s2[x] += wt * q2[x], s3[x] += wt * q3[x];
        s4[x] += wt;
    }
}

// The five taps of a kernel row at once for centres whose taps all lie inside the row (the
// pointers at the middle tap): each centre's features and sums read and written once a row.
inline void FeatureRowLoop(const FeatureTap& t, const float (&kern)[5], int step, int x0, int x1)
{
    float *__restrict s0 = t.s[0], *__restrict s1 = t.s[1], *__restrict s2 = t.s[2], *__restrict s3 = t.s[3],
                      *__restrict s4 = t.s[4];
    const float *__restrict q0 = t.q[0], *__restrict q1 = t.q[1], *__restrict q2 = t.q[2], *__restrict q3 = t.q[3];
    const float *__restrict a0 = t.qa[0], *__restrict a1 = t.qa[1], *__restrict a2 = t.qa[2];
    const float *__restrict n0 = t.qn[0], *__restrict n1 = t.qn[1], *__restrict n2 = t.qn[2];
    const float *__restrict c0 = t.ca[0], *__restrict c1 = t.ca[1], *__restrict c2 = t.ca[2];
    const float *__restrict m0 = t.cn[0], *__restrict m1 = t.cn[1], *__restrict m2 = t.cn[2];
#pragma GCC ivdep
    for (int x = x0; x < x1; ++x) {
        float r = s0[x], g = s1[x], b = s2[x], a = s3[x], sw = s4[x];
        const float e0 = c0[x], e1 = c1[x], e2 = c2[x], f0 = m0[x], f1 = m1[x], f2 = m2[x];
#pragma GCC unroll 5
        for (int m = 0; m < 5; ++m) {
            const int q = x + (m - 2) * step;
            const float d0 = a0[q] - e0, d1 = a1[q] - e1, d2 = a2[q] - e2;
            const float dot = n0[q] * f0 + n1[q] * f1 + n2[q] * f2;
            const float wt = kern[m] * std::max(0.0f, dot - (d0 * d0 + d1 * d1 + d2 * d2));
            r += wt * q0[q], g += wt * q1[q], b += wt * q2[q], a += wt * q3[q], sw += wt;
        }
        s0[x] = r, s1[x] = g, s2[x] = b, s3[x] = a, s4[x] = sw;
    }
}

__attribute__((target("avx2,fma"))) void FeatureTapLoopAvx2(const FeatureTap& t, int x0, int x1)
{
    FeatureTapLoop(t, x0, x1);
}

void FeatureTapLoopPlain(const FeatureTap& t, int x0, int x1)
{
    FeatureTapLoop(t, x0, x1);
}

__attribute__((target("avx2,fma"))) void FeatureRowLoopAvx2(const FeatureTap& t, const float (&kern)[5], int step,
                                                            int x0, int x1)
{
    FeatureRowLoop(t, kern, step, x0, x1);
}

void FeatureRowLoopPlain(const FeatureTap& t, const float (&kern)[5], int step, int x0, int x1)
{
    FeatureRowLoop(t, kern, step, x0, x1);
}

// Five levels of the 5 x 5 B3 kernel with taps 2^level apart over planes, each tap weighted by
// the albedo and normal it reads: the colour's four channels and both features at every tap.
void FeatureBoxes(const std::vector<LWVector4>& in, const std::vector<LWVector4>& albedo,
                  const std::vector<LWVector4>& normal, std::vector<LWVector4>& out, std::vector<float>& planes,
                  int w, int h)
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const auto tapLoop = avx2 ? &FeatureTapLoopAvx2 : &FeatureTapLoopPlain;
    const auto rowLoop = avx2 ? &FeatureRowLoopAvx2 : &FeatureRowLoopPlain;
    static const float kB3[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    const size_t n = size_t(w) * h;
    // Each plane at its own 64-byte offset within a page: planes at one offset alias in the
    // processor's load queue (a 1920 x 1080 plane is a whole number of pages).
    const size_t stride = n + 16;
    planes.resize(stride * 14);
    const auto plane = [&](int k) { return planes.data() + size_t(k) * stride; };
    float* cur[4] = {plane(0), plane(1), plane(2), plane(3)};
    float* next[4] = {plane(4), plane(5), plane(6), plane(7)};
    float* al[3] = {plane(8), plane(9), plane(10)};
    float* nm[3] = {plane(11), plane(12), plane(13)};
    Rows(h, [&](int y) {
        for (size_t i = size_t(y) * w, e = i + w; i < e; ++i) {
            cur[0][i] = in[i].x, cur[1][i] = in[i].y, cur[2][i] = in[i].z, cur[3][i] = in[i].w;
            al[0][i] = albedo[i].x, al[1][i] = albedo[i].y, al[2][i] = albedo[i].z;
            nm[0][i] = normal[i].x, nm[1][i] = normal[i].y, nm[2][i] = normal[i].z;
        }
    });
    for (int level = 0; level < 5; ++level) {
        const int step = 1 << level;
        Rows(h, [&](int y) {
            thread_local std::vector<float> sums;
            sums.assign(size_t(w) * 5, 0.0f);
            const size_t row = size_t(y) * w;
            FeatureTap t;
            for (int c = 0; c < 5; ++c)
                t.s[c] = sums.data() + size_t(c) * w;
            for (int c = 0; c < 3; ++c)
                t.ca[c] = al[c] + row, t.cn[c] = nm[c] + row;
            const int inner0 = std::min(w, 2 * step), inner1 = std::max(inner0, w - 2 * step);
            for (int j = 0; j < 5; ++j) {
                const int qy = y + (j - 2) * step;
                if (qy < 0 || qy >= h)
                    continue;
                const auto aim = [&](int ox) {
                    const ptrdiff_t q = ptrdiff_t(qy) * w + ox;
                    for (int c = 0; c < 4; ++c)
                        t.q[c] = cur[c] + q;
                    for (int c = 0; c < 3; ++c)
                        t.qa[c] = al[c] + q, t.qn[c] = nm[c] + q;
                };
                // Near the row's ends one tap at a time, the taps that exist; inside, the row at once.
                for (int m = 0; m < 5; ++m) {
                    const int ox = (m - 2) * step;
                    t.kern = kB3[j] * kB3[m];
                    aim(ox);
                    for (const auto& [from, to] : {std::pair{0, inner0}, std::pair{inner1, w}}) {
                        const int x0 = std::max(from, -ox), x1 = std::min(to, w - ox);
                        if (x0 < x1)
                            tapLoop(t, x0, x1);
                    }
                }
                if (inner0 < inner1) {
                    const float kern[5] = {kB3[j] * kB3[0], kB3[j] * kB3[1], kB3[j] * kB3[2], kB3[j] * kB3[3],
                                           kB3[j] * kB3[4]};
                    aim(0);
                    rowLoop(t, kern, step, inner0, inner1);
                }
            }
            for (int x = 0; x < w; ++x) {
                const float inv = t.s[4][x] > 0.0f ? 1.0f / t.s[4][x] : 0.0f;
                for (int c = 0; c < 4; ++c)
                    next[c][row + x] = t.s[c][x] * inv;
            }
        });
        std::swap(cur, next);
    }
    Rows(h, [&](int y) {
        for (size_t i = size_t(y) * w, e = i + w; i < e; ++i)
            out[i] = {cur[0][i], cur[1][i], cur[2][i], cur[3][i]};
    });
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
    std::vector<LWVector4> denoised(noisy.size()), boxed(noisy.size()), boxTmp(noisy.size()),
        weighed(noisy.size());
    std::vector<float> featurePlanes;

    double glareMs = 0, blurMs = 0, denoiseMs = 0, boxMs = 0, featureBoxMs = 0;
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
        start = std::chrono::steady_clock::now();
        FeatureBoxes(noisy, albedo, normal, weighed, featurePlanes, kDW, kDH);
        featureBoxMs += Milliseconds(start);
        benchmark::DoNotOptimize(image.data());
        benchmark::DoNotOptimize(blurred.data());
        benchmark::DoNotOptimize(denoised.data());
        benchmark::DoNotOptimize(boxed.data());
        benchmark::DoNotOptimize(weighed.data());
        LWTest_ClearDisplayCalls();
    }
    const double n = double(state.iterations());
    state.counters["glare_ms"] = glareMs / n;
    state.counters["blur_ms"] = blurMs / n;
    state.counters["denoise_ms"] = denoiseMs / n;
    state.counters["box_ms"] = boxMs / n;
    state.counters["ratio_glare"] = glareMs / blurMs;
    state.counters["feature_box_ms"] = featureBoxMs / n;
    state.counters["ratio_denoise"] = denoiseMs / boxMs;
    state.counters["ratio_denoise_features"] = denoiseMs / featureBoxMs;
    LWTest_Reset();
}

} // namespace

BENCHMARK(BM_GlareAndDenoise)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(1));
