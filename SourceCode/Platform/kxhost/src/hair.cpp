// Hair objects and the hair library (1018173).
#include "kxhost/hair.h"

#include <algorithm>
#include <atomic>
#include <cmath>

struct HostHairSet {
    const kxhost::HairObject* object = nullptr;
    kxhost::HairDefinition definition;
    Int32 segments = 0;
    std::vector<Vector> points;
    std::vector<HostHairRoot> roots;
};

struct HostHairRenderData {
    const HostHairSet* set = nullptr;
};

namespace kxhost {

namespace {

std::atomic<Int64> g_live{0};

Vector Lerp(const Vector& a, const Vector& b, double t)
{
    return Vector(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
}

double Lerp(const double (&v)[2], double t)
{
    return v[0] + (v[1] - v[0]) * t;
}

Vector Apply(const Matrix& m, const Vector& p)
{
    return Vector(m.off.x + m.v1.x * p.x + m.v2.x * p.y + m.v3.x * p.z,
                  m.off.y + m.v1.y * p.x + m.v2.y * p.y + m.v3.y * p.z,
                  m.off.z + m.v1.z * p.x + m.v2.z * p.y + m.v3.z * p.z);
}

Vector ApplyDirection(const Matrix& m, const Vector& d)
{
    return Vector(m.v1.x * d.x + m.v2.x * d.y + m.v3.x * d.z, m.v1.y * d.x + m.v2.y * d.y + m.v3.y * d.z,
                  m.v1.z * d.x + m.v2.z * d.y + m.v3.z * d.z);
}

HairObject* AsHair(HostObject* object)
{
    return dynamic_cast<HairObject*>(object);
}

bool IsLocked(HostObject* hair)
{
    const HairObject* h = AsHair(hair);
    return h && h->locked;
}

bool Lock(HostObject* hair, HostDocument* doc, Int32, Int32, Int32)
{
    HairObject* h = AsHair(hair);
    if (!h || !doc || h->locked || h->TestMode() == HairTestMode::RefuseLock)
        return false;
    h->locked = true;
    return true;
}

void Unlock(HostObject* hair)
{
    if (HairObject* h = AsHair(hair))
        h->locked = false;
}

HostHairSet* Generate(HostObject* hair, Int32, Int32, Int32, HostHairRenderData** renderData, Int32)
{
    if (renderData)
        *renderData = nullptr;
    const HairObject* h = AsHair(hair);
    if (!h || !renderData || h->TestMode() == HairTestMode::RefuseGenerate)
        return nullptr;
    auto* set = new HostHairSet;
    set->object = h;
    set->definition = h->Definition();
    const HairDefinition& d = set->definition;
    set->segments = std::max<Int32>(d.segments, 0);
    const Matrix mg = h->GetMg();
    const double len = std::sqrt(d.direction.x * d.direction.x + d.direction.y * d.direction.y +
                                 d.direction.z * d.direction.z);
    const Vector dir = len > 0 ? Vector(d.direction.x / len, d.direction.y / len, d.direction.z / len) : Vector(0, 1, 0);
    const size_t n = set->segments > 0 ? size_t(set->segments) + 1 : 0;
    set->points.reserve(n * d.roots.size());
    for (const Vector& root : d.roots) {
        for (size_t f = 0; f < n; ++f) {
            const double along = d.length * double(f) / double(n - 1);
            set->points.push_back(
                Apply(mg, Vector(root.x + dir.x * along, root.y + dir.y * along, root.z + dir.z * along)));
        }
        set->roots.push_back({Apply(mg, root), ApplyDirection(mg, dir)});
    }
    *renderData = new HostHairRenderData{set};
    g_live += 2;
    return set;
}

void FreeHairSet(HostHairSet* set)
{
    if (set) {
        delete set;
        --g_live;
    }
}

void FreeRenderData(HostHairRenderData* data)
{
    if (data) {
        delete data;
        --g_live;
    }
}

Int32 GetHairCount(const HostHairSet* set)
{
    return set ? Int32(set->definition.roots.size()) : 0;
}

Int32 GetSegmentCount(const HostHairSet* set)
{
    return set ? set->segments : 0;
}

const Vector* GetPoints(const HostHairSet* set)
{
    return set && !set->points.empty() ? set->points.data() : nullptr;
}

bool InRange(const HostHairSet* set, Int32 hair)
{
    return set && hair >= 0 && size_t(hair) < set->roots.size();
}

HostHairRoot GetRoot(const HostHairSet* set, Int32 hair)
{
    return InRange(set, hair) ? set->roots[size_t(hair)] : HostHairRoot{};
}

bool GetRootData(const HostHairSet* set, Int32 hair, HostHairRootData* out)
{
    if (!InRange(set, hair) || !out)
        return false;
    const auto& without = set->definition.withoutRootData;
    if (std::find(without.begin(), without.end(), hair) != without.end())
        return false;
    out->root = hair;
    out->uv = size_t(hair) < set->definition.uv.size() ? set->definition.uv[size_t(hair)] : Vector();
    return true;
}

const HairDefinition* Of(const HostHairRenderData* data, const HostHairSet* set, Int32 hair)
{
    return data && data->set == set && InRange(set, hair) ? &set->definition : nullptr;
}

double Clamp01(double t)
{
    return std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0);
}

Float GetThickness(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t)
{
    const HairDefinition* d = Of(data, set, hair);
    return d ? Lerp(d->thickness, Clamp01(t)) : 0.0;
}

Vector GetColor(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t)
{
    const HairDefinition* d = Of(data, set, hair);
    return d ? Lerp(d->color[0], d->color[1], Clamp01(t)) : Vector();
}

Float GetTransparency(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t)
{
    const HairDefinition* d = Of(data, set, hair);
    return d ? Lerp(d->transparency, Clamp01(t)) : 0.0;
}

Vector GetTranslucency(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t,
                       const Vector& color)
{
    const HairDefinition* d = Of(data, set, hair);
    if (!d)
        return Vector();
    return d->hasTranslucency ? Lerp(d->translucency[0], d->translucency[1], Clamp01(t)) : color;
}

bool GetSpecular(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float t, Vector* out)
{
    const HairDefinition* d = Of(data, set, hair);
    if (!d || !d->hasSpecular || !out)
        return false;
    *out = Lerp(d->specular[0], d->specular[1], Clamp01(t));
    return true;
}

bool GetUV(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float, Vector* out)
{
    const HairDefinition* d = Of(data, set, hair);
    if (!d || size_t(hair) >= d->uv.size() || !out)
        return false;
    *out = d->uv[size_t(hair)];
    return true;
}

void GetMaterial(const HostHairRenderData* data, const HostHairSet* set, Int32 hair, Float* results)
{
    const HairDefinition* d = Of(data, set, hair);
    if (!results)
        return;
    for (Int32 k = 0; k < kHairMaterialResults; ++k)
        results[k] = d ? d->material[k] : 0.0;
}

const HostHairLibrary g_library{1,
                                Int32(sizeof(HostHairLibrary)),
                                &IsLocked,
                                &Lock,
                                &Unlock,
                                &Generate,
                                &FreeHairSet,
                                &FreeRenderData,
                                &GetHairCount,
                                &GetSegmentCount,
                                &GetPoints,
                                &GetRoot,
                                &GetRootData,
                                &GetThickness,
                                &GetColor,
                                &GetTransparency,
                                &GetTranslucency,
                                &GetSpecular,
                                &GetUV,
                                &GetMaterial};

} // namespace

HairObject::HairObject(Int32 type) : Object(type) {}

HairObject::~HairObject()
{
    ReleasePluginData();
}

void HairObject::SetDefinition(HairDefinition definition, std::string source)
{
    m_definition = std::move(definition);
    m_source = std::move(source);
    SetDirty(DIRTYFLAGS_DATA);
}

void HairObject::SetTestMode(HairTestMode mode)
{
    m_mode = mode;
    locked = mode == HairTestMode::LockedElsewhere;
}

void HairObject::CopyStoredFieldsTo(Element& into) const
{
    Object::CopyStoredFieldsTo(into);
    auto& h = static_cast<HairObject&>(into);
    h.m_definition = m_definition;
    h.m_source = m_source;
}

const HostHairLibrary* HairLibrary()
{
    return &g_library;
}

Int64 LiveHairAllocations()
{
    return g_live.load();
}

} // namespace kxhost
