// The walk of a material graph into node records, through groups and reference nodes (into node
// materials and legacy graph materials), and the queries that tell node materials apart.
#pragma once
#include "GraphUtils.h"

#include <functional>
#include <string>

class HostDocument;
class HostElement;
class HostMaterial;

// Node-material ids the walk and the material queries compare.
constexpr const char* kNodeSpaceId = "lorvane4kx.class.nodespace";
constexpr const char* kReferenceSourcePort = "lorvane4kx.node.reference.source";
constexpr const char* kReferenceObjectPort = "lorvane4kx.node.reference.object";

using MaterialGraphNodeFilter = std::function<bool(const MaterialGraphNode& node)>;
using MaterialGraphConnectionFilter =
    std::function<bool(const NodeRefPair& input, const MaterialGraphNode& source, const NodeRefPair& sourcePort)>;

// Records the start node and, depth first, every node that feeds it, into the map. The element's
// document resolves the links of reference nodes. Nodes already in the map are not walked again,
// so several start nodes can be walked into one map with one counter.
void WalkMaterialGraph(GraphNodeMap& map, HostElement* element, const MaterialGraphNode& start, int32_t& counter,
                       const MaterialGraphNodeFilter& nodeFilter, const MaterialGraphConnectionFilter& connectionFilter,
                       bool followReferences, const std::string& prefix, bool linkFlag);
// The node and port behind a reference node (through chains of up to 32 references) and the
// material finally referenced; false when there is none.
bool ResolveReferenceNode(HostElement* element, const MaterialGraphNode& reference, MaterialGraphNode& node,
                          NodeRefPair& port, HostMaterial*& material, bool linkFlag, int32_t depth);
// The output name of a source port: the class output's for shader nodes, the port's own otherwise.
std::string GetSourcePortOutputName(const MaterialGraphNode& node, const NodeRefPair& port);

// A node-based material with a graph of the plug-in's node space.
bool HasLorvaneNodeGraph(HostMaterial* material);
// A standard material (5703) with such a graph.
bool IsLorvaneNodeMaterial(const HostMaterial* material);
// The document's material that owns the graph when it has a graph of the node space; else null.
HostMaterial* FindGraphOwnerMaterial(const zentor::GraphModelRef& graph, HostDocument* document);
// The node's path as text ("a/b"); empty for the root.
std::string GetNodePathText(const zentor::GraphNode& node);

// The node and output port a pick in the node editor stands for: a picked output port gives its
// node, a picked group the innermost node and output port feeding the group's (preview) output.
zentor::Result<void> ResolvePreviewNode(zentor::GraphNode& node, zentor::GraphNode& port, const zentor::GraphNode& start);
