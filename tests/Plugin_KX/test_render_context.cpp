// The render context: filling and disposal, the per-frame update over the motion samples, the
// core render and the abort check the core polls.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "ObjectTracker.h"
#include "RenderContext.h"
#include "RenderContextLock.h"
#include "RenderSettings.h"
#include "RendererSession.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneExtension.h"

#include <kxhost/jobs.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The owner of a context: it reports progress and can abort on its own.
class Owner final : public LWProgressReporter, public LWAbortChecker {
public:
    void ReportProgress(const char* text, float) override
    {
        // Reports and reads may come from different threads, so both take the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        // A std::string must not be built from a null pointer, so a missing text is kept as an
        // empty one.
        m_texts.push_back(text ? text : "");
    }
    bool IsAborted() override { return aborted.load(); }
    // Returns a copy made under the lock, so the caller can go through it while further reports
    // arrive.
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    // Public so that a test can switch the abort on and off at a chosen moment.
    std::atomic<bool> aborted{false};

private:
    // Mutable because the const method Texts has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Global because the factories are plain functions that cannot carry a test's state. Living
// objects and Shutdown calls are counted apart, so a test can tell that an extension was both shut
// down and destroyed.
std::atomic<int> g_extensionsAlive{0};
std::atomic<int> g_extensionReleases{0};
std::vector<HostDocument*> g_extensionDocuments;

// Accepts no objects and creates no geometry, so it takes part only in the lifetime of a context
// and does not affect what is rendered.
class CountingExtension final : public SceneExtension {
public:
    CountingExtension() { ++g_extensionsAlive; }
    ~CountingExtension() override { --g_extensionsAlive; }
    const char* TypeName() const override { return "Counting"; }
    void Initialize(HostDocument* document) override { g_extensionDocuments.push_back(document); }
    bool AcceptObject(HostObject*, Int32&) override { return false; }
    bool GetObjectTypes(const Int32**, Int32*) override { return false; }
    SceneGeometry* CreateGeometry(const TrackedObjectSet&, uint64_t, SceneUpdateContext&) override { return nullptr; }
    SceneItem* CreateInstance(TrackedObject&, SceneGeometry*, SceneUpdateContext&) override { return nullptr; }
    bool PrepareGeometry(SceneGeometry*, LWScene*) override { return true; }
    bool PrepareInstance(SceneItem*, LWScene*) override { return true; }
    void Shutdown() override { ++g_extensionReleases; }
};

SceneExtension* MakeCountingExtension()
{
    return kx::New<CountingExtension>();
}
// A factory may return null; the context then goes on without an extension for it.
SceneExtension* MakeNoExtension()
{
    return nullptr;
}

class RenderContextTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // The globals outlive a test, so each test starts by clearing them.
        g_extensionsAlive = 0;
        g_extensionReleases = 0;
        g_extensionDocuments.clear();
        BringUp();
        // Attached after BringUp, so the lines of the start do not enter the counts.
        log.Attach();
        doc().SetFps(30);
        doc().SetTime(HostTime{1, 1}); // frame 30
        SetRenderSettingDefaults(settings);
    }
    void TearDown() override
    {
        // The frame is released while the plug-in is still up, and the log sink is removed below
        // because log is a member that is destroyed after TearDown.
        frame.reset();
        LW_Log_RemoveSink(&log);
        PluginFixture::TearDown();
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // Builds a new FrameInfo for each call. It is given pointers to settings and owner, which the
    // fixture declares before frame, so they also outlive it when the fixture is destroyed.
    void SetupFrame(Int32 kind)
    {
        FrameSetupArgs a;
        a.document = &doc();
        a.renderData = doc().GetActiveRenderSettings();
        a.renderSettings = &settings;
        a.reporter = &owner;
        a.frameKind = kind;
        a.frameSize = RenderSize::Make(64, 48, 64, 48, 1.0, nullptr);
        frame = std::make_unique<FrameInfo>();
        frame->Setup(a);
    }
    // Changes only the settings, so it has to be called before Update, which hands them to the
    // frame. With a duration of one frame, three steps at frame 30 give the samples 29.5, 30.0 and
    // 30.5.
    void MotionBlur(Int32 transformSteps)
    {
        settings.SetBool(RS_MOTION_BLUR, true);
        settings.SetInt32(RS_MB_TRANSFORM_STEPS, transformSteps);
        settings.SetFloat(RS_MB_FRAME_DURATION, 1.0);
        settings.SetInt32(RS_MB_SHUTTER_POSITION, 0); // centred: half a frame either side
        settings.SetFloat(RS_MB_SHUTTER_START, 0.0);
        settings.SetFloat(RS_MB_SHUTTER_END, 1.0);
    }
    // One final frame of the active document; fps 0 puts every motion sample at the frame time.
    bool Update(RenderContext& context, Int32 fps = 30, Int32 kind = FRAME_FINAL)
    {
        // After the call, frame describes the latest update, and tests read its samples and
        // options from there.
        SetupFrame(kind);
        return UpdateFrame(context, *frame, nullptr, doc().GetTime(), fps, false, true);
    }
    // Every evaluation's document time in frames.
    static std::vector<double> EvaluatedFrames()
    {
        // The document's times are in seconds, and 30 frames per second turn 1 s into frame 30.
        // The list covers every evaluation the document has recorded, not just those of the last
        // update.
        std::vector<double> out;
        for (const HostTime& t : doc().EvaluationTimes())
            out.push_back(t.Get() * 30.0);
        return out;
    }
    // Counts lines whose text is equal as a whole, not those that merely contain it. Level 0
    // stands for any level.
    size_t Lines(const std::string& text, int level = 0) const
    {
        size_t n = 0;
        for (const auto& l : log.Lines())
            if (l.text == text && (level == 0 || l.level == level))
                ++n;
        return n;
    }
    // Each Scene::Update announces its lights step once.
    size_t SceneUpdates() const { return Lines("Status: Updating Lights"); }
    bool AssertionReported() const
    {
        // Assertions are looked for in the host's console and not in the captured log.
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    LogCapture log;
    Owner owner;
    BaseContainer settings;
    std::unique_ptr<FrameInfo> frame;
};

} // namespace

