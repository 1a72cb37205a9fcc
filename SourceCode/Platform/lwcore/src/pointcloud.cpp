/*
 * Collects the attribute rows of a point cloud and the points that use them, and builds sphere,
 * disc and plane meshes. Attributes are declared first, then values are set on one pending row,
 * and committing it gives the row number a point is added with. Adding a point copies that row's
 * values into the cloud, which reads them through a raw pointer to the point data, so the data
 * must outlive the adding. Setting the point data empties the cloud and therefore comes before its
 * points. Row memory passes from deleted point data to new ones through a store shared by all
 * threads under one mutex.
 */
#include "lw/lwpointcloud.h"

#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "state.h"

#include <cmath>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Row blocks of deleted point data, for the next point data to fill. A point data lives for one
// extraction: without them every extraction of a large cloud would have its rows' memory handed
// back to the system and faulted in again. Kept up to a bound while a scene lives (the last scene
// deleted hands them back); the holder itself is never destroyed, so a point data deleted late in
// the process still finds it. The bound holds the rows of a cloud of ten million points of four
// values; a smaller one had every frame of such a cloud fault its rows in again.
struct SpareRowBlocks {
    // Ten million rows of four values at 16 bytes a value take 640 million bytes, which fits under
    // this bound of 1073741824.
    static constexpr size_t kMaxBytes = size_t(1) << 30;
    std::mutex lock;
    std::vector<std::vector<LWVector4>> blocks;
    // Sum of the capacities, not the sizes, of the held blocks. It changes under the lock together
    // with the list, and taking a block out subtracts the same capacity that putting it in added.
    size_t bytes = 0;
};

// A local static is initialised once even when threads race to the first call, so the lock is
// needed for the contents and not for the pointer.
SpareRowBlocks& Spares()
{
    static SpareRowBlocks* spares = new SpareRowBlocks;
    return *spares;
}

// Names are compared exactly, case included. Null or any other name gives Unknown, which Refresh
// then turns into an attribute that is not accepted.
LWPointData::Type TypeOf(const char* name)
{
    if (!name)
        return LWPointData::Type::Unknown;
    if (!std::strcmp(name, "LW_ATTRIBUTETYPE_INTEGER"))
        return LWPointData::Type::Integer;
    if (!std::strcmp(name, "LW_ATTRIBUTETYPE_FLOAT1"))
        return LWPointData::Type::Float1;
    if (!std::strcmp(name, "LW_ATTRIBUTETYPE_FLOAT3"))
        return LWPointData::Type::Float3;
    if (!std::strcmp(name, "LW_ATTRIBUTETYPE_FLOAT4"))
        return LWPointData::Type::Float4;
    return LWPointData::Type::Unknown;
}

// Exponent bits all set: infinite or not a number. Tested without branches so a point's
// sixteen floats are checked at once.
bool Finite(const float* v, size_t n)
{
    // Collects a 1 from any failing value. For 1.0f the bits 0x3f800000 do not fill the mask, for
    // infinity 0x7f800000 they do. With n of 0 the result is true, so callers check for an empty
    // count themselves.
    uint32_t nonFinite = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t b;
        // Copying the bytes reads the float's bits without breaking the language's aliasing rules.
        std::memcpy(&b, v + i, sizeof(b));
        nonFinite |= uint32_t((b & 0x7f800000u) == 0x7f800000u);
    }
    return !nonFinite;
}

} // namespace

void lwcore::ReleaseSparePointRows()
{
    // Declared outside the locked block so that the memory is freed at the end of the function,
    // after the lock is released. Other threads wait only for the swap.
    std::vector<std::vector<LWVector4>> released;
    {
        SpareRowBlocks& spares = Spares();
        const std::lock_guard<std::mutex> hold(spares.lock);
        released.swap(spares.blocks);
        spares.bytes = 0;
    }
}

size_t lwcore::SparePointRowBytes()
{
    SpareRowBlocks& spares = Spares();
    const std::lock_guard<std::mutex> hold(spares.lock);
    return spares.bytes;
}

// --- LWPointData ---

void LWPointData::SetNumAttributes(uint32_t count)
{
    // Starts over: declarations, pending values and rows all go, so row numbers given out before
    // no longer mean anything. The materials stay.
    m_attributes.assign(count, Attribute());
    m_pending.assign(count, LWVector4{0, 0, 0, 0});
    m_blocks.clear();
    m_rows = 0;
}

