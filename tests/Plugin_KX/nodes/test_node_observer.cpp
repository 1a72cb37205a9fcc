// The node-system observer: registration with and without an installed observer, one graph
// observer per graph, failing first calls, handlers that register, graphs that go first,
// registrations that outlive their observer, and a graph of the host.
#include "FakeGraph.h"
#include "PublishedDeclarations.h"

#include "nodes/NNodeSystemClass.h"
#include "nodes/NNodeSystemObserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class CountingHandler : public NodeSystemChangedHandler {
public:
    explicit CountingHandler(std::function<zentor::Result<void>(int call)> body = nullptr) : m_body(std::move(body)) {}
    zentor::Result<void> OnNodeSystemChanged(const zentor::GraphModelRef& state) override
    {
        lastState = state; // weak: a handler does not keep its graph alive
        ++calls;
        return m_body ? m_body(calls) : zentor::Result<void>();
    }
    int calls = 0;
    zentor::GraphModelWeakRef lastState;

private:
    std::function<zentor::Result<void>(int call)> m_body;
};

class NodeObserverTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InstallNodeSystemObserver().IsOk()); }
    void TearDown() override { RemoveNodeSystemObserver(); }

    static size_t GraphObservers() { return GetNodeSystemObserver()->GetGraphObserverCount(); }

    std::shared_ptr<FakeGraph> graph = std::make_shared<FakeGraph>();
};

NodeSystemChangeRegistration Register(const zentor::GraphModelRef& graph,
                                      const std::shared_ptr<NodeSystemChangedHandler>& handler)
{
    zentor::Result<NodeSystemChangeRegistration> r = RegisterNodeSystemChangeHandler(graph, handler);
    EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
    return r.IsOk() ? *r : NodeSystemChangeRegistration();
}

} // namespace

TEST(NodeObserverInstall, RegisteringWithoutAnObserverFailsWithTheIllegalStateText)
{
    auto graph = std::make_shared<FakeGraph>();
    auto handler = std::make_shared<CountingHandler>();
    zentor::Result<NodeSystemChangeRegistration> r = RegisterNodeSystemChangeHandler(graph, handler);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetKind(), zentor::ErrorKind::IllegalState);
    EXPECT_EQ(r.GetError().GetMessage(), "Illegal state: Condition manager != nullptr not fulfilled. ");
    EXPECT_EQ(handler->calls, 0);
    EXPECT_EQ(graph->ChangeSubscriptions(), 0u);
}

TEST_F(NodeObserverTest, HandlersAreCalledAtRegistrationAndOnEveryChangeWithTheGraphsState)
{
    auto first = std::make_shared<CountingHandler>();
    auto second = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration a = Register(graph, first);
    NodeSystemChangeRegistration b = Register(graph, second);
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(first->lastState.lock(), graph);
    // Two handlers, one graph observer with one subscription of each kind.
    EXPECT_EQ(GraphObservers(), 1u);
    EXPECT_EQ(graph->ChangeSubscriptions(), 1u);
    EXPECT_EQ(graph->DestructionSubscriptions(), 1u);
    EXPECT_NE(a.GetHandlerId(), b.GetHandlerId());

    graph->FireChange();
    EXPECT_EQ(first->calls, 2);
    EXPECT_EQ(second->calls, 2);

    a.Release();
    graph->FireChange();
    EXPECT_EQ(first->calls, 2);
    EXPECT_EQ(second->calls, 3);
    EXPECT_EQ(GraphObservers(), 1u);

    b.Release();
    EXPECT_EQ(GraphObservers(), 0u);
    EXPECT_EQ(graph->ChangeSubscriptions(), 0u);
    EXPECT_EQ(graph->DestructionSubscriptions(), 0u);
}

TEST_F(NodeObserverTest, AHandlerFailingItsFirstCallIsNotRegistered)
{
    auto failing = std::make_shared<CountingHandler>(
        [](int) { return zentor::Result<void>(ZENTOR_ERROR(IllegalArgument, "@first call refused")); });
    zentor::Result<NodeSystemChangeRegistration> r = RegisterNodeSystemChangeHandler(graph, failing);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetMessage(), "first call refused");
    EXPECT_EQ(GraphObservers(), 0u);
    EXPECT_EQ(graph->ChangeSubscriptions(), 0u);
    graph->FireChange();
    EXPECT_EQ(failing->calls, 1);

    // A failed subscription fails the registration the same way, and its id is not reused.
    graph->refuseSubscription = ZENTOR_ERROR(OutOfMemory);
    auto handler = std::make_shared<CountingHandler>();
    r = RegisterNodeSystemChangeHandler(graph, handler);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetKind(), zentor::ErrorKind::OutOfMemory);
    EXPECT_EQ(handler->calls, 0);
    NodeSystemChangeRegistration later = Register(graph, handler);
    EXPECT_EQ(later.GetHandlerId(), 2u);
}

TEST_F(NodeObserverTest, ErrorsDuringANotificationDoNotStopTheOtherHandlers)
{
    auto failing = std::make_shared<CountingHandler>([](int call) {
        return call > 1 ? zentor::Result<void>(ZENTOR_ERROR(IllegalState, "@later calls refused"))
                        : zentor::Result<void>();
    });
    auto other = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration a = Register(graph, failing);
    NodeSystemChangeRegistration b = Register(graph, other);
    graph->FireChange();
    graph->FireChange();
    EXPECT_EQ(failing->calls, 3);
    EXPECT_EQ(other->calls, 3);
}

