// The update steps of a frame: Scene::Update with the per-kind item updates and the geometry
// source collection, and the per-sample, deformation and geometry steps that follow it.
#include "Scene.h"
#include "ScenePointCloud.h"
#include "SceneAssert.h"

#include "AOVBlockSink.h"
#include "AOVRecord.h"
#include "ProfileNodes.h"
#include "RenderStatus.h"
#include "SceneExtension.h"
#include "SceneItemKinds.h"
#include "SceneMaterials.h"
#include "SceneProxy.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Profiling nodes of the scene steps (node 2 times the whole update).
enum : int {
    // The scopes nest: node 14 runs inside 13, 17 and 18, as each of those steps collects its
    // sources, and 19 lies within 18. Their times must not be added up.
    PROFILE_GEOMETRY_EXTRACTION = 13,
    PROFILE_GEOMETRY_SOURCES = 14,
    PROFILE_OBJECT_UPDATE = 15,
    PROFILE_SAMPLE_UPDATE = 16,
    PROFILE_DEFORMATION_UPDATE = 17,
    PROFILE_GEOMETRY_UPDATE = 18,
    PROFILE_MESH_GEOMETRY_UPDATE = 19,
};

// These ids are matched against the host's types through IsInstanceOf, so they have to stay equal
// to the host's own values.
constexpr Int32 TYPE_POLYGON = 5100;
constexpr Int32 TYPE_HAIR = 1017305;
constexpr Int32 TYPE_PROXY = 1038649;
constexpr size_t kQueueNameLimit = 127;

// One of the two flags is enough. An object that only serves as a source still has to deliver its
// geometry, even without a valid transform of its own.
bool IsRenderable(const TrackedObject& t)
{
    return (t.flags & (TRACKED_VALID_TRANSFORM | TRACKED_SOURCE_ONLY)) != 0;
}

// An unknown name gives null and leaves the table as it was.
TrackedObject* FindTracked(TrackedObjectMap& table, const std::string& name)
{
    auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

// Null means the frame tracks nothing of this kind; callers then skip the kind or look up nothing.
TrackedObjectMap* TableOfKind(FrameInfo& frame, size_t kind)
{
    return kind < frame.objectSets.size() ? &frame.objectSets[kind] : nullptr;
}

size_t ExtensionCount(const FrameInfo& frame)
{
    return frame.sceneExtensions ? frame.sceneExtensions->size() : 0;
}

// Besides a missing list or an index past its end, an entry itself may be null, so callers test
// the result even inside a loop bounded by ExtensionCount.
SceneExtension* ExtensionAt(const FrameInfo& frame, size_t i)
{
    return frame.sceneExtensions && i < frame.sceneExtensions->size() ? (*frame.sceneExtensions)[i] : nullptr;
}

// The queue names of extension steps are cut like the fixed buffer they were made for.
std::string QueueName(const char* format, const std::string& typeName)
{
    std::string name = FormatStdString(format, typeName.c_str());
    // The cut applies to the finished text: a result of 150 characters keeps its first 127, so a
    // long type name can lose the words that follow it.
    if (name.size() > kQueueNameLimit)
        name.resize(kQueueNameLimit);
    return name;
}

std::string KeyText(uint64_t key)
{
    return std::to_string(key);
}

// The rotation of the unit quaternion as host axes.
Matrix RotationOf(const Quaternion& q)
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    Matrix m;
    m.off = Vector(0, 0, 0);
    m.v1 = Vector(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y));
    m.v2 = Vector(2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x));
    m.v3 = Vector(2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y));
    return m;
}



// Copies position by position, null entries included, so an index into one list is good for the
// other.
CustomAovTargetList AsTargets(const std::vector<AOVBlockSink*>& sinks)
{
    CustomAovTargetList targets;
    targets.reserve(sinks.size());
    for (AOVBlockSink* sink : sinks)
        targets.push_back(sink);
    return targets;
}

} // namespace

// --- geometry sources ---

bool IsMeshGeometrySource(const HostObject* object, const std::vector<Int32>*)
{
    if (!object)
        return false;
    GeometryClass cls;
    return object->IsInstanceOf(TYPE_POLYGON) || object->IsInstanceOf(TYPE_HAIR) || IsOrnatrixHair(object) ||
           MeshGeometryClassOf(object, cls);
}

bool IsProxyGeometrySource(const HostObject* object, const std::vector<Int32>*)
{
    return object && object->IsInstanceOf(TYPE_PROXY);
}

// A null list accepts every object, while an empty list accepts none, because any_of over nothing
// is false. Callers therefore turn an empty list into null when they mean every type.
bool MatchesExtensionTypes(const HostObject* object, const std::vector<Int32>* types)
{
    if (!object)
        return false;
    if (!types)
        return true;
    return std::any_of(types->begin(), types->end(), [object](Int32 t) { return object->IsInstanceOf(t); });
}

