// Values the host pushes into the RenderView's panels (compare first, edits not sent back), the
// view properties with their change signals, LUT files and the OCIO lists, and the render actions
// and camera choice that go back to the host.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/PostEffectHelpers.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewParts.h"

#include "support/LogCapture.h"

#include <lw/lwcore.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>
#include <lw/lwtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingHost : public RenderViewHost {
public:
    // The actions are merely counted and the answers come from the public fields below, so a test
    // sets a state, triggers the window and reads the counters.
    void RenderFrame() override { ++renders; }
    void StartIpr() override { ++iprStarts; }
    void StopRender() override { ++stops; }
    bool IsFinalRenderRunning() override { return finalRunning; }
    bool CanStopFinalRender() override { return canStop; }
    bool IsIprRunning() override { return iprRunning; }
    bool IsIprActive() override { return iprActive; }
    // Every camera sent is recorded, but id -3 does not become the current one. It is what the
    // window sends when the camera lock is switched on, so a later query still returns the camera
    // chosen before.
    void SetCurrentCamera(const CameraEntry& camera) override
    {
        sent.push_back(camera);
        if (camera.id != -3)
            current = camera;
    }
    // The query count is how the tests notice a refill of the camera combo, since a refill asks
    // for the current camera.
    CameraEntry GetCurrentCamera() override
    {
        ++currentQueries;
        return current;
    }
    // This replaces the notification itself and not the apply operation behind it, so the base
    // class's filter for single edits is out of play and the raw change type can be checked.
    void PostEffectsEnabledChanged(const PostEffectsSwitches& s, int32_t type) override
    {
        switches.push_back(s);
        types.push_back(type);
    }
    // Scaling red alone lets a test push one channel out of range or to NaN while green and blue
    // act as untouched controls.
    LWVector3 ConvertColorForDisplay(const LWVector3& c) override { return LWVector3{c.x * scale, c.y, c.z}; }

    int renders = 0, iprStarts = 0, stops = 0, currentQueries = 0;
    bool finalRunning = false, canStop = false, iprRunning = false, iprActive = false;
    float scale = 1.0f;
    CameraEntry current{std::string(), -2};
    std::vector<CameraEntry> sent;
    std::vector<PostEffectsSwitches> switches;
    std::vector<int32_t> types;
};

// Google Test builds a new fixture for each test, so no window state carries over. The window must
// stay the first member, because the two references are bound to parts of it in declaration order.
class RenderViewHostValues : public ::testing::Test {
protected:
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    const RenderViewSettingsPanel& panel = window.GetUi().settings;
};

