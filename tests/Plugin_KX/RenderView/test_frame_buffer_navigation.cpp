// The image view's navigation (zoom table, wheel, drags, framing, turns), its render region and
// its overlay items, picking and pixel listener, driven by events sent to its viewport.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderViewBuffers.h"
#include "RenderView/RenderViewHost.h"

#include <lw/lwtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsPixmapItem>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// The tests send mouse, wheel and key events straight to a live view and check its state, its
// signals and where image pixels land on screen. The Navigation fixture starts each test from a
// settled 1000 x 700 view with a 320 x 240 image and no frame record or host; tests that need
// those, or a different set-up, build their own view. Delivery is synchronous, so results can be
// checked right after each event. Positions are mostly computed with MapFromImagePixel, because
// the image's home position is not the exact centre. The small host and listener classes count or
// record what the view calls.
void RunEvents(int ms)
{
    QEventLoop loop;
    // The timer is armed before exec(), which does not return until the loop is told to quit.
    // Queued events and other timers run in the meantime.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// By Qt's convention, button is the one that changed and buttons are those held after the event. A
// press is thus sent as Left with Left, a move as NoButton with Left, and a release as Left with
// NoButton.
void Mouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The event can live on the stack, because sendEvent handles it before returning; postEvent
    // would need one on the heap.
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(w, &event);
}

// The delta goes in as a vertical angle delta, where 120 is one wheel notch and a negative value
// turns towards the user. The pixel delta stays empty.
void Wheel(QWidget* w, const QPoint& pos, int delta)
{
    QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// Counts the display-size passes and answers as a running IPR.
class SizeHost final : public RenderViewHost {
public:
    // With an IPR reported as running, a pass that has to restart it calls RequestIprUpdate, which
    // makes those passes countable.
    bool IsIprRunning() override { return true; }
    void RequestIprUpdate() override { ++iprUpdates; }
    int iprUpdates = 0;
};

class Recorder final : public FrameBufferMouseListener {
public:
    // Only a move passes on the held flag given by the view. Press and release store a fixed
    // value, so held is worth checking on 'm' events alone.
    void OnMouseMove(const QPoint& p, bool held) override { events.push_back({'m', p, held}); }
    void OnMouseRelease(const QPoint& p) override { events.push_back({'r', p, false}); }
    void OnMousePress(const QPoint& p) override { events.push_back({'p', p, true}); }
    struct Event {
        char kind;
        QPoint pixel;
        bool held;
    };
    std::vector<Event> events;
};

// The view with its event handlers reachable.
class TestView final : public NewLWFrameBuffer {
public:
    // With a null frame record and a null host, the fixture's tests also show that navigation
    // needs neither.
    TestView() : NewLWFrameBuffer(nullptr, nullptr) {}
    using NewLWFrameBuffer::mouseReleaseEvent;
};

// A 320 x 240 image in a shown 1000 x 700 view.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(1000, 700);
        view.show();
        // Lets the show and resize events arrive before an image is set, so the view already has
        // its final size.
        QCoreApplication::processEvents();
        SetImage(320, 240);
    }
    void SetImage(int w, int h, float aspect = 1.0f)
    {
        // The size takes effect in the drawn image through updateFrame, which runs here directly.
        // The check after it makes sure that no queued update can change the view in the middle of
        // a test.
        view.SetImageSize(w, h, aspect);
        view.updateFrame();
        ASSERT_FALSE(view.IsUpdatePending());
    }
    QWidget* vp() { return view.viewport(); }
    // The view point of an image pixel's top-left corner.
    QPoint ViewOf(const QPoint& pixel) { return view.MapFromImagePixel(pixel); }
    QPointF ItemPos() const { return view.GetImageItem()->pos(); }

    TestView view;
};

TEST_F(Navigation, TheZoomTableAndItsSteps)
{
    // Going up, step n adds 5n percent to the step before, which gives 100 + 5n(n + 1)/2. Step 4
    // is 100 + 50 = 150 and step 12 is 100 + 390 = 490.
    const std::vector<int> up = {100, 105, 115, 130, 150, 175, 205, 240, 280, 325, 375, 430, 490};
    for (size_t n = 0; n < up.size(); ++n)
        EXPECT_EQ(NewLWFrameBuffer::ZoomPercent(int(n)), up[n]) << n;
    // Going down, five steps of 5 lead to 75, five of 4 to 55, five of 3 to 40 and five of 2 to
    // 30; from there each step takes 1. Entry n belongs to step -1 - n.
    const std::vector<int> down = {95, 90, 85, 80, 75, 71, 67, 63, 59, 55, 52, 49, 46, 43, 40, 38, 36, 34, 32, 30,
                                   29, 28, 27, 26, 25, 24};
    for (size_t n = 0; n < down.size(); ++n)
        EXPECT_EQ(NewLWFrameBuffer::ZoomPercent(-1 - int(n)), down[n]) << n;
    // Step -20 is 30 percent and each further step takes one off, so -49 is the last step that
    // still gives at least 1 percent.
    EXPECT_EQ(NewLWFrameBuffer::ZoomPercent(-49), 1);

    // Notches from step 0, one event each.
    struct Case {
        int notches;
        int percent;
    };
    for (const Case c : {Case{-1, 95}, Case{-2, 90}, Case{1, 105}, Case{4, 150}}) {
        // Steps add up from one event to the next, so each case has to start from step 0.
        view.ResetView();
        for (int i = 0; i < std::abs(c.notches); ++i)
            Wheel(vp(), QPoint(500, 350), c.notches > 0 ? 120 : -120);
        EXPECT_FLOAT_EQ(view.GetZoom(), c.percent / 100.0f) << c.notches;
        EXPECT_EQ(view.GetZoomStep(), c.notches);
    }

    // Half a notch truncates to no step.
    view.ResetView();
    Wheel(vp(), QPoint(500, 350), 120);
    // 60 / 120 is half a notch, which the integer step drops, so both the zoom and the step stay
    // at the first notch.
    Wheel(vp(), QPoint(500, 350), 60);
    EXPECT_FLOAT_EQ(view.GetZoom(), 1.05f);
    EXPECT_EQ(view.GetZoomStep(), 1);

    // Fifty single notches stop at 1 % on step -49; one fifty-notch event gives 1 % on step 0.
    view.ResetView();
    for (int i = 0; i < 50; ++i)
        Wheel(vp(), QPoint(500, 350), -120);
    // A step that would fall below 1 percent sets the zoom to 1 percent but is not stored. The
    // fiftieth notch therefore leaves step -49, while the single large event below leaves the step
    // where it began, at 0.
    EXPECT_FLOAT_EQ(view.GetZoom(), 0.01f);
    EXPECT_EQ(view.GetZoomStep(), -49);
    view.ResetView();
    Wheel(vp(), QPoint(500, 350), -50 * 120);
    EXPECT_FLOAT_EQ(view.GetZoom(), 0.01f);
    EXPECT_EQ(view.GetZoomStep(), 0);
}

