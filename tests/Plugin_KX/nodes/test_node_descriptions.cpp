// The core node descriptions over a small core package: which builder operation every parameter
// and output gets, with which settings, defaults, limits and groups; the class table; the AOV
// store nodes; and the database and commands registered with the host.
#include "NodeHost.h"
#include "RecordingBuilder.h"

#include "ShaderCatalogue.h"
#include "nodes/NModule.h"
#include "nodes/NNodeDescriptions.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NStoreAOVNodes.h"
#include "support/LogCapture.h"

#include <kx/color.h>
#include <kxhost/colortest.h>
#include <kxhost/nodecommandstest.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <cfloat>
#include <map>

using namespace zentor;

namespace {

// Fixture for two kinds of test: those that describe one class into a recording builder, and those
// that build the whole database in the host. Both read the classes from the small core package
// under the fixtures directory.
class NodeDescriptions : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        // Log capture and the recording of colour transforms are switched on before the catalogue
        // is created, so everything a test causes afterwards is recorded.
        log.Attach();
        kxtest::RecordColorTransforms(true);
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    // Many tests never build the database, so the result of taking it out of the host is ignored.
    // This happens before the catalogue and the host go away.
    void TearDown() override
    {
        (void)Nodes()->UnregisterDescriptionDatabase(Id(CoreNodeDatabase::kId));
        ShaderCatalogue::Destroy();
        NodeHostTest::TearDown();
    }

    // Looks for the exact class name in the loaded package, so the catalogue must exist. An
    // unknown name fails the test and gives null.
    static const LWShaderGUIInfo* Class(const char* name)
    {
        const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
        for (int i = 0; i < package->GetClassCount(); ++i)
            if (std::string(package->GetClass(i)->GetClassName()) == name)
                return package->GetClass(i);
        ADD_FAILURE() << "no class " << name;
        return nullptr;
    }

    // The ports of a class as the node builder was asked for them.
    RecordingBuilder Describe(const char* className, bool miscEntries = false)
    {
        // The node must be begun before ports are added, as port and group ids are built from its
        // id. Nothing is registered with the host; the calls stay in the returned builder.
        RecordingBuilder b;
        b.Reset();
        NodeInfo info;
        info.id = ShaderClassNodeId(className);
        b.BeginNode(info);
        EXPECT_TRUE(AddShaderParameterPorts(b, Class(className), miscEntries));
        return b;
    }

    LogCapture log;
};

// Stands in an empty call for a missing port, so the failure is reported with its name and the
// checks after it have an object to look at. The result refers into the builder, which must
// outlive it.
const BuilderCall& Must(const BuilderCall* c, const char* what)
{
    // Static because the function returns a reference to it.
    static const BuilderCall none;
    EXPECT_NE(c, nullptr) << what;
    return c ? *c : none;
}

