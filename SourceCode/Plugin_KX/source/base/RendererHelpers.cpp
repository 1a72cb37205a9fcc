#include "base/RendererHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool DOFParamsEqual(const LWDOFParams& a, const LWDOFParams& b)
{
    return a.GetEnabled() == b.GetEnabled() && a.GetFocusDistance() == b.GetFocusDistance() &&
           a.GetCoCRadius() == b.GetCoCRadius() && a.GetPower() == b.GetPower() &&
           a.GetAspect() == b.GetAspect() && a.GetBladeCount() == b.GetBladeCount() &&
           a.GetBladeAngle() == b.GetBladeAngle();
}

float DistanceToNearestInteger(float x)
{
    return std::min(x - std::floor(x), std::ceil(x) - x);
}

namespace {

int CeilToInt(float v)
{
    const double c = std::ceil(double(v));
    if (std::isnan(c))
        return 0;
    // Converting a value outside the int range is undefined; a float past 2^31 is no tile count anyway.
    if (c >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (c <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(c);
}

} // namespace

int CeilOfMostFractional(float a, float b, float c)
{
    const float da = DistanceToNearestInteger(a);
    const float db = DistanceToNearestInteger(b);
    const float dc = DistanceToNearestInteger(c);
    // Written as "not smaller": a NaN distance (a NaN or infinite value) passes its own test and
    // blocks no other.
    if (!(da < db) && !(da < dc))
        return CeilToInt(a);
    if (!(db < da) && !(db < dc))
        return CeilToInt(b);
    return CeilToInt(c);
}
