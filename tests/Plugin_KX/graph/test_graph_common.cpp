// The state shader graph nodes share, and their descriptions: class set-up and class changes,
// ports by class kind, connected parameters, rules and presets, the element of each parameter
// type, the AOV store layout, layouts with groups and separators, and the host messages.
#include "support/HostDocumentFixture.h"
#include "support/LWFileType.h"
#include "support/LogCapture.h"

#include "GraphNodes.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"
#include "RenderVideoPost.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/LWFile.h"

#include <kx/description.h>
#include <kx/dialog.h>
#include <kx/files.h>
#include <kx/graph.h>
#include <kxhost/document.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr Int32 kTestNode = 1100301; // a graph node that forwards to ShaderNodeCommon as the shader node does
constexpr Int32 kNodeGroup = 1000993;
constexpr double kFloatMax = 3.4028235e38;

bool g_fixedClass = true;

class TestShaderNode final : public HostGraphNodeData {
public:
    ShaderNodeCommon state;

    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override
    {
        BaseContainer* data = node->GetOperatorContainer();
        const HostString previous = data->GetString(SHADERNODE_CLASS);
        if (!HostGraphNodeData::SetParameter(node, id, value, flags))
            return false;
        state.SetParameter(node, data, previous, id, value, flags, g_fixedClass);
        return true;
    }
};

PluginData* AllocTestShaderNode()
{
    return new TestShaderNode();
}

class GraphCommonTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        g_fixedClass = true;
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        PluginRegistration reg;
        reg.kind = PluginKind::GraphNode;
        reg.id = kTestNode;
        reg.allocator = &AllocTestShaderNode;
        ASSERT_TRUE(host().RegisterPlugin(reg));
        static LWColorAlphaClass colorClass;
        RegisterCustomDataType(LWCOLORALPHA_DATATYPE, "LWColorAlpha", &colorClass);
        material = doc().AddMaterial(Mmaterial, "Graph");
        master = &material->Graph();
    }
    void TearDown() override
    {
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // A new node with the initial container, then the class when one is given.
    kxhost::GraphNode* MakeNode(const char* className = nullptr)
    {
        auto* node = dynamic_cast<kxhost::GraphNode*>(master->CreateNode(nullptr, kTestNode, 0, 0));
        EXPECT_NE(node, nullptr);
        if (!node)
            return nullptr;
        State(node).InitContainer(node, node->GetOperatorContainer(), g_fixedClass);
        if (className) {
            EXPECT_TRUE(node->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(className), 0));
        }
        return node;
    }
    static ShaderNodeCommon& State(HostGraphNode* node)
    {
        return static_cast<TestShaderNode*>(node->GetGraphNodeData())->state;
    }
    static BaseContainer& Data(HostGraphNode* node) { return *node->GetOperatorContainer(); }
    static std::vector<Int32> PortIds(HostGraphNode* node, Int32 kind)
    {
        HostPortIdList list;
        node->GetPortIds(kind, list);
        std::vector<Int32> ids;
        for (Int32 i = 0; i < list.GetCount(); ++i)
            ids.push_back(list.GetIndex(i));
        return ids;
    }
    static const LWShaderGUIInfo* Class(const char* name)
    {
        const LWShaderGUIInfo* cls = ShaderInfo::GetGUIInfo(name);
        EXPECT_NE(cls, nullptr) << name;
        return cls;
    }
    static const ShaderParamInfo* Param(const LWShaderGUIInfo* cls, const char* name)
    {
        const ShaderParamInfo* p = ShaderInfo::FindParamByName(cls, name, nullptr, nullptr);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    static Int32 Id(const LWShaderGUIInfo* cls, const char* name)
    {
        return Int32(ShaderInfo::FindParamDescIdByName(cls, name));
    }
    static void Set(HostGraphNode* node, Int32 id, const HostVariant& value)
    {
        EXPECT_TRUE(node->SetParameter(DescriptionId(id), value, 0)) << id;
    }
    // Connects a fresh node's output into the node's input port (added when missing).
    void Connect(HostGraphNode* node, Int32 inputId)
    {
        kxhost::GraphNode* source = MakeNode("TestShaderA");
        ASSERT_NE(source, nullptr);
        HostGraphPort* in = node->GetInPortById(inputId);
        if (!in)
            in = node->AddPort(GVPORT_INPUT, inputId);
        ASSERT_NE(in, nullptr);
        ASSERT_TRUE(in->Connect(source->GetOutPort(0)));
    }
    static bool AssertionReported() { return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos; }

    kxhost::Material* material = nullptr;
    kxhost::NodeGraph* master = nullptr;
    LogCapture log;
};

Vector VectorAt(const BaseContainer& c, Int32 id)
{
    const HostVariant* v = c.Find(id);
    return v ? v->GetVector() : Vector{-1, -1, -1};
}

void ExpectVector(const Vector& v, double x, double y, double z, const char* what)
{
    EXPECT_DOUBLE_EQ(v.x, x) << what;
    EXPECT_DOUBLE_EQ(v.y, y) << what;
    EXPECT_DOUBLE_EQ(v.z, z) << what;
}

