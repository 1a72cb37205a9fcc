// Gradient and spline ports of a node turned into the core curve of a parameter: knot order and
// ranks, the curve kinds a gradient gives, spline points with their flags, tangents and
// interpolation, and the failures that leave the parameter unset.
#include "NodeHost.h"
#include "TemplateGraph.h"

#include "ColorSettings.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "nodes/NGradients.h"
#include "nodes/NNodeSystemClass.h"
#include "nodes/NodeSystem.h"

#include <kxhost/graphtest.h>
#include "support/LogCapture.h"

#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwtest.h>

#include <cmath>
#include <optional>

using namespace zentor;
using namespace templategraph;

namespace {

constexpr const char* kGradientPort = "lorvane4kx.nodes.core.lwramp.gradient";
constexpr const char* kSplinePort = "lorvane4kx.nodes.core.volume.absorption";

// The defaults describe an unbiased linear knot, so a test row names just what it changes. Without
// a colour the "color" member is created but gets no value, which is not the same as storing
// black.
struct Knot {
    std::optional<zentor::Color> colour;
    double position = 0.0;
    double bias = 0.5;
    const char* interpolation = "linearknot";
};

// The interpolation names here belong to splines. "linear" is a spline id, while the gradient's
// counterpart is "linearknot", and neither table knows the other's name.
struct Point {
    double x = 0.0, y = 0.0;
    const char* interpolation = "linear";
    bool lockx = false, locky = false, lockangle = false, locklength = false, breaktangent = false,
         keepvisualangle = false;
    zentor::Vector2 left{}, right{};
};

// Tests build a node in the host's graph, convert one of its ports into a parameter of a core
// shader node, and inspect the curve that parameter then holds. The fixture owns the core nodes
// and checks at the end that no curve outlives them.
class Gradients : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        // The core is reset after the base set-up and before the data path is given, so each test
        // begins with no nodes or curves from another.
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        // The context keeps pointers to fixture members. Tests clear the collector by assigning a
        // new value to it, which leaves its address, and so this pointer, valid.
        context.collector = &collector;
        context.colorConverter = &converter;
        Result<GraphModelRef> made = Nodes()->CreateGraph(nullptr);
        ASSERT_TRUE(made.IsOk());
        graph = *made;
    }
    void TearDown() override
    {
        // The nodes go first because they hold references to their curves. Counting the curves
        // before this release would find the live ones and not the leaked ones.
        for (LWShaderNode* n : nodes)
            LW_ShaderNode_Release(n);
        EXPECT_EQ(LWTest_CurveCount(), 0);
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    LWShaderNode* CoreNode(const char* name, const char* cls)
    {
        LWShaderNode* n = LW_ShaderNode_Get(name, cls);
        EXPECT_NE(n, nullptr);
        // Listing the node hands its release to TearDown, so tests must not release it themselves.
        nodes.push_back(n);
        return n;
    }

    // A node whose gradient port has one child per knot after the variadic port's template entry
    // "#", as the host gives it; each knot's members hold "constant"s.
    GraphNode GradientNode(const std::vector<Knot>& knots)
    {
        // The members are declared without values. Those come later as "constant" attributes,
        // unlike SplineNode, which puts its values into the port defaults, so both places a value
        // can come from are covered.
        const auto knotPort = [](const char* id) {
            return Port(id, "", {},
                        {Port("color", types::kColor), Port("position", types::kFloat), Port("bias", types::kFloat),
                         Port("interpolation", types::kId)});
        };
        // The template entry comes first, ahead of the real knots. A conversion that took it for a
        // knot would find one too many.
        std::vector<PortPrototype> children{knotPort("#")};
        for (size_t i = 0; i < knots.size(); ++i)
            children.push_back(knotPort(GetNumberedId(Int64(i)).GetCString()));
        GraphNode node = AddNode(graph, Template("lorvane4kx.nodes.core.lwramp",
                                                 {Port(kGradientPort, "", {}, std::move(children))}));
        for (size_t i = 0; i < knots.size(); ++i) {
            const GraphNode knot = Child(Child(Inputs(node), kGradientPort), GetNumberedId(Int64(i)).GetCString());
            // A missing colour is left unset, so the reader has to supply its own fallback.
            if (knots[i].colour)
                Store(Child(knot, "color"), graphattr::kConstant, Data(*knots[i].colour));
            Store(Child(knot, "position"), graphattr::kConstant, Data(Float(knots[i].position)));
            Store(Child(knot, "bias"), graphattr::kConstant, Data(Float(knots[i].bias)));
            Store(Child(knot, "interpolation"), graphattr::kConstant, Data(Id(knots[i].interpolation)));
        }
        return node;
    }

    // A node whose spline port's "points" has one child per point; members hold "default"s.
    GraphNode SplineNode(const std::vector<Point>& points)
    {
        std::vector<PortPrototype> children;
        for (const Point& p : points) {
            std::vector<PortPrototype> members = {
                Port("positionx", types::kFloat, Data(Float(p.x))),
                Port("positiony", types::kFloat, Data(Float(p.y))),
                Port("lockx", types::kBool, Data(p.lockx)),
                Port("locky", types::kBool, Data(p.locky)),
                Port("interpolation", types::kId, Data(Id(p.interpolation))),
                Port("tangentleft", types::kVector2, Data(p.left)),
                Port("tangentright", types::kVector2, Data(p.right)),
                Port("breaktangent", types::kBool, Data(p.breaktangent)),
                Port("keepvisualangle", types::kBool, Data(p.keepvisualangle)),
                Port("lockangle", types::kBool, Data(p.lockangle)),
                Port("locklength", types::kBool, Data(p.locklength))};
            // The number is the count before this point is added, so the points are numbered from
            // 0 in the order given. That order need not be the order of their x values.
            children.push_back(Port(GetNumberedId(Int64(children.size())).GetCString(), "", {}, std::move(members)));
        }
        // The points sit one level deeper than gradient knots, in a "points" child of the spline
        // port.
        return AddNode(graph, Template("lorvane4kx.nodes.core.volume",
                                       {Port(kSplinePort, "", {}, {Port("points", "", {}, std::move(children))})}));
    }

    static GraphNode Inputs(const GraphNode& node) { return node.GetInputs().GetValue(); }
    static GraphNode Child(const GraphNode& item, const char* id) { return item.FindChild(Id(id)).GetValue(); }
    static void Store(const GraphNode& port, const char* attribute, Data value)
    {
        ASSERT_TRUE(port.SetValue(Id(attribute), std::move(value)).IsOk()) << attribute;
    }

    // The curve set on the parameter, checked to be the node's own "<node>.<parameter>".
    static LWCurve* SetCurve(LWShaderNode* node, const char* parameter)
    {
        // Null stands for a parameter without a curve. The name is checked just when there is one,
        // so callers assert on the returned pointer before using it.
        LWCurve* curve = nullptr;
        EXPECT_TRUE(node->GetParameterCurve(node->GetParameterIndex(parameter), curve));
        if (curve) {
            EXPECT_EQ(std::string(curve->GetName()), std::string(node->GetName()) + "." + parameter);
        }
        return curve;
    }

    static std::vector<std::string> Interpolations(const LWCurve* curve)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < curve->GetKnotCount(); ++i) {
            float position = 0;
            LWVector4 colour;
            LWString interpolation;
            // The position and colour are fetched because GetKnot delivers them together, but the
            // interpolation type is what the callers compare.
            curve->GetKnot(i, position, colour, interpolation);
            out.push_back(interpolation.str());
        }
        return out;
    }

    // The result tells whether a curve was set on the parameter, not whether the gradient was
    // sound. A gradient with a position that is no number still gives true and an empty curve.
    bool ConvertGradient(LWShaderNode* ramp, const GraphNode& node)
    {
        return ConvertGradientParameter(context, ramp, "gradient", ramp->GetParameterIndex("gradient"), node,
                                        Id(kGradientPort));
    }

    GraphModelRef graph;
    ChangeCollector collector;
    ColorConverter converter;
    MaterialBuildContext context;
    std::vector<LWShaderNode*> nodes;
};

