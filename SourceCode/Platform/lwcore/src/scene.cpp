// The core scene with its object lists and scene cameras.
#include "lw/lwcore.h"
#include "lw/lwrecordtest.h"
#include "lw/lwscenetest.h"
#include "keptrender.h"
#include "state.h"

#include <atomic>
#include <mutex>
#include <set>

namespace {

// The concrete type behind each camera handed out. LW_Camera_Delete casts back to it so that new
// and delete act on the same type.
struct CameraImpl : LWCamera {};

// Guards the two registries, the call log and the failure switches. The object lists inside a
// scene are not covered, so callers must not change one scene from several threads at once.
std::mutex g_mutex;
// Addresses of the live scenes. Deletion uses them to recognise its own objects, and
// ReleaseKeptRenders to reach every scene.
std::set<const LWScene*> g_scenes;
std::set<const LWCamera*> g_cameras;
std::vector<std::string> g_removeAllCalls;
bool g_sceneNewFails = false;
bool g_cameraNewFails = false;

std::atomic<uint64_t> g_revision{0};
std::atomic<uint64_t> g_deletions{0};

// Drops the pointers only; the listed objects are not deleted. The call is logged even when the
// list was already empty.
template <class T>
void RemoveAll(const LWScene* scene, std::vector<T*>& list, const char* family)
{
    list.clear();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::SceneRemoveAll, nullptr, -1, 0, nullptr, 0, family, scene);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_removeAllCalls.push_back(family);
}

// A null object is ignored and not recorded. The list stores the bare pointer and does not look
// for duplicates, so adding an object twice lists it twice.
template <class T>
void Add(const LWScene* scene, std::vector<T*>& list, T* object, const char* family)
{
    if (!object)
        return;
    list.push_back(object);
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::SceneAdd, object, -1, 0, nullptr, 0, family, scene);
}

// The negative test must come before the cast, which would turn -1 into a huge size. For a list of
// three, index 2 gives the last entry, while 3 and -1 give null.
template <class T>
T* At(const std::vector<T*>& list, int index)
{
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : nullptr;
}

} // namespace

LWScene::LWScene() = default;

// A kept traced form goes with its scene.
LWScene::~LWScene() = default;

void LWScene::KeepTracedForm()
{
    m_keepTracedForm = true;
}

// The object families below all forward to the same three helpers. The family text ends up in the
// recording and the call log, so adding and removing must spell it alike.
void LWScene::RemoveAllLights() { RemoveAll(this, m_lights, "Lights"); }
int LWScene::GetLightCount() const { return int(m_lights.size()); }
void LWScene::AddLight(LWLight* light) { Add(this, m_lights, light, "Lights"); }
LWLight* LWScene::GetLight(int index) const { return At(m_lights, index); }

void LWScene::RemoveAllMeshes() { RemoveAll(this, m_meshes, "Meshes"); }
int LWScene::GetMeshCount() const { return int(m_meshes.size()); }
void LWScene::AddMesh(LWMesh* mesh) { Add(this, m_meshes, mesh, "Meshes"); }
LWMesh* LWScene::GetMesh(int index) const { return At(m_meshes, index); }

void LWScene::RemoveAllMeshInstances() { RemoveAll(this, m_meshInstances, "MeshInstances"); }
int LWScene::GetMeshInstanceCount() const { return int(m_meshInstances.size()); }
void LWScene::AddMeshInstance(LWMeshInstance* instance) { Add(this, m_meshInstances, instance, "MeshInstances"); }
LWMeshInstance* LWScene::GetMeshInstance(int index) const { return At(m_meshInstances, index); }

void LWScene::RemoveAllMaterialOverrides() { RemoveAll(this, m_overrides, "MaterialOverrides"); }
int LWScene::GetMaterialOverrideCount() const { return int(m_overrides.size()); }
void LWScene::AddMaterialOverride(LWInstanceMaterialOverrides* materialOverride) { Add(this, m_overrides, materialOverride, "MaterialOverrides"); }
LWInstanceMaterialOverrides* LWScene::GetMaterialOverride(int index) const { return At(m_overrides, index); }

void LWScene::RemoveAllProxies() { RemoveAll(this, m_proxies, "Proxies"); }
int LWScene::GetProxyCount() const { return int(m_proxies.size()); }
void LWScene::AddProxy(LWProxy* proxy) { Add(this, m_proxies, proxy, "Proxies"); }
LWProxy* LWScene::GetProxy(int index) const { return At(m_proxies, index); }

void LWScene::RemoveAllProxyInstances() { RemoveAll(this, m_proxyInstances, "ProxyInstances"); }
int LWScene::GetProxyInstanceCount() const { return int(m_proxyInstances.size()); }
void LWScene::AddProxyInstance(LWProxyInstance* instance) { Add(this, m_proxyInstances, instance, "ProxyInstances"); }
LWProxyInstance* LWScene::GetProxyInstance(int index) const { return At(m_proxyInstances, index); }

