/*
 * Calls client handlers whenever a host graph publishes a change. A registration goes to the
 * installed observer, which finds or makes the graph observer filed under the graph's address; the
 * handler is stored there and called once at once. Later changes reach the graph observer through
 * its subscription, which copies the handler table under its lock and calls the handlers with the
 * lock released. Releasing the last copy of a registration takes the path back, and the last
 * handler id of a graph takes its graph observer along. InstallNodeSystemObserver has to run
 * first, since registering without an observer is an error.
 */
#include "nodes/NNodeSystemObserver.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// --- The handler reference data type ---

std::string HandlerRefText(const void* value)
{
    const auto& ref = *static_cast<const NodeSystemChangedHandlerRef*>(value);
    return ref.handler ? ref.handler->ToString() : "nullptr";
}

// Hashes the bytes of the pointer, not the object behind it, so two references to one handler hash
// alike and a null handler has a hash too. This has to agree with HandlerRefCompare, which also
// goes by address.
UInt64 HandlerRefHash(const void* value)
{
    const NodeSystemChangedHandler* p = static_cast<const NodeSystemChangedHandlerRef*>(value)->handler.get();
    return zentor::DefaultHash(&p, sizeof(p));
}

Int32 HandlerRefCompare(const void* a, const void* b)
{
    const auto* pa = static_cast<const NodeSystemChangedHandlerRef*>(a)->handler.get();
    const auto* pb = static_cast<const NodeSystemChangedHandlerRef*>(b)->handler.get();
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not promise. The result is 0 just when both references hold the same handler or both
    // are null.
    const std::less<const NodeSystemChangedHandler*> less;
    return less(pa, pb) ? -1 : (less(pb, pa) ? 1 : 0);
}

// Runs during static initialisation. Get builds the type in a function-local static, so the type
// is ready here whatever the order in which other globals are made.
const bool g_declared = zentor::DeclareDataType(zentor::DataTypeOf<NodeSystemChangedHandlerRef>::Get());

// --- The installed observer ---

std::mutex g_observerLock;
// Read and replaced under g_observerLock. Callers work on a copy of the reference, so an observer
// removed by another thread lives until their call ends.
NodeSystemObserverRef g_nodeSystemObserver;

zentor::Id HandlerKey(UInt64 handlerId)
{
    return zentor::Id(std::to_string(handlerId));
}

} // namespace

const zentor::DataType& zentor::DataTypeOf<NodeSystemChangedHandlerRef>::Get()
{
    static const zentor::DataType type = zentor::MakeNativeDataType<NodeSystemChangedHandlerRef>(
        kNodeSystemChangedHandlerRefTypeId, &HandlerRefText, &HandlerRefHash, &HandlerRefCompare);
    return type;
}

// The prefix takes 25 of the 64 bytes, which leaves 38 characters for the address and one for the
// terminator; snprintf would cut a longer text instead of overrunning the buffer.
std::string NodeSystemChangedHandler::ToString() const
{
    char text[64];
    std::snprintf(text, sizeof(text), "NodeSystemChangedHandler@%p", static_cast<const void*>(this));
    return text;
}

// --- GraphChangeObserver ---

GraphChangeObserver::GraphChangeObserver(const zentor::GraphModelRef& graph, UInt64 identity,
                                         std::weak_ptr<NodeSystemObserver> owner)
    : m_graph(graph), m_identity(identity), m_owner(std::move(owner))
{
}

// Can run inside one of the graph's own callbacks: when the destruction callback has dropped the
// filed reference, the strong reference it took for itself may be the last one.
GraphChangeObserver::~GraphChangeObserver()
{
    m_change.End();
    m_destruction.End();
}

// Must be called after a shared_ptr owns the object, because weak_from_this is still empty in the
// constructor. Both subscriptions are held in locals until the second one succeeds, so a failure
// leaves the members untouched.
zentor::Result<void> GraphChangeObserver::Subscribe()
{
    zentor::GraphModelRef graph = m_graph.lock();
    if (!graph)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "graph != nullptr");
    // The callbacks belong to subscriptions this object owns; a strong capture would be a cycle
    // that keeps it alive for good.
    const std::weak_ptr<GraphChangeObserver> self = weak_from_this();
    zentor::Result<zentor::GraphSubscription> change = graph->SubscribeChange([self]() {
        if (GraphChangeObserverRef observer = self.lock())
            observer->NotifyGraphChanged();
    });
    if (change.IsError())
        return change.GetError();
    zentor::Result<zentor::GraphSubscription> destruction = graph->SubscribeDestruction([self]() {
        GraphChangeObserverRef observer = self.lock();
        if (!observer)
            return;
        // Only the observer that filed this graph observer may drop it.
        if (NodeSystemObserverRef owner = observer->m_owner.lock())
            if (owner == GetNodeSystemObserver())
                owner->RemoveGraphObserver(observer->m_identity);
    });
    if (destruction.IsError())
        return destruction.GetError();
    m_change = std::move(*change);
    m_destruction = std::move(*destruction);
    return {};
}

