// Core meshes: vertex data layouts, meshes with their primitives and materials, per-instance
// material slot tables, trace sets, tessellation settings and the cached-mesh flags.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class LWMaterial;
class LWMeshHair;
namespace lwcore {
struct MeshRecordsAdopter;
}
class LWUserData;

// Unit vectors packed into 32 bits: x, y and z as 10-bit signed values round(c * 511) at bits 0,
// 10 and 20 (components clamped to [-1, 1]); the tangent keeps the sign of its bitangent w in bits
// 30-31 as a 2-bit signed value (+1 or -1). Get decodes to within 1/511 a component; a tangent's w
// decodes to 1 or -1.
struct LWNormal {
    uint32_t packed = 0;
    void Set(float x, float y, float z);
    LWVector3 Get() const;
};
struct LWTangent {
    uint32_t packed = 0;
    void Set(float x, float y, float z, float w);
    LWVector4 Get() const;
};

// The renderer's camera rays see only meshes with MESHFLAG_PRIMARYRAYVISIBLE, its shadow rays
// only those with MESHFLAG_SHADOWCASTER; every hit receives shadows, its own included, and a
// render names in one warning MESHFLAG_SHADOWRECEIVER off and MESHFLAG_NOSELFSHADOW on. It traces
// no other kinds of rays, so the other flags change nothing it renders.
// The cached-mesh flag of a name ("MESHFLAG_PRIMARYRAYVISIBLE" ...), 0 for an unknown name.
uint32_t LW_CachedMeshFlag_Get(const char* name);
// The flags with the named flag switched; an unknown name leaves them as they are.
uint32_t LW_CachedMeshFlag_Set(uint32_t flags, const char* name, bool on);
// Every flag of a new mesh: all eighteen flags on except MESHFLAG_NOSELFSHADOW and
// MESHFLAG_FORCEBRUTEFORCEGI (the mesh is seen, cast and receives everywhere).
uint32_t LW_CachedMeshFlag_Defaults();
// The name of a single flag bit, null for a bit that is no flag.
const char* LW_CachedMeshFlag_GetName(uint32_t flag);

// Tessellation and displacement settings of a mesh. Fields are addressed by their roles;
// texture-coordinate smoothing is kept per texture-coordinate channel index.
struct LWTessDispInfo {
    bool tessellationEnabled = false;
    bool catmullClark = true;
    bool keepBoundaries = false;
    bool edgeLimitEnabled = false;
    float edgeLimit = 0.0f;
    uint32_t level = 1;
    bool smoothAllUVs = false;
    float creaseSharpness = 0.0f;
    bool adaptive = false;
    uint32_t maxLevel = 6;
    bool displacementEnabled = false;
    float displacementHeight = 1.0f;
    float displacementOffset = 0.0f;
    bool displacementFilter = false;
    bool GetUVChannelSmoothing(uint32_t channel) const;
    void SetUVChannelSmoothing(uint32_t channel, bool on);
    friend bool operator==(const LWTessDispInfo&, const LWTessDispInfo&) = default;

private:
    uint64_t m_uvSmoothing = ~uint64_t(0); // one bit per channel below 64, all on
};
const LWTessDispInfo& LW_TessDispInfo_GetDefaults();

// The layout of a mesh's vertex records. Attributes are declared by core type and usage name
// ("LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION" ...); Setup lays them out, one
// channel per declared attribute, in declaration order: attributes of usage position, normal,
// tangent and position-and-radius hold one element per deformation sample (stride = element
// size), every other one element (sample stride 0: every sample reads that element); texture
// coordinates of type FLOAT2 are widened to FLOAT3. Element sizes: FLOAT1 4, FLOAT2 8, FLOAT3 12,
// FLOAT4 16, NORMAL 4 (an LWNormal), TANGENT 4 (an LWTangent), USHORT4 8. Channels follow one
// another without padding. A disabled attribute gets a channel that is not used, with no bytes
// and no elements (sample count 0), except a disabled texture coordinate that a shader of the
// material list reads (a texture-space parameter without an association, or naming it): that
// one is laid out. The material list is kept for comparison only: it holds no
// references.
class LWVertexData {
public:
    struct Channel {
        LWString name;
        LWString usageName;
        LWString typeName;
        bool used = false;
        uint32_t offset = 0;       // bytes into a vertex record
        uint32_t sampleStride = 0; // bytes between the elements of two samples
        uint32_t sampleCount = 1;
        friend bool operator==(const Channel&, const Channel&) = default;
    };

