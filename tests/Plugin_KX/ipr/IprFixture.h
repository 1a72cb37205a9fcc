// A front end of an IPR session for tests (it renders its frame size and counts what the session
// tells it), a listener that records its events, and the host, module and document around them.
#pragma once
#include "../support/LogCapture.h"
#include "../support/PluginFixture.h"

#include "IPRSession.h"
#include "IPRSessions.h"
#include "MiniRenderer.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <kxhost/document.h>
#include <lw/lwtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestSession final : public IprSession {
public:
    explicit TestSession(int index, uint32_t width = 64, uint32_t height = 48)
        : IprSession(index), m_width(width), m_height(height)
    {
    }
    ~TestSession() override
    {
        Stop();
        Release();
    }

    void Lock() override { m_dataMutex.lock(); }
    void Unlock() override { m_dataMutex.unlock(); }
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override
    {
        // Counted first: the base wakes whoever waits for the first result.
        ++blocks;
        IprSession::WriteBlock(record, name, block);
    }
    bool ReadRenderSettings(HostDocument* document, bool flag) override
    {
        (void)flag;
        ++renderSettingsReads;
        AOVChannelState state;
        const bool changed = SyncDocument(document, Int32(m_width), Int32(m_height), state);
        m_aovState = state;
        return changed;
    }
    void OnUpdateTick(HostView* view) override
    {
        ++ticks;
        tickView = view;
    }
    bool GetRenderRegion(RenderSize& region) override
    {
        region = RenderSize::Make(m_width, m_height, m_width, m_height, 1.0, nullptr);
        return true;
    }
    bool SetRenderRegion(const RenderSize& region) override
    {
        regionsSet.push_back(region);
        return true;
    }
    void OnFrameBeginHook() override { ++frameHooks; }
    void OnRenderInfo() override { ++renderInfos; }

    // What tests steer and read of the session's own state.
    using IprSession::BuildCameraList;
    IprEditFlags* EditedFlags() { return m_editedFlags; }
    const std::vector<std::string>& CameraNames() const { return m_cameraNames; }
    const HostLinkArray& CameraLinks() const { return m_cameraLinks; }
    void SetEngineModeMember(Int32 mode) { m_engineMode = mode; }
    void SetOcioNames(const std::string& display, const std::string& view)
    {
        m_ocioDisplay = display;
        m_ocioView = view;
    }
    void SetFrameSize(uint32_t width, uint32_t height)
    {
        m_width = width;
        m_height = height;
    }
    // The camera source the mini renderer renders from.
    CameraSelection Source() const
    {
        MiniRenderThread* job = m_miniRenderer ? m_miniRenderer->GetJob() : nullptr;
        if (!job)
            return {};
        CoreLockGuard guard(job->lock);
        return job->selection;
    }
    // Waits until the mini renderer's thread has ended its pass.
    void WaitForPass()
    {
        if (MiniRenderHostThread* thread = m_miniRenderer ? m_miniRenderer->GetThread() : nullptr)
            thread->Wait();
    }

    std::atomic<int> blocks{0};
    std::atomic<int> frameHooks{0};
    int renderSettingsReads = 0;
    int ticks = 0;
    HostView* tickView = nullptr;
    int renderInfos = 0;
    std::vector<RenderSize> regionsSet;

private:
    std::mutex m_dataMutex;
    uint32_t m_width;
    uint32_t m_height;
};

// The events of a listener, from whichever thread sends them.
struct ListenerRecord {
    struct Event {
        Int32 id;
        BaseContainer payload;
        bool hasPayload;
    };
    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // The event ids as one text, "1 2 4 5 6 7".
    std::string Sequence() const
    {
        std::string out;
        for (const Event& e : Events())
            out += (out.empty() ? "" : " ") + std::to_string(e.id);
        return out;
    }
    mutable std::mutex mutex;
    std::vector<Event> events;
};

inline void RecordListenerEvent(Int32 event, const BaseContainer* data, void* userData)
{
    auto* record = static_cast<ListenerRecord*>(userData);
    std::lock_guard<std::mutex> lock(record->mutex);
    record->events.push_back({event, data ? *data : BaseContainer(), data != nullptr});
}

class IprFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        // The IPR window is session 0 while its command exists; these tests fill the table.
        host().FreePluginInstance(1036221);
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(
            std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/cube.kxd", error))
            << error;
        HostObject* camera = doc().GetFirstObject();
        ASSERT_TRUE(camera && camera->IsInstanceOf(Ocamera));
        view = doc().AddView("Perspective");
        view->GetDataInstance()->SetLink(VIEW_CAMERA, camera);
    }
    void TearDown() override
    {
        LWTest_SetRenderBucketDelayMs(0);
        sessions.clear();
        PluginFixture::TearDown();
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // A prepared session of the active document in the table entry.
    TestSession& AddSession(int index, uint32_t width = 64, uint32_t height = 48)
    {
        sessions.push_back(std::make_unique<TestSession>(index, width, height));
        TestSession& s = *sessions.back();
        s.Prepare();
        s.SetDocument(&doc());
        return s;
    }
    // Polls until a pass started, then waits for its end; false when none started.
    static bool RunPass(TestSession& s)
    {
        for (int i = 0; i < 50; ++i) {
            if (s.Poll(false)) {
                s.WaitForPass();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    kxhost::View* view = nullptr;
    std::vector<std::unique_ptr<TestSession>> sessions;
};