// False means only that the index is out of range. An unknown type, an empty name or a repeated
// name still returns true and shows up in IsAttributeAccepted.
bool LWPointData::DeclareAttribute(uint32_t index, const char* typeName, const char* name)
{
    if (index >= m_attributes.size())
        return false;
    Attribute& a = m_attributes[index];
    a.typeName = typeName ? typeName : "";
    a.name = name ? name : "";
    a.type = TypeOf(typeName);
    Refresh();
    return true;
}

// Works through the whole list in index order, because one declaration can change the standing of
// later ones. With "a" at 0 and at 1, the second is refused; declaring 0 again as "b" makes 1
// accepted. A refused attribute does not reserve its name.
void LWPointData::Refresh()
{
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        Attribute& a = m_attributes[i];
        a.accepted = a.type != Type::Unknown && !a.name.empty();
        for (size_t j = 0; j < i && a.accepted; ++j)
            if (m_attributes[j].accepted && m_attributes[j].name == a.name)
                a.accepted = false;
    }
}

bool LWPointData::IsAttributeAccepted(uint32_t index) const
{
    return index < m_attributes.size() && m_attributes[index].accepted;
}

// The pointer is into the stored string and lasts until the attribute is declared again or the
// count is set. A refused attribute still gives its name.
const char* LWPointData::GetAttributeName(uint32_t index) const
{
    return index < m_attributes.size() ? m_attributes[index].name.c_str() : "";
}

const char* LWPointData::GetAttributeTypeName(uint32_t index) const
{
    return index < m_attributes.size() ? m_attributes[index].typeName.c_str() : "";
}

// Gives Unknown for a refused attribute even if its type name is known. The setters below rely on
// this to turn away refused attributes and indexes out of range with one comparison.
LWPointData::Type LWPointData::GetAttributeType(uint32_t index) const
{
    return index < m_attributes.size() && m_attributes[index].accepted ? m_attributes[index].type : Type::Unknown;
}

void LWPointData::SetMaterials(LWMaterial* const* materials, uint32_t count)
{
    // A null list is taken as a count of 0, so it clears the materials whatever count says.
    m_materials.assign(materials, materials + (materials ? count : 0));
}

bool LWPointData::SetInteger(uint32_t index, int32_t value)
{
    if (GetAttributeType(index) != Type::Integer)
        return false;
    // Every value is held as four floats whatever its type, with unused ones zero. A float holds
    // whole numbers exactly up to 16777216 in magnitude.
    m_pending[index] = {float(value), 0, 0, 0};
    return true;
}

bool LWPointData::SetFloat(uint32_t index, float value)
{
    if (GetAttributeType(index) != Type::Float1)
        return false;
    m_pending[index] = {value, 0, 0, 0};
    return true;
}

bool LWPointData::SetFloat3(uint32_t index, const LWVector3& value)
{
    if (GetAttributeType(index) != Type::Float3)
        return false;
    m_pending[index] = {value.x, value.y, value.z, 0};
    return true;
}

bool LWPointData::SetFloat4(uint32_t index, const LWVector4& value)
{
    if (GetAttributeType(index) != Type::Float4)
        return false;
    m_pending[index] = value;
    return true;
}

// Commits the pending row and returns its number, so each call adds a row. The pending values are
// not reset: an attribute left unset afterwards repeats its last value in the next row.
uint32_t LWPointData::GetPendingRowIndex()
{
    // Rows go into blocks of a fixed size: a growing data never moves the rows it holds.
    if (m_rows % kBlockRows == 0) {
        // Reached at row 0 and again each time the last block is full. The lock covers only taking
        // a spare block; any allocation happens after it is released.
        std::vector<LWVector4> block;
        {
            SpareRowBlocks& spares = Spares();
            const std::lock_guard<std::mutex> hold(spares.lock);
            if (!spares.blocks.empty()) {
                block = std::move(spares.blocks.back());
                spares.blocks.pop_back();
                // The moved vector carries its capacity along, so it can be read here after the
                // entry has been removed.
                spares.bytes -= block.capacity() * sizeof(LWVector4);
            }
        }
        block.clear();
        // Room for the full block is reserved at once, so the inserts below never reallocate it
        // and pointers from Row stay valid as rows are added. A spare block that is large enough
        // needs no allocation here.
        block.reserve(size_t(kBlockRows) * m_pending.size());
        m_blocks.push_back(std::move(block));
    }
    m_blocks.back().insert(m_blocks.back().end(), m_pending.begin(), m_pending.end());
    return m_rows++;
}

