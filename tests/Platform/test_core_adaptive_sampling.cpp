// Adaptive sampling: a pixel takes the first samples, then more until the error of its mean is
// below the threshold or it reaches the maximum; bucket and progressive renders alike.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Image = coretest::ImageSink;

// A grey floor at z 0 lit evenly by a distant light, seen orthographically over x, y in [-6, 6]
// (a pixel a unit square). Noisy() adds white strips above the middle of the floor, narrower than
// a pixel: the samples of the pixels they cross are grey or white, a noise whose spread the
// pixels' error estimate sees from their first samples.
class AdaptiveSampling : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 12;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(kSide), 0, -1);
        camera->SetAspect(1.0f, -1);
        camera->SetTransform(At(-10.0f), -1);
        material = LW_Material_Get("grey");
        surface = LW_ShaderNode_Get("grey.surface", "Material");
        surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), {0.5f, 0.5f, 0.5f, 1});
        material->SetSurfaceShader(surface, true, true, 1);
        const float floor[4][3] = {{-6, -6, 0}, {-6, 6, 0}, {6, 6, 0}, {6, -6, 0}};
        Add(NewPositionQuad("floor", material, floor));
        LWLight* sun = Light("LW_LT_INFINITE", At(0.0f));
        Set(sun->GetShader(), "shadow", false);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        LW_Material_Release(material);
        LW_ShaderNode_Release(surface);
        if (white) {
            LW_Material_Release(white);
            LW_ShaderNode_Release(whiteSurface);
        }
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    static LWMatrix4x4 At(float z)
    {
        LWMatrix4x4 m;
        m.m[3][2] = z;
        return m;
    }
    static void Set(LWShaderNode* s, const char* name, bool v) { s->SetParameterBool(s->GetParameterIndex(name), v); }
    void Add(LWMesh* mesh)
    {
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
    }
    LWLight* Light(const char* type, const LWMatrix4x4& place)
    {
        const std::string name = "light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType(type));
        light->SetTransform(place, -1);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".shader").c_str(), "Light");
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
        return light;
    }
    void Noisy()
    {
        white = LW_Material_Get("white");
        whiteSurface = LW_ShaderNode_Get("white.surface", "Material");
        whiteSurface->SetParameterFloat(whiteSurface->GetParameterIndex("refl_weight"), 0.0f);
        whiteSurface->SetParameterFloat4(whiteSurface->GetParameterIndex("diffuse_color"), {1, 1, 1, 1});
        white->SetSurfaceShader(whiteSurface, true, true, 1);
        for (int k = -3; k < 3; ++k) {
            const float x0 = float(k) + 0.25f, x1 = float(k) + 0.75f;
            const float strip[4][3] = {{x0, -3, -1}, {x0, 3, -1}, {x1, 3, -1}, {x1, -3, -1}};
            Add(NewPositionQuad(("strip" + std::to_string(k + 3)).c_str(), white, strip));
        }
    }
    static bool OnStrips(uint32_t x, uint32_t y) { return x >= 3 && x < 9 && y >= 3 && y < 9; }
    // The floor's pixels next to the strips' take more with them.
    static bool NextToStrips(uint32_t x, uint32_t y) { return x >= 2 && x < 10 && y >= 2 && y < 10; }

    // Adaptive sampling is the manual form: automatic sampling keeps the minimum everywhere.
    static void Options(unsigned min, unsigned max, float threshold, bool adaptive, bool progressive = false)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", min);
        options->SetUInt("UnifiedMaxSamples", max);
        options->SetFloat("UnifiedAdaptiveErrorThreshold", threshold);
        options->SetBool("EnableAutomaticSampling", !adaptive);
        options->SetBool("ProgressiveRenderingEnabled", progressive);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    void Render(Image& main)
    {
        RenderMainInto(camera, scene, main);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    LWShaderNode* surface = nullptr;
    LWMaterial* white = nullptr;
    LWShaderNode* whiteSurface = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
};

