/*
 * Answers what a host object is, whether it is enabled for render or editor, and how far its data
 * has changed. The classification tests build on a null-tolerant type check; some look through a
 * wrapper object at its cache first, and support for several external types also depends on
 * capability bits. The change functions add up host change counters or hash matrices and arrays,
 * so callers compare results rather than read them. Two walkers near the end apply such tests to a
 * whole document, to count lights or to reset a parameter.
 */
#include "base/ObjectQueries.h"

#include "SceneWalker.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/graph.h>
#include <kx/tracking.h>
#include <lw/lwmesh.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Host and plug-in types the predicates test.
constexpr Int32 kWrapperA = 1028083;
constexpr Int32 kWrapperB = 1032271;
constexpr Int32 kLightObject = 1036751; // "Olwlight"
constexpr Int32 kVolumeObject = 1038655; // "Olwvolume"
constexpr Int32 kProxyObject = 1038649;  // "Olwproxy"
constexpr Int32 kHostParticleGeometry = 1001414;
constexpr Int32 kExternalParticlesA = 1027133;
constexpr Int32 kExternalParticlesB = 1029007;
constexpr Int32 kExternalEmitterLink = 1027654;
constexpr Int32 kEmitter = 5109;
constexpr Int32 kParticleGroup = 1018545;
constexpr Int32 kHostVolumeA = 1039858;
constexpr Int32 kHostVolumeB = 1039867;
constexpr Int32 kTurbulenceFD = 1023131;
constexpr Int32 kExternalVolume = 1039162;
constexpr Int32 kFluidObject = 1051530;
constexpr Int32 kSplineSource = 440000054;
constexpr Int32 kCloner = 1018639;
constexpr Int32 kCloneSplineGenerator = 1018655;
constexpr Int32 kSplineCache = 5137;
constexpr Int32 kCacheOwnerB = 5150;
constexpr Int32 kNoRenderPolygon = 1024476;
constexpr Int32 kHairObject = 1017305;
constexpr Int32 kLightGenerator = 1011146;
constexpr Int32 kAreaType = 5105;
constexpr Int32 kSwitchObject = 5160;
constexpr Int32 kSwitchParam = 1113;

// Capability bits computed at start activity.
constexpr UInt32 CAP_HOST_PARTICLES = 0x1;
constexpr UInt32 CAP_EXTERNAL_PARTICLES = 0x2;
constexpr UInt32 CAP_TURBULENCEFD = 0x4;
constexpr UInt32 CAP_EXTERNAL_PARTICLES_742 = 0x8;
constexpr UInt32 CAP_FLUIDS = 0x10;

// The size of T is passed with the id, and the result may be null. Callers test both the table and
// the function pointers they are about to call.
template <class T>
const T* Library(Int32 id)
{
    HostServices* h = kx::Host();
    return h ? static_cast<const T*>(h->LookupLibrary(id, Int32(sizeof(T)))) : nullptr;
}

// Null gives false, so callers can pass the result of GetCache, GetCacheParent or a link lookup
// without testing it first.
bool Is(const HostElement* e, Int32 type)
{
    return e && e->IsInstanceOf(type);
}

} // namespace

// Strict ordering for sets: null first, then elements with an empty marker, then by marker bytes.
// Bytes 01 02 sort before 01 03, and a marker that is a prefix of another sorts before the longer
// one. Addresses play a part only between equal markers, so elsewhere the order does not depend on
// memory layout.
bool MarkerOrderLess(const HostElement* a, const HostElement* b)
{
    if (!a || !b)
        return !a && b;
    const HostMarker& ma = a->GetMarker();
    const HostMarker& mb = b->GetMarker();
    if (ma.IsEmpty() || mb.IsEmpty() || ma == mb) {
        // Two elements with equal markers still need a definite order; without the address
        // comparison a set would take them for the same entry and drop one.
        if (ma == mb)
            return std::less<const HostElement*>()(a, b);
        return ma.IsEmpty();
    }
    return std::lexicographical_compare(ma.GetBytes(), ma.GetBytes() + ma.GetSize(), mb.GetBytes(),
                                        mb.GetBytes() + mb.GetSize());
}

