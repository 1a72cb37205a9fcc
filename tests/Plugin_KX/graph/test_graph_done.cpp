// The legacy graph nodes end to end: a document of older shader-node containers loads into the
// current layout, the host's graph run evaluates the material node, the sampler and the material
// translate into linked core nodes, and the document writes back the same graph.
#include "GraphTestSupport.h"
#include "support/CoreNodeValues.h"
#include "support/LWFileType.h"

#include "GraphUtils.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderInfo.h"

#include "base/LWFile.h"

#include <kxhost/kxd.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>

#include <string>

using namespace kxhost;

namespace {

using corenode::Float;
using corenode::Link;

class LegacyGraphNodes : public GraphNodeFixture {
protected:
    void SetUp() override
    {
        GraphNodeFixture::SetUp();
        // The texture's LWFile is written and read through its class.
        static LWFileClass file;
        RegisterCustomDataType(LWFILE_DATATYPE, "LWFile", &file, LWFILE_DISKLEVEL);
    }
    void TearDown() override
    {
        instance.Release();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        GraphNodeFixture::TearDown();
    }

    static GraphNode* Find(NodeGraph& graph, const char* name)
    {
        for (GraphNode* n : graph.Nodes())
            if (n->GetName().ToUtf8() == name)
                return n;
        ADD_FAILURE() << name;
        return nullptr;
    }
    // The material's graph calculated and the node translated from its evaluated values, as a
    // render does; null (with a failure) when either step fails.
    LWShaderNode* TranslateStoredNode(Material* legacy, GraphNode* node, const LWShaderGUIInfo* cls)
    {
        if (!legacy->Graph().Calculate(&doc()).ok) {
            ADD_FAILURE() << "the graph does not calculate";
            return nullptr;
        }
        auto* data = DataOf<ShaderNodeData>(node);
        if (!data || !data->evaluated) {
            ADD_FAILURE() << "the node is not evaluated";
            return nullptr;
        }
        ChangeCollector changes;
        MaterialBuildContext context;
        context.document = &doc();
        context.material = legacy;
        context.collector = &changes;
        context.instance = &instance;
        instance.index = 0;
        instance.nodes.resize(1);
        const BaseContainer* stored = node->GetOperatorContainer();
        if (!BuildShaderNodeFromGUIInfo(instance.nodes[0], nullptr, GraphNodeCoreName(node, 0).ToUtf8(),
                                        data->state.evaluatedValues, stored->GetContainer(SHADERNODE_COMPATIBILITY),
                                        cls, nullptr, nullptr, context, &data->state)) {
            ADD_FAILURE() << "the node does not translate";
            return nullptr;
        }
        return instance.nodes[0].node;
    }
    // The fixture document loaded and its first material's node of that name, brought up to date by
    // the load; cls stays null (with a failure) when a step fails.
    struct StoredNode {
        Material* legacy = nullptr;
        GraphNode* node = nullptr;
        const BaseContainer* data = nullptr;
        const LWShaderGUIInfo* cls = nullptr;
    };
    StoredNode LoadStoredNode(const char* fixture, const char* name)
    {
        StoredNode s;
        std::string error;
        if (!host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/graph/" + fixture, error)) {
            ADD_FAILURE() << fixture << ": " << error;
            return s;
        }
        s.legacy = dynamic_cast<Material*>(doc().GetFirstMaterial());
        s.node = s.legacy ? Find(s.legacy->Graph(), name) : nullptr;
        if (!s.node) {
            ADD_FAILURE() << fixture << " has no " << name;
            return s;
        }
        s.data = s.node->GetOperatorContainer();
        EXPECT_EQ(s.data->GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION) << name;
        s.cls = GetNodeContainerClassInfo(s.data);
        EXPECT_TRUE(s.cls) << name;
        return s;
    }
    SceneMaterialInstance instance;
};

// One texture of a migrated node, found by its parameter names: its file, colour space and gamma.
struct StoredTexture {
    const char* texture;
    const char* gamma;
    const char* path;
    const char* colorSpace;
    double value;
};
void ExpectStoredTexture(const LWShaderGUIInfo* cls, const BaseContainer* stored, const StoredTexture& t)
{
    SCOPED_TRACE(t.texture);
    Int32 fileId = -1, gammaId = -1;
    ASSERT_NE(ShaderInfo::FindParamByName(cls, t.texture, nullptr, &fileId), nullptr);
    ASSERT_NE(ShaderInfo::FindParamByName(cls, t.gamma, nullptr, &gammaId), nullptr);
    EXPECT_DOUBLE_EQ(stored->GetFloat(gammaId), t.value);
    const auto* file = static_cast<const LWFile*>(stored->GetCustomData(fileId, LWFILE_DATATYPE));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path.ToUtf8(), t.path);
    EXPECT_EQ(file->colorspace.ToUtf8(), t.colorSpace);
}