TEST_F(NodeDescriptions, ClassTableGivesCategoryKeywordsIconAndHostCategoryWithAFallback)
{
    struct Row {
        const char* name;
        const char* menuCategory;
        const char* keywords;
        const char* icon;
        const char* category;
    };
    // StoreColorToAOVx differs from a listed class by one trailing letter and gets the fallback,
    // so the table is matched by the full name and not by a prefix.
    const Row rows[] = {
        {"ProbeShader", "zentor.nodecategory.uncategorized", "", "lorvane4kx:lorvane.tif", "functions"},
        {"Material", "zentor.nodecategory.material", "sub, surface, scatter", "lorvane4kx:icon-shader-cat-material.svg",
         "primitives"},
        {"LWMathAdd", "lorvane4kx.nodecategory.math.float", "math", "lorvane4kx:icon-shader-cat-math.svg", "functions"},
        {"StoreColorToAOV", "lorvane4kx.nodecategory.utility.aov", "custom", "lorvane4kx:icon-shader-cat-utility-aov.svg",
         "structures"},
        {"StoreColorToAOVx", "zentor.nodecategory.uncategorized", "", "lorvane4kx:lorvane.tif", "functions"},
    };
    ASSERT_TRUE(BuildCoreNodeDescriptions()) << Console();
    EXPECT_EQ(Listed(CoreNodeDatabase::kId).size(), 9u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second part of the key, the version, is left empty for the core nodes.
        const IdAndVersion key{Id(ShaderClassNodeId(row.name)), Id()};
        // One node is spread over three descriptions: the menu category is in "gui", the
        // processor, icon and category are in "data", and the keywords are in "string".
        auto gui = Nodes()->LoadDescription(Id(CoreNodeDatabase::kId), Id("gui"), nullptr, key);
        auto data = Nodes()->LoadDescription(Id(CoreNodeDatabase::kId), Id("data"), nullptr, key);
        auto strings = Nodes()->LoadDescription(Id(CoreNodeDatabase::kId), Id("string"), nullptr, key);
        ASSERT_TRUE(gui.IsOk() && data.IsOk() && strings.IsOk());
        EXPECT_EQ((*gui)->GetInfo().GetOr<Id>(Id(attr::kMenuCategoryInfo), Id()).GetString(), row.menuCategory);
        EXPECT_EQ((*data)->GetInfo().GetOr<Id>(Id(attr::kProcessorInfo), Id()).GetString(), kCoreNodeProcessorId);
        const DataDictionary* icon = (*data)->FindEntry(Id("zentor.node.base.icon"));
        const DataDictionary* category = (*data)->FindEntry(Id("zentor.node.base.category"));
        ASSERT_TRUE(icon && category);
        EXPECT_EQ(icon->GetOr<std::string>(Id(attr::kDefaultValue), ""), row.icon);
        EXPECT_EQ(category->GetOr<Id>(Id(attr::kDefaultValue), Id()).GetString(), row.category);
        const DataDictionary* tags = (*strings)->FindEntry(Id("zentor.object.base.tags"));
        // A missing tags entry and an empty one both count as no keywords, which is what the
        // fallback rows expect.
        EXPECT_EQ(tags ? tags->GetOr<HostString>(Id(attr::kTranslatedString), HostString()).ToUtf8() : "",
                  row.keywords);
    }
    // Asks the table directly, without going through a loaded description.
    EXPECT_EQ(std::string(FindCoreNodeClassEntry("LWMathSubVector").menuCategory), "lorvane4kx.nodecategory.math.vector");
}

TEST_F(NodeDescriptions, UnsupportedParametersAndOutputsAreLoggedSuppressedCompanionsAreNot)
{
    RecordingBuilder b = Describe("Material");
    // All four names are without a port, but the log below names three of them: tex0_layername is
    // the companion that is dropped without a message.
    for (const char* missing : {"quad", "mask_layername", "tex0_layername", "packed"})
        EXPECT_EQ(b.Port(missing), nullptr) << missing;
    EXPECT_NE(b.Port("tex0"), nullptr);
    // The bracketed number is not a running count of messages: packed has index 0 although it
    // follows 4 and 5.
    EXPECT_EQ(log.Starting("ShaderNode Material: Unsupported"),
              (std::vector<std::string>{"ShaderNode Material: Unsupported Parameter[4] quad(quad) Type 2(0)",
                                        "ShaderNode Material: Unsupported Parameter[5] mask_layername(mask_layername) Type 21(0)",
                                        "ShaderNode Material: Unsupported Parameter[0] packed(packed) Type 2(0)"}));
    for (const auto& line : log.Lines()) {
        if (line.text.rfind("ShaderNode Material:", 0) == 0) {
            // These messages must stay at debug level, since an unsupported parameter is an
            // expected case and not an error.
            EXPECT_EQ(line.level, LW_LOG_DEBUG);
        }
    }
}

