// Graph-node translation and evaluation: core nodes kept or replaced per class and name, renamed
// classes and parameters, instances built from the base node, the parameter setter by type, the
// parameters older scenes stored otherwise, values evaluated from containers and ports, preview
// positions, time dependence and the camera checksum.
#include "support/CoreNodeValues.h"
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "AOVRecord.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "Tags/Tags.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"

#include <kx/graph.h>
#include <kxhost/document.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using corenode::Bool;
using corenode::Color;
using corenode::Float;
using corenode::Link;
using corenode::Matrix4;
using corenode::String;

constexpr Int32 kGraphMaterialType = 1036224;

// Two kinds of key are in use here. `evaluated` holds values by parameter position, as Position
// returns it, while a node's own container holds them by description id. The build functions read
// the first, and the evaluation functions go from the second to the first.
class GraphTranslateTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        // Class and Position look their names up in what this creates. If it fails, the test body
        // does not run.
        ASSERT_TRUE(ShaderCatalogue::Create());
        log.Attach();
        RegisterType(PluginKind::GraphNode, ID_GV_SHADER);
        RegisterType(PluginKind::GraphNode, ID_GV_OSLSHADER);
        RegisterType(PluginKind::Tag, ID_CAMERA_TAG);
        RegisterType(PluginKind::Material, kGraphMaterialType);
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        // Output, render and region size are the same, so no cropping or scaling enters the
        // results. The 2:1 shape is what the camera test relies on for its projection values.
        frame.frameSize.outputWidth = frame.frameSize.renderWidth = frame.frameSize.regionWidth = 64;
        frame.frameSize.outputHeight = frame.frameSize.renderHeight = frame.frameSize.regionHeight = 32;
        material = doc().AddMaterial(kGraphMaterialType, "Graph");
        ASSERT_NE(material, nullptr);
        instance.index = 0;
        // The context stores addresses of fixture members. A test may assign new contents to
        // `collector` or change `frame` at any time, and the next build sees it without the
        // context being filled again.
        ctx.document = &doc();
        ctx.material = material;
        ctx.colorConverter = &frame.colorConverter;
        ctx.collector = &collector;
        ctx.instance = &instance;
        ctx.frame = &frame;
    }
    void TearDown() override
    {
        // The instances give up their nodes before the count is taken, so a reference that a test
        // forgot shows up as a count above zero. Nodes in a local entry are not covered by this
        // and have to be released by the test itself.
        instance.Release();
        other.Release();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    static const LWShaderGUIInfo* Class(const char* name)
    {
        // A failure here is reported but does not end the test, because a function returning a
        // value cannot use the fatal macros.
        const LWShaderGUIInfo* cls = ShaderInfo::GetGUIInfo(name);
        EXPECT_NE(cls, nullptr) << name;
        return cls;
    }
    static int Position(const LWShaderGUIInfo* cls, const char* name)
    {
        // Stays -1 for an unknown name, which then shows as a failure naming the parameter.
        int position = -1;
        EXPECT_NE(ShaderInfo::FindParamByName(cls, name, &position, nullptr), nullptr) << name;
        return position;
    }
    // A graph node of the type with its class named in its container.
    kxhost::GraphNode* Node(Int32 type, const char* className)
    {
        kxhost::GraphNode* node = material->Graph().AddNode(type, className);
        EXPECT_NE(node, nullptr);
        if (node)
            node->GetOperatorContainer()->SetString(SHADERNODE_CLASS, HostString(className));
        return node;
    }
    // Works on whatever `evaluated` and `compatibility` hold at the time of the call, so values
    // set for one node carry over to the next unless a test replaces them. A null `base` builds a
    // node on its own; otherwise the new node is an instance of the base.
    bool Build(ShaderNodeEntry& entry, const std::string& name, const LWShaderGUIInfo* cls,
               const GraphNodeRecord* connections = nullptr, LWShaderNode* base = nullptr)
    {
        return BuildShaderNodeFromGUIInfo(entry, base, name, evaluated, &compatibility, cls, nullptr, connections, ctx,
                                          nullptr);
    }
    // A connection from the source's output into the node that holds it in the instance's entry.
    static GraphInputLink Connection(HostGraphNode* source, const char* output, int32_t index)
    {
        GraphInputLink info;
        info.source.legacy = source;
        info.outputName = output;
        // An index into the nodes of the instance being built, not of a fixed one. The same
        // connection therefore leads to m.up@0 or to m.up@1, depending on ctx.instance.
        info.sourceIndex = index;
        return info;
    }
    static bool SameMatrix(const LWMatrix4x4& a, const LWMatrix4x4& b)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (std::fabs(a.m[r][c] - b.m[r][c]) > 1e-5f)
                    return false;
        return true;
    }

    LogCapture log;
    FrameInfo frame;
    kxhost::Material* material = nullptr;
    SceneMaterialInstance instance;
    // Only the instancing test fills this one; TearDown releases it in any case.
    SceneMaterialInstance other;
    ChangeCollector collector;
    MaterialBuildContext ctx;
    BaseContainer evaluated;
    BaseContainer compatibility;
};

