// Colour management of the core: OCIO configurations, colour spaces, displays and views,
// processors and display LUTs.
#pragma once
#include "lw/lwtypes.h"

class LWOCIOConfig;
class LWOCIOProcessor;

// A 3D display LUT: size^3 RGB entries, red varying fastest. Inputs are shaped before the lookup,
// with k = 1024 so that the darks, where a display encoding bends most, get most of the entries:
// t = log2(1 + k (clamp(x, minValue, maxValue) - minValue)) / log2(1 + k (maxValue - minValue)).
struct LWOCIOLUT {
    int size = 0;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    LWArray<float> rgb;
};

// The configuration that "$OCIO" stands for: the file named by the environment variable OCIO,
// else the core's own configuration below its data path ("Data/ocio/config.ocio"); empty when
// the core has none.
LWString LW_Renderer_GetDefaultOCIOConfigPathAbsolute();

// "$OCIO" as above; any other path made absolute and normal, in this machine's form.
LWString LW_OCIO_DetermineAbsoluteConfigPath(const char* path);

// Null, with the reason logged, when the file is missing or does not parse.
LWOCIOConfig* LW_OCIO_CreateConfigFromFile(const char* path);
void LW_OCIO_DeleteConfig(LWOCIOConfig* config);

bool LW_OCIO_FindSRGBColorSpacesInConfig(const LWOCIOConfig* config, LWString& srgb, LWString& linearSrgb);
bool LW_OCIO_FindRawColorSpaceInConfig(const LWOCIOConfig* config, LWString& raw);
// Scene-linear, non-data colour spaces (the scene_linear role's space when none says its encoding).
LWArray<LWString> LW_OCIO_GetRenderingColorSpaceNames(const LWOCIOConfig* config);
LWArray<LWString> LW_OCIO_GetColorSpaceNames(const LWOCIOConfig* config);
// The family of the colour space; false for an unknown name.
bool LW_OCIO_GetColorSpaceGroups(const LWOCIOConfig* config, const char* name, LWArray<LWString>& groups);
LWString LW_OCIO_GetColorSpaceNameForFile(const LWOCIOConfig* config, const char* fileName);

// With activeOnly the active displays (views): the configuration's active lists, overridden by
// OCIO_ACTIVE_DISPLAYS / OCIO_ACTIVE_VIEWS as they stood when the configuration was loaded;
// without it every display (view) of the configuration.
LWString LW_OCIO_GetDefaultDisplay(const LWOCIOConfig* config);
LWArray<LWString> LW_OCIO_GetDisplays(const LWOCIOConfig* config, bool activeOnly);
// labels: "<view> (<display>)" per view.
bool LW_OCIO_GetViewsForDisplay(const LWOCIOConfig* config, const char* display, LWArray<LWString>& views,
                                LWArray<LWString>& labels, bool activeOnly);
bool LW_OCIO_GetDefaultViewForDisplay(const LWOCIOConfig* config, const char* display, LWString& view,
                                      LWString& label);

// Null when a space is unknown or OCIO cannot build the conversion.
LWOCIOProcessor* LW_OCIO_CreateProcessor(const LWOCIOConfig* config, const char* from, const char* to);
void LW_OCIO_DeleteProcessor(LWOCIOProcessor* processor);
// Converts width * height pixels of 3 or 4 floats in place (a fourth channel is kept); false
// when nothing could be converted.
bool LW_OCIO_ApplyConversion(const LWOCIOProcessor* processor, float* pixels, int width, int height, int channels);

// The LUT of the display/view seen from the colour space; null for unknown names, a size outside
// 2..256 or an empty input range.
LWOCIOLUT* LW_OCIO_ComputeLUT(const LWOCIOConfig* config, const char* colorSpace, const char* display,
                              const char* view, int size, double minValue, double maxValue);
// A LUT file (".cube", ".3dl") read by OpenColorIO and sampled into the grid as above; null,
// with an error logged, when the file cannot be read.
LWOCIOLUT* LW_OCIO_ComputeLUTFromCubeFile(const char* path, int size, double minValue, double maxValue);
LWOCIOLUT* LW_OCIO_ComputeLUTFrom3DLFile(const char* path, int size, double minValue, double maxValue);
void LW_OCIO_DeleteLUT(LWOCIOLUT* lut);
// Looks count pixels of `channels` floats (3 or 4; a fourth is kept) up in the LUT, in place:
// each colour channel shaped as above, then trilinear between the grid's entries. False for a
// null or malformed LUT (nothing changed).
bool LW_OCIO_ApplyConversionUsingLUT(const LWOCIOLUT* lut, float* pixels, int count, int channels);