TEST_F(Gradients, InterpolationIdsMapByTheirTables)
{
    // Both functions get the same ids, so every row also checks the fallback of the table that
    // lacks the id. A gradient falls back to NONE and a spline to LINEAR: "cubicknot" is linear
    // for a spline point, and "cubic" is no interpolation for a gradient knot.
    const struct {
        const char* id;
        int32_t knot;
        Int32 point;
    } cases[] = {{"none", GRADIENTKNOT_NONE, CURVEINTERPOLATION_LINEAR},
                 {"linearknot", GRADIENTKNOT_LINEAR, CURVEINTERPOLATION_LINEAR},
                 {"smoothknot", GRADIENTKNOT_SMOOTH, CURVEINTERPOLATION_LINEAR},
                 {"blend", GRADIENTKNOT_BLEND, CURVEINTERPOLATION_LINEAR},
                 {"cubicknot", GRADIENTKNOT_CUBIC, CURVEINTERPOLATION_LINEAR},
                 {"cubicbias", GRADIENTKNOT_CUBICBIAS, CURVEINTERPOLATION_LINEAR},
                 {"cubic", GRADIENTKNOT_NONE, CURVEINTERPOLATION_CUBIC},
                 {"spline", GRADIENTKNOT_NONE, CURVEINTERPOLATION_SPLINE},
                 {"linear", GRADIENTKNOT_NONE, CURVEINTERPOLATION_LINEAR},
                 {"", GRADIENTKNOT_NONE, CURVEINTERPOLATION_LINEAR}};
    for (const auto& c : cases) {
        EXPECT_EQ(GradientKnotInterpolation(Id(c.id)), c.knot) << c.id;
        EXPECT_EQ(SplinePointInterpolation(Id(c.id)), c.point) << c.id;
    }
}

