// What the geometry kinds with one core mesh object (polygon meshes, curves, hair) share: the
// core object, the trace sets of the object tag's lists, the vertex layout and material upload,
// and the per-object settings read from the object tag.
#pragma once
#include "SceneMesh.h"
#include "Tags/ObjectTagReaders.h"

#include <cstdint>
#include <string>
#include <vector>

class LWMesh;
class LWTraceSet;
class LWVertexData;

// The geometry of bucket 0.
class SceneMeshBase : public SceneGeometry {
public:
    SceneMeshBase() = default;
    ~SceneMeshBase() override;

    // Detaches user data and trace sets from the core object and forgets it (the kind deletes
    // it), deletes the owned trace sets, then the base.
    void Release() override;
    // The common first step of the kinds: key, flags and counters as BeginUpdate, then the
    // deformation steps of the representative's object tag.
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    std::string GetCoreName() const override;
    // The trace sets set on the core object; null without one.
    LWTraceSet* GetFirstTraceSet() const override;
    LWTraceSet* GetSecondTraceSet() const override;

    // Stores the object; a new one marks every binding entry dirty.
    void SetCoreObject(LWMesh* object);
    // Declares the kind's channels and the requests of newRequests on a new vertex data, lays it
    // out with the bindings' materials and the Scene's extra materials, and hands it, the
    // material list and the placed requests to the core object, unless the core object already
    // has equal vertex data and nothing asked for a resend. Always true.
    bool UploadVertexData(LWMesh* object, const std::vector<VertexAttribute*>& channels,
                          AttributeRequestLists& newRequests, bool tessellation, bool notPreview,
                          const OrderedMaterialSet* extraMaterialSet);
    // Gives each used channel of the vertex data to the first attribute of its name and usage
    // that is not placed yet: offset and channel per motion sample.
    static void PlaceAttributes(const std::vector<VertexAttribute*>& attributes, const LWVertexData& data,
                                uint32_t sampleCount);
    // Per update, after the core object is up to date: binding overrides, the default visibility
    // of a shared core object, the object id and the trace sets of the object tag.
    void ApplySettings(TrackedObject& representative, SceneUpdateContext& ctx);
    // Fills the core tessellation settings from the object tag; changes that need a new
    // extraction or rebuild raise the flags; the texture-coordinate smoothing is pushed into the
    // settings when it changed or when forced.
    void UpdateTessellation(LWMesh* object, TrackedObject& representative, bool force);
    // The tessellation switch besides "tessellation on" and "displacement on" whose change needs
    // a rebuild and that the vertex data carries: adaptive tessellation, which the core redoes
    // for every view.
    static bool RebuildSwitch(const LWTessDispInfo& settings);
    // The overrides of every binding entry, from the core object's materials.
    void ApplyMaterialBindings();

    LWMesh* coreObject = nullptr; // the kind's core mesh; owned by the kind
    LWTraceSet* firstTraceSet = nullptr;  // owned; from the object tag's first object list
    LWTraceSet* secondTraceSet = nullptr; // owned; from the second
    bool uvSmoothing = true;              // the smoothing switch last pushed into the settings
    UntaggedRecords untaggedRecords;      // the readers' note of the core object's settings
    uint32_t geometryId = 0;              // HashBytes of the object's name; set by the kind
};

// The core object's material list of one entry for a core object that is not shared: every slot
// shows the entry's first material, the slots of its bindings their own.
void SetPrimitiveMaterials(SceneMeshBase& geometry, const BindingEntry& entry);