// The entry of the element with that first-level id, or null.
const ParameterDescription::Entry* FindEntry(const ParameterDescription& d, Int32 id)
{
    for (Int32 i = 0; i < d.GetCount(); ++i)
        if (d.GetEntry(i).id.GetDepth() > 0 && d.GetEntry(i).id[0].id == id)
            return &d.GetEntry(i);
    return nullptr;
}

Int32 ParentOf(const ParameterDescription& d, Int32 id)
{
    const ParameterDescription::Entry* e = FindEntry(d, id);
    return e && e->group.GetDepth() > 0 ? e->group[0].id : -1;
}

} // namespace

// A class change on a fixed-class node resets every value to the new class's defaults; on a node
// of compiled classes a value survives while its id keeps its type.
TEST_F(GraphCommonTest, ClassChangesResetOrKeepValuesByFixedClass)
{
    struct Case {
        bool fixedClass;
        double amountInB, modeInB;
        Vector tintInB;
        double amountBackInA;
        Int32 modeBackInA;
    };
    const Case cases[] = {
        {true, 0.75, 3.0, {0, 1, 0}, 0.25, 1},
        {false, 5.0, 3.0, {1, 0, 0}, 5.0, 1}, // amount and tint keep their types, mode does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixedClass ? "fixed class" : "compiled class");
        g_fixedClass = c.fixedClass;
        kxhost::GraphNode* node = MakeNode("TestShaderA");
        ASSERT_NE(node, nullptr);
        BaseContainer& data = Data(node);
        EXPECT_EQ(node->GetName(), HostString("LW Test Shader A"));
        // A first class takes its defaults, whichever the node kind.
        EXPECT_DOUBLE_EQ(data.GetFloat(10000), 0.25);
        EXPECT_EQ(data.GetInt32(10001), 1);
        EXPECT_EQ(State(node).parameterTypes.GetInt32(10001), Int32(LW_GUITYPE_INT));

        Set(node, 10000, 5.0);
        Set(node, 10001, Int32(9));
        Set(node, SHADERNODE_CLASS, "TestShaderB");
        EXPECT_EQ(data.GetString(SHADERNODE_CLASS), HostString("TestShaderB"));
        EXPECT_EQ(node->GetName(), HostString("LW Test Shader B"));
        EXPECT_DOUBLE_EQ(data.GetFloat(10000), c.amountInB);
        EXPECT_DOUBLE_EQ(data.GetFloat(10001), c.modeInB);
        ExpectVector(VectorAt(data, 10002), c.tintInB.x, c.tintInB.y, c.tintInB.z, "tint");
        EXPECT_EQ(State(node).parameterTypes.GetInt32(10001), Int32(LW_GUITYPE_FLOAT));

        Set(node, SHADERNODE_CLASS, "TestShaderA");
        EXPECT_DOUBLE_EQ(data.GetFloat(10000), c.amountBackInA);
        ASSERT_NE(data.Find(10001), nullptr);
        EXPECT_EQ(data.Find(10001)->GetType(), HostVariant::Type::Int32);
        EXPECT_EQ(data.GetInt32(10001), c.modeBackInA);
    }
    EXPECT_FALSE(AssertionReported());
}

// An empty class name, or one the core does not know, is refused: the old class and its values stay.
TEST_F(GraphCommonTest, EmptyOrUnknownClassNameKeepsTheOldClass)
{
    kxhost::GraphNode* node = MakeNode("TestShaderA");
    ASSERT_NE(node, nullptr);
    Set(node, 10000, 5.0);
    for (const char* name : {"", "NoSuchShaderClass", "TestShaderA"}) {
        Set(node, SHADERNODE_CLASS, name);
        EXPECT_EQ(Data(node).GetString(SHADERNODE_CLASS), HostString("TestShaderA")) << name;
        EXPECT_DOUBLE_EQ(Data(node).GetFloat(10000), 5.0) << name;
    }
    // A node without a class has nothing to set up.
    ShaderNodeCommon state;
    BaseContainer data;
    state.InitContainer(nullptr, &data, true);
    EXPECT_EQ(data.GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);
    EXPECT_TRUE(data.Has(SHADERNODE_CLASS));
    EXPECT_NE(data.GetContainer(SHADERNODE_COMPATIBILITY), nullptr);
    EXPECT_FALSE(state.SetupForClass(nullptr, &data, nullptr, false, true));
    EXPECT_EQ(data.Size(), 3u);
}

