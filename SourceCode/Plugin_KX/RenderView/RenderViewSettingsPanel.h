// The Display tab's twelve settings groups: the record of their controls (a part of the window's
// RenderViewUi) and the builder that creates them. Every control is named "<Class>_" + its name,
// the key of the group presets; an edit goes to the image view's setter of that name (groups
// with a display switch) and to the group's change notifier on the window.
#pragma once
#include <array>
#include <functional>

class LWCheckBox;
class LWColorPicker;
class LWComboBox;
class LWCurveWidget;
class LWDial;
class LWFileChooser;
class LWLineEdit;
class LWMinimizeWidget;
class LWSlider;
class LWSliderF;
class NewLWFrameBuffer;
class QPushButton;
class QScrollArea;
class QWidget;
class RenderView;

struct RenderViewSettingsPanel {
    static constexpr int kGroupCount = 12;

    // General
    LWMinimizeWidget* general = nullptr;
    LWCheckBox* apply8BitSaves = nullptr;
    LWCheckBox* overrideBeauty = nullptr;
    LWCheckBox* enablePostFX = nullptr;

    // Color Management
    LWMinimizeWidget* colorManagement = nullptr;
    LWComboBox* ocioDisplay = nullptr;
    LWComboBox* ocioView = nullptr;

    // LUT
    LWMinimizeWidget* lut = nullptr;
    LWFileChooser* lutFile = nullptr;
    LWComboBox* lutSetting = nullptr;
    LWCheckBox* convertToLogBeforeLUT = nullptr;
    LWCheckBox* gammaBeforeLut = nullptr;
    LWSliderF* lutStrength = nullptr;

    // Color Controls
    LWMinimizeWidget* colorControls = nullptr;
    LWSliderF* exposure = nullptr;
    LWSliderF* contrast = nullptr;
    LWCurveWidget* curve = nullptr;
    LWCheckBox* applyColorControlsToAlpha = nullptr;

    // Bloom
    LWMinimizeWidget* bloom = nullptr;
    LWSliderF* bloomThreshold = nullptr;
    LWSliderF* bloomSoftness = nullptr;
    LWColorPicker* bloomTint = nullptr;
    LWSliderF* bloomIntensity = nullptr;

    // Streak
    LWMinimizeWidget* streak = nullptr;
    LWSliderF* streakThreshold = nullptr;
    LWSliderF* streakTail = nullptr;
    LWSliderF* streakSoftness = nullptr;
    LWSlider* streakNumber = nullptr;
    LWDial* streakAngle = nullptr;
    LWSliderF* streakIntensity = nullptr;

    // Flare
    LWMinimizeWidget* flare = nullptr;
    LWSliderF* flareThreshold = nullptr;
    LWSliderF* flareSoftness = nullptr;
    LWSliderF* flareChromatic = nullptr;
    LWSliderF* flareSize = nullptr;
    LWSliderF* flareHalo = nullptr;
    LWColorPicker* flareTint = nullptr;
    LWSliderF* flareIntensity = nullptr;

    // Photographic Exposure
    LWMinimizeWidget* photographicExposure = nullptr;
    LWSliderF* iso = nullptr;
    LWSliderF* shutterTimeRatio = nullptr;
    LWSliderF* fstop = nullptr;
    LWColorPicker* whitepoint = nullptr;
    LWSliderF* vignetting = nullptr;
    LWCheckBox* allowDesaturation = nullptr;
    LWSliderF* reinhardFactor = nullptr;
    LWSliderF* blackCrushThreshold = nullptr;
    LWSliderF* blackCrushAmount = nullptr;
    LWSliderF* saturation = nullptr;

    // Bokeh: the check box and the combo share the name deriveFromCamera.
    LWMinimizeWidget* bokeh = nullptr;
    LWCheckBox* deriveFromCamera = nullptr;
    LWComboBox* deriveFromCameraMode = nullptr;
    LWSliderF* focusDistance = nullptr;
    LWSliderF* cocRadius = nullptr;
    LWSliderF* power = nullptr;
    LWSliderF* aspect = nullptr;
    LWSlider* bladeCount = nullptr;
    LWSliderF* bladeAngle = nullptr;

    // Denoise
    LWMinimizeWidget* denoise = nullptr;
    LWComboBox* engine = nullptr;
    LWCheckBox* denoiseAOVs = nullptr;
    LWCheckBox* autoCreateAOVs = nullptr;
    LWCheckBox* showAddBuffers = nullptr;
    LWCheckBox* saveAddBuffers = nullptr;
    LWSliderF* kc1 = nullptr;
    LWSliderF* kc2 = nullptr;
    LWSliderF* kc4 = nullptr;
    LWSliderF* kf = nullptr;
    LWSliderF* bucketOverhead = nullptr;
    LWSliderF* progOverhead = nullptr;

    // Tinta Looks
    LWMinimizeWidget* tintaLooks = nullptr;
    LWSliderF* mix = nullptr;
    QPushButton* openTintaLooks = nullptr;

    // Render Info
    LWMinimizeWidget* renderInfo = nullptr;
    LWComboBox* hAlign = nullptr;
    LWComboBox* vAlign = nullptr;
    LWLineEdit* notesFormat = nullptr;

    // The groups top to bottom as the panel shows them.
    std::array<LWMinimizeWidget*, kGroupCount> PanelOrder() const;
};

// Creates the groups into the Display tab's content widget; the window lays them out. Each
// group's builder reads the core's default set of its parameters, creates the group, hands it
// the window as owner with its notifier, creates the controls in their row order, fills and
// selects the combos, and only then wires the signals listed for them.
class RenderViewSettingsBuilder {
public:
    // The curve editor clears its selection when the Display scroll area scrolls.
    RenderViewSettingsBuilder(RenderView& window, RenderViewSettingsPanel& record, QWidget* content,
                              QScrollArea* scroll);

    // All twelve, in creation order: Bloom, Streak and Flare come before Photographic Exposure.
    void BuildAll();

    LWMinimizeWidget* BuildGeneral();
    LWMinimizeWidget* BuildColorManagement();
    LWMinimizeWidget* BuildLut();
    LWMinimizeWidget* BuildColorControls();
    LWMinimizeWidget* BuildBloom();
    LWMinimizeWidget* BuildStreak();
    LWMinimizeWidget* BuildFlare();
    LWMinimizeWidget* BuildPhotographicExposure();
    LWMinimizeWidget* BuildBokeh();
    LWMinimizeWidget* BuildDenoise();
    LWMinimizeWidget* BuildTintaLooks();
    LWMinimizeWidget* BuildRenderInfo();

private:
    // What one group is made with; the display switch and the notifier may be empty.
    struct GroupSpec {
        const char* title;
        const char* name;
        bool enableBox;
        bool expanded;
        bool enabled;
        bool presets;
        std::function<void(bool, int)> displaySwitch;
        void (RenderView::*notifier)(int);
    };
    // The group with the window's scale and, with presets, the menu icon and the preset folder;
    // with a notifier the window becomes its owner and notify that notifier (else empty).
    LWMinimizeWidget* MakeGroup(GroupSpec spec, std::function<void(int)>& notify);
    NewLWFrameBuffer* View() const;

    RenderView& m_window;
    RenderViewSettingsPanel& m_record;
    QWidget* m_content;
    QScrollArea* m_scroll;
};
