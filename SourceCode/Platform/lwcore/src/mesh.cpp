// Core meshes and what they are made of: packed normals, cached-mesh flags, tessellation settings,
// vertex layouts, trace sets and per-instance material slot tables.
#include "lw/lwcore.h"
#include "lw/lwhair.h"
#include "coremath.h"
#include "lw/lwrecordtest.h"
#include "lw/lwtest.h"
#include "state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_set>

namespace {

// Guards the live sets and the failure switches below. It is not recursive, so code that holds it
// must not call Forget, LiveCount or another function here that locks it.
std::mutex g_mutex;
// The sets hold addresses of objects handed out by the New functions and not yet deleted; they own
// nothing. Hair meshes are kept in g_meshes as well.
std::set<const LWMesh*> g_meshes;
std::set<const LWVertexData*> g_vertexData;
std::set<const LWTraceSet*> g_traceSets;
std::set<const LWInstanceMaterialOverrides*> g_overrides;
std::unordered_set<const LWMeshInstance*> g_instances; // many, looked up per render
std::set<const LWMatteInfo*> g_matteInfos;
bool g_meshNewFails = false;
bool g_instanceNewFails = false;
bool g_vertexDataNewFails = false;

// Takes the address out of its live set and tells whether it was there, without reading the
// object. The Delete functions destroy only on true, so null, an unknown address or a second
// delete does nothing, and of two threads deleting the same object just one gets true.
template <class T>
bool Forget(std::set<const T*>& live, const T* object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return object && live.erase(object) > 0;
}

template <class T>
bool Forget(std::unordered_set<const T*>& live, const T* object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return object && live.erase(object) > 0;
}

template <class Set>
size_t LiveCount(const Set& live)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return live.size();
}

// Maps -1..1 to -511..511 and keeps the low ten bits in two's complement. For 0.5 the product is
// 255.5, cut to 255 with a fraction of 0.5, so 256 is stored; -1 gives -511, stored as 0x201. NaN
// and infinities become 0.
uint32_t PackSigned10(float v)
{
    const float c = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
    // Rounds half away from zero as lround does, without its library call: the product lies
    // within ±511, where truncation and the remaining fraction are exact.
    const float x = c * 511.0f;
    int32_t i = int32_t(x);
    const float fraction = x - float(i);
    if (fraction >= 0.5f)
        ++i;
    else if (fraction <= -0.5f)
        --i;
    // Without the mask the sign bits of a negative value would run into the fields packed above
    // it.
    return uint32_t(i) & 0x3ffu;
}

float UnpackSigned10(uint32_t bits)
{
    int32_t v = int32_t(bits & 0x3ffu);
    // Bit 9 is the sign: 0x201 is 513, and 513 - 1024 gives -511, which comes back as -1. Bits
    // above the ten are masked off, so callers can pass a word shifted but not trimmed.
    if (v & 0x200)
        v -= 0x400;
    return float(v) / 511.0f;
}

struct FlagName {
    const char* name;
    uint32_t bit;
};
// Searched in both directions, by name and by bit, and the first match wins, so names and bits
// must stay unique.
constexpr FlagName kFlags[] = {
    {"MESHFLAG_PRIMARYRAYVISIBLE", 0x1},     {"MESHFLAG_AOCASTER", 0x2},
    {"MESHFLAG_SHADOWCASTER", 0x4},          {"MESHFLAG_REFLECTIONVISIBLE", 0x8},
    {"MESHFLAG_REFRACTIONVISIBLE", 0x10},    {"MESHFLAG_GIVISIBLE", 0x20},
    {"MESHFLAG_CAUSTICVISIBLE", 0x40},       {"MESHFLAG_FGVISIBLE", 0x80},
    {"MESHFLAG_SHADOWRECEIVER", 0x200},      {"MESHFLAG_REFLECTIONCASTER", 0x800},
    {"MESHFLAG_REFRACTIONCASTER", 0x1000},   {"MESHFLAG_GICASTER", 0x2000},
    {"MESHFLAG_CAUSTICCASTER", 0x4000},      {"MESHFLAG_NOSELFSHADOW", 0x8000},
    {"MESHFLAG_FGCASTER", 0x10000},          {"MESHFLAG_FORCEBRUTEFORCEGI", 0x40000},
    {"MESHFLAG_CAUSTICSRECEIVER", 0x80000},  {"MESHFLAG_GIRECEIVER", 0x100000},
};

