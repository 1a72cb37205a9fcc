/*
 * Converts host gradients, host curves and node gradients into core curves, and holds the sampler,
 * node reference and colour packing that go with them. Both gradient converters follow one plan:
 * reject positions a float cannot hold, write the knots one for one when all share an
 * interpolation the core curve can express, and otherwise take 256 samples. For node gradients
 * those samples come from SampleGradient, which finds the segment around x and hands it to the
 * blend for its interpolation mode. When a gradient conversion fails on a non-null curve, the
 * curve is reset to zero knots so that no half-written ramp remains.
 */
#include "ShaderCurves.h"

#include "ColorSettings.h"
#include "SceneItem.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <kx/host.h>
#include <lw/lwcurve.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr const char* kColorType = "LW_CURVETYPE_COLOR";
constexpr const char* kFloatType = "LW_CURVETYPE_FLOAT";
constexpr const char* kStep = "LW_CURVEINTERPTYPE_STEP";
constexpr const char* kLinear = "LW_CURVEINTERPTYPE_LINEAR";
constexpr const char* kSmooth = "LW_CURVEINTERPTYPE_SMOOTH";
constexpr int kSamples = 256;
constexpr double kHostBiasEpsilon = 2.220446049250313e-16;
constexpr float kNodeBiasEpsilon = 1.1920929e-07f;
constexpr float kNoCommonBias = std::numeric_limits<float>::max();

// Host gradients: 5 none (step) and 3 linear knot; node gradients: 0 step and 1 linear.
constexpr int32_t kHostStep = 5, kHostLinear = 3;
constexpr int32_t kNodeStep = 0, kNodeLinear = 1;

// The interpolation every knot shares (-1 when they differ) and the bias they share (the
// largest float once one differs, so it never matches again).
template <class Knots, class Interp, class Bias>
void CommonInterpolation(const Knots& knots, size_t count, Interp interp, Bias bias, double epsilon,
                         int32_t& common, double& commonBias)
{
    // Without knots these two values are the result. Interpolations 3, 3, 5 end as -1, and biases
    // 0.5, 0.5, 0.7 end as kNoCommonBias, which no later bias of ordinary size can match again.
    common = -1;
    commonBias = kNoCommonBias;
    for (size_t i = 0; i < count; ++i) {
        if (i == 0) {
            common = interp(knots, i);
            commonBias = bias(knots, i);
            continue;
        }
        if (interp(knots, i) != common)
            common = -1;
        // Written as a negated "less than" so that a NaN bias counts as different; a plain
        // "greater or equal" test would let it pass.
        if (!(std::fabs(bias(knots, i) - commonBias) < epsilon))
            commonBias = kNoCommonBias;
    }
}

struct CurveEntry {
    float position;
    LWVector4 colour;
};

// Sorts the caller's vector in place. The sort is stable, so knots at the same position keep their
// given order and a hard edge between two colours does not flip. Positions must not be NaN, which
// would break the ordering; both callers check that beforehand.
void WriteKnots(LWCurve* curve, std::vector<CurveEntry>& entries, const char* interpolation)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const CurveEntry& a, const CurveEntry& b) { return a.position < b.position; });
    curve->SetKnotCount(uint32_t(entries.size()));
    curve->SetType(kColorType);
    for (size_t i = 0; i < entries.size(); ++i)
        curve->SetColorKnot(uint32_t(i), entries[i].position, entries[i].colour, interpolation);
}

// Does no range check; whoever calls this must have validated the knot index.
const LWVector4& ColourOf(const NodeGradientKnots& g, int32_t knot)
{
    return g.knots[size_t(knot)].colour;
}

float Comp(const LWVector4& c, int i)
{
    return i == 0 ? c.x : i == 1 ? c.y : i == 2 ? c.z : c.w;
}

void SetComp(LWVector4& c, int i, float v)
{
    (i == 0 ? c.x : i == 1 ? c.y : i == 2 ? c.z : c.w) = v;
}

uint32_t PackWord(const float* v)
{
    return PackColorRGBA8(LWVector4{v[0], v[1], v[2], v[3]});
}