    LWVertexData() = default;
    LWVertexData(const LWVertexData&) = default;
    LWVertexData& operator=(const LWVertexData&) = default;

    // Starts a new declaration of count attributes (at most 256); the old layout is dropped.
    bool SetNumAttributes(uint32_t count);
    // False for an index out of range or an unknown type or usage name.
    bool DeclareAttribute(uint32_t index, const char* typeName, const char* usageName, const char* name, bool enabled);
    // False while an attribute is undeclared or the sample count is 0.
    bool Setup(bool notPreview, uint32_t sampleCount, bool tessellation, const char* objectName,
               LWMaterial* const* materials, uint32_t materialCount);
    uint32_t GetNumChannels() const { return uint32_t(m_channels.size()); }
    bool GetChannel(uint32_t index, Channel& channel) const;
    // The first channel of a usage, null without one.
    const Channel* FindChannel(const char* usageName) const;
    uint32_t GetVertexSize() const { return m_vertexSize; }
    uint32_t GetSampleCount() const { return m_sampleCount; }
    bool IsNotPreview() const { return m_notPreview; }
    bool HasTessellation() const { return m_tessellation; }
    const char* GetObjectName() const { return m_objectName.c_str(); }
    uint32_t GetNumMaterials() const { return uint32_t(m_materials.size()); }
    // Byte size of one element of a core type name, 0 for an unknown name.
    static uint32_t GetTypeSize(const char* typeName);
    // Layout, sample count, switches, object name and material list.
    bool Equals(const LWVertexData& other) const;

private:
    struct Declared {
        LWString type, usage, name;
        bool enabled = false;
        bool declared = false;
        friend bool operator==(const Declared&, const Declared&) = default;
    };
    std::vector<Declared> m_declared;
    std::vector<Channel> m_channels;
    std::vector<LWMaterial*> m_materials;
    uint32_t m_vertexSize = 0;
    uint32_t m_sampleCount = 0;
    bool m_notPreview = true;
    bool m_tessellation = false;
    LWString m_objectName;
};
// Null when the core cannot make one.
LWVertexData* LW_VertexData_New();
void LW_VertexData_Delete(LWVertexData* data);

// A set of object names that lights and meshes trace against (light linking).
class LWTraceSet {
public:
    void SetObjectNames(const LWArray<LWString>& names);
    void AddObjectName(const char* name);
    void ClearObjectNames();
    const LWArray<LWString>& GetObjectNames() const { return m_names; }
    void SetInclusive(bool inclusive) { m_inclusive = inclusive; }
    bool IsInclusive() const { return m_inclusive; }

private:
    LWArray<LWString> m_names;
    bool m_inclusive = true;
};
LWTraceSet* LW_TraceSet_New();
void LW_TraceSet_Delete(LWTraceSet* traceSet);

// The materials one instance of a shared mesh shows, by material slot. Holds a reference on
// every material it shows.
class LWInstanceMaterialOverrides {
public:
    LWInstanceMaterialOverrides() = default;
    LWInstanceMaterialOverrides(const LWInstanceMaterialOverrides&) = delete;
    LWInstanceMaterialOverrides& operator=(const LWInstanceMaterialOverrides&) = delete;
    ~LWInstanceMaterialOverrides();
    // Empties the table.
    void Restart();
    // New slots show no material.
    void Resize(uint32_t count);
    uint32_t GetCount() const { return uint32_t(m_slots.size()); }
    bool SetSlot(uint32_t slot, LWMaterial* material);
    LWMaterial* GetSlot(uint32_t slot) const;

private:
    std::vector<LWMaterial*> m_slots;
};
LWInstanceMaterialOverrides* LW_InstanceMaterialOverrides_New();
void LW_InstanceMaterialOverrides_Delete(LWInstanceMaterialOverrides* overrides);

