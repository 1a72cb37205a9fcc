// The RenderView's description of one AOV of a frame, shared by the AOV sinks that fill it and
// the window that shows it.
#pragma once
#include <cstdint>
#include <string>

// One AOV of the current frame; a record used as a pixel block also carries the block's data.
struct RenderViewAOV {
    std::string name;
    // The AOV that holds this one's output before denoising; empty when there is none.
    std::string noisyName;
    // 1 and 2 RGBA, 3 RGB, 4 RGB point data, 5 scalar, 0 none of them; 1 is the beauty-class type.
    int32_t pixelType = 0;
    const float* data = nullptr;
    bool hidden = false;
    // Displayed with the post effects like a type-1 buffer.
    bool treatAsBeauty = false;
    // Raw distances of a depth AOV (misses FLT_MAX), shown over the buffer's range of hits.
    bool distances = false;
    std::string tagName;
};
