// The RenderView dialog as the IPR session of table entry 1: the window's Start/Stop IPR action,
// closing while it runs, the automatic start at opening, the AOV declarations of a document
// synchronisation, and the IPR frame of a document whose pixels are twice as wide as high.
#include "RViewFixture.h"

#include "../support/LogCapture.h"
#include "AOVList.h"
#include "AOVRecord.h"
#include "IPRSessions.h"
#include "Preferences.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/RenderViewSettingsPanel.h"
#include "PostEffectParams.h"
#include "PostEffectState.h"
#include "PostEffectsVideoPost.h"
#include "RenderContextLock.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "Tags/ObjectTagReaders.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"

#include <kx/dialog.h>
#include <kx/render.h>
#include <kxhost/document.h>
#include <kxhost/viewer.h>
#include <lw/lwshader.h>

#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// How long a test waits for the IPR's passes: the thread checker's build on a loaded machine is
// many times slower, and a pass of the address checker's build on two busy cores can take a
// minute. A wait ends as soon as its condition holds, so only a failure pays the whole time.
#if defined(__SANITIZE_THREAD__)
constexpr int kIprWaitMs = 300000;
#else
constexpr int kIprWaitMs = 180000;
#endif

class RViewIprTest : public RViewFixture {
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
    }
    void TearDown() override
    {
        if (RViewDialog* d = GetRenderViewDialog())
            d->Stop();
        RViewFixture::TearDown();
    }

    static RViewDialog& dialog() { return *GetRenderViewDialog(); }
    static bool Idle() { return ui().QueuedMessageCount() == 0; }
    static bool OpenDialog()
    {
        if (!host().CallCommand(RVIEW_CMD_OPEN, 0) || !RunLoopUntil(Idle, 120000))
            return false;
        return dialog().IsOpen() && g_renderViewWindow;
    }
    static BaseContainer& RenderData() { return *host().ActiveDocument().GetActiveRenderSettings()->GetDataInstance(); }

    // The live Beauty buffer's red pixels along its middle row and middle column.
    static void RedExtent(int& across, int& down)
    {
        Framebuffer& fb = g_renderViewWindow->GetFramebuffer();
        across = down = 0;
        if (fb.liveBuffers.size() == 0)
            return;
        RenderViewBuffer& buffer = fb.liveBuffers[0];
        std::lock_guard<std::mutex> lock(buffer.mutex);
        const auto red = [&](int x, int y) {
            const LWVector4& p = buffer.pixels[size_t(y) * size_t(buffer.width) + size_t(x)];
            return p.x > 0.05f && p.x > 2 * p.y && p.x > 2 * p.z;
        };
        if (buffer.pixels.size() < size_t(buffer.width) * size_t(buffer.height))
            return;
        for (int x = 0; x < buffer.width; ++x)
            across += red(x, buffer.height / 2) ? 1 : 0;
        for (int y = 0; y < buffer.height; ++y)
            down += red(buffer.width / 2, y) ? 1 : 0;
    }
};

TEST_F(RViewIprTest, TheWindowsIprActionStartsTheSessionAndAgainStopsIt)
{
    ASSERT_TRUE(OpenDialog());
    const RenderViewUi& ui = g_renderViewWindow->GetUi();
    QWidget* button = ui.toolBar->widgetForAction(ui.startStopIpr);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(FindIprSession(kRViewSessionIndex), static_cast<IprSession*>(&dialog()));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(dialog().IsIprRunning());
    EXPECT_TRUE(g_iprRunning.load());
    // Its passes reach the window: the red cube in the Beauty buffer.
    int across = 0, down = 0;
    EXPECT_TRUE(RunLoopUntil(
        [&] {
            RedExtent(across, down);
            return across > 0;
        },
        kIprWaitMs));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(dialog().IsIprRunning());
    EXPECT_FALSE(g_iprRunning.load());
}