// A knot the core can place: its position is a number that a float holds.
bool UsablePosition(double position)
{
    // A double can be finite and still too large: 1e39 exceeds the float maximum of about 3.4e38
    // and is refused here, before the cast in the converters.
    return std::isfinite(position) && std::fabs(position) <= double(std::numeric_limits<float>::max());
}

} // namespace

bool GradientToColorCurve(LWCurve* curve, const Gradient& gradient, const ColorConverter& converter,
                          HostDocument* document)
{
    if (!curve)
        return false;
    const Int32 count = gradient.GetKnotCount();
    // All positions are checked before anything is written, so one bad knot rejects the gradient
    // on either path.
    for (Int32 i = 0; i < count; ++i) {
        if (!UsablePosition(gradient.GetKnot(i).position)) {
            curve->SetKnotCount(0);
            return false;
        }
    }
    if (count > 0) {
        int32_t common;
        double commonBias;
        CommonInterpolation(
            gradient, size_t(count), [](const Gradient& g, size_t i) { return g.GetKnot(Int32(i)).interpolation; },
            [](const Gradient& g, size_t i) { return g.GetKnot(Int32(i)).bias; }, kHostBiasEpsilon, common,
            commonBias);
        const char* interpolation = nullptr;
        // Step knots ignore the bias. Linear knots qualify only with a shared bias of 0.5, since a
        // core knot is written without a bias; linear knots that share 0.7 are sampled instead.
        if (common == kHostStep)
            interpolation = kStep;
        else if (common == kHostLinear && std::fabs(commonBias - 0.5) < kHostBiasEpsilon)
            interpolation = kLinear;
        if (interpolation) {
            std::vector<CurveEntry> entries;
            entries.reserve(size_t(count));
            for (Int32 i = 0; i < count; ++i) {
                const GradientKnot& k = gradient.GetKnot(i);
                // Brightness is applied before the conversion, as the converter need not be
                // linear. A colour of (0.5, 1, 0) at brightness 0.5 goes in as (0.25, 0.5, 0).
                const Vector bright(k.color.x * k.brightness, k.color.y * k.brightness, k.color.z * k.brightness);
                entries.push_back({float(k.position), converter.ToRenderRGBA(bright, 1.0)});
            }
            WriteKnots(curve, entries, interpolation);
            return true;
        }
    }

    // Reached by gradients without knots, with mixed interpolations or with a mode or bias that
    // has no direct counterpart.
    curve->SetKnotCount(kSamples);
    curve->SetType(kColorType);
    // Sampling prepares a copy: the caller's value stays as the host handed it.
    Gradient sampler = gradient;
    if (!sampler.InitRender(InitRenderStruct(document))) {
        // The 256 knots were already allocated but hold no samples yet, so they are dropped.
        curve->SetKnotCount(0);
        return false;
    }
    for (int i = 0; i < kSamples; ++i) {
        // Dividing by 255 rather than 256 puts the first sample at 0 and the last at exactly 1.
        const float x = float(i) / float(kSamples - 1);
        const Vector c = converter.ApplyOCIOPoint(sampler.ColorAt(x));
        curve->SetColorKnot(uint32_t(i), x, {float(c.x), float(c.y), float(c.z), 1.0f}, kSmooth);
    }
    // Pairs with InitRender and has to wait until the last ColorAt call.
    sampler.FreeRender();
    return true;
}

// Heights are passed on as evaluated, without clamping, so values outside 0 to 1 reach the core.
// The colour form repeats the height in red, green and blue with alpha 1.
void CurveDataToCurve(LWCurve* curve, const CurveData& curveData, bool asColour)
{
    if (!curve)
        return;
    curve->SetType(asColour ? kColorType : kFloatType);
    curve->SetKnotCount(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const float x = float(i) / float(kSamples - 1);
        const float y = float(curveData.Evaluate(x).y);
        if (asColour)
            curve->SetColorKnot(uint32_t(i), x, {y, y, y, 1.0f}, kLinear);
        else
            curve->SetFloatKnot(uint32_t(i), x, y, kLinear);
    }
}

