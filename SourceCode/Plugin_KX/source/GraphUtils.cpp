/*
 * Walks node graphs by their wires and turns what it finds into records, levels, text signatures
 * and an arranged layout. The collection numbers nodes depth first from a start node and notes the
 * source of each input; the level build then orders those records so that sources come before
 * their users, and the sinking step moves records as late as their users allow. Arranging nodes
 * runs these steps in that order, since each works on the records left by the one before. The two
 * description functions follow the wires themselves and yield text that changes with the graph.
 * Wires may form loops, so the walks along them remember the nodes they have met.
 */
#include "GraphUtils.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "MaterialConversion.h"
#include "ShaderInfo.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/nodeview.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace {

// A reference chain longer than this is taken for a cycle the reference checks missed.
constexpr int32_t kMaxReferenceDepth = 32;
// Bounds the repeated sweeps of SinkNodesToLatestLevel, which normally ends earlier, at the first
// sweep that moves nothing.
constexpr int kMaxSinkPasses = 64;

bool IsShaderOrOSLNode(const HostGraphNode* node)
{
    return node && (node->IsInstanceOf(ID_GV_SHADER) || node->IsInstanceOf(ID_GV_OSLSHADER));
}

// The graph material behind a link, resolved in the node's document; in link mode the link may
// point out of that document (a preview copy links the originals), so the active one is tried too.
HostMaterial* ResolveGraphMaterialLink(HostGraphNode* node, const HostLink& link, bool linkMode)
{
    HostDocument* doc = node->GetDocument();
    HostElement* element = nullptr;
    // The node's document is tried first, and the active one only if it is a different document
    // and the first gave nothing. Outside link mode a node without a document is a caller's
    // mistake, hence the assert there.
    if (linkMode) {
        if (doc)
            element = doc->ResolveLink(link);
        HostServices* host = kx::Host();
        HostDocument* active = host ? host->GetActiveDocument() : nullptr;
        if (!element && active && active != doc)
            element = active->ResolveLink(link);
    } else {
        LWKX_ASSERT(doc);
        if (!doc)
            return nullptr;
        element = doc->ResolveLink(link);
    }
    // A link can point at any kind of element. Whatever is not a graph material counts as
    // unresolved, so the callers need just one null test.
    if (!element || !element->IsInstanceOf(ID_GRAPH_MATERIAL))
        return nullptr;
    return element->ToMaterial();
}

void CollectTreeNodesBelow(HostGraphNode* node, std::vector<HostGraphNode*>& nodes)
{
    // A node of another kind is left out of the list, but its children are still visited, so nodes
    // nested below it are found.
    if (node->IsInstanceOf(GVbase))
        nodes.push_back(node);
    for (HostGraphNode* child = node->GetDown(); child; child = child->GetNext())
        CollectTreeNodesBelow(child, nodes);
}

// The records in collection order: anything placed or moved follows it, never the map's
// pointer order. Equal indices (maps filled by several runs) keep the map order among them.
std::vector<GraphNodeRecord*> RecordsByIndex(GraphNodeMap& map)
{
    // The pointers lead into the map, so the list is valid only as long as no record is removed
    // from it.
    std::vector<GraphNodeRecord*> records;
    records.reserve(map.size());
    for (auto& [key, record] : map)
        records.push_back(&record);
    std::stable_sort(records.begin(), records.end(),
                     [](const GraphNodeRecord* a, const GraphNodeRecord* b) { return a->index < b->index; });
    return records;
}

} // namespace

// ---------------------------------------------------------------- collection

GraphNodeRecord* GraphNodeMap::Find(const MaterialGraphNode& node)
{
    auto it = find(node);
    return it == end() ? nullptr : &it->second;
}

namespace {

// A node's kind and class, read once where a walk names many ports of the same node.
struct PortNamer {
    // The info is filled for shader and OSL nodes alone and may still be null there, when the
    // class is unknown. The flag therefore decides how a port is named, not the pointer.
    bool shader = false;
    const LWShaderGUIInfo* info = nullptr;
};

PortNamer NamerOf(HostGraphNode* node)
{
    PortNamer namer;
    namer.shader = IsShaderOrOSLNode(node);
    if (namer.shader)
        namer.info = GetGraphNodeShaderInfo(node);
    return namer;
}

std::string InputPortName(const PortNamer& namer, HostGraphPort* port)
{
    if (!port)
        return std::string();
    // For shader nodes the name comes from the class, found by the port's id, rather than from the
    // label the host shows. A port without a parameter in the class yields an empty name.
    if (namer.shader) {
        const ShaderParamInfo* param = ShaderInfo::FindParamByDescId(namer.info, port->GetMainId());
        return param && param->GetName() ? std::string(param->GetName()) : std::string();
    }
    return HostToStdString(port->GetName());
}

std::string OutputPortName(const PortNamer& namer, HostGraphPort* port)
{
    if (!port)
        return std::string();
    if (namer.shader) {
        const ShaderOutputInfo* output = ShaderInfo::FindOutputByDescId(namer.info, port->GetMainId());
        return output && output->GetName() ? std::string(output->GetName()) : std::string();
    }
    return HostToStdString(port->GetName());
}

// The namers of one walk, by node.
class PortNamers {
public:
    const PortNamer& Of(HostGraphNode* node)
    {
        // One lookup both finds and inserts, and the class is read only for a node met for the
        // first time. The returned reference outlives later insertions, because an unordered map
        // does not move its elements when it grows.
        auto [it, fresh] = m_namers.try_emplace(node);
        if (fresh)
            it->second = NamerOf(node);
        return it->second;
    }

private:
    std::unordered_map<HostGraphNode*, PortNamer> m_namers;
};

// One node of the collection on its explicit stack (see WalkMaterialGraph): its record, the next
// input port and the input whose source is being collected above it.
struct CollectFrame {
    // The port and source members are meaningful only while linkPending is set. They carry the
    // wire over the rounds in which the source above is being collected, until the link can be
    // written with the source's index.
    HostGraphNode* node = nullptr;
    GraphNodeRecord* record = nullptr;
    std::string prefix;
    Int32 next = 0;
    bool linkPending = false;
    HostGraphPort* port = nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
};

} // namespace

