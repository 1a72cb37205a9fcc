// The host's graph model: items with stable handles, values, wires, transactions, modification
// stamps and notifications. Private to the host's node sources.
#pragma once
#include "graphs.h"

#include <set>
#include <shared_mutex>
#include <unordered_map>

namespace kxhost {
class Material;
}

namespace kxhost::nodes {

constexpr UInt64 kRootItem = 1;

struct GraphItem {
    zentor::GraphKind kind = zentor::kGraphNode;
    zentor::Id id;
    UInt64 parent = 0; // 0 for the root
    std::vector<UInt64> children;
    zentor::DataDictionary values; // set on the item; documents keep these
    zentor::DataDictionary base;   // from the template's prototype; documents leave them out
    bool isGroup = false;
    // Ports: kept in documents even without values of their own (read, added or connected).
    bool stored = false;
    // Nodes read before their template registered: the asset they wait for.
    zentor::Id pendingTemplate;
    // Nodes completed while a port bundle of their template had no description yet.
    bool awaitsBundles = false;
};

struct GraphWire {
    UInt64 source = 0;
    UInt64 target = 0;
    UInt64 wires = 0;
};

// Everything a rollback restores.
struct GraphState {
    std::unordered_map<UInt64, GraphItem> items;
    std::vector<GraphWire> wires; // in connection order
    UInt64 numbering = 0;         // last number given to a node id the graph chose
    UInt64 nextHandle = kRootItem + 1;

    GraphState();
    GraphItem* Find(UInt64 item);
    const GraphItem* Find(UInt64 item) const;
    // The direct child with that id and one of the kinds; 0 when none.
    UInt64 FindChild(UInt64 item, const zentor::Id& id, UInt32 kinds = zentor::kGraphAny) const;
    // A new item under parent (appended to its children).
    UInt64 Add(UInt64 parent, zentor::GraphKind kind, const zentor::Id& id);
    // A node with its "<" and ">" lists.
    UInt64 AddNode(UInt64 parent, const zentor::Id& id, bool group);
    // The nearest ancestor (itself excluded) of one of the kinds; 0 when none.
    UInt64 Ancestor(UInt64 item, UInt32 kinds) const;
    zentor::NodePath Path(UInt64 item) const;
    UInt64 AtPath(const zentor::NodePath& path) const;
    // Gives the node the ports of the prototype it lacks (in the prototype's order, its own
    // further ports behind them) and the prototype's values as base values; ids of the items
    // made go to `added`. With `bases`, nodes completed from one prototype share their ports'
    // base values (copied on write) instead of holding a copy each: the caller keeps the
    // prototypes alive while it uses the cache.
    using PortBases = std::unordered_map<const zentor::PortPrototype*, zentor::DataDictionary>;
    void Complete(UInt64 node, const zentor::NodePrototype& prototype, std::vector<UInt64>& added,
                  PortBases* bases = nullptr);
    // The node made again from a new prototype: its ports whose ids the prototype no longer has
    // go with their values and wires (ids of what went to `removed`), the others keep theirs.
    void Reinstantiate(UInt64 node, const zentor::NodePrototype& prototype, std::vector<UInt64>& added,
                       std::vector<UInt64>& removed);
    // The template arguments of a node: the value of each input port marked as template
    // parameter (its constant, else its default), by port id. A node not completed yet (read
    // from a document) gives the values its input ports hold.
    zentor::DataDictionary TemplateArguments(UInt64 node) const;
    // The node owning a top-level port of its port lists whose value is a template argument;
    // 0 for any other item.
    UInt64 TemplateParameterOwner(UInt64 port) const;
};

// A reader-writer lock that lets a waiting writer in before readers that come after it (the
// platform's shared mutex may keep a writer waiting while readers keep arriving). Not recursive.
class GraphLock {
public:
    void lock()
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_lock.lock();
    }
    void unlock() { m_lock.unlock(); }
    void lock_shared()
    {
        std::lock_guard<std::mutex> gate(m_gate);
        m_lock.lock_shared();
    }
    void unlock_shared() { m_lock.unlock_shared(); }

private:
    std::mutex m_gate;
    std::shared_mutex m_lock;
};

class GraphModelImpl final : public zentor::GraphModel {
public:
    explicit GraphModelImpl(zentor::ObjectRef nodeSystemClass);
    ~GraphModelImpl() override;

    zentor::GraphNode GetRoot() override;
    zentor::GraphNode GetNode(const zentor::NodePath& path) override;
    zentor::ObjectRef GetNodeSystemClass() override;