TEST_F(NodeDescriptions, FloatRangesAndSteps)
{
    RecordingBuilder b = Describe("Material");
    struct Row {
        const char* port;
        double softMin, softMax, step;
    };
    // A range whose ends are equal, such as 5 to 5, is passed on unchanged, and refl_roughness
    // gets the full float range as its soft range.
    const Row rows[] = {
        {"diffuse_weight", 0, 10, 0.01},
        {"refl_roughness", -FLT_MAX, FLT_MAX, 0.001},
        {"spec_weight", 5, 5, 0.001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        const BuilderCall& c = Must(b.Port(row.port), row.port);
        // The six values are default, hard minimum, hard maximum, soft minimum, soft maximum and
        // step. The size is asserted because the lines below index into them.
        ASSERT_EQ(c.values.size(), 6u);
        EXPECT_EQ(c.values[1], -FLT_MAX); // no hard limits
        EXPECT_EQ(c.values[2], FLT_MAX);
        EXPECT_EQ(c.values[3], row.softMin);
        EXPECT_EQ(c.values[4], row.softMax);
        // Compared as floats because a step that started as a float does not equal the double
        // literal: 0.001f widened to double is not 0.001.
        EXPECT_FLOAT_EQ(float(c.values[5]), float(row.step));
    }
    // A vector takes the hard range and the step, whatever its soft range.
    const BuilderCall& bump = Must(b.Port("bump_input"), "bump_input");
    EXPECT_EQ(bump.op, "vector3");
    // Index 3 is the soft minimum, which here repeats the hard one.
    EXPECT_EQ(bump.values[3], -FLT_MAX);
    EXPECT_FLOAT_EQ(float(bump.values[5]), 0.001f);
}

TEST_F(NodeDescriptions, IntegerLimitsOfParametersAndOutputs)
{
    RecordingBuilder b = Describe("Material");
    struct Row {
        const char* port;
        std::vector<double> values; // default, min, max, soft min, soft max, step
        Int32 kind;
    };
    // The lower ends differ by one: the parameter "samples" begins at -2147483647, while the
    // output "count" uses the full 32-bit range down to -2147483648. For "clamp", the hard range 1
    // to 16 and the soft range 2 to 8 are kept apart.
    const Row rows[] = {
        {"samples", {8, -2147483647, 2147483647, -2147483647, 2147483647, 0}, kPortConstant},
        {"clamp", {4, 1, 16, 2, 8, 0}, kPortConstant},
        {"count", {0, -2147483648.0, 2147483647, -2147483648.0, 2147483647, 0}, kPortOutput},
    };
    for (const Row& row : rows) {
        const BuilderCall& c = Must(b.Port(row.port), row.port);
        EXPECT_EQ(c.op, "int") << row.port;
        EXPECT_EQ(c.values, row.values) << row.port;
        EXPECT_EQ(c.kind, row.kind) << row.port;
    }
}

TEST_F(NodeDescriptions, EnumerationsStoreNegativeValuesAboveTheMarkAndTakeNeutralSettings)
{
    RecordingBuilder b = Describe("Material");
    const BuilderCall& c = Must(b.Port("sss_mode"), "sss_mode");
    EXPECT_EQ(c.op, "enum");
    EXPECT_EQ(c.kind, kPortConstant);
    // The default is given in stored form as well. With 65535 minus the value, -1 becomes 65536,
    // so the default is the entry "Off".
    EXPECT_EQ(c.values, std::vector<double>{65536});
    std::vector<std::string> ids;
    std::vector<Int32> values;
    // Entry ids are made from the stored number, so a negative value yields "enum_65536" and no
    // minus sign gets into an id.
    for (const EnumEntry& e : c.entries) {
        ids.push_back(e.name + "=" + e.label.ToUtf8());
        values.push_back(e.value);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"enum_65536=Off", "enum_0=Low", "enum_1=High"}));
    EXPECT_EQ(values, (std::vector<Int32>{65536, 0, 1}));
    // Not visible, yet neither hidden nor conditioned.
    EXPECT_EQ(c.settings.flags, 0u);
    // A parameter that is not an enumeration and is not visible gets the hidden flag and "false"
    // conditions instead, as "internal" shows in the next test.
    EXPECT_EQ(c.settings.scaleFlags, 0);
    EXPECT_TRUE(c.settings.showCondition.empty());
    EXPECT_TRUE(c.settings.enableCondition.empty());
}

