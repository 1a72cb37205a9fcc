// The node-material code's view of the host's node graphs: free functions over the host's graph
// handle, so callers read the same whether a handle names a node, a port list or a port.
#pragma once
#include <kx/nodes.h>

class HostDocument;
class HostElement;

using GraphNode = zentor::GraphNode;

// Connection listing as the node-material code asks for it.
constexpr Int32 kIncomingConnections = 0;
constexpr UInt64 kConnectionFilter = 0x7F7F7F;
constexpr Int32 kConnectionMode = 1;
// The wire value of a plain output-to-input connection.
constexpr UInt64 kDefaultWires = 0x101010;

using GraphChildReceiver = std::function<zentor::Result<bool>(const GraphNode& child)>;
using GraphConnectionReceiver = std::function<zentor::Result<bool>(const GraphNode& other, UInt64 wires)>;

// Port lists "<" and ">" of a node.
zentor::Result<GraphNode> GraphNodeGetInputs(const GraphNode& node);
zentor::Result<GraphNode> GraphNodeGetOutputs(const GraphNode& node);
// The direct child of one of the kinds; an empty handle when there is none.
zentor::Result<GraphNode> GraphNodeFindChild(const GraphNode& item, const zentor::Id& id,
                                             UInt32 kinds = zentor::kGraphAny);
// The receiver per child in order; a receiver answering false or an error ends the listing.
zentor::Result<void> GraphNodeGetChildren(const GraphNode& item, const GraphChildReceiver& receiver,
                                          UInt32 kinds = zentor::kGraphAny);
zentor::Result<void> GraphNodeGetConnections(const GraphNode& port, Int32 direction,
                                             const GraphConnectionReceiver& receiver,
                                             UInt64 filter = kConnectionFilter, Int32 mode = kConnectionMode);
zentor::Result<void> GraphNodeConnect(const GraphNode& output, const GraphNode& input, UInt64 wires = kDefaultWires,
                                      bool reverse = false);
zentor::Result<GraphNode> GraphNodeAddPort(const GraphNode& list, const zentor::Id& portId);
zentor::Result<void> GraphNodeRemove(const GraphNode& item);

zentor::Result<zentor::Data> GraphNodeGetValue(const GraphNode& item, const zentor::Id& attribute);
template <class T>
zentor::Result<T> GraphNodeGetValue(const GraphNode& item, const zentor::Id& attribute)
{
    return item.GetValue<T>(attribute);
}
zentor::Result<void> GraphNodeSetValue(const GraphNode& item, const zentor::Id& attribute, zentor::Data value);
zentor::Result<void> GraphNodeTouchValue(const GraphNode& item, const zentor::Id& attribute);
zentor::Result<void> GraphNodeRemoveValue(const GraphNode& item, const zentor::Id& attribute);

zentor::Result<GraphNode> GraphNodeGetAncestor(const GraphNode& item, UInt32 kinds);
zentor::Result<GraphNode> GraphNodeGetParent(const GraphNode& item);
zentor::Result<zentor::GraphKind> GraphNodeGetKind(const GraphNode& item);
zentor::Result<zentor::NodePath> GraphNodeGetPath(const GraphNode& item);
bool GraphNodeIsValid(const GraphNode& item);
bool GraphNodeIsSame(const GraphNode& a, const GraphNode& b);
zentor::Result<void> GraphNodeSetName(const GraphNode& node, const HostString& name);

// Graphs. A null graph is an illegal-argument error.
zentor::Result<GraphNode> GraphGetRoot(const zentor::GraphModelRef& graph);
// The item at the path; an empty handle when there is none.
zentor::Result<GraphNode> GraphGetNode(const zentor::GraphModelRef& graph, const zentor::NodePath& path);
// childId empty: the host chooses the node's id.
zentor::Result<GraphNode> GraphAddChild(const zentor::GraphModelRef& graph, const GraphNode& parent,
                                        const zentor::Id& childId, const zentor::NodeTemplateRef& nodeTemplate);
zentor::Result<void> GraphValidate(const zentor::GraphModelRef& graph);
zentor::Result<zentor::GraphTransaction> GraphBeginTransaction(const zentor::GraphModelRef& graph);
zentor::Result<void> GraphTransactionCommit(zentor::GraphTransaction& transaction);
void GraphTransactionRollback(zentor::GraphTransaction& transaction);

// The id of the host's built-in node repository.
zentor::Id GetBuiltinRepository();
zentor::Result<zentor::NodeTemplateRef> LoadTemplate(const zentor::Id& repositoryId, const zentor::Id& templateId);
// The id of a variadic port's entry of that index is the host's zentor::GetNumberedId.
// The item at the path of the node system's graph.
zentor::Result<GraphNode> NodeSystemFindNode(const zentor::GraphModelRef& nodeSystem, const zentor::NodePath& path);

// A material's graphs of a node space.
bool HostMaterialHasNodeSpace(HostMaterial* material, const zentor::Id& spaceId);
// Null when the material has no graph of the space.
zentor::GraphModelRef HostMaterialGetNodeGraph(HostMaterial* material, const zentor::Id& spaceId);
zentor::Result<zentor::GraphModelRef> HostMaterialCreateNodeGraph(HostMaterial* material, const zentor::Id& spaceId);
// Empty when no node is solo.
zentor::NodePath HostMaterialGetSoloNodePath(HostMaterial* material, const zentor::Id& spaceId);
// Node-material links. The element (the material form: the material) a port's link names,
// looked up from the document of context (or the document itself); anyDocument lets the host
// answer from another open document. Null when the link names nothing.
HostElement* ResolveNodeSpaceObjectLink(HostElement* context, const zentor::Id& spaceId, const zentor::ObjectLink& link,
                                        bool anyDocument);
HostMaterial* ResolveNodeMaterialLink(HostElement* context, const zentor::Id& spaceId, const zentor::ObjectLink& link,
                                      bool anyDocument);
// The link value under which a port of the material's graph refers to the element.
zentor::Result<zentor::Data> HostMaterialMakeElementReference(HostMaterial* material, const zentor::Id& spaceId,
                                                              HostElement* element);
// The material of the document that owns the graph; null when none does.
HostMaterial* FindNodeGraphMaterial(const zentor::GraphModelRef& graph, HostDocument* document);
