// Colour ramps and curves for the core: host gradients (through the host's value), host curves
// and node gradients into core curves, the node-gradient sampler, noise types, the cached node
// reference and the colour packers.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "ColorSettings.h"
#include "SceneItem.h"
#include "ShaderCurves.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <kxhost/kxd.h>
#include <lw/lwcurve.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Counts change marks and notifications separately, so a test can tell that a node reference used
// the one and not the other.
class CountingRecorder final : public ChangeSink {
public:
    void Notify(bool) override { ++notes; }
    void NotifyBits(uint32_t) override { ++notes; }
    bool HasChanged() const override { return changes > 0; }
    void MarkChanged() override { ++changes; }
    int changes = 0;
    int notes = 0;
};

// The bias and interpolation of a knot shape the segment that starts at it, not the one that ends
// there.
struct Knot {
    float position, value, bias;
    int32_t interpolation;
};

// A node gradient of grey knots in the given (stored) order, with its sorted table and row map.
NodeGradientKnots Node(const std::vector<Knot>& knots)
{
    // The knots keep their stored order, and the two tables lead to and from position order.
    // Positions 0.5, 0, 1 and 0.75 give the sorted knots 1, 0, 3, 2 and, for each stored knot, the
    // rows 1, 0, 3, 2.
    NodeGradientKnots g;
    for (size_t i = 0; i < knots.size(); ++i) {
        const Knot& k = knots[i];
        g.knots.push_back({{k.value, k.value, k.value, 1.0f}, k.bias, k.interpolation});
        g.sorted.push_back({int32_t(i), k.position});
    }
    // Stability matters for knots at the same position: they stay in stored order, and the tests
    // with two knots at one place depend on which comes first.
    std::stable_sort(g.sorted.begin(), g.sorted.end(),
                     [](const NodeGradientRow& a, const NodeGradientRow& b) { return a.position < b.position; });
    g.rowMap.resize(knots.size());
    for (size_t r = 0; r < g.sorted.size(); ++r)
        g.rowMap[size_t(g.sorted[r].knot)] = int32_t(r);
    return g;
}

// Starts the plugin, points the core at its data folder and keeps one core curve for the test to
// fill. The helpers load a host gradient from document text, read a knot of the curve back and
// compare colours. Every test ends with a count of live curves and shader nodes, so a test that
// fetches a curve of its own must release it.
class ShaderCurvesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first, because the core calls below need what it starts.
        PluginFixture::SetUp();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
        curve = LW_Curve_Get("test.gradient");
    }
    void TearDown() override
    {
        LW_Curve_Release(curve);
        // The counts are taken after the shared curve is released and before the base fixture
        // shuts down. Any curve or node still alive here belongs to a test or converter that did
        // not give it back.
        EXPECT_EQ(LWTest_CurveCount(), 0);
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        PluginFixture::TearDown();
    }

    // A host gradient as a document holds it, read through the host's .kxd value.
    std::unique_ptr<kxhost::Document> Document(const std::string& knots)
    {
        std::string error;
        // The knots are the inside of a JSON array, so an empty string gives a gradient without
        // knots. Parameter 9000 is the one GradientOf reads.
        auto doc = kxhost::ReadDocumentText(R"({"kxd": 1, "document": {"params": {"9000": {"gradient": [)" +
                                                knots + "]}}}}",
                                            "g.kxd", error);
        EXPECT_TRUE(doc) << error;
        return doc;
    }
    // The gradient belongs to the document, which must therefore outlive the reference. The
    // function returns a value, so it cannot use a fatal assertion; on failure it records the
    // error and returns an empty gradient instead of following a null pointer.
    static const Gradient& GradientOf(kxhost::Document& doc)
    {
        auto* g = static_cast<const Gradient*>(doc.GetDataInstance()->GetCustomData(9000, CUSTOMDATATYPE_GRADIENT));
        EXPECT_TRUE(g);
        static const Gradient none;
        return g ? *g : none;
    }

    struct CurveKnot {
        float position;
        LWVector4 colour;
        std::string interpolation;
    };
    CurveKnot At(uint32_t i) const
    {
        // Starts from zeros, so a failed read reports the knot index and still returns defined
        // values.
        CurveKnot k{};
        LWString interpolation;
        EXPECT_TRUE(curve->GetKnot(i, k.position, k.colour, interpolation)) << i;
        k.interpolation = interpolation.str();
        return k;
    }
    // Colours may differ by 1e-6 because they pass through float conversions, and the alpha is
    // expected to be 1. Knots with another alpha have to be checked directly.
    static void ExpectColour(const LWVector4& c, const Vector& expected, const std::string& what)
    {
        EXPECT_NEAR(c.x, expected.x, 1e-6) << what;
        EXPECT_NEAR(c.y, expected.y, 1e-6) << what;
        EXPECT_NEAR(c.z, expected.z, 1e-6) << what;
        EXPECT_FLOAT_EQ(c.w, 1.0f) << what;
    }

    LogCapture log;
    LWCurve* curve = nullptr;
    ColorConverter converter; // the default gamma stage (sRGB to linear), no OCIO
};

