// The RenderView's settings panel as the constructor builds it: the twelve groups in panel order,
// every control's name, range and default, the engines the core allows, and what an edit reaches.
// The grab of the window with the panel shown goes to $LW_SCREENSHOT_DIR/settings_panel.png when
// that is set, the panel at two font sizes to settings_titles_<points>pt.png.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"

#include <lw/lwpostfx.h>
#include <lw/lwscene.h>
#include <lw/lwtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Hands the window a preset folder chosen by the test. The window receives it as a raw pointer, so
// the tests declare it before the window and it is destroyed after it.
class PresetStyle : public RenderViewStyleProvider {
public:
    explicit PresetStyle(std::string presets) : m_presets(std::move(presets)) {}
    // Index 4 is the preset folder: the groups with presets report exactly this path from
    // PresetFolder(). The other indices get an empty string.
    LWString GetDefaultFolder(int32_t index) const override
    {
        return index == 4 ? LWString(m_presets) : LWString();
    }

private:
    std::string m_presets;
};

LWMinimizeWidget* GroupAt(const RenderViewUi& ui, int i)
{
    // The panel's layout ends in a spacer, whose widget() is null. qobject_cast passes null
    // through, so the spacer, an index past the end and a widget of another class all come back as
    // nullptr.
    QLayoutItem* item = ui.displayLayout->itemAt(i);
    return item ? qobject_cast<LWMinimizeWidget*>(item->widget()) : nullptr;
}

// The text of the form label beside a control, empty without one.
QString LabelOf(const LWMinimizeWidget* group, QWidget* control)
{
    QWidget* field = control;
    // Sliders and dials sit in a row layout with their edit field.
    for (int row = 0; row < group->FormLayout()->rowCount(); ++row) {
        // A row that spans both columns, such as a full-width button, has no label item and is
        // skipped by the null checks below.
        QLayoutItem* f = group->FormLayout()->itemAt(row, QFormLayout::FieldRole);
        QLayoutItem* l = group->FormLayout()->itemAt(row, QFormLayout::LabelRole);
        if (!f || !l || !l->widget())
            continue;
        // A combo box is itself the field widget, while a slider is found inside the row's own
        // layout. indexOf gives -1 for a widget the layout does not hold directly, hence the
        // comparison with 0.
        const bool inRow = f->widget() == field || (f->layout() && f->layout()->indexOf(field) >= 0);
        if (inRow)
            if (auto* label = qobject_cast<LWElidedLabel*>(l->widget()))
                return label->FullText();
    }
    return QString();
}

TEST(RenderViewSettingsPanel, TwelveGroupsInPanelOrderWithTheirSettings)
{
    // The host's preset folder, not the test's own (the window writes its preferences there).
    QTemporaryDir folder;
    // The subfolder does not exist yet when the window is built, because the temporary folder
    // starts out empty.
    const QString presets = folder.path() + "/rv";
    PresetStyle style(presets.toStdString());
    // The environment variable is cleared just while the constructor runs, so the folder from the
    // style provider is the one the window takes up. It is put back directly afterwards for the
    // tests that follow.
    const QByteArray previous = qgetenv("LORVANE_PRESET_DIR");
    qunsetenv("LORVANE_PRESET_DIR");
    RenderView window(nullptr, Qt::WindowFlags(), &style);
    qputenv("LORVANE_PRESET_DIR", previous);
    const RenderViewUi& ui = window.GetUi();
    const QString menuIcon = QString::fromUtf8(style.GetIconPath(27).c_str());

    // Expected state of each group in panel order. enableBox says whether the header carries a
    // switch and enabled is that switch's first state; expanded says whether the body is open. The
    // effects whose state comes from a GetDefaults() call follow the core, so a changed core
    // default does not break the table.
    const struct {
        const char* title;
        const char* name;
        bool enableBox, expanded, enabled, presets, owned;
    } groups[] = {
        {"General", "general", false, true, true, false, false},
        {"Color Management", "colorManagement", false, true, true, true, false},
        {"LUT", "lut", true, false, false, true, true},
        {"Color Controls", "colorControls", true, false, LW_ColorControlParams_GetDefaults().GetEnabled(), true, true},
        {"Photographic Exposure", "photographicExposure", true, false, false, true, true},
        {"Bloom", "bloom", true, false, LW_BloomParams_GetDefaults().GetEnabled(), true, true},
        {"Flare", "flare", true, false, LW_FlareParams_GetDefaults().GetEnabled(), true, true},
        {"Streak", "streak", true, false, LW_StreakParams_GetDefaults().GetEnabled(), true, true},
        {"Bokeh", "bokeh", true, false, false, true, true},
        {"Denoise", "denoise", false, false, true, true, true},
        {"Tinta Looks", "tintaLooks", true, false, false, true, true},
        {"Render Info", "renderInfo", false, false, true, true, false},
    };
    // Twelve groups and the spacer at index 12. This is an ASSERT because the next line
    // dereferences that item.
    ASSERT_EQ(ui.displayLayout->count(), 13);
    EXPECT_NE(ui.displayLayout->itemAt(12)->spacerItem(), nullptr);
    for (int i = 0; i < 12; ++i) {
        const auto& g = groups[i];
        // The group is found through its position in the layout and then compared with
        // PanelOrder(), so the record and the visible order cannot drift apart unnoticed.
        LWMinimizeWidget* group = GroupAt(ui, i);
        ASSERT_NE(group, nullptr) << i;
        EXPECT_EQ(group, ui.settings.PanelOrder()[size_t(i)]) << g.name;
        EXPECT_EQ(group->Title(), g.title);
        EXPECT_EQ(group->Name(), g.name);
        // The border frames the whole group, header and body.
        EXPECT_EQ(group->objectName(), QString(g.name) + "_groupWidget");
        EXPECT_EQ(group->GroupKey(), g.name);
        // The selector names the object, so the border applies to this widget and not to the
        // widgets inside it. For the LUT group it reads QWidget#lut_groupWidget, which works only
        // while objectName() has the same suffix.
        EXPECT_EQ(
            group->styleSheet(),
            QString("QWidget#%1_groupWidget {border: 1px solid rgb(43,43,43); border-radius: 3px;} ").arg(g.name));
        EXPECT_EQ(group->Header()->EnableBox() != nullptr, g.enableBox) << g.name;
        if (g.enableBox) {
            EXPECT_EQ(group->Header()->EnableBox()->isChecked(), g.enabled) << g.name;
        }
        // A group with a switch has its body enabled when the switch is on; one without a switch
        // is enabled whatever the table says. For LUT that is false || !true, a disabled body, and
        // for Denoise true || !false, an enabled one.
        EXPECT_EQ(group->ContentWidget()->isEnabled(), g.enabled || !g.enableBox) << g.name;
        // The window is never shown in this test, so isVisible() would be false for every widget.
        // isHidden() still tells a collapsed body from an open one.
        EXPECT_EQ(group->ContentWidget()->isHidden(), !g.expanded) << g.name;
        EXPECT_EQ(group->HasPresetButton(), g.presets) << g.name;
        EXPECT_EQ(group->Header()->PresetButton() != nullptr, g.presets) << g.name;
        // A group without presets, here General, must have neither an icon nor a folder, so both
        // are compared with an empty string instead of being left out.
        EXPECT_EQ(group->PresetIcon(), g.presets ? menuIcon : QString()) << g.name;
        EXPECT_EQ(group->PresetFolder(), g.presets ? presets : QString()) << g.name;
        EXPECT_EQ(group->Owner(), g.owned ? &window : nullptr) << g.name;
        EXPECT_FLOAT_EQ(group->UiScale(), 1.0f);
        EXPECT_EQ(group->parentWidget(), ui.displayContent);
    }
    // The loop compares the icons with whatever the provider returns; this pins that value, so an
    // empty path on both sides would not pass.
    EXPECT_EQ(menuIcon, ":/icons/menu.png");
}

