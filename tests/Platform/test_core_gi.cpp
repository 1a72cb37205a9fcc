// The core's diffuse indirect light: bounce counts by GI engine, the weighing of bounce rays
// against the lights' own samples, the mesh flags of GI rays, the AOVs and repeatable renders.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Image = coretest::ImageSink;

// The options a case renders with, beside the samples a pixel.
struct GI {
    const char* primary = "LW_GIENGINE_NONE";
    const char* secondary = "LW_GIENGINE_NONE";
    unsigned bounces = 3;
};
constexpr const char* kBrute = "LW_GIENGINE_BRUTE_FORCE";

class CoreGI : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        // Orthographic along +z over world x, y in [-4, 4], from z = -10 unless moved.
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(kSide), 0, -1);
        camera->SetAspect(1.0f, -1);
        Place(-10.0f);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        for (uint32_t i = 0; i < LW_RenderChannel_GetNumMaterialAOVs(); ++i)
            LW_RenderChannel_GetMaterialAOV(i)->DetachAllBlockSinks();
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
    void Place(float z)
    {
        LWMatrix4x4 m;
        m.m[3][2] = z;
        camera->SetTransform(m, -1);
    }

    // A "Material" surface of that diffuse colour (no reflection) and emission.
    LWMaterial* Matte(const char* name, LWVector4 albedo, LWVector4 emission = {0, 0, 0, 1})
    {
        LWMaterial* m = LW_Material_Get(name);
        materials.push_back(m);
        LWShaderNode* s = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Material");
        nodes.push_back(s);
        // A value equal to the one held reports no change: only the parameters' presence is checked.
        EXPECT_GE(s->GetParameterIndex("diffuse_color"), 0);
        s->SetParameterFloat(s->GetParameterIndex("refl_weight"), 0.0f);
        s->SetParameterFloat4(s->GetParameterIndex("diffuse_color"), albedo);
        s->SetParameterFloat4(s->GetParameterIndex("emission_color"), emission);
        m->SetSurfaceShader(s, true, true, 1);
        return m;
    }
    LWMesh* Quad(const char* name, LWMaterial* material, const float corners[4][3])
    {
        LWMesh* mesh = NewPositionQuad(name, material, corners);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }
    // The six walls of the box [-5, 5]^3.
    void Box(LWMaterial* material)
    {
        constexpr float h = 5.0f;
        const float walls[6][4][3] = {
            {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}},     {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}},
            {{-h, -h, -h}, {-h, h, -h}, {-h, h, h}, {-h, -h, h}}, {{h, -h, -h}, {h, -h, h}, {h, h, h}, {h, h, -h}},
            {{-h, -h, -h}, {-h, -h, h}, {h, -h, h}, {h, -h, -h}}, {{-h, h, -h}, {h, h, -h}, {h, h, h}, {-h, h, h}},
        };
        for (int i = 0; i < 6; ++i)
            Quad(("wall" + std::to_string(i)).c_str(), material, walls[i]);
    }
    // A floor facing the camera at z = 0 that fills the view.
    void Floor(LWMaterial* material)
    {
        const float p[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
        Quad("floor", material, p);
    }
    LWLight* Light(const char* type, const char* cls, float z, bool shadow = true)
    {
        const std::string name = "light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType(type));
        LWMatrix4x4 m;
        m.m[3][2] = z;
        light->SetTransform(m, -1);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".shader").c_str(), cls);
        EXPECT_NE(s, nullptr);
        s->SetParameterBool(s->GetParameterIndex("shadow"), shadow);
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
        return light;
    }
    // A rectangle of side 4 at z facing +z (the floor).
    LWLight* Rectangle(float z)
    {
        LWLight* light = Light("LW_LT_AREA", "Light", z);
        EXPECT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
        light->SetAreaSize(4, 4, 1);
        return light;
    }

    static void Options(unsigned samples, const GI& gi, std::vector<std::pair<const char*, unsigned>> more = {})
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        options->SetString("PrimaryGIEngine", gi.primary);
        options->SetString("SecondaryGIEngine", gi.secondary);
        options->SetUInt("NumGIBounces", gi.bounces);
        options->SetUInt("BruteForceGINumRays", 1);
        for (const auto& [name, value] : more)
            options->SetUInt(name, value);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    // Main, and the material AOVs named into aovs (RGB each).
    void Render(Image& main, const std::vector<const char*>& names = {},
                std::vector<std::unique_ptr<Image>>* aovs = nullptr)
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetMain()->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
        LW_RenderChannel_SetNumMaterialAOVs(uint32_t(names.size()));
        for (uint32_t i = 0; i < names.size(); ++i) {
            LWRenderChannelMaterialAOV* channel = LW_RenderChannel_GetMaterialAOV(i);
            ASSERT_TRUE(channel->Configure(names[i], names[i], false, 0, 0, "", false, ""));
            channel->SetEnabled(true);
            const std::string type = channel->GetDataType();
            aovs->push_back(std::make_unique<Image>(kSide, kSide, type == "SCALAR" ? 1 : type == "RGBA" ? 4 : 3));
            ASSERT_TRUE(channel->AttachBlockSink(aovs->back().get(), 0));
        }
        ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWMaterial*> materials;
    std::vector<LWShaderNode*> nodes;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
};

