// The base of every translated geometry and the factories the Scene makes geometry with.
#pragma once
#include "ObjectTracker.h"
#include "SceneCommon.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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

// The tracked objects that use one geometry; the first is the representative.
using GeometryUserSet = TrackedObjectSet;

// A translated geometry shared by the instances that place it. Allocated through the host and
// destroyed with DestroySceneGeometry.
class SceneGeometry {
public:
    SceneGeometry() = default;
    SceneGeometry(const SceneGeometry&) = delete;
    SceneGeometry& operator=(const SceneGeometry&) = delete;
    virtual ~SceneGeometry();

    // Frees the core objects; kinds free their own first and then call the base.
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

    // The first step of Initialize for kinds without a core mesh object.
    bool BeginUpdate(const uint64_t* newKey);

    uint64_t key = ~uint64_t(0); // the link id of the host object; all ones until initialised
    uint32_t flags = kGeometryInitialFlags;
    uint64_t instanceCount = 0;
    uint32_t deformationSteps = 0;
    uint32_t sampledSteps = 0;
};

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

class LWInstanceMaterialOverrides;
class LWMesh;
class LWProxy;

// The materials of one instance of a geometry; the override is set when the instance's
// materials differ from the geometry's own.
struct MaterialBinding {
    LWInstanceMaterialOverrides* materialOverride = nullptr;
};

// Bindings of a geometry by instance (item) name.
struct MaterialBindingMap {
    std::map<std::string, MaterialBinding> bindings;
    // The binding of the name, else the only binding when there is exactly one.
    const MaterialBinding* FindOrOnly(const std::string& name) const;
};

// Geometry with a core mesh (bucket 0: meshes, hair, curves).
class SceneMesh : public SceneGeometry {
public:
    // Assigns the material of every binding to the core mesh.
    virtual void ApplyMaterialBindings() = 0;
    // Fills the core mesh's per-primitive materials from the binding.
    virtual void SetPrimitiveMaterials(const MaterialBinding& binding) = 0;
    // Recomputes the deformation-blur mode at the first deformation sample of a frame.
    virtual bool RefreshMotionMode(const GeometryUserSet& instances, bool transformBlur, bool deformationBlur,
                                   int32_t deformSteps) = 0;

    LWMesh* coreMesh = nullptr;
    MaterialBindingMap bindings;
};

// The geometry of a proxy object (bucket 2).
class SceneProxyGeometry : public SceneGeometry {
public:
    LWProxy* coreProxy = nullptr;
    bool fileLoaded = false;
};
