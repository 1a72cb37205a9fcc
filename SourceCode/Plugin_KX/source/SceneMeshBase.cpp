/*
 * Connects a geometry to its core mesh object: buffer layout, material slots, trace sets,
 * visibility and tessellation. UploadVertexData lays out the buffers for the channels and
 * attribute requests, writes the offsets back into them, and sends the layout only when it differs
 * from the mesh's or a resend is flagged. ApplySettings and UpdateTessellation carry the tag
 * settings of one representative user to the mesh that all users share. What has to be extracted
 * or rebuilt afterwards is passed on through the geometry flags. The core object is only detached
 * on release, while the two trace sets are owned and deleted.
 */
#include "SceneMeshBase.h"

#include "Scene.h"
#include "SceneAssert.h"
#include "Tags/ObjectTagReaders.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>

#include <cstring>
#include <memory>
#include <set>

namespace {

// The usages that follow the deformation and get one buffer slot per motion sample; an attribute
// of another usage is placed in its first slot only.
bool IsMultiSampleUsage(uint8_t usage)
{
    return usage == ATTRIBUTE_USAGE_POSITION || usage == ATTRIBUTE_USAGE_NORMAL || usage == ATTRIBUTE_USAGE_TANGENT ||
           usage == ATTRIBUTE_USAGE_POSITION_AND_RADIUS;
}

bool SameText(const char* a, const char* b)
{
    // Null counts as empty text, because the name lookups can answer null for an unknown type or
    // usage.
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool HasUnplacedSlot(const VertexAttribute& attribute)
{
    // At least one slot is examined, so a sample count of 0 still tests offsets[0]; the upper
    // bound keeps the index inside the slot array.
    const uint32_t slots = std::min<uint32_t>(std::max<uint32_t>(attribute.sampleCount, 1), kMaxVertexSamples);
    for (uint32_t k = 0; k < slots; ++k)
        if (attribute.offsets[k] < 0)
            return true;
    return false;
}

struct VertexDataDeleter {
    void operator()(LWVertexData* data) const { LW_VertexData_Delete(data); }
};
using VertexDataPtr = std::unique_ptr<LWVertexData, VertexDataDeleter>;

// Fills an owned trace set from a name list and sets it on the core object; an empty list takes
// the set off the core object but keeps it for later frames. False when no set can be made.
bool ApplyTraceSet(LWMesh& object, int which, LWTraceSet*& owned, const std::set<std::string>& names,
                   bool inclusive)
{
    if (names.empty()) {
        object.SetTraceSet(which, nullptr);
        return true;
    }
    // Made at the first non-empty list and refilled from then on, so the geometry has at most one
    // set per slot to delete.
    if (!owned)
        owned = LW_TraceSet_New();
    if (!owned)
        return false;
    LWArray<LWString> list;
    for (const std::string& name : names)
        list.push_back(LWString(name));
    owned->SetObjectNames(list);
    owned->SetInclusive(inclusive);
    object.SetTraceSet(which, owned);
    return true;
}

} // namespace

SceneMeshBase::~SceneMeshBase()
{
    SceneMeshBase::Release();
}

void SceneMeshBase::Release()
{
    if (coreObject) {
        // The core object is let go here, not deleted. Its user data and trace set pointers are
        // cleared first, because the sets are deleted below and must not stay referenced by the
        // mesh.
        coreObject->SetUserData(nullptr);
        coreObject->SetTraceSet(0, nullptr);
        coreObject->SetTraceSet(1, nullptr);
        coreObject = nullptr;
    }
    untaggedRecords.Clear();
    if (firstTraceSet)
        LW_TraceSet_Delete(firstTraceSet);
    if (secondTraceSet)
        LW_TraceSet_Delete(secondTraceSet);
    firstTraceSet = nullptr;
    secondTraceSet = nullptr;
    uvSmoothing = true;
    geometryId = 0;
    // The base comes last: it resets the flags and drops the bindings and materials. The pointers
    // cleared above make a second Release harmless to the trace sets, which matters because the
    // destructor calls it again.
    SceneGeometry::Release();
}

bool SceneMeshBase::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext& ctx)
{
    geometryId = 0;
    TrackedObject* representative = FirstUser(users);
    SCENE_ASSERT(representative && representative->Leaf());
    // Has to come before the steps are read, since it sets the count to 0 and clears the velocity
    // flag. Without a user or a frame the geometry simply stays in this state.
    BeginUpdate(newKey);
    if (!representative || !ctx.frame)
        return true;
    const MotionSampleList& motion = ctx.frame->motion;
    bool transformMotion = false;
    uint32_t steps = 0;
    ReadTagMotionBlur(*representative, transformMotion, steps, motion.transformSteps > 1, motion.deformationBlur,
                      motion.deformSteps);
    // Compared in stored form: a tag count of 2 is kept as 3 with the velocity flag.
    if (!HasDeformationSteps(steps)) {
        SetDeformationSteps(steps);
        flags |= GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD;
    }
    return true;
}

