// The preset port watcher's visits: the registration's first call visits nothing that was there
// before, each later notification visits only what changed since the previous one (also when it
// ends with an error), and two notifications never visit the same changes.
#include "FakeGraph.h"
#include "PublishedDeclarations.h"

#include "nodes/NNodeSystemClass.h"
#include "nodes/NPresetWatcher.h"

#include <kxhost/nodestest.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class PresetWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The observer is in place before a test registers its handler, and is removed again after
        // each test.
        ASSERT_TRUE(InstallNodeSystemObserver().IsOk());
        // Items 2 and 3 are made an input and an output port, so the changes below are changes of
        // ports.
        graph->kinds[2] = zentor::kGraphInputPort;
        graph->kinds[3] = zentor::kGraphOutputPort;
    }
    void TearDown() override { RemoveNodeSystemObserver(); }

    std::shared_ptr<FakeGraph> graph = std::make_shared<FakeGraph>();
    std::shared_ptr<PresetChangeHandler> watcher = std::make_shared<PresetChangeHandler>();
};

} // namespace

TEST_F(PresetWatcherTest, EachNotificationVisitsTheChangesSinceThePreviousOne)
{
    // Each Modify raises the stamp by one, so these two changes carry it to 2 before the watcher
    // is registered.
    graph->Modify(2, zentor::kChangeValue);
    graph->Modify(3, zentor::kChangeAdded);
    zentor::Result<NodeSystemChangeRegistration> registration = RegisterNodeSystemChangeHandler(graph, watcher);
    ASSERT_TRUE(registration.IsOk()) << registration.GetError().ToString();
    EXPECT_TRUE(graph->visitedItems.empty());
    // Registering takes over the current stamp although it visits nothing; otherwise the next
    // notification would report the two old changes as new.
    EXPECT_EQ(watcher->GetLastStamp(), 2u);

    graph->Modify(2, zentor::kChangeValue);
    graph->Modify(3, zentor::kChangeConnection);
    // Reaches the watcher through the registration, which therefore has to stay alive until the
    // end of the test.
    graph->FireChange();
    // Ports of nodes that are no renderer nodes select no preset: nothing is queued.
    EXPECT_EQ(graph->visitedItems, (std::vector<UInt64>{2, 3}));
    EXPECT_EQ(watcher->GetLastStamp(), 4u);

    graph->FireChange();
    // visitedItems is never cleared here, so an unchanged size of 2 means that this notification
    // visited nothing.
    EXPECT_EQ(graph->visitedItems.size(), 2u);

    // A failed visit is answered, and the stamp still moves on.
    graph->Modify(2, zentor::kChangeType);
    graph->beforeVisit = [](UInt64) { return zentor::Result<void>(ZENTOR_ERROR(IllegalState, "@visit refused")); };
    // Called directly rather than through FireChange, so that the error can be examined.
    zentor::Result<void> failed = watcher->OnNodeSystemChanged(graph);
    ASSERT_TRUE(failed.IsError());
    EXPECT_EQ(failed.GetError().GetMessage(), "visit refused");
    EXPECT_EQ(watcher->GetLastStamp(), 5u);
    graph->beforeVisit = nullptr;
    graph->FireChange();
    // The refused change is not tried again once the hook is gone: its stamp, 5, already counts as
    // seen.
    EXPECT_EQ(graph->visitedItems.size(), 2u);
}

TEST_F(PresetWatcherTest, NotificationsFromTwoThreadsVisitEveryChangeOnce)
{
    // Spends the first call, which visits nothing. Without it the two changes below would count as
    // already there and neither thread would visit them.
    ASSERT_TRUE(watcher->OnNodeSystemChanged(graph).IsOk());
    graph->Modify(2, zentor::kChangeValue);
    graph->Modify(3, zentor::kChangeValue);

    std::mutex lock;
    std::condition_variable wake;
    bool firstInVisit = false;
    std::atomic<int> visits{0};
    // The first visit waits a while for a second one to start beside it.
    graph->beforeVisit = [&](UInt64) -> zentor::Result<void> {
        std::unique_lock<std::mutex> guard(lock);
        // The counter gives its old value, so only the very first visit takes the waiting branch.
        if (visits++ == 0) {
            firstInVisit = true;
            wake.notify_all();
            // Waiting releases the mutex, so a visit on the other thread could enter. If
            // notifications are serialised none comes, and the wait simply runs out after 100 ms.
            wake.wait_for(guard, std::chrono::milliseconds(100), [&] { return visits.load() > 1; });
        } else {
            wake.notify_all();
        }
        return {};
    };
    std::thread first([&] { EXPECT_TRUE(watcher->OnNodeSystemChanged(graph).IsOk()); });
    {
        std::unique_lock<std::mutex> guard(lock);
        // The second thread starts only when the first is known to be inside its visit; otherwise
        // the two might run one after the other and prove nothing.
        wake.wait(guard, [&] { return firstInVisit; });
    }
    std::thread second([&] { EXPECT_TRUE(watcher->OnNodeSystemChanged(graph).IsOk()); });
    first.join();
    second.join();
    // One visit for each of the two changes. Had both threads started from the same stamp, items
    // would have been visited twice and the count would be up to 4.
    EXPECT_EQ(visits.load(), 2);
    EXPECT_EQ(graph->visitedItems, (std::vector<UInt64>{2, 3}));
    EXPECT_EQ(watcher->GetLastStamp(), 2u);
}

namespace {

class HostGraphPresetWatcherTest : public PublishedDeclarationsTest {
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

TEST_F(HostGraphPresetWatcherTest, TheWatcherFollowsTheStampOfAHostGraphAndQueuesNothingWithoutPresets)
{
    zentor::Result<zentor::ObjectRef> system = GetNodeSystemClassDeclaration()->Create();
    ASSERT_TRUE(system.IsOk()) << system.GetError().ToString();
    zentor::Result<zentor::GraphModelRef> graph = Host().CreateGraph(*system);
    ASSERT_TRUE(graph.IsOk()) << graph.GetError().ToString();
    const zentor::GraphNode root = (*graph)->GetRoot();
    ASSERT_TRUE(root.SetValue(zentor::Id("test.before"), zentor::Data(Int64(1))).IsOk());

    auto watcher = std::make_shared<PresetChangeHandler>();
    zentor::Result<NodeSystemChangeRegistration> registration = RegisterNodeSystemChangeHandler(*graph, watcher);
    ASSERT_TRUE(registration.IsOk()) << registration.GetError().ToString();
    // Compared with the graph's own stamp instead of a number, because the test does not fix how
    // far a SetValue moves it.
    EXPECT_EQ(watcher->GetLastStamp(), (*graph)->GetModificationStamp());

    ASSERT_TRUE(root.SetValue(zentor::Id("test.after"), zentor::Data(Int64(2))).IsOk());
    // No notification is fired by hand: setting the value on a host graph has to reach the watcher
    // by itself.
    EXPECT_EQ(watcher->GetLastStamp(), (*graph)->GetModificationStamp());
    EXPECT_EQ(kxtest::PendingMainThreadJobs(), 0u);
    // The handler is released before the graph it was registered on is let go.
    registration->Release();
    graph->reset();
}
