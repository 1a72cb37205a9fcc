/*
 * Walks the nodes reachable from the root of a material's graph for two purposes: marking input
 * values as changed, and finding the materials that reference nodes lead to. Both start from the
 * same collected node set. The refresh changes the graph inside one transaction and sends the
 * material its update message only after the commit, while the collection only reads the graph.
 */
#include "nodes/NMaterialReferences.h"

#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeUtils.h"

#include <kx/elements.h>
#include <lw/lwcore.h>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NMaterialReferences";
constexpr const char* kDefaultValue = "zentor.description.data.base.defaultvalue";

// Failures are logged at debug level and go no further, since the refresh returns nothing to its
// caller.
void Diagnostic(const Error& error)
{
    LW_Log(LW_LOG_DEBUG, "%s", error.ToString().c_str());
}

Result<GraphNodeSet> CollectMaterialNodes(HostMaterial* material)
{
    const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kNodeSpaceId));
    if (!graph)
        return ZENTOR_ERROR(IllegalState, "@The material has no graph of the node space");
    Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError())
        return root.GetError();
    GraphNodeSet nodes;
    if (Result<void> r = CollectGraphNodes(*root, nodes); r.IsError())
        return r.GetError();
    return nodes;
}

Result<void> TouchInputPorts(const GraphNode& node)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return inputs.GetError();
    // The callback can answer only with a bool, so the error of a failed touch is kept out here
    // and returned once the listing itself has succeeded.
    Result<void> touched;
    Result<void> listed = GraphNodeGetChildren(
        *inputs,
        [&](const GraphNode& port) -> Result<bool> {
            touched = GraphNodeTouchValue(port, Id(kDefaultValue));
            return touched.IsOk();
        },
        kGraphInputPort);
    if (listed.IsError())
        return listed;
    return touched;
}

} // namespace

void RefreshNodeMaterial(HostMaterial* material)
{
    const GraphModelRef graph = material ? HostMaterialGetNodeGraph(material, Id(kNodeSpaceId)) : nullptr;
    if (!graph) {
        Diagnostic(ZENTOR_ERROR(IllegalState, "@The material has no graph of the node space"));
        return;
    }
    Result<GraphNodeSet> nodes = CollectMaterialNodes(material);
    if (nodes.IsError()) {
        Diagnostic(nodes.GetError());
        return;
    }
    // With no nodes there is no transaction and no update message.
    if (nodes->empty())
        return;
    Result<GraphTransaction> transaction = GraphBeginTransaction(graph);
    if (transaction.IsError()) {
        Diagnostic(transaction.GetError());
        return;
    }
    for (const GraphNode& node : *nodes) {
        if (IsOutputNode(node))
            continue;
        if (Result<void> r = TouchInputPorts(node); r.IsError()) {
            Diagnostic(r.GetError());
            // One failed port undoes the touches already made on earlier nodes, so the graph is
            // never left half refreshed.
            GraphTransactionRollback(*transaction);
            return;
        }
    }
    if (Result<void> committed = GraphTransactionCommit(*transaction); committed.IsError()) {
        Diagnostic(committed.GetError());
        return;
    }
    material->Message(MSG_UPDATE);
}

void CollectNodeMaterialReferences(HostMaterial* material, std::set<HostMaterial*>& referencedMaterials)
{
    // A missing node space is reported but does not stop the call; collecting the nodes then fails
    // and the set stays as it was. Only a null material returns at once.
    if (!material || !HostMaterialHasNodeSpace(material, Id(kNodeSpaceId)))
        ReportAssertion(kAssertFile, __LINE__);
    if (!material)
        return;
    Result<GraphNodeSet> nodes = CollectMaterialNodes(material);
    if (nodes.IsError())
        return;
    for (const GraphNode& node : *nodes) {
        if (!IsReferenceNodeId(GetNodeTemplateId(node)))
            continue;
        MaterialGraphNode target;
        NodeRefPair port;
        HostMaterial* referenced = nullptr;
        // A reference that resolves without yielding a material is skipped. The set absorbs
        // several references to one material, and entries the caller already had stay.
        if (ResolveReferenceNode(material, MaterialGraphNode(node), target, port, referenced, false, 0) && referenced)
            referencedMaterials.insert(referenced);
    }
}