TEST_F(RenderViewHostValues, APushShowsItsValuesOnceAndKeepsTheOuterFlag)
{
    // Starting from the defaults and changing a few fields keeps the set valid while making it
    // differ from what a new window shows; an equal set would be skipped.
    LWBloomParams bloom = LW_BloomParams_GetDefaults();
    bloom.SetEnabled(true);
    bloom.SetThreshold(5.0f);
    bloom.SetTint(3, LWVector3{0.5f, 0.25f, 1.0f});
    bloom.SetIntensity(2.0f);

    // The slider's signal fires in the middle of the push, so the flag is sampled there. That is
    // the moment when the window must know that the edit came from the host and must not be sent
    // back.
    std::vector<bool> flagDuringEdits;
    QObject::connect(panel.bloomThreshold, &QSlider::valueChanged,
                     [&](int) { flagDuringEdits.push_back(window.IsUpdatingFromHost()); });
    QSignalSpy refreshes(&window, &RenderView::currentBufferChanged);

    window.SetBloomParams(&bloom, "Global");
    EXPECT_FLOAT_EQ(panel.bloomThreshold->Value(), 5.0f);
    EXPECT_FLOAT_EQ(panel.bloomIntensity->Value(), 2.0f);
    EXPECT_TRUE(panel.bloom->IsGroupEnabled());
    EXPECT_TRUE(panel.bloom->Header()->EnableBox()->isChecked());
    EXPECT_EQ(panel.bloom->Header()->SourceLabel()->text(), ": Global");
    EXPECT_EQ(panel.bloomTint->Button(3)->CurrentColor(), QColor::fromRgbF(0.5, 0.25, 1.0));
    EXPECT_TRUE(*ui.bloom == bloom);
    // The view's display camera took the set.
    EXPECT_EQ(ui.view->GetBloomTint(3).y, 0.25f);
    // One entry that is true means the threshold slider signalled once and the flag was set at
    // that time; afterwards it is cleared again.
    ASSERT_EQ(flagDuringEdits, std::vector<bool>{true});
    EXPECT_FALSE(window.IsUpdatingFromHost());
    const int afterFirst = refreshes.count();
    // The number of refreshes per push is not fixed here. The count is kept so that the repeated
    // push can be shown to add none.
    EXPECT_GT(afterFirst, 0);

    // The same set again: no widget signal, no refresh.
    window.SetBloomParams(&bloom, "");
    EXPECT_EQ(flagDuringEdits.size(), 1u);
    EXPECT_EQ(refreshes.count(), afterFirst);
    // The source label follows the second push although the values are equal, so the label is
    // updated outside the comparison. An empty source also drops the leading ": ".
    EXPECT_EQ(panel.bloom->Header()->SourceLabel()->text(), "");

    // A nested push leaves the outer flag set.
    window.SetUpdatingFromHost(true);
    // The threshold has to change, otherwise the push would be skipped as equal and the nested
    // case would not be exercised.
    bloom.SetThreshold(7.0f);
    window.SetBloomParams(&bloom);
    // The push puts the flag back to what it found instead of simply clearing it. If it cleared
    // the flag, the rest of an outer update would be taken for user edits.
    EXPECT_TRUE(window.IsUpdatingFromHost());
    EXPECT_FLOAT_EQ(panel.bloomThreshold->Value(), 7.0f);
    window.SetUpdatingFromHost(false);

    // Null changes nothing.
    window.SetBloomParams(nullptr, "Other");
    // The threshold still reads 7, the value from the nested push, so a null set neither resets
    // the panel nor restores defaults.
    EXPECT_FLOAT_EQ(panel.bloomThreshold->Value(), 7.0f);
}

TEST_F(RenderViewHostValues, EachParameterSetReachesItsWidgets)
{
    LWPhysicalCameraParams camera = LW_PhysicalCameraParams_GetDefaults();
    camera.SetEnabled(true);
    camera.SetISO(400.0f);
    camera.SetAllowDesaturation(true);
    camera.SetAllowedOverexposure(0.5f);
    window.SetPhysicalCameraParams(&camera, "Camera");
    EXPECT_FLOAT_EQ(panel.iso->Value(), 400.0f);
    EXPECT_TRUE(panel.allowDesaturation->isChecked());
    // The allowed overexposure is shown by the control named reinhardFactor; the names differ, but
    // the value is passed through unchanged.
    EXPECT_FLOAT_EQ(panel.reinhardFactor->Value(), 0.5f);
    EXPECT_TRUE(panel.photographicExposure->IsGroupEnabled());

    LWStreakParams streak = LW_StreakParams_GetDefaults();
    // From here on the other sets change just a few distinctive values each. The point is that
    // each push reaches its own widgets, while the compare and flag rules are tested with bloom
    // above.
    streak.SetNumber(6);
    streak.SetAngle(45);
    window.SetStreakParams(&streak);
    EXPECT_EQ(panel.streakNumber->value(), 6);
    EXPECT_EQ(panel.streakAngle->value(), 45);

    LWFlareParams flare = LW_FlareParams_GetDefaults();
    flare.SetHalo(0.125f);
    flare.SetTint(5, LWVector3{0.0f, 1.0f, 0.0f});
    window.SetFlareParams(&flare);
    EXPECT_FLOAT_EQ(panel.flareHalo->Value(), 0.125f);
    EXPECT_EQ(panel.flareTint->Button(5)->CurrentColor(), QColor::fromRgbF(0.0, 1.0, 0.0));

    LWLUTParams lut = LW_LUTParams_GetDefaults();
    lut.SetStrength(0.5f);
    lut.SetConvertToLogBeforeLUT(true);
    window.SetLutParams(&lut, "Global");
    EXPECT_FLOAT_EQ(panel.lutStrength->Value(), 0.5f);
    EXPECT_TRUE(panel.convertToLogBeforeLUT->isChecked());
    EXPECT_EQ(panel.lut->Header()->SourceLabel()->text(), ": Global");

    LWTintaLooksParams looks = LW_TintaLooksParams_GetDefaults();
    looks.SetLookStrength(0.25f);
    window.SetTintaLooksParams(&looks);
    // The look strength appears in the control named mix.
    EXPECT_FLOAT_EQ(panel.mix->Value(), 0.25f);
}

