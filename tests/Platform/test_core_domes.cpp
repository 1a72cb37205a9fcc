// Domes: each environment type maps its texture onto the directions as its projection says and
// lights the scene by it; a back plate is what camera rays see, also through partly opaque
// surfaces, while the dome lights the scene.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include "../../SourceCode/Platform/lwcore/src/lightsample.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Image = coretest::ImageSink;
constexpr float kPi = 3.14159265358979f;

// Seen orthographically along +z over x, y in [-4, 4]; a grey floor at z 0 faces the camera over
// the lower half of the picture (world y below 0, rows 4 to 7).
class Domes : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = NewOrthographicCamera(kSide, kSide, float(kSide));
        ASSERT_NE(camera, nullptr);
        material = LW_Material_Get("grey");
        surface = LW_ShaderNode_Get("grey.surface", "Material");
        surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), {0.5f, 0.5f, 0.5f, 1});
        material->SetSurfaceShader(surface, true, true, 1);
        dir = std::filesystem::temp_directory_path() / ("lw-domes-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Samples(1);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        if (dome)
            LW_Light_Delete(dome);
        if (floor)
            LW_Mesh_Delete(floor);
        LW_Material_Release(material);
        LW_ShaderNode_Release(surface);
        LW_Camera_Delete(camera);
        LWTest_Reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void Samples(uint32_t n)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", n);
        options->SetBool("ProgressiveRenderingEnabled", false);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    // An image whose red holds u and green v at each texel's centre (v from the top row), blue 1;
    // or white all over.
    LWTexture* Texture(const char* name, int w, int h, bool white = false)
    {
        std::vector<float> rgb(size_t(w) * h * 3, 1.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!white) {
                    rgb[(size_t(y) * w + x) * 3] = (float(x) + 0.5f) / float(w);
                    rgb[(size_t(y) * w + x) * 3 + 1] = (float(y) + 0.5f) / float(h);
                }
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out);
        EXPECT_TRUE(out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::FLOAT)));
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
        out->close();
        return LW_Texture_Get(path.c_str());
    }
    // The scene's one dome: colour, texture of that environment type, back plate.
    LWShaderNode* Dome(LWVector4 color, LWTexture* texture, int envType)
    {
        if (!dome) {
            dome = LW_Light_New("dome", "");
            EXPECT_TRUE(dome->SetType("LW_LT_DOME"));
            scene->AddLight(dome);
        }
        LWShaderNode* s = LW_ShaderNode_Get(("dome.shader" + std::to_string(++shaders)).c_str(), "Light_Dome");
        s->SetParameterFloat4(s->GetParameterIndex("color"), color);
        if (texture)
            s->SetParameterTexture(s->GetParameterIndex("tex0"), texture);
        s->SetParameterInt(s->GetParameterIndex("envType"), envType);
        dome->SetShader(s);
        LW_ShaderNode_Release(s);
        return s;
    }
    void Floor(bool halfOpaque = false)
    {
        const float corners[4][3] = {{-4, -4, 0}, {-4, 0, 0}, {4, 0, 0}, {4, -4, 0}};
        floor = NewPositionQuad("floor", material, corners);
        scene->AddMesh(floor);
        if (halfOpaque)
            surface->SetParameterFloat4(surface->GetParameterIndex("opacity_color"), {0.5f, 0.5f, 0.5f, 1});
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWLight* dome = nullptr;
    int shaders = 0;
    LWMesh* floor = nullptr;
    LWMaterial* material = nullptr;
    LWShaderNode* surface = nullptr;
    std::filesystem::path dir;
};

// Along each axis every environment type reads the texel its projection names: lat-long (0),
// the upper half of a lat-long (1), a mirror ball (2) and an angular map (3).
TEST_F(Domes, EachEnvironmentTypeReadsTheTexelItsProjectionNames)
{
    LWTexture* texture = Texture("uv.exr", 64, 64);
    ASSERT_NE(texture, nullptr);
    const float s = std::sqrt(0.5f);
    const float ball = 0.5f * s; // a mirror ball's radius a quarter turn off its centre, over 2
    struct Case {
        int envType;
        LWVector3 direction;
        bool seen;
        float u, v;
    };
    const Case cases[] = {
        {0, {0, 0, -1}, true, 0.5f, 0.5f},    {0, {1, 0, 0}, true, 0.75f, 0.5f},
        {0, {-1, 0, 0}, true, 0.25f, 0.5f},   {0, {0, s, -s}, true, 0.5f, 0.25f},
        {0, {0, -s, -s}, true, 0.5f, 0.75f},
        {1, {0, s, -s}, true, 0.5f, 0.5f},    {1, {s, s, 0}, true, 0.75f, 0.5f},
        {1, {0, 0.2588f, -0.9659f}, true, 0.5f, 75.0f / 90.0f}, // 15 degrees above the horizon
        {1, {0, -s, -s}, false, 0, 0},
        {2, {0, 0, 1}, true, 0.5f, 0.5f},     {2, {1, 0, 0}, true, 0.5f + ball, 0.5f},
        {2, {0, 1, 0}, true, 0.5f, 0.5f - ball}, {2, {-s, 0, s}, true, 0.5f - 0.5f * std::sin(kPi / 8), 0.5f},
        {3, {0, 0, -1}, true, 0.5f, 0.5f},    {3, {1, 0, 0}, true, 0.75f, 0.5f},
        {3, {0, 1, 0}, true, 0.5f, 0.25f},    {3, {0, -s, s}, true, 0.5f, 0.875f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.envType) + " along " + std::to_string(c.direction.x) + ", " +
                     std::to_string(c.direction.y) + ", " + std::to_string(c.direction.z));
        Dome({1, 1, 1, 1}, texture, c.envType);
        lwcore::RenderWarnings warnings;
        const lwcore::DirectLights lights(*scene, warnings);
        LWVector3 radiance;
        ASSERT_TRUE(lights.DomeRadiance(c.direction, 0.5f, radiance));
        if (!c.seen) {
            EXPECT_EQ(radiance.x + radiance.y + radiance.z, 0.0f);
            continue;
        }
        EXPECT_NEAR(radiance.x, c.u, 0.02f);
        EXPECT_NEAR(radiance.y, c.v, 0.02f);
        EXPECT_NEAR(radiance.z, 1.0f, 1e-5f);
    }
    LW_Texture_Release(texture);
}

