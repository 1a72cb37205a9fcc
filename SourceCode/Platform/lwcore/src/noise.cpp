#include "noise.h"

#include <algorithm>
#include <cmath>

namespace lwcore {

namespace {

// A hash of a lattice point and the seed; the lattice repeats every 256 units.
uint32_t Hash(int x, int y, int z, int32_t seed)
{
    uint32_t h = uint32_t(x & 255) * 0x8da6b343u ^ uint32_t(y & 255) * 0xd8163841u ^ uint32_t(z & 255) * 0xcb1ab31fu ^
                 uint32_t(seed) * 0x9e3779b9u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// One of the twelve edge directions of a cube, as in improved Perlin noise.
float Gradient(uint32_t h, float x, float y, float z)
{
    switch (h % 12u) {
    case 0: return x + y;
    case 1: return -x + y;
    case 2: return x - y;
    case 3: return -x - y;
    case 4: return x + z;
    case 5: return -x + z;
    case 6: return x - z;
    case 7: return -x - z;
    case 8: return y + z;
    case 9: return -y + z;
    case 10: return y - z;
    default: return -y - z;
    }
}

float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Signed noise, within about [-1, 1].
float Signed(const LWVector3& p, int32_t seed)
{
    const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
    const int x = int(fx), y = int(fy), z = int(fz);
    const float dx = p.x - fx, dy = p.y - fy, dz = p.z - fz;
    const float u = Fade(dx), v = Fade(dy), w = Fade(dz);
    auto g = [&](int i, int j, int k) { return Gradient(Hash(x + i, y + j, z + k, seed), dx - i, dy - j, dz - k); };
    const float x00 = Lerp(g(0, 0, 0), g(1, 0, 0), u), x10 = Lerp(g(0, 1, 0), g(1, 1, 0), u);
    const float x01 = Lerp(g(0, 0, 1), g(1, 0, 1), u), x11 = Lerp(g(0, 1, 1), g(1, 1, 1), u);
    return Lerp(Lerp(x00, x10, v), Lerp(x01, x11, v), w);
}

} // namespace

float GradientNoise(const LWVector3& p, int32_t seed)
{
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
        return 0.5f;
    return std::clamp(0.5f + 0.5f * Signed(p, seed), 0.0f, 1.0f);
}

float FractalNoise(const LWVector3& p, float octaves, float lacunarity, float gain, int32_t seed, bool absolute)
{
    const float count = std::clamp(std::isfinite(octaves) ? octaves : 0.0f, 0.0f, 16.0f);
    const int whole = std::max(1, int(std::ceil(count)));
    float sum = 0.0f, total = 0.0f, amplitude = 1.0f, frequency = 1.0f;
    for (int i = 0; i < whole; ++i) {
        // The last octave of a fractional count weighs in by its fraction.
        const float part = count > float(i) && count < float(i + 1) ? count - float(i) : 1.0f;
        const LWVector3 q{p.x * frequency, p.y * frequency, p.z * frequency};
        // Each octave on its own lattice, so that octaves do not line up at the origin.
        float n = GradientNoise(q, seed + i * 7919);
        if (absolute)
            n = std::fabs(2.0f * n - 1.0f);
        sum += n * amplitude * part;
        total += amplitude * part;
        amplitude *= gain;
        frequency *= lacunarity;
    }
    return total > 0.0f ? std::clamp(sum / total, 0.0f, 1.0f) : 0.5f;
}

} // namespace lwcore
