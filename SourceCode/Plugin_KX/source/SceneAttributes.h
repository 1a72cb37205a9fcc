// Per-vertex data that materials ask the geometry for: the core vertex attributes, the projection
// of a texture tag with its change keys, a material's attribute association, the geometry's
// resolved request (which can generate texture coordinates from a projection), and the records
// the material binding map keeps per binding.
#pragma once
#include "base/HostLinkArray.h"
#include "base/ObjectKey.h"

#include <kx/host.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class HostView;
class LWMaterial;
struct TrackedObject;

constexpr int kMaxVertexSamples = 17;

// Core attribute types.
enum : uint8_t {
    ATTRIBUTE_TYPE_FLOAT1 = 1,
    ATTRIBUTE_TYPE_FLOAT2 = 2,
    ATTRIBUTE_TYPE_FLOAT3 = 3,
    ATTRIBUTE_TYPE_FLOAT4 = 4,
    ATTRIBUTE_TYPE_NORMAL = 5,
    ATTRIBUTE_TYPE_TANGENT = 6,
    ATTRIBUTE_TYPE_USHORT4 = 7,
};
// Core attribute usages.
enum : uint8_t {
    ATTRIBUTE_USAGE_POSITION = 1,
    ATTRIBUTE_USAGE_NORMAL = 2,
    ATTRIBUTE_USAGE_TANGENT = 3,
    ATTRIBUTE_USAGE_TEXCOORD = 4,
    ATTRIBUTE_USAGE_UNSPECIFIED = 5,
    ATTRIBUTE_USAGE_POSITION_AND_RADIUS = 6,
    ATTRIBUTE_USAGE_REFERENCE_POSITION = 7,
    ATTRIBUTE_USAGE_REFERENCE_NORMAL = 8,
};
// VertexAttribute flags.
enum : uint8_t {
    ATTRIBUTE_FROM_LINKED_TAG = 0x10,
    ATTRIBUTE_DISABLED = 0x20, // declared to the core as not enabled
};
// Kinds of attribute requests and associations.
enum : int32_t {
    ATTRIBUTE_KIND_NONE = 0,
    ATTRIBUTE_KIND_UVW = 1,
    ATTRIBUTE_KIND_TANGENT = 2,
    ATTRIBUTE_KIND_VERTEX_MAP = 3,
    ATTRIBUTE_KIND_VERTEX_COLOR = 4,
};
// TextureBinding / AttributeRequest flags.
enum : uint16_t {
    BINDING_LINKED_TAG = 0x10, // the source is the tag given explicitly (tagLink)
};

// The core names of types and usages; null for values outside the tables.
const char* AttributeTypeName(uint32_t type);
const char* AttributeUsageName(uint32_t usage);
// Types of the core's user-data channels (3 and 6 FLOAT3, 4 and 7 FLOAT4, 5 INTEGER, 8 STRING).
const char* UserDataAttributeTypeName(uint32_t type);

// One channel of core vertex data with where the core placed it per motion sample.
struct VertexAttribute {
    VertexAttribute();
    VertexAttribute(const std::string& name, uint8_t type, uint8_t usage, uint32_t samples, uint8_t flags);

    // Stores them and clears both tables; see SetSampleCount.
    void Set(const std::string& name, uint8_t type, uint8_t usage, uint32_t samples, uint8_t flags);
    // samples when 2 or more and the usage is position, normal, tangent or position-and-radius;
    // else 1.
    void SetSampleCount(uint32_t samples);
    void SetFlags(uint8_t value) { flags = value; }
    // Type, usage, flags and name cleared, tables -1; the sample count stays.
    void Reset();
    void ClearIndices();
    // Bytes per element of the type; 0 after a consistency report for an unknown type.
    uint32_t GetElementSize() const;
    // Every stored sample has an offset (the core's vertex data placed it).
    bool IsPlaced() const;

    int32_t offsets[kMaxVertexSamples];  // byte offset in the channel per sample; -1 unplaced
    int32_t channels[kMaxVertexSamples]; // channel index per sample; -1 unplaced
    uint8_t type = 0;
    uint8_t usage = 0;
    uint8_t flags = 0;
    uint8_t sampleCount = 1;
    std::string name;
};

// The projection of a host texture tag.
struct TextureTagProjection {
    // Lengths 1, offsets 0, size (100, 100, 100), identity matrices, projection spherical.
    TextureTagProjection() = default;

    // False unless the tag is a texture tag. Keys are filled when given (null: not wanted).
    bool Read(const TrackedObject& tracked, const HostTag* tag, ObjectKey* objectKey, ObjectKey* tagKey);
    // Every number and matrix equal (NaN counts as different), and projection, cameraDependent
    // and objectSpace equal; hasMatrices is not compared.
    bool Equals(const TextureTagProjection& other) const;
    // Field by field, so equal projections hash equal whatever lies in the padding.
    uint32_t Hash() const;
    // "spherical" ... "cameramap", "unknown" for other values.
    const char* GetProjectionName() const;

    double scaleU = 1.0, scaleV = 1.0;
    double offsetU = 0.0, offsetV = 0.0;
    Vector position{0, 0, 0};
    Vector size{100, 100, 100};
    Vector rotation{0, 0, 0};
    Matrix objectMatrix;    // world matrix of the textured object
    Matrix tagObjectMatrix; // world matrix of the object that carries the tag
    uint8_t projection = 0;
    bool cameraDependent = false;
    bool objectSpace = false;
    bool hasMatrices = false;
};