TEST_F(NodeDescriptions, VisibilityLinkingAndShownPortsMakeTheSettings)
{
    RecordingBuilder material = Describe("Material");
    RecordingBuilder add = Describe("LWMathAdd");
    // The argument list is common to both conditions of diffuse_color; the two expressions differ
    // in the function name alone.
    const std::string materialCondition = "(\"Material\";\"diffuse_color\";getvaluedelegate)";
    struct Row {
        RecordingBuilder* b;
        const char* port;
        UInt32 flags;
        Int32 kind;
    };
    // The flags are compared as a whole, so a row also proves that no other flag is set. The kind
    // is separate: samples and diffuse_weight both have flags 0, but one is a constant and the
    // other an input.
    const Row rows[] = {
        {&material, "diffuse_color", PortSettings::kShownInGraph, kPortInput},
        {&material, "diffuse_weight", 0, kPortInput},
        {&material, "samples", 0, kPortConstant},
        {&material, "internal", PortSettings::kInternalHidden, kPortConstant},
        {&material, "opacity_color", PortSettings::kShownInGraph | PortSettings::kLinkedPort, kPortInput},
        {&material, "tex0", 0, kPortConstant},
        {&add, "input1", PortSettings::kShownInGraph | PortSettings::kConverterPort, kPortInput},
        {&add, "input2", PortSettings::kShownInGraph, kPortInput},
    };
    for (const Row& row : rows) {
        const BuilderCall& c = Must(row.b->Port(row.port), row.port);
        EXPECT_EQ(c.settings.flags, row.flags) << row.port;
        EXPECT_EQ(c.kind, row.kind) << row.port;
    }
    const BuilderCall& diffuse = Must(material.Port("diffuse_color"), "diffuse_color");
    EXPECT_EQ(diffuse.settings.showCondition, "lorvane4kx.nodes.core.node_param_visible" + materialCondition);
    EXPECT_EQ(diffuse.settings.enableCondition, "lorvane4kx.nodes.core.node_param_enabled" + materialCondition);
    EXPECT_EQ(diffuse.label, "Diffuse Color");
    const BuilderCall& hidden = Must(material.Port("internal"), "internal");
    // A hidden parameter gets the literal "false" for both conditions, so no function has to be
    // called and no port read to decide it.
    EXPECT_EQ(hidden.settings.showCondition, "false");
    EXPECT_EQ(hidden.settings.enableCondition, "false");
}

TEST_F(NodeDescriptions, ConverterPortsByTableAndByTheFirstParameterAndOutputOfListedClasses)
{
    RecordingBuilder add = Describe("LWMathAdd");
    RecordingBuilder abs = Describe("LWMathAbs");
    struct Row {
        RecordingBuilder* b;
        const char* port;
        bool converter;
    };
    // The mark depends on the port and not on the class: within LWMathAbs, "input" and "out" have
    // it, while "scale" and "sign" do not.
    const Row rows[] = {{&add, "input1", true}, {&add, "input2", false}, {&add, "out", true},
                        {&abs, "input", true},  {&abs, "scale", false},  {&abs, "out", true},
                        {&abs, "sign", false}};
    // Just the converter bit is looked at, so other flags on these ports do not matter here.
    for (const Row& row : rows)
        EXPECT_EQ((Must(row.b->Port(row.port), row.port).settings.flags & PortSettings::kConverterPort) != 0,
                  row.converter)
            << row.port;
}

TEST_F(NodeDescriptions, LayoutGroupsOnlyTheFirstTopGroupOpens)
{
    RecordingBuilder b = Describe("Material");
    std::vector<std::string> groups;
    // Turns each group into one line of label, state and parent id. A top group has an empty
    // parent, so its line ends after "in ".
    for (const BuilderCall* g : b.Ops("group"))
        groups.push_back(g->label + (g->group.openByDefault ? " open" : " closed") + " in " + g->parent);
    const std::string node = ShaderClassNodeId("Material");
    // Group ids are numbered in the order of creation, nested groups included: Main is 0, Advanced
    // is 1 and Multi-SSS is 2. Advanced is open as well, because the rule of one open group
    // applies to top groups.
    EXPECT_EQ(groups, (std::vector<std::string>{"Main open in ", "Advanced open in " + node + ".group.0",
                                                "Multi-SSS closed in ", "Extra closed in "}));
    // Ports sit in the group they follow; outputs in the outputs group.
    EXPECT_EQ(Must(b.Port("samples"), "samples").parent, node + ".group.1");
    EXPECT_EQ(Must(b.Port("tex0"), "tex0").parent, node + ".group.2");
    EXPECT_EQ(Must(b.Port("alpha"), "alpha").parent, "zentor.node.base.group.outputs");
    // An empty path at the end shows that every group that was opened has also been closed.
    EXPECT_TRUE(b.groupPath.empty());
}

