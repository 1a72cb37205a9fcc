// The translated scene of one render context: the core scene and everything the plug-in made for
// it, kept in per-kind tables of items and geometry buckets.
#pragma once
#include "ObjectTracker.h"
#include "ProxyHeaderInfo.h"
#include "SceneCamera.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMesh.h"
#include "SceneMeshBase.h"
#include "SceneUserData.h"
#include "SceneWorkQueue.h"
#include "base/CoreLock.h"

#include <kx/host.h>
#include <lw/lwcore.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AOVBlockSink;
class SceneExtension;
class ScenePointCloud;
struct WorkerPool;

// Index into every per-kind table: ITEM_MESH_INSTANCE (0), ITEM_POINT_CLOUD (1),
// ITEM_PROXY_INSTANCE (2), ITEM_LIGHT (4), ITEM_ENVIRONMENT (5, global volume: an environment
// object's fog and volume lighting), ITEM_SKY (6, sky and host environment objects), 8 + i
// items of scene extension i. Kinds 3 and 7 are never created by the Scene.
using SceneItemKind = size_t;

// Geometry buckets used: 0 meshes (polygon meshes, hair, curves), 2 proxies, 8 + i extension i.
using GeometryBucket = std::map<uint64_t, SceneGeometry*>;
using SceneItemTable = std::map<std::string, SceneItem*>;
using SceneItemTables = std::vector<SceneItemTable>;
using SceneDeleteSet = std::set<std::string>;
using ProxyHeaderMap = std::map<std::string, ProxyHeaderInfo*>;
// Geometry key (link id) -> the tracked objects that use it.
using GeometryRequestMap = std::map<uint64_t, GeometryUserSet>;

// A shader baked into a texture for a light or an environment.
struct BakedShaderRecord {
    HostPath file;
};
using BakedShaderMap = std::map<std::string, BakedShaderRecord*>;
void DestroyBakedShaderRecord(BakedShaderRecord*& record);

// A Custom AOV's shader and material id, and the AOV block sink it goes to.
struct CustomAovBinding {
    LWShaderNode* shader = nullptr;
    int32_t materialId = 0;
    int32_t sinkIndex = 0;
};

// What every item and geometry operation of an update gets; built on the stack of each step.
struct SceneUpdateContext {
    FrameInfo* frame = nullptr;
    SceneItemTables* items = nullptr;
    MaterialInfoMap* materialInfos = nullptr;
    BakedShaderMap* bakedShaders = nullptr;
    ProxyHeaderMap* proxyHeaders = nullptr;
    LWMaterial* defaultMaterial = nullptr;
    LWMaterial* defaultMaterial2 = nullptr;
    SceneCamera* camera = nullptr;
    OrderedMaterialSet* customAovMaterials = nullptr; // the extra-material set
    ObjectTracker* tracker = nullptr;
    AttributeTextTable* cryptomatteNames = nullptr; // the requested attribute texts
    WorkerPool* pool = nullptr;
};

// What one merge pass over an item table and the frame's table of the same kind finds; both are
// ordered by name, so the pass is linear. Names point into the tables.
struct ItemTableChanges {
    struct Creation {
        const std::string* name; // the frame table's key
        TrackedObject* record;
        SceneItemTable::iterator before; // the item table's entry the new item goes in front of
    };
    struct Match {
        SceneItemTable::iterator item;
        TrackedObject* record;
    };
    std::vector<const std::string*> deletions; // items gone or no longer renderable, in name order
    std::vector<Creation> creations;           // renderable records without an item, in name order
    std::vector<Match> matches;                // items whose name the frame table holds with a record
};
void CompareItemTable(SceneItemTable& table, const TrackedObjectMap& tracked, ItemTableChanges& out);
// Schedules the deletions and puts what make answers for each creation (null: nothing) at its place.
void ApplyItemTableChanges(SceneItemTable& table, SceneDeleteSet& toDelete, const ItemTableChanges& changes,
                           const std::function<SceneItem*(TrackedObject&)>& make);

// After ApplyItemTableChanges: calls visit(name, item, record) for every item whose name the frame
// table holds with a record, in name order, from the merge pass's matches and the items its
// creations made, without a second pass over both tables.
template <class Visit>
void ForEachMatchedItem(SceneItemTable& table, const ItemTableChanges& changes, Visit&& visit)
{
    auto created = changes.creations.begin();
    auto nextCreated = [&]() -> SceneItemTable::iterator {
        for (; created != changes.creations.end(); ++created)
            if (auto it = table.find(*created->name); it != table.end())
                return it;
        return table.end();
    };
    SceneItemTable::iterator pending = nextCreated();
    for (const ItemTableChanges::Match& match : changes.matches) {
        while (pending != table.end() && pending->first < match.item->first) {
            if (pending->second)
                visit(pending->first, pending->second, created->record);
            ++created;
            pending = nextCreated();
        }
        if (match.item->second)
            visit(match.item->first, match.item->second, match.record);
    }
    for (; pending != table.end(); ++created, pending = nextCreated())
        if (pending->second)
            visit(pending->first, pending->second, created->record);
}