// Knots at equal positions keep their port order; a knot without a colour is black.
TEST_F(Gradients, KnotsSortStablyAndTakeTheirPortValues)
{
    // The positions in port order are 0.5, 0.25, 0.5 and 0.0. The two knots at 0.5 differ in
    // colour and interpolation, so it can be seen which of them comes first after sorting.
    const GraphNode node = GradientNode({{zentor::Color{1, 0, 0}, 0.5, 0.25, "smoothknot"},
                                         {zentor::Color{0, 1, 0}, 0.25},
                                         {std::nullopt, 0.5, 0.5, "cubic"},
                                         {zentor::Color{0, 0, 1}, 0.0}});
    NodeGradientKnots knots;
    ASSERT_TRUE(GraphNodeGetChildren(
                    Child(Inputs(node), kGradientPort),
                    [&](const GraphNode& knot) { return ReadGradientKnot(knots, knot); }, kGraphInputPort)
                    .IsOk());
    ASSERT_TRUE(SortGradientKnots(knots).IsOk());
    // The port has five children, the template entry and four knots. The count of four shows that
    // "#" is not read as a knot.
    ASSERT_EQ(knots.knots.size(), 4u);
    // Sorting leaves `knots` in port order and puts the sorted order into separate rows. The red
    // knot is therefore still at index 0 here.
    EXPECT_EQ(knots.knots[0].colour.x, 1.0f);
    EXPECT_EQ(knots.knots[0].bias, 0.25f);
    EXPECT_EQ(knots.knots[0].interpolation, GRADIENTKNOT_SMOOTH);
    EXPECT_EQ(knots.knots[2].colour.x + knots.knots[2].colour.y + knots.knots[2].colour.z, 0.0f) << "black";
    // The fallback colour is opaque black, with 1 in the fourth component, and not four zeros.
    EXPECT_EQ(knots.knots[2].colour.w, 1.0f);
    EXPECT_EQ(knots.knots[2].interpolation, GRADIENTKNOT_NONE) << "\"cubic\" is no knot interpolation";
    std::vector<int32_t> order;
    for (const NodeGradientRow& row : knots.sorted)
        order.push_back(row.knot);
    // Each row holds the index of its knot: knot 3 at 0.0, knot 1 at 0.25, then knots 0 and 2,
    // which share 0.5 and keep their port order.
    EXPECT_EQ(order, (std::vector<int32_t>{3, 1, 0, 2}));
    // This is the inverse of the order above, from knot to row. Knot 0 is in row 2, knot 1 in row
    // 1, knot 2 in row 3 and knot 3 in row 0.
    EXPECT_EQ(knots.rowMap, (std::vector<int32_t>{2, 1, 3, 0}));
}

