// Shading of camera hits: the hit's material through its compiled network (network.h) lit by the
// scene's lights, or for a surface the networks do not shade its base colour so lit.
#pragma once
#include "lw/lwcore.h"
#include "lightsample.h"
#include "trace.h"

#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

class LWLight;

namespace lwcore {

// light.cpp: whether the light is alive (stale pointers are refused, not dereferenced).
bool IsLiveLight(const LWLight* light);

class DirectLights;
class ShadowMedium;
struct RoughDiffuse;
class Fog;
class GlobalEnvironment;
class MaterialEnvironment;
enum class RayKind;
class ShadingNetworks;

// What a hit shows in Main and the material AOVs that are produced (linear RGB).
//   Diffuse: the direct light (raw: the irradiance; tint: the albedo that takes it).
//   Reflection and refraction: one ray sampled from the glossy layers (specular and coat) and
//   from the transmission. A transmission that refracts (Lobes::refracts) bends its ray by
//   Snell's law, entering where the view meets the side the mesh's normal points to and leaving
//   elsewhere (outside is air); seen from inside, the layers' Fresnel split is the one outside
//   at the angle the light has there, and past the critical angle the transmission's ray is
//   reflected inside. With an Abbe number the first such surface of a path splits it into one
//   ray per colour channel at that channel's index, each colour going on alone. A ray sees
//   what it hits shaded in turn (its direct light, emission, diffuse indirect light and its own
//   glossy and transmitted rays, as far as PathLimits allows), a light's emitter shown to the
//   camera in front of that, and where it
//   leaves the scene the environment of the material it left (its "LW_SF_ENVIRONMENT" shader),
//   else the domes, else the global environment as that kind of ray sees it (globalenv.h: glossy
//   rays are reflection rays, transmitted ones refraction rays; the ray a partly opaque surface
//   lets through keeps the kind of the ray that met the surface). Raw is the radiance seen, tint
//   the layer's weight.
//   A bump or normal map's normal (Lobes::bumped), turned to the viewer's side, takes the hit's
//   normal's place for the direct light and the sampled rays.
//   GI: the diffuse indirect light (raw: the light the cosine-weighted bounce rays bring; it
//   times the diffuse tint), included in Main; see PathLimits.
//   Emission, and the ambient occlusion at the hit (the material's AmbientOcclusion node's, else
//   16 rays of distance 100) when asked for.
struct ShadeComponents {
    LWVector4 main{0, 0, 0, 1};
    LWVector3 diffuse{0, 0, 0}, diffuseRaw{0, 0, 0}, diffuseTint{0, 0, 0};
    LWVector3 reflection{0, 0, 0}, reflectionRaw{0, 0, 0}, reflectionTint{0, 0, 0};
    LWVector3 refraction{0, 0, 0}, refractionRaw{0, 0, 0}, refractionTint{0, 0, 0};
    LWVector3 emission{0, 0, 0};
    LWVector3 gi{0, 0, 0}, giRaw{0, 0, 0};
    // The fog between the camera and the hit (fog.h): the light it scatters toward the camera,
    // what it lets through, and its own emission.
    LWVector3 volume{0, 0, 0}, fogTint{1, 1, 1}, fogEmission{0, 0, 0};
    // The glossy layers' highlights of point, spot, infinite and sun lights (which no sampled ray
    // meets), weighted by the layers.
    LWVector3 specular{0, 0, 0};
    float ao = 1.0f;
};

// How far paths go, read from the render options once per render.
//   Diffuse indirect light: "PrimaryGIEngine" none gives none. Any other engine makes a camera
//   hit send rays = max(1, ceil("BruteForceGINumRays" / camera samples)) cosine-weighted rays;
//   while "SecondaryGIEngine" is not none each continues with one ray per hit up to
//   "NumGIBounces" (at least 1) diffuse bounces in all, else the primary's rays are the only
//   bounce. The cache engines render with this estimator (warned once). Each diffuse vertex
//   takes its direct light weighed against its bounce rays, which see shadowed area lights,
//   light meshes, domes and the environment's light ("GI" rays) weighed in turn (the power
//   heuristic). GI rays see MESHFLAG_GIVISIBLE geometry; a hit without MESHFLAG_GICASTER sends
//   them no light, and one without MESHFLAG_GIRECEIVER sends none of its own.
//   Trace depths: glossy rays along a chain up to "MaxTraceDepthReflection", transmitted ones up
//   to "MaxTraceDepthRefraction", both together up to "MaxTraceDepthCombined"; rays through
//   partly opaque surfaces up to "MaxTraceDepthTransparency". A hit at the end of a chain is
//   shaded without the rays it may not send.
//   Russian roulette after the first bounce: a path whose throughput t (its largest colour
//   component) is below "RussianRouletteImportanceThreshold" goes on with probability
//   t / threshold, times (1 - "RussianRouletteFalloff") for each bounce after the second, and is
//   divided by it.
//   Clamping: a camera sample's Main is scaled to a largest component of at most
//   "UnifiedMaxOverbright"; what a GI ray brings to at most that too, and a glossy or
//   transmitted ray to at most "GlossyRayMaxOverbright", for rays of hits after the camera's
//   (of camera hits too with "EnableSecondaryRayClampingOnFirstBounce").
struct PathLimits {
    int reflection = 6, refraction = 6, combined = 6, transparency = 64;
    int giBounces = 0; // diffuse bounces in all; 0: no diffuse indirect light
    int giRays = 1;    // of a camera hit
    float rrThreshold = 0.005f, rrFalloff = 0.0f;
    float maxOverbright = 1e6f, glossyMaxOverbright = 1e6f;
    bool clampFirstBounce = false;
};
// The limits of the renderer's current options (the catalogue's defaults without), for that
// many camera samples a pixel; the engines that stand in for others are warned about.
PathLimits ReadPathLimits(unsigned samples, RenderWarnings& warnings);

// Where a shaded hit lies along its path: the rays of each kind that led to it, and the product
// of the weights along it (its largest component).
// channel: the colour channel (0 red, 1 green, 2 blue) the path carries alone since a dispersive
// refraction split it, -1 before (bsdf.h: kChannelWavelengths).
struct PathDepth {
    int reflection = 0, refraction = 0, transparency = 0, diffuse = 0;
    int channel = -1;
    float throughput = 1.0f;
    int Combined() const { return reflection + refraction; }
    bool First() const { return reflection + refraction + transparency + diffuse == 0; }
};

class SceneLights {
public:
    // Reads the scene's enabled lights once per render (lightsample.h); lights the renderer
    // cannot shade with are warned about and left out.
    // With a traced scene, the materials its primitives show are compiled once for the render, and
    // their environments read (their displacement shaders were applied as the scene was traced).
    // The global environment (the renderer's, read here, unless one is given that outlives
    // this) lights the scene as lightsample.h says.
    SceneLights(const LWScene& scene, RenderWarnings& warnings, const TracedScene* traced = nullptr,
                const GlobalEnvironment* environment = nullptr);
    // The same with its path limits given (else read from the current options for their samples).
    SceneLights(const LWScene& scene, RenderWarnings& warnings, const TracedScene* traced,
                const GlobalEnvironment* environment, const PathLimits& limits);
    const PathLimits& Limits() const { return m_limits; }
    ~SceneLights();
    // What a camera ray that leaves the scene along the unit direction at (fx, fy) of the frame
    // sees of the global environment; whether that changes from ray to ray, else the constant.
    bool CameraMissVaries() const;
    LWVector4 CameraMissConstant() const;
    LWVector4 CameraMiss(const LWVector3& direction, float fx, float fy) const;
    bool Empty() const;
    // What a camera ray from origin along the unit direction that leaves the scene sees of the fog
    // in front of behind (what it would see without fog); behind itself without fog.
    LWVector4 FogMiss(const TracedScene& traced, const LWVector3& origin, const LWVector3& direction, float time,
                      const LWVector4& behind) const;
    bool HasFog() const;
    // The media that dim the light reaching surfaces (lightsample.h); they outlive the lights.
    void SetShadowMedia(const ShadowMedium* media);
    // The light a medium at p scatters toward the viewer, its shadows dimmed by the medium
    // (lightsample.h).
    LWVector3 ScatterIsotropic(const TracedScene& traced, const LWVector3& p, float time, uint64_t seed,
                               const ShadowMedium* medium, const LWVector3& toViewer = {0, 0, 1},
                               float g = 0.0f) const;
    // The hit's base colour, alpha 1.
    LWVector4 BaseColor(const TraceHit& hit) const;
    // The Main value of a hit: the base colour times the light reaching it, one sample of each
    // light with its shadow traced; without lights the base colour itself.
    LWVector4 Shade(const TracedScene& traced, const TraceHit& hit) const;
    // The same with the material AOVs; occlusion asks for the ambient occlusion.
    ShadeComponents ShadeAll(const TracedScene& traced, const TraceHit& hit, bool occlusion) const;
    // The direct light reaching a hit on the side the viewer sees, with the shadows it receives
    // and without them (the same light samples); false without lights.
    bool MatteLight(const TracedScene& traced, const TraceHit& hit, LWVector3& shadowed, LWVector3& open) const;
    const ShadingNetworks* Networks() const { return m_networks.get(); }
    // What a camera ray that leaves the scene along the unit direction sees of the domes shown
    // as background; false when there is none.
    bool Background(const LWVector3& direction, float time, LWVector4& color) const;
    // The domes' back plate (lightsample.h): whether there is one, and its colour at (fx, fy) of
    // the frame of that aspect (false beside it). Camera rays that leave the scene through partly
    // opaque surfaces bring nothing: the plate shows through them as behind a miss.
    bool HasBackPlate() const;
    bool BackPlate(float fx, float fy, float frameAspect, LWVector4& color) const;
    // Emitters shown to the camera (lightsample.h): whether there are any, and the radiance of
    // the nearest one a camera ray meets before tmax.
    bool HasEmitters() const;
    bool Emitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                 LWVector3& radiance) const;
    // Portals that tint what rays see through them: whether there are any, and the tint of the
    // segment from origin along the unit direction up to tmax (false: none).
    bool PortalTints() const;
    bool PortalTint(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                    LWVector3& tint) const;

private:
    // Before the lights, which sample it.
    std::unique_ptr<GlobalEnvironment> m_ownGlobal;
    const GlobalEnvironment* m_global = nullptr;
    std::unique_ptr<DirectLights> m_direct;
    std::unique_ptr<ShadingNetworks> m_networks;
    bool m_domes = false;
    std::unordered_map<const LWMaterial*, std::unique_ptr<MaterialEnvironment>> m_environments;
    PathLimits m_limits;
    std::unique_ptr<Fog> m_fog;
    // "MaterialOverrideEnabled": every surface the camera sees is its flat colour.
    bool m_colourOverride = false;
    LWVector3 m_overrideColour{0.5f, 0.5f, 0.5f};
    // The fog along a ray of that kind from origin along the unit direction for length (infinite
    // for a ray that leaves the scene): transmittance, scattered light and emission.
    struct FogSeen {
        LWVector3 transmittance{1, 1, 1}, light{0, 0, 0}, emission{0, 0, 0};
    };
    FogSeen FogAlong(const TracedScene& traced, const LWVector3& origin, const LWVector3& direction, float length,
                     float time, RayKind kind, uint64_t seed) const;
    // radiance seen through the fog.
    static LWVector3 Through(const FogSeen& fog, const LWVector3& radiance);
    // The hit's shading at that depth of its path (PathDepth(): a camera hit).
    // kind: of the ray that met the hit.
    ShadeComponents ShadeAt(const TracedScene& traced, const TraceHit& hit, bool occlusion, const PathDepth& depth,
                            RayKind kind) const;
    // What a ray of a surface of material from sees from origin along the unit direction, its hit
    // shaded at depth: radiance, and in w the coverage of what it met (0 where it leaves the scene).
    LWVector4 Incoming(const TracedScene& traced, const LWMaterial* from, const LWVector3& origin,
                       const LWVector3& direction, float time, const PathDepth& depth, RayKind kind) const;
    // The light a diffuse bounce ray from origin along the unit direction (sampled with density
    // pdf) brings; depth is that of the hit it meets; the lights it meets are weighed against
    // their samples.
    LWVector3 Bounce(const TracedScene& traced, const LWVector3& origin, const LWVector3& direction, float time,
                     const char* receiver, float pdf, const PathDepth& depth) const;
    // The diffuse indirect light at a hit (raw) sending rays bounce rays about the unit normal n
    // from start; numbers draws the directions.
    // A rough diffuse lobe (bsdf.h) turns each ray's share by its direction.
    LWVector3 Indirect(const TracedScene& traced, const LWVector3& start, const LWVector3& n, float time,
                       const char* receiver, int rays, uint64_t seed, const PathDepth& next,
                       const RoughDiffuse* rough = nullptr) const;
    // Radiance along a ray of that kind of a surface of material from that leaves the scene.
    LWVector3 Escaping(const LWMaterial* from, const LWVector3& direction, float time, RayKind kind) const;
    // Mesh names by scene instance, for light linking.
    std::vector<const char*> m_instanceMeshes;
    // The traced meshes' names: a mesh drawn by itself is linked to lights by its own.
    std::vector<std::string> m_meshNames;
    const char* ReceiverMesh(int mesh) const;
    // The hit's object as its lights see it (lightsample.h).
    LightReceiver Receiver(const TraceHit& hit) const;
};

} // namespace lwcore
