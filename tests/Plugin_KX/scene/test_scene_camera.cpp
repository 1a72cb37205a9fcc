// The scene camera: size, region, name and projection per frame; lens and transform per sample.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "CameraProjection.h"
#include "SceneCamera.h"
#include "SceneCommon.h"
#include "Tags/Tags.h"

#include <kx/render.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <numbers>

namespace {

// One document with a single camera object, a frame description that points at it, and the holder
// under test. The tests change the host camera or the frame, run the holder or the lens functions,
// and read the result back from the core camera through Core().
class SceneCameraTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first because doc() is used below to add the camera.
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        // Registered here because several tests add this tag to the camera. The others run with no
        // tag, where the camera's own settings decide.
        RegisterType(PluginKind::Tag, ID_CAMERA_TAG);
        cam = doc().AddObject(Ocamera, "Cam");
        frame.document = &doc();
        frame.camera = cam;
        frame.namePrefix = "doc:";
        frame.frameKind = FRAME_FINAL;
        frame.frameSize = Size(1920, 1080);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use Core()
        // without a check of their own.
        ASSERT_TRUE(holder.Create());
    }
    void TearDown() override
    {
        // Teardown mirrors SetUp: the core camera is given up before the core's test state is
        // reset and before the document fixture ends.
        holder.Release();
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }
    // Output and render size are equal and the region has the size of the whole image. Tests that
    // need a view shaped differently from the render settings overwrite renderWidth and
    // renderHeight afterwards.
    static RenderSize Size(uint32_t w, uint32_t h)
    {
        RenderSize s;
        s.outputWidth = s.renderWidth = w;
        s.outputHeight = s.renderHeight = h;
        s.regionWidth = w;
        s.regionHeight = h;
        return s;
    }
    void SetParam(HostElement* e, Int32 id, HostVariant v) { e->SetParameter(DescriptionId(id), v, 0); }
    // Replaces the whole matrix, so axes set earlier are lost, not just the position.
    void MoveTo(double x, double y, double z)
    {
        Matrix m;
        m.off = Vector(x, y, z);
        cam->SetMl(m);
    }
    // Three transformation samples, the middle one standing for the frame.
    void ThreeSamples()
    {
        frame.motion.transformSteps = 3;
        frame.motion.frameSampleIndex = 1;
    }
    // Valid only between Create() and Release(), since it dereferences the holder's core camera.
    LWCamera& Core() { return *holder.GetCoreCamera(); }
    // Compares the full text of a line; a message that merely contains the text does not count.
    bool Logged(const std::string& text) const
    {
        for (const auto& l : log.Lines())
            if (l.text == text)
                return true;
        return false;
    }

    LogCapture log;
    kxhost::Object* cam = nullptr;
    FrameInfo frame;
    SceneCamera holder;
};

