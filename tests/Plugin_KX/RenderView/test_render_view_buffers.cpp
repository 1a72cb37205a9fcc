// The RenderView's buffers and its frame record: buffer resize and copy, the displayed size with
// its floor and cap, the point mapping, the view-size pass with its render stops, and the choice
// of the shown buffers.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderViewBuffers.h"
#include "RenderView/RenderViewHost.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The cap test compares these with the captured log text character for character. The two differ
// only in which side they say is capped.
const char* const kWidthWarning =
    "Framebuffer width or height cannot exceed 65536, capping width to 65536, please check your render settings";
// When both sides are too large, the test expects this one after the width warning.
const char* const kHeightWarning =
    "Framebuffer width or height cannot exceed 65536, capping height to 65536, please check your render settings";

// Pixel (x, y) holds its own coordinates, so a resample shows where each pixel came from.
void FillWithCoordinates(RenderViewBuffer& b, int32_t w, int32_t h, int32_t pixelType = 1)
{
    // Clearing starts from zero pixels, so nothing the buffer held before is resampled into the
    // pattern.
    b.Resize(w, h, pixelType, true);
    // Pixels lie row by row. The row index is widened to size_t before the multiplication, so the
    // offset is not computed in 32 bits.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.pixels[size_t(y) * w + x] = LWVector4{float(x), float(y), 0.5f, 1.0f};
}

// An empty buffer also counts as all zero, so callers check the pixel count separately.
bool AllZero(const RenderViewBuffer& b)
{
    for (const auto& p : b.pixels)
        if (!(p == LWVector4{}))
            return false;
    return true;
}

// Records what the record asks of its host, with the render state a test sets.
class RecordingHost final : public RenderViewHost {
public:
    // Render state handed back by the queries below. With all three false, nothing runs and no
    // stop is allowed.
    bool ipr = false;
    bool finalRender = false;
    bool canStop = false;
    // Names in call order, so one comparison checks both which calls were made and their sequence.
    std::vector<std::string> calls;
    // Starts at -1, which no reported size would be, so a missing WindowSizeChanged call shows up.
    int32_t sizeW = -1, sizeH = -1;

    void StopRender() override { calls.push_back("StopRender"); }
    void RequestIprUpdate() override { calls.push_back("RequestIprUpdate"); }
    // The two running queries leave no entry in calls, so a pass may ask them any number of times
    // without upsetting the expected lists.
    bool IsFinalRenderRunning() override { return finalRender; }
    bool IsIprRunning() override { return ipr; }
    bool CanStopFinalRender() override
    {
        // This query is recorded, unlike the two above, because the tests check that permission is
        // asked only when a final render is running and a stop was requested.
        calls.push_back("CanStopFinalRender");
        return canStop;
    }
    void WindowSizeChanged(int32_t w, int32_t h) override
    {
        calls.push_back("WindowSizeChanged");
        sizeW = w;
        sizeH = h;
    }
};

// Each pixel carries its old coordinates, so the expected source of every new pixel can be checked
// directly.
TEST(RenderViewBuffer, ResizeResamplesNearestNeighbourOnlyWhenAllowed)
{
    // Same pixel type, clear off: every new pixel comes from old (floor(oldW / w * x), floor(oldH / h * y)).
    struct Case {
        int32_t oldW, oldH, newW, newH;
    };
    // Covers shrinking, growing, shrinking one side while growing the other, spreading a single
    // pixel, and changing the height alone.
    for (const Case& c : std::vector<Case>{{4, 2, 2, 1}, {2, 2, 3, 3}, {7, 5, 3, 11}, {1, 1, 4, 2}, {5, 3, 5, 4}}) {
        SCOPED_TRACE(std::to_string(c.oldW) + "x" + std::to_string(c.oldH) + " -> " + std::to_string(c.newW) + "x" +
                     std::to_string(c.newH));
        RenderViewBuffer b;
        FillWithCoordinates(b, c.oldW, c.oldH);
        // The same pixel type as the fill and no clear: both are needed for the old pixels to be
        // resampled.
        b.Resize(c.newW, c.newH, 1, false);
        ASSERT_EQ(b.pixels.size(), size_t(c.newW) * c.newH);
        EXPECT_EQ(b.width, c.newW);
        EXPECT_EQ(b.height, c.newH);
        for (int32_t y = 0; y < c.newH; ++y)
            for (int32_t x = 0; x < c.newW; ++x) {
                // Multiplying before the integer division gives the floor without rounding error.
                // Going from width 2 to 3, x = 0, 1, 2 gives 0, 2 / 3 = 0 and 4 / 3 = 1.
                const LWVector4 want{float(c.oldW * x / c.newW), float(c.oldH * y / c.newH), 0.5f, 1.0f};
                // ASSERT stops at the first wrong pixel, so a bad resample does not print a
                // failure for each one.
                ASSERT_EQ(b.pixels[size_t(y) * c.newW + x], want) << "pixel " << x << ", " << y;
            }
    }

    // Anything else gives zero pixels.
    struct Zeroed {
        const char* what;
        int32_t newW, newH, newType;
        bool clear;
    };
    // Each row breaks one condition for resampling. The last keeps the 4 x 4 size, so it shows
    // that clear works even when the dimensions do not change.
    for (const Zeroed& z : std::vector<Zeroed>{{"pixel type changes", 8, 8, 5, false},
                                              {"clear with a new size", 8, 8, 1, true},
                                              {"clear with the same size", 4, 4, 1, true}}) {
        SCOPED_TRACE(z.what);
        RenderViewBuffer b;
        FillWithCoordinates(b, 4, 4);
        b.Resize(z.newW, z.newH, z.newType, z.clear);
        EXPECT_EQ(b.pixels.size(), size_t(z.newW) * z.newH);
        EXPECT_EQ(b.pixelType, z.newType);
        EXPECT_TRUE(AllZero(b));
    }
}

