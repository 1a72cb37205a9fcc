/*
 * Checks how a camera object and its optional tag become a core projection type, a view rotation
 * and clip distances, and how render status text reaches the progress reporter and the log. The
 * projection tests add objects to the fixture's document, pass them to CameraProjection::Read and
 * compare the fields it filled in. The captured log shows whether an unsupported projection was
 * reported, which the last argument of Read suppresses when true. One test reuses a
 * CameraProjection on purpose, to show that a new read replaces what an earlier one left behind.
 */
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "CameraProjection.h"
#include "RenderStatus.h"
#include "Tags/Tags.h"

#include <kx/render.h>
#include <lw/lwtest.h>

#include <limits>
#include <numbers>
#include <optional>

namespace {

constexpr float kMax = std::numeric_limits<float>::max();
constexpr double kPi = std::numbers::pi;

class CameraProjectionTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        // Done before any test calls Camera, which adds tags of this type.
        RegisterType(PluginKind::Tag, ID_CAMERA_TAG);
    }
    void TearDown() override
    {
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }
    // No tag at all and a tag holding 0 are separate inputs: the first adds nothing to the camera,
    // the second adds a tag that leaves the choice to the camera.
    kxhost::Object* Camera(Int32 projection, std::optional<Int32> tagType)
    {
        kxhost::Object* cam = doc().AddObject(Ocamera, "Cam");
        cam->SetParameter(DescriptionId(CAMERAOBJECT_PROJECTION), HostVariant(projection), 0);
        if (tagType)
            cam->AddTag(ID_CAMERA_TAG)->GetDataInstance()->SetInt32(CAMERATAG_PROJECTION, *tagType);
        return cam;
    }
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const auto& l : log.Lines())
            if (l.level == LW_LOG_ERROR)
                out.push_back(l.text);
        return out;
    }
    LogCapture log;
};

// Both vectors grow together, so entry i of one belongs to entry i of the other. The text is
// copied and must not be null.
class RecordingReporter final : public LWProgressReporter {
public:
    void ReportProgress(const char* text, float percentage) override
    {
        texts.push_back(text);
        percentages.push_back(percentage);
    }
    std::vector<std::string> texts;
    std::vector<float> percentages;
};

} // namespace

