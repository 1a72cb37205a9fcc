#include "RendererJob.h"

#include "AOVBlockSink.h"
#include "RenderContext.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr Int32 kResumePollMs = 500;

bool CallerWantsBreak(HostThreadHandle* caller)
{
    return caller && (!kx::ThreadIsRunning(caller) || kx::ThreadTestBreak(caller));
}

} // namespace

// --- CoreEvent ---

void CoreEvent::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

void CoreEvent::Signal()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_all();
}

bool CoreEvent::Wait(double seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (seconds < 0.0) {
        m_cv.wait(lock, [this] { return m_signalled; });
        return true;
    }
    return m_cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_signalled; });
}

// --- RendererJob ---

RendererJob::~RendererJob()
{
    m_event.Signal();
    m_endEvent.Signal();
    End(true);
}

void RendererJob::Main()
{
    struct SignalAtEnd {
        CoreEvent& event;
        ~SignalAtEnd() { event.Signal(); }
    } atEnd{m_endEvent};
    m_event.Signal();
    RenderContext* context = m_context.load();
    if (!context) {
        LWKX_ASSERT(false);
        m_result.store(false);
        return;
    }
    bool result = false;
    try {
        result = context->Render(nullptr);
    } catch (...) {
        // The context reports the core's own failures; nothing may leave the host's thread.
        result = false;
    }
    m_result.store(result);
}

// --- RendererRenderThread ---

RendererRenderThread::~RendererRenderThread()
{
    m_event.Signal();
    // A suspender may still be waking on the event, or a stop ending the job: both use members.
    WaitForLockCalls();
}

void RendererRenderThread::OnLocked()
{
    m_state.store(RENDERTHREAD_RUNNING);
    m_event.Reset();
}

void RendererRenderThread::Stop()
{
    LWKX_ASSERT(m_state.load() == RENDERTHREAD_RUNNING);
    if (RendererJob* job = m_job.load())
        job->End(true);
}

void RendererRenderThread::Suspend()
{
    Int32 expected = RENDERTHREAD_RUNNING;
    if (!m_state.compare_exchange_strong(expected, RENDERTHREAD_SUSPENDED)) {
        // Nobody would give the lock up: waiting would block the requester for good.
        LWKX_ASSERT(false);
        return;
    }
    m_event.Wait();
}

void RendererRenderThread::Resume()
{
    Int32 expected = RENDERTHREAD_SUSPENDED;
    if (!m_state.compare_exchange_strong(expected, RENDERTHREAD_RESUMED))
        LWKX_ASSERT(false);
}

bool RendererRenderThread::IsRunning()
{
    return m_state.load() == RENDERTHREAD_RUNNING;
}

bool RendererRenderThread::ReturnToRunning()
{
    Int32 state = m_state.load();
    while (state != RENDERTHREAD_SUSPENDED)
        if (m_state.compare_exchange_weak(state, RENDERTHREAD_RUNNING))
            return true;
    return false;
}

// --- the frame loop ---

bool RenderFrameLoop(Renderer& renderer, FrameInfo& frame, const BaseContainer& settings, const HostTime& time,
                     Int32 frameRate, bool editorRender, bool interactive, void* networkContext, const void* tile)
{
    // A network tile is the core camera's region already.
    (void)tile;
    RendererJob& job = renderer.job;
    RendererRenderThread& holder = renderer.holder;
    RenderContext& context = renderer.context;
    context.renderFlagB = false;

    for (;;) {
        renderer.aborted.exchange(false);
        renderer.renderThreadActive.store(true);
        job.Event().Reset();
        job.EndEvent().Reset();
        if (!job.Start()) {
            LW_Log(LW_LOG_ERROR, "%s", "Renderer: Could not start the render thread");
            renderer.renderThreadActive.store(false);
            return false;
        }
        job.Event().Wait();

        // The body's end wakes the loop at once; the time-out is only for the host's break, which
        // sets no event, and for a suspension, which the core's abort check usually ends sooner.
        const double breakPoll = std::max<Int32>(renderer.breakPollMs, 1) / 1000.0;
        while (holder.GetState() == RENDERTHREAD_RUNNING) {
            if (CallerWantsBreak(renderer.callerThread.load()) && holder.token.load() != -1)
                RequestRenderContextStop(holder.token.load());
            if (job.EndEvent().Wait(breakPoll))
                break;
        }
        // Between frames the sequence still holds the lock; a suspension asked for after this
        // stays for the next frame (or the sequence close) to carry out.
        if (holder.ReturnToRunning()) {
            // The body has returned: this only waits for its thread to finish.
            job.End(true);
            break;
        }

        // A client of higher priority takes the renderer: give it up until it is done.
        job.End(true);
        renderer.renderThreadActive.store(false);
        LWKX_ASSERT(!job.IsRunning());
        context.DisposeUnusedGeometry();
        renderer.ReleaseAOVChannels();
        Int64 token = holder.token.load();
        UnlockRenderContext(token);
        holder.token.store(token);
        holder.Event().Signal();

        // The host's break is still watched, so a higher client that never lets go cannot keep
        // the final render waiting for good; a renderer disabled meanwhile refuses every lock.
        bool stopped = false, disabled = false;
        for (;;) {
            HostApp::Sleep(kResumePollMs);
            if (CallerWantsBreak(renderer.callerThread.load())) {
                stopped = true;
                break;
            }
            if (IsRendererDisabled()) {
                disabled = true;
                break;
            }
            if (holder.GetState() == RENDERTHREAD_RESUMED) {
                const Int64 granted = LockRenderContext(&holder, renderer.lockKind, networkContext);
                if (granted != -1) {
                    holder.token.store(granted);
                    break;
                }
            }
        }
        if (stopped || disabled) {
            // The aborted render is no result: without the lock nothing of it may reach the core.
            LW_Log(LW_LOG_DEBUG, "%s",
                   stopped ? "Renderer: Stopped while suspended" : "Renderer: Disabled while suspended");
            renderer.locked = false;
            renderer.stoppedWhileSuspended = stopped;
            return false;
        }

        context.renderFlagB = true;
        LW_RenderChannel_ResetAll();
        renderer.AllocateFrameAOVChannels(true);
        renderer.ConfigureFrameAOVs(frame, frame.frameSize, networkContext != nullptr, settings);
        UpdateFrame(context, frame, &renderer.sinks, time, frameRate, editorRender, interactive);
        frame.updateLevel = 1;
    }

    LWKX_ASSERT(!job.IsRunning());
    const bool result = job.GetResult();
    renderer.renderThreadActive.store(false);
    return result;
}