TEST_F(RenderViewHostValues, DeriveFlagsPickTheComboEntry)
{
    // The CoC flag counts only together with focus: {false, true} shows "None" just as {false,
    // false} does, so CoC on its own cannot be seen in the combo.
    const struct {
        bool focus, coc;
        const char* entry;
    } cases[] = {{false, true, "None"}, {true, false, "Distance"}, {true, true, "Distance and CoC"},
                 {false, false, "None"}};
    LWDOFParams dof = LW_DOFParams_GetDefaults();
    float distance = 10.0f;
    for (const auto& c : cases) {
        // The distance grows before each push, from 11 in the first round to 14 in the last, so
        // every set differs from the one before and none is skipped as equal.
        dof.SetFocusDistance(distance += 1.0f);
        window.SetDofParams(&dof, c.focus, c.coc, "Camera");
        EXPECT_EQ(panel.deriveFromCameraMode->currentText(), c.entry) << c.focus << c.coc;
        EXPECT_FLOAT_EQ(window.GetFocusDistance(), distance);
    }
    // Only the flags differ: still a change.
    window.SetDofParams(&dof, true, true);
    // The block is the one from the last round, still at distance 14. If the comparison looked at
    // the block alone, the combo would stay at "None".
    EXPECT_EQ(panel.deriveFromCameraMode->currentText(), "Distance and CoC");

    // The one-flag variant shows its state in a check box and not in the combo. The block is
    // unchanged here too, so the box must follow the flag alone.
    window.SetDofParamsOneFlag(&dof, false);
    EXPECT_FALSE(panel.deriveFromCamera->isChecked());
    window.SetDofParamsOneFlag(&dof, true);
    EXPECT_TRUE(panel.deriveFromCamera->isChecked());
}

TEST_F(RenderViewHostValues, OnePointCurvesKeepTheEditorsCurves)
{
    // Reads the points back from the editor widget, so the checks see what is displayed and not
    // the parameters that were pushed.
    auto curvePoints = [&](int channel) {
        LWArray<LWVector2> points;
        ReadCurvePoints(points, *panel.curve, channel);
        return points;
    };
    LWColorControlParams controls = LW_ColorControlParams_GetDefaults();
    LWArray<LWVector2> bent;
    bent.push_back({0.0f, 0.0f});
    bent.push_back({0.5f, 0.75f});
    bent.push_back({1.0f, 1.0f});
    controls.SetRedCurve(bent);
    controls.SetExposure(1.5f);
    window.SetColorControlParams(&controls, "Global");
    EXPECT_FLOAT_EQ(panel.exposure->Value(), 1.5f);
    ASSERT_EQ(curvePoints(0).size(), 3u);
    EXPECT_NEAR(curvePoints(0)[1].y, 0.75f, 1e-3f);

    LWArray<LWVector2> one;
    one.push_back({0.5f, 0.5f});
    // The copy differs from the set already shown in its curves and its contrast. The contrast
    // proves that the push was carried out, so unchanged curves cannot be explained by a skipped
    // update.
    LWColorControlParams single = controls;
    single.SetRGBCurve(one);
    single.SetRedCurve(one);
    single.SetGreenCurve(one);
    single.SetBlueCurve(one);
    single.SetContrast(0.5f);
    window.SetColorControlParamsWithAlpha(&single, true, "Global");
    EXPECT_FLOAT_EQ(panel.contrast->Value(), 0.5f);
    EXPECT_TRUE(panel.applyColorControlsToAlpha->isChecked());
    // Channel 0 keeps the three points of the bent red curve and channel 3 its two, although all
    // four curves arrived with a single point. A one-point curve is ignored channel by channel
    // while the other values of the set are applied.
    EXPECT_EQ(curvePoints(0).size(), 3u);
    EXPECT_EQ(curvePoints(3).size(), 2u);
}

