// Sphere and cylinder emitters seen by the camera: their outline at their radiance, their
// texture read where the camera ray meets them; a scene of lights alone shows its dome and its
// emitters.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Image = coretest::ImageSink;

// Seen orthographically along +z over x, y in [-4, 4], 16 pixels a side (pixel centres at
// -3.75 + i / 2); a small floor far behind gives the camera something to trace.
class Emitters : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 16;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = NewOrthographicCamera(kSide, kSide, 8.0f);
        ASSERT_NE(camera, nullptr);
        material = LW_Material_Get("grey");
        const float far[4][3] = {{20, 20, 50}, {20, 21, 50}, {21, 21, 50}, {21, 20, 50}};
        mesh = NewPositionQuad("far", material, far);
        scene->AddMesh(mesh);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 1);
        options->SetBool("ProgressiveRenderingEnabled", false);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        dir = std::filesystem::temp_directory_path() / ("lw-emitters-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        std::filesystem::remove_all(dir);
        LWTest_Reset();
    }
    // A seen emitter of that shape at the origin, its local axes the rows, of radiance 3.
    LWLight* Emitter(const char* shape, const float rows[3][3], float size, LWShaderNode** shader)
    {
        const std::string name = "emitter" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType("LW_LT_AREA"));
        EXPECT_TRUE(light->SetAreaGeometry(shape));
        light->SetAreaSize(size, size, size);
        light->SetValueF(true);
        LWMatrix4x4 m;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = rows[r][c];
        light->SetTransform(m, -1);
        *shader = LW_ShaderNode_Get((name + ".shader").c_str(), "Light");
        (*shader)->SetParameterBool((*shader)->GetParameterIndex("shadow"), false);
        (*shader)->SetParameterFloat((*shader)->GetParameterIndex("intensity"), 3.0f);
        light->SetShader(*shader);
        LW_ShaderNode_Release(*shader);
        scene->AddLight(light);
        return light;
    }
    void Render(Image& main)
    {
        RenderMainInto(camera, scene, main);
    }
    static float Centre(uint32_t i) { return -3.75f + 0.5f * float(i); }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    LWMesh* mesh = nullptr;
    std::vector<LWLight*> lights;
    std::filesystem::path dir;
};