bool NodeGradientToCurve(LWCurve* curve, const NodeGradientKnots& gradient, const ColorConverter& converter)
{
    if (!curve)
        return false;
    // Positions live in the sorted rows, not in the knots, so the rows are what is checked.
    for (const NodeGradientRow& row : gradient.sorted) {
        if (!UsablePosition(row.position)) {
            curve->SetKnotCount(0);
            return false;
        }
    }
    if (!gradient.knots.empty()) {
        int32_t common;
        double commonBias;
        CommonInterpolation(
            gradient.knots, gradient.knots.size(),
            [](const std::vector<NodeGradientKnot>& k, size_t i) { return k[i].interpolation; },
            [](const std::vector<NodeGradientKnot>& k, size_t i) { return double(k[i].bias); },
            double(kNodeBiasEpsilon), common, commonBias);
        const char* interpolation = nullptr;
        if (common == kNodeStep)
            interpolation = kStep;
        else if (common == kNodeLinear && std::fabs(commonBias - 0.5) < double(kNodeBiasEpsilon))
            interpolation = kLinear;
        if (interpolation) {
            std::vector<CurveEntry> entries;
            entries.reserve(gradient.sorted.size());
            for (const NodeGradientRow& row : gradient.sorted) {
                // ColourOf indexes without a check, so a row that names a missing knot has to end
                // the conversion here.
                if (row.knot < 0 || size_t(row.knot) >= gradient.knots.size()) {
                    curve->SetKnotCount(0);
                    return false;
                }
                entries.push_back({row.position, converter.ApplyOCIORGBA(ColourOf(gradient, row.knot))});
            }
            WriteKnots(curve, entries, interpolation);
            return true;
        }
    }

    curve->SetKnotCount(kSamples);
    curve->SetType(kColorType);
    for (int i = 0; i < kSamples; ++i) {
        const float x = float(i) / float(kSamples - 1);
        const GradientSample s = SampleGradient(x, gradient);
        // The sampler reports an error only for a segment that x falls into, so it can appear
        // after earlier samples were written; clearing the knots discards those.
        if (!s.error.empty()) {
            kx::Print(s.error, CONSOLE_OUT);
            curve->SetKnotCount(0);
            return false;
        }
        // Only red, green and blue go through the colour conversion; alpha is carried over as
        // sampled.
        const LWVector3 c = converter.ApplyOCIOVector3({s.colour.x, s.colour.y, s.colour.z});
        curve->SetColorKnot(uint32_t(i), x, {c.x, c.y, c.z, s.colour.w}, kSmooth);
    }
    return true;
}

float BiasRemap(float t, float bias)
{
    if (t < bias) {
        // Only a negative t gets here with bias 0; the return avoids dividing by zero. The test
        // for bias 1 below does the same for the upper half.
        if (bias == 0.0f)
            return 0.0f;
        const float v = t / bias;
        return v < 0.0f ? 0.0f : std::min(v, 1.0f) * 0.5f;
    }
    if (bias == 1.0f)
        return 1.0f;
    const float v = (t - bias) / (1.0f - bias);
    return v < 0.0f ? 0.5f : std::min(v, 1.0f) * 0.5f + 0.5f;
}

float LinearStep(float a, float b, float x)
{
    // Avoids a division by zero; x equal to a already counts as above and gives 1.
    if (b - a == 0.0f)
        return a > x ? 0.0f : 1.0f;
    const float v = (x - a) / (b - a);
    return v < 0.0f ? 0.0f : std::min(1.0f, v);
}

// Neither h nor the indices are checked. SampleGradient passes validated knots and an h within 0
// to 1; alpha is blended like the other channels.
GradientSample LerpGradientKnots(int32_t a, int32_t b, float h, const NodeGradientKnots& gradient)
{
    GradientSample sample;
    const LWVector4& ca = ColourOf(gradient, a);
    const LWVector4& cb = ColourOf(gradient, b);
    for (int c = 0; c < 4; ++c)
        SetComp(sample.colour, c, Comp(ca, c) + (Comp(cb, c) - Comp(ca, c)) * h);
    return sample;
}