TEST_F(RenderViewHostValues, DenoiseEngineWithoutItsPlatformShowsNone)
{
    // The fixture's window was built before this call, so the test creates its own after each
    // change of the platform list.
    LWTest_SetGPUComputePlatforms({1});
    RenderView noOptix;
    DenoiseSettings settings;
    settings.engine = 3;
    settings.kc1 = 1.25f;
    settings.denoiseAOVs = true;
    noOptix.SetDenoiseSettings(&settings);
    const RenderViewSettingsPanel& p = noOptix.GetUi().settings;
    // Engine 3 needs platform 0, and the list holds just 1, so the combo falls back to "None". The
    // rest of the settings must still arrive, which the two checks below confirm.
    EXPECT_EQ(p.engine->currentText(), "None");
    EXPECT_FLOAT_EQ(p.kc1->Value(), 1.25f);
    EXPECT_TRUE(p.denoiseAOVs->isChecked());

    LWTest_SetGPUComputePlatforms({0});
    RenderView withOptix;
    withOptix.SetDenoiseSettings(&settings);
    EXPECT_EQ(withOptix.GetUi().settings.engine->currentText(), "OptiX");
}

TEST_F(RenderViewHostValues, CameraListRefillsOnlyWhenItOrTheSortFlagChanges)
{
    RecordingHost host;
    window.SetHost(&host);
    // The action poll asks for the current camera too; only the refills are counted here.
    ui.poller->StopTimer();
    // Two cameras share the name "a" but not the id, so the checks can tell selection by id from
    // selection by name.
    const std::vector<CameraEntry> cameras = {{"b", 2}, {"a", 5}, {"a", 7}};
    auto rows = [&] {
        QStringList out;
        for (int i = 0; i < ui.cameraCombo->count(); ++i)
            out << ui.cameraCombo->itemText(i);
        return out;
    };

    window.SetCameraList(cameras, false);
    // The refill is delivered through the event loop, so the combo must not be read before the
    // events have been processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(), (QStringList{"< Auto >", "b", "a", "a"}));
    const int queries = host.currentQueries;

    window.SetCameraList(cameras, false);
    QCoreApplication::processEvents();
    // Neither the list nor the flag changed, so no refill ran and the host was not asked again.
    EXPECT_EQ(host.currentQueries, queries);

    window.SetCameraList(cameras, true);
    QCoreApplication::processEvents();
    EXPECT_GT(host.currentQueries, queries);
    // Sorting puts the cameras at rows 1 (id 5), 2 (id 7) and 3 ("b"); the automatic entry stays
    // at row 0 and takes no part in the sort.
    EXPECT_EQ(rows(), (QStringList{"< Auto >", "a", "a", "b"}));

    // Valid ids select by id: the second "a".
    host.current = CameraEntry{"a", 7};
    window.on_camerasChanged();
    EXPECT_EQ(ui.cameraCombo->currentIndex(), 2);
    host.current = CameraEntry{"a", 5};
    window.on_camerasChanged();
    EXPECT_EQ(ui.cameraCombo->currentIndex(), 1);

    // One id -1 makes the whole list select by name: the last "a".
    window.SetCameraList({{"a", 5}, {"a", -1}, {"c", 3}}, false);
    QCoreApplication::processEvents();
    // The host's camera is {"a", 5}. By id this would be row 1, but the -1 entry switches the list
    // to names, and among the equal names the last one, row 2, is taken.
    EXPECT_EQ(ui.cameraCombo->currentIndex(), 2);

    // A chosen row goes to the host.
    host.sent.clear();
    // Row 3 is "c", since row 0 is the automatic entry. The record is cleared first because
    // refills also send rows to the host.
    ui.cameraCombo->setCurrentIndex(3);
    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent.back(), (CameraEntry{"c", 3}));
    // The host is a local of the test and dies before the fixture's window, so it is detached
    // here; otherwise the window would be left with a dangling pointer.
    window.SetHost(nullptr);
}

