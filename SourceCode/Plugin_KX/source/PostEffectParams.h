// The post effects' parameters: readers that fill a core camera's parameter sets from the element
// that supplies each effect, writers that copy them back, the RenderView's denoise settings and
// the camera's post effects as a render sets them up (the change hash of the render-time camera
// effects is the preview change detection's, PreviewChangeSet.h).
#pragma once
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

// The denoise settings the RenderView shows, as the render video post keeps them.
struct DenoiseSettings {
    int32_t engine = 0; // 0 none, 1 Altus Single Pass, 2 Altus Dual Pass, 3 OptiX
    bool denoiseAOVs = false;
    bool autoCreateAOVs = false;
    bool showAddBuffers = false;
    bool saveAddBuffers = false;
    float kc1 = 0.0f, kc2 = 0.0f, kc4 = 0.0f, kf = 0.0f;
    float bucketOverhead = 0.0f, progOverhead = 0.0f;
};
void WriteDenoiseSettings(HostElement* rendererVideoPost, const DenoiseSettings& settings);
void ReadDenoiseSettingsFromVideoPost(DenoiseSettings& settings, const HostElement* rendererVideoPost);

// The camera's post-effect sets from the frame's sources, after its projection is known.
void ApplyCameraPostEffects(Int32 projection, LWCamera* camera, HostObject* cameraObject, FrameInfo& frame);
