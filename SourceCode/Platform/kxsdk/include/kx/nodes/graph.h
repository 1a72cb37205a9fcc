// The host node framework's graphs: node templates, the built-in repository, graph models with
// nodes, groups, ports and wires, transactions, modification stamps and change notifications.
#pragma once
#include "kx/nodes/descriptions.h"

#include <mutex>

namespace zentor {

class GraphModel;
using GraphModelRef = std::shared_ptr<GraphModel>;
using GraphModelWeakRef = std::weak_ptr<GraphModel>;

// Kinds of graph items (bit masks; kAny = all).
enum GraphKind : UInt32 {
    kGraphNode = 1,
    kGraphInputs = 2,
    kGraphOutputs = 4,
    kGraphInputPort = 8,
    kGraphOutputPort = 16,
    kGraphAny = 31,
};

// Attributes of graph items that the host keeps itself.
namespace graphattr {
constexpr const char* kAssetId = "zentor.node.attribute.assetid"; // IdAndVersion as an IdArray {id, version}
constexpr const char* kRepositoryId = "zentor.node.attribute.repositoryid";
constexpr const char* kName = "net.zentor.node.base.name"; // HostString
constexpr const char* kIsGroup = "isgroup";                // bool, read-only
constexpr const char* kType = "type";                      // DataTypeName of a port
constexpr const char* kConstant = "constant";
constexpr const char* kDefault = "default"; // the same attribute as "zentor.description.data.base.defaultvalue"
constexpr const char* kInsertIndex = "zentor.node.attribute.insertindex";
constexpr const char* kNodeSpaceContext = "zentor.nodes.nodespace.nodespacecontext"; // DataDictionary on the root
constexpr const char* kStartNodePath = "zentor.nodes.nodespace.startnodepath";       // IdArray in that context
constexpr const char* kFixedType = "fixedtype"; // DataTypeName a port is held to
constexpr const char* kOrderIndex = "zentor.node.attribute.orderindex";
// A node's own descriptions (DescriptionDefinition; the string one by language id in a
// DataDictionary) and those of one of its ports (entries: DataDictionary).
constexpr const char* kNodeDescriptionData = "nodeDescriptionData";
constexpr const char* kNodeDescriptionUi = "nodeDescriptionUi";
constexpr const char* kNodeDescriptionStringLazy = "nodeDescriptionStringLazy";
constexpr const char* kPortDescriptionData = "portDescriptionData";
constexpr const char* kPortDescriptionUi = "portDescriptionUi";
constexpr const char* kPortDescriptionStringLazy = "portDescriptionStringLazy";
} // namespace graphattr

// A handle to a node, port list or port of a graph; empty when it names nothing. Copyable; it
// holds the graph alive.
class GraphNode {
public:
    GraphNode() = default;
    GraphNode(GraphModelRef graph, UInt64 item) : m_graph(std::move(graph)), m_item(item) {}

    bool IsEmpty() const { return !m_graph || m_item == 0; }
    const GraphModelRef& GetGraph() const { return m_graph; }
    UInt64 GetItem() const { return m_item; }
    // Valid: not empty and the item still exists.
    bool IsValid() const;
    friend bool operator==(const GraphNode& a, const GraphNode& b)
    {
        return a.m_graph == b.m_graph && a.m_item == b.m_item;
    }
    friend bool operator!=(const GraphNode& a, const GraphNode& b) { return !(a == b); }