TEST_F(RenderViewHostValues, CameraListFromAWorkerThreadFillsTheComboOnTheWindowsThread)
{
    RecordingHost host;
    window.SetHost(&host);
    // Fifty lists are pushed without the window's event loop running in between. Widgets may be
    // touched only on their own thread, so the worker just hands the data over.
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            window.SetCameraList({{"cam" + std::to_string(i % 3), i % 3}}, true);
    });
    // Joining first makes sure that the last list is in place when the events are processed on
    // this thread.
    worker.join();
    QCoreApplication::processEvents();
    // Two rows are the automatic entry plus the single camera of the last push: 49 % 3 = 1 gives
    // "cam1". Earlier lists are replaced and do not add up.
    EXPECT_EQ(ui.cameraCombo->count(), 2);
    EXPECT_EQ(ui.cameraCombo->itemText(1), "cam1"); // i = 49
    window.SetHost(nullptr);
}

TEST_F(RenderViewHostValues, RenderAndLockCameraGoToTheHostOnlyWhenAllowed)
{
    RecordingHost host;
    window.SetHost(&host);
    window.on_renderFrameAction_triggered();
    EXPECT_EQ(host.renders, 1);

    // While a final render runs, the same action means stop, and it does nothing unless the host
    // allows stopping. In neither case is a second render started, so the count stays at 1.
    host.finalRunning = true;
    window.on_renderFrameAction_triggered();
    EXPECT_EQ(host.stops, 0);
    host.canStop = true;
    window.on_renderFrameAction_triggered();
    EXPECT_EQ(host.stops, 1);
    EXPECT_EQ(host.renders, 1);

    window.on_renderInteractiveAction_triggered();
    EXPECT_EQ(host.iprStarts, 1);
    // The interactive action works as a switch as well: with IPR running it stops instead of
    // starting again. This is the second stop after the one above.
    host.iprRunning = true;
    window.on_renderInteractiveAction_triggered();
    EXPECT_EQ(host.stops, 2);

    // Without an active IPR the lock is ignored altogether: no camera is sent and the host is not
    // even asked for its current one.
    const int queries = host.currentQueries;
    window.on_cameraLockAction_toggled(true);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(host.currentQueries, queries);
    host.iprActive = true;
    window.on_cameraLockAction_toggled(true);
    window.on_cameraLockAction_toggled(false);
    // Each is followed by the combo's refill, which sends its selected row.
    ASSERT_GE(host.sent.size(), 2u);
    EXPECT_EQ(host.sent[0], (CameraEntry{"", -3}));
    // The rows sent by the refills can lie between lock and unlock, so the unlock entry with id -2
    // is searched for after the first element instead of being expected at index 1.
    const auto unlock = std::find(host.sent.begin() + 1, host.sent.end(), CameraEntry{"", -2});
    EXPECT_NE(unlock, host.sent.end());

    window.SetHost(nullptr);
    // With no host attached the action has to return quietly; the old host's count shows that
    // nothing reached it.
    window.on_renderFrameAction_triggered();
    EXPECT_EQ(host.renders, 1);
}

// ---- view properties