TEST_F(RViewIprTest, ClosingWhileItRunsStopsTheSessionAndReopeningMayStartItAgain)
{
    ASSERT_TRUE(OpenDialog());
    ASSERT_TRUE(dialog().Start());
    ASSERT_TRUE(dialog().IsIprRunning());
    EXPECT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_FALSE(dialog().IsIprRunning());
    EXPECT_FALSE(g_iprRunning.load());
    EXPECT_EQ(dialog().GetMiniRenderer(), nullptr) << "the session is released";
    EXPECT_FALSE(dialog().IsInitialised());

    // Without preference 19008 the reopened dialog waits; with it the IPR starts at the opening.
    ASSERT_TRUE(OpenDialog());
    EXPECT_NE(dialog().GetMiniRenderer(), nullptr);
    EXPECT_FALSE(dialog().IsIprRunning());
    EXPECT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    ASSERT_TRUE(SetPrefInt(PREF_RVIEW_AUTOSTART_IPR, 1));
    ASSERT_TRUE(OpenDialog());
    EXPECT_TRUE(dialog().IsIprRunning());
    EXPECT_TRUE(ui().CloseDialog(RVIEW_CMD_OPEN));
    EXPECT_FALSE(g_iprRunning.load());
}

TEST_F(RViewIprTest, CamerasAreChosenOnlyWhileItRunsAndPreference19013StartsFromTheRenderCamera)
{
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();
    d.SetCurrentCamera(CameraEntry{"Camera", -1});
    EXPECT_EQ(d.GetCurrentCamera().id, -2) << "nothing is chosen while the IPR is stopped";

    ASSERT_TRUE(SetPrefInt(PREF_RVIEW_IPR_RENDER_CAMERA, 1));
    ASSERT_TRUE(d.Start());
    CameraEntry current = d.GetCurrentCamera();
    EXPECT_EQ(current.name, "< Render >");
    EXPECT_EQ(current.id, -1);
    d.SetCurrentCamera(CameraEntry{"Camera", -1});
    current = d.GetCurrentCamera();
    EXPECT_EQ(current.name, "Camera");
    EXPECT_EQ(current.id, -1);
    // Following the active view again: no fixed camera.
    d.SetCurrentCamera(CameraEntry{std::string(), -2});
    current = d.GetCurrentCamera();
    EXPECT_EQ(current.name, "");
    EXPECT_EQ(current.id, -2);

    // Each update hands the session's camera names to the window's camera list.
    ASSERT_NE(g_renderViewWindow, nullptr);
    g_renderViewWindow->SetCameraList({}, false);
    d.Update(false, false);
    std::vector<std::string> names;
    ASSERT_TRUE(d.GetCameraNames(names));
    bool sorted = false;
    const std::vector<CameraEntry> pushed = g_renderViewWindow->GetCameraList(&sorted);
    ASSERT_EQ(pushed.size(), names.size());
    EXPECT_GE(pushed.size(), 2u) << "the render camera and the document's camera";
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(pushed[i].name, names[i]);
        EXPECT_EQ(pushed[i].id, -1);
    }
    EXPECT_TRUE(sorted);
}

TEST_F(RViewIprTest, ABloomDragRefreshesTheHostWhenItEndsAndASingleEditAtOnce)
{
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();
    ASSERT_NE(d.GetDisplayCamera(), nullptr);
    LWBloomParams bloom = d.GetDisplayCamera()->GetBloomParams();
    const Int64 updates = host().UpdateCount();
    for (float intensity : {2.0f, 3.0f}) {
        bloom.SetIntensity(intensity);
        d.BloomParamsChanged(&bloom, RVCHANGE_DRAG_BEGIN);
    }
    EXPECT_EQ(host().UpdateCount(), updates) << "no refresh while the slider is dragged";
    EXPECT_EQ(d.GetEditFlags(IPREDIT_BLOOM).dragging, 1);
    EXPECT_EQ(d.GetEditFlags(IPREDIT_BLOOM).edited, 1);
    EXPECT_TRUE(d.GetDisplayCamera()->GetBloomParams() == bloom);
    d.BloomParamsChanged(&bloom, RVCHANGE_DRAG_END);
    EXPECT_EQ(host().UpdateCount(), updates + 1);
    EXPECT_EQ(d.GetEditFlags(IPREDIT_BLOOM).dragging, 0);

    bloom.SetIntensity(4.0f);
    d.BloomParamsChanged(&bloom, RVCHANGE_SINGLE);
    EXPECT_EQ(host().UpdateCount(), updates + 2) << "a click refreshes at once";
    EXPECT_FLOAT_EQ(d.GetDisplayCamera()->GetBloomParams().GetIntensity(), 4.0f);
    EXPECT_EQ(d.GetEditFlags(IPREDIT_FLARE).edited, 0) << "other groups stay as they were";

    // The OCIO names: a new one is an edit; the same one refreshes while the edit waits.
    d.OcioDisplayChanged("sRGB");
    EXPECT_EQ(d.GetEditFlags(IPREDIT_OCIO).edited, 1);
    EXPECT_EQ(host().UpdateCount(), updates + 3);
    d.OcioDisplayChanged("sRGB");
    EXPECT_EQ(host().UpdateCount(), updates + 4);
}

