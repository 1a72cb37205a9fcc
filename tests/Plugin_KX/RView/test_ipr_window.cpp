// The "Lorvane IPR" window as the IPR session of table entry 0: its layout and menus, the picture
// size of each size mode, undersampling and bucket rendering, the AOV chooser across document
// synchronisations, the automatic start, the zoom wheel, the status bar and the snapshot.
#include "RViewFixture.h"

#include "AOVRecord.h"
#include "IPRSessions.h"
#include "IPRWindow.h"
#include "PluginLibrary.h"
#include "Preferences.h"
#include "RView/RViewDialog.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <kx/sampling.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/viewer.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kIprWaitMs = 300000;
#else
constexpr int kIprWaitMs = 60000;
#endif

class IprWindowTest : public RViewFixture {
protected:
    void SetUp() override
    {
        RViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(
            std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/ipr.kxd", error))
            << error;
        ASSERT_NE(GetIprWindowDialog(), nullptr);
    }
    void TearDown() override
    {
        if (IPRWindow* w = GetIprWindowDialog()) {
            w->Stop();
            w->Close();
        }
        RViewFixture::TearDown();
    }
    static IPRWindow& window() { return *GetIprWindowDialog(); }
    static kxhost::DialogRef Ref() { return kxhost::DialogRef{window().Handle()}; }
    static bool Idle() { return ui().QueuedMessageCount() == 0; }
    static bool Open()
    {
        return host().CallCommand(IPRWINDOW_COMMAND, 0) && RunLoopUntil(Idle, 120000) && window().IsOpen();
    }
    static BaseContainer& VideoPost()
    {
        return *FindVideoPost(host().ActiveDocument().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST)
                    ->GetDataInstance();
    }
    static std::vector<std::string> ChooserTexts()
    {
        std::vector<std::string> texts;
        for (const auto& [id, text] : Ref().Info(IPRW_AOV).entries)
            texts.push_back(text);
        return texts;
    }
    // Runs passes until the status bar's text begins with "Time: ".
    static bool RenderOnce()
    {
        return RunLoopUntil([] {
            window().Timer(BaseContainer());
            return kxhost::StatusBarStatus(Ref().GuiObject(IPRW_STATUS)).GetString(STATUSBAR_TEXT).ToUtf8().rfind(
                       "Time: ", 0) == 0;
        }, kIprWaitMs);
    }
};

TEST_F(IprWindowTest, ALayoutOfAFloatingWindowWithItsMenusButtonsAndChooser)
{
    ASSERT_TRUE(Open());
    kxhost::DialogRef ref = Ref();
    EXPECT_EQ(ref.Title(), "Lorvane IPR");
    EXPECT_EQ(ref.Kind(), DIALOG_FLOATING);
    for (Int32 id = IPRW_TOP; id <= IPRW_STATUS; ++id)
        EXPECT_TRUE(ref.Has(id)) << id;
    // Two sub-menus of radio items, the first of each checked.
    const std::vector<kxhost::MenuEntry> menu = ref.Menu();
    ASSERT_EQ(menu.size(), 2u);
    ASSERT_EQ(menu[0].items.size(), 3u);
    ASSERT_EQ(menu[1].items.size(), 5u);
    EXPECT_TRUE(menu[0].items[0].checked);
    EXPECT_EQ(menu[1].items[1].text, "1");
    // The dialog's undersampling of 1 is checked after its set-up.
    EXPECT_TRUE(menu[1].items[1].checked);
    EXPECT_FALSE(menu[1].items[0].checked);
    // Toggle buttons carry both images and a tooltip; the snapshot one image.
    HostCustomGui* start = ref.GuiObject(IPRW_START);
    EXPECT_NE(kxhost::BitmapButtonImage(start, false), nullptr);
    EXPECT_NE(kxhost::BitmapButtonImage(start, true), nullptr);
    EXPECT_EQ(kxhost::BitmapButtonTooltip(ref.GuiObject(IPRW_FREEZE_GEOMETRY)), "Freeze Geometry");
    EXPECT_NE(kxhost::BitmapButtonImage(ref.GuiObject(IPRW_SNAPSHOT), false), nullptr);
    EXPECT_EQ(kxhost::BitmapButtonImage(ref.GuiObject(IPRW_SNAPSHOT), true), nullptr);
    // Zoom 100 %, scale 25 % and unavailable until size mode 2.
    EXPECT_DOUBLE_EQ(ref.Info(IPRW_ZOOM).value.value.GetFloat(), 1.0);
    EXPECT_EQ(ref.Info(IPRW_ZOOM).value.unit, FORMAT_PERCENT);
    EXPECT_DOUBLE_EQ(ref.Info(IPRW_ZOOM).value.max, 500.0);
    EXPECT_FALSE(ref.Info(IPRW_SCALE).enabled);
    EXPECT_TRUE(ref.UserSet(IPRW_SIZE_MODE, HostVariant(Int32(2))));
    EXPECT_TRUE(ref.Info(IPRW_SCALE).enabled);
    // The document's Depth and Position follow Beauty and the alpha entry.
    EXPECT_EQ(ChooserTexts(), (std::vector<std::string>{"Beauty", IPRWindow::kAlphaName, "Depth 0", "Position"}));
    EXPECT_EQ(kxhost::RestoredLayouts().size(), 0u);
}

TEST_F(IprWindowTest, LayoutRestoreOpensTheFloatingWindowWhereTheHostSays)
{
    HostDialogLayout layout;
    layout.kind = DIALOG_FLOATING;
    layout.x = 20, layout.y = 30, layout.width = 520, layout.height = 480;
    ASSERT_TRUE(host().RestoreCommandLayout(IPRWINDOW_COMMAND, layout));
    ASSERT_TRUE(RunLoopUntil(Idle, 120000));
    ASSERT_TRUE(window().IsOpen());
    EXPECT_EQ(Ref().Kind(), DIALOG_FLOATING);
    EXPECT_EQ(Ref().Title(), "Lorvane IPR");
    EXPECT_EQ(kxhost::RestoredLayouts(), (std::vector<Int32>{IPRWINDOW_COMMAND}));
    kxhost::DialogState state;
    ASSERT_TRUE(ui().FindDialog(IPRWINDOW_COMMAND, state));
    EXPECT_EQ(std::make_tuple(state.x, state.y, state.width, state.height), std::make_tuple(20, 30, 520, 480));
}

TEST(IprWindowPictureSize, SizeModes)
{
    struct Case {
        Int32 mode;
        bool document;
        Int32 aw, ah;
        double rw, rh, scale;
        Int32 w, h;
    };
    const Case cases[] = {
        {0, true, 800, 600, 1920, 1080, 1.0, 800, 450},
        {0, true, 800, 300, 1920, 1080, 1.0, 533, 300},
        {2, true, 800, 600, 1920, 1080, 0.25, 480, 270},
        {1, true, 800, 600, 1920, 1080, 1.0, 800, 600},
        {0, false, 800, 600, 1920, 1080, 1.0, 800, 600},
        // An area under 29 pixels wide, or an empty render: the smallest picture, no division.
        {0, true, 20 - 28, 100, 1920, 1080, 1.0, 16, 16},
        {0, true, 0, 100, 1920, 1080, 1.0, 16, 16},
        {0, true, 800, 600, 0, 1080, 1.0, 16, 16},
        {1, true, -5, -3, 1920, 1080, 1.0, 16, 16},
    };
    for (const Case& c : cases) {
        Int32 w = 0, h = 0;
        IPRWindow::ComputePictureSize(c.mode, c.document, c.aw, c.ah, c.rw, c.rh, c.scale, w, h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.mode << " " << c.aw << "x" << c.ah;
    }
}

TEST_F(IprWindowTest, UndersamplingAboveZeroSwitchesBucketRenderingOff)
{
    ASSERT_TRUE(Open());
    kxhost::DialogRef ref = Ref();
    // Buckets on, then level 0 keeps them.
    ASSERT_TRUE(ref.Click(IPRW_BUCKETS));
    EXPECT_TRUE(window().IsBucketRendering());
    EXPECT_TRUE(kxhost::BitmapButtonPressed(ref.GuiObject(IPRW_BUCKETS)));
    ASSERT_TRUE(ref.ChooseMenu(IPRW_UNDERSAMPLING_0));
    EXPECT_TRUE(window().IsBucketRendering());
    EXPECT_EQ(window().GetOptions().undersampling, 0u);
    // Level 2: the renderer's value 1005 is 0 and the button released; item 1027 checked alone.
    ASSERT_TRUE(ref.ChooseMenu(IPRW_UNDERSAMPLING_0 + 2));
    EXPECT_EQ(window().GetOptions().undersampling, 2u);
    EXPECT_FALSE(window().IsBucketRendering());
    EXPECT_EQ(VideoPost().GetInt32(1005, -1), 0);
    EXPECT_FALSE(kxhost::BitmapButtonPressed(ref.GuiObject(IPRW_BUCKETS)));
    const std::vector<kxhost::MenuEntry> levels = ref.Menu()[1].items;
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(levels[i].checked, i == 2) << i;
    // The object filter's radio items.
    ASSERT_TRUE(ref.ChooseMenu(IPRW_FILTER_HIERARCHY));
    EXPECT_EQ(window().GetOptions().selectionMode, 19);
    EXPECT_FALSE(ref.Menu()[0].items[0].checked);
    EXPECT_TRUE(ref.Menu()[0].items[2].checked);
}
TEST_F(IprWindowTest, TheWheelZoomsInTenthsBetweenOneAndFiveHundredPercent)
{
    ASSERT_TRUE(Open());
    BaseContainer wheel;
    wheel.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    wheel.SetInt32(INPUT_CHANNEL, MOUSE_WHEEL_CHANNEL);
    wheel.SetInt32(INPUT_VALUE, 120);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(kxhost::SendInput(&window().Preview(), wheel));
    EXPECT_NEAR(window().Preview().GetZoom(), 1.3f, 1e-6);
    EXPECT_NEAR(Ref().Info(IPRW_ZOOM).value.value.GetFloat(), 1.3, 1e-9);
    wheel.SetInt32(INPUT_VALUE, 120 * 100);
    EXPECT_TRUE(kxhost::SendInput(&window().Preview(), wheel));
    EXPECT_FLOAT_EQ(window().Preview().GetZoom(), 5.0f);
    wheel.SetInt32(INPUT_VALUE, -120 * 100);
    EXPECT_TRUE(kxhost::SendInput(&window().Preview(), wheel));
    EXPECT_FLOAT_EQ(window().Preview().GetZoom(), 0.01f);
    // Other input is not the zoom's.
    BaseContainer key;
    key.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
    EXPECT_FALSE(window().HandleZoomInput(key));
}

TEST_F(IprWindowTest, StatusBarContainerAndAutoStartOncePerOpening)
{
    SetPrefBool(PREF_IPR_AUTOSTART, true);
    ASSERT_TRUE(Open());
    EXPECT_TRUE(window().IsRunning());
    EXPECT_TRUE(kxhost::BitmapButtonPressed(Ref().GuiObject(IPRW_START)));
    // Stopped by hand, the window stays open.
    ASSERT_TRUE(Ref().Click(IPRW_START));
    EXPECT_FALSE(window().IsRunning());
    EXPECT_FALSE(kxhost::BitmapButtonPressed(Ref().GuiObject(IPRW_START)));
    // The status, with no pass left to report over it (both sides only try its lock): text with
    // the value, then the bar's container of four values.
    window().OnStatus("Rendering", 42.0f);
    window().UpdateStatusBar();
    BaseContainer status = kxhost::StatusBarStatus(Ref().GuiObject(IPRW_STATUS));
    EXPECT_EQ(status.GetId(), STATUSBAR_CONTAINER);
    EXPECT_TRUE(status.GetBool(STATUSBAR_SHOWPROGRESS));
    EXPECT_FALSE(status.GetBool(STATUSBAR_SPIN, true));
    EXPECT_DOUBLE_EQ(status.GetFloat(STATUSBAR_PROGRESS), 0.42);
    EXPECT_EQ(status.GetString(STATUSBAR_TEXT).ToUtf8(), "Rendering 42%");
    // No second start.
    window().InitValues();
    EXPECT_FALSE(window().IsRunning());
    // Closing re-arms it.
    ASSERT_TRUE(window().Close());
    ASSERT_TRUE(Open());
    EXPECT_TRUE(window().IsRunning());
    ASSERT_TRUE(window().Stop());
    // A refused start (another IPR runs) leaves the button released.
    g_iprRunning.store(true);
    EXPECT_FALSE(window().Start());
    EXPECT_FALSE(kxhost::BitmapButtonPressed(Ref().GuiObject(IPRW_START)));
    g_iprRunning.store(false);
    SetPrefBool(PREF_IPR_AUTOSTART, false);
}

TEST_F(IprWindowTest, TheChooserKeepsEqualAovsAndFallsBackWhenOneVanishes)
{
    ASSERT_TRUE(Open());
    IPRWindow& w = window();
    ASSERT_EQ(w.AovBitmapNames(), (std::vector<std::string>{"Depth 0", "Position"}));
    HostBitmap* depth = w.AovBitmap("Depth 0");
    // The same AOVs at the same size: bitmaps and chooser as they were.
    EXPECT_FALSE(w.ReadRenderSettings(w.GetDocument(), true));
    EXPECT_EQ(w.AovBitmap("Depth 0"), depth);
    // The selected AOV is shown; once it vanishes, Beauty.
    ASSERT_TRUE(Ref().UserSet(IPRW_AOV, HostVariant(Int32(3))));
    EXPECT_EQ(w.SelectedAov(), "Position");
    EXPECT_EQ(w.Preview().GetShownBitmap(), w.AovBitmap("Position"));
    BaseContainer& vp = VideoPost();
    const HostVariant position = *vp.Find(3104);
    vp.Remove(3104);
    vp.SetInt32(3101, 2);
    EXPECT_TRUE(w.ReadRenderSettings(w.GetDocument(), true));
    EXPECT_EQ(w.AovBitmapNames(), (std::vector<std::string>{"Depth 0"}));
    EXPECT_EQ(w.SelectedAov(), "Beauty");
    EXPECT_EQ(Ref().Info(IPRW_AOV).value.value.GetInt32(), 0);
    EXPECT_EQ(w.Preview().GetShownBitmap(), w.Preview().GetBitmap());
    // The alpha entry stays when the AOVs change.
    ASSERT_TRUE(Ref().UserSet(IPRW_AOV, HostVariant(Int32(1))));
    EXPECT_TRUE(w.Preview().IsAlphaOnly());
    vp.Set(3104, position);
    vp.SetInt32(3101, 3);
    EXPECT_TRUE(w.ReadRenderSettings(w.GetDocument(), true));
    EXPECT_EQ(Ref().Info(IPRW_AOV).value.value.GetInt32(), 1);
    EXPECT_EQ(w.SelectedAov(), IPRWindow::kAlphaName);
}

TEST_F(IprWindowTest, ASnapshotIsOneViewerImageOfTheDocumentsFrame)
{
    ASSERT_TRUE(Open());
    // Frame 12 at 30 fps; the shown picture, with the pass's time as its value 1015.
    host().ActiveDocument().SetTime(HostTime{12, 30});
    kxhost::Document& doc = host().ActiveDocument();
    HostBitmap* picture = window().Preview().GetBitmap();
    ASSERT_NE(picture, nullptr);
    const float red[3] = {1.0f, 0.0f, 0.0f};
    picture->SetPixelRow(0, 0, 1, red, 12, PIXELFORMAT_RGB_FLOAT, 0);
    SnapshotToPictureViewer(picture, &doc, {{"<frametime>", "1234"}});
    std::vector<kxhost::ShownPicture> shown = kxhost::ShownPictures();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].entry);
    EXPECT_EQ(shown[0].name, "Snapshot");
    EXPECT_EQ(std::make_tuple(shown[0].frame, shown[0].firstFrame, shown[0].lastFrame), std::make_tuple(12, 12, 12));
    EXPECT_EQ(shown[0].fps, 30);
    EXPECT_EQ(shown[0].frameTime, 1234);
    EXPECT_TRUE(shown[0].hasRenderData);
    EXPECT_FLOAT_EQ(shown[0].rgba[0], 1.0f);
    EXPECT_EQ(kxhost::PictureViewerOpenings(), 1);
    // Without a document: a single image with the time at 1015.
    SnapshotToPictureViewer(picture, nullptr, {});
    shown = kxhost::ShownPictures();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[1].entry);
    EXPECT_EQ(shown[1].info.GetInt32(1015, -1), 0);
}
// A snapshot taken between a pass's end and the next poll: the picture is that pass's, so is the
// time, though no poll has read the pass's info yet.
TEST_F(IprWindowTest, ASnapshotRightAfterAPassEndsCarriesThatPassesTime)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Ref().Click(IPRW_START));
    ASSERT_TRUE(RunLoopUntil([] { return window().GetMiniRenderer()->IsThreadRunning(); }, kIprWaitMs));
    // No main loop from here: the pass ends unseen by the session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIprWaitMs);
    while (host().ThreadsRunningSince(0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(host().ThreadsRunningSince(0));
    EXPECT_EQ(window().GetRenderInfo().count("<frametime>"), 0u);
    ASSERT_TRUE(Ref().Click(IPRW_SNAPSHOT));
    const std::vector<kxhost::ShownPicture> shown = kxhost::ShownPictures();
    ASSERT_EQ(shown.size(), 1u);
    // The next poll has the pass's info in any case.
    window().Poll(false);
    const auto info = window().GetRenderInfo().find("<frametime>");
    ASSERT_NE(info, window().GetRenderInfo().end());
    EXPECT_GT(std::atoll(info->second.c_str()), 0);
    EXPECT_EQ(shown[0].frameTime, std::atoll(info->second.c_str()));
}

TEST_F(IprWindowTest, TheLibraryOpensTheRenderViewElseThisWindowAndClosesThem)
{
    // The RenderView first.
    EXPECT_EQ(LibOpenIprView(nullptr), 1);
    ASSERT_TRUE(RunLoopUntil(Idle, 120000));
    ASSERT_TRUE(GetRenderViewDialog() && GetRenderViewDialog()->IsOpen());
    // While a view is open nothing more opens.
    EXPECT_EQ(LibOpenIprView(nullptr), 0);
    LibCloseIprView(1);
    EXPECT_FALSE(GetRenderViewDialog()->IsOpen());
    // Without the RenderView's command, this window.
    host().FreePluginInstance(RVIEW_CMD_OPEN);
    EXPECT_EQ(LibOpenIprView(nullptr), 2);
    EXPECT_TRUE(window().IsOpen());
    LibCloseIprView(3);
    EXPECT_TRUE(window().IsOpen());
    LibCloseIprView(2);
    EXPECT_FALSE(window().IsOpen());
}
} // namespace

