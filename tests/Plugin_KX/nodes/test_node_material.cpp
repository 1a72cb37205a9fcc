// A node material's translation: the walk from its output node into records, levels and output
// slots, the refusals (nothing connected, no output node, a loop), material previews and solo
// nodes, the material id, and the core nodes it makes, reuses and recreates per instance.
#include "NodeHost.h"

#include "support/CoreNodeValues.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "ObjectTracker.h"
#include "RenderVideoPost.h"
#include "ShaderInfo.h"
#include "nodes/NGraphNode.h"
#include "nodes/NNodeMaterial.h"
#include "nodes/NPresetWatcher.h"
#include "nodes/NodeSystem.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kx/color.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// P("material", "outcolor") gives "lorvane4kx.nodes.core.material.outcolor", and Core() puts the
// same prefix before a class name to form the asset id, so tests write short names for both.
constexpr const char* kCore = "lorvane4kx.nodes.core.";

// A port id of a core node.
std::string P(const std::string& node, const std::string& port)
{
    return kCore + node + "." + port;
}

// A stored node: {"id", "asset", "name", "inputs", "outputs"}; ports as given (JSON text).
std::string Node(const std::string& id, const std::string& asset, const std::string& inputs = "{}",
                 const std::string& outputs = "{}")
{
    // The id doubles as the node's name, which lets RecordOf find a record by either. Inputs and
    // outputs are spliced in unquoted, so they must already be valid JSON objects.
    return R"({"id": ")" + id + R"(", "asset": ")" + asset + R"(", "name": ")" + id + R"(", "inputs": )" + inputs +
           R"(, "outputs": )" + outputs + "}";
}
std::string Core(const std::string& id, const std::string& cls, const std::string& inputs = "{}",
                 const std::string& outputs = "{}")
{
    return Node(id, kCore + cls, inputs, outputs);
}
// The default id has to match the target that the tests' wires name, "output"; a second output
// node needs an id of its own.
std::string Output(const std::string& id = "output", const std::string& inputs = "{}")
{
    return Node(id, "lorvane4kx.node.output", inputs);
}
// A wire from an output port to an input port.
std::string Wire(const std::string& from, const std::string& out, const std::string& to, const std::string& in)
{
    // Each end of a wire is a path: the node id, then ">" for the output side or "<" for the input
    // side, then the port id. Ports of core nodes need the full id from P(), while a value node's
    // ports are plainly "in" and "out".
    return R"([[")" + from + R"(", ">", ")" + out + R"("], [")" + to + R"(", "<", ")" + in + R"("], 1052688])";
}

