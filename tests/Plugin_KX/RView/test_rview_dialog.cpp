// The RenderView dialog in the stand-in host: opening and initialising once, the user area's
// frame values, attaching the window into the user area and parking it again, visibility
// messages, the region record, closing during a final render, the status timer and its lock,
// the frame-begin event's serial, the render size it reads (also after the host replaced its
// document) and the commands' states.
#include "RViewFixture.h"

#include "IPRSession.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/RenderView.h"
#include "RenderVideoPost.h"

#include <kx/dialog.h>
#include <kxhost/document.h>
#include <kxhost/files.h>
#include <kxhost/ui.h>

#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <QAction>

#include <climits>
#include <string>
#include <vector>

namespace {

// The render settings' engine choice.
constexpr Int32 kRenderEngine = 5300;

RenderViewAOV Aov(const std::string& name, int32_t pixelType)
{
    RenderViewAOV aov;
    aov.name = name;
    aov.pixelType = pixelType;
    return aov;
}

class RViewDialogTest : public RViewFixture {
protected:
    static RViewDialog& dialog()
    {
        RViewDialog* d = GetRenderViewDialog();
        EXPECT_NE(d, nullptr);
        return *d;
    }

    // The open command as the host runs it, then the main loop until its events are taken.
    static bool OpenDialog()
    {
        if (!host().CallCommand(RVIEW_CMD_OPEN, 0))
            return false;
        RunLoop();
        return dialog().IsOpen();
    }
    static void RunLoop(double seconds = 0.05)
    {
        ui().RunMainLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 2.0);
        ui().RunMainLoopUntil(nullptr, seconds);
    }
    static kxhost::DialogState State()
    {
        kxhost::DialogState s;
        EXPECT_TRUE(ui().FindDialog(RVIEW_CMD_OPEN, s));
        return s;
    }
    static void SendMessage(Int32 id)
    {
        ASSERT_TRUE(ui().SendDialogMessage(RVIEW_CMD_OPEN, BaseContainer(id)));
    }
};

TEST_F(RViewDialogTest, OpeningTwiceInitialisesOnceAndReopeningAgain)
{
    ASSERT_TRUE(OpenDialog());
    EXPECT_TRUE(dialog().IsInitialised());
    EXPECT_EQ(State().title, "Lorvane RenderView");
    EXPECT_EQ(State().timerMs, 200);
    EXPECT_DOUBLE_EQ(dialog().LooksStrength(), 1.0);

    // A second opening and a second initialisation of the open dialog keep what the first set.
    dialog().LooksStrength() = 0.25;
    EXPECT_TRUE(OpenDialog());
    EXPECT_TRUE(dialog().InitValues());
    EXPECT_DOUBLE_EQ(dialog().LooksStrength(), 0.25);
    EXPECT_EQ(ui().OpenDialogs().size(), 1u);

    ASSERT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_FALSE(dialog().IsOpen());
    EXPECT_FALSE(dialog().IsInitialised());
    ASSERT_TRUE(OpenDialog());
    EXPECT_DOUBLE_EQ(dialog().LooksStrength(), 1.0);
}

// The host frees its command objects, the dialog among them, before it ends the module; the window
// lives on until then and must not keep the freed dialog as its host.
TEST_F(RViewDialogTest, TheWindowLetsGoOfTheDialogFreedBeforeIt)
{
    ASSERT_TRUE(OpenDialog());
    ASSERT_NE(g_renderViewWindow, nullptr);
    EXPECT_EQ(g_renderViewWindow->GetHost(), static_cast<RenderViewHost*>(&dialog()));
    ASSERT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    host().FreePluginInstances();
    EXPECT_EQ(GetRenderViewDialog(), nullptr);
    ASSERT_NE(g_renderViewWindow, nullptr);
    EXPECT_EQ(g_renderViewWindow->GetHost(), nullptr);
}

