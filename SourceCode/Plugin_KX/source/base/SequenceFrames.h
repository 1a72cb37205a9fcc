// The frame of an image sequence shown at a document time.
#pragma once
#include <kx/values.h>

// Sequence modes and timings of file parameters and bitmap shaders.
enum : Int32 {
    SEQUENCE_NONE = 0,
    SEQUENCE_SIMPLE = 1,
    SEQUENCE_LOOP = 2,
    SEQUENCE_PINGPONG = 3,
};
enum : Int32 {
    SEQUENCE_TIMING_DOCUMENT = 0,
    SEQUENCE_TIMING_OWNRATE = 1,
    SEQUENCE_TIMING_RANGE = 2,
};

// -1 when no frame range is set (both ends 0). The answer may lie outside the range (a start
// offset before it); callers then have no file for the time.
Int32 SequenceFrameNumber(Int32 frameStart, Int32 frameEnd, Int32 startOffset, Int32 frameRate, Int32 animation,
                          Int32 timing, const HostTime& rangeStart, const HostTime& rangeEnd, Int32 loops,
                          const HostTime& time, Int32 documentFps);

// Host times by value: -1, 0 or 1.
Int32 CompareHostTimes(const HostTime& a, const HostTime& b);