// Adds the start node and what feeds it to the map, numbering from the caller's counter. Records
// already present are kept and not walked again, so several runs can fill one map with one
// numbering. An explicit stack replaces recursion, so a long chain cannot exhaust the call stack.
// The record pointers held during the walk require a map that does not move its elements on
// insertion.
void GraphNodeMap::CollectShaderGraphNodes(HostGraphNode* start, int32_t* counter, const GraphNodeFilter& nodeFilter,
                                           const GraphEdgeFilter& edgeFilter, bool followReferences,
                                           const std::string& prefix, bool linkMode, bool followGroups)
{
    LWKX_ASSERT(start && counter);
    if (!start || !counter)
        return;
    PortNamers namers;
    // Records by node: the walk asks about every source of every input, and the map's keys compare
    // by unique id. Records of earlier runs into the same map are found through the map once.
    std::unordered_map<HostGraphNode*, GraphNodeRecord*> index;
    // Taken before the first insertion. In a map that started empty, a node missing from the index
    // is new, and the slower search by unique id can be left out.
    const bool hadRecords = !empty();
    const auto recordOf = [&](HostGraphNode* node) -> GraphNodeRecord* {
        auto it = index.find(node);
        if (it != index.end())
            return it->second;
        GraphNodeRecord* record = hadRecords ? Find(MaterialGraphNode{node}) : nullptr;
        if (record)
            index.emplace(node, record);
        return record;
    };
    // Records the node; false when it is already recorded or refused.
    const auto enter = [&](HostGraphNode* node, const std::string& nodePrefix, CollectFrame& frame) {
        const MaterialGraphNode key{node};
        // This test also ends loops: a node that is still on the stack has its record already and
        // is not entered again.
        if (recordOf(node))
            return false;
        if (nodeFilter && !nodeFilter(node))
            return false;
        GraphNodeRecord& record = emplace(key, GraphNodeRecord{}).first->second;
        index.emplace(node, &record);
        record.node = key;
        record.name = nodePrefix + HostToStdString(node->GetName());
        // The number is given on first arrival, before any source is looked at, so the start node
        // has the lowest index of its run and a node reached by two paths keeps the first one.
        record.index = (*counter)++;
        record.inputCount = node->GetInPortCount();
        record.aliasNames.clear();
        frame.node = node;
        frame.record = &record;
        frame.prefix = nodePrefix;
        return true;
    };
    const auto link = [&](CollectFrame& frame) {
        frame.linkPending = false;
        const MaterialGraphNode sourceKey{frame.source};
        // Sources form a set, while the inputs below are kept by port name. A node wired to two
        // inputs is one source with two input links, and the level build counts on that.
        frame.record->sources.insert(sourceKey);
        GraphInputLink info;
        info.source = sourceKey;
        info.sourcePort.legacyPort = frame.sourcePort;
        info.sourcePort.legacyNode = frame.source;
        info.sourcePortKey.legacyId = frame.sourcePort->GetMainId();
        info.outputName = OutputPortName(namers.Of(frame.source), frame.sourcePort);
        info.inputPortKey.legacyId = frame.port->GetMainId();
        // A source the node filter refused has no record (see the level build).
        const GraphNodeRecord* sourceRecord = recordOf(frame.source);
        // The link is stored even for a refused source, with -1 in place of an index, so the input
        // still shows what it is wired to.
        info.sourceIndex = sourceRecord ? sourceRecord->index : -1;
        frame.record->inputs[InputPortName(namers.Of(frame.node), frame.port)] = std::move(info);
    };

    std::vector<CollectFrame> stack(1);
    if (!enter(start, prefix, stack.back()))
        return;
    // Depth first, inputs in port order, each source collected before the next input is looked at.
    while (!stack.empty()) {
        CollectFrame& frame = stack.back();
        // Runs when the frame is on top again, after its source has been collected. The source's
        // record exists by then, so its index can be noted; doing this before the push would give
        // -1 for each new source.
        if (frame.linkPending)
            link(frame);
        // Comes after the pending link, as the last input of a node would otherwise lose its link
        // when the frame is dropped.
        if (frame.next >= frame.node->GetInPortCount()) {
            stack.pop_back();
            continue;
        }
        HostGraphPort* port = frame.node->GetInPort(frame.next++);
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        const bool found = followGroups ? FollowPortConnection(port, source, sourcePort)
                                        : GetPortConnection(port, source, sourcePort);
        if (!found || !source || !sourcePort)
            continue;

        std::string sourcePrefix = frame.prefix;
        // Jumps over the reference node to the node that feeds the referenced material, so the
        // reference itself gets no record. If it cannot be resolved, the input is treated as
        // unconnected.
        if (followReferences && source->IsInstanceOf(ID_GV_REFERENCE)) {
            HostGraphNode* resolved = nullptr;
            HostGraphPort* resolvedPort = nullptr;
            HostMaterial* material = nullptr;
            if (!ResolveReferenceNode(source, resolved, resolvedPort, material, linkMode, 0))
                continue;
            // Prefixes add up along nested references. A node "Noise" behind a reference to
            // material "Wood" is named "Ref Wood{", the reference's id in hex, then "}.Noise". The
            // id keeps two references to the same material apart.
            sourcePrefix += "Ref " + HostToStdString(material->GetName()) + "{" + UniqueIdHex(source->GetMarker()) +
                            "}.";
            source = resolved;
            sourcePort = resolvedPort;
        }
        // The filter is asked about the resolved source, not the reference node. A refused wire
        // leaves no trace: no source, no input link, and no visit to the node behind it.
        if (edgeFilter && !edgeFilter(port, source, sourcePort))
            continue;
        frame.port = port;
        frame.source = source;
        frame.sourcePort = sourcePort;
        frame.linkPending = true;
        if (recordOf(source))
            continue; // linked at the top of the next round
        // The frame reference ends here: the stack may move.
        CollectFrame next;
        // A source that the node filter refuses is not pushed, but the wire stays pending and is
        // linked in the next round.
        if (enter(source, sourcePrefix, next))
            stack.push_back(std::move(next));
    }
}

