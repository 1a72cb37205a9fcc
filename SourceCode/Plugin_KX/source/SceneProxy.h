// Proxy objects in a render: the proxy geometry (one core proxy per proxy object, loaded from its
// file with the material remap and the object list) and the proxy-instance item (kind 2) that
// places it, on the core proxy itself while it is the only placement, else through a core proxy
// instance of its own.
#pragma once
#include "ObjectAttributeSet.h"
#include "SceneItem.h"
#include "SceneMesh.h"
#include "base/SampleMask.h"

#include <kx/host.h>
#include <lw/lwproxy.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

class FrameInfo;
struct ProxyHeaderInfo;
struct LWMatteInfo;

using ProxyMaterialRemap = LWProxyMaterialRemap;
// Proxy file paths in text order, each once.
using ProxyPathSet = std::set<std::string>;

class SceneProxyGeometry : public SceneGeometry {
public:
    SceneProxyGeometry() = default;
    ~SceneProxyGeometry() override;

    void Release() override;
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) override;
    // A proxy has no deformation of its own.
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    std::string GetCoreName() const override;
    LWTraceSet* GetFirstTraceSet() const override;
    LWTraceSet* GetSecondTraceSet() const override;

    bool EnsureCoreProxy(const GeometryUserSet& users);
    void UpdateObjectSettings(TrackedObject& representative, SceneUpdateContext& ctx);
    // Shared while several instances place it or a point cloud instances it.
    bool IsShared() const { return instanceCount > 1 || (flags & GEOMETRY_INSTANCE_SOURCE); }
    // A file is loaded into the core proxy.
    bool IsLoaded() const;

    // The proxy object's file for the frame; an unresolvable one is warned about and, with the
    // abort-on-missing setting on, kept unresolved while the render is aborted.
    static std::string ResolveProxyFile(TrackedObject& representative, FrameInfo& frame);
    // The object's file at every sample time and the frame time, each resolved path once.
    static void CollectProxyFilePaths(ProxyPathSet& paths, TrackedObject& representative, FrameInfo& frame);
    // The remap of a material mode from the header of the file (null: empty).
    static void BuildMaterialRemap(ProxyMaterialRemap& remap, Int32 mode, TrackedObject& representative,
                                   const ProxyHeaderInfo* header, FrameInfo& frame);

    LWProxy* coreProxy = nullptr;
    LWTraceSet* firstTraceSet = nullptr;  // owned, made on first need
    LWTraceSet* secondTraceSet = nullptr; // owned, made on first need
    ProxyMaterialRemap materialRemap;
    Int32 materialMode = 0;
    Int32 objectListMode = 0;
    HostString objectListText;
    std::string filePath;
    uint32_t cacheDirtyCount = 0;
    bool userDataEnabled = false;

private:
    void ReleaseCore();
};

// The proxy-instance item (kind 2).
class SceneProxyInstance : public SceneItem {
public:
    SceneProxyInstance() = default;
    ~SceneProxyInstance() override;

    // Once, right after construction; always true with a geometry.
    bool Attach(const TrackedObject& tracked, SceneProxyGeometry* geometry);
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool forced) override;
    void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex) override;
    bool Prepare(TrackedObject* tracked, SceneUpdateContext& ctx) override;
    size_t GetGeometryCount() const override { return 1; }
    SceneGeometry* GetGeometry(size_t) const override { return geometry; }

    void RebuildUserData(TrackedObject& tracked);
    void FillMissingSamples();
    void SymmetrizeSamples();
    void CopySampleTransform(int64_t destination, int64_t source);

    SceneProxyGeometry* geometry = nullptr;
    LWProxyInstance* coreInstance = nullptr; // only while the geometry is shared
    LWMatteInfo* matteInfo = nullptr;
    ObjectAttributeSet attributes;
    SampleMask transformSamples;
    int32_t visibilityMask = 0;
    int32_t coreMeshFlags = 0;

private:
    LWMatrix4x4 GetTargetTransform(int64_t sample) const;
    void SetTargetTransform(const LWMatrix4x4& transform, int64_t sample);
};

// The Scene's factories of proxy geometry and of kind 2.
SceneGeometry* CreateSceneProxyGeometry();
SceneItem* CreateSceneProxyInstance(size_t kind);
