// Node and port ids of the core's shader classes and the registry that maps them back, built
// from a catalogue and through the node system's start and end.
#include "NodeHost.h"
#include "TemplateGraph.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include "ShaderCatalogue.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NOSLNode.h"
#include "nodes/NPresetWatcher.h"
#include "nodes/NodeSystem.h"

#include <cstring>

using namespace zentor;
using namespace templategraph;

namespace {

// Checks that shader classes, their parameters and their outputs get the expected node and port
// ids, and that the registry maps those ids back to the catalogue's own objects. A test first
// points the core at a fixture folder and creates the catalogue. It then fills a local registry
// directly, or goes through the shared one, which CreateNodeShaderRegistry or the node system's
// start sets up and the free lookup functions read. Problems that are reported instead of returned
// are measured as a growing count of assertion texts in the console. Registry entries are compared
// by address with catalogue objects, so the catalogue has to outlive the registry.
class NodeShaderRegistryTest : public NodeHostTest {
protected:
    // The path is set before Create, which reads the catalogue from it. The ASSERT leaves only
    // this helper, so a failed Create is recorded but the calling test carries on.
    void UseCatalogue(const char* fixture)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/" + fixture));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    // Teardown runs from user to owner: the node system ends first, then the shared registry goes,
    // and only then the catalogue whose objects it points to. FreeNodeShaderRegistry is also
    // called after tests that never made a shared registry or whose start failed.
    void TearDown() override
    {
        if (m_started)
            NodeSystemEnd();
        FreeNodeShaderRegistry();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }
    // Searches by display title, not by class name, and returns the first match. Without a package
    // the loop does not run. A miss records a non-fatal failure and returns null, so callers have
    // to check the pointer before using it.
    static const LWShaderGUIInfo* ClassNamed(const char* title)
    {
        const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
        for (int i = 0; package && i < package->GetClassCount(); ++i)
            if (std::strcmp(package->GetClass(i)->GetTitle(), title) == 0)
                return package->GetClass(i);
        ADD_FAILURE() << title;
        return nullptr;
    }
    // Counts over the whole console text, so one value means little alone. Tests take a count
    // before a step and compare it afterwards, which gives the number of reports that step made.
    static size_t Assertions()
    {
        const std::string text = Console();
        size_t count = 0;
        for (size_t at = text.find("Assertion failed"); at != std::string::npos;
             at = text.find("Assertion failed", at + 1))
            ++count;
        return count;
    }