std::string SceneMeshBase::GetCoreName() const
{
    return coreObject ? std::string(coreObject->GetName()) : std::string();
}

LWTraceSet* SceneMeshBase::GetFirstTraceSet() const
{
    // Answers what the mesh uses now, not the owned set: after an empty name list this is null
    // although firstTraceSet is still kept.
    return coreObject ? coreObject->GetTraceSet(0) : nullptr;
}

LWTraceSet* SceneMeshBase::GetSecondTraceSet() const
{
    return coreObject ? coreObject->GetTraceSet(1) : nullptr;
}

void SceneMeshBase::SetCoreObject(LWMesh* object)
{
    SCENE_ASSERT(object != nullptr);
    if (object == coreObject)
        return;
    // Overrides filled for the old object's slots say nothing about the new one's.
    bindings.MarkDirty();
    untaggedRecords.Clear();
    coreObject = object;
}

bool SceneMeshBase::UploadVertexData(LWMesh* object, const std::vector<VertexAttribute*>& channels,
                                     AttributeRequestLists& newRequests, bool tessellation, bool notPreview,
                                     const OrderedMaterialSet* extraMaterialSet)
{
    SetCoreObject(object);

    // Channels come first, then the requests list by list. The pointers reach into newRequests, so
    // its lists must not grow or shrink until the placed requests are filtered at the end.
    std::vector<VertexAttribute*> attributes(channels.begin(), channels.end());
    for (int list = 0; list < AttributeRequestLists::kCount; ++list)
        for (AttributeRequest& request : newRequests[list])
            attributes.push_back(&request.attribute);

    VertexDataPtr data(LW_VertexData_New());
    SCENE_ASSERT(data != nullptr);
    if (!data)
        return true;
    data->SetNumAttributes(uint32_t(attributes.size()));
    for (size_t i = 0; i < attributes.size(); ++i) {
        VertexAttribute& attribute = *attributes[i];
        const char* typeName = AttributeTypeName(attribute.type);
        const char* usageName = AttributeUsageName(attribute.usage);
        SCENE_ASSERT(typeName && usageName);
        if (typeName && usageName)
            data->DeclareAttribute(uint32_t(i), typeName, usageName, attribute.name.c_str(),
                                   !(attribute.flags & ATTRIBUTE_DISABLED));
        // Placement accepts only attributes with a negative offset, so positions left from an
        // earlier layout have to be cleared first.
        attribute.ClearIndices();
    }

    MaterialArray primary;
    bindings.CollectMaterials(primary);
    SCENE_ASSERT(primary.GetSize() > 0 && !attributes.empty());
    MaterialArray extra;
    // The primary materials keep their indices at the front and the others follow without repeats:
    // primary {A, B} with the set {B, C} gives {A, B, C}.
    extra.Assign(primary);
    if (extraMaterialSet) {
        OrderedMaterialSet held;
        for (uint32_t i = 0; i < primary.GetSize(); ++i)
            held.Insert(primary[i]);
        for (LWMaterial* material : *extraMaterialSet)
            if (!held.Contains(material))
                extra.Append(material);
    }

    const uint32_t sampleCount = GetDeformationSampleCount();
    data->Setup(notPreview, sampleCount, tessellation, object ? object->GetName() : "", extra.Data(),
                extra.GetSize());
    // Done before the comparison below, so the caller's attributes get their offsets even when the
    // mesh keeps its present buffers.
    PlaceAttributes(attributes, *data, sampleCount);

    if (!object)
        return true;
    const LWVertexData* current = object->GetVertexData();
    // An equal layout leaves the mesh, its materials and the kept requests alone. GEOMETRY_RESEND
    // overrides this and forces the upload.
    if (!(flags & GEOMETRY_RESEND) && current && current->Equals(*data))
        return true;

    SCENE_ASSERT(!attributes.empty());
    object->SetVertexData(*data);
    data.reset();
    // The mesh gets only the primary materials as slots; the extra ones take part in the layout
    // and are remembered in extraMaterials.
    object->SetMaterials(primary.Data(), primary.GetSize());
    bindings.IndexMaterials(primary);
    SetMaterials(primary, extra);
    ClearRequestLists(attributeRequests);
    FilterPlacedRequests(attributeRequests, newRequests);
    flags &= ~GEOMETRY_RESEND;
    // The buffers were just replaced, so the vertex data has to be extracted into them again.
    flags |= GEOMETRY_SOURCE_CHANGED;
    return true;
}

