// The tracer's camera rays: the image point of known directions per projection, Ray and Project
// as inverses of each other, and the camera's samples spread over the shutter.
#include <gtest/gtest.h>

#include <lw/lwcore.h>

#include "../../SourceCode/Platform/lwcore/src/coremath.h"
#include "../../SourceCode/Platform/lwcore/src/rays.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kPi = float(M_PI);

// Lets a unique_ptr own a camera from LW_Camera_New, so an ASSERT that leaves a test early still
// releases it through LW_Camera_Delete.
struct CameraDeleter {
    void operator()(LWCamera* c) const { LW_Camera_Delete(c); }
};
using CameraPtr = std::unique_ptr<LWCamera, CameraDeleter>;

// A camera away from the origin and turned: right -z, up +y, forward +x.
LWMatrix4x4 TurnedFrame(float x = 10, float y = 20, float z = 30)
{
    // Only the entries that differ from the identity are written, so this relies on a default
    // LWMatrix4x4 being the identity. Rows 0 to 3 hold right, up, forward and position; the up row
    // stays as constructed.
    LWMatrix4x4 m;
    m.m[0][0] = 0, m.m[0][2] = -1;
    m.m[2][0] = 1, m.m[2][2] = 0;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// Takes a point from the camera's frame to the world by weighting the matrix rows with its
// coordinates and adding the position row. With TurnedFrame(), local (1, 0, 2) gives (10 + 2, 20,
// 30 - 1) = (12, 20, 29). Indexing from &w.x needs x, y and z to lie next to each other.
LWVector3 World(const LWMatrix4x4& m, LWVector3 local)
{
    LWVector3 w;
    for (int c = 0; c < 3; ++c)
        (&w.x)[c] = m.m[0][c] * local.x + m.m[1][c] * local.y + m.m[2][c] * local.z + m.m[3][c];
    return w;
}

// What MakeCamera needs to build one camera. Tables() and the tests fill it by position, so a new
// field belongs at the end, with a default, or the existing initializers shift.
struct Setup {
    const char* name;
    const char* projection;
    // fov is an angle in radians for the perspective and fisheye cameras but the width of the view
    // for the orthographic one: with 4, a point 1 to the right lands 50 of the 200 pixels off the
    // centre. aspect is height over width.
    float fov = 0, aspect = 1;
    // Chooses the meaning of cylindrical[1]: a vertical angle when false, a height on the unit
    // cylinder when true. cylindrical[0] is the horizontal angle, and 0 there covers the full
    // turn, as the "cylindrical by height" points show.
    bool cylindricalOn = false;
    float cylindrical[2] = {0, 0};
    const char* stereoMode = "LW_STEREOSPHERICALMODE_SIDEBYSIDE";
    float eyes = 0, distance = 0; // eye distance; the eyes converge at distance when above 0
    float lensShiftX = 0;
};

// Builds every camera of these projection tests on a 200 x 100 image whose region is the whole
// image, so expected pixels can be read as x in 0..200 and y in 0..100, with y growing downwards.
// The near clip is 0, so points close to the camera are not cut away; tests that need other clips
// set them afterwards.
CameraPtr MakeCamera(const Setup& s)
{
    CameraPtr camera(LW_Camera_New());
    camera->SetImageSizeAndRegion(200, 100, 0, 0, 200, 100);
    EXPECT_TRUE(camera->SetProjectionType(s.projection));
    camera->SetTransform(TurnedFrame(), 0);
    camera->SetFieldOfView(s.fov, 0, -1);
    camera->SetAspect(s.aspect, -1);
    camera->SetNearClip(0, -1);
    camera->SetLensShift(s.lensShiftX, 0, -1);
    camera->SetCylindricalValues(s.cylindricalOn, s.cylindrical[0], s.cylindrical[1]);
    camera->SetStereoSphericalValue(s.eyes);
    // An empty mode leaves the camera's own default in place; the shifted perspective setup uses
    // this.
    if (*s.stereoMode)
        camera->SetStereoSphericalMode(s.stereoMode);
    camera->SetStereoSphericalDistanceEnabled(s.distance > 0);
    camera->SetStereoSphericalDistance(s.distance);
    return camera;
}

// A point in the camera's frame (x right, y up, z forward) and where it shows; the expected image
// point also picks the stereo eye it is looked up in.
struct Case {
    LWVector3 local;
    // For a visible point this is the expected pixel. For a hidden one it serves only to pick the
    // view, which is why the hidden point of the side by side stereo setup gives 50, 0: that lies
    // in the left view.
    float x, y;
    bool visible = true;
};

struct Table {
    Setup setup;
    std::vector<Case> cases;
    // Image points without a ray.
    std::vector<LWVector2> noRay = {};
};

// 0.5 + asin(0.1) / 2 pi: a point one unit ahead seen by an eye 0.1 to its side.
const float kNearEye = 0.515942f;
float r2() { return std::sqrt(0.5f); }

// The expected pixels follow from each projection's formula. Perspective: (1, 0.5, 2) has x/z =
// 0.5 of a half width of tan(45 degrees) = 1, so x = 100 + 50. The lens shift of 9 moves the image
// a quarter of its width, so that x of 150 becomes 100. Fisheye is linear in the angle off the
// axis: 45 of 90 degrees is 25 of the 50 pixels of radius, and points outside that circle have no
// ray. Spherical is linear in both angles: an azimuth of -135 degrees gives 100 - 75 = 25.
std::vector<Table> Tables()
{
    // Stereo eyes sit on a circle of radius 0.1, half the eye distance of 0.2, so a point whose
    // horizontal distance is 0.05 lies inside it and is seen by neither eye. With convergence at 1
    // each ray is turned by atan(0.1), which puts a point at distance 1 in the middle of both
    // views. At distance 2 the left view's x is 50 + 100 * (asin(sin(atan(0.1)) / 2) - atan(0.1))
    // / 2 pi = 49.20588.
    return {
        {{"perspective", "LW_CAMERA_TYPE_PERSPECTIVE", kPi / 2, 0.5f},
         {{{0, 0, 5}, 100, 50}, {{5, 0, 5}, 200, 50}, {{1, 0.5f, 2}, 150, 25}, {{-2, -1, 4}, 50, 75},
          {{0, 0, -5}, 0, 0, false}}},
        {{"perspective shifted", "LW_CAMERA_TYPE_PERSPECTIVE", kPi / 2, 0.5f, false, {0, 0}, "", 0, 0, 9},
         {{{1, 0, 2}, 100, 50}, {{2, 0, 2}, 150, 50}}},
        {{"orthographic", "LW_CAMERA_TYPE_ORTHOGONAL", 4, 0.5f},
         {{{0, 0, 3}, 100, 50}, {{1, 0.5f, 3}, 150, 25}, {{-2, -1, 9}, 0, 100}, {{0, 0, -1}, 0, 0, false}}},
        {{"fisheye", "LW_CAMERA_TYPE_FISHEYE", kPi},
         {{{0, 0, 3}, 100, 50},
          {{3, 0, 0}, 150, 50},
          {{0, 2, 2}, 100, 25},
          {{-r2(), -r2(), 0}, 100 - 50 * r2(), 50 + 50 * r2()},
          {{0, 0, -1}, 0, 0, false}},
         {{195, 50}, {160, 90}, {2, 2}}},
        {{"fisheye 120", "LW_CAMERA_TYPE_FISHEYE", 2 * kPi / 3},
         {{{std::sqrt(3.0f), 0, 1}, 150, 50}, {{1, 0, 0}, 0, 0, false}}},
        {{"spherical", "LW_CAMERA_TYPE_SPHERICAL"},
         {{{0, 0, 2}, 100, 50},
          {{4, 0, 0}, 150, 50},
          {{-1, 0, 0}, 50, 50},
          {{0, 3, 3}, 100, 25},
          {{-1, 0, -1}, 25, 50},
          {{1, -std::sqrt(2.0f), -1}, 175, 75},
          {{0, 2, 0}, 100, 0}}},
        {{"cylindrical by angle", "LW_CAMERA_TYPE_CYLINDRICAL", 0, 1, false, {kPi, kPi / 2}},
         {{{0, 0, 2}, 100, 50},
          {{1, 0, 1}, 150, 50},
          {{0, 1, 2}, 100, 25},
          {{-2, -2, 0}, 0, 100},
          {{0, 0, -1}, 0, 0, false}}},
        {{"cylindrical by height", "LW_CAMERA_TYPE_CYLINDRICAL", 0, 1, true, {0, 4}},
         {{{-1, 0, 0}, 50, 50}, {{0, 1, 1}, 100, 25}, {{0, -2, -1}, 200, 100}}},
        {{"stereo side by side", "LW_CAMERA_TYPE_STEREO_SPHERICAL", 0, 1, false, {0, 0},
          "LW_STEREOSPHERICALMODE_SIDEBYSIDE", 0.2f},
         {{{0, 0, 1}, 100 * kNearEye, 50}, {{0, 0, 1}, 200 - 100 * kNearEye, 50}, {{0, 3, 0.05f}, 50, 0, false}}},
        {{"stereo top and bottom", "LW_CAMERA_TYPE_STEREO_SPHERICAL", 0, 1, false, {0, 0},
          "LW_STEREOSPHERICALMODE_TOPBOTTOM", 0.2f},
         {{{0, 0, 1}, 200 * kNearEye, 25}, {{0, 0, 1}, 200 - 200 * kNearEye, 75}}},
        {{"stereo right only", "LW_CAMERA_TYPE_STEREO_SPHERICAL", 0, 1, false, {0, 0},
          "LW_STEREOSPHERICALMODE_RIGHTONLY", 0.2f},
         {{{0, 0, 1}, 200 - 200 * kNearEye, 50}, {{0, 0, 0.05f}, 0, 0, false}}},
        {{"stereo converging", "LW_CAMERA_TYPE_STEREO_SPHERICAL", 0, 1, false, {0, 0},
          "LW_STEREOSPHERICALMODE_SIDEBYSIDE", 0.2f, 1.0f},
         {{{0, 0, 1}, 50, 50}, {{0, 0, 1}, 150, 50}, {{0, 0, 2}, 49.20588f, 50}}},
    };
}

// Removes from the vector to p its part along dir and returns the length of the rest. dir must
// have unit length, or along is no distance and the remainder is wrong. This measures to the whole
// line, so callers check the sign of along to know that p lies in front of the origin.
float DistanceToRay(LWVector3 p, LWVector3 origin, LWVector3 dir, float& along)
{
    const LWVector3 d{p.x - origin.x, p.y - origin.y, p.z - origin.z};
    along = d.x * dir.x + d.y * dir.y + d.z * dir.z;
    const LWVector3 off{d.x - dir.x * along, d.y - dir.y * along, d.z - dir.z * along};
    return std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z);
}

