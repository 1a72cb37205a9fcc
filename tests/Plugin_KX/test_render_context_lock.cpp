/*
 * Exercises the lock that gives one client at a time the render context: who wins when it is
 * already held, how a holder is stopped or suspended, and what happens when a holder unlocks late
 * or is destroyed. Single-threaded tests mostly use recording clients that append their callbacks
 * to a shared journal, which is then compared with the expected order together with the captured
 * log and the lock state. The threaded tests use clients of their own and coordinate through
 * atomics, because there the timing of stop, suspend and destruction matters. The fixture's
 * teardown expects the lock to be free, so a test must not leave a holder behind.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"
#include "support/RecordingClient.h"

#include "DocStates.h"
#include "Preferences.h"
#include "RenderContext.h"
#include "RenderContextLock.h"
#include "RendererJob.h"

#include <kx/thread.h>

#include <chrono>
#include <climits>
#include <memory>
#include <thread>

namespace {

// Indexed by the numeric kind, 0 to 9, and used both for trace messages and to build the expected
// "Context: Denied:" lines, so the texts must match what the lock logs.
const char* const kNames[] = {"Highest", "Render", "Proxy", "Bake", "Viewport",
                              "DataPreview", "Utility", "IPR", "EditPreview", "Preview"};

class RenderContextLockTest : public PluginFixture {
protected:
    void SetUp() override
    {
        // The log is attached only after bring-up, because some tests compare the whole captured
        // log without clearing it first and start-up lines would break them.
        PluginFixture::SetUp();
        BringUp();
        log.Attach();
    }
    void TearDown() override
    {
        // Checked before the base teardown, so that a leaked lock is reported by the test that
        // leaked it.
        EXPECT_FALSE(IsRenderContextLocked());
        PluginFixture::TearDown();
    }
    // ASSERT_TRUE returns only from this helper, so the calling test still runs on after a failure
    // here.
    static void SetMode(Int32 mode) { ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, mode)); }
    // Searches the whole console text, so one report keeps this true for the rest of the test. A
    // check that nothing was reported therefore has to come before the step that provokes an
    // assertion.
    bool AssertionReported() const { return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos; }

    LogCapture log;
};

// One row per holder kind, one letter per requested kind from Highest to Preview:
// S the holder is stopped, U it is suspended and resumed later, D the request is denied.
const char* const kInteractiveFirst[10] = {
    "SSSSSSSSSS", "SSDDDDDDUU", "SSSSSSSSSS", "SSSSSSSSSS", "SSSSSSSSSS",
    "SSSSSSSSSS", "SSSSSSSSSS", "SSSSSSSSSS", "SSSSSSSSSS", "SSSSSSSSSS",
};
// A request wins when its index is not above the holder's. Row 3 (Bake) is "SSSSDDDDDD": kinds 0
// to 3 stop the bake, kinds 4 to 9 are denied. The diagonal is S, so a request of the same kind
// replaces the holder. No U appears, as this table never suspends anyone.
const char* const kStrictPriority[10] = {
    "SDDDDDDDDD", "SSDDDDDDDD", "SSSDDDDDDD", "SSSSDDDDDD", "SSSSSDDDDD",
    "SSSSSSDDDD", "SSSSSSSDDD", "SSSSSSSSDD", "SSSSSSSSSD", "SSSSSSSSSS",
};

} // namespace

// Runs every holder kind against every requested kind in four modes, 400 pairs in all, and derives
// the expected journal, log and token from one table letter.
TEST_F(RenderContextLockTest, ArbitrationMatrix)
{
    struct {
        Int32 mode;
        const char* const* rows;
    } modes[] = {{2, kInteractiveFirst}, {1, kStrictPriority}, {0, kStrictPriority}, {5, kStrictPriority}};
    for (const auto& m : modes) {
        SetMode(m.mode);
        for (Int32 h = 0; h < 10; ++h) {
            for (Int32 r = 0; r < 10; ++r) {
                SCOPED_TRACE(::testing::Message() << "mode " << m.mode << " holder " << kNames[h] << " request "
                                                  << kNames[r]);
                char expected = m.rows[h][r];
                // Declared before the clients that write to it, so it is destroyed after them.
                Journal journal;
                // Only a Render holder gets the flag for being suspendable, which matches the
                // single row of kInteractiveFirst that contains a U.
                FakeClient holder("H", journal, h == RENDERCONTEXT_RENDER);
                FakeClient requester("R", journal);
                ASSERT_TRUE(holder.Lock(h));
                // The query runs while the holder still has the lock. If asking alone stopped or
                // suspended the holder, the journal compared below would show an extra entry.
                EXPECT_EQ(CanLockRenderContext(r), expected != 'D');
                log.Clear();
                bool granted = requester.Lock(r);
                if (expected == 'D') {
                    EXPECT_FALSE(granted);
                    EXPECT_EQ(journal, (Journal{"H:OnLocked"}));
                    EXPECT_EQ(log.Texts(), (std::vector<std::string>{std::string("Context: Denied:") + kNames[r]}));
                    // A denied request leaves the holder in place, so it has to be released by
                    // hand before the next pair starts.
                    holder.Release();
                    continue;
                }
                ASSERT_TRUE(granted);
                // The order matters: the holder is told to go before the requester hears that it
                // has the lock.
                Journal want{"H:OnLocked", expected == 'S' ? "H:Stop" : "H:Suspend", "R:OnLocked"};
                EXPECT_EQ(journal, want);
                // The holder unlocked from inside its Stop or Suspend callback, which resets its
                // token to -1.
                EXPECT_EQ(holder.token, -1);
                requester.Release();
                // A suspended holder is resumed by the requester's unlock, not earlier; a stopped
                // one hears nothing more. For Render against Preview in mode 2 the journal ends as
                // OnLocked, Suspend, OnLocked, Resume.
                if (expected == 'U')
                    want.push_back("H:Resume");
                EXPECT_EQ(journal, want);
                EXPECT_FALSE(IsRenderContextLocked());
            }
        }
    }
}

// No mode is set here, yet the render is suspended for the preview as in mode 2. Under mode 1 the
// same request would be denied.
TEST_F(RenderContextLockTest, UnsetPreferenceMeansInteractiveFirst)
{
    Journal journal;
    FakeClient render("A", journal, true), preview("B", journal);
    ASSERT_TRUE(render.Lock(RENDERCONTEXT_RENDER));
    ASSERT_TRUE(preview.Lock(RENDERCONTEXT_PREVIEW));
    EXPECT_EQ(journal, (Journal{"A:OnLocked", "A:Suspend", "B:OnLocked"}));
    preview.Release();
}

TEST_F(RenderContextLockTest, TokensCountUpAndAreNeverMinusOne)
{
    Journal journal;
    FakeClient a("A", journal);
    // The first token may be any value from 0 up; from then on each grant must give exactly one
    // more, over 30 grants of all kinds.
    Int64 previous = -1;
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (Int32 kind = 0; kind < 10; ++kind) {
            ASSERT_TRUE(a.Lock(kind));
            EXPECT_GE(a.token, 0);
            if (previous != -1) {
                EXPECT_EQ(a.token, previous + 1);
            }
            previous = a.token;
            // Copied because Release() resets the member to -1, and asking about -1 reports an
            // assertion instead of testing an old token.
            Int64 held = a.token;
            a.Release();
            EXPECT_EQ(a.token, -1);
            EXPECT_FALSE(IsRenderContextStopRequested(held));
        }
    }
}

TEST_F(RenderContextLockTest, KindsOutOfRangeAreDeniedSilently)
{
    Journal journal;
    FakeClient a("A", journal);
    // Valid kinds are 0 to 9, so -1 and 10 are the nearest values outside and the other two are
    // the extremes. Unlike an ordinary denial, these leave no log line, which also keeps an
    // invalid kind from being used to pick a name.
    for (Int32 kind : {-1, 10, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(kind);
        EXPECT_FALSE(a.Lock(kind));
    }
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(IsRenderContextLocked());
}

TEST_F(RenderContextLockTest, ExclusiveHolderDeniesEveryRequest)
{
    ExclusiveRenderContextClient exclusive;
    Int64 token = LockRenderContext(&exclusive, RENDERCONTEXT_HIGHEST, nullptr);
    ASSERT_NE(token, -1);
    Journal journal;
    FakeClient other("B", journal);
    // Only the address matters: odd kinds pass it as a net context, so kind 1 must log "Context:
    // Denied:Render Net" and kind 2 plain "Context: Denied:Proxy".
    int net = 0;
    for (Int32 kind = 0; kind < 10; ++kind) {
        SCOPED_TRACE(kNames[kind]);
        EXPECT_FALSE(CanLockRenderContext(kind));
        log.Clear();
        EXPECT_FALSE(other.Lock(kind, kind % 2 ? &net : nullptr));
        EXPECT_EQ(log.Texts(),
                  (std::vector<std::string>{std::string("Context: Denied:") + kNames[kind] + (kind % 2 ? " Net" : "")}));
    }
    EXPECT_FALSE(AssertionReported()); // an exclusive holder is never asked to stop
    // Unlocking takes the token by reference and sets it to -1 on success.
    UnlockRenderContext(token);
    EXPECT_EQ(token, -1);
}

TEST_F(RenderContextLockTest, StoppedHolderThatHasNotUnlockedKeepsTheLock)
{
    Journal journal;
    FakeClient render("A", journal, true), purge("B", journal);
    // This client notes the Stop but keeps its token, like a render that cannot end at once.
    render.unlockOnStop = false;
    ASSERT_TRUE(render.Lock(RENDERCONTEXT_RENDER));
    log.Clear();
    // Highest outranks Render, but the lock is not taken away by force: if the holder still has it
    // after Stop, the request is denied and an assertion is reported.
    EXPECT_FALSE(purge.Lock(RENDERCONTEXT_HIGHEST));
    EXPECT_TRUE(AssertionReported());
    EXPECT_TRUE(log.Has("Context: Denied:Highest"));
    EXPECT_EQ(journal, (Journal{"A:OnLocked", "A:Stop"}));
    EXPECT_TRUE(IsRenderContextLocked());
    // The stop request stays recorded on the holder after the denial, so its own thread can still
    // see it and finish.
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_STOPREQUESTED);
    EXPECT_TRUE(IsRenderContextStopRequested(render.token));

    render.Release(); // the render's own thread gets there at last
    EXPECT_TRUE(purge.Lock(RENDERCONTEXT_HIGHEST));
    purge.Release();
}

TEST_F(RenderContextLockTest, HolderThatHasNotStartedIsNeverStopped)
{
    Journal journal;
    FakeClient ipr("A", journal), render("B", journal);
    // A holder that does not report itself as running gets no Stop. The Render request is denied
    // even though it would normally stop an IPR holder, and the state stays RUNNING because no
    // stop was requested.
    ipr.running = false;
    ASSERT_TRUE(ipr.Lock(RENDERCONTEXT_IPR));
    log.Clear();
    EXPECT_FALSE(render.Lock(RENDERCONTEXT_RENDER));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Context: Denied:Render Locked thread has not started yet"}));
    EXPECT_EQ(journal, (Journal{"A:OnLocked"}));
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_RUNNING);
    ipr.Release();
}

TEST_F(RenderContextLockTest, HolderAskingAgainIsRefusedAndKeepsItsToken)
{
    Journal journal;
    FakeClient a("A", journal);
    ASSERT_TRUE(a.Lock(RENDERCONTEXT_IPR));
    Int64 held = a.token;
    // Calls the lock directly rather than through a.Lock(), so the refused -1 does not overwrite
    // the valid token. By the table an IPR request stops an IPR holder; the same client asking
    // again is refused before that rule applies.
    EXPECT_EQ(LockRenderContext(&a, RENDERCONTEXT_IPR, nullptr), -1);
    EXPECT_TRUE(AssertionReported());
    EXPECT_EQ(journal, (Journal{"A:OnLocked"}));
    a.Release();
    EXPECT_FALSE(IsRenderContextStopRequested(held));
}

// The tail after the kind is built in a fixed order, " Net" and then " +", where the plus marks
// fast VRAM updates. The Render row shows that the setting alone is not enough: it is on, yet
// neither the plus nor the core flag appears.
TEST_F(RenderContextLockTest, LockLinesAndFastVramUpdates)
{
    int netContext = 0;
    struct {
        Int32 kind;
        bool fastSetting;
        bool net;
        const char* tail;
        bool coreFast;
    } cases[] = {
        {RENDERCONTEXT_IPR, true, false, "IPR +", true},
        {RENDERCONTEXT_EDITPREVIEW, true, true, "EditPreview Net +", true},
        {RENDERCONTEXT_PREVIEW, false, false, "Preview", false},
        {RENDERCONTEXT_RENDER, true, true, "Render Net", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        // Has to be set before the lock is requested, as the core flag is checked right after the
        // grant.
        SetFastVRAMUpdates(c.fastSetting);
        Journal journal;
        FakeClient a("A", journal);
        log.Clear();
        ASSERT_TRUE(a.Lock(c.kind, c.net ? &netContext : nullptr));
        EXPECT_EQ(LWTest_FastVRAMUpdates(), c.coreFast);
        a.Release();
        // The core flag is on only while the lock is held; the unlock line still carries the plus
        // of its grant.
        EXPECT_FALSE(LWTest_FastVRAMUpdates());
        EXPECT_EQ(log.Texts(), (std::vector<std::string>{std::string("Context: Locked:") + c.tail,
                                                          std::string("Context: Unlocked:") + c.tail}));
        for (const auto& l : log.Lines())
            EXPECT_EQ(l.level, LW_LOG_DEBUG);
    }
}

TEST_F(RenderContextLockTest, SuspendedRenderIsResumedOnceByTheNextUnlock)
{
    Journal journal;
    FakeClient first("A", journal, true), second("C", journal, true);
    FakeClient preview("B", journal), edit("D", journal);
    ASSERT_TRUE(first.Lock(RENDERCONTEXT_RENDER));
    ASSERT_TRUE(preview.Lock(RENDERCONTEXT_EDITPREVIEW)); // suspends A
    // The stop happens inside this call: B unlocks from its Stop, that unlock resumes A, and only
    // then is C granted.
    ASSERT_TRUE(second.Lock(RENDERCONTEXT_RENDER));       // stops the preview, whose unlock resumes A
    EXPECT_EQ(journal, (Journal{"A:OnLocked", "A:Suspend", "B:OnLocked", "B:Stop", "A:Resume", "C:OnLocked"}));
    ASSERT_TRUE(edit.Lock(RENDERCONTEXT_PREVIEW)); // suspends C
    // Cleared so that the following checks show only what the two unlocks cause: the first resumes
    // C, the second finds nobody waiting.
    journal.clear();
    edit.Release();
    EXPECT_EQ(journal, (Journal{"C:Resume"}));
    ASSERT_TRUE(edit.Lock(RENDERCONTEXT_PREVIEW));
    edit.Release();
    EXPECT_EQ(journal, (Journal{"C:Resume", "D:OnLocked"})); // nobody is left waiting
}

TEST_F(RenderContextLockTest, SuspendedRenderThatIsGoneIsNeverResumed)
{
    Journal journal;
    FakeClient preview("B", journal);

    // Destroyed while it waits for its resume.
    auto render = std::make_unique<FakeClient>("A", journal, true);
    ASSERT_TRUE(render->Lock(RENDERCONTEXT_RENDER));
    ASSERT_TRUE(preview.Lock(RENDERCONTEXT_EDITPREVIEW));
    // The lock must forget a waiting client when it is destroyed, or the unlock in the next line
    // would call Resume on freed memory.
    render.reset();
    preview.Release();

    // Destroyed inside its own suspension, before the lock records it as waiting.
    struct Vanishing : FakeClient {
        using FakeClient::FakeClient;
        // Gives the lock up and deletes itself, so the caller may not touch the client once this
        // returns. Note() and Release() use members and must come before the delete.
        void Suspend() override
        {
            Note("Suspend");
            Release();
            delete this;
        }
    };
    // Held by a raw pointer because the object deletes itself during the preview's request; the
    // test does not use it afterwards.
    auto* vanishing = new Vanishing("V", journal, true);
    ASSERT_TRUE(vanishing->Lock(RENDERCONTEXT_RENDER));
    ASSERT_TRUE(preview.Lock(RENDERCONTEXT_PREVIEW));
    preview.Release();

    // No Resume appears for A or V, though both were suspended.
    EXPECT_EQ(journal, (Journal{"A:OnLocked", "A:Suspend", "B:OnLocked", "V:OnLocked", "V:Suspend", "B:OnLocked"}));
}

namespace {

// A final render whose suspension takes its time and still uses the object at its end.
class SlowSuspender final : public RenderContextClient {
public:
    SlowSuspender(std::atomic<bool>& inside, std::atomic<bool>& go) : m_inside(inside), m_go(go) {}
    // Blocks until a lock call running on this object has returned. It has to stand in the most
    // derived destructor, while the members and overrides that Suspend() uses still exist; the
    // class is final, so nothing derived is torn down before it.
    ~SlowSuspender() override { WaitForLockCalls(); }
    bool IsExclusive() override { return false; }
    bool CanSuspend() override { return true; }
    void Stop() override {}
    void Suspend() override
    {
        m_inside = true;
        while (!m_go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Written after the wait, when a destroyer may already be in the destructor; this is the
        // member access the destructor has to wait for.
        ++suspensions;
        UnlockRenderContext(token);
    }
    bool IsRunning() override { return true; }

    Int64 token = -1;
    int suspensions = 0;

private:
    std::atomic<bool>& m_inside;
    std::atomic<bool>& m_go;
};

} // namespace

TEST_F(RenderContextLockTest, HolderDestroyedWhileTheLockSuspendsItGoesOnlyAfterTheSuspension)
{
    // A client whose suspension uses its members: it goes only once the lock's call returned.
    {
        std::atomic<bool> inside{false}, go{false}, destroyed{false};
        auto* render = new SlowSuspender(inside, go);
        render->token = LockRenderContext(render, RENDERCONTEXT_RENDER, nullptr);
        ASSERT_NE(render->token, -1);
        Journal journal;
        FakeClient preview("B", journal);
        std::thread requester([&] { preview.Lock(RENDERCONTEXT_EDITPREVIEW); });
        // The destroyer may start only once the suspension is under way, otherwise the deletion
        // could come before the lock call it is meant to overlap.
        while (!inside.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread destroyer([&] {
            delete render;
            destroyed = true;
        });
        // Gives the destroyer time to get into the destructor. If the destructor did not wait, the
        // flag would normally be set by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(destroyed.load()) << "destroyed while the lock still runs its suspension";
        // Lets Suspend() finish, which unblocks the destructor and lets the requester get its
        // lock. The preview's token is read only after both threads are joined.
        go = true;
        destroyer.join();
        requester.join();
        EXPECT_TRUE(destroyed.load());
        EXPECT_NE(preview.token, -1);
        preview.Release(); // the gone holder is not resumed
        EXPECT_EQ(journal, (Journal{"B:OnLocked"}));
    }

    // The final render's holder: destroyed as soon as it gave the lock up, while its suspender
    // is still waking on the holder's event.
    for (int i = 0; i < 20; ++i) {
        auto holder = std::make_unique<RendererRenderThread>();
        holder->token = LockRenderContext(holder.get(), RENDERCONTEXT_RENDER, nullptr);
        ASSERT_NE(holder->token, -1);
        Journal journal;
        FakeClient preview("B", journal);
        std::atomic<bool> granted{false};
        std::thread requester([&] { granted = preview.Lock(RENDERCONTEXT_EDITPREVIEW); });
        // Waits until the requester has put the holder into its suspended state, so the unlock
        // below answers a pending suspension.
        while (holder->GetState() != RENDERTHREAD_SUSPENDED)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The member is atomic while unlocking takes a plain Int64 by reference, hence the copy.
        // The unlock must come before the reset, since destroying a client that still holds the
        // lock reports an assertion and the check at the end forbids one.
        Int64 token = holder->token.load();
        UnlockRenderContext(token);
        holder.reset(); // signals the suspender
        requester.join();
        EXPECT_TRUE(granted.load());
        preview.Release();
    }
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RenderContextLockTest, HolderDestroyedWithoutUnlockingFreesTheLock)
{
    Journal journal;
    {
        FakeClient a("A", journal);
        ASSERT_TRUE(a.Lock(RENDERCONTEXT_BAKE));
        // With the token gone the client can no longer unlock by itself; its destruction has to
        // free the lock, and reports an assertion for it.
        a.token = -1; // forgets to unlock
    }
    EXPECT_TRUE(AssertionReported());
    EXPECT_FALSE(IsRenderContextLocked());
    // Not released by hand: b goes out of scope at the end of the test, before TearDown() looks at
    // the lock.
    FakeClient b("B", journal);
    EXPECT_TRUE(b.Lock(RENDERCONTEXT_PREVIEW));
}

TEST_F(RenderContextLockTest, StaleTokensNeverReachTheNewHolder)
{
    Journal journal;
    FakeClient a("A", journal), b("B", journal);
    ASSERT_TRUE(a.Lock(RENDERCONTEXT_PREVIEW));
    Int64 stale = a.token;
    ASSERT_TRUE(b.Lock(RENDERCONTEXT_IPR)); // stops A
    // The token belongs to A's finished grant, so the request must not touch B, who holds the lock
    // now.
    RequestRenderContextStop(stale);
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_RUNNING);
    // Takes no token and addresses whoever holds the lock. B only gets its stop request recorded
    // and keeps the lock until it releases it.
    AbortRenderContextHolder();
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_STOPREQUESTED);
    EXPECT_FALSE(IsRenderContextStopRequested(stale));
    EXPECT_TRUE(IsRenderContextStopRequested(b.token));
    EXPECT_FALSE(AssertionReported());
    // -1 means no lock and is a caller's error, unlike a stale token, which simply yields false.
    // It comes after the check that nothing was reported so far.
    EXPECT_FALSE(IsRenderContextStopRequested(-1));
    EXPECT_TRUE(AssertionReported());
    b.Release();
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_FREE);
    AbortRenderContextHolder(); // nobody to stop
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_FREE);
}

TEST_F(RenderContextLockTest, UnlockWithoutHolderIsReported)
{
    Int64 token = 5;
    UnlockRenderContext(token);
    EXPECT_TRUE(AssertionReported());
    // With no holder the caller's token stays as it was, whereas a successful unlock would set it
    // to -1.
    EXPECT_EQ(token, 5);
}

// Deferring moves the members into a queue, which is why the caller's pointer is null afterwards.
// The next grant empties the queue, and the log shows this happens after the lock is taken.
TEST_F(RenderContextLockTest, DeferredContextStatesGoAtTheNextGrant)
{
    for (int i = 0; i < 2; ++i) {
        RenderContextMembers members;
        members.options = LW_RenderOption_New();
        ASSERT_TRUE(DeferRenderContextMembers(members));
        EXPECT_EQ(members.options, nullptr);
    }
    EXPECT_EQ(DeferredContextCount(), 2u);
    log.Clear();
    Journal journal;
    FakeClient a("A", journal);
    ASSERT_TRUE(a.Lock(RENDERCONTEXT_VIEWPORT));
    EXPECT_EQ(DeferredContextCount(), 0u);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Context: Locked:Viewport", "Context: Disposing 2 states"}));
    a.Release();
}

TEST_F(RenderContextLockTest, EndOfHostActivityStopsTheHolder)
{
    Journal journal;
    FakeClient render("A", journal, true);
    ASSERT_TRUE(render.Lock(RENDERCONTEXT_RENDER));
    EXPECT_EQ(Message(1001), 1);
    // The message takes the lock as Highest, which stops even a suspendable render, and gives it
    // back before returning.
    EXPECT_EQ(journal, (Journal{"A:OnLocked", "A:Stop"}));
    EXPECT_TRUE(log.Has("Context: Locked:Highest"));
    EXPECT_TRUE(log.Has("Context: Unlocked:Highest"));
}

namespace {

// A host thread that holds the render context as a thread client until it is told to end.
class HoldingThread : public HostThread {
public:
    explicit HoldingThread(Int32 kind) : m_kind(kind) {}
    // Ends the thread here rather than in a base destructor, because Main() uses m_client and
    // m_kind, which are destroyed right after this body.
    ~HoldingThread() override { End(true); }
    std::atomic<bool> holding{false};

protected:
    void Main() override
    {
        Int64 token = LockRenderContext(&m_client, m_kind, nullptr);
        if (token == -1)
            return;
        holding.store(true);
        while (!TestBreak())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Cleared before the unlock, so whoever gets the lock next already sees false.
        holding.store(false);
        UnlockRenderContext(token);
    }

private:
    Int32 m_kind;
    ThreadRenderContextClient m_client{this};
};

} // namespace

TEST_F(RenderContextLockTest, ThreadClientIsStoppedByEndingItsThread)
{
    HoldingThread bake(RENDERCONTEXT_BAKE);
    ASSERT_TRUE(bake.Start("bake"));
    // Waits for the grant for 5000 steps of at least 1 ms, so a thread that fails to get the lock
    // fails the test instead of hanging it.
    for (int i = 0; i < 5000 && !bake.holding.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(bake.holding.load());
    ExclusiveRenderContextClient exclusive;
    // Returns only after the client has ended the bake thread, which is why the thread is expected
    // to be gone right away.
    Int64 token = LockRenderContext(&exclusive, RENDERCONTEXT_HIGHEST, nullptr);
    ASSERT_NE(token, -1);
    EXPECT_FALSE(bake.IsRunning());
    EXPECT_FALSE(bake.holding.load());
    UnlockRenderContext(token);

    // A client without a thread counts as not running, and stopping it reports an assertion
    // instead of dereferencing null.
    ThreadRenderContextClient orphan(nullptr);
    EXPECT_FALSE(orphan.IsRunning());
    orphan.Stop();
    EXPECT_TRUE(AssertionReported());
}

namespace {

// Competes for the lock from its own thread and counts how many threads believe they hold it. The
// counters are references to the test's atomics, which must outlive the thread.
class Contender : public HostThread {
public:
    Contender(Int32 kind, std::atomic<int>& inside, std::atomic<int>& most, std::atomic<int>& grants)
        : m_kind(kind), m_inside(inside), m_most(most), m_grants(grants)
    {
    }
    ~Contender() override { End(true); }

protected:
    // One grant per thread: a holder that is being stopped must not ask again.
    void Main() override
    {
        Int64 token = -1;
        // Retries on denial, but gives up after 20000 attempts or when told to end, so a
        // low-priority thread may finish without a grant.
        for (int i = 0; i < 20000 && token == -1 && !TestBreak(); ++i) {
            token = LockRenderContext(&m_client, m_kind, nullptr);
            if (token == -1)
                std::this_thread::yield();
        }
        if (token == -1)
            return;
        ++m_grants;
        int now = ++m_inside;
        int most = m_most.load();
        // Raises the shared maximum without a mutex. If another thread changed it, the failed
        // exchange reloads most: with now 2 and most 1, a stored 3 ends the loop and is kept.
        while (now > most && !m_most.compare_exchange_weak(most, now)) {
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (std::chrono::steady_clock::now() < until && !TestBreak() && !IsRenderContextStopRequested(token))
            std::this_thread::yield();
        // Has to come before the unlock; the next holder could otherwise count itself as the
        // second one inside although the lock worked.
        --m_inside;
        UnlockRenderContext(token);
    }

private:
    Int32 m_kind;
    std::atomic<int>& m_inside;
    std::atomic<int>& m_most;
    std::atomic<int>& m_grants;
    ThreadRenderContextClient m_client{this};
};

} // namespace

TEST_F(RenderContextLockTest, ManyThreadsNeverHoldTheLockTogether)
{
    SetMode(1);
    std::atomic<int> inside{0}, most{0}, grants{0};
    std::vector<std::unique_ptr<Contender>> threads;
    // Twelve threads over ten kinds, so kinds 0 and 1 occur twice and equal priorities also meet.
    for (int i = 0; i < 12; ++i)
        threads.push_back(std::make_unique<Contender>(Int32(i % 10), inside, most, grants));
    for (auto& t : threads)
        ASSERT_TRUE(t->Start("contender"));
    for (auto& t : threads) {
        for (int i = 0; i < 20000 && t->IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(t->IsRunning());
    }
    // Ends the threads before the counters are read for the final checks.
    threads.clear();
    EXPECT_EQ(most.load(), 1);
    // More than one grant is not promised, since a thread can use up its attempts; one is needed
    // for the maximum of 1 to mean anything.
    EXPECT_GE(grants.load(), 1);
    EXPECT_EQ(inside.load(), 0);
    EXPECT_FALSE(AssertionReported()) << host().ConsoleText();
}
