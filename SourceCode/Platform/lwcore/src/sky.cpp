// The analytic sky of sky.h.
#include "sky.h"
#include "coremath.h"
#include "lw/lwlight.h"
#include "lw/lwshader.h"
#include "shade.h"

#include <algorithm>
#include <cmath>

namespace lwcore {

namespace {

// Turns a sky node's parameters into a sun direction and settings, then answers how bright and
// what colour the sky, ground and sun disk are along a direction. The constructor limits the
// settings and precomputes the turbidity, the brightness scale, the ground colour and the disk, so
// later queries only read that state. Scattered gives the raw sky light and SunLight the raw
// sunlight; both feed GroundLight, which integrates them into one luminance. ColourSteps then
// adjusts colour and applies the scale, after which Radiance blends sky with ground, while Disk is
// asked for separately.
constexpr float kPi = 3.14159265358979f;
// The sun's angular radius at a disk scale of 1 (as the sun light's).
constexpr float kSunRadius = 0.004654793f;
constexpr float kEarthRadius = 6360e3f;
// The sun outside the atmosphere, in the renderer's units (128 000 lux / 100 000 lux).
constexpr float kSunOutside = 1.28f;
// Preetham's luminance is in kcd/m2; 1 is 1000 / 31 831 of the renderer's unit.
constexpr float kPerKilocandela = kPi / 100.0f;
// Zenith optical depths at 680, 550 and 440 nm: Rayleigh; ozone for 0.35 cm; the haze's shape
// over wavelength (Angstrom exponent 1.3).
const LWVector3 kRayleigh{0.0464f, 0.1085f, 0.2648f};
const LWVector3 kOzone{0.016f, 0.047f, 0.002f};
const LWVector3 kMieShape{0.759f, 1.0f, 1.337f};
// Metres, like the earth radius; AirMass uses only the ratio of the two.
constexpr float kRayleighHeight = 8000.0f, kMieHeight = 1200.0f, kOzoneHeight = 25000.0f;
// Single scattering leaves out the light scattered more than once; this much more Rayleigh
// scattering stands in for it.
constexpr float kMultiple = 2.0f;

// Rec. 709 weights, matching the linear sRGB primaries that Scattered converts to. They sum to 1,
// so a grey keeps its value.
float Luminance(LWVector3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }
LWVector3 Mul(LWVector3 a, LWVector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
LWVector3 Exp(LWVector3 v) { return {std::exp(v.x), std::exp(v.y), std::exp(v.z)}; }
LWVector3 Max0(LWVector3 v) { return {std::max(v.x, 0.0f), std::max(v.y, 0.0f), std::max(v.z, 0.0f)}; }

float Smoothstep(float a, float b, float x)
{
    // Equal edges, as with a horizon blur of 0, would divide by zero below, so this becomes a hard
    // step with x == a counted as above.
    if (!(b > a))
        return x < a ? 0.0f : 1.0f;
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The relative air mass of a layer of that scale height over a round earth for a path at that
// cosine of the zenith angle (below the horizon: the horizon's).
float AirMass(float cosZenith, float height)
{
    // Straight up gives exactly 1. At the horizon it is sqrt(2r + 1): about 40 for Rayleigh (r =
    // 795) and 103 for the thinner haze layer (r = 5300), which is why low suns redden.
    const float r = kEarthRadius / height, c = std::max(cosZenith, 0.0f);
    return std::sqrt(r * r * c * c + 2.0f * r + 1.0f) - r * c;
}

// The sky fades between a sun 2.9 degrees up and 6 degrees down.
float Daylight(const LWVector3& s) { return Smoothstep(-0.105f, 0.05f, s.y); }

// Perez's distribution (1 + A e^(B / cos theta)) (1 + C e^(D gamma) + E cos^2 gamma).
struct Perez {
    float a, b, c, d, e;
    float operator()(float cosTheta, float gamma, float cosGamma) const
    {
        // The floor on cosTheta keeps B / cos theta finite at the horizon. B is negative for the
        // turbidities used here, so the exponential simply fades to 0 there.
        return (1.0f + a * std::exp(b / std::max(cosTheta, 1e-3f))) *
               (1.0f + c * std::exp(d * gamma) + e * cosGamma * cosGamma);
    }
};

} // namespace

SkySettings ReadSkySettings(const LWShaderNode& node)
{
    SkySettings s;
    auto f = [&](const char* name, float& v) { node.GetParameterFloat(node.GetParameterIndex(name), v); };
    auto b = [&](const char* name, bool& v) { node.GetParameterBool(node.GetParameterIndex(name), v); };
    // Colours are read as four floats and the fourth is dropped. The target is written only when
    // the read succeeds, so a failed read keeps the default.
    auto c = [&](const char* name, LWVector3& v) {
        LWVector4 c4{v.x, v.y, v.z, 1};
        if (node.GetParameterFloat4(node.GetParameterIndex(name), c4))
            v = {c4.x, c4.y, c4.z};
    };
    b("on", s.on);
    f("multiplier", s.multiplier);
    b("useNonPhysicalIntensity", s.nonPhysical);
    f("haze", s.haze);
    f("ozone", s.ozone);
    f("horizon_height", s.horizonHeight);
    f("horizon_blur", s.horizonBlur);
    c("ground_color", s.ground);
    c("night_color", s.night);
    f("redblueshift", s.redBlueShift);
    f("saturation", s.saturation);
    f("sun_disk_intensity", s.diskIntensity);
    f("sun_disk_scale", s.diskScale);
    f("sun_glow_intensity", s.glowIntensity);
    b("forceAlphaToZero", s.forceAlphaToZero);
    b("background_enable", s.background);
    b("reflection_enable", s.reflection);
    f("reflection_intensity", s.reflectionIntensity);
    b("refraction_enable", s.refraction);
    f("refraction_intensity", s.refractionIntensity);
    b("gi_enable", s.gi);
    f("gi_intensity", s.giIntensity);
    int32_t model = 0;
    node.GetParameterInt(node.GetParameterIndex("model"), model);
    s.model = model;
    LWVector3 direction{0, 1, 0};
    node.GetParameterFloat3(node.GetParameterIndex("sun_direction"), direction);
    LWLight* sun = nullptr;
    // A live linked light takes precedence over the sun_direction parameter read above.
    if (node.GetParameterLight(node.GetParameterIndex("sun"), sun) && sun && IsLiveLight(sun)) {
        // A light shines along its +Z: the sun lies along -Z.
        const LWMatrix4x4 m = sun->GetTransform(0);
        const LWVector3 toward = Normalized({-m.m[2][0], -m.m[2][1], -m.m[2][2]});
        // A transform with no usable Z axis leaves the parameter's direction in force and the sun
        // unlinked.
        if (Dot(toward, toward) > 0.0f) {
            direction = toward;
            s.sunLinked = true;
        }
    }
    direction = Normalized(direction);
    // A zero-length direction becomes straight up, so the model has a unit vector to work with.
    s.toSun = Dot(direction, direction) > 0.0f && std::isfinite(direction.x) ? direction : LWVector3{0, 1, 0};
    return s;
}

SkyModel::SkyModel(const SkySettings& settings) : m_s(settings)
{
    // The order below matters: GroundLight needs the limited settings and the turbidity, and the
    // ground and disk colours need the final m_norm.
    m_s.haze = std::clamp(std::isfinite(m_s.haze) ? m_s.haze : 0.0f, 0.0f, 15.0f);
    m_s.ozone = std::max(std::isfinite(m_s.ozone) ? m_s.ozone : 0.0f, 0.0f);
    m_s.redBlueShift = std::clamp(m_s.redBlueShift, -1.0f, 1.0f);
    m_s.saturation = std::max(m_s.saturation, 0.0f);
    m_s.horizonBlur = std::max(m_s.horizonBlur, 0.0f);
    m_s.diskScale = std::max(m_s.diskScale, 0.0f);
    // Haze 0 to 15 gives a turbidity of 2 to 17, so the haze depth 0.024 * (turbidity - 1) stays
    // positive.
    m_turbidity = 2.0f + m_s.haze;
    if (m_s.nonPhysical) {
        // Scales the scene so that any sun height lights the ground as a zenith sun would. The 1%
        // floor caps the gain at 100, which is also what a sun far below the horizon gets.
        const float noon = GroundLight({0, 1, 0});
        m_norm = noon / std::max(GroundLight(m_s.toSun), noon * 0.01f);
    }
    // The ground is a flat colour lit by sky and sun together. Only luminance is used, so it does
    // not take on the sunlight's tint.
    const float ground = GroundLight(m_s.toSun) * m_norm;
    m_ground = m_s.ground * (ground * m_s.multiplier);
    const float radius = kSunRadius * m_s.diskScale;
    m_diskCos = std::cos(radius);
    const float solidAngle = kPi * radius * radius;
    // Spreads the sunlight over the disk's solid angle, so a disk scale of 2 is a quarter as
    // bright per direction. A scale of 0 has no area to divide by and gives black.
    m_disk = solidAngle > 0.0f ? SunColor(m_s.toSun) * (m_s.multiplier * m_s.diskIntensity / solidAngle)
                               : LWVector3{0, 0, 0};
}

LWVector3 SkyModel::SunLight(const LWVector3& s) const
{
    // Only the height of the sun matters here; the other components are not read.
    const float c = s.y;
    const float mie = 0.024f * (m_turbidity - 1.0f);
    const LWVector3 tau = kRayleigh * AirMass(c, kRayleighHeight) + kMieShape * (mie * AirMass(c, kMieHeight)) +
                          kOzone * (m_s.ozone / 0.35f * AirMass(c, kOzoneHeight));
    // Gone once the whole disk is below the horizon.
    const float up = std::clamp((c + kSunRadius) / (2.0f * kSunRadius), 0.0f, 1.0f);
    return Exp(tau * -1.0f) * (kSunOutside * up);
}

LWVector3 SkyModel::Scattered(const LWVector3& d, const LWVector3& s) const
{
    // At a sun height of 0 this is about 0.75, so the sky still glows after sunset.
    const float daylight = Daylight(s);
    if (daylight <= 0.0f)
        return {0, 0, 0};
    // Directions below the horizon reuse the horizon's path length, which keeps the sky defined
    // where the horizon is set lower than 0. The angle to the sun still uses the real direction.
    const float cosTheta = std::max(d.y, 0.0f);
    const float cosGamma = std::clamp(Dot(d, s), -1.0f, 1.0f);
    const float gamma = std::acos(cosGamma);
    LWVector3 c;
    if (m_s.model == 1) {
        // The sun as it reaches the air, at least at the horizon's air mass.
        const LWVector3 sun = SunLight({s.x, std::max(s.y, 0.0f), s.z});
        const float mie = 0.024f * (m_turbidity - 1.0f);
        const LWVector3 tauR = kRayleigh * AirMass(cosTheta, kRayleighHeight);
        const LWVector3 tauM = kMieShape * (mie * AirMass(cosTheta, kMieHeight));
        const float rayleigh = kMultiple * 3.0f / (16.0f * kPi) * (1.0f + cosGamma * cosGamma);
        constexpr float g = 0.76f;
        // The Henyey-Greenstein phase function. With g = 0.76 it is about 2.43 looking at the sun
        // and 0.006 looking away, which makes the glow around the sun.
        const float hg = (1.0f - g * g) / (4.0f * kPi * std::pow(1.0f + g * g - 2.0f * g * cosGamma, 1.5f));
        const float mieP = hg * m_s.glowIntensity;
        // The phase functions are averaged by each part's share of the optical depth, then
        // multiplied by the fraction of light scattered, 1 - e^-t. The kPi undoes the units'
        // division by pi, as in GroundLight. With no depth there is nothing to scatter, and the
        // test avoids 0 / 0.
        auto channel = [&](float r, float m, float e) {
            const float t = r + m;
            return t > 0.0f ? kPi * e * (r * rayleigh + m * mieP) / t * (1.0f - std::exp(-t)) : 0.0f;
        };
        c = {channel(tauR.x, tauM.x, sun.x), channel(tauR.y, tauM.y, sun.y), channel(tauR.z, tauM.z, sun.z)};
    } else {
        const float t = m_turbidity;
        const float thetaS = std::acos(std::clamp(s.y, 0.0f, 1.0f));
        const float glow = m_s.glowIntensity;
        // The glow setting scales only the C term of the luminance, the part that peaks at the
        // sun, so chromaticity is unaffected.
        const Perez luminance{0.1787f * t - 1.4630f, -0.3554f * t + 0.4275f, (-0.0227f * t + 5.3251f) * glow,
                              0.1206f * t - 2.5771f, -0.0670f * t + 0.3703f};
        const Perez px{-0.0193f * t - 0.2592f, -0.0665f * t + 0.0008f, -0.0004f * t + 0.2125f, -0.0641f * t - 0.8989f,
                       -0.0033f * t + 0.0452f};
        const Perez py{-0.0167f * t - 0.2608f, -0.0950f * t + 0.0092f, -0.0079f * t + 0.2102f, -0.0441f * t - 1.6537f,
                       -0.0109f * t + 0.0529f};
        const float chi = (4.0f / 9.0f - t / 120.0f) * (kPi - 2.0f * thetaS);
        // Zenith luminance in kcd/m2, floored to stay positive. Turbidity 2 with the sun overhead
        // gives chi = 1.344 and about 15.5, or 0.49 in the renderer's unit.
        const float yz = std::max((4.0453f * t - 4.9710f) * std::tan(chi) - 0.2155f * t + 2.4192f, 0.01f);
        const float t2 = t * t, s1 = thetaS, s2 = s1 * s1, s3 = s2 * s1;
        const float xz = t2 * (0.00166f * s3 - 0.00375f * s2 + 0.00209f * s1) +
                         t * (-0.02903f * s3 + 0.06377f * s2 - 0.03202f * s1 + 0.00394f) +
                         (0.11693f * s3 - 0.21196f * s2 + 0.06052f * s1 + 0.25886f);
        const float yzc = t2 * (0.00275f * s3 - 0.00610f * s2 + 0.00317f * s1) +
                          t * (-0.04214f * s3 + 0.08970f * s2 - 0.04153f * s1 + 0.00516f) +
                          (0.15346f * s3 - 0.26756f * s2 + 0.06670f * s1 + 0.26688f);
        const float cosS = std::cos(thetaS);
        // Dividing by the distribution's own value at the zenith makes the result equal the given
        // zenith value when looking straight up with the sun above the horizon.
        auto spread = [&](const Perez& p, float zenith) {
            return zenith * p(cosTheta, gamma, cosGamma) / p(1.0f, thetaS, cosS);
        };
        const float Y = spread(luminance, yz) * kPerKilocandela;
        const float x = spread(px, xz), y = std::max(spread(py, yzc), 1e-4f);
        // From chromaticity and luminance to XYZ, then to linear sRGB. Saturated colours can come
        // out negative, which Max0 removes at the end.
        const float X = x / y * Y, Z = (1.0f - x - y) / y * Y;
        c = {3.2406f * X - 1.5372f * Y - 0.4986f * Z, -0.9689f * X + 1.8758f * Y + 0.0415f * Z,
             0.0557f * X - 0.2040f * Y + 1.0570f * Z};
        // The ozone high above takes its share of the sunlight before the air scatters it (the
        // single-scattering model has it in the sun's light).
        c = Mul(c, Exp(kOzone * (-m_s.ozone / 0.35f * AirMass(std::max(s.y, 0.0f), kOzoneHeight))));
    }
    return Max0(c) * daylight;
}

float SkyModel::GroundLight(const LWVector3& s) const
{
    // The sky's radiance times the cosine over the upper half, by steps (1 / pi: a uniform sky
    // of radiance L brings L).
    constexpr int kTheta = 12, kPhi = 24;
    // Midpoints of 12 by 24 cells. The factor st is the cell's shrinking area towards the zenith
    // and ct the cosine at the ground.
    double sum = 0.0;
    for (int i = 0; i < kTheta; ++i) {
        const float theta = (float(i) + 0.5f) * (0.5f * kPi / kTheta);
        const float st = std::sin(theta), ct = std::cos(theta);
        for (int j = 0; j < kPhi; ++j) {
            const float phi = (float(j) + 0.5f) * (2.0f * kPi / kPhi);
            const LWVector3 d{st * std::sin(phi), ct, -st * std::cos(phi)};
            sum += double(Luminance(Scattered(d, s))) * ct * st;
        }
    }
    const double step = (0.5 * kPi / kTheta) * (2.0 * kPi / kPhi);
    return float(sum * step / kPi) + Luminance(SunLight(s)) * std::max(s.y, 0.0f);
}

LWVector3 SkyModel::ColourSteps(LWVector3 c) const
{
    // Luminance is taken before any change, because both steps below refer back to it.
    const float y = Luminance(c);
    if (m_s.redBlueShift != 0.0f) {
        // A shift of 0.5 multiplies red by 1.5 and blue by 0.5; the rescale then restores the
        // original luminance, so only the hue moves. Black is left alone.
        c = Max0({c.x * (1.0f + m_s.redBlueShift), c.y, c.z * (1.0f - m_s.redBlueShift)});
        const float shifted = Luminance(c);
        if (shifted > 0.0f)
            c = c * (y / shifted);
    }
    if (m_s.saturation != 1.0f)
        c = Max0(LWVector3{y, y, y} + (c - LWVector3{y, y, y}) * m_s.saturation);
    return c * m_norm;
}

LWVector3 SkyModel::SunColor(const LWVector3& toSun) const
{
    return ColourSteps(SunLight(Normalized(toSun)));
}

LWVector3 SkyModel::Radiance(const LWVector3& d) const
{
    const float half = 0.5f * m_s.horizonBlur;
    // Heights compare with d.y, the sine of the elevation, not an angle. With height 0 and blur
    // 0.1 the ramp runs from -0.05 to 0.05, and d.y = 0.025 is about 84% sky.
    const float sky = Smoothstep(m_s.horizonHeight - half, m_s.horizonHeight + half, d.y);
    LWVector3 c{0, 0, 0};
    // The night colour joins after ColourSteps, so shift, saturation and m_norm do not touch it,
    // but the multiplier does. m_ground already contains the multiplier.
    if (sky > 0.0f)
        c = (ColourSteps(Scattered(d, m_s.toSun)) + m_s.night) * (m_s.multiplier * sky);
    if (sky < 1.0f)
        c = c + m_ground * (1.0f - sky);
    return c;
}

LWVector3 SkyModel::Disk(const LWVector3& d) const
{
    // Both vectors must be unit length for this cosine test to mean an angle.
    if (Dot(d, m_s.toSun) < m_diskCos)
        return {0, 0, 0};
    const float half = 0.5f * m_s.horizonBlur;
    // The same ramp as in Radiance, so the ground hides the disk as it sets.
    return m_disk * Smoothstep(m_s.horizonHeight - half, m_s.horizonHeight + half, d.y);
}

} // namespace lwcore