TEST_F(AdaptiveSampling, PixelsTakeMoreSamplesOnlyWhereTheyAreNoisy)
{
    struct Case {
        const char* what;
        bool noisy, adaptive, progressive;
        unsigned wantFloor;   // samples of every floor pixel
        bool stripsTakeMore;  // the strips' pixels take more than the floor's
    };
    const Case cases[] = {
        {"a flat floor stops at the minimum", false, true, false, 4, false},
        {"the strips' pixels take more", true, true, false, 4, true},
        {"progressive passes follow the same rule", true, true, true, 4, true},
        {"automatic sampling keeps the minimum for every pixel", true, false, false, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.noisy && !white)
            Noisy();
        Options(4, 256, 0.01f, c.adaptive, c.progressive);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        const LWTestRenderCall call = LWTest_LastRender();
        ASSERT_EQ(call.pixelSamples.size(), c.adaptive ? size_t(kSide * kSide) : 0u);
        if (!c.adaptive) {
            EXPECT_EQ(call.samplesPerPixel, 4u);
            EXPECT_EQ(call.maxSamplesPerPixel, 4u);
            continue;
        }
        // A pixel whose four samples all fell on one side of a strip's edge (one in eight) sees
        // no noise of its own; it takes more with its neighbours.
        int more = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const uint32_t n = call.pixelSamples[y * kSide + x];
                if (c.noisy && OnStrips(x, y)) {
                    more += n > c.wantFloor;
                } else if (!c.noisy || !NextToStrips(x, y) || !c.adaptive) {
                    EXPECT_EQ(n, c.wantFloor) << x << ", " << y;
                }
                EXPECT_LE(n, 256u);
            }
        if (c.stripsTakeMore) {
            EXPECT_EQ(more, 36) << "of the 36 pixels the strips cross";
        }
        if (c.progressive) {
            EXPECT_EQ(call.passSamples.back(), 256u);
        }
    }
}

// Where the strips' pixels take more than the first samples and stop before the maximum, their
// means are as far from a reference of many samples as the threshold asks (relative to their
// brightness), within a fifth.
TEST_F(AdaptiveSampling, PixelsThatStopEarlyReachTheThreshold)
{
    Noisy();
    Options(1024, 1024, 0.0f, false);
    Image reference(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(reference));
    constexpr float kThreshold = 0.05f;
    Options(4, 1024, kThreshold, true);
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    const LWTestRenderCall call = LWTest_LastRender();
    ASSERT_EQ(call.pixelSamples.size(), size_t(kSide * kSide));
    double squares = 0;
    int early = 0;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t n = call.pixelSamples[y * kSide + x];
            if (!OnStrips(x, y) || n <= 4 || n >= 1024)
                continue;
            ++early;
            const auto brightness = [&](const Image& image) {
                return 0.2126 * image.At(x, y, 0) + 0.7152 * image.At(x, y, 1) + 0.0722 * image.At(x, y, 2);
            };
            const double want = brightness(reference);
            const double e = (brightness(main) - want) / std::max(want, 0.1);
            squares += e * e;
        }
    ASSERT_GE(early, 27) << "most of the strips' pixels take more and stop before the maximum";
    EXPECT_LE(std::sqrt(squares / early), 1.2 * kThreshold);
}

// The beauty can show each pixel's samples over the maximum instead of its colour.
TEST_F(AdaptiveSampling, TheBeautyCanShowWhereSamplesWent)
{
    Noisy();
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 4);
    options->SetUInt("UnifiedMaxSamples", 64);
    options->SetFloat("UnifiedAdaptiveErrorThreshold", 0.01f);
    options->SetBool("EnableAutomaticSampling", false);
    options->SetBool("ProgressiveRenderingEnabled", false);
    options->SetBool("UnifiedDebugDrawSamples", true);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    const LWTestRenderCall call = LWTest_LastRender();
    ASSERT_EQ(call.pixelSamples.size(), size_t(kSide * kSide));
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x) {
            EXPECT_FLOAT_EQ(main.At(x, y, 0), float(call.pixelSamples[y * kSide + x]) / 64.0f) << x << ", " << y;
            EXPECT_EQ(main.At(x, y, 3), 1.0f);
        }
    EXPECT_FLOAT_EQ(main.At(0, 0, 1), 4.0f / 64.0f);
}

} // namespace
