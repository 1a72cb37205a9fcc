// The core's global environment: the physical sky, lat-long environments with their back plate
// and pass-through colours, as rays of each kind see them where they leave the scene, the light
// they cast, the sun light's colour under a sky, and the volume-lighting note of a render.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/coremath.h"
#include "../../SourceCode/Platform/lwcore/src/globalenv.h"
#include "../../SourceCode/Platform/lwcore/src/shade.h"
#include "../../SourceCode/Platform/lwcore/src/sky.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using lwcore::RayKind;
using lwcore::operator*;

constexpr float kDegrees = 3.14159265358979f / 180.0f;

// The unit direction at that elevation and azimuth (from +X toward +Z), in degrees.
LWVector3 Dir(float elevation, float azimuth)
{
    const float e = elevation * kDegrees, a = azimuth * kDegrees;
    return {std::cos(e) * std::cos(a), std::sin(e), std::cos(e) * std::sin(a)};
}

float Luminance(const LWVector3& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

void ExpectColor(const LWVector3& c, const LWVector3& want, const std::string& what, float tolerance = 2e-3f)
{
    EXPECT_NEAR(c.x, want.x, tolerance) << what;
    EXPECT_NEAR(c.y, want.y, tolerance) << what;
    EXPECT_NEAR(c.z, want.z, tolerance) << what;
}

LWMatrix4x4 Translation(float x, float y, float z)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// Keeps every Main pixel a render delivers.
class MainSink final : public LWBlockSink {
public:
    MainSink(uint32_t w, uint32_t h) : width(w), values(size_t(w) * h * 4, -1.0f) {}
    const char* GetClassIdentifier() const override { return "EnvironmentMain"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                for (int c = 0; c < 4; ++c)
                    values[((size_t(y + j) * width) + x + i) * 4 + size_t(c)] =
                        pixels[(size_t(j) * rowLength + i) * 4 + size_t(c)];
    }
    LWVector4 Pixel(uint32_t x, uint32_t y) const
    {
        const float* v = &values[(size_t(y) * width + x) * 4];
        return {v[0], v[1], v[2], v[3]};
    }

    uint32_t width;
    std::mutex mutex;
    std::vector<float> values;
};

class CoreEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = LW_Camera_New();
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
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
        if (!dir.empty())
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
    static void Set(LWShaderNode* n, const char* param, float v)
    {
        ASSERT_GE(n->SetParameterFloat(n->GetParameterIndex(param), v), 0) << param;
    }
    static void SetBool(LWShaderNode* n, const char* param, bool v)
    {
        ASSERT_GE(n->SetParameterBool(n->GetParameterIndex(param), v), 0) << param;
    }
    static void SetColor(LWShaderNode* n, const char* param, LWVector3 c)
    {
        ASSERT_GE(n->SetParameterFloat4(n->GetParameterIndex(param), LWVector4{c.x, c.y, c.z, 1}), 0) << param;
    }
    // A physical sky as the global environment, its sun toward the direction.
    LWShaderNode* Sky(const LWVector3& toSun, int model = 0)
    {
        LWShaderNode* sky = Node("sky" + std::to_string(nodes.size()), "PhysicalSky");
        sky->SetParameterFloat3(sky->GetParameterIndex("sun_direction"), toSun);
        sky->SetParameterInt(sky->GetParameterIndex("model"), model);
        LW_Renderer_SetGlobalEnvironmentShader(sky, LWVector4{});
        return sky;
    }
    // A core light shining from the direction toward the sun (its -Z).
    LWLight* SunLight(const LWVector3& toSun, bool physical)
    {
        LWLight* light = LW_Light_New(("sun" + std::to_string(lights.size())).c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType("LW_LT_INFINITE"));
        LWMatrix4x4 m;
        m.m[2][0] = -toSun.x, m.m[2][1] = -toSun.y, m.m[2][2] = -toSun.z;
        light->SetTransform(m, -1);
        LWShaderNode* s = Node(std::string(light->GetName()) + ".shader", physical ? "PhysicalSun" : "Light");
        light->SetShader(s);
        return light;
    }
    LWMaterial* Material(const char* name, const char* cls, LWShaderNode** surface = nullptr)
    {
        LWMaterial* m = LW_Material_Get(name);
        LWShaderNode* shader = Node(std::string(name) + ".surface", cls);
        m->SetSurfaceShader(shader, true, true, 1);
        materials.push_back(m);
        if (surface)
            *surface = shader;
        return m;
    }
    LWMesh* Quad(const char* name, LWMaterial* material, const float corners[4][3])
    {
        LWMesh* mesh = NewPositionQuad(name, material, corners);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }
    // A floor of 100 x 100 in the plane y = 0.
    LWMesh* Floor(LWMaterial* material)
    {
        static const float corners[4][3] = {{-50, 0, -50}, {-50, 0, 50}, {50, 0, 50}, {50, 0, -50}};
        return Quad("floor", material, corners);
    }
    // A 4 x 4 pixel orthogonal camera whose view is width wide.
    void SmallOrthogonalCamera(float width)
    {
        camera->SetImageSizeAndRegion(4, 4, 0, 0, 4, 4);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(width, 0, -1);
        camera->SetAspect(1.0f, -1);
    }
    // An image file of w x h pixels coloured by a function of the pixel.
    std::string Png(const std::string& name, int w, int h, const std::function<LWVector3(int, int)>& color)
    {
        if (dir.empty()) {
            dir = std::filesystem::temp_directory_path() / ("lw-environment-" + std::to_string(getpid()));
            std::filesystem::create_directories(dir);
        }
        std::vector<uint8_t> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const LWVector3 c = color(x, y);
                for (float v : {c.x, c.y, c.z})
                    pixels.push_back(uint8_t(v * 255.0f + 0.5f));
            }
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT8)));
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        out->close();
        return path;
    }
    void SetTexture(LWShaderNode* n, const char* param, const std::string& path)
    {
        LWTexture* t = LW_Texture_Get(path.c_str());
        ASSERT_NE(t, nullptr) << path;
        EXPECT_EQ(n->SetParameterTexture(n->GetParameterIndex(param), t), 1);
        LW_Texture_Release(t);
    }
    // The global environment as a render reads it.
    std::unique_ptr<lwcore::GlobalEnvironment> Read()
    {
        return std::make_unique<lwcore::GlobalEnvironment>(warnings);
    }
    // Renders Main at w x h with that many samples a pixel.
    std::unique_ptr<MainSink> Render(uint32_t w, uint32_t h, unsigned samples = 1)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        auto sink = std::make_unique<MainSink>(w, h);
        LWRenderChannelMain* main = LW_RenderChannel_GetMain();
        main->SetEnabled(true);
        main->DetachAllBlockSinks();
        EXPECT_TRUE(main->AttachBlockSink(sink.get(), 0));
        EXPECT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
        main->DetachAllBlockSinks();
        return sink;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWShaderNode*> nodes;
    std::vector<LWMaterial*> materials;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
    lwcore::RenderWarnings warnings;
    std::filesystem::path dir;
};

