// An IPR session: the single running session, its lock against the document's execution, its
// options and messages, its document and its passes.
#include "IprFixture.h"

#include <kxhost/runtime.h>
#include <kxhost/ui.h>

namespace {

using IprSessionTest = IprFixture;

// Gathers copies of the host's callback entries whose owner is the given pointer. An empty result
// means nothing is registered for that owner, which is how the tests check that a callback was
// removed.
std::vector<kxhost::HostRuntime::HostCallbackEntry> CallbacksOf(const void* owner)
{
    std::vector<kxhost::HostRuntime::HostCallbackEntry> out;
    for (const auto& e : kxhost::Runtime().HostCallbacks())
        if (e.owner == owner)
            out.push_back(e);
    return out;
}

// A scene hook of the host that asks the session to update while the document executes.
struct ProbeHook final : SceneHookData {
    bool AddToExecution(std::vector<Int32>& priorities) override
    {
        priorities.push_back(5000);
        return true;
    }
    // This runs inside the document's execution, so it sees the session as it is while the
    // execution holds its lock. It does nothing while session is null, which is how the test
    // switches the hook off again after its own execution.
    Int32 Execute(HostDocument*, HostThreadHandle*, Int32, Int32) override
    {
        if (session) {
            executing = session->IsDocumentExecuting();
            updated = session->Update(true, true);
        }
        return EXECUTION_RESULT_OK;
    }
    // The members are static because the host makes the ProbeHook through the allocator, so the
    // test has no pointer to the instance.
    static inline IprSession* session = nullptr;
    static inline bool executing = false;
    // It starts as true so that the test's check for false can pass only if Execute ran and Update
    // really refused. For the same reason executing starts as false.
    static inline bool updated = true;
};

} // namespace

TEST_F(IprSessionTest, OnlyOneSessionRunsAndAStoppedOneLetsTheNextStart)
{
    TestSession& a = AddSession(0);
    TestSession& b = AddSession(2);
    ASSERT_TRUE(a.Start());
    EXPECT_TRUE(g_iprRunning.load());
    // The size is asserted, not just expected, because the next two lines index the first entry.
    ASSERT_EQ(CallbacksOf(&a).size(), 1u);
    EXPECT_EQ(CallbacksOf(&a)[0].id, IPR_HOST_CALLBACK_ID);
    EXPECT_EQ(CallbacksOf(&a)[0].value, IPR_HOST_CALLBACK_VALUE);

    // Neither a second session nor the running one again.
    EXPECT_FALSE(b.Start());
    EXPECT_FALSE(a.Start());
    EXPECT_TRUE(a.IsRunning());
    EXPECT_FALSE(b.IsRunning());
    EXPECT_FALSE(b.IsStarted());
    EXPECT_TRUE(CallbacksOf(&b).empty());

    // Stopping the session that does not run leaves the running one's callback alone.
    EXPECT_TRUE(b.Stop());
    EXPECT_TRUE(g_iprRunning.load());
    EXPECT_EQ(CallbacksOf(&a).size(), 1u);

    ASSERT_TRUE(a.Stop());
    EXPECT_FALSE(g_iprRunning.load());
    // IsStarted stays true after Stop while the global flag is cleared, so it is no substitute for
    // IsRunning. The refused session b above had IsStarted false, so a failed Start does not set
    // it.
    EXPECT_TRUE(a.IsStarted());
    EXPECT_TRUE(CallbacksOf(&a).empty());
    EXPECT_TRUE(b.Start());
    EXPECT_TRUE(b.IsRunning());
}

// Each half leaves out one requirement. The first session has a document but is built directly
// instead of through AddSession; the second is prepared but loses its document. A refused Start
// must also leave the global running flag clear.
TEST_F(IprSessionTest, StartRefusesWithoutMiniRendererOrDocument)
{
    TestSession unprepared(2);
    unprepared.SetDocument(&doc());
    EXPECT_FALSE(unprepared.Start());
    TestSession& s = AddSession(0);
    s.SetDocument(nullptr);
    EXPECT_FALSE(s.Start());
    EXPECT_FALSE(g_iprRunning.load());
}