// Distances in the scene's units do not fit an 8-bit picture: the Depth entry spreads the frame's
// hits from black (nearest) to white (farthest), and what the rays missed is white.
TEST_F(IprWindowTest, DepthIsShownOverTheFramesRangeOfHits)
{
    ASSERT_TRUE(Open());
    ASSERT_TRUE(Ref().UserSet(IPRW_AOV, HostVariant(Int32(2))));
    ASSERT_EQ(window().SelectedAov(), "Depth 0");
    ASSERT_TRUE(Ref().Click(IPRW_START));
    ASSERT_TRUE(RenderOnce());
    ASSERT_TRUE(window().Stop());
    window().Timer(BaseContainer());
    HostBitmap* shown = window().Preview().GetShownBitmap();
    ASSERT_NE(shown, nullptr);
    const Int32 w = shown->GetWidth(), h = shown->GetHeight();
    std::vector<unsigned char> row(size_t(w) * 3);
    std::map<int, int> levels;
    for (Int32 y = 0; y < h; ++y) {
        ASSERT_TRUE(shown->GetPixelRow(0, y, w, row.data(), PIXELFORMAT_RGB_U8));
        for (Int32 x = 0; x < w; ++x)
            ++levels[row[size_t(x) * 3]];
    }
    const int pixels = w * h;
    // The nearest hit is black; the misses (the sky behind the scene) white; in between a ramp.
    EXPECT_EQ(levels.begin()->first, 0);
    EXPECT_EQ(levels.rbegin()->first, 255);
    EXPECT_GT(levels.size(), 64u);
    EXPECT_LT(levels[255], pixels / 2);
}

