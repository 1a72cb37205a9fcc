// Reading node-space graphs of materials in tests: the graph, its nodes, the sources of an input
// and port values.
#pragma once
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeUtils.h"

#include <kx/nodes.h>

#include <string>
#include <vector>

// Turns a material's node graph into plain strings and values that a test can compare. GraphOf
// fetches the graph of the node space, Nodes and NodeOfTemplate start from its root, and Sources
// and PortValue then look at the inputs of one node. Errors on the way are not reported: a lookup
// that fails gives an empty list or an invalid node, so a test sees them as a difference from what
// it expected.
inline zentor::GraphModelRef GraphOf(HostMaterial* m)
{
    return m ? HostMaterialGetNodeGraph(m, zentor::Id(kNodeSpaceId)) : nullptr;
}
// The root's nodes as "template:name", in listing order.
inline std::vector<std::string> Nodes(const zentor::GraphModelRef& graph)
{
    std::vector<std::string> out;
    zentor::Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError())
        return out;
    (void)GraphNodeGetChildren(
        *root,
        [&](const GraphNode& child) -> zentor::Result<bool> {
            // A node without a readable name is still listed, as its template id followed by a
            // bare colon.
            zentor::Result<HostString> name = child.GetValue<HostString>(zentor::Id(zentor::graphattr::kName));
            out.push_back(GetNodeTemplateId(child).GetString() + ":" +
                          (name.IsOk() ? name->ToUtf8() : std::string()));
            // True asks for the next child; false would end the listing early.
            return true;
        },
        zentor::kGraphNode);
    return out;
}
inline GraphNode NodeOfTemplate(const zentor::GraphModelRef& graph, const char* templateId)
{
    zentor::Result<GraphNode> root = GraphGetRoot(graph);
    return root.IsOk() ? FindNodeByTemplateId(*root, zentor::Id(templateId)) : GraphNode();
}
// "template/port" of every source feeding the node's input port.
inline std::vector<std::string> Sources(const GraphNode& node, const std::string& inputPort)
{
    std::vector<std::string> out;
    zentor::Result<GraphNode> inputs = GraphNodeGetInputs(node);
    // If the inputs cannot be read, an empty node stands in for the port, so the one check below
    // covers both failures.
    zentor::Result<GraphNode> port =
        inputs.IsOk() ? GraphNodeFindChild(*inputs, zentor::Id(inputPort)) : zentor::Result<GraphNode>(GraphNode());
    if (port.IsError() || !GraphNodeIsValid(*port))
        return out;
    (void)GraphNodeGetConnections(*port, kIncomingConnections,
                                  [&](const GraphNode& source, UInt64) -> zentor::Result<bool> {
                                      // The connection ends at a port, so the node that owns it is
                                      // looked up among its ancestors; "?" takes its place if
                                      // there is none.
                                      zentor::Result<GraphNode> owner = GraphNodeGetAncestor(source, zentor::kGraphNode);
                                      out.push_back((owner.IsOk() ? GetNodeTemplateId(*owner).GetString() : "?") +
                                                    "/" + GetNodeBaseTemplateId(source).GetString());
                                      return true;
                                  });
    return out;
}
inline zentor::Data PortValue(const GraphNode& node, const std::string& port)
{
    return GetInputPortValue(node, zentor::Id(port));
}
