/*
 * Keeps the displayed frame's pixel buffers at the size the render size, scale mode and view call
 * for, and picks which buffers the view shows. ComputeViewSize gets the size from
 * ComputeFrameSize, resizes the live buffers under their mutexes, records the displayed size, then
 * passes the image size to the view and the displayed size to the host. It also matches the live
 * list to the AOVs; ShowCurrentBuffers passes null while the list it shows from is empty. MapPoint
 * applies the scale modes to single points.
 */
#include "RenderView/RenderViewBuffers.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderViewHost.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

int64_t PixelCount(int32_t width, int32_t height)
{
    // Widened before multiplying: 65536 x 65536 is 2^32, which does not fit int32. A negative side
    // counts as 0.
    return int64_t(std::max(width, 0)) * int64_t(std::max(height, 0));
}

double PercentFactor(double fixedPercent)
{
    // The factor stays within 0.01 and 500, so 0.5 percent gives 0.01 rather than 0.005. A NaN
    // passes both tests and becomes 0 in Trunc.
    double factor = fixedPercent / 100.0;
    if (factor < 0.01)
        factor = 0.01;
    if (factor >= 500.0)
        factor = 500.0;
    return factor;
}

// The same factor in single precision, for MapPoint.
float PercentFactorF(double fixedPercent)
{
    float factor = float(fixedPercent) / 100.0f;
    if (factor < 0.01f)
        factor = 0.01f;
    if (factor >= 500.0f)
        factor = 500.0f;
    return factor;
}

// Floor and cap of a displayed side; a side beyond the cap is a render setting worth a warning.
void LimitSides(int32_t& width, int32_t& height)
{
    width = std::max(width, Framebuffer::kMinSide);
    height = std::max(height, Framebuffer::kMinSide);
    if (width > Framebuffer::kMaxSide) {
        width = Framebuffer::kMaxSide;
        LW_Log(LW_LOG_WARNING, "Framebuffer width or height cannot exceed 65536, capping width to 65536, please check "
                               "your render settings");
    }
    if (height > Framebuffer::kMaxSide) {
        height = Framebuffer::kMaxSide;
        LW_Log(LW_LOG_WARNING, "Framebuffer width or height cannot exceed 65536, capping height to 65536, please "
                               "check your render settings");
    }
}

// A product truncated towards zero, kept inside int32 so that absurd inputs reach the cap
// instead of overflowing.
int32_t Trunc(double v)
{
    // Only NaN differs from itself. It has to go before the cast, because converting NaN or an
    // out-of-range value to int32 is undefined.
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return int32_t(-2147483647 - 1);
    return int32_t(v);
}

// Fit of the render's aspect into a span and a limit (scale mode 2), in single precision.
void FitSize(float& width, float& height, float span, float limit, int32_t renderW, int32_t renderH)
{
    // The height that keeps the render's aspect across the full span; a render width below 1
    // counts as square. With span 800, limit 300 and a 1600x800 render, fitted is 400, so the
    // limit wins and the result is 600x300.
    const float fitted = span * (renderW >= 1 ? float(renderH) / float(renderW) : 1.0f);
    if (limit < fitted) {
        width = span * (fitted > 0.0f ? limit / fitted : 1.0f);
        height = limit;
    } else {
        width = span;
        height = fitted;
    }
}

// FitSize into the view: its width across, its height over the pixel aspect down, both swapped
// for a quarter turn.
void FitView(float& width, float& height, int32_t viewW, int32_t viewH, bool rotated, float aspect, int32_t renderW,
             int32_t renderH)
{
    if (rotated)
        FitSize(width, height, float(viewH) * aspect, float(viewW), renderW, renderH);
    else
        FitSize(width, height, float(viewW), float(viewH) / aspect, renderW, renderH);
}

} // namespace

BufferPairLock::BufferPairLock(std::mutex& a, std::mutex& b)
{
    std::mutex* first = &a;
    std::mutex* second = &b;
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not promise.
    if (std::less<std::mutex*>()(second, first))
        std::swap(first, second);
    m_first = std::unique_lock<std::mutex>(*first);
    // Locking a std::mutex again on the thread that holds it is undefined, so a pair of equal
    // addresses leaves m_second empty.
    if (second != first)
        m_second = std::unique_lock<std::mutex>(*second);
}

RenderViewBuffer::RenderViewBuffer(const RenderViewBuffer& other)
{
    BufferPairLock lock(mutex, other.mutex);
    pixels = other.pixels;
    width = other.width;
    height = other.height;
}

RenderViewBuffer& RenderViewBuffer::operator=(const RenderViewBuffer& other)
{
    if (this == &other)
        return *this;
    BufferPairLock lock(mutex, other.mutex);
    pixels = other.pixels;
    width = other.width;
    height = other.height;
    return *this;
}

