// The host's curve value (custom data 1009060): knots with tangents, as curve parameters hold it.
#pragma once
#include "kx/values.h"

#include <vector>

constexpr Int32 CUSTOMDATATYPE_CURVE = 1009060;

// Knot interpolations of a curve (the segment that starts at the knot).
enum : Int32 {
    CURVEINTERPOLATION_SPLINE = 0,
    CURVEINTERPOLATION_LINEAR = 1,
    CURVEINTERPOLATION_CUBIC = 2,
    CURVEINTERPOLATION_STEP = 3,
};

// Knot flags: what the curve editor keeps fixed about a knot.
enum : Int32 {
    CURVEKNOT_BREAKTANGENT = 16,
    CURVEKNOT_LOCKX = 32,
    CURVEKNOT_LOCKY = 64,
    CURVEKNOT_LOCKANGLE = 128,
    CURVEKNOT_LOCKLENGTH = 256,
    CURVEKNOT_KEEPVISUALANGLE = 512,
};

struct CurveKnot {
    Vector position;     // x across the curve, y its height; z unused
    Vector leftTangent;  // relative to the position
    Vector rightTangent;
    Int32 interpolation = 0;
    Int32 flags = 0;
    friend bool operator==(const CurveKnot&, const CurveKnot&) = default;
};

class CurveData final : public CustomDataValue {
public:
    CurveData() = default;
    explicit CurveData(std::vector<CurveKnot> k) : knots(std::move(k)) {}
    // The host's layout of a new curve of count knots: spread evenly from x 0 to x 1 (a single
    // knot at 0), height 0, no tangents, interpolation and flags 0.
    static CurveData WithKnots(Int32 count);
    Int32 GetDataType() const override { return CUSTOMDATATYPE_CURVE; }
    bool Equals(const CustomDataValue& other) const override
    {
        return other.GetDataType() == CUSTOMDATATYPE_CURVE && static_cast<const CurveData&>(other).knots == knots;
    }
    Int32 GetKnotCount() const { return Int32(knots.size()); }
    // The knot at the index in stored order, null outside; edits answer false outside.
    const CurveKnot* GetKnot(Int32 index) const
    {
        return index >= 0 && index < GetKnotCount() ? &knots[size_t(index)] : nullptr;
    }
    CurveKnot* GetKnot(Int32 index) { return index >= 0 && index < GetKnotCount() ? &knots[size_t(index)] : nullptr; }
    Int32 InsertKnot(const CurveKnot& knot)
    {
        knots.push_back(knot);
        return Int32(knots.size()) - 1;
    }

    // Editing as the host's curve library offers it: an edit empties the curve, inserts knots
    // (at x, y with the flags; no tangents, spline interpolation; the answer is the new knot's
    // index until the edit is finished) and finishes, which puts the knots in order of x (equal x
    // keep their insertion order). Every edit mode finishes the same way here.
    void ClearKnots() { knots.clear(); }
    Int32 InsertKnot(double x, double y, Int32 flags);
    void FinishEdit(Int32 mode);
    bool SetKnot(Int32 index, const CurveKnot& knot)
    {
        if (!GetKnot(index))
            return false;
        knots[size_t(index)] = knot;
        return true;
    }
    bool RemoveKnot(Int32 index)
    {
        if (!GetKnot(index))
            return false;
        knots.erase(knots.begin() + index);
        return true;
    }
    // The point of the curve at x: (x, height, 0). Knots are taken in order of x; before the first
    // and after the last the height stays level. A segment follows its first knot's interpolation:
    // CURVEINTERPOLATION_LINEAR a straight line, CURVEINTERPOLATION_STEP the first knot's height,
    // anything else a cubic through both knots with the slopes of their tangents (a tangent of x 0
    // is flat). No knots give height 0.
    Vector Evaluate(double x) const;

    std::vector<CurveKnot> knots;
};
