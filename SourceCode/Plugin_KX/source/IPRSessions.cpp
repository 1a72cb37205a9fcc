/*
 * Keeps the interactive render sessions in a fixed table and passes library calls, document events
 * and listener registrations on to them. A session enters the table under its index; the entry
 * points then lock the table, look the session up or walk over the table, and call the session
 * while the lock is still held. The listener table shares that lock for registration, but events
 * go out without it, so its fields are atomics, and the begun and inFrame words decide which
 * events reach a callback. A document execution needs its two broadcasts in pairs, since a session
 * keeps its lock between them.
 */
#include "IPRSessions.h"

#include "IPRSession.h"
#include "RenderContextLock.h"
#include "base/CoreLock.h"
#include "base/Utils.h"

#include <atomic>

namespace {

// One listener entry. The table lock guards who registers; the sessions send their events without
// it (a stop through the library runs under it), which is safe because a registration first stops
// every pass that could be sending, and the words are exchanged atomically all the same.
struct IprListener {
    std::atomic<uint8_t> begun{0};   // event 1 received, no event 7 since
    std::atomic<uint8_t> inFrame{0}; // event 2 received, no event 6 since
    std::atomic<IprListenerCallback> callback{nullptr};
    std::atomic<void*> userData{nullptr};

    // The callback goes first, so that senders already pass over the entry while its other words
    // are being reset.
    void Clear()
    {
        callback.store(nullptr);
        userData.store(nullptr);
        begun.store(0);
        inFrame.store(0);
    }
};

// Guards the session table and the listener table; taken before any session's lock.
CoreLock g_iprSessionsLock;
IprSession* g_iprSessions[kIprSessionSlots] = {};
// Zero at module load, never cleared at plug-in end.
IprListener g_iprListeners[kIprListenerSlots];

// The caller must hold the table lock. An index outside 0 to 4 and an empty entry both give null,
// which the callers turn into a refusal.
IprSession* SessionAt(int index)
{
    return index >= 0 && index < kIprSessionSlots ? g_iprSessions[index] : nullptr;
}

// A registration changes who listens: passes that run are set up again with it.
void RetriggerBusySessionsLocked()
{
    for (IprSession* s : g_iprSessions)
        if (s && s->IsBusy())
            s->Interrupt(true, false);
}

} // namespace

// ---------------------------------------------------------------- table

bool EnterIprSessionTable(int index, IprSession* session)
{
    if (index < 0 || index >= kIprSessionSlots || !session)
        return false;
    CoreLockGuard guard(g_iprSessionsLock);
    // A taken entry is not overwritten: a second session with the same index gets false and stays
    // out of the table.
    if (g_iprSessions[index])
        return false;
    g_iprSessions[index] = session;
    return true;
}

// The lock makes this wait for a broadcast that is under way, so a session has to leave the table
// before it is destroyed.
void LeaveIprSessionTable(IprSession* session)
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession*& s : g_iprSessions)
        if (s == session) {
            s = nullptr;
            return;
        }
}

// The lock covers the lookup only. The pointer is used without it, so the caller must know that
// the session lives long enough.
IprSession* FindIprSession(int index)
{
    CoreLockGuard guard(g_iprSessionsLock);
    return SessionAt(index);
}

// ---------------------------------------------------------------- library entries

void StopAllIprSessions()
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions)
        if (s)
            s->Stop();
}

bool StartFirstIprSession()
{
    CoreLockGuard guard(g_iprSessionsLock);
    // Nothing is started while g_iprRunning is set. Otherwise the sessions are tried in index
    // order until the Start of one succeeds; the later ones are not asked.
    if (g_iprRunning.load())
        return false;
    for (IprSession* s : g_iprSessions)
        if (s && s->Start())
            return true;
    return false;
}

bool StartIprSession(int index)
{
    CoreLockGuard guard(g_iprSessionsLock);
    IprSession* s = SessionAt(index);
    return s && !g_iprRunning.load() && s->Start();
}

bool StopIprSession(int index)
{
    CoreLockGuard guard(g_iprSessionsLock);
    IprSession* s = SessionAt(index);
    return s && s->Stop();
}

// The cast is not checked: data has to point to a HostVariant or be null.
bool SendIprSessionMessageA(int index, Int32 type, void* data)
{
    CoreLockGuard guard(g_iprSessionsLock);
    IprSession* s = SessionAt(index);
    return s && s->HandleMessageA(type, static_cast<HostVariant*>(data));
}

bool SendIprSessionMessageB(int index, Int32 type, void* data)
{
    CoreLockGuard guard(g_iprSessionsLock);
    IprSession* s = SessionAt(index);
    return s && s->HandleMessageB(type, static_cast<HostVariant*>(data));
}

