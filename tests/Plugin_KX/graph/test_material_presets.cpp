// The material presets of the menus: each builds a graph material (or, with the node-material
// preference, a node material) whose output is fed by the preset's node, named after the preset
// unless a name is given; a failed build leaves nothing, not even an undo step.
#include "GraphTestSupport.h"
#include "NodeGraphTestSupport.h"

#include "GraphMaterial.h"
#include "MaterialCommands.h"
#include "PluginLibrary.h"
#include "Preferences.h"
#include "ShaderGraphEditor.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NModule.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NOSLNode.h"
#include "nodes/NodeSystem.h"

#include <kx/nodes.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>

#include <string>
#include <vector>

namespace {

// The constructor swaps the material allocator before SetUp runs, because GoogleTest constructs
// the fixture first. A fatal failure in SetUp skips the test body but still runs TearDown.
class MaterialPresets : public GraphNodeFixture {
protected:
    // New graph materials with their plug-in data: their own graph and output node.
    MaterialPresets() { materialAllocator = &AllocatePluginData<GraphMaterial>; }
    void SetUp() override
    {
        // The base fixture is set up before the library is installed, and TearDown undoes the two
        // in reverse order.
        GraphNodeFixture::SetUp();
        // The editing object reaches the graph through the plug-in's own library.
        ASSERT_TRUE(InstallPluginLibrary());
    }
    void TearDown() override
    {
        ResetPluginLibraryLookup();
        GraphNodeFixture::TearDown();
    }
    // Walks the document's material list. Tests take the count before a build and compare it
    // afterwards, so a half-built material still linked into the document shows up as a
    // difference.
    size_t MaterialCount()
    {
        size_t n = 0;
        for (HostMaterial* m = doc().GetFirstMaterial(); m; m = m->GetNext())
            ++n;
        return n;
    }
    // The node feeding the output's slot and the output of it that does.
    static HostGraphNode* Feeding(HostMaterial* m, Int32 kind, Int32* outputId = nullptr)
    {
        // A missing node master, output node or port falls through as null to the single check
        // below, so a test sees one result, null, for all of these and for an unconnected slot.
        HostNodeMaster* master = GetGraphMaterialNodeMaster(m);
        HostGraphNode* out = master ? LibGetOutputNode(master) : nullptr;
        // The output node's input ids are 10000 plus the kind: kind 0 is port 10000, volume
        // presets with kind 3 use 10003, and lights with kind 4 use 10004.
        HostGraphPort* port = out ? out->GetInPortById(10000 + kind) : nullptr;
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        // On this return outputId is left untouched, so callers must initialise their variable
        // themselves.
        if (!port || !LibFollowPortConnection(port, &source, &sourcePort))
            return nullptr;
        if (outputId)
            *outputId = sourcePort ? sourcePort->GetMainId() : 0;
        return source;
    }
};

} // namespace

