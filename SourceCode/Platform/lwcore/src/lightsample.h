// Direct light of a render: the scene's enabled lights read once, and at a shading point one
// sample of each, its shadow traced. Infinite lights shine along their transform's +Z, as do
// spots and the front of rectangles and discs; a point light sits at its transform's origin.
//
// What a light adds is the irradiance it brings to the point in the renderer's units, in which a
// white emitter of radiance L filling the sky above a point (an area, a mesh or a dome) brings L,
// and a delta light (infinite, sun, point, spot, IES) of intensity I brings I x cos at distance 1
// (infinite: at any distance). The base colour multiplies the sum.
//   decayType 0: inverse square; 1: none; 2: a linear ramp from falloffStart (full) to
//   falloffStop (none). Spots: coneAngle is the half angle, spotConeFalloffAngle the soft band
//   inside it (smooth), dropoff the power of the cosine off the axis. IES profiles shape a point
//   light with inverse-square decay, the nadir along +Z.
//   Areas: a rectangle spans areaSize / 2 either side in X and Y, a disc, sphere and cylinder
//   (axis Z, height 2) have radii areaSize; the light's transform places (and may stretch) them.
//   Lights with mesh triangles emit from those (placed by the transform), sampled by area.
//   Domes: the "color" times the "tex0" image, importance-sampled by luminance. By "envType" it is
//   a lat-long image (0: its top row up, +Y; the image's middle looks along -Z), the upper half of
//   one (1: the top row up, the bottom row the horizon; nothing below), a mirror ball (2) or an
//   angular map (3) (Light::Projected). With "backPlateEnabled" and a "tex1" image, camera rays
//   that leave the scene (also through partly opaque surfaces) see that image over the frame
//   instead ("backPlateAspect" 0 stretches it, 1 fits it inside at its own aspect, centred, the
//   domes beside it), with "tex1_gamma" and "effectsMatrix1"; the dome still lights the scene.
//   Portals ("Light_Portal"): a rectangle as an area light's, facing its +Z, sampled by area;
//   along a direction through it they send the environment seen that way (the light the
//   "environment_shader" link casts, else the domes, else the global environment) times
//   "multiplier", 2^"exposure" and "tint_color", with shadow rays that go on past the portal. The
//   light of directions that leave through a portal from its lit side is the portal's alone:
//   dome and environment samples along them count nothing, and a bounce ray that leaves the
//   scene through it meets the portal, weighed against the portal's sampling. A portal is not
//   drawn; its "transparency" tints what camera, glossy and transmitted rays see through it.
//   The global environment (globalenv.h), when it casts light and the scene has no domes: its
//   light sampled as a dome's, always casting shadows. A "PhysicalSun" light takes its colour
//   from a "PhysicalSky" global environment at the light's direction (sky.h), times its own
//   multiplier; without one it shines white.
#pragma once
#include "bsdf.h"
#include "lw/lwcore.h"

#include <memory>
#include <string>
#include <vector>

