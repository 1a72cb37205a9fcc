/*
 * Turns a material's node graph into a flat map of records that tell which node output feeds which
 * input, for both the legacy graph form and the node-space form. The walk starts at one node,
 * follows each input port to its source, records the source, walks it in turn and then links the
 * two. Reference nodes can be replaced by the node that feeds the chosen output of the material
 * they point to, across several materials if needed. The ordering of the node keys decides which
 * nodes count as already recorded, so it ends cycles and stops shared sources from being walked
 * twice. Separate helpers tell node-based materials apart and descend from a group node to the
 * inner node to preview.
 */
#include "nodes/NMaterialGraph.h"
#include "nodes/NGraphNode.h"
#include "nodes/NNodeUtils.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "ShaderGraph.h"
#include "ShaderInfo.h"
#include "base/Names.h"
#include "base/Utils.h"
#include "nodes/NNodeShaderRegistry.h"

#include <lw/lwcore.h>

#include <algorithm>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NMaterialGraph";
constexpr const char* kOutputNodeId = "lorvane4kx.node.output";
constexpr const char* kReferenceNodeId = "lorvane4kx.node.reference";
// Tested with IsInstanceOf before a linked element is used as a material.
constexpr Int32 kHostMaterialType = 5702;
constexpr Int32 kStandardMaterialType = 5703;
// The nesting at which a chain of reference nodes is taken for a loop: 31 further reference
// nodes after the first are followed.
constexpr int32_t kReferenceDepthLimit = 32;

std::string PathText(const NodePath& path)
{
    // Ids are joined with a slash between them: "a" and "b" give "a/b", and an empty path gives an
    // empty string.
    std::string text;
    for (const Id& id : path) {
        if (!text.empty())
            text += '/';
        text += id.GetString();
    }
    return text;
}

bool IsNodeMaterialOfSpace(HostMaterial* material)
{
    // The null test must come first; the exact type is then compared before the host is asked
    // about the node space.
    return material && material->GetType() == kStandardMaterialType && HostMaterialHasNodeSpace(material, Id(kNodeSpaceId));
}

// The element's document, or the element itself when it is one.
HostDocument* DocumentOf(HostElement* element)
{
    if (!element)
        return nullptr;
    if (auto* document = dynamic_cast<HostDocument*>(element))
        return document;
    return element->GetDocument();
}

// A legacy link to a material: in the element's document; with the link flag the host may answer
// from its active document as well (a preview copy links the originals).
HostMaterial* ResolveLegacyMaterialLink(HostElement* element, const HostLink& link, bool linkFlag)
{
    // The element's own document has priority; the active document is asked only after that lookup
    // found nothing.
    HostDocument* document = DocumentOf(element);
    HostElement* found = document ? document->ResolveLink(link) : nullptr;
    if (!found && linkFlag) {
        HostServices* host = kx::Host();
        HostDocument* active = host ? host->GetActiveDocument() : nullptr;
        // Skips a second, pointless lookup when the active document is the one already searched.
        if (active && active != document)
            found = active->ResolveLink(link);
    }
    // A link can name some other kind of element, so the type is checked before the conversion.
    if (!found || !found->IsInstanceOf(kHostMaterialType))
        return nullptr;
    return found->ToMaterial();
}

