// The camera tag: its defaults as the scene camera renders them, stored tags of old levels, the
// description by projection, enabling, and the button that copies its post effects.
#include "support/PluginFixture.h"

#include "CameraProjection.h"
#include "RenderVideoPost.h"
#include "SceneCamera.h"
#include "SceneCommon.h"
#include "Tags/CameraTag.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <kxhost/kxd.h>
#include <lw/lwscene.h>

#include <numbers>
#include <string>

namespace {

constexpr double kPi = std::numbers::pi;

// A fatal assertion in SetUp keeps gtest from running the test body, so the tests use cam and tag
// without checking them again.
class CameraTagTest : public PluginFixture {
protected:
    void SetUp() override
    {
        // The order matters: the plugin starts and its module resources load before the tag type
        // is registered, and the type has to be registered before MakeTag can make a tag of it.
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
        ASSERT_TRUE(RegisterCameraTag());
        cam = doc().AddObject(Ocamera, "Cam");
        tag = cam->MakeTag(ID_CAMERA_TAG);
        ASSERT_TRUE(tag);
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }
    // The assertion returns from this helper only, so after a failed registration the calling test
    // still runs on.
    static void RegisterVideoPostType(Int32 id)
    {
        PluginRegistration reg;
        reg.kind = PluginKind::VideoPost;
        reg.id = id;
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }
    // Sends the message a click on the button sends, so the tag's own message handler is tested
    // and not just the copy function behind it. The command lives on this stack frame and is gone
    // once Message returns.
    static void PressButton(HostTag* t, Int32 button)
    {
        DescriptionCommand command{DescriptionId(button)};
        t->Message(MSG_DESCRIPTION_COMMAND, &command);
    }
    // Writes through this reference land directly in the tag's container and bypass SetParameter.
    BaseContainer& Data() { return *tag->GetDataInstance(); }
    HostRenderSettings* Settings() { return doc().GetActiveRenderSettings(); }

    kxhost::Object* cam = nullptr;
    HostTag* tag = nullptr;
};

TEST_F(CameraTagTest, RegistersAndInitialisesEveryProjectionDefault)
{
    const auto* reg = host().FindRegistered(ID_CAMERA_TAG);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->kind, PluginKind::Tag);
    EXPECT_EQ(reg->name, "Lorvane Camera Tag");
    EXPECT_EQ(reg->info, 1);
    EXPECT_EQ(reg->description, "Tlwcamera");
    EXPECT_EQ(reg->diskLevel, 4);

    const struct {
        Int32 id;
        HostVariant value;
    } defaults[] = {
        {1000, HostVariant(Int32(0))}, {1001, HostVariant(true)},     {5000, HostVariant(kPi)},
        {5001, HostVariant(1.0)},      {5002, HostVariant(1.0)},      {6000, HostVariant(false)},
        {6001, HostVariant(2 * kPi)},  {6002, HostVariant(kPi)},      {6003, HostVariant(100.0)},
        {7000, HostVariant(Int32(0))}, {7001, HostVariant(0.0)},      {7002, HostVariant(2 * kPi)},
        {7003, HostVariant(kPi)},      {7004, HostVariant(false)},    {7005, HostVariant(true)},
        {7006, HostVariant(100.0)},    {10999, HostVariant(Int32(1))},
    };
    // Find returns a pointer to the stored entry, so a parameter that was never initialised fails
    // here instead of reading as zero.
    for (const auto& d : defaults) {
        const HostVariant* v = Data().Find(d.id);
        ASSERT_TRUE(v) << d.id;
        EXPECT_EQ(*v, d.value) << d.id;
    }
    // The rest is the post-effect table, each effect behind its override switch, off.
    for (Int32 id : {10011, 11011, 12002, 12109, 12213, 12307, 12405, 12504}) {
        const HostVariant* v = Data().Find(id);
        ASSERT_TRUE(v) << id;
        EXPECT_EQ(*v, HostVariant(false)) << id;
    }
    // The table has 17 entries, so 90 are expected in all. The eight switches checked above are
    // among the 73. Adding or dropping a default anywhere in the tag changes this total, even for
    // an id not named here.
    EXPECT_EQ(Data().Entries().size(), std::size(defaults) + 73);
}

