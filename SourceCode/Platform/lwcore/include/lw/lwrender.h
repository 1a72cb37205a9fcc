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
