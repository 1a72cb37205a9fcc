// The core scene: the objects a render sees, listed by family. The scene only lists what it is
// given; the objects belong to whoever created them. Also the scene camera and proxy headers.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <vector>

class LWLight;
class LWMesh;
class LWMeshInstance;
class LWMaterialOverride;
class LWProxy;
class LWProxyInstance;
class LWVolumeGrid;
class LWPointCloud;
class LWTraceSet;

class LWScene {
public:
    LWScene() = default;
    LWScene(const LWScene&) = delete;
    LWScene& operator=(const LWScene&) = delete;

    void RemoveAllLights();
    int GetLightCount() const;
    void AddLight(LWLight* light);

    void RemoveAllMeshes();
    int GetMeshCount() const;
    void AddMesh(LWMesh* mesh);

    void RemoveAllMeshInstances();
    int GetMeshInstanceCount() const;
    void AddMeshInstance(LWMeshInstance* instance);

    // The count is also the index the next added override gets.
    void RemoveAllMaterialOverrides();
    int GetMaterialOverrideCount() const;
    void AddMaterialOverride(LWMaterialOverride* materialOverride);

    void RemoveAllProxies();
    int GetProxyCount() const;
    void AddProxy(LWProxy* proxy);

    void RemoveAllProxyInstances();
    int GetProxyInstanceCount() const;
    void AddProxyInstance(LWProxyInstance* instance);

    void RemoveAllVolumes();
    int GetVolumeCount() const;
    void AddVolume(LWVolumeGrid* volume);

    void RemoveAllPointClouds();
    int GetPointCloudCount() const;
    void AddPointCloud(LWPointCloud* pointCloud);

    void RemoveAllTraceSets();
    int GetTraceSetCount() const;
    void AddTraceSet(LWTraceSet* traceSet);

private:
    std::vector<LWLight*> m_lights;
    std::vector<LWMesh*> m_meshes;
    std::vector<LWMeshInstance*> m_meshInstances;
    std::vector<LWMaterialOverride*> m_overrides;
    std::vector<LWProxy*> m_proxies;
    std::vector<LWProxyInstance*> m_proxyInstances;
    std::vector<LWVolumeGrid*> m_volumes;
    std::vector<LWPointCloud*> m_pointClouds;
    std::vector<LWTraceSet*> m_traceSets;
};

// Null when the core cannot make one.
LWScene* LW_Scene_New();
void LW_Scene_Delete(LWScene* scene);

class LWCamera {
public:
    LWCamera(const LWCamera&) = delete;
    LWCamera& operator=(const LWCamera&) = delete;

protected:
    LWCamera() = default;
    ~LWCamera() = default;
};
LWCamera* LW_Camera_New();
void LW_Camera_Delete(LWCamera* camera);

// The header of a proxy file (its material names and texts).
class LWProxyHeaderData;
void LW_ProxyHeaderData_Delete(LWProxyHeaderData* header);
