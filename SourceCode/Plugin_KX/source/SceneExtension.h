// The interface through which further kinds of scene item join the translation. Extension i of a
// render context owns item kind 8 + i and geometry bucket 8 + i of its Scene.
#pragma once
#include "ObjectTracker.h"

#include <kx/host.h>

#include <string>
#include <vector>

class LWScene;
class SceneGeometry;
class SceneItem;
struct SceneUpdateContext;

class SceneExtension {
public:
    virtual ~SceneExtension() = default;

    // The kind's name in messages and work-queue names.
    virtual std::string TypeName() const = 0;
    // 0: its items take no materials; 1: only the nearest material tag counts; 2: every tag on
    // the path counts.
    virtual Int32 MaterialMode() const { return 1; }
    virtual void SetDocument(HostDocument* document) { (void)document; }
    // The object becomes an item of this kind; may change the walk mask.
    virtual bool Accepts(HostObject* object, Int32& mask) = 0;
    // Whether geometry is extracted for this kind, and for which host types (none: all).
    virtual bool GeometryTypes(std::vector<Int32>& types) = 0;
    virtual SceneGeometry* CreateGeometry(const TrackedObjectSet& users, uint64_t key, SceneUpdateContext& ctx) = 0;
    virtual SceneItem* CreateItem(TrackedObject& tracked, SceneGeometry* geometry, SceneUpdateContext& ctx) = 0;
    virtual void RegisterGeometry(SceneGeometry* geometry, LWScene* coreScene) = 0;
    virtual void RegisterItem(SceneItem* item, LWScene* coreScene) = 0;
    // Releases what the extension holds of the core.
    virtual void Release() {}
};
