// What the core says about its render channels and file sinks before a render: the GPU compute
// platforms, material-AOV capabilities and the file-format settings of file sinks.
#pragma once
#include "lw/lwtypes.h"

// The GPU compute platforms of the machine (0 is the one the OptiX denoiser runs on), as an array
// from LWAlloc that the caller frees with LWFree; null with count 0 when there is none.
int* LW_Renderer_GetGPUComputePlatforms(int& count);

// Whether the material AOV of that core name (e.g. "DIRECTLIGHTING_DIFFUSE") can leave secondary
// rays out; false for names the core does not know.
bool LW_RenderChannel_MaterialAOVSupportsSecondaryRayVisibility(const char* name);
// Whether the material AOV of that core name can count rays that reach the environment as black;
// false for names the core does not know.
bool LW_RenderChannel_MaterialAOVSupportsSettingEnvironmentRaysToBlack(const char* name);

// File-format settings of a file block sink.
struct LWBlockSinkFileFormatInfo {
    bool exrTiled = false;
    LWString exrCompression = "zips";
    float dwaCompressionLevel = 45.0f;
    bool tiffTiled = false;
    LWString tiffCompression = "lzw";
    uint16_t jpegQuality = 95;
};