// The referenced material and the index of its output a reference node names; false when there is
// none.
bool FindReferencedMaterial(HostElement* element, const MaterialGraphNode& reference, bool linkFlag,
                            HostMaterial*& material, Int64& index)
{
    // The two forms store the reference differently: a legacy node keeps link and output index in
    // its settings container, a graph node in two input ports. On failure index may already be
    // written, so callers must use material and index only after a true result.
    if (reference.IsLegacy()) {
        if (!reference.legacy->IsInstanceOf(ID_GV_REFERENCE))
            ReportAssertion(kAssertFile, __LINE__);
        const BaseContainer* settings = reference.legacy->GetOperatorContainer();
        const HostVariant* stored = settings ? settings->Find(REFERENCENODE_LINK) : nullptr;
        const HostLink link = stored ? stored->GetLink() : HostLink();
        // A missing container or entry also yields an empty link, so past this return settings is
        // known to be non-null and can be read for the index.
        if (link.IsEmpty())
            return false;
        index = settings->GetInt32(REFERENCENODE_MODE, 0);
        material = ResolveLegacyMaterialLink(element, link, linkFlag);
        return material != nullptr;
    }
    if (!reference.IsReferenceNode())
        ReportAssertion(kAssertFile, __LINE__);
    const Data source = GetInputPortValue(reference.graphNode, Id(kReferenceSourcePort));
    Result<Int64> read = source.Get<Int64>();
    if (read.IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    index = *read;
    const Data object = GetInputPortValue(reference.graphNode, Id(kReferenceObjectPort));
    // The pointer is null when the port holds no object link; an empty link is then looked up,
    // which ends in the false return below.
    const zentor::ObjectLink* link = object.GetPtr<zentor::ObjectLink>();
    HostMaterial* found = ResolveNodeMaterialLink(element, Id(kNodeSpaceId), link ? *link : zentor::ObjectLink{}, linkFlag);
    if (!found || !found->IsInstanceOf(kHostMaterialType))
        return false;
    material = found;
    return true;
}

// The source of output index 0, 1 or 2 of a legacy graph material's output node.
bool ResolveLegacyMaterialOutput(HostMaterial* material, Int64 index, MaterialGraphNode& node, NodeRefPair& port)
{
    // Finds the output node below the root, takes its input for the index and follows the
    // connection one step to the node that feeds it. The two results are written only once
    // everything was found.
    HostNodeMaster* master = GetGraphMaterialNodeMaster(material);
    if (!master)
        return false;
    HostGraphNode* root = master->GetRoot();
    if (!root) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    HostElement* found = FindNodeOfType(root, ID_GV_OUTPUT);
    HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
    // The range check precedes the narrowing to Int32 and the id arithmetic: index 2 reads port
    // OUTPUTNODE_FIRST_PORT + 2, and index 3 is refused.
    if (!output || index < 0 || index > 2)
        return false;
    HostGraphPort* input = output->GetInPortById(Int32(OUTPUTNODE_FIRST_PORT + index));
    if (!input || input->GetConnectionCount() <= 0)
        return false;
    HostGraphNode* sourceNode = nullptr;
    HostGraphPort* sourcePort = nullptr;
    if (!FollowPortConnection(input, sourceNode, sourcePort) || !sourceNode || !sourcePort)
        return false;
    node = MaterialGraphNode(sourceNode);
    // Resets the pair first so that no graph-form port from an earlier use stays beside the legacy
    // handles.
    port = NodeRefPair();
    port.legacyNode = sourceNode;
    port.legacyPort = sourcePort;
    return true;
}

// The source of output index 0, 1 or 2 ("surface", "displacement", "environment") of a node
// material's output node.
bool ResolveNodeMaterialOutput(HostMaterial* material, Int64 index, MaterialGraphNode& node, NodeRefPair& port)
{
    GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kNodeSpaceId));
    Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    const GraphNode output = FindNodeByTemplateId(*root, Id(kOutputNodeId));
    // The index comes from a value stored in the scene, so it is bounded before it is cast and
    // mapped to a port id.
    if (!GraphNodeIsValid(output) || index < 0 || index > 2)
        return false;
    Result<GraphNode> inputs = GraphNodeGetInputs(output);
    Result<GraphNode> input =
        inputs.IsOk() ? GraphNodeFindChild(*inputs, OutputNodePortId(Int32(index))) : Result<GraphNode>(inputs.GetError());
    if (input.IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    // A lookup that succeeds with an empty handle means the output node has no such port; that is
    // an ordinary false, not an assertion.
    if (!GraphNodeIsValid(*input))
        return false;
    NodeRefPair given;
    given.port = *input;
    Result<NodeRefPair> source = ResolvePortSource(given);
    if (source.IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    // ResolvePortSource hands back the port it was given when nothing feeds it, so an equal port
    // means an unconnected output.
    if (source->port == given.port)
        return false;
    port = *source;
    node = port.GetOwnerNode();
    return !node.IsEmpty();
}

// True when the source the walk reached is the input port itself (nothing feeds it).
bool IsSamePort(const NodeRefPair& a, const NodeRefPair& b)
{
    // Comparing the handles of both forms lets one test serve legacy and graph ports, as the
    // handles of the unused form are equal on both sides.
    return a.legacyPort == b.legacyPort && a.legacyNode == b.legacyNode && a.port == b.port;
}

} // namespace

