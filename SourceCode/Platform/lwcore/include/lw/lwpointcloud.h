// Core point clouds: many placements of one primitive (a mesh, a loaded proxy, or the core's own
// sphere), each point with a row of named per-point attributes that shaders read before the
// primitive's user data. The point data declares the attributes and holds the row being written;
// a point added with that row's index keeps a copy of the row, so the point data may be deleted
// once the points are added. Also the mesh generator's sphere, disc and plane meshes.
#pragma once
#include "lw/lwmesh.h"
#include "lw/lwtypes.h"

#include <cstdint>
#include <string>
#include <vector>

class LWMaterial;
class LWProxy;

// Declared attributes and their rows. Type names as LWUserData's ("LW_ATTRIBUTETYPE_INTEGER",
// "_FLOAT1", "_FLOAT3", "_FLOAT4"); an attribute is accepted when it was declared with one of
// those and a non-empty name no attribute before it has. The pending row takes the values; its
// index commits it and starts the next row as a copy.
class LWPointData {
public:
    LWPointData(const LWPointData&) = delete;
    LWPointData& operator=(const LWPointData&) = delete;

    // Starts a new declaration; rows are dropped.
    void SetNumAttributes(uint32_t count);
    uint32_t GetNumAttributes() const { return uint32_t(m_attributes.size()); }
    bool DeclareAttribute(uint32_t index, const char* typeName, const char* name);
    bool IsAttributeAccepted(uint32_t index) const;
    const char* GetAttributeName(uint32_t index) const;
    const char* GetAttributeTypeName(uint32_t index) const;
    // Kept for lookup only, without references.
    void SetMaterials(LWMaterial* const* materials, uint32_t count);
    uint32_t GetNumMaterials() const { return uint32_t(m_materials.size()); }

    // Pending-row writes; refused for an attribute not accepted or of another type.
    bool SetInteger(uint32_t index, int32_t value);
    bool SetFloat(uint32_t index, float value);
    bool SetFloat3(uint32_t index, const LWVector3& value);
    bool SetFloat4(uint32_t index, const LWVector4& value);
    // Commits the pending row and answers its index.
    uint32_t GetPendingRowIndex();
    uint32_t GetNumRows() const { return m_rows; }
    // Four floats per accepted attribute (an integer as its value in the first), zero before the
    // first write; false out of range.
    bool GetRowValue(uint32_t row, uint32_t index, LWVector4& value) const;

    enum class Type : uint8_t { Unknown, Integer, Float1, Float3, Float4 };
    Type GetAttributeType(uint32_t index) const;

protected:
    LWPointData() = default;
    ~LWPointData(); // its row blocks go to the next point data
    friend LWPointData* LW_PointData_New();
    friend void LW_PointData_Delete(LWPointData* data);

private:
    friend class LWPointCloud; // copies a point's row as it is added
    struct Attribute {
        std::string name, typeName;
        Type type = Type::Unknown;
        bool accepted = false;
    };
    static constexpr uint32_t kBlockRows = 4096;
    void Refresh();
    const LWVector4* Row(uint32_t row) const;
    std::vector<Attribute> m_attributes;
    std::vector<LWMaterial*> m_materials;
    std::vector<LWVector4> m_pending;
    std::vector<std::vector<LWVector4>> m_blocks; // kBlockRows rows × attributes each
    uint32_t m_rows = 0;
};
// Null when the core cannot make one.
LWPointData* LW_PointData_New();
void LW_PointData_Delete(LWPointData* data);

// The primitive types of a point cloud.
// "LW_POINTCLOUDPRIMITIVETYPE_MESHINSTANCE", "_PROXYINSTANCE", "_SPHERE".
class LWPointCloud {
public:
    enum class Primitive : uint8_t { None, MeshInstance, ProxyInstance, Sphere };

