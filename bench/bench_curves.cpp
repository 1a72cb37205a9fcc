// A linear spline of open 8-vertex segments sampled from its line object and written as strands
// into a core hair object, beside a plain copy of the line object's points into float4 records of
// the same layout: the copy is the least any strand output pays. per_strand of both at 1,000 and
// 1,000,000 segments, and the ratio, are the figures.
#include "BenchSmoke.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneCurve.h"
#include "ColorSettings.h"
#include "base/StrandRandom.h"

#include <benchmark/benchmark.h>
#include <kx/spline.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwhair.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kVertices = 8;

// The spline, its curve geometry with a laid-out hair object, and the sampling settings.
struct Strands {
    explicit Strands(int32_t segments) : count(segments)
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        std::vector<SplineSegment> table(size_t(segments), SplineSegment{kVertices, false});
        std::vector<Vector> points(size_t(segments) * kVertices);
        for (int32_t s = 0; s < segments; ++s)
            for (int32_t v = 0; v < kVertices; ++v)
                points[size_t(s) * kVertices + size_t(v)] = Vector(s % 1000, v * 10.0 + (s % 7), s / 1000);
        spline = std::make_unique<kxhost::SplineObject>();
        ok = spline->SetShape(std::move(table), std::move(points), kxhost::SplineObject::INTERPOLATION_LINEAR, 1);

