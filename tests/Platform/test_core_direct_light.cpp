// Direct light of the core's lights at a floor: the irradiance that sampling each light once per
// shading point averages to, against the closed forms; photometric profiles and their parser;
// the packed colour adjustment.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/ies.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kRadians = kPi / 180.0f;

// A floor at z 0 facing -z (where the lights are), seen orthographically along +z from z -10.
class DirectLight : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(8, 8, 0, 0, 8, 8);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(8.0f, 0, -1);
        camera->SetAspect(1.0f, -1);
        camera->SetTransform(Place({0, 0, -10}), -1);
        material = LW_Material_Get("grey");
        Quad("floor", 0.0f, -50, -50, 50, 50);
        dir = std::filesystem::temp_directory_path() / ("lw-direct-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        EXPECT_EQ(LWTest_LiveTextureCount(), 0);
        std::filesystem::remove_all(dir);
        LWTest_Reset();
    }

    // A transform at a position whose +Z is along (unit).
    static LWMatrix4x4 Place(LWVector3 at, LWVector3 along = {0, 0, 1})
    {
        const LWVector3 other = std::fabs(along.y) < 0.9f ? LWVector3{0, 1, 0} : LWVector3{1, 0, 0};
        LWVector3 x{other.y * along.z - other.z * along.y, other.z * along.x - other.x * along.z,
                    other.x * along.y - other.y * along.x};
        const float lx = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
        x = {x.x / lx, x.y / lx, x.z / lx};
        const LWVector3 y{along.y * x.z - along.z * x.y, along.z * x.x - along.x * x.z, along.x * x.y - along.y * x.x};
        LWMatrix4x4 m;
        const LWVector3 rows[4] = {x, y, along, at};
        for (int r = 0; r < 4; ++r)
            m.m[r][0] = rows[r].x, m.m[r][1] = rows[r].y, m.m[r][2] = rows[r].z;
        return m;
    }

    // A square in the plane z from (x0, y0) to (x1, y1), casting shadows.
    void Quad(const char* name, float z, float x0, float y0, float x1, float y1)
    {
        const float p[4][3] = {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x1, y0, z}};
        LWMesh* mesh = NewPositionQuad(name, material, p);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
    }

    // A light of that type and shader class; shadows off unless a test turns them on.
    LWLight* Light(const char* type, const char* shaderClass, const LWMatrix4x4& place, LWShaderNode** shader)
    {
        const std::string name = "light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType(type));
        light->SetTransform(place, -1);
        *shader = LW_ShaderNode_Get((name + ".shader").c_str(), shaderClass);
        EXPECT_NE(*shader, nullptr);
        Set(*shader, "shadow", false);
        light->SetShader(*shader);
        LW_ShaderNode_Release(*shader);
        scene->AddLight(light);
        return light;
    }
    static void Set(LWShaderNode* s, const char* name, float v) { s->SetParameterFloat(s->GetParameterIndex(name), v); }
    static void Set(LWShaderNode* s, const char* name, bool v) { s->SetParameterBool(s->GetParameterIndex(name), v); }
    static void Set(LWShaderNode* s, const char* name, int v) { s->SetParameterInt(s->GetParameterIndex(name), v); }
    static void Set(LWShaderNode* s, const char* name, LWVector4 v) { s->SetParameterFloat4(s->GetParameterIndex(name), v); }

    // The mean light at floor point (x, y) over many samples.
    LWVector3 At(float x, float y, unsigned samples = 20000)
    {
        return LWTest_DirectLightMean(*camera, *scene, {x, y, 0}, {0, 0, -1}, samples);
    }

    std::string File(const std::string& name, const std::string& text)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
    std::filesystem::path dir;
};

// Irradiance at a point below the corner of an a x b rectangle at height h, over the emitter's
// radiance: the view factor of a parallel rectangle times pi, over pi.
// Shading points sit a hair off the surface (1e-4), which moves a near light's share by as much.
float Close(float want)
{
    return 1e-3f * want + 1e-6f;
}

