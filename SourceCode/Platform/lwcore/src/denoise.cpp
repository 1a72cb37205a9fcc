// The denoisers: one edge-avoiding a-trous filter of our own behind the three engines' names.
//
// Five levels of the 5 x 5 B3 kernel (1/16, 1/4, 3/8, 1/4, 1/16), the taps 2^level pixels apart.
// A tap's weight is the kernel's times
// - colour: exp(-|dL| / (4 (kc1 / 0.45) sqrt(var) + 1e-4)), dL the luminance difference and var
//   the centre's luminance variance, carried from level to level as the filter lowers it;
// - albedo (Diffuse Filter): exp(-|dA|^2 / (0.1 kc2 / 0.45)^2);
// - normal (Bump Normals): max(0, n.n')^(128 kc4 / 0.45);
// - position (World, Altus only): exp(-|dP|^2 / (4 (kf / 0.6) step f)^2), f the centre's pixel
//   footprint in world units.
// A null feature drops its term. The variance comes from the two halves of the samples where the
// engine has them (Altus: its second and third inputs, or its two passes) and from the 3 x 3
// neighbourhood of the noisy colour otherwise (OptiX). Alpha is filtered with the colour.
#include "lw/lwchannels.h"

#include "looporder.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Features {
    const LWVector4* albedo = nullptr;
    const LWVector4* normal = nullptr;
    const LWVector4* position = nullptr;
};

struct Weights {
    float colour = 4.0f, albedo = 0.1f, normalPower = 128.0f, position = 4.0f;
    Weights(float kc1, float kc2, float kc4, float kf)
    {
        colour = 4.0f * kc1 / 0.45f;
        albedo = 0.1f * kc2 / 0.45f;
        normalPower = 128.0f * kc4 / 0.45f;
        position = 4.0f * kf / 0.6f;
    }
};

template <class Fn>
void Rows(uint32_t height, Fn&& fn)
{
    const auto body = [&](int y) {
        [[maybe_unused]] const lwcore::LoopBody mark;
        fn(uint32_t(y));
    };
    lwcore::LoopStart();
    tbb::parallel_for(0, int(height), body);
    lwcore::LoopEnd();
}

inline float Lum(const LWVector4& c)
{
    return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
}

inline float Dist2(const LWVector4& a, const LWVector4& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return x * x + y * y + z * z;
}

inline LWVector4 Unit(const LWVector4& n)
{
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return l > 0.0f ? LWVector4{n.x / l, n.y / l, n.z / l, 0.0f} : LWVector4{};
}

// The luminance variance of each pixel from its 3 x 3 neighbourhood.
std::vector<float> SpatialVariance(uint32_t w, uint32_t h, const LWVector4* colour)
{
    std::vector<float> var(size_t(w) * h);
    Rows(h, [&](uint32_t y) {
        for (uint32_t x = 0; x < w; ++x) {
            double s = 0, s2 = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = int(x) + dx, qy = int(y) + dy;
                    if (qx < 0 || qy < 0 || qx >= int(w) || qy >= int(h))
                        continue;
                    const double l = Lum(colour[size_t(qy) * w + size_t(qx)]);
                    s += l, s2 += l * l, ++n;
                }
            const double m = s / n;
            var[size_t(y) * w + x] = float(std::max(0.0, s2 / n - m * m));
        }
    });
    return var;
}

// The variance of the mean of two halves, smoothed over 3 x 3; empty when the halves agree
// everywhere (they were not delivered).
std::vector<float> HalvesVariance(uint32_t w, uint32_t h, const LWVector4* a, const LWVector4* b)
{
    if (!a || !b)
        return {};
    const size_t n = size_t(w) * h;
    std::vector<float> raw(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const float d = Lum(a[i]) - Lum(b[i]);
        raw[i] = d * d * 0.25f;
        any = any || raw[i] > 0.0f;
    }
    if (!any)
        return {};
    std::vector<float> var(n);
    Rows(h, [&](uint32_t y) {
        for (uint32_t x = 0; x < w; ++x) {
            float s = 0;
            int c = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = int(x) + dx, qy = int(y) + dy;
                    if (qx < 0 || qy < 0 || qx >= int(w) || qy >= int(h))
                        continue;
                    s += raw[size_t(qy) * w + size_t(qx)], ++c;
                }
            var[size_t(y) * w + x] = s / float(c);
        }
    });
    return var;
}

