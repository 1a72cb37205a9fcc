// The settings groups' edits on their way to the host, the LUT list and its folder scan, and the
// action-state poll with the status button.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/PostEffectHelpers.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewParts.h"

#include "support/LogCapture.h"

#include <lw/lwcore.h>
#include <lw/lwpostfx.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records what the window sends and answers from fields the tests set. The two depth-of-field
// callbacks fill separate lists, so a test can tell which of them was called and not just that
// something arrived.
class PanelHost : public RenderViewHost {
public:
    void BloomParamsChanged(const LWBloomParams* p, int32_t type) override
    {
        // The threshold is copied out during the call, so the test never depends on how long the
        // params live. Both lists grow together: entry i of bloom and entry i of types belong to
        // the same edit.
        bloom.push_back(p->GetThreshold());
        types.push_back(type);
    }
    void DofParamsChanged(const LWDOFParams*, bool derive, int32_t) override { oneFlag.push_back(derive); }
    void DofParamsChangedTwoFlags(const LWDOFParams*, const bool flags[2], int32_t) override
    {
        twoFlags.push_back({flags[0], flags[1]});
    }
    bool SupportsDofDeriveCoc() override { return coc; }
    void LutParamsChanged(const LWLUTParams* p, int32_t) override { lutPaths.push_back(p->GetFilePath()); }
    CameraEntry GetCurrentCamera() override { return camera; }
    bool CanUseRtEngine() override { return rt; }
    bool IsRtEngineOn() override { return rt; }
    // These four answers are fixed, so what differs between two polls can come only from the
    // fields a test changes, such as rt and camera.
    bool IsIprActive() override { return true; }
    bool IsIprRunning() override { return true; }
    bool IsIprRunningNoFinal() override { return true; }
    bool SupportsClickToFocus() override { return true; }

    std::vector<float> bloom;
    std::vector<int32_t> types;
    std::vector<bool> oneFlag;
    std::vector<std::pair<bool, bool>> twoFlags;
    std::vector<std::string> lutPaths;
    bool coc = false;
    bool rt = false;
    CameraEntry camera{std::string(), -2};
};

TEST(RenderViewPanels, GroupEditsReachTheHostUnlessTheHostIsPushing)
{
    RenderView window;
    PanelHost host;
    window.SetHost(&host);
    const RenderViewSettingsPanel& p = window.GetUi().settings;

    // An edit made outside a drag must arrive as exactly one call, marked RVCHANGE_SINGLE.
    p.bloomThreshold->SetValue(3.0f, false);
    ASSERT_EQ(host.bloom.size(), 1u);
    EXPECT_FLOAT_EQ(host.bloom[0], 3.0f);
    EXPECT_EQ(host.types[0], RVCHANGE_SINGLE);

    // A pushed set fills the widgets without an echo.
    LWBloomParams pushed = LW_BloomParams_GetDefaults();
    // 9 differs from the 3 already in the slider, so the widget's value really changes, and an
    // echo would show up as a second entry in host.bloom.
    pushed.SetThreshold(9.0f);
    window.SetBloomParams(&pushed, "Global");
    EXPECT_EQ(host.bloom.size(), 1u);
    // The same guard held by hand around an ordinary edit: 4 differs from the pushed 9, yet the
    // count has to stay at 1.
    window.SetUpdatingFromHost(true);
    p.bloomThreshold->SetValue(4.0f, false);
    EXPECT_EQ(host.bloom.size(), 1u);
    window.SetUpdatingFromHost(false);

    // Without the CoC derive the host gets the check box only; with it the combo's two flags.
    p.deriveFromCamera->setChecked(false);
    // A check box signals only when its state changes. Having been cleared first, it changes here
    // whatever its initial state was, and back() is the report of this edit.
    p.deriveFromCamera->setChecked(true);
    ASSERT_FALSE(host.oneFlag.empty());
    EXPECT_TRUE(host.oneFlag.back());
    EXPECT_TRUE(host.twoFlags.empty());
    // Switched without another SetHost, so the window has to ask the host at the time of an edit;
    // an answer remembered from SetHost would keep the next edit on the one-flag call.
    host.coc = true;
    p.deriveFromCameraMode->setCurrentIndex(2);
    ASSERT_FALSE(host.twoFlags.empty());
    EXPECT_EQ(host.twoFlags.back(), std::make_pair(true, true));
    // The host is declared after the window and so is destroyed first. Detaching it here keeps the
    // window from holding a dangling pointer while it is torn down itself.
    window.SetHost(nullptr);
}

