// A block sink that keeps a whole image of floats, for tests that read rendered pixels back.
#pragma once

#include <lw/lwcore.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace coretest {

// Blocks are gathered into one array, row by row with the channels of a pixel side by side. At and
// Mean take no lock, so they belong after the render has ended.
class ImageSink final : public LWBlockSink {
public:
    ImageSink(uint32_t w, uint32_t h, uint32_t floats) : width(w), height(h), floatsPerPixel(floats)
    {
        // A pixel that no block has covered stays at -1, which tells it from rendered black.
        values.assign(size_t(w) * h * floats, -1.0f);
    }
    const char* GetClassIdentifier() const override { return "TestImageSink"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        // Serialises blocks that arrive from several threads.
        std::lock_guard<std::mutex> lock(mutex);
        // rowLength is the source's row step in pixels and may differ from w. With width 64 and 4
        // floats, a block at (8, 2) puts its pixel i = 0, j = 1 at (3 * 64 + 8) * 4 = 800.
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                for (uint32_t c = 0; c < floatsPerPixel; ++c)
                    values[(size_t(y + j) * width + x + i) * floatsPerPixel + c] =
                        pixels[(size_t(j) * rowLength + i) * floatsPerPixel + c];
    }
    float At(uint32_t x, uint32_t y, uint32_t c) const { return values[(size_t(y) * width + x) * floatsPerPixel + c]; }
    // The mean of channel c over the image.
    double Mean(uint32_t c) const
    {
        double sum = 0;
        for (size_t i = 0; i < size_t(width) * height; ++i)
            sum += values[i * floatsPerPixel + c];
        return sum / double(size_t(width) * height);
    }

    uint32_t width, height, floatsPerPixel;
    std::mutex mutex;
    std::vector<float> values;
};

} // namespace coretest
