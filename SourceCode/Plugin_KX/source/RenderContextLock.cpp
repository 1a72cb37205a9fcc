/*
 * Grants one client at a time the right to use the renderer and settles what happens when another
 * asks. LockRenderContext applies Decide to the current holder, stops or suspends it, and hands
 * out a token that UnlockRenderContext takes back; ReleaseHolder then resumes the first suspended
 * client. The outer lock serialises lock attempts, the inner lock guards holder and waiters, and
 * the held word stays taken for as long as a client holds the context. Outer is always taken
 * before inner. The state is atomic, so a running render can poll it without any lock.
 */
#include "RenderContextLock.h"

#include "Preferences.h"
#include "RenderContext.h"
#include "RendererSession.h"
#include "base/CoreLock.h"
#include "base/Utils.h"

#include <kx/thread.h>
#include <lw/lwcore.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// The current holder. Kind and token are also read without the inner lock (core threads,
// quick "is it locked" checks), so they are atomic; the rest is guarded by the inner lock.
struct ContextLockOwner {
    std::atomic<Int32> kind{kRenderContextFree};
    bool exclusive = false;
    RenderContextClient* client = nullptr;
    void* networkContext = nullptr;
    std::atomic<Int64> token{-1};
};

// The serial is copied in, so sorting the set never has to touch the client object.
struct Waiter {
    Int32 kind;
    UInt64 serial;
    RenderContextClient* client;
};

// By kind, then by the client's serial number: never by address, so the resume order is stable.
struct WaiterOrder {
    bool operator()(const Waiter& a, const Waiter& b) const
    {
        if (a.kind != b.kind)
            return a.kind < b.kind;
        return a.serial < b.serial;
    }
};

ContextLockOwner g_owner;
std::atomic<Int32> g_renderContextState{RENDERCONTEXT_STATE_FREE};
std::set<Waiter, WaiterOrder> g_renderContextWaiters;
Int64 g_renderContextTokenCounter = 0;
CoreLock g_renderContextOuterLock;
CoreLock g_renderContextInnerLock;
// Taken by a successful LockRenderContext and released by ReleaseHolder, so unlike the other two
// locks it spans the whole time a client holds the context.
CoreLock g_renderContextHeldWord;
// The holder whose Stop or Suspend runs now (the outer lock makes it one at most) and the thread
// that calls it; cleared when that holder is destroyed inside the call.
RenderContextClient* g_calling = nullptr;
std::thread::id g_callingThread;
std::atomic<bool> g_fastVramUpdates{true};
std::atomic<UInt64> g_clientSerial{0};

const char* const kKindNames[kRenderContextKindCount] = {
    "Highest", "Render", "Proxy", "Bake", "Viewport", "DataPreview", "Utility", "IPR", "EditPreview", "Preview",
};

bool IsHeldKind(Int32 kind)
{
    // The unsigned cast covers both ends in one comparison: -1 becomes 4294967295 and is rejected
    // like a kind that is too large.
    return UInt32(kind) < UInt32(kRenderContextKindCount);
}

bool IsFastKind(Int32 kind)
{
    return kind == RENDERCONTEXT_IPR || kind == RENDERCONTEXT_EDITPREVIEW || kind == RENDERCONTEXT_PREVIEW;
}

const char* NetText(const void* networkContext)
{
    return networkContext ? " Net" : "";
}

enum class Action { Deny, Stop, Suspend };

// Outside mode 2 a lower kind ranks higher and equals replace each other: with IPR at 7 and Render
// at 1 in the name table, Render stops IPR, but IPR is denied while Render holds. In mode 2 a
// holder other than Render is stopped for any request, and Render is suspended for the two
// previews, stopped for Highest or Render, and kept against the rest.
Action Decide(Int32 ownerKind, Int32 requested, Int32 mode)
{
    if (mode != 2)
        return ownerKind >= requested ? Action::Stop : Action::Deny;
    if (ownerKind != RENDERCONTEXT_RENDER)
        return Action::Stop;
    switch (requested) {
    case RENDERCONTEXT_EDITPREVIEW:
    case RENDERCONTEXT_PREVIEW:
        return Action::Suspend;
    case RENDERCONTEXT_HIGHEST:
    case RENDERCONTEXT_RENDER:
        return Action::Stop;
    default:
        return Action::Deny;
    }
}

void EraseWaitersOf(RenderContextClient* client)
{
    // Walks the whole set, since it is sorted by kind and one client may be queued under more than
    // one.
    for (auto it = g_renderContextWaiters.begin(); it != g_renderContextWaiters.end();) {
        if (it->client == client)
            it = g_renderContextWaiters.erase(it);
        else
            ++it;
    }
}

