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
    m.additive = s >= 0.5f ? b.additive : a.additive;
    return m;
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

LobeWeights WeightsAt(const Lobes& l, float cosView)
{
    LobeWeights w;
    const float coatF = std::clamp(l.coatWeight, 0.0f, 1.0f) * FresnelDielectric(cosView, l.coatIor);
    const float belowCoat = 1.0f - coatF;
    w.coat = l.coatColor * coatF;
    const float metal = std::clamp(l.metalness, 0.0f, 1.0f);
    const float specF = std::clamp(l.specWeight, 0.0f, 1.0f) *
                        ((1.0f - metal) * FresnelDielectric(cosView, l.specIor) + metal);
    w.spec = l.specColor * (specF * belowCoat);
    const float below = belowCoat * (l.additive ? 1.0f : 1.0f - specF);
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
