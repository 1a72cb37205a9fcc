// The geometry of host polygon objects: one core mesh with position and normal channels (and rest
// channels when the object has rest geometry), its extraction from the host object, and the
// deformation-blur buffers gathered per sub-frame.
#pragma once
#include "SceneMeshBase.h"
#include "SceneMeshNormals.h"
#include "TangentGenerator.h"
#include "base/Digests.h"

#include <kx/host.h>
#include <lw/lwtypes.h>

#include <cstdint>
#include <vector>

class FrameInfo;
class HostPolygonObject;
class LWMesh;
struct ReferenceGeometry;

class SceneMesh : public SceneMeshBase {
public:
    SceneMesh() = default;
    ~SceneMesh() override;

    void Release() override;
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) override;
    bool SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                           SceneUpdateContext& ctx) override;

    // The core-mesh half of Initialize and Update: rest, bindings and name checks, then (when a
    // rebuild is due) the core mesh, its channels, the vertex upload and the step buffers.
    bool BuildCoreMesh(const GeometryUserSet& users, SceneUpdateContext& ctx);

    // Extraction of the host polygon object into the core mesh. valid is cleared when no polygon
    // was translated; false when the extraction cannot run (no bindings, no buffer, no tangents).
    bool ExtractGeometry(TrackedObject& tracked, bool& valid, SceneUpdateContext& ctx);
    bool ExtractGeometryWithTangents(TrackedObject& tracked, bool& valid, SceneUpdateContext& ctx);
    void ResetTangents();

    // Deformation steps sampled before an extraction: every sub-frame of the series (an even
    // series has its middle one more), 3 in velocity deformation, 0 or 1 without deformation.
    uint32_t StepCount() const;
    // The series this mesh's sub-frames belong to in the motion samples.
    uint32_t SeriesSteps() const;
    // Buffers that a step index may be written to.
    uint32_t StepBufferCount() const { return uint32_t(samplePoints.size()); }

    LWMesh* coreMesh = nullptr; // owned; also the base's coreObject
    CityUint128 geometryHash{0, 0};
    HostPolygonObject* restObject = nullptr;
    int32_t restDirtySum = 0;
    const ReferenceGeometry* restRecord = nullptr;
    VertexAttribute positionAttribute;
    VertexAttribute normalAttribute;
    VertexAttribute restAttribute;
    VertexAttribute restNormalAttribute;
    // Per deformation step: one triple per point, and four corner normals per polygon (corner c
    // of polygon k at 4k + c).
    std::vector<std::vector<LWVector3>> samplePoints;
    std::vector<std::vector<LWVector3>> sampleNormals;
    // Per tangent request, per step: four packed tangents per polygon; only with 3 or more steps.
    std::vector<std::vector<std::vector<uint32_t>>> sampleTangents;
    int32_t pointCount = 0;
    int32_t cornerCount = 0;
    uint32_t cacheDirtyCount = 0;
    TangentGenerator tangentGenerator;

private:
    // Step buffers for the object's current counts; sampledSteps starts over.
    void SizeStepBuffers(const HostPolygonObject& object);
    bool Extract(TrackedObject& tracked, bool& valid, SceneUpdateContext& ctx, bool withTangents);
    bool RunExtraction(TrackedObject& representative, bool& valid, SceneUpdateContext& ctx);
};

// Allocates a polygon mesh geometry through the host; the Scene's factory of mesh geometry.
SceneGeometry* CreatePolygonMesh();

// The rest geometry of the polygon object: a linked object or the stored record of its object
// tag, else the cache owner whose deformed cache it is; only with equal point and polygon counts.
bool FindRestGeometry(TrackedObject& tracked, const HostPolygonObject* object, HostPolygonObject*& restObject,
                      const ReferenceGeometry*& restRecord, const HostDocument* document);

// Fold the points, then the polygons of the object into the running 128-bit hash.
void HashPolygonObject(CityUint128& hash, const HostPolygonObject* object);
// Folds each binding's material index, then its selection's ranges.
void HashMaterialBindings(CityUint128& hash, const SelectionBindingList& bindings);