TEST_F(Emitters, SpheresAndCylindersShowTheirOutlineAtTheirRadiance)
{
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The tube's axis along y: seen from the side, a rectangle.
    const float upright[3][3] = {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    struct Case {
        const char* what;
        const char* shape;
        const float (*rows)[3];
        float size;
        bool (*inside)(float x, float y, float margin); // the outline, grown by margin
    };
    const Case cases[] = {
        {"a sphere of radius 2: a disc", "LW_LIGHTAREAGEOM_SPHERE", identity, 2.0f,
         [](float x, float y, float m) { return std::hypot(x, y) < 2.0f + m; }},
        {"a tube of radius 1 and length 4 on its side: a rectangle", "LW_LIGHTAREAGEOM_CYLINDER", upright, 2.0f,
         [](float x, float y, float m) { return std::fabs(x) < 2.0f + m && std::fabs(y) < 2.0f + m; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (LWLight* l : lights)
            l->SetEnabled(false);
        LWShaderNode* shader = nullptr;
        Emitter(c.shape, c.rows, c.size, &shader);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        int seen = 0;
        // A pixel's sample lies within half a pixel of its centre on each axis.
        const float margin = 0.36f;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const float wx = Centre(x), wy = Centre(y);
                if (c.inside(wx, wy, -margin)) {
                    EXPECT_NEAR(main.At(x, y, 0), 3.0f, 1e-4f) << x << ", " << y;
                    ++seen;
                } else if (!c.inside(wx, wy, margin)) {
                    EXPECT_EQ(main.At(x, y, 0), 0.0f) << x << ", " << y;
                }
            }
        EXPECT_GT(seen, 30);
    }
}

// A sphere whose texture is red over half its turn and green over the other half shows red on
// one side of the picture and green on the other, not their mean.
TEST_F(Emitters, TexturesAreReadWhereTheCameraMeetsTheEmitter)
{
    const int h = 8;
    std::vector<float> rgb(size_t(h) * 3, 0.0f);
    for (int row = 0; row < h; ++row)
        rgb[size_t(row) * 3 + (row < h / 2 ? 0 : 1)] = 1.0f;
    const std::string path = (dir / "halves.exr").string();
    {
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path, OIIO::ImageSpec(1, h, 3, OIIO::TypeDesc::FLOAT)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
        out->close();
    }
    LWTexture* texture = LW_Texture_Get(path.c_str());
    ASSERT_NE(texture, nullptr);
    LWShaderNode* sampler = LW_ShaderNode_Get("halves.sampler", "TextureSampler");
    sampler->SetParameterTexture(sampler->GetParameterIndex("tex0"), texture);
    LW_Texture_Release(texture);
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    LWShaderNode* shader = nullptr;
    Emitter("LW_LIGHTAREAGEOM_SPHERE", identity, 2.0f, &shader);
    ASSERT_EQ(shader->SetParameterNode(shader->GetParameterIndex("color"), sampler, "outColor"), 1);
    LW_ShaderNode_Release(sampler);
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    // Pixels 7 and 8 straddle x 0; rows 5 and 10 lie at y -1.25 and 1.25, a quarter turn either way.
    const LWVector3 up{main.At(7, 5, 0), main.At(7, 5, 1), main.At(7, 5, 2)};
    const LWVector3 down{main.At(7, 10, 0), main.At(7, 10, 1), main.At(7, 10, 2)};
    EXPECT_NEAR(up.x + down.x, 3.0f, 0.03f);
    EXPECT_NEAR(up.y + down.y, 3.0f, 0.03f);
    EXPECT_NEAR(std::fabs(up.x - down.x), 3.0f, 0.03f) << "one side red, the other green";
    EXPECT_NEAR(up.z + down.z, 0.0f, 1e-4f);
}

// Without any geometry the picture is not a flat fill: the dome shows where the camera's rays
// leave, the sphere emitter in front of it.
TEST_F(Emitters, ASceneOfLightsAloneShowsTheDomeAndTheEmitters)
{
    LWScene* bare = LW_Scene_New();
    LWLight* dome = LW_Light_New("dome", "");
    ASSERT_TRUE(dome->SetType("LW_LT_DOME"));
    LWShaderNode* s = LW_ShaderNode_Get("dome.shader", "Light_Dome");
    s->SetParameterFloat4(s->GetParameterIndex("color"), {0.2f, 0.4f, 0.8f, 1});
    s->SetParameterBool(s->GetParameterIndex("background_enable"), true);
    dome->SetShader(s);
    LW_ShaderNode_Release(s);
    bare->AddLight(dome);
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    LWShaderNode* shader = nullptr;
    LWLight* sphere = Emitter("LW_LIGHTAREAGEOM_SPHERE", identity, 2.0f, &shader);
    bare->AddLight(sphere);
    LW_RenderChannel_GetMain()->DetachAllBlockSinks();
    LW_RenderChannel_GetMain()->SetEnabled(true);
    Image main(kSide, kSide, 4);
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
    ASSERT_TRUE(LW_Renderer_Render(camera, bare, false, false, nullptr, nullptr));
    EXPECT_NEAR(main.At(0, 0, 0), 0.2f, 1e-5f);
    EXPECT_NEAR(main.At(0, 0, 2), 0.8f, 1e-5f);
    EXPECT_NEAR(main.At(7, 7, 0), 3.0f, 1e-4f) << "the emitter in front of the dome";
    LW_Scene_Delete(bare);
    LW_Light_Delete(dome);
}

} // namespace