TEST_F(IprSessionTest, TheExecutionHoldsTheSessionLockSoATryOnlyUpdateGivesUp)
{
    TestSession& s = AddSession(0);
    ASSERT_TRUE(s.Start());
    PluginRegistration probe;
    probe.kind = PluginKind::SceneHook;
    probe.id = 1100020;
    probe.name = HostString("probe");
    // The cast makes the lambda return the base pointer instead of ProbeHook*, the type its return
    // would otherwise be deduced as.
    probe.allocator = [] { return static_cast<PluginData*>(new ProbeHook()); };
    ASSERT_TRUE(host().RegisterPlugin(probe));
    // The pointer is set just around this one execution, so a later run of the still registered
    // hook cannot reach a session that is gone.
    ProbeHook::session = &s;
    ASSERT_TRUE(doc().ExecutePasses(nullptr, 0));
    ProbeHook::session = nullptr;
    EXPECT_TRUE(ProbeHook::executing);
    EXPECT_FALSE(ProbeHook::updated);
    // Released at the execution's end; the change counter is the hook's.
    EXPECT_FALSE(s.IsDocumentExecuting());
    EXPECT_FALSE(s.SessionLock().IsLocked());
    EXPECT_GT(s.GetChangeCounter(), 0);
}

TEST_F(IprSessionTest, EqualOptionsAreNoChange)
{
    TestSession& s = AddSession(0);
    // SetOptions reports whether the record differs from the stored one. Handing back the
    // session's own options must neither return true nor mark the session as changed.
    EXPECT_FALSE(s.SetOptions(s.GetOptions()));
    EXPECT_FALSE(s.IsChanged());
    EXPECT_EQ(s.GetOptions().clientPriority, 2);
    IprOptions options = s.GetOptions();
    options.freezeGeometry = 1;
    EXPECT_TRUE(s.SetOptions(options));
    EXPECT_TRUE(s.IsChanged());
    // An equal record later leaves the flag as it is.
    EXPECT_FALSE(s.SetOptions(options));
    EXPECT_TRUE(s.IsChanged());
    // The object filter follows the same rule: 0 is reported as no change, 17 as a change, and the
    // value ends up in selectionMode.
    EXPECT_FALSE(s.SetObjectFilter(0));
    EXPECT_TRUE(s.SetObjectFilter(17));
    EXPECT_EQ(s.GetOptions().selectionMode, 17);
}

TEST_F(IprSessionTest, MessagesSetAndReadValues)
{
    TestSession& s = AddSession(0);
    struct Row {
        Int32 type;
        Int32 value;
        bool accepted;
    };
    // The rows are applied in order to one session, so the values checked afterwards are those of
    // the accepted rows. Undersampling refuses 4 and -1 and takes 2. Bucket rendering refuses 2,
    // while freeze tessellation takes 5 and keeps it as 1. Type 9 is an unknown message.
    const Row rows[] = {
        {IPRMSG_UNDERSAMPLING, 4, false}, {IPRMSG_UNDERSAMPLING, -1, false},
        {IPRMSG_UNDERSAMPLING, 2, true},  {IPRMSG_BUCKET_RENDERING, 2, false},
        {IPRMSG_BUCKET_RENDERING, 1, true}, {IPRMSG_FREEZE_TESSELLATION, 5, true},
        {IPRMSG_FREEZE_GEOMETRY, 1, true}, {IPRMSG_TEXTURE_RELOAD_OFF, 1, true},
        {9, 1, false},
    };
    for (const Row& r : rows) {
        HostVariant v(r.value);
        EXPECT_EQ(s.HandleMessageA(r.type, &v), r.accepted) << "type " << r.type << " value " << r.value;
    }
    EXPECT_FALSE(s.HandleMessageA(IPRMSG_UNDERSAMPLING, nullptr));
    EXPECT_EQ(s.GetOptions().undersampling, 2u);
    EXPECT_EQ(s.GetOptions().freezeTessellation, 1);
    EXPECT_TRUE(s.IsBucketRendering());
    const BaseVideoPost* vp = FindVideoPost(doc().GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST);
    ASSERT_NE(vp, nullptr);
    // The default of 0 makes a missing entry fail, so the 1 must really be stored in the
    // renderer's video post.
    EXPECT_EQ(vp->GetDataInstance()->GetInt32(RS_RENDERMODE_INTERACTIVE, 0), 1);

    const std::pair<Int32, Int32> reads[] = {{IPRMSG_BUCKET_RENDERING, 1}, {IPRMSG_UNDERSAMPLING, 2},
                                             {IPRMSG_FREEZE_TESSELLATION, 1}, {IPRMSG_FREEZE_GEOMETRY, 1},
                                             {IPRMSG_TEXTURE_RELOAD_OFF, 1}};
    for (const auto& [type, expected] : reads) {
        // A fresh variant for each read ensures that type and value come from this message and not
        // from the one before.
        HostVariant v;
        ASSERT_TRUE(s.HandleMessageB(type, &v)) << type;
        EXPECT_EQ(v.GetType(), HostVariant::Type::Int32);
        EXPECT_EQ(v.GetInt32(), expected) << type;
    }
    HostVariant none;
    EXPECT_FALSE(s.HandleMessageB(9, &none));
}