void ATrous(uint32_t w, uint32_t h, LWVector4* output, const LWVector4* colour, std::vector<float> var,
            const Features& f, const Weights& k)
{
    if (!output || !colour || w == 0 || h == 0)
        return;
    const size_t n = size_t(w) * h;
    if (var.size() != n)
        var = SpatialVariance(w, h, colour);
    std::vector<LWVector4> normals;
    if (f.normal) {
        normals.resize(n);
        for (size_t i = 0; i < n; ++i)
            normals[i] = Unit(f.normal[i]);
    }
    std::vector<float> footprint;
    if (f.position) {
        footprint.resize(n);
        Rows(h, [&](uint32_t y) {
            for (uint32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                float d = 0.0f;
                if (x + 1 < w)
                    d = std::sqrt(Dist2(f.position[i], f.position[i + 1]));
                if (y + 1 < h) {
                    const float e = std::sqrt(Dist2(f.position[i], f.position[i + w]));
                    d = d > 0.0f ? std::min(d, e) : e;
                }
                footprint[i] = std::max(d, 1e-6f);
            }
        });
    }
    static const float kB3[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    std::vector<LWVector4> a(colour, colour + n), b(n);
    std::vector<float> varNext(n);
    for (int level = 0; level < 5; ++level) {
        const int step = 1 << level;
        Rows(h, [&](uint32_t y) {
            for (uint32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const LWVector4& c = a[i];
                const float l = Lum(c);
                const float colourScale = k.colour * std::sqrt(std::max(var[i], 0.0f)) + 1e-4f;
                const float posScale = f.position ? k.position * float(step) * footprint[i] : 0.0f;
                double sum[4] = {0, 0, 0, 0}, total = 0, varSum = 0;
                for (int j = 0; j < 5; ++j) {
                    const int qy = int(y) + (j - 2) * step;
                    if (qy < 0 || qy >= int(h))
                        continue;
                    for (int m = 0; m < 5; ++m) {
                        const int qx = int(x) + (m - 2) * step;
                        if (qx < 0 || qx >= int(w))
                            continue;
                        const size_t q = size_t(qy) * w + size_t(qx);
                        float wt = kB3[j] * kB3[m];
                        if (q != i) {
                            float e = std::fabs(Lum(a[q]) - l) / colourScale;
                            if (f.albedo)
                                e += Dist2(f.albedo[i], f.albedo[q]) / (k.albedo * k.albedo);
                            if (f.position)
                                e += Dist2(f.position[i], f.position[q]) / (posScale * posScale);
                            wt *= std::exp(-e);
                            if (f.normal) {
                                const LWVector4& ni = normals[i];
                                const LWVector4& nq = normals[q];
                                const float d = std::max(0.0f, ni.x * nq.x + ni.y * nq.y + ni.z * nq.z);
                                wt *= std::pow(d, k.normalPower);
                            }
                        }
                        const LWVector4& v = a[q];
                        sum[0] += wt * v.x, sum[1] += wt * v.y, sum[2] += wt * v.z, sum[3] += wt * v.w;
                        total += wt;
                        varSum += double(wt) * wt * var[q];
                    }
                }
                b[i] = LWVector4{float(sum[0] / total), float(sum[1] / total), float(sum[2] / total),
                                 float(sum[3] / total)};
                varNext[i] = float(varSum / (total * total));
            }
        });
        a.swap(b);
        var.swap(varNext);
    }
    std::memcpy(output, a.data(), n * sizeof(LWVector4));
}

// The mean of two feature layers, or the one that exists.
std::vector<LWVector4> Mean(size_t n, const LWVector4* a, const LWVector4* b)
{
    std::vector<LWVector4> out;
    if (!a && !b)
        return out;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (a && b)
            out[i] = LWVector4{(a[i].x + b[i].x) * 0.5f, (a[i].y + b[i].y) * 0.5f, (a[i].z + b[i].z) * 0.5f,
                               (a[i].w + b[i].w) * 0.5f};
        else
            out[i] = a ? a[i] : b[i];
    }
    return out;
}

} // namespace

void LW_Denoise_OptiX(uint32_t width, uint32_t height, LWVector4* output, const LWVector4* input,
                      const LWVector4* albedo, const LWVector4* normal)
{
    Features f;
    f.albedo = albedo;
    f.normal = normal;
    ATrous(width, height, output, input, {}, f, Weights(0.45f, 0.45f, 0.45f, 0.6f));
}

void LW_Denoise_Altus_DualPass(uint32_t width, uint32_t height, LWVector4* output, const LWVector4* main0,
                               const LWVector4* main1, const LWVector4* diffuse0, const LWVector4* diffuse1,
                               const LWVector4* world0, const LWVector4* world1, const LWVector4* normals0,
                               const LWVector4* normals1, float kc1, float kc2, float kc4, float kf, bool)
{
    if (!output || !main0)
        return;
    const size_t n = size_t(width) * height;
    const std::vector<LWVector4> colour = Mean(n, main0, main1);
    const std::vector<LWVector4> albedo = Mean(n, diffuse0, diffuse1), world = Mean(n, world0, world1),
                                 normal = Mean(n, normals0, normals1);
    Features f;
    f.albedo = albedo.empty() ? nullptr : albedo.data();
    f.position = world.empty() ? nullptr : world.data();
    f.normal = normal.empty() ? nullptr : normal.data();
    ATrous(width, height, output, colour.data(), HalvesVariance(width, height, main0, main1), f,
           Weights(kc1, kc2, kc4, kf));
}

void LW_Denoise_Altus_SinglePass(uint32_t width, uint32_t height, LWVector4* output, const LWVector4* main0,
                                 const LWVector4* main1, const LWVector4* main2, const LWVector4* diffuse0,
                                 const LWVector4*, const LWVector4*, const LWVector4* world0, const LWVector4*,
                                 const LWVector4*, const LWVector4* normals0, const LWVector4*, const LWVector4*,
                                 float kc1, float kc2, float kc4, float kf, bool)
{
    // The features' full layers guide; their halves add nothing the full layers lack.
    Features f;
    f.albedo = diffuse0;
    f.position = world0;
    f.normal = normals0;
    ATrous(width, height, output, main0, HalvesVariance(width, height, main1, main2), f, Weights(kc1, kc2, kc4, kf));
}
