// Shading of camera hits: the hit's material through its compiled network (network.h) lit by the
// scene's lights, or for a surface the networks do not shade its base colour so lit.
#pragma once
#include "lw/lwcore.h"
#include "trace.h"

#include <memory>
#include <vector>

class LWLight;

namespace lwcore {

// light.cpp: whether the light is alive (stale pointers are refused, not dereferenced).
bool IsLiveLight(const LWLight* light);

class DirectLights;
class ShadingNetworks;

// What a hit shows in Main and the material AOVs that are produced (linear RGB).
//   Diffuse: the direct light (raw: the irradiance; tint: the albedo that takes it).
//   Reflection and refraction: one ray sampled from the glossy layers (specular and coat) and
//   from the transmission, seeing the domes (else the global environment) where it leaves the
//   scene and black where geometry blocks it: no light bounces off other surfaces. Raw is the
//   radiance seen, tint the layer's weight.
//   Emission, and the ambient occlusion at the hit (the material's AmbientOcclusion node's, else
//   16 rays of distance 100) when asked for.
struct ShadeComponents {
    LWVector4 main{0, 0, 0, 1};
    LWVector3 diffuse{0, 0, 0}, diffuseRaw{0, 0, 0}, diffuseTint{0, 0, 0};
    LWVector3 reflection{0, 0, 0}, reflectionRaw{0, 0, 0}, reflectionTint{0, 0, 0};
    LWVector3 refraction{0, 0, 0}, refractionRaw{0, 0, 0}, refractionTint{0, 0, 0};
    LWVector3 emission{0, 0, 0};
    float ao = 1.0f;
};

class SceneLights {
public:
    // Reads the scene's enabled lights once per render (lightsample.h); lights the renderer
    // cannot shade with are warned about and left out.
    // With a traced scene, the materials its primitives show are compiled once for the render.
    SceneLights(const LWScene& scene, RenderWarnings& warnings, const TracedScene* traced = nullptr);
    ~SceneLights();
    bool Empty() const;
    // The hit's base colour, alpha 1.
    LWVector4 BaseColor(const TraceHit& hit) const;
    // The Main value of a hit: the base colour times the light reaching it, one sample of each
    // light with its shadow traced; without lights the base colour itself.
    LWVector4 Shade(const TracedScene& traced, const TraceHit& hit) const;
    // The same with the material AOVs; occlusion asks for the ambient occlusion.
    ShadeComponents ShadeAll(const TracedScene& traced, const TraceHit& hit, bool occlusion) const;
    const ShadingNetworks* Networks() const { return m_networks.get(); }
    // What a camera ray that leaves the scene along the unit direction sees of the domes shown
    // as background; false when there is none.
    bool Background(const LWVector3& direction, float time, LWVector4& color) const;
    // Emitters shown to the camera (lightsample.h): whether there are any, and the radiance of
    // the nearest one a camera ray meets before tmax.
    bool HasEmitters() const;
    bool Emitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                 LWVector3& radiance) const;

private:
    std::unique_ptr<DirectLights> m_direct;
    std::unique_ptr<ShadingNetworks> m_networks;
    // What a ray leaving the scene sees when there are no domes: the global environment's colour.
    LWVector3 m_environment{0, 0, 0};
    bool m_domes = false;
    // Radiance along a ray from origin that leaves the scene, black when geometry blocks it.
    LWVector3 Escaping(const TracedScene& traced, const LWVector3& origin, const LWVector3& direction,
                       float time) const;
    // Mesh names by scene instance, for light linking.
    std::vector<const char*> m_instanceMeshes;
};

} // namespace lwcore
