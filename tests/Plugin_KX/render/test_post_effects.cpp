// Post effects on the host side: the post-effects video post and the camera tag's shared settings,
// the post-effect state of a frame, the parameter readers and writers, the OCIO display lists and
// the denoise set-up of a render's AOV list.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "AOVChannels.h"
#include "AOVDenoise.h"
#include "ColorSettings.h"
#include "PostEffectColorManagement.h"
#include "PostEffectParams.h"
#include "PostEffectState.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "Tags/CameraTag.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/PFXCurve.h"
#include "base/PixelBuffer.h"
#include "base/TexturePathResolver.h"

#include <kx/colorprofile.h>
#include <kx/files.h>
#include <kxhost/files.h>
#include <kxhost/viewer.h>
#include <kx/render.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>
#include <lw/lwtest.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Fixture behind all the tests here, directly or through the two classes derived from it. It
// starts the plug-in, registers both video posts and the camera tag, and cleans up what a test
// gathers in `owned` and `camera`, so a test can stop at a failed ASSERT without releasing
// anything itself.
class PostEffectsTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // A failed ASSERT returns from this function only. GoogleTest then skips the test body but
        // still runs TearDown, which therefore has to cope with members that were never filled in.
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
        ASSERT_TRUE(RegisterPostEffectsVideoPost());
        ASSERT_TRUE(RegisterRendererVideoPost());
        ASSERT_TRUE(RegisterCameraTag());
        log.Attach();
    }
    void TearDown() override
    {
        // Posts allocated outside a document belong to the test, so they are destroyed here, while
        // the plug-in and host are still up. Posts that are inserted into render settings are not
        // put in this list.
        for (BaseVideoPost* vp : owned)
            vp->Destroy();
        // Stays null in tests that use the base fixture directly, since only PostEffectStateTest
        // creates a camera.
        if (camera)
            LW_Camera_Delete(camera);
        // Environment variables outlive the test in the same process. Clearing them here covers a
        // display-list test that stopped at an ASSERT before its own unsetenv, which would
        // otherwise filter the lists of later tests.
        unsetenv("OCIO_ACTIVE_DISPLAYS");
        unsetenv("OCIO_ACTIVE_VIEWS");
        PluginFixture::TearDown();
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }
    // Allocates a post that is in no document and records it for TearDown. A null result is handed
    // back without being recorded, so TearDown can call Destroy on each entry unchecked; callers
    // that need the post assert on it.
    BaseVideoPost* NewPost()
    {
        BaseVideoPost* vp = BaseVideoPost::Alloc(ID_POSTEFFECTS_VIDEOPOST);
        if (vp)
            owned.push_back(vp);
        return vp;
    }
    // Adds a new camera object to the active document on each call and makes the tag on it. The
    // tag is not recorded in `owned`, as it sits on an object of the document.
    HostTag* NewTag() { return doc().AddObject(Ocamera, "Cam")->MakeTag(ID_CAMERA_TAG); }
    // Writes the text under the profile folder and returns the full path. The stream is a
    // temporary, so it is flushed and closed at the end of that statement and the file is complete
    // before the path is returned. A second call with the same name overwrites the first file.
    std::string TempFile(const std::string& name, const std::string& text)
    {
        const std::string path = (m_profile / name).string();
        std::ofstream(path) << text;
        return path;
    }

    std::vector<BaseVideoPost*> owned;
    LWCamera* camera = nullptr;
    LogCapture log;
};

// --- the video post and the tag ---

TEST_F(PostEffectsTest, NewPostAndTagHoldTheDefaults)
{
    BaseVideoPost* vp = NewPost();
    ASSERT_TRUE(vp);
    const BaseContainer& d = *vp->GetDataInstance();
    // The variants are compared whole, so the entries spell out their types: Int32(1) and 100.0
    // are deliberate. The angle 12305 is kept in radians; 0.3490658503988659 is 20 degrees.
    const struct {
        Int32 id;
        HostVariant value;
    } table[] = {
        {10999, HostVariant(Int32(1))}, {10000, HostVariant(false)},   {10001, HostVariant(100.0)},
        {10006, HostVariant(0.2)},      {10007, HostVariant(0.25)},     {11001, HostVariant(Int32(2))},
        {11002, HostVariant(100.0)},    {12101, HostVariant(20.0)},     {12102, HostVariant(0.2)},
        {12203, HostVariant(4.0)},      {12205, HostVariant(0.6)},      {12206, HostVariant(0.2)},
        {12304, HostVariant(Int32(3))}, {12305, HostVariant(0.3490658503988659)},
        {12404, HostVariant(1.0)},      {12108, HostVariant(Vector(1, 1, 1))}, {12212, HostVariant(Vector(1, 1, 1))},
    };
    for (const auto& t : table) {
        // Find returns a pointer into the container, or null for an absent id. The ASSERT keeps
        // the comparison below from dereferencing null and names the id that is missing.
        const HostVariant* v = d.Find(t.id);
        ASSERT_TRUE(v) << t.id;
        EXPECT_EQ(*v, t.value) << t.id;
    }
    for (Int32 id : {11010, 12001})
        EXPECT_TRUE(d.GetCustomData(id, LWFILE_DATATYPE)) << id;
    // The downcast is valid because the value was asked for by the curve's own data type id. Only
    // the number of points is compared, against the library's default curve, so the test holds if
    // the library's default gets more points.
    const auto* rgb = static_cast<const PFXCurvePoints*>(d.GetCustomData(12506, LWPFXCURVE_DATATYPE));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->points.size(), LW_ColorControlParams_GetDefaults().GetRGBCurve().size());
    for (Int32 id : kPostEffectOverrideSwitches)
        EXPECT_FALSE(d.Has(id)) << "no override switch on the video post: " << id;

    HostTag* tag = NewTag();
    ASSERT_TRUE(tag);
    // Presence is asserted before the value, so that false means a stored false and not merely an
    // absent entry.
    for (Int32 id : kPostEffectOverrideSwitches) {
        ASSERT_TRUE(tag->GetDataInstance()->Has(id)) << id;
        EXPECT_FALSE(GetParamBool(tag, id)) << id;
    }
    EXPECT_EQ(GetParamFloat(tag, 12101), 20.0);
}

