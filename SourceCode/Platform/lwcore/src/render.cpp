// The render call: buckets of the camera's region rendered on TBB worker threads and handed to
// every enabled render channel. Camera rays trace the scene's meshes (trace.h), several jittered
// samples a pixel averaged in a box; a ray that hits nothing sees the global environment. Main
// shows the hit lit by the scene's lights (shade.h) and, on a matte, the background behind it
// with what the matte catches (ChannelPlan::MatteOver), the motion vector channel the hit's
// motion in the image over the shutter, a puzzle matte the hits of its three ids in red, green
// and blue; the other channels show a matte as any other hit. Without anything to hit, every pixel of a channel shows what a
// miss shows. With motion blur on and an open shutter each sample also gets its own time over
// the shutter; otherwise every ray is at the shutter's middle, as is the pixel-centre sample.
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "lw/lwvram.h"
#include "coremath.h"
#include "globalenv.h"
#include "bake.h"
#include "keptrender.h"
#include "rays.h"
#include "shade.h"
#include "looporder.h"
#include "state.h"
#include "trace.h"
#include "pointcloudscene.h"
#include "proxyscene.h"
#include "volumerender.h"
#include "exrcheck/openimage.h"
#include "win/winport.h"

#include <OpenImageIO/imageio.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>


namespace {

constexpr uint32_t kBucketSize = 64;

struct Bucket {
    uint32_t x, y, width, height;
};

std::mutex g_mutex;
bool g_throws = false;
bool g_throwsStd = true;
std::atomic<int> g_bucketDelayMs{0};
int g_renderCount = 0;
int g_stackAllocatorFrees = 0;
LWTestRenderCall g_last;
LWTestTraceBuilds g_builds;
// The last render's traced scene, for attribute lookups of tests. Released by the renderer's
// shut-down, not at exit: a release then would run after the ray tracer's own statics are gone,
// and a module unloaded without shut-down would leave it unreachable.
std::shared_ptr<const lwcore::TracedScene>& LastTraced()
{
    // Built in static storage and never destroyed, so the holder itself takes no heap memory.
    using Holder = std::shared_ptr<const lwcore::TracedScene>;
    alignas(Holder) static unsigned char storage[sizeof(Holder)];
    static Holder* traced = new (storage) Holder();
    return *traced;
}

// The objects the last render made for its proxies: its traced scene refers to them.
std::shared_ptr<const lwcore::ProxyScene>& LastProxyScene()
{
    using Holder = std::shared_ptr<const lwcore::ProxyScene>;
    alignas(Holder) static unsigned char storage[sizeof(Holder)];
    static Holder* scene = new (storage) Holder();
    return *scene;
}

// The same for its point clouds.
std::shared_ptr<const lwcore::PointCloudScene>& LastPointCloudScene()
{
    using Holder = std::shared_ptr<const lwcore::PointCloudScene>;
    alignas(Holder) static unsigned char storage[sizeof(Holder)];
    static Holder* scene = new (storage) Holder();
    return *scene;
}

void Record(const LWTestRenderCall& call)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_last = call;
}

uint32_t FloatsPerPixel(const char* dataType)
{
    if (!std::strcmp(dataType, "RGBA"))
        return 4;
    if (!std::strcmp(dataType, "SCALAR"))
        return 1;
    return 3; // RGB, POINT
}

// What one channel shows where a ray hits nothing.
struct ChannelFill {
    LWRenderChannel* channel;
    uint32_t floats;
    float value[4];
};

// Depth of a miss: black when the channel keeps the environment black, otherwise the far end
// (the far clip for plain Z, 1 for normalised depth, 0 for inverted normalised depth).
float MissDepth(const LWRenderChannelDepth& depth, float farClip)
{
    if (depth.environmentToBlack || depth.mode == LWString("ZNORMALIZEDINVERTED"))
        return 0.0f;
    return depth.mode == LWString("ZNORMALIZED") ? 1.0f : farClip;
}

// environment: what Main shows where nothing is traced, or where camera rays that miss all see
// the same.
std::vector<ChannelFill> EnabledChannels(const LWCamera& camera, const LWVector4& environment)
{
    std::vector<ChannelFill> fills;
    auto add = [&](LWRenderChannel* channel, LWVector4 v) {
        if (channel && channel->IsEnabled())
            fills.push_back({channel, FloatsPerPixel(channel->GetDataType()), {v.x, v.y, v.z, v.w}});
    };
    add(LW_RenderChannel_GetMain(), environment);
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumWorlds(); ++i)
        add(LW_RenderChannel_GetWorld(i), LWVector4{});
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumDepths(); ++i)
        if (LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(i))
            add(depth, LWVector4{MissDepth(*depth, camera.GetSample(0).farClip), 0, 0, 0});
    add(LW_RenderChannel_GetMotionVector(), LWVector4{});
    add(LW_RenderChannel_GetObjectID(), LWVector4{});
    add(LW_RenderChannel_GetRVMeshID(), LWVector4{});
    add(LW_RenderChannel_GetRVMaterialID(), LWVector4{});
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumPuzzleMattes(); ++i)
        add(LW_RenderChannel_GetPuzzleMatte(i), LWVector4{});
    for (uint32_t i = 0; i < LW_RenderChannel_GetNumMaterialAOVs(); ++i)
        add(LW_RenderChannel_GetMaterialAOV(i), LWVector4{});
    return fills;
}

std::vector<Bucket> MakeBuckets(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height)
{
    std::vector<Bucket> buckets;
    for (uint32_t y = y0; y < y0 + height; y += kBucketSize)
        for (uint32_t x = x0; x < x0 + width; x += kBucketSize)
            buckets.push_back({x, y, std::min(kBucketSize, x0 + width - x), std::min(kBucketSize, y0 + height - y)});
    return buckets;
}

using lwcore::LoopBody;
using lwcore::ParallelFor;

void FillBucket(const Bucket& b, const std::vector<ChannelFill>& fills)
{
    std::vector<float> pixels;
    for (const ChannelFill& fill : fills) {
        fill.channel->NotifyWillRenderBlock(b.x, b.y, b.width, b.height);
        pixels.resize(size_t(b.width) * b.height * fill.floats);
        for (size_t i = 0; i < pixels.size(); i += fill.floats)
            std::copy(fill.value, fill.value + fill.floats, pixels.begin() + std::ptrdiff_t(i));
        fill.channel->OutputBlock(b.x, b.y, b.width, b.height, b.width, pixels.data());
        for (uint32_t k = 1; k <= fill.channel->GetDenoiseSubBuffers(); ++k)
            fill.channel->OutputSubBlock(k, b.x, b.y, b.width, b.height, b.width, pixels.data());
    }
}

// The camera's image effect: an image in front of the lens, stretched over the frame, whose
// colour tints the light every camera ray brings (alpha keeps its coverage). Read once a render;
// an image that cannot be read (or is too large) is warned about and left out.
class ImageEffect {
public:
    bool Load(const LWCameraImageEffectParams& params, lwcore::RenderWarnings& warnings)
    {
        const std::string path = params.GetImagePath();
        if (!params.GetEnabled())
            return false;
        if (path.empty()) {
            warnings.Warn("Render: the camera image effect has no image; it is left out");
            return false;
        }
        std::string why;
        auto in = exrcheck::OpenWithinBudget(win::NativeFsPath(path), why);
        if (!in) {
            warnings.Warn("Render: cannot read the camera image effect's image: " + why + "; it is left out");
            return false;
        }
        const OIIO::ImageSpec spec = in->spec();
        constexpr uint64_t kMostTexels = uint64_t(1) << 26;
        if (spec.width <= 0 || spec.height <= 0 || spec.nchannels <= 0 ||
            uint64_t(spec.width) * uint64_t(spec.height) > kMostTexels) {
            warnings.Warn("Render: cannot read the camera image effect's image '" + path + "'; it is left out");
            return false;
        }
        m_width = uint32_t(spec.width), m_height = uint32_t(spec.height);
        std::vector<float> pixels(size_t(m_width) * m_height * size_t(spec.nchannels));
        if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data())) {
            warnings.Warn("Render: cannot read the camera image effect's image '" + path + "'; it is left out");
            return false;
        }
        // A grey image tints every colour alike; texels that are not finite let nothing through.
        m_rgb.resize(size_t(m_width) * m_height * 3);
        for (size_t i = 0; i < size_t(m_width) * m_height; ++i)
            for (int c = 0; c < 3; ++c) {
                const float v = pixels[i * size_t(spec.nchannels) + size_t(std::min(c, spec.nchannels - 1))];
                m_rgb[i * 3 + size_t(c)] = std::isfinite(v) ? v : 0.0f;
            }
        return true;
    }
    // Tints the colour of a sample at (fx, fy) of the frame, from its top left corner.
    void Tint(float fx, float fy, float* rgb) const
    {
        const uint32_t x = std::min(uint32_t(std::max(fx, 0.0f) * float(m_width)), m_width - 1);
        const uint32_t y = std::min(uint32_t(std::max(fy, 0.0f) * float(m_height)), m_height - 1);
        const float* t = &m_rgb[(size_t(y) * m_width + x) * 3];
        rgb[0] *= t[0], rgb[1] *= t[1], rgb[2] *= t[2];
    }

private:
    uint32_t m_width = 0, m_height = 0;
    std::vector<float> m_rgb;
};

// What a channel shows of a traced sample, and how the samples of a pixel become its value.
enum class Shows {
    Color, World, Depth, ObjectId, MaterialIndex, Normal, ObjectPosition, Motion, Miss, Material, Background, Puzzle
};
// The material AOVs the shading produces (shade.h).
enum class Component {
    Diffuse, DiffuseRaw, DiffuseTint, Specular, Reflection, ReflectionRaw, ReflectionTint, Refraction, RefractionRaw,
    RefractionTint, Emission, AO, GI, GIRaw, TotalDiffuseRaw, Volume, FogTint, FogEmission
};

bool ComponentOf(const LWString& name, Component& component)
{
    static const struct {
        const char* name;
        Component component;
    } table[] = {
        {"DIRECTLIGHTING_DIFFUSE", Component::Diffuse},
        {"DIRECTLIGHTING_DIFFUSE_RAW", Component::DiffuseRaw},
        {"LIGHTING_DIFFUSE_RAW", Component::TotalDiffuseRaw},
        {"GI", Component::GI},
        {"GI_RAW", Component::GIRaw},
        {"VOLUMELIGHTING", Component::Volume},
        {"VOLUMEFOGTINT", Component::FogTint},
        {"VOLUMEFOGEMISSION", Component::FogEmission},
        {"DIFFUSE_TINT", Component::DiffuseTint},
        {"DIRECTLIGHTING_REFLECTIONS", Component::Specular},
        {"INDIRECTLIGHTING_REFLECTIONS", Component::Reflection},
        {"INDIRECTLIGHTING_REFLECTIONS_RAW", Component::ReflectionRaw},
        {"REFLECTIONS_TINT", Component::ReflectionTint},
        {"INDIRECTLIGHTING_REFRACTIONS", Component::Refraction},
        {"INDIRECTLIGHTING_REFRACTIONS_RAW", Component::RefractionRaw},
        {"REFRACTIONS_TINT", Component::RefractionTint},
        {"EMISSION", Component::Emission},
        {"AO_RAW", Component::AO},
    };
    for (const auto& entry : table)
        if (name == LWString(entry.name)) {
            component = entry.component;
            return true;
        }
    return false;
}