TEST_F(RViewIprTest, DeclaredAovsBecomeTheShownListSortedAfterBeauty)
{
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();
    const auto record = [](Int32 type, Int32 dataType) {
        AOVRecord r;
        r.SetType(type);
        r.dataType = dataType;
        return r;
    };
    LogCapture log;
    log.Attach();
    d.RefreshListenersFlag();
    EXPECT_TRUE(d.GetUserArea().IsDataLocked()) << "the declarations run under the data lock";
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_MAIN, AOV_DATA_RGBA), HostString("Beauty"), 0, 0, nullptr));
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_DEPTH, AOV_DATA_SCALAR), HostString("Zdepth"), 0, 1, nullptr));
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_DIFFUSELIGHTING, AOV_DATA_RGB), HostString("Diffuse"), 0, 2, nullptr));
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_WORLD, AOV_DATA_POINT), HostString("Position"), 0, 3, nullptr));
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_AO, AOV_DATA_RGBA), HostString("AO"), 0, 4, nullptr));
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_DIFFUSELIGHTING, AOV_DATA_RGB), HostString("Diffuse"), 0, 5, nullptr));
    EXPECT_TRUE(d.AddLayer(record(AOV_TYPE_DIFFUSELIGHTING, AOV_DATA_RGB), HostString("Diffuse_Noisy"), 0, 6, nullptr));
    EXPECT_TRUE(d.ResizeOutput(64, 48)) << "a new list begins the frame again";
    EXPECT_FALSE(d.GetUserArea().IsDataLocked());
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "AOV: AOV 'Diffuse' already exists."), 1u);

    struct Want {
        const char* name;
        int32_t pixelType;
        const char* noisy;
    };
    const Want want[] = {{"Beauty", 1, ""},      {"AO", 2, ""},       {"Diffuse", 3, "Diffuse_Noisy"},
                         {"Diffuse_Noisy", 3, ""}, {"Position", 4, ""}, {"Zdepth", 5, ""}};
    const std::vector<RenderViewAOV>& shown = d.GetShownAovs();
    ASSERT_EQ(shown.size(), std::size(want));
    for (size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(shown[i].name, want[i].name);
        EXPECT_EQ(shown[i].pixelType, want[i].pixelType);
        EXPECT_EQ(shown[i].noisyName, want[i].noisy);
    }

    // The same declarations in another order: the same sorted list, nothing to begin again.
    const auto declare = [&](std::initializer_list<const char*> names) {
        d.RefreshListenersFlag();
        Int32 index = 1;
        for (const char* name : names) {
            const std::string n = name;
            const AOVRecord r = n == "Zdepth"     ? record(AOV_TYPE_DEPTH, AOV_DATA_SCALAR)
                                : n == "Position" ? record(AOV_TYPE_WORLD, AOV_DATA_POINT)
                                : n == "AO"       ? record(AOV_TYPE_AO, AOV_DATA_RGBA)
                                                  : record(AOV_TYPE_DIFFUSELIGHTING, AOV_DATA_RGB);
            d.AddLayer(r, HostString(name), 0, index++, nullptr);
        }
        return d.ResizeOutput(64, 48);
    };
    EXPECT_FALSE(declare({"Zdepth", "Diffuse", "Position", "Diffuse_Noisy", "AO"}));
    // A noisy AOV declared before its base names no noisy buffer: the list differs.
    EXPECT_TRUE(declare({"Diffuse_Noisy", "Diffuse", "Position", "Zdepth", "AO"}));
    EXPECT_EQ(d.GetShownAovs()[2].name, "Diffuse");
    EXPECT_EQ(d.GetShownAovs()[2].noisyName, "");
    EXPECT_FALSE(d.GetUserArea().IsDataLocked());
}