// A host gradient is written knot for knot only when all knots are step, or all are linear with a
// bias of exactly 0.5. Anything else, including a gradient without knots, is sampled into 256
// smooth knots. The knot count and the interpolation name show which path was taken.
TEST_F(ShaderCurvesTest, HostGradientsBecomeKnotsOnlyForSharedStepOrUnbiasedLinear)
{
    const struct {
        const char* name;
        const char* knots;
        uint32_t count;
        const char* interpolation;
    } cases[] = {
        {"linear, bias 0.5", R"({"color": [1, 0.5, 0], "brightness": 0.5, "position": 1, "interpolation": 3},
                               {"color": [0, 0, 1], "position": 0, "interpolation": 3})",
         2, "LW_CURVEINTERPTYPE_LINEAR"},
        {"one bias 0.5000001", R"({"color": [1, 0.5, 0], "brightness": 0.5, "position": 1, "interpolation": 3},
                                 {"color": [0, 0, 1], "position": 0, "bias": 0.5000001, "interpolation": 3})",
         256, "LW_CURVEINTERPTYPE_SMOOTH"},
        {"all step, any bias", R"({"color": [1, 0, 0], "position": 0.7, "bias": 0.1, "interpolation": 5},
                                 {"color": [0, 1, 0], "position": 0.2, "bias": 0.9, "interpolation": 5},
                                 {"color": [0, 0, 1], "position": 0.4, "interpolation": 5})",
         3, "LW_CURVEINTERPTYPE_STEP"},
        {"mixed interpolations", R"({"position": 0, "interpolation": 3}, {"position": 1, "interpolation": 5})", 256,
         "LW_CURVEINTERPTYPE_SMOOTH"},
        {"cubic", R"({"position": 0, "interpolation": 0}, {"position": 1, "interpolation": 0})", 256,
         "LW_CURVEINTERPTYPE_SMOOTH"},
        {"no knots", "", 256, "LW_CURVEINTERPTYPE_SMOOTH"},
    };
    for (const auto& c : cases) {
        auto doc = Document(c.knots);
        ASSERT_TRUE(doc);
        // A new curve per case, so that each path has to set the type itself.
        LWCurve* fresh = LW_Curve_Get((std::string("test.case.") + c.name).c_str());
        ASSERT_TRUE(GradientToColorCurve(fresh, GradientOf(*doc), converter, doc.get())) << c.name;
        EXPECT_STREQ(fresh->GetType(), "LW_CURVETYPE_COLOR") << c.name;
        ASSERT_EQ(fresh->GetKnotCount(), c.count) << c.name;
        // Lies below every position used, so a first knot at 0 passes the strict comparison. Two
        // of the gradients list their knots out of order, hence the check that the result ascends.
        float last = -1.0f;
        for (uint32_t i = 0; i < c.count; ++i) {
            float position;
            LWVector4 colour;
            LWString interpolation;
            ASSERT_TRUE(fresh->GetKnot(i, position, colour, interpolation));
            EXPECT_EQ(interpolation.str(), c.interpolation) << c.name << " knot " << i;
            EXPECT_LT(last, position) << c.name << " knots ascend, knot " << i;
            last = position;
        }
        LW_Curve_Release(fresh);
    }

    // The two paths agree at the ends: both convert colour x brightness into the render space.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const Vector blue(0, 0, 1);
    // The brightness is applied before the conversion: (1, 0.5, 0) times 0.5 is (0.5, 0.25, 0),
    // which becomes about (0.214, 0.051, 0) in linear light. Converting first and then halving
    // would give different numbers.
    const Vector orange(linear(0.5), linear(0.25), 0);
    // The first case is written as 2 knots and the second, whose bias differs by a hair, as 256
    // samples. Their end knots must still match.
    for (const auto& c : {cases[0], cases[1]}) {
        auto doc = Document(c.knots);
        ASSERT_TRUE(GradientToColorCurve(curve, GradientOf(*doc), converter, doc.get()));
        EXPECT_EQ(At(0).position, 0.0f);
        ExpectColour(At(0).colour, blue, c.name);
        EXPECT_EQ(At(c.count - 1).position, 1.0f);
        ExpectColour(At(c.count - 1).colour, orange, c.name);
    }
    auto none = Document("");
    ASSERT_TRUE(GradientToColorCurve(curve, GradientOf(*none), converter, none.get()));
    ExpectColour(At(128).colour, Vector(), "no knots sample black");
}

