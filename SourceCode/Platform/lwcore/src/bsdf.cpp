/*
 * Works out how a surface's lobes share the light at a view angle, and evaluates and samples its
 * glossy, diffuse and transmitting parts. Mix blends two lobe sets; WeightsAt turns a set into
 * weights per colour channel, from the outside inwards, either through a fixed order of coat,
 * specular, transmission, sheen and diffuse or through a stack of layers. MakeGlossyLobe settles
 * widths and frame once, and GlossyFactor and SampleGlossy then work in that frame, with z along
 * the normal. The only shared state is two tables of integrated albedos, built on first use and
 * just read afterwards.
 */
#include "bsdf.h"
#include "coremath.h"

#include <algorithm>
#include <cmath>

namespace lwcore {

namespace {

// Shared by the sampling angles and the normalisation of the distributions.
constexpr float kPi = 3.14159265358979f;

// A weight per channel: 0 keeps a's channel, 1 takes b's. Weights outside [0, 1] extrapolate, as
// nothing is clamped here.
LWVector3 Lerp(const LWVector3& a, const LWVector3& b, const LWVector3& w)
{
    return {a.x + (b.x - a.x) * w.x, a.y + (b.y - a.y) * w.y, a.z + (b.z - a.z) * w.z};
}
float Lerp(float a, float b, float w) { return a + (b - a) * w; }

// An orthonormal frame around n (Duff et al.).
void Frame(const LWVector3& n, LWVector3& t, LWVector3& b)
{
    // Taking the sign of n.z keeps sign + n.z at least 1 in size, so the division holds for
    // normals pointing down too. n must be of unit length; (0, 0, 1) gives t = (1, 0, 0) and b =
    // (0, 1, 0).
    const float sign = std::copysign(1.0f, n.z);
    const float a = -1.0f / (sign + n.z);
    const float c = n.x * n.y * a;
    t = {1.0f + sign * n.x * n.x * a, sign * c, -sign * n.x};
    b = {c, sign + n.y * n.y * a, -n.y};
}

} // namespace

Lobes Mix(const Lobes& a, const Lobes& b, const LWVector3& w)
{
    // Colours blend by w channel by channel, but scalars need one number, the clamped mean. For w
    // = (1, 0.5, 0) that is 0.5, which is also where the choices below switch to b.
    const float s = std::clamp((w.x + w.y + w.z) / 3.0f, 0.0f, 1.0f);
    Lobes m;
    m.diffuse = Lerp(a.diffuse, b.diffuse, w);
    m.diffuseRoughness = Lerp(a.diffuseRoughness, b.diffuseRoughness, s);
    m.specWeight = Lerp(a.specWeight, b.specWeight, s);
    m.specColor = Lerp(a.specColor, b.specColor, w);
    m.specRoughness = Lerp(a.specRoughness, b.specRoughness, s);
    m.specIor = Lerp(a.specIor, b.specIor, s);
    m.metalness = Lerp(a.metalness, b.metalness, s);
    m.coatWeight = Lerp(a.coatWeight, b.coatWeight, s);
    m.coatColor = Lerp(a.coatColor, b.coatColor, w);
    m.coatRoughness = Lerp(a.coatRoughness, b.coatRoughness, s);
    m.coatIor = Lerp(a.coatIor, b.coatIor, s);
    // Models, modes and flags have no halfway value, so they come whole from the side with the
    // larger share, b on a tie.
    m.specModel = s >= 0.5f ? b.specModel : a.specModel;
    m.coatModel = s >= 0.5f ? b.coatModel : a.coatModel;
    m.specAniso = Lerp(a.specAniso, b.specAniso, s);
    m.specRotation = Lerp(a.specRotation, b.specRotation, s);
    m.coatAniso = Lerp(a.coatAniso, b.coatAniso, s);
    m.coatRotation = Lerp(a.coatRotation, b.coatRotation, s);
    m.specFresnelMode = s >= 0.5f ? b.specFresnelMode : a.specFresnelMode;
    m.specReflectivity = Lerp(a.specReflectivity, b.specReflectivity, w);
    m.specEdgeTint = Lerp(a.specEdgeTint, b.specEdgeTint, w);
    m.coatFresnelMode = s >= 0.5f ? b.coatFresnelMode : a.coatFresnelMode;
    m.coatReflectivity = Lerp(a.coatReflectivity, b.coatReflectivity, w);
    m.sheen = Lerp(a.sheen, b.sheen, w);
    m.sheenRoughness = Lerp(a.sheenRoughness, b.sheenRoughness, s);
    m.transWeight = Lerp(a.transWeight, b.transWeight, s);
    m.transColor = Lerp(a.transColor, b.transColor, w);
    m.transRoughness = Lerp(a.transRoughness, b.transRoughness, s);
    m.transIor = Lerp(a.transIor, b.transIor, s);
    m.refracts = s >= 0.5f ? b.refracts : a.refracts;
    m.transAbbe = Lerp(a.transAbbe, b.transAbbe, s);
    m.emission = Lerp(a.emission, b.emission, w);
    m.opacity = Lerp(a.opacity, b.opacity, w);
    // A flag and its normal switch at the same threshold, so they come from the same side. Blended
    // normals would lose their unit length.
    m.bumped = s >= 0.5f ? b.bumped : a.bumped;
    m.normal = s >= 0.5f ? b.normal : a.normal;
    m.coatBumped = s >= 0.5f ? b.coatBumped : a.coatBumped;
    m.coatNormal = s >= 0.5f ? b.coatNormal : a.coatNormal;
    // Stacks mix layer by layer; a surface without one, or a missing layer, takes no share.
    m.layered = a.layered || b.layered;
    m.layerCount = std::max(a.layerCount, b.layerCount);
    for (int i = 0; i < m.layerCount; ++i) {
        ReflectionLayer none;
        // Only the amount is zeroed: the other fields keep their defaults and are blended in like
        // those of a real layer.
        none.amount = {0, 0, 0};
        const ReflectionLayer& la = i < a.layerCount ? a.layers[i] : none;
        const ReflectionLayer& lb = i < b.layerCount ? b.layers[i] : none;
        ReflectionLayer l;
        l.color = Lerp(la.color, lb.color, w);
        l.amount = Lerp(la.amount, lb.amount, w);
        l.roughness = Lerp(la.roughness, lb.roughness, s);
        l.fresnelStrength = Lerp(la.fresnelStrength, lb.fresnelStrength, s);
        l.ior = Lerp(la.ior, lb.ior, s);
        l.k = Lerp(la.k, lb.k, s);
        l.fresnelInverted = s >= 0.5f ? lb.fresnelInverted : la.fresnelInverted;
        l.model = s >= 0.5f ? lb.model : la.model;
        l.aniso = Lerp(la.aniso, lb.aniso, s);
        l.rotation = Lerp(la.rotation, lb.rotation, s);
        l.cover = s >= 0.5f ? lb.cover : la.cover;
        m.layers[i] = l;
    }
    // Replaces the coat and specular roughness, model and anisotropy blended above by values taken
    // from the mixed stack. It has to run after the layers are written.
    if (m.layered)
        SetLayerRoughness(m);
    return m;
}

void SetLayerRoughness(Lobes& lobes)
{
    // Condenses the stack into the two glossy lobes there are: with two or more layers the
    // outermost becomes the coat and the others share the specular lobe; a single layer is the
    // specular lobe. StackWeightsAt splits its weights the same way, so the two must change
    // together.
    const int n = std::clamp(lobes.layerCount, 0, Lobes::kMaxLayers);
    const int first = n >= 2 ? 1 : 0;
    if (n >= 2) {
        const ReflectionLayer& outer = lobes.layers[0];
        lobes.coatRoughness = std::clamp(outer.roughness, 0.0f, 1.0f);
        lobes.coatModel = outer.model, lobes.coatAniso = outer.aniso, lobes.coatRotation = outer.rotation;
    }
    // Starting below zero lets the first layer take the lead, whatever its amount.
    float sum = 0.0f, weight = 0.0f, most = -1.0f;
    for (int i = first; i < n; ++i) {
        const ReflectionLayer& layer = lobes.layers[i];
        const LWVector3& a = layer.amount;
        // The small addition keeps the total above zero when no layer has an amount; the roughness
        // is then their plain mean.
        const float w = std::clamp((a.x + a.y + a.z) / 3.0f, 0.0f, 1.0f) + 1e-6f;
        sum += w * std::clamp(layer.roughness, 0.0f, 1.0f);
        weight += w;
        // Models cannot be averaged, so the heaviest layer gives its own, the outer one on a tie.
        // Amounts 0.2 and 0.6 with roughness 0.1 and 0.5 give roughness 0.32 / 0.8 = 0.4 and the
        // second layer's model.
        if (w > most) {
            most = w;
            lobes.specModel = layer.model, lobes.specAniso = layer.aniso, lobes.specRotation = layer.rotation;
        }
    }
    // With no layers the specular settings stay as they were.
    if (weight > 0.0f)
        lobes.specRoughness = sum / weight;
}

float FresnelDielectric(float cosi, float eta)
{
    // eta is the index beyond the surface over the index on the side of cosi. Head-on with eta
    // 1.5, rs and rp are -0.2 and 0.2, so the result is 0.04.
    cosi = std::clamp(cosi, 0.0f, 1.0f);
    // Equal indices reflect nothing. A zero, negative or NaN ratio is treated alike, so it cannot
    // reach the divisions.
    if (!(eta > 0.0f) || std::fabs(eta - 1.0f) < 1e-6f)
        return 0.0f;
    const float sin2t = (1.0f - cosi * cosi) / (eta * eta);
    // Total reflection, met only with eta below 1. Returning here also keeps the square root below
    // real.
    if (sin2t >= 1.0f)
        return 1.0f;
    const float cost = std::sqrt(1.0f - sin2t);
    const float rs = (cosi - eta * cost) / (cosi + eta * cost);
    const float rp = (eta * cosi - cost) / (eta * cosi + cost);
    return 0.5f * (rs * rs + rp * rp);
}

float FresnelReflectivityEdgeTint(float cosi, float r, float g)
{
    // The cap at 0.99 keeps 1 - r and 1 - sr, both divisors below, away from zero.
    r = std::clamp(std::isfinite(r) ? r : 0.0f, 0.0f, 0.99f);
    g = std::clamp(std::isfinite(g) ? g : 0.0f, 0.0f, 1.0f);
    const float c = std::clamp(cosi, 0.0f, 1.0f);
    // The index and extinction that give r head-on, the index between its bounds by g.
    const float sr = std::sqrt(r);
    // For r = 0.25, g = 0 gives the upper bound n = 1.5 / 0.5 = 3 with k2 = 0, and g = 1 the lower
    // bound n = 0.6 with k2 = 0.64. Both reflect 0.25 head-on.
    const float n = g * (1.0f - r) / (1.0f + r) + (1.0f - g) * (1.0f + sr) / (1.0f - sr);
    const float k2 = std::max(0.0f, (r * (n + 1.0f) * (n + 1.0f) - (n - 1.0f) * (n - 1.0f)) / (1.0f - r));
    // The exact unpolarised reflectance of a conductor of index n + ik.
    const float c2 = c * c, s2 = 1.0f - c2;
    const float t0 = n * n - k2 - s2;
    // The max calls here and below absorb rounding that would put a small negative number under a
    // root.
    const float a2b2 = std::sqrt(std::max(0.0f, t0 * t0 + 4.0f * n * n * k2));
    const float a = std::sqrt(std::max(0.0f, 0.5f * (a2b2 + t0)));
    const float rs = (a2b2 + c2 - 2.0f * a * c) / std::max(a2b2 + c2 + 2.0f * a * c, 1e-12f);
    const float t1 = a2b2 * c2 + s2 * s2, t2 = 2.0f * a * c * s2;
    // rp is rs times a ratio that becomes 1 head-on, where s2 is 0, so both polarisations agree
    // there.
    const float rp = rs * (t1 - t2) / std::max(t1 + t2, 1e-12f);
    const float f = 0.5f * (rs + rp);
    return std::clamp(std::isfinite(f) ? f : 1.0f, 0.0f, 1.0f);
}

namespace {

// The sheen's albedo over the view cosine and the roughness, integrated once.
struct SheenTable {
    // Both axes include their ends: column 31 is cosine 1 and row 15 is roughness 1.
    static constexpr int kCos = 32, kRough = 16;
    float e[kRough][kCos];
    SheenTable()
    {
        constexpr int kTheta = 48, kPhi = 48;
        for (int ri = 0; ri < kRough; ++ri) {
            const float rough = float(ri) / float(kRough - 1);
            // The exponent 1 / alpha would be infinite at roughness 0; the floor limits it to
            // 1000.
            const float alpha = std::max(rough * rough, 1e-3f);
            for (int ci = 0; ci < kCos; ++ci) {
                // Cosine 0 is taken just above grazing, which keeps the view direction above the
                // surface.
                const float mo = std::max(float(ci) / float(kCos - 1), 1e-3f);
                // The lobe is symmetric about the normal, so a view in the xz plane stands for all
                // azimuths.
                const LWVector3 wo{std::sqrt(std::max(0.0f, 1.0f - mo * mo)), 0.0f, mo};
                double sum = 0.0;
                for (int i = 0; i < kTheta; ++i) {
                    const float mi = (float(i) + 0.5f) / float(kTheta);
                    const float si = std::sqrt(1.0f - mi * mi);
                    for (int j = 0; j < kPhi; ++j) {
                        const float phi = 2.0f * kPi * (float(j) + 0.5f) / float(kPhi);
                        const LWVector3 h = Normalized(LWVector3{si * std::cos(phi), si * std::sin(phi), mi} + wo);
                        const float sh = std::sqrt(std::max(0.0f, 1.0f - h.z * h.z));
                        // Grows with the sine of the half vector's tilt: zero at the normal and
                        // strongest towards grazing, the reverse of a glossy lobe.
                        const float d = (2.0f + 1.0f / alpha) * std::pow(sh, 1.0f / alpha) / (2.0f * kPi);
                        const float v = 1.0f / (4.0f * (mi + mo - mi * mo));
                        sum += double(d * v * mi);
                    }
                }
                // d(omega) = d(mu) d(phi)
                e[ri][ci] = float(std::min(1.0, sum * (1.0 / kTheta) * (2.0 * kPi / kPhi)));
            }
        }
    }
};

} // namespace

namespace {

constexpr float kFujii = 0.5f - 2.0f / (3.0f * kPi);

// The single-scattering part's cosine-weighted integral over the light's directions.
float SingleScatter(float mi, float mo, float cosPhi, float sigma)
{
    // Views and lights enter only through their cosines and the azimuth between them, which is all
    // that the table integration needs.
    const float si = std::sqrt(std::max(0.0f, 1.0f - mi * mi)), so = std::sqrt(std::max(0.0f, 1.0f - mo * mo));
    const float s = si * so * cosPhi; // wi.wo - mi mo
    const float a = 1.0f / (1.0f + kFujii * sigma);
    // A positive s is divided by the larger cosine, a negative one is kept as it is. This must
    // stay the same formula as in RoughDiffuseFactor, or the table no longer matches what is
    // evaluated.
    return a + sigma * a * (s > 0.0f ? s / std::max(mi, mo) : s);
}

// The single-scattering albedo over the view cosine and the roughness, and its cosine-weighted
// mean over the views.
struct RoughDiffuseTable {
    static constexpr int kCos = 32, kRough = 16;
    float e[kRough][kCos];
    float mean[kRough];
    static float Albedo(float mo, float sigma)
    {
        // Midpoint sums over half the azimuths, doubled for the other half. At sigma 0 the scatter
        // is 1, the sum is 1024 * 0.5 = 512, and 512 * 2 / 1024 gives an albedo of 1.
        constexpr int kTheta = 32, kPhi = 32;
        double sum = 0.0;
        for (int i = 0; i < kTheta; ++i) {
            const float mi = (float(i) + 0.5f) / float(kTheta);
            for (int j = 0; j < kPhi; ++j)
                sum += double(SingleScatter(mi, mo, std::cos(kPi * (float(j) + 0.5f) / float(kPhi)), sigma) * mi);
        }
        // d(omega) / pi = d(mu) d(phi) / pi over phi in [0, 2 pi], symmetric about 0.
        return float(sum * 2.0 / (double(kTheta) * double(kPhi)));
    }
    RoughDiffuseTable()
    {
        for (int ri = 0; ri < kRough; ++ri) {
            const float sigma = float(ri) / float(kRough - 1);
            for (int ci = 0; ci < kCos; ++ci)
                e[ri][ci] = Albedo(std::max(float(ci) / float(kCos - 1), 1e-3f), sigma);
            // Weighted by 2 mo, whose integral over [0, 1] is 1, so a constant albedo is its own
            // mean.
            double m = 0.0;
            constexpr int kMean = 32;
            for (int i = 0; i < kMean; ++i) {
                const float mo = (float(i) + 0.5f) / float(kMean);
                m += double(Albedo(mo, sigma) * mo);
            }
            mean[ri] = float(2.0 * m / kMean);
        }
    }
    float At(float mu, float sigma) const
    {
        const float c = std::clamp(mu, 0.0f, 1.0f) * float(kCos - 1), r = std::clamp(sigma, 0.0f, 1.0f) * float(kRough - 1);
        // Stopping one short of the last index keeps c0 + 1 and r0 + 1 inside the table. mu = 1
        // gives c = 31, c0 = 30 and fc = 1, which reads the last column exactly.
        const int c0 = std::min(int(c), kCos - 2), r0 = std::min(int(r), kRough - 2);
        const float fc = c - float(c0), fr = r - float(r0);
        return Lerp(Lerp(e[r0][c0], e[r0][c0 + 1], fc), Lerp(e[r0 + 1][c0], e[r0 + 1][c0 + 1], fc), fr);
    }
    float Mean(float sigma) const
    {
        // The same interpolation as At, along the roughness alone.
        const float r = std::clamp(sigma, 0.0f, 1.0f) * float(kRough - 1);
        const int r0 = std::min(int(r), kRough - 2);
        return Lerp(mean[r0], mean[r0 + 1], r - float(r0));
    }
};

} // namespace

float RoughDiffuseFactor(const LWVector3& n, const LWVector3& wi, const RoughDiffuse& r)
{
    // The result is relative to a perfectly matte surface, whose factor is 1. n, wi and the view
    // must be unit vectors. A roughness that is not finite counts as 0.
    const float sigma = std::clamp(std::isfinite(r.roughness) ? r.roughness : 0.0f, 0.0f, 1.0f);
    // Leaving here for smooth diffuse also spares the building of the table.
    if (!(sigma > 0.0f))
        return 1.0f;
    // Built by the first call that gets here; the language makes concurrent first calls wait until
    // it is complete.
    static const RoughDiffuseTable table;
    const float mi = std::clamp(Dot(n, wi), 0.0f, 1.0f), mo = std::clamp(Dot(n, r.view), 0.0f, 1.0f);
    // The s of SingleScatter, taken from the directions themselves, so no azimuth has to be
    // computed.
    const float s = Dot(wi, r.view) - mi * mo;
    const float a = 1.0f / (1.0f + kFujii * sigma);
    const float single = a + sigma * a * (s > 0.0f ? s / std::max({mi, mo, 1e-6f}) : s);
    // What the single scattering loses at each end, given back in proportion (an albedo below 1
    // gives back less: each further scattering takes its share).
    const float ebar = table.Mean(sigma);
    const float rho = std::clamp(std::isfinite(r.albedo) ? r.albedo : 0.0f, 0.0f, 1.0f);
    const float lost = 1.0f - ebar;
    float multiple = 0.0f;
    // Near sigma 0 almost nothing is lost and the division by lost below would blow up rounding
    // errors.
    if (lost > 1e-6f) {
        // The sum of a geometric series in which each bounce keeps rho and escapes with ebar.
        // Albedo 1 gives ratio 1, so the loss comes back in full; rho 0.5 with ebar 0.8 gives 0.4
        // / 0.9 = 0.44.
        const float ratio = rho * ebar / std::max(1.0f - rho * lost, 1e-6f);
        // Symmetric in mi and mo, so exchanging light and view leaves the added part unchanged.
        multiple = ratio * (1.0f - table.At(mi, sigma)) * (1.0f - table.At(mo, sigma)) / lost;
    }
    return std::max(0.0f, single + multiple);
}

float SheenAlbedo(float cosView, float roughness)
{
    // Built on the first request, with later calls just interpolating between its four nearest
    // entries. WeightsAt asks for it only when there is a sheen.
    static const SheenTable table;
    const float c = std::clamp(std::isfinite(cosView) ? cosView : 0.0f, 0.0f, 1.0f) * float(SheenTable::kCos - 1);
    const float r = std::clamp(std::isfinite(roughness) ? roughness : 0.0f, 0.0f, 1.0f) * float(SheenTable::kRough - 1);
    const int c0 = std::min(int(c), SheenTable::kCos - 2), r0 = std::min(int(r), SheenTable::kRough - 2);
    const float fc = c - float(c0), fr = r - float(r0);
    const float lo = Lerp(table.e[r0][c0], table.e[r0][c0 + 1], fc);
    const float hi = Lerp(table.e[r0 + 1][c0], table.e[r0 + 1][c0 + 1], fc);
    return Lerp(lo, hi, fr);
}

namespace {

// Values that are not finite become 0 rather than passing through the clamp, since std::clamp
// hands NaN back.
float Clamp01(float v) { return std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f); }
LWVector3 Clamp01(const LWVector3& v) { return {Clamp01(v.x), Clamp01(v.y), Clamp01(v.z)}; }
LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Schlick's form of a conductor's reflectance from its normal-incidence value.
float FresnelConductor(float cosi, float eta, float k)
{
    // The squared amplitude at normal incidence. For eta 0.2 and k 3 it is 9.64 / 10.44 = 0.92;
    // the fifth power then lifts it to 1 at grazing.
    const float f0 = ((eta - 1) * (eta - 1) + k * k) / ((eta + 1) * (eta + 1) + k * k);
    const float c = 1.0f - std::clamp(cosi, 0.0f, 1.0f);
    return Clamp01(f0 + (1.0f - f0) * c * c * c * c * c);
}

LobeWeights StackWeightsAt(const Lobes& l, float cosView)
{
    LobeWeights w;
    w.spec = w.coat = {0, 0, 0};
    // The light still on its way down, per channel. Each layer takes from it in turn, so the order
    // of the layers matters.
    LWVector3 remaining{1, 1, 1};
    const int n = std::clamp(l.layerCount, 0, Lobes::kMaxLayers);
    for (int i = 0; i < n; ++i) {
        const ReflectionLayer& layer = l.layers[i];
        // An extinction above 0 makes the layer a conductor; otherwise it follows the dielectric
        // equations.
        float f = layer.k > 0.0f ? FresnelConductor(cosView, layer.ior, layer.k) : FresnelDielectric(cosView, layer.ior);
        if (layer.fresnelInverted)
            f = 1.0f - f;
        // Strength 0 gives the layer the same share from each angle, strength 1 the full Fresnel
        // curve.
        const float angular = Lerp(1.0f, f, Clamp01(layer.fresnelStrength));
        const LWVector3 amount = Clamp01(layer.amount);
        const LWVector3 share = amount * angular;
        const LWVector3 reflected = Mul(Mul(remaining, share), Clamp01(layer.color));
        // The outermost of several layers feeds the coat lobe, matching the roughness split in
        // SetLayerRoughness.
        if (n >= 2 && i == 0)
            w.coat = w.coat + reflected;
        else
            w.spec = w.spec + reflected;
        // With amount 0.5 and angular 0.04 the share is 0.02: Share lets 0.98 pass, Opaque lets
        // 0.5 pass whatever the angle. Any other cover leaves the light untouched, so such a layer
        // adds to the rest. The layer's colour tints its reflection but not what is removed.
        if (layer.cover == ReflectionLayer::Share)
            remaining = Mul(remaining, LWVector3{1 - share.x, 1 - share.y, 1 - share.z});
        else if (layer.cover == ReflectionLayer::Opaque)
            remaining = Mul(remaining, LWVector3{1 - amount.x, 1 - amount.y, 1 - amount.z});
    }
    // Here the colour belongs to the share: a channel that is not transmitted goes on to the
    // diffuse, unlike in the unlayered path of WeightsAt.
    const LWVector3 t = Clamp01(l.transColor) * Clamp01(l.transWeight);
    w.trans = Mul(remaining, t);
    remaining = Mul(remaining, LWVector3{1 - t.x, 1 - t.y, 1 - t.z});
    w.diffuse = Mul(remaining, Clamp01(l.diffuse));
    // Added layers can ask for more than there is: all parts give up alike.
    const LWVector3 sum = w.spec + w.coat + w.trans + w.diffuse;
    // Scaled by channel and only downwards: a sum of 1.25 multiplies each part by 0.8, and sums up
    // to 1 are left alone.
    const LWVector3 scale{sum.x > 1 ? 1 / sum.x : 1, sum.y > 1 ? 1 / sum.y : 1, sum.z > 1 ? 1 / sum.z : 1};
    w.spec = Mul(w.spec, scale);
    w.coat = Mul(w.coat, scale);
    w.trans = Mul(w.trans, scale);
    w.diffuse = Mul(w.diffuse, scale);
    return w;
}

} // namespace