// Pins the shortcut for an unchanged pixel count: the storage is kept and only the dimensions
// change, with no resampling.
TEST(RenderViewBuffer, ResizeKeepsStorageOfTheSamePixelCountAndEmptiesAtZero)
{
    RenderViewBuffer b;
    FillWithCoordinates(b, 4, 2);
    const LWVector4* before = b.Data();
    // 4 x 2 and 2 x 4 both hold 8 pixels, so the address taken above must stay valid.
    b.Resize(2, 4, 1, false);
    EXPECT_EQ(b.Data(), before);
    EXPECT_EQ(b.width, 2);
    EXPECT_EQ(b.height, 4);
    // Index 3 was (3, 0) in the 4-wide layout and is now pixel (1, 1). A resample would have put
    // old pixel (4 * 1 / 2, 2 * 1 / 4) = (2, 0) there instead.
    EXPECT_EQ(b.pixels[3], (LWVector4{3, 0, 0.5f, 1})) << "same count: the old rows stay as they were";

    // One zero side is enough to empty the buffer: Data() then returns null and the buffer cannot
    // be shown.
    b.Resize(0, 4, 1, false);
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_FALSE(b.IsShowable());
    b.Resize(3, 3, 1, false);
    EXPECT_EQ(b.pixels.size(), 9u);
    EXPECT_TRUE(AllZero(b)) << "nothing to resample from an empty buffer";
}

// The limit is on the new pixel count and is exclusive: 2500 x 2499 = 6,247,500 is resampled,
// while 2500 x 2500 = 6,250,000 is left at other values.
TEST(RenderViewBuffer, ResampleStopsAtTheResampleLimit)
{
    // 2500 x 2499 is below the limit; 2500 x 2500 is the limit itself.
    for (const auto& [h, resampled] : std::vector<std::pair<int32_t, bool>>{{2499, true}, {2500, false}}) {
        SCOPED_TRACE(h);
        RenderViewBuffer b;
        // With a single source pixel, every resampled pixel must equal it, so looking at the first
        // and last pixel is enough.
        b.Resize(1, 1, 1, true);
        b.pixels[0] = LWVector4{1, 2, 3, 4};
        b.Resize(2500, h, 1, false);
        ASSERT_EQ(b.pixels.size(), size_t(2500) * h);
        EXPECT_EQ(b.pixels.front() == (LWVector4{1, 2, 3, 4}), resampled);
        EXPECT_EQ(b.pixels.back() == (LWVector4{1, 2, 3, 4}), resampled);
    }
}

// Copy construction and assignment both take the pixels and the size. The pixel type stays that of
// the destination: the default 0 for a new buffer, the earlier value for an assigned one.
TEST(RenderViewBuffer, CopyTakesPixelsAndSizeButNotTheKind)
{
    RenderViewBuffer src;
    FillWithCoordinates(src, 3, 2, 5);
    src.treatAsBeauty = true;

    RenderViewBuffer copy(src);
    EXPECT_EQ(copy.pixels, src.pixels);
    // The copy owns its own storage, so resizing or writing one buffer leaves the other alone.
    EXPECT_NE(copy.Data(), src.Data());
    EXPECT_EQ(copy.width, 3);
    EXPECT_EQ(copy.height, 2);
    EXPECT_EQ(copy.pixelType, 0);

    RenderViewBuffer target;
    // Type 2 differs from both the source's 5 and the default 0, so the check below can tell a
    // kept type from a copied or a reset one.
    target.Resize(1, 1, 2, true);
    target = src;
    EXPECT_EQ(target.pixels, src.pixels);
    EXPECT_EQ(target.width, 3);
    EXPECT_EQ(target.pixelType, 2) << "assignment keeps the target's kind";

    // Assigning through a reference makes source and target the same object. Locking one
    // std::mutex twice from the same thread is undefined behaviour, so assignment has to handle
    // this case apart.
    auto& same = target;
    target = same;
    EXPECT_EQ(target.pixels, src.pixels);
    // A successful try_lock takes the mutex, which is why it is unlocked again right after.
    EXPECT_TRUE(target.mutex.try_lock()) << "self-assignment left the mutex locked";
    target.mutex.unlock();
}