// A white texture lights the floor by what its projection covers of the floor's view: all of
// it for a lat-long, a mirror ball and an angular map, half for a hemisphere (the floor faces
// the horizon); its samples are weighed by the projection's own density.
TEST_F(Domes, EachEnvironmentTypeLightsByWhatItCovers)
{
    LWTexture* white = Texture("white.exr", 32, 32, true);
    ASSERT_NE(white, nullptr);
    Floor();
    Samples(256);
    for (int type = 0; type < 4; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        Dome({1, 1, 1, 1}, white, type);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(RenderMainInto(camera, scene, main));
        double sum = 0;
        for (uint32_t y = 4; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                sum += main.At(x, y, 0);
        EXPECT_NEAR(sum / (4 * kSide), type == 1 ? 0.25 : 0.5, 0.025);
    }
    LW_Texture_Release(white);
}

// With a back plate the camera sees the plate over the frame where its rays leave the scene,
// and through a half opaque floor, while the dome's colour lights the floor; fitted at its own
// aspect, a plate twice as wide as high leaves the top and bottom quarters to the dome.
TEST_F(Domes, ABackPlateIsWhatTheCameraSeesWhileTheDomeLights)
{
    LWTexture* plate = Texture("plate.exr", 8, 8);
    LWTexture* wide = Texture("wide.exr", 16, 8);
    ASSERT_TRUE(plate && wide);
    Floor(true);
    const LWVector4 grey{0.2f, 0.2f, 0.2f, 1};
    LWShaderNode* shader = Dome(grey, nullptr, 0);
    shader->SetParameterBool(shader->GetParameterIndex("backPlateEnabled"), true);
    shader->SetParameterTexture(shader->GetParameterIndex("tex1"), plate);
    Samples(16);
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(RenderMainInto(camera, scene, main));
    const auto u = [](uint32_t x) { return (float(x) + 0.5f) / float(kSide); };
    // Above the floor: the plate.
    for (uint32_t x : {2u, 5u})
        for (uint32_t y : {1u, 3u}) {
            EXPECT_NEAR(main.At(x, y, 0), u(x), 0.03f) << x << ", " << y;
            EXPECT_NEAR(main.At(x, y, 1), u(y), 0.03f) << x << ", " << y;
            EXPECT_NEAR(main.At(x, y, 3), 1.0f, 1e-6f);
        }
    // The floor, half opaque: half its own light from the dome (grey 0.5 under an even 0.2: 0.1),
    // half the plate behind it, opaque.
    for (uint32_t x : {2u, 6u}) {
        const uint32_t y = 6;
        EXPECT_NEAR(main.At(x, y, 0), 0.5f * 0.1f + 0.5f * u(x), 0.03f) << x;
        EXPECT_NEAR(main.At(x, y, 1), 0.5f * 0.1f + 0.5f * u(y), 0.03f) << x;
        EXPECT_NEAR(main.At(x, y, 2), 0.5f * 0.1f + 0.5f, 0.03f) << x;
        EXPECT_NEAR(main.At(x, y, 3), 1.0f, 1e-6f);
    }

    shader->SetParameterTexture(shader->GetParameterIndex("tex1"), wide);
    shader->SetParameterInt(shader->GetParameterIndex("backPlateAspect"), 1);
    ASSERT_NO_FATAL_FAILURE(RenderMainInto(camera, scene, main));
    EXPECT_NEAR(main.At(5, 0, 0), 0.2f, 1e-5f) << "beside the plate the dome shows";
    EXPECT_NEAR(main.At(5, 0, 2), 0.2f, 1e-5f);
    EXPECT_NEAR(main.At(5, 3, 1), 0.5f + (u(3) - 0.5f) * 2.0f, 0.07f) << "the plate's rows spread over half the frame";
    EXPECT_NEAR(main.At(5, 3, 2), 1.0f, 1e-5f);
    LW_Texture_Release(plate);
    LW_Texture_Release(wide);
}

} // namespace
