// The camera record: every field survives a trip through its bytes, texts and curves are cut to
// their slots, a received record is checked before use, and the lookup of a render's camera.
#include "../support/PluginFixture.h"

#include "CameraInfo.h"

#include <kx/render.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets CameraPtr release through the library's own delete function; unique_ptr does not call it
// for a null pointer.
struct CameraDeleter {
    void operator()(LWCamera* c) const { LW_Camera_Delete(c); }
};
using CameraPtr = std::unique_ptr<LWCamera, CameraDeleter>;

CameraPtr NewCamera()
{
    return CameraPtr(LW_Camera_New());
}

// Point i is (i * scale, i * scale / 2), so Points(3, 0.5f) gives (0, 0), (0.5, 0.25), (1, 0.5).
// Each point differs from its neighbours, which makes a shifted or swapped one visible.
LWArray<LWVector2> Points(int count, float scale)
{
    LWArray<LWVector2> curve;
    for (int i = 0; i < count; ++i)
        curve.push_back(LWVector2{float(i) * scale, float(i) * scale * 0.5f});
    return curve;
}

// A camera with every value away from its default.
CameraPtr FullCamera()
{
    CameraPtr c = NewCamera();
    c->SetName("Shot A");
    c->SetProjectionType("LW_CAMERA_TYPE_STEREO_SPHERICAL");
    LWMatrix4x4 m;
    // The sixteen elements run from 0.5 to 15.5 without a repeat, so a transposed or shifted
    // matrix cannot compare equal.
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            m.m[r][k] = float(r * 4 + k) + 0.5f;
    // The tests read the sampled values back with the same index, -1.
    c->SetTransform(m, -1);
    c->SetFieldOfView(0.7f, 1, -1);
    c->SetAspect(0.5625f, -1);
    // Away from 1 on purpose: the record holds the reciprocal, 0.5, and with 1 a missing inversion
    // would go unnoticed.
    c->SetPixelAspect(2.0f, -1);
    c->SetNearClip(0.25f, -1);
    c->SetFarClip(900.0f, -1);
    c->SetLensShift(0.1f, -0.2f, -1);
    c->SetFilmSize(24.0f, 18.0f, -1);
    c->SetCylindricalValues(true, 1.5f, 2.5f);
    c->SetFisheyeValues(3.5f, 4.5f);
    c->SetStereoSphericalValue(5.5f);
    c->SetStereoSphericalDistanceEnabled(true);
    c->SetStereoSphericalDistance(6.5f);
    c->SetStereoSphericalValues(7.5f, 8.5f);
    c->SetStereoSphericalMode("LW_STEREOSPHERICALMODE_TOPBOTTOM");
    // The region lies inside the image (10 + 300 <= 640, 20 + 200 <= 480), so the bounds check in
    // CameraInfo::Read has nothing to cut and the six numbers can be compared unchanged.
    c->SetImageSizeAndRegion(640, 480, 10, 20, 300, 200);
    LWDOFParams& dof = c->GetDOFParams();
    dof.SetEnabled(true);
    dof.SetFocusDistance(12.0f);
    dof.SetCoCRadius(0.3f);
    dof.SetPower(2.0f);
    dof.SetAspect(0.8f);
    dof.SetBladeCount(6);
    dof.SetBladeAngle(0.4f);
    dof.SetBokehImagePath("/tmp/bokeh.png");
    dof.SetBokehNormalization("LW_BOKEHNORMALIZATION_UNITINTENSITY");
    LWPhysicalCameraParams& pc = c->GetPhysicalCameraParams();
    pc.SetEnabled(true);
    pc.SetSecondSwitch(true);
    pc.SetISO(400.0f);
    pc.SetShutterTimeRatio(50.0f);
    pc.SetFStop(2.8f);
    pc.SetWhitepoint({0.9f, 0.8f, 0.7f});
    pc.SetVignetting(0.5f);
    pc.SetAllowedOverexposure(0.6f);
    pc.SetAllowDesaturation(true);
    pc.SetBlackCrushThreshold(0.1f);
    pc.SetBlackCrushAmount(0.2f);
    pc.SetSaturation(1.3f);
    c->GetCameraImageEffectParams().SetEnabled(true);
    c->GetCameraImageEffectParams().SetImagePath("/tmp/effect.png");
    LWBloomParams& bloom = c->GetBloomParams();
    bloom.SetEnabled(true);
    bloom.SetThreshold(3.0f);
    bloom.SetSoftness(0.4f);
    // The first component follows the index (0, 0.1, 0.2 and so on), so tints that change places
    // are noticed. The flare tints below do the same with their second component.
    for (int i = 0; i < LWBloomParams::kTintCount; ++i)
        bloom.SetTint(i, {0.1f * float(i), 0.2f, 0.3f});
    bloom.SetIntensity(1.7f);
    LWStreakParams& streak = c->GetStreakParams();
    streak.SetEnabled(true);
    streak.SetThreshold(4.0f);
    streak.SetSoftness(0.1f);
    streak.SetTail(0.9f);
    streak.SetNumber(7);
    // A negative value, so that a loss of the sign on the way through the record would show.
    streak.SetAngle(-35);
    streak.SetIntensity(0.8f);
    LWFlareParams& flare = c->GetFlareParams();
    flare.SetEnabled(true);
    flare.SetThreshold(5.0f);
    flare.SetSoftness(0.2f);
    flare.SetChromatic(2.0f);
    flare.SetSize(0.7f);
    flare.SetHalo(0.1f);
    for (int i = 0; i < LWFlareParams::kTintCount; ++i)
        flare.SetTint(i, {0.3f, 0.1f * float(i), 0.5f});
    flare.SetIntensity(0.9f);
    LWLUTParams& lut = c->GetLUTParams();
    lut.SetEnabled(true);
    lut.SetFilePath("/tmp/look.cube");
    lut.SetApplyColorManagementBeforeLUT(true);
    lut.SetConvertToLogBeforeLUT(true);
    lut.SetStrength(0.6f);
    LWColorControlParams& cc = c->GetColorControlParams();
    cc.SetEnabled(true);
    cc.SetExposure(1.5f);
    cc.SetContrast(0.25f);
    // The four curves have 3, 4, 5 and 6 points, so their counts and slots cannot be mistaken for
    // one another.
    cc.SetRGBCurve(Points(3, 0.5f));
    cc.SetRedCurve(Points(4, 0.25f));
    cc.SetGreenCurve(Points(5, 0.2f));
    cc.SetBlueCurve(Points(6, 0.1f));
    LWColorManagementParams& cm = c->GetColorManagementParams();
    cm.SetEnabled(true);
    cm.SetDisplayMode("LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    cm.SetValue(2.2f);
    cm.SetText(2, "sRGB");
    cm.SetText(3, "ACES");
    cm.SetText(4, "Film");
    return c;
}

CameraInfo Record(const LWCamera& camera)
{
    CameraInfo r;
    // Clears padding and unused slots too. The tests copy and read the record as raw bytes, so
    // whatever FromCamera leaves unwritten should have a fixed value.
    std::memset(&r, 0, sizeof r);
    CameraInfo::FromCamera(r, camera);
    return r;
}

float FloatAt(const CameraInfo& r, size_t offset)
{
    float v = 0;
    // Copying the bytes works at any offset, aligned or not, and avoids reading the record through
    // a pointer of another type. The offset counts bytes from the start of the record.
    std::memcpy(&v, reinterpret_cast<const char*>(&r) + offset, 4);
    return v;
}

} // namespace

