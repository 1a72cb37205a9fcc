// The image view: update coalescing, the three display paths, the pixel-aspect squeeze, the LUT
// slots and the CPU copy of the display chain.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderViewBuffers.h"

#include <lw/lwdisplay.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>
#include <lw/lwtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsPixmapItem>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Spins a local event loop on the calling thread for about ms milliseconds. The view draws later,
// from events, so nothing pending runs until a test gives it such a slice.
void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the view's pending update has run.
bool WaitForUpdate(const NewLWFrameBuffer& view)
{
    // Polls in 2 ms slices with a 5 second cap, so an update that fails to arrive turns into a
    // false result instead of a hang. With nothing pending at the start it returns true at once,
    // without running events.
    QElapsedTimer timer;
    timer.start();
    while (view.IsUpdatePending() && timer.elapsed() < 5000)
        RunEvents(2);
    return !view.IsUpdatePending();
}

void Fill(RenderViewBuffer& buffer, int width, int height, int pixelType, const LWVector4& value)
{
    // Takes no lock, so it suits buffers that no other thread is touching; the render-thread test
    // uses Resize under the mutex instead. Both factors are widened to size_t before the product,
    // which keeps large sizes from overflowing int.
    buffer.pixels.assign(size_t(width) * size_t(height), value);
    buffer.width = width;
    buffer.height = height;
    buffer.pixelType = pixelType;
}

// Every input maps to the same colour.
LWOCIOLUT ConstantLut(float value)
{
    LWOCIOLUT lut;
    lut.size = 2;
    // Two grid points per axis give 8 corners of three floats, 24 in total. Interpolating between
    // equal entries returns the same value, so when two such LUTs are chained the result tells
    // which one ran last.
    lut.rgb.resize(2 * 2 * 2 * 3);
    for (size_t i = 0; i < lut.rgb.size(); ++i)
        lut.rgb[i] = value;
    return lut;
}

// A square-root display curve over 0..1 (inputs are shaped with log2(1 + x)).
LWOCIOLUT RootLut()
{
    LWOCIOLUT lut;
    lut.size = 17;
    lut.rgb.resize(size_t(17 * 17 * 17 * 3));
    // Undoes the shaping to find the input a grid point stands for: i/16 is log2(1 + x), so x is
    // 2^(i/16) - 1, and its root is stored. For i = 16 that is sqrt(2 - 1) = 1, for i = 8
    // sqrt(0.414) = 0.644, and for i = 0 it is 0.
    auto entry = [](int i) { return std::sqrt(std::exp2(float(i) / 16.0f) - 1.0f); };
    size_t n = 0;
    // Red varies fastest and blue slowest, so the entry for (r, g, b) starts at float 3 * (r + 17
    // * (g + 17 * b)). Each output channel depends on its own input alone, which makes the table a
    // plain per-channel curve.
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r) {
                lut.rgb[n++] = entry(r);
                lut.rgb[n++] = entry(g);
                lut.rgb[n++] = entry(b);
            }
    return lut;
}

// Compares addresses, not settings: a separate camera that happens to hold the same parameters
// still counts as foreign. The tests use it to show that a draw went through a camera outside the
// view's own.
bool IsViewCamera(const NewLWFrameBuffer& view, const LWCamera* camera)
{
    for (int side = 0; side < NewLWFrameBuffer::kSides; ++side)
        if (view.GetCamera(side) == camera)
            return true;
    return false;
}

// Gives each test its own view and counts its postFXUpdated signals. The log of display calls sits
// outside the fixture and is shared by the views a test creates, so tests clear it just before the
// draw they want to examine.
class FrameBufferView : public ::testing::Test {
protected:
    FrameBufferView()
    {
        QObject::connect(&view, &NewLWFrameBuffer::postFXUpdated, [this] { ++updates; });
    }

    // Shows the buffer and lets the first update run, so that a test starts with nothing pending.
    void Show(RenderViewBuffer& buffer)
    {
        view.SetCurrentBuffer(&buffer);
        // A fatal assertion here leaves Show alone, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(WaitForUpdate(view));
        // Cleared after the wait, so the first draw and its signal don't count towards what the
        // test goes on to measure.
        LWTest_ClearDisplayCalls();
        updates = 0;
    }

    NewLWFrameBuffer view{nullptr, nullptr};
    int updates = 0;
};