// The separator goes in front of an item once something has been written, so an empty list gives
// an empty string and Load ends up with a valid empty array.
std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// A test calls Load, then Prepare to translate the graph into records, then BuildShaderGraph to
// make the core nodes of the instance set in the context. The graph and the instances live as long
// as the fixture and survive a further Load, which is what lets tests observe reuse and recreation
// between two versions of a material.
class NodeMaterialTest : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        // The path must be set before the catalogue is created below, and it comes from a virtual
        // method so that a derived fixture can run the same setup on other shader definitions.
        LW_Renderer_SetCoreDataPath(LWString(CoreDataPath()));
        ASSERT_TRUE(ShaderCatalogue::Create());
        ASSERT_TRUE(NodeSystemStart()) << Console();
        // Set once the node system has really started. A failed ASSERT leaves SetUp early, but
        // GoogleTest still runs TearDown, which must then not end a system that never started.
        m_started = true;
        log.Attach();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        // The context keeps plain pointers to members of the fixture. Tests that build a second
        // instance redirect context.instance and leave the rest as set here.
        context.collector = &collector;
        context.frame = &frame;
        context.colorConverter = &frame.colorConverter;
        context.instance = &instance;
        instance.index = 0;
    }
    virtual std::string CoreDataPath() const { return std::string(LW_TEST_PLUGIN_DIR) + "/core"; }
    void TearDown() override
    {
        // The graph and both instances give up their core nodes before the count below, so any
        // node still counted there is a leaked reference. The document, the node system and the
        // catalogue go afterwards, in that order.
        graph.Reset();
        instance.Release();
        second.Release();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        document.reset();
        if (m_started)
            NodeSystemEnd();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    // Loads a document whose one node material holds the nodes and wires (solo: a node path).
    void Load(const std::vector<std::string>& nodes, const std::vector<std::string>& wires,
              const std::string& solo = "")
    {
        // The solo text is placed between quotes as it is. A plain node id gives a path of one
        // element, and a test can pass text that closes the quotes itself to get a longer path.
        const std::string space = R"({"nodes": [)" + Join(nodes) + R"(], "wires": [)" + Join(wires) + "]" +
                                  (solo.empty() ? std::string() : R"(, "solo": [")" + solo + R"("])") + "}";
        const std::string text =
            R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "Node", "nodeSpaces": {"lorvane4kx.class.nodespace": )" +
            space + "}}]}}";
        std::string error;
        // Replacing the document destroys the previous one with its material, so pointers a test
        // took from the earlier material are stale after a second Load. The frame and the context
        // are pointed at the new document below.
        document = kxhost::ReadDocumentText(text, "node.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        material = static_cast<kxhost::Material*>(document->Materials().first);
        ASSERT_NE(material, nullptr);
        frame.document = document.get();
        context.document = document.get();
        context.material = material;
    }

    bool Prepare() { return graph.Prepare(material, "Node", frame); }
    // The build is skipped when Prepare fails, so a false result can come from either step; the
    // tests print Console() to tell them apart.
    bool PrepareAndBuild() { return Prepare() && graph.BuildShaderGraph(context); }

    // The record of the node at the path, or null.
    const GraphNodeRecord* RecordOf(const std::string& id) const
    {
        // A linear search that accepts the record's name or the last part of its path. The
        // returned pointer refers into the graph's map, so look the record up again after another
        // Prepare.
        for (const auto& [key, record] : graph.nodeMap)
            if (record.name == id || key.GetName() == id)
                return &record;
        return nullptr;
    }
    LWShaderNode* CoreOf(const std::string& id, SceneMaterialInstance* in = nullptr) const
    {
        const SceneMaterialInstance& i = in ? *in : instance;
        const GraphNodeRecord* record = RecordOf(id);
        // The record's index is also the position of the core node in the instance's list. The
        // cast to size_t turns a negative index into a huge number, so it fails the range check
        // like an index past the end, and the result is null.
        return record && size_t(record->index) < i.nodes.size() ? i.nodes[size_t(record->index)].node : nullptr;
    }
    // The record index behind an output slot, -1 when the slot is empty.
    int32_t SlotIndex(int32_t slot) const
    {
        MaterialOutput out;
        // A refused slot and an empty one both come back as -1, so one comparison covers slots in
        // use, unused slots and slot numbers outside the range.
        return graph.GetOutput(slot, out) ? out.nodeIndex : -1;
    }
    bool Logged(const std::string& text) const
    {
        const auto lines = log.Texts();
        // Matches part of a line anywhere in what was captured since the last Clear, so a test
        // that checks several cases in a row has to clear the log between them.
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    }

    std::unique_ptr<kxhost::Document> document;
    // Owned by the document, and valid until that document is replaced or destroyed.
    kxhost::Material* material = nullptr;
    NNodeMaterial graph;
    FrameInfo frame;
    ChangeCollector collector;
    // The first is the base instance with index 0; the second stays empty unless a test gives it
    // index 1 and builds into it.
    SceneMaterialInstance instance, second;
    MaterialBuildContext context;
    LogCapture log;
    bool m_started = false;
};

const std::string kSurface = "lorvane4kx.node.output.surface";

TEST_F(NodeMaterialTest, OutputsFollowTheOutputNodesInputs)
{
    // surface <- A, light <- B, volume <- A; a loose node is not collected.
    Load({Output("output", R"({"lorvane4kx.node.output.materialid": {"constant": 7}})"),
          Core("a", "material", "{}", "{\"" + P("material", "outcolor") + "\": {}}"),
          Core("b", "light", "{}", "{\"" + P("light", "out") + "\": {}}"), Core("loose", "material")},
         {Wire("a", P("material", "outcolor"), "output", kSurface),
          Wire("a", P("material", "outcolor"), "output", "lorvane4kx.node.output.volume"),
          Wire("b", P("light", "out"), "output", "lorvane4kx.node.output.light")});
    ASSERT_TRUE(Prepare()) << Console();
    // The output node, "a" and "b". Node "a" feeds two inputs of the output node but gets a single
    // record.
    EXPECT_EQ(graph.GetNodeCount(), 3u);
    EXPECT_EQ(RecordOf("loose"), nullptr);
    EXPECT_EQ(graph.materialId, 7);
    EXPECT_EQ(graph.flags & MATERIALFLAG_PREVIEW_OUTPUT, 0u);

    // The indices are read from the records because the order in which the walk numbers nodes is
    // not what this test fixes.
    const int32_t a = RecordOf("a")->index, b = RecordOf("b")->index;
    const struct {
        // Surface is slot 0, volume slot 3 and light slot 4. The two slots fed by "a" give the
        // same index, and the unconnected ones, as well as the invalid slot -1, give nothing.
        int32_t slot, index;
    } cases[] = {{0, a}, {1, -1}, {2, -1}, {3, a}, {4, b}, {5, -1}, {6, -1}, {-1, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(SlotIndex(c.slot), c.index) << c.slot;
    MaterialOutput out;
    ASSERT_TRUE(graph.GetOutput(4, out));
    // The output is named as the core knows it, without the port id's long prefix.
    EXPECT_EQ(out.outputName, "out");
}

TEST_F(NodeMaterialTest, OnlyTheFirstOutputNodeIsTranslated)
{
    // The walk never enters an output node from another one, so a second output node is not
    // counted: its feeders stay out and the material translates through the first.
    const std::string out = "{\"" + P("material", "outcolor") + "\": {}}";
    Load({Output("output"), Output("output2"), Core("a", "material", "{}", out), Core("b", "material", "{}", out)},
         {Wire("a", P("material", "outcolor"), "output", kSurface), Wire("b", P("material", "outcolor"), "output2", kSurface)});
    ASSERT_TRUE(Prepare()) << Console();
    EXPECT_FALSE(Logged("Multiple Output nodes detected"));
    // The first output node and its feeder "a"; "output2" and "b" would bring the count to four.
    EXPECT_EQ(graph.GetNodeCount(), 2u);
    ASSERT_NE(RecordOf("a"), nullptr);
    EXPECT_EQ(RecordOf("b"), nullptr);
    EXPECT_EQ(SlotIndex(0), RecordOf("a")->index);
}

TEST_F(NodeMaterialTest, GraphsThatCannotBeTranslatedFailPrepareAndLeaveNothing)
{
    const std::string out = "{\"" + P("material", "outcolor") + "\": {}}";
    const std::string in = "{\"" + P("material", "diffuse_color") + "\": {}}";
    const struct Case {
        const char* what;
        std::vector<std::string> nodes, wires;
        const char* message; // null: fails without a message
    } cases[] = {
        {"nothing connected", {Output(), Core("a", "material", "{}", out)}, {}, nullptr},
        {"no output node", {Core("a", "material", "{}", out)}, {}, "Missing or invalid output node"},
        {"two nodes feeding each other",
         {Output(), Core("a", "material", in, out), Core("b", "material", in, out)},
         {Wire("a", P("material", "outcolor"), "output", kSurface),
          Wire("b", P("material", "outcolor"), "a", P("material", "diffuse_color")),
          Wire("a", P("material", "outcolor"), "b", P("material", "diffuse_color"))},
         "NodeMaterial 'Node': Reference cycle detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.nodes, c.wires);
        // A value left behind on purpose: the expected 0 further down can then only come from
        // Prepare resetting the id, even though it fails.
        graph.materialId = 3;
        EXPECT_FALSE(Prepare());
        // The same graph object serves all the cases, so this also shows that a refused material
        // leaves no records for the next Prepare to stumble over.
        EXPECT_EQ(graph.GetNodeCount(), 0u);
        EXPECT_TRUE(graph.levels.empty());
        EXPECT_EQ(graph.materialId, 0) << "reset";
        if (c.message)
            EXPECT_TRUE(Logged(c.message)) << c.message;
        else
            EXPECT_FALSE(Logged("NodeMaterial '"));
        // Without this, a message from one case could satisfy or spoil the check of the next.
        log.Clear();
    }
}

TEST_F(NodeMaterialTest, PreviewsTranslateEveryRendererNodeWithoutAnOutputNode)
{
    // No wires and no output node, so a walk from an output would find nothing; whatever is
    // collected below was found by going through the nodes themselves.
    Load({Core("a", "material"), Core("b", "texturesampler"),
          Node("group", "zentor.node.type", R"({"in": {"constant": 0.5}})")},
         {});
    EXPECT_FALSE(Prepare()) << "no output node outside previews";
    // The document stays as it was; the frame kind alone turns the refusal above into a successful
    // translation.
    frame.frameKind = FRAME_MATERIAL_PREVIEW;
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    EXPECT_EQ(graph.GetNodeCount(), 2u) << "a float value node is no renderer node";
    EXPECT_NE(graph.flags & MATERIALFLAG_PREVIEW_OUTPUT, 0u);
    EXPECT_EQ(graph.materialId, 0);
    ASSERT_NE(CoreOf("a"), nullptr);
    ASSERT_NE(CoreOf("b"), nullptr);
    EXPECT_STREQ(CoreOf("b")->GetClassName(), "TextureSampler");
    // With no output node and no solo node there is nothing to choose a surface from, so the slot
    // stays empty although core nodes were made.
    EXPECT_EQ(SlotIndex(0), -1);
}

TEST_F(NodeMaterialTest, SoloNodes)
{
    const std::string matOut = "{\"" + P("material", "outcolor") + "\": {}}";
    const std::string texOut = "{\"" + P("texturesampler", "outcolor") + "\": {}}";
    // An environment: this host cannot build nodes of classes with spline ports (its spline
    // bundle has no points), which rules out the volume class.
    const std::string volOut = "{\"" + P("environment", "out") + "\": {}}";
    const std::string diffuse = "{\"" + P("material", "diffuse_color") + "\": {}}";
    const std::vector<std::string> nodes = {Output(), Core("mat", "material", diffuse, matOut),
                                            Core("tex", "texturesampler", "{}", texOut),
                                            Core("vol", "environment", "{}", volOut)};
    const std::vector<std::string> wires = {Wire("mat", P("material", "outcolor"), "output", kSurface),
                                            Wire("tex", P("texturesampler", "outcolor"), "mat",
                                                 P("material", "diffuse_color"))};

    // A soloed environment is ignored: the output node's graph is translated.
    Load(nodes, wires, "vol");
    ASSERT_TRUE(Prepare()) << Console();
    EXPECT_EQ(graph.flags & MATERIALFLAG_PREVIEW_OUTPUT, 0u);
    // The surface still comes from "mat", as the output node's wire says, and the soloed node is
    // not even collected because nothing leads to it.
    EXPECT_EQ(SlotIndex(0), RecordOf("mat")->index);
    EXPECT_EQ(RecordOf("vol"), nullptr);

    // A soloed node: every renderer node, the solo node's first output on the surface.
    Load(nodes, wires, "tex");
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    EXPECT_NE(graph.flags & MATERIALFLAG_PREVIEW_OUTPUT, 0u);
    // "vol" is wired to nothing, so its record shows that the solo translation collects nodes
    // beyond those that can be reached from the output node.
    EXPECT_NE(RecordOf("vol"), nullptr);
    // The solo node takes the slot that "mat" is wired to in the graph.
    EXPECT_EQ(SlotIndex(0), RecordOf("tex")->index);
    MaterialOutput out;
    ASSERT_TRUE(graph.GetOutput(0, out));
    // The core spells its output "outColor", while the port id ends in "outcolor"; the slot must
    // carry the core's spelling, since that is the name links are made with.
    EXPECT_EQ(out.outputName, "outColor");
}

TEST_F(NodeMaterialTest, ASoloedOutputPortThatNothingReadsStillFeedsTheSurface)
{
    const std::string texOut = "{\"" + P("texturesampler", "outcolor") + "\": {}}";
    // The extra quotes split the text into three path elements: "tex", ">" and the full id of the
    // port. The solo path therefore names an output port instead of a node, and no wire in the
    // document uses that port.
    Load({Output(), Core("tex", "texturesampler", "{}", texOut)}, {},
         "tex\", \">\", \"" + P("texturesampler", "outcolor"));
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    ASSERT_NE(RecordOf("tex"), nullptr);
    EXPECT_EQ(SlotIndex(0), RecordOf("tex")->index);
    MaterialOutput out;
    ASSERT_TRUE(graph.GetOutput(0, out));
    EXPECT_EQ(out.outputName, "outColor");
}

TEST_F(NodeMaterialTest, CoreNodesAreReusedRecreatedAndReleasedWithTheirRecords)
{
    const std::string matOut = "{\"" + P("material", "outcolor") + "\": {}}";
    const std::string texOut = "{\"" + P("texturesampler", "outcolor") + "\": {}}";
    // Loads a fresh document for each step while the graph and the instance carry over, so the
    // core nodes of the previous step are there to be reused. The arguments vary one thing at a
    // time: the sampler's id, a plain value, or the number of nodes.
    auto build = [&](const std::string& texId, float weight, bool extra) {
        std::vector<std::string> nodes = {
            Output(),
            Core("mat", "material",
                 "{\"" + P("material", "diffuse_color") + "\": {}, \"" + P("material", "diffuse_weight") +
                     "\": {\"constant\": " + std::to_string(weight) + "}}",
                 matOut),
            Core(texId, "texturesampler", "{}", texOut)};
        std::vector<std::string> wires = {
            Wire("mat", P("material", "outcolor"), "output", kSurface),
            Wire(texId, P("texturesampler", "outcolor"), "mat", P("material", "diffuse_color"))};
        if (extra) {
            nodes.push_back(Core("tex2", "texturesampler", "{}", texOut));
            wires.push_back(Wire("tex2", P("texturesampler", "outcolor"), "mat", P("material", "opacity_color")));
        }
        Load(nodes, wires);
        // A new collector per step, so that a change reported later belongs to that step and not
        // to the first creation of the nodes.
        collector = ChangeCollector();
        return PrepareAndBuild();
    };

    ASSERT_TRUE(build("tex", 0.5f, false)) << Console();
    LWShaderNode* mat = CoreOf("mat");
    LWShaderNode* tex = CoreOf("tex");
    ASSERT_TRUE(mat && tex);
    EXPECT_FLOAT_EQ(corenode::Float(mat, "diffuse_weight"), 0.5f);
    EXPECT_EQ(corenode::Link(mat, "diffuse_color"), std::string(tex->GetName()) + ".outColor");
    // Copied while the node surely exists, because the reference count is looked up by name after
    // the next build.
    const std::string matName = mat->GetName();

    // A changed value: the same core node, the new value.
    ASSERT_TRUE(build("tex", 0.25f, false));
    EXPECT_EQ(CoreOf("mat"), mat);
    // Reusing a node must not add a reference on each build; with a count of 2 the single release
    // at the end would leave the node alive.
    EXPECT_EQ(LWTest_ShaderNodeRefs(matName), 1);
    EXPECT_FLOAT_EQ(corenode::Float(CoreOf("mat"), "diffuse_weight"), 0.25f);

    // A renamed node: its core node is made again under the new name; the other stays.
    ASSERT_TRUE(build("renamed", 0.25f, false));
    EXPECT_EQ(CoreOf("mat"), mat);
    ASSERT_NE(CoreOf("renamed"), nullptr);
    EXPECT_NE(std::string(CoreOf("renamed")->GetName()).find("renamed"), std::string::npos);
    // Still two, "mat" and the renamed sampler: the core node under the old name was released and
    // not left beside the new one.
    EXPECT_EQ(LWTest_ShaderNodeCount(), 2);
    EXPECT_TRUE(collector.HasChanged());

    // Another node count: every core node goes and is made again.
    const int before = LWTest_ShaderNodeCount();
    ASSERT_TRUE(build("renamed", 0.25f, true));
    // Two nodes before and three after, the second sampler being the new one. Had the old nodes
    // not been released when the list was made again, more would be counted.
    EXPECT_EQ(LWTest_ShaderNodeCount(), before + 1);
    // One entry per record: the output node, "mat", "renamed" and "tex2". The list has an entry
    // for the output node too, so that record indices can be used on it directly.
    EXPECT_EQ(instance.nodes.size(), 4u);
    EXPECT_EQ(instance.nodes[size_t(RecordOf("output")->index)].node, nullptr) << "the output node has no core node";
}

TEST_F(NodeMaterialTest, AColourValueNodeTakingAnotherNodesPlaceGetsItsOwnCoreNode)
{
    const std::string matOut = "{\"" + P("material", "outcolor") + "\": {}}";
    const std::string diffuse = "{\"" + P("material", "diffuse_color") + "\": {}}";
    const std::string toOutput = Wire("mat", P("material", "outcolor"), "output", kSurface);
    // First a texture sampler feeds the diffuse colour, then a colour value node in its place:
    // the same node count, so the value node's record takes the sampler's entry.
    std::vector<std::string> nodes = {Output(), Core("mat", "material", diffuse, matOut),
                                      Core("feed", "texturesampler", "{}",
                                           "{\"" + P("texturesampler", "outcolor") + "\": {}}")};
    const std::vector<std::string> firstWires = {
        toOutput, Wire("feed", P("texturesampler", "outcolor"), "mat", P("material", "diffuse_color"))};
    Load(nodes, firstWires);
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    // Kept to prove below that the value node really lands on the same entry; without that the
    // test would not exercise the replacement at all.
    const int32_t samplerIndex = RecordOf("feed")->index;
    ASSERT_STREQ(CoreOf("feed")->GetClassName(), "TextureSampler");

    // A value node set to a colour stores its ports' colour type with the value.
    nodes[2] = Node("feed", "zentor.node.type",
                    R"({"in": {"type": "zentor.parametrictype.col<3,float>", "constant": {"color": [0.25, 0.5, 0.75]}}})",
                    R"({"out": {"type": "zentor.parametrictype.col<3,float>"}})");
    Load(nodes, {toOutput, Wire("feed", "out", "mat", P("material", "diffuse_color"))});
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    ASSERT_EQ(RecordOf("feed")->index, samplerIndex);
    LWShaderNode* value = CoreOf("feed");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->GetClassName(), "LWColorConstant");
    // The material and the colour constant. A third node would mean that the sampler was kept
    // alive when its entry was taken over.
    EXPECT_EQ(LWTest_ShaderNodeCount(), 2);
    // The link has to be made again too: it must name the new core node, not the sampler that was
    // in its place.
    EXPECT_EQ(corenode::Link(CoreOf("mat"), "diffuse_color"), std::string(value->GetName()) + ".outColor");
    const LWVector4 color = corenode::Color(value, "color");
    EXPECT_FLOAT_EQ(color.y, 0.5f) << "the value node's own value";
}

TEST_F(NodeMaterialTest, InstancesSetOnlyTheirAttributeSpacesAndTakeTheRestFromTheBase)
{
    const std::string texOut = "{\"" + P("texturesampler", "outcolor") + "\": {}}";
    const std::string matOut = "{\"" + P("material", "outcolor") + "\": {}}";
    Load({Output(),
          Core("mat", "material",
               "{\"" + P("material", "diffuse_color") + "\": {}, \"" + P("material", "diffuse_weight") +
                   "\": {\"constant\": 0.5}}",
               matOut),
          Core("tex", "texturesampler", "{\"" + P("texturesampler", "alpha_multiplier") + "\": {\"constant\": 0.25}}",
               texOut)},
         {Wire("mat", P("material", "outcolor"), "output", kSurface),
          Wire("tex", P("texturesampler", "outcolor"), "mat", P("material", "diffuse_color"))});
    // Builds the base instance first, because the second build below refers to its nodes.
    ASSERT_TRUE(PrepareAndBuild()) << Console();

    second.index = 1;
    context.instance = &second;
    context.baseInstance = &instance;
    // Prepare is not repeated: the records belong to the graph and serve both instances, and just
    // the core nodes are made per instance.
    ASSERT_TRUE(graph.BuildShaderGraph(context));
    LWShaderNode* tex1 = CoreOf("tex", &second);
    LWShaderNode* mat1 = CoreOf("mat", &second);
    ASSERT_TRUE(tex1 && mat1);
    // Without this check the value comparisons below would pass trivially if both instances shared
    // one core node.
    EXPECT_NE(tex1, CoreOf("tex"));
    // Links are made on every instance; values come from the base node.
    EXPECT_EQ(corenode::Link(mat1, "diffuse_color"), std::string(tex1->GetName()) + ".outColor");
    EXPECT_FLOAT_EQ(corenode::Float(mat1, "diffuse_weight"), 0.5f);
    EXPECT_FLOAT_EQ(corenode::Float(tex1, "alpha_multiplier"), 0.25f);
    // Values the instance did not set itself follow the base node.
    LWShaderNode* tex0 = CoreOf("tex");
    tex0->BeginUpdate();
    // The change is made on the base's core node directly, with no new build of the second
    // instance.
    tex0->SetParameterFloat(tex0->GetParameterIndex("alpha_multiplier"), 0.75f);
    (void)tex0->EndUpdate();
    // Had the build copied 0.25 into the second instance's node, it would still read 0.25 here;
    // reading 0.75 shows that the value is looked up through the base.
    EXPECT_FLOAT_EQ(corenode::Float(tex1, "alpha_multiplier"), 0.75f);
}

TEST_F(NodeMaterialTest, InstanceOneSetsItsAttributeSpacesOnItsOwnNodes)
{
    // A spline object takes a named attribute as it is, so each node's association shows the
    // space its own build set: the sampler's texture space and the lookup's colour space.
    const std::string matOut = "{\"" + P("material", "outcolor") + "\": {}}";
    Load({Output(),
          Core("mat", "material",
               "{\"" + P("material", "diffuse_color") + "\": {}, \"" + P("material", "refl_color") + "\": {}}", matOut),
          Core("tex", "texturesampler",
               "{\"" + P("texturesampler", "tspace_id") + R"(": {"constant": " uvs "}, ")" +
                   P("texturesampler", "alpha_multiplier") + R"(": {"constant": 0.25}})",
               "{\"" + P("texturesampler", "outcolor") + "\": {}}"),
          Core("look", "vertexattributelookup", "{\"" + P("vertexattributelookup", "attribute") + R"(": {"constant": "paint"}})",
               "{\"" + P("vertexattributelookup", "outcolor") + "\": {}}")},
         {Wire("mat", P("material", "outcolor"), "output", kSurface),
          Wire("tex", P("texturesampler", "outcolor"), "mat", P("material", "diffuse_color")),
          Wire("look", P("vertexattributelookup", "outcolor"), "mat", P("material", "refl_color"))});
    // An object using the material gives the build something to resolve attribute names against;
    // it is passed through context.users below, for both instances.
    kxhost::Object* spline = document->AddObject(Ospline, "Curve");
    spline->SetCache(std::make_unique<kxhost::Object>(Ospline));
    PathElement element;
    element.object = spline;
    TrackedObject curve;
    curve.Set({LinkPathElement{}}, {element}, "doc:Curve");
    curve.uniqueName = "doc:Curve";
    const TrackedObjectSet users{&curve};
    context.users = &users;
    ASSERT_TRUE(PrepareAndBuild()) << Console();

    second.index = 1;
    context.instance = &second;
    context.baseInstance = &instance;
    ASSERT_TRUE(graph.BuildShaderGraph(context)) << Console();
    // Copies the association into a std::string, so the result does not depend on the lifetime of
    // the temporary the core returns.
    const auto association = [](const LWShaderNode* node, const char* parameter) {
        return std::string(node->GetPrimitiveAttributeAssociation(node->GetParameterIndex(parameter), "").c_str());
    };
    for (SceneMaterialInstance* in : {&instance, &second}) {
        SCOPED_TRACE(in->index);
        LWShaderNode* tex = CoreOf("tex", in);
        LWShaderNode* look = CoreOf("look", in);
        ASSERT_TRUE(tex && look);
        // The port holds " uvs " with a blank on either side, and the association must be the bare
        // name.
        EXPECT_EQ(association(tex, "tspace_id"), "uvs") << "trimmed";
        EXPECT_EQ(association(look, "attribute"), "paint");
    }
    // Two different nodes, so the names found on the second instance were not simply read from the
    // first one's node.
    EXPECT_NE(CoreOf("tex", &second), CoreOf("tex"));

    // Every other unconnected value stays the base node's: a change there shows through.
    LWShaderNode* tex0 = CoreOf("tex");
    tex0->BeginUpdate();
    tex0->SetParameterFloat(tex0->GetParameterIndex("alpha_multiplier"), 0.75f);
    (void)tex0->EndUpdate();
    EXPECT_FLOAT_EQ(corenode::Float(CoreOf("tex", &second), "alpha_multiplier"), 0.75f);
    // The set is local to this test while the context belongs to the fixture, so the pointer is
    // not left in place.
    context.users = nullptr;
}

