// Small vector helpers of the tracer, the camera rays and the shading, and the per-sample
// transform lists that meshes, mesh instances and lights keep.
#pragma once
#include "lw/lwcore.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <vector>

namespace lwcore {

// A per-call array of N values left unset: the value types clear themselves on construction,
// which for a batch's scratch costs more than the work on it. Every element is written before it
// is read.
template <class T, size_t N>
struct RawArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    alignas(T) unsigned char bytes[N * sizeof(T)];
    T* data() { return std::launder(reinterpret_cast<T*>(bytes)); }
};

inline LWVector3 operator+(LWVector3 a, LWVector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline LWVector3 operator-(LWVector3 a, LWVector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline LWVector3 operator*(LWVector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline LWVector4 operator+(LWVector4 a, LWVector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline LWVector4 operator*(LWVector4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
inline float Dot(LWVector3 a, LWVector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline LWVector3 Cross(LWVector3 a, LWVector3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Always in line: called out of line (through the library's symbol table) it cost a call per
// light sample.
[[gnu::always_inline]] inline LWVector3 Normalized(LWVector3 v)
{
    const float length = std::sqrt(Dot(v, v));
    return length > 0.0f ? v * (1.0f / length) : v;
}
inline LWVector3 Row(const LWMatrix4x4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Points are row vectors: p' = p * M, the translation in row 3.
inline LWVector3 TransformPoint(const LWMatrix4x4& m, LWVector3 p)
{
    return Row(m, 0) * p.x + Row(m, 1) * p.y + Row(m, 2) * p.z + Row(m, 3);
}

// The inverse of the matrix's upper 3x3 part; answers its determinant, 0 (inv untouched) when it
// is not finite or too small to invert.
inline float Invert3x3(const LWMatrix4x4& m, float inv[3][3])
{
    const float(&a)[4][4] = m.m;
    const float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                      a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                      a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-30f)
        return 0.0f;
    inv[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    inv[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    inv[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    return det;
}

// Sets one sample of a transform list: -1 every sample there is; samples between the last one
// and the one set are added as copies of the last. False (nothing set) for an index below -1 or
// of LWCamera::kMaxSamples or more.
inline bool SetTransformSample(std::vector<LWMatrix4x4>& samples, const LWMatrix4x4& transform, int sample)
{
    if (sample == -1) {
        std::fill(samples.begin(), samples.end(), transform);
        return true;
    }
    if (sample < 0 || sample >= LWCamera::kMaxSamples)
        return false;
    if (size_t(sample) >= samples.size())
        samples.resize(size_t(sample) + 1, samples.back());
    samples[size_t(sample)] = transform;
    return true;
}
// The last sample's for an index beyond it, the first's for a negative one.
inline LWMatrix4x4 GetTransformSample(const std::vector<LWMatrix4x4>& samples, int sample)
{
    return samples[sample < 0 ? 0 : std::min(size_t(sample), samples.size() - 1)];
}

// Uniform numbers in [0, 1) from a seed (a splitmix stream), for the sampled layers and occlusion.
struct UniformStream {
    uint64_t state;
    float Next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return float(z >> 40) * (1.0f / 16777216.0f);
    }
};

inline bool Finite(LWVector3 c) { return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z); }

// The sampling tables of a lat-long map from its cells' weights (row-major, width x height):
// each row's cumulative distribution over its cells (uniform in a row of no weight), each cell's
// share of the total, and the cumulative distribution over the rows. A weight that is not finite
// or below zero counts as none, so that one bad cell cannot spoil the others' shares.
inline void BuildLatLongDistribution(std::vector<double>& weight, uint32_t width, uint32_t height,
                                     std::vector<float>& rowCdf, std::vector<float>& cellCdf, std::vector<float>& cellP)
{
    double total = 0.0;
    for (double& w : weight) {
        if (!(w >= 0.0) || !std::isfinite(w))
            w = 0.0;
        total += w;
    }
    if (!(total > 0.0) || !std::isfinite(total))
        total = 1.0;
    double rows = 0.0;
    for (uint32_t y = 0; y < height; ++y) {
        double inRow = 0.0;
        for (uint32_t x = 0; x < width; ++x)
            inRow += weight[size_t(y) * width + x];
        double run = 0.0;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            run += weight[i];
            cellCdf[i] = inRow > 0.0 ? float(run / inRow) : float(x + 1) / float(width);
            cellP[i] = float(weight[i] / total);
        }
        cellCdf[size_t(y) * width + width - 1] = 1.0f;
        rows += inRow;
        rowCdf[y] = float(rows / total);
    }
    rowCdf.back() = 1.0f;
}

} // namespace lwcore
