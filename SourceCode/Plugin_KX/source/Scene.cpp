/*
 * Builds, looks up and tears down the contents of a translated scene: items stored by object name
 * and geometry stored by link id, both in vectors indexed by kind. Geometry is created first, one
 * bucket at a time, through a shared routine that keeps what is present, makes what is requested
 * and missing, and passes deferred updates to geometryQueue. Extension items are then compared by
 * name with the frame's tracked objects in one merge pass, and each new item looks up the geometry
 * made before it. Vanished items are just scheduled by name in the delete sets. Teardown destroys
 * items before geometry, because an instance holds a reference on its geometry.
 */
#include "Scene.h"
#include "SceneAssert.h"

#include "ProxyHeaderInfo.h"
#include "Proxy/Proxy.h"
#include "SceneExtension.h"
#include "SceneProxy.h"
#include "WorkerPool.h"
#include "base/Utils.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// The frame's per-kind tables hold records of the tracker's pool.
TrackedObject* TrackedOf(TrackedObject* t)
{
    return t;
}

// A record is renderable with a valid transform or as a source-only record.
bool IsRenderable(const TrackedObject& t)
{
    return (t.flags & (TRACKED_VALID_TRANSFORM | TRACKED_SOURCE_ONLY)) != 0;
}

// Guards g_collectors, which all scenes of the process share. Callers work on the copy from
// Collectors(), so no collector runs while the mutex is held.
std::mutex g_collectorsMutex;
PointCloudSourceCollectors g_collectors;

PointCloudSourceCollectors Collectors()
{
    std::lock_guard<std::mutex> lock(g_collectorsMutex);
    return g_collectors;
}

void DestroyItemTable(SceneItemTable& table)
{
    for (auto& [name, item] : table)
        DestroySceneItem(item);
    table.clear();
}

void DestroyBucket(GeometryBucket& bucket)
{
    for (auto& [key, geometry] : bucket) {
        // CreateGeometries stores no null geometry, so a null entry means that rule was broken
        // elsewhere; it is asserted and then skipped.
        SCENE_ASSERT(geometry != nullptr);
        if (geometry)
            DestroySceneGeometry(geometry);
    }
    bucket.clear();
}

// The item kind of an instance is also the index of its geometry bucket: 0 for meshes and 2 for
// proxies in both vectors.
constexpr size_t kMeshBucket = ITEM_MESH_INSTANCE;
constexpr size_t kProxyBucket = ITEM_PROXY_INSTANCE;

} // namespace

// --- records of the tables ---

void DestroyBakedShaderRecord(BakedShaderRecord*& record)
{
    kx::Delete(record);
}

void ClearCoreScene(LWScene* scene)
{
    if (!scene)
        return;
    scene->RemoveAllLights();
    scene->RemoveAllMeshes();
    scene->RemoveAllMeshInstances();
    scene->RemoveAllMaterialOverrides();
    scene->RemoveAllProxies();
    scene->RemoveAllProxyInstances();
    scene->RemoveAllVolumes();
    scene->RemoveAllPointClouds();
    scene->RemoveAllTraceSets();
}

void SetPointCloudSourceCollectors(const PointCloudSourceCollectors& collectors)
{
    // All three pointers are replaced under one lock, so a copy taken by Collectors() cannot mix
    // old and new ones.
    std::lock_guard<std::mutex> lock(g_collectorsMutex);
    g_collectors = collectors;
}

// --- construction, tables, clearing ---

Scene::Scene()
{
    cryptomatteNames.max_load_factor(1.0f);
    cryptomatteNames.rehash(8);
}

Scene::~Scene()
{
    // The owner clears the Scene first; whatever is left is not leaked.
    if (coreScene || !items.empty() || !geometryBuckets.empty() || defaultLight || !materialInfos.empty())
        Clear();
}