// Follows the defaults all the way: the tag is read by the scene camera's update, and the result
// is checked on the core camera. One holder serves all projections, so each switch also has to
// replace the state of the one before.
TEST_F(CameraTagTest, FreshTagDefaultsReachTheCoreCamera)
{
    SceneCamera holder;
    ASSERT_TRUE(holder.Create());
    FrameInfo frame;
    frame.document = &doc();
    frame.camera = cam;
    frame.namePrefix = "doc:";
    frame.frameKind = FRAME_FINAL;
    // Output, render and region sizes are all 64 by 64, so neither cropping nor aspect ratio plays
    // into the values below.
    frame.frameSize.outputWidth = frame.frameSize.renderWidth = frame.frameSize.regionWidth = 64;
    frame.frameSize.outputHeight = frame.frameSize.renderHeight = frame.frameSize.regionHeight = 64;
    LWCamera& core = *holder.GetCoreCamera();
    // Only the projection changes between calls. Update comes first, then UpdateSamples for sample
    // 0, which is the sample the field of view is read from.
    auto render = [&](Int32 projection) {
        ASSERT_TRUE(tag->SetParameter(DescriptionId(CAMERATAG_PROJECTION), HostVariant(projection), 0));
        ASSERT_TRUE(holder.Update(frame));
        uint32_t signature = 0;
        holder.UpdateSamples(frame, 0, signature);
    };

    render(3);
    EXPECT_STREQ(core.GetProjectionType(), "LW_CAMERA_TYPE_FISHEYE");
    EXPECT_FLOAT_EQ(core.GetSample(0).fieldOfView, float(kPi));
    EXPECT_FLOAT_EQ(core.fisheye[0], 1.0f);
    EXPECT_FLOAT_EQ(core.fisheye[1], 1.0f);

    // The two angles match the defaults of 6001 and 6002. The default of 6003 is 100, so picking
    // it by mistake would show in the second value.
    render(5);
    EXPECT_STREQ(core.GetProjectionType(), "LW_CAMERA_TYPE_CYLINDRICAL");
    EXPECT_FALSE(core.cylindricalOn);
    EXPECT_FLOAT_EQ(core.cylindrical[0], float(2 * kPi));
    EXPECT_FLOAT_EQ(core.cylindrical[1], float(kPi)); // the vertical angle while 6000 is off

    render(6);
    EXPECT_STREQ(core.GetProjectionType(), "LW_CAMERA_TYPE_STEREO_SPHERICAL");
    EXPECT_FLOAT_EQ(core.stereoValue, 0.0f);
    EXPECT_FLOAT_EQ(core.stereoValues[0], float(2 * kPi));
    EXPECT_FLOAT_EQ(core.stereoValues[1], float(kPi));
    EXPECT_EQ(core.stereoMode, LWString("LW_STEREOSPHERICALMODE_SIDEBYSIDE"));
    EXPECT_FALSE(core.stereoDistanceOn);

    // Going back to perspective last shows that the type set for stereo does not stick.
    render(0);
    EXPECT_STREQ(core.GetProjectionType(), "LW_CAMERA_TYPE_PERSPECTIVE");
}

