#include "bsdf.h"
#include "coremath.h"

#include <algorithm>
#include <cmath>

namespace lwcore {

namespace {

constexpr float kPi = 3.14159265358979f;

LWVector3 Lerp(const LWVector3& a, const LWVector3& b, const LWVector3& w)
{
    return {a.x + (b.x - a.x) * w.x, a.y + (b.y - a.y) * w.y, a.z + (b.z - a.z) * w.z};
}
float Lerp(float a, float b, float w) { return a + (b - a) * w; }

// An orthonormal frame around n (Duff et al.).
void Frame(const LWVector3& n, LWVector3& t, LWVector3& b)
{
    const float sign = std::copysign(1.0f, n.z);
    const float a = -1.0f / (sign + n.z);
    const float c = n.x * n.y * a;
    t = {1.0f + sign * n.x * n.x * a, sign * c, -sign * n.x};
    b = {c, sign + n.y * n.y * a, -n.y};
}

} // namespace

Lobes Mix(const Lobes& a, const Lobes& b, const LWVector3& w)
{
    const float s = std::clamp((w.x + w.y + w.z) / 3.0f, 0.0f, 1.0f);
    Lobes m;
    m.diffuse = Lerp(a.diffuse, b.diffuse, w);
    m.specWeight = Lerp(a.specWeight, b.specWeight, s);
    m.specColor = Lerp(a.specColor, b.specColor, w);
    m.specRoughness = Lerp(a.specRoughness, b.specRoughness, s);
    m.specIor = Lerp(a.specIor, b.specIor, s);
    m.metalness = Lerp(a.metalness, b.metalness, s);
    m.coatWeight = Lerp(a.coatWeight, b.coatWeight, s);
    m.coatColor = Lerp(a.coatColor, b.coatColor, w);
    m.coatRoughness = Lerp(a.coatRoughness, b.coatRoughness, s);
    m.coatIor = Lerp(a.coatIor, b.coatIor, s);
    m.transWeight = Lerp(a.transWeight, b.transWeight, s);
    m.transColor = Lerp(a.transColor, b.transColor, w);
    m.transRoughness = Lerp(a.transRoughness, b.transRoughness, s);
    m.transIor = Lerp(a.transIor, b.transIor, s);
    m.emission = Lerp(a.emission, b.emission, w);
    m.opacity = Lerp(a.opacity, b.opacity, w);
    m.bumped = s >= 0.5f ? b.bumped : a.bumped;
    m.normal = s >= 0.5f ? b.normal : a.normal;
    m.coatBumped = s >= 0.5f ? b.coatBumped : a.coatBumped;
    m.coatNormal = s >= 0.5f ? b.coatNormal : a.coatNormal;
    // Stacks mix layer by layer; a surface without one, or a missing layer, takes no share.
    m.layered = a.layered || b.layered;
    m.layerCount = std::max(a.layerCount, b.layerCount);
    for (int i = 0; i < m.layerCount; ++i) {
        ReflectionLayer none;
        none.amount = {0, 0, 0};
        const ReflectionLayer& la = i < a.layerCount ? a.layers[i] : none;
        const ReflectionLayer& lb = i < b.layerCount ? b.layers[i] : none;
        ReflectionLayer& l = m.layers[i];
        l.color = Lerp(la.color, lb.color, w);
        l.amount = Lerp(la.amount, lb.amount, w);
        l.roughness = Lerp(la.roughness, lb.roughness, s);
        l.fresnelStrength = Lerp(la.fresnelStrength, lb.fresnelStrength, s);
        l.ior = Lerp(la.ior, lb.ior, s);
        l.k = Lerp(la.k, lb.k, s);
        l.fresnelInverted = s >= 0.5f ? lb.fresnelInverted : la.fresnelInverted;
        l.cover = s >= 0.5f ? lb.cover : la.cover;
    }
    if (m.layered)
        SetLayerRoughness(m);
    return m;
}

void SetLayerRoughness(Lobes& lobes)
{
    const int n = std::clamp(lobes.layerCount, 0, Lobes::kMaxLayers);
    const int first = n >= 2 ? 1 : 0;
    if (n >= 2)
        lobes.coatRoughness = std::clamp(lobes.layers[0].roughness, 0.0f, 1.0f);
    float sum = 0.0f, weight = 0.0f;
    for (int i = first; i < n; ++i) {
        const LWVector3& a = lobes.layers[i].amount;
        const float w = std::clamp((a.x + a.y + a.z) / 3.0f, 0.0f, 1.0f) + 1e-6f;
        sum += w * std::clamp(lobes.layers[i].roughness, 0.0f, 1.0f);
        weight += w;
    }
    if (weight > 0.0f)
        lobes.specRoughness = sum / weight;
}

float FresnelDielectric(float cosi, float eta)
{
    cosi = std::clamp(cosi, 0.0f, 1.0f);
    if (!(eta > 0.0f) || std::fabs(eta - 1.0f) < 1e-6f)
        return 0.0f;
    const float sin2t = (1.0f - cosi * cosi) / (eta * eta);
    if (sin2t >= 1.0f)
        return 1.0f;
    const float cost = std::sqrt(1.0f - sin2t);
    const float rs = (cosi - eta * cost) / (cosi + eta * cost);
    const float rp = (eta * cosi - cost) / (eta * cosi + cost);
    return 0.5f * (rs * rs + rp * rp);
}

namespace {

float Clamp01(float v) { return std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f); }
LWVector3 Clamp01(const LWVector3& v) { return {Clamp01(v.x), Clamp01(v.y), Clamp01(v.z)}; }
LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// Schlick's form of a conductor's reflectance from its normal-incidence value.
float FresnelConductor(float cosi, float eta, float k)
{
    const float f0 = ((eta - 1) * (eta - 1) + k * k) / ((eta + 1) * (eta + 1) + k * k);
    const float c = 1.0f - std::clamp(cosi, 0.0f, 1.0f);
    return Clamp01(f0 + (1.0f - f0) * c * c * c * c * c);
}

LobeWeights StackWeightsAt(const Lobes& l, float cosView)
{
    LobeWeights w;
    w.spec = w.coat = {0, 0, 0};
    LWVector3 remaining{1, 1, 1};
    const int n = std::clamp(l.layerCount, 0, Lobes::kMaxLayers);
    for (int i = 0; i < n; ++i) {
        const ReflectionLayer& layer = l.layers[i];
        float f = layer.k > 0.0f ? FresnelConductor(cosView, layer.ior, layer.k) : FresnelDielectric(cosView, layer.ior);
        if (layer.fresnelInverted)
            f = 1.0f - f;
        const float angular = Lerp(1.0f, f, Clamp01(layer.fresnelStrength));
        const LWVector3 amount = Clamp01(layer.amount);
        const LWVector3 share = amount * angular;
        const LWVector3 reflected = Mul(Mul(remaining, share), Clamp01(layer.color));
        if (n >= 2 && i == 0)
            w.coat = w.coat + reflected;
        else
            w.spec = w.spec + reflected;
        if (layer.cover == ReflectionLayer::Share)
            remaining = Mul(remaining, LWVector3{1 - share.x, 1 - share.y, 1 - share.z});
        else if (layer.cover == ReflectionLayer::Opaque)
            remaining = Mul(remaining, LWVector3{1 - amount.x, 1 - amount.y, 1 - amount.z});
    }
    const LWVector3 t = Clamp01(l.transColor) * Clamp01(l.transWeight);
    w.trans = Mul(remaining, t);
    remaining = Mul(remaining, LWVector3{1 - t.x, 1 - t.y, 1 - t.z});
    w.diffuse = Mul(remaining, Clamp01(l.diffuse));
    // Added layers can ask for more than there is: all parts give up alike.
    const LWVector3 sum = w.spec + w.coat + w.trans + w.diffuse;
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
    if (l.layered)
        return StackWeightsAt(l, cosView);
    LobeWeights w;
    const float coatF = std::clamp(l.coatWeight, 0.0f, 1.0f) * FresnelDielectric(cosView, l.coatIor);
    const float belowCoat = 1.0f - coatF;
    w.coat = l.coatColor * coatF;
    const float metal = std::clamp(l.metalness, 0.0f, 1.0f);
    const float specF = std::clamp(l.specWeight, 0.0f, 1.0f) *
                        ((1.0f - metal) * FresnelDielectric(cosView, l.specIor) + metal);
    w.spec = l.specColor * (specF * belowCoat);
    // What the reflection takes is no longer there for the layers below it.
    const float below = belowCoat * (1.0f - specF);
    const float trans = std::clamp(l.transWeight, 0.0f, 1.0f);
    w.trans = l.transColor * (below * trans);
    w.diffuse = l.diffuse * (below * (1.0f - trans));
    return w;
}

LWVector3 SampleGGXReflection(const LWVector3& n, const LWVector3& wo, float roughness, float u1, float u2)
{
    const float alpha = std::clamp(roughness * roughness, 1e-4f, 1.0f);
    LWVector3 t, b;
    Frame(n, t, b);
    // View in the local frame, stretched (Heitz 2018).
    const LWVector3 v{Dot(wo, t), Dot(wo, b), std::max(Dot(wo, n), 1e-4f)};
    const LWVector3 vh = Normalized({alpha * v.x, alpha * v.y, v.z});
    const float lensq = vh.x * vh.x + vh.y * vh.y;
    const LWVector3 t1 = lensq > 0.0f ? LWVector3{-vh.y, vh.x, 0.0f} * (1.0f / std::sqrt(lensq)) : LWVector3{1, 0, 0};
    const LWVector3 t2 = Cross(vh, t1);
    const float r = std::sqrt(u1);
    const float phi = 2.0f * kPi * u2;
    const float p1 = r * std::cos(phi);
    float p2 = r * std::sin(phi);
    const float s = 0.5f * (1.0f + vh.z);
    p2 = (1.0f - s) * std::sqrt(std::max(0.0f, 1.0f - p1 * p1)) + s * p2;
    const LWVector3 nh = t1 * p1 + t2 * p2 + vh * std::sqrt(std::max(0.0f, 1.0f - p1 * p1 - p2 * p2));
    const LWVector3 m = Normalized({alpha * nh.x, alpha * nh.y, std::max(nh.z, 1e-6f)});
    const LWVector3 mw = t * m.x + b * m.y + n * m.z;
    LWVector3 wi = mw * (2.0f * Dot(wo, mw)) - wo;
    const float below = Dot(wi, n);
    if (below <= 0.0f)
        wi = wi - n * (2.0f * below);
    return Normalized(wi);
}

LWVector3 SampleThinTransmission(const LWVector3& n, const LWVector3& wo, float roughness, float u1, float u2)
{
    // The reflection lobe mirrored through the surface: a smooth one gives -wo.
    const LWVector3 r = SampleGGXReflection(n, wo, roughness, u1, u2);
    return Normalized(r - n * (2.0f * Dot(r, n)));
}

LWVector3 SampleCosine(const LWVector3& n, float spread, float u1, float u2)
{
    LWVector3 t, b;
    Frame(n, t, b);
    const float r = std::sqrt(std::clamp(spread, 0.0f, 1.0f) * u1);
    const float phi = 2.0f * kPi * u2;
    const float z = std::sqrt(std::max(0.0f, 1.0f - r * r));
    return Normalized(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * z);
}

} // namespace lwcore