// Both models: the sky is blue above the horizon, where the ground below it is its own colour
// lit by the day; the horizon moves with horizon_height and blends over horizon_blur.
TEST_F(CoreEnvironment, SkyIsBlueAboveTheHorizonAndTheGroundColourBelowIt)
{
    for (int model : {0, 1}) {
        SCOPED_TRACE("model " + std::to_string(model));
        LWShaderNode* sky = Sky(Dir(40, 0), model);
        SetColor(sky, "ground_color", {0.4f, 0.2f, 0.1f});
        Set(sky, "horizon_blur", 0.0f);
        std::unique_ptr<lwcore::GlobalEnvironment> env = Read();
        const LWVector3 zenith = env->Seen({0, 1, 0}, RayKind::Camera);
        const LWVector3 across = env->Seen(Dir(30, 180), RayKind::Camera);
        const LWVector3 ground = env->Seen(Dir(-30, 180), RayKind::Camera);
        for (const LWVector3& c : {zenith, across}) {
            EXPECT_GT(c.z, 1.2f * c.x) << "blue over red";
            EXPECT_GT(c.z, c.y);
            EXPECT_GT(Luminance(c), 0.01f);
        }
        ASSERT_GT(ground.z, 0.0f);
        EXPECT_NEAR(ground.x / ground.z, 4.0f, 0.01f);
        EXPECT_NEAR(ground.y / ground.z, 2.0f, 0.01f);
        ExpectColor(env->Seen(Dir(-70, 30), RayKind::Camera), ground, "the ground is even", 1e-4f);

        // A raised horizon: 0.2 high is ground, 0.4 high is sky; a blur band half way between.
        Set(sky, "horizon_height", 0.3f);
        env = Read();
        const LWVector3 low{0.9797959f, 0.2f, 0}, high{0.9165151f, 0.4f, 0};
        ExpectColor(env->Seen(low, RayKind::Camera), ground, "under the raised horizon", 1e-4f);
        EXPECT_GT(env->Seen(high, RayKind::Camera).z, 1.2f * env->Seen(high, RayKind::Camera).x);
        Set(sky, "horizon_blur", 0.4f);
        env = Read();
        const LWVector3 blended = env->Seen(high, RayKind::Camera);
        EXPECT_GT(blended.x / blended.z, env->Seen({0, 0.6f, 0.8f}, RayKind::Camera).x / env->Seen({0, 0.6f, 0.8f}, RayKind::Camera).z)
            << "the blur band takes some of the ground";
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
    }
}

// Both models glow around the sun: at the sun's elevation the sky grows brighter toward it (the
// side across from it may brighten again a little, as air scatters back), and the sun's disk
// outshines the glow.
TEST_F(CoreEnvironment, SkyIsBrighterTowardTheSun)
{
    for (int model : {0, 1}) {
        SCOPED_TRACE("model " + std::to_string(model));
        Sky(Dir(30, 0), model);
        const std::unique_ptr<lwcore::GlobalEnvironment> env = Read();
        const auto at = [&](float azimuth) { return Luminance(env->Seen(Dir(30, azimuth), RayKind::Camera)); };
        EXPECT_GT(at(5), at(30));
        EXPECT_GT(at(30), at(90));
        EXPECT_GT(at(30), at(180));
        EXPECT_GT(Luminance(env->Seen(Dir(30, 0), RayKind::Camera)),
                  100.0f * Luminance(env->Seen(Dir(30, 2), RayKind::Camera)))
            << "the disk";
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
    }
}