TEST_F(FrameBufferView, StartsWithABlackImageAndThreeOcioCameras)
{
    EXPECT_EQ(view.GetImage().size(), QSize(16, 16));
    EXPECT_EQ(view.GetImage().format(), QImage::Format_ARGB32);
    // qRgb sets alpha to 255, so this asks for opaque black; a transparent black image would fail.
    EXPECT_EQ(view.GetImage().pixel(7, 9), qRgb(0, 0, 0));
    EXPECT_EQ(view.backgroundBrush().color(), QColor(51, 51, 51));
    for (int side = 0; side < NewLWFrameBuffer::kSides; ++side) {
        const LWCamera* camera = view.GetCamera(side);
        ASSERT_NE(camera, nullptr) << side;
        EXPECT_STREQ(camera->GetProjectionType(), "LW_CAMERA_TYPE_PERSPECTIVE");
        EXPECT_TRUE(camera->GetColorManagementParams().GetEnabled());
        EXPECT_STREQ(camera->GetColorManagementParams().GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    }
    // Separate objects are needed because the compare mode can show its left and right sides
    // through different cameras, with settings that must not leak across.
    EXPECT_NE(view.GetCamera(0), view.GetCamera(1));
    EXPECT_NE(view.GetCamera(1), view.GetCamera(2));
    // Sides outside 0..2 yield null rather than a fallback camera.
    EXPECT_EQ(view.GetCamera(3), nullptr);
    EXPECT_EQ(view.GetCamera(-1), nullptr);
    // The curve textures start as identity ramps.
    for (int channel = 0; channel < 4; ++channel) {
        const float* texture = view.GetCurveTexture(channel);
        ASSERT_NE(texture, nullptr);
        EXPECT_FLOAT_EQ(texture[0], 0.0f);
        // The ramp has 768 entries and divides by 767, so that the last one reaches exactly 1.
        // Dividing by 768 would put 0.5 here instead of about 0.50065 and fail.
        EXPECT_FLOAT_EQ(texture[384], 384.0f / 767.0f);
        EXPECT_FLOAT_EQ(texture[767], 1.0f);
    }
    EXPECT_EQ(view.GetCurveTexture(4), nullptr);
}

TEST_F(FrameBufferView, ABurstOfSettersDrawsOnce)
{
    RenderViewBuffer buffer;
    Fill(buffer, 8, 8, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    ASSERT_NO_FATAL_FAILURE(Show(buffer));
    const LWOCIOLUT lut = ConstantLut(0.3f);

    // No events are processed between these calls, so the changes pile up into one pending update.
    // They mix sides 0, 1 and 2 and view-wide settings, to show that the update is shared by the
    // whole view.
    QElapsedTimer timer;
    timer.start();
    view.SetExposure(1.0f, 0);
    view.SetContrast(0.2f, 0);
    view.SetColorControls(true, 0);
    view.SetLut(true, 0);
    view.SetGammaBeforeLut(true, 1);
    view.SetBloomThreshold(3.0f, 2);
    view.SetStreakNumber(6, 0);
    view.SetFlareHalo(0.1f, 1);
    view.SetIso(200.0f, 0);
    view.SetFstop(4.0f, 0);
    view.SetWhitepoint({1.0f, 0.9f, 0.8f}, 0);
    view.SetMix(0.5f, 0);
    view.SetDisplayModeText("LW_COLORMANAGEMENTDISPLAYMODE_LINEAR", 2);
    view.SetPostEffectScale(5000.0f);
    // The draw is later checked for this very address, so the view hands on the caller's pointer.
    // The LUT must therefore stay alive until the pending draw has run.
    view.SetOcioLut(&lut, 0);
    view.SetDisplayLut(&lut, 0);
    view.SetChannelFilter(2);
    view.SetApplyColorControlsToAlpha(true, 0);
    view.SetSplitCameraValue(0.7f, 1);
    view.SetUpdatePending(true);
    // The time limit makes the test fail if a setter starts doing slow work, such as drawing on
    // the spot.
    ASSERT_LT(timer.elapsed(), 10);
    EXPECT_TRUE(view.IsUpdatePending());

    ASSERT_TRUE(WaitForUpdate(view));
    // Keeps events running well past the first draw, so that a stray second update would show up
    // in the counts below.
    RunEvents(100);
    EXPECT_EQ(updates, 1);
    const auto calls = LWTest_DisplayCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "GPURender");
    // The filter, scale and LUT were set at different points of the burst, and the single draw has
    // to carry them together.
    EXPECT_EQ(calls[0].channelFilter, 2);
    EXPECT_FLOAT_EQ(calls[0].scale, 5000.0f);
    EXPECT_EQ(calls[0].ocioLut, &lut);
}

TEST_F(FrameBufferView, SideSettersReachOnlyTheirCamera)
{
    // Pairs a setter with a reader that tells whether a given camera holds the new value. The
    // readers compare floats exactly, which works because the same literal is stored and read
    // back.
    struct Case {
        const char* name;
        std::function<void(NewLWFrameBuffer&, int)> set;
        std::function<bool(const LWCamera&)> changed;
    };
    // The setter's name and the place where its value lands can differ: the Reinhard factor ends
    // up as allowed overexposure, and the mix as the look strength.
    const std::vector<Case> cases = {
        {"exposure", [](NewLWFrameBuffer& v, int s) { v.SetExposure(1.5f, s); },
         [](const LWCamera& c) { return c.GetColorControlParams().GetExposure() == 1.5f; }},
        {"gammaBeforeLut", [](NewLWFrameBuffer& v, int s) { v.SetGammaBeforeLut(true, s); },
         [](const LWCamera& c) { return c.GetLUTParams().GetApplyColorManagementBeforeLUT(); }},
        {"reinhardFactor", [](NewLWFrameBuffer& v, int s) { v.SetReinhardFactor(0.7f, s); },
         [](const LWCamera& c) { return c.GetPhysicalCameraParams().GetAllowedOverexposure() == 0.7f; }},
        {"streakAngle", [](NewLWFrameBuffer& v, int s) { v.SetStreakAngle(45, s); },
         [](const LWCamera& c) { return c.GetStreakParams().GetAngle() == 45; }},
        {"mix", [](NewLWFrameBuffer& v, int s) { v.SetMix(0.25f, s); },
         [](const LWCamera& c) { return c.GetTintaLooksParams().GetLookStrength() == 0.25f; }},
        {"master curve", [](NewLWFrameBuffer& v, int s) {
             LWArray<LWVector2> points;
             points.push_back({0.0f, 0.1f});
             points.push_back({1.0f, 0.9f});
             // Channel 3 is the master curve, which the camera keeps as its RGB curve; two points
             // go in and two must come out.
             v.SetCurve(3, points, s);
         },
         [](const LWCamera& c) { return c.GetColorControlParams().GetRGBCurve().size() == 2 &&
                                        c.GetColorControlParams().GetRGBCurve()[0].y == 0.1f; }},
        {"display mode", [](NewLWFrameBuffer& v, int s) { v.SetDisplayModeText("LW_COLORMANAGEMENTDISPLAYMODE_LINEAR", s); },
         [](const LWCamera& c) {
             return std::string(c.GetColorManagementParams().GetDisplayMode()) == "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR";
         }},
    };
    for (const Case& c : cases) {
        // The sides just below and above the valid range must be ignored outright: no camera to
        // write to, and no redraw scheduled.
        for (int side : {-1, 3}) {
            NewLWFrameBuffer fresh(nullptr, nullptr);
            c.set(fresh, side);
            EXPECT_FALSE(fresh.IsUpdatePending()) << c.name << " side " << side;
        }
        for (int side = 0; side < NewLWFrameBuffer::kSides; ++side) {
            // A new view for each side keeps a value written in an earlier round from passing as
            // this round's change.
            NewLWFrameBuffer fresh(nullptr, nullptr);
            c.set(fresh, side);
            EXPECT_TRUE(fresh.IsUpdatePending()) << c.name << " side " << side;
            // Checks both directions: the addressed camera must have changed and the other two
            // must not.
            for (int other = 0; other < NewLWFrameBuffer::kSides; ++other)
                EXPECT_EQ(c.changed(*fresh.GetCamera(other)), other == side) << c.name << " side " << side;
        }
    }
}

TEST_F(FrameBufferView, NonColourBuffersShowWithoutTheEffectsUnlessAskedTo)
{
    const LWOCIOLUT ocio = ConstantLut(0.2f);
    const LWOCIOLUT file = ConstantLut(0.7f);
    struct Case {
        int pixelType;
        bool treatAsBeauty;
        bool everyBuffer;
        bool throughCamera0;
    };
    // Type 1 goes through camera 0 with neither flag set. Types 2 and 5 fall back to a default
    // camera, until treatAsBeauty on the buffer or the view's switch for non-beauty buffers brings
    // type 5 back to camera 0. The type 3 row has both flags set.
    const Case cases[] = {
        {1, false, false, true},  {2, false, false, false}, {5, false, false, false},
        {5, true, false, true},   {5, false, true, true},   {3, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.pixelType << " beauty " << c.treatAsBeauty << " every "
                                          << c.everyBuffer);
        NewLWFrameBuffer fresh(nullptr, nullptr);
        fresh.SetLut(true, 0);
        fresh.SetOcioLut(&ocio, 0);
        fresh.SetDisplayLut(&file, 0);
        fresh.SetApplyToNonBeauty(c.everyBuffer);
        RenderViewBuffer buffer;
        Fill(buffer, 4, 4, c.pixelType, {0.5f, 0.5f, 0.5f, 1.0f});
        buffer.treatAsBeauty = c.treatAsBeauty;
        // The log is shared with the views of earlier rounds, so it is emptied before this one
        // draws. The setters above have already asked for an update; it merges with the one for
        // the buffer, which is why one call is expected.
        LWTest_ClearDisplayCalls();
        fresh.SetCurrentBuffer(&buffer);
        ASSERT_TRUE(WaitForUpdate(fresh));
        const auto calls = LWTest_DisplayCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].function, "GPURender");
        if (c.throughCamera0) {
            EXPECT_EQ(calls[0].camera, fresh.GetCamera(0));
            EXPECT_EQ(calls[0].ocioLut, &ocio);
            EXPECT_EQ(calls[0].fileLut, &file);
        } else {
            // The drawing camera must be none of the view's, hold default settings and come
            // without LUTs, although both LUT slots of camera 0 are filled.
            EXPECT_FALSE(IsViewCamera(fresh, calls[0].camera));
            EXPECT_TRUE(calls[0].cameraIsDefault);
            EXPECT_EQ(calls[0].ocioLut, nullptr);
            EXPECT_EQ(calls[0].fileLut, nullptr);
        }
        // Whatever camera draws, the image is written.
        EXPECT_NE(fresh.GetImage().pixel(0, 0), qRgb(0, 0, 0));
    }
}