TEST_F(RViewDialogTest, SetFrameMarksPendingOnlyForChangedValues)
{
    ASSERT_TRUE(OpenDialog());
    RViewUserArea& area = dialog().GetUserArea();
    const std::vector<RenderViewAOV> beauty = {Aov("Beauty", 1)};
    struct Row {
        const char* what;
        std::vector<RenderViewAOV> aovs;
        int32_t width, height, bucket;
        float aspect;
        bool keepScale;
        bool pending, sizeChanged;
    };
    const Row rows[] = {
        {"unchanged", beauty, 64, 48, 32, 1.0f, true, false, false},
        {"bucket", beauty, 64, 48, 16, 1.0f, true, true, false},
        {"keep scale", beauty, 64, 48, 32, 1.0f, false, true, false},
        {"AOV list", {Aov("Beauty", 1), Aov("Depth", 5)}, 64, 48, 32, 1.0f, true, true, false},
        {"width", beauty, 65, 48, 32, 1.0f, true, true, true},
        {"height", beauty, 64, 47, 32, 1.0f, true, true, true},
        {"pixel aspect", beauty, 64, 48, 32, 2.0f, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The base frame, begun in the window, so that nothing is pending.
        area.SetFrame(beauty, 64, 48, 32, 1.0f, true);
        area.SetFrame(beauty, 64, 48, 32, 1.0f, true);
        area.Attach();
        ASSERT_FALSE(area.IsFramePending());
        const bool sizeChangedBefore = area.IsSizeChanged();

        area.SetFrame(r.aovs, r.width, r.height, r.bucket, r.aspect, r.keepScale);
        EXPECT_EQ(area.IsFramePending(), r.pending);
        EXPECT_EQ(area.IsSizeChanged(), r.pending ? r.sizeChanged : sizeChangedBefore);
        EXPECT_EQ(area.GetFrameWidth(), r.width);
        EXPECT_EQ(area.GetBucketSize(), r.bucket);
        EXPECT_EQ(area.GetKeepScale(), r.keepScale);
        EXPECT_EQ(area.GetFrameAovs().size(), r.aovs.size());
    }
}

TEST_F(RViewDialogTest, AttachingBeginsTheStoredFrameAndDetachingParksTheWindow)
{
    ASSERT_TRUE(OpenDialog());
    RViewUserArea& area = dialog().GetUserArea();
    RenderView* window = g_renderViewWindow;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(area.IsShown());
    ASSERT_NE(area.GetHostWidget(), nullptr);
    EXPECT_EQ(window->parentWidget(), area.GetHostWidget());
    EXPECT_TRUE(window->isVisible());

    // A final frame's values (original size), begun by the next attachment.
    area.SetFrame({Aov("Beauty", 1), Aov("Depth", 5)}, 64, 48, 32, 1.0f, false);
    area.Attach();
    EXPECT_FALSE(area.IsFramePending());
    Framebuffer& frame = window->GetFramebuffer();
    EXPECT_EQ(frame.renderWidth, 64);
    EXPECT_EQ(frame.renderHeight, 48);
    ASSERT_EQ(frame.aovs.size(), 2u);
    EXPECT_EQ(frame.aovs[1].name, "Depth");
    ASSERT_EQ(frame.liveBuffers.size(), 2u);
    EXPECT_EQ(frame.liveBuffers[1].width, 64);
    EXPECT_EQ(frame.liveBuffers[1].height, 48);

    // Hidden: the window goes back into the hidden container, the next showing begins again.
    SendMessage(DLGMSG_HIDDEN);
    EXPECT_FALSE(area.IsShown());
    EXPECT_TRUE(area.IsFramePending());
    EXPECT_EQ(area.GetHostWidget(), nullptr);
    EXPECT_EQ(window->parentWidget(), g_renderViewContainer);
    EXPECT_FALSE(window->isVisible());

    SendMessage(DLGMSG_VISIBLE);
    RunLoop();
    ASSERT_NE(area.GetHostWidget(), nullptr);
    EXPECT_EQ(window->parentWidget(), area.GetHostWidget());

    // Closing detaches too.
    ASSERT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_EQ(area.GetHostWidget(), nullptr);
    EXPECT_EQ(window->parentWidget(), g_renderViewContainer);
}

TEST_F(RViewDialogTest, HostWidgetTakesTheAreaGeometryTimesThePixelRatio)
{
    struct Row {
        double ratio;
        int width, height;
    };
    // The host reports 0 when it does not know: taken as 1.
    for (const Row& r : {Row{2.0, 1600, 1200}, Row{0.0, 800, 600}, Row{1.0, 800, 600}}) {
        SCOPED_TRACE(r.ratio);
        ui().SetPixelRatio(r.ratio);
        ASSERT_TRUE(OpenDialog());
        QWidget* widget = dialog().GetUserArea().GetHostWidget();
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->width(), r.width);
        EXPECT_EQ(widget->height(), r.height);
        ASSERT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    }
    // A new size is taken at once.
    ui().SetPixelRatio(1.0);
    ASSERT_TRUE(OpenDialog());
    ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, 500, 400));
    EXPECT_EQ(dialog().GetUserArea().GetHostWidget()->width(), 500);
    EXPECT_EQ(dialog().GetUserArea().GetHostWidget()->height(), 400);
}

