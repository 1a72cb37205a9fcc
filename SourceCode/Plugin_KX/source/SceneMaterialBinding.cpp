/*
 * Turns the material scan of every user of a geometry into one sorted binding list per user, and
 * those lists into per-user slot tables. Rebuild scans into a separate map first and replaces the
 * current entries only when the two differ, so an unchanged scene keeps its filled tables.
 * CollectMaterials then gives the union of the materials, and IndexMaterials writes each
 * material's position in such an array back into the bindings. Apply reads those positions, so
 * indexing has to come before it. The dirty flag links the steps: a rebuild or MarkDirty raises
 * it, and Apply fills the table and lowers it.
 */
#include "SceneMaterialBinding.h"

#include "MaterialOverride.h"
#include "SceneAssert.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>
#include <lw/lwshader.h>

#include <algorithm>

namespace {

// Turns away -1, the index of a material missing from the array, before the unsigned comparison.
bool InRange(int32_t index, uint32_t count)
{
    return index >= 0 && uint32_t(index) < count;
}

} // namespace

bool OrderedMaterialSet::Insert(LWMaterial* material)
{
    // The member set decides on duplicates by pointer, so two different materials of the same name
    // are both kept.
    if (!material || !m_members.insert(material).second)
        return false;
    // A material without a name sorts as the empty string, ahead of all named ones.
    const char* text = material->GetName();
    const std::string name = text ? text : "";
    // After every equal name: equal names keep the order they came in.
    const size_t at = size_t(std::upper_bound(m_names.begin(), m_names.end(), name) - m_names.begin());
    // Both vectors take the insertion at the same position, which keeps them parallel. With names
    // a, b, a second a goes to position 1, giving a, a, b.
    m_names.insert(m_names.begin() + ptrdiff_t(at), name);
    m_materials.insert(m_materials.begin() + ptrdiff_t(at), material);
    return true;
}

void OrderedMaterialSet::Clear()
{
    m_names.clear();
    m_materials.clear();
    // A pointer left in here would make Insert refuse that material in the emptied set.
    m_members.clear();
}

const std::string& BindingKeyOf(const TrackedObject& user)
{
    return user.pathKey;
}

BindingEntry::~BindingEntry()
{
    // The entry owns its overrides. The copy constructor does not take the pointer over, so no
    // table is deleted by two entries.
    if (overrides)
        LW_InstanceMaterialOverrides_Delete(overrides);
}

void BindingEntry::Clear()
{
    bindings.clear();
    if (overrides)
        LW_InstanceMaterialOverrides_Delete(overrides);
    // Without the null, the destructor would delete the table again and EnsureOverrides would not
    // create a new one.
    overrides = nullptr;
    dirty = true;
}

void BindingEntry::EnsureOverrides()
{
    if (!overrides)
        overrides = LW_InstanceMaterialOverrides_New();
    dirty = true;
}

void BindingEntry::Apply(const LWMesh* coreObject, const MaterialArray& materials)
{
    if (!overrides || !dirty)
        return;
    overrides->Restart();
    SCENE_ASSERT(!bindings.empty());
    SCENE_ASSERT(coreObject && materials.GetSize() == coreObject->GetNumMaterialSlots());
    const uint32_t n = materials.GetSize();
    overrides->Resize(n);
    if (!bindings.empty()) {
        // The list is sorted, so a binding for the whole object, if there is one, comes first and
        // serves as the base of the table. With three slots and bindings of index 2 and 0, every
        // slot first gets material 2, then slot 2 keeps it and slot 0 gets material 0; slot 1,
        // which this user does not bind, still shows material 2.
        const int32_t first = bindings.front().materialIndex;
        SCENE_ASSERT(InRange(first, n));
        if (InRange(first, n))
            for (uint32_t slot = 0; slot < n; ++slot)
                overrides->SetSlot(slot, materials[uint32_t(first)]);
        for (const SelectionBinding& binding : bindings)
            if (InRange(binding.materialIndex, n))
                overrides->SetSlot(uint32_t(binding.materialIndex), materials[uint32_t(binding.materialIndex)]);
    }
    dirty = false;
}

void MaterialBindingMap::Clear()
{
    for (auto& [key, entry] : entries)
        entry.Clear();
    entries.clear();
    averageWeight = WeightedValue{};
}

BindingEntry* MaterialBindingMap::FindOrOnly(const std::string& key)
{
    auto it = entries.find(key);
    if (it != entries.end())
        return &it->second;
    return entries.size() == 1 ? &entries.begin()->second : nullptr;
}

const BindingEntry* MaterialBindingMap::FindOrOnly(const std::string& key) const
{
    // The cast is harmless because the other overload only looks entries up and changes nothing.
    return const_cast<MaterialBindingMap*>(this)->FindOrOnly(key);
}