struct TypeInfo {
    const char* name;
    uint32_t size;
};
constexpr TypeInfo kTypes[] = {
    {"LW_ATTRIBUTETYPE_FLOAT1", 4}, {"LW_ATTRIBUTETYPE_FLOAT2", 8},  {"LW_ATTRIBUTETYPE_FLOAT3", 12},
    {"LW_ATTRIBUTETYPE_FLOAT4", 16}, {"LW_ATTRIBUTETYPE_NORMAL", 4}, {"LW_ATTRIBUTETYPE_TANGENT", 4},
    {"LW_ATTRIBUTETYPE_USHORT4", 8},
};
constexpr const char* kUsages[] = {
    "LW_ATTRIBUTEUSAGETYPE_POSITION",    "LW_ATTRIBUTEUSAGETYPE_NORMAL",
    "LW_ATTRIBUTEUSAGETYPE_TANGENT",     "LW_ATTRIBUTEUSAGETYPE_TEXCOORD",
    "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS",
    "LW_ATTRIBUTEUSAGETYPE_REFERENCEPOSITION", "LW_ATTRIBUTEUSAGETYPE_REFERENCENORMAL",
};
// Usages whose attributes hold one element per deformation sample.
constexpr const char* kSampledUsages[] = {
    "LW_ATTRIBUTEUSAGETYPE_POSITION",
    "LW_ATTRIBUTEUSAGETYPE_NORMAL",
    "LW_ATTRIBUTEUSAGETYPE_TANGENT",
    "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS",
};
constexpr uint32_t kMaxAttributes = 256;

template <size_t N>
bool OneOf(const char* text, const char* const (&names)[N])
{
    return text && std::any_of(std::begin(names), std::end(names), [&](const char* n) { return !std::strcmp(n, text); });
}

// Takes a reference on each live material of the list; false (nothing taken) when one is not live.
bool RetainAll(LWMaterial* const* materials, uint32_t count, const char* who)
{
    for (uint32_t i = 0; i < count; ++i)
        if (materials[i] && !lwcore::IsLiveMaterial(materials[i])) {
            LW_Log(LW_LOG_ERROR, "%s: material slot %u is not a live material", who, i);
            return false;
        }
    for (uint32_t i = 0; i < count; ++i)
        if (materials[i])
            materials[i]->AddRef();
    return true;
}

void ReleaseAll(std::vector<LWMaterial*>& materials)
{
    for (LWMaterial* m : materials)
        LW_Material_Release(m);
    materials.clear();
}

} // namespace

void LWNormal::Set(float x, float y, float z)
{
    packed = PackSigned10(x) | PackSigned10(y) << 10 | PackSigned10(z) << 20;
}

LWVector3 LWNormal::Get() const
{
    return LWVector3{UnpackSigned10(packed), UnpackSigned10(packed >> 10), UnpackSigned10(packed >> 20)};
}

void LWTangent::Set(float x, float y, float z, float w)
{
    // +1 is 01, -1 is 11 in two bits.
    const uint32_t sign = w < 0.0f ? 3u : 1u;
    // The sign of w fills the two bits a normal leaves free. Only the sign survives: w of 0.3
    // reads back as 1, and -0.3 as -1.
    packed = PackSigned10(x) | PackSigned10(y) << 10 | PackSigned10(z) << 20 | sign << 30;
}

LWVector4 LWTangent::Get() const
{
    const float w = (packed >> 30) == 3u ? -1.0f : 1.0f;
    return LWVector4{UnpackSigned10(packed), UnpackSigned10(packed >> 10), UnpackSigned10(packed >> 20), w};
}

uint32_t LW_CachedMeshFlag_Get(const char* name)
{
    for (const FlagName& f : kFlags)
        if (name && !std::strcmp(f.name, name))
            return f.bit;
    return 0;
}

// An unknown or null name finds bit 0, which leaves flags as they were whether on is true or
// false.
uint32_t LW_CachedMeshFlag_Set(uint32_t flags, const char* name, bool on)
{
    const uint32_t bit = LW_CachedMeshFlag_Get(name);
    return on ? flags | bit : flags & ~bit;
}

uint32_t LW_CachedMeshFlag_Defaults()
{
    uint32_t flags = 0;
    for (const FlagName& f : kFlags)
        flags |= f.bit;
    // All the named bits together are 0x1dfaff; taking out 0x8000 and 0x40000 leaves 0x197aff. A
    // flag added to the table is therefore on by default unless it is removed here.
    return flags & ~(LW_CachedMeshFlag_Get("MESHFLAG_NOSELFSHADOW") | LW_CachedMeshFlag_Get("MESHFLAG_FORCEBRUTEFORCEGI"));
}

