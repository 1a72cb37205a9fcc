// The RenderView's pixel buffers and its frame record: which AOVs the frame has, the live,
// snapshot and compare buffers, and the displayed size.
#pragma once
#include "RenderView/PixelStorage.h"
#include "RenderView/RenderViewAOV.h"

#include <lw/lwtypes.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NewLWFrameBuffer;
class RenderViewHost;

// One AOV's float RGBA pixels, rows from the top. Render threads write under the mutex; the
// display reads under it.
class RenderViewBuffer {
public:
    static constexpr int64_t kResampleLimit = 6250000;

    RenderViewBuffer() = default;
    // A copy has its own mutex and takes the pixels, width and height (not the pixel type) while
    // both buffers' mutexes are held.
    RenderViewBuffer(const RenderViewBuffer& other);
    RenderViewBuffer& operator=(const RenderViewBuffer& other);

    // New zero storage when the pixel count changes; with clear false, fewer than
    // kResampleLimit pixels, old pixels and the same pixel type the old pixels are resampled
    // nearest-neighbour into the new size; the same size with clear set zeroes the pixels. Does
    // not lock: the caller holds the mutex while other threads may use the buffer.
    void Resize(int32_t newWidth, int32_t newHeight, int32_t newPixelType, bool clear);
    bool IsShowable() const { return width > 0 && height > 0; }
    // Null while the buffer has no pixels.
    const LWVector4* Data() const { return pixels.empty() ? nullptr : pixels.data(); }
    LWVector4* Data() { return pixels.empty() ? nullptr : pixels.data(); }

    PixelStorage pixels;
    mutable std::mutex mutex;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelType = 0;
    bool treatAsBeauty = false;
    // Raw distances (misses FLT_MAX): shown over their range of hits, not clamped to 0..1.
    bool distances = false;
};

// Holds two buffers' mutexes, the lower address first, so that copies and the display's two-buffer
// paths locking the same pair never deadlock; one buffer given twice is locked once.
class BufferPairLock {
public:
    BufferPairLock(std::mutex& a, std::mutex& b);
    BufferPairLock(const BufferPairLock&) = delete;
    BufferPairLock& operator=(const BufferPairLock&) = delete;

private:
    std::unique_lock<std::mutex> m_first;
    std::unique_lock<std::mutex> m_second;
};

// Buffers at stable addresses: growing the list never moves a buffer that the view or a render
// thread holds.
class RenderViewBufferList {
public:
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    RenderViewBuffer& operator[](size_t i) { return *m_items[i]; }
    const RenderViewBuffer& operator[](size_t i) const { return *m_items[i]; }
    // Null for an index outside the list.
    RenderViewBuffer* Find(int64_t index) const;
    // New buffers are empty; buffers past n are freed.
    void resize(size_t n);

private:
    std::vector<std::unique_ptr<RenderViewBuffer>> m_items;
};

// The RenderView's frame record. The window owns it and hands it to its frame buffer view.
class Framebuffer {
public:
    static constexpr int32_t kMinSide = 16;
    static constexpr int32_t kMaxSide = 65536;

    // Displayed size for a render size and a view size under the scale mode; followsWindow
    // tells whether it follows the view (fit and fill).
    void ComputeFrameSize(int32_t& width, int32_t& height, int32_t renderW, int32_t renderH, int32_t viewW,
                          int32_t viewH, bool rotated, float aspect, bool* followsWindow = nullptr) const;
    // A point of the render image in displayed-frame pixels.
    void MapPoint(int32_t& outX, int32_t& outY, int32_t x, int32_t y, int32_t renderW, int32_t renderH,
                  int32_t viewW, int32_t viewH, bool rotated, float aspect) const;
    // Resizes the live buffers to the displayed size for the view's size; true when the size
    // changed (or force) and the buffers were resized. A running final render that the host
    // may not stop leaves everything as it was.
    bool ComputeViewSize(RenderViewHost* host, NewLWFrameBuffer* view, bool stopRendersFirst, int32_t resizeOption,
                         bool force);
    // Hands the view the current buffer, or the two buffers of an A/B compare.
    void ShowCurrentBuffers(NewLWFrameBuffer* view);

    std::vector<RenderViewAOV> aovs;
    std::vector<float> workArrays[2];
    RenderViewBufferList liveBuffers;
    RenderViewBufferList snapshotBuffers;
    RenderViewBufferList snapshotA;
    RenderViewBufferList snapshotB;
    // 0 the live buffers, other values the snapshot buffers.
    int32_t displaySource = 0;
    // 0 render size, 1 fixed percent, 2 fit, 3 fill.
    int32_t scaleMode = 0;
    int64_t currentAov = 0;
    int64_t currentSnapshotBuffer = 0;
    int32_t workArraySide = 128;
    float pixelAspect = 1.0f;
    int32_t renderWidth = 0;
    int32_t renderHeight = 0;
    int32_t displayedWidth = 0;
    int32_t displayedHeight = 0;
    double fixedPercent = 100.0;
    bool compareA = false;
    bool compareB = false;
};