TEST_F(ShaderCurvesTest, AGradientTheHostCannotPrepareLeavesNoKnots)
{
    auto doc = Document(R"({"position": 0, "interpolation": 2}, {"position": 1, "interpolation": 2})");
    // Preparation is needed only for sampling. Interpolation 2 takes that path and so must fail,
    // leaving the curve empty rather than half filled.
    host().SetGradientInitRenderFails(true);
    EXPECT_FALSE(GradientToColorCurve(curve, GradientOf(*doc), converter, doc.get()));
    EXPECT_EQ(curve->GetKnotCount(), 0u);
    // Knots written one for one need no preparation.
    auto linear = Document(R"({"position": 0, "interpolation": 3}, {"position": 1, "interpolation": 3})");
    EXPECT_TRUE(GradientToColorCurve(curve, GradientOf(*linear), converter, linear.get()));
    EXPECT_EQ(curve->GetKnotCount(), 2u);
}

// A knot the core cannot place fails either converter, whichever path the knots would take: the
// curve is left without knots.
TEST_F(ShaderCurvesTest, KnotPositionsThatAreNotFiniteFloatsFailTheConversion)
{
    const double nan = std::nan("");
    // -1e39 is a finite double but lies beyond the float range, which ends near 3.4e38, so it has
    // to be caught by looking at the position as a float.
    for (const double bad : {nan, double(INFINITY), -1e39}) {
        // Linear and step would be copied knot for knot and 2 would be sampled, so both paths have
        // to reject the position.
        for (const Int32 interpolation : {3, 5, 2}) {
            Gradient g;
            for (const double position : {0.0, bad, 1.0}) {
                GradientKnot k;
                k.position = position;
                k.interpolation = interpolation;
                g.InsertKnot(k);
            }
            // The curve is given knots beforehand, so the count of 0 proves that the converter
            // removed them and did not just return early.
            curve->SetKnotCount(3);
            EXPECT_FALSE(GradientToColorCurve(curve, g, converter, nullptr)) << bad << " " << interpolation;
            EXPECT_EQ(curve->GetKnotCount(), 0u) << bad << " " << interpolation;
        }
    }
    for (const float bad : {std::nanf(""), float(INFINITY)}) {
        for (const int32_t interpolation : {0, 1, 2}) {
            curve->SetKnotCount(3);
            EXPECT_FALSE(NodeGradientToCurve(
                curve, Node({{0.0f, 0, 0.5f, interpolation}, {bad, 1, 0.5f, interpolation}, {1.0f, 1, 0.5f, interpolation}}),
                converter))
                << bad << " " << interpolation;
            EXPECT_EQ(curve->GetKnotCount(), 0u) << bad << " " << interpolation;
        }
    }
}