TEST_F(RenderViewHostValues, PropertiesEmitOnlyOnChange)
{
    QSignalSpy fixed(&window, &RenderView::fixedScaleChanged);
    window.setFixedScale(window.fixedScale());
    EXPECT_EQ(fixed.count(), 0);
    window.setFixedScale(50.0);
    window.setFixedScale(std::numeric_limits<double>::quiet_NaN());
    window.setFixedScale(std::numeric_limits<double>::quiet_NaN());
    // The change to 50 and both NaN values each emit. NaN is not equal to itself, so setting it
    // twice counts as a change both times.
    EXPECT_EQ(fixed.count(), 3);
    // Going through the meta-object system checks that the property is declared with a working
    // setter; setProperty returns false for a name that is not.
    EXPECT_TRUE(window.setProperty("fixedScale", 75.0));
    EXPECT_EQ(fixed.count(), 4);

    QSignalSpy viz(&window, &RenderView::vizModeChanged);
    window.setVizMode(RenderView::VizClay);
    window.setVizMode(RenderView::VizClay);
    window.setVizMode(RenderView::VizSamples);
    // Three calls give two signals, because the repeated clay mode is dropped. The previous mode
    // is the one left last, not the one the window started with.
    EXPECT_EQ(viz.count(), 2);
    EXPECT_EQ(window.previousVizMode(), RenderView::VizClay);

    QSignalSpy channel(&window, &RenderView::channelFilterChanged);
    window.setChannelFilter(RenderView::ChannelGreen);
    window.setChannelFilter(RenderView::ChannelGreen);
    EXPECT_EQ(channel.count(), 1);

    // The scale mode compares with the applied mode; the requested one may differ.
    QSignalSpy scale(&window, &RenderView::scaleModeChanged);
    window.SetRequestedScaleMode(2);
    window.setScaleMode(RenderView::ScaleOriginalSize);
    // The applied mode is already the original size, so nothing is emitted, and the requested mode
    // 2 survives. The real change below overwrites the request and moves the combo as well.
    EXPECT_EQ(scale.count(), 0);
    EXPECT_EQ(window.GetRequestedScaleMode(), 2);
    window.setScaleMode(RenderView::ScaleFillWindow);
    EXPECT_EQ(scale.count(), 1);
    EXPECT_EQ(ui.scaleModeCombo->currentIndex(), 3);
    EXPECT_EQ(window.GetRequestedScaleMode(), 3);
    EXPECT_EQ(window.property("scaleMode").toInt(), 3);
}

TEST_F(RenderViewHostValues, ApplyToFileOutputTellsTheHostUnlessItCameFromIt)
{
    RecordingHost host;
    window.SetHost(&host);
    QSignalSpy changed(&window, &RenderView::applyPostFXtoFileOutputChanged);
    // The start value is read and not assumed, so the test works whichever way the option
    // defaults.
    const bool start = window.applyPostFXtoFileOutputEnabled();
    window.setApplyPostFXtoFileOutputEnabled(start);
    EXPECT_EQ(changed.count(), 0);
    window.setApplyPostFXtoFileOutputEnabled(!start);
    ASSERT_EQ(host.switches.size(), 1u);
    EXPECT_EQ(host.switches[0].applyToFileOutput, !start);
    EXPECT_EQ(host.types[0], RVCHANGE_SINGLE);
    window.SetUpdatingFromHost(true);
    window.setApplyPostFXtoFileOutputEnabled(start);
    // Under the host flag the property still changes and emits its own signal, the second in all,
    // but the host's list stays at one entry. Without this rule a value from the host would be
    // echoed back to it.
    EXPECT_EQ(host.switches.size(), 1u);
    EXPECT_EQ(changed.count(), 2);
    window.SetUpdatingFromHost(false);
    window.SetHost(nullptr);
}

// The function returns void because ASSERT_TRUE needs that. A failed open ends this helper alone
// and not the calling test.
void WriteText(const QString& path, const QString& text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The temporary stream is flushed at the end of the statement and the file closes on return,
    // so the text is complete on disk before the window reads it.
    QTextStream(&file) << text;
}