// Does no range check, so callers test the row against m_rows first. The stride counts all
// declared attributes, refused ones included: with blocks of 1000 rows and three attributes, row
// 2500 would start at value 1500 of block 2.
const LWVector4* LWPointData::Row(uint32_t row) const
{
    return m_blocks[row / kBlockRows].data() + size_t(row % kBlockRows) * m_attributes.size();
}

// When the row or index is out of range, value is left as it was.
bool LWPointData::GetRowValue(uint32_t row, uint32_t index, LWVector4& value) const
{
    if (row >= m_rows || index >= m_attributes.size())
        return false;
    value = Row(row)[index];
    return true;
}

LWPointData* LW_PointData_New()
{
    return new LWPointData;
}

// Hands the blocks to the spare store until one would pass the bound. The remaining blocks are
// freed with the members, which happens after this body ends and the lock is released.
LWPointData::~LWPointData()
{
    SpareRowBlocks& spares = Spares();
    const std::lock_guard<std::mutex> hold(spares.lock);
    for (std::vector<LWVector4>& block : m_blocks) {
        const size_t bytes = block.capacity() * sizeof(LWVector4);
        if (spares.bytes + bytes > SpareRowBlocks::kMaxBytes)
            break;
        spares.bytes += bytes;
        spares.blocks.push_back(std::move(block));
    }
}

void LW_PointData_Delete(LWPointData* data)
{
    delete data;
}

// --- LWPointCloud ---

LWPointCloud::LWPointCloud() : m_flags(LW_CachedMeshFlag_Defaults()), m_revision(lwcore::NextRevision()) {}

void LWPointCloud::SetName(const char* name)
{
    m_name = name ? name : "";
    // A new revision number marks the cloud as changed. SetObjectName, SetPrimitiveType,
    // SetMaterials, SetTransform and SetPointData take one too, and a call they refuse leaves the
    // number alone.
    m_revision = lwcore::NextRevision();
}

void LWPointCloud::SetObjectName(const char* name)
{
    m_objectName = name ? name : "";
    m_revision = lwcore::NextRevision();
}

// An unknown or null name returns false and keeps the present type. Null must be caught before the
// string is built from it.
bool LWPointCloud::SetPrimitiveType(const char* typeName)
{
    if (!typeName)
        return false;
    const std::string t = typeName;
    if (t == "LW_POINTCLOUDPRIMITIVETYPE_MESHINSTANCE")
        m_primitive = Primitive::MeshInstance;
    else if (t == "LW_POINTCLOUDPRIMITIVETYPE_PROXYINSTANCE")
        m_primitive = Primitive::ProxyInstance;
    else if (t == "LW_POINTCLOUDPRIMITIVETYPE_SPHERE")
        m_primitive = Primitive::Sphere;
    else
        return false;
    m_revision = lwcore::NextRevision();
    return true;
}

void LWPointCloud::SetMaterials(LWMaterial* const* materials, uint32_t count)
{
    m_materials.assign(materials, materials + (materials ? count : 0));
    m_revision = lwcore::NextRevision();
}

LWMaterial* LWPointCloud::GetMaterial(uint32_t index) const
{
    return index < m_materials.size() ? m_materials[index] : nullptr;
}

// A negative sample overwrites every transform held, and one at or past the limit is ignored.
void LWPointCloud::SetTransform(const LWMatrix4x4& transform, int sample)
{
    if (sample >= LWCamera::kMaxSamples)
        return;
    if (sample < 0) {
        for (LWMatrix4x4& m : m_transforms)
            m = transform;
    } else {
        // Skipped samples are filled with the last transform held. With only sample 0 set, setting
        // sample 2 makes sample 1 a copy of sample 0. The list must not be empty here, since
        // back() is read.
        if (size_t(sample) >= m_transforms.size())
            m_transforms.resize(size_t(sample) + 1, m_transforms.back());
        m_transforms[size_t(sample)] = transform;
    }
    m_revision = lwcore::NextRevision();
}

LWMatrix4x4 LWPointCloud::GetTransform(int sample) const
{
    if (sample < 0)
        sample = 0;
    // A sample past the end gives the last transform, so a cloud with one transform answers the
    // same for every sample.
    return m_transforms[std::min(size_t(sample), m_transforms.size() - 1)];
}

// The count is what AddPointSpheres demands of each point added later, so it is set before the
// spheres.
bool LWPointCloud::SetNumSphereSamples(uint32_t count)
{
    if (count != 1 && count != 2)
        return false;
    m_sphereSamples = count;
    return true;
}

