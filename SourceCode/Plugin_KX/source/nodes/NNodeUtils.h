// Small helpers of the node-material code: ids, node queries, the class declarations the node
// space names, and the graph services whose full form comes with the node-graph translation.
#pragma once
#include "GraphUtils.h"
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

#include <memory>
#include <set>
#include <string>

class HostGraphNode;
class HostGraphPort;
class LWShaderGUIInfo;

// An id holding a copy of the text; the empty id (after a consistency report) when the host
// refuses the text.
zentor::Id IdFromString(const std::string& text);
// The interned id of the text; empty (after a consistency report) when that fails.
zentor::Id InternedIdFromCString(const char* text);

// A node URL as text: empty for an empty URL, the system path of a file URL, the URL's own text
// otherwise (a text that is no URL stays as it is).
HostString UrlToString(const zentor::Url& url);

// What a node command's arguments carry: the graph model, and the path of the node whose command
// was pressed; an error when missing or of another type.
zentor::Result<zentor::GraphModelRef> GetGraphModelArgument(const zentor::DataDictionary& arguments);
zentor::Result<zentor::NodePath> GetNodePathArgument(const zentor::DataDictionary& arguments);
// Both, the graph first; the first error is the result.
struct CommandTarget {
    zentor::GraphModelRef graph;
    zentor::NodePath path;
};
zentor::Result<CommandTarget> GetCommandTarget(const zentor::DataDictionary& arguments);

// The node's "isgroup" attribute; an error when it cannot be read.
zentor::Result<bool> IsGroupNode(const zentor::GraphNode& node);
// The handle's own id without its "@" suffix (for a port the port id); empty when the node's
// asset id cannot be read.
zentor::Id GetNodeBaseTemplateId(const zentor::GraphNode& node);
// The node's template id (the id part of its asset id); empty for a node without template.
zentor::Id GetNodeTemplateId(const zentor::GraphNode& node);
// True for the OSL node and the core nodes of the built-in repository.
bool IsLorvaneNode(const zentor::GraphNode& node);

// While one lives on a thread, the node queries above that only read a node's own attributes
// (its template id, whether it is a renderer core node) ask the host once per node: a material's
// translation pass reads a graph that does not change under it. Scopes nest; the outermost
// one keeps the answers, in a table of its own or in one it is given.
class NodeQueryScope {
public:
    struct Table;
    // A table to keep answers in past one scope (null: the scope makes its own).
    static std::shared_ptr<Table> NewTable();
    explicit NodeQueryScope(Table* kept = nullptr);
    ~NodeQueryScope();
    NodeQueryScope(const NodeQueryScope&) = delete;
    NodeQueryScope& operator=(const NodeQueryScope&) = delete;

    // What the scope keeps of one graph item.
    struct Facts {
        bool templateRead = false;
        bool templateOk = false; // the asset id could be read
        zentor::Id templateId;
        int8_t lorvane = -1; // IsLorvaneNode's answer; -1 not asked yet
        bool baseTemplateRead = false;
        zentor::Id baseTemplateId;
        bool pathRead = false;
        std::string pathText;
        int8_t group = -1; // the "isgroup" attribute when it was read; -1 not yet
        // The registry's class of the node, and the registry it came from (0: not asked yet).
        uint64_t shaderClassRegistry = 0;
        const LWShaderGUIInfo* shaderClass = nullptr;
    };
    // The item's kept answers while a scope lives on this thread; null outside one.
    static Facts* Kept(const zentor::GraphNode& item);

private:
    std::unique_ptr<Table> m_own;
    bool m_installed = false; // false in a nested scope
};

// The class "lorvane4kx.class.nodespace", resolved on first use; the null class when the host
// cannot resolve it.
zentor::ClassRef GetNodeSpaceClassDeclaration();
// The classes the node space names for its viewport-material exchange, its previews and its
// material import; the null class while the host knows none under their ids.
zentor::ClassRef GetMaterialExchangeClassDeclaration();
zentor::ClassRef GetPreviewImageProviderClassDeclaration();
zentor::ClassRef GetNodeMaterialImportClassDeclaration();

// Stores the path in the node-space context of the graph's root, so that the node editor opens
// at that node.
zentor::Result<void> SetStartNodePath(const zentor::GraphNode& root, const zentor::NodePath& path);

// Material output kinds: 0 surface, 1 displacement, 2 environment, 3 volume, 4 light.
// The output node's input port for the kind; any other kind is a consistency failure and gives
// the surface port.
zentor::Id OutputNodePortId(Int32 index);
inline zentor::Id OutputPortIdByKind(Int32 kind)
{
    return OutputNodePortId(kind);
}

// --- Graph editing ---

// A node of the built-in repository's template added to the graph's root under an id the host
// chooses, named when the name is not empty. A node whose naming failed stays in the graph.
zentor::Result<GraphNode> CreateGraphNode(const zentor::GraphModelRef& graph, const zentor::Id& templateId,
                                          const HostString& name);
// Connects the source's output port to the target's input port, adding either port when the
// node lacks it.
zentor::Result<void> ConnectNodePorts(const GraphNode& source, const zentor::Id& outputPortId, const GraphNode& target,
                                      const zentor::Id& inputPortId);
// Removes the direct child nodes in listing order; stops at the first error.
zentor::Result<void> RemoveChildNodes(const GraphNode& node);
// Stores n entries as a variadic port's value: entry i is a pair (GetNumberedId(i), a dictionary
// with the insert index i + 1), each pair a DataArray {Id, DataDictionary}.
zentor::Result<void> SetPortInsertIndices(const GraphNode& port, Int32 count);
// Stores the value of the node's input port; an absent port gives the empty-handle error.
zentor::Result<void> SetInputPortValue(const GraphNode& node, const zentor::Id& portId, const zentor::Data& value);
// Stores the constant value of the direct child (any kind) with that id of a node or port bundle.
zentor::Result<void> SetChildPortValue(const GraphNode& ports, const zentor::Id& childId, const zentor::Data& value);

// --- Node kinds and graph queries ---

bool IsReferenceNodeId(const zentor::Id& id);
bool IsOutputNode(const GraphNode& node);
// Depth first below the parent, children in listing order; empty when none (or a listing fails).
GraphNode FindNodeByTemplateId(const GraphNode& parent, const zentor::Id& templateId);

// Graph nodes ordered by their paths.
struct GraphNodePathLess {
    bool operator()(const GraphNode& a, const GraphNode& b) const;
};
using GraphNodeSet = std::set<GraphNode, GraphNodePathLess>;
// Adds the nodes below the parent, looking into group nodes instead of adding them.
zentor::Result<void> CollectGraphNodes(const GraphNode& parent, GraphNodeSet& nodes);
// False also when the connections cannot be listed.
bool HasPortConnection(const GraphNode& port);
bool IsRootNode(const GraphNode& node);
// A port without the attribute is no preview port.
zentor::Result<bool> IsPreviewPort(const GraphNode& port);

// --- Port values and connection sources ---


// The input port's constant, else its default; for an id that is no input port, the node's
// attribute of that id. Never connections. Empty (after a consistency report) on any failure.
zentor::Data GetInputPortValue(const GraphNode& node, const zentor::Id& portId);
// The "constant" of the direct child with that id; errors are handed on.
zentor::Result<zentor::Data> GetChildPortValue(const GraphNode& node, const zentor::Id& childId);
// The port that really feeds the given one, through group nodes; the port itself when it has no
// single plain connection.
zentor::Result<NodeRefPair> ResolvePortSource(const NodeRefPair& port);
zentor::Result<GraphNode> ResolveChildPortSource(const GraphNode& node, const zentor::Id& childId);