// Builds each preset with an empty name and follows the wire back from the output slot. For 3001
// the expected path is slot 10000, fed by output 50005 of a State shader node.
TEST_F(MaterialPresets, EveryPresetFeedsItsOutputWithItsNode)
{
    struct Case {
        Int32 id;
        const char* name;
        // Added to 10000 by Feeding to find the output node's slot.
        Int32 kind;
        Int32 type;
        const char* shaderClass; // of a generic shader node
        Int32 output;
    };
    // Rows 1000, 1002, 1006 and 1010 share the class "Material", so for them it is the name that
    // tells the presets apart. The names are all different, which matters because the materials
    // pile up in one document and a repeated name would be altered.
    const Case cases[] = {
        {1000, "LW Material", 0, ID_GV_SHADER, "Material", 50000},
        {1001, "LW Car Paint", 0, ID_GV_SHADER, "CarPaint", 50000},
        {1002, "LW KX Shader", 0, ID_GV_SHADER, "Material", 50000},
        {1003, "LW Environment", 2, ID_GV_SHADER, "Environment", 50000},
        {1004, "LW Hair", 0, ID_GV_SHADER, "Hair", 50000},
        {1005, "LW Incandescent", 0, ID_GV_SHADER, "Incandescent", 50000},
        {1006, "LW MultiShader", 0, ID_GV_SHADER, "Material", 50000},
        {1007, "LW Skin", 0, ID_GV_SHADER, "Skin", 50000},
        {1008, "LW Sprite", 0, ID_GV_SHADER, "Sprite", 50000},
        {1009, "LW SSS", 0, ID_GV_SHADER, "SubSurfaceScatter", 50000},
        {1010, "LW Particle", 0, ID_GV_SHADER, "Material", 50000},
        {1011, "LW Volume", 3, ID_GV_SHADER, "Volume", 50000},
        {1012, "LW Standard", 0, ID_GV_SHADER, "StandardMaterial", 50000},
        {2000, "LW Physical", 4, ID_GV_SHADER, "Light", 50000},
        {2001, "LW Dome", 4, ID_GV_SHADER, "Light_Dome", 50000},
        {2002, "LW IES", 4, ID_GV_SHADER, "Light_IES", 50000},
        {2003, "LW Portal", 4, ID_GV_SHADER, "Light_Portal", 50000},
        {2004, "LW Physical Sun", 4, ID_GV_SHADER, "PhysicalSun", 50000},
        {3000, "LW AO", 0, ID_GV_SHADER, "AmbientOcclusion", 50000},
        {3001, "LW UVW", 0, ID_GV_SHADER, "State", 50005},
        {3002, "LW Noise Volume", 3, ID_GV_SHADER, "LWNoise", 50000},
        {3003, "LW OSL", 0, ID_GV_OSLSHADER, nullptr, 50000},
    };
    for (const Case& c : cases) {
        HostMaterial* m = CreateShaderGraphPreset(&doc(), c.id, HostString(), false, nullptr, false, false);
        ASSERT_NE(m, nullptr) << c.id << ::testing::PrintToString(log.Texts());
        EXPECT_EQ(m->GetName().ToUtf8(), c.name);
        EXPECT_EQ(m->GetType(), ID_GRAPH_MATERIAL) << c.id;
        // Starts at 0, which no row expects, so an id that was not delivered cannot pass as a
        // match.
        Int32 output = 0;
        HostGraphNode* node = Feeding(m, c.kind, &output);
        ASSERT_NE(node, nullptr) << c.id;
        EXPECT_EQ(node->GetType(), c.type) << c.id;
        // The OSL row has a null class, since its node is of its own type rather than a generic
        // shader; the type check above covers it.
        if (c.shaderClass) {
            EXPECT_EQ(GetShaderNodeClass(node).ToUtf8(), c.shaderClass) << c.id;
        }
        EXPECT_EQ(output, c.output) << c.id;
        // Lights feed the light slot only.
        if (c.kind == 4) {
            EXPECT_EQ(Feeding(m, 0), nullptr) << c.id;
        }
    }
    // These ids sit just outside the ranges 1000 to 1012, 2000 to 2004 and 3000 to 3003, plus two
    // far from any range. An unknown id must give null even when a name is supplied.
    for (Int32 id : {999, 1013, 2005, 3004, 4000, -1})
        EXPECT_EQ(CreateShaderGraphPreset(&doc(), id, HostString("P"), 0), nullptr) << id;
}

