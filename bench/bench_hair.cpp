// Host hair written into a core hair object: BuildHostHair of hairs of 10 segments (11 vertices;
// colours, UVs and the material data declared), beside a plain copy of a generated hair set's
// points and thicknesses into float4 records of the same layout, and the host's generation of
// the hair set alone, and the host calls a build must make. per_hair of each at 1,000 and
// 1,000,000 hairs, and the ratios, are the figures.
#include "BenchSmoke.h"
#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneHair.h"

#include <benchmark/benchmark.h>
#include <kx/hair.h>
#include <kxhost/hair.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwhair.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kSegments = 10;

struct Hairs {
    explicit Hairs(int32_t count) : count(count)
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        const int32_t side = count >= 1000000 ? 1000 : count;
        const int32_t rows = count / side;
        std::string error;
        document = kxhost::ReadDocumentText(
            R"({"kxd": 1, "document": {"objects": [{"type": 1017305, "name": "H", "hair": {"roots": {"grid": {)"
            R"("start": [0, 0, 0], "stepU": [1, 0, 0], "stepV": [0, 0, 1], "countU": )" +
                std::to_string(side) + R"(, "countV": )" + std::to_string(rows) +
                R"(}}, "segments": 10, "length": 50, "thickness": [2, 1], "color": [[0.5, 0.2, 0.1], [0.9, 0.8, 0.2]],
                "transparency": [0, 0.25], "specular": [[1, 1, 1], [0.5, 0.5, 0.5]]}}]}})",
            "bench.kxd", error);
        ok = document != nullptr;
        if (!ok)
            return;
        object = document->GetFirstObject();
        tracked = std::make_unique<TrackedObject>(LinkPath{}, std::vector<PathElement>{PathElement{object, {}}},
                                                  "bench:H");
        tracked->uniqueName = "bench:H";
        frame.document = document.get();
        ctx.frame = &frame;
        hair.coreHair = LW_MeshHair_New("bench");
        hair.coreObject = hair.coreHair;
        const struct {
            SceneHair::Attribute which;
            const char* name;
            uint8_t type, usage;
        } declared[] = {
            {SceneHair::ATTR_POSITION_RADIUS, "<<position+radius>>", ATTRIBUTE_TYPE_FLOAT4,
             ATTRIBUTE_USAGE_POSITION_AND_RADIUS},
            {SceneHair::ATTR_COLOR_TRANS, "__LWKX_hair_color_trans", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED},
            {SceneHair::ATTR_UV, "__LWKX_hair_uv", ATTRIBUTE_TYPE_FLOAT2, ATTRIBUTE_USAGE_UNSPECIFIED},
            {SceneHair::ATTR_TRANSLUCENCY, "__LWKX_hair_translucency", ATTRIBUTE_TYPE_FLOAT4,
             ATTRIBUTE_USAGE_UNSPECIFIED},
            {SceneHair::ATTR_SPECULAR, "__LWKX_hair_specular", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED},
            {SceneHair::ATTR_MATERIAL_DATA, "__LWKX_hair_material_data", ATTRIBUTE_TYPE_FLOAT3,
             ATTRIBUTE_USAGE_UNSPECIFIED},
        };
        std::vector<VertexAttribute*> attributes;
        LWVertexData layout;
        layout.SetNumAttributes(uint32_t(std::size(declared)));
        for (uint32_t i = 0; i < std::size(declared); ++i) {
            VertexAttribute& a = hair.attributes[declared[i].which];
            a.Set(declared[i].name, declared[i].type, declared[i].usage, 1, 0);
            layout.DeclareAttribute(i, AttributeTypeName(a.type), AttributeUsageName(a.usage), a.name.c_str(), true);
            attributes.push_back(&a);
        }
        layout.Setup(true, 1, false, "bench", nullptr, 0);
        SceneMeshBase::PlaceAttributes(attributes, layout, 1);
        hair.coreHair->SetVertexData(layout);
        stride = layout.GetVertexSize();
        lib = GetHostHairLibrary();
        ok = lib != nullptr;
    }
    ~Hairs()
    {
        if (hair.coreHair)
            LW_MeshHair_Delete(hair.coreHair);
        hair.coreHair = nullptr;
        hair.coreObject = nullptr;
    }

    int32_t count;
    std::unique_ptr<kxhost::Document> document;
    HostObject* object = nullptr;
    std::unique_ptr<TrackedObject> tracked;
    FrameInfo frame;
    SceneUpdateContext ctx;
    SceneHair hair;
    const HostHairLibrary* lib = nullptr;
    uint32_t stride = 0;
    bool ok = false;
};

Hairs& Of(int32_t count)
{
    // One set at a time: the old one (and its document) goes before the runtime is reset.
    static std::map<int32_t, std::unique_ptr<Hairs>> made;
    auto it = made.find(count);
    if (it == made.end()) {
        made.clear();
        it = made.emplace(count, std::make_unique<Hairs>(count)).first;
    }
    return *it->second;
}

void PerHair(benchmark::State& state, int32_t count)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_hair"] = benchmark::Counter(double(state.iterations()) * count,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HostHairBuild(benchmark::State& state)
{
    Hairs& h = Of(int32_t(state.range(0)));
    if (!h.ok) {
        state.SkipWithError("the hair could not be made");
        return;
    }
    auto pass = [&] { benchmark::DoNotOptimize(h.hair.BuildHostHair(*h.tracked, h.ctx)); };
    // Both paths run once untimed, so that neither pays the first touch of its storage.
    pass();
    for (auto _ : state)
        pass();
    if (h.hair.coreHair->GetNumStrands() != uint32_t(h.count))
        state.SkipWithError("hairs were lost");
    PerHair(state, h.count);
}