TEST_F(NodeDescriptions, TheFirstSupportedOutputIsThePreviewPort)
{
    RecordingBuilder b = Describe("Material");
    const BuilderCall& out = Must(b.Port("outcolor"), "outcolor");
    // The role goes to the first output that gets a port. "packed", which the log reports as
    // unsupported, does not use it up, and the later "alpha" is shown without it.
    EXPECT_EQ(out.settings.flags, PortSettings::kShownInGraph | PortSettings::kPreviewPort);
    EXPECT_EQ(out.label, "Out Color");
    EXPECT_EQ(Must(b.Port("alpha"), "alpha").settings.flags, PortSettings::kShownInGraph);
}

TEST_F(NodeDescriptions, ColourDefaultsPassTheHostTransformAndAlphaStaysAsRead)
{
    RecordingBuilder b = Describe("Material");
    EXPECT_EQ(Must(b.Port("diffuse_color"), "diffuse_color").values, (std::vector<double>{0.5, 0.5, 0.5}));
    // Three components go through the transform; the fourth, 0.25, is taken from the class
    // unchanged.
    EXPECT_EQ(Must(b.Port("coat_tint"), "coat_tint").values, (std::vector<double>{0.5, 0.5, 0.5, 0.25}));
    // Each recorded call becomes its kind and the x of its input, so an input of 0.5 with kind 2
    // reads "2:0.500000".
    std::vector<std::string> calls;
    for (const kxtest::ColorTransformCall& c : kxtest::ColorTransformCalls())
        calls.push_back(std::to_string(c.kind) + ":" + std::to_string(c.input.x));
    // diffuse_color, coat_tint, opacity_color; the outputs' colours are no defaults of the core.
    EXPECT_EQ(calls, (std::vector<std::string>{"2:0.500000", "2:0.500000", "2:0.000000"}));
}

TEST_F(NodeDescriptions, AttributeAndGridNamesGetTheirPresetGroup)
{
    struct Row {
        const char* className;
        const char* port;
        bool grouped;
    };
    const Row rows[] = {
        {"LWUserDataColor", "attribute", true},        {"LWUserDataColor", "fallback_attribute", false},
        {"Volume", "density_name", true},              {"Volume", "label", false},
        {"Volume", "emission_name", true},             {"Volume", "scatter_color_name", true},
        {"Volume", "absorption_color_name", true},     {"Volume", "emission_color_name", true},
        {"ProbeShader", "label", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " " + row.port);
        // A new builder per row keeps the sequence and the groups limited to one class.
        RecordingBuilder b = Describe(row.className);
        const BuilderCall& port = Must(b.Port(row.port), row.port);
        EXPECT_EQ(port.op, "string");
        EXPECT_EQ(port.uiMode, 0);
        // The class name's first letter tells LWUserDataColor from ProbeShader, whose "label" is a
        // plain string and can be animated. fallback_attribute must carry the flag too, although
        // it gets no preset group.
        const bool volume = std::string(row.className) == "Volume";
        // Attribute names cannot be animated; grid names keep their animation.
        EXPECT_EQ((port.settings.flags & PortSettings::kNotAnimatable) != 0, !volume && row.className[0] == 'L');
        // The order of the calls is the point: the preset command has to come directly after its
        // string port.
        const std::vector<std::string> seq = b.Sequence();
        auto at = std::find(seq.begin(), seq.end(), "string:" + std::string(row.port));
        ASSERT_NE(at, seq.end());
        // The end is tested before the next element is read, because an ungrouped port may be the
        // last call.
        const bool commandFollows = at + 1 != seq.end() && *(at + 1) == "command:" + std::string(row.port) + ".cmd.preset";
        EXPECT_EQ(commandFollows, row.grouped);
        if (!row.grouped)
            continue;
        // The group is found through the parent of the port, which works without knowing its
        // number.
        const BuilderCall* group = nullptr;
        for (const BuilderCall* g : b.Ops("group"))
            if (g->id == port.parent)
                group = g;
        ASSERT_NE(group, nullptr);
        // Two columns hold the text field and its button; without a title bar the pair looks like
        // a single line of the layout.
        EXPECT_EQ(group->group.columns, 2);
        EXPECT_FALSE(group->group.titleBar);
        EXPECT_TRUE(group->group.openByDefault);
        EXPECT_EQ(group->group.scaleFlags, 3);
        EXPECT_EQ(port.settings.scaleFlags, 3);
        const BuilderCall& command = *std::find_if(b.calls.begin(), b.calls.end(), [&](const BuilderCall& c) {
            return c.op == "command" && c.id == std::string(row.port) + ".cmd.preset";
        });
        EXPECT_EQ(command.kind, 0); // a button
        EXPECT_EQ(command.commandFlags, 1u);
        // The button must have the same parent as the port, or it would land outside the two
        // columns.
        EXPECT_EQ(command.parent, port.parent);
    }
}

