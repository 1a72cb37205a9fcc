// Colour ramps and curves for the core: host gradients, host curves and node-material gradients
// turned into core curves, the node-gradient sampler, the host noise types, a cached reference to
// a named core node, and the colour packers of per-strand data.
#pragma once
#include <lw/lwtypes.h>

#include <xmmintrin.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ChangeSink;
class ColorConverter;
class CurveData;
class Gradient;
class HostDocument;
class LWCurve;
class LWShaderNode;

// The gradient of a node-material port as the node graph translation prepares it.
struct NodeGradientKnot {
    LWVector4 colour{0.0f, 0.0f, 0.0f, 1.0f};
    float bias = 0.5f;
    int32_t interpolation = 1; // 0 step, 1 linear, 2 smooth, 3 bias step, 4 cubic, 5 Bezier
};
struct NodeGradientRow {
    int32_t knot = 0;
    float position = 0.0f;
};
struct NodeGradientKnots {
    std::vector<NodeGradientKnot> knots;
    std::vector<NodeGradientRow> sorted; // ascending by position
    std::vector<int32_t> rowMap;         // knot index -> its row in sorted
};

struct GradientSample {
    std::string error; // empty when the sample is good
    LWVector4 colour{0.0f, 0.0f, 0.0f, 1.0f};
};

// Converters: false leaves the curve without knots (callers still attach it, after logging);
// a knot position that is not finite as a float fails the conversion.
// Knots are written one for one when every knot shares a step or an unbiased linear
// interpolation; otherwise 256 smooth samples over [0, 1].
// Host knots are written as colour x brightness, like the samples, so the brightness does not
// depend on which path was taken. The document (may be null) prepares the gradient's sampling.
bool GradientToColorCurve(LWCurve* curve, const Gradient& gradient, const ColorConverter& converter,
                          HostDocument* document);
// 256 linear knots of the curve's height over [0, 1], as a grey colour curve when asColour.
void CurveDataToCurve(LWCurve* curve, const CurveData& curveData, bool asColour);
bool NodeGradientToCurve(LWCurve* curve, const NodeGradientKnots& gradient, const ColorConverter& converter);

// The colour of the node gradient at x (32-bit float arithmetic throughout); no knots give
// opaque black, an unknown interpolation mode in x's segment an error and black.
GradientSample SampleGradient(float x, const NodeGradientKnots& gradient);
// Piecewise-linear remap of a segment parameter sending the bias to 0.5 (0 to 0, 1 to 1), clamped.
float BiasRemap(float t, float bias);
// 0 below a, 1 above b, linear between; a zero-width range steps at a.
float LinearStep(float a, float b, float x);
// Per channel a + (b - a) h; the error stays empty.
GradientSample LerpGradientKnots(int32_t a, int32_t b, float h, const NodeGradientKnots& gradient);
// Catmull-Rom between k1 (t 0) and k2 (t 1), kept inside the range of the four knots' values.
GradientSample SampleGradientCubic(int32_t k0, int32_t k1, int32_t k2, int32_t k3, float t,
                                   const NodeGradientKnots& gradient);

// The core noise node's "noise_type" of a host noise type: 2001..2033 give 1..33 (2018 gives 1);
// anything else 1.
uint32_t ToCoreNoiseType(int32_t hostNoiseType);
inline uint32_t ToShaderNodeInputIndex(int32_t hostNoiseType)
{
    return ToCoreNoiseType(hostNoiseType);
}

// Owns one core node, fetched by class and name and kept while both still match.
class ShaderNodeRef {
public:
    ShaderNodeRef() = default;
    ~ShaderNodeRef() { Reset(); }
    ShaderNodeRef(const ShaderNodeRef&) = delete;
    ShaderNodeRef& operator=(const ShaderNodeRef&) = delete;

    // The held node when its class and name match exactly; otherwise the old one is released and
    // the core's node of that name and class is held (a change for the recorder). Null when the
    // core has none (an internal consistency failure).
    LWShaderNode* Get(const char* className, const char* nodeName, ChangeSink* recorder);
    LWShaderNode* Node() const { return m_node; }
    explicit operator bool() const { return m_node != nullptr; }
    void Reset();

private:
    LWShaderNode* m_node = nullptr;
};

// Square root of each component (zeros stay).
LWVector4 SqrtRGBA(const LWVector4& colour);
// Four floats per word, the first in the lowest byte; each clamped to [0, 1], times 255,
// truncated (NaN packs to 0).
std::array<uint32_t, 4> PackFourColorsRGBA8(const float (&values)[16]);
std::array<uint32_t, 2> PackColorsRGBA8(const float (&values)[8]);
// One value of that packing, without branches: max takes its second operand when the first is
// NaN, so NaN packs to 0.
inline uint32_t PackUnitByte(float v)
{
    const __m128 c = _mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_setzero_ps()), _mm_set_ss(1.0f));
    return uint32_t(_mm_cvttss_si32(_mm_mul_ss(c, _mm_set_ss(255.0f))));
}
// One word of the same packing; inline, as the hair writer packs fourteen a hair.
inline uint32_t PackColorRGBA8(const LWVector4& colour)
{
    return PackUnitByte(colour.x) | PackUnitByte(colour.y) << 8 | PackUnitByte(colour.z) << 16 |
           PackUnitByte(colour.w) << 24;
}