// Matches a single table bit exactly: 0 or a combination such as 0x3 gives null.
const char* LW_CachedMeshFlag_GetName(uint32_t flag)
{
    for (const FlagName& f : kFlags)
        if (f.bit == flag)
            return f.name;
    return nullptr;
}

bool LWTessDispInfo::GetUVChannelSmoothing(uint32_t channel) const
{
    // Channels from 64 up have no bit, and shifting a 64-bit value that far is undefined, so they
    // are answered as smoothed first. SetUVChannelSmoothing ignores them for the same reason.
    return channel >= 64 || (m_uvSmoothing >> channel & 1u) != 0;
}

void LWTessDispInfo::SetUVChannelSmoothing(uint32_t channel, bool on)
{
    if (channel >= 64)
        return;
    if (on)
        m_uvSmoothing |= uint64_t(1) << channel;
    else
        m_uvSmoothing &= ~(uint64_t(1) << channel);
}

const LWTessDispInfo& LW_TessDispInfo_GetDefaults()
{
    static const LWTessDispInfo defaults;
    return defaults;
}

uint32_t LWVertexData::GetTypeSize(const char* typeName)
{
    for (const TypeInfo& t : kTypes)
        if (typeName && !std::strcmp(t.name, typeName))
            return t.size;
    return 0;
}

// Starts a layout over: slots are blank until DeclareAttribute fills them, and the channels stay
// empty until Setup runs. A count above the limit leaves the current layout untouched.
bool LWVertexData::SetNumAttributes(uint32_t count)
{
    if (count > kMaxAttributes) {
        LW_Log(LW_LOG_ERROR, "VertexData: %u attributes, at most %u", count, kMaxAttributes);
        return false;
    }
    m_declared.assign(count, Declared());
    m_channels.clear();
    m_vertexSize = 0;
    m_sampleCount = 0;
    return true;
}

bool LWVertexData::DeclareAttribute(uint32_t index, const char* typeName, const char* usageName, const char* name,
                                    bool enabled)
{
    if (index >= m_declared.size()) {
        LW_Log(LW_LOG_ERROR, "VertexData: attribute %u out of range (%zu declared)", index, m_declared.size());
        return false;
    }
    if (!GetTypeSize(typeName) || !OneOf(usageName, kUsages)) {
        LW_Log(LW_LOG_ERROR, "VertexData: attribute %u has an unknown type '%s' or usage '%s'", index,
               typeName ? typeName : "", usageName ? usageName : "");
        return false;
    }
    // Declaring a slot again overwrites it. Channels that Setup already laid out do not follow
    // until it runs again.
    Declared& d = m_declared[index];
    d.type = typeName;
    d.usage = usageName;
    d.name = name;
    d.enabled = enabled;
    d.declared = true;
    return true;
}

namespace {

// Whether a node of the network reads texture coordinates that the attribute can give: a
// texture-space parameter without an association (the first coordinates) or naming it.
bool ReadsTexcoords(const LWShaderNode* node, const LWString& name, std::set<const LWShaderNode*>& seen)
{
    // seen stops the walk at nodes already visited, which ends cycles and keeps shared inputs from
    // being searched twice.
    if (!node || !seen.insert(node).second)
        return false;
    for (int i = 0; i < node->GetParameterCount(); ++i) {
        const char* parameter = node->GetParameterName(i);
        if (node->IsTextureSpaceParameter(i)) {
            const LWString associated = node->GetAttributeAssociation(parameter);
            if (associated.str().empty() || associated == name)
                return true;
        }
        LWShaderNode* source = nullptr;
        LWString output;
        if (node->GetParameterNode(i, source, output) && ReadsTexcoords(source, name, seen))
            return true;
    }
    return false;
}

bool MaterialsReadTexcoords(LWMaterial* const* materials, uint32_t count, const LWString& name)
{
    // One set serves all the materials: a node seen earlier gave no match, or the search would
    // have ended there, so skipping it loses nothing.
    std::set<const LWShaderNode*> seen;
    for (uint32_t m = 0; m < count; ++m)
        if (materials[m] && ReadsTexcoords(materials[m]->GetSurfaceShader(), name, seen))
            return true;
    return false;
}

} // namespace

