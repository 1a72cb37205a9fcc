// References between graph materials: who uses whom, the evaluation of a document's graph
// materials in reference order with cycles reported, the one-time migration of older documents
// and the preset dispatcher. Every set and map here goes by document order.
#include "ColorSettings.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"

#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NMaterialReferences.h"

#include <kx/gradient.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace {

// The "Volume" shader's colour ramp that older documents stored in rendering colours.
constexpr Int32 kVolumeGradientParam = 10020;

// Callers run this test before each insertion, which keeps the vector free of duplicates while it
// holds its order. The search is linear, so its cost grows with the set.
bool Contains(const MaterialReferenceSet& set, const HostMaterial* material)
{
    return std::find(set.begin(), set.end(), material) != set.end();
}

// Puts the set into the order of the document's material list; members outside it stay behind.
void SortInDocumentOrder(MaterialReferenceSet& set, const HostDocument* doc)
{
    // Fewer than two entries have no order to fix, and without a document there is no order to
    // follow, so the set stays as it is.
    if (set.size() < 2 || !doc)
        return;
    MaterialReferenceSet sorted;
    sorted.reserve(set.size());
    // The walk ends early once every member has been placed. With the document order A, B, C and
    // the set {C, A, X}, where X is not in the list, this loop gives {A, C} and the next one
    // appends X.
    for (HostMaterial* m = doc->GetFirstMaterial(); m && sorted.size() < set.size(); m = m->GetNext())
        if (Contains(set, m))
            sorted.push_back(m);
    for (HostMaterial* m : set)
        if (!Contains(sorted, m))
            sorted.push_back(m);
    set.swap(sorted);
}

// Siblings are handled by the loop and children by recursion, so a node is visited before its
// children and the stack depth follows the nesting of the graph, not its node count. The visitor
// is passed by reference, so one callable with its captures serves the whole tree.
template <class Visit>
void WalkTree(HostGraphNode* node, Visit& visit)
{
    for (HostGraphNode* n = node; n; n = n->GetNext()) {
        visit(n);
        if (HostGraphNode* child = n->GetDown())
            WalkTree(child, visit);
    }
}

struct MaterialReferenceRecord {
    HostMaterial* material = nullptr;
    MaterialReferenceSet references; // what its graph references directly
    // Starts as a copy of references and shrinks as the referenced materials are finished;
    // references itself stays intact.
    MaterialReferenceSet pending;    // the ordering's working copy
    // The round of the ordering in which the material became ready: 0 if it references nothing,
    // otherwise one more than the highest level among its references.
    Int32 level = 0;
    bool done = false;
};

// One record per graph material, in document order.
class MaterialReferenceMap {
public:
    std::vector<MaterialReferenceRecord> records;

    // The pointer leads into the records vector, so a later Add or Clear can invalidate it. Use it
    // only once the map is fully built.
    MaterialReferenceRecord* Find(const HostMaterial* material)
    {
        auto it = m_index.find(material);
        return it == m_index.end() ? nullptr : &records[it->second];
    }
    // A material without a record gives records.size(), which callers must test for before they
    // index with the result.
    size_t IndexOf(const HostMaterial* material) const
    {
        auto it = m_index.find(material);
        return it == m_index.end() ? records.size() : it->second;
    }
    void Add(HostMaterial* material)
    {
        // The index is stored before the record is appended, because the current size is the
        // position the new record is about to take.
        m_index.emplace(material, records.size());
        records.push_back({});
        records.back().material = material;
    }
    void Clear()
    {
        records.clear();
        m_index.clear();
    }

private:
    std::unordered_map<const HostMaterial*, size_t> m_index; // lookups only, never iterated
};

void BuildMaterialReferenceMap(HostDocument* doc, MaterialReferenceMap& map, bool& anyReferences)
{
    map.Clear();
    anyReferences = false;
    if (!doc)
        return;
    for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
        if (m->IsInstanceOf(ID_GRAPH_MATERIAL))
            map.Add(m);
    // A material without a node master keeps its record with an empty reference list, so it still
    // takes part in the ordering as one that depends on nothing.
    for (MaterialReferenceRecord& record : map.records) {
        if (HostNodeMaster* master = GetGraphMaterialNodeMaster(record.material))
            CollectGraphReferences(master, record.references);
        anyReferences = anyReferences || !record.references.empty();
    }
}

void Execute(HostMaterial* material)
{
    bool changed = false;
    GraphMaterial::ExecuteGraph(material, changed);
}