// The test catalogue has a link-only parameter: Material's "opacity_color".
class NodeMaterialLinkOnlyTest : public NodeMaterialTest {
protected:
    // Selects the fixture's shader definitions; SetUp reads this before it creates the catalogue.
    std::string CoreDataPath() const override { return std::string(LW_TEST_FIXTURES_DIR) + "/core"; }
};

TEST_F(NodeMaterialLinkOnlyTest, ALinkOnlyParameterTakesItsLinkButNeverItsPortValue)
{
    const std::string out = "{\"" + P("material", "outcolor") + "\": {}}";
    // Both colours get a port value, but just one of the two parameters may pass it on.
    // diffuse_color is the control that shows values do reach the core.
    const std::string values = "{\"" + P("material", "opacity_color") + R"(": {"constant": {"color": [0.9, 0.8, 0.7]}}, ")" +
                               P("material", "diffuse_color") + R"(": {"constant": {"color": [0.1, 0.2, 0.3]}}})";
    Load({Output(), Core("mat", "material", values, out), Core("feed", "material", "{}", out)},
         {Wire("mat", P("material", "outcolor"), "output", kSurface)});
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    LWShaderNode* mat = CoreOf("mat");
    ASSERT_NE(mat, nullptr);
    // A node made without any settings supplies the default to compare with, so the test does not
    // hard-code it. It is released right after reading, since TearDown expects no shader node to
    // remain.
    LWShaderNode* fresh = LW_ShaderNode_Get("fresh", "Material");
    ASSERT_NE(fresh, nullptr);
    const LWVector4 untouched = corenode::Color(fresh, "opacity_color");
    LW_ShaderNode_Release(fresh);
    const LWVector4 opacity = corenode::Color(mat, "opacity_color");
    EXPECT_FLOAT_EQ(opacity.x, untouched.x) << "the core's default, not the port's 0.9";
    EXPECT_FLOAT_EQ(opacity.y, untouched.y);
    EXPECT_NE(corenode::Color(mat, "diffuse_color").x, untouched.x) << "an ordinary colour takes its port value";

    // The same port values with one wire more: the port's constant is still ignored, but the link
    // to "feed" has to be made.
    Load({Output(), Core("mat", "material", values, out), Core("feed", "material", "{}", out)},
         {Wire("mat", P("material", "outcolor"), "output", kSurface),
          Wire("feed", P("material", "outcolor"), "mat", P("material", "opacity_color"))});
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    ASSERT_NE(CoreOf("feed"), nullptr);
    EXPECT_EQ(corenode::Link(CoreOf("mat"), "opacity_color"), std::string(CoreOf("feed")->GetName()) + ".outColor");
}