// The sky follows a linked live light (toward its -Z) over its own sun_direction; a light deleted
// since, or none, leaves sun_direction. Rays other than the camera's see the disk only while no
// sun light is linked: the light's highlights stand for it.
TEST_F(CoreEnvironment, SkyFollowsItsLinkedSunElseItsSunDirection)
{
    LWShaderNode* sky = Sky(Dir(20, 90));
    // The brightest of four directions at the sun's elevation.
    const auto brightest = [&]() {
        const std::unique_ptr<lwcore::GlobalEnvironment> env = Read();
        float best = -1.0f, azimuth = -1.0f;
        for (float a : {0.0f, 90.0f, 180.0f, 270.0f}) {
            const float y = Luminance(env->Seen(Dir(20, a + 3.0f), RayKind::Camera));
            if (y > best)
                best = y, azimuth = a;
        }
        return azimuth;
    };
    EXPECT_EQ(brightest(), 90.0f) << "sun_direction";
    EXPECT_GT(Luminance(Read()->Seen(Dir(20, 90), RayKind::Reflection)),
              100.0f * Luminance(Read()->Seen(Dir(20, 93), RayKind::Reflection)))
        << "reflections see the disk without a sun light";

    LWLight* sun = SunLight(Dir(20, 180), true);
    ASSERT_EQ(sky->SetParameterLight(sky->GetParameterIndex("sun"), sun), 1);
    EXPECT_EQ(brightest(), 180.0f) << "the linked light";
    const std::unique_ptr<lwcore::GlobalEnvironment> linked = Read();
    EXPECT_GT(Luminance(linked->Seen(Dir(20, 180), RayKind::Camera)),
              100.0f * Luminance(linked->Seen(Dir(20, 183), RayKind::Camera)));
    EXPECT_LT(Luminance(linked->Seen(Dir(20, 180), RayKind::Reflection)),
              2.0f * Luminance(linked->Seen(Dir(20, 181), RayKind::Reflection)))
        << "no disk in reflections beside a sun light";

    LW_Light_Delete(sun);
    lights.clear();
    EXPECT_EQ(brightest(), 90.0f) << "a deleted light";
}

// What each kind of ray sees (away from the sun's disk), as a factor of what it sees by default,
// and the camera rays' alpha.
TEST_F(CoreEnvironment, SkyRayKindSwitches)
{
    struct Case {
        const char* what;
        std::function<void(LWShaderNode*)> set;
        float camera, reflection, refraction, diffuse, alpha;
    };
    const Case cases[] = {
        {"defaults", [](LWShaderNode*) {}, 1, 1, 1, 1, 1},
        {"background off", [](LWShaderNode* n) { SetBool(n, "background_enable", false); }, 0, 1, 1, 1, 0},
        {"alpha forced to 0", [](LWShaderNode* n) { SetBool(n, "forceAlphaToZero", true); }, 1, 1, 1, 1, 0},
        {"reflection at 0.5", [](LWShaderNode* n) { Set(n, "reflection_intensity", 0.5f); }, 1, 0.5f, 1, 1, 1},
        {"reflection off", [](LWShaderNode* n) { SetBool(n, "reflection_enable", false); }, 1, 0, 1, 1, 1},
        {"refraction at 3", [](LWShaderNode* n) { Set(n, "refraction_intensity", 3.0f); }, 1, 1, 3, 1, 1},
        {"refraction off", [](LWShaderNode* n) { SetBool(n, "refraction_enable", false); }, 1, 1, 0, 1, 1},
        {"gi at 0.25", [](LWShaderNode* n) { Set(n, "gi_intensity", 0.25f); }, 1, 1, 1, 0.25f, 1},
        {"gi off", [](LWShaderNode* n) { SetBool(n, "gi_enable", false); }, 1, 1, 1, 0, 1},
        {"multiplier 2", [](LWShaderNode* n) { Set(n, "multiplier", 2.0f); }, 2, 2, 2, 2, 1},
        {"off", [](LWShaderNode* n) { SetBool(n, "on", false); }, 0, 0, 0, 0, 1},
    };
    const LWVector3 d = Dir(45, 180);
    Sky(Dir(30, 0));
    const LWVector3 base = Read()->Seen(d, RayKind::Camera);
    ASSERT_GT(Luminance(base), 0.01f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LWShaderNode* sky = Sky(Dir(30, 0));
        c.set(sky);
        const std::unique_ptr<lwcore::GlobalEnvironment> env = Read();
        const LWVector4 camera = env->Camera(d, 0.5f, 0.5f);
        ExpectColor({camera.x, camera.y, camera.z}, base * c.camera, "camera", 1e-4f);
        EXPECT_EQ(camera.w, c.alpha);
        ExpectColor(env->Seen(d, RayKind::Reflection), base * c.reflection, "reflection", 1e-4f);
        ExpectColor(env->Seen(d, RayKind::Refraction), base * c.refraction, "refraction", 1e-4f);
        ExpectColor(env->Seen(d, RayKind::Diffuse), base * c.diffuse, "diffuse", 1e-4f);
        EXPECT_EQ(env->Lights(), c.diffuse > 0.0f);
    }
}

