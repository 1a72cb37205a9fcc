// The post effects of a frame: which element supplies each, and a client's post-effect state.
#pragma once
#include <kx/host.h>

#include <lw/lwtypes.h>

#include <cstdint>
#include <string>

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
class HostColorProfile;
class HostColorTransform;
class TexturePathResolver;
struct ColorSettings;
struct RenderSize;
class FrameInfo;

// A host colour conversion of image lines and the line buffer it converts into.
struct LineConversion {
    HostColorTransform* conversion = nullptr; // owned; null when no conversion is needed
    float* lineBuffer = nullptr;              // width x 4 floats, owned, only beside a conversion
    std::string key;                          // "<source>-><target>" of the last update
    uint32_t width = 0;

    // Rebuilds the conversion when the pair of profiles changed; a null profile frees it.
    void Update(const HostColorProfile* source, const HostColorProfile* target, uint32_t lineWidth);
    void Reset();
    // (Re)allocates the line buffer for the width while a conversion exists.
    void SizeBuffer(uint32_t lineWidth);
};

// What a host output writer needs of the post effects.
struct PostEffectBuffers {
    const LineConversion* output = nullptr;
    bool sameProfile = false;
    const LineConversion* view = nullptr;
};

// The post effects of one renderer client: the core camera whose settings apply, the LUTs and
// what the image pass has to do.
class PostEffectState {
public:
    PostEffectState() = default;
    ~PostEffectState();
    PostEffectState(const PostEffectState&) = delete;
    PostEffectState& operator=(const PostEffectState&) = delete;

    // Forgets the camera and the display LUT, releases the user LUT, switches everything off.
    void Clear();
    // The looks, then the camera's post effects, in place over a width x height RGBA image.
    void Apply(LWVector4* pixels, uint32_t width, int32_t height);
    // The host's grading of the image through the camera's looks.
    void GradeLooks(LWVector4* pixels, uint32_t width, int32_t height);
    PostEffectBuffers GetBuffers() const;
    // Sizes the line buffers of the conversions for images of this width.
    void SetLineWidth(uint32_t width, int32_t height);

    LWCamera* camera = nullptr;          // not owned; null: no post effects
    float photometricScale = 10000.0f;
    LWOCIOLUT* userLut = nullptr;        // owned
    HostPath lutPath;                    // what userLut was loaded from
    LWOCIOLUT* displayLut = nullptr;     // the OCIO cache's
    LineConversion outputConversion;
    LineConversion viewConversion;
    bool sameProfile = false;
    bool active = false;
    bool tintaActive = false;
    uint32_t lineWidth = 0;
    int32_t lineHeight = 0;
    int32_t frameNumber = 0;
    // The last grading failure reported, so that a frame applied block by block says it once.
    std::string looksError;
};

// Prepares the state for one frame of the camera (null: no post effects).
void PostEffect(PostEffectState& state, LWCamera* camera, const BaseContainer& rendererSettings,
                TexturePathResolver* resolver, const ColorSettings& colorSettings,
                const HostColorProfile* renderProfile, const HostColorProfile* outputProfile,
                const RenderSize& size, Int32 frameKind, Int32 frameNumber);
// PostEffect with the frame's settings, colours, size and kind.
void ApplyFramePostEffects(PostEffectState& state, LWCamera* camera, FrameInfo& frame);
// Post effects on the GPU: the command line allows it and the renderer is ready.
bool UsePostEffectsGpu();
