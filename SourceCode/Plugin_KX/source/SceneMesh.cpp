/*
 * Keeps the state common to translated geometries (change flags, deformation steps, attribute
 * requests, material arrays) and the table of factories that make them by class. A geometry starts
 * with flags that ask for extraction and rebuild, and BeginUpdate returns it to them before a kind
 * reads its steps. RefreshMotionMode reads the steps again from the first user's tags and raises
 * the same request when they differ. Step counts are kept in a stored form, so compare them
 * through HasDeformationSteps and not by the field.
 */
#include "SceneMesh.h"

#include "SceneAssert.h"
#include "Tags/ObjectTagReaders.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr Int32 TYPE_POLYGON = 5100;
constexpr Int32 TYPE_HAIR = 1017305;

// Indexed by GeometryClass without a range check, so kGeometryClassCount has to grow with the
// enum. The entries are atomic, so one can be replaced while another thread reads it.
std::atomic<GeometryFactory> g_factories[kGeometryClassCount] = {};

} // namespace

TrackedObject* FirstUser(const GeometryUserSet& users)
{
    return users.empty() ? nullptr : *users.begin();
}

SceneGeometry::SceneGeometry()
{
    changeKey.Reset(kChangeKeyFlags);
}

SceneGeometry::~SceneGeometry()
{
    // Derived parts are gone by the time this runs, so only the base's Release can apply here; a
    // kind that holds more must release it in its own destructor.
    SceneGeometry::Release();
}

void SceneGeometry::Release()
{
    // Instances that still place it see empty materials and bindings from here on.
    SCENE_ASSERT(instanceCount == 0);
    ClearRequestLists(attributeRequests);
    bindings.Clear();
    materials.Clear();
    extraMaterials.Clear();
    flags = kGeometryInitialFlags;
    changeKey.Reset(kChangeKeyFlags);
    deformationSteps = 0;
    sampledSteps = 0;
}

bool SceneGeometry::BeginUpdate(const uint64_t* newKey)
{
    // Without a new key the geometry keeps the one it has.
    if (newKey)
        key = *newKey;
    // This also drops GEOMETRY_VELOCITY_DEFORM, so it fits the step count of 0 set below; steps
    // must be stored after this call.
    flags = kGeometryInitialFlags;
    changeKey.Reset(kChangeKeyFlags);
    visibilityMask = 0;
    coreMeshFlags = 0;
    instanceCount = 0;
    deformationSteps = 0;
    sampledSteps = 0;
    return true;
}

namespace {

uint32_t ClampDeformationSteps(uint32_t n)
{
    return std::min(n, SceneGeometry::kMaxDeformationSteps);
}

} // namespace

uint32_t SceneGeometry::SetDeformationSteps(uint32_t n)
{
    SCENE_ASSERT(n <= kMaxDeformationSteps);
    n = ClampDeformationSteps(n);
    if (n == 2) {
        // Two steps are taken as three around the middle sub-frame from motion vectors.
        deformationSteps = 3;
        flags |= GEOMETRY_VELOCITY_DEFORM;
    } else {
        deformationSteps = n;
        flags &= ~GEOMETRY_VELOCITY_DEFORM;
    }
    return deformationSteps;
}

bool SceneGeometry::HasDeformationSteps(uint32_t n) const
{
    n = ClampDeformationSteps(n);
    const bool velocity = (flags & GEOMETRY_VELOCITY_DEFORM) != 0;
    // A stored 3 is ambiguous without the flag: with it the request was 2, without it 3. So after
    // SetDeformationSteps(2) this answers true for 2 and false for 3.
    return n == 2 ? deformationSteps == 3 && velocity : deformationSteps == n && !velocity;
}

uint32_t SceneGeometry::GetDeformationSampleCount() const
{
    if (flags & GEOMETRY_VELOCITY_DEFORM)
        return 2;
    // An even series has a middle sub-frame more than steps, and each sub-frame is a sample.
    return DeformationPlan(deformationSteps).BufferCount();
}

void SceneGeometry::RefreshAttributeRequests(TrackedObject& representative, const GeometryUserSet& users,
                                             HostDocument* document, bool& changed)
{
    // The functor works through pointers, so all requests share one changed flag and a single
    // changed source is enough to raise it.
    const RequestTagChanged refresh{&representative, &users, document, &changed};
    for (int list = 0; list < AttributeRequestLists::kCount; ++list)
        for (AttributeRequest& request : attributeRequests[list])
            refresh(request);
}