// After sunset the sky is its night colour; with non-physical intensity a low sun lights the
// ground as a sun at the zenith does.
TEST_F(CoreEnvironment, NightColourAndNonPhysicalIntensity)
{
    LWShaderNode* night = Sky(Dir(-20, 0));
    SetColor(night, "night_color", {0.01f, 0.02f, 0.05f});
    ExpectColor(Read()->Seen(Dir(40, 90), RayKind::Camera), {0.01f, 0.02f, 0.05f}, "night", 1e-5f);

    const LWVector3 down{0, -1, 0};
    Sky(Dir(90, 0));
    const LWVector3 noon = Read()->Seen(down, RayKind::Camera);
    Sky(Dir(5, 0));
    const LWVector3 low = Read()->Seen(down, RayKind::Camera);
    EXPECT_LT(Luminance(low), 0.5f * Luminance(noon)) << "a low sun lights less";
    LWShaderNode* normalised = Sky(Dir(5, 0));
    SetBool(normalised, "useNonPhysicalIntensity", true);
    EXPECT_NEAR(Luminance(Read()->Seen(down, RayKind::Camera)), Luminance(noon), 0.01f * Luminance(noon));
}

// A PhysicalSun under a sky takes the sky's sun colour at its own direction: redder and dimmer
// low over the horizon; without a sky it shines white.
TEST_F(CoreEnvironment, PhysicalSunTakesItsColourFromTheSky)
{
    Floor(Material("grey", "Architectural"));
    SmallOrthogonalCamera(10.0f);
    LWMatrix4x4 down; // looking along -y from above
    down.m[1][1] = 0, down.m[1][2] = 1, down.m[2][1] = -1, down.m[2][2] = 0;
    down.m[3][1] = 10;
    camera->SetTransform(down, -1);
    // What the sun alone brings to a point facing it.
    const auto sunlight = [&](float elevation) {
        scene->RemoveAllLights();
        LWLight* sun = SunLight(Dir(elevation, 0), true);
        SetBool(sun->GetShader(), "shadow", false);
        scene->AddLight(sun);
        return LWTest_DirectLightMean(*camera, *scene, {0, 0.01f, 0}, Dir(elevation, 0), 8);
    };
    const LWVector3 white = sunlight(30);
    EXPECT_NEAR(white.x, 1.0f, 1e-3f);
    EXPECT_NEAR(white.z, 1.0f, 1e-3f);

    LWShaderNode* sky = Sky(Dir(30, 0));
    SetBool(sky, "gi_enable", false);
    const LWVector3 high = sunlight(60), low = sunlight(4);
    EXPECT_GT(Luminance(high), 0.8f);
    EXPECT_LT(Luminance(high), 1.28f) << "dimmed by the air";
    EXPECT_GT(high.x, high.z) << "warmer than outside the air";
    EXPECT_GT(low.x / low.z, 1.5f * high.x / high.z) << "redder when low";
    EXPECT_LT(Luminance(low), Luminance(high));
}

// The sky's light sampled from its table brings open ground what its radiance over the sky
// integrates to (each sample weighed by the density it was picked with), for a low and a high
// sun; an image environment's light likewise.
TEST_F(CoreEnvironment, SampledEnvironmentLightIsItsRadianceIntegrated)
{
    Floor(Material("grey", "Architectural"));
    SmallOrthogonalCamera(10.0f);
    camera->SetTransform(Translation(0, 1, -30), -1);
    // The cosine-weighted mean of the light's radiance over the upper half, by small steps.
    const auto integrated = [&]() {
        const std::unique_ptr<lwcore::GlobalEnvironment> env = Read();
        constexpr int kTheta = 180, kPhi = 360;
        double sum = 0.0;
        for (int i = 0; i < kTheta; ++i) {
            const double theta = (i + 0.5) * (3.14159265358979 / 2 / kTheta);
            for (int j = 0; j < kPhi; ++j) {
                const double phi = (j + 0.5) * (2 * 3.14159265358979 / kPhi);
                const LWVector3 d{float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                                  float(std::sin(theta) * std::sin(phi))};
                sum += Luminance(env->Seen(d, RayKind::Diffuse)) * std::cos(theta) * std::sin(theta);
            }
        }
        return float(sum * (3.14159265358979 / 2 / kTheta) * (2 * 3.14159265358979 / kPhi) / 3.14159265358979);
    };
    const auto sampled = [&]() {
        return Luminance(LWTest_DirectLightMean(*camera, *scene, {0, 0.001f, 0}, {0, 1, 0}, 20000));
    };
    for (float elevation : {10.0f, 60.0f}) {
        SCOPED_TRACE("sun at " + std::to_string(elevation));
        Sky(Dir(elevation, 30));
        const float want = integrated();
        ASSERT_GT(want, 0.01f);
        EXPECT_NEAR(sampled(), want, 0.03f * want);
    }
    const std::string path = Png("spot.png", 64, 32, [](int x, int y) {
        return x > 40 && x < 46 && y > 6 && y < 10 ? LWVector3{1, 0.9f, 0.8f} : LWVector3{0.05f, 0.05f, 0.1f};
    });
    LWShaderNode* env = Node("env", "Environment");
    SetTexture(env, "tex0", path);
    Set(env, "fg_intensity", 3.0f);
    LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
    const float want = integrated();
    EXPECT_NEAR(sampled(), want, 0.03f * want) << "the image";
}