TEST_F(RenderContextTest, InitFillsEveryMemberWithTheRegisteredExtensions)
{
    // Registered before Init, because extensions are refused once the renderer session exists.
    ASSERT_TRUE(RegisterSceneExtension(&MakeCountingExtension));
    ASSERT_TRUE(RegisterSceneExtension(&MakeNoExtension));
    // Other queues may already be alive, so the checks below compare with this count instead of
    // with 0.
    size_t queues = kxhost::LiveJobQueueCount();
    {
        RenderContext context(&owner);
        EXPECT_FALSE(context.IsFilled());
        ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
        EXPECT_TRUE(context.IsFilled());
        EXPECT_NE(context.members.postEffects, nullptr);
        // The base options do not exist after Init; the first update creates them.
        EXPECT_EQ(context.members.baseOptions, nullptr);
        ASSERT_NE(context.GetScene(), nullptr);
        EXPECT_TRUE(context.GetScene()->IsReady());
        EXPECT_EQ(context.GetObjectTracker(), context.members.tracker);
        // The volume extension of the plug-in start, then ours; a factory without one adds none.
        ASSERT_EQ(context.members.extensions->size(), 2u);
        EXPECT_STREQ((*context.members.extensions)[0]->TypeName(), "Volume");
        EXPECT_STREQ((*context.members.extensions)[1]->TypeName(), "Counting");
        // One entry means that Initialize ran once, with the document given to Init.
        EXPECT_EQ(g_extensionDocuments, std::vector<HostDocument*>{&doc()});
        EXPECT_EQ(kxhost::LiveJobQueueCount(), queues + 1);
        EXPECT_EQ(kxhost::CreatedJobQueues().back().priority, 4);
        EXPECT_TRUE(log.Has("ThreadPool: Creating LWKX ThreadPool Ok", LW_LOG_DEBUGVERBOSE));
        EXPECT_EQ(LWTest_LiveSceneCount(), 1);
    }
    // Dispose was never called: leaving the scope is enough for the destructor to release the
    // extension, the scene and the queue.
    EXPECT_EQ(g_extensionsAlive.load(), 0);
    EXPECT_EQ(g_extensionReleases.load(), 1);
    EXPECT_EQ(LWTest_LiveSceneCount(), 0);
    EXPECT_EQ(kxhost::LiveJobQueueCount(), queues);
    EXPECT_TRUE(log.Has("ThreadPool: Terminating LWKX ThreadPool", LW_LOG_DEBUGVERBOSE));
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RenderContextTest, MaterialPreviewPoolRunsAtPriorityThree)
{
    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_MATERIAL_PREVIEW));
    // The last created queue is the one Init has just made. A final frame uses 4 here.
    EXPECT_EQ(kxhost::CreatedJobQueues().back().priority, 3);
}

