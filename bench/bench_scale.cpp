// The plug-in's paths on generated documents of n objects, from 1,000 to 1,000,000: reading the
// .kxd, the walk, the tracker's first and unchanged scans, the scene update and the frame update
// with the plug-in's own translators, all on the document that was read. per_object is the time
// of one object; it must stay flat as n grows. The first read of 1,000,000 objects also pays for
// the memory the process first takes from the system.
//
// The documents have the layout of examples/scenes/make_large_scene.py: groups of a null with a
// small mesh below it and an instance of that mesh beside it. Each size runs all its steps before
// the next size, so one document of each size is read and held at a time.
#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMeshPolygon.h"
#include "SceneObject.h"
#include "SceneWalker.h"
#include "WorkerPool.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwoptions.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// What a generated document holds.
struct Shape {
    int64_t nulls = 0, meshes = 0, instances = 0;
    int64_t Objects() const { return nulls + meshes + instances; }
};

// Writes n objects, one a line, as the generator script does: the text of a million objects
// is never held whole.
bool WriteScene(const std::string& path, int64_t n, Shape& shape)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fputs("{\"kxd\": 1, \"document\": {\n\"name\": \"scale.kxd\", \"fps\": 30, \"time\": [0, 1],\n\"objects\": [\n", f);
    int64_t marker = 0;
    int64_t made = 0;
    const char* separator = "";
    for (int64_t group = 0; made < n; ++group) {
        const double x = double(group % 1000) * 150.0, z = double(group / 1000) * 150.0;
        std::fprintf(f, "%s{\"type\":%d,\"name\":\"Null %" PRId64 "\",\"uid\":\"6b787363616c6500%016" PRIx64 "\","
                        "\"matrix\":[%g,0,%g,1,0,0,0,1,0,0,0,1]",
                     separator, int(Onull), made, ++marker, x, z);
        separator = ",\n";
        ++made;
        ++shape.nulls;
        if (made == n) {
            std::fputs("}", f);
            break;
        }
        const int64_t mesh = ++marker;
        std::fprintf(f, ",\"children\":[{\"type\":%d,\"name\":\"Mesh %" PRId64 "\",\"uid\":\"6b787363616c6500%016" PRIx64 "\","
                        "\"points\":[[-50,0,-50],[50,0,-50],[0,80,0]],\"polygons\":[[0,1,2]]}]}",
                     int(Opolygon), made, mesh);
        ++made;
        ++shape.meshes;
        if (made == n)
            break;
        std::fprintf(f, ",\n{\"type\":%d,\"name\":\"Instance %" PRId64 "\",\"uid\":\"6b787363616c6500%016" PRIx64 "\","
                        "\"matrix\":[%g,0,%g,1,0,0,0,1,0,0,0,1],\"params\":{\"%d\":{\"link\":\"6b787363616c6500%016" PRIx64 "\"}}}",
                     int(Oinstance), made, ++marker, x + 75.0, z, int(INSTANCEOBJECT_LINK), mesh);
        ++made;
        ++shape.instances;
    }
    std::fputs("\n]}}\n", f);
    return std::fclose(f) == 0;
}

// The generated file of each size, written on first use and removed when the program ends.
struct SceneFile {
    std::string path;
    Shape shape;
};

class SceneFiles {
public:
    ~SceneFiles()
    {
        for (auto& [n, file] : m_files)
            std::remove(file.path.c_str());
    }
    const SceneFile* Get(int64_t n)
    {
        if (auto it = m_files.find(n); it != m_files.end())
            return &it->second;
        SceneFile file;
        file.path = (std::filesystem::temp_directory_path() /
                     ("lw_bench_scale_" + std::to_string(getpid()) + "_" + std::to_string(n) + ".kxd"))
                        .string();
        if (!WriteScene(file.path, n, file.shape)) {
            std::remove(file.path.c_str());
            return nullptr;
        }
        return &m_files.emplace(n, std::move(file)).first->second;
    }

private:
    std::map<int64_t, SceneFile> m_files;
};

SceneFiles g_files;

// The active document read from the file of n objects; kept while the steps of one size run.
struct Loaded {
    int64_t n = -1;
    Shape shape;
    const kxhost::Element* first = nullptr; // tells whether someone reset the host meanwhile
};
Loaded g_loaded;

kxhost::Document* LoadedDocument(benchmark::State& state, int64_t n, Shape& shape)
{
    kxhost::Document& active = kxhost::Runtime().ActiveDocument();
    if (g_loaded.n == n && active.Objects().first && active.Objects().first == g_loaded.first) {
        shape = g_loaded.shape;
        kx::AttachHost(kxhost::Runtime().Table());
        return &active;
    }
    g_loaded = Loaded();
    const SceneFile* file = g_files.Get(n);
    if (!file) {
        state.SkipWithError("the scene could not be written");
        return nullptr;
    }
    kxhost::Runtime().Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    std::string error;
    if (!kxhost::Runtime().LoadActiveDocument(file->path, error)) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
    g_loaded.n = n;
    g_loaded.shape = shape = file->shape;
    g_loaded.first = doc.Objects().first;
    return &doc;
}