TEST_F(GraphTranslateTest, KeepsTheNodeWhileClassAndNameHoldAndReplacesItDetachedOtherwise)
{
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    const LWShaderGUIInfo* clock = Class("GraphTestClock");
    ShaderNodeEntry entry;
    ASSERT_TRUE(Build(entry, "m.n", shader));
    LWShaderNode* first = entry.node;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(collector.HasChanged());

    // Drops the change reported by the first build; otherwise the check after the second build
    // would see that one.
    collector = ChangeCollector();
    ASSERT_TRUE(Build(entry, "m.n", shader));
    EXPECT_EQ(entry.node, first);
    EXPECT_FALSE(collector.HasChanged()) << "an unchanged node reports nothing";

    // Someone else still holds the old node with a link: the class change must detach it.
    LWShaderNode* feeder = LW_ShaderNode_Get("m.feeder", "GraphTestShader");
    ASSERT_EQ(first->SetParameterNode(first->GetParameterIndex("base_color"), feeder, "outColor"), 1);
    // The extra reference keeps the old node alive after the entry lets go of it, so its links can
    // still be examined.
    first->AddRef();
    ASSERT_TRUE(Build(entry, "m.n", clock));
    ASSERT_NE(entry.node, nullptr);
    EXPECT_NE(entry.node, first);
    EXPECT_STREQ(entry.node->GetClassName(), "GraphTestClock");
    EXPECT_STREQ(entry.node->GetName(), "m.n");
    EXPECT_TRUE(collector.HasChanged());
    EXPECT_EQ(Link(first, "base_color"), "") << "the replaced node was not detached";
    // The one reference left is the local `feeder`. A second would mean that the replaced node
    // still holds its link and keeps the feeder alive.
    EXPECT_EQ(LWTest_ShaderNodeRefs("m.feeder"), 1);
    LW_ShaderNode_Release(first);

    // Another name from the caller replaces the node as well.
    // Held, so that the new node cannot take the freed one's address.
    LWShaderNode* clockNode = entry.node;
    clockNode->AddRef();
    ASSERT_TRUE(Build(entry, "m.renamed", clock));
    EXPECT_NE(entry.node, clockNode);
    EXPECT_STREQ(entry.node->GetName(), "m.renamed");
    LW_ShaderNode_Release(clockNode);
    LW_ShaderNode_Release(feeder);
    // The entry is a local variable that TearDown knows nothing of, so its node is detached and
    // released by hand before the count is checked.
    entry.node->PrepareRelease();
    LW_ShaderNode_Release(entry.node);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
}

