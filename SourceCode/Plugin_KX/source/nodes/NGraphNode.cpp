/*
 * Gives the plug-in one set of free functions over graph items, graph models and the node system
 * host, each forwarding to the object behind it. Calls that an item handles itself pass straight
 * through, while those that need its graph first refuse an empty handle. Graph functions refuse a
 * null graph, and host functions ask for the node system anew on each call. Where the return type
 * is a Result, a failed check here becomes an error; the other host functions answer false, null
 * or an empty path instead.
 */
#include "nodes/NGraphNode.h"

using namespace zentor;

namespace {

// File and line come from the caller, so the error points at the function that was given no graph
// and not at this helper.
Error NoGraphError(const char* file, Int32 line)
{
    return Error(ErrorKind::IllegalArgument, file, line, "@No graph");
}

// The kind is IllegalState, not IllegalArgument: the host is absent and no argument of the caller
// is to blame.
Error NoNodeSystemError(const char* file, Int32 line)
{
    return Error(ErrorKind::IllegalState, file, line, "@No node system");
}

} // namespace

Result<GraphNode> GraphNodeGetInputs(const GraphNode& node)
{
    return node.GetInputs();
}

Result<GraphNode> GraphNodeGetOutputs(const GraphNode& node)
{
    return node.GetOutputs();
}

Result<GraphNode> GraphNodeFindChild(const GraphNode& item, const Id& id, UInt32 kinds)
{
    return item.FindChild(id, kinds);
}

Result<void> GraphNodeGetChildren(const GraphNode& item, const GraphChildReceiver& receiver, UInt32 kinds)
{
    return item.GetChildren(receiver, kinds);
}