// Groups the accepted objects by the link id of their leaf, so objects that share a source end up
// as users of one request. The sorted sources and the map are walked side by side. With 2, 5, 7 in
// the map and sources 3, 5, 9, it erases 2, inserts 3, keeps 5, erases 7 and appends 9.
void Scene::CollectGeometrySources(GeometryRequestMap& out, TrackedObjectMap& table,
                                   bool (*accepts)(const HostObject*, const std::vector<Int32>*),
                                   const std::vector<Int32>* types, FrameInfo& frame)
{
    ProfileScope scope(frame.profileNodes, PROFILE_GEOMETRY_SOURCES);
    // Gathered and ordered by key first, so the map is filled front to back instead of being
    // searched for every record; records of one key keep the table's order.
    struct Source {
        uint64_t key;
        size_t order;
        TrackedObject* tracked;
    };
    std::vector<Source> sources;
    sources.reserve(table.size());
    for (auto& [name, tracked] : table) {
        if (!tracked)
            continue;
        HostObject* leaf = tracked->Leaf();
        SCENE_ASSERT(leaf != nullptr);
        if (!leaf || !IsRenderable(*tracked) || !accepts(leaf, types))
            continue;
        uint64_t linkId = 0;
        // Without a link there is no key to file the object under, so it is reported and left out;
        // the rest of the table is still collected.
        if (!tracker || !tracker->LeafLinkId(*tracked, linkId)) {
            SCENE_ASSERT(false);
            HostServices* h = kx::Host();
            // Without host services the message falls back to the type's number.
            std::string typeName = h ? h->GetTypeName(leaf->GetType()).ToUtf8() : std::to_string(leaf->GetType());
            LW_Log(LW_LOG_WARNING, "Object '%s' Type '%s', is not being tracked", tracked->longName.c_str(),
                   typeName.c_str());
            continue;
        }
        // The size is taken before the push, so order counts up from 0 in table order.
        sources.push_back(Source{linkId, sources.size(), tracked});
    }
    // std::sort doesn't keep equal elements in place, so the order field settles ties between
    // records of the same key.
    std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    // out may hold the last update's map: a key whose users are the same keeps its set, so an
    // unchanged scene allocates nothing. Its old members may be gone, so they are only compared
    // as addresses, never ordered.
    const TrackedObjectOrder before;
    // Two records are equivalent when neither sorts before the other, the same test the set itself
    // applies.
    auto equivalent = [&before](const TrackedObject* a, const TrackedObject* b) {
        return !before(a, b) && !before(b, a);
    };
    std::vector<TrackedObject*> group;
    auto at = out.begin();
    for (size_t i = 0; i < sources.size();) {
        const uint64_t key = sources[i].key;
        group.clear();
        for (; i < sources.size() && sources[i].key == key; ++i)
            group.push_back(sources[i].tracked);
        // The set's order; of equivalent records the first in the table's order, as an insert keeps.
        std::stable_sort(group.begin(), group.end(), before);
        // unique only removes neighbours, which is why the sort has to come first.
        group.erase(std::unique(group.begin(), group.end(), equivalent), group.end());
        // Keys below the current one have no source any more. They can be dropped on the way
        // because both sides run in ascending order.
        while (at != out.end() && at->first < key)
            at = out.erase(at);
        // The position reached is the right hint for the insert, so no search is needed. Other
        // entries stay where they are, along with their sets.
        if (at == out.end() || at->first != key)
            at = out.try_emplace(at, key);
        GeometryUserSet& users = at->second;
        // Sizes are compared first because equal is given no end for the set and would read past
        // it if the group were larger.
        if (users.size() != group.size() || !std::equal(group.begin(), group.end(), users.begin())) {
            users.clear();
            for (TrackedObject* record : group)
                users.insert(users.end(), record);
        }
        ++at;
    }
    // Removes the keys above the last source. If nothing was accepted, this empties the whole map.
    out.erase(at, out.end());
}

// --- the item updates of one kind ---

bool Scene::UpdateItemsOfKind(size_t kind, std::vector<TrackedObjectMap>& tracked, SceneItemTables& itemTables,
                              std::vector<SceneDeleteSet>& deleteTables, SceneUpdateContext& ctx, bool forced)
{
    if (kind >= tracked.size() || kind >= itemTables.size() || kind >= deleteTables.size())
        return true;
    TrackedObjectMap& t = tracked[kind];
    SceneItemTable& table = itemTables[kind];

    ItemTableChanges changes;
    CompareItemTable(table, t, changes);
    // New items come from the callback, and the kind's delete set is passed along for those that
    // have lost their object. Nothing is destroyed here, as registration may still need vanished
    // items.
    ApplyItemTableChanges(table, deleteTables[kind], changes,
                          [&](TrackedObject& record) { return CreateItemOfKind(kind, record, ctx); });

    ForEachMatchedItem(table, changes, [&](const std::string& name, SceneItem* item, TrackedObject* record) {
        // Set or cleared on every update because the object's role can change between frames. It
        // is done before the item's own Update, which then sees the current state.
        if (record->flags & TRACKED_SOURCE_ONLY)
            item->flags |= ITEMFLAG_SOURCE_ONLY;
        else
            item->flags &= ~ITEMFLAG_SOURCE_ONLY;
        // One failing item is logged and the rest still get their update; the function's result
        // doesn't show it.
        if (!item->Update(record, ctx, forced))
            LW_Log(LW_LOG_ERROR, "Object '%s': Update Failed.", name.c_str());
    });
    return true;
}