namespace lwcore {

class Fog;
class GlobalEnvironment;
class RenderWarnings;
class TracedScene;

// One shadow ray a sample traced, for benchmarks that replay them.
struct ShadowRay {
    LWVector3 origin, direction;
    float tnear, tfar, time;
};

// The glossy highlights of lights that no sampled ray can meet (point, spot, infinite and sun
// lights): for each point, the view (unit, toward the viewer) and up to two glossy lobes (bsdf.h:
// their distribution, widths and frame), and where the light each lobe reflects goes (the lobe's
// weight is the caller's). Area lights and domes are seen by the sampled rays instead, so they
// are left out here.
// With tangents the points lie on strands, shaded Kajiya-Kay: every light's cosine becomes the
// sine between the strand's unit tangent and the light, and each lobe's highlight factor is
// (T.L T.V + sin(T, L) sin(T, V)) ^ exponent, exponents[] holding the exponents.
// A rough diffuse lobe per point (bsdf.h; null: Lambert) turns each light's diffuse share by its
// direction against the view.
struct SpecularRequest {
    const LWVector3* views = nullptr;
    const RoughDiffuse* rough = nullptr;
    const GlossyLobe* lobes[2] = {nullptr, nullptr}; // per point; null: no such lobe
    const float* exponents[2] = {nullptr, nullptr};  // strands, per point
    LWVector3* out[2] = {nullptr, nullptr};
    const LWVector3* tangents = nullptr;
};

// The object a lit point lies on, as its lights see it: its name for light linking (null: every
// light links), whether it receives shadows at all, and whether it shadows itself; when it does
// not, shadow rays pass the hits of its own mesh instance (or of its mesh drawn by itself).
struct LightReceiver {
    const char* name = nullptr;
    bool shadows = true;
    bool selfShadow = true;
    int instance = -1, mesh = -1;
    LightReceiver(const char* receiver = nullptr) : name(receiver) {}
};

// What a medium of the scene lets through along a shadow ray.
class ShadowMedium {
public:
    virtual ~ShadowMedium() = default;
    virtual LWVector3 Transmittance(const LWVector3& origin, const LWVector3& direction, float distance) const = 0;
    // As the medium stands at ray time t (0..1 over the shutter); one that keeps still answers
    // as above.
    virtual LWVector3 TransmittanceAt(const LWVector3& origin, const LWVector3& direction, float distance, float) const
    {
        return Transmittance(origin, direction, distance);
    }
};

class DirectLights {
public:
    // Lights the renderer cannot evaluate (some units, shadow linking) are warned about
    // once in warnings and left out or taken as the text says.
    // The environment, when given, outlives the lights.
    DirectLights(const LWScene& scene, RenderWarnings& warnings, const GlobalEnvironment* environment = nullptr);
    ~DirectLights();
    DirectLights(const DirectLights&) = delete;
    DirectLights& operator=(const DirectLights&) = delete;