bool HostObjectOrder::operator()(const HostObject* a, const HostObject* b) const
{
    return MarkerOrderLess(a, b);
}

// Adds the object and everything in its caches. Below a cache the children are always walked,
// whatever withChildren says for the starting object, since a cache may be a whole hierarchy.
// Siblings of the starting object are not visited.
void CollectCacheObjects(HostObjectSet& set, HostObject* object, bool withChildren, bool force)
{
    if (!object)
        return;
    if (HostObject* cache = object->GetCache())
        CollectCacheObjects(set, cache, true, force);
    if (HostObject* deform = object->GetDeformCache())
        CollectCacheObjects(set, deform, true, force);
    // The ignore bit keeps out this object alone; its caches were already collected above and its
    // children are still walked below. With force the bit is disregarded throughout the recursion.
    if (force || (object->GetBits() & BIT_IGNORE_FOR_RENDER) == 0)
        set.insert(object);
    if (withChildren)
        for (HostObject* child = object->GetDown(); child; child = child->GetNext())
            CollectCacheObjects(set, child, withChildren, force);
}

// ---------------------------------------------------------------- classification

bool IsInstanceOfAny(const HostElement* element, const Int32* types, Int32 count)
{
    if (!element || !types)
        return false;
    for (Int32 i = 0; i < count; ++i)
        if (element->IsInstanceOf(types[i]))
            return true;
    return false;
}

// Returns the directly linked object without following further instances. Type 0 accepts an object
// of any type; otherwise a mismatch gives null, just like a missing link.
HostObject* GetInstanceLink(const HostObject* instance, const HostDocument* doc, Int32 type)
{
    if (!instance || !doc)
        return nullptr;
    HostElement* linked = instance->GetDataInstance()->GetLink(INSTANCEOBJECT_LINK, doc);
    HostObject* object = linked ? linked->ToObject() : nullptr;
    if (object && type != 0 && !object->IsInstanceOf(type))
        return nullptr;
    return object;
}

bool IsWrapperObject(const HostObject* object)
{
    return Is(object, kWrapperA) || Is(object, kWrapperB);
}

// Looks through one wrapper level only. A wrapper without a cache is returned as it is, so the
// result is null only for null input.
HostObject* UnwrapCacheObject(HostObject* object)
{
    if (!object)
        return nullptr;
    if (IsWrapperObject(object))
        if (HostObject* cache = object->GetCache())
            return cache;
    return object;
}

bool IsLightObject(const HostObject* object)
{
    return Is(object, Olight) || Is(object, kLightObject);
}

// The result may be the camera inside a wrapper's cache and so a different object from the
// argument.
HostObject* GetCameraObject(HostObject* object)
{
    HostObject* o = UnwrapCacheObject(object);
    return Is(o, Ocamera) ? o : nullptr;
}

bool IsCameraObject(HostObject* object)
{
    return GetCameraObject(object) != nullptr;
}

bool IsRenderInstance(const HostObject* object)
{
    if (!Is(object, Oinstance))
        return false;
    const auto* lib = Library<HostInstanceLibrary>(LIBRARY_INSTANCES);
    return lib && lib->IsRenderInstance && lib->IsRenderInstance(object);
}

HostObject* GetHostParticleGeometry(HostObject* object)
{
    HostObject* o = UnwrapCacheObject(object);
    return Is(o, kHostParticleGeometry) ? o : nullptr;
}

bool IsHostParticleGeometry(HostObject* object)
{
    return HasCapabilities(CAP_HOST_PARTICLES) && GetHostParticleGeometry(object) != nullptr;
}

bool IsExternalParticleObject(const HostObject* object)
{
    return HasCapabilities(CAP_EXTERNAL_PARTICLES) && (Is(object, kExternalParticlesA) || Is(object, kExternalParticlesB));
}

