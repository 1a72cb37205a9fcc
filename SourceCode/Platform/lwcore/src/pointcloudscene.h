// The scene a render traces when it lists point clouds: the scene's own objects (its point
// clouds left out), and for every point one placement of its cloud's primitive: a mesh instance
// of the cloud's mesh, a proxy instance of its proxy, or a mesh instance of a unit sphere scaled
// to the point's radius. Each placement carries the point's transform samples behind the cloud's
// and a user data holding the point's row first, then the primitive mesh's own channels. What is
// made here lives for one render.
#pragma once
#include "lw/lwcore.h"
#include "lw/lwpointcloud.h"
#include "trace.h"

#include <memory>
#include <set>
#include <vector>

class LWProxy;
class LWProxyInstance;

namespace lwcore {

class PointCloudScene {
public:
    PointCloudScene(const LWScene& scene, RenderWarnings& warnings);
    ~PointCloudScene();
    PointCloudScene(const PointCloudScene&) = delete;
    PointCloudScene& operator=(const PointCloudScene&) = delete;

    const LWScene& Get() const { return *m_scene; }
    static bool Needed(const LWScene& scene) { return scene.GetPointCloudCount() > 0; }
    // Placements made for the last scene built (tests).
    size_t PlacementCount() const { return m_instances.size() + m_proxyInstances.size(); }
    // The proxies clouds place: drawn only at points, also when a cloud has none this frame.
    const std::set<const LWProxy*>& CloudProxies() const { return m_cloudProxies; }

private:
    void Place(const LWPointCloud& cloud, RenderWarnings& warnings);
    LWUserData* PointUserData(const LWPointCloud& cloud, uint32_t point, const LWUserData* own);

    std::unique_ptr<LWScene> m_scene;
    std::vector<LWMeshInstance*> m_instances;
    std::vector<LWProxyInstance*> m_proxyInstances;
    std::vector<LWUserData*> m_userData;
    std::vector<LWMesh*> m_spheres; // unit spheres, one per sphere cloud
    std::vector<const LWMesh*> m_listed;
    std::set<const LWProxy*> m_cloudProxies;
};

} // namespace lwcore
