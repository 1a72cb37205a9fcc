// Graph handles, prototypes, lazy node templates, transactions and subscriptions of the host
// node framework. The graph itself is the host's (GraphModel).
#include "kx/nodes.h"

namespace zentor {

Error EmptyGraphNodeError(const char* file, Int32 line)
{
    return Error::IllegalStateCondition(file, line, "this->PrivateGetGraph()");
}

// Index 3 gives "_3". The underscore keeps the id from being a bare number.
Id GetNumberedId(Int64 index)
{
    return Id("_" + std::to_string(index));
}

// --- Node handles ---------------------------------------------------------------------------------

#define ZENTOR_REQUIRE_GRAPH()                                                                            \
    if (IsEmpty())                                                                                       \
    return EmptyGraphNodeError(__FILE__, __LINE__)

// An empty handle answers false here, where the other handle methods return an error. The graph is
// asked just when there is one, since m_graph is null otherwise.
bool GraphNode::IsValid() const
{
    return !IsEmpty() && m_graph->IsValid(m_item);
}

// The macro returns early with an error on an empty handle, so the line after it may dereference
// m_graph. A new method that uses m_graph needs the same guard.
Result<GraphKind> GraphNode::GetKind() const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetKind(m_item);
}

Result<Id> GraphNode::GetId() const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetId(m_item);
}

Result<NodePath> GraphNode::GetPath() const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetPath(m_item);
}

Result<GraphNode> GraphNode::GetParent() const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetParent(m_item);
}

// "kinds" restricts which ancestors the graph may answer with and is handed through unchanged.
Result<GraphNode> GraphNode::GetAncestor(UInt32 kinds) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetAncestor(m_item, kinds);
}

// The input group is an ordinary child with the fixed id "<". FindChild does the empty-handle
// check, so none is needed here.
Result<GraphNode> GraphNode::GetInputs() const
{
    return FindChild(Id("<"), kGraphInputs);
}

// Counterpart of GetInputs: the output group has the id ">".
Result<GraphNode> GraphNode::GetOutputs() const
{
    return FindChild(Id(">"), kGraphOutputs);
}

Result<GraphNode> GraphNode::FindChild(const Id& id, UInt32 kinds) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->FindChild(m_item, id, kinds);
}

// The receiver is called by the graph, once the handle has been found non-empty. Its own Result
// carries an error or a bool back to the graph.
Result<void> GraphNode::GetChildren(const std::function<Result<bool>(const GraphNode& child)>& receiver,
                                    UInt32 kinds) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetChildren(m_item, kinds, receiver);
}

Result<Data> GraphNode::GetValue(const Id& attribute) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->GetValue(m_item, attribute);
}

// Const because the handle itself stays the same; the change happens in the graph it refers to.
Result<void> GraphNode::SetValue(const Id& attribute, Data value) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->SetValue(m_item, attribute, std::move(value));
}

Result<void> GraphNode::TouchValue(const Id& attribute) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->TouchValue(m_item, attribute);
}

Result<void> GraphNode::RemoveValue(const Id& attribute) const
{
    ZENTOR_REQUIRE_GRAPH();
    return m_graph->RemoveValue(m_item, attribute);
}

// A name is stored as an attribute value like others, so SetValue supplies the guard for empty
// handles.
Result<void> GraphNode::SetName(const HostString& name) const
{
    return SetValue(Id(graphattr::kName), Data(name));
}

#undef ZENTOR_REQUIRE_GRAPH

// --- Prototypes and templates ---------------------------------------------------------------------

namespace {

// Returns the first port with this id, or null. The pointer goes into the caller's vector and
// becomes invalid when ports are added or removed.
PortPrototype* FindPort(std::vector<PortPrototype>& ports, const Id& id)
{
    for (PortPrototype& port : ports)
        if (port.id == id)
            return &port;
    return nullptr;
}

} // namespace

PortPrototype* NodePrototype::FindInput(const Id& id)
{
    return FindPort(inputs, id);
}

PortPrototype* NodePrototype::FindOutput(const Id& id)
{
    return FindPort(outputs, id);
}