GradientSample SampleGradientCubic(int32_t k0, int32_t k1, int32_t k2, int32_t k3, float t,
                                   const NodeGradientKnots& gradient)
{
    GradientSample sample;
    for (int c = 0; c < 4; ++c) {
        const float p0 = Comp(ColourOf(gradient, k0), c), p1 = Comp(ColourOf(gradient, k1), c);
        const float p2 = Comp(ColourOf(gradient, k2), c), p3 = Comp(ColourOf(gradient, k3), c);
        // The cubic in Horner form; it gives p1 at t = 0 and p2 at t = 1. For the values 0, 1, 1,
        // 0 at t = 0.5 it gives 1.125, which the clamp below brings back to 1.
        const float v = (((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
                         (0.5f * p2 - 0.5f * p0)) * t + p1;
        // Catmull-Rom overshoots; the segment stays within its four knots' values.
        SetComp(sample.colour, c, std::min(std::max(v, std::min({p0, p1, p2, p3})), std::max({p0, p1, p2, p3})));
    }
    return sample;
}

GradientSample SampleGradient(float x, const NodeGradientKnots& gradient)
{
    GradientSample sample;
    const std::vector<NodeGradientRow>& rows = gradient.sorted;
    if (rows.empty())
        return sample;
    const int32_t rowCount = int32_t(rows.size());
    // Tests the knot index against both arrays and the row it maps to against the row count, so
    // the unchecked subscripts further down stay in range.
    auto validKnot = [&](int32_t k) {
        return k >= 0 && size_t(k) < gradient.knots.size() && size_t(k) < gradient.rowMap.size() &&
               gradient.rowMap[size_t(k)] >= 0 && gradient.rowMap[size_t(k)] < rowCount;
    };
    // Upper bound of (x, knot 0): a knot exactly at x lies before it only when it is knot 0, so x
    // at another knot falls in the segment that ends there.
    const auto after = std::upper_bound(rows.begin(), rows.end(), x, [](float key, const NodeGradientRow& r) {
        // With knots 0, 1, 2 at 0, 0.5 and 1, x = 0.5 stops at the row of knot 1, so the segment
        // is the one from 0 to 0.5 with t = 1.
        return key < r.position || (key == r.position && 0 < r.knot);
    });
    const int32_t r = int32_t(after - rows.begin());
    // An x before the first row uses the first segment and gets a negative t there.
    const int32_t current = r > 0 ? r - 1 : 0;
    const int32_t k = rows[size_t(current)].knot;
    if (!validKnot(k)) {
        sample.error = "Invalid gradient knot index.";
        return sample;
    }
    const int32_t c = gradient.rowMap[size_t(k)];
    // The last row is its own successor, which gives width 0 below, so an x beyond the end holds
    // the last colour.
    const int32_t nextRow = std::min(rowCount - 1, c + 1);
    const int32_t j = rows[size_t(nextRow)].knot;
    if (!validKnot(j)) {
        sample.error = "Invalid gradient knot index.";
        return sample;
    }
    const NodeGradientKnot& knot = gradient.knots[size_t(k)];
    const float d = rows[size_t(c)].position;
    const float w = rows[size_t(nextRow)].position - d;
    // Also covers two knots at the same position and keeps the division below from being by zero.
    if (w == 0.0f || knot.interpolation == 0) {
        sample.colour = knot.colour;
        return sample;
    }
    const float t = (x - d) / w;
    const float b = knot.bias;
    switch (knot.interpolation) {
    case 1: return LerpGradientKnots(k, j, BiasRemap(t, b), gradient);
    case 2: {
        const float v = BiasRemap(t, b);
        // Smoothstep on the remapped parameter: v = 0.25 gives (3 - 0.5) * 0.0625 = 0.15625.
        const float h = v <= 0.0f ? 0.0f : v >= 1.0f ? 1.0f : (3.0f - 2.0f * v) * v * v;
        return LerpGradientKnots(k, j, h, gradient);
    }
    case 3:
        // Holds the first colour until t reaches the bias, then ramps over the rest: with bias
        // 0.5, t = 0.75 gives a blend of 0.5.
        if (b > t) {
            sample.colour = knot.colour;
            return sample;
        }
        return LerpGradientKnots(k, j, LinearStep(b, 1.0f, t), gradient);
    case 4: {
        // At either end of the gradient the missing outer neighbour is replaced by the end knot
        // itself. Both outer knots come from other rows, so they need their own validity check.
        const int32_t k0 = rows[size_t(std::max(c - 1, 0))].knot;
        const int32_t k3 = rows[size_t(std::min(rowCount - 1, gradient.rowMap[size_t(j)] + 1))].knot;
        if (!validKnot(k0) || !validKnot(k3)) {
            sample.error = "Invalid gradient knot index.";
            return sample;
        }
        return SampleGradientCubic(k0, k, j, k3, BiasRemap(t, b), gradient);
    }
    case 5: {
        // A Bezier in the raw t, its inner control points placed by the bias; no clamping, so t
        // outside [0, 1] extrapolates.
        const LWVector4& pa = knot.colour;
        const LWVector4& pb = ColourOf(gradient, j);
        // These are fractions of the way from the first colour to the second: bias 0.5 gives 0.375
        // and 0.625, bias 0 gives 0.75 and 1. A larger bias keeps the curve near the first colour
        // for longer.
        const float p = 0.75f * (1.0f - b);
        const float q = 1.0f - 0.75f * b;
        const float u = 1.0f - t;
        for (int ch = 0; ch < 4; ++ch) {
            const float A = Comp(pa, ch), B = Comp(pb, ch);
            SetComp(sample.colour, ch,
                    u * u * u * A + 3.0f * t * u * u * (A + p * (B - A)) + 3.0f * t * t * u * (A + q * (B - A)) +
                        t * t * t * B);
        }
        return sample;
    }
    default:
        sample.error = "Unknown gradient interpolation mode.";
        sample.colour = {0.0f, 0.0f, 0.0f, 1.0f};
        return sample;
    }
}

uint32_t ToCoreNoiseType(int32_t hostNoiseType)
{
    if (hostNoiseType < 2001 || hostNoiseType > 2033 || hostNoiseType == 2018)
        return 1;
    // The range test has to come first, as a smaller value would wrap around in the unsigned cast.
    return uint32_t(hostNoiseType - 2000);
}

LWShaderNode* ShaderNodeRef::Get(const char* className, const char* nodeName, ChangeSink* recorder)
{
    // A null name never counts as a match, so it makes the held node go. The returned pointer
    // belongs to this object and lasts until a call with another name or class, Reset or
    // destruction.
    if (m_node && className && nodeName && std::strcmp(m_node->GetClassName(), className) == 0 &&
        std::strcmp(m_node->GetName(), nodeName) == 0)
        return m_node;
    Reset();
    m_node = LW_ShaderNode_Get(nodeName, className);
    LWKX_ASSERT(m_node);
    // Recorded even when the fetch returned null, because the previously held node is gone in that
    // case too.
    if (recorder)
        recorder->MarkChanged();
    return m_node;
}

void ShaderNodeRef::Reset()
{
    if (m_node)
        LW_ShaderNode_Release(m_node);
    // Clearing the pointer lets Reset be called again, as the destructor does, without a second
    // release.
    m_node = nullptr;
}

// A negative component becomes NaN, which the packers below turn into 0.
LWVector4 SqrtRGBA(const LWVector4& colour)
{
    auto root = [](float v) { return v == 0.0f ? v : std::sqrt(v); };
    return {root(colour.x), root(colour.y), root(colour.z), root(colour.w)};
}

// Each group of four floats becomes one word. For example 1, 0.5, 0, 1 gives the bytes 255, 127,
// 0, 255 and so 0xFF007FFF, as 127.5 is truncated.
std::array<uint32_t, 4> PackFourColorsRGBA8(const float (&values)[16])
{
    return {PackWord(values), PackWord(values + 4), PackWord(values + 8), PackWord(values + 12)};
}

std::array<uint32_t, 2> PackColorsRGBA8(const float (&values)[8])
{
    return {PackWord(values), PackWord(values + 4)};
}
