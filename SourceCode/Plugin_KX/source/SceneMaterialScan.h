// Which material covers which polygons of a tracked object, and which per-vertex data the
// materials ask for; with the small helpers of bindings, requests and core material arrays that
// the mesh geometry uses.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneItem.h"

#include <kx/host.h>

#include <cstdint>
#include <string>
#include <vector>

class LWMaterial;
struct LWTessDispInfo;
struct MaterialOverride;
class SceneMaterial;
struct SceneMaterialAssociation;
struct TrackedObject;

using SelectionBindingList = std::vector<SelectionBinding>;

// A core-allocated array of core materials holding one reference on each.
class MaterialArray {
public:
    MaterialArray() = default;
    MaterialArray(const MaterialArray&) = delete;
    MaterialArray& operator=(const MaterialArray&) = delete;
    // Releases every material and frees the storage.
    ~MaterialArray();

    // References every source material first, then releases the own ones, so a material in both
    // keeps a positive count throughout; the storage gets the source's capacity.
    void Assign(const MaterialArray& source);
    // 0 releases everything and frees the storage; else the capacity becomes count and materials
    // past it are released. The size never grows.
    void Resize(uint32_t count);
    // Appends with a reference taken; false when the core has no memory.
    bool Append(LWMaterial* material);
    void Clear() { Resize(0); }

    uint32_t GetSize() const { return size; }
    uint32_t GetCapacity() const { return capacity; }
    LWMaterial* operator[](uint32_t i) const { return items[i]; }
    LWMaterial* const* Data() const { return items; }

private:
    LWMaterial** items = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
};

// Bindings without restriction first, then by ascending order.
bool SelectionBindingLess(const SelectionBinding& a, const SelectionBinding& b);
// Equal length and pairwise SelectionBinding::Equals.
bool SelectionBindingListsEqual(const SelectionBindingList& a, const SelectionBindingList& b);

// Fills bindings (never empty) from the texture tags that apply to the tracked object and, with
// request lists, appends the attribute requests of the materials found. componentCount is the
// number of motion samples that position, normal and tangent channels hold.
void ScanMaterials(TrackedObject& tracked, uint32_t componentCount, SelectionBindingList& bindings,
                   LWMaterial* defaultMaterial, const MaterialInfoMap& materials, const MaterialOverride& override,
                   const HostDocument* document, AttributeRequestLists* requests);
// Appends the material's associations for the object to the lists; notLimited is cleared when
// an association limited to primitive indices applies to primitiveIndex.
void CollectAttributeRequests(const std::string& uniqueName, const SceneMaterial& material, int32_t primitiveIndex,
                              AttributeRequestLists& requests, uint32_t componentCount, bool& notLimited);
// The first request of the list whose attribute is named as the association.
AttributeRequest* FindRequestByName(const SceneMaterialAssociation& association, AttributeRequestList& list);
// Appends to each target list the source requests that the core placed in every component.
void FilterPlacedRequests(AttributeRequestLists& target, const AttributeRequestLists& source);
// Resets every request and empties the lists.
void ClearRequestLists(AttributeRequestLists& lists);

// The texture tags before the given one on the object's tags whose effective material is the
// tag's; -1 when the tag is not among them.
int32_t CountSameMaterialTexturesBefore(TrackedObject& tracked, const HostTag* textureTag,
                                        const MaterialOverride& override, const HostDocument* document);
// The object, or its cache owner of type 1018396, has a texture tag.
bool HasTextureTag(const HostObject* object);

// Per request of a geometry's lists: resolves it against the representative, else against the
// other users in set order; raises changed (never clears it) when a resolution reported a change.
struct RequestTagChanged {
    TrackedObject* representative = nullptr;
    const TrackedObjectSet* users = nullptr;
    HostDocument* document = nullptr;
    bool* changed = nullptr;

    void operator()(AttributeRequest& request) const;
};

// Sets the core's per-channel texture-coordinate smoothing of every placed one-component UVW
// request to the switch; changed is raised when a channel's flag changed.
void SetUVChannelFlags(bool smoothing, LWTessDispInfo& tessellation, const AttributeRequestList& uvwRequests,
                       bool& changed);