void GraphNodeMap::CollectAllGraphNodes(HostGraphNode* root)
{
    clear();
    std::vector<HostGraphNode*> nodes;
    CollectTreeNodes(root, nodes);
    int32_t counter = 0;
    // Nodes reached as a source of an earlier one are already recorded, and their own run returns
    // at once. The shared counter gives the whole tree one numbering without gaps.
    for (HostGraphNode* node : nodes)
        CollectShaderGraphNodes(node, &counter, {}, {}, false, std::string(), false, true);
}

// Finds the node that feeds the output of the referenced material, passing through further
// references on the way. The three results are set together on success and are null on failure.
// With several references in a row, the material is that of the last one.
bool ResolveReferenceNode(HostGraphNode* reference, HostGraphNode*& sourceNode, HostGraphPort*& sourcePort,
                          HostMaterial*& material, bool linkMode, int32_t depth)
{
    sourceNode = nullptr;
    sourcePort = nullptr;
    material = nullptr;
    BaseContainer* data = reference ? reference->GetOperatorContainer() : nullptr;
    const HostVariant* stored = data ? data->Find(REFERENCENODE_LINK) : nullptr;
    const HostLink link = stored ? stored->GetLink() : HostLink();
    if (link.IsEmpty())
        return false;
    HostMaterial* referenced = ResolveGraphMaterialLink(reference, link, linkMode);
    if (!referenced)
        return false;
    HostNodeMaster* master = referenced->GetNodeMaster();
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    LWKX_ASSERT(!master || root);
    HostElement* found = root ? FindNodeOfType(root, ID_GV_OUTPUT) : nullptr;
    HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
    if (!output)
        return false;

    // The container is surely there, since the link found above came out of it. Modes 1 and 2
    // select the second and third port of the output node; an unknown mode such as 7 falls back to
    // the first.
    const Int32 mode = data->GetInt32(REFERENCENODE_MODE, 0);
    const Int32 portId = OUTPUTNODE_FIRST_PORT + (mode == 1 || mode == 2 ? mode : 0);
    HostGraphNode* node = nullptr;
    HostGraphPort* port = nullptr;
    if (!FollowPortConnection(output->GetInPortById(portId), node, port) || !node)
        return false;
    if (!node->IsInstanceOf(ID_GV_REFERENCE)) {
        material = referenced;
        sourceNode = node;
        sourcePort = port;
        return true;
    }
    // Counting starts at 0, so a row of 32 references still resolves, and a 33rd ends the search
    // with an error. Two materials that refer to each other end here too.
    if (depth + 1 >= kMaxReferenceDepth) {
        LW_Log(LW_LOG_ERROR, "Reference node recursion limit exceeded");
        return false;
    }
    return ResolveReferenceNode(node, sourceNode, sourcePort, material, linkMode, depth + 1);
}

// ---------------------------------------------------------------- port names and walks

const LWShaderGUIInfo* GetGraphNodeShaderInfo(HostGraphNode* node)
{
    if (!node)
        return nullptr;
    if (node->IsInstanceOf(ID_GV_SHADER))
        return GetNodeContainerClassInfo(node->GetOperatorContainer());
    // The cast gives null when the node's data is of another class, and GetOSLNodeClassInfo turns
    // that into a null result.
    if (node->IsInstanceOf(ID_GV_OSLSHADER))
        return GetOSLNodeClassInfo(dynamic_cast<const OSLShaderNodeData*>(node->GetGraphNodeData()));
    return nullptr;
}

