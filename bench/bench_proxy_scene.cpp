// Proxy placements through the Scene beside mesh instances: one frame's Scene::Update, samples,
// geometry step and preparation with its RegisterObjects, for n placements (instance objects) of
// one proxy object on a proxy file of a box, and for n instance objects of one polygon box of the
// same triangles, both with the plug-in's own translators. First: a new Scene's first frame
// (the proxy file is loaded); unchanged: the next frame of the same Scene, which loads nothing.
// per_object is the time of one placement: it must stay flat from 1,000 to 1,000,000 and within
// 1.5x of the mesh path. Proxy placements alone run at 1,000,000 (about 5 GB at the peak, most of
// it the host's million instance objects). proxy_loads counts the proxy file loads of the run's frames.
#include "ObjectTracker.h"
#include "Proxy/Proxy.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMeshPolygon.h"
#include "SceneObject.h"
#include "SceneProxy.h"
#include "WorkerPool.h"
#include "base/LWFile.h"

#include <benchmark/benchmark.h>
#include <kx/customdata.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwmesh.h>
#include <lw/lwoptions.h>
#include <lw/lwproxy.h>
#include <lw/lwscenetest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

const Vector kCorners[8] = {{-40, -40, -40}, {-40, 40, -40}, {40, -40, -40}, {40, 40, -40},
                            {40, -40, 40},   {40, 40, 40},   {-40, -40, 40}, {-40, 40, 40}};
const CPolygon kFaces[6] = {{0, 1, 3, 2}, {2, 3, 5, 4}, {4, 5, 7, 6}, {6, 7, 1, 0}, {1, 7, 5, 3}, {6, 0, 2, 4}};

// The box as a proxy file of one mesh of twelve triangles, written once per process.
// Set once the file is written; the exit clean-up must not write it (the core may be gone).
std::string g_writtenProxyFile;

const std::string& ProxyFile()
{
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / ("lw_bench_proxy_" + std::to_string(getpid()) + ".lw")).string();
        struct Vertex {
            float p[3];
            LWNormal n;
        };
        LWScene* scene = LW_Scene_New();
        LWCamera* camera = LW_Camera_New();
        LWMaterial* material = LW_Material_Get("bench:Grey");
        LWMesh* mesh = LW_Mesh_New("bench:Box");
        LWVertexData layout;
        layout.SetNumAttributes(2);
        layout.DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout.DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "N", true);
        layout.Setup(true, 1, false, "bench:Box", &material, 1);
        mesh->SetVertexData(layout);
        mesh->SetMaterials(&material, 1);
        mesh->BeginPrimitives(1);
        uint32_t point = 0;
        for (const CPolygon& f : kFaces) {
            const Int32 corners[4] = {f.a, f.b, f.c, f.d};
            for (int tri = 0; tri < 2; ++tri) {
                const int use[3] = {0, tri + 1, tri + 2};
                Vertex v[3] = {};
                for (int c = 0; c < 3; ++c) {
                    const Vector& p = kCorners[corners[use[c]]];
                    v[c].p[0] = float(p.x), v[c].p[1] = float(p.y), v[c].p[2] = float(p.z);
                    v[c].n.Set(0, 0, -1);
                }
                mesh->AddTriangle(&v[0], &v[1], &v[2], nullptr, point, point + 1, point + 2, 0);
                point += 3;
            }
        }
        mesh->EndPrimitives(0);
        scene->AddMesh(mesh);
        LWProxy* saver = LW_Proxy_New("bench");
        saver->SaveScene(scene, camera, file.c_str(), false);
        LW_Proxy_Delete(saver);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Scene_Delete(scene);
        LW_Camera_Delete(camera);
        return file;
    }();
    g_writtenProxyFile = path;
    return path;
}

struct Cleanup {
    ~Cleanup()
    {
        if (!g_writtenProxyFile.empty())
            std::remove(g_writtenProxyFile.c_str());
    }
} g_cleanup;