TEST_F(FrameBufferView, PixelAspectSqueezesThePixmapOnly)
{
    RenderViewBuffer buffer;
    Fill(buffer, 400, 300, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    ASSERT_NO_FATAL_FAILURE(Show(buffer));
    // The pixmap width is the image width divided by the aspect, cut to whole pixels: 400 / 2 =
    // 200, 400 / 0.5 = 800, and 400 / 3 = 133.3 gives 133. The height stays at 300.
    const struct {
        float aspect;
        int pixmapWidth;
    } cases[] = {{2.0f, 200}, {1.0f, 400}, {0.5f, 800}, {3.0f, 133}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aspect);
        view.SetImageSize(400, 300, c.aspect);
        ASSERT_TRUE(WaitForUpdate(view));
        EXPECT_EQ(view.GetPixelAspect(), c.aspect);
        // The image keeps one pixel per rendered pixel; squeezing it too would break pixel lookups
        // that use render coordinates.
        EXPECT_EQ(view.GetImage().size(), QSize(400, 300));
        EXPECT_EQ(view.GetImageItem()->pixmap().size(), QSize(c.pixmapWidth, 300));
        // Centred on the item's position.
        EXPECT_EQ(view.GetImageItem()->offset(), QPointF(-c.pixmapWidth / 2.0, -150.0));
    }
}