std::string GetGraphPortName(HostGraphNode* node, HostGraphPort* port)
{
    // Reads the class anew on each call. Code that names many ports of one node should keep a
    // PortNamer instead, as the walks in this unit do.
    return node && port ? InputPortName(NamerOf(node), port) : std::string();
}

std::string GetGraphOutputName(HostGraphNode* node, HostGraphPort* port)
{
    return node && port ? OutputPortName(NamerOf(node), port) : std::string();
}

HostGraphNode* FindFirstGraphObject(HostGraphNode* start, const HostString& className)
{
    if (!start)
        return nullptr;
    HostElement* found = FindNodeIf(
        start,
        [&className](HostElement* e) {
            // The search meets elements of any kind, so the conversion is tested before the node
            // is used. OSL nodes are not considered, just the plain shader nodes.
            HostGraphNode* node = e->ToGraphNode();
            return node && node->IsInstanceOf(ID_GV_SHADER) &&
                   CompareStrings(GetGraphNodeShaderClass(node), className) == 0;
        },
        true, false);
    return found ? found->ToGraphNode() : nullptr;
}

void CollectTreeNodes(HostGraphNode* start, std::vector<HostGraphNode*>& nodes)
{
    if (!start)
        return;
    // Takes in the start node, what lies below it, and the siblings after it with their subtrees.
    // Siblings before the start are not visited, so a caller wanting a whole row must pass its
    // first node.
    CollectTreeNodesBelow(start, nodes);
    for (HostGraphNode* next = start->GetNext(); next; next = next->GetNext())
        CollectTreeNodesBelow(next, nodes);
}

// Counts nodes, not wires: a noise feeding a mix feeding an output gives 3, a lone node 1 and an
// empty tree 0. Each node is measured once, so shared inputs cost no repeated walks.
int32_t LongestGraphChain(HostGraphNode* start)
{
    std::vector<HostGraphNode*> nodes;
    CollectTreeNodes(start, nodes);
    // The chain length ending at each node: 0 while the node is on the stack, so that a loop the
    // host should not have wired ends there instead of running forever.
    std::unordered_map<HostGraphNode*, int32_t> length;
    length.reserve(nodes.size());
    struct Frame {
        HostGraphNode* node;
        Int32 next;
        int32_t longest; // the longest chain ending at an input seen so far
    };
    std::vector<Frame> stack;
    int32_t longest = 0;
    for (HostGraphNode* first : nodes) {
        if (length.count(first))
            continue;
        length[first] = 0;
        stack.push_back({first, 0, 0});
        while (!stack.empty()) {
            // This reference is invalid after a push, because the vector may move its frames. The
            // rounds that push therefore touch it no more afterwards.
            Frame& frame = stack.back();
            if (frame.next >= frame.node->GetInPortCount()) {
                // One for the node itself on top of its longest input. A node without connected
                // inputs thus gets 1, and the value is handed to the frame below, which is the
                // user that was waiting for it.
                const int32_t own = frame.longest + 1;
                length[frame.node] = own;
                longest = std::max(longest, own);
                stack.pop_back();
                if (!stack.empty())
                    stack.back().longest = std::max(stack.back().longest, own);
                continue;
            }
            HostGraphNode* source = nullptr;
            HostGraphPort* sourcePort = nullptr;
            if (!FollowPortConnection(frame.node->GetInPort(frame.next++), source, sourcePort) || !source)
                continue;
            auto known = length.find(source);
            if (known != length.end()) {
                // A finished source contributes its stored length. One still on the stack
                // contributes 0, so with A and B feeding each other, starting at A gives B the
                // length 1 and A the length 2.
                frame.longest = std::max(frame.longest, known->second);
                continue;
            }
            length[source] = 0;
            stack.push_back({source, 0, 0});
        }
    }
    return longest;
}

// ---------------------------------------------------------------- levels