bool IsAnyParticleGeometry(HostObject* object)
{
    return IsHostParticleGeometry(object) || IsExternalParticleObject(object);
}

// Emitters and particle groups count regardless of capabilities, while the geometry types count
// only when their capability bit is present.
bool IsParticleObject(HostObject* object)
{
    return Is(object, kEmitter) || Is(object, kParticleGroup) || IsAnyParticleGeometry(object);
}

// An emitter resolves to itself even without a document. A link object needs the document to look
// up its target, and the target must be an emitter itself: a link to another link object gives
// null.
HostObject* ResolveExternalEmitter(HostObject* object, const HostDocument* doc)
{
    if (Is(object, kExternalParticlesA))
        return object;
    if (!Is(object, kExternalEmitterLink) || !doc)
        return nullptr;
    HostElement* linked = object->GetDataInstance()->GetLink(17005, doc);
    HostObject* emitter = linked ? linked->ToObject() : nullptr;
    return Is(emitter, kExternalParticlesA) ? emitter : nullptr;
}

bool IsHostVolumeObject(const HostObject* object)
{
    if (!object)
        return false;
    if (Is(object, kHostVolumeA) || Is(object, kHostVolumeB))
        return true;
    // A generator counts as a volume when its immediate cache is one; deeper cache levels are not
    // searched.
    const HostObject* cache = object->GetCache();
    return Is(cache, kHostVolumeA) || Is(cache, kHostVolumeB);
}

bool IsExternalVolumeObject(const HostObject* object)
{
    return (Is(object, kTurbulenceFD) && HasCapabilities(CAP_TURBULENCEFD)) ||
           (Is(object, kExternalVolume) && HasCapabilities(CAP_EXTERNAL_PARTICLES_742)) ||
           (Is(object, kFluidObject) && HasCapabilities(CAP_FLUIDS));
}

bool IsTurbulenceFDContainer(const HostObject* object)
{
    return Is(object, kTurbulenceFD) && HasCapabilities(CAP_TURBULENCEFD);
}

bool IsVolumeObject(const HostObject* object)
{
    return Is(object, kVolumeObject) || IsHostVolumeObject(object) || IsExternalVolumeObject(object);
}

// Returns the info bits registered for the object's type. Null, no host services and an
// unregistered type all give 0, which callers testing bits read as having none of the properties.
Int32 GetObjectInfo(const HostObject* object)
{
    HostServices* h = kx::Host();
    Int32 info = 0;
    if (!object || !h || !h->FindRegisteredPlugin(PluginKind::Object, object->GetType(), info))
        return 0;
    return info;
}

// The order of the tests matters. A wrapper registered with the spline bit is judged by its cache
// alone, and the two clone types are refused before the general spline bit could accept them. What
// remains qualifies by that bit or by having a spline as its cache.
bool IsSplineSource(const HostObject* object)
{
    if (!object)
        return false;
    if (Is(object, kSplineSource))
        return true;
    Int32 info = GetObjectInfo(object);
    if (IsWrapperObject(object) && (info & OBJECTINFO_SPLINES)) {
        const HostObject* cache = object->GetCache();
        return Is(cache, kSplineCache);
    }
    if (Is(object, kCloner) || Is(object, kCloneSplineGenerator))
        return false;
    if (info & OBJECTINFO_SPLINES)
        return true;
    return Is(object->GetCache(), Ospline);
}

// Picks out the clone types that IsSplineSource refuses: the cloner only when its registration has
// the spline bit, the other generator always.
bool IsExcludedSplineGenerator(const HostObject* object)
{
    if (!object || Is(object, kSplineSource))
        return false;
    return (Is(object, kCloner) && (GetObjectInfo(object) & OBJECTINFO_SPLINES)) || Is(object, kCloneSplineGenerator);
}