void PerObject(benchmark::State& state, int64_t n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_object"] =
        benchmark::Counter(double(state.iterations()) * double(n), benchmark::Counter::kIsRate |
                                                                       benchmark::Counter::kInvert);
}

// --- load ---

void BM_ScaleLoad(benchmark::State& state)
{
    const int64_t n = state.range(0);
    const SceneFile* file = g_files.Get(n);
    if (!file) {
        state.SkipWithError("the scene could not be written");
        return;
    }
    // The document of the steps after this one is read afterwards; two at once need not fit.
    g_loaded = Loaded();
    kxhost::Runtime().Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    int64_t objects = 0;
    for (auto _ : state) {
        std::string error;
        std::unique_ptr<kxhost::Document> loaded = kxhost::LoadDocumentFile(file->path, error);
        if (!loaded) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.PauseTiming();
        objects = 0;
        loaded->ForEach([&](kxhost::Element& e) { objects += dynamic_cast<kxhost::Object*>(&e) != nullptr; });
        loaded.reset();
        state.ResumeTiming();
    }
    if (objects != file->shape.Objects())
        state.SkipWithError("the document lost objects");
    PerObject(state, n);
}

// --- walk ---

class CountingWalker final : public ObjectStackWalker {
public:
    void VisitGeometry(HostObject*) override { ++leaves; }
    int64_t leaves = 0;
};

void BM_ScaleWalk(benchmark::State& state)
{
    const int64_t n = state.range(0);
    Shape shape;
    kxhost::Document* doc = LoadedDocument(state, n, shape);
    if (!doc)
        return;
    int64_t leaves = 0;
    for (auto _ : state) {
        CountingWalker walker;
        walker.Walk(doc);
        leaves = walker.leaves;
        benchmark::DoNotOptimize(leaves);
    }
    // Every object is a leaf; an instance's leaf is its mesh.
    if (leaves != shape.Objects())
        state.SkipWithError("the walk missed objects");
    PerObject(state, n);
}

// --- tracker ---

struct TrackerFixture {
    TrackerFixture(benchmark::State& state, int64_t n) : doc(LoadedDocument(state, n, shape))
    {
        frame.document = doc;
        frame.namePrefix = "scale.kxd:";
        frame.objectSets.resize(kBuiltInItemKinds);
    }
    ~TrackerFixture()
    {
        tracker.Reset();
        frame.ClearObjectSets();
    }
    // Meshes and instances of meshes are mesh instances of the core.
    bool TrackedAll() const
    {
        return int64_t(frame.objectSets[ITEM_MESH_INSTANCE].size()) == shape.meshes + shape.instances;
    }

    Shape shape;
    kxhost::Document* doc;
    FrameInfo frame;
    ObjectTracker tracker;
};

void BM_ScaleScanFirst(benchmark::State& state)
{
    const int64_t n = state.range(0);
    TrackerFixture f(state, n);
    if (!f.doc)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        f.tracker.Reset();
        f.frame.ClearObjectSets();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.tracker.Scan(f.frame, nullptr));
    }
    if (!f.TrackedAll())
        state.SkipWithError("the scan missed objects");
    PerObject(state, n);
}

void BM_ScaleScanUnchanged(benchmark::State& state)
{
    const int64_t n = state.range(0);
    TrackerFixture f(state, n);
    if (!f.doc)
        return;
    f.tracker.Scan(f.frame, nullptr);
    int level = 0;
    for (auto _ : state) {
        level = f.tracker.Scan(f.frame, nullptr);
        benchmark::DoNotOptimize(level);
    }
    if (level != 0)
        state.SkipWithError("an unchanged rescan reported a change");
    if (!f.TrackedAll())
        state.SkipWithError("the scan missed objects");
    PerObject(state, n);
}

// --- scene update ---

// Geometry and items that only keep the Scene's books: the scene's own tables, requests and
// bookkeeping are what is measured, not the translation of one mesh.
class PlainMesh final : public SceneMeshBase {
public:
    bool Initialize(const GeometryUserSet&, const uint64_t* key, SceneUpdateContext&) override
    {
        BeginUpdate(key);
        flags |= GEOMETRY_HAS_PRIMITIVES;
        return true;
    }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override { return true; }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    std::string GetCoreName() const override { return "mesh"; }
};

class PlainObject final : public SceneObject {
public:
    bool Update(TrackedObject*, SceneUpdateContext&, bool) override { return true; }
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override {}
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
};

SceneGeometry* MakePlainMesh()
{
    return kx::New<PlainMesh>();
}

