/*
 * Maps a scene time to the frame number of an image sequence, given its first and last frame,
 * offset, playback mode, timing mode and time range. One table drives a single function, and each
 * row names the rule it pins down.
 */
#include <gtest/gtest.h>

#include "base/SequenceFrames.h"

#include <limits>

namespace {

// A time is a fraction of seconds, so Sec(10, 25) is exactly frame 10 at 25 frames per second,
// without rounding.
HostTime Sec(Int64 num, Int64 den = 1)
{
    return HostTime{num, den};
}

} // namespace

TEST(SequenceFrameNumber, Cases)
{
    struct Case {
        const char* what;
        // Animation 1 plays once, 2 loops and 3 goes back and forth. Timing 0 counts at the
        // document's rate, 1 at the sequence's own rate, and 2 spreads the frames over the time
        // range. With ten frames, back and forth repeats after 18 steps, since neither end is
        // shown twice: step 10 gives frame 9 and step 17 gives frame 2.
        Int32 start, end, offset, rate, animation, timing;
        HostTime rangeStart, rangeEnd;
        Int32 loops;
        HostTime time;
        Int32 fps;
        // Start and end both 0 mean no sequence and give -1. The last row also expects -1, but as
        // the sum of the smallest and largest Int32: the elapsed frames are held at the largest
        // one instead of wrapping. The offset can lead below the first frame, as in 1 - 5 = -4.
        Int32 frame;
    } cases[] = {
        {"no range", 0, 0, 3, 30, 2, 2, Sec(0), Sec(4), 1, Sec(2), 25, -1},
        {"simple at 2 s clamps", 1, 10, 0, 30, 1, 0, Sec(0), Sec(0), 0, Sec(2), 25, 10},
        {"simple at 0", 1, 10, 0, 30, 1, 0, Sec(0), Sec(0), 0, Sec(0), 25, 1},
        {"offset before the range", 1, 10, -5, 30, 1, 0, Sec(0), Sec(0), 0, Sec(0), 25, -4},
        {"own frame rate", 1, 100, 0, 10, 1, 1, Sec(0), Sec(0), 0, Sec(2), 25, 21},
        {"loop n=10", 1, 10, 0, 30, 2, 0, Sec(0), Sec(0), 0, Sec(10, 25), 25, 1},
        {"loop n=12", 1, 10, 0, 30, 2, 0, Sec(0), Sec(0), 0, Sec(12, 25), 25, 3},
        {"loop n=-1 keeps the sign", 1, 10, -1, 30, 2, 0, Sec(0), Sec(0), 0, Sec(0), 25, 0},
        {"ping-pong n=9", 1, 10, 0, 30, 3, 0, Sec(0), Sec(0), 0, Sec(9, 25), 25, 10},
        {"ping-pong n=10", 1, 10, 0, 30, 3, 0, Sec(0), Sec(0), 0, Sec(10, 25), 25, 9},
        {"ping-pong n=17", 1, 10, 0, 30, 3, 0, Sec(0), Sec(0), 0, Sec(17, 25), 25, 2},
        {"ping-pong n=18", 1, 10, 0, 30, 3, 0, Sec(0), Sec(0), 0, Sec(18, 25), 25, 1},
        {"backwards simple", 10, 1, 0, 30, 1, 0, Sec(0), Sec(0), 0, Sec(0), 25, 10},
        {"backwards simple n=3", 10, 1, 0, 30, 1, 0, Sec(0), Sec(0), 0, Sec(3, 25), 25, 7},
        {"range middle", 1, 11, 0, 30, 1, 2, Sec(0), Sec(4), 0, Sec(2), 25, 6},
        {"range with a loop", 1, 11, 0, 30, 2, 2, Sec(0), Sec(4), 1, Sec(3), 25, 5},
        {"range end", 1, 11, 0, 30, 1, 2, Sec(0), Sec(4), 0, Sec(4), 25, 11},
        {"range end, loop, odd loops", 1, 11, 2, 30, 2, 2, Sec(0), Sec(4), 1, Sec(5), 25, 3},
        {"range end, loop, even loops", 1, 11, 2, 30, 2, 2, Sec(0), Sec(4), 2, Sec(5), 25, 11},
        {"range start", 1, 11, 2, 30, 1, 2, Sec(0), Sec(4), 0, Sec(0), 25, 3},
        {"range start, same time written otherwise", 1, 11, 2, 30, 1, 2, Sec(1, 2), Sec(4), 0, Sec(2, 4), 25, 3},
        {"range with equal ends", 1, 11, 2, 30, 1, 2, Sec(4), Sec(4), 0, Sec(9), 25, 3},
        {"range backwards in time", 1, 11, 0, 30, 1, 2, Sec(4), Sec(1), 0, Sec(9), 25, 1},
        {"zero denominator", 1, 10, 0, 30, 1, 0, Sec(0), Sec(0), 0, HostTime{5, 0}, 25, 1},
        {"huge numbers stay in range", std::numeric_limits<Int32>::min(), std::numeric_limits<Int32>::max(), 0, 30, 2,
         0, Sec(0), Sec(0), 0, Sec(std::numeric_limits<Int64>::max() / 4), 1000,
         std::numeric_limits<Int32>::min() + std::numeric_limits<Int32>::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SequenceFrameNumber(c.start, c.end, c.offset, c.rate, c.animation, c.timing, c.rangeStart,
                                      c.rangeEnd, c.loops, c.time, c.fps),
                  c.frame)
            << c.what;
}
