// The environment's placement and texture colour adjustments and the noise's global scale, set
// after a node's ports: rotations and their order, the slots that have values, bad values, and
// the scene scale's legacy mode.
#include "NodeHost.h"
#include "TemplateGraph.h"

#include "ColorSettings.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "base/MatrixMath.h"
#include "nodes/NShaderSpecials.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <cstdio>

using namespace zentor;
using namespace templategraph;

namespace {

std::string EnvPort(const std::string& name)
{
    return "lorvane4kx.nodes.core.environment." + name;
}

// Each test gets a core node, applies the specials from a graph node built here, and reads the
// core node's parameters back. The context holds pointers to the fixture's own collector and
// frame, so a test can change either between two calls and the next call sees it.
class ShaderSpecials : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        LWTest_Reset();
        // The path is set after the reset and before any test asks for a core node.
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        context.collector = &collector;
        context.frame = &frame;
        Result<GraphModelRef> made = Nodes()->CreateGraph(nullptr);
        // A failed assertion in SetUp keeps the test body from running, so the tests can use graph
        // without checking it.
        ASSERT_TRUE(made.IsOk());
        graph = *made;
    }
    void TearDown() override
    {
        // The nodes are given back before the core's test state is reset and before the host is
        // torn down.
        for (LWShaderNode* n : nodes)
            LW_ShaderNode_Release(n);
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    // Each node taken here is remembered in nodes and released by TearDown, so a test must not
    // release it itself.
    LWShaderNode* CoreNode(const char* name, const char* cls)
    {
        LWShaderNode* n = LW_ShaderNode_Get(name, cls);
        EXPECT_NE(n, nullptr);
        nodes.push_back(n);
        return n;
    }

    // An environment node with the given ports (id without the node prefix) holding values.
    GraphNode EnvironmentNode(const std::vector<std::pair<std::string, Data>>& ports)
    {
        std::vector<PortPrototype> inputs;
        for (const auto& [name, value] : ports) {
            const std::string id = EnvPort(name);
            // The port's type is taken from the value, not from the port's name. A string stored
            // under rotation_y therefore makes a string port, which is how the wrong-kind test
            // gets its bad input.
            inputs.push_back(Port(id.c_str(), value.GetTypeId().GetCString(), value));
        }
        return AddNode(graph, Template("lorvane4kx.nodes.core.environment", std::move(inputs)));
    }

    // The order matters to the callers: rotation_y is at index 1 and the matrix is last, so a test
    // can spoil one rotation by index or drop the placement with pop_back. Angles are in degrees.
    static std::vector<std::pair<std::string, Data>> Placement(double x, double y, double z, const zentor::Matrix& m)
    {
        return {{"rotation_x", Data(Float(x))}, {"rotation_y", Data(Float(y))}, {"rotation_z", Data(Float(z))},
                {"placementmatrix", Data(m)}};
    }

    static LWMatrix4x4 MatrixOf(LWShaderNode* node, const char* name)
    {
        LWMatrix4x4 m;
        EXPECT_TRUE(node->GetParameterMatrix(node->GetParameterIndex(name), m)) << name;
        return m;
    }

    // The comparison has a tolerance because the rotations go through float sines and cosines: the
    // cosine of 90 degrees comes out near -4e-8, not as 0.
    static void ExpectMatrix(const LWMatrix4x4& got, const LWMatrix4x4& expected, const char* what)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got.m[r][c], expected.m[r][c], 1e-6f) << what << " (" << r << "," << c << ")";
    }

    GraphModelRef graph;
    ChangeCollector collector;
    FrameInfo frame;
    MaterialBuildContext context;
    // References that TearDown releases, in the order they were taken.
    std::vector<LWShaderNode*> nodes;
};

// A placement of offset (1, 2, 3) with its axes turned: x -> y, y -> -x.
zentor::Matrix TurnedPlacement()
{
    zentor::Matrix m;
    // The offset comes first, then the x, y and z axes, three numbers each: 1, 2, 3 is the offset
    // and 0, 1, 0 the x axis. The host matrix in the placement test spells out the same values by
    // name and must be kept equal.
    const Float v[12] = {1, 2, 3, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 12; ++i)
        m.v[i] = v[i];
    return m;
}