// Lays the declared attributes out one after another in a vertex record. With two samples, a
// FLOAT3 position takes 12 bytes per sample at offset 0, so 24; an enabled FLOAT2 texture
// coordinate follows at 24, widened to FLOAT3, and the record is 36 bytes. Zero samples, a missing
// material list or an undeclared slot returns false before the earlier layout is touched.
bool LWVertexData::Setup(bool notPreview, uint32_t sampleCount, bool tessellation, const char* objectName,
                         LWMaterial* const* materials, uint32_t materialCount)
{
    if (sampleCount == 0 || (materialCount && !materials))
        return false;
    for (size_t i = 0; i < m_declared.size(); ++i)
        if (!m_declared[i].declared) {
            LW_Log(LW_LOG_ERROR, "VertexData: attribute %zu of '%s' was not declared", i, objectName ? objectName : "");
            return false;
        }
    m_channels.clear();
    uint32_t offset = 0;
    for (const Declared& d : m_declared) {
        // Each attribute gets a channel, even an unused one, so channel indices match the declared
        // indices.
        Channel c;
        c.name = d.name;
        c.usageName = d.usage;
        c.typeName = d.type;
        if (d.usage == LWString("LW_ATTRIBUTEUSAGETYPE_TEXCOORD") && d.type == LWString("LW_ATTRIBUTETYPE_FLOAT2"))
            c.typeName = "LW_ATTRIBUTETYPE_FLOAT3";
        c.offset = offset;
        // A disabled texture coordinate is laid out when a material's shaders read it.
        const bool texcoord = d.usage == LWString("LW_ATTRIBUTEUSAGETYPE_TEXCOORD");
        if (d.enabled || (texcoord && MaterialsReadTexcoords(materials, materialCount, d.name))) {
            const uint32_t size = GetTypeSize(c.typeName.c_str());
            const bool sampled = OneOf(d.usage.c_str(), kSampledUsages);
            c.used = true;
            c.sampleCount = sampled ? sampleCount : 1;
            // Distance from one deformation sample to the next within a vertex; 0 makes every
            // sample index land on the single element.
            c.sampleStride = sampled ? size : 0;
            offset += size * c.sampleCount;
        } else {
            // An unused channel takes no bytes, so the next used one has the same offset.
            c.sampleCount = 0;
        }
        m_channels.push_back(std::move(c));
    }
    m_vertexSize = offset;
    m_sampleCount = sampleCount;
    m_notPreview = notPreview;
    m_tessellation = tessellation;
    m_objectName = objectName;
    m_materials.assign(materials, materials + materialCount);
    return true;
}

bool LWVertexData::GetChannel(uint32_t index, Channel& channel) const
{
    if (index >= m_channels.size())
        return false;
    channel = m_channels[index];
    return true;
}

// Returns the first channel with the usage, whether or not it was laid out, so callers need to
// look at used. The pointer goes into m_channels and is lost once Setup or SetNumAttributes runs
// again.
const LWVertexData::Channel* LWVertexData::FindChannel(const char* usageName) const
{
    for (const Channel& c : m_channels)
        if (usageName && c.usageName == LWString(usageName))
            return &c;
    return nullptr;
}

// Compares the declarations as well as the finished layout, and the object name too, so the same
// layout made for two differently named objects is not equal.
bool LWVertexData::Equals(const LWVertexData& other) const
{
    return m_declared == other.m_declared && m_channels == other.m_channels && m_materials == other.m_materials &&
           m_vertexSize == other.m_vertexSize && m_sampleCount == other.m_sampleCount &&
           m_notPreview == other.m_notPreview && m_tessellation == other.m_tessellation &&
           m_objectName == other.m_objectName;
}

LWVertexData* LW_VertexData_New()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_vertexDataNewFails)
        return nullptr;
    auto* data = new LWVertexData;
    g_vertexData.insert(data);
    return data;
}

void LW_VertexData_Delete(LWVertexData* data)
{
    if (Forget(g_vertexData, static_cast<const LWVertexData*>(data)))
        delete data;
}

void LWTraceSet::SetObjectNames(const LWArray<LWString>& names)
{
    m_names = names;
}

void LWTraceSet::AddObjectName(const char* name)
{
    if (name)
        m_names.push_back(LWString(name));
}

void LWTraceSet::ClearObjectNames()
{
    m_names.clear();
}

LWTraceSet* LW_TraceSet_New()
{
    auto* traceSet = new LWTraceSet;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_traceSets.insert(traceSet);
    return traceSet;
}

void LW_TraceSet_Delete(LWTraceSet* traceSet)
{
    if (Forget(g_traceSets, static_cast<const LWTraceSet*>(traceSet)))
        delete traceSet;
}

LWInstanceMaterialOverrides::~LWInstanceMaterialOverrides()
{
    ReleaseAll(m_slots);
}

// Drops the slots themselves, not just the materials in them: SetSlot refuses each index until
// Resize is called again.
void LWInstanceMaterialOverrides::Restart()
{
    ReleaseAll(m_slots);
}