TEST_F(FrameBufferView, LutStrengthIsClampedAndSignalledOnChangeOnly)
{
    std::vector<double> strengths;
    std::vector<bool> logInputs;
    QObject::connect(&view, &NewLWFrameBuffer::lutStrengthChanged, [&](double s) { strengths.push_back(s); });
    QObject::connect(&view, &NewLWFrameBuffer::lutLogInputChanged, [&](bool on) { logInputs.push_back(on); });

    // Moves the strength to a known value first, whatever the default is, and then drops any
    // signal this caused.
    view.SetLutStrength(0.5f, 0);
    ASSERT_TRUE(WaitForUpdate(view));
    strengths.clear();

    view.SetLutStrength(1.7f, 0);
    EXPECT_FLOAT_EQ(view.GetLutStrength(), 1.0f);
    // The signal carries the clamped value, 1.0, not the 1.7 that was passed in.
    EXPECT_EQ(strengths, std::vector<double>{1.0});
    EXPECT_TRUE(view.IsUpdatePending());
    ASSERT_TRUE(WaitForUpdate(view));

    // Setting the value it already holds sends no signal and schedules no redraw. The wait above
    // is what makes the second check meaningful, since an older pending update would hide the
    // difference.
    view.SetLutStrength(1.0f, 0);
    EXPECT_EQ(strengths.size(), 1u);
    EXPECT_FALSE(view.IsUpdatePending());

    view.SetLutStrength(-2.0f, 0);
    EXPECT_FLOAT_EQ(view.GetLutStrength(), 0.0f);
    // Side 2 changes its own camera and still signals, while the view's getter keeps reporting
    // side 0, which is at 0.
    view.SetLutStrength(0.25f, 2);
    EXPECT_FLOAT_EQ(view.GetCamera(2)->GetLUTParams().GetStrength(), 0.25f);
    EXPECT_FLOAT_EQ(view.GetLutStrength(), 0.0f);
    view.SetLutStrength(0.5f, 3);
    // Side 3 was ignored, so it adds no entry. The three values can be held exactly in a float, so
    // comparing them as doubles is exact too.
    EXPECT_EQ(strengths, (std::vector<double>{1.0, 0.0, 0.25}));
    ASSERT_TRUE(WaitForUpdate(view));

    // The log-input switch signals its changes but never redraws.
    view.SetLutLogInput(true, 0);
    view.SetLutLogInput(true, 0);
    EXPECT_TRUE(view.GetLutLogInput());
    // Changes are tracked per side: side 0 turning on signals, repeating it doesn't, side 1
    // turning on signals again, and side 0 turning off gives the final false.
    view.SetLutLogInput(true, 1);
    view.SetLutLogInput(false, 0);
    EXPECT_EQ(logInputs, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(view.IsUpdatePending());
}

TEST_F(FrameBufferView, CompareWipesAtTheSlidersLineThroughEachSidesCamera)
{
    RenderViewBuffer white;
    RenderViewBuffer black;
    Fill(white, 16, 8, 1, {1.0f, 1.0f, 1.0f, 1.0f});
    Fill(black, 16, 8, 1, {0.0f, 0.0f, 0.0f, 1.0f});
    // Without its flag a side is drawn through camera 0. With it, the left side uses camera 1 and
    // the right side camera 2.
    const struct {
        bool leftUsesCamera1;
        bool rightUsesCamera2;
        int left, right;
    } cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 2}, {true, true, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.leftUsesCamera1 << c.rightUsesCamera2);
        view.SetImageSize(16, 8, 1.0f);
        view.SetCompareBuffers(&white, &black, c.leftUsesCamera1, c.rightUsesCamera2);
        // The update is still pending here, as no events have run since the setters, so clearing
        // now loses nothing of this round's draw.
        LWTest_ClearDisplayCalls();
        ASSERT_TRUE(WaitForUpdate(view));
        EXPECT_TRUE(view.IsCompareOn());
        const auto calls = LWTest_DisplayCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].function, "GPUCompare");
        EXPECT_EQ(calls[0].camera, view.GetCamera(c.left));
        EXPECT_EQ(calls[0].secondCamera, view.GetCamera(c.right));
        EXPECT_EQ(calls[0].imageWidth, 16);
        // The slider starts on the centre line with its soft edge: white fading into black.
        EXPECT_GT(qRed(view.GetImage().pixel(0, 4)), 200);
        EXPECT_LT(qRed(view.GetImage().pixel(15, 4)), 40);
        // Brightness may stay level or fall from left to right but not rise, which tests the soft
        // edge without fixing its width or shape.
        for (int x = 1; x < 16; ++x)
            EXPECT_LE(qRed(view.GetImage().pixel(x, 4)), qRed(view.GetImage().pixel(x - 1, 4))) << x;
        // The line lies at x = 8, half of the 16 pixel width, so half a pixel to either side must
        // give different answers.
        EXPECT_FALSE(view.ShowsRightSideAt(QPointF(7.5, 4)));
        EXPECT_TRUE(view.ShowsRightSideAt(QPointF(8.5, 4)));
    }

    // The same buffer on both sides is locked once.
    view.SetCompareBuffers(&white, &white, false, false);
    LWTest_ClearDisplayCalls();
    ASSERT_TRUE(WaitForUpdate(view));
    EXPECT_EQ(LWTest_DisplayCalls().size(), 1u);
    EXPECT_EQ(view.GetImage().pixel(12, 4), qRgb(255, 255, 255));
}

TEST_F(FrameBufferView, CompareWithAnEmptySideDrawsNothingAndStillSignals)
{
    RenderViewBuffer full;
    RenderViewBuffer empty;
    Fill(full, 16, 8, 1, {1.0f, 1.0f, 1.0f, 1.0f});
    // Covers a missing buffer as well as one that holds no pixels. The filled buffer is white, so
    // drawing even that side alone would show up in the black pixel check.
    const struct {
        const char* name;
        RenderViewBuffer* left;
        RenderViewBuffer* right;
    } cases[] = {{"empty right", &full, &empty}, {"no right", &full, nullptr}, {"empty left", &empty, &full}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.SetImageSize(16, 8, 1.0f);
        view.SetCompareBuffers(c.left, c.right, true, true);
        LWTest_ClearDisplayCalls();
        updates = 0;
        ASSERT_TRUE(WaitForUpdate(view));
        EXPECT_TRUE(LWTest_DisplayCalls().empty());
        // The signal still has to arrive once, so that listeners waiting for an update aren't left
        // hanging when there is nothing to draw.
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(view.GetImage().pixel(3, 3), qRgb(0, 0, 0));
    }
}

TEST_F(FrameBufferView, BackplateDrawsTheRenderOverThePlateThroughAFreshCamera)
{
    RenderViewBuffer render;
    RenderViewBuffer plate;
    Fill(render, 8, 8, 1, {1.0f, 0.0f, 0.0f, 1.0f});
    Fill(plate, 8, 8, 1, {0.0f, 0.0f, 1.0f, 1.0f});
    ASSERT_NO_FATAL_FAILURE(Show(render));

    view.SetBackplateBuffer(&plate);
    view.SetBackplateEnabled(true);
    // Asks for the redraw outright, so the test doesn't depend on whether the two backplate
    // setters schedule one.
    view.SetUpdatePending(true);
    ASSERT_TRUE(WaitForUpdate(view));
    auto calls = LWTest_DisplayCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "GPUBackplate");
    EXPECT_EQ(calls[0].camera, view.GetCamera(0));
    // The render goes through camera 0 with its effects, while the plate gets a second camera that
    // belongs to none of the sides, so the settings of cameras 1 and 2 can't colour it.
    EXPECT_NE(calls[0].secondCamera, nullptr);
    EXPECT_FALSE(IsViewCamera(view, calls[0].secondCamera));

    // Switched off, the plate is only kept.
    view.SetBackplateEnabled(false);
    LWTest_ClearDisplayCalls();
    view.SetUpdatePending(true);
    ASSERT_TRUE(WaitForUpdate(view));
    calls = LWTest_DisplayCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "GPURender");
}

