// A graph material's translation: the collection behind the output node, the output slots and
// material id, the refusals (nothing connected, a second output node, a loop, no usable graph),
// core node names, reuse and recreation of core nodes, every source type, and texture
// parameters of files that cannot be found.
#include "GraphTestSupport.h"
#include "support/CoreNodeValues.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderGraph.h"
#include "ShaderInfo.h"
#include "base/Names.h"

#include <kxhost/document.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using corenode::Link;
using kxhost::GraphNode;

// The fixture takes a node graph through the two steps of its translation and compares the
// resulting core nodes with the host nodes they came from. PrepareGraph collects what lies behind
// the output node into levels and gives each collected node an index; BuildShaderGraph then fills
// the instance's node list, where the same index finds the core node. Building therefore needs a
// successful preparation first. The graph, frame, change collector and instance are shared by both
// steps through the build context, and they last for a whole test, so a second build in one test
// starts from the first one's core nodes.
class ShaderGraphTest : public GraphNodeFixture {
protected:
    void SetUp() override
    {
        GraphNodeFixture::SetUp();
        data.nodeMaster = master;
        data.valid = true;
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        // The context points at the fixture's own members, so a test can change the frame or
        // assign a new collector and the next build sees it without wiring the context again.
        context.document = &doc();
        context.material = material;
        context.collector = &collector;
        context.frame = &frame;
        context.colorConverter = &frame.colorConverter;
        context.instance = &instance;
        instance.index = 0;
    }
    void TearDown() override
    {
        // The graph and the instance let go of their core nodes before the count below. A test
        // that takes references of its own, or makes core nodes directly, has to release them
        // itself or that count is not 0.
        graph.Reset();
        instance.Release();
        data.nodeMaster = nullptr; // the host's, not the data's
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        GraphNodeFixture::TearDown();
    }

    GraphNode* Shader(const char* name, const char* cls = "GraphTestShader")
    {
        GraphNode* n = MakeShader(cls, name);
        // The host node's name goes into the core node's name, and CoreName reads it back from the
        // node, so it must be set before a build.
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    bool Prepare() { return graph.PrepareGraph(data, frame); }
    // A failed preparation stops here, and nothing is built from a graph that was refused.
    bool PrepareAndBuild() { return Prepare() && graph.BuildShaderGraph(context); }
    LWShaderNode* CoreOf(HostGraphNode* n)
    {
        const int32_t index = graph.FindNodeIndex(n);
        // Null has two meanings here: the node was not collected and has index -1, or its slot
        // exists but holds no core node, as for the output node.
        return index >= 0 && size_t(index) < instance.nodes.size() ? instance.nodes[size_t(index)].node : nullptr;
    }
    std::string CoreName(HostGraphNode* n, const std::string& id)
    {
        // The 0 is the index of the fixture's instance and the prefix is the one set in the frame;
        // both must match SetUp or the names compared will differ.
        return ComposeMaterialName(n->GetName().ToUtf8(), material, 0, id, "doc:");
    }

    GraphMaterial data;
    ShaderGraph graph;
    FrameInfo frame;
    ChangeCollector collector;
    SceneMaterialInstance instance;
    MaterialBuildContext context;
};

TEST_F(ShaderGraphTest, PrepareRecordsTheOutputsAndTheMaterialId)
{
    // surface and volume <- A <- B, slot 5 <- B; B also feeds A twice over.
    GraphNode* out = Make(ID_GV_OUTPUT, "Output");
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* loose = Shader("Loose");
    // An output slot is the input port's id less 10000, so these three wires fill slots 0, 3 and
    // 5.
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(a, 50000, out, 10003));
    ASSERT_TRUE(Wire(b, 50000, out, 10005));
    ASSERT_TRUE(Wire(b, 50000, a, 10001));
    out->GetOperatorContainer()->SetInt32(OUTPUTNODE_SETTING, 7);

    ASSERT_TRUE(Prepare());
    // The output, A and B are counted; Loose leads nowhere and is left out. B is wired to the
    // output directly too, but it must come before A, so three nodes take three levels with the
    // output in the last.
    EXPECT_EQ(graph.nodeCount, 3u);
    ASSERT_EQ(graph.levels.size(), 3u);
    EXPECT_EQ(graph.levels.levels.back().front()->node.legacy, out);
    EXPECT_EQ(graph.materialId, 7);
    // The output has index 0 although it stands in the last level, so an index says nothing about
    // build order.
    EXPECT_EQ(graph.FindNodeIndex(out), 0);
    EXPECT_EQ(graph.FindNodeIndex(loose), -1);

    struct Case {
        int32_t slot;
        HostGraphNode* node; // null: no output
    } cases[] = {{0, a}, {1, nullptr}, {2, nullptr}, {3, a}, {4, nullptr}, {5, b}, {6, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        MaterialOutput output;
        ASSERT_EQ(graph.GetOutput(c.slot, output), c.node != nullptr);
        if (c.node) {
            EXPECT_EQ(output.nodeIndex, graph.FindNodeIndex(c.node));
            EXPECT_EQ(output.outputName, "outColor");
        }
    }
}

TEST_F(ShaderGraphTest, PrepareRefusesGraphsItCannotBuildAndForgetsTheLastOne)
{
    GraphNode* out = Make(ID_GV_OUTPUT, "Output");
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Prepare());

