// Plug-ins' callbacks for the host's requests: the main loop's tick, the question before the host
// executes a document, and the draw that follows an execution of the host's own.
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>

#include <string>
#include <thread>
#include <vector>

using namespace kxhost;

namespace {

// Handed to the host as the callback's owner. It collects requests in the order they arrive, and a
// non-zero busyAnswer makes it claim to be busy.
struct Owner {
    std::vector<Int32> requests;
    Int32 busyAnswer = 0;
};

Int32 Callback(void* owner, Int32 request, Int64, Int64)
{
    auto* o = static_cast<Owner*>(owner);
    o->requests.push_back(request);
    return request == HOSTCALLBACK_ISBUSY ? o->busyAnswer : 1;
}

// Behaves like Callback but has another address, which is how a replaced registration is told from
// the old one.
Int32 OtherCallback(void* owner, Int32 request, Int64 v1, Int64 v2)
{
    return Callback(owner, request, v1, v2);
}

// Global because the host creates the hook through its allocator, leaving the test no object to
// ask; SetUp empties it.
std::vector<std::string> g_draws;

struct DrawHook final : SceneHookData {
    bool SyncIprSessions(HostDocument* doc, HostThreadHandle*, HostView* view, Int32 flags) override
    {
        // Notes the flags and whether the view passed is the document's active one, as in "4
        // active".
        g_draws.push_back(std::to_string(flags) + (view && view == doc->GetActiveView() ? " active" : " none"));
        return true;
    }
};

class HostCallbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        g_draws.clear();
    }
    // Registrations point to owners on a test's stack, so they must not outlive the test.
    void TearDown() override { Runtime().Reset(); }
};

void ThreadBody(void* doc)
{
    // A non-null handle marks the execution as a plug-in's. The value is made up and serves only
    // to differ from null.
    static_cast<Document*>(doc)->ExecutePasses(reinterpret_cast<HostThreadHandle*>(1), 0);
}

} // namespace

TEST_F(HostCallbacks, OnePerOwnerAndIdUntilRemoved)
{
    Owner a, b;
    HostRuntime& host = Runtime();
    EXPECT_FALSE(host.RegisterHostCallback(nullptr, &a, 7, 0));
    ASSERT_TRUE(host.RegisterHostCallback(&Callback, &a, 7, 4000));
    ASSERT_TRUE(host.RegisterHostCallback(&Callback, &b, 7, 1));
    // Again for the same owner and id: replaced, not added.
    ASSERT_TRUE(host.RegisterHostCallback(&OtherCallback, &a, 7, 4001));
    ASSERT_EQ(host.HostCallbacks().size(), 2u);
    EXPECT_EQ(host.HostCallbacks()[0].callback, &OtherCallback);
    EXPECT_EQ(host.HostCallbacks()[0].value, 4001);
    // Owner and id must both match: id 8 removes nothing, id 7 removes the entry of a and leaves
    // that of b.
    host.RemoveHostCallback(&a, 8);
    host.RemoveHostCallback(&a, 7);
    ASSERT_EQ(host.HostCallbacks().size(), 1u);
    EXPECT_EQ(host.HostCallbacks()[0].owner, &b);
    host.Reset();
    EXPECT_FALSE(host.HasHostCallbacks());
}

TEST_F(HostCallbacks, TheMainLoopTicksWhileOneIsRegistered)
{
    Owner a;
    HostRuntime& host = Runtime();
    HostUi& ui = host.UiModel();
    ui.SetMainThread();
    ASSERT_TRUE(host.RegisterHostCallback(&Callback, &a, 7, 0));
    // Ends at the third tick; the 5 seconds are just the upper bound for a loop that does not
    // tick.
    EXPECT_TRUE(ui.RunMainLoopUntil([&] { return a.requests.size() >= 3; }, 5.0));
    for (Int32 r : a.requests)
        EXPECT_EQ(r, HOSTCALLBACK_TICK);
    host.RemoveHostCallback(&a, 7);
    const size_t calls = a.requests.size();
    // With no condition the loop runs its full 0.05 seconds, time in which a callback still
    // registered would add ticks.
    ui.RunMainLoopUntil(nullptr, 0.05);
    EXPECT_EQ(a.requests.size(), calls);
}

TEST_F(HostCallbacks, TheHostAsksBeforeItsOwnExecutionAndDrawsAfterIt)
{
    Owner idle, busy;
    busy.busyAnswer = 1;
    HostRuntime& host = Runtime();
    ASSERT_TRUE(host.RegisterHostCallback(&Callback, &idle, 7, 0));
    ASSERT_TRUE(host.RegisterHostCallback(&Callback, &busy, 7, 0));
    PluginRegistration hook;
    hook.kind = PluginKind::SceneHook;
    hook.id = 1100030;
    hook.name = HostString("draw");
    hook.allocator = [] { return static_cast<PluginData*>(new DrawHook()); };
    ASSERT_TRUE(host.RegisterPlugin(hook));
    Document& doc = host.ActiveDocument();
    doc.AddView("Perspective");

    // A null thread stands for the host's own execution. Both owners are asked, but only the one
    // that answered busy is then told to interrupt.
    ASSERT_TRUE(doc.ExecutePasses(nullptr, 0));
    EXPECT_EQ(idle.requests, (std::vector<Int32>{HOSTCALLBACK_ISBUSY}));
    EXPECT_EQ(busy.requests, (std::vector<Int32>{HOSTCALLBACK_ISBUSY, HOSTCALLBACK_INTERRUPT}));
    EXPECT_EQ(g_draws, (std::vector<std::string>{"4 active"}));

    // An execution a plug-in runs on its own thread is its own business.
    std::thread t(ThreadBody, &doc);
    // Joined before the checks, because callbacks on that thread would write to the same vectors.
    t.join();
    // Still the one request and the one draw from the execution above.
    EXPECT_EQ(idle.requests.size(), 1u);
    EXPECT_EQ(g_draws.size(), 1u);
}

TEST_F(HostCallbacks, TheEditorInteractionAndTheViewList)
{
    HostRuntime& host = Runtime();
    EXPECT_FALSE(host.IsEditorInteracting());
    host.SetEditorInteracting(true);
    EXPECT_TRUE(host.IsEditorInteracting());
    host.Reset();
    EXPECT_FALSE(host.IsEditorInteracting());

    Document& doc = host.ActiveDocument();
    EXPECT_EQ(doc.GetViewCount(), 0);
    View* first = doc.AddView("Top");
    View* second = doc.AddView("Front");
    ASSERT_EQ(doc.GetViewCount(), 2);
    EXPECT_EQ(doc.GetView(0), first);
    EXPECT_EQ(doc.GetView(1), second);
    // The index just past the end and a negative one both give null.
    EXPECT_EQ(doc.GetView(2), nullptr);
    EXPECT_EQ(doc.GetView(-1), nullptr);
    // Links to views resolve in their document.
    EXPECT_EQ(doc.ResolveLink(HostLink(second->GetMarker())), second);
}
