/*
 * Maps a document time to a frame number of an image sequence. The timing first yields n, the
 * number of frames advanced, either from a frame rate or from the position inside a time range.
 * The start offset is added, the mode then limits, wraps or reflects the result between the lower
 * and upper frame, and a reversed sequence is mirrored last. The sums run in 64 bits and are
 * clamped on return.
 */
#include "base/SequenceFrames.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

Int32 ClampToInt32(Int64 v)
{
    return Int32(std::clamp<Int64>(v, std::numeric_limits<Int32>::min(), std::numeric_limits<Int32>::max()));
}

// The fraction dropped; NaN gives 0 and values beyond 32 bits the nearest end, so no overflow.
Int64 TruncateToInt(double v)
{
    if (std::isnan(v))
        return 0;
    constexpr double lo = double(std::numeric_limits<Int32>::min());
    constexpr double hi = double(std::numeric_limits<Int32>::max());
    return Int64(std::clamp(v, lo, hi));
}

// Elapsed frames at a frame rate: floor(fps x numerator) / floor(denominator).
Int64 FramesAt(Int32 fps, const HostTime& time)
{
    double den = std::floor(double(time.den));
    if (den == 0.0)
        return 0;
    // At 25 frames per second the time 3/2 gives 75 / 2 = 37.5, so 37 frames.
    return TruncateToInt(std::floor(double(fps) * double(time.num)) / den);
}

// b - a as a normalised host time, as a floating number; zero denominators give 0.
double Difference(const HostTime& a, const HostTime& b, bool& zeroDenominator)
{
    __int128 num = __int128(a.den) * b.num - __int128(b.den) * a.num;
    __int128 den = __int128(a.den) * b.den;
    zeroDenominator = den == 0;
    if (zeroDenominator)
        return 0.0;
    return double(num) / double(den);
}

} // namespace

Int32 CompareHostTimes(const HostTime& a, const HostTime& b)
{
    if (a.num == b.num && a.den == b.den)
        return 0;
    // Cross-multiplying avoids rounding: 1/2 and 2/4 both give 4 and compare equal. The order
    // holds only while both denominators have the same sign.
    __int128 l = __int128(a.num) * b.den;
    __int128 r = __int128(b.num) * a.den;
    return l < r ? -1 : (l > r ? 1 : 0);
}

Int32 SequenceFrameNumber(Int32 frameStart, Int32 frameEnd, Int32 startOffset, Int32 frameRate, Int32 animation,
                          Int32 timing, const HostTime& rangeStart, const HostTime& rangeEnd, Int32 loops,
                          const HostTime& time, Int32 documentFps)
{
    if (frameStart == 0 && frameEnd == 0)
        return -1;
    const Int64 hi = std::max(frameStart, frameEnd);
    const Int64 lo = std::min(frameStart, frameEnd);

    Int64 n = 0;
    if (timing == SEQUENCE_TIMING_DOCUMENT) {
        n = FramesAt(documentFps, time);
    } else if (timing == SEQUENCE_TIMING_OWNRATE) {
        n = FramesAt(frameRate, time);
    } else if (CompareHostTimes(rangeEnd, rangeStart) > 0) {
        // Times outside the range are answered from frameStart and frameEnd as given, so these
        // returns need neither the mode switch nor the mirroring below.
        if (CompareHostTimes(time, rangeStart) <= 0)
            return ClampToInt32(Int64(frameStart) + startOffset);
        if (CompareHostTimes(time, rangeEnd) >= 0) {
            if (animation == SEQUENCE_LOOP && (loops & 1))
                return ClampToInt32(Int64(frameStart) + startOffset);
            return frameEnd;
        }
        bool zero = false;
        double length = Difference(rangeStart, rangeEnd, zero);
        if (zero || length == 0.0)
            length = 1.0;
        double elapsed = Difference(rangeStart, time, zero);
        // Frames 1 to 11 with loops 1, halfway through the range: 10 x 2 x 0.5 + 0.001 truncates
        // to 10. The small addend keeps a product that rounding left just under a whole number
        // from losing a frame.
        n = TruncateToInt(double(hi - lo) * (double(loops) + 1.0) * (elapsed / length) + 0.001);
    }

    n += startOffset;
    Int64 frame = lo + n;
    switch (animation) {
    case SEQUENCE_SIMPLE:
        frame = std::min(frame, hi);
        break;
    case SEQUENCE_LOOP:
        // Frames 10 to 13 have a period of 4, so n = 5 shows frame 11.
        frame = lo + n % std::max<Int64>(hi - lo + 1, 1);
        break;
    case SEQUENCE_PINGPONG: {
        // The end frames are not repeated at the turns: 10 to 13 has period 6, and n = 5 gives 15,
        // reflected to 26 - 15 = 11. The minimum of 1 avoids a division by zero for a single
        // frame.
        Int64 period = std::max<Int64>(2 * (hi - lo), 1);
        frame = lo + n % period;
        if (frame > hi)
            frame = 2 * hi - frame;
        break;
    }
    default: break;
    }
    // The steps above count upwards from the lower end; for 13 down to 10 this turns 10 into 13
    // and 11 into 12.
    if (frameStart > frameEnd)
        frame = Int64(frameStart) + frameEnd - frame;
    return ClampToInt32(frame);
}
