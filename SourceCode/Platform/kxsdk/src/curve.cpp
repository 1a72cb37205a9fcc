#include "kx/curve.h"

CurveData CurveData::WithKnots(Int32 count)
{
    CurveData curve;
    for (Int32 i = 0; i < count; ++i) {
        CurveKnot k;
        k.position = Vector(count > 1 ? double(i) / double(count - 1) : 0.0, 0.0, 0.0);
        curve.knots.push_back(k);
    }
    return curve;
}
