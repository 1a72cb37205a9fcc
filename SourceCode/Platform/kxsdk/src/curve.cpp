/*
 * Builds curves from knots, sorts them and evaluates them, with a knot's x as its place and its y
 * as the curve's value. Evaluation works on sorted pointers, so it accepts knots in any stored
 * order. Between two knots the left one's interpolation decides the shape.
 */
#include "kx/curve.h"

#include <algorithm>

CurveData CurveData::WithKnots(Int32 count)
{
    CurveData curve;
    for (Int32 i = 0; i < count; ++i) {
        CurveKnot k;
        // Five knots land at 0, 0.25, 0.5, 0.75 and 1; a single one sits at 0, which avoids
        // dividing by zero.
        k.position = Vector(count > 1 ? double(i) / double(count - 1) : 0.0, 0.0, 0.0);
        curve.knots.push_back(k);
    }
    return curve;
}

Int32 CurveData::InsertKnot(double x, double y, Int32 flags)
{
    CurveKnot knot;
    knot.position = Vector(x, y, 0.0);
    knot.interpolation = CURVEINTERPOLATION_SPLINE;
    knot.flags = flags;
    return InsertKnot(knot);
}

void CurveData::FinishEdit(Int32 mode)
{
    (void)mode;
    std::stable_sort(knots.begin(), knots.end(),
                     [](const CurveKnot& a, const CurveKnot& b) { return a.position.x < b.position.x; });
}

Vector CurveData::Evaluate(double x) const
{
    if (knots.empty())
        return Vector(x, 0.0, 0.0);
    std::vector<const CurveKnot*> sorted;
    sorted.reserve(knots.size());
    for (const CurveKnot& k : knots)
        sorted.push_back(&k);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CurveKnot* a, const CurveKnot* b) { return a->position.x < b->position.x; });
    // Written as a negation so that a NaN x also ends here.
    if (!(x > sorted.front()->position.x))
        return Vector(x, sorted.front()->position.y, 0.0);
    if (x >= sorted.back()->position.x)
        return Vector(x, sorted.back()->position.y, 0.0);
    size_t i = 0;
    while (i + 2 < sorted.size() && sorted[i + 1]->position.x <= x)
        ++i;
    const CurveKnot& a = *sorted[i];
    const CurveKnot& b = *sorted[i + 1];
    const double span = b.position.x - a.position.x;
    if (!(span > 0.0) || a.interpolation == CURVEINTERPOLATION_STEP)
        return Vector(x, a.position.y, 0.0);
    const double t = (x - a.position.x) / span;
    if (a.interpolation == CURVEINTERPOLATION_LINEAR)
        return Vector(x, a.position.y + (b.position.y - a.position.y) * t, 0.0);
    // Cubic Hermite form: t runs from 0 to 1, so slopes are scaled by the span. A tangent without
    // x extent counts as flat.
    auto slope = [](const Vector& tangent) { return tangent.x != 0.0 ? tangent.y / tangent.x : 0.0; };
    const double m0 = slope(a.rightTangent) * span;
    const double m1 = slope(b.leftTangent) * span;
    const double t2 = t * t, t3 = t2 * t;
    const double y = (2 * t3 - 3 * t2 + 1) * a.position.y + (t3 - 2 * t2 + t) * m0 +
                     (-2 * t3 + 3 * t2) * b.position.y + (t3 - t2) * m1;
    return Vector(x, y, 0.0);
}