// A host curve has no one-for-one path: it is always sampled into 256 linear knots at i / 255. On
// this straight ramp the value equals the position, for example 51 / 255 = 0.2. The colour switch
// changes the type of the curve but not its knots, which hold the value in x and z with alpha 1
// either way.
TEST_F(ShaderCurvesTest, HostCurvesBecome256LinearKnots)
{
    const CurveData ramp({{Vector(0, 0, 0), Vector(), Vector(), CURVEINTERPOLATION_LINEAR, 0},
                          {Vector(1, 1, 0), Vector(), Vector(), CURVEINTERPOLATION_LINEAR, 0}});
    for (bool asColour : {false, true}) {
        CurveDataToCurve(curve, ramp, asColour);
        EXPECT_STREQ(curve->GetType(), asColour ? "LW_CURVETYPE_COLOR" : "LW_CURVETYPE_FLOAT");
        ASSERT_EQ(curve->GetKnotCount(), 256u);
        for (uint32_t i : {0u, 51u, 255u}) {
            const CurveKnot k = At(i);
            EXPECT_FLOAT_EQ(k.position, float(i) / 255.0f);
            EXPECT_NEAR(k.colour.x, float(i) / 255.0f, 1e-6);
            EXPECT_EQ(k.colour.z, k.colour.x);
            EXPECT_EQ(k.colour.w, 1.0f);
            EXPECT_EQ(k.interpolation, "LW_CURVEINTERPTYPE_LINEAR");
        }
    }
}

TEST_F(ShaderCurvesTest, NodeGradientSegmentsAtKnotsAndOutside)
{
    // Step knots stored out of order; knot 0 sits in the middle.
    const NodeGradientKnots g = Node({{0.5f, 1.0f, 0.5f, 0}, {0.0f, 0.25f, 0.5f, 0}, {1.0f, 0.5f, 0.5f, 0},
                                      {0.75f, 0.75f, 0.5f, 0}});
    // A position that falls on a knot can belong to either neighbouring segment. At stored knot 0
    // it belongs to the segment that starts there, at other knots to the one that ends there. That
    // is why 0.75 still shows 1, held from the step knot at 0.5, while 0.8 shows 0.75.
    const struct {
        float x, value;
        const char* why;
    } cases[] = {
        {0.5f, 1.0f, "at knot 0: the segment it starts"},
        {0.75f, 1.0f, "at another knot: the segment ending there"},
        {0.8f, 0.75f, "inside the next segment"},
        {0.0f, 0.25f, "at the first knot"},
        {-1.0f, 0.25f, "before the first knot"},
        {2.0f, 0.5f, "beyond the last knot"},
    };
    for (const auto& c : cases) {
        const GradientSample s = SampleGradient(c.x, g);
        EXPECT_TRUE(s.error.empty()) << c.why;
        EXPECT_FLOAT_EQ(s.colour.x, c.value) << c.why;
        EXPECT_FLOAT_EQ(s.colour.w, 1.0f) << c.why;
    }
    // No knots is not an error: the sample is opaque black with an empty error text.
    const GradientSample empty = SampleGradient(0.5f, NodeGradientKnots());
    EXPECT_TRUE(empty.error.empty());
    EXPECT_EQ(empty.colour.x, 0.0f);
    EXPECT_EQ(empty.colour.w, 1.0f);
}

