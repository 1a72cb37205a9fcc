// The core's direct light against a bare Embree occlusion loop, in one run: 512 x 512 points of
// a floor under a chequered canopy (5,000 triangles), lit by eight lights with shadows (two
// points, a spot, a rectangle, a disc, an infinite light, a sun and an even dome), one sample of
// each light a point. Each iteration shades every point with the core (light sampling and its
// shadow rays: a row in runs of 64 points, each light's rays of a run traced together in packets
// of up to 16), then traces the very shadow rays the core traced, in the order it traced them,
// with Embree alone, sixteen at a time (rtcOccluded16) and one at a time (rtcOccluded1), in the
// same geometry, over the same rows on the same TBB workers. core_s is the shading, bare_s the
// packet loop, single_s the single-ray loop; ratio = core_s / the faster of the two; rays the
// shadow rays of one pass.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sanitizer pass renders a small picture.
const uint32_t kSide = bench::Size(512u, 64u);
constexpr int kCells = 50; // the canopy: 50 x 50 cells over [-5, 5], every other one closed
// Half the width of the shaded square: the points and the camera's 16-unit view span -8 to 8, well
// inside the floor quad, which reaches 20 each way.
constexpr float kFloor = 8.0f;

// One triangle list feeds both the core's mesh and Embree's scene, so the two sides trace the same
// surfaces. The floor lies at z = 0 and the canopy at z = -1.5, on the side the lights are on.
struct Geometry {
    std::vector<float> points;
    std::vector<uint32_t> triangles;

    Geometry()
    {
        Quad(-20, -20, 20, 20, 0.0f);
        const float cell = 10.0f / kCells;
        // Cells are 0.2 wide. Those with an even i + j are closed: 1,250 of the 2,500, two
        // triangles each, which makes 2,502 triangles with the floor.
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i)
                if ((i + j) % 2 == 0)
                    Quad(-5 + cell * float(i), -5 + cell * float(j), -5 + cell * float(i + 1), -5 + cell * float(j + 1), -1.5f);
    }
    void Quad(float x0, float y0, float x1, float y1, float z)
    {
        // The index of the quad's first vertex, so it has to be taken before the corners are
        // pushed. The second quad gets a = 4 and the triangles 4, 5, 6 and 4, 6, 7, which share a
        // diagonal.
        const uint32_t a = uint32_t(points.size() / 3);
        const float p[12] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
        const uint32_t t[6] = {a, a + 1, a + 2, a, a + 2, a + 3};
        for (float v : p)
            points.push_back(v);
        for (uint32_t v : t)
            triangles.push_back(v);
    }
    size_t Count() const { return triangles.size() / 3; }
};

// A placement with the axes in rows 0 to 2 and the position in row 3. The third axis is `along`
// itself, which is not normalised here, so callers pass a vector of about unit length. The default
// gives x = (1, 0, 0) and y = (0, 1, 0), an unrotated frame.
LWMatrix4x4 At(LWVector3 p, LWVector3 along = {0, 0, 1})
{
    // The helper axis must not be near parallel to `along`: their cross product would shrink
    // towards zero and the division by its length would blow up.
    const LWVector3 other = std::fabs(along.y) < 0.9f ? LWVector3{0, 1, 0} : LWVector3{1, 0, 0};
    LWVector3 x{other.y * along.z - other.z * along.y, other.z * along.x - other.x * along.z,
                other.x * along.y - other.y * along.x};
    const float l = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
    x = {x.x / l, x.y / l, x.z / l};
    const LWVector3 y{along.y * x.z - along.z * x.y, along.z * x.x - along.x * x.z, along.x * x.y - along.y * x.x};
    LWMatrix4x4 m;
    const LWVector3 rows[4] = {x, y, along, p};
    for (int r = 0; r < 4; ++r)
        m.m[r][0] = rows[r].x, m.m[r][1] = rows[r].y, m.m[r][2] = rows[r].z;
    return m;
}

