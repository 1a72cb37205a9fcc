// The post effects of a frame: which element supplies each, and a client's post-effect state.
#pragma once
#include <kx/host.h>

#include <cstdint>

constexpr Int32 ID_COLORGRADING_VIDEOPOST = 1054755;

// Renderer setting: the camera tag whose post effects apply when the render camera has none.
constexpr Int32 RS_POSTEFFECT_CAMERA_TAG = 1701;

// Depth-of-field values of a post-effect element (the post-effects video post or a camera tag):
// the derive mode (0 none, 1 the focus distance from the host camera, 2 also the CoC radius) and
// the focus distance.
enum : Int32 {
    POSTEFFECT_DOF_DERIVE_MODE = 11001,
    POSTEFFECT_DOF_FOCUS_DISTANCE = 11002,
};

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

class LWCamera;
struct LWOCIOLUT;

// The post effects of one renderer client: the core camera whose settings apply, the LUTs and
// what the image pass has to do.
class PostEffectState {
public:
    PostEffectState() = default;
    ~PostEffectState() { Clear(); }
    PostEffectState(const PostEffectState&) = delete;
    PostEffectState& operator=(const PostEffectState&) = delete;

    // Forgets the camera and the display LUT, releases the user LUT, switches everything off.
    void Clear();

    LWCamera* camera = nullptr;          // not owned; null: no post effects
    float photometricScale = 10000.0f;
    LWOCIOLUT* userLut = nullptr;        // owned
    HostPath lutPath;                    // what userLut was loaded from
    LWOCIOLUT* displayLut = nullptr;     // the OCIO cache's
    bool sameProfile = false;
    bool active = false;
    bool tintaActive = false;
    uint32_t lineWidth = 0;
    int32_t lineHeight = 0;
    int32_t frameNumber = 0;
};

// Older documents: the view camera's post effects are brought in line with the render camera's;
// changes are added to count.
void SyncViewCameraPostEffects(HostDocument* doc, Int32& count);