bool ShaderGraphLevels::Build(GraphNodeMap& map)
{
    Free();
    const std::vector<GraphNodeRecord*> records = RecordsByIndex(map);
    // Every source is looked up once: a record waits for its sources that have records (a node
    // the collection's node filter refused holds nothing back) and goes one pass after the last
    // of them, so long chains cost no pass over all records per level.
    std::unordered_map<const GraphNodeRecord*, size_t> position;
    position.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        position.emplace(records[i], i);
    // Legacy sources are found by node, the others through the map.
    std::unordered_map<const HostGraphNode*, size_t> legacyPosition;
    legacyPosition.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i]->node.IsLegacy())
            legacyPosition.emplace(records[i]->node.legacy, i);
    const auto positionOf = [&](const MaterialGraphNode& source) -> std::optional<size_t> {
        if (source.IsLegacy()) {
            auto it = legacyPosition.find(source.legacy);
            // The pointer finds the candidate quickly, but the key's own comparison has the last
            // word on whether it is the same node.
            if (it != legacyPosition.end() && records[it->second]->node == source)
                return it->second;
            return std::nullopt;
        }
        auto it = map.find(source);
        if (it == map.end())
            return std::nullopt;
        // Cannot fail: the positions were made from this same map, which the build does not add to
        // or remove from.
        return position.at(&it->second);
    };
    std::vector<std::vector<size_t>> consumers(records.size());
    std::vector<size_t> waiting(records.size(), 0);
    std::vector<size_t> ready;
    for (size_t i = 0; i < records.size(); ++i) {
        GraphNodeRecord* record = records[i];
        record->pending.clear();
        record->done = false;
        record->level = 0;
        record->inputCount = 0;
        for (const MaterialGraphNode& source : record->sources) {
            // A source without a record is not counted. Counting it would keep the record waiting
            // forever, as nothing would ever lower the count again.
            if (const std::optional<size_t> at = positionOf(source)) {
                consumers[*at].push_back(i);
                // The count matches the number of entries in the consumer lists, because the
                // sources are a set. A record that feeds itself waits for itself and so is never
                // placed.
                ++waiting[i];
            }
        }
        if (waiting[i] == 0)
            ready.push_back(i);
    }
    size_t placed = 0;
    for (uint32_t pass = 0; !ready.empty(); ++pass) {
        std::sort(ready.begin(), ready.end()); // collection-index order
        std::vector<size_t> next;
        std::vector<GraphNodeRecord*> level;
        level.reserve(ready.size());
        for (size_t i : ready) {
            GraphNodeRecord* record = records[i];
            record->done = true;
            record->level = pass;
            level.push_back(record);
            // The count reaches zero with the last placed source, so each consumer is queued just
            // once and lands one level after that source. It goes into the next list, as adding it
            // to the current one would put both on the same level.
            for (size_t consumer : consumers[i])
                if (--waiting[consumer] == 0)
                    next.push_back(consumer);
        }
        placed += ready.size();
        levels.push_back(std::move(level));
        ready = std::move(next);
    }
    // What a record left waiting still waits for: its recorded sources not placed.
    for (GraphNodeRecord* record : records) {
        if (record->done)
            continue;
        for (const MaterialGraphNode& source : record->sources)
            if (const std::optional<size_t> at = positionOf(source); at && !records[*at]->done)
                record->pending.insert(source);
    }
    // Records left waiting sit on a loop or behind one.
    return !records.empty() && placed == records.size();
}

void ShaderGraphLevels::Free()
{
    // Clearing alone would keep the outer vector's memory. The records belong to the map and are
    // not touched.
    levels.clear();
    levels.shrink_to_fit();
}

void ShaderGraphLevels::SortByIndex()
{
    // Restores the collection order within the levels. SinkNodesToLatestLevel appends a moved
    // record to the end of its new level, so a caller needing this order afterwards has to sort
    // again.
    for (auto& level : levels)
        std::stable_sort(level.begin(), level.end(),
                         [](const GraphNodeRecord* a, const GraphNodeRecord* b) { return a->index < b->index; });
}

// Moves each placed record to the level just before its first user, or to the last level if it has
// none there. Needs a finished build, since it trusts the stored level numbers. No level runs
// empty: a record in the last level has a source in the one before, and so on back to the first,
// and such records stay where they are.
void SinkNodesToLatestLevel(GraphNodeMap& map, ShaderGraphLevels& levels)
{
    const std::vector<GraphNodeRecord*> records = RecordsByIndex(map);
    auto& rows = levels.levels;
    for (int pass = 0; pass < kMaxSinkPasses; ++pass) {
        int moved = 0;
        for (GraphNodeRecord* record : records) {
            const size_t from = record->level;
            const size_t count = rows.size();
            // Covers a record already in the last level and also an empty set of levels, for which
            // count - 1 below would wrap around.
            if (from + 1 >= count)
                continue;
            size_t target = count - 1;
            // The first level with a user sets the limit. For a record in level 0 whose only user
            // is in level 3, the target is 2; if the next level uses it, the target equals its own
            // level and it stays.
            for (size_t c = from + 1; c < count; ++c) {
                const auto& row = rows[c];
                const bool used = std::any_of(row.begin(), row.end(), [record](const GraphNodeRecord* user) {
                    return user->sources.count(record->node) != 0;
                });
                if (used) {
                    target = c - 1;
                    break;
                }
            }
            if (target == from)
                continue;
            auto& row = rows[from];
            auto it = std::find(row.begin(), row.end(), record);
            // A record that is not in its level's row was not placed by the build.
            if (it == row.end())
                continue;
            row.erase(it);
            // The stored level must change together with the row, as later sweeps look for the
            // record in the row this number names.
            record->level = uint32_t(target);
            rows[target].push_back(record);
            ++moved;
        }
        // Moving a user later can make room for its sources, so the sweeps are repeated until one
        // of them changes nothing.
        if (moved == 0)
            return;
    }
}

bool StringDiffersFromText(const HostString& text, const char* utf8)
{
    // A null text is compared as an empty one.
    return CompareStrings(text, CStrToHostString(utf8 ? utf8 : "")) != 0;
}