class CameraRaysTest : public ::testing::TestWithParam<Table> {};

// Checks both directions against the table instead of against each other, so an error shared by
// Project and Ray cannot cancel out. The camera has a single transform, so the time of 0.5 does
// not change the result.
TEST_P(CameraRaysTest, KnownDirectionsShowWhereTheProjectionPutsThemAndRaysGoBackThroughThem)
{
    const Table& t = GetParam();
    CameraPtr camera = MakeCamera(t.setup);
    lwcore::RenderWarnings warnings;
    lwcore::CameraRays rays;
    ASSERT_TRUE(rays.SetUp(*camera, warnings));
    const LWMatrix4x4 frame = TurnedFrame();
    for (const Case& c : t.cases) {
        SCOPED_TRACE(testing::Message() << "point " << c.local.x << ", " << c.local.y << ", " << c.local.z);
        const LWVector3 world = World(frame, c.local);
        LWVector2 pixel;
        // The expected point names the eye's view the point is looked up in.
        const bool projected = rays.Project(world, 0.5f, LWVector2{c.x, c.y}, pixel);
        ASSERT_EQ(projected, c.visible);
        // A hidden point has no image position, so its x and y say nothing that could be compared
        // or traced back.
        if (!c.visible)
            continue;
        EXPECT_NEAR(pixel.x, c.x, 2e-3f);
        EXPECT_NEAR(pixel.y, c.y, 2e-3f);
        LWVector3 origin, direction, forward;
        ASSERT_TRUE(rays.Ray(c.x, c.y, 0.5f, origin, direction, forward));
        EXPECT_NEAR(std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z), 1,
                    1e-5f);
        // forward is the camera's axis, the same for every pixel, and not the ray's own direction.
        // In the turned frame it is +x.
        EXPECT_NEAR(forward.x, 1, 1e-6f);
        float along = 0;
        EXPECT_NEAR(DistanceToRay(world, origin, direction, along), 0, 2e-4f);
        // Filled by the DistanceToRay call just above. Without this check a ray pointing exactly
        // away from the point would pass.
        EXPECT_GT(along, 0);
    }
    LWVector3 origin, direction, forward;
    for (const LWVector2& p : t.noRay)
        EXPECT_FALSE(rays.Ray(p.x, p.y, 0.5f, origin, direction, forward)) << p.x << ", " << p.y;
}