// A generated hair set's points and thicknesses into records of the hair layout, handed to the
// same hair object: the least a writer of host hair pays once the host has generated it.
void BM_HostHairPlainCopy(benchmark::State& state)
{
    Hairs& h = Of(int32_t(state.range(0)));
    if (!h.ok) {
        state.SkipWithError("the hair could not be made");
        return;
    }
    HostHairRenderData* data = nullptr;
    HostHairSet* set = h.lib->Generate(h.object, 0, -1, -1, &data, 0);
    const Vector* points = h.lib->GetPoints(set);
    const int32_t offset = h.hair.attributes[SceneHair::ATTR_POSITION_RADIUS].offsets[0];
    constexpr int32_t n = kSegments + 1;
    std::vector<uint8_t> records(size_t(h.stride) * n);
    auto pass = [&] {
        h.hair.coreHair->SetDeformationSampleCount(1);
        for (int32_t i = 0; i < h.count; ++i) {
            for (int32_t f = 0; f < n; ++f) {
                const Vector& p = points[size_t(i) * n + size_t(f)];
                const float radius = float(0.5 * h.lib->GetThickness(data, set, i, Float(f) / Float(n - 1)));
                const float record[4] = {float(p.x), float(p.y), float(p.z), radius};
                std::memcpy(records.data() + size_t(f) * h.stride + offset, record, sizeof record);
            }
            h.hair.coreHair->AddStrand(n, records.data());
        }
    };
    pass();
    for (auto _ : state)
        pass();
    if (h.hair.coreHair->GetNumStrands() != uint32_t(h.count))
        state.SkipWithError("hairs were lost");
    h.lib->FreeHairSet(set);
    h.lib->FreeRenderData(data);
    PerHair(state, h.count);
}

// What a build cannot leave out, alone: lock, generate, the library calls made for every hair (root
// data, root, the 20 material results, the thickness at each vertex, colour, transparency,
// translucency, specular and UV at four positions), the points and thicknesses into records, the
// strand handed over, free and unlock. The floor of BM_HostHairBuild.
void BM_HostHairRequiredCalls(benchmark::State& state)
{
    Hairs& h = Of(int32_t(state.range(0)));
    if (!h.ok) {
        state.SkipWithError("the hair could not be made");
        return;
    }
    const int32_t offset = h.hair.attributes[SceneHair::ATTR_POSITION_RADIUS].offsets[0];
    constexpr int32_t n = kSegments + 1;
    std::vector<uint8_t> records(size_t(h.stride) * n);
    const Float positions[4] = {0.0, 0.33333334f, 0.33333334f * 2, 0.33333334f * 3};
    auto pass = [&] {
        h.lib->Lock(h.object, h.document.get(), 0, 1, 0);
        HostHairRenderData* data = nullptr;
        HostHairSet* set = h.lib->Generate(h.object, 0, -1, -1, &data, 0);
        const Vector* points = h.lib->GetPoints(set);
        h.hair.coreHair->SetDeformationSampleCount(1);
        for (int32_t i = 0; i < h.count; ++i) {
            HostHairRootData rootData;
            if (!h.lib->GetRootData(set, i, &rootData))
                continue;
            benchmark::DoNotOptimize(h.lib->GetRoot(set, i));
            Float results[kHairMaterialResults];
            h.lib->GetMaterial(data, set, i, results);
            benchmark::DoNotOptimize(results);
            for (int32_t f = 0; f < n; ++f) {
                const Vector& p = points[size_t(i) * n + size_t(f)];
                const float radius = float(0.5 * h.lib->GetThickness(data, set, i, Float(f) / Float(n - 1)));
                const float record[4] = {float(p.x), float(p.y), float(p.z), radius};
                std::memcpy(records.data() + size_t(f) * h.stride + offset, record, sizeof record);
            }
            for (const Float t : positions) {
                const Vector colour = h.lib->GetColor(data, set, i, t);
                benchmark::DoNotOptimize(h.lib->GetTransparency(data, set, i, t));
                benchmark::DoNotOptimize(h.lib->GetTranslucency(data, set, i, t, colour));
                Vector out;
                benchmark::DoNotOptimize(h.lib->GetSpecular(data, set, i, t, &out));
                benchmark::DoNotOptimize(h.lib->GetUV(data, set, i, t, &out));
            }
            h.hair.coreHair->AddStrand(n, records.data());
        }
        h.lib->FreeHairSet(set);
        h.lib->FreeRenderData(data);
        h.lib->Unlock(h.object);
    };
    pass();
    for (auto _ : state)
        pass();
    if (h.hair.coreHair->GetNumStrands() != uint32_t(h.count))
        state.SkipWithError("hairs were lost");
    PerHair(state, h.count);
}

// The host's part of a build alone: lock, generate, free, unlock.
void BM_HostHairGenerate(benchmark::State& state)
{
    Hairs& h = Of(int32_t(state.range(0)));
    if (!h.ok) {
        state.SkipWithError("the hair could not be made");
        return;
    }
    auto pass = [&] {
        h.lib->Lock(h.object, h.document.get(), 0, 1, 0);
        HostHairRenderData* data = nullptr;
        HostHairSet* set = h.lib->Generate(h.object, 0, -1, -1, &data, 0);
        benchmark::DoNotOptimize(set);
        h.lib->FreeHairSet(set);
        h.lib->FreeRenderData(data);
        h.lib->Unlock(h.object);
    };
    pass();
    for (auto _ : state)
        pass();
    PerHair(state, h.count);
}

BENCHMARK(BM_HostHairBuild)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_HostHairRequiredCalls)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_HostHairPlainCopy)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_HostHairGenerate)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));

} // namespace