// Goes one step further back than the previous test: from the output slot to the main node, then
// to the node feeding that one, or to the values the preset stored on it.
TEST_F(MaterialPresets, TheSecondNodesOfThePresetsAreWiredIn)
{
    HostMaterial* hair = CreateShaderGraphPreset(&doc(), 1004, HostString(), 0);
    ASSERT_NE(hair, nullptr);
    HostGraphNode* hairNode = Feeding(hair, 0);
    ASSERT_NE(hairNode, nullptr);
    // Eleven wires from the attribute node, each input fed once.
    int fed = 0;
    // The ids are all different and each adds at most one to the count, so 11 is reached only if
    // all of them lead back to the attribute node. Which of its outputs feeds which input is
    // checked by name in the node-material test.
    for (Int32 in : {10000, 10005, 10012, 10008, 10021, 10006, 10001, 10002, 10013, 10014, 10009}) {
        HostGraphNode* source = nullptr;
        HostGraphPort* port = nullptr;
        HostGraphPort* input = hairNode->GetInPortById(in);
        if (input && LibFollowPortConnection(input, &source, &port) && source &&
            source->GetName().ToUtf8() == "KX Hair Attributes")
            ++fed;
    }
    EXPECT_EQ(fed, 11);

    // A failed build and an unfed slot both end up as a null noiseNode, so the one assertion below
    // covers both.
    HostMaterial* noise = CreateShaderGraphPreset(&doc(), 3002, HostString(), 0);
    HostGraphNode* noiseNode = noise ? Feeding(noise, 3) : nullptr;
    ASSERT_NE(noiseNode, nullptr);
    HostVariant v;
    // The node-material version of this preset is held to the same two values, 3 and 0.01, under
    // its own port names. Change them together.
    ASSERT_TRUE(noiseNode->GetParameter(DescriptionId(10006), v, 0));
    EXPECT_EQ(v.GetInt32(), 3);
    ASSERT_TRUE(noiseNode->GetParameter(DescriptionId(10015), v, 0));
    EXPECT_DOUBLE_EQ(v.GetFloat(), 0.01);

    HostMaterial* particle = CreateShaderGraphPreset(&doc(), 1010, HostString(), 0);
    HostGraphNode* materialNode = particle ? Feeding(particle, 0) : nullptr;
    ASSERT_NE(materialNode, nullptr);
    HostGraphNode* source = nullptr;
    HostGraphPort* port = nullptr;
    // The particle preset puts a user data node in front of the material node's input 10000. The
    // attribute name it reads must be the same "LWPColor" that the node-material test expects.
    ASSERT_TRUE(LibFollowPortConnection(materialNode->GetInPortById(10000), &source, &port));
    EXPECT_EQ(source->GetName().ToUtf8(), "Particle Color UserData");
    ASSERT_TRUE(source->GetParameter(DescriptionId(10000), v, 0));
    EXPECT_EQ(v.GetString().ToUtf8(), "LWPColor");
}

// Covers the naming rules first, then the clean-up when the graph cannot be allocated.
TEST_F(MaterialPresets, NamesAreGivenOrMadeUniqueAndAFailedBuildLeavesNoMaterial)
{
    const size_t before = MaterialCount();
    // The given name keeps "LW Material" free, so the first default material below can take it
    // unchanged and the second one has to get a different name.
    HostMaterial* a = CreateShaderGraphPreset(&doc(), 1000, HostString("Mine"), false, nullptr, false, true);
    HostMaterial* b = CreateDefaultRendererMaterial(&doc());
    HostMaterial* c = CreateDefaultRendererMaterial(&doc());
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->GetName().ToUtf8(), "Mine");
    EXPECT_EQ(b->GetName().ToUtf8(), "LW Material");
    EXPECT_NE(c->GetName().ToUtf8(), "LW Material");
    EXPECT_EQ(doc().GetActiveMaterial(), c);
    EXPECT_EQ(MaterialCount(), before + 3);

    // No graph for the new material: every kind of preset gives null and takes it back.
    host().SetNodeMasterAllocFails(true);
    // The ids mix single-node presets, a light, OSL and presets with extra nodes or values, so the
    // clean-up is tried on different build paths.
    for (Int32 id : {1000, 1002, 1004, 1006, 2000, 3002, 3003})
        EXPECT_EQ(CreateShaderGraphPreset(&doc(), id, HostString(), 0), nullptr) << id;
    host().SetNodeMasterAllocFails(false);
    // Still three more than at the start: the seven refused builds added nothing to the document.
    EXPECT_EQ(MaterialCount(), before + 3);
}

namespace {

// A menu container as text: "id:text" per entry, sub-menus in braces, "-" for a separator.
std::string MenuText(const BaseContainer& menu)
{
    std::string out;
    for (const auto& [id, value] : menu.Sequence()) {
        // Entries are joined by one space, with none in front of the first. A sub-menu whose title
        // is stored under id 1 and holds one preset reads as "{1:Title 1000:Material&i1036759&}".
        if (!out.empty())
            out += " ";
        // The sub-container test comes first, so a nested menu is written out by recursion and its
        // own id does not appear. An entry counts as a separator when its text is empty and its id
        // is 0.
        if (const BaseContainer* sub = value.GetContainer())
            out += "{" + MenuText(*sub) + "}";
        else if (value.GetString().IsEmpty() && id == 0)
            out += "-";
        else
            out += std::to_string(id) + ":" + value.GetString().ToUtf8();
    }
    return out;
}

} // namespace

