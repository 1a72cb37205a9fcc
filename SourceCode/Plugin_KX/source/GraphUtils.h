// The collected picture of a shader graph: one record per node with its sources and its input
// connections, filled from a legacy graph material's graph or a node material's graph (the one
// record type of both); the dependency levels built from it; and the legacy walks and port names.
#pragma once
#include <kx/graph.h>
#include <kx/host.h>
#include <kx/nodes.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class HostNodeView;
class LWShaderGUIInfo;
class MaterialGraphNode;
struct PortKey;

// A port of a material graph: a legacy port with its legacy node, or a graph port.
struct NodeRefPair {
    HostGraphPort* legacyPort = nullptr;
    HostGraphNode* legacyNode = nullptr;
    zentor::GraphNode port;
    bool IsLegacy() const { return legacyPort != nullptr || legacyNode != nullptr; }
    // The legacy node, or the graph port's node (nodes/NMaterialGraph).
    MaterialGraphNode GetOwnerNode() const;
    PortKey GetPortKey() const;
};

// A node of a material graph, in one of two forms: a node of a legacy graph (reached through
// reference nodes into legacy graph materials) or a node of a node-space graph; exactly one is set.
// Keys order by their contents: the form, then a legacy node's unique id (its pointer only
// between nodes that share one) or a graph node's path (graph and handle only between equal
// paths), so that no address decides the order of what reaches the core. Both are recorded when
// the key is made: a stored map's keys stay comparable after their nodes were deleted.
class MaterialGraphNode {
public:
    MaterialGraphNode() = default;
    MaterialGraphNode(HostGraphNode* node);
    explicit MaterialGraphNode(const zentor::GraphNode& node);

    HostGraphNode* legacy = nullptr;
    zentor::GraphNode graphNode;

    bool IsEmpty() const { return !legacy && graphNode.IsEmpty(); }
    bool IsLegacy() const { return legacy != nullptr; }
    // The text form of a graph node's path (kept when the key is made).
    const std::string& GetPathText() const { return m_path; }
    // A legacy node's unique id in hexadecimal, a graph node's path text.
    std::string GetName() const;
    bool IsReferenceNode() const;
    bool IsRendererNode() const;
    bool IsOutputNode() const;

    bool operator<(const MaterialGraphNode& other) const;
    bool operator==(const MaterialGraphNode& other) const
    {
        return legacy == other.legacy && graphNode == other.graphNode;
    }

private:
    std::string m_path;   // a graph node's path text
    std::string m_marker; // a legacy node's unique id bytes
};

// A port's key: a legacy port's main id (-1 for a graph port) and a graph port's id without its
// suffix (empty for a legacy port).
struct PortKey {
    int32_t legacyId = -1;
    std::string id;
};

// One connected input of a record.
struct GraphInputLink {
    MaterialGraphNode source;
    NodeRefPair sourcePort;
    PortKey sourcePortKey;
    std::string outputName; // the feeding port's output name
    PortKey inputPortKey;   // for the legacy output node: 10000 to 10005
    int32_t sourceIndex = -1; // the source record's index; -1 when the source has no record
};

struct GraphNodeRecord {
    MaterialGraphNode node;
    std::set<MaterialGraphNode> sources; // every node feeding an accepted connection
    std::set<MaterialGraphNode> pending; // the level builder's working copy of sources
    uint32_t level = 0;
    bool done = false;                            // placed in a level
    int32_t index = -1;                           // collection index, unique within one run
    std::map<std::string, GraphInputLink> inputs; // by input name (a graph node's: the input port id)
    int32_t inputCount = 0;
    std::string name;                  // the caller's prefix + the node's name
    std::set<std::string> aliasNames;  // further names under which the node was reached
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
    GraphNodeRecord* Find(const MaterialGraphNode& node);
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
// The most nodes one chain of connections passes through among the graph nodes of the tree under
// and after start (groups passed through); the host's graph run pulls each such chain with one
// call level a node.
int32_t LongestGraphChain(HostGraphNode* start);
// The longest chain a graph material's evaluation is given: the host's run takes stack space for
// every node of a chain (about 2 KB under the sanitizers), and host threads may have 1 MB.
constexpr int32_t kMaxGraphEvaluationDepth = 400;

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

// The node's host name, "{", with withUid its unique id in hex and "|", its change sum, "}".
std::string GraphNodeSignature(HostGraphNode* node, bool withUid);

// Whether one of the node's output ports feeds a node.
bool HasConnectedOutputs(HostGraphNode* node);
// Appends, in walk order (start, its children depth first, with siblings start's following
// siblings too), every graph or group node but skip whose outputs feed nothing.
void CollectEndNodes(HostGraphNode* start, std::vector<HostGraphNode*>& out, HostGraphNode* skip, bool siblings);
// Lays out every graph under root that ends in an unconnected node: one column per level, sources
// left, the end node right, the graphs stacked top to bottom (output nodes' graphs first, then by
// type, equal types in tree order). False when there is no end node or a graph has a loop.
bool ArrangeGraphNodes(HostGraphNode* root, HostDocument* document, bool withUndo);
// The graph of the output node found from node, level by level: "[A{3}|B{5}]>[Out{9}(A.P->X,
// B.P->Y)]". Empty without an output node or for a loop.
std::string DescribeShaderGraph(HostGraphNode* node, bool withUid);
// Turns an asset element dropped onto the editor's view into graph nodes at the drop point, in
// the group under it or the view's root, inside one undo group; each node made is selected in the
// view. False without a view, a shown graph in a document or an element; true once the conversion
// ran, whatever it made.
bool AddShaderToLegacyGraph(HostNodeView* view, Int32 x, Int32 y, HostElement* element);

// Every node of the tree under and after root with its connected inputs: per node its signature
// (host name, "{", with withUid its unique id in hex and "|", its change sum, "}") and, in "[...]",
// "<source signature>.<output name>-><port name>|" per fed input; the entries sorted byte-wise,
// equal ones once, joined without separators. A change of any node or wire changes the text.
std::string DescribeGraphConnections(HostGraphNode* root, bool withUid);
