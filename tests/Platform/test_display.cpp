// The core's post-effect sets and its display functions: defaults, copies and the camera's
// sets; the display chain on float and 8-bit targets, the wipe compare and the backplate, and
// display LUT lookups against OpenColorIO.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwpostfx.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct CameraDeleter {
    void operator()(LWCamera* c) const { LW_Camera_Delete(c); }
};
using CameraPtr = std::unique_ptr<LWCamera, CameraDeleter>;

LWArray<LWVector2> Curve(std::initializer_list<LWVector2> points)
{
    LWArray<LWVector2> a;
    for (const LWVector2& p : points)
        a.push_back(p);
    return a;
}

// One post-effect class: its free functions, the camera's set of it, and a change of a value
// that is not the switch (so equality is seen to read values, not just the flag).
template <class P, P* (*New)(), void (*Delete)(P*), const P& (*Defaults)(), P& (LWCamera::*Get)(),
          void (*Change)(P&)>
struct ParamsKind {
    using Type = P;
    static P* Make() { return New(); }
    static void Free(P* p) { Delete(p); }
    static const P& GetDefaults() { return Defaults(); }
    static P& Of(LWCamera& c) { return (c.*Get)(); }
    static void ChangeValue(P& p) { Change(p); }
};

#define LW_KIND(X, change)                                                                                            \
    ParamsKind<LW##X##Params, LW_##X##Params_New, LW_##X##Params_Delete, LW_##X##Params_GetDefaults,                  \
               &LWCamera::Get##X##Params, change>

void ChangePhysical(LWPhysicalCameraParams& p) { p.SetSaturation(0.5f); }
void ChangeDOF(LWDOFParams& p) { p.SetBokehNormalization("LW_BOKEHNORMALIZATION_WHITECOLORSUM"); }
void ChangeImageEffect(LWCameraImageEffectParams& p) { p.SetImagePath("/tmp/overlay.png"); }
void ChangeBloom(LWBloomParams& p) { p.SetTint(4, LWVector3{0.5f, 0.25f, 1.0f}); }
void ChangeStreak(LWStreakParams& p) { p.SetAngle(-45); }
void ChangeFlare(LWFlareParams& p) { p.SetTint(5, LWVector3{0.0f, 1.0f, 0.0f}); }
void ChangeLUT(LWLUTParams& p) { p.SetStrength(0.25f); }
void ChangeColorControl(LWColorControlParams& p) { p.SetBlueCurve(Curve({{0, 0}, {0.5f, 0.7f}, {1, 1}})); }
void ChangeTinta(LWTintaLooksParams& p)
{
    LWArray<uint8_t> data;
    data.push_back(7);
    p.SetLooksData(data);
}
void ChangeColorManagement(LWColorManagementParams& p) { p.SetDisplayModeNumber(1); }

template <class K>
class PostEffectSetTest : public ::testing::Test {};

using PostEffectKinds = ::testing::Types<
    LW_KIND(PhysicalCamera, ChangePhysical), LW_KIND(DOF, ChangeDOF), LW_KIND(CameraImageEffect, ChangeImageEffect),
    LW_KIND(Bloom, ChangeBloom), LW_KIND(Streak, ChangeStreak), LW_KIND(Flare, ChangeFlare), LW_KIND(LUT, ChangeLUT),
    LW_KIND(ColorControl, ChangeColorControl), LW_KIND(TintaLooks, ChangeTinta),
    LW_KIND(ColorManagement, ChangeColorManagement)>;
struct KindNames {
    template <class T>
    static std::string GetName(int i)
    {
        static const char* const names[] = {"PhysicalCamera", "DOF", "CameraImageEffect", "Bloom", "Streak",
                                            "Flare", "LUT", "ColorControl", "TintaLooks", "ColorManagement"};
        return names[i];
    }
};
TYPED_TEST_SUITE(PostEffectSetTest, PostEffectKinds, KindNames);

} // namespace

// New gives the defaults; a value change breaks equality, assignment restores it; a camera's
// copy carries the set and Reset puts it back to the defaults.
TYPED_TEST(PostEffectSetTest, DefaultsCopiesAndTheCamerasSet)
{
    using K = TypeParam;
    typename K::Type* made = K::Make();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(*made == K::GetDefaults());
    EXPECT_EQ(&K::GetDefaults(), &K::GetDefaults()) << "one default object";

    K::ChangeValue(*made);
    EXPECT_FALSE(*made == K::GetDefaults());
    typename K::Type copy;
    copy = *made;
    EXPECT_TRUE(copy == *made);
    made->SetEnabled(true);
    EXPECT_FALSE(copy == *made);

    CameraPtr a(LW_Camera_New()), b(LW_Camera_New());
    EXPECT_TRUE(K::Of(*a) == K::GetDefaults());
    K::Of(*a) = *made;
    *b = *a;
    EXPECT_TRUE(K::Of(*b) == *made);
    b->Reset();
    EXPECT_TRUE(K::Of(*b) == K::GetDefaults());
    EXPECT_TRUE(K::Of(*a) == *made) << "the source keeps its set";
    K::Free(made);
}

