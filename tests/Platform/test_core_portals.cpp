// The core's portal lights: a room lit through a window under an even dome shows the same light
// with a portal in the window as without, with less noise; what a portal sends and what it
// tints; repeatable renders.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Image = coretest::ImageSink;

constexpr const char* kBrute = "LW_GIENGINE_BRUTE_FORCE";

class CorePortals : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 20;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        // Orthographic along +z over world x, y in [-4, 4], from inside the room.
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(8.0f, 0, -1);
        camera->SetAspect(1.0f, -1);
        LWMatrix4x4 m;
        m.m[3][2] = -4.0f;
        camera->SetTransform(m, -1);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWShaderNode* n : nodes)
            LW_ShaderNode_Release(n);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    LWMaterial* Matte(const char* name, float albedo)
    {
        LWMaterial* m = LW_Material_Get(name);
        materials.push_back(m);
        LWShaderNode* s = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Material");
        nodes.push_back(s);
        s->SetParameterFloat(s->GetParameterIndex("refl_weight"), 0.0f);
        s->SetParameterFloat4(s->GetParameterIndex("diffuse_color"), {albedo, albedo, albedo, 1});
        m->SetSurfaceShader(s, true, true, 1);
        return m;
    }
    void Quad(LWMaterial* material, const float corners[4][3])
    {
        LWMesh* mesh = NewPositionQuad(("quad" + std::to_string(meshes.size())).c_str(), material, corners);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
    }
    // The box [-5, 5]^3 with a window of y, z in [-3, 3] in its wall at x = 5; the camera sees
    // the wall at z = 5 (the floor of the tests).
    void Room(float albedo)
    {
        LWMaterial* wall = Matte("wall", albedo);
        constexpr float h = 5.0f;
        const float walls[][4][3] = {
            {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}},     {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}},
            {{-h, -h, -h}, {-h, h, -h}, {-h, h, h}, {-h, -h, h}}, {{-h, -h, -h}, {-h, -h, h}, {h, -h, h}, {h, -h, -h}},
            {{-h, h, -h}, {h, h, -h}, {h, h, h}, {-h, h, h}},
            // The window's wall, around the opening.
            {{h, -h, -h}, {h, -h, h}, {h, -3, h}, {h, -3, -h}},   {{h, 3, -h}, {h, 3, h}, {h, h, h}, {h, h, -h}},
            {{h, -3, -h}, {h, -3, -3}, {h, 3, -3}, {h, 3, -h}},   {{h, -3, 3}, {h, -3, h}, {h, 3, h}, {h, 3, 3}},
        };
        for (const auto& w : walls)
            Quad(wall, w);
    }
    LWLight* Light(const char* type, const char* cls, const LWMatrix4x4& place, const char* shadow = "shadow")
    {
        const std::string name = "light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType(type));
        light->SetTransform(place, -1);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".shader").c_str(), cls);
        EXPECT_NE(s, nullptr);
        s->SetParameterBool(s->GetParameterIndex(shadow), true);
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
        return light;
    }
    LWLight* Dome() { return Light("LW_LT_DOME", "Light_Dome", LWMatrix4x4()); }
    // A portal filling the window, facing into the room (its +Z along -x).
    LWLight* Portal()
    {
        LWMatrix4x4 m;
        const float rows[4][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {5, 0, 0}};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] = rows[r][c];
        m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
        LWLight* light = Light("LW_LT_AREA", "Light_Portal", m, "shadows");
        EXPECT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
        light->SetAreaSize(6, 6, 1);
        return light;
    }

    static void Options(unsigned samples, bool gi)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        options->SetString("PrimaryGIEngine", gi ? kBrute : "LW_GIENGINE_NONE");
        options->SetString("SecondaryGIEngine", gi ? kBrute : "LW_GIENGINE_NONE");
        options->SetUInt("NumGIBounces", 2);
        options->SetUInt("BruteForceGINumRays", 1);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    void Render(Image& main)
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetMain()->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
        LW_RenderChannel_SetNumMaterialAOVs(0);
        ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
    }
    // The root mean square of a picture's red channel against a reference's.
    static double Deviation(const Image& image, const Image& reference)
    {
        double sum = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x) {
                const double d = double(image.At(x, y, 0)) - double(reference.At(x, y, 0));
                sum += d * d;
            }
        return std::sqrt(sum / double(kSide * kSide));
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWMaterial*> materials;
    std::vector<LWShaderNode*> nodes;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
};

// Under an even dome the floor of a room lit through its window gets the same light with a
// portal in the window as without one: the dome's samples through the window count nothing,
// the portal's bring that light, and bounce rays that leave through the window meet the portal.
// Sampling the window by its area, the portal at least halves the floor's noise.
TEST_F(CorePortals, AWindowPortalBringsTheDomesLightWithLessNoise)
{
    Room(0.5f);
    Dome();
    for (const bool gi : {false, true}) {
        SCOPED_TRACE(gi ? "with GI" : "direct light");
        Options(16, gi);
        Image plain(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(plain));
        Options(512, gi);
        Image reference(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(reference));

        LWLight* portal = Portal();
        Options(16, gi);
        Image through(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(through));
        Options(256, gi);
        Image converged(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(converged));
        portal->SetEnabled(false);

        EXPECT_GT(reference.Mean(0), 0.01);
        EXPECT_NEAR(converged.Mean(0), reference.Mean(0), 0.03 * reference.Mean(0));
        // Each 16-sample picture against the converged one.
        const double without = Deviation(plain, converged), with = Deviation(through, converged);
        EXPECT_LT(with, 0.5 * without) << "without " << without << ", with " << with;
    }
}

