// The core Material's refraction: light bends by Snell's law at its index, splits by Fresnel
// between the reflection and the transmission, reflects totally past the critical angle, and with
// an Abbe number each colour bends by its own index.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using Image = coretest::ImageSink;

constexpr double kPi = 3.14159265358979;

// Cauchy's fit through the index nd at the d line (587.56 nm) with the Abbe number v, at nm.
double Cauchy(double nd, double v, double nm)
{
    if (v <= 0)
        return nd;
    const double F = 486.13, d = 587.56, C = 656.27;
    const double b = (nd - 1) / v / (1 / (F * F) - 1 / (C * C));
    return nd + b * (1 / (nm * nm) - 1 / (d * d));
}

// Unpolarised Fresnel reflectance from air into an index n at the incidence angle theta.
double Fresnel(double n, double theta)
{
    const double ci = std::cos(theta), st = std::sin(theta) / n, ct = std::sqrt(1 - st * st);
    const double rs = (ci - n * ct) / (ci + n * ct), rp = (n * ci - ct) / (n * ci + ct);
    return 0.5 * (rs * rs + rp * rp);
}

class CoreRefraction : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWShaderNode* n : nodes)
            LW_ShaderNode_Release(n);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        if (camera)
            LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    // An orthographic camera along +z from z = -10 over x in [-width / 2, width / 2], square pixels.
    void Camera(uint32_t w, uint32_t h, float width)
    {
        camera = NewOrthographicCamera(w, h, width);
        ASSERT_NE(camera, nullptr);
        camera->SetAspect(float(h) / float(w), -1);
    }
    // A "Material" surface with its floats and colours set.
    LWMaterial* Surface(const char* name, std::vector<std::pair<const char*, float>> floats,
                        std::vector<std::pair<const char*, LWVector4>> colors = {})
    {
        LWMaterial* m = LW_Material_Get(name);
        materials.push_back(m);
        LWShaderNode* s = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Material");
        nodes.push_back(s);
        // A value equal to the one held reports no change: only the parameters' presence is checked.
        for (const auto& [key, v] : floats) {
            EXPECT_GE(s->GetParameterIndex(key), 0) << key;
            s->SetParameterFloat(s->GetParameterIndex(key), v);
        }
        for (const auto& [key, v] : colors) {
            EXPECT_GE(s->GetParameterIndex(key), 0) << key;
            s->SetParameterFloat4(s->GetParameterIndex(key), v);
        }
        m->SetSurfaceShader(s, true, true, 1);
        return m;
    }
    LWMaterial* Black(const char* name) { return Surface(name, {{"diffuse_weight", 0}, {"refl_weight", 0}}); }
    LWMaterial* Emitter(const char* name)
    {
        return Surface(name, {{"diffuse_weight", 0}, {"refl_weight", 0}}, {{"emission_color", {1, 1, 1, 1}}});
    }
    // A quad of the corners, listed in the scene; its winding gives its outward side.
    void Quad(const char* name, LWMaterial* material, const float corners[4][3])
    {
        LWMesh* mesh = NewPositionQuad(name, material, corners);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
    }
    // A plane z = z0 + x * slope over x0..x1 (all y), facing the camera or away from it.
    void Face(const char* name, LWMaterial* material, float z0, float slope, float x0, float x1, bool towardCamera)
    {
        const float h = 10.0f;
        const float a = z0 + x0 * slope, b = z0 + x1 * slope;
        const float front[4][3] = {{x0, -h, a}, {x0, h, a}, {x1, h, b}, {x1, -h, b}};
        const float back[4][3] = {{x0, -h, a}, {x1, -h, b}, {x1, h, b}, {x0, h, a}};
        Quad(name, material, towardCamera ? front : back);
    }
    static void Samples(unsigned n)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", n);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWMaterial*> materials;
    std::vector<LWShaderNode*> nodes;
    std::vector<LWMesh*> meshes;
};