LWVector3 ComponentValue(const lwcore::ShadeComponents& c, Component component)
{
    switch (component) {
    case Component::Diffuse: return c.diffuse;
    case Component::DiffuseRaw: return c.diffuseRaw;
    case Component::DiffuseTint: return c.diffuseTint;
    case Component::Specular: return c.specular;
    case Component::Reflection: return c.reflection;
    case Component::ReflectionRaw: return c.reflectionRaw;
    case Component::ReflectionTint: return c.reflectionTint;
    case Component::Refraction: return c.refraction;
    case Component::RefractionRaw: return c.refractionRaw;
    case Component::RefractionTint: return c.refractionTint;
    case Component::Emission: return c.emission;
    case Component::AO: return {c.ao, c.ao, c.ao};
    case Component::GI: return c.gi;
    case Component::Volume: return c.volume;
    case Component::FogTint: return c.fogTint;
    case Component::FogEmission: return c.fogEmission;
    case Component::GIRaw: return c.giRaw;
    case Component::TotalDiffuseRaw: return lwcore::operator+(c.diffuseRaw, c.giRaw);
    }
    return {0, 0, 0};
}
enum class Filter { Full, MinDepth, MaxDepth, Center };
enum class DepthMode { Z, Normalized, Inverted };

struct ChannelPlan {
    ChannelFill fill;
    uint32_t subs = 0; // denoise sub-buffers: the means of the even and of the odd samples
    Shows shows = Shows::Miss;
    Filter filter = Filter::Full;
    LWVector3 scale{1, 1, 1};
    DepthMode depthMode = DepthMode::Z;
    float rangeMin = 0.0f, rangeMax = 0.0f;
    const lwcore::SceneLights* lights = nullptr; // what Main is lit by
    const lwcore::TracedScene* traced = nullptr;
    Component component = Component::Diffuse; // of Shows::Material
    // Of Shows::Puzzle: the ids red, green and blue stand for, among material or object ids.
    int32_t puzzleIds[3] = {0, 0, 0};
    bool puzzleMaterials = false;
    // Of Shows::MaterialIndex: a material name's position among LW_Material_GetNames.
    std::shared_ptr<const std::unordered_map<std::string, int>> materialIndex;
    // Main's misses see the domes shown as background along the camera's rays, else the global
    // environment, when it is not the same everywhere; frame converts image points to 0..1.
    const lwcore::CameraRays* background = nullptr;
    LWVector2 frame{1, 1};
    // Main shows the emitters of lights seen by the camera in front of its hits and misses.
    const lwcore::CameraRays* emitters = nullptr;
    // Main's samples are tinted by the camera's image effect.
    const ImageEffect* effect = nullptr;
    // Main shows the volumes in front of its hits and misses, along these rays.
    const lwcore::VolumeScene* volumes = nullptr;
    const lwcore::CameraRays* volumeRays = nullptr;

    // The volumes along the camera ray at image point (x, y) in front of what out shows: their
    // light over it, dimmed by what they let through, and their coverage in alpha.
    void VolumesOver(float x, float y, float time, const lwcore::TraceHit& hit, float* out) const
    {
        LWVector3 origin, direction, forward;
        if (!volumes || !volumeRays->Ray(x, y, time, origin, direction, forward))
            return;
        float tmax = FLT_MAX;
        if (hit.hit) {
            const LWVector3 d = lwcore::operator-(hit.world, origin);
            tmax = std::sqrt(lwcore::Dot(d, d));
        }
        LWVector3 radiance, through;
        const uint64_t seed = (uint64_t(std::bit_cast<uint32_t>(x)) << 32) ^ std::bit_cast<uint32_t>(y);
        volumes->March(*lights, *traced, origin, direction, tmax, time, seed, radiance, through);
        if (through.x == 1.0f && through.y == 1.0f && through.z == 1.0f && radiance.x == 0.0f && radiance.y == 0.0f &&
            radiance.z == 0.0f)
            return;
        const float add[3] = {radiance.x, radiance.y, radiance.z}, kept[3] = {through.x, through.y, through.z};
        for (uint32_t k = 0; k < std::min(fill.floats, 3u); ++k)
            out[k] = add[k] + kept[k] * out[k];
        // Coverage by the mean of what the colours let through.
        const float mean = (through.x + through.y + through.z) / 3.0f;
        if (fill.floats > 3)
            out[3] = 1.0f - mean + mean * out[3];
    }

    // What an emitter in front of the hit (or, for a miss, anywhere along the ray) at image
    // point (x, y) shows; false when the ray meets none.
    bool EmitterValue(float x, float y, float time, const lwcore::TraceHit& hit, float* out) const
    {
        LWVector3 origin, direction, forward;
        if (!emitters->Ray(x, y, time, origin, direction, forward))
            return false;
        float tmax = FLT_MAX;
        if (hit.hit) {
            // A hair beyond the hit, so that an emitter on a surface (a light's own mesh) shows.
            const LWVector3 d = lwcore::operator-(hit.world, origin);
            tmax = std::sqrt(lwcore::Dot(d, d)) * (1.0f + 1e-4f) + 1e-3f;
        }
        LWVector3 radiance;
        if (!lights->Emitter(origin, direction, tmax, time, radiance))
            return false;
        const float v[4] = {radiance.x, radiance.y, radiance.z, 1.0f};
        std::copy(v, v + fill.floats, out);
        return true;
    }

    // What the camera ray at image point (x, y) sees through portals in front of its hit (or,
    // for a miss, anywhere along it) is tinted by them.
    void PortalTint(float x, float y, float time, const lwcore::TraceHit& hit, float* v) const
    {
        LWVector3 origin, direction, forward, tint;
        if (!emitters->Ray(x, y, time, origin, direction, forward))
            return;
        float tmax = FLT_MAX;
        if (hit.hit) {
            const LWVector3 d = lwcore::operator-(hit.world, origin);
            tmax = std::sqrt(lwcore::Dot(d, d));
        }
        if (!lights->PortalTint(origin, direction, tmax, time, tint))
            return;
        const float t[3] = {tint.x, tint.y, tint.z};
        for (uint32_t k = 0; k < std::min(fill.floats, 3u); ++k)
            v[k] *= t[k];
    }

    // A matte stands in for what the background holds behind it: Main shows that background
    // along the camera ray at image point (x, y), darkened toward its shadow value where the matte
    // catches shadows, its own background colour mixed in and the reflections it catches added,
    // as its settings say (lwmesh.h). out holds what HitValue gave the hit.
    void MatteOver(float x, float y, float time, const lwcore::TraceHit& hit, const lwcore::ShadeComponents* shading,
                   float* out) const
    {
        using lwcore::operator+;
        using lwcore::operator*;
        if (shows != Shows::Color || !hit.matteInfo)
            return;
        const LWMatteInfo& m = *hit.matteInfo;
        float behind[4] = {fill.value[0], fill.value[1], fill.value[2], fill.value[3]};
        MissValue(x, y, time, behind);
        LWVector3 shadowed{1, 1, 1}, open{1, 1, 1};
        const bool lit = (m.shadows || (m.background && m.backgroundLit)) && lights->MatteLight(*traced, hit, shadowed, open);
        // The share of the light that the shadows it receives take away, as strong as it says.
        float k = 0.0f;
        if (lit && m.shadows) {
            const float o = open.x + open.y + open.z, sh = shadowed.x + shadowed.y + shadowed.z;
            const float s = o > 0.0f ? std::clamp(1.0f - sh / o, 0.0f, 1.0f) : 0.0f;
            k = std::clamp(m.shadowStrength, 0.0f, 1.0f) * s;
        }
        LWVector3 plate{behind[0], behind[1], behind[2]}, own{0, 0, 0};
        float cover = 0.0f;
        if (m.background) {
            cover = std::clamp(m.backgroundAmount, 0.0f, 1.0f);
            own = LWVector3{m.backgroundColor.x, m.backgroundColor.y, m.backgroundColor.z} * cover;
            // Lit, it takes the light with or without its shadows; unlit, the caught shadow darkens
            // it as it darkens the plate, when it takes shadows at all.
            if (m.backgroundLit && lit) {
                const LWVector3 light = m.backgroundShadows ? shadowed : open;
                own = {own.x * light.x, own.y * light.y, own.z * light.z};
            }
            plate = plate * (1.0f - cover);
        }
        const bool ownDarkens = m.background && m.backgroundShadows && !(m.backgroundLit && lit);
        const LWVector3 value{m.shadowValues[0], m.shadowValues[1], m.shadowValues[2]};
        LWVector3 c = (plate + (ownDarkens ? own : LWVector3{0, 0, 0})) * (1.0f - k) + value * k +
                      (ownDarkens ? LWVector3{0, 0, 0} : own);
        float reflected = 0.0f;
        if (m.reflections) {
            const lwcore::ShadeComponents caught = shading ? *shading : lights->ShadeAll(*traced, hit, false);
            const LWVector3 r = caught.reflection + caught.specular;
            c = c + r;
            reflected = std::clamp(0.2126f * r.x + 0.7152f * r.y + 0.0722f * r.z, 0.0f, 1.0f);
        }
        // With its alpha switch the matte covers the pixel; without it the matte is held out of
        // alpha, which keeps what it catches (shadows, its own colour, reflections) and, with
        // keepAlpha, the background's own alpha.
        float alpha = 1.0f;
        if (!m.matteAlpha) {
            const float keep = m.keepAlpha && fill.floats > 3 ? std::clamp(behind[3], 0.0f, 1.0f) : 0.0f;
            alpha = 1.0f - (1.0f - k) * (1.0f - cover) * (1.0f - reflected) * (1.0f - keep);
        }
        const float v[4] = {c.x, c.y, c.z, alpha};
        std::copy(v, v + fill.floats, out);
    }

    // What a camera sample at image point (x, y) shows: the emitter it meets, else its hit (or
    // what a miss shows), through the portals and volumes in front, and through the camera's
    // image effect. plusZero adds +0 to each component at the end (-0 turning +0), as a sum
    // starting at 0 does.
    void SampleValue(float x, float y, float time, const lwcore::TraceHit& hit, const lwcore::ShadeComponents* shading,
                     float* out, bool plusZero = false) const
    {
        // Whether out holds the hit's value alone, to which HitValue added the +0 already.
        bool alone = false;
        if (!(emitters && EmitterValue(x, y, time, hit, out))) {
            if (hit.hit) {
                HitValue(hit, shading, out, plusZero);
                // The matte and the back plate change colour only.
                alone = shows != Shows::Color;
                MatteOver(x, y, time, hit, shading, out);
                PlateBehind(x, y, hit, out);
            } else if (background) {
                MissValue(x, y, time, out);
            } else {
                std::copy(fill.value, fill.value + fill.floats, out);
            }
            if (emitters) {
                PortalTint(x, y, time, hit, out);
                alone = false;
            }
            if (volumes) {
                VolumesOver(x, y, time, hit, out);
                alone = false;
            }
        }
        if (effect) {
            effect->Tint(x * frame.x, y * frame.y, out);
            alone = false;
        }
        if (plusZero && !alone)
            for (uint32_t k = 0; k < fill.floats; ++k)
                out[k] += 0.0f;
    }