void RenderViewBuffer::Resize(int32_t newWidth, int32_t newHeight, int32_t newPixelType, bool clear)
{
    const int64_t count = PixelCount(newWidth, newHeight);
    if (size_t(count) != pixels.size()) {
        PixelStorage fresh(size_t(count), LWVector4{});
        const int32_t oldW = width, oldH = height;
        // The last test makes sure width and height still describe the stored pixels, since the
        // loops below index the old storage by them.
        const bool resample = !clear && count < kResampleLimit && !pixels.empty() && pixelType == newPixelType &&
                              PixelCount(oldW, oldH) == int64_t(pixels.size());
        if (resample) {
            for (int32_t y = 0; y < newHeight; ++y) {
                // Rounds down in 64 bits: from 4 rows to 8, new row 5 reads old row 20 / 8 = 2. As
                // y stays below newHeight, the source row stays below oldH.
                const int64_t sy = int64_t(oldH) * y / newHeight;
                const LWVector4* src = pixels.data() + sy * oldW;
                LWVector4* dst = fresh.data() + int64_t(y) * newWidth;
                for (int32_t x = 0; x < newWidth; ++x)
                    dst[x] = src[int64_t(oldW) * x / newWidth];
            }
        }
        // The old storage is freed with fresh at the end of this block, so pointers taken from
        // Data() earlier no longer hold.
        pixels.swap(fresh);
    } else if (clear) {
        std::fill(pixels.begin(), pixels.end(), LWVector4{});
    }
    width = newWidth;
    height = newHeight;
    pixelType = newPixelType;
}

RenderViewBuffer* RenderViewBufferList::Find(int64_t index) const
{
    // The sign is tested first, as a negative index would turn into a huge unsigned one.
    if (index < 0 || uint64_t(index) >= m_items.size())
        return nullptr;
    return m_items[size_t(index)].get();
}

void RenderViewBufferList::resize(size_t n)
{
    const size_t old = m_items.size();
    m_items.resize(n);
    // Growing the vector adds null pointers, which operator[] would dereference, so each new slot
    // gets a buffer at once. When shrinking, the loop does not run.
    for (size_t i = old; i < n; ++i)
        m_items[i] = std::make_unique<RenderViewBuffer>();
}

void Framebuffer::ComputeFrameSize(int32_t& width, int32_t& height, int32_t renderW, int32_t renderH, int32_t viewW,
                                   int32_t viewH, bool rotated, float aspect, bool* followsWindow) const
{
    // Scale mode 0, and a value with no branch below, keeps the render size.
    width = renderW;
    height = renderH;
    bool follows = false;
    if (scaleMode == 1) {
        const double factor = PercentFactor(fixedPercent);
        width = Trunc(renderW * factor);
        height = Trunc(renderH * factor);
    } else if (scaleMode == 3) {
        follows = true;
        // On a quarter turn the frame's width runs along the view's height. An 800x600 view with
        // aspect 2 gives 1200x800 turned and 800x300 upright.
        if (rotated) {
            width = Trunc(float(viewH) * aspect);
            height = viewW;
        } else {
            width = viewW;
            height = Trunc(float(viewH) / aspect);
        }
    } else if (scaleMode == 2) {
        follows = true;
        float w = 0.0f, h = 0.0f;
        FitView(w, h, viewW, viewH, rotated, aspect, renderW, renderH);
        width = Trunc(w);
        height = Trunc(h);
    }
    // Each side is limited on its own, so the proportions can change: 4000x20 at 50 percent is
    // 2000x10 and ends as 2000x16.
    LimitSides(width, height);
    if (followsWindow)
        *followsWindow = follows;
}

void Framebuffer::MapPoint(int32_t& outX, int32_t& outY, int32_t x, int32_t y, int32_t renderW, int32_t renderH,
                           int32_t viewW, int32_t viewH, bool rotated, float aspect) const
{
    outX = x;
    outY = y;
    // A render side below 1 maps that axis one to one.
    const float rw = renderW >= 1 ? float(renderW) : 0.0f;
    const float rh = renderH >= 1 ? float(renderH) : 0.0f;
    // Displayed size over render size, times the coordinate: 960 over 1920 takes 100 to 50.
    auto scale = [](float displayed, float render, int32_t v) {
        return render > 0.0f ? Trunc(displayed / render * float(v)) : v;
    };
    if (scaleMode == 1) {
        const float factor = PercentFactorF(fixedPercent);
        outX = Trunc(float(x) * factor);
        outY = Trunc(float(y) * factor);
    } else if (scaleMode == 3) {
        const float dw = rotated ? float(Trunc(float(viewH) * aspect)) : float(viewW);
        const float dh = rotated ? float(viewW) : float(Trunc(float(viewH) / aspect));
        outX = scale(dw, rw, x);
        outY = scale(dh, rh, y);
    } else if (scaleMode == 2) {
        float w = 0.0f, h = 0.0f;
        FitView(w, h, viewW, viewH, rotated, aspect, renderW, renderH);
        outX = scale(w, rw, x);
        outY = scale(h, rh, y);
    }
}