// Classes of type codes 6 and 7 get all their outputs and their first five inputs at set-up;
// other classes one output port, and only when the node has none.
TEST_F(GraphCommonTest, PortsAtSetUpFollowTheTypeCode)
{
    struct Case {
        const char* className;
        std::vector<Int32> outputs, inputs;
    };
    const Case cases[] = {
        {"TestSplitPorts", {50000, 50001, 50002, 50003}, {10000, 10001, 10002, 10003, 10004}},
        {"TestMergePorts", {50000, 50001}, {10000, 10001}}, // the integer has no port
        {"TestShaderA", {50000}, {}},
    };
    for (const Case& c : cases) {
        kxhost::GraphNode* node = MakeNode(c.className);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(PortIds(node, GVPORT_OUTPUT), c.outputs) << c.className;
        EXPECT_EQ(PortIds(node, GVPORT_INPUT), c.inputs) << c.className;
        for (Int32 i = 0; i < node->GetOutPortCount(); ++i)
            EXPECT_EQ(node->GetOutPort(i)->GetFlags(), 1) << c.className;
        // Set up again: nothing is added twice.
        EXPECT_TRUE(State(node).SetupForClass(node, &Data(node), Class(c.className), true, true));
        EXPECT_EQ(PortIds(node, GVPORT_OUTPUT), c.outputs) << c.className;
        EXPECT_EQ(PortIds(node, GVPORT_INPUT), c.inputs) << c.className;
    }

    // A node that has an output port already gets no other.
    kxhost::GraphNode* node = MakeNode();
    ASSERT_NE(node->AddPort(GVPORT_OUTPUT, 50001), nullptr);
    EXPECT_TRUE(State(node).SetupForClass(node, &Data(node), Class("TestShaderA"), false, true));
    EXPECT_EQ(PortIds(node, GVPORT_OUTPUT), std::vector<Int32>{50001});

    // A class change drops the old class's ports.
    kxhost::GraphNode* split = MakeNode("TestSplitPorts");
    Set(split, SHADERNODE_CLASS, "TestShaderA");
    EXPECT_EQ(PortIds(split, GVPORT_OUTPUT), std::vector<Int32>{50000});
    EXPECT_TRUE(PortIds(split, GVPORT_INPUT).empty());
}

// A parameter fed through a connected port is locked in the node's state; after the port is
// disconnected, the next set-up unlocks it.
TEST_F(GraphCommonTest, ConnectedPortLocksItsParameter)
{
    kxhost::GraphNode* node = MakeNode("TestShaderA");
    ASSERT_NE(node, nullptr);
    Connect(node, 10000);
    const LWShaderGUIInfo* cls = Class("TestShaderA");
    ASSERT_TRUE(State(node).SetupForClass(node, &Data(node), cls, true, true));
    EXPECT_EQ(node->GetParamState(10000) & PARAMSTATE_LOCKED, PARAMSTATE_LOCKED);
    EXPECT_EQ(node->GetParamState(10001), 0u);

    ASSERT_TRUE(node->GetInPortById(10000)->Connect(nullptr));
    ASSERT_TRUE(State(node).SetupForClass(node, &Data(node), cls, true, true));
    EXPECT_EQ(node->GetParamState(10000), 0u);
}

// A preset's lengths are in the legacy unit only while the scene scale is in legacy mode: unit
// kind 1 then writes a hundred times the value, kind 2 a hundredth; otherwise the values as given.
TEST_F(GraphCommonTest, PresetsScaleLengthsInLegacyMode)
{
    RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Lorvane");
    doc().SetActiveRenderSettings(rs);
    kxhost::VideoPost* vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
    ASSERT_NE(vp, nullptr);

    const LWShaderGUIInfo* cls = Class("TestShaderRules");
    struct Case {
        bool legacy;
        double size;
        Vector offset;
        double red, green, blue;
    };
    const Case cases[] = {
        {true, 200.0, {0.01, 0.02, 0.03}, 50.0, 25.0, 12.5},
        {false, 2.0, {1, 2, 3}, 0.5, 0.25, 0.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.legacy ? "legacy" : "metric");
        vp->GetDataInstance()->SetBool(RS_LEGACY_SCALE, c.legacy);
        kxhost::GraphNode* node = MakeNode("TestShaderRules");
        ASSERT_NE(node, nullptr);
        BaseContainer& data = Data(node);
        Set(node, Id(cls, "preset"), Int32(1));
        EXPECT_DOUBLE_EQ(data.GetFloat(Id(cls, "size")), c.size);
        ExpectVector(VectorAt(data, Id(cls, "offset")), c.offset.x, c.offset.y, c.offset.z, "offset");
        const auto* tint = static_cast<const LWColorAlpha*>(data.GetCustomData(Id(cls, "tint"), LWCOLORALPHA_DATATYPE));
        ASSERT_NE(tint, nullptr);
        EXPECT_DOUBLE_EQ(tint->red, c.red);
        EXPECT_DOUBLE_EQ(tint->green, c.green);
        EXPECT_DOUBLE_EQ(tint->blue, c.blue);
        EXPECT_DOUBLE_EQ(tint->alpha, 1.0);
        EXPECT_EQ(data.GetInt32(Id(cls, "enabled")), 0);
        // Integers of enumerations are stored encoded; a switch of an encoded value is on.
        EXPECT_EQ(data.GetInt32(Id(cls, "count")), 0xFFFF + 2);
        EXPECT_EQ(data.GetInt32(Id(cls, "flags")), 1);
    }
}