// The core's side of the comparison: the mesh, eight shadowed lights and an orthographic camera,
// all made in the constructor and owned until the destructor.
struct CoreScene {
    explicit CoreScene(const Geometry& g)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        material = LW_Material_Get("bench.grey");
        mesh = LW_Mesh_New("bench.floor");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        mesh->BeginPrimitives(1);
        for (size_t t = 0; t < g.Count(); ++t) {
            const uint32_t* k = &g.triangles[3 * t];
            mesh->AddTriangle(&g.points[3 * k[0]], &g.points[3 * k[1]], &g.points[3 * k[2]], nullptr, k[0], k[1], k[2], 0);
        }
        mesh->EndPrimitives(0);
        scene = LW_Scene_New();
        scene->AddMesh(mesh);

        // The placed lights sit at z from -2.5 to -6, beyond the canopy at -1.5, so their shadow
        // rays from the floor have to pass its closed and open cells.
        Light("LW_LT_POINT", "Light", At({-3, -2, -4}));
        Light("LW_LT_POINT", "Light", At({4, 3, -3}));
        Light("LW_LT_SPOT", "Light", At({0, 0, -6}))->SetConeAngle(40.0f);
        LWLight* rect = Light("LW_LT_AREA", "Light", At({2, -4, -3}));
        rect->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE");
        rect->SetAreaSize(2, 1, 1);
        LWLight* disc = Light("LW_LT_AREA", "Light", At({-4, 4, -2.5f}));
        disc->SetAreaGeometry("LW_LIGHTAREAGEOM_DISC");
        disc->SetAreaSize(0.5f, 0.5f, 1);
        Light("LW_LT_INFINITE", "Light", At({}, {0.3f, 0.2f, 0.933f}));
        Light("LW_LT_INFINITE", "PhysicalSun", At({}, {-0.4f, 0.1f, 0.911f}));
        Light("LW_LT_DOME", "Light_Dome", At({}));

        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL");
        // In the orthographic view this is a width, 16 units, which matches the square of floor
        // points shaded below. The camera stands at z = -10 and looks along +z.
        camera->SetFieldOfView(2 * kFloor, 0, -1);
        camera->SetAspect(1.0f, -1);
        camera->SetTransform(At({0, 0, -10}), -1);
    }
    ~CoreScene()
    {
        // The scene goes first, while the lights and the mesh added to it still exist.
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
    }
    // Makes a light with its shadow switch on and adds it to the scene, which must already exist.
    // The returned pointer is for further settings such as cone or area; the destructor deletes
    // the light, so callers must not.
    LWLight* Light(const char* type, const char* shaderClass, const LWMatrix4x4& place)
    {
        // The running count keeps names distinct: bench.light0 with bench.light0.shader, then
        // bench.light1, and so on.
        const std::string name = "bench.light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        light->SetType(type);
        light->SetTransform(place, -1);
        LWShaderNode* shader = LW_ShaderNode_Get((name + ".shader").c_str(), shaderClass);
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), true);
        light->SetShader(shader);
        // Balances the Get above, so the destructor has only the light itself to delete.
        LW_ShaderNode_Release(shader);
        scene->AddLight(light);
        lights.push_back(light);
        return light;
    }

    LWMaterial* material = nullptr;
    LWMesh* mesh = nullptr;
    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWLight*> lights;
};