TEST_F(GraphTranslateTest, RenamedClassTakesItsCurrentNamesWhileLinksAreFoundUnderTheOldPortNames)
{
    const LWShaderGUIInfo* legacy = Class("GraphTestLegacy");
    ASSERT_STREQ(legacy->GetTranslationKey(), "GraphTestLegacyKey");
    // The upstream node, built first in the instance.
    kxhost::GraphNode* upstream = Node(ID_GV_SHADER, "GraphTestLegacy");
    // The upstream node takes index 0 and the downstream node index 1; the connection below refers
    // to the 0.
    instance.nodes.resize(2);
    evaluated.Set(Position(legacy, "tint"), HostVariant(Vector(0.25, 0.5, 0.75)));
    evaluated.SetFloat(Position(legacy, "strength"), 0.5);
    evaluated.Set(Position(legacy, "camera"), HostVariant(HostLink()));
    ASSERT_TRUE(Build(instance.nodes[0], "m.up", legacy));
    LWShaderNode* up = instance.nodes[0].node;
    ASSERT_NE(up, nullptr);
    EXPECT_STREQ(up->GetClassName(), "GraphTestShader");
    // Colours are converted for rendering on their way into the node, so the expected value goes
    // through the same converter. The real beside it arrives as stored.
    const Vector tint = frame.colorConverter.ToRender(Vector(0.25, 0.5, 0.75));
    const LWVector4 color = Color(up, "base_color");
    EXPECT_FLOAT_EQ(color.x, float(tint.x));
    EXPECT_FLOAT_EQ(color.z, float(tint.z));
    EXPECT_FLOAT_EQ(Float(up, "strength"), 0.5f);
    // The class knows no "camera": the picker still writes its rows, unlinked as zeros.
    const LWVector4 row = Color(up, "cameraMtxRow1");
    EXPECT_EQ(row.x, 0.0f);
    EXPECT_EQ(row.w, 0.0f);
    EXPECT_EQ(Color(up, "projValues").x, 0.0f);
    // An empty camera link means that the render camera is used, which this flag tells the shader.
    EXPECT_TRUE(Bool(up, "bIsRenderCamera"));

    GraphNodeRecord connections;
    // Both ends of the connection use the names of the old class, "tint" and "result". The link is
    // nevertheless made from "outColor" to "base_color", so the translation has to happen on both
    // sides.
    connections.inputs["tint"] = Connection(upstream, "result", 0);
    ASSERT_TRUE(Build(instance.nodes[1], "m.down", legacy, &connections));
    EXPECT_EQ(Link(instance.nodes[1].node, "base_color"), "m.up.outColor");
    EXPECT_EQ(LWTest_ShaderErrors().size(), 0u);
}

TEST_F(GraphTranslateTest, InstancesKeepTheBaseValuesAndMakeTheirOwnLinks)
{
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    kxhost::GraphNode* upstream = Node(ID_GV_SHADER, "GraphTestShader");
    instance.nodes.resize(2);
    other.index = 1;
    other.nodes.resize(2);
    ASSERT_TRUE(Build(instance.nodes[0], "m.up@0", shader));
    // Set only after the upstream node was built, so these values belong to m.down@0 alone.
    evaluated.SetFloat(Position(shader, "strength"), 0.25);
    evaluated.SetString(Position(shader, "label"), HostString("base"));
    ASSERT_TRUE(Build(instance.nodes[1], "m.down@0", shader));

    // From here on nodes are built into the second instance, with the first as the one to copy
    // from. Both pointers have to change together, or links would be looked up among the wrong
    // nodes.
    ctx.instance = &other;
    ctx.baseInstance = &instance;
    ASSERT_TRUE(Build(other.nodes[0], "m.up@1", shader, nullptr, instance.nodes[0].node));
    // Values that differ from the base's, so that writing them again would be noticed: the label
    // has to remain "base".
    evaluated.SetFloat(Position(shader, "strength"), 0.75);
    evaluated.SetString(Position(shader, "label"), HostString("instance"));
    GraphNodeRecord connections;
    connections.inputs["strength"] = Connection(upstream, "outColor", 0);
    connections.inputs["offset"] = Connection(upstream, "outColor", 0);
    ASSERT_TRUE(Build(other.nodes[1], "m.down@1", shader, &connections, instance.nodes[1].node));
    LWShaderNode* down = other.nodes[1].node;
    EXPECT_EQ(String(down, "label"), "base") << "an instance re-set a value of the base";
    EXPECT_EQ(Link(down, "strength"), "m.up@1.outColor") << "the link goes to this instance's node";
    EXPECT_EQ(Link(down, "offset"), "m.up@1.outColor");
    // The base must not pick up the link its instance made.
    EXPECT_EQ(Link(instance.nodes[1].node, "strength"), "");
}

