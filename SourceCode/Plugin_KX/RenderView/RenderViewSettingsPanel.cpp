/*
 * Builds the groups of the render view's settings panel, wires their controls and handles some of
 * the resulting changes. BuildAll runs one builder per group; each gets its widget and a change
 * callback from MakeGroup, creates its controls and stores the pointers in the shared settings
 * record. Many controls carry two connections: a setter bound to the view, and the callback that
 * tells the window which group was edited. Controls without a view setter reach the window through
 * the callback or a slot. The view has to exist before building and must outlive the controls,
 * since the setters hold a plain pointer to it. The slots at the end find the controls again
 * through the window's record.
 */
#include "RenderView/RenderViewSettingsPanel.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"

#include <lw/lwpostfx.h>

#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cfloat>
#include <functional>

namespace {

// The colour handed to the two tint pickers and the whitepoint picker when they are built.
const QColor kWhite(255, 255, 255, 255);

} // namespace

// The order of the groups in the panel, which is not the order BuildAll creates them in:
// photographicExposure is fifth here but built eighth. A new group has to be added here and
// counted in kGroupCount; if just the count is raised, the last entry is null.
std::array<LWMinimizeWidget*, RenderViewSettingsPanel::kGroupCount> RenderViewSettingsPanel::PanelOrder() const
{
    return {general, colorManagement, lut,   colorControls, photographicExposure, bloom,
            flare,   streak,          bokeh, denoise,       tintaLooks,           renderInfo};
}

// Keeps references to the window and the record and owns neither, so the builder must not outlive
// them.
RenderViewSettingsBuilder::RenderViewSettingsBuilder(RenderView& window, RenderViewSettingsPanel& record,
                                                     QWidget* content, QScrollArea* scroll)
    : m_window(window), m_record(record), m_content(content), m_scroll(scroll)
{
}

// Creates the groups and fills the record; where they appear in the panel is PanelOrder's concern.
// Calling it again would create a second set of widgets and overwrite the recorded pointers.
void RenderViewSettingsBuilder::BuildAll()
{
    BuildGeneral();
    BuildColorManagement();
    BuildLut();
    BuildColorControls();
    BuildBloom();
    BuildStreak();
    BuildFlare();
    BuildPhotographicExposure();
    BuildBokeh();
    BuildDenoise();
    BuildTintaLooks();
    BuildRenderInfo();
}

// Creates a group widget from its spec and returns the callback for its controls through notify.
// The spec is taken by value because its display switch is moved into the widget.
LWMinimizeWidget* RenderViewSettingsBuilder::MakeGroup(GroupSpec spec, LWChangeNotify& notify)
{
    // The icon and the folder serve the presets, so a group without presets gets empty strings.
    const QString icon = spec.presets ? QString::fromUtf8(m_window.m_style->GetIconPath(27).c_str()) : QString();
    const QString folder = spec.presets ? m_window.m_lastLocations[4] : QString();
    auto* group = new LWMinimizeWidget(m_content, spec.title, spec.name, spec.enableBox, spec.expanded, spec.enabled,
                                       m_window.m_uiScale, std::move(spec.displaySwitch), spec.presets, icon, folder);
    // Stays empty for a group without a notifier, whatever the caller passed in.
    notify = {};
    if (spec.notifier) {
        // Copies the window pointer and the method pointer, not the spec, which ends with this
        // function while the controls keep their copies of the callback. The group itself gets the
        // same one, so its own changes and those of its controls arrive at the same method.
        notify = [w = &m_window, n = spec.notifier](int kind) { (w->*n)(kind); };
        group->SetChangeCallback(&m_window, notify);
    }
    return group;
}

// Read from the window at each call, so the window's view must be set before a builder binds
// setters to it.
NewLWFrameBuffer* RenderViewSettingsBuilder::View() const
{
    return m_window.m_ui->view;
}

