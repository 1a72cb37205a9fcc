// Tile sets of the core: UDIM and UVTILE images found by their names, read when sampled, held by
// the texture parameters of the classes that take them, and the lights that sample them.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct RGB {
    float r, g, b;
};

class TileSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        dir = std::filesystem::temp_directory_path() / ("lw-tiles-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        EXPECT_EQ(LWTest_LiveTileSetCount(), 0);
        EXPECT_EQ(LWTest_LiveTextureCount(), 0);
        std::filesystem::remove_all(dir);
        LWTest_Reset();
    }

    // A w x h image, rows from the top.
    void Write(const std::string& name, int w, int h, const std::vector<RGB>& pixels)
    {
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::FLOAT)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
        out->close();
    }
    // Three tiles at the squares (0, 0), (1, 1) and (0, 1): the first with four colours (top
    // left red, top right green, bottom left blue, bottom right white), the others flat.
    void WriteTiles(const char* first, const char* second, const char* third)
    {
        Write(std::string("wood.") + first + ".exr", 2, 2, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
        Write(std::string("wood.") + second + ".exr", 1, 1, {{0.25f, 0.5f, 0.75f}});
        Write(std::string("wood.") + third + ".exr", 1, 1, {{0, 0.5f, 0}});
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    std::filesystem::path dir;
};

void ExpectColor(const LWVector4& c, RGB want, const std::string& where)
{
    EXPECT_NEAR(c.x, want.r, 1e-5f) << where;
    EXPECT_NEAR(c.y, want.g, 1e-5f) << where;
    EXPECT_NEAR(c.z, want.b, 1e-5f) << where;
    EXPECT_NEAR(c.w, 1.0f, 1e-5f) << where;
}

struct Probe {
    float u, v;
    RGB want;
};

// v is up: the image's top row is at the top of its square; its edges do not wrap round. Squares
// without a tile are black, a UDIM column from 10 on among them (tile 1011 is the next row's).
const Probe kProbes[] = {
    {0.01f, 0.99f, {1, 0, 0}},        {0.99f, 0.99f, {0, 1, 0}}, {0.01f, 0.01f, {0, 0, 1}},
    {0.99f, 0.01f, {1, 1, 1}},        {1.5f, 1.5f, {0.25f, 0.5f, 0.75f}}, {0.5f, 1.5f, {0, 0.5f, 0}},
    {1.5f, 0.5f, {0, 0, 0}},          {10.5f, 0.5f, {0, 0, 0}},  {-0.5f, 0.5f, {0, 0, 0}},
};

TEST_F(TileSets, UDIMTilesAreSampledWhereTheyLieAndMissingOnesAreBlack)
{
    WriteTiles("1001", "1012", "1011");
    LWUDIMTexture* set = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    ASSERT_NE(set, nullptr);
    for (const Probe& p : kProbes)
        ExpectColor(set->Sample(p.u, p.v), p.want, "UDIM " + std::to_string(p.u) + ", " + std::to_string(p.v));
    LW_UDIMTexture_Release(set);
}

TEST_F(TileSets, UVTILETilesAreSampledWhereTheyLieAndMissingOnesAreBlack)
{
    WriteTiles("_u1_v1", "_u2_v2", "_u1_v2");
    LWUVTILETexture* set = LW_UVTILETexture_Get(Path("wood.<UVTILE>.exr").c_str());
    ASSERT_NE(set, nullptr);
    for (const Probe& p : kProbes) {
        if (p.u > 10.0f)
            continue; // UVTILE columns do not wrap into rows
        ExpectColor(set->Sample(p.u, p.v), p.want, "UVTILE " + std::to_string(p.u) + ", " + std::to_string(p.v));
    }
    LW_UVTILETexture_Release(set);
}

TEST_F(TileSets, RenderThreadsSampleATileSetAtOnce)
{
    WriteTiles("1001", "1012", "1011");
    LWUDIMTexture* set = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    ASSERT_NE(set, nullptr);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const LWVector4 c = set->Sample(1.5f, 1.5f);
                const LWVector4 d = set->Sample(0.5f, 1.5f);
                wrong[size_t(t)] += c.z != 0.75f || d.y != 0.5f;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    LW_UDIMTexture_Release(set);
}

TEST_F(TileSets, ASetWithoutATileOnDiskIsNotMade)
{
    WriteTiles("1001", "1012", "1011");
    Write("wood_u1_v1.exr", 1, 1, {{1, 1, 1}});
    // Names that only look like tiles of the set: padded, another prefix or suffix.
    Write("stone.01001.exr", 1, 1, {{1, 1, 1}});
    Write("stone.1001x.exr", 1, 1, {{1, 1, 1}});
    Write("stone_u01_v1.exr", 1, 1, {{1, 1, 1}});
    const std::string udims[] = {Path("stone.<UDIM>.exr"), Path("wood.exr"), Path("none/wood.<UDIM>.exr"),
                                 Path("<UDIM>/wood.1001.exr"), ""};
    for (const std::string& path : udims)
        EXPECT_EQ(LW_UDIMTexture_Get(path.c_str()), nullptr) << path;
    for (const std::string& path : {Path("stone<UVTILE>.exr"), Path("wood.<UDIM>.exr")})
        EXPECT_EQ(LW_UVTILETexture_Get(path.c_str()), nullptr) << path;
    EXPECT_EQ(LWTest_LiveTileSetCount(), 0);

    // A set is shared by its path.
    LWUDIMTexture* a = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    LWUDIMTexture* b = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    EXPECT_EQ(a, b);
    LW_UDIMTexture_Release(a);
    ExpectColor(b->Sample(1.5f, 1.5f), {0.25f, 0.5f, 0.75f}, "after one release");
    LW_UDIMTexture_Release(b);
}

TEST_F(TileSets, ClassesThatTakeTilesHoldTheSetsSetIntoThem)
{
    WriteTiles("1001", "1012", "1011");
    LWUDIMTexture* set = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    ASSERT_NE(set, nullptr);
    LWShaderNode* sampler = LW_ShaderNode_Get("s", "TextureSampler");
    LWShaderNode* environment = LW_ShaderNode_Get("e", "Environment");
    ASSERT_TRUE(sampler && environment);
    EXPECT_TRUE(sampler->TakesTiledTextures());
    EXPECT_FALSE(environment->TakesTiledTextures());
    const int tex0 = sampler->GetParameterIndex("tex0");

    // Refused, logged: a class without tiles, a parameter that is no texture.
    LWTest_ClearShaderErrors();
    EXPECT_EQ(environment->SetParameterUDIMTexture(environment->GetParameterIndex("tex0"), set), 0);
    EXPECT_EQ(sampler->SetParameterUDIMTexture(sampler->GetParameterIndex("tex0_layername"), set), 0);
    EXPECT_EQ(LWTest_ShaderErrors().size(), 2u);

    EXPECT_EQ(sampler->SetParameterUDIMTexture(tex0, set), 1);
    EXPECT_EQ(sampler->SetParameterUDIMTexture(tex0, set), 0);
    LW_UDIMTexture_Release(set);
    LWUDIMTexture* held = nullptr;
    LWUVTILETexture* other = nullptr;
    LWTexture* plain = reinterpret_cast<LWTexture*>(1);
    ASSERT_TRUE(sampler->GetParameterUDIMTexture(tex0, held));
    EXPECT_EQ(held, set);
    ASSERT_TRUE(sampler->GetParameterUVTILETexture(tex0, other));
    EXPECT_EQ(other, nullptr);
    ASSERT_TRUE(sampler->GetParameterTexture(tex0, plain));
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(LWTest_LiveTileSetCount(), 1);

    // A plain texture replaces the set and frees it; so does the node's end for its texture.
    LWTexture* texture = LW_Texture_Get(Path("wood.1012.exr").c_str());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(sampler->SetParameterTexture(tex0, texture), 1);
    LW_Texture_Release(texture);
    EXPECT_EQ(LWTest_LiveTileSetCount(), 0);
    LWUVTILETexture* none = nullptr;
    EXPECT_EQ(sampler->SetParameterUVTILETexture(tex0, none), 1);
    EXPECT_EQ(LWTest_LiveTextureCount(), 0);

    // A held set lives as long as its node.
    Write("wood_u1_v1.exr", 1, 1, {{1, 1, 1}});
    LWUVTILETexture* uv = LW_UVTILETexture_Get(Path("wood<UVTILE>.exr").c_str());
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(sampler->SetParameterUVTILETexture(tex0, uv), 1);
    LW_UVTILETexture_Release(uv);
    EXPECT_EQ(LWTest_LiveTileSetCount(), 1);
    LW_ShaderNode_Release(sampler);
    LW_ShaderNode_Release(environment);
    EXPECT_EQ(LWTest_LiveTileSetCount(), 0);
}

TEST_F(TileSets, ALightColouredByATileSetShinesItsTilesMean)
{
    WriteTiles("1001", "1012", "1011");
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = LW_Camera_New();
    camera->SetImageSizeAndRegion(8, 8, 0, 0, 8, 8);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    LWMaterial* material = LW_Material_Get("grey");
    const float floor[4][3] = {{-5, -5, 0}, {-5, 5, 0}, {5, 5, 0}, {5, -5, 0}};
    LWMesh* mesh = NewPositionQuad("floor", material, floor);
    scene->AddMesh(mesh);

    // An infinite light straight at the floor, its colour from a sampler with the set.
    LWLight* light = LW_Light_New("sun", "");
    ASSERT_TRUE(light->SetType("LW_LT_INFINITE"));
    LWShaderNode* shader = LW_ShaderNode_Get("sun.shader", "Light");
    LWShaderNode* sampler = LW_ShaderNode_Get("sun.sampler", "TextureSampler");
    ASSERT_TRUE(shader && sampler);
    shader->SetParameterBool(shader->GetParameterIndex("shadow"), false);
    LWUDIMTexture* set = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    ASSERT_NE(set, nullptr);
    sampler->SetParameterUDIMTexture(sampler->GetParameterIndex("tex0"), set);
    LW_UDIMTexture_Release(set);
    sampler->SetParameterFloat4(sampler->GetParameterIndex("color_multiplier"), {2, 2, 2, 1});
    ASSERT_EQ(shader->SetParameterNode(shader->GetParameterIndex("color"), sampler, "outColor"), 1);
    light->SetShader(shader);
    LW_ShaderNode_Release(sampler);
    LW_ShaderNode_Release(shader);
    scene->AddLight(light);

    // Tile means (0.5, 0.5, 0.5), (0.25, 0.5, 0.75) and (0, 0.5, 0), times 2.
    const LWVector3 lit = LWTest_DirectLightMean(*camera, *scene, {0, 0, 0}, {0, 0, -1}, 4);
    EXPECT_NEAR(lit.x, 2 * 0.75f / 3, 1e-4f);
    EXPECT_NEAR(lit.y, 2 * 1.5f / 3, 1e-4f);
    EXPECT_NEAR(lit.z, 2 * 1.25f / 3, 1e-4f);

    LW_Scene_Delete(scene);
    LW_Light_Delete(light);
    LW_Mesh_Delete(mesh);
    LW_Material_Release(material);
    LW_Camera_Delete(camera);
}

// A rectangle light seen by the camera shows its tile set where the camera meets it, not one
// colour: the first tile's four colours over its four quarters.
TEST_F(TileSets, ARectangleLightSeenByTheCameraShowsItsTiles)
{
    WriteTiles("1001", "1012", "1011");
    ASSERT_TRUE(StartCoreRenderer());
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = NewOrthographicCamera(8, 8, 8.0f);
    LWMaterial* material = LW_Material_Get("grey");
    const float far[4][3] = {{20, 20, 50}, {20, 21, 50}, {21, 21, 50}, {21, 20, 50}};
    LWMesh* mesh = NewPositionQuad("far", material, far);
    scene->AddMesh(mesh);
    // 8 x 8 at z 0, turned to face the camera (its +Z along -z), drawn for camera rays.
    LWLight* light = LW_Light_New("panel", "");
    ASSERT_TRUE(light->SetType("LW_LT_AREA"));
    ASSERT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
    light->SetAreaSize(8, 8, 1);
    LWMatrix4x4 turned;
    turned.m[1][1] = -1, turned.m[2][2] = -1;
    light->SetTransform(turned, -1);
    light->SetValueF(true);
    LWShaderNode* shader = LW_ShaderNode_Get("panel.shader", "Light");
    LWShaderNode* sampler = LW_ShaderNode_Get("panel.sampler", "TextureSampler");
    ASSERT_TRUE(shader && sampler);
    LWUDIMTexture* set = LW_UDIMTexture_Get(Path("wood.<UDIM>.exr").c_str());
    ASSERT_NE(set, nullptr);
    sampler->SetParameterUDIMTexture(sampler->GetParameterIndex("tex0"), set);
    LW_UDIMTexture_Release(set);
    ASSERT_EQ(shader->SetParameterNode(shader->GetParameterIndex("color"), sampler, "outColor"), 1);
    light->SetShader(shader);
    LW_ShaderNode_Release(sampler);
    LW_ShaderNode_Release(shader);
    scene->AddLight(light);
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 1);
    options->SetBool("ProgressiveRenderingEnabled", false);
    options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    coretest::ImageSink main(8, 8, 4);
    RenderMainInto(camera, scene, main);
    // Each quarter's centre shows one of the four colours (its nearest, as the lookup blends
    // neighbouring texels), every colour once.
    const RGB colours[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    int count[4] = {0, 0, 0, 0};
    for (uint32_t y : {2u, 5u})
        for (uint32_t x : {2u, 5u}) {
            const RGB c{main.At(x, y, 0), main.At(x, y, 1), main.At(x, y, 2)};
            int nearest = 0;
            float best = 1e30f;
            for (int i = 0; i < 4; ++i) {
                const float d = std::pow(c.r - colours[i].r, 2.0f) + std::pow(c.g - colours[i].g, 2.0f) +
                                std::pow(c.b - colours[i].b, 2.0f);
                if (d < best)
                    best = d, nearest = i;
            }
            ++count[nearest];
        }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(count[i], 1) << "colour " << i;
    LW_RenderChannel_GetMain()->DetachAllBlockSinks();
    LW_Scene_Delete(scene);
    LW_Light_Delete(light);
    LW_Mesh_Delete(mesh);
    LW_Material_Release(material);
    LW_Camera_Delete(camera);
}

} // namespace
