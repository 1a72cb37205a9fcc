// The render video post's execution: call dispatch, the lock kind of a sequence, a frame from the
// host's call to the written outputs, aborts, host breaks, suspension by a preview, core failure.
#include "RendererFixture.h"

#include "../support/RecordingClient.h"

#include "AOVBlockSink.h"
#include "AOVList.h"
#include "AOVOutputPath.h"
#include "RenderContextLock.h"
#include "RendererSession.h"

#include <chrono>
#include <thread>

namespace {

class RendererExecuteTest : public RendererFixture {
protected:
    std::vector<std::string> LockLines() const
    {
        std::vector<std::string> out;
        for (const std::string& t : log.Texts())
            if (t.rfind("Context: Locked:", 0) == 0 || t.rfind("Context: Unlocked:", 0) == 0)
                out.push_back(t);
        return out;
    }
    // Runs fn on a helper thread once the frame's render thread has started.
    std::thread WhenRendering(std::function<void()> fn)
    {
        return std::thread([this, fn] {
            while (!renderer->renderThreadActive.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            fn();
        });
    }
    // A Depth AOV written as a Direct file next to the host's picture.
    void UseDirectDepthOutput()
    {
        WriteDirectDepthAOV();
        Settings().SetInt32(RS_AOV_MODE, 1);
        render->data.SetBool(RD_DIRECT_OUTPUTS, true);
        render->data.SetBool(5076, true); // the host saves its image, so there is an output path
        render->data.Set(5041, HostVariant(HostPath(HostString("D:\\out\\image"))));
        render->data.SetInt32(RDATA_FRAMERATE, 30); // the host's render data always has one
        doc().RenderSettingsElement()->GetDataInstance()->SetBool(5076, true);
        doc().RenderSettingsElement()->GetDataInstance()->Set(5041,
                                                              HostVariant(HostPath(HostString("D:\\out\\image"))));
    }
    // Runs a frame on its own thread; a frame still waiting after the time-out is ended by a host
    // break, so a frame that would wait for good fails the test instead of hanging it.
    Int32 RenderFrameWithin(std::chrono::milliseconds timeout)
    {
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            const auto until = std::chrono::steady_clock::now() + timeout;
            while (!done.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) {
                ADD_FAILURE() << "the frame did not end in time";
                kxhost::Runtime().SetUserBreak(true);
            }
        });
        const Int32 result = RenderFrame();
        done = true;
        watchdog.join();
        return result;
    }
};

TEST_F(RendererExecuteTest, CallsOtherThanSequenceAndFrameCloseAnswerZeroAndChangeNothing)
{
    const struct {
        Int32 kind;
        bool open;
    } cases[] = {{0, true}, {2, true}, {3, false}, {4, true}, {4, false}, {5, true}, {6, false}, {7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.open ? " open" : " close"));
        EXPECT_EQ(Execute(c.kind, c.open), RENDERRESULT_OK);
        EXPECT_FALSE(IsRenderContextLocked());
        EXPECT_FALSE(renderer->locked);
        EXPECT_TRUE(renderer->sinks.empty());
        EXPECT_EQ(renderer->callerThread.load(), caller->Handle());
    }
    EXPECT_EQ(LWTest_RenderCount(), 0);
    EXPECT_EQ(renderJob.renderStarts.load(), 1); // only the opening render-start call
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RendererExecuteTest, CallFlagsChooseTheLockKind)
{
    const struct {
        Int32 flags;
        const char* locked;
    } cases[] = {
        {VIDEOPOSTFLAG_VIEWPORT | VIDEOPOSTFLAG_EXTERNAL, "Context: Locked:Viewport"},
        {VIDEOPOSTFLAG_PREVIEW, "Context: Locked:Preview +"},
        {VIDEOPOSTFLAG_EXTERNAL, "Context: Locked:Render"},
        {0, "Context: Locked:Viewport"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locked);
        const size_t before = LockLines().size();
        ASSERT_EQ(OpenSequence(c.flags), RENDERRESULT_OK);
        EXPECT_TRUE(IsRenderContextLocked());
        ASSERT_EQ(LockLines().size(), before + 1);
        EXPECT_EQ(LockLines().back(), c.locked);
        EXPECT_EQ(CloseSequence(c.flags), RENDERRESULT_OK);
        EXPECT_FALSE(IsRenderContextLocked());
    }
}