// Compares whole menus as text, so order, separators and nesting are checked along with the
// entries. It then runs entries to show that a menu id is the preset id.
TEST_F(MaterialPresets, TheMenusOfTheFourMaterialCommands)
{
    // A sub-menu's title sits under id 1. It is read from the resources here, so rewording a title
    // does not break the comparison, while the preset labels are spelled out.
    const auto title = [](Int32 id) { return "1:" + GetResourceText(id).ToUtf8(); };
    const std::string materials =
        "{" + title(148) +
        " 1000:Material&i1036759& 1001:Car Paint&i1036759& 1002:KX Shader&i1036759& 1003:Environment&i1036759& "
        "1004:Hair&i1036759& 1005:Incandescent&i1036759& 1006:MultiShader&i1036759& 1007:Skin&i1036759& "
        "1008:Sprite&i1036759& 1009:SSS&i1036759& 1010:Particle&i1036759& 1011:Volume&i1036759& "
        "1012:Standard&i1036759&}";
    const std::string lights = "{" + title(146) +
                               " 2000:Physical&i1036751& 2001:Dome&i1036751& 2002:IES&i1036751& "
                               "2003:Portal&i1036751& 2004:Physical Sun&i1036751&}";
    const std::string utilities =
        "{" + title(149) + " 3000:AO&i1036759& 3001:UVW&i1036759& 3002:Noise Volume&i1036759& 3003:OSL&i1036759&}";
    // Left without braces, unlike the three strings above, because kind 1 appends two more
    // commands inside the same sub-menu while kind 3 closes it straight away.
    const std::string tools = title(142) +
                              " 1040228:CMD - 1040183:CMD - 1040221:CMD - 1040225:CMD - 1040226:CMD - 1040222:CMD";
    struct Case {
        // The command's variant, passed to its constructor; unrelated to the slot kind in the
        // first test.
        Int32 kind;
        bool has;
        std::string text;
    };
    // Kind 0 has no sub-menu, so it must return false and leave the container empty. Kind 2 is
    // kind 1 without the tools, and kind 3 has the tools alone behind a leading separator.
    const Case cases[] = {
        {0, false, ""},
        {1, true, materials + " " + lights + " " + utilities + " - {" + tools + " - 1040219:CMD 1040218:CMD}"},
        {2, true, materials + " " + lights + " " + utilities},
        {3, true, "- {" + tools + "}"},
    };
    for (const Case& c : cases) {
        MaterialCommand command(c.kind);
        BaseContainer menu;
        EXPECT_EQ(command.GetSubContainer(&doc(), menu), c.has) << c.kind;
        EXPECT_EQ(MenuText(menu), c.text) << c.kind;
    }

    // A submenu entry makes its preset; the default command has none.
    MaterialCommand presets(2);
    // The new material must also become the active one, which is how the test finds it.
    ASSERT_TRUE(presets.ExecuteSubID(&doc(), 2003));
    HostMaterial* portal = doc().GetActiveMaterial();
    ASSERT_NE(portal, nullptr);
    EXPECT_EQ(portal->GetName().ToUtf8(), "LW Portal");
    EXPECT_EQ(GetShaderNodeClass(Feeding(portal, 4)).ToUtf8(), "Light_Portal");
    // The same id is refused by the command without a sub-menu, while its plain Execute builds the
    // default material. No "LW Material" exists in this document yet, so the name comes out
    // unchanged.
    EXPECT_FALSE(MaterialCommand(0).ExecuteSubID(&doc(), 2003));
    EXPECT_TRUE(MaterialCommand(0).Execute(&doc()));
    EXPECT_EQ(doc().GetActiveMaterial()->GetName().ToUtf8(), "LW Material");
}

