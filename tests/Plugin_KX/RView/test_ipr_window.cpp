// The "Lorvane IPR" window as the IPR session of table entry 0: its layout and menus, the picture
// size of each size mode, undersampling and bucket rendering, the AOV chooser across document
// synchronisations, the automatic start, the zoom wheel, the status bar and the snapshot.
#include "RViewFixture.h"

#include "AOVRecord.h"
#include "IPRSessions.h"
#include "IPRWindow.h"
#include "Preferences.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/viewer.h>

#include <gtest/gtest.h>

#include <string>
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
} // namespace