SceneItem* MakePlainObject(size_t)
{
    return kx::New<PlainObject>();
}

// plain: the book-keeping translators above; else the plug-in's own mesh and object translators.
struct SceneFixture {
    SceneFixture(benchmark::State& state, int64_t n, bool plain = true) : tracked(state, n)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        pool.Create(2);
        options = LW_RenderOption_New();
        previousGeometry = SetGeometryFactory(GeometryClass::Mesh, plain ? &MakePlainMesh : &CreatePolygonMesh);
        previousItem = SetSceneItemFactory(ITEM_MESH_INSTANCE, plain ? &MakePlainObject : &CreateSceneObject);
        tracked.frame.currentOptions = options;
        tracked.frame.updateLevel = 3;
        if (tracked.doc)
            tracked.tracker.Scan(tracked.frame, nullptr);
    }
    ~SceneFixture()
    {
        scene.Clear();
        SetGeometryFactory(GeometryClass::Mesh, previousGeometry);
        SetSceneItemFactory(ITEM_MESH_INSTANCE, previousItem);
        LW_RenderOption_Delete(options);
        pool.Terminate();
    }
    bool Init()
    {
        scene.Clear();
        return scene.Init(&tracked.tracker, &pool);
    }
    bool UpdatedAll() const
    {
        return int64_t(scene.items[ITEM_MESH_INSTANCE].size()) == tracked.shape.meshes + tracked.shape.instances;
    }

    TrackerFixture tracked;
    WorkerPool pool{"LWKX ThreadPool"};
    Scene scene;
    LWRenderOptions* options = nullptr;
    GeometryFactory previousGeometry = nullptr;
    SceneItemFactory previousItem = nullptr;
};

// The first update of a Scene: every geometry and item is made.
void BM_ScaleSceneUpdateFirst(benchmark::State& state)
{
    const int64_t n = state.range(0);
    SceneFixture f(state, n);
    if (!f.tracked.doc)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = f.Init();
        state.ResumeTiming();
        if (!ready || !f.scene.Update(f.tracked.frame, nullptr)) {
            state.SkipWithError("the scene could not be updated");
            return;
        }
    }
    if (!f.UpdatedAll())
        state.SkipWithError("the update missed objects");
    PerObject(state, n);
}

// A forced update of a Scene that holds every item already.
void BM_ScaleSceneUpdateAgain(benchmark::State& state)
{
    const int64_t n = state.range(0);
    SceneFixture f(state, n);
    if (!f.tracked.doc)
        return;
    if (!f.Init() || !f.scene.Update(f.tracked.frame, nullptr)) {
        state.SkipWithError("the scene could not be updated");
        return;
    }
    for (auto _ : state) {
        f.scene.forcedUpdate = true;
        if (!f.scene.Update(f.tracked.frame, nullptr)) {
            state.SkipWithError("the scene could not be updated");
            return;
        }
    }
    if (!f.UpdatedAll())
        state.SkipWithError("the update missed objects");
    PerObject(state, n);
}

// What a frame's update does with the plug-in's own translators, as a render without motion blur
// runs it: the scene update with the real meshes and objects, the transforms, the geometry and the
// preparation for the core (user data, registration). The scene updates above keep only the
// Scene's books and leave all of this out.
void BM_ScaleFrameUpdate(benchmark::State& state)
{
    const int64_t n = state.range(0);
    SceneFixture f(state, n, false);
    if (!f.tracked.doc)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        const bool ready = f.Init();
        state.ResumeTiming();
        if (!ready || !f.scene.Update(f.tracked.frame, nullptr)) {
            state.SkipWithError("the scene could not be updated");
            return;
        }
        UpdateSamples(f.scene, f.tracked.frame, 0);
        UpdateGeometry(f.scene, f.tracked.frame);
        f.scene.Prepare(f.tracked.frame);
    }
    if (!f.UpdatedAll())
        state.SkipWithError("the update missed objects");
    PerObject(state, n);
}

// Size by size, each size's steps in order: the document read for the walk serves every step after it.
const int kRegistered = [] {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } steps[] = {
        {"BM_ScaleLoad", &BM_ScaleLoad},
        {"BM_ScaleWalk", &BM_ScaleWalk},
        {"BM_ScaleScanFirst", &BM_ScaleScanFirst},
        {"BM_ScaleScanUnchanged", &BM_ScaleScanUnchanged},
        {"BM_ScaleSceneUpdateFirst", &BM_ScaleSceneUpdateFirst},
        {"BM_ScaleSceneUpdateAgain", &BM_ScaleSceneUpdateAgain},
        {"BM_ScaleFrameUpdate", &BM_ScaleFrameUpdate},
    };
    for (int64_t n : {1000, 10000, 100000, 1000000})
        for (const auto& step : steps)
            benchmark::RegisterBenchmark(step.name, step.run)->Arg(n)->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
