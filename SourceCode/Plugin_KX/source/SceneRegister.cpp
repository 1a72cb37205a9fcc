// The last scene steps of a frame: every item prepares itself, the core scene is rebuilt from the
// Scene's tables, and after the frame the scheduled items and unused geometry are destroyed.
#include "Scene.h"
#include "ScenePointCloud.h"
#include "SceneAssert.h"

#include "ProfileNodes.h"
#include "RenderStatus.h"
#include "SceneExtension.h"
#include "SceneItemKinds.h"
#include "SceneProxy.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace {

// Both values index frame.profileNodes. Prepare calls RegisterObjects while its own scope is still
// open, so the time of node 21 is also part of node 20.
enum : int {
    PROFILE_PREPARE = 20,
    PROFILE_REGISTER = 21,
};

// Both bits are needed, so the test compares the masked flags with the whole mask; a plain
// non-zero test would let through geometry that has only one of them.
constexpr uint32_t kRegisterable = GEOMETRY_IN_USE | GEOMETRY_HAS_PRIMITIVES;

// Trace sets in the order they were first met: the core sees the same order on every run.
class TraceSetList {
public:
    // The insert reports true only the first time a pointer is met, so adding A, B, A leaves A, B.
    // Null is dropped here, which lets callers pass their trace sets unchecked.
    void Add(LWTraceSet* traceSet)
    {
        if (traceSet && m_seen.insert(traceSet).second)
            m_order.push_back(traceSet);
    }
    void AddOf(const SceneGeometry& geometry)
    {
        Add(geometry.GetFirstTraceSet());
        Add(geometry.GetSecondTraceSet());
    }
    const std::vector<LWTraceSet*>& Ordered() const { return m_order; }

private:
    // Ordered by address, which can differ from run to run, so it serves only to detect repeats;
    // the order handed out comes from m_order.
    std::set<LWTraceSet*> m_seen;
    std::vector<LWTraceSet*> m_order;
};

// Gives null both for a kind the frame has no table for and for an unknown name. It uses find
// because operator[] would add an empty record to the frame's table.
TrackedObject* FindTracked(FrameInfo& frame, size_t kind, const std::string& name)
{
    if (kind >= frame.objectSets.size())
        return nullptr;
    auto it = frame.objectSets[kind].find(name);
    return it == frame.objectSets[kind].end() ? nullptr : it->second;
}

// Remembers what was last passed to the core's global setters. The pointers are only compared
// here, never followed, so a stale one does no harm in this record.
struct CoreGlobals {
    std::mutex lock;
    const LWShaderNode* environment = nullptr;
    LWVector4 vector{};
    const LWShaderNode* volume = nullptr;
};

// One record for the whole process, made on first use; the language makes that first construction
// thread-safe.
CoreGlobals& Globals()
{
    static CoreGlobals globals;
    return globals;
}

} // namespace

// The core call and the record change under one lock. If the lock covered only the record, two
// threads could leave the core with one shader and the record with the other.
void SetCoreGlobalEnvironment(LWShaderNode* shader, const LWVector4& vector)
{
    CoreGlobals& g = Globals();
    std::lock_guard<std::mutex> hold(g.lock);
    LW_Renderer_SetGlobalEnvironmentShader(shader, vector);
    g.environment = shader;
    g.vector = vector;
}

void SetCoreGlobalVolume(LWShaderNode* shader)
{
    CoreGlobals& g = Globals();
    std::lock_guard<std::mutex> hold(g.lock);
    LW_Renderer_SetGlobalVolumeShader(shader);
    g.volume = shader;
}

// Compares the three values under one lock, so a setter on another thread can't change one of them
// halfway through. Before any setter has run, the record holds null shaders.
bool CoreGlobalsAre(const LWShaderNode* environment, const LWVector4& vector, const LWShaderNode* volume)
{
    CoreGlobals& g = Globals();
    std::lock_guard<std::mutex> hold(g.lock);
    return g.environment == environment && g.vector == vector && g.volume == volume;
}