// Presets are looked up by the decoded choice; an unsupported preset type is logged and the
// other entries still apply; a change of a parameter that is no integer chooses no preset.
TEST_F(GraphCommonTest, PresetsDecodeTheChoiceAndSkipUnsupportedTypes)
{
    const LWShaderGUIInfo* cls = Class("TestShaderRules");
    kxhost::GraphNode* node = MakeNode("TestShaderRules");
    ASSERT_NE(node, nullptr);
    BaseContainer& data = Data(node);
    const Int32 size = Id(cls, "size");

    Set(node, Id(cls, "preset"), Int32(ShaderInfo::EncodeSignedEnum(-3)));
    EXPECT_DOUBLE_EQ(data.GetFloat(size), 7.0);

    Set(node, Id(cls, "preset"), Int32(2));
    EXPECT_DOUBLE_EQ(data.GetFloat(size), 7.0);
    EXPECT_DOUBLE_EQ(data.GetFloat(Id(cls, "extra")), 4.0);
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogCapture::Line& l) {
        return l.level == LW_LOG_ERROR && l.text == "Unsupported preset type 9";
    }));

    Set(node, Id(cls, "extra"), 1.0);
    Set(node, Id(cls, "preset"), Int32(0)); // no preset for this choice
    EXPECT_DOUBLE_EQ(data.GetFloat(Id(cls, "extra")), 1.0);
    EXPECT_DOUBLE_EQ(data.GetFloat(size), 7.0);
}

// The enabling and visibility flags follow the stored values of the parameters that drive them,
// and a hidden parameter's element says so.
TEST_F(GraphCommonTest, RulesSetEnablingAndVisibilityFlags)
{
    const LWShaderGUIInfo* cls = Class("TestShaderRules");
    kxhost::GraphNode* node = MakeNode("TestShaderRules");
    ASSERT_NE(node, nullptr);
    ShaderNodeCommon& state = State(node);
    const Int32 extra = Id(cls, "extra"), details = Id(cls, "details");

    struct Case {
        Int32 preset;
        bool enabled;
        bool extraEnabled, detailsShown;
    };
    const Case cases[] = {{0, true, false, true}, {1, true, true, true}, {2, false, true, false}};
    for (const Case& c : cases) {
        Set(node, Id(cls, "preset"), c.preset);
        Set(node, Id(cls, "enabled"), Int32(c.enabled ? 1 : 0));
        ASSERT_TRUE(state.enablingOverrides.Has(extra));
        EXPECT_EQ(state.enablingOverrides.GetBool(extra), c.extraEnabled) << c.preset;
        ASSERT_TRUE(state.visibilityOverrides.Has(details));
        EXPECT_EQ(state.visibilityOverrides.GetBool(details), c.detailsShown) << c.preset;
        EXPECT_EQ(state.enablingOverrides.Size(), 1u);

        ParameterDescription description;
        Int32 flags = 0;
        state.GetDescription(node, &Data(node), description, flags, true);
        EXPECT_EQ(flags & 2, 2);
        const BaseContainer* settings = description.FindParameter(DescriptionId(details));
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->GetBool(15), !c.detailsShown) << c.preset;
    }
}