    LWPointCloud(const LWPointCloud&) = delete;
    LWPointCloud& operator=(const LWPointCloud&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    const char* GetObjectName() const { return m_objectName.c_str(); }
    void SetName(const char* name);
    void SetObjectName(const char* name);

    // False (type kept) for another name.
    bool SetPrimitiveType(const char* typeName);
    Primitive GetPrimitiveType() const { return m_primitive; }
    void SetMaterials(LWMaterial* const* materials, uint32_t count);
    uint32_t GetNumMaterials() const { return uint32_t(m_materials.size()); }
    LWMaterial* GetMaterial(uint32_t index) const;
    void SetMeshInstance(LWMesh* mesh) { m_mesh = mesh; }
    LWMesh* GetMeshInstance() const { return m_mesh; }
    void SetProxyInstance(LWProxy* proxy) { m_proxy = proxy; }
    LWProxy* GetProxyInstance() const { return m_proxy; }
    void SetMatteInfo(const LWMatteInfo& info) { m_matte = info; }
    const LWMatteInfo& GetMatteInfo() const { return m_matte; }
    void SetObjectId(uint32_t id) { m_objectId = id; }
    uint32_t GetObjectId() const { return m_objectId; }
    // A new cloud has LW_CachedMeshFlag_Defaults().
    void SetCachedMeshFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetCachedMeshFlags() const { return m_flags; }
    void SetObjectFlag(uint32_t flag) { m_objectFlag = flag; }
    uint32_t GetObjectFlag() const { return m_objectFlag; }

    // The cloud's own placement per motion sample, as LWMeshInstance's.
    void SetTransform(const LWMatrix4x4& transform, int sample);
    LWMatrix4x4 GetTransform(int sample) const;
    int GetNumTransformSamples() const { return int(m_transforms.size()); }
    void SetMotionBlur(bool on) { m_motion = on; }
    bool GetMotionBlur() const { return m_motion; }
    // 1 or 2; other values are refused.
    bool SetNumSphereSamples(uint32_t count);
    uint32_t GetNumSphereSamples() const { return m_sphereSamples; }

    // Hands over the attributes of the points to come: the points added so far are dropped and
    // the declaration is copied. Null drops the points and declares none. Each point's row is
    // read as the point is added: the data must be kept until the last point is.
    void SetPointData(const LWPointData* data);
    // A point of transform samples (mesh and proxy primitives: count is the transform sample
    // count) or of spheres (x, y, z, radius; count the sphere sample count), with the point
    // data's row. Refused (false, and warned once per cloud) when a value is not finite, the
    // count does not match, or the row does not exist.
    bool AddPointTransforms(const LWMatrix4x4* transforms, uint32_t count, uint32_t row);
    bool AddPointSpheres(const LWVector4* spheres, uint32_t count, uint32_t row);

    uint32_t GetNumPoints() const { return uint32_t(m_points.size()); }
    uint32_t GetNumPointSamples() const { return m_pointSamples; }
    // Sample s of point p: a transform (transform points) or a sphere in row 0 (sphere points).
    const LWMatrix4x4& GetPointTransform(uint32_t point, uint32_t sample) const;
    const LWVector4& GetPointSphere(uint32_t point, uint32_t sample) const;
    // The declared attributes the point data accepted, and a point's values of them.
    struct Attribute {
        std::string name;
        LWPointData::Type type;
    };
    const std::vector<Attribute>& GetAttributes() const { return m_attributes; }
    LWVector4 GetPointValue(uint32_t point, uint32_t attribute) const;
    // Changes with every setter call.
    uint64_t GetRevision() const { return m_revision; }

protected:
    LWPointCloud();
    ~LWPointCloud() = default;
    friend LWPointCloud* LW_PointCloud_New();
    friend void LW_PointCloud_Delete(LWPointCloud* cloud);

private:
    bool AddPoint(const void* samples, uint32_t count, bool spheres, uint32_t row);
    std::string m_name, m_objectName;
    Primitive m_primitive = Primitive::None;
    std::vector<LWMaterial*> m_materials;
    LWMesh* m_mesh = nullptr;
    LWProxy* m_proxy = nullptr;
    LWMatteInfo m_matte;
    uint32_t m_objectId = 0;
    uint32_t m_flags = 0;
    uint32_t m_objectFlag = 0;
    std::vector<LWMatrix4x4> m_transforms = std::vector<LWMatrix4x4>(1);
    bool m_motion = false;
    uint32_t m_sphereSamples = 1;
    const LWPointData* m_data = nullptr;
    std::vector<Attribute> m_attributes;
    std::vector<uint32_t> m_attributeIndex; // point-data index of each kept attribute
    std::vector<uint32_t> m_points;         // first sample of each point
    uint32_t m_pointSamples = 0;
    std::vector<LWMatrix4x4> m_samples; // transform points
    std::vector<LWVector4> m_spheres;   // sphere points
    std::vector<LWVector4> m_values;    // points × attributes
    bool m_warned = false;
    uint64_t m_revision = 0;
};
// Null when the core cannot make one.
LWPointCloud* LW_PointCloud_New();
void LW_PointCloud_Delete(LWPointCloud* cloud);

// Primitive meshes for point clouds, with a position and a normal channel: material slot 0 shows
// material (material2 adds a second slot when given); the vertices are turned by rotation and
// then by second (p' = p * rotation * second). The sphere has radius around the origin with
// segments around (at least 3) and half as many rings; the disc (segments around) lies in the XZ
// plane facing +Y; the plane spans width along X and height along Z, centred on the origin or
// from it, in segmentsX × segmentsY quads facing +Y. smooth gives vertex normals (the sphere's
// point outwards); flat ones otherwise. Null (logged) for a count or size out of range.
LWMesh* LW_MeshGenerator_CreateSphereMesh(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second,
                                          LWMaterial* material, LWMaterial* material2, bool smooth, float radius,
                                          uint32_t segments);
LWMesh* LW_MeshGenerator_CreateDiscMesh(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second,
                                        LWMaterial* material, LWMaterial* material2, bool smooth, float radius,
                                        uint32_t segments);
LWMesh* LW_MeshGenerator_CreatePlaneMesh(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second,
                                         LWMaterial* material, LWMaterial* material2, bool smooth,
                                         uint32_t segmentsX, uint32_t segmentsY, float width, float height,
                                         bool centred);