// Keeps the pointer and takes a list of the accepted attributes as they stand now; attributes
// declared later are not seen until this is called again. Null leaves the cloud without data, and
// AddPoint then refuses every point.
void LWPointCloud::SetPointData(const LWPointData* data)
{
    m_data = data;
    m_attributes.clear();
    m_attributeIndex.clear();
    m_points.clear();
    m_samples.clear();
    m_spheres.clear();
    m_values.clear();
    m_pointSamples = 0;
    if (data)
        for (uint32_t i = 0; i < data->GetNumAttributes(); ++i)
            if (data->IsAttributeAccepted(i)) {
                m_attributes.push_back({data->GetAttributeName(i), data->GetAttributeType(i)});
                // Maps the cloud's attribute number to the data's. If the second of three
                // attributes is refused, the list is 0, 2.
                m_attributeIndex.push_back(i);
            }
    m_revision = lwcore::NextRevision();
}

// Shared by both kinds of point: samples holds count matrices of 16 floats or count spheres of 4.
// All checks come before the first write, so a refused point leaves the stored points unchanged.
bool LWPointCloud::AddPoint(const void* samples, uint32_t count, bool spheres, uint32_t row)
{
    const size_t floats = spheres ? 4 : 16;
    const bool finite = Finite(static_cast<const float*>(samples), floats * count);
    const bool rowOk = m_data && row < m_data->GetNumRows();
    // The first point fixes the sample count and every later one must match it.
    const bool countOk = count > 0 && (m_points.empty() || count == m_pointSamples);
    if (!finite || !rowOk || !countOk) {
        // Logged once per cloud, so a large cloud of bad points does not flood the log. When
        // several checks fail, the message names the first of values, row and count.
        if (!m_warned)
            LW_Log(LW_LOG_WARNING, "PointCloud '%s': a point %s is refused", m_name.c_str(),
                   !finite ? "with values that are not finite" : !rowOk ? "without a row" : "of another sample count");
        m_warned = true;
        return false;
    }
    m_pointSamples = count;
    // Each entry is the offset of the point's first sample in the array of its kind. Points of two
    // samples get offsets 0, 2, 4.
    m_points.push_back(uint32_t(spheres ? m_spheres.size() : m_samples.size()));
    if (spheres) {
        const auto* s = static_cast<const LWVector4*>(samples);
        m_spheres.insert(m_spheres.end(), s, s + count);
    } else {
        const auto* m = static_cast<const LWMatrix4x4*>(samples);
        m_samples.insert(m_samples.end(), m, m + count);
    }
    // The row is copied whole when every declared attribute was kept, else the kept ones (zero
    // for one the data no longer declares).
    const size_t stride = m_data->m_attributes.size();
    const LWVector4* values = m_data->Row(row);
    // Either way one value is added per kept attribute, the stride GetPointValue counts on. For
    // kept indexes 0 and 2 of three, values[0] and values[2] are appended.
    if (m_attributeIndex.size() == stride)
        m_values.insert(m_values.end(), values, values + stride);
    else
        for (uint32_t index : m_attributeIndex)
            m_values.push_back(index < stride ? values[index] : LWVector4{0, 0, 0, 0});
    return true;
}

// A cloud holds transforms or spheres, never both, because m_points has one offset per point and
// does not record the kind. This refusal is not logged.
bool LWPointCloud::AddPointTransforms(const LWMatrix4x4* transforms, uint32_t count, uint32_t row)
{
    if (!transforms || (!m_spheres.empty()))
        return false;
    return AddPoint(transforms, count, false, row);
}

bool LWPointCloud::AddPointSpheres(const LWVector4* spheres, uint32_t count, uint32_t row)
{
    if (!spheres || !m_samples.empty() || count != m_sphereSamples)
        return false;
    return AddPoint(spheres, count, true, row);
}

// The point must exist and the cloud must hold transforms; neither is checked. A sample past the
// last gives the last: with two samples, point 3 and sample 5 read entry 6 + 1.
const LWMatrix4x4& LWPointCloud::GetPointTransform(uint32_t point, uint32_t sample) const
{
    return m_samples[m_points[point] + std::min(sample, m_pointSamples - 1)];
}

const LWVector4& LWPointCloud::GetPointSphere(uint32_t point, uint32_t sample) const
{
    return m_spheres[m_points[point] + std::min(sample, m_pointSamples - 1)];
}