void MaterialBindingMap::EnsureOverrides()
{
    for (auto& [key, entry] : entries)
        entry.EnsureOverrides();
}

void MaterialBindingMap::MarkDirty()
{
    for (auto& [key, entry] : entries)
        entry.dirty = true;
}

void MaterialBindingMap::ApplyAll(const LWMesh* coreObject, const MaterialArray& materials)
{
    for (auto& [key, entry] : entries)
        entry.Apply(coreObject, materials);
}

void MaterialBindingMap::CollectMaterials(MaterialArray& out) const
{
    // The set drops null and repeated materials, so users that share a material also share its
    // slot.
    OrderedMaterialSet set;
    for (const auto& [key, entry] : entries)
        for (const SelectionBinding& binding : entry.bindings)
            set.Insert(binding.material);
    out.Clear();
    for (LWMaterial* material : set)
        out.Append(material);
}

void MaterialBindingMap::IndexMaterials(const MaterialArray& materials)
{
    for (auto& [key, entry] : entries) {
        for (SelectionBinding& binding : entry.bindings) {
            // Reset first, so a material that is not in the array leaves -1, which Apply skips.
            binding.materialIndex = -1;
            for (uint32_t i = 0; i < materials.GetSize(); ++i) {
                if (materials[i] == binding.material) {
                    binding.materialIndex = int32_t(i);
                    break;
                }
            }
        }
    }
}

void MaterialBindingMap::AddUser(TrackedObject& user, uint32_t sampleCount, const MaterialScanInputs& inputs,
                                 AttributeRequestLists* newRequests)
{
    // The scan takes references, so inputs that were left null are replaced by empty ones that
    // live as long as the program.
    static const MaterialInfoMap kNoMaterials;
    static const MaterialOverride kNoOverride;
    SelectionBindingList bindings;
    ScanMaterials(user, sampleCount, bindings, inputs.defaultMaterial,
                  inputs.materials ? *inputs.materials : kNoMaterials,
                  inputs.materialOverride ? *inputs.materialOverride : kNoOverride, inputs.document, newRequests);
    SCENE_ASSERT(!bindings.empty());
    if (bindings.empty())
        return;
    // Puts whole-object bindings in front, which Apply relies on for its base material.
    std::stable_sort(bindings.begin(), bindings.end(), SelectionBindingLess);
    BindingEntry& entry = entries[BindingKeyOf(user)];
    entry.Clear();
    entry.bindings = std::move(bindings);
}

bool MaterialBindingMap::Rebuild(const TrackedObjectSet& users, uint32_t sampleCount,
                                 const MaterialScanInputs& inputs, AttributeRequestLists* newRequests)
{
    // Has no overrides and unresolved selections; it serves for the comparison and as the source
    // of the copies below. newRequests is filled by these scans even when the map turns out
    // unchanged.
    MaterialBindingMap fresh;
    for (TrackedObject* user : users)
        if (user)
            fresh.AddUser(*user, sampleCount, inputs, newRequests);
    SCENE_ASSERT(!fresh.entries.empty());

    // The current selections, so that a selection tag the user deleted shows as a difference.
    CheckRestrictions(inputs.document);
    if (Equals(fresh))
        return false;

    Clear();
    // Copying an entry takes its bindings only, so each new entry starts dirty and without a
    // table.
    for (const auto& [key, entry] : fresh.entries)
        entries.try_emplace(key, entry);
    averageWeight = WeightedValue{};
    // Clear leaves the links alone, so those of the dropped bindings go here, before Resolve works
    // with the list.
    selectionLinks.Clear();
    int32_t count = 0;
    for (auto& [key, entry] : entries) {
        for (SelectionBinding& binding : entry.bindings) {
            SelectionRef::Resolve(binding, selectionLinks, inputs.document);
            averageWeight.Add(binding.weight);
            ++count;
        }
    }
    // Every binding counts once, even when users share a material: one user with two bindings and
    // another with one divide the sum by 3.
    averageWeight.Divide(count);
    EnsureOverrides();
    return true;
}

void MaterialBindingMap::CheckRestrictions(const HostDocument* document)
{
    for (auto& [key, entry] : entries)
        for (SelectionBinding& binding : entry.bindings)
            if (!SelectionRef::Check(binding, selectionLinks, document))
                LW_Log(LW_LOG_DEBUG, "Restriction no longer exists");
}

bool MaterialBindingMap::Equals(const MaterialBindingMap& other) const
{
    // Needed before the loop, which checks only its first iterator against the end. Both maps are
    // in key order, so equal key sets line up pairwise.
    if (entries.size() != other.entries.size())
        return false;
    for (auto a = entries.begin(), b = other.entries.begin(); a != entries.end(); ++a, ++b)
        if (a->first != b->first || !SelectionBindingListsEqual(a->second.bindings, b->second.bindings))
            return false;
    return true;
}