void LWInstanceMaterialOverrides::Resize(uint32_t count)
{
    // Runs only when the table shrinks, to give up the references of slots about to be cut off.
    // New slots start as null.
    for (size_t i = count; i < m_slots.size(); ++i)
        LW_Material_Release(m_slots[i]);
    m_slots.resize(count, nullptr);
}

bool LWInstanceMaterialOverrides::SetSlot(uint32_t slot, LWMaterial* material)
{
    if (slot >= m_slots.size()) {
        LW_Log(LW_LOG_ERROR, "MaterialOverrides: slot %u out of range (%zu slots)", slot, m_slots.size());
        return false;
    }
    // The slot already holds its one reference to this material, so taking another would leave one
    // too many.
    if (m_slots[slot] == material)
        return true;
    if (!RetainAll(&material, 1, "MaterialOverrides"))
        return false;
    LW_Material_Release(m_slots[slot]);
    m_slots[slot] = material;
    return true;
}

LWMaterial* LWInstanceMaterialOverrides::GetSlot(uint32_t slot) const
{
    return slot < m_slots.size() ? m_slots[slot] : nullptr;
}

LWInstanceMaterialOverrides* LW_InstanceMaterialOverrides_New()
{
    auto* overrides = new LWInstanceMaterialOverrides;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_overrides.insert(overrides);
    return overrides;
}

void LW_InstanceMaterialOverrides_Delete(LWInstanceMaterialOverrides* overrides)
{
    if (Forget(g_overrides, static_cast<const LWInstanceMaterialOverrides*>(overrides)))
        delete overrides;
}

LWMesh::~LWMesh()
{
    ReleaseAll(m_materials);
}

void LWMesh::SetName(const char* name)
{
    m_name = LWString(name);
}

void LWMesh::SetSecondName(const char* name)
{
    m_secondName = LWString(name);
}

void LWMesh::Touch()
{
    m_revision = lwcore::NextRevision();
}

void LWMesh::SetNumTransformSamples(int count)
{
    // Added samples repeat the last transform, and a smaller count cuts from the end. The lower
    // clamp of 1 keeps back() valid for the next call.
    m_transforms.resize(size_t(std::clamp(count, 1, LWCamera::kMaxSamples)), m_transforms.back());
    m_revision = lwcore::NextRevision();
}

void LWMesh::SetDeformationSampleCount(uint32_t count)
{
    m_deformationSamples = std::max(1u, count);
    m_revision = lwcore::NextRevision();
}

void LWMesh::SetPerFrameFlag(bool on)
{
    // EndPrimitives writes the same field, so the later of the two calls decides.
    m_endFlags = on ? 1u : 0u;
}

void LWMesh::SetCachedMeshFlags(uint32_t flags)
{
    m_flags = flags;
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::MeshSetFlags, this, -1, int32_t(flags));
}

void LWMesh::SetVertexData(const LWVertexData& data)
{
    // A copy of the caller's layout, so the caller may delete its own afterwards. The copy is not
    // entered in g_vertexData.
    m_vertexData = std::make_unique<LWVertexData>(data);
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::MeshSetVertexData, this);
}

void LWMesh::SetMaterials(LWMaterial* const* materials, uint32_t count)
{
    if (count && !materials)
        return;
    // The new list is retained before the old one is released, so a material in both never drops
    // to no references in between. If one is not live, the old list stays.
    if (!RetainAll(materials, count, m_name.c_str()))
        return;
    ReleaseAll(m_materials);
    m_materials.assign(materials, materials + count);
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::MeshSetMaterials, this, -1, int32_t(count));
}

LWMaterial* LWMesh::GetMaterial(uint32_t slot) const
{
    return slot < m_materials.size() ? m_materials[slot] : nullptr;
}

// which is 0 or 1. The mesh only keeps the pointer; it takes no ownership of the set.
void LWMesh::SetTraceSet(int which, LWTraceSet* traceSet)
{
    if (which != 0 && which != 1) {
        LW_Log(LW_LOG_ERROR, "Mesh '%s': no trace set %d", m_name.c_str(), which);
        return;
    }
    m_traceSets[which] = traceSet;
}

LWTraceSet* LWMesh::GetTraceSet(int which) const
{
    return which == 0 || which == 1 ? m_traceSets[which] : nullptr;
}

void LWMesh::SetTransform(const LWMatrix4x4& transform, int sample)
{
    if (!lwcore::SetTransformSample(m_transforms, transform, sample)) {
        LW_Log(LW_LOG_ERROR, "Mesh '%s': motion sample %d out of range", m_name.c_str(), sample);
        return;
    }
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::MeshSetTransform, this, sample, 0, &transform.m[0][0], 16);
}

