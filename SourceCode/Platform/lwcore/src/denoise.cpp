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
// The weights' exponentials and powers run as polynomial 2^x and log2 (about 2e-5 relative) in
// straight row loops over planes, one channel each, with denormals flushed to zero; the normal's
// power at its default 128 is seven squarings (through log2, n.n' near 1 lost 0.16 %).
#include "lw/lwchannels.h"

#include "looporder.h"
#include "scratch.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

// A far tap's weight reaches 2^-126 and its square less: with denormals kept, every such product
// takes the processor's slow assist, which doubled the filter's time. Flushed, the sums change by
// less than 2^-126 of the centre's own weight.
struct FlushDenormals {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned csr = _mm_getcsr();
    FlushDenormals() { _mm_setcsr(csr | 0x8040u); } // flush to zero, denormals are zero
    ~FlushDenormals() { _mm_setcsr(csr); }
#endif
};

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
        [[maybe_unused]] const FlushDenormals flush;
        fn(uint32_t(y));
    };
    lwcore::ParallelFor(0, int(height), body);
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

// A plane of floats its passes fill themselves: unlike a vector it is not zeroed on one thread
// first, and its memory is kept for the next picture of the same size.
using Floats = lwcore::ScratchArray<float>;

// Planes of one image, a channel each, so that a row's taps run as straight loops.
struct Planes {
    Floats r, g, b, a, lum;
    explicit Planes(size_t n) : r(n), g(n), b(n), a(n), lum(n) {}
};