TEST_F(NodeDescriptions, StringsWithEntriesOfferThemAsOptions)
{
    RecordingBuilder b = Describe("Material");
    const BuilderCall& c = Must(b.Port("style"), "style");
    // Strings without entries have mode 0, as the test above checks, and the names of AOV groups
    // have mode 3.
    EXPECT_EQ(c.uiMode, 5);
    EXPECT_TRUE(c.hasDefaultText);
    EXPECT_EQ(c.text, "a|a\nb\n");
}

TEST_F(NodeDescriptions, MatrixDefaultsAreReadRowByRow)
{
    RecordingBuilder b = Describe("ProbeShader");
    // Three values per row are filled up to four: 1 2 3 gets a 0, and the last row 10 11 12 gets a
    // 1. Reading by columns would put 1, 4, 7 first.
    EXPECT_EQ(Must(b.Port("placement"), "placement").values,
              (std::vector<double>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}));
}

TEST_F(NodeDescriptions, MiscEntriesGoAheadOfCurveGradientAndFilePortsOnlyWhenAsked)
{
    for (bool misc : {false, true}) {
        RecordingBuilder b = Describe("ProbeShader", misc);
        std::vector<std::string> seq;
        // Groups are left out so that the two lists differ by the misc entries alone. The label is
        // added for text entries, as it is what they display.
        for (const BuilderCall& c : b.calls)
            if (c.op != "group")
                seq.push_back(c.op + ":" + c.id + (c.op == "text" ? c.label : ""));
        const std::vector<std::string> plain = {"string:label", "matrix:placement", "gradient:ramp", "spline:curve",
                                                "bundle:map", "color:outcolor"};
        // A separator and a text come before the gradient, the spline and the bundle; string,
        // matrix and colour ports get neither.
        const std::vector<std::string> withMisc = {"string:label", "matrix:placement", "separator:", "text:ramp",
                                                   "gradient:ramp", "separator:", "text:curve", "spline:curve",
                                                   "separator:", "text:map", "bundle:map", "color:outcolor"};
        EXPECT_EQ(seq, misc ? withMisc : plain);
    }
}

// --- AOV store nodes -----------------------------------------------------------------------------

std::vector<std::string> GroupsWithConditions(const RecordingBuilder& b)
{
    // The bar separates label and condition, so a group without a condition shows as "AOV 0|".
    std::vector<std::string> out;
    for (const BuilderCall* g : b.Ops("group"))
        out.push_back(g->label + "|" + g->group.showCondition);
    return out;
}

