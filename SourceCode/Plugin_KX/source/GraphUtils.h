// The collected picture of a shader graph: one record per node with its sources and its input
// connections, filled from the graph material's node graph; the dependency levels built from it;
// and the walks and port names the collection uses.
#pragma once
#include <kx/graph.h>
#include <kx/host.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class LWShaderGUIInfo;

// The key of a collected node. Node-graph handles of the node space are not kept yet: a node of
// the graph material's graph only.
struct MaterialGraphNode {
    HostGraphNode* node = nullptr;

    bool operator<(const MaterialGraphNode& other) const { return node < other.node; }
    bool operator==(const MaterialGraphNode& other) const { return node == other.node; }
};

// The output port that feeds a connection, with its node.
struct NodeRefPair {
    HostGraphPort* port = nullptr;
    HostGraphNode* node = nullptr;
};

// A port's main id (-1 when unset) and its text id (empty for graph-material ports).
struct HostStringBuffer {
    int64_t id = -1;
    std::string text;
};

// One connected input port of a node.
struct GraphNodeInfo {
    MaterialGraphNode source;
    NodeRefPair sourcePort;
    HostStringBuffer sourcePortId;
    std::string sourceOutputName; // GetGraphOutputName of the feeding port
    HostStringBuffer inputPortId; // for the output node: 10000 to 10005
    int32_t sourceIndex = -1;     // the source record's index; -1 when the source has no record
};

struct GraphNodeRecord {
    MaterialGraphNode node;
    std::set<MaterialGraphNode> sources; // every node feeding an accepted connection
    std::set<MaterialGraphNode> pending; // the level builder's working copy of sources
    uint32_t level = 0;
    bool placed = false;
    int32_t index = -1;                          // collection index, unique within one run
    std::map<std::string, GraphNodeInfo> inputs; // by input port name
    int32_t inputCount = 0;
    std::string name; // the caller's prefix + the node's name
    std::set<std::string> usedOutputs;
};

using GraphNodeFilter = std::function<bool(HostGraphNode* node)>;
using GraphEdgeFilter =
    std::function<bool(HostGraphPort* input, HostGraphNode* source, HostGraphPort* sourcePort)>;

// Records never move while the map lives: levels hold pointers to them.
class GraphNodeMap : public std::map<MaterialGraphNode, GraphNodeRecord> {
public:
    // Collects start and, depth first, every node that feeds it (sources get higher indices).
    void CollectShaderGraphNodes(HostGraphNode* start, int32_t* counter, const GraphNodeFilter& nodeFilter,
                                 const GraphEdgeFilter& edgeFilter, bool followReferences, const std::string& prefix,
                                 bool linkMode, bool followGroups);
    // Every node of the tree under and after root, starting in tree order.
    void CollectAllGraphNodes(HostGraphNode* root);
    // The record of the node, or null.
    GraphNodeRecord* Find(HostGraphNode* node);
};

// The source behind a "GVlwreference" node (through chains of up to 32 references) and the graph
// material finally referenced; false when there is none.
bool ResolveReferenceNode(HostGraphNode* reference, HostGraphNode*& sourceNode, HostGraphPort*& sourcePort,
                          HostMaterial*& material, bool linkMode, int32_t depth);
// The shader parameter's (or output's) name of a shader node's port; the host's port name for
// other nodes.
std::string GetGraphPortName(HostGraphNode* node, HostGraphPort* port);
std::string GetGraphOutputName(HostGraphNode* node, HostGraphPort* port);
// The class of a "GVlwshader" or "GVlwoslshader" node, or null.
const LWShaderGUIInfo* GetGraphNodeShaderInfo(HostGraphNode* node);
// The first "GVlwshader" of the class in the start node, its children and its following siblings.
HostGraphNode* FindFirstGraphObject(HostGraphNode* start, const HostString& className);
// Every graph node in the same walk order, appended in that order.
void CollectTreeNodes(HostGraphNode* start, std::vector<HostGraphNode*>& nodes);

// The dependency levels of a collected graph: level 0 holds nodes nothing feeds.
struct ShaderGraphLevels {
    std::vector<std::vector<GraphNodeRecord*>> levels;

    // False for an empty map and for a loop (the levels built so far stay). Each level comes in
    // collection-index order.
    bool Build(GraphNodeMap& map);
    void Free();
    // Sorts each level by collection index.
    void SortByIndex();
    size_t size() const { return levels.size(); }
    bool empty() const { return levels.empty(); }
};
// Moves every node to the level before the first level that uses it.
void SinkNodesToLatestLevel(GraphNodeMap& map, ShaderGraphLevels& levels);
bool StringDiffersFromText(const HostString& text, const char* utf8);