// An image's texels that are not finite give no light and draw no samples; the rest of the image
// lights the floor as the same image without them, and the image is named once.
TEST_F(CoreEnvironment, AnEnvironmentImagesNonFiniteTexelsGiveNoLight)
{
    struct Lines final : LWLogSink {
        void Output(int level, const char* text) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (level == LW_LOG_WARNING && std::string(text).find("not finite") != std::string::npos)
                lines.emplace_back(text);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    } log;
    Floor(Material("grey", "Architectural"));
    SmallOrthogonalCamera(10.0f);
    camera->SetTransform(Translation(0, 1, -30), -1);
    dir = std::filesystem::temp_directory_path() / ("lw-environment-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const int w = 64, h = 32;
    std::vector<float> clean(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool spot = x > 40 && x < 46 && y > 6 && y < 10;
            const float c[3] = {spot ? 4.0f : 0.05f, spot ? 3.6f : 0.05f, spot ? 3.2f : 0.1f};
            std::memcpy(&clean[(size_t(y) * w + size_t(x)) * 3], c, sizeof c);
        }
    std::vector<float> broken = clean;
    broken[(size_t(8) * w + 20) * 3 + 1] = std::numeric_limits<float>::quiet_NaN();
    broken[(size_t(3) * w + 10) * 3 + 0] = std::numeric_limits<float>::infinity();
    broken[(size_t(20) * w + 50) * 3 + 2] = -std::numeric_limits<float>::infinity();
    const auto write = [&](const std::string& name, const std::vector<float>& rgb) {
        const std::string path = (dir / name).string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::FLOAT)));
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
        out->close();
        return path;
    };
    const std::string cleanPath = write("clean.exr", clean), brokenPath = write("broken.exr", broken);
    LWShaderNode* env = Node("env", "Environment");
    LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
    const auto sampled = [&](const std::string& path) {
        SetTexture(env, "tex0", path);
        return LWTest_DirectLightMean(*camera, *scene, {0, 0.001f, 0}, {0, 1, 0}, 20000);
    };
    LW_Log_AddSink(&log);
    const LWVector3 want = sampled(cleanPath);
    const LWVector3 got = sampled(brokenPath);
    LW_Log_RemoveSink(&log);
    ASSERT_GT(Luminance(want), 0.01f);
    ExpectColor(got, want, "the broken image", 0.03f * Luminance(want));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("image '" + brokenPath + "' has 3 texels"), std::string::npos) << log.lines[0];
    // Rays toward the texel that is not a number see none.
    const std::unique_ptr<lwcore::GlobalEnvironment> e = Read();
    const LWVector3 toward = lwcore::LatLongMap::Direction(20.5f / float(w), 8.5f / float(h));
    for (RayKind kind : {RayKind::Camera, RayKind::Diffuse}) {
        const LWVector3 c = e->Seen(toward, kind);
        EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << int(kind);
    }
}

// A box on a floor under the sky and its linked sun at 30 degrees: the sky lights every point of
// the floor, the sun all but the box's shadow, which points away from the sun.
TEST_F(CoreEnvironment, ABoxUnderTheSkyAndItsSunCastsItsShadowAwayFromTheSun)
{
    LWMaterial* grey = Material("grey", "Architectural");
    Floor(grey);
    // A box of side 2 standing on the floor around the origin.
    const float faces[6][4][3] = {
        {{-1, 0, -1}, {-1, 2, -1}, {1, 2, -1}, {1, 0, -1}}, {{-1, 0, 1}, {1, 0, 1}, {1, 2, 1}, {-1, 2, 1}},
        {{-1, 0, -1}, {-1, 0, 1}, {-1, 2, 1}, {-1, 2, -1}}, {{1, 0, -1}, {1, 2, -1}, {1, 2, 1}, {1, 0, 1}},
        {{-1, 2, -1}, {-1, 2, 1}, {1, 2, 1}, {1, 2, -1}},   {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}},
    };
    for (int f = 0; f < 6; ++f)
        Quad(("box" + std::to_string(f)).c_str(), grey, faces[f]);
    SmallOrthogonalCamera(20.0f);
    camera->SetTransform(Translation(0, 1, -30), -1);

    const LWVector3 toSun = Dir(30, 0); // the sun over +X
    LWShaderNode* sky = Sky(Dir(80, 90));
    LWLight* sun = SunLight(toSun, true);
    scene->AddLight(sun);
    ASSERT_EQ(sky->SetParameterLight(sky->GetParameterIndex("sun"), sun), 1);

    const auto light = [&](float x, float z) {
        return Luminance(LWTest_DirectLightMean(*camera, *scene, {x, 0.001f, z}, {0, 1, 0}, 3000));
    };
    const float shadow = light(-2.5f, 0), lit = light(2.5f, 0);
    const float sideA = light(0, 2.5f), sideB = light(0, -2.5f);
    EXPECT_GT(shadow, 0.02f) << "the sky lights the shadow";
    EXPECT_GT(lit, shadow + 0.2f) << "the sun lights the side toward it";
    for (float side : {sideA, sideB})
        EXPECT_GT(side, shadow + 0.2f) << "the shadow points away from the sun, not aside";
    // Without the sun light the side toward the sun has the sky's light alone.
    scene->RemoveAllLights();
    const float skyOnly = light(2.5f, 0);
    EXPECT_GT(skyOnly, 0.02f);
    EXPECT_LT(skyOnly, lit - 0.2f);
}