// Copies in both directions: each takes the lower-addressed mutex first.
TEST(RenderViewBuffer, CopyLocksTheLowerAddressFirstAndWaitsForAHolder)
{
    // Only the assignment can be checked for lock order. A buffer under construction is not
    // reachable from this thread until the copy is finished.
    for (const bool construct : {false, true}) {
        SCOPED_TRACE(construct ? "copy construction" : "assignment");
        // The buffers live in one array, so the target's address order is known.
        std::vector<RenderViewBuffer> pair(2);
        RenderViewBuffer& lower = pair[0];
        RenderViewBuffer& higher = pair[1];
        FillWithCoordinates(higher, 2, 2);
        std::unique_ptr<RenderViewBuffer> constructed;

        // Hold the higher one: a correct copy then holds the lower one while it waits.
        higher.mutex.lock();
        // Written by the copying thread and read here while that thread may still run, so it has
        // to be atomic.
        std::atomic<bool> done{false};
        std::thread copier([&] {
            if (construct)
                constructed = std::make_unique<RenderViewBuffer>(higher);
            else
                lower = higher;
            // Set after the copy returns, so a true value means the copy got past the held mutex.
            done = true;
        });
        bool sawLowerHeld = false;
        if (!construct) {
            // The deadline turns a copy that locks in the wrong order into a failed check. Without
            // it, such a copy would block on the higher mutex and this loop would spin forever.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!sawLowerHeld && std::chrono::steady_clock::now() < until) {
                // Getting the lock means the copier does not hold it yet. It is given back at once
                // so that the copier can take it; a refused lock is the sign being waited for.
                if (lower.mutex.try_lock())
                    lower.mutex.unlock();
                else
                    sawLowerHeld = true;
                std::this_thread::yield();
            }
        } else {
            // The new buffer's lock cannot be observed, so the thread is given time to reach the
            // source's mutex before done is read.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(done) << "the copy did not wait for the source's mutex";
        // Changed while the copy waits: it must see the new pixels.
        higher.pixels[0] = LWVector4{9, 9, 9, 9};
        // Lets the waiting copy go on. The pixel change above was made while this thread still
        // held the mutex, so the copy reads it whole.
        higher.mutex.unlock();
        // After the join no other thread uses the buffers, so the pixels are compared without
        // locking.
        copier.join();
        if (!construct) {
            EXPECT_TRUE(sawLowerHeld) << "the copy did not take the lower address first";
            EXPECT_EQ(lower.pixels, higher.pixels);
        } else {
            EXPECT_EQ(constructed->pixels, higher.pixels);
        }
    }
}

// Callers keep pointers to buffers, so growing or shrinking the list must not move the ones that
// stay. Find returns null for an index outside the list, negative ones included.
TEST(RenderViewBufferList, GrowingKeepsBuffersInPlaceAndFindChecksTheRange)
{
    RenderViewBufferList list;
    EXPECT_EQ(list.Find(0), nullptr);
    list.resize(2);
    RenderViewBuffer* first = list.Find(0);
    ASSERT_NE(first, nullptr);
    // Gives the first buffer a recognisable width, to show that its contents survive the growth as
    // well as its address.
    first->Resize(4, 4, 1, true);
    // Growing from 2 to 100 would make a plain vector reallocate and move its elements, leaving
    // the pointer taken above dangling.
    list.resize(100);
    EXPECT_EQ(list.Find(0), first);
    EXPECT_EQ(list[0].width, 4);
    EXPECT_EQ(list[99].width, 0) << "new buffers are empty";
    EXPECT_EQ(list.Find(100), nullptr);
    EXPECT_EQ(list.Find(-1), nullptr);
    list.resize(1);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.Find(0), first);
    EXPECT_EQ(list.Find(1), nullptr);
}