namespace {

// Both bits must be set. Testing the masked value for non-zero would also accept a generator that
// takes no input.
bool ConsumesChildren(Int32 info)
{
    return (info & (OBJECTINFO_GENERATOR | OBJECTINFO_INPUT)) == (OBJECTINFO_GENERATOR | OBJECTINFO_INPUT);
}

} // namespace

bool IsGeneratorWithInput(const HostObject* object)
{
    return object && !Is(object, Oinstance) && ConsumesChildren(GetObjectInfo(object));
}

// The nearest ancestor that consumes its children decides. If that one is disabled the answer is
// false, even when an enabled one stands higher up. Instances are passed over, in line with
// IsGeneratorWithInput.
bool IsInputOfGenerator(const HostObject* object)
{
    for (const HostObject* p = object ? object->GetUp() : nullptr; p; p = p->GetUp()) {
        if (Is(p, Oinstance))
            continue;
        if (ConsumesChildren(GetObjectInfo(p)))
            return p->GetMode(OBJECT_MODE_ENABLED) != 0;
    }
    return false;
}

bool IsIgnoredCacheOwner(const HostObject* object)
{
    return Is(object, kCloner) || Is(object, kCacheOwnerB);
}

// Descends to the end of the cache chain and returns what is there if it is a polygon object. An
// instance of a generator, for example, leads to the generator, then its cache, then that cache's
// deform cache.
HostPolygonObject* GetPolygonCache(HostObject* object, const HostDocument* doc, bool followInstances)
{
    if (!object) {
        ReportAssertion("Utils", 1442);
        return nullptr;
    }
    for (;;) {
        // Once the flag is cleared, a second instance is treated like any other object and its own
        // caches are tried, so linked instances cannot keep the loop running.
        if (followInstances && Is(object, Oinstance)) {
            followInstances = false; // at most one instance is followed
            object = GetInstanceLink(object, doc);
            if (!object)
                return nullptr;
            continue;
        }
        // The deform cache is tried before the plain cache at every level, so that the deformed
        // points are preferred over the undeformed ones.
        if (HostObject* deform = object->GetDeformCache()) {
            object = deform;
            continue;
        }
        if (HostObject* cache = object->GetCache()) {
            object = cache;
            continue;
        }
        return Is(object, Opolygon) ? object->ToPolygonObject() : nullptr;
    }
}

// Gives null when the cache is not a polygon object or has no deform cache, so a result means that
// the polygon cache really is deformed. The object's own deform cache is not considered.
HostPolygonObject* GetLastPolygonDeform(HostObject* object)
{
    HostObject* cache = object ? object->GetCache() : nullptr;
    if (!Is(cache, Opolygon))
        return nullptr;
    HostObject* last = cache->GetDeformCache();
    if (!last)
        return nullptr;
    while (HostObject* next = last->GetDeformCache())
        last = next;
    return Is(last, Opolygon) ? last->ToPolygonObject() : nullptr;
}

bool IsRenderablePolygonCache(HostObject* object)
{
    if (!Is(object, Opolygon) || Is(object, kNoRenderPolygon))
        return false;
    HostPolygonObject* poly = object->ToPolygonObject();
    if (!poly || poly->GetPolygonCount() <= 0)
        return false;
    // Without a cache parent the polygon object is not part of a generator's cache, so the owner
    // tests below do not apply.
    const HostObject* owner = object->GetCacheParent();
    if (!owner)
        return true;
    if (Is(owner, kHairObject) && object->GetName().ToUtf8() == "__hair_dummy_ignore__")
        return false;
    return !Is(owner, kProxyObject) && !Is(owner, kFluidObject);
}

bool IsTranslatableLight(const HostObject* object, bool include5105)
{
    if (include5105 && Is(object, kAreaType))
        return true;
    if (!Is(object, Olight))
        return false;
    // The mask ignores bit 3 of parameter 90002, so the values 0 and 8 pass while 9 leaves 1 and
    // fails. A light is refused only when its cache parent, this parameter and the value 5 all
    // match.
    if (Is(object->GetCacheParent(), kLightGenerator) && (GetParamInt(object, 90002) & ~8) == 0 &&
        GetParamInt(object, 100015) == 5)
        return false;
    return true;
}

