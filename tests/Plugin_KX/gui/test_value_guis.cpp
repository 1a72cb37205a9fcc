#include "GuiFixture.h"

#include "DataTypeGuis.h"
#include "LWColorAlpha.h"

#include <kx/customdata.h>

#include <cmath>

namespace {

constexpr Int32 kVector2 = 1036234, kSlider = 1040248, kTextEditor = 1040253;

class ValueGuis : public GuiFixture {};

} // namespace

TEST_F(ValueGuis, SliderMapsValuesToLogPositionsAndBack)
{
    HostCustomGui* gui = Open(kSlider);
    ASSERT_NE(gui, nullptr);
    struct Case {
        double value, position;
    };
    // 0.01 sits mid-track, 1 at the right end, 0.001 at the left; 5 lies beyond the track.
    for (const Case& c : {Case{0.01, 0.0}, Case{1.0, 1.0}, Case{0.001, -1.0}, Case{5.0, std::log(500.0) / std::log(100.0)},
                          Case{0.0, -1.0}, Case{-2.0, -1.0}}) {
        gui->SetValue(One(HostVariant(c.value)));
        const kxhost::GadgetInfo slider = Gui().Info(1001);
        EXPECT_NEAR(slider.value.value.GetFloat(), c.position, 1e-9) << c.value;
        EXPECT_DOUBLE_EQ(Gui().Info(1000).value.value.GetFloat(), c.value);
    }
    EXPECT_NEAR(Gui().Info(1001).value.max, 1.0, 0.0);
    for (const Case& c : {Case{0.01, 0.0}, Case{1.0, 1.0}, Case{0.001, -1.0}}) {
        ASSERT_TRUE(Gui().UserSet(1001, HostVariant(c.position)));
        ASSERT_FALSE(Actions().empty());
        EXPECT_NEAR(Actions().back().GetFloat(), c.value, 1e-12) << c.position;
    }
    // Typed values are kept as typed, also beyond the slider's track.
    ASSERT_TRUE(Gui().UserSet(1000, HostVariant(5.0)));
    EXPECT_DOUBLE_EQ(Actions().back().GetFloat(), 5.0);
    EXPECT_NEAR(Gui().Info(1001).value.value.GetFloat(), 1.349, 1e-3);
    // Other ids are not the slider's.
    const size_t before = Actions().size();
    EXPECT_FALSE(Gui().UserSet(2000, HostVariant(1.0)));
    EXPECT_EQ(Actions().size(), before);
}

TEST_F(ValueGuis, Vector2EditOfYKeepsXAndZ)
{
    HostCustomGui* gui = Open(kVector2);
    ASSERT_NE(gui, nullptr);
    gui->SetValue(One(HostVariant(Vector(1.5, 2.5, 7.0))));
    EXPECT_DOUBLE_EQ(Gui().Info(1000).value.value.GetFloat(), 1.5);
    // Without settings the range is the widest and the step 1.
    EXPECT_DOUBLE_EQ(Gui().Info(1001).value.min, -1e18);
    EXPECT_DOUBLE_EQ(Gui().Info(1001).value.max, 1e18);
    EXPECT_DOUBLE_EQ(Gui().Info(1001).value.step, 1.0);
    ASSERT_TRUE(Gui().UserSet(1001, HostVariant(-4.0)));
    ASSERT_EQ(Actions().size(), 1u);
    const Vector v = Actions().back().GetVector();
    EXPECT_DOUBLE_EQ(v.x, 1.5);
    EXPECT_DOUBLE_EQ(v.y, -4.0);
    EXPECT_DOUBLE_EQ(v.z, 7.0);
    // Differing values show in the mixed look.
    TriState mixed = One(HostVariant(Vector(1, 2, 3)));
    mixed.Add(HostVariant(Vector(4, 5, 6)));
    gui->SetValue(mixed);
    EXPECT_TRUE(Gui().Info(1000).value.tristate);
}

TEST_F(ValueGuis, ColorAlphaPickReachesTheParentWithItsAlpha)
{
    HostCustomGui* gui = Open(LWCOLORALPHA_GUI);
    ASSERT_NE(gui, nullptr);
    auto* color = static_cast<iCustomGUILWColorAlpha*>(gui);
    // A record without a colour keeps the value; the flag follows.
    TriState none = One(HostVariant(1.0));
    none.state = 1;
    gui->SetValue(none);
    EXPECT_DOUBLE_EQ(color->Value().alpha, 1.0);
    EXPECT_TRUE(color->IsTristate());
    BaseContainer picked(HOSTVALUE_COLORALPHA);
    picked.SetFloat(0, 0.25);
    picked.SetFloat(1, 0.5);
    picked.SetFloat(2, 0.75);
    picked.SetFloat(3, 0.4);
    ASSERT_TRUE(Gui().UserSet(20002, HostVariant(picked)));
    ASSERT_EQ(Actions().size(), 1u);
    const auto* value = static_cast<const LWColorAlpha*>(Actions().back().GetCustomData(LWCOLORALPHA_DATATYPE));
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->blue, 0.75);
    EXPECT_DOUBLE_EQ(value->alpha, 0.4);
    // The embedded colour field shows it.
    TriState shown;
    ASSERT_TRUE(Gui().GuiObject(20002)->GetValue(shown));
    ASSERT_NE(shown.value.GetContainer(), nullptr);
    EXPECT_DOUBLE_EQ(shown.value.GetContainer()->GetFloat(3), 0.4);
}

TEST_F(ValueGuis, TextEditorFollowsEachDocumentChangeOnce)
{
    BaseContainer settings;
    settings.SetInt32(30000, 40);
    HostCustomGui* gui = Open(kTextEditor, settings);
    ASSERT_NE(gui, nullptr);
    EXPECT_GE(Gui().Info(1002).height, 40);
    gui->SetValue(One(HostVariant(HostString("first"))));
    // Something else wrote the field; a new document change shows the value again, a repeat
    // of the same message does not.
    Gui().Dialog()->SetString(1002, HostString("stale"));
    const Int32 serial = host().UiModel().SendDocumentChanged();
    EXPECT_EQ(Gui().Info(1002).value.value.GetString().ToUtf8(), "first");
    Gui().Dialog()->SetString(1002, HostString("stale"));
    host().UiModel().SendDocumentChanged(serial);
    EXPECT_EQ(Gui().Info(1002).value.value.GetString().ToUtf8(), "stale");
    ASSERT_TRUE(Gui().UserSet(1002, HostVariant(HostString("typed"))));
    EXPECT_EQ(Actions().back().GetString().ToUtf8(), "typed");
}
