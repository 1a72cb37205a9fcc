// A kept traced form brought up to date after one instance moved, against the full build of the
// same scene, for n instances of a small mesh. Each iteration moves one instance and renders a
// camera of one pixel, so that the figure is the render's preparation: the kept form's update
// (partial_ms) and, in the same run, a build afresh of the same scene (full_ms). The partial
// update must cost per changed item: partial_ms stays far below full_ms, and what it still pays
// per listed instance (per_instance_ns = partial_ms / n, the list and revision checks and the
// tracer's commit) stays flat from 1,000 to 1,000,000. The floor (BM_KeptUpdateEmbreeFloor) is
// Embree's own part of that update: the same top level of n instances of one quad, one instance
// moved and the scene committed again.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

// The steady clock does not jump when the system time is set, so a difference cannot turn
// negative.
double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The translation goes into the fourth row; the other entries keep what the default constructor
// gives them.
LWMatrix4x4 At(float x, float y)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y;
    return m;
}

// Both scenes list the same mesh and the same instance objects, so one SetTransform changes both
// and the two renders of an iteration see equal geometry. They differ only in that kept asks for
// its traced form to be kept.
struct Scene {
    explicit Scene(int n)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        const int device = 0;
        LW_Renderer_Init(false);
        LW_Renderer_Create(1, &device);
        material = LW_Material_Get("bench.tile.material");
        mesh = LW_Mesh_New("bench.tile");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        // The quad is 0.8 wide about its origin and the instances stand one unit apart, so
        // neighbours leave a gap of 0.2 and do not overlap.
        const float p[4][3] = {{-0.4f, -0.4f, 0}, {-0.4f, 0.4f, 0}, {0.4f, 0.4f, 0}, {0.4f, -0.4f, 0}};
        mesh->BeginPrimitives(1);
        mesh->AddQuad(p[0], p[1], p[2], p[3], nullptr, 0, 1, 2, 3, 0);
        mesh->EndPrimitives(0);
        kept = LW_Scene_New();
        fresh = LW_Scene_New();
        kept->KeepTracedForm();
        kept->AddMesh(mesh);
        fresh->AddMesh(mesh);
        // The smallest square grid that holds n: for 1,000 the side is 32, and instance 999 stands
        // at x = 999 % 32 = 7, y = 999 / 32 = 31. For 1,000,000 the side is 1,000.
        const int side = int(std::ceil(std::sqrt(double(n))));
        for (int i = 0; i < n; ++i) {
            LWMeshInstance* instance = LW_MeshInstance_New();
            instance->SetMesh(mesh, -1, true);
            instance->SetTransform(At(float(i % side), float(i / side)), 0);
            kept->AddMeshInstance(instance);
            fresh->AddMeshInstance(instance);
            instances.push_back(instance);
        }
        camera = LW_Camera_New();
        // One pixel keeps tracing negligible beside the preparation that is to be measured.
        camera->SetImageSizeAndRegion(1, 1, 0, 0, 1, 1);
        camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL");
        camera->SetFieldOfView(float(side), 0, -1);
        // The camera stands over the middle of the grid, ten units off the plane of the quads: for
        // 1,000 instances at (16, 16, -10).
        LWMatrix4x4 view = At(0.5f * float(side), 0.5f * float(side));
        view.m[3][2] = -10.0f;
        camera->SetTransform(view, -1);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 1);
        options->SetBool("ProgressiveRenderingEnabled", false);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    // The scenes go first because both list the instances; each instance is then deleted once,
    // through the vector, and the mesh they refer to after them.
    ~Scene()
    {
        LW_Scene_Delete(kept);
        LW_Scene_Delete(fresh);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
    }
    LWMaterial* material = nullptr;
    LWMesh* mesh = nullptr;
    LWScene* kept = nullptr;
    LWScene* fresh = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWMeshInstance*> instances;
};