// These three switches belong to the window, not to one effect: the group has no display switch
// and no notifier, the boxes carry empty setters, and the slots connected below do the work.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildGeneral()
{
    RenderView* const w = &m_window;
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"General", "general", false, true, true, false, {}, nullptr}, notify);
    RenderViewSettingsPanel& r = m_record;
    r.general = group;
    // Starts from the window's current state and not from a fixed default, so the box agrees with
    // the property from the beginning.
    r.apply8BitSaves =
        new LWCheckBox(group, "Apply to file output", "apply8BitSaves", m_window.m_postFxToFileOutput, {}, w, {});
    r.overrideBeauty = new LWCheckBox(group, "Apply to non-beauty AOVs", "overrideBeauty", false, {}, w, {});
    r.enablePostFX = new LWCheckBox(group, "Enable PostFX", "enablePostFX", true, {}, w, {});
    // If the box is set to the value the property already has, the setter returns at once, so the
    // two cannot chase each other.
    QObject::connect(r.apply8BitSaves, &QCheckBox::toggled, w, &RenderView::setApplyPostFXtoFileOutputEnabled);
    QObject::connect(r.overrideBeauty, &QCheckBox::toggled, w, &RenderView::on_overrideBeautyCheckBox_toggled);
    QObject::connect(r.enablePostFX, &QCheckBox::toggled, w, &RenderView::on_postFX_toggled);
    return group;
}

// The group has neither a view setter nor a notifier; a choice reaches the window through the two
// connections below. RenderView::SetOcioDisplaysAndViews fills the combos with their signals
// blocked, so filling does not count as a choice.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildColorManagement()
{
    RenderView* const w = &m_window;
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Color Management", "colorManagement", false, true, false, true, {}, nullptr}, notify);
    RenderViewSettingsPanel& r = m_record;
    r.colorManagement = group;
    // Filled from the OCIO configuration once the host gives one.
    r.ocioDisplay = new LWComboBox(group, "Display", "ocioDisplay", 0, {}, {}, false);
    r.ocioView = new LWComboBox(group, "View", "ocioView", 0, {}, {}, false);
    // The slots take the entry's text.
    LWComboBox* display = r.ocioDisplay;
    LWComboBox* viewCombo = r.ocioView;
    // The signal carries a row while the slot wants the name, so the lambda looks the text up;
    // with no selection the row is -1 and the text empty. QOverload names the int version, as the
    // signal has a second overload in Qt 5.
    QObject::connect(display, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     [w, display](int index) { w->on_ocioDisplayChanged(display->itemText(index)); });
    QObject::connect(viewCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     [w, viewCombo](int index) { w->on_ocioViewChanged(viewCombo->itemText(index)); });
    return group;
}

// The checkboxes and the strength slider act on the view directly and then share the group's
// notifier. The file chooser and the file combo go through window methods instead, since choosing
// a file involves paths and loading.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildLut()
{
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"LUT", "lut", true, false, false, true, std::bind_front(&NewLWFrameBuffer::SetLut, view),
                            &RenderView::OnLutEdited},
                  notify);
    RenderViewSettingsPanel& r = m_record;
    r.lut = group;
    // The proposed path is put together from the window's remembered LUT location and a file name.
    r.lutFile =
        new LWFileChooser(group, "LUT Location", "lutFile", m_window.m_lastLocations[2] + "//Tovrik_Advantix_100.cube",
                          [w](const QString& path, int side) { w->OnLutFileEdited(path, side); });
    // Starts empty. RenderView::setLutFile later reads the selected entry's user data as a path,
    // so whoever fills the combo must store the path there.
    r.lutSetting = new LWComboBox(group, "LUT File", "lutSetting", 0, {}, {}, false);
    r.convertToLogBeforeLUT =
        new LWCheckBox(group, "Convert to log space before applying LUT", "convertToLogBeforeLUT", false,
                       std::bind_front(&NewLWFrameBuffer::SetLutLogInput, view), w, notify);
    r.gammaBeforeLut = new LWCheckBox(group, "Apply color management before LUT", "gammaBeforeLut", false,
                                      std::bind_front(&NewLWFrameBuffer::SetGammaBeforeLut, view), w, notify);
    r.lutStrength = new LWSliderF(group, "Lut Strength", "lutStrength", 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 3,
                                  std::bind_front(&NewLWFrameBuffer::SetLutStrength, view), w, notify);

    // Connected by name, so the signal and the slot are looked up at run time: after renaming
    // lutEnableToggle this line still compiles, but the switch would no longer reach the window.
    group->Header()->ConnectHeaderSignal(2, SIGNAL(toggled(bool)), w, SLOT(lutEnableToggle(bool)));
    // Typing a path takes effect when the field is left or Enter is pressed, not at each key, so
    // half typed paths are not tried.
    QObject::connect(r.lutFile->PathField(), &QLineEdit::editingFinished, w,
                     &RenderView::on_lutFileEdit_editingFinished);
    QObject::connect(r.lutFile->BrowseButton(), &QPushButton::clicked, w, &RenderView::on_lutFileButton_clicked);
    QObject::connect(r.lutSetting, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     &RenderView::on_lutCombo_currentIndexChanged);
    return group;
}