LobeWeights WeightsAt(const Lobes& l, float cosView)
{
    // A stack replaces the fixed order below altogether; the coat, metalness and sheen weights of
    // the lobes are not read for it.
    if (l.layered)
        return StackWeightsAt(l, cosView);
    LobeWeights w;
    // Per colour channel: a Fresnel term from a colour differs between them.
    const auto perChannel = [](auto&& f) { return LWVector3{f(0), f(1), f(2)}; };
    // Reads a channel by number so that the lambdas below can be written once for all three.
    const auto at = [](const LWVector3& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; };
    const float coatWeight = std::clamp(l.coatWeight, 0.0f, 1.0f);
    // The same for every channel from the IOR: taken once, and not at all for a layer of no
    // weight, which it would multiply.
    const float coatDielectric =
        l.coatFresnelMode == 1 || coatWeight == 0.0f ? 0.0f : FresnelDielectric(cosView, l.coatIor);
    // Mode 1 rises from its own head-on reflectivity by Schlick's fifth power; the other modes
    // share the value taken from the IOR.
    const LWVector3 coatF = perChannel([&](int c) {
        if (l.coatFresnelMode == 1) {
            const float f0 = Clamp01(at(l.coatReflectivity, c)), x = 1.0f - std::clamp(cosView, 0.0f, 1.0f);
            return coatWeight * (f0 + (1.0f - f0) * x * x * x * x * x);
        }
        return coatWeight * coatDielectric;
    });
    const LWVector3 belowCoat{1.0f - coatF.x, 1.0f - coatF.y, 1.0f - coatF.z};
    // The coat's colour tints only what it reflects. The layers below lose coatF itself, so a dark
    // coat still blocks light.
    w.coat = Mul(l.coatColor, coatF);
    const float metal = std::clamp(l.metalness, 0.0f, 1.0f);
    const float specWeight = std::clamp(l.specWeight, 0.0f, 1.0f);
    // Skipped at zero weight, as for the coat.
    const float dielectric = specWeight == 0.0f ? 0.0f : FresnelDielectric(cosView, l.specIor);
    const LWVector3 specF = perChannel([&](int c) {
        if (l.specFresnelMode == 1)
            return specWeight * FresnelReflectivityEdgeTint(cosView, at(l.specReflectivity, c), at(l.specEdgeTint, c));
        // Metalness blends towards full reflectance, which leaves the colour to specColor: 0.04 at
        // metalness 0.5 gives 0.02 + 0.5 = 0.52. In mode 1 metalness has no effect.
        return specWeight * ((1.0f - metal) * dielectric + metal);
    });
    w.spec = Mul(l.specColor, Mul(specF, belowCoat));
    // What the reflection takes is no longer there for the layers below it.
    LWVector3 below = Mul(belowCoat, LWVector3{1.0f - specF.x, 1.0f - specF.y, 1.0f - specF.z});
    const float trans = std::clamp(l.transWeight, 0.0f, 1.0f);
    // Transmission takes the same share from each channel and tints it afterwards, so light
    // absorbed by transColor is not passed to the diffuse.
    w.trans = Mul(l.transColor, below * trans);
    below = below * (1.0f - trans);
    // The sheen lies on the diffuse and takes its albedo from it.
    LWVector3 sheen{0, 0, 0};
    if (l.sheen.x > 0.0f || l.sheen.y > 0.0f || l.sheen.z > 0.0f) {
        const LWVector3 tint = Clamp01(l.sheen);
        const float e = SheenAlbedo(cosView, l.sheenRoughness);
        sheen = Mul(below, tint * e);
        // The strongest tint channel sets one loss for all three, so the sheen does not shift the
        // hue of the diffuse. Tint (1, 0.5, 0) with e = 0.2 leaves 0.8 of each channel.
        below = below * (1.0f - e * std::max({tint.x, tint.y, tint.z}));
    }
    // The sheen shares the diffuse weight but is added after the multiplication, so the diffuse
    // colour does not tint it.
    w.diffuse = Mul(l.diffuse, below) + sheen;
    return w;
}