void BM_KeptUpdate(benchmark::State& state)
{
    const int n = int(state.range(0));
    LWTest_Reset();
    {
        Scene s(n);
        LW_Renderer_Render(s.camera, s.kept, false, false, nullptr, nullptr); // the first, full build
        double partial = 0, full = 0;
        int partialBuilds = 0;
        int k = 0;
        for (auto _ : state) {
            // Instances are taken in turn and put outside the grid, at x from -1 to -7 and y = -1.
            // One that comes round again still moves, since neither 1,000 nor 1,000,000 is a
            // multiple of 7. The change itself is made before the clock starts.
            s.instances[size_t(k % n)]->SetTransform(At(-1.0f - float(k % 7), -1.0f), 0);
            ++k;
            auto start = std::chrono::steady_clock::now();
            LW_Renderer_Render(s.camera, s.kept, false, false, nullptr, nullptr);
            const double p = Seconds(start);
            // Read before the fresh scene is rendered, since it reports the last render and would
            // otherwise describe the full build.
            const LWTestRenderCall call = LWTest_LastRender();
            // Counts an iteration only if the build was partial, updated exactly one instance and
            // rebuilt no mesh; a single miss makes the check after the loop reject the run.
            partialBuilds += call.build == "partial" && call.instancesUpdated == 1 && call.meshesRebuilt == 0;
            start = std::chrono::steady_clock::now();
            LW_Renderer_Render(s.camera, s.fresh, false, false, nullptr, nullptr);
            full += Seconds(start);
            partial += p;
            // Only the partial update is reported as the iteration's time; the full build shows up
            // in its counter alone.
            state.SetIterationTime(p);
        }
        const double iterations = double(state.iterations());
        if (partialBuilds != state.iterations())
            state.SkipWithError("an update was not partial");
        state.counters["partial_ms"] = 1e3 * partial / iterations;
        state.counters["full_ms"] = 1e3 * full / iterations;
        // Seconds to nanoseconds, per iteration and per listed instance: an average update of 0.5
        // ms with 1,000 instances gives 500 ns.
        state.counters["per_instance_ns"] = 1e9 * partial / iterations / double(n);
    }
    LWTest_Reset();
}
BENCHMARK(BM_KeptUpdate)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Runs(5));

void BM_KeptUpdateEmbreeFloor(benchmark::State& state)
{
    const int n = int(state.range(0));
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene child = rtcNewScene(device);
    RTCGeometry quad = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_QUAD);
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(quad, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 4));
    const float p[12] = {-0.4f, -0.4f, 0, -0.4f, 0.4f, 0, 0.4f, 0.4f, 0, 0.4f, -0.4f, 0};
    std::copy(p, p + 12, v);
    auto* index = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(quad, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(unsigned), 1));
    for (unsigned i = 0; i < 4; ++i)
        index[i] = i;
    rtcCommitGeometry(quad);
    rtcAttachGeometry(child, quad);
    // The scene holds its own reference once the geometry is attached, so this handle can be
    // released at once.
    rtcReleaseGeometry(quad);
    // The child must be committed before the top level that instances it is built.
    rtcCommitScene(child);
    RTCScene top = rtcNewScene(device);
    const int side = int(std::ceil(std::sqrt(double(n))));
    std::vector<RTCGeometry> placed;
    const auto place = [](RTCGeometry g, float x, float y) {
        // Column-major 3 x 4: three unit axes, then the translation in the last three numbers.
        // Embree takes up a changed transform only after the geometry is committed, and the scene
        // after it.
        const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, x, y, 0};
        rtcSetGeometryTransform(g, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, m);
        rtcCommitGeometry(g);
    };
    for (int i = 0; i < n; ++i) {
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(g, child);
        place(g, float(i % side), float(i / side));
        rtcAttachGeometry(top, g);
        // These references are kept, unlike the quad's, because the loop moves the instances
        // through them; they are released at the end.
        placed.push_back(g);
    }
    // The first build of the top level is left out of the timing.
    rtcCommitScene(top);
    int k = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The same sequence of moves as in BM_KeptUpdate, but here setting the transform lies
        // inside the timed span, together with the commit.
        place(placed[size_t(k % n)], -1.0f - float(k % 7), -1.0f);
        rtcCommitScene(top);
        const double t = Seconds(start);
        state.SetIterationTime(t);
        total += t;
        ++k;
    }
    state.counters["commit_ms"] = 1e3 * total / double(state.iterations());
    state.counters["per_instance_ns"] = 1e9 * total / double(state.iterations()) / double(n);
    for (RTCGeometry g : placed)
        rtcReleaseGeometry(g);
    rtcReleaseScene(top);
    rtcReleaseScene(child);
    rtcReleaseDevice(device);
}
BENCHMARK(BM_KeptUpdateEmbreeFloor)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::Runs(5));

} // namespace