// Shader presets write the core's values into the node's ports as their constants: lengths
// scaled in legacy scenes only, colours through the host's node colour transformation, alpha 1
// when the core gives none, negative enumeration values encoded; an unsupported type is logged
// and skipped.
class NodePresetTest : public NodeMaterialTest {
protected:
    void TearDown() override
    {
        // Activate hands the document to the runtime, so it is dropped here; by then the base
        // class has no document of its own left to reset.
        kxhost::Runtime().SetActiveDocument(nullptr);
        NodeMaterialTest::TearDown();
    }
    // The loaded document made the active one, its renderer settings in legacy mode or not.
    void Activate(bool legacy)
    {
        PluginRegistration reg;
        reg.kind = PluginKind::VideoPost;
        reg.id = ID_RENDERER_VIDEOPOST;
        reg.name = HostString("test");
        (void)kxhost::Runtime().RegisterPlugin(reg); // a second registration of the type is refused
        kxhost::RenderSettings* rs = document->AddRenderSettings("Lorvane");
        document->SetActiveRenderSettings(rs);
        kxhost::VideoPost* vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        ASSERT_NE(vp, nullptr);
        // The renderer settings are found through the active document, so the flag is set on the
        // video post before the document is handed over below.
        vp->GetDataInstance()->SetBool(RS_LEGACY_SCALE, legacy);
        // From here on the fixture's document pointer is empty, while material still points into
        // the document the runtime now holds. Take document.get() before this call if it is needed
        // later.
        kxhost::Runtime().SetActiveDocument(std::move(document));
    }
    zentor::GraphModelRef Graph() const { return HostMaterialGetNodeGraph(material, zentor::Id("lorvane4kx.class.nodespace")); }
    zentor::GraphNode NodeAt(const std::string& id) const
    {
        zentor::Result<GraphNode> root = GraphGetRoot(Graph());
        EXPECT_TRUE(root.IsOk());
        zentor::Result<GraphNode> node = GraphNodeFindChild(*root, zentor::Id(id), zentor::kGraphNode);
        EXPECT_TRUE(node.IsOk() && GraphNodeIsValid(*node)) << id;
        // EXPECT is used because GoogleTest's fatal assertions cannot leave a function that
        // returns a value; a child that is not found gives an empty node.
        return node.IsOk() ? *node : GraphNode();
    }
    static zentor::Data Constant(const zentor::GraphNode& node, const std::string& port)
    {
        zentor::Result<GraphNode> inputs = GraphNodeGetInputs(node);
        EXPECT_TRUE(inputs.IsOk());
        zentor::Result<GraphNode> p = GraphNodeFindChild(*inputs, zentor::Id(port), zentor::kGraphAny);
        EXPECT_TRUE(p.IsOk() && GraphNodeIsValid(*p)) << port;
        zentor::Result<zentor::Data> value = GraphNodeGetValue(*p, zentor::Id(zentor::graphattr::kConstant));
        // A port without a constant gives empty data, which is how a test tells a value that was
        // skipped from one that was written. The port itself must exist.
        return value.IsOk() ? *value : zentor::Data();
    }
};

