// The interface through which further kinds of scene item join the translation. Extension i of a
// render context owns item kind 8 + i and geometry bucket 8 + i of its Scene.
#pragma once
#include "ObjectTracker.h"

#include <kx/host.h>

#include <vector>

class LWScene;
class SceneGeometry;
class SceneItem;
struct SceneUpdateContext;

class SceneExtension {
public:
    virtual ~SceneExtension() = default;

    // The kind's name in messages and work-queue names.
    virtual const char* TypeName() const = 0;
    // Whether the Scene creates items of this kind.
    virtual int CreatesInstances() const { return 1; }
    virtual void Initialize(HostDocument* document) { (void)document; }
    // The object becomes an item of this kind; may change the tracking options.
    virtual bool AcceptObject(HostObject* object, Int32& options) = 0;
    // The host types whose objects this kind translates (a count of 0: every type); false when
    // the kind extracts no geometry.
    virtual bool GetObjectTypes(const Int32** types, Int32* count) = 0;
    virtual SceneGeometry* CreateGeometry(const TrackedObjectSet& users, uint64_t key, SceneUpdateContext& ctx) = 0;
    virtual SceneItem* CreateInstance(TrackedObject& tracked, SceneGeometry* geometry, SceneUpdateContext& ctx) = 0;
    // Hands the geometry's core object to the core scene.
    virtual bool PrepareGeometry(SceneGeometry* geometry, LWScene* coreScene) = 0;
    virtual bool PrepareInstance(SceneItem* item, LWScene* coreScene) = 0;
    // Before the render context deletes the extension.
    virtual void Shutdown() {}
    // 0: its items take no materials; 1: only the nearest material tag counts; 2: every tag on
    // the path counts.
    virtual Int32 MaterialMode() const { return 1; }
};

// GetObjectTypes into a list.
inline bool ObjectTypesOf(SceneExtension& extension, std::vector<Int32>& types)
{
    const Int32* list = nullptr;
    Int32 count = 0;
    types.clear();
    if (!extension.GetObjectTypes(&list, &count))
        return false;
    if (list && count > 0)
        types.assign(list, list + count);
    return true;
}