bool Scene::Init(ObjectTracker* objectTracker, WorkerPool* workerPool)
{
    SCENE_ASSERT(coreScene == nullptr);
    // A core scene that is already there is kept, since overwriting the pointer would lose it.
    if (!coreScene)
        coreScene = LW_Scene_New();
    // On a new or cleared Scene, tracker and pool are still null at this point, so IsReady() stays
    // false after a failure.
    if (!coreScene || !camera.Create())
        return false;
    tracker = objectTracker;
    pool = workerPool;
    // These flags return to the values they have in a new Scene, so one that is initialised again
    // after Clear starts the same way.
    defaultMaterialsCreated = false;
    updatedOnce = false;
    forcedUpdate = true;
    geometryFrozen = false;
    cameraChanged = 1;
    sceneScale = SceneScale();
    geometryQueue.Clear();
    customAovBindings.clear();
    ResetGlobalShaderMembers();
    return true;
}

// Forgets the shaders without telling the core, which Clear does separately through the
// SetCoreGlobal functions. globalVolumeItem is not owned, so dropping the pointer frees nothing.
void Scene::ResetGlobalShaderMembers()
{
    globalEnvironmentMaterialShader = nullptr;
    environmentShader = nullptr;
    environmentVector = LWVector4{};
    volumeShader = nullptr;
    globalVolumeItem = nullptr;
}

void Scene::Clear()
{
    // The core's global shaders are shared by the whole process, so they are detached before the
    // objects that may have supplied them are destroyed.
    SetCoreGlobalEnvironment(nullptr, LWVector4{});
    SetCoreGlobalVolume(nullptr);

    // Items first: instances give back their reference on the geometry.
    for (auto& table : items)
        DestroyItemTable(table);
    // The sets hold names, not items; the items they named went with the tables above.
    for (auto& set : deleteSets)
        set.clear();
    DestroySceneItem(defaultLight);

    for (auto& [path, info] : proxyHeaders)
        DestroyProxyHeaderInfo(info);
    proxyHeaders.clear();

    for (auto& bucket : geometryBuckets)
        DestroyBucket(bucket);
    // This vector shrinks to nothing, while items and deleteSets keep their length and lose just
    // their contents. CreateGeometries refuses every bucket until ResizeTables has run again.
    geometryBuckets.clear();
    geometryRequests.clear();

    globalEnvironmentMaterialShader = nullptr;
    // Each pointer is nulled after its release, so running Clear again releases nothing twice.
    for (LWMaterial** m : {&defaultMaterial, &defaultMaterial2}) {
        if (*m)
            LW_Material_Release(*m);
        *m = nullptr;
    }
    for (LWShaderNode** s : {&defaultShaderA, &defaultShaderB, &defaultShaderC, &defaultShaderD}) {
        if (*s)
            LW_ShaderNode_Release(*s);
        *s = nullptr;
    }

    for (auto& [material, info] : materialInfos)
        DestroyMaterialInfo(info);
    materialInfos.clear();
    customAovMaterials.Clear();
    for (auto& [key, record] : bakedShaders)
        DestroyBakedShaderRecord(record);
    bakedShaders.clear();

    geometryQueue.Clear();
    camera.Release();
    if (coreScene) {
        ClearCoreScene(coreScene);
        LW_Scene_Delete(coreScene);
        coreScene = nullptr;
    }

    defaultMaterialsCreated = false;
    updatedOnce = false;
    // Tracker and pool belong to the render context, so the pointers are dropped and nothing is
    // freed. Without a tracker, FindGeometryByObject finds nothing.
    tracker = nullptr;
    pool = nullptr;
    ResetGlobalShaderMembers();
    customAovBindings.clear();
}

// Empties the tables from kind upwards but leaves the vectors' lengths alone. All items go in a
// first loop and the geometry in a second, because items give back their geometry references when
// destroyed. With ten kinds and kind 8, items 8 and 9 go first, then buckets 8 and 9.
void Scene::DestroyTablesFrom(size_t kind)
{
    for (size_t k = kind; k < items.size(); ++k) {
        DestroyItemTable(items[k]);
        // An item of a dropped kind may have been the global volume.
        if (globalVolumeItem && k == ITEM_ENVIRONMENT)
            globalVolumeItem = nullptr;
    }
    // Bounded by its own size, because Clear leaves geometryBuckets shorter than items.
    for (size_t k = kind; k < geometryBuckets.size(); ++k)
        DestroyBucket(geometryBuckets[k]);
}

