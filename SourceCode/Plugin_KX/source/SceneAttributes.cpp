/*
 * Turns the per-vertex data a material asks for into requests a geometry can fill from host tags.
 * A TextureBinding records and names what is asked; AttributeRequest::Assign copies it and sets up
 * the core channel. ResolveTag then looks up the source on the tracked object, compares it with
 * the state stored by earlier calls, and generates UVW coordinates when the projection needs
 * matrices. FindSourceTag hands out the tag to read, so for projected coordinates it must follow a
 * successful ResolveTag. Separate helpers combine binding weights and convert selection tags to
 * indices and back.
 */
#include "SceneAttributes.h"

#include "ObjectTracker.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/render.h>

#include <cmath>
#include <cstring>

namespace {

// Reset value of objectKey and tagKey. AttributeRequest::Reset and TextureTagProjection::Read both
// use it, so both put a key that stands for nothing into the same state.
constexpr UInt32 kRequestKeyFlags = 118;
constexpr UInt32 kTagKeyMask = 4;

// Indexed by type - 1, so the order here and in kTypeSizes must follow the ATTRIBUTE_TYPE_ values.
const char* const kTypeNames[] = {
    "LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTETYPE_FLOAT4",
    "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTETYPE_TANGENT", "LW_ATTRIBUTETYPE_USHORT4",
};
// Bytes per element. Normals and tangents take 4 bytes, not the 12 of a FLOAT3.
const uint32_t kTypeSizes[] = {4, 8, 12, 16, 4, 4, 8};
const char* const kUsageNames[] = {
    "LW_ATTRIBUTEUSAGETYPE_POSITION",           "LW_ATTRIBUTEUSAGETYPE_NORMAL",
    "LW_ATTRIBUTEUSAGETYPE_TANGENT",            "LW_ATTRIBUTEUSAGETYPE_TEXCOORD",
    "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED",        "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS",
    "LW_ATTRIBUTEUSAGETYPE_REFERENCEPOSITION", "LW_ATTRIBUTEUSAGETYPE_REFERENCENORMAL",
};
// User-data channels number their types differently from vertex attributes: 5 is INTEGER here but
// NORMAL in kTypeNames, so the two tables can't be shared.
const char* const kUserDataTypeNames[] = {
    "LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTETYPE_FLOAT4",
    "LW_ATTRIBUTETYPE_INTEGER", "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTETYPE_STRING",
};

std::string Hex(uint32_t value)
{
    return FormatStdString("%x", value);
}

// Returns the fallback both when the parameter is missing and when it holds something other than a
// vector.
Vector ReadVector(const HostTag* tag, Int32 id, const Vector& fallback)
{
    HostVariant value;
    if (!tag->GetParameter(DescriptionId(id), value, 0) || value.GetType() != HostVariant::Type::Vector)
        return fallback;
    return value.GetVector();
}

// Appends a double as its bytes; -0 is written as 0, since Equals counts them equal.
void PutDouble(unsigned char*& out, double v)
{
    if (v == 0.0)
        v = 0.0;
    std::memcpy(out, &v, sizeof v);
    out += sizeof v;
}

void PutVector(unsigned char*& out, const Vector& v)
{
    PutDouble(out, v.x);
    PutDouble(out, v.y);
    PutDouble(out, v.z);
}

// Writes 12 doubles: the offset, then the three axes. Hash counts on this size for its buffer.
void PutMatrix(unsigned char*& out, const Matrix& m)
{
    PutVector(out, m.off);
    PutVector(out, m.v1);
    PutVector(out, m.v2);
    PutVector(out, m.v3);
}

// What an edit of a request's host tag changes: its key and, for data tags, a hash of the data.
// Without a tag: an empty key and 0.
void ReadTagState(HostTag* source, ObjectKey& key, uint32_t& hash)
{
    key.Set(source, std::string(), kTagKeyMask);
    hash = 0;
    if (source && source->IsInstanceOf(Tvariable)) {
        // Widened to 64 bits before multiplying, so a large tag's byte count doesn't overflow.
        // Tags that aren't data tags keep hash 0 and are told apart by their key alone.
        const int64_t bytes = int64_t(source->GetDataCount()) * source->GetDataElementSize();
        hash = bytes > 0 ? HashBytes(source->GetDataAddressR(), bytes, 0) : 0;
    }
}

} // namespace