// A prism seen through: light from a bright stripe on a far screen enters its tilted back face,
// leaves its front face head-on and reaches the camera. Each colour channel shows the stripe where
// Snell's law at that channel's index puts it: with an Abbe number of 20 red (the C line) and blue
// (the F line) apart, without one all three together. A steeper face reflects all the light
// inside (the screen's side wall shows instead, as bright as the emitter).
TEST_F(CoreRefraction, APrismBendsEachColourByItsOwnIndex)
{
    constexpr uint32_t kW = 128, kH = 4;
    constexpr float kWidth = 4.0f;
    Camera(kW, kH, kWidth);
    Samples(16);
    // The back face z = 2 + x tan(alpha), the screen at z = 12 and the stripe on it at x = s.
    const double alpha = 30.0 * kPi / 180.0, nd = 1.5, screen = 12.0, back = 2.0;
    const double deviation = std::asin(nd * std::sin(alpha)) - alpha;
    const double s = (screen - back) * std::tan(deviation);
    // The camera ray at x meets the stripe's centre when x + (screen - back - x tan(alpha)) tan(dev) = s.
    const auto seenAt = [&](double n) {
        const double dev = std::asin(n * std::sin(alpha)) - alpha;
        return (s - (screen - back) * std::tan(dev)) / (1 - std::tan(alpha) * std::tan(dev));
    };
    const float w = 0.15f;
    const float stripe[4][3] = {{float(s) - w, -10, float(screen) - 0.01f},
                                {float(s) - w, 10, float(screen) - 0.01f},
                                {float(s) + w, 10, float(screen) - 0.01f},
                                {float(s) + w, -10, float(screen) - 0.01f}};
    Quad("stripe", Emitter("light"), stripe);
    Face("screen", Black("black"), float(screen), 0.0f, -30.0f, 30.0f, true);
    LWMaterial* prism = Surface("glass", {{"refl_weight", 0}, {"refr_weight", 1}, {"refr_ior", float(nd)}});
    LWShaderNode* glass = nodes.back();
    Face("prism front", prism, 0.0f, 0.0f, -3.0f, 3.0f, true);
    Face("prism back", prism, float(back), float(std::tan(alpha)), -2.5f, 2.5f, false);

    // Where each channel shows the stripe: the centroid of its light along x.
    const auto centroids = [&](double out[3], double seen[3]) {
        Image main(kW, kH, 4);
        ASSERT_NO_FATAL_FAILURE(RenderMainInto(camera, scene, main));
        for (uint32_t c = 0; c < 3; ++c) {
            double sum = 0, moment = 0;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const double v = main.At(x, y, c), px = -kWidth / 2 + (x + 0.5) * kWidth / kW;
                    sum += v, moment += v * px;
                }
            seen[c] = sum;
            out[c] = sum > 0 ? moment / sum : 1e9;
        }
    };
    const double nm[3] = {656.27, 587.56, 486.13};
    const double pixel = kWidth / kW;
    for (float abbe : {20.0f, 0.0f}) {
        SCOPED_TRACE("Abbe number " + std::to_string(abbe));
        ASSERT_GE(glass->GetParameterIndex("refr_abbe"), 0);
        glass->SetParameterFloat(glass->GetParameterIndex("refr_abbe"), abbe);
        double at[3], seen[3];
        ASSERT_NO_FATAL_FAILURE(centroids(at, seen));
        for (int c = 0; c < 3; ++c) {
            ASSERT_GT(seen[c], 0.0) << "channel " << c << " shows no stripe";
            EXPECT_NEAR(at[c], seenAt(Cauchy(nd, abbe, nm[c])), 0.5 * pixel) << "channel " << c;
        }
        // Each channel's stripe is as bright in all as the others' (it is not lost, nor made).
        EXPECT_NEAR(seen[0] / seen[1], 1.0, 0.05);
        EXPECT_NEAR(seen[2] / seen[1], 1.0, 0.05);
        const double apart = at[0] - at[2];
        if (abbe > 0) {
            const double want = seenAt(Cauchy(nd, abbe, nm[0])) - seenAt(Cauchy(nd, abbe, nm[2]));
            EXPECT_GT(want, 6 * pixel);
            EXPECT_NEAR(apart, want, 0.05 * want);
        } else {
            EXPECT_NEAR(apart, 0.0, 0.1 * pixel);
        }
    }

    // A back face at 45 degrees: sin(45) x 1.5 > 1, so every ray that meets it from inside turns
    // along +x to a glowing wall beside the screen, and the stripe is not seen.
    scene->RemoveAllMeshes();
    Quad("stripe again", materials[0], stripe);
    Face("screen again", materials[1], float(screen), 0.0f, -30.0f, 30.0f, true);
    Face("prism front again", prism, 0.0f, 0.0f, -3.0f, 3.0f, true);
    Face("prism steep back", prism, 3.0f, 1.0f, -2.5f, 2.5f, false);
    const float wall[4][3] = {{3, -10, -1}, {3, 10, -1}, {3, 10, 11}, {3, -10, 11}};
    Quad("side wall", Emitter("side light"), wall);
    Image main(kW, kH, 4);
    ASSERT_NO_FATAL_FAILURE(RenderMainInto(camera, scene, main));
    for (uint32_t x = 0; x < kW; x += 9)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(main.At(x, 1, c), 1.0f, 1e-4) << "pixel " << x << ", channel " << c;
}