    // True only while a test has a started node system of its own. If an ASSERT leaves the test
    // early, TearDown sees the flag and ends the system.
    bool m_started = false;
};

TEST_F(NodeShaderRegistryTest, IdsOfClassesParametersAndOutputs)
{
    UseCatalogue("registry");
    NodeShaderRegistry registry;
    BuildNodeShaderRegistry(registry);

    const LWShaderGUIInfo* blender = ClassNamed("LW Displacement Blender");
    const LWShaderGUIInfo* material = ClassNamed("LW Material");
    const LWShaderGUIInfo* upper = ClassNamed("LW Mix Upper");
    ASSERT_TRUE(blender && material && upper);

    // The rule on one input: letters become lower case, the space and the slash each become an
    // underscore, and the result follows the prefix "lorvane4kx.nodes.core.".
    EXPECT_EQ(ShaderClassNodeId("Displacement Blender/Legacy"), "lorvane4kx.nodes.core.displacement_blender_legacy");
    // "MIX" and "Mix" share one id; the class listed first stays.
    const std::map<std::string, const LWShaderGUIInfo*> classes = {
        {"lorvane4kx.nodes.core.displacement_blender_legacy", blender},
        {"lorvane4kx.nodes.core.material", material},
        {"lorvane4kx.nodes.core.mix", upper}};
    // The map values are pointers, so this compares identity: "mix" must lead to the class titled
    // "LW Mix Upper" itself, not to an equal-looking one. Comparing whole maps also rules out
    // extra entries.
    EXPECT_EQ(registry.classes, classes);

    // Table: port id -> (class, parameter index); "tex0_color" comes after "Tex0 Color" and loses.
    const struct {
        const char* portId;
        const LWShaderGUIInfo* cls;
        int param;
    } params[] = {
        {"lorvane4kx.nodes.core.displacement_blender_legacy.base_input", blender, 0},
        {"lorvane4kx.nodes.core.material.tex0_color", material, 0},
        {"lorvane4kx.nodes.core.mix.amount", upper, 0},
    };
    // The loop below only looks up the listed rows; the size check is what shows that the losing
    // duplicate added no fourth entry.
    EXPECT_EQ(registry.parameters.size(), std::size(params));
    for (const auto& row : params) {
        SCOPED_TRACE(row.portId);
        auto found = registry.parameters.find(row.portId);
        ASSERT_NE(found, registry.parameters.end());
        // Both directions are checked for each row: id to parameter here, parameter to id on the
        // next line.
        EXPECT_EQ(found->second, row.cls->GetParam(row.param));
        EXPECT_EQ(registry.parameterIds.at(row.cls->GetParam(row.param)), row.portId);
    }
    // Every parameter keeps its own reverse entry, the losing duplicate's being its shared key.
    EXPECT_EQ(registry.parameterIds.at(material->GetParam(1)), "lorvane4kx.nodes.core.material.tex0_color");

    const std::map<std::string, const ShaderOutputInfo*> outputs = {
        {"lorvane4kx.nodes.core.displacement_blender_legacy.out_value", blender->GetOutput(0)},
        {"lorvane4kx.nodes.core.material.outcolor", material->GetOutput(0)},
        {"lorvane4kx.nodes.core.mix.outcolor", upper->GetOutput(0)}};
    EXPECT_EQ(registry.outputs, outputs);

    // These two descriptors do not come from the fixture's classes; they are present without a
    // catalogue as well. The size is asserted first, and at() then throws if either id is absent.
    ASSERT_EQ(registry.hostNodes.size(), 2u);
    const HostNodeDescriptor& rgba = registry.hostNodes.at("zentor.node.type.colora");
    const HostNodeDescriptor& rgb = registry.hostNodes.at("zentor.node.type.color");
    for (const HostNodeDescriptor* d : {&rgba, &rgb}) {
        EXPECT_EQ(d->coreClass, "LWColorConstant");
        EXPECT_EQ(d->output, "outColor");
        ASSERT_EQ(d->params.size(), 1u);
        EXPECT_EQ(d->params[0].portId, "in");
        EXPECT_EQ(d->params[0].coreParam, "color");
        EXPECT_EQ(d->flags, 0);
    }
    // The parameter type is the only checked field besides the id in which the two descriptors
    // differ: "colora" carries alpha, "color" does not.
    EXPECT_EQ(rgba.params[0].type, LW_GUITYPE_COLOR_RGBA);
    EXPECT_EQ(rgb.params[0].type, LW_GUITYPE_COLOR_RGB);
}

// UseCatalogue is left out on purpose here, so the build runs with no catalogue created.
TEST_F(NodeShaderRegistryTest, MissingCatalogueIsReportedAndLeavesTheHostNodes)
{
    const size_t before = Assertions();
    NodeShaderRegistry registry;
    BuildNodeShaderRegistry(registry);
    // One report for the whole build, not one for each kind of entry that could not be filled.
    EXPECT_EQ(Assertions(), before + 1);
    EXPECT_TRUE(registry.classes.empty());
    EXPECT_EQ(registry.hostNodes.size(), 2u);
}

// The same graph nodes are queried before the start, while the system runs and after the end, so a
// changed answer comes from the registry and not from the nodes.
TEST_F(NodeShaderRegistryTest, LookupsLiveFromStartToEnd)
{
    UseCatalogue("core"); // "Material": diffuse_color, diffuse_weight, outColor
    Result<GraphModelRef> made = Nodes()->CreateGraph(nullptr);
    ASSERT_TRUE(made.IsOk());
    const GraphModelRef graph = *made;
    const GraphNode material = AddNode(
        graph, Template("lorvane4kx.nodes.core.material", {Port("lorvane4kx.nodes.core.material.diffuse_color")},
                        {Port("lorvane4kx.nodes.core.material.outcolor")}));
    // The next three nodes share the template id "zentor.node.type" and differ in the type of
    // their "in" port. That type decides the descriptor: kColor gives "zentor.node.type.color",
    // kColorA gives "zentor.node.type.colora", kFloat gives none.
    const GraphNode floatValue = AddNode(graph, Template("zentor.node.type", {Port("in", types::kFloat, Data(0.5))}));
    const GraphNode colorValue =
        AddNode(graph, Template("zentor.node.type", {Port("in", types::kColor, Data(Color{1, 0, 0}))}));
    const GraphNode alphaValue =
        AddNode(graph, Template("zentor.node.type", {Port("in", types::kColorA, Data(ColorA{1, 0, 0, 1}))}));
    const GraphNode suffixed = AddNode(graph, Template("lorvane4kx.nodes.core.material@0123456789abcdef", {}));
    const GraphNode osl = AddNode(graph, Template("lorvane4kx.node.osl", {}));
    const Id diffuse("lorvane4kx.nodes.core.material.diffuse_color");
    const Id outColor("lorvane4kx.nodes.core.material.outcolor");

    // Run before the start and again after the end: with no registry, each of these lookups has to
    // answer null.
    auto expectNothing = [&]() {
        EXPECT_EQ(FindNodeShaderInfo(material), nullptr);
        EXPECT_EQ(FindShaderInfoByNodeId(Id("lorvane4kx.nodes.core.material")), nullptr);
        EXPECT_EQ(FindShaderParamInfo(material, diffuse), nullptr);
        EXPECT_EQ(FindShaderOutputInfo(material, outColor), nullptr);
        EXPECT_EQ(IsColorTypeNode(colorValue), nullptr);
    };
    expectNothing();

    ASSERT_TRUE(NodeSystemStart()) << Console();
    // Set only after the start succeeded, so that TearDown does not end a system that never
    // started.
    m_started = true;
    const LWShaderGUIInfo* cls = FindNodeShaderInfo(material);
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->GetClassName(), "Material");
    EXPECT_EQ(FindShaderInfoByNodeId(Id("lorvane4kx.nodes.core.material")), cls);
    // The way back: the class found through the node must give the node's template id again.
    EXPECT_EQ(NodeIdForShaderClass(cls), Id("lorvane4kx.nodes.core.material"));
    const ShaderParamInfo* param = FindShaderParamInfo(material, diffuse);
    ASSERT_NE(param, nullptr);
    EXPECT_STREQ(param->GetName(), "diffuse_color");
    EXPECT_EQ(ShaderParamPortId(material, param), diffuse);
    const ShaderOutputInfo* output = FindShaderOutputInfo(material, outColor);
    ASSERT_EQ(output, cls->GetOutput(0));
    EXPECT_EQ(ShaderOutputPortId(material, output), outColor);
    // Inputs and outputs share the id rule but not the map.
    EXPECT_EQ(FindShaderParamInfo(material, outColor), nullptr);
    EXPECT_EQ(FindShaderOutputInfo(material, diffuse), nullptr);