// Removes every object family from a core scene.
void ClearCoreScene(LWScene* scene);

// The core's global shaders, which every scene of the process shares, set only through these: an
// update that re-registers nothing leaves them alone while they still hold its values.
void SetCoreGlobalEnvironment(LWShaderNode* shader, const LWVector4& vector);
void SetCoreGlobalVolume(LWShaderNode* shader);
bool CoreGlobalsAre(const LWShaderNode* environment, const LWVector4& vector, const LWShaderNode* volume);

// Finds the instance sources of the point clouds: host object -> keep-visible flag, one map for
// mesh sources, one for proxy sources. Installed by the point-cloud translation.
using PointCloudSourceMap = std::map<HostObject*, bool, HostObjectOrder>;
using PointCloudSourceCollector = void (*)(TrackedObject& pointCloud, PointCloudSourceMap& meshes,
                                           PointCloudSourceMap& proxies, SceneUpdateContext& ctx);
struct PointCloudSourceCollectors {
    PointCloudSourceCollector particleSources = nullptr; // leaves with the particle-source flag
    PointCloudSourceCollector renderInstances = nullptr; // render instances
    PointCloudSourceCollector objectLists = nullptr;     // any other point cloud: its tag's list
};
void SetPointCloudSourceCollectors(const PointCloudSourceCollectors& collectors);