    // Forwarders to the graph (each fails with the empty-handle error when empty).
    Result<GraphKind> GetKind() const;
    Result<Id> GetId() const;
    Result<NodePath> GetPath() const;
    Result<GraphNode> GetParent() const;
    Result<GraphNode> GetAncestor(UInt32 kinds) const;
    Result<GraphNode> GetInputs() const;  // child "<"
    Result<GraphNode> GetOutputs() const; // child ">"
    // The direct child of one of the kinds with that id; an empty handle when none.
    Result<GraphNode> FindChild(const Id& id, UInt32 kinds = kGraphAny) const;
    Result<void> GetChildren(const std::function<Result<bool>(const GraphNode& child)>& receiver,
                             UInt32 kinds = kGraphAny) const;
    Result<Data> GetValue(const Id& attribute) const;
    template <class T>
    Result<T> GetValue(const Id& attribute) const
    {
        Result<Data> d = GetValue(attribute);
        if (d.IsError())
            return d.GetError();
        return d->Get<T>();
    }
    Result<void> SetValue(const Id& attribute, Data value) const;
    Result<void> TouchValue(const Id& attribute) const;
    Result<void> RemoveValue(const Id& attribute) const;
    Result<void> SetName(const HostString& name) const;

private:
    GraphModelRef m_graph;
    UInt64 m_item = 0;
};

// The error of an empty handle: "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ".
Error EmptyGraphNodeError(const char* file, Int32 line);

// The id of a variadic port's entry of that index ("_0", "_1", ...).
Id GetNumberedId(Int64 index);

// The first instances of a variadic port made on a node, as the port's default value: the
// instance ids and the attributes each instance starts with. The node's prototype makes them
// from the port's template child "#".
struct VariadicInstance {
    Id id;
    DataDictionary attributes;
    friend bool operator==(const VariadicInstance&, const VariadicInstance&) = default;
};
using VariadicInstances = std::vector<VariadicInstance>;

// A node as its description builds it: asset id, attributes and the port tree, which a template
// instantiates into graphs.
struct PortPrototype {
    Id id;
    Id dataType;
    Data defaultValue;
    DataDictionary attributes; // data-description attributes of the port
    std::vector<PortPrototype> children;
    bool variadic = false;
};
struct NodePrototype {
    IdAndVersion assetId;
    DataDictionary attributes; // node attributes (category, icon, ...)
    std::vector<PortPrototype> inputs;
    std::vector<PortPrototype> outputs;
    // What a template with template parameters wired inside the node it made: which outputs
    // depend on which inputs.
    struct InnerWire {
        Id input, output;
        UInt64 wires = 0;
    };
    std::vector<InnerWire> innerWires;
    // A port bundle of it had no description yet (its module not started): its template builds it
    // again on the next use.
    bool awaitsBundles = false;
    PortPrototype* FindInput(const Id& id);
    PortPrototype* FindOutput(const Id& id);
};
using NodePrototypeRef = std::shared_ptr<const NodePrototype>;

// What the host gives the instantiation of a template with template parameters: it makes the
// new, empty node system (a graph whose root, with its port lists, is the node being made) and,
// once the template built the node on that root, finishes it into the node's prototype.
class InstantiationContext {
public:
    virtual ~InstantiationContext() = default;
    virtual Result<GraphModelRef> CreateNodeSystem() = 0;
    // The root's ports (with their attributes, types, defaults and children), its attributes and
    // the wires from its inputs to its outputs, as the template's prototype for these arguments.
    virtual Result<NodePrototypeRef> Finish(const GraphModelRef& nodeSystem, const DataDictionary& arguments) = 0;
};

// The attribute of a port whose value is a template argument: a change of it makes the host
// instantiate the node again.
constexpr const char* kTemplateParameterAttr = "templateparameter";

// A node template of the built-in repository: built lazily from its description on first use,
// or, for a template with template parameters, built for the arguments of each node (the values
// of its ports marked "templateparameter", by port id) every time.
class NodeTemplate {
public:
    using InstantiateDelegate = std::function<Result<NodePrototypeRef>()>;
    using ParametricDelegate =
        std::function<Result<NodePrototypeRef>(InstantiationContext* context, const DataDictionary& arguments)>;
    using SupportsDelegate = std::function<Result<bool>(const ObjectRef& nodeSystemClass)>;
    NodeTemplate(Id id, InstantiateDelegate instantiate, SupportsDelegate supports)
        : m_id(std::move(id)), m_instantiate(std::move(instantiate)), m_supports(std::move(supports))
    {
    }
    NodeTemplate(Id id, ParametricDelegate instantiate, SupportsDelegate supports)
        : m_id(std::move(id)), m_parametric(std::move(instantiate)), m_supports(std::move(supports))
    {
    }
    const Id& GetId() const { return m_id; }
    bool HasTemplateParameters() const { return m_parametric != nullptr; }
    // The prototype, built once (later calls answer the same, or the same error); one that awaits
    // a bundle's description is built again. A template with template parameters builds it for
    // no arguments.
    Result<NodePrototypeRef> Instantiate() const;
    // For these arguments, in a context the host makes; the plain form for other templates.
    Result<NodePrototypeRef> Instantiate(const DataDictionary& arguments) const;
    Result<bool> Supports(const ObjectRef& nodeSystemClass) const;

private:
    Id m_id;
    InstantiateDelegate m_instantiate;
    ParametricDelegate m_parametric;
    SupportsDelegate m_supports;
    mutable std::shared_ptr<Result<NodePrototypeRef>> m_built;
    mutable std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
};
using NodeTemplateRef = std::shared_ptr<const NodeTemplate>;

// A finaliser the host runs on a node's prototype when it builds the node from its description
// (registry "zentor.node.registry.descriptionfinalizers", keyed by description id).
using DescriptionFinalizer = std::function<Result<void>(NodePrototype& prototype, const Id& descriptionId)>;

// A graph transaction: changes made after Begin are applied by Commit or undone by Rollback;
// one dropped uncommitted rolls back.
class GraphTransaction {
public:
    GraphTransaction() = default;
    explicit GraphTransaction(GraphModelRef graph) : m_graph(std::move(graph)) {}
    GraphTransaction(GraphTransaction&& other) noexcept : m_graph(std::move(other.m_graph)) {}
    GraphTransaction& operator=(GraphTransaction&& other) noexcept;
    ~GraphTransaction();
    Result<void> Commit();
    void Rollback();
    bool IsActive() const { return m_graph != nullptr; }

private:
    GraphModelRef m_graph;
};

// A subscription to a graph notification; ends when released or destroyed.
class GraphSubscription {
public:
    GraphSubscription() = default;
    explicit GraphSubscription(std::function<void()> end) : m_end(std::move(end)) {}
    GraphSubscription(GraphSubscription&& other) noexcept : m_end(std::move(other.m_end)) { other.m_end = nullptr; }
    GraphSubscription& operator=(GraphSubscription&& other) noexcept;
    ~GraphSubscription() { End(); }
    void End();

private:
    std::function<void()> m_end;
};

// Change flags a modification visit reports (what changed of an item).
enum GraphChangeFlags : UInt32 {
    kChangeAdded = 0x01,
    kChangeValue = 0x02,
    kChangeRemoved = 0x04,
    kChangeConnection = 0x08,
    kChangeType = 0x10,
};

// A graph of the host's node system. Reads take the graph's shared lock and writes its exclusive
// lock, so render threads may read while the main thread edits.
class GraphModel : public std::enable_shared_from_this<GraphModel> {
public:
    virtual ~GraphModel() = default;