// All "none" steps, all unbiased "linearknot" is linear, a mix or no knots at all is sampled.
TEST_F(Gradients, GradientParametersFillTheNodesOwnCurve)
{
    // The second step knot has a bias of 0.2 and the curve stays at two knots, so bias does not
    // matter between steps. Among linear knots one bias of 0.3 is enough to have the gradient
    // sampled into 256 knots.
    const struct {
        const char* what;
        std::vector<Knot> knots;
        // For the sampled cases one entry is listed, so just the first of the 256 knots is checked
        // for its type. The list must not be longer than the curve, since it sets the indices read
        // below.
        std::vector<std::string> interpolations; // of the first knots
        uint32_t count;
    } cases[] = {
        {"step", {{zentor::Color{1, 0, 0}, 0.0, 0.5, "none"}, {zentor::Color{0, 0, 1}, 1.0, 0.2, "none"}},
         {"LW_CURVEINTERPTYPE_STEP", "LW_CURVEINTERPTYPE_STEP"}, 2},
        {"linear", {{zentor::Color{0, 0, 0}, 1.0}, {zentor::Color{0, 0.5, 0}, 0.0}},
         {"LW_CURVEINTERPTYPE_LINEAR", "LW_CURVEINTERPTYPE_LINEAR"}, 2},
        {"biased", {{zentor::Color{0, 0, 0}, 0.0, 0.3}, {zentor::Color{1, 1, 1}, 1.0}},
         {"LW_CURVEINTERPTYPE_SMOOTH"}, 256},
        {"mixed", {{zentor::Color{1, 1, 1}, 0.0}, {zentor::Color{0, 0, 0}, 1.0, 0.5, "none"}},
         {"LW_CURVEINTERPTYPE_SMOOTH"}, 256},
        {"empty", {}, {"LW_CURVEINTERPTYPE_SMOOTH"}, 256},
    };
    // The same shader node serves all the cases, so its curve has to be refilled each time and
    // must not keep knots from the case before, for example when going from 256 knots back to 2.
    LWShaderNode* ramp = CoreNode("ramp", "LWRamp");
    for (const auto& c : cases) {
        // A fresh collector makes the check below speak of this conversion alone.
        collector = ChangeCollector();
        ASSERT_TRUE(ConvertGradient(ramp, GradientNode(c.knots))) << c.what;
        EXPECT_TRUE(collector.HasChanged()) << c.what;
        LWCurve* curve = SetCurve(ramp, "gradient");
        ASSERT_NE(curve, nullptr) << c.what;
        EXPECT_STREQ(curve->GetType(), "LW_CURVETYPE_COLOR") << c.what;
        ASSERT_EQ(curve->GetKnotCount(), c.count) << c.what;
        const std::vector<std::string> got = Interpolations(curve);
        for (size_t i = 0; i < c.interpolations.size(); ++i)
            EXPECT_EQ(got[i], c.interpolations[i]) << c.what << " " << i;
    }
    // The linear case as sorted knots: green at 0, black at 1.
    ASSERT_TRUE(ConvertGradient(ramp, GradientNode(cases[1].knots)));
    LWCurve* curve = SetCurve(ramp, "gradient");
    // The green value falls from 0.5 at 0 to 0 at 1, so the middle gives 0.25. The knots were
    // listed with the one at 1.0 first, so these values also show that they were sorted.
    EXPECT_NEAR(curve->EvaluateColor(0.0f).y, 0.5f, 1e-6f);
    EXPECT_NEAR(curve->EvaluateColor(0.5f).y, 0.25f, 1e-6f);
    EXPECT_NEAR(curve->EvaluateColor(1.0f).y, 0.0f, 1e-6f);
    // The same gradient again changes nothing.
    collector = ChangeCollector();
    // This is a newly built node with equal values, so the comparison must be by content and not
    // by which graph node the gradient comes from.
    ASSERT_TRUE(ConvertGradient(ramp, GradientNode(cases[1].knots)));
    EXPECT_FALSE(collector.HasChanged());
    // Seven conversions have run on this parameter by now. A count of 2 shows that they reuse one
    // curve and that none of them leaves a reference behind.
    EXPECT_EQ(LWTest_CurveRefs("ramp.gradient"), 2) << "the node's registration and its parameter";
}