TEST(RenderViewSettingsPanel, ControlsInRowOrderWithTheirObjectNames)
{
    RenderView window;
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    // Expected object names per group, in row order. Each is the control's class name, an
    // underscore and its key.
    const std::vector<std::pair<LWMinimizeWidget*, std::vector<const char*>>> controls = {
        {p.general, {"LWCheckBox_apply8BitSaves", "LWCheckBox_overrideBeauty", "LWCheckBox_enablePostFX"}},
        {p.colorManagement, {"LWComboBox_ocioDisplay", "LWComboBox_ocioView"}},
        {p.lut,
         {"LWFileChooser_lutFile", "LWComboBox_lutSetting", "LWCheckBox_convertToLogBeforeLUT",
          "LWCheckBox_gammaBeforeLut", "LWSliderF_lutStrength"}},
        {p.colorControls,
         {"LWSliderF_exposure", "LWSliderF_contrast", "LWCurveWidget_curve", "LWCheckBox_applyColorControlsToAlpha"}},
        {p.bloom,
         {"LWSliderF_bloomThreshold", "LWSliderF_bloomSoftness", "LWColorPicker_bloomTint",
          "LWSliderF_bloomIntensity"}},
        {p.streak,
         {"LWSliderF_streakThreshold", "LWSliderF_streakTail", "LWSliderF_streakSoftness", "LWSlider_streakNumber",
          "LWDial_streakAngle", "LWSliderF_streakIntensity"}},
        {p.flare,
         {"LWSliderF_flareThreshold", "LWSliderF_flareSoftness", "LWSliderF_flareChromatic", "LWSliderF_flareSize",
          "LWSliderF_flareHalo", "LWColorPicker_flareTint", "LWSliderF_flareIntensity"}},
        {p.photographicExposure,
         {"LWSliderF_iso", "LWSliderF_shutterTimeRatio", "LWSliderF_fstop", "LWColorPicker_whitepoint",
          "LWSliderF_vignetting", "LWCheckBox_allowDesaturation", "LWSliderF_reinhardFactor",
          "LWSliderF_blackCrushThreshold", "LWSliderF_blackCrushAmount", "LWSliderF_saturation"}},
        // Two preset keys named deriveFromCamera: the prefixes tell them apart.
        {p.bokeh,
         {"LWCheckBox_deriveFromCamera", "LWComboBox_deriveFromCamera", "LWSliderF_focusDistance",
          "LWSliderF_cocRadius", "LWSliderF_power", "LWSliderF_aspect", "LWSlider_bladeCount", "LWSliderF_bladeAngle"}},
        {p.denoise,
         {"LWComboBox_engine", "LWCheckBox_denoiseAOVs", "LWCheckBox_autoCreateAOVs", "LWCheckBox_showAddBuffers",
          "LWCheckBox_saveAddBuffers", "LWSliderF_kc1", "LWSliderF_kc2", "LWSliderF_kc4", "LWSliderF_kf",
          "LWSliderF_bucketOverhead", "LWSliderF_progOverhead"}},
        {p.tintaLooks, {"LWSliderF_mix"}},
        {p.renderInfo, {"LWComboBox_hAlign", "LWComboBox_vAlign", "LWLineEdit_notesFormat"}},
    };
    // Keeps the table complete: a group dropped from it would otherwise go unchecked without a
    // failure.
    ASSERT_EQ(controls.size(), 12u);
    for (const auto& [group, names] : controls) {
        ASSERT_NE(group, nullptr);
        QStringList actual;
        // The names are gathered into one list and compared as a whole, so a missing, an extra and
        // a swapped control each fail, and the message prints both lists.
        for (QWidget* c : group->Controls()) {
            actual << c->objectName();
            // The controls are direct children of the body even where they sit in a nested row
            // layout. The slider test climbs two parents from a slider to reach its group and
            // depends on this.
            EXPECT_EQ(c->parentWidget(), group->ContentWidget()) << c->objectName().toStdString();
        }
        QStringList expected;
        for (const char* n : names)
            expected << n;
        EXPECT_EQ(actual, expected) << group->Name().toStdString();
    }
    // The Tinta looks button is a full-width row outside the preset list.
    ASSERT_NE(p.openTintaLooks, nullptr);
    EXPECT_EQ(p.openTintaLooks->text(), "Open Tinta Looks...");
    EXPECT_EQ(p.openTintaLooks->parentWidget(), p.tintaLooks->ContentWidget());
    EXPECT_EQ(p.notesFormat->contextMenuPolicy(), Qt::CustomContextMenu);
}

// One float slider row: label, soft and hard ranges, default (the core's where it gives one), decimals.
struct FloatRow {
    // A pointer to member instead of a pointer to a slider, so a row names the field and is
    // resolved against one window's panel with p.*r.member.
    LWSliderF* RenderViewSettingsPanel::*member;
    const char* label;
    // The soft range is the one expected before the default widens it; the hard range is the limit
    // that widening may not pass.
    float softMin, softMax, hardMin, hardMax, value;
    int decimals;
};

