// The interactive update of a large document: an IPR mini renderer on a 100,000-object document
// of the make_large_scene.py layout (64 x 64, one sample). One null moves, the host executes the
// document, and the next pass is prepared and rendered: update_ms runs from the move to that
// pass's first result (WaitForFirstResult). In the same run a newly started mini renderer's first
// pass on the same document is the full re-translation, full_ms. Goal: ratio = update_ms /
// full_ms at most 0.25. The update's parts: detect_ms (the preview change detection), scan_ms
// (the tracker's scan of every tracked object), scene_ms (the scene update on the pass's thread)
// and render_ms (the core render until its first block).
//
// The mini renderer is driven here as an IPR session drives it; BM_IprSessionUpdate is the same
// measurement through a bench front end's IprSession.
#include "LargeScene.h"
#include "MiniRenderer.h"
#include "PluginMain.h"
#include "PreviewChangeSet.h"
#include "ProfileNodes.h"
#include "RenderContextLock.h"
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
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kObjects = 100000;
constexpr uint32_t kSize = 64;
constexpr Int32 kWaitMs = 600000;
// The renderer video post's sampling: one sample a pixel.
constexpr Int32 RS_MIN_SAMPLES = 1101, RS_MAX_SAMPLES = 1102;

double MsBetween(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The output of a pass: takes its blocks and nothing else.
class Owner final : public PreviewRenderer {
public:
    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }
    MiniRenderer* GetMiniRenderer() override { return renderer; }
    MiniRenderer* renderer = nullptr;

private:
    std::mutex m_mutex;
};

// The module started in the host as at its launch, and the large document with a view through
// its camera; ended as the host ends it.
class Session {
public:
    Session()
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
        kxhost::Document& doc = host.ActiveDocument();
        bench::BuildLargeScene(doc, kObjects);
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
        for (int64_t i = 0; o && i < kObjects / 2; ++i)
            o = o->GetNext();
        while (o && !o->IsInstanceOf(Onull))
            o = o->GetNext();
        moved = o;
        doc.Evaluate(nullptr, true, true, true, 0);
    }
    ~Session()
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

// One mini renderer of the IPR kind with its owner and change record.
struct Ipr {
    Ipr()
    {
        mini = std::make_unique<MiniRenderer>(&owner);
        owner.renderer = mini.get();
    }
    ~Ipr()
    {
        mini.reset();
    }
    // Prepares and starts a pass and waits for its first result, then for its end; false when
    // the pass could not be had.
    bool Pass(HostDocument* doc)
    {
        bool changed = false;
        const RenderSize size = RenderSize::Make(kSize, kSize, kSize, kSize, 1.0, nullptr);
        if (mini->Prepare(doc, size, FRAME_IPR, RENDERCONTEXT_IPR, 0, changed, &changes, {}) != 1)
            return false;
        if (mini->RenderPass(RENDERCONTEXT_IPR, 0, nullptr) != 1)
            return false;
        mini->WaitForFirstResult(kWaitMs);
        firstResult = Clock::now();
        if (MiniRenderHostThread* thread = mini->GetThread())
            thread->Wait();
        return true;
    }
    const MiniRenderThread& Job() const { return *mini->GetJob(); }
    double NodeMs(int node) const { return Job().profileNodes ? Job().profileNodes->nodes[node].lastElapsed : 0.0; }

    Owner owner;
    std::unique_ptr<MiniRenderer> mini;
    PreviewChangeSet changes;
    Clock::time_point firstResult;
};

void BM_IprUpdate(benchmark::State& state)
{
    Session session;
    if (!session.Ready()) {
        state.SkipWithError("the module did not start or the document has no null to move");
        return;
    }
    HostDocument* doc = &session.Doc();

    // The full re-translation: a newly started mini renderer's first pass.
    double fullMs = 1e300;
    for (int i = 0; i < 2; ++i) {
        Ipr fresh;
        const Clock::time_point start = Clock::now();
        if (!fresh.mini->Start(FRAME_IPR) || !fresh.Pass(doc)) {
            state.SkipWithError("the first pass could not be rendered");
            return;
        }
        fullMs = std::min(fullMs, MsBetween(start, fresh.firstResult));
    }

    Ipr ipr;
    if (!ipr.mini->Start(FRAME_IPR) || !ipr.Pass(doc)) {
        state.SkipWithError("the first pass could not be rendered");
        return;
    }
    double updateMs = 0, detectMs = 0, scanMs = 0, sceneMs = 0, renderMs = 0;
    double step = 0.0;
    Int32 level = MINIRENDER_LEVEL_NONE;
    for (auto _ : state) {
        step += 10.0;
        Matrix m = session.moved->GetMl();
        m.off.y = step;
        const Clock::time_point start = Clock::now();
        session.moved->SetMl(m);
        doc->Evaluate(nullptr, true, true, true, 0);
        if (!ipr.Pass(doc)) {
            state.SkipWithError("the update's pass could not be rendered");
            return;
        }
        const double ms = MsBetween(start, ipr.firstResult);
        state.SetIterationTime(ms / 1000.0);
        updateMs += ms;
        detectMs += ipr.Job().detectTime;
        scanMs += ipr.Job().scanTime;
        sceneMs += ipr.NodeMs(PROFILE_SCENE_UPDATE);
        renderMs += ipr.NodeMs(PROFILE_FIRST_RESULT);
        level = std::max(level, ipr.Job().frame.updateLevel);
    }
    const double n = double(state.iterations());
    state.counters["full_ms"] = fullMs;
    state.counters["update_ms"] = updateMs / n;
    state.counters["ratio"] = updateMs / n / fullMs;
    state.counters["detect_ms"] = detectMs / n;
    state.counters["scan_ms"] = scanMs / n;
    state.counters["scene_ms"] = sceneMs / n;
    state.counters["render_ms"] = renderMs / n;
    state.counters["scan_per_object_us"] = scanMs / n * 1000.0 / double(kObjects);
    // A moved null is a transform update, never a full one.
    if (level != MINIRENDER_LEVEL_TRANSFORMS)
        state.SkipWithError("the move was not prepared as a transform update");
}

// The same measurement through a bench front end's IprSession (its Update and Poll in place of
// the direct Prepare and RenderPass, the scene hook's change broadcast in the execution): left
// for the session's own work, which fills this step.
void BM_IprSessionUpdate(benchmark::State& state)
{
    for (auto _ : state) {
    }
    state.SkipWithError("the IPR session is not built yet");
}

BENCHMARK(BM_IprUpdate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_IprSessionUpdate)->Iterations(1);

} // namespace