TEST_F(RendererExecuteTest, AFrameRendersThroughTheCoreAndTheSequenceLeavesNothingBehind)
{
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_FALSE(renderer->sinks.empty());
    EXPECT_EQ(renderer->mainSink, renderer->sinks.front());
    ASSERT_EQ(RenderFrame(), RENDERRESULT_OK);
    ASSERT_EQ(LWTest_RenderCount(), 1);
    const LWTestRenderCall last = LWTest_LastRender();
    EXPECT_EQ(last.width, unsigned(kWidth));
    EXPECT_EQ(last.height, unsigned(kHeight));
    EXPECT_TRUE(last.result);
    EXPECT_FALSE(last.aborted);
    EXPECT_FALSE(last.flagB);
    EXPECT_TRUE(last.hadAbortChecker);
    EXPECT_EQ(last.bucketsRendered, last.bucketCount);
    EXPECT_TRUE(log.Has("Renderer: Render Begin", LW_LOG_DEBUG));
    EXPECT_EQ(log.Starting("Summary: Profile: ").size(), 1u);
    // Between frames the sequence keeps the lock and the holder counts as running.
    EXPECT_TRUE(IsRenderContextLocked());
    EXPECT_TRUE(renderer->holder.IsRunning());

    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    EXPECT_FALSE(IsRenderContextLocked());
    EXPECT_TRUE(renderer->sinks.empty());
    EXPECT_TRUE(renderer->directOutputs.empty());
    EXPECT_EQ(renderer->callerThread.load(), nullptr);
    EXPECT_EQ(renderer->renderJob.load(), nullptr);
    EXPECT_EQ(renderer->holder.token.load(), -1);
    EXPECT_EQ(LW_RenderChannel_GetMain()->GetNumBlockSinks(), 0u);
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RendererExecuteTest, OutputSizesAreClampedAndTheRegionComesFromInclusiveCorners)
{
    HostBitmap* wide = kx::AllocBitmap();
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(wide->Init(70000, 2, 96), IMAGERESULT_OK);
    doc().RenderSettingsElement()->GetDataInstance()->SetInt32(5008, -5);
    const RenderSize size = Renderer::MakeRenderSize(wide, doc().GetActiveRenderSettings(), nullptr);
    EXPECT_EQ(size.outputWidth, 65536u);
    EXPECT_EQ(size.outputHeight, 2u);
    EXPECT_EQ(size.renderWidth, 65536u); // negative counts as too large
    EXPECT_EQ(size.regionWidth, 65536u);
    kx::FreeBitmap(wide);

    const Int32 corners[4] = {10, 20, 29, 39};
    const RenderSize region = Renderer::MakeRenderSize(render->GetBuffer(1, -1), doc().GetActiveRenderSettings(), corners);
    EXPECT_EQ(region.regionX, 10u);
    EXPECT_EQ(region.regionY, 20u);
    EXPECT_EQ(region.regionWidth, 20u);
    EXPECT_EQ(region.regionHeight, 20u);
}

TEST_F(RendererExecuteTest, AnAbortDuringTheSceneUpdateAnswersTwoAndStillEndsTheFrame)
{
    // What a missing resource does during the update: the owner's abort flag.
    renderJob.onStatus = [this](const std::string& text) {
        if (text.find("Update Completed") != std::string::npos)
            renderer->aborted.store(true);
    };
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    EXPECT_EQ(RenderFrame(), RENDERRESULT_ABORTED);
    EXPECT_EQ(LWTest_RenderCount(), 0);
    EXPECT_TRUE(log.Has("Renderer: Render End", LW_LOG_DEBUG));
    EXPECT_EQ(log.Starting("Summary: Profile: ").size(), 1u);
    EXPECT_EQ(LW_RenderChannel_GetMain()->GetNumBlockSinks(), 0u); // sinks were reset
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
}

TEST_F(RendererExecuteTest, AHostBreakStopsTheSequence)
{
    // Between frames: every frame answered 0, the close answers 6.
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_EQ(RenderFrame(), RENDERRESULT_OK);
    host().SetUserBreak(true);
    EXPECT_EQ(CloseSequence(), RENDERRESULT_STOPPED);
    EXPECT_FALSE(IsRenderContextLocked());
    host().SetUserBreak(false);

    // While the core renders: noticed by the poll, the render ends early and no sink is
    // post-processed.
    LWTest_SetRenderBucketDelayMs(400);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    std::thread breaker = WhenRendering([] { kxhost::Runtime().SetUserBreak(true); });
    EXPECT_EQ(RenderFrame(), RENDERRESULT_STOPPED);
    breaker.join();
    EXPECT_TRUE(LWTest_LastRender().aborted);
    EXPECT_EQ(CloseSequence(), RENDERRESULT_STOPPED);
    EXPECT_FALSE(IsRenderContextLocked());
}

