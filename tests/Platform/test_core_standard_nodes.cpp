// The core's shader classes of the standard material: utility and texture nodes evaluated on a
// quad, links that pick an output, the KXLegacy layer stacks (energy, order, outputs) and bumps.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwlight.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/bsdf.h"
#include "../../SourceCode/Platform/lwcore/src/noise.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

class Image final : public LWBlockSink {
public:
    Image(uint32_t w, uint32_t h) : width(w), height(h) { values.assign(size_t(w) * h * 4, -1.0f); }
    const char* GetClassIdentifier() const override { return "StandardNodesImage"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                for (uint32_t c = 0; c < 4; ++c)
                    values[(size_t(y + j) * width + x + i) * 4 + c] = pixels[(size_t(j) * rowLength + i) * 4 + c];
    }
    float At(uint32_t x, uint32_t y, uint32_t c) const { return values[(size_t(y) * width + x) * 4 + c]; }
    double Mean(uint32_t c) const
    {
        double sum = 0;
        for (size_t i = 0; i < size_t(width) * height; ++i)
            sum += values[i * 4 + c];
        return sum / double(size_t(width) * height);
    }

    uint32_t width, height;
    std::mutex mutex;
    std::vector<float> values;
};

class Warnings final : public LWLogSink {
public:
    void Output(int, const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(text);
    }
    int Count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const std::string& l : lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

class CoreStandardNodes : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;

    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        // The quad fills the view: world x, y in [-4, 4], seen head-on along +z from z = -10.
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(kSide), 0, -1);
        camera->SetAspect(1.0f, -1);
        LWMatrix4x4 m;
        m.m[3][2] = -10.0f;
        camera->SetTransform(m, -1);
        material = LW_Material_Get("m");
        dir = std::filesystem::temp_directory_path() / ("lw-standard-nodes-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Quad();
        Samples(4);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMesh* mesh : meshes)
            LW_Mesh_Delete(mesh);
        for (LWShaderNode* n : nodes)
            LW_ShaderNode_Release(n);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        std::filesystem::remove_all(dir);
        LWTest_Reset();
    }

    LWShaderNode* Node(const std::string& name, const char* cls)
    {
        LWShaderNode* n = LW_ShaderNode_Get(name.c_str(), cls);
        EXPECT_NE(n, nullptr) << cls;
        nodes.push_back(n);
        return n;
    }
    static int Index(LWShaderNode* n, const char* name)
    {
        const int i = n->GetParameterIndex(name);
        EXPECT_GE(i, 0) << n->GetClassName() << "." << name;
        return i;
    }
    static void Set(LWShaderNode* n, const char* name, float v) { n->SetParameterFloat(Index(n, name), v); }
    static void Set(LWShaderNode* n, const char* name, LWVector4 v) { n->SetParameterFloat4(Index(n, name), v); }
    static void Set3(LWShaderNode* n, const char* name, LWVector3 v) { n->SetParameterFloat3(Index(n, name), v); }
    static void SetInt(LWShaderNode* n, const char* name, int v) { n->SetParameterInt(Index(n, name), v); }
    static void SetBool(LWShaderNode* n, const char* name, bool v) { n->SetParameterBool(Index(n, name), v); }
    static void Link(LWShaderNode* to, const char* param, LWShaderNode* from, const char* output)
    {
        ASSERT_EQ(to->SetParameterNode(to->GetParameterIndex(param), from, output), 1)
            << to->GetClassName() << "." << param << " <- " << output;
    }
    void Surface(LWShaderNode* surface) { material->SetSurfaceShader(surface, true, true, 1); }

    // The quad at z = 0 over the view, its UVs "uv" running 0..1 left to right and bottom to top:
    // pixel (i, j) sees u = (i + 0.5) / 8 and v = 1 - (j + 0.5) / 8. A second UV set "flipped"
    // runs right to left.
    void Quad()
    {
        LWMesh* mesh = LW_Mesh_New("quad");
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(3);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "flipped", true);
        layout->Setup(true, 1, false, "quad", &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        ASSERT_TRUE(mesh->BeginPrimitives(1));
        // Texture coordinates are stored as three floats.
        float r[4][9];
        for (int c = 0; c < 4; ++c) {
            const float x = c == 1 || c == 2 ? 4.0f : -4.0f, y = c >= 2 ? 4.0f : -4.0f;
            const float v[9] = {x, y, 0, (x + 4) / 8, (y + 4) / 8, 0, 1 - (x + 4) / 8, (y + 4) / 8, 0};
            std::memcpy(r[c], v, sizeof v);
        }
        // Wound to face the camera (-z), where the lights of the bump test shine from.
        ASSERT_TRUE(mesh->AddQuad(r[0], r[3], r[2], r[1], nullptr, 0, 1, 2, 3, 0));
        ASSERT_TRUE(mesh->EndPrimitives(0));
        scene->AddMesh(mesh);
    }
    static float U(uint32_t i) { return (float(i) + 0.5f) / float(kSide); }
    static float V(uint32_t j) { return 1.0f - (float(j) + 0.5f) / float(kSide); }

    // An even white dome of radiance 1 that casts no shadows.
    void Dome()
    {
        LWLight* light = LW_Light_New("dome", "");
        lights.push_back(light);
        ASSERT_TRUE(light->SetType("LW_LT_DOME"));
        LWShaderNode* s = LW_ShaderNode_Get("dome.shader", "Light_Dome");
        ASSERT_NE(s, nullptr);
        s->SetParameterBool(s->GetParameterIndex("shadow"), false);
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
    }

    static void Samples(unsigned n)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", n);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }

    void Render(Image& main)
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetMain()->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
        ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
    }

    // A colour node shown as the surface: without lights Main is its colour (an emission).
    void ExpectShows(LWShaderNode* node, LWVector3 expected, const char* what, float tolerance = 2e-3f)
    {
        Surface(node);
        Image main(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        EXPECT_NEAR(main.At(4, 4, 0), expected.x, tolerance) << what;
        EXPECT_NEAR(main.At(4, 4, 1), expected.y, tolerance) << what;
        EXPECT_NEAR(main.At(4, 4, 2), expected.z, tolerance) << what;
    }

    std::string Png(const std::string& name, int side, int channels,
                    const std::function<std::vector<uint8_t>(int x, int y)>& color)
    {
        std::vector<uint8_t> pixels;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (uint8_t v : color(x, y))
                    pixels.push_back(v);
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(side, side, channels, OIIO::TypeDesc::UINT8)));
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        out->close();
        return path;
    }
    void Texture(LWShaderNode* node, const std::string& path)
    {
        LWTexture* image = LW_Texture_Get(path.c_str());
        ASSERT_NE(image, nullptr);
        node->SetParameterTexture(Index(node, "tex0"), image);
        LW_Texture_Release(image);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
    std::vector<LWShaderNode*> nodes;
    std::filesystem::path dir;
};