    // The domes' back plate at image point (x, y); false without one or beside it.
    bool PlateAt(float x, float y, LWVector4& c) const
    {
        return lights && lights->HasBackPlate() && lights->BackPlate(x * frame.x, y * frame.y, frame.y / frame.x, c);
    }

    // What Main shows behind a hit at image point (x, y) where camera rays leave the scene
    // through it: the back plate, over which out (what the hit lets through brings nothing of
    // what lies beyond) then covers the pixel.
    void PlateBehind(float x, float y, const lwcore::TraceHit& hit, float* out) const
    {
        LWVector4 c;
        if (shows != Shows::Color || hit.matteInfo || fill.floats < 4 || !(out[3] < 1.0f) || !PlateAt(x, y, c))
            return;
        const float through = 1.0f - std::clamp(out[3], 0.0f, 1.0f);
        out[0] += through * c.x, out[1] += through * c.y, out[2] += through * c.z;
        out[3] = 1.0f;
    }

    // What a miss at image point (x, y) shows.
    void MissValue(float x, float y, float time, float* out) const
    {
        LWVector3 origin, direction, forward;
        LWVector4 c;
        if (background && background->Ray(x, y, time, origin, direction, forward)) {
            bool seen = PlateAt(x, y, c) || lights->Background(direction, time, c);
            if (!seen && lights->CameraMissVaries())
                c = lights->CameraMiss(direction, x * frame.x, y * frame.y);
            if (shows == Shows::Color && lights->HasFog()) {
                // What lies behind, seen through the fog.
                if (!seen && !lights->CameraMissVaries())
                    c = {fill.value[0], fill.value[1], fill.value[2], fill.value[3]};
                c = lights->FogMiss(*traced, origin, direction, time, c);
                const float v[4] = {c.x, c.y, c.z, c.w};
                std::copy(v, v + fill.floats, out);
                return;
            }
            if (seen || lights->CameraMissVaries()) {
                const float v[4] = {c.x, c.y, c.z, c.w};
                std::copy(v, v + fill.floats, out);
                return;
            }
        }
        std::copy(fill.value, fill.value + fill.floats, out);
    }

    // plusZero adds +0 to each component (-0 turning +0), as a sum starting at 0 does. shading is
    // the hit's, when it has been shaded.
    void HitValue(const lwcore::TraceHit& hit, const lwcore::ShadeComponents* shading, float out[4],
                  bool plusZero = false) const
    {
        const LWVector4 v = [&]() -> LWVector4 {
            switch (shows) {
            // A matte hides what lies behind it; MatteOver gives what it shows.
            case Shows::Color:
                return hit.matte ? LWVector4{0, 0, 0, 0} : shading ? shading->main : lights->Shade(*traced, hit);
            case Shows::Material: {
                const lwcore::ShadeComponents c = shading ? *shading : lights->ShadeAll(*traced, hit, true);
                const LWVector3 value = ComponentValue(c, component);
                return {value.x, value.y, value.z, 1.0f};
            }
            case Shows::Background: return {0, 0, 0, 0};
            // Alpha holds the coverage, so that the motion of a pixel's edge can be divided out.
            case Shows::Motion: return {hit.motion.x, hit.motion.y, 0, 1};
            case Shows::World: return {hit.world.x * scale.x, hit.world.y * scale.y, hit.world.z * scale.z, 0};
            case Shows::Depth: return {Depth(hit.z), 0, 0, 0};
            case Shows::ObjectId: return {float(hit.objectId) * scale.x, 0, 0, 0};
            case Shows::MaterialIndex: {
                if (!hit.material || !materialIndex)
                    return {0, 0, 0, 0};
                const auto it = materialIndex->find(hit.material->GetName());
                return {it == materialIndex->end() ? 0.0f : float(it->second), 0, 0, 0};
            }
            case Shows::Normal: return {hit.normal.x, hit.normal.y, hit.normal.z, 0};
            // Each colour covers the pixel where the hit's id is its own; alpha where anything is hit.
            case Shows::Puzzle: {
                const int32_t id = puzzleMaterials ? (hit.material ? hit.material->GetMaterialId() : INT32_MIN)
                                                   : int32_t(hit.objectId);
                const auto is = [&](int k) { return id == puzzleIds[k] ? 1.0f : 0.0f; };
                return {is(0), is(1), is(2), 1.0f};
            }
            case Shows::ObjectPosition:
                return {hit.objectPosition.x, hit.objectPosition.y, hit.objectPosition.z, 0};
            case Shows::Miss: break;
            }
            return {fill.value[0], fill.value[1], fill.value[2], fill.value[3]};
        }();
        float values[4] = {v.x, v.y, v.z, v.w};
        if (plusZero)
            for (float& value : values)
                value += 0.0f;
        std::copy(values, values + fill.floats, out);
    }
    // A row of one sample a pixel of a channel that shows the hit's own geometry and nothing in
    // front of or behind it, as SampleValue gives each (plus zero where the filter averages), the
    // kind of value picked once for the row; false for a channel of another kind.
    bool PlainRow(uint32_t n, const lwcore::TraceHit* hits, const char* dropped, float* out) const
    {
        if (emitters || volumes || effect || background)
            return false;
        const bool averages = filter == Filter::Full;
        switch (fill.floats) {
        case 1: return PlainRow<1>(n, hits, dropped, averages, out);
        case 3: return PlainRow<3>(n, hits, dropped, averages, out);
        case 4: return PlainRow<4>(n, hits, dropped, averages, out);
        }
        return false;
    }
    template <uint32_t N>
    bool PlainRow(uint32_t n, const lwcore::TraceHit* hits, const char* dropped, bool averages, float* out) const
    {
        const auto row = [&](auto value) {
            for (uint32_t i = 0; i < n; ++i, out += N) {
                float v[4] = {0, 0, 0, 0};
                if (!(averages && dropped[i])) {
                    if (hits[i].hit) {
                        const LWVector4 h = value(hits[i]);
                        v[0] = h.x, v[1] = h.y, v[2] = h.z, v[3] = h.w;
                    } else {
                        std::copy(fill.value, fill.value + 4, v);
                    }
                    if (averages)
                        for (float& e : v)
                            e += 0.0f;
                }
                for (uint32_t k = 0; k < N; ++k)
                    out[k] = v[k];
            }
            return true;
        };
        switch (shows) {
        case Shows::Motion: return row([](const lwcore::TraceHit& h) { return LWVector4{h.motion.x, h.motion.y, 0, 1}; });
        case Shows::World:
            return row([this](const lwcore::TraceHit& h) {
                return LWVector4{h.world.x * scale.x, h.world.y * scale.y, h.world.z * scale.z, 0};
            });
        case Shows::Depth: return row([this](const lwcore::TraceHit& h) { return LWVector4{Depth(h.z), 0, 0, 0}; });
        case Shows::ObjectId:
            return row([this](const lwcore::TraceHit& h) { return LWVector4{float(h.objectId) * scale.x, 0, 0, 0}; });
        case Shows::Normal:
            return row([](const lwcore::TraceHit& h) { return LWVector4{h.normal.x, h.normal.y, h.normal.z, 0}; });
        case Shows::ObjectPosition:
            return row([](const lwcore::TraceHit& h) {
                return LWVector4{h.objectPosition.x, h.objectPosition.y, h.objectPosition.z, 0};
            });
        default: return false;
        }
    }
    float Depth(float z) const
    {
        if (depthMode == DepthMode::Z)
            return z;
        const float t = rangeMax > rangeMin ? std::clamp((z - rangeMin) / (rangeMax - rangeMin), 0.0f, 1.0f) : 0.0f;
        return depthMode == DepthMode::Normalized ? t : 1.0f - t;
    }
};

Filter FilterOf(const LWString& name)
{
    if (name == LWString("MINDEPTH"))
        return Filter::MinDepth;
    if (name == LWString("MAXDEPTH"))
        return Filter::MaxDepth;
    if (name == LWString("CENTERSAMPLE"))
        return Filter::Center;
    return Filter::Full;
}

std::vector<ChannelPlan> PlanChannels(const std::vector<ChannelFill>& fills, const lwcore::TracedScene& traced,
                                      const lwcore::SceneLights& lights, const lwcore::CameraRays* background,
                                      const lwcore::CameraRays* emitters, LWVector2 frame,
                                      const LWVector4& environment, lwcore::RenderWarnings& warnings)
{
    std::vector<ChannelPlan> plans;
    std::shared_ptr<const std::unordered_map<std::string, int>> materialIndex;
    for (const ChannelFill& fill : fills) {
        ChannelPlan plan;
        plan.fill = fill;
        plan.frame = frame;
        plan.subs = fill.channel->GetDenoiseSubBuffers();
        LWRenderChannel* channel = fill.channel;
        switch (channel->GetKind()) {
        case LWRenderChannelKind::Main:
            plan.shows = Shows::Color;
            plan.lights = &lights;
            plan.traced = &traced;
            plan.background = background;
            plan.emitters = emitters;
            break;
        case LWRenderChannelKind::World: {
            const auto* world = static_cast<LWRenderChannelWorld*>(channel);
            plan.shows = Shows::World;
            plan.filter = FilterOf(world->filter);
            plan.scale = world->scale;
            break;
        }
        case LWRenderChannelKind::Depth: {
            const auto* depth = static_cast<LWRenderChannelDepth*>(channel);
            plan.shows = Shows::Depth;
            plan.filter = FilterOf(depth->filter);
            plan.depthMode = depth->mode == LWString("ZNORMALIZED")           ? DepthMode::Normalized
                             : depth->mode == LWString("ZNORMALIZEDINVERTED") ? DepthMode::Inverted
                                                                              : DepthMode::Z;
            // The automatic range spans the depth of the traced geometry.
            if (depth->autoRange)
                traced.DepthRange(plan.rangeMin, plan.rangeMax);
            else
                plan.rangeMin = depth->rangeMin, plan.rangeMax = depth->rangeMax;
            break;
        }
        case LWRenderChannelKind::ObjectID:
            plan.shows = Shows::ObjectId;
            plan.scale.x = static_cast<LWRenderChannelObjectID*>(channel)->scale;
            break;
        case LWRenderChannelKind::RVMeshID: plan.shows = Shows::ObjectId; break;
        case LWRenderChannelKind::RVMaterialID:
            plan.shows = Shows::MaterialIndex;
            if (!materialIndex) {
                auto table = std::make_shared<std::unordered_map<std::string, int>>();
                const std::vector<std::string> names = LW_Material_GetNames();
                for (size_t i = 0; i < names.size(); ++i)
                    table->emplace(names[i], int(i));
                materialIndex = table;
            }
            plan.materialIndex = materialIndex;
            break;
        case LWRenderChannelKind::MaterialAOV: {
            const LWString& name = static_cast<LWRenderChannelMaterialAOV*>(channel)->aovName;
            // Bump maps are not evaluated here: bumped normals are the shading normals.
            if (name == LWString("NORMALS") || name == LWString("BUMPNORMALS"))
                plan.shows = Shows::Normal;
            else if (name == LWString("OBJECTPOSITION"))
                plan.shows = Shows::ObjectPosition;
            else if (ComponentOf(name, plan.component)) {
                plan.shows = Shows::Material;
                plan.lights = &lights;
                plan.traced = &traced;
            } else if (name == LWString("BACKGROUND") || name == LWString("BEAUTY")) {
                // The background where rays miss, hits empty; the beauty is Main.
                plan.shows = name == LWString("BEAUTY") ? Shows::Color : Shows::Background;
                plan.lights = &lights;
                plan.traced = &traced;
                plan.background = background;
                plan.emitters = plan.shows == Shows::Color ? emitters : nullptr;
                plan.fill.value[0] = environment.x, plan.fill.value[1] = environment.y;
                plan.fill.value[2] = environment.z, plan.fill.value[3] = environment.w;
            } else {
                warnings.Warn("Render: material AOV '" + name.str() + "' is not produced; it stays zero");
            }
            break;
        }
        case LWRenderChannelKind::MotionVector: plan.shows = Shows::Motion; break;
        case LWRenderChannelKind::PuzzleMatte: {
            const auto* puzzle = static_cast<LWRenderChannelPuzzleMatte*>(channel);
            plan.shows = Shows::Puzzle;
            plan.puzzleMaterials = puzzle->source == LWString("MATERIALID");
            std::copy(std::begin(puzzle->ids), std::end(puzzle->ids), plan.puzzleIds);
            break;
        }
        }
        plans.push_back(plan);
    }
    return plans;
}

