// The renderer settings (the container of the render video post "VPlwrenderer"): their ids,
// their defaults, and their translation into the core's render options once per frame.
#pragma once
#include "AOVList.h"
#include "ColorSettings.h"
#include "SceneCommon.h"

#include <kx/host.h>

#include <string>

struct RenderContextMembers;

// Ids the translation and other components read by meaning, besides those of AOVList.h, SceneCommon.h
// and ColorSettings.h (every id of the table is written by SetRenderSettingDefaults; the plain
// copies are listed in RenderSettings.cpp).
enum : Int32 {
    RS_PROGRESSIVE_PASSES = 1003,
    RS_RENDER_FLAG_MODE = 1004,  // uint: 1 the first render flag for IPR frames, 2 for every frame
    RS_ADAPTIVE_ERROR_THRESHOLD = 1103,
    RS_AUTOMATIC_SAMPLING = 1107,
    RS_MOTION_BLUR = 1401,
    RS_MB_DEFORMATION = 1402,
    RS_MB_TRANSFORM_STEPS = 1403,
    RS_MB_FRAME_DURATION = 1404,
    RS_MB_SHUTTER_START = 1405,
    RS_MB_SHUTTER_END = 1406,
    RS_MB_SHUTTER_POSITION = 1407,
    RS_MB_SHUTTER_EFFICIENCY = 1408,
    RS_MB_DEFORM_STEPS = 1409,
    RS_OCIO_FILE_RULES = 1506,
    RS_GI_PRIMARY_ENGINE = 7001,
    RS_GI_SECONDARY_ENGINE = 7002,
    RS_GI_BOUNCES = 7003,
    RS_GI_ENABLED = 7005,
    RS_POINTCLOUD_MODE = 7102,
    RS_POINTCLOUD_FILE = 7201,
    RS_POINTCLOUD_EXTRA_FRAMES = 7202,
    RS_IRRADIANCECACHE_MODE = 7301,
    RS_IRRADIANCECACHE_FILE = 7302,
    RS_IRRADIANCECACHE_EXTRA_FRAMES = 7303,
    RS_IRRADIANCECACHE_FLYTHROUGH = 7304,
    RS_IRRADIANCECACHE_DISTANCE = 7312,
    RS_IRRADIANCECACHE_NORMAL = 7313,
    RS_PHOTON_GI = 9001,
    RS_PHOTON_CAUSTICS = 9002,
    RS_PHOTON_MODE = 9003,
    RS_PHOTON_FILE = 9004,
    RS_SSS_MODE = 11001,
    RS_SSS_FILE = 11002,
    RS_SSS_RATE = 11003,
    RS_LOG_GUI_LEVEL = 20101, // 0 warnings, 1 detailed, else everything
    RS_LOG_VERBOSE = 20103,   // the core logs everything
    RS_FEEDBACK_MODE = 20201,
    RS_MATERIAL_OVERRIDE = 20401,
    RS_MATERIAL_OVERRIDE_COLOR = 20402,
    RS_SHADOW_LINKING = 20701,
    RS_FREEZE_TESSELLATION = 20906,
    RS_LEGACY_LIGHT_DECAY = 20911,
    RS_RAW_OVERRIDE_COLOR = 20920,
    RS_TEXTURE_RELOADING = 23903,
    RS_PAGE_MODE = 60000,
};

// Writes every id of the table with its default. Takes the default-options lock: never call it
// while holding that lock. Sets the log sink's GUI threshold from 20101.
void SetRenderSettingDefaults(BaseContainer& settings);

// The core option of a setting whose value is the position of an entry of a core enumeration;
// null for every other id.
const char* RenderSettingEnumOption(Int32 id);

// Sets the render context's current options from the frame's copy of the settings. Creates the
// base options on first use (a copy of the default options), resets the current options from
// them on full updates (frame.updateLevel > 2), and sets renderFlagA, the core log level, the log
// sink's GUI threshold and Feedback mode, the renderer's colour management and the frame's
// motion samples. interactive: the frame kind is not 3, 4 or 5. Writes the forced motion-blur
// settings into settings when a Motion Vectors AOV turns motion blur on.
void TranslateRenderOptions(RenderContextMembers& members, bool& renderFlagA, std::string* optionChangeLog,
                            BaseContainer& settings, Int32 frameNumber, bool interactive, bool feedbackAllowed,
                            FrameInfo& frame);