// A glass slab in front of a glowing wall passes what the Fresnel terms of its two faces leave,
// the light reflected to and fro inside included: (1 - R) / (1 + R) of the wall. Head-on R is
// ((n - 1) / (n + 1))^2; at 45 degrees the slab shifts the wall sideways but lets the same share
// through. With an Abbe number each colour takes its own path through it, and a white wall still
// shows white at the same brightness.
TEST_F(CoreRefraction, AGlassSlabPassesWhatItsFresnelTermsLeave)
{
    constexpr uint32_t kSide = 8;
    Camera(kSide, kSide, 4.0f);
    Samples(1);
    const float wall[4][3] = {{-40, -40, 20}, {-40, 40, 20}, {40, 40, 20}, {40, -40, 20}};
    Quad("wall", Emitter("light"), wall);
    const double n = 1.5;
    LWMaterial* glass = Surface("glass", {{"refl_weight", 1},
                                          {"refl_roughness", 0},
                                          {"refl_ior", float(n)},
                                          {"refr_weight", 1},
                                          {"diffuse_weight", 0}});
    LWShaderNode* node = nodes.back();
    struct Case {
        double degrees;
        float abbe;
    };
    for (const Case c : {Case{0, 0}, Case{0, 20}, Case{45, 0}, Case{45, 20}}) {
        SCOPED_TRACE(std::to_string(c.degrees) + " degrees, Abbe number " + std::to_string(c.abbe));
        scene->RemoveAllMeshes();
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        meshes.clear();
        Quad("wall", materials[0], wall);
        // Faces z = x tan(theta) and z = 1 + x tan(theta): a slab of thickness cos(theta).
        const float slope = float(std::tan(c.degrees * kPi / 180.0));
        Face("slab front", glass, 0.0f, slope, -20, 20, true);
        Face("slab back", glass, 1.0f, slope, -20, 20, false);
        node->SetParameterFloat(node->GetParameterIndex("refr_abbe"), c.abbe);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(RenderMainInto(camera, scene, main));
        const double r = Fresnel(n, c.degrees * kPi / 180.0);
        const double want = (1 - r) / (1 + r);
        for (uint32_t ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(main.Mean(ch), want, 1e-3) << "channel " << ch;
            EXPECT_NEAR(main.At(3, 3, ch), want, 1e-3) << "channel " << ch;
        }
    }
}

} // namespace
