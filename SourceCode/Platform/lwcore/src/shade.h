// Shading of camera hits: the base colour of the hit's material (constant colours and user-data
// colours read at the hit) lit by the scene's lights.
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

class SceneLights {
public:
    // Reads the scene's enabled lights once per render (lightsample.h); lights the renderer
    // cannot shade with are warned about and left out.
    SceneLights(const LWScene& scene, RenderWarnings& warnings);
    ~SceneLights();
    bool Empty() const;
    // The hit's base colour, alpha 1.
    LWVector4 BaseColor(const TraceHit& hit) const;
    // The Main value of a hit: the base colour times the light reaching it, one sample of each
    // light with its shadow traced; without lights the base colour itself.
    LWVector4 Shade(const TracedScene& traced, const TraceHit& hit) const;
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
    // Mesh names by scene instance, for light linking.
    std::vector<const char*> m_instanceMeshes;
};

} // namespace lwcore