bool RegisterIprListener(IprListenerCallback callback, void* userData)
{
    if (!callback)
        return false;
    CoreLockGuard guard(g_iprSessionsLock);
    // This comes before the search, so running passes are set up again even when the registration
    // is then refused as a duplicate or for want of a free entry.
    RetriggerBusySessionsLocked();
    // A callback registered already is refused wherever it sits, a free entry before it or not.
    for (const IprListener& l : g_iprListeners)
        if (l.callback.load() == callback)
            return false;
    for (IprListener& l : g_iprListeners)
        if (!l.callback.load()) {
            // Stored before the callback: a sender takes the entry as live once its callback is
            // set and must then find the matching pointer.
            l.userData.store(userData);
            l.callback.store(callback);
            return true;
        }
    return false;
}

void UnregisterIprListener(IprListenerCallback callback)
{
    if (!callback)
        return;
    CoreLockGuard guard(g_iprSessionsLock);
    RetriggerBusySessionsLocked();
    for (IprListener& l : g_iprListeners)
        if (l.callback.load() == callback)
            l.Clear();
}

int IprListenerCount()
{
    CoreLockGuard guard(g_iprSessionsLock);
    int n = 0;
    for (const IprListener& l : g_iprListeners)
        n += l.callback.load() ? 1 : 0;
    return n;
}

// Reads the atomics without the table lock, so the answer holds for the moment of the call only.
bool AnyIprListenerRegistered()
{
    for (const IprListener& l : g_iprListeners)
        if (l.callback.load())
            return true;
    return false;
}

void SendIprListenerEvent(Int32 event, const BaseContainer* payload, Int32 secondEvent,
                          const BaseContainer* secondPayload)
{
    for (IprListener& l : g_iprListeners) {
        const IprListenerCallback callback = l.callback.load();
        if (!callback)
            continue;
        void* userData = l.userData.load();
        // A listener registered in the middle of a run has both words at 0. Event 3 is dropped for
        // it; event 2 reaches it and sets inFrame, yet event 3 is still dropped until an event 1
        // has set begun.
        switch (event) {
        case IPREVENT_BEGIN:
            if (!l.begun.load()) {
                callback(event, payload, userData);
                l.begun.exchange(1);
            }
            break;
        case IPREVENT_FRAME:
            l.inFrame.exchange(1);
            callback(event, payload, userData);
            break;
        case IPREVENT_FRAMEEND:
            if (l.begun.load()) {
                callback(event, payload, userData);
                l.inFrame.exchange(0);
            }
            break;
        case IPREVENT_STOP:
            // The exchange tests and clears in one step, so a second stop without a new begin
            // calls nobody.
            if (l.begun.exchange(0))
                callback(event, payload, userData);
            break;
        case IPREVENT_STATUS:
            if (l.begun.load())
                callback(event, payload, userData);
            break;
        default: // buckets and blocks
            if (l.begun.load() && l.inFrame.load()) {
                callback(event, payload, userData);
                if (secondEvent)
                    callback(secondEvent, secondPayload, userData);
            }
            break;
        }
    }
}

// ---------------------------------------------------------------- broadcasts

void BroadcastDocumentSet(HostDocument* doc)
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions)
        if (s)
            s->SetDocument(doc);
}

void BroadcastDocumentClosed(HostDocument* doc)
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions)
        if (s)
            s->OnDocumentClosed(doc);
}

void BroadcastIprDocumentChange(HostDocument* doc, Int64 changeCount)
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions) {
        if (!s)
            continue;
        // Tested before the comparison below, because a session without a document would otherwise
        // match null and be locked.
        if (!doc) {
            ReportAssertion(__FILE__, __LINE__);
            continue;
        }
        // The session keeps its lock for the hook until ClearIprDocumentDirty.
        if (s->GetDocument() == doc)
            s->BeginDocumentExecution(changeCount);
    }
}

// Picks the sessions by the same comparison as BroadcastIprDocumentChange, so a session begun
// there is ended here as long as it still has that document.
void ClearIprDocumentDirty(HostDocument* doc)
{
    if (!doc)
        return;
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions)
        if (s && s->GetDocument() == doc)
            s->EndDocumentExecution();
}

void UpdateIprSessionsForDocument(HostDocument* doc, HostView* view)
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions) {
        if (!s || !s->IsStarted() || !s->IsRunning() || s->GetDocument() != doc)
            continue;
        // When the render context cannot be locked, only the update is left out; the tick below
        // still runs for the view.
        if (CanLockRenderContext(RENDERCONTEXT_IPR)) {
            MiniRenderer* mini = s->GetMiniRenderer();
            if (!mini) {
                ReportAssertion(__FILE__, __LINE__);
            } else if (!mini->IsInState(MINIRENDER_WARMUP) && s->Update(false, true)) {
                s->Poll(false);
                // While the user interacts the view waits for the picture, else for the scene.
                HostServices* host = kx::Host();
                if (host && host->IsEditorInteracting())
                    mini->WaitForFirstResult(3000);
                else
                    mini->WaitForPrepared(3000);
            }
        }
        s->OnUpdateTick(view);
    }
}

void InvalidateAllIprSessions()
{
    CoreLockGuard guard(g_iprSessionsLock);
    for (IprSession* s : g_iprSessions)
        if (s && s->GetMiniRenderer()) {
            s->Interrupt(true, false);
            s->ForceRescan();
        }
}