// Makes an item through the kind's factory and attaches it to its record. Every failure, be it a
// missing factory, an item of the wrong class or a refused attach, leaves ok false and ends at the
// same exit, which destroys the item and returns null.
SceneItem* Scene::CreateItemOfKind(size_t kind, TrackedObject& record, SceneUpdateContext& ctx)
{
    // Instances need their geometry; without it the object is simply not placed this frame.
    SceneGeometry* geometry = nullptr;
    if (kind == ITEM_MESH_INSTANCE || kind == ITEM_PROXY_INSTANCE) {
        // Relies on ExtractGeometry having run earlier in the same update, or on geometry kept
        // from before while it is frozen.
        geometry = FindGeometryByObject(kind, record.Leaf());
        if (!geometry)
            return nullptr;
    }
    SceneItemFactory factory = GetSceneItemFactory(kind);
    SceneItem* item = factory ? factory(kind) : nullptr;
    bool ok = false;
    switch (kind) {
    case ITEM_LIGHT:
        if (auto* light = dynamic_cast<SceneLight*>(item))
            ok = light->Attach(record);
        break;
    case ITEM_SKY:
        if (auto* environment = dynamic_cast<SceneEnvironment*>(item))
            ok = environment->Attach(record);
        break;
    case ITEM_ENVIRONMENT:
        if (auto* volume = dynamic_cast<SceneGlobalVolume*>(item))
            ok = volume->Attach(record);
        break;
    case ITEM_MESH_INSTANCE:
        if (auto* object = dynamic_cast<SceneObject*>(item))
            ok = object->Attach(record, dynamic_cast<SceneMeshBase*>(geometry));
        if (!ok)
            LW_Log(LW_LOG_ERROR, "Could not create Object");
        break;
    case ITEM_PROXY_INSTANCE:
        if (auto* proxy = dynamic_cast<SceneProxyInstance*>(item))
            ok = proxy->Attach(record, dynamic_cast<SceneProxyGeometry*>(geometry));
        if (!ok)
            LW_Log(LW_LOG_ERROR, "Could not create Proxy");
        break;
    case ITEM_POINT_CLOUD:
        if (auto* cloud = dynamic_cast<ScenePointCloud*>(item))
            ok = CreatePointCloudItem(*cloud, record, ctx);
        break;
    // Extension kinds don't come this way; Scene::Update sends them to UpdateExtensionItems.
    default:
        SCENE_ASSERT(false);
        break;
    }
    // A factory that made an item of another kind is a fault of its installer.
    SCENE_ASSERT(!item || ok || kind == ITEM_MESH_INSTANCE || kind == ITEM_PROXY_INSTANCE || kind == ITEM_POINT_CLOUD);
    if (!ok) {
        DestroySceneItem(item);
        return nullptr;
    }
    return item;
}

// Starts a cloud from a single record, keyed by the link id of its leaf. Without a link there is
// no key, and the item is refused.
bool Scene::CreatePointCloudItem(ScenePointCloud& item, TrackedObject& record, SceneUpdateContext& ctx)
{
    const ObjectLink* link = tracker ? tracker->FindLink(record.Leaf()) : nullptr;
    SCENE_ASSERT(link != nullptr);
    if (!link)
        return false;
    // The set lives only until this function returns, so FirstUpdate can use it only during the
    // call.
    TrackedObjectSet instances;
    ObjectRefSetInsert(instances, &record);
    return item.FirstUpdate(instances, uint64_t(link->linkId), ctx);
}

// --- Scene::Update ---

void Scene::ReapplyCustomAovBindings(std::vector<AOVBlockSink*>* sinks)
{
    if (!sinks)
        return;
    for (const CustomAovBinding& binding : customAovBindings) {
        // The list may be shorter than the one the binding was made for; an index outside it is
        // passed over.
        if (binding.sinkIndex < 0 || size_t(binding.sinkIndex) >= sinks->size())
            continue;
        AOVBlockSink* sink = (*sinks)[size_t(binding.sinkIndex)];
        const AOVRecord* record = sink ? sink->GetAOVRecord() : nullptr;
        SCENE_ASSERT(record && record->type == AOV_TYPE_CUSTOM_ID);
        // At this index there may now be a sink for something other than a custom id, which must
        // not receive the material.
        if (!record || record->type != AOV_TYPE_CUSTOM_ID)
            continue;
        sink->SetCustomMaterial(binding.shader, binding.materialId);
    }
}

// Turns the default light by the rotation between the given direction and (0, 0, -1), placed in
// the camera's space. A direction that already is (0, 0, -1) needs no turn, so the light then
// points as the camera does.
void Scene::UpdateDefaultLightTransform(FrameInfo& frame)
{
    auto* light = dynamic_cast<SceneLight*>(defaultLight);
    if (!light || !light->coreLight || !light->IsActive())
        return;
    Vector from = frame.defaultLightDirection;
    Vector to(0, 0, -1);
    Quaternion q;
    // Without a view direction the light keeps the camera's orientation.
    if (from.x != 0.0 || from.y != 0.0 || from.z != 0.0)
        RotationBetweenVectors(q, from, to);
    light->SetTransform(MultiplyMatrix(frame.cameraMatrix, RotationOf(q)), frame.colorConverter);
}