GlossyLobe MakeGlossyLobe(int model, float roughness, float anisotropy, float rotation, const LWVector3& n,
                          const LWVector3* tangent)
{
    GlossyLobe l;
    // A model other than the three known ones becomes GGX, so later code needs no further
    // fallback.
    l.model = model == kBeckmann || model == kAshikhminShirley ? model : kGGX;
    l.n = n;
    const float r = Clamp01(roughness);
    // The width is the square of the roughness. The floor makes roughness below 0.01 behave alike
    // and keeps the divisions by the widths finite.
    const float alpha = std::clamp(r * r, 1e-4f, 1.0f);
    // The widths' ratio by the anisotropy (Burley 2012), their mean kept.
    const float a = std::clamp(std::isfinite(anisotropy) ? anisotropy : 0.0f, -1.0f, 1.0f);
    // At full anisotropy the aspect is sqrt(0.1) = 0.316, so alpha 0.25 spreads to 0.79 and 0.079,
    // whose product is still 0.0625. The 0.9 keeps the aspect above zero.
    const float aspect = std::sqrt(1.0f - 0.9f * std::fabs(a));
    const float wide = std::clamp(alpha / aspect, 1e-4f, 1.0f), narrow = std::clamp(alpha * aspect, 1e-4f, 1.0f);
    // A negative anisotropy swaps the axes: the wide side then lies along the bitangent.
    l.alphaT = a >= 0.0f ? wide : narrow;
    l.alphaB = a >= 0.0f ? narrow : wide;
    bool framed = false;
    if (tangent) {
        // Removes the part along the normal, since interpolated tangents need not be perpendicular
        // to it. One that is nearly parallel to n leaves almost no length and is passed over for
        // an arbitrary frame.
        const LWVector3 t = *tangent - n * Dot(n, *tangent);
        const float len = std::sqrt(Dot(t, t));
        if (len > 1e-4f && std::isfinite(len)) {
            l.t = t * (1.0f / len);
            l.b = Cross(n, l.t);
            framed = true;
        }
    }
    if (!framed)
        Frame(n, l.t, l.b);
    // Radians, turning the tangent towards the bitangent. b is rebuilt from n and the new t, which
    // keeps the frame orthonormal.
    if (rotation != 0.0f && std::isfinite(rotation)) {
        const float c = std::cos(rotation), s = std::sin(rotation);
        const LWVector3 t = l.t * c + l.b * s;
        l.b = Cross(n, t);
        l.t = t;
    }
    return l;
}