TEST_F(FrameBufferView, UpdatePendingClearedDrawsNothing)
{
    RenderViewBuffer buffer;
    Fill(buffer, 8, 8, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    ASSERT_NO_FATAL_FAILURE(Show(buffer));
    view.SetExposure(2.0f, 0);
    // Withdraws the redraw that SetExposure has just scheduled. The 80 ms that follow give a timer
    // still running the chance to fire, and neither a draw nor a signal may come of it.
    view.SetUpdatePending(false);
    RunEvents(80);
    EXPECT_TRUE(LWTest_DisplayCalls().empty());
    EXPECT_EQ(updates, 0);
}

// A render thread writes the buffers under their mutexes while the view resizes them (as the
// record does, under each mutex) and redraws them through every path.
TEST_F(FrameBufferView, RenderThreadsWriteWhileTheViewResizesAndRedraws)
{
    RenderViewBuffer a;
    RenderViewBuffer b;
    for (RenderViewBuffer* buffer : {&a, &b}) {
        std::lock_guard<std::mutex> lock(buffer->mutex);
        buffer->Resize(64, 32, 1, false);
    }
    // Both are shared between this thread and the two render threads without a lock, so they have
    // to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    auto render = [&](RenderViewBuffer& buffer, float value) {
        while (!stop) {
            // Locks once per pass and reads the size only while holding the lock, because the main
            // thread can resize the buffer between passes. A size carried over from an earlier
            // pass could run past the end of a shrunken pixel array.
            std::lock_guard<std::mutex> lock(buffer.mutex);
            const size_t count = size_t(buffer.width) * size_t(buffer.height);
            for (size_t i = 0; i < count && i < buffer.pixels.size(); ++i)
                buffer.pixels[i] = {value, value * float(i % 7), 0.25f, 1.0f};
            ++writes;
        }
    };
    // std::thread copies its arguments, and a buffer with a mutex can't be copied; std::ref passes
    // the original. Both buffers must therefore outlive the joins below.
    std::thread renderA(render, std::ref(a), 0.5f);
    std::thread renderB(render, std::ref(b), 0.9f);

    const int sizes[][2] = {{64, 32}, {17, 90}, {128, 64}, {1, 1}, {40, 40}};
    // The size repeats every 5 rounds and the path every 3. As these share no factor, 15 rounds
    // pair each of the five sizes with each of the three paths exactly once.
    for (int i = 0; i < 15; ++i) {
        const int w = sizes[i % 5][0];
        const int h = sizes[i % 5][1];
        for (RenderViewBuffer* buffer : {&a, &b}) {
            std::lock_guard<std::mutex> lock(buffer->mutex);
            buffer->Resize(w, h, 1, false);
        }
        view.SetImageSize(w, h, 1.0f);
        switch (i % 3) {
        case 0:
            // The backplate round leaves the plate switched on, so it has to be turned off here to
            // get back to the plain path.
            view.SetBackplateEnabled(false);
            view.SetCurrentBuffer(&a);
            break;
        case 1:
            view.SetCompareBuffers(&a, &b, true, false);
            break;
        default:
            view.SetBackplateBuffer(&b);
            view.SetBackplateEnabled(true);
            view.SetCurrentBuffer(&a);
            break;
        }
        ASSERT_TRUE(WaitForUpdate(view));
        // A render result read back while the next render goes on.
        LWVector4* out = view.RenderToBuffer(w, h, &a);
        EXPECT_NE(out, nullptr);
        // The returned pixels belong to the caller, who must release them with LWFree.
        LWFree(out);
    }
    // Must be set before the joins: the render loops end only when they see it, so joining first
    // would wait forever.
    stop = true;
    renderA.join();
    renderB.join();
    // Makes sure the threads really wrote; without that, the rounds above would have tested no
    // concurrency.
    EXPECT_GT(writes.load(), 0);
    std::vector<std::string> functions;
    for (const auto& call : LWTest_DisplayCalls())
        functions.push_back(call.function);
    for (const char* f : {"GPURender", "GPUCompare", "GPUBackplate"})
        EXPECT_NE(std::find(functions.begin(), functions.end(), f), functions.end()) << f;
}

TEST_F(FrameBufferView, RendersForTheWindowGoThroughCameraZero)
{
    RenderViewBuffer source;
    Fill(source, 6, 4, 1, {0.25f, 0.5f, 2.0f, 1.0f});
    // One pixel differs from the rest in colour and alpha, so a result that is shifted or filled
    // from a single pixel can't match.
    source.pixels[5] = {0.1f, 0.0f, 0.0f, 0.5f};
    const LWOCIOLUT lut = RootLut();
    view.SetColorControls(true, 0);
    view.SetExposure(1.0f, 0);
    view.SetOcioLut(&lut, 0);
    LWTest_ClearDisplayCalls();

    std::vector<LWVector4> expected(24);
    // Calls the render directly with camera 0, the view's scale and its LUT. The view's own
    // results go through the same function with the same arguments, so they can be compared
    // exactly rather than within a tolerance.
    RenderViewPostEffect::GPURenderToBuffer(expected.data(), source.Data(), 6, 4, view.GetCamera(0),
                                            view.GetPostEffectScale(), &lut, nullptr, nullptr);
    LWVector4* out = view.RenderToBuffer(6, 4, &source);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<LWVector4>(out, out + 24), expected);
    LWFree(out);
    // A size that differs from the source, or no source at all, gives null and so nothing to free.
    EXPECT_EQ(view.RenderToBuffer(6, 5, &source), nullptr);
    EXPECT_EQ(view.RenderToBuffer(6, 4, nullptr), nullptr);

    std::vector<LWVector4> preview(24);
    // Unlike RenderToBuffer, this writes into memory the caller provides. The source's pixels must
    // come through unchanged when they aren't the destination.
    view.RenderPreview(6, 4, preview.data(), &source);
    EXPECT_EQ(preview, expected);
    EXPECT_EQ(source.pixels[5], (LWVector4{0.1f, 0.0f, 0.0f, 0.5f}));
    // In place on the source's own pixels.
    RenderViewBuffer inPlace;
    // Fill is used for the size and type here; the pixels are replaced by a copy of the source on
    // the next line.
    Fill(inPlace, 6, 4, 1, {});
    inPlace.pixels = source.pixels;
    view.RenderPreview(6, 4, inPlace.Data(), &inPlace);
    EXPECT_EQ(std::vector<LWVector4>(inPlace.pixels.begin(), inPlace.pixels.end()), expected);
    // Another size leaves the destination alone.
    std::vector<LWVector4> untouched(24, {9.0f, 9.0f, 9.0f, 9.0f});
    view.RenderPreview(6, 3, untouched.data(), &source);
    EXPECT_EQ(untouched[0], (LWVector4{9.0f, 9.0f, 9.0f, 9.0f}));
    for (const auto& call : LWTest_DisplayCalls()) {
        EXPECT_EQ(call.camera, view.GetCamera(0));
        EXPECT_EQ(call.ocioLut, &lut);
    }
}