// Updates once more the items that depend on materials: lights with an assigned material, skies
// with a sun material and all environment items. It must follow UpdateMaterials. The direct
// indexing relies on ResizeTables having made room for the built-in kinds.
void Scene::UpdateSecondPass(FrameInfo& frame, SceneUpdateContext& ctx)
{
    auto updateItem = [&](size_t kind, const std::string& name, SceneItem* item) {
        TrackedObjectMap* table = TableOfKind(frame, kind);
        TrackedObject* record = table ? FindTracked(*table, name) : nullptr;
        // Items whose object has vanished are still in the table at this point, so a missing
        // record is normal and only worth a debug message.
        if (!record) {
            LW_Log(LW_LOG_DEBUGVERBOSE, "Object '%s': does not exist in the current sub-frame.", name.c_str());
            return;
        }
        if (!item->Update(record, ctx, forcedUpdate))
            LW_Log(LW_LOG_ERROR, "Object '%s': Update Failed.", name.c_str());
    };
    for (auto& [name, item] : items[ITEM_LIGHT])
        if (auto* light = dynamic_cast<SceneLight*>(item); light && light->materialAssigned)
            updateItem(ITEM_LIGHT, name, item);
    for (auto& [name, item] : items[ITEM_SKY])
        if (auto* environment = dynamic_cast<SceneEnvironment*>(item); environment && environment->sunMaterial)
            updateItem(ITEM_SKY, name, item);
    for (auto& [name, item] : items[ITEM_ENVIRONMENT])
        if (item)
            updateItem(ITEM_ENVIRONMENT, name, item);
}

// Collects for each kind which sources are wanted and by whom, then has their geometry made. It
// runs before the object items are updated, because a new instance can't be created until its
// geometry is found.
void Scene::ExtractGeometry(FrameInfo& frame, SceneUpdateContext& ctx)
{
    SetRenderStatus(frame.reporter, "Extracting Geometry");
    ProfileScope scope(frame.profileNodes, PROFILE_GEOMETRY_EXTRACTION);
    // Each kind's requests stay for the next update, which then rebuilds only what changed.
    const size_t kinds = std::max(items.size(), size_t(ITEM_PROXY_INSTANCE) + 1);
    // The size covers at least the mesh and proxy kinds, so both can be indexed directly. Resizing
    // comes before any reference into the vector is taken, since growth could move the elements.
    geometryRequests.resize(kinds);
    // Marks the kinds whose requests were renewed in this run; the others are emptied at the end.
    std::vector<bool> collected(kinds, false);
    if (TrackedObjectMap* meshes = TableOfKind(frame, ITEM_MESH_INSTANCE)) {
        GeometryRequestMap& requests = geometryRequests[ITEM_MESH_INSTANCE];
        CollectGeometrySources(requests, *meshes, &IsMeshGeometrySource, nullptr, frame);
        collected[ITEM_MESH_INSTANCE] = true;
        CreateMeshes(requests, ctx);
    }
    if (TrackedObjectMap* proxies = TableOfKind(frame, ITEM_PROXY_INSTANCE)) {
        GeometryRequestMap& requests = geometryRequests[ITEM_PROXY_INSTANCE];
        CollectGeometrySources(requests, *proxies, &IsProxyGeometrySource, nullptr, frame);
        collected[ITEM_PROXY_INSTANCE] = true;
        CreateProxies(requests, ctx);
    }
    for (size_t i = 0; i < ExtensionCount(frame); ++i) {
        SceneExtension* extension = ExtensionAt(frame, i);
        std::vector<Int32> types;
        const size_t kind = SceneItemTypeOfExtension(frame, i);
        TrackedObjectMap* table = TableOfKind(frame, kind);
        // An extension is left out if its kind has no tracked table or no geometry bucket, or if
        // its object types can't be read.
        if (!extension || !table || kind >= geometryBuckets.size() || kind >= kinds ||
            !ObjectTypesOf(*extension, types))
            continue;
        GeometryRequestMap& requests = geometryRequests[kind];
        // An extension that lists no types takes every object of its table, which the collection
        // expects as null.
        CollectGeometrySources(requests, *table, &MatchesExtensionTypes, types.empty() ? nullptr : &types, frame);
        collected[kind] = true;
        CreateBucketGeometries(kind, *extension, requests, ctx);
    }
    // What no table asked for this time holds records that may be gone.
    for (size_t kind = 0; kind < kinds; ++kind)
        if (!collected[kind])
            geometryRequests[kind].clear();
}