namespace {

// Plain dot products invert ToWorld only because t, b and n are orthonormal.
LWVector3 ToLocal(const GlossyLobe& l, const LWVector3& v) { return {Dot(v, l.t), Dot(v, l.b), Dot(v, l.n)}; }
LWVector3 ToWorld(const GlossyLobe& l, const LWVector3& v) { return l.t * v.x + l.b * v.y + l.n * v.z; }

constexpr float kSqrtPi = 1.77245385090552f;

// Smith's shadowing term of one local direction: 1 / (1 + Lambda).
float SmithG1(const GlossyLobe& l, const LWVector3& w)
{
    const float z2 = w.z * w.z;
    // A direction at or below the horizon is fully shadowed. The test comes before the division by
    // z2.
    if (!(w.z > 0.0f))
        return 0.0f;
    // (alpha tan theta)^2 in the direction's azimuth.
    const float t2 = (l.alphaT * l.alphaT * w.x * w.x + l.alphaB * l.alphaB * w.y * w.y) / z2;
    // Straight along the normal nothing is shadowed, and 1 / sqrt(t2) would be infinite.
    if (!(t2 > 0.0f))
        return 1.0f;
    if (l.model == kBeckmann) {
        const float a = 1.0f / std::sqrt(t2);
        // Lambda is a difference of nearly equal terms when a is large, so rounding can make it
        // slightly negative; the max below keeps the result at 1 or less.
        const float lambda = 0.5f * (std::erf(a) - 1.0f) + std::exp(-a * a) / (2.0f * a * kSqrtPi);
        return 1.0f / (1.0f + std::max(lambda, 0.0f));
    }
    // The closed form for GGX: t2 = 3 gives 2 / (1 + 2) = 0.67.
    return 2.0f / (1.0f + std::sqrt(1.0f + t2));
}

// The microfacet distribution of a local half vector.
float Distribution(const GlossyLobe& l, const LWVector3& h)
{
    // Half vectors at or below the surface have no density, and the Beckmann branch divides by
    // powers of h.z.
    if (!(h.z > 0.0f))
        return 0.0f;
    // Dividing by the widths turns an anisotropic lobe into a round one. At the normal both models
    // give 1 / (pi alphaT alphaB).
    const float x = h.x / l.alphaT, y = h.y / l.alphaB, z2 = h.z * h.z;
    if (l.model == kBeckmann)
        return std::exp(-(x * x + y * y) / z2) / (kPi * l.alphaT * l.alphaB * z2 * z2);
    const float q = x * x + y * y + z2;
    return 1.0f / (kPi * l.alphaT * l.alphaB * q * q);
}

// The Phong exponents along the tangent and the bitangent of an Ashikhmin-Shirley lobe, from its
// widths as Beckmann's (Walter et al. 2007).
void Exponents(const GlossyLobe& l, float& nu, float& nv)
{
    // A width of 0.5 gives 2 / 0.25 - 2 = 6. Width 1 gives 0, an even spread over the hemisphere.
    nu = std::max(2.0f / (l.alphaT * l.alphaT) - 2.0f, 0.0f);
    nv = std::max(2.0f / (l.alphaB * l.alphaB) - 2.0f, 0.0f);
}

// The x of a monotone f between lo and hi where f(x) = target (Newton's steps kept inside the
// bracket, else halving it).
template <class F, class D>
float Solve(F f, D derivative, float target, float lo, float hi, float x)
{
    // The cap bounds the cost if the tolerance is not reached; the last x is then returned. The
    // tolerance applies to f, not to x.
    for (int i = 0; i < 40; ++i) {
        const float v = f(x) - target;
        if (std::fabs(v) < 1e-6f)
            break;
        // The bracket shrinks before the step is chosen, so x is now one of its ends and a step in
        // the wrong direction is noticed. This relies on f increasing.
        if (v > 0.0f)
            hi = x;
        else
            lo = x;
        const float d = derivative(x);
        // A flat slope gives no usable Newton step, so the bracket is halved.
        float next = d > 0.0f ? x - v / d : 0.5f * (lo + hi);
        if (!(next > lo && next < hi))
            next = 0.5f * (lo + hi);
        x = next;
    }
    return x;
}

// A Beckmann slope seen from a direction of inclination theta (its azimuth at 0), in the
// distribution of unit widths: the visible slopes' distribution (Heitz and d'Eon 2014), its x by
// inverting the closed form of its cumulative distribution, its y a normal deviate.
void BeckmannSlope(float cosTheta, float u1, float u2, float& sx, float& sy)
{
    // Keeps the logarithm finite and the targets off the far ends of the distributions, where
    // their slope vanishes.
    u1 = std::clamp(u1, 1e-6f, 1.0f - 1e-6f);
    u2 = std::clamp(u2, 1e-6f, 1.0f - 1e-6f);
    // Close to the normal sinTheta goes to 0 and cotTheta would overflow. Each slope is equally
    // visible from there, so a plain two-dimensional normal deviate does.
    if (cosTheta > 0.9999f) {
        const float r = std::sqrt(-std::log(1.0f - u1)), phi = 2.0f * kPi * u2;
        sx = r * std::cos(phi), sy = r * std::sin(phi);
        return;
    }
    const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
    const float tanTheta = sinTheta / cosTheta, cotTheta = cosTheta / sinTheta;
    const auto cdf = [&](float x) { return 1.0f + std::erf(x) + tanTheta / kSqrtPi * std::exp(-x * x); };
    const auto density = [&](float x) { return 2.0f / kSqrtPi * std::exp(-x * x) * (1.0f - x * tanTheta); };
    // Steeper slopes than cotTheta face away from the view: the density reaches 0 there and would
    // turn negative, which Solve could not follow. Beyond 8 the exponentials are negligible.
    const float hi = std::min(cotTheta, 8.0f);
    // The distribution is not normalised; multiplying u1 by its value at hi does that without a
    // separate constant.
    sx = Solve(cdf, density, u1 * cdf(hi), -8.0f, hi, std::min(0.0f, hi));
    const auto erf = [](float y) { return std::erf(y); };
    const auto erfDensity = [](float y) { return 2.0f / kSqrtPi * std::exp(-y * y); };
    // Across the view's plane visibility does not change the slope. u2 = 0.5 asks for erf(y) = 0
    // and gives y = 0.
    sy = Solve(erf, erfDensity, 2.0f * u2 - 1.0f, -8.0f, 8.0f, 0.0f);
}

// A visible normal of a Beckmann or GGX lobe (local) for the local view v above the surface.
LWVector3 VisibleNormal(const GlossyLobe& l, const LWVector3& v, float u1, float u2)
{
    // The view stretched to unit widths.
    const LWVector3 vh = Normalized({l.alphaT * v.x, l.alphaB * v.y, v.z});
    if (l.model == kBeckmann) {
        float sx, sy;
        BeckmannSlope(vh.z, u1, u2, sx, sy);
        const float sinPhi2 = vh.x * vh.x + vh.y * vh.y;
        float c = 1.0f, s = 0.0f;
        // BeckmannSlope works with the view at azimuth 0, so its slope is turned back to the real
        // azimuth. A view along the normal has none, and no turn is needed.
        if (sinPhi2 > 1e-12f) {
            const float inv = 1.0f / std::sqrt(sinPhi2);
            c = vh.x * inv, s = vh.y * inv;
        }
        // Rotate first, then scale by the widths: the rotation belongs to the stretched space and
        // the scaling leaves it.
        const float x = (c * sx - s * sy) * l.alphaT, y = (s * sx + c * sy) * l.alphaB;
        return Normalized({-x, -y, 1.0f});
    }
    // GGX (Heitz 2018).
    const float lensq = vh.x * vh.x + vh.y * vh.y;
    // A view straight along z has no horizontal perpendicular, so the x axis stands in; the lobe
    // is round there and the choice is free.
    const LWVector3 t1 = lensq > 0.0f ? LWVector3{-vh.y, vh.x, 0.0f} * (1.0f / std::sqrt(lensq)) : LWVector3{1, 0, 0};
    const LWVector3 t2 = Cross(vh, t1);
    // The square root spreads the points evenly over the disc's area.
    const float r = std::sqrt(u1);
    const float phi = 2.0f * kPi * u2;
    const float p1 = r * std::cos(phi);
    float p2 = r * std::sin(phi);
    const float s = 0.5f * (1.0f + vh.z);
    // Squeezes the disc to the part of the hemisphere that the view sees. With vh.z = 1, s is 1
    // and p2 is unchanged; at grazing, s is 0.5 and p2 moves into the upper half.
    p2 = (1.0f - s) * std::sqrt(std::max(0.0f, 1.0f - p1 * p1)) + s * p2;
    const LWVector3 nh = t1 * p1 + t2 * p2 + vh * std::sqrt(std::max(0.0f, 1.0f - p1 * p1 - p2 * p2));
    // Leaving the stretched space multiplies a normal's x and y by the widths. The floor on z
    // keeps the result above the surface.
    return Normalized({l.alphaT * nh.x, l.alphaB * nh.y, std::max(nh.z, 1e-6f)});
}

} // namespace