// Growing destroys nothing, since the loops of DestroyTablesFrom then start past the last table. A
// resize may move the tables, so references to them must be fetched again.
void Scene::ResizeTables(size_t kinds)
{
    // Dropping a table would leak what it owns.
    DestroyTablesFrom(kinds);
    items.resize(kinds);
    deleteSets.resize(kinds);
    geometryBuckets.resize(kinds);
}

void Scene::CopyNameMap(std::map<std::string, uint64_t>& destination) const
{
    // Copying the counters onto themselves would change nothing, so it ends before the lock is
    // taken.
    if (&destination == &materialCounters)
        return;
    CoreLockGuard guard(materialCountersLock);
    destination = materialCounters;
}

MaterialInfo* Scene::GetMaterialInfo(HostMaterial* material)
{
    auto it = materialInfos.find(material);
    if (it != materialInfos.end() && it->second)
        return it->second;
    // Also reached when the map has the material with a null record. The number of name sets comes
    // from the current table count, so the tables need their final size before the first material
    // is asked for.
    return CreateMaterialInfo(materialInfos, material, items.size());
}

ProxyHeaderInfo* Scene::GetProxyHeader(const std::string& path)
{
    return GetProxyHeaderInfo(proxyHeaders, path);
}

SceneItemTable& Scene::ItemsOfKind(size_t kind)
{
    SCENE_ASSERT(kind < items.size());
    // Grows all three per-kind vectors together: asking for kind 9 with eight tables leaves ten of
    // each. References returned by earlier calls may be invalid afterwards.
    if (kind >= items.size())
        ResizeTables(kind + 1);
    return items[kind];
}

// The context borrows pointers to this Scene's members and to the frame, so it must not outlive
// either of them.
SceneUpdateContext Scene::MakeUpdateContext(FrameInfo& frame)
{
    SceneUpdateContext ctx;
    ctx.frame = &frame;
    ctx.items = &items;
    ctx.materialInfos = &materialInfos;
    ctx.bakedShaders = &bakedShaders;
    ctx.proxyHeaders = &proxyHeaders;
    // Copied as they are now: a context made before the default materials exist keeps null here
    // even after they are created.
    ctx.defaultMaterial = defaultMaterial;
    ctx.defaultMaterial2 = defaultMaterial2;
    ctx.camera = &camera;
    ctx.customAovMaterials = &customAovMaterials;
    ctx.tracker = tracker;
    ctx.cryptomatteNames = &cryptomatteNames;
    ctx.pool = pool;
    return ctx;
}

// --- geometry creation ---

struct Scene::CreationStep {
    size_t bucket = 0;
    const char* createMessage = "";
    const char* initializeMessage = nullptr; // null: the creator initialises
    const char* updateMessage = "";
    const char* queueLabel = "";
    const char* updateKeyMessage = "";
    bool parallel = false;
    // Chooses the arguments for createdMessage: true passes the bucket and the count, so the text
    // needs two %d; false passes the count alone. The flag and the text must be changed together.
    bool bucketInCreatedLine = false;
    const char* createdMessage = "";
    // Returns geometry that the caller then owns, or null on failure.
    SceneGeometry* (*create)(uint64_t key, const GeometryUserSet& users, SceneUpdateContext& ctx,
                             SceneExtension* extension) = nullptr;
    SceneExtension* extension = nullptr;
};

namespace {

// Users are grouped by the link id of their leaf, so the first one can stand for all when the
// class is chosen. An empty set, a leaf without a mesh class or a missing factory gives null,
// which CreateGeometries reports.
SceneGeometry* CreateMeshGeometry(uint64_t, const GeometryUserSet& users, SceneUpdateContext&, SceneExtension*)
{
    const TrackedObject* first = users.empty() ? nullptr : *users.begin();
    GeometryClass cls;
    if (!first || !MeshGeometryClassOf(first->Leaf(), cls))
        return nullptr;
    GeometryFactory factory = GetGeometryFactory(cls);
    return factory ? factory() : nullptr;
}

SceneGeometry* CreateProxyGeometry(uint64_t, const GeometryUserSet&, SceneUpdateContext&, SceneExtension*)
{
    GeometryFactory factory = GetGeometryFactory(GeometryClass::Proxy);
    return factory ? factory() : nullptr;
}

SceneGeometry* CreateExtensionGeometry(uint64_t key, const GeometryUserSet& users, SceneUpdateContext& ctx,
                                       SceneExtension* extension)
{
    return extension ? extension->CreateGeometry(users, key, ctx) : nullptr;
}

} // namespace

