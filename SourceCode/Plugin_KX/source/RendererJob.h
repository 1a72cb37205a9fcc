// The thread a final frame renders on, the render-context client with which a final render holds
// the renderer for a whole sequence, and the frame loop that watches the host's break and carries
// out a suspension by a client of higher priority.
#pragma once
#include "RenderContextLock.h"

#include <kx/host.h>
#include <kx/thread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class RenderContext;
class Renderer;
class FrameInfo;

// A manual-reset event: Signal wakes every waiter until Reset.
class CoreEvent {
public:
    void Reset();
    void Signal();
    // seconds < 0 waits without a time-out; false when the time ran out.
    bool Wait(double seconds = -1.0);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

// The renderer's own host thread: renders the render context given before each start. The frame
// loop starts it while a pre-empting client may be ending it from another thread; a start frees
// the previous thread's handle, so start and end never overlap.
class RendererJob final : public HostThread {
public:
    RendererJob() = default;
    ~RendererJob() override;

    static const char* GetName() { return "Lorvane Renderer"; }
    bool Start()
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        return HostThread::Start(GetName());
    }
    void End(bool wait = true)
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        HostThread::End(wait);
    }

    void SetRenderContext(RenderContext* context) { m_context.store(context); }
    RenderContext* GetRenderContext() const { return m_context.load(); }
    void SetResult(bool result) { m_result.store(result); }
    bool GetResult() const { return m_result.load(); }
    CoreEvent& Event() { return m_event; }
    CoreEvent& EndEvent() { return m_endEvent; }

protected:
    void Main() override;

private:
    std::atomic<RenderContext*> m_context{nullptr};
    CoreEvent m_event;    // signalled once the body runs
    CoreEvent m_endEvent; // signalled once the body has ended, so the frame loop need not poll for it
    std::atomic<bool> m_result{true};
    std::mutex m_threadMutex;
};

// The frame loop's break check while the core renders: a host break is seen within this.
constexpr Int32 kFrameLoopBreakPollMs = 50;

// Holder states of the final render.
enum : Int32 {
    RENDERTHREAD_NEW = 0,
    RENDERTHREAD_RUNNING = 1,
    RENDERTHREAD_SUSPENDED = 2,
    RENDERTHREAD_RESUMED = 3,
};

// The final render's lock holder. The lock calls it from other clients' threads while the caller
// thread polls its state, so the state and the token are atomic.
class RendererRenderThread final : public RenderContextClient {
public:
    RendererRenderThread() = default;
    ~RendererRenderThread() override;

    bool IsExclusive() override { return false; }
    bool CanSuspend() override { return true; }
    void OnLocked() override;
    void Stop() override;
    void Suspend() override;
    void Resume() override;
    bool IsRunning() override;

    void Prepare(HostThreadHandle* callerThread, RendererJob* job)
    {
        m_callerThread.store(callerThread);
        m_job.store(job);
    }
    HostThreadHandle* GetCallerThread() const { return m_callerThread.load(); }
    Int32 GetState() const { return m_state.load(); }
    void SetState(Int32 state) { m_state.store(state); }
    // The end of a render: back to running unless a suspension came meanwhile (then false). One
    // exchange, so a suspension landing at that moment is never overwritten.
    bool ReturnToRunning();
    CoreEvent& Event() { return m_event; }

    std::atomic<Int64> token{-1};

private:
    std::atomic<HostThreadHandle*> m_callerThread{nullptr};
    std::atomic<RendererJob*> m_job{nullptr};
    CoreEvent m_event;
    std::atomic<Int32> m_state{RENDERTHREAD_NEW};
};

// Renders the frame on the renderer's thread: wakes when the render ends and checks the host's
// break every renderer.breakPollMs meanwhile; a suspension gives the renderer up and renders the
// frame again once the lock is back. tile: the network tile being rendered (null outside a network
// frame); the core camera's region is the tile's already.
bool RenderFrameLoop(Renderer& renderer, FrameInfo& frame, const BaseContainer& settings, const HostTime& time,
                     Int32 frameRate, bool editorRender, bool interactive, void* networkContext, const void* tile);