namespace {

// The presets with the node-material preference on: the module's node space and core node
// templates are registered as the node system's start makes them.
class NodeMaterialPresets : public MaterialPresets {
protected:
    void SetUp() override
    {
        MaterialPresets::SetUp();
        // This id must match the one used for the module folder and for revoking the declarations
        // in TearDown. The id, registrations and folder are in place before the node system
        // starts.
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        kxtest::SetModuleFolder("lorvane4kx", LW_TEST_PLUGIN_DIR);
        ASSERT_TRUE(NodeSystemStart()) << host().ConsoleText();
        // Set only after the start succeeded, because a failed assertion leaves SetUp at once.
        // TearDown then knows whether there is a node system to end.
        m_started = true;
        ASSERT_TRUE(SetPrefBool(kPrefNodeMaterials, true));
    }
    void TearDown() override
    {
        // The graphs go before the node system that made their nodes.
        while (HostMaterial* m = doc().GetFirstMaterial()) {
            // Unlinking before destroying makes the next GetFirstMaterial return the following
            // material, so the loop moves forward and ends on an empty list.
            m->Remove();
            m->Destroy();
        }
        if (m_started)
            NodeSystemEnd();
        NodeModuleEnd();
        // The node system may be absent if set-up stopped early, hence the check before revoking.
        if (zentor::NodeSystem())
            zentor::NodeSystem()->RevokeModuleDeclarations("lorvane4kx");
        MaterialPresets::TearDown();
    }

    static zentor::IdArray StartNodePath(const zentor::GraphModelRef& graph)
    {
        zentor::Result<zentor::DataDictionary> context =
            graph->GetRoot().GetValue<zentor::DataDictionary>(zentor::Id(zentor::graphattr::kNodeSpaceContext));
        // A missing context and a context without a path both give an empty array, so callers can
        // compare with an empty path to mean that no start node was set.
        return context.IsOk() ? context->GetOr<zentor::IdArray>(zentor::Id(zentor::graphattr::kStartNodePath), {})
                              : zentor::IdArray();
    }
    bool m_started = false;
};

// Serves both as a template id and as the prefix of port ids, as in kOut + ".surface". kCore ends
// in a dot instead, so the node name is appended directly: kCore + "material".
constexpr const char* kOut = "lorvane4kx.node.output";
const std::string kCore = "lorvane4kx.nodes.core.";

} // namespace

// Checks the complete graph of presets that need a single node, along with selection, the undo
// step and the place where the node editor opens.
TEST_F(NodeMaterialPresets, OneNodePresetsAreAStandardMaterialWithTheOutputAndTheirNode)
{
    struct Case {
        Int32 id;
        const char* name;
        const char* node; // template id after "lorvane4kx.nodes.core."
        const char* outputPort;
        const char* source; // the node's port feeding it
        // True for the rows that feed the surface port, false for environment and volume.
        bool startsThere;
    };
    const Case cases[] = {
        {1000, "LW Material", "material", "surface", "outcolor", true},
        {1001, "LW Car Paint", "carpaint", "surface", "out", true},
        {3001, "LW UVW", "state", "surface", "uvw", true},
        {1003, "LW Environment", "environment", "environment", "out", false},
        {1011, "LW Volume", "volume", "volume", "out", false},
        {3002, "LW Noise Volume", "lwnoise", "volume", "out", false},
    };
    for (const Case& c : cases) {
        // Sampled again for each row, so each successful build must add exactly one undo group of
        // its own.
        const size_t steps = doc().UndoGroups().size();
        HostMaterial* m = CreateShaderGraphPreset(&doc(), c.id, HostString(), true, nullptr, true, true);
        ASSERT_NE(m, nullptr) << c.id << host().ConsoleText();
        EXPECT_EQ(m->GetType(), Mmaterial) << c.id;
        EXPECT_EQ(m->GetName().ToUtf8(), c.name);
        EXPECT_EQ(doc().GetActiveMaterial(), m) << c.id;
        EXPECT_EQ(doc().UndoGroups().size(), steps + 1) << c.id;
        const zentor::GraphModelRef graph = GraphOf(m);
        ASSERT_TRUE(graph) << c.id;
        // Exactly the output and the preset's node: nothing of the default graph is left.
        const std::string node = kCore + c.node;
        // Nodes gives "template:name" strings. Comparing the whole list catches a leftover node as
        // well as a missing one.
        EXPECT_EQ(Nodes(graph), (std::vector<std::string>{std::string(kOut) + ":Output", node + ":" + c.name}))
            << c.id;
        const GraphNode output = NodeOfTemplate(graph, kOut);
        // Sources gives "node/port" strings. For preset 1000 the surface port must list just
        // lorvane4kx.nodes.core.material/lorvane4kx.nodes.core.material.outcolor.
        EXPECT_EQ(Sources(output, std::string(kOut) + "." + c.outputPort),
                  (std::vector<std::string>{node + "/" + node + "." + c.source}))
            << c.id;
        // The node editor opens at the node of the standard presets.
        const GraphNode shader = NodeOfTemplate(graph, node.c_str());
        const zentor::IdArray start = StartNodePath(graph);
        EXPECT_EQ(start, c.startsThere ? shader.GetPath().GetValue() : zentor::IdArray()) << c.id;
    }
    // Relies on the noise preset being the last row, since the last material built is the active
    // one. Keep 3002 at the end when adding rows.
    const GraphNode noise = NodeOfTemplate(GraphOf(doc().GetActiveMaterial()), (kCore + "lwnoise").c_str());
    // The fallback of 0 differs from both expected values, so a port without a stored value fails
    // instead of passing by accident.
    EXPECT_EQ(PortValue(noise, kCore + "lwnoise.noise_type").GetOr<Int64>(0), 3);
    EXPECT_DOUBLE_EQ(PortValue(noise, kCore + "lwnoise.coord_scale_global").GetOr<Float>(0), 0.01);
}