TEST(RenderViewSettingsPanel, SliderRangesAndDefaults)
{
    RenderView window;
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    const LWColorControlParams& cc = LW_ColorControlParams_GetDefaults();
    const LWBloomParams& bl = LW_BloomParams_GetDefaults();
    const LWStreakParams& st = LW_StreakParams_GetDefaults();
    const LWFlareParams& fl = LW_FlareParams_GetDefaults();
    const LWPhysicalCameraParams& pc = LW_PhysicalCameraParams_GetDefaults();
    const LWDOFParams& dof = LW_DOFParams_GetDefaults();
    using P = RenderViewSettingsPanel;
    // Where soft and hard ranges differ, as for Exposure with -4 to 4 inside -64 to 64, values
    // beyond the soft range are still allowed up to the hard one. Defaults held by the core are
    // read from it; the remaining ones are literals.
    const FloatRow rows[] = {
        {&P::lutStrength, "Lut Strength", 0, 1, 0, 1, 1, 3},
        {&P::exposure, "Exposure", -4, 4, -64, 64, cc.GetExposure(), 2},
        {&P::contrast, "Contrast", -1, 1, -1, 1, cc.GetContrast(), 2},
        {&P::bloomThreshold, "Bloom Threshold", 0, 50, 0, 50, bl.GetThreshold(), 3},
        {&P::bloomSoftness, "Bloom Softness", 0, 1, 0, 1, bl.GetSoftness(), 3},
        {&P::bloomIntensity, "Bloom Intensity", 0, 4, 0, 4, bl.GetIntensity(), 3},
        {&P::streakThreshold, "Streak Threshold", 0, 50, 0, 50, st.GetThreshold(), 3},
        {&P::streakTail, "Streak Tail", 0.25f, 1, 0.25f, 1, st.GetTail(), 3},
        {&P::streakSoftness, "Streak Softness", 0, 1, 0, 1, st.GetSoftness(), 3},
        {&P::streakIntensity, "Streak Intensity", 0, 4, 0, 4, st.GetIntensity(), 3},
        {&P::flareThreshold, "Flare Threshold", 0, 50, 0, 50, fl.GetThreshold(), 3},
        {&P::flareSoftness, "Flare Softness", 0, 1, 0, 1, fl.GetSoftness(), 3},
        {&P::flareChromatic, "Flare Chromatic", 0, 10, 0, 10, fl.GetChromatic(), 3},
        {&P::flareSize, "Flare Size", 0, 1, 0, 1, fl.GetSize(), 3},
        {&P::flareHalo, "Flare Halo", 0, 1, 0, 1, fl.GetHalo(), 3},
        {&P::flareIntensity, "Flare Intensity", 0, 1, 0, 1, fl.GetIntensity(), 3},
        {&P::iso, "Film Speed (ISO)", 10, 3200, 10, 3200, pc.GetISO(), 0},
        {&P::shutterTimeRatio, "Shutter Time Ratio", 0.002f, 8000, 0.002f, 8000, pc.GetShutterTimeRatio(), 1},
        {&P::fstop, "f-Stop", 1, 22, 1, 22, pc.GetFStop(), 3},
        {&P::vignetting, "Vignetting", 0, 25, 0, 3.4028235e38f, pc.GetVignetting(), 3},
        {&P::reinhardFactor, "Allowed Overexposure", 0, 1, 0, 1, pc.GetAllowedOverexposure(), 3},
        {&P::blackCrushThreshold, "Black Crush Threshold", 0, 1, 0, 1, pc.GetBlackCrushThreshold(), 3},
        {&P::blackCrushAmount, "Black Crush Amount", 0, 1, 0, 1, pc.GetBlackCrushAmount(), 3},
        {&P::saturation, "Saturation", 0, 2, 0, 2, pc.GetSaturation(), 3},
        {&P::focusDistance, "Focus Distance", 0, 100, 0, 1000000, dof.GetFocusDistance(), 2},
        {&P::cocRadius, "CoC Radius", 0, 100, 0, 1000000, dof.GetCoCRadius(), 3},
        {&P::power, "Power", 0, 100, 0, 1000000, dof.GetPower(), 3},
        {&P::aspect, "Aspect", 0, 4, 0, 1000000, dof.GetAspect(), 3},
        {&P::bladeAngle, "Blade Angle", 0, 1, 0, 1, dof.GetBladeAngle(), 3},
        {&P::kc1, "kc1", 0, 5, 0, 5, 0.45f, 3},
        {&P::kc2, "kc2", 0, 5, 0, 5, 0.45f, 3},
        {&P::kc4, "kc4", 0, 5, 0, 5, 0.45f, 3},
        {&P::kf, "kf", 0, 5, 0, 5, 0.6f, 3},
        {&P::bucketOverhead, "Bucket Denoise Overhead", 0, 100, 0, 100, 10, 2},
        {&P::progOverhead, "Prog. Denoise Overhead", 0, 100, 0, 100, 100, 2},
        {&P::mix, "Mix", 0, 1, 0, 1, 1, 3},
    };
    for (const FloatRow& r : rows) {
        LWSliderF* s = p.*r.member;
        ASSERT_NE(s, nullptr) << r.label;
        // The first parent is the group's body and the second the group itself. If a slider were
        // wrapped in a widget of its own, the cast would give null and the ASSERT below would stop
        // here.
        auto* group = qobject_cast<LWMinimizeWidget*>(s->parentWidget()->parentWidget());
        ASSERT_NE(group, nullptr) << r.label;
        EXPECT_EQ(LabelOf(group, s), r.label);
        // The soft range takes in the default, within the hard range.
        EXPECT_FLOAT_EQ(s->SoftMinimum(), std::max(std::min(r.softMin, r.value), r.hardMin)) << r.label;
        // The default may push the soft maximum out, but not past the hard one. Bucket Denoise
        // Overhead has a soft maximum of 100 and a default of 10, so max(100, 10) = 100 and the
        // limit of 100 leaves it there. An Exposure default of 6 would give max(4, 6) = 6, below
        // the limit of 64.
        EXPECT_FLOAT_EQ(s->SoftMaximum(), std::min(std::max(r.softMax, r.value), r.hardMax)) << r.label;
        EXPECT_FLOAT_EQ(s->HardMinimum(), r.hardMin) << r.label;
        EXPECT_FLOAT_EQ(s->HardMaximum(), r.hardMax) << r.label;
        EXPECT_EQ(s->Decimals(), r.decimals) << r.label;
        // DefaultValue() is compared with the exact default, while the shown value below may
        // differ from it by the rounding to the slider's step.
        EXPECT_FLOAT_EQ(s->DefaultValue(), r.value) << r.label;
        // Shown on its step: 10^-decimals apart.
        EXPECT_NEAR(s->Value(), r.value, std::pow(10.0f, float(-r.decimals))) << r.label;
        // The text is derived from Value() and not from the table, since the value may already be
        // rounded to the slider's step. A value of 10 with two decimals has to read 10.00.
        EXPECT_EQ(s->EditField()->text(), QString::number(double(s->Value()), 'f', r.decimals)) << r.label;
    }

    // The integer sliders are another class, so they have their own table, which also carries the
    // group needed to look up the label.
    const struct {
        LWMinimizeWidget* group;
        LWSlider* slider;
        const char* label;
        int lo, hi, value;
    } ints[] = {
        {p.streak, p.streakNumber, "Streak Number", 1, 8, int(st.GetNumber())},
        {p.bokeh, p.bladeCount, "Blade Count", 0, 64, int(dof.GetBladeCount())},
    };
    for (const auto& r : ints) {
        // The same widening by the default as for the float sliders, but with one pair of limits
        // serving as both soft and hard range.
        EXPECT_EQ(r.slider->SoftMinimum(), std::min(r.lo, r.value)) << r.label;
        EXPECT_EQ(r.slider->SoftMaximum(), std::max(r.hi, r.value)) << r.label;
        EXPECT_EQ(r.slider->HardMinimum(), r.lo) << r.label;
        EXPECT_EQ(r.slider->HardMaximum(), r.hi) << r.label;
        EXPECT_EQ(r.slider->DefaultValue(), r.value) << r.label;
        EXPECT_EQ(r.slider->value(), r.value) << r.label;
        EXPECT_EQ(LabelOf(r.group, r.slider), r.label);
    }
    EXPECT_EQ(p.streakAngle->minimum(), 0);
    // With wrapping on, one step past 359 is 0 again. A maximum of 360 would give the same angle
    // two values.
    EXPECT_EQ(p.streakAngle->maximum(), 359);
    EXPECT_TRUE(p.streakAngle->wrapping());
    EXPECT_EQ(p.streakAngle->value(), st.GetAngle());
    EXPECT_EQ(p.streakAngle->DefaultValue(), st.GetAngle());
    EXPECT_EQ(LabelOf(p.streak, p.streakAngle), "Streak Angle");
}