TEST_F(Navigation, AHugeWheelDeltaIsClamped)
{
    // Without the clamp the table's float goes into an int out of its range.
    Wheel(vp(), QPoint(500, 350), INT_MAX);
    // INT_MAX is almost 18 million notches. The table grows with the square of the step, so its
    // value there would be near 8e14 percent, far beyond an int. The step is limited before the
    // table is used.
    EXPECT_EQ(view.GetZoomStep(), NewLWFrameBuffer::kMaxZoomStep);
    EXPECT_FLOAT_EQ(view.GetZoom(), NewLWFrameBuffer::ZoomPercent(1000) / 100.0f);
    // Far below 1 % the zoom stops there and the step stays.
    Wheel(vp(), QPoint(500, 350), INT_MIN);
    EXPECT_EQ(view.GetZoomStep(), NewLWFrameBuffer::kMaxZoomStep);
    EXPECT_FLOAT_EQ(view.GetZoom(), 0.01f);
}

// Covers two ways of zooming that do not follow the table: the linear mode, and the drag that sets
// any zoom and then has to find a matching step.
TEST_F(Navigation, LinearZoomAndTheZoomDrag)
{
    view.SetLinearZoom(true);
    for (int i = 0; i < 3; ++i)
        Wheel(vp(), QPoint(500, 350), 120);
    EXPECT_EQ(view.GetZoomStep(), 3);
    // Linear zoom adds 5 percent a step, so three steps give 115, where the table would give 130.
    EXPECT_NEAR(view.GetZoom(), 1.15f, 1e-6);

    // Alt+right drags zoom by 1/2500 a pixel to the right.
    view.SetLinearZoom(false);
    view.ResetView();
    QSignalSpy zoomed(&view, &NewLWFrameBuffer::zoomChanged);
    Mouse(vp(), QEvent::MouseButtonPress, QPoint(300, 300), Qt::RightButton, Qt::RightButton, Qt::AltModifier);
    EXPECT_EQ(view.GetMouseMode(), 2);
    // Five moves of 50 pixels each add 50/2500 = 0.02, which makes 1.1 in all.
    for (int x = 350; x <= 550; x += 50)
        Mouse(vp(), QEvent::MouseMove, QPoint(x, 300), Qt::NoButton, Qt::RightButton, Qt::AltModifier);
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(550, 300), Qt::RightButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_NEAR(view.GetZoom(), 1.1f, 1e-5);
    EXPECT_EQ(view.GetMouseMode(), 0);
    // One signal for each move; neither the press nor the release changes the zoom.
    EXPECT_EQ(zoomed.count(), 5);
    // The step follows the zoom set from outside: 110 % lies between 105 and 115.
    EXPECT_EQ(view.GetZoomStep(), 2);
}

TEST_F(Navigation, WheelZoomKeepsThePixelUnderTheCursor)
{
    // The recorded core calls are cleared first, so that any found at the end must come from the
    // wheel events.
    LWTest_ClearDisplayCalls();
    // A point away from the middle, since zooming about the view's centre would keep a central
    // pixel in place as well.
    const QPoint cursor(431, 287);
    const QPoint pixel = view.ImagePixelAt(cursor);
    // The steps run up to 3, down to -3 and back to -1, so the anchor is checked while enlarging,
    // while reducing and across 100 percent. An error that built up from event to event would
    // show.
    for (int delta : {120, 120, 120, -120, -120, -120, -120, -120, -120, 240}) {
        Wheel(vp(), cursor, delta);
        EXPECT_EQ(view.ImagePixelAt(cursor), pixel) << view.GetZoom();
    }
    // Zooming needs no new picture from the core.
    EXPECT_TRUE(LWTest_DisplayCalls().empty());
    EXPECT_FALSE(view.IsUpdatePending());
}