// A portal sends the environment seen through it (its linked environment, else the domes) times
// multiplier x 2^exposure x tint: without GI all the floor's light comes through the window, so
// it scales by what the portal sends.
TEST_F(CorePortals, APortalSendsItsEnvironmentTimesItsOwnFactors)
{
    Room(0.5f);
    Dome();
    Options(1024, false);
    Image domeOnly(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(domeOnly));
    ASSERT_GT(domeOnly.Mean(0), 0.01);
    Options(64, false);
    LWShaderNode* portal = Portal()->GetShader();
    LWShaderNode* grey = LW_ShaderNode_Get("portal.environment", "EnvThru");
    nodes.push_back(grey);
    grey->SetParameterBool(grey->GetParameterIndex("enableRaySwitch"), true);
    grey->SetParameterFloat4(grey->GetParameterIndex("color"), {0.5f, 0.5f, 0.5f, 1});
    struct Case {
        const char* what;
        float multiplier, exposure;
        LWVector4 tint;
        bool linked;
        LWVector3 want; // times the dome alone
    };
    const Case cases[] = {
        {"as the dome", 1, 0, {1, 1, 1, 1}, false, {1, 1, 1}},
        {"multiplier, exposure and tint", 2, 1, {1, 0.5f, 0.25f, 1}, false, {4, 2, 1}},
        {"its own environment", 1, 0, {1, 1, 1, 1}, true, {0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        portal->SetParameterFloat(portal->GetParameterIndex("multiplier"), c.multiplier);
        portal->SetParameterFloat(portal->GetParameterIndex("exposure"), c.exposure);
        portal->SetParameterFloat4(portal->GetParameterIndex("tint_color"), c.tint);
        portal->SetParameterNode(portal->GetParameterIndex("environment_shader"), c.linked ? grey : nullptr, "out");
        Image image(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(image));
        const float want[3] = {c.want.x, c.want.y, c.want.z};
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(image.Mean(k), want[k] * domeOnly.Mean(k), 0.03 * want[k] * domeOnly.Mean(k)) << "channel " << k;
    }
}

// A portal is not drawn: a camera ray through it sees what lies beyond, tinted by its
// transparency.
TEST_F(CorePortals, CameraRaysSeeThroughAPortalTintedByItsTransparency)
{
    Dome();
    // A floor beyond the portal, half of the view: the other half sees the dome.
    const float floor[4][3] = {{-4, -4, 8}, {-4, 4, 8}, {0, 4, 8}, {0, -4, 8}};
    Quad(Matte("floor", 0.5f), floor);
    // The portal across the view at z = 2, facing the camera.
    LWMatrix4x4 m;
    m.m[2][2] = -1.0f;
    m.m[3][2] = 2.0f;
    LWLight* portal = Light("LW_LT_AREA", "Light_Portal", m, "shadows");
    ASSERT_TRUE(portal->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
    portal->SetAreaSize(20, 20, 1);
    Options(4, false);
    Image clear(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(clear));
    portal->GetShader()->SetParameterFloat4(portal->GetShader()->GetParameterIndex("transparency"), {0.5f, 1, 0.25f, 1});
    Image tinted(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(tinted));
    // The dome's half: radiance 1.
    EXPECT_NEAR(clear.At(15, 10, 0), 1.0f, 1e-5f);
    EXPECT_NEAR(clear.At(15, 10, 1), 1.0f, 1e-5f);
    EXPECT_GT(clear.At(5, 10, 1), 0.05f);
    for (const auto& [x, y] : {std::pair{15u, 10u}, std::pair{5u, 10u}}) {
        EXPECT_NEAR(tinted.At(x, y, 0), 0.5f * clear.At(x, y, 0), 1e-5f);
        EXPECT_NEAR(tinted.At(x, y, 1), clear.At(x, y, 1), 1e-5f);
        EXPECT_NEAR(tinted.At(x, y, 2), 0.25f * clear.At(x, y, 2), 1e-5f);
    }
}

// The window room with its portal and GI renders the same on one worker as on eight.
TEST_F(CorePortals, OneWorkerAndEightRenderTheSamePicture)
{
    Room(0.5f);
    Dome();
    Portal();
    Options(4, true);
    Image one(kSide, kSide, 4), eight(kSide, kSide, 4);
    {
        tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 1);
        ASSERT_NO_FATAL_FAILURE(Render(one));
    }
    {
        tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 8);
        ASSERT_NO_FATAL_FAILURE(Render(eight));
    }
    EXPECT_GT(one.Mean(0), 0.0);
    EXPECT_EQ(std::memcmp(one.values.data(), eight.values.data(), one.values.size() * sizeof(float)), 0);
}

} // namespace
