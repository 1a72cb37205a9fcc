// Post-effect parameter sets of a camera. Every set has an on/off switch and its values; a
// camera owns one of each (LWCamera::Get...Params). The free functions make, free and give the
// core defaults of a stand-alone set; assignment copies, equality compares every value.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>

// Photographic exposure.
class LWPhysicalCameraParams {
public:
    // The switch is independent of the values: turning the set off keeps them, and turning it on
    // again brings them back.
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetISO() const { return m_iso; }
    // Stored as given, like the other values of this set; there is no range check here, so the
    // caller passes a value that is already in range.
    void SetISO(float v) { m_iso = v; }
    float GetShutterTimeRatio() const { return m_shutterTimeRatio; }
    void SetShutterTimeRatio(float v) { m_shutterTimeRatio = v; }
    float GetFStop() const { return m_fstop; }
    void SetFStop(float v) { m_fstop = v; }
    // Returned by value: changing the result leaves the set as it was, so a new white point has to
    // go through SetWhitepoint.
    LWVector3 GetWhitepoint() const { return m_whitepoint; }
    void SetWhitepoint(const LWVector3& c) { m_whitepoint = c; }
    float GetVignetting() const { return m_vignetting; }
    void SetVignetting(float v) { m_vignetting = v; }
    // The tone curve's allowed overexposure.
    float GetAllowedOverexposure() const { return m_allowedOverexposure; }
    void SetAllowedOverexposure(float v) { m_allowedOverexposure = v; }
    // The set's second switch, carried with the camera and left to the core's meaning.
    bool GetSecondSwitch() const { return m_secondSwitch; }
    void SetSecondSwitch(bool on) { m_secondSwitch = on; }
    bool GetAllowDesaturation() const { return m_allowDesaturation; }
    void SetAllowDesaturation(bool on) { m_allowDesaturation = on; }
    float GetBlackCrushThreshold() const { return m_blackCrushThreshold; }
    void SetBlackCrushThreshold(float v) { m_blackCrushThreshold = v; }
    float GetBlackCrushAmount() const { return m_blackCrushAmount; }
    void SetBlackCrushAmount(float v) { m_blackCrushAmount = v; }
    float GetSaturation() const { return m_saturation; }
    void SetSaturation(float v) { m_saturation = v; }
    // Compares member by member, the on/off switch included, so two sets with the same values but
    // different switches are unequal. Floats are compared exactly, and a NaN in one makes a set
    // unequal even to itself. A member added below joins the comparison without further work.
    friend bool operator==(const LWPhysicalCameraParams&, const LWPhysicalCameraParams&) = default;

private:
    // These initialisers are what a newly constructed set holds: switched off, but with usable
    // values in place, so a caller may enable it and change only what it needs.
    bool m_enabled = false;
    float m_iso = 100.0f;
    float m_shutterTimeRatio = 100.0f;
    float m_fstop = 8.0f;
    LWVector3 m_whitepoint{1.0f, 1.0f, 1.0f};
    float m_vignetting = 1.0f;
    float m_allowedOverexposure = 0.2f;
    bool m_allowDesaturation = false;
    bool m_secondSwitch = false;
    float m_blackCrushThreshold = 0.25f;
    float m_blackCrushAmount = 0.0f;
    float m_saturation = 1.0f;
};