TEST_F(PostEffectsTest, EnablingFollowsTheSwitchesAndOnATagItsOverride)
{
    BaseVideoPost* vp = NewPost();
    HostTag* tag = NewTag();
    // One row sets the bloom switch 12100, its override 12109 and the derive choice 11001, then
    // asks about one id. On a tag the value 12101 needs both bloom and override, while the switch
    // 12100 needs the override alone. For depth of field, derive 2 disables 11002 and 11003,
    // derive 1 leaves 11003 enabled, and derive 0 leaves 11002 enabled.
    struct Case {
        bool tag, bloom, override;
        Int32 derive, id;
        bool enabled;
    } cases[] = {
        {false, false, false, 2, 12101, false}, {false, true, false, 2, 12101, true},
        {true, true, false, 2, 12101, false},   {true, true, true, 2, 12101, true},
        {true, false, false, 2, 12100, false},  {true, false, true, 2, 12100, true},
        {false, false, false, 2, 11002, false}, {false, false, false, 2, 11003, false},
        {false, false, false, 1, 11002, false}, {false, false, false, 1, 11003, true},
        {false, false, false, 0, 11002, true},
    };
    for (const Case& c : cases) {
        // The two arms have unrelated pointer types, so one is cast to the shared base to give the
        // conditional a common type.
        HostElement* e = c.tag ? static_cast<HostElement*>(tag) : vp;
        BaseContainer& d = *e->GetDataInstance();
        // The rows share one post and one tag, so each row writes all the switches again and
        // depends on nothing a former row left behind. 11000 and 11011 stay on throughout, which
        // leaves the derive choice to decide the rows about 11002 and 11003.
        d.SetBool(12100, c.bloom);
        d.SetBool(12109, c.override);
        d.SetBool(11000, true);
        d.SetBool(11011, true);
        d.SetInt32(11001, c.derive);
        // Starts as the opposite of the expected answer, so a call that returns true without
        // writing its result fails the row.
        bool enabled = !c.enabled;
        ASSERT_TRUE(GetPostEffectEnabling(enabled, c.tag, e, c.id));
        EXPECT_EQ(enabled, c.enabled) << "tag " << c.tag << " id " << c.id << " derive " << c.derive;
    }
    bool enabled = false;
    EXPECT_FALSE(GetPostEffectEnabling(enabled, false, vp, 5000)) << "not a post-effect id";
}

TEST_F(PostEffectsTest, OldCurvesBecomeFourCurvesAndTrustNoCount)
{
    BaseVideoPost* vp = NewPost();
    BaseContainer& d = *vp->GetDataInstance();
    // Without its version entry the element counts as one from before the upgrade; with it, the
    // call further down leaves the data alone.
    d.Remove(PFX_VERSION);
    BaseContainer old;
    // The old layout is a container of four lists, each with its count at id 0 and its points as
    // vectors from id 1000 on. The first point's y is 0, 0.1, 0.2 and 0.3 for the four lists, so a
    // list that lands in the wrong curve is noticed.
    for (Int32 list = 0; list < 4; ++list) {
        BaseContainer points;
        // The first list claims 2^31 - 1 points and holds two.
        points.SetInt32(0, list == 0 ? 0x7fffffff : 2);
        points.Set(1000, HostVariant(Vector(0.0, 0.1 * list, 0)));
        points.Set(1001, HostVariant(Vector(1.0, 0.9, 0)));
        old.SetContainer(list, points);
    }
    d.SetContainer(PFX_CC_OLD_CURVES, old);
    UpgradePostEffectSettings(vp, false);
    EXPECT_FALSE(d.Has(PFX_CC_OLD_CURVES));
    EXPECT_EQ(d.GetInt32(PFX_VERSION), 1);
    // The order is not ascending: lists 0 to 2 go to 12506, 12507 and 12508, and the last list
    // goes to 12505, the id before them.
    const Int32 targets[4] = {12506, 12507, 12508, 12505};
    for (Int32 list = 0; list < 4; ++list) {
        const auto* c = static_cast<const PFXCurvePoints*>(d.GetCustomData(targets[list], LWPFXCURVE_DATATYPE));
        ASSERT_TRUE(c) << list;
        // Two points are expected for the first list too. The upgrade has to go by the points that
        // are present, not by the claimed count.
        ASSERT_EQ(c->points.size(), 2u) << list;
        EXPECT_DOUBLE_EQ(c->points[0].y, 0.1 * list);
    }

    // A current element read at a current level stays as it is.
    const BaseContainer before = d;
    // The first upgrade wrote version 1, so this second call must change nothing. The whole
    // container is compared with a copy, which also catches an entry that is added or removed.
    UpgradePostEffectSettings(vp, false);
    EXPECT_TRUE(d == before);
}