TEST(RenderViewSettingsPanel, ChoicesTextsAndColoursAtTheirDefaults)
{
    // The core's data path is set only while the constructor runs. The LUT chooser's default path
    // is still expected further down, after the path has been emptied, so it has to be worked out
    // during construction and kept.
    LW_Renderer_SetCoreDataPath(LWString("/opt/lorvane/core"));
    RenderView window;
    LW_Renderer_SetCoreDataPath(LWString());
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    const struct {
        LWCheckBox* box;
        const char* label;
        bool on;
    } boxes[] = {
        {p.apply8BitSaves, "Apply to file output", true},
        {p.overrideBeauty, "Apply to non-beauty AOVs", false},
        {p.enablePostFX, "Enable PostFX", true},
        {p.convertToLogBeforeLUT, "Convert to log space before applying LUT", false},
        {p.gammaBeforeLut, "Apply color management before LUT", false},
        {p.applyColorControlsToAlpha, "Apply Color Controls to Alpha", false},
        {p.allowDesaturation, "Allow Desaturation", LW_PhysicalCameraParams_GetDefaults().GetAllowDesaturation()},
        {p.deriveFromCamera, "Derive Focus Distance from Camera", true},
        {p.denoiseAOVs, "Denoise AOVs", true},
        {p.autoCreateAOVs, "Automatically create AOVs", true},
        {p.showAddBuffers, "Show additional buffers in RV", false},
        {p.saveAddBuffers, "Save additional buffers", false},
    };
    for (const auto& b : boxes) {
        // FullText() and not text(), because a label that does not fit its room is shown cut.
        EXPECT_EQ(b.box->FullText(), b.label);
        EXPECT_EQ(b.box->isChecked(), b.on) << b.label;
        // The state at the start and the state a reset returns to are separate properties, so both
        // are checked against the same expected value.
        EXPECT_EQ(b.box->DefaultState(), b.on) << b.label;
    }

    // Folds each entry's text and data into one string such as Center=1, so that a wrong text and
    // a wrong value both show up in a single list comparison.
    auto entries = [](const LWComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << QString("%1=%2").arg(c->itemText(i), c->itemData(i).toString());
        return out;
    };
    // Three combos start without entries, so their current index is -1 while their default index
    // is already 0. That default counts once the lists have been filled.
    const struct {
        LWComboBox* combo;
        QStringList items;
        int defaultIndex, current;
    } combos[] = {
        {p.ocioDisplay, {}, 0, -1},
        {p.ocioView, {}, 0, -1},
        {p.lutSetting, {}, 0, -1},
        {p.deriveFromCameraMode, {"None=0", "Distance=1", "Distance and CoC=2"}, 0, 0},
        {p.hAlign, {"Left=0", "Center=1", "Right=2"}, 1, 1},
        {p.vAlign, {"Top=0", "Bottom=1"}, 1, 1},
    };
    for (const auto& c : combos) {
        EXPECT_EQ(entries(c.combo), c.items) << c.combo->objectName().toStdString();
        EXPECT_EQ(c.combo->DefaultIndex(), c.defaultIndex) << c.combo->objectName().toStdString();
        EXPECT_EQ(c.combo->currentIndex(), c.current) << c.combo->objectName().toStdString();
    }
    // The Bokeh combo stays hidden with its label.
    EXPECT_TRUE(p.deriveFromCameraMode->isHidden());
    // An ASSERT, because the label is dereferenced on the next line.
    ASSERT_NE(p.deriveFromCameraMode->Label(), nullptr);
    EXPECT_TRUE(p.deriveFromCameraMode->Label()->isHidden());

    // The path is compared as plain text, so the doubled slash is part of the expected value.
    EXPECT_EQ(p.lutFile->DefaultPath(), "/opt/lorvane/core/Data/LUT//Tovrik_Advantix_100.cube");
    EXPECT_EQ(p.notesFormat->text(), "Frame <frame>: <date> <time> (<frametime>)");
    EXPECT_EQ(p.notesFormat->DefaultText(), p.notesFormat->text());

    const struct {
        LWColorPicker* picker;
        unsigned swatches;
    } pickers[] = {{p.bloomTint, 5}, {p.flareTint, 6}, {p.whitepoint, 1}};
    for (const auto& c : pickers) {
        // Has to stop on a wrong count, since the loop below dereferences a button for every
        // expected swatch.
        ASSERT_EQ(c.picker->ButtonCount(), c.swatches) << c.picker->Label().toStdString();
        for (unsigned i = 0; i < c.swatches; ++i)
            EXPECT_EQ(c.picker->Button(i)->CurrentColor(), QColor(255, 255, 255, 255));
        // Each picks with the eyedropper of key 26 into the window's one slot.
        EXPECT_NE(c.picker->Eyedropper(), nullptr);
        // Compares pointers: the three pickers must share one clipboard object, so that a colour
        // copied in one can be pasted in another.
        EXPECT_EQ(c.picker->Clipboard(), p.bloomTint->Clipboard());
    }
    // Without this check three null clipboards would compare equal above and pass.
    EXPECT_NE(p.bloomTint->Clipboard(), nullptr);
}

TEST(RenderViewSettingsPanel, EnginesFollowTheCoresGpuPlatformsAndResetToAltusSinglePass)
{
    // OptiX is offered when platform 0 is in the list, wherever it stands: {2, 0} has it, while
    // {1, 2} and the empty list do not.
    const struct {
        std::vector<int> platforms;
        QStringList engines;
    } cases[] = {
        {{}, {"None", "Altus Single Pass", "Altus Dual Pass"}},
        {{1, 2}, {"None", "Altus Single Pass", "Altus Dual Pass"}},
        {{2, 0}, {"None", "Altus Single Pass", "Altus Dual Pass", "OptiX"}},
    };
    for (const auto& c : cases) {
        // The platforms must be set before the window is built, because the engine list is filled
        // during construction.
        LWTest_SetGPUComputePlatforms(c.platforms);
        RenderView window;
        LWComboBox* engine = window.GetUi().settings.engine;
        QStringList texts;
        for (int i = 0; i < engine->count(); ++i) {
            texts << engine->itemText(i);
            // Each entry's data equals its index. The denoise code can therefore identify an
            // engine by its data, and the other tests can select one by index.
            EXPECT_EQ(engine->itemData(i).toInt(), i);
            EXPECT_TRUE(engine->itemIcon(i).isNull());
        }
        EXPECT_EQ(texts, c.engines);
        EXPECT_EQ(engine->currentText(), "None");
        // A new window starts at None, but the default index is 1. A reset therefore does not
        // return to the first state; it selects Altus Single Pass.
        EXPECT_EQ(engine->DefaultIndex(), 1);
        engine->on_resetToDefault();
        EXPECT_EQ(engine->currentText(), "Altus Single Pass");
    }
    // The platform list belongs to the process and not to a window, so it is emptied again for the
    // tests that follow.
    LWTest_SetGPUComputePlatforms({});
}

TEST(RenderViewSettingsPanel, EachEngineShowsItsDenoiseControls)
{
    // Platform 0 makes OptiX available. Without it findData(3) would return -1 below and the last
    // case would select nothing. The list is needed only while the constructor runs, so it is
    // cleared right after.
    LWTest_SetGPUComputePlatforms({0});
    RenderView window;
    LWTest_SetGPUComputePlatforms({});
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    // The order here is the column order of the flags in the cases below; inserting a control
    // means inserting a flag in every case at the same place.
    const std::vector<QWidget*> controls = {
        p.denoiseAOVs, p.autoCreateAOVs, p.showAddBuffers, p.saveAddBuffers, p.kc1, p.kc2, p.kc4,
        p.kf,          p.bucketOverhead, p.progOverhead};
    // Per engine, which of the ten controls show.
    const struct {
        // Both Altus engines show the kc and kf sliders, OptiX shows the two overhead sliders
        // instead, and the first three check boxes appear for all three. Save additional buffers
        // goes with Altus only.
        int engine;
        std::vector<bool> shown;
    } cases[] = {
        {0, {false, false, false, false, false, false, false, false, false, false}},
        {1, {true, true, true, true, true, true, true, true, false, false}},
        {2, {true, true, true, true, true, true, true, true, false, false}},
        {3, {true, true, true, false, false, false, false, false, true, true}},
    };
    // As built: engine "None".
    for (size_t i = 0; i < controls.size(); ++i)
        EXPECT_TRUE(controls[i]->isHidden()) << controls[i]->objectName().toStdString();
    EXPECT_FALSE(p.engine->isHidden());
    for (const auto& c : cases) {
        // The first case selects the engine that is already current, so it repeats the starting
        // state; the later cases each make a real change, which is what updates the controls.
        p.engine->setCurrentIndex(p.engine->findData(c.engine));
        for (size_t i = 0; i < controls.size(); ++i)
            EXPECT_EQ(!controls[i]->isHidden(), c.shown[i])
                << c.engine << " " << controls[i]->objectName().toStdString();
    }
    // A slider hides with its label and edit field.
    EXPECT_TRUE(p.kc1->Label()->isHidden());
    // This relies on the loop having ended with OptiX selected, where kc1 is hidden.
    EXPECT_TRUE(p.kc1->EditField()->isHidden());
}