// The settings of each parameter type's element.
TEST_F(GraphCommonTest, ParameterElementsCarryTheirTypesSettings)
{
    const LWShaderGUIInfo* cls = Class("TestShaderRules");
    ParameterDescription d;
    BaseContainer visibility;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* p = cls->GetParam(i);
        Int32 element = -1;
        EXPECT_TRUE(DescribeShaderParameter(&d, cls, p, ShaderInfo::GetParamDescId(cls, p), kNodeGroup, nullptr,
                                            visibility, &element, nullptr, nullptr, false, nullptr, true));
        EXPECT_EQ(element, ShaderInfo::GetParamDescId(cls, p));
    }
    auto settings = [&](const char* name) -> const BaseContainer& {
        static const BaseContainer none;
        const ParameterDescription::Entry* e = FindEntry(d, Id(cls, name));
        EXPECT_NE(e, nullptr) << name;
        return e ? e->settings : none;
    };

    // Reals: a slider over a finite soft (or hard) range, else a field with step 0.001.
    const BaseContainer& size = settings("size");
    EXPECT_EQ(size.GetInt32(21), 1000489);
    EXPECT_DOUBLE_EQ(size.GetFloat(27), 0.0);
    EXPECT_DOUBLE_EQ(size.GetFloat(28), 10.0);
    EXPECT_DOUBLE_EQ(size.GetFloat(9), 0.01);
    EXPECT_DOUBLE_EQ(size.GetFloat(5), -kFloatMax);
    EXPECT_DOUBLE_EQ(size.GetFloat(6), kFloatMax);
    EXPECT_EQ(size.GetString(2), HostString("Size"));
    const BaseContainer& extra = settings("extra");
    EXPECT_FALSE(extra.Has(21));
    EXPECT_FALSE(extra.Has(27));
    EXPECT_DOUBLE_EQ(extra.GetFloat(9), 0.001);
    EXPECT_EQ(extra.GetString(2), HostString("extra"));
    const BaseContainer& details = settings("details");
    EXPECT_EQ(details.GetInt32(21), 1000489);
    EXPECT_DOUBLE_EQ(details.GetFloat(9), 0.002);
    EXPECT_DOUBLE_EQ(details.GetFloat(5), -1.0);
    EXPECT_DOUBLE_EQ(details.GetFloat(6), 1.0);

    // Integers: a slider, or the option list of the enumeration with negative values encoded.
    const BaseContainer& steps = settings("steps");
    EXPECT_EQ(steps.GetInt32(21), 1000490);
    EXPECT_EQ(steps.GetInt32(27), 2);
    EXPECT_EQ(steps.GetInt32(28), 16);
    EXPECT_EQ(steps.GetInt32(5), 1);
    EXPECT_EQ(steps.GetInt32(6), 64);
    EXPECT_EQ(steps.Find(16)->GetInt32(), 4);
    const BaseContainer& preset = settings("preset");
    EXPECT_EQ(preset.GetInt32(21), 200000180);
    const BaseContainer* options = preset.GetContainer(14);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->Size(), 4u);
    EXPECT_EQ(options->GetString(0), HostString("None"));
    EXPECT_EQ(options->GetString(2), HostString("Large"));
    EXPECT_EQ(options->GetString(65538), HostString("Reversed"));

    // Vectors, colours, switches.
    const BaseContainer& offset = settings("offset");
    EXPECT_EQ(offset.GetInt32(21), 23);
    ExpectVector(VectorAt(offset, 5), -kFloatMax, -kFloatMax, -kFloatMax, "offset minimum");
    const BaseContainer& uv = settings("uv");
    EXPECT_EQ(uv.GetInt32(21), 1036234);
    ExpectVector(VectorAt(uv, 16), 0.5, 0.25, 0.0, "uv default");
    EXPECT_DOUBLE_EQ(uv.GetFloat(9), 0.001);
    const BaseContainer& tint = settings("tint");
    EXPECT_EQ(tint.GetInt32(21), LWCOLORALPHA_GUI) << "from the data type's default settings";
    const auto* color = tint.Find(16) ? static_cast<const LWColorAlpha*>(tint.Find(16)->GetCustomData(LWCOLORALPHA_DATATYPE)) : nullptr;
    ASSERT_NE(color, nullptr);
    EXPECT_DOUBLE_EQ(color->alpha, 1.0);
    const BaseContainer& enabled = settings("enabled");
    ASSERT_NE(enabled.Find(16), nullptr);
    EXPECT_EQ(enabled.Find(16)->GetInt32(), 1);
    EXPECT_TRUE(enabled.GetBool(10)) << "value types animate by the host's defaults";

    // Every element: name, symbol, data type in its id, and its parent.
    const ParameterDescription::Entry* e = FindEntry(d, Id(cls, "preset"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id[0].dtype, DTYPE_LONG);
    EXPECT_EQ(e->group[0].id, kNodeGroup);
    EXPECT_EQ(e->settings.GetString(1), HostString("preset"));
    EXPECT_EQ(e->settings.GetString(999), HostString("LORVANE_SHADER_TESTSHADERRULES_PRESET"));
    EXPECT_TRUE(e->settings.GetBool(50));
    EXPECT_EQ(e->settings.GetInt32(30), 1);
    EXPECT_FALSE(e->settings.GetBool(15));
    EXPECT_EQ(FindEntry(d, Id(cls, "tint"))->id[0].dtype, LWCOLORALPHA_DATATYPE);
    EXPECT_FALSE(AssertionReported());
}

// Defaults mode with matching values kept: a value stays while its id keeps its type; any other
// gets the class default. Symbols (fixed classes) and a missing type record change that.
TEST_F(GraphCommonTest, DefaultsKeepMatchingValuesByType)
{
    const LWShaderGUIInfo* cls = Class("TestShaderB");
    struct Case {
        const char* param;
        Int32 recordedType; // -1: none recorded
        bool keep, withSymbols, withTypes;
        bool written;
    };
    const Case cases[] = {
        {"amount", LW_GUITYPE_FLOAT, true, false, true, false},
        {"mode", LW_GUITYPE_INT, true, false, true, true},
        {"amount", -1, true, false, true, true},
        {"amount", LW_GUITYPE_FLOAT, true, true, true, true},
        {"amount", LW_GUITYPE_FLOAT, false, false, true, true},
        {"amount", LW_GUITYPE_FLOAT, true, false, false, false},
    };
    for (const Case& c : cases) {
        const ShaderParamInfo* p = Param(cls, c.param);
        const Int32 id = ShaderInfo::GetParamDescId(cls, p);
        BaseContainer data, types, visibility;
        data.SetFloat(id, 42.0);
        if (c.recordedType >= 0)
            types.SetInt32(id, c.recordedType);
        EXPECT_TRUE(DescribeShaderParameter(nullptr, cls, p, id, -1, &data, visibility, nullptr, nullptr, nullptr,
                                            c.keep, c.withTypes ? &types : nullptr, c.withSymbols));
        EXPECT_EQ(data.GetFloat(id) != 42.0, c.written) << c.param << " " << c.recordedType;
        if (c.withTypes) {
            EXPECT_EQ(types.GetInt32(id), p->GetType()) << c.param;
        }
    }
}

