// The interactive update of a large document through an IPR session: a bench front end's session
// on a document of the make_large_scene.py layout (64 x 64, one sample). One null moves and the
// host executes the document; the scene hook's change broadcast and the draw that follows update
// the session, which prepares and starts the next pass. update_ms runs from the move to that
// pass's first result (WaitForFirstResult, the first block the session takes). In the same run a
// newly started session's first pass on the same document is the full re-translation, full_ms.
// Goal at 100,000 objects: ratio = update_ms / full_ms at most 0.25.
//
// The update's parts: detect_ms (the preview change detection), scan_ms (the tracker's scan of
// every tracked object), scene_ms (the scene update on the pass's thread), render_ms (the core
// render until its first block); scan_per_object_us must stay flat from 1,000 to 1,000,000.
#include "BenchSmoke.h"
#include "IPRSession.h"
#include "LargeScene.h"
#include "MiniRenderer.h"
#include "PluginMain.h"
#include "ProfileNodes.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <benchmark/benchmark.h>
#include <kx/render.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/render.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSize = 64;
constexpr Int32 kWaitMs = 600000;
// The renderer video post's sampling: one sample a pixel.
constexpr Int32 RS_MIN_SAMPLES = 1101, RS_MAX_SAMPLES = 1102;

double MsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// A front end that renders 64 x 64 and keeps the time of each pass's first block.
class BenchSession final : public IprSession {
public:
    BenchSession() : IprSession(0) {}
    ~BenchSession() override
    {
        Stop();
        Release();
    }

    void Lock() override { m_dataMutex.lock(); }
    void Unlock() override { m_dataMutex.unlock(); }
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override
    {
        // Taken before the base wakes whoever waits for the first result.
        if (!m_hasFirstBlock.exchange(true))
            m_firstBlock = Clock::now();
        IprSession::WriteBlock(record, name, block);
    }
    bool ReadRenderSettings(HostDocument* document, bool flag) override
    {
        (void)flag;
        AOVChannelState state;
        const bool changed = SyncDocument(document, Int32(kSize), Int32(kSize), state);
        m_aovState = state;
        return changed;
    }
    void OnUpdateTick(HostView* view) override { (void)view; }
    bool GetRenderRegion(RenderSize& region) override
    {
        region = RenderSize::Make(kSize, kSize, kSize, kSize, 1.0, nullptr);
        return true;
    }
    void OnFrameBeginHook() override {}
    void OnRenderInfo() override {}