TEST(RenderViewSettingsPanel, TypedVignettingAboveTheSoftRangeStays)
{
    RenderView window;
    LWSliderF* vignetting = window.GetUi().settings.vignetting;
    // Both values lie above the soft maximum of 25 but below the hard one, the largest float. The
    // second is also above the first, so the range has to grow twice.
    for (const char* typed : {"30", "1000000"}) {
        vignetting->EditField()->setText(typed);
        // setText() alone does not emit editingFinished, so the signal is sent by hand, as
        // pressing Enter or leaving the field would do.
        Q_EMIT vignetting->EditField()->editingFinished();
        const float value = QString(typed).toFloat();
        EXPECT_FLOAT_EQ(vignetting->Value(), value) << typed;
        // The soft maximum moves out to the typed value, from 25 to 30 and then to 1000000.
        // Otherwise the slider could not stand at that value.
        EXPECT_FLOAT_EQ(vignetting->SoftMaximum(), value) << typed;
    }
    // Below the hard minimum it stops at 0.
    vignetting->EditField()->setText("-5");
    // The typed -5 is below the hard minimum of 0. The soft range gives way to a typed value, the
    // hard range does not.
    Q_EMIT vignetting->EditField()->editingFinished();
    EXPECT_FLOAT_EQ(vignetting->Value(), 0.0f);
}

TEST(RenderViewSettingsPanel, RenderInfoAlignmentIsSelectedBeforeItsSlotsAreWired)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    // A second Render Info group built into a window whose alignment differs from the combos'
    // selection: building it must leave the alignment alone.
    window.SetRenderInfoAlignment(0, 0);
    // Receives the second group. It is declared after the window, so it is destroyed first and its
    // controls never outlive the window they are connected to.
    QWidget content;
    RenderViewSettingsPanel record;
    // The builder is a temporary and is gone after this statement. The choices made below still
    // reach the overlay, so the connections must depend on the window and the controls and never
    // on the builder.
    RenderViewSettingsBuilder(window, record, &content, ui.displayScroll).BuildRenderInfo();
    EXPECT_EQ(record.hAlign->currentIndex(), 1);
    // The combos stand at Center and Bottom although the overlay is at the top left. Had the slots
    // been connected before the selection was made, choosing index 1 would have moved the overlay
    // and the next check would fail.
    EXPECT_EQ(record.vAlign->currentIndex(), 1);
    EXPECT_EQ(ui.overlayLayout->alignment(), Qt::AlignLeft | Qt::AlignTop);

    // After building, a choice moves the overlay.
    record.hAlign->setCurrentIndex(2);
    // A choice replaces only its own half of the alignment: the horizontal part turns to the right
    // and the top stays.
    EXPECT_EQ(ui.overlayLayout->alignment(), Qt::AlignRight | Qt::AlignTop);
    // setCurrentIndex() emits nothing when the index stays the same, and this combo was built with
    // 1 selected. Going through 0 makes the choice of 1 a real change.
    ui.settings.vAlign->setCurrentIndex(0);
    ui.settings.vAlign->setCurrentIndex(1);
    EXPECT_EQ(ui.overlayLayout->alignment(), Qt::AlignRight | Qt::AlignBottom);
    ui.settings.hAlign->setCurrentIndex(0);
    EXPECT_EQ(ui.overlayLayout->alignment(), Qt::AlignLeft | Qt::AlignBottom);
}