TEST(RenderViewPanels, ADraggedSliderSendsItsBeginStepsAndEnd)
{
    RenderView window;
    PanelHost host;
    window.SetHost(&host);
    LWSliderF* slider = window.GetUi().settings.bloomThreshold;
    slider->resize(200, 20);
    // A disabled group's slider takes no mouse.
    window.GetUi().settings.bloom->SetEnabled(true);
    // Enabling the group can send calls of its own. They are dropped here so that front() below is
    // the call made by the press.
    host.types.clear();
    // Sent straight to the slider: its group is folded away in a window never shown.
    auto send = [slider](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        // The buttons argument is the state after the event, which is why the release passes
        // NoButton while the press and the move pass LeftButton.
        QMouseEvent e(type, QPointF(x, 10), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(slider, &e);
    };
    // Three different positions on a slider 200 wide, so the value has reason to change at each.
    // How many steps the move yields is left open; only the first and the last call are fixed.
    send(QEvent::MouseButtonPress, 5, Qt::LeftButton);
    send(QEvent::MouseMove, 100, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 150, Qt::NoButton);
    ASSERT_GE(host.types.size(), 2u);
    EXPECT_EQ(host.types.front(), RVCHANGE_DRAG_BEGIN);
    EXPECT_EQ(host.types.back(), RVCHANGE_DRAG_END);
    window.SetHost(nullptr);
}

// Writes a valid identity LUT with two points per axis: 2 x 2 x 2 = 8 rows, red changing fastest.
// A failed ASSERT leaves only this helper, not the test that called it.
void WriteCube(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The temporary stream flushes into the file when the statement ends, before the file itself
    // closes at the end of the function.
    QTextStream(&file) << "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
}

TEST(RenderViewPanels, LutListRescansOnlyOutsideItsTreeAndStopsDeep)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir root(dir.path());
    root.mkpath("luts/sub");
    root.mkpath("other");
    WriteCube(dir.filePath("luts/a.cube"));
    WriteCube(dir.filePath("luts/sub/b.CUBE"));
    WriteCube(dir.filePath("other/c.cube"));
    RenderView window;
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    QComboBox* combo = p.lutSetting;

    window.setLutFile(dir.filePath("luts/a.cube"), false);
    // Two entries from one call: the scan goes down into "sub" and matches the extension without
    // regard to case, since b.CUBE counts. The list shows the names without their extensions.
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "a");
    EXPECT_NE(window.GetUi().view, nullptr);

    // A file of a subfolder: selected without a rescan (an added file stays unlisted).
    WriteCube(dir.filePath("luts/sub/new.cube"));
    // A rescan would find new.cube as well and give 3 entries, so a count of 2 proves that the
    // existing list was reused.
    window.setLutFile(dir.filePath("luts/sub/b.CUBE"), false);
    EXPECT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), "b");
    // Outside the tree: a rescan of the new folder.
    window.setLutFile(dir.filePath("other/c.cube"), false);
    EXPECT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText(), "c");
    EXPECT_EQ(p.lutFile->PathField()->text(), QDir::toNativeSeparators(dir.filePath("other")));

    // An unreadable file: no LUT and no selection.
    {
        // The inner scope closes the file, so its content is on disk before the window reads it.
        // Size 2 calls for 8 rows of three numbers, and this file ends after two numbers.
        QFile broken(dir.filePath("other/broken.cube"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        QTextStream(&broken) << "LUT_3D_SIZE 2\n0 0";
    }
    window.setLutFile(dir.filePath("other/broken.cube"), true);
    EXPECT_EQ(combo->currentIndex(), -1);

    // Twenty levels deep: the scan stops at eight and says so.
    QString deep = dir.filePath("deep");
    for (int i = 0; i < 20; ++i)
        deep += "/d" + QString::number(i);
    root.mkpath(deep);
    WriteCube(deep + "/bottom.cube");
    // One file lies in the starting folder and one below the limit: reaching the limit must cost
    // only the deep file, not what was already found.
    WriteCube(dir.filePath("deep/top.cube"));
    LogCapture log;
    // Attached only now, so the count covers this scan and none of the earlier ones.
    log.Attach();
    window.setLutFile(dir.filePath("deep"), false);
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "LUT folder scan"), 1u);
    EXPECT_EQ(combo->findText("bottom"), -1);
    EXPECT_GE(combo->findText("top"), 0);
}