// Inside a closed box whose walls of albedo 0.5 emit 1, each bounce adds half the one before:
// 1 + 0.5 + 0.25 ... up to the bounces the engines allow. A light of no intensity keeps the
// unlit albedo of a scene without lights out of the picture.
TEST_F(CoreGI, AClosedBoxOfEmittingWallsAddsABounceAtATime)
{
    Box(Matte("wall", {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}));
    LWLight* none = Light("LW_LT_POINT", "Light", -20.0f);
    none->GetShader()->SetParameterFloat(none->GetShader()->GetParameterIndex("intensity"), 0.0f);
    Place(-4.0f);
    struct Case {
        const char* what;
        GI gi;
        double want;
    };
    const Case cases[] = {
        {"one bounce", {kBrute, kBrute, 1}, 1.5},
        {"three bounces", {kBrute, kBrute, 3}, 1.875},
        {"no primary engine", {"LW_GIENGINE_NONE", kBrute, 3}, 1.0},
        {"no secondary engine", {kBrute, "LW_GIENGINE_NONE", 3}, 1.5},
        {"no bounces", {kBrute, kBrute, 0}, 1.5},
        {"a cache engine stands in", {"LW_GIENGINE_IRRADIANCE_CACHE", "LW_GIENGINE_PHOTON_MAP", 3}, 1.875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options(256, c.gi);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                ASSERT_NEAR(main.At(x, y, 0), c.want, 0.02 * c.want) << x << ", " << y;
    }
}

// A cache engine the core renders as brute force by design: said once while the core runs, at
// information level, however many renders ask for it; never a warning.
TEST_F(CoreGI, ACacheEngineIsNotedOnceAtInformationLevel)
{
    struct Lines final : LWLogSink {
        void Output(int level, const char* text) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (std::strstr(text, "brute-force"))
                levels.push_back(level);
        }
        std::mutex mutex;
        std::vector<int> levels;
    } lines;
    LW_Log_AddSink(&lines);
    Floor(Matte("floor", {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}));
    for (int i = 0; i < 3; ++i) {
        Options(1, {"LW_GIENGINE_IRRADIANCE_POINT_CLOUD", kBrute, 1});
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
    }
    LW_Log_RemoveSink(&lines);
    EXPECT_EQ(lines.levels, std::vector<int>{LW_LOG_INFO});
}

