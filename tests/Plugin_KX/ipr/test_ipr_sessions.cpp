// The session table: its library entries, the scene hook's broadcasts, the draw-driven update and
// the listeners with their events.
#include "IprFixture.h"

#include "PluginLibrary.h"

#include <kxhost/runtime.h>

#include <regex>

namespace {

using IprSessionsTest = IprFixture;

// The five listeners do nothing because the table tests need just their distinct addresses, by
// which listeners are registered and removed.
void ListenerA(Int32, const BaseContainer*, void*) {}
void ListenerB(Int32, const BaseContainer*, void*) {}
void ListenerC(Int32, const BaseContainer*, void*) {}
void ListenerD(Int32, const BaseContainer*, void*) {}
void ListenerE(Int32, const BaseContainer*, void*) {}

// True if the container holds exactly the ids from first to last, both included. The size check
// rejects extra entries: for 1000 to 1003 there must be four, and a fifth makes it false.
bool HasIds(const BaseContainer& c, Int32 first, Int32 last)
{
    for (Int32 id = first; id <= last; ++id)
        if (!c.Has(id))
            return false;
    return c.Size() == size_t(last - first + 1);
}

} // namespace

TEST_F(IprSessionsTest, AFifthListenerIsRefusedUntilOneLeaves)
{
    for (IprListenerCallback l : {&ListenerA, &ListenerB, &ListenerC, &ListenerD})
        ASSERT_TRUE(RegisterIprListener(l, nullptr));
    // The table holds four listeners. A refused fifth leaves the count at 4, and removing B makes
    // room for E.
    EXPECT_FALSE(RegisterIprListener(&ListenerE, nullptr));
    EXPECT_EQ(IprListenerCount(), 4);
    UnregisterIprListener(&ListenerB);
    EXPECT_TRUE(RegisterIprListener(&ListenerE, nullptr));
    // The listeners are removed again because the counts in these tests are absolute and start
    // from an empty table.
    for (IprListenerCallback l : {&ListenerA, &ListenerC, &ListenerD, &ListenerE})
        UnregisterIprListener(l);
    EXPECT_EQ(IprListenerCount(), 0);
}

TEST_F(IprSessionsTest, ADuplicateBehindAFreeEntryIsRefused)
{
    ASSERT_TRUE(RegisterIprListener(&ListenerA, nullptr));
    ASSERT_TRUE(RegisterIprListener(&ListenerB, nullptr));
    UnregisterIprListener(&ListenerA); // the first entry is free, B sits behind it
    // The search for a duplicate has to look past the free first entry. Taking the first gap
    // without reading on would register B twice and raise the count to 2.
    EXPECT_FALSE(RegisterIprListener(&ListenerB, nullptr));
    EXPECT_EQ(IprListenerCount(), 1);
    EXPECT_TRUE(RegisterIprListener(&ListenerC, nullptr));
    EXPECT_EQ(IprListenerCount(), 2);
    UnregisterIprListener(&ListenerB);
    UnregisterIprListener(&ListenerC);
    EXPECT_EQ(IprListenerCount(), 0);
}

TEST_F(IprSessionsTest, LibraryKindsReachTheirSessions)
{
    TestSession& renderView = AddSession(1);
    // An occupied entry keeps its session.
    TestSession& second = AddSession(1);
    EXPECT_EQ(FindIprSession(1), &renderView);
    EXPECT_NE(FindIprSession(1), &second);

    // Kind 2 (entry 0) has no session yet.
    EXPECT_FALSE(LibStopIpr(2));
    EXPECT_FALSE(LibStartIpr(2));
    ASSERT_TRUE(LibStartIpr(1));
    EXPECT_TRUE(renderView.IsRunning());
    TestSession& window = AddSession(0);
    EXPECT_FALSE(LibStartIpr(2)); // the RenderView runs
    EXPECT_FALSE(window.IsRunning());
    // With a session already running, looking for the first one that starts finds none.
    EXPECT_FALSE(StartFirstIprSession());
    HostVariant level(Int32(3));
    EXPECT_TRUE(LibSendIprMessageA(1, IPRMSG_UNDERSAMPLING, &level));
    EXPECT_EQ(renderView.GetOptions().undersampling, 3u);
    HostVariant read;
    EXPECT_TRUE(LibSendIprMessageB(1, IPRMSG_UNDERSAMPLING, &read));
    EXPECT_EQ(read.GetInt32(), 3);
    // Kind 3 is entry 4, the viewport IPR's Aux session made at the module's start.
    ASSERT_NE(FindIprSession(4), nullptr);
    // The Aux has not been started here, so a message reaches a session whether or not it runs.
    EXPECT_TRUE(LibSendIprMessageA(3, IPRMSG_UNDERSAMPLING, &level));
    EXPECT_EQ(FindIprSession(4)->GetOptions().undersampling, 3u);

    ASSERT_TRUE(LibStopIpr(1));
    EXPECT_FALSE(g_iprRunning.load());
    // The first session of the table that starts: the IPR window's entry 0.
    EXPECT_TRUE(StartFirstIprSession());
    EXPECT_TRUE(window.IsRunning());
    StopAllIprSessions();
    EXPECT_FALSE(window.IsRunning());
    // The fixture's list holds renderView, second and window in the order they were added, so
    // index 1 is the second session. Its removal must not empty table entry 1, which belongs to
    // renderView.
    sessions.erase(sessions.begin() + 1); // the session outside the table goes
    EXPECT_EQ(FindIprSession(1), &renderView);
}