TEST_F(ShaderCurvesTest, NodeGradientInterpolations)
{
    // From 0 at position 0 to 1 at position 1, by the first knot's mode and bias.
    const struct {
        // Mode 1 is linear. Mode 2 is the smooth step 3t^2 - 2t^3, so 0.25 gives 0.1875 - 0.03125
        // = 0.15625. Mode 3 stays at the start colour until the middle and rises linearly from
        // there, so 0.75 gives 0.5. Mode 4 is Catmull-Rom with the end knots repeated as outer
        // neighbours, which gives 0.203125 at 0.25. Mode 5 is the Bezier, the only one here that
        // leaves the range before the first knot.
        int32_t mode;
        float bias, x, value;
    } cases[] = {
        {1, 0.5f, 0.25f, 0.25f},     {1, 0.25f, 0.25f, 0.5f},      {1, 0.5f, -0.5f, 0.0f},
        {2, 0.5f, 0.25f, 0.15625f},  {2, 0.5f, -0.5f, 0.0f},       {3, 0.5f, 0.25f, 0.0f},
        {3, 0.5f, 0.75f, 0.5f},      {3, 0.5f, -0.5f, 0.0f},       {4, 0.5f, 0.25f, 0.203125f},
        {4, 0.5f, -0.5f, 0.0f},      {5, 0.5f, 0.25f, 0.26171875f}, {5, 0.5f, -0.5f, -0.6875f},
        {1, 0.5f, 1.5f, 1.0f},       {5, 0.5f, 1.5f, 1.0f},
    };
    for (const auto& c : cases) {
        const GradientSample s =
            SampleGradient(c.x, Node({{0.0f, 0.0f, c.bias, c.mode}, {1.0f, 1.0f, 0.5f, c.mode}}));
        EXPECT_TRUE(s.error.empty());
        EXPECT_NEAR(s.colour.x, c.value, 1e-6) << "mode " << c.mode << " bias " << c.bias << " x " << c.x;
    }
    // Cubic segments stay inside their four knots: halfway between two equal knots whose outer
    // neighbours differ, Catmull-Rom alone would overshoot by 0.125.
    for (float outer : {0.0f, 1.0f}) {
        // With outer knots 0 and inner knots 1 the plain spline gives (9 + 9) / 16 = 1.125 in the
        // middle. The result has to be held at 1, and in the mirrored case at 0 instead of -0.125.
        const float inner = 1.0f - outer;
        const GradientSample s = SampleGradient(
            0.5f, Node({{0.0f, outer, 0.5f, 4}, {0.25f, inner, 0.5f, 4}, {0.75f, inner, 0.5f, 4}, {1.0f, outer, 0.5f, 4}}));
        EXPECT_TRUE(s.error.empty());
        EXPECT_FLOAT_EQ(s.colour.x, inner) << "outer knots " << outer;
    }

    // An unknown mode is reported through the error text, and the colour comes back black rather
    // than as one of the knots.
    const GradientSample bad = SampleGradient(0.5f, Node({{0.0f, 0.5f, 0.5f, 7}, {1.0f, 1.0f, 0.5f, 1}}));
    EXPECT_EQ(bad.error, "Unknown gradient interpolation mode.");
    EXPECT_EQ(bad.colour.x, 0.0f);

    // The remap moves the bias to 0.5 and is linear on both sides. With a bias of 0.2, 0.1 becomes
    // 0.5 * 0.1 / 0.2 = 0.25, and 0.6 becomes 0.5 + 0.5 * 0.4 / 0.8 = 0.75. For a bias from 0 to 1
    // the result is held between 0 and 1. The biases 0 and 1 leave one side without width and must
    // not divide by zero.
    const struct {
        float t, bias, value;
    } remaps[] = {{0.25f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.25f}, {0.6f, 0.2f, 0.75f}, {-0.1f, 0.2f, 0.0f},
                  {0.5f, 1.0f, 0.25f},  {1.0f, 1.0f, 1.0f},  {2.0f, 0.2f, 1.0f}, {2.0f, 1.5f, 0.5f},
                  {0.75f, 0.5f, 0.75f}, {0.5f, 0.2f, 0.6875f}, {0.3f, 0.0f, 0.65f}, {2.0f, 1.0f, 1.0f},
                  {-0.25f, 0.0f, 0.0f},  {-1.0f, -0.5f, 0.5f}, {-2.0f, -0.5f, 0.5f}};
    for (const auto& r : remaps)
        EXPECT_FLOAT_EQ(BiasRemap(r.t, r.bias), r.value) << r.t << " " << r.bias;

    // With equal edges the ramp turns into a hard step that is already 1 at the edge itself.
    // Otherwise the result runs from 0 to 1, as in (0.6 - 0.2) / 0.8 = 0.5, and is held at both
    // ends.
    const struct {
        float a, b, x, value;
    } steps[] = {{0.5f, 0.5f, 0.4f, 0.0f}, {0.5f, 0.5f, 0.5f, 1.0f}, {0.2f, 1.0f, 0.6f, 0.5f},
                 {0.2f, 1.0f, 0.1f, 0.0f}, {0.2f, 1.0f, 3.0f, 1.0f}};
    for (const auto& st : steps)
        EXPECT_FLOAT_EQ(LinearStep(st.a, st.b, st.x), st.value) << st.a << " " << st.b << " " << st.x;
}

