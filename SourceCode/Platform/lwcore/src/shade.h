// Shading of camera hits: the base colour of the hit's material (constant colours and user-data
// colours read at the hit) lit by the scene's lights.
#pragma once
#include "lw/lwcore.h"
#include "trace.h"

#include <vector>

class LWLight;

namespace lwcore {

// light.cpp: whether the light is alive (stale pointers are refused, not dereferenced).
bool IsLiveLight(const LWLight* light);

class SceneLights {
public:
    // Reads the scene's enabled lights once per render; lights of types the renderer does not
    // shade with are warned about and left out.
    SceneLights(const LWScene& scene, RenderWarnings& warnings);
    ~SceneLights();
    bool Empty() const;
    // The hit's base colour, alpha 1.
    LWVector4 BaseColor(const TraceHit& hit) const;
    // The Main value of a hit: the base colour times the sum over the lights of colour x
    // intensity x max(0, N.L), each light's share dropped where its shadow is on and traced
    // occluded; without lights the base colour itself.
    LWVector4 Shade(const TracedScene& traced, const TraceHit& hit) const;

private:
    struct Light;
    std::vector<Light> m_lights;
};

} // namespace lwcore
