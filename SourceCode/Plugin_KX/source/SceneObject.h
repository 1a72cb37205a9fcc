// The mesh-instance item (kind 0): one placement of a mesh-like geometry with its transform per
// motion sample, its ray visibility, matte settings and per-instance attributes. While the
// geometry is shared the placement owns a core mesh instance that refers to the geometry's core
// mesh; otherwise everything goes onto the core mesh itself.
#pragma once
#include "ObjectAttributeSet.h"
#include "SceneItem.h"
#include "Tags/ObjectTagReaders.h"
#include "base/SampleMask.h"

#include <cstddef>
#include <cstdint>

class LWMesh;
class LWMeshInstance;
class SceneMeshBase;
struct LWMatteInfo;
struct LWMatrix4x4;

class SceneObject : public SceneItem {
public:
    SceneObject() = default;
    ~SceneObject() override;

    // Once, right after construction: names the item after the tracked object, takes a
    // reference on the geometry and makes the matte settings. False when either is missing.
    bool Attach(const TrackedObject& tracked, SceneMeshBase* geometry);
    // Gives the reference and every core object back; the destructor does the same.
    void Detach();

    // The core mesh instance while the geometry is shared, the motion switch, visibility and
    // matte settings. False when the core makes no instance (tried again next time).
    bool Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool forced) override;
    // The placement of one motion sample: sample 0 without transform blur, set only at the
    // frame's own sample then.
    void UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex) override;
    // User data built again when due, its values and texts, then the missing samples filled.
    bool Prepare(TrackedObject* tracked, SceneUpdateContext& ctx) override;
    size_t GetGeometryCount() const override { return 1; }
    SceneGeometry* GetGeometry(size_t index) const override;

    void RebuildUserData(TrackedObject& tracked);
    void FillMissingSamples();
    // Samples 0 and 2 mirrored around sample 1; only with three samples.
    void SymmetrizeSamples();
    void CopySampleTransform(int64_t destination, int64_t source);

    // The geometry counts as shared while several instances use it or a point cloud instances it.
    bool IsShared() const;

    SceneMeshBase* geometry = nullptr;      // borrowed from the Scene's buckets
    LWMeshInstance* meshInstance = nullptr; // owned; only while the geometry is shared
    LWMatteInfo* matteInfo = nullptr;       // owned
    UntaggedRecords untaggedRecords;        // the readers' note of matteInfo
    ObjectAttributeSet attributes;
    SampleMask transformSamples;
    int32_t visibilityMask = 0; // the mask last turned into the instance's flags
    int32_t coreMeshFlags = 0;  // the flags it gave

private:
    LWMatrix4x4 GetTargetTransform(int64_t sample) const;
    void SetTargetTransform(const LWMatrix4x4& transform, int64_t sample);
};

// The Scene's factory of kind 0.
SceneItem* CreateSceneObject(size_t kind);