    virtual GraphNode GetRoot() = 0;
    // The item at the path; an empty handle when none.
    virtual GraphNode GetNode(const NodePath& path) = 0;
    // The node-system class the graph was made for (asked for variants).
    virtual ObjectRef GetNodeSystemClass() = 0;
    // The graph's current state: itself in this host.
    virtual GraphModelRef GetCurrentState() { return shared_from_this(); }

    // Items (handles of this graph; empty handles fail with EmptyGraphNodeError).
    virtual Result<GraphKind> GetKind(UInt64 item) = 0;
    virtual Result<Id> GetId(UInt64 item) = 0;
    virtual Result<NodePath> GetPath(UInt64 item) = 0;
    virtual Result<GraphNode> GetParent(UInt64 item) = 0;
    virtual Result<GraphNode> GetAncestor(UInt64 item, UInt32 kinds) = 0;
    virtual Result<GraphNode> FindChild(UInt64 item, const Id& id, UInt32 kinds) = 0;
    virtual Result<void> GetChildren(UInt64 item, UInt32 kinds,
                                     const std::function<Result<bool>(const GraphNode& child)>& receiver) = 0;
    virtual bool IsValid(UInt64 item) = 0;
    virtual Result<Data> GetValue(UInt64 item, const Id& attribute) = 0;
    virtual Result<void> SetValue(UInt64 item, const Id& attribute, Data value) = 0;
    virtual Result<void> TouchValue(UInt64 item, const Id& attribute) = 0;
    virtual Result<void> RemoveValue(UInt64 item, const Id& attribute) = 0;