TEST_F(NodePresetTest, PresetValuesAreWrittenByTypeWithLegacyLengths)
{
    const LWShaderGUIInfo* cls = ShaderInfo::GetGUIInfo("TestShaderConditions");
    ASSERT_NE(cls, nullptr);
    const std::string node = "testshaderconditions";
    // The expected colour goes through the host's transformation as well, so the check holds
    // whatever numbers that produces.
    const zentor::Color tint = [] {
        const Vector c = kx::TransformColor(Vector(0.5, 0.25, 0.125), COLORTRANSFORM_NODE_DEFAULT);
        return zentor::Color{c.x, c.y, c.z};
    }();
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "metric");
        Load({Output(), Core("c", node)}, {});
        Activate(legacy);
        const zentor::GraphNode c = NodeAt("c");
        zentor::Result<zentor::GraphTransaction> t = GraphBeginTransaction(Graph());
        ASSERT_TRUE(t.IsOk());
        // The error is counted below, so lines from loading or from the previous pass must not be
        // included.
        log.Clear();
        // The preset is written into the transaction opened above and read back after the commit.
        ASSERT_TRUE(ApplyShaderPreset(c, ShaderPreset{"mode", 3}, cls).IsOk()) << Console();
        ASSERT_TRUE(GraphTransactionCommit(*t).IsOk());

        // In a legacy scene the offset (1, 2, 3) is stored as (100, 200, 300); otherwise it is
        // stored as it is.
        const double scale = legacy ? 100.0 : 1.0;
        EXPECT_EQ(Constant(c, P(node, "offset")), zentor::Data(zentor::Vector3{scale, 2 * scale, 3 * scale}));
        EXPECT_EQ(Constant(c, P(node, "amount")), zentor::Data(1.0)); // a float is never scaled
        EXPECT_EQ(Constant(c, P(node, "tint")), zentor::Data(zentor::ColorA{tint.r, tint.g, tint.b, 1.0}));
        // An enumeration port stores the encoded form, the same number as the 0x10000 that the
        // preset port rests at in the next test. The plain integer below keeps its -1.
        EXPECT_EQ(Constant(c, P(node, "choice")), zentor::Data(Int64(65536)));
        EXPECT_EQ(Constant(c, P(node, "plain")), zentor::Data(Int64(-1)));
        // Logged and skipped; the values after it are still written.
        EXPECT_TRUE(Constant(c, P(node, "three")).IsEmpty());
        // Shows that the unsupported type does not end the loop over the preset's values.
        EXPECT_EQ(Constant(c, P(node, "toggle")), zentor::Data(true));
        const auto lines = log.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const LogCapture::Line& l) {
                                    return l.level == LW_LOG_ERROR && l.text == "Unsupported preset type 9";
                                }),
                  1);

        // A value without a preset changes nothing.
        ASSERT_TRUE(ApplyShaderPreset(c, ShaderPreset{"mode", 0}, cls).IsOk());
        EXPECT_EQ(Constant(c, P(node, "plain")), zentor::Data(Int64(-1)));
        // Drops this pass's document so that the next pass starts from a newly loaded one with the
        // other scale mode.
        kxhost::Runtime().SetActiveDocument(nullptr);
    }
}

