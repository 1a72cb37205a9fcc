// Volume conversions of 128^3 voxels: a host volume builder's float grid with every voxel stored,
// and one channel of the fluid library (y fastest, reordered x fastest), each beside a plain copy
// of as many floats into a voxel buffer handed to the core grid: the copy is the least any
// conversion pays. per_voxel of each, and their ratio, are the figures. An unchanged second
// update converts nothing (checked). The host-volume conversion is also set beside the calls it
// cannot leave out (the host's block iterator walked over every leaf, each value stored at its
// place in a voxel buffer handed to the core grid), and both of the host's iterators, by voxel
// and by block, are walked alone.
#include "BenchSmoke.h"
#include "OutsideLibraries.h"
#include "Scene.h"
#include "SceneVolume.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <kxhost/volumes.h>
#include <lw/lwcore.h>
#include <lw/lwvolume.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSide = 128;
constexpr int64_t kVoxels = int64_t(kSide) * kSide * kSide;

std::vector<float> g_channel(size_t(kVoxels), 0.5f);
void FluidDims(HostObject*, Int32* x, Int32* y, Int32* z) { *x = *y = *z = kSide; }
void FluidMins(HostObject*, Int32* x, Int32* y, Int32* z) { *x = *y = *z = 0; }
const float* FluidSmoke(HostObject*) { return g_channel.data(); }

struct alignas(8) FluidTable {
    unsigned char bytes[128] = {};
    template <class Fn>
    void Put(int offset, Fn fn) { std::memcpy(bytes + offset, &fn, sizeof(fn)); }
};

struct Volumes {
    Volumes()
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        LW_Log_Mute();
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        kxhost::VolumeGridSpec spec;
        spec.name = "density";
        spec.boxes.push_back({{0, 0, 0}, {kSide - 1, kSide - 1, kSide - 1}, {1.0, 0, 0}});
        builder = doc.AddObject(TYPE_VOLUME_BUILDER, "Builder");
        builder->SetVolumeGrid(kxhost::MakeVolumeGrid(spec));
        fluid = doc.AddObject(TYPE_VOLUME_BUILDER, "Fluid");
        const Int32 size = 128;
        std::memcpy(table.bytes + 4, &size, sizeof(size));
        table.Put(16, &FluidMins);
        table.Put(24, &FluidDims);
        table.Put(112, &FluidSmoke);
        kxhost::Runtime().InstallFakeLibrary(LIB_FLUID_LIBRARY, 1, table.bytes, size);

        shader = LW_ShaderNode_Get("bench.Volume", "Volume");
        material = LW_Material_Get("bench");
        if (!shader || !material)
            return;
        shader->SetParameterString(shader->GetParameterIndex("density_channel"), "density");
        shader->SetParameterString(shader->GetParameterIndex("emission_channel"), "smoke");
        material->SetFlagShader("LW_SF_VOLUME", shader, 0);
        list.Append(material);
        frame.document = &doc;
        frame.namePrefix = "bench:";
        ctx.frame = &frame;
        ok = Make(builder, builderTracked, builderGeometry) && Make(fluid, fluidTracked, fluidGeometry);
    }
    ~Volumes()
    {
        DestroySceneGeometry(builderGeometry);
        DestroySceneGeometry(fluidGeometry);
        list.Clear();
        LW_Material_Release(material);
        LW_ShaderNode_Release(shader);
        kxhost::Runtime().RemoveLibrary(LIB_FLUID_LIBRARY);
    }
    bool Make(kxhost::Object* object, std::unique_ptr<TrackedObject>& tracked, SceneGeometry*& geometry)
    {
        const std::string name = "bench:" + object->GetName().ToUtf8();
        tracked = std::make_unique<TrackedObject>(LinkPath{}, std::vector<PathElement>{PathElement{object, {}}}, name);
        tracked->uniqueName = name;
        auto* g = kx::New<SceneVolumeGeometry>();
        geometry = g;
        const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(object));
        return g && g->Initialize({tracked.get()}, &key, ctx);
    }
    SceneVolumeGeometry& Builder() { return *static_cast<SceneVolumeGeometry*>(builderGeometry); }
    SceneVolumeGeometry& Fluid() { return *static_cast<SceneVolumeGeometry*>(fluidGeometry); }

    kxhost::Object* builder = nullptr;
    kxhost::Object* fluid = nullptr;
    FluidTable table;
    LWShaderNode* shader = nullptr;
    LWMaterial* material = nullptr;
    MaterialArray list;
    FrameInfo frame;
    SceneUpdateContext ctx;
    std::unique_ptr<TrackedObject> builderTracked, fluidTracked;
    SceneGeometry* builderGeometry = nullptr;
    SceneGeometry* fluidGeometry = nullptr;
    std::vector<float> copyBuffer = std::vector<float>(size_t(kVoxels));
    bool ok = false;
};