const char* AttributeTypeName(uint32_t type)
{
    // Type 0, the value of a reset attribute, has no name and gives null.
    return type >= 1 && type <= 7 ? kTypeNames[type - 1] : nullptr;
}

const char* AttributeUsageName(uint32_t usage)
{
    return usage >= 1 && usage <= 8 ? kUsageNames[usage - 1] : nullptr;
}

const char* UserDataAttributeTypeName(uint32_t type)
{
    return type >= 1 && type <= 8 ? kUserDataTypeNames[type - 1] : nullptr;
}

// --- VertexAttribute ---

VertexAttribute::VertexAttribute()
{
    ClearIndices();
}

VertexAttribute::VertexAttribute(const std::string& attributeName, uint8_t attributeType, uint8_t attributeUsage,
                                 uint32_t samples, uint8_t attributeFlags)
{
    Set(attributeName, attributeType, attributeUsage, samples, attributeFlags);
}

void VertexAttribute::Set(const std::string& attributeName, uint8_t attributeType, uint8_t attributeUsage,
                          uint32_t samples, uint8_t attributeFlags)
{
    name = attributeName;
    type = attributeType;
    usage = attributeUsage;
    flags = attributeFlags;
    // Must come after usage is stored, because the sample count depends on it.
    SetSampleCount(samples);
    ClearIndices();
}

void VertexAttribute::SetSampleCount(uint32_t samples)
{
    // Only these usages can hold separate data per motion sample; the others keep one sample
    // whatever is asked for.
    const bool perSample = usage == ATTRIBUTE_USAGE_POSITION || usage == ATTRIBUTE_USAGE_NORMAL ||
                           usage == ATTRIBUTE_USAGE_TANGENT || usage == ATTRIBUTE_USAGE_POSITION_AND_RADIUS;
    // Too many samples are reported and then cut to the size of the offset and channel tables: 20
    // samples become 17 for positions, while texture coordinates still end up with 1.
    if (samples > uint32_t(kMaxVertexSamples)) {
        LWKX_ASSERT(samples <= uint32_t(kMaxVertexSamples));
        samples = kMaxVertexSamples;
    }
    sampleCount = uint8_t(perSample && samples >= 2 ? samples : 1);
}

void VertexAttribute::Reset()
{
    type = 0;
    usage = 0;
    flags = 0;
    name.clear();
    ClearIndices();
}

void VertexAttribute::ClearIndices()
{
    // Clears the whole tables, not just the first sampleCount entries, so a later larger count
    // finds no stale placement.
    for (int i = 0; i < kMaxVertexSamples; ++i) {
        offsets[i] = -1;
        channels[i] = -1;
    }
}

uint32_t VertexAttribute::GetElementSize() const
{
    LWKX_ASSERT(type >= 1 && type <= 7);
    return type >= 1 && type <= 7 ? kTypeSizes[type - 1] : 0;
}

bool VertexAttribute::IsPlaced() const
{
    // Only offsets are checked, and only for samples in use; the entries beyond sampleCount stay
    // -1 and don't count.
    for (uint32_t i = 0; i < sampleCount; ++i)
        if (offsets[i] < 0)
            return false;
    return true;
}

// --- TextureTagProjection ---