float GlossyFactor(const GlossyLobe& l, const LWVector3& wo, const LWVector3& wi)
{
    // Both directions point away from the surface. The result includes neither a Fresnel term nor
    // the cosine of wi.
    const float ni = Dot(l.n, wi), no = Dot(l.n, wo);
    // A mirror (in either direction) would show a point-like light as a point or a line of no
    // size: it gets none, as sampled rays cannot meet one either.
    if (!(ni > 0.0f) || !(no > 0.0f) || !(std::min(l.alphaT, l.alphaB) >= 4e-4f))
        return 0.0f;
    const LWVector3 h = ToLocal(l, Normalized(wi + wo));
    if (l.model == kAshikhminShirley) {
        float nu, nv;
        Exponents(l, nu, nv);
        const float s2 = std::max(1.0f - h.z * h.z, 0.0f);
        // Weighs the two exponents by the half vector's azimuth. At the normal the azimuth is
        // undefined, so the mean is used; the power of 1 is the same for any exponent.
        const float e = s2 > 1e-12f ? (nu * h.x * h.x + nv * h.y * h.y) / s2 : 0.5f * (nu + nv);
        const float hk = std::max(Dot(Normalized(wi + wo), wi), 1e-6f);
        const float f = std::sqrt((nu + 1.0f) * (nv + 1.0f)) / (8.0f * kPi) * std::pow(std::max(h.z, 0.0f), e) /
                        (hk * std::max(ni, no));
        return std::isfinite(f) ? f : 0.0f;
    }
    const float f = Distribution(l, h) * SmithG1(l, ToLocal(l, wi)) * SmithG1(l, ToLocal(l, wo)) / (4.0f * ni * no);
    return std::isfinite(f) ? f : 0.0f;
}