TEST_F(NodeObserverTest, HandlersMayRegisterAndReleaseWhileTheyAreCalled)
{
    auto late = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration lateRegistration;
    NodeSystemChangeRegistration self;
    auto registering = std::make_shared<CountingHandler>([&](int call) -> zentor::Result<void> {
        if (call == 2) {
            lateRegistration = Register(graph, late);
            // Releasing its own registration from inside the notification.
            self.Release();
        }
        return {};
    });
    self = Register(graph, registering);
    graph->FireChange();
    // The late handler got its registration call; the notification ran on the snapshot before it.
    EXPECT_EQ(late->calls, 1);
    graph->FireChange();
    EXPECT_EQ(registering->calls, 2);
    EXPECT_EQ(late->calls, 2);
    EXPECT_EQ(GraphObservers(), 1u);
}

TEST_F(NodeObserverTest, AGraphDestroyedFirstDropsItsObserverAndLaterReleasesAreHarmless)
{
    auto handler = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration a = Register(graph, handler);
    NodeSystemChangeRegistration b = Register(graph, handler);
    std::weak_ptr<FakeGraph> gone = graph;
    graph.reset();
    ASSERT_TRUE(gone.expired());
    EXPECT_EQ(GraphObservers(), 0u);
    a.Release();
    b.Release();
    EXPECT_EQ(GraphObservers(), 0u);
    EXPECT_EQ(handler.use_count(), 1);
}

TEST_F(NodeObserverTest, RemovingTheObserverLeavesRegistrationsThatDoNothing)
{
    auto handler = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration a = Register(graph, handler);
    RemoveNodeSystemObserver();
    EXPECT_EQ(graph->ChangeSubscriptions(), 0u);
    graph->FireChange();
    EXPECT_EQ(handler->calls, 1);
    a.Release();
    EXPECT_TRUE(RegisterNodeSystemChangeHandler(graph, handler).IsError());
    ASSERT_TRUE(InstallNodeSystemObserver().IsOk());
    NodeSystemChangeRegistration b = Register(graph, handler);
    EXPECT_EQ(b.GetHandlerId(), 0u);
}

TEST_F(NodeObserverTest, ARegistrationOfARemovedObserverDoesNotReleaseOneOfTheNext)
{
    auto old = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration first = Register(graph, old);
    ASSERT_TRUE(InstallNodeSystemObserver().IsOk());
    auto current = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration second = Register(graph, current);
    // Both have id 0, each under its own observer.
    ASSERT_EQ(first.GetHandlerId(), second.GetHandlerId());
    first.Release();
    graph->FireChange();
    EXPECT_EQ(current->calls, 2);
    EXPECT_EQ(old->calls, 1);
    EXPECT_EQ(GraphObservers(), 1u);
}

TEST(NodeSystemChangedHandlerRefType, NullTextEqualityHashAndOrder)
{
    const zentor::DataType& type = zentor::DataTypeOf<NodeSystemChangedHandlerRef>::Get();
    EXPECT_EQ(type.id.GetString(), "lorvane4kx.datatype.nodesystemchangedhandlerref");

    const zentor::Data null{NodeSystemChangedHandlerRef()};
    EXPECT_EQ(null.ToString(), "nullptr");

    auto handler = std::make_shared<CountingHandler>();
    const zentor::Data a{NodeSystemChangedHandlerRef(handler)};
    zentor::Data b = a;
    EXPECT_EQ(handler.use_count(), 3);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
    EXPECT_NE(a, null);
    EXPECT_NE(a.ToString(), "nullptr");
    EXPECT_EQ(type.compare(a.GetRaw(), b.GetRaw()), 0);
    EXPECT_EQ(type.compare(null.GetRaw(), a.GetRaw()), -1);
    EXPECT_EQ(type.compare(a.GetRaw(), null.GetRaw()), 1);

    zentor::Data moved = std::move(b);
    EXPECT_EQ(handler.use_count(), 3);
    moved = a; // assigning the same object keeps one reference each
    EXPECT_EQ(handler.use_count(), 3);
    moved.Reset();
    EXPECT_EQ(handler.use_count(), 2);
}

namespace {

class HostGraphObserverTest : public PublishedDeclarationsTest {
protected:
    void SetUp() override
    {
        PublishedDeclarationsTest::SetUp();
        ASSERT_TRUE(InstallNodeSystemObserver().IsOk());
    }
    void TearDown() override
    {
        RemoveNodeSystemObserver();
        PublishedDeclarationsTest::TearDown();
    }
};

} // namespace

TEST_F(HostGraphObserverTest, AHostGraphsChangesReachTheHandlersUntilTheGraphGoes)
{
    zentor::ClassRef cls = GetNodeSystemClassDeclaration();
    zentor::Result<zentor::ObjectRef> system = cls->Create();
    ASSERT_TRUE(system.IsOk()) << system.GetError().ToString();
    zentor::Result<zentor::GraphModelRef> graph = Host().CreateGraph(*system);
    ASSERT_TRUE(graph.IsOk()) << graph.GetError().ToString();

    auto handler = std::make_shared<CountingHandler>();
    NodeSystemChangeRegistration registration = Register(*graph, handler);
    EXPECT_EQ(handler->calls, 1);
    ASSERT_TRUE((*graph)->GetRoot().SetValue(zentor::Id("test.observed"), zentor::Data(Int64(1))).IsOk());
    EXPECT_EQ(handler->calls, 2);
    EXPECT_EQ(handler->lastState.lock(), *graph);

    graph->reset();
    EXPECT_EQ(GetNodeSystemObserver()->GetGraphObserverCount(), 0u);
    registration.Release();
}