    zentor::Result<zentor::GraphKind> GetKind(UInt64 item) override;
    zentor::Result<zentor::Id> GetId(UInt64 item) override;
    zentor::Result<zentor::NodePath> GetPath(UInt64 item) override;
    zentor::Result<zentor::GraphNode> GetParent(UInt64 item) override;
    zentor::Result<zentor::GraphNode> GetAncestor(UInt64 item, UInt32 kinds) override;
    zentor::Result<zentor::GraphNode> FindChild(UInt64 item, const zentor::Id& id, UInt32 kinds) override;
    zentor::Result<void> GetChildren(UInt64 item, UInt32 kinds,
                                     const std::function<zentor::Result<bool>(const zentor::GraphNode&)>& receiver) override;
    bool IsValid(UInt64 item) override;
    zentor::Result<zentor::Data> GetValue(UInt64 item, const zentor::Id& attribute) override;
    zentor::Result<void> SetValue(UInt64 item, const zentor::Id& attribute, zentor::Data value) override;
    zentor::Result<void> TouchValue(UInt64 item, const zentor::Id& attribute) override;
    zentor::Result<void> RemoveValue(UInt64 item, const zentor::Id& attribute) override;

    zentor::Result<zentor::GraphNode> AddChild(const zentor::GraphNode& parent, const zentor::Id& childId,
                                               const zentor::NodeTemplateRef& nodeTemplate) override;
    zentor::Result<zentor::GraphNode> AddGroup(const zentor::GraphNode& parent, const zentor::Id& childId) override;
    zentor::Result<zentor::GraphNode> AddPort(const zentor::GraphNode& list, const zentor::Id& portId) override;
    zentor::Result<void> Remove(const zentor::GraphNode& item) override;
    zentor::Result<void> Connect(const zentor::GraphNode& source, const zentor::GraphNode& target, UInt64 wires,
                                 bool reverse) override;
    zentor::Result<void> Disconnect(const zentor::GraphNode& source, const zentor::GraphNode& target) override;
    zentor::Result<void> GetConnections(
        const zentor::GraphNode& port, Int32 direction,
        const std::function<zentor::Result<bool>(const zentor::GraphNode&, UInt64)>& receiver, UInt64 filter,
        Int32 mode) override;
    zentor::Result<void> Validate() override;

    zentor::Result<zentor::GraphTransaction> BeginTransaction() override;
    zentor::Result<void> CommitTransaction() override;
    void RollbackTransaction() override;

    UInt64 GetModificationStamp() override;
    zentor::Result<void> VisitModificationsSince(
        UInt64 stamp, const std::function<zentor::Result<bool>(const zentor::GraphNode&, UInt32)>& receiver) override;

    zentor::Result<zentor::GraphSubscription> SubscribeChange(std::function<void()> onChange) override;
    zentor::Result<zentor::GraphSubscription> SubscribeDestruction(std::function<void()> onDestroy) override;