TEST_F(SceneCameraTest, UpdateSetsNameSizeProjectionAndClampsTheRegion)
{
    // Both halves run x, width, y, height, unlike the argument order of GetRequestedRegion, so the
    // vectors compared below are put together in this order.
    struct Case {
        uint32_t x, w, y, h;
        uint32_t ex, ew, ey, eh; // what the core camera holds
    };
    // The start is clamped to the last pixel first and the size to what is left after it. In the
    // second row x 3000 becomes 1919, which leaves 1920 - 1919 = 1 column of the 10000 asked for.
    const Case cases[] = {
        {0, 10000, 0, 1080, 0, 1920, 0, 1080},
        {3000, 10000, 5000, 20, 1919, 1, 1079, 1},
        {1900, 100, 1000, 200, 1900, 20, 1000, 80}, // the size ends at the image's edge, not past it
        {100, 50, 200, 60, 100, 50, 200, 60},
    };
    // The same core camera serves all rows, so each call also has to replace the region left by
    // the row before.
    for (const Case& c : cases) {
        frame.frameSize.regionX = c.x;
        frame.frameSize.regionWidth = c.w;
        frame.frameSize.regionY = c.y;
        frame.frameSize.regionHeight = c.h;
        const std::vector<uint32_t> expected{c.ex, c.ew, c.ey, c.eh};
        uint32_t x, y, w, h;
        ASSERT_TRUE(holder.Update(frame));
        Core().GetRequestedRegion(x, y, w, h); // as given, before the core's own clamp
        EXPECT_EQ((std::vector<uint32_t>{x, w, y, h}), expected) << c.x;
        Int32 type = 0;
        // The preview takes the same RenderSize through its own function and must clamp it the
        // same way.
        ASSERT_TRUE(SetupPreviewCamera(&Core(), cam, "preview", frame.frameSize, 0.0, type));
        Core().GetRequestedRegion(x, y, w, h);
        EXPECT_EQ((std::vector<uint32_t>{x, w, y, h}), expected) << "preview " << c.x;
    }
    // The preview call in the loop renamed the core camera to "preview", so another Update has to
    // bring back the prefix and object name, "doc:" + "Cam".
    ASSERT_TRUE(holder.Update(frame));
    EXPECT_EQ(Core().GetImageWidth(), 1920u);
    EXPECT_EQ(Core().GetImageHeight(), 1080u);
    EXPECT_STREQ(Core().GetName(), "doc:Cam");
    EXPECT_STREQ(Core().GetProjectionType(), "LW_CAMERA_TYPE_PERSPECTIVE");

    // With no tag on the camera, its own projection parameter picks the core type.
    SetParam(cam, CAMERAOBJECT_PROJECTION, HostVariant(Int32(CAMERAPROJECTION_PARALLEL)));
    ASSERT_TRUE(holder.Update(frame));
    EXPECT_STREQ(Core().GetProjectionType(), "LW_CAMERA_TYPE_ORTHOGONAL");

    // A frame without a camera is reported as a failure by the return value.
    frame.camera = nullptr;
    EXPECT_FALSE(holder.Update(frame));
}

TEST_F(SceneCameraTest, UnsupportedProjectionFailsWithSizeRegionAndNameSet)
{
    // The message names the camera's projection first, here 0, and then the tag's, here 1.
    cam->AddTag(ID_CAMERA_TAG)->GetDataInstance()->SetInt32(CAMERATAG_PROJECTION, 1);
    // A type that Update would not choose here, so the check at the end can tell a reset camera
    // from one left untouched.
    Core().SetProjectionType("LW_CAMERA_TYPE_FISHEYE");
    EXPECT_FALSE(holder.Update(frame));
    EXPECT_TRUE(Logged("Unsupported camera projection 0 / 1"));
    EXPECT_EQ(Core().GetImageWidth(), 1920u);
    EXPECT_STREQ(Core().GetName(), "doc:Cam");
    // The camera was reset before the projection was read.
    EXPECT_STREQ(Core().GetProjectionType(), "LW_CAMERA_TYPE_PERSPECTIVE");

    // The value -1 is a marker: on failure the function must leave the caller's type as it was.
    Int32 type = -1;
    EXPECT_FALSE(SetupPreviewCamera(&Core(), cam, "IPR:Cam", Size(64, 32), 0.0, type));
    EXPECT_EQ(type, -1);
    // As with Update, name and size are already written when the projection is refused.
    EXPECT_STREQ(Core().GetName(), "IPR:Cam");
    EXPECT_EQ(Core().GetImageWidth(), 64u);
}

TEST_F(SceneCameraTest, BakeFramesUseTheCoreDefaultsOverTheWholeImage)
{
    // A projection that a final frame would take from the tag; a bake frame has to ignore it.
    cam->AddTag(ID_CAMERA_TAG)->GetDataInstance()->SetInt32(CAMERATAG_PROJECTION, 4);
    // Lens and name are moved off the defaults first, otherwise values that were never reset would
    // pass the comparison below.
    Core().SetFieldOfView(2.5f, 0, -1);
    Core().SetName("old");
    frame.frameKind = FRAME_BAKE;
    // A bake frame must ignore this part region and cover the full 1920 x 1080.
    frame.frameSize.regionX = 100;
    frame.frameSize.regionWidth = 10;
    ASSERT_TRUE(holder.Update(frame));

    const LWCamera& defaults = LW_Camera_GetDefaults();
    uint32_t x, y, w, h;
    Core().GetRegion(x, y, w, h);
    EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{0, 0, 1920, 1080}));
    EXPECT_STREQ(Core().GetName(), defaults.GetName());
    EXPECT_STREQ(Core().GetProjectionType(), defaults.GetProjectionType());
    EXPECT_EQ(Core().GetSample(0).fieldOfView, defaults.GetSample(0).fieldOfView);
}

