// Bloom, streak and flare over whole images; rows, columns and lines spread over TBB workers.
#include "glare.h"

#include "looporder.h"
#include "lw/lwpostfx.h"
#include "lw/lwscene.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace lwcore {
namespace {

using Image = Pixels;

template <class Fn>
void Parallel(int count, Fn&& fn)
{
    const auto body = [&](int i) {
        [[maybe_unused]] const LoopBody mark;
        fn(i);
    };
    ParallelFor(0, count, body);
}

// A w x h image of zeros, cleared row by row over the workers.
Image Zeros(int w, int h)
{
    Image img(size_t(w) * size_t(h));
    Parallel(h, [&](int y) { std::fill_n(img.data() + size_t(y) * size_t(w), size_t(w), LWVector4{}); });
    return img;
}

inline float Luminance(const LWVector4& c)
{
    return std::max(0.0f, 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z);
}

inline void AddScaled(LWVector4& a, const LWVector4& b, float k)
{
    a.x += b.x * k;
    a.y += b.y * k;
    a.z += b.z * k;
}

// The part of one pixel above the threshold, in pixel units; energy is judged at colour x factor.
struct Knee {
    float factor, threshold, knee;
    Knee(float f, float t, float softness) : factor(f), threshold(t), knee(t * std::max(0.0f, softness)) {}
    LWVector4 operator()(const LWVector4& c) const
    {
        const float l = Luminance(c) * factor;
        float above = l - threshold;
        if (knee > 0.0f) {
            float soft = std::clamp(l - threshold + knee, 0.0f, 2.0f * knee);
            soft = soft * soft / (4.0f * knee);
            above = std::max(above, soft);
        }
        if (!(above > 0.0f) || !(l > 0.0f))
            return LWVector4{};
        const float k = above / l;
        return LWVector4{std::max(0.0f, c.x) * k, std::max(0.0f, c.y) * k, std::max(0.0f, c.z) * k, 0.0f};
    }
};

// An image on the pyramid: level j holds the full image halved j times, each pixel the mean of
// its block (zero beyond the image's edge).
struct Plane {
    int w = 0, h = 0;
    Image px;
};

int LevelSize(int n, int level)
{
    for (int j = 0; j < level; ++j)
        n = (n + 1) / 2;
    return n;
}

// The bright part of the pixels at the given pyramid level.
Plane BrightPart(const LWVector4* pixels, int w, int h, int level, const Knee& knee)
{
    Plane out;
    out.w = LevelSize(w, level);
    out.h = LevelSize(h, level);
    out.px.resize(size_t(out.w) * size_t(out.h));
    const int block = 1 << level;
    const float norm = 1.0f / float(block * block);
    Parallel(out.h, [&](int y) {
        LWVector4* dst = out.px.data() + size_t(y) * size_t(out.w);
        const int y0 = y * block, y1 = std::min(h, y0 + block);
        for (int x = 0; x < out.w; ++x) {
            const int x0 = x * block, x1 = std::min(w, x0 + block);
            float s[3] = {0, 0, 0};
            for (int yy = y0; yy < y1; ++yy) {
                const LWVector4* src = pixels + size_t(yy) * size_t(w);
                for (int xx = x0; xx < x1; ++xx) {
                    const LWVector4 b = knee(src[xx]);
                    s[0] += b.x, s[1] += b.y, s[2] += b.z;
                }
            }
            dst[x] = LWVector4{s[0] * norm, s[1] * norm, s[2] * norm, 0.0f};
        }
    });
    return out;
}

// The next level up: each pixel the mean of a 2 x 2 block.
Plane Halve(const Plane& in)
{
    Plane out;
    out.w = (in.w + 1) / 2;
    out.h = (in.h + 1) / 2;
    out.px.resize(size_t(out.w) * size_t(out.h));
    Parallel(out.h, [&](int y) {
        LWVector4* dst = out.px.data() + size_t(y) * size_t(out.w);
        for (int x = 0; x < out.w; ++x) {
            float s[3] = {0, 0, 0};
            for (int yy = 2 * y; yy < std::min(in.h, 2 * y + 2); ++yy)
                for (int xx = 2 * x; xx < std::min(in.w, 2 * x + 2); ++xx) {
                    const LWVector4& v = in.px[size_t(yy) * size_t(in.w) + size_t(xx)];
                    s[0] += v.x, s[1] += v.y, s[2] += v.z;
                }
            dst[x] = LWVector4{s[0] * 0.25f, s[1] * 0.25f, s[2] * 0.25f, 0.0f};
        }
    });
    return out;
}

// Bilinear taps of a level from the one below: fine pixel i sits at i / 2 - 1 / 4 in coarse pixels.
struct Taps {
    int i0, i1;
    float t;
};

std::vector<Taps> UpTaps(int fine, int coarse)
{
    std::vector<Taps> taps(static_cast<size_t>(fine));
    for (int i = 0; i < fine; ++i) {
        const int a = (i & 1) ? i / 2 : i / 2 - 1;
        const float t = (i & 1) ? 0.25f : 0.75f;
        taps[size_t(i)] = Taps{std::clamp(a, 0, coarse - 1), std::clamp(a + 1, 0, coarse - 1), t};
    }
    return taps;
}

// Calls sink(y, x, value) with the coarse plane upsampled to fine w x h, rows in parallel.
template <class Sink>
void Upsample(const Plane& coarse, int w, int h, Sink&& sink)
{
    const std::vector<Taps> tx = UpTaps(w, coarse.w), ty = UpTaps(h, coarse.h);
    Parallel(h, [&](int y) {
        const Taps& r = ty[size_t(y)];
        const LWVector4* a = coarse.px.data() + size_t(r.i0) * size_t(coarse.w);
        const LWVector4* b = coarse.px.data() + size_t(r.i1) * size_t(coarse.w);
        for (int x = 0; x < w; ++x) {
            const Taps& c = tx[size_t(x)];
            const float w00 = (1 - c.t) * (1 - r.t), w01 = c.t * (1 - r.t), w10 = (1 - c.t) * r.t, w11 = c.t * r.t;
            const LWVector4 &p00 = a[c.i0], &p01 = a[c.i1], &p10 = b[c.i0], &p11 = b[c.i1];
            sink(y, x,
                 LWVector4{p00.x * w00 + p01.x * w01 + p10.x * w10 + p11.x * w11,
                           p00.y * w00 + p01.y * w01 + p10.y * w10 + p11.y * w11,
                           p00.z * w00 + p01.z * w01 + p10.z * w10 + p11.z * w11, 0.0f});
        }
    });
}

// The light each effect adds, one plane a pyramid level, summed onto the image at the end.
struct Added {
    int w, h;
    std::vector<Plane> levels;
    Added(int width, int height) : w(width), h(height) {}
    Plane& At(int level)
    {
        if (int(levels.size()) <= level)
            levels.resize(size_t(level) + 1);
        Plane& p = levels[size_t(level)];
        if (p.px.empty()) {
            p.w = LevelSize(w, level);
            p.h = LevelSize(h, level);
            p.px = Zeros(p.w, p.h);
        }
        return p;
    }
    void Add(int level, const Image& src, const LWVector3& k)
    {
        Plane& p = At(level);
        Parallel(p.h, [&](int y) {
            for (size_t i = size_t(y) * size_t(p.w), e = i + size_t(p.w); i < e; ++i) {
                p.px[i].x += src[i].x * k.x;
                p.px[i].y += src[i].y * k.y;
                p.px[i].z += src[i].z * k.z;
            }
        });
    }
    // Folds every level into the next finer one, then writes in plus the total into out.
    void Apply(const LWVector4* in, LWVector4* out)
    {
        // Running sums leave crumbs of either sign where no light fell; light is never taken away.
        auto put = [&](size_t i, const LWVector4& v) {
            out[i] = LWVector4{in[i].x + std::max(0.0f, v.x), in[i].y + std::max(0.0f, v.y),
                               in[i].z + std::max(0.0f, v.z), in[i].w};
        };
        for (int j = int(levels.size()) - 1; j >= 1; --j) {
            if (levels[size_t(j)].px.empty())
                continue;
            const Plane& coarse = levels[size_t(j)];
            if (j == 1 && levels[0].px.empty()) {
                Upsample(coarse, w, h, [&](int y, int x, const LWVector4& v) { put(size_t(y) * size_t(w) + size_t(x), v); });
                return;
            }
            Plane& fine = At(j - 1);
            Upsample(coarse, fine.w, fine.h, [&](int y, int x, const LWVector4& v) {
                AddScaled(fine.px[size_t(y) * size_t(fine.w) + size_t(x)], v, 1.0f);
            });
            levels[size_t(j)].px = Image();
        }
        const Image* add = levels.empty() || levels[0].px.empty() ? nullptr : &levels[0].px;
        Parallel(h, [&](int y) {
            for (size_t i = size_t(y) * size_t(w), e = i + size_t(w); i < e; ++i)
                put(i, add ? (*add)[i] : LWVector4{});
        });
    }
};

// One box pass of radius r along rows (zero outside the image).
void BoxRows(const Image& in, Image& out, int w, int h, int r)
{
    const float norm = 1.0f / float(2 * r + 1);
    Parallel(h, [&](int y) {
        const LWVector4* src = in.data() + size_t(y) * size_t(w);
        LWVector4* dst = out.data() + size_t(y) * size_t(w);
        float s[3] = {0, 0, 0};
        for (int x = 0; x <= std::min(r, w - 1); ++x)
            s[0] += src[x].x, s[1] += src[x].y, s[2] += src[x].z;
        for (int x = 0; x < w; ++x) {
            dst[x] = LWVector4{s[0] * norm, s[1] * norm, s[2] * norm, 0.0f};
            const int add = x + r + 1, drop = x - r;
            if (add < w)
                s[0] += src[add].x, s[1] += src[add].y, s[2] += src[add].z;
            if (drop >= 0)
                s[0] -= src[drop].x, s[1] -= src[drop].y, s[2] -= src[drop].z;
        }
    });
}

// One box pass of radius r along columns, in strips of columns so that rows stay in cache.
void BoxColumns(const Image& in, Image& out, int w, int h, int r)
{
    constexpr int kStrip = 64;
    const float norm = 1.0f / float(2 * r + 1);
    Parallel((w + kStrip - 1) / kStrip, [&](int strip) {
        const int x0 = strip * kStrip, n = std::min(kStrip, w - x0);
        float s[kStrip][3] = {};
        auto add = [&](int y, float sign) {
            const LWVector4* row = in.data() + size_t(y) * size_t(w) + size_t(x0);
            for (int i = 0; i < n; ++i)
                s[i][0] += sign * row[i].x, s[i][1] += sign * row[i].y, s[i][2] += sign * row[i].z;
        };
        for (int y = 0; y <= std::min(r, h - 1); ++y)
            add(y, 1.0f);
        for (int y = 0; y < h; ++y) {
            LWVector4* row = out.data() + size_t(y) * size_t(w) + size_t(x0);
            for (int i = 0; i < n; ++i)
                row[i] = LWVector4{s[i][0] * norm, s[i][1] * norm, s[i][2] * norm, 0.0f};
            if (y + r + 1 < h)
                add(y + r + 1, 1.0f);
            if (y - r >= 0)
                add(y - r, -1.0f);
        }
    });
}

// A Gaussian of the given sigma as three box passes each way, the radii mixed so that the
// variance matches.
void Gaussian(Image& img, Image& tmp, int w, int h, float sigma)
{
    if (!(sigma > 0.0f))
        return;
    const float var = sigma * sigma;
    int lo = int(std::floor((-1.0f + std::sqrt(1.0f + 4.0f * var)) / 2.0f));
    const int hi = lo + 1;
    const float vlo = float(lo * (lo + 1)) / 3.0f, vhi = float(hi * (hi + 1)) / 3.0f;
    const int passesLo = std::clamp(int(std::lround((3.0f * vhi - var) / (vhi - vlo))), 0, 3);
    int radii[3];
    for (int i = 0; i < 3; ++i)
        radii[i] = i < passesLo ? lo : hi;
    for (int r : radii)
        if (r > 0) {
            BoxRows(img, tmp, w, h, r);
            img.swap(tmp);
        }
    for (int r : radii)
        if (r > 0) {
            BoxColumns(img, tmp, w, h, r);
            img.swap(tmp);
        }
}

float BaseSigma(int w, int h)
{
    return std::max(1.0f, float(std::max(w, h)) / 320.0f);
}

// The pyramid level of large images that holds a blur of sigma full pixels with at least
// minSigma of its own pixels; small images blur at full resolution.
int LevelFor(float sigma, float minSigma)
{
    return sigma >= minSigma ? int(std::floor(std::log2(sigma / minSigma))) : 0;
}

void Bloom(const LWVector4* pixels, Added& added, int w, int h, const LWBloomParams& p, float factor)
{
    const float s = BaseSigma(w, h);
    // Scale k on the image halved k more times than the first: sigma stays the same in its pixels.
    const int first = s >= 4.0f ? LevelFor(s, 4.0f) : -1;
    auto levelOf = [&](int k) { return first < 0 ? 0 : first + k; };
    int current = levelOf(0);
    Plane level = BrightPart(pixels, w, h, current, Knee(factor, p.GetThreshold(), p.GetSoftness()));
    // The variance (in full pixels) the level already holds: the block means' own.
    double have = (std::pow(4.0, current) - 1.0) / 12.0;
    Image tmp;
    const float k5 = p.GetIntensity() / float(LWBloomParams::kTintCount);
    for (int k = 0; k < LWBloomParams::kTintCount; ++k) {
        for (; current < levelOf(k); ++current) {
            have += 0.25 * std::pow(4.0, current);
            level = Halve(level);
        }
        // Each scale grows from the last: only the missing variance is blurred in.
        const double sigma = double(s) * double(1 << k), missing = sigma * sigma - have;
        if (missing > 0.0) {
            tmp.resize(level.px.size());
            Gaussian(level.px, tmp, level.w, level.h, float(std::sqrt(missing) / double(1 << current)));
            have = sigma * sigma;
        }
        const LWVector3 tint = p.GetTint(k);
        added.Add(current, level.px, LWVector3{tint.x * k5, tint.y * k5, tint.z * k5});
    }
}

// Which 16 x 16 tiles of the bright image hold any light: lines skip reading the rest.
constexpr int kTile = 16;

std::vector<uint8_t> Occupied(const Plane& bright)
{
    const int tw = (bright.w + kTile - 1) / kTile, th = (bright.h + kTile - 1) / kTile;
    std::vector<uint8_t> tiles(size_t(tw) * size_t(th), 0);
    Parallel(th, [&](int ty) {
        for (int y = ty * kTile; y < std::min(bright.h, (ty + 1) * kTile); ++y) {
            const LWVector4* row = bright.px.data() + size_t(y) * size_t(bright.w);
            for (int x = 0; x < bright.w; ++x)
                if (row[x].x != 0.0f || row[x].y != 0.0f || row[x].z != 0.0f)
                    tiles[size_t(ty) * size_t(tw) + size_t(x / kTile)] = 1;
        }
    });
    return tiles;
}

// Exponential falloff both ways along the lines of one direction, added into out. Bands of
// neighbouring lines step together, so that the pixels they touch share cache lines.
void StreakLines(const Plane& bright, const std::vector<uint8_t>& tiles, Image& out, float degrees, float decay,
                 float weight)
{
    const int w = bright.w, h = bright.h, tw = (w + kTile - 1) / kTile;
    const float a = float(M_PI) * degrees / 180.0f;
    const float dx = std::cos(a), dy = -std::sin(a);
    const bool alongX = std::fabs(dx) >= std::fabs(dy);
    // Lines step one pixel along the main axis and slope pixels across it.
    const float slope = alongX ? dy / dx : dx / dy;
    const int mainLen = alongX ? w : h, crossLen = alongX ? h : w;
    const float step = std::sqrt(1.0f + slope * slope);
    const float k = std::exp(-step / decay);
    const float gain = weight * (1.0f - k) / (1.0f + k);
    const int shiftEnd = int(std::lround(float(mainLen - 1) * slope));
    const int cMin = std::min(0, -shiftEnd), cMax = crossLen - 1 + std::max(0, -shiftEnd);
    std::vector<int> shift(static_cast<size_t>(mainLen));
    for (int m = 0; m < mainLen; ++m)
        shift[size_t(m)] = int(std::lround(float(m) * slope));
    constexpr int kBand = 16;
    const int lines = cMax - cMin + 1;
    // Each line's lit stretch at tile grain: light starts at the first lit tile going one way and
    // at the last going the other; lines through no lit tile add nothing.
    std::vector<int> first(size_t(lines), mainLen), last(size_t(lines), -1);
    Parallel(lines, [&](int line) {
        const int c = cMin + line;
        for (int m0 = 0; m0 < mainLen; m0 += kTile) {
            const int m1 = std::min(m0 + kTile, mainLen) - 1;
            const int lo = std::max(0, c + std::min(shift[size_t(m0)], shift[size_t(m1)]));
            const int hi = std::min(crossLen - 1, c + std::max(shift[size_t(m0)], shift[size_t(m1)]));
            for (int t = lo / kTile; lo <= hi && t <= hi / kTile; ++t) {
                const size_t tile = alongX ? size_t(t) * size_t(tw) + size_t(m0 / kTile)
                                           : size_t(m0 / kTile) * size_t(tw) + size_t(t);
                if (tiles[tile]) {
                    first[size_t(line)] = std::min(first[size_t(line)], m0);
                    last[size_t(line)] = m1;
                    break;
                }
            }
        }
    });
    Parallel((lines + kBand - 1) / kBand, [&](int band) {
        const int b0 = band * kBand, n = std::min(kBand, lines - b0);
        int from = mainLen, to = -1;
        for (int l = 0; l < n; ++l)
            from = std::min(from, first[size_t(b0 + l)]), to = std::max(to, last[size_t(b0 + l)]);
        if (from > to)
            return;
        float acc[kBand][3] = {};
        // The pixel of line l at step m, or -1 off the image; lights tells whether its tile is lit.
        auto at = [&](int m, int l, bool& lights) -> ptrdiff_t {
            const int cross = cMin + b0 + l + shift[size_t(m)];
            if (cross < 0 || cross >= crossLen)
                return -1;
            const int x = alongX ? m : cross, y = alongX ? cross : m;
            lights = tiles[size_t(y / kTile) * size_t(tw) + size_t(x / kTile)] != 0;
            return ptrdiff_t(y) * w + x;
        };
        for (int m = from; m < mainLen; ++m)
            for (int l = 0; l < n; ++l) {
                if (m < first[size_t(b0 + l)])
                    continue;
                bool lights = false;
                const ptrdiff_t i = at(m, l, lights);
                float* s = acc[l];
                if (i < 0) {
                    s[0] = s[1] = s[2] = 0.0f;
                    continue;
                }
                s[0] *= k, s[1] *= k, s[2] *= k;
                if (lights) {
                    const LWVector4& v = bright.px[size_t(i)];
                    s[0] += v.x, s[1] += v.y, s[2] += v.z;
                }
                // Long dark stretches would otherwise leave denormals behind.
                if (s[0] + s[1] + s[2] < 1e-30f) {
                    s[0] = s[1] = s[2] = 0.0f;
                    continue;
                }
                LWVector4& o = out[size_t(i)];
                o.x += s[0] * gain, o.y += s[1] * gain, o.z += s[2] * gain;
            }
        std::fill(&acc[0][0], &acc[0][0] + kBand * 3, 0.0f);
        for (int m = to; m >= 0; --m)
            for (int l = 0; l < n; ++l) {
                if (m > last[size_t(b0 + l)])
                    continue;
                bool lights = false;
                const ptrdiff_t i = at(m, l, lights);
                float* s = acc[l];
                if (i < 0) {
                    s[0] = s[1] = s[2] = 0.0f;
                    continue;
                }
                // The pixel itself was counted on the way out.
                if (s[0] != 0.0f || s[1] != 0.0f || s[2] != 0.0f) {
                    LWVector4& o = out[size_t(i)];
                    o.x += s[0] * k * gain, o.y += s[1] * k * gain, o.z += s[2] * k * gain;
                }
                s[0] *= k, s[1] *= k, s[2] *= k;
                if (lights) {
                    const LWVector4& v = bright.px[size_t(i)];
                    s[0] += v.x, s[1] += v.y, s[2] += v.z;
                }
                if (s[0] + s[1] + s[2] < 1e-30f)
                    s[0] = s[1] = s[2] = 0.0f;
            }
    });
}

void Streak(const LWVector4* pixels, Added& added, int w, int h, const LWStreakParams& p, float factor)
{
    const uint32_t number = p.GetNumber();
    if (number == 0)
        return;
    const Plane bright = BrightPart(pixels, w, h, 0, Knee(factor, p.GetThreshold(), p.GetSoftness()));
    const std::vector<uint8_t> tiles = Occupied(bright);
    const float decay = std::max(0.01f, p.GetTail() * float(std::max(w, h)) / 8.0f);
    Image& out = added.At(0).px;
    for (uint32_t i = 0; i < number; ++i)
        StreakLines(bright, tiles, out, float(p.GetAngle()) + 180.0f * float(i) / float(number), decay,
                    p.GetIntensity() / float(number));
}

// Bilinear sample of one channel at a continuous position (pixel centres at i + 0.5), zero outside.
inline float Sample(const Image& img, int w, int h, float x, float y, int channel)
{
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float tx = fx - float(x0), ty = fy - float(y0);
    auto at = [&](int xi, int yi) -> float {
        if (xi < 0 || yi < 0 || xi >= w || yi >= h)
            return 0.0f;
        const LWVector4& v = img[size_t(yi) * size_t(w) + size_t(xi)];
        return channel == 0 ? v.x : channel == 1 ? v.y : v.z;
    };
    return (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) +
           (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
}

// The flare is blurred at the bloom's first scale anyway: large images build it on a level that
// keeps that blur at least 3 of its pixels wide. Positions below are in that level's pixels.
void Flare(const LWVector4* pixels, Added& added, int w, int h, const LWFlareParams& p, float factor)
{
    const int level = LevelFor(BaseSigma(w, h), 3.0f);
    const float unit = float(1 << level);
    const Plane bright = BrightPart(pixels, w, h, level, Knee(factor, p.GetThreshold(), p.GetSoftness()));
    const int lw = bright.w, lh = bright.h;
    const size_t count = bright.px.size();
    Image out = Zeros(lw, lh);
    const float cx = float(w) * 0.5f / unit, cy = float(h) * 0.5f / unit;
    static const float kGhostSizes[5] = {0.5f, 1.0f, 1.5f, 2.0f, 3.0f};
    const float chroma = p.GetChromatic() / 100.0f;
    float inverse[5][3];
    LWVector3 tints[5];
    for (int g = 0; g < 5; ++g) {
        const float s = std::max(1e-3f, p.GetSize() * kGhostSizes[g]);
        const float scales[3] = {s * (1.0f - chroma), s, s * (1.0f + chroma)};
        for (int c = 0; c < 3; ++c)
            inverse[g][c] = 1.0f / std::max(1e-3f, scales[c]);
        tints[g] = p.GetTint(g);
    }
    Parallel(lh, [&](int y) {
        for (int x = 0; x < lw; ++x) {
            const float px = float(x) + 0.5f - cx, py = float(y) + 0.5f - cy;
            LWVector4& o = out[size_t(y) * size_t(lw) + size_t(x)];
            for (int g = 0; g < 5; ++g) {
                float v[3];
                for (int c = 0; c < 3; ++c) {
                    const float is = inverse[g][c];
                    // A source at q shows at centre - sc (q - centre), spread over sc^2 the area.
                    v[c] = Sample(bright.px, lw, lh, cx - px * is, cy - py * is, c) * (is * is);
                }
                o.x += v[0] * tints[g].x, o.y += v[1] * tints[g].y, o.z += v[2] * tints[g].z;
            }
        }
    });

    // The halo: the bright energy on a ring about the mirrored centroid of the bright light.
    std::vector<double> rowSums(size_t(lh) * 6, 0.0);
    Parallel(lh, [&](int y) {
        double* r = &rowSums[size_t(y) * 6];
        for (int x = 0; x < lw; ++x) {
            const LWVector4& b = bright.px[size_t(y) * size_t(lw) + size_t(x)];
            r[0] += b.x, r[1] += b.y, r[2] += b.z;
            const double l = Luminance(b);
            r[3] += l * (x + 0.5), r[4] += l * (y + 0.5), r[5] += l;
        }
    });
    double energy[3] = {0, 0, 0}, mx = 0, my = 0, ml = 0;
    for (int y = 0; y < lh; ++y) {
        const double* r = &rowSums[size_t(y) * 6];
        energy[0] += r[0], energy[1] += r[1], energy[2] += r[2], mx += r[3], my += r[4], ml += r[5];
    }
    const float radius = p.GetHalo() * 0.5f * float(std::min(w, h)) / unit;
    if (ml > 0.0 && radius > 0.0f) {
        const float hx = 2.0f * cx - float(mx / ml), hy = 2.0f * cy - float(my / ml);
        const float width = std::max(1.0f / unit, 0.05f * radius);
        const float inv2w2 = 0.5f / (width * width);
        std::vector<float> ring(count);
        std::vector<double> ringRows(size_t(lh), 0.0);
        Parallel(lh, [&](int y) {
            double t = 0.0;
            for (int x = 0; x < lw; ++x) {
                const float d = std::hypot(float(x) + 0.5f - hx, float(y) + 0.5f - hy) - radius;
                const float wgt = std::exp(-d * d * inv2w2);
                ring[size_t(y) * size_t(lw) + size_t(x)] = wgt;
                t += wgt;
            }
            ringRows[size_t(y)] = t;
        });
        double total = 0.0;
        for (double t : ringRows)
            total += t;
        if (total > 0.0) {
            const LWVector3 tint = p.GetTint(5);
            const float er = float(energy[0] / total) * tint.x, eg = float(energy[1] / total) * tint.y,
                        eb = float(energy[2] / total) * tint.z;
            Parallel(lh, [&](int y) {
                for (size_t i = size_t(y) * size_t(lw), e = i + size_t(lw); i < e; ++i)
                    out[i].x += ring[i] * er, out[i].y += ring[i] * eg, out[i].z += ring[i] * eb;
            });
        }
    }
    Image tmp(count);
    Gaussian(out, tmp, lw, lh, BaseSigma(w, h) / unit);
    const float intensity = p.GetIntensity();
    added.Add(level, out, LWVector3{intensity, intensity, intensity});
}

} // namespace

bool HasGlare(const LWCamera& camera)
{
    return camera.GetBloomParams().GetEnabled() || camera.GetStreakParams().GetEnabled() ||
           camera.GetFlareParams().GetEnabled();
}

void ApplyGlare(LWVector4* pixels, int width, int height, const LWCamera& camera, float scale)
{
    ApplyGlare(pixels, pixels, width, height, camera, scale);
}

void ApplyGlare(const LWVector4* pixels, LWVector4* out, int width, int height, const LWCamera& camera, float scale)
{
    if (!pixels || !out || width <= 0 || height <= 0 || !HasGlare(camera))
        return;
    // Every effect judges the image as rendered, not one another's light.
    Added added(width, height);
    if (camera.GetBloomParams().GetEnabled())
        Bloom(pixels, added, width, height, camera.GetBloomParams(), scale);
    if (camera.GetStreakParams().GetEnabled())
        Streak(pixels, added, width, height, camera.GetStreakParams(), scale);
    if (camera.GetFlareParams().GetEnabled())
        Flare(pixels, added, width, height, camera.GetFlareParams(), scale);
    added.Apply(pixels, out);
}

} // namespace lwcore