Volumes& TheVolumes()
{
    static Volumes volumes;
    return volumes;
}

void PerVoxel(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kVoxels);
    state.counters["per_voxel"] = benchmark::Counter(double(state.iterations()) * double(kVoxels),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Whether an update of the unchanged geometry defines no grid.
template <class Update>
bool ConvertsNothingWhenUnchanged(SceneVolumeGeometry& g, Update update)
{
    g.grid->ClearCallLog();
    update();
    for (const std::string& call : g.grid->GetCallLog())
        if (call == "DefineGrids")
            return false;
    return true;
}

void BM_HostVolumeConversion(benchmark::State& state)
{
    Volumes& v = TheVolumes();
    if (!v.ok) {
        state.SkipWithError("the volumes could not be set up");
        return;
    }
    SceneVolumeGeometry& g = v.Builder();
    GeometryUserSet users{v.builderTracked.get()};
    auto update = [&] { return g.UpdateFromHostVolumes(*v.builderTracked, users, v.list, false, v.ctx); };
    for (auto _ : state) {
        g.flags |= GEOMETRY_SOURCE_CHANGED;
        benchmark::DoNotOptimize(update());
    }
    if (g.grid->GetGrids().size() != 1 || g.grid->GetGrids()[0].values.size() != size_t(kVoxels))
        state.SkipWithError("the conversion lost voxels");
    else if (!ConvertsNothingWhenUnchanged(g, update))
        state.SkipWithError("an unchanged update converted again");
    PerVoxel(state);
}

void BM_FluidLibraryConversion(benchmark::State& state)
{
    Volumes& v = TheVolumes();
    if (!v.ok) {
        state.SkipWithError("the volumes could not be set up");
        return;
    }
    SceneVolumeGeometry& g = v.Fluid();
    GeometryUserSet users{v.fluidTracked.get()};
    auto update = [&] { return g.UpdateFromFluidLibrary(*v.fluidTracked, users, v.list, false, v.ctx); };
    for (auto _ : state) {
        g.flags |= GEOMETRY_SOURCE_CHANGED;
        benchmark::DoNotOptimize(update());
    }
    if (g.grid->GetGrids().size() != 1 || g.grid->GetGrids()[0].values.size() != size_t(kVoxels))
        state.SkipWithError("the conversion lost voxels");
    else if (!ConvertsNothingWhenUnchanged(g, update))
        state.SkipWithError("an unchanged update converted again");
    PerVoxel(state);
}

// The same floats copied into a voxel buffer made once for the process (the fastest plain copy:
// no allocation, no page faults, and no freed block that would change how the conversions' own
// allocations are served) and handed to the same core grid.
void BM_VoxelPlainCopy(benchmark::State& state)
{
    Volumes& v = TheVolumes();
    if (!v.ok) {
        state.SkipWithError("the volumes could not be set up");
        return;
    }
    LWVolumeGrid& grid = *v.Builder().grid;
    LWArray<LWString> names;
    names.push_back(LWString("density"));
    LWArray<bool> scalar;
    scalar.push_back(true);
    std::vector<float>& buffer = v.copyBuffer;
    for (auto _ : state) {
        std::memcpy(buffer.data(), g_channel.data(), size_t(kVoxels) * sizeof(float));
        benchmark::ClobberMemory();
        grid.DefineGrids(names, scalar, v.material);
        grid.SetGridData(0, buffer.data(), 0, 0, 0, kSide - 1, kSide - 1, kSide - 1);
        grid.FinishGrids();
    }
    PerVoxel(state);
}

// The host's own part of a host-volume conversion: its iterator walked over every stored voxel,
// one call a voxel, the values only summed. What the conversion pays beyond this is its own.
void BM_HostVoxelIteration(benchmark::State& state)
{
    Volumes& v = TheVolumes();
    if (!v.ok) {
        state.SkipWithError("the volumes could not be set up");
        return;
    }
    const HostVolumeGrid* grid = v.builder->GetVolumeGrid();
    int64_t visited = 0;
    for (auto _ : state) {
        std::unique_ptr<HostVoxelIterator> it(grid->NewVoxelIterator());
        Int32 x, y, z;
        double value[3];
        double sum = 0.0;
        while (it->Next(x, y, z, value)) {
            sum += value[0];
            ++visited;
        }
        benchmark::DoNotOptimize(sum);
    }
    if (visited != int64_t(state.iterations()) * kVoxels)
        state.SkipWithError("the iterator lost voxels");
    PerVoxel(state);
}

// The host's block iterator walked over every leaf: the host's part is per block, so each
// block's stored voxels are counted from its mask and its first value is read.
void BM_HostVoxelBlockIteration(benchmark::State& state)
{
    Volumes& v = TheVolumes();
    if (!v.ok) {
        state.SkipWithError("the volumes could not be set up");
        return;
    }
    const HostVolumeGrid* grid = v.builder->GetVolumeGrid();
    int64_t visited = 0;
    for (auto _ : state) {
        std::unique_ptr<HostVoxelBlockIterator> it(grid->NewBlockIterator());
        HostVoxelBlock b;
        double sum = 0.0;
        while (it->Next(b)) {
            const int64_t n = int64_t(b.size[0]) * b.size[1] * b.size[2];
            if (!b.mask)
                visited += n;
            else
                for (int64_t w = 0; w < (n + 63) / 64; ++w)
                    visited += __builtin_popcountll(b.mask[w]);
            sum += static_cast<const float*>(b.values)[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    if (visited != int64_t(state.iterations()) * kVoxels)
        state.SkipWithError("the iterator lost voxels");
    PerVoxel(state);
}

// What a host-volume conversion cannot leave out, alone: the host's block iterator walked over
// every leaf, each stored value written at its index in a host-allocated voxel buffer, and the
// buffer handed to the same core grid. Every voxel of this grid is stored, so no background is
// needed. The floor of BM_HostVolumeConversion beside the plain copy.
void BM_HostVolumeRequiredCalls(benchmark::State& state)
{
    Volumes& v = TheVolumes();
    if (!v.ok) {
        state.SkipWithError("the volumes could not be set up");
        return;
    }
    const HostVolumeGrid* hostGrid = v.builder->GetVolumeGrid();
    LWVolumeGrid& grid = *v.Builder().grid;
    LWArray<LWString> names;
    names.push_back(LWString("density"));
    LWArray<bool> scalar;
    scalar.push_back(true);
    HostServices* host = kx::Host();
    int64_t stored = 0;
    for (auto _ : state) {
        auto* buffer = static_cast<float*>(host->Alloc(size_t(kVoxels) * sizeof(float)));
        std::unique_ptr<HostVoxelBlockIterator> it(hostGrid->NewBlockIterator());
        HostVoxelBlock b;
        while (it->Next(b)) {
            // The block's values in their order (z fastest), each stored at its place.
            const auto* values = static_cast<const float*>(b.values);
            const int64_t sy = b.size[1], sz = b.size[2];
            for (int64_t x = 0; x < b.size[0]; ++x)
                for (int64_t y = 0; y < sy; ++y) {
                    float* at = buffer + (b.origin[0] + x) + ((b.origin[1] + y) + b.origin[2] * kSide) * kSide;
                    for (int64_t z = 0; z < sz; ++z) {
                        const int64_t i = (x * sy + y) * sz + z;
                        if (!b.mask || ((b.mask[i >> 6] >> (i & 63)) & 1u)) {
                            at[z * kSide * kSide] = values[i];
                            ++stored;
                        }
                    }
                }
        }
        grid.DefineGrids(names, scalar, v.material);
        grid.SetGridData(0, buffer, 0, 0, 0, kSide - 1, kSide - 1, kSide - 1);
        grid.FinishGrids();
        host->Free(buffer);
    }
    if (stored != int64_t(state.iterations()) * kVoxels)
        state.SkipWithError("the iterator lost voxels");
    PerVoxel(state);
}

BENCHMARK(BM_HostVolumeConversion)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_HostVolumeRequiredCalls)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_FluidLibraryConversion)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_VoxelPlainCopy)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_HostVoxelIteration)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_HostVoxelBlockIteration)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));

} // namespace
