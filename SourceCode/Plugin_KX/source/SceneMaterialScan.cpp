/*
 * Decides which core material covers which part of a tracked object, and which per-vertex data the
 * shaders of those materials need from it. ScanMaterials tries the hair case first, then walks the
 * object's tags until an unrestricted texture tag settles the rest, and adds the default material
 * where nothing covers the whole object. For each translated material it passes on the way,
 * CollectAttributeRequests turns the recorded associations into requests, provided the caller gave
 * lists for them. The functions at the end work on those lists afterwards: filtering, clearing,
 * finding the source tags again and setting UV smoothing. MaterialArray, the counted list of core
 * materials, holds one reference for each non-null element.
 */
#include "SceneMaterialScan.h"

#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "SceneMaterial.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>
#include <lw/lwshader.h>

#include <cstring>

namespace {

constexpr Int32 kHairObjectType = 1017305;
constexpr Int32 kHairMaterialTagType = 1017729;
constexpr Int32 kHairMaterialLink = 1000;
constexpr Int32 kTextureOwnerType = 1018396;

// Unset weight, for bindings whose material brings no change markers, such as the default
// material.
const WeightedValue kNoWeight{};

// The override is asked only when the tag has a material, so it replaces assignments but never
// creates one.
HostMaterial* EffectiveMaterial(const HostTag* tag, const MaterialOverride& override, const HostDocument* document)
{
    HostMaterial* material = GetAssignedMaterial(tag, document);
    return material ? override.Resolve(material, document) : nullptr;
}

const MaterialInfo* FindInfo(const MaterialInfoMap& materials, HostMaterial* material)
{
    auto it = materials.find(material);
    return it == materials.end() ? nullptr : it->second;
}

// Hair without texture tags binds the material of its hair-material tag to the whole object.
bool ScanHairMaterial(HostObject* leaf, SelectionBindingList& bindings, LWMaterial* defaultMaterial,
                      const MaterialInfoMap& materials, const MaterialOverride& override)
{
    // False hands the object on to the ordinary tag scan; true means that exactly one binding was
    // added.
    if (!leaf || !leaf->IsInstanceOf(kHairObjectType))
        return false;
    HostTag* hairTag = leaf->GetTag(kHairMaterialTagType);
    if (!hairTag || HasTextureTag(leaf))
        return false;
    HostDocument* document = leaf->GetDocument();
    const BaseContainer* data = hairTag->GetDataInstance();
    HostElement* linked = data ? data->GetLink(kHairMaterialLink, document) : nullptr;
    // A link to any other kind of material counts as no link, and the default material is bound.
    HostMaterial* material =
        linked && linked->IsInstanceOf(MATERIAL_TYPE_HAIR) ? linked->ToMaterial() : nullptr;
    if (material)
        material = override.Resolve(material, document);
    const MaterialInfo* info = material ? FindInfo(materials, material) : nullptr;
    LWMaterial* core = nullptr;
    // Hair takes instance 0. The count is checked first because GetCoreMaterial reports an index
    // that is out of range.
    if (info && info->sceneMaterial && info->sceneMaterial->GetInstanceCount() > 0)
        core = info->sceneMaterial->GetCoreMaterial(0);
    if (core)
        bindings.emplace_back(core, nullptr, 1, info->sceneMaterial->changeMarkers);
    else
        bindings.emplace_back(defaultMaterial, nullptr, 1, kNoWeight);
    return true;
}

} // namespace

// --- MaterialArray ---

MaterialArray::~MaterialArray()
{
    // Releases every reference and frees the storage.
    Resize(0);
}

void MaterialArray::Assign(const MaterialArray& source)
{
    if (this == &source)
        return;
    // The same list again keeps its references as they are.
    if (size > 0 && size == source.size && capacity == source.capacity &&
        std::memcmp(items, source.items, sizeof(LWMaterial*) * size) == 0)
        return;
    // The new references are taken before the old ones are released. A material held by both lists
    // could otherwise lose its last reference in Resize and be gone before it is copied.
    for (uint32_t i = 0; i < source.size; ++i)
        if (source.items[i])
            source.items[i]->AddRef();
    Resize(0);
    if (!source.items)
        return;
    items = static_cast<LWMaterial**>(LWAlloc(sizeof(LWMaterial*) * source.capacity));
    if (!items) {
        // Without storage the references just taken have no owner.
        for (uint32_t i = 0; i < source.size; ++i)
            LW_Material_Release(source.items[i]);
        return;
    }
    if (source.size > 0)
        std::memcpy(items, source.items, sizeof(LWMaterial*) * source.size);
    size = source.size;
    capacity = source.capacity;
}

