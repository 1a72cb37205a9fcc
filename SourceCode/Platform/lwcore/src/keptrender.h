// What a render of a scene keeps for the next render of that scene (lw/lwscene.h): the traced
// form with what it was built from, and the accumulation of a progressive render.
#pragma once
#include "trace.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lwcore {

// A progressive render's pixels so far, bucket by bucket, and what they were rendered with, so
// that a continuing render can tell whether they are its own.
struct ProgressiveState {
    std::string signature; // camera, channels and sampling (render.cpp)
    unsigned target = 0;             // the samples a pixel gets at the end
    bool finished = false;
    struct BucketState {
        unsigned samples = 0;                // accumulated so far
        std::vector<std::vector<double>> sum; // per channel: per pixel its floats' sums
        std::vector<std::vector<float>> best; // per channel: per pixel the depth filter's pick
        std::vector<float> nearZ, farZ;      // per pixel: depth of the picks (infinity: a miss)
        std::vector<uint32_t> kept, hits;     // per pixel: samples kept, samples that hit
        std::vector<std::vector<float>> center; // per channel: the centre sample's values
        // Of a channel with denoise sub-buffers: the sums of its even and odd samples, and per
        // pixel the even and odd samples kept.
        std::vector<std::vector<double>> halfSum[2];
        std::vector<uint32_t> halfKept[2];
        // Per pixel: the samples traced (with adaptive sampling each pixel its own count), and
        // the sum and sum of squares of its kept samples' brightness, which estimate its error.
        std::vector<uint32_t> taken;
        std::vector<double> brightness, brightnessSquares;
    };
    std::vector<BucketState> buckets;
};

struct KeptRender {
    std::mutex mutex; // one render of the scene at a time uses it
    std::shared_ptr<TracedScene> traced;
    std::unique_ptr<ProgressiveState> progressive;
};

} // namespace lwcore