TEST(RenderViewSettingsPanel, EditsReachTheViewsSetterByNameAndTheGroupsNotifier)
{
    RenderView window;
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    NewLWFrameBuffer* view = window.GetUi().view;
    // The camera behind the view is where the setters leave their values, so the cases read it
    // back directly instead of asking the controls again.
    LWCamera* camera = view->GetCamera(0);
    ASSERT_NE(camera, nullptr);
    // The notifiers refresh the view, which announces its buffer.
    int refreshed = 0;
    // One edit may refresh the view several times, so the signals are counted and the loop asks
    // only whether there were any.
    QObject::connect(&window, &RenderView::currentBufferChanged, [&refreshed](Framebuffer*) { ++refreshed; });

    // The cases run in order on one window, so their edits add up. The float values, such as 12.5
    // and 0.25, have exact binary forms, which allows the checks to compare with ==.
    const struct {
        const char* what;
        std::function<void()> edit;
        // Tells whether the value arrived. Where nothing can be read from the camera it just
        // returns true, and the case then tests only the refresh.
        std::function<bool()> reached;
        // Whether the edit is expected to refresh the view. Both answers are tested: an unexpected
        // refresh fails just like a missing one.
        bool notifies;
    } cases[] = {
        {"bloom threshold", [&] { p.bloomThreshold->SetValue(12.5f, false); },
         [&] { return camera->GetBloomParams().GetThreshold() == 12.5f; }, true},
        {"streak number", [&] { p.streakNumber->SetValue(6); },
         [&] { return camera->GetStreakParams().GetNumber() == 6u; }, true},
        {"streak angle", [&] { p.streakAngle->setValue(90); },
         [&] { return camera->GetStreakParams().GetAngle() == 90; }, true},
        {"gamma before LUT", [&] { p.gammaBeforeLut->setChecked(true); },
         [&] { return camera->GetLUTParams().GetApplyColorManagementBeforeLUT(); }, true},
        {"LUT strength", [&] { p.lutStrength->SetValue(0.25f, false); },
         [&] { return camera->GetLUTParams().GetStrength() == 0.25f; }, true},
        {"log before LUT", [&] { p.convertToLogBeforeLUT->setChecked(true); },
         [&] { return camera->GetLUTParams().GetConvertToLogBeforeLUT(); }, true},
        {"exposure", [&] { p.exposure->SetValue(-1.5f, false); },
         [&] { return camera->GetColorControlParams().GetExposure() == -1.5f; }, true},
        {"vignetting", [&] { p.vignetting->SetValue(3.0f, false); },
         [&] { return camera->GetPhysicalCameraParams().GetVignetting() == 3.0f; }, true},
        {"desaturation", [&] { p.allowDesaturation->setChecked(!p.allowDesaturation->isChecked()); },
         [&] { return camera->GetPhysicalCameraParams().GetAllowDesaturation() == p.allowDesaturation->isChecked(); },
         true},
        {"mix", [&] { p.mix->SetValue(0.5f, false); },
         [&] { return camera->GetTintaLooksParams().GetLookStrength() == 0.5f; }, false},
        {"bloom tint 3",
         [&] {
             // Sets only the fourth of the five swatches, index 3, to red.
             p.bloomTint->Button(3)->SetColorRgb(LWVector3{1.0f, 0.0f, 0.0f});
         },
         [&] {
             const LWVector3 t = camera->GetBloomParams().GetTint(3);
             // The first tint must keep its green part. This catches a setter that ignores the
             // index and writes every tint, or always the first.
             const LWVector3 t0 = camera->GetBloomParams().GetTint(0);
             return t.x == 1.0f && t.y == 0.0f && t.z == 0.0f && t0.y == 1.0f;
         },
         true},
        {"flare tint 5",
         [&] {
             // Index 5 is the last of the six flare swatches, so this also covers the upper end of
             // the index range.
             p.flareTint->Button(5)->SetColorRgb(LWVector3{0.0f, 0.0f, 1.0f});
         },
         [&] { return camera->GetFlareParams().GetTint(5).x == 0.0f && camera->GetFlareParams().GetTint(5).z == 1.0f; },
         true},
        {"white point",
         [&] {
             // This picker has a single swatch, so its colour goes to the one white point without
             // an index.
             p.whitepoint->Button(0)->SetColorRgb(LWVector3{0.0f, 1.0f, 0.0f});
         },
         [&] { return camera->GetPhysicalCameraParams().GetWhitepoint().x == 0.0f; }, true},
        {"bloom switch", [&] { p.bloom->Header()->EnableBox()->setChecked(true); },
         [&] { return camera->GetBloomParams().GetEnabled() && p.bloom->ContentWidget()->isEnabled(); }, true},
        {"LUT switch", [&] { p.lut->Header()->EnableBox()->setChecked(true); },
         [&] { return camera->GetLUTParams().GetEnabled(); }, true},
        {"photographic exposure switch", [&] { p.photographicExposure->Header()->EnableBox()->setChecked(true); },
         [&] { return camera->GetPhysicalCameraParams().GetEnabled(); }, true},
        // The Tinta looks and Denoise notifiers never refresh the view.
        {"tinta switch", [&] { p.tintaLooks->Header()->EnableBox()->setChecked(true); },
         [&] { return camera->GetTintaLooksParams().GetEnabled(); }, false},
        // Bokeh and Denoise have no display setters: the camera keeps its values.
        {"focus distance", [&] { p.focusDistance->SetValue(42.0f, false); },
         [&] { return camera->GetDOFParams() == LW_DOFParams_GetDefaults(); }, true},
        {"denoise AOVs", [&] { p.denoiseAOVs->setChecked(false); }, [&] { return true; }, false},
        {"engine", [&] { p.engine->setCurrentIndex(2); }, [&] { return true; }, false},
        // The General group reaches only its window slots.
        {"apply to file output", [&] { p.apply8BitSaves->setChecked(false); }, [&] { return true; }, false},
        // The switch re-sends the post-effect groups' values, which refresh the view.
        {"enable PostFX", [&] { p.enablePostFX->setChecked(false); }, [&] { return true; }, true},
        {"H. Align", [&] { p.hAlign->setCurrentIndex(0); }, [&] { return true; }, false},
    };
    for (const auto& c : cases) {
        // Window and counter are shared by all cases, so the count starts again at 0 before each
        // edit.
        refreshed = 0;
        c.edit();
        EXPECT_TRUE(c.reached()) << c.what;
        EXPECT_EQ(refreshed > 0, c.notifies) << c.what;
    }
}

TEST(RenderViewSettingsPanel, AnEditedCurveGoesToTheViewsCurveOfItsChannel)
{
    RenderView window;
    const RenderViewSettingsPanel& p = window.GetUi().settings;
    LWCamera* camera = window.GetUi().view->GetCamera(0);
    // A rebuilt channel is what the editor reports.
    ASSERT_TRUE(p.curve->InsertPoint(QPointF(0.5, 0.8), 0, true));
    // Inserting the point changes the editor's curve; the rebuild of the channel is what sends it
    // on to the camera. Channel 0 is red.
    p.curve->Curve()->Rebuild(0);
    const LWArray<LWVector2>& red = camera->GetColorControlParams().GetRedCurve();
    // Two end points and the inserted one. The new point has x 0.5, between the ends, so it is
    // found at index 1.
    ASSERT_EQ(red.size(), 3u);
    EXPECT_NEAR(red[1].x, 0.5f, 1e-4f);
    EXPECT_NEAR(red[1].y, 0.8f, 1e-4f);
    // Green still has its two end points, so the rebuild sent only the channel it was given.
    EXPECT_EQ(camera->GetColorControlParams().GetGreenCurve().size(), 2u);
    // Channel 3 is the combined RGB curve, which the camera keeps apart from the three colour
    // curves.
    ASSERT_TRUE(p.curve->InsertPoint(QPointF(0.25, 0.1), 3, true));
    p.curve->Curve()->Rebuild(3);
    EXPECT_EQ(camera->GetColorControlParams().GetRGBCurve().size(), 3u);
}

TEST(RenderViewSettingsPanel, ResetKeepsTheOcioListsPushedAfterTheStart)
{
    // The OCIO combos are empty while the default presets are read; the host fills them later.
    QTemporaryDir folder;
    PresetStyle style((folder.path() + "/rv").toStdString());
    // The variable stays cleared for the whole test, since each of the five windows has to take
    // its presets from the style provider's folder.
    const QByteArray previous = qgetenv("LORVANE_PRESET_DIR");
    qunsetenv("LORVANE_PRESET_DIR");
    // The first starts make the preset folder and write the default file (with empty texts, the
    // lists being empty then); the last reads it back.
    for (int start = 1; start <= 3; ++start) {
        RenderView window(nullptr, Qt::WindowFlags(), &style);
        const RenderViewSettingsPanel& p = window.GetUi().settings;
        // P3 and Film are the second entries and are made current on purpose of the check below: a
        // reset that did nothing would leave them selected, while a working one goes back to sRGB
        // and Raw.
        window.SetOcioDisplaysAndViews({"sRGB", "P3"}, {"Raw", "Film"}, "P3", "Film");
        p.colorManagement->ResetWidgetsToDefault();
        // The reset may change the selection but must leave the entries that the host pushed.
        EXPECT_EQ(p.ocioDisplay->count(), 2) << "start " << start;
        // The default file holds an empty text for this combo, which matches no entry, so the
        // reset falls back to default index 0, the first display.
        EXPECT_EQ(p.ocioDisplay->currentText(), "sRGB") << "start " << start;
        EXPECT_EQ(p.ocioView->currentText(), "Raw") << "start " << start;
    }
    // A display saved as the default is found once the lists are there.
    {
        // Each window lives in its own block, so this one is gone before the next is built and
        // reads the file saved here.
        RenderView window(nullptr, Qt::WindowFlags(), &style);
        const RenderViewSettingsPanel& p = window.GetUi().settings;
        window.SetOcioDisplaysAndViews({"sRGB", "P3"}, {"Raw", "Film"}, "P3", "Film");
        // The folder is named after the group's title, Color Management, and not after its key
        // colorManagement.
        const QString file = p.colorManagement->PresetFolder() + "/" + p.colorManagement->Title() + "/default.json";
        // The file must already be there from the earlier starts, which shows that the save below
        // replaces the real default file and does not create a stray one.
        ASSERT_TRUE(QFileInfo(file).isFile());
        // Writes the current selection, P3 and Film, as the new default.
        ASSERT_TRUE(p.colorManagement->SavePreset(file));
    }
    {
        RenderView window(nullptr, Qt::WindowFlags(), &style);
        const RenderViewSettingsPanel& p = window.GetUi().settings;
        // This time sRGB and Raw are current, and they are also the first entries. P3 and Film
        // after the reset can therefore only come from the saved file.
        window.SetOcioDisplaysAndViews({"sRGB", "P3"}, {"Raw", "Film"}, "sRGB", "Raw");
        p.colorManagement->ResetWidgetsToDefault();
        EXPECT_EQ(p.ocioDisplay->currentText(), "P3");
        EXPECT_EQ(p.ocioView->currentText(), "Film");
    }
    qputenv("LORVANE_PRESET_DIR", previous);
}