Result<void> GraphNodeGetConnections(const GraphNode& port, Int32 direction, const GraphConnectionReceiver& receiver,
                                     UInt64 filter, Int32 mode)
{
    // An empty handle must be caught here because the next line calls through its graph.
    if (port.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return port.GetGraph()->GetConnections(port, direction, receiver, filter, mode);
}

Result<void> GraphNodeConnect(const GraphNode& output, const GraphNode& input, UInt64 wires, bool reverse)
{
    if (output.IsEmpty() || input.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    // Runs after the test for empty handles, so both graphs belong to real ports. The connection
    // is made by the output's graph, which is why a port of another graph is refused first.
    if (output.GetGraph() != input.GetGraph())
        return ZENTOR_ERROR(IllegalArgument, "@The ports belong to different graphs");
    return output.GetGraph()->Connect(output, input, wires, reverse);
}

Result<GraphNode> GraphNodeAddPort(const GraphNode& list, const Id& portId)
{
    // Only the list is checked here; whether the port id is acceptable is left to the graph.
    if (list.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return list.GetGraph()->AddPort(list, portId);
}

Result<void> GraphNodeRemove(const GraphNode& item)
{
    // The removal goes through the item's graph, which an empty handle cannot supply.
    if (item.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return item.GetGraph()->Remove(item);
}

Result<Data> GraphNodeGetValue(const GraphNode& item, const Id& attribute)
{
    return item.GetValue(attribute);
}

// The value is taken by value and moved on, so a caller that is done with its Data can move it in
// and spare a copy.
Result<void> GraphNodeSetValue(const GraphNode& item, const Id& attribute, Data value)
{
    return item.SetValue(attribute, std::move(value));
}

Result<void> GraphNodeTouchValue(const GraphNode& item, const Id& attribute)
{
    return item.TouchValue(attribute);
}

Result<void> GraphNodeRemoveValue(const GraphNode& item, const Id& attribute)
{
    return item.RemoveValue(attribute);
}

Result<GraphNode> GraphNodeGetAncestor(const GraphNode& item, UInt32 kinds)
{
    return item.GetAncestor(kinds);
}

Result<GraphNode> GraphNodeGetParent(const GraphNode& item)
{
    return item.GetParent();
}

Result<GraphKind> GraphNodeGetKind(const GraphNode& item)
{
    return item.GetKind();
}

Result<NodePath> GraphNodeGetPath(const GraphNode& item)
{
    return item.GetPath();
}

bool GraphNodeIsValid(const GraphNode& item)
{
    return item.IsValid();
}

bool GraphNodeIsSame(const GraphNode& a, const GraphNode& b)
{
    return a == b;
}

Result<void> GraphNodeSetName(const GraphNode& node, const HostString& name)
{
    return node.SetName(name);
}

Result<GraphNode> GraphGetRoot(const GraphModelRef& graph)
{
    if (!graph)
        return NoGraphError(__FILE__, __LINE__);
    return graph->GetRoot();
}

Result<GraphNode> GraphGetNode(const GraphModelRef& graph, const NodePath& path)
{
    if (!graph)
        return NoGraphError(__FILE__, __LINE__);
    return graph->GetNode(path);
}

Result<GraphNode> GraphAddChild(const GraphModelRef& graph, const GraphNode& parent, const Id& childId,
                                const NodeTemplateRef& nodeTemplate)
{
    // Only the graph is tested; parent, child id and template reach the graph as given.
    if (!graph)
        return NoGraphError(__FILE__, __LINE__);
    return graph->AddChild(parent, childId, nodeTemplate);
}

Result<void> GraphValidate(const GraphModelRef& graph)
{
    if (!graph)
        return NoGraphError(__FILE__, __LINE__);
    return graph->Validate();
}

// The caller holds the transaction and ends it with one of the two functions below.
Result<GraphTransaction> GraphBeginTransaction(const GraphModelRef& graph)
{
    if (!graph)
        return NoGraphError(__FILE__, __LINE__);
    return graph->BeginTransaction();
}

// A commit can fail, so its result has to be checked; the rollback below returns nothing.
Result<void> GraphTransactionCommit(GraphTransaction& transaction)
{
    return transaction.Commit();
}

void GraphTransactionRollback(GraphTransaction& transaction)
{
    transaction.Rollback();
}

Id GetBuiltinRepository()
{
    return Id(kBuiltinRepositoryId);
}

Result<NodeTemplateRef> LoadTemplate(const Id& repositoryId, const Id& templateId)
{
    // Fetched on each call and not cached, so the answer follows the node system's presence at
    // that moment.
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NoNodeSystemError(__FILE__, __LINE__);
    return host->LoadTemplate(repositoryId, templateId);
}

Result<GraphNode> NodeSystemFindNode(const GraphModelRef& nodeSystem, const NodePath& path)
{
    // A null nodeSystem is reported by GraphGetNode as "No graph", not with the missing node
    // system error used for the host.
    return GraphGetNode(nodeSystem, path);
}

bool HostMaterialHasNodeSpace(HostMaterial* material, const Id& spaceId)
{
    NodeSystemHost* host = NodeSystem();
    // False also covers a missing host or material, so it does not prove that the material lacks
    // the space. The order of the tests keeps a null material from reaching the host.
    return host && material && host->MaterialHasNodeSpace(material, spaceId);
}

// Null is the answer for a missing host or material as well, with no error to tell them apart.
// HostMaterialCreateNodeGraph reports both cases as errors.
GraphModelRef HostMaterialGetNodeGraph(HostMaterial* material, const Id& spaceId)
{
    NodeSystemHost* host = NodeSystem();
    if (!host || !material)
        return nullptr;
    return host->MaterialGetNodeGraph(material, spaceId);
}

Result<GraphModelRef> HostMaterialCreateNodeGraph(HostMaterial* material, const Id& spaceId)
{
    NodeSystemHost* host = NodeSystem();
    // The host is tested before the material, so when both are missing the caller sees the node
    // system error.
    if (!host)
        return NoNodeSystemError(__FILE__, __LINE__);
    if (!material)
        return ZENTOR_ERROR(NullPointer, "@No material");
    return host->MaterialCreateNodeGraph(material, spaceId);
}

NodePath HostMaterialGetSoloNodePath(HostMaterial* material, const Id& spaceId)
{
    NodeSystemHost* host = NodeSystem();
    // An empty path stands for a missing host or material too.
    if (!host || !material)
        return {};
    return host->MaterialGetSoloNodePath(material, spaceId);
}

HostElement* ResolveNodeSpaceObjectLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                        bool anyDocument)
{
    NodeSystemHost* host = NodeSystem();
    // Only the host is checked; context and link go on unchanged. Without a host the link counts
    // as unresolved.
    return host ? host->ResolveNodeSpaceObjectLink(context, spaceId, link, anyDocument) : nullptr;
}

HostMaterial* ResolveNodeMaterialLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                      bool anyDocument)
{
    NodeSystemHost* host = NodeSystem();
    // Same rule as for object links: no host gives null, the same answer as no material.
    return host ? host->ResolveNodeMaterialLink(context, spaceId, link, anyDocument) : nullptr;
}

Result<Data> HostMaterialMakeElementReference(HostMaterial* material, const Id& spaceId, HostElement* element)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NoNodeSystemError(__FILE__, __LINE__);
    // Material and element are handed over without a test here; only a missing host is answered
    // locally.
    return host->MaterialMakeElementReference(material, spaceId, element);
}

HostMaterial* FindNodeGraphMaterial(const GraphModelRef& graph, HostDocument* document)
{
    NodeSystemHost* host = NodeSystem();
    // Callers must be ready for null, which is the result whenever there is no node system.
    return host ? host->FindNodeGraphMaterial(graph, document) : nullptr;
}
