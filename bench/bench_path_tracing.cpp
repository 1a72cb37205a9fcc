// The core's path tracing against a bare Embree loop, in one run: the GI example's room (white
// floor, ceiling, back and right walls of albedo 0.8, a red left wall, a white box, a rectangle
// light under the ceiling; examples/scenes/gi_room.kxd) at 640 x 480, 16 samples a pixel, brute
// force GI with three bounces and one GI ray a camera hit. Each iteration renders Main with the
// core (ray recording off), then, band by band so that the store stays small, renders again with
// the core's ray recording on and traces the very rays it recorded (camera, glossy and bounce
// rays, shadow segments), in the order each worker traced them, with Embree alone in the same
// triangles, each worker's rays on a worker of the same TBB pool, twice: one ray at a time
// (rtcIntersect1, rtcOccluded1) and in runs of one kind up to sixteen (rtcIntersect16,
// rtcOccluded16). The floor is the faster of the two. core_s is the render, bare_s the floor,
// single_s and packet_s the two replays; ratio = core_s / bare_s; samples_per_s and rays_per_s
// are the core's, bare_rays_per_s the floor's; shadow_share the share of shadow segments and
// met_share the share that met something (the same in both replays).
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sanitizer pass renders a small picture with few samples.
const uint32_t kWidth = bench::Size(640u, 64u), kHeight = bench::Size(480u, 48u), kSamples = bench::Size(16u, 2u);
constexpr uint32_t kBand = 128;

// The room's surfaces: quads of four corners, with their albedo.
struct Surface {
    const char* name;
    std::vector<std::array<float, 12>> quads;
    LWVector4 albedo;
};

std::vector<Surface> Room()
{
    const LWVector4 white{0.8f, 0.8f, 0.8f, 1}, red{0.8f, 0.1f, 0.1f, 1};
    return {
        {"floor", {{-150, 0, -200, -150, 0, 400, 150, 0, 400, 150, 0, -200}}, white},
        {"ceiling", {{-150, 250, -200, 150, 250, -200, 150, 250, 400, -150, 250, 400}}, white},
        {"back", {{-150, 0, 400, -150, 250, 400, 150, 250, 400, 150, 0, 400}}, white},
        {"red", {{-150, 0, -200, -150, 250, -200, -150, 250, 400, -150, 0, 400}}, red},
        {"right", {{150, 0, -200, 150, 0, 400, 150, 250, 400, 150, 250, -200}}, white},
        {"box",
         {{40, 0, 20, 120, 0, 20, 120, 0, 110, 40, 0, 110},
          {40, 110, 20, 40, 110, 110, 120, 110, 110, 120, 110, 20},
          {40, 0, 20, 40, 110, 20, 120, 110, 20, 120, 0, 20},
          {120, 0, 20, 120, 110, 20, 120, 110, 110, 120, 0, 110},
          {120, 0, 110, 120, 110, 110, 40, 110, 110, 40, 0, 110},
          {40, 0, 110, 40, 110, 110, 40, 110, 20, 40, 0, 20}},
         white},
    };
}

LWMatrix4x4 Rows(const float rows[4][3])
{
    LWMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = rows[r][c];
    return m;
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
    explicit CoreScene(const std::vector<Surface>& surfaces)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        scene = LW_Scene_New();
        for (const Surface& s : surfaces) {
            LWMaterial* material = LW_Material_Get((std::string("bench.") + s.name).c_str());
            LWShaderNode* surface = LW_ShaderNode_Get((std::string("bench.") + s.name + ".surface").c_str(), "Material");
            surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
            surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), s.albedo);
            material->SetSurfaceShader(surface, true, true, 1);
            LW_ShaderNode_Release(surface);
            LWMesh* mesh = LW_Mesh_New((std::string("bench.") + s.name + ".mesh").c_str());
            LWVertexData* layout = LW_VertexData_New();
            layout->SetNumAttributes(1);
            layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
            layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
            mesh->SetVertexData(*layout);
            LW_VertexData_Delete(layout);
            mesh->SetMaterials(&material, 1);
            mesh->BeginPrimitives(1);
            uint32_t k = 0;
            for (const auto& q : s.quads) {
                mesh->AddTriangle(&q[0], &q[3], &q[6], nullptr, k, k + 1, k + 2, 0);
                mesh->AddTriangle(&q[0], &q[6], &q[9], nullptr, k, k + 2, k + 3, 0);
                k += 4;
            }
            mesh->EndPrimitives(0);
            scene->AddMesh(mesh);
            meshes.push_back(mesh);
            materials.push_back(material);
        }
        // The ceiling light: 100 x 100 at (0, 245, 200), facing down, intensity 6, seen.
        light = LW_Light_New("bench.light", "");
        light->SetType("LW_LT_AREA");
        light->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE");
        light->SetAreaSize(100, 100, 1);
        light->SetValueF(true);
        const float place[4][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}, {0, 245, 200}};
        light->SetTransform(Rows(place), -1);
        LWShaderNode* shader = LW_ShaderNode_Get("bench.light.shader", "Light");
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), true);
        shader->SetParameterFloat(shader->GetParameterIndex("intensity"), 6.0f);
        light->SetShader(shader);
        LW_ShaderNode_Release(shader);
        scene->AddLight(light);

        // The example's camera: 16 mm on a 36 mm film.
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kWidth, kHeight, 0, 0, kWidth, kHeight);
        camera->SetProjectionType("LW_CAMERA_TYPE_PERSPECTIVE");
        camera->SetFieldOfView(2.0f * std::atan2(36.0f, 32.0f), 0, -1);
        camera->SetAspect(float(kWidth) / float(kHeight), -1);
        camera->SetFilmSize(36.0f, 36.0f * float(kHeight) / float(kWidth), -1);
        const float view[4][3] = {{0.978147601f, 0, -0.207911691f},
                                  {0.043227271f, 0.978147601f, 0.203368322f},
                                  {0.203368322f, -0.207911691f, 0.956772729f},
                                  {-95, 140, -150}};
        camera->SetTransform(Rows(view), -1);
    }
    ~CoreScene()
    {
        LW_Scene_Delete(scene);
        LW_Light_Delete(light);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(camera);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWLight* light = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWMaterial*> materials;
};