namespace {

void AppendGraphNodeSignature(std::string& text, HostGraphNode* node, bool withUid)
{
    text += HostToStdString(node->GetName());
    text += '{';
    if (withUid) {
        AppendUniqueIdHex(text, node->GetMarker());
        text += '|';
    }
    // The dirty sum makes the text change when the node does, even if its name stays. For a node
    // "Noise" with the sum 17 the result is "Noise{17}", or the id in hex and a bar before the 17
    // when the id is wanted.
    text += std::to_string(ObjectDirtySum(node));
    text += '}';
}

} // namespace

std::string GraphNodeSignature(HostGraphNode* node, bool withUid)
{
    std::string text;
    AppendGraphNodeSignature(text, node, withUid);
    return text;
}

// Gives one entry per node with the wires that enter it, such as "Mix{5}[Noise{3}.out->color|]".
// The wires are in port order, the entries sorted by their text, so the result does not depend on
// the order of the nodes in the tree. Comparing it with an earlier result shows whether the graph
// has changed.
std::string DescribeGraphConnections(HostGraphNode* root, bool withUid)
{
    std::vector<HostGraphNode*> nodes;
    if (root)
        CollectTreeNodes(root, nodes);
    // The editor computes this every tick: each node's signature and class are read once, however
    // many inputs it feeds.
    struct Known {
        std::string signature;
        PortNamer namer;
    };
    std::unordered_map<HostGraphNode*, Known> known;
    known.reserve(nodes.size());
    const auto knownOf = [&](HostGraphNode* node) -> const Known& {
        auto [it, fresh] = known.try_emplace(node);
        if (fresh) {
            AppendGraphNodeSignature(it->second.signature, node, withUid);
            it->second.namer = NamerOf(node);
        }
        return it->second;
    };
    std::vector<std::string> entries;
    entries.reserve(nodes.size());
    for (HostGraphNode* node : nodes) {
        // Stays valid while knownOf adds the sources below, since an unordered map keeps its
        // elements in place when it grows. A container that moves its elements could not be used
        // here.
        const Known& self = knownOf(node);
        std::string entry = self.signature;
        entry += '[';
        for (Int32 i = 0; i < node->GetInPortCount(); ++i) {
            HostGraphPort* port = node->GetInPort(i);
            HostGraphNode* source = nullptr;
            HostGraphPort* sourcePort = nullptr;
            if (!port || !FollowPortConnection(port, source, sourcePort) || !source || !sourcePort)
                continue;
            const Known& from = knownOf(source);
            entry += from.signature;
            entry += '.';
            entry += OutputPortName(from.namer, sourcePort);
            entry += "->";
            entry += InputPortName(self.namer, port);
            entry += '|';
        }
        entry += ']';
        entries.push_back(std::move(entry));
    }
    // An ordered set of the entries: byte order, equal entries once.
    std::sort(entries.begin(), entries.end());
    // Removes neighbouring equals only, so it depends on the sort just before.
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    size_t size = 0;
    for (const std::string& e : entries)
        size += e.size();
    std::string text;
    text.reserve(size);
    for (const std::string& e : entries)
        text += e;
    return text;
}

bool HasConnectedOutputs(HostGraphNode* node)
{
    if (!node)
        return false;
    for (Int32 i = 0; i < node->GetOutPortCount(); ++i) {
        const HostGraphPort* port = node->GetOutPort(i);
        for (Int32 d = 0; port && d < port->GetConnectionCount(); ++d) {
            HostGraphNode* target = nullptr;
            HostGraphPort* targetPort = nullptr;
            // A connection that does not lead to a node is passed over and the next one tried, so
            // a positive connection count alone is not taken as proof.
            if (port->GetDestination(d, target, targetPort) && target)
                return true;
        }
    }
    return false;
}

// Finds the nodes whose results nobody uses, in tree order. With siblings set, the whole row from
// start on is searched, each node with its subtree. The skipped node is left out itself, but its
// children are still considered.
void CollectEndNodes(HostGraphNode* start, std::vector<HostGraphNode*>& out, HostGraphNode* skip, bool siblings)
{
    std::vector<HostGraphNode*> nodes;
    for (HostGraphNode* node = start; node; node = siblings ? node->GetNext() : nullptr) {
        // The node and its children depth first (CollectTreeNodes walks siblings too).
        nodes.push_back(node);
        if (HostGraphNode* down = node->GetDown())
            CollectTreeNodes(down, nodes);
        // Without siblings the search ends after the start node and what lies below it.
        if (!siblings)
            break;
    }
    for (HostGraphNode* node : nodes)
        if (node != skip && (node->IsInstanceOf(GVbase) || node->IsInstanceOf(GVgroup)) && !HasConnectedOutputs(node))
            out.push_back(node);
}