// A forced update or level 3 prepares every item and rebuilds the core scene. Otherwise the core
// scene is kept, and only the volume's options and the core's global shaders are brought up to
// date.
void Scene::Prepare(FrameInfo& frame)
{
    ProfileScope scope(frame.profileNodes, PROFILE_PREPARE);
    if (forcedUpdate || frame.updateLevel == 3) {
        SetRenderStatus(frame.reporter, "Preparing for Rendering");
        if (frame.motion.stepsRaisedFromTwo)
            camera.Prepare();
        SceneUpdateContext ctx = MakeUpdateContext(frame);
        for (size_t kind = 0; kind < items.size(); ++kind) {
            for (auto& [name, item] : items[kind]) {
                if (!item)
                    continue;
                // An item without the initialised flag gets a null record even if its name is
                // tracked, and so does an item whose object has left the frame. An item's Prepare
                // must therefore accept null.
                TrackedObject* tracked =
                    (item->flags & ITEMFLAG_INITIALISED) ? FindTracked(frame, kind, name) : nullptr;
                item->Prepare(tracked, ctx);
            }
        }
        SetRenderStatus(frame.reporter, "Registering Objects");
        // Registration waits until the whole loop is done because it combines kinds: lights decide
        // which meshes are left out, and point clouds pull in meshes and proxies.
        RegisterObjects(frame);
        return;
    }
    // Nothing to re-register: the core scene is as the last registration left it.
    if (auto* volume = dynamic_cast<SceneGlobalVolume*>(globalVolumeItem); volume && frame.currentOptions)
        volume->ApplyOptions(*frame.currentOptions, frame.optionChangeLog, frame.colorConverter, volumeShader);
    // The core's globals are shared by the process, so another scene may have replaced them since
    // this one last registered. The check follows ApplyOptions because that call is handed
    // volumeShader too.
    if (!CoreGlobalsAre(environmentShader, environmentVector, volumeShader)) {
        SetCoreGlobalEnvironment(environmentShader, environmentVector);
        SetCoreGlobalVolume(volumeShader);
    }
}