TEST(RenderViewPanels, StatusButtonTakesErrorsOverWarningsUntilCleared)
{
    RenderView window;
    PanelHost host;
    window.SetHost(&host);
    window.resize(900, 600);
    const RenderViewUi& ui = window.GetUi();
    RenderViewLogSink* sink = RenderViewLogSink::Instance();
    // A message reaches the button only through a poll. Calling it directly makes each step happen
    // at a known point instead of waiting for the poller's own timing.
    auto tick = [&] { ui.poller->Poll(); };
    // The sink is shared by the whole process and may still hold a message from an earlier test,
    // so the clear comes before the first tick.
    window.ClearStatusLogButton();

    for (int level = 3; level <= 6; ++level) {
        sink->Output(level, "chatter");
        tick();
        EXPECT_TRUE(ui.statusButton->text().isEmpty()) << level;
    }
    sink->Output(LW_LOG_ERROR, "<b>first</b>");
    tick();
    EXPECT_EQ(ui.statusButton->text(), "first");
    sink->Output(LW_LOG_WARNING, "later warning");
    // Polled twice: the warning must not replace the error on arrival, nor on a later poll that
    // brings nothing new.
    tick();
    tick();
    EXPECT_EQ(ui.statusButton->text(), "first");
    sink->Output(LW_LOG_ERROR, "second");
    tick();
    EXPECT_EQ(ui.statusButton->text(), "second");
    // A right click empties the button and ends the error's precedence, which is why the next
    // warning is shown.
    QTest::mouseClick(ui.statusButton, Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_TRUE(ui.statusButton->text().isEmpty());
    EXPECT_TRUE(ui.statusButton->icon().isNull());
    sink->Output(LW_LOG_WARNING, "warned");
    tick();
    EXPECT_EQ(ui.statusButton->text(), "warned");
    // QIcon has no comparison operator, so both icons are rendered at the same size and their
    // pixels compared.
    EXPECT_EQ(ui.statusButton->icon().pixmap(16).toImage(), window.GetIcon(36).pixmap(16).toImage());

    // A long text elides, and again after the tool bar's resize.
    sink->Output(LW_LOG_ERROR, std::string(300, 'w').c_str());
    tick();
    const QString wide = ui.statusButton->text();
    EXPECT_TRUE(wide.endsWith(QChar(0x2026)));
    window.resize(500, 600);
    // Qt holds back resize events for widgets that are not shown, so the tool bar's event is sent
    // by hand to trigger the new elision.
    QResizeEvent resize(QSize(400, 30), QSize(800, 30));
    QCoreApplication::sendEvent(ui.toolBar, &resize);
    EXPECT_LT(ui.statusButton->text().size(), wide.size());
    window.ClearStatusLogButton();
    window.SetHost(nullptr);
}

TEST(RenderViewPanels, PollFollowsTheRtEngineAndTheCamera)
{
    RenderView window;
    PanelHost host;
    window.SetHost(&host);
    const RenderViewUi& ui = window.GetUi();
    // Both are switched on beforehand so that the poll has something to undo. An action that is
    // hidden while still checked would leave its mode on with no button to end it.
    ui.regionAction->setChecked(true);
    ui.clickToFocus->setChecked(true);
    host.rt = true;
    ui.poller->Poll();
    // QAction::isVisible is the action's own flag, so it can be tested although the window is
    // never shown.
    for (QAction* a : {ui.bucketRendering, ui.freezeTessellation, ui.clay, ui.samples, ui.clickToFocus,
                       ui.regionAction, ui.showBeforeDenoise})
        EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
    EXPECT_FALSE(ui.regionAction->isChecked());
    EXPECT_FALSE(ui.clickToFocus->isChecked());
    EXPECT_TRUE(ui.useRt->isChecked());

    // The camera: a change locks, id -4 changes nothing.
    host.rt = false;
    host.camera = CameraEntry{"cam", 3};
    ui.poller->Poll();
    EXPECT_TRUE(ui.lockCamera->isChecked());
    EXPECT_EQ(ui.currentCamera, (CameraEntry{"cam", 3}));
    // This entry differs from the one held, so a plain comparison would take it as a change and
    // store an empty name. The id has to be looked at first.
    host.camera = CameraEntry{"", -4};
    ui.poller->Poll();
    EXPECT_TRUE(ui.lockCamera->isChecked());
    EXPECT_EQ(ui.currentCamera, (CameraEntry{"cam", 3}));
    window.SetHost(nullptr);
}

} // namespace