    // Structure. childId empty: the graph chooses the node's id.
    virtual Result<GraphNode> AddChild(const GraphNode& parent, const Id& childId, const NodeTemplateRef& nodeTemplate) = 0;
    // A group node (kind node, "isgroup" true) with its "<" and ">" lists.
    virtual Result<GraphNode> AddGroup(const GraphNode& parent, const Id& childId) = 0;
    // A port in a port list or a bundle port.
    virtual Result<GraphNode> AddPort(const GraphNode& list, const Id& portId) = 0;
    virtual Result<void> Remove(const GraphNode& item) = 0;
    // Connects an output to an input (reverse: the other way round) with a 64-bit wire value.
    virtual Result<void> Connect(const GraphNode& source, const GraphNode& target, UInt64 wires, bool reverse = false) = 0;
    virtual Result<void> Disconnect(const GraphNode& source, const GraphNode& target) = 0;
    // Connected ports: direction 0 incoming (the sources of an input), 1 outgoing. A receiver that
    // answers false stops the listing.
    virtual Result<void> GetConnections(const GraphNode& port, Int32 direction,
                                        const std::function<Result<bool>(const GraphNode& other, UInt64 wires)>& receiver,
                                        UInt64 filter = 0x7F7F7F, Int32 mode = 1) = 0;
    virtual Result<void> Validate() = 0;

    // Transactions: one at a time per graph.
    virtual Result<GraphTransaction> BeginTransaction() = 0;
    virtual Result<void> CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;

    // Each committed change advances the stamp; the visit reports every item changed after
    // `stamp` with its change flags, in change order (a receiver answering false stops it).
    virtual UInt64 GetModificationStamp() = 0;
    virtual Result<void> VisitModificationsSince(UInt64 stamp,
                                                 const std::function<Result<bool>(const GraphNode& item, UInt32 flags)>& receiver) = 0;

    // Notifications: change (after each commit), destruction (when the graph goes).
    virtual Result<GraphSubscription> SubscribeChange(std::function<void()> onChange) = 0;
    virtual Result<GraphSubscription> SubscribeDestruction(std::function<void()> onDestroy) = 0;
};


namespace interfaces {
// A component that is a node template of its own (a registry entry of "zentor.node.registry.
// builtinnodes" holding an object of its class): whether a node system may hold its nodes, and
// its instantiation for template arguments.
constexpr const char* kNodeTemplate = "zentor.nodes.NodeTemplateInterface";
enum NodeTemplateMethod : size_t { kTemplateSupports, kTemplateInstantiate, kNodeTemplateMethodCount };
using TemplateSupportsFn = Result<bool>(Object& self, const void* context, const ObjectRef& nodeSystemClass);
using TemplateInstantiateFn = Result<NodePrototypeRef>(Object& self, const void* context,
                                                       InstantiationContext* instantiation,
                                                       const DataDictionary& arguments);
} // namespace interfaces

} // namespace zentor

ZENTOR_DECLARE_DATATYPE(zentor::NodeTemplateRef)
ZENTOR_DECLARE_DATATYPE(zentor::DescriptionFinalizer)
ZENTOR_DECLARE_DATATYPE(zentor::ObjectRef)
ZENTOR_DECLARE_DATATYPE(zentor::GraphModelRef)
ZENTOR_DECLARE_DATATYPE(zentor::VariadicInstances)
ZENTOR_DECLARE_DATATYPE(zentor::DescriptionDefinition)