bool Scene::CreateGeometries(const CreationStep& step, const GeometryRequestMap& requests, SceneUpdateContext& ctx)
{
    SCENE_ASSERT(step.bucket < geometryBuckets.size());
    if (step.bucket >= geometryBuckets.size())
        return false;
    GeometryBucket& bucket = geometryBuckets[step.bucket];
    // Cleared on every entry, so geometry that is not requested ends up without GEOMETRY_IN_USE.
    // The two source flags go as well, which is why MarkPointCloudSources has to run after the
    // creation steps.
    for (auto& [key, geometry] : bucket)
        if (geometry)
            geometry->flags &= ~(GEOMETRY_IN_USE | GEOMETRY_INSTANCE_SOURCE | GEOMETRY_SOURCE_HIDDEN);
    geometryQueue.Clear();

    // One bad geometry is reported and left out; the keys after it still get theirs.
    // Both maps are ordered by key: one pass finds each request's place in the bucket.
    bool result = true;
    int created = 0;
    auto place = bucket.begin();
    for (const auto& [key, users] : requests) {
        // With bucket keys 3, 7, 9 and requests 5 and 7, request 5 skips 3 and stops at 7, so the
        // new geometry goes in front of it. Request 7 then moves on from 5, finds 7 and marks it;
        // 9 stays unmarked.
        while (place != bucket.end() && place->first < key)
            ++place;
        if (place != bucket.end() && place->first == key) {
            SCENE_ASSERT(place->second != nullptr);
            // Geometry that is already there is just marked; it is neither initialised nor updated
            // here.
            if (place->second)
                place->second->flags |= GEOMETRY_IN_USE;
            continue;
        }
        SceneGeometry* geometry = step.create(key, users, ctx, step.extension);
        if (!geometry) {
            LW_Log(LW_LOG_ERROR, "%s", step.createMessage);
            result = false;
            continue;
        }
        if (step.initializeMessage && !geometry->Initialize(users, &key, ctx)) {
            LW_Log(LW_LOG_ERROR, "%s", step.initializeMessage);
            DestroySceneGeometry(geometry);
            result = false;
            continue;
        }
        geometry->flags |= GEOMETRY_IN_USE;
        // Deferred geometry enters the bucket before its update has run, so a failure is handled
        // after the queue run below. Other geometry is updated at once and enters the bucket only
        // on success.
        if (geometry->flags & GEOMETRY_DEFERRED) {
            GeometryWorkItem item;
            // The item points into the request map and at the caller's context, so both must stay
            // in place until the queue has run.
            item.instances = &users;
            item.geometry = geometry;
            item.context = &ctx;
            item.mode = WORK_UPDATE;
            item.createMessage = step.createMessage;
            geometryQueue.Add(item);
        } else if (!UpdateGeometry(*geometry, users, ctx, step.createMessage)) {
            LW_Log(LW_LOG_ERROR, "%s", step.updateMessage);
            DestroySceneGeometry(geometry);
            result = false;
            continue;
        }
        // place is the first entry with a greater key, which makes it the exact hint. It then
        // moves to the new entry, and the next, larger key continues from there.
        place = bucket.emplace_hint(place, key, geometry);
        ++created;
    }
    // The count includes deferred geometry, whose update may still fail below.
    if (created) {
        if (step.bucketInCreatedLine)
            LW_Log(LW_LOG_DEBUGVERBOSE, step.createdMessage, int(step.bucket), created);
        else
            LW_Log(LW_LOG_DEBUGVERBOSE, step.createdMessage, created);
    }

    HostThreadHandle* thread = ctx.frame ? ctx.frame->evaluationThread : nullptr;
    bool runOk = geometryQueue.RunGeometryItems(pool, step.parallel, thread, step.queueLabel);
    for (const GeometryWorkItem& item : geometryQueue.Done()) {
        if (item.result || !item.geometry)
            continue;
        // Work items do not carry the bucket key, so a failed geometry is found by its pointer.
        // The search is linear but runs for failures alone; geometry->key serves the message if no
        // entry is found.
        auto it = std::find_if(bucket.begin(), bucket.end(), [&](const auto& entry) { return entry.second == item.geometry; });
        uint64_t key = it != bucket.end() ? it->first : item.geometry->key;
        LW_Log(LW_LOG_ERROR, step.updateKeyMessage, std::to_string(key).c_str());
        SCENE_ASSERT(it != bucket.end());
        if (it != bucket.end()) {
            // The pointer is copied first because erasing invalidates the iterator. Erasing before
            // destroying keeps the bucket from holding a dead pointer.
            SceneGeometry* geometry = it->second;
            bucket.erase(it);
            DestroySceneGeometry(geometry);
        }
        result = false;
    }
    // Drops the pointers to the requests and the context, which belong to the caller.
    geometryQueue.Clear();
    return result && runOk;
}