TEST_F(GraphTranslateTest, ParameterSetterConvertsByTypeAndRefusesWrongValues)
{
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    LWShaderNode* node = LW_ShaderNode_Get("set.node", "GraphTestShader");
    ASSERT_NE(node, nullptr);
    // The setter looks the AOV's type up by name here, and only the custom type may be used as a
    // name.
    frame.aovTypesByName["Mask"] = AOV_TYPE_CUSTOM_ID;
    frame.aovTypesByName["Depth"] = 3;
    kxhost::Object* mesh = doc().AddObject(Opolygon, "Mesh");
    kxhost::Object* lamp = doc().AddObject(Olight, "Lamp");
    // The 3 is merely a key: the value is stored under it and read back under it, whatever
    // position the parameter really has. Container and handled set are new for each call, so the
    // calls do not influence one another.
    auto set = [&](const char* name, const HostVariant& value) {
        const ShaderParamInfo* param = ShaderInfo::FindParamByName(shader, name, nullptr, nullptr);
        BaseContainer values;
        values.Set(3, value);
        std::set<int32_t> handled;
        return ApplyShaderNodeParameter(ctx, 3, name, node->GetParameterIndex(name), param, node, nullptr, values,
                                        handled, nullptr);
    };
    node->BeginUpdate();
    // False means that the value had the wrong type; the node then keeps what it had, here the 1
    // of the untouched colour.
    EXPECT_FALSE(set("base_color", HostVariant(0.5)));
    EXPECT_EQ(Color(node, "base_color").x, 1.0f) << "a real is no colour";
    EXPECT_TRUE(set("base_color", HostVariant(Vector(0.5, 0.0, 0.0))));
    EXPECT_FLOAT_EQ(Color(node, "base_color").x, float(frame.colorConverter.ToRender(Vector(0.5, 0, 0)).x));
    EXPECT_EQ(Color(node, "base_color").w, 1.0f);
    EXPECT_TRUE(set("mode", HostVariant(Int32(-1))));
    EXPECT_TRUE(set("flag", HostVariant(true)));
    EXPECT_TRUE(Bool(node, "flag"));
    EXPECT_TRUE(set("label", HostVariant(HostString("  padded  "))));
    EXPECT_EQ(String(node, "label"), "padded");
    // Not every true means that the value was used. A reference of the right type to an unsuitable
    // AOV counts as done and leaves the name empty, while the plain string further down is refused
    // with false.
    EXPECT_TRUE(set("aov", HostVariant(std::make_shared<const LWAOVRef>(HostString("Depth")))));
    EXPECT_EQ(String(node, "aov"), "") << "only a Custom AOV can be named";
    EXPECT_TRUE(set("aov", HostVariant(std::make_shared<const LWAOVRef>(HostString("Mask")))));
    EXPECT_EQ(String(node, "aov"), "Mask");
    EXPECT_FALSE(set("aov", HostVariant(HostString("Mask"))));
    EXPECT_TRUE(set("lamp", HostVariant(HostLink(lamp->GetMarker()))));
    // A mesh is accepted as an answer here as well; the check with its warning belongs to the
    // evaluation, see ContainerValuesEvaluateByType.
    EXPECT_TRUE(set("lamp", HostVariant(HostLink(mesh->GetMarker()))));
    Matrix placed;
    placed.off = Vector(1, 2, 3);
    EXPECT_TRUE(set("placement", HostVariant(placed)));
    EXPECT_TRUE(SameMatrix(Matrix4(node, "placement"), HostMatrixToLW(placed)));

    // A texture's companions count as set although the texture setter is not there yet.
    LWFile file;
    file.path = HostString("/textures/none.png");
    // Called directly and not through `set`, because the lambda throws away the handled set that
    // matters here.
    const ShaderParamInfo* tex = ShaderInfo::FindParamByName(shader, "tex0", nullptr, nullptr);
    BaseContainer values;
    values.Set(0, HostVariant(std::make_shared<const LWFile>(file)));
    std::set<int32_t> handled;
    ApplyShaderNodeParameter(ctx, 0, "tex0", node->GetParameterIndex("tex0"), tex, node, nullptr, values, handled,
                             nullptr);
    // The set holds indexes of the core node's parameters and not positions in the class, so the
    // caller can skip the companions when it reaches them.
    EXPECT_EQ(handled, (std::set<int32_t>{node->GetParameterIndex("tex0_layername"),
                                          node->GetParameterIndex("tex0_colorSpace")}));
    node->EndUpdate();
    LW_ShaderNode_Release(node);
    EXPECT_EQ(LWTest_ShaderErrors().size(), 0u);
}