// Depth of field: the values the display-side bokeh pass reads.
class LWDOFParams {
public:
    // Only this switch says whether the set is on; a focus distance or radius set while it is
    // false is kept, not applied to the switch.
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetFocusDistance() const { return m_focusDistance; }
    void SetFocusDistance(float v) { m_focusDistance = v; }
    float GetCoCRadius() const { return m_cocRadius; }
    void SetCoCRadius(float v) { m_cocRadius = v; }
    float GetPower() const { return m_power; }
    void SetPower(float v) { m_power = v; }
    float GetAspect() const { return m_aspect; }
    void SetAspect(float v) { m_aspect = v; }
    uint32_t GetBladeCount() const { return m_bladeCount; }
    // The count is unsigned: a caller's -1 would arrive as 4294967295, so signed input has to be
    // checked before the call.
    void SetBladeCount(uint32_t n) { m_bladeCount = n; }
    float GetBladeAngle() const { return m_bladeAngle; }
    void SetBladeAngle(float v) { m_bladeAngle = v; }
    // Treat the pointer as borrowed from the set: copy the text if it is needed after the next
    // SetBokehImagePath or after the set is gone.
    const char* GetBokehImagePath() const { return m_bokehImagePath.c_str(); }
    // Takes the text only. The image is not opened here, so a path to a file that does not exist
    // is stored like any other.
    void SetBokehImagePath(const char* path) { m_bokehImagePath = LWString(path); }
    // "LW_BOKEHNORMALIZATION_NONE", "_UNITINTENSITY" or "_WHITECOLORSUM"; false (and the value
    // kept) for another name.
    bool SetBokehNormalization(const char* name);
    // Answers the full name, for example "LW_BOKEHNORMALIZATION_NONE" on a new set, which can be
    // handed back to SetBokehNormalization.
    const char* GetBokehNormalization() const { return m_bokehNormalization.c_str(); }
    friend bool operator==(const LWDOFParams&, const LWDOFParams&) = default;

private:
    bool m_enabled = false;
    float m_focusDistance = 100.0f;
    float m_cocRadius = 1.0f;
    float m_power = 1.0f;
    float m_aspect = 1.0f;
    uint32_t m_bladeCount = 0;
    float m_bladeAngle = 0.0f;
    LWString m_bokehImagePath;
    // Kept as text, and set here without passing the setter's name check, so this initial value
    // has to be one of the names the setter accepts.
    LWString m_bokehNormalization = "LW_BOKEHNORMALIZATION_NONE";
};

// An image laid over the camera's view.
class LWCameraImageEffectParams {
public:
    // Switch and path do not affect each other: a new path does not turn the effect on, and a set
    // can be enabled while its path is still empty. A reader has to look at both.
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    const char* GetImagePath() const { return m_imagePath.c_str(); }
    void SetImagePath(const char* path) { m_imagePath = LWString(path); }
    friend bool operator==(const LWCameraImageEffectParams&, const LWCameraImageEffectParams&) = default;

private:
    bool m_enabled = false;
    LWString m_imagePath;
};

// Bloom settings: threshold, softness, intensity and a fixed row of tints. Only the tint accessors
// take an index and guard it; the other setters store what they are given.
class LWBloomParams {
public:
    // Sizes m_tints. When it grows, the initialiser of m_tints has to grow with it, or the added
    // tints start from LWVector3's own default instead of an explicit white.
    static constexpr int kTintCount = 5;
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetThreshold() const { return m_threshold; }
    void SetThreshold(float v) { m_threshold = v; }
    float GetSoftness() const { return m_softness; }
    void SetSoftness(float v) { m_softness = v; }
    // Index 0 to 4; another index reads white and sets nothing.
    LWVector3 GetTint(int index) const;
    void SetTint(int index, const LWVector3& c);
    float GetIntensity() const { return m_intensity; }
    void SetIntensity(float v) { m_intensity = v; }
    // The defaulted comparison goes through m_tints element by element; a handwritten == on the
    // two arrays would not compare their contents.
    friend bool operator==(const LWBloomParams&, const LWBloomParams&) = default;

private:
    bool m_enabled = false;
    float m_threshold = 20.0f;
    float m_softness = 0.2f;
    // White is also what GetTint answers for an index out of range, so a reader cannot tell a bad
    // index from an untouched tint by the colour.
    LWVector3 m_tints[kTintCount] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    float m_intensity = 1.0f;
};

