// A host thread: a plug-in object whose Main runs on a thread of the host.
#pragma once
#include "kx/host.h"

#include <atomic>
#include <chrono>
#include <thread>

class HostThread {
public:
    HostThread() = default;
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;
    // Derived classes end the thread in their own destructor, before their members go.
    virtual ~HostThread() { Release(); }

    // Runs Main on a new host thread; false while it still runs or without a host.
    bool Start(const char* name = "")
    {
        HostServices* h = kx::Host();
        if (!h || IsRunning())
            return false;
        Release();
        HostThreadHandle* handle = h->ThreadStart(&HostThread::Run, this, name ? name : "");
        m_handle.store(handle, std::memory_order_release);
        return handle != nullptr;
    }
    void End(bool wait = true)
    {
        HostThreadHandle* handle = m_handle.load(std::memory_order_acquire);
        if (HostServices* h = kx::Host(); h && handle)
            h->ThreadEnd(handle, wait);
    }
    bool IsRunning() const
    {
        HostServices* h = kx::Host();
        HostThreadHandle* handle = m_handle.load(std::memory_order_acquire);
        return h && handle && h->ThreadIsRunning(handle);
    }
    // The host's handle of the running thread, or null.
    HostThreadHandle* Handle() const { return m_handle.load(std::memory_order_acquire); }
    bool TestBreak() const
    {
        HostServices* h = kx::Host();
        HostThreadHandle* handle = m_handle.load(std::memory_order_acquire);
        return !h || !handle || h->ThreadTestBreak(handle);
    }

protected:
    virtual void Main() = 0;

private:
    // Main starts once Start has stored the handle, so TestBreak already sees its own thread.
    static void Run(void* self)
    {
        auto* thread = static_cast<HostThread*>(self);
        while (!thread->m_handle.load(std::memory_order_acquire))
            std::this_thread::yield();
        thread->Main();
    }
    void Release()
    {
        HostServices* h = kx::Host();
        HostThreadHandle* handle = m_handle.exchange(nullptr);
        if (h && handle)
            h->ThreadFree(handle);
    }

    std::atomic<HostThreadHandle*> m_handle{nullptr};
};

namespace kx {

// A host thread known only by its handle (the caller thread of a video-post call): false / a
// break without a host or handle, as for a thread that is gone.
inline bool ThreadIsRunning(HostThreadHandle* thread)
{
    HostServices* h = Host();
    return h && thread && h->ThreadIsRunning(thread);
}
inline bool ThreadTestBreak(HostThreadHandle* thread)
{
    HostServices* h = Host();
    return !h || !thread || h->ThreadTestBreak(thread);
}

} // namespace kx

struct HostApp {
    // Blocks the calling thread for the milliseconds (nothing for 0 or less).
    static void Sleep(Int32 milliseconds)
    {
        if (milliseconds > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};