// A document of one source (the proxy object or the box) and n instance objects of it in a row.
struct PlacementFixture {
    PlacementFixture(int64_t n, bool proxy) : proxy(proxy)
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        static LWFileClass fileClass;
        PluginRegistration type;
        type.kind = PluginKind::CustomDataType;
        type.id = LWFILE_DATATYPE;
        type.name = HostString("LWFile");
        type.dataType = &fileClass;
        kxhost::Runtime().RegisterPlugin(type);
        PluginRegistration object;
        object.kind = PluginKind::Object;
        object.id = ID_PROXY_OBJECT;
        object.name = HostString("Olwproxy");
        kxhost::Runtime().RegisterPlugin(object);

        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        kxhost::Object* source = nullptr;
        if (proxy) {
            source = doc.AddObject(ID_PROXY_OBJECT, "Proxy");
            LWFile file;
            file.path = HostString(ProxyFile().c_str());
            source->GetDataInstance()->Set(PROXY_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, file));
        } else {
            source = doc.AddObject(Opolygon, "Box");
            auto* poly = dynamic_cast<kxhost::PolygonObject*>(source);
            poly->ResizeObject(8, 6);
            for (int i = 0; i < 8; ++i)
                poly->GetPointW()[i] = kCorners[i];
            for (int i = 0; i < 6; ++i)
                poly->GetPolygonW()[i] = kFaces[i];
        }
        for (int64_t i = 0; i < n; ++i) {
            kxhost::Object* instance = doc.AddObject(Oinstance, "Instance " + std::to_string(i));
            instance->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, source);
            Matrix m;
            m.off = Vector(double(i % 1000) * 100.0, 0, double(i / 1000) * 100.0);
            instance->SetMl(m);
        }
        pool.Create(2);
        options = LW_RenderOption_New();
        previousGeometry = SetGeometryFactory(proxy ? GeometryClass::Proxy : GeometryClass::Mesh,
                                              proxy ? &CreateSceneProxyGeometry : &CreatePolygonMesh);
        previousItem = SetSceneItemFactory(Kind(), proxy ? &CreateSceneProxyInstance : &CreateSceneObject);
        frame.document = &doc;
        frame.namePrefix = "bench.kxd:";
        frame.objectSets.resize(kBuiltInItemKinds);
        frame.currentOptions = options;
        frame.updateLevel = 3;
        frame.textures.Rebind(&doc, nullptr, nullptr, 0, nullptr);
        tracker.Scan(frame, nullptr);
    }
    ~PlacementFixture()
    {
        scene.Clear();
        SetGeometryFactory(proxy ? GeometryClass::Proxy : GeometryClass::Mesh, previousGeometry);
        SetSceneItemFactory(Kind(), previousItem);
        LW_RenderOption_Delete(options);
        pool.Terminate();
        tracker.Reset();
        frame.ClearObjectSets();
    }
    size_t Kind() const { return proxy ? ITEM_PROXY_INSTANCE : ITEM_MESH_INSTANCE; }
    bool Frame()
    {
        if (!scene.Update(frame, nullptr))
            return false;
        UpdateSamples(scene, frame, 0);
        UpdateGeometry(scene, frame);
        scene.Prepare(frame);
        scene.DisposeUnusedGeometry();
        return true;
    }
    int64_t Placed() const { return scene.coreScene ? (proxy ? scene.coreScene->GetProxyInstanceCount() : scene.coreScene->GetMeshInstanceCount()) : 0; }

    bool proxy;
    ObjectTracker tracker;
    FrameInfo frame;
    WorkerPool pool{"LWKX ThreadPool"};
    Scene scene;
    LWRenderOptions* options = nullptr;
    GeometryFactory previousGeometry = nullptr;
    SceneItemFactory previousItem = nullptr;
};

void PerPlacement(benchmark::State& state, int64_t n, int loads)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_object"] = benchmark::Counter(double(state.iterations()) * double(n),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (loads >= 0)
        state.counters["proxy_loads"] = double(loads);
}

void Run(benchmark::State& state, bool proxy, bool unchanged)
{
    const int64_t n = state.range(0);
    PlacementFixture f(n, proxy);
    int loads = 0;
    if (unchanged) {
        if (!f.scene.Init(&f.tracker, &f.pool) || !f.Frame()) {
            state.SkipWithError("the first frame failed");
            return;
        }
        const int before = LWTest_ProxyFileLoadCount();
        for (auto _ : state)
            if (!f.Frame()) {
                state.SkipWithError("the frame failed");
                return;
            }
        loads = LWTest_ProxyFileLoadCount() - before;
    } else {
        for (auto _ : state) {
            state.PauseTiming();
            f.scene.Clear();
            const bool ready = f.scene.Init(&f.tracker, &f.pool);
            const int before = LWTest_ProxyFileLoadCount();
            state.ResumeTiming();
            if (!ready || !f.Frame()) {
                state.SkipWithError("the frame failed");
                return;
            }
            loads = LWTest_ProxyFileLoadCount() - before;
        }
    }
    // The source and its n instances: n + 1 placements with a shared geometry.
    if (f.Placed() != n + 1)
        state.SkipWithError(("placed " + std::to_string(f.Placed()) + " of " + std::to_string(n + 1)).c_str());
    PerPlacement(state, n, proxy ? loads : -1);
}

void BM_ProxyPlacementsFirst(benchmark::State& state) { Run(state, true, false); }
void BM_ProxyPlacementsUnchanged(benchmark::State& state) { Run(state, true, true); }
void BM_MeshInstancesFirst(benchmark::State& state) { Run(state, false, false); }
void BM_MeshInstancesUnchanged(benchmark::State& state) { Run(state, false, true); }

const int kRegistered = [] {
    for (int64_t n : {1000, 100000}) {
        benchmark::RegisterBenchmark("BM_ProxyPlacementsFirst", &BM_ProxyPlacementsFirst)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_MeshInstancesFirst", &BM_MeshInstancesFirst)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ProxyPlacementsUnchanged", &BM_ProxyPlacementsUnchanged)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_MeshInstancesUnchanged", &BM_MeshInstancesUnchanged)->Arg(n)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ProxyPlacementsFirst", &BM_ProxyPlacementsFirst)->Arg(1000000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ProxyPlacementsUnchanged", &BM_ProxyPlacementsUnchanged)->Arg(1000000)->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