// An inverting LUT of size 2 in each format.
const char* kInvertCube = "LUT_3D_SIZE 2\n"
                          "1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";
// The mesh line must not look like an entry: size 5, blue changing fastest.
QString Invert3dl()
{
    // Five levels per channel give 125 entries after the mesh line. Each output is 1023 minus its
    // input, so the entry for (0, 256, 1023) reads "1023 767 0".
    const int levels[5] = {0, 256, 512, 768, 1023};
    QString text = "0 256 512 768 1023\n";
    for (int r : levels)
        for (int g : levels)
            for (int b : levels)
                text += QString("%1 %2 %3\n").arg(1023 - r).arg(1023 - g).arg(1023 - b);
    return text;
}

TEST_F(RenderViewHostValues, LutFilePathsFollowTheirRules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("luts");
    QDir(dir.path()).mkpath("other");
    // Both folders really exist, because setLutFile ignores a path where there is nothing.
    const QString lutFolder = dir.filePath("luts");
    const QString file = dir.filePath("luts/a.cube");
    WriteText(file, kInvertCube);
    QSignalSpy spy(&window, &RenderView::lutFileChanged);

    window.setLutFile(file, false);
    EXPECT_EQ(window.lutFile(), file);
    ASSERT_EQ(spy.count(), 1);
    window.setLutFile(file, false);
    EXPECT_EQ(spy.count(), 1);

    // The current LUT's folder: the combo's file.
    QComboBox* combo = panel.lutSetting;
    // No b.cube is written to disk; the combo entry alone carries the path. That makes it clear
    // that the folder is resolved through the combo and not by listing its files.
    combo->addItem("b.cube", dir.filePath("luts/b.cube"));
    combo->setCurrentIndex(combo->count() - 1);
    window.setLutFile(lutFolder, false);
    EXPECT_EQ(window.lutFile(), dir.filePath("luts/b.cube"));
    // Another folder: itself, emitted as a folder.
    window.setLutFile(dir.filePath("other"), true);
    EXPECT_EQ(window.lutFile(), dir.filePath("other"));
    // The call passed true, but the signal's second argument is false: for a folder the argument
    // is not simply handed on.
    EXPECT_FALSE(spy.last().at(1).toBool());
    // Nothing there: nothing.
    const int before = spy.count();
    window.setLutFile(dir.filePath("missing.cube"), false);
    EXPECT_EQ(spy.count(), before);
    // Empty: the core's LUT folder.
    window.setLutFile(QString(), false);
    EXPECT_EQ(window.lutFile(),
              QDir(QString::fromUtf8(LW_Renderer_GetCoreDataPath().c_str())).absolutePath() + "/Data/LUT/");
}