zentor::Result<void> GraphChangeObserver::AddHandler(UInt64 handlerId, const NodeSystemChangedHandlerRef& handler)
{
    CoreLockGuard guard(m_lock);
    // A snapshot taken by a running notification keeps the old table; this write copies it.
    return m_handlers.Set(HandlerKey(handlerId), handler);
}

void GraphChangeObserver::RemoveHandler(UInt64 handlerId)
{
    zentor::DataDictionary released;
    {
        CoreLockGuard guard(m_lock);
        // The handler's last reference may go here; let it go after the lock.
        released = m_handlers;
        // Erasing detaches m_handlers from the table that released still shares, so the handler
        // outlives the lock and its destructor runs without it.
        m_handlers.Erase(HandlerKey(handlerId));
    }
}

void GraphChangeObserver::NotifyGraphChanged()
{
    zentor::DataDictionary snapshot;
    {
        CoreLockGuard guard(m_lock);
        // A handler removed after this copy is still called in this round, and the copy keeps it
        // alive until then. Handlers may register or unregister from their callback, as m_lock is
        // free by that time.
        snapshot = m_handlers;
    }
    zentor::GraphModelRef graph = m_graph.lock();
    if (!graph)
        return;
    const zentor::GraphModelRef state = graph->GetCurrentState();
    snapshot.ForEach([&state](const zentor::Id&, const zentor::Data& value) {
        const NodeSystemChangedHandlerRef* ref = value.GetPtr<NodeSystemChangedHandlerRef>();
        if (!ref || !ref->handler)
            return;
        // An error is reported and the loop goes on, so one failing handler does not keep the
        // change from the others.
        zentor::Result<void> r = ref->handler->OnNodeSystemChanged(state);
        if (r.IsError())
            zentor::ReportError(r.GetError());
    });
}

// --- NodeSystemObserver ---

NodeSystemObserver::~NodeSystemObserver() = default;

// The search, the subscription and the filing happen under one lock, so two threads registering
// the same graph cannot make two graph observers. The handler id is drawn before the null check; a
// failed call just leaves a gap in the numbers.
zentor::Result<UInt64> NodeSystemObserver::Register(const zentor::GraphModelRef& graph,
                                                    GraphChangeObserverRef& graphObserver)
{
    const UInt64 handlerId = m_nextHandlerId.fetch_add(1);
    if (!graph)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "graph != nullptr");
    const UInt64 identity = UInt64(reinterpret_cast<uintptr_t>(graph.get()));
    CoreLockGuard guard(m_lock);
    auto found = m_graphObservers.find(identity);
    if (found == m_graphObservers.end()) {
        auto created = std::make_shared<GraphChangeObserver>(graph, identity, weak_from_this());
        if (zentor::Result<void> r = created->Subscribe(); r.IsError())
            return r.GetError();
        found = m_graphObservers.emplace(identity, std::move(created)).first;
    }
    std::set<UInt64>& ids = m_changeHandlers[identity];
    // Filed before the caller adds the handler itself, so that another client's Unregister in
    // between does not find the set empty and drop the graph observer.
    ids.insert(handlerId);
    graphObserver = found->second;
    return handlerId;
}

// With ids {3, 5} on a graph, releasing 3 leaves the graph observer in place for 5; releasing 5
// empties the set and erases both entries. An unknown identity or id changes nothing for other
// handlers.
void NodeSystemObserver::Unregister(UInt64 identity, UInt64 handlerId)
{
    GraphChangeObserverRef graphObserver;
    {
        CoreLockGuard guard(m_lock);
        auto ids = m_changeHandlers.find(identity);
        if (ids != m_changeHandlers.end())
            ids->second.erase(handlerId);
        auto observer = m_graphObservers.find(identity);
        if (observer != m_graphObservers.end())
            graphObserver = observer->second;
        if (ids == m_changeHandlers.end() || ids->second.empty()) {
            if (ids != m_changeHandlers.end())
                m_changeHandlers.erase(ids);
            if (observer != m_graphObservers.end())
                m_graphObservers.erase(observer);
        }
    }
    // Outside the observer's lock: the two locks are never held together, and the graph
    // observer may end its subscriptions here when this was its last reference.
    if (graphObserver)
        graphObserver->RemoveHandler(handlerId);
}