bool Scene::CreateMeshes(const GeometryRequestMap& requests, SceneUpdateContext& ctx)
{
    CreationStep step;
    step.bucket = kMeshBucket;
    step.createMessage = "Could not create mesh";
    step.initializeMessage = "Could not initialize mesh";
    step.updateMessage = "Could not update mesh";
    step.createdMessage = "Scene: Created %d meshes";
    step.queueLabel = "Mesh Creation";
    step.parallel = ctx.frame && ctx.frame->parallelGeometry;
    step.updateKeyMessage = "Could not update mesh %s";
    step.create = &CreateMeshGeometry;
    return CreateGeometries(step, requests, ctx);
}

bool Scene::CreateProxies(const GeometryRequestMap& requests, SceneUpdateContext& ctx)
{
    // The material remaps of new proxies read their files' headers.
    if (ctx.frame)
        for (const auto& [key, users] : requests) {
            TrackedObject* representative = FirstUser(users);
            const HostObject* leaf = representative ? representative->Leaf() : nullptr;
            // A proxy whose material mode is 0 needs no headers. A null representative also ends
            // here, through its null leaf, so it can be dereferenced below.
            if (!leaf || leaf->GetDataInstance()->GetInt32(PROXY_MATERIAL_MODE, 0) == 0)
                continue;
            ProxyPathSet paths;
            SceneProxyGeometry::CollectProxyFilePaths(paths, *representative, *ctx.frame);
            // Covers every requested proxy, not just new ones; headers that are already loaded
            // come from proxyHeaders. The result is ignored, so an unreadable header does not stop
            // the creation step.
            for (const std::string& path : paths)
                GetProxyHeader(path);
        }
    CreationStep step;
    step.bucket = kProxyBucket;
    step.createMessage = "Could not create proxy";
    step.initializeMessage = "Could not initialize proxy";
    step.updateMessage = "Could not update proxy";
    step.createdMessage = "Scene: Created %d proxies";
    step.queueLabel = "Proxy Creation";
    step.parallel = false; // proxy loads share the proxy-load lock
    step.updateKeyMessage = "Could not update proxy %s";
    step.create = &CreateProxyGeometry;
    return CreateGeometries(step, requests, ctx);
}

bool Scene::CreateBucketGeometries(size_t bucket, SceneExtension& extension, const GeometryRequestMap& requests,
                                   SceneUpdateContext& ctx)
{
    CreationStep step;
    step.bucket = bucket;
    // initializeMessage stays null, so CreateGeometries skips Initialize and the extension must
    // return geometry that is ready for its first update.
    step.createMessage = "Could not create volume";
    step.updateMessage = "Could not update geometry";
    step.createdMessage = "Scene: Bucket: %d Created %d geometries";
    step.bucketInCreatedLine = true;
    step.queueLabel = "Geometry Creation";
    step.parallel = ctx.frame && ctx.frame->parallelGeometry;
    step.updateKeyMessage = "Could not update geometry %s";
    step.create = &CreateExtensionGeometry;
    step.extension = &extension;
    return CreateGeometries(step, requests, ctx);
}