// Only slots past the first with a wired port (input or name) keep their AOV group shown.
TEST_F(GraphCommonTest, StoreToAOVShowsTheFirstAndTheConnectedSlots)
{
    kxhost::GraphNode* node = MakeNode("StoreScalarToAOV");
    ASSERT_NE(node, nullptr);
    const LWShaderGUIInfo* cls = Class("StoreScalarToAOV");
    Connect(node, Id(cls, "aov_input2"));
    Connect(node, Id(cls, "aov_name5")); // a wired name keeps its slot too
    ParameterDescription d;
    DescribeShaderNodeLayout(d, cls, State(node).visibilityOverrides, node, &State(node).parameterTypes, true);

    ASSERT_NE(FindEntry(d, 5000), nullptr);
    EXPECT_EQ(ParentOf(d, 5000), kNodeGroup);
    EXPECT_EQ(ParentOf(d, Id(cls, "beauty_input")), kNodeGroup);
    for (Int32 slot = 0; slot < 8; ++slot) {
        const Int32 group = 5001 + slot;
        const ParameterDescription::Entry* e = FindEntry(d, group);
        ASSERT_NE(e, nullptr) << slot;
        EXPECT_EQ(e->settings.GetString(1), HostString(("AOV " + std::to_string(slot)).c_str()));
        EXPECT_EQ(e->group[0].id, kNodeGroup);
        EXPECT_EQ(e->settings.GetBool(15), slot != 0 && slot != 2 && slot != 5) << slot;
        const std::string input = "aov_input" + std::to_string(slot), name = "aov_name" + std::to_string(slot);
        EXPECT_EQ(ParentOf(d, Id(cls, input.c_str())), group) << slot;
        EXPECT_EQ(ParentOf(d, Id(cls, name.c_str())), group) << slot;
    }
    EXPECT_EQ(node->GetParamState(Id(cls, "aov_input2")), PARAMSTATE_LOCKED);
    EXPECT_EQ(node->GetParamState(Id(cls, "aov_input1")), 0u);
}

// Tabs, nested groups, separators; an end past the open groups puts what follows into the node's group.
TEST_F(GraphCommonTest, LayoutGroupsSeparatorsAndSurplusEnds)
{
    const LWShaderGUIInfo* cls = Class("TestShaderLayout");
    ParameterDescription d;
    BaseContainer visibility, types;
    DescribeShaderNodeLayout(d, cls, visibility, nullptr, &types, false);

    const ParameterDescription::Entry* main = FindEntry(d, 5000);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->id[0].dtype, DTYPE_GROUP);
    EXPECT_EQ(main->settings.GetString(1), HostString("Main"));
    EXPECT_TRUE(main->settings.GetBool(16));
    EXPECT_EQ(ParentOf(d, 5000), 0);
    const ParameterDescription::Entry* inner = FindEntry(d, 5001);
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(inner->settings.GetBool(16, true));
    EXPECT_EQ(ParentOf(d, 5001), 5000);
    EXPECT_EQ(ParentOf(d, Id(cls, "a")), 5000);
    EXPECT_EQ(ParentOf(d, Id(cls, "b")), 5000);
    EXPECT_EQ(ParentOf(d, Id(cls, "c")), 5001);
    EXPECT_EQ(ParentOf(d, Id(cls, "d")), kNodeGroup);

    const ParameterDescription::Entry* notes = FindEntry(d, 5500);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->id[0].dtype, 11);
    EXPECT_EQ(notes->settings.GetInt32(21), 11);
    EXPECT_EQ(notes->settings.GetString(1), HostString("Notes"));
    EXPECT_EQ(notes->group[0].id, kNodeGroup);
    const ParameterDescription::Entry* line = FindEntry(d, 5501);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->settings.GetBool(18));

    // A second tab is not open at first; its parameters go into it.
    const ParameterDescription::Entry* second = FindEntry(d, 5002);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->settings.GetBool(16, true));
    EXPECT_EQ(ParentOf(d, 5002), 0);
    EXPECT_EQ(ParentOf(d, Id(cls, "e")), 5002);
    EXPECT_FALSE(AssertionReported());
}

// The user-data pop-up beside a source parameter: a group of two columns holds the parameter and
// its button; without a group counter the parameter stands alone.
TEST_F(GraphCommonTest, SourceParameterGetsItsPopupInAGroup)
{
    const LWShaderGUIInfo* cls = Class("VertexAttributeLookup");
    const ShaderParamInfo* attribute = Param(cls, "attribute");
    ASSERT_EQ(attribute->GetType(), LW_GUITYPE_CSPACE);
    const Int32 id = ShaderInfo::GetParamDescId(cls, attribute);
    BaseContainer visibility;

    ParameterDescription grouped;
    Int32 counter = 5000, element = -1;
    ASSERT_TRUE(DescribeShaderParameter(&grouped, cls, attribute, id, kNodeGroup, nullptr, visibility, &element,
                                        &counter, nullptr, false, nullptr, true));
    EXPECT_EQ(counter, 5001);
    const ParameterDescription::Entry* group = FindEntry(grouped, 5000);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->settings.GetInt32(22), 2);
    EXPECT_EQ(ParentOf(grouped, 5000), kNodeGroup);
    EXPECT_EQ(ParentOf(grouped, id), 5000);
    const ParameterDescription::Entry* popup = FindEntry(grouped, SHADERNODE_POPUP_FIRST + attribute->GetIndex());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->id[0].dtype, 13);
    EXPECT_EQ(popup->group[0].id, 5000);
    EXPECT_EQ(popup->settings.GetInt32(21), 13);
    EXPECT_EQ(popup->settings.GetInt32(10, -1), 0);
    EXPECT_FALSE(popup->settings.GetBool(24, true));
    EXPECT_EQ(FindEntry(grouped, id)->settings.GetInt32(10, -1), 0) << "spaces do not animate";

    ParameterDescription alone;
    ASSERT_TRUE(DescribeShaderParameter(&alone, cls, attribute, id, kNodeGroup, nullptr, visibility, &element, nullptr,
                                        nullptr, false, nullptr, true));
    EXPECT_EQ(alone.GetCount(), 1);
    EXPECT_EQ(ParentOf(alone, id), kNodeGroup);
}