LWMatrix4x4 LWMesh::GetTransform(int sample) const
{
    return lwcore::GetTransformSample(m_transforms, sample);
}

void LWMesh::SetFacingVertices(uint32_t sample, std::vector<FacingVertex> vertices)
{
    // Just samples 0 and 1 are kept; others are ignored. BeginPrimitives empties both, so they
    // have to be set after it.
    if (sample < 2)
        m_facing[sample] = std::move(vertices);
}

const std::vector<LWMesh::FacingVertex>& LWMesh::GetFacingVertices(uint32_t sample) const
{
    static const std::vector<FacingVertex> none;
    return sample < 2 ? m_facing[sample] : none;
}

// Opens a build and throws away the primitives, vertices and facing vertices of the last one.
// AddTriangle and AddQuad work only until EndPrimitives, and a second Begin before that is refused
// without losing what was added.
bool LWMesh::BeginPrimitives(uint32_t sampleCount)
{
    if (m_building || sampleCount == 0) {
        LW_Log(LW_LOG_ERROR, "Mesh '%s': BeginPrimitives %s", m_name.c_str(),
               m_building ? "while building" : "with no samples");
        return false;
    }
    m_building = true;
    m_primitiveSamples = sampleCount;
    m_primitives.clear();
    m_vertices.clear();
    for (auto& facing : m_facing)
        facing.clear();
    // Provisional: CanAdd sets it again at the first primitive, so vertex data may still be given
    // or replaced after this call.
    m_recordSize = m_vertexData ? m_vertexData->GetVertexSize() : 0;
    return true;
}

namespace {

// Checks shared by AddTriangle and AddQuad; the record size is fixed by the first primitive.
bool CanAdd(const LWMesh& mesh, bool building, const LWVertexData* data, uint32_t& recordSize, size_t primitives,
            const void* const* corners, size_t count, uint16_t material)
{
    // The first check that fails names the problem. The test for missing data must come before the
    // size comparison, which reads through it.
    const char* problem = nullptr;
    if (!building)
        problem = "outside BeginPrimitives and EndPrimitives";
    else if (!data)
        problem = "without vertex data";
    else if (std::any_of(corners, corners + count, [](const void* v) { return v == nullptr; }))
        problem = "with a null vertex";
    else if (material >= mesh.GetNumMaterialSlots())
        problem = "with a material index past the slots";
    else if (primitives && data->GetVertexSize() != recordSize)
        problem = "with a vertex layout of another size";
    if (problem) {
        LW_Log(LW_LOG_ERROR, "Mesh '%s': primitive added %s", mesh.GetName(), problem);
        return false;
    }
    // recordSize is the mesh's m_recordSize. Once a primitive is stored it no longer changes
    // during the build, since the records lie in one byte array and are found by multiplying with
    // it.
    recordSize = data->GetVertexSize();
    return true;
}

} // namespace

// Copies the three vertex records to the end of m_vertices and stores a primitive that refers to
// the first. Each corner must point at a whole record of GetVertexSize bytes. Records are not
// shared between primitives; shared points show only in the point indices. values may be null,
// which leaves the primitive's defaults.
bool LWMesh::AddTriangle(const void* v0, const void* v1, const void* v2, const float values[6], uint32_t p0,
                         uint32_t p1, uint32_t p2, uint16_t material)
{
    const void* corners[3] = {v0, v1, v2};
    if (!CanAdd(*this, m_building, m_vertexData.get(), m_recordSize, m_primitives.size(), corners, 3, material))
        return false;
    Primitive p;
    p.corners = 3;
    p.pointIndices[0] = p0;
    p.pointIndices[1] = p1;
    p.pointIndices[2] = p2;
    // A triangle fills the fourth index with its last point, in step with GetVertex, which answers
    // corner 3 with corner 2.
    p.pointIndices[3] = p2;
    p.material = material;
    // Counted in records, not bytes: with 36-byte records and one triangle stored, 108 / 36 gives
    // 3. The test avoids dividing by zero for an empty layout.
    p.firstVertex = uint32_t(m_recordSize ? m_vertices.size() / m_recordSize : 0);
    if (values)
        std::copy(values, values + 6, p.values);
    for (const void* v : corners)
        m_vertices.insert(m_vertices.end(), static_cast<const uint8_t*>(v), static_cast<const uint8_t*>(v) + m_recordSize);
    m_primitives.push_back(p);
    return true;
}