// --- point-cloud sources, extension items, lookups ---

void Scene::MarkPointCloudSources(TrackedObjectMap& pointClouds, SceneUpdateContext& ctx)
{
    PointCloudSourceCollectors collectors = Collectors();
    // Filled from all point clouds before anything is marked, so an object that several clouds use
    // has one entry and is marked once.
    PointCloudSourceMap meshes, proxies;
    for (auto& [key, value] : pointClouds) {
        TrackedObject* tracked = TrackedOf(value);
        HostObject* leaf = tracked ? tracked->Leaf() : nullptr;
        if (!leaf)
            continue;
        // The particle-source flag is tested first and wins over render instances; every other
        // leaf uses the object-list collector. A collector that was not installed leaves its point
        // clouds out.
        PointCloudSourceCollector collect = collectors.objectLists;
        if (ReadParticleSourceFlag(leaf))
            collect = collectors.particleSources;
        else if (IsRenderInstance(leaf))
            collect = collectors.renderInstances;
        if (collect)
            collect(*tracked, meshes, proxies, ctx);
    }
    auto mark = [this](size_t bucket, const PointCloudSourceMap& sources) {
        for (const auto& [object, keepVisible] : sources) {
            SceneGeometry* geometry = FindGeometryByObject(bucket, object);
            if (!geometry)
                continue;
            // A source that stays visible gets GEOMETRY_INSTANCE_SOURCE alone, a hidden one gets
            // both flags. The hidden flag is written either way, so its earlier state does not
            // matter.
            geometry->flags |= GEOMETRY_INSTANCE_SOURCE;
            if (keepVisible)
                geometry->flags &= ~GEOMETRY_SOURCE_HIDDEN;
            else
                geometry->flags |= GEOMETRY_SOURCE_HIDDEN;
        }
    };
    mark(kMeshBucket, meshes);
    mark(kProxyBucket, proxies);
}

// Walks both tables side by side in name order. With items A and B and renderable records B and C,
// A becomes a deletion, B a match and C a creation placed at the table's end.
void CompareItemTable(SceneItemTable& table, const TrackedObjectMap& tracked, ItemTableChanges& out)
{
    out.deletions.clear();
    out.creations.clear();
    out.matches.clear();
    auto item = table.begin();
    auto t = tracked.begin();
    while (item != table.end() || t != tracked.end()) {
        // A side that has run out counts as greater: leftover records give 1 and can become
        // creations, leftover items give -1 and become deletions.
        const int order = item == table.end() ? 1 : t == tracked.end() ? -1 : item->first.compare(t->first);
        if (order < 0) {
            out.deletions.push_back(&item->first);
            ++item;
            continue;
        }
        // An entry without a record counts as gone.
        if (TrackedObject* record = TrackedOf(t->second)) {
            SCENE_ASSERT(record->Leaf() != nullptr);
            const bool renderable = IsRenderable(*record);
            if (order == 0 && !renderable)
                out.deletions.push_back(&item->first);
            else if (order > 0 && renderable)
                out.creations.push_back(ItemTableChanges::Creation{&t->first, record, item});
        } else if (order == 0) {
            out.deletions.push_back(&item->first);
        }
        // An item whose record is no longer renderable is in both deletions and matches, so it is
        // still updated while it waits for disposal.
        if (order == 0 && t->second)
            out.matches.push_back(ItemTableChanges::Match{item, t->second});
        if (order == 0)
            ++item;
        ++t;
    }
}

void ApplyItemTableChanges(SceneItemTable& table, SceneDeleteSet& toDelete, const ItemTableChanges& changes,
                           const std::function<SceneItem*(TrackedObject&)>& make)
{
    // Scheduled items stay for this frame; the disposal after it destroys them.
    for (const std::string* name : changes.deletions)
        toDelete.emplace_hint(toDelete.end(), *name);
    // The stored iterators remain valid during these insertions, because inserting into a std::map
    // does not invalidate the others.
    for (const ItemTableChanges::Creation& creation : changes.creations) {
        TrackedObject& record = *creation.record;
        SCENE_ASSERT(record.Leaf() != nullptr);
        if (!record.Leaf())
            continue;
        SceneItem* item = make(record);
        // Without an item the name stays out of the table, so the next merge pass offers the
        // record as a creation again if it is still renderable.
        if (!item)
            continue;
        // emplace_hint does not say whether it inserted, so the size is compared. If the name was
        // taken, the new item has no owner and is destroyed here.
        const size_t before = table.size();
        table.emplace_hint(creation.before, *creation.name, item);
        if (table.size() == before)
            DestroySceneItem(item);
    }
}