TEST_F(FrameBufferView, SplitCameraValueRefreshesTheSideCameraOnChange)
{
    LWCamera* camera = view.GetCamera(1);
    // Taken as a baseline, so the checks count the refreshes caused by this test whatever setup
    // did before.
    const uint32_t refreshes = camera->GetRefreshCount();
    view.SetSplitCameraValue(0.9f, 1);
    EXPECT_EQ(camera->GetRefreshCount(), refreshes + 1);
    EXPECT_FLOAT_EQ(camera->GetSample(0).fieldOfView, 0.9f);
    EXPECT_EQ(camera->GetSample(0).fieldOfViewMode, 1);
    EXPECT_TRUE(view.IsUpdatePending());
    ASSERT_TRUE(WaitForUpdate(view));

    // The same value again neither refreshes the camera nor schedules a redraw. The wait above has
    // to come first, or the earlier update would still be pending.
    view.SetSplitCameraValue(0.9f, 1);
    EXPECT_EQ(camera->GetRefreshCount(), refreshes + 1);
    EXPECT_FALSE(view.IsUpdatePending());
    EXPECT_EQ(view.GetCamera(0)->GetRefreshCount(), 0u);
    view.SetSplitCameraValue(0.9f, 3);
    EXPECT_FALSE(view.IsUpdatePending());
}