struct BareScene {
    explicit BareScene(const std::vector<Surface>& surfaces)
    {
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        std::vector<float> points;
        std::vector<uint32_t> triangles;
        for (const Surface& s : surfaces)
            for (const auto& q : s.quads) {
                const uint32_t a = uint32_t(points.size() / 3);
                points.insert(points.end(), q.begin(), q.end());
                triangles.insert(triangles.end(), {a, a + 1, a + 2, a, a + 2, a + 3});
            }
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                     3 * sizeof(float), points.size() / 3));
        std::copy(points.begin(), points.end(), vertices);
        auto* indices = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                       3 * sizeof(uint32_t), triangles.size() / 3));
        std::copy(triangles.begin(), triangles.end(), indices);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(scene);
    }
    ~BareScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    // Each worker's rays in their order, one at a time; the number that met something.
    size_t TraceSingle(const std::vector<std::vector<LWTestRay>>& logs) const
    {
        std::vector<size_t> met(logs.size(), 0);
        tbb::parallel_for(size_t(0), logs.size(), [&](size_t w) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            size_t found = 0;
            for (const LWTestRay& r : logs[w]) {
                RTCRayHit hit;
                RTCRay& ray = hit.ray;
                ray.org_x = r.origin[0], ray.org_y = r.origin[1], ray.org_z = r.origin[2];
                ray.dir_x = r.direction[0], ray.dir_y = r.direction[1], ray.dir_z = r.direction[2];
                ray.tnear = r.tnear, ray.tfar = r.tfar, ray.time = r.time;
                ray.mask = ~0u, ray.id = 0, ray.flags = 0;
                if (r.shadow) {
                    rtcOccluded1(scene, &context, &ray);
                    found += ray.tfar < 0.0f;
                } else {
                    hit.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                    hit.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                    rtcIntersect1(scene, &context, &hit);
                    found += hit.hit.geomID != RTC_INVALID_GEOMETRY_ID;
                }
            }
            met[w] = found;
        });
        size_t total = 0;
        for (size_t m : met)
            total += m;
        return total;
    }
    // Each worker's rays in their order, sixteen of a kind at a time; the number that met
    // something (a hit or a blocked segment).
    size_t TracePackets(const std::vector<std::vector<LWTestRay>>& logs) const
    {
        std::vector<size_t> met(logs.size(), 0);
        tbb::parallel_for(size_t(0), logs.size(), [&](size_t w) {
            const std::vector<LWTestRay>& rays = logs[w];
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            size_t found = 0;
            for (size_t first = 0; first < rays.size();) {
                // A run of one kind, up to sixteen.
                const bool shadow = rays[first].shadow;
                size_t n = 1;
                while (n < 16 && first + n < rays.size() && rays[first + n].shadow == shadow)
                    ++n;
                alignas(64) int valid[16];
                alignas(64) RTCRayHit16 packet;
                RTCRay16& ray = packet.ray;
                for (size_t i = 0; i < 16; ++i) {
                    valid[i] = i < n ? -1 : 0;
                    const LWTestRay& r = rays[first + std::min(i, n - 1)];
                    ray.org_x[i] = r.origin[0], ray.org_y[i] = r.origin[1], ray.org_z[i] = r.origin[2];
                    ray.dir_x[i] = r.direction[0], ray.dir_y[i] = r.direction[1], ray.dir_z[i] = r.direction[2];
                    ray.tnear[i] = r.tnear, ray.tfar[i] = r.tfar, ray.time[i] = r.time;
                    ray.mask[i] = ~0u, ray.id[i] = 0, ray.flags[i] = 0;
                    packet.hit.geomID[i] = RTC_INVALID_GEOMETRY_ID;
                    packet.hit.instID[0][i] = RTC_INVALID_GEOMETRY_ID;
                }
                if (shadow) {
                    rtcOccluded16(valid, scene, &context, &ray);
                    for (size_t i = 0; i < n; ++i)
                        found += ray.tfar[i] < 0.0f;
                } else {
                    rtcIntersect16(valid, scene, &context, &packet);
                    for (size_t i = 0; i < n; ++i)
                        found += packet.hit.geomID[i] != RTC_INVALID_GEOMETRY_ID;
                }
                first += n;
            }
            met[w] = found;
        });
        size_t total = 0;
        for (size_t m : met)
            total += m;
        return total;
    }
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_PathTracing(benchmark::State& state)
{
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
        const std::vector<Surface> room = Room();
        CoreScene core(room);
        BareScene bare(room);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", kSamples);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_BRUTE_FORCE");
        options->SetString("SecondaryGIEngine", "LW_GIENGINE_BRUTE_FORCE");
        options->SetUInt("NumGIBounces", 3);
        options->SetUInt("BruteForceGINumRays", kSamples);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        NullSink sink;
        LWRenderChannel* main = LW_RenderChannel_GetMain();
        main->SetEnabled(true);
        main->AttachBlockSink(&sink, 0);

        double core_s = 0, single_s = 0, packet_s = 0;
        size_t rays = 0, shadows = 0, met = 0, metPackets = 0;
        for (auto _ : state) {
            core.camera->SetImageSizeAndRegion(kWidth, kHeight, 0, 0, kWidth, kHeight);
            auto start = std::chrono::steady_clock::now();
            const bool rendered = LW_Renderer_Render(core.camera, core.scene, false, false, nullptr, nullptr);
            core_s += Seconds(start);
            if (!rendered || LWTest_LastRender().samplesPerPixel != kSamples) {
                state.SkipWithError("the core did not trace");
                break;
            }
            rays = shadows = met = metPackets = 0;
            for (uint32_t y = 0; y < kHeight; y += kBand) {
                core.camera->SetImageSizeAndRegion(kWidth, kHeight, 0, y, kWidth, std::min(kBand, kHeight - y));
                LWTest_SetRayRecording(true);
                LW_Renderer_Render(core.camera, core.scene, false, false, nullptr, nullptr);
                LWTest_SetRayRecording(false);
                const std::vector<std::vector<LWTestRay>> logs = LWTest_TakeRecordedRays();
                start = std::chrono::steady_clock::now();
                const size_t single = bare.TraceSingle(logs);
                single_s += Seconds(start);
                start = std::chrono::steady_clock::now();
                const size_t packets = bare.TracePackets(logs);
                packet_s += Seconds(start);
                met += single;
                metPackets += packets;
                for (const auto& log : logs) {
                    rays += log.size();
                    for (const LWTestRay& r : log)
                        shadows += r.shadow;
                }
            }
        }
        // Both replays trace the same rays: they may differ only in rays that graze an edge.
        if (double(std::max(met, metPackets) - std::min(met, metPackets)) > 1e-4 * double(rays))
            state.SkipWithError("the two replays met different numbers of rays");
        const double n = double(state.iterations());
        const double bare_s = std::min(single_s, packet_s);
        state.counters["core_s"] = core_s / n;
        state.counters["single_s"] = single_s / n;
        state.counters["packet_s"] = packet_s / n;
        state.counters["bare_s"] = bare_s / n;
        state.counters["ratio"] = core_s / bare_s;
        state.counters["samples_per_s"] = double(kWidth) * kHeight * kSamples * n / core_s;
        state.counters["rays"] = double(rays);
        state.counters["rays_per_s"] = double(rays) * n / core_s;
        state.counters["bare_rays_per_s"] = double(rays) * n / bare_s;
        state.counters["shadow_share"] = rays ? double(shadows) / double(rays) : 0.0;
        state.counters["met_share"] = rays ? double(met) / double(rays) : 0.0;
        state.counters["met_packets_share"] = rays ? double(metPackets) / double(rays) : 0.0;
        main->DetachAllBlockSinks();
    }
    LWTest_Reset();
}
BENCHMARK(BM_PathTracing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(2));

} // namespace