// A knot position that is not a number fails the conversion: the parameter gets the empty curve
// and the line names the node. Many knots make the sort's order matter too.
TEST_F(Gradients, APositionThatIsNotANumberFailsTheConversion)
{
    LWShaderNode* ramp = CoreNode("ramp", "LWRamp");
    LogCapture log;
    // Attached before the loop, since the error is logged while the conversion runs.
    log.Attach();
    for (const double bad : {std::nan(""), double(INFINITY)}) {
        std::vector<Knot> knots;
        // With 24 knots, those at i = 2, 7, 12, 17 and 22 get the bad position. The others run
        // downwards from 23/23 = 1 to 0, so the input is in reverse order and the bad values are
        // spread among knots that have to move.
        for (int i = 0; i < 24; ++i)
            knots.push_back({zentor::Color{1, 1, 1}, i % 5 == 2 ? bad : (23 - i) / 23.0});
        collector = ChangeCollector();
        // The conversion returns true although the gradient failed, because it does set a curve.
        // The failure shows in the curve having no knots and in the log line.
        EXPECT_TRUE(ConvertGradient(ramp, GradientNode(knots))) << bad;
        LWCurve* curve = SetCurve(ramp, "gradient");
        ASSERT_NE(curve, nullptr) << bad;
        EXPECT_EQ(curve->GetKnotCount(), 0u) << bad;
        EXPECT_EQ(log.Count(LW_LOG_ERROR, "Gradient conversion failed in Shader Node 'ramp'"), 1u) << bad;
        // Without clearing, the second pass would count the line of the first one too and find
        // two.
        log.Clear();
    }
}

TEST_F(Gradients, UnreadableGradientsLeaveTheParameterUnset)
{
    LWShaderNode* ramp = CoreNode("ramp", "LWRamp");
    GraphNode node = GradientNode({{zentor::Color{1, 0, 0}, 0.0}});
    const GraphNode knot = Child(Child(Inputs(node), kGradientPort), GetNumberedId(0).GetCString());
    // A text in the place of a number makes the knot unreadable. This ends differently from a
    // position that is not a number: the conversion returns false and the parameter keeps no curve
    // at all.
    Store(Child(knot, "position"), graphattr::kConstant, Data(std::string("half")));
    EXPECT_FALSE(ConvertGradient(ramp, node));
    EXPECT_FALSE(collector.HasChanged());
    LWCurve* curve = nullptr;
    // The getter itself succeeds for a parameter that has no curve and reports null. So "no curve
    // set" is told by the pointer and not by the return value.
    ASSERT_TRUE(ramp->GetParameterCurve(ramp->GetParameterIndex("gradient"), curve));
    EXPECT_EQ(curve, nullptr);
    // The message should name the type that was wanted, so that the user can tell which kind of
    // value was expected.
    EXPECT_NE(Console().find("float"), std::string::npos) << Console();

    // A knot without its bias member: the lookup's error ends the conversion too.
    const GraphNode bare = AddNode(
        graph, Template("lorvane4kx.nodes.core.lwramp",
                        {Port(kGradientPort, "", {},
                              {Port("_0", "", {},
                                    {Port("color", types::kColor), Port("position", types::kFloat),
                                     Port("interpolation", types::kId)})})}));
    EXPECT_FALSE(ConvertGradient(ramp, bare));
    EXPECT_FALSE(ConvertGradientParameter(context, ramp, "gradient", -1, node, Id(kGradientPort)));
}