TEST_F(LegacyGraphNodes, FixtureLoadsEvaluatesTranslates)
{
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/graph/legacy_nodes.kxd", error))
        << error;
    auto* legacy = dynamic_cast<Material*>(doc().GetFirstMaterial());
    ASSERT_TRUE(legacy && legacy->GetName().ToUtf8() == "Legacy");
    NodeGraph& graph = legacy->Graph();

    // Containers of versions 1, 5 and 6 are read into the current layout.
    int shaderNodes = 0;
    for (GraphNode* n : graph.Nodes())
        if (n->GetType() == ID_GV_SHADER) {
            SCOPED_TRACE(n->GetName().ToUtf8());
            ++shaderNodes;
            EXPECT_EQ(n->GetOperatorContainer()->GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);
            EXPECT_TRUE(n->GetOperatorContainer()->GetContainer(SHADERNODE_COMPATIBILITY));
        }
    EXPECT_EQ(shaderNodes, 3);
    GraphNode* sampler = Find(graph, "TextureSampler");
    GraphNode* materialNode = Find(graph, "Material");
    ASSERT_TRUE(sampler && materialNode);
    const auto* file = static_cast<const LWFile*>(
        sampler->GetOperatorContainer()->GetCustomData(SHADERNODE_FIRST_PARAM, LWFILE_DATATYPE));
    ASSERT_TRUE(file) << "the version 1 texture path becomes an LWFile";
    EXPECT_EQ(file->path.ToUtf8(), "textures/checker.png");

    // The host's run: the output node takes the material, which pulls the sampler.
    GraphRunResult run = graph.Calculate(&doc());
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.error, 0);
    auto* materialData = DataOf<ShaderNodeData>(materialNode);
    auto* samplerData = DataOf<ShaderNodeData>(sampler);
    ASSERT_TRUE(materialData && samplerData);
    EXPECT_TRUE(materialData->evaluated);
    EXPECT_TRUE(samplerData->evaluated);
    EXPECT_EQ(run.calculations[sampler], 1);
    const BaseContainer& m = materialData->state.evaluatedValues;
    EXPECT_FALSE(m.Has(0)) << "the linked diffuse colour becomes a core link, not a value";
    EXPECT_DOUBLE_EQ(m.GetFloat(1), 0.75);
    EXPECT_DOUBLE_EQ(m.GetFloat(4), 0.3);
    EXPECT_EQ(m.GetInt32(7), 1);
    const BaseContainer& s = samplerData->state.evaluatedValues;
    const LWShaderGUIInfo* samplerClass = GetNodeContainerClassInfo(sampler->GetOperatorContainer());
    ASSERT_TRUE(samplerClass);
    Int32 alphaId = -1, colorId = -1;
    ASSERT_NE(ShaderInfo::FindParamByName(samplerClass, "alpha_multiplier", nullptr, &alphaId), nullptr);
    ASSERT_NE(ShaderInfo::FindParamByName(samplerClass, "color_multiplier", nullptr, &colorId), nullptr);
    alphaId -= SHADERNODE_FIRST_PARAM;
    colorId -= SHADERNODE_FIRST_PARAM;
    EXPECT_DOUBLE_EQ(s.GetFloat(alphaId), 0.5);
    EXPECT_EQ(s.Find(colorId) ? s.Find(colorId)->GetVector() : Vector(), Vector(0.5, 0.25, 1.0));
    const auto* texture = static_cast<const LWFile*>(s.GetCustomData(0, LWFILE_DATATYPE));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->path.ToUtf8(), "textures/checker.png");

    // Translation: the sampler first, then the material that links it.
    ChangeCollector changes;
    MaterialBuildContext context;
    context.document = &doc();
    context.material = legacy;
    context.collector = &changes;
    context.instance = &instance;
    instance.index = 0;
    instance.nodes.resize(2);
    const std::string samplerName = GraphNodeCoreName(sampler, 0).ToUtf8();
    const std::string materialName = GraphNodeCoreName(materialNode, 0).ToUtf8();
    ASSERT_FALSE(samplerName.empty());
    ASSERT_NE(samplerName, materialName);
    const auto build = [&](GraphNode* n, ShaderNodeData* data, ShaderNodeEntry& entry, const std::string& name,
                           const GraphNodeRecord* connections) {
        const BaseContainer* container = n->GetOperatorContainer();
        return BuildShaderNodeFromGUIInfo(entry, nullptr, name, data->state.evaluatedValues,
                                          container->GetContainer(SHADERNODE_COMPATIBILITY),
                                          GetNodeContainerClassInfo(container), nullptr, connections, context,
                                          &data->state);
    };
    ASSERT_TRUE(build(sampler, samplerData, instance.nodes[0], samplerName, nullptr));
    GraphNodeRecord connections;
    GraphInputLink& diffuse = connections.inputs["diffuse_color"];
    diffuse.source.legacy = sampler;
    diffuse.outputName = "outColor";
    diffuse.sourceIndex = 0;
    ASSERT_TRUE(build(materialNode, materialData, instance.nodes[1], materialName, &connections));
    LWShaderNode* samplerCore = instance.nodes[0].node;
    LWShaderNode* materialCore = instance.nodes[1].node;
    ASSERT_TRUE(samplerCore && materialCore);
    EXPECT_STREQ(samplerCore->GetClassName(), "TextureSampler");
    EXPECT_EQ(samplerCore->GetName(), samplerName);
    EXPECT_STREQ(materialCore->GetClassName(), "Material");
    EXPECT_EQ(materialCore->GetName(), materialName);
    EXPECT_FLOAT_EQ(Float(samplerCore, "alpha_multiplier"), 0.5f);
    EXPECT_FLOAT_EQ(Float(materialCore, "diffuse_weight"), 0.75f);
    EXPECT_FLOAT_EQ(Float(materialCore, "refl_roughness"), 0.3f);
    EXPECT_EQ(Link(materialCore, "diffuse_color"), samplerName + ".outColor");

    // Written back, the graph reads in as it was written.
    const std::string written = WriteDocumentText(doc());
    ASSERT_FALSE(written.empty());
    std::unique_ptr<Document> again = ReadDocumentText(written, "legacy_nodes.kxd", error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(WriteDocumentText(*again), written);
    auto* reread = dynamic_cast<Material*>(again->GetFirstMaterial());
    ASSERT_TRUE(reread);
    GraphNode* rereadSampler = Find(reread->Graph(), "TextureSampler");
    ASSERT_TRUE(rereadSampler);
    EXPECT_EQ(*rereadSampler->GetOperatorContainer(), *sampler->GetOperatorContainer());
    HostGraphNode* feed = nullptr;
    HostGraphPort* feedPort = nullptr;
    GraphNode* rereadMaterial = Find(reread->Graph(), "Material");
    ASSERT_TRUE(rereadMaterial);
    ASSERT_TRUE(rereadMaterial->GetInPortById(10000)->GetConnection(feed, feedPort));
    EXPECT_EQ(feed, rereadSampler);
}