bool IsElementBit78Set(const HostElement* element)
{
    const HostObjectStateLibrary* lib = kx::ObjectState();
    return element && lib && lib->getStatusBit && lib->getStatusBit(element, 78);
}

// ---------------------------------------------------------------- visibility

bool IsRenderEnabled(const HostObject* object, const HostDocument* doc)
{
    // Instances already followed: a chain that comes back to one of them is a cycle. Chains are
    // short, so a small array serves before anything is allocated.
    std::array<const HostObject*, 8> seen{};
    size_t seenCount = 0;
    std::vector<const HostObject*> more;
    // Searches only the filled part of the array; the unused null slots are never compared.
    // Instances beyond the eighth are kept in the vector.
    auto visited = [&](const HostObject* o) {
        return std::find(seen.begin(), seen.begin() + seenCount, o) != seen.begin() + seenCount ||
               std::find(more.begin(), more.end(), o) != more.end();
    };
    while (object) {
        if (object->GetMode(OBJECT_MODE_ENABLED) == 0)
            return false;
        // The first object that is not an instance decides. Any render mode except off counts as
        // enabled, the default mode included, and parents are not consulted here.
        if (!Is(object, Oinstance))
            return object->GetMode(OBJECT_MODE_RENDER) != MODE_OFF;
        // Every instance on the way must be enabled itself, so switching one off hides whatever it
        // links to. Coming back to an instance already passed ends the loop with false.
        if (object->GetMode(OBJECT_MODE_RENDER) == MODE_OFF || visited(object))
            return false;
        if (seenCount < seen.size())
            seen[seenCount++] = object;
        else
            more.push_back(object);
        const HostObject* linked = GetInstanceLink(object, doc);
        if (!linked) {
            ReportAssertion("Utils", 809);
            return false;
        }
        object = linked;
    }
    return false;
}

bool IsRenderEnabledChecked(const HostObject* object, const HostDocument* doc)
{
    return IsRenderEnabled(object, doc);
}

bool IsEditorVisible(const HostObject* object)
{
    if (!object)
        return false;
    // Only the object's own layer is tested, and an object without layer data passes. The modes of
    // the parents are examined by the upward search.
    if (const LayerData* layer = object->GetLayerData(object->GetDocument()); layer && !layer->view)
        return false;
    return IsEditorVisibleUpwards(object);
}

// The nearest mode that is not the default wins. A default child under a parent set to on is
// visible even if the grandparent is off; when all are default the object is visible.
bool IsEditorVisibleUpwards(const HostObject* object)
{
    if (!object)
        return false;
    for (const HostObject* p = object; p; p = p->GetUp()) {
        const Int32 mode = p->GetMode(OBJECT_MODE_EDITOR);
        if (mode == MODE_OFF)
            return false;
        if (mode != MODE_DEFAULT)
            return true;
    }
    return true;
}

// ---------------------------------------------------------------- change checksums

namespace {

// This is the complement of kExcludedKinds, so GetObjectDirty covers the same kinds as the last
// term of ObjectDirtySum when no extra kinds are given.
constexpr UInt32 kObjectDirtyKinds = 0xFF8FFFF7u;
constexpr UInt32 kExcludedKinds = 0x700008u;

} // namespace

UInt32 GetObjectDirty(const HostObject* object)
{
    return object ? object->GetDirty(kObjectDirtyKinds) : 0;
}

UInt32 ObjectStateHash(const HostObject* object)
{
    if (!object)
        return 0;
    // The matrix is hashed as raw bytes, which works only without padding: 12 doubles of 8 bytes
    // make exactly 96. Padding would bring undefined bytes into the hash.
    static_assert(sizeof(Matrix) == 96, "the host's 3x4 double matrix");
    Matrix mg = object->GetMg();
    return GetObjectDirty(object) + HashBytes(&mg, sizeof(mg), 0);
}

