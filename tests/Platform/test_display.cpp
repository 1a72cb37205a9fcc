// The core's post-effect sets and its display functions: defaults, copies and the camera's
// sets; the display chain on float and 8-bit targets, the wipe compare and the backplate, and
// display LUT lookups against OpenColorIO.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwpostfx.h>
#include <lw/lwtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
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
TYPED_TEST_SUITE(PostEffectSetTest, PostEffectKinds);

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