TEST(RenderViewSettingsPanel, GrabOfTheWindowWithThePanelShown)
{
    // The host's usual 9 point interface font (offscreen Qt's default is larger), for this test.
    struct ScopedFont {
        // The member initializer stores the application's font before the constructor body
        // replaces it. The destructor also runs when an ASSERT leaves the test early, and since
        // this object is declared before the window, the window is destroyed first.
        QFont old = QApplication::font();
        ScopedFont()
        {
            QFont small = old;
            small.setPointSize(9);
            QApplication::setFont(small);
        }
        ~ScopedFont() { QApplication::setFont(old); }
    } font;
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    // Tall enough for the whole panel.
    window.resize(1000, 1300);
    ui.settingsPanel->show();
    // Two groups opened to show their controls beside the ones open from the start.
    ui.settings.photographicExposure->Header()->ArrowButton()->setChecked(true);
    ui.settings.bloom->Header()->ArrowButton()->setChecked(true);
    window.show();
    // The layouts settle while the pending events are handled; geometry read before this could
    // still be the old one.
    QCoreApplication::processEvents();

    EXPECT_EQ(ui.settingsPanel->width(), 300);
    // The groups run down the panel in their order, none overlapping the next.
    int lastBottom = -1;
    // Starting from -1 lets the first group begin at 0. QRect::bottom() is the last row inside the
    // rectangle, so groups that touch pass: one of height 40 at 0 ends at 39, and the next may
    // start at 40.
    for (LWMinimizeWidget* group : ui.settings.PanelOrder()) {
        const QRect r = group->geometry();
        EXPECT_GT(r.top(), lastBottom) << group->Name().toStdString();
        lastBottom = r.bottom();
    }
    const QImage grab = window.grab().toImage();
    ASSERT_FALSE(grab.isNull());
    // A grab is measured in device pixels, so this equality holds for a device pixel ratio of 1.
    EXPECT_EQ(grab.size(), QSize(1000, 1300));
    // Saving the picture is optional: without the variable the pointer is null and only the checks
    // run.
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
        EXPECT_TRUE(grab.save(QDir(dir).filePath("settings_panel.png")));
    }
}

// Runs check at the host's 9 point interface font and at offscreen Qt's larger default, the
// application's font put back after each.
static void AtBothInterfaceFonts(const std::function<void()>& check)
{
    // Zero stands for leaving the application's font as it is, not for a font size.
    for (int points : {9, 0}) {
        const QFont old = QApplication::font();
        if (points) {
            QFont small = old;
            small.setPointSize(points);
            QApplication::setFont(small);
        }
        // The callbacks build their window themselves, so its widgets start out with the font set
        // here. A failed ASSERT inside a callback returns only from the callback, and the font is
        // still put back below.
        check();
        QApplication::setFont(old);
    }
}

TEST(RenderViewSettingsPanel, EveryGroupTitleShowsWhole)
{
    // At the host's 9 point interface font and at offscreen Qt's larger default; a long source
    // name takes only the room the title leaves.
    AtBothInterfaceFonts([&] {
        RenderView window;
        const RenderViewUi& ui = window.GetUi();
        window.resize(1000, 1300);
        ui.settingsPanel->show();
        // Set before the window is shown, so the first layout already has to share the header
        // between the title and this long text.
        ui.settings.colorControls->Header()->SetSourceLabel("A Camera With A Rather Long Name");
        window.show();
        QCoreApplication::processEvents();
        for (LWMinimizeWidget* group : ui.settings.PanelOrder()) {
            const QLabel* title = group->Header()->TitleLabel();
            ASSERT_NE(title, nullptr);
            // The width the complete title takes in its own font. It is compared with the contents
            // rectangle, which leaves out the label's frame and margins.
            const int needed = title->fontMetrics().horizontalAdvance(title->text());
            EXPECT_GE(title->contentsRect().width(), needed)
                << title->text().toStdString() << " at " << title->font().pointSize() << " points";
            // A header could also make room for everything by growing beyond its group, where it
            // would be cut off, so its width is limited as well.
            EXPECT_LE(group->Header()->width(), group->width()) << title->text().toStdString();
        }
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            // The point size in the name keeps the two passes from overwriting each other's
            // picture; the first writes settings_titles_9pt.png.
            const QString file = QString("settings_titles_%1pt.png").arg(QApplication::font().pointSize());
            EXPECT_TRUE(ui.settingsPanel->grab().save(QDir(dir).filePath(file)));
        }
    });
}

// Every value field shows its whole number (no leading digits scrolled away) at the host's 9 point
// font and at offscreen Qt's larger default: the room the style leaves for the text inside the
// frame against the text's width.
TEST(RenderViewSettingsPanel, EveryValueFieldShowsItsWholeNumber)
{
    AtBothInterfaceFonts([&] {
        RenderView window;
        const RenderViewUi& ui = window.GetUi();
        window.resize(1280, 1300);
        ui.settingsPanel->show();
        // Opens every group, because the fields in a collapsed body are hidden and would be
        // skipped below.
        for (LWMinimizeWidget* group : ui.settings.PanelOrder())
            group->Header()->ArrowButton()->setChecked(true);
        window.show();
        QCoreApplication::processEvents();
        int checked = 0;
        for (const LWResetLineEdit* field : ui.settingsPanel->findChildren<LWResetLineEdit*>()) {
            // Skips fields that are hidden inside the panel, such as those of the denoise sliders
            // while the engine is None, and fields without text, which have nothing to cut.
            if (!field->isVisibleTo(ui.settingsPanel) || field->text().isEmpty())
                continue;
            QStyleOptionFrame option;
            option.initFrom(field);
            // initFrom() fills in only what all widgets share, so the frame width has to be set by
            // hand for the style to take the frame off the contents rectangle.
            option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
            const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
            // The text margins are not part of the style's rectangle and come off separately. A
            // rectangle 60 pixels wide with margins of 3 on each side leaves 60 - 3 - 3 - 4 = 50
            // for the text.
            const QMargins margins = field->textMargins();
            // The line edit's own 2 pixels either side of the text.
            const int room = contents.width() - margins.left() - margins.right() - 4;
            EXPECT_GE(room, field->fontMetrics().horizontalAdvance(field->text()))
                << field->parentWidget()->objectName().toStdString() << " \"" << field->text().toStdString()
                << "\" at " << field->font().pointSize() << " points";
            ++checked;
        }
        // Guards against an empty pass: if the search found no fields or skipped nearly all of
        // them, the loop would have nothing to fail on.
        EXPECT_GT(checked, 20);
    });
}

} // namespace