LWVector3 SampleGlossy(const GlossyLobe& l, const LWVector3& wo, float u1, float u2)
{
    LWVector3 v = ToLocal(l, wo);
    // VisibleNormal needs a view above the surface. One at or below the horizon, as bent normals
    // can cause, is treated as grazing.
    v.z = std::max(v.z, 1e-4f);
    LWVector3 m;
    if (l.model == kAshikhminShirley) {
        // Half vectors by the lobe's own distribution (Ashikhmin and Shirley 2000), a quadrant
        // of azimuths at a time.
        float nu, nv;
        Exponents(l, nu, nv);
        // Held below 1 so that the quadrant stays within 0 to 3. u1 = 0.6 gives 2.4: quadrant 2,
        // with r = 0.4 left over as a fresh random number.
        const float q4 = std::clamp(u1, 0.0f, 0.999999f) * 4.0f;
        const int quadrant = int(q4);
        const float r = q4 - float(quadrant);
        // Covers one quarter turn; the mirrored angles below give the other quarters the same
        // distribution.
        const float phi0 = std::atan(std::sqrt((nu + 1.0f) / (nv + 1.0f)) * std::tan(0.5f * kPi * r));
        const float phi = quadrant == 0   ? phi0
                          : quadrant == 1 ? kPi - phi0
                          : quadrant == 2 ? kPi + phi0
                                          : 2.0f * kPi - phi0;
        const float c = std::cos(phi), s = std::sin(phi);
        const float e = nu * c * c + nv * s * s;
        // u2 = 0 gives the normal itself. A higher exponent brings the cosine closer to 1 and so
        // narrows the lobe.
        const float cosTheta = std::pow(std::clamp(1.0f - u2, 0.0f, 1.0f), 1.0f / (e + 1.0f));
        const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
        m = {sinTheta * c, sinTheta * s, cosTheta};
    } else {
        m = VisibleNormal(l, v, u1, u2);
    }
    const LWVector3 mw = ToWorld(l, m);
    // Mirrors wo about the sampled half vector, using the real view rather than the raised v.
    LWVector3 wi = mw * (2.0f * Dot(wo, mw)) - wo;
    const float below = Dot(wi, l.n);
    // Rough lobes can reflect into the surface. Such a direction is flipped to the upper side
    // instead of being dropped, so the caller gets a usable ray.
    if (below <= 0.0f)
        wi = wi - l.n * (2.0f * below);
    return Normalized(wi);
}