// Empties the core scene and fills it again in a fixed order: lights, meshes, sky, proxies,
// extensions, point clouds, trace sets, volume. Shared geometry is added once, with
// GEOMETRY_MATERIALS_ASSIGNED as the mark that this pass has already added it. Without a core
// scene it returns false and changes nothing.
bool Scene::RegisterObjects(FrameInfo& frame)
{
    ProfileScope scope(frame.profileNodes, PROFILE_REGISTER);
    if (!coreScene)
        return false;
    // With several transform samples a vanished object still has its motion to show.
    const bool keepScheduled = frame.motion.transformSteps >= 2;
    // Items due for deletion stay in the tables until DisposeUnusedGeometry, so the loops below
    // still meet them and have to ask.
    auto scheduled = [this](size_t kind, const std::string& name) {
        return kind < deleteSets.size() && deleteSets[kind].count(name) != 0;
    };
    // With one transform step an item due for deletion is left out at once; with two or more it is
    // registered one last time.
    auto skipped = [&](size_t kind, const std::string& name) { return !keepScheduled && scheduled(kind, name); };
    // The update no longer requests a vanished object's geometry, so it lost the in-use flag; the
    // motion it still shows needs it registered all the same.
    auto registerable = [&](const SceneGeometry& geometry, size_t kind, const std::string& name) {
        if ((geometry.flags & kRegisterable) == kRegisterable)
            return true;
        return keepScheduled && (geometry.flags & GEOMETRY_HAS_PRIMITIVES) && scheduled(kind, name);
    };
    // Null stands for a kind beyond the tables, so each section below passes over a kind the scene
    // doesn't have.
    auto table = [this](size_t kind) -> SceneItemTable* { return kind < items.size() ? &items[kind] : nullptr; };

    // Clearing the scene and clearing the marks belong together. A mark left over from the last
    // pass would make the loops treat a geometry as already added, and it would be absent from the
    // emptied scene.
    ClearCoreScene(coreScene);
    for (GeometryBucket& bucket : geometryBuckets)
        for (auto& [key, geometry] : bucket)
            if (geometry)
                geometry->flags &= ~GEOMETRY_MATERIALS_ASSIGNED;

    std::set<std::string> lightMeshNames;
    TraceSetList traceSets;
    // Maps each override set to its position in the core scene's list. Mesh instances refer to
    // their overrides by that position.
    std::map<LWInstanceMaterialOverrides*, int32_t> overrideIndices;
    std::set<LWMesh*> generatedMeshes;
    int domeLights = 0;

    // Lights go first because later sections need what is gathered here: the mesh loop reads
    // lightMeshNames and the choice of sky reads domeLights.
    if (SceneItemTable* lights = table(ITEM_LIGHT)) {
        for (auto& [name, item] : *lights) {
            auto* light = dynamic_cast<SceneLight*>(item);
            if (!light || skipped(ITEM_LIGHT, name) || !light->coreLight)
                continue;
            // The mesh a light uses now and the one it used before are both kept from being
            // registered as plain objects. The previous name is then cleared, so it has this
            // effect for one registration only.
            if (!light->lightMeshName.empty())
                lightMeshNames.insert(light->lightMeshName);
            if (!light->previousLightMeshName.empty())
                lightMeshNames.insert(light->previousLightMeshName);
            light->previousLightMeshName.clear();
            traceSets.Add(light->GetFirstTraceSet());
            traceSets.Add(light->GetSecondTraceSet());
            if (light->domeLight)
                ++domeLights;
            coreScene->AddLight(light->coreLight);
        }
    }

    // The default light is not in the item tables, so the loop above never sees it, and it doesn't
    // count as a dome light.
    if (frame.defaultLight)
        if (auto* light = dynamic_cast<SceneLight*>(defaultLight); light && light->IsActive() && light->coreLight)
            coreScene->AddLight(light->coreLight);

    if (SceneItemTable* meshes = table(ITEM_MESH_INSTANCE)) {
        for (auto& [name, item] : *meshes) {
            auto* object = dynamic_cast<SceneObject*>(item);
            SceneMeshBase* mesh = object ? object->geometry : nullptr;
            SCENE_ASSERT(mesh && mesh->coreObject);
            if (!mesh || !mesh->coreObject)
                continue;
            if ((item->flags & ITEMFLAG_SOURCE_ONLY) || skipped(ITEM_MESH_INSTANCE, name) ||
                lightMeshNames.count(name) || !registerable(*mesh, ITEM_MESH_INSTANCE, name))
                continue;
            // Runs before the lookup below, which reads the bindings. Once one object has added
            // the mesh, the mark spares the others this work; if no binding is found, the mark
            // stays clear and the next object tries again.
            if (!(mesh->flags & GEOMETRY_MATERIALS_ASSIGNED))
                mesh->ApplyMaterialBindings();
            const BindingEntry* entry = mesh->bindings.FindOrOnly(name);
            if (!entry) {
                LW_Log(LW_LOG_DEBUG, "Object '%s': Material binding not found", name.c_str());
                continue;
            }
            // An instance needs an override set to point to. This test comes before the mesh is
            // added, so such an object adds nothing to the scene.
            if (object->meshInstance && !entry->overrides)
                continue;
            // The first accepted object adds the mesh on behalf of all that share it: three
            // objects with one mesh give one AddMesh and up to three AddMeshInstance calls.
            if (!(mesh->flags & GEOMETRY_MATERIALS_ASSIGNED)) {
                coreScene->AddMesh(mesh->coreObject);
                mesh->flags |= GEOMETRY_MATERIALS_ASSIGNED;
                SetPrimitiveMaterials(*mesh, *entry);
                if (mesh->instanceCount > 1 || (mesh->flags & GEOMETRY_INSTANCE_SOURCE)) {
                    // The overrides of all the mesh's bindings are added now, not just this
                    // object's, since later objects with this mesh skip the block and only look up
                    // their index.
                    for (auto& [key, other] : mesh->bindings.entries) {
                        if (!other.overrides || overrideIndices.count(other.overrides))
                            continue;
                        // The count is read before the append, so it equals the new entry's index:
                        // with four overrides present, the new one gets 4. Swapping the two lines
                        // would shift every index by one.
                        overrideIndices.emplace(other.overrides, coreScene->GetMaterialOverrideCount());
                        coreScene->AddMaterialOverride(other.overrides);
                    }
                }
                traceSets.AddOf(*mesh);
            }
            // A hidden source still has its mesh in the scene, where point clouds may refer to it,
            // but its own instance isn't placed.
            if (object->meshInstance && !(mesh->flags & GEOMETRY_SOURCE_HIDDEN)) {
                auto index = overrideIndices.find(entry->overrides);
                if (index != overrideIndices.end()) {
                    object->meshInstance->SetMesh(mesh->coreObject, index->second, true);
                    coreScene->AddMeshInstance(object->meshInstance);
                }
            }
        }
    }

    // The environment set through materials is the fallback; any eligible sky below replaces it.
    LWShaderNode* chosenShader = globalEnvironmentMaterialShader;
    if (SceneItemTable* environments = table(ITEM_SKY)) {
        SceneEnvironment* choice = nullptr;
        for (auto& [name, item] : *environments) {
            auto* environment = dynamic_cast<SceneEnvironment*>(item);
            SCENE_ASSERT(environment != nullptr);
            if (!environment)
                continue;
            // Asks scheduled and not skipped, so a vanished sky is dropped even when several
            // transform samples keep other vanished items.
            if (scheduled(ITEM_SKY, name)) {
                environment->ReleaseShader();
                continue;
            }
            if (!environment->shader)
                continue;
            // A dome light replaces the host's own environment objects, not the plug-in's.
            const bool eligible = !environment->background || domeLights == 0;
            // A sky that isn't a background wins and stays; a background gives way to any later
            // eligible sky. With backgrounds A and B followed by plain skies C and D, the choice
            // moves from A to B to C, and D changes nothing.
            if (eligible && (!choice || choice->background)) {
                chosenShader = environment->shader;
                choice = environment;
            }
        }
    }
    // Kept in the scene as well as sent to the core, so that Prepare can later tell whether the
    // core still holds this scene's choice.
    environmentShader = chosenShader;
    environmentVector = LWVector4{};
    SetCoreGlobalEnvironment(environmentShader, environmentVector);

    if (SceneItemTable* proxies = table(ITEM_PROXY_INSTANCE)) {
        for (auto& [name, item] : *proxies) {
            auto* proxy = dynamic_cast<SceneProxyInstance*>(item);
            SceneProxyGeometry* geometry = proxy ? proxy->geometry : nullptr;
            SCENE_ASSERT(geometry != nullptr);
            // For proxies, being loaded decides, not the flag pair that meshes are tested for.
            if (!geometry || !geometry->IsLoaded() || (item->flags & ITEMFLAG_SOURCE_ONLY) ||
                skipped(ITEM_PROXY_INSTANCE, name))
                continue;
            if (!(geometry->flags & GEOMETRY_MATERIALS_ASSIGNED)) {
                coreScene->AddProxy(geometry->coreProxy);
                geometry->flags |= GEOMETRY_MATERIALS_ASSIGNED;
                traceSets.AddOf(*geometry);
            }
            if (proxy->coreInstance && !(geometry->flags & GEOMETRY_SOURCE_HIDDEN)) {
                proxy->coreInstance->SetProxy(geometry->coreProxy);
                coreScene->AddProxyInstance(proxy->coreInstance);
            }
        }
    }

    const size_t extensionCount = frame.sceneExtensions ? frame.sceneExtensions->size() : 0;
    for (size_t i = 0; i < extensionCount; ++i) {
        SceneExtension* extension = (*frame.sceneExtensions)[i];
        const size_t kind = SceneItemTypeOfExtension(frame, i);
        SceneItemTable* extensionItems = table(kind);
        if (!extension || !extensionItems)
            continue;
        for (auto& [name, item] : *extensionItems) {
            // Only the first geometry of an extension's item is registered; an item without
            // geometry is passed over.
            SceneGeometry* geometry = item && item->GetGeometryCount() > 0 ? item->GetGeometry(0) : nullptr;
            if (!geometry || skipped(kind, name) || !registerable(*geometry, kind, name))
                continue;
            // PrepareGeometry runs once for each geometry and PrepareInstance once for each item,
            // with the geometry first.
            if (!(geometry->flags & GEOMETRY_MATERIALS_ASSIGNED)) {
                extension->PrepareGeometry(geometry, coreScene);
                geometry->flags |= GEOMETRY_MATERIALS_ASSIGNED;
                traceSets.AddOf(*geometry);
            }
            extension->PrepareInstance(item, coreScene);
        }
    }

    if (SceneItemTable* clouds = table(ITEM_POINT_CLOUD)) {
        for (auto& [name, item] : *clouds) {
            auto* cloud = dynamic_cast<ScenePointCloud*>(item);
            if (!cloud || skipped(ITEM_POINT_CLOUD, name))
                continue;
            for (const PointCloudGeometry* layerPtr : cloud->layers) {
                const PointCloudGeometry& primitive = *layerPtr;
                if (!primitive.HasPrimitive())
                    continue;
                // The set spans all clouds, so a generated mesh shared by several layers is added
                // only once.
                if (primitive.generatedMesh && generatedMeshes.insert(primitive.generatedMesh).second)
                    coreScene->AddMesh(primitive.generatedMesh);
                // A layer may instance a mesh that no object placed, so it is added here unless
                // the mesh loop already did so. If the mesh can't be used, the layer is left out
                // together with its point cloud, which would otherwise refer to a mesh outside the
                // scene.
                if (primitive.instancedMesh) {
                    auto* mesh = dynamic_cast<SceneMeshBase*>(primitive.instancedMesh);
                    if (!mesh || !(mesh->flags & GEOMETRY_HAS_PRIMITIVES) || !mesh->coreObject)
                        continue;
                    if (!(mesh->flags & GEOMETRY_MATERIALS_ASSIGNED)) {
                        traceSets.AddOf(*mesh);
                        coreScene->AddMesh(mesh->coreObject);
                        mesh->flags |= GEOMETRY_MATERIALS_ASSIGNED;
                    }
                }
                if (primitive.instancedProxy) {
                    auto* proxy = dynamic_cast<SceneProxyGeometry*>(primitive.instancedProxy);
                    if (!proxy || !(proxy->flags & GEOMETRY_IN_USE) || !proxy->IsLoaded())
                        continue;
                    if (!(proxy->flags & GEOMETRY_MATERIALS_ASSIGNED)) {
                        traceSets.AddOf(*proxy);
                        coreScene->AddProxy(proxy->coreProxy);
                        proxy->flags |= GEOMETRY_MATERIALS_ASSIGNED;
                    }
                }
                // Comes after the meshes and proxies the cloud refers to have been added.
                if (primitive.pointCloud)
                    coreScene->AddPointCloud(primitive.pointCloud);
            }
        }
    }

    for (LWTraceSet* traceSet : traceSets.Ordered())
        coreScene->AddTraceSet(traceSet);

    // Both are reset first, so that without a usable volume nothing from the last registration
    // remains.
    volumeShader = nullptr;
    globalVolumeItem = nullptr;
    LWRenderOptions* options = frame.currentOptions;
    SCENE_ASSERT(options != nullptr);
    SceneGlobalVolume* volume = nullptr;
    if (SceneItemTable* volumes = table(ITEM_ENVIRONMENT)) {
        for (auto& [name, item] : *volumes) {
            if (skipped(ITEM_ENVIRONMENT, name))
                continue;
            // Only the first item that isn't skipped counts. If it is no SceneGlobalVolume, the
            // cast gives null and volume lighting is switched off below.
            volume = dynamic_cast<SceneGlobalVolume*>(item);
            break;
        }
    }
    if (volume && options) {
        volume->ApplyOptions(*options, frame.optionChangeLog, frame.colorConverter, volumeShader);
        globalVolumeItem = volume;
    } else {
        SceneGlobalVolume::DisableVolumeLighting(options, frame.optionChangeLog, volumeShader);
    }

    char summary[4096];
    // The numbers are read back from the core scene, so the log shows what it really holds after
    // the loops.
    snprintf(summary, sizeof(summary),
             "Summary: Lights:%d Meshes:%d Instances:%d PointClouds:%d MatOverrides:%d Proxies:%d "
             "ProxyInstances:%d Volumes:%d TraceSets:%d",
             coreScene->GetLightCount(), coreScene->GetMeshCount(), coreScene->GetMeshInstanceCount(),
             coreScene->GetPointCloudCount(), coreScene->GetMaterialOverrideCount(), coreScene->GetProxyCount(),
             coreScene->GetProxyInstanceCount(), coreScene->GetVolumeCount(), coreScene->GetTraceSetCount());
    LW_Log(LW_LOG_INFO, "%s", summary);
    return true;
}