// The luminance variance of each pixel from its 3 x 3 neighbourhood.
Floats SpatialVariance(uint32_t w, uint32_t h, const Floats& lum)
{
    Floats var(size_t(w) * h);
    Rows(h, [&](uint32_t y) {
        // Inside the picture all nine neighbours exist: the same sums in the same order, without
        // a test per neighbour.
        if (y > 0 && y + 1 < h && w > 2) {
            const float* rows[3] = {&lum[size_t(y - 1) * w], &lum[size_t(y) * w], &lum[size_t(y + 1) * w]};
            for (uint32_t x = 1; x + 1 < w; ++x) {
                double s = 0, s2 = 0;
                for (const float* r : rows)
                    for (uint32_t q = x - 1; q <= x + 1; ++q) {
                        const double l = r[q];
                        s += l, s2 += l * l;
                    }
                const double m = s / 9;
                var[size_t(y) * w + x] = float(std::max(0.0, s2 / 9 - m * m));
            }
        }
        for (uint32_t x = 0; x < w; ++x) {
            if (y > 0 && y + 1 < h && x > 0 && x + 1 < w)
                continue;
            double s = 0, s2 = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = int(x) + dx, qy = int(y) + dy;
                    if (qx < 0 || qy < 0 || qx >= int(w) || qy >= int(h))
                        continue;
                    const double l = lum[size_t(qy) * w + size_t(qx)];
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
Floats HalvesVariance(uint32_t w, uint32_t h, const LWVector4* a, const LWVector4* b)
{
    if (!a || !b)
        return {};
    const size_t n = size_t(w) * h;
    Floats raw(n);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const float d = Lum(a[i]) - Lum(b[i]);
        raw[i] = d * d * 0.25f;
        any = any || raw[i] > 0.0f;
    }
    if (!any)
        return {};
    Floats var(n);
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

// The tap loops and their functions are inlined into each processor's form; left out of line, a loop would run in
// the plain form only.
#define LW_TAP_INLINE inline __attribute__((always_inline))

// 2^x for x in [-126, 1], to about 2e-5 relative: the exponent from the integer part, a
// polynomial for the rest. Plain arithmetic, so that the tap loops vectorise.
LW_TAP_INLINE float Exp2(float x)
{
    x = std::min(1.0f, std::max(-126.0f, x)) + 127.0f;
    const int i = int(x);
    const float f = x - float(i);
    const float p =
        1.0f + f * (0.69314718f + f * (0.24022651f + f * (0.05550411f + f * (0.00961813f + f * (0.00133336f + f * 0.00015404f)))));
    int bits;
    std::memcpy(&bits, &p, sizeof bits);
    bits += (i - 127) << 23;
    float r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// log2 of a positive normal float, to about 2e-5: exponent plus a short atanh series.
LW_TAP_INLINE float Log2(float x)
{
    int bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float e = float(((bits >> 23) & 255) - 127);
    bits = (bits & 0x007FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    return e + t * (2.88539008f + t2 * (0.96179669f + t2 * (0.57707801f + t2 * 0.41219858f)));
}


// What the taps of one kernel row read and where they sum.
struct Tap {
    float kern;
    const float *r, *g, *b, *a, *var, *lum;  // at the tap's pixels, indexed by x
    const float *lumC, *colourScale, *positionScale;  // at the centres
    const float *cr, *cg, *cb, *ca;
    const float *al[3], *nm[3], *ps[3];  // feature planes at the row's start
    ptrdiff_t offset;  // from a centre to its tap in the feature planes
    float power;
    float *sr, *sg, *sb, *sa, *st, *sv;
    // For the five taps of a kernel row at once: each tap's kernel weight and its distance along
    // the row; the pointers above are then at the row's middle tap.
    float kerns[5];
    int step;
};

// How the normal term is computed: none, n.n' to any power through its logarithm, or to the power
// 128 (the engines' default strength) by seven squarings, exact and without a log2 and its
// division a tap.
enum NormalTerm { kNoNormal = 0, kNormalPower = 1, kNormal128 = 2 };

// One tap's weight for the centre x: the colour, albedo and position terms in one exponent, the
// normal's in it or multiplied after; o the distance from the centre to the tap in the planes.
template <bool kAlbedo, int kNormal, bool kPosition>
LW_TAP_INLINE float TapWeight(const Tap& t, float kern, int x, ptrdiff_t o, float ql)
{
    constexpr float kLog2e = 1.44269504f;
    float e = std::fabs(ql - t.lumC[x]) * t.colourScale[x];
    if constexpr (kAlbedo) {
        const float d0 = t.al[0][x + o] - t.al[0][x], d1 = t.al[1][x + o] - t.al[1][x],
                    d2 = t.al[2][x + o] - t.al[2][x];
        e += (d0 * d0 + d1 * d1 + d2 * d2) * kLog2e;
    }
    if constexpr (kPosition) {
        const float d0 = t.ps[0][x + o] - t.ps[0][x], d1 = t.ps[1][x + o] - t.ps[1][x],
                    d2 = t.ps[2][x + o] - t.ps[2][x];
        e += (d0 * d0 + d1 * d1 + d2 * d2) * t.positionScale[x];
    }
    if constexpr (kNormal == kNormalPower) {
        const float d = std::max(1e-30f, t.nm[0][x] * t.nm[0][x + o] + t.nm[1][x] * t.nm[1][x + o] +
                                             t.nm[2][x] * t.nm[2][x + o]);
        e -= t.power * Log2(d);
    }
    if constexpr (kNormal == kNormal128) {
        float d = std::max(0.0f, t.nm[0][x] * t.nm[0][x + o] + t.nm[1][x] * t.nm[1][x + o] +
                                     t.nm[2][x] * t.nm[2][x + o]);
        for (int i = 0; i < 7; ++i)
            d *= d;
        return kern * Exp2(-e) * d;
    }
    return kern * Exp2(-e);
}

template <bool kAlbedo, int kNormal, bool kPosition>
LW_TAP_INLINE void TapLoop(const Tap& t, int x0, int x1)
{
    float *__restrict sr = t.sr, *__restrict sg = t.sg, *__restrict sb = t.sb, *__restrict sa = t.sa,
                      *__restrict st = t.st, *__restrict sv = t.sv;
    const float *__restrict qr = t.r, *__restrict qg = t.g, *__restrict qb = t.b, *__restrict qa = t.a,
                            *__restrict qv = t.var, *__restrict ql = t.lum;
    const float *__restrict cr = t.cr, *__restrict cg = t.cg, *__restrict cb = t.cb, *__restrict ca = t.ca;
    const ptrdiff_t o = t.offset;
#pragma GCC ivdep
    for (int x = x0; x < x1; ++x) {
        const float wt = TapWeight<kAlbedo, kNormal, kPosition>(t, t.kern, x, o, ql[x]);
        // Sums of differences from the centre: a flat image stays exactly as it is.
        sr[x] += wt * (qr[x] - cr[x]), sg[x] += wt * (qg[x] - cg[x]), sb[x] += wt * (qb[x] - cb[x]),
            sa[x] += wt * (qa[x] - ca[x]);
        st[x] += wt, sv[x] += wt * wt * qv[x];
    }
}

// The five taps of a kernel row for centres whose taps all lie inside the row, summed in the
// same order as one tap at a time, but with each centre's values and sums read and written once
// for the five instead of once a tap. kCentre: the row's middle tap is the centre itself.
template <bool kAlbedo, int kNormal, bool kPosition, bool kCentre>
LW_TAP_INLINE void RowLoop(const Tap& t, int x0, int x1)
{
    float *__restrict sr = t.sr, *__restrict sg = t.sg, *__restrict sb = t.sb, *__restrict sa = t.sa,
                      *__restrict st = t.st, *__restrict sv = t.sv;
    const float *__restrict qr = t.r, *__restrict qg = t.g, *__restrict qb = t.b, *__restrict qa = t.a,
                            *__restrict qv = t.var, *__restrict ql = t.lum;
    const float *__restrict cr = t.cr, *__restrict cg = t.cg, *__restrict cb = t.cb, *__restrict ca = t.ca;
    const int step = t.step;
#pragma GCC ivdep
    for (int x = x0; x < x1; ++x) {
        float ar = sr[x], ag = sg[x], ab = sb[x], aa = sa[x], at = st[x], av = sv[x];
        const float r0 = cr[x], g0 = cg[x], b0 = cb[x], a0 = ca[x];
#pragma GCC unroll 5
        for (int m = 0; m < 5; ++m) {
            const int dx = (m - 2) * step;
            const int q = x + dx;
            if (kCentre && m == 2) {
                at += t.kerns[2], av += t.kerns[2] * t.kerns[2] * qv[q];
                continue;
            }
            const float wt = TapWeight<kAlbedo, kNormal, kPosition>(t, t.kerns[m], x, t.offset + dx, ql[q]);
            ar += wt * (qr[q] - r0), ag += wt * (qg[q] - g0), ab += wt * (qb[q] - b0), aa += wt * (qa[q] - a0);
            at += wt, av += wt * wt * qv[q];
        }
        sr[x] = ar, sg[x] = ag, sb[x] = ab, sa[x] = aa, st[x] = at, sv[x] = av;
    }
}

template <bool kAlbedo, int kNormal, bool kPosition>
__attribute__((target("avx2,fma"))) void TapLoopAvx2(const Tap& t, int x0, int x1)
{
    TapLoop<kAlbedo, kNormal, kPosition>(t, x0, x1);
}

template <bool kAlbedo, int kNormal, bool kPosition>
void TapLoopPlain(const Tap& t, int x0, int x1)
{
    TapLoop<kAlbedo, kNormal, kPosition>(t, x0, x1);
}

template <bool kAlbedo, int kNormal, bool kPosition, bool kCentre>
__attribute__((target("avx2,fma"))) void RowLoopAvx2(const Tap& t, int x0, int x1)
{
    RowLoop<kAlbedo, kNormal, kPosition, kCentre>(t, x0, x1);
}

template <bool kAlbedo, int kNormal, bool kPosition, bool kCentre>
void RowLoopPlain(const Tap& t, int x0, int x1)
{
    RowLoop<kAlbedo, kNormal, kPosition, kCentre>(t, x0, x1);
}

using TapFn = void (*)(const Tap&, int, int);

// The loops for the features present, in the widest vectors the processor has: one tap at a
// time, and the five taps of a row, off and through the centre.
struct TapLoops {
    TapFn tap, row, centreRow;
};

template <bool kAlbedo, int kNormal, bool kPosition>
TapLoops PickTapLoops(bool avx2)
{
    if (avx2)
        return {&TapLoopAvx2<kAlbedo, kNormal, kPosition>, &RowLoopAvx2<kAlbedo, kNormal, kPosition, false>,
                &RowLoopAvx2<kAlbedo, kNormal, kPosition, true>};
    return {&TapLoopPlain<kAlbedo, kNormal, kPosition>, &RowLoopPlain<kAlbedo, kNormal, kPosition, false>,
            &RowLoopPlain<kAlbedo, kNormal, kPosition, true>};
}

TapLoops PickTapLoops(bool albedo, bool normal, bool position, float power)
{
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const int n = !normal ? kNoNormal : power == 128.0f ? kNormal128 : kNormalPower;
    const TapLoops table[12] = {
        PickTapLoops<false, kNoNormal, false>(avx2),   PickTapLoops<false, kNoNormal, true>(avx2),
        PickTapLoops<false, kNormalPower, false>(avx2), PickTapLoops<false, kNormalPower, true>(avx2),
        PickTapLoops<false, kNormal128, false>(avx2),  PickTapLoops<false, kNormal128, true>(avx2),
        PickTapLoops<true, kNoNormal, false>(avx2),    PickTapLoops<true, kNoNormal, true>(avx2),
        PickTapLoops<true, kNormalPower, false>(avx2), PickTapLoops<true, kNormalPower, true>(avx2),
        PickTapLoops<true, kNormal128, false>(avx2),   PickTapLoops<true, kNormal128, true>(avx2)};
    return table[(albedo ? 6 : 0) + 2 * n + (position ? 1 : 0)];
}

void ATrous(uint32_t w, uint32_t h, LWVector4* output, const LWVector4* colour, Floats var,
            const Features& f, const Weights& k)
{
    if (!output || !colour || w == 0 || h == 0)
        return;
    const size_t n = size_t(w) * h;
    Planes cur(n), next(n);
    Rows(h, [&](uint32_t y) {
        for (size_t i = size_t(y) * w, e = i + w; i < e; ++i) {
            const LWVector4& c = colour[i];
            cur.r[i] = c.x, cur.g[i] = c.y, cur.b[i] = c.z, cur.a[i] = c.w, cur.lum[i] = Lum(c);
        }
    });
    if (var.size() != n)
        var = SpatialVariance(w, h, cur.lum);
    // The features present as planes, albedo scaled into its exponent.
    Floats al[3], nm[3], ps[3];
    for (int c = 0; c < 3; ++c) {
        if (f.albedo)
            al[c] = Floats(n);
        if (f.normal)
            nm[c] = Floats(n);
        if (f.position)
            ps[c] = Floats(n);
    }
    const float invAlbedo = 1.0f / k.albedo;
    Rows(h, [&](uint32_t y) {
        for (size_t i = size_t(y) * w, e = i + w; i < e; ++i) {
            if (f.albedo)
                al[0][i] = f.albedo[i].x * invAlbedo, al[1][i] = f.albedo[i].y * invAlbedo,
                al[2][i] = f.albedo[i].z * invAlbedo;
            if (f.normal) {
                const LWVector4& v = f.normal[i];
                const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                const float s = l > 0.0f ? 1.0f / l : 0.0f;
                nm[0][i] = v.x * s, nm[1][i] = v.y * s, nm[2][i] = v.z * s;
            }
            if (f.position)
                ps[0][i] = f.position[i].x, ps[1][i] = f.position[i].y, ps[2][i] = f.position[i].z;
        }
    });
    Floats footprint;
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
    constexpr float kLog2e = 1.44269504f;
    const TapLoops loops = PickTapLoops(f.albedo != nullptr, f.normal != nullptr, f.position != nullptr, k.normalPower);
    Floats varNext(n);
    Floats colourScale(n), positionScale(n);
    for (int level = 0; level < 5; ++level) {
        const int step = 1 << level;
        Rows(h, [&](uint32_t y) {
            // Per row: the sums of the taps, and each centre's exponent scales.
            thread_local std::vector<float> scratch;
            scratch.assign(size_t(w) * 6, 0.0f);
            float* __restrict sr = scratch.data();
            float* __restrict sg = sr + w;
            float* __restrict sb = sg + w;
            float* __restrict sa = sb + w;
            float* __restrict st = sa + w;
            float* __restrict sv = st + w;
            const size_t row = size_t(y) * w;
            float* __restrict cs = colourScale.data() + row;
            float* __restrict pscale = positionScale.data() + row;
            for (uint32_t x = 0; x < w; ++x) {
                cs[x] = kLog2e / (k.colour * std::sqrt(std::max(var[row + x], 0.0f)) + 1e-4f);
                if (f.position) {
                    const float p = k.position * float(step) * footprint[row + x];
                    pscale[x] = kLog2e / (p * p);
                }
            }
            // Centres whose five taps along the row all lie inside it take the row at once; the
            // ones near the row's ends take the taps that exist, one at a time.
            const int inner0 = std::min(int(w), 2 * step), inner1 = std::max(inner0, int(w) - 2 * step);
            for (int j = 0; j < 5; ++j) {
                const int qy = int(y) + (j - 2) * step;
                if (qy < 0 || qy >= int(h))
                    continue;
                Tap t;
                t.lumC = cur.lum.data() + row, t.colourScale = cs, t.positionScale = pscale;
                t.cr = cur.r.data() + row, t.cg = cur.g.data() + row, t.cb = cur.b.data() + row,
                t.ca = cur.a.data() + row;
                for (int c = 0; c < 3; ++c) {
                    t.al[c] = f.albedo ? al[c].data() + row : nullptr;
                    t.nm[c] = f.normal ? nm[c].data() + row : nullptr;
                    t.ps[c] = f.position ? ps[c].data() + row : nullptr;
                }
                t.power = k.normalPower;
                t.sr = sr, t.sg = sg, t.sb = sb, t.sa = sa, t.st = st, t.sv = sv;
                t.step = step;
                for (int m = 0; m < 5; ++m)
                    t.kerns[m] = kB3[j] * kB3[m];
                const auto aim = [&](int ox) {
                    const size_t qrow = size_t(qy) * w + size_t(ox);
                    t.r = cur.r.data() + qrow, t.g = cur.g.data() + qrow, t.b = cur.b.data() + qrow,
                    t.a = cur.a.data() + qrow, t.var = var.data() + qrow, t.lum = cur.lum.data() + qrow;
                    t.offset = ptrdiff_t(qrow) - ptrdiff_t(row);
                };
                const auto ends = [&](int m, int from, int to) {
                    const int ox = (m - 2) * step;
                    const int x0 = std::max(from, -ox), x1 = std::min(to, int(w) - ox);
                    if (x0 >= x1)
                        return;
                    aim(ox);
                    if (j == 2 && m == 2) {
                        const float kern = t.kerns[2];
                        const float* __restrict qv = t.var;
#pragma GCC ivdep
                        for (int x = x0; x < x1; ++x)
                            st[x] += kern, sv[x] += kern * kern * qv[x];
                        return;
                    }
                    t.kern = t.kerns[m];
                    loops.tap(t, x0, x1);
                };
                for (int m = 0; m < 5; ++m)
                    ends(m, 0, inner0);
                if (inner0 < inner1) {
                    aim(0);
                    (j == 2 ? loops.centreRow : loops.row)(t, inner0, inner1);
                }
                for (int m = 0; m < 5; ++m)
                    ends(m, inner1, int(w));
            }
            for (uint32_t x = 0; x < w; ++x) {
                const float inv = 1.0f / st[x];
                const size_t i = row + x;
                next.r[i] = cur.r[i] + sr[x] * inv, next.g[i] = cur.g[i] + sg[x] * inv,
                next.b[i] = cur.b[i] + sb[x] * inv, next.a[i] = cur.a[i] + sa[x] * inv;
                next.lum[i] = 0.2126f * next.r[i] + 0.7152f * next.g[i] + 0.0722f * next.b[i];
                varNext[i] = sv[x] * inv * inv;
            }
        });
        std::swap(cur, next);
        var.swap(varNext);
    }
    Rows(h, [&](uint32_t y) {
        for (size_t i = size_t(y) * w, e = i + w; i < e; ++i)
            output[i] = LWVector4{cur.r[i], cur.g[i], cur.b[i], cur.a[i]};
    });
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