// The count becomes the capacity, while the size can only shrink. With 4 elements, Resize(8)
// leaves the size at 4 and makes room for 4 more; Resize(2) releases elements 2 and 3.
void MaterialArray::Resize(uint32_t count)
{
    // An empty array can still own storage after a growing call, so a count of 0 returns early
    // only when there is nothing to free.
    if (count == size && (count != 0 || !items))
        return;
    const uint32_t kept = count < size ? count : size;
    LWMaterial** storage = nullptr;
    if (count > 0) {
        storage = static_cast<LWMaterial**>(LWAlloc(sizeof(LWMaterial*) * count));
        // Without memory the array stays exactly as it was, which Append recognises by the
        // unchanged capacity.
        if (!storage)
            return;
        if (kept > 0)
            std::memcpy(storage, items, sizeof(LWMaterial*) * kept);
    }
    // Only the dropped tail is released; the references of the kept elements moved to the new
    // storage with their pointers.
    for (uint32_t i = kept; i < size; ++i)
        if (items[i])
            LW_Material_Release(items[i]);
    LWFree(items);
    items = storage;
    size = kept;
    capacity = count;
}

bool MaterialArray::Append(LWMaterial* material)
{
    if (size == capacity) {
        // Grows from 0 to 4, then 8, 16 and so on. A capacity taken over by Assign may differ: 3
        // becomes 4, 5 becomes 10.
        Resize(capacity < 4 ? 4 : capacity * 2);
        if (size == capacity)
            return false;
    }
    // Null is stored as an element without a reference, and Resize skips it when releasing.
    if (material)
        material->AddRef();
    items[size++] = material;
    return true;
}

// --- bindings ---

bool SelectionBindingLess(const SelectionBinding& a, const SelectionBinding& b)
{
    // Bindings for the whole object come before those limited to a selection; within each group
    // the scan order decides. Scanned as selection 1, selection 2, whole 3, the list becomes 3, 1,
    // 2.
    const bool aWhole = a.restriction == nullptr, bWhole = b.restriction == nullptr;
    if (aWhole != bWhole)
        return aWhole;
    return a.order < b.order;
}

// Compares position by position, so the same bindings in another order count as different.
bool SelectionBindingListsEqual(const SelectionBindingList& a, const SelectionBindingList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].Equals(b[i]))
            return false;
    return true;
}

// --- the scan ---

bool HasTextureTag(const HostObject* object)
{
    if (!object)
        return false;
    if (object->GetTag(Ttexture))
        return true;
    // An object without a texture tag of its own still counts as textured when its cache parent is
    // of this type and has one.
    const HostObject* owner = object->GetCacheParent();
    return owner && owner->IsInstanceOf(kTextureOwnerType) && owner->GetTag(Ttexture);
}

// Answers which use of its material a texture tag is, counted from 0 in tag order. Materials are
// compared after the override, so two tags whose materials resolve to the same one count as uses
// of one material. The answer is -1 for a null tag or one that is not among the object's tags.
int32_t CountSameMaterialTexturesBefore(TrackedObject& tracked, const HostTag* textureTag,
                                        const MaterialOverride& override, const HostDocument* document)
{
    if (!textureTag)
        return -1;
    HostMaterial* material = EffectiveMaterial(textureTag, override, document);
    TagRange range = tracked.GetTags();
    int32_t count = 0;
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        // Tested before counting, so the tag does not count itself and the first use gives 0.
        if (tag == textureTag)
            return count;
        if (tag->IsInstanceOf(Ttexture) && EffectiveMaterial(tag, override, document) == material)
            ++count;
    }
    return -1;
}