// Brings the items and materials up to the frame. The camera and default light are updated at
// every level; a level of 2 or less then stops unless forced. The full path runs lights, sky,
// environment, materials, the second pass, geometry and last the objects. It returns false only if
// the default materials can't be made.
bool Scene::Update(FrameInfo& frame, std::vector<AOVBlockSink*>* sinks)
{
    ProfileScope scope(frame.profileNodes, PROFILE_SCENE_UPDATE);

    // Takes the larger of what the frame brings and what the built-in kinds plus extensions need.
    // Two extensions therefore have tables even if the frame tracks none of their objects.
    const size_t kinds = std::max(frame.objectSets.size(), kBuiltInItemKinds + ExtensionCount(frame));
    ResizeTables(kinds);
    // Every update starts with an empty schedule, and the comparisons below fill it again. On the
    // short path it stays empty, so nothing is destroyed after such a frame.
    for (SceneDeleteSet& set : deleteSets)
        set.clear();

    if (!defaultMaterialsCreated) {
        // On failure the flag stays false, so the next update tries again. updatedOnce isn't set
        // by such a run either.
        if (!CreateDefaultMaterials(*this, frame))
            return false;
        defaultMaterialsCreated = true;
    }
    updatedOnce = true;

    camera.Update(frame);
    UpdateDefaultLightTransform(frame);

    if (!forcedUpdate) {
        const bool frozenNow = frame.iprOptions.freezeGeometry != 0;
        // Changes made while the geometry was frozen were not extracted, so leaving that state
        // forces a full update. Going from 1 to 0 sets forcedUpdate; 0 to 1 and 1 to 1 only log.
        if (geometryFrozen && !frozenNow) {
            LW_Log(LW_LOG_DEBUG, "Scene: UnFreeze Geometry");
            forcedUpdate = true;
        } else if (geometryFrozen && frozenNow) {
            LW_Log(LW_LOG_DEBUG, "Scene: Geometry Frozen");
        } else if (frozenNow) {
            LW_Log(LW_LOG_DEBUG, "Scene: Freeze Geometry");
        }
        // Stored after the comparison above, which needs the previous state.
        geometryFrozen = frozenNow;
        if (!forcedUpdate && frame.updateLevel <= 2) {
            ReapplyCustomAovBindings(sinks);
            return true;
        }
    }

    // RegisterObjects falls back on this shader when no sky is chosen. It is cleared before the
    // materials run, so one from an earlier update can't linger.
    globalEnvironmentMaterialShader = nullptr;
    SceneUpdateContext ctx = MakeUpdateContext(frame);
    // Materials look up the lights and objects they link among the items made before them.
    frame.sceneItems = &items;

    const SceneScale& scale = frame.sceneScale;
    // The tolerance is the spacing of doubles just above 1, so only a scale that is equal up to
    // rounding passes: 1.0 against 1.001 counts as a change. The two mode fields must match as
    // well.
    const bool sameScale = std::fabs(scale.scale - sceneScale.scale) < 2.220446049250313e-16 &&
                           scale.changed == sceneScale.changed && scale.legacyMode == sceneScale.legacyMode;
    if (!sameScale) {
        // Existing geometry was built with the old scale. Each one is marked for rebuilding, and
        // the update is forced so that none of the later steps is skipped.
        for (GeometryBucket& bucket : geometryBuckets)
            for (auto& [key, geometry] : bucket)
                if (geometry)
                    geometry->flags |= GEOMETRY_REBUILD;
        forcedUpdate = true;
        sceneScale = scale;
    }
    if (forcedUpdate)
        LW_Log(LW_LOG_DEBUGVERBOSE, "Scene: Forced Update");

    // Each attribute gets an empty map to be filled later. A repeated attribute adds nothing, as
    // emplace keeps the first.
    cryptomatteNames.clear();
    for (const std::string& attribute : frame.copiedMap)
        cryptomatteNames.emplace(attribute, AttributeTextMap());

    LW_Log(LW_LOG_DEBUGVERBOSE, "Scene: Export Scale: %.4f", scale.scale);

    SetRenderStatus(frame.reporter, "Updating Lights");
    UpdateItemsOfKind(ITEM_LIGHT, frame.objectSets, items, deleteSets, ctx, forcedUpdate);
    SetRenderStatus(frame.reporter, "Updating Environment");
    UpdateItemsOfKind(ITEM_SKY, frame.objectSets, items, deleteSets, ctx, forcedUpdate);
    // RegisterObjects chooses the volume again; until then no pointer to last frame's item is
    // kept.
    globalVolumeItem = nullptr;
    UpdateItemsOfKind(ITEM_ENVIRONMENT, frame.objectSets, items, deleteSets, ctx, forcedUpdate);
    CustomAovTargetList targets;
    if (sinks)
        targets = AsTargets(*sinks);
    // Null tells the materials that there are no sinks at all, as distinct from an empty list.
    UpdateMaterials(*this, frame, sinks ? &targets : nullptr);

    // Has to come after UpdateMaterials, since it exists to pass new material results on to lights
    // and skies.
    UpdateSecondPass(frame, ctx);

    // While the geometry is frozen no new geometry is made, so a new object can only be placed if
    // its geometry is already there. A forced update overrides the freeze.
    if (forcedUpdate || !frame.iprOptions.freezeGeometry)
        ExtractGeometry(frame, ctx);

    SetRenderStatus(frame.reporter, "Updating Objects");
    {
        ProfileScope objects(frame.profileNodes, PROFILE_OBJECT_UPDATE);
        if (TrackedObjectMap* clouds = TableOfKind(frame, ITEM_POINT_CLOUD))
            MarkPointCloudSources(*clouds, ctx);
        // Mesh and proxy instances come after the extraction because creating them looks up their
        // geometry.
        UpdateItemsOfKind(ITEM_MESH_INSTANCE, frame.objectSets, items, deleteSets, ctx, forcedUpdate);
        UpdateItemsOfKind(ITEM_PROXY_INSTANCE, frame.objectSets, items, deleteSets, ctx, forcedUpdate);
        UpdateItemsOfKind(ITEM_POINT_CLOUD, frame.objectSets, items, deleteSets, ctx, forcedUpdate);
        for (size_t i = 0; i < ExtensionCount(frame); ++i)
            if (SceneExtension* extension = ExtensionAt(frame, i))
                UpdateExtensionItems(SceneItemTypeOfExtension(frame, i), *extension, frame.objectSets, items,
                                     deleteSets, ctx, forcedUpdate);
    }
    return true;
}