namespace {

TEST(RenderViewToolBarHelpers, ButtonsComboToolBarAndFadedIcons)
{
    // A middle click is neither click.
    LWRightClickButton button;
    button.resize(40, 20);
    QSignalSpy left(&button, &LWRightClickButton::leftClicked);
    QSignalSpy right(&button, &LWRightClickButton::rightClicked);
    QTest::mouseClick(&button, Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_EQ(left.count() + right.count(), 0);
    // sendEvent returns what the receiver's handling returned: false means the button leaves the
    // resize unconsumed, while true for the tool bar below means the leave event stops there.
    QResizeEvent resize(QSize(50, 20), QSize(40, 20));
    EXPECT_FALSE(QCoreApplication::sendEvent(&button, &resize));

    // The pointer leaving the tool bar is consumed, so its extension stays open.
    RVToolBar bar;
    QEvent leave(QEvent::Leave);
    EXPECT_TRUE(QCoreApplication::sendEvent(&bar, &leave));

    // Return with the list closed is "enter"; open, or the keypad's Enter, is not.
    LWRenderOptionsCombo combo;
    combo.addItems({"a", "b"});
    QSignalSpy enter(&combo, &LWRenderOptionsCombo::enterPressed);
    QTest::keyClick(&combo, Qt::Key_Return);
    EXPECT_EQ(enter.count(), 1);
    QTest::keyClick(&combo, Qt::Key_Enter);
    EXPECT_EQ(enter.count(), 1);
    // The popup is opened for real, because the same key must count or not count depending on
    // whether the list is open. The count therefore stays at 1 from here on.
    combo.show();
    combo.showPopup();
    EXPECT_FALSE(combo.IsPopupHidden());
    QTest::keyClick(&combo, Qt::Key_Return);
    EXPECT_EQ(enter.count(), 1);
    combo.hidePopup();
    EXPECT_TRUE(combo.IsPopupHidden());

    // A disabled icon at 40 %; no picture, no icon.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage square(8, 8, QImage::Format_ARGB32);
    square.fill(QColor(200, 100, 50, 255));
    const QString path = dir.filePath("square.png");
    ASSERT_TRUE(square.save(path));
    const QIcon icon = MakeFadedIcon(path);
    const QImage normal = icon.pixmap(QSize(8, 8), QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(8, 8), QIcon::Disabled).toImage();
    EXPECT_EQ(qAlpha(normal.pixel(4, 4)), 255);
    // 40 % of the opaque alpha: 0.4 x 255 = 102, with one step allowed for rounding.
    EXPECT_NEAR(qAlpha(disabled.pixel(4, 4)), 102, 1);
    EXPECT_TRUE(MakeFadedIcon(dir.filePath("none.png")).isNull());
    EXPECT_TRUE(MakeFadedIcon(QString()).isNull());
}

} // namespace

namespace {

// The noisy name refers to another entry of the same list, which the window resolves to an index;
// empty means no partner.
RenderViewAOV Aov(const char* name, const char* noisy = "", bool hidden = false)
{
    RenderViewAOV aov;
    aov.name = name;
    aov.noisyName = noisy;
    aov.pixelType = 1;
    aov.hidden = hidden;
    return aov;
}

// Keeps all calls as text in a single list, so that a test can check the order between different
// kinds of call.
class ControlHost : public RenderViewHost {
public:
    bool IsBucketRendering() override { return buckets; }
    // Only records the request; buckets keeps its value. A test that needs a host with buckets
    // already on sets the field itself.
    void SetBucketRendering(bool on) override { calls.push_back(on ? "buckets on" : "buckets off"); }
    void SetVizMode(int32_t mode) override { calls.push_back("viz " + std::to_string(mode)); }
    bool IsIprRunning() override { return running; }
    void StopRender() override
    {
        calls.push_back("stop");
        running = false;
    }
    std::vector<std::string> calls;
    bool buckets = false;
    bool running = false;
};

TEST(RenderViewControls, AovComboTablesFollowTheList)
{
    RenderView window;
    QComboBox* combo = window.GetUi().aovCombo;
    // An empty list still gives one placeholder row, but no entry in the row table, so a row
    // number is not by itself a valid buffer index.
    window.BeginFrame({}, 32, 32, 16, true, false, 1.0f);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "<None>");
    EXPECT_TRUE(window.GetRowToBuffer().empty());