TEST_F(PostEffectsTest, FindOrCreateKeepsAnExistingPost)
{
    HostRenderSettings* rs = doc().GetActiveRenderSettings();
    ASSERT_TRUE(rs);
    // Both flags are results of the call: whether an undo step was opened and whether a post had
    // to be made.
    bool undo = false, created = false;
    BaseVideoPost* made = FindOrCreatePostEffectsVideoPost(&doc(), undo, created);
    ASSERT_TRUE(made);
    EXPECT_TRUE(created);
    EXPECT_EQ(rs->GetFirstVideoPost(), made) << "inserted at the front";
    // An undo step opened by the call is left open for the caller to end, so it is closed here
    // before the second call.
    if (undo)
        doc().EndUndo();
    // Fresh flags, because the second call has to leave both false: it returns the same post,
    // creates nothing and opens no undo step.
    bool undo2 = false, created2 = false;
    EXPECT_EQ(FindOrCreatePostEffectsVideoPost(&doc(), undo2, created2), made);
    EXPECT_FALSE(created2);
    EXPECT_FALSE(undo2);
}

TEST_F(PostEffectsTest, RelinkMovesTheThreeFiles)
{
    BaseVideoPost* vp = NewPost();
    BaseContainer& d = *vp->GetDataInstance();
    for (Int32 id : {11010, 12001}) {
        // The file value is filled in first and then stored through a pointer to const, so it is
        // not edited in place once the container has it.
        auto f = std::make_shared<LWFile>();
        f->Reset();
        f->path = HostString(id == 11010 ? "/old/bokeh.png" : "/old/overlay.png");
        d.Set(id, HostVariant(std::shared_ptr<const CustomDataValue>(f)));
    }
    // The stored path has a blank at each end and the map's key has none. The LUT path is found
    // only if the blanks are dropped before the lookup.
    d.Set(12401, HostVariant(HostPath(" /old/grade.cube ")));
    PathMap map;
    map[Url::FromSystemPath(HostString("/old/bokeh.png"))] = Url::FromSystemPath(HostString("/new/bokeh.png"));
    map[Url::FromSystemPath(HostString("/old/overlay.png"))] = Url::FromSystemPath(HostString("/new/overlay.png"));
    map[Url::FromSystemPath(HostString("/old/grade.cube"))] = Url::FromSystemPath(HostString("/new/grade.cube"));
    // The message carries a pointer to the map, which is a local here and outlives the call. The
    // post rewrites its own container, so `d` shows the new paths at once.
    vp->Message(200000040, &map);
    EXPECT_EQ(static_cast<const LWFile*>(d.GetCustomData(11010, LWFILE_DATATYPE))->path.ToUtf8(), "/new/bokeh.png");
    EXPECT_EQ(static_cast<const LWFile*>(d.GetCustomData(12001, LWFILE_DATATYPE))->path.ToUtf8(), "/new/overlay.png");
    EXPECT_EQ(GetParamPath(vp, 12401).GetString().ToUtf8(), "/new/grade.cube");
}

// --- readers and writers ---

TEST_F(PostEffectsTest, ReadersConvertAnglesVignettingAndDepthOfField)
{
    BaseVideoPost* vp = NewPost();
    BaseContainer& d = *vp->GetDataInstance();
    LWStreakParams streak;
    // The element stores radians and the parameter holds whole degrees: 0.35 rad is about 20.05
    // degrees and reads as exactly 20, as does the precise value of 20 degrees.
    for (double radians : {0.35, 0.3490658503988659}) {
        d.SetFloat(12305, radians);
        ReadStreakParams(streak, vp);
        EXPECT_EQ(streak.GetAngle(), 20) << radians;
    }
    // The object still holds the 20 from the last read, so writing it replaces the stored angle
    // with exactly 20 degrees in radians.
    WriteStreakParams(vp, streak);
    EXPECT_EQ(d.GetFloat(12305), 0.3490658503988659);
    // A null element is valid input for the reader and gives a disabled effect, even though the
    // object was filled by the reads above.
    ReadStreakParams(streak, nullptr);
    EXPECT_FALSE(streak.GetEnabled());

    ColorConverter converter;
    converter.InitFromDocument(&doc(), 0);
    d.SetFloat(10005, 0.7);
    LWPhysicalCameraParams physical;
    // Vignetting is kept for projections 0 and 1 only. From 2 upwards it reads as 0, whatever
    // 10005 holds.
    for (Int32 projection : {0, 1, 2, 3, 4, 5, 6}) {
        ReadPhysicalCameraParams(physical, vp, converter, projection);
        EXPECT_FLOAT_EQ(physical.GetVignetting(), projection >= 2 ? 0.0f : 0.7f) << projection;
    }

    LWDOFParams dof;
    // Both start false, so the true values checked below must have been written by the read from a
    // null element.
    bool derive[2] = {false, false};
    ReadDOFParams(dof, derive, nullptr);
    EXPECT_TRUE(derive[0] && derive[1]);
    // Two derive flags are packed into the one choice 11001. With only the second flag set the
    // choice is 0, the value for which the enabling test above finds 11002 enabled.
    const bool flags[2] = {false, true};
    WriteDOFParams(vp, dof, flags);
    EXPECT_EQ(d.GetInt32(11001), 0);
}

