#include "base/DepthShades.h"

#include <algorithm>
#include <cmath>

namespace {

// No scene is that large: anything past this bound is a miss.
constexpr float kFarthestHit = 1e20f;
// Hits of one flat face differ by float noise of their positions (a few parts in 10^7): a range
// this narrow, relative to its distances, is one distance, not a ramp of noise.
constexpr double kFlatRange = 1e-4;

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
    if (!(farthest >= nearest))
        return 0.0f;
    const double span = double(farthest) - nearest;
    const double noise = kFlatRange * std::max(std::fabs(double(nearest)), std::fabs(double(farthest)));
    if (span <= noise) {
        // Nearer or farther than the face (a pixel not reached yet, one of the last frame) as before.
        if (distance < nearest - noise)
            return 0.0f;
        return distance > farthest + noise ? 1.0f : 0.5f;
    }
    return std::clamp(float((double(distance) - nearest) / (double(farthest) - nearest)), 0.0f, 1.0f);
}