TEST_F(ShaderCurvesTest, EveryGradientModeAtItsEdges)
{
    // Per mode: one knot, after the last, before the first (negative t), and two knots at one
    // position, evaluated there (index 0 starts its zero-width segment, the higher index ends the
    // segment before it).
    for (int32_t mode = 0; mode <= 5; ++mode) {
        const NodeGradientKnots one = Node({{0.3f, 0.4f, 0.5f, mode}});
        // A single knot has no segment, so its colour holds everywhere and its mode is never used.
        for (float x : {-1.0f, 0.3f, 2.0f})
            EXPECT_FLOAT_EQ(SampleGradient(x, one).colour.x, 0.4f) << "mode " << mode << " one knot at " << x;
        const NodeGradientKnots two = Node({{0.0f, 0.2f, 0.5f, mode}, {1.0f, 0.8f, 0.5f, mode}});
        EXPECT_FLOAT_EQ(SampleGradient(1.5f, two).colour.x, 0.8f) << "mode " << mode;
        // Before the first knot only the Bezier extrapolates; the bias remap clamps the others.
        const float before = SampleGradient(-0.5f, two).colour.x;
        if (mode == 5)
            EXPECT_LT(before, 0.2f);
        else
            EXPECT_FLOAT_EQ(before, 0.2f) << "mode " << mode;
        // Knots 1 and 2 share 0.5: at 0.5 the current knot is knot 0, evaluated at its far end
        // (t = 1), which step holds at knot 0's colour.
        const NodeGradientKnots shared =
            Node({{0.0f, 0.0f, 0.5f, mode}, {0.5f, 0.6f, 0.5f, mode}, {0.5f, 0.9f, 0.5f, mode}, {1.0f, 1.0f, 0.5f, mode}});
        const GradientSample atShared = SampleGradient(0.5f, shared);
        EXPECT_TRUE(atShared.error.empty());
        // Step keeps knot 0's colour up to the far end of its segment, while the other modes have
        // arrived at 0.6, the first of the two knots sharing the position. The 0.9 of the second
        // must not show here.
        EXPECT_FLOAT_EQ(atShared.colour.x, mode == 0 ? 0.0f : 0.6f) << "mode " << mode;
        // Knot 0 and knot 1 both at 0: knot 0 is current at 0, its segment has zero width.
        const NodeGradientKnots front = Node({{0.0f, 0.3f, 0.5f, mode}, {0.0f, 0.7f, 0.5f, mode}, {1.0f, 1.0f, 0.5f, mode}});
        EXPECT_FLOAT_EQ(SampleGradient(0.0f, front).colour.x, 0.3f) << "mode " << mode;
    }

    // A bad mode fails inside its own segment only: not in the segment before it, not as the last
    // knot, not at a zero-width segment.
    const NodeGradientKnots bad = Node({{0.0f, 0.0f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 9}, {1.0f, 1.0f, 0.5f, 9}});
    EXPECT_TRUE(SampleGradient(0.25f, bad).error.empty());
    EXPECT_EQ(SampleGradient(0.75f, bad).error, "Unknown gradient interpolation mode.");
    EXPECT_TRUE(SampleGradient(1.5f, bad).error.empty());
    EXPECT_FLOAT_EQ(SampleGradient(1.5f, bad).colour.x, 1.0f);
    // Knot 0 has the bad mode, but its segment has no width, so there is nothing to interpolate
    // and the mode is not looked at.
    const NodeGradientKnots badAtZeroWidth = Node({{0.5f, 0.5f, 0.5f, 9}, {0.5f, 0.7f, 0.5f, 1}});
    EXPECT_TRUE(SampleGradient(0.5f, badAtZeroWidth).error.empty());
}