// GI rays see only GI-visible geometry, a hit that casts no GI sends them nothing and a surface
// that receives none sends no rays: each leaves the emitting box at its emission. Flags with none
// of the three set (as the plug-in's visibility masks give) take full part.
TEST_F(CoreGI, TheMeshFlagsOfGIRaysApply)
{
    Box(Matte("wall", {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}));
    LWLight* none = Light("LW_LT_POINT", "Light", -20.0f);
    none->GetShader()->SetParameterFloat(none->GetShader()->GetParameterIndex("intensity"), 0.0f);
    Place(-4.0f);
    Options(16, {kBrute, kBrute, 1});
    struct Case {
        std::vector<const char*> off;
        double want;
    };
    const Case cases[] = {
        {{"MESHFLAG_GIVISIBLE"}, 1.0},
        {{"MESHFLAG_GICASTER"}, 1.0},
        {{"MESHFLAG_GIRECEIVER"}, 1.0},
        {{"MESHFLAG_GIVISIBLE", "MESHFLAG_GICASTER", "MESHFLAG_GIRECEIVER"}, 1.5},
    };
    for (const Case& c : cases) {
        uint32_t flags = LW_CachedMeshFlag_Defaults();
        std::string what;
        for (const char* flag : c.off)
            flags = LW_CachedMeshFlag_Set(flags, flag, false), what += std::string(flag) + " ";
        SCOPED_TRACE(what + "off");
        for (LWMesh* m : meshes)
            m->SetCachedMeshFlags(flags);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        EXPECT_NEAR(main.Mean(0), c.want, 0.02 * c.want);
    }
}

// A floor under an even dome, or under a rectangle, sphere or cylinder light, shows the same light with bounce rays
// as with the lights' samples alone: the rays that meet the light and its samples are weighed
// against each other, so nothing counts twice. The GI AOVs hold the bounce rays' part.
TEST_F(CoreGI, BounceRaysThatMeetTheLightsDoNotCountTwice)
{
    Floor(Matte("floor", {0.5f, 0.5f, 0.5f, 1}));
    for (const char* light : {"dome", "rectangle", "sphere", "cylinder"}) {
        SCOPED_TRACE(light);
        for (LWLight* l : lights)
            l->SetEnabled(false);
        const std::string kind = light;
        if (kind == "dome") {
            Light("LW_LT_DOME", "Light_Dome", 0.0f);
        } else if (kind == "rectangle") {
            Rectangle(-2.0f);
        } else {
            // Radius 1 (the cylinder 2 long along z), its middle 1.5 in front of the floor.
            LWLight* round = Light("LW_LT_AREA", "Light", -1.5f);
            EXPECT_TRUE(round->SetAreaGeometry(kind == "sphere" ? "LW_LIGHTAREAGEOM_SPHERE" : "LW_LIGHTAREAGEOM_CYLINDER"));
            round->SetAreaSize(1, 1, 1);
            LWShaderNode* shader = round->GetShader();
            shader->SetParameterFloat(shader->GetParameterIndex("intensity"), 4.0f);
        }
        Options(256, {});
        Image direct(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(direct));
        Options(256, {kBrute, kBrute, 3});
        Image gi(kSide, kSide, 4);
        std::vector<std::unique_ptr<Image>> aovs;
        ASSERT_NO_FATAL_FAILURE(Render(gi, {"GI", "GI_RAW", "DIRECTLIGHTING_DIFFUSE"}, &aovs));
        EXPECT_GT(direct.Mean(0), 0.05);
        EXPECT_NEAR(gi.Mean(0), direct.Mean(0), 0.02 * direct.Mean(0));
        // Both strategies bring part of the light; GI is the raw part times the albedo.
        EXPECT_GT(aovs[0]->Mean(0), 0.05 * direct.Mean(0));
        EXPECT_NEAR(aovs[0]->Mean(0), 0.5 * aovs[1]->Mean(0), 1e-4);
        EXPECT_NEAR(aovs[0]->Mean(0) + aovs[2]->Mean(0), gi.Mean(0), 1e-3);
    }
}