TEST_F(RenderContextTest, MaterialPreviewWithFastUpdatesKeepsItsTracedForm)
{
    // The setting is global and outlives the test, so it is remembered here and put back at the
    // end.
    const bool fast = GetFastVRAMUpdates();
    const struct {
        Int32 kind;
        bool fast;
        bool keeps;
    } cases[] = {
        {FRAME_MATERIAL_PREVIEW, true, true},
        {FRAME_MATERIAL_PREVIEW, false, false},
        {FRAME_FINAL, true, false},
        {FRAME_IPR, true, false}, // its holder turns fast updates on for the whole core instead
    };
    for (const auto& c : cases) {
        // Set before Init, which creates the core scene whose form is checked.
        SetFastVRAMUpdates(c.fast);
        RenderContext context(&owner);
        ASSERT_TRUE(context.Init(&doc(), c.kind));
        ASSERT_NE(context.members.scene->coreScene, nullptr);
        EXPECT_EQ(context.members.scene->coreScene->KeepsTracedForm(), c.keeps) << c.kind << " fast " << c.fast;
    }
    SetFastVRAMUpdates(fast);
}

// A factory is refused if it is already registered, if it is null, or if the renderer session has
// been started.
TEST_F(RenderContextTest, SceneExtensionsRegisterOnceAndOnlyBeforeTheRenderer)
{
    EXPECT_TRUE(RegisterSceneExtension(&MakeCountingExtension));
    EXPECT_FALSE(RegisterSceneExtension(&MakeCountingExtension));
    EXPECT_FALSE(RegisterSceneExtension(nullptr));
    ASSERT_TRUE(EnsureRendererSession());
    EXPECT_FALSE(RegisterSceneExtension(&MakeNoExtension));
    // Counts the volume extension from the plug-in start and the one accepted above; the three
    // refused calls add nothing.
    EXPECT_EQ(SceneExtensionFactoryCount(), 2u);
}

TEST_F(RenderContextTest, HalfMadeContextIsNotDisposedButItsDestructorReleases)
{
    ASSERT_TRUE(EnsureRendererSession());
    // Makes the pool fail, so that the context stops halfway with some members made and others
    // missing.
    kxhost::SetJobQueueCreateFails(true);
    {
        RenderContext context(&owner);
        // Passes its factories directly instead of registering them. The options and the extension
        // are made before the pool, so they exist when the call fails.
        EXPECT_FALSE(context.CreateMembers(&doc(), FRAME_FINAL, {&MakeCountingExtension}));
        EXPECT_TRUE(log.Has("ThreadPool: Creating LWKX ThreadPool Failed"));
        EXPECT_EQ(context.members.pool, nullptr);
        ASSERT_NE(context.members.options, nullptr);

        // Neither form of Dispose touches a context that is not completely filled: nothing is
        // queued, and the members stay for the destructor to release.
        context.Dispose(true);
        EXPECT_EQ(DeferredContextCount(), 0u);
        EXPECT_NE(context.members.options, nullptr);
        EXPECT_EQ(g_extensionsAlive.load(), 1);
        context.Dispose(false);
        EXPECT_EQ(g_extensionsAlive.load(), 1);
    }
    EXPECT_EQ(g_extensionsAlive.load(), 0);
    EXPECT_EQ(g_extensionReleases.load(), 1);
    // The switch is global and would make the queues of later tests fail.
    kxhost::SetJobQueueCreateFails(false);
}