// Removes each scheduled item from its table, then clears the scene's and the skies' pointers to
// what it owns, and only then destroys it. After destruction those pointers could no longer be
// compared or cleared.
void Scene::DeleteScheduledItems(size_t kind)
{
    if (kind >= deleteSets.size())
        return;
    SceneItemTable* table = kind < items.size() ? &items[kind] : nullptr;
    for (const std::string& name : deleteSets[kind]) {
        // The empty iterator is never compared: both tests below check the table first.
        auto it = table ? table->find(name) : SceneItemTable::iterator();
        SCENE_ASSERT(table && it != table->end());
        if (!table || it == table->end())
            continue;
        SceneItem* item = it->second;
        table->erase(it);
        // What the last registration handed to the renderer must not outlive its item.
        if (item && item == globalVolumeItem) {
            globalVolumeItem = nullptr;
            volumeShader = nullptr;
        }
        // With the field at null, Prepare's check no longer matches what the core was given, so
        // the next pass without registration sends the core the new state.
        if (auto* environment = dynamic_cast<SceneEnvironment*>(item);
            environment && environment->shader && environment->shader == environmentShader)
            environmentShader = nullptr;
        // A sky must not follow a core light that goes with its item.
        if (auto* light = dynamic_cast<SceneLight*>(item); light && light->coreLight && ITEM_SKY < items.size())
            for (auto& [skyName, sky] : items[ITEM_SKY])
                if (auto* environment = dynamic_cast<SceneEnvironment*>(sky);
                    environment && environment->sunLight == light->coreLight)
                    environment->UnlinkSun();
        DestroySceneItem(item);
    }
    deleteSets[kind].clear();
}

