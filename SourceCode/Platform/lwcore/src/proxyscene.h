// The scene a render traces when it lists proxies: the scene's own objects, and for every
// placement of a loaded proxy (the proxy itself, or each proxy instance that points at it) one
// mesh instance per switched-on mesh placement of its file and one light per switched-on light.
// The proxy's meshes are its own, made once at its load; what is made here lives for one render.
#pragma once
#include "lw/lwcore.h"
#include "trace.h"

#include <memory>
#include <set>
#include <vector>

namespace lwcore {

class ProxyScene {
public:
    // Proxies in placedElsewhere (those point clouds place) are never drawn by themselves.
    ProxyScene(const LWScene& scene, RenderWarnings& warnings,
               const std::set<const LWProxy*>* placedElsewhere = nullptr);
    ~ProxyScene();
    ProxyScene(const ProxyScene&) = delete;
    ProxyScene& operator=(const ProxyScene&) = delete;

    const LWScene& Get() const { return *m_scene; }
    // Whether the scene lists a proxy at all (else Get is an empty scene and the scene itself is traced).
    static bool Needed(const LWScene& scene) { return scene.GetProxyCount() > 0; }

private:
    struct Placement;
    void Place(const LWProxy& proxy, const Placement& placement, const LWMatrix4x4& within, int depth,
               RenderWarnings& warnings);

    std::unique_ptr<LWScene> m_scene;
    std::vector<LWMeshInstance*> m_instances;
    std::vector<LWLight*> m_lights;
    std::vector<const LWMesh*> m_listed;
};

} // namespace lwcore