// --- motion samples, deformation, geometry ---

void UpdateSamples(Scene& scene, FrameInfo& frame, int32_t sampleIndex)
{
    ProfileScope scope(frame.profileNodes, PROFILE_SAMPLE_UPDATE);
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);

    uint32_t signature = 0;
    // The signature is compared with the one from the previous call, so cameraChanged tells
    // whether the camera differs from the last sample and not from the last frame.
    scene.camera.UpdateSamples(frame, uint32_t(std::max(sampleIndex, 0)), signature);
    const int32_t state = int32_t(signature);
    scene.cameraChanged = state != scene.cameraSampleState ? 1 : 0;
    scene.cameraSampleState = state;

    // The camera is sampled at every level, but the items need at least level 2 or a forced
    // update.
    if (!scene.forcedUpdate && frame.updateLevel <= 1)
        return;

    SetRenderStatus(frame.reporter, "Updating Transforms");
    std::vector<size_t> kinds{size_t(ITEM_LIGHT), size_t(ITEM_ENVIRONMENT), size_t(ITEM_MESH_INSTANCE),
                              size_t(ITEM_PROXY_INSTANCE)};
    for (size_t i = 0; i < ExtensionCount(frame); ++i)
        kinds.push_back(SceneItemTypeOfExtension(frame, i));
    // Point clouds are sampled last, after the built-in kinds above and the extensions.
    kinds.push_back(ITEM_POINT_CLOUD);

    int missing = 0;
    for (size_t kind : kinds) {
        if (kind >= scene.items.size())
            continue;
        TrackedObjectMap* table = TableOfKind(frame, kind);
        for (auto& [name, item] : scene.items[kind]) {
            TrackedObject* record = table ? FindTracked(*table, name) : nullptr;
            // An item without a record keeps the samples it already has. Such items are only
            // counted, so the log gets one line for each call and not one for each item.
            if (!record || !item) {
                ++missing;
                continue;
            }
            item->UpdateSamples(record, ctx, uint32_t(std::max(sampleIndex, 0)));
        }
    }
    if (missing > 0)
        LW_Log(LW_LOG_DEBUG, "UpdateSamples: %d objects could not be found in the current sub-frame.", missing);
}