namespace {

constexpr double kColumnGap = 50.0;
constexpr double kRowGap = 20.0;

// The view's flags the arrangement sets beside a node's rectangle.
enum : Int32 {
    NODEVIEW_FLAG_A = 118,
    NODEVIEW_FLAG_B = 105,
    NODEVIEW_FLAG_C = 119,
};

// The host's rectangle (a size it cannot draw reads as the default 100 x 40) and the flags.
void WriteNodeRect(HostGraphNode* node, const NodeViewRect& r)
{
    WriteNodeViewRect(*node, r);
    BaseContainer* data = node->GetNodeData();
    const BaseContainer* oldView = data->GetContainer(NODERECT_CONTAINER);
    // The view settings and the rectangle inside them are copied, changed and put back, inner one
    // first. Starting from empty containers instead would throw away the other settings stored
    // there.
    BaseContainer view = oldView ? *oldView : BaseContainer();
    const BaseContainer* oldRect = view.GetContainer(NODERECT_SUB);
    BaseContainer rect = oldRect ? *oldRect : BaseContainer();
    rect.SetBool(NODEVIEW_FLAG_A, false);
    rect.SetBool(NODEVIEW_FLAG_B, true);
    rect.SetBool(NODEVIEW_FLAG_C, true);
    view.SetContainer(NODERECT_SUB, rect);
    data->SetContainer(NODERECT_CONTAINER, view);
}

} // namespace

// Lays out each end node with its sources in columns, sources to the left, and puts the graphs
// below one another. Returns false when there is nothing to arrange or when a graph has a loop. In
// the latter case the graphs before it keep their new places and those after it are not touched.
bool ArrangeGraphNodes(HostGraphNode* root, HostDocument* document, bool withUndo)
{
    std::vector<HostGraphNode*> ends;
    if (root)
        CollectEndNodes(root, ends, root, true);
    if (ends.empty())
        return false;
    // Output nodes first, then by type; the walk order keeps equal types apart, never an address.
    std::stable_sort(ends.begin(), ends.end(), [](HostGraphNode* a, HostGraphNode* b) {
        const bool ao = a->IsInstanceOf(ID_GV_OUTPUT), bo = b->IsInstanceOf(ID_GV_OUTPUT);
        if (ao != bo)
            return ao;
        return a->GetType() < b->GetType();
    });
    // The root is not null here, because without one there would be no end nodes. The test for the
    // node master allows its use in the next step without another check.
    const bool undo = withUndo && document && root->GetNodeMaster();
    if (undo) {
        document->StartUndo();
        if (HostElement* owner = root->GetNodeMaster()->GetOwner())
            document->AddUndo(UNDOTYPE_CHANGE, owner);
    }
    bool ok = true;
    double top = 0.0;
    for (HostGraphNode* end : ends) {
        GraphNodeMap map;
        int32_t counter = 0;
        map.CollectShaderGraphNodes(end, &counter, nullptr, nullptr, false, std::string(), false, false);
        ShaderGraphLevels levels;
        if (!levels.Build(map)) {
            // Leaves the loop instead of returning, so that the undo step opened above is still
            // closed at the end.
            ok = false;
            break;
        }
        levels.SortByIndex();
        SinkNodesToLatestLevel(map, levels);
        double x = 0.0, bottom = top;
        for (const std::vector<GraphNodeRecord*>& level : levels.levels) {
            // The column's width is known only after all its nodes have been read, so the
            // rectangles are gathered first and written in a second loop.
            std::vector<std::pair<HostGraphNode*, NodeViewRect>> placed;
            double y = top, columnWidth = 0.0;
            for (GraphNodeRecord* record : level) {
                HostGraphNode* node = record->node.legacy;
                if (!node)
                    continue;
                NodeViewRect r = ReadNodeViewRect(*node);
                r.left = x;
                r.top = y;
                // With heights 40 and 60 from a top of 0, the nodes stand at 0 and 60 and the
                // bottom becomes 140. The next graph starts there, below the tallest column of
                // this one.
                y += r.height + kRowGap;
                columnWidth = std::max(columnWidth, r.width);
                bottom = std::max(bottom, r.top + r.height + kRowGap);
                placed.emplace_back(node, r);
            }
            for (auto& [node, r] : placed) {
                // The undo entry has to be made before the rectangle is written, as it must hold
                // the old position.
                if (undo)
                    document->AddUndo(UNDOTYPE_CHANGE, node);
                r.width = columnWidth;
                WriteNodeRect(node, r);
            }
            // All nodes of a column get the width of the widest, so a column 100 wide at 0 puts
            // the next one at 150.
            x += columnWidth + kColumnGap;
        }
        top = bottom;
    }
    if (undo)
        document->EndUndo();
    return ok;
}