// "Environment": tex0 lat-long, turned by the placement the way the plug-in builds it
// (A x Rx(-2 pi v) x Ry(-2 pi u)): offset 0 shows the image's middle toward +X; offset 0.25 turns
// the image by -90 degrees about +Y, so that what showed toward +X shows toward +Z. Each kind of
// ray takes its own intensity.
TEST_F(CoreEnvironment, EnvironmentImagePlacementAndIntensities)
{
    // Bands around the image: blue at its edges (u 0 and 1), yellow at 0.25, red in the middle,
    // white at 0.75.
    const std::string path = Png("bands.png", 64, 32, [](int x, int) {
        const int band = ((x * 8 / 64 + 1) % 8) / 2;
        const LWVector3 colors[4] = {{0, 0, 1}, {1, 1, 0}, {1, 0, 0}, {1, 1, 1}};
        return colors[band];
    });
    LWShaderNode* env = Node("env", "Environment");
    SetTexture(env, "tex0", path);
    LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
    const auto placement = [](float u, float v) {
        LWMatrix4x4 a, rx, ry, out;
        const float ax[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}};
        std::memcpy(a.m, ax, sizeof ax);
        const float p = -2.0f * 3.14159265f * v, t = -2.0f * 3.14159265f * u;
        rx.m[1][1] = std::cos(p), rx.m[1][2] = std::sin(p), rx.m[2][1] = -std::sin(p), rx.m[2][2] = std::cos(p);
        ry.m[0][0] = std::cos(t), ry.m[0][2] = -std::sin(t), ry.m[2][0] = std::sin(t), ry.m[2][2] = std::cos(t);
        a.Multiply(out, rx);
        out.Multiply(out, ry);
        return out;
    };
    struct Case {
        const char* what;
        LWMatrix4x4 m;
        LWVector3 plusX, minusZ, minusX, plusZ;
    };
    const LWVector3 red{1, 0, 0}, white{1, 1, 1}, yellow{1, 1, 0}, blue{0, 0, 1};
    const Case cases[] = {
        {"identity", LWMatrix4x4(), white, red, yellow, blue},
        {"offset 0", placement(0, 0), red, white, blue, yellow},
        {"offset 0.25", placement(0.25f, 0), white, blue, yellow, red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env->SetParameterMatrix(env->GetParameterIndex("placementMatrix"), c.m);
        const std::unique_ptr<lwcore::GlobalEnvironment> e = Read();
        ExpectColor(e->Seen({1, 0, 0}, RayKind::Camera), c.plusX, "+X", 1e-2f);
        ExpectColor(e->Seen({0, 0, -1}, RayKind::Camera), c.minusZ, "-Z", 1e-2f);
        ExpectColor(e->Seen({-1, 0, 0}, RayKind::Camera), c.minusX, "-X", 1e-2f);
        ExpectColor(e->Seen({0, 0, 1}, RayKind::Camera), c.plusZ, "+Z", 1e-2f);
    }
    env->SetParameterMatrix(env->GetParameterIndex("placementMatrix"), LWMatrix4x4());
    Set(env, "background_intensity", 2.0f);
    Set(env, "fg_intensity", 0.25f);
    Set(env, "reflection_intensity", 0.5f);
    const std::unique_ptr<lwcore::GlobalEnvironment> e = Read();
    const LWVector3 d{0, 0, -1};
    const LWVector4 camera = e->Camera(d, 0.5f, 0.5f);
    ExpectColor({camera.x, camera.y, camera.z}, {2, 0, 0}, "camera", 2e-2f);
    EXPECT_EQ(camera.w, 1.0f);
    ExpectColor(e->Seen(d, RayKind::Reflection), {0.5f, 0, 0}, "reflection", 1e-2f);
    ExpectColor(e->Seen(d, RayKind::Refraction), {0.5f, 0, 0}, "refraction", 1e-2f);
    ExpectColor(e->Seen(d, RayKind::Diffuse), {0.25f, 0, 0}, "diffuse", 1e-2f);
    EXPECT_TRUE(e->Lights() && e->SampledLight());
}