namespace {

// The deformation step of one bucket: rebuild at the first deformation sample, then sample.
// typeName is null for meshes, whose messages have their own wording.
void SampleBucket(Scene& scene, GeometryBucket& bucket, const GeometryRequestMap& sources,
                  const std::vector<MotionDeformEntry>& entries, uint32_t d0, FrameInfo& frame,
                  SceneUpdateContext& ctx, const char* typeName)
{
    for (auto& [key, geometry] : bucket) {
        SCENE_ASSERT(geometry != nullptr);
        if (!geometry || !(geometry->flags & GEOMETRY_IN_USE))
            continue;
        auto found = sources.find(key);
        const std::string keyText = KeyText(key);
        // The object isn't there in this sub-frame, so the geometry keeps the samples taken so
        // far.
        if (found == sources.end()) {
            if (typeName)
                LW_Log(LW_LOG_DEBUGVERBOSE, "UpdateDeformation: %s %s does not exist in the current sub-frame.",
                       typeName, keyText.c_str());
            else
                LW_Log(LW_LOG_DEBUGVERBOSE, "UpdateDeformation: Mesh %s does not exist in the current sub-frame.",
                       keyText.c_str());
            continue;
        }
        const GeometryUserSet& instances = found->second;
        // Must come before the test of deformationSteps below, as it sets up the motion mode from
        // the frame's current settings. Later samples keep the mode chosen at index 0.
        if (d0 == 0)
            RefreshMotionMode(*geometry, instances, frame.motion.transformSteps > 1, frame.motion.deformationBlur,
                              frame.motion.deformSteps);
        // Geometry with one step or none belongs to UpdateBucket, which in turn skips two and
        // more. A step count of 1 goes there and 3 stays here, so none is handled twice.
        if (geometry->deformationSteps <= 1)
            continue;
        // The base shape is built once, with the first sample; calls that start at a higher index
        // only add samples to it.
        if (d0 == 0 && !geometry->Update(instances, ctx)) {
            if (typeName)
                LW_Log(LW_LOG_ERROR, "UpdateDeformation: Could not update %s %s", typeName, keyText.c_str());
            else
                LW_Log(LW_LOG_ERROR, "UpdateDeformation: Could not update Mesh %s", keyText.c_str());
        }
        // Deferred geometry is only noted here and worked on in RunQueue; any other is sampled at
        // once on the calling thread.
        if (geometry->flags & GEOMETRY_DEFERRED) {
            GeometryWorkItem item;
            item.instances = &instances;
            item.geometry = geometry;
            item.context = &ctx;
            item.sample = &entries;
            item.mode = WORK_SAMPLE;
            scene.geometryQueue.Add(item);
        } else if (!geometry->SampleDeformation(instances, entries, ctx)) {
            if (typeName)
                LW_Log(LW_LOG_ERROR, "Could not sample deformation for %s %s", typeName, keyText.c_str());
            else
                LW_Log(LW_LOG_ERROR, "Could not sample deformation for mesh %s", keyText.c_str());
        }
    }
}

// The geometry step of one bucket for geometry that is not deformation-blurred.
void UpdateBucket(Scene& scene, GeometryBucket& bucket, const GeometryRequestMap& sources,
                  SceneUpdateContext& ctx, const std::string& typeName)
{
    for (auto& [key, geometry] : bucket) {
        SCENE_ASSERT(geometry != nullptr);
        // Geometry with two or more deformation steps was already built and sampled by
        // SampleBucket.
        if (!geometry || !(geometry->flags & GEOMETRY_IN_USE) || geometry->deformationSteps >= 2)
            continue;
        const std::string keyText = KeyText(key);
        auto found = sources.find(key);
        if (found == sources.end()) {
            LW_Log(LW_LOG_DEBUGVERBOSE, "UpdateGeometry: %s %s does not exist in the current sub-frame.",
                   typeName.c_str(), keyText.c_str());
            continue;
        }
        // The address of the set stays good while the queue waits, because the map isn't touched
        // until the queue has run.
        if (geometry->flags & GEOMETRY_DEFERRED) {
            GeometryWorkItem item;
            item.instances = &found->second;
            item.geometry = geometry;
            item.context = &ctx;
            item.mode = WORK_UPDATE;
            scene.geometryQueue.Add(item);
        } else if (!UpdateGeometry(*geometry, found->second, ctx, nullptr)) {
            LW_Log(LW_LOG_ERROR, "UpdateGeometry: Could not update %s %s", typeName.c_str(), keyText.c_str());
        }
    }
}

// Runs what was queued and then empties the queue, whose items point at locals of the caller.
// Leaving them in would let a later run follow pointers to objects that no longer exist.
void RunQueue(Scene& scene, FrameInfo& frame, bool parallel, const std::string& name)
{
    scene.geometryQueue.RunGeometryItems(scene.pool, parallel, frame.evaluationThread, name.c_str());
    scene.geometryQueue.Clear();
}

} // namespace

// Called with the deformation samples of one sub-frame. Meshes are handled first, then each
// extension on its own, and each group's queue is finished before the next group's sources are
// collected.
void UpdateDeformation(Scene& scene, FrameInfo& frame, const std::vector<MotionDeformEntry>& entries)
{
    ProfileScope scope(frame.profileNodes, PROFILE_DEFORMATION_UPDATE);
    SetRenderStatus(frame.reporter, "Updating Deformations");
    SCENE_ASSERT(!entries.empty());
    // Without entries there is no front element to read below.
    if (entries.empty())
        return;
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    scene.geometryQueue.Clear();

    // The entries need not be sorted. Indexes 2, 0, 1 give 0, so the geometry is rebuilt before it
    // is sampled; indexes 3, 4 give 3, and it is only sampled.
    uint32_t d0 = entries.front().index;
    for (const MotionDeformEntry& e : entries)
        d0 = std::min(d0, e.index);
    const bool parallel = frame.parallelGeometry;

    // A local map for this sub-frame; the requests that ExtractGeometry keeps in the scene are
    // left as they are.
    GeometryRequestMap sources;
    if (TrackedObjectMap* meshes = TableOfKind(frame, ITEM_MESH_INSTANCE))
        scene.CollectGeometrySources(sources, *meshes, &IsMeshGeometrySource, nullptr, frame);
    if (ITEM_MESH_INSTANCE < scene.geometryBuckets.size())
        SampleBucket(scene, scene.geometryBuckets[ITEM_MESH_INSTANCE], sources, entries, d0, frame, ctx, nullptr);
    RunQueue(scene, frame, parallel, "Deformation Update");

    // Extension geometry is found among its own kind's tracked objects, as the geometry step
    // finds it; the mesh collection never holds it.
    for (size_t i = 0; i < ExtensionCount(frame); ++i) {
        SceneExtension* extension = ExtensionAt(frame, i);
        const size_t kind = SceneItemTypeOfExtension(frame, i);
        TrackedObjectMap* table = TableOfKind(frame, kind);
        if (!extension || !table || kind >= scene.geometryBuckets.size())
            continue;
        const std::string typeName = extension->TypeName();
        std::vector<Int32> types;
        ObjectTypesOf(*extension, types);
        // Lives for one pass of the loop. The RunQueue call at the end of the pass has to stay
        // inside it, as queued work points at these sets.
        GeometryRequestMap extensionSources;
        scene.CollectGeometrySources(extensionSources, *table, &MatchesExtensionTypes,
                                     types.empty() ? nullptr : &types, frame);
        scene.geometryQueue.Clear();
        SampleBucket(scene, scene.geometryBuckets[kind], extensionSources, entries, d0, frame, ctx,
                     typeName.c_str());
        // Extension work is always run with the parallel switch off, whatever the frame asks for.
        RunQueue(scene, frame, false, QueueName("%s Deformation Update", typeName));
    }
}