// Inner lock held. Frees the lock and resumes the first waiter.
void ReleaseHolder()
{
    Int32 kind = g_owner.kind.load();
    LW_Renderer_EnableFastVRAMUpdates(false);
    // Removed before the first waiter is picked, so the client letting go is not the one resumed.
    EraseWaitersOf(g_owner.client);
    LW_Log(LW_LOG_DEBUG, "Context: Unlocked:%s%s%s", RenderContextKindName(kind), NetText(g_owner.networkContext),
           g_fastVramUpdates.load() && IsFastKind(kind) ? " +" : "");
    g_renderContextState.store(RENDERCONTEXT_STATE_FREE);
    g_owner.kind.store(kRenderContextFree);
    g_owner.exclusive = false;
    g_owner.client = nullptr;
    g_owner.networkContext = nullptr;
    g_owner.token.store(-1);
    // One waiter is resumed per release; the others stay queued. It leaves the set first, and its
    // Resume runs with the inner lock held and the held word still taken.
    if (!g_renderContextWaiters.empty()) {
        Waiter first = *g_renderContextWaiters.begin();
        g_renderContextWaiters.erase(g_renderContextWaiters.begin());
        if (first.client)
            first.client->Resume();
    }
    g_renderContextHeldWord.Unlock();
}

struct LockWords {
    LockWords()
    {
        // Every path takes outer before inner and releases in reverse. LockRenderContext drops the
        // inner lock for a while, but keeps the outer one.
        g_renderContextOuterLock.Lock();
        g_renderContextInnerLock.Lock();
    }
    ~LockWords()
    {
        g_renderContextInnerLock.Unlock();
        g_renderContextOuterLock.Unlock();
    }
};

} // namespace

const char* RenderContextKindName(Int32 kind)
{
    return IsHeldKind(kind) ? kKindNames[kind] : "";
}

RenderContextClient::RenderContextClient() : m_serial(g_clientSerial.fetch_add(1) + 1) {}