// The same core node is used for three placements in a row, which also shows that each one
// replaces the last: if they accumulated, the 90 degree result would still carry the turned axes
// and the offset of the first.
TEST_F(ShaderSpecials, EnvironmentPlacementIsTheConvertedMatrixThenRotationsXYZ)
{
    const zentor::Matrix placed = TurnedPlacement();
    ::Matrix host;
    host.off = ::Vector(1, 2, 3);
    host.v1 = ::Vector(0, 1, 0);
    host.v2 = ::Vector(-1, 0, 0);
    host.v3 = ::Vector(0, 0, 1);
    const LWMatrix4x4 converted = HostMatrixToLW(host);

    LWShaderNode* env = CoreNode("env", "Environment");
    ApplyShaderClassSpecials(env, nullptr, EnvironmentNode(Placement(0, 0, 0, placed)), context);
    ExpectMatrix(MatrixOf(env, "placementMatrix"), converted, "rotations 0, 0, 0");
    EXPECT_TRUE(collector.HasChanged());

    // 90 degrees about x alone takes the unit placement's y row onto +z.
    ApplyShaderClassSpecials(env, nullptr, EnvironmentNode(Placement(90, 0, 0, zentor::Matrix())), context);
    const LWMatrix4x4 rx = MatrixOf(env, "placementMatrix");
    // A turn about x has its cosine at [1][1], its sine at [1][2] and the negated sine at [2][1].
    // For 90 degrees these are 0, 1 and -1, and the two signs together fix the direction of the
    // turn.
    EXPECT_NEAR(rx.m[1][0], 0.0f, 1e-6f);
    EXPECT_NEAR(rx.m[1][1], 0.0f, 1e-6f);
    EXPECT_NEAR(rx.m[1][2], 1.0f, 1e-6f);
    EXPECT_NEAR(rx.m[2][1], -1.0f, 1e-6f);

    // x, then y, then z, after the placement.
    ApplyShaderClassSpecials(env, nullptr, EnvironmentNode(Placement(30, 45, 60, placed)), context);
    LWMatrix4x4 expected = converted;
    // Degrees become radians in double and are narrowed to float afterwards: 30, 45 and 60 give
    // about 0.5236, 0.7854 and 1.0472.
    const float angles[3] = {float(30 * 0.017453292519943295), float(45 * 0.017453292519943295),
                             float(60 * 0.017453292519943295)};
    // Only the four elements in each rotation's plane are written below, so the default matrix has
    // to be the identity.
    LWMatrix4x4 r[3];
    r[0].m[1][1] = std::cos(angles[0]), r[0].m[1][2] = std::sin(angles[0]);
    r[0].m[2][1] = -std::sin(angles[0]), r[0].m[2][2] = std::cos(angles[0]);
    // The signs are mirrored compared with x and z: a positive turn about y takes the x row
    // towards -z and the z row towards +x.
    r[1].m[0][0] = std::cos(angles[1]), r[1].m[0][2] = -std::sin(angles[1]);
    r[1].m[2][0] = std::sin(angles[1]), r[1].m[2][2] = std::cos(angles[1]);
    r[2].m[0][0] = std::cos(angles[2]), r[2].m[0][1] = std::sin(angles[2]);
    r[2].m[1][0] = -std::sin(angles[2]), r[2].m[1][1] = std::cos(angles[2]);
    // The product so far stays the left operand, giving placement, x, y, z. Rotations do not
    // commute, so with three different angles another order would give another matrix.
    for (const LWMatrix4x4& m : r)
        expected.Multiply(expected, m);
    ExpectMatrix(MatrixOf(env, "placementMatrix"), expected, "x y z");

    // Without the placement port nothing is placed; the texture adjustments still run.
    LWShaderNode* other = CoreNode("env2", "Environment");
    auto ports = Placement(90, 0, 0, placed);
    // This removes the matrix, the last port, and leaves the 90 degree rotation, showing that
    // rotations alone place nothing.
    ports.pop_back();
    ports.push_back({"tex0_exp", Data(Float(1))});
    ports.push_back({"tex0_hue", Data(Float(0))});
    ports.push_back({"tex0_sat", Data(Float(100))});
    ApplyShaderClassSpecials(other, nullptr, EnvironmentNode(ports), context);
    ExpectMatrix(MatrixOf(other, "placementMatrix"), LWMatrix4x4(), "unplaced");
    EXPECT_EQ(LWTest_ColorAdjustCalls().size(), 1u);
}