// Scheduled items go first, so the instance counts are read only after they have been destroyed.
void Scene::DisposeUnusedGeometry()
{
    for (size_t kind = 0; kind < deleteSets.size(); ++kind)
        DeleteScheduledItems(kind);
    // Before the first full start of Scene::Update the buckets are left alone.
    if (updatedOnce) {
        for (size_t b = 0; b < geometryBuckets.size(); ++b) {
            GeometryBucket& bucket = geometryBuckets[b];
            int disposed = 0;
            for (auto it = bucket.begin(); it != bucket.end();) {
                SCENE_ASSERT(it->second != nullptr);
                if (it->second && it->second->instanceCount == 0) {
                    // The pointer is copied before the erase, which invalidates the iterator; the
                    // loop goes on from the iterator that erase returns.
                    SceneGeometry* geometry = it->second;
                    it = bucket.erase(it);
                    DestroySceneGeometry(geometry);
                    ++disposed;
                } else {
                    ++it;
                }
            }
            if (disposed)
                LW_Log(LW_LOG_DEBUGVERBOSE, "Scene: Disposed Geometry Bucket:%d Count:%d", int(b), disposed);
        }
    }
    // The forced state ends only here because the sample, geometry and prepare steps of the frame
    // all test it. Cleared earlier, it would let them skip work the update had called for.
    forcedUpdate = false;
}
