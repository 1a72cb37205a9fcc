// Image blocks reported for a picture, and the layered four-float image they are written into.
#pragma once
#include <lw/lwtypes.h>

#include <cstdint>
#include <map>
#include <vector>

struct Block {
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool done = false;
};

class BlockList {
public:
    // A block whose origin is already listed is ignored.
    void Add(const Block& block);
    // Marks every block whose origin lies in the rectangle.
    void MarkDone(int32_t x, int32_t y, int32_t width, int32_t height);
    const std::vector<Block>& Blocks() const { return m_blocks; }

private:
    // Origin (row-major order) -> position in m_blocks: a frame reports thousands of buckets,
    // and both operations run under the output target's lock.
    std::map<uint64_t, size_t> m_byOrigin;
    std::vector<Block> m_blocks;
};

class PixelBuffer {
public:
    // False, with the buffer emptied, when the memory cannot be had.
    bool Resize(uint32_t layers, uint32_t width, uint32_t height, bool clear);
    LWVector4* GetLayer(uint32_t n);
    const LWVector4* GetLayer(uint32_t n) const { return const_cast<PixelBuffer*>(this)->GetLayer(n); }
    // Writes a block of 1, 3 or 4 channel source pixels (null: zeros); false when it does not fit.
    bool WriteBlock(uint32_t layer, int32_t channels, uint32_t x, uint32_t y, uint32_t blockWidth,
                    uint32_t blockHeight, uint32_t sourceStride, const float* source);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t LayerCount() const { return m_layerCount; }
    const std::vector<LWVector4>& Pixels() const { return m_pixels; }

private:
    std::vector<LWVector4> m_pixels;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_layerCount = 0;
};