// One attribute association of a translated material: what the material asks an object for.
struct TextureBinding {
    // Stores the fields, adds BINDING_LINKED_TAG to flags when a tag is given, links the tag and
    // names the binding (MakeAttributeName); false when it cannot be named.
    bool Set(int32_t kind, int32_t tagIndex, int32_t textureTagIndex, const HostTag* tag, uint16_t flags,
             bool useProjection, const TextureTagProjection& projection);
    void Reset();
    // With a tag: hex(kind) + the tag's object's name + hex(the tag's position on it). Without:
    // "uvw_<projection>_state_<hash>" / "uvw_tag#<index>_state_<hash>" (+ "_tangents" for kind
    // 2), "vmap_tag#<index>", "vcol_tag#<index>" (hex); false for other kinds.
    bool MakeAttributeName(const HostTag* tag);

    int32_t kind = ATTRIBUTE_KIND_NONE;
    int32_t tagIndex = -1;
    int32_t textureTagIndex = -1;
    uint16_t useProjection = 0;
    uint16_t flags = 0;
    TextureTagProjection projection;
    std::string attributeName;
    HostLink tagLink;
    std::set<int32_t> indices;
};

// Destroys a generated tag through the host.
struct GeneratedTagDeleter {
    void operator()(HostTag* tag) const;
};

// A geometry's resolved request for one vertex channel. Copies share the generated tag.
struct AttributeRequest {
    AttributeRequest();

    // Everything but attributeName and appliedProjection back to the defaults; frees the
    // generated tag.
    void Reset();
    // Reset, then the binding's fields; the attribute gets the kind's core type and usage, the
    // sample count and flags | the binding's flags.
    void Assign(const TextureBinding& binding, uint32_t samples, uint8_t flags);
    // Whether the request has a source on the tracked object; changed is raised (never cleared)
    // when the source or what it gives changed since the last call.
    bool ResolveTag(TrackedObject& tracked, HostDocument* document, bool& changed);
    // The tag that holds the request's data: the linked tag, the generated UVW tag or the
    // tagIndex-th tag of the type; null when there is none.
    HostTag* FindSourceTag(TrackedObject& tracked, Int32 tagType);

    VertexAttribute attribute;
    int32_t kind = ATTRIBUTE_KIND_NONE;
    int32_t tagIndex = -1;
    int32_t textureTagIndex = -1;
    uint16_t useProjection = 0;
    uint8_t flags = 0;
    TextureTagProjection projection;
    std::string attributeName;
    HostLink tagLink;
    std::set<int32_t> indices;
    TextureTagProjection appliedProjection; // the projection the generated tag was made from
    std::shared_ptr<HostTag> generatedTag;  // not inserted anywhere; destroyed with the last copy
    ObjectKey objectKey;
    ObjectKey tagKey;
    ObjectKey sourceKey; // the UVW tag a request without generated coordinates reads
    const HostView* view = nullptr;
    uint32_t viewDirty = 0;
    uint32_t viewCameraState = 0;
    uint32_t cameraMapState = 0;
    uint32_t tagDataHash = 0; // of the tag data tagKey or sourceKey stands for
};

// The host tag type that holds a kind's data (0 for kind 0 and unknown kinds).
Int32 AttributeKindToCore(const AttributeRequest& request);
Int32 AttributeKindTagType(int32_t kind);
// The core type and usage of a kind's channel; false for kinds outside 1 to 4.
bool AttributeKindCoreType(int32_t kind, uint8_t& type, uint8_t& usage);

// The request lists a geometry keeps, by kind.
using AttributeRequestList = std::vector<AttributeRequest>;
struct AttributeRequestLists {
    AttributeRequestList uvw, tangents, vertexMaps, vertexColors;
    static constexpr int kCount = 4;
    // 0 uvw, 1 tangents, 2 vertex maps, 3 vertex colours.
    AttributeRequestList& operator[](int i);
    const AttributeRequestList& operator[](int i) const;
    // The list of a request kind (1 to 4), or null.
    AttributeRequestList* ForKind(int32_t kind);
};

// The weight a translated material gives its bindings.
struct WeightedValue {
    // value += other's; an unset (-1) id and a negative count take the other's when it has one.
    void Add(const WeightedValue& other);
    // Nothing for n = 0; value / n, a positive count / n truncated.
    void Divide(int32_t n);

    float value = 0.0f;
    int32_t count = -1;
    int32_t id = -1;
};

// One material of a geometry: over the whole object, or over a polygon selection.
struct SelectionBinding {
    SelectionBinding() = default;
    SelectionBinding(LWMaterial* material, HostTag* restriction, int32_t order, const WeightedValue& weight);
    // Same restriction and material, equal weight value (NaN counts as different), count and id.
    bool Equals(const SelectionBinding& other) const;

    HostTag* restriction = nullptr; // polygon selection tag, or null for the whole object
    LWMaterial* material = nullptr;
    int32_t materialIndex = -1;
    int32_t order = 0;
    int32_t linkIndex = -1;
    int32_t selectionIndex = -1;
    WeightedValue weight;
};

// How a binding finds its selection tag again in a later update: the owner's index in the link
// array and the tag's position among the owner's selection tags.
struct SelectionRef {
    // Indexes the binding's restriction; its owner is appended to links when not there yet.
    static void Resolve(SelectionBinding& binding, HostLinkArray& links, const HostDocument* document);
    // Sets the binding's restriction from the indices; true when the binding has none to find
    // or it was found.
    static bool Check(SelectionBinding& binding, const HostLinkArray& links, const HostDocument* document);
};

// A release callback that does nothing.
void ReturnNothing(void* pointer);
// The first 64-bit word of a record.
uint64_t ReadFirstWord(const void* record);