// The initial values and the enabled state come from the library's default parameters, so the
// controls start out in agreement with them.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildColorControls()
{
    const LWColorControlParams& d = LW_ColorControlParams_GetDefaults();
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group = MakeGroup(
        GroupSpec{"Color Controls", "colorControls", true, false, d.GetEnabled(), true,
                  std::bind_front(&NewLWFrameBuffer::SetColorControls, view), &RenderView::OnColorControlsEdited},
        notify);
    RenderViewSettingsPanel& r = m_record;
    r.colorControls = group;
    // The first pair is the soft range of the slider, the second the hard limits: exposure slides
    // from -4 to 4 but can be taken as far as -64 and 64. Where both pairs are equal, as for
    // contrast, the range cannot widen.
    r.exposure = new LWSliderF(group, "Exposure", "exposure", -4.0f, 4.0f, -64.0f, 64.0f, d.GetExposure(), 2,
                               std::bind_front(&NewLWFrameBuffer::SetExposure, view), w, notify);
    r.contrast = new LWSliderF(group, "Contrast", "contrast", -1.0f, 1.0f, -1.0f, 1.0f, d.GetContrast(), 2,
                               std::bind_front(&NewLWFrameBuffer::SetContrast, view), w, notify);
    // The curve does not use the group's callback. It needs to pass its points, the channel and
    // the side, so it has a window method of its own.
    r.curve = new LWCurveWidget(group, "curve", w, [w](const LWArray<LWVector2>& points, int32_t channel, int side) {
        w->OnCurveEdited(points, channel, side);
    });
    // Scrolling the panel clears the selection of curve points.
    QObject::connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, r.curve,
                     &LWCurveWidget::on_clearSelected);
    r.applyColorControlsToAlpha =
        new LWCheckBox(group, "Apply Color Controls to Alpha", "applyColorControlsToAlpha", false,
                       std::bind_front(&NewLWFrameBuffer::SetApplyColorControlsToAlpha, view), w, notify);
    // This concerns post effects as a whole but is wired here, so removing this group would also
    // cut the window off from the view's postFXUpdated signal.
    QObject::connect(view, &NewLWFrameBuffer::postFXUpdated, w, &RenderView::on_postFXUpdated);
    return group;
}

// Each control changes its value in the view through a bound setter and reports the edit through
// OnBloomEdited.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildBloom()
{
    const LWBloomParams& d = LW_BloomParams_GetDefaults();
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Bloom", "bloom", true, false, d.GetEnabled(), true,
                            std::bind_front(&NewLWFrameBuffer::SetBloom, view), &RenderView::OnBloomEdited},
                  notify);
    RenderViewSettingsPanel& r = m_record;
    r.bloom = group;
    r.bloomThreshold =
        new LWSliderF(group, "Bloom Threshold", "bloomThreshold", 0.0f, 50.0f, 0.0f, 50.0f, d.GetThreshold(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetBloomThreshold, view), w, notify);
    r.bloomSoftness = new LWSliderF(group, "Bloom Softness", "bloomSoftness", 0.0f, 1.0f, 0.0f, 1.0f, d.GetSoftness(),
                                    3, std::bind_front(&NewLWFrameBuffer::SetBloomSoftness, view), w, notify);
    // One picker edits kTintCount colours, so its getter takes an index. The clipboard and the
    // active eyedropper are passed by address and are the same for all three pickers in the panel:
    // a colour copied in one can be pasted in another, and they share one record of the eyedropper
    // in use.
    r.bloomTint = new LWColorPicker(
        group, "Bloom Tint", "bloomTint", kWhite, &m_window.m_colorClipboard, m_window.m_uiScale,
        LWBloomParams::kTintCount, view, std::bind_front(&NewLWFrameBuffer::SetBloomTint, view),
        [view](LWVector3& out, int index) { out = view->GetBloomTint(index); }, &m_window.m_activeEyedropper,
        m_window.GetIcon(26), w, notify);
    r.bloomIntensity =
        new LWSliderF(group, "Bloom Intensity", "bloomIntensity", 0.0f, 4.0f, 0.0f, 4.0f, d.GetIntensity(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetBloomIntensity, view), w, notify);
    return group;
}