// The matte settings of a mesh or a mesh instance: how it shows in the picture while it stands
// in for something only the background holds. The fields are the core's own; a new record holds
// the defaults of LW_MatteInfo_GetDefaults. A matte hides what lies behind it from camera rays,
// and Main shows there the background along the ray (the back plate, domes or environment that
// a miss would show), as the fields say:
struct LWMatteInfo {
    bool matte = false;              // the object is a matte
    bool matteAlpha = false;         // alpha 1 (else held out of alpha); set with matte, as one pair
    bool shadows = true;             // catches the shadows cast on it
    bool reflections = false;        // shows the reflections its material catches, added over
    float shadowStrength = 1.0f;     // how much of a caught shadow shows (0 to 1)
    float shadowValues[3] = {0.0f, 0.0f, 0.0f}; // the colour a full shadow turns the picture to
    bool background = false;         // mixes a colour of its own over the background:
    LWVector4 backgroundColor{0.0f, 0.0f, 0.0f, 1.0f};
    float backgroundAmount = 0.0f;   // that much of it (0 to 1)
    bool backgroundLit = false;      // lit by the scene's lights
    bool backgroundShadows = true;   // darkened by the shadows it receives
    bool keepAlpha = false;          // held out of alpha, it keeps the background's alpha
    // Held out of alpha (the default), what it catches covers the pixel in alpha: the shadows at
    // their share of the light, its own colour at its amount, and the reflections at their
    // brightness; the rest of it is empty, as where nothing is hit.

    void SetMatte(bool on, bool alpha) { matte = on, matteAlpha = alpha; }
    friend bool operator==(const LWMatteInfo& a, const LWMatteInfo& b);
};
// Null when the core cannot make one.
LWMatteInfo* LW_MatteInfo_New();
const LWMatteInfo& LW_MatteInfo_GetDefaults();
void LW_MatteInfo_Delete(LWMatteInfo* info);

// The core's material for surfaces whose shader graph is broken (owned by the core).
LWMaterial* LW_Material_GetGlobalInvalid();

// A core mesh: named, placed per motion sample, with a vertex layout, a material list (one slot
// per material) and primitives whose vertex records follow the layout. It holds a reference on
// every material of its list.
class LWMesh {
public:
    // One triangle or quad as it was added (a triangle repeats its last corner). Its vertex
    // records are consecutive, one per corner it has.
    struct Primitive {
        uint32_t corners = 3;
        uint32_t pointIndices[4] = {0, 0, 0, 0};
        uint16_t material = 0;
        uint32_t firstVertex = 0; // index of its first vertex record
        float values[8] = {};     // as given (two a corner; a triangle's last two are 0)
    };

