// The post-effects video post "VPlwposteffects": the document-wide post-effect settings, shared
// with the camera tag (defaults, enabling, read-time upgrade, messages), and where post effects run.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_POSTEFFECTS_VIDEOPOST = 1040189;

// Post-effect settings of the video post and the camera tag.
enum : Int32 {
    PFX_VERSION = 10999,
    PFX_PHYSICAL_ON = 10000,
    PFX_PHYSICAL_ISO = 10001,
    PFX_PHYSICAL_SHUTTER = 10002,
    PFX_PHYSICAL_FSTOP = 10003,
    PFX_PHYSICAL_WHITEPOINT = 10004,
    PFX_PHYSICAL_VIGNETTING = 10005,
    PFX_PHYSICAL_OVEREXPOSURE = 10006,
    PFX_PHYSICAL_CRUSH_THRESHOLD = 10007,
    PFX_PHYSICAL_CRUSH_AMOUNT = 10008,
    PFX_PHYSICAL_SATURATION = 10009,
    PFX_PHYSICAL_DESATURATION = 10010,
    PFX_OVERRIDE_PHYSICAL = 10011,
    PFX_DOF_ON = 11000,
    PFX_DOF_DERIVE = 11001,
    PFX_DOF_FOCUS = 11002,
    PFX_DOF_COC = 11003,
    PFX_DOF_POWER = 11004,
    PFX_DOF_ASPECT = 11005,
    PFX_DOF_BLADES = 11006,
    PFX_DOF_BLADE_ANGLE = 11007,
    PFX_DOF_BOKEH_ON = 11008,
    PFX_DOF_BOKEH_NORMALIZATION = 11009,
    PFX_DOF_BOKEH_IMAGE = 11010,
    PFX_OVERRIDE_DOF = 11011,
    PFX_IMAGE_ON = 12000,
    PFX_IMAGE_FILE = 12001,
    PFX_OVERRIDE_IMAGE = 12002,
    PFX_BLOOM_ON = 12100,
    PFX_BLOOM_THRESHOLD = 12101,
    PFX_BLOOM_SOFTNESS = 12102,
    PFX_BLOOM_INTENSITY = 12103,
    PFX_BLOOM_TINT1 = 12104,
    PFX_OVERRIDE_BLOOM = 12109,
    PFX_FLARE_ON = 12200,
    PFX_FLARE_THRESHOLD = 12201,
    PFX_FLARE_SOFTNESS = 12202,
    PFX_FLARE_CHROMATIC = 12203,
    PFX_FLARE_SIZE = 12204,
    PFX_FLARE_HALO = 12205,
    PFX_FLARE_INTENSITY = 12206,
    PFX_FLARE_TINT1 = 12207,
    PFX_OVERRIDE_FLARE = 12213,
    PFX_STREAK_ON = 12300,
    PFX_STREAK_THRESHOLD = 12301,
    PFX_STREAK_TAIL = 12302,
    PFX_STREAK_SOFTNESS = 12303,
    PFX_STREAK_NUMBER = 12304,
    PFX_STREAK_ANGLE = 12305,
    PFX_STREAK_INTENSITY = 12306,
    PFX_OVERRIDE_STREAK = 12307,
    PFX_LUT_ON = 12400,
    PFX_LUT_FILE = 12401,
    PFX_LUT_LOG = 12402,
    PFX_LUT_CM_BEFORE = 12403,
    PFX_LUT_STRENGTH = 12404,
    PFX_OVERRIDE_LUT = 12405,
    PFX_CC_ON = 12500,
    PFX_CC_EXPOSURE = 12501,
    PFX_CC_CONTRAST = 12502,
    PFX_CC_OLD_CURVES = 12503,
    PFX_OVERRIDE_CC = 12504,
    PFX_CC_BLUE = 12505,
    PFX_CC_RGB = 12506,
    PFX_CC_RED = 12507,
    PFX_CC_GREEN = 12508,
    PFX_CM_SET = 12600,
    PFX_CM_MODE = 12601,
    PFX_CM_CONFIG = 12602,
    PFX_CM_OLD_LABEL = 12603,
    PFX_CM_VIEW_TRANSFORM = 12604,
    PFX_CM_FROM_TAG = 12605,
    PFX_CM_VIEW = 12607,
    PFX_CM_DISPLAY = 12608,
};

// The eight override switches of a camera tag, one per effect.
extern const Int32 kPostEffectOverrideSwitches[8];

bool RegisterPostEffectsVideoPost();
// The command line can force the post effects onto the CPU.
void SetPostEffectsCommandLineFlag(bool gpu);
bool GetPostEffectsCommandLineFlag();

// Writes the defaults into a post-effects element's container; a camera tag also gets its eight
// override switches, all off.
void SetPostEffectDefaults(HostElement* element, bool cameraTag);
// Brings a read element's post-effect settings up to date (old curves, the display and view).
void UpgradePostEffectSettings(HostElement* element, bool oldLevel);
// Asset enumeration, relinking and renaming of the post-effect files; true.
bool PostEffectMessage(HostElement* element, Int32 type, void* data);
// Whether a post-effect parameter is editable; false when the id is not one of them.
bool GetPostEffectEnabling(bool& enabled, bool cameraTag, const HostElement* element, Int32 id);
// The camera tag's parameter hooks: not handled, the host's own access applies.
bool PostEffectGetParameterHook(const HostElement* element, const DescriptionId& id, HostVariant& value, Int32& flags);
bool PostEffectSetParameterHook(HostElement* element, const DescriptionId& id, const HostVariant& value, Int32& flags);

// The post-effects video post of the document's active render settings, created (inside an undo
// group that undoStarted tells of) when missing.
BaseVideoPost* FindOrCreatePostEffectsVideoPost(HostDocument* document, bool& undoStarted, bool& created);

class LWCamera;
// Whether the core camera has a post effect on that changes the image (not the depth of field or
// the camera image effect).
bool AnyPostEffectEnabled(const LWCamera* camera);