// Ray then Project over a grid of image points gives the points back, in each view.
TEST_P(CameraRaysTest, ProjectInvertsRayOverTheImage)
{
    const Table& t = GetParam();
    CameraPtr camera = MakeCamera(t.setup);
    lwcore::RenderWarnings warnings;
    lwcore::CameraRays rays;
    ASSERT_TRUE(rays.SetUp(*camera, warnings));
    // Image points without a ray, such as those outside the fisheye circle, are skipped below, so
    // the count shows that enough of the grid was really tested.
    int traced = 0;
    for (float y = 0.5f; y < 100; y += 7)
        for (float x = 0.5f; x < 200; x += 9) {
            LWVector3 origin, direction, forward;
            if (!rays.Ray(x, y, 0.3f, origin, direction, forward))
                continue;
            ++traced;
            // Seven units along the ray is an arbitrary visible point. Passing the original x and
            // y to Project keeps the lookup in the same stereo view the ray came from.
            const LWVector3 p{origin.x + direction.x * 7, origin.y + direction.y * 7, origin.z + direction.z * 7};
            LWVector2 pixel;
            ASSERT_TRUE(rays.Project(p, 0.3f, LWVector2{x, y}, pixel)) << x << ", " << y;
            EXPECT_NEAR(pixel.x, x, 5e-3f) << y;
            EXPECT_NEAR(pixel.y, y, 5e-3f) << x;
        }
    // The grid has 23 x 15 = 345 points. The fisheye circle covers about 39 percent of the image,
    // roughly 135 of them, so the limit of 100 holds for it as well but still catches a Ray that
    // fails nearly everywhere.
    EXPECT_GT(traced, 100);
}

