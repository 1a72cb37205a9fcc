// The node builder: two nodes built after one reset against a stored text of their descriptions,
// and the attributes each port kind writes for the arguments that decide them.
#include <gtest/gtest.h>

#include "nodes/DescriptionText.h"
#include "nodes/NNodeBuilder.h"
#include "support/LogCapture.h"

#include <lw/lwtest.h>

#include <cfloat>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>

using namespace zentor;

namespace {

// Every port added as "p" under this id ends up as this text plus ".p", and its groups as
// ".group.0" and so on, so the tests build their lookup keys from it.
const std::string kNode = "lorvane4kx.nodes.core.probe";

// Sets just the id, label, processor and menu category. Tags, category and icon stay at their
// defaults, so a node begun with this writes fewer entries, which the entry counts further down
// rely on.
NodeInfo Info(const std::string& id)
{
    NodeInfo info;
    info.id = id;
    info.label = HostString("Probe");
    info.processorId = "lorvane4kx.nodespace.corenodedescriptionprocessor";
    info.menuCategory = "zentor.nodecategory.material";
    return info;
}

PortSettings Flags(UInt32 flags)
{
    PortSettings s;
    s.flags = flags;
    return s;
}

// A file that cannot be opened yields an empty string rather than an error, so a missing fixture
// shows up as a failed text comparison in the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first node: tags, category code 16, nested groups with a show condition, a constant
// parameter, a linked port, an output, a separator and a command outside any group.
void BuildFirst(NNodeBuilder& b)
{
    NodeInfo info = Info("lorvane4kx.nodes.core.first");
    info.tags = HostString("alpha, beta");
    // Code 16 gives the same category and icon as codes 0 and -1; the table in IdsAndCategories
    // pins this.
    info.SetCategory(16);
    b.BeginNode(info);
    // Enters a base group by number. It stays on the path until the last of the three pops before
    // PushGroup(1), so Base and Files both open beneath it.
    b.PushGroup(0);
    GroupSettings base;
    base.columns = 2;
    base.titleBar = true;
    base.openByDefault = true;
    base.showInPortList = true;
    b.BeginGroup(HostString("Base"), base);
    // The numbers are the default, the hard minimum and maximum, the soft minimum and maximum, and
    // the step: here 0.5, then 0 to 1 twice, then 0.25.
    b.AddFloatPort(kPortInput, "weight", HostString("Weight"), Flags(PortSettings::kShownInGraph), 0.5f, 0.0f, 1.0f,
                   0.0f, 1.0f, 0.25f);
    GroupSettings advanced;
    advanced.titleBar = true;
    advanced.scaleFlags = 1 | 4;
    advanced.showCondition = "$NODEID$.mode == 1 && $PARAMID$";
    b.BeginGroup(HostString("Advanced"), advanced);
    // Each entry is a value, an id and a label. The last argument is the default value, so 1
    // selects the entry labelled "On".
    b.AddEnumPort(kPortConstant, "mode", HostString("Mode"), {{0, "enum_0", HostString("Off")}, {1, "enum_1", HostString("On")}},
                  Flags(PortSettings::kShownInGraph), 1);
    // Leaves Advanced only, so the tint port that follows belongs to Base.
    b.PopGroup();
    // The linked flag on this port keeps the colour from being stored as a default, as the linked
    // colour case in PortCases shows.
    const float tint[3] = {0.25f, 0.5f, 1.0f};
    b.AddColorPort(kPortInput, "tint", HostString("Tint"), Flags(PortSettings::kLinkedPort | PortSettings::kNotAnimatable),
                   tint);
    b.PopGroup();
    GroupSettings files;
    files.titleBar = true;
    files.openByDefault = true;
    // An empty group still takes a number: Base, Advanced and Files use 0, 1 and 2, which is why
    // the counter stands at 3 afterwards.
    b.BeginGroup(HostString("Files"), files);
    b.PopGroup();
    b.PopGroup();
    b.PushGroup(1);
    const float black[3] = {0, 0, 0};
    b.AddColorPort(kPortOutput, "outcolor", HostString("outColor"),
                   Flags(PortSettings::kShownInGraph | PortSettings::kPreviewPort), black);
    b.PopGroup();
    // The group path is empty again from here on. The separator and the command together advance
    // the text counter by one, which the reset test checks.
    b.AddSeparator(HostString(), std::string());
    b.AddCommand(HostString("Preset"), "c", false, "$NODEID$.x == $PARAMID$", 1 | 2);
    b.EndNode();
}

// The second node: no tags, category or icon; groups and texts keep counting from the first.
void BuildSecond(NNodeBuilder& b)
{
    // No Reset comes before this, so the group counter continues at 3 and the group below gets an
    // id ending in ".group.3" instead of ".group.0".
    b.BeginNode(Info("lorvane4kx.nodes.core.second"));
    GroupSettings g;
    g.titleBar = true;
    g.openByDefault = true;
    g.showInPortList = true;
    b.BeginGroup(HostString("Only"), g);
    b.AddStaticText(HostString("Note"), std::string());
    b.PopGroup();
    // Added after the group is closed, so with nothing on the path this input falls back to the
    // base inputs group, and the output below to the base outputs group.
    b.AddBoolPort(kPortInput, "flag", HostString("Flag"), PortSettings(), true);
    // INT_MIN and INT_MAX stand for bounds that are not set, here for both the hard and the soft
    // range; 3 is the default and the final 0 means no step.
    b.AddIntPort(kPortOutput, "count", HostString("Count"), Flags(PortSettings::kPreviewPort), 3, INT_MIN, INT_MAX,
                 INT_MIN, INT_MAX, 0);
    b.EndNode();
}

// Builds both nodes with one builder, turns each description set into text and compares the joined
// result with the fixture character by character. Any change in attribute order, counters or
// formatting therefore needs a matching change in the fixture.
TEST(NodeBuilder, TwoNodesAfterOneResetMatchTheStoredDescriptions)
{
    NNodeBuilder b;
    // Called once, ahead of both nodes. A second call between them would restart the counters and
    // change the ids in the second node's text.
    b.Reset();
    BuildFirst(b);
    // Taken before BuildSecond, because BeginNode moves the builder on to the next node's
    // descriptions. The copy is turned into text again afterwards: if it shared storage that the
    // second node wrote to, that later text would differ from firstText.
    const NodeDescriptionSet first = b.description;
    const std::string firstText = descriptiontext::NodeSet(first, "  ");
    BuildSecond(b);
    // Wraps the two sets in a list with a comma between them and a newline at the end; the fixture
    // must contain the same brackets, indentation and final newline.
    const std::string text = "[\n  " + firstText + ",\n  " + descriptiontext::NodeSet(b.description, "  ") + "\n]\n";

    // The first node's descriptions are not touched by building the second.
    EXPECT_EQ(descriptiontext::NodeSet(first, "  "), firstText);
    const std::string golden = std::string(LW_TEST_FIXTURES_DIR) + "/nodes/builder_two_nodes.json";
    const std::string expected = ReadFile(golden);
    // On a mismatch the whole actual text goes to the temporary directory before the check fails,
    // so it can be compared with the fixture using a diff tool.
    if (text != expected)
        std::ofstream(testing::TempDir() + "builder_two_nodes.json") << text;
    EXPECT_EQ(text, expected) << "written to " << testing::TempDir() << "builder_two_nodes.json";
}

// Separates two kinds of state: the group path, which ends with each node, and the two counters,
// which run on across nodes until Reset.
TEST(NodeBuilder, ResetRestartsTheCountersAndBeginNodeOnlyThePortPath)
{
    NNodeBuilder b;
    b.Reset();
    BuildFirst(b);
    // BuildFirst closes every group it opens, so this puts something on the path for BeginNode to
    // clear; otherwise the emptiness check would prove nothing.
    b.PushGroup(0);
    b.BeginNode(Info(kNode));
    EXPECT_TRUE(b.groupPath.empty());
    EXPECT_EQ(b.groupCounter, 3);
    EXPECT_EQ(b.textCounter, 1);
    b.Reset();
    EXPECT_EQ(b.groupCounter, 0);
    EXPECT_EQ(b.textCounter, 0);
    // No BeginNode follows the Reset, yet the group id below still starts with kNode, so Reset
    // keeps the current node id while the numbering returns to 0.
    b.BeginGroup(HostString("G"), GroupSettings());
    EXPECT_EQ(b.CurrentGroup(), kNode + ".group.0");
    // No icon and no category: the include is the only data entry besides the group's none.
    EXPECT_EQ(b.description.data->GetEntries().size(), 1u);
}

TEST(NodeBuilder, IdsAndCategories)
{
    // Letters become lower case, and both the space and the slash become an underscore.
    EXPECT_EQ(ToIdComponent("Sprite Node/Alpha"), "sprite_node_alpha");
    EXPECT_EQ(ToIdComponent("Color Layer/Mix"), "color_layer_mix");
    EXPECT_EQ(JoinIdParts("a.b", "c"), "a.b.c");
    struct Row {
        Int32 code;
        const char* category;
        const char* icon;
    };
    // Codes 0, -1 and 16 lie just outside the range from 1 to 15 and share one result, while 1 and
    // 15 have their own category and icon. A table lookup shifted by one at either end would fail
    // here.
    for (const Row& r : {Row{0, "functions", "lorvane4kx:lorvane.tif"}, Row{16, "functions", "lorvane4kx:lorvane.tif"},
                         Row{-1, "functions", "lorvane4kx:lorvane.tif"},
                         Row{1, "geometries", "lorvane4kx:icon-shader-cat-color.svg"},
                         Row{4, "operators", "lorvane4kx:icon-shader-cat-light.svg"},
                         Row{15, "structures", "lorvane4kx:icon-shader-cat-utility-aov.svg"}}) {
        NodeInfo info;
        info.SetCategory(r.code);
        EXPECT_EQ(info.category.GetString(), r.category) << r.code;
        EXPECT_EQ(info.icon.ToUtf8(), r.icon) << r.code;
    }
}

// A bad group number must not unbalance the path: the builder logs an assertion and still pushes
// an entry, an empty one, so that a later PopGroup has something to remove.
TEST(NodeBuilder, AnUnknownBaseGroupIsReportedAndEnteredEmpty)
{
    LogCapture log;
    // Attached before the builder runs, since the assertion is logged during PushGroup.
    log.Attach();
    NNodeBuilder b;
    b.Reset();
    b.BeginNode(Info(kNode));
    b.PushGroup(2);
    ASSERT_EQ(b.groupPath.size(), 1u);
    EXPECT_EQ(b.groupPath[0], "");
    // The number in brackets is part of the matched text, so this one assertion has to appear, and
    // exactly once.
    EXPECT_EQ(log.Starting("Assertion failed at: source/nodes/NNodeBuilder(439)").size(), 1u);
    // An empty current group means a port falls back to the base inputs group.
    b.AddBoolPort(kPortInput, "p", HostString("P"), PortSettings(), false);
    const DataDictionary* ui = b.description.ui->FindEntry(Id(kNode + ".p"));
    ASSERT_NE(ui, nullptr);
    // The empty Id is what GetOr returns when the attribute is missing, so a missing group also
    // fails this comparison.
    EXPECT_EQ(ui->GetOr<Id>(Id(attr::kGroupId), Id()).GetString(), "zentor.node.base.group.inputs");
}

// --- Port kinds ------------------------------------------------------------------------------------

using Attributes = std::vector<std::pair<const char*, Data>>;

// One row of the port table. The write function adds a single port that must be called "p",
// because the test looks it up by that id. The attribute lists are partial: an attribute that is
// not listed may be present without failing the case, so anything that must be missing has to be
// named in the absent lists.
struct PortCase {
    const char* name;
    std::function<void(NNodeBuilder&)> write;
    Attributes data;                   // present with these values
    Attributes ui;
    std::vector<const char*> noData;   // absent
    std::vector<const char*> noUi;
    // When false, neither description may hold the port and the data description may not grow. The
    // four attribute lists are then not looked at.
    bool committed = true;
    // The number expected in the logged assertion text. Zero means that no assertion at all may be
    // logged.
    int assertionLine = 0;
};

// These mark a float bound as not set. The lower one is the negated maximum, because FLT_MIN is
// the smallest positive normal float and not the lowest value.
constexpr float kLow = -FLT_MAX;
constexpr float kHigh = FLT_MAX;
// Keys of the hard limits, looked up in the data description. The soft limits, slider and step
// below are looked up in the user interface description.
const char* const kLimit = "zentor.description.data.base.limitvalue";
const char* const kMin = "zentor.description.data.base.minvalue";
const char* const kMax = "zentor.description.data.base.maxvalue";
const char* const kSoft = "zentor.description.ui.base.addminmax.limitvalue";
const char* const kSoftMin = "zentor.description.ui.base.addminmax.minvalue";
const char* const kSoftMax = "zentor.description.ui.base.addminmax.maxvalue";
const char* const kStep = "zentor.description.ui.base.addminmax.stepvalue";
const char* const kSlider = "zentor.description.ui.zentor.ui.number.slider";
const char* const kGui = attr::kGuiTypeId;
const char* const kDefault = attr::kDefaultValue;
const char* const kCustomUi = "zentor.description.ui.zentor.ui.variadicport.complexcustomui";
const char* const kMultiline = "zentor.description.ui.zentor.ui.string.multiline";
const char* const kHide = "zentor.node.attribute.hideportinnodegraph";
const char* const kPreview = "zentor.node.attribute.ispreviewport";

// Wraps the text as an Id, the type the builder stores for widget names and for words such as
// "both"; plain text would be a different kind of value.
Data IdData(const char* text)
{
    return Data(Id(text));
}

// The lambdas run after this function has returned, so they capture by copy. An expression such as
// &text inside one of them points at the copy held by the lambda, which lives as long as its case.
std::vector<PortCase> PortCases()
{
    const HostString label("L");
    const PortSettings none;
    std::vector<PortCase> cases;
    // The hard range is 0 to unset, and one open side is enough to drop all three hard attributes.
    // The soft range 0 to 2 is complete, so it is written with slider and step. The floats 0.5 and
    // 0.25 are exact in binary, so they equal the stored doubles.
    cases.push_back({"float with a lower bound only: no hard limits, soft limits with slider and step",
                     [=](NNodeBuilder& b) { b.AddFloatPort(kPortInput, "p", label, none, 0.5f, 0.0f, kHigh, 0.0f, 2.0f, 0.25f); },
                     {{kDefault, Data(0.5)}},
                     {{kSoft, Data(true)}, {kSoftMin, Data(0.0)}, {kSoftMax, Data(2.0)}, {kSlider, Data(true)},
                      {kStep, Data(0.25)}, {kGui, IdData("zentor.ui.number")}},
                     {kLimit, kMin, kMax},
                     {}});
    // The reverse situation: the soft maximum of 3 has no minimum beside it, so the soft limits
    // go, and the slider and the step of 0.5 go with them.
    cases.push_back({"float without soft limits: hard limits only, no slider and no step",
                     [=](NNodeBuilder& b) { b.AddFloatPort(kPortInput, "p", label, none, 1.0f, -1.0f, 4.0f, kLow, 3.0f, 0.5f); },
                     {{kLimit, IdData("both")}, {kMin, Data(-1.0)}, {kMax, Data(4.0)}},
                     {},
                     {},
                     {kSoft, kSoftMin, kSoftMax, kSlider, kStep}});
    // Both hard bounds are unset, but because soft limits exist a hard range is written all the
    // same: INT_MIN + 1 = -2147483647 and INT_MAX - 1 = 2147483646. The step argument is 0, so no
    // step is stored. Integers are stored as 64-bit values.
    cases.push_back({"integer with soft limits only: the data range one inside the unset values",
                     [=](NNodeBuilder& b) { b.AddIntPort(kPortInput, "p", label, none, 2, INT_MIN, INT_MAX, 0, 10, 0); },
                     {{kDefault, Data(Int64(2))}, {kLimit, IdData("both")}, {kMin, Data(Int64(-2147483647))},
                      {kMax, Data(Int64(2147483646))}},
                     {{kSoft, Data(true)}, {kSoftMin, Data(Int64(0))}, {kSoftMax, Data(Int64(10))}, {kSlider, Data(true)}},
                     {},
                     {kStep}});
    cases.push_back({"integer with hard and soft limits and a step",
                     [=](NNodeBuilder& b) { b.AddIntPort(kPortInput, "p", label, none, 2, -5, 5, -1, 1, 2); },
                     {{kMin, Data(Int64(-5))}, {kMax, Data(Int64(5))}},
                     {{kSoftMin, Data(Int64(-1))}, {kStep, Data(Int64(2))}},
                     {},
                     {}});
    // The hard minimum of 0 is lost because the maximum is unset, and the step of 1 is lost
    // because there are no soft limits to attach it to.
    cases.push_back({"integer with a hard bound on one side only and no soft limits: nothing",
                     [=](NNodeBuilder& b) { b.AddIntPort(kPortInput, "p", label, none, 0, 0, INT_MAX, INT_MIN, INT_MAX, 1); },
                     {},
                     {},
                     {kLimit, kMin, kMax},
                     {kSoft, kSlider, kStep}});
    // The first component decides for the whole vector: its lower bound is unset, so the complete
    // bounds of the other two components are ignored, and so are the steps.
    cases.push_back({"vector bounded only in its second component: no limits at all",
                     [=](NNodeBuilder& b) {
                         const float v[3] = {1, 2, 3}, lo[3] = {kLow, 0, 0}, hi[3] = {1, 1, 1}, st[3] = {0.1f, 0.1f, 0.1f};
                         b.AddVector3Port(kPortInput, "p", label, none, v, lo, hi, st);
                     },
                     {{kDefault, Data(Vector3{1, 2, 3})}},
                     {},
                     {kLimit, kMin, kMax},
                     {kSoft, kSoftMin, kSoftMax, kStep, kSlider}});
    // Here the first component is bounded from -1 to 1, so limits are written, including the unset
    // lower bound of the second component as it stands. The same arrays feed the hard and the soft
    // limits. The first step is 0, so the second step of 0.5 is dropped.
    cases.push_back({"two-component vector with bounds and a zero first step: hard and soft limits, no step",
                     [=](NNodeBuilder& b) {
                         const float v[2] = {0, 0}, lo[2] = {-1, kLow}, hi[2] = {1, 2}, st[2] = {0, 0.5f};
                         b.AddVector2Port(kPortInput, "p", label, none, v, lo, hi, st);
                     },
                     {{kLimit, IdData("both")}, {kMin, Data(Vector2{-1, double(kLow)})}, {kMax, Data(Vector2{1, 2})}},
                     {{kSoft, Data(true)}, {kSoftMin, Data(Vector2{-1, double(kLow)})}, {kSoftMax, Data(Vector2{1, 2})}},
                     {},
                     {kStep, kSlider}});
    const HostString text("x");
    const HostString empty;
    // The arguments after the settings are the default, the kind, the read-only flag and the
    // option text. The option text is ignored for this kind.
    cases.push_back({"string of kind 7 is a plain string",
                     [=](NNodeBuilder& b) { b.AddStringPort(kPortInput, "p", label, none, &text, 7, false, "o\n"); },
                     {{kDefault, Data(text)}},
                     {{kGui, IdData("zentor.ui.string")}, {"zentor.description.ui.zentor.ui.string.readonly", Data(false)}},
                     {},
                     {kMultiline, "lorvane4kx.description.ui.stringoption.ids"}});
    // The pointer is valid but the string behind it is empty, and for this kind that leaves the
    // default attribute out entirely.
    cases.push_back({"multi-line string with an empty default has no default",
                     [=](NNodeBuilder& b) { b.AddStringPort(kPortInput, "p", label, none, &empty, 1, true, ""); },
                     {},
                     {{kMultiline, Data(true)}, {"zentor.description.ui.zentor.ui.string.readonly", Data(true)}},
                     {kDefault},
                     {}});
    cases.push_back({"code string keeps a given default and gets the editor settings",
                     [=](NNodeBuilder& b) { b.AddStringPort(kPortInput, "p", label, none, &text, 2, false, ""); },
                     {{kDefault, Data(text)}},
                     {{kMultiline, Data(true)}, {"zentor.description.ui.zentor.ui.string.linecount", Data(Int64(18))},
                      {"zentor.description.ui.zentor.ui.string.python", Data(true)}},
                     {},
                     {}});
    // Unlike the multi-line case, a null default here still writes an empty string as the default.
    // The option text goes unchanged into both the ids and the descriptions.
    cases.push_back({"option list string stores the option text twice",
                     [=](NNodeBuilder& b) { b.AddStringPort(kPortInput, "p", label, none, nullptr, 5, false, "a\nb\n"); },
                     {{kDefault, Data(HostString())}},
                     {{kGui, IdData("lorvane4kx.ui.stringoption")},
                      {"lorvane4kx.description.ui.stringoption.ids", Data(HostString("a\nb\n"))},
                      {"lorvane4kx.description.ui.stringoption.descriptions", Data(HostString("a\nb\n"))}},
                     {},
                     {}});
    cases.push_back({"typed port with custom GUI id 0: no custom UI and no widget",
                     [=](NNodeBuilder& b) { b.AddLinkedPort(kPortInput, "p", label, Id("lorvane4kx.portbundle.file"), 0, none); },
                     {{attr::kDataType, Data(DataTypeName{Id("lorvane4kx.portbundle.file")})}},
                     {},
                     {kDefault},
                     {kCustomUi, kGui}});
    // Only a positive id leads to a custom UI entry: 0 and -3 both leave it out, while 1040227 in
    // the next case is stored.
    cases.push_back({"typed port with a negative GUI id: no custom UI",
                     [=](NNodeBuilder& b) { b.AddLinkedPort(kPortInput, "p", label, Id("t"), -3, none); },
                     {},
                     {},
                     {},
                     {kCustomUi}});
    cases.push_back({"typed port as linked port with a GUI id",
                     [=](NNodeBuilder& b) { b.AddLinkedPort(kPortInput, "p", label, Id("t"), 1040227, Flags(PortSettings::kLinkedPort)); },
                     {},
                     {{kCustomUi, Data(Int32(1040227))}, {kGui, IdData("zentor.ui.linkedport")}},
                     {},
                     {}});
    // The tab inside the name is what makes the conversion to a URL fail.
    const HostString refused("tex\tture.png");
    cases.push_back({"a path the host cannot make a URL of gives no port",
                     [=](NNodeBuilder& b) { b.AddUrlPort(kPortInput, "p", label, none, &refused); },
                     {},
                     {},
                     {},
                     {},
                     false,
                     1059});
    const HostString path("/tex/a.png");
    cases.push_back({"a file path becomes a file URL",
                     [=](NNodeBuilder& b) { b.AddUrlPort(kPortOutput, "p", label, none, &path); },
                     {{kDefault, Data(zentor::Url{"file:///tex/a.png"})}},
                     {{kGui, IdData("zentor.ui.url")}},
                     {},
                     {}});
    // An empty path is not a failed conversion: the port is committed with an empty URL as its
    // default and nothing is logged.
    cases.push_back({"an empty path gives an empty URL",
                     [=](NNodeBuilder& b) { b.AddUrlPort(kPortInput, "p", label, none, &empty); },
                     {{kDefault, Data(zentor::Url{})}},
                     {},
                     {},
                     {}});
    // The accept attribute is written even when empty, so a reader can count on finding it on a
    // link port.
    cases.push_back({"link port with no accepted types writes an empty list",
                     [=](NNodeBuilder& b) { b.AddLinkPort(kPortInput, "p", label, none, {}); },
                     {{kDefault, Data(ObjectLink{})}},
                     {{"zentor.description.ui.base.baselink.accept", Data(IdArray{})}},
                     {},
                     {}});
    cases.push_back({"link port keeps the order of its accepted types",
                     [=](NNodeBuilder& b) { b.AddLinkPort(kPortInput, "p", label, none, {"Olight", "Ocamera"}); },
                     {},
                     {{"zentor.description.ui.base.baselink.accept", Data(IdArray{Id("Olight"), Id("Ocamera")})}},
                     {},
                     {}});
    // An empty list is stored rather than the attribute being left out, and the port is hidden in
    // the graph because it is a constant parameter.
    cases.push_back({"enumeration without entries: an empty list, still committed",
                     [=](NNodeBuilder& b) { b.AddEnumPort(kPortConstant, "p", label, {}, none, 0); },
                     {{"zentor.description.data.base.enum", Data(DataArray{})},
                      {"zentor.node.attribute.constantparameter", Data(true)}, {kHide, Data(true)}},
                     {{"zentor.description.ui.base.optionalchildrenstrings", Data(false)}, {kGui, IdData("zentor.ui.enum")}},
                     {},
                     {}});
    cases.push_back({"gradient: variadic with the two commands in order",
                     [=](NNodeBuilder& b) { b.AddGradientPort(kPortInput, "p", label, none); },
                     {{attr::kIsVariadic, Data(true)},
                      {"zentor.description.data.base.commands", Data(IdArray{Id("addvariadicport"), Id("removevariadicport")})}},
                     {{kCustomUi, Data(Int32(200001011))}, {kGui, IdData("zentor.ui.variadicport")}},
                     {kDefault},
                     {}});
    cases.push_back({"spline: open, no widget, no default",
                     [=](NNodeBuilder& b) { b.AddSplinePort(kPortInput, "p", label, none); },
                     {{attr::kDataType, Data(DataTypeName{Id("zentor.render.portbundle.spline")})}},
                     {{"zentor.description.ui.base.uidefaultopen", Data(true)}},
                     {kDefault},
                     {kGui}});
    // A colour is passed in, but a linked port takes its widget from the flag and stores no
    // default value.
    cases.push_back({"linked colour port: the linked widget and no default",
                     [=](NNodeBuilder& b) {
                         const float c[3] = {1, 1, 1};
                         b.AddColorPort(kPortInput, "p", label, Flags(PortSettings::kLinkedPort), c);
                     },
                     {},
                     {{kGui, IdData("zentor.ui.linkedport")}},
                     {kDefault},
                     {}});
    // No group has been entered, so the output lands in the base outputs group. The shown flag is
    // what keeps the hide attribute away.
    cases.push_back({"output shown and preview: the preview attribute, not hidden",
                     [=](NNodeBuilder& b) { b.AddBoolPort(kPortOutput, "p", label, Flags(PortSettings::kShownInGraph | PortSettings::kPreviewPort), false); },
                     {{kPreview, Data(true)}, {attr::kPortClassification, IdData("output")}},
                     {{attr::kGroupId, IdData("zentor.node.base.group.outputs")}},
                     {kHide},
                     {}});
    // The preview flag has an effect on outputs only. Without the shown flag the input is hidden,
    // and it counts as animatable because kNotAnimatable is not set.
    cases.push_back({"input with the preview flag: hidden, no preview attribute",
                     [=](NNodeBuilder& b) { b.AddBoolPort(kPortInput, "p", label, Flags(PortSettings::kPreviewPort), false); },
                     {{kHide, Data(true)}},
                     {{"zentor.description.ui.base.animatable", Data(true)}},
                     {kPreview},
                     {}});
    // For a constant parameter the shown flag does not prevent hiding and the converter flag
    // writes nothing, while the internal hidden flag is still honoured. The port is classified as
    // an input. Scale flags 1 | 2 come out as scaleh true and scalev false.
    cases.push_back({"constant parameter shown in the graph is still hidden there",
                     [=](NNodeBuilder& b) {
                         PortSettings s = Flags(PortSettings::kShownInGraph | PortSettings::kInternalHidden | PortSettings::kConverterPort);
                         s.scaleFlags = 1 | 2;
                         b.AddBoolPort(kPortConstant, "p", label, s, false);
                     },
                     {{kHide, Data(true)}, {"zentor.node.attribute.internalhidden", Data(true)},
                      {attr::kPortClassification, IdData("input")}},
                     {{"zentor.description.ui.base.scaleh", Data(true)}, {"zentor.description.ui.base.scalev", Data(false)}},
                     {"zentor.node.attribute.isconverterport"},
                     {}});
    return cases;
}

// Runs each case with a new builder and a new log, so neither entries nor messages carry over. The
// port is then looked up in both descriptions and checked against the case's lists.
TEST(NodeBuilder, PortKindsWriteTheirAttributes)
{
    for (const PortCase& c : PortCases()) {
        SCOPED_TRACE(c.name);
        LWTest_Reset();
        LogCapture log;
        log.Attach();
        NNodeBuilder b;
        b.Reset();
        b.BeginNode(Info(kNode));
        // Counted after BeginNode, which writes entries of its own, so that a refused port can be
        // shown to add nothing.
        const size_t dataBefore = b.description.data->GetEntries().size();
        c.write(b);
        const Id portId(kNode + ".p");
        const DataDictionary* data = b.description.data->FindEntry(portId);
        const DataDictionary* ui = b.description.ui->FindEntry(portId);
        if (c.assertionLine)
            EXPECT_EQ(log.Starting("Assertion failed at: source/nodes/NNodeBuilder(" + std::to_string(c.assertionLine) + ")").size(), 1u);
        else
            EXPECT_TRUE(log.Starting("Assertion failed").empty());
        // A refused port has no dictionaries to inspect, so the case ends here, before the
        // pointers are used.
        if (!c.committed) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(ui, nullptr);
            EXPECT_EQ(b.description.data->GetEntries().size(), dataBefore);
            continue;
        }
        // A failed ASSERT returns from the whole test, so the remaining cases are not run; a
        // failed EXPECT lets them continue.
        ASSERT_NE(data, nullptr);
        ASSERT_NE(ui, nullptr);
        for (const auto& [key, value] : c.data) {
            const Data* got = data->Find(Id(key));
            ASSERT_NE(got, nullptr) << key;
            EXPECT_EQ(*got, value) << key << ": " << descriptiontext::Value(*got, "");
        }
        for (const auto& [key, value] : c.ui) {
            const Data* got = ui->Find(Id(key));
            ASSERT_NE(got, nullptr) << key;
            EXPECT_EQ(*got, value) << key << ": " << descriptiontext::Value(*got, "");
        }
        for (const char* key : c.noData)
            EXPECT_FALSE(data->Contains(Id(key))) << key;
        for (const char* key : c.noUi)
            EXPECT_FALSE(ui->Contains(Id(key))) << key;
    }
}