uint64_t Mix(uint64_t z)
{
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The jitter of sample s of a pixel: the same for the same pixel in every render.
void Jitter(uint32_t x, uint32_t y, uint32_t s, float& jx, float& jy)
{
    const uint64_t r = Mix(Mix((uint64_t(y) << 32) | x) + s);
    jx = float(r >> 40) * (1.0f / 16777216.0f);
    jy = float((r >> 16) & 0xffffffu) * (1.0f / 16777216.0f);
}

// The time of sample s of a pixel over the shutter, in [0, 1): as repeatable as its jitter.
float TimeJitter(uint32_t x, uint32_t y, uint32_t s)
{
    const uint64_t r = Mix(Mix(Mix((uint64_t(y) << 32) | x) + s) ^ 0x5bd1e9955bd1e995ull);
    return float(r >> 40) * (1.0f / 16777216.0f);
}

// Rays that are not spread over the shutter see the mesh at its middle.
constexpr float kShutterMiddle = 0.5f;

struct Sampling {
    unsigned samples = 1;
    bool motionBlur = false; // rays spread over an open shutter
    bool progressive = false;
    // Adaptive sampling: a pixel takes samples beyond the first ones, up to maxSamples, until
    // the estimated error of its mean falls below threshold.
    bool adaptive = false;
    unsigned maxSamples = 1;
    float threshold = 0.0f;
    bool drawSamples = false; // the beauty shows each pixel's samples over the maximum
};

Sampling ReadSampling()
{
    std::unique_ptr<LWRenderOptions> options = lwcore::CopyCurrentRenderOptions();
    if (!options)
        options.reset(LW_RenderOption_New()); // the catalogue's defaults
    Sampling sampling;
    if (!options)
        return sampling;
    sampling.samples = std::max(1u, options->GetUInt("UnifiedMinSamples"));
    sampling.maxSamples = std::max(sampling.samples, options->GetUInt("UnifiedMaxSamples"));
    const float threshold = options->GetFloat("UnifiedAdaptiveErrorThreshold");
    sampling.threshold = std::isfinite(threshold) ? std::max(0.0f, threshold) : 0.0f;
    // With automatic sampling the core keeps its own count, the minimum, for every pixel; without
    // it the minimum and maximum bound each pixel's samples and the threshold picks between them.
    sampling.adaptive = !options->GetBool("EnableAutomaticSampling") && sampling.maxSamples > sampling.samples;
    if (!sampling.adaptive)
        sampling.maxSamples = sampling.samples;
    sampling.drawSamples = sampling.adaptive && options->GetBool("UnifiedDebugDrawSamples");
    sampling.progressive = options->GetBool("ProgressiveRenderingEnabled");
    // A mesh's samples span the shutter from its opening to its closing, so a ray's time over
    // the open shutter is its place between the first sample and the last.
    const float open = options->GetFloat("MotionBlurShutterStart");
    const float close = options->GetFloat("MotionBlurShutterEnd");
    sampling.motionBlur = options->GetBool("MotionBlurEnabled") && std::isfinite(open) && std::isfinite(close) &&
                          close > open;
    return sampling;
}

struct Tracing {
    const lwcore::TracedScene& scene;
    const std::vector<ChannelPlan>& plans;
    unsigned samples;
    bool motionBlur;
    bool center;
    unsigned needs; // what the plans read of a hit
    const lwcore::SceneLights* shades; // hits are shaded once for the plans that show shading
    bool occlusion;                     // and their ambient occlusion found
    std::atomic<uint64_t>* dropped;     // samples left out: their shading was not finite
    // Adaptive sampling (Sampling): the samples' bound, the error to reach, the channel whose
    // brightness estimates a pixel's error (-1: none, every pixel takes the first samples).
    bool adaptive = false;
    unsigned maxSamples = 0;
    float threshold = 0.0f;
    int errorPlan = -1;
    bool drawSamples = false;
    uint32_t* pixelSamples = nullptr; // per pixel of the image: the samples it took
    uint32_t imageWidth = 0;
};

// Brightness below this counts as this much when a pixel's error is made relative: dark pixels
// stop at an absolute error rather than chase noise that does not show.
constexpr double kErrorFloor = 0.1;

double Brightness(const float* v)
{
    return 0.2126 * double(v[0]) + 0.7152 * double(v[1]) + 0.0722 * double(v[2]);
}

// The estimated error of a pixel's mean brightness relative to that brightness: the standard
// deviation of the mean from the running second moment of its kept samples, taken at the upper
// end of what its few samples allow (one-sided 95 %), so that a run of similar samples does not
// stop a noisy pixel early.
double PixelError(uint32_t kept, double sum, double squares)
{
    if (kept < 2)
        return HUGE_VAL;
    const double n = double(kept);
    const double mean = sum / n;
    const double variance = std::max(0.0, (squares - n * mean * mean) / (n - 1.0));
    const double upper = 1.0 + 1.645 / std::sqrt(2.0 * (n - 1.0));
    return upper * std::sqrt(variance / n) / std::max(std::fabs(mean), kErrorFloor);
}

// What a channel's values read of a hit, besides its place and depth.
unsigned NeedsOf(const ChannelPlan& plan)
{
    switch (plan.shows) {
    case Shows::Color:
    case Shows::Material: return lwcore::kTraceNormal | lwcore::kTraceShading;
    case Shows::MaterialIndex:
    case Shows::Puzzle: return lwcore::kTraceShading;
    case Shows::Normal: return lwcore::kTraceNormal;
    case Shows::ObjectPosition: return lwcore::kTraceObjectPosition;
    case Shows::Motion: return lwcore::kTraceMotion;
    default: return 0;
    }
}

// A worker's pixel, sample and hit buffers, kept from bucket to bucket.
struct BucketBuffers {
    std::vector<std::vector<float>> pixels;
    std::vector<std::vector<float>> halves[2]; // per channel with sub-buffers: even, odd means
    std::vector<float*> out; // pixels[c].data()
    std::vector<float> x, y, time;
    std::vector<lwcore::TraceHit> hits;
    std::vector<lwcore::ShadeComponents> shaded;
    std::vector<char> dropped;
    std::vector<lwcore::TraceHit> centers; // the centre hits of a row of pixels
    std::vector<float> cx, cy, ctime;
};

// Shades the hits of a batch once for every plan that shows shading. A sample whose shading is
// not finite (a zero-probability direction, a texel that is not a number) is marked in dropped
// and counted: it is left out of its pixel.
const lwcore::ShadeComponents* ShadeHits(const Tracing& t, size_t n, const lwcore::TraceHit* hits,
                                         lwcore::ShadeComponents* shaded, char* dropped)
{
    std::fill(dropped, dropped + n, char(0));
    if (!t.shades)
        return nullptr;
    uint64_t bad = 0;
    for (size_t i = 0; i < n; ++i)
        if (hits[i].hit) {
            shaded[i] = t.shades->ShadeAll(t.scene, hits[i], t.occlusion);
            const LWVector4& m = shaded[i].main;
            if (!std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.z) || !std::isfinite(m.w)) {
                dropped[i] = 1;
                ++bad;
            }
        }
    if (bad)
        t.dropped->fetch_add(bad, std::memory_order_relaxed);
    return shaded;
}