// Modes 0 to 3 are render size, fixed percentage, fit and fill; any other value falls back to the
// render size. Fractions are cut off and each side is at least 16.
TEST(Framebuffer, ComputeFrameSizeByScaleMode)
{
    struct Case {
        const char* what;
        int32_t mode;
        double percent;
        int32_t renderW, renderH, viewW, viewH;
        bool rotated;
        float aspect;
        int32_t wantW, wantH;
        // True for fit and fill, the modes whose size depends on the view and so has to be
        // computed again when the view changes.
        bool follows;
    };
    // Fitting 1920 x 1080 into 800 x 400 is limited by height: 400 / 1080 * 1920 = 711. Pixel
    // aspect 2 halves the box height to 200, giving 355 x 200. A turned view swaps its sides and
    // applies the aspect to the width: 800 x 400 at 0.5 fills 400 * 0.5 = 200 by 800. The fixed
    // percentage is held between 1 % and 500 times.
    const std::vector<Case> cases = {
        {"render size, floor per side", 0, 100, 40, 10, 800, 600, false, 1.0f, 40, 16, false},
        {"render size, floor on both sides", 0, 100, 3, 0, 800, 600, false, 1.0f, 16, 16, false},
        {"fixed 50 %", 1, 50, 1920, 1080, 10, 10, false, 1.0f, 960, 540, false},
        {"fixed 0.5 % is 1 %", 1, 0.5, 4000, 2000, 10, 10, false, 1.0f, 40, 20, false},
        {"fixed 80 000 % is 500x", 1, 80000, 20, 30, 10, 10, false, 1.0f, 10000, 15000, false},
        {"fit, limited by height", 2, 100, 1920, 1080, 800, 400, false, 1.0f, 711, 400, true},
        {"fit, limited by width", 2, 100, 1920, 1080, 1000, 1000, false, 1.0f, 1000, 562, true},
        {"fit, pixel aspect 2", 2, 100, 1920, 1080, 800, 400, false, 2.0f, 355, 200, true},
        {"fit, turned", 2, 100, 1920, 1080, 400, 800, true, 1.0f, 711, 400, true},
        {"fit, no render width", 2, 100, 0, 1080, 800, 400, false, 1.0f, 400, 400, true},
        {"fill", 3, 100, 1920, 1080, 800, 400, false, 2.0f, 800, 200, true},
        {"fill, turned", 3, 100, 1920, 1080, 800, 400, true, 0.5f, 200, 800, true},
        {"unknown mode keeps the render size", 7, 50, 300, 200, 800, 400, false, 1.0f, 300, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Framebuffer fb;
        fb.scaleMode = c.mode;
        fb.fixedPercent = c.percent;
        int32_t w = 0, h = 0;
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails.
        bool follows = !c.follows;
        fb.ComputeFrameSize(w, h, c.renderW, c.renderH, c.viewW, c.viewH, c.rotated, c.aspect, &follows);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
        EXPECT_EQ(follows, c.follows);
    }
}

// The cap is inclusive: 65536 passes without a warning, and 70000 is reduced to it. Each side is
// judged separately, so one oversized side leaves the other alone.
TEST(Framebuffer, SidesBeyondTheCapAreCappedWithOneWarningEach)
{
    struct Case {
        int32_t renderW, renderH, wantW, wantH;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {70000, 100, 65536, 100, {kWidthWarning}},
        {100, 70000, 100, 65536, {kHeightWarning}},
        {70000, 70000, 65536, 65536, {kWidthWarning, kHeightWarning}},
        {65536, 65536, 65536, 65536, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.renderW) + " x " + std::to_string(c.renderH));
        LogCapture log;
        log.Attach();
        Framebuffer fb;
        int32_t w = 0, h = 0;
        // The flag pointer is left out here, so callers that do not need to know whether the size
        // follows the view can omit it.
        fb.ComputeFrameSize(w, h, c.renderW, c.renderH, 800, 600, false, 1.0f);
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
        std::vector<std::string> warnings;
        // Every captured line goes into the list, so any additional message fails the comparison
        // as well.
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.level, 2) << line.text;
            warnings.push_back(line.text);
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Maps a point in the render to the frame as displayed, with the same mode and percentage rules as
// ComputeFrameSize and the result cut to whole pixels.
TEST(Framebuffer, MapPointByScaleMode)
{
    struct Case {
        const char* what;
        int32_t mode;
        double percent;
        int32_t x, y, renderW, renderH, viewW, viewH;
        bool rotated;
        float aspect;
        int32_t wantX, wantY;
    };
    // Fit maps 960 of 1920 to half of 711, which is 355, and the far corner to the frame size
    // itself. Turned fill in a 400 x 300 view at aspect 2 has a frame of 300 * 2 = 600 by 400, so
    // the middle point (50, 50) lands on (300, 200). Render size and unknown modes ignore the 50
    // %.
    const std::vector<Case> cases = {
        {"render size", 0, 50, 37, 12, 100, 100, 800, 400, false, 1.0f, 37, 12},
        {"fixed 50 %", 1, 50, 101, 51, 200, 200, 800, 400, false, 1.0f, 50, 25},
        // 0.7 is not exact: in single precision 90 x 0.7 truncates to 63, in double to 62.
        {"fixed 70 %, single precision", 1, 70, 90, 100, 200, 200, 800, 400, false, 1.0f, 63, 70},
        {"fixed 0.5 % is 1 %", 1, 0.5, 1000, 250, 2000, 2000, 800, 400, false, 1.0f, 10, 2},
        {"fit", 2, 100, 960, 540, 1920, 1080, 800, 400, false, 1.0f, 355, 200},
        {"fit, the far corner", 2, 100, 1920, 1080, 1920, 1080, 800, 400, false, 1.0f, 711, 400},
        {"fill", 3, 100, 100, 50, 400, 100, 800, 400, false, 1.0f, 200, 200},
        {"fill, turned, aspect 2", 3, 100, 50, 50, 100, 100, 400, 300, true, 2.0f, 300, 200},
        {"unknown mode", 9, 50, 5, 6, 100, 100, 800, 400, false, 1.0f, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Framebuffer fb;
        fb.scaleMode = c.mode;
        fb.fixedPercent = c.percent;
        // No case expects -1, so an output that is not written is noticed.
        int32_t x = -1, y = -1;
        fb.MapPoint(x, y, c.x, c.y, c.renderW, c.renderH, c.viewW, c.viewH, c.rotated, c.aspect);
        EXPECT_EQ(x, c.wantX);
        EXPECT_EQ(y, c.wantY);
    }
}

// A record with two AOVs and a view of a given widget size; the view need not be shown.
class ViewSizeTest : public ::testing::Test {
protected:
    // The view is given the record's address, which is why fb is declared before it: members are
    // built in declaration order and destroyed in reverse, so the record outlives the view.
    ViewSizeTest() : view(&fb, nullptr)
    {
        view.resize(800, 400);
        fb.aovs.resize(2);
        fb.aovs[0].name = "Beauty";
        // The two AOVs differ in pixel type and beauty flag, so a live buffer set up from the
        // wrong entry is detected.
        fb.aovs[0].pixelType = 1;
        fb.aovs[1].name = "Depth";
        fb.aovs[1].pixelType = 5;
        fb.aovs[1].treatAsBeauty = true;
        fb.renderWidth = 1920;
        fb.renderHeight = 1080;
        fb.scaleMode = 2;
        fb.pixelAspect = 1.5f;
    }
    // Asks for running renders to be dealt with first, the usual case here. Tests that need it
    // otherwise call ComputeViewSize themselves.
    bool Compute(RenderViewHost* h, bool force = false) { return fb.ComputeViewSize(h, &view, true, 0, force); }
    QSize ImageSize() const { return view.GetImage().size(); }

    Framebuffer fb;
    NewLWFrameBuffer view;
    RecordingHost host;
};

// With pixel aspect 1.5 the box is 800 x 266.67. Height limits the fit: 266.67 / 1080 * 1920 =
// 474.07, so the result is 474 x 266.
TEST_F(ViewSizeTest, FitResizesEveryLiveBufferAndTellsTheHost)
{
    // Fitted as the frame is: 800 across, 400 / 1.5 down.
    EXPECT_TRUE(Compute(&host));
    EXPECT_EQ(fb.displayedWidth, 474);
    EXPECT_EQ(fb.displayedHeight, 266);
    ASSERT_EQ(fb.liveBuffers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(fb.liveBuffers[i].width, 474);
        EXPECT_EQ(fb.liveBuffers[i].height, 266);
        EXPECT_EQ(fb.liveBuffers[i].pixels.size(), 474u * 266u);
        EXPECT_EQ(fb.liveBuffers[i].pixelType, fb.aovs[i].pixelType);
        EXPECT_EQ(fb.liveBuffers[i].treatAsBeauty, fb.aovs[i].treatAsBeauty);
    }
    // Both work arrays hold four entries for each cell of a square with side workArraySide,
    // whatever the displayed size is.
    EXPECT_EQ(fb.workArrays[0].size(), size_t(fb.workArraySide) * fb.workArraySide * 4);
    EXPECT_EQ(fb.workArrays[1].size(), fb.workArrays[0].size());
    EXPECT_EQ(ImageSize(), QSize(474, 266));
    EXPECT_FLOAT_EQ(view.GetPixelAspect(), 1.5f);
    // Nothing is running, so the host is only told the new size, and told once rather than once
    // per buffer.
    EXPECT_EQ(host.calls, std::vector<std::string>{"WindowSizeChanged"});
    EXPECT_EQ(host.sizeW, 474);
    EXPECT_EQ(host.sizeH, 266);
}

// The view-size pass sizes by the frame's rule: at pixel aspect 1 from the widget size alone; a
// frame begun for a document pixel aspect of 2 (aspect 1 / 2) fits the view's height over it, so
// that the buffers are the frame the IPR renders.
TEST_F(ViewSizeTest, SizeByScaleModeFromTheWidgetSize)
{
    struct Case {
        const char* what;
        int32_t mode;
        double percent;
        float aspect;
        int32_t renderW, renderH, viewW, viewH, wantW, wantH;
    };
    // The floor comes after the percentage: 1 % of 1920 x 1080 is 19 x 10, which becomes 19 x 16.
    // With aspect 0.5 a 640 x 360 view counts as 360 / 0.5 = 720 high, so fill gives 640 x 720,
    // while fit is limited by width to 640 x 360.
    const std::vector<Case> cases = {
        {"render size", 0, 100, 1.0f, 1920, 1080, 800, 400, 1920, 1080},
        {"fixed 50 %", 1, 50, 1.0f, 1920, 1080, 800, 400, 960, 540},
        {"fixed 0.5 % is 1 %, then the floor", 1, 0.5, 1.0f, 1920, 1080, 800, 400, 19, 16},
        {"fit, limited by height", 2, 100, 1.0f, 1920, 1080, 800, 400, 711, 400},
        {"fit, limited by width", 2, 100, 1.0f, 1920, 1080, 1000, 1000, 1000, 562},
        {"fill takes the widget size", 3, 100, 1.0f, 1920, 1080, 800, 400, 800, 400},
        {"fill, floor", 3, 100, 1.0f, 1920, 1080, 10, 400, 16, 400},
        {"pixel aspect 2: fill", 3, 100, 0.5f, 1920, 1080, 640, 360, 640, 720},
        {"pixel aspect 2: fit", 2, 100, 0.5f, 1920, 1080, 640, 360, 640, 360},
        {"pixel aspect 2: render size stays", 0, 100, 0.5f, 1920, 1080, 640, 360, 1920, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fb.scaleMode = c.mode;
        fb.fixedPercent = c.percent;
        fb.pixelAspect = c.aspect;
        fb.renderWidth = c.renderW;
        fb.renderHeight = c.renderH;
        view.resize(c.viewW, c.viewH);
        // The cases share one record, so the resize is forced rather than left to depend on the
        // size the previous case ended with.
        Compute(&host, true);
        EXPECT_EQ(fb.displayedWidth, c.wantW);
        EXPECT_EQ(fb.displayedHeight, c.wantH);
        EXPECT_EQ(ImageSize(), QSize(c.wantW, c.wantH));
        EXPECT_EQ(fb.liveBuffers[0].width, c.wantW);
        EXPECT_EQ(fb.liveBuffers[1].height, c.wantH);
    }
}

// The return value tells whether anything was resized or changed, not whether the image was sized:
// the image size is applied on each of these calls.
TEST_F(ViewSizeTest, ARepeatedCallResizesNothingButStillSizesTheImage)
{
    ASSERT_TRUE(Compute(&host));
    host.calls.clear();
    // A resize would take the new kind; an unchanged size must not touch the buffers.
    fb.aovs[0].pixelType = 3;
    // Puts a wrong size on the image, so the next call has to restore it even though the buffers
    // already fit.
    view.SetImageSize(16, 16, 1.0f);

    EXPECT_FALSE(Compute(&host));
    EXPECT_EQ(fb.liveBuffers[0].pixelType, 1);
    EXPECT_EQ(ImageSize(), QSize(474, 266));
    EXPECT_TRUE(host.calls.empty());

    EXPECT_TRUE(Compute(&host, true)) << "force resizes at the same size";
    EXPECT_EQ(fb.liveBuffers[0].pixelType, 3);
    EXPECT_EQ(host.calls, std::vector<std::string>{"WindowSizeChanged"});
}

// A running IPR is asked to update and the resize goes ahead. A running final render must first
// allow a stop; if it refuses, the pass returns false before it changes anything.
TEST_F(ViewSizeTest, RunningRendersAreStoppedOrUpdatedFirst)
{
    struct Case {
        const char* what;
        bool ipr, finalRender, canStop, stopFirst;
        bool result;
        std::vector<std::string> calls;
    };
    // The expected lists also fix the order: the update request or the stop comes before the size
    // message. Without stopFirst, a running final render is neither questioned nor stopped.
    const std::vector<Case> cases = {
        {"nothing runs", false, false, false, true, true, {"WindowSizeChanged"}},
        {"IPR gets an update request", true, false, false, true, true, {"RequestIprUpdate", "WindowSizeChanged"}},
        {"final render that may stop", false, true, true, true, true,
         {"CanStopFinalRender", "StopRender", "WindowSizeChanged"}},
        {"final render that may not stop", false, true, false, true, false, {"CanStopFinalRender"}},
        {"no stop asked", false, true, false, false, true, {"WindowSizeChanged"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sized once for a 100 x 50 render; then the render grows to 120 x 60.
        Framebuffer record;
        record.aovs = fb.aovs;
        record.renderWidth = 100;
        record.renderHeight = 50;
        // The null host keeps this preparation out of the recorded calls.
        ASSERT_TRUE(record.ComputeViewSize(nullptr, &view, true, 0, false));
        // A mark that resizing from 100 x 50 to 120 x 60 would not preserve in place, used to show
        // that a refusal leaves the pixels alone.
        record.liveBuffers[1].pixels[7] = LWVector4{1, 2, 3, 4};
        record.renderWidth = 120;
        record.renderHeight = 60;
        // Differs from both the old and the new size, so it shows whether the pass touched the
        // image at all.
        view.SetImageSize(16, 16, 1.0f);
        RecordingHost h;
        h.ipr = c.ipr;
        h.finalRender = c.finalRender;
        h.canStop = c.canStop;
        EXPECT_EQ(record.ComputeViewSize(&h, &view, c.stopFirst, 0, false), c.result);
        EXPECT_EQ(h.calls, c.calls);
        // A refusal has to leave the displayed size and every live buffer at the old 100 x 50, so
        // that they still agree with each other.
        const int32_t wantW = c.result ? 120 : 100, wantH = c.result ? 60 : 50;
        EXPECT_EQ(record.displayedWidth, wantW);
        EXPECT_EQ(record.displayedHeight, wantH);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(record.liveBuffers[i].width, wantW);
            EXPECT_EQ(record.liveBuffers[i].height, wantH);
        }
        if (c.result) {
            EXPECT_EQ(ImageSize(), QSize(120, 60));
            EXPECT_EQ(h.sizeW, 120);
        } else {
            EXPECT_EQ(record.liveBuffers[1].pixels[7], (LWVector4{1, 2, 3, 4})) << "a refused resize keeps the pixels";
            EXPECT_EQ(ImageSize(), QSize(16, 16)) << "and the image";
        }
    }
}

// The image may be larger than the live buffers: a compare or a shown snapshot sets its size,
// while displayedWidth and displayedHeight keep following the scale mode.
TEST_F(ViewSizeTest, ImageTakesTheLargerCompareBufferOrTheShownSnapshot)
{
    fb.snapshotA.resize(2);
    fb.snapshotB.resize(2);
    fb.currentAov = 1;
    // The larger side is taken from each buffer separately: 2000 from A and 900 from B give an
    // image of 2000 x 900, a size neither of them has.
    fb.snapshotA[1].Resize(2000, 300, 1, true);
    fb.snapshotB[1].Resize(100, 900, 1, true);
    fb.compareA = true;
    fb.compareB = true;
    ASSERT_TRUE(Compute(&host));
    EXPECT_EQ(ImageSize(), QSize(2000, 900));
    EXPECT_FLOAT_EQ(view.GetPixelAspect(), 1.0f) << "a compare shows square pixels";
    EXPECT_EQ(fb.displayedWidth, 474) << "the live buffers keep the displayed size";

    // An index past the compare lists counts as no buffer.
    fb.currentAov = 5;
    EXPECT_FALSE(Compute(&host));
    EXPECT_EQ(ImageSize(), QSize(474, 266));

    // A snapshot shown from source 1 gives its own size and counts as a change.
    fb.compareA = fb.compareB = false;
    fb.displaySource = 1;
    fb.snapshotBuffers.resize(1);
    fb.snapshotBuffers[0].Resize(320, 240, 1, true);
    host.calls.clear();
    // True although the live buffers already have the right size, because showing a snapshot
    // counts as a change by itself.
    EXPECT_TRUE(Compute(&host));
    EXPECT_EQ(ImageSize(), QSize(320, 240));
    EXPECT_FLOAT_EQ(view.GetPixelAspect(), 1.5f);
    EXPECT_EQ(host.sizeW, 474) << "the host hears the displayed size";
    // Only one snapshot exists, so index 3 finds nothing and the image returns to the live size.
    fb.currentSnapshotBuffer = 3;
    EXPECT_FALSE(Compute(&host));
    EXPECT_EQ(ImageSize(), QSize(474, 266));
}

// A missing view ends the pass before any buffer is made or the host is called, even when forced.
// A missing host only drops the notifications.
TEST_F(ViewSizeTest, NoViewChangesNothing)
{
    EXPECT_FALSE(fb.ComputeViewSize(&host, nullptr, true, 0, true));
    EXPECT_TRUE(fb.liveBuffers.empty());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(Compute(nullptr)) << "without a host the buffers are resized all the same";
    EXPECT_EQ(fb.liveBuffers.size(), 2u);
}

TEST_F(ViewSizeTest, EachLiveBufferIsResizedUnderItsMutex)
{
    ASSERT_TRUE(Compute(&host));
    // A render thread in the middle of a block: the resize has to wait for it.
    std::atomic<bool> holding{false}, released{false};
    std::thread render([&] {
        std::lock_guard<std::mutex> lock(fb.liveBuffers[1].mutex);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fb.liveBuffers[1].pixels[0] = LWVector4{1, 1, 1, 1};
        released = true;
    });
    // Starting the resize earlier could let it get the mutex before the render thread does, and
    // the test would prove nothing.
    while (!holding)
        std::this_thread::yield();
    // The displayed size has to change, or the pass would skip the buffers. In 400 x 400 the width
    // now limits the fit: 400 / 1920 * 1080 = 225, so the frame is 400 x 225.
    view.resize(400, 400);
    EXPECT_TRUE(Compute(&host));
    // Read before the join, since after it the flag would be true even if the resize had not
    // waited.
    EXPECT_TRUE(released) << "the resize did not wait for the render thread";
    render.join();
    EXPECT_EQ(fb.liveBuffers[1].width, 400);
}

// A single B or A compares with the live buffer on the left; both together compare A on the left
// with B on the right. Without live buffers, compare stays off even if both flags are set.
TEST(Framebuffer, ShowCurrentBuffersPicksTheShownBuffers)
{
    enum Src { None, Live, Snap, A, B, Other };
    struct Case {
        const char* what;
        int32_t source;
        int64_t aov, snapshot;
        bool compareA, compareB;
        size_t liveCount;
        bool compare;
        Src left, right;
    };
    // In the last row index 3 is valid for the 4 live buffers but not for the 2 entries in A and
    // B. Compare stays on with both sides empty and does not fall back to the live buffer.
    const std::vector<Case> cases = {
        {"live buffer", 0, 1, 0, false, false, 2, false, Live, None},
        {"no live buffers", 0, 0, 0, true, true, 0, false, None, None},
        {"live index past the list", 0, 2, 0, false, false, 2, false, None, None},
        {"snapshot buffer", 1, 0, 1, false, false, 2, false, Snap, None},
        {"snapshot index past the list", 1, 0, 2, false, false, 2, false, None, None},
        {"compare with A", 0, 1, 0, true, false, 2, true, Live, A},
        {"compare with B", 0, 1, 0, false, true, 2, true, Live, B},
        {"compare A with B", 0, 1, 0, true, true, 2, true, A, B},
        {"compare past the A and B lists", 0, 3, 0, true, true, 4, true, None, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Framebuffer fb;
        NewLWFrameBuffer view(&fb, nullptr);
        fb.liveBuffers.resize(c.liveCount);
        fb.snapshotBuffers.resize(2);
        fb.snapshotA.resize(2);
        fb.snapshotB.resize(2);
        fb.displaySource = c.source;
        fb.currentAov = c.aov;
        fb.currentSnapshotBuffer = c.snapshot;
        fb.compareA = c.compareA;
        fb.compareB = c.compareB;
        // Turns the expected kind into the buffer's address. It uses the record's own lists, so
        // the checks compare identity rather than contents.
        auto pick = [&](Src s) -> RenderViewBuffer* {
            switch (s) {
            case Live: return fb.liveBuffers.Find(c.aov);
            case Snap: return fb.snapshotBuffers.Find(c.snapshot);
            case A: return fb.snapshotA.Find(c.aov);
            case B: return fb.snapshotB.Find(c.aov);
            default: return nullptr;
            }
        };
        // Something stale the call has to replace.
        RenderViewBuffer stale;
        view.SetCompareBuffers(&stale, &stale, false, false);

        fb.ShowCurrentBuffers(&view);
        EXPECT_EQ(view.IsCompareOn(), c.compare);
        EXPECT_EQ(view.GetCurrentBuffer(), pick(c.left));
        // The right side is checked only while comparing; outside a compare this test demands
        // nothing of it.
        if (c.compare) {
            EXPECT_EQ(view.GetRightBuffer(), pick(c.right));
        }
        // Find can return null, and two nulls would compare equal above, so this makes sure a
        // named buffer really exists.
        if (c.left != None) {
            EXPECT_NE(view.GetCurrentBuffer(), nullptr);
        }
    }
}

} // namespace