// A still camera's rays, many at once, are exactly those of a camera that starts in the same
// place and then moves, one at a time at the shutter's opening (where its first frame applies).
TEST_P(CameraRaysTest, RaysAtOnceAreExactlyEachRayWithItsRange)
{
    const Table& t = GetParam();
    CameraPtr still = MakeCamera(t.setup), moving = MakeCamera(t.setup);
    // Both cameras get the same finite clips, so tnear and tfar have real values to compare.
    for (LWCamera* c : {still.get(), moving.get()}) {
        c->SetNearClip(0.25f, -1);
        c->SetFarClip(40.0f, -1);
    }
    // A second transform makes this camera a moving one. At time 0 only the first applies, so the
    // positions must match those of the still camera even though this one moves.
    moving->SetTransform(TurnedFrame(12, 20, 31), 1);
    lwcore::RenderWarnings warnings;
    lwcore::CameraRays stillRays, movingRays;
    ASSERT_TRUE(stillRays.SetUp(*still, warnings));
    ASSERT_TRUE(movingRays.SetUp(*moving, warnings));
    std::vector<float> xs, ys;
    // The grid starts a little left of and above the image and ends below it, at y = 100.2, so
    // points outside the image have to agree too.
    for (float y = -0.3f; y < 101; y += 6.7f)
        for (float x = -0.6f; x < 201; x += 8.9f)
            xs.push_back(x), ys.push_back(y);
    const std::vector<float> times(xs.size(), 0.0f);
    std::vector<lwcore::CameraRay> batch(xs.size());
    stillRays.Rays(xs.size(), xs.data(), ys.data(), times.data(), batch.data());
    int traced = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "point " << xs[i] << ", " << ys[i]);
        lwcore::CameraRay one;
        one.ok = movingRays.Ray(xs[i], ys[i], 0.0f, one.origin, one.direction, one.forward);
        if (one.ok) {
            movingRays.RayRange(one.direction, one.forward, one.tnear, one.tfar);
            // Rays leaves ok false for a ray with an empty clip range, while Ray knows nothing of
            // the clips. The range test is repeated here so that both flags mean the same.
            one.ok = one.tfar > one.tnear;
        }
        ASSERT_EQ(batch[i].ok, one.ok);
        if (!one.ok)
            continue;
        ++traced;
        const float got[] = {batch[i].origin.x,    batch[i].origin.y,    batch[i].origin.z,  batch[i].direction.x,
                             batch[i].direction.y, batch[i].direction.z, batch[i].forward.x, batch[i].forward.y,
                             batch[i].forward.z,   batch[i].tnear,       batch[i].tfar};
        const float want[] = {one.origin.x,    one.origin.y,    one.origin.z,  one.direction.x, one.direction.y,
                              one.direction.z, one.forward.x,   one.forward.y, one.forward.z,   one.tnear,
                              one.tfar};
        // Compared with EXPECT_EQ and not a tolerance: the batch must give the very same floats as
        // the single ray, so any change to the order of arithmetic in one path has to be made in
        // the other.
        for (size_t k = 0; k < std::size(want); ++k)
            EXPECT_EQ(got[k], want[k]) << "value " << k;
    }
    EXPECT_GT(traced, 100);
}

