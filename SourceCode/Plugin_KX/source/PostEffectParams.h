// The post effects' parameters: readers that fill a core camera's parameter sets from the element
// that supplies each effect, writers that copy them back, the RenderView's denoise settings and
// the camera's post effects as a render sets them up (the change hash of the render-time camera
// effects is the preview change detection's, PreviewChangeSet.h).
#pragma once
#include "RenderView/RenderViewHost.h"

#include <kx/host.h>

#include <cstdint>

#include "PostEffectReaders.h"

void WritePhysicalCameraParams(HostElement* element, const LWPhysicalCameraParams& params,
                               const ColorConverter& converter);
void WriteBloomParams(HostElement* element, const LWBloomParams& params, const ColorConverter& converter);
void WriteFlareParams(HostElement* element, const LWFlareParams& params, const ColorConverter& converter);
void WriteStreakParams(HostElement* element, const LWStreakParams& params);
void WriteLUTParams(HostElement* element, const LWLUTParams& params);
void WriteColorControlParams(HostElement* element, const LWColorControlParams& params);
void WriteDOFParams(HostElement* element, const LWDOFParams& params, const bool derive[2]);
void WriteTintaLooksParams(HostElement* element, const LWTintaLooksParams& params);

// The denoise settings the RenderView shows (DenoiseSettings), as the render video post keeps them.
void WriteDenoiseSettings(HostElement* rendererVideoPost, const DenoiseSettings& settings);
void ReadDenoiseSettingsFromVideoPost(DenoiseSettings& settings, const HostElement* rendererVideoPost);

// The camera's post-effect sets from the frame's sources, after its projection is known.
void ApplyCameraPostEffects(Int32 projection, LWCamera* camera, HostObject* cameraObject, FrameInfo& frame);
