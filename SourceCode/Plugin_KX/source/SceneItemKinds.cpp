#include "SceneItemKinds.h"

#include "ObjectTracker.h"
#include "SceneCommon.h"

#include <lw/lwcore.h>

#include <atomic>

namespace {

std::atomic<SceneItemFactory> g_itemFactories[kBuiltInItemKinds] = {};

void ReleaseGeometryReference(SceneGeometry*& geometry)
{
    if (geometry && geometry->instanceCount > 0)
        --geometry->instanceCount;
    geometry = nullptr;
}

bool TakeGeometryReference(SceneItem& item, SceneGeometry*& slot, const TrackedObject& tracked,
                           SceneGeometry* geometry)
{
    if (!geometry)
        return false;
    item.name = tracked.pathKey;
    ReleaseGeometryReference(slot);
    slot = geometry;
    ++geometry->instanceCount;
    item.flags |= ITEMFLAG_INITIALISED;
    return true;
}

} // namespace

SceneProxy::~SceneProxy()
{
    ReleaseGeometryReference(geometry);
}

bool SceneProxy::InitInstance(const TrackedObject& tracked, SceneGeometry* g)
{
    return TakeGeometryReference(*this, geometry, tracked, g);
}

SceneItemFactory SetSceneItemFactory(size_t kind, SceneItemFactory factory)
{
    if (kind >= kBuiltInItemKinds)
        return nullptr;
    return g_itemFactories[kind].exchange(factory);
}

SceneItemFactory GetSceneItemFactory(size_t kind)
{
    return kind < kBuiltInItemKinds ? g_itemFactories[kind].load() : nullptr;
}
