// The height fog: its density along rays in closed form, distance sampling by bisection of that
// integral, and the medium's coefficients from the options and the global volume shader.
#include "fog.h"
#include "coremath.h"
#include "globalenv.h"
#include "lw/lwoptions.h"
#include "state.h"
#include "trace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

namespace lwcore {

namespace {

// Models a fog that has full density below a plane and thins out exponentially above it. The
// constructor reads the options, lets a global volume shader scale or add to them, and switches
// the fog on as its last step. Depth integrates the density along a ray; Transmittance turns that
// into a colour, and SampleDistance inverts it to pick a scattering point with its pdf. Phase and
// Contribution supply the weights for scattered light and for the kinds of ray.
constexpr float kPi = 3.14159265358979323846f;

LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
LWVector3 Max0(const LWVector3& a) { return {std::max(a.x, 0.0f), std::max(a.y, 0.0f), std::max(a.z, 0.0f)}; }

// White is the neutral factor, left in place if the shader does not supply a value.
LWVector3 ShaderColor(const LWShaderNode& s, const char* name)
{
    LWVector4 c{1, 1, 1, 1};
    s.GetParameterFloat4(s.GetParameterIndex(name), c);
    return {c.x, c.y, c.z};
}
float ShaderFloat(const LWShaderNode& s, const char* name)
{
    float v = 1.0f;
    s.GetParameterFloat(s.GetParameterIndex(name), v);
    return v;
}

} // namespace

Fog::Fog(RenderWarnings& warnings)
{
    std::unique_ptr<LWRenderOptions> options = CopyCurrentRenderOptions();
    if (!options || !options->GetBool("VolLightingEnabled"))
        return;
    const LWRenderOptions& o = *options;
    m_origin = o.GetVector3("VolLightingFogOrigin");
    const LWVector3 n = o.GetVector3("VolLightingFogNormal");
    // A zero normal cannot be normalised, so the plane then faces +Y.
    m_normal = Dot(n, n) > 0.0f ? Normalized(n) : LWVector3{0, 1, 0};
    m_height = std::max(0.0f, o.GetFloat("VolLightingFogHeight"));
    const float scatter = std::max(0.0f, o.GetFloat("VolLightingScatteringCoefficient"));
    const float extinction = std::max(0.0f, o.GetFloat("VolLightingExtinctionCoefficient"));
    LWVector3 scattering = Max0(o.GetVector3("VolLightingTint")) * scatter;
    // Absorption is what extinction leaves after scattering: 0.5 and 0.2 give 0.3. With extinction
    // below scattering it is 0. The tint colours the scattering alone, so it changes the total
    // extinction too.
    LWVector3 absorption = LWVector3{1, 1, 1} * std::max(0.0f, extinction - scatter);
    m_ambient = Max0(o.GetVector3("VolLightingFogAmbient"));
    // Keeping g off -1 and 1 keeps the denominator in Phase above zero for cosines in [-1, 1].
    m_g = std::clamp(o.GetFloat("VolLightingPhase"), -0.99f, 0.99f);
    m_camera = std::max(0.0f, o.GetFloat("VolLightingRayContributionCamera"));
    m_reflection = std::max(0.0f, o.GetFloat("VolLightingRayContributionReflection"));
    m_gi = std::max(0.0f, o.GetFloat("VolLightingRayContributionGI"));
    m_environment = std::max(0.0f, o.GetFloat("VolLightingRayContributionEnvironment"));
    m_replaceAlpha = o.GetBool("VolLightingReplaceAlphaOnEnvironment");
    const float blur = o.GetFloat("VolLightingFogHorizonBlur");
    m_horizonBlur = std::isfinite(blur) ? std::clamp(blur, 0.0f, 1.0f) : 0.0f;
    if (LWShaderNode* volume = AcquireGlobalVolumeShader()) {
        if (std::string(volume->GetClassName()) == "Volume") {
            scattering = Mul(scattering, Max0(ShaderColor(*volume, "scatter_color")) * ShaderFloat(*volume, "scatter_weight"));
            absorption = Mul(absorption, Max0(ShaderColor(*volume, "absorption_tint")) * ShaderFloat(*volume, "absorption_scale"));
            m_emission = Max0(ShaderColor(*volume, "emission_color")) * std::max(0.0f, ShaderFloat(*volume, "emission_scale"));
            for (const char* channel : {"density_channel", "absorption_channel", "emission_channel", "temperature_channel",
                                        "color_channel"}) {
                LWString value;
                volume->GetParameterString(volume->GetParameterIndex(channel), value);
                if (!value.empty())
                    warnings.Warn(std::string("Render: the global volume's ") + channel +
                                  " is not evaluated: the fog has no grids to read");
            }
        } else {
            warnings.Warn(std::string("Render: cannot evaluate global volume shader class '") + volume->GetClassName() +
                          "'; the fog takes the options alone");
        }
        // Gives back the reference acquired above; the shader must not be used after this.
        LW_ShaderNode_Release(volume);
    }
    m_scatter = Max0(scattering);
    m_extinction = m_scatter + Max0(absorption);
    m_meanExtinction = (m_extinction.x + m_extinction.y + m_extinction.z) / 3.0f;
    m_on = true;
}

// For a fog height of 2, a point 2 above the plane has density e^-1, about 0.37. A height of 0
// gives a sharp edge with nothing above it.
float Fog::Density(const LWVector3& p) const
{
    const float h = Dot(p - m_origin, m_normal);
    if (h <= 0.0f)
        return 1.0f;
    return m_height > 0.0f ? std::exp(-h / m_height) : 0.0f;
}

// The result is the density integral, not yet multiplied by an extinction. With H = 2, a ray
// rising straight up from 1 below the plane over length 3 gets 1 for the part below and 2 * (1 -
// e^-1) = 1.264 above, 2.264 in all.
double Fog::Depth(const LWVector3& origin, const LWVector3& direction, float length) const
{
    if (!(length > 0.0f))
        return 0.0;
    const double h0 = Dot(origin - m_origin, m_normal), k = Dot(direction, m_normal);
    const double H = m_height;
    const bool infinite = !std::isfinite(length);
    const double L = length;
    // Below the plane the density is 1; above it e^(-h / H).
    const auto above = [&](double ha, double hb, double span) {
        // From height ha to hb (both >= 0) over span along the ray.
        if (H <= 0.0)
            return 0.0;
        if (std::fabs(k) < 1e-9)
            return span * std::exp(-ha / H);
        return H / k * (std::exp(-ha / H) - std::exp(-hb / H));
    };
    // A ray almost parallel to the plane keeps its height, so its density is constant; the
    // formulas below would divide by a k near zero.
    if (std::fabs(k) < 1e-9) {
        const double rho = h0 <= 0.0 ? 1.0 : (H > 0.0 ? std::exp(-h0 / H) : 0.0);
        return rho > 0.0 && infinite ? HUGE_VAL : rho * L;
    }
    // Where the ray crosses the plane.
    const double cross = -h0 / k;
    if (h0 <= 0.0 && k < 0.0)
        return infinite ? HUGE_VAL : L; // below, going down
    if (h0 > 0.0 && k > 0.0)
        return infinite ? H / k * std::exp(-h0 / H) * (H > 0.0) : above(h0, h0 + k * L, L);
    if (h0 <= 0.0) {
        // Below, rising: 1 up to the plane, then thinning out.
        const double below = std::min(cross, infinite ? cross : L);
        if (!infinite && L <= cross)
            return L;
        return below + (infinite ? (H > 0.0 ? H / k : 0.0) : above(0.0, k * (L - cross), L - cross));
    }
    // Above, falling: thickening down to the plane, then 1 below it.
    if (!infinite && L <= cross)
        return above(h0, h0 + k * L, L);
    // With H = 2, h0 = 2, k = -1 and L = 5 the plane is crossed at 2: 1.264 above it plus 3 below
    // gives 4.264. An endless ray going down has infinite depth.
    return above(h0, 0.0, cross) + (infinite ? HUGE_VAL : L - cross);
}

LWVector3 Fog::Transmittance(const LWVector3& origin, const LWVector3& direction, float length) const
{
    if (!m_on)
        return {1, 1, 1};
    const double d = Depth(origin, direction, length);
    // Zero extinction is handled apart, because 0 times an infinite depth would be NaN instead of
    // full transmission.
    const auto t = [d](float sigma) { return sigma > 0.0f ? float(std::exp(-double(sigma) * d)) : 1.0f; };
    return {t(m_extinction.x), t(m_extinction.y), t(m_extinction.z)};
}

// A ray that leaves the scene has its kind's weight multiplied by the environment weight. Kinds
// other than camera and diffuse take the reflection weight.
float Fog::Contribution(RayKind kind, bool leaves) const
{
    if (leaves)
        return m_environment * (kind == RayKind::Camera ? m_camera : kind == RayKind::Diffuse ? m_gi : m_reflection);
    return kind == RayKind::Camera ? m_camera : kind == RayKind::Diffuse ? m_gi : m_reflection;
}

// Samples a distance in proportion to the light lost along the segment, using the mean extinction
// for all channels. The pdf is per unit length and assumes a scattering inside the segment. False
// means there is no usable sample, and t and pdf are then not to be used.
bool Fog::SampleDistance(const LWVector3& origin, const LWVector3& direction, float length, float scale, float u,
                         float& t, float& pdf) const
{
    const double sigma = double(m_meanExtinction) * scale;
    if (!(sigma > 0.0))
        return false;
    const double total = sigma * Depth(origin, direction, length);
    if (!(total > 1e-12))
        return false;
    const double keep = std::isfinite(total) ? 1.0 - std::exp(-total) : 1.0;
    // Inverts the truncated exponential: for total = 2 and u = 0.5, keep is 0.865 and the target
    // depth 0.566. The lower bound avoids log(0) when u is 1 and the depth infinite.
    const double target = -std::log(std::max(1.0 - double(u) * keep, 1e-300));
    // The optical depth grows with t: bisection, after bracketing an infinite segment.
    double lo = 0.0, hi = std::isfinite(length) ? double(length) : 1.0;
    if (!std::isfinite(length))
        for (int i = 0; i < 200 && sigma * Depth(origin, direction, float(hi)) < target; ++i)
            hi *= 2.0;
    // The target stays between the depths at lo and hi. After 48 halvings a bracket of 1000 is
    // about 4e-12 wide, finer than the float result can show.
    for (int i = 0; i < 48; ++i) {
        const double mid = 0.5 * (lo + hi);
        (sigma * Depth(origin, direction, float(mid)) < target ? lo : hi) = mid;
    }
    t = float(0.5 * (lo + hi));
    // The depth is taken again at the rounded t, so that the pdf belongs to the distance returned.
    const double depth = sigma * Depth(origin, direction, t);
    pdf = float(sigma * Density(origin + direction * t) * std::exp(-depth) / keep);
    return pdf > 0.0f && std::isfinite(pdf);
}

// The Henyey-Greenstein function; it integrates to 1 over the sphere. g = 0 gives 1 / (4 pi),
// about 0.08, in all directions, and a positive g peaks at cosine = 1.
float Fog::Phase(float cosine) const
{
    const float g = m_g, d = 1.0f + g * g - 2.0f * g * cosine;
    return (1.0f - g * g) / (4.0f * kPi * d * std::sqrt(std::max(d, 1e-12f)));
}

} // namespace lwcore