bool Scene::UpdateExtensionItems(size_t kind, SceneExtension& extension, std::vector<TrackedObjectMap>& tracked,
                                 SceneItemTables& itemTables, std::vector<SceneDeleteSet>& deleteTables,
                                 SceneUpdateContext& ctx, bool forced)
{
    SCENE_ASSERT(kind < tracked.size() && kind < itemTables.size() && kind < deleteTables.size());
    if (kind >= tracked.size() || kind >= itemTables.size() || kind >= deleteTables.size())
        return true;
    TrackedObjectMap& t = tracked[kind];
    SceneItemTable& table = itemTables[kind];

    ItemTableChanges changes;
    CompareItemTable(table, t, changes);
    ApplyItemTableChanges(table, deleteTables[kind], changes, [&](TrackedObject& record) -> SceneItem* {
        // The item kind is used as the bucket index, so CreateBucketGeometries must already have
        // run for this kind. Without geometry no item is made.
        SceneGeometry* geometry = FindGeometryForTrackedObject(kind, record);
        SceneItem* item = geometry ? extension.CreateInstance(record, geometry, ctx) : nullptr;
        if (!item)
            return nullptr;
        // Set or cleared explicitly, so the item follows the record whatever flags CreateInstance
        // gave it.
        if (record.flags & TRACKED_SOURCE_ONLY)
            item->flags |= ITEMFLAG_SOURCE_ONLY;
        else
            item->flags &= ~ITEMFLAG_SOURCE_ONLY;
        return item;
    });

    // Visits the items created just above as well as the older ones, so a new item gets its first
    // Update in the same pass. An item that fails is logged and stays in the table.
    ForEachMatchedItem(table, changes, [&](const std::string& name, SceneItem* item, TrackedObject* record) {
        if (!item->Update(record, ctx, forced))
            LW_Log(LW_LOG_ERROR, "Object '%s': Update Failed.", name.c_str());
    });
    return true;
}

// Goes from the object to its link and uses the link id as the bucket key. An object without a
// link, a missing tracker, an unknown bucket or an absent key all give null.
SceneGeometry* Scene::FindGeometryByObject(size_t bucket, const HostObject* object) const
{
    SCENE_ASSERT(object != nullptr);
    if (!object || bucket >= geometryBuckets.size())
        return nullptr;
    const ObjectLink* link = tracker ? tracker->FindLink(object) : nullptr;
    SCENE_ASSERT(link != nullptr);
    if (!link)
        return nullptr;
    const GeometryBucket& b = geometryBuckets[bucket];
    auto it = b.find(uint64_t(link->linkId));
    return it == b.end() ? nullptr : it->second;
}

// Adds a warning to the lookup by leaf. It is logged whenever no geometry is found, so also when
// the object has a link but its bucket lacks the key.
SceneGeometry* Scene::FindGeometryForTrackedObject(size_t bucket, const TrackedObject& tracked) const
{
    HostObject* leaf = tracked.Leaf();
    SCENE_ASSERT(leaf != nullptr);
    if (!leaf)
        return nullptr;
    SceneGeometry* geometry = FindGeometryByObject(bucket, leaf);
    if (!geometry) {
        HostServices* h = kx::Host();
        // Without host services the type's number takes the place of its name.
        std::string typeName = h ? h->GetTypeName(leaf->GetType()).ToUtf8() : std::to_string(leaf->GetType());
        LW_Log(LW_LOG_WARNING, "Object '%s' Type '%s', is not being tracked", tracked.longName.c_str(),
               typeName.c_str());
    }
    return geometry;
}