bool LWMesh::AddQuad(const void* v0, const void* v1, const void* v2, const void* v3, const float values[8],
                     uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint16_t material)
{
    const void* corners[4] = {v0, v1, v2, v3};
    if (!CanAdd(*this, m_building, m_vertexData.get(), m_recordSize, m_primitives.size(), corners, 4, material))
        return false;
    Primitive p;
    p.corners = 4;
    p.pointIndices[0] = p0;
    p.pointIndices[1] = p1;
    p.pointIndices[2] = p2;
    p.pointIndices[3] = p3;
    p.material = material;
    p.firstVertex = uint32_t(m_recordSize ? m_vertices.size() / m_recordSize : 0);
    if (values)
        std::copy(values, values + 8, p.values);
    for (const void* v : corners)
        m_vertices.insert(m_vertices.end(), static_cast<const uint8_t*>(v), static_cast<const uint8_t*>(v) + m_recordSize);
    m_primitives.push_back(p);
    return true;
}

// The revision moves here and not in BeginPrimitives or the Add calls, so a build counts as one
// change. A mesh without any primitives is accepted.
bool LWMesh::EndPrimitives(uint32_t flags)
{
    if (!m_building) {
        LW_Log(LW_LOG_ERROR, "Mesh '%s': EndPrimitives without BeginPrimitives", m_name.c_str());
        return false;
    }
    m_building = false;
    m_endFlags = flags;
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::MeshEndPrimitives, this, -1, int32_t(m_primitives.size()));
    return true;
}

const uint8_t* LWMesh::GetVertex(uint32_t primitive, uint32_t corner) const
{
    if (primitive >= m_primitives.size() || corner >= 4)
        return nullptr;
    const Primitive& p = m_primitives[primitive];
    // Corner 3 of a triangle becomes 2. With 36-byte records and firstVertex 3, that is byte (3 +
    // 2) * 36 = 180.
    const uint32_t c = std::min(corner, p.corners - 1);
    // m_recordSize is the size the vertices were stored with, so the address holds even after
    // SetVertexData brought another layout. size_t keeps the product from wrapping at 32 bits.
    return m_vertices.data() + (size_t(p.firstVertex) + c) * m_recordSize;
}

LWMesh* LW_Mesh_New(const char* name)
{
    {
        // The lock ends with this block: it is taken again below, and the setters run without it.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_meshNewFails)
            return nullptr;
    }
    auto* mesh = new LWMesh;
    mesh->m_revision = lwcore::NextRevision();
    mesh->SetName(name);
    // Goes through the setter, so while recording, a new mesh also leaves a MeshSetFlags call.
    mesh->SetCachedMeshFlags(LW_CachedMeshFlag_Defaults());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_meshes.insert(mesh);
    return mesh;
}

void LW_Mesh_Delete(LWMesh* mesh)
{
    if (Forget(g_meshes, static_cast<const LWMesh*>(mesh))) {
        lwcore::CountDeletion();
        delete mesh;
    }
}

LWMeshHair* LW_MeshHair_New(const char* name)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_meshNewFails)
            return nullptr;
    }
    auto* hair = new LWMeshHair;
    hair->m_revision = lwcore::NextRevision();
    hair->SetName(name);
    hair->SetCachedMeshFlags(LW_CachedMeshFlag_Defaults());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_meshes.insert(hair);
    return hair;
}

void LW_MeshHair_Delete(LWMeshHair* hair)
{
    // Hair sits in g_meshes with the other meshes, so the common delete finds it and counts it. It
    // is destroyed through an LWMesh pointer.
    LW_Mesh_Delete(hair);
}

// Floats are compared exactly, so a NaN in the background color makes an info unequal to itself. A
// field added to LWMatteInfo must be added here too, or infos that differ in it compare as equal.
bool operator==(const LWMatteInfo& a, const LWMatteInfo& b)
{
    const auto same4 = [](const LWVector4& u, const LWVector4& v) {
        return u.x == v.x && u.y == v.y && u.z == v.z && u.w == v.w;
    };
    return a.matte == b.matte && a.matteAlpha == b.matteAlpha && a.shadows == b.shadows &&
           a.reflections == b.reflections && a.shadowStrength == b.shadowStrength &&
           std::equal(std::begin(a.shadowValues), std::end(a.shadowValues), std::begin(b.shadowValues)) &&
           a.background == b.background && same4(a.backgroundColor, b.backgroundColor) &&
           a.backgroundAmount == b.backgroundAmount && a.backgroundLit == b.backgroundLit &&
           a.backgroundShadows == b.backgroundShadows && a.keepAlpha == b.keepAlpha;
}

LWMatteInfo* LW_MatteInfo_New()
{
    auto* info = new LWMatteInfo;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_matteInfos.insert(info);
    return info;
}

