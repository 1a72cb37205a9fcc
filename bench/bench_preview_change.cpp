// The preview change detection of an unchanged document beside the tracker's unchanged scan of
// the same document, which the detection lets a pass skip: the detection must cost at most a
// quarter of the scan. The documents have the layout of examples/scenes/make_large_scene.py (a
// camera, then groups of a null with a small mesh below it and an instance of that mesh beside
// it) with render settings through the renderer video post. Each size builds its document once;
// scan_ms is the tracker's unchanged scan timed in the same run, detect_to_scan the ratio.
#include "ColorSettings.h"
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

using kxhost::Object;

Object* NewObject(Int32 type, const std::string& name)
{
    auto* o = static_cast<Object*>(kxhost::MakeElement(type).release());
    o->SetName(HostString(name.c_str()));
    return o;
}

Matrix At(double x, double z)
{
    Matrix m;
    m.off = Vector(x, 0, z);
    return m;
}

// n objects in all: the camera and the groups of three, appended behind the last top object.
void BuildLargeScene(kxhost::Document& doc, int64_t n)
{
    PluginRegistration reg;
    reg.kind = PluginKind::VideoPost;
    reg.id = ID_RENDERER_VIDEOPOST;
    reg.name = HostString("renderer");
    kxhost::Runtime().RegisterPlugin(reg);
    kxhost::RenderSettings* settings = doc.AddRenderSettings("Lorvane");
    doc.SetActiveRenderSettings(settings);
    settings->GetDataInstance()->SetInt32(5008, 320);
    settings->GetDataInstance()->SetInt32(5009, 240);
    settings->AddVideoPost(ID_RENDERER_VIDEOPOST);

    Object* last = NewObject(Ocamera, "Camera");
    doc.InsertObject(last, nullptr, nullptr);
    int64_t made = 1;
    for (int64_t slot = 0; made < n; ++slot) {
        const double x = double(slot % 1000) * 250.0, z = double(slot / 1000) * 250.0;
        Object* null = NewObject(Onull, "Null " + std::to_string(made++));
        null->SetMl(At(x, z));
        doc.InsertObject(null, nullptr, last);
        last = null;
        if (made == n)
            break;
        Object* mesh = NewObject(Opolygon, "Mesh " + std::to_string(made++));
        auto* poly = dynamic_cast<kxhost::PolygonObject*>(mesh);
        poly->ResizeObject(3, 1);
        poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
        doc.InsertObject(mesh, null, nullptr);
        if (made == n)
            break;
        Object* instance = NewObject(Oinstance, "Instance " + std::to_string(made++));
        instance->SetMl(At(x + 125.0, z));
        instance->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, mesh);
        doc.InsertObject(instance, nullptr, last);
        last = instance;
    }
}

struct Fixture {
    explicit Fixture(int64_t n)
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        doc = &kxhost::Runtime().ActiveDocument();
        BuildLargeScene(*doc, n);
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

BENCHMARK(BM_PreviewChangeDetectUnchanged)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrackerScanUnchanged)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