// Called when the graph is destroyed, since its address may later belong to another graph. The ids
// stay in m_changeHandlers until their registrations are released; ids are not reused within one
// observer, so a late release cannot hit a newer handler.
void NodeSystemObserver::RemoveGraphObserver(UInt64 identity)
{
    GraphChangeObserverRef removed;
    {
        CoreLockGuard guard(m_lock);
        auto found = m_graphObservers.find(identity);
        if (found == m_graphObservers.end())
            return;
        removed = std::move(found->second);
        m_graphObservers.erase(found);
    }
}

size_t NodeSystemObserver::GetGraphObserverCount()
{
    CoreLockGuard guard(m_lock);
    return m_graphObservers.size();
}

// --- Registrations ---

NodeSystemChangeRegistration::Record::~Record()
{
    // A registration of an observer that has been removed (or replaced) touches nothing: the ids
    // of the next observer start again at 0.
    NodeSystemObserverRef own = observer.lock();
    if (own && own == GetNodeSystemObserver())
        own->Unregister(identity, handlerId);
}

// --- Entry points ---

NodeSystemObserverRef GetNodeSystemObserver()
{
    std::lock_guard<std::mutex> guard(g_observerLock);
    return g_nodeSystemObserver;
}

zentor::Result<void> InstallNodeSystemObserver()
{
    (void)g_declared;
    // Declared before the guard and so destroyed after it: the old observer goes once
    // g_observerLock is free, and handler destructors may then call GetNodeSystemObserver without
    // blocking on it.
    NodeSystemObserverRef previous;
    NodeSystemObserverRef created(new (std::nothrow) NodeSystemObserver());
    std::lock_guard<std::mutex> guard(g_observerLock);
    // The old observer is taken out even when the new one could not be allocated; none is
    // installed then.
    previous = std::move(g_nodeSystemObserver);
    if (!created)
        return ZENTOR_ERROR(OutOfMemory);
    g_nodeSystemObserver = std::move(created);
    return {};
}

void RemoveNodeSystemObserver()
{
    // Released after the lock, as in InstallNodeSystemObserver. Registrations that outlive the
    // observer find their weak reference expired and do nothing.
    NodeSystemObserverRef removed;
    {
        std::lock_guard<std::mutex> guard(g_observerLock);
        removed = std::move(g_nodeSystemObserver);
    }
}

zentor::Result<NodeSystemChangeRegistration> RegisterNodeSystemChangeHandler(const zentor::GraphModelRef& graph,
                                                                             NodeSystemChangedHandlerRef handler)
{
    NodeSystemObserverRef observer = GetNodeSystemObserver();
    if (!observer)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "manager != nullptr");
    GraphChangeObserverRef graphObserver;
    zentor::Result<UInt64> id = observer->Register(graph, graphObserver);
    if (id.IsError())
        return id.GetError();
    auto record = std::make_shared<NodeSystemChangeRegistration::Record>();
    record->identity = UInt64(reinterpret_cast<uintptr_t>(graph.get()));
    record->handlerId = *id;
    record->observer = observer;
    // Made before the handler is added, so that each early return below gives the id back through
    // the record's destructor.
    NodeSystemChangeRegistration registration(std::move(record));
    if (zentor::Result<void> r = graphObserver->AddHandler(*id, handler); r.IsError())
        return r.GetError(); // releasing the registration unregisters the id again
    // The handler is already filed here, so a change on another thread can reach it before or
    // during this first call. If the first call fails, the registration is dropped and the client
    // gets the error. A null handler registers without being called.
    if (zentor::GraphModelRef live = graphObserver->GetGraph()) {
        zentor::Result<void> first = handler.handler ? handler.handler->OnNodeSystemChanged(live->GetCurrentState())
                                                     : zentor::Result<void>();
        if (first.IsError())
            return first.GetError();
    }
    return registration;
}

// The identity is the graph's address as a number, as Register files it. Without an installed
// observer this does nothing.
void UnregisterNodeSystemChangeHandler(UInt64 identity, UInt64 handlerId)
{
    if (NodeSystemObserverRef observer = GetNodeSystemObserver())
        observer->Unregister(identity, handlerId);
}

void RemoveGraphObserver(UInt64 identity)
{
    if (NodeSystemObserverRef observer = GetNodeSystemObserver())
        observer->RemoveGraphObserver(identity);
}
