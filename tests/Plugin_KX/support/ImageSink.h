// A block sink that keeps the last value of every pixel of one channel (a block without pixels
// counts as zeros).
#pragma once
#include <lw/lwcore.h>

#include <cstdint>
#include <mutex>
#include <vector>

// Collects rendered blocks into one float array, row by row, under a lock so that blocks may
// arrive from several threads.
class ImageSink final : public LWBlockSink {
public:
    ImageSink(uint32_t w, uint32_t h, uint32_t floats) : width(w), height(h), floatsPerPixel(floats)
    {
        // Pixels that no block has reached keep -1, which tells them apart from the zeros of an
        // empty block.
        values.assign(size_t(w) * h * floats, -1.0f);
    }
    const char* GetClassIdentifier() const override { return "Image"; }
    bool IsValid() const override { return true; }
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The source advances by rowLength, the target by the image width. With width 4 and 3
        // floats, pixel (1, 2) starts at (2 * 4 + 1) * 3 = 27.
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                for (uint32_t c = 0; c < floatsPerPixel; ++c)
                    values[((size_t(y + j) * width) + x + i) * floatsPerPixel + c] =
                        pixels ? pixels[(size_t(j) * rowLength + i) * floatsPerPixel + c] : 0.0f;
    }
    // Takes no lock, so read pixels after the output has finished.
    const float* Pixel(uint32_t x, uint32_t y) const { return &values[(size_t(y) * width + x) * floatsPerPixel]; }

    uint32_t width, height, floatsPerPixel;
    std::mutex mutex;
    std::vector<float> values;
};