TEST_F(RViewDialogTest, PointerMessageAndMinimumSize)
{
    ASSERT_TRUE(OpenDialog());
    ASSERT_TRUE(ui().SendUserAreaMessage(RVIEW_CMD_OPEN, BaseContainer(DLGMSG_CURSORINFO)));
    ASSERT_EQ(State().areas.size(), 1u);
    EXPECT_EQ(State().areas[0].pointer, MOUSEPOINTER_NORMAL);
    Int32 w = 0, h = 0;
    EXPECT_TRUE(dialog().GetUserArea().GetMinSize(w, h));
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
}

TEST_F(RViewDialogTest, RegionIsCappedAndTakesThePixelAspect)
{
    RenderSize region;
    // The window is made when the dialog's user area is first initialised.
    ASSERT_EQ(g_renderViewWindow, nullptr);
    EXPECT_FALSE(dialog().GetRenderRegion(region));

    host().ActiveDocument().GetActiveRenderSettings()->GetDataInstance()->SetFloat(RD_PIXEL_ASPECT, 2.0);
    ASSERT_TRUE(OpenDialog());
    dialog().WindowSizeChanged(70000, 100);
    ASSERT_TRUE(dialog().GetRenderRegion(region));
    EXPECT_EQ(region.outputWidth, 65536u);
    EXPECT_EQ(region.outputHeight, 100u);
    EXPECT_EQ(region.renderWidth, 65536u);
    EXPECT_EQ(region.renderHeight, 100u);
    EXPECT_EQ(region.regionX, 0u);
    EXPECT_EQ(region.regionY, 0u);
    EXPECT_EQ(region.regionWidth, 65536u);
    EXPECT_EQ(region.regionHeight, 100u);
    EXPECT_DOUBLE_EQ(region.pixelAspect, 2.0);
}