// A camera map stored before textures had colour spaces keeps its gamma in its first parameter
// after the file: loaded, the gamma reaches the core's texture gamma and the file reads linear.
TEST_F(LegacyGraphNodes, AnOlderCameraMapKeepsItsGammaAsTheTexturesGamma)
{
    const auto [legacy, node, stored, cls] = LoadStoredNode("camera_map_v6.kxd", "Camera Map");
    ASSERT_TRUE(cls);
    Int32 gammaId = -1;
    ASSERT_NE(ShaderInfo::FindParamByName(cls, "tex0_gamma", nullptr, &gammaId), nullptr);
    EXPECT_DOUBLE_EQ(stored->GetFloat(gammaId), 2.2);
    const auto* file = static_cast<const LWFile*>(stored->GetCustomData(SHADERNODE_FIRST_PARAM, LWFILE_DATATYPE));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path.ToUtf8(), "textures/plate.png");
    EXPECT_EQ(file->colorspace.ToUtf8(), "LW_INPUT_COLORSPACE_SRGB_LINEAR");

    LWShaderNode* core = TranslateStoredNode(legacy, node, cls);
    ASSERT_TRUE(core);
    EXPECT_STREQ(core->GetClassName(), "CameraMap");
    EXPECT_FLOAT_EQ(Float(core, "tex0_gamma"), 2.2f);
}