// Collects direct and indirect references depth first. The visited set ends the recursion on
// cycles: with A using B and B using A, a start at A gives the result {B, A}, so the starting
// material itself appears when a cycle leads back to it.
void CollectReferencesFrom(HostMaterial* material, MaterialReferenceSet& result, MaterialReferenceSet& visited)
{
    if (!material || Contains(visited, material))
        return;
    visited.push_back(material);
    MaterialReferenceSet direct;
    if (material->IsInstanceOf(ID_GRAPH_MATERIAL)) {
        if (HostNodeMaster* master = GetGraphMaterialNodeMaster(material))
            CollectGraphReferences(master, direct);
    } else if (IsLorvaneNodeMaterial(material)) {
        // A std::set of pointers is ordered by address, which can differ from run to run; sorting
        // into document order makes the result repeatable.
        std::set<HostMaterial*> referenced;
        CollectNodeMaterialReferences(material, referenced);
        direct.assign(referenced.begin(), referenced.end());
        SortInDocumentOrder(direct, material->GetDocument());
    }
    for (HostMaterial* m : direct)
        if (!Contains(result, m))
            result.push_back(m);
    for (HostMaterial* m : direct)
        CollectReferencesFrom(m, result, visited);
}

} // namespace

// Appends to what the caller passes in and does not clear it first. Only links that resolve to
// graph materials count, and without an owner document no link can be resolved, so nothing is
// added.
void CollectGraphReferences(HostNodeMaster* master, MaterialReferenceSet& references)
{
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root)
        return;
    HostElement* owner = master->GetOwner();
    HostDocument* doc = owner ? owner->GetDocument() : nullptr;
    const size_t before = references.size();
    auto visit = [&](HostGraphNode* node) {
        if (node->GetType() != ID_GV_REFERENCE)
            return;
        const BaseContainer* data = node->GetOperatorContainer();
        HostElement* linked = data && doc ? data->GetLink(REFERENCENODE_LINK, doc) : nullptr;
        HostMaterial* material = linked ? linked->ToMaterial() : nullptr;
        if (material && material->IsInstanceOf(ID_GRAPH_MATERIAL) && !Contains(references, material))
            references.push_back(material);
    };
    WalkTree(root, visit);
    // The sort covers the whole set, including entries from before the call, and is skipped when
    // the walk found nothing new.
    if (references.size() != before)
        SortInDocumentOrder(references, doc);
}

// Orders the materials in rounds: each round takes those whose references are all finished. If A
// uses B and B uses C, the rounds are {C}, {B}, {A}, and the graphs run in that sequence.
void CheckMaterialReferenceCycles(HostDocument* doc, HostThreadHandle* thread)
{
    (void)thread;
    MaterialReferenceMap map;
    bool anyReferences = false;
    BuildMaterialReferenceMap(doc, map, anyReferences);
    // Without references the order does not matter, so the plain document order serves and the
    // rounds are skipped.
    if (!anyReferences) {
        for (const MaterialReferenceRecord& record : map.records)
            Execute(record.material);
        return;
    }
    for (MaterialReferenceRecord& record : map.records) {
        record.pending = record.references;
        record.done = false;
        record.level = 0;
    }
    std::vector<std::vector<HostMaterial*>> levels;
    bool ordered = false;
    for (Int32 k = 0;; ++k) {
        std::vector<HostMaterial*> list;
        bool incomplete = false;
        for (MaterialReferenceRecord& record : map.records) {
            if (record.done)
                continue;
            std::erase_if(record.pending, [&](HostMaterial* m) {
                const MaterialReferenceRecord* r = map.Find(m);
                return r && r->done;
            });
            if (record.pending.empty())
                list.push_back(record.material);
            else
                incomplete = true;
        }
        if (list.empty())
            break; // stuck: what is left lies in or behind a cycle
        // Records are marked only after the scan of the round. Marking them during the scan would
        // let a later record join the same round as the material it depends on.
        for (HostMaterial* m : list) {
            MaterialReferenceRecord* r = map.Find(m);
            r->done = true;
            r->level = k;
        }
        levels.push_back(std::move(list));
        if (!incomplete) {
            ordered = true;
            break;
        }
    }
    // What references another runs after it, so that it reads its time flags as they are now.
    for (const auto& level : levels)
        for (HostMaterial* m : level)
            Execute(m);
    // Materials that never became ready were not executed above. They are only named in the log,
    // and the list includes materials that merely depend on a cycle.
    if (ordered)
        return;
    std::string names;
    for (const MaterialReferenceRecord& record : map.records)
        if (!record.done)
            names += "'" + HostToStdString(record.material->GetName()) + "' ";
    LW_Log(LW_LOG_ERROR, "Reference cycle detected between materials: %s", names.c_str());
}