        ctx.frame = &frame;
        curve.coreHair = LW_MeshHair_New("bench");
        curve.coreObject = curve.coreHair;
        curve.geometryId = 1;
        VertexAttribute* attributes[] = {&curve.attributes[SceneCurve::ATTR_POSITION_RADIUS],
                                         &curve.attributes[SceneCurve::ATTR_HAIR_COLOR],
                                         &curve.attributes[SceneCurve::ATTR_ID_NORM],
                                         &curve.attributes[SceneCurve::ATTR_ID_COLOR],
                                         &curve.attributes[SceneCurve::ATTR_ID_COLOR_ALPHA]};
        attributes[0]->Set("<<position+radius>>", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_POSITION_AND_RADIUS, 1, 0);
        attributes[1]->Set("__LWKX_hair_color_trans", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
        attributes[2]->Set("LWCurveIDNorm", ATTRIBUTE_TYPE_FLOAT1, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
        attributes[3]->Set("LWCurveIDColor", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
        attributes[4]->Set("LWCurveIDColorAlpha", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
        LWVertexData layout;
        layout.SetNumAttributes(5);
        for (uint32_t i = 0; i < 5; ++i)
            layout.DeclareAttribute(i, AttributeTypeName(attributes[i]->type), AttributeUsageName(attributes[i]->usage),
                                    attributes[i]->name.c_str(), true);
        layout.Setup(true, 1, false, "bench", nullptr, 0);
        SceneMeshBase::PlaceAttributes({attributes, attributes + 5}, layout, 1);
        curve.coreHair->SetVertexData(layout);
        stride = layout.GetVertexSize();
        settings.width = 2.0;
        settings.vertexLimit = kHairVertexLimit;
    }

    int32_t count;
    std::unique_ptr<kxhost::SplineObject> spline;
    FrameInfo frame;
    SceneUpdateContext ctx;
    SceneCurve curve;
    CurveSampling settings;
    CurveSample sample;
    uint32_t stride = 0;
    bool ok = false;
};

Strands& Of(int32_t segments)
{
    // One size is kept at a time; the entry is made after the clear, never held across it.
    static std::map<int32_t, std::unique_ptr<Strands>> made;
    auto it = made.find(segments);
    if (it == made.end()) {
        made.clear();
        it = made.emplace(segments, std::make_unique<Strands>(segments)).first;
    }
    return *it->second;
}

void PerStrand(benchmark::State& state, int32_t segments)
{
    state.SetItemsProcessed(state.iterations() * segments);
    state.counters["per_strand"] = benchmark::Counter(double(state.iterations()) * segments,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CurveStrands(benchmark::State& state)
{
    Strands& s = Of(int32_t(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("the spline could not be made");
        return;
    }
    HostObject* line = s.spline->GetCache();
    const Matrix identity;
    bool any = false;
    auto pass = [&] {
        s.curve.coreHair->SetDeformationSampleCount(1);
        benchmark::DoNotOptimize(SampleLinePoints(s.sample, line, s.spline.get(), identity, s.settings));
        benchmark::DoNotOptimize(s.curve.FillHair(s.sample, nullptr, false, any, s.ctx));
    };
    // Both paths run once untimed, so that neither pays the first touch of its storage: at a
    // million segments a timed run may be a single pass.
    pass();
    for (auto _ : state)
        pass();
    if (s.curve.coreHair->GetNumStrands() != uint32_t(s.count))
        state.SkipWithError("strands were lost");
    PerStrand(state, s.count);
}

// The line object's points into records of the hair layout, handed to the same hair object.
void BM_CurvePlainCopy(benchmark::State& state)
{
    Strands& s = Of(int32_t(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("the spline could not be made");
        return;
    }
    const HostTag* pointTag = s.spline->GetCache()->GetTag(Tpoint, 0);
    const auto* points = static_cast<const Vector*>(pointTag->GetDataAddressR());
    const int32_t offset = s.curve.attributes[SceneCurve::ATTR_POSITION_RADIUS].offsets[0];
    std::vector<uint8_t> records(size_t(s.stride) * kVertices);
    auto pass = [&] {
        s.curve.coreHair->SetDeformationSampleCount(1);
        for (int32_t k = 0; k < s.count; ++k) {
            for (int32_t v = 0; v < kVertices; ++v) {
                const Vector& p = points[size_t(k) * kVertices + size_t(v)];
                const float record[4] = {float(p.x), float(p.y), float(p.z), 1.0f};
                std::memcpy(records.data() + size_t(v) * s.stride + offset, record, sizeof record);
            }
            s.curve.coreHair->AddStrand(kVertices, records.data());
        }
    };
    pass();
    for (auto _ : state)
        pass();
    if (s.curve.coreHair->GetNumStrands() != uint32_t(s.count))
        state.SkipWithError("strands were lost");
    PerStrand(state, s.count);
}

// What the strands path cannot leave out, alone: the evaluator made and set up on the spline, its
// two vertex offsets and its frame per sampled point, the four random values and the two
// rendering-space colours per strand, and the strand handed to the hair object. The floor of
// BM_CurveStrands.
void BM_CurveRequiredCalls(benchmark::State& state)
{
    Strands& s = Of(int32_t(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("the spline could not be made");
        return;
    }
    const ColorConverter& converter = s.frame.colorConverter;
    std::vector<uint8_t> records(size_t(s.stride) * kVertices);
    auto pass = [&] {
        s.curve.coreHair->SetDeformationSampleCount(1);
        SplineEvaluator* evaluator = SplineEvaluator::Alloc();
        if (!evaluator || !evaluator->Init(s.spline.get(), SPLINEEVAL_RENDER_FLAGS)) {
            SplineEvaluator::Free(evaluator);
            return;
        }
        StrandRandom random;
        random.Seed(1);
        for (int32_t k = 0; k < s.count; ++k) {
            const double r1 = random.Next(), r2 = random.Next(), r3 = random.Next(), r4 = random.Next();
            benchmark::DoNotOptimize(converter.ToRenderRGB(Vector{r1, r2, r3}));
            benchmark::DoNotOptimize(converter.ToRenderRGBA(Vector{r1, r2, r3}, r4));
            for (int32_t v = 0; v < kVertices; ++v) {
                const Int32 index = k * kVertices + v;
                const double offset = evaluator->GetVertexOffset(index) +
                                      (v + 1 < kVertices ? evaluator->GetVertexOffset(index + 1) : 0.0);
                const Vector axis = evaluator->GetFrame(k, offset * 0.5, 0).v1;
                const float record[4] = {float(axis.x), float(axis.y), float(axis.z), 1.0f};
                std::memcpy(records.data() + size_t(v) * s.stride, record, sizeof record);
            }
            s.curve.coreHair->AddStrand(kVertices, records.data());
        }
        SplineEvaluator::Free(evaluator);
    };
    pass();
    for (auto _ : state)
        pass();
    if (s.curve.coreHair->GetNumStrands() != uint32_t(s.count))
        state.SkipWithError("strands were lost");
    PerStrand(state, s.count);
}

BENCHMARK(BM_CurveStrands)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_CurveRequiredCalls)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));
BENCHMARK(BM_CurvePlainCopy)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(1.0));

} // namespace