// Follows the pattern of the bloom group, with two controls for whole numbers added.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildStreak()
{
    const LWStreakParams& d = LW_StreakParams_GetDefaults();
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Streak", "streak", true, false, d.GetEnabled(), true,
                            std::bind_front(&NewLWFrameBuffer::SetStreak, view), &RenderView::OnStreakEdited},
                  notify);
    RenderViewSettingsPanel& r = m_record;
    r.streak = group;
    r.streakThreshold =
        new LWSliderF(group, "Streak Threshold", "streakThreshold", 0.0f, 50.0f, 0.0f, 50.0f, d.GetThreshold(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetStreakThreshold, view), w, notify);
    // The tail starts at 0.25 in both ranges, so zero cannot be reached even by typing.
    r.streakTail = new LWSliderF(group, "Streak Tail", "streakTail", 0.25f, 1.0f, 0.25f, 1.0f, d.GetTail(), 3,
                                 std::bind_front(&NewLWFrameBuffer::SetStreakTail, view), w, notify);
    r.streakSoftness =
        new LWSliderF(group, "Streak Softness", "streakSoftness", 0.0f, 1.0f, 0.0f, 1.0f, d.GetSoftness(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetStreakSoftness, view), w, notify);
    // The count is a whole number from 1 to 8, hence the integer slider and the cast of the
    // default.
    r.streakNumber = new LWSlider(group, "Streak Number", "streakNumber", 1, 8, 1, 8, int(d.GetNumber()),
                                  std::bind_front(&NewLWFrameBuffer::SetStreakNumber, view), w, notify);
    // The dial ends at 359, since 360 would be the same direction as 0.
    r.streakAngle = new LWDial(group, "Streak Angle", "streakAngle", 0, 359, true, d.GetAngle(),
                               std::bind_front(&NewLWFrameBuffer::SetStreakAngle, view), w, notify);
    r.streakIntensity =
        new LWSliderF(group, "Streak Intensity", "streakIntensity", 0.0f, 4.0f, 0.0f, 4.0f, d.GetIntensity(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetStreakIntensity, view), w, notify);
    return group;
}

// Built like the bloom group, with its own defaults and notifier. The ranges differ, though: flare
// intensity ends at 1 where bloom and streak go up to 4.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildFlare()
{
    const LWFlareParams& d = LW_FlareParams_GetDefaults();
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Flare", "flare", true, false, d.GetEnabled(), true,
                            std::bind_front(&NewLWFrameBuffer::SetFlare, view), &RenderView::OnFlareEdited},
                  notify);
    RenderViewSettingsPanel& r = m_record;
    r.flare = group;
    r.flareThreshold =
        new LWSliderF(group, "Flare Threshold", "flareThreshold", 0.0f, 50.0f, 0.0f, 50.0f, d.GetThreshold(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetFlareThreshold, view), w, notify);
    r.flareSoftness = new LWSliderF(group, "Flare Softness", "flareSoftness", 0.0f, 1.0f, 0.0f, 1.0f, d.GetSoftness(),
                                    3, std::bind_front(&NewLWFrameBuffer::SetFlareSoftness, view), w, notify);
    r.flareChromatic =
        new LWSliderF(group, "Flare Chromatic", "flareChromatic", 0.0f, 10.0f, 0.0f, 10.0f, d.GetChromatic(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetFlareChromatic, view), w, notify);
    r.flareSize = new LWSliderF(group, "Flare Size", "flareSize", 0.0f, 1.0f, 0.0f, 1.0f, d.GetSize(), 3,
                                std::bind_front(&NewLWFrameBuffer::SetFlareSize, view), w, notify);
    r.flareHalo = new LWSliderF(group, "Flare Halo", "flareHalo", 0.0f, 1.0f, 0.0f, 1.0f, d.GetHalo(), 3,
                                std::bind_front(&NewLWFrameBuffer::SetFlareHalo, view), w, notify);
    // Shares the clipboard and the eyedropper with the other pickers; the getter reads the flare's
    // own tints from the view.
    r.flareTint = new LWColorPicker(
        group, "Flare Tint", "flareTint", kWhite, &m_window.m_colorClipboard, m_window.m_uiScale,
        LWFlareParams::kTintCount, view, std::bind_front(&NewLWFrameBuffer::SetFlareTint, view),
        [view](LWVector3& out, int index) { out = view->GetFlareTint(index); }, &m_window.m_activeEyedropper,
        m_window.GetIcon(26), w, notify);
    r.flareIntensity =
        new LWSliderF(group, "Flare Intensity", "flareIntensity", 0.0f, 1.0f, 0.0f, 1.0f, d.GetIntensity(), 3,
                      std::bind_front(&NewLWFrameBuffer::SetFlareIntensity, view), w, notify);
    return group;
}