TEST(PostEffectSets, NamedValuesAndIndexedTints)
{
    LWColorManagementParams cm;
    EXPECT_STREQ(cm.GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR");
    EXPECT_EQ(cm.GetDisplayModeNumber(), 0);
    EXPECT_TRUE(cm.SetDisplayModeNumber(1));
    EXPECT_STREQ(cm.GetDisplayMode(), "LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    EXPECT_EQ(cm.GetDisplayModeNumber(), 1);
    for (int bad : {2, -1})
        EXPECT_FALSE(cm.SetDisplayModeNumber(bad)) << bad;
    for (const char* bad : {"LW_COLORMANAGEMENTDISPLAYMODE_SRGB", "", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(cm.SetDisplayMode(bad));
    EXPECT_EQ(cm.GetDisplayModeNumber(), 1) << "a refused mode keeps the mode";
    EXPECT_TRUE(cm.SetDisplayMode("LW_COLORMANAGEMENTDISPLAYMODE_LINEAR"));
    EXPECT_EQ(cm.GetDisplayModeNumber(), 0);

    LWDOFParams dof;
    EXPECT_STREQ(dof.GetBokehNormalization(), "LW_BOKEHNORMALIZATION_NONE");
    EXPECT_TRUE(dof.SetBokehNormalization("LW_BOKEHNORMALIZATION_UNITINTENSITY"));
    EXPECT_FALSE(dof.SetBokehNormalization("LW_BOKEHNORMALIZATION_BRIGHT"));
    EXPECT_STREQ(dof.GetBokehNormalization(), "LW_BOKEHNORMALIZATION_UNITINTENSITY");

    // Tints outside the index range read white and set nothing.
    const LWVector3 white{1, 1, 1}, teal{0, 0.5f, 0.5f};
    LWBloomParams bloom;
    LWFlareParams flare;
    bloom.SetTint(5, teal);
    bloom.SetTint(-1, teal);
    flare.SetTint(6, teal);
    EXPECT_TRUE(bloom == LW_BloomParams_GetDefaults());
    EXPECT_TRUE(flare == LW_FlareParams_GetDefaults());
    bloom.SetTint(4, teal);
    flare.SetTint(5, teal);
    EXPECT_EQ(bloom.GetTint(4), teal);
    EXPECT_EQ(bloom.GetTint(3), white);
    EXPECT_EQ(bloom.GetTint(5), white);
    EXPECT_EQ(flare.GetTint(5), teal);
    EXPECT_EQ(flare.GetTint(6), white);

    // Every curve starts as the identity.
    const LWColorControlParams& cc = LW_ColorControlParams_GetDefaults();
    const LWArray<LWVector2> identity = Curve({{0, 0}, {1, 1}});
    EXPECT_TRUE(cc.GetRGBCurve() == identity);
    EXPECT_TRUE(cc.GetRedCurve() == identity);
    EXPECT_TRUE(cc.GetGreenCurve() == identity);
    EXPECT_TRUE(cc.GetBlueCurve() == identity);
}

namespace {

// A LUT of size 2 whose every entry is the same colour.
LWOCIOLUT ConstantLut(float value)
{
    LWOCIOLUT lut;
    lut.size = 2;
    lut.minValue = 0.0f;
    lut.maxValue = 1.0f;
    lut.rgb.resize(8 * 3);
    for (float& v : lut.rgb)
        v = value;
    return lut;
}

uint32_t Level(float v)
{
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return uint32_t(c * 255.0f + 0.5f);
}

uint32_t Word(uint32_t r, uint32_t g, uint32_t b)
{
    return 0xFF000000u | r << 16 | g << 8 | b;
}

class LogLines final : public LWLogSink {
public:
    void Output(int level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
    std::vector<std::string> lines;
};

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Log_AddSink(&log);
    }
    void TearDown() override
    {
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
    }
    // One pixel through the float form of the chain.
    LWVector4 Through(const LWCamera& camera, LWVector4 v, float scale = 1.0f, const LWOCIOLUT* ocio = nullptr,
                      const LWOCIOLUT* file = nullptr)
    {
        RenderViewPostEffect::GPURender(&v, 1, 1, &camera, scale, ocio, file, nullptr);
        return v;
    }
    CameraPtr camera{LW_Camera_New()};
    LogLines log;
};

void ExpectNear(const LWVector4& a, const LWVector4& b, float tolerance, const std::string& what = "")
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

} // namespace

TEST_F(DisplayTest, ExposureScalesAllFourChannelsAndNeutralControlsLeaveValues)
{
    LWColorControlParams& cc = camera->GetColorControlParams();
    cc.SetEnabled(true);
    const LWVector4 values[] = {{0.25f, 0.25f, 0.25f, 1.0f}, {2.0f, -1.0f, 0.5f, 0.5f}, {0, 0, 0, 0}};
    for (const LWVector4& v : values)
        EXPECT_EQ(Through(*camera, v), v) << "exposure 0 and contrast 0 change nothing";

    cc.SetExposure(1.0f);
    for (const LWVector4& v : values)
        EXPECT_EQ(Through(*camera, v), (LWVector4{v.x * 2, v.y * 2, v.z * 2, v.w * 2}));

    // With the set off its values do not count.
    cc.SetEnabled(false);
    cc.SetContrast(0.5f);
    EXPECT_EQ(Through(*camera, values[1]), values[1]);

    // Contrast turns colour channels above 0 about mid grey; alpha and values at or below 0 stay.
    cc.SetEnabled(true);
    cc.SetExposure(0.0f);
    cc.SetContrast(1.0f);
    ExpectNear(Through(*camera, {0.18f, 0.5f, -0.1f, 0.5f}), {0.18f, 0.82f, -0.1f, 0.5f}, 1e-6f);

    // The copy form: the same chain into a new array, the source kept.
    const LWVector4 source[2] = {{0.5f, 0.1f, 0.18f, 1}, {1, 1, 1, 1}};
    LWVector4 out[2];
    RenderViewPostEffect::GPURenderToBuffer(out, source, 2, 1, camera.get(), 1.0f, nullptr, nullptr, nullptr);
    EXPECT_EQ(out[0], Through(*camera, source[0]));
    EXPECT_EQ(out[1], Through(*camera, source[1]));
    EXPECT_EQ(source[0], (LWVector4{0.5f, 0.1f, 0.18f, 1}));
}

// The OCIO LUT counts only in the OCIO display mode, the file LUT only with the LUT set on;
// the switch puts colour management before or after the file LUT, whose strength mixes.
TEST_F(DisplayTest, LutsInTheOrderOfTheColourManagementSwitch)
{
    const LWOCIOLUT ocio = ConstantLut(0.7f), file = ConstantLut(0.2f);
    struct Case {
        bool ocioMode, lutOn, managementFirst;
        float strength;
        float expected;
    } cases[] = {
        {true, true, false, 1.0f, 0.7f},   // file, then OCIO
        {true, true, true, 1.0f, 0.2f},    // OCIO, then file
        {true, true, true, 0.5f, 0.45f},   // 0.7 + (0.2 - 0.7) * 0.5
        {true, true, false, 0.25f, 0.7f},  // 0.5 + (0.2 - 0.5) * 0.25 = 0.425, then OCIO
        {false, true, false, 1.0f, 0.2f},  // linear mode: no OCIO LUT
        {true, false, true, 1.0f, 0.7f},   // LUT set off: no file LUT
        {false, false, false, 1.0f, 0.5f}, // neither
    };
    for (const Case& c : cases) {
        camera->GetColorManagementParams().SetDisplayModeNumber(c.ocioMode ? 1 : 0);
        LWLUTParams& lut = camera->GetLUTParams();
        lut.SetEnabled(c.lutOn);
        lut.SetApplyColorManagementBeforeLUT(c.managementFirst);
        lut.SetStrength(c.strength);
        const LWVector4 out = Through(*camera, {0.5f, 0.5f, 0.5f, 0.3f}, 1.0f, &ocio, &file);
        const std::string what = std::to_string(c.ocioMode) + std::to_string(c.lutOn) +
                                 std::to_string(c.managementFirst) + " " + std::to_string(c.strength);
        ExpectNear(out, {c.expected, c.expected, c.expected, 0.3f}, 1e-6f, what);
    }

    // A LUT the lookup refuses leaves the chain without it.
    LWOCIOLUT broken = ConstantLut(0.9f);
    broken.rgb.resize(5);
    camera->GetColorManagementParams().SetDisplayModeNumber(1);
    camera->GetLUTParams().SetEnabled(true);
    ExpectNear(Through(*camera, {0.5f, 0.5f, 0.5f, 1}, 1.0f, &broken, &broken), {0.5f, 0.5f, 0.5f, 1}, 0.0f);
}

TEST_F(DisplayTest, PhotographicExposure)
{
    LWPhysicalCameraParams& p = camera->GetPhysicalCameraParams();
    p.SetEnabled(true);
    // A tone curve with overexposure 1, no black crush and saturation 1 leave the exposure alone.
    p.SetAllowedOverexposure(1.0f);
    p.SetBlackCrushThreshold(0.0f);
    const LWVector4 v{0.001f, 0.0004f, 0.0002f, 0.5f};
    const float scale = 10000.0f;

    p.SetFStop(0.0f);
    ExpectNear(Through(*camera, v, scale), {10.0f, 4.0f, 2.0f, 5000.0f}, 2e-4f, "f-stop 0: the scale alone");
    p.SetFStop(8.0f);
    const float k = (1.0f / 100.0f) * 100.0f * 0.16981132f / (8.0f * 15.4f * 8.0f) * scale;
    ExpectNear(Through(*camera, v, scale), {v.x * k, v.y * k, v.z * k, v.w * k}, 1e-6f, "ISO, shutter and f-stop");

    // Black crush below its threshold (0.25) bends towards Y^(1 + amount); amount 0 keeps the darks.
    p.SetBlackCrushThreshold(0.25f);
    p.SetShutterTimeRatio(k * 100.0f); // exposure factor 1
    for (const auto& [amount, grey, expected] : {std::tuple{0.0f, 0.0f, 0.0f}, std::tuple{0.0f, 0.1f, 0.1f},
                                                 std::tuple{1.0f, 0.1f, 0.01f * 0.6f + 0.01f / 0.25f},
                                                 std::tuple{1.0f, 0.5f, 0.5f}}) {
        p.SetBlackCrushAmount(amount);
        const float y = Through(*camera, {grey, grey, grey, 1.0f}, scale).y;
        EXPECT_NEAR(y, expected, 1e-4f) << "crush " << amount << " on " << grey;
    }

    // A negative channel keeps its sign through the saturation step, with every setting.
    p = LW_PhysicalCameraParams_GetDefaults();
    p.SetEnabled(true);
    for (float saturation : {0.0f, 1.0f, 2.0f})
        for (bool desaturate : {false, true}) {
            p.SetSaturation(saturation);
            p.SetAllowDesaturation(desaturate);
            const LWVector4 out = Through(*camera, {-0.5f, 0.2f, 0.1f, 1.0f}, scale);
            EXPECT_LE(out.x, 0.0f) << saturation << " " << desaturate;
            EXPECT_GE(out.y, 0.0f);
            EXPECT_NEAR(out.w, 0.16981132f / (8.0f * 15.4f * 8.0f) * scale, 1e-5f) << "alpha: exposed only";
        }
}

namespace {

// A gradient over -0.5 ... 1.5 with different values per channel.
std::vector<LWVector4> Gradient(int width, int height)
{
    std::vector<LWVector4> px(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float t = float(y * width + x) / float(width * height - 1);
            px[size_t(y) * width + x] = {t * 2.0f - 0.5f, t, 1.0f - t, 0.5f * t};
        }
    return px;
}

} // namespace

// The 8-bit form: clamped values, v * 255 + 0.5 truncated, opaque; only the overlap of the
// buffer and the image is written.
TEST_F(DisplayTest, EightBitImageOfAGradientAndTheChannelFilter)
{
    const int w = 300, h = 4;
    const std::vector<LWVector4> px = Gradient(w, h);
    const int iw = 320, ih = 3;
    std::vector<uint32_t> image(size_t(iw) * ih, 0x12345678u);
    RenderViewPostEffect::GPURender(image.data(), iw, ih, px.data(), w, h, camera.get(), 1.0f, nullptr, nullptr,
                                    nullptr, 0, 0, nullptr);
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) {
            const uint32_t got = image[size_t(y) * iw + x];
            if (x >= w) {
                ASSERT_EQ(got, 0x12345678u) << "outside the buffer: " << x;
                continue;
            }
            const LWVector4& v = px[size_t(y) * w + x];
            ASSERT_EQ(got, Word(Level(v.x), Level(v.y), Level(v.z))) << x << "," << y;
        }

    // Filters 1 to 4 show red, green, blue or alpha as grey; the exposure path and the full
    // chain (with contrast) filter alike.
    for (bool fullChain : {false, true}) {
        camera->GetColorControlParams().SetEnabled(true);
        camera->GetColorControlParams().SetExposure(-1.0f);
        camera->GetColorControlParams().SetContrast(fullChain ? 0.5f : 0.0f);
        std::vector<uint32_t> rgb(size_t(w) * h);
        RenderViewPostEffect::GPURender(rgb.data(), w, h, px.data(), w, h, camera.get(), 1.0f, nullptr, nullptr,
                                        nullptr, 0, 0, nullptr);
        for (uint8_t filter = 1; filter <= 4; ++filter) {
            std::vector<uint32_t> grey(size_t(w) * h);
            RenderViewPostEffect::GPURender(grey.data(), w, h, px.data(), w, h, camera.get(), 1.0f, nullptr,
                                            nullptr, nullptr, filter, 0, nullptr);
            for (size_t i = 0; i < grey.size(); ++i) {
                uint32_t level;
                if (filter == 4) {
                    level = Level(px[i].w * 0.5f);
                } else {
                    level = rgb[i] >> (8 * (3 - filter)) & 0xFFu;
                }
                ASSERT_EQ(grey[i], Word(level, level, level)) << int(filter) << " at " << i << " " << fullChain;
            }
        }
    }
}

// With the switch on, red, green and blue go through their rows of the 4 x 256 table and then
// through the master row; with it off, or without a table, the table is not read.
TEST_F(DisplayTest, CurveTableOnlyWithItsSwitch)
{
    std::vector<float> table(4 * 256);
    for (int i = 0; i < 256; ++i) {
        const float x = float(i) / 255.0f;
        table[size_t(0 * 256 + i)] = 1.0f - x; // red inverted
        table[size_t(1 * 256 + i)] = x;
        table[size_t(2 * 256 + i)] = 0.5f * x;
        table[size_t(3 * 256 + i)] = x * x; // master
    }
    const int w = 256;
    std::vector<LWVector4> px(w);
    for (int i = 0; i < w; ++i)
        px[size_t(i)] = {float(i) / 255.0f, float(i) / 255.0f, float(i) / 255.0f, 1.0f};
    px[0] = {-1.0f, 2.0f, 3.0f, 1.0f}; // clamped before the table
    for (uint8_t on : {0, 1}) {
        for (const float* t : {static_cast<const float*>(table.data()), static_cast<const float*>(nullptr)}) {
            std::vector<uint32_t> image(w);
            RenderViewPostEffect::GPURender(image.data(), w, 1, px.data(), w, 1, camera.get(), 1.0f, nullptr,
                                            nullptr, nullptr, 0, on, t);
            for (int i = 0; i < w; ++i) {
                const LWVector4& v = px[size_t(i)];
                auto c = [](float f) { return f > 0 ? (f < 1 ? f : 1.0f) : 0.0f; };
                uint32_t expected = Word(Level(v.x), Level(v.y), Level(v.z));
                if (on && t) {
                    const float r = 1.0f - c(v.x), g = c(v.y), b = 0.5f * c(v.z);
                    expected = Word(Level(r * r), Level(g * g), Level(b * b));
                }
                const uint32_t got = image[size_t(i)];
                for (int shift : {16, 8, 0})
                    ASSERT_NEAR(double(got >> shift & 0xFF), double(expected >> shift & 0xFF), 1.0)
                        << "switch " << int(on) << " table " << (t != nullptr) << " at " << i;
            }
        }
    }
}

TEST_F(DisplayTest, CompareWipesBetweenTwoBuffersEachThroughItsCamera)
{
    const int w = 8, h = 4;
    const std::vector<LWVector4> red(size_t(w) * h, LWVector4{1, 0, 0, 1});
    // The right buffer is smaller than the image: the rest of its side is black.
    const std::vector<LWVector4> blue(size_t(6) * h, LWVector4{0, 0, 1, 1});
    CameraPtr rightCamera(LW_Camera_New());
    rightCamera->GetColorControlParams().SetEnabled(true);
    rightCamera->GetColorControlParams().SetExposure(-1.0f);
    const uint32_t kRed = Word(255, 0, 0), kBlue = Word(0, 0, 128), kBlack = Word(0, 0, 0);

    struct Case {
        LWVector2 p0, p1;
        bool leftOnTheLeft;
    } cases[] = {
        {{0.5f, 1.0f}, {0.5f, 0.0f}, true},  // upwards: the left buffer left of the centre line
        {{0.5f, 0.0f}, {0.5f, 1.0f}, false}, // downwards: the sides swap
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> image(size_t(w) * h);
        RenderViewPostEffect::GPUCompare(image.data(), w, h, red.data(), w, h, camera.get(), nullptr, nullptr, blue.data(),
                                         6, h, rightCamera.get(), nullptr, nullptr, 10000.0f, c.p0, c.p1, 0.0f, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool leftHalf = x < w / 2;
                const bool showsLeft = leftHalf == c.leftOnTheLeft;
                const uint32_t expected = showsLeft ? kRed : (x < 6 ? kBlue : kBlack);
                EXPECT_EQ(image[size_t(y) * w + x], expected) << x << "," << y << " " << c.leftOnTheLeft;
            }
    }

    // Softness is the soft edge's width, a twentieth of the longer side at 1: on a 200-pixel row
    // the blend spans 10 pixels at 1 and 5 at 0.5 around the line, each side whole beyond it.
    const int sw = 200;
    const std::vector<LWVector4> wideRed(size_t(sw), LWVector4{1, 0, 0, 1});
    for (const float softness : {1.0f, 0.5f}) {
        std::vector<uint32_t> soft(wideRed.size());
        RenderViewPostEffect::GPUCompare(soft.data(), sw, 1, wideRed.data(), sw, 1, camera.get(), nullptr, nullptr,
                                         wideRed.data(), sw, 1, rightCamera.get(), nullptr, nullptr, 1.0f, {0.5f, 1.0f}, {0.5f, 0.0f}, softness, 0);
        const int half = int(softness * 5.0f);
        int blended = 0;
        for (int x = 0; x < sw; ++x) {
            const uint32_t r = soft[size_t(x)] >> 16 & 0xFF;
            if (x < 100 - half) {
                EXPECT_EQ(r, 255u) << x << " at " << softness;
            } else if (x >= 100 + half) {
                EXPECT_EQ(r, 128u) << x << " at " << softness;
            } else {
                EXPECT_LT(r, 255u) << x << " at " << softness;
                EXPECT_GT(r, 128u) << x << " at " << softness;
                ++blended;
            }
            if (x > 0) {
                EXPECT_LE(r, soft[size_t(x) - 1] >> 16 & 0xFF) << x;
            }
        }
        EXPECT_EQ(blended, 2 * half) << softness;
    }

    // A missing side draws nothing (the call is still recorded).
    LWTest_ClearDisplayCalls();
    std::vector<uint32_t> untouched(size_t(w) * h, 0x01020304u);
    RenderViewPostEffect::GPUCompare(untouched.data(), w, h, red.data(), w, h, camera.get(), nullptr, nullptr, nullptr,
                                     0, 0, rightCamera.get(), nullptr, nullptr, 1.0f, {0.5f, 1.0f}, {0.5f, 0.0f}, 0.0f, 0);
    EXPECT_EQ(untouched, std::vector<uint32_t>(size_t(w) * h, 0x01020304u));
    ASSERT_EQ(LWTest_DisplayCalls().size(), 1u);
    EXPECT_EQ(LWTest_DisplayCalls()[0].function, "GPUCompare");
    EXPECT_EQ(LWTest_DisplayCalls()[0].secondCamera, rightCamera.get());
}

// Each compare side, and the render over a backplate, goes through its own display LUTs: the
// pixels of a side are those of the same buffer shown alone through the same camera and LUTs.
TEST_F(DisplayTest, CompareSidesAndTheBackplateRenderShowThroughTheirLuts)
{
    const int w = 8, h = 2;
    const std::vector<LWVector4> pixels(size_t(w) * h, LWVector4{0.6f, 0.3f, 0.1f, 1.0f});
    const LWOCIOLUT ocio = ConstantLut(0.8f), file = ConstantLut(0.2f);
    CameraPtr rightCamera(LW_Camera_New());
    for (LWCamera* c : {camera.get(), rightCamera.get()})
        c->GetColorManagementParams().SetDisplayModeNumber(1);
    rightCamera->GetLUTParams().SetEnabled(true);
    rightCamera->GetLUTParams().SetApplyColorManagementBeforeLUT(true);
    auto alone = [&](const LWCamera* c, const LWOCIOLUT* o, const LWOCIOLUT* f) {
        std::vector<uint32_t> image(size_t(w) * h);
        RenderViewPostEffect::GPURender(image.data(), w, h, pixels.data(), w, h, c, 1.0f, o, f, nullptr, 0, 0,
                                        nullptr);
        return image[0];
    };
    const uint32_t left = alone(camera.get(), &ocio, nullptr), right = alone(rightCamera.get(), &ocio, &file);
    ASSERT_EQ(left, Word(Level(0.8f), Level(0.8f), Level(0.8f)));
    ASSERT_EQ(right, Word(Level(0.2f), Level(0.2f), Level(0.2f)));

    std::vector<uint32_t> image(size_t(w) * h);
    RenderViewPostEffect::GPUCompare(image.data(), w, h, pixels.data(), w, h, camera.get(), &ocio, nullptr,
                                     pixels.data(), w, h, rightCamera.get(), &ocio, &file, 1.0f, {0.5f, 1.0f},
                                     {0.5f, 0.0f}, 0.0f, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(image[size_t(y) * w + x], x < w / 2 ? left : right) << x << "," << y;

    // Right of the wipe the render alone, as it shows without a plate; the plate (display colours
    // already) takes no LUT.
    const std::vector<LWVector4> plate(size_t(w) * h, LWVector4{0.0f, 0.0f, 1.0f, 1.0f});
    CameraPtr plateCamera(LW_Camera_New());
    RenderViewPostEffect::GPUBackplate(image.data(), w, h, pixels.data(), w, h, camera.get(), &ocio, nullptr,
                                       plate.data(), w, h, plateCamera.get(), 1.0f, {0.5f, 1.0f}, {0.5f, 0.0f}, 0.0f,
                                       0);
    for (int x = w / 2; x < w; ++x)
        EXPECT_EQ(image[size_t(x)], left) << x;
}

// Left of the wipe the render lies over the plate by its own alpha; right of it the render is
// shown alone; where there is no render the plate shows on the left and black on the right.
TEST_F(DisplayTest, BackplateCompositesByTheRendersAlpha)
{
    const int iw = 8, ih = 2, w = 8, h = 1;
    const std::vector<LWVector4> render(size_t(w) * h, LWVector4{0.8f, 0.8f, 0.8f, 0.25f});
    const std::vector<LWVector4> plate(size_t(iw) * ih, LWVector4{0.4f, 0.2f, 0.0f, 1.0f});
    // The render's exposure does not change its coverage.
    camera->GetColorControlParams().SetEnabled(true);
    camera->GetColorControlParams().SetExposure(1.0f);
    CameraPtr plateCamera(LW_Camera_New());
    std::vector<uint32_t> image(size_t(iw) * ih);
    RenderViewPostEffect::GPUBackplate(image.data(), iw, ih, render.data(), w, h, camera.get(), nullptr, nullptr,
                                       plate.data(), iw, ih, plateCamera.get(), 1.0f, {0.5f, 1.0f}, {0.5f, 0.0f}, 0.0f, 0);
    // The exposed render is clamped to 1 before the composite.
    const uint32_t over = Word(Level(0.4f + 0.6f * 0.25f), Level(0.2f + 0.8f * 0.25f), Level(0.25f));
    const uint32_t alone = Word(255, 255, 255);
    for (int x = 0; x < iw; ++x) {
        EXPECT_EQ(image[size_t(x)], x < iw / 2 ? over : alone) << x;
        EXPECT_EQ(image[size_t(iw + x)], x < iw / 2 ? Word(Level(0.4f), Level(0.2f), 0) : Word(0, 0, 0)) << x;
    }
}

TEST_F(DisplayTest, SingleColourFunctions)
{
    const LWVector3 white = RenderViewPostEffect::RGBtoxyY({1, 1, 1});
    EXPECT_NEAR(white.x, 0.3127f, 1e-4f);
    EXPECT_NEAR(white.y, 0.3290f, 1e-4f);
    EXPECT_NEAR(white.z, 1.0f, 1e-5f);
    for (const LWVector3& c : {LWVector3{0.2f, 0.5f, 0.9f}, LWVector3{3, 0, 0}, LWVector3{0, 0, 0}}) {
        const LWVector3 back = RenderViewPostEffect::xyYtoRGB(RenderViewPostEffect::RGBtoxyY(c));
        EXPECT_NEAR(back.x, c.x, 1e-4f);
        EXPECT_NEAR(back.y, c.y, 1e-4f);
        EXPECT_NEAR(back.z, c.z, 1e-4f);
    }

    // A texture of 768 samples, read every sample or every third (one channel of RGB triples).
    std::vector<float> texture(768);
    for (size_t i = 0; i < texture.size(); ++i)
        texture[i] = float(i) / 767.0f * 0.5f;
    EXPECT_NEAR(RenderViewPostEffect::ApplyCurveTexture(0.6f, texture.data(), 1), 0.3f, 1e-6f);
    EXPECT_NEAR(RenderViewPostEffect::ApplyCurveTexture(1.7f, texture.data(), 1), 0.5f, 1e-6f);
    EXPECT_NEAR(RenderViewPostEffect::ApplyCurveTexture(-1.0f, texture.data(), 1), 0.0f, 1e-6f);
    for (size_t i = 0; i < 256; ++i)
        texture[i * 3] = float(i) / 255.0f;
    EXPECT_NEAR(RenderViewPostEffect::ApplyCurveTexture(0.5f, texture.data(), 3), 0.5f, 1e-6f);
}

namespace {

const std::string kCoreConfig = std::string(LW_TEST_PLUGIN_DIR) + "/core/Data/ocio/config.ocio";

class DisplayLutTest : public DisplayTest {
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        config = LW_OCIO_CreateConfigFromFile(kCoreConfig.c_str());
        ASSERT_NE(config, nullptr);
    }
    void TearDown() override
    {
        LW_OCIO_DeleteConfig(config);
        EXPECT_EQ(LWTest_OCIOLiveHandles(), 0);
        DisplayTest::TearDown();
    }
    LWOCIOLUT* SrgbLut(int size)
    {
        return LW_OCIO_ComputeLUT(config, "scene-linear Rec.709-sRGB", "sRGB", "Un-tone-mapped", size, 0.0, 10000.0);
    }
    LWOCIOConfig* config = nullptr;
};


} // namespace

// The LUT lookup against the exact conversion to the display's colour space: at the grid's
// inputs it gives the conversion itself; between them it interpolates closely, the darks
// included (the shaping gives them most of the entries even over a range up to 10000).
TEST_F(DisplayLutTest, LookupAgreesWithTheExactConversion)
{
    LWOCIOProcessor* exact = LW_OCIO_CreateProcessor(config, "scene-linear Rec.709-sRGB", "sRGB Encoded Rec.709 (sRGB)");
    ASSERT_NE(exact, nullptr);
    auto compare = [&](const LWOCIOLUT* lut, const float (&c)[3], float tolerance) {
        float viaLut[4] = {c[0], c[1], c[2], 0.25f};
        float reference[3] = {c[0], c[1], c[2]};
        ASSERT_TRUE(LW_OCIO_ApplyConversionUsingLUT(lut, viaLut, 1, 4));
        ASSERT_TRUE(LW_OCIO_ApplyConversion(exact, reference, 1, 1, 3));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(viaLut[k], reference[k], tolerance * std::max(1.0f, std::fabs(reference[k])))
                << lut->size << ": " << c[0] << "," << c[1] << "," << c[2] << " channel " << k;
        EXPECT_EQ(viaLut[3], 0.25f) << "the fourth channel is kept";
    };
    for (int size : {64, 128}) {
        LWOCIOLUT* lut = SrgbLut(size);
        ASSERT_NE(lut, nullptr);
        auto node = [&](int i) {
            return float((std::exp2(std::log2(1.0 + 1024.0 * 10000.0) * i / (size - 1)) - 1.0) / 1024.0);
        };
        for (int i : {0, 5, 12, 30, size - 1}) {
            const float c[3] = {node(i), node(size - 1 - i), node(i / 2)};
            compare(lut, c, 1e-4f);
        }
        const float between[][3] = {{0.18f, 0.18f, 0.18f}, {0.5f, 0.25f, 0.75f}, {1, 1, 1}, {2.0f, 0.5f, 0.3f},
                                    {50.0f, 5.0f, 0.9f}, {0.01f, 0.002f, 0.05f}, {0.0005f, 0.03f, 0.1f}};
        for (const auto& c : between)
            compare(lut, c, size == 64 ? 3e-3f : 1e-3f);
        LW_OCIO_DeleteLUT(lut);
    }
    LW_OCIO_DeleteProcessor(exact);
}

// The display's lookups of a LUT of the core's (through its prepared copy) give what the exact
// lookup gives; colour values below the range clamp to its start.
TEST_F(DisplayLutTest, DisplayLookupsMatchTheExactLookup)
{
    LWOCIOLUT* lut = SrgbLut(33);
    ASSERT_NE(lut, nullptr);
    camera->GetColorManagementParams().SetDisplayModeNumber(1);
    std::vector<LWVector4> px = {{0, 0, 0, 0.5f},       {0.18f, 0.18f, 0.18f, 1}, {0.01f, 0.02f, 0.03f, 1},
                                 {-0.2f, 0.3f, 0.6f, 1}, {2.0f, 0.5f, 0.1f, 1},   {9999.0f, 12000.0f, 1e30f, 1}};
    for (int i = 0; i < 200; ++i)
        px.push_back({std::pow(1.07f, float(i)) * 1e-4f, float(i) / 199.0f, 5.0f - float(i) / 50.0f, 1.0f});
    std::vector<LWVector4> expected = px;
    ASSERT_TRUE(LW_OCIO_ApplyConversionUsingLUT(lut, &expected[0].x, int(expected.size()), 4));
    // The second call reuses what the first prepared; the last runs on the SSE2 path, which a
    // processor with AVX2 would not take otherwise.
    for (int pass = 0; pass < 3; ++pass) {
        LWTest_SetSSELookUpsOnly(pass == 2);
        std::vector<LWVector4> got = px;
        RenderViewPostEffect::GPURender(got.data(), int(got.size()), 1, camera.get(), 1.0f, lut, nullptr, nullptr);
        for (size_t i = 0; i < got.size(); ++i)
            ExpectNear(got[i], expected[i], 2e-5f * std::max(1.0f, expected[i].x),
                       "pass " + std::to_string(pass) + " pixel " + std::to_string(i));
    }
    float zero[3] = {0, 0, 0}, negative[3] = {-1.0f, -1.0f, -1.0f};
    LW_OCIO_ApplyConversionUsingLUT(lut, zero, 1, 3);
    LW_OCIO_ApplyConversionUsingLUT(lut, negative, 1, 3);
    EXPECT_EQ(negative[0], zero[0]);
    LW_OCIO_DeleteLUT(lut);
}

TEST(DisplayLut, MalformedLookupsChangeNothing)
{
    LWOCIOLUT good = ConstantLut(0.5f);
    LWOCIOLUT tooSmall = ConstantLut(0.5f);
    tooSmall.size = 1;
    LWOCIOLUT shortGrid = ConstantLut(0.5f);
    shortGrid.rgb.resize(8 * 3 - 1);
    LWOCIOLUT emptyRange = ConstantLut(0.5f);
    emptyRange.maxValue = emptyRange.minValue;
    struct Case {
        const char* what;
        const LWOCIOLUT* lut;
        int channels;
        bool pixels;
    } cases[] = {
        {"null LUT", nullptr, 4, true},      {"size 1", &tooSmall, 4, true},
        {"grid too short", &shortGrid, 4, true}, {"empty range", &emptyRange, 4, true},
        {"two channels", &good, 2, true},    {"no pixels", &good, 4, false},
    };
    for (const Case& c : cases) {
        float px[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        EXPECT_FALSE(LW_OCIO_ApplyConversionUsingLUT(c.lut, c.pixels ? px : nullptr, 1, c.channels)) << c.what;
        EXPECT_EQ(px[0], 0.1f) << c.what;
    }
    float px[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_TRUE(LW_OCIO_ApplyConversionUsingLUT(&good, px, 1, 3));
    EXPECT_EQ(px[0], 0.5f);
    EXPECT_EQ(px[3], 0.4f);
}

// A dark image with one emitter pixel, and the light each pixel gained through a display form.
struct GlareImage {
    int w, h;
    std::vector<LWVector4> px;
    GlareImage(int width, int height, int ex, int ey, float value) : w(width), h(height), px(size_t(width) * height)
    {
        for (LWVector4& p : px)
            p = LWVector4{0.01f, 0.01f, 0.01f, 1.0f};
        At(ex, ey) = LWVector4{value, value, value, 1.0f};
    }
    LWVector4& At(int x, int y) { return px[size_t(y) * w + x]; }
    // The red light added at (x, y) over the original image.
    float Gain(const std::vector<LWVector4>& after, int x, int y) const
    {
        return after[size_t(y) * w + x].x - px[size_t(y) * w + x].x;
    }
};

// Bloom of one bright pixel: light falls off from it the same way in every direction, and the
// light added is the part above the threshold times the intensity.
TEST_F(DisplayTest, BloomOfAnEmitterFallsRadiallyAndKeepsItsEnergy)
{
    GlareImage image(161, 121, 80, 60, 1000.0f);
    LWBloomParams& bloom = camera->GetBloomParams();
    bloom.SetEnabled(true);
    bloom.SetThreshold(1.0f);
    bloom.SetSoftness(0.0f);
    for (float intensity : {1.0f, 0.5f}) {
        bloom.SetIntensity(intensity);
        std::vector<LWVector4> after = image.px;
        RenderViewPostEffect::CPURender(after.data(), image.w, image.h, camera.get(), 1.0f, nullptr, nullptr,
                                        nullptr);
        double added = 0.0;
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x)
                if (x != 80 || y != 60)
                    added += image.Gain(after, x, y);
        added += image.Gain(after, 80, 60);
        // Luminance 1000 over a threshold of 1: 999 to spread.
        EXPECT_NEAR(added, 999.0 * intensity, 999.0 * intensity * 0.02) << intensity;
        for (int d = 1; d < 40; ++d) {
            const float right = image.Gain(after, 80 + d, 60), down = image.Gain(after, 80, 60 + d);
            EXPECT_LT(right, image.Gain(after, 80 + d - 1, 60)) << d;
            EXPECT_NEAR(right, image.Gain(after, 80 - d, 60), right * 1e-3f + 1e-6f) << d;
            EXPECT_NEAR(down, right, right * 0.05f + 1e-6f) << d;
        }
        EXPECT_GT(image.Gain(after, 120, 60), 0.0f) << "the widest scale reaches 40 px";
    }
    // Below the threshold nothing blooms; the photometric scale decides what counts as bright.
    std::vector<LWVector4> after = image.px;
    RenderViewPostEffect::CPURender(after.data(), image.w, image.h, camera.get(), 0.0005f, nullptr, nullptr, nullptr);
    EXPECT_FLOAT_EQ(image.Gain(after, 81, 60), 0.0f);
}

// A large image blurs its wider scales on halved images: the bloom still keeps its energy and
// falls off alike each way, wherever the emitter sits on the halved grid; the flare's ghost,
// built on a halved image too, still lands mirrored.
TEST_F(DisplayTest, LargeImageBloomAndFlareOnHalvedImages)
{
    const int ey = 341;
    for (const int ex : {1200, 1201}) {
        GlareImage image(1920, 1080, ex, ey, 10000.0f);
        LWBloomParams& bloom = camera->GetBloomParams();
        bloom.SetEnabled(true);
        bloom.SetThreshold(1.0f);
        bloom.SetSoftness(0.0f);
        bloom.SetIntensity(1.0f);
        std::vector<LWVector4> after = image.px;
        RenderViewPostEffect::CPURender(after.data(), image.w, image.h, camera.get(), 1.0f, nullptr, nullptr,
                                        nullptr);
        double added = 0.0;
        for (int y = 0; y < image.h; ++y)
            for (int x = 0; x < image.w; ++x)
                added += image.Gain(after, x, y);
        EXPECT_NEAR(added, 9999.0, 9999.0 * 0.02) << ex;
        for (int d = 2; d < 300; d += 7) {
            const float right = image.Gain(after, ex + d, ey), left = image.Gain(after, ex - d, ey),
                        down = image.Gain(after, ex, ey + d), up = image.Gain(after, ex, ey - d);
            EXPECT_LE(right, image.Gain(after, ex + d - 2, ey)) << ex << " at " << d;
            EXPECT_NEAR(left, right, right * 0.05f) << ex << " at " << d;
            EXPECT_NEAR(down, right, right * 0.05f) << ex << " at " << d;
            EXPECT_NEAR(up, down, down * 0.05f) << ex << " at " << d;
        }
        EXPECT_GT(image.Gain(after, ex + 300, ey), 0.0f) << "the widest scale reaches 300 px";
        bloom.SetEnabled(false);

        LWFlareParams& flare = camera->GetFlareParams();
        flare.SetEnabled(true);
        flare.SetThreshold(1.0f);
        flare.SetChromatic(0.0f);
        flare.SetHalo(0.0f);
        flare.SetSize(1.0f);
        flare.SetIntensity(1.0f);
        after = image.px;
        RenderViewPostEffect::CPURender(after.data(), image.w, image.h, camera.get(), 1.0f, nullptr, nullptr,
                                        nullptr);
        // The size-1 ghost of an emitter right of and above the centre (960, 540) sits as far left
        // and below.
        const int gx = 1920 - ex - 1, gy = 1080 - ey - 1;
        const float ghost = image.Gain(after, gx, gy);
        EXPECT_GT(ghost, 10.0f * image.Gain(after, gx, 1080 - gy)) << ex;
        EXPECT_GT(ghost, 10.0f * image.Gain(after, gx - 60, gy)) << ex;
        flare.SetEnabled(false);
    }
}

// Streaks: `number` lines through the emitter, the first at the angle, spaced over 180 degrees.
TEST_F(DisplayTest, StreakCountAndAngle)
{
    struct Case {
        uint32_t number;
        int angle;
    };
    for (const Case c : {Case{2, 0}, Case{3, 20}, Case{4, 45}}) {
        GlareImage image(201, 201, 100, 100, 1000.0f);
        LWStreakParams& streak = camera->GetStreakParams();
        streak.SetEnabled(true);
        streak.SetThreshold(1.0f);
        streak.SetNumber(c.number);
        streak.SetAngle(c.angle);
        std::vector<LWVector4> after = image.px;
        RenderViewPostEffect::CPURender(after.data(), image.w, image.h, camera.get(), 1.0f, nullptr, nullptr,
                                        nullptr);
        // Walk a ring of radius 40 a degree at a time; the rays are its local maxima.
        std::vector<float> ring(360);
        for (int a = 0; a < 360; ++a) {
            const double r = a * M_PI / 180.0;
            ring[a] = image.Gain(after, 100 + int(std::lround(40 * std::cos(r))),
                                 100 - int(std::lround(40 * std::sin(r))));
        }
        const float peak = *std::max_element(ring.begin(), ring.end());
        std::vector<int> rays;
        for (int a = 0; a < 360; ++a)
            if (ring[a] > peak * 0.5f && ring[a] >= ring[(a + 359) % 360] && ring[a] > ring[(a + 1) % 360])
                rays.push_back(a);
        ASSERT_EQ(rays.size(), 2 * c.number) << c.number << " at " << c.angle;
        for (size_t i = 0; i < rays.size(); ++i) {
            // Every ray lies a whole number of spacings from the angle.
            const double off = std::abs(std::remainder(rays[i] - c.angle, 180.0 / c.number));
            EXPECT_LE(off, 2.0) << "ray " << i << " of " << c.number << " at " << rays[i];
        }
    }
}

// Flare ghosts show the emitter mirrored through the centre.
TEST_F(DisplayTest, FlareGhostsMirrorTheEmitterThroughTheCentre)
{
    GlareImage image(200, 200, 60, 70, 1000.0f);
    LWFlareParams& flare = camera->GetFlareParams();
    flare.SetEnabled(true);
    flare.SetThreshold(1.0f);
    flare.SetChromatic(0.0f);
    flare.SetHalo(0.0f);
    flare.SetSize(1.0f); // ghosts at 0.5, 1, 1.5, 2 and 3 times the distance
    flare.SetIntensity(1.0f);
    std::vector<LWVector4> after = image.px;
    RenderViewPostEffect::CPURender(after.data(), image.w, image.h, camera.get(), 1.0f, nullptr, nullptr, nullptr);
    // The emitter is 40 px left of and 30 px above the centre (100, 100): its size-1 ghost sits
    // as far to the right and below.
    const float ghost = image.Gain(after, 139, 129);
    EXPECT_GT(ghost, 10.0f * image.Gain(after, 139, 71)) << "not mirrored in one axis only";
    EXPECT_GT(ghost, 10.0f * image.Gain(after, 120, 150));
    EXPECT_GT(image.Gain(after, 119, 114), 0.0f) << "the half-size ghost";
}

// A compare drawing runs each side through its own camera's bloom.
TEST_F(DisplayTest, CompareSidesKeepTheirOwnBloom)
{
    GlareImage image(64, 16, 16, 8, 1000.0f);
    GlareImage right(64, 16, 48, 8, 1000.0f);
    camera->GetBloomParams().SetEnabled(true);
    camera->GetBloomParams().SetThreshold(1.0f);
    CameraPtr plain(LW_Camera_New());
    std::vector<uint32_t> words(64 * 16);
    // Emitters in both halves; the wipe's vertical line at the middle, left side through camera.
    std::vector<LWVector4> both = image.px;
    both[8 * 64 + 48] = LWVector4{1000.0f, 1000.0f, 1000.0f, 1.0f};
    RenderViewPostEffect::GPUCompare(words.data(), 64, 16, both.data(), 64, 16, camera.get(), nullptr, nullptr,
                                     both.data(), 64, 16, plain.get(), nullptr, nullptr, 1.0f, {0.5f, 1.0f}, {0.5f, 0.0f}, 0.0f, 0);
    auto red = [&](int x, int y) { return int((words[size_t(y) * 64 + x] >> 16) & 0xFF); };
    EXPECT_EQ(red(19, 8), 255) << "bloom around the left emitter";
    EXPECT_EQ(red(51, 8), 3) << "no bloom on the right side";
    EXPECT_EQ(red(48, 8), 255) << "the right emitter itself";
}

// Every call is recorded with what it got, also when it draws nothing.
TEST_F(DisplayTest, CallsAreRecorded)
{
    LWOCIOLUT ocio = ConstantLut(0.1f), file = ConstantLut(0.2f);
    std::vector<float> table(4 * 256, 0.0f);
    std::vector<uint32_t> image(4 * 2, 7u);
    LWVector4 px[2] = {};
    RenderViewPostEffect::GPURender(image.data(), 4, 2, nullptr, 2, 1, camera.get(), 10000.0f, &ocio, &file, nullptr,
                                    3, 1, table.data());
    EXPECT_EQ(image, std::vector<uint32_t>(4 * 2, 7u)) << "no pixels: nothing drawn";
    camera->GetTintaLooksParams().SetLookStrength(0.5f);
    RenderViewPostEffect::GPURenderToBuffer(px, px, 2, 1, camera.get(), 2.0f, nullptr, &file, nullptr);
    RenderViewPostEffect::GPURender(px, 2, 1, nullptr, 1.0f, nullptr, nullptr, nullptr);

    const std::vector<LWTestDisplayCall> calls = LWTest_DisplayCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "GPURender");
    EXPECT_EQ(calls[0].camera, camera.get());
    EXPECT_TRUE(calls[0].cameraIsDefault);
    EXPECT_EQ(calls[0].ocioLut, &ocio);
    EXPECT_EQ(calls[0].fileLut, &file);
    EXPECT_EQ(calls[0].channelFilter, 3);
    EXPECT_TRUE(calls[0].curveOn);
    EXPECT_EQ(calls[0].curveTable, table.data());
    EXPECT_EQ(calls[0].width, 2);
    EXPECT_EQ(calls[0].height, 1);
    EXPECT_EQ(calls[0].imageWidth, 4);
    EXPECT_EQ(calls[0].imageHeight, 2);
    EXPECT_EQ(calls[0].scale, 10000.0f);
    EXPECT_EQ(calls[1].function, "GPURenderToBuffer");
    EXPECT_FALSE(calls[1].cameraIsDefault) << "one set changed";
    EXPECT_EQ(calls[1].imageWidth, 0);
    EXPECT_EQ(calls[1].scale, 2.0f);
    EXPECT_EQ(calls[2].function, "GPURenderFloat");
    EXPECT_EQ(calls[2].camera, nullptr);
    EXPECT_FALSE(calls[2].cameraIsDefault);
    LWTest_Reset();
    EXPECT_TRUE(LWTest_DisplayCalls().empty());
}