LWVector3 SampleGGXReflection(const LWVector3& n, const LWVector3& wo, float roughness, float u1, float u2)
{
    // With zero anisotropy the lobe is round, so no tangent is needed.
    return SampleGlossy(MakeGlossyLobe(kGGX, roughness, 0.0f, 0.0f, n, nullptr), wo, u1, u2);
}

float DispersedIor(float nd, float abbe, float nm)
{
    // No positive Abbe number means no dispersion: the index is the same at each wavelength.
    if (!(abbe > 0.0f) || !std::isfinite(abbe) || !std::isfinite(nd) || !(nm > 0.0f))
        return nd;
    constexpr float kF = 486.13f, kD = 587.56f, kC = 656.27f;
    // The Abbe number is (nd - 1) over the index difference between kF and kC, so nd 1.5 with abbe
    // 50 means a difference of 0.01. b scales Cauchy's 1 / wavelength squared term to give just
    // that.
    const float b = (nd - 1.0f) / abbe / (1.0f / (kF * kF) - 1.0f / (kC * kC));
    // Measured from kD, so nd itself comes back at that wavelength; shorter ones bend more.
    return nd + b * (1.0f / (nm * nm) - 1.0f / (kD * kD));
}

float CosineOutside(float cosInside, float ior)
{
    const float c = std::clamp(cosInside, 0.0f, 1.0f);
    // Snell's law from inside to outside: cosine 0.8 with ior 1.5 gives 0.36 * 2.25 = 0.81, so the
    // outside cosine is sqrt(0.19) = 0.44. A ray that cannot leave gets 0.
    const float sin2 = (1.0f - c * c) * ior * ior;
    return sin2 >= 1.0f ? 0.0f : std::sqrt(1.0f - sin2);
}