TEST_F(RViewDialogTest, RenderSizeComesFromTheActiveRenderSettings)
{
    kxhost::RenderSettings* rs = dynamic_cast<kxhost::RenderSettings*>(host().ActiveDocument().GetActiveRenderSettings());
    ASSERT_NE(rs, nullptr);
    BaseContainer* data = rs->GetDataInstance();
    ASSERT_TRUE(OpenDialog());
    RViewUserArea& area = dialog().GetUserArea();
    // Nothing set: 32 x 32, buckets of 128 without the renderer video post.
    EXPECT_EQ(area.GetFrameWidth(), 32);
    EXPECT_EQ(area.GetFrameHeight(), 32);
    EXPECT_EQ(area.GetBucketSize(), 128);

    data->SetInt32(RD_WIDTH, 320);
    data->SetInt32(RD_HEIGHT, 240);
    data->SetFloat(RD_PIXEL_ASPECT, 1.5);
    rs->AddVideoPost(ID_RENDERER_VIDEOPOST)->GetDataInstance()->SetInt32(RS_RENDERVIEW_BUCKETS, 64);
    // A new window size reads the settings again, through the dialog's event.
    dialog().WindowSizeChanged(640, 480);
    RunLoop();
    EXPECT_EQ(area.GetFrameWidth(), 320);
    EXPECT_EQ(area.GetFrameHeight(), 240);
    EXPECT_EQ(area.GetBucketSize(), 64);
    EXPECT_FLOAT_EQ(area.GetPixelAspect(), 1.5f);
    EXPECT_EQ(g_renderViewWindow->GetFramebuffer().renderWidth, 320);

    // No reading during a final render: its frame stays.
    data->SetInt32(RD_WIDTH, 100);
    dialog().FinalRenderActive() = true;
    EXPECT_FALSE(dialog().ReadRenderSettings(&host().ActiveDocument(), true));
    EXPECT_EQ(area.GetFrameWidth(), 320);
    dialog().FinalRenderActive() = false;
}

// The host loads another document while the dialog is open: the old one is freed, and the
// dialog's next reading (a new window size) must come from the new one.
TEST_F(RViewDialogTest, LoadingAnotherDocumentMovesTheOpenDialogToIt)
{
    const std::string scenes = std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/";
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument(scenes + "cube.kxd", error)) << error;
    ASSERT_TRUE(OpenDialog());
    ASSERT_EQ(dialog().GetDocument(), &host().ActiveDocument());

    ASSERT_TRUE(host().LoadActiveDocument(scenes + "ipr.kxd", error)) << error;
    kxhost::Document& next = host().ActiveDocument();
    EXPECT_EQ(dialog().GetDocument(), &next);
    // The open dialogs hear of the new document from the main loop.
    EXPECT_EQ(ui().QueuedMessageCount(), 1u);
    auto* rs = dynamic_cast<kxhost::RenderSettings*>(next.GetActiveRenderSettings());
    ASSERT_NE(rs, nullptr);
    rs->GetDataInstance()->SetInt32(RD_WIDTH, 321);
    rs->GetDataInstance()->SetInt32(RD_HEIGHT, 123);
    RunLoop();

    ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, 1000, 700));
    RunLoop();
    dialog().WindowSizeChanged(900, 650);
    RunLoop();
    RViewUserArea& area = dialog().GetUserArea();
    EXPECT_EQ(area.GetFrameWidth(), 321);
    EXPECT_EQ(area.GetFrameHeight(), 123);
}

TEST_F(RViewDialogTest, ClosingDuringAFinalRenderAsksFirst)
{
    ASSERT_TRUE(OpenDialog());
    dialog().FinalRenderActive() = true;
    kxhost::SetQuestionAnswer(false);
    EXPECT_FALSE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_TRUE(dialog().IsOpen());
    ASSERT_EQ(kxhost::Questions().size(), 1u);
    EXPECT_EQ(kxhost::Questions()[0], "A render into the RenderView is running. Stop it?");

    kxhost::SetQuestionAnswer(true);
    EXPECT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_FALSE(dialog().IsOpen());
    EXPECT_EQ(kxhost::Questions().size(), 2u);
    dialog().FinalRenderActive() = false;

    // Without a final render nothing is asked.
    ASSERT_TRUE(OpenDialog());
    EXPECT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_EQ(kxhost::Questions().size(), 2u);
}