    // Hidden rows are left out; a partner that is hidden is none.
    window.BeginFrame({Aov("Beauty", "Beauty_Noisy"), Aov("Beauty_Noisy"), Aov("Depth", "Depth_Noisy"),
                       Aov("Depth_Noisy", "", true)},
                      32, 32, 16, true, false, 1.0f);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(window.GetRowToBuffer(), (std::vector<int32_t>{0, 1, 2}));
    // Indexed by buffer: the hidden fourth one has no row and gets -1. In the partner table below,
    // Beauty points to index 1, while Depth gets -1 because its partner is the hidden one.
    EXPECT_EQ(window.GetBufferToRow(), (std::vector<int32_t>{0, 1, 2, -1}));
    EXPECT_EQ(window.GetNoisyPartners(), (std::vector<int64_t>{1, -1, -1, -1}));

    // The same list again: combo, selection and tables untouched.
    const std::vector<RenderViewAOV> list = {Aov("Beauty", "Beauty_Noisy"), Aov("Beauty_Noisy"),
                                             Aov("Depth", "Depth_Noisy"), Aov("Depth_Noisy", "", true)};
    combo->setCurrentIndex(2);
    // Created after the selection is made, so any signal it counts comes from BeginFrame.
    QSignalSpy rows(combo, QOverload<int>::of(&QComboBox::currentIndexChanged));
    window.BeginFrame(list, 32, 32, 16, true, false, 1.0f);
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(combo->currentText(), "Depth");
    // The same names in another order: rebuilt, the selection kept by name.
    window.BeginFrame({list[2], list[0], list[1], list[3]}, 32, 32, 16, true, false, 1.0f);
    EXPECT_EQ(combo->itemText(0), "Depth");
    EXPECT_EQ(combo->currentText(), "Depth");
    // The text stayed the same but the buffer moved from index 2 to 0, so the index has to be
    // updated along with the rows.
    EXPECT_EQ(window.GetFramebuffer().currentAov, 0);
    window.BeginFrame(list, 32, 32, 16, true, false, 1.0f);

    // "Show Output Before Denoising" on Beauty goes to its partner's row, and back.
    combo->setCurrentIndex(combo->findText("Beauty"));
    window.on_denoiseResultToggleAction_triggered();
    EXPECT_EQ(combo->currentText(), "Beauty_Noisy");
    window.on_denoiseResultToggleAction_triggered();
    EXPECT_EQ(combo->currentText(), "Beauty");
}

TEST(RenderViewControls, SamplesTurnBucketsOnFirstAndZoomActionsByName)
{
    RenderView window;
    ControlHost host;
    window.SetHost(&host);
    window.setVizMode(RenderView::VizSamples);
    // The order matters: bucket rendering is requested before the samples mode. With buckets
    // already on, the second half of the test expects no such request.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"buckets on", "viz 2"}));
    host.calls.clear();
    host.buckets = true;
    window.setVizMode(RenderView::VizRegular);
    window.on_vizModeSwitchAction_triggered();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"viz 0", "viz 2"}));

    NewLWFrameBuffer* view = window.GetUi().view;
    window.BeginFrame({Aov("Beauty")}, 64, 48, 16, true, false, 1.0f);
    QAction named(nullptr);
    const struct {
        const char* name;
        float zoom;
    } cases[] = {{"50", 0.5f}, {"0", 0.5f}, {"x", 0.5f}, {"-1", 1.0f}, {"200", 2.0f}};
    // The cases depend on their order: "0" and "x" are ignored and so keep the 0.5 set by "50".
    // Moving them after "200" would change what they should give.
    for (const auto& c : cases) {
        named.setObjectName(c.name);
        window.on_zoomAction_triggered(&named);
        EXPECT_FLOAT_EQ(view->GetZoom(), c.zoom) << c.name;
    }
    window.SetHost(nullptr);
}