// The back plate covers the frame for camera rays only: stretched (aspect 0) or fitted inside at
// its own aspect (1), camera rays beside a fitted plate and every other ray seeing tex0.
TEST_F(CoreEnvironment, BackPlateShowsOnCameraRaysOnly)
{
    const LWVector3 red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1};
    const std::string plate = Png("plate.png", 8, 8, [&](int x, int) { return x < 4 ? red : green; });
    const std::string sky = Png("blue.png", 8, 4, [&](int, int) { return blue; });
    LWShaderNode* env = Node("env", "Environment");
    SetTexture(env, "tex0", sky);
    SetTexture(env, "tex1", plate);
    SetBool(env, "backPlateEnabled", true);
    LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
    const LWVector3 d{0, 0, 1};
    const auto plateAt = [&](const lwcore::GlobalEnvironment& e, float fx) {
        const LWVector4 c = e.Camera(d, fx, 0.5f);
        return LWVector3{c.x, c.y, c.z};
    };
    struct Case {
        int aspect;
        float fx;
        LWVector3 seen;
    };
    // A frame twice as wide as the square plate.
    for (const Case& c : {Case{0, 0.1f, red}, Case{0, 0.9f, green}, Case{1, 0.3f, red}, Case{1, 0.7f, green},
                          Case{1, 0.1f, blue}, Case{1, 0.9f, blue}}) {
        SCOPED_TRACE("aspect " + std::to_string(c.aspect) + " at " + std::to_string(c.fx));
        env->SetParameterInt(env->GetParameterIndex("backPlateAspect"), c.aspect);
        lwcore::GlobalEnvironment e(warnings);
        e.SetImageSize(200, 100);
        ExpectColor(plateAt(e, c.fx), c.seen, "camera", 1e-2f);
        ExpectColor(e.Seen(d, RayKind::Reflection), blue, "reflection", 1e-2f);
        ExpectColor(e.Seen(d, RayKind::Diffuse), blue, "diffuse", 1e-2f);
    }

    // In a render: misses show the plate; a mirror in the middle reflects tex0.
    env->SetParameterInt(env->GetParameterIndex("backPlateAspect"), 0);
    LWShaderNode* mirror = nullptr;
    LWMaterial* m = Material("mirror", "Material", &mirror);
    Set(mirror, "diffuse_weight", 0);
    Set(mirror, "refl_metalness", 1);
    Set(mirror, "refl_roughness", 0);
    const float quad[4][3] = {{-2, -2, 0}, {-2, 2, 0}, {2, 2, 0}, {2, -2, 0}};
    Quad("mirror", m, quad);
    camera->SetImageSizeAndRegion(16, 16, 0, 0, 16, 16);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    camera->SetFieldOfView(16.0f, 0, -1);
    camera->SetAspect(1.0f, -1);
    camera->SetTransform(Translation(0, 0, -10), -1);
    const std::unique_ptr<MainSink> main = Render(16, 16);
    const auto rgb = [](const LWVector4& c) { return LWVector3{c.x, c.y, c.z}; };
    ExpectColor(rgb(main->Pixel(1, 1)), red, "left of the mirror", 1e-2f);
    ExpectColor(rgb(main->Pixel(14, 14)), green, "right of the mirror", 1e-2f);
    ExpectColor(rgb(main->Pixel(8, 8)), blue, "in the mirror", 1e-2f);
    EXPECT_EQ(main->Pixel(1, 1).w, 1.0f);
}

// "EnvThru": its colour for camera, reflection and refraction rays; it lights the scene only with
// enableRaySwitch on, as a sky of that radiance would.
TEST_F(CoreEnvironment, PassThroughColourLightsTheSceneWithItsRaySwitch)
{
    const LWVector3 c{0.3f, 0.5f, 0.7f};
    const float floor[4][3] = {{-5, 0, -5}, {-5, 0, 5}, {5, 0, 5}, {5, 0, -5}};
    Quad("floor", Material("grey", "Architectural"), floor);
    camera->SetImageSizeAndRegion(4, 4, 0, 0, 4, 4);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    camera->SetFieldOfView(10.0f, 0, -1);
    camera->SetAspect(1.0f, -1);
    camera->SetTransform(Translation(0, 1, -30), -1);
    LWShaderNode* thru = Node("thru", "EnvThru");
    SetColor(thru, "color", c);
    LW_Renderer_SetGlobalEnvironmentShader(thru, LWVector4{});
    for (bool raySwitch : {false, true}) {
        SCOPED_TRACE(raySwitch ? "ray switch on" : "ray switch off");
        SetBool(thru, "enableRaySwitch", raySwitch);
        const std::unique_ptr<lwcore::GlobalEnvironment> e = Read();
        const LWVector4 camera = e->Camera({0, 1, 0}, 0.5f, 0.5f);
        ExpectColor({camera.x, camera.y, camera.z}, c, "camera");
        EXPECT_EQ(camera.w, 1.0f);
        EXPECT_FALSE(e->CameraVaries());
        ExpectColor(e->Seen({1, 0, 0}, RayKind::Reflection), c, "reflection");
        ExpectColor(e->Seen({1, 0, 0}, RayKind::Refraction), c, "refraction");
        ExpectColor(e->Seen({1, 0, 0}, RayKind::Diffuse), raySwitch ? c : LWVector3{0, 0, 0}, "diffuse");
        ExpectColor(LWTest_DirectLightMean(*this->camera, *scene, {0, 0.001f, 0}, {0, 1, 0}, 64),
                    raySwitch ? c : LWVector3{0, 0, 0}, "light on the floor", 1e-3f);
    }
}

