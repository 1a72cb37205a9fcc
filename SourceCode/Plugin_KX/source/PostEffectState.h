// Which element supplies each post effect of a frame.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_COLORGRADING_VIDEOPOST = 1054755;

// Renderer setting: the camera tag whose post effects apply when the render camera has none.
constexpr Int32 RS_POSTEFFECT_CAMERA_TAG = 1701;

struct PostEffectSources {
    enum Slot : int {
        Renderer,       // the renderer video post of the render settings
        PostEffects,    // the post-effects video post
        ColorGrading,   // the colour-grading video post, only while enabled
        PhysicalCamera, // from here on, one supplier per effect
        DepthOfField,
        CameraImage,
        Bloom,
        Flare,
        Streak,
        Lut,
        ColorControls,
        SlotCount
    };
    static constexpr int kFirstEffect = PhysicalCamera;
    static constexpr int kEffectCount = SlotCount - PhysicalCamera;
    // The override switch that lets a camera tag supply each effect, in slot order.
    static const Int32 kOverrideSwitches[kEffectCount];

    HostElement* sources[SlotCount] = {};

    HostElement* Get(Slot slot) const { return sources[slot]; }
    // A camera tag's switched-on effect wins over the render settings' camera tag, which wins over
    // the post-effects video post while that is enabled.
    static void Resolve(PostEffectSources& s, const HostObject* camera, const HostDocument* document,
                        const HostRenderSettings* renderSettings);
};

// Older documents: the view camera's post effects are brought in line with the render camera's;
// changes are added to count.
void SyncViewCameraPostEffects(HostDocument* doc, Int32& count);