TEST_F(RViewDialogTest, StatusTimerShowsTheStatusAndABusyLockDropsIt)
{
    ASSERT_TRUE(OpenDialog());
    QLabel* label = g_renderViewWindow->GetUi().statusLabel;
    dialog().OnStatus(std::string("Rendering pass 3"), 30);
    EXPECT_TRUE(RunLoopUntil([&] { return label->text() == "Rendering pass 3"; }, 2000));

    // Stored, but the lock is held before a tick shows it: the ticks skip, and an update that
    // finds the lock held is dropped.
    dialog().OnStatus(std::string("Rendering pass 4"), 40);
    RViewSpinLock(dialog().StatusLock());
    dialog().OnStatus(std::string("Rendering pass 5"), 50);
    std::string text;
    int32_t value = 0;
    EXPECT_FALSE(dialog().GetStatus(text, value));
    RunLoop(0.45);
    EXPECT_EQ(label->text().toStdString(), "Rendering pass 3");
    RViewSpinUnlock(dialog().StatusLock());

    EXPECT_TRUE(RunLoopUntil([&] { return label->text() == "Rendering pass 4"; }, 2000));
    ASSERT_TRUE(dialog().GetStatus(text, value));
    EXPECT_EQ(text, "Rendering pass 4");
    EXPECT_EQ(value, 40);
}

TEST_F(RViewDialogTest, FrameBeginEventSetsTheConditionOnlyForTheCurrentSerial)
{
    ASSERT_TRUE(OpenDialog());
    HostCondition& condition = dialog().GetFrameBeginCondition();
    ASSERT_TRUE(condition.IsValid());
    // A final frame's start, as the render thread sets it up.
    dialog().FrameSerial() = 7;
    dialog().FinalRenderActive() = true;
    dialog().GetUserArea().SetFrame({Aov("Beauty", 1)}, 96, 72, 32, 1.0f, false);

    // An answer for a frame that timed out.
    condition.Arm(1);
    ui().SpecialEventAdd(RVIEW_EVENT, RViewEventValue(1, 6));
    RunLoop();
    EXPECT_FALSE(condition.Wait(0.0));
    // It still lays the user area out, which begins the stored frame.
    EXPECT_EQ(g_renderViewWindow->GetFramebuffer().renderWidth, 96);

    ui().SpecialEventAdd(RVIEW_EVENT, RViewEventValue(1, 7));
    RunLoop();
    EXPECT_TRUE(condition.Wait(0.5));
    dialog().FinalRenderActive() = false;
}

TEST_F(RViewDialogTest, CommandStatesAndIprCommandsWhileClosed)
{
    kxhost::Document& doc = host().ActiveDocument();
    BaseContainer* data = doc.GetActiveRenderSettings()->GetDataInstance();
    data->SetInt32(RD_WIDTH, 320);
    data->SetInt32(RD_HEIGHT, 240);
    struct Row {
        Int32 engine;
        Int32 state;
    };
    for (const Row& r : {Row{ID_RENDERER_VIDEOPOST, 0x40000000}, Row{0, 0x60000000}}) {
        data->SetInt32(kRenderEngine, r.engine);
        for (Int32 id : {RVIEW_CMD_TOGGLEIPR, RVIEW_CMD_STARTIPR, RVIEW_CMD_STOPIPR})
            EXPECT_EQ(host().QueryCommandState(id, &doc), r.state) << id << " engine " << r.engine;
    }
    EXPECT_EQ(host().QueryCommandState(RVIEW_CMD_OPEN, &doc), COMMANDSTATE_ENABLED);

    // Closed: the IPR commands touch nothing (an open dialog's Start takes the render size).
    RViewUserArea& area = dialog().GetUserArea();
    const int32_t width = area.GetFrameWidth();
    for (Int32 id : {RVIEW_CMD_TOGGLEIPR, RVIEW_CMD_STARTIPR, RVIEW_CMD_STOPIPR})
        EXPECT_TRUE(host().CallCommand(id, 0)) << id;
    EXPECT_EQ(area.GetFrameWidth(), width);
    EXPECT_TRUE(ui().OpenDialogs().empty());

    // Open: Start sets the frame up for the fitted render size and starts the session.
    ASSERT_TRUE(OpenDialog());
    area.SetFrame({Aov("Beauty", 1)}, 50, 50, 128, 1.0f, true);
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_STARTIPR, 0));
    int32_t fittedW = 0, fittedH = 0;
    g_renderViewWindow->ComputeFrameSize(fittedW, fittedH, 320, 240);
    EXPECT_EQ(area.GetFrameWidth(), fittedW);
    EXPECT_EQ(area.GetFrameHeight(), fittedH);
    EXPECT_EQ(g_renderViewWindow->GetFramebuffer().renderWidth, fittedW);
    EXPECT_TRUE(dialog().IsIprRunning());
    EXPECT_TRUE(g_iprRunning.load());
    EXPECT_FALSE(dialog().Start()) << "a running session does not start again";
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_STARTIPR, 0));
    EXPECT_TRUE(dialog().IsIprRunning());

    // The toggle stops and starts it; the stop command stops it; a final render keeps both.
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_TOGGLEIPR, 0));
    EXPECT_FALSE(dialog().IsIprRunning());
    EXPECT_FALSE(g_iprRunning.load());
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_TOGGLEIPR, 0));
    EXPECT_TRUE(dialog().IsIprRunning());
    dialog().FinalRenderActive() = true;
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_TOGGLEIPR, 0));
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_STOPIPR, 0));
    EXPECT_TRUE(dialog().IsIprRunning()) << "nothing stops the IPR during a final render";
    dialog().FinalRenderActive() = false;
    EXPECT_TRUE(host().CallCommand(RVIEW_CMD_STOPIPR, 0));
    EXPECT_FALSE(dialog().IsIprRunning());
    EXPECT_FALSE(g_iprRunning.load());
}