// Describes the graph behind the first output node found, level by level, as in
// "[Noise{3}]>[Mix{5}(Noise.out->color)]>[Output{1}(Mix.out->surface)]". The text is empty when
// there is no output node or when the graph contains a loop, so a caller cannot tell these two
// apart.
std::string DescribeShaderGraph(HostGraphNode* node, bool withUid)
{
    HostElement* found = node ? FindNodeOfType(node, ID_GV_OUTPUT) : nullptr;
    HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
    if (!output)
        return std::string();
    // The editor computes this every tick. The output's graph is found as the node collection
    // finds it (depth first, inputs in port order, a node numbered when first reached) and levelled
    // as the level build does, without the records a translation needs; each wire is followed once.
    struct Input {
        HostGraphPort* port;
        size_t source;
        HostGraphPort* sourcePort;
    };
    struct Entry {
        HostGraphNode* node;
        std::vector<Input> inputs;
    };
    std::vector<Entry> entries{{output, {}}};
    std::unordered_map<HostGraphNode*, size_t> number{{output, 0}};
    struct Frame {
        // Frames and inputs refer to entries by number, because the vector of entries grows during
        // the walk and pointers into it would not last.
        size_t entry;
        Int32 next;
    };
    std::vector<Frame> stack{{0, 0}};
    while (!stack.empty()) {
        const size_t at = stack.back().entry;
        HostGraphNode* n = entries[at].node;
        if (stack.back().next >= n->GetInPortCount()) {
            stack.pop_back();
            continue;
        }
        HostGraphPort* port = n->GetInPort(stack.back().next++);
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        if (!FollowPortConnection(port, source, sourcePort) || !source || !sourcePort)
            continue;
        // A new source gets the number its entry is about to have. The entry must therefore be
        // appended right after, before another number is handed out.
        const auto [it, fresh] = number.try_emplace(source, entries.size());
        // Noted for known sources too, so each wire appears in the text even if its source was
        // reached earlier.
        entries[at].inputs.push_back({port, it->second, sourcePort});
        if (fresh) {
            entries.push_back({source, {}});
            stack.push_back({it->second, 0});
        }
    }
    // Levels: a node one pass after the last of its sources, each level in collection order; a
    // node left waiting sits on a loop or behind one.
    const size_t count = entries.size();
    std::vector<std::vector<size_t>> consumers(count);
    std::vector<size_t> waiting(count, 0);
    std::vector<size_t> ready;
    for (size_t i = 0; i < count; ++i) {
        std::vector<size_t> sources;
        for (const Input& in : entries[i].inputs)
            sources.push_back(in.source);
        std::sort(sources.begin(), sources.end());
        // A source wired to two inputs stands twice in the list. Counted twice but listed once as
        // a source, it would leave the node waiting forever, so the duplicates go before both are
        // filled.
        sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
        for (size_t source : sources)
            consumers[source].push_back(i);
        waiting[i] = sources.size();
        if (sources.empty())
            ready.push_back(i);
    }
    std::vector<std::vector<size_t>> levels;
    size_t placed = 0;
    while (!ready.empty()) {
        std::sort(ready.begin(), ready.end());
        std::vector<size_t> next;
        for (size_t i : ready)
            for (size_t consumer : consumers[i])
                if (--waiting[consumer] == 0)
                    next.push_back(consumer);
        // The size has to be added before the list is moved into the levels, since nothing can be
        // relied on in it afterwards.
        placed += ready.size();
        levels.push_back(std::move(ready));
        ready = std::move(next);
    }
    // Nodes on a loop never come free, so fewer are placed than were found.
    if (placed != count)
        return std::string();
    // A source's name and its output ports' names are read once, however many inputs it feeds.
    std::vector<std::string> names(count);
    for (size_t i = 0; i < count; ++i)
        names[i] = HostToStdString(entries[i].node->GetName());
    std::unordered_map<HostGraphPort*, std::string> outputNames;
    const auto outputName = [&](HostGraphPort* port) -> const std::string& {
        auto [it, fresh] = outputNames.try_emplace(port);
        if (fresh)
            it->second = HostToStdString(port->GetName());
        return it->second;
    };
    std::string text, portName;
    for (size_t l = 0; l < levels.size(); ++l) {
        if (l > 0)
            text += ">";
        text += "[";
        for (size_t k = 0; k < levels[l].size(); ++k) {
            const Entry& e = entries[levels[l][k]];
            if (k > 0)
                text += "|";
            AppendGraphNodeSignature(text, e.node, withUid);
            for (size_t i = 0; i < e.inputs.size(); ++i) {
                const Input& in = e.inputs[i];
                text += i == 0 ? "(" : ", ";
                text += names[in.source];
                text += '.';
                text += outputName(in.sourcePort);
                text += "->";
                // Reuses one string for the input names, which saves an allocation for each wire
                // in a function that runs on every tick.
                HostToStdStringAssign(portName, in.port->GetName());
                text += portName;
            }
            if (!e.inputs.empty())
                text += ')';
        }
        text += "]";
    }
    return text;
}

// Adds the element to the graph shown in a node view, at the given view position and as a single
// undo step. If the view, its owner's document or the root is not available, it returns false
// before anything has been changed or an undo step opened.
bool AddShaderToLegacyGraph(HostNodeView* view, Int32 x, Int32 y, HostElement* element)
{
    HostNodeMaster* master = view ? view->GetNodeMaster() : nullptr;
    HostElement* owner = master ? master->GetOwner() : nullptr;
    HostDocument* document = owner ? owner->GetDocument() : nullptr;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!master || !element || !document || !root)
        return false;
    HostGraphNode* under = view->FindNodeAt(root, x, y);
    // Dropping onto a group puts the new nodes inside it. Any other node under the pointer, or
    // none, means the root.
    HostGraphNode* parent = under && under->IsGroupNode() ? under : root;
    const GraphViewReceiver select = [view](HostGraphNode* node) { view->SelectNode(node, NODESELECT_ADD); };
    document->StartUndo();
    // Clears the selection before the build, whose receiver adds to it node by node. That leaves
    // the new nodes as the selected ones.
    view->DeselectAll();
    BuildSubstanceGraph(element, parent, true, x, y, &select);
    document->EndUndo();
    return true;
}