const LWMatteInfo& LW_MatteInfo_GetDefaults()
{
    static const LWMatteInfo defaults;
    return defaults;
}

void LW_MatteInfo_Delete(LWMatteInfo* info)
{
    if (Forget(g_matteInfos, static_cast<const LWMatteInfo*>(info)))
        delete info;
}

// Revisions come from lwcore::NextRevision, and the setters below take a new one even when the
// value is the same.
LWMeshInstance::LWMeshInstance() : m_flags(LW_CachedMeshFlag_Defaults()), m_revision(lwcore::NextRevision()) {}

void LWMeshInstance::SetMesh(LWMesh* mesh, int32_t materialOverride, bool enabled)
{
    // Kept as a bare pointer: the instance does not own the mesh or check that it is live.
    m_mesh = mesh;
    // Negative overrides are all stored as -1, so -7 and -1 read back and are recorded alike.
    m_materialOverride = materialOverride < 0 ? -1 : materialOverride;
    m_enabled = enabled;
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::InstanceSetMesh, this, -1, m_materialOverride, nullptr, 0,
                                  mesh ? mesh->GetName() : nullptr, nullptr, enabled);
}

void LWMeshInstance::SetTransform(const LWMatrix4x4& transform, int sample)
{
    if (!lwcore::SetTransformSample(m_transforms, transform, sample)) {
        LW_Log(LW_LOG_ERROR, "Mesh instance: motion sample %d out of range", sample);
        return;
    }
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::InstanceSetTransform, this, sample, 0, &transform.m[0][0], 16);
}

void LWMeshInstance::SetTransformMotion(bool on)
{
    m_transformMotion = on;
    m_revision = lwcore::NextRevision();
}

void LWMeshInstance::SetObjectId(uint32_t id)
{
    m_objectId = id;
    m_revision = lwcore::NextRevision();
}

void LWMeshInstance::SetCachedMeshFlags(uint32_t flags)
{
    m_flags = flags;
    m_revision = lwcore::NextRevision();
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::InstanceSetFlags, this, -1, int32_t(flags));
}

void LWMeshInstance::SetMatteInfo(const LWMatteInfo& info)
{
    m_matte = info;
    m_revision = lwcore::NextRevision();
}

void LWMeshInstance::SetUserData(LWUserData* data)
{
    m_userData = data;
    m_revision = lwcore::NextRevision();
}

LWMatrix4x4 LWMeshInstance::GetTransform(int sample) const
{
    return lwcore::GetTransformSample(m_transforms, sample);
}

LWMeshInstance* LW_MeshInstance_New()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_instanceNewFails)
            return nullptr;
    }
    auto* instance = new LWMeshInstance;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_instances.insert(instance);
    return instance;
}

void LW_MeshInstance_Delete(LWMeshInstance* instance)
{
    if (Forget(g_instances, static_cast<const LWMeshInstance*>(instance))) {
        lwcore::CountDeletion();
        delete instance;
    }
}

int LWTest_LiveMeshInstanceCount() { return int(LiveCount(g_instances)); }
int LWTest_LiveMatteInfoCount() { return int(LiveCount(g_matteInfos)); }

void LWTest_SetMeshInstanceNewFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_instanceNewFails = fails;
}

int LWTest_LiveMeshCount() { return int(LiveCount(g_meshes)); }
int LWTest_LiveVertexDataCount() { return int(LiveCount(g_vertexData)); }
int LWTest_LiveTraceSetCount() { return int(LiveCount(g_traceSets)); }
int LWTest_LiveMaterialOverridesCount() { return int(LiveCount(g_overrides)); }

void LWTest_SetMeshNewFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_meshNewFails = fails;
}

void LWTest_SetVertexDataNewFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_vertexDataNewFails = fails;
}

namespace lwcore {

// Compares addresses only, so it may be asked about a mesh that is already deleted.
bool IsLiveMesh(const LWMesh* mesh)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return mesh && g_meshes.count(mesh);
}

std::vector<bool> LiveMeshInstances(const std::vector<const LWMeshInstance*>& instances)
{
    std::vector<bool> live(instances.size());
    // One lock covers the whole list, so the answers belong to the same moment; null entries give
    // false. Nothing keeps an instance alive after the lock is released.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (size_t i = 0; i < instances.size(); ++i)
        live[i] = instances[i] && g_instances.count(instances[i]);
    return live;
}

// Objects still alive stay alive, as scenes do; only the switches start again.
void ResetMeshes()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_meshNewFails = false;
    g_vertexDataNewFails = false;
    g_instanceNewFails = false;
}

} // namespace lwcore