// Checks the record in two ways: first at fixed byte offsets, which catches a layout change that
// FromCamera and ToCamera would both follow unnoticed, then by a full trip into a new camera.
// Moving a field breaks the first half even if the trip still succeeds.
TEST(CameraInfo, EveryFieldSurvivesTheBytesAndLiesWhereTheLayoutSays)
{
    CameraPtr source = FullCamera();
    const CameraInfo r = Record(*source);
    // A few fields read back at their byte positions, as a receiver in another process would.
    const char* bytes = reinterpret_cast<const char*>(&r);
    EXPECT_STREQ(bytes + 0, "Shot A");
    EXPECT_STREQ(bytes + 256, "LW_CAMERA_TYPE_STEREO_SPHERICAL");
    // The matrix starts at 384 and this is its second float, m[0][1] = 0 * 4 + 1 + 0.5 = 1.5.
    // Stored column by column it would be m[1][0] = 4.5.
    EXPECT_FLOAT_EQ(FloatAt(r, 384 + 4), 1.5f);
    EXPECT_FLOAT_EQ(FloatAt(r, 456), 0.5f); // the pixel aspect's reciprocal
    EXPECT_STREQ(bytes + 524, "LW_STEREOSPHERICALMODE_TOPBOTTOM");
    uint32_t res[6];
    std::memcpy(res, bytes + 652, sizeof res);
    EXPECT_EQ(std::vector<uint32_t>(res, res + 6), (std::vector<uint32_t>{640, 480, 10, 20, 300, 200}));
    EXPECT_EQ(bytes[1217], 1);
    EXPECT_FLOAT_EQ(FloatAt(r, 1600), 1.7f);
    int32_t angle = 0;
    std::memcpy(&angle, bytes + 1624, 4);
    EXPECT_EQ(angle, -35);
    uint32_t counts[4];
    std::memcpy(counts, bytes + 2008, sizeof counts);
    // Order of the counts: RGB, red, green, blue. The curves follow directly, at 2008 + 4 * 4 =
    // 2024.
    EXPECT_EQ(std::vector<uint32_t>(counts, counts + 4), (std::vector<uint32_t>{3, 4, 5, 6}));
    // A point is two floats, 8 bytes, so point 2 starts 16 bytes into the curve; its x is 2 * 0.5
    // = 1.
    EXPECT_FLOAT_EQ(FloatAt(r, 2024 + 2 * 8), 1.0f); // RGB curve point 2, x
    // Four curves of 128 points at 8 bytes fill 4096 bytes from 2024, up to 6120; this text begins
    // one byte after that.
    EXPECT_STREQ(bytes + 6121, "LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    EXPECT_STREQ(bytes + 6896, "Film");

    // Through the bytes into a fresh camera: every setting arrives.
    std::vector<char> wire(bytes, bytes + sizeof r);
    CameraInfo received;
    // ASSERT, because a refused record leaves received uninitialised and ToCamera must not run on
    // it.
    ASSERT_TRUE(CameraInfo::Read(wire.data(), wire.size(), received));
    CameraPtr rebuilt = NewCamera();
    CameraInfo::ToCamera(received, *rebuilt);
    EXPECT_STREQ(rebuilt->GetName(), "Shot A");
    EXPECT_STREQ(rebuilt->GetProjectionType(), source->GetProjectionType());
    float a[16], b[16];
    source->GetTransformationMatrix(a, -1);
    rebuilt->GetTransformationMatrix(b, -1);
    // An exact comparison is fair here: the matrix is expected to cross as the same floats, with
    // no arithmetic on the way.
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    const LWCamera::Sample& s = rebuilt->GetSample(-1);
    EXPECT_FLOAT_EQ(s.fieldOfView, 0.7f);
    EXPECT_FLOAT_EQ(s.aspect, 0.5625f);
    // Crosses as 0.5 and is inverted again, 1 / 0.5 = 2.
    EXPECT_FLOAT_EQ(s.pixelAspect, 2.0f);
    EXPECT_FLOAT_EQ(s.nearClip, 0.25f);
    EXPECT_FLOAT_EQ(s.farClip, 900.0f);
    EXPECT_EQ(s.lensShift, source->GetSample(-1).lensShift);
    EXPECT_EQ(s.filmSize, source->GetSample(-1).filmSize);
    EXPECT_TRUE(rebuilt->cylindricalOn);
    EXPECT_EQ(rebuilt->cylindrical[1], 2.5f);
    EXPECT_EQ(rebuilt->fisheye[0], 3.5f);
    EXPECT_EQ(rebuilt->stereoValue, 5.5f);
    EXPECT_TRUE(rebuilt->stereoDistanceOn);
    EXPECT_EQ(rebuilt->stereoDistance, 6.5f);
    EXPECT_EQ(rebuilt->stereoValues[1], 8.5f);
    EXPECT_EQ(rebuilt->stereoMode, source->stereoMode);
    uint32_t x, y, w, h;
    rebuilt->GetRegion(x, y, w, h);
    EXPECT_EQ(std::vector<uint32_t>({rebuilt->GetImageWidth(), rebuilt->GetImageHeight(), x, y, w, h}),
              (std::vector<uint32_t>{640, 480, 10, 20, 300, 200}));
    // Whole parameter blocks are compared. FullCamera moved their values off the defaults, so a
    // setting the record failed to carry would stay at its default in the rebuilt camera and
    // differ, as far as the block's operator== covers it.
    EXPECT_EQ(rebuilt->GetDOFParams(), source->GetDOFParams());
    EXPECT_EQ(rebuilt->GetPhysicalCameraParams(), source->GetPhysicalCameraParams());
    EXPECT_EQ(rebuilt->GetCameraImageEffectParams(), source->GetCameraImageEffectParams());
    EXPECT_EQ(rebuilt->GetBloomParams(), source->GetBloomParams());
    EXPECT_EQ(rebuilt->GetStreakParams(), source->GetStreakParams());
    EXPECT_EQ(rebuilt->GetFlareParams(), source->GetFlareParams());
    EXPECT_EQ(rebuilt->GetLUTParams(), source->GetLUTParams());
    EXPECT_EQ(rebuilt->GetColorControlParams(), source->GetColorControlParams());
    EXPECT_EQ(rebuilt->GetColorManagementParams(), source->GetColorManagementParams());
}

TEST(CameraInfo, LongTextsAndCurvesAreCutToTheirSlots)
{
    CameraPtr c = NewCamera();
    const std::string longName(300, 'n');
    c->SetName(longName.c_str());
    c->GetColorControlParams().SetRedCurve(Points(200, 0.001f));
    const CameraInfo r = Record(*c);
    // The slot is 256 bytes: 255 characters and the terminating zero, which this conversion to a
    // string relies on.
    EXPECT_EQ(std::string(r.name), longName.substr(0, 255));
    // Index 1 is the red curve; its 200 points are cut to the 128 a slot holds.
    EXPECT_EQ(r.curveCounts[1], 128u);
    CameraPtr rebuilt = NewCamera();
    CameraInfo::ToCamera(r, *rebuilt);
    const LWArray<LWVector2>& red = rebuilt->GetColorControlParams().GetRedCurve();
    ASSERT_EQ(red.size(), 128u);
    // The last point kept is number 127 of the source, 127 * 0.001 = 0.127. The curve is cut at
    // its end, not resampled to fit.
    EXPECT_FLOAT_EQ(red[127].x, 0.127f);
}

// Read treats damage in two ways. Texts without an end, too large counts and regions out of bounds
// are brought into range and the record is accepted; numbers that are not finite, or a zero
// reciprocal, make it refuse the whole record.
TEST(CameraInfo, AReceivedRecordIsCheckedBeforeUse)
{
    CameraPtr c = FullCamera();
    const CameraInfo good = Record(*c);
    struct Case {
        const char* what;
        std::function<void(CameraInfo&)> spoil;
        bool accepted;
        // Looks at the repaired record. It is null for refused cases, and calling an empty
        // std::function throws, so the loop below calls it for accepted ones alone.
        std::function<void(const CameraInfo&)> check;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a name without its end", [](CameraInfo& r) { std::memset(r.name, 'x', sizeof r.name); }, true,
         [](const CameraInfo& r) { EXPECT_EQ(std::strlen(r.name), 255u); }},
        {"an OCIO text without its end", [](CameraInfo& r) { std::memset(r.colorManagementTexts[2], 'y', 256); },
         true, [](const CameraInfo& r) { EXPECT_EQ(std::strlen(r.colorManagementTexts[2]), 255u); }},
        {"129 curve points", [](CameraInfo& r) { r.curveCounts[3] = 129; }, true,
         [](const CameraInfo& r) { EXPECT_EQ(r.curveCounts[3], 128u); }},
        {"a huge point count", [](CameraInfo& r) { r.curveCounts[0] = 0xffffffffu; }, true,
         [](const CameraInfo& r) { EXPECT_EQ(r.curveCounts[0], 128u); }},
        {"a region past the resolution",
         [](CameraInfo& r) {
             // The start, 70000, lies beyond even the reduced width of 65536, so cutting the
             // region's width alone could not make it fit; the start has to move as well.
             r.resolution[0] = 100000;
             r.resolution[2] = 70000;
             r.resolution[4] = 500;
         },
         true,
         [](const CameraInfo& r) {
             EXPECT_EQ(r.resolution[0], 65536u);
             // Asks for a region inside the image without fixing how the start and the width share
             // the cut.
             EXPECT_LE(r.resolution[2] + r.resolution[4], r.resolution[0]);
         }},
        {"a NaN field of view", [&](CameraInfo& r) { r.fieldOfView = nan; }, false, nullptr},
        {"an endless bloom tint", [](CameraInfo& r) { r.bloomTints[4][2] = INFINITY; }, false, nullptr},
        {"a NaN in a used curve point", [&](CameraInfo& r) { r.curves[2][4][1] = nan; }, false, nullptr},
        {"a zero pixel-aspect reciprocal", [](CameraInfo& r) { r.pixelAspectReciprocal = 0.0f; }, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case spoils its own copy of the good record, so no damage carries over to the next.
        CameraInfo bad = good;
        k.spoil(bad);
        CameraInfo out = good;
        // A mark that no accepted record here contains. If it is still there after a refusal, Read
        // left the name of its output alone.
        out.name[0] = '?';
        EXPECT_EQ(CameraInfo::Read(&bad, sizeof bad, out), k.accepted);
        if (k.accepted)
            k.check(out);
        else
            EXPECT_EQ(out.name[0], '?'); // nothing was written
    }
    // A NaN in an unused curve slot is no value of the record.
    CameraInfo unused = good;
    // The RGB curve has 3 points, so slot 100 is outside its count and is not examined. The
    // refused case above spoils curves[2][4], the last of the green curve's 5 points.
    unused.curves[0][100][0] = nan;
    CameraInfo out;
    EXPECT_TRUE(CameraInfo::Read(&unused, sizeof unused, out));
    // One byte short is refused, and so is a null pointer even when the size given with it is
    // right.
    EXPECT_FALSE(CameraInfo::Read(&good, sizeof good - 1, out));
    EXPECT_FALSE(CameraInfo::Read(nullptr, sizeof good, out));
}

class RenderCameraLookup : public PluginFixture {
protected:
    static kxhost::Document& doc() { return host().ActiveDocument(); }
};

// One pair of output variables serves all the calls, so each step also shows that FindRenderCamera
// replaces what the step before left in them. The steps build on each other: the link set on the
// view stays until the next one overwrites it.
TEST_F(RenderCameraLookup, OverridesLinkedCamerasAndTheViewsOwn)
{
    kxhost::View* view = doc().AddView("Perspective");
    doc().SetActiveView(view);
    HostObject* camera = nullptr;
    HostView* usedView = nullptr;

    // The view's own camera without a link.
    FindRenderCamera(&doc(), nullptr, camera, usedView);
    EXPECT_EQ(usedView, view);
    // With no link set, the camera is the one the view itself owns, and the view is reported along
    // with it.
    EXPECT_EQ(camera, view->GetEditorCamera());

    // A linked camera object.
    kxhost::Object* shot = doc().AddObject(Ocamera, "Shot");
    // The link sits in the view's own container, so it affects this view and not one added later.
    view->GetDataInstance()->SetLink(VIEW_CAMERA, shot);
    FindRenderCamera(&doc(), nullptr, camera, usedView);
    EXPECT_EQ(camera, shot);

    // A link to something that is no camera object: the view's own.
    kxhost::Object* null = doc().AddObject(Onull, "Null");
    // The link is not empty here, merely of the wrong type; the lookup has to check what it points
    // to before using it.
    view->GetDataInstance()->SetLink(VIEW_CAMERA, null);
    FindRenderCamera(&doc(), nullptr, camera, usedView);
    EXPECT_EQ(camera, view->GetEditorCamera());

    // A camera override wins, with no view.
    kxhost::Object* other = doc().AddObject(Ocamera, "Other");
    FindRenderCamera(&doc(), other, camera, usedView);
    EXPECT_EQ(camera, other);
    // The calls before this one left the active view in usedView, so null shows that it was
    // cleared.
    EXPECT_EQ(usedView, nullptr);

    // A view override replaces the active view.
    kxhost::View* side = doc().AddView("Side");
    // The same parameter takes a camera object or a view. "Perspective" is still the active view,
    // and "Side" has no link, so its editor camera is the answer.
    FindRenderCamera(&doc(), side, camera, usedView);
    EXPECT_EQ(usedView, side);
    EXPECT_EQ(camera, side->GetEditorCamera());

    // No active view and no override: nothing.
    doc().SetActiveView(nullptr);
    FindRenderCamera(&doc(), nullptr, camera, usedView);
    // Both variables held "Side" and its camera after the last call, so the lookup must write null
    // and not simply return early.
    EXPECT_EQ(camera, nullptr);
    EXPECT_EQ(usedView, nullptr);
}
