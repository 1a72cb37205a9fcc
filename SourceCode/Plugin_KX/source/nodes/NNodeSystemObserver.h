// The node-system observer: clients register change handlers for a host graph and are called
// once at registration and then on every published change, until they release the registration.
// One process-wide observer; one graph observer per graph with live registrations.
#pragma once
#include "base/CoreLock.h"

#include <kx/nodes.h>

#include <atomic>
#include <memory>
#include <set>
#include <type_traits>
#include <unordered_map>

// A client's change handler: called with the graph's current state.
class NodeSystemChangedHandler {
public:
    virtual ~NodeSystemChangedHandler() = default;
    virtual zentor::Result<void> OnNodeSystemChanged(const zentor::GraphModelRef& state) = 0;
    // The text the handler reference data type shows for it.
    virtual std::string ToString() const;
};

// A handler as a value of the data type "lorvane4kx.datatype.nodesystemchangedhandlerref".
struct NodeSystemChangedHandlerRef {
    std::shared_ptr<NodeSystemChangedHandler> handler;

    NodeSystemChangedHandlerRef() = default;
    template <class T, class = std::enable_if_t<std::is_convertible_v<T*, NodeSystemChangedHandler*>>>
    NodeSystemChangedHandlerRef(std::shared_ptr<T> h) : handler(std::move(h))
    {
    }
    explicit operator bool() const { return handler != nullptr; }
    friend bool operator==(const NodeSystemChangedHandlerRef& a, const NodeSystemChangedHandlerRef& b)
    {
        return a.handler == b.handler;
    }
};

constexpr const char* kNodeSystemChangedHandlerRefTypeId = "lorvane4kx.datatype.nodesystemchangedhandlerref";

ZENTOR_DECLARE_DATATYPE(NodeSystemChangedHandlerRef)

class NodeSystemObserver;

// The observer of one graph: its change and destruction subscriptions and the handlers to call.
class GraphChangeObserver : public std::enable_shared_from_this<GraphChangeObserver> {
public:
    GraphChangeObserver(const zentor::GraphModelRef& graph, UInt64 identity, std::weak_ptr<NodeSystemObserver> owner);
    ~GraphChangeObserver();
    GraphChangeObserver(const GraphChangeObserver&) = delete;
    GraphChangeObserver& operator=(const GraphChangeObserver&) = delete;

    // Subscribes to the graph's notifications (each holds only a weak reference to this).
    zentor::Result<void> Subscribe();
    zentor::Result<void> AddHandler(UInt64 handlerId, const NodeSystemChangedHandlerRef& handler);
    void RemoveHandler(UInt64 handlerId);
    void NotifyGraphChanged();
    UInt64 GetIdentity() const { return m_identity; }
    zentor::GraphModelRef GetGraph() const { return m_graph.lock(); }

private:
    zentor::GraphSubscription m_destruction;
    zentor::GraphSubscription m_change;
    zentor::GraphModelWeakRef m_graph;
    UInt64 m_identity;
    std::weak_ptr<NodeSystemObserver> m_owner;
    CoreLock m_lock;
    zentor::DataDictionary m_handlers; // handler id (decimal text) -> NodeSystemChangedHandlerRef
};
using GraphChangeObserverRef = std::shared_ptr<GraphChangeObserver>;

class NodeSystemObserver : public std::enable_shared_from_this<NodeSystemObserver> {
public:
    NodeSystemObserver() = default;
    ~NodeSystemObserver();
    NodeSystemObserver(const NodeSystemObserver&) = delete;
    NodeSystemObserver& operator=(const NodeSystemObserver&) = delete;

    // Files the graph (its graph observer made on first use) and answers the new handler id.
    zentor::Result<UInt64> Register(const zentor::GraphModelRef& graph, GraphChangeObserverRef& graphObserver);
    void Unregister(UInt64 identity, UInt64 handlerId);
    void RemoveGraphObserver(UInt64 identity);
    // How many graphs have a graph observer now.
    size_t GetGraphObserverCount();

private:
    std::atomic<UInt64> m_nextHandlerId{0};
    CoreLock m_lock;
    std::unordered_map<UInt64, std::set<UInt64>> m_changeHandlers;
    std::unordered_map<UInt64, GraphChangeObserverRef> m_graphObservers;
};
using NodeSystemObserverRef = std::shared_ptr<NodeSystemObserver>;

// What a registration hands its client: releasing the last copy unregisters the handler, under
// the observer that made it only.
class NodeSystemChangeRegistration {
public:
    struct Record {
        UInt64 identity = 0;
        UInt64 handlerId = 0;
        std::weak_ptr<NodeSystemObserver> observer;
        ~Record();
    };
    NodeSystemChangeRegistration() = default;
    explicit NodeSystemChangeRegistration(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    bool IsEmpty() const { return m_record == nullptr; }
    void Release() { m_record.reset(); }
    UInt64 GetHandlerId() const { return m_record ? m_record->handlerId : 0; }

private:
    std::shared_ptr<Record> m_record;
};

zentor::Result<void> InstallNodeSystemObserver();
void RemoveNodeSystemObserver();
zentor::Result<NodeSystemChangeRegistration> RegisterNodeSystemChangeHandler(const zentor::GraphModelRef& graph,
                                                                             NodeSystemChangedHandlerRef handler);
void UnregisterNodeSystemChangeHandler(UInt64 identity, UInt64 handlerId);
void RemoveGraphObserver(UInt64 identity);
// The installed observer; null when none is.
NodeSystemObserverRef GetNodeSystemObserver();