bool TextureTagProjection::Read(const TrackedObject& tracked, const HostTag* tag, ObjectKey* objectKey,
                                ObjectKey* tagKey)
{
    // Returns before any member or key is written, so a failed read leaves the previous projection
    // intact.
    if (!tag || !tag->IsInstanceOf(Ttexture))
        return false;
    HostObject* textured = tracked.Leaf();
    LWKX_ASSERT(textured);

    const double lengthU = GetParamFloat(tag, TEXTURETAG_LENGTH_U);
    const double lengthV = GetParamFloat(tag, TEXTURETAG_LENGTH_V);
    const double offU = GetParamFloat(tag, TEXTURETAG_OFFSET_U);
    const double offV = GetParamFloat(tag, TEXTURETAG_OFFSET_V);
    // Turns the tag's tile length and offset into a scale and shift of the coordinates. Length 0.5
    // and offset 0.25 give scale 2 and offset -0.5. A length of 0 would divide by zero, so it
    // counts as 1.
    scaleU = lengthU != 0.0 ? 1.0 / lengthU : 1.0;
    scaleV = lengthV != 0.0 ? 1.0 / lengthV : 1.0;
    offsetU = lengthU != 0.0 ? -offU / lengthU : -offU;
    offsetV = lengthV != 0.0 ? -offV / lengthV : -offV;
    position = ReadVector(tag, TEXTURETAG_POSITION, Vector(0, 0, 0));
    size = ReadVector(tag, TEXTURETAG_SIZE, Vector(100, 100, 100));
    rotation = ReadVector(tag, TEXTURETAG_ROTATION, Vector(0, 0, 0));
    projection = uint8_t(GetParamInt(tag, TEXTURETAG_PROJECTION));
    cameraDependent = projection == TEXTUREPROJECTION_FRONTAL || projection == TEXTUREPROJECTION_CAMERAMAP;
    // The first comparison relies on the numeric order of the projection values: everything up to
    // TEXTUREPROJECTION_CUBIC counts as object space.
    objectSpace = projection <= TEXTUREPROJECTION_CUBIC || projection == TEXTUREPROJECTION_SPATIAL ||
                  projection == TEXTUREPROJECTION_SHRINKWRAP;

    // UVW and values past the camera map take no coordinates from object placement. Matrices go
    // back to their defaults and the keys are reset, so moving the object doesn't show up as a
    // change of such a projection.
    if (projection == TEXTUREPROJECTION_UVW || projection > TEXTUREPROJECTION_CAMERAMAP) {
        hasMatrices = false;
        objectMatrix = Matrix();
        tagObjectMatrix = Matrix();
        if (objectKey)
            objectKey->Reset(kRequestKeyFlags);
        if (tagKey)
            tagKey->Reset(kRequestKeyFlags);
        return true;
    }

    hasMatrices = true;
    objectMatrix = textured ? textured->GetMg() : Matrix();
    // The tag may sit on another object than the textured one, so both world matrices are kept;
    // GenerateUVW is given each of them.
    const HostObject* carrier = tag->GetObject();
    tagObjectMatrix = carrier ? carrier->GetMg() : Matrix();
    if (objectKey)
        objectKey->Set(textured, tracked.uniqueName, kTagKeyMask);
    if (tagKey)
        tagKey->Set(const_cast<HostTag*>(tag), std::string(), kTagKeyMask);
    return true;
}

bool TextureTagProjection::Equals(const TextureTagProjection& o) const
{
    // Exact comparison without tolerance: the smallest change of a number or matrix makes
    // ResolveTag regenerate the coordinates.
    return scaleU == o.scaleU && scaleV == o.scaleV && offsetU == o.offsetU && offsetV == o.offsetV &&
           position == o.position && size == o.size && rotation == o.rotation && objectMatrix == o.objectMatrix &&
           tagObjectMatrix == o.tagObjectMatrix && projection == o.projection &&
           cameraDependent == o.cameraDependent && objectSpace == o.objectSpace;
}

uint32_t TextureTagProjection::Hash() const
{
    // The compared fields packed without gaps; hasMatrices is left out as Equals leaves it out.
    constexpr size_t kDoubles = 4 + 9 + 24;
    // 37 doubles and 3 single bytes, 299 bytes in all with 8-byte doubles. The writes below must
    // add up to this size; a field added to Equals needs room here and a write as well.
    unsigned char bytes[kDoubles * sizeof(double) + 3];
    unsigned char* out = bytes;
    PutDouble(out, scaleU);
    PutDouble(out, scaleV);
    PutDouble(out, offsetU);
    PutDouble(out, offsetV);
    PutVector(out, position);
    PutVector(out, size);
    PutVector(out, rotation);
    PutMatrix(out, objectMatrix);
    PutMatrix(out, tagObjectMatrix);
    *out++ = projection;
    *out++ = cameraDependent ? 1 : 0;
    *out++ = objectSpace ? 1 : 0;
    return HashBytes(bytes, int64_t(out - bytes), 0);
}