// A request for one element leaves the others out; hidden and non-editable parameters are
// described hidden.
TEST_F(GraphCommonTest, SingleElementRequestsAndHiddenParameters)
{
    const LWShaderGUIInfo* cls = Class("TestShaderRules");
    ParameterDescription d;
    d.SetSingleId(DescriptionId(Id(cls, "size")));
    BaseContainer visibility;
    visibility.SetBool(Id(cls, "extra"), false);
    for (const char* name : {"preset", "size", "extra"})
        EXPECT_TRUE(DescribeShaderParameter(&d, cls, Param(cls, name), Id(cls, name), kNodeGroup, nullptr, visibility,
                                            nullptr, nullptr, nullptr, false, nullptr, false));
    ASSERT_EQ(d.GetCount(), 1);
    EXPECT_EQ(d.GetEntry(0).id[0].id, Id(cls, "size"));
    EXPECT_FALSE(d.GetEntry(0).settings.Has(999)) << "no symbols asked for";

    ParameterDescription all;
    DescribeShaderParameter(&all, cls, Param(cls, "extra"), Id(cls, "extra"), kNodeGroup, nullptr, visibility,
                            nullptr, nullptr, nullptr, false, nullptr, false);
    ASSERT_NE(all.FindParameter(DescriptionId(Id(cls, "extra"))), nullptr);
    EXPECT_TRUE(all.FindParameter(DescriptionId(Id(cls, "extra")))->GetBool(15));

    // The companions of a texture are no controls of their own.
    const LWShaderGUIInfo* tri = Class("TriPlanar");
    ParameterDescription textures;
    for (const char* name : {"tex0", "tex0_layername", "tex0_colorSpace"})
        DescribeShaderParameter(&textures, tri, Param(tri, name), Id(tri, name), kNodeGroup, nullptr, visibility,
                                nullptr, nullptr, nullptr, false, nullptr, false);
    const BaseContainer* tex = textures.FindParameter(DescriptionId(Id(tri, "tex0")));
    ASSERT_NE(tex, nullptr);
    EXPECT_FALSE(tex->GetBool(15));
    EXPECT_EQ(tex->GetInt32(KxFourCC("lwfl")), 1);
    EXPECT_EQ(tex->GetInt32(KxFourCC("lwfc")), 1);
    EXPECT_TRUE(textures.FindParameter(DescriptionId(Id(tri, "tex0_layername")))->GetBool(15));
}

// The tri-planar scale's default is one in metric scenes and the catalogue's in legacy ones.
TEST_F(GraphCommonTest, TriPlanarScaleDefaultFollowsTheSceneScale)
{
    RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Lorvane");
    doc().SetActiveRenderSettings(rs);
    kxhost::VideoPost* vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
    ASSERT_NE(vp, nullptr);
    const LWShaderGUIInfo* cls = Class("TriPlanar");
    const Int32 scale = Id(cls, "scale");
    ASSERT_EQ(scale, 10005);
    for (bool legacy : {true, false}) {
        vp->GetDataInstance()->SetBool(RS_LEGACY_SCALE, legacy);
        kxhost::GraphNode* node = MakeNode("TriPlanar");
        ASSERT_NE(node, nullptr);
        const double expected = legacy ? 100.0 : 1.0;
        ExpectVector(VectorAt(Data(node), scale), expected, expected, expected, legacy ? "legacy" : "metric");
    }
}

// The custom text of message 431000149, and what a copy takes along.
TEST_F(GraphCommonTest, CustomTextAndCopy)
{
    kxhost::GraphNode* node = MakeNode("TestShaderRules");
    ASSERT_NE(node, nullptr);
    ShaderNodeCommon& state = State(node);
    CustomTextMessage text{HostString("Node"), HostString(".Suffix")};
    state.Message(node, &Data(node), MSG_CUSTOM_TEXT, &text);
    EXPECT_EQ(state.className, HostString("Node.Suffix"));
    CustomTextMessage empty{HostString(), HostString("ignored")};
    state.Message(node, &Data(node), MSG_CUSTOM_TEXT, &empty);
    EXPECT_EQ(state.className, HostString("Node.Suffix"));

    state.preview.kind = 2;
    state.preview.textureParameter = 3;
    state.preview.file.path = HostString("/tex/a.png");
    state.evaluatedValues.SetFloat(1, 0.5);
    ShaderNodeCommon copy;
    state.CopyTo(copy);
    EXPECT_EQ(copy.className, state.className);
    EXPECT_EQ(copy.enablingOverrides, state.enablingOverrides);
    EXPECT_EQ(copy.visibilityOverrides, state.visibilityOverrides);
    EXPECT_EQ(copy.parameterTypes, state.parameterTypes);
    EXPECT_EQ(copy.evaluatedValues, state.evaluatedValues);
    EXPECT_EQ(copy.preview.kind, 2);
    EXPECT_EQ(copy.preview.textureParameter, 3);
    EXPECT_EQ(copy.preview.file.path, HostString("/tex/a.png"));
    EXPECT_FALSE(copy.parameterTypes.Size() == 0);
}