// The attribute number counts the kept attributes, not those the data declares. With three kept,
// point 2 and attribute 1 read entry 7. Anything out of range gives zeros.
LWVector4 LWPointCloud::GetPointValue(uint32_t point, uint32_t attribute) const
{
    if (point >= m_points.size() || attribute >= m_attributes.size())
        return {0, 0, 0, 0};
    return m_values[size_t(point) * m_attributes.size() + attribute];
}

namespace {
// Test switch that makes LW_PointCloud_New return null until it is cleared or ResetPointClouds
// runs.
std::atomic<bool> g_pointCloudNewFails{false};
}

LWPointCloud* LW_PointCloud_New()
{
    return g_pointCloudNewFails.load() ? nullptr : new LWPointCloud;
}

void LWTest_SetPointCloudNewFails(bool fails)
{
    g_pointCloudNewFails.store(fails);
}

namespace lwcore {
void ResetPointClouds()
{
    g_pointCloudNewFails.store(false);
}
} // namespace lwcore

void LW_PointCloud_Delete(LWPointCloud* cloud)
{
    delete cloud;
}

// --- mesh generator ---

namespace {

// Passed to AddQuad as raw memory, so the order and types must match the layout declared in
// Generate: three floats of position, then three of normal.
struct GeneratedVertex {
    float p[3];
    float n[3];
};

// Multiplies v as a row vector by a, then by b, with the translation in row 3. The weight is 1 for
// a point and 0 for a direction: if a only moves by (0, 2, 0), the point (1, 0, 0) becomes (1, 2,
// 0) while the direction stays (1, 0, 0).
LWVector3 Turn(const LWMatrix4x4& a, const LWMatrix4x4& b, LWVector3 v, bool point)
{
    const float w = point ? 1.0f : 0.0f;
    float r[3], s[3];
    for (int c = 0; c < 3; ++c)
        r[c] = v.x * a.m[0][c] + v.y * a.m[1][c] + v.z * a.m[2][c] + w * a.m[3][c];
    for (int c = 0; c < 3; ++c)
        s[c] = r[0] * b.m[0][c] + r[1] * b.m[1][c] + r[2] * b.m[2][c] + w * b.m[3][c];
    return {s[0], s[1], s[2]};
}

// Builds the mesh from quads of (position, normal) corners given before turning.
LWMesh* Generate(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second, LWMaterial* material,
                 LWMaterial* material2, const std::vector<std::array<GeneratedVertex, 4>>& quads)
{
    LWMesh* mesh = LW_Mesh_New(name);
    LWVertexData* layout = LW_VertexData_New();
    if (!mesh || !layout) {
        LW_Mesh_Delete(mesh);
        LW_VertexData_Delete(layout);
        return nullptr;
    }
    LWMaterial* slots[2] = {material, material2};
    const uint32_t slotCount = material2 ? 2 : 1;
    layout->SetNumAttributes(2);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "<<position>>", true);
    layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true);
    layout->Setup(true, 1, false, name, slots, slotCount);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(slots, slotCount);
    mesh->BeginPrimitives(1);
    for (const auto& q : quads) {
        GeneratedVertex v[4];
        for (int c = 0; c < 4; ++c) {
            const LWVector3 p = Turn(rotation, second, {q[c].p[0], q[c].p[1], q[c].p[2]}, true);
            LWVector3 n = Turn(rotation, second, {q[c].n[0], q[c].n[1], q[c].n[2]}, false);
            // The matrices may scale, and the sphere's flat normals arrive as sums, so the length
            // is brought back to one here. A zero normal is left as it is to avoid dividing by
            // zero.
            const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            if (len > 0)
                n = {n.x / len, n.y / len, n.z / len};
            v[c] = {{p.x, p.y, p.z}, {n.x, n.y, n.z}};
        }
        const float values[8] = {};
        mesh->AddQuad(&v[0], &v[1], &v[2], &v[3], values, 0, 1, 2, 3, 0);
    }
    mesh->EndPrimitives(0);
    return mesh;
}

constexpr float kTwoPi = 6.28318530717958647692f;

} // namespace