TEST_F(IprSessionTest, FrameMessagesAreCheckedCappedAndClipped)
{
    TestSession& s = AddSession(0);
    struct Row {
        const char* what;
        std::vector<std::pair<Int32, Int32>> values;
        bool accepted;
        RenderSize expected;
    };
    // Builds an expected size whose output and render dimensions are equal; what it does not set
    // keeps the RenderSize default.
    auto size = [](uint32_t w, uint32_t h, uint32_t rx, uint32_t ry, uint32_t rw, uint32_t rh) {
        RenderSize r;
        r.outputWidth = r.renderWidth = w;
        r.outputHeight = r.renderHeight = h;
        r.regionX = rx, r.regionY = ry, r.regionWidth = rw, r.regionHeight = rh;
        return r;
    };
    // Ids left out take defaults that follow the width and height: with 1000 set to 100000 the
    // width is capped to 65536, and the render and region widths become 65536 too. A region from x
    // 50 with width 100 passes the frame's 100, so it is clipped to 50. An origin of 100 leaves
    // nothing inside a height of 100, so that frame is refused.
    const Row rows[] = {
        {"defaults", {}, true, size(100, 100, 0, 0, 100, 100)},
        {"zero width", {{1000, 0}}, false, {}},
        {"negative width", {{1000, -5}}, false, {}},
        {"negative second height", {{1003, -1}}, false, {}},
        {"capped width", {{1000, 100000}}, true, size(65536, 100, 0, 0, 65536, 100)},
        {"negative origin", {{1004, -1}}, false, {}},
        {"region past the frame", {{1004, 50}, {1006, 100}}, true, size(100, 100, 50, 0, 50, 100)},
        {"region outside the frame", {{1005, 100}}, false, {}},
        {"zero region width", {{1006, 0}}, false, {}},
    };
    for (const Row& r : rows) {
        // The list is emptied per row so that its size tells whether this row's message set a
        // region.
        s.regionsSet.clear();
        BaseContainer c;
        for (const auto& [id, value] : r.values)
            c.SetInt32(id, value);
        HostVariant v(c);
        EXPECT_EQ(s.HandleMessageA(IPRMSG_FRAME, &v), r.accepted) << r.what;
        if (r.accepted) {
            ASSERT_EQ(s.regionsSet.size(), 1u) << r.what;
            EXPECT_EQ(s.regionsSet[0], r.expected) << r.what;
        } else {
            EXPECT_TRUE(s.regionsSet.empty()) << r.what;
        }
    }
    HostVariant notAContainer(Int32(1));
    EXPECT_FALSE(s.HandleMessageA(IPRMSG_FRAME, &notAContainer));

    // Read back in record order, the pixel aspect as a real.
    HostVariant v;
    // The read still gives 64 x 48, not the last accepted row's 100 x 100, so the frames sent
    // above are not yet the size the session reports.
    ASSERT_TRUE(s.HandleMessageB(IPRMSG_FRAME, &v));
    const BaseContainer* c = v.GetContainer();
    ASSERT_NE(c, nullptr);
    const Int32 expected[] = {64, 48, 64, 48, 0, 0, 64, 48};
    // The default of -1 matches none of the expected values, so a missing id fails as well.
    for (Int32 i = 0; i < 8; ++i)
        EXPECT_EQ(c->GetInt32(1000 + i, -1), expected[i]) << 1000 + i;
    EXPECT_EQ(c->Find(1008)->GetType(), HostVariant::Type::Float);
    EXPECT_DOUBLE_EQ(c->GetFloat(1008, 0.0), 1.0);
}