// Node gradients follow the same rule as host gradients, with their own mode numbers: all step, or
// all linear with a bias of exactly 0.5, is written knot for knot, and the rest becomes 256 smooth
// knots. Colour and alpha are handled apart, and a sampling error has to empty the curve.
TEST_F(ShaderCurvesTest, NodeGradientsIntoCurves)
{
    const struct {
        const char* name;
        NodeGradientKnots gradient;
        uint32_t count;
        const char* interpolation;
    } cases[] = {
        {"no knots", NodeGradientKnots(), 256, "LW_CURVEINTERPTYPE_SMOOTH"},
        {"all step", Node({{0.6f, 1, 0.1f, 0}, {0.2f, 0, 0.9f, 0}}), 2, "LW_CURVEINTERPTYPE_STEP"},
        {"linear, bias 0.5", Node({{0.6f, 1, 0.5f, 1}, {0.2f, 0, 0.5f, 1}}), 2, "LW_CURVEINTERPTYPE_LINEAR"},
        {"linear, bias off by 2e-7", Node({{0.6f, 1, 0.5f, 1}, {0.2f, 0, 0.5000002f, 1}}), 256,
         "LW_CURVEINTERPTYPE_SMOOTH"},
        {"smooth", Node({{0.0f, 0, 0.5f, 2}, {1.0f, 1, 0.5f, 2}}), 256, "LW_CURVEINTERPTYPE_SMOOTH"},
    };
    for (const auto& c : cases) {
        LWCurve* fresh = LW_Curve_Get((std::string("test.case.") + c.name).c_str());
        ASSERT_TRUE(NodeGradientToCurve(fresh, c.gradient, converter)) << c.name;
        EXPECT_STREQ(fresh->GetType(), "LW_CURVETYPE_COLOR") << c.name;
        ASSERT_EQ(fresh->GetKnotCount(), c.count) << c.name;
        float p0, p1;
        LWVector4 colour;
        LWString interpolation;
        ASSERT_TRUE(fresh->GetKnot(0, p0, colour, interpolation));
        EXPECT_EQ(interpolation.str(), c.interpolation) << c.name;
        ASSERT_TRUE(fresh->GetKnot(1, p1, colour, interpolation));
        // The written gradients store the knot at 0.6 before the one at 0.2, so this holds only if
        // they go out in sorted order.
        EXPECT_LT(p0, p1) << c.name;
        LW_Curve_Release(fresh);
    }
    ASSERT_TRUE(NodeGradientToCurve(curve, NodeGradientKnots(), converter));
    ExpectColour(At(200).colour, Vector(), "no knots: black, alpha 1");

    // Written knots take their row's knot, through OCIO only (no gamma stage), alpha kept.
    NodeGradientKnots stepped = Node({{0.6f, 0.5f, 0.5f, 0}, {0.2f, 0.25f, 0.5f, 0}});
    // The knot stored first sits at 0.6 and becomes the second curve knot, so the half alpha must
    // turn up at index 1. A mix-up of stored and sorted order would put it at index 0.
    stepped.knots[0].colour.w = 0.5f;
    ASSERT_TRUE(NodeGradientToCurve(curve, stepped, converter));
    ASSERT_EQ(curve->GetKnotCount(), 2u);
    EXPECT_EQ(At(0).position, 0.2f);
    // The grey stays at 0.25. A host gradient would have it converted from sRGB, to about 0.051.
    EXPECT_EQ(At(0).colour.x, 0.25f);
    EXPECT_EQ(At(0).colour.w, 1.0f);
    EXPECT_EQ(At(1).position, 0.6f);
    EXPECT_EQ(At(1).colour.x, 0.5f);
    EXPECT_EQ(At(1).colour.w, 0.5f);
    // Samples keep theirs too: alpha rises from 0 to 1 along a smooth segment of constant grey.
    NodeGradientKnots smooth = Node({{0.0f, 0.5f, 0.5f, 2}, {1.0f, 0.5f, 0.5f, 2}});
    smooth.knots[0].colour.w = 0.0f;
    ASSERT_TRUE(NodeGradientToCurve(curve, smooth, converter));
    ASSERT_EQ(curve->GetKnotCount(), 256u);
    EXPECT_EQ(At(0).colour.x, 0.5f);
    EXPECT_EQ(At(0).colour.w, 0.0f);
    EXPECT_EQ(At(255).colour.w, 1.0f);

    // The curve still holds 256 knots from the conversion above, so the count of 0 shows that the
    // failure clears it. The sampler's error text also has to reach the host console.
    EXPECT_FALSE(NodeGradientToCurve(curve, Node({{0.0f, 0, 0.5f, 9}, {1.0f, 1, 0.5f, 9}}), converter));
    EXPECT_EQ(curve->GetKnotCount(), 0u);
    EXPECT_NE(host().ConsoleText().find("Unknown gradient interpolation mode."), std::string::npos);
}

