// Small helpers of the node-material code: ids, node queries, the class declarations the node
// space names, and the graph services whose full form comes with the node-graph translation.
#pragma once
#include "GraphUtils.h"
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <type_traits>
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

// The class of that id as the host resolves it; the null class without a host or such a class.
zentor::ClassRef FindClassOrNull(const char* classId);
// The class "lorvane4kx.class.nodespace", resolved on first use; the null class when the host
// cannot resolve it.
zentor::ClassRef GetNodeSpaceClassDeclaration();
// The classes the node space names for its viewport-material exchange, its previews and its
// material import; the null class while the host knows none under their ids.
zentor::ClassRef GetMaterialExchangeClassDeclaration();
zentor::ClassRef GetPreviewImageProviderClassDeclaration();
// The preview providers' own (each defined with its provider, so that asking for it brings the
// provider's declaration along).
zentor::ClassRef GetGradientPreviewProviderClassDeclaration();
zentor::ClassRef GetNodeMaterialImportClassDeclaration();

// The pixel count of a preview image of the request's size; false for a negative size or one
// whose byte count does not fit in 64 bits (sizes come from the host's request: they are checked
// before anything is allocated).
inline bool PreviewPixelCount(Int64 width, Int64 height, size_t& count)
{
    if (width < 0 || height < 0)
        return false;
    const UInt64 limit = UInt64(SIZE_MAX / sizeof(zentor::PreviewPixel));
    if (width != 0 && UInt64(height) > limit / UInt64(width))
        return false;
    count = size_t(UInt64(width) * UInt64(height));
    return true;
}

// A new zeroed pixel array of width x height; the out-of-memory error for a size PreviewPixelCount
// refuses or when it cannot be made.
inline zentor::Result<zentor::PreviewPixelsRef> NewPreviewPixels(Int64 width, Int64 height)
{
    size_t count = 0;
    if (!PreviewPixelCount(width, height, count))
        return ZENTOR_ERROR(OutOfMemory);
    try {
        return std::make_shared<zentor::PreviewPixels>(count);
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
}

// The component of a preview image provider whose data is a T with Initialize, ComputeIteration
// and TakeOutput, its class made of it alone. A T that cannot be copied makes a copy of the
// object fail.
template <class T>
struct PreviewProviderComponent {
    static T* Of(zentor::Object& self, const void* context) { return static_cast<T*>(self.GetComponentData(context)); }
    static zentor::Result<void> Initialize(zentor::Object& self, const void* context,
                                           const zentor::PreviewImageRequestRef& request)
    {
        T* data = Of(self, context);
        return data ? data->Initialize(request) : ZENTOR_ERROR(NullPointer);
    }
    static zentor::Result<void> ComputeIteration(zentor::Object& self, const void* context,
                                                 const zentor::PreviewJobRef& job)
    {
        T* data = Of(self, context);
        return data ? data->ComputeIteration(job) : ZENTOR_ERROR(NullPointer);
    }
    static zentor::Result<zentor::PreviewImageOutput> TakeOutput(zentor::Object& self, const void* context)
    {
        T* data = Of(self, context);
        if (!data)
            return ZENTOR_ERROR(NullPointer);
        return data->TakeOutput();
    }
    static bool Fill(zentor::ClassTables& tables, const void* context, void*)
    {
        using namespace zentor::interfaces;
        zentor::InterfaceTable& table =
            tables.Require(zentor::Id(kPreviewImageProvider), kPreviewImageProviderMethodCount);
        table.methods.resize(kPreviewImageProviderMethodCount);
        table.methods[kPreviewInitialize] = {zentor::ToMethod(&Initialize), context};
        table.methods[kPreviewComputeIteration] = {zentor::ToMethod(&ComputeIteration), context};
        table.methods[kPreviewTakeOutput] = {zentor::ToMethod(&TakeOutput), context};
        return true;
    }
    static const zentor::ComponentDeclaration& Declaration(const char* classId, const char* sourceFile)
    {
        static const zentor::ComponentDeclaration declaration = [&] {
            zentor::ComponentDeclaration d;
            d.id = zentor::Id(classId);
            d.interfaces = {zentor::Id(zentor::interfaces::kPreviewImageProvider)};
            d.dataSize = sizeof(T);
            d.dataAlignment = alignof(T);
            d.construct = [](void* data) { new (data) T(); };
            d.copy = [](void* target, const void* source) {
                if constexpr (std::is_copy_constructible_v<T>)
                    new (target) T(*static_cast<const T*>(source));
                else
                    throw std::logic_error("the provider cannot be copied");
            };
            d.destruct = [](void* data) { static_cast<T*>(data)->~T(); };
            d.fillMethodTable = &Fill;
            d.sourceFile = sourceFile;
            return d;
        }();
        return declaration;
    }
    // Declares the component and its class with the module.
    static bool Declare(const char* classId, const char* sourceFile)
    {
        const zentor::ComponentDeclaration& component = Declaration(classId, sourceFile);
        zentor::DeclareComponent(component);
        return zentor::DeclareClass(zentor::ClassDeclaration{zentor::Id(classId), [&component, classId] {
            zentor::ClassBuilder builder{zentor::Id(classId)};
            if (zentor::Result<void> added = builder.AddComponent(component); added.IsError())
                return zentor::Result<zentor::ClassRef>(added.GetError());
            return builder.Finalize();
        }});
    }
};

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
