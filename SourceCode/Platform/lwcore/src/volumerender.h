// The scene's volume grids as the renderer marches them: along a camera ray, each grid's world
// box in front of the surface it hits, half a voxel a step with trilinear values, gives the light
// the volumes add and what they let through. A material's "Volume" shader gives extinction
// (density_channel x density_scale), single scattering of every light (scatter_color x
// scatter_weight of that extinction, by the Henyey-Greenstein phase of the anisotropy "phase", its
// shadow marched through the volumes), absorption per colour on top (absorption_channel through
// the absorption ramp, else the older curve, x absorption_tint x absorption_scale) and emission
// per unit length (emission_channel, or 1 where only a temperature glows, x emission_scale x
// emission_color, times a black body's light at temperature_channel x temperature_scale +
// temperature_offset kelvin when that channel is set). With motion blur, a camera ray and the
// light its march gathers see each volume at the ray's time over the shutter: placed by the
// object's transform at that time, and moved by its velocity grids (one step back along the
// velocity). The grids that cast shadows dim the light that reaches surfaces as they dim the light
// within the volumes, as they stand at the shadow ray's time (the shutter's middle for a ray that
// carries none).
// The step sizes, use_gradient, the fire, smoke, fuel and uvw scales and color_channel are not
// evaluated: a render names those set away from their defaults in one warning.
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
    // The volumes of the scene that camera rays see or that cast shadows, and whose material has
    // a "Volume" shader with a density, absorption, emission or temperature grid.
    VolumeScene(const LWScene& scene, RenderWarnings& warnings);
    ~VolumeScene() override;
    // Whether camera rays see any of the volumes.
    bool Empty() const { return !m_seen; }
    // What the shadow-casting volumes let through to a surface; null when none casts shadows. It
    // lives as long as the scene.
    const ShadowMedium* SurfaceShadows() const { return m_casters ? &m_surfaceShadows : nullptr; }
    // What the volumes between origin and tmax along the unit direction add (radiance) and let
    // through (transmittance, per colour).
    void March(const SceneLights& lights, const TracedScene& traced, const LWVector3& origin,
               const LWVector3& direction, float tmax, float time, uint64_t seed, LWVector3& radiance,
               LWVector3& transmittance) const;
    // At the shutter's middle, or as the volumes stand at ray time t.
    LWVector3 Transmittance(const LWVector3& origin, const LWVector3& direction, float distance) const override;
    LWVector3 TransmittanceAt(const LWVector3& origin, const LWVector3& direction, float distance,
                              float time) const override;

    struct Medium;

private:
    class SurfaceShadowView final : public ShadowMedium {
    public:
        explicit SurfaceShadowView(const VolumeScene& scene) : m_scene(scene) {}
        LWVector3 Transmittance(const LWVector3& origin, const LWVector3& direction, float distance) const override;
        LWVector3 TransmittanceAt(const LWVector3& origin, const LWVector3& direction, float distance,
                                  float time) const override;

    private:
        const VolumeScene& m_scene;
    };
    LWVector3 OpticalDepth(const LWVector3& origin, const LWVector3& direction, float distance, bool castersOnly,
                           float time) const;
    std::vector<std::unique_ptr<Medium>> m_media;
    bool m_seen = false, m_casters = false;
    SurfaceShadowView m_surfaceShadows{*this};
};

} // namespace lwcore