const char* TextureTagProjection::GetProjectionName() const
{
    return TextureProjectionName(int(projection));
}

// --- TextureBinding ---

bool TextureBinding::Set(int32_t bindingKind, int32_t bindingTagIndex, int32_t bindingTextureTagIndex,
                         const HostTag* tag, uint16_t bindingFlags, bool bindingUseProjection,
                         const TextureTagProjection& bindingProjection)
{
    // All fields that MakeAttributeName reads (kind, tagIndex, useProjection, projection) have to
    // be stored before it runs at the end.
    kind = bindingKind;
    tagIndex = bindingTagIndex;
    textureTagIndex = bindingTextureTagIndex;
    useProjection = bindingUseProjection ? 1 : 0;
    projection = bindingProjection;
    // The flag follows from the tag, so ResolveTag and FindSourceTag go through tagLink instead of
    // searching by tagIndex.
    flags = uint16_t(bindingFlags | (tag ? BINDING_LINKED_TAG : 0));
    tagLink = tag ? HostLink(tag->GetMarker()) : HostLink();
    return MakeAttributeName(tag);
}

// attributeName is not touched here; it holds its old text until MakeAttributeName succeeds again.
void TextureBinding::Reset()
{
    tagIndex = -1;
    textureTagIndex = -1;
    kind = ATTRIBUTE_KIND_NONE;
    useProjection = 0;
    projection = TextureTagProjection();
    indices.clear();
    flags = 0;
    tagLink = HostLink();
}

bool TextureBinding::MakeAttributeName(const HostTag* tag)
{
    if (tag) {
        const HostObject* object = tag->GetObject();
        LWKX_ASSERT(object);
        if (!object)
            return false;
        // The numbers are hexadecimal and nothing separates the parts: kind 1 on an object "Cube"
        // with tag index 10 gives "1Cubea".
        attributeName = Hex(uint32_t(kind)) + HostToStdString(object->GetName()) +
                        Hex(uint32_t(TagIndexOf(object, tag, false)));
        return true;
    }
    switch (kind) {
    case ATTRIBUTE_KIND_UVW:
    case ATTRIBUTE_KIND_TANGENT: {
        std::string name;
        // Projected coordinates are named by projection, since they don't come from a UVW tag; the
        // rest are named by tag index.
        if (useProjection && projection.projection != TEXTUREPROJECTION_UVW)
            name = std::string("uvw_") + projection.GetProjectionName() + "_state_";
        else
            name = "uvw_tag#" + Hex(uint32_t(tagIndex)) + "_state_";
        // The hash puts the projection's state into the name, so equal projections get equal
        // names. For tangents of tag 10 with hash 0x1f the result is
        // "uvw_tag#a_state_1f_tangents".
        name += Hex(projection.Hash());
        if (kind == ATTRIBUTE_KIND_TANGENT)
            name += "_tangents";
        attributeName = std::move(name);
        return true;
    }
    case ATTRIBUTE_KIND_VERTEX_MAP:
        attributeName = "vmap_tag#" + Hex(uint32_t(tagIndex));
        return true;
    case ATTRIBUTE_KIND_VERTEX_COLOR:
        attributeName = "vcol_tag#" + Hex(uint32_t(tagIndex));
        return true;
    default:
        // attributeName is left as it was.
        return false;
    }
}

// --- AttributeRequest ---

void GeneratedTagDeleter::operator()(HostTag* tag) const
{
    if (tag)
        tag->Destroy();
}

AttributeRequest::AttributeRequest()
{
    Reset();
}

// The projection, keys, view state and hashes belong together as the record of the last resolved
// state. Clearing them and the generated tag makes a projected request generate its coordinates
// anew.
void AttributeRequest::Reset()
{
    attribute.Reset();
    kind = ATTRIBUTE_KIND_NONE;
    tagIndex = -1;
    textureTagIndex = -1;
    useProjection = 0;
    flags = 0;
    projection = TextureTagProjection();
    indices.clear();
    tagLink = HostLink();
    objectKey.Reset(kRequestKeyFlags);
    tagKey.Reset(kRequestKeyFlags);
    sourceKey.Reset(kTagKeyMask);
    view = nullptr;
    viewDirty = 0;
    viewCameraState = 0;
    cameraMapState = 0;
    tagDataHash = 0;
    // Gives up this request's share only; the tag is destroyed once no copy of the request holds
    // it.
    generatedTag.reset();
}