void TraceBucket(const Bucket& b, const Tracing& t)
{
    for (const ChannelPlan& plan : t.plans)
        plan.fill.channel->NotifyWillRenderBlock(b.x, b.y, b.width, b.height);
    thread_local BucketBuffers perWorker;
    BucketBuffers& buffers = perWorker;
    std::vector<std::vector<float>>& pixels = buffers.pixels;
    if (pixels.size() < t.plans.size())
        pixels.resize(t.plans.size());
    buffers.out.resize(t.plans.size());
    for (size_t i = 0; i < t.plans.size(); ++i) {
        pixels[i].resize(size_t(b.width) * b.height * t.plans[i].fill.floats);
        buffers.out[i] = pixels[i].data();
    }
    float* const* outs = buffers.out.data();
    // The halves are only kept apart when a pixel has more than one sample to split.
    const bool splits = !(t.samples == 1 && !t.center);
    for (int h = 0; h < 2; ++h) {
        if (buffers.halves[h].size() < t.plans.size())
            buffers.halves[h].resize(t.plans.size());
        for (size_t i = 0; i < t.plans.size(); ++i)
            if (splits && t.plans[i].subs && t.plans[i].filter == Filter::Full)
                buffers.halves[h][i].resize(size_t(b.width) * b.height * t.plans[i].fill.floats);
    }

    // The samples of a row of pixels (or of one pixel) are traced together.
    const size_t batch = std::max<size_t>(b.width, t.samples);
    buffers.x.resize(batch);
    buffers.y.resize(batch);
    buffers.time.resize(batch);
    buffers.hits.resize(batch);
    buffers.shaded.resize(batch);
    buffers.dropped.resize(batch);
    char* dropped = buffers.dropped.data();
    float* xs = buffers.x.data();
    float* ys = buffers.y.data();
    float* times = buffers.time.data();
    lwcore::TraceHit* hits = buffers.hits.data();
    if (t.samples == 1 && !t.center) {
        // One sample: every filter shows that sample; the average of one value is the value
        // plus zero (as the sum in doubles makes it, -0 turning +0). A sample left out is missing
        // from the averages only: the depth filters still pick its hit.
        for (uint32_t j = 0; j < b.height; ++j) {
            for (uint32_t i = 0; i < b.width; ++i) {
                const uint32_t px = b.x + i, py = b.y + j;
                float jx, jy;
                Jitter(px, py, 0, jx, jy);
                xs[i] = float(px) + jx;
                ys[i] = float(py) + jy;
                times[i] = t.motionBlur ? TimeJitter(px, py, 0) : kShutterMiddle;
            }
            t.scene.Trace(b.width, xs, ys, times, t.needs, hits);
            const lwcore::ShadeComponents* shaded = ShadeHits(t, b.width, hits, buffers.shaded.data(), dropped);
            for (size_t c = 0; c < t.plans.size(); ++c) {
                const ChannelPlan& plan = t.plans[c];
                float* const row = outs[c] + size_t(j) * b.width * plan.fill.floats;
                if (plan.PlainRow(b.width, hits, dropped, row))
                    continue;
                for (uint32_t i = 0; i < b.width; ++i) {
                    float* out = row + size_t(i) * plan.fill.floats;
                    if (dropped[i] && plan.filter == Filter::Full) {
                        std::fill(out, out + plan.fill.floats, 0.0f);
                        continue;
                    }
                    plan.SampleValue(xs[i], ys[i], times[i], hits[i], shaded ? shaded + i : nullptr, out,
                                     plan.filter == Filter::Full);
                }
            }
        }
    } else {
        for (uint32_t j = 0; j < b.height; ++j)
            for (uint32_t i = 0; i < b.width; ++i) {
                const uint32_t px = b.x + i, py = b.y + j;
                for (unsigned s = 0; s < t.samples; ++s) {
                    float jx, jy;
                    Jitter(px, py, s, jx, jy);
                    xs[s] = float(px) + jx;
                    ys[s] = float(py) + jy;
                    times[s] = t.motionBlur ? TimeJitter(px, py, s) : kShutterMiddle;
                }
                t.scene.Trace(t.samples, xs, ys, times, t.needs, hits);
                const lwcore::ShadeComponents* shaded = ShadeHits(t, t.samples, hits, buffers.shaded.data(), dropped);
                size_t hitCount = 0;
                size_t nearest = 0, farthest = 0; // the samples of least and greatest depth; a miss is infinitely far
                for (unsigned s = 0; s < t.samples; ++s) {
                    if (!hits[s].hit) {
                        if (hits[farthest].hit)
                            farthest = s;
                        continue;
                    }
                    ++hitCount;
                    if (!hits[nearest].hit || hits[s].z < hits[nearest].z)
                        nearest = s;
                    if (hits[farthest].hit && hits[s].z > hits[farthest].z)
                        farthest = s;
                }
                const lwcore::TraceHit center =
                    t.center ? t.scene.Trace(float(px) + 0.5f, float(py) + 0.5f, kShutterMiddle, t.needs)
                             : lwcore::TraceHit();
                for (size_t c = 0; c < t.plans.size(); ++c) {
                    const ChannelPlan& plan = t.plans[c];
                    float* out = outs[c] + (size_t(j) * b.width + i) * plan.fill.floats;
                    const lwcore::TraceHit* one = nullptr;
                    const lwcore::ShadeComponents* oneShaded = nullptr;
                    switch (plan.filter) {
                    case Filter::MinDepth: one = &hits[nearest], oneShaded = shaded ? shaded + nearest : nullptr; break;
                    case Filter::MaxDepth: one = &hits[farthest], oneShaded = shaded ? shaded + farthest : nullptr; break;
                    case Filter::Center: one = &center; break;
                    case Filter::Full: break;
                    }
                    const bool halves = plan.subs && plan.filter == Filter::Full;
                    const size_t at = (size_t(j) * b.width + i) * plan.fill.floats;
                    // A pixel of misses averages its rays' background when domes show, and its
                    // rays' tints through the camera's image.
                    if (one ||
                        (hitCount == 0 && !plan.background && !plan.emitters && !plan.volumes && !plan.effect)) {
                        if (one && one->hit)
                            plan.HitValue(*one, oneShaded, out);
                        else
                            std::copy(plan.fill.value, plan.fill.value + plan.fill.floats, out);
                        if (halves)
                            for (int h = 0; h < 2; ++h)
                                std::copy(out, out + plan.fill.floats, buffers.halves[h][c].data() + at);
                        continue;
                    }
                    // In doubles, so that equal samples average to exactly their value.
                    double sum[4] = {0, 0, 0, 0};
                    double half[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
                    unsigned kept = 0;
                    unsigned halfKept[2] = {0, 0};
                    for (unsigned s = 0; s < t.samples; ++s) {
                        if (dropped[s])
                            continue;
                        ++kept;
                        ++halfKept[s & 1u];
                        const lwcore::TraceHit& hit = hits[s];
                        float v[4];
                        plan.SampleValue(xs[s], ys[s], times[s], hit, shaded ? shaded + s : nullptr, v);
                        for (uint32_t k = 0; k < plan.fill.floats; ++k) {
                            sum[k] += v[k];
                            half[s & 1u][k] += v[k];
                        }
                    }
                    for (uint32_t k = 0; k < plan.fill.floats; ++k)
                        out[k] = kept ? float(sum[k] / double(kept)) : 0.0f;
                    // A half without samples shows the whole pixel.
                    if (halves)
                        for (int h = 0; h < 2; ++h)
                            for (uint32_t k = 0; k < plan.fill.floats; ++k)
                                buffers.halves[h][c][at + k] =
                                    halfKept[h] ? float(half[h][k] / double(halfKept[h])) : out[k];
                }
            }
    }
    for (size_t c = 0; c < t.plans.size(); ++c) {
        const ChannelPlan& plan = t.plans[c];
        plan.fill.channel->OutputBlock(b.x, b.y, b.width, b.height, b.width, outs[c]);
        const bool halves = splits && plan.filter == Filter::Full;
        for (uint32_t k = 1; k <= plan.subs; ++k)
            plan.fill.channel->OutputSubBlock(k, b.x, b.y, b.width, b.height, b.width,
                                              halves ? buffers.halves[k - 1][c].data() : outs[c]);
    }
}

// A bucket of a bake render: each pixel shows the baked surface point under its centre as a
// ray along the point's normal sees it, shaded once (a texel is the surface at its centre, so that
// a texture baked at its own size comes back texel for texel).
void BakeBucket(const Bucket& b, const Tracing& t, const lwcore::BakeLayout& layout)
{
    for (const ChannelPlan& plan : t.plans)
        plan.fill.channel->NotifyWillRenderBlock(b.x, b.y, b.width, b.height);
    thread_local BucketBuffers perWorker;
    BucketBuffers& buffers = perWorker;
    std::vector<std::vector<float>>& pixels = buffers.pixels;
    if (pixels.size() < t.plans.size())
        pixels.resize(t.plans.size());
    for (size_t i = 0; i < t.plans.size(); ++i)
        pixels[i].assign(size_t(b.width) * b.height * t.plans[i].fill.floats, 0.0f);
    buffers.hits.resize(1);
    buffers.shaded.resize(1);
    buffers.dropped.resize(1);
    lwcore::TraceHit* hits = buffers.hits.data();
    char* dropped = buffers.dropped.data();
    for (uint32_t j = 0; j < b.height; ++j)
        for (uint32_t i = 0; i < b.width; ++i) {
            const uint32_t px = b.x + i, py = b.y + j;
            lwcore::BakePoint point;
            if (!layout.Find(float(px) + 0.5f, float(py) + 0.5f, point))
                continue; // uncovered: 0, alpha 0
            {
                const LWVector3& p = point.position;
                const LWVector3& n = point.normal;
                const float size = std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
                const float lift = 1e-3f * size;
                const LWVector3 origin{p.x + n.x * lift, p.y + n.y * lift, p.z + n.z * lift};
                const LWVector3 down{-n.x, -n.y, -n.z};
                lwcore::TraceHit hit;
                if (t.scene.CanHit() && n != LWVector3{0, 0, 0})
                    hit = t.scene.TraceRay(origin, down, kShutterMiddle, t.needs | lwcore::kTraceShading);
                if (!hit.hit || !(hit.distance <= 2.0f * lift + 1e-4f * size)) {
                    // Nothing of the scene at the point (its geometry is not traced): the bare
                    // point, lit without a material of its own.
                    hit = lwcore::TraceHit();
                    hit.hit = true;
                    hit.color = {1, 1, 1, 1};
                    hit.time = kShutterMiddle;
                }
                hit.world = p;
                hit.normal = n;
                hit.direction = down;
                hit.distance = lift;
                hit.z = lift;
                hits[0] = hit;
            }
            const lwcore::ShadeComponents* shaded = ShadeHits(t, 1, hits, buffers.shaded.data(), dropped);
            if (dropped[0])
                continue; // shading that is not finite: left empty
            for (size_t c = 0; c < t.plans.size(); ++c) {
                const ChannelPlan& plan = t.plans[c];
                float* out = pixels[c].data() + (size_t(j) * b.width + i) * plan.fill.floats;
                plan.HitValue(hits[0], shaded, out);
                if (plan.fill.floats == 4)
                    out[3] = 1.0f;
            }
        }
    for (size_t c = 0; c < t.plans.size(); ++c)
        t.plans[c].fill.channel->OutputBlock(b.x, b.y, b.width, b.height, b.width, pixels[c].data());
}

// The samples a pixel has after each pass of a progressive render: doubling from one up to all.
std::vector<unsigned> PassTotals(unsigned samples)
{
    std::vector<unsigned> totals;
    for (unsigned n = 1; n < samples; n *= 2)
        totals.push_back(n);
    totals.push_back(samples);
    return totals;
}

using lwcore::ProgressiveState;

void StartBucketState(const Bucket& b, const Tracing& t, ProgressiveState::BucketState& state)
{
    const size_t pixels = size_t(b.width) * b.height;
    state.samples = 0;
    state.sum.assign(t.plans.size(), {});
    state.best.assign(t.plans.size(), {});
    state.center.assign(t.plans.size(), {});
    for (size_t c = 0; c < t.plans.size(); ++c) {
        const ChannelPlan& plan = t.plans[c];
        const size_t values = pixels * plan.fill.floats;
        if (plan.filter == Filter::Full) {
            state.sum[c].assign(values, 0.0);
            for (int h = 0; h < 2; ++h) {
                state.halfSum[h].resize(t.plans.size());
                if (plan.subs)
                    state.halfSum[h][c].assign(values, 0.0);
            }
        } else {
            // Until a pick is made the pixel shows what a miss shows.
            std::vector<float>& into = plan.filter == Filter::Center ? state.center[c] : state.best[c];
            into.resize(values);
            for (size_t i = 0; i < values; i += plan.fill.floats)
                std::copy(plan.fill.value, plan.fill.value + plan.fill.floats, into.begin() + std::ptrdiff_t(i));
        }
    }
    state.nearZ.assign(pixels, FLT_MAX);
    state.farZ.assign(pixels, -FLT_MAX);
    state.kept.assign(pixels, 0);
    state.halfKept[0].assign(pixels, 0);
    state.halfKept[1].assign(pixels, 0);
    state.hits.assign(pixels, 0); // bit 0: a sample hit; bit 1: a sample missed
    state.taken.assign(pixels, 0);
    state.brightness.assign(pixels, 0.0);
    state.brightnessSquares.assign(pixels, 0.0);
}

// Whether a pixel of the state takes more samples: below the first ones always, then while its
// error is above the threshold and it has not reached the maximum.
bool PixelWantsMore(const Tracing& t, const ProgressiveState::BucketState& state, size_t pixel)
{
    const uint32_t n = state.taken[pixel];
    if (n < t.samples)
        return true;
    if (!t.adaptive || t.errorPlan < 0 || n >= t.maxSamples)
        return false;
    return !(PixelError(state.kept[pixel], state.brightness[pixel], state.brightnessSquares[pixel]) < t.threshold);
}

// Adds samples [from, to) of pixels (i, j) to (i + count - 1, j) of the bucket to its state, as the
// bucket render's pixel loop does them, so that the means after the last pass are the bucket
// render's. The pixels' camera rays are traced and shaded together.
void AccumulatePixels(const Bucket& b, const Tracing& t, uint32_t i, uint32_t j, uint32_t count, unsigned from,
                      unsigned to, ProgressiveState::BucketState& state)
{
    thread_local BucketBuffers perWorker;
    BucketBuffers& buffers = perWorker;
    const unsigned n = to - from;
    const size_t total = size_t(count) * n;
    buffers.x.resize(total), buffers.y.resize(total), buffers.time.resize(total);
    buffers.hits.resize(total), buffers.shaded.resize(total), buffers.dropped.resize(total);
    float* const xs = buffers.x.data();
    float* const ys = buffers.y.data();
    float* const times = buffers.time.data();
    lwcore::TraceHit* const hits = buffers.hits.data();
    char* const dropped = buffers.dropped.data();
    const uint32_t py = b.y + j;
    for (uint32_t p = 0; p < count; ++p) {
        const uint32_t px = b.x + i + p;
        for (unsigned k = 0; k < n; ++k) {
            const size_t at = size_t(p) * n + k;
            float jx, jy;
            Jitter(px, py, from + k, jx, jy);
            xs[at] = float(px) + jx;
            ys[at] = float(py) + jy;
            times[at] = t.motionBlur ? TimeJitter(px, py, from + k) : kShutterMiddle;
        }
    }
    t.scene.Trace(total, xs, ys, times, t.needs, hits);
    const lwcore::ShadeComponents* const shadedAll = ShadeHits(t, total, hits, buffers.shaded.data(), dropped);
    // Traced only for the pixels' first samples of a channel that shows the centre.
    const bool centers = t.center && from == 0;
    if (centers) {
        buffers.centers.resize(count);
        buffers.cx.resize(count), buffers.cy.resize(count), buffers.ctime.assign(count, kShutterMiddle);
        for (uint32_t p = 0; p < count; ++p)
            buffers.cx[p] = float(b.x + i + p) + 0.5f, buffers.cy[p] = float(py) + 0.5f;
        t.scene.Trace(count, buffers.cx.data(), buffers.cy.data(), buffers.ctime.data(), t.needs,
                      buffers.centers.data());
    }
    for (uint32_t p = 0; p < count; ++p) {
        const size_t first = size_t(p) * n;
        const float* const x = xs + first;
        const float* const y = ys + first;
        const float* const time = times + first;
        const lwcore::TraceHit* const hit = hits + first;
        const lwcore::ShadeComponents* const shaded = shadedAll ? shadedAll + first : nullptr;
        const char* const drop = dropped + first;
        const size_t pixel = size_t(j) * b.width + i + p;
        // The nearest hit (the first of least depth) and the farthest (a miss once one missed).
        int nearest = -1, farthest = -1;
        for (unsigned k = 0; k < n; ++k) {
            if (!hit[k].hit) {
                state.hits[pixel] |= 2u;
                continue;
            }
            state.hits[pixel] |= 1u;
            if (hit[k].z < state.nearZ[pixel])
                state.nearZ[pixel] = hit[k].z, nearest = int(k);
            if (!(state.hits[pixel] & 2u) && hit[k].z > state.farZ[pixel])
                state.farZ[pixel] = hit[k].z, farthest = int(k);
        }
        for (unsigned k = 0; k < n; ++k) {
            state.kept[pixel] += drop[k] ? 0u : 1u;
            state.halfKept[(from + k) & 1u][pixel] += drop[k] ? 0u : 1u;
        }
        const lwcore::TraceHit* const center = centers ? &buffers.centers[p] : nullptr;
        for (size_t c = 0; c < t.plans.size(); ++c) {
            const ChannelPlan& plan = t.plans[c];
            const size_t at = pixel * plan.fill.floats;
            switch (plan.filter) {
            case Filter::MinDepth:
                if (nearest >= 0)
                    plan.HitValue(hit[nearest], shaded ? shaded + nearest : nullptr, &state.best[c][at]);
                break;
            case Filter::MaxDepth:
                if (state.hits[pixel] & 2u)
                    std::copy(plan.fill.value, plan.fill.value + plan.fill.floats, &state.best[c][at]);
                else if (farthest >= 0)
                    plan.HitValue(hit[farthest], shaded ? shaded + farthest : nullptr, &state.best[c][at]);
                break;
            case Filter::Center:
                if (center && center->hit)
                    plan.HitValue(*center, nullptr, &state.center[c][at]);
                break;
            case Filter::Full: {
                double* const sum = &state.sum[c][at];
                for (unsigned k = 0; k < n; ++k) {
                    if (drop[k])
                        continue;
                    float v[4];
                    plan.SampleValue(x[k], y[k], time[k], hit[k], shaded ? shaded + k : nullptr, v);
                    for (uint32_t e = 0; e < plan.fill.floats; ++e)
                        sum[e] += v[e];
                    if (int(c) == t.errorPlan) {
                        const double l = Brightness(v);
                        state.brightness[pixel] += l;
                        state.brightnessSquares[pixel] += l * l;
                    }
                    if (plan.subs)
                        for (uint32_t e = 0; e < plan.fill.floats; ++e)
                            state.halfSum[(from + k) & 1u][c][at + e] += v[e];
                }
                break;
            }
            }
        }
        state.taken[pixel] = to;
    }
}

// Which pixels of the bucket take more samples: those that want more themselves and, below the
// maximum, those next to one that does. A pixel whose first samples all fell on one side of an
// edge thinner than itself sees no noise of its own; its neighbours across the edge see it.
void PixelsWantingMore(const Bucket& b, const Tracing& t, const ProgressiveState::BucketState& state,
                       std::vector<char>& wants)
{
    const size_t count = size_t(b.width) * b.height;
    thread_local std::vector<char> own;
    own.resize(count);
    for (size_t p = 0; p < count; ++p)
        own[p] = PixelWantsMore(t, state, p);
    wants.assign(own.begin(), own.end());
    if (!t.adaptive)
        return;
    for (uint32_t j = 0; j < b.height; ++j)
        for (uint32_t i = 0; i < b.width; ++i) {
            const size_t p = size_t(j) * b.width + i;
            if (wants[p] || state.taken[p] >= t.maxSamples)
                continue;
            for (uint32_t y = j ? j - 1 : 0; y <= std::min(j + 1, b.height - 1) && !wants[p]; ++y)
                for (uint32_t x = i ? i - 1 : 0; x <= std::min(i + 1, b.width - 1); ++x)
                    if (own[size_t(y) * b.width + x]) {
                        wants[p] = 1;
                        break;
                    }
        }
}

// The camera rays a worker traces together at most, when a run of pixels takes them.
constexpr size_t kPixelBatchRays = 256;

// Adds to each pixel (i, j) of row j the samples from those it has up to upTo(i) (none where that
// is not above them), runs of neighbours that take the same samples traced together.
template <class UpTo>
void AccumulateRow(const Bucket& b, const Tracing& t, uint32_t j, ProgressiveState::BucketState& state, UpTo upTo)
{
    for (uint32_t i = 0; i < b.width;) {
        const size_t pixel = size_t(j) * b.width + i;
        const unsigned from = state.taken[pixel], to = upTo(i);
        if (to <= from) {
            ++i;
            continue;
        }
        const size_t most = std::max<size_t>(1, kPixelBatchRays / (to - from));
        uint32_t count = 1;
        while (i + count < b.width && count < most && state.taken[pixel + count] == from && upTo(i + count) == to)
            ++count;
        AccumulatePixels(b, t, i, j, count, from, to, state);
        i += count;
    }
}

// Adds samples up to `to` to every pixel of the bucket that takes more, each from the samples it
// has; without adaptive sampling every pixel has the same.
void AccumulateBucket(const Bucket& b, const Tracing& t, unsigned to, ProgressiveState::BucketState& state)
{
    thread_local std::vector<char> wants;
    PixelsWantingMore(b, t, state, wants);
    const unsigned upTo = std::min(to, t.adaptive ? t.maxSamples : t.samples);
    for (uint32_t j = 0; j < b.height; ++j)
        AccumulateRow(b, t, j, state, [&](uint32_t i) { return wants[size_t(j) * b.width + i] ? upTo : 0u; });
    state.samples = to;
}

// A bucket of an adaptive bucket render: each pixel takes the first samples, then the pixels that
// take more get them in rounds until none does. A round doubles a pixel's samples: the fewer times
// its error is looked at, the less often it stops on a lucky run of similar samples.
void AdaptiveBucket(const Bucket& b, const Tracing& t, ProgressiveState::BucketState& state)
{
    StartBucketState(b, t, state);
    for (uint32_t j = 0; j < b.height; ++j)
        AccumulateRow(b, t, j, state, [&](uint32_t) { return t.samples; });
    thread_local std::vector<char> wants;
    for (bool more = true; more;) {
        PixelsWantingMore(b, t, state, wants);
        more = std::find(wants.begin(), wants.end(), char(1)) != wants.end();
        for (uint32_t j = 0; j < b.height; ++j)
            AccumulateRow(b, t, j, state, [&](uint32_t i) {
                const size_t pixel = size_t(j) * b.width + i;
                const unsigned from = state.taken[pixel];
                return wants[pixel] ? std::min(t.maxSamples, from + std::max(4u, from)) : 0u;
            });
    }
    state.samples = t.maxSamples;
}

// Hands the bucket's accumulated block to every channel.
void DeliverBucket(const Bucket& b, const Tracing& t, const ProgressiveState::BucketState& state)
{
    thread_local std::vector<float> pixels;
    thread_local std::vector<float> halfPixels;
    const size_t count = size_t(b.width) * b.height;
    if (t.pixelSamples)
        for (uint32_t j = 0; j < b.height; ++j)
            std::copy_n(state.taken.data() + size_t(j) * b.width, b.width,
                        t.pixelSamples + (size_t(b.y) + j) * t.imageWidth + b.x);
    for (size_t c = 0; c < t.plans.size(); ++c) {
        const ChannelPlan& plan = t.plans[c];
        plan.fill.channel->NotifyWillRenderBlock(b.x, b.y, b.width, b.height);
        pixels.resize(count * plan.fill.floats);
        halfPixels.resize(pixels.size());
        if (plan.filter == Filter::Full) {
            for (size_t p = 0; p < count; ++p)
                for (uint32_t e = 0; e < plan.fill.floats; ++e) {
                    const size_t at = p * plan.fill.floats + e;
                    pixels[at] = state.kept[p] ? float(state.sum[c][at] / double(state.kept[p])) : 0.0f;
                }
        } else {
            const std::vector<float>& from = plan.filter == Filter::Center ? state.center[c] : state.best[c];
            std::copy(from.begin(), from.end(), pixels.begin());
        }
        if (t.drawSamples && plan.shows == Shows::Color && plan.fill.floats >= 3)
            for (size_t p = 0; p < count; ++p) {
                float* v = pixels.data() + p * plan.fill.floats;
                v[0] = v[1] = v[2] = float(state.taken[p]) / float(t.maxSamples);
                if (plan.fill.floats == 4)
                    v[3] = 1.0f;
            }
        plan.fill.channel->OutputBlock(b.x, b.y, b.width, b.height, b.width, pixels.data());
        for (uint32_t k = 1; k <= plan.subs; ++k) {
            // A half without samples yet shows the whole pixel.
            if (plan.filter == Filter::Full) {
                const std::vector<double>& sum = state.halfSum[k - 1][c];
                const std::vector<uint32_t>& kept = state.halfKept[k - 1];
                for (size_t p = 0; p < count; ++p)
                    if (kept[p])
                        for (uint32_t e = 0; e < plan.fill.floats; ++e) {
                            const size_t at = p * plan.fill.floats + e;
                            halfPixels[at] = float(sum[at] / double(kept[p]));
                        }
                    else
                        std::copy_n(pixels.data() + p * plan.fill.floats, plan.fill.floats,
                                    halfPixels.data() + p * plan.fill.floats);
                plan.fill.channel->OutputSubBlock(k, b.x, b.y, b.width, b.height, b.width, halfPixels.data());
            } else {
                plan.fill.channel->OutputSubBlock(k, b.x, b.y, b.width, b.height, b.width, pixels.data());
            }
        }
    }
}

// Renders of at most this many pixels keep their pixels' sample counts for the tests.
constexpr size_t kRecordedPixelSamples = size_t(1) << 16;

// Where an adaptive render's samples went, in the debug log: the least, mean and most samples a
// pixel of the region took and how many pixels took up to each power of two.
void ReportSampleCounts(const std::vector<uint32_t>& counts, const unsigned region[4], unsigned width, unsigned most)
{
    std::vector<uint64_t> bins;
    uint64_t total = 0, pixels = 0;
    uint32_t least = UINT32_MAX, greatest = 0;
    for (unsigned y = region[1]; y < region[1] + region[3]; ++y)
        for (unsigned x = region[0]; x < region[0] + region[2]; ++x) {
            const uint32_t n = counts[size_t(y) * width + x];
            size_t bin = 0;
            while ((1u << bin) < n)
                ++bin;
            if (bins.size() <= bin)
                bins.resize(bin + 1, 0);
            ++bins[bin];
            total += n, ++pixels;
            least = std::min(least, n), greatest = std::max(greatest, n);
        }
    if (!pixels)
        return;
    std::string histogram;
    for (size_t bin = 0; bin < bins.size(); ++bin)
        if (bins[bin])
            histogram += " <=" + std::to_string(1u << bin) + ": " + std::to_string(bins[bin]);
    LW_Log(LW_LOG_DEBUG, "Renderer: Adaptive sampling: samples a pixel %u to %u (mean %.1f, at most %u); pixels by samples%s",
           least, greatest, double(total) / double(pixels), most, histogram.c_str());
}

// What a continued progressive render must share with the one it continues: the camera's image,
// region and samples, the channels and how they are planned, the sampling.
std::string ProgressiveSignature(const LWCamera& camera, const std::vector<ChannelPlan>& plans, const Tracing& t)
{
    std::string s;
    const auto add = [&s](const void* data, size_t size) { s.append(static_cast<const char*>(data), size); };
    const uint32_t image[2] = {camera.GetImageWidth(), camera.GetImageHeight()};
    add(image, sizeof image);
    uint32_t region[4];
    camera.GetRegion(region[0], region[1], region[2], region[3]);
    add(region, sizeof region);
    s += camera.GetProjectionType();
    for (int i = 0; i < camera.GetNumSamples(); ++i)
        add(&camera.GetSample(i), sizeof(LWCamera::Sample));
    for (const ChannelPlan& plan : plans) {
        const int words[7] = {int(plan.fill.channel->GetKind()), int(plan.fill.floats), int(plan.shows),
                              int(plan.filter), int(plan.component), int(plan.depthMode), int(plan.subs)};
        add(words, sizeof words);
        add(plan.fill.value, sizeof plan.fill.value);
        add(&plan.scale, sizeof plan.scale);
        add(&plan.rangeMin, sizeof plan.rangeMin);
        add(&plan.rangeMax, sizeof plan.rangeMax);
    }
    const unsigned sampling[5] = {t.samples, unsigned(t.motionBlur), unsigned(t.center), t.maxSamples,
                                  unsigned(t.drawSamples)};
    add(sampling, sizeof sampling);
    add(&t.threshold, sizeof t.threshold);
    return s;
}

} // namespace