// Updates geometry without deformation blur in four groups: meshes, point clouds, proxies,
// extensions. It runs at level 3 unless the geometry is frozen, or whenever the update is forced;
// level 3 with frozen geometry and no force returns at once.
void UpdateGeometry(Scene& scene, FrameInfo& frame)
{
    if (!scene.forcedUpdate && !(frame.updateLevel == 3 && !frame.iprOptions.freezeGeometry))
        return;
    ProfileScope scope(frame.profileNodes, PROFILE_GEOMETRY_UPDATE);
    SetRenderStatus(frame.reporter, "Updating Geometry");
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    const bool parallel = frame.parallelGeometry;
    scene.geometryQueue.Clear();

    // One map serves all groups in turn. Each clear below comes after the previous group's queue
    // has run, because queued items hold addresses of the sets inside it.
    GeometryRequestMap sources;
    {
        ProfileScope meshScope(frame.profileNodes, PROFILE_MESH_GEOMETRY_UPDATE);
        if (TrackedObjectMap* meshes = TableOfKind(frame, ITEM_MESH_INSTANCE))
            scene.CollectGeometrySources(sources, *meshes, &IsMeshGeometrySource, nullptr, frame);
        if (ITEM_MESH_INSTANCE < scene.geometryBuckets.size())
            UpdateBucket(scene, scene.geometryBuckets[ITEM_MESH_INSTANCE], sources, ctx, "Mesh");
        RunQueue(scene, frame, parallel, "Mesh Geometry Update");
    }

    sources.clear();
    // The null type list accepts any object, so every renderable, linked record of the cloud table
    // becomes a source.
    if (TrackedObjectMap* clouds = TableOfKind(frame, ITEM_POINT_CLOUD))
        scene.CollectGeometrySources(sources, *clouds, &MatchesExtensionTypes, nullptr, frame);
    if (ITEM_POINT_CLOUD < scene.items.size()) {
        for (auto& [name, item] : scene.items[ITEM_POINT_CLOUD]) {
            auto* cloud = dynamic_cast<ScenePointCloud*>(item);
            if (!cloud)
                continue;
            // Clouds are reached through their items and not through a bucket; the key kept in the
            // item leads to its users.
            auto found = sources.find(cloud->geometryKey);
            if (found == sources.end()) {
                LW_Log(LW_LOG_DEBUGVERBOSE, "UpdateGeometry: %s %s does not exist in the current sub-frame.",
                       "PointCloud", KeyText(cloud->geometryKey).c_str());
                continue;
            }
            // All geometries of a cloud share the same set of users. They are queued without
            // looking at the deferred flag, unlike meshes and proxies.
            for (size_t g = 0; g < cloud->GetGeometryCount(); ++g) {
                SceneGeometry* geometry = cloud->GetGeometry(g);
                if (!geometry)
                    continue;
                GeometryWorkItem work;
                work.instances = &found->second;
                work.geometry = geometry;
                work.context = &ctx;
                work.mode = WORK_UPDATE;
                scene.geometryQueue.Add(work);
            }
        }
    }
    RunQueue(scene, frame, parallel, "PointCloud");

    // Only possible now that the cloud queue has run; before that, its items still pointed into
    // this map.
    sources.clear();
    if (TrackedObjectMap* proxies = TableOfKind(frame, ITEM_PROXY_INSTANCE))
        scene.CollectGeometrySources(sources, *proxies, &IsProxyGeometrySource, nullptr, frame);
    if (ITEM_PROXY_INSTANCE < scene.geometryBuckets.size())
        UpdateBucket(scene, scene.geometryBuckets[ITEM_PROXY_INSTANCE], sources, ctx, "Proxy");
    // Proxies run with the parallel switch off, while meshes and point clouds follow the frame's
    // setting.
    RunQueue(scene, frame, false, "Proxy Geometry Update");

    for (size_t i = 0; i < ExtensionCount(frame); ++i) {
        SceneExtension* extension = ExtensionAt(frame, i);
        const size_t kind = SceneItemTypeOfExtension(frame, i);
        TrackedObjectMap* table = TableOfKind(frame, kind);
        std::vector<Int32> types;
        // An extension whose types can't be read is left out, as in ExtractGeometry, so no
        // geometry is updated with sources it never asked for.
        if (!extension || !table || kind >= scene.geometryBuckets.size() || !ObjectTypesOf(*extension, types))
            continue;
        const std::string typeName = extension->TypeName();
        sources.clear();
        scene.CollectGeometrySources(sources, *table, &MatchesExtensionTypes, types.empty() ? nullptr : &types, frame);
        scene.geometryQueue.Clear();
        UpdateBucket(scene, scene.geometryBuckets[kind], sources, ctx, typeName);
        // Finishes this extension's work before the next pass clears the map and collects the
        // sources of the next one.
        RunQueue(scene, frame, false, QueueName("%s Geometry Update", typeName));
    }
}