void LWScene::RemoveAllVolumes() { RemoveAll(this, m_volumes, "Volumes"); }
int LWScene::GetVolumeCount() const { return int(m_volumes.size()); }
void LWScene::AddVolume(LWVolumeGrid* volume) { Add(this, m_volumes, volume, "Volumes"); }
LWVolumeGrid* LWScene::GetVolume(int index) const { return At(m_volumes, index); }

void LWScene::RemoveAllPointClouds() { RemoveAll(this, m_pointClouds, "PointClouds"); }
int LWScene::GetPointCloudCount() const { return int(m_pointClouds.size()); }
void LWScene::AddPointCloud(LWPointCloud* pointCloud) { Add(this, m_pointClouds, pointCloud, "PointClouds"); }
LWPointCloud* LWScene::GetPointCloud(int index) const { return At(m_pointClouds, index); }

void LWScene::RemoveAllTraceSets() { RemoveAll(this, m_traceSets, "TraceSets"); }
int LWScene::GetTraceSetCount() const { return int(m_traceSets.size()); }
void LWScene::AddTraceSet(LWTraceSet* traceSet) { Add(this, m_traceSets, traceSet, "TraceSets"); }
LWTraceSet* LWScene::GetTraceSet(int index) const { return At(m_traceSets, index); }

// Returns null when the test switch is set. The scene is registered under the same lock, and only
// registered scenes can be deleted by LW_Scene_Delete.
LWScene* LW_Scene_New()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sceneNewFails)
        return nullptr;
    auto* scene = new LWScene;
    g_scenes.insert(scene);
    return scene;
}

void LW_Scene_Delete(LWScene* scene)
{
    if (!scene)
        return;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Erasing claims the scene, so of two competing deletions only one goes on. The set
        // compares addresses without touching the object, which lets an already deleted pointer be
        // turned away.
        if (!g_scenes.erase(scene))
            return; // not one of ours, or deleted twice
        // Noted while the lock is held, because the set can change as soon as it is released.
        last = g_scenes.empty();
    }
    // Runs outside the lock, so the scene's destructor does not execute with g_mutex held.
    delete scene;
    // The rows kept for the next extraction would otherwise stay held after a large render.
    if (last)
        lwcore::ReleaseSparePointRows();
}

// The recording happens with g_mutex held, so RecordTranslation must not take that mutex.
LWCamera* LW_Camera_New()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cameraNewFails)
        return nullptr;
    auto* camera = new CameraImpl;
    g_cameras.insert(camera);
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::CameraNew, camera);
    return camera;
}

void LW_Camera_Delete(LWCamera* camera)
{
    if (!camera)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // As with scenes, an unknown or already deleted camera is ignored, and nothing is recorded
        // for it.
        if (!g_cameras.erase(camera))
            return;
    }
    // Recorded before the delete, while the address still belongs to this camera and cannot have
    // been reused for another.
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::CameraDelete, camera);
    delete static_cast<CameraImpl*>(camera);
}

int LWTest_LiveSceneCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_scenes.size());
}

int LWTest_LiveCameraCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_cameras.size());
}

void LWTest_SetSceneNewFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sceneNewFails = fails;
}

void LWTest_SetCameraNewFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cameraNewFails = fails;
}

// One log for all scenes together, in call order; it holds the family names but not which scene
// was cleared.
std::vector<std::string> LWTest_SceneRemoveAllCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_removeAllCalls;
}

namespace lwcore {

// fetch_add returns the old value, so the first call gives 1, the next 2, and no two threads get
// the same number. Relaxed order is enough for uniqueness but does not publish other data between
// threads.
uint64_t NextRevision()
{
    return g_revision.fetch_add(1, std::memory_order_relaxed) + 1;
}

void CountDeletion()
{
    g_deletions.fetch_add(1, std::memory_order_relaxed);
}

uint64_t Deletions()
{
    return g_deletions.load(std::memory_order_relaxed);
}

// Empties what each live scene keeps without deleting the scene. The lock stops scenes from
// leaving the registry during the loop, and LW_Scene_Delete destroys a scene only after
// unregistering it, so each pointer visited is still valid.
void ReleaseKeptRenders()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The set stores const pointers, but LW_Scene_New created the scenes as non-const, so casting
    // the const away to modify them is allowed.
    for (const LWScene* scene : g_scenes)
        const_cast<LWScene*>(scene)->kept.reset();
}

// Objects still alive stay alive (tests that leak them see it under the sanitizer); only the
// switches and the call record start again.
void ResetScene()
{
    // The revision and deletion counters are left running, so revision numbers handed out before a
    // reset do not come up again after it.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sceneNewFails = false;
    g_cameraNewFails = false;
    g_removeAllCalls.clear();
}

} // namespace lwcore
