// Point-cloud extraction: an emitter's particles as sphere points (point mode 5) and a render
// instance object's instances as transform points (point mode 4), each collected, captured and
// written into a core point cloud, beside a plain copy of the same host matrices into the core
// point cloud's transforms: the copy is the least any extraction pays; and beside the calls an
// emitter's extraction cannot leave out (its particles and their states read through the host's
// particle library, the visible living ones placed and handed over). per_point of each at 1,000
// 1,000,000 and 10,000,000, and the core calls of an unchanged second frame (0), are the figures.
// The largest size holds about 5 GB at its peak (the host's particles or instances and the cloud).
#include "Scene.h"
#include "SceneCommon.h"
#include "ScenePointCloud.h"
#include "base/MatrixMath.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwpointcloud.h>

#include <map>
#include <memory>
#include <vector>

namespace {

constexpr Int32 kEmitter = 5109;

struct Points {
    Points(int32_t count, bool emitter) : n(count)
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Log_Mute();
        object = document.AddObject(emitter ? kEmitter : Oinstance, "Source");
        std::vector<Matrix> matrices(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            matrices[size_t(i)].off = Vector(i % 1000, (i / 1000) % 1000, i / 1000000);
        if (emitter) {
            std::vector<HostParticle> particles(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                particles[size_t(i)].off = matrices[size_t(i)].off;
                particles[size_t(i)].bits = PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE;
                particles[size_t(i)].age = 0.5;
            }
            std::vector<HostParticleState> states(static_cast<size_t>(count));
            for (HostParticleState& s : states)
                s.life = 2.0;
            matrices = {};
            object->SetParticles(std::move(particles), std::move(states));
        } else {
            object->GetDataInstance()->SetInt32(INSTANCEOBJECT_MODE, INSTANCEMODE_MULTI);
            object->SetInstances(std::move(matrices), std::vector<Vector>(size_t(count), Vector(1, 0, 0)));
        }
        frame.document = &document;
        frame.frameRate = 30;
        frame.motion.transformSteps = 1;
        ctx.frame = &frame;
        PathElement leaf;
        leaf.object = object;
        tracked.Set(LinkPath(1), {leaf}, "bench");
        tracked.uniqueName = "doc:Source";
        layer = kx::New<PointCloudGeometry>();
        TrackedObjectSet users;
        ObjectRefSetInsert(users, &tracked);
        const uint64_t key = 1;
        layer->Initialize(users, &key, ctx);
        // Set up as the layer's set-up leaves it: the core point cloud, its mode and channels.
        layer->pointMode = emitter ? 5 : 4;
        layer->pointCloud->SetPrimitiveType(emitter ? "LW_POINTCLOUDPRIMITIVETYPE_SPHERE"
                                                    : "LW_POINTCLOUDPRIMITIVETYPE_MESHINSTANCE");
        for (int c : emitter ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0, 14, 27})
            layer->channelList.push_back(&layer->channels[c]);
        ok = layer->pointCloud != nullptr;
    }
    ~Points()
    {
        SceneGeometry* g = layer;
        DestroySceneGeometry(g);
    }
    // One frame's extraction: collect, capture the frame's sample, write.
    void Extract()
    {
        layer->samples.samplesPerParticle = 1;
        layer->samples.Clear(layer->pointMode == 5);
        layer->CollectParticles(tracked, ctx);
        const LWVector4 camera[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        layer->CaptureSample(tracked, ctx, 0, camera);
        layer->WritePoints(tracked, nullptr, ctx);
    }

    int32_t n;
    kxhost::Document document;
    kxhost::Object* object = nullptr;
    FrameInfo frame;
    SceneUpdateContext ctx;
    TrackedObject tracked;
    PointCloudGeometry* layer = nullptr;
    bool ok = false;
};

Points& Of(int32_t count, bool emitter)
{
    static std::map<std::pair<int32_t, bool>, std::unique_ptr<Points>> made;
    // One set of points at a time: the host runtime is reset for each.
    auto found = made.find({count, emitter});
    if (found != made.end())
        return *found->second;
    made.clear();
    return *(made[{count, emitter}] = std::make_unique<Points>(count, emitter));
}

void PerPoint(benchmark::State& state, int32_t count)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_point"] = benchmark::Counter(double(state.iterations()) * count,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Extraction(benchmark::State& state, bool emitter)
{
    Points& p = Of(int32_t(state.range(0)), emitter);
    if (!p.ok) {
        state.SkipWithError("the layer could not be made");
        return;
    }
    p.Extract();
    for (auto _ : state)
        p.Extract();
    if (p.layer->pointCloud->GetNumPoints() != uint32_t(p.n))
        state.SkipWithError("points were lost");
    PerPoint(state, p.n);
}

void BM_PointCloudEmitterSpheres(benchmark::State& state) { Extraction(state, true); }
void BM_PointCloudRenderInstances(benchmark::State& state) { Extraction(state, false); }

// The host matrices converted and handed to the same core point cloud, one row each.
void BM_PointCloudPlainCopy(benchmark::State& state)
{
    Points& p = Of(int32_t(state.range(0)), false);
    LWPointData* data = LW_PointData_New();
    auto pass = [&] {
        data->SetNumAttributes(0);
        p.layer->pointCloud->SetPointData(data);
        for (const Matrix& m : p.object->InstanceMatrices()) {
            const LWMatrix4x4 t = HostMatrixToLW(m);
            p.layer->pointCloud->AddPointTransforms(&t, 1, data->GetPendingRowIndex());
        }
    };
    pass();
    for (auto _ : state)
        pass();
    if (p.layer->pointCloud->GetNumPoints() != uint32_t(p.n))
        state.SkipWithError("points were lost");
    LW_PointData_Delete(data);
    PerPoint(state, p.n);
}

// What an emitter's extraction cannot leave out, alone: the host's particle library asked for the
// emitter's particles and their states, each visible living particle's matrix made from its
// position and axes, converted and handed to the same core point cloud. The floor of
// BM_PointCloudEmitterSpheres beside the plain copy.
void BM_PointCloudEmitterRequiredCalls(benchmark::State& state)
{
    Points& p = Of(int32_t(state.range(0)), true);
    HostServices* host = kx::Host();
    const auto* lib = host ? static_cast<const HostParticleLibrary*>(
                                 host->LookupLibrary(LIBRARY_PARTICLES, Int32(sizeof(HostParticleLibrary))))
                           : nullptr;
    if (!p.ok || !lib) {
        state.SkipWithError("the emitter could not be made");
        return;
    }
    LWPointData* data = LW_PointData_New();
    auto pass = [&] {
        Int32 count = 0;
        const HostParticle* records = lib->GetParticles(p.object, &count);
        const HostParticleState* states = lib->GetParticleArray(p.object, &p.document);
        data->SetNumAttributes(0);
        p.layer->pointCloud->SetPointData(data);
        for (Int32 i = 0; records && states && i < count; ++i) {
            if ((records[i].bits & (PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE)) !=
                (PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE))
                continue;
            Matrix m;
            m.off = records[i].off;
            m.v1 = states[i].v1, m.v2 = states[i].v2, m.v3 = states[i].v3;
            const LWMatrix4x4 t = HostMatrixToLW(m);
            p.layer->pointCloud->AddPointTransforms(&t, 1, data->GetPendingRowIndex());
        }
    };
    pass();
    for (auto _ : state)
        pass();
    if (p.layer->pointCloud->GetNumPoints() != uint32_t(p.n))
        state.SkipWithError("points were lost");
    LW_PointData_Delete(data);
    PerPoint(state, p.n);
}

// An unchanged second frame: the preparation finds nothing changed and the extraction is not
// run; the figure is the core calls it made (0).
void BM_PointCloudUnchangedFrame(benchmark::State& state)
{
    Points& p = Of(int32_t(state.range(0)), true);
    p.layer->PrepareFrame(p.tracked, p.ctx);
    p.Extract();
    const uint64_t before = p.layer->coreCalls;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.layer->PrepareFrame(p.tracked, p.ctx));
    state.counters["core_calls"] = double(p.layer->coreCalls - before);
}

} // namespace

BENCHMARK(BM_PointCloudEmitterSpheres)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCloudRenderInstances)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCloudEmitterRequiredCalls)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCloudPlainCopy)->Arg(1000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PointCloudUnchangedFrame)->Arg(1000)->Unit(benchmark::kMicrosecond);