TEST_F(ShaderCurvesTest, NoiseTypesAndPackers)
{
    // The core number is the host number less 2000 for the known types. Others give 1, both
    // outside the range and in a gap such as 2018, which does not become 18. The shader node input
    // index follows the same mapping.
    const struct {
        int32_t host;
        uint32_t core;
    } noise[] = {{2001, 1}, {2017, 17}, {2018, 1}, {2019, 19}, {2033, 33}, {2034, 1}, {2000, 1}, {0, 1}, {-2017, 1}};
    for (const auto& n : noise) {
        EXPECT_EQ(ToCoreNoiseType(n.host), n.core) << n.host;
        EXPECT_EQ(ToShaderNodeInputIndex(n.host), n.core) << n.host;
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each channel is held between 0 and 1, multiplied by 255 and cut, not rounded: 0.5 gives
    // 127.5 and so 127. The first float goes into the lowest byte, which makes alpha the leading
    // byte of the hex number.
    const float four[16] = {1.5f, -2.0f, 0.5f, 1.0f, 0, 0, 0, 0, nan, 0.999f, 1.0f / 255.0f, 0.2f, 1, 1, 1, 1};
    const std::array<uint32_t, 4> packed = PackFourColorsRGBA8(four);
    EXPECT_EQ(packed[0], 0xff7f00ffu); // bytes 255, 0, 127, 255 in float order
    EXPECT_EQ(packed[1], 0u);
    EXPECT_EQ(packed[2], 0x3301fe00u); // NaN 0, 0.999 truncates to 254, 1/255 to 1, 0.2 to 51
    EXPECT_EQ(packed[3], 0xffffffffu);
    // One colour at a time packs the same.
    EXPECT_EQ(PackColorRGBA8({1.5f, -2.0f, 0.5f, 1.0f}), packed[0]);
    EXPECT_EQ(PackColorRGBA8({nan, 0.999f, 1.0f / 255.0f, 0.2f}), packed[2]);
    const float two[8] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f};
    // 0.25 * 255 = 63.75 gives 0x3f and 0.75 * 255 = 191.25 gives 0xbf, so packing two colours
    // cuts the same way as packing four.
    EXPECT_EQ(PackColorsRGBA8(two), (std::array<uint32_t, 2>{0xffbf7f3fu, 0x7f0000ffu}));

    // The root is taken of alpha as well: 0.04 becomes 0.2.
    const LWVector4 root = SqrtRGBA({0.25f, 0.0f, 1.0f, 0.04f});
    EXPECT_FLOAT_EQ(root.x, 0.5f);
    EXPECT_EQ(root.y, 0.0f);
    EXPECT_FLOAT_EQ(root.z, 1.0f);
    EXPECT_FLOAT_EQ(root.w, 0.2f);
}

// A node reference keeps one node along with the class and name it was fetched by. Asking again
// with the same pair returns the held node without another fetch or reference, and a different
// pair releases the old node. The recorder is marked once per replacement, and it may be null.
TEST_F(ShaderCurvesTest, NodeRefFetchesOncePerClassAndName)
{
    CountingRecorder recorder;
    {
        // The inner scope ends the reference's life before the last check, so that its destructor
        // is tested too.
        ShaderNodeRef ref;
        LWShaderNode* a = ref.Get("TextureSampler", "ref.a", &recorder);
        ASSERT_TRUE(a);
        EXPECT_EQ(ref.Get("TextureSampler", "ref.a", &recorder), a);
        EXPECT_EQ(LWTest_ShaderNodeRefs("ref.a"), 1);
        EXPECT_EQ(recorder.changes, 1);

        ASSERT_TRUE(ref.Get("TextureSampler", "ref.b", &recorder));
        EXPECT_EQ(LWTest_ShaderNodeRefs("ref.a"), 0) << "the replaced node is released";
        EXPECT_EQ(recorder.changes, 2);
        ASSERT_TRUE(ref.Get("Light", "ref.b.light", nullptr));
        EXPECT_EQ(LWTest_ShaderNodeRefs("ref.b"), 0);

        // A failed fetch still replaces what was held: the reference becomes empty, one assertion
        // is logged and the change is recorded. The count goes from 2 to 3 because the Light
        // fetched before it was given no recorder.
        EXPECT_EQ(ref.Get("NoSuchClass", "ref.c", &recorder), nullptr);
        EXPECT_FALSE(ref);
        EXPECT_EQ(log.Assertions(), 1u);
        EXPECT_EQ(recorder.changes, 3);
        // The reference can be used again after a failure.
        ASSERT_TRUE(ref.Get("Light", "ref.d", nullptr));
    }
    EXPECT_EQ(LWTest_ShaderNodeRefs("ref.d"), 0) << "the reference owns its node";
    // Replacing a node marks a change only. Telling others about it is left to the caller, so no
    // notification may have been sent.
    EXPECT_EQ(recorder.notes, 0);
}

} // namespace