// The text must match what the condition function is called with. $NODEID$ stays as it is in the
// description and is filled in when the host evaluates it.
std::string Condition(int n)
{
    return "lorvane4kx.nodes.core.storeaov_group_visible(\"$NODEID$\";" + std::to_string(n) + ";getvaluedelegate)";
}

TEST_F(NodeDescriptions, StoreNodesGetTheBeautyInputAndOneGroupPerPair)
{
    RecordingBuilder all = Describe("StoreScalarToAOV");
    // The first group has no condition because it is shown in any case; the numbers 1 to 7 each
    // pass their own number to the condition.
    std::vector<std::string> expected = {"AOV 0|"};
    for (int n = 1; n < 8; ++n)
        expected.push_back("AOV " + std::to_string(n) + "|" + Condition(n));
    EXPECT_EQ(GroupsWithConditions(all), expected);
    // The beauty input is the first call and sits in the host's inputs group, ahead of and outside
    // the AOV groups.
    EXPECT_EQ(all.calls.front().op + ":" + all.calls.front().id, "color:beauty_input");
    EXPECT_EQ(all.calls.front().parent, "zentor.node.base.group.inputs");
    const BuilderCall& name7 = Must(all.Port("aov_name7"), "aov_name7");
    EXPECT_EQ(name7.uiMode, 3);
    EXPECT_EQ(name7.parent, all.Ops("group").back()->id);
    for (const BuilderCall* g : all.Ops("group")) {
        EXPECT_TRUE(g->group.titleBar && g->group.openByDefault && g->group.showInPortList);
        EXPECT_EQ(g->group.columns, 0);
    }
    EXPECT_EQ(Must(all.Port("outcolor"), "outcolor").parent, "zentor.node.base.group.outputs");

    RecordingBuilder gap = Describe("StoreColorToAOV");
    // Index 3 is the group of pair 3, which StoreColorToAOV lacks. The later groups are not
    // renumbered: the one after AOV 2 is AOV 4, and its condition still passes 4.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(GroupsWithConditions(gap), expected);
    EXPECT_EQ(gap.Port("aov_input3"), nullptr);

    // Not a store class by its name: described by its own layout.
    RecordingBuilder other = Describe("StoreColorToAOVx");
    EXPECT_EQ(GroupsWithConditions(other), std::vector<std::string>{"Own|"});
}

TEST_F(NodeDescriptions, StoreGroupUseReadsTheInputConnectionAndTheName)
{
    struct Row {
        const char* what;
        Data input;
        Data name;
        bool linked, named;
    };
    const Row rows[] = {
        {"neither", Data(), Data(HostString()), false, false},
        {"name only", Data(), Data(HostString("depth")), false, true},
        {"input only", Data(Int64(1)), Data(), true, false},
    };
    const HostString node("lorvane4kx.nodes.core.storescalartoaov");
    for (const Row& row : rows) {
        std::vector<std::string> asked;
        // Answers by the name of the port and notes each read as id and mode, so both the modes
        // and the order can be checked afterwards.
        GetValueDelegate accessor = [&](const Id& port, UInt32 mode) -> Result<Data> {
            asked.push_back(port.GetString() + "/" + std::to_string(mode));
            return port.GetString().find("aov_input") != std::string::npos ? row.input : row.name;
        };
        // Both begin as true, so a false result proves that the function wrote it.
        bool linked = true, named = true;
        EXPECT_TRUE(GetStoreAOVGroupUse(linked, named, node, 2, accessor).IsOk()) << row.what;
        EXPECT_EQ(linked, row.linked) << row.what;
        EXPECT_EQ(named, row.named) << row.what;
        // Both ports are read in every row, the input first; a linked input does not spare the
        // read of the name.
        EXPECT_EQ(asked, (std::vector<std::string>{node.ToUtf8() + ".aov_input2/3", node.ToUtf8() + ".aov_name2/1"}));
    }
    // Errors end the test with what was found before them.
    bool linked = true, named = true;
    GetValueDelegate failing = [](const Id&, UInt32) -> Result<Data> { return ZENTOR_ERROR(IllegalState); };
    // The very first read fails here. Both flags, true before the call, come back false, so they
    // are cleared before anything is read.
    EXPECT_TRUE(GetStoreAOVGroupUse(linked, named, node, 0, failing).IsError());
    EXPECT_FALSE(linked || named);
    GetValueDelegate notText = [](const Id& port, UInt32) -> Result<Data> {
        return port.GetString().find("aov_input") != std::string::npos ? Data(Int64(1)) : Data(Int64(5));
    };
    // The input is read and sets its flag, then the number 5 in place of a name ends the call with
    // an error. The flag found before the error is kept.
    EXPECT_TRUE(GetStoreAOVGroupUse(linked, named, node, 0, notText).IsError());
    EXPECT_TRUE(linked);
    EXPECT_FALSE(named);
}