// The warnings the core logs while it lives, those that hold a text.
class Warnings final : public LWLogSink {
public:
    explicit Warnings(std::string about) : m_about(std::move(about)) { LW_Log_AddSink(this); }
    ~Warnings() override { LW_Log_RemoveSink(this); }
    void Output(int level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (level == LW_LOG_WARNING && std::string(text).find(m_about) != std::string::npos)
            m_lines.emplace_back(text);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::string m_about;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A float RGB image file of w x h pixels.
void WriteImage(const std::string& path, int w, int h, const std::vector<float>& rgb)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    out->close();
}

float CornerFactor(float a, float b, float h)
{
    const float A = a / h, B = b / h;
    const float sa = std::sqrt(1 + A * A), sb = std::sqrt(1 + B * B);
    return (A / sa * std::atan(B / sa) + B / sb * std::atan(A / sb)) / (2.0f * kPi);
}

TEST_F(DirectLight, PointLightsFollowTheirDecay)
{
    // Point light 2 above the floor, intensity 3.
    struct Case {
        int decay;
        float x;
        float want;
    };
    const float d1 = std::sqrt(5.0f), d3 = std::sqrt(13.0f);
    const Case cases[] = {
        {0, 0, 3.0f / 4.0f},                       // inverse square below it
        {0, 1, 3.0f * (2 / d1) / (d1 * d1)},       // and off to the side
        {1, 3, 3.0f * (2 / d3)},                   // no decay: the cosine alone
        {2, 1, 3.0f * (2 / d1) * (5 - d1) / 4.0f}, // a ramp from distance 1 to 5
        {2, 5, 0.0f},                              // beyond the ramp
    };
    for (const Case& c : cases) {
        LWShaderNode* s = nullptr;
        LWLight* light = Light("LW_LT_POINT", "Light", Place({0, 0, -2}), &s);
        Set(s, "intensity", 3.0f);
        Set(s, "decayType", c.decay);
        Set(s, "falloffStart", 1.0f);
        Set(s, "falloffStop", 5.0f);
        EXPECT_NEAR(At(c.x, 0, 1).x, c.want, Close(c.want)) << "decay " << c.decay << " at x " << c.x;
        light->SetEnabled(false);
    }
}

TEST_F(DirectLight, SpotsAreFullInsideTheirConeSoftInTheBandAndDarkOutside)
{
    LWShaderNode* s = nullptr;
    LWLight* spot = Light("LW_LT_SPOT", "Light", Place({0, 0, -2}), &s);
    spot->SetConeAngle(30.0f);
    Set(s, "spotConeFalloffAngle", 10.0f);
    Set(s, "decayType", 1);
    const float band = (std::cos(25 * kRadians) - std::cos(30 * kRadians)) / (std::cos(20 * kRadians) - std::cos(30 * kRadians));
    const float smooth = band * band * (3 - 2 * band);
    struct Case {
        float degrees, dropoff, want;
    };
    const Case cases[] = {
        {10, 0, std::cos(10 * kRadians)},
        {25, 0, std::cos(25 * kRadians) * smooth},
        {25, 2, std::cos(25 * kRadians) * smooth * std::pow(std::cos(25 * kRadians), 2.0f)},
        {31, 0, 0},
    };
    for (const Case& c : cases) {
        Set(s, "dropoff", c.dropoff);
        EXPECT_NEAR(At(2 * std::tan(c.degrees * kRadians), 0, 1).x, c.want, Close(c.want)) << c.degrees << " degrees";
    }
}

TEST_F(DirectLight, DistantLightsBringTheCosineAndTheirShadowsTransparency)
{
    const LWVector3 along{std::sin(60 * kRadians), 0, std::cos(60 * kRadians)};
    LWShaderNode* s = nullptr;
    Light("LW_LT_INFINITE", "Light", Place({}, along), &s);
    Set(s, "intensity", 2.0f);
    Set(s, "color", LWVector4{1, 0.5f, 0.25f, 1});
    EXPECT_NEAR(At(0, 0, 1).x, 1.0f, 1e-5f);
    EXPECT_NEAR(At(0, 0, 1).z, 0.25f, 1e-5f);
    // A blocker between the light and (10, 0); its shadow lets a quarter through.
    Quad("blocker", -1.0f, 10 - std::tan(60 * kRadians) - 0.5f, -0.5f, 10 - std::tan(60 * kRadians) + 0.5f, 0.5f);
    Set(s, "shadow", true);
    EXPECT_EQ(At(10, 0, 1).x, 0.0f);
    Set(s, "shadowTransparency", 0.25f);
    EXPECT_NEAR(At(10, 0, 1).x, 0.25f, 1e-5f);
    EXPECT_NEAR(At(-10, 0, 1).x, 1.0f, 1e-5f);
}

TEST_F(DirectLight, AreaLightsSampledByAreaMatchTheirViewFactors)
{
    // A 2 x 2 emitter of radiance 1 at height 1 facing the floor: below its centre four corner
    // factors, below its corner one.
    const float centre = 4 * CornerFactor(1, 1, 1), corner = CornerFactor(2, 2, 1);
    struct Case {
        const char* what;
        bool mesh;
        float x, y, want;
    };
    const Case cases[] = {
        {"rectangle, centre", false, 0, 0, centre},
        {"rectangle, corner", false, 1, 1, corner},
        {"mesh, centre", true, 0, 0, centre},
        {"mesh, corner", true, 1, 1, corner},
    };
    for (const Case& c : cases) {
        LWShaderNode* s = nullptr;
        LWLight* light = Light("LW_LT_AREA", "Light", Place({0, 0, -1}), &s);
        if (c.mesh) {
            // Two triangles of the same square, facing +z, placed by the light's transform.
            const LWVector3 n[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
            const LWVector3 t0[3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}}, t1[3] = {{-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
            light->AddMeshTriangle(t0, n);
            light->AddMeshTriangle(t1, n);
            EXPECT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_MESH"));
        } else {
            EXPECT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
            light->SetAreaSize(2, 2, 1);
        }
        EXPECT_NEAR(At(c.x, c.y).x, c.want, 0.03f * c.want) << c.what;
        light->SetEnabled(false);
    }
}

TEST_F(DirectLight, AreaSwitchesSidesSizeAndSpread)
{
    LWShaderNode* s = nullptr;
    LWLight* rect = Light("LW_LT_AREA", "Light", Place({0, 0, -1}), &s);
    ASSERT_TRUE(rect->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
    rect->SetAreaSize(2, 2, 1);
    const float centre = 4 * CornerFactor(1, 1, 1);
    // Area-independent: the same power from a 2 x 2 emitter is a quarter of the radiance.
    rect->SetValueB(true);
    EXPECT_NEAR(At(0, 0).x, centre / 4, 0.03f * centre / 4);
    rect->SetValueB(false);
    // Turned away from the floor it lights it only when two-sided.
    rect->SetTransform(Place({0, 0, -1}, {0, 0, -1}), -1);
    EXPECT_EQ(At(0, 0, 200).x, 0.0f);
    rect->SetValueC(true);
    EXPECT_NEAR(At(0, 0).x, centre, 0.03f * centre);
    // A spread of 0.2 keeps within 18 degrees of the normal: a point 4 to the side (over 71
    // degrees off) gets nothing, one below the centre what a disc of radius tan 18 degrees
    // brings, sin^2 18 degrees.
    rect->SetValueE(0.2f);
    EXPECT_EQ(At(4, 0, 500).x, 0.0f);
    const float narrow = std::pow(std::sin(18 * kRadians), 2.0f);
    EXPECT_NEAR(At(0, 0, 200000).x, narrow, 0.06f * narrow);
}

TEST_F(DirectLight, SpheresAndDiscsSampledOverTheirPlacedSurface)
{
    // A sphere of radiance 1 and radius r at distance D from a point facing it brings (r / D)^2.
    // The placement halves the unit sphere; the sphere is 3 above the floor.
    LWShaderNode* s = nullptr;
    LWMatrix4x4 half = Place({0, 0, -3});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            half.m[r][c] *= 0.5f;
    LWLight* sphere = Light("LW_LT_AREA", "Light", half, &s);
    ASSERT_TRUE(sphere->SetAreaGeometry("LW_LIGHTAREAGEOM_SPHERE"));
    EXPECT_NEAR(At(0, 0, 40000).x, 0.25f / 9.0f, 0.03f * 0.25f / 9.0f);
    sphere->SetEnabled(false);
    // A disc of radius R at height h above the point: R^2 / (R^2 + h^2).
    LWLight* disc = Light("LW_LT_AREA", "Light", Place({0, 0, -1}), &s);
    ASSERT_TRUE(disc->SetAreaGeometry("LW_LIGHTAREAGEOM_DISC"));
    disc->SetAreaSize(2, 2, 1);
    EXPECT_NEAR(At(0, 0).x, 0.8f, 0.03f * 0.8f);
}

TEST_F(DirectLight, DomesLightTheFloorWithWhatIsAboveIt)
{
    // An even dome of colour c: c. An image blue above its horizon and black below, whose up is
    // turned to -z (the floor's side): blue.
    LWShaderNode* s = nullptr;
    LWLight* even = Light("LW_LT_DOME", "Light_Dome", Place({}), &s);
    Set(s, "color", LWVector4{0.5f, 0.25f, 1, 1});
    const LWVector3 plain = At(0, 0, 4000);
    EXPECT_NEAR(plain.x, 0.5f, 0.02f);
    EXPECT_NEAR(plain.z, 1.0f, 0.04f);
    even->SetEnabled(false);

    const int w = 64, h = 32;
    std::vector<float> pixels(size_t(w) * h * 3, 0.0f);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            pixels[(size_t(y) * w + size_t(x)) * 3 + 2] = 4.0f;
    const std::string path = (dir / "sky.hdr").string();
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    out->close();
    LWTexture* sky = LW_Texture_Get(path.c_str());
    ASSERT_NE(sky, nullptr);
    // The dome's +Y (the image's up) along -z: rows x, y = (0, 0, -1), z = (0, 1, 0).
    LWMatrix4x4 up;
    up.m[1][1] = 0, up.m[1][2] = -1, up.m[2][1] = 1, up.m[2][2] = 0;
    LWLight* dome = Light("LW_LT_DOME", "Light_Dome", up, &s);
    dome->SetValueD(16);
    EXPECT_EQ(s->SetParameterTexture(s->GetParameterIndex("tex0"), sky), 1);
    LW_Texture_Release(sky);
    Set(s, "multiplier", 0.5f);
    const LWVector3 lit = At(0, 0, 20000);
    EXPECT_NEAR(lit.z, 2.0f, 0.05f);
    EXPECT_NEAR(lit.x, 0.0f, 1e-3f);
}

// A texel that is not a number or infinite gives no light and draws no samples: the rest of the
// dome lights the floor as before, and the image is named once.
TEST_F(DirectLight, ADomeImagesNonFiniteTexelsGiveNoLight)
{
    const int w = 64, h = 32;
    std::vector<float> pixels(size_t(w) * h * 3, 0.0f);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            pixels[(size_t(y) * w + size_t(x)) * 3 + 2] = 4.0f;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    pixels[(size_t(8) * w + 20) * 3 + 2] = bad[0];
    pixels[(size_t(4) * w + 40) * 3 + 0] = bad[1];
    pixels[(size_t(24) * w + 10) * 3 + 1] = bad[2];
    const std::string path = (dir / "sky.exr").string();
    WriteImage(path, w, h, pixels);
    LWTexture* sky = LW_Texture_Get(path.c_str());
    ASSERT_NE(sky, nullptr);
    LWMatrix4x4 up;
    up.m[1][1] = 0, up.m[1][2] = -1, up.m[2][1] = 1, up.m[2][2] = 0;
    LWShaderNode* s = nullptr;
    for (int longest : {0, 16}) {
        SCOPED_TRACE(longest);
        LWLight* dome = Light("LW_LT_DOME", "Light_Dome", up, &s);
        dome->SetValueD(uint16_t(longest));
        EXPECT_EQ(s->SetParameterTexture(s->GetParameterIndex("tex0"), sky), 1);
        Set(s, "multiplier", 0.5f);
        Warnings warnings("not finite");
        const LWVector3 lit = At(0, 0, 20000);
        EXPECT_NEAR(lit.z, 2.0f, 0.05f);
        EXPECT_NEAR(lit.x, 0.0f, 1e-3f);
        const std::vector<std::string> lines = warnings.Lines();
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_NE(lines[0].find("image '" + path + "' has 3 texels"), std::string::npos) << lines[0];
        }
        dome->SetEnabled(false);
    }
    LW_Texture_Release(sky);
}

// A light whose colour times intensity is not finite would make every point it reaches not a
// number: it is left out, named in a warning, and the other lights shine as before.
TEST_F(DirectLight, ALightWhoseColourTimesIntensityIsNotFiniteIsLeftOut)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    LWShaderNode* s = nullptr;
    Light("LW_LT_INFINITE", "Light", Place({}), &s);
    struct Case {
        const char* what;
        const char* type;
        const char* shaderClass;
        const char* param;
        float value;
    };
    const Case cases[] = {
        {"point, intensity not a number", "LW_LT_POINT", "Light", "intensity", nan},
        {"distant, infinite intensity", "LW_LT_INFINITE", "Light", "intensity", inf},
        {"spot, exposure past the float range", "LW_LT_SPOT", "Light", "exposure", 200.0f},
        {"profile, multiplier not a number", "LW_LT_POINT", "Light_IES", "multiplier", nan},
        {"dome, infinite multiplier", "LW_LT_DOME", "Light_Dome", "multiplier", inf},
        {"sun, multiplier not a number", "LW_LT_INFINITE", "PhysicalSun", "multiplier", nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LWLight* bad = Light(c.type, c.shaderClass, Place({0, 0, -2}), &s);
        Set(s, c.param, c.value);
        Warnings warnings("not finite");
        const LWVector3 lit = At(0.5f, 0, 4);
        EXPECT_NEAR(lit.x, 1.0f, 1e-5f);
        EXPECT_NEAR(lit.z, 1.0f, 1e-5f);
        const std::vector<std::string> lines = warnings.Lines();
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_NE(lines[0].find(std::string("light '") + bad->GetName() + "' is left out"), std::string::npos)
                << lines[0];
        }
        bad->SetEnabled(false);
    }
    // A colour that is not finite, times a plain intensity.
    LWLight* bad = Light("LW_LT_POINT", "Light", Place({0, 0, -2}), &s);
    Set(s, "color", LWVector4{1, nan, 1, 1});
    Warnings warnings("not finite");
    EXPECT_NEAR(At(0.5f, 0, 4).y, 1.0f, 1e-5f);
    EXPECT_EQ(warnings.Lines().size(), 1u);
    bad->SetEnabled(false);
}

TEST_F(DirectLight, SunsAndProfilesShapeTheirLight)
{
    // A sun straight above at multiplier 2: 2 (its disk only softens shadows).
    LWShaderNode* s = nullptr;
    LWLight* sun = Light("LW_LT_INFINITE", "PhysicalSun", Place({}), &s);
    Set(s, "multiplier", 2.0f);
    Set(s, "sun_disk_scale", 20.0f);
    const LWVector3 sunlit = At(0, 0, 200);
    EXPECT_NEAR(sunlit.x, 2.0f, 0.01f);
    EXPECT_LT(sunlit.x, 2.0f);
    sun->SetEnabled(false);

    // A profile lit 0 to 20 degrees from the nadir, dark beyond 30, 2 above the floor.
    const std::string path = File("narrow.ies", "IESNA:LM-63-2002\n[TEST] narrow\nTILT=NONE\n"
                                                "1 1000 1 4 1 1 2 0 0 0\n1 1 100\n"
                                                "0 20 30 90\n0\n"
                                                "500 500 0 0\n");
    LWTexture* profile = LW_Texture_Get(path.c_str());
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->IsLightProfile());
    Light("LW_LT_POINT", "Light_IES", Place({0, 0, -2}), &s);
    s->SetParameterTexture(s->GetParameterIndex("profile"), profile);
    LW_Texture_Release(profile);
    Set(s, "multiplier", 4.0f);
    const float d = 2 / std::cos(10 * kRadians);
    EXPECT_NEAR(At(0, 0, 1).x, 1.0f, Close(1.0f));
    const float tilted = 4 * std::cos(10 * kRadians) / (d * d);
    EXPECT_NEAR(At(2 * std::tan(10 * kRadians), 0, 1).x, tilted, Close(tilted));
    EXPECT_EQ(At(2 * std::tan(35 * kRadians), 0, 1).x, 0.0f);
}

TEST_F(DirectLight, TemperatureAndExposureScaleTheColour)
{
    LWShaderNode* s = nullptr;
    Light("LW_LT_INFINITE", "Light", Place({}), &s);
    Set(s, "exposure", 1.0f);
    EXPECT_NEAR(At(0, 0, 1).y, 2.0f, 1e-5f);
    Set(s, "exposure", 0.0f);
    Set(s, "colorMode", 1);
    Set(s, "temperature", 3000.0f);
    const LWVector3 warm = At(0, 0, 1);
    Set(s, "temperature", 6500.0f);
    const LWVector3 white = At(0, 0, 1);
    // Luminance 1 at every temperature; warm light is red, 6500 K about white.
    for (const LWVector3& c : {warm, white})
        EXPECT_NEAR(0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z, 1.0f, 1e-3f);
    EXPECT_GT(warm.x, 1.5f * warm.z);
    EXPECT_NEAR(white.x / white.z, 1.0f, 0.1f);
}

// Points shaded together (their rays toward each light traced in shared packets) get what each
// alone gets, bit for bit, and the same shadow rays: across runs and part-filled packets, with
// lights that a point's normal turns away from, one without shadows, and a blocker's edge.
TEST_F(DirectLight, PointsShadedTogetherGetWhatEachAloneGets)
{
    LWShaderNode* s = nullptr;
    Light("LW_LT_POINT", "Light", Place({-2, 0, -3}), &s);
    Set(s, "shadow", true);
    Light("LW_LT_SPOT", "Light", Place({3, 0, -4}), &s)->SetConeAngle(30.0f);
    Set(s, "shadow", true);
    Light("LW_LT_INFINITE", "Light", Place({}, {0.3f, 0, 0.954f}), &s); // no shadows
    LWLight* rect = Light("LW_LT_AREA", "Light", Place({0, 2, -2}), &s);
    ASSERT_TRUE(rect->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
    rect->SetAreaSize(2, 1, 1);
    Set(s, "shadow", true);
    Light("LW_LT_DOME", "Light_Dome", Place({}), &s);
    Set(s, "shadow", true);
    Quad("blocker", -1.0f, -1, -0.5f, 1, 0.5f);

    LWTestDirectLight* direct = LWTest_DirectLightBegin(*camera, *scene);
    ASSERT_NE(direct, nullptr);
    constexpr size_t kPoints = 150; // two full runs of 64 and a part-filled one
    std::vector<LWVector3> positions, normals;
    for (size_t i = 0; i < kPoints; ++i) {
        const float x = -6.0f + 12.0f * float(i) / kPoints;
        positions.push_back({x, 0.1f * float(i % 7), 0.0f});
        // Every fifth point leans so far that the lights on one side are behind it.
        const float lean = i % 5 == 0 ? (x < 0 ? 0.95f : -0.95f) : 0.0f;
        normals.push_back({lean, 0.0f, -std::sqrt(1.0f - lean * lean)});
    }
    std::vector<LWVector3> together(kPoints);
    std::vector<float> togetherRays;
    LWTest_DirectLight(direct, kPoints, positions.data(), normals.data(), 7, together.data(), &togetherRays);
    std::vector<float> aloneRays;
    for (size_t i = 0; i < kPoints; ++i) {
        SCOPED_TRACE(i);
        LWVector3 alone;
        LWTest_DirectLight(direct, 1, &positions[i], &normals[i], 7, &alone, &aloneRays);
        EXPECT_EQ(std::memcmp(&alone, &together[i], sizeof alone), 0)
            << alone.x << " " << together[i].x << " " << alone.y << " " << together[i].y;
    }
    LWTest_DirectLightEnd(direct);
    // Some rays meet the blocker and some do not, so that visibility tells the points apart.
    size_t meet = 0;
    for (size_t i = 0; i + 8 <= aloneRays.size(); i += 8) {
        const float* r = &aloneRays[i];
        const float t = (-1.0f - r[2]) / r[5];
        const float x = r[0] + t * r[3], y = r[1] + t * r[4];
        meet += t > 0 && t < r[7] && std::fabs(x) < 1 && std::fabs(y) < 0.5f;
    }
    EXPECT_GT(meet, 10u);
    EXPECT_LT(meet, aloneRays.size() / 8 / 2);
    // The same rays, in another order: compare them as sorted 8-float records.
    auto sorted = [](const std::vector<float>& rays) {
        std::vector<std::vector<float>> out;
        for (size_t i = 0; i + 8 <= rays.size(); i += 8)
            out.emplace_back(rays.begin() + std::ptrdiff_t(i), rays.begin() + std::ptrdiff_t(i + 8));
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(togetherRays.size(), aloneRays.size());
    EXPECT_GT(togetherRays.size(), 8 * 3 * kPoints);
    EXPECT_EQ(sorted(togetherRays), sorted(aloneRays));
}

TEST(IESProfile, MalformedFilesAreRefusedBeforeAnythingIsAllocated)
{
    const auto dir = std::filesystem::temp_directory_path() / ("lw-ies-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string head = "IESNA:LM-63-2002\nTILT=NONE\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"no TILT line", "IESNA:LM-63-2002\n1 1000 1 2 1 1 2 0 0 0\n1 1 100\n0 90\n0\n10 10\n"},
        {"counts beyond the values", head + "1 1000 1 3 1 1 2 0 0 0\n1 1 100\n0 90\n0\n10 10\n"},
        {"a billion angles declared", head + "1 1000 1 1000000000 1000000000 1 2 0 0 0\n1 1 100\n0 90\n0\n"},
        {"fractional count", head + "1 1000 1 2.5 1 1 2 0 0 0\n1 1 100\n0 90\n0\n10 10\n"},
        {"angles going back", head + "1 1000 1 2 1 1 2 0 0 0\n1 1 100\n90 0\n0\n10 10\n"},
        {"negative candela", head + "1 1000 1 2 1 1 2 0 0 0\n1 1 100\n0 90\n0\n10 -1\n"},
        {"type A", head + "1 1000 1 2 1 3 2 0 0 0\n1 1 100\n0 90\n0\n10 10\n"},
        {"not a number", head + "1 1000 1 2 1 1 2 0 0 0\n1 1 100\n0 ninety\n0\n10 10\n"},
        {"truncated header", head + "1 1000 1 2\n"},
    };
    for (const Case& c : cases) {
        const std::string path = (dir / "bad.ies").string();
        std::ofstream(path) << c.text;
        LWIESLightShape shape;
        shape.rings = 7;
        EXPECT_FALSE(LW_IESLightProfile_GetShape(path.c_str(), shape)) << c.what;
        EXPECT_EQ(shape.rings, 0u) << c.what;
        EXPECT_EQ(LW_Texture_Get(path.c_str()), nullptr) << c.what;
    }
    LWIESLightShape shape;
    EXPECT_FALSE(LW_IESLightProfile_GetShape((dir / "missing.ies").string().c_str(), shape));
    std::filesystem::remove_all(dir);
}

// Complete profiles as files carry them: what follows the declared values is not read (a DOS
// end-of-file mark, an END line), and every horizontal range of a type C profile is taken.
TEST(IESProfile, CompleteProfilesAreReadToTheirLastDeclaredValue)
{
    const std::string head = "IESNA:LM-63-2002\r\n[TEST] trailers\r\nTILT=NONE\r\n";
    const std::string body = "1 1000 1 3 1 1 2 0 0 0\r\n1 1 100\r\n0 45 90\r\n0\r\n100 50 0";
    struct Tail {
        const char* what;
        std::string text;
    };
    const Tail tails[] = {
        {"nothing", "\r\n"},
        {"a DOS end-of-file mark", "\r\n\x1a"},
        {"the mark right after the last value", "\x1a"},
        {"an END line", "\r\nEND\r\n"},
        {"an END line and more", "\r\nEND\r\n[MORE] notes 1 2\r\n\x1a"},
    };
    for (const Tail& t : tails) {
        lwcore::IESProfile profile;
        std::string error;
        ASSERT_TRUE(lwcore::ParseIES(head + body + t.text, profile, error)) << t.what << ": " << error;
        EXPECT_EQ(profile.candela, (std::vector<float>{100, 50, 0})) << t.what;
    }
    // Values the declaration needs are still needed: an END in their place is refused.
    lwcore::IESProfile profile;
    std::string error;
    EXPECT_FALSE(lwcore::ParseIES(head + "1 1000 1 3 1 1 2 0 0 0\n1 1 100\n0 45 90\n0\n100 50\nEND\n", profile, error));
    EXPECT_NE(error.find("END"), std::string::npos) << error;

    struct Range {
        const char* horizontal;
        int count;
        bool taken;
    };
    const Range ranges[] = {
        {"0", 1, true},          {"0 45 90", 3, true},       {"0 90 180", 3, true},  {"90 180 270", 3, true},
        {"0 90 180 270 360", 5, true}, {"0 45", 2, false},    {"0 90 180 270", 4, false}, {"90 180", 2, false},
        {"45 90", 2, false},     {"90 270 360", 3, false},
    };
    for (const Range& r : ranges) {
        std::string values;
        for (int i = 0; i < r.count; ++i)
            values += "10 5\n";
        const std::string text = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 " + std::to_string(r.count) +
                                 " 1 2 0 0 0\n1 1 100\n0 90\n" + r.horizontal + "\n" + values;
        EXPECT_EQ(lwcore::ParseIES(text, profile, error), r.taken) << r.horizontal << ": " << error;
    }
}

// A profile measured over 90 to 270 degrees mirrors it about that plane: 0 is read at 180, 300 at
// 240; the viewport shape gets the full turn.
TEST(IESProfile, AHalfFrom90To270IsMirroredAboutItsPlane)
{
    const std::string text = "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 3 1 2 0 0 0\n1 1 100\n0 90\n90 180 270\n"
                             "100 40\n100 80\n100 20\n";
    lwcore::IESProfile profile;
    std::string error;
    ASSERT_TRUE(lwcore::ParseIES(text, profile, error)) << error;
    const float half = 0.5f * (80 + 20) / 100.0f;
    const struct {
        float h, want;
    } at[] = {{90, 0.4f}, {180, 0.8f}, {270, 0.2f}, {0, 0.8f}, {45, 0.5f * (40 + 80) / 100.0f},
              {315, 0.5f * (80 + 20) / 100.0f}, {300, 0.2f + (0.8f - 0.2f) * 30.0f / 90.0f}, {225, half}};
    for (const auto& a : at)
        EXPECT_NEAR(profile.Relative(90, a.h), a.want, 1e-5f) << a.h;
    const auto dir = std::filesystem::temp_directory_path() / ("lw-ies-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "half.ies").string();
    std::ofstream(path, std::ios::binary) << text;
    LWIESLightShape shape;
    ASSERT_TRUE(LW_IESLightProfile_GetShape(path.c_str(), shape));
    EXPECT_EQ(shape.rings, 2u);
    EXPECT_EQ(shape.pointsPerRing, 4u);
    std::filesystem::remove_all(dir);
}

// The reasons name what was read as it was written, however large.
TEST(IESProfile, ARefusedPhotometricTypeIsNamedAsWritten)
{
    lwcore::IESProfile profile;
    std::string error;
    EXPECT_FALSE(lwcore::ParseIES("TILT=\n1 1 1 3 3 9999999910 7 8 0\n0 7 8 0", profile, error));
    EXPECT_NE(error.find("photometric type 9999999910 "), std::string::npos) << error;
    EXPECT_FALSE(lwcore::ParseIES("TILT=NONE\n1 1 1 3 3 -1e300 7 8 0\n0 7 8 0", profile, error));
    EXPECT_NE(error.find("photometric type -1e300 "), std::string::npos) << error;
}

TEST(IESProfile, TheShapeHasARingPerVerticalAngleOverTheFullTurn)
{
    const auto dir = std::filesystem::temp_directory_path() / ("lw-ies-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "quarter.ies").string();
    // Quadrant symmetric: horizontal 0 and 90 give 0, 90, 180, 270; candela 200 at the nadir.
    std::ofstream(path) << "IESNA:LM-63-2002\nTILT=INCLUDE\n1\n2\n0 90\n1 1\n"
                           "1 1000 2 3 2 1 2 0 0 0\n1 1 100\n0 45 90\n0 90\n"
                           "100 50 0\n100 25 0\n";
    LWIESLightShape shape;
    ASSERT_TRUE(LW_IESLightProfile_GetShape(path.c_str(), shape));
    EXPECT_EQ(shape.rings, 3u);
    ASSERT_EQ(shape.pointsPerRing, 4u);
    ASSERT_EQ(shape.points.size(), 12u);
    // Ring 0 (the nadir) is the peak straight down -Y; ring 1 at 45 degrees: horizontal 0 at
    // half the peak along +X, 90 (mirrored to 270 as well) at a quarter along +Z.
    const float h = std::sqrt(0.5f);
    const float want[][3] = {{0, -1, 0}, {0.5f * h, -0.5f * h, 0}, {0, -0.25f * h, 0.25f * h}, {-0.5f * h, -0.5f * h, 0},
                             {0, -0.25f * h, -0.25f * h}};
    const size_t at[] = {0, 4, 5, 6, 7};
    for (size_t i = 0; i < 5; ++i) {
        const LWVector3& p = shape.points[at[i]];
        EXPECT_NEAR(p.x, want[i][0], 1e-5f) << at[i];
        EXPECT_NEAR(p.y, want[i][1], 1e-5f) << at[i];
        EXPECT_NEAR(p.z, want[i][2], 1e-5f) << at[i];
    }
    std::filesystem::remove_all(dir);
}

TEST(ColorAdjust, NeutralSettingsAreTheIdentityAndTheOthersKeepGreyGrey)
{
    const LWMatrix4x4 identity;
    LWMatrix4x4 m;
    LW_ComputeColorAdjustMatrix(m, 0, 100, 100, 0);
    EXPECT_EQ(std::memcmp(&m, &identity, sizeof m), 0);
    const LWMatrix4x4 unpacked = LW_ColorAdjustMatrix_Unpack(LW_ComputeColorAdjustMatrix(0, 100, 100, 0));
    EXPECT_EQ(std::memcmp(&unpacked, &identity, sizeof m), 0);

    auto apply = [](const LWMatrix4x4& a, LWVector3 c) {
        return LWVector3{c.x * a.m[0][0] + c.y * a.m[1][0] + c.z * a.m[2][0], c.x * a.m[0][1] + c.y * a.m[1][1] + c.z * a.m[2][1],
                         c.x * a.m[0][2] + c.y * a.m[1][2] + c.z * a.m[2][2]};
    };
    struct Case {
        float hue, saturation, exposure;
        LWVector3 in, want;
    };
    const Case cases[] = {
        {0, 0, 0, {0.9f, 0.3f, 0.0f}, {0.4f, 0.4f, 0.4f}},      // no saturation: the grey of it
        {0, 100, 1, {0.9f, 0.3f, 0.0f}, {1.8f, 0.6f, 0.0f}},    // one stop up
        {120, 100, 0, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},  // a third of a turn: red to green
        {77, 30, 2, {0.5f, 0.5f, 0.5f}, {2.0f, 2.0f, 2.0f}},    // grey stays grey
    };
    for (const Case& c : cases) {
        LW_ComputeColorAdjustMatrix(m, c.hue, c.saturation, 100, c.exposure);
        const LWVector3 out = apply(m, c.in);
        EXPECT_NEAR(out.x, c.want.x, 1e-5f) << c.hue << " " << c.saturation << " " << c.exposure;
        EXPECT_NEAR(out.y, c.want.y, 1e-5f) << c.hue << " " << c.saturation << " " << c.exposure;
        EXPECT_NEAR(out.z, c.want.z, 1e-5f) << c.hue << " " << c.saturation << " " << c.exposure;
    }
}

} // namespace
