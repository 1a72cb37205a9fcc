// The core's shading networks: layered surfaces under a uniform dome, texture samplers on the
// mesh's UVs, networks compiled per render, and the material AOVs.
#include <gtest/gtest.h>

#include "support/ImageSink.h"
#include "support/LogLines.h"

#include <OpenImageIO/imageio.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Image = coretest::ImageSink;

// A value equal to the one held reports no change, so only the parameter's presence is checked.
void Set(LWShaderNode* s, const char* name, float v)
{
    ASSERT_GE(s->GetParameterIndex(name), 0) << name;
    s->SetParameterFloat(s->GetParameterIndex(name), v);
}
void Set(LWShaderNode* s, const char* name, LWVector4 v)
{
    ASSERT_GE(s->GetParameterIndex(name), 0) << name;
    s->SetParameterFloat4(s->GetParameterIndex(name), v);
}

class CoreShading : public ::testing::Test {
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
        // The quad fills the view: world x, y in [-4, 4], seen along +z from z = -10.
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(kSide), 0, -1);
        camera->SetAspect(1.0f, -1);
        LWMatrix4x4 m;
        m.m[3][2] = -10.0f;
        camera->SetTransform(m, -1);
        material = LW_Material_Get("m");
        dir = std::filesystem::temp_directory_path() / ("lw-shading-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        for (uint32_t i = 0; i < LW_RenderChannel_GetNumMaterialAOVs(); ++i)
            LW_RenderChannel_GetMaterialAOV(i)->DetachAllBlockSinks();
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

    LWShaderNode* Node(const char* name, const char* cls)
    {
        LWShaderNode* n = LW_ShaderNode_Get(name, cls);
        EXPECT_NE(n, nullptr) << cls;
        nodes.push_back(n);
        return n;
    }
    void Link(LWShaderNode* to, const char* param, LWShaderNode* from, const char* output)
    {
        ASSERT_EQ(to->SetParameterNode(to->GetParameterIndex(param), from, output), 1) << param;
    }
    void Surface(LWShaderNode* surface) { material->SetSurfaceShader(surface, true, true, 1); }

    // The quad at z = 0 over the view, its UVs running 0..uSpan left to right and 0..1 bottom to top.
    void Quad(float uSpan = 1.0f)
    {
        LWMesh* mesh = LW_Mesh_New("quad");
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        layout->Setup(true, 1, false, "quad", &material, 1);
        ASSERT_EQ(layout->GetVertexSize(), 24u);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        ASSERT_TRUE(mesh->BeginPrimitives(1));
        float r[4][6];
        for (int c = 0; c < 4; ++c) {
            const float x = c == 1 || c == 2 ? 4.0f : -4.0f, y = c >= 2 ? 4.0f : -4.0f;
            const float v[6] = {x, y, 0, (x + 4) / 8 * uSpan, (y + 4) / 8, 0};
            std::memcpy(r[c], v, sizeof v);
        }
        ASSERT_TRUE(mesh->AddQuad(r[0], r[1], r[2], r[3], nullptr, 0, 1, 2, 3, 0));
        ASSERT_TRUE(mesh->EndPrimitives(0));
        scene->AddMesh(mesh);
    }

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

    // A PNG of side x side pixels, coloured by a function of the pixel.
    std::string Png(const std::string& name, int side, const std::function<std::vector<uint8_t>(int x, int y)>& color)
    {
        std::vector<uint8_t> pixels;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (uint8_t v : color(x, y))
                    pixels.push_back(v);
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(side, side, 3, OIIO::TypeDesc::UINT8)));
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        out->close();
        return path;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
    std::vector<LWShaderNode*> nodes;
    std::filesystem::path dir;
};