namespace {
std::atomic<bool> g_shaderDebugging{false};
}

bool LW_Renderer_GetShaderDebuggingModeEnable()
{
    return g_shaderDebugging.load();
}

void LW_Renderer_SetShaderDebuggingModeEnable(bool enable)
{
    g_shaderDebugging.store(enable);
}

bool LW_Renderer_Render(LWCamera* camera, LWScene* scene, bool flagA, bool flagB, LWAbortChecker* abortChecker,
                        LWProgressReporter* progressReporter)
{
    const lwcore::RenderingLookups ownLookups;
    const auto started = std::chrono::steady_clock::now();
    LWTestRenderCall call;
    call.flagA = flagA;
    call.flagB = flagB;
    call.hadAbortChecker = abortChecker != nullptr;
    call.hadProgressReporter = progressReporter != nullptr;
    if (camera) {
        call.cameraName = camera->GetName();
        call.projection = camera->GetProjectionType();
        call.width = camera->GetImageWidth();
        call.height = camera->GetImageHeight();
        camera->GetRegion(call.region[0], call.region[1], call.region[2], call.region[3]);
    }
    bool throws = false, throwsStd = true;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_renderCount;
        g_last = call;
        LastTraced().reset();
        LastProxyScene().reset();
    LastPointCloudScene().reset();
        throws = g_throws;
        throwsStd = g_throwsStd;
    }
    if (throws) {
        if (throwsStd)
            throw std::runtime_error("render kernel failed");
        throw 42;
    }
    if (!LW_Renderer_IsCreated()) {
        LW_Log(LW_LOG_ERROR, "Renderer: Render called without a renderer");
        return false;
    }
    if (!camera || !scene) {
        LW_Log(LW_LOG_ERROR, "Renderer: Render called without %s", camera ? "a scene" : "a camera");
        return false;
    }
    if (!call.width || !call.height || !call.region[2] || !call.region[3]) {
        LW_Log(LW_LOG_ERROR, "Renderer: Camera '%s' has an empty image or region", call.cameraName.c_str());
        return false;
    }

    // Bake data set since the last render make this one a bake render of the UV layout.
    std::unique_ptr<lwcore::BakeData> bakeData = lwcore::TakeBakeData();
    std::unique_ptr<lwcore::BakeLayout> bake;
    if (bakeData)
        bake = std::make_unique<lwcore::BakeLayout>(std::move(*bakeData), call.width, call.height);
    call.bake = bake != nullptr;
    call.bakeTriangles = bake ? unsigned(bake->TriangleCount()) : 0u;
    call.bakeTileMode = bake ? bake->TileMode() : 0;

    const std::vector<Bucket> buckets = MakeBuckets(call.region[0], call.region[1], call.region[2], call.region[3]);
    lwcore::RenderWarnings warnings;
    lwcore::GlobalEnvironment environment(warnings);
    environment.SetImageSize(call.width, call.height);
    const std::vector<ChannelFill> fills = EnabledChannels(*camera, environment.CameraConstant());
    call.bucketCount = int(buckets.size());

    // Proxies are traced through the objects made for their placements; such a scene is built
    // afresh every time.
    // Point clouds are traced through placements of their primitives made the same way, first,
    // so that the proxies their points place are placed in turn.
    std::shared_ptr<const lwcore::PointCloudScene> pointScene;
    if (lwcore::PointCloudScene::Needed(*scene))
        pointScene = std::make_shared<const lwcore::PointCloudScene>(*scene, warnings);
    const LWScene& expanded = pointScene ? pointScene->Get() : *scene;
    std::shared_ptr<const lwcore::ProxyScene> proxyScene;
    if (lwcore::ProxyScene::Needed(expanded))
        proxyScene = std::make_shared<const lwcore::ProxyScene>(expanded, warnings,
                                                                 pointScene ? &pointScene->CloudProxies() : nullptr);
    const LWScene& traceable = proxyScene ? proxyScene->Get() : expanded;

    // The traced form: the one the scene keeps, brought up to date, or one built afresh.
    const bool keep = !proxyScene && !pointScene && (scene->KeepsTracedForm() || lwcore::FastVRAMUpdatesOn());
    std::unique_lock<std::mutex> keptLock;
    std::shared_ptr<lwcore::TracedScene> tracedScene;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (keep && !scene->kept)
            scene->kept = std::make_unique<lwcore::KeptRender>();
    }
    lwcore::KeptRender* kept = keep ? scene->kept.get() : nullptr;
    if (kept) {
        keptLock = std::unique_lock<std::mutex>(kept->mutex);
        lwcore::TraceUpdate update;
        if (kept->traced && kept->traced->Update(*camera, *scene, warnings, call.meshes, update)) {
            tracedScene = kept->traced;
            call.build = update.changed ? "partial" : "kept";
            call.meshesRebuilt = update.meshesRebuilt;
            call.instancesUpdated = update.instancesUpdated;
        }
    } else {
        std::lock_guard<std::mutex> lock(g_mutex);
        scene->kept.reset();
    }
    if (!tracedScene) {
        call.meshes.clear();
        tracedScene = std::make_shared<lwcore::TracedScene>(*camera, traceable, warnings, call.meshes);
        call.build = "full";
        if (kept) {
            kept->traced = tracedScene;
            kept->progressive.reset();
        }
    }
    call.kept = kept != nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++(call.build == "full" ? g_builds.full : call.build == "partial" ? g_builds.partial : g_builds.kept);
    }
    const lwcore::TracedScene& traced = *tracedScene;
    // Volumes are marched along the camera's rays, with or without surfaces to hit.
    const lwcore::VolumeScene volumes(*scene, warnings);
    lwcore::CameraRays volumeRays;
    const bool marching = !bake && !volumes.Empty() && volumeRays.SetUp(*camera, warnings);
    // A bake shades its points with or without traced geometry around them.
    bool tracing = traced.CanHit() || marching || bake;
    lwcore::SceneLights lights(traceable, warnings, &traced, &environment);
    lights.SetShadowMedia(volumes.SurfaceShadows());
    // A scene without geometry still shows its domes, an environment that is not the same
    // everywhere and the emitters seen by the camera, along the camera's rays.
    if (!tracing) {
        LWVector4 seen;
        tracing = lights.Background({0, 0, 1}, 0.5f, seen) || lights.HasBackPlate() || lights.CameraMissVaries() ||
                  lights.HasEmitters();
    }
    // Domes shown as background, and a global environment that is not the same everywhere, are
    // looked up along the camera's rays where they miss.
    lwcore::CameraRays backgroundRays;
    LWVector4 unused;
    const bool background = tracing && !bake &&
                            (lights.Background({0, 0, 1}, 0.5f, unused) || lights.HasBackPlate() ||
                             lights.CameraMissVaries() || lights.HasFog()) &&
                            backgroundRays.SetUp(*camera, warnings);
    // So are the emitters shown to the camera, and the portals that tint what it sees.
    const bool emitters = tracing && !bake && (lights.HasEmitters() || lights.PortalTints()) && (backgroundRays.IsSetUp() || backgroundRays.SetUp(*camera, warnings));
    std::vector<ChannelPlan> plans =
        tracing ? PlanChannels(fills, traced, lights, background ? &backgroundRays : nullptr,
                               emitters ? &backgroundRays : nullptr,
                               LWVector2{1.0f / float(call.width), 1.0f / float(call.height)},
                               environment.CameraConstant(), warnings)
                : std::vector<ChannelPlan>();
    ImageEffect effect;
    if (!bake && effect.Load(camera->GetCameraImageEffectParams(), warnings))
        for (ChannelPlan& plan : plans)
            if (plan.shows == Shows::Color)
                plan.effect = &effect;
    if (marching)
        for (ChannelPlan& plan : plans)
            if (plan.shows == Shows::Color) {
                plan.volumes = &volumes;
                plan.volumeRays = &volumeRays;
            }
    const Sampling sampling = ReadSampling();
    unsigned needs = 0;
    for (const ChannelPlan& plan : plans)
        needs |= NeedsOf(plan);
    const bool shades = std::any_of(plans.begin(), plans.end(), [](const ChannelPlan& p) {
        return p.shows == Shows::Color || p.shows == Shows::Material;
    });
    const bool occlusion = std::any_of(plans.begin(), plans.end(), [](const ChannelPlan& p) {
        return p.shows == Shows::Material && p.component == Component::AO;
    });
    std::atomic<uint64_t> dropped{0};
    Tracing tracing_{traced, plans, tracing ? sampling.samples : 0u, sampling.motionBlur,
                     std::any_of(plans.begin(), plans.end(), [](const ChannelPlan& p) { return p.filter == Filter::Center; }),
                     needs, shades ? &lights : nullptr, occlusion, &dropped};
    // A pixel's error is read from the beauty, else from the first colour channel averaged.
    for (size_t c = 0; c < plans.size() && tracing_.errorPlan < 0; ++c)
        if (plans[c].shows == Shows::Color && plans[c].filter == Filter::Full && plans[c].fill.floats >= 3)
            tracing_.errorPlan = int(c);
    for (size_t c = 0; c < plans.size() && tracing_.errorPlan < 0; ++c)
        if (plans[c].filter == Filter::Full && plans[c].fill.floats >= 3)
            tracing_.errorPlan = int(c);
    tracing_.adaptive = tracing && !bake && sampling.adaptive && tracing_.errorPlan >= 0;
    tracing_.maxSamples = tracing_.adaptive ? sampling.maxSamples : tracing_.samples;
    tracing_.threshold = sampling.threshold;
    tracing_.drawSamples = tracing_.adaptive && sampling.drawSamples;
    std::vector<uint32_t> pixelSamples;
    if (tracing_.adaptive) {
        pixelSamples.assign(size_t(call.width) * call.height, 0u);
        tracing_.pixelSamples = pixelSamples.data();
        tracing_.imageWidth = call.width;
    }
    const Tracing& trace = tracing_;
    call.samplesPerPixel = trace.samples;
    call.maxSamplesPerPixel = trace.maxSamples;
    if (shades) {
        // What decides where light is gathered and where paths end, as this render reads it.
        const lwcore::PathLimits& limits = lights.Limits();
        LW_Log(LW_LOG_DEBUG,
               "Renderer: Paths: samples %u, diffuse bounces %d (GI rays %d a camera hit), trace depths "
               "reflection %d refraction %d combined %d transparency %d, Russian roulette below %g (falloff %g), "
               "max overbright %g (glossy rays %g, first bounce %s)",
               trace.samples, limits.giBounces, limits.giRays, limits.reflection, limits.refraction, limits.combined,
               limits.transparency, double(limits.rrThreshold), double(limits.rrFalloff), double(limits.maxOverbright),
               double(limits.glossyMaxOverbright), limits.clampFirstBounce ? "clamped" : "not clamped");
    }

    // A progressive render: passes of growing sample counts, each delivering every bucket's
    // block of the samples so far. It continues the kept accumulation of an interrupted render of
    // the same camera, channels and unchanged scene when flagB asks for it.
    const bool progressive = tracing && sampling.progressive && !bake;
    call.progressive = progressive;
    // A render of one pass (one sample a pixel) that keeps nothing to continue from has no
    // accumulation to carry between passes: its buckets are rendered as a bucket render's, which
    // gives the same pixels.
    const bool onePass = progressive && trace.maxSamples == 1 && !kept && !trace.center;
    std::unique_ptr<ProgressiveState> state;
    std::vector<unsigned> totals;
    size_t firstPass = 0;
    if (progressive && !onePass) {
        totals = PassTotals(trace.maxSamples);
        std::string signature = ProgressiveSignature(*camera, plans, trace);
        if (flagB && kept && kept->progressive && call.build == "kept" && kept->progressive->signature == signature &&
            kept->progressive->buckets.size() == buckets.size())
            state = std::move(kept->progressive);
        if (kept)
            kept->progressive.reset();
        if (state) {
            unsigned least = trace.maxSamples;
            for (const ProgressiveState::BucketState& b : state->buckets)
                least = std::min(least, b.samples);
            call.continuedFrom = least;
            while (firstPass + 1 < totals.size() && totals[firstPass] <= least)
                ++firstPass;
        } else {
            state = std::make_unique<ProgressiveState>();
            state->signature = std::move(signature);
            state->target = trace.maxSamples;
            state->buckets.resize(buckets.size());
        }
    }
    std::vector<char> delivered(state ? buckets.size() : 0, 0);

    std::atomic<bool> aborted{false};
    std::mutex progressMutex;
    int done = 0;
    size_t workDone = 0, workTotal = 0; // bucket samples of a progressive render
    unsigned passTotal = 0;
    const auto renderBucket = [&](size_t i) {
        const lwcore::RenderingLookups ownLookups;
        [[maybe_unused]] const LoopBody body;
        if (aborted.load() || (abortChecker && abortChecker->IsAborted())) {
            aborted = true;
            return;
        }
        if (int delay = g_bucketDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (bake)
            BakeBucket(buckets[i], trace, *bake);
        else if (tracing && trace.adaptive) {
            thread_local ProgressiveState::BucketState state;
            AdaptiveBucket(buckets[i], trace, state);
            DeliverBucket(buckets[i], trace, state);
        } else if (tracing)
            TraceBucket(buckets[i], trace);
        else
            FillBucket(buckets[i], fills);
        // Reports in order of completion, so the percentage never goes back.
        std::lock_guard<std::mutex> lock(progressMutex);
        ++done;
        if (progressReporter)
            progressReporter->ReportProgress("Rendering", float(done) * 100.0f / float(buckets.size()));
    };
    // The index form keeps the one body above for all workers, so a worker never reads a copy
    // of the captures that another worker made.
    const auto passBucket = [&](size_t i) {
        const lwcore::RenderingLookups ownLookups;
        [[maybe_unused]] const LoopBody body;
        if (aborted.load() || (abortChecker && abortChecker->IsAborted())) {
            aborted = true;
            return;
        }
        ProgressiveState::BucketState& bucket = state->buckets[i];
        if (bucket.samples >= passTotal) {
            // Done before an interruption: the channels of this render get its block once.
            if (!delivered[i])
                DeliverBucket(buckets[i], trace, bucket);
            delivered[i] = 1;
            return;
        }
        if (int delay = g_bucketDelayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (bucket.sum.empty() && bucket.best.empty())
            StartBucketState(buckets[i], trace, bucket);
        const unsigned from = bucket.samples;
        AccumulateBucket(buckets[i], trace, passTotal, bucket);
        DeliverBucket(buckets[i], trace, bucket);
        delivered[i] = 1;
        std::lock_guard<std::mutex> lock(progressMutex);
        workDone += size_t(buckets[i].width) * buckets[i].height * (passTotal - from);
        if (progressReporter)
            progressReporter->ReportProgress("Rendering", float(double(workDone) * 100.0 / double(workTotal)));
    };
    if (onePass) {
        ParallelFor(size_t(0), buckets.size(), renderBucket);
        if (!aborted.load())
            call.passSamples.push_back(1);
    } else if (progressive) {
        for (size_t i = 0; i < buckets.size(); ++i)
            workTotal += size_t(buckets[i].width) * buckets[i].height *
                         (trace.maxSamples - std::min(trace.maxSamples, state->buckets[i].samples));
        workTotal = std::max<size_t>(workTotal, 1);
        for (size_t pass = firstPass; pass < totals.size() && !aborted.load(); ++pass) {
            passTotal = totals[pass];
            ParallelFor(size_t(0), buckets.size(), passBucket);
            if (!aborted.load())
                call.passSamples.push_back(passTotal);
        }
        done = int(std::count_if(state->buckets.begin(), state->buckets.end(),
                                 [&](const ProgressiveState::BucketState& b) { return b.samples == trace.maxSamples; }));
        state->finished = !aborted.load();
        if (kept)
            kept->progressive = std::move(state);
    } else {
        ParallelFor(size_t(0), buckets.size(), renderBucket);
    }

    if (const uint64_t n = dropped.load())
        warnings.Warn("Render: " + std::to_string(n) + " sample" + (n == 1 ? " was" : "s were") +
                      " not finite (a direction of no probability or a texel that is no number) and " +
                      (n == 1 ? "is" : "are") + " left out of " + (n == 1 ? "its pixel" : "their pixels"));
    if (trace.adaptive && !aborted.load()) {
        ReportSampleCounts(pixelSamples, call.region, call.width, trace.maxSamples);
        if (pixelSamples.size() <= kRecordedPixelSamples)
            call.pixelSamples = std::move(pixelSamples);
    }
    call.bucketsRendered = done;
    call.aborted = aborted.load();
    call.result = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    LW_Log(LW_LOG_DEBUG, "Renderer: %s after %d of %d buckets in %.3f s",
           call.aborted ? "Render aborted" : "Render finished", done, call.bucketCount, seconds);
    Record(call);
    std::lock_guard<std::mutex> lock(g_mutex);
    LastTraced() = tracedScene;
    LastProxyScene() = proxyScene;
    LastPointCloudScene() = pointScene;
    return true;
}

void LWTest_SetRenderThrows(bool throws, bool stdException)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_throws = throws;
    g_throwsStd = stdException;
}

