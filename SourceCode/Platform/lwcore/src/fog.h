// The height fog of "VolLightingEnabled", read once per render from the render options and the
// global volume shader.
//   Density is 1 below the plane through "VolLightingFogOrigin" with normal
//   "VolLightingFogNormal" and e^(-h / "VolLightingFogHeight") at height h above it (0 above it
//   for a height of 0). Per unit length and density the medium scatters
//   s = "VolLightingScatteringCoefficient" x "VolLightingTint" and absorbs
//   a = max(0, "VolLightingExtinctionCoefficient" - scattering); a global volume shader of class
//   "Volume" scales s by "scatter_color" x "scatter_weight", a by "absorption_tint" x
//   "absorption_scale", and emits "emission_color" x "emission_scale"; its channel parameters are
//   warned about. Scattered light: the lights' (Henyey-Greenstein phase "VolLightingPhase", their
//   shadow rays attenuated by the fog) plus "VolLightingFogAmbient" from every direction.
//   A ray of a kind sees the fog's optical depth and light times that kind's
//   "VolLightingRayContribution..." (camera, reflection and refraction, GI); rays that leave the
//   scene take "VolLightingRayContributionEnvironment" instead. Camera rays that leave the
//   scene within half "VolLightingFogHorizonBlur" (in the sine of their elevation over the
//   plane) of the horizon see the fog averaged over that band of elevations, so that the fogged
//   ground fades into the sky.
#pragma once
#include "lw/lwcore.h"

#include <cstdint>

namespace lwcore {

class RenderWarnings;
enum class RayKind;

class Fog {
public:
    // Off unless the current options enable volume lighting.
    explicit Fog(RenderWarnings& warnings);
    bool On() const { return m_on; }
    // The integral of the density along origin + t direction (unit) for t in [0, length]; length
    // may be infinite.
    double Depth(const LWVector3& origin, const LWVector3& direction, float length) const;
    // What the fog lets through of light along that segment, per colour.
    LWVector3 Transmittance(const LWVector3& origin, const LWVector3& direction, float length) const;
    // A ray of that kind (leaving the scene or not): the scale of what it sees of the fog.
    float Contribution(RayKind kind, bool leaves) const;
    // A distance along the segment in proportion to the extinction that it has left there
    // (density x the mean extinction, times the transmittance so far), for a uniform number u;
    // false when the segment has no extinction. pdf is the density of that choice over the
    // segment.
    bool SampleDistance(const LWVector3& origin, const LWVector3& direction, float length, float scale, float u,
                        float& t, float& pdf) const;
    float Density(const LWVector3& p) const;
    LWVector3 Scattering() const { return m_scatter; }
    LWVector3 Extinction() const { return m_extinction; }
    LWVector3 Emission() const { return m_emission; }
    LWVector3 Ambient() const { return m_ambient; }
    float Phase(float cosine) const;
    float G() const { return m_g; }
    bool ReplaceAlpha() const { return m_replaceAlpha; }
    LWVector3 Normal() const { return m_normal; }
    float HorizonBlur() const { return m_horizonBlur; }

private:
    bool m_on = false;
    LWVector3 m_origin{0, 0, 0}, m_normal{0, 1, 0};
    float m_height = 1000.0f;
    LWVector3 m_scatter{0, 0, 0}, m_extinction{0, 0, 0}, m_emission{0, 0, 0}, m_ambient{0, 0, 0};
    float m_meanExtinction = 0.0f;
    float m_g = 0.0f;
    float m_camera = 1.0f, m_reflection = 1.0f, m_gi = 1.0f, m_environment = 1.0f;
    bool m_replaceAlpha = false;
    float m_horizonBlur = 0.0f;
};

} // namespace lwcore