// Streak settings. The switch, threshold, softness and intensity have the same form as in the
// bloom and flare sets, but the three classes share no base, so a change meant for all has to be
// made in each.
class LWStreakParams {
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetThreshold() const { return m_threshold; }
    void SetThreshold(float v) { m_threshold = v; }
    float GetSoftness() const { return m_softness; }
    void SetSoftness(float v) { m_softness = v; }
    float GetTail() const { return m_tail; }
    void SetTail(float v) { m_tail = v; }
    uint32_t GetNumber() const { return m_number; }
    void SetNumber(uint32_t n) { m_number = n; }
    // Whole degrees.
    int32_t GetAngle() const { return m_angle; }
    // The angle is not wrapped: 380 stays 380, and although it points the same way as 20, the two
    // sets compare unequal.
    void SetAngle(int32_t degrees) { m_angle = degrees; }
    float GetIntensity() const { return m_intensity; }
    void SetIntensity(float v) { m_intensity = v; }
    friend bool operator==(const LWStreakParams&, const LWStreakParams&) = default;

private:
    bool m_enabled = false;
    float m_threshold = 20.0f;
    float m_softness = 0.0f;
    float m_tail = 0.5f;
    uint32_t m_number = 3;
    int32_t m_angle = 20;
    float m_intensity = 1.0f;
};

// Flare settings, built like the bloom set but with chromatic, size and halo values and a longer
// row of tints.
class LWFlareParams {
public:
    // One more than the bloom set's five. A loop over tints has to use the constant of its own
    // class: index 5 is the last tint here but is out of range for bloom.
    static constexpr int kTintCount = 6;
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetThreshold() const { return m_threshold; }
    void SetThreshold(float v) { m_threshold = v; }
    float GetSoftness() const { return m_softness; }
    void SetSoftness(float v) { m_softness = v; }
    float GetChromatic() const { return m_chromatic; }
    void SetChromatic(float v) { m_chromatic = v; }
    float GetSize() const { return m_size; }
    void SetSize(float v) { m_size = v; }
    float GetHalo() const { return m_halo; }
    void SetHalo(float v) { m_halo = v; }
    // Index 0 to 5; another index reads white and sets nothing.
    LWVector3 GetTint(int index) const;
    void SetTint(int index, const LWVector3& c);
    float GetIntensity() const { return m_intensity; }
    void SetIntensity(float v) { m_intensity = v; }
    friend bool operator==(const LWFlareParams&, const LWFlareParams&) = default;

private:
    bool m_enabled = false;
    float m_threshold = 20.0f;
    float m_softness = 0.0f;
    float m_chromatic = 4.0f;
    float m_size = 0.5f;
    float m_halo = 0.6f;
    LWVector3 m_tints[kTintCount] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    // Starts at 0.2, whereas the bloom and streak intensities start at 1, so the defaults of the
    // three sets are not interchangeable.
    float m_intensity = 0.2f;
};

// Settings for a LUT named by file path: how strongly it counts, and what happens to the colours
// before it. The set holds the path, not the table, so reading the file is left to the user of the
// set.
class LWLUTParams {
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    const char* GetFilePath() const { return m_filePath.c_str(); }
    void SetFilePath(const char* path) { m_filePath = LWString(path); }
    // Colour management is applied before the LUT instead of after it.
    bool GetApplyColorManagementBeforeLUT() const { return m_colorManagementBeforeLUT; }
    void SetApplyColorManagementBeforeLUT(bool on) { m_colorManagementBeforeLUT = on; }
    bool GetConvertToLogBeforeLUT() const { return m_logBeforeLUT; }
    // Independent of the colour management flag: all four combinations can be stored, and this set
    // does not say which of the two steps comes first when both are on.
    void SetConvertToLogBeforeLUT(bool on) { m_logBeforeLUT = on; }
    float GetStrength() const { return m_strength; }
    // Not limited to 0..1 here; a new set starts at 1.
    void SetStrength(float v) { m_strength = v; }
    friend bool operator==(const LWLUTParams&, const LWLUTParams&) = default;

private:
    bool m_enabled = false;
    LWString m_filePath;
    bool m_colorManagementBeforeLUT = false;
    bool m_logBeforeLUT = false;
    float m_strength = 1.0f;
};

