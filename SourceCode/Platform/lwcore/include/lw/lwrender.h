// The render call: one frame of a scene seen by a camera, in buckets on the core's worker threads.
#pragma once

class LWCamera;
class LWScene;
class LWProgressReporter;

// Polled from the core's worker threads while a render runs: true ends the render early.
class LWAbortChecker {
public:
    virtual ~LWAbortChecker() = default;
    virtual bool IsAborted() = 0;
};

// Renders the camera's region of its image in buckets of 64 x 64 pixels and hands each bucket to
// the block sinks of every enabled render channel; blocks until the frame is done or aborted.
// The abort checker and progress reporter (either may be null) are called from worker threads.
// False when there is no renderer, no camera or scene, or an empty image or region. An aborted
// render ends in order and answers true: the buckets finished before the abort were delivered,
// the others are not.
bool LW_Renderer_Render(LWCamera* camera, LWScene* scene, bool flagA, bool flagB, LWAbortChecker* abortChecker,
                        LWProgressReporter* progressReporter);

// The core's shader debugging mode: while on, shaders render their debug views, so previews of
// materials are not meaningful. Off at start.
bool LW_Renderer_GetShaderDebuggingModeEnable();
void LW_Renderer_SetShaderDebuggingModeEnable(bool enable);

#include "lw/lwchannels.h"
#include "lw/lwtypes.h"

#include <cstdint>

// Bake data: one entry per triangle corner, three corners a triangle, in world space (normals
// need not be unit length); UVs as the core's texture lookups take them (v = 1 at the top of an
// image). Data
// set since the last render make the next LW_Renderer_Render a bake render, which consumes them:
// its image is the UV layout of uTiles x vTiles tiles (tile (u, v) at column u and row
// vTiles - 1 - v from the top, as LWBlockSinkFile::SaveTiled cuts them), each pixel shading the
// surface point whose UV is the pixel centre's; pixels that no triangle covers are 0 with alpha 0.
// False when count is not a non-zero multiple of 3 or an array is missing (nothing is set).
bool LW_Renderer_SetBakeData(const LWVector3* positions, const LWVector3* normals, const LWVector2* uvs,
                             uint32_t count);
// Tile mode 0: the image is the unit square; else uTiles x vTiles tiles of which only the listed
// ones are rendered (an empty list renders them all).
void LW_Renderer_SetBakeDataTileInfo(int32_t tileMode, int32_t uTiles, int32_t vTiles,
                                     const LWArray<LWTileIndex>& tiles);