LWMesh* LW_MeshGenerator_CreateSphereMesh(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second,
                                          LWMaterial* material, LWMaterial* material2, bool smooth, float radius,
                                          uint32_t segments)
{
    // Written as !(radius > 0) so that a radius that is not a number fails too.
    if (segments < 3 || segments > 4096 || !(radius > 0.0f) || !std::isfinite(radius)) {
        LW_Log(LW_LOG_ERROR, "MeshGenerator: a sphere of radius %f and %u segments cannot be made", radius, segments);
        return nullptr;
    }
    // Half as many rings as segments, but at least two: 16 segments give 8 rings, and 3 give 2
    // instead of 1.
    const uint32_t rings = std::max(2u, segments / 2);
    const auto at = [&](uint32_t ring, uint32_t seg) {
        const float theta = float(M_PI) * float(ring) / float(rings);
        // The modulo brings the last column back to angle 0, so the seam's corners match the first
        // column exactly.
        const float phi = kTwoPi * float(seg % segments) / float(segments);
        const float n[3] = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
        return GeneratedVertex{{n[0] * radius, n[1] * radius, n[2] * radius}, {n[0], n[1], n[2]}};
    };
    std::vector<std::array<GeneratedVertex, 4>> quads;
    for (uint32_t r = 0; r < rings; ++r)
        for (uint32_t s = 0; s < segments; ++s) {
            // The corner order makes the cross product of the first two edges point outwards,
            // along the normals. In ring 0 the first two corners meet at the pole, so those quads
            // are really triangles.
            std::array<GeneratedVertex, 4> q = {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)};
            if (!smooth) {
                // A flat face gives all four corners the sum of their normals. It needs no
                // division, as Generate normalises it.
                float c[3] = {};
                for (const GeneratedVertex& v : q)
                    for (int k = 0; k < 3; ++k)
                        c[k] += v.n[k];
                for (GeneratedVertex& v : q)
                    std::memcpy(v.n, c, sizeof(c));
            }
            quads.push_back(q);
        }
    return Generate(name, rotation, second, material, material2, quads);
}

LWMesh* LW_MeshGenerator_CreateDiscMesh(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second,
                                        LWMaterial* material, LWMaterial* material2, bool smooth, float radius,
                                        uint32_t segments)
{
    (void)smooth; // a flat disc's normals are one either way
    if (segments < 3 || segments > 4096 || !(radius > 0.0f) || !std::isfinite(radius)) {
        LW_Log(LW_LOG_ERROR, "MeshGenerator: a disc of radius %f and %u segments cannot be made", radius, segments);
        return nullptr;
    }
    std::vector<std::array<GeneratedVertex, 4>> quads;
    const GeneratedVertex centre{{0, 0, 0}, {0, 1, 0}};
    for (uint32_t s = 0; s < segments; ++s) {
        const float a = kTwoPi * float(s) / float(segments), b = kTwoPi * float(s + 1) / float(segments);
        const GeneratedVertex p{{radius * std::cos(a), 0, radius * std::sin(a)}, {0, 1, 0}};
        const GeneratedVertex q{{radius * std::cos(b), 0, radius * std::sin(b)}, {0, 1, 0}};
        // A triangle passed as a quad with the centre as first and last corner. Taking q, at the
        // larger angle, before p keeps the winding in agreement with the normal along +Y.
        quads.push_back({centre, q, p, centre});
    }
    return Generate(name, rotation, second, material, material2, quads);
}

LWMesh* LW_MeshGenerator_CreatePlaneMesh(const char* name, const LWMatrix4x4& rotation, const LWMatrix4x4& second,
                                         LWMaterial* material, LWMaterial* material2, bool smooth,
                                         uint32_t segmentsX, uint32_t segmentsY, float width, float height,
                                         bool centred)
{
    (void)smooth;
    if (!segmentsX || !segmentsY || segmentsX > 4096 || segmentsY > 4096 || !(width > 0.0f) || !(height > 0.0f) ||
        !std::isfinite(width) || !std::isfinite(height)) {
        LW_Log(LW_LOG_ERROR, "MeshGenerator: a plane of %f x %f in %u x %u segments cannot be made", width, height,
               segmentsX, segmentsY);
        return nullptr;
    }
    // The plane lies in X and Z with height along Z, starting at the origin or spread evenly
    // around it. A centred width of 4 in two segments has its columns at -2, 0 and 2.
    const float x0 = centred ? -width / 2 : 0.0f, z0 = centred ? -height / 2 : 0.0f;
    const auto at = [&](uint32_t i, uint32_t j) {
        return GeneratedVertex{{x0 + width * float(i) / float(segmentsX), 0, z0 + height * float(j) / float(segmentsY)},
                               {0, 1, 0}};
    };
    std::vector<std::array<GeneratedVertex, 4>> quads;
    for (uint32_t j = 0; j < segmentsY; ++j)
        for (uint32_t i = 0; i < segmentsX; ++i)
            quads.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    return Generate(name, rotation, second, material, material2, quads);
}