// 6008 = 2: the frame the view's size pass sizes, the window size the session renders at and the
// frame the IPR begins are one size in fill and in fit, and the cube's square face shows square
// once the view stretches the picture to the document's shape.
TEST_F(RViewIprTest, PixelAspectTwoRendersTheFrameTheViewShows)
{
    BaseContainer& data = RenderData();
    data.SetInt32(RD_WIDTH, 1920);
    data.SetInt32(RD_HEIGHT, 1080);
    data.SetFloat(RD_PIXEL_ASPECT, 2.0);
    ASSERT_TRUE(OpenDialog());
    ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, 1100, 900));
    ASSERT_TRUE(RunLoopUntil(Idle, 120000));
    RenderView* window = g_renderViewWindow;
    // A small view: the sizes scale with it, and its passes stay quick.
    window->GetUi().view->setFixedSize(320, 180);
    QCoreApplication::processEvents();
    const Framebuffer& fb = window->GetFramebuffer();
    RViewDialog& d = dialog();

    struct Case {
        const char* what;
        int32_t mode, width, height;
    };
    for (const Case& c : {Case{"fill", 3, 320, 360}, Case{"fit", 2, 320, 180}}) {
        SCOPED_TRACE(c.what);
        d.Stop();
        window->SetRequestedScaleMode(c.mode);
        ASSERT_TRUE(d.Start());
        const auto sized = [&] {
            const RenderSize& region = d.GetCurrentRegion();
            return fb.displayedWidth == c.width && fb.displayedHeight == c.height && d.GetWindowWidth() == c.width &&
                   d.GetWindowHeight() == c.height && region.outputWidth == uint32_t(c.width) &&
                   region.outputHeight == uint32_t(c.height);
        };
        EXPECT_TRUE(RunLoopUntil(sized, kIprWaitMs))
            << fb.displayedWidth << " x " << fb.displayedHeight << ", window " << d.GetWindowWidth() << " x "
            << d.GetWindowHeight() << ", session " << d.GetCurrentRegion().outputWidth << " x "
            << d.GetCurrentRegion().outputHeight;
        EXPECT_DOUBLE_EQ(d.GetCurrentRegion().pixelAspect, 2.0) << "the core camera takes the document's aspect";
        EXPECT_FLOAT_EQ(fb.pixelAspect, 0.5f) << "the frame is begun with its inverse";
    }

    // The fitted frame's face: each pixel twice as wide as high, so half as many pixels across
    // as down; the view shows the picture twice as wide.
    int across = 0, down = 0;
    EXPECT_TRUE(RunLoopUntil(
        [&] {
            RedExtent(across, down);
            return !d.IsBusy() && across > 0 && std::abs(2 * across - down) <= 2;
        },
        kIprWaitMs))
        << across << " across, " << down << " down";
}


HostObject* FindTopObject(HostDocument& doc, const std::string& name)
{
    for (HostObject* o = doc.GetFirstObject(); o; o = o->GetNext())
        if (o->GetName().ToUtf8() == name)
            return o;
    return nullptr;
}

bool IsSelected(const HostElement* element)
{
    return (element->GetBits() & BIT_ACTIVE) != 0;
}

