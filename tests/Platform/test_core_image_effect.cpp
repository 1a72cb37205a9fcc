// The camera's image effect: its image, stretched over the frame, tints what every camera ray
// brings (hits and misses alike); an image that cannot be read is named and left out.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwoptions.h>
#include <lw/lwpostfx.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Image = coretest::ImageSink;

TEST(CoreImageEffect, ItsImageTintsWhatEveryCameraRayBrings)
{
    ASSERT_TRUE(StartCoreRenderer());
    constexpr uint32_t kSide = 8;
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = NewOrthographicCamera(kSide, kSide, float(kSide));
    // Unlit grey over the lower half of the picture, white behind.
    LWMaterial* grey = LW_Material_Get("grey");
    LWShaderNode* surface = LW_ShaderNode_Get("grey.surface", "Material");
    surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
    surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), {0.5f, 0.5f, 0.5f, 1});
    grey->SetSurfaceShader(surface, true, true, 1);
    const float corners[4][3] = {{-4, -4, 0}, {-4, 0, 0}, {4, 0, 0}, {4, -4, 0}};
    LWMesh* floor = NewPositionQuad("floor", grey, corners);
    scene->AddMesh(floor);
    LWShaderNode* white = LW_ShaderNode_Get("white", "EnvThru");
    white->SetParameterFloat4(white->GetParameterIndex("color"), {1, 1, 1, 1});
    LW_Renderer_SetGlobalEnvironmentShader(white, LWVector4{});
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 1);
    options->SetBool("ProgressiveRenderingEnabled", false);
    options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);

    // Red over the left half of the frame, cyan at half strength over the right.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lw-effect-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "filter.exr").string();
    {
        const float rgb[2][3] = {{1, 0, 0}, {0, 0.5f, 0.5f}};
        auto out = OIIO::ImageOutput::create(path);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(path, OIIO::ImageSpec(2, 1, 3, OIIO::TypeDesc::FLOAT)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb));
        out->close();
    }
    struct Warnings final : LWLogSink {
        void Output(int level, const char* text) override
        {
            if (level == LW_LOG_WARNING && std::string(text).find("image effect") != std::string::npos)
                lines.push_back(text);
        }
        std::vector<std::string> lines;
    } log;
    LW_Log_AddSink(&log);
    LWCameraImageEffectParams& effect = camera->GetCameraImageEffectParams();
    effect.SetEnabled(true);
    effect.SetImagePath(path.c_str());
    Image main(kSide, kSide, 4);
    struct Pixel {
        uint32_t x, y;
        float rgb[3];
    };
    const Pixel pixels[] = {
        {1, 1, {1, 0, 0}}, {6, 1, {0, 0.5f, 0.5f}},          // white behind
        {1, 6, {0.5f, 0, 0}}, {6, 6, {0, 0.25f, 0.25f}},     // the grey floor
    };
    // One sample a pixel and several: a pixel all of whose samples miss is tinted as one that hits.
    for (const uint32_t samples : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(samples) + " samples");
        LWRenderOptions* sampling = LW_RenderOption_New();
        LW_RenderOption_GetCurrentIntoObject(sampling);
        sampling->SetUInt("UnifiedMinSamples", samples);
        sampling->SetUInt("UnifiedMaxSamples", samples);
        LW_RenderOption_SetCurrentFromObject(sampling);
        LW_RenderOption_Delete(sampling);
        RenderMainInto(camera, scene, main);
        for (const Pixel& p : pixels)
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(main.At(p.x, p.y, c), p.rgb[c], 1e-5f) << p.x << ", " << p.y << " channel " << c;
        EXPECT_EQ(main.At(6, 6, 3), 1.0f) << "alpha keeps its coverage";
    }
    EXPECT_TRUE(log.lines.empty());

    // An image that cannot be read is named once; the picture is as without the effect.
    effect.SetImagePath((dir / "missing.exr").string().c_str());
    RenderMainInto(camera, scene, main);
    EXPECT_NEAR(main.At(6, 6, 1), 0.5f, 1e-5f);
    EXPECT_NEAR(main.At(1, 1, 1), 1.0f, 1e-5f);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("missing.exr"), std::string::npos) << log.lines[0];

    LW_Log_RemoveSink(&log);
    LW_RenderChannel_GetMain()->DetachAllBlockSinks();
    LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
    LW_ShaderNode_Release(white);
    LW_Scene_Delete(scene);
    LW_Mesh_Delete(floor);
    LW_Material_Release(grey);
    LW_ShaderNode_Release(surface);
    LW_Camera_Delete(camera);
    LWTest_Reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