// A closed room lit by a rectangle renders the same on one worker as on eight: every sample's
// numbers come from its pixel and its hits, never from the worker.
TEST_F(CoreGI, OneWorkerAndEightRenderTheSamePicture)
{
    Box(Matte("wall", {0.8f, 0.8f, 0.8f, 1}));
    Rectangle(-4.5f);
    Place(-4.0f);
    Options(4, {kBrute, kBrute, 3});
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

// Height fog: what it takes from a ray through it, from its depth below the plane to ten fog
// heights above it, and none for a camera ray whose contribution is 0.
TEST_F(CoreGI, FogDimsWhatTheCameraSeesByItsOpticalDepth)
{
    const float corners[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    Quad("emitter", Matte("glow", {0, 0, 0, 1}, {1, 1, 1, 1}), corners);
    Place(-100.0f);
    struct Case {
        const char* what;
        float planeY, camera, extinction;
        double want;
    };
    const Case cases[] = {
        {"below the plane", 1000.0f, 1.0f, 0.01f, std::exp(-1.0)},
        {"ten heights above it", -100.0f, 1.0f, 0.01f, 1.0},
        {"no camera contribution", 1000.0f, 0.0f, 0.01f, 1.0},
        {"no extinction", 1000.0f, 1.0f, 0.0f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetBool("VolLightingEnabled", true);
        options->SetFloat("VolLightingExtinctionCoefficient", c.extinction);
        options->SetFloat("VolLightingFogHeight", 10.0f);
        options->SetVector3("VolLightingFogOrigin", {0, c.planeY, 0});
        options->SetFloat("VolLightingRayContributionCamera", c.camera);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        for (uint32_t ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(main.Mean(ch), c.want, 0.01 * c.want) << "channel " << ch;
    }
}

// Camera rays that leave the scene over a fog plane whose thin-air side is empty (height 0) and
// whose ground swallows all light: rays rising 0.05 (in the sine of their elevation) see the
// dome, rays falling 0.05 see black. A horizon blur of 0.2 averages each over the elevations
// within 0.1 of its own, a quarter of which lie on the other side of the horizon; a blur that
// does not reach the horizon changes nothing.
TEST_F(CoreGI, TheFogsHorizonBlurAveragesTheBandAcrossTheHorizon)
{
    Light("LW_LT_DOME", "Light_Dome", 0.0f);
    const auto render = [&](bool fog, float rise, float blur) {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetBool("VolLightingEnabled", fog);
        options->SetFloat("VolLightingExtinctionCoefficient", 10.0f);
        options->SetFloat("VolLightingFogHeight", 0.0f);
        options->SetFloat("VolLightingFogHorizonBlur", blur);
        // The camera looks along +z; the plane's normal leans so that its rays rise by rise.
        options->SetVector3("VolLightingFogNormal", {0, std::sqrt(1.0f - rise * rise), rise});
        options->SetVector3("VolLightingFogOrigin", {0, -100, 0});
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        Image main(kSide, kSide, 4);
        Render(main);
        return main.Mean(0);
    };
    const double sky = render(false, 0.05f, 0.0f);
    ASSERT_GT(sky, 0.1);
    struct Case {
        float rise, blur;
        double kept;
    };
    for (const Case c : {Case{0.05f, 0.0f, 1.0}, Case{-0.05f, 0.0f, 0.0}, Case{0.05f, 0.2f, 0.75},
                         Case{-0.05f, 0.2f, 0.25}, Case{0.05f, 0.08f, 1.0}}) {
        SCOPED_TRACE("rise " + std::to_string(c.rise) + ", blur " + std::to_string(c.blur));
        EXPECT_NEAR(render(true, c.rise, c.blur) / sky, c.kept, 1e-3);
    }
}

// A spot light shining down through scattering fog lights the fog inside its cone: the camera
// rays that cross the cone see at least five times the scattered light of those beside it.
TEST_F(CoreGI, ScatteringFogShowsASpotLightsCone)
{
    const float wall[4][3] = {{-40, -40, 50}, {-40, 40, 50}, {40, 40, 50}, {40, -40, 50}};
    Quad("wall", Matte("black", {0, 0, 0, 1}), wall);
    LWLight* spot = Light("LW_LT_SPOT", "Light", 0.0f, false);
    LWMatrix4x4 down;
    down.m[1][1] = 0, down.m[1][2] = 1, down.m[2][1] = -1, down.m[2][2] = 0;
    down.m[3][0] = -2, down.m[3][1] = 10, down.m[3][2] = 25;
    spot->SetTransform(down, -1);
    spot->SetConeAngle(10.0f);
    spot->GetShader()->SetParameterFloat(spot->GetShader()->GetParameterIndex("intensity"), 100.0f);
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 64);
    options->SetBool("VolLightingEnabled", true);
    options->SetFloat("VolLightingScatteringCoefficient", 0.05f);
    options->SetFloat("VolLightingExtinctionCoefficient", 0.05f);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    Image main(kSide, kSide, 4);
    std::vector<std::unique_ptr<Image>> aovs;
    ASSERT_NO_FATAL_FAILURE(Render(main, {"VOLUMELIGHTING", "VOLUMEFOGTINT"}, &aovs));
    // Column 2 holds x = -2, under the spot; column 7 is 5 units beside it.
    double inside = 0, outside = 0;
    for (uint32_t y = 0; y < kSide; ++y)
        inside += aovs[0]->At(2, y, 0), outside += aovs[0]->At(7, y, 0);
    EXPECT_GT(inside, 0.0);
    EXPECT_GE(inside, 5.0 * outside);
    EXPECT_NEAR(main.At(2, 4, 0), aovs[0]->At(2, 4, 0), 1e-5) << "the black wall shows the fog's light alone";
    EXPECT_NEAR(aovs[1]->At(2, 4, 0), std::exp(-0.05 * 60), 1e-3) << "what the fog lets through to the wall";
}

} // namespace

namespace {

// A "Material" panel's parameters for the lobe cases: floats, colours and ints by name.
struct LobeSettings {
    std::vector<std::pair<const char*, float>> floats;
    std::vector<std::pair<const char*, LWVector4>> colors;
    std::vector<std::pair<const char*, int>> ints;
};

} // namespace

// Inside a box whose black walls emit 1, a panel shows what its lobes take of that light: a
// conductor's reflectivity head-on, a sheen's albedo that grows toward grazing, and all of the
// light and never more when every lobe is at its maximum, head-on and at 45 degrees (a rough
// diffuse gives back what its single scattering loses).
TEST_F(CoreGI, TheMaterialsLobesShareTheLightOfAWhiteFurnace)
{
    Box(Matte("wall", {0, 0, 0, 1}, {1, 1, 1, 1}));
    Place(-4.9f);
    Options(64, {kBrute, kBrute, 2});
    const float headOn[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    const float turned[4][3] = {{-4.2f, -4.9f, -4.2f}, {-4.2f, 4.9f, -4.2f}, {4.2f, 4.9f, 4.2f}, {4.2f, -4.9f, 4.2f}};
    int count = 0;
    // The panel's mean colour.
    const auto render = [&](const LobeSettings& settings, bool tilted, LWVector3& mean, float& lo, float& hi) {
        const std::string name = "panel" + std::to_string(count++);
        LWMaterial* m = LW_Material_Get(name.c_str());
        materials.push_back(m);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".surface").c_str(), "Material");
        nodes.push_back(s);
        for (const auto& [key, v] : settings.floats)
            s->SetParameterFloat(s->GetParameterIndex(key), v);
        for (const auto& [key, v] : settings.colors)
            s->SetParameterFloat4(s->GetParameterIndex(key), v);
        for (const auto& [key, v] : settings.ints)
            s->SetParameterInt(s->GetParameterIndex(key), v);
        m->SetSurfaceShader(s, true, true, 1);
        // The walls, and this case's panel alone.
        scene->RemoveAllMeshes();
        for (size_t i = 0; i < 6; ++i)
            scene->AddMesh(meshes[i]);
        Quad(name.c_str(), m, tilted ? turned : headOn);
        Image main(kSide, kSide, 4);
        Render(main);
        double sum[3] = {0, 0, 0};
        lo = 1e9f, hi = -1e9f;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 0; x < kSide; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    sum[c] += main.At(x, y, c);
                    lo = std::min(lo, main.At(x, y, c)), hi = std::max(hi, main.At(x, y, c));
                }
        const double n = double(kSide * kSide);
        mean = {float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)};
    };
    LWVector3 mean;
    float lo = 0, hi = 0;

    // A smooth conductor of reflectivity r and edge tint 1, head-on: r.
    const LWVector4 r{0.9f, 0.5f, 0.2f, 1};
    render({{{"diffuse_weight", 0.0f}, {"refl_weight", 1.0f}, {"refl_roughness", 0.0f}},
            {{"refl_color", {1, 1, 1, 1}}, {"refl_reflectivity", r}, {"refl_edge_tint", {1, 1, 1, 1}}},
            {{"refl_fresnel_mode", 1}}},
           false, mean, lo, hi);
    EXPECT_NEAR(mean.x, r.x, 0.01 * r.x);
    EXPECT_NEAR(mean.y, r.y, 0.01 * r.y);
    EXPECT_NEAR(mean.z, r.z, 0.01 * r.z);
    // A coat whose head-on reflectance is its reflectivity, over nothing.
    render({{{"diffuse_weight", 0.0f}, {"refl_weight", 0.0f}, {"coat_weight", 1.0f}},
            {{"coat_reflectivity", {0.25f, 0.25f, 0.25f, 1}}},
            {{"coat_fresnel_mode", 1}}},
           false, mean, lo, hi);
    EXPECT_NEAR(mean.x, 0.25f, 0.01 * 0.25);

    // A sheen over black: its albedo, larger at 45 degrees than head-on.
    const LobeSettings sheen{{{"diffuse_weight", 0.0f}, {"refl_weight", 0.0f}, {"sheen_weight", 1.0f},
                              {"sheen_roughness", 0.5f}},
                             {{"sheen_color", {1, 1, 1, 1}}},
                             {}};
    LWVector3 front, side;
    render(sheen, false, front, lo, hi);
    render(sheen, true, side, lo, hi);
    EXPECT_GT(front.x, 0.0f);
    EXPECT_GT(side.x, 1.5f * front.x) << front.x << " head-on";

    // Every lobe at its maximum, white: all of the light and no more. Lambert and the layers'
    // weights are exact for every ray; a rough diffuse weighs its cosine-distributed rays by their
    // directions, so its pixels scatter about the mean that must be 1.
    struct Case {
        const char* what;
        LobeSettings settings;
        bool exact;
    };
    const std::vector<std::pair<const char*, float>> full = {
        {"diffuse_weight", 1.0f}, {"refl_weight", 1.0f},  {"refl_roughness", 0.5f},  {"coat_weight", 1.0f},
        {"coat_roughness", 0.3f}, {"sheen_weight", 1.0f}, {"sheen_roughness", 0.1f}, {"refl_metalness", 1.0f},
        {"diffuse_roughness", 1.0f}};
    const std::vector<std::pair<const char*, LWVector4>> white = {
        {"diffuse_color", {1, 1, 1, 1}},     {"refl_color", {1, 1, 1, 1}},        {"coat_color", {1, 1, 1, 1}},
        {"sheen_color", {1, 1, 1, 1}},       {"refl_reflectivity", {1, 1, 1, 1}}, {"refl_edge_tint", {1, 1, 1, 1}},
        {"coat_reflectivity", {1, 1, 1, 1}}};
    const std::vector<std::pair<const char*, LWVector4>> half = {
        {"diffuse_color", {1, 1, 1, 1}},           {"refl_color", {1, 1, 1, 1}},
        {"coat_color", {1, 1, 1, 1}},              {"sheen_color", {1, 1, 1, 1}},
        {"refl_reflectivity", {0.5f, 0.5f, 0.5f, 1}}, {"refl_edge_tint", {1, 1, 1, 1}},
        {"coat_reflectivity", {0.05f, 0.05f, 0.05f, 1}}};
    std::vector<std::pair<const char*, float>> dielectric = full, smooth = full;
    dielectric[7].second = 0.0f; // no metalness
    smooth[7].second = 0.0f, smooth[8].second = 0.0f;
    const std::vector<std::pair<const char*, int>> colourModes = {{"refl_fresnel_mode", 1}, {"coat_fresnel_mode", 1}};
    const std::vector<std::pair<const char*, int>> iorModes = {{"refl_fresnel_mode", 3}, {"coat_fresnel_mode", 3}};
    // Each distribution of the reflection and the coat, the reflection stretched along its
    // tangent and turned; the smooth diffuse below is exact, so every pixel is.
    std::vector<std::pair<const char*, float>> anisotropic = smooth;
    anisotropic.push_back({"refl_aniso", 1.0f});
    anisotropic.push_back({"refl_aniso_rotation", 30.0f});
    const auto models = [&](int brdf) {
        std::vector<std::pair<const char*, int>> m = colourModes;
        m.push_back({"refl_brdf", brdf});
        m.push_back({"coat_brdf", brdf});
        return m;
    };
    // Glass: the reflection and the bent transmission share the light by Fresnel, rough or
    // smooth, under a coat, each colour along its own ray.
    const std::vector<std::pair<const char*, LWVector4>> clear = {
        {"diffuse_color", {1, 1, 1, 1}}, {"refl_color", {1, 1, 1, 1}}, {"refr_color", {1, 1, 1, 1}},
        {"coat_color", {1, 1, 1, 1}}};
    const LobeSettings smoothGlass{{{"refl_roughness", 0.0f}, {"refr_weight", 1.0f}}, clear, {}};
    const LobeSettings roughGlass{
        {{"refl_roughness", 0.3f}, {"refr_weight", 1.0f}, {"refr_roughness", 0.4f}}, clear, {}};
    const LobeSettings dispersiveGlass{{{"refl_roughness", 0.3f},
                                        {"refr_weight", 1.0f},
                                        {"refr_roughness", 0.4f},
                                        {"refr_abbe", 20.0f},
                                        {"refl_ior", 1.7f},
                                        {"coat_weight", 1.0f},
                                        {"coat_roughness", 0.2f}},
                                       clear,
                                       {}};
    const Case cases[] = {
        {"smooth glass", smoothGlass, true},
        {"rough glass", roughGlass, true},
        {"rough dispersive glass under a coat", dispersiveGlass, true},
        {"Beckmann lobes, anisotropic", {anisotropic, half, models(0)}, true},
        {"GGX lobes, anisotropic", {anisotropic, half, models(1)}, true},
        {"Ashikhmin-Shirley lobes, anisotropic", {anisotropic, half, models(2)}, true},
        {"an Ashikhmin-Shirley coat over everything", {full, white, models(2)}, true},
        {"a rough diffuse alone", {{{"refl_weight", 0.0f}, {"diffuse_roughness", 1.0f}}, {{"diffuse_color", {1, 1, 1, 1}}}, {}}, false},
        {"colour Fresnel terms", {full, white, colourModes}, false},
        {"half a conductor under a thin coat", {full, half, colourModes}, false},
        {"IOR Fresnel terms", {dielectric, white, iorModes}, false},
        {"IOR Fresnel terms over a smooth diffuse", {smooth, half, iorModes}, true},
        {"colour Fresnel terms over a smooth diffuse", {smooth, half, colourModes}, true},
    };
    for (const Case& c : cases)
        for (bool tilted : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (tilted ? ", at 45 degrees" : ", head-on"));
            render(c.settings, tilted, mean, lo, hi);
            if (c.exact) {
                EXPECT_LE(hi, 1.0f + 1e-4f);
                EXPECT_GE(lo, 0.9f);
            } else {
                EXPECT_NEAR(mean.x, 1.0f, 0.01f);
                EXPECT_GT(lo, 0.8f);
                EXPECT_LT(hi, 1.2f);
            }
        }
}

// A rough diffuse surface sends light back toward where it came from: a panel at 45 degrees lit
// from the camera's side shows more than a Lambert one of the same albedo.
TEST_F(CoreGI, ARoughDiffuseSendsLightBackTowardTheLight)
{
    Options(1, {});
    Light("LW_LT_INFINITE", "Light", 0.0f, false);
    const float turned[4][3] = {{-6, -6, -6}, {-6, 6, -6}, {6, 6, 6}, {6, -6, 6}};
    float seen[2] = {0, 0};
    for (int rough = 0; rough < 2; ++rough) {
        const std::string name = "panel" + std::to_string(rough);
        LWMaterial* m = Matte(name.c_str(), {0.8f, 0.8f, 0.8f, 1});
        nodes.back()->SetParameterFloat(nodes.back()->GetParameterIndex("diffuse_roughness"), rough ? 1.0f : 0.0f);
        scene->RemoveAllMeshes();
        Quad(name.c_str(), m, turned);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        seen[rough] = main.At(kSide / 2, kSide / 2, 0);
    }
    EXPECT_NEAR(seen[0], 0.8f * std::sqrt(0.5f), 1e-3);
    EXPECT_GT(seen[1], 1.2f * seen[0]) << "Lambert " << seen[0];
}