TEST_F(PostEffectsTest, DenoiseSettingsWithoutTheGpuKeepTheEngine)
{
    HostRenderSettings* rs = doc().GetActiveRenderSettings();
    BaseVideoPost* renderer = FindOrAddVideoPost(rs, ID_RENDERER_VIDEOPOST);
    ASSERT_TRUE(renderer);
    BaseContainer& d = *renderer->GetDataInstance();
    d.SetInt32(2007, 2);
    // With no compute platform listed, the writer must not replace the stored engine. The settings
    // ask for 3 and 2 is stored, so the two outcomes can be told apart, while the other settings,
    // such as 2101, are still written.
    LWTest_SetGPUComputePlatforms({});
    DenoiseSettings s;
    s.engine = 3;
    s.kc1 = 0.3f;
    WriteDenoiseSettings(renderer, s);
    EXPECT_TRUE(d.GetBool(2006));
    EXPECT_EQ(d.GetInt32(2007), 2);
    EXPECT_FLOAT_EQ(float(d.GetFloat(2101)), 0.3f);
    DenoiseSettings back;
    ReadDenoiseSettingsFromVideoPost(back, renderer);
    EXPECT_EQ(back.engine, 2);
}

// --- the state of a frame ---

class PostEffectStateTest : public PostEffectsTest {
protected:
    // The base set-up runs first because the resolver needs the active document. The region is
    // made equal to the output size, so a test starts as a full frame and has to shrink the region
    // itself to get a region render.
    void SetUp() override
    {
        PostEffectsTest::SetUp();
        camera = LW_Camera_New();
        colors.renderingColorSpace = HostString("scene-linear Rec.709-sRGB");
        colors.display = "sRGB";
        colors.view = "Un-tone-mapped";
        size.outputWidth = size.regionWidth = 64;
        size.outputHeight = size.regionHeight = 32;
        resolver = std::make_unique<TexturePathResolver>(&doc(), nullptr, nullptr, 0u, nullptr);
    }
    // Runs PostEffect on the fixture's own members. `state` is kept between calls on purpose: the
    // tests change a setting, prepare again and look at what was reused, dropped or reported a
    // second time.
    void Prepare(Int32 kind = FRAME_FINAL)
    {
        PostEffect(state, camera, settings, resolver.get(), colors, colors.renderProfile, colors.outputProfile, size,
                   kind, 1);
    }
    // Counts the captured texts that contain the given words. A text that has them twice still
    // counts once.
    size_t Count(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& t : log.Texts())
            n += t.find(text) != std::string::npos;
        return n;
    }
    PostEffectState state;
    BaseContainer settings;
    ColorSettings colors;
    RenderSize size;
    std::unique_ptr<TexturePathResolver> resolver;
};

TEST_F(PostEffectStateTest, NoCameraBakesAndRegions)
{
    PostEffect(state, nullptr, settings, resolver.get(), colors, colors.renderProfile, colors.outputProfile, size,
               FRAME_FINAL, 1);
    EXPECT_FALSE(state.active);
    // The components lie above 1, so a clamp to the display range would show up just as a grade
    // would.
    LWVector4 px{2, 2, 2, 1};
    state.Apply(&px, 1, 1);
    EXPECT_EQ(px.x, 2.0f) << "nothing to apply";

    camera->GetBloomParams().SetEnabled(true);
    camera->GetColorControlParams().SetEnabled(true);
    camera->GetDOFParams().SetEnabled(true);
    // A bake switches the effects off in the camera's own parameters, not in a copy. That is why
    // the checks read the camera, and why bloom is enabled again before the next part.
    Prepare(FRAME_BAKE);
    EXPECT_FALSE(camera->GetBloomParams().GetEnabled() || camera->GetColorControlParams().GetEnabled() ||
                 camera->GetDOFParams().GetEnabled());
    EXPECT_FALSE(state.active);

    camera->GetBloomParams().SetEnabled(true);
    camera->GetPhysicalCameraParams().SetEnabled(true);
    // A region 16 wide in an output 64 wide makes this a region render. Bloom is switched off with
    // one warning, whereas the physical camera effects stay on and keep the state active.
    size.regionX = 8;
    size.regionWidth = 16;
    Prepare();
    EXPECT_FALSE(camera->GetBloomParams().GetEnabled());
    EXPECT_TRUE(camera->GetPhysicalCameraParams().GetEnabled());
    EXPECT_TRUE(state.active);
    EXPECT_EQ(Count("Bloom, Streak and Flare PostEffects are not available in region renders"), 1u);
}