TEST_F(Gradients, SplinePointsGiveFlagsTangentsAndInterpolation)
{
    Point locked;
    locked.x = 0.25;
    locked.y = 0.5;
    // Two flags are set and the others left clear, so the sum checked below can come from just one
    // pair of bits.
    locked.lockx = locked.lockangle = true;
    locked.interpolation = "cubic";
    locked.left = {-0.1, 0.2};
    locked.right = {0.3, -0.4};
    Point all;
    all.lockx = all.locky = all.lockangle = all.locklength = all.breaktangent = all.keepvisualangle = true;
    all.interpolation = "spline";
    Point plain;
    // No table knows this id, so the point must fall back to linear.
    plain.interpolation = "bezier";
    const GraphNode node = SplineNode({locked, all, plain});
    CurveData data;
    const GraphNode points = Child(Child(Inputs(node), kSplinePort), "points");
    ASSERT_TRUE(GraphNodeGetChildren(
                    points, [&](const GraphNode& point) { return ReadSplinePoint(data, point); }, kGraphInputPort)
                    .IsOk());
    ASSERT_EQ(data.GetKnotCount(), 3);
    const CurveKnot& k = data.knots[0];
    // 160 is 32 + 128, the bits of the two locks set on this point.
    EXPECT_EQ(k.flags, 160);
    // Points and tangents are two-dimensional in the node and three-dimensional in the curve data.
    // The third component is filled with 0.
    EXPECT_EQ(k.position, ::Vector(0.25, 0.5, 0.0));
    EXPECT_EQ(k.leftTangent, ::Vector(-0.1, 0.2, 0.0));
    EXPECT_EQ(k.rightTangent, ::Vector(0.3, -0.4, 0.0));
    EXPECT_EQ(k.interpolation, CURVEINTERPOLATION_CUBIC);
    // With all six options on, the six bits add up to 1008. None of them may overlap, or the sum
    // would be smaller.
    EXPECT_EQ(data.knots[1].flags, 32 + 64 + 16 + 128 + 256 + 512);
    EXPECT_EQ(data.knots[1].interpolation, CURVEINTERPOLATION_SPLINE);
    EXPECT_EQ(data.knots[2].flags, 0);
    EXPECT_EQ(data.knots[2].interpolation, CURVEINTERPOLATION_LINEAR) << "an unknown id";
    ASSERT_TRUE(ReadSplinePoint(data, GraphNode()).IsOk()) << "a point of no graph is passed over";
    // The invalid point returned OK and added nothing, so a caller that walks over points does not
    // stop at it.
    EXPECT_EQ(data.GetKnotCount(), 3);
}

// Whatever the number of points, the curve has 256 linear float knots at i / 255.
TEST_F(Gradients, CurveParametersAreSampledInto256LinearFloatKnots)
{
    LWShaderNode* volume = CoreNode("vol", "Volume");
    // The index is looked up once and used again for the second node further down, which is of the
    // same class "Volume".
    const int index = volume->GetParameterIndex("absorption");
    ASSERT_GE(index, 0);
    // Listed right to left: the curve orders its points.
    Point high, low;
    high.x = 1.0;
    high.y = 1.0;
    // `low.x` keeps its default of 0, so the curve goes from 0.2 at x = 0 to 1 at x = 1.
    low.y = 0.2;
    // The second list is empty. A spline without points still gives the full 256 knots, all
    // expected at 0, and replaces the curve of the first pass on the same parameter.
    for (const std::vector<Point>& points : {std::vector<Point>{high, low}, std::vector<Point>{}}) {
        const GraphNode node = SplineNode(points);
        collector = ChangeCollector();
        ASSERT_TRUE(ConvertCurveParameter(context, volume, "absorption", index, node, Id(kSplinePort)));
        EXPECT_TRUE(collector.HasChanged());
        LWCurve* curve = SetCurve(volume, "absorption");
        ASSERT_NE(curve, nullptr);
        EXPECT_STREQ(curve->GetType(), "LW_CURVETYPE_FLOAT");
        ASSERT_EQ(curve->GetKnotCount(), 256u);
        // The samples are both ends, the first step and one near the middle. An error in the
        // spacing, such as dividing by 256, would show at 255, where the position has to be
        // exactly 1.
        for (uint32_t i : {0u, 1u, 128u, 255u}) {
            float position = -1;
            LWVector4 value;
            LWString interpolation;
            ASSERT_TRUE(curve->GetKnot(i, position, value, interpolation));
            EXPECT_FLOAT_EQ(position, float(i) / 255.0f);
            EXPECT_EQ(interpolation.str(), "LW_CURVEINTERPTYPE_LINEAR");
            // A straight line between the two points: for i = 128 the position is 128 / 255 =
            // 0.50196 and the value 0.2 + 0.8 * 0.50196 = 0.60157.
            const float expected = points.empty() ? 0.0f : 0.2f + 0.8f * float(i) / 255.0f;
            EXPECT_NEAR(value.x, expected, 1e-5f) << i;
        }
    }

    // A bundle without "points": false, nothing set.
    LWShaderNode* other = CoreNode("vol2", "Volume");
    // The spline port exists here but has no children, so the lookup of "points" is what fails. A
    // "points" child with nothing in it would succeed, as in the second pass above.
    const GraphNode bare = AddNode(graph, Template("lorvane4kx.nodes.core.volume", {Port(kSplinePort)}));
    EXPECT_FALSE(ConvertCurveParameter(context, other, "absorption", index, bare, Id(kSplinePort)));
    LWCurve* curve = nullptr;
    ASSERT_TRUE(other->GetParameterCurve(index, curve));
    EXPECT_EQ(curve, nullptr);
}

} // namespace