void AttributeRequest::Assign(const TextureBinding& binding, uint32_t samples, uint8_t extraFlags)
{
    Reset();
    kind = binding.kind;
    tagIndex = binding.tagIndex;
    textureTagIndex = binding.textureTagIndex;
    useProjection = binding.useProjection;
    // The narrowing keeps BINDING_LINKED_TAG, which lies in the low byte.
    flags = uint8_t(binding.flags);
    projection = binding.projection;
    // Starting point for the first comparison in ResolveTag. Even if the tag still matches it, the
    // missing generated tag forces a projection with matrices to be generated.
    appliedProjection = binding.projection;
    attributeName = binding.attributeName;
    tagLink = binding.tagLink;
    indices = binding.indices;
    uint8_t type = 0, usage = 0;
    const bool known = AttributeKindCoreType(kind, type, usage);
    LWKX_ASSERT(known);
    // BINDING_LINKED_TAG and ATTRIBUTE_FROM_LINKED_TAG have the same value 0x10, so the binding's
    // flag carries over unchanged. The two constants must stay equal.
    if (known)
        attribute.Set(attributeName, type, usage, samples, uint8_t(extraFlags | flags));
}

// Takes one of three paths: UVW read straight from a tag, UVW through a texture projection, or
// vertex map and colour data. Each builds the new state in locals and stores it only once the
// source is resolved, so a failed call leaves the old keys in place and the next call sees the
// difference again.
bool AttributeRequest::ResolveTag(TrackedObject& tracked, HostDocument* document, bool& changed)
{
    // The host tag the request reads as it is: the linked tag or the tagIndex-th of the kind.
    auto directSource = [&]() -> HostTag* {
        if (flags & BINDING_LINKED_TAG) {
            // A link can resolve to any kind of element, so the type is checked before the
            // conversion to a tag.
            HostElement* linked = document ? document->ResolveLink(tagLink) : nullptr;
            return linked && linked->IsInstanceOf(Tbaseall) ? linked->ToTag() : nullptr;
        }
        return tagIndex >= 0 ? tracked.FindNthTag(AttributeKindTagType(kind), tagIndex) : nullptr;
    };

    if (kind == ATTRIBUTE_KIND_UVW || kind == ATTRIBUTE_KIND_TANGENT) {
        if (!useProjection) {
            // Coordinates straight from a UVW tag: an edit of the tag is a change of the request.
            ObjectKey key;
            uint32_t hash = 0;
            ReadTagState(directSource(), key, hash);
            // The key stands for the tag and the hash for its data. A tag that disappears yields
            // an empty key, which differs from the stored one and so raises the change.
            const bool mine = !(key == sourceKey) || hash != tagDataHash;
            if (mine) {
                sourceKey = key;
                tagDataHash = hash;
            }
            changed = changed || mine;
            return true;
        }
        HostObject* textured = tracked.Leaf();
        LWKX_ASSERT(textured);
        LWKX_ASSERT(textureTagIndex >= 0);
        if (!textured || textureTagIndex < 0)
            return false;
        HostTag* textureTag = tracked.FindNthTag(Ttexture, textureTagIndex);
        if (!textureTag)
            return false;

        // Works on copies, because the applied state has to stay available for the comparison and
        // must survive a failure below.
        TextureTagProjection read = appliedProjection;
        ObjectKey newObjectKey = objectKey;
        ObjectKey newTagKey = tagKey;
        read.Read(tracked, textureTag, &newObjectKey, &newTagKey);

        // This request's own change: a change of another request must not regenerate this one.
        bool mine = !read.Equals(appliedProjection) || !(newObjectKey == objectKey) || !(newTagKey == tagKey);

        // A UVW projection reads the UVW tag itself, which is then tracked as above.
        ObjectKey newSourceKey = sourceKey;
        uint32_t newDataHash = tagDataHash;
        // No matrices means no generated coordinates: the UVW tag is the source, and an edit of it
        // must count as a change.
        if (!read.hasMatrices) {
            ReadTagState(directSource(), newSourceKey, newDataHash);
            mine = mine || !(newSourceKey == sourceKey) || newDataHash != tagDataHash;
        }

        const HostView* newView = view;
        uint32_t newViewDirty = viewDirty, newViewCamera = viewCameraState;
        // Frontal coordinates depend on what the view shows, so the view itself, its dirty count
        // and its camera's state are all compared. A scene camera takes precedence over the editor
        // camera.
        if (read.projection == TEXTUREPROJECTION_FRONTAL) {
            newView = document ? document->GetActiveView() : nullptr;
            newViewDirty = newView ? newView->GetDirty(DIRTYFLAGS_ALL) : 0;
            HostObject* camera = nullptr;
            if (newView)
                camera = newView->GetSceneCamera() ? newView->GetSceneCamera() : newView->GetEditorCamera();
            newViewCamera = ObjectStateHash(camera);
            mine = mine || newView != view || newViewDirty != viewDirty || newViewCamera != viewCameraState;
        }
        uint32_t newCameraMap = cameraMapState;
        // Here the coordinates depend on the camera linked in the texture tag, not on the active
        // view; changing or removing that camera alters the hash.
        if (read.projection == TEXTUREPROJECTION_CAMERAMAP) {
            const BaseContainer* data = textureTag->GetDataInstance();
            HostElement* linked = data ? data->GetLink(TEXTURETAG_CAMERA, document) : nullptr;
            HostObject* camera = linked && linked->IsInstanceOf(Obase) ? linked->ToObject() : nullptr;
            newCameraMap = ObjectStateHash(camera);
            mine = mine || newCameraMap != cameraMapState;
        }

        // Generates when something changed or when no tag exists yet, as after Reset. The second
        // test matters because the projection and keys alone may compare equal while there is
        // nothing to read.
        if (read.hasMatrices && (mine || !generatedTag)) {
            // Dropped before generating, so if that fails the old coordinates can't be handed out,
            // and the next call tries again because the tag is missing.
            generatedTag.reset();
            HostPolygonObject* polygons = textured->ToPolygonObject();
            LWKX_ASSERT(polygons);
            // Only the frontal projection looks through the view; renders without one still map.
            const HostView* generateView = document ? document->GetActiveView() : nullptr;
            LWKX_ASSERT(generateView || read.projection != TEXTUREPROJECTION_FRONTAL);
            HostTag* generated =
                polygons ? GenerateUVW(polygons, read.objectMatrix, textureTag, read.tagObjectMatrix, generateView)
                         : nullptr;
            if (!generated)
                return false;
            generatedTag = std::shared_ptr<HostTag>(generated, GeneratedTagDeleter());
            // A newly generated tag is a change even if projection and keys were equal, since its
            // data has to be read again.
            mine = true;
        }
        // Stores projection, keys, view state and hashes together. Storing only some of them would
        // make the next call compare against a mixed state.
        if (mine) {
            appliedProjection = read;
            objectKey = newObjectKey;
            tagKey = newTagKey;
            view = newView;
            viewDirty = newViewDirty;
            viewCameraState = newViewCamera;
            cameraMapState = newCameraMap;
            sourceKey = newSourceKey;
            tagDataHash = newDataHash;
        }
        changed = changed || mine;
        return true;
    }

    if (kind == ATTRIBUTE_KIND_VERTEX_MAP || kind == ATTRIBUTE_KIND_VERTEX_COLOR) {
        HostTag* source = directSource();
        // Unlike plain UVW requests, these fail without a source; the stored key and hash stay as
        // they are.
        if (!source)
            return false;
        // The data hash is kept current with the key, so a later equal key compares fresh data.
        ObjectKey key;
        uint32_t hash = 0;
        ReadTagState(source, key, hash);
        // This path keeps the source's key in tagKey, while UVW sources use sourceKey; tagDataHash
        // belongs to whichever of the two is in use.
        const bool mine = !(key == tagKey) || hash != tagDataHash;
        if (mine) {
            tagKey = key;
            tagDataHash = hash;
        }
        changed = changed || mine;
        return true;
    }
    return false;
}