TEST_F(NodeMaterialPresets, ParticleHairAndOslWireTheirSecondNodes)
{
    HostMaterial* particle = CreateShaderGraphPreset(&doc(), 1010, HostString(), 0);
    ASSERT_NE(particle, nullptr) << host().ConsoleText();
    const zentor::GraphModelRef pg = GraphOf(particle);
    const GraphNode material = NodeOfTemplate(pg, (kCore + "material").c_str());
    const std::string user = kCore + "lwuserdatacolor";
    EXPECT_EQ(Sources(material, kCore + "material.diffuse_color"),
              (std::vector<std::string>{user + "/" + user + ".out"}));
    const GraphNode userNode = NodeOfTemplate(pg, user.c_str());
    EXPECT_EQ(PortValue(userNode, user + ".attribute").GetOr<HostString>(HostString()).ToUtf8(), "LWPColor");
    // The expected colour is read from the document's parameter 2112 rather than written out, so
    // the test follows its current value. The preset stores it with alpha 1.
    const Vector colour = GetParamVector(&doc(), 2112);
    // The fallback has alpha -1, so it cannot equal the expected colour, whose alpha is 1,
    // whatever the parameter holds.
    const zentor::ColorA stored =
        PortValue(userNode, user + ".default").GetOr<zentor::ColorA>(zentor::ColorA{-1, -1, -1, -1});
    EXPECT_EQ(stored, (zentor::ColorA{colour.x, colour.y, colour.z, 1.0}));

    HostMaterial* hair = CreateShaderGraphPreset(&doc(), 1004, HostString(), 0);
    ASSERT_NE(hair, nullptr) << host().ConsoleText();
    const zentor::GraphModelRef hg = GraphOf(hair);
    // The output, the hair node and its attribute node, with nothing left from the default graph.
    EXPECT_EQ(Nodes(hg).size(), 3u);
    const GraphNode hairNode = NodeOfTemplate(hg, (kCore + "hair").c_str());
    const std::string attr = kCore + "kxhairattribute/" + kCore + "kxhairattribute.";
    // Pairs of hair input and attribute output. Here outcolor feeds two inputs, irefl_color and
    // diffuse_color, and the other nine outputs feed one each.
    const std::pair<const char*, const char*> wires[] = {
        {"irefl_color", "outcolor"},
        {"diffuse_color", "outcolor"},
        {"refl_color", "outpreflcolor"},
        {"trans_color", "outtranslucencycolor"},
        {"transp_weight", "outtransparencyweight"},
        {"diffuse_weight", "outstdmatdiffuseweight"},
        {"irefl_weight", "outstdmatireflweight"},
        {"irefl_gloss", "outstdmatireflgloss"},
        {"refl_weight", "outstdmatpreflweight"},
        {"refl_gloss", "outstdmatpreflgloss"},
        {"trans_weight", "outstdmattranslucencyweight"},
    };
    // The expected list has one element, so a second wire into the same input fails too.
    for (const auto& [to, from] : wires)
        EXPECT_EQ(Sources(hairNode, kCore + "hair." + to), (std::vector<std::string>{attr + from})) << to;

    // The given name goes to the OSL node as well as the material, which is why the node list
    // below expects "Shiny" rather than a default label.
    HostMaterial* osl = CreateShaderGraphPreset(&doc(), 3003, HostString("Shiny"), 0);
    ASSERT_NE(osl, nullptr) << host().ConsoleText();
    const zentor::GraphModelRef og = GraphOf(osl);
    EXPECT_EQ(Nodes(og), (std::vector<std::string>{std::string(kOut) + ":Output", std::string(kOSLNodeId) + ":Shiny"}));
    EXPECT_EQ(Sources(NodeOfTemplate(og, kOut), std::string(kOut) + ".surface"),
              (std::vector<std::string>{std::string(kOSLNodeId) + "/" + MakeOSLNodeId("outColor")}));
    EXPECT_EQ(StartNodePath(og), NodeOfTemplate(og, kOSLNodeId).GetPath().GetValue());
}