    LWMesh(const LWMesh&) = delete;
    LWMesh& operator=(const LWMesh&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    void SetName(const char* name);
    // The name the object shows to people (the host object's own name); the first name is the
    // scene's key of it.
    const char* GetSecondName() const { return m_secondName.c_str(); }
    void SetSecondName(const char* name);
    // A hair object (lw/lwhair.h) is traced from its strands, not from primitives.
    bool IsHair() const { return m_hair; }
    LWTessDispInfo& GetTessDispInfo() { return m_tess; }
    const LWTessDispInfo& GetTessDispInfo() const { return m_tess; }
    uint32_t GetObjectId() const { return m_objectId; }
    void SetObjectId(uint32_t id) { m_objectId = id; }
    uint32_t GetCachedMeshFlags() const { return m_flags; }
    void SetCachedMeshFlags(uint32_t flags);

    // Null before the first SetVertexData; SetVertexData copies.
    const LWVertexData* GetVertexData() const { return m_vertexData.get(); }
    void SetVertexData(const LWVertexData& data);

    uint32_t GetNumMaterialSlots() const { return uint32_t(m_materials.size()); }
    // One slot per entry; a null entry is a slot without a material. Refused (and the list kept)
    // when an entry is not a live material.
    void SetMaterials(LWMaterial* const* materials, uint32_t count);
    LWMaterial* GetMaterial(uint32_t slot) const;

    void SetUserData(LWUserData* data) { m_userData = data; }
    LWUserData* GetUserData() const { return m_userData; }
    void SetMatteInfo(const LWMatteInfo& info) { m_matte = info; }
    const LWMatteInfo& GetMatteInfo() const { return m_matte; }
    // Whether the renderer moves the mesh between its transform samples; without it sample 0
    // places the mesh over the whole shutter.
    void SetTransformMotion(bool on) { m_transformMotion = on; }
    bool GetTransformMotion() const { return m_transformMotion; }
    // which: 0 the first trace set, 1 the second; null clears. The mesh does not own them.
    void SetTraceSet(int which, LWTraceSet* traceSet);
    LWTraceSet* GetTraceSet(int which) const;

    // Per motion sample, as LWCamera's: row-major, the translation in row 3, points as row vectors
    // (p' = p * M). The renderer spreads the samples evenly over the shutter, as it does the
    // deformation samples. -1 addresses every sample there is (at least the first); samples between the
    // last one and the one set are added as copies of the last; an index of
    // LWCamera::kMaxSamples or more is refused. A new mesh has one identity sample.
    void SetTransform(const LWMatrix4x4& transform, int sample);
    // The last sample's for an index beyond it.
    LWMatrix4x4 GetTransform(int sample) const;
    int GetNumTransformSamples() const { return int(m_transforms.size()); }
    // Keeps count samples (at least one): dropped ones from the end, new ones copies of the last.
    void SetNumTransformSamples(int count);

    // How many deformation samples the object's geometry carries (1 for a new object); a hair
    // object starts a new set of strands with every call, and the strand mesh generator builds
    // that many samples. Polygon meshes take theirs from BeginPrimitives.
    virtual void SetDeformationSampleCount(uint32_t count);
    uint32_t GetDeformationSampleCount() const { return m_deformationSamples; }
    // The per-frame flag: the flags word EndPrimitives also sets.
    void SetPerFrameFlag(bool on);

    // Primitives are replaced between Begin and End. Vertex records are vertex-size blocks of
    // the layout set last, kept as given with every sample they hold; the sample count of Begin
    // is how many deformation samples the records carry (the renderer traces the fewer of it and
    // the layout's). Values are kept as given. Adding before Begin, after End, without
    // vertex data, with a null vertex or with a material index past the slots fails. Begin fails
    // while building or for a sample count of 0.
    bool BeginPrimitives(uint32_t sampleCount);
    bool AddTriangle(const void* v0, const void* v1, const void* v2, const float values[6], uint32_t p0, uint32_t p1,
                     uint32_t p2, uint16_t material);
    bool AddQuad(const void* v0, const void* v1, const void* v2, const void* v3, const float values[8], uint32_t p0,
                 uint32_t p1, uint32_t p2, uint32_t p3, uint16_t material);
    bool EndPrimitives(uint32_t flags);
    bool IsBuilding() const { return m_building; }

    uint32_t GetPrimitiveSampleCount() const { return m_primitiveSamples; }
    uint32_t GetEndFlags() const { return m_endFlags; }
    uint32_t GetNumPrimitives() const { return uint32_t(m_primitives.size()); }
    const Primitive& GetPrimitive(uint32_t index) const { return m_primitives[index]; }
    // The vertex record of a primitive's corner (vertex-size bytes); a triangle's corner 3 is its
    // corner 2. Null out of range.
    const uint8_t* GetVertex(uint32_t primitive, uint32_t corner) const;
    // The vertex-size bytes of the records (the size of the layout the primitives were added with).
    uint32_t GetVertexRecordSize() const { return m_recordSize; }
    // Every vertex record, the primitives' in their order (what a proxy file stores as one block).
    const uint8_t* GetVertexRecords() const { return m_vertices.data(); }
    size_t GetVertexRecordBytes() const { return m_vertices.size(); }
    // Changes with every build and every change of transform, layout or materials; no two meshes,
    // live or deleted, share a revision.
    uint64_t GetRevision() const { return m_revision; }

    // A vertex of a ribbon that faces the camera: its strand point and tangent in object space
    // and its signed half-width. The renderer turns such ribbons towards its own camera, which
    // may stand elsewhere when the mesh is built. Per motion sample, indexed by point index;
    // BeginPrimitives forgets them.
    struct FacingVertex {
        LWVector3 centre;
        LWVector3 tangent;
        float offset = 0;
    };
    void SetFacingVertices(uint32_t sample, std::vector<FacingVertex> vertices);
    // Empty for a sample without them.
    const std::vector<FacingVertex>& GetFacingVertices(uint32_t sample) const;

protected:
    LWMesh() = default;
    explicit LWMesh(bool hair) : m_hair(hair) {}
    virtual ~LWMesh();
    // A new revision: the object changed.
    void Touch();
    friend LWMesh* LW_Mesh_New(const char* name);
    friend void LW_Mesh_Delete(LWMesh* mesh);
    friend class LWMeshHair;
    friend LWMeshHair* LW_MeshHair_New(const char* name);
    friend struct lwcore::MeshRecordsAdopter;

private:
    LWString m_name;
    LWString m_secondName;
    bool m_hair = false;
    uint32_t m_deformationSamples = 1;
    LWTessDispInfo m_tess;
    uint32_t m_objectId = 0;
    uint32_t m_flags = 0;
    std::unique_ptr<LWVertexData> m_vertexData;
    std::vector<LWMaterial*> m_materials;
    LWUserData* m_userData = nullptr;
    LWMatteInfo m_matte;
    bool m_transformMotion = false;
    LWTraceSet* m_traceSets[2] = {nullptr, nullptr};
    std::vector<LWMatrix4x4> m_transforms = std::vector<LWMatrix4x4>(1);
    std::vector<Primitive> m_primitives;
    std::vector<FacingVertex> m_facing[2];
    std::vector<uint8_t> m_vertices;
    uint32_t m_recordSize = 0;
    uint32_t m_primitiveSamples = 1;
    uint32_t m_endFlags = 0;
    bool m_building = false;
    uint64_t m_revision = 0;
};
// Null when the core cannot make one.
LWMesh* LW_Mesh_New(const char* name);
void LW_Mesh_Delete(LWMesh* mesh);

// One placement of a core mesh that several placements share. A mesh that instances refer to is
// drawn only through them (the scene still lists it). The instance does not own its mesh, user
// data or material overrides.
class LWMeshInstance {
public:
    LWMeshInstance(const LWMeshInstance&) = delete;
    LWMeshInstance& operator=(const LWMeshInstance&) = delete;

