#include "base/DepthShades.h"

#include <algorithm>
#include <cmath>

namespace {

// No scene is that large: anything past this bound is a miss.
constexpr float kFarthestHit = 1e20f;

} // namespace

bool IsDepthHit(float distance)
{
    return std::isfinite(distance) && distance < kFarthestHit;
}

void DepthRange::Add(float distance)
{
    if (!IsDepthHit(distance) || !(distance > 0.0f))
        return;
    if (Empty())
        nearest = farthest = distance;
    nearest = std::min(nearest, distance);
    farthest = std::max(farthest, distance);
}

float DepthShade(float distance, float nearest, float farthest)
{
    if (std::isnan(distance))
        return 0.0f;
    if (!IsDepthHit(distance))
        return 1.0f;
    if (!(farthest > nearest))
        return 0.0f;
    return std::clamp(float((double(distance) - nearest) / (double(farthest) - nearest)), 0.0f, 1.0f);
}