// Exposure in stops, contrast, and four tone curves as control points in 0..1 (the identity
// (0, 0), (1, 1) by default).
class LWColorControlParams {
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    float GetExposure() const { return m_exposure; }
    void SetExposure(float v) { m_exposure = v; }
    float GetContrast() const { return m_contrast; }
    void SetContrast(float v) { m_contrast = v; }
    // A reference to the set's own array, not a copy: it shows the points of a later SetRGBCurve
    // and must not be used once the set is deleted. The three channel curves are handed out the
    // same way.
    const LWArray<LWVector2>& GetRGBCurve() const { return m_rgbCurve; }
    // Replaces the whole curve with the points as given. They are not sorted, counted or clamped
    // here, so the caller keeps them within 0..1 and in the order it wants.
    void SetRGBCurve(const LWArray<LWVector2>& points) { m_rgbCurve = points; }
    const LWArray<LWVector2>& GetRedCurve() const { return m_redCurve; }
    void SetRedCurve(const LWArray<LWVector2>& points) { m_redCurve = points; }
    const LWArray<LWVector2>& GetGreenCurve() const { return m_greenCurve; }
    void SetGreenCurve(const LWArray<LWVector2>& points) { m_greenCurve = points; }
    const LWArray<LWVector2>& GetBlueCurve() const { return m_blueCurve; }
    void SetBlueCurve(const LWArray<LWVector2>& points) { m_blueCurve = points; }
    // Compares control points, not the shape they draw: (0, 0), (1, 1) and (0, 0), (0.5, 0.5), (1,
    // 1) lie on the same line but are unequal.
    friend bool operator==(const LWColorControlParams&, const LWColorControlParams&) = default;

    // Needed because the four curves have no initialiser below and would otherwise start as plain
    // default arrays instead of the identity. A curve added to the class needs its starting points
    // set there too.
    LWColorControlParams();

private:
    bool m_enabled = false;
    // In stops, so 0 is a factor of 2^0 = 1 and changes nothing; 1 doubles the light and -1 halves
    // it.
    float m_exposure = 0.0f;
    float m_contrast = 0.0f;
    LWArray<LWVector2> m_rgbCurve;
    LWArray<LWVector2> m_redCurve;
    LWArray<LWVector2> m_greenCurve;
    LWArray<LWVector2> m_blueCurve;
};

// A looks strength together with the looks themselves as a block of bytes. The bytes are only
// carried here: this class neither reads nor checks their content.
class LWTintaLooksParams {
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    // Refers to the set's own bytes, which avoids copying a large block; copy them if they must
    // outlive the set or the next SetLooksData.
    const LWArray<uint8_t>& GetLooksData() const { return m_looksData; }
    // Replaces all bytes at once. Passing an empty array clears the data but leaves the switch as
    // it is.
    void SetLooksData(const LWArray<uint8_t>& data) { m_looksData = data; }
    float GetLookStrength() const { return m_lookStrength; }
    void SetLookStrength(float v) { m_lookStrength = v; }
    friend bool operator==(const LWTintaLooksParams&, const LWTintaLooksParams&) = default;

private:
    bool m_enabled = false;
    LWArray<uint8_t> m_looksData;
    float m_lookStrength = 1.0f;
};