TEST_F(CameraTagTest, TagsStoredBelowLevelTwoGetTheirFirstEffectsSwitchedOn)
{
    // The text below stores 10011 as false and leaves out the other two. Below level two the load
    // therefore has to override a stored value as well as a default; from level two on, 10011
    // keeps its stored false and the others their default, which is off as well.
    const Int32 switches[] = {10011, 11011, 12002};
    // Levels 1 and 2 sit on either side of the limit, and 4 is the level the tag is registered
    // with.
    for (Int32 level : {0, 1, 2, 4}) {
        SCOPED_TRACE(level);
        const std::string text = R"({"kxd": 1, "document": {"objects": [{"type": 5103, "tags": [{"type": 1036760,
            "params": {"10011": false, "1000": 4}, "data": {"level": )" +
                                 std::to_string(level) + R"(, "stream": []}}]}]}})";
        std::string error;
        auto loaded = kxhost::ReadDocumentText(text, "camera.kxd", error);
        ASSERT_TRUE(loaded) << error;
        const HostTag* t = loaded->GetFirstObject()->GetTag(ID_CAMERA_TAG, 0);
        ASSERT_TRUE(t);
        EXPECT_EQ(GetParamInt(t, CAMERATAG_PROJECTION), 4); // stored values stay
        EXPECT_FLOAT_EQ(GetParamFloat32(t, CAMERATAG_FISHEYE_A), 1.0f); // Init's where nothing was stored
        for (Int32 id : switches)
            EXPECT_EQ(GetParamBool(t, id), level < 2) << id;
    }
}

TEST_F(CameraTagTest, DescriptionShowsOnlyTheGroupOfTheProjection)
{
    const struct {
        Int32 projection;
        Int32 shown; // 0: none
    } cases[] = {{0, 0}, {1, 0}, {3, 20002}, {4, 20003}, {5, 20004}, {6, 20005}, {7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.projection);
        Data().SetInt32(CAMERATAG_PROJECTION, c.projection);
        // A new description for each case, so no hide flag is carried over from the projection
        // before.
        ParameterDescription d;
        ASSERT_TRUE(tag->GetDescription(d));
        ASSERT_TRUE(d.FindParameter(DescriptionId(30001)));
        // Groups are hidden by a flag and not left out, so all four must be found every time. For
        // projection 3, 20002 is visible while 20003, 20004 and 20005 are hidden; for 0, 1 and 7
        // all four are hidden.
        for (Int32 group : {20002, 20003, 20004, 20005}) {
            const BaseContainer* s = d.FindParameter(DescriptionId(group));
            ASSERT_TRUE(s) << group;
            EXPECT_EQ(s->GetBool(DESC_HIDE), group != c.shown) << group;
        }
    }
}

TEST_F(CameraTagTest, EnablingFollowsTheCylindricalAndStereoSwitches)
{
    // 6002 and 6003 exclude each other by the vertical switch. 7005 needs the stereo distance
    // switched on; 7006 needs that too, and in addition that the distance is not taken from the
    // camera.
    const struct {
        bool cylVertical, stereoOn, stereoFromCamera;
        Int32 id;
        bool enabled;
    } cases[] = {
        {false, false, false, 6002, true},  {false, false, false, 6003, false},
        {true, false, false, 6002, false},  {true, false, false, 6003, true},
        {false, false, true, 7005, false},  {false, true, true, 7005, true},
        {false, false, false, 7006, false}, {false, true, true, 7006, false},
        {false, true, false, 7006, true},   {false, false, false, 5000, true},
        {false, false, false, 10000, false}, // a post effect waits for its override switch
    };
    // The tag keeps its data from one case to the next, so all three switches are written each
    // time.
    for (const auto& c : cases) {
        Data().SetBool(CAMERATAG_CYLINDRICAL_SWITCH, c.cylVertical);
        Data().SetBool(CAMERATAG_STEREO_DISTANCE_ON, c.stereoOn);
        Data().SetBool(CAMERATAG_STEREO_DISTANCE_FROM_FOCUS, c.stereoFromCamera);
        EXPECT_EQ(tag->GetEnabling(DescriptionId(c.id)), c.enabled)
            << c.id << " " << c.cylVertical << c.stereoOn << c.stereoFromCamera;
    }
    Data().SetBool(10011, true);
    EXPECT_TRUE(tag->GetEnabling(DescriptionId(10000)));
}