TEST_F(IprSessionsTest, ASecondChangeBroadcastBeforeTheClearKeepsCounterAndLock)
{
    TestSession& s = AddSession(0);
    kxhost::Document other;
    // A broadcast for a document the session does not show must neither take its lock nor move its
    // counter, which stays at its starting value of -1.
    BroadcastIprDocumentChange(&other, 3);
    EXPECT_FALSE(s.IsDocumentExecuting());
    EXPECT_EQ(s.GetChangeCounter(), -1);

    BroadcastIprDocumentChange(&doc(), 7);
    EXPECT_TRUE(s.IsDocumentExecuting());
    EXPECT_TRUE(s.SessionLock().IsLocked());
    EXPECT_EQ(s.GetChangeCounter(), 7);
    // The second broadcast arrives while the first still holds the lock, so it is ignored: the
    // counter stays 7 instead of becoming 8, and the lock is not taken a second time.
    BroadcastIprDocumentChange(&doc(), 8);
    EXPECT_EQ(s.GetChangeCounter(), 7);

    ClearIprDocumentDirty(&other);
    EXPECT_TRUE(s.SessionLock().IsLocked());
    ClearIprDocumentDirty(&doc());
    EXPECT_FALSE(s.IsDocumentExecuting());
    // A successful TryLock shows that one clear was enough after two broadcasts. The lock is given
    // back at once because the Poll below needs the session free.
    ASSERT_TRUE(s.SessionLock().TryLock());
    s.SessionLock().Unlock();
    // The document's session follows the counter at its next update.
    ASSERT_TRUE(s.Start());
    // Poll brings the session up to the document's counter, so the consumed value becomes the 7 of
    // the first broadcast.
    s.Poll(false);
    EXPECT_EQ(s.GetConsumedCounter(), 7);
}

TEST_F(IprSessionsTest, DocumentEventsReachEverySession)
{
    TestSession& a = AddSession(0);
    // Entry 3 is the viewport IPR made at the module's start.
    IprSession* b = FindIprSession(3);
    ASSERT_NE(b, nullptr);
    kxhost::Document other;
    BroadcastDocumentSet(&other);
    EXPECT_EQ(a.GetDocument(), &other);
    EXPECT_EQ(b->GetDocument(), &other);
    // Closing the document also removes the sessions' pointers to it before the local document is
    // destroyed at the end of the test.
    BroadcastDocumentClosed(&other);
    EXPECT_EQ(a.GetDocument(), nullptr);
    EXPECT_EQ(b->GetDocument(), nullptr);
}

TEST_F(IprSessionsTest, TheHostsDrawUpdatesTheRunningSessionOfTheDocument)
{
    TestSession& s = AddSession(0);
    TestSession& idle = AddSession(2);
    ASSERT_TRUE(s.Start());
    // While the user interacts, the draw waits for the pass's first block.
    host().SetEditorInteracting(true);
    // Nothing in the test waits for the pass before the blocks are counted, so a count above 0
    // shows that the draw itself waited.
    ASSERT_TRUE(doc().ExecutePasses(nullptr, 0));
    EXPECT_GT(s.blocks.load(), 0);
    EXPECT_EQ(s.ticks, 1);
    EXPECT_EQ(s.tickView, doc().GetActiveView());
    // The idle session was added but not started, so the draw gives it no tick.
    EXPECT_EQ(idle.ticks, 0);
    s.WaitForPass();
    // A draw of another document leaves the session alone.
    kxhost::Document other;
    UpdateIprSessionsForDocument(&other, nullptr);
    EXPECT_EQ(s.ticks, 1);
}

TEST_F(IprSessionsTest, ARefreshOfEverythingRescansTheSessions)
{
    TestSession& s = AddSession(0);
    const Int32 counter = s.GetMiniRenderer()->GetChangeCounter();
    InvalidateAllIprSessions();
    EXPECT_TRUE(s.IsChanged());
    EXPECT_TRUE(s.IsRestartPending());
    // The full refresh has to raise the mini renderer's counter by at least 2, so a single
    // increment is not enough.
    EXPECT_GE(s.GetMiniRenderer()->GetChangeCounter(), counter + 2);
}