// The extra kinds are left out of the final checksum, not added to it, yet the tagged counters of
// kinds 1 << 0 to 1 << 10 are summed in any case. With 0 the result equals ShaderChangeSum.
// Unsigned addition wraps on overflow, which is harmless for a value that is only compared.
UInt32 ObjectDirtySum(const HostElement* element, UInt32 extraKinds)
{
    if (!element)
        return 0;
    UInt32 sum = 0;
    for (int i = 0; i <= 10; ++i)
        sum += element->GetDirty((1u << i) | 0x80000000u);
    return sum + element->GetDirty(~(extraKinds | kExcludedKinds));
}

// Returns the seed unchanged when there is nothing to hash, so calls for several objects can be
// chained by passing each result on as the next seed.
uint64_t HashInstanceData(const HostObject* object, uint64_t seed)
{
    const auto* lib = Library<HostInstanceLibrary>(LIBRARY_INSTANCES);
    if (!object || !lib || !lib->IsRenderInstance || !lib->GetInstanceCount || !lib->IsRenderInstance(object))
        return seed;
    Int64 n = lib->GetInstanceCount(object);
    // Rejects empty and negative counts as well as those whose matrix array size would overflow
    // size_t in the multiplication below.
    if (n <= 0 || uint64_t(n) > std::numeric_limits<size_t>::max() / sizeof(Matrix))
        return seed;
    const Matrix* matrices = lib->GetInstanceMatrices ? lib->GetInstanceMatrices(object) : nullptr;
    const Vector* colors = lib->GetInstanceColors ? lib->GetInstanceColors(object) : nullptr;
    uint64_t h = seed;
    if (matrices)
        h = CityHash64WithSeed(reinterpret_cast<const char*>(matrices), size_t(n) * sizeof(Matrix), h);
    // The colours are hashed on top of the matrix hash, so the result depends on both arrays and
    // on this order.
    if (colors)
        h = CityHash64WithSeed(reinterpret_cast<const char*>(colors), size_t(n) * sizeof(Vector), h);
    return h;
}

// Without arrays the fingerprint is just the change counter in the low half. With arrays that
// value becomes the seed of a chain in which each array present is hashed with the previous
// result. Reordering the table would therefore change the fingerprints of unchanged data.
CityUint128 CloneDataFingerprint(const HostCloneData* data, bool withArrays)
{
    const auto* lib = Library<HostCloneLibrary>(LIBRARY_CLONE_DATA);
    CityUint128 value{0, 0};
    if (!data || !lib)
        return value;
    value.low = lib->GetDirty ? uint64_t(lib->GetDirty(data)) : 0;
    if (!withArrays || !lib->GetCount || !lib->GetArray)
        return value;
    // A negative count is raised to 0 because the cast to size_t would otherwise turn it into a
    // huge length.
    Int32 n = std::max(lib->GetCount(data), Int32(0));
    static constexpr std::array<std::pair<Int32, size_t>, 10> kArrays = {{
        {CLONEARRAY_MATRIX, 96},
        {CLONEARRAY_VECTOR3, 24},
        {CLONEARRAY_VECTOR1, 24},
        {CLONEARRAY_VECTOR2, 24},
        {CLONEARRAY_FLOAT1, 8},
        {CLONEARRAY_FLOAT2, 8},
        {CLONEARRAY_FLOAT3, 8},
        {CLONEARRAY_FLOAT4, 8},
        {CLONEARRAY_INT2, 4},
        {CLONEARRAY_INT1, 4},
    }};
    // The sizes are bytes per clone, so 100 clones read 9600 bytes of matrices and 400 bytes of
    // each integer array. Arrays the library does not supply are skipped.
    for (const auto& [id, size] : kArrays)
        if (const void* array = lib->GetArray(data, id))
            value = CityHash128WithSeed(static_cast<const char*>(array), size_t(n) * size, value);
    return value;
}