// ---------------------------------------------------------------- keys and ports

MaterialGraphNode::MaterialGraphNode(const GraphNode& node) : graphNode(node)
{
    // The path text is taken once here, because operator< and GetName use it repeatedly while the
    // node serves as a map key.
    m_path = GetNodePathText(node);
}

// Copies the marker bytes so that the key can still be ordered after the host node is gone. The
// length is passed explicitly, which keeps zero bytes inside the marker.
MaterialGraphNode::MaterialGraphNode(HostGraphNode* node) : legacy(node)
{
    if (node) {
        const HostMarker& marker = node->GetMarker();
        m_marker.assign(reinterpret_cast<const char*>(marker.GetBytes()), size_t(marker.GetSize()));
    }
}

// Legacy nodes are named by the hex form of their marker, graph nodes by their path. The legacy
// branch reads the live node, not the recorded bytes, so the node must still exist here, unlike in
// operator<.
std::string MaterialGraphNode::GetName() const
{
    if (IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return std::string();
    }
    return legacy ? UniqueIdHex(legacy->GetMarker()) : m_path;
}

bool MaterialGraphNode::IsReferenceNode() const
{
    if (IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    return legacy ? legacy->IsInstanceOf(ID_GV_REFERENCE) : IsReferenceNodeId(GetNodeTemplateId(graphNode));
}

// An empty node answers false without an assertion, so this may be asked of a key that names
// nothing.
bool MaterialGraphNode::IsRendererNode() const
{
    if (legacy)
        return IsShaderGraphNode(legacy);
    return !graphNode.IsEmpty() && (IsLorvaneNode(graphNode) || IsColorTypeNode(graphNode) != nullptr);
}

bool MaterialGraphNode::IsOutputNode() const
{
    if (legacy)
        return legacy->IsInstanceOf(ID_GV_OUTPUT);
    // The leading :: selects the free function; inside the class the plain name would find this
    // member instead.
    return !graphNode.IsEmpty() && ::IsOutputNode(graphNode);
}

// Gives the map its key order, and two keys that are neither less nor greater are the same node.
// Empty keys rank 0, legacy nodes 1 and graph nodes 2, so a legacy node sorts before a graph node
// whatever its marker. Any field added here must keep this a strict weak ordering, or lookups in
// the map break.
bool MaterialGraphNode::operator<(const MaterialGraphNode& other) const
{
    const int form = legacy ? 1 : graphNode.IsEmpty() ? 0 : 2;
    const int otherForm = other.legacy ? 1 : other.graphNode.IsEmpty() ? 0 : 2;
    if (form != otherForm)
        return form < otherForm;
    if (form == 1) {
        // Bytewise on the recorded ids: the nodes themselves may be gone.
        if (m_marker != other.m_marker)
            return m_marker < other.m_marker; // char traits compare as unsigned bytes
        // Breaks a tie between nodes with equal markers. std::less is used because the built-in <
        // does not promise an order for unrelated pointers.
        return std::less<HostGraphNode*>()(legacy, other.legacy);
    }
    if (form == 2) {
        if (const int order = m_path.compare(other.m_path))
            return order < 0;
        // Equal paths can occur in the graphs of two materials, so the graph itself has to take
        // part in the key.
        if (graphNode.GetGraph() != other.graphNode.GetGraph())
            return std::less<GraphModel*>()(graphNode.GetGraph().get(), other.graphNode.GetGraph().get());
        return graphNode.GetItem() < other.graphNode.GetItem();
    }
    return false;
}

// A port has no direct record of its node in the graph form; the nearest ancestor of the node kind
// is taken. A failed lookup gives an empty node, which the walk skips.
MaterialGraphNode NodeRefPair::GetOwnerNode() const
{
    if (legacyNode)
        return MaterialGraphNode(legacyNode);
    if (port.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return MaterialGraphNode();
    }
    Result<GraphNode> owner = GraphNodeGetAncestor(port, kGraphNode);
    return owner.IsOk() ? MaterialGraphNode(*owner) : MaterialGraphNode();
}

// Fills just one of the two fields: the numeric id for a legacy port, the template id text for a
// graph port.
PortKey NodeRefPair::GetPortKey() const
{
    PortKey key;
    if (legacyPort)
        key.legacyId = legacyPort->GetMainId();
    else
        key.id = GetNodeBaseTemplateId(port).GetString();
    return key;
}

std::string GetNodePathText(const GraphNode& node)
{
    // A query scope may keep facts about a node; without one, kept is null and the path is read
    // from the host on each call.
    NodeQueryScope::Facts* kept = NodeQueryScope::Kept(node);
    if (kept && kept->pathRead)
        return kept->pathText;
    Result<NodePath> path = GraphNodeGetPath(node);
    std::string text = path.IsOk() ? PathText(*path) : std::string();
    if (kept) {
        // A separate flag marks the read, since an empty text is a valid kept answer: a failed
        // path read is remembered too and not repeated.
        kept->pathRead = true;
        kept->pathText = text;
    }
    return text;
}

// ---------------------------------------------------------------- walk

namespace {

// One node of the walk on its explicit stack: the record, its input ports and the input whose
// source is being walked above it. Chains of thousands of nodes would overflow a thread's stack
// with one call level a node.
struct WalkFrame {
    MaterialGraphNode node;
    // Points into the map, so it stays valid when the frame itself is moved by the growing stack.
    GraphNodeRecord* record = nullptr;
    // Put before the names of this node and its sources; it grows with each reference that is
    // followed.
    std::string prefix;
    std::vector<NodeRefPair> ports;
    // Index of the next port to resolve; it is advanced before the port is handled, so a skipped
    // input is not visited again.
    size_t next = 0;
    // Set while input, source, sourcePort and alias describe a link still to be made;
    // LinkWalkInput clears it.
    bool linkPending = false;
    NodeRefPair input;
    MaterialGraphNode source;
    NodeRefPair sourcePort;
    // Name of the reference node that was replaced by source; empty for a direct connection.
    std::string alias;
};

// Records the node and lists its inputs; false when the node is not walked (already recorded,
// refused, or its inputs could not be listed).
bool EnterWalkNode(GraphNodeMap& map, const MaterialGraphNode& node, int32_t& counter,
                   const MaterialGraphNodeFilter& nodeFilter, const std::string& prefix, WalkFrame& frame)
{
    if (node.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    // The record is made before the inputs are walked, so a cycle back to a node under way ends
    // here or at the same test in the walk.
    if (map.count(node))
        return false;
    if (nodeFilter && !nodeFilter(node))
        return false;
    // Map entries stay where they are while later nodes are added.
    GraphNodeRecord& record = map.emplace(node, GraphNodeRecord{}).first->second;
    record.node = node;
    record.name = prefix + node.GetName();
    // The number is taken on entry, only for nodes that get a record, so refused nodes leave no
    // gaps.
    record.index = counter++;
    record.inputCount = 0;
    record.aliasNames.clear();

    frame.node = node;
    frame.record = &record;
    frame.prefix = prefix;
    if (node.IsLegacy()) {
        for (Int32 i = 0; i < node.legacy->GetInPortCount(); ++i) {
            NodeRefPair p;
            p.legacyNode = node.legacy;
            p.legacyPort = node.legacy->GetInPort(i);
            frame.ports.push_back(p);
        }
        return true;
    }
    Result<GraphNode> inputs = GraphNodeGetInputs(node.graphNode);
    Result<void> listed = inputs.IsError() ? Result<void>(inputs.GetError())
                                           : GraphNodeGetChildren(
                                                 *inputs,
                                                 [&](const GraphNode& child) -> Result<bool> {
                                                     NodeRefPair p;
                                                     p.port = child;
                                                     frame.ports.push_back(p);
                                                     return true;
                                                 },
                                                 kGraphInputPort);
    if (listed.IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        // The record stays in the map although the node is not walked further, so the node that
        // reached it can still link to it.
        return false;
    }
    return true;
}

// The link of the frame's pending input to its source's record, once the source was walked.
void LinkWalkInput(GraphNodeMap& map, WalkFrame& frame)
{
    // Cleared before the early return below, so a refused source is not tried again in the next
    // round.
    frame.linkPending = false;
    // A source the node filter refused has no record: it is dropped like a refused connection.
    auto sourceRecord = map.find(frame.source);
    if (sourceRecord == map.end())
        return;
    GraphNodeRecord& self = *frame.record;
    self.sources.insert(frame.source);
    // One node may be reached through several reference nodes; each of their names is collected on
    // the target's record.
    if (!frame.alias.empty())
        sourceRecord->second.aliasNames.insert(frame.alias);

    const PortKey inputKey = frame.input.GetPortKey();
    std::string inputName;
    if (frame.input.legacyPort) {
        inputName = GetGraphPortName(frame.node.legacy, frame.input.legacyPort);
    } else {
        // Graph ports are keyed by their template id, legacy ports by the name the lookup above
        // gives.
        inputName = inputKey.id;
    }
    GraphInputLink link;
    link.source = frame.source;
    link.sourcePort = frame.sourcePort;
    link.sourcePortKey = frame.sourcePort.GetPortKey();
    link.outputName = GetSourcePortOutputName(frame.source, frame.sourcePort);
    link.inputPortKey = inputKey;
    link.sourceIndex = sourceRecord->second.index;
    // Assigns rather than inserts: if two inputs share a name, the later one in port order
    // replaces the earlier.
    self.inputs[inputName] = std::move(link);
}

} // namespace

// Map and counter are added to, not reset, so several walks can share them and a start node that
// is already recorded returns at once. With the counter at 0, a node A fed by B and then C, where
// B is fed by D, gives A 0, B 1, D 2 and C 3.
void WalkMaterialGraph(GraphNodeMap& map, HostElement* element, const MaterialGraphNode& start, int32_t& counter,
                       const MaterialGraphNodeFilter& nodeFilter, const MaterialGraphConnectionFilter& connectionFilter,
                       bool followReferences, const std::string& prefix, bool linkFlag)
{
    std::vector<WalkFrame> stack(1);
    if (!EnterWalkNode(map, start, counter, nodeFilter, prefix, stack.back()))
        return;
    // Depth first, inputs in port order: a source is walked completely before the next input of
    // the node that reached it, which numbers the nodes as a recursive walk does.
    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        // The source's frame has been popped by now, or was never pushed. This must run before the
        // end-of-ports test, or the link of the last input would be lost.
        if (frame.linkPending)
            LinkWalkInput(map, frame);
        if (frame.next >= frame.ports.size()) {
            stack.pop_back();
            continue;
        }
        const NodeRefPair input = frame.ports[frame.next++];
        // Counts the input before it is resolved, so unconnected and filtered inputs are included:
        // five ports with two connected give 5.
        ++frame.record->inputCount;
        Result<NodeRefPair> resolved = ResolvePortSource(input);
        if (resolved.IsError()) {
            // Ends the walk of this node; the nodes that reached it go on.
            ReportAssertion(kAssertFile, __LINE__);
            stack.pop_back();
            continue;
        }
        if (IsSamePort(*resolved, input))
            continue;
        NodeRefPair sourcePort = *resolved;
        MaterialGraphNode source = sourcePort.GetOwnerNode();
        if (source.IsEmpty())
            continue;
        std::string sourcePrefix = frame.prefix;
        std::string alias;
        if (followReferences && source.IsReferenceNode()) {
            MaterialGraphNode target;
            NodeRefPair targetPort;
            HostMaterial* material = nullptr;
            // A reference that leads nowhere drops this one connection; the remaining inputs go
            // on.
            if (!ResolveReferenceNode(element, source, target, targetPort, material, linkFlag, 0))
                continue;
            alias = source.GetName();
            // The prefix tells apart nodes reached through different references: from node "a/b"
            // into material "Gold", names start with "Ref Gold{a/b}.". A node already recorded
            // keeps its first name.
            sourcePrefix += "Ref " + HostToStdString(material->GetName()) + "{" + frame.node.GetName() + "}.";
            source = target;
            sourcePort = targetPort;
        }
        // The filter sees the source after references were followed, so it judges the target node
        // and not the reference node.
        if (connectionFilter && !connectionFilter(input, source, sourcePort))
            continue;
        // The link is parked in the frame, because its source has no record until it has been
        // entered.
        frame.input = input;
        frame.source = source;
        frame.sourcePort = sourcePort;
        frame.alias = std::move(alias);
        frame.linkPending = true;
        if (map.count(source))
            continue; // linked at the top of the next round
        // The frame reference ends here: the stack may move.
        WalkFrame next;
        // On false nothing is pushed, yet the pending link is still examined in the next round: it
        // is made if the source has a record and dropped if the filter refused it.
        if (EnterWalkNode(map, source, counter, nodeFilter, sourcePrefix, next))
            stack.push_back(std::move(next));
    }
}

bool ResolveReferenceNode(HostElement* element, const MaterialGraphNode& reference, MaterialGraphNode& node,
                          NodeRefPair& port, HostMaterial*& material, bool linkFlag, int32_t depth)
{
    // The results are cleared before reference is read, so reference must not be the same object
    // as node. They are filled only on success; on false all three stay empty or null.
    node = MaterialGraphNode();
    port = NodeRefPair();
    material = nullptr;
    if (reference.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    HostMaterial* referenced = nullptr;
    Int64 index = 0;
    if (!FindReferencedMaterial(element, reference, linkFlag, referenced, index))
        return false;

    MaterialGraphNode resolvedNode;
    NodeRefPair resolvedPort;
    if (referenced->IsInstanceOf(ID_GRAPH_MATERIAL)) {
        if (!ResolveLegacyMaterialOutput(referenced, index, resolvedNode, resolvedPort))
            return false;
    } else if (IsNodeMaterialOfSpace(referenced)) {
        // The index read above: a legacy reference node has no ports to read it from again.
        if (!ResolveNodeMaterialOutput(referenced, index, resolvedNode, resolvedPort))
            return false;
    } else {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }

    if (resolvedNode.IsReferenceNode()) {
        // The first call passes depth 0. At depth 31 another reference node gives 31 + 1 >= 32,
        // and the chain is given up; this also ends materials that refer to each other in a
        // circle.
        if (depth + 1 >= kReferenceDepthLimit) {
            LW_Log(LW_LOG_ERROR, "Reference node recursion limit exceeded");
            return false;
        }
        // The referenced material becomes the element, so the next link is looked up from that
        // material's document. The material returned is the last one of the chain.
        return ResolveReferenceNode(referenced, resolvedNode, node, port, material, linkFlag, depth + 1);
    }
    node = resolvedNode;
    port = resolvedPort;
    material = referenced;
    return true;
}

// Finds the output's name by node kind: shader nodes through their shader description, color type
// nodes through their descriptor, and others by the port's own name or id. An output the
// description does not know gives an empty string.
std::string GetSourcePortOutputName(const MaterialGraphNode& node, const NodeRefPair& port)
{
    if (node.IsLegacy()) {
        if (!port.legacyPort) {
            ReportAssertion(kAssertFile, __LINE__);
            return std::string();
        }
        if (node.legacy->IsInstanceOf(ID_GV_SHADER)) {
            const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(node.legacy);
            if (!cls) {
                LW_Log(LW_LOG_ERROR, "Unknown Shader Type");
                return std::string();
            }
            const ShaderOutputInfo* output = ShaderInfo::FindOutputByDescId(cls, port.legacyPort->GetMainId());
            return output && output->GetName() ? std::string(output->GetName()) : std::string();
        }
        return HostToStdString(port.legacyPort->GetName());
    }
    // Node and port must be of the same form; a graph node paired with a legacy port is reported
    // and gets no name.
    if (port.legacyPort || node.IsEmpty() || port.port.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return std::string();
    }
    const Id portId = GetNodeBaseTemplateId(port.port);
    if (IsLorvaneNode(node.graphNode)) {
        const ShaderOutputInfo* output = FindShaderOutputInfo(node.graphNode, portId);
        return output && output->GetName() ? std::string(output->GetName()) : std::string();
    }
    if (const HostNodeDescriptor* descriptor = IsColorTypeNode(node.graphNode))
        return descriptor->output;
    return portId.GetString();
}

// ---------------------------------------------------------------- material queries

bool HasLorvaneNodeGraph(HostMaterial* material)
{
    // Only standard materials are node-based in this host.
    return material && HostMaterialHasNodeSpace(material, Id(kNodeSpaceId));
}

bool IsLorvaneNodeMaterial(const HostMaterial* material)
{
    // The const is cast away because the host's queries take a non-const material; only queries
    // are made through the pointer.
    auto* m = const_cast<HostMaterial*>(material);
    return m && m->GetType() == kStandardMaterialType && HasLorvaneNodeGraph(m);
}

HostMaterial* FindGraphOwnerMaterial(const GraphModelRef& graph, HostDocument* document)
{
    HostMaterial* material = FindNodeGraphMaterial(graph, document);
    // A material found as owner still counts only if it has a graph of this node space; otherwise
    // the answer is null.
    return material && HostMaterialHasNodeSpace(material, Id(kNodeSpaceId)) ? material : nullptr;
}

// ---------------------------------------------------------------- preview node

Result<void> ResolvePreviewNode(GraphNode& node, GraphNode& port, const GraphNode& start)
{
    // Both node and port are read as well as written: with an invalid start the caller's own
    // values are used as they came.
    if (GraphNodeIsValid(start)) {
        Result<GraphKind> kind = GraphNodeGetKind(start);
        if (kind.IsError())
            return kind.GetError();
        // The kind is a set of bits, hence the masks. An output port as start fixes both the port
        // and, through its ancestor, the node.
        if (*kind & kGraphOutputPort) {
            Result<GraphNode> owner = GraphNodeGetAncestor(start, kGraphNode);
            if (owner.IsError())
                return owner.GetError();
            node = *owner;
            port = start;
        } else if ((*kind & kGraphNode) && !(start == node)) {
            node = start;
        }
    }
    if (!GraphNodeIsValid(node))
        return ZENTOR_ERROR(IllegalArgument, "@NPreview: Invalid Preview Node");
    if (IsRootNode(node))
        return {};
    Result<bool> group = IsGroupNode(node);
    if (group.IsError())
        return group.GetError();
    // A node that is not a group is previewed itself; only groups need the descent below.
    if (!*group)
        return {};

    if (port.IsEmpty()) {
        Result<GraphNode> outputs = GraphNodeGetOutputs(node);
        if (outputs.IsError())
            return outputs.GetError();
        GraphNode chosen;
        Result<void> attributeRead;
        Result<void> listed = GraphNodeGetChildren(
            *outputs,
            [&](const GraphNode& child) -> Result<bool> {
                // The first output is the fallback, and later ones replace it only if marked for
                // preview. With outputs A, B and C where C is marked, A is kept, B is passed over,
                // C is chosen and false ends the listing.
                if (chosen.IsEmpty()) {
                    chosen = child;
                    return true;
                }
                Result<bool> preview = IsPreviewPort(child);
                if (preview.IsError())
                    return preview.GetError();
                if (*preview) {
                    chosen = child;
                    return false;
                }
                return true;
            },
            kGraphOutputPort);
        if (listed.IsError())
            return listed;
        if (chosen.IsEmpty())
            return ZENTOR_ERROR(IllegalState, "@NPreview: Could not locate group node port");
        port = chosen;
    }

    // The descent runs on copies, so an error on the way leaves node and port as they were before
    // the loop.
    GraphNode currentNode = node;
    GraphNode currentPort = port;
    for (;;) {
        GraphNode connected;
        Result<void> listed = GraphNodeGetConnections(currentPort, kIncomingConnections,
                                                      [&](const GraphNode& other, UInt64) -> Result<bool> {
                                                          connected = other;
                                                          // Stops after the first connection; further ones on
                                                          // the same port are not looked at.
                                                          return false;
                                                      });
        if (listed.IsError())
            return listed;
        // No incoming connection means the port's value is made by the current node, so this is
        // the one to preview.
        if (connected.IsEmpty())
            break;
        Result<GraphNode> owner = GraphNodeGetAncestor(connected, kGraphNode);
        if (owner.IsError())
            return owner.GetError();
        Result<GraphNode> ownerParent = GraphNodeGetParent(*owner);
        Result<GraphNode> currentParent = GraphNodeGetParent(currentNode);
        if (ownerParent.IsError())
            return ownerParent.GetError();
        if (currentParent.IsError())
            return currentParent.GetError();
        // A connection from the current node's own level: a group passing one of its inputs through.
        if (*ownerParent == *currentParent)
            break;
        // Steps one level into the group. If the node found is a group as well, its output port
        // again has a connection from inside and the next round goes deeper.
        currentNode = *owner;
        currentPort = connected;
    }
    node = currentNode;
    port = currentPort;
    return {};
}