// --- Registration -----------------------------------------------------------------------------------

TEST_F(NodeDescriptions, RegistrationAddsThePresetAndFileCommandsUntilTheModuleEnds)
{
    ASSERT_TRUE(BuildCoreNodeDescriptions()) << Console();
    const std::vector<kxtest::DescriptionCommandEntry> commands = kxtest::DescriptionCommands();
    // Ten preset commands and three commands for each of twelve file ports: 10 + 12 * 3 = 46. The
    // presets come first, so index 9 is the last of them and index 10 begins the file commands.
    ASSERT_EQ(commands.size(), 46u);
    EXPECT_EQ(commands.front().nodeId, "lorvane4kx.nodes.core.lwuserdatacolor");
    EXPECT_EQ(commands.front().commandId, "lorvane4kx.nodes.core.lwuserdatacolor.attribute.cmd.preset");
    EXPECT_EQ(commands[9].commandId, "lorvane4kx.nodes.core.volume.emission_color_name.cmd.preset");
    EXPECT_EQ(commands[10].commandId, "lorvane4kx.nodes.core.texturesampler.tex0.cmd.detectframes");
    EXPECT_EQ(commands[11].commandId, "lorvane4kx.nodes.core.texturesampler.tex0.cmd.edit");
    EXPECT_EQ(commands[12].commandId, "lorvane4kx.nodes.core.texturesampler.tex0.cmd.locate");
    EXPECT_EQ(commands.back().commandId, "lorvane4kx.nodes.core.sprite.tex0.cmd.locate");
    for (const auto& c : commands)
        EXPECT_TRUE(c.contextId.empty());
    // The state is answered without a graph and without arguments, while running a command below
    // needs them.
    Result<Int32> state = kxtest::DescriptionCommandState(commands[0].nodeId, commands[0].commandId, nullptr, {});
    ASSERT_TRUE(state.IsOk());
    EXPECT_EQ(*state, 3);
    // The handler runs: without a graph in its arguments it answers the argument error.
    Result<void> run = kxtest::RunDescriptionCommand(commands[10].nodeId, commands[10].commandId, nullptr, {});
    ASSERT_TRUE(run.IsError());
    EXPECT_EQ(run.GetError().GetKind(), ErrorKind::IllegalArgument);

    // Ending the module has to take back all commands, since the host would otherwise keep
    // handlers of a module that is gone.
    NodeModuleEnd();
    EXPECT_TRUE(kxtest::DescriptionCommands().empty());
}

TEST_F(NodeDescriptions, ARefusedCommandFailsTheBuildWithTheHostError)
{
    // The refused command is the second of its port, so the build fails in the middle of a group
    // of three.
    kxtest::RefuseDescriptionCommand("lorvane4kx.nodes.core.light_ies.profile.cmd.edit");
    EXPECT_FALSE(BuildCoreNodeDescriptions());
    // A single report shows that the build ends at the first refusal and does not go on to try the
    // remaining commands.
    ASSERT_EQ(kxtest::ReportedErrors().size(), 1u);
    EXPECT_EQ(kxtest::ReportedErrors()[0].kindId, Error(ErrorKind::OutOfMemory, "", 0).GetKindId());
    // The commands before it stay until the module ends.
    EXPECT_EQ(kxtest::DescriptionCommands().size(), 10u + 9u * 3u + 1u);
}

} // namespace