// SetUp has switched the node-material preference on, yet these presets must ignore it and still
// build graph materials.
TEST_F(NodeMaterialPresets, LightsMultiShaderAndHostShaderStayGraphMaterials)
{
    for (Int32 id : {2000, 2004, 1006, 1002}) {
        HostMaterial* m = CreateShaderGraphPreset(&doc(), id, HostString(), 0);
        ASSERT_NE(m, nullptr) << id;
        EXPECT_EQ(m->GetType(), ID_GRAPH_MATERIAL) << id;
    }
    // The default material follows the preference.
    EXPECT_EQ(CreateDefaultRendererMaterial(&doc())->GetType(), Mmaterial);
    // The preference is read when a material is created, so the change takes effect on the next
    // call without restarting the node system.
    ASSERT_TRUE(SetPrefBool(kPrefNodeMaterials, false));
    EXPECT_EQ(CreateDefaultRendererMaterial(&doc())->GetType(), ID_GRAPH_MATERIAL);
}

// Refuses one node template at a time, so the build fails at different stages, and then checks
// that the document is as it was before.
TEST_F(NodeMaterialPresets, ARefusedNodeLeavesNoMaterialAndNoUndoStep)
{
    const size_t before = MaterialCount();
    const size_t groups = doc().UndoGroups().size();
    struct Case {
        Int32 id;
        const char* refused;
    };
    // The main node, the output node, and the second node of the two-node presets.
    const Case cases[] = {
        {1000, "lorvane4kx.nodes.core.material"}, {3001, "lorvane4kx.node.output"},
        {1010, "lorvane4kx.nodes.core.lwuserdatacolor"}, {1004, "lorvane4kx.nodes.core.kxhairattribute"},
        {3003, "lorvane4kx.node.osl"},
    };
    for (const Case& c : cases) {
        kxtest::RefuseNodeAdds(c.refused);
        EXPECT_EQ(CreateShaderGraphPreset(&doc(), c.id, HostString(), true, nullptr, true, true), nullptr) << c.id;
        EXPECT_EQ(MaterialCount(), before) << c.id;
        // Nothing was built successfully before this, so the active material must still be null
        // rather than point to the one taken back.
        EXPECT_EQ(doc().GetActiveMaterial(), nullptr) << c.id;
        EXPECT_EQ(doc().UndoGroups().size(), groups) << c.id;
        // Lifts the refusal before the next row; otherwise later rows could fail because of an
        // earlier template.
        kxtest::RefuseNodeAdds(c.refused, false);
    }
    // Inside the caller's group nothing names the removed material either.
    ASSERT_TRUE(SetPrefBool(kPrefNodeMaterials, false));
    // With the preference off, the failure now comes from the graph allocation. The caller's own
    // group still counts as a step after EndUndo, so the number rises by one, but the group must
    // be empty.
    doc().StartUndo();
    host().SetNodeMasterAllocFails(true);
    EXPECT_EQ(CreateShaderGraphPreset(&doc(), 1000, HostString(), false, nullptr, false, false), nullptr);
    host().SetNodeMasterAllocFails(false);
    doc().EndUndo();
    ASSERT_EQ(doc().UndoGroups().size(), groups + 1);
    EXPECT_TRUE(doc().UndoGroups().back().empty());
}