TEST_F(GraphTranslateTest, CameraPickerWritesTheCameraOrZerosForNone)
{
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    kxhost::Object* cam = doc().AddObject(Ocamera, "Cam");
    // Only the position is set, so the axes remain the identity and each row is easy to predict:
    // row 1 is 0, 1, 0 with the y position 20 as its last component.
    Matrix m;
    m.off = Vector(10, 20, 30);
    cam->SetMl(m);
    const int picked = Position(shader, "picked");
    ShaderNodeEntry entry;
    evaluated.Set(picked, HostVariant(HostLink(cam->GetMarker())));
    ASSERT_TRUE(Build(entry, "cam.node", shader));
    LWShaderNode* node = entry.node;
    EXPECT_FALSE(Bool(node, "bIsRenderCamera"));
    // The first three columns of the camera's transform (axes as placed, the position last).
    const LWVector4 rows[3] = {Color(node, "cameraMtxRow0"), Color(node, "cameraMtxRow1"),
                               Color(node, "cameraMtxRow2")};
    const float expected[3][4] = {{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(rows[r].x, expected[r][0]) << r;
        EXPECT_FLOAT_EQ(rows[r].y, expected[r][1]) << r;
        EXPECT_FLOAT_EQ(rows[r].z, expected[r][2]) << r;
        EXPECT_FLOAT_EQ(rows[r].w, expected[r][3]) << r;
    }
    // A perspective projection: the 64 x 32 image's height scaled twice its width.
    const LWVector4 values = Color(node, "projValues");
    EXPECT_GT(values.x, 0.0f);
    EXPECT_FLOAT_EQ(values.y, 2.0f * values.x);
    EXPECT_EQ(values.w, 0.0f);

    evaluated.Set(picked, HostVariant(HostLink()));
    // Class and name are unchanged, so the same node is updated. The values of the picked camera
    // are still in it and have to be overwritten with zeros, not just left out.
    ASSERT_TRUE(Build(entry, "cam.node", shader));
    EXPECT_TRUE(Bool(node, "bIsRenderCamera"));
    const LWVector4 zero = Color(node, "cameraMtxRow0");
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.w, 0.0f);
    EXPECT_EQ(Color(node, "projValues").x, 0.0f);
    entry.node->PrepareRelease();
    LW_ShaderNode_Release(entry.node);
}

TEST_F(GraphTranslateTest, LegacyParametersPlacementEffectsScaleAndShave)
{
    const LWShaderGUIInfo* env = Class("Environment");
    LWShaderNode* node = LW_ShaderNode_Get("legacy.env", "Environment");
    Matrix placed;
    placed.off = Vector(1, 2, 3);
    evaluated.Set(Position(env, "placementMatrix"), HostVariant(placed));
    // No rotation is stored yet, so the placement has to pass through unaltered.
    ApplyLegacyShaderParameters(node, env, evaluated, nullptr, ctx);
    EXPECT_TRUE(SameMatrix(Matrix4(node, "placementMatrix"), HostMatrixToLW(placed))) << "rotations 0/0/0";
    // A saturation never stored counts as 100.
    evaluated.SetFloat(Position(env, "tex0_exp"), 1.5);
    evaluated.SetFloat(Position(env, "rotation_z"), 90.0);
    ApplyLegacyShaderParameters(node, env, evaluated, nullptr, ctx);
    LWMatrix4x4 adjust;
    // 1.5 is the one stored value; 0, 100 and 100 are what the parameters without a stored value
    // count as.
    LW_ComputeColorAdjustMatrix(adjust, 0.0f, 100.0f, 100.0f, 1.5f);
    EXPECT_TRUE(SameMatrix(Matrix4(node, "effectsMatrix0"), adjust));
    LWMatrix4x4 rotated = HostMatrixToLW(placed), rz;
    // A quarter turn about z: the cosine 0 on the diagonal, the sine as 1 and -1 beside it.
    rz.m[0][0] = 0, rz.m[0][1] = 1, rz.m[1][0] = -1, rz.m[1][1] = 0;
    // The placement is the left factor and the turn the right one. As the placement moves by 1, 2,
    // 3, the opposite order would give another matrix, so the order is part of what is checked.
    rotated.Multiply(rotated, rz);
    EXPECT_TRUE(SameMatrix(Matrix4(node, "placementMatrix"), rotated));
    LW_ShaderNode_Release(node);

    const LWShaderGUIInfo* noise = Class("ZentorNoise");
    node = LW_ShaderNode_Get("legacy.noise", "ZentorNoise");
    // The same node is written twice, so the second pass also shows that the scale follows the
    // frame's mode and is not kept from before: 0.1 in legacy mode, 10 otherwise.
    frame.sceneScale.legacyMode = true;
    ApplyLegacyShaderParameters(node, noise, evaluated, nullptr, ctx);
    EXPECT_FLOAT_EQ(Float(node, "legacy_globalscale_obj"), 0.1f);
    frame.sceneScale.legacyMode = false;
    ApplyLegacyShaderParameters(node, noise, evaluated, nullptr, ctx);
    EXPECT_FLOAT_EQ(Float(node, "legacy_globalscale_obj"), 10.0f);
    EXPECT_FLOAT_EQ(Float(node, "legacy_globalscale_world"), 10.0f);
    LW_ShaderNode_Release(node);

    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    node = LW_ShaderNode_Get("legacy.shave", "GraphTestShader");
    compatibility.SetBool(SHADERNODE_COMPAT_HAIR_SHAVE, true);
    // The flag comes from the compatibility container, the only call in this test that passes one;
    // the calls above show that null is accepted.
    ApplyLegacyShaderParameters(node, shader, evaluated, &compatibility, ctx);
    EXPECT_TRUE(Bool(node, "shaveCompatibility"));
    LW_ShaderNode_Release(node);
}