    // Refers the instance to a mesh (null: none). materialOverride is the index of the scene's
    // material override table the instance shows (-1: the mesh's own materials); a disabled
    // instance is not drawn.
    void SetMesh(LWMesh* mesh, int32_t materialOverride, bool enabled);
    LWMesh* GetMesh() const { return m_mesh; }
    int32_t GetMaterialOverride() const { return m_materialOverride; }
    bool IsEnabled() const { return m_enabled; }

    // As LWMesh's: per motion sample, -1 every sample there is, gaps filled with copies of the
    // last, an index of LWCamera::kMaxSamples or more refused; a new instance has one identity
    // sample. The instance's transform places the mesh's object space (the mesh's own transforms
    // are not applied).
    void SetTransform(const LWMatrix4x4& transform, int sample);
    LWMatrix4x4 GetTransform(int sample) const;
    int GetNumTransformSamples() const { return int(m_transforms.size()); }
    void SetTransformMotion(bool on);
    bool GetTransformMotion() const { return m_transformMotion; }

    // The object ID its hits show, in place of its mesh's; a new instance has 0.
    uint32_t GetObjectId() const { return m_objectId; }
    void SetObjectId(uint32_t id);
    // A new instance has LW_CachedMeshFlag_Defaults().
    uint32_t GetCachedMeshFlags() const { return m_flags; }
    void SetCachedMeshFlags(uint32_t flags);
    void SetMatteInfo(const LWMatteInfo& info);
    const LWMatteInfo& GetMatteInfo() const { return m_matte; }
    // Null clears; shaders that read attributes read the instance's own user data.
    void SetUserData(LWUserData* data);
    LWUserData* GetUserData() const { return m_userData; }
    // Changes with every setter call; no two instances, live or deleted, share a revision.
    uint64_t GetRevision() const { return m_revision; }

protected:
    LWMeshInstance();
    ~LWMeshInstance() = default;
    friend LWMeshInstance* LW_MeshInstance_New();
    friend void LW_MeshInstance_Delete(LWMeshInstance* instance);

private:
    LWMesh* m_mesh = nullptr;
    int32_t m_materialOverride = -1;
    bool m_enabled = true;
    std::vector<LWMatrix4x4> m_transforms = std::vector<LWMatrix4x4>(1);
    bool m_transformMotion = false;
    uint32_t m_objectId = 0;
    uint32_t m_flags = 0;
    LWMatteInfo m_matte;
    LWUserData* m_userData = nullptr;
    uint64_t m_revision = 0;
};
// Null when the core cannot make one.
LWMeshInstance* LW_MeshInstance_New();
void LW_MeshInstance_Delete(LWMeshInstance* instance);