TEST_F(CameraProjectionTest, ProjectionsOfHostCamerasAndTags)
{
    struct Case {
        Int32 host;
        std::optional<Int32> tag;
        // Enters the rotation of some fixed views: host 6 with 0.25 gives a first angle of 0.25,
        // and host 2 with 0.5 a third angle of -0.5. Host 12 is given 0.5 too and shows no trace
        // of it.
        double x;
        // False is what Read must return; the type then still has to be perspective, so the fields
        // stay usable.
        bool supported;
        Int32 type;
        const char* name;
        std::optional<Vector> rotation;
    };
    // A tag value from 3 to 6 replaces the camera's projection and 0 leaves it alone, so host 1
    // reads as type 2 with tag 0 and as type 4 with tag 4. Host 6 with tag 6 also loses its fixed
    // view: the rotation is gone although 0.3 was passed. Tag values 1 and 2 are unsupported.
    const Case cases[] = {
        {0, std::nullopt, 0.0, true, 1, "LW_CAMERA_TYPE_PERSPECTIVE", std::nullopt},
        {1, 0, 0.0, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL", std::nullopt},
        {6, std::nullopt, 0.25, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL", Vector(0.25, -kPi / 2, 0)},
        {2, std::nullopt, 0.5, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL", Vector(-kPi / 2, 0, -0.5)},
        {5, std::nullopt, 0.5, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL", Vector(kPi, 0, -0.5)},
        {7, std::nullopt, 0.5, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL", Vector(-0.5, kPi / 2, 0)},
        {12, std::nullopt, 0.5, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL", Vector(3 * kPi / 4, -0.6154797086703871, 0)},
        {13, std::nullopt, 0.0, true, 2, "LW_CAMERA_TYPE_ORTHOGONAL",
         Vector(-2.7849842310185897, -0.33587092075299174, 0)},
        {1, 4, 0.0, true, 4, "LW_CAMERA_TYPE_SPHERICAL", std::nullopt}, // the tag wins
        {0, 3, 0.0, true, 3, "LW_CAMERA_TYPE_FISHEYE", std::nullopt},
        {0, 5, 0.0, true, 5, "LW_CAMERA_TYPE_CYLINDRICAL", std::nullopt},
        {6, 6, 0.3, true, 6, "LW_CAMERA_TYPE_STEREO_SPHERICAL", std::nullopt},
        {0, 1, 0.0, false, 1, "LW_CAMERA_TYPE_PERSPECTIVE", std::nullopt},
        {0, 2, 0.0, false, 1, "LW_CAMERA_TYPE_PERSPECTIVE", std::nullopt},
        {8, std::nullopt, 0.0, false, 1, "LW_CAMERA_TYPE_PERSPECTIVE", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "host " << c.host << " tag " << c.tag.value_or(-1));
        kxhost::Object* cam = Camera(c.host, c.tag);
        // A new object for each row, so no field can pass on a value left by the row before.
        CameraProjection p;
        EXPECT_EQ(p.Read(cam, cam->GetTag(ID_CAMERA_TAG, 0), c.x, true), c.supported);
        EXPECT_EQ(p.typeNumber, c.type);
        EXPECT_STREQ(p.typeName, c.name);
        EXPECT_EQ(p.hasViewRotation, c.rotation.has_value());
        if (c.rotation) {
            // The angles are computed, hence the small tolerance; the clip distances are compared
            // exactly.
            EXPECT_NEAR(p.viewRotation.x, c.rotation->x, 1e-12);
            EXPECT_NEAR(p.viewRotation.y, c.rotation->y, 1e-12);
            EXPECT_NEAR(p.viewRotation.z, c.rotation->z, 1e-12);
            // A fixed view has the largest float as its near distance too, where other cameras get
            // the core's default.
            EXPECT_EQ(p.nearClip, kMax);
            EXPECT_EQ(p.farClip, kMax);
        } else {
            EXPECT_EQ(p.viewRotation, Vector());
            EXPECT_EQ(p.nearClip, LW_Camera_GetDefaultNearClip(-1));
            EXPECT_EQ(p.farClip, kMax);
        }
        // This call gets only the camera, so it has to find the tag by itself and still agree with
        // Read.
        EXPECT_EQ(GetCameraProjectionType(cam), c.type);
    }
    EXPECT_TRUE(Errors().empty()) << "quiet reads log nothing";
}

TEST_F(CameraProjectionTest, UnsupportedProjectionIsLoggedUnlessQuiet)
{
    kxhost::Object* cam = Camera(0, 1);
    CameraProjection p;
    EXPECT_FALSE(p.Read(cam, cam->GetTag(ID_CAMERA_TAG, 0), 0.0, false));
    // The message gives the camera's value first and the tag's second.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Unsupported camera projection 0 / 1"});
    // A camera read after a fixed view loses the view's rotation and clipping.
    kxhost::Object* top = Camera(6, std::nullopt);
    // The same p is filled with a fixed view first, so that the next read has a rotation and a
    // near distance to clear.
    ASSERT_TRUE(p.Read(top, nullptr, 0.25, false));
    ASSERT_TRUE(p.hasViewRotation);
    kxhost::Object* odd = Camera(9, std::nullopt);
    EXPECT_FALSE(p.Read(odd, nullptr, 0.25, false));
    EXPECT_FALSE(p.hasViewRotation);
    EXPECT_EQ(p.farClip, kMax);
    EXPECT_EQ(p.nearClip, LW_Camera_GetDefaultNearClip(-1));
    // Without a tag the second number is 0.
    EXPECT_EQ(Errors().back(), "Unsupported camera projection 9 / 0");
}

TEST_F(CameraProjectionTest, ClippingSwitchesOfTheCamera)
{
    kxhost::Object* cam = Camera(0, std::nullopt);
    // Only the distances are set at first; their enable switches stay off until the second read.
    cam->SetParameter(DescriptionId(CAMERAOBJECT_NEAR_CLIP), HostVariant(5.5), 0);
    cam->SetParameter(DescriptionId(CAMERAOBJECT_FAR_CLIP), HostVariant(500.25), 0);
    CameraProjection p;
    ASSERT_TRUE(p.Read(cam, nullptr, 0.0, false));
    EXPECT_EQ(p.nearClip, LW_Camera_GetDefaultNearClip(-1)) << "switches off: values ignored";
    EXPECT_EQ(p.farClip, kMax);
    cam->SetParameter(DescriptionId(CAMERAOBJECT_NEAR_CLIP_ENABLE), HostVariant(true), 0);
    cam->SetParameter(DescriptionId(CAMERAOBJECT_FAR_CLIP_ENABLE), HostVariant(true), 0);
    ASSERT_TRUE(p.Read(cam, nullptr, 0.0, false));
    // Both 5.5 and 500.25 can be held exactly by a float, so the conversion from double allows an
    // exact comparison.
    EXPECT_EQ(p.nearClip, 5.5f);
    EXPECT_EQ(p.farClip, 500.25f);
}

TEST_F(CameraProjectionTest, ObjectsWithoutCameraReadAsPerspective)
{
    EXPECT_EQ(GetCameraProjectionType(nullptr), 1);
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube");
    ASSERT_NE(cube, nullptr);
    // The value 6 would give type 2 on a camera, so a result of 1 proves that the object's type
    // was checked.
    cube->SetParameter(DescriptionId(CAMERAOBJECT_PROJECTION), HostVariant(Int32(6)), 0);
    EXPECT_EQ(GetCameraProjectionType(cube), 1) << "only a camera's projection counts";
    CameraProjection p;
    // An object that is no camera is not an error: the read succeeds and logs nothing.
    EXPECT_TRUE(p.Read(cube, nullptr, 0.0, false));
    EXPECT_FALSE(p.hasViewRotation);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(CameraProjectionTest, RenderStatusReachesReporterAndLog)
{
    RecordingReporter reporter;
    SetRenderStatus(&reporter, "Frame %d: %s", 12, "Update Start");
    ASSERT_EQ(reporter.texts, std::vector<std::string>{"Frame 12: Update Start"});
    EXPECT_EQ(reporter.percentages, std::vector<float>{0.0f});
    EXPECT_TRUE(log.Has("Status: Frame 12: Update Start", LW_LOG_DEBUG));

    // Longer than the status text can be: the 600 characters are cut after 511. The log line keeps
    // all 511 after its "Status: " prefix, so the prefix does not count towards the limit.
    const std::string longText(600, 'x');
    SetRenderStatus(&reporter, "%s", longText.c_str());
    EXPECT_EQ(reporter.texts.back(), std::string(511, 'x'));
    EXPECT_TRUE(log.Has("Status: " + std::string(511, 'x')));

    // Outside text is an argument, never the format.
    SetRenderStatus(nullptr, "%s", "100% done %n");
    // The reporter was null, so the log alone gets the text. Used as a format, "%n" would write
    // through an argument that was never passed.
    EXPECT_TRUE(log.Has("Status: 100% done %n"));
}