LWVector3 SampleRefraction(const LWVector3& n, const LWVector3& wo, float eta, float roughness, float u1, float u2,
                           bool& reflected)
{
    // eta is the index beyond the surface over the index on wo's side. An unusable one becomes 1,
    // which lets the ray pass straight on.
    if (!(eta > 0.0f) || !std::isfinite(eta))
        eta = 1.0f;
    // Without roughness the surface normal itself is the facet and the random numbers are not
    // used.
    LWVector3 m = n;
    if (roughness > 0.0f) {
        const GlossyLobe l = MakeGlossyLobe(kGGX, roughness, 0.0f, 0.0f, n, nullptr);
        LWVector3 v = ToLocal(l, wo);
        v.z = std::max(v.z, 1e-4f);
        m = ToWorld(l, VisibleNormal(l, v, u1, u2));
    }
    float c = Dot(wo, m);
    // A sampled facet can face away from wo. The surface normal then takes its place, so that c
    // stays a valid cosine.
    if (!(c > 0.0f))
        m = n, c = std::max(Dot(wo, n), 0.0f);
    c = std::min(c, 1.0f);
    const float sin2t = (1.0f - c * c) / (eta * eta);
    // Reports total reflection only. The ordinary Fresnel share is not drawn here, so the caller
    // has to account for it.
    reflected = sin2t >= 1.0f;
    LWVector3 d;
    float side;
    if (reflected) {
        d = m * (2.0f * c) - wo;
        side = 1.0f;
    } else {
        // Snell's law in vector form. Head-on, c and the root are both 1 and the sum reduces to
        // -m.
        d = wo * (-1.0f / eta) + m * (c / eta - std::sqrt(1.0f - sin2t));
        side = -1.0f;
    }
    // side is +1 for a reflected ray and -1 for a refracted one, so a negative value means that
    // the tilted facet sent the ray to the wrong side of n; it is then mirrored back through the
    // surface.
    const float along = Dot(d, n) * side;
    if (along < 0.0f)
        d = d - n * (2.0f * along * side);
    return Normalized(d);
}

LWVector3 SampleThinTransmission(const LWVector3& n, const LWVector3& wo, float roughness, float u1, float u2)
{
    // The reflection lobe mirrored through the surface: a smooth one gives -wo.
    const LWVector3 r = SampleGGXReflection(n, wo, roughness, u1, u2);
    // Reverses the part along n. SampleGlossy returns directions on the upper side, so this one
    // leaves below, without the bending of SampleRefraction.
    return Normalized(r - n * (2.0f * Dot(r, n)));
}

LWVector3 SampleCosine(const LWVector3& n, float spread, float u1, float u2)
{
    LWVector3 t, b;
    Frame(n, t, b);
    // Spread shrinks the disc that is lifted onto the hemisphere: 1 gives the full cosine
    // distribution, 0 gives n itself, and 0.25 limits r to 0.5, a cone of 30 degrees around n.
    const float r = std::sqrt(std::clamp(spread, 0.0f, 1.0f) * u1);
    const float phi = 2.0f * kPi * u2;
    const float z = std::sqrt(std::max(0.0f, 1.0f - r * r));
    return Normalized(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * z);
}

} // namespace lwcore