// A pick: refused while the IPR is stopped; while it runs the lock lends the translated scene and
// camera, the selections map the picked id and index back to the host, and the unlock lets the
// IPR render again.
TEST_F(RViewIprTest, APickLocksTheIprRendererSelectsWhatWasPickedAndUnlocks)
{
    // The cube gets object id 7 through its object tag; the floor keeps 0.
    HostObject* cube = FindTopObject(host().ActiveDocument(), "Cube");
    HostObject* floor = FindTopObject(host().ActiveDocument(), "Floor");
    HostObject* camera = FindTopObject(host().ActiveDocument(), "Camera");
    ASSERT_TRUE(cube && floor && camera);
    HostTag* tag = cube->MakeTag(ID_OBJECT_TAG);
    ASSERT_NE(tag, nullptr);
    tag->GetDataInstance()->SetBool(1999, true); // the object-id group
    tag->GetDataInstance()->SetInt32(1000, 7);
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();

    LWScene* scene = reinterpret_cast<LWScene*>(1);
    LWCamera* coreCamera = reinterpret_cast<LWCamera*>(1);
    EXPECT_FALSE(d.LockRendererForPick(scene, coreCamera, 10, 10)) << "no IPR, no renderer to lend";
    EXPECT_EQ(scene, nullptr);
    EXPECT_EQ(coreCamera, nullptr);
    EXPECT_FALSE(d.IsPickLocked());

    ASSERT_TRUE(d.Start());
    int across = 0, down = 0;
    ASSERT_TRUE(RunLoopUntil(
        [&] {
            RedExtent(across, down);
            return across > 0;
        },
        kIprWaitMs));
    // Selections are taken only under the pick lock.
    camera->SetBits(camera->GetBits() | BIT_ACTIVE);
    d.SelectObjectById(7);
    EXPECT_FALSE(IsSelected(cube));

    LogCapture log;
    log.Attach();
    ASSERT_TRUE(d.LockRendererForPick(scene, coreCamera, 10, 10));
    EXPECT_NE(scene, nullptr);
    EXPECT_NE(coreCamera, nullptr);
    EXPECT_TRUE(d.IsPickLocked());
    EXPECT_TRUE(IsRenderContextLocked());
    EXPECT_FALSE(CanLockRenderContext(RENDERCONTEXT_IPR)) << "the pick holds the renderer exclusively";
    EXPECT_TRUE(d.RenderPickFrame(scene, coreCamera));

    // Object ids: an unknown one changes nothing; 7 selects the cube alone.
    const Int64 updates = host().UpdateCount();
    d.SelectObjectById(99);
    EXPECT_TRUE(IsSelected(camera));
    EXPECT_EQ(host().UpdateCount(), updates);
    d.SelectObjectById(7);
    EXPECT_TRUE(IsSelected(cube));
    EXPECT_FALSE(IsSelected(camera)) << "the pick replaces the selection";
    EXPECT_FALSE(IsSelected(floor));
    EXPECT_EQ(host().UpdateCount(), updates + 1);
    d.SelectObjectById(0);
    EXPECT_TRUE(IsSelected(floor));
    EXPECT_FALSE(IsSelected(cube));

    // Material indices name the core's material list; the cube's "Red" maps back to the host's.
    const std::vector<std::string> names = LW_Material_GetNames();
    int32_t red = -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].find("Red") != std::string::npos)
            red = int32_t(i);
    ASSERT_GE(red, 0);
    HostDocument& doc = host().ActiveDocument();
    doc.SetActiveMaterial(nullptr);
    d.SelectMaterialByIndex(int32_t(names.size()));
    EXPECT_EQ(doc.GetActiveMaterial(), nullptr);
    d.SelectMaterialByIndex(red);
    ASSERT_NE(doc.GetActiveMaterial(), nullptr);
    EXPECT_EQ(doc.GetActiveMaterial()->GetName().ToUtf8(), "Red");

    d.UnlockRendererAfterPick();
    EXPECT_FALSE(d.IsPickLocked());
    EXPECT_TRUE(d.IsIprRunning());
    EXPECT_TRUE(log.Starting("Assertion failed").empty());
    for (const char* line : {"RView: Locked Renderer", "RView: RenderScene", "RView: Unlocked Renderer"})
        EXPECT_EQ(log.Starting(line).size(), 1u) << line;
    // The IPR takes the renderer again for the update the unlock asked for.
    EXPECT_TRUE(RunLoopUntil([&] { return !d.IsBusy() && CanLockRenderContext(RENDERCONTEXT_IPR); }, kIprWaitMs));
}