void LWTest_SetRenderBucketDelayMs(int milliseconds)
{
    g_bucketDelayMs = std::max(0, milliseconds);
}

void LW_Renderer_FreeStackAllocatorVRAM()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_stackAllocatorFrees;
}

int LWTest_StackAllocatorFrees()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_stackAllocatorFrees;
}

int LWTest_RenderCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_renderCount;
}

LWTestTraceBuilds LWTest_TraceBuilds()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_builds;
}

LWTestRenderCall LWTest_LastRender()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_last;
}

bool LWTest_AttributeAtPixel(const std::string& name, uint32_t x, uint32_t y, LWVector4& value)
{
    std::shared_ptr<const lwcore::TracedScene> traced;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        traced = LastTraced();
    }
    if (!traced)
        return false;
    const lwcore::TraceHit hit = traced->Trace(float(x) + 0.5f, float(y) + 0.5f, kShutterMiddle);
    return traced->Attribute(hit, name, value);
}

namespace lwcore {

void ResetRender()
{
    g_shaderDebugging.store(false);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_throws = false;
    g_throwsStd = true;
    g_bucketDelayMs = 0;
    g_renderCount = 0;
    g_stackAllocatorFrees = 0;
    g_last = LWTestRenderCall();
    g_builds = LWTestTraceBuilds();
    LastTraced().reset();
    LastProxyScene().reset();
    LastPointCloudScene().reset();
    ResetBakeData();
    ResetRunNotes();
}

void ReleaseLastTracedScene()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    LastTraced().reset();
    LastProxyScene().reset();
    LastPointCloudScene().reset();
}

} // namespace lwcore