TEST_F(RenderContextTest, DeferredDisposalsAreReleasedAtTheNextGrant)
{
    RenderContext a(&owner), b(&owner);
    ASSERT_TRUE(a.Init(&doc(), FRAME_FINAL));
    ASSERT_TRUE(b.Init(&doc(), FRAME_FINAL));
    EXPECT_EQ(LWTest_LiveSceneCount(), 2);
    // Moves the members to a waiting list and leaves the context empty. The scenes stay alive
    // until the lock is granted to someone.
    a.Dispose(true);
    b.Dispose(true);
    EXPECT_FALSE(a.IsFilled());
    EXPECT_EQ(a.members.options, nullptr);
    EXPECT_EQ(DeferredContextCount(), 2u);
    EXPECT_EQ(Lines("Context: Deferring cleanup", LW_LOG_DEBUG), 2u);
    // The context can be filled again at once; its old state still waits.
    ASSERT_TRUE(a.Init(&doc(), FRAME_FINAL));
    // Two scenes wait for their release and one belongs to the newly filled context.
    EXPECT_EQ(LWTest_LiveSceneCount(), 3);

    log.Clear();
    ExclusiveRenderContextClient client;
    {
        // The grant itself releases the waiting states before the holder starts its work.
        RenderContextLockGuard lock(&client, RENDERCONTEXT_RENDER);
        ASSERT_TRUE(lock.Granted());
        EXPECT_EQ(Lines("Context: Disposing 2 states", LW_LOG_DEBUG), 1u);
        EXPECT_EQ(DeferredContextCount(), 0u);
        // Only the refilled context still has its scene; the grant does not touch states in use.
        EXPECT_EQ(LWTest_LiveSceneCount(), 1);
    }
    // With false the members are released at once, without the detour over the waiting list.
    a.Dispose(false);
    EXPECT_EQ(LWTest_LiveSceneCount(), 0);
    EXPECT_EQ(DeferredContextCount(), 0u);
}

TEST_F(RenderContextTest, SingleSampleUpdatesTheSceneOnceWithoutEvaluating)
{
    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
    ASSERT_TRUE(Update(context));

    // With a single sample the document is used as it stands, with neither an evaluation nor a
    // scan by the tracker.
    EXPECT_TRUE(doc().EvaluationTimes().empty());
    EXPECT_EQ(context.GetObjectTracker()->ScanCount(), 0u);
    EXPECT_EQ(SceneUpdates(), 1u);
    std::vector<std::string> texts = owner.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "Frame 30: Update Start");
    EXPECT_EQ(texts.back(), "Frame 30: Update Completed");
    // The renderer renders with the frame's options.
    std::unique_ptr<LWRenderOptions, void (*)(LWRenderOptions*)> current(LWTest_CurrentRenderOptions(),
                                                                          &LW_RenderOption_Delete);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->GetUInt("FrameID"), 30u);
    // The frame no longer holds its options after the update; the context keeps base options of
    // its own.
    EXPECT_EQ(frame->currentOptions, nullptr);
    EXPECT_NE(context.members.baseOptions, nullptr);
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RenderContextTest, MotionSamplesEvaluateEachSubFrameAndReturnToTheFrameTime)
{
    MotionBlur(3);
    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
    ASSERT_TRUE(Update(context));

    ASSERT_EQ(frame->motion.samples.size(), 3u);
    // Three samples half a frame apart, then a fourth evaluation that brings the document back to
    // frame 30 for whoever uses it next.
    EXPECT_EQ(EvaluatedFrames(), (std::vector<double>{29.5, 30.0, 30.5, 30.0}));
    EXPECT_EQ(doc().GetTime(), (HostTime{1, 1}));
    // Counted once for the whole update and not once per sample.
    EXPECT_EQ(context.GetObjectTracker()->ScanCount(), 1u);
    EXPECT_EQ(SceneUpdates(), 1u);
    EXPECT_EQ(Lines("Could not update document"), 0u);
    // An evaluation is one execution of the document.
    EXPECT_EQ(doc().ExecutionCount(), 4);
}