// ---------------------------------------------------------------- document operations

namespace {

// Counts the lights that render; a light's generator cache is never walked.
class LightCollector final : public ObjectStackWalker {
public:
    using ObjectStackWalker::ObjectStackWalker;
    void Begin(HostDocument*) override { count = 0; }
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override
    {
        ObjectStackWalker::Enter(object, context, mask);
        if (!IsLightObject(object))
            return;
        if (IsRenderEnabled(object, document))
            ++count;
        // Reached for every light, including those that do not render, so a disabled light does
        // not have its cache searched either.
        mask &= ~VisitCache;
    }
    // Instances are not followed: a light is never reached through one.
    void VisitObject(HostObject* object) override { SceneWalker::VisitObject(object); }

    int32_t count = 0;
};

class SettingResetWalker final : public ObjectStackWalker {
public:
    using ObjectStackWalker::ObjectStackWalker;
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override
    {
        // The parameter is written only when it is non-zero, and before the base class handles the
        // object.
        if (Is(object, kSwitchObject) && GetParamInt(object, kSwitchParam) != 0)
            object->SetParameter(DescriptionId(kSwitchParam), HostVariant(Int32(0)), 0);
        ObjectStackWalker::Enter(object, context, mask);
    }
};

} // namespace

// Only lights enabled for rendering are counted, so a document whose lights are all switched off
// also gives true.
bool SceneHasNoLights(HostDocument* doc)
{
    LightCollector walker;
    walker.Walk(doc);
    return walker.count == 0;
}

void ClearType5160Switch(HostDocument* doc)
{
    SettingResetWalker walker;
    walker.Walk(doc);
}

float* GetObjectNormalData(const HostPolygonObject* object)
{
    return object ? object->CreatePhongNormals() : nullptr;
}

// Carries each visibility bit over to the mesh flag of the given name, clearing the flag when the
// bit is 0. A mask of 0x5 sets the primary ray and shadow caster flags and clears the other
// sixteen in the table. The library resolves the names, so the bit values here need not match its
// own.
uint32_t ToCachedMeshFlags(uint32_t visibilityMask, uint32_t flags)
{
    static const struct {
        uint32_t bit;
        const char* name;
    } kRows[] = {
        {0x1, "MESHFLAG_PRIMARYRAYVISIBLE"},  {0x4, "MESHFLAG_SHADOWCASTER"},
        {0x200, "MESHFLAG_SHADOWRECEIVER"},   {0x8000, "MESHFLAG_NOSELFSHADOW"},
        {0x2, "MESHFLAG_AOCASTER"},           {0x8, "MESHFLAG_REFLECTIONVISIBLE"},
        {0x10, "MESHFLAG_REFRACTIONVISIBLE"}, {0x800, "MESHFLAG_REFLECTIONCASTER"},
        {0x1000, "MESHFLAG_REFRACTIONCASTER"}, {0x80, "MESHFLAG_FGVISIBLE"},
        {0x20, "MESHFLAG_GIVISIBLE"},         {0x40, "MESHFLAG_CAUSTICVISIBLE"},
        {0x10000, "MESHFLAG_FGCASTER"},       {0x40000, "MESHFLAG_FORCEBRUTEFORCEGI"},
        {0x2000, "MESHFLAG_GICASTER"},        {0x4000, "MESHFLAG_CAUSTICCASTER"},
        {0x100000, "MESHFLAG_GIRECEIVER"},    {0x80000, "MESHFLAG_CAUSTICSRECEIVER"},
    };
    for (const auto& row : kRows)
        flags = LW_CachedMeshFlag_Set(flags, row.name, (visibilityMask & row.bit) != 0);
    return flags;
}

HostElement* GetParticleMaster(const HostDocument* doc)
{
    return doc ? doc->FindSceneHook(ID_PARTICLE_MASTER) : nullptr;
}