// The picked depth: into the post-effects video post (added when missing, its derive mode
// cleared), or into the camera's own focus distance when a camera tag supplies the DOF and
// derives it from a camera without a focus object.
TEST_F(RViewIprTest, SetFocusDistanceWritesTheElementThatSuppliesTheDof)
{
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();
    auto& doc = host().ActiveDocument();
    HostRenderSettings* rd = doc.GetActiveRenderSettings();
    HostObject* camera = FindTopObject(host().ActiveDocument(), "Camera");
    HostObject* cube = FindTopObject(host().ActiveDocument(), "Cube");
    ASSERT_TRUE(rd && camera && cube);
    SceneScale scale;
    SceneScale::FromDocument(scale, &doc);
    const double expected = 250.0 / scale.scale;

    // No source: the post-effects video post is added, switched on and written.
    ASSERT_EQ(FindVideoPost(rd, ID_POSTEFFECTS_VIDEOPOST), nullptr);
    const size_t groups = doc.UndoGroups().size();
    const Int64 updates = host().UpdateCount();
    d.SetFocusDistance(250.0f);
    BaseVideoPost* post = FindVideoPost(rd, ID_POSTEFFECTS_VIDEOPOST);
    ASSERT_NE(post, nullptr);
    EXPECT_TRUE(IsNodeEnabled(post));
    EXPECT_EQ(post->GetDataInstance()->GetInt32(POSTEFFECT_DOF_DERIVE_MODE, 2), 0);
    EXPECT_DOUBLE_EQ(post->GetDataInstance()->GetFloat(POSTEFFECT_DOF_FOCUS_DISTANCE, 0.0), expected);
    ASSERT_EQ(doc.UndoGroups().size(), groups + 1);
    bool smallStep = false;
    for (const auto& step : doc.UndoGroups().back())
        smallStep = smallStep || (step.kind == UNDOTYPE_CHANGE_SMALL && step.element == post);
    EXPECT_TRUE(smallStep);
    EXPECT_EQ(host().UpdateCount(), updates + 1);

    // A camera tag that supplies the DOF (its override on), linked from the render settings.
    HostTag* tag = camera->MakeTag(ID_CAMERA_TAG);
    ASSERT_NE(tag, nullptr);
    tag->GetDataInstance()->SetBool(11011, true);
    BaseVideoPost* renderer = FindOrAddVideoPost(rd, ID_RENDERER_VIDEOPOST);
    ASSERT_NE(renderer, nullptr);
    renderer->GetDataInstance()->SetLink(RS_POSTEFFECT_CAMERA_TAG, tag);
    struct Case {
        const char* what;
        Int32 deriveMode;
        bool focusObject;
        bool intoCamera;
    };
    for (const Case& c : {Case{"derived, no focus object", 1, false, true}, Case{"not derived", 0, false, false},
                          Case{"derived from a focus object", 2, true, false}}) {
        SCOPED_TRACE(c.what);
        tag->GetDataInstance()->SetInt32(POSTEFFECT_DOF_DERIVE_MODE, c.deriveMode);
        tag->GetDataInstance()->SetFloat(POSTEFFECT_DOF_FOCUS_DISTANCE, 100.0);
        BaseContainer* cameraData = camera->GetDataInstance();
        cameraData->SetFloat(CAMERAOBJECT_FOCUS_DISTANCE, 2000.0);
        if (c.focusObject)
            cameraData->SetLink(CAMERAOBJECT_FOCUS_OBJECT, cube);
        else
            cameraData->SetLink(CAMERAOBJECT_FOCUS_OBJECT, nullptr);
        // The session's source links come from its view preparation.
        BaseVideoPost* vp = nullptr;
        HostRenderSettings* data = nullptr;
        PostEffectSources sources;
        HostObject* viewCamera = nullptr;
        double value = 0;
        d.PrepareView(&doc, vp, data, sources, viewCamera, value);
        ASSERT_EQ(sources.Get(PostEffectSources::DepthOfField), tag);
        d.SetFocusDistance(250.0f);
        if (c.intoCamera) {
            EXPECT_DOUBLE_EQ(cameraData->GetFloat(CAMERAOBJECT_FOCUS_DISTANCE, 0.0), expected);
            EXPECT_EQ(tag->GetDataInstance()->GetInt32(POSTEFFECT_DOF_DERIVE_MODE, -1), c.deriveMode);
            EXPECT_DOUBLE_EQ(tag->GetDataInstance()->GetFloat(POSTEFFECT_DOF_FOCUS_DISTANCE, 0.0), 100.0);
        } else {
            EXPECT_DOUBLE_EQ(cameraData->GetFloat(CAMERAOBJECT_FOCUS_DISTANCE, 0.0), 2000.0);
            EXPECT_EQ(tag->GetDataInstance()->GetInt32(POSTEFFECT_DOF_DERIVE_MODE, -1), 0);
            EXPECT_DOUBLE_EQ(tag->GetDataInstance()->GetFloat(POSTEFFECT_DOF_FOCUS_DISTANCE, 0.0), expected);
        }
    }
}

