// Unconnected node-graph parameters set on core shader nodes: one table of port values and the
// core values they give per parameter type, the texture companions, linked lights and cameras.
#include "support/LogCapture.h"
#include "NodeHost.h"
#include "BuiltinTemplates.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneItemKinds.h"
#include "ObjectTracker.h"
#include "SceneMaterial.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NParamConvert.h"

#include <kxhost/graphtest.h>
#include <lw/lwlight.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include <sstream>

using namespace zentor;
using namespace templategraph;

namespace {

// Runs ConvertParameterValue on one host port and one core node at a time, then reads the core
// node back to see what arrived. A test builds a port with a stored value, wraps it in a host
// node, converts it through the shared context and compares the result, the core value, the change
// flag and the set of handled companion indices. The fixture owns the frame, collector and context
// that the conversions share, so a test changes frame or context fields before it converts. Core
// nodes are collected as they are made and released in TearDown, which expects none to remain.
constexpr const char* kPort = "probe.port";

// A core parameter's value as text: its numbers, its text, or whether a light is set.
std::string CoreText(const LWShaderNode* node, const char* name)
{
    const int index = node->GetParameterIndex(name);
    std::ostringstream out;
    // Default stream formatting rounds to six significant digits, so a float holding 0.3 inexactly
    // still prints as "0.3" and the tables can compare plain text.
    auto numbers = [&](const float* v, int n) {
        for (int i = 0; i < n; ++i)
            out << (i ? " " : "") << v[i];
    };
    // The choice follows the type the core node reports for the parameter, not the interface type
    // given to the conversion, so a parameter reads back the same way whichever conversion was
    // tried on it.
    switch (node->GetParameterType(index)) {
    case LW_SHADERPARAM_FLOAT: {
        float v = 0;
        node->GetParameterFloat(index, v);
        numbers(&v, 1);
        break;
    }
    case LW_SHADERPARAM_FLOAT2: {
        LWVector2 v{};
        node->GetParameterFloat2(index, v);
        const float f[2] = {v.x, v.y};
        numbers(f, 2);
        break;
    }
    case LW_SHADERPARAM_FLOAT3: {
        LWVector3 v{};
        node->GetParameterFloat3(index, v);
        const float f[3] = {v.x, v.y, v.z};
        numbers(f, 3);
        break;
    }
    // Colours read back with four components, which is why a plain RGB value of 0.5 0.25 0.125 is
    // expected as "0.5 0.25 0.125 1".
    case LW_SHADERPARAM_FLOAT4:
    case LW_SHADERPARAM_COLOR: {
        LWVector4 v{};
        node->GetParameterFloat4(index, v);
        const float f[4] = {v.x, v.y, v.z, v.w};
        numbers(f, 4);
        break;
    }
    case LW_SHADERPARAM_UINT4: {
        LWUInt4 v{};
        node->GetParameterUInt4(index, v);
        out << v.x << " " << v.y << " " << v.z << " " << v.w;
        break;
    }
    case LW_SHADERPARAM_BOOL: {
        bool v = false;
        node->GetParameterBool(index, v);
        out << (v ? "true" : "false");
        break;
    }
    case LW_SHADERPARAM_INT: {
        int32_t v = 0;
        node->GetParameterInt(index, v);
        out << v;
        break;
    }
    case LW_SHADERPARAM_STRING: {
        LWString v;
        node->GetParameterString(index, v);
        out << "'" << v.c_str() << "'";
        break;
    }
    // The sixteen floats are read in sequence from the first element, so the expected text lists
    // m[0] first and a translation held in m[3] comes out as the last four numbers.
    case LW_SHADERPARAM_MATRIX: {
        LWMatrix4x4 m;
        node->GetParameterMatrix(index, m);
        numbers(&m.m[0][0], 16);
        break;
    }
    // Text can tell only set from unset here. Where the identity of the light matters, the links
    // test compares the pointer itself.
    case LW_SHADERPARAM_LIGHT: {
        LWLight* light = nullptr;
        node->GetParameterLight(index, light);
        out << (light ? "light" : "none");
        break;
    }
    // A type without a case, such as a texture, yields its number instead of a value, so a wrong
    // expectation fails with a readable message.
    default: out << "type " << node->GetParameterType(index);
    }
    return out.str();
}

// A file bundle port of the twelve members (one of them left out when named).
PortPrototype FileBundle(const char* id, const std::string& without = "")
{
    const std::pair<const char*, const char*> members[] = {
        {"path", types::kUrl},         {"layerset", types::kLayerSet},  {"colorspace", types::kString},
        {"animation", types::kInt},    {"timing", types::kInt},         {"rangestart", types::kTimeValue},
        {"rangeend", types::kTimeValue}, {"loops", types::kInt},        {"framestart", types::kInt},
        {"frameend", types::kInt},     {"framerate", types::kInt},      {"startoffset", types::kInt}};
    // The comparison is by content because one side is a std::string. The default empty name
    // matches no member, so the whole bundle is built; "framerate" leaves eleven ports in their
    // usual order.
    std::vector<PortPrototype> ports;
    for (const auto& [member, type] : members)
        if (member != without)
            ports.push_back(Port(member, type));
    return Port(id, kFileBundleTypeId, {}, std::move(ports));
}

// Holds what a conversion needs around it: a graph for host nodes, the core nodes made so far, and
// a build context pointing into the fixture's own members.
class ParamConvertTest : public NodeHostTest {
protected:
    // Resets the core's test state and sets its data path before any node is made. The context
    // receives addresses of frame, collector and instance, so later assignments to those members
    // are seen by the next conversion without setting the context up again.
    void SetUp() override
    {
        NodeHostTest::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/params"));
        log.Attach();
        Result<GraphModelRef> graph = Nodes()->CreateGraph(nullptr);
        ASSERT_TRUE(graph.IsOk());
        m_graph = *graph;
        context.document = &kxhost::Runtime().ActiveDocument();
        frame.textures.Rebind(context.document, nullptr, nullptr, 0, nullptr);
        context.colorConverter = &frame.colorConverter;
        context.collector = &collector;
        context.instance = &instance;
        context.frame = &frame;
    }
    // Order matters: core nodes and document materials go first, then the fixture's own hold on
    // the graph, and only then are the remaining core nodes counted. The count must come before
    // LWTest_Reset so that it reflects what the test left behind. The material loop relies on
    // Destroy taking the material out of the document, since it asks for the first one each time.
    void TearDown() override
    {
        // Node materials a test added to the active document hold their graphs: a fresh document
        // frees both.
        kxhost::Runtime().SetActiveDocument(nullptr);
        for (LWShaderNode* node : m_nodes)
            LW_ShaderNode_Release(node);
        // Node materials keep their graphs alive; the document outlives the test.
        while (HostMaterial* material = kxhost::Runtime().ActiveDocument().GetFirstMaterial())
            material->Destroy();
        m_graph.reset();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    // Names come from the number of nodes made so far, "probe0", then "probe1", so each node in a
    // test has its own name. The node is recorded for release in TearDown; callers must not
    // release it themselves.
    LWShaderNode* CoreNode()
    {
        LWShaderNode* node = LW_ShaderNode_Get(("probe" + std::to_string(m_nodes.size())).c_str(), "ParamProbe");
        EXPECT_NE(node, nullptr);
        m_nodes.push_back(node);
        return node;
    }
    // A host node whose one input is the given port.
    GraphNode HostNode(PortPrototype port)
    {
        return AddNode(m_graph, Template("lorvane4kx.nodes.core.paramprobe", {std::move(port)}));
    }
    // Looks up the core index by name and fixes the other arguments. The 7 is the parameter number
    // that shows up in log messages as "Param[7]", separate from the core index. Indices of
    // companions dealt with along the way are added to done, which the caller must clear between
    // uses if it wants them apart.
    bool Convert(const GraphNode& host, LWShaderNode* node, const char* name, Int32 type, std::set<Int64>& done)
    {
        return ConvertParameterValue(context, 7, name, node->GetParameterIndex(name), type, node, nullptr, host,
                                     Id(kPort), done, nullptr);
    }

    LogCapture log;
    GraphModelRef m_graph;
    std::vector<LWShaderNode*> m_nodes;
    FrameInfo frame;
    ChangeCollector collector;
    SceneMaterialInstance instance;
    MaterialBuildContext context;
};

TEST_F(ParamConvertTest, PortValuesConvertByParameterType)
{
    // Both names are known to the frame, but they convert differently: "Mask" with 39 is passed
    // on, while "Main" with 0 gives an empty name.
    frame.aovTypesByName["Mask"] = 39;
    frame.aovTypesByName["Main"] = 0;
    // The three values set here are the translation, and they are expected in the last row of the
    // core matrix, as "1 2 3 1" after the identity rows.
    zentor::Matrix placed;
    placed.v[0] = 1, placed.v[1] = 2, placed.v[2] = 3;

    // The expected 9s and 'unset' are what the probe parameters hold before a conversion. Rows
    // with a false result expect them back, which shows that a refused value leaves the core node
    // alone.
    const struct {
        const char* what;
        // The interface type decides the outcome, not the core parameter: "uv" keeps "9 9" under
        // LW_GUITYPE_UV but takes "0.25 4" under LW_GUITYPE_FLOAT2.
        Int32 type;
        const char* param;
        const char* dataType;
        // Integers are cut to their low 32 bits: (1 << 32) + 5 arrives as 5, while 65536 fits and
        // arrives whole.
        Data value;
        bool result;
        std::string core;
    } rows[] = {
        {"rgb", LW_GUITYPE_COLOR_RGB, "rgb", types::kColor, Data(Color{0.5, 0.25, 0.125}), true, "0.5 0.25 0.125 1"},
        {"rgba keeps alpha", LW_GUITYPE_COLOR_RGBA, "rgba", types::kColorA, Data(ColorA{0.5, 0.25, 0.125, 0.3}), true,
         "0.5 0.25 0.125 0.3"},
        {"rgba stored without alpha is opaque", LW_GUITYPE_COLOR_RGBA, "rgba", types::kColor,
         Data(Color{0.5, 0.25, 0.125}), true, "0.5 0.25 0.125 1"},
        {"closure as rgb", LW_GUITYPE_CLOSURE, "closure", types::kColor, Data(Color{1, 0, 0.5}), true, "1 0 0.5 1"},
        {"rgb from a float", LW_GUITYPE_COLOR_RGB, "rgb", types::kFloat, Data(Float(0.5)), false, "9 9 9 9"},
        {"float4 untouched", LW_GUITYPE_FLOAT4, "quad", types::kColorA, Data(ColorA{1, 1, 1, 1}), false, "9 9 9 9"},
        {"uint4 untouched", LW_GUITYPE_UINT4, "ids", types::kInt, Data(Int64(1)), false, "9 9 9 9"},
        {"uv untouched", LW_GUITYPE_UV, "uv", types::kVector2, Data(Vector2{1, 2}), false, "9 9"},
        {"uvw untouched", LW_GUITYPE_UVW, "uvw", types::kVector, Data(Vector3{1, 2, 3}), false, "9 9 9"},
        {"layer name untouched", LW_GUITYPE_LAYERNAME, "layer", types::kString, Data(HostString("alpha")), false,
         "'unset'"},
        {"unknown type", 25, "amount", types::kFloat, Data(Float(1)), false, "9"},
        {"float3", LW_GUITYPE_FLOAT3, "offset", types::kVector, Data(Vector3{1, -2, 0.5}), true, "1 -2 0.5"},
        {"float2", LW_GUITYPE_FLOAT2, "uv", types::kVector2, Data(Vector2{0.25, 4}), true, "0.25 4"},
        {"float", LW_GUITYPE_FLOAT, "amount", types::kFloat, Data(Float(0.75)), true, "0.75"},
        {"float without value", LW_GUITYPE_FLOAT, "amount", types::kFloat, Data(), false, "9"},
        {"bool", LW_GUITYPE_BOOL, "flag", types::kBool, Data(true), true, "true"},
        {"int low bits", LW_GUITYPE_INT, "mode", types::kInt, Data(Int64((Int64(1) << 32) + 5)), true, "5"},
        {"int encoded entry", LW_GUITYPE_INT, "mode", types::kInt, Data(Int64(65536)), true, "65536"},
        {"matrix", LW_GUITYPE_MATRIX4X4, "placement", types::kMatrix, Data(placed), true,
         "1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1"},
        {"string trimmed", LW_GUITYPE_STRING, "label", types::kString, Data(HostString("  two words  ")), true,
         "'two words'"},
        {"aov custom", LW_GUITYPE_AOVNAME, "aov", types::kString, Data(HostString("Mask")), true, "'Mask'"},
        {"aov not trimmed", LW_GUITYPE_AOVNAME, "aov", types::kString, Data(HostString(" Mask")), true, "''"},
        {"aov not custom", LW_GUITYPE_AOVNAME, "aov", types::kString, Data(HostString("Main")), true, "''"},
        {"unresolved space", LW_GUITYPE_TSPACE, "space", types::kString, Data(HostString("  uvw  ")), false,
         "'unset'"},
        {"colour space trimmed", LW_GUITYPE_COLORSPACE, "inputspace", types::kString, Data(HostString(" ACEScg ")),
         true, "'ACEScg'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        LWShaderNode* node = CoreNode();
        const GraphNode host = HostNode(Port(kPort, row.dataType, row.value));
        // Starts each row with no recorded change, so HasChanged speaks for this conversion alone.
        // The context still points at the same member after the assignment.
        collector = ChangeCollector();
        std::set<Int64> done;
        EXPECT_EQ(Convert(host, node, row.param, row.type, done), row.result);
        EXPECT_EQ(CoreText(node, row.param), row.core);
        EXPECT_EQ(collector.HasChanged(), row.result);
        // None of these types marks a companion parameter as handled, whether or not the
        // conversion succeeds.
        EXPECT_TRUE(done.empty());
    }
    // The name in the message is "uvw" although the port holds "  uvw  ", so the space name is
    // trimmed before it is looked up.
    EXPECT_EQ(log.Count(LW_LOG_DEBUG, "ShaderNode: Param[7] space(TSPACE) = Could not resolve attribute uvw"), 1u);
    // A value of another kind goes to the host console; an empty port says nothing.
    EXPECT_NE(Console().find("zentor.parametrictype.col<3,float>"), std::string::npos) << Console();

    // No core node: a consistency report, nothing else.
    const GraphNode host = HostNode(Port(kPort, types::kFloat, Data(Float(0.5))));
    std::set<Int64> done;
    EXPECT_FALSE(ConvertParameterValue(context, 0, "amount", 0, LW_GUITYPE_FLOAT, nullptr, nullptr, host, Id(kPort),
                                       done, nullptr));
    EXPECT_NE(Console().find("Assertion failed source/nodes/NParamConvert("), std::string::npos);
}

TEST_F(ParamConvertTest, FilesComeFromTheirBundles)
{
    const std::string image = std::string(LW_TEST_FIXTURES_DIR) + "/kxd/environment/plate.png";
    LWFile file;
    // Gives the remaining fields their reset values first, since only the path and colour space
    // are filled in below.
    file.Reset();
    file.path = StdToHostString(image);
    file.colorspace = StdToHostString("ACEScg");

    // The class has a colour-space companion but no layer-name one: the bundle needs no layer set,
    // and only the colour space is left for the caller to skip.
    LWShaderNode* node = CoreNode();
    const GraphNode host = HostNode(FileBundle(kPort, "layerset"));
    // The write stops at the missing layer set, after the path.
    ASSERT_TRUE(WriteFilePortBundle(host, Id(kPort), 0, file).IsError());
    // The colour space comes after the layer set in the bundle, so the stopped write never reached
    // it. It is stored directly on the port to give the companion something to read.
    const GraphNode space = host.GetInputs()->FindChild(Id(kPort))->FindChild(Id("colorspace")).GetValue();
    ASSERT_TRUE(space.SetValue(Id(graphattr::kDefault), Data(file.colorspace)).IsOk());
    std::set<Int64> done;
    EXPECT_TRUE(Convert(host, node, "tex0", LW_GUITYPE_TEXTURE, done));
    EXPECT_EQ(done, (std::set<Int64>{node->GetParameterIndex("tex0_colorSpace")}));
    LWTexture* texture = nullptr;
    EXPECT_TRUE(node->GetParameterTexture(node->GetParameterIndex("tex0"), texture));
    EXPECT_NE(texture, nullptr);
    EXPECT_EQ(CoreText(node, "tex0_colorSpace"), "'ACEScg'");
    EXPECT_TRUE(collector.HasChanged());

    // A bundle that cannot be read sets nothing; the companion still counts as handled.
    LWShaderNode* fresh = CoreNode();
    done.clear();
    // Leaving out "framerate" makes the whole bundle unreadable, although a texture lookup seems
    // not to need it; leaving out "layerset" above did not.
    EXPECT_FALSE(Convert(HostNode(FileBundle(kPort, "framerate")), fresh, "tex0", LW_GUITYPE_TEXTURE, done));
    EXPECT_EQ(done, (std::set<Int64>{fresh->GetParameterIndex("tex0_colorSpace")}));
    // The read succeeds and must overwrite the pointer left from the first node, so the null below
    // shows that this node's texture is unset.
    EXPECT_TRUE(fresh->GetParameterTexture(fresh->GetParameterIndex("tex0"), texture));
    EXPECT_EQ(texture, nullptr);

    // A file name parameter takes the resolved path; a missing file is reported and still answers.
    const GraphNode named = HostNode(FileBundle(kPort));
    ASSERT_TRUE(WriteFilePortBundle(named, Id(kPort), 0, file).IsOk());
    done.clear();
    // Unlike a texture, a file name parameter marks no companion as handled, so done stays empty
    // after the clear above.
    EXPECT_TRUE(Convert(named, fresh, "data", LW_GUITYPE_FILENAME, done));
    EXPECT_NE(CoreText(fresh, "data").find("plate.png"), std::string::npos) << CoreText(fresh, "data");
    EXPECT_TRUE(done.empty());
    file.path = StdToHostString("/nowhere/missing.png");
    ASSERT_TRUE(WriteFilePortBundle(named, Id(kPort), 0, file).IsOk());
    // The result is true even though the file does not exist; the warning is the sign of the
    // missing file, and it is expected exactly once.
    EXPECT_TRUE(Convert(named, fresh, "tex0", LW_GUITYPE_TEXTURE, done));
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Param tex0: Texture '/nowhere/missing.png' Not Found"), 1u);
    EXPECT_FALSE(Convert(HostNode(FileBundle(kPort, "path")), fresh, "data", LW_GUITYPE_FILENAME, done));
}

TEST_F(ParamConvertTest, LinksNameTranslatedLightsAndPickedCameras)
{
    // The node space has to exist before the material is added, because the material is created
    // with a graph in that space.
    ASSERT_TRUE(CreateNodeSpace().IsOk()) << Console();
    Registration materialNode = RegisterMaterialNode();
    kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
    std::string error;
    kxhost::Material* material = kxtest::AddNodeMaterial(doc, "Nodes", "lorvane4kx.class.nodespace", &error);
    ASSERT_NE(material, nullptr) << error;
    // Links are stored relative to this material and need it again to resolve; the end of the test
    // takes it away to show that.
    context.material = material;
    frame.document = &doc;
    frame.frameKind = FRAME_FINAL;
    // The 64 by 32 frame has an aspect ratio of 2, which is where the factor between the two
    // projection values checked later comes from.
    frame.frameSize.outputWidth = frame.frameSize.renderWidth = frame.frameSize.regionWidth = 64;
    frame.frameSize.outputHeight = frame.frameSize.renderHeight = frame.frameSize.regionHeight = 32;
    // Builds a host node whose port holds a link to the element, made relative to the material. If
    // the link cannot be made, the expectation fails and the port is left empty.
    auto linkTo = [&](HostElement* element) {
        Result<Data> link = HostMaterialMakeElementReference(material, Id("lorvane4kx.class.nodespace"), element);
        EXPECT_TRUE(link.IsOk());
        return HostNode(Port(kPort, types::kObjectLink, link.IsOk() ? *link : Data()));
    };

    // The frame translated "Lamp" into a core light; "Spare" stayed untranslated.
    kxhost::Object* lamp = doc.AddObject(Olight, "Lamp");
    kxhost::Object* spare = doc.AddObject(Olight, "Spare");
    kxhost::Object* mesh = doc.AddObject(Opolygon, "Mesh");
    PathElement element;
    element.object = lamp;
    TrackedObject tracked(LinkPath{LinkPathElement()}, {element}, "doc:Lamp");
    // The same key has to appear in the tracked object, the frame's object set and the scene item
    // map, as it leads from the linked object to its core light. "Spare" is in neither collection,
    // so it has no core light to find.
    tracked.pathKey = "doc:Lamp";
    frame.objectSets.resize(5);
    frame.objectSets[ITEM_LIGHT] = {{"doc:Lamp", &tracked}};
    SceneLight item;
    item.coreLight = LW_Light_New("doc:Lamp", nullptr);
    // One map per item kind, sized like objectSets above so that ITEM_LIGHT is a valid index in
    // both.
    std::vector<std::map<std::string, SceneItem*>> items(5);
    items[ITEM_LIGHT]["doc:Lamp"] = &item;
    frame.sceneItems = &items;

    LWShaderNode* node = CoreNode();
    const int lampIndex = node->GetParameterIndex("lamp");
    std::set<Int64> done;
    EXPECT_TRUE(Convert(linkTo(lamp), node, "lamp", LW_GUITYPE_LIGHT, done));
    LWLight* light = nullptr;
    ASSERT_TRUE(node->GetParameterLight(lampIndex, light));
    EXPECT_EQ(light, item.coreLight);
    // A non-light, an untranslated light, no link and a port of another kind all clear it.
    for (const GraphNode& host : {linkTo(mesh), linkTo(spare), HostNode(Port(kPort, types::kObjectLink)),
                                  HostNode(Port(kPort, types::kFloat, Data(Float(1))))}) {
        // Sets the light again before each case, so the null read afterwards must come from the
        // conversion. Clearing counts as success, hence the true result.
        ASSERT_TRUE(node->SetParameterLight(lampIndex, item.coreLight) >= 0);
        EXPECT_TRUE(Convert(host, node, "lamp", LW_GUITYPE_LIGHT, done));
        ASSERT_TRUE(node->GetParameterLight(lampIndex, light));
        EXPECT_EQ(light, nullptr);
    }
    // The map is local to this test while the frame belongs to the fixture, so the pointer is
    // dropped once the light cases are done.
    frame.sceneItems = nullptr;

    // A picked camera gives its matrix columns and projection; the picker's own index is unused.
    kxhost::Object* camera = doc.AddObject(Ocamera, "Cam");
    ::Matrix placed;
    placed.off = Vector(10, 20, 30);
    camera->SetMl(placed);
    // The core index is -1 because the picker has no value of its own to set. The results go to
    // separate camera parameters found on the node, and "picked" keeps its starting text.
    EXPECT_TRUE(ConvertParameterValue(context, 3, "picked", -1, LW_GUITYPE_CAMERAPICKER, node, nullptr,
                                      linkTo(camera), Id(kPort), done, nullptr));
    // Each row parameter takes one component from the three axes and then the offset, so the
    // camera's x position of 10 ends up fourth in row 0.
    EXPECT_EQ(CoreText(node, "cameraMtxRow0"), "1 0 0 10");
    EXPECT_EQ(CoreText(node, "cameraMtxRow1"), "0 1 0 20");
    EXPECT_EQ(CoreText(node, "cameraMtxRow2"), "0 0 1 30");
    LWVector4 projection{};
    ASSERT_TRUE(node->GetParameterFloat4(node->GetParameterIndex("projValues"), projection));
    EXPECT_GT(projection.x, 0.0f);
    EXPECT_FLOAT_EQ(projection.y, 2.0f * projection.x);
    EXPECT_EQ(CoreText(node, "bIsRenderCamera"), "false");
    EXPECT_EQ(CoreText(node, "picked"), "'unset'");

    // An empty port, or a link to something that is no camera: zeros and the render camera.
    for (const GraphNode& host : {HostNode(Port(kPort, types::kObjectLink)), linkTo(mesh)}) {
        // Starts from false, the value the picked camera left, so that the true read below must
        // have been written by this conversion.
        ASSERT_TRUE(node->SetParameterBool(node->GetParameterIndex("bIsRenderCamera"), false) >= 0);
        EXPECT_TRUE(ConvertParameterValue(context, 3, "picked", -1, LW_GUITYPE_CAMERAPICKER, node, nullptr, host,
                                          Id(kPort), done, nullptr));
        for (const char* name : {"cameraMtxRow0", "cameraMtxRow1", "cameraMtxRow2", "projValues"})
            EXPECT_EQ(CoreText(node, name), "0 0 0 0") << name;
        EXPECT_EQ(CoreText(node, "bIsRenderCamera"), "true");
    }

    // Without a material no link resolves: a consistency report, and the empty values.
    context.material = nullptr;
    // Puts the light back first, so the null read afterwards shows that the parameter is cleared
    // even when there is no material to resolve against.
    ASSERT_TRUE(node->SetParameterLight(lampIndex, item.coreLight) >= 0);
    EXPECT_TRUE(Convert(HostNode(Port(kPort, types::kFloat, Data(Float(1)))), node, "lamp", LW_GUITYPE_LIGHT, done));
    EXPECT_NE(Console().find("Assertion failed source/nodes/NParamConvert("), std::string::npos);
    ASSERT_TRUE(node->GetParameterLight(lampIndex, light));
    EXPECT_EQ(light, nullptr);
    EXPECT_TRUE(done.empty());
    materialNode.Release();
}

} // namespace