    // Each undo must leave a graph that can be prepared again, because the next round starts by
    // asserting just that.
    struct Case {
        const char* what;
        std::function<void()> apply, undo;
    } cases[] = {
        {"nothing connected", [&] { out->GetPortById(GVPORT_INPUT, 10000)->Connect(nullptr); },
         [&] { ASSERT_TRUE(Wire(a, 50000, out, 10000)); }},
        {"only a host node connected",
         [&] { ASSERT_TRUE(Wire(Make(GVconstant, "Constant"), 1, out, 10000)); },
         [&] { ASSERT_TRUE(Wire(a, 50000, out, 10000)); }},
        {"a second output node in the graph",
         [&] { ASSERT_TRUE(Wire(Make(ID_GV_OUTPUT, "Second"), 50000, a, 10000)); },
         [&] { a->GetPortById(GVPORT_INPUT, 10000)->Connect(nullptr); }},
        {"a loop", // the host refuses looping wires, so they are laid by hand
         [&] {
             // B feeds A over a normal wire, and only the way back from A to B is laid by hand.
             // The undo cuts that second wire alone, so B stays connected to A in the later cases.
             ASSERT_TRUE(Wire(b, 50000, a, 10000));
             auto* bIn = b->GetPortById(GVPORT_INPUT, 10000) ? b->GetPortById(GVPORT_INPUT, 10000)
                                                              : b->AddPort(GVPORT_INPUT, 10000);
             bIn->SetSource(a->GetPortById(GVPORT_OUTPUT, 50000));
         },
         [&] { b->GetPortById(GVPORT_INPUT, 10000)->SetSource(nullptr); }},
        {"the last evaluation failed", [&] { data.valid = false; }, [&] { data.valid = true; }},
        {"no node master", [&] { data.nodeMaster = nullptr; }, [&] { data.nodeMaster = master; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Preparing a good graph first fills the map and the levels, so finding them empty
        // afterwards shows that the failure cleared them.
        ASSERT_TRUE(Prepare());
        // This test gives the output node no material id, so a value other than 0 is put in by
        // hand to make the reset visible.
        graph.materialId = 3;
        c.apply();
        EXPECT_FALSE(Prepare());
        EXPECT_TRUE(graph.nodeMap.empty());
        EXPECT_TRUE(graph.levels.empty());
        EXPECT_EQ(graph.nodeCount, 0u);
        EXPECT_EQ(graph.materialId, 0) << "the failure resets the material";
        MaterialOutput output;
        EXPECT_FALSE(graph.GetOutput(0, output));
        c.undo();
    }
    EXPECT_TRUE(Prepare());
}

TEST_F(ShaderGraphTest, BuildMakesOneLinkedCoreNodePerRecordNamedByIdOrIndex)
{
    // out <- A.strength <- B, A.base_color <- a host-shader wrapper.
    GraphNode* out = Make(ID_GV_OUTPUT, "Output");
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, a, 10001));
    ASSERT_TRUE(Wire(wrapper, KXSHADERNODE_OUTPUT, a, 10000));

    for (Int32 kind : {FRAME_FINAL, FRAME_MATERIAL_PREVIEW}) {
        SCOPED_TRACE(kind);
        // The second round builds into the instance the first one filled, so it also checks that
        // the core nodes go by the new names. A final frame names them by the node's marker, a
        // material preview by the index in the graph.
        frame.frameKind = kind;
        ASSERT_TRUE(PrepareAndBuild());
        // The output, A, B and the wrapper have a slot each. The output's stays null, which keeps
        // the indices of graph and instance the same.
        ASSERT_EQ(instance.nodes.size(), 4u);
        EXPECT_EQ(CoreOf(out), nullptr) << "the output node has no core node";
        const auto id = [&](HostGraphNode* n) {
            return kind == FRAME_MATERIAL_PREVIEW ? std::to_string(graph.FindNodeIndex(n)) : UniqueIdHex(n->GetMarker());
        };
        LWShaderNode* coreA = CoreOf(a);
        LWShaderNode* coreB = CoreOf(b);
        ASSERT_TRUE(coreA && coreB && CoreOf(wrapper));
        EXPECT_EQ(coreA->GetName(), CoreName(a, id(a)));
        EXPECT_EQ(coreB->GetName(), CoreName(b, id(b)));
        // A link reads as the source's core name, a dot and the output's name. Port 10001 of A is
        // its strength and port 10000 its base_color.
        EXPECT_EQ(Link(coreA, "strength"), CoreName(b, id(b)) + ".outColor");
        EXPECT_EQ(Link(coreA, "base_color"), std::string(CoreOf(wrapper)->GetName()) + ".outColor");
    }
    EXPECT_EQ(log.Assertions(), 0u);
}

