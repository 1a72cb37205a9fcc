// Which core material applies to which part of a geometry for each of its users, the union of
// those materials on the core object, and the per-user slot tables of shared core objects.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneItem.h"
#include "SceneMaterialScan.h"
#include "base/HostLinkArray.h"

#include <kx/host.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

class LWInstanceMaterialOverrides;
class LWMaterial;
class LWMesh;
struct MaterialOverride;

// Core materials in an order that does not depend on where they live in memory: by name, equal
// names in the order they were first inserted. Material slots are numbered in this order, so a
// scene translated twice gets the same slots.
class OrderedMaterialSet {
public:
    using const_iterator = std::vector<LWMaterial*>::const_iterator;

    // False for null and for a material already held.
    bool Insert(LWMaterial* material);
    bool Contains(LWMaterial* material) const { return m_members.count(material) != 0; }
    size_t Size() const { return m_materials.size(); }
    bool Empty() const { return m_materials.empty(); }
    void Clear();

    const_iterator begin() const { return m_materials.begin(); }
    const_iterator end() const { return m_materials.end(); }

    // The same materials in the same order.
    bool operator==(const OrderedMaterialSet& other) const { return m_materials == other.m_materials; }
    bool operator!=(const OrderedMaterialSet& other) const { return !(*this == other); }

private:
    std::vector<std::string> m_names; // parallel to m_materials, ascending
    std::vector<LWMaterial*> m_materials;
    std::unordered_set<LWMaterial*> m_members;
};

// The key of a user's entry: the key under which the frame and the Scene hold the user's record
// and item, so the registration finds an instance's entry by its item name.
const std::string& BindingKeyOf(const TrackedObject& user);

// What the material scan of a user reads besides the user itself.
struct MaterialScanInputs {
    LWMaterial* defaultMaterial = nullptr;
    const MaterialInfoMap* materials = nullptr;
    const MaterialOverride* materialOverride = nullptr;
    const HostDocument* document = nullptr;
};

// The bindings of one user and the slot table its instance shows.
struct BindingEntry {
    BindingEntry() = default;
    // Takes the other's bindings only: no overrides, dirty.
    BindingEntry(const BindingEntry& other) : bindings(other.bindings) {}
    BindingEntry& operator=(const BindingEntry&) = delete;
    ~BindingEntry();

    // Empties the bindings, deletes the overrides and marks the entry dirty.
    void Clear();
    // Creates the overrides when missing; marks the entry dirty.
    void EnsureOverrides();
    // When the entry has overrides and is dirty: every slot shows the first binding's material,
    // then each binding's slot its own material.
    void Apply(const LWMesh* coreObject, const MaterialArray& materials);

    SelectionBindingList bindings; // sorted by SelectionBindingLess
    LWInstanceMaterialOverrides* overrides = nullptr;
    bool dirty = true;
};

class MaterialBindingMap {
public:
    // Byte-wise key order.
    using EntryMap = std::map<std::string, BindingEntry>;

    MaterialBindingMap() = default;
    MaterialBindingMap(const MaterialBindingMap&) = delete;
    MaterialBindingMap& operator=(const MaterialBindingMap&) = delete;

    // Removes every entry and resets the average weight; the selection links stay.
    void Clear();
    // The entry of the key; else the only entry when there is exactly one (a geometry with one
    // user serves every instance, whatever its name); else null.
    BindingEntry* FindOrOnly(const std::string& key);
    const BindingEntry* FindOrOnly(const std::string& key) const;
    void EnsureOverrides();
    void MarkDirty();
    void ApplyAll(const LWMesh* coreObject, const MaterialArray& materials);
    // Every distinct material of all bindings, in the order of OrderedMaterialSet (first seen:
    // entries in key order, bindings in order); out is emptied first.
    void CollectMaterials(MaterialArray& out) const;
    // Each binding's materialIndex becomes its material's position in the array, -1 when absent.
    void IndexMaterials(const MaterialArray& materials);
    // Scans one user and stores its sorted bindings under its key (a later user of the same key
    // replaces an earlier one).
    void AddUser(TrackedObject& user, uint32_t sampleCount, const MaterialScanInputs& inputs,
                 AttributeRequestLists* newRequests);
    // Scans every user into a new map; when it differs from this one, this one takes its entries,
    // resolves the selections, averages the weights and gives every entry fresh overrides.
    // Answers whether the map changed; an unchanged map keeps its filled overrides.
    bool Rebuild(const TrackedObjectSet& users, uint32_t sampleCount, const MaterialScanInputs& inputs,
                 AttributeRequestLists* newRequests);
    // Finds every binding's selection tag again; one that is gone is logged and leaves the
    // binding without restriction until the next rebuild.
    void CheckRestrictions(const HostDocument* document);
    // Same keys in the same order with equal binding lists.
    bool Equals(const MaterialBindingMap& other) const;

    EntryMap entries;
    HostLinkArray selectionLinks; // owners of the selection tags of all bindings
    WeightedValue averageWeight;
};