// The watcher of a live graph applies the preset chosen on a port in one transaction, puts the
// port back to its rest value, and the next translation hands the values to the core.
TEST_F(NodePresetTest, APresetChosenOnAPortReachesTheNextTranslation)
{
    const std::string node = "testshaderrules";
    const std::string out = "{\"" + P(node, "out") + "\": {}}";
    Load({Output(), Core("r", node, "{}", out)}, {Wire("r", P(node, "out"), "output", kSurface)});
    // Taken now because Activate moves the document out of the fixture; it is needed again for the
    // translation at the end.
    kxhost::Document* doc = document.get();
    Activate(false);
    // The observer is installed before the handler is registered, and both are undone in reverse
    // order at the end.
    ASSERT_TRUE(InstallNodeSystemObserver().IsOk());
    auto watcher = std::make_shared<PresetChangeHandler>();
    zentor::Result<NodeSystemChangeRegistration> registration = RegisterNodeSystemChangeHandler(Graph(), watcher);
    ASSERT_TRUE(registration.IsOk()) << registration.GetError().ToString();

    const zentor::GraphNode r = NodeAt("r");
    {
        zentor::Result<zentor::GraphTransaction> t = GraphBeginTransaction(Graph());
        ASSERT_TRUE(t.IsOk());
        zentor::Result<GraphNode> inputs = GraphNodeGetInputs(r);
        ASSERT_TRUE(inputs.IsOk());
        // Stands for the user picking the first preset: the port is written and committed like any
        // other edit, and nothing applies the preset directly.
        ASSERT_TRUE(SetChildPortValue(*inputs, zentor::Id(P(node, "preset")), zentor::Data(Int64(1))).IsOk());
        ASSERT_TRUE(GraphTransactionCommit(*t).IsOk());
    }
    const UInt64 before = Graph()->GetModificationStamp();
    // The commit above merely queues the work; the preset is applied when the main thread's jobs
    // run, and exactly one job is expected for one edit.
    EXPECT_EQ(kxtest::RunMainThreadJobs(), 1u) << Console();
    EXPECT_GT(Graph()->GetModificationStamp(), before);
    EXPECT_EQ(Constant(r, P(node, "preset")), zentor::Data(Int64(0x10000)));
    EXPECT_EQ(Constant(r, P(node, "size")), zentor::Data(2.0));
    // The rest value selects no preset: nothing more is queued.
    EXPECT_EQ(kxtest::PendingMainThreadJobs(), 0u);

    frame.document = doc;
    context.document = doc;
    // The translation reads the ports, so the values below reached the core by way of the
    // constants that the preset wrote.
    ASSERT_TRUE(PrepareAndBuild()) << Console();
    LWShaderNode* core = CoreOf("r");
    ASSERT_NE(core, nullptr);
    EXPECT_FLOAT_EQ(corenode::Float(core, "size"), 2.0f);
    const LWVector3 offset = corenode::Float3(core, "offset");
    // The scene is not in legacy mode, so the lengths arrive unscaled.
    EXPECT_FLOAT_EQ(offset.x, 1.0f);
    EXPECT_FLOAT_EQ(offset.z, 3.0f);
    const LWVector4 tint = corenode::Color(core, "tint");
    EXPECT_FLOAT_EQ(tint.w, 1.0f);
    // Released here while the document is still active, because this fixture's TearDown clears the
    // active document before the base class resets the graph and the instance. The registration
    // goes before the observer it depends on.
    graph.Reset();
    instance.Release();
    registration->Release();
    RemoveNodeSystemObserver();
}

} // namespace
