// The core scene with its object lists, scene cameras and proxy headers.
#include "lw/lwcore.h"
#include "lw/lwscenetest.h"
#include "state.h"

#include <atomic>
#include <mutex>
#include <set>

class LWProxyHeaderData {};

namespace {

struct CameraImpl : LWCamera {};

std::mutex g_mutex;
std::set<const LWScene*> g_scenes;
std::set<const LWCamera*> g_cameras;
std::set<const LWProxyHeaderData*> g_headers;
std::vector<std::string> g_removeAllCalls;
bool g_sceneNewFails = false;
bool g_cameraNewFails = false;

template <class T>
void RemoveAll(std::vector<T*>& list, const char* family)
{
    list.clear();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_removeAllCalls.push_back(family);
}

template <class T>
void Add(std::vector<T*>& list, T* object)
{
    if (object)
        list.push_back(object);
}

template <class T>
T* At(const std::vector<T*>& list, int index)
{
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : nullptr;
}

} // namespace

void LWScene::RemoveAllLights() { RemoveAll(m_lights, "Lights"); }
int LWScene::GetLightCount() const { return int(m_lights.size()); }
void LWScene::AddLight(LWLight* light) { Add(m_lights, light); }
LWLight* LWScene::GetLight(int index) const { return At(m_lights, index); }

void LWScene::RemoveAllMeshes() { RemoveAll(m_meshes, "Meshes"); }
int LWScene::GetMeshCount() const { return int(m_meshes.size()); }
void LWScene::AddMesh(LWMesh* mesh) { Add(m_meshes, mesh); }
LWMesh* LWScene::GetMesh(int index) const { return At(m_meshes, index); }

void LWScene::RemoveAllMeshInstances() { RemoveAll(m_meshInstances, "MeshInstances"); }
int LWScene::GetMeshInstanceCount() const { return int(m_meshInstances.size()); }
void LWScene::AddMeshInstance(LWMeshInstance* instance) { Add(m_meshInstances, instance); }
LWMeshInstance* LWScene::GetMeshInstance(int index) const { return At(m_meshInstances, index); }

void LWScene::RemoveAllMaterialOverrides() { RemoveAll(m_overrides, "MaterialOverrides"); }
int LWScene::GetMaterialOverrideCount() const { return int(m_overrides.size()); }
void LWScene::AddMaterialOverride(LWInstanceMaterialOverrides* materialOverride) { Add(m_overrides, materialOverride); }
LWInstanceMaterialOverrides* LWScene::GetMaterialOverride(int index) const { return At(m_overrides, index); }

void LWScene::RemoveAllProxies() { RemoveAll(m_proxies, "Proxies"); }
int LWScene::GetProxyCount() const { return int(m_proxies.size()); }
void LWScene::AddProxy(LWProxy* proxy) { Add(m_proxies, proxy); }

void LWScene::RemoveAllProxyInstances() { RemoveAll(m_proxyInstances, "ProxyInstances"); }
int LWScene::GetProxyInstanceCount() const { return int(m_proxyInstances.size()); }
void LWScene::AddProxyInstance(LWProxyInstance* instance) { Add(m_proxyInstances, instance); }

void LWScene::RemoveAllVolumes() { RemoveAll(m_volumes, "Volumes"); }
int LWScene::GetVolumeCount() const { return int(m_volumes.size()); }
void LWScene::AddVolume(LWVolumeGrid* volume) { Add(m_volumes, volume); }

void LWScene::RemoveAllPointClouds() { RemoveAll(m_pointClouds, "PointClouds"); }
int LWScene::GetPointCloudCount() const { return int(m_pointClouds.size()); }
void LWScene::AddPointCloud(LWPointCloud* pointCloud) { Add(m_pointClouds, pointCloud); }

void LWScene::RemoveAllTraceSets() { RemoveAll(m_traceSets, "TraceSets"); }
int LWScene::GetTraceSetCount() const { return int(m_traceSets.size()); }
void LWScene::AddTraceSet(LWTraceSet* traceSet) { Add(m_traceSets, traceSet); }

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
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_scenes.erase(scene))
            return; // not one of ours, or deleted twice
    }
    delete scene;
}

LWCamera* LW_Camera_New()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_cameraNewFails)
        return nullptr;
    auto* camera = new CameraImpl;
    g_cameras.insert(camera);
    return camera;
}

void LW_Camera_Delete(LWCamera* camera)
{
    if (!camera)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_cameras.erase(camera))
            return;
    }
    delete static_cast<CameraImpl*>(camera);
}

void LW_ProxyHeaderData_Delete(LWProxyHeaderData* header)
{
    if (!header)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_headers.erase(header))
            return;
    }
    delete header;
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

int LWTest_LiveProxyHeaderCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_headers.size());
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

LWProxyHeaderData* LWTest_NewProxyHeaderData()
{
    auto* header = new LWProxyHeaderData;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_headers.insert(header);
    return header;
}

std::vector<std::string> LWTest_SceneRemoveAllCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_removeAllCalls;
}

namespace lwcore {

// Objects still alive stay alive (tests that leak them see it under the sanitizer); only the
// switches and the call record start again.
void ResetScene()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sceneNewFails = false;
    g_cameraNewFails = false;
    g_removeAllCalls.clear();
}

} // namespace lwcore
