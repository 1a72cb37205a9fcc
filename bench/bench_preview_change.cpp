// The preview change detection of an unchanged document beside the tracker's unchanged scan of
// the same document, which the detection lets a pass skip: the detection must cost at most a
// quarter of the scan. The documents have the layout of examples/scenes/make_large_scene.py (a
// camera, then groups of a null with a small mesh below it and an instance of that mesh beside
// it) with render settings through the renderer video post. Each size builds its document once;
// scan_ms is the tracker's unchanged scan timed in the same run, detect_to_scan the ratio.
#include "BenchSmoke.h"
#include "ColorSettings.h"
#include "LargeScene.h"
#include "ObjectTracker.h"
#include "PreviewChangeSet.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

struct Fixture {
    explicit Fixture(int64_t n)
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        doc = &kxhost::Runtime().ActiveDocument();
        bench::BuildLargeScene(*doc, n);
        frame.document = doc;
        frame.namePrefix = "large.kxd:";
        frame.objectSets.resize(kBuiltInItemKinds);
        camera = doc->GetFirstObject();
    }
    ~Fixture()
    {
        frame.ClearObjectSets();
        kxhost::Runtime().Reset();
    }

    kxhost::Document* doc = nullptr;
    HostObject* camera = nullptr;
    FrameInfo frame;
    ObjectTracker tracker;
    ColorSettings colors;
    IprOptions options;
};

// The tracker's unchanged scan, best of a few, in milliseconds; -1 when it saw a change.
double UnchangedScanMs(Fixture& f)
{
    f.tracker.Scan(f.frame, nullptr);
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int level = f.tracker.Scan(f.frame, nullptr);
        const auto end = std::chrono::steady_clock::now();
        if (level != 0)
            return -1.0;
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

void BM_PreviewChangeDetectUnchanged(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Fixture f(n);
    const double scanMs = UnchangedScanMs(f);
    if (scanMs < 0.0) {
        state.SkipWithError("an unchanged rescan reported a change");
        return;
    }
    PreviewChangeSet set;
    PreviewChangeSet::Detect(set, f.doc, f.colors, nullptr, f.camera, 0.0, f.options, true);
    bool quiet = true;
    double detectMs = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PreviewChangeSet::Detect(set, f.doc, f.colors, nullptr, f.camera, 0.0, f.options, true);
        const auto end = std::chrono::steady_clock::now();
        detectMs += std::chrono::duration<double, std::milli>(end - start).count();
        quiet = quiet && !set.Any();
    }
    if (!quiet)
        state.SkipWithError("an unchanged document reported a change");
    if (set.walker.objectCount != n)
        state.SkipWithError("the walk missed objects");
    detectMs /= double(state.iterations());
    state.counters["scan_ms"] = scanMs;
    state.counters["detect_ms"] = detectMs;
    state.counters["detect_to_scan"] = detectMs / scanMs;
    state.counters["per_object_ns"] = detectMs * 1e6 / double(n);
}

void BM_TrackerScanUnchanged(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Fixture f(n);
    f.tracker.Scan(f.frame, nullptr);
    int level = 0;
    for (auto _ : state) {
        level = f.tracker.Scan(f.frame, nullptr);
        benchmark::DoNotOptimize(level);
    }
    if (level != 0)
        state.SkipWithError("an unchanged rescan reported a change");
}

BENCHMARK(BM_PreviewChangeDetectUnchanged)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(5));
BENCHMARK(BM_TrackerScanUnchanged)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(3));

} // namespace