// Searches backwards from the material through direct and indirect users. False means either that
// there is no document or that the search came back to the material itself; a cycle among its
// users alone does not cause it.
bool CollectReferringMaterials(HostMaterial* material, MaterialReferenceSet& referring)
{
    referring.clear();
    HostDocument* doc = material ? material->GetDocument() : nullptr;
    if (!doc)
        return false;
    MaterialReferenceMap map;
    bool anyReferences = false;
    BuildMaterialReferenceMap(doc, map, anyReferences);
    const size_t start = map.IndexOf(material);
    if (!anyReferences || start == map.records.size())
        return true; // only graph materials of the document are referenced
    // Record positions: the smallest is taken first, so the search runs the same way every time.
    std::set<size_t> queue{start};
    std::vector<bool> seen(map.records.size(), false);
    std::vector<bool> inResult(map.records.size(), false);
    while (!queue.empty()) {
        const size_t d = *queue.begin();
        queue.erase(queue.begin());
        // inResult lets each record into the queue once as a user, so only the start, which was
        // queued without that mark, can turn up a second time. That happens when it references
        // itself directly or through others.
        if (seen[d]) {
            referring.clear();
            return false;
        }
        HostMaterial* target = map.records[d].material;
        for (size_t h = 0; h < map.records.size(); ++h) {
            if (inResult[h] || !Contains(map.records[h].references, target))
                continue;
            inResult[h] = true;
            queue.insert(h);
        }
        seen[d] = true;
    }
    // Walking the records instead of the search sequence returns the users in document order.
    for (size_t h = 0; h < map.records.size(); ++h)
        if (inResult[h])
            referring.push_back(map.records[h].material);
    return true;
}

// Entries already in visited are not followed again, so several calls can share the two sets.
// Sorting waits until the recursion has ended, and both sets then follow the list of this
// material's document.
void CollectMaterialReferences(HostMaterial* material, MaterialReferenceSet& result, MaterialReferenceSet& visited)
{
    CollectReferencesFrom(material, result, visited);
    HostDocument* doc = material ? material->GetDocument() : nullptr;
    SortInDocumentOrder(result, doc);
    SortInDocumentOrder(visited, doc);
}

void GraphMaterialMarkDirty(HostElement* material)
{
    GraphMaterial::MarkDirty(material);
}

// Returns the number of converted shader nodes, not of materials. Nothing here marks a node as
// converted, so a second run on the same document would convert the colours again.
Int32 MigrateDocumentGraphMaterials(HostDocument* doc)
{
    if (!doc)
        return 0;
    ColorConverter converter;
    converter.InitGammaOnly(doc);
    Int32 count = 0;
    for (HostMaterial* material = doc->GetFirstMaterial(); material; material = material->GetNext()) {
        if (!material->IsInstanceOf(ID_GRAPH_MATERIAL))
            continue;
        HostNodeMaster* master = GetGraphMaterialNodeMaster(material);
        LWKX_ASSERT(master);
        HostGraphNode* root = master ? master->GetRoot() : nullptr;
        if (!root)
            continue;
        auto visit = [&](HostGraphNode* node) {
            if (node->GetType() != ID_GV_SHADER)
                return;
            BaseContainer* data = node->GetOperatorContainer();
            if (!data || HostToStdString(data->GetString(SHADERNODE_CLASS)) != "Volume")
                return;
            const auto* stored =
                static_cast<const Gradient*>(data->GetCustomData(kVolumeGradientParam, CUSTOMDATATYPE_GRADIENT));
            if (!stored)
                return;
            // The stored gradient is read-only, so a copy is converted and then put back under the
            // same id in place of the old one.
            auto gradient = std::make_shared<Gradient>(*stored);
            for (GradientKnot& knot : gradient->knots)
                knot.color = converter.FromRender(knot.color);
            data->Set(kVolumeGradientParam, HostVariant(std::shared_ptr<const CustomDataValue>(std::move(gradient))));
            node->SetDirty(DIRTYFLAGS_DATA);
            ++count;
        };
        WalkTree(root, visit);
    }
    return count;
}