// Runs each TEST_P above once per entry of Tables(). GoogleTest accepts only letters, digits and
// underscores in these names and needs them to be unique, so "fisheye 120" becomes "fisheye_120"
// and setup names must still differ after that replacement.
INSTANTIATE_TEST_SUITE_P(Projections, CameraRaysTest, ::testing::ValuesIn(Tables()),
                         [](const testing::TestParamInfo<Table>& info) {
                             std::string name = info.param.setup.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(CameraRays, SamplesSpreadOverTheShutterMoveAndTurnTheCamera)
{
    CameraPtr camera = MakeCamera({"", "LW_CAMERA_TYPE_PERSPECTIVE", kPi / 2, 0.5f});
    LWMatrix4x4 start; // at the origin looking along +z
    camera->SetTransform(start, 0);
    camera->SetTransform(TurnedFrame(10, 0, 0), 1); // at +10 x looking along +x
    camera->SetTransform(TurnedFrame(30, 0, 0), 2);
    lwcore::RenderWarnings warnings;
    lwcore::CameraRays rays;
    ASSERT_TRUE(rays.SetUp(*camera, warnings));
    // Sample times run from 0 to 1 over all three transforms, so time 0.25 is frame 0.5: halfway
    // from x = 0 to x = 10, and halfway through the quarter turn from +z to +x. Time 0.75 is frame
    // 1.5, halfway from 10 to 30 with no turn left.
    const struct {
        float time;
        LWVector3 position, forward;
    } cases[] = {
        {0.0f, {0, 0, 0}, {0, 0, 1}},
        {0.25f, {5, 0, 0}, {r2(), 0, r2()}},
        {0.5f, {10, 0, 0}, {1, 0, 0}},
        {0.75f, {20, 0, 0}, {1, 0, 0}},
        {1.0f, {30, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const LWVector3 p = rays.Position(c.time), f = rays.Forward(c.time);
        EXPECT_NEAR(p.x, c.position.x, 1e-5f);
        EXPECT_NEAR(p.z, c.position.z, 1e-5f);
        EXPECT_NEAR(f.x, c.forward.x, 1e-5f);
        EXPECT_NEAR(f.z, c.forward.z, 1e-5f);
        LWVector3 origin, direction, forward;
        // The centre pixel's ray has to follow the camera's axis at the same moment, which ties
        // Ray to the interpolated Forward.
        ASSERT_TRUE(rays.Ray(100, 50, c.time, origin, direction, forward));
        EXPECT_NEAR(direction.x, c.forward.x, 1e-5f);
        EXPECT_NEAR(direction.z, c.forward.z, 1e-5f);
        // A point straight ahead at that time is at the image centre then.
        LWVector2 pixel;
        ASSERT_TRUE(rays.Project({p.x + 4 * f.x, p.y, p.z + 4 * f.z}, c.time, pixel));
        EXPECT_NEAR(pixel.x, 100, 1e-3f);
        EXPECT_NEAR(pixel.y, 50, 1e-3f);
    }
}

// Each case leaves no usable view: a perspective angle of pi would need an infinitely wide image
// plane, an aspect or width of 0 has no area, a fisheye of 0 sees nothing, and 7 radians is more
// than the full circle of about 6.28. After a refused SetUp the object must also report that it is
// not set up.
TEST(CameraRays, CamerasWithoutAViewAreRefusedWithTheReason)
{
    const struct {
        const char* projection;
        float fov, aspect;
    } cases[] = {
        {"LW_CAMERA_TYPE_PERSPECTIVE", kPi, 1},
        {"LW_CAMERA_TYPE_PERSPECTIVE", 1, 0},
        {"LW_CAMERA_TYPE_ORTHOGONAL", 0, 1},
        {"LW_CAMERA_TYPE_FISHEYE", 0, 1},
        {"LW_CAMERA_TYPE_FISHEYE", 7, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.projection << " " << c.fov << " " << c.aspect);
        CameraPtr camera = MakeCamera({"", c.projection, c.fov, c.aspect});
        lwcore::RenderWarnings warnings;
        lwcore::CameraRays rays;
        EXPECT_FALSE(rays.SetUp(*camera, warnings));
        EXPECT_FALSE(rays.IsSetUp());
    }
    // Panoramas take no field of view.
    for (const char* projection : {"LW_CAMERA_TYPE_SPHERICAL", "LW_CAMERA_TYPE_CYLINDRICAL"}) {
        CameraPtr camera = MakeCamera({"", projection, 0, 1});
        lwcore::RenderWarnings warnings;
        lwcore::CameraRays rays;
        EXPECT_TRUE(rays.SetUp(*camera, warnings)) << projection;
    }
}

// Depth of field: every ray of a pixel, whatever its lens sample, meets the pinhole ray at the
// focus distance and starts on the aperture (a disc, or the polygon of the blade count), and the
// batch answers the same rays.
TEST(CameraRays, DepthOfFieldRaysMeetAtTheFocusAndStartOnTheAperture)
{
    const float focus = 25.0f, radius = 0.5f;
    // No blades stands for the round disc, six for a hexagon.
    for (unsigned blades : {0u, 6u}) {
        SCOPED_TRACE(blades);
        CameraPtr camera = MakeCamera({"", "LW_CAMERA_TYPE_PERSPECTIVE", 1.0f, 0.5f});
        CameraPtr pinhole = MakeCamera({"", "LW_CAMERA_TYPE_PERSPECTIVE", 1.0f, 0.5f});
        LWDOFParams& dof = camera->GetDOFParams();
        dof.SetEnabled(true);
        dof.SetFocusDistance(focus);
        dof.SetCoCRadius(radius);
        dof.SetBladeCount(blades);
        dof.SetBladeAngle(30.0f);
        lwcore::RenderWarnings warnings;
        lwcore::CameraRays rays, still;
        ASSERT_TRUE(rays.SetUp(*camera, warnings));
        ASSERT_TRUE(still.SetUp(*pinhole, warnings));
        const LWMatrix4x4 frame = TurnedFrame();
        const LWVector3 position = World(frame, {0, 0, 0});
        std::vector<float> xs, ys, ts;
        float spread = 0.0f;
        for (int i = 0; i < 64; ++i) {
            // Ray takes no lens sample as an argument, so 64 slightly different image points are
            // what vary it. They stay within about two thirds of a pixel.
            const float x = 40.5f + 0.01f * float(i), y = 70.25f + 0.003f * float(i * i % 17);
            LWVector3 o, d, f, po, pd, pf;
            ASSERT_TRUE(rays.Ray(x, y, 0.0f, o, d, f));
            ASSERT_TRUE(still.Ray(x, y, 0.0f, po, pd, pf));
            EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-5f);
            // Both rays at depth focus along the forward axis (+x).
            const float ta = (focus - (o.x - position.x)) / d.x, tb = focus / pd.x;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR((&o.x)[c] + ta * (&d.x)[c], (&po.x)[c] + tb * (&pd.x)[c], 1e-3f);
            // The aperture lies in the camera's right (-z) and up (+y) plane through its position.
            const float u = -(o.z - position.z), v = o.y - position.y;
            EXPECT_NEAR(o.x, position.x, 1e-4f);
            const float r = std::sqrt(u * u + v * v);
            EXPECT_LE(r, radius * 1.0001f);
            if (blades) {
                // Inside the hexagon turned by 30 degrees: its apothem bounds every direction's
                // distance to the nearest side.
                const float a = std::atan2(v, u) - 30.0f * kPi / 180.0f;
                // Folds the angle into one of six equal sectors and measures it from the middle of
                // that sector's side. An angle of -10 degrees floors to sector -1, becomes 50, and
                // then 50 - 30 = 20 degrees.
                const float sector = 2.0f * kPi / 6.0f;
                const float local = a - sector * std::floor(a / sector) - 0.5f * sector;
                // r * cos(local) is the distance along the side's normal, which may not exceed the
                // apothem 0.5 * cos(30 degrees) = 0.433. At a corner local is -30 degrees, so r
                // may reach the full radius of 0.5.
                EXPECT_LE(r * std::cos(local), radius * std::cos(0.5f * sector) * 1.0001f);
            }
            spread = std::max(spread, r);
            xs.push_back(x), ys.push_back(y), ts.push_back(0.0f);
        }
        // A plain pinhole camera would satisfy all the checks above, since its rays start in the
        // centre and meet at the focus. Only this one proves that the origins really move.
        EXPECT_GT(spread, 0.6f * radius) << "the lens samples cover the aperture";
        std::vector<lwcore::CameraRay> batch(xs.size());
        rays.Rays(xs.size(), xs.data(), ys.data(), ts.data(), batch.data());
        for (size_t i = 0; i < xs.size(); ++i) {
            LWVector3 o, d, f;
            rays.Ray(xs[i], ys[i], 0.0f, o, d, f);
            EXPECT_TRUE(batch[i].ok);
            // Exact equality again: the lens sample has to be a function of the image point and
            // time, so asking twice, alone or in a batch, gives the same ray.
            EXPECT_EQ(batch[i].origin.z, o.z);
            EXPECT_EQ(batch[i].direction.y, d.y);
        }
    }
}

// Depth of field for every projection: each lens ray meets its pixel's pinhole ray where that
// ray is in focus (the plane at the focus distance for the planar projections, the focus distance
// along the ray for the others), starts on the aperture around the pinhole ray's origin, across
// the pinhole ray, and the lens rays of a pixel spread over the aperture.
TEST(CameraRays, DepthOfFieldWorksForEveryProjection)
{
    using lwcore::Dot;
    using lwcore::operator+;
    using lwcore::operator-;
    using lwcore::operator*;
    const float focus = 25.0f, radius = 0.5f;
    // The leading :: is needed because testing::Test has a member named Setup, which the plain
    // name would find inside a test body.
    const ::Setup setups[] = {
        {"perspective", "LW_CAMERA_TYPE_PERSPECTIVE", 1.0f, 0.5f},
        {"orthographic", "LW_CAMERA_TYPE_ORTHOGONAL", 8.0f, 0.5f},
        {"fisheye", "LW_CAMERA_TYPE_FISHEYE", kPi},
        {"spherical", "LW_CAMERA_TYPE_SPHERICAL"},
        {"cylindrical", "LW_CAMERA_TYPE_CYLINDRICAL", 0, 1, false, {kPi, kPi / 2}},
        {"stereo spherical", "LW_CAMERA_TYPE_STEREO_SPHERICAL", 0, 1, false, {0, 0},
         "LW_STEREOSPHERICALMODE_SIDEBYSIDE", 0.2f},
    };
    // The difference of two transformed points cancels the camera's position and leaves its axis,
    // (1, 0, 0).
    const LWVector3 forward = World(TurnedFrame(), {0, 0, 1}) - World(TurnedFrame(), {0, 0, 0});
    for (const ::Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        // Decided by the names in the table above, so renaming one of these two setups would
        // change which focus rule it is held to.
        const bool planar = std::string(setup.name) == "perspective" || std::string(setup.name) == "orthographic";
        CameraPtr camera = MakeCamera(setup), pinhole = MakeCamera(setup);
        LWDOFParams& dof = camera->GetDOFParams();
        dof.SetEnabled(true);
        dof.SetFocusDistance(focus);
        dof.SetCoCRadius(radius);
        lwcore::RenderWarnings warnings;
        lwcore::CameraRays rays, still;
        ASSERT_TRUE(rays.SetUp(*camera, warnings));
        ASSERT_TRUE(still.SetUp(*pinhole, warnings));
        // Pixels at the centre, off it, and near the top (the panoramas look steeply up there).
        for (const LWVector2 pixel : {LWVector2{100.5f, 50.5f}, LWVector2{130.5f, 30.5f}, LWVector2{120.5f, 12.5f}}) {
            // The third pixel is at y = 12.5, which for the spherical camera is (50 - 12.5) / 100
            // * 180 = 67.5 degrees up. All three lie inside the fisheye circle; the last is about
            // 43 of 50 pixels from its centre.
            SCOPED_TRACE(testing::Message() << pixel.x << "," << pixel.y);
            float spread = 0.0f;
            for (int i = 0; i < 48; ++i) {
                const float x = pixel.x + 0.01f * float(i), y = pixel.y + 0.003f * float(i * i % 17);
                LWVector3 o, d, f, qo, qd, qf;
                ASSERT_TRUE(rays.Ray(x, y, 0.0f, o, d, f));
                ASSERT_TRUE(still.Ray(x, y, 0.0f, qo, qd, qf));
                const LWVector3 offset = o - qo;
                EXPECT_LE(std::sqrt(Dot(offset, offset)), radius * 1.0001f);
                // On the lens: across the pinhole ray, or in the camera's image plane.
                EXPECT_NEAR(Dot(offset, planar ? forward : qd), 0.0f, 1e-4f);
                // Dividing by the cosine to the axis stretches the ray until its depth is the
                // focus distance: a ray 60 degrees off the axis would go 50 units for a focus of
                // 25. The other projections have no common image plane, so they use the distance
                // along the ray itself.
                const LWVector3 focal = qo + qd * (planar ? focus / Dot(qd, forward) : focus);
                const LWVector3 toFocal = focal - o;
                const float along = Dot(toFocal, d);
                const LWVector3 miss = toFocal - d * along;
                EXPECT_GT(along, 0.0f);
                EXPECT_LT(std::sqrt(Dot(miss, miss)), 2e-3f) << "the lens ray passes the point in focus";
                spread = std::max(spread, std::sqrt(Dot(offset, offset)));
            }
            EXPECT_GT(spread, 0.6f * radius) << "the lens samples cover the aperture";
        }
    }
}

// The bokeh image weighs the aperture: lens points fall where the image is bright, in proportion
// to its brightness, over the square the disc fits in; an unreadable or black image warns and
// leaves the round aperture.
TEST(CameraRays, TheBokehImageWeighsWhereTheLensSamplesFall)
{
    // Keeps only the text logged at warning level, so messages of other levels cannot upset the
    // counts checked below.
    struct Warnings final : public LWLogSink {
        void Output(int level, const char* text) override
        {
            if (level == LW_LOG_WARNING)
                lines.push_back(text);
        }
        std::vector<std::string> lines;
    } log;
    LW_Log_AddSink(&log);
    const std::string dir = ::testing::TempDir();
    // Writes a square, single channel float image and returns its path. The chain stops at the
    // first step that fails and reports it as a test failure; close is part of it because a file
    // may only be completed then.
    auto write = [&](const std::string& name, const std::vector<float>& grey, int size) {
        const std::string path = dir + "/" + name;
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(size, size, 1, OIIO::TypeDesc::FLOAT)) &&
                    out->write_image(OIIO::TypeDesc::FLOAT, grey.data()) && out->close());
        return path;
    };
    // 8 x 8: the top-left quadrant weighs 3, the bottom-right 1, the rest nothing.
    std::vector<float> quadrants(64, 0.0f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            quadrants[size_t(y * 8 + x)] = x < 4 && y < 4 ? 3.0f : x >= 4 && y >= 4 ? 1.0f : 0.0f;
    const std::string image = write("bokeh_quadrants.exr", quadrants, 8);
    const std::string black = write("bokeh_black.exr", std::vector<float>(16, 0.0f), 4);

    const float radius = 0.5f;
    // The second path names a file this test never writes, and the third an image without any
    // weight to sample from.
    struct Case {
        std::string path;
        const char* warning; // null: the image is used
    } cases[] = {{image, nullptr}, {dir + "/no_such_bokeh.exr", "cannot read the bokeh image"}, {black, "is black"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case must see its own warnings only.
        log.lines.clear();
        CameraPtr camera = MakeCamera({"", "LW_CAMERA_TYPE_PERSPECTIVE", 1.0f, 0.5f});
        LWDOFParams& dof = camera->GetDOFParams();
        dof.SetEnabled(true);
        dof.SetFocusDistance(25.0f);
        dof.SetCoCRadius(radius);
        dof.SetBokehImagePath(c.path.c_str());
        lwcore::RenderWarnings warnings;
        lwcore::CameraRays rays;
        ASSERT_TRUE(rays.SetUp(*camera, warnings));
        const LWVector3 position = World(TurnedFrame(), {0, 0, 0});
        int topLeft = 0, bottomRight = 0, elsewhere = 0, outsideDisc = 0;
        const int n = 4000;
        for (int i = 0; i < n; ++i) {
            LWVector3 o, d, f;
            // Walks a grid 97 points wide, so the 4000 samples come from different image points,
            // all inside the image.
            ASSERT_TRUE(rays.Ray(10.5f + 0.37f * float(i % 97), 20.5f + 0.53f * float(i / 97), 0.0f, o, d, f));
            // Lens coordinates in units of the radius, u to the right and v up. The image's rows
            // run downwards, so its top-left quadrant is where u is negative and v positive.
            const float u = -(o.z - position.z) / radius, v = (o.y - position.y) / radius;
            // Bounds the larger coordinate and not the length, because an image may use the
            // corners of the square, where the length reaches 1.41.
            ASSERT_LE(std::max(std::fabs(u), std::fabs(v)), 1.0001f);
            outsideDisc += u * u + v * v > 1.0002f ? 1 : 0;
            if (u < 0.0f && v > 0.0f)
                ++topLeft;
            else if (u > 0.0f && v < 0.0f)
                ++bottomRight;
            else
                ++elsewhere;
        }
        if (!c.warning) {
            EXPECT_EQ(elsewhere, 0);
            // Sixteen pixels of weight 3 against sixteen of weight 1 make 48 / 64 = 0.75 of the
            // samples.
            EXPECT_NEAR(double(topLeft) / n, 0.75, 0.03) << "three times the weight, three times the samples";
            EXPECT_GT(outsideDisc, 0) << "the image's square, not the disc";
            // The streamed text is evaluated only when the check fails, that is when there is a
            // line, so front() is not called on an empty list.
            EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        } else {
            EXPECT_EQ(outsideDisc, 0) << "the round aperture";
            // A round aperture puts about half of the samples, some 2000, into the two quadrants
            // the image left black, so 800 is a loose lower limit that the weighted image could
            // not reach.
            EXPECT_GT(elsewhere, n / 5);
            // Has to be an ASSERT, since the next check reads the first line. Exactly one is
            // expected even though 4000 rays were asked for.
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_NE(log.lines[0].find(c.warning), std::string::npos) << log.lines[0];
        }
    }
    LW_Log_RemoveSink(&log);
    std::remove(image.c_str());
    std::remove(black.c_str());
}

} // namespace

namespace {

// The matrices a shader reads of a picked camera: the transform row by row, and the projection of
// either kind with the far clip endless or set.
TEST(CameraMatrices, TransformRowsAndProjectionsOfBothKinds)
{
    LWCamera* camera = LW_Camera_New();
    ASSERT_NE(camera, nullptr);
    LWMatrix4x4 t;
    t.m[3][0] = 4, t.m[3][1] = 5, t.m[3][2] = 6;
    camera->SetTransform(t, -1);
    float m[16];
    camera->GetTransformationMatrix(m, -1);
    // The 16 floats hold the rows one after another, so the position, row 3 of the transform, is
    // at 12 to 14.
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[12], 4.0f);
    EXPECT_EQ(m[14], 6.0f);

    camera->SetProjectionType("LW_CAMERA_TYPE_PERSPECTIVE");
    camera->SetFieldOfView(2.0f * std::atan(0.5f), 0, -1);
    camera->SetAspect(0.5f, -1);
    camera->SetNearClip(1.0f, -1);
    float p[16];
    camera->GetProjectionMatrix(p, -1);
    // The half angle has a tangent of 0.5, so the x scale is 1 / 0.5 = 2, and dividing by the
    // aspect of 0.5 gives 4 for y. The 1 at index 14 copies depth into w for the perspective
    // divide. Here the depth offset sits at index 11, the end of row 2, while the transform keeps
    // its offsets in the last row.
    EXPECT_FLOAT_EQ(p[0], 2.0f);
    EXPECT_FLOAT_EQ(p[5], 4.0f);
    EXPECT_FLOAT_EQ(p[11], -2.0f) << "an endless far clip gives the limit";
    EXPECT_EQ(p[14], 1.0f);
    EXPECT_EQ(p[15], 0.0f);
    camera->SetFarClip(3.0f, -1);
    camera->GetProjectionMatrix(p, -1);
    // With near 1 and far 3 the depth terms are (3 + 1) / (3 - 1) = 2 and -2 * 3 * 1 / (3 - 1) =
    // -3. Depth 1 then gives (2 - 3) / 1 = -1 and depth 3 gives (6 - 3) / 3 = 1.
    EXPECT_FLOAT_EQ(p[10], 2.0f);
    EXPECT_FLOAT_EQ(p[11], -3.0f);

    camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL");
    camera->SetFieldOfView(4.0f, 0, -1);
    camera->GetProjectionMatrix(p, -1);
    // The field of view is now the width 4, so x scales by 2 / 4. The aspect and clips set above
    // still hold: the height is 2, giving 2 / 2 = 1, and depth maps as z - 2, taking 1 to -1 and 3
    // to 1. w stays 1, so there is no divide by depth.
    EXPECT_FLOAT_EQ(p[0], 0.5f);
    EXPECT_FLOAT_EQ(p[5], 1.0f);
    EXPECT_FLOAT_EQ(p[10], 1.0f);
    EXPECT_FLOAT_EQ(p[11], -2.0f);
    EXPECT_EQ(p[15], 1.0f);
    LW_Camera_Delete(camera);
}

} // namespace