TEST_F(IprSessionTest, AnotherDocumentsCloseClearsOnlyItsCameraSource)
{
    TestSession& s = AddSession(0);
    kxhost::Document other;
    kxhost::Object* otherCamera = other.AddObject(Ocamera, "Other");
    // The camera comes from a second document while the session itself stays on the fixture's,
    // which gives the session ties to two documents that can close separately.
    s.GetMiniRenderer()->SetCameraSelection({CAMERASELECT_CAMERA, &other, HostLink(otherCamera->GetMarker())});
    kxhost::Document third;

    EXPECT_FALSE(s.OnDocumentClosed(&third));
    EXPECT_TRUE(s.IsViewLocked());
    // The result is false although the camera source is cleared: true is kept for the close of the
    // session's own document.
    EXPECT_FALSE(s.OnDocumentClosed(&other));
    EXPECT_FALSE(s.IsViewLocked());
    EXPECT_EQ(s.GetDocument(), &doc());

    s.OnDocumentClosed(&third);
    EXPECT_TRUE(s.OnDocumentClosed(&doc()));
    EXPECT_EQ(s.GetDocument(), nullptr);
    // The two counters are reset to different values, so a session without a document does not
    // look as if it had consumed the current change.
    EXPECT_EQ(s.GetChangeCounter(), -1);
    EXPECT_EQ(s.GetConsumedCounter(), -2);
}

TEST_F(IprSessionTest, APassRendersAndPollCollectsItsRenderInfoOnce)
{
    TestSession& s = AddSession(0);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(RunPass(s));
    EXPECT_GT(s.blocks.load(), 0);
    EXPECT_GE(s.renderSettingsReads, 1);
    // RunPass leaves the count at 0 because the render info is collected by a later Poll. The
    // first Poll below raises it to 1 and the second must leave it there.
    EXPECT_EQ(s.renderInfos, 0);
    EXPECT_FALSE(s.IsRestartPending());
    // Nothing changed: no new pass, and the finished one is collected once.
    EXPECT_FALSE(s.Poll(false));
    EXPECT_EQ(s.renderInfos, 1);
    EXPECT_TRUE(s.GetRenderInfo().count("<rendertime>"));
    EXPECT_FALSE(s.Poll(false));
    EXPECT_EQ(s.renderInfos, 1);
    // Each pass's begin and end ran the front end's hook.
    EXPECT_EQ(s.frameHooks.load(), 2);
    EXPECT_EQ(s.GetCurrentRegion(), RenderSize::Make(64, 48, 64, 48, 1.0, nullptr));
}