TEST_F(RendererExecuteTest, TheFrameLoopWakesWhenTheRenderEndsNotAtItsBreakCheck)
{
    // A break check far beyond the watchdog: only the end of the render can end these frames in
    // time, a plain one and one a preview suspends (its aborted render ends the body as well).
    renderer->breakPollMs = 60 * 1000;
    LWTest_SetRenderBucketDelayMs(150);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    EXPECT_EQ(RenderFrameWithin(std::chrono::seconds(10)), RENDERRESULT_OK);
    ASSERT_EQ(LWTest_RenderCount(), 1);
    EXPECT_FALSE(LWTest_LastRender().aborted);
    EXPECT_EQ(LWTest_LastRender().bucketsRendered, LWTest_LastRender().bucketCount);
    EXPECT_FALSE(renderer->job.IsRunning());

    Journal journal;
    FakeClient preview("edit", journal);
    std::atomic<bool> granted{false};
    std::thread other = WhenRendering([&] {
        granted = preview.Lock(RENDERCONTEXT_EDITPREVIEW);
        preview.Release();
    });
    EXPECT_EQ(RenderFrameWithin(std::chrono::seconds(10)), RENDERRESULT_OK);
    other.join();
    EXPECT_TRUE(granted.load());
    ASSERT_EQ(LWTest_RenderCount(), 3);
    EXPECT_EQ(LWTest_LastRender().bucketsRendered, LWTest_LastRender().bucketCount);
    EXPECT_EQ(renderer->holder.GetState(), RENDERTHREAD_RUNNING);
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RendererExecuteTest, AnEditPreviewSuspendsTheFrameWhichIsThenRenderedAgain)
{
    Journal journal;
    FakeClient preview("edit", journal);
    LWTest_SetRenderBucketDelayMs(150);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    std::atomic<bool> granted{false};
    std::thread other = WhenRendering([&] {
        granted = preview.Lock(RENDERCONTEXT_EDITPREVIEW);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        preview.Release();
    });
    EXPECT_EQ(RenderFrame(), RENDERRESULT_OK);
    other.join();
    EXPECT_TRUE(granted.load());

    ASSERT_EQ(LWTest_RenderCount(), 2);
    const LWTestRenderCall again = LWTest_LastRender();
    EXPECT_TRUE(again.flagB);
    EXPECT_FALSE(again.aborted);
    EXPECT_EQ(again.bucketsRendered, again.bucketCount);
    const std::vector<std::string> expected = {"Context: Locked:Render", "Context: Unlocked:Render",
                                               "Context: Locked:EditPreview +", "Context: Unlocked:EditPreview +",
                                               "Context: Locked:Render"};
    EXPECT_EQ(LockLines(), expected);
    EXPECT_EQ(renderer->holder.GetState(), RENDERTHREAD_RUNNING);
    EXPECT_NE(renderer->mainSink, nullptr); // channels made again after the resumption
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RendererExecuteTest, ABreakWhileSuspendedEndsTheFrameWithoutTouchingTheHigherClient)
{
    Journal journal;
    FakeClient preview("edit", journal);
    UseDirectDepthOutput();
    LWTest_SetRenderBucketDelayMs(150);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_FALSE(renderer->directOutputs.empty());
    std::atomic<bool> granted{false};
    std::thread other = WhenRendering([&] {
        granted = preview.Lock(RENDERCONTEXT_EDITPREVIEW);
        // The preview keeps the renderer; the user breaks the final render meanwhile.
        kxhost::Runtime().SetUserBreak(true);
    });
    EXPECT_EQ(RenderFrame(), RENDERRESULT_STOPPED);
    other.join();
    ASSERT_TRUE(granted.load());
    EXPECT_EQ(LWTest_RenderCount(), 1);
    // The aborted render is no result: nothing is post-processed or saved through the core.
    EXPECT_TRUE(log.Starting("AOV: Saving Direct AOV").empty());
    for (const std::string& text : renderJob.Texts()) {
        EXPECT_EQ(text.find("Post-Processing"), std::string::npos) << text;
        EXPECT_EQ(text.find("Writing AOVs"), std::string::npos) << text;
    }
    EXPECT_EQ(CloseSequence(), RENDERRESULT_STOPPED);
    // The preview still holds its lock.
    EXPECT_TRUE(IsRenderContextLocked());
    EXPECT_EQ(GetRenderContextLockState(), RENDERCONTEXT_STATE_RUNNING);
    preview.Release();
    EXPECT_FALSE(IsRenderContextLocked());
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RendererExecuteTest, ARendererDisabledWhileSuspendedEndsTheFrame)
{
    Journal journal;
    FakeClient preview("edit", journal);
    LWTest_SetRenderBucketDelayMs(150);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    std::atomic<bool> granted{false};
    std::thread other = WhenRendering([&] {
        granted = preview.Lock(RENDERCONTEXT_EDITPREVIEW);
        // The preview's core call fails critically: no lock is granted again in this session.
        ReportCoreCriticalError(false);
        preview.Release();
    });
    EXPECT_EQ(RenderFrameWithin(std::chrono::seconds(10)), RENDERRESULT_FAILED);
    other.join();
    ASSERT_TRUE(granted.load());
    EXPECT_EQ(LWTest_RenderCount(), 1);
    EXPECT_FALSE(IsRenderContextLocked());
    EXPECT_TRUE(log.Has("Renderer: Disabled while suspended", LW_LOG_DEBUG));
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    EXPECT_FALSE(IsRenderContextLocked());
}