TEST_F(SceneCameraTest, LensPerSampleOrOnceAtTheFrameSample)
{
    ThreeSamples();
    // Without a tag and with the once-per-frame setting off, every sample gets its own lens.
    ASSERT_TRUE(holder.Update(frame));
    EXPECT_TRUE(holder.PerSampleLens());
    uint32_t signatures[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // The camera stands at x 0, 10 and 20 for the three samples, so a transform written to the
        // wrong index shows up below.
        MoveTo(10.0 * i, 0, 0);
        frame.transformSample = i;
        holder.UpdateSamples(frame, i, signatures[i]);
        // A non-zero signature tells that the sample was written; a skipped one gives 0, as the
        // once-per-frame part below checks.
        EXPECT_NE(signatures[i], 0u);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(Core().GetTransform(i).m[3][0], 10.0f * i);
    EXPECT_TRUE(Core().HasMotion());

    // Once per frame: only the update at the frame's own sample sets the lens, for all samples.
    frame.renderSettings.SetBool(RS_LENS_ONCE_PER_FRAME, true);
    // The setting takes effect through Update, which has to run again before PerSampleLens() and
    // UpdateSamples follow it.
    ASSERT_TRUE(holder.Update(frame));
    EXPECT_FALSE(holder.PerSampleLens());
    MoveTo(7, 0, 0);
    // Starts at 1 so that the 0 expected below must have been written by the call.
    uint32_t signature = 1;
    frame.transformSample = 0;
    holder.UpdateSamples(frame, 0, signature);
    EXPECT_EQ(signature, 0u);
    // The host camera is already at 7, but sample 0 is not the frame's sample 1, so the core
    // transform stays at 0.
    EXPECT_FLOAT_EQ(Core().GetTransform(0).m[3][0], 0.0f);
    frame.transformSample = 1;
    holder.UpdateSamples(frame, 1, signature);
    EXPECT_NE(signature, 0u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(Core().GetTransform(i).m[3][0], 7.0f);
    // All three samples now hold the same matrix, so no motion is left.
    EXPECT_FALSE(Core().HasMotion());

    // The tag's switch wins over the setting.
    cam->AddTag(ID_CAMERA_TAG)->GetDataInstance()->SetBool(CAMERATAG_LENS_PER_SAMPLE, true);
    ASSERT_TRUE(holder.Update(frame));
    EXPECT_TRUE(holder.PerSampleLens());
}

TEST_F(SceneCameraTest, SignatureFollowsChangesAndSceneScaleMovesTheCamera)
{
    MoveTo(1, 2, 3);
    uint32_t a = 0, b = 0, c = 0;
    holder.Update(frame);
    holder.UpdateSamples(frame, 0, a);
    // A second pass over an unchanged camera has to give the same signature, or it could not be
    // used to detect changes.
    holder.Update(frame);
    holder.UpdateSamples(frame, 0, b);
    EXPECT_EQ(a, b);
    MoveTo(1, 2, 4);
    // No Update in between: UpdateSamples alone picks up the moved camera.
    holder.UpdateSamples(frame, 0, c);
    EXPECT_NE(a, c);

    // With the camera at (1, 2, 4), a scale of 0.01 gives 0.02 and 0.04 for y and z.
    frame.sceneScale.scale = 0.01;
    holder.UpdateSamples(frame, 0, c);
    const LWMatrix4x4 m = Core().GetTransform(0);
    EXPECT_FLOAT_EQ(m.m[3][1], 0.02f);
    EXPECT_FLOAT_EQ(m.m[3][2], 0.04f);
    EXPECT_FLOAT_EQ(m.m[0][0], 1.0f); // axes are not scaled
}

TEST_F(SceneCameraTest, LensValuesByProjection)
{
    // The angle is 2 * atan(film width / (2 * focal length)). With 36 for both that is 2 *
    // atan(0.5), about 0.927 radians or 53 degrees.
    const float defaultAngle = 2.0f * std::atan2(36.0f, 72.0f);
    // Render settings of 1920 x 1080 drawn into an 800 x 800 editor view: the film grows in height.
    RenderSize view = Size(800, 800);
    view.renderWidth = 1920;
    view.renderHeight = 1080;
    // The lens function is called without Update, so it reads the projection from the camera and
    // its tag by itself. The film height checked below equals 36 * (1920 / 1080)^2, about 113.78,
    // while the width stays 36.
    SetupSceneCameraLens(&Core(), cam, view, &doc(), 0.0, true, 0, 1, frame.sceneScale);
    EXPECT_FLOAT_EQ(Core().GetSample(0).fieldOfView, defaultAngle);
    EXPECT_FLOAT_EQ(Core().GetSample(0).aspect, 1.0f);
    EXPECT_NEAR(Core().GetSample(0).filmSize.x, 36.0f, 1e-4);
    EXPECT_NEAR(Core().GetSample(0).filmSize.y, 113.78f, 0.01);

    // Film offsets shift the lens by the film size.
    SetParam(cam, CAMERAOBJECT_FILM_OFFSET_X, HostVariant(0.5));
    SetupSceneCameraLens(&Core(), cam, Size(100, 100), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    // Half of the film width of 36.
    EXPECT_FLOAT_EQ(Core().GetSample(0).lensShift.x, 18.0f);

    // Orthogonal: the view width from the zoom.
    SetParam(cam, CAMERAOBJECT_PROJECTION, HostVariant(Int32(CAMERAPROJECTION_PARALLEL)));
    SetParam(cam, CAMERAOBJECT_ZOOM, HostVariant(2.0));
    SetupSceneCameraLens(&Core(), cam, Size(200, 100), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    // Zoom 2 halves the width and the result is half of that again: 0.5 * 0.5 * 1024 = 256.
    EXPECT_FLOAT_EQ(Core().GetSample(0).fieldOfView, 0.5f * 0.5f * 1024.0f);
    // Aspect is height over width, 100 / 200.
    EXPECT_FLOAT_EQ(Core().GetSample(0).aspect, 0.5f);

    // Spherical, cylindrical and stereo spherical: aspect 1.
    HostTag* tag = cam->AddTag(ID_CAMERA_TAG);
    for (Int32 type : {4, 5, 6}) {
        SCOPED_TRACE(type);
        tag->GetDataInstance()->SetInt32(CAMERATAG_PROJECTION, type);
        // Stale values that the call must overwrite; the 200 x 100 image would give 0.5 if its
        // shape were used.
        Core().SetAspect(0.3f, 0);
        Core().SetPixelAspect(0.3f, 0);
        SetupSceneCameraLens(&Core(), cam, Size(200, 100), &doc(), 0.0, false, 0, 1, frame.sceneScale);
        EXPECT_FLOAT_EQ(Core().GetSample(0).aspect, 1.0f);
        if (type == 4) {
            EXPECT_FLOAT_EQ(Core().GetSample(0).fieldOfView, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(Core().GetSample(0).pixelAspect, 1.0f);
        }
    }
}

TEST_F(SceneCameraTest, StereoSettingsAndUnknownModeFallsBackToSideBySide)
{
    HostTag* tag = cam->AddTag(ID_CAMERA_TAG);
    BaseContainer* data = tag->GetDataInstance();
    // Projection 6 is the stereo spherical one, the only type of the three above whose stereo
    // settings are tested here.
    data->SetInt32(CAMERATAG_PROJECTION, 6);
    data->SetInt32(CAMERATAG_STEREO_MODE, 2);
    data->SetFloat(CAMERATAG_STEREO_A, 6.5);
    data->SetBool(CAMERATAG_STEREO_DISTANCE_ON, true);
    data->SetFloat(CAMERATAG_STEREO_DISTANCE, 300.0);
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    EXPECT_EQ(Core().stereoMode, LWString("LW_STEREOSPHERICALMODE_LEFTONLY"));
    EXPECT_FLOAT_EQ(Core().stereoValue, 6.5f);
    EXPECT_TRUE(Core().stereoDistanceOn);
    EXPECT_FLOAT_EQ(Core().stereoDistance, 300.0f);

    // The distance to the focus object when the tag asks for the camera's focus.
    kxhost::Object* target = doc().AddObject(Onull, "Target");
    Matrix m;
    m.off = Vector(0, 0, 120);
    target->SetMl(m);
    // The tag's own distance of 300 stays stored while this switch is on, and counts again once it
    // is turned off below.
    data->SetBool(CAMERATAG_STEREO_DISTANCE_FROM_FOCUS, true);
    cam->GetDataInstance()->SetLink(CAMERAOBJECT_FOCUS_OBJECT, target);
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    EXPECT_FLOAT_EQ(Core().stereoDistance, 120.0f);
    // Without a focus object: the camera's focus distance, which a new camera holds.
    cam->GetDataInstance()->SetLink(CAMERAOBJECT_FOCUS_OBJECT, nullptr);
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    EXPECT_FLOAT_EQ(Core().stereoDistance, 2000.0f);
    SetParam(cam, CAMERAOBJECT_FOCUS_DISTANCE, HostVariant(450.0));
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    EXPECT_FLOAT_EQ(Core().stereoDistance, 450.0f);
    data->SetBool(CAMERATAG_STEREO_DISTANCE_FROM_FOCUS, false);
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    EXPECT_FLOAT_EQ(Core().stereoDistance, 300.0f) << "the tag's own distance";

    // An unknown mode does not stop the lens setup: it is logged and side by side is used.
    data->SetInt32(CAMERATAG_STEREO_MODE, 7);
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    EXPECT_TRUE(Logged("Unknown Stereo-Spherical Mode"));
    EXPECT_EQ(Core().stereoMode, LWString("LW_STEREOSPHERICALMODE_SIDEBYSIDE"));
}

TEST_F(SceneCameraTest, ParallelViewKeepsPositionAndScaleWithTheFixedRotation)
{
    Matrix m;
    // Position and axis length are given odd values of their own, so that both can be recognised
    // after the view's fixed rotation has replaced the camera's.
    m.off = Vector(5, 6, 7);
    m.v1 = Vector(2, 0, 0);
    m.v2 = Vector(0, 2, 0);
    m.v3 = Vector(0, 0, 2);
    cam->SetMl(m);
    SetParam(cam, CAMERAOBJECT_PROJECTION, HostVariant(Int32(CAMERAPROJECTION_TOP)));
    SetupSceneCameraLens(&Core(), cam, Size(64, 64), &doc(), 0.0, false, 0, 1, frame.sceneScale);
    const LWMatrix4x4 t = Core().GetTransform(0);
    EXPECT_FLOAT_EQ(t.m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(t.m[3][1], 6.0f);
    EXPECT_FLOAT_EQ(t.m[3][2], 7.0f);
    // The top view looks down, each axis keeping its length of 2.
    EXPECT_NEAR(t.m[2][0], 0.0f, 1e-6);
    // Row 2 is the z axis: it points along -y with the length 2 of the host axis, not normalised
    // to 1.
    EXPECT_NEAR(t.m[2][1], -2.0f, 1e-6);
    EXPECT_NEAR(t.m[2][2], 0.0f, 1e-6);
    EXPECT_NEAR(std::hypot(t.m[0][0], t.m[0][1], t.m[0][2]), 2.0f, 1e-6);
}

TEST_F(SceneCameraTest, PrepareCentresTheMotionOnTheMiddleSample)
{
    ThreeSamples();
    ASSERT_TRUE(holder.Update(frame));
    // Uneven steps, so the middle sample does not lie halfway between the ends.
    const double xs[3] = {0, 1, 4};
    for (uint32_t i = 0; i < 3; ++i) {
        MoveTo(xs[i], 0, 0);
        uint32_t signature = 0;
        holder.UpdateSamples(frame, i, signature);
    }
    // Runs once all samples are written, as it needs both ends. Their midpoint 2 is moved onto the
    // middle sample's 1 and the span of 4 is kept: 0 and 4 become -1 and 3, while the middle one
    // does not move.
    holder.Prepare();
    EXPECT_FLOAT_EQ(Core().GetTransform(0).m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(Core().GetTransform(1).m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(Core().GetTransform(2).m[3][0], 3.0f);
}

} // namespace