TEST_F(RenderContextTest, SamplesAtTheFrameTimeEvaluateUntilOneSucceeds)
{
    struct Case {
        Int32 failures;
        size_t evaluations;
    };
    // The three samples share one time, so one good evaluation serves them all. No failure needs 1
    // evaluation, one failure needs 2, and three failures use up all 3 samples without a success.
    for (Case c : {Case{0, 1}, Case{1, 2}, Case{3, 3}}) {
        SCOPED_TRACE(c.failures);
        log.Clear();
        doc().FailNextEvaluations(c.failures);
        // The document keeps its list of evaluations from case to case, so only the growth is
        // compared.
        size_t before = doc().EvaluationTimes().size();
        MotionBlur(3);
        RenderContext context(&owner);
        ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
        // The update succeeds even if every evaluation failed; the failures appear only in the log
        // and in the missing scan.
        ASSERT_TRUE(Update(context, 0));

        ASSERT_EQ(frame->motion.samples.size(), 3u);
        EXPECT_EQ(doc().EvaluationTimes().size() - before, c.evaluations);
        // False only for the last case, where 3 failures meet 3 evaluations: then nothing is
        // scanned and the scene is not updated.
        const bool scanned = size_t(c.failures) < c.evaluations;
        EXPECT_EQ(context.GetObjectTracker()->ScanCount(), scanned ? 1u : 0u);
        EXPECT_EQ(SceneUpdates(), scanned ? 1u : 0u);
        EXPECT_EQ(Lines("Could not update document", LW_LOG_ERROR), size_t(c.failures));
        doc().FailNextEvaluations(0);
    }
}