// Keeps a client from being destroyed while another thread is inside its Stop or Suspend. On the
// calling thread itself waiting would never end, so the mark is cleared instead and
// LockRenderContext sees that the holder is gone. The inner lock is free during each sleep, so the
// call can finish.
void RenderContextClient::WaitForLockCalls()
{
    for (;;) {
        {
            CoreLockGuard guard(g_renderContextInnerLock);
            if (g_calling != this)
                return;
            if (g_callingThread == std::this_thread::get_id()) {
                g_calling = nullptr; // the call's caller must not touch it afterwards
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

RenderContextClient::~RenderContextClient()
{
    WaitForLockCalls();
    CoreLockGuard guard(g_renderContextInnerLock);
    EraseWaitersOf(this);
    if (g_owner.client == this) {
        // Destroyed while holding the lock: free it rather than leave a dangling holder.
        ReportAssertion(__FILE__, __LINE__);
        ReleaseHolder();
    }
}

void ThreadRenderContextClient::Stop()
{
    LWKX_ASSERT(m_thread != nullptr);
    if (m_thread)
        m_thread->End(true);
}

bool ThreadRenderContextClient::IsRunning()
{
    LWKX_ASSERT(m_thread != nullptr);
    return m_thread && m_thread->IsRunning();
}

void ExclusiveRenderContextClient::Stop()
{
    // Exclusive holders are never pre-empted.
    ReportAssertion(__FILE__, __LINE__);
}

// Returns a token, or -1 when the request is refused: renderer disabled, invalid kind, null
// client, client already holding, exclusive or higher-ranking holder, or a holder that did not let
// go.
Int64 LockRenderContext(RenderContextClient* client, Int32 kind, void* networkContext)
{
    LockWords words;
    if (IsRendererDisabled() || !IsHeldKind(kind))
        return -1;
    if (!client) {
        ReportAssertion(__FILE__, __LINE__);
        return -1;
    }
    const char* name = RenderContextKindName(kind);
    const char* net = NetText(networkContext);
    bool exclusive = client->IsExclusive();

    if (g_owner.kind.load() != kRenderContextFree) {
        RenderContextClient* owner = g_owner.client;
        LWKX_ASSERT(owner != nullptr);
        if (owner == client) {
            ReportAssertion(__FILE__, __LINE__);
            return -1;
        }
        if (g_owner.exclusive) {
            LW_Log(LW_LOG_DEBUG, "Context: Denied:%s%s", name, net);
            return -1;
        }
        Int32 ownerKind = g_owner.kind.load();
        Action action = Decide(ownerKind, kind, GetPreviewModePref());
        if (action == Action::Deny) {
            LW_Log(LW_LOG_DEBUG, "Context: Denied:%s%s", name, net);
            return -1;
        }
        if (!owner || !owner->IsRunning()) {
            LW_Log(LW_LOG_DEBUG, "Context: Denied:%s%s Locked thread has not started yet", name, net);
            return -1;
        }
        const bool stop = action == Action::Stop;
        // Set before Stop is called, so a render polling IsAborted already winds down while Stop
        // runs. A suspended holder gets no such signal here and has to let go from within Suspend.
        if (stop)
            g_renderContextState.store(RENDERCONTEXT_STATE_STOPREQUESTED);
        else
            LWKX_ASSERT(owner->CanSuspend());
        // While the call runs, a destructor of the owner waits (see WaitForLockCalls).
        g_calling = owner;
        g_callingThread = std::this_thread::get_id();
        // The holder gives up the context through UnlockRenderContext, which needs the inner lock;
        // keeping it here would block that. The outer lock stays held, so no other request gets in
        // between.
        g_renderContextInnerLock.Unlock();
        if (stop)
            owner->Stop();
        else
            owner->Suspend();
        g_renderContextInnerLock.Lock();
        // The owner pointer is only compared until this is known, because the client may have been
        // destroyed inside the call. The waiter is added after the call, as ReleaseHolder would
        // have erased an earlier entry.
        const bool ownerExists = g_calling == owner;
        // Only a holder that let go and still exists waits for a resume.
        if (!stop && ownerExists && g_owner.client != owner)
            g_renderContextWaiters.insert({ownerKind, owner->Serial(), owner});
        g_calling = nullptr;
        g_callingThread = std::thread::id();
        LWKX_ASSERT(g_owner.kind.load() == kRenderContextFree);
    }

    // Fails when the previous holder has not released the context although it was stopped or
    // suspended; the request is then denied rather than made to wait.
    if (!g_renderContextHeldWord.TryLock()) {
        LW_Log(LW_LOG_DEBUG, "Context: Denied:%s%s", name, net);
        return -1;
    }
    bool fast = g_fastVramUpdates.load() && IsFastKind(kind);
    LW_Renderer_EnableFastVRAMUpdates(fast);
    LW_Log(LW_LOG_DEBUG, "Context: Locked:%s%s%s", name, net, fast ? " +" : "");

    // -1 means no token, so the counter skips it and goes on with 0. The unsigned addition lets
    // the counter wrap without signed overflow.
    Int64 token = g_renderContextTokenCounter == -1 ? 0 : g_renderContextTokenCounter;
    g_renderContextTokenCounter = Int64(UInt64(token) + 1);
    g_owner.exclusive = exclusive;
    g_owner.client = client;
    g_owner.networkContext = networkContext;
    g_owner.token.store(token);
    g_owner.kind.store(kind);
    g_renderContextState.store(RENDERCONTEXT_STATE_RUNNING);
    // A client that holds the lock waits for nothing.
    EraseWaitersOf(client);

    // The inner lock is held here, hence false. Queued member sets are freed on this thread before
    // the client is told that it has the lock.
    DisposeDeferredContexts(false);
    client->OnLocked();
    return token;
}

void UnlockRenderContext(Int64& token)
{
    CoreLockGuard guard(g_renderContextInnerLock);
    if (!IsHeldKind(g_owner.kind.load())) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    // The token is a check, not a key: a mismatch is reported, and the current holder is released
    // all the same.
    if (token != g_owner.token.load())
        ReportAssertion(__FILE__, __LINE__);
    ReleaseHolder();
    token = -1;
}

bool CanLockRenderContext(Int32 kind)
{
    // A free lock is answered without locking. The kind is read again under the inner lock because
    // the holder may have left in between. True is no promise: LockRenderContext can still refuse,
    // for instance when the holder is not running yet.
    if (!IsHeldKind(g_owner.kind.load()))
        return true;
    CoreLockGuard guard(g_renderContextInnerLock);
    Int32 ownerKind = g_owner.kind.load();
    if (!IsHeldKind(ownerKind))
        return true;
    if (g_owner.exclusive)
        return false;
    return Decide(ownerKind, kind, GetPreviewModePref()) != Action::Deny;
}

bool IsRenderContextLocked()
{
    return IsHeldKind(g_owner.kind.load());
}

bool IsRenderContextStopRequested(Int64 token)
{
    if (token == -1) {
        ReportAssertion(__FILE__, __LINE__);
        return false;
    }
    CoreLockGuard guard(g_renderContextInnerLock);
    // Comparing tokens keeps a former holder from taking a stop meant for its successor as its
    // own.
    return IsHeldKind(g_owner.kind.load()) && g_owner.token.load() == token &&
           g_renderContextState.load() == RENDERCONTEXT_STATE_STOPREQUESTED;
}

void RequestRenderContextStop(Int64 token)
{
    if (token == -1) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    CoreLockGuard guard(g_renderContextInnerLock);
    // Only sets the state; the holder ends when it next polls. A token from an earlier hold has no
    // effect on the present one.
    if (IsHeldKind(g_owner.kind.load()) && g_owner.token.load() == token)
        g_renderContextState.store(RENDERCONTEXT_STATE_STOPREQUESTED);
}

// Like RequestRenderContextStop but without a token, so it reaches whichever client holds the
// context now.
void AbortRenderContextHolder()
{
    if (!IsHeldKind(g_owner.kind.load()))
        return;
    CoreLockGuard guard(g_renderContextInnerLock);
    if (IsHeldKind(g_owner.kind.load()))
        g_renderContextState.store(RENDERCONTEXT_STATE_STOPREQUESTED);
}

Int32 GetRenderContextLockState()
{
    return g_renderContextState.load();
}

void SetFastVRAMUpdates(bool on)
{
    g_fastVramUpdates.store(on);
}

bool GetFastVRAMUpdates()
{
    return g_fastVramUpdates.load();
}

// Shared with the deferred member sets, whose list is guarded by this lock so that
// LockRenderContext can empty it while granting.
CoreLock& RenderContextInnerLock()
{
    return g_renderContextInnerLock;
}
