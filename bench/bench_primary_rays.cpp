// The core's primary-ray pass against a bare Embree loop, in one run: 1920 x 1080 at one sample a
// pixel through 100 instances of a 20,000-triangle mesh. Each iteration renders the geometric
// channels (world position, depth, object id, normals, object positions, motion vectors) with
// the core, then intersects the same camera's pixel-centre rays with Embree alone, in the same
// geometry (the triangles in a scene of their own, placed by 100 instances), over the same 64 x
// 64 buckets on the same TBB workers. core_s is the render, prepare_s the core's building of
// its traced scene (part of core_s), bare_s the bare loop; ratio = core_s / bare_s.
//
// BM_PrepareInstances: building the traced scene for n instances of the same mesh, and in the same
// run for one instance of it (fixed_ms: the device and the mesh's own build, paid once whatever
// the count). per_instance_us = (n instances - one instance) / (n - 1), what each instance adds,
// must stay flat from 1,000 to 100,000.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sanitizer pass renders a small picture.
const uint32_t kWidth = bench::Size(1920u, 128u), kHeight = bench::Size(1080u, 72u);
constexpr uint32_t kBucket = 64;
constexpr int kGrid = 100; // 100 x 100 cells of two triangles
constexpr float kFov = 0.9f;

// A wavy square of side 2 in x and y, facing -z.
struct Surface {
    std::vector<float> points; // xyz per grid point
    std::vector<uint32_t> triangles;

    Surface()
    {
        const int side = kGrid + 1;
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                const float x = 2.0f * float(i) / kGrid - 1.0f, y = 2.0f * float(j) / kGrid - 1.0f;
                points.insert(points.end(), {x, y, 0.1f * std::sin(6.0f * x) * std::cos(5.0f * y)});
            }
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                const uint32_t a = uint32_t(j * side + i), b = a + 1, c = a + uint32_t(side) + 1, d = a + uint32_t(side);
                triangles.insert(triangles.end(), {a, b, c, a, c, d});
            }
    }
    size_t Count() const { return triangles.size() / 3; }
};

// Instance k of n: a grid of squares in front of the camera, each turned a little.
LWMatrix4x4 Placement(int k, int n)
{
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(n) * 16.0 / 9.0))));
    const int rows = (n + columns - 1) / columns;
    const float spacing = 2.2f;
    const float x = (float(k % columns) - 0.5f * float(columns - 1)) * spacing;
    const float y = (0.5f * float(rows - 1) - float(k / columns)) * spacing;
    const float a = 0.3f * std::sin(float(k));
    LWMatrix4x4 m;
    m.m[0][0] = std::cos(a), m.m[0][2] = std::sin(a);
    m.m[2][0] = -std::sin(a), m.m[2][2] = std::cos(a);
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = 0.0f;
    return m;
}

// The camera distance that fits the grid of n instances in the view.
float Distance(int n)
{
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(n) * 16.0 / 9.0))));
    return 0.5f * float(columns) * 2.2f / std::tan(0.5f * kFov);
}

class NullSink final : public LWBlockSink {
public:
    const char* GetClassIdentifier() const override { return "Null"; }
    bool IsValid() const override { return true; }
    void OutputBlock(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t w, uint32_t h, uint32_t, const char*, const char*,
                     bool, const float* pixels) override
    {
        if (pixels)
            blocks.fetch_add(size_t(w) * h, std::memory_order_relaxed);
    }
    std::atomic<size_t> blocks{0};
};

struct CoreScene {
    explicit CoreScene(int instances)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        material = LW_Material_Get("bench.grey");
        LWShaderNode* shader = LW_ShaderNode_Get("bench.grey.surface", "Architectural");
        shader->SetParameterFloat4(shader->GetParameterIndex("diffuse"), LWVector4{0.5f, 0.5f, 0.5f, 1});
        material->SetSurfaceShader(shader, true, true, 1);
        LW_ShaderNode_Release(shader);

        mesh = LW_Mesh_New("bench.surface");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        mesh->BeginPrimitives(1);
        const Surface& s = surface;
        for (size_t t = 0; t < s.Count(); ++t) {
            const uint32_t* k = &s.triangles[3 * t];
            mesh->AddTriangle(&s.points[3 * k[0]], &s.points[3 * k[1]], &s.points[3 * k[2]], nullptr, k[0], k[1], k[2],
                              0);
        }
        mesh->EndPrimitives(0);