TEST_F(PostEffectStateTest, LutFilesLoadByTheirSuffixOnceAndFailOnce)
{
    const std::string cube = TempFile("grade.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    // The suffix is in capitals, so choosing the loader must ignore case. The file has a line of
    // four input steps and then eight rows for a 2 by 2 by 2 cube.
    const std::string threeDL = TempFile("grade.3DL", "0 341 682 1023\n0 0 0\n0 0 1023\n0 1023 0\n0 1023 1023\n1023 0 0\n"
                                                       "1023 0 1023\n1023 1023 0\n1023 1023 1023\n");
    LWLUTParams& lut = camera->GetLUTParams();
    lut.SetEnabled(true);
    // The second file follows the first on the same state, so a changed path has to replace the
    // loaded LUT.
    for (const std::string& file : {threeDL, cube}) {
        lut.SetFilePath(file.c_str());
        Prepare();
        ASSERT_TRUE(state.userLut) << file;
        EXPECT_EQ(state.lutPath.GetString().ToUtf8(), file);
        // Pointer identity is the proof that nothing was reloaded. After the off and on below only
        // presence is checked, because a new LUT may well get the old address.
        LWOCIOLUT* first = state.userLut;
        Prepare();
        EXPECT_EQ(state.userLut, first) << "the same file is not loaded again";
        lut.SetEnabled(false);
        Prepare();
        EXPECT_FALSE(state.userLut);
        lut.SetEnabled(true);
        Prepare();
        EXPECT_TRUE(state.userLut) << "off and on loads it again";
    }
    // The second row has two numbers instead of three. Preparing twice must give one message, so a
    // failed file has to be remembered as well as a loaded one.
    const std::string broken = TempFile("broken.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0\n");
    lut.SetFilePath(broken.c_str());
    Prepare();
    Prepare();
    EXPECT_FALSE(state.userLut);
    EXPECT_EQ(Count("PostEffect: Could not load LUT '" + broken + "'"), 1u);
}

TEST_F(PostEffectStateTest, DisplayModesLooksAndTheCpuPath)
{
    // OCIO display without any effect still runs the display.
    colors.view = "Film";
    Prepare();
    EXPECT_TRUE(state.active);

    // sRGB with only the looks: the looks alone, no buffers.
    colors.view = "Un-tone-mapped";
    camera->GetTintaLooksParams().SetEnabled(true);
    Prepare();
    EXPECT_FALSE(state.active);
    EXPECT_TRUE(state.tintaActive);
    const PostEffectBuffers none = state.GetBuffers();
    EXPECT_FALSE(none.output || none.view || none.sameProfile);

    // Without GPU post effects the CPU function runs.
    camera->GetColorControlParams().SetEnabled(true);
    Prepare();
    ASSERT_TRUE(state.active);
    // This flag is global to the process. It is set back right after Apply and before the
    // assertions, so a failure there can't leave later tests on the CPU path.
    SetPostEffectsCommandLineFlag(false);
    // Drops the calls recorded so far, so that the single entry expected below comes from this
    // Apply.
    LWTest_ClearDisplayCalls();
    std::vector<LWVector4> image(64 * 32, LWVector4{0.5f, 0.5f, 0.5f, 1.0f});
    state.Apply(image.data(), 64, 32);
    SetPostEffectsCommandLineFlag(true);
    const auto calls = LWTest_DisplayCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "CPURender");
}

// The OCIO view conversion starts from the host's view profile (preference 1086), sRGB until one
// is set; with the view transform off there is none.
TEST_F(PostEffectStateTest, ViewConversionStartsFromTheHostsViewProfile)
{
    // `colors` keeps only a pointer to this profile, so it has to live as long as the Prepare
    // calls that follow.
    const HostColorProfile linear = HostColorProfile::Linear();
    colors.renderProfile = &linear;
    colors.view = "Film";
    Prepare();
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // key, after the source profile, is left open.
    EXPECT_EQ(state.viewConversion.key.rfind("sRGB->", 0), 0u) << state.viewConversion.key;
    kxhost::SetHostPreference(PREF_VIEW_COLOR_PROFILE,
                              HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::WithGamma(1.8f))));
    Prepare();
    EXPECT_EQ(state.viewConversion.key.rfind("Gamma 1.8", 0), 0u) << state.viewConversion.key;
    settings.SetBool(1505, false);
    Prepare();
    EXPECT_EQ(state.viewConversion.key, "");
    EXPECT_EQ(state.viewConversion.conversion, nullptr);
}

// The looks of the host's colour-grading video post grade the frame through OCIO's looks: the
// graded pixels equal what OCIO's own image tool makes of the same pixels, mixed by the strength.
class LooksTest : public PostEffectStateTest {
protected:
    // The base set-up comes first, since the looks are later read into its camera. The image is
    // filled row by row, the order in which it is also written for the image tool. Red runs from
    // 0.02 to 0.90, green from 0.05 to 1.25 and blue from 0.60 down to 0.04, with alpha at 0.5.
    void SetUp() override
    {
        PostEffectStateTest::SetUp();
        grading = BaseVideoPost::Alloc(ID_COLORGRADING_VIDEOPOST);
        ASSERT_NE(grading, nullptr);
        owned.push_back(grading);
        SetLooks("Warm", 1.0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                image.push_back({0.02f + 0.11f * float(x), 0.05f + 0.3f * float(y), 0.6f - 0.07f * float(x), 0.5f});
    }
    // An overload rather than a default argument, because a non-static member such as `kConfig`
    // can't be used as one.
    void SetLooks(const char* names, double strength) { SetLooks(names, strength, kConfig); }
    void SetLooks(const char* names, double strength, const std::string& config)
    {
        BaseContainer* d = grading->GetDataInstance();
        d->Set(kxhost::LOOKS_CONFIG, HostVariant(HostPath(HostString(config.c_str()))));
        d->SetString(kxhost::LOOKS_DATA, HostString(names));
        d->SetFloat(kxhost::LOOKS_STRENGTH, strength);
    }
    // The looks read from the video post, applied to a copy of the image.
    std::vector<LWVector4> Graded()
    {
        // The order matters: Prepare builds the state from the camera's parameters, so the looks
        // must be in the camera by then. Apply works in place, hence the copy that keeps `image`
        // as the reference.
        ReadTintaLooksParams(camera->GetTintaLooksParams(), grading);
        Prepare();
        std::vector<LWVector4> out = image;
        state.Apply(out.data(), kW, kH);
        return out;
    }
    // OCIO's image tool on the same pixels.
    std::vector<LWVector4> ByTheTool(const std::string& looks)
    {
        const std::string in = (m_profile / "looks_in.exr").string(), out = (m_profile / "looks_out.exr").string();
        auto writer = OIIO::ImageOutput::create(in);
        // close() is part of the check because the tool opens this file next and needs it
        // complete.
        EXPECT_TRUE(writer && writer->open(in, OIIO::ImageSpec(kW, kH, 4, OIIO::TypeDesc::FLOAT)) &&
                    writer->write_image(OIIO::TypeDesc::FLOAT, image.data()) && writer->close());
        const std::string space = "Linear Rec.709 (sRGB)";
        // The source and target spaces are the same, so the output can be compared with the input
        // pixel by pixel. The tool applies the look at full strength; the test does the mixing.
        // Writing floats keeps rounding to a smaller type out of the comparison.
        const std::string command = "oiiotool --colorconfig '" + kConfig + "' '" + in + "' --ociolook:from=\"" + space +
                                    "\":to=\"" + space + "\" '" + looks + "' -d float -o '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<LWVector4> result(image.size());
        auto reader = OIIO::ImageInput::open(out);
        EXPECT_TRUE(reader && reader->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, result.data()));
        return result;
    }
    static constexpr int kW = 9, kH = 5;
    const std::string kConfig = std::string(LW_TEST_FIXTURES_DIR) + "/ocio/looks.ocio";
    BaseVideoPost* grading = nullptr;
    std::vector<LWVector4> image;
};