    // Host value nodes: a colour has a descriptor, a float none and stands for no class.
    EXPECT_EQ(IsColorTypeNode(floatValue), nullptr);
    EXPECT_EQ(FindNodeShaderInfo(floatValue), nullptr);
    ASSERT_NE(IsColorTypeNode(colorValue), nullptr);
    EXPECT_EQ(IsColorTypeNode(colorValue)->templateId, "zentor.node.type.color");
    ASSERT_NE(IsColorTypeNode(alphaValue), nullptr);
    EXPECT_EQ(IsColorTypeNode(alphaValue)->templateId, "zentor.node.type.colora");
    EXPECT_EQ(IsColorTypeNode(material), nullptr);

    // An OSL node answers through its compiled class; without one it has none, nor its ports.
    EXPECT_EQ(FindNodeShaderInfo(osl), nullptr);
    EXPECT_EQ(FindShaderParamInfo(osl, Id(MakeOSLNodeId("incolor"))), nullptr);

    // A version suffix that reached a lookup: reported each time, and nothing found.
    const size_t before = Assertions();
    EXPECT_EQ(FindNodeShaderInfo(suffixed), nullptr);
    EXPECT_EQ(FindShaderParamInfo(material, Id("lorvane4kx.nodes.core.material.diffuse_color@0123456789abcdef")),
              nullptr);
    // One report for the suffixed node id and one for the suffixed port id, hence two. The plain
    // lookups above are outside this count.
    EXPECT_EQ(Assertions(), before + 2);

    // Missing data for an output port id is a consistency failure.
    EXPECT_EQ(ShaderOutputPortId(material, nullptr), Id());
    EXPECT_EQ(ShaderOutputPortId(GraphNode(), output), Id());
    // The count still runs from the same starting point: two from the suffixes, one for the null
    // output and one for the empty node make four.
    EXPECT_EQ(Assertions(), before + 4);

    NodeSystemEnd();
    m_started = false;
    expectNothing();
    // cls and param may still be used here because the catalogue lives until TearDown. Only the
    // registry is gone, so the reverse lookups give empty ids.
    EXPECT_EQ(NodeIdForShaderClass(cls), Id());
    EXPECT_EQ(ShaderParamPortId(material, param), Id());
}

TEST_F(NodeShaderRegistryTest, SecondStartReportsAndRebuilds)
{
    UseCatalogue("core");
    ASSERT_TRUE(CreateNodeShaderRegistry());
    const NodeShaderRegistry* first = GetNodeShaderRegistry();
    const size_t before = Assertions();
    ASSERT_TRUE(CreateNodeShaderRegistry());
    // A second create without a free in between is reported once but still succeeds, and leaves a
    // usable registry.
    EXPECT_EQ(Assertions(), before + 1);
    ASSERT_NE(GetNodeShaderRegistry(), nullptr);
    // first serves only as an address to compare with; it is not read after the second create.
    EXPECT_NE(GetNodeShaderRegistry(), first);
    EXPECT_EQ(GetNodeShaderRegistry()->classes.size(), 1u);
}

// m_started stays false, so TearDown will not call NodeSystemEnd. The failed start has to remove
// the registry itself.
TEST_F(NodeShaderRegistryTest, FailedStartLeavesNoRegistry)
{
    UseCatalogue("core");
    // The catalogue is valid; only the module's folder is wrong, so the start fails for lack of
    // the module's own files and not for lack of shader classes.
    kxtest::SetModuleFolder("lorvane4kx", std::string(LW_TEST_FIXTURES_DIR) + "/nodes/nowhere");
    EXPECT_FALSE(NodeSystemStart());
    EXPECT_EQ(GetNodeShaderRegistry(), nullptr);
    EXPECT_EQ(FindShaderInfoByNodeId(Id("lorvane4kx.nodes.core.material")), nullptr);
}

} // namespace