TEST_F(Navigation, AltDragPansByTheMouseMovement)
{
    // The image item does not start at (0, 0) but at its home position, so the pan is checked as a
    // difference.
    const QPointF before = ItemPos();
    Mouse(vp(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(view.IsPanning());
    Mouse(vp(), QEvent::MouseMove, QPoint(120, 110), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    Mouse(vp(), QEvent::MouseMove, QPoint(140, 120), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(140, 120), Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_FALSE(view.IsPanning());
    EXPECT_EQ(ItemPos() - before, QPointF(40, 20));
    // The bucket item starts at (0, 0) and moves by the same amount as the image, which keeps its
    // marks over the pixels they belong to.
    EXPECT_EQ(view.GetBucketObject()->pos(), QPointF(40, 20));

    view.centerView();
    EXPECT_EQ(ItemPos(), view.HomePosition());
}

TEST_F(Navigation, ShiftLocksTheCameraDragToItsFirstAxis)
{
    // With the interactive camera on, the Alt drag that would pan goes out as mouseMoveAltPressed
    // signals instead.
    view.SetInteractiveCamera(true);
    QSignalSpy orbit(&view, &NewLWFrameBuffer::mouseMoveAltPressed);
    const auto shift = Qt::AltModifier | Qt::ShiftModifier;
    Mouse(vp(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_EQ(view.GetMouseMode(), 5);
    EXPECT_FALSE(view.IsPanning());
    // The first move with Shift held is (10, 3). The larger part is x, so the drag is locked to x
    // and y is sent as 0.
    Mouse(vp(), QEvent::MouseMove, QPoint(110, 103), Qt::NoButton, Qt::LeftButton, shift);
    // The move is (2, 17), mostly vertical, but the lock holds while Shift stays down, so (2, 0)
    // is sent.
    Mouse(vp(), QEvent::MouseMove, QPoint(112, 120), Qt::NoButton, Qt::LeftButton, shift);
    // Shift is released, so the lock ends and the whole move of (3, 5) is sent. Each signal
    // carries the distance from the event before, not from the press.
    Mouse(vp(), QEvent::MouseMove, QPoint(115, 125), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    ASSERT_EQ(orbit.count(), 3);
    EXPECT_EQ(orbit[0][0].toPointF(), QPointF(10, 0));
    EXPECT_EQ(orbit[1][0].toPointF(), QPointF(2, 0));
    EXPECT_EQ(orbit[2][0].toPointF(), QPointF(3, 5));
    EXPECT_EQ(view.GetAxisLock(), 0);
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(115, 125), Qt::LeftButton, Qt::NoButton);

    // The wheel drives the camera instead of the zoom.
    QSignalSpy wheel(&view, &NewLWFrameBuffer::mouseWheel);
    Wheel(vp(), QPoint(100, 100), 240);
    ASSERT_EQ(wheel.count(), 1);
    // The signal counts in notches: 240 / 120 = 2. The zoom must stay at 1 because the wheel now
    // belongs to the camera.
    EXPECT_FLOAT_EQ(wheel[0][0].toFloat(), 2.0f);
    EXPECT_FLOAT_EQ(view.GetZoom(), 1.0f);
}

TEST_F(Navigation, FramingAndTurns)
{
    // 320 x 240 in 1000 x 700: the height limits.
    view.frameAll();
    // The smaller ratio wins: 700/240 is about 2.92, while 1000/320 = 3.125 would push the image
    // out of the view in height.
    EXPECT_NEAR(view.GetZoom(), 700.0 / 240.0, 1e-5);
    EXPECT_EQ(ItemPos(), view.HomePosition());
    const float all = view.GetZoom();
    // Changes the zoom and shifts the image, so that the next call has something to restore.
    // Without a visible region, frameSelected frames the whole image.
    Wheel(vp(), QPoint(10, 10), 120);
    view.frameSelected(); // the region is hidden
    EXPECT_FLOAT_EQ(view.GetZoom(), all);

    // A quarter turn swaps the sides: 240 wide in 1000, 320 high in 700.
    view.SetTransform(false, false, 90.0f);
    EXPECT_TRUE(view.IsQuarterTurned());
    view.frameAll();
    // Turned, the image needs 240 across and 320 down. The limits are 1000/240, about 4.17, and
    // 700/320, about 2.19, so the height decides again.
    EXPECT_NEAR(view.GetZoom(), 700.0 / 320.0, 1e-5);
    view.SetTransform(false, false, -90.0f);
    view.SetImageSize(240, 320, 1.0f);
    view.updateFrame();
    view.frameAll(); // turned back to 320 x 240 on screen: the height limits again
    EXPECT_NEAR(view.GetZoom(), 700.0 / 240.0, 1e-5);
    SetImage(320, 240);
    view.SetTransform(false, false, 0.0f);
    EXPECT_FALSE(view.IsQuarterTurned());

    // Flip H twice is once.
    view.SetTransform(true, false, 0.0f);
    // SetTransform takes the state to reach, not a toggle, so the same call again must leave the
    // image flipped.
    view.SetTransform(true, false, 0.0f);
    EXPECT_EQ(view.GetImageItem()->transform().m11(), -1.0);
    EXPECT_TRUE(view.IsFlippedH());
    view.SetTransform(false, false, 0.0f);
    EXPECT_EQ(view.GetImageItem()->transform().m11(), 1.0);

    // A region frames to 95 % of the limiting side (its edges counted both: 121 rows).
    view.ResetView();
    view.SetRegionMode(true);
    view.SetRegionRect(QRect(0, 0, 160, 120));
    view.frameSelected();
    // The height limits here too: 700/121 is about 5.79 and 1000/161 about 6.21. At 95 percent the
    // zoom is about 5.5, leaving a small border around the region.
    EXPECT_NEAR(view.GetZoom(), 700.0 / 121.0 * 0.95, 1e-4);
    const QRect shown = view.GetRegionRect();
    const QPoint centre = view.MapFromImagePixel(shown.center());
    // One image pixel covers over five view pixels at this zoom and the centre is a whole pixel,
    // so it can land several view pixels off the middle.
    EXPECT_NEAR(centre.x(), 500, 8);
    EXPECT_NEAR(centre.y(), 350, 8);
}

TEST_F(Navigation, SetZoomMappingsAndKeys)
{
    QSignalSpy zoomed(&view, &NewLWFrameBuffer::zoomChanged);
    view.SetZoom(2.0f);
    // Setting the same zoom again must emit nothing, hence the single signal expected below.
    view.SetZoom(2.0f);
    ASSERT_EQ(zoomed.count(), 1);
    EXPECT_EQ(view.DisplayedImageRect(), QRect(0, 0, 640, 480));
    // Half the unzoomed size, which puts the item's origin at the middle of the image. The value
    // does not change with the zoom.
    EXPECT_EQ(view.GetImageItem()->offset(), QPointF(-160, -120));
    // Enlarged pixels keep hard edges, while a reduced image, checked further down, is smoothed.
    EXPECT_EQ(view.GetImageItem()->transformationMode(), Qt::FastTransformation);
    // The view point of pixel (10, 20) maps back to it, in zoomed units.
    const QPoint p = view.MapFromImagePixel(QPoint(10, 20));
    EXPECT_EQ(view.ImagePixelAt(p), QPoint(10, 20));
    // The two mappings differ in their units: ImagePixelAt gives the pixel of the image,
    // MapToImagePixel the same place multiplied by the zoom of 2.
    EXPECT_EQ(view.MapToImagePixel(p), QPoint(20, 40));
    // Item point (0, 0) is the image's top-left corner on screen.
    EXPECT_EQ(view.MapItemPointToView(QPoint(0, 0)), view.MapFromImagePixel(QPoint(0, 0)));
    view.SetZoom(0.5f);
    EXPECT_EQ(view.GetImageItem()->transformationMode(), Qt::SmoothTransformation);
    EXPECT_EQ(view.GetZoomStep(), -12); // the first step at most 50 %: 49

    QSignalSpy pick(&view, &NewLWFrameBuffer::enterColorPickMode);
    QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
    // Key events go to the view itself, whereas mouse and wheel events go to its viewport.
    QApplication::sendEvent(&view, &ctrl);
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier);
    QApplication::sendEvent(&view, &plain);
    EXPECT_EQ(pick.count(), 1);
}

// ---- region

TEST_F(Navigation, TheDefaultRegionAndRegionMode)
{
    SetImage(100, 100);
    int32_t l = 0, r = 0, t = 0, b = 0;
    view.GetRegion(l, r, t, b);
    // GetRegion fills its arguments in the order left, right, top, bottom. The default region is
    // the middle half of the image, 25 to 75 on each axis of a 100 x 100 image.
    EXPECT_EQ(std::vector<int>({l, r, t, b}), std::vector<int>({25, 75, 25, 75}));
    EXPECT_TRUE(view.GetRegionObject()->IsHidden());

    QSignalSpy changed(&view, &NewLWFrameBuffer::regionEnabledChanged);
    view.SetRegionMode(true);
    // The mode is already on, so the repeated call must not emit a second signal.
    view.SetRegionMode(true);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(view.GetRegionObject()->isVisible());
    EXPECT_TRUE(view.GetRegionObject()->GetPivot(RegionPivotObject::Top)->isVisible());
    view.SetRegionMode(false);
    EXPECT_FALSE(view.GetRegionObject()->GetPivot(RegionPivotObject::Top)->isVisible());
    // Off keeps the rectangle.
    view.GetRegion(l, r, t, b);
    EXPECT_EQ(l, 25);
}

// This test builds its own view, because the size pass needs a frame record and the IPR restart
// needs a host that reports one as running.
TEST(RegionDrawing, AShiftClickGivesAnEmptyRectangleAndAForcedSizePass)
{
    Framebuffer record;
    SizeHost host;
    record.aovs.resize(1);
    record.aovs[0].pixelType = 1;
    record.renderWidth = 320;
    record.renderHeight = 240;
    NewLWFrameBuffer view(&record, &host);
    view.resize(1000, 700);
    view.show();
    QCoreApplication::processEvents();
    view.SetImageSize(320, 240, 1.0f);
    view.updateFrame();
    // Showing and sizing the view may already have asked for updates, so the count is taken as a
    // baseline.
    const int before = host.iprUpdates;

    QSignalSpy enable(&view, &NewLWFrameBuffer::enableRegion);
    const QPoint at = view.MapFromImagePixel(QPoint(100, 60)) + QPoint(0, 0);
    Mouse(view.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_TRUE(view.IsRegionDrawing());
    EXPECT_EQ(enable.count(), 1);
    Mouse(view.viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_FALSE(view.IsRegionDrawing());
    // A click without a move still sets the region, with both corners on the same pixel. A QRect
    // built from two points counts both, so this one is one pixel wide and high.
    EXPECT_EQ(view.GetRegionRect(), QRect(QPoint(100, 60), QPoint(100, 60)));
    // The forced pass restarts the IPR for the new region.
    EXPECT_EQ(host.iprUpdates, before + 1);

    // A drag from (100, 60) to (200, 160), drawn backwards.
    const QPoint to = view.MapFromImagePixel(QPoint(200, 160));
    Mouse(view.viewport(), QEvent::MouseButtonPress, to, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(view.viewport(), QEvent::MouseMove, (at + to) / 2, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    // While a region is being drawn its handles do not react to the mouse; the release makes them
    // interactive again.
    EXPECT_FALSE(view.GetRegionObject()->GetPivot(0)->IsInteractive());
    Mouse(view.viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, Qt::ShiftModifier);
    Mouse(view.viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_TRUE(view.GetRegionObject()->GetPivot(0)->IsInteractive());
    int32_t l = 0, r = 0, t = 0, b = 0;
    view.GetRegion(l, r, t, b);
    // The drag ran from the lower right to the upper left, yet left stays below right and top
    // below bottom, because the corners are put in order.
    EXPECT_EQ(std::vector<int>({l, r, t, b}), std::vector<int>({100, 200, 60, 160}));
}

// A final render in progress, which the view may stop for a resize.
class RenderingHost final : public RenderViewHost {
public:
    bool IsFinalRenderRunning() override { return true; }
    bool CanStopFinalRender() override { return true; }
    void StopRender() override { ++stops; }
    int stops = 0;
};

TEST(ViewResize, StopsARunningRenderOnlyWhenTheDisplayedSizeChanges)
{
    // Render size (mode 0) ignores the widget's size; fit (mode 2) follows it.
    const struct {
        int32_t scaleMode;
        int stops;
    } cases[] = {{0, 0}, {2, 1}};
    for (const auto& c : cases) {
        Framebuffer record;
        RenderingHost host;
        record.aovs.resize(1);
        record.aovs[0].pixelType = 1;
        record.renderWidth = 320;
        record.renderHeight = 240;
        record.scaleMode = c.scaleMode;
        NewLWFrameBuffer view(&record, &host);
        // For a 320 x 240 picture both widget sizes are limited by their height, which grows from
        // 70 to 346. Fit mode must therefore choose another size, while mode 0 keeps the render
        // size.
        view.resize(200, 70);
        view.show();
        QCoreApplication::processEvents();
        // Showing the view can itself stop the render, so the count starts again just before the
        // resize under test.
        host.stops = 0;
        view.resize(800, 346);
        QCoreApplication::processEvents();
        EXPECT_EQ(host.stops, c.stops) << c.scaleMode;
    }
}

TEST_F(Navigation, DraggingPivotsSwapsRolesAndClampsToTheImage)
{
    view.SetRegionMode(true);
    view.SetRegionRect(QRect(80, 60, 160, 120)); // 80..240 x 60..180
    RegionObject* region = view.GetRegionObject();
    RegionPivotObject* dragged = region->GetPivot(RegionPivotObject::TopLeft);
    // Handles are pressed where they really are on screen, taken from their scene position, so the
    // test does not depend on how they are placed around the rectangle.
    auto viewOf = [this](const QGraphicsItem* item) { return view.mapFromScene(item->scenePos()); };

    // The top-left handle dragged past the bottom-right one becomes the bottom-right one.
    const QPoint from = viewOf(dragged);
    const QPoint to = view.MapFromImagePixel(QPoint(280, 200));
    Mouse(vp(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(dragged->IsDragging());
    Mouse(vp(), QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    // The handle object stays the same while its role changes, so the drag goes on with the same
    // item. Both the region's lookup and the handle's own id have to follow.
    EXPECT_EQ(region->GetPivot(RegionPivotObject::BottomRight), dragged);
    EXPECT_EQ(dragged->GetId(), RegionPivotObject::BottomRight);
    int32_t l = 0, r = 0, t = 0, b = 0;
    view.GetRegion(l, r, t, b);
    // The corner opposite the dragged one, (240, 180), stays fixed and is now the top left; the
    // dragged handle gives (280, 200).
    EXPECT_EQ(std::vector<int>({l, r, t, b}), std::vector<int>({240, 280, 180, 200}));
    // After the swap each id must still lead to a handle that reports the same id. If one side
    // were missed, a later drag would move the wrong edge.
    for (PivotID id = 0; id < 8; ++id)
        EXPECT_EQ(region->GetPivot(id)->GetId(), id);

    // The top-right handle dragged far outside sticks to the image's corner.
    RegionPivotObject* corner = region->GetPivot(RegionPivotObject::TopRight);
    const QPoint cornerFrom = viewOf(corner);
    Mouse(vp(), QEvent::MouseButtonPress, cornerFrom, Qt::LeftButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseMove, QPoint(990, 5), Qt::NoButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(990, 5), Qt::LeftButton, Qt::NoButton);
    // Handles keep their place as a fraction of the image, limited to 0 to 1. The point (990, 5)
    // is to the right of the image and above it, which gives (1, 0).
    EXPECT_DOUBLE_EQ(corner->GetFractionX(), 1.0);
    EXPECT_DOUBLE_EQ(corner->GetFractionY(), 0.0);
    // Column 320 is one past the last pixel: the fraction 1.0 means the image's right edge, not
    // its last column.
    EXPECT_EQ(viewOf(corner), view.MapFromImagePixel(QPoint(320, 0)));
}

TEST_F(Navigation, TheDraggedRectangleStopsAtTheEdgeWithItsSize)
{
    view.SetRegionMode(true);
    view.SetRegionRect(QRect(100, 60, 100, 80));
    const QPoint inside = view.MapFromImagePixel(QPoint(150, 100));
    // The press lands in the middle of the rectangle, away from the handles, so it drags the whole
    // region.
    Mouse(vp(), QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view.GetRegionObject()->IsDragging());
    // The left edge reaches 0 after 100 pixels and the mouse goes on for another 200. The right
    // edge must stop at 100 too, or the region would shrink against the border.
    for (int dx = 20; dx <= 300; dx += 20)
        Mouse(vp(), QEvent::MouseMove, inside - QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, inside - QPoint(300, 0), Qt::LeftButton, Qt::NoButton);
    int32_t l = 0, r = 0, t = 0, b = 0;
    view.GetRegion(l, r, t, b);
    EXPECT_EQ(std::vector<int>({l, r, t, b}), std::vector<int>({0, 100, 60, 140}));
}

// ---- overlay items

TEST_F(Navigation, BucketsShowAtMostEightCornerMarks)
{
    BucketObject* buckets = view.GetBucketObject();
    for (int i = 0; i < 12; ++i)
        buckets->Add({(i % 6) * 48 + 8, (i / 6) * 96 + 16, 32, 32, 0xECEFF1});
    // Eight buckets with four corners each and two lines per corner make 64, although twelve
    // buckets were added.
    EXPECT_EQ(buckets->MarkLines().size(), 64u);

    const QImage grab = view.grab().toImage();
    auto whiteAt = [&](const QPoint& pixel) {
        // The colour is read from the grabbed picture of the view, so the marks must really be
        // painted in the right place and not merely be listed.
        const QColor c = grab.pixelColor(view.MapFromImagePixel(pixel));
        return c.red() >= 240 && c.green() >= 240 && c.blue() >= 240;
    };
    // Bucket 0's top-left and bucket 7's bottom-right corner carry marks; bucket 8's do not.
    EXPECT_TRUE(whiteAt(QPoint(8, 16)));
    EXPECT_TRUE(whiteAt(QPoint(56 + 32 - 1, 112 + 32 - 1)));
    EXPECT_FALSE(whiteAt(QPoint(104, 112)));
    // The middle of bucket 0 stays unpainted: the marks cover the corners and leave the image
    // visible between them.
    EXPECT_FALSE(whiteAt(QPoint(8 + 16, 16 + 16)));
    buckets->Clear();
    EXPECT_TRUE(buckets->MarkLines().empty());
}

TEST(BucketMarks, ThePixelAspectSqueezesXButNotTheArms)
{
    Framebuffer record;
    record.pixelAspect = 2.0f;
    NewLWFrameBuffer view(&record, nullptr);
    view.SetImageSize(256, 128, 2.0f);
    view.updateFrame();
    BucketObject* buckets = view.GetBucketObject();
    // With zero offsets the bucket's coordinates count from the image's own corner.
    buckets->SetOffsets(0.0, 0.0);
    buckets->Add({64, 0, 64, 32, 0});
    const std::vector<QLineF> lines = buckets->MarkLines();
    ASSERT_EQ(lines.size(), 8u);
    const double left = -view.GetImageItem()->boundingRect().width() / 2; // the pixmap is 128 wide
    // An aspect of 2 halves x: the bucket's left edge at 64 is drawn at 32, and its right edge at
    // 64 + 64 = 128 is drawn at 64. The arms keep their length of 5, so the marks look alike at
    // each aspect.
    EXPECT_DOUBLE_EQ(lines[0].p1().x() - left, 32.0);
    EXPECT_DOUBLE_EQ(lines[2].p1().x() - left, 64.0);
    EXPECT_DOUBLE_EQ(lines[1].length(), 5.0);
    EXPECT_DOUBLE_EQ(lines[3].length(), 5.0);
}

// Three threads add, remove and clear while this thread paints, so the list is changed and read at
// the same time. Each access to it has to be guarded inside BucketObject.
TEST(BucketMarks, RenderThreadsEditTheListWhileTheViewPaints)
{
    NewLWFrameBuffer view(nullptr, nullptr);
    view.resize(400, 300);
    view.show();
    view.SetImageSize(256, 256, 1.0f);
    view.updateFrame();
    BucketObject* buckets = view.GetBucketObject();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                buckets->Add({t * 64, i % 200, 32, 32, 0});
                if (i % 3 == 0)
                    buckets->Remove(t * 64, i % 200, 32, 32);
                // Regular clearing keeps the list short however long the threads run.
                if (i % 50 == 0)
                    buckets->Clear();
            }
        });
    for (int i = 0; i < 30; ++i) {
        (void)view.grab();
        QCoreApplication::processEvents();
    }
    stop = true;
    // The threads use the bucket list of a view local to this test, so they must have ended before
    // the list is counted and the view is destroyed.
    for (auto& thread : threads)
        thread.join();
    EXPECT_LE(buckets->Get().size(), 600u);
}

TEST_F(Navigation, TheWipeSliderKnobAndHandles)
{
    view.ShowWipeSlider(true);
    SliderObject* slider = view.GetSlider();
    ASSERT_TRUE(slider->isVisible());
    EXPECT_FLOAT_EQ(slider->GetSoftness(), 1.0f);
    const QPointF centre = slider->scenePos();
    auto at = [&](double degreesAbove, double distance) {
        // Scene y grows downwards, so the angle is negated to let a positive value mean above the
        // arm. A distance of 128 lies close to the arm's end at 128.5.
        const double a = -degreesAbove * M_PI / 180.0;
        return view.mapFromScene(centre + QPointF(std::cos(a), std::sin(a)) * distance);
    };
    // A press 6 units off every handle drags nothing.
    for (const QPointF& off : {QPointF(6, 0), QPointF(128.5 + 6, 0), QPointF(0, -6)}) {
        Mouse(vp(), QEvent::MouseButtonPress, view.mapFromScene(centre + off), Qt::LeftButton, Qt::LeftButton);
        EXPECT_FALSE(slider->IsAnyDragged()) << off.x() << "," << off.y();
        Mouse(vp(), QEvent::MouseButtonRelease, view.mapFromScene(centre + off), Qt::LeftButton, Qt::NoButton);
    }
    QSignalSpy wiped(&view, &NewLWFrameBuffer::updateWidgetRV);
    // The knob sits 18 degrees above the arm; towards the arm it gives 1.0, past 72 degrees 0.0.
    const QPoint knob = view.mapFromScene(slider->mapToScene(slider->GetKnobPosition()));
    Mouse(vp(), QEvent::MouseButtonPress, knob, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(slider->IsAnyDragged());
    Mouse(vp(), QEvent::MouseMove, at(45, 128), Qt::NoButton, Qt::LeftButton);
    // Softness falls from 1 to 0 between 18 and 72 degrees, which are 0.1 and 0.4 of a half turn.
    // At 45 degrees, or 0.25, it is 1 - 0.15/0.3 = 0.5. The tolerance covers rounding to whole
    // view pixels.
    EXPECT_NEAR(slider->GetSoftness(), 1.0 - (0.25 - 0.1) / 0.3, 0.02);
    Mouse(vp(), QEvent::MouseMove, at(5, 128), Qt::NoButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(slider->GetSoftness(), 1.0f);
    Mouse(vp(), QEvent::MouseMove, at(85, 128), Qt::NoButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(slider->GetSoftness(), 0.0f);
    Mouse(vp(), QEvent::MouseButtonRelease, at(85, 128), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(slider->IsAnyDragged());
    // One signal for each of the three moves. The spy was created after the missed presses, and
    // neither press nor release of the knob emits one.
    EXPECT_EQ(wiped.count(), 3);

    // The arm turns the wipe; hiding resets it.
    const QPoint arm = view.mapFromScene(slider->mapToScene(QPointF(128.5, 0)));
    Mouse(vp(), QEvent::MouseButtonPress, arm, Qt::LeftButton, Qt::LeftButton);
    // The mouse goes straight below the centre. Qt counts rotation clockwise on screen, so this is
    // +90 degrees.
    Mouse(vp(), QEvent::MouseMove, at(-90, 128), Qt::NoButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, at(-90, 128), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(slider->rotation(), 90.0, 0.5);
    view.ShowWipeSlider(false);
    EXPECT_EQ(slider->rotation(), 0.0);
    // The knob drag had left the softness at 0, so the value of 1 shows that hiding resets it
    // along with the angle.
    EXPECT_FLOAT_EQ(slider->GetSoftness(), 1.0f);
    EXPECT_FALSE(slider->isVisible());
}

TEST_F(Navigation, BannerAndHotboxVisibility)
{
    OverlayObject* banner = view.GetBanner();
    // The mode and its banner are separate: with the banner switched off, focus mode still starts,
    // and switching the banner on later shows it at once.
    view.SetClickToFocusOverlayEnabled(false);
    view.SetClickToFocusMode(true);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(view.GetMouseMode(), 9);
    EXPECT_TRUE(view.GetClickToFocusMode());
    view.SetClickToFocusOverlayEnabled(true);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->GetMode(), 1);
    view.SetClickToFocusMode(false);
    EXPECT_FALSE(banner->isVisible());

    // The hotbox stays hidden while the sampler is off.
    view.SetHotboxEnabled(true);
    EXPECT_FALSE(view.GetHotbox()->isVisible());
    view.SetHotboxSuppressed(false);
    EXPECT_TRUE(view.GetHotbox()->isVisible());
    view.SetHotboxPixel(QPoint(32, 24));
    EXPECT_EQ(view.mapFromScene(view.GetHotbox()->pos()), view.MapFromImagePixel(QPoint(32, 24)));
    view.SetZoom(2.0f);
    // The hotbox is tied to an image pixel, not to a place in the view, so it has to be moved
    // whenever the zoom changes.
    EXPECT_EQ(view.mapFromScene(view.GetHotbox()->pos()), view.MapFromImagePixel(QPoint(32, 24)));
}

// ---- picking

TEST_F(Navigation, ClickToFocusAndTheCircleOfConfusionDrag)
{
    view.SetClickToFocusMode(true);
    view.SetSelectObjectMode(true); // focus wins
    QSignalSpy focus(&view, &NewLWFrameBuffer::clickToFocus);
    QSignalSpy coc(&view, &NewLWFrameBuffer::clickToFocusCoC);
    QSignalSpy object(&view, &NewLWFrameBuffer::selectObjectID);
    const QPoint at = view.MapFromImagePixel(QPoint(50, 50));
    Mouse(vp(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    // The signal carries the image's width and height along with the pixel, so a receiver can
    // relate the pixel to the image without asking the view.
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus[0][0].toInt(), 320);
    EXPECT_EQ(focus[0][1].toInt(), 240);
    EXPECT_EQ(focus[0][2].toPoint(), QPoint(50, 50));
    EXPECT_EQ(object.count(), 0);

    const QPoint hundred = view.MapFromImagePixel(QPoint(150, 50));
    // In focus mode Alt starts the circle drag from 100 pixels right of the focus point, instead
    // of the pan that it starts otherwise.
    Mouse(vp(), QEvent::MouseButtonPress, hundred, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(view.IsFocusDragging());
    EXPECT_TRUE(view.GetFocusCircle()->isVisible());
    Mouse(vp(), QEvent::MouseMove, view.MapFromImagePixel(QPoint(250, 50)), Qt::NoButton, Qt::LeftButton,
          Qt::AltModifier);
    // The press already sends a first value, 1.0, and the move 100 pixels further to the right
    // sends 20.0.
    ASSERT_EQ(coc.count(), 2);
    EXPECT_FLOAT_EQ(coc[0][0].toFloat(), 1.0f);
    EXPECT_FLOAT_EQ(coc[1][0].toFloat(), 20.0f);
    EXPECT_FALSE(view.IsPanning());
    Mouse(vp(), QEvent::MouseButtonRelease, hundred, Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_FALSE(view.IsFocusDragging());
    EXPECT_FALSE(view.GetFocusCircle()->isVisible());

    // Left of the image the pixel is negative, not clamped.
    Mouse(vp(), QEvent::MouseButtonPress, view.MapFromImagePixel(QPoint(-20, 10)), Qt::LeftButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, view.MapFromImagePixel(QPoint(-20, 10)), Qt::LeftButton, Qt::NoButton);
    // The count is 2 and not 3, so the Alt drag in between set no new focus point.
    ASSERT_EQ(focus.count(), 2);
    EXPECT_EQ(focus[1][2].toPoint(), QPoint(-20, 10));
}

TEST_F(Navigation, SelectionModesAndRightClicks)
{
    view.SetSelectObjectMode(true);
    QSignalSpy object(&view, &NewLWFrameBuffer::selectObjectID);
    QSignalSpy rightObject(&view, &NewLWFrameBuffer::rightClick_ObjectIDMode);
    QSignalSpy rightFocus(&view, &NewLWFrameBuffer::rightClick_ClickToFocus);
    // Alt in object mode pans and selects nothing.
    Mouse(vp(), QEvent::MouseButtonPress, QPoint(500, 350), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(view.IsPanning());
    EXPECT_EQ(object.count(), 0);
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(500, 350), Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    Mouse(vp(), QEvent::MouseButtonPress, view.MapFromImagePixel(QPoint(7, 9)), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(view.GetMouseMode(), 10);
    // Released far from where it was pressed. The signal must still name pixel (7, 9), so the
    // press decides which object is picked.
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(500, 350), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(object.count(), 1);
    EXPECT_EQ(object[0][2].toPoint(), QPoint(7, 9));
    Mouse(vp(), QEvent::MouseButtonPress, QPoint(500, 350), Qt::RightButton, Qt::RightButton);
    Mouse(vp(), QEvent::MouseButtonRelease, QPoint(500, 350), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(rightObject.count(), 1);
    EXPECT_EQ(rightFocus.count(), 0);

    // No mode: a right click emits none, and is still left to the parent.
    view.SetSelectObjectMode(false);
    // Built by hand and passed directly to the handler, because the test has to read the accepted
    // flag afterwards. A new event counts as accepted, so the handler must ignore it for the
    // parent to receive it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(500, 350), vp()->mapToGlobal(QPoint(500, 350)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    view.mouseReleaseEvent(&release);
    EXPECT_FALSE(release.isAccepted());
    EXPECT_EQ(rightObject.count(), 1);
}

TEST_F(Navigation, ThePixelListenerSeesPressMoveAndRelease)
{
    // The recorder is local while the view belongs to the fixture and lives longer, which is why
    // the listener is taken off again at the end.
    Recorder recorder;
    view.SetPixelListener(&recorder);
    const QPoint a = view.MapFromImagePixel(QPoint(10, 20));
    const QPoint b = view.MapFromImagePixel(QPoint(30, 40));
    Mouse(vp(), QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
    Mouse(vp(), QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    Mouse(vp(), QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[0].kind, 'm');
    // Moves are reported without a button held as well, and the flag tells the two kinds apart.
    EXPECT_FALSE(recorder.events[0].held);
    EXPECT_EQ(recorder.events[1].kind, 'p');
    EXPECT_EQ(recorder.events[1].pixel, QPoint(10, 20));
    EXPECT_EQ(recorder.events[2].kind, 'm');
    EXPECT_TRUE(recorder.events[2].held);
    EXPECT_EQ(recorder.events[3].kind, 'r');
    EXPECT_EQ(recorder.events[3].pixel, QPoint(30, 40));

    // Cancelling drops the held state.
    Mouse(vp(), QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    view.CancelInteraction();
    // The event still says that the left button is down, yet the move is reported as not held. The
    // flag comes from the view's own state, which CancelInteraction has cleared.
    Mouse(vp(), QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(recorder.events.back().held);
    view.SetPixelListener(nullptr);
}

TEST(ThrottledTrigger, ManyRequestsInOneIntervalTriggerOnce)
{
    ThrottledServiceTrigger trigger(30, "throttle");
    QSignalSpy fired(&trigger, &ThrottledServiceTrigger::triggered);
    // No events run inside this loop, so all twenty requests fall into the same interval.
    for (int i = 0; i < 20; ++i)
        trigger.request();
    EXPECT_TRUE(trigger.IsRunning());
    EXPECT_TRUE(fired.wait(1000));
    // The wait above ended at the first signal. This covers two more intervals of 30, long enough
    // for a wrongly queued second trigger to show up.
    RunEvents(60);
    EXPECT_EQ(fired.count(), 1);
    // After firing, the trigger must be ready for a new request instead of staying spent.
    trigger.request();
    EXPECT_TRUE(fired.wait(1000));
    EXPECT_EQ(fired.count(), 2);
    EXPECT_EQ(trigger.objectName(), "throttle");
}

} // namespace