// Only the slots whose exposure, hue and saturation all have values get their effects matrix,
// from the core's adjustment of (hue, saturation, 100, exposure).
TEST_F(ShaderSpecials, EnvironmentTextureSlotsWithValuesGetTheirAdjustment)
{
    // Makes the three ports of one texture slot, such as tex3_exp, tex3_hue and tex3_sat for 3.
    // The pairs copy the names into strings, so the local buffers may end with the call.
    const auto slot = [](int n, double e, double h, double s) {
        char exp[16], hue[16], sat[16];
        std::snprintf(exp, sizeof exp, "tex%d_exp", n);
        std::snprintf(hue, sizeof hue, "tex%d_hue", n);
        std::snprintf(sat, sizeof sat, "tex%d_sat", n);
        return std::vector<std::pair<std::string, Data>>{
            {exp, Data(Float(e))}, {hue, Data(Float(h))}, {sat, Data(Float(s))}};
    };
    // Slots 0 and 3 are filled and those between are not, so the handling has to go on past a slot
    // that lacks values.
    std::vector<std::pair<std::string, Data>> ports = slot(0, 1.5, 30, 50);
    for (auto& p : slot(3, -1, 90, 100))
        ports.push_back(p);
    ports.push_back({"tex1_exp", Data(Float(2))}); // slot 1 has no hue or saturation
    LWShaderNode* env = CoreNode("env", "Environment");
    ApplyShaderClassSpecials(env, nullptr, EnvironmentNode(ports), context);

    // This is a copy, taken before the expected matrices are computed below, so those direct calls
    // cannot add to the count.
    const std::vector<LWTestColorAdjustCall> calls = LWTest_ColorAdjustCalls();
    ASSERT_EQ(calls.size(), 2u);
    // Exact comparison works here because 30, 50, 1.5 and the other inputs have exact float
    // values.
    EXPECT_EQ(calls[0].hue, 30.0f);
    EXPECT_EQ(calls[0].saturation, 50.0f);
    EXPECT_EQ(calls[0].saturationScale, 100.0f);
    EXPECT_EQ(calls[0].exposure, 1.5f);
    EXPECT_EQ(calls[1].hue, 90.0f);
    EXPECT_EQ(calls[1].exposure, -1.0f);
    ExpectMatrix(MatrixOf(env, "effectsMatrix0"), LW_ColorAdjustMatrix_Unpack(LW_ComputeColorAdjustMatrix(30, 50, 100, 1.5f)),
                 "slot 0");
    ExpectMatrix(MatrixOf(env, "effectsMatrix3"), LW_ColorAdjustMatrix_Unpack(LW_ComputeColorAdjustMatrix(90, 100, 100, -1)),
                 "slot 3");
    // Slot 1 has an exposure only, slots 2 and 4 have no ports at all. Both cases leave the matrix
    // at the identity.
    for (const char* untouched : {"effectsMatrix1", "effectsMatrix2", "effectsMatrix4"})
        ExpectMatrix(MatrixOf(env, untouched), LWMatrix4x4(), untouched);
}

// A value of the wrong kind ends the environment's handling where it is met.
TEST_F(ShaderSpecials, EnvironmentValuesOfTheWrongKindEndTheHandling)
{
    auto ports = Placement(0, 0, 0, TurnedPlacement());
    // Index 1 is rotation_y. The x rotation before it and the matrix after it are good, yet the
    // node stays unplaced.
    ports[1].second = Data(std::string("ninety"));
    // Slot 0 is complete, so the missing adjustment can only come from the early end.
    ports.push_back({"tex0_exp", Data(Float(1))});
    ports.push_back({"tex0_hue", Data(Float(0))});
    ports.push_back({"tex0_sat", Data(Float(100))});
    LWShaderNode* env = CoreNode("env", "Environment");
    ApplyShaderClassSpecials(env, nullptr, EnvironmentNode(ports), context);
    ExpectMatrix(MatrixOf(env, "placementMatrix"), LWMatrix4x4(), "not placed");
    EXPECT_TRUE(LWTest_ColorAdjustCalls().empty()) << "the adjustments after it are not made";
    EXPECT_FALSE(collector.HasChanged());
}

// The legacy case runs first, while the parameters and the collector are still untouched. In it
// both scales stay at 0.1; outside it both become 10. The node has no ports, so the frame's mode
// alone makes the difference.
TEST_F(ShaderSpecials, NoiseScaleOutsideTheLegacySceneScaleOnly)
{
    LWShaderNode* noise = CoreNode("noise", "ZentorNoise");
    const GraphNode node = AddNode(graph, Template("lorvane4kx.nodes.core.zentornoise", {}));
    const auto scales = [&]() {
        // Both start at 0, which no expectation below accepts, so a failed read cannot pass for a
        // scale.
        float obj = 0, world = 0;
        noise->GetParameterFloat(noise->GetParameterIndex("legacy_globalscale_obj"), obj);
        noise->GetParameterFloat(noise->GetParameterIndex("legacy_globalscale_world"), world);
        return std::pair<float, float>(obj, world);
    };
    frame.sceneScale.legacyMode = true;
    ApplyShaderClassSpecials(noise, nullptr, node, context);
    EXPECT_EQ(scales(), (std::pair<float, float>(0.1f, 0.1f)));
    EXPECT_FALSE(collector.HasChanged());
    frame.sceneScale.legacyMode = false;
    ApplyShaderClassSpecials(noise, nullptr, node, context);
    EXPECT_EQ(scales(), (std::pair<float, float>(10.0f, 10.0f)));
    EXPECT_TRUE(collector.HasChanged());

    // Other classes keep what they have, also with the environment's ports.
    LWShaderNode* thru = CoreNode("thru", "EnvThru");
    // The collector already reports a change from the noise, so it is replaced. Assigning to the
    // same object keeps the context's pointer to it valid.
    collector = ChangeCollector();
    ApplyShaderClassSpecials(thru, nullptr, EnvironmentNode(Placement(90, 0, 0, TurnedPlacement())), context);
    EXPECT_FALSE(collector.HasChanged());
}

} // namespace
