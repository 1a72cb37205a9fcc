// Distances of a depth AOV in "Z" mode as the windows show them: they do not fit an 8-bit picture,
// so each picture spreads them over its own range of hits, the nearest black and the farthest
// white. Misses are FLT_MAX (the pixel filter blends them into edge pixels as values near it) and
// show white; NaN is no distance and shows black.
#pragma once

// A finite distance short of the misses.
bool IsDepthHit(float distance);

// The nearest and farthest hit seen; empty while farthest < nearest.
struct DepthRange {
    float nearest = 0.0f;
    float farthest = -1.0f;
    bool Empty() const { return farthest < nearest; }
    // Widens the range by a hit. A distance of zero or less is no hit: pictures start cleared to
    // zero where no block has arrived yet.
    void Add(float distance);
    bool operator==(const DepthRange& o) const { return nearest == o.nearest && farthest == o.farthest; }
    bool operator!=(const DepthRange& o) const { return !(*this == o); }
};

// 0 (nearest) to 1 (farthest) over the range; misses at 1; NaN at 0. A range no wider than the
// noise of its distances (one face at one distance) shows its hits one mid grey, apart from both
// the black of pixels not reached yet and the white of misses.
float DepthShade(float distance, float nearest, float farthest);
inline float DepthShade(float distance, const DepthRange& range)
{
    return DepthShade(distance, range.nearest, range.farthest);
}