// The returned pointer is borrowed. A generated tag lives only as long as some copy of the request
// holds it, and the next ResolveTag may replace it.
HostTag* AttributeRequest::FindSourceTag(TrackedObject& tracked, Int32 tagType)
{
    // An explicitly linked tag wins over both the generated tag and the index, and is returned
    // without comparing it to tagType.
    if (flags & BINDING_LINKED_TAG) {
        HostObject* leaf = tracked.Leaf();
        HostDocument* document = leaf ? leaf->GetDocument() : nullptr;
        HostElement* linked = document ? document->ResolveLink(tagLink) : nullptr;
        return linked && linked->IsInstanceOf(Tbaseall) ? linked->ToTag() : nullptr;
    }
    // hasMatrices of the applied projection tells generated coordinates from those read off a UVW
    // tag. For the generated case ResolveTag must have succeeded first, otherwise there is no tag
    // to return.
    if (tagType == Tuvw && appliedProjection.hasMatrices && useProjection) {
        LWKX_ASSERT(generatedTag);
        return generatedTag.get();
    }
    LWKX_ASSERT(tagIndex >= 0);
    if (tagIndex < 0)
        return nullptr;
    return tracked.FindNthTag(tagType, tagIndex);
}

Int32 AttributeKindTagType(int32_t kind)
{
    switch (kind) {
    case ATTRIBUTE_KIND_UVW:
    case ATTRIBUTE_KIND_TANGENT:
        return Tuvw;
    case ATTRIBUTE_KIND_VERTEX_MAP:
        return Tvertexmap;
    case ATTRIBUTE_KIND_VERTEX_COLOR:
        return Tvertexcolor;
    default:
        return 0;
    }
}