// How a display shows the camera's colours: "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR" (number 0)
// or "LW_COLORMANAGEMENTDISPLAYMODE_OCIO" (number 1).
class LWColorManagementParams {
public:
    bool GetEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    // False (and the mode kept) for another name.
    bool SetDisplayMode(const char* name);
    const char* GetDisplayMode() const { return m_displayMode.c_str(); }
    // 0 linear, 1 OCIO; false (and the mode kept) for another number.
    bool SetDisplayModeNumber(int32_t mode);
    // There is no separate number field: the answer has to come from the name in m_displayMode, so
    // name and number cannot drift apart. A new set holds the linear name and gives 0.
    int32_t GetDisplayModeNumber() const;
    // A value and three texts the display set-up carries (index 2 to 4; another index reads ""
    // and sets nothing).
    float GetValue() const { return m_value; }
    void SetValue(float v) { m_value = v; }
    // Index 2 reads m_texts[0] and index 4 reads m_texts[2]. The range test has to come before the
    // subtraction, since index 1 would otherwise reach m_texts[-1].
    const char* GetText(int index) const { return index >= 2 && index <= 4 ? m_texts[index - 2].c_str() : ""; }
    void SetText(int index, const char* text)
    {
        // Same range as GetText. A refused index gives no sign to the caller, unlike
        // SetDisplayMode, which answers false.
        if (index >= 2 && index <= 4)
            m_texts[index - 2] = LWString(text);
    }
    friend bool operator==(const LWColorManagementParams&, const LWColorManagementParams&) = default;

private:
    bool m_enabled = false;
    LWString m_displayMode = "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR";
    float m_value = 0.0f;
    // One slot for each index from 2 to 4; changing the count means changing the range test in
    // both GetText and SetText.
    LWString m_texts[3];
};

// The caller owns the set and gives it back through the matching Delete function. A set obtained
// from a camera belongs to that camera and must not be passed there.
LWPhysicalCameraParams* LW_PhysicalCameraParams_New();
void LW_PhysicalCameraParams_Delete(LWPhysicalCameraParams* params);
// A const reference to shared defaults: assign it to a set to reset that set, which also resets
// its on/off switch.
const LWPhysicalCameraParams& LW_PhysicalCameraParams_GetDefaults();

LWDOFParams* LW_DOFParams_New();
void LW_DOFParams_Delete(LWDOFParams* params);
const LWDOFParams& LW_DOFParams_GetDefaults();

LWCameraImageEffectParams* LW_CameraImageEffectParams_New();
void LW_CameraImageEffectParams_Delete(LWCameraImageEffectParams* params);
const LWCameraImageEffectParams& LW_CameraImageEffectParams_GetDefaults();

LWBloomParams* LW_BloomParams_New();
void LW_BloomParams_Delete(LWBloomParams* params);
const LWBloomParams& LW_BloomParams_GetDefaults();

LWStreakParams* LW_StreakParams_New();
void LW_StreakParams_Delete(LWStreakParams* params);
const LWStreakParams& LW_StreakParams_GetDefaults();

LWFlareParams* LW_FlareParams_New();
void LW_FlareParams_Delete(LWFlareParams* params);
const LWFlareParams& LW_FlareParams_GetDefaults();

LWLUTParams* LW_LUTParams_New();
void LW_LUTParams_Delete(LWLUTParams* params);
const LWLUTParams& LW_LUTParams_GetDefaults();

LWColorControlParams* LW_ColorControlParams_New();
void LW_ColorControlParams_Delete(LWColorControlParams* params);
// The defaults include the identity curves, so assigning them is a simple way to undo edits to all
// four curves at once.
const LWColorControlParams& LW_ColorControlParams_GetDefaults();

LWTintaLooksParams* LW_TintaLooksParams_New();
void LW_TintaLooksParams_Delete(LWTintaLooksParams* params);
const LWTintaLooksParams& LW_TintaLooksParams_GetDefaults();

// As with the other sets, each New is paired with the Delete of the same type; the classes have no
// common base through which one could be freed as another.
LWColorManagementParams* LW_ColorManagementParams_New();
void LW_ColorManagementParams_Delete(LWColorManagementParams* params);
const LWColorManagementParams& LW_ColorManagementParams_GetDefaults();
