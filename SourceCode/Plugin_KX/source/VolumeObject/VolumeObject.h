// The volume object "Olwvolume" and the volume scene extension.
#pragma once
#include "SceneExtension.h"

#include <kx/host.h>

#include <string>
#include <vector>

bool RegisterVolumeObject();

// The volume translation of a render context: which objects become volume items (kind 8 + i).
// The volume geometry and its items are not translated yet, so none is created.
class VolumeSceneExtension final : public SceneExtension {
public:
    // The handled host types, from the capability flags of the start activity.
    VolumeSceneExtension();

    std::string TypeName() const override { return "Volume"; }
    Int32 MaterialMode() const override { return 1; }
    bool Accepts(HostObject* object, Int32& mask) override;
    bool GeometryTypes(std::vector<Int32>& types) override;
    SceneGeometry* CreateGeometry(const TrackedObjectSet& users, uint64_t key, SceneUpdateContext& ctx) override;
    SceneItem* CreateItem(TrackedObject& tracked, SceneGeometry* geometry, SceneUpdateContext& ctx) override;
    void RegisterGeometry(SceneGeometry* geometry, LWScene* coreScene) override;
    void RegisterItem(SceneItem* item, LWScene* coreScene) override;

private:
    std::vector<Int32> m_types;
};