TEST_F(ShaderGraphTest, AnAddedNodeRecreatesEveryCoreNodeAndAnUnchangedGraphKeepsThem)
{
    GraphNode* out = Make(ID_GV_OUTPUT, "Output");
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, a, 10001));
    ASSERT_TRUE(PrepareAndBuild());
    // Held here, the old nodes stay alive, so a new node cannot come back at an old address.
    const std::vector<LWShaderNode*> held = {CoreOf(a), CoreOf(b)};
    for (LWShaderNode* n : held) {
        ASSERT_TRUE(n);
        // These references are given back by the loop at the end of the test.
        n->AddRef();
    }

    // The first build reported its new nodes as changes; a fresh collector leaves only what the
    // second build reports.
    collector = ChangeCollector();
    ASSERT_TRUE(PrepareAndBuild());
    EXPECT_EQ(CoreOf(a), held[0]);
    EXPECT_EQ(CoreOf(b), held[1]);
    EXPECT_FALSE(collector.HasChanged());

    // C is wired to B alone. A keeps its own inputs, yet it must get a new core node as well.
    ASSERT_TRUE(Wire(Shader("C"), 50000, b, 10001));
    ASSERT_TRUE(PrepareAndBuild());
    EXPECT_EQ(instance.nodes.size(), 4u);
    for (HostGraphNode* n : {static_cast<HostGraphNode*>(a), static_cast<HostGraphNode*>(b)}) {
        ASSERT_TRUE(CoreOf(n));
        // Both old addresses are compared, so a core node handed from A to B or the other way
        // round would be noticed too.
        EXPECT_NE(CoreOf(n), held[0]);
        EXPECT_NE(CoreOf(n), held[1]);
    }
    EXPECT_TRUE(collector.HasChanged());
    for (LWShaderNode* n : held)
        LW_ShaderNode_Release(n);
}

TEST_F(ShaderGraphTest, NodesOfOtherInstancesTakeTheBaseValues)
{
    GraphNode* out = Make(ID_GV_OUTPUT, "Output");
    GraphNode* a = Shader("A");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    // The parameter's position in the shader's GUI info is also its index in the evaluated values,
    // which lets the test set a value without running the graph.
    int position = -1;
    ASSERT_TRUE(ShaderInfo::FindParamByName(ShaderInfo::GetGUIInfo("GraphTestShader"), "label", &position, nullptr));
    DataOf<ShaderNodeData>(a)->state.evaluatedValues.SetString(position, HostString("base"));
    ASSERT_TRUE(PrepareAndBuild());

    SceneMaterialInstance second;
    second.index = 1;
    // From here the build writes to the second instance and has the first as its base.
    context.instance = &second;
    context.baseInstance = &instance;
    // The node's own value now differs from the one the base was built with, so the label read
    // below tells which of the two was used.
    DataOf<ShaderNodeData>(a)->state.evaluatedValues.SetString(position, HostString("changed"));
    ASSERT_TRUE(graph.BuildShaderGraph(context));
    ASSERT_EQ(second.nodes.size(), instance.nodes.size());
    // The graph was not prepared again, so the index is valid for both instances.
    LWShaderNode* node = second.nodes[size_t(graph.FindNodeIndex(a))].node;
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetName(), ComposeMaterialName("A", material, 1, UniqueIdHex(a->GetMarker()), "doc:"));
    EXPECT_EQ(corenode::String(node, "label"), "base");
    // This instance belongs to the test, and TearDown releases only the fixture's.
    second.Release();
}

TEST_F(ShaderGraphTest, AMissingTextureReachesTheCoreOnlyWhenTheRenderStopsOnMissingFiles)
{
    const std::string missing = (std::filesystem::temp_directory_path() / "lwkx-no-such-texture.png").string();
    for (bool abortOnMissing : {false, true}) {
        SCOPED_TRACE(abortOnMissing);
        log.Clear();
        // The setting is stored inverted: true means the render goes on when a file is missing.
        frame.notRenderSetting20302 = !abortOnMissing;
        LWShaderNode* sampler = LW_ShaderNode_Get("m.sampler", "TextureSampler");
        ASSERT_TRUE(sampler);
        SetTextureParameter(sampler, "tex0", HostPath(missing.c_str()), HostString(), HostString(), 0, context);
        const std::string line = "ShaderNode m.sampler: Param tex0: Texture '" + missing + "' Not Found";
        // The warning is expected once in both rounds; only the error below depends on the
        // setting.
        EXPECT_EQ(log.Count(LW_LOG_WARNING, line), 1u);
        // Only a render that stops on missing files hands the core the path, which it then fails to read.
        EXPECT_EQ(log.Count(LW_LOG_ERROR, "Texture '" + missing + "'"), abortOnMissing ? 1u : 0u);
        LW_ShaderNode_Release(sampler);
    }
}

} // namespace