void ScanMaterials(TrackedObject& tracked, uint32_t componentCount, SelectionBindingList& bindings,
                   LWMaterial* defaultMaterial, const MaterialInfoMap& materials, const MaterialOverride& override,
                   const HostDocument* document, AttributeRequestLists* requests)
{
    bindings.clear();
    HostObject* leaf = tracked.Leaf();
    if (ScanHairMaterial(leaf, bindings, defaultMaterial, materials, override))
        return;

    int32_t index = 0;
    // Set once a selection tag has given a binding, together with the object that carries it.
    // Selection tags that were skipped do not hide the parents' tags.
    bool restrictedAccepted = false;
    const HostObject* acceptedOwner = nullptr;
    bool unrestrictedAdded = false;
    bool materialSeen = false;

    TagRange range = tracked.GetTags();
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        // Selections of the object itself hide whatever its parents assign.
        if (restrictedAccepted && tag->GetObject() != acceptedOwner)
            break;
        if (!tag->IsInstanceOf(Ttexture))
            continue;
        HostMaterial* material = EffectiveMaterial(tag, override, document);
        const HostString restriction = GetParamString(tag, TEXTURETAG_RESTRICTION);
        const bool restricted = !restriction.IsEmpty();
        if (!material) {
            // An unrestricted tag without a material still ends the scan, and the default material
            // fills in below; a restricted one is merely passed over.
            if (!restricted)
                break;
            continue;
        }

        SelectionBinding binding(nullptr, nullptr, 0, kNoWeight);
        if (restricted) {
            int32_t position = -1, typePosition = -1;
            HostTag* selection = tracked.FindTagByName(restriction, Tpolygonselection, position, typePosition);
            // The selection has to sit on the object itself and contain something; otherwise the
            // tag is treated as if it were not there.
            if (!selection || selection->GetObject() != leaf || selection->GetSelectedCount() == 0)
                continue;
            binding.restriction = selection;
        }

        const MaterialInfo* info = FindInfo(materials, material);
        // Goes on even for an unrestricted tag, so a later tag can still cover the object. The
        // requests of such materials are gathered after the loop.
        if (info && info->excludedFromTags)
            continue;
        if (!info || !info->sceneMaterial) {
            // A material without a translation shows the default one and leaves materialSeen as it
            // is.
            binding.material = defaultMaterial;
        } else {
            const SceneMaterial& translated = *info->sceneMaterial;
            materialSeen = true;
            // Repeated uses of one material can need different instances. For tags with materials
            // M, N, M the third gets 1, since one M precedes it.
            int32_t primitive = CountSameMaterialTexturesBefore(tracked, tag, override, document);
            LWKX_ASSERT(primitive >= 0);
            if (primitive < 0)
                primitive = 0;
            bool notLimited = true;
            if (requests)
                CollectAttributeRequests(tracked.uniqueName, translated, primitive, *requests, componentCount,
                                         notLimited);
            // Instance 0 serves unless an association is limited to this very index. That is
            // looked up only when request lists are given, so without them instance 0 is used
            // throughout.
            if (notLimited)
                primitive = 0;
            // Compared with the count first, since GetCoreMaterial would report an index out of
            // range.
            LWMaterial* core = size_t(primitive) < translated.GetInstanceCount()
                                   ? translated.GetCoreMaterial(primitive)
                                   : nullptr;
            if (core) {
                binding.material = core;
                binding.weight = translated.changeMarkers;
            } else {
                // A translated material without a core material shows as invalid rather than as
                // the default, and its weight stays unset.
                binding.material = LW_Material_GetGlobalInvalid();
                LW_Log(LW_LOG_DEBUG,
                       "ScanMaterials: Geometry Object '%s' Primitive '%s' : Invalid shader graph in material '%s'",
                       tracked.GetName().c_str(), tracked.uniqueName.c_str(),
                       HostToStdString(material->GetName()).c_str());
            }
        }

        if (binding.material) {
            // Numbers the accepted bindings only, starting at 1; skipped tags leave no gap.
            binding.order = ++index;
            bindings.push_back(binding);
            if (restricted) {
                restrictedAccepted = true;
                acceptedOwner = tag->GetObject();
            } else {
                unrestrictedAdded = true;
            }
        }
        // An unrestricted tag covers whatever is left, so later tags have no effect.
        if (!restricted)
            break;
    }

    // Selections alone do not cover the whole object, for instance when the parents' tags were cut
    // off above. The default then joins with the next number and is sorted to the front. This also
    // keeps the list from ever being empty, which AddUser expects.
    if (!materialSeen || !unrestrictedAdded)
        bindings.emplace_back(defaultMaterial, nullptr, index + 1, kNoWeight);
    LWKX_ASSERT(!bindings.empty());

    // Materials excluded from the tag scan never reached the collection above, so those that
    // collect attributes are asked here, always for instance 0. Whether they are limited does not
    // matter, as no binding results.
    if (requests)
        for (const auto& entry : materials) {
            const MaterialInfo* info = entry.second;
            if (info && info->excludedFromTags && info->collectsAttributes && info->sceneMaterial) {
                bool notLimited = true;
                CollectAttributeRequests(tracked.uniqueName, *info->sceneMaterial, 0, *requests, componentCount,
                                         notLimited);
            }
        }
}

