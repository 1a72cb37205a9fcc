// Scans of generated documents: the first scan of a tracker and an unchanged rescan, which must
// cost a fraction of it (links and records are reused, nothing is classified twice). Each first
// scan starts from an empty tracker and empty frame tables, as a new render's does: emptying what
// the last one filled is done outside the timing.
#include "BenchSmoke.h"
#include "ObjectTracker.h"
#include "SceneCommon.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kxhost::Object;

Object* NewObject(Int32 type, const std::string& name)
{
    auto* o = static_cast<Object*>(kxhost::MakeElement(type).release());
    o->SetName(HostString(name.c_str()));
    return o;
}

Object* NewMesh(const std::string& name)
{
    Object* o = NewObject(Opolygon, name);
    auto* poly = dynamic_cast<kxhost::PolygonObject*>(o);
    poly->ResizeObject(3, 1);
    poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
    return o;
}

Object* NewRenderInstance(const std::string& name, Object* target, int count, double step)
{
    Object* o = NewObject(Oinstance, name);
    o->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, target);
    o->GetDataInstance()->SetInt32(INSTANCEOBJECT_MODE, INSTANCEMODE_MULTI);
    std::vector<Matrix> placements(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        placements[size_t(i)].off = Vector(step * i, 0, 0);
    o->SetInstances(std::move(placements), {});
    return o;
}

// 100,000 meshes at the top of the document (1,000 in the sanitizer pass).
void BuildFlat(kxhost::Document& doc)
{
    for (int i = 0, n = bench::Size(100000, 1000); i < n; ++i) {
        Object* o = NewMesh("Mesh" + std::to_string(i));
        Matrix m;
        m.off = Vector(i, 0, 0);
        o->SetMl(m);
        doc.InsertObject(o, nullptr, nullptr); // at the head: the host's append walks the list
    }
}

// A mesh placed 100 times by a render instance that is placed 1,000 times by another.
void BuildNested(kxhost::Document& doc)
{
    Object* cube = NewMesh("Cube");
    doc.InsertObject(cube, nullptr, nullptr);
    Object* inner = NewRenderInstance("Inner", cube, 100, 1.0);
    doc.InsertObject(inner, nullptr, nullptr);
    doc.InsertObject(NewRenderInstance("Outer", inner, 1000, 100.0), nullptr, nullptr);
}

struct ScanFixture {
    explicit ScanFixture(void (*build)(kxhost::Document&))
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        build(doc);
        frame.document = &doc;
        frame.namePrefix = "bench.kxd:";
        frame.objectSets.resize(kBuiltInItemKinds);
    }
    ~ScanFixture() { kxhost::Runtime().Reset(); }

    FrameInfo frame;
    ObjectTracker tracker;
};

void ScanFirst(benchmark::State& state, void (*build)(kxhost::Document&))
{
    ScanFixture f(build);
    for (auto _ : state) {
        state.PauseTiming();
        f.tracker.Reset();
        f.frame.ClearObjectSets();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.tracker.Scan(f.frame, nullptr));
    }
    state.counters["records"] = double(f.frame.objectSets[ITEM_MESH_INSTANCE].size());
}

void ScanUnchanged(benchmark::State& state, void (*build)(kxhost::Document&))
{
    ScanFixture f(build);
    f.tracker.Scan(f.frame, nullptr);
    int level = 0;
    for (auto _ : state) {
        level = f.tracker.Scan(f.frame, nullptr);
        benchmark::DoNotOptimize(level);
    }
    if (level != 0)
        state.SkipWithError("an unchanged rescan reported a change");
    state.counters["records"] = double(f.frame.objectSets[ITEM_MESH_INSTANCE].size());
}

BENCHMARK_CAPTURE(ScanFirst, flat, &BuildFlat)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(3));
BENCHMARK_CAPTURE(ScanUnchanged, flat, &BuildFlat)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(3));
BENCHMARK_CAPTURE(ScanFirst, nested_100x1000, &BuildNested)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(3));
BENCHMARK_CAPTURE(ScanUnchanged, nested_100x1000, &BuildNested)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(3));

} // namespace