TEST_F(RendererExecuteTest, ASuspensionBetweenFramesIsCarriedOutByTheNextFrame)
{
    Journal journal;
    FakeClient preview("edit", journal);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_EQ(RenderFrame(), RENDERRESULT_OK);
    std::atomic<bool> granted{false}, closed{false}, grantedOpen{false};
    std::thread other([&] {
        granted = preview.Lock(RENDERCONTEXT_EDITPREVIEW);
        grantedOpen = !closed.load();
        preview.Release();
    });
    // The requester waits inside the suspension until a frame gives the renderer up.
    while (renderer->holder.GetState() != RENDERTHREAD_SUSPENDED)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(RenderFrameWithin(std::chrono::seconds(10)), RENDERRESULT_OK);
    EXPECT_EQ(renderer->holder.GetState(), RENDERTHREAD_RUNNING);
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    closed = true;
    other.join();
    EXPECT_TRUE(granted.load());
    EXPECT_TRUE(grantedOpen.load()) << "the preview was granted only once the sequence closed";
    // The frame's first render was aborted at once, the second one complete.
    ASSERT_EQ(LWTest_RenderCount(), 3);
    EXPECT_EQ(LWTest_LastRender().bucketsRendered, LWTest_LastRender().bucketCount);
    EXPECT_FALSE(AssertionReported());
}

TEST_F(RendererExecuteTest, AStopEndingTheRenderThreadNeverMeetsTheStartOfTheNextRender)
{
    // A client of the same priority stops the final render from its own thread while the frame
    // loop starts the core render again, many times over.
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_EQ(RenderFrame(), RENDERRESULT_OK); // the context can render from now on
    ASSERT_EQ(renderer->holder.GetState(), RENDERTHREAD_RUNNING);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done.load())
            renderer->holder.Stop();
    });
    int started = 0;
    for (int i = 0; i < 300; ++i) {
        started += renderer->job.Start() ? 1 : 0;
        while (renderer->job.IsRunning())
            std::this_thread::yield();
    }
    done = true;
    stopper.join();
    EXPECT_EQ(started, 300);
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
}

TEST_F(RendererExecuteTest, ACoreThatThrowsInTheRenderDisablesTheRenderer)
{
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    LWTest_SetRenderThrows(true);
    EXPECT_EQ(RenderFrame(), RENDERRESULT_FAILED);
    LWTest_SetRenderThrows(false);
    EXPECT_TRUE(IsRendererDisabled());
    EXPECT_TRUE(log.Has("Critical Error Detected"));
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    // A disabled renderer is never locked again.
    EXPECT_EQ(OpenSequence(), RENDERRESULT_FAILED);
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
}

TEST_F(RendererExecuteTest, AnEditorRenderNeverCreatesDirectOutputs)
{
    UseDirectDepthOutput();

    const struct {
        Int32 flags;
        bool renderView;
        bool outputs;
    } cases[] = {{VIDEOPOSTFLAG_EXTERNAL, false, true},
                 {0, false, false},
                 {0, true, false},
                 {VIDEOPOSTFLAG_VIEWPORT, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << (c.renderView ? " with the RenderView" : ""));
        Settings().SetBool(RS_RENDERVIEW_OUTPUT, c.renderView);
        ASSERT_EQ(OpenSequence(c.flags), RENDERRESULT_OK);
        EXPECT_EQ(!renderer->directOutputs.empty(), c.outputs);
        EXPECT_EQ(CloseSequence(c.flags), RENDERRESULT_OK);
        EXPECT_TRUE(renderer->directOutputs.empty());
    }
}

} // namespace