TEST(IprWindowDepth, ShadesOfDistances)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float distance, nearest, farthest, shade;
    } const cases[] = {
        {400.0f, 400.0f, 800.0f, 0.0f}, {600.0f, 400.0f, 800.0f, 0.5f}, {800.0f, 400.0f, 800.0f, 1.0f},
        // Outside the range (a pixel of the last frame): clamped.
        {100.0f, 400.0f, 800.0f, 0.0f}, {900.0f, 400.0f, 800.0f, 1.0f},
        // Misses are far; NaN is no distance.
        {FLT_MAX, 400.0f, 800.0f, 1.0f}, {FLT_MAX / 16, 400.0f, 800.0f, 1.0f}, {inf, 400.0f, 800.0f, 1.0f}, {-inf, 400.0f, 800.0f, 1.0f},
        {nan, 400.0f, 800.0f, 0.0f},
        // One distance in the whole frame, or one within float noise: mid grey; none yet: black.
        {5.0f, 5.0f, 5.0f, 0.5f}, {417.00003f, 417.0f, 417.00006f, 0.5f}, {417.0f, 417.0f, 417.00006f, 0.5f},
        {0.0f, 417.0f, 417.00006f, 0.0f}, {420.0f, 417.0f, 417.00006f, 1.0f},
        {5.0f, 0.0f, -1.0f, 0.0f}, {FLT_MAX, 0.0f, -1.0f, 1.0f},
        // Just past the noise: a ramp again.
        {417.0f, 417.0f, 417.1f, 0.0f}, {417.1f, 417.0f, 417.1f, 1.0f},
        // The widest range does not overflow.
        {0.0f, -FLT_MAX / 2, FLT_MAX / 2, 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(DepthShade(c.distance, c.nearest, c.farthest), c.shade)
            << c.distance << " in " << c.nearest << ".." << c.farthest;
}