bool SceneGeometry::CheckAttributeTags(TrackedObject& representative)
{
    struct ListCheck {
        const char* label;
        Int32 tagType;
        bool generatedTagsCount; // a request with a generated tag has its source
    };
    // The rows follow the list order of AttributeRequestLists, since both are read with the same
    // index. Tangent requests look for a UVW tag as their source.
    static const ListCheck kLists[AttributeRequestLists::kCount] = {
        {"UVW", Tuvw, true},
        {"Tangent", Tuvw, true},
        {"VertexMap", Tvertexmap, false},
        {"VertexColor", Tvertexcolor, false},
    };
    bool found = true;
    for (int list = 0; list < AttributeRequestLists::kCount; ++list) {
        const ListCheck& check = kLists[list];
        AttributeRequestList& requests = attributeRequests[list];
        for (size_t i = 0; i < requests.size(); ++i) {
            if (check.generatedTagsCount && requests[i].generatedTag)
                continue;
            if (!requests[i].FindSourceTag(representative, check.tagType)) {
                LW_Log(LW_LOG_WARNING, "Object '%s': Cannot locate %s tag %d", representative.uniqueName.c_str(),
                       check.label, int(i));
                // The search goes on after a miss so that the log names each missing tag.
                found = false;
            }
        }
    }
    return found;
}

void SceneGeometry::SetMaterials(const MaterialArray& newMaterials, const MaterialArray& newExtraMaterials)
{
    materials.Assign(newMaterials);
    extraMaterials.Assign(newExtraMaterials);
}

void SceneGeometry::ApplyVisibilityMask(LWMesh& coreObject, int32_t mask)
{
    // The conversion starts from the core object's present flags, so a change made to them
    // elsewhere also leads to a new conversion, even with the same mask.
    const uint32_t current = coreObject.GetCachedMeshFlags();
    if (int32_t(current) == coreMeshFlags && mask == visibilityMask)
        return;
    const uint32_t converted = ToCachedMeshFlags(uint32_t(mask), current);
    if (converted == current)
        return;
    visibilityMask = mask;
    coreMeshFlags = int32_t(converted);
    coreObject.SetCachedMeshFlags(converted);
}

bool RefreshMotionMode(SceneGeometry& geometry, const GeometryUserSet& users, bool transformBlur,
                       bool deformationBlur, int32_t defaultSteps)
{
    // With no users there are no tags to read, and the stored steps stay as they are.
    TrackedObject* representative = FirstUser(users);
    if (!representative)
        return false;
    bool transformMotion = false;
    uint32_t steps = 0;
    ReadTagMotionBlur(*representative, transformMotion, steps, transformBlur, deformationBlur, defaultSteps);
    // Compared in stored form: two steps are kept as three, and a geometry in velocity
    // deformation must not look changed at every frame.
    if (geometry.HasDeformationSteps(steps))
        return false;
    geometry.SetDeformationSteps(steps);
    geometry.flags |= GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD;
    return true;
}

uint32_t GetCacheDirtyCount(const HostObject* object)
{
    const HostObject* cache = object ? object->GetCache() : nullptr;
    if (!cache || IsIgnoredCacheOwner(object))
        return 0;
    return cache->GetDirty(DIRTYFLAGS_CACHE);
}

void DestroySceneGeometry(SceneGeometry*& geometry)
{
    kx::Delete(geometry);
}

GeometryFactory SetGeometryFactory(GeometryClass cls, GeometryFactory factory)
{
    // Exchange swaps and answers the old factory in one step, so two callers cannot both receive
    // the same predecessor.
    return g_factories[int(cls)].exchange(factory);
}

GeometryFactory GetGeometryFactory(GeometryClass cls)
{
    return g_factories[int(cls)].load();
}

bool MeshGeometryClassOf(const HostObject* object, GeometryClass& cls)
{
    if (!object)
        return false;
    // The first match wins, so a polygon object is Mesh whatever the later tests would say. Proxy
    // is not answered here, and cls is left untouched when the result is false.
    if (object->IsInstanceOf(TYPE_POLYGON))
        cls = GeometryClass::Mesh;
    else if (object->IsInstanceOf(TYPE_HAIR) || IsOrnatrixHair(object))
        cls = GeometryClass::Hair;
    else if (IsSplineSource(object)) // the mesh sources that give curves
        cls = GeometryClass::Curve;
    else
        return false;
    return true;
}
