// Readers of the post effects' parameters: they fill a core camera's parameter sets from the
// element that supplies each effect.
#pragma once
#include <kx/host.h>

#include <cstdint>

class ColorConverter;
class FrameInfo;
class LWBloomParams;
class LWCamera;
class LWCameraImageEffectParams;
class LWColorControlParams;
class LWDOFParams;
class LWFlareParams;
class LWLUTParams;
class LWPhysicalCameraParams;
class LWStreakParams;
class LWTintaLooksParams;

// Readers: a null source switches the effect off (with the core defaults where it has values).
void ReadPhysicalCameraParams(LWPhysicalCameraParams& params, const HostElement* source,
                              const ColorConverter& converter, Int32 projection);
void ReadBloomParams(LWBloomParams& params, const HostElement* source, const ColorConverter& converter);
void ReadFlareParams(LWFlareParams& params, const HostElement* source, const ColorConverter& converter);
void ReadStreakParams(LWStreakParams& params, const HostElement* source);
void ReadLUTParams(LWLUTParams& params, const HostElement* source);
void ReadColorControlParams(LWColorControlParams& params, const HostElement* source);
// The display-side depth of field; derive: the focus distance and the CoC radius come from the
// host camera.
void ReadDOFParams(LWDOFParams& params, bool derive[2], const HostElement* source);
// The render-side depth of field, with the host camera's focus and lens and the scene scale.
void ReadRenderDOFParams(LWDOFParams& params, const HostElement* source, HostObject* cameraObject,
                         const FrameInfo& frame);
void ReadCameraImageEffectParams(LWCameraImageEffectParams& params, const HostElement* source,
                                 const FrameInfo& frame);
void ReadTintaLooksParams(LWTintaLooksParams& params, const HostElement* looksVideoPost);