// A dome light stored before textures had colour spaces keeps its second texture, the older gamma
// and its switches after that texture: loaded, both textures stay where the class has them, and the
// second one's gamma reaches the core with a linear colour space.
TEST_F(LegacyGraphNodes, AnOlderDomeLightMigratesBothTextures)
{
    const auto [legacy, node, stored, cls] = LoadStoredNode("dome_light_v5.kxd", "Dome Light");
    ASSERT_TRUE(cls);
    const StoredTexture textures[] = {{"tex0", "tex0_gamma", "textures/sky.hdr", "", 1.0},
                                      {"tex1", "tex1_gamma", "textures/plate.png", "LW_INPUT_COLORSPACE_SRGB_LINEAR", 2.2}};
    for (const StoredTexture& t : textures)
        ExpectStoredTexture(cls, stored, t);

    LWShaderNode* core = TranslateStoredNode(legacy, node, cls);
    ASSERT_TRUE(core);
    EXPECT_STREQ(core->GetClassName(), "Light_Dome");
    EXPECT_FLOAT_EQ(Float(core, "tex0_gamma"), 1.0f);
    EXPECT_FLOAT_EQ(Float(core, "tex1_gamma"), 2.2f);
}

// Texture samplers stored before textures had colour spaces keep their gamma switches after the
// file and their tiling before the repeat counts: loaded, an overridden gamma of 1 reads raw, one
// of 2.2 reads linear and reaches the core, and the tiling and colour stay where they were stored.
TEST_F(LegacyGraphNodes, OlderTextureSamplersKeepTheirGammaAndTiling)
{
    std::string error;
    ASSERT_TRUE(
        host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/graph/texture_sampler_v6.kxd", error))
        << error;
    auto* legacy = dynamic_cast<Material*>(doc().GetFirstMaterial());
    ASSERT_TRUE(legacy);
    const struct {
        const char* node;
        const char* path;
        const char* colorSpace;
        double gamma;
    } samplers[] = {{"Raw", "textures/raw.png", "LW_INPUT_COLORSPACE_RAW", 1.0},
                    {"Linear", "textures/linear.png", "LW_INPUT_COLORSPACE_SRGB_LINEAR", 2.2}};
    const LWShaderGUIInfo* cls = nullptr;
    for (const auto& t : samplers) {
        SCOPED_TRACE(t.node);
        GraphNode* node = Find(legacy->Graph(), t.node);
        ASSERT_TRUE(node);
        const BaseContainer* stored = node->GetOperatorContainer();
        EXPECT_EQ(stored->GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);
        cls = GetNodeContainerClassInfo(stored);
        ASSERT_TRUE(cls);
        Int32 gammaId = -1, colorId = -1;
        ASSERT_NE(ShaderInfo::FindParamByName(cls, "tex0_gamma", nullptr, &gammaId), nullptr);
        ASSERT_NE(ShaderInfo::FindParamByName(cls, "color_multiplier", nullptr, &colorId), nullptr);
        EXPECT_DOUBLE_EQ(stored->GetFloat(gammaId), t.gamma);
        const HostVariant* color = stored->Find(colorId);
        EXPECT_EQ(color ? color->GetVector() : Vector(), Vector(1.0, 1.0, 1.0)) << "the switches leave the colour alone";
        const auto* file = static_cast<const LWFile*>(stored->GetCustomData(SHADERNODE_FIRST_PARAM, LWFILE_DATATYPE));
        ASSERT_TRUE(file);
        EXPECT_EQ(file->path.ToUtf8(), t.path);
        EXPECT_EQ(file->colorspace.ToUtf8(), t.colorSpace);
    }

    // The wired sampler: its stored tiling switches and repeat counts by name, then in the core.
    GraphNode* linear = Find(legacy->Graph(), "Linear");
    ASSERT_TRUE(linear);
    const BaseContainer* stored = linear->GetOperatorContainer();
    const struct {
        const char* name;
        bool value;
    } switches[] = {{"clamp_u", false}, {"clamp_v", true}, {"tile_u", true}, {"tile_v", true}};
    for (const auto& sw : switches) {
        Int32 id = -1;
        ASSERT_NE(ShaderInfo::FindParamByName(cls, sw.name, nullptr, &id), nullptr) << sw.name;
        EXPECT_EQ(stored->GetBool(id, !sw.value), sw.value) << sw.name;
    }
    LWShaderNode* core = TranslateStoredNode(legacy, linear, cls);
    ASSERT_TRUE(core);
    EXPECT_STREQ(core->GetClassName(), "TextureSampler");
    EXPECT_FLOAT_EQ(Float(core, "tex0_gamma"), 2.2f);
    LWVector2 scale{-7, -7};
    ASSERT_TRUE(core->GetParameterFloat2(core->GetParameterIndex("scale"), scale));
    EXPECT_FLOAT_EQ(scale.x, 4.0f);
    EXPECT_FLOAT_EQ(scale.y, 2.0f);
    const LWVector4 color = corenode::Color(core, "color_multiplier");
    EXPECT_FLOAT_EQ(color.x, 1.0f);
    EXPECT_FLOAT_EQ(color.w, 1.0f);
}

// An environment stored before its gamma switches keeps the older gamma after each texture's file:
// loaded, the first texture's gamma of 2.2 reads linear and reaches the core, the second texture
// stays where it was stored, and the placement takes its default where the class keeps it.
TEST_F(LegacyGraphNodes, AnOlderEnvironmentKeepsBothTexturesAndTheirGamma)
{
    const auto [legacy, node, stored, cls] = LoadStoredNode("environment_v5.kxd", "Environment");
    ASSERT_TRUE(cls);
    const StoredTexture textures[] = {{"tex0", "tex0_gamma", "textures/sky.hdr", "LW_INPUT_COLORSPACE_SRGB_LINEAR", 2.2},
                                      {"tex1", "tex1_gamma", "textures/plate.png", "", 1.0}};
    for (const StoredTexture& t : textures)
        ExpectStoredTexture(cls, stored, t);
    Int32 placementId = -1, plateId = -1;
    ASSERT_NE(ShaderInfo::FindParamByName(cls, "placementMatrix", nullptr, &placementId), nullptr);
    ASSERT_NE(ShaderInfo::FindParamByName(cls, "backPlateEnabled", nullptr, &plateId), nullptr);
    const HostVariant* placement = stored->Find(placementId);
    ASSERT_TRUE(placement && placement->GetType() == HostVariant::Type::Matrix);
    EXPECT_EQ(placement->GetMatrix().v1, Vector(0, 0, 1)) << "the environment's own placement, not the identity";
    EXPECT_EQ(placement->GetMatrix().v3, Vector(-1, 0, 0));
    EXPECT_FALSE(stored->GetBool(plateId, true));

    LWShaderNode* core = TranslateStoredNode(legacy, node, cls);
    ASSERT_TRUE(core);
    EXPECT_STREQ(core->GetClassName(), "Environment");
    EXPECT_FLOAT_EQ(Float(core, "tex0_gamma"), 2.2f);
    EXPECT_FLOAT_EQ(Float(core, "background_intensity"), 1.0f);
}

// A sprite stored before textures had colour spaces keeps its texture's channel and gamma switches
// after the file: loaded, the overridden gamma reads linear and reaches the core with the channel.
TEST_F(LegacyGraphNodes, AnOlderSpriteKeepsItsChannelAndGamma)
{
    const auto [legacy, node, stored, cls] = LoadStoredNode("sprite_v6.kxd", "Sprite");
    ASSERT_TRUE(cls);
    ExpectStoredTexture(cls, stored, {"tex0", "tex0_gamma", "textures/spark.png", "LW_INPUT_COLORSPACE_SRGB_LINEAR", 2.2});
    Int32 channelId = -1;
    ASSERT_NE(ShaderInfo::FindParamByName(cls, "tex0_channel", nullptr, &channelId), nullptr);
    EXPECT_EQ(stored->GetInt32(channelId), 2);

    LWShaderNode* core = TranslateStoredNode(legacy, node, cls);
    ASSERT_TRUE(core);
    EXPECT_STREQ(core->GetClassName(), "Sprite");
    EXPECT_FLOAT_EQ(Float(core, "tex0_gamma"), 2.2f);
    EXPECT_EQ(corenode::Int(core, "tex0_channel"), 2);
}

} // namespace
