// Curves of the core: colour ramps and float curves that shader nodes sample. A curve is a named
// object like a shader node: Get returns the curve of that name (a new, empty one the first time)
// with one more reference, Release drops one; the last release frees it.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>

// Setters answer false, logging an error, for an unknown type or interpolation name, a knot
// index beyond the count, or a knot of the other kind than the curve's type.
class LWCurve {
public:
    LWCurve(const LWCurve&) = delete;
    LWCurve& operator=(const LWCurve&) = delete;

    const char* GetName() const;
    void AddRef();

    // "LW_CURVETYPE_COLOR" or "LW_CURVETYPE_FLOAT". The knots stay (a float knot of value v is the
    // colour (v, v, v, 1)), so the type may be set before or after the knot count.
    bool SetType(const char* type);
    // Empty ("") until a type is set.
    const char* GetType() const;
    // Knots beyond the old count start black (value 0) at position 0, linear; 0 empties the curve.
    void SetKnotCount(uint32_t count);
    uint32_t GetKnotCount() const;
    // Interpolation of the segment that starts at the knot: "LW_CURVEINTERPTYPE_STEP",
    // "LW_CURVEINTERPTYPE_LINEAR" or "LW_CURVEINTERPTYPE_SMOOTH" (Catmull-Rom).
    bool SetColorKnot(uint32_t index, float position, const LWVector4& color, const char* interpolation);
    bool SetFloatKnot(uint32_t index, float position, float value, const char* interpolation);
    // A knot as set, in index order; false for an index beyond the count.
    bool GetKnot(uint32_t index, float& position, LWVector4& color, LWString& interpolation) const;

    // The curve at x, knots taken by ascending position (equal positions in index order): the
    // first knot's colour up to it, the last one's from it on. No knots give black (0, 0, 0, 1).
    LWVector4 EvaluateColor(float x) const;
    // The first component of EvaluateColor.
    float EvaluateFloat(float x) const;

protected:
    LWCurve() = default;
    ~LWCurve() = default;
};

// Null for an empty name.
LWCurve* LW_Curve_Get(const char* name);
void LW_Curve_Release(LWCurve* curve);

// Tests: live curves, and the references held on the curve of that name (0 when none).
int LWTest_CurveCount();
int LWTest_CurveRefs(const char* name);