void CollectAttributeRequests(const std::string& uniqueName, const SceneMaterial& material, int32_t primitiveIndex,
                              AttributeRequestLists& requests, uint32_t componentCount, bool& notLimited)
{
    LWKX_ASSERT(primitiveIndex >= 0);
    // Set before any return, so an object without associations reports that it is not limited.
    notLimited = true;
    if (primitiveIndex < 0)
        return;
    const SceneMaterialAssociationList* associations = material.FindAttributeAssociations(uniqueName);
    if (!associations)
        return;
    for (const SceneMaterialAssociation& association : *associations) {
        if (association.limited) {
            if (!association.indices.count(primitiveIndex))
                continue;
            // Noted before the search for duplicates: an association whose request already exists
            // still ties the material to this instance.
            notLimited = false;
        }
        AttributeRequestList* list = requests.ForKind(association.kind);
        LWKX_ASSERT(list);
        // One request per name and kind is enough, however many materials or instances ask for it.
        if (!list || FindRequestByName(association, *list))
            continue;
        AttributeRequest request;
        request.Assign(association.binding, componentCount, 0);
        list->push_back(std::move(request));
    }
}

// The pointer leads into the list and is valid only until the list grows or is cleared.
AttributeRequest* FindRequestByName(const SceneMaterialAssociation& association, AttributeRequestList& list)
{
    for (AttributeRequest& request : list)
        if (request.attribute.name == association.name)
            return &request;
    return nullptr;
}

// Appends copies to the target, list by list, without emptying it first.
void FilterPlacedRequests(AttributeRequestLists& target, const AttributeRequestLists& source)
{
    for (int i = 0; i < AttributeRequestLists::kCount; ++i)
        for (const AttributeRequest& request : source[i])
            if (request.attribute.IsPlaced())
                target[i].push_back(request);
}

void ClearRequestLists(AttributeRequestLists& lists)
{
    for (int i = 0; i < AttributeRequestLists::kCount; ++i) {
        for (AttributeRequest& request : lists[i])
            request.Reset();
        lists[i].clear();
    }
}

void RequestTagChanged::operator()(AttributeRequest& request) const
{
    // The representative is asked first. Only when it does not have the tag are the other users
    // tried, in their order, until one does.
    bool raised = false;
    const bool found = representative && request.ResolveTag(*representative, document, raised);
    if (!found && users)
        for (TrackedObject* user : *users) {
            if (user == representative)
                continue;
            if (request.ResolveTag(*user, document, raised))
                break;
        }
    // Only ever set to true, so one flag can gather the result over many requests; the caller has
    // to clear it beforehand.
    if (changed && raised)
        *changed = true;
}

void SetUVChannelFlags(bool smoothing, LWTessDispInfo& tessellation, const AttributeRequestList& uvwRequests,
                       bool& changed)
{
    for (const AttributeRequest& request : uvwRequests) {
        const VertexAttribute& attribute = request.attribute;
        if (!attribute.IsPlaced())
            continue;
        LWKX_ASSERT(attribute.sampleCount == 1);
        LWKX_ASSERT(attribute.channels[0] >= 0);
        // A negative channel would become a huge number in the unsigned conversion below.
        if (attribute.sampleCount != 1 || attribute.channels[0] < 0)
            continue;
        const uint32_t channel = uint32_t(attribute.channels[0]);
        // Writes only on a real difference, so changed stays untouched when every channel already
        // has the wanted smoothing.
        if (tessellation.GetUVChannelSmoothing(channel) != smoothing) {
            tessellation.SetUVChannelSmoothing(channel, smoothing);
            changed = true;
        }
    }
}
