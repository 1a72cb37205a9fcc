/*
 * Tracks which blocks of a picture are finished and stores its pixels in a layered image of
 * four-float values. BlockList keeps the blocks in order of arrival and finds them through a map
 * sorted by origin. PixelBuffer lays its layers one after another in a single array, so Resize has
 * to succeed before blocks can be written. Neither class locks anything itself.
 */
#include "base/PixelBuffer.h"

#include "base/Utils.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <new>

#include <unistd.h>

namespace {

// Orders origins by row, then column, with negative coordinates before positive ones.
uint64_t OriginKey(int64_t x, int64_t y)
{
    // Flipping the sign bit makes unsigned order follow signed order: -1 becomes 0x7FFFFFFF and 0
    // becomes 0x80000000. Arguments are cut to 32 bits, so they must already lie in that range.
    return (uint64_t(uint32_t(int32_t(y)) ^ 0x80000000u) << 32) | (uint32_t(int32_t(x)) ^ 0x80000000u);
}

uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // An unknown memory size turns into the largest value, so it limits nothing.
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : UINT64_MAX;
}

} // namespace

void BlockList::Add(const Block& block)
{
    // The map holds positions, not pointers, because the vector moves its blocks as it grows.
    if (!m_byOrigin.emplace(OriginKey(block.x, block.y), m_blocks.size()).second)
        return;
    Block copy = block;
    copy.done = false;
    m_blocks.push_back(copy);
}

void BlockList::MarkDone(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    // 64-bit ends: a rectangle near the limits must not wrap.
    const int64_t right = int64_t(x) + width, bottom = int64_t(y) + height;
    // The walk goes row by row and jumps over origins outside the columns. With 64-pixel blocks
    // and a rectangle at (64, 0) of 64 by 128, it marks (64, 0), meets (128, 0), jumps to the next
    // row, lands on (0, 64), jumps again and marks (64, 64).
    auto it = m_byOrigin.lower_bound(OriginKey(x, y));
    while (it != m_byOrigin.end()) {
        Block& b = m_blocks[it->second];
        if (b.y >= bottom)
            break;
        if (b.x < x) {
            it = m_byOrigin.lower_bound(OriginKey(x, b.y));
        } else if (b.x >= right) {
            // A row of INT32_MAX has no successor; adding one would wrap in the key and send the
            // walk back to the top.
            if (int64_t(b.y) + 1 >= bottom || b.y == INT32_MAX)
                break;
            it = m_byOrigin.lower_bound(OriginKey(x, int64_t(b.y) + 1));
        } else {
            b.done = true;
            ++it;
        }
    }
}

bool PixelBuffer::Resize(uint32_t layers, uint32_t width, uint32_t height, bool clear)
{
    // With another shape the old pixels would sit at wrong positions, so the clear is forced.
    if (layers != m_layerCount || width != m_width || height != m_height)
        clear = true;
    const uint64_t count = uint64_t(layers) * width * height;
    // The sizes come from render settings and documents: a buffer that cannot be had fails the
    // render that asked for it, never the host. More than the machine's memory is not even asked for.
    try {
        if (count > PhysicalMemoryBytes() / sizeof(LWVector4))
            throw std::bad_alloc();
        m_pixels.resize(size_t(count));
    } catch (const std::exception&) {
        // Sizes drop to zero together with the pixels, so GetLayer and WriteBlock refuse every
        // layer afterwards.
        m_pixels = std::vector<LWVector4>();
        m_layerCount = m_width = m_height = 0;
        return false;
    }
    m_layerCount = layers;
    m_width = width;
    m_height = height;
    if (count != 0 && clear)
        std::fill(m_pixels.begin(), m_pixels.end(), LWVector4{});
    return true;
}

LWVector4* PixelBuffer::GetLayer(uint32_t n)
{
    if (n >= m_layerCount) {
        LWKX_ASSERT(false);
        return nullptr;
    }
    return m_pixels.data() + size_t(n) * m_width * m_height;
}

bool PixelBuffer::WriteBlock(uint32_t layer, int32_t channels, uint32_t x, uint32_t y, uint32_t blockWidth,
                             uint32_t blockHeight, uint32_t sourceStride, const float* source)
{
    if (layer >= m_layerCount || m_pixels.empty()) {
        LWKX_ASSERT(false);
        return false;
    }
    // Compared in 64 bits: x + blockWidth must not wrap past the check.
    if (uint64_t(x) + blockWidth > m_width || uint64_t(y) + blockHeight > m_height)
        return false;
    if (channels != 1 && channels != 3 && channels != 4) {
        LWKX_ASSERT(false);
        return false;
    }
    LWVector4* base = GetLayer(layer);
    for (uint32_t r = 0; r < blockHeight; ++r) {
        LWVector4* dst = base + size_t(y + r) * m_width + x;
        // The stride counts pixels, not floats: with 3 channels and a stride of 64, row 2 starts
        // at float 384.
        const float* src = source ? source + size_t(r) * sourceStride * size_t(channels) : nullptr;
        for (uint32_t c = 0; c < blockWidth; ++c) {
            if (!src) {
                dst[c] = LWVector4{};
                continue;
            }
            const float* p = src + size_t(c) * size_t(channels);
            if (channels == 4)
                dst[c] = LWVector4{p[0], p[1], p[2], p[3]};
            else if (channels == 3)
                dst[c] = LWVector4{p[0], p[1], p[2], 1.0f};
            else
                dst[c] = LWVector4{p[0], p[0], p[0], 1.0f};
        }
    }
    return true;
}