Int32 AttributeKindToCore(const AttributeRequest& request)
{
    return AttributeKindTagType(request.kind);
}

bool AttributeKindCoreType(int32_t kind, uint8_t& type, uint8_t& usage)
{
    // Of these usages only the tangent one can hold motion samples (see
    // VertexAttribute::SetSampleCount); texture coordinates, vertex maps and vertex colours get a
    // single sample however many Assign is given.
    switch (kind) {
    case ATTRIBUTE_KIND_UVW:
        type = ATTRIBUTE_TYPE_FLOAT3, usage = ATTRIBUTE_USAGE_TEXCOORD;
        return true;
    case ATTRIBUTE_KIND_TANGENT:
        type = ATTRIBUTE_TYPE_TANGENT, usage = ATTRIBUTE_USAGE_TANGENT;
        return true;
    case ATTRIBUTE_KIND_VERTEX_MAP:
        type = ATTRIBUTE_TYPE_FLOAT1, usage = ATTRIBUTE_USAGE_UNSPECIFIED;
        return true;
    case ATTRIBUTE_KIND_VERTEX_COLOR:
        type = ATTRIBUTE_TYPE_FLOAT4, usage = ATTRIBUTE_USAGE_UNSPECIFIED;
        return true;
    default:
        return false;
    }
}

// --- request lists ---

AttributeRequestList& AttributeRequestLists::operator[](int i)
{
    // An index out of range is reported and then falls through to the uvw list, so a valid
    // reference is returned in any case.
    LWKX_ASSERT(i >= 0 && i < kCount);
    switch (i) {
    case 1:
        return tangents;
    case 2:
        return vertexMaps;
    case 3:
        return vertexColors;
    default:
        return uvw;
    }
}

const AttributeRequestList& AttributeRequestLists::operator[](int i) const
{
    // The cast only reuses the selection above, which modifies nothing.
    return const_cast<AttributeRequestLists&>(*this)[i];
}

AttributeRequestList* AttributeRequestLists::ForKind(int32_t kind)
{
    // Kinds start at 1 and list indices at 0: kind 3, a vertex map, gives list 2. This needs the
    // kind values and the list order to stay in step.
    return kind >= ATTRIBUTE_KIND_UVW && kind <= ATTRIBUTE_KIND_VERTEX_COLOR ? &(*this)[kind - 1] : nullptr;
}