// Pins the order of the string entries: first the two written by BeginNode, then for each port the
// strings of its values or commands, followed by the port's own label.
TEST(NodeBuilder, ValueStringsPrecedeThePortAndNameEachPort)
{
    NNodeBuilder b;
    b.Reset();
    b.BeginNode(Info(kNode));
    const std::vector<EnumEntry> entries = {{-1, "enum_-1", HostString("Off")}, {2, "enum_2", HostString("High")}};
    b.AddEnumPort(kPortConstant, "a", HostString("A"), entries, PortSettings(), -1);
    // Uses the same entries as port "a". The value strings stay distinct because each id starts
    // with the port's id, as in ".a#enum#enum_2" and ".b#enum#enum_2".
    b.AddEnumPort(kPortConstant, "b", HostString("B"), entries, PortSettings(), 2);
    b.AddGradientPort(kPortInput, "g", HostString("G"), PortSettings());
    std::vector<std::string> ids;
    for (const DataDictionary& e : b.description.strings->GetEntries())
        ids.push_back(e.GetOr<Id>(Id(attr::kIdentifier), Id()).GetString());
    const std::vector<std::string> want = {
        "zentor.node.base", "zentor.object.base.name",
        kNode + ".a#enum#enum_-1", kNode + ".a#enum#enum_2", kNode + ".a",
        kNode + ".b#enum#enum_-1", kNode + ".b#enum#enum_2", kNode + ".b",
        kNode + ".g.command.addvariadicport", kNode + ".g.command.removevariadicport", kNode + ".g"};
    EXPECT_EQ(ids, want);
    // Index 2 is the first entry after the two from BeginNode, so it is the "Off" string of port
    // "a".
    const DataDictionary& off = b.description.strings->GetEntries()[2];
    EXPECT_EQ(off.GetOr<Id>(Id(attr::kCommand), Id()).GetString(), "string");
    EXPECT_EQ(off.GetOr<HostString>(Id(attr::kTranslatedString), HostString()).ToUtf8(), "Off");
    // Two entries from BeginNode and three for each enumeration fill indices 0 to 7; the
    // gradient's add command is at 8 and its remove command at 9.
    const DataDictionary& remove = b.description.strings->GetEntries()[9];
    EXPECT_EQ(remove.GetOr<HostString>(Id(attr::kTranslatedString), HostString()).ToUtf8(), "Remove Knot");
    const Data* list = b.description.data->FindEntry(Id(kNode + ".a"))->Find(Id("zentor.description.data.base.enum"));
    ASSERT_NE(list, nullptr);
    // Each list item is a pair of the entry's id and its value as a 64-bit integer, in the order
    // given, with the negative value kept.
    EXPECT_EQ(*list, Data(DataArray{Data(DataArray{Data(Id("enum_-1")), Data(Int64(-1))}),
                                    Data(DataArray{Data(Id("enum_2")), Data(Int64(2))})}));
}

} // namespace