    bool Empty() const;
    // The light reaching a surface point with unit normal n at that time of the shutter; start is
    // where its shadow rays begin (off the surface). receiver is the shaded object. seed picks the samples. rays, when given, gets every
    // shadow ray traced.
    LWVector3 Gather(const TracedScene& traced, const LWVector3& start, const LWVector3& n, float time,
                    const LightReceiver& receiver, uint64_t seed, std::vector<ShadowRay>* rays = nullptr,
                    const SpecularRequest* specular = nullptr, bool bounces = false) const;
    // The same for count points at one time and receiver: light[k] for starts[k], normals[k] and
    // seeds[k], as each alone would get it; neighbouring points' rays toward a light are traced
    // together.
    // bounces: the points also send cosine-weighted diffuse bounce rays about their normals, which
    // meet the lights that BounceEmitter and BounceEscape weigh; each such light's sample is then
    // weighed against them (the power heuristic), so that nothing counts twice.
    void Gather(const TracedScene& traced, size_t count, const LWVector3* starts, const LWVector3* normals, float time,
                const LightReceiver& receiver, const uint64_t* seeds, LWVector3* light,
                std::vector<ShadowRay>* rays = nullptr, const SpecularRequest* specular = nullptr,
                bool bounces = false) const;
    // What a diffuse bounce ray from origin along the unit direction, sampled with density pdf
    // (solid angle), sees of the nearest shadowed area light (of any shape) or light mesh closer
    // than tmax, weighed against that light's own sampling: its radiance and distance; false when
    // it meets none (lights of other kinds, or that cast no full shadow, are left to their samples).
    bool BounceEmitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                       const char* receiver, float pdf, LWVector3& radiance, float& distance) const;
    // The same for a bounce ray from origin that leaves the scene: what the portal it leaves
    // through, else the domes (else the environment's light) send along it, weighed against their
    // sampling.
    LWVector3 BounceEscape(const LWVector3& origin, const LWVector3& direction, float time, const char* receiver,
                           float pdf) const;
    // The product of the "transparency" of every portal that the segment from origin along the
    // unit direction up to tmax passes through (from either side); false when it passes none that
    // tints.
    bool PortalTint(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                    LWVector3& tint) const;
    bool PortalTints() const { return m_tinting; }
    // What a camera ray leaving the scene along the unit direction sees of the domes that show as
    // background; false when none does.
    bool Background(const LWVector3& direction, float time, LWVector4& color) const;
    // The back plate (of the first dome that has one) at point (fx, fy) of a frame of that aspect,
    // from its top left corner; false without one or beside it.
    bool HasBackPlate() const { return m_plate != nullptr; }
    bool BackPlate(float fx, float fy, float frameAspect, LWVector4& color) const;
    // The radiance every dome sends along the unit direction, shown as background or not; false
    // without domes.
    bool DomeRadiance(const LWVector3& direction, float time, LWVector3& radiance) const;
    // Whether a light shows its emitter to camera rays (value F: rectangles, discs and light
    // meshes), and what a camera ray from origin along the unit direction sees of the nearest
    // such emitter closer than tmax: its radiance (false when it meets none from its lit side).
    bool HasEmitters() const { return m_emitters; }
    // The fog that dims every shadow ray and whose medium Scatter lights (null, or off: none);
    // it outlives the lights.
    void SetFog(const Fog* fog) { m_fog = fog; }
    // The media that dim the shadow rays of surfaces (and of the fog) toward lights that cast
    // shadows (null: none); they outlive the lights.
    void SetShadowMedia(const ShadowMedium* media) { m_media = media; }
    // What those media let through along a segment (white without them).
    LWVector3 MediaTransmittance(const LWVector3& origin, const LWVector3& direction, float distance) const
    {
        return m_media ? m_media->Transmittance(origin, direction, distance) : LWVector3{1, 1, 1};
    }
    // The light the fog's medium at p scatters toward the viewer (toViewer unit): one sample of
    // each light, its shadow traced and dimmed by the fog, weighted by the fog's phase function
    // (radiance per unit of scattering).
    LWVector3 Scatter(const TracedScene& traced, const LWVector3& p, const LWVector3& toViewer, float time,
                      uint64_t seed) const;
    bool Emitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                 LWVector3& radiance) const;
    // The light a medium at p scatters toward the viewer (toViewer unit) by a Henyey-Greenstein
    // phase of anisotropy g (0: alike in every direction) (radiance per unit of scattering): one
    // sample of each light, its shadow traced and dimmed by the fog and by the medium's own
    // transmittance.
    LWVector3 ScatterIsotropic(const TracedScene& traced, const LWVector3& p, float time, uint64_t seed,
                               const ShadowMedium* medium, const LWVector3& toViewer = {0, 0, 1},
                               float g = 0.0f) const;

    struct Light;

private:
    std::vector<std::unique_ptr<Light>> m_lights;
    std::vector<const Light*> m_portals;
    bool m_tinting = false; // a portal's transparency is not white
    bool m_background = false;
    const Light* m_plate = nullptr;
    bool m_emitters = false;
    const Fog* m_fog = nullptr;
    const ShadowMedium* m_media = nullptr;
    void Gather(const TracedScene& traced, size_t count, const LWVector3* starts, const LWVector3* normals, float time,
                const LightReceiver& receiver, const uint64_t* seeds, LWVector3* light, std::vector<ShadowRay>* rays,
                const SpecularRequest* specular, bool bounces, bool volume,
                const ShadowMedium* medium = nullptr, float phaseG = 0.0f) const;
    // The nearest portal the ray leaves through (from its lit side, within its spread) before
    // tmax: its distance and the cosine at the portal; null for none.
    const Light* NearestPortal(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                               float& distance, float& cosLight) const;
    // What a portal sends along the unit direction.
    LWVector3 PortalRadiance(const Light& portal, const LWVector3& direction, float time) const;
};

// A seed for a shading point from its position and time.
uint64_t SampleSeed(const LWVector3& position, float time);

} // namespace lwcore