// --- WeightedValue, SelectionBinding, SelectionRef ---

void WeightedValue::Add(const WeightedValue& other)
{
    value += other.value;
    // The first id and count that are set win; counts are not summed. Adding {2, count 4, id 7} to
    // {1, count -1, id -1} gives {3, 4, 7}, and adding a further {1, 9, 8} changes only the value,
    // to 4.
    if (id == -1 && other.id != -1)
        id = other.id;
    if (count < 0 && other.count >= 0)
        count = other.count;
}

void WeightedValue::Divide(int32_t n)
{
    if (n == 0)
        return;
    value /= float(n);
    // An unset count of -1 is left alone, as dividing it would turn it into 0, a count that looks
    // set. With n = 2, value 3 and count 7 become 1.5 and 3.
    if (count > 0)
        count /= n;
}

// The material, link and selection indices stay -1; the last two are filled in by
// SelectionRef::Resolve.
SelectionBinding::SelectionBinding(LWMaterial* bindingMaterial, HostTag* bindingRestriction, int32_t bindingOrder,
                                   const WeightedValue& bindingWeight)
    : restriction(bindingRestriction), material(bindingMaterial), order(bindingOrder), weight(bindingWeight)
{
}

bool SelectionBinding::Equals(const SelectionBinding& o) const
{
    // order and the three indices are left out, so bindings that differ only in position count as
    // equal.
    return restriction == o.restriction && material == o.material && weight.value == o.weight.value &&
           weight.count == o.weight.count && weight.id == o.weight.id;
}

void SelectionRef::Resolve(SelectionBinding& binding, HostLinkArray& links, const HostDocument* document)
{
    // Cleared first, so a binding without a restriction ends with both at -1, which Check takes as
    // the whole object.
    binding.linkIndex = -1;
    binding.selectionIndex = -1;
    if (!binding.restriction)
        return;
    HostObject* owner = binding.restriction->GetObject();
    for (int32_t i = 0; i < links.GetCount(); ++i) {
        HostElement* linked = links.Resolve(i, document);
        // Entries whose object no longer resolves are skipped but keep their place, so indices
        // held by other bindings stay valid.
        if (linked && linked == static_cast<HostElement*>(owner)) {
            binding.linkIndex = i;
            break;
        }
    }
    if (binding.linkIndex < 0) {
        // The count before appending is the new entry's index. If appending fails, linkIndex stays
        // -1, and Check then fails for a binding that has a selection index.
        const int32_t at = links.GetCount();
        if (links.Append(owner))
            binding.linkIndex = at;
    }
    // Has to count tags the way Check does when it asks the owner for the n-th Tpolygonselection
    // tag; otherwise a different selection would be found.
    binding.selectionIndex = ChildIndexOf(owner, binding.restriction, true);
}

bool SelectionRef::Check(SelectionBinding& binding, const HostLinkArray& links, const HostDocument* document)
{
    // The stored pointer is dropped without being read, since the tag may have been deleted since
    // the last update; only the indices are used to find it again.
    binding.restriction = nullptr;
    if (binding.selectionIndex < 0)
        return true;
    // An index past the end means the link array doesn't match this binding, so the lookup fails
    // instead of reading out of range.
    if (binding.linkIndex >= links.GetCount())
        return false;
    if (binding.linkIndex >= 0) {
        HostElement* linked = links.Resolve(binding.linkIndex, document);
        HostObject* owner = linked ? linked->ToObject() : nullptr;
        if (owner)
            binding.restriction = owner->GetTag(Tpolygonselection, binding.selectionIndex);
    }
    return binding.restriction != nullptr;
}

void ReturnNothing(void* pointer)
{
    (void)pointer;
}

uint64_t ReadFirstWord(const void* record)
{
    // Copied rather than read through a cast pointer, so the record may have any alignment or
    // type. It must have at least 8 readable bytes, and the result is in the machine's byte order.
    uint64_t word = 0;
    std::memcpy(&word, record, sizeof word);
    return word;
}