    void ExpectPass() { m_hasFirstBlock.store(false); }
    // Waits for the pass's first result; false when none came.
    bool WaitForFirstBlock(Clock::time_point& at)
    {
        if (m_miniRenderer)
            m_miniRenderer->WaitForFirstResult(kWaitMs);
        if (!m_hasFirstBlock.load())
            return false;
        at = m_firstBlock;
        return true;
    }
    void WaitForPassEnd()
    {
        if (MiniRenderHostThread* thread = m_miniRenderer ? m_miniRenderer->GetThread() : nullptr)
            thread->Wait();
    }
    // Polls until a pass started (as the main loop's ticks do).
    bool PollUntilPass()
    {
        for (int i = 0; i < 1000; ++i) {
            if (Poll(false))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    const MiniRenderThread* Job() const { return m_miniRenderer ? m_miniRenderer->GetJob() : nullptr; }
    double NodeMs(int node) const
    {
        const MiniRenderThread* job = Job();
        return job && job->profileNodes ? job->profileNodes->nodes[node].lastElapsed : 0.0;
    }

private:
    std::mutex m_dataMutex;
    std::atomic<bool> m_hasFirstBlock{false};
    Clock::time_point m_firstBlock;
};

// The module started in the host as at its launch, and the large document with its active view
// through the camera; ended as the host ends it.
class HostSession {
public:
    explicit HostSession(int64_t objects)
    {
        kxhost::HostRuntime& host = kxhost::Runtime();
        host.Reset();
        LWTest_Reset();
        kx::AttachHost(host.Table());
        m_profile = std::filesystem::temp_directory_path() / ("lw_bench_ipr_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_profile);
        host.SetProfileFolder(m_profile.string());
        kxtest::SetModuleFolder("lorvane4kx", LW_BENCH_PLUGIN_DIR);
        HostPath module(HostString((std::string(LW_BENCH_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
        m_started = kx_main(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, &module) == 1 &&
                    kx_main(6, reinterpret_cast<void*>(intptr_t(1)), nullptr, nullptr) == 1 &&
                    kx_main(2, nullptr, nullptr, nullptr) == 1;
        if (!m_started)
            return;
        // The IPR window is session 0 while its command exists; the bench session takes it.
        host.FreePluginInstance(1036221);
        kxhost::Document& doc = host.ActiveDocument();
        bench::BuildLargeScene(doc, objects);
        doc.RenderSettingsElement()->GetDataInstance()->SetInt32(5008, Int32(kSize));
        doc.RenderSettingsElement()->GetDataInstance()->SetInt32(5009, Int32(kSize));
        if (BaseVideoPost* vp = FindVideoPost(doc.GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST)) {
            vp->GetDataInstance()->SetInt32(RS_MIN_SAMPLES, 1);
            vp->GetDataInstance()->SetInt32(RS_MAX_SAMPLES, 1);
        }
        kxhost::View* view = doc.AddView("Perspective");
        view->GetDataInstance()->SetLink(VIEW_CAMERA, doc.GetFirstObject());
        // The null of a group in the middle of the document.
        HostObject* o = doc.GetFirstObject();
        for (int64_t i = 0; o && i < objects / 3; ++i)
            o = o->GetNext();
        while (o && !o->IsInstanceOf(Onull))
            o = o->GetNext();
        moved = o;
        doc.Evaluate(nullptr, true, true, true, 0);
        // A drag in the editor: the draw-driven update waits for the picture.
        host.SetEditorInteracting(true);
    }
    ~HostSession()
    {
        if (m_started) {
            kx_main(6, reinterpret_cast<void*>(intptr_t(1001)), nullptr, nullptr);
            kxhost::Runtime().FreePluginInstances();
        }
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        kxhost::Runtime().Reset();
        LWTest_Reset();
        std::error_code ec;
        std::filesystem::remove_all(m_profile, ec);
    }
    bool Ready() const { return m_started && moved; }
    kxhost::Document& Doc() const { return kxhost::Runtime().ActiveDocument(); }

    HostObject* moved = nullptr;

private:
    std::filesystem::path m_profile;
    bool m_started = false;
};

// A session of the document entered, started and through its first pass; false when the pass
// could not be had. start: just before Start.
bool StartSession(BenchSession& s, HostDocument* doc, Clock::time_point& start, Clock::time_point& firstResult)
{
    s.Prepare();
    s.SetDocument(doc);
    s.ExpectPass();
    start = Clock::now();
    if (!s.Start() || !s.PollUntilPass() || !s.WaitForFirstBlock(firstResult))
        return false;
    s.WaitForPassEnd();
    return true;
}

void BM_IprSessionUpdate(benchmark::State& state)
{
    const int64_t objects = state.range(0);
    HostSession host(objects);
    if (!host.Ready()) {
        state.SkipWithError("the module did not start or the document has no null to move");
        return;
    }
    HostDocument* doc = &host.Doc();

    // The full re-translation: a newly started session's first pass (the best of two below a
    // million objects).
    double fullMs = 1e300;
    for (int i = 0; i < (objects < 1000000 ? 2 : 1); ++i) {
        BenchSession fresh;
        Clock::time_point start, first;
        if (!StartSession(fresh, doc, start, first)) {
            state.SkipWithError("a new session's first pass could not be rendered");
            return;
        }
        fullMs = std::min(fullMs, MsBetween(start, first));
    }

    BenchSession session;
    Clock::time_point start, first;
    if (!StartSession(session, doc, start, first)) {
        state.SkipWithError("the session's first pass could not be rendered");
        return;
    }
    double updateMs = 0, detectMs = 0, scanMs = 0, sceneMs = 0, renderMs = 0;
    double step = 0.0;
    Int32 level = MINIRENDER_LEVEL_NONE;
    for (auto _ : state) {
        step += 10.0;
        Matrix m = host.moved->GetMl();
        m.off.y = step;
        session.ExpectPass();
        start = Clock::now();
        host.moved->SetMl(m);
        // The host's execution: the change broadcast, then the draw with the active view.
        doc->Evaluate(nullptr, true, true, true, 0);
        if (!session.WaitForFirstBlock(first)) {
            state.SkipWithError("the move started no pass");
            return;
        }
        const double ms = MsBetween(start, first);
        session.WaitForPassEnd();
        state.SetIterationTime(ms / 1000.0);
        updateMs += ms;
        const MiniRenderThread* job = session.Job();
        detectMs += job->detectTime;
        scanMs += job->scanTime;
        sceneMs += session.NodeMs(PROFILE_SCENE_UPDATE);
        renderMs += session.NodeMs(PROFILE_FIRST_RESULT);
        level = std::max(level, job->frame.updateLevel);
    }
    const double n = double(state.iterations());
    state.counters["full_ms"] = fullMs;
    state.counters["update_ms"] = updateMs / n;
    state.counters["ratio"] = updateMs / n / fullMs;
    state.counters["detect_ms"] = detectMs / n;
    state.counters["scan_ms"] = scanMs / n;
    state.counters["scene_ms"] = sceneMs / n;
    state.counters["render_ms"] = renderMs / n;
    state.counters["scan_per_object_us"] = scanMs / n * 1000.0 / double(objects);
    // A moved null is a transform update, never a full one.
    if (level != MINIRENDER_LEVEL_TRANSFORMS)
        state.SkipWithError("the move was not prepared as a transform update");
}

BENCHMARK(BM_IprSessionUpdate)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Runs(3));

} // namespace