void SceneMeshBase::PlaceAttributes(const std::vector<VertexAttribute*>& attributes, const LWVertexData& data,
                                    uint32_t sampleCount)
{
    const uint32_t channelCount = data.GetNumChannels();
    for (uint32_t i = 0; i < channelCount; ++i) {
        LWVertexData::Channel channel;
        if (!data.GetChannel(i, channel) || !channel.used)
            continue;
        VertexAttribute* match = nullptr;
        for (VertexAttribute* attribute : attributes) {
            // Name and usage must both agree. An attribute whose slots are all filled no longer
            // matches, so a second one with the same name and usage can take the next such
            // channel.
            if (attribute && HasUnplacedSlot(*attribute) && attribute->name == channel.name.c_str() &&
                SameText(AttributeUsageName(attribute->usage), channel.usageName.c_str())) {
                match = attribute;
                break;
            }
        }
        if (!match)
            continue;
        match->offsets[0] = int32_t(channel.offset);
        match->channels[0] = int32_t(i);

        const char* typeName = AttributeTypeName(match->type);
        // The layout may settle on another type than the one declared. The attribute then takes
        // over the channel's FLOAT3 or FLOAT2, so that later writes use the size the buffer has;
        // the only other difference expected is a normal stored as a tangent.
        if (!SameText(typeName, channel.typeName.c_str())) {
            if (SameText(channel.typeName.c_str(), "LW_ATTRIBUTETYPE_FLOAT3"))
                match->type = ATTRIBUTE_TYPE_FLOAT3;
            else if (SameText(channel.typeName.c_str(), "LW_ATTRIBUTETYPE_FLOAT2"))
                match->type = ATTRIBUTE_TYPE_FLOAT2;
            else
                SCENE_ASSERT(match->type == ATTRIBUTE_TYPE_NORMAL &&
                             SameText(channel.typeName.c_str(), "LW_ATTRIBUTETYPE_TANGENT"));
        }

        if (sampleCount > 1 && IsMultiSampleUsage(match->usage)) {
            // The attribute keeps kMaxVertexSamples slots; more samples have nowhere to go.
            SCENE_ASSERT(sampleCount <= uint32_t(kMaxVertexSamples));
            const uint32_t slots = std::min<uint32_t>(sampleCount, kMaxVertexSamples);
            for (uint32_t k = 1; k < slots; ++k) {
                SCENE_ASSERT(match->offsets[0] >= 0 && match->offsets[k] < 0);
                // Samples lie one stride apart from the first: offset 12 with a stride of 48 gives
                // 12, 60 and 108 for three samples. All of them belong to the same channel.
                match->offsets[k] = match->offsets[0] + int32_t(k * channel.sampleStride);
                match->channels[k] = int32_t(i);
            }
        }
    }
}

