// The scene's volume grids as the renderer marches them: along a camera ray, each grid's world
// box in front of the surface it hits, half a voxel a step with trilinear values, gives the light
// the volumes add and what they let through. A material's "Volume" shader gives extinction
// (density_channel x density_scale), single scattering of every light (scatter_color x
// scatter_weight of the extinction, isotropic, its shadow marched through the volumes) and
// emission per unit length (emission_channel x emission_scale x emission_color).
#pragma once
#include "lightsample.h"
#include "lw/lwcore.h"

#include <cstdint>
#include <memory>
#include <vector>

class LWVolumeGrid;

namespace lwcore {

class RenderWarnings;
class SceneLights;
class TracedScene;

class VolumeScene final : public ShadowMedium {
public:
    // The volumes of the scene that camera rays see and whose material has a "Volume" shader
    // with a density grid; what they ask for that is not evaluated is named in one warning.
    VolumeScene(const LWScene& scene, RenderWarnings& warnings, bool surfaces);
    ~VolumeScene() override;
    bool Empty() const { return m_media.empty(); }
    // What the volumes between origin and tmax along the unit direction add (radiance) and let
    // through (transmittance, the same for every colour).
    void March(const SceneLights& lights, const TracedScene& traced, const LWVector3& origin,
               const LWVector3& direction, float tmax, float time, uint64_t seed, LWVector3& radiance,
               float& transmittance) const;
    LWVector3 Transmittance(const LWVector3& origin, const LWVector3& direction, float distance) const override;

    struct Medium;

private:
    float OpticalDepth(const LWVector3& origin, const LWVector3& direction, float distance) const;
    std::vector<std::unique_ptr<Medium>> m_media;
};

} // namespace lwcore