class Scene {
public:
    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Creates the core scene and the core camera; false when either fails (what was created is
    // released by Clear).
    bool Init(ObjectTracker* objectTracker, WorkerPool* workerPool);
    bool IsReady() const { return coreScene && tracker && pool; }
    // Releases everything made since Init; Init may run again afterwards.
    void Clear();
    // Sizes the per-kind tables; the items and geometry of dropped kinds are destroyed.
    void ResizeTables(size_t kinds);
    // Replaces destination with a copy of the material counters.
    void CopyNameMap(std::map<std::string, uint64_t>& destination) const;
    // The record of a material, created with one name set per item kind when absent.
    MaterialInfo* GetMaterialInfo(HostMaterial* material);
    // The header of a proxy file, loaded and kept on first use; null (nothing kept) when the
    // file's header cannot be loaded.
    ProxyHeaderInfo* GetProxyHeader(const std::string& path);
    SceneItemTable& ItemsOfKind(size_t kind);
    SceneUpdateContext MakeUpdateContext(FrameInfo& frame);

    // Geometry creation of an update, one step per bucket. Every key of the request map gets its
    // geometry; one that fails is reported, released and left out, and the step answers false.
    bool CreateMeshes(const GeometryRequestMap& requests, SceneUpdateContext& ctx);
    bool CreateProxies(const GeometryRequestMap& requests, SceneUpdateContext& ctx);
    bool CreateBucketGeometries(size_t bucket, SceneExtension& extension, const GeometryRequestMap& requests,
                                SceneUpdateContext& ctx);
    // Marks the geometry that point clouds instance (flags 0x100 and 0x200).
    void MarkPointCloudSources(TrackedObjectMap& pointClouds, SceneUpdateContext& ctx);
    // Creates, updates and schedules for deletion the items of extension kind k.
    bool UpdateExtensionItems(size_t kind, SceneExtension& extension, std::vector<TrackedObjectMap>& tracked,
                              SceneItemTables& itemTables, std::vector<SceneDeleteSet>& deleteTables,
                              SceneUpdateContext& ctx, bool forced);
    SceneGeometry* FindGeometryByObject(size_t bucket, const HostObject* object) const;
    SceneGeometry* FindGeometryForTrackedObject(size_t bucket, const TrackedObject& tracked) const;

    // The frame update's hook before the samples; nothing to do.
    static bool ReturnTrue(Scene&) { return true; }

    // The first scene step of a frame: brings the item tables in step with the frame's tracked
    // objects and updates lights, environment, volume, materials, geometry and instances. sinks
    // (may be null) are the render's AOV block sinks. False only when the default materials
    // cannot be made.
    bool Update(FrameInfo& frame, std::vector<AOVBlockSink*>* sinks);
    // Creates, updates and schedules for deletion the items of built-in kind k; always true.
    bool UpdateItemsOfKind(size_t kind, std::vector<TrackedObjectMap>& tracked, SceneItemTables& itemTables,
                           std::vector<SceneDeleteSet>& deleteTables, SceneUpdateContext& ctx, bool forced);
    // Groups the renderable tracked objects of table whose leaf the predicate accepts by the link
    // id of that leaf (the geometry key).
    void CollectGeometrySources(GeometryRequestMap& out, TrackedObjectMap& table,
                                bool (*accepts)(const HostObject*, const std::vector<Int32>*),
                                const std::vector<Int32>* types, FrameInfo& frame);
    // Every item prepares itself, then the core scene is rebuilt (when anything may have changed).
    void Prepare(FrameInfo& frame);
    // Rebuilds the core scene from the tables; false only without a core scene.
    bool RegisterObjects(FrameInfo& frame);
    // After the frame: destroys the items scheduled for deletion and the geometry no item uses.
    void DisposeUnusedGeometry();
    void DeleteScheduledItems(size_t kind);

    std::vector<GeometryBucket> geometryBuckets;
    // The geometry requests of the last update per item kind (ExtractGeometry); their records
    // are only valid during an update.
    std::vector<GeometryRequestMap> geometryRequests;
    SceneItemTables items;
    std::vector<SceneDeleteSet> deleteSets;
    ProxyHeaderMap proxyHeaders;
    mutable CoreLock materialCountersLock;
    std::map<std::string, uint64_t> materialCounters;
    MaterialInfoMap materialInfos;
    BakedShaderMap bakedShaders;
    SceneWorkQueue geometryQueue;
    LWScene* coreScene = nullptr;
    LWMaterial* defaultMaterial = nullptr;
    LWShaderNode* defaultShaderA = nullptr;
    LWShaderNode* defaultShaderB = nullptr;
    LWMaterial* defaultMaterial2 = nullptr;
    LWShaderNode* defaultShaderC = nullptr;
    LWShaderNode* defaultShaderD = nullptr;
    // The object colour the default shaders B and D were last given; unset until they have one.
    bool defaultColourSent = false;
    LWVector4 defaultColour{0, 0, 0, 0};
    LWShaderNode* globalEnvironmentMaterialShader = nullptr;
    LWShaderNode* environmentShader = nullptr;
    LWVector4 environmentVector{0, 0, 0, 0};
    LWShaderNode* volumeShader = nullptr;
    SceneItem* globalVolumeItem = nullptr; // not owned
    std::vector<CustomAovBinding> customAovBindings;
    OrderedMaterialSet customAovMaterials; // the extra-material set: Custom AOV materials
    AttributeTextTable cryptomatteNames; // the requested attribute texts, by attribute name
    SceneCamera camera;
    SceneItem* defaultLight = nullptr; // owned
    ObjectTracker* tracker = nullptr;  // the render context's
    WorkerPool* pool = nullptr;        // the render context's
    bool defaultMaterialsCreated = false;
    bool updatedOnce = false;
    bool forcedUpdate = true;
    bool geometryFrozen = false;
    int32_t cameraSampleState = 0;
    int32_t cameraChanged = 1;
    SceneScale sceneScale;

private:
    struct CreationStep;
    bool CreateGeometries(const CreationStep& step, const GeometryRequestMap& requests, SceneUpdateContext& ctx);
    void ResetGlobalShaderMembers();
    void DestroyTablesFrom(size_t kind);
    // The creation step of a new item of a built-in kind; null when it gets none this frame.
    SceneItem* CreateItemOfKind(size_t kind, TrackedObject& record, SceneUpdateContext& ctx);
    bool CreatePointCloudItem(ScenePointCloud& item, TrackedObject& record, SceneUpdateContext& ctx);
    void ReapplyCustomAovBindings(std::vector<AOVBlockSink*>* sinks);
    void UpdateDefaultLightTransform(FrameInfo& frame);
    // Items that depend on materials, again once the materials are up to date.
    void UpdateSecondPass(FrameInfo& frame, SceneUpdateContext& ctx);
    void ExtractGeometry(FrameInfo& frame, SceneUpdateContext& ctx);
};

// Per motion sample: the camera's and every item's transform sample.
void UpdateSamples(Scene& scene, FrameInfo& frame, int32_t sampleIndex);
// Per motion sample with deformation entries: samples deformation-blurred geometry.
void UpdateDeformation(Scene& scene, FrameInfo& frame, const std::vector<MotionDeformEntry>& entries);
// Once per frame at the frame time: updates the geometry that is not deformation-blurred.
void UpdateGeometry(Scene& scene, FrameInfo& frame);

// Geometry-source predicates of the collection (types is the bound type list, may be null).
bool IsMeshGeometrySource(const HostObject* object, const std::vector<Int32>* types);
bool IsProxyGeometrySource(const HostObject* object, const std::vector<Int32>* types);
bool MatchesExtensionTypes(const HostObject* object, const std::vector<Int32>* types);