        scene = LW_Scene_New();
        scene->AddMesh(mesh);
        for (int i = 0; i < instances; ++i) {
            LWMeshInstance* instance = LW_MeshInstance_New();
            instance->SetMesh(mesh, -1, true);
            instance->SetTransform(Placement(i, instances), 0);
            scene->AddMeshInstance(instance);
            placed.push_back(instance);
        }

        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kWidth, kHeight, 0, 0, kWidth, kHeight);
        camera->SetProjectionType("LW_CAMERA_TYPE_PERSPECTIVE");
        camera->SetFieldOfView(kFov, 0, -1);
        camera->SetAspect(float(kHeight) / float(kWidth), -1);
        LWMatrix4x4 view;
        view.m[3][2] = -Distance(instances);
        camera->SetTransform(view, -1);
    }
    ~CoreScene()
    {
        LW_Scene_Delete(scene);
        for (LWMeshInstance* i : placed)
            LW_MeshInstance_Delete(i);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
    }

    Surface surface;
    LWMaterial* material = nullptr;
    LWMesh* mesh = nullptr;
    std::vector<LWMeshInstance*> placed;
    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
};

// The same geometry for Embree alone: the triangles once, placed by the instances.
struct BareScene {
    explicit BareScene(const CoreScene& core, int instances)
    {
        device = rtcNewDevice(nullptr);
        RTCScene child = rtcNewScene(device);
        RTCGeometry triangles = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const Surface& s = core.surface;
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(triangles, RTC_BUFFER_TYPE_VERTEX, 0,
                                                                     RTC_FORMAT_FLOAT3, 3 * sizeof(float),
                                                                     s.points.size() / 3));
        std::copy(s.points.begin(), s.points.end(), vertices);
        auto* indices = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
            triangles, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), s.Count()));
        std::copy(s.triangles.begin(), s.triangles.end(), indices);
        rtcCommitGeometry(triangles);
        rtcAttachGeometry(child, triangles);
        rtcReleaseGeometry(triangles);
        rtcCommitScene(child);
        scene = rtcNewScene(device);
        for (int i = 0; i < instances; ++i) {
            RTCGeometry instance = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
            rtcSetGeometryInstancedScene(instance, child);
            const LWMatrix4x4 m = Placement(i, instances);
            rtcSetGeometryTransform(instance, 0, RTC_FORMAT_FLOAT4X4_COLUMN_MAJOR, &m.m[0][0]);
            rtcCommitGeometry(instance);
            rtcAttachGeometry(scene, instance);
            rtcReleaseGeometry(instance);
        }
        rtcReleaseScene(child);
        rtcCommitScene(scene);
        distance = Distance(instances);
    }
    ~BareScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }

    // Pixel-centre rays of the perspective camera, bucket by bucket; the number of hits.
    size_t Trace(std::vector<float>& depth) const
    {
        const uint32_t columns = (kWidth + kBucket - 1) / kBucket, rows = (kHeight + kBucket - 1) / kBucket;
        const float halfWidth = std::tan(0.5f * kFov), halfHeight = halfWidth * float(kHeight) / float(kWidth);
        std::atomic<size_t> hits{0};
        tbb::parallel_for(size_t(0), size_t(columns) * rows, [&](size_t b) {
            const uint32_t x0 = uint32_t(b % columns) * kBucket, y0 = uint32_t(b / columns) * kBucket;
            size_t found = 0;
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            for (uint32_t y = y0; y < std::min(y0 + kBucket, kHeight); ++y)
                for (uint32_t x = x0; x < std::min(x0 + kBucket, kWidth); ++x) {
                    const float sx = (2.0f * (float(x) + 0.5f) / kWidth - 1.0f) * halfWidth;
                    const float sy = (1.0f - 2.0f * (float(y) + 0.5f) / kHeight) * halfHeight;
                    const float length = std::sqrt(sx * sx + sy * sy + 1.0f);
                    RTCRayHit rh;
                    rh.ray.org_x = 0, rh.ray.org_y = 0, rh.ray.org_z = -distance;
                    rh.ray.dir_x = sx / length, rh.ray.dir_y = sy / length, rh.ray.dir_z = 1.0f / length;
                    rh.ray.tnear = 0.0f;
                    rh.ray.tfar = INFINITY;
                    rh.ray.time = 0.5f;
                    rh.ray.mask = ~0u;
                    rh.ray.id = 0;
                    rh.ray.flags = 0;
                    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(scene, &context, &rh);
                    const bool hit = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                    found += hit;
                    depth[size_t(y) * kWidth + x] = hit ? rh.ray.tfar / length : 0.0f;
                }
            hits.fetch_add(found, std::memory_order_relaxed);
        });
        return hits.load();
    }

    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    float distance = 0;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_PrimaryRays(benchmark::State& state)
{
    const int instances = 100;
    // LW_BENCH_THREADS=n limits both loops to n workers (quieter figures on a busy machine).
    const char* threads = std::getenv("LW_BENCH_THREADS");
    std::unique_ptr<tbb::global_control> limit;
    if (threads && std::atoi(threads) > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      size_t(std::atoi(threads)));
    LWTest_Reset();
    const int device = 0;
    if (!LW_Renderer_Init(false) || !LW_Renderer_Create(1, &device)) {
        state.SkipWithError("no renderer");
        return;
    }
    {
        CoreScene core(instances);
        BareScene bare(core, instances);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 1);
        options->SetBool("MotionBlurEnabled", false);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);

        NullSink sink;
        LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(0);
        depth->Configure("FULL", "Z", false, 0.0f, 10000.0f, true);
        if (LW_RenderChannel_GetNumMaterialAOVs() < 2)
            LW_RenderChannel_SetNumMaterialAOVs(2);
        LW_RenderChannel_GetMaterialAOV(0)->Configure("NORMALS", "NORMALS", false, 0, 0, "ALL", true, "");
        LW_RenderChannel_GetMaterialAOV(1)->Configure("OBJECTPOSITION", "OBJECTPOSITION", false, 0, 0, "ALL", true, "");
        std::vector<LWRenderChannel*> channels = {LW_RenderChannel_GetWorld(0), depth, LW_RenderChannel_GetObjectID(),
                                                  LW_RenderChannel_GetMotionVector(), LW_RenderChannel_GetMaterialAOV(0),
                                                  LW_RenderChannel_GetMaterialAOV(1)};
        for (LWRenderChannel* c : channels) {
            c->SetEnabled(true);
            c->AttachBlockSink(&sink, 0);
        }

        std::vector<float> bareDepth(size_t(kWidth) * kHeight);
        double core_s = 0, prepare_s = 0, bare_s = 0;
        size_t hits = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            const bool rendered = LW_Renderer_Render(core.camera, core.scene, false, false, nullptr, nullptr);
            core_s += Seconds(start);
            start = std::chrono::steady_clock::now();
            const bool prepared = LWTest_PrepareTrace(*core.camera, *core.scene);
            prepare_s += Seconds(start);
            start = std::chrono::steady_clock::now();
            hits = bare.Trace(bareDepth);
            bare_s += Seconds(start);
            if (!rendered || !prepared || LWTest_LastRender().samplesPerPixel != 1) {
                state.SkipWithError("the core did not trace");
                break;
            }
            benchmark::DoNotOptimize(bareDepth.data());
        }
        const double n = double(state.iterations());
        state.counters["core_s"] = core_s / n;
        state.counters["prepare_s"] = prepare_s / n;
        state.counters["bare_s"] = bare_s / n;
        state.counters["ratio"] = core_s / bare_s;
        state.counters["hit_share"] = double(hits) / (double(kWidth) * kHeight);
        for (LWRenderChannel* c : channels) {
            c->DetachAllBlockSinks();
            c->SetEnabled(false);
        }
    }
    LWTest_Reset();
}
BENCHMARK(BM_PrimaryRays)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(5));

void BM_PrepareInstances(benchmark::State& state)
{
    const int instances = int(state.range(0));
    LWTest_Reset();
    {
        CoreScene one(1), core(instances);
        // One untimed preparation of each first: the first after a scene is built costs several
        // times the next ones, and with one iteration at 100,000 it would be the figure.
        LWTest_PrepareTrace(*one.camera, *one.scene);
        LWTest_PrepareTrace(*core.camera, *core.scene);
        double one_s = 0, all_s = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            const bool preparedOne = LWTest_PrepareTrace(*one.camera, *one.scene);
            const double s1 = Seconds(start);
            start = std::chrono::steady_clock::now();
            const bool prepared = LWTest_PrepareTrace(*core.camera, *core.scene);
            const double sn = Seconds(start);
            if (!preparedOne || !prepared) {
                state.SkipWithError("nothing to trace");
                break;
            }
            one_s += s1;
            all_s += sn;
            state.SetIterationTime(sn);
        }
        const double n = double(state.iterations());
        state.counters["fixed_ms"] = 1e3 * one_s / n;
        state.counters["per_instance_us"] = 1e6 * (all_s - one_s) / n / double(instances - 1);
    }
    LWTest_Reset();
}
BENCHMARK(BM_PrepareInstances)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