// Runs the two refresh commands in turn on one node material and two graph materials, A and B,
// with a different preview mode each time.
TEST_F(NodeMaterialPresets, RefreshingPreviewsRefreshesNodeMaterialsAndAsksTheMaterialManager)
{
    ASSERT_TRUE(RegisterMaterialCommands());
    // Built while the preference is still on. It is switched off right after, so that A and B
    // become graph materials in the same document.
    HostMaterial* node = CreateShaderGraphPreset(&doc(), 1000, HostString("Nodes"), 0);
    ASSERT_TRUE(SetPrefBool(kPrefNodeMaterials, false));
    HostMaterial* graphA = CreateShaderGraphPreset(&doc(), 1000, HostString("A"), 0);
    HostMaterial* graphB = CreateShaderGraphPreset(&doc(), 1000, HostString("B"), 0);
    ASSERT_TRUE(node && graphA && graphB);
    ASSERT_TRUE(IsLorvaneNodeMaterial(node));
    GraphMaterial* a = GetGraphMaterialData(graphA);
    GraphMaterial* b = GetGraphMaterialData(graphB);
    ASSERT_TRUE(a && b);

    // Previews on: no forced preview; the node material's graph changes once; every material's
    // preview is asked for.
    ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, 2));
    // A refresh shows on a node material as a higher data dirty count, while graph materials are
    // tracked through their forcePreview flag.
    const UInt32 dirty = node->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(host().CallCommand(ID_REFRESH_ALL_PREVIEWS_COMMAND, 0));
    EXPECT_FALSE(a->forcePreview);
    EXPECT_FALSE(b->forcePreview);
    EXPECT_GT(node->GetDirty(DIRTYFLAGS_DATA), dirty);
    EXPECT_EQ(host().CommandCalls().back(), (kxhost::CommandCall{12253, 0}));
    // Markers are collected in list order, because the preview requests are compared as a
    // sequence.
    std::vector<HostMarker> all;
    for (HostMaterial* m = doc().GetFirstMaterial(); m; m = m->GetNext())
        all.push_back(m->GetMarker());
    EXPECT_EQ(host().PreviewUpdates(), all);

    // Previews off, only B and the node material selected: B alone is forced.
    ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, 0));
    // Adding the bit to the existing ones selects the material without clearing its other flags.
    node->SetBits(node->GetBits() | BIT_ACTIVE);
    graphB->SetBits(graphB->GetBits() | BIT_ACTIVE);
    // Sampled after the selection bits are set, so a change caused by selecting cannot pass for
    // the refresh.
    const UInt32 before = node->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(host().CallCommand(ID_REFRESH_SELECTED_PREVIEWS_COMMAND, 0));
    EXPECT_FALSE(a->forcePreview);
    EXPECT_TRUE(b->forcePreview);
    EXPECT_GT(node->GetDirty(DIRTYFLAGS_DATA), before);
    EXPECT_EQ(host().CommandCalls().back(), (kxhost::CommandCall{12252, 0}));
    // The host's list of requests keeps growing, so the expected one starts with those of the
    // first command and adds the two selected materials, again in document order.
    std::vector<HostMarker> selected = all;
    for (HostMaterial* m = doc().GetFirstMaterial(); m; m = m->GetNext())
        if (m == node || m == graphB)
            selected.push_back(m->GetMarker());
    EXPECT_EQ(host().PreviewUpdates(), selected);
}