TEST_F(LooksTest, GradedPixelsEqualOCIOsImageToolMixedByTheStrength)
{
    // The reference pixels come from an external program, so the test is skipped, not failed, on a
    // machine without it.
    if (std::system("oiiotool --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "oiiotool is not installed";
    struct Case {
        const char* looks;
        double strength;
    };
    // A look in the pixels' own space, one in a log space of its own, and a look list with an
    // inverted look, half strength.
    for (const Case& c : {Case{"Warm", 1.0}, Case{"Faded", 1.0}, Case{"Warm, -Faded", 0.5}}) {
        SCOPED_TRACE(c.looks);
        SetLooks(c.looks, c.strength);
        const std::vector<LWVector4> graded = Graded(), tool = ByTheTool(c.looks);
        EXPECT_TRUE(state.tintaActive);
        EXPECT_FLOAT_EQ(camera->GetTintaLooksParams().GetLookStrength(), float(c.strength));
        double moved = 0;
        for (size_t i = 0; i < image.size(); ++i) {
            const float in[3] = {image[i].x, image[i].y, image[i].z};
            const float got[3] = {graded[i].x, graded[i].y, graded[i].z};
            const float full[3] = {tool[i].x, tool[i].y, tool[i].z};
            for (int k = 0; k < 3; ++k) {
                // The expected value lies between the input and the tool's full result. At
                // strength 0.5, an input of 0.20 that the tool turns into 0.30 has to come out as
                // 0.25.
                EXPECT_NEAR(got[k], in[k] + float(c.strength) * (full[k] - in[k]), 1e-4) << i << " " << k;
                moved += std::fabs(got[k] - in[k]);
            }
            EXPECT_EQ(graded[i].w, image[i].w);
        }
        // Sums the change over 45 pixels with three channels each. Without it, a look that does
        // nothing on both sides would pass the comparison above.
        EXPECT_GT(moved, 0.5) << "the look is not the identity";
    }
}

TEST_F(LooksTest, NoLookADisabledPostAndABrokenConfigurationLeaveThePixels)
{
    // Compares colours exactly, with no tolerance, since these frames must not be processed at
    // all. Alpha is left out of the comparison.
    const auto unchanged = [&](const std::vector<LWVector4>& got) {
        for (size_t i = 0; i < image.size(); ++i)
            if (got[i].x != image[i].x || got[i].y != image[i].y || got[i].z != image[i].z)
                return false;
        return true;
    };
    // A disabled video post still hands its strength (as the writer stores it) and session
    // over, but grades nothing.
    LWTintaLooksParams off;
    off.SetEnabled(false);
    off.SetLookStrength(0.25f);
    // Writing disabled parameters only switches the post off. The 0.25 is not stored, so the read
    // below still finds the 1.0 from SetUp.
    WriteTintaLooksParams(grading, off);
    EXPECT_FALSE(IsNodeEnabled(grading));
    ReadTintaLooksParams(camera->GetTintaLooksParams(), grading);
    EXPECT_FLOAT_EQ(camera->GetTintaLooksParams().GetLookStrength(), 1.0f) << "a disabled post keeps its strength";
    // Enabled parameters do store the 0.25. The post is then switched off directly, which leaves a
    // disabled post with a strength and looks of its own to hand over.
    off.SetEnabled(true);
    WriteTintaLooksParams(grading, off);
    SetNodeEnabled(grading, false);
    EXPECT_TRUE(unchanged(Graded()));
    EXPECT_FALSE(camera->GetTintaLooksParams().GetEnabled());
    EXPECT_FLOAT_EQ(camera->GetTintaLooksParams().GetLookStrength(), 0.25f);
    EXPECT_FALSE(camera->GetTintaLooksParams().GetLooksData().empty());
    SetNodeEnabled(grading, true);

    // No look named: an empty session, nothing graded.
    SetLooks("", 1.0);
    EXPECT_TRUE(unchanged(Graded()));
    EXPECT_TRUE(camera->GetTintaLooksParams().GetLooksData().empty());

    // A look the configuration lacks, and a configuration that is not there: said once each at
    // the error level, the frame left as it is.
    for (const std::string& config : {kConfig, std::string("/nonexistent/looks.ocio")}) {
        SCOPED_TRACE(config);
        // Each round has a single cause of failure: a look name that is missing from a valid
        // configuration, then a look name that exists with a configuration file that doesn't.
        SetLooks(config == kConfig ? "Nowhere" : "Warm", 1.0, config);
        // Cleared in each round so that the count of one applies to this configuration alone.
        // Grading twice then shows that the second frame does not repeat the message.
        log.Clear();
        EXPECT_TRUE(unchanged(Graded()));
        EXPECT_TRUE(unchanged(Graded()));
        ASSERT_EQ(Count("PostEffect: Could not grade the looks: Colour grading: looks"), 1u);
    }
    // The log was last cleared at the start of the second round, so this counts that round's
    // message and checks that it names the file.
    EXPECT_EQ(Count("/nonexistent/looks.ocio"), 1u);
}

// --- OCIO display lists ---

TEST_F(PostEffectsTest, DisplayListsFilterAndFindTheDefault)
{
    const std::string config = std::string(LW_TEST_FIXTURES_DIR) + "/ocio/studio.ocio";
    DisplayViewList all = BuildDisplayViewListFromFile(config.c_str());
    ASSERT_EQ(all.entries.size(), 5u);
    // The default display comes first; its default view is also a later display's.
    EXPECT_EQ(all.defaultIndex, 0);
    EXPECT_STREQ(all.entries[0].display.c_str(), "Studio Monitor");
    EXPECT_STREQ(all.entries[0].view.c_str(), "Film");

    // A null entry leaves the variable unset, while "" sets it to an empty value. The two are
    // separate inputs, although neither filters anything.
    struct Case {
        const char* displays;
        const char* views;
        size_t count;
    } cases[] = {
        {" Projector : sRGB ", nullptr, 3}, // blanks trimmed
        {nullptr, "", 5},                    // empty value: no filter
        {nullptr, "Film:", 2},               // a trailing ':' adds no empty part
        {"Nowhere", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Both variables are cleared for each row, otherwise a filter from the row before would
        // still apply.
        unsetenv("OCIO_ACTIVE_DISPLAYS");
        unsetenv("OCIO_ACTIVE_VIEWS");
        if (c.displays)
            setenv("OCIO_ACTIVE_DISPLAYS", c.displays, 1);
        if (c.views)
            setenv("OCIO_ACTIVE_VIEWS", c.views, 1);
        const DisplayViewList list = BuildDisplayViewListFromFile(config.c_str());
        EXPECT_EQ(list.entries.size(), c.count) << (c.displays ? c.displays : "-") << " / " << (c.views ? c.views : "-");
        if (c.count == 0) {
            // An empty list has no default, and -1 says so. Code that indexes the entries with it
            // has to check first.
            EXPECT_EQ(list.defaultIndex, -1);
        }
    }
    setenv("OCIO_ACTIVE_DISPLAYS", "Projector:sRGB", 1);
    const DisplayViewList two = BuildDisplayViewListFromFile(config.c_str());
    ASSERT_EQ(two.entries.size(), 3u);
    // The colour library orders the displays as the variable lists them.
    EXPECT_STREQ(two.entries[0].display.c_str(), "Projector");
    EXPECT_STREQ(two.entries[2].display.c_str(), "sRGB");
    EXPECT_EQ(two.defaultIndex, 0) << "the first active display becomes the default";
    unsetenv("OCIO_ACTIVE_DISPLAYS");
}

TEST_F(PostEffectsTest, ColourManagementMigratesFromTheTagOrThePost)
{
    HostRenderSettings* rs = doc().GetActiveRenderSettings();
    BaseVideoPost* renderer = FindOrAddVideoPost(rs, ID_RENDERER_VIDEOPOST);
    BaseVideoPost* post = FindOrAddVideoPost(rs, ID_POSTEFFECTS_VIDEOPOST);
    ASSERT_TRUE(renderer && post);
    BaseContainer& p = *post->GetDataInstance();
    // Marks the post as holding a colour management choice. Mode 0 comes out as the view "Raw" and
    // mode 1, further down, as "Un-tone-mapped".
    p.SetBool(PFX_CM_SET, true);
    p.SetInt32(PFX_CM_MODE, 0);
    Int32 counter = 0;
    ApplyPostEffectColorManagement(nullptr, counter, rs);
    // A reference into the renderer's container, not a copy, so the same `r` shows the result of
    // the migration below.
    const BaseContainer& r = *renderer->GetDataInstance();
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(r.GetString(1504).ToUtf8(), "Raw");
    EXPECT_EQ(r.GetString(1503).ToUtf8(), "sRGB");
    EXPECT_EQ(r.Find(1501)->GetPath().GetString().ToUtf8(), "$OCIO");
    EXPECT_EQ(r.GetString(1502).ToUtf8(), "scene-linear Rec.709-sRGB");

    // The document load: without a view camera's tag the post supplies the choice.
    p.SetInt32(PFX_CM_MODE, 1);
    counter = 0;
    MigratePostEffectColorManagement(&doc(), counter);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(r.GetString(1504).ToUtf8(), "Un-tone-mapped") << "the post's choice";
}

// --- denoise set-up ---

TEST_F(PostEffectsTest, DenoiseAOVsAndSettings)
{
    // One platform is listed so that the GPU engines count as available.
    LWTest_SetGPUComputePlatforms({0});
    const auto main = [] {
        AOVRecord r;
        r.SetType(AOV_TYPE_MAIN);
        r.enabled = true;
        r.multiPassOutput = true;
        r.outputFlags |= AOVOUT_OUTPUT;
        return r;
    };
    BaseContainer settings;
    // Both engines add feature AOVs after the main one: OptiX adds 7 and 25, and Altus puts 0
    // before them. The order is checked too, which is why `list[1]` can be taken as the AOV of
    // type 0 for Altus.
    for (Int32 engine : {DENOISE_ALTUS_SINGLE, DENOISE_OPTIX}) {
        AOVList list;
        list.push_back(main());
        CheckDenoiseAOVs(list, engine, settings, false);
        std::vector<Int32> types;
        for (const AOVRecord& r : list)
            types.push_back(r.type);
        const std::vector<Int32> want = engine == DENOISE_OPTIX ? std::vector<Int32>{AOV_TYPE_MAIN, 7, 25}
                                                                : std::vector<Int32>{AOV_TYPE_MAIN, 0, 7, 25};
        EXPECT_EQ(types, want) << engine;
        if (engine == DENOISE_ALTUS_SINGLE) {
            EXPECT_EQ(list[1].filterType, 0);
            EXPECT_EQ(list[1].scale, Vector(1, 1, 1));
        }
        // Starts at 1 because entry 0 is the caller's own main AOV. The added ones are marked as
        // denoise features and do not carry the output flag.
        for (size_t i = 1; i < list.size(); ++i) {
            EXPECT_TRUE(list[i].denoiseFeature);
            EXPECT_FALSE(list[i].outputFlags & AOVOUT_OUTPUT) << "not shown in a final render";
        }
    }
    // 2005 off: the first AOV alone keeps its switch.
    settings.SetBool(2005, false);
    AOVList list;
    for (Int32 type : {AOV_TYPE_MAIN, AOV_TYPE_DIFFUSELIGHTING}) {
        AOVRecord r = main();
        r.SetType(type);
        r.denoise = true;
        list.push_back(r);
    }
    CheckDenoiseAOVs(list, DENOISE_OPTIX, settings, false);
    EXPECT_TRUE(list[0].denoise);
    EXPECT_FALSE(list[1].denoise);

    // The rows give the requested engine and the conditions around it, and `want` is what remains.
    // Altus is refused for an interactive render in mode 0 and accepted in mode 1, with everything
    // else equal.
    struct Case {
        Int32 engine;
        bool deep, gpu, interactive;
        Int32 mode;
        Int32 want;
    } cases[] = {
        {DENOISE_OPTIX, false, true, false, 1, DENOISE_OPTIX},
        {DENOISE_OPTIX, true, true, false, 1, DENOISE_NONE},          // deep final render
        {DENOISE_OPTIX, false, false, false, 1, DENOISE_NONE},        // no GPU
        {DENOISE_ALTUS_DUAL, false, true, true, 0, DENOISE_NONE},      // progressive Altus
        {DENOISE_ALTUS_DUAL, false, true, true, 1, DENOISE_ALTUS_DUAL},
    };
    for (const Case& c : cases) {
        // A new container for each row, so no switch carries over from the one before.
        BaseContainer s;
        s.SetBool(2006, true);
        s.SetInt32(2007, c.engine);
        s.SetInt32(1005, c.mode);
        s.SetBool(3201, c.deep);
        s.SetBool(3003, c.deep);
        s.SetInt32(3001, 1);
        LWTest_SetGPUComputePlatforms(c.gpu ? std::vector<int>{0} : std::vector<int>{});
        DenoiseParams params;
        ReadDenoiseSettings(params, s, c.interactive, false);
        EXPECT_EQ(params.engine, c.want) << c.engine << " deep " << c.deep << " gpu " << c.gpu;
    }
    BaseContainer s;
    s.SetBool(2006, true);
    s.SetInt32(2007, DENOISE_OPTIX);
    // The last row above left a platform listed, so the missing engine here is due to this setting
    // and not to a missing GPU.
    s.SetInt32(21151, 1);
    DenoiseParams params;
    ReadDenoiseSettings(params, s, false, false);
    EXPECT_EQ(params.engine, DENOISE_NONE) << "another rendering engine";
}

// The OptiX time budget during a progressive render, on a host timer that moves one second a
// call (a pass and a denoise cost the same): overhead 0 never denoises, 1.0 every pass, 0.5 about
// every second pass; the post pass denoises whatever the budget.
TEST_F(PostEffectsTest, DenoiseThrottleFollowsTheOverheadOnTheHostsTimer)
{
    struct Case {
        float overhead;
        int runs; // of 12 passes
    } cases[] = {{0.0f, 0}, {1.0f, 12}, {0.5f, 7}};
    for (const Case& c : cases) {
        double now = 0.0;
        // The clock refers to the `now` of this round, so each round installs its own. The reset
        // after the loop must stay, or the host would keep a reference to a variable that is gone.
        host().SetTimerClock([&now] { return now += 1.0; });
        DenoiseParams params;
        params.engine = DENOISE_OPTIX;
        params.renderingMode = 0;
        params.overhead = c.overhead;
        PixelBuffer buffer;
        buffer.Resize(2, 4, 4, true);
        // Carries the measured times from one pass to the next, so it is made once for each
        // overhead and not once for each pass.
        DenoiseThrottle throttle;
        int runs = 0;
        bool completed = true;
        for (int pass = 0; pass < 12; ++pass) {
            // A fresh block for each pass: pixels in it mean that this very pass was denoised, not
            // an earlier one.
            DenoisedBlock out;
            DenoiseThrottled(throttle, HostString("Main"), completed, params, &buffer, nullptr, false, 0, 0, out,
                             nullptr);
            runs += out.pixels ? 1 : 0;
            EXPECT_EQ(completed, c.overhead == 0.0f) << "progressive OptiX is never complete while it denoises";
        }
        EXPECT_EQ(runs, c.runs) << "overhead " << c.overhead;
        DenoisedBlock out;
        // The `true` marks the post pass. It must deliver pixels and report completion even at
        // overhead 0, where none of the twelve passes before it was denoised.
        DenoiseThrottled(throttle, HostString("Main"), completed, params, &buffer, nullptr, true, 0, 0, out, nullptr);
        EXPECT_TRUE(out.pixels && completed) << "post pass, overhead " << c.overhead;
    }
    host().SetTimerClock(nullptr);
}

} // namespace