// Builds a parametric template anew on each call, because the result depends on the arguments.
// Nothing is cached here.
Result<NodePrototypeRef> NodeTemplate::Instantiate(const DataDictionary& arguments) const
{
    // A template that takes no parameters ignores the arguments and uses the cached path.
    if (!m_parametric)
        return Instantiate();
    NodeSystemHost* host = NodeSystem();
    // Without a host the builder receives a null context and has to cope with it. The context is
    // destroyed when this function returns, so a builder must not keep the pointer.
    std::unique_ptr<InstantiationContext> context = host ? host->CreateInstantiationContext(m_id) : nullptr;
    Result<NodePrototypeRef> built = m_parametric(context.get(), arguments);
    // Success with a null prototype is turned into an error, so callers may dereference a result
    // that is OK.
    if (built.IsOk() && !*built)
        return Error(ErrorKind::NullPointer, __FILE__, __LINE__);
    return built;
}

Result<NodePrototypeRef> NodeTemplate::Instantiate() const
{
    // The two overloads cannot call each other endlessly: this one forwards just parametric
    // templates, the other just those that are not.
    if (m_parametric)
        return Instantiate(DataDictionary());
    // The lock is held while the builder runs, so concurrent callers wait and share one result.
    // std::mutex is not recursive, so a builder must not instantiate its own template.
    std::lock_guard<std::mutex> guard(*m_lock);
    // Builds on first use, and again for as long as the cached prototype is marked as awaiting
    // bundles. A cached error is kept and returned again without another attempt.
    if (!m_built || (m_built->IsOk() && **m_built && (**m_built)->awaitsBundles)) {
        Result<NodePrototypeRef> built =
            m_instantiate ? m_instantiate()
                          : Result<NodePrototypeRef>(Error(ErrorKind::NotImplemented, __FILE__, __LINE__,
                                                           "@Node template " + m_id.GetString() +
                                                               " cannot be instantiated"));
        // A builder that answered nothing has failed, not made an empty node.
        if (built.IsOk() && !*built)
            built = Error(ErrorKind::NullPointer, __FILE__, __LINE__);
        // Errors are stored as well as prototypes, which is why the cache holds a whole Result.
        m_built = std::make_shared<Result<NodePrototypeRef>>(std::move(built));
    }
    return *m_built;
}

Result<bool> NodeTemplate::Supports(const ObjectRef& nodeSystemClass) const
{
    // A template without a check serves every node system.
    return m_supports ? m_supports(nodeSystemClass) : Result<bool>(true);
}

// --- Transactions and subscriptions ---------------------------------------------------------------

GraphTransaction& GraphTransaction::operator=(GraphTransaction&& other) noexcept
{
    // Guards against self-assignment, which would roll back the transaction being assigned.
    // Otherwise a transaction still open here is rolled back before the other one is taken over.
    if (this != &other) {
        Rollback();
        m_graph = std::move(other.m_graph);
    }
    return *this;
}

// Leaving scope without a Commit undoes the changes. After a Commit the handle is empty and this
// does nothing.
GraphTransaction::~GraphTransaction()
{
    Rollback();
}

Result<void> GraphTransaction::Commit()
{
    if (!m_graph)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "transaction active");
    // Taking the graph out of the handle first makes this attempt final: the destructor finds
    // nothing to roll back, and a second Commit returns an error.
    GraphModelRef graph = std::move(m_graph);
    Result<void> committed = graph->CommitTransaction();
    // A commit that failed must not leave the graph inside the transaction.
    if (committed.IsError())
        graph->RollbackTransaction();
    return committed;
}

void GraphTransaction::Rollback()
{
    // Empties the handle before the rollback, so calling this repeatedly is harmless.
    if (GraphModelRef graph = std::move(m_graph))
        graph->RollbackTransaction();
}

// Ends the subscription held so far before taking over the other one. Without End() its callback
// would be lost and the subscription would stay active.
GraphSubscription& GraphSubscription::operator=(GraphSubscription&& other) noexcept
{
    if (this != &other) {
        End();
        m_end = std::move(other.m_end);
        // A moved-from std::function has an unspecified value, so it is cleared explicitly.
        // Otherwise both handles might end the same subscription.
        other.m_end = nullptr;
    }
    return *this;
}

void GraphSubscription::End()
{
    // The member is cleared before the callback runs, so a second End, even one made from inside
    // the callback, finds nothing to call.
    std::function<void()> end = std::move(m_end);
    m_end = nullptr;
    if (end)
        end();
}

} // namespace zentor