    // --- host side ---
    void SetNodeSystemClass(zentor::ObjectRef nodeSystemClass);
    // Called after every commit that changed something (a node material's dirty count).
    void SetCommitHook(std::function<void()> hook);
    // A copy of the items and wires (no stamps, subscriptions or hook).
    std::shared_ptr<GraphModelImpl> Clone();
    // Replaces everything without a stamp or notification (a document being read).
    void AdoptState(GraphState state);
    // Offers every value an item holds to rewrite, which answers whether it changed it; without
    // a stamp or notification (a copy being made). True when any changed.
    bool RewriteValues(const std::function<bool(zentor::Data&)>& rewrite);
    // Reads the state under the shared lock.
    void Read(const std::function<void(const GraphState&)>& reader);
    // Completes the nodes waiting for that template (each with its own arguments when the
    // template has template parameters); true when there were any.
    bool CompletePending(const zentor::NodeTemplate& nodeTemplate);
    // The ids of templates its nodes wait for.
    std::vector<zentor::Id> PendingTemplates();
    // The ids of the templates of its nodes that await a port bundle's description.
    std::vector<zentor::Id> AwaitingTemplates();
    // Completes the awaiting nodes of that template again: ports the prototype has gained since
    // (members of a port bundle described later) are added; true when any were.
    bool CompleteAgain(const zentor::Id& templateId, const zentor::NodePrototype& prototype);

private:
    struct Change {
        UInt64 stamp;
        UInt64 item;
        UInt32 flags;
    };
    struct Subscriber {
        UInt64 id;
        std::shared_ptr<std::function<void()>> callback;
    };
    // The start of a write: the item must exist. Under the exclusive lock.
    zentor::Error Missing(UInt64 item) const;
    void Note(UInt64 item, UInt32 flags) { m_pending.push_back({0, item, flags}); }
    // Under the exclusive lock: outside a transaction the pending changes are committed; true
    // when the caller has to publish after unlocking.
    bool Settle();
    bool CommitPendingLocked();
    void Publish();
    // Nodes whose template arguments changed in a commit are made again from their template.
    void ReinstantiateQueued();
    void Unsubscribe(UInt64 id);
    zentor::Result<zentor::Id> AskVariant(const zentor::Id& type);
    zentor::Result<UInt64> CheckParent(const zentor::GraphNode& parent);
    zentor::Result<zentor::GraphNode> InsertNode(const zentor::GraphNode& parent, const zentor::Id& childId,
                                                 const zentor::NodePrototype* prototype, bool group);
    zentor::GraphNode Handle(UInt64 item) { return item ? zentor::GraphNode(shared_from_this(), item) : zentor::GraphNode(); }
    // The other end's scope of a port used as source or target; 0 when it cannot be one.
    UInt64 SourceScope(UInt64 port) const;
    // The value of the host value node ("zentor.node.type") whose output is wired into the input
    // port, through group ports: its "in" port's constant, else its default. Null when none.
    const zentor::Data* WiredValueNodeValue(UInt64 port) const;
    UInt64 TargetScope(UInt64 port) const;

    // Under the exclusive lock, wherever the wires may change: the wire index is built again.
    void WiresChanged() { ++m_wireGeneration; }

    mutable GraphLock m_lock;
    GraphState m_state;
    UInt64 m_wireGeneration = 1;
    // The wires' positions by target and by source port, made on the first connection query
    // after the wires changed (a host keeps each port's connections with the port).
    mutable std::mutex m_wireIndexLock;
    mutable UInt64 m_wireIndexGeneration = 0;
    mutable std::unordered_map<UInt64, std::vector<size_t>> m_wiresByTarget, m_wiresBySource;
    zentor::ObjectRef m_nodeSystemClass;
    bool m_inTransaction = false;
    GraphState m_snapshot;
    std::vector<Change> m_pending;
    std::vector<Change> m_log;
    std::set<UInt64> m_reinstantiate; // nodes whose template arguments changed
    UInt64 m_stamp = 0;

    std::mutex m_subscriberLock;
    std::vector<Subscriber> m_onChange;
    std::vector<Subscriber> m_onDestroy;
    std::function<void()> m_commitHook;
    UInt64 m_nextSubscriber = 1;
};

// The node spaces of a material: one graph per space, its solo path, and whether the space's
// default graph is still due (a document named the space without nodes before it registered).
struct MaterialNodeSpace {
    zentor::Id space;
    std::shared_ptr<GraphModelImpl> graph;
    zentor::NodePath solo;
    bool wantsDefault = false;
};
struct MaterialNodeSpaces {
    // Made by NodeSpacesOf, which lists it; it leaves the list as it goes.
    explicit MaterialNodeSpaces(Material* owner) : material(owner) {}
    ~MaterialNodeSpaces();
    MaterialNodeSpaces(const MaterialNodeSpaces&) = delete;
    MaterialNodeSpaces& operator=(const MaterialNodeSpaces&) = delete;
    Material* material;
    UInt64 serial = 0; // its key in the list of live node materials
    std::vector<MaterialNodeSpace> spaces; // in the order they were made or read
    MaterialNodeSpace* Find(const zentor::Id& space);
    MaterialNodeSpace& Require(const zentor::Id& space);
};

// The material's node spaces, made on first use.
MaterialNodeSpaces& NodeSpacesOf(Material& material);
// Attaches a graph to the material's space: its commits mark the material changed.
void AttachGraph(Material& material, const zentor::Id& space, std::shared_ptr<GraphModelImpl> graph);
// A copied material gets copies of the graphs.
void CopyNodeSpaces(const Material& from, Material& into);
std::shared_ptr<GraphModelImpl> ToImpl(const zentor::GraphModelRef& graph);
size_t LiveGraphCount();
// The data of a registered material node space.
zentor::Result<zentor::DataDictionary> SpaceData(const zentor::Id& space);

} // namespace kxhost::nodes