TEST_F(RenderContextTest, FeedbackLineNamesWhatTheFrameDoes)
{
    // The feedback line shows only the file name, so the folders and backslashes must be cut off.
    doc().SetFilePath("D:\\scenes\\shot.kxd");
    struct Case {
        Int32 kind;
        bool materialPreview;
        const char* line;
    };
    const Case cases[] = {
        {FRAME_PROXY_EXPORT, false, "Exporting: shot.kxd Frame: 30"},
        {FRAME_BAKE, false, "Baking: shot.kxd Frame: 30"},
        {FRAME_FINAL, false, "Rendering: shot.kxd Frame: 30"},
        {FRAME_MATERIAL_PREVIEW, true, "Rendering Material Preview: shot.kxd Frame: 30"},
        {FRAME_IPR, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SetupFrame(c.kind);
        // Set by hand after the setup, because the wording depends on this flag and SetupFrame has
        // no parameter for it.
        frame->materialPreview = c.materialPreview;
        EXPECT_EQ(FrameFeedbackLine(*frame, 30), c.line);
    }
}

TEST_F(RenderContextTest, OwnerAbortEndsTheUpdateBeforeItBegins)
{
    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
    // Set after Init, so that the abort meets the update and not the filling of the context.
    owner.aborted = true;
    EXPECT_FALSE(Update(context));
    // The start is announced before the abort is checked, and no completion follows.
    EXPECT_EQ(owner.Texts(), std::vector<std::string>{"Frame 30: Update Start"});
    EXPECT_EQ(SceneUpdates(), 0u);
}

TEST_F(RenderContextTest, AbortedWhenTheLockIsNoLongerRunningOrTheOwnerAborts)
{
    RenderContext context(&owner);
    // A context may work only while someone holds the render lock, so without a holder it counts
    // as aborted.
    EXPECT_TRUE(context.IsAborted()); // no holder at all
    ExclusiveRenderContextClient client;
    Int64 token = LockRenderContext(&client, RENDERCONTEXT_RENDER, nullptr);
    ASSERT_NE(token, -1);
    EXPECT_FALSE(context.IsAborted());
    owner.aborted = true;
    EXPECT_TRUE(context.IsAborted());
    // Cleared so that the next result can come only from the stop request.
    owner.aborted = false;
    // The lock is still held after this call; the request alone is enough to count as an abort.
    RequestRenderContextStop(token);
    EXPECT_TRUE(context.IsAborted());
    UnlockRenderContext(token);
    EXPECT_TRUE(context.IsAborted());

    // An owner that checks nothing itself leaves it to the lock.
    struct Reporter final : LWProgressReporter {
        // This owner reports progress but is not an LWAbortChecker, so the context has no abort
        // check of the owner to ask.
        void ReportProgress(const char*, float) override {}
    } reporter;
    RenderContext plain(&reporter);
    token = LockRenderContext(&client, RENDERCONTEXT_RENDER, nullptr);
    ASSERT_NE(token, -1);
    EXPECT_FALSE(plain.IsAborted());
    UnlockRenderContext(token);
}

TEST_F(RenderContextTest, RenderHandsTheFlagsAndTheContextToTheCore)
{
    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
    ASSERT_TRUE(Update(context));
    // The two flags get different values, so that swapping them on the way to the core would show.
    context.renderFlagA = true;
    context.renderFlagB = false;
    int renders = LWTest_RenderCount();
    context.Render(nullptr);
    // Compared with the count taken before, since renders are counted beyond this test's own call.
    ASSERT_EQ(LWTest_RenderCount(), renders + 1);
    LWTestRenderCall call = LWTest_LastRender();
    EXPECT_TRUE(call.flagA);
    EXPECT_FALSE(call.flagB);
    EXPECT_TRUE(call.hadAbortChecker);
    EXPECT_TRUE(call.hadProgressReporter);
    EXPECT_FALSE(IsRendererDisabled());
}

TEST_F(RenderContextTest, CoreExceptionInTheRenderDisablesTheRenderer)
{
    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
    ASSERT_TRUE(Update(context));
    // The exception must be caught inside Render, which turns it into a false result instead of
    // letting it reach the caller.
    LWTest_SetRenderThrows(true);
    EXPECT_FALSE(context.Render(nullptr));
    // The switch is global; it is turned off before the checks so that no later render throws.
    LWTest_SetRenderThrows(false);

    EXPECT_TRUE(IsRendererDisabled());
    EXPECT_NE(host().ConsoleText().find("Lorvane: Core Critical Error Detected"), std::string::npos);
    EXPECT_TRUE(log.Has("Critical Error Detected"));
    ExclusiveRenderContextClient client;
    // Once the renderer is disabled, even a request of the highest kind is refused.
    RenderContextLockGuard lock(&client, RENDERCONTEXT_HIGHEST);
    EXPECT_FALSE(lock.Granted());
}

TEST_F(RenderContextTest, EmptyContextRendersNothingAndReportsIt)
{
    RenderContext context(&owner);
    int renders = LWTest_RenderCount();
    // Init was never called, so the call must fail before it reaches the core, as the unchanged
    // render count shows.
    EXPECT_FALSE(context.Render(nullptr));
    EXPECT_EQ(LWTest_RenderCount(), renders);
    EXPECT_EQ(context.GetScene(), nullptr);
    // Rendering with an empty context is a mistake of the caller, so it is reported as an
    // assertion and not just refused.
    EXPECT_TRUE(AssertionReported());
}