namespace {

// A shown text that does not fit its room fails; a cut one must end in the ellipsis and carry the
// whole text as its tooltip.
void ExpectFitsOrElided(const QString& shown, const QString& tooltip, const QString& full, int room,
                        const QFontMetrics& fm)
{
    // Applies to whole and cut texts alike, so a cut text that is still too wide fails too.
    EXPECT_LE(fm.horizontalAdvance(shown), room) << shown.toStdString() << " at " << fm.height() << " px";
    // An uncut text must not have a tooltip. This also catches one left over from a time when the
    // text was cut.
    if (shown == full) {
        EXPECT_TRUE(tooltip.isEmpty()) << shown.toStdString();
        return;
    }
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The ellipsis is a single character, so dropping the last one leaves the kept part, which
    // must be the beginning of the full text: "Bloom Thr" for "Bloom Threshold".
    EXPECT_TRUE(full.startsWith(shown.left(shown.size() - 1))) << shown.toStdString();
    EXPECT_EQ(tooltip.toStdString(), full.toStdString());
}

// Every row label and check box of the panel, at both interface fonts, every group open.
TEST(RenderViewSettingsPanel, EveryLabelFitsOrIsElidedWithItsTextAsTooltip)
{
    // Counted over both fonts together, since a single pass may well have room for every label.
    // The number of texts checked is counted for each pass on its own.
    int elided = 0;
    AtBothInterfaceFonts([&] {
        RenderView window;
        const RenderViewUi& ui = window.GetUi();
        window.resize(1280, 1300);
        ui.settingsPanel->show();
        for (LWMinimizeWidget* group : ui.settings.PanelOrder())
            group->Header()->ArrowButton()->setChecked(true);
        window.show();
        QCoreApplication::processEvents();
        int checked = 0;
        for (LWMinimizeWidget* group : ui.settings.PanelOrder()) {
            // The group's entries (presets, the files' metadata) keep the whole texts as keys.
            std::vector<LWBlockSinkMetadataEntry> entries;
            // Collects the group's entries after the layout has settled, when labels are already
            // cut, so a key taken from the shown text by mistake would be noticed.
            group->AppendGroupEntries(entries);
            // Tells whether an entry is stored under exactly this full text; a name that is merely
            // similar or shortened does not count.
            const auto keyed = [&](const QString& full) {
                for (const LWBlockSinkMetadataEntry& e : entries)
                    if (e.name == full.toStdString())
                        return true;
                return false;
            };
            for (const LWElidedLabel* label : group->ContentWidget()->findChildren<LWElidedLabel*>()) {
                // Labels hidden together with their controls, such as those of the unused denoise
                // sliders, have no meaningful width to check.
                if (!label->isVisibleTo(ui.settingsPanel))
                    continue;
                ExpectFitsOrElided(label->text(), label->toolTip(), label->FullText(), label->contentsRect().width(),
                                   label->fontMetrics());
                if (label->text() != label->FullText()) {
                    ++elided;
                    // Cutting a label must stay a matter of display. If the shortened text became
                    // the key, stored values would no longer be found at another font size or
                    // panel width.
                    EXPECT_TRUE(keyed(label->FullText())) << label->FullText().toStdString();
                }
                ++checked;
            }
            // A check box carries its own text and has no label beside it, so it is not covered by
            // the loop above.
            for (LWCheckBox* box : group->ContentWidget()->findChildren<LWCheckBox*>()) {
                if (!box->isVisibleTo(ui.settingsPanel))
                    continue;
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                // The style's contents rectangle is the part beside the indicator, so its width is
                // the room for the text; the width of the whole box would be too generous.
                const int room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
                ExpectFitsOrElided(box->text(), box->toolTip(), box->FullText(), room, box->fontMetrics());
                if (box->text() != box->FullText()) {
                    ++elided;
                    EXPECT_TRUE(keyed(box->FullText())) << box->FullText().toStdString();
                }
                ++checked;
            }
        }
        // As both loops skip what is hidden, this makes sure that enough texts were left for the
        // pass to mean something.
        EXPECT_GT(checked, 20);
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            const QString file = QString("settings_labels_%1pt.png").arg(QApplication::font().pointSize());
            EXPECT_TRUE(ui.settingsPanel->grab().save(QDir(dir).filePath(file)));
        }
    });
    // Offscreen Qt's larger font leaves some of them too little room.
    EXPECT_GT(elided, 0);
}

} // namespace

namespace {

// The notes box below the snapshot list, at both interface fonts: the lines its view has room
// for are drawn whole and nothing of the next one shows above the buttons.
TEST(RenderViewSnapshotNotes, TheNotesBoxShowsWholeLines)
{
    AtBothInterfaceFonts([&] {
        RenderView window;
        const RenderViewUi& ui = window.GetUi();
        window.resize(1280, 900);
        // The notes box is part of the snapshot panel, which has to be open for the box to be laid
        // out and drawn.
        window.showSnapshotPanel(true);
        QStringList lines;
        for (int i = 1; i <= 12; ++i)
            lines << QString("Line %1 of the notes").arg(i);
        ui.notesView->setPlainText(lines.join('\n'));
        window.show();
        QCoreApplication::processEvents();

        const QWidget* port = ui.notesView->viewport();
        // The viewport's rectangle in the coordinates of snapshotLabelWidget, because that is the
        // widget grabbed below and pixels are looked up in its picture.
        const QRect box(port->mapTo(ui.snapshotLabelWidget, QPoint(0, 0)), port->size());
        QTextDocument* document = ui.notesView->document();
        int whole = 0, wholeBottom = 0;
        // Each line of plain text is a block of its own. The view is not scrolled, so the blocks'
        // document coordinates can be compared directly with the viewport's height.
        for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
            const QRectF r = document->documentLayout()->blockBoundingRect(b);
            // The first block that ends below the viewport would be cut, and so would those after
            // it, so the count stops here.
            if (r.bottom() > port->height())
                break;
            ++whole;
            // Rounded up, so that a pixel row partly covered by the last whole line still belongs
            // to it: a bottom edge at 47.3 gives 48, and the search for stray ink starts at row
            // 48.
            wholeBottom = int(std::ceil(r.bottom()));
        }
        const int points = QApplication::font().pointSize();
        // Without a minimum, a box too small for any line would pass by showing nothing.
        EXPECT_GE(whole, 3) << points << " points";
        const QImage grab = ui.snapshotLabelWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            EXPECT_TRUE(grab.save(QDir(dir).filePath(QString("notes_box_%1pt.png").arg(points))));
        }
        // Text pixels: far from the background at the view's right edge, where no line reaches.
        const QRgb background = grab.pixel(box.right() - 2, box.top() + box.height() / 2);
        // Counts the pixels in the left half of the box, where the lines begin, whose grey value
        // is more than 48 away from the background. from is included and to is not, both measured
        // from the top of the viewport, and rows below the picture are left out.
        auto ink = [&](int from, int to) {
            int n = 0;
            for (int y = box.top() + from; y < box.top() + to && y < grab.height(); ++y)
                for (int x = box.left(); x < box.left() + box.width() / 2; ++x)
                    n += std::abs(qGray(grab.pixel(x, y)) - qGray(background)) > 48;
            return n;
        };
        // Shows that the measurement sees text at all. Without it, an undrawn box would pass the
        // next check with a count of 0.
        EXPECT_GT(ink(0, wholeBottom), 0) << "the whole lines are drawn";
        // From the end of the last whole line to the bottom of the box there must be no ink, which
        // is where the top of a cut line would appear.
        EXPECT_EQ(ink(wholeBottom, box.height()), 0)
            << "a cut line below line " << whole << " at " << points << " points (" << box.height() - wholeBottom
            << " px)";
    });
}

} // namespace