// The looks button: nothing without the document's colour-grading video post; with it, the video
// post gets its looks button pressed.
TEST_F(RViewIprTest, OpenTintaLooksPressesTheLooksButtonOfTheColourGradingVideoPost)
{
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();
    HostRenderSettings* rd = host().ActiveDocument().GetActiveRenderSettings();
    const Int64 updates = host().UpdateCount();
    d.OpenTintaLooks();
    EXPECT_EQ(host().UpdateCount(), updates);
    auto* looks = dynamic_cast<kxhost::Element*>(FindOrAddVideoPost(rd, VPLOOKS));
    ASSERT_NE(looks, nullptr);
    EXPECT_EQ(std::count(looks->Messages().begin(), looks->Messages().end(), MSG_DESCRIPTION_COMMAND), 0);
    d.OpenTintaLooks();
    EXPECT_EQ(std::count(looks->Messages().begin(), looks->Messages().end(), MSG_DESCRIPTION_COMMAND), 1);
    EXPECT_EQ(host().UpdateCount(), updates + 1);
}

// The push shows each block of the element that supplies it with that element's name, the render
// video post's denoise settings and the post-effect scale; an edit goes back into its own element
// at the next push, and groups not edited keep what the document has.
TEST_F(RViewIprTest, PostEffectsArePushedFromTheirSourcesAndEditsGoBackIntoThem)
{
    ASSERT_TRUE(OpenDialog());
    RViewDialog& d = dialog();
    auto& doc = host().ActiveDocument();
    HostRenderSettings* rd = doc.GetActiveRenderSettings();
    HostObject* camera = FindTopObject(doc, "Camera");
    ASSERT_TRUE(rd && camera);
    BaseVideoPost* post = FindOrAddVideoPost(rd, ID_POSTEFFECTS_VIDEOPOST);
    BaseVideoPost* renderer = FindOrAddVideoPost(rd, ID_RENDERER_VIDEOPOST);
    ASSERT_TRUE(post && renderer);
    BaseContainer& postData = *post->GetDataInstance();
    postData.SetBool(PFX_BLOOM_ON, true);
    postData.SetFloat(PFX_BLOOM_INTENSITY, 3.0);
    // The render settings' camera tag supplies the flare.
    HostTag* tag = camera->MakeTag(ID_CAMERA_TAG);
    ASSERT_NE(tag, nullptr);
    BaseContainer& tagData = *tag->GetDataInstance();
    tagData.SetBool(PFX_OVERRIDE_FLARE, true);
    tagData.SetBool(PFX_FLARE_ON, true);
    tagData.SetFloat(PFX_FLARE_INTENSITY, 0.5);
    BaseContainer& rendererData = *renderer->GetDataInstance();
    rendererData.SetLink(RS_POSTEFFECT_CAMERA_TAG, tag);
    rendererData.SetFloat(1802, 5000.0);
    DenoiseSettings denoise;
    denoise.engine = 2;
    denoise.kc1 = 0.75f;
    WriteDenoiseSettings(renderer, denoise);

    d.PushPostEffects();
    const RenderViewUi& ui = g_renderViewWindow->GetUi();
    const RenderViewSettingsPanel& panel = ui.settings;
    ASSERT_NE(d.GetDisplayCamera(), nullptr);
    EXPECT_TRUE(ui.bloom->GetEnabled());
    EXPECT_FLOAT_EQ(ui.bloom->GetIntensity(), 3.0f);
    EXPECT_EQ(panel.bloom->Header()->SourceLabel()->text(), ": Global");
    EXPECT_FLOAT_EQ(ui.flare->GetIntensity(), 0.5f);
    EXPECT_EQ(panel.flare->Header()->SourceLabel()->text(), ": Camera");
    EXPECT_TRUE(d.GetDisplayCamera()->GetBloomParams() == *ui.bloom);
    EXPECT_TRUE(d.GetDisplayCamera()->GetFlareParams() == *ui.flare);
    EXPECT_EQ(ui.denoise.engine, 2);
    EXPECT_FLOAT_EQ(ui.denoise.kc1, 0.75f);
    EXPECT_FLOAT_EQ(ui.view->GetPostEffectScale(), 5000.0f);

    // A bloom edit; meanwhile the document changes the flare and a denoise value.
    LWBloomParams bloom = *ui.bloom;
    bloom.SetIntensity(6.0f);
    d.BloomParamsChanged(&bloom, RVCHANGE_SINGLE);
    tagData.SetFloat(PFX_FLARE_INTENSITY, 0.8);
    rendererData.SetFloat(RS_DENOISE_ALTUS_KC1, 0.25);
    d.PushPostEffects();
    EXPECT_DOUBLE_EQ(postData.GetFloat(PFX_BLOOM_INTENSITY, 0.0), 6.0);
    EXPECT_EQ(d.GetEditFlags(IPREDIT_BLOOM).edited, 0);
    EXPECT_DOUBLE_EQ(tagData.GetFloat(PFX_FLARE_INTENSITY, 0.0), 0.8) << "not edited: not written";
    EXPECT_FLOAT_EQ(ui.flare->GetIntensity(), 0.8f);
    EXPECT_NEAR(rendererData.GetFloat(RS_DENOISE_ALTUS_KC1, 0.0), 0.25, 1e-6);
    EXPECT_FLOAT_EQ(ui.denoise.kc1, 0.25f);

    // A denoise edit goes into the render video post; looks switched on add the colour-grading
    // video post, whose look the next push reads.
    DenoiseSettings edited = ui.denoise;
    edited.kc2 = 0.5f;
    d.DenoiseSettingsChanged(edited, RVCHANGE_SINGLE);
    LWTintaLooksParams looks = d.GetDisplayCamera()->GetTintaLooksParams();
    looks.SetEnabled(true);
    d.TintaLooksParamsChanged(&looks, RVCHANGE_SINGLE);
    ASSERT_EQ(FindVideoPost(rd, ID_COLORGRADING_VIDEOPOST), nullptr);
    d.PushPostEffects();
    EXPECT_NEAR(rendererData.GetFloat(RS_DENOISE_ALTUS_KC2, 0.0), 0.5, 1e-6);
    EXPECT_EQ(rendererData.GetInt32(RS_DENOISE_ENGINE, 0), 2);
    BaseVideoPost* grading = FindVideoPost(rd, ID_COLORGRADING_VIDEOPOST);
    ASSERT_NE(grading, nullptr);
    EXPECT_TRUE(IsNodeEnabled(grading));
    grading->GetDataInstance()->SetString(kxhost::LOOKS_DATA, HostString("warm"));
    grading->GetDataInstance()->SetFloat(kxhost::LOOKS_STRENGTH, 0.5);
    d.PushPostEffects();
    EXPECT_EQ(std::string(d.LooksData().begin(), d.LooksData().end()), "warm");
    EXPECT_DOUBLE_EQ(d.LooksStrength(), 0.5);
    EXPECT_TRUE(d.GetDisplayCamera()->GetTintaLooksParams().GetEnabled());

    // A failed read of the looks ends the push before anything else is shown.
    postData.SetFloat(PFX_BLOOM_INTENSITY, 9.0);
    kxhost::SetReadLooksFails(true);
    d.PushPostEffects();
    kxhost::SetReadLooksFails(false);
    EXPECT_FLOAT_EQ(ui.bloom->GetIntensity(), 6.0f);
    d.PushPostEffects();
    EXPECT_FLOAT_EQ(ui.bloom->GetIntensity(), 9.0f);
}

} // namespace
