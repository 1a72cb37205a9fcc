// The base of every translated geometry and the factories the Scene makes geometry with.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneCommon.h"
#include "SceneMaterialBinding.h"
#include "SceneMaterialScan.h"
#include "base/ObjectKey.h"

#include <cstdint>
#include <string>
#include <vector>

class LWMesh;
class LWTraceSet;
struct SceneUpdateContext;

// Geometry flags.
enum : uint32_t {
    GEOMETRY_SOURCE_CHANGED = 0x1,
    GEOMETRY_REBUILD = 0x2,
    GEOMETRY_RESEND = 0x4,
    GEOMETRY_REBUILT = 0x8,
    GEOMETRY_OWN_TRANSFORM = 0x10,
    GEOMETRY_VELOCITY_DEFORM = 0x20,
    GEOMETRY_MATERIALS_ASSIGNED = 0x40, // registered in the core scene during this registration
    GEOMETRY_IN_USE = 0x80,             // requested by the current update
    GEOMETRY_INSTANCE_SOURCE = 0x100,   // a point cloud instances it
    GEOMETRY_SOURCE_HIDDEN = 0x200,     // ... and its own instances are not registered
    GEOMETRY_HAS_PRIMITIVES = 0x400,
    GEOMETRY_DEFERRED = 0x800, // updated as a work item of the geometry queue
};
constexpr uint32_t kGeometryInitialFlags = GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD | GEOMETRY_OWN_TRANSFORM;

// The tracked objects that use one geometry in the current frame or sub-frame.
using GeometryUserSet = TrackedObjectSet;
// The representative of the users: settings, tags and the host geometry are read from it; null
// for an empty set.
TrackedObject* FirstUser(const GeometryUserSet& users);

// A translated geometry shared by the instances that place it. Allocated through the host and
// destroyed with DestroySceneGeometry.
class SceneGeometry {
public:
    // The most deformation steps a geometry takes: the motion samples plan no longer series
    // (DeformationPlan), and the sampled sub-frames of one series fit the 32-bit sampledSteps.
    static constexpr uint32_t kMaxDeformationSteps = DeformationPlan::kMaxSubFrames;
    static constexpr UInt32 kChangeKeyFlags = 118;

    SceneGeometry();
    SceneGeometry(const SceneGeometry&) = delete;
    SceneGeometry& operator=(const SceneGeometry&) = delete;
    // Release, then the members.
    virtual ~SceneGeometry();

    // Back to the just-constructed state (key, instance count and the visibility pair stay);
    // kinds free their core objects first and then call the base.
    virtual void Release();
    // Once, right after construction, on the updating thread.
    virtual bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) = 0;
    virtual bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) = 0;
    virtual bool SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                                   SceneUpdateContext& ctx) = 0;
    // "" without a core object.
    virtual std::string GetCoreName() const = 0;
    virtual LWTraceSet* GetFirstTraceSet() const { return nullptr; }
    virtual LWTraceSet* GetSecondTraceSet() const { return nullptr; }

    // The first step of Initialize for kinds without a core mesh object: the key (when given),
    // the initial flags, a reset change key and every counter 0.
    bool BeginUpdate(const uint64_t* newKey);
    // Stores n (2 as 3 with GEOMETRY_VELOCITY_DEFORM, any other count clearing it); a count past
    // kMaxDeformationSteps is reported and clamped. Answers the stored count.
    uint32_t SetDeformationSteps(uint32_t n);
    // Whether SetDeformationSteps(n) would leave the count and the velocity flag as they are.
    bool HasDeformationSteps(uint32_t n) const;
    // 2 in velocity deformation, else the sub-frames of the step count's series (at least 1).
    uint32_t GetDeformationSampleCount() const;
    // Resolves every attribute request on the representative, else on the first other user that
    // has its source; changed is raised (never cleared) when a source changed.
    void RefreshAttributeRequests(TrackedObject& representative, const GeometryUserSet& users,
                                  HostDocument* document, bool& changed);
    // Whether every request that needs a source tag finds one on the representative; each one
    // missing is logged.
    bool CheckAttributeTags(TrackedObject& representative);
    // Copies of both arrays, references taken before the old ones are released.
    void SetMaterials(const MaterialArray& newMaterials, const MaterialArray& newExtraMaterials);
    // Sets the core object's cached-mesh flags from a visibility mask; the conversion is skipped
    // while the mask and the core's flags are the ones it last produced.
    void ApplyVisibilityMask(LWMesh& coreObject, int32_t mask);

    uint64_t key = ~uint64_t(0); // the link id of the host object; all ones until initialised
    uint32_t flags = kGeometryInitialFlags;
    uint64_t instanceCount = 0;
    uint32_t deformationSteps = 0;
    uint32_t sampledSteps = 0;
    AttributeRequestLists attributeRequests; // kept from the last upload of vertex data
    MaterialBindingMap bindings;
    MaterialArray materials;      // the core object's, by slot; one reference each
    MaterialArray extraMaterials; // materials, then the Scene's extra materials not among them
    ObjectKey changeKey;
    int32_t visibilityMask = 0; // the mask last turned into core flags
    int32_t coreMeshFlags = 0;  // the core flags it gave
};

// Re-reads the representative's deformation steps at the first sub-frame of a frame; a new count
// is stored and marks the geometry for extraction and rebuild. Answers whether it changed.
bool RefreshMotionMode(SceneGeometry& geometry, const GeometryUserSet& users, bool transformBlur,
                       bool deformationBlur, int32_t defaultSteps);

// The change counter of the object's generated cache (kinds add it to their change test); 0
// without a cache or for owners whose cache changes are not counted.
uint32_t GetCacheDirtyCount(const HostObject* object);

void DestroySceneGeometry(SceneGeometry*& geometry);

// The geometry classes the Scene creates itself; scene extensions create their own.
enum class GeometryClass : int {
    Mesh,  // host polygon objects
    Hair,  // hair generators and Ornatrix hair
    Curve, // other mesh sources
    Proxy, // the plug-in's proxy objects
};
constexpr int kGeometryClassCount = 4;

// Makes a new, host-allocated geometry of a class; null without memory.
using GeometryFactory = SceneGeometry* (*)();
// Installs the factory of a class (null removes it) and answers the one it replaces. A class
// without a factory is not translated: the Scene reports it as it reports a geometry it cannot
// create.
GeometryFactory SetGeometryFactory(GeometryClass cls, GeometryFactory factory);
GeometryFactory GetGeometryFactory(GeometryClass cls);
// The class of mesh geometry for a leaf object; false when it makes none.
bool MeshGeometryClassOf(const HostObject* object, GeometryClass& cls);

// The geometry of a proxy object (bucket 2), SceneProxy.h.
class SceneProxyGeometry;