TEST_F(IprSessionsTest, AListenerSeesEachFrameWithItsPayloadsAndTheStop)
{
    ListenerRecord record;
    // The record's address is handed over as the listener's user data, so the record has to
    // outlive the registration.
    ASSERT_TRUE(RegisterIprListener(&RecordListenerEvent, &record));
    TestSession& s = AddSession(0);
    // Buckets come with bucket rendering.
    HostVariant on(Int32(1));
    ASSERT_TRUE(s.HandleMessageA(IPRMSG_BUCKET_RENDERING, &on));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(RunPass(s));
    EXPECT_TRUE(g_iprListenersPresent.load());
    // The interrupt makes the second pass happen; nothing in the scene has changed since the
    // first.
    s.Interrupt(true, false);
    ASSERT_TRUE(RunPass(s));
    ASSERT_TRUE(s.Stop());
    // The listener is removed after Stop so that the stop event is still recorded, and before the
    // events are examined.
    UnregisterIprListener(&RecordListenerEvent);

    const std::string sequence = record.Sequence();
    // The pattern wants one 1, then two frames that each open with 2 and close with 6, then one 7.
    // Events 3, 4, 5 and 8 may come in any order inside a frame, but after a 6 just 8 may follow.
    // For example, "1 2 3 4 5 6 2 3 4 5 6 7" matches, while a frame without its 6 does not.
    EXPECT_TRUE(std::regex_match(sequence, std::regex("1 2( [3458])* 6( 8)* 2( [3458])* 6( 8)* 7"))) << sequence;
    EXPECT_NE(sequence.find(" 3"), std::string::npos) << sequence;
    EXPECT_NE(sequence.find(" 4 5"), std::string::npos) << sequence;
    for (const ListenerRecord::Event& e : record.Events()) {
        switch (e.id) {
        case IPREVENT_BEGIN:
        case IPREVENT_FRAMEEND:
        case IPREVENT_STOP:
            EXPECT_FALSE(e.hasPayload) << e.id;
            break;
        case IPREVENT_FRAME:
            ASSERT_TRUE(HasIds(e.payload, 1000, 1008));
            EXPECT_EQ(e.payload.GetInt32(1000, 0), 64);
            EXPECT_EQ(e.payload.GetInt32(1001, 0), 48);
            EXPECT_EQ(e.payload.GetInt32(1007, 0), 64);
            // The ids differ from those of IPRMSG_FRAME: here 1005 is a height and 1006 the pixel
            // aspect, while in that message 1005 and 1006 are the region's y and width.
            EXPECT_EQ(e.payload.GetInt32(1005, 0), 48);
            EXPECT_DOUBLE_EQ(e.payload.GetFloat(1006, 0.0), 1.0);
            break;
        case IPREVENT_BUCKET:
        case IPREVENT_BLOCKRECT:
            EXPECT_TRUE(HasIds(e.payload, 1000, 1003)) << e.id;
            EXPECT_GT(e.payload.GetInt32(1002, 0), 0) << e.id;
            break;
        case IPREVENT_BLOCK:
            ASSERT_TRUE(HasIds(e.payload, 1000, 1006));
            EXPECT_EQ(e.payload.GetString(1000, HostString()), HostString("Beauty"));
            EXPECT_NE(e.payload.GetInt64(1001, 0), 0);
            EXPECT_NE(e.payload.GetInt64(1002, 0), 0);
            EXPECT_GT(e.payload.GetInt32(1005, 0), 0);
            break;
        case IPREVENT_STATUS:
            EXPECT_TRUE(HasIds(e.payload, 1000, 1001));
            break;
        // An event without a case fails the test, so a new kind of event needs its payload
        // described here.
        default:
            ADD_FAILURE() << "event " << e.id;
        }
    }
    // The output the listeners read is the frame's size.
    ASSERT_NE(s.GetOutput().GetImage(), nullptr);
    EXPECT_EQ(s.GetOutput().GetImage()->GetWidth(), 64);
}

TEST_F(IprSessionsTest, AListenerRegisteredDuringAPassBeginsAtTheNextFrame)
{
    TestSession& s = AddSession(0, 128, 96);
    ASSERT_TRUE(s.Start());
    // The larger frame and the delay of 20 ms per bucket stretch the pass, so the registration
    // below falls in the middle of its rendering.
    LWTest_SetRenderBucketDelayMs(20);
    ASSERT_TRUE(s.Poll(false));
    // Generous: on a loaded machine under the thread checker the pass's set-up alone took over 5 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!s.GetMiniRenderer()->IsInState(MINIRENDER_RENDERING) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(s.GetMiniRenderer()->IsInState(MINIRENDER_RENDERING));
    ListenerRecord record;
    ASSERT_TRUE(RegisterIprListener(&RecordListenerEvent, &record));
    // The destructor removes the listener even when a failed assertion leaves the test early. It
    // is declared after the record, so it runs before the record is destroyed.
    struct Unregister {
        ~Unregister() { UnregisterIprListener(&RecordListenerEvent); }
    } unregister;
    // The running pass was stopped so that the next one is set up with the listener.
    EXPECT_FALSE(s.IsBusy());
    EXPECT_TRUE(s.IsRestartPending());
    // The stopped pass began without this listener, so none of its events may reach the record.
    EXPECT_TRUE(record.Events().empty());
    LWTest_SetRenderBucketDelayMs(0);
    s.WaitForPass();
    ASSERT_TRUE(RunPass(s));
    // The sequence still begins with 1 although the session started long before the listener came.
    // There is no 7 because the session has not been stopped yet.
    EXPECT_TRUE(std::regex_match(record.Sequence(), std::regex("1 2( [3458])* 6( 8)*"))) << record.Sequence();
}
