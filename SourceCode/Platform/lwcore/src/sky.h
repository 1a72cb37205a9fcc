// The "PhysicalSky" environment: an analytic clear sky over a ground, lit by one sun.
//
// Units: radiance as everywhere in the renderer, where a uniform sky of radiance L brings L to a
// surface facing it and a sun of intensity I brings I x cos. With multiplier 1, radiance 1 stands
// for a luminance of 31 831 cd/m2 (100 000 lux / pi): a sun of 100 000 lux brings 1. The sun
// outside the atmosphere brings 1.28 (128 000 lux); at the zenith through a clear sky (haze 0) a
// little over 1.1.
//
// Models ("model"):
//   0: Preetham's daylight model: the sky's luminance and chromaticity spread by the Perez
//      function over the view's zenith angle and its angle to the sun, for a turbidity of
//      2 + haze; its circumsolar term is the glow (scaled by sun_glow_intensity).
//   1: single scattering in RGB (680, 550, 440 nm): Rayleigh scattering of the air and Mie
//      scattering of the haze (Henyey-Greenstein, g 0.76, scaled by sun_glow_intensity) along the
//      view's path through layers of 8 km and 1.2 km scale height over a round earth, the sun
//      dimmed along its own path.
// Both dim the sun along its path through air, haze and ozone ("ozone": the ozone column in cm,
// 0.35 standard), the ozone also taking its share of the sunlight the sky scatters (bluer skies
// when the sun is low), and fade the sky between a sun 2.9 degrees above the horizon and 6
// degrees below it. Then, for the sky and the sun alike:
// redblueshift (-1..1) warms (positive) or cools (negative) the colour at the same luminance;
// saturation scales the colour's distance from its luminance; useNonPhysicalIntensity scales the
// sky so the light it and the sun bring to the ground is that of a sun at the zenith, whatever
// the sun's elevation (colours still follow the sun). night_color is added to the sky, and
// multiplier scales the whole.
// The ground lies below the horizon, where a direction's height (y, the sine of its elevation)
// is horizon_height; it blends into the sky over a band horizon_blur high centred on the horizon.
// Its radiance is ground_color times the light the sky and sun bring to level ground.
// The sun's disk (angular radius 0.267 degrees x sun_disk_scale, sun_disk_intensity times the
// sun's light spread over it) shows where the sky shows; it is not part of the light the sky
// casts (the sun light brings that).
// The sun: the core light linked as "sun" (toward it: the light's -Z), else "sun_direction"
// (the direction toward the sun).
#pragma once
#include "lw/lwcore.h"

namespace lwcore {

struct SkySettings {
    bool on = true;
    float multiplier = 1.0f;
    bool nonPhysical = false;
    float haze = 0.0f, ozone = 0.35f;
    float horizonHeight = 0.0f, horizonBlur = 0.1f;
    LWVector3 ground{0.2f, 0.2f, 0.2f}, night{0, 0, 0};
    float redBlueShift = 0.0f, saturation = 1.0f;
    float diskIntensity = 1.0f, diskScale = 1.0f, glowIntensity = 1.0f;
    bool forceAlphaToZero = false;
    bool background = true;
    bool reflection = true;
    float reflectionIntensity = 1.0f;
    bool refraction = true;
    float refractionIntensity = 1.0f;
    bool gi = true;
    float giIntensity = 1.0f;
    int model = 0;
    LWVector3 toSun{0, 1, 0}; // unit
    bool sunLinked = false;   // a live core light gave toSun
};

// The node's settings; the sun from its "sun" light when that is a live light.
SkySettings ReadSkySettings(const LWShaderNode& node);

class SkyModel {
public:
    explicit SkyModel(const SkySettings& settings);
    const SkySettings& Settings() const { return m_s; }
    // The sky's radiance toward the unit direction, the ground below the horizon, without the
    // sun's disk.
    LWVector3 Radiance(const LWVector3& d) const;
    // The disk's radiance toward the unit direction (0 off it or below the horizon).
    LWVector3 Disk(const LWVector3& d) const;
    // What a sun light shining from the unit direction toward it brings, per colour, before its
    // own multiplier: the sun through this sky's atmosphere, shifted, saturated and normalised
    // as the sky.
    LWVector3 SunColor(const LWVector3& toSun) const;

private:
    // The model's sky toward d for a sun toward s, before the colour steps.
    LWVector3 Scattered(const LWVector3& d, const LWVector3& s) const;
    // The sun's light arriving along s, before the colour steps.
    LWVector3 SunLight(const LWVector3& s) const;
    // The light the sky and sun toward s bring to level ground (luminance).
    float GroundLight(const LWVector3& s) const;
    LWVector3 ColourSteps(LWVector3 c) const;

    SkySettings m_s;
    float m_turbidity = 2.0f;
    float m_norm = 1.0f;   // the non-physical normalisation
    LWVector3 m_ground;    // the ground's radiance, multiplier included
    LWVector3 m_disk;      // the disk's radiance, multiplier included
    float m_diskCos = 1.0f;
};

} // namespace lwcore