// The group starts switched off by a fixed value, where colour controls, bloom, streak and flare
// ask their defaults. The values of the controls still come from the library's defaults.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildPhotographicExposure()
{
    const LWPhysicalCameraParams& d = LW_PhysicalCameraParams_GetDefaults();
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Photographic Exposure", "photographicExposure", true, false, false, true,
                            std::bind_front(&NewLWFrameBuffer::SetPhotographicExposure, view),
                            &RenderView::OnPhysicalCameraEdited},
                  notify);
    RenderViewSettingsPanel& r = m_record;
    r.photographicExposure = group;
    r.iso = new LWSliderF(group, "Film Speed (ISO)", "iso", 10.0f, 3200.0f, 10.0f, 3200.0f, d.GetISO(), 0,
                          std::bind_front(&NewLWFrameBuffer::SetIso, view), w, notify);
    // The minimum is 0.002 in both ranges, so the ratio can never be set to zero.
    r.shutterTimeRatio = new LWSliderF(group, "Shutter Time Ratio", "shutterTimeRatio", 0.002f, 8000.0f, 0.002f,
                                       8000.0f, d.GetShutterTimeRatio(), 1,
                                       std::bind_front(&NewLWFrameBuffer::SetShutterTimeRatio, view), w, notify);
    r.fstop = new LWSliderF(group, "f-Stop", "fstop", 1.0f, 22.0f, 1.0f, 22.0f, d.GetFStop(), 3,
                            std::bind_front(&NewLWFrameBuffer::SetFstop, view), w, notify);
    // A single colour, so this picker takes no count and its getter no index, unlike the tint
    // pickers.
    r.whitepoint = new LWColorPicker(
        group, "Whitepoint", "whitepoint", kWhite, &m_window.m_colorClipboard, m_window.m_uiScale, view,
        std::bind_front(&NewLWFrameBuffer::SetWhitepoint, view),
        [view](LWVector3& out) { out = view->GetWhitepoint(); }, &m_window.m_activeEyedropper, m_window.GetIcon(26), w,
        notify);
    // The hard maximum is the largest finite float: any typed value widens the soft range.
    r.vignetting = new LWSliderF(group, "Vignetting", "vignetting", 0.0f, 25.0f, 0.0f, FLT_MAX, d.GetVignetting(), 3,
                                 std::bind_front(&NewLWFrameBuffer::SetVignetting, view), w, notify);
    r.allowDesaturation = new LWCheckBox(group, "Allow Desaturation", "allowDesaturation", d.GetAllowDesaturation(),
                                         std::bind_front(&NewLWFrameBuffer::SetAllowDesaturation, view), w, notify);
    r.reinhardFactor = new LWSliderF(group, "Allowed Overexposure", "reinhardFactor", 0.0f, 1.0f, 0.0f, 1.0f,
                                     d.GetAllowedOverexposure(), 3,
                                     std::bind_front(&NewLWFrameBuffer::SetReinhardFactor, view), w, notify);
    r.blackCrushThreshold = new LWSliderF(group, "Black Crush Threshold", "blackCrushThreshold", 0.0f, 1.0f, 0.0f, 1.0f,
                                          d.GetBlackCrushThreshold(), 3,
                                          std::bind_front(&NewLWFrameBuffer::SetBlackCrushThreshold, view), w, notify);
    r.blackCrushAmount =
        new LWSliderF(group, "Black Crush Amount", "blackCrushAmount", 0.0f, 1.0f, 0.0f, 1.0f, d.GetBlackCrushAmount(),
                      3, std::bind_front(&NewLWFrameBuffer::SetBlackCrushAmount, view), w, notify);
    r.saturation = new LWSliderF(group, "Saturation", "saturation", 0.0f, 2.0f, 0.0f, 2.0f, d.GetSaturation(), 3,
                                 std::bind_front(&NewLWFrameBuffer::SetSaturation, view), w, notify);
    return group;
}

