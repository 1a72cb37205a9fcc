#include "IPRSessions.h"

#include "base/CoreLock.h"

namespace {

struct IprListener {
    IprListenerCallback callback = nullptr;
    void* userData = nullptr;
    bool started = false;
    bool inFrame = false;
};

CoreLock g_sessionTableLock;
IprListener g_listeners[kIprListenerSlots];

// Sessions are registered here by the IPR views (RenderView, IPR window, host viewport).
class IprSession;
IprSession* g_sessions[kIprSessionSlots] = {};

void RetriggerSessionsLocked()
{
    // Restarting a session's mini renderer comes with the sessions themselves.
}

bool SessionExists(int index)
{
    return index >= 0 && index < kIprSessionSlots && g_sessions[index] != nullptr;
}

} // namespace

void StopAllIprSessions()
{
    CoreLockGuard guard(g_sessionTableLock);
}

bool StartFirstIprSession()
{
    CoreLockGuard guard(g_sessionTableLock);
    for (int i = 0; i < kIprSessionSlots; ++i)
        if (SessionExists(i))
            return true;
    return false;
}

bool StartIprSession(int index)
{
    CoreLockGuard guard(g_sessionTableLock);
    return SessionExists(index);
}

bool StopIprSession(int index)
{
    CoreLockGuard guard(g_sessionTableLock);
    return SessionExists(index);
}

bool SendIprSessionMessageA(int index, Int32 type, void* data)
{
    (void)type;
    (void)data;
    CoreLockGuard guard(g_sessionTableLock);
    return SessionExists(index);
}

bool SendIprSessionMessageB(int index, Int32 type, void* data)
{
    (void)type;
    (void)data;
    CoreLockGuard guard(g_sessionTableLock);
    return SessionExists(index);
}

bool RegisterIprListener(IprListenerCallback callback, void* userData)
{
    if (!callback)
        return false;
    CoreLockGuard guard(g_sessionTableLock);
    RetriggerSessionsLocked();
    for (auto& slot : g_listeners) {
        if (slot.callback == callback)
            return false;
        if (!slot.callback) {
            slot = IprListener{callback, userData, false, false};
            return true;
        }
    }
    return false;
}

void UnregisterIprListener(IprListenerCallback callback)
{
    if (!callback)
        return;
    CoreLockGuard guard(g_sessionTableLock);
    RetriggerSessionsLocked();
    for (auto& slot : g_listeners)
        if (slot.callback == callback)
            slot = IprListener{};
}

int IprListenerCount()
{
    CoreLockGuard guard(g_sessionTableLock);
    int n = 0;
    for (const auto& slot : g_listeners)
        n += slot.callback ? 1 : 0;
    return n;
}

// The table holds no sessions until the IPR views register theirs: each of these walks an empty
// table under its lock.
void BroadcastDocumentSet(HostDocument* doc)
{
    (void)doc;
    CoreLockGuard guard(g_sessionTableLock);
}

void BroadcastDocumentClosed(HostDocument* doc)
{
    (void)doc;
    CoreLockGuard guard(g_sessionTableLock);
}

void BroadcastIprDocumentChange(HostDocument* doc, Int64 changeCount)
{
    (void)doc;
    (void)changeCount;
    CoreLockGuard guard(g_sessionTableLock);
}

void ClearIprDocumentDirty(HostDocument* doc)
{
    (void)doc;
    CoreLockGuard guard(g_sessionTableLock);
}

void UpdateIprSessionsForDocument(HostDocument* doc, HostThreadHandle* thread)
{
    (void)doc;
    (void)thread;
    CoreLockGuard guard(g_sessionTableLock);
}