// A new size that reaches the session while the aborted pass still updates its scene is refused
// by the mini renderer: the session keeps it unconsumed and takes it at the next update, so the
// next pass renders the size the session reports.
TEST_F(IprSessionTest, ASizeRefusedWhileThePassUpdatesIsTakenByTheNextUpdate)
{
    TestSession& s = AddSession(0);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(RunPass(s));
    // The job's state is set by hand below, so the pass has to be over first; otherwise its thread
    // could change the state in between.
    s.WaitForPass();
    const RenderSize before = RenderSize::Make(64, 48, 64, 48, 1.0, nullptr);
    const RenderSize after = RenderSize::Make(32, 40, 32, 40, 1.0, nullptr);
    ASSERT_EQ(s.GetCurrentRegion(), before);

    s.SetFrameSize(32, 40);
    // Forcing the state reproduces a pass caught in its scene update without depending on timing.
    s.GetMiniRenderer()->GetJob()->SetState(MINIRENDER_UPDATING);
    s.Update(false, false);
    EXPECT_EQ(s.GetCurrentRegion(), before) << "the refused size is not taken";
    EXPECT_TRUE(s.IsChanged()) << "the next poll updates again";

    s.GetMiniRenderer()->GetJob()->SetState(MINIRENDER_IDLE);
    EXPECT_TRUE(s.Update(false, false));
    EXPECT_EQ(s.GetCurrentRegion(), after);
    EXPECT_FALSE(s.IsChanged());
    ASSERT_TRUE(RunPass(s));
    s.WaitForPass();
    // The job's frame is shared with the pass, so it is read under the job's lock. This checks the
    // size the pass was given, not just the one the session reports.
    CoreLockGuard guard(s.GetMiniRenderer()->GetJob()->lock);
    EXPECT_EQ(s.GetMiniRenderer()->GetJob()->frame.frameSize.outputWidth, 32u);
    EXPECT_EQ(s.GetMiniRenderer()->GetJob()->frame.frameSize.outputHeight, 40u);
}

TEST_F(IprSessionTest, TheHostCallbackAnswersAndInterruptsAPreparingPass)
{
    TestSession& s = AddSession(0);
    // The callback answers 0 both for a null session and for one that was not prepared, so the
    // host may call it in either case.
    EXPECT_EQ(IprSession::HostCallback(nullptr, HOSTCALLBACK_ISBUSY, 0, 0), 0);
    TestSession unprepared(2);
    EXPECT_EQ(IprSession::HostCallback(&unprepared, HOSTCALLBACK_TICK, 0, 0), 0);

    EXPECT_EQ(IprSession::HostCallback(&s, HOSTCALLBACK_ISBUSY, 0, 0), 0);
    // An interrupt of an idle session is answered with 1 but asks for no restart. While the job is
    // updating, the same call marks the session changed, requests a restart and raises the mini
    // renderer's counter.
    EXPECT_EQ(IprSession::HostCallback(&s, HOSTCALLBACK_INTERRUPT, 0, 0), 1);
    EXPECT_FALSE(s.IsRestartPending());
    s.GetMiniRenderer()->GetJob()->SetState(MINIRENDER_UPDATING);
    EXPECT_EQ(IprSession::HostCallback(&s, HOSTCALLBACK_ISBUSY, 0, 0), 1);
    const Int32 counter = s.GetMiniRenderer()->GetChangeCounter();
    EXPECT_EQ(IprSession::HostCallback(&s, HOSTCALLBACK_INTERRUPT, 0, 0), 1);
    EXPECT_TRUE(s.IsRestartPending());
    EXPECT_TRUE(s.IsChanged());
    EXPECT_GT(s.GetMiniRenderer()->GetChangeCounter(), counter);
    s.GetMiniRenderer()->GetJob()->SetState(MINIRENDER_IDLE);
    // A message the callback does not know is also answered with 1.
    EXPECT_EQ(IprSession::HostCallback(&s, 555, 0, 0), 1);
}

TEST_F(IprSessionTest, TheHostsMainLoopPollsARunningSession)
{
    TestSession& s = AddSession(0);
    ASSERT_TRUE(s.Start());
    // Each tick asks the callback to poll; the first poll prepares and starts the pass.
    auto& ui = host().UiModel();
    ui.SetMainThread();
    // The loop ends at the first rendered block; the limit of 10 seconds turns a session that is
    // not polled into a failure instead of a hang.
    ASSERT_TRUE(ui.RunMainLoopUntil([&] { return s.blocks.load() > 0; }, 10.0));
    s.WaitForPass();
    s.Stop();
    EXPECT_TRUE(CallbacksOf(&s).empty());
}