// Nothing here is bound to the view: the setters are empty and edits travel through OnDofEdited
// alone. The group starts switched off.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildBokeh()
{
    const LWDOFParams& d = LW_DOFParams_GetDefaults();
    RenderView* const w = &m_window;
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Bokeh", "bokeh", true, false, false, true, {}, &RenderView::OnDofEdited}, notify);
    RenderViewSettingsPanel& r = m_record;
    r.bokeh = group;
    r.deriveFromCamera =
        new LWCheckBox(group, "Derive Focus Distance from Camera", "deriveFromCamera", true, {}, w, notify);
    r.deriveFromCameraMode = new LWComboBox(group, "Derive From Camera", "deriveFromCamera", 0, {}, notify, false);
    r.deriveFromCameraMode->addItem("None", 0);
    r.deriveFromCameraMode->addItem("Distance", 1);
    r.deriveFromCameraMode->addItem("Distance and CoC", 2);
    // The combo is created with its entries but stays out of sight until something shows it.
    r.deriveFromCameraMode->SetHidden(true);
    // The slider covers 0 to 100 for fine control, while values up to 1000000 can still be
    // entered. The CoC radius and power sliders use the same ranges.
    r.focusDistance = new LWSliderF(group, "Focus Distance", "focusDistance", 0.0f, 100.0f, 0.0f, 1000000.0f,
                                    d.GetFocusDistance(), 2, {}, w, notify);
    r.cocRadius = new LWSliderF(group, "CoC Radius", "cocRadius", 0.0f, 100.0f, 0.0f, 1000000.0f, d.GetCoCRadius(), 3,
                                {}, w, notify);
    r.power = new LWSliderF(group, "Power", "power", 0.0f, 100.0f, 0.0f, 1000000.0f, d.GetPower(), 3, {}, w, notify);
    r.aspect = new LWSliderF(group, "Aspect", "aspect", 0.0f, 4.0f, 0.0f, 1000000.0f, d.GetAspect(), 3, {}, w, notify);
    r.bladeCount =
        new LWSlider(group, "Blade Count", "bladeCount", 0, 64, 0, 64, int(d.GetBladeCount()), {}, w, notify);
    r.bladeAngle =
        new LWSliderF(group, "Blade Angle", "bladeAngle", 0.0f, 1.0f, 0.0f, 1.0f, d.GetBladeAngle(), 3, {}, w, notify);

    QObject::connect(r.deriveFromCamera, &QCheckBox::toggled, w, &RenderView::on_bokehDerviveFromCamera_toggled);
    // Connected after the three entries are added, because the first entry added to an empty combo
    // moves its index from -1 to 0, which would already call the slot.
    QObject::connect(r.deriveFromCameraMode, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     &RenderView::on_bokehDerviveFromCameraCombo_currentIndexChanged);
    return group;
}