TEST_F(RViewDialogTest, HostInterfaceAnswersWithoutASession)
{
    RViewDialog& d = dialog();
    EXPECT_TRUE(d.SupportsFinalRender());
    EXPECT_TRUE(d.SupportsIpr());
    EXPECT_TRUE(d.SupportsCameraSelection());
    EXPECT_TRUE(d.SupportsClickToFocus());
    EXPECT_TRUE(d.CanStopFinalRender());
    EXPECT_FALSE(d.IsIprRunning());
    EXPECT_FALSE(d.IsIprActive());
    EXPECT_FALSE(d.IsIprRunningNoFinal());
    EXPECT_EQ(d.GetCurrentCamera(), (CameraEntry{"", -2}));
    const LWVector3 colour{0.25f, 0.5f, 2.0f};
    const LWVector3 shown = d.ConvertColorForDisplay(colour);
    EXPECT_EQ(shown.x, colour.x);
    EXPECT_EQ(shown.z, colour.z);
    EXPECT_EQ(d.GetMainAovCopyMode(), 2);

    // Picked indices name nothing without a pick lock and its scene: none is taken, whatever
    // its value.
    const Int64 updates = host().UpdateCount();
    for (int32_t index : {-1, 0, 1, INT_MAX, INT_MIN}) {
        d.SelectMaterialByIndex(index);
        d.SelectObjectById(index);
    }
    EXPECT_EQ(host().UpdateCount(), updates);
}

TEST_F(RViewDialogTest, TheWindowOffersWhatTheDialogSupports)
{
    ASSERT_TRUE(OpenDialog());
    ASSERT_NE(g_renderViewWindow, nullptr);
    const RenderViewUi& ui = g_renderViewWindow->GetUi();
    // The window's own snapshot hand-over to the host's picture viewer.
    EXPECT_TRUE(ui.customSnapshot->isVisible());
    EXPECT_EQ(ui.customSnapshot->text().toStdString(), "Snapshot to Picture Viewer");
    for (QAction* action : {ui.render, ui.startStopIpr, ui.freezeTessellation, ui.refreshIpr, ui.bucketRendering,
                            ui.clay, ui.samples, ui.undersampling, ui.showBeforeDenoise, ui.clickToFocus,
                            ui.freezeGeometry})
        EXPECT_TRUE(action->isVisible()) << action->text().toStdString();
}

} // namespace
