// Curves of the core stand-in, and the host's gradient and curve values.
#include <gtest/gtest.h>

#include <kx/curve.h>
#include <kx/gradient.h>
#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Checks how colours and floats are looked up by position, first in the core's named,
// reference-counted curves, then in the host's gradients and curve data. Each fixture resets its
// side's shared state around a test, and the host fixture also attaches and detaches the runtime's
// table. Host values come from small JSON documents or are built in code, and written documents
// must read back equal. A gradient gives colours only between InitRender and FreeRender, and
// SrgbToLinear supplies the expected linear values independently of the host.
double SrgbToLinear(double v)
{
    // Dark values lie on a straight line and the rest on a power curve. For example, 0.5 gives
    // (0.555 / 1.055)^2.4, about 0.214.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Curves are kept by name across the process. A failed ASSERT returns before the test's
// LW_Curve_Release, so the reset on both sides keeps a left-over reference out of the next test's
// counts.
class CoreCurves : public ::testing::Test {
protected:
    void SetUp() override { LWTest_Reset(); }
    void TearDown() override { LWTest_Reset(); }
};

TEST_F(CoreCurves, KnotsSurviveTheTypeAndRefusedKnotsChangeNothing)
{
    // Asking for the same name again returns the same object and adds a reference, so this test
    // owes two releases at its end.
    LWCurve* curve = LW_Curve_Get("ramp");
    ASSERT_TRUE(curve);
    EXPECT_EQ(LW_Curve_Get("ramp"), curve);
    EXPECT_EQ(LWTest_CurveRefs("ramp"), 2);
    EXPECT_STREQ(curve->GetType(), "");
    // A curve with neither type nor knots still answers, with opaque black.
    const LWVector4 empty = curve->EvaluateColor(0.5f);
    EXPECT_EQ((std::array{empty.x, empty.y, empty.z, empty.w}), (std::array{0.0f, 0.0f, 0.0f, 1.0f}));

    // Count before type, as the gradient converters set them; a knot needs a type first.
    curve->SetKnotCount(2);
    EXPECT_FALSE(curve->SetColorKnot(0, 0.0f, {1, 1, 1, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_COLOR"));
    EXPECT_TRUE(curve->SetColorKnot(0, 0.0f, {0.2f, 0.4f, 0.6f, 1.0f}, "LW_CURVEINTERPTYPE_LINEAR"));
    EXPECT_TRUE(curve->SetColorKnot(1, 1.0f, {0.6f, 0.8f, 1.0f, 0.0f}, "LW_CURVEINTERPTYPE_LINEAR"));
    // With a count of 2 only indices 0 and 1 exist, and a knot beyond them is refused instead of
    // growing the curve. The calls after it fail on an unknown interpolation, a float knot on a
    // colour curve and an unknown type.
    EXPECT_FALSE(curve->SetColorKnot(2, 0.5f, {1, 1, 1, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    EXPECT_FALSE(curve->SetColorKnot(1, 0.5f, {1, 1, 1, 1}, "LW_CURVEINTERPTYPE_BOGUS"));
    EXPECT_FALSE(curve->SetFloatKnot(1, 0.5f, 1.0f, "LW_CURVEINTERPTYPE_LINEAR"));
    EXPECT_FALSE(curve->SetType("LW_CURVETYPE_VECTOR"));
    // Three of the refused calls aimed at knot 1 or at the type. A partial write by any of them
    // would move the midpoint away from (0.2 + 0.6) / 2 = 0.4 in x and (1 + 0) / 2 = 0.5 in w.
    const LWVector4 mid = curve->EvaluateColor(0.5f);
    EXPECT_FLOAT_EQ(mid.x, 0.4f);
    EXPECT_FLOAT_EQ(mid.w, 0.5f);

    // Changing the type keeps the knots. Read as floats they give the first colour channel, so the
    // midpoint is 0.4 again.
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_FLOAT"));
    ASSERT_EQ(curve->GetKnotCount(), 2u);
    EXPECT_FLOAT_EQ(curve->EvaluateFloat(0.5f), 0.4f);
    curve->SetKnotCount(0);
    EXPECT_FLOAT_EQ(curve->EvaluateFloat(0.5f), 0.0f);

    // The first release leaves the curve alive for the second reference, and only the last one
    // removes it.
    LW_Curve_Release(curve);
    EXPECT_EQ(LWTest_CurveCount(), 1);
    LW_Curve_Release(curve);
    EXPECT_EQ(LWTest_CurveCount(), 0);
    EXPECT_EQ(LW_Curve_Get(""), nullptr);
}

TEST_F(CoreCurves, EvaluatesByPositionWithEachSegmentsInterpolation)
{
    LWCurve* curve = LW_Curve_Get("c");
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_FLOAT"));
    // Stored out of order, two knots sharing position 0.5 (index order decides).
    curve->SetKnotCount(5);
    // By position the knots run 1, 0, 3, 4, 2. Knot 0 ends the smooth segment at value 1 and knot
    // 3 starts the next at 0.5, so the curve jumps at 0.5 and knot 0's STEP governs a segment of
    // no length.
    ASSERT_TRUE(curve->SetFloatKnot(0, 0.5f, 1.0f, "LW_CURVEINTERPTYPE_STEP"));
    ASSERT_TRUE(curve->SetFloatKnot(1, 0.0f, 0.0f, "LW_CURVEINTERPTYPE_SMOOTH"));
    ASSERT_TRUE(curve->SetFloatKnot(2, 1.0f, 0.0f, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_TRUE(curve->SetFloatKnot(3, 0.5f, 0.5f, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_TRUE(curve->SetFloatKnot(4, 0.75f, 0.25f, "LW_CURVEINTERPTYPE_LINEAR"));
    // At 0.25, halfway along the first segment, the spline gives (-0 + 9 * 0 + 9 * 1 - 0.5) / 16 =
    // 0.53125, where a linear blend would give 0.5. The missing neighbour before the first knot
    // repeats that knot's value.
    const struct {
        float x, value;
    } cases[] = {
        {-1.0f, 0.0f},  // level before the first knot
        {0.25f, 0.53125f}, // Catmull-Rom from 0 towards 1 (neighbours 0 and 0.5)
        {0.5f, 0.5f},   // the later of the two knots at 0.5 starts the segment
        {0.625f, 0.375f}, // linear from 0.5 to 0.25
        {0.875f, 0.125f},
        {2.0f, 0.0f},   // level after the last
    };
    for (const auto& c : cases)
        EXPECT_NEAR(curve->EvaluateFloat(c.x), c.value, 1e-6f) << "x " << c.x;
    // A step holds its own value right up to the next knot at 0.75. Were the segment still linear,
    // 0.74 would give 0.26.
    ASSERT_TRUE(curve->SetFloatKnot(3, 0.5f, 0.5f, "LW_CURVEINTERPTYPE_STEP"));
    EXPECT_FLOAT_EQ(curve->EvaluateFloat(0.74f), 0.5f);
    LW_Curve_Release(curve);
}

// A knot position that is not a number leaves the knots without an order; every lookup still
// answers one of the knots' colours (or a blend of two), wherever it falls.
TEST_F(CoreCurves, PositionsThatAreNotNumbersKeepLookupsOnTheKnots)
{
    const float nan = std::nanf("");
    // Ordered comparisons with NaN are false, so a sort or search can go astray differently
    // depending on where the NaN stands: last, first, in the middle, everywhere or twice at the
    // end.
    const std::vector<std::vector<float>> layouts = {
        {0.0f, 0.5f, nan}, {nan, 0.0f, 1.0f}, {0.0f, nan, 1.0f}, {nan, nan}, {0.0f, 0.5f, nan, nan}};
    LWCurve* curve = LW_Curve_Get("c");
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_COLOR"));
    for (const char* interpolation : {"LW_CURVEINTERPTYPE_LINEAR", "LW_CURVEINTERPTYPE_STEP"}) {
        for (const auto& positions : layouts) {
            // The same curve serves each layout. Setting the count and then every index below it
            // leaves no knot from the layout before.
            curve->SetKnotCount(uint32_t(positions.size()));
            for (uint32_t i = 0; i < positions.size(); ++i) {
                // Values run from 1/n to 1, so three knots hold 1/3, 2/3 and 1. None is 0, which
                // lets the lower bound catch a lookup that falls back to black.
                const float v = float(i + 1) / float(positions.size());
                ASSERT_TRUE(curve->SetColorKnot(i, positions[i], {v, v, v, 1.0f}, interpolation));
            }
            for (float x : {-1.0f, 0.25f, 0.7f, 2.0f, nan}) {
                const LWVector4 c = curve->EvaluateColor(x);
                // A NaN colour fails here as well, since it is neither above nor below a bound.
                EXPECT_GE(c.x, 1.0f / float(positions.size())) << interpolation << " x " << x;
                EXPECT_LE(c.x, 1.0f) << interpolation << " x " << x;
            }
        }
    }
    LW_Curve_Release(curve);
}

// The runtime is one shared object, so it is reset before its table is attached. Afterwards the
// table is detached first, and only then is the runtime reset.
class HostValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
    }
    void TearDown() override
    {
        kx::AttachHost(nullptr);
        Runtime().Reset();
    }

    // Wraps the given members in the smallest document around them. The text must be the inside of
    // a JSON object, without its braces. A failed read is only noted and returns null, so callers
    // assert on the result before using it.
    static std::unique_ptr<Document> Read(const std::string& params)
    {
        std::string error;
        auto doc = ReadDocumentText(R"({"kxd": 1, "document": {"params": {)" + params + "}}}", "g.kxd", error);
        EXPECT_TRUE(doc) << error;
        return doc;
    }
    // The cast is right only because the same call asks for the gradient type. Tests check the
    // pointer for null and use it while the document is alive.
    static const Gradient* GradientOf(Document& doc)
    {
        return static_cast<const Gradient*>(doc.GetDataInstance()->GetCustomData(9000, CUSTOMDATATYPE_GRADIENT));
    }
};

// The knot at position 1 is listed first on purpose: GetKnot keeps the document's order, while
// sampling has to go by position.
constexpr const char* kGradient = R"("9000": {"gradient": [
    {"color": [1, 0.5, 0], "brightness": 0.5, "position": 1, "interpolation": 3},
    {"color": [0, 0, 0.2], "position": 0, "bias": 0.25, "interpolation": 3}]})";

TEST_F(HostValues, GradientsSampleInTheRendersSpace)
{
    auto doc = Read(kGradient);
    ASSERT_TRUE(doc);
    const Gradient* stored = GradientOf(*doc);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->GetKnotCount(), 2);
    EXPECT_EQ(stored->GetKnot(1).bias, 0.25);
    EXPECT_EQ(stored->GetKnot(0).color, Vector(1, 0.5, 0));
    {
        std::string error;
        auto written = ReadDocumentText(WriteDocumentText(*doc), "w.kxd", error);
        ASSERT_TRUE(written) << error;
        ASSERT_TRUE(GradientOf(*written));
        EXPECT_TRUE(stored->Equals(*GradientOf(*written)));
    }

    // Preparation is done on a copy, because the document's own gradient is only reachable as
    // const.
    Gradient g = *stored;
    EXPECT_EQ(g.ColorAt(1.0), Vector()); // not prepared
    // The document's defaults: sRGB input under linear workflow, so samples are linearised.
    ASSERT_TRUE(g.InitRender(InitRenderStruct(doc.get())));
    // Past the last knot its colour holds. Red is 1 * 0.5 = 0.5 and green 0.5 * 0.5 = 0.25, each
    // decoded from sRGB after the brightness is applied.
    const Vector last = g.ColorAt(2.0);
    EXPECT_NEAR(last.x, SrgbToLinear(0.5), 1e-12); // colour x brightness, then linear
    EXPECT_NEAR(last.y, SrgbToLinear(0.25), 1e-12);
    // Bias 0.25: the halfway colour lies a quarter in.
    EXPECT_NEAR(g.ColorAt(0.25).z, SrgbToLinear(0.1), 1e-12);
    g.FreeRender();
    EXPECT_EQ(g.ColorAt(1.0), Vector());

    // Linear input colours under linear workflow, and no document, are delivered as they are.
    auto linear = Read(std::string(R"("2101": 1, )") + kGradient);
    // Parameter 2101 makes this document's input linear, so red stays 0.5 instead of becoming
    // about 0.214. A gradient that was freed can be prepared again.
    ASSERT_TRUE(g.InitRender(InitRenderStruct(linear.get())));
    EXPECT_NEAR(g.ColorAt(1.0).x, 0.5, 1e-12);
    // Preparing again without FreeRender in between must also succeed. Blue runs from 0.2 down to
    // 0, and the bias puts its halfway value 0.1 at x 0.25.
    ASSERT_TRUE(g.InitRender(InitRenderStruct(nullptr)));
    EXPECT_NEAR(g.ColorAt(0.25).z, 0.1, 1e-12);
    g.FreeRender();

    Runtime().SetGradientInitRenderFails(true);
    // A failed InitRender leaves the gradient unprepared, so sampling gives black just as it does
    // after FreeRender.
    EXPECT_FALSE(g.InitRender(InitRenderStruct(doc.get())));
    EXPECT_EQ(g.ColorAt(1.0), Vector());

    std::string error;
    // A knot without a position fails the whole read, and the error names the missing member.
    EXPECT_FALSE(ReadDocumentText(R"({"kxd": 1, "document": {"params": {"1": {"gradient": [{"bias": 0.5}]}}}})",
                                  "bad.kxd", error));
    EXPECT_NE(error.find("\"position\""), std::string::npos) << error;
}

// A knot position that is not a number leaves the prepared knots unordered; samples still come
// from the knots, wherever x falls.
TEST_F(HostValues, GradientPositionsThatAreNotNumbersKeepSamplesOnTheKnots)
{
    const double nan = std::nan("");
    const std::vector<std::vector<double>> layouts = {{0.0, 0.5, nan}, {nan, 0.0, 1.0}, {0.0, nan, 1.0}, {nan, nan}};
    for (Int32 interpolation : {GRADIENT_INTERPOLATION_LINEARKNOT, GRADIENT_INTERPOLATION_CUBICKNOT}) {
        for (const auto& positions : layouts) {
            Gradient g;
            for (size_t i = 0; i < positions.size(); ++i) {
                GradientKnot k;
                // As with the core curves, the lowest knot value is 1/n, so the black of an
                // unprepared gradient would fall below the bound.
                const double v = double(i + 1) / double(positions.size());
                k.color = Vector(v, v, v);
                k.position = positions[i];
                k.interpolation = interpolation;
                g.InsertKnot(k);
            }
            ASSERT_TRUE(g.InitRender(InitRenderStruct(nullptr)));
            for (double x : {-1.0, 0.25, 0.7, 2.0, nan}) {
                const Vector c = g.ColorAt(x);
                EXPECT_GE(c.x, 1.0 / double(positions.size())) << interpolation << " x " << x;
                EXPECT_LE(c.x, 1.0) << interpolation << " x " << x;
            }
            g.FreeRender();
        }
    }
}

TEST_F(HostValues, CurveDataEvaluatesEachSegmentByItsFirstKnot)
{
    // Sorted by x the knots stand at 0 (spline), 1 (linear), 2 (step) and 3, so evaluation cannot
    // rely on the listed order.
    CurveData curve({{Vector(1, 0, 0), Vector(), Vector(), CURVEINTERPOLATION_LINEAR, 0},
                     {Vector(0, 1, 0), Vector(), Vector(0.1, 0, 0), CURVEINTERPOLATION_SPLINE, 0},
                     {Vector(2, 1, 0), Vector(), Vector(), CURVEINTERPOLATION_STEP, 0},
                     {Vector(3, 0, 0), Vector(), Vector(), CURVEINTERPOLATION_LINEAR, 0}});
    // At 0.25 the spline falls from 1 to 0 with flat tangents: 1 - 3 * 0.0625 + 2 * 0.015625 =
    // 0.84375. The 0.1 in x on that knot does not shift it. At 2.5 the step still holds 1, and
    // outside the knots the end values hold.
    const struct {
        double x, y;
    } cases[] = {{-1, 1}, {0.5, 0.5}, {0.25, 0.84375}, {1.5, 0.5}, {2.5, 1}, {4, 0}};
    for (const auto& c : cases) {
        const Vector p = curve.Evaluate(c.x);
        EXPECT_EQ(p.x, c.x);
        EXPECT_NEAR(p.y, c.y, 1e-12) << "x " << c.x;
    }
    // A curve without knots gives 0 instead of failing.
    EXPECT_EQ(CurveData().Evaluate(0.5).y, 0.0);

    // As a document value: read, written and read again unchanged.
    auto doc = Read(R"("9001": {"curve": [{"position": [0, 1], "right": [0.1, 0.2, 0], "interpolation": 0},
                                          {"position": [1, 0.5], "left": [-0.1, 0, 0], "flags": 2}]})");
    ASSERT_TRUE(doc);
    auto* read = static_cast<const CurveData*>(doc->GetDataInstance()->GetCustomData(9001, CUSTOMDATATYPE_CURVE));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->GetKnotCount(), 2);
    EXPECT_EQ(read->knots[0].rightTangent, Vector(0.1, 0.2, 0));
    EXPECT_EQ(read->knots[1].leftTangent, Vector(-0.1, 0, 0));
    EXPECT_EQ(read->knots[1].flags, 2);
    std::string error;
    auto written = ReadDocumentText(WriteDocumentText(*doc), "w.kxd", error);
    ASSERT_TRUE(written) << error;
    auto* again = static_cast<const CurveData*>(written->GetDataInstance()->GetCustomData(9001, CUSTOMDATATYPE_CURVE));
    ASSERT_TRUE(again);
    EXPECT_TRUE(read->Equals(*again));
}

// An edit empties the curve, inserts knots that take their index until the edit is finished, and
// finishing orders them by x (equal x in insertion order).
TEST_F(HostValues, CurveEditsInsertKnotsAndFinishingOrdersThemByX)
{
    // Starts with three knots so that ClearKnots has something to remove.
    CurveData curve = CurveData::WithKnots(3);
    curve.ClearKnots();
    EXPECT_EQ(curve.GetKnotCount(), 0);
    // The returned index is the insertion position, not the place by x: 0.25 gets index 1 although
    // it lies before 0.75.
    EXPECT_EQ(curve.InsertKnot(0.75, 1.0, CURVEKNOT_LOCKX), 0);
    EXPECT_EQ(curve.InsertKnot(0.25, 0.5, 0), 1);
    EXPECT_EQ(curve.InsertKnot(0.75, 0.0, CURVEKNOT_LOCKANGLE), 2);
    ASSERT_NE(curve.GetKnot(1), nullptr);
    EXPECT_EQ(curve.GetKnot(1)->interpolation, CURVEINTERPOLATION_SPLINE);
    EXPECT_EQ(curve.GetKnot(1)->leftTangent, Vector(0, 0, 0));
    // A new knot starts as a spline with zero tangents. This change is made by index before the
    // knot moves, and must travel with it to index 0.
    curve.GetKnot(1)->interpolation = CURVEINTERPOLATION_LINEAR;
    EXPECT_EQ(curve.GetKnot(3), nullptr);
    // Indices handed out earlier no longer hold after this call. The flags tell the two knots at
    // 0.75 apart and show that the one inserted first stays first.
    curve.FinishEdit(0);
    ASSERT_EQ(curve.GetKnotCount(), 3);
    EXPECT_EQ(curve.knots[0].position, Vector(0.25, 0.5, 0));
    EXPECT_EQ(curve.knots[0].interpolation, CURVEINTERPOLATION_LINEAR);
    EXPECT_EQ(curve.knots[1].flags, CURVEKNOT_LOCKX);
    EXPECT_EQ(curve.knots[2].flags, CURVEKNOT_LOCKANGLE);
    // Halfway from 0.5 at x 0.25 to 1.0 at x 0.75 is 0.75. Had the other knot at 0.75 come first,
    // the result would be 0.25.
    EXPECT_DOUBLE_EQ(curve.Evaluate(0.5).y, 0.75);
}

} // namespace