// Has no switch for the view: edits go to OnDenoiseEdited, and the chosen engine decides which of
// the controls are visible.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildDenoise()
{
    RenderView* const w = &m_window;
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Denoise", "denoise", false, false, false, true, {}, &RenderView::OnDenoiseEdited}, notify);
    RenderViewSettingsPanel& r = m_record;
    r.denoise = group;
    // A reset selects "Altus Single Pass".
    r.engine = new LWComboBox(group, "Engine", "engine", 1, {}, notify, true);
    r.denoiseAOVs = new LWCheckBox(group, "Denoise AOVs", "denoiseAOVs", true, {}, w, notify);
    r.autoCreateAOVs = new LWCheckBox(group, "Automatically create AOVs", "autoCreateAOVs", true, {}, w, notify);
    r.showAddBuffers = new LWCheckBox(group, "Show additional buffers in RV", "showAddBuffers", false, {}, w, notify);
    r.saveAddBuffers = new LWCheckBox(group, "Save additional buffers", "saveAddBuffers", false, {}, w, notify);
    r.kc1 = new LWSliderF(group, "kc1", "kc1", 0.0f, 5.0f, 0.0f, 5.0f, 0.45f, 3, {}, w, notify);
    r.kc2 = new LWSliderF(group, "kc2", "kc2", 0.0f, 5.0f, 0.0f, 5.0f, 0.45f, 3, {}, w, notify);
    r.kc4 = new LWSliderF(group, "kc4", "kc4", 0.0f, 5.0f, 0.0f, 5.0f, 0.45f, 3, {}, w, notify);
    r.kf = new LWSliderF(group, "kf", "kf", 0.0f, 5.0f, 0.0f, 5.0f, 0.6f, 3, {}, w, notify);
    r.bucketOverhead = new LWSliderF(group, "Bucket Denoise Overhead", "bucketOverhead", 0.0f, 100.0f, 0.0f, 100.0f,
                                     10.0f, 2, {}, w, notify);
    r.progOverhead = new LWSliderF(group, "Prog. Denoise Overhead", "progOverhead", 0.0f, 100.0f, 0.0f, 100.0f, 100.0f,
                                   2, {}, w, notify);

    // The numbers are the engine ids that on_denoiseEngine_currentIndexChanged switches on, so a
    // new engine needs a case there as well, or choosing it leaves the visible controls unchanged.
    m_window.AddDenoiseEngine(r.engine, "None", 0);
    m_window.AddDenoiseEngine(r.engine, "Altus Single Pass", 1);
    m_window.AddDenoiseEngine(r.engine, "Altus Dual Pass", 2);
    m_window.AddDenoiseEngine(r.engine, "OptiX", 3);
    // Wired after the entries, so filling the combo does not call the slot. The direct call that
    // follows sets the first visibility and touches the boxes and sliders created above, so it has
    // to stay behind them.
    QObject::connect(r.engine, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     &RenderView::on_denoiseEngine_currentIndexChanged);
    // Engine "None": only the Engine combo shows.
    m_window.on_denoiseEngine_currentIndexChanged(0);
    return group;
}

// The mix slider acts on the view directly, while the button leaves its work to the window.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildTintaLooks()
{
    RenderView* const w = &m_window;
    NewLWFrameBuffer* const view = View();
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Tinta Looks", "tintaLooks", true, false, false, true,
                            std::bind_front(&NewLWFrameBuffer::SetTintaLooks, view), &RenderView::OnTintaLooksEdited},
                  notify);
    RenderViewSettingsPanel& r = m_record;
    r.tintaLooks = group;
    r.mix = new LWSliderF(group, "Mix", "mix", 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 3,
                          std::bind_front(&NewLWFrameBuffer::SetMix, view), w, notify);
    // A plain Qt button does not add itself to the group as the group's own control types do, so
    // it is created on the content widget and given a full row by hand.
    r.openTintaLooks = new QPushButton("Open Tinta Looks...", group->ContentWidget());
    group->AddFullRow(r.openTintaLooks);
    QObject::connect(r.openTintaLooks, &QPushButton::clicked, w, &RenderView::on_tintaButtonPressed);
    return group;
}