// Glossy rays that leave the scene see the sky as reflection rays, transmitted rays as
// refraction rays, each with its own switch and intensity.
TEST_F(CoreEnvironment, SecondaryRaysSeeTheSkyByTheirKind)
{
    LWShaderNode* sky = Sky(Dir(60, 90));
    Set(sky, "reflection_intensity", 0.5f);
    Set(sky, "refraction_intensity", 2.0f);
    LWShaderNode* mirror = nullptr;
    LWMaterial* mirrorMaterial = Material("mirror", "Material", &mirror);
    Set(mirror, "diffuse_weight", 0);
    Set(mirror, "refl_metalness", 1);
    Set(mirror, "refl_roughness", 0);
    LWShaderNode* glass = nullptr;
    LWMaterial* glassMaterial = Material("glass", "Material", &glass);
    Set(glass, "refl_weight", 0);
    Set(glass, "refr_weight", 1);
    const float left[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {0, 4, 0}, {0, -4, 0}};
    const float right[4][3] = {{0, -4, 0}, {0, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    Quad("mirror", mirrorMaterial, left);
    Quad("glass", glassMaterial, right);
    camera->SetImageSizeAndRegion(8, 8, 0, 0, 8, 8);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    camera->SetFieldOfView(8.0f, 0, -1);
    camera->SetAspect(1.0f, -1);
    camera->SetTransform(Translation(0, 0, -10), -1);
    const std::unique_ptr<lwcore::GlobalEnvironment> env = Read();
    const LWVector3 back = env->Seen({0, 0, -1}, RayKind::Camera), ahead = env->Seen({0, 0, 1}, RayKind::Camera);
    ASSERT_GT(Luminance(back), 0.0f);
    for (bool refraction : {true, false}) {
        SCOPED_TRACE(refraction ? "refraction on" : "refraction off");
        SetBool(sky, "refraction_enable", refraction);
        std::vector<LWTestRenderMesh> records;
        lwcore::TracedScene traced(*camera, *scene, warnings, records);
        ASSERT_TRUE(traced.CanHit());
        const lwcore::SceneLights shading(*scene, warnings, &traced);
        const lwcore::TraceHit m = traced.Trace(1.5f, 4.5f, 0.5f), g = traced.Trace(6.5f, 4.5f, 0.5f);
        ASSERT_TRUE(m.hit && g.hit);
        ExpectColor(shading.ShadeAll(traced, m, false).reflectionRaw, back * 0.5f, "the mirror", 5e-3f);
        ExpectColor(shading.ShadeAll(traced, g, false).refractionRaw, refraction ? ahead * 2.0f : LWVector3{0, 0, 0},
                    "the glass", 5e-3f);
    }
}

// Camera rays that miss show the sky in a render: blue above, the ground below; alpha 0 when
// forced.
TEST_F(CoreEnvironment, CameraMissesShowTheSkyInARender)
{
    const float behind[4][3] = {{-1, -1, -5}, {-1, 1, -5}, {1, 1, -5}, {1, -1, -5}};
    Quad("behind", Material("grey", "Architectural"), behind);
    camera->SetImageSizeAndRegion(16, 16, 0, 0, 16, 16);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_PERSPECTIVE"));
    camera->SetFieldOfView(1.5707963f, 0, -1);
    camera->SetAspect(1.0f, -1);
    LWShaderNode* sky = Sky(Dir(40, 200));
    SetColor(sky, "ground_color", {0.4f, 0.2f, 0.1f});
    std::unique_ptr<MainSink> main = Render(16, 16);
    const LWVector4 up = main->Pixel(8, 0), down = main->Pixel(8, 15);
    EXPECT_GT(up.z, 1.2f * up.x);
    EXPECT_EQ(up.w, 1.0f);
    ASSERT_GT(down.z, 0.0f);
    EXPECT_NEAR(down.x / down.z, 4.0f, 0.02f);
    SetBool(sky, "forceAlphaToZero", true);
    main = Render(16, 16);
    EXPECT_EQ(main->Pixel(8, 0).w, 0.0f);
    EXPECT_GT(main->Pixel(8, 0).z, 0.0f);
}

// Volume lighting is evaluated: a render with it on, and one with it off, note nothing as left
// unevaluated (the fog's own checks are in test_core_gi.cpp).
TEST_F(CoreEnvironment, VolumeLightingRendersWithoutANote)
{
    struct Lines final : LWLogSink {
        void Output(int level, const char* text) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (std::string(text).find("not evaluated") != std::string::npos)
                lines.emplace_back(level, text);
        }
        std::mutex mutex;
        std::vector<std::pair<int, std::string>> lines;
    } log;
    const float quad[4][3] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
    Quad("quad", Material("grey", "Architectural"), quad);
    camera->SetImageSizeAndRegion(4, 4, 0, 0, 4, 4);
    camera->SetTransform(Translation(0, 0, -10), -1);
    LW_Log_AddSink(&log);
    for (bool enabled : {true, false}) {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetBool("VolLightingEnabled", enabled);
        options->SetFloat("VolLightingScatteringCoefficient", 0.5f);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        EXPECT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
    }
    LW_Log_RemoveSink(&log);
    EXPECT_TRUE(log.lines.empty()) << (log.lines.empty() ? std::string() : log.lines.front().second);
}

} // namespace