// Each layer alone with albedo 1 under an even dome of 1 sends back 1: nothing is lost or made
// between the layers and the light.
TEST_F(CoreShading, EachLayerWithAlbedoOneUnderAnEvenDomeOfOneShowsOne)
{
    struct Case {
        const char* layer;
        const char* cls;
        std::vector<std::pair<const char*, float>> params;
        double tolerance; // the diffuse takes the dome's sampled light, the others see it exactly
    };
    const Case cases[] = {
        {"diffuse", "Material", {{"diffuse_weight", 1}, {"refl_weight", 0}}, 0.03},
        {"metal specular", "Material", {{"diffuse_weight", 0}, {"refl_metalness", 1}, {"refl_roughness", 0.4f}}, 1e-4},
        {"dielectric specular over diffuse", "Material", {{"refl_roughness", 0.3f}}, 0.03},
        {"coat over diffuse", "Material", {{"refl_weight", 0}, {"coat_weight", 1}, {"coat_roughness", 0.2f}}, 0.03},
        {"transmission", "Material", {{"refr_weight", 1}, {"refr_roughness", 0.2f}}, 1e-4},
        {"emission alone", "Material", {{"diffuse_weight", 0}, {"refl_weight", 0}}, 1e-4},
        // Made with its defaults it stays the diffuse surface it always rendered as.
        {"Architectural diffuse", "Architectural", {}, 0.03},
        {"Architectural reflection", "Architectural", {{"diffuse_weight", 0}, {"refl_gloss", 1}, {"roughness", 0.3f}}, 1.0},
    };
    Quad();
    Dome();
    Samples(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        LWShaderNode* m = Node((std::string("m.") + c.layer).c_str(), c.cls);
        Set(m, std::string(c.cls) == "Material" ? "diffuse_color" : "diffuse", LWVector4{1, 1, 1, 1});
        for (const auto& [name, value] : c.params)
            Set(m, name, value);
        const bool emission = std::string(c.layer) == "emission alone";
        if (emission)
            Set(m, "emission_color", LWVector4{1, 1, 1, 1});
        lights[0]->SetEnabled(!emission);
        Surface(m);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        if (std::string(c.layer) == "Architectural reflection") {
            // A dielectric reflection of index 1.5 seen head-on: some 4 % of the dome.
            EXPECT_GT(main.Mean(0), 0.03);
            EXPECT_LT(main.Mean(0), 0.08);
        } else {
            for (uint32_t ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(main.Mean(ch), 1.0, c.tolerance) << "channel " << ch;
        }
        EXPECT_NEAR(main.Mean(3), 1.0, 1e-6);
    }
}

// The checker's four quadrants show where the mesh's UVs put them, v up; tiles are picked by
// the UV square; a colour space is converted into the rendering space.
TEST_F(CoreShading, ATextureSamplerFeedsTheMaterialTheTexturesColoursAtTheMeshUVs)
{
    const std::string checker = Png("checker.png", 64, [](int x, int y) {
        // Top rows (v near 1) red left and green right; bottom rows blue left and white right.
        const bool right = x >= 32, top = y < 32;
        if (top)
            return right ? std::vector<uint8_t>{0, 255, 0} : std::vector<uint8_t>{255, 0, 0};
        return right ? std::vector<uint8_t>{255, 255, 255} : std::vector<uint8_t>{0, 0, 255};
    });
    Png("tile.1001.png", 16, [](int, int) { return std::vector<uint8_t>{255, 0, 0}; });
    Png("tile.1002.png", 16, [](int, int) { return std::vector<uint8_t>{0, 0, 255}; });
    Png("grey.png", 16, [](int, int) { return std::vector<uint8_t>{128, 128, 128}; });
    const std::string tiles = (dir / "tile.<UDIM>.png").string();
    const std::string grey = (dir / "grey.png").string();

    LWShaderNode* m = Node("m.Material", "Material");
    Set(m, "refl_weight", 0.0f);
    LWShaderNode* sampler = Node("m.Tex", "TextureSampler");
    Link(m, "diffuse_color", sampler, "outColor");
    Surface(m);
    Quad();
    const int tex0 = sampler->GetParameterIndex("tex0");

    // Pixel rows run down the image: row 1 sees v = 13/16, row 6 v = 3/16.
    LWTexture* image = LW_Texture_Get(checker.c_str());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(sampler->SetParameterTexture(tex0, image), 1);
    LW_Texture_Release(image);
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    struct Expect {
        uint32_t x, y;
        float r, g, b;
    };
    for (const Expect& e : {Expect{1, 1, 1, 0, 0}, Expect{6, 1, 0, 1, 0}, Expect{1, 6, 0, 0, 1}, Expect{6, 6, 1, 1, 1}}) {
        EXPECT_NEAR(main.At(e.x, e.y, 0), e.r, 1e-3) << e.x << "," << e.y;
        EXPECT_NEAR(main.At(e.x, e.y, 1), e.g, 1e-3) << e.x << "," << e.y;
        EXPECT_NEAR(main.At(e.x, e.y, 2), e.b, 1e-3) << e.x << "," << e.y;
    }

    // Two UDIM tiles side by side: u in [0, 2) over the quad.
    meshes.back()->SetMaterials(&material, 1);
    scene->RemoveAllMeshes();
    LW_Mesh_Delete(meshes.back());
    meshes.pop_back();
    Quad(2.0f);
    LWUDIMTexture* set = LW_UDIMTexture_Get(tiles.c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(sampler->SetParameterUDIMTexture(tex0, set), 1);
    LW_UDIMTexture_Release(set);
    Image tiled(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(tiled));
    EXPECT_NEAR(tiled.At(1, 3, 0), 1.0f, 1e-3);
    EXPECT_NEAR(tiled.At(1, 3, 2), 0.0f, 1e-3);
    EXPECT_NEAR(tiled.At(6, 3, 0), 0.0f, 1e-3);
    EXPECT_NEAR(tiled.At(6, 3, 2), 1.0f, 1e-3);

    // An sRGB-encoded 128 is 0.2159 in linear light: named so, or unnamed in an 8-bit file (read
    // as it is stored); as raw data it stays 0.502.
    LWTexture* greyImage = LW_Texture_Get(grey.c_str());
    ASSERT_NE(greyImage, nullptr);
    ASSERT_EQ(sampler->SetParameterTexture(tex0, greyImage), 1);
    LW_Texture_Release(greyImage);
    const int space = sampler->GetParameterIndex("tex0_colorSpace");
    for (const auto& [name, want] : {std::pair{"", 0.2159f}, std::pair{"Raw", 128.0f / 255.0f},
                                     std::pair{"sRGB Encoded Rec.709 (sRGB)", 0.2159f}}) {
        sampler->SetParameterString(space, name);
        Image picture(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(picture));
        EXPECT_NEAR(picture.At(4, 4, 1), want, 2e-3) << "'" << name << "'";
    }

    // The processor's cache of the grey converted from sRGB holds other texels and says so: the
    // space the scene still names for the source is not applied a second time.
    const std::string processor = std::string(LW_TEST_PLUGIN_DIR) + "/core/bin/lorvaneTextureProcessor";
    ASSERT_EQ(std::system(("'" + processor + "' '" + grey + "' -cs 'sRGB Encoded Rec.709 (sRGB)' -noskip >/dev/null").c_str()), 0);
    LWTexture* cacheImage = LW_Texture_Get((dir / "grey.lwtexbin").string().c_str());
    ASSERT_NE(cacheImage, nullptr);
    ASSERT_EQ(sampler->SetParameterTexture(tex0, cacheImage), 1);
    LW_Texture_Release(cacheImage);
    for (const char* name : {"sRGB Encoded Rec.709 (sRGB)", "", "Raw"}) {
        sampler->SetParameterString(space, name);
        Image picture(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(picture));
        EXPECT_NEAR(picture.At(4, 4, 1), 0.2159f, 2e-3) << "cache with '" << name << "'";
    }
}

// The texture system adapts the options of a lookup to the image it reads (a periodic wrap
// becomes its power-of-two form); a lookup of another image on the same thread must not inherit
// that: each hit of a 160-pixel image after a 64-pixel one shows the block under its UVs.
TEST_F(CoreShading, ALookupAfterAPowerOfTwoImageReadsTheNextImagesOwnTexels)
{
    const std::string pow2 = Png("pow2.png", 64, [](int, int) { return std::vector<uint8_t>{255, 0, 0}; });
    // Four by four blocks of 40 pixels; hits at pixel centres look up 10 pixels from any border.
    const auto block = [](int x, int y) {
        const int code = (x / 40 + 3 * (y / 40)) % 7 + 1;
        return std::vector<uint8_t>{uint8_t(code & 1 ? 255 : 0), uint8_t(code & 2 ? 255 : 0),
                                    uint8_t(code & 4 ? 255 : 0)};
    };
    const std::string odd = Png("odd.png", 160, block);

    LWShaderNode* m = Node("m.Material", "Material");
    Set(m, "refl_weight", 0.0f);
    LWShaderNode* sampler = Node("m.Tex", "TextureSampler");
    Link(m, "diffuse_color", sampler, "outColor");
    Surface(m);
    Quad();
    const int tex0 = sampler->GetParameterIndex("tex0");
    const auto shade = [&](const std::string& path, const std::function<void(size_t, float, float, const float*)>& check) {
        LWTexture* image = LW_Texture_Get(path.c_str());
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(sampler->SetParameterTexture(tex0, image), 1);
        LW_Texture_Release(image);
        LWTestShading* state = LWTest_ShadingBegin(*camera, *scene);
        ASSERT_NE(state, nullptr);
        const size_t hits = LWTest_ShadingHitCount(state);
        ASSERT_EQ(hits, size_t(kSide) * kSide);
        std::vector<float> rgba(hits * 4);
        LWTest_Shade(state, 0, hits, rgba.data());
        for (size_t i = 0; i < hits; ++i) {
            float u = 0, v = 0;
            ASSERT_TRUE(LWTest_ShadingTextureCoordinates(state, i, u, v));
            check(i, u, v, &rgba[i * 4]);
        }
        LWTest_ShadingEnd(state);
    };
    ASSERT_NO_FATAL_FAILURE(shade(pow2, [](size_t i, float, float, const float* c) {
        EXPECT_NEAR(c[0], 1.0f, 1e-3) << "hit " << i;
        EXPECT_NEAR(c[1], 0.0f, 1e-3) << "hit " << i;
    }));
    ASSERT_NO_FATAL_FAILURE(shade(odd, [&](size_t i, float u, float v, const float* c) {
        const std::vector<uint8_t> want = block(int(u * 160.0f), int(v * 160.0f));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(c[k], want[size_t(k)] / 255.0f, 1e-3) << "hit " << i << " at " << u << ", " << v << " channel " << k;
    }));
}

// The program compiled for a render reads the nodes as they stand then: an edit after it shows
// in the next render, also through a blender whose weight comes from another node.
TEST_F(CoreShading, ANetworkIsCompiledPerRenderSoAnEditShowsInTheNextRender)
{
    Quad();
    LWShaderNode* base = Node("m.Base", "Material");
    Set(base, "refl_weight", 0.0f);
    LWShaderNode* color = Node("m.Color", "LWColorConstant");
    Set(color, "color", LWVector4{0.2f, 0.4f, 0.6f, 1});
    Link(base, "diffuse_color", color, "outColor");
    LWShaderNode* blender = Node("m.Blend", "MaterialBlender");
    Link(blender, "layerColor1", base, "outColor");
    LWShaderNode* weight = Node("m.Weight", "LWColorConstant");
    Set(weight, "color", LWVector4{1, 1, 1, 1});
    Link(blender, "blendColor1", weight, "outColor");
    Surface(blender);

    Image first(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(first));
    EXPECT_NEAR(first.At(3, 3, 0), 0.2f, 1e-5);
    EXPECT_NEAR(first.At(3, 3, 2), 0.6f, 1e-5);

    color->BeginUpdate();
    Set(color, "color", LWVector4{0.9f, 0.5f, 0.1f, 1});
    color->EndUpdate();
    weight->BeginUpdate();
    Set(weight, "color", LWVector4{0.5f, 0.5f, 0.5f, 1});
    weight->EndUpdate();
    Image second(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(second));
    // Half of the layer over the black base.
    EXPECT_NEAR(second.At(3, 3, 0), 0.45f, 1e-5);
    EXPECT_NEAR(second.At(3, 3, 2), 0.05f, 1e-5);
}

// The overall colour tints every lobe but emission; the Material's inputs are all shaded, so
// none is named as not evaluated, set or not.
TEST_F(CoreShading, OverallColourTintsTheMaterialAndNoInputIsNamedUnshaded)
{
    Quad();
    LWShaderNode* base = Node("m.Base", "Material");
    Set(base, "refl_weight", 0.0f);
    Set(base, "diffuse_color", LWVector4{0.2f, 0.4f, 0.6f, 1});
    Set(base, "emission_color", LWVector4{0.3f, 0, 0, 1});
    Set(base, "overall_color", LWVector4{0.5f, 1, 0.25f, 1});
    Surface(base);
    {
        coretest::LogLines sink(LW_LOG_WARNING, "not evaluated");
        Image image(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(image));
        EXPECT_NEAR(image.At(3, 3, 0), 0.1f + 0.3f, 1e-5);
        EXPECT_NEAR(image.At(3, 3, 1), 0.4f, 1e-5);
        EXPECT_NEAR(image.At(3, 3, 2), 0.15f, 1e-5);
        EXPECT_TRUE(sink.lines.empty()) << sink.lines.front();
    }
    base->BeginUpdate();
    Set(base, "diffuse_roughness", 0.5f);
    Set(base, "refr_abbe", 20.0f);
    ASSERT_EQ(base->SetParameterInt(base->GetParameterIndex("coat_brdf"), 1), 1);
    base->EndUpdate();
    coretest::LogLines sink(LW_LOG_WARNING, "not evaluated");
    Image image(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(image));
    EXPECT_TRUE(sink.lines.empty()) << sink.lines.front();
}

// A Material whose inputs are fed by links shades exactly as the same Material with those values
// set: the fields a link feeds are made at the point, the others once, and each one still takes
// the overall tint and the reflection IOR it depends on.
TEST_F(CoreShading, LinkedMaterialInputsShadeAsTheSameValuesSet)
{
    struct Input {
        const char* slot;
        LWVector4 value;
        bool scalar; // a scalar slot, fed the red of a colour splitter
    };
    struct Case {
        const char* what;
        std::vector<Input> set;
        std::vector<const char*> linked;
    };
    const LWVector4 tint{0.5f, 0.8f, 0.25f, 1};
    // A glossy, partly transmitting, tinted surface with a little emission.
    const std::vector<Input> base = {
        {"diffuse_color", {0.6f, 0.3f, 0.9f, 1}, false}, {"refl_color", {0.9f, 0.7f, 0.2f, 1}, false},
        {"refl_weight", {0.7f, 0, 0, 1}, true},          {"refl_roughness", {0.35f, 0, 0, 1}, true},
        {"refl_ior", {1.8f, 0, 0, 1}, true},             {"refr_weight", {0.4f, 0, 0, 1}, true},
        {"refr_color", {0.3f, 0.9f, 0.6f, 1}, false},    {"emission_color", {0.05f, 0.1f, 0, 1}, false},
        {"overall_color", tint, false},                  {"sheen_weight", {0.3f, 0, 0, 1}, true},
        {"coat_weight", {0.25f, 0, 0, 1}, true},         {"opacity_color", {1, 0.9f, 0.8f, 1}, false}};
    const std::vector<Case> cases = {
        {"the diffuse colour linked, the tinted reflection, coat and sheen set", base, {"diffuse_color"}},
        {"the overall tint linked", base, {"overall_color"}},
        {"the reflection IOR linked, which the transmission takes", base, {"refl_ior"}},
        {"the reflection weight and roughness linked", base, {"refl_weight", "refl_roughness"}},
        {"the transmission weight and colour and the opacity linked", base,
         {"refr_weight", "refr_color", "opacity_color"}},
        {"every input set here linked", base,
         {"diffuse_color", "refl_color", "refl_weight", "refl_roughness", "refl_ior", "refr_weight", "refr_color",
          "emission_color", "overall_color", "sheen_weight", "coat_weight", "opacity_color"}},
    };
    Quad();
    Dome();
    Samples(2);
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "m.case" + std::to_string(made++);
        LWShaderNode* plain = Node((name + ".plain").c_str(), "Material");
        LWShaderNode* fed = Node((name + ".fed").c_str(), "Material");
        for (const Input& in : c.set) {
            for (LWShaderNode* s : {plain, fed}) {
                if (in.scalar)
                    Set(s, in.slot, in.value.x);
                else
                    Set(s, in.slot, in.value);
            }
        }
        for (const char* slot : c.linked) {
            const Input* in = nullptr;
            for (const Input& i : c.set)
                if (std::strcmp(i.slot, slot) == 0)
                    in = &i;
            ASSERT_NE(in, nullptr) << slot;
            // The fed one's own value differs, so that only the link can give the right picture.
            if (in->scalar)
                Set(fed, slot, 0.0f);
            else
                Set(fed, slot, LWVector4{0, 0, 0, 1});
            const std::string source = name + "." + slot;
            if (in->scalar) {
                LWShaderNode* split = Node(source.c_str(), "LWColorSplitter");
                Set(split, "input", LWVector4{in->value.x, 0, 0, 1});
                Link(fed, slot, split, "outR");
            } else {
                LWShaderNode* color = Node(source.c_str(), "LWColorConstant");
                Set(color, "color", in->value);
                Link(fed, slot, color, "outColor");
            }
        }
        Surface(plain);
        Image expected(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(expected));
        Surface(fed);
        Image image(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(image));
        int differing = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                for (int k = 0; k < 4; ++k)
                    differing += image.At(x, y, k) != expected.At(x, y, k);
        EXPECT_EQ(differing, 0) << "at the centre " << image.At(3, 3, 0) << ", " << image.At(3, 3, 1) << ", "
                                << image.At(3, 3, 2) << " instead of " << expected.At(3, 3, 0) << ", "
                                << expected.At(3, 3, 1) << ", " << expected.At(3, 3, 2);
        // Both are lit: a black picture would pass the comparison.
        EXPECT_GT(expected.At(3, 3, 0) + expected.At(3, 3, 1) + expected.At(3, 3, 2), 0.05f);
    }
}

// A colour as the surface shows unlit (the preview's error colour); ambient occlusion darkens
// what a wall beside it hides; material AOVs show their parts and the others stay zero.
TEST_F(CoreShading, ColoursOcclusionAndMaterialAOVs)
{
    Quad();
    Dome();
    LWShaderNode* red = Node("m.Error", "LWColorConstant");
    Set(red, "color", LWVector4{1, 0, 0, 1});
    Surface(red);
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    EXPECT_NEAR(main.At(2, 2, 0), 1.0f, 1e-6);
    EXPECT_NEAR(main.At(2, 2, 1), 0.0f, 1e-6);

    // Global occlusion as the material build makes it: AO over the surface, black below.
    LWShaderNode* surface = Node("m.Material", "Material");
    Set(surface, "refl_weight", 0.0f);
    Set(surface, "diffuse_color", LWVector4{0.5f, 0.5f, 0.5f, 1});
    LWShaderNode* ao = Node("m_global_ao", "AmbientOcclusion");
    ASSERT_EQ(ao->SetParameterInt(ao->GetParameterIndex("numSamples"), 64), 1);
    Set(ao, "maxDistance", 3.0f);
    LWShaderNode* blender = Node("m_global_ao_blender", "MaterialBlender");
    Link(blender, "layerColor1", surface, "outColor");
    Link(blender, "blendColor1", ao, "out");
    Surface(blender);
    // A tall wall along the quad's left edge hides about half of the sky next to it; rays of the
    // occlusion reach 3 units, so the right edge, 8 units away, sees all of it.
    LWMesh* wall = LW_Mesh_New("wall");
    meshes.push_back(wall);
    {
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->Setup(true, 1, false, "wall", &material, 1);
        wall->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        wall->SetMaterials(&material, 1);
        ASSERT_TRUE(wall->BeginPrimitives(1));
        // Perpendicular to the quad at x = -4.5, reaching out of the view toward the camera.
        float p[4][3] = {{-4.5f, -40, 0.01f}, {-4.5f, 40, 0.01f}, {-4.5f, 40, -9}, {-4.5f, -40, -9}};
        ASSERT_TRUE(wall->AddQuad(p[0], p[1], p[2], p[3], nullptr, 0, 1, 2, 3, 0));
        ASSERT_TRUE(wall->EndPrimitives(0));
        scene->AddMesh(wall);
    }
    LW_RenderChannel_SetNumMaterialAOVs(3);
    const char* names[] = {"DIFFUSE_TINT", "AO_RAW", "SSS"};
    std::vector<std::unique_ptr<Image>> aovs;
    for (uint32_t i = 0; i < 3; ++i) {
        LWRenderChannelMaterialAOV* channel = LW_RenderChannel_GetMaterialAOV(i);
        ASSERT_TRUE(channel->Configure(names[i], names[i], false, 0, 0, "", false, ""));
        channel->SetEnabled(true);
        aovs.push_back(std::make_unique<Image>(kSide, kSide, std::string(channel->GetDataType()) == "SCALAR" ? 1 : 3));
        ASSERT_TRUE(channel->AttachBlockSink(aovs.back().get(), 0));
    }
    Samples(4);
    Image lit(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(lit));
    EXPECT_LT(aovs[1]->At(0, 4, 0), 0.8f);
    EXPECT_EQ(aovs[1]->At(7, 4, 0), 1.0f);
    EXPECT_LT(lit.At(0, 4, 0), lit.At(7, 4, 0) * 0.85f);
    // The albedo as the blender passes it on: all of it where nothing occludes.
    EXPECT_NEAR(aovs[0]->At(7, 4, 0), 0.5f, 1e-6);
    EXPECT_LT(aovs[0]->At(0, 4, 0), 0.4f);
    EXPECT_EQ(aovs[2]->Mean(0), 0.0);

    // Occlusion of the same object only: the wall, another object, hides nothing of the quad.
    ASSERT_EQ(ao->SetParameterBool(ao->GetParameterIndex("sameObjectOnly"), true), 1);
    ASSERT_NO_FATAL_FAILURE(Render(lit));
    EXPECT_EQ(aovs[1]->At(0, 4, 0), 1.0f);
}

} // namespace