// The catalogue's "Volume" node as its template builds it: "absorption" is the host's spline bundle
// with two points, a curve from (0, 0) to (1, 1) with tangents of 0.2, which reaches the core
// as 256 knots; the points' template entry "#" is no point of it.
TEST_F(Gradients, TheVolumeNodeStartsWithTheDefaultCurve)
{
    // The catalogue is created before the node system starts and destroyed after it ends. Keep the
    // two pairs nested this way.
    ASSERT_TRUE(ShaderCatalogue::Create());
    ASSERT_TRUE(NodeSystemStart()) << Console();
    Result<NodeTemplateRef> volume =
        Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), Id("lorvane4kx.nodes.core.volume"));
    ASSERT_TRUE(volume) << volume.GetError().ToString();
    Result<ObjectRef> system = GetNodeSystemClassDeclaration()->Create();
    ASSERT_TRUE(system);
    // Unlike the fixture's graph, which is created with null, this one gets an object of the
    // plugin's own node system class. It is local, so the test can drop it before the node system
    // ends.
    GraphModelRef own = *Nodes()->CreateGraph(*system);
    Result<GraphNode> node = own->AddChild(own->GetRoot(), Id("volume"), *volume);
    ASSERT_TRUE(node) << node.GetError().ToString();
    const GraphNode points = Child(Child(Inputs(*node), kSplinePort), "points");
    ASSERT_TRUE(points.IsValid()) << kxtest::DumpGraph(own);
    std::vector<std::string> ids;
    // Returning true lets the walk go on to the next child. This plain walk also visits the
    // template entry, which is why "#" is in the list expected below.
    ASSERT_TRUE(points.GetChildren([&](const GraphNode& p) -> Result<bool> {
        ids.push_back(p.GetId()->GetString());
        return true;
    }));
    EXPECT_EQ(ids, (std::vector<std::string>{"#", "_0", "_1"}));
    // It reads the "default" attribute with no checks on the way, so it fits points and members
    // known to exist.
    const auto value = [&](const char* point, const char* member) {
        return *Child(Child(points, point), member).GetValue(Id(graphattr::kDefault));
    };
    EXPECT_EQ(value("_0", "tangentleft"), Data(Vector2{-0.2, -0.2}));
    EXPECT_EQ(value("_0", "tangentright"), Data(Vector2{0.2, 0.2}));
    EXPECT_EQ(value("_0", "positionx"), Data(Float(0)));
    EXPECT_EQ(value("_1", "positionx"), Data(Float(1)));
    EXPECT_EQ(value("_1", "positiony"), Data(Float(1)));
    EXPECT_EQ(value("_1", "tangentleft"), Data(Vector2{-0.2, -0.2}));
    EXPECT_EQ(value("#", "tangentleft"), Data(Vector2{0, 0})) << "the template entry keeps the bundle's own";

    // Raised at its start, the curve shows the point, not the template entry at (0, 0).
    Store(Child(Child(points, "_0"), "positiony"), graphattr::kDefault, Data(Float(0.5)));
    LWShaderNode* core = CoreNode("vol", "Volume");
    const int index = core->GetParameterIndex("absorption");
    ASSERT_TRUE(ConvertCurveParameter(context, core, "absorption", index, *node, Id(kSplinePort)));
    LWCurve* curve = SetCurve(core, "absorption");
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->GetKnotCount(), 256u);
    float position = -1;
    LWVector4 first, last;
    LWString interpolation;
    ASSERT_TRUE(curve->GetKnot(0, position, first, interpolation));
    ASSERT_TRUE(curve->GetKnot(255, position, last, interpolation));
    // A value near 0.5 at the first knot shows that the raised point alone decides the start. The
    // last knot stays at the height of the untouched second point.
    EXPECT_NEAR(first.x, 0.5f, 1e-4f);
    EXPECT_NEAR(last.x, 1.0f, 1e-4f);
    // The graph and the node handle are let go while the node system is still running, and the
    // shutdown follows.
    own.reset();
    node = GraphNode();
    NodeSystemEnd();
    ShaderCatalogue::Destroy();
}