TEST(RenderViewControls, ClearStopsTheRenderThenZeroesWhileAWriterRuns)
{
    RenderView window;
    ControlHost host;
    host.running = true;
    window.SetHost(&host);
    window.BeginFrame({Aov("Beauty"), Aov("Depth")}, 32, 32, 16, true, false, 1.0f);
    std::atomic<bool> stop{false};
    std::vector<float> block(8 * 8 * 4, 1.0f);
    // Writes only to buffer 1, so the clear competes with a live writer while buffer 0 still has a
    // predictable result.
    std::thread writer([&] {
        while (!stop)
            window.WriteBlockToBuffer(1, 0, 0, 8, 8, 8, 1, block.data());
    });
    window.on_clearFrameBuffer();
    // Stopped and joined before any check: an ASSERT that returned with the thread still joinable
    // would end the process, and the thread uses block and window by reference.
    stop = true;
    writer.join();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"stop"}));
    // The shown buffer is black; the other may have taken the writer's last block.
    RenderViewBuffer& beauty = window.GetFramebuffer().liveBuffers[0];
    std::lock_guard<std::mutex> lock(beauty.mutex);
    for (const LWVector4& p : beauty.pixels)
        ASSERT_EQ(p.x, 0.0f);
    window.SetHost(nullptr);
}

} // namespace

namespace {

TEST(RenderViewCurves, TheTableFollowsTheCurvesAndTheHistogramTheShownImage)
{
    RenderView window;
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    // A red curve through (0.5, 0.25): the table's red entry at 128 is near 0.25.
    LWArray<LWVector2> bent;
    bent.push_back({0.0f, 0.0f});
    bent.push_back({0.5f, 0.25f});
    bent.push_back({1.0f, 1.0f});
    WriteCurvePoints(*p.curve, bent, 0);
    window.on_curveUpdated();
    // Channel by channel, the editor's pieces sampled at k / 255.
    const float* table = window.GetCurveTable();
    // The table is four runs of 256 floats, one per channel, so channel c at step k is at c * 256
    // + k. Channel 3 was not edited and stays a straight line: 128 / 255 is about 0.502.
    const CurveTable& pieces = p.curve->Curve()->curveTable;
    for (int c = 0; c < 4; ++c)
        for (int k : {0, 64, 128, 255})
            EXPECT_FLOAT_EQ(table[c * 256 + k], pieces.Evaluate(float(k) / 255.0f, c)) << c << " " << k;
    EXPECT_NEAR(table[3 * 256 + 128], 128.0f / 255.0f, 1e-3f);

    // A frame half black, half white: two bins of the green channel, the largest at 1.
    window.BeginFrame({Aov("Beauty")}, 16, 16, 16, true, false, 1.0f);
    std::vector<float> pixels(16 * 16 * 4, 0.0f);
    for (int y = 0; y < 16; ++y)
        for (int x = 8; x < 16; ++x)
            for (int c = 0; c < 4; ++c)
                pixels[size_t((y * 16 + x) * 4 + c)] = 1.0f;
    window.WriteBlockToBuffer(0, 0, 0, 16, 16, 16, 2, pixels.data());
    QCoreApplication::processEvents();
    // The histogram is taken from the shown image, so the view must have finished its update
    // before the bins are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.GetUi().view->IsUpdatePending(); }, 5000));
    p.curve->ChannelCombo()->setCurrentIndex(1);
    window.on_rbgComboUpdated();
    const float* bins = p.curve->Curve()->histogram[p.curve->Curve()->currentChannel];
    const float top = *std::max_element(bins, bins + 256);
    // Bins are scaled by the largest one. Black and white have 128 pixels each, so both reach 1.
    EXPECT_FLOAT_EQ(top, 1.0f);
    int used = 0;
    for (int i = 0; i < 256; ++i)
        used += bins[i] > 0.0f;
    EXPECT_EQ(used, 2);

    // A large image is counted in bands: every row counts once. Row y grey at y mod 256 gives
    // each value 4096 times in whichever channel is current, so a row lost or counted twice
    // unbalances the bins.
    window.BeginFrame({Aov("Beauty")}, 1024, 1024, 64, true, false, 1.0f);
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.GetUi().view->IsUpdatePending(); }, 5000));
    // Writes straight into the view's own image, so the grey values are exact and bypass the
    // display pipeline. It has to follow the wait above, or a pending update could overwrite them.
    auto& image = const_cast<QImage&>(window.GetUi().view->GetImage());
    ASSERT_EQ(image.size(), QSize(1024, 1024));
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1024; ++x)
            image.setPixel(x, y, qRgb(y % 256, y % 256, y % 256));
    window.on_rbgComboUpdated();
    const float* grey = p.curve->Curve()->histogram[p.curve->Curve()->currentChannel];
    // Equal counts all scale to 1. A lost row would leave its bin at 3072 / 4096 = 0.75; a row
    // counted twice would raise the top to 5120 and push the others down to 0.8.
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ(grey[i], 1.0f) << i;
}

} // namespace