bool Framebuffer::ComputeViewSize(RenderViewHost* host, NewLWFrameBuffer* view, bool stopRendersFirst,
                                  int32_t resizeOption, bool force)
{
    if (!view)
        return false;
    // The frame's own size rule, with the view's logical size, its quarter turn and the pixel
    // aspect of the frame begun: an IPR that starts at ComputeFrameSize's size and renders at the
    // size reported here gets one size for both, whatever the document's pixel aspect.
    const qreal ratio = std::max<qreal>(view->devicePixelRatioF(), 1e-6);
    const int32_t viewW = int32_t(view->width() / ratio), viewH = int32_t(view->height() / ratio);
    // ComputeFrameSize divides by the aspect in fit and fill, so zero or a negative value is
    // replaced by 1.
    const float aspect = pixelAspect > 0.0f ? pixelAspect : 1.0f;
    int32_t width = renderWidth, height = renderHeight;
    ComputeFrameSize(width, height, renderWidth, renderHeight, viewW, viewH, view->IsQuarterTurned(), aspect);

    bool result = false;
    // The AOV list is not compared, so a changed set of AOVs at an unchanged size reaches the live
    // buffers only with force.
    if (width != displayedWidth || height != displayedHeight || force) {
        if (stopRendersFirst && host) {
            if (host->IsIprRunning()) {
                host->RequestIprUpdate();
            } else if (host->IsFinalRenderRunning()) {
                // Returns before a buffer or the displayed size has changed, so a later call still
                // sees the difference and tries again.
                if (!host->CanStopFinalRender())
                    return false;
                host->StopRender();
            }
        }
        // Four floats for each cell of a square: a side of 128 gives 65536 floats per array.
        const size_t work = size_t(std::max(workArraySide, 0)) * size_t(std::max(workArraySide, 0)) * 4;
        workArrays[0].resize(work);
        workArrays[1].resize(work);
        // Must come before the loop, which indexes one buffer per AOV. Buffers of AOVs beyond the
        // new count are freed here.
        liveBuffers.resize(aovs.size());
        for (size_t i = 0; i < aovs.size(); ++i) {
            RenderViewBuffer& buffer = liveBuffers[i];
            // A render thread may still be writing blocks into it.
            std::lock_guard<std::mutex> lock(buffer.mutex);
            buffer.Resize(width, height, aovs[i].pixelType, resizeOption != 0);
            buffer.treatAsBeauty = aovs[i].treatAsBeauty;
            buffer.distances = aovs[i].distances;
        }
        displayedWidth = width;
        displayedHeight = height;
        result = true;
    }

    int32_t imageW = displayedWidth, imageH = displayedHeight;
    if (displaySource == 1) {
        const RenderViewBuffer* shot = snapshotBuffers.Find(currentSnapshotBuffer);
        if (shot && shot->width >= 1 && shot->height >= 1) {
            imageW = shot->width;
            imageH = shot->height;
            // A snapshot on show makes the call return true and notify the host even if the live
            // buffers kept their size. The host still gets the displayed size, not the snapshot's.
            result = true;
        }
    }
    if (compareA) {
        if (const RenderViewBuffer* a = snapshotA.Find(currentAov)) {
            // The larger side wins on each axis so that both images fit: 1920x1080 with 1280x1440
            // gives 1920x1440.
            imageW = std::max(imageW, a->width);
            imageH = std::max(imageH, a->height);
        }
    }
    if (compareB) {
        if (const RenderViewBuffer* b = snapshotB.Find(currentAov)) {
            imageW = std::max(imageW, b->width);
            imageH = std::max(imageH, b->height);
        }
    }
    view->SetImageSize(imageW, imageH, (compareA || compareB) ? 1.0f : pixelAspect);
    if (result && host)
        host->WindowSizeChanged(displayedWidth, displayedHeight);
    return result;
}

void Framebuffer::ShowCurrentBuffers(NewLWFrameBuffer* view)
{
    if (!view)
        return;
    const bool live = displaySource == 0;
    if ((live && liveBuffers.empty()) || (!live && snapshotBuffers.empty())) {
        view->SetCurrentBuffer(nullptr);
        return;
    }
    // An index outside the list gives null, which is passed on to the view as it is.
    RenderViewBuffer* current = live ? liveBuffers.Find(currentAov) : snapshotBuffers.Find(currentSnapshotBuffer);
    if (!compareA && !compareB) {
        view->SetCurrentBuffer(current);
        return;
    }
    // With both flags set, A is on the left and B on the right. With one set, the current buffer
    // is on the left and that flag's snapshot on the right.
    RenderViewBuffer* left = (compareA && compareB) ? snapshotA.Find(currentAov) : current;
    RenderViewBuffer* right = compareB ? snapshotB.Find(currentAov) : snapshotA.Find(currentAov);
    view->SetCompareBuffers(left, right, compareA, compareB);
}