// Every class and parameter the standard material's builders set is in the catalogue with the
// kind they set it as.
TEST_F(CoreStandardNodes, TheCatalogueHoldsTheClassesWithTheParametersAndOutputsTheBuildersUse)
{
    struct Case {
        const char* cls;
        std::vector<std::pair<const char*, int>> params;
        std::vector<const char*> outputs;
    };
    const int C = LW_SHADERPARAM_COLOR, F = LW_SHADERPARAM_FLOAT, F3 = LW_SHADERPARAM_FLOAT3, I = LW_SHADERPARAM_INT,
              B = LW_SHADERPARAM_BOOL, S = LW_SHADERPARAM_STRING;
    const Case cases[] = {
        {"TextureSampler", {{"alpha_offset", F}, {"color_offset", F3}, {"alpha_is_luminance_if_missing", B},
                            {"tex0_colorSpace", S}}, {"outColor"}},
        {"KXLegacyReflection", {{"refl_brdf", I}, {"refl_attenuation", I}, {"layer_blend_mode", I},
                                {"refl_color_mix_texture", C}, {"refl_direct", F}, {"overall_indirect", F},
                                {"refl_k", F}, {"mask_mix_texture_mode", I}, {"is_special_trans_layer", B},
                                {"refl_is_colored", B}, {"refr_color_mix_texture_amount", F},
                                {"refl_aniso_rotation", F}, {"bump_input", F3}, {"parent_layer_weight", C}},
         {"outColor", "outLayerWeight"}},
        {"KXLegacyTransparency", {{"opacity_texture", C}, {"opacity_delta", C}, {"opacity_from_alpha", B}},
         {"outColor", "outLayerWeight"}},
        {"KXLegacyTransmission", {{"refr_samples", I}, {"refr_roughness", F}}, {"outColor", "outLayerWeight"}},
        {"KXLegacyDiffuse", {{"diffuse_roughness", F}, {"diffuse_color_mix_texture_mode", I}}, {"outColor"}},
        {"KXLegacyEmission", {{"emission_color_mix_texture_amount", F}}, {"outLayerWeight"}},
        {"KXLegacyColorLayer", {{"blendMode", I}, {"blendStrength", F}, {"blendFlags", I}}, {"outColor"}},
        {"KXLegacyFresnel", {{"ramp", LW_SHADERPARAM_CURVE}, {"use_physical", B}}, {"outColor"}},
        {"ZentorNoise", {{"noise_type", I}, {"coord_scale", F3}, {"seed", I}, {"coord_attribute", S}}, {"outColor"}},
        {"NormalMap", {{"tex0", LW_SHADERPARAM_TEXTURE}, {"flipY", B}}, {"outDisplacementVector"}},
        {"BumpMap", {{"inputType", I}, {"scale", F}}, {"out", "outDisplacementVector"}},
        {"BumpBlender", {{"additive", B}, {"bumpWeight0", F}}, {"outDisplacementVector"}},
        {"Displacement", {{"map_encoding", I}, {"space_type", I}, {"newrange_max", F}}, {"out"}},
        {"LWColorSplitter", {{"input", C}}, {"outR", "outG", "outB", "outA"}},
        {"LWColorMaker", {{"alpha", F}}, {"outColor"}},
        {"LWColorMix", {{"input1", C}, {"input2", C}, {"mix", F}}, {"outColor"}},
        {"LWVectorToScalars", {{"input", F3}}, {"outX", "outY", "outZ"}},
        {"LWMathRangeVector", {{"new_min", F3}, {"clamp", B}}, {"out"}},
        {"LWMath", {{"math_op", I}, {"inputv2", C}}, {"outColor"}},
        {"VertexAttributeLookup", {{"defaultColor", C}, {"attribute", S}}, {"outColor"}},
        {"LWUserDataScalar", {{"default", F}}, {"out"}},
    };
    for (const Case& c : cases) {
        LWShaderNode* n = Node(std::string("n.") + c.cls, c.cls);
        ASSERT_NE(n, nullptr);
        for (const auto& [name, type] : c.params)
            EXPECT_EQ(n->GetParameterType(n->GetParameterIndex(name)), type) << c.cls << "." << name;
        for (const char* output : c.outputs)
            EXPECT_GE(n->GetOutputIndex(output), 0) << c.cls << " " << output;
    }
    EXPECT_EQ(nodes.back()->GetOutputIndex("color_maker"), -1);
    // Colours set from three floats are opaque.
    LWShaderNode* sampler = Node("n.sampler", "TextureSampler");
    Set3(sampler, "color_multiplier", {-1, -1, -1});
    LWVector4 m;
    ASSERT_TRUE(sampler->GetParameterFloat4(Index(sampler, "color_multiplier"), m));
    EXPECT_EQ(m.x, -1.0f);
    EXPECT_EQ(m.w, 1.0f);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

// Utility nodes on constant inputs, each read through the outputs it is linked by.
TEST_F(CoreStandardNodes, UtilityNodesEvaluateAndLinksReadTheOutputTheyName)
{
    // Range -2..3 onto 0..1 without clamp, alpha left alone: read back through a splitter.
    LWShaderNode* range = Node("m.range", "LWColorRange");
    Set(range, "input", LWVector4{0.5f, 1.0f, 5.0f, 0.3f});
    Set(range, "old_min", LWVector4{-2, -2, -2, 0});
    Set(range, "old_max", LWVector4{3, 3, 3, 1});
    LWShaderNode* split = Node("m.split", "LWColorSplitter");
    Link(split, "input", range, "outColor");
    LWShaderNode* maker = Node("m.maker", "LWColorMaker");
    Link(maker, "red", split, "outB");
    Link(maker, "green", split, "outA");
    Link(maker, "blue", split, "outR");
    ExpectShows(maker, {1.4f, 0.3f, 0.5f}, "range without clamp, alpha kept");
    SetBool(range, "clamp", true);
    SetBool(range, "applyToAlpha", true);
    Set(range, "old_min", LWVector4{-2, -2, -2, -1});
    ExpectShows(maker, {1.0f, 0.65f, 0.5f}, "range clamped, alpha mapped");

    // A colour linked into a scalar input reads its luminance.
    LWShaderNode* red = Node("m.red", "LWColorConstant");
    Set(red, "color", LWVector4{1, 0, 0, 1});
    LWShaderNode* luma = Node("m.luma", "LWColorMaker");
    Link(luma, "red", red, "outColor");
    ExpectShows(luma, {0.2126f, 0.0f, 0.0f}, "luminance");

    // A mix by its factor, a linked input read whole; a colour linked into the factor reads its
    // luminance.
    LWShaderNode* mix = Node("m.mix", "LWColorMix");
    Link(mix, "input1", red, "outColor");
    Set(mix, "input2", LWVector4{0, 0, 1, 1});
    Set(mix, "mix", 0.25f);
    ExpectShows(mix, {0.75f, 0.0f, 0.25f}, "colour mix");
    Link(mix, "mix", red, "outColor");
    ExpectShows(mix, {0.7874f, 0.0f, 0.2126f}, "colour mix by a linked factor");

    // The displacement's axis swap: y and z exchanged, z inverted by the remap.
    LWShaderNode* splitV = Node("m.splitv", "LWVectorToScalars");
    Set3(splitV, "input", {0.2f, 0.4f, 0.9f});
    LWShaderNode* shuffle = Node("m.shuffle", "LWVectorMaker");
    Link(shuffle, "x", splitV, "outX");
    Link(shuffle, "z", splitV, "outY");
    Link(shuffle, "y", splitV, "outZ");
    LWShaderNode* remap = Node("m.remap", "LWMathRangeVector");
    Link(remap, "input", shuffle, "out");
    Set3(remap, "new_min", {0, 0, 1});
    Set3(remap, "new_max", {1, 1, 0});
    SetBool(remap, "clamp", true);
    ExpectShows(remap, {0.2f, 0.9f, 0.6f}, "axis swap");

    struct MathCase {
        int op;
        LWVector4 a, b;
        LWVector3 expected;
    };
    for (const MathCase& c : {MathCase{5, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 1, 2, 1}, {0.25f, 0.5f, 1.0f}},
                              MathCase{20, {0.25f, 0.5f, 1, 1}, {9, 9, 9, 1}, {0.75f, 0.5f, 0.0f}},
                              MathCase{0, {0.25f, 0.5f, 0, 1}, {0.25f, 0.25f, 0.5f, 1}, {0.5f, 0.75f, 0.5f}}}) {
        LWShaderNode* math = Node("m.math" + std::to_string(c.op), "LWMath");
        SetInt(math, "math_op", c.op);
        Set(math, "inputv1", c.a);
        Set(math, "inputv2", c.b);
        ExpectShows(math, c.expected, ("math op " + std::to_string(c.op)).c_str());
    }

    // Unbound lookups show their defaults; a bound vertex attribute its values.
    LWShaderNode* scalar = Node("m.scalar", "LWUserDataScalar");
    Set(scalar, "default", 0.25f);
    ExpectShows(scalar, {0.25f, 0.25f, 0.25f}, "user data scalar default");
    LWShaderNode* lookup = Node("m.lookup", "VertexAttributeLookup");
    Set(lookup, "defaultColor", LWVector4{0.3f, 0.6f, 0.9f, 1});
    ExpectShows(lookup, {0.3f, 0.6f, 0.9f}, "vertex lookup default");
    ASSERT_TRUE(lookup->AddAttributeAssociation("attribute", "uv"));
    Surface(lookup);
    Image main(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    for (uint32_t j : {1u, 6u})
        for (uint32_t i : {1u, 6u}) {
            // The pixel's samples spread over it: within half its step.
            EXPECT_NEAR(main.At(i, j, 0), U(i), 0.0625) << i << "," << j;
            EXPECT_NEAR(main.At(i, j, 1), V(j), 0.0625) << i << "," << j;
        }
}

// A network deeper than the compiler follows is cut where the limit lies, and the line says so:
// the node there is no class the renderer cannot evaluate.
TEST_F(CoreStandardNodes, ANetworkDeeperThanTheLimitIsCutWithALineNamingTheLimit)
{
    LWShaderNode* red = Node("m.red", "LWColorConstant");
    Set(red, "color", LWVector4{1, 0, 0, 1});
    // A chain of mixes that pass their first input through, red at its far end.
    const auto chain = [&](const std::string& prefix, int links) {
        LWShaderNode* feed = red;
        for (int i = 0; i < links; ++i) {
            LWShaderNode* mix = Node(prefix + std::to_string(i), "LWColorMix");
            Link(mix, "input1", feed, "outColor");
            Set(mix, "mix", 0.0f);
            feed = mix;
        }
        return feed;
    };
    LWShaderNode* feed = chain("m.mix", 40);
    Warnings log;
    LW_Log_AddSink(&log);
    ExpectShows(feed, {0.0f, 0.0f, 0.0f}, "the cut node reads as black");
    LW_Log_RemoveSink(&log);
    EXPECT_EQ(log.Count("cannot evaluate shader class"), 0);
    EXPECT_EQ(log.Count("Render: shader network deeper than 32 links: 'm.mix6' (class 'LWColorMix')"), 1);
    EXPECT_EQ(log.Count("deeper than 32 links"), 1);

    // At the limit the red constant, 32 links below the surface, comes through.
    feed = chain("m.within", 32);
    Warnings within;
    LW_Log_AddSink(&within);
    ExpectShows(feed, {1.0f, 0.0f, 0.0f}, "32 links deep");
    LW_Log_RemoveSink(&within);
    EXPECT_EQ(within.Count("deeper than"), 0);
}

// This core has no OSL runtime: a node of a class made from OSL gives the default of the output
// a link reads, and the render says so once for the class.
TEST_F(CoreStandardNodes, AnOSLNodeGivesItsOutputsDefaultsAndIsNamedOnceAsNotEvaluated)
{
    const LWString cls = LW_ShaderClass_GetFromOSLString(
        "shader Two(color inColor = color(1, 0, 0),\n output color first = color(0, 0.5, 1),\n"
        " output color second = color(1, 0.25, 0)) { first = inColor; }",
        nullptr);
    ASSERT_FALSE(cls.empty());
    LWShaderNode* osl = Node("m.osl", cls.c_str());
    LWShaderNode* mix = Node("m.mix", "LWColorMix");
    Link(mix, "input1", osl, "second");
    Link(mix, "input2", osl, "first");
    Set(mix, "mix", 0.25f);
    Warnings log;
    LW_Log_AddSink(&log);
    ExpectShows(mix, {0.75f, 0.3125f, 0.25f}, "three quarters of the second output, a quarter of the first");
    ExpectShows(osl, {0.0f, 0.5f, 1.0f}, "as the surface: its first output");
    LW_Log_RemoveSink(&log);
    EXPECT_EQ(log.Count("OSL shader '" + cls.str() + "' is not evaluated; its outputs keep their defaults"), 2)
        << "once in each of the two renders";
    EXPECT_EQ(log.Count("cannot evaluate shader class"), 0);
    LW_ShaderClass_Release(cls.c_str());
}

// A sampler's colour and alpha: multiplied, offset, and the alpha of an image without one taken
// from its luminance when asked for (the alpha recipes of the builders).
TEST_F(CoreStandardNodes, SamplerOffsetsInvertColourAndAlpha)
{
    const std::string grey = Png("grey.png", 8, 3, [](int, int) { return std::vector<uint8_t>{51, 102, 204}; });
    LWShaderNode* sampler = Node("m.sampler", "TextureSampler");
    Texture(sampler, grey);
    ASSERT_EQ(sampler->SetParameterString(sampler->GetParameterIndex("tex0_colorSpace"), "Raw"), 1);
    Set3(sampler, "color_multiplier", {-1, -1, -1});
    Set3(sampler, "color_offset", {1, 1, 1});
    Set(sampler, "alpha_multiplier", -1.0f);
    Set(sampler, "alpha_offset", 1.0f);
    ExpectShows(sampler, {0.8f, 0.6f, 0.2f}, "inverted colour");

    LWShaderNode* split = Node("m.split", "LWColorSplitter");
    Link(split, "input", sampler, "outColor");
    LWShaderNode* alpha = Node("m.alpha", "LWColorMaker");
    Link(alpha, "red", split, "outA");
    ExpectShows(alpha, {0.0f, 0.0f, 0.0f}, "an opaque image inverted");
    SetBool(sampler, "alpha_is_luminance_if_missing", true);
    const float luma = 0.2126f * 0.2f + 0.7152f * 0.4f + 0.0722f * 0.8f;
    ExpectShows(alpha, {1.0f - luma, 0.0f, 0.0f}, "luminance alpha inverted");
}

// The sampler's "scale" multiplies the UVs it looks up (the texture repeats); the standard
// material shades through Material's slots by its own port names, and a ray switch shows every
// ray what its camera input shows.
TEST_F(CoreStandardNodes, SamplerScaleStandardMaterialAndRaySwitch)
{
    const std::string halves =
        Png("halves.png", 8, 3, [](int x, int) { return std::vector<uint8_t>(3, x < 4 ? 0 : 255); });
    LWShaderNode* sampler = Node("m.sampler", "TextureSampler");
    Texture(sampler, halves);
    ASSERT_EQ(sampler->SetParameterString(sampler->GetParameterIndex("tex0_colorSpace"), "Raw"), 1);
    Surface(sampler);
    {
        // Pixel 2 spans u 0.25 .. 0.375: the black half, or at scale 2 the white one (the lookup's
        // filter reaches the black texel beside it at the pixel's edge).
        Image main(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        EXPECT_NEAR(main.At(2, 4, 0), 0.0f, 2e-3f);
        ASSERT_EQ(sampler->SetParameterFloat2(Index(sampler, "scale"), LWVector2{2, 1}), 1);
        Image scaled(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(scaled));
        EXPECT_GT(scaled.At(2, 4, 0), 0.8f);
    }

    LWShaderNode* standard = Node("m.standard", "StandardMaterial");
    Set(standard, "base_color", LWVector4{0, 0, 0, 1});
    Set(standard, "emission_color", LWVector4{0.2f, 0.4f, 0.6f, 1});
    ExpectShows(standard, {0.2f, 0.4f, 0.6f}, "standard material emission");
    LWShaderNode* rays = Node("m.rays", "RaySwitch");
    Link(rays, "cameracolor", standard, "outColor");
    ExpectShows(rays, {0.2f, 0.4f, 0.6f}, "ray switch camera input");
}

// A sampler's texture space picks the UV set its association names for the mesh: the mesh's own
// association first, then the one for every mesh, else the first UV set.
TEST_F(CoreStandardNodes, SamplerReadsTheUvSetItsAssociationNamesForTheMesh)
{
    const std::string halves = Png("halves.png", 8, 3, [](int x, int) {
        return x < 4 ? std::vector<uint8_t>{255, 0, 0} : std::vector<uint8_t>{0, 0, 255};
    });
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> associations; // primitive (null: every), attribute
        bool flipped;
    };
    const Case cases[] = {
        {"no association", {}, false},
        {"its own", {{"quad", "flipped"}}, true},
        {"another mesh's only", {{"other", "flipped"}}, false},
        {"every mesh", {{nullptr, "flipped"}}, true},
        {"its own before every mesh's", {{nullptr, "flipped"}, {"quad", "uv"}}, false},
        {"a set the mesh lacks", {{"quad", "missing"}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        LWShaderNode* sampler = Node("m.sampler" + std::to_string(n++), "TextureSampler");
        Texture(sampler, halves);
        const int space = Index(sampler, "tspace_id");
        for (const auto& [primitive, attribute] : c.associations)
            ASSERT_TRUE(sampler->SetAttributeAssociation(space, attribute, primitive)) << c.what;
        Surface(sampler);
        Image main(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        // Pixel column 1 lies in the texture's left (red) half along "uv", in its right along "flipped".
        EXPECT_EQ(main.At(1, 4, 2) > main.At(1, 4, 0), c.flipped) << c.what;
        EXPECT_EQ(main.At(6, 4, 0) > main.At(6, 4, 2), c.flipped) << c.what;
    }
}

// The checkerboard's cells follow the UVs: even cells (counted from u = v = 0) in the first colour.
TEST_F(CoreStandardNodes, CheckerboardCellsFollowTheUVs)
{
    LWShaderNode* checker = Node("m.checker", "KXLegacyCheckerboard");
    Set(checker, "inColor1", LWVector4{1, 0, 0, 1});
    Set(checker, "inColor2", LWVector4{0, 0, 1, 1});
    Set(checker, "scaleU", 2.0f);
    Set(checker, "scaleV", 4.0f);
    Surface(checker);
    Image main(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    int first = 0, second = 0;
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const int cell = int(std::floor(U(i) * 2)) + int(std::floor(V(j) * 4));
            const bool even = cell % 2 == 0;
            EXPECT_NEAR(main.At(i, j, 0), even ? 1.0f : 0.0f, 1e-4) << i << "," << j;
            EXPECT_NEAR(main.At(i, j, 2), even ? 0.0f : 1.0f, 1e-4) << i << "," << j;
            (even ? first : second)++;
        }
    EXPECT_EQ(first, second);
}

// The noise stays in [0, 1], changes little over small steps, repeats every 256 units, and its
// seed picks another pattern; the node maps it between its colours.
TEST_F(CoreStandardNodes, NoiseRangeContinuityAndItsNode)
{
    float lo = 1, hi = 0, step = 0;
    for (int i = 0; i < 4000; ++i) {
        const LWVector3 p{i * 0.173f - 300.0f, i * 0.0917f, i * -0.311f};
        const float n = lwcore::GradientNoise(p, 7);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        step = std::max(step, std::fabs(lwcore::GradientNoise({p.x + 1e-3f, p.y, p.z}, 7) - n));
        EXPECT_NEAR(lwcore::GradientNoise({p.x + 256.0f, p.y, p.z - 256.0f}, 7), n, 1e-3f);
        const float f = lwcore::FractalNoise(p, 3.5f, 2.0f, 0.5f, 7, i % 2 == 0);
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 1.0f);
    EXPECT_GT(hi - lo, 0.5f);
    EXPECT_LT(step, 0.01f);
    int differ = 0;
    for (int i = 0; i < 50; ++i)
        differ += std::fabs(lwcore::GradientNoise({i * 0.37f, 0.5f, 0.25f}, 1) -
                            lwcore::GradientNoise({i * 0.37f, 0.5f, 0.25f}, 2)) > 1e-3f;
    EXPECT_GT(differ, 25);

    Warnings log;
    LW_Log_AddSink(&log);
    LWShaderNode* noise = Node("m.noise", "ZentorNoise");
    Set(noise, "color1", LWVector4{0, 0, 0, 1});
    Set(noise, "color2", LWVector4{1, 0.5f, 0, 1});
    SetInt(noise, "coord_source", 3); // world
    SetInt(noise, "noise_type", 5);
    Set(noise, "octaves", 2.0f);
    Surface(noise);
    Image main(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    LW_Log_RemoveSink(&log);
    EXPECT_EQ(log.Count("noise type 5 renders as the gradient noise"), 1);
    float mn = 1, mx = 0, jump = 0;
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i) {
            const float r = main.At(i, j, 0);
            EXPECT_NEAR(main.At(i, j, 1), 0.5f * r, 1e-4) << "between the two colours";
            mn = std::min(mn, r);
            mx = std::max(mx, r);
            if (i > 0)
                jump = std::max(jump, std::fabs(r - main.At(i - 1, j, 0)));
        }
    EXPECT_GE(mn, 0.0f);
    EXPECT_LE(mx, 1.0f);
    EXPECT_GT(mx - mn, 0.02f) << "not constant";
    EXPECT_LT(jump, 0.3f) << "world steps of 0.1 noise units change it little";
}

// Fresnel by facing ratio on a quad seen head-on: the edge term is 0 there, the physical one the
// reflectance at normal incidence; the ramp maps the term to a colour.
TEST_F(CoreStandardNodes, FresnelFacingRatioThroughItsRamp)
{
    LWShaderNode* fresnel = Node("m.fresnel", "KXLegacyFresnel");
    ExpectShows(fresnel, {0, 0, 0}, "edge term head-on");
    SetBool(fresnel, "invert", true);
    ExpectShows(fresnel, {1, 1, 1}, "inverted");
    SetBool(fresnel, "invert", false);
    SetBool(fresnel, "use_physical", true);
    Set(fresnel, "ior", 1.5f);
    ExpectShows(fresnel, {0.04f, 0.04f, 0.04f}, "physical head-on");

    LWCurve* ramp = LW_Curve_Get("m.fresnel.gradient.1");
    ASSERT_TRUE(ramp->SetType("LW_CURVETYPE_COLOR"));
    ramp->SetKnotCount(2);
    ASSERT_TRUE(ramp->SetColorKnot(0, 0.0f, {1, 0, 0, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_TRUE(ramp->SetColorKnot(1, 1.0f, {0, 0, 1, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_EQ(fresnel->SetParameterCurve(Index(fresnel, "ramp"), ramp), 1);
    LW_Curve_Release(ramp);
    ExpectShows(fresnel, {0.96f, 0.0f, 0.04f}, "ramp", 5e-3f);
}

// LWRamp shows its colour curve at its input, clamped to [0, 1]; a curve without knots is black.
TEST_F(CoreStandardNodes, RampShowsItsCurveAtItsInput)
{
    LWShaderNode* ramp = Node("m.ramp", "LWRamp");
    ExpectShows(ramp, {0, 0, 0}, "no knots");
    LWCurve* curve = LW_Curve_Get("m.ramp.gradient");
    ASSERT_EQ(LWTest_CurveRefs("m.ramp.gradient"), 2) << "the node's own curve";
    ASSERT_TRUE(curve->SetType("LW_CURVETYPE_COLOR"));
    curve->SetKnotCount(2);
    ASSERT_TRUE(curve->SetColorKnot(0, 0.0f, {0, 0, 0, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_TRUE(curve->SetColorKnot(1, 1.0f, {0, 0.5f, 0, 1}, "LW_CURVEINTERPTYPE_LINEAR"));
    ASSERT_EQ(ramp->SetParameterCurve(Index(ramp, "gradient"), curve), 1);
    LW_Curve_Release(curve);
    const struct {
        float input;
        float green;
    } cases[] = {{0.0f, 0.0f}, {0.25f, 0.125f}, {0.6f, 0.3f}, {1.0f, 0.5f}, {3.0f, 0.5f}, {-1.0f, 0.0f}};
    for (const auto& c : cases) {
        Set(ramp, "input", c.input);
        ExpectShows(ramp, {0, c.green, 0}, ("input " + std::to_string(c.input)).c_str());
    }
    // A linked input: a constant grey of 0.5 gives the middle of the curve.
    LWShaderNode* grey = Node("m.grey", "LWColorConstant");
    Set(grey, "color", LWVector4{0.5f, 0.5f, 0.5f, 1});
    Link(ramp, "input", grey, "outColor");
    ExpectShows(ramp, {0, 0.25f, 0}, "linked input");
}

// Colour layers blend by their modes and strength; the bottom layer of a level blends over nothing.
TEST_F(CoreStandardNodes, ColorLayersBlendByModeAndStrength)
{
    struct Case {
        int mode;
        float strength;
        int flags;
        LWVector3 expected;
    };
    const LWVector4 base{0.2f, 0.4f, 0.6f, 1}, blend{0.5f, 0.5f, 0.5f, 1};
    const Case cases[] = {
        {1, 1.0f, 0, {0.5f, 0.5f, 0.5f}},   {1, 0.5f, 0, {0.35f, 0.45f, 0.55f}}, {2, 1.0f, 0, {0.1f, 0.2f, 0.3f}},
        {3, 1.0f, 0, {0.6f, 0.7f, 0.8f}},   {4, 1.0f, 0, {0.7f, 0.9f, 1.1f}},    {5, 1.0f, 0, {-0.3f, -0.1f, 0.1f}},
        {1, 0.5f, 128, {0.25f, 0.25f, 0.25f}}, {2, 1.0f, 128, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        LWShaderNode* layer = Node("m.layer" + std::to_string(&c - cases), "KXLegacyColorLayer");
        Set(layer, "baseColor", base);
        Set(layer, "blendColor", blend);
        SetInt(layer, "blendMode", c.mode);
        Set(layer, "blendStrength", c.strength);
        SetInt(layer, "blendFlags", c.flags);
        ExpectShows(layer, c.expected, ("mode " + std::to_string(c.mode)).c_str());
    }
    // A level of two: the second multiplies onto the first.
    LWShaderNode* bottom = Node("m.bottom", "KXLegacyColorLayer");
    Set(bottom, "blendColor", LWVector4{0.8f, 0.6f, 0.4f, 1});
    SetInt(bottom, "blendFlags", 128);
    LWShaderNode* top = Node("m.top", "KXLegacyColorLayer");
    Link(top, "baseColor", bottom, "outColor");
    Set(top, "blendColor", LWVector4{0.5f, 0.5f, 1.0f, 1});
    SetInt(top, "blendMode", 2);
    ExpectShows(top, {0.4f, 0.3f, 0.4f}, "two layers");
}

// A KXLegacy chain is one surface: what it sends back under an even dome of 1 is never more than 1,
// and a white diffuse bottom closes it to 1. Emission adds on top; the weight a layer passes on and
// its colour are two outputs.
TEST_F(CoreStandardNodes, LegacyLayerChainsConserveEnergy)
{
    Dome();
    Samples(16);
    struct Layer {
        const char* cls;
        std::vector<std::pair<const char*, float>> floats;
        std::vector<std::pair<const char*, int>> ints;
    };
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        float expected; // what it sends back, or < 0: only bounded by 1
    };
    const Layer mirror{"KXLegacyReflection", {{"refl_roughness", 0.2f}}, {}};
    const Layer fresnel{"KXLegacyReflection", {{"refl_fresnel_strength", 1.0f}, {"refl_roughness", 0.3f}}, {}};
    const Layer added{"KXLegacyReflection", {{"refl_roughness", 0.1f}}, {{"layer_blend_mode", 1}}};
    const Layer metal{"KXLegacyReflection", {{"refl_fresnel_strength", 1.0f}, {"refl_k", 3.0f}}, {{"refl_attenuation", 3}}};
    const Layer half{"KXLegacyReflection", {{"mask_weight", 0.5f}}, {}};
    const Layer transmission{"KXLegacyTransmission", {{"refr_roughness", 0.1f}}, {}};
    const Layer diffuse{"KXLegacyDiffuse", {}, {}};
    const Layer black{"KXLegacyDiffuse", {{"diffuse_weight", 0.0f}}, {}};
    const Layer alpha{"KXLegacyTransparency", {}, {}};
    // A white diffuse at the bottom takes all that is left, so the stack sends back all of the dome.
    const Case cases[] = {
        {"fresnel over diffuse", {fresnel, diffuse}, 1.0f},
        {"half mirror over diffuse", {alpha, half, diffuse}, 1.0f},
        {"two added mirrors, transmission, diffuse", {added, added, transmission, diffuse}, 1.0f},
        {"every kind", {alpha, added, fresnel, half, metal, mirror, transmission, diffuse}, 1.0f},
        {"mirror over transmission", {half, transmission}, 1.0f},
        {"mirror over black", {mirror, black}, 1.0f},
        {"half mirror over black", {half, black}, 0.5f},
        {"fresnel over black", {fresnel, black}, -1.0f},
        {"metal", {metal}, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LWShaderNode* previous = nullptr;
        int k = 0;
        for (const Layer& l : c.layers) {
            LWShaderNode* n = Node(std::string("m.") + c.name + std::to_string(k++), l.cls);
            for (const auto& [name, v] : l.floats)
                Set(n, name, v);
            for (const auto& [name, v] : l.ints)
                SetInt(n, name, v);
            if (std::string(l.cls) == "KXLegacyDiffuse")
                Set(n, "diffuse_color", LWVector4{1, 1, 1, 1});
            if (previous) {
                Link(n, "parent_layer_color", previous, "outColor");
                Link(n, "parent_layer_weight", previous, "outLayerWeight");
            }
            previous = n;
        }
        Surface(previous);
        Image main(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        for (uint32_t ch = 0; ch < 3; ++ch) {
            EXPECT_LE(main.Mean(ch), 1.03) << "channel " << ch;
            if (c.expected >= 0.0f) {
                EXPECT_NEAR(main.Mean(ch), c.expected, 0.03) << "channel " << ch;
            } else {
                EXPECT_GT(main.Mean(ch), 0.01) << "channel " << ch;
            }
        }
    }

    // The same bound at every angle and for colours and strengths out of range.
    lwcore::Lobes l;
    l.layered = true;
    l.layerCount = 3;
    // Only the layers counted are set, each from a fresh one.
    for (int i = 0; i < l.layerCount; ++i)
        l.layers[i] = lwcore::ReflectionLayer{};
    l.layers[0].amount = {5, 1, 0.5f};
    l.layers[0].cover = lwcore::ReflectionLayer::Add;
    l.layers[1].color = {3, 1, 1};
    l.layers[1].fresnelStrength = 1.0f;
    l.layers[2].cover = lwcore::ReflectionLayer::Opaque;
    l.layers[2].amount = {0.3f, 0.3f, 0.3f};
    l.layers[2].k = 2.0f;
    l.transWeight = 1.0f;
    l.transColor = {0.5f, 2, 0.5f};
    l.diffuse = {4, 1, 1};
    for (float cosView : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
        const lwcore::LobeWeights w = lwcore::WeightsAt(l, cosView);
        const LWVector3 sum{w.diffuse.x + w.spec.x + w.coat.x + w.trans.x, w.diffuse.y + w.spec.y + w.coat.y + w.trans.y,
                            w.diffuse.z + w.spec.z + w.coat.z + w.trans.z};
        EXPECT_LE(sum.x, 1.0f + 1e-5f) << cosView;
        EXPECT_LE(sum.y, 1.0f + 1e-5f) << cosView;
        EXPECT_LE(sum.z, 1.0f + 1e-5f) << cosView;
        EXPECT_GT(w.coat.x, 0.0f) << "the outermost of several layers is the coat";
    }
}

// The layer's two outputs, emission on top of a chain, and the alpha layer's cut-out.
TEST_F(CoreStandardNodes, LegacyLayerOutputsEmissionAndAlpha)
{
    LWShaderNode* diffuse = Node("m.diffuse", "KXLegacyDiffuse");
    Set(diffuse, "diffuse_color", LWVector4{0.25f, 0.5f, 1.0f, 1});
    LWShaderNode* show = Node("m.show", "Material");
    Set(show, "diffuse_weight", 0.0f);
    Set(show, "refl_weight", 0.0f);
    Link(show, "emission_color", diffuse, "outLayerWeight");
    ExpectShows(show, {0.75f, 0.5f, 0.0f}, "weight passed on");
    Link(show, "emission_color", diffuse, "outColor");
    ExpectShows(show, {0.25f, 0.5f, 1.0f}, "the layer's colour head-on");

    // A diffuse under a mixed texture: normal mix at 0.5 with a red constant.
    LWShaderNode* red = Node("m.red", "LWColorConstant");
    Set(red, "color", LWVector4{1, 0, 0, 1});
    Link(diffuse, "diffuse_color_mix_texture", red, "outColor");
    Set(diffuse, "diffuse_color_mix_texture_amount", 0.5f);
    ExpectShows(show, {0.625f, 0.25f, 0.5f}, "mixed diffuse colour");
    SetInt(diffuse, "diffuse_color_mix_texture_mode", 3);
    ExpectShows(show, {0.25f, 0.25f, 0.5f}, "multiplied diffuse colour");

    // Emission on top of the chain adds its colour times its weight (no lights: the diffuse
    // shows its albedo unlit).
    LWShaderNode* emission = Node("m.emission", "KXLegacyEmission");
    Link(emission, "parent_layer_color", diffuse, "outColor");
    Link(emission, "parent_layer_weight", diffuse, "outLayerWeight");
    Set(emission, "emission_color", LWVector4{0.5f, 0.25f, 0.0f, 1});
    Set(emission, "emission_weight", 2.0f);
    ExpectShows(emission, {1.25f, 0.75f, 0.5f}, "emission over the diffuse");

    // The alpha layer keys its texture against a colour: within the delta it is cut out.
    LWShaderNode* alpha = Node("m.alpha", "KXLegacyTransparency");
    Link(diffuse, "parent_layer_color", alpha, "outColor");
    Link(diffuse, "parent_layer_weight", alpha, "outLayerWeight");
    LWShaderNode* key = Node("m.key", "LWColorConstant");
    Set(key, "color", LWVector4{0.1f, 0.1f, 0.1f, 1});
    Link(alpha, "opacity_texture", key, "outColor");
    SetBool(alpha, "opacity_from_alpha", false);
    SetBool(alpha, "opacity_soft", false);
    Surface(emission);
    Image cut(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(cut));
    EXPECT_NEAR(cut.At(4, 4, 3), 0.0f, 1e-4) << "close to the keyed black";
    SetBool(alpha, "opacity_invert", true);
    Image kept(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(kept));
    EXPECT_NEAR(kept.At(4, 4, 3), 1.0f, 1e-4) << "inverted";
}

// Bumps turn the shading normal: a flat height or a flat normal map leaves it as it is, a
// tilted normal map and a height ramp turn it, and a blender adds a bump to a base.
TEST_F(CoreStandardNodes, BumpAndNormalMapsTurnTheShadingNormal)
{
    // A distant light one radian off the view, shining along its z row (toward +x): a normal
    // turned toward it shows brighter than the flat one.
    LWLight* light = LW_Light_New("sun", "");
    lights.push_back(light);
    ASSERT_TRUE(light->SetType("LW_LT_INFINITE"));
    LWShaderNode* sun = LW_ShaderNode_Get("sun.shader", "Light");
    ASSERT_NE(sun, nullptr);
    sun->SetParameterBool(sun->GetParameterIndex("shadow"), false);
    light->SetShader(sun);
    LW_ShaderNode_Release(sun);
    LWMatrix4x4 aim;
    const float c = std::cos(1.0f), s = std::sin(1.0f);
    aim.m[0][0] = c;
    aim.m[0][2] = -s;
    aim.m[2][0] = s;
    aim.m[2][2] = c;
    light->SetTransform(aim, -1);
    scene->AddLight(light);

    LWShaderNode* m = Node("m.Material", "Material");
    Set(m, "refl_weight", 0.0f);
    Set(m, "diffuse_color", LWVector4{1, 1, 1, 1});
    Surface(m);
    Image flat(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(flat));
    const double lit = flat.Mean(0);
    ASSERT_GT(lit, 0.0) << "the light reaches the quad";

    const std::string straight = Png("n0.png", 4, 3, [](int, int) { return std::vector<uint8_t>{128, 128, 255}; });
    const std::string leaning = Png("n1.png", 4, 3, [](int, int) { return std::vector<uint8_t>{40, 128, 200}; });
    LWShaderNode* map = Node("m.normal", "NormalMap");
    Texture(map, straight);
    Link(m, "bump_input", map, "outDisplacementVector");
    Image same(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(same));
    EXPECT_NEAR(same.Mean(0), lit, 0.02 * lit) << "a flat normal map";

    Texture(map, leaning);
    Image turned(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(turned));
    SetBool(map, "flipY", true);
    Image flipped(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(flipped));
    EXPECT_GT(turned.Mean(0), 1.3 * lit) << "a normal map leaning toward the light";
    EXPECT_NEAR(flipped.Mean(0), turned.Mean(0), 0.02 * lit) << "y is 0.5: flipping it changes nothing";

    // A height bump: constant gives the flat normal; a height rising with u turns the normal
    // toward -x, where the light comes from.
    LWShaderNode* bump = Node("m.bump", "BumpMap");
    LWShaderNode* height = Node("m.height", "LWColorConstant");
    Link(bump, "input", height, "outColor");
    Link(m, "bump_input", bump, "out");
    Image constant(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(constant));
    EXPECT_NEAR(constant.Mean(0), lit, 0.02 * lit) << "a constant height";
    const std::string rising = Png("ramp.png", 256, 3, [](int x, int) {
        const uint8_t v = uint8_t(x);
        return std::vector<uint8_t>{v, v, v};
    });
    LWShaderNode* ramp = Node("m.ramp", "TextureSampler");
    Texture(ramp, rising);
    Link(bump, "input", ramp, "outColor");
    Set(bump, "scale", 50.0f);
    Image sloped(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(sloped));
    EXPECT_GT(sloped.Mean(0), 1.3 * lit) << "a height ramp";

    // The blender: the bump added to a flat base is the bump; weight 0 is the base.
    LWShaderNode* blender = Node("m.blender", "BumpBlender");
    Texture(map, straight);
    Link(blender, "baseInput", map, "outDisplacementVector");
    Link(blender, "bumpInput0", bump, "out");
    SetBool(blender, "additive", true);
    Link(m, "bump_input", blender, "outDisplacementVector");
    Image blended(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(blended));
    EXPECT_NEAR(blended.Mean(0), sloped.Mean(0), 0.02 * lit);
    Set(blender, "bumpWeight0", 0.0f);
    Image base(kSide, kSide);
    ASSERT_NO_FATAL_FAILURE(Render(base));
    EXPECT_NEAR(base.Mean(0), lit, 0.02 * lit);
}

// A material whose inputs are all values is made once a render; one with an input linked is
// evaluated at every hit. Fed the same values, both show the same picture bit for bit, and a
// value changed between renders shows in the next.
TEST_F(CoreStandardNodes, AnUnlinkedMaterialShadesAsTheSameMaterialEvaluatedPerHit)
{
    Dome();
    LWShaderNode* m = Node("m.material", "Material");
    const LWVector4 albedo{0.6f, 0.3f, 0.2f, 1};
    Set(m, "refl_weight", 0.7f);
    Set(m, "refl_roughness", 0.35f);
    Set(m, "coat_weight", 0.4f);
    Set(m, "sheen_weight", 0.5f);
    Set(m, "refr_weight", 0.2f);
    Set(m, "diffuse_roughness", 0.3f);
    Set(m, "overall_color", LWVector4{0.9f, 1.0f, 0.8f, 1});
    Set(m, "emission_color", LWVector4{0.05f, 0.0f, 0.02f, 1});
    Surface(m);
    // A mix of a colour with itself gives that colour exactly.
    LWShaderNode* same = Node("m.same", "LWColorMix");
    Set(same, "input1", albedo);
    Set(same, "input2", albedo);
    Set(same, "mix", 0.5f);
    const auto both = [&](const char* what, double& mean) {
        Set(m, "diffuse_color", albedo);
        Image constant(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(constant));
        Link(m, "diffuse_color", same, "outColor");
        Image linked(kSide, kSide);
        ASSERT_NO_FATAL_FAILURE(Render(linked));
        ASSERT_EQ(m->SetParameterNode(m->GetParameterIndex("diffuse_color"), nullptr, ""), 1);
        EXPECT_GT(constant.Mean(0), 0.05) << what;
        for (size_t i = 0; i < constant.values.size(); ++i)
            ASSERT_EQ(constant.values[i], linked.values[i]) << what << ": value " << i;
        mean = constant.Mean(0);
    };
    double glossy = 0, matte = 0;
    ASSERT_NO_FATAL_FAILURE(both("glossy", glossy));
    Set(m, "refl_weight", 0.0f);
    Set(m, "coat_weight", 0.0f);
    ASSERT_NO_FATAL_FAILURE(both("without the glossy layers", matte));
    EXPECT_GT(std::fabs(glossy - matte), 1e-3) << "the changed weights show in the next render";
}

} // namespace