TEST_F(CameraTagTest, CopyButtonTakesTheEffectSettingsButNotTheSwitches)
{
    // The settings hold no renderer video post yet, so the copy has to add one, which the host can
    // do only for a registered type.
    RegisterVideoPostType(ID_RENDERER_VIDEOPOST);
    RegisterVideoPostType(ID_POSTEFFECTS_VIDEOPOST);
    // Added beforehand so that the pointer comparison further down can tell reuse from a second
    // video post of the same type.
    BaseVideoPost* existing = FindOrAddVideoPost(Settings(), ID_POSTEFFECTS_VIDEOPOST);
    ASSERT_TRUE(existing);
    // On in the tag and off in the target: a switch copied by mistake would turn the target's
    // value to true.
    const Int32 switches[] = {10011, 11011, 12002, 12109, 12213, 12307, 12405, 12504};
    for (Int32 id : switches) {
        Data().SetBool(id, true);
        existing->GetDataInstance()->SetBool(id, false);
    }
    // Each range's first and last id, and the ids just past each end.
    const Int32 copied[] = {10000, 10010, 11000, 11010, 12000, 12001, 12100, 12108,
                            12200, 12212, 12300, 12306, 12400, 12404, 12500, 12508};
    // The switch that ends each range has its own check, so these ids start one past it: 10010 is
    // copied, 10011 is a switch, 10012 is outside. 10999 lies just before the second range and is
    // a parameter of the tag itself.
    const Int32 notCopied[] = {10012, 11012, 12003, 12110, 12214, 12308, 12406, 12509, 10999};
    for (Int32 id : copied)
        Data().SetFloat(id, 0.5);
    for (Int32 id : notCopied)
        Data().SetFloat(id, 0.25);

    PressButton(tag, 30001);
    // One press asks for one refresh, however many values it copies.
    EXPECT_EQ(host().UpdateCount(), 1);
    EXPECT_EQ(Settings()->GetDataInstance()->GetInt32(RENDERSETTING_RENDERENGINE), ID_RENDERER_VIDEOPOST);
    EXPECT_TRUE(FindVideoPost(Settings(), ID_RENDERER_VIDEOPOST));
    EXPECT_EQ(FindVideoPost(Settings(), ID_POSTEFFECTS_VIDEOPOST), existing);
    const BaseContainer& into = *existing->GetDataInstance();
    for (Int32 id : copied)
        EXPECT_EQ(into.GetFloat(id), 0.5) << id;
    for (Int32 id : notCopied)
        EXPECT_FALSE(into.Has(id)) << id;
    // The fallback is true, so this passes only if the stored false is still there.
    for (Int32 id : switches)
        EXPECT_FALSE(into.GetBool(id, true)) << id;

    // Other buttons copy nothing.
    PressButton(tag, 30002);
    EXPECT_EQ(host().UpdateCount(), 1);
}

TEST_F(CameraTagTest, CopyFailsWithoutDocumentOrVideoPostAndAsksForNoRefresh)
{
    // A tag made by Alloc sits in no document, so the test has to destroy it itself.
    HostTag* loose = HostTag::Alloc(ID_CAMERA_TAG);
    ASSERT_TRUE(loose);
    EXPECT_FALSE(CopyCameraTagPostEffects(loose));
    PressButton(loose, 30001);
    EXPECT_EQ(host().UpdateCount(), 0);
    loose->Destroy();
    // The loose tag fails without touching the active document: no video post was added and no
    // render engine chosen.
    EXPECT_FALSE(Settings()->GetFirstVideoPost());
    EXPECT_FALSE(Settings()->GetDataInstance()->Has(RENDERSETTING_RENDERENGINE));

    // The host cannot make the post-effects video post: no refresh either.
    RegisterVideoPostType(ID_RENDERER_VIDEOPOST);
    // Only the renderer type is registered, so the copy fails when it needs the post-effects one.
    // The button and the direct call must both leave the refresh count at zero.
    PressButton(tag, 30001);
    EXPECT_FALSE(CopyCameraTagPostEffects(tag));
    EXPECT_EQ(host().UpdateCount(), 0);
}

} // namespace