TEST_F(GraphTranslateTest, ContainerValuesEvaluateByType)
{
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    const LWShaderGUIInfo* legacy = Class("GraphTestLegacy");
    kxhost::Object* mesh = doc().AddObject(Opolygon, "Mesh");
    BaseContainer data;
    // Reads `data` by description id and writes `evaluated` by position, so the checks after a
    // call must look under Position and not under the id.
    auto eval = [&](const LWShaderGUIInfo* cls, const char* name) {
        int position = -1;
        Int32 descId = -1;
        const ShaderParamInfo* param = ShaderInfo::FindParamByName(cls, name, &position, &descId);
        return EvaluateShaderParamValue(position, descId, name, data, param, evaluated, &doc());
    };
    const Int32 mode = ShaderInfo::FindParamDescIdByName(shader, "mode");
    // The number is not copied as it stands: 65536 has to arrive as -1.
    data.SetInt32(mode, 65536);
    ASSERT_TRUE(eval(shader, "mode"));
    EXPECT_EQ(evaluated.GetInt32(Position(shader, "mode")), -1);
    ASSERT_TRUE(eval(shader, "strength"));
    // The default of -1 would show if the call had stored nothing, so the 0 is a value really
    // written.
    EXPECT_EQ(evaluated.GetFloat(Position(shader, "strength"), -1.0), 0.0) << "a missing real reads as 0";
    // Returns false without a stored value, unlike the real above, which falls back to 0.
    EXPECT_FALSE(eval(shader, "aov")) << "an AOV reference must be there";

    const Int32 lamp = ShaderInfo::FindParamDescIdByName(shader, "lamp");
    data.SetLink(lamp, mesh);
    // An object of the wrong kind is treated differently for lights and cameras. For a light the
    // call succeeds with an empty link and a warning; for a camera, further down, it fails with an
    // error and stores nothing.
    ASSERT_TRUE(eval(shader, "lamp"));
    const HostVariant* light = evaluated.Find(Position(shader, "lamp"));
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->GetLink().IsEmpty());
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "ShaderNode: Param[8] lamp(LIGHT) = Object 'Mesh' is not a light"), 1u);

    const Int32 camera = ShaderInfo::FindParamDescIdByName(legacy, "camera");
    ASSERT_TRUE(eval(legacy, "camera")) << "an unpicked camera is fine";
    data.SetLink(camera, mesh);
    // Removes what the call for the unpicked camera may have stored, so that the check for a
    // missing entry speaks about the failed call alone.
    evaluated.Clear();
    EXPECT_FALSE(eval(legacy, "camera"));
    EXPECT_FALSE(evaluated.Has(Position(legacy, "camera")));
    EXPECT_EQ(log.Count(LW_LOG_ERROR, "ShaderNode: Param[2] camera(CAMERAPICKER) = Object 'Mesh' Is not a Camera"),
              1u);
}

// A port's value as a test sets it.
class FakeInput final : public HostInValue {
public:
    explicit FakeInput(HostGraphPort* p) : port(p) {}
    HostGraphPort* GetPort() const override { return port; }
    bool Calculate(HostCalcRun*) override
    {
        ++calculations;
        return succeeds;
    }
    HostVariant GetValue() const override { return value; }

    HostGraphPort* port = nullptr;
    HostVariant value;
    bool succeeds = true;
    int calculations = 0;
};