TEST_F(FrameBufferView, DisplaySwitchesAndModeTexts)
{
    DisplaySwitches start = view.GetDisplaySwitches();
    EXPECT_EQ(start.displayMode, 1);
    EXPECT_FALSE(start.lut || start.colorControls || start.photographicExposure || start.bloom || start.streak ||
                 start.flare);

    // The fields are given by position: display mode, LUT, colour controls, photographic exposure,
    // bloom, streak, flare. The values are mixed on purpose, so that two swapped switches are
    // likely to show in the read-back.
    const DisplaySwitches set{0, true, false, true, false, true, true};
    view.SetDisplaySwitches(set);
    const LWCamera* camera = view.GetCamera(0);
    EXPECT_STREQ(camera->GetColorManagementParams().GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR");
    EXPECT_TRUE(camera->GetLUTParams().GetEnabled());
    EXPECT_TRUE(camera->GetPhysicalCameraParams().GetEnabled());
    EXPECT_TRUE(camera->GetStreakParams().GetEnabled());
    EXPECT_TRUE(camera->GetFlareParams().GetEnabled());
    const DisplaySwitches back = view.GetDisplaySwitches();
    EXPECT_EQ(back.displayMode, 0);
    EXPECT_EQ(std::vector<bool>({back.lut, back.colorControls, back.photographicExposure, back.bloom, back.streak,
                                 back.flare}),
              std::vector<bool>({true, false, true, false, true, true}));
    // An unknown mode leaves the camera's.
    view.SetDisplaySwitches({7, false, false, false, false, false, false});
    EXPECT_EQ(view.GetDisplaySwitches().displayMode, 0);
    EXPECT_FALSE(camera->GetLUTParams().GetEnabled());

    // The text has to match the OCIO name exactly to give 1. A trailing space is enough to fall
    // back to 0, and so is a null pointer.
    const struct {
        const char* text;
        int mode;
    } texts[] = {{"LW_COLORMANAGEMENTDISPLAYMODE_OCIO", 1},
                 {"LW_COLORMANAGEMENTDISPLAYMODE_LINEAR", 0},
                 {"LW_COLORMANAGEMENTDISPLAYMODE_OCIO ", 0},
                 {"", 0},
                 {nullptr, 0}};
    for (const auto& t : texts)
        EXPECT_EQ(NewLWFrameBuffer::DisplayModeFromText(t.text), t.mode) << (t.text ? t.text : "null");

    LWColorManagementParams params;
    NewLWFrameBuffer::WriteDisplayMode(1, params);
    EXPECT_STREQ(params.GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    // A mode outside 0 and 1 leaves the text as it was. Writing 0 afterwards shows that the
    // parameters can still be changed.
    NewLWFrameBuffer::WriteDisplayMode(2, params);
    EXPECT_STREQ(params.GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    NewLWFrameBuffer::WriteDisplayMode(0, params);
    EXPECT_STREQ(params.GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR");
}

// ---- the display chain on the CPU

void ExpectNear(const LWVector4& got, const LWVector4& want, float tolerance)
{
    // These checks are non-fatal, so one call reports each component that is off. Failures point
    // at these lines, which is why callers that loop add a SCOPED_TRACE naming the case.
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
}

TEST_F(FrameBufferView, ExposureAloneForKindsWithoutColour)
{
    const LWOCIOLUT lut = ConstantLut(0.9f);
    view.SetColorControls(true, 0);
    view.SetExposure(1.0f, 0);
    view.SetContrast(0.5f, 0);
    view.SetPhotographicExposure(true, 0);
    view.SetLut(true, 0);
    view.SetOcioLut(&lut, 0);
    view.SetDisplayLut(&lut, 0);
    // Exposure 1 doubles the value, 0.25 to 0.5, and alpha too, 1 to 2. Contrast, photographic
    // exposure and both LUTs are switched on as bait; a constant 0.9 LUT, for one, would show at
    // once.
    for (int kind : {0, 4, 5, -1})
        EXPECT_EQ(view.TransformPixel({0.25f, 0.25f, 0.25f, 1.0f}, kind), (LWVector4{0.5f, 0.5f, 0.5f, 2.0f}))
            << kind;
    // Colour controls off: nothing changes.
    view.SetColorControls(false, 0);
    EXPECT_EQ(view.TransformPixel({0.25f, 3.0f, -1.0f, 1.0f}, 0), (LWVector4{0.25f, 3.0f, -1.0f, 1.0f}));
}

TEST_F(FrameBufferView, OnlyKindOneIsClampedAndCurved)
{
    // Red curve halves, the master squares: red goes through its own curve first.
    float* red = view.GetCurveTexture(0);
    float* master = view.GetCurveTexture(3);
    for (int k = 0; k < NewLWFrameBuffer::kCurveTextureSize; ++k) {
        const float v = float(k) / 767.0f;
        red[k] = 0.5f * v;
        master[k] = v * v;
    }
    const LWVector4 value{3.0f, 0.5f, -1.0f, 2.0f};
    // Red is clamped from 3 to 1, halved to 0.5 by its own curve and squared to 0.25 by the
    // master; the other order would give 0.5. Green has an identity curve, so 0.5 becomes 0.25.
    // Blue is clamped from -1 to 0, and alpha from 2 to 1.
    ExpectNear(view.TransformPixel(value, 1), {0.25f, 0.25f, 0.0f, 1.0f}, 1e-3f);
    for (int kind : {2, 3}) {
        SCOPED_TRACE(kind);
        ExpectNear(view.TransformPixel(value, kind), value, 1e-6f);
    }
}

TEST_F(FrameBufferView, GammaBeforeLutOrdersTheTwoLuts)
{
    const LWOCIOLUT ocio = ConstantLut(0.2f);
    const LWOCIOLUT file = ConstantLut(0.7f);
    view.SetOcioLut(&ocio, 0);
    view.SetDisplayLut(&file, 0);
    // Both LUT slots stay filled throughout; the cases only switch the order, the mode and the
    // file LUT. As both tables are constant, the result names the last one to run, and 0.4 means
    // that neither did.
    const struct {
        bool gammaBeforeLut;
        const char* mode;
        bool lutOn;
        float expected;
    } cases[] = {
        {false, "LW_COLORMANAGEMENTDISPLAYMODE_OCIO", true, 0.2f},   // file LUT, then OCIO
        {true, "LW_COLORMANAGEMENTDISPLAYMODE_OCIO", true, 0.7f},    // OCIO, then file LUT
        {false, "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR", true, 0.7f}, // no OCIO LUT in linear mode
        {true, "LW_COLORMANAGEMENTDISPLAYMODE_OCIO", false, 0.2f},   // no file LUT while off
        {false, "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR", false, 0.4f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gammaBeforeLut << " " << c.mode << " " << c.lutOn);
        view.SetGammaBeforeLut(c.gammaBeforeLut, 0);
        view.SetDisplayModeText(c.mode, 0);
        view.SetLut(c.lutOn, 0);
        // Kind 2 skips the clamp and the curves, so the LUTs are seen alone. Alpha must pass
        // through untouched.
        ExpectNear(view.TransformPixel({0.4f, 0.4f, 0.4f, 0.6f}, 2), {c.expected, c.expected, c.expected, 0.6f},
                   1e-5f);
    }
}

TEST_F(FrameBufferView, PhotographicExposureFactor)
{
    // White point, tone curve, black crush and saturation neutral: what is left is the factor.
    LWPhysicalCameraParams params = LW_PhysicalCameraParams_GetDefaults();
    params.SetEnabled(true);
    params.SetWhitepoint({1.0f, 1.0f, 1.0f});
    params.SetAllowedOverexposure(1.0f);
    params.SetBlackCrushThreshold(0.0f);
    params.SetSaturation(1.0f);
    view.SetPostEffectScale(10000.0f);
    // A zero ISO, shutter or f-stop leaves the scale alone as the factor, which also avoids
    // dividing by zero. Otherwise it is iso / shutter * 0.16981132 / (15.4 * fstop * fstop) *
    // scale: the last row gives 8 * 0.16981132 / 61.6 * 10000, about 220.5.
    const struct {
        float iso, shutter, fstop;
        float factor;
    } cases[] = {
        {100.0f, 100.0f, 0.0f, 10000.0f},
        {0.0f, 100.0f, 8.0f, 10000.0f},
        {100.0f, 0.0f, 8.0f, 10000.0f},
        {100.0f, 100.0f, 8.0f, 0.16981132f / (8.0f * 15.4f * 8.0f) * 10000.0f},
        {400.0f, 50.0f, 2.0f, (1.0f / 50.0f) * 400.0f * 0.16981132f / (2.0f * 15.4f * 2.0f) * 10000.0f},
    };
    // Small inputs keep the results moderate: with a factor of 10000 the colours come out near 1,
    // 2 and 3. Alpha is scaled by the same factor and held to a tighter tolerance below.
    const LWVector4 value{1e-4f, 2e-4f, 3e-4f, 0.5f};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.iso << " " << c.shutter << " " << c.fstop);
        params.SetISO(c.iso);
        params.SetShutterTimeRatio(c.shutter);
        params.SetFStop(c.fstop);
        view.SetPhysicalCameraParams(params);
        const LWVector4 out = view.TransformPixel(value, 2);
        EXPECT_NEAR(out.x / value.x, c.factor, c.factor * 2e-3f);
        EXPECT_NEAR(out.y / value.y, c.factor, c.factor * 2e-3f);
        EXPECT_NEAR(out.z / value.z, c.factor, c.factor * 2e-3f);
        EXPECT_NEAR(out.w / value.w, c.factor, c.factor * 1e-5f);
    }
}

TEST_F(FrameBufferView, BlackCrushBendsOnlyDarksAndAmountZeroLeavesThem)
{
    // Neutral factor, white point, tone curve and saturation: the luminance goes through the crush alone.
    LWPhysicalCameraParams params = LW_PhysicalCameraParams_GetDefaults();
    params.SetEnabled(true);
    params.SetISO(100.0f);
    // Solves the factor formula for 1: with ISO 100, f-stop 8 and a scale of 1, this shutter value
    // cancels the other terms. What goes into the crush is then the grey itself.
    params.SetShutterTimeRatio(100.0f * 0.16981132f / (8.0f * 15.4f * 8.0f));
    params.SetFStop(8.0f);
    params.SetAllowedOverexposure(1.0f);
    params.SetBlackCrushThreshold(0.25f);
    view.SetPostEffectScale(1.0f);
    // Below the threshold the result blends the crushed value with the plain one, weighted by grey
    // / threshold. For grey 0.1 and threshold 0.25 the weight is 0.4, so 0.01 * 0.6 + 0.1 * 0.4 =
    // 0.046.
    const struct {
        float amount, grey, expected;
    } cases[] = {
        {0.0f, 0.0f, 0.0f},   // the defaults keep black black
        {0.0f, 0.1f, 0.1f},
        {1.0f, 0.1f, 0.1f * 0.1f * (1.0f - 0.4f) + 0.1f * 0.1f / 0.25f},
        {1.0f, 0.5f, 0.5f},   // above the threshold nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.amount << " " << c.grey);
        params.SetBlackCrushAmount(c.amount);
        view.SetPhysicalCameraParams(params);
        const LWVector4 out = view.TransformPixel({c.grey, c.grey, c.grey, 1.0f}, 2);
        EXPECT_NEAR(out.x, c.expected, 1e-4f);
        EXPECT_NEAR(out.y, c.expected, 1e-4f);
        EXPECT_NEAR(out.z, c.expected, 1e-4f);
    }
}

TEST_F(FrameBufferView, NegativeRedStaysAtMostZero)
{
    view.SetPhotographicExposure(true, 0);
    // Saturation 0 is the telling case. With the usual Rec. 709 weights the grey of this colour is
    // about 0.13, so simply mixing the channels towards it would turn the negative red positive.
    for (float saturation : {1.0f, 0.5f, 0.0f, 1.5f}) {
        view.SetSaturation(saturation, 0);
        const LWVector4 out = view.TransformPixel({-0.5f, 0.3f, 0.3f, 1.0f}, 2);
        EXPECT_LE(out.x, 0.0f) << saturation;
        EXPECT_GE(out.y, 0.0f) << saturation;
    }
}

TEST_F(FrameBufferView, TransformPixelAgreesWithTheShownImage)
{
    const int w = 256;
    const int h = 4;
    RenderViewBuffer gradient;
    Fill(gradient, w, h, 1, {});
    // Red runs from 0 to 1.5 and passes 1 at column 170, so the clamp is tested as well as the
    // curve. Green steps by 0.25 per row and blue stays fixed.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            gradient.pixels[size_t(y * w + x)] = {1.5f * float(x) / float(w - 1), float(y) / float(h), 0.6f, 1.0f};
    const LWOCIOLUT root = RootLut();
    const LWOCIOLUT file = ConstantLut(0.5f);

    // Each set-up runs on a new view, so its settings can't carry over into the next case.
    const struct {
        const char* name;
        std::function<void(NewLWFrameBuffer&)> setUp;
    } cases[] = {
        {"plain", [](NewLWFrameBuffer&) {}},
        {"colour controls and OCIO LUT",
         [&](NewLWFrameBuffer& v) {
             v.SetColorControls(true, 0);
             v.SetExposure(-0.5f, 0);
             v.SetContrast(0.3f, 0);
             v.SetOcioLut(&root, 0);
         }},
        {"file LUT after OCIO",
         [&](NewLWFrameBuffer& v) {
             v.SetOcioLut(&root, 0);
             v.SetDisplayLut(&file, 0);
             v.SetLut(true, 0);
             v.SetGammaBeforeLut(true, 0);
         }},
        {"photographic exposure",
         [&](NewLWFrameBuffer& v) {
             v.SetPhotographicExposure(true, 0);
             v.SetPostEffectScale(500.0f);
             v.SetOcioLut(&root, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewLWFrameBuffer fresh(nullptr, nullptr);
        c.setUp(fresh);
        fresh.SetImageSize(w, h, 1.0f);
        fresh.SetCurrentBuffer(&gradient);
        ASSERT_TRUE(WaitForUpdate(fresh));
        std::vector<LWVector4> shown(size_t(w * h));
        fresh.ReadImagePixels(0, 0, w, h, shown.data());
        int mismatches = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            // Kind 1 matches the pixel type the buffer was filled with; another kind would skip
            // the clamp that the shown image went through.
            const LWVector4 cpu = fresh.TransformPixel(gradient.pixels[i], 1);
            const float worst = std::max({std::fabs(cpu.x - shown[i].x), std::fabs(cpu.y - shown[i].y),
                                          std::fabs(cpu.z - shown[i].z)});
            // The shown image holds 8 bits per channel, so one step of 1/255 plus a little
            // rounding is allowed. Details are printed for the first three mismatches only, which
            // keeps a broken case from flooding the log with up to 1024 pixels.
            if (worst > 1.0f / 255.0f + 1e-5f && mismatches++ < 3)
                ADD_FAILURE() << "pixel " << i << ": cpu (" << cpu.x << ", " << cpu.y << ", " << cpu.z << ") shown ("
                              << shown[i].x << ", " << shown[i].y << ", " << shown[i].z << ")";
        }
    }
}

TEST_F(FrameBufferView, ReadImagePixelsOutsideTheImageReadAsZero)
{
    view.SetImageSize(4, 3, 1.0f);
    // Writes straight into the view's own image, so the read is tested with known pixels and
    // without a draw.
    QImage& image = const_cast<QImage&>(view.GetImage());
    image.setPixel(0, 0, qRgba(255, 0, 51, 255));
    image.setPixel(3, 2, qRgba(0, 102, 0, 255));
    // Filled with 7 so that an entry the read skips can't pass for a zero.
    std::vector<LWVector4> out(9, {7.0f, 7.0f, 7.0f, 7.0f});
    // The window starts one pixel up and left of the image, so out[4], its centre, is image pixel
    // (0, 0), and out[0] and out[3] lie outside. The blue of 51 reads as 51/255 = 0.2. Outside
    // pixels have alpha 0, while out[5], black but inside, has alpha 1.
    view.ReadImagePixels(-1, -1, 3, 3, out.data());
    EXPECT_EQ(out[0], LWVector4{});
    EXPECT_EQ(out[3], LWVector4{});
    EXPECT_EQ(out[4], (LWVector4{1.0f, 0.0f, 0.2f, 1.0f}));
    EXPECT_EQ(out[5], (LWVector4{0.0f, 0.0f, 0.0f, 1.0f}));
    // Now the window hangs over the far corner: out[4] is pixel (3, 2), whose green of 102 reads
    // as 0.4. out[5] lies past the right edge and out[7] below the last row.
    view.ReadImagePixels(2, 1, 3, 3, out.data());
    EXPECT_EQ(out[4], (LWVector4{0.0f, 0.4f, 0.0f, 1.0f}));
    EXPECT_EQ(out[5], LWVector4{});
    EXPECT_EQ(out[7], LWVector4{});
}

} // namespace