// File parameters take part in asset renames and path maps; a file that does not change is
// left alone.
TEST_F(GraphCommonTest, FileParametersFollowAssetRenamesAndPathMaps)
{
    kxhost::GraphNode* node = MakeNode("TriPlanar");
    ASSERT_NE(node, nullptr);
    const LWShaderGUIInfo* cls = Class("TriPlanar");
    const Int32 tex = Id(cls, "tex0");
    LWFile file;
    file.Reset();
    file.path = HostString("/old/a.png");
    Data(node).Set(tex, HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<LWFile>(file))));

    RenameRequest rename;
    rename.oldPath = HostPath(HostString("/old/a.png"));
    rename.newPath = HostPath(HostString("/new/b.png"));
    State(node).Message(node, &Data(node), 112010, &rename);
    const auto* renamed = static_cast<const LWFile*>(Data(node).GetCustomData(tex, LWFILE_DATATYPE));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->path, HostString("/new/b.png"));
    EXPECT_EQ(rename.renamedCount, 1);

    RenameRequest other;
    other.oldPath = HostPath(HostString("/elsewhere/c.png"));
    other.newPath = HostPath(HostString("/new/d.png"));
    State(node).Message(node, &Data(node), 112010, &other);
    EXPECT_EQ(static_cast<const LWFile*>(Data(node).GetCustomData(tex, LWFILE_DATATYPE))->path,
              HostString("/new/b.png"));
    EXPECT_EQ(other.renamedCount, 0);
}

// The user-data pop-ups: opening one fills the menu with its sources by category, choosing one
// writes the source's name into the parameter beside the button; other buttons show nothing.
TEST_F(GraphCommonTest, UserDataPopupsListAndChooseSources)
{
    kxhost::GraphNode* node = MakeNode("Volume");
    ASSERT_NE(node, nullptr);
    auto open = [&](Int32 button) {
        BaseContainer menu;
        DescriptionPopup popup{DescriptionId(button), 0, &menu};
        State(node).Message(node, &Data(node), MSG_DESCRIPTION_POPUP, &popup);
        std::vector<std::string> categories;
        for (const auto& [id, entry] : menu.Sequence())
            if (id == 0 && entry.GetContainer())
                categories.push_back(entry.GetContainer()->GetString(1).ToUtf8());
        return std::make_pair(menu.Size(), categories);
    };
    EXPECT_EQ(open(SHADERNODE_POPUP_FIRST + 3).first, 0u) << "position 3 has no sources";
    EXPECT_EQ(open(SHADERNODE_POPUP_FIRST + 1).first, 0u);
    const auto fluids = open(SHADERNODE_POPUP_FIRST + 7);
    EXPECT_EQ(fluids.second, (std::vector<std::string>{"ExplosiaFX", "FumeFX", "TurbulenceFD"}));

    // The first row of the menu is the first fluid channel.
    DescriptionPopup choose{DescriptionId(SHADERNODE_POPUP_FIRST + 7), 1000, nullptr};
    State(node).Message(node, &Data(node), MSG_DESCRIPTION_POPUP, &choose);
    EXPECT_EQ(Data(node).GetString(10007), HostString("color"));
    // A chosen entry outside the rows writes nothing.
    Data(node).SetString(10007, HostString("kept"));
    DescriptionPopup outside{DescriptionId(SHADERNODE_POPUP_FIRST + 7), 99999, nullptr};
    State(node).Message(node, &Data(node), MSG_DESCRIPTION_POPUP, &outside);
    EXPECT_EQ(Data(node).GetString(10007), HostString("kept"));

    // A user-data class's button sits at position 0 only.
    kxhost::GraphNode* scalar = MakeNode("LWUserDataScalar");
    ASSERT_NE(scalar, nullptr);
    BaseContainer menu;
    DescriptionPopup other{DescriptionId(SHADERNODE_POPUP_FIRST + 1), 0, &menu};
    State(scalar).Message(scalar, &Data(scalar), MSG_DESCRIPTION_POPUP, &other);
    EXPECT_EQ(menu.Size(), 0u);
    DescriptionPopup first{DescriptionId(SHADERNODE_POPUP_FIRST), 0, &menu};
    State(scalar).Message(scalar, &Data(scalar), MSG_DESCRIPTION_POPUP, &first);
    EXPECT_GT(menu.Size(), 0u);
}