TEST_F(GraphTranslateTest, PortsFedByShaderNodesGiveNoValue)
{
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    const Int32 strength = ShaderInfo::FindParamDescIdByName(shader, "strength");
    const int position = Position(shader, "strength");
    const ShaderParamInfo* param = ShaderInfo::FindParamByName(shader, "strength", nullptr, nullptr);
    kxhost::GraphNode* up = Node(ID_GV_SHADER, "GraphTestShader");
    kxhost::GraphNode* down = Node(ID_GV_SHADER, "GraphTestShader");
    kxhost::GraphPort* output = up->AddOutPort(SHADERNODE_FIRST_OUTPUT);
    kxhost::GraphPort* input = down->AddInPort(strength);
    FakeInput port(input);
    port.value = HostVariant(0.5);
    // The port has no source yet, so its value is calculated and stored under the parameter's
    // position.
    ASSERT_TRUE(EvaluateShaderPortValue(position, "strength", &port, param, nullptr, evaluated, &doc()));
    EXPECT_EQ(evaluated.GetFloat(position), 0.5);
    port.succeeds = false;
    // A failed calculation makes the whole evaluation fail, even though the port still has a value
    // to offer.
    EXPECT_FALSE(EvaluateShaderPortValue(position, "strength", &port, param, nullptr, evaluated, &doc()));

    input->SetSource(output);
    // The 0.5 of the first call and the count of both calls have to go, or the two checks below
    // would see them.
    evaluated.Clear();
    port.calculations = 0;
    // `succeeds` is still false, so a true result already shows that the port was not calculated.
    // The value is left out because a link between the nodes will supply it.
    ASSERT_TRUE(EvaluateShaderPortValue(position, "strength", &port, param, nullptr, evaluated, &doc()));
    EXPECT_FALSE(evaluated.Has(position));
    EXPECT_EQ(port.calculations, 0);
}

TEST_F(GraphTranslateTest, PreviewFindsColourWeightAndTexturePositions)
{
    struct Row {
        const char* className;
        int colour, weight, texture;
    };
    const Row rows[] = {
        {"Material", 0, 1, -1},        // "diffuse_weight" follows the colour
        {"Architectural", 0, -1, -1}, // "reflectivity" is no weight
        {"TextureSampler", -1, -1, 0},
        {"GraphTestClock", -1, -1, -1},
    };
    for (const Row& row : rows) {
        ShaderNodeCommon state;
        // Starts from an index that none of the rows expects, so one left over from an earlier
        // class is noticed. A parameter that is not found has to become -1 and not keep its 7.
        state.preview.colourParameter = state.preview.weightParameter = state.preview.textureParameter = 7;
        state.preview.color[0] = 0.9;
        state.preview.weight = 0.5;
        state.ComputePreview(Class(row.className), &doc(), evaluated, nullptr);
        EXPECT_EQ(state.preview.colourParameter, row.colour) << row.className;
        EXPECT_EQ(state.preview.weightParameter, row.weight) << row.className;
        EXPECT_EQ(state.preview.textureParameter, row.texture) << row.className;
        // Overlays (the emission of "Material", the incandescence of "Architectural") keep colours in 0..1.
        for (double c : state.preview.color) {
            EXPECT_GE(c, 0.0) << row.className;
            EXPECT_LE(c, 1.0) << row.className;
        }
        const bool overlaid = std::strcmp(row.className, "Material") == 0 ||
                              std::strcmp(row.className, "Architectural") == 0;
        // The two classes with an overlay end with a weight of 1, whatever was there before; the
        // others keep the 0.5 they started with.
        EXPECT_EQ(state.preview.weight, overlaid ? 1.0 : 0.5) << row.className;
    }
}