// Has no display switch and no notifier: alignment changes reach the window through the two slots,
// which read the item data and not the row.
LWMinimizeWidget* RenderViewSettingsBuilder::BuildRenderInfo()
{
    RenderView* const w = &m_window;
    LWChangeNotify notify;
    LWMinimizeWidget* const group =
        MakeGroup(GroupSpec{"Render Info", "renderInfo", false, false, true, true, {}, nullptr}, notify);
    RenderViewSettingsPanel& r = m_record;
    r.renderInfo = group;
    r.hAlign = new LWComboBox(group, "H. Align", "hAlign", 1, {}, {}, false);
    r.hAlign->addItem("Left", 0);
    r.hAlign->addItem("Center", 1);
    r.hAlign->addItem("Right", 2);
    r.vAlign = new LWComboBox(group, "V. Align", "vAlign", 1, {}, {}, false);
    r.vAlign->addItem("Top", 0);
    r.vAlign->addItem("Bottom", 1);
    // Selected before the slots are wired: building the group moves no overlay.
    r.hAlign->setCurrentIndex(1);
    r.vAlign->setCurrentIndex(1);
    QObject::connect(r.hAlign, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     &RenderView::on_alignNotesWidget_H_indexChanged);
    QObject::connect(r.vAlign, QOverload<int>::of(&QComboBox::currentIndexChanged), w,
                     &RenderView::on_alignNotesWidget_V_indexChanged);
    r.notesFormat = new LWLineEdit(group, "Format", "notesFormat", "Frame <frame>: <date> <time> (<frametime>)");
    // With this policy Qt emits customContextMenuRequested instead of opening the line edit's
    // standard menu, so the window can offer its own.
    r.notesFormat->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(r.notesFormat, &QWidget::customContextMenuRequested, w, &RenderView::setNotesContextMenu);
    return group;
}

// ---- the window's side of the settings groups

void RenderView::on_denoiseEngine_currentIndexChanged(int index)
{
    // The slot is also called directly while the panel is being built, so it may rely just on
    // controls created before that call.
    const RenderViewSettingsPanel& p = m_ui->settings;
    if (!p.engine)
        return;
    // The engine id comes from the item data, so rows may be added in another order or left out.
    // Without a selection the data is empty and converts to 0, the same as "None".
    const int engine = p.engine->itemData(index).toInt();
    bool checks[4]; // Denoise AOVs, create AOVs, show and save additional buffers
    bool factors;   // kc1, kc2, kc4, kf
    bool overheads; // bucket and progressive overhead
    switch (engine) {
    case 0:
        checks[0] = checks[1] = checks[2] = checks[3] = false;
        factors = overheads = false;
        break;
    // Both Altus modes show the four checkboxes and the filter factors but no overhead sliders.
    case 1:
    case 2:
        checks[0] = checks[1] = checks[2] = checks[3] = true;
        factors = true;
        overheads = false;
        break;
    // OptiX is the reverse for the sliders: overheads instead of factors. It also hides the box
    // for saving the additional buffers.
    case 3:
        checks[0] = checks[1] = checks[2] = true;
        checks[3] = false;
        factors = false;
        overheads = true;
        break;
    default:
        // An unknown id leaves the controls as they are; going on would read flags that were never
        // set.
        return;
    }
    // Same order as the checks array, since the loop pairs them by position.
    LWCheckBox* const boxes[4] = {p.denoiseAOVs, p.autoCreateAOVs, p.showAddBuffers, p.saveAddBuffers};
    for (int i = 0; i < 4; ++i)
        boxes[i]->setVisible(checks[i]);
    // SetHidden takes the opposite sense of setVisible, hence the negation.
    for (LWSliderF* f : {p.kc1, p.kc2, p.kc4, p.kf})
        f->SetHidden(!factors);
    for (LWSliderF* o : {p.bucketOverhead, p.progOverhead})
        o->SetHidden(!overheads);
}

void RenderView::on_alignNotesWidget_H_indexChanged(int index)
{
    // Works just as a slot: sender() is null in a direct call, and nothing happens then. The
    // vertical alignment is passed on unchanged, so choosing "Right" sends 2 with the stored
    // vertical value.
    if (const auto* combo = qobject_cast<const QComboBox*>(sender()))
        SetRenderInfoAlignment(combo->itemData(index).toInt(), m_renderInfoAlignV);
}

void RenderView::on_alignNotesWidget_V_indexChanged(int index)
{
    // The mirror case: the new vertical value goes out with the stored horizontal one.
    if (const auto* combo = qobject_cast<const QComboBox*>(sender()))
        SetRenderInfoAlignment(m_renderInfoAlignH, combo->itemData(index).toInt());
}
