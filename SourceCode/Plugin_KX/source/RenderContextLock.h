// The render-context lock: one client at a time uses the renderer; kinds decide who gives way.
#pragma once
#include <kx/host.h>

#include <cstdint>

class HostThread;
class CoreLock;

// Lower number, higher priority. The names are the texts of the lock's log lines.
enum RenderContextKind : Int32 {
    RENDERCONTEXT_HIGHEST = 0,
    RENDERCONTEXT_RENDER = 1,
    RENDERCONTEXT_PROXY = 2,
    RENDERCONTEXT_BAKE = 3,
    RENDERCONTEXT_VIEWPORT = 4,
    RENDERCONTEXT_DATAPREVIEW = 5,
    RENDERCONTEXT_UTILITY = 6,
    RENDERCONTEXT_IPR = 7,
    RENDERCONTEXT_EDITPREVIEW = 8,
    RENDERCONTEXT_PREVIEW = 9,
};
constexpr Int32 kRenderContextKindCount = 10;
constexpr Int32 kRenderContextFree = 0x7fffffff;

// Empty text for kinds out of range.
const char* RenderContextKindName(Int32 kind);

enum RenderContextLockState : Int32 {
    RENDERCONTEXT_STATE_FREE = 0,
    RENDERCONTEXT_STATE_RUNNING = 1,
    RENDERCONTEXT_STATE_STOPREQUESTED = 2,
};

// A user of the renderer. The lock asks it whether it can be pre-empted and stops, suspends,
// resumes and polls it. Every client gets a serial number so waiters resume in a stable order.
class RenderContextClient {
public:
    RenderContextClient();
    // Drops the client's waiter records, so a gone client is never resumed.
    virtual ~RenderContextClient();
    RenderContextClient(const RenderContextClient&) = delete;
    RenderContextClient& operator=(const RenderContextClient&) = delete;

    virtual bool IsExclusive() = 0;
    virtual bool CanSuspend() { return false; }
    // Both lock words are held: must not call into the lock.
    virtual void OnLocked() {}
    // Expected to have unlocked when it returns.
    virtual void Stop() = 0;
    // Returns only after the holder has unlocked.
    virtual void Suspend() {}
    // Called with the inner lock held: only flag the client's own thread to lock again.
    virtual void Resume() {}
    virtual bool IsRunning() = 0;

    UInt64 Serial() const { return m_serial; }

protected:
    // The lock calls Stop and Suspend from the requester's thread without its inner lock: a client
    // whose members those use calls this first in its destructor, so it goes only once they
    // returned. A client destroyed inside its own Stop or Suspend does not wait for itself.
    void WaitForLockCalls();

private:
    UInt64 m_serial;
};

// A client that is a host thread (not owned): stopping it ends the thread and waits for it.
class ThreadRenderContextClient final : public RenderContextClient {
public:
    explicit ThreadRenderContextClient(HostThread* thread) : m_thread(thread) {}
    ~ThreadRenderContextClient() override { WaitForLockCalls(); }
    bool IsExclusive() override { return false; }
    void Stop() override;
    bool IsRunning() override;

private:
    HostThread* m_thread;
};

// A client that nobody may pre-empt while it holds the lock.
class ExclusiveRenderContextClient final : public RenderContextClient {
public:
    bool IsExclusive() override { return true; }
    void Stop() override;
    bool IsRunning() override { return true; }
};

// The token of the grant, or -1 when refused.
Int64 LockRenderContext(RenderContextClient* client, Int32 kind, void* networkContext);
// Releases the lock held with token and sets token to -1.
void UnlockRenderContext(Int64& token);
// Whether a request of this kind would get through now; no side effects.
bool CanLockRenderContext(Int32 kind);
bool IsRenderContextLocked();
bool IsRenderContextStopRequested(Int64 token);
void RequestRenderContextStop(Int64 token);
// Asks whoever holds the render context to stop; returns at once.
void AbortRenderContextHolder();
Int32 GetRenderContextLockState();

void SetFastVRAMUpdates(bool on);
bool GetFastVRAMUpdates();

// Guards the owner record, the state, the waiters and the deferred context states.
CoreLock& RenderContextInnerLock();

// Unlocks on scope exit when the lock was granted.
class RenderContextLockGuard {
public:
    RenderContextLockGuard(RenderContextClient* client, Int32 kind, void* networkContext = nullptr)
        : m_token(LockRenderContext(client, kind, networkContext))
    {
    }
    ~RenderContextLockGuard()
    {
        if (m_token != -1)
            UnlockRenderContext(m_token);
    }
    RenderContextLockGuard(const RenderContextLockGuard&) = delete;
    RenderContextLockGuard& operator=(const RenderContextLockGuard&) = delete;
    bool Granted() const { return m_token != -1; }
    Int64 Token() const { return m_token; }

private:
    Int64 m_token;
};