TEST_F(GraphTranslateTest, TimeDependenceFromClassNoiseSpeedAndAnimatedFiles)
{
    BaseContainer data;
    // The node may be null: the class is read from the container, and without one the answer is
    // false.
    EXPECT_FALSE(IsTimeDependentShaderNode(nullptr, &data)) << "no class";
    data.SetString(SHADERNODE_CLASS, HostString("GraphTestClock"));
    EXPECT_TRUE(IsTimeDependentShaderNode(nullptr, &data));
    data.SetString(SHADERNODE_CLASS, HostString("ZentorNoise"));
    // The noise class alone does not decide: with a speed of 0 the picture stands still, with 0.5
    // it changes over time.
    data.SetFloat(10009, 0.0);
    EXPECT_FALSE(IsTimeDependentShaderNode(nullptr, &data));
    data.SetFloat(10009, 0.5);
    EXPECT_TRUE(IsTimeDependentShaderNode(nullptr, &data));

    LWFile file;
    file.path = HostString("/textures/seq.####.png");
    file.animation = 1;
    for (Int32 type : {ID_GV_SHADER, ID_GV_OSLSHADER}) {
        kxhost::GraphNode* node = Node(type, "TextureSampler");
        BaseContainer& own = *node->GetOperatorContainer();
        // The animated file alone makes both node types time dependent, as TextureSampler itself
        // gives no reason for it.
        own.Set(SHADERNODE_FIRST_PARAM, HostVariant(std::make_shared<const LWFile>(file)));
        EXPECT_TRUE(IsTimeDependentShaderNode(node, &own)) << type;
        // The feeder's class depends on time by itself, and still the fed shader node answers
        // false. The function judges a single node and does not follow its connections, so a
        // caller has to ask for the feeder as well.
        kxhost::GraphNode* feeder = Node(ID_GV_SHADER, "GraphTestClock");
        node->AddInPort(SHADERNODE_FIRST_PARAM)->SetSource(feeder->AddOutPort(SHADERNODE_FIRST_OUTPUT));
        // The shader node's fed file is its feeder's concern; an OSL node reads its own file.
        EXPECT_EQ(IsTimeDependentShaderNode(node, &own), type == ID_GV_OSLSHADER) << type;
    }
}

TEST_F(GraphTranslateTest, CameraChecksumSumsThePickedCameras)
{
    kxhost::Object* cam = doc().AddObject(Ocamera, "Cam");
    const LWShaderGUIInfo* shader = Class("GraphTestShader");
    BaseContainer data;
    data.SetString(SHADERNODE_CLASS, HostString("GraphTestShader"));
    // A picker without a camera adds nothing, so the sum is 0.
    EXPECT_EQ(GetCameraLinkChecksum(&data, &doc()), 0u);
    data.SetLink(ShaderInfo::FindParamDescIdByName(shader, "picked"), cam);
    const UInt64 before = GetCameraLinkChecksum(&data, &doc());
    // With a single camera picked the sum is just that camera's state hash.
    EXPECT_EQ(before, UInt64(ObjectStateHash(cam)));
    Matrix moved;
    moved.off = Vector(0, 5, 0);
    cam->SetMl(moved);
    // The container was not touched, only the camera moved. A checksum over the container's values
    // would miss this, so the object's state has to go into it.
    EXPECT_NE(GetCameraLinkChecksum(&data, &doc()), before) << "moving the camera changes the node";
}

TEST_F(GraphTranslateTest, ClassLookupsAndTheWritableCompatibilityContainer)
{
    BaseContainer data;
    // Both an empty and an unknown class give null, but only the unknown one leaves a message in
    // the log.
    EXPECT_EQ(GetNodeContainerClassInfo(&data), nullptr);
    EXPECT_TRUE(log.Starting("Unknown Shader Type").empty()) << "an empty class is no unknown class";
    data.SetString(SHADERNODE_CLASS, HostString("NoSuchClass"));
    EXPECT_EQ(GetNodeContainerClassInfo(&data), nullptr);
    EXPECT_TRUE(log.Has("Unknown Shader Type NoSuchClass", LW_LOG_DEBUG));
    data.SetString(SHADERNODE_CLASS, HostString("GraphTestShader"));
    EXPECT_EQ(GetNodeContainerClassInfo(&data), Class("GraphTestShader"));

    EXPECT_EQ(GetParamContainer(&data), nullptr);
    data.SetContainer(SHADERNODE_COMPATIBILITY, BaseContainer());
    const BaseContainer copy = data; // an undo step shares the sub-container
    // The sub-container is shared with `copy` at this point. It has to be separated before the
    // pointer is handed out, or the write below would change the undo step too.
    BaseContainer* compat = GetParamContainer(&data);
    ASSERT_NE(compat, nullptr);
    compat->SetBool(SHADERNODE_COMPAT_HAIR_SHAVE, true);
    // The write goes through to `data` itself, so the pointer leads into the container and not to
    // a temporary copy.
    EXPECT_TRUE(data.GetContainer(SHADERNODE_COMPATIBILITY)->GetBool(SHADERNODE_COMPAT_HAIR_SHAVE));
    EXPECT_FALSE(copy.GetContainer(SHADERNODE_COMPATIBILITY)->GetBool(SHADERNODE_COMPAT_HAIR_SHAVE));
}

} // namespace