// The same triangles in a plain Embree scene. Once committed it is only queried, so the TBB
// workers can trace it at the same time without a lock.
struct BareScene {
    explicit BareScene(const Geometry& g)
    {
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry triangles = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(triangles, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                                     3 * sizeof(float), g.points.size() / 3));
        std::copy(g.points.begin(), g.points.end(), vertices);
        auto* indices = static_cast<uint32_t*>(
            rtcSetNewGeometryBuffer(triangles, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), g.Count()));
        std::copy(g.triangles.begin(), g.triangles.end(), indices);
        // Embree needs the geometry committed after its buffers are filled, and the scene
        // committed after the geometry is attached. Attaching takes a reference of its own, so the
        // local one can be released in between.
        rtcCommitGeometry(triangles);
        rtcAttachGeometry(scene, triangles);
        rtcReleaseGeometry(triangles);
        rtcCommitScene(scene);
    }
    ~BareScene()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
    // The rays of each row (8 floats a ray) one at a time; the number blocked.
    size_t OccludeSingly(const std::vector<std::vector<float>>& rows) const
    {
        // One slot a row: each task counts in a local and writes just its own slot, so the sum
        // needs no atomics.
        std::vector<size_t> blocked(rows.size(), 0);
        tbb::parallel_for(size_t(0), rows.size(), [&](size_t r) {
            const std::vector<float>& rays = rows[r];
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            size_t found = 0;
            for (size_t k = 0; k < rays.size() / 8; ++k) {
                const float* f = &rays[8 * k];
                RTCRay ray;
                ray.org_x = f[0], ray.org_y = f[1], ray.org_z = f[2];
                ray.dir_x = f[3], ray.dir_y = f[4], ray.dir_z = f[5];
                // The near limit grows with the origin's largest coordinate, as float spacing
                // does, so a ray does not hit the surface it starts on. An origin at x = -8 on the
                // floor gives 8e-4; within one unit of zero it stays 1e-4.
                ray.tnear = 1e-4f * std::max({1.0f, std::fabs(f[0]), std::fabs(f[1]), std::fabs(f[2])});
                ray.tfar = f[7];
                ray.time = 0.5f;
                ray.mask = ~0u;
                ray.id = 0;
                ray.flags = 0;
                rtcOccluded1(scene, &context, &ray);
                // rtcOccluded1 sets tfar to minus infinity when something blocks the ray and
                // leaves it alone otherwise, so a negative value counts as one hit.
                found += ray.tfar < 0.0f;
            }
            blocked[r] = found;
        });
        size_t total = 0;
        for (size_t b : blocked)
            total += b;
        return total;
    }
    // The same sixteen at a time.
    size_t Occlude(const std::vector<std::vector<float>>& rows) const
    {
        std::vector<size_t> blocked(rows.size(), 0);
        tbb::parallel_for(size_t(0), rows.size(), [&](size_t r) {
            const std::vector<float>& rays = rows[r];
            const size_t n = rays.size() / 8;
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            size_t found = 0;
            for (size_t first = 0; first < n; first += 16) {
                // Embree requires 64-byte alignment for both the 16-wide ray packet and its valid
                // mask.
                alignas(64) RTCRay16 packet;
                alignas(64) int valid[16];
                for (size_t i = 0; i < 16; ++i) {
                    const size_t k = first + i;
                    // Embree traces lanes marked -1 and ignores those marked 0. With 20 rays the
                    // second packet starts at 16 and has lanes 0 to 3 active; the other twelve
                    // stay unfilled and are not counted below.
                    valid[i] = k < n ? -1 : 0;
                    if (k >= n)
                        continue;
                    const float* f = &rays[8 * k];
                    packet.org_x[i] = f[0], packet.org_y[i] = f[1], packet.org_z[i] = f[2];
                    packet.dir_x[i] = f[3], packet.dir_y[i] = f[4], packet.dir_z[i] = f[5];
                    const float m = std::max({1.0f, std::fabs(f[0]), std::fabs(f[1]), std::fabs(f[2])});
                    packet.tnear[i] = 1e-4f * m;
                    packet.tfar[i] = f[7];
                    packet.time[i] = 0.5f;
                    packet.mask[i] = ~0u;
                    packet.id[i] = 0;
                    packet.flags[i] = 0;
                }
                rtcOccluded16(valid, scene, &context, &packet);
                for (size_t i = 0; i < 16 && first + i < n; ++i)
                    found += packet.tfar[i] < 0.0f;
            }
            blocked[r] = found;
        });
        size_t total = 0;
        for (size_t b : blocked)
            total += b;
        return total;
    }
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_DirectLighting(benchmark::State& state)
{
    // A positive number caps the TBB workers for the core and the bare loops alike. Unset, zero or
    // non-numeric text leaves TBB's default. The cap holds only while `limit` lives, hence its
    // place outside the inner block.
    const char* threads = std::getenv("LW_BENCH_THREADS");
    std::unique_ptr<tbb::global_control> limit;
    if (threads && std::atoi(threads) > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      size_t(std::atoi(threads)));
    LWTest_Reset();
    {
        // The inner block ends the life of both scenes before the closing LWTest_Reset.
        const Geometry geometry;
        CoreScene core(geometry);
        BareScene bare(geometry);
        LWTestDirectLight* direct = LWTest_DirectLightBegin(*core.camera, *core.scene);
        if (!direct) {
            state.SkipWithError("nothing to trace");
            return;
        }
        // The floor points of each row, facing the lights.
        std::vector<std::vector<LWVector3>> positions(kSide);
        // The floor is flat, so one row of normals serves every row.
        const std::vector<LWVector3> normals(kSide, LWVector3{0, 0, -1});
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                positions[y].push_back({(2.0f * (float(x) + 0.5f) / kSide - 1.0f) * kFloor,
                                        (2.0f * (float(y) + 0.5f) / kSide - 1.0f) * kFloor, 0.0f});
        // The shadow rays of one pass, row by row, for the bare loop.
        std::vector<std::vector<float>> rays(kSide);
        // Allocated before timing, one buffer a row, so workers write to separate storage and the
        // timed loop does not pay for it.
        std::vector<std::vector<LWVector3>> light(kSide, std::vector<LWVector3>(kSide));
        size_t rayCount = 0;
        for (uint32_t y = 0; y < kSide; ++y) {
            // An untimed pass whose last argument collects the rays, 8 floats each. The timed call
            // leaves that argument out, so recording costs nothing in core_s.
            LWTest_DirectLight(direct, kSide, positions[y].data(), normals.data(), 1, light[y].data(), &rays[y]);
            rayCount += rays[y].size() / 8;
        }
        double core_s = 0, bare_s = 0, single_s = 0;
        size_t blocked = 0, single_blocked = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            tbb::parallel_for(size_t(0), size_t(kSide), [&](size_t y) {
                LWTest_DirectLight(direct, kSide, positions[y].data(), normals.data(), 1, light[y].data());
            });
            core_s += Seconds(start);
            start = std::chrono::steady_clock::now();
            // The rays are the same in each iteration, so the count is overwritten, not summed.
            blocked = bare.Occlude(rays);
            bare_s += Seconds(start);
            start = std::chrono::steady_clock::now();
            single_blocked = bare.OccludeSingly(rays);
            single_s += Seconds(start);
            benchmark::DoNotOptimize(light.data());
        }
        LWTest_DirectLightEnd(direct);
        // Both replays trace the same rays with the same limits, so their totals have to agree;
        // otherwise the bare times would not stand for the same work.
        if (single_blocked != blocked)
            state.SkipWithError("the packet and single-ray replays block different rays");
        const double n = double(state.iterations());
        state.counters["core_s"] = core_s / n;
        state.counters["bare_s"] = bare_s / n;
        // Taken from the summed times, as the iteration count cancels out. With sums of 2.0 s for
        // the core, 0.5 s for packets and 0.8 s for single rays it is 4.0.
        state.counters["ratio"] = core_s / std::min(bare_s, single_s);
        state.counters["single_s"] = single_s / n;
        state.counters["rays"] = double(rayCount);
        state.counters["blocked_share"] = rayCount ? double(blocked) / double(rayCount) : 0.0;
    }
    LWTest_Reset();
}
// Wall time is used because the work is spread over TBB workers, whose time the main thread's CPU
// clock would miss.
BENCHMARK(BM_DirectLighting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(10));

} // namespace
