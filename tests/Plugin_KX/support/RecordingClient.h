// A render-context client that writes what the lock asked of it into a shared journal.
#pragma once
#include "RenderContextLock.h"

#include <string>
#include <vector>

using Journal = std::vector<std::string>;

// A client that writes what the lock asked of it into a shared journal.
class FakeClient : public RenderContextClient {
public:
    FakeClient(std::string name, std::vector<std::string>& journal, bool canSuspend = false)
        : m_name(std::move(name)), m_journal(journal), m_canSuspend(canSuspend)
    {
    }
    ~FakeClient() override { Release(); }

    bool IsExclusive() override { return exclusive; }
    bool CanSuspend() override { return m_canSuspend; }
    void OnLocked() override { Note("OnLocked"); }
    void Stop() override
    {
        Note("Stop");
        if (unlockOnStop)
            Release();
    }
    void Suspend() override
    {
        Note("Suspend");
        Release();
    }
    void Resume() override { Note("Resume"); }
    bool IsRunning() override { return running; }

    bool Lock(Int32 kind, void* net = nullptr)
    {
        token = LockRenderContext(this, kind, net);
        return token != -1;
    }
    void Release()
    {
        if (token != -1)
            UnlockRenderContext(token);
    }

    Int64 token = -1;
    bool exclusive = false;
    bool running = true;
    bool unlockOnStop = true;

protected:
    void Note(const char* what) { m_journal.push_back(m_name + ":" + what); }

private:
    std::string m_name;
    std::vector<std::string>& m_journal;
    bool m_canSuspend;
};