void SceneMeshBase::ApplySettings(TrackedObject& representative, SceneUpdateContext& ctx)
{
    bindings.ApplyAll(coreObject, materials);
    if (instanceCount > 1) {
        // A shared core object keeps the default visibility; each instance applies its own.
        SCENE_ASSERT(coreObject != nullptr);
        if (coreObject)
            ApplyVisibilityMask(*coreObject, int32_t(DefaultVisibilityFlags()));
    }
    if (!coreObject)
        return;
    // Read from the representative alone, because the users share one core object and so one id.
    const uint32_t objectId = uint32_t(ReadTagObjectId(representative));
    if (objectId != coreObject->GetObjectId())
        coreObject->SetObjectId(objectId);

    SCENE_ASSERT(ctx.frame != nullptr);
    if (!ctx.frame)
        return;
    std::set<std::string> first, second;
    bool inclusive = true;
    ReadTagObjectLists(representative, first, second, inclusive, *ctx.frame);
    // When the first set cannot be made, the second is not tried and the mesh keeps the one it
    // had.
    if (!ApplyTraceSet(*coreObject, 0, firstTraceSet, first, inclusive))
        return;
    ApplyTraceSet(*coreObject, 1, secondTraceSet, second, inclusive);
}

bool SceneMeshBase::RebuildSwitch(const LWTessDispInfo& settings) { return settings.adaptive; }

void SceneMeshBase::UpdateTessellation(LWMesh* object, TrackedObject& representative, bool force)
{
    SCENE_ASSERT(object != nullptr);
    if (!object)
        return;
    // A reference into the mesh, which the tag reader writes through. The old values must
    // therefore be copied before the call, or the comparisons after it would find no change.
    LWTessDispInfo& settings = object->GetTessDispInfo();
    const bool tessellation = settings.tessellationEnabled;
    const bool displacement = settings.displacementEnabled;
    const bool rebuild = RebuildSwitch(settings);
    bool smoothing = true;
    bool settingsChanged = false;
    ReadTagTessDispInfo(settings, representative, instanceCount > 1, smoothing, settingsChanged,
                        bindings.averageWeight, &untaggedRecords);
    // A change of the adaptive setting asks for a rebuild, while switching tessellation or
    // displacement on or off asks for new extraction.
    if (RebuildSwitch(settings) != rebuild)
        flags |= GEOMETRY_REBUILD;
    if (settings.tessellationEnabled != tessellation || settings.displacementEnabled != displacement)
        flags |= GEOMETRY_SOURCE_CHANGED;
    // With force the channel flags are written even for an unchanged smoothing value, which newly
    // made UV requests need because they have not received it yet.
    if (smoothing != uvSmoothing || force) {
        uvSmoothing = smoothing;
        bool changed = false;
        SetUVChannelFlags(smoothing, settings, attributeRequests.uvw, changed);
    }
}

void SceneMeshBase::ApplyMaterialBindings()
{
    bindings.ApplyAll(coreObject, materials);
}

// Gives the mesh one material per slot for a binding entry. Slots named by a binding get their own
// material and the rest get that of the first binding: with three slots and bindings to 1 and 2
// the list is {m1, m1, m2}. Indices outside the slots are skipped, and if the first one is
// outside, the unnamed slots stay null.
void SetPrimitiveMaterials(SceneMeshBase& geometry, const BindingEntry& entry)
{
    SCENE_ASSERT(geometry.coreObject && !entry.bindings.empty());
    if (!geometry.coreObject || entry.bindings.empty())
        return;
    const MaterialArray& materials = geometry.materials;
    const uint32_t n = materials.GetSize();
    SCENE_ASSERT(n == geometry.coreObject->GetNumMaterialSlots());
    std::vector<LWMaterial*> list(n, nullptr);
    const int32_t first = entry.bindings.front().materialIndex;
    if (first >= 0 && uint32_t(first) < n)
        std::fill(list.begin(), list.end(), materials[uint32_t(first)]);
    for (const SelectionBinding& binding : entry.bindings)
        if (binding.materialIndex >= 0 && uint32_t(binding.materialIndex) < n)
            list[size_t(binding.materialIndex)] = materials[uint32_t(binding.materialIndex)];
    // The slots the mesh holds already are not sent again.
    bool held = geometry.coreObject->GetNumMaterialSlots() == n;
    for (uint32_t i = 0; held && i < n; ++i)
        held = geometry.coreObject->GetMaterial(i) == list[i];
    if (!held)
        geometry.coreObject->SetMaterials(list.data(), n);
}
