// Bloom, streak and flare over whole images; rows, columns and lines spread over TBB workers.
#include "glare.h"

#include "looporder.h"
#include "lw/lwpostfx.h"
#include "lw/lwscene.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lwcore {
namespace {

using Image = std::vector<LWVector4>;

template <class Fn>
void Parallel(int count, Fn&& fn)
{
    const auto body = [&](int i) {
        [[maybe_unused]] const LoopBody mark;
        fn(i);
    };
    LoopStart();
    tbb::parallel_for(0, count, body);
    LoopEnd();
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

// The part of each pixel above the threshold, in pixel units; energy is judged at colour x factor.
Image BrightPart(const LWVector4* pixels, size_t count, float factor, float threshold, float softness)
{
    Image out(count);
    const float knee = threshold * std::max(0.0f, softness);
    const int rows = int((count + 4095) / 4096);
    Parallel(rows, [&](int r) {
        const size_t end = std::min(count, size_t(r + 1) * 4096);
        for (size_t i = size_t(r) * 4096; i < end; ++i) {
            const float l = Luminance(pixels[i]) * factor;
            float above = l - threshold;
            if (knee > 0.0f) {
                float soft = std::clamp(l - threshold + knee, 0.0f, 2.0f * knee);
                soft = soft * soft / (4.0f * knee);
                above = std::max(above, soft);
            }
            if (!(above > 0.0f) || !(l > 0.0f)) {
                out[i] = LWVector4{};
                continue;
            }
            const float k = above / l;
            out[i] = LWVector4{std::max(0.0f, pixels[i].x) * k, std::max(0.0f, pixels[i].y) * k,
                               std::max(0.0f, pixels[i].z) * k, 0.0f};
        }
    });
    return out;
}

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

void Bloom(const LWVector4* pixels, Image& sum, int w, int h, const LWBloomParams& p, float factor)
{
    const size_t count = size_t(w) * size_t(h);
    Image level = BrightPart(pixels, count, factor, p.GetThreshold(), p.GetSoftness());
    Image tmp(count);
    const float s = BaseSigma(w, h);
    float previous = 0.0f;
    for (int k = 0; k < LWBloomParams::kTintCount; ++k) {
        // Each scale grows from the last: only the missing variance is blurred in.
        const float sigma = s * float(1 << k);
        Gaussian(level, tmp, w, h, std::sqrt(sigma * sigma - previous * previous));
        previous = sigma;
        const LWVector3 tint = p.GetTint(k);
        const float k5 = p.GetIntensity() / float(LWBloomParams::kTintCount);
        Parallel(h, [&](int y) {
            for (size_t i = size_t(y) * size_t(w), e = i + size_t(w); i < e; ++i) {
                sum[i].x += level[i].x * tint.x * k5;
                sum[i].y += level[i].y * tint.y * k5;
                sum[i].z += level[i].z * tint.z * k5;
            }
        });
    }
}

// Exponential falloff both ways along the lines of one direction, added into out.
void StreakLines(const Image& bright, Image& out, int w, int h, float degrees, float decay, float weight)
{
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
    Parallel(cMax - cMin + 1, [&](int line) {
        const int c = cMin + line;
        auto index = [&](int m, size_t& i) {
            const int cross = c + shift[size_t(m)];
            if (cross < 0 || cross >= crossLen)
                return false;
            i = alongX ? size_t(cross) * size_t(w) + size_t(m) : size_t(m) * size_t(w) + size_t(cross);
            return true;
        };
        float acc[3] = {0, 0, 0};
        size_t i = 0;
        for (int m = 0; m < mainLen; ++m) {
            if (!index(m, i)) {
                acc[0] = acc[1] = acc[2] = 0;
                continue;
            }
            acc[0] = acc[0] * k + bright[i].x, acc[1] = acc[1] * k + bright[i].y, acc[2] = acc[2] * k + bright[i].z;
            out[i].x += acc[0] * gain, out[i].y += acc[1] * gain, out[i].z += acc[2] * gain;
        }
        acc[0] = acc[1] = acc[2] = 0;
        for (int m = mainLen - 1; m >= 0; --m) {
            if (!index(m, i)) {
                acc[0] = acc[1] = acc[2] = 0;
                continue;
            }
            // The pixel itself was counted on the way out.
            out[i].x += acc[0] * k * gain, out[i].y += acc[1] * k * gain, out[i].z += acc[2] * k * gain;
            acc[0] = acc[0] * k + bright[i].x, acc[1] = acc[1] * k + bright[i].y, acc[2] = acc[2] * k + bright[i].z;
        }
    });
}

void Streak(const LWVector4* pixels, Image& out, int w, int h, const LWStreakParams& p, float factor)
{
    const uint32_t number = p.GetNumber();
    if (number == 0)
        return;
    const size_t count = size_t(w) * size_t(h);
    const Image bright = BrightPart(pixels, count, factor, p.GetThreshold(), p.GetSoftness());
    const float decay = std::max(0.01f, p.GetTail() * float(std::max(w, h)) / 8.0f);
    for (uint32_t i = 0; i < number; ++i)
        StreakLines(bright, out, w, h, float(p.GetAngle()) + 180.0f * float(i) / float(number), decay,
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

void Flare(const LWVector4* pixels, Image& sum, int w, int h, const LWFlareParams& p, float factor)
{
    const size_t count = size_t(w) * size_t(h);
    const Image bright = BrightPart(pixels, count, factor, p.GetThreshold(), p.GetSoftness());
    Image out(count, LWVector4{});
    const float cx = float(w) * 0.5f, cy = float(h) * 0.5f;
    static const float kGhostSizes[5] = {0.5f, 1.0f, 1.5f, 2.0f, 3.0f};
    const float chroma = p.GetChromatic() / 100.0f;
    Parallel(h, [&](int y) {
        for (int x = 0; x < w; ++x) {
            const float px = float(x) + 0.5f - cx, py = float(y) + 0.5f - cy;
            LWVector4& o = out[size_t(y) * size_t(w) + size_t(x)];
            for (int g = 0; g < 5; ++g) {
                const float s = std::max(1e-3f, p.GetSize() * kGhostSizes[g]);
                const LWVector3 tint = p.GetTint(g);
                const float scales[3] = {s * (1.0f - chroma), s, s * (1.0f + chroma)};
                float v[3];
                for (int c = 0; c < 3; ++c) {
                    const float sc = std::max(1e-3f, scales[c]);
                    // A source at q shows at centre - sc (q - centre), spread over sc^2 the area.
                    v[c] = Sample(bright, w, h, cx - px / sc, cy - py / sc, c) / (sc * sc);
                }
                o.x += v[0] * tint.x, o.y += v[1] * tint.y, o.z += v[2] * tint.z;
            }
        }
    });

    // The halo: the bright energy on a ring about the mirrored centroid of the bright light.
    double energy[3] = {0, 0, 0}, mx = 0, my = 0, ml = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const LWVector4& b = bright[size_t(y) * size_t(w) + size_t(x)];
            energy[0] += b.x, energy[1] += b.y, energy[2] += b.z;
            const double l = Luminance(b);
            mx += l * (x + 0.5), my += l * (y + 0.5), ml += l;
        }
    const float radius = p.GetHalo() * 0.5f * float(std::min(w, h));
    if (ml > 0.0 && radius > 0.0f) {
        const float hx = 2.0f * cx - float(mx / ml), hy = 2.0f * cy - float(my / ml);
        const float width = std::max(1.0f, 0.05f * radius);
        Image ring(count);
        double total = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float d = std::hypot(float(x) + 0.5f - hx, float(y) + 0.5f - hy) - radius;
                const float wgt = std::exp(-0.5f * d * d / (width * width));
                ring[size_t(y) * size_t(w) + size_t(x)].x = wgt;
                total += wgt;
            }
        if (total > 0.0) {
            const LWVector3 tint = p.GetTint(5);
            const float er = float(energy[0] / total) * tint.x, eg = float(energy[1] / total) * tint.y,
                        eb = float(energy[2] / total) * tint.z;
            for (size_t i = 0; i < count; ++i) {
                out[i].x += ring[i].x * er, out[i].y += ring[i].x * eg, out[i].z += ring[i].x * eb;
            }
        }
    }
    Image tmp(count);
    Gaussian(out, tmp, w, h, BaseSigma(w, h));
    const float intensity = p.GetIntensity();
    Parallel(h, [&](int y) {
        for (size_t i = size_t(y) * size_t(w), e = i + size_t(w); i < e; ++i)
            AddScaled(sum[i], out[i], intensity);
    });
}

} // namespace

bool HasGlare(const LWCamera& camera)
{
    return camera.GetBloomParams().GetEnabled() || camera.GetStreakParams().GetEnabled() ||
           camera.GetFlareParams().GetEnabled();
}

void ApplyGlare(LWVector4* pixels, int width, int height, const LWCamera& camera, float scale)
{
    if (!pixels || width <= 0 || height <= 0 || !HasGlare(camera))
        return;
    const float factor = scale;
    // Every effect judges the image as rendered, not one another's light.
    Image add(size_t(width) * size_t(height), LWVector4{});
    if (camera.GetBloomParams().GetEnabled())
        Bloom(pixels, add, width, height, camera.GetBloomParams(), factor);
    if (camera.GetStreakParams().GetEnabled())
        Streak(pixels, add, width, height, camera.GetStreakParams(), factor);
    if (camera.GetFlareParams().GetEnabled())
        Flare(pixels, add, width, height, camera.GetFlareParams(), factor);
    Parallel(height, [&](int y) {
        // Running sums leave crumbs of either sign where no light fell; light is never taken away.
        for (size_t i = size_t(y) * size_t(width), e = i + size_t(width); i < e; ++i)
            AddScaled(pixels[i], LWVector4{std::max(0.0f, add[i].x), std::max(0.0f, add[i].y),
                                           std::max(0.0f, add[i].z), 0.0f}, 1.0f);
    });
}

} // namespace lwcore