TEST_F(RenderViewHostValues, LutSuffixPicksTheReaderInAnyCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // OpenColorIO reads the file; a file it cannot read names the reader the suffix chose.
    const struct {
        const char* name;
        QString text;
        const char* reader; // null: it loads
    } cases[] = {
        {"upper.3DL", Invert3dl(), nullptr},
        {"upper.CUBE", kInvertCube, nullptr},
        {"cut.3DL", "0 1023\n1023 1023", "3dl LUT"},
        {"cut.Cube", "LUT_3D_SIZE 2\n1 1 1\n0 1", "cube LUT"},
        {"cut.txt", "LUT_3D_SIZE 2\n1 1 1\n0 1", "cube LUT"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.name);
        WriteText(path, c.text);
        // Each case has its own capture, so the error count below cannot include messages from an
        // earlier file.
        LogCapture log;
        log.Attach();
        window.LoadLutSlot(path, 0);
        const LWOCIOLUT* lut = window.GetLutSlot(0);
        std::string logged;
        for (const std::string& t : log.Texts())
            logged += t + "\n";
        // A reader name in the table means the load must fail. Since the two good files come
        // first, a null slot after cut.3DL also shows that an unreadable file empties the slot
        // instead of leaving the previous LUT there.
        EXPECT_EQ(lut == nullptr, c.reader != nullptr) << c.name << "\n" << logged;
        if (lut) {
            // The three values differ, so the inverted result 0.75, 0.5, 0.25 also shows an
            // exchange of red and blue, which a grey pixel would hide.
            float pixel[3] = {0.25f, 0.5f, 0.75f};
            ASSERT_TRUE(LW_OCIO_ApplyConversionUsingLUT(lut, pixel, 1, 3));
            EXPECT_NEAR(pixel[0], 0.75f, 0.01f) << c.name;
            EXPECT_NEAR(pixel[2], 0.25f, 0.01f) << c.name;
        } else if (c.reader) {
            // Exactly one error must name the reader. The cut.txt case shows that a suffix other
            // than 3dl is given to the cube reader.
            EXPECT_EQ(log.Count(LW_LOG_ERROR, c.reader), 1u) << c.name << "\n" << logged;
        }
    }
    // Not a file: the slot keeps its LUT.
    window.LoadLutSlot(dir.filePath("upper.CUBE"), 0);
    // A folder is turned away before the slot is touched, unlike the unreadable files above, so
    // the LUT loaded just before remains.
    window.LoadLutSlot(dir.path(), 0);
    EXPECT_NE(window.GetLutSlot(0), nullptr);
}

TEST_F(RenderViewHostValues, OcioListsSelectTheCurrentOrTheFirst)
{
    // The signal is overloaded in some Qt versions, so the int variant is picked explicitly.
    QSignalSpy displayChanges(panel.ocioDisplay, QOverload<int>::of(&QComboBox::currentIndexChanged));
    window.SetOcioDisplaysAndViews({"sRGB", "P3", "sRGB"}, {"Raw", "Film"}, "sRGB", "Film");
    // "sRGB" is in the list twice, at 0 and 2, and the last match is the one selected.
    EXPECT_EQ(panel.ocioDisplay->currentIndex(), 2);
    EXPECT_EQ(panel.ocioView->currentIndex(), 1);
    window.SetOcioDisplaysAndViews({"sRGB", "P3"}, {"Raw", "Film"}, "Rec.2020", "none");
    EXPECT_EQ(panel.ocioDisplay->currentIndex(), 0);
    EXPECT_EQ(panel.ocioView->currentIndex(), 0);
    // The index went to 2 and back to 0 without a signal. Filling the lists is no user choice and
    // must not set off the handling of one.
    EXPECT_EQ(displayChanges.count(), 0);

    window.SetOcioConfigInfo("studio", "ACEScg");
    EXPECT_EQ(window.GetOcioConfigName(), "studio");
    EXPECT_EQ(window.GetOcioRenderingSpace(), "ACEScg");
}

TEST_F(RenderViewHostValues, DisplayColoursAreClampedAndNaNIsBlack)
{
    const QColor in = QColor::fromRgbF(0.65, 0.5, 0.25);
    // Without a host there is no conversion, and the colour comes back exactly as it went in.
    EXPECT_EQ(window.ColorToDisplay(in), in);
    RecordingHost host;
    window.SetHost(&host);
    host.scale = 2.0f;
    const QColor shown = window.ColorToDisplay(in);
    // Doubling red gives 1.3, which is cut to 1.0 because QColor takes components from 0 to 1.
    // Green is not scaled and keeps its 0.5, checked with a tolerance because QColor stores
    // integers.
    EXPECT_DOUBLE_EQ(shown.redF(), 1.0);
    EXPECT_NEAR(shown.greenF(), 0.5, 1e-3);
    host.scale = std::numeric_limits<float>::quiet_NaN();
    // NaN fails every ordinary range comparison, so it needs a rule of its own: the channel
    // becomes 0.
    EXPECT_DOUBLE_EQ(window.ColorToDisplay(in).redF(), 0.0);
    window.SetHost(nullptr);
}

} // namespace
