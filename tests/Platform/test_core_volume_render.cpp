// The core's march through volume grids: marches that end whatever the grid's voxel size against
// the ray's distance, scattered light in the units of the surfaces' light, and the shadows volumes
// cast on surfaces.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/LogLines.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>
#include <lw/lwvolume.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Image = coretest::ImageSink;

class CoreVolumeRender : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 4;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        // Orthographic along +z over world x, y in [-4, 4].
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(8.0f, 0, -1);
        camera->SetAspect(1.0f, -1);
        CameraAt(-10.0f);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 1);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        options->SetString("SecondaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        for (LWVolumeGrid* v : volumes)
            LW_VolumeGrid_Delete(v);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }
    void CameraAt(float z)
    {
        LWMatrix4x4 m;
        m.m[3][2] = z;
        camera->SetTransform(m, -1);
    }
    // A distant light of intensity 1 shining along +z (from the camera's side), or turned about
    // y by the angle toward +x; with shadows on surfaces or without.
    void DistantLight(bool shadow = false, float angle = 0.0f)
    {
        const std::string name = "light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType("LW_LT_INFINITE"));
        LWMatrix4x4 turn;
        turn.m[0][0] = std::cos(angle), turn.m[0][2] = -std::sin(angle);
        turn.m[2][0] = std::sin(angle), turn.m[2][2] = std::cos(angle);
        light->SetTransform(turn, -1);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".shader").c_str(), "Light");
        ASSERT_NE(s, nullptr);
        s->SetParameterBool(s->GetParameterIndex("shadow"), shadow);
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
    }
    // A white diffuse square at z 0 facing the camera, filling the view.
    void WhitePlane(float half = 5.0f)
    {
        LWMaterial* m = LW_Material_Get("white");
        materials.push_back(m);
        LWShaderNode* s = LW_ShaderNode_Get("white.surface", "Material");
        s->SetParameterFloat(s->GetParameterIndex("refl_weight"), 0.0f);
        s->SetParameterFloat4(s->GetParameterIndex("diffuse_color"), {1, 1, 1, 1});
        m->SetSurfaceShader(s, true, true, 1);
        LW_ShaderNode_Release(s);
        const float p[4][3] = {{-half, -half, 0}, {-half, half, 0}, {half, half, 0}, {half, -half, 0}};
        LWMesh* mesh = NewPositionQuad("plane", m, p);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
    }
    // A box of n voxels of one density a side whose index (0, 0, 0) lies at offset, voxels of
    // that size in world units; scattering white, emitting 1 a unit length, or only absorbing.
    // Further grids hold one value (of one or three components) in every voxel; setup sets the
    // shader's other parameters.
    enum Kind { kScatters, kGlows, kAbsorbs };
    struct Grid {
        std::string name;
        std::vector<float> value;
    };
    LWVolumeGrid* Box(const int n[3], float density, const float size[3], const LWVector3& offset, Kind kind,
                      float phase = 0.0f, const std::vector<Grid>& grids = {},
                      const std::function<void(LWShaderNode&)>& setup = {})
    {
        const bool scatter = kind == kScatters;
        const std::string name = "volume" + std::to_string(volumes.size());
        LWMaterial* m = LW_Material_Get(name.c_str());
        materials.push_back(m);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".shader").c_str(), "Volume");
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        s->SetParameterString(s->GetParameterIndex("density_channel"), "density");
        s->SetParameterFloat4(s->GetParameterIndex("scatter_color"), {1, 1, 1, 1});
        s->SetParameterFloat(s->GetParameterIndex("scatter_weight"), scatter ? 1.0f : 0.0f);
        s->SetParameterFloat(s->GetParameterIndex("phase"), phase);
        if (kind == kGlows)
            s->SetParameterString(s->GetParameterIndex("emission_channel"), "density");
        if (setup)
            setup(*s);
        m->SetFlagShader("LW_SF_VOLUME", s, 0);
        LW_ShaderNode_Release(s);

        LWVolumeGrid* v = LW_VolumeGrid_New(name.c_str());
        volumes.push_back(v);
        std::vector<Grid> all{{"density", {density}}};
        all.insert(all.end(), grids.begin(), grids.end());
        LWArray<LWString> names;
        LWArray<bool> scalar;
        for (const Grid& g : all) {
            names.push_back(g.name.c_str());
            scalar.push_back(g.value.size() == 1);
        }
        v->DefineGrids(names, scalar, nullptr);
        const size_t voxels = size_t(n[0]) * n[1] * n[2];
        for (size_t i = 0; i < all.size(); ++i) {
            std::vector<float> values;
            for (size_t k = 0; k < voxels; ++k)
                values.insert(values.end(), all[i].value.begin(), all[i].value.end());
            v->SetGridData(int(i), values.data(), 0, 0, 0, n[0] - 1, n[1] - 1, n[2] - 1);
        }
        v->FinishGrids();
        v->SetMaterial(m);
        LWMatrix4x4 place;
        for (int a = 0; a < 3; ++a)
            place.m[a][a] = size[a];
        place.m[3][0] = offset.x, place.m[3][1] = offset.y, place.m[3][2] = offset.z;
        v->SetTransform(place, -1);
        scene->AddVolume(v);
        return v;
    }
    // A curve of linear knots (position, colour) set on the shader's parameter.
    static void SetCurve(LWShaderNode& s, const char* parameter, bool color,
                         const std::vector<std::pair<float, LWVector4>>& knots)
    {
        const std::string name = std::string(s.GetName()) + ".test." + parameter;
        LWCurve* curve = LW_Curve_Get(name.c_str());
        ASSERT_NE(curve, nullptr);
        ASSERT_TRUE(curve->SetType(color ? "LW_CURVETYPE_COLOR" : "LW_CURVETYPE_FLOAT"));
        curve->SetKnotCount(uint32_t(knots.size()));
        for (uint32_t i = 0; i < knots.size(); ++i)
            EXPECT_TRUE(color ? curve->SetColorKnot(i, knots[i].first, knots[i].second, "LW_CURVEINTERPTYPE_LINEAR")
                              : curve->SetFloatKnot(i, knots[i].first, knots[i].second.x, "LW_CURVEINTERPTYPE_LINEAR"));
        s.SetParameterCurve(s.GetParameterIndex(parameter), curve);
        LW_Curve_Release(curve);
    }
    void Render(Image& image)
    {
        RenderMainInto(camera, scene, image);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWMaterial*> materials;
    std::vector<LWMesh*> meshes;
    std::vector<LWLight*> lights;
    std::vector<LWVolumeGrid*> volumes;
};

// Voxels 1e-5 thick seen from far away: half a voxel is below the float spacing of the ray's
// distance, for the camera's march (a glowing slab 1000 away) and for the march toward the light
// (a scattering box whose light crosses such a slab 1000 away). Each render must end, in a child
// process that an alarm ends otherwise.
TEST_F(CoreVolumeRender, MarchesEndWhereHalfAVoxelIsBelowTheRaysFloatSpacing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int slab[3] = {16, 16, 8}, box[3] = {8, 8, 8};
    const float thin[3] = {1, 1, 1e-5f}, unit[3] = {1, 1, 1};
    struct Case {
        const char* what;
        bool shadow;
    };
    for (const Case& c : {Case{"camera march", false}, Case{"shadow march", true}}) {
        SCOPED_TRACE(c.what);
        const auto render = [&] {
            alarm(20);
            if (c.shadow) {
                Box(box, 0.1f, unit, {-3.5f, -3.5f, 0}, kScatters);
                Box(slab, 1.0f, thin, {-7.5f, -7.5f, -1000}, kScatters);
                DistantLight();
            } else {
                CameraAt(-1010.0f);
                Box(slab, 1.0f, thin, {-7.5f, -7.5f, 0}, kGlows);
            }
            Image image(kSide, kSide, 4);
            Render(image);
            bool lit = true;
            for (float v : image.values)
                lit = lit && std::isfinite(v) && v >= 0.0f;
            // The glow of a slab of 8e-5 emitting 1 a unit length, or the scattering box's light.
            lit = lit && image.Mean(0) > (c.shadow ? 1e-3 : 1e-5);
            std::_Exit(lit ? 0 : 1);
        };
        EXPECT_EXIT(render(), ::testing::ExitedWithCode(0), "");
    }
}

// A thin white medium of optical depth tau lit from the camera's side by a distant light: the
// light scattered back is the integral of sigma x phase x pi (the surfaces' units, where a white
// plane facing the light shows its intensity) over depth, each depth dimmed twice:
// (1 - e^(-2 tau)) / 8 of the white plane's for an isotropic phase, times the Henyey-Greenstein
// phase straight back against the isotropic one, (1 - g^2) / (1 + g)^3, for an anisotropy g.
TEST_F(CoreVolumeRender, AWhiteMediumScattersInTheUnitsOfAWhitePlane)
{
    DistantLight();
    WhitePlane();
    Image plane(kSide, kSide, 4);
    Render(plane);
    ASSERT_NEAR(plane.Mean(0), 1.0, 1e-3);

    LW_Scene_Delete(scene);
    scene = LW_Scene_New();
    scene->AddLight(lights[0]);
    const int n[3] = {10, 10, 2};
    const float size[3] = {1, 1, 1};
    const float tau = 0.1f; // density 0.05 over 2 units
    for (float g : {0.0f, 0.5f, -0.5f}) {
        SCOPED_TRACE("anisotropy " + std::to_string(g));
        scene->RemoveAllVolumes();
        Box(n, tau / 2.0f, size, {-4.5f, -4.5f, -0.5f}, kScatters, g);
        Image medium(kSide, kSide, 4);
        Render(medium);
        const double want = (1.0 - std::exp(-2.0 * tau)) / 8.0 * (1.0 - g * g) / std::pow(1.0 + g, 3.0);
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(medium.Mean(c) / plane.Mean(c), want, 0.02 * want) << "channel " << c;
    }
}

// A slab of density 1 and optical depth 1 along a sun 60 degrees off the camera's axis, held
// above a white floor off the camera's rays over the middle of the view: the floor there keeps
// e^-1 of what it shows without the slab. A slab that casts no shadows, or a sun without them,
// leaves the floor lit; a slab the camera does not see still shadows it.
TEST_F(CoreVolumeRender, AVolumeShadowsAFloorByItsTransmittance)
{
    const float angle = float(M_PI / 3.0);
    DistantLight(true, angle);
    WhitePlane(30.0f);
    Image lit(kSide, kSide, 4);
    Render(lit);
    // Pixels 1 and 2 cover x in [-2, 2]: the slab's shadow, and no camera ray through it.
    const auto middle = [](const Image& image) {
        double sum = 0;
        for (uint32_t y = 0; y < kSide; ++y)
            for (uint32_t x = 1; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    sum += image.At(x, y, c);
        return sum / (2.0 * kSide * 3.0);
    };
    ASSERT_NEAR(middle(lit), std::cos(angle), 1e-3);

    struct Case {
        const char* what;
        bool sunShadows;
        uint32_t clear; // mesh flags taken off the slab
        double kept;
    };
    const uint32_t caster = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    const uint32_t seen = LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE");
    const Case cases[] = {
        {"shadowing slab", true, 0u, std::exp(-1.0)},
        {"slab unseen by the camera", true, seen, std::exp(-1.0)},
        {"slab without shadows", true, caster, 1.0},
        {"sun without shadows", false, 0u, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LW_Scene_Delete(scene);
        scene = LW_Scene_New();
        DistantLight(c.sunShadows, angle);
        scene->AddMesh(meshes[0]);
        // x in [-12.5, -2.5], z in [-3.5, -3]: half a unit thick, a unit along the sun.
        const int n[3] = {10, 25, 1};
        const float size[3] = {1.0f, 1.0f, 0.5f};
        LWVolumeGrid* slab = Box(n, 1.0f, size, {-12.0f, -12.0f, -3.25f}, kAbsorbs);
        ASSERT_NE(slab, nullptr);
        slab->SetMeshFlags(int(uint32_t(slab->GetMeshFlagsValue()) & ~c.clear));
        Image shadowed(kSide, kSide, 4);
        Render(shadowed);
        EXPECT_NEAR(middle(shadowed) / middle(lit), c.kept, 0.01 * c.kept);
    }
}

// A slab of depth 1 that only absorbs, by an absorption channel of value 0.5 at scale 2 and tint
// (1, 0.5, 0.25), over a white floor lit from the camera's side: the floor keeps e^-tau per
// colour where tau is the channel's value mapped (by the colour ramp, else the float curve, else
// itself) times scale and tint; twice that when the light's shadow crosses the slab too.
TEST_F(CoreVolumeRender, AnAbsorptionChannelDimsEachColourThroughItsCurve)
{
    const LWVector4 black{0, 0, 0, 1}, white{1, 1, 1, 1};
    struct Case {
        const char* what;
        bool ramp, curve;
        LWVector3 mapped; // the channel's 0.5, mapped
    };
    const Case cases[] = {
        {"the value itself", false, false, {0.5f, 0.5f, 0.5f}},
        {"a float curve", false, true, {0.2f, 0.2f, 0.2f}},
        {"a colour ramp before the curve", true, true, {0.5f, 1.0f, 2.0f}},
    };
    const float tint[3] = {1.0f, 0.5f, 0.25f};
    for (const Case& c : cases) {
        for (bool shadow : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (shadow ? ", shadowed" : ""));
            LW_Scene_Delete(scene);
            scene = LW_Scene_New();
            DistantLight(shadow);
            WhitePlane();
            const int n[3] = {8, 8, 1};
            const float size[3] = {1, 1, 1};
            Box(n, 0.0f, size, {-3.5f, -3.5f, -2.0f}, kAbsorbs, 0.0f, {{"absorb", {0.5f}}}, [&](LWShaderNode& s) {
                s.SetParameterString(s.GetParameterIndex("absorption_channel"), "absorb");
                s.SetParameterFloat(s.GetParameterIndex("absorption_scale"), 2.0f);
                s.SetParameterFloat4(s.GetParameterIndex("absorption_tint"), {tint[0], tint[1], tint[2], 1});
                if (c.curve)
                    SetCurve(s, "absorption", false, {{0.0f, black}, {0.5f, {0.2f, 0.2f, 0.2f, 1}}, {1.0f, white}});
                if (c.ramp)
                    SetCurve(s, "absorption_ramp", true, {{0.0f, black}, {1.0f, {1, 2, 4, 1}}});
            });
            Image image(kSide, kSide, 4);
            Render(image);
            const float mapped[3] = {c.mapped.x, c.mapped.y, c.mapped.z};
            for (uint32_t ch = 0; ch < 3; ++ch) {
                const double want = std::exp(-(shadow ? 2.0 : 1.0) * 2.0 * mapped[ch] * tint[ch]);
                EXPECT_NEAR(image.Mean(ch), want, 0.01 * want) << "channel " << ch;
            }
        }
    }
}

// A slab a tenth thick that glows only by its temperature: what it shows is a black body's
// light, of luminance 0.1 at 6500 K per unit of emission (an emission channel weighs it), with
// the chromaticity of the Planckian locus at each temperature, and next to nothing at 300 K. The
// channel's value maps to kelvin by its scale and offset.
TEST_F(CoreVolumeRender, ATemperatureGlowsAsABlackBody)
{
    struct Case {
        float value, scale, offset, emission; // emission channel value, 0 for none
        double x, y;                          // on the Planckian locus; luminance from 6500 K
        double luminance;
    };
    const Case cases[] = {
        {6500.0f, 1.0f, 0.0f, 0.0f, 0.3135, 0.3236, 0.1},
        {6500.0f, 1.0f, 0.0f, 2.0f, 0.3135, 0.3236, 0.2},
        {0.5f, 3000.0f, 500.0f, 0.0f, 0.5267, 0.4133, -1.0},
        {3000.0f, 1.0f, 0.0f, 0.0f, 0.4369, 0.4041, -1.0},
        {300.0f, 1.0f, 0.0f, 0.0f, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("temperature " + std::to_string(c.value * c.scale + c.offset) + ", emission " +
                     std::to_string(c.emission));
        scene->RemoveAllVolumes();
        const int n[3] = {8, 8, 1};
        const float size[3] = {1, 1, 0.1f};
        std::vector<Grid> grids{{"heat", {c.value}}};
        if (c.emission > 0.0f)
            grids.push_back({"glow", {c.emission}});
        Box(n, 0.0f, size, {-3.5f, -3.5f, 0.0f}, kAbsorbs, 0.0f, grids, [&](LWShaderNode& s) {
            s.SetParameterString(s.GetParameterIndex("temperature_channel"), "heat");
            s.SetParameterFloat(s.GetParameterIndex("temperature_scale"), c.scale);
            s.SetParameterFloat(s.GetParameterIndex("temperature_offset"), c.offset);
            if (c.emission > 0.0f)
                s.SetParameterString(s.GetParameterIndex("emission_channel"), "glow");
        });
        Image image(kSide, kSide, 4);
        Render(image);
        const double r = image.Mean(0), g = image.Mean(1), b = image.Mean(2);
        const double X = 0.4124 * r + 0.3576 * g + 0.1805 * b, Y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
                     Z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
        if (c.luminance == 0.0) {
            EXPECT_LT(Y, 1e-8);
            continue;
        }
        if (c.luminance > 0.0) {
            EXPECT_NEAR(Y, c.luminance, 0.01 * c.luminance);
        }
        ASSERT_GT(Y, 0.0);
        EXPECT_NEAR(X / (X + Y + Z), c.x, 0.004);
        EXPECT_NEAR(Y / (X + Y + Z), c.y, 0.004);
    }
}

// 256 samples a pixel without GI, the shutter open from 0 to 1, with motion blur on or off.
void UseShutterOptions(bool blur)
{
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 256);
    options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
    options->SetString("SecondaryGIEngine", "LW_GIENGINE_NONE");
    options->SetBool("MotionBlurEnabled", blur);
    options->SetFloat("MotionBlurShutterStart", 0.0f);
    options->SetFloat("MotionBlurShutterEnd", 1.0f);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
}

// A glowing box over x in [-2, 0] whose velocity carries it 2 units along x over a shutter of a
// frame (ray time 0.5 sees it where it was taken), so that at each time it stands s in [-1, 1]
// off: averaged over the shutter the pixel columns x in [-4, -2], [-2, 0], [0, 2] see 1/8, 3/4
// and 1/8 of it. Half the velocity scale spreads it 1/16, 7/8, 1/16; without motion blur it
// stays in its column. Velocity from one vector grid or three scalar ones.
TEST_F(CoreVolumeRender, VelocityGridsSpreadAMovingVolumeOverTheShutter)
{
    struct Case {
        const char* what;
        bool blur, vectorGrid;
        float scale;
        double columns[4];
    };
    const Case cases[] = {
        {"vector grid", true, true, 1.0f, {0.125, 0.75, 0.125, 0.0}},
        {"three grids", true, false, 1.0f, {0.125, 0.75, 0.125, 0.0}},
        {"half the scale", true, true, 0.5f, {0.0625, 0.875, 0.0625, 0.0}},
        {"no motion blur", false, true, 1.0f, {0.0, 1.0, 0.0, 0.0}},
    };
    const int n[3] = {2, 8, 1};
    const float size[3] = {1, 1, 1};
    const float density = 0.01f;
    const double full = 1.0 - std::exp(-density); // the glow through the box's depth
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseShutterOptions(c.blur);
        scene->RemoveAllVolumes();
        std::vector<Grid> grids;
        LWArray<LWString> names;
        if (c.vectorGrid) {
            grids = {{"vel", {2.0f, 0.0f, 0.0f}}};
            names.push_back("vel"), names.push_back(""), names.push_back("");
        } else {
            grids = {{"vx", {2.0f}}, {"vy", {0.0f}}, {"vz", {0.0f}}};
            names.push_back("vx"), names.push_back("vy"), names.push_back("vz");
        }
        LWVolumeGrid* box = Box(n, density, size, {-1.5f, -3.5f, 0.0f}, kGlows, 0.0f, grids);
        ASSERT_NE(box, nullptr);
        box->SetVelocityGrids(names);
        box->SetVelocityScale(c.scale);
        Image image(kSide, kSide, 4);
        Render(image);
        for (uint32_t x = 0; x < kSide; ++x) {
            double column = 0.0;
            for (uint32_t y = 0; y < kSide; ++y)
                column += image.At(x, y, 0);
            EXPECT_NEAR(column / kSide / full, c.columns[x], 0.035) << "column " << x;
        }
    }
}

// The same glowing box moved by its object's transform instead: samples 1 to the left, where it
// is, and 1 to the right (or the two ends only) over a shutter of a frame spread it over three
// columns as its velocity does, fainter in the middle and with the same total. Without motion
// blur it stands where its transform is at the shutter's middle (between two samples), and with
// its transform blur off at its first sample. A scattering box lit from the camera's side keeps
// its total light when it moves: the light reaching each point crosses the box where it stands
// at that time.
TEST_F(CoreVolumeRender, AVolumeMovedByItsTransformSmearsOverTheShutter)
{
    struct Case {
        const char* what;
        Kind kind;
        bool blur, transformBlur;
        std::vector<float> shifts; // per transform sample, along x
        double columns[4];         // of the glow's full value; negative: not checked
    };
    const Case cases[] = {
        {"three samples", kGlows, true, true, {-1, 0, 1}, {0.125, 0.75, 0.125, 0.0}},
        {"two samples", kGlows, true, true, {-1, 1}, {0.125, 0.75, 0.125, 0.0}},
        {"still", kGlows, true, true, {0}, {0.0, 1.0, 0.0, 0.0}},
        {"two samples, no motion blur", kGlows, false, true, {-1, 1}, {0.0, 1.0, 0.0, 0.0}},
        {"transform blur off", kGlows, true, false, {-1, 0, 1}, {0.5, 0.5, 0.0, 0.0}},
        {"scattering, still", kScatters, true, true, {0}, {-1, -1, -1, -1}},
        {"scattering, moving", kScatters, true, true, {-1, 0, 1}, {-1, -1, -1, -1}},
    };
    const int n[3] = {2, 8, 1};
    const float size[3] = {1, 1, 1};
    double stillScatter = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseShutterOptions(c.blur);
        scene->RemoveAllVolumes();
        scene->RemoveAllLights();
        const bool glows = c.kind == kGlows;
        const float density = glows ? 0.01f : 2.0f;
        if (!glows)
            DistantLight(false);
        LWVolumeGrid* box = Box(n, density, size, {-1.5f, -3.5f, 0.0f}, c.kind);
        ASSERT_NE(box, nullptr);
        LWMatrix4x4 place;
        box->GetTransform(place, 0);
        for (size_t k = 0; k < c.shifts.size(); ++k) {
            LWMatrix4x4 moved = place;
            moved.m[3][0] += c.shifts[k];
            box->SetTransform(moved, int(k));
        }
        box->SetTransformBlur(c.transformBlur);
        Image image(kSide, kSide, 4);
        Render(image);
        double columns[kSide] = {}, total = 0.0;
        for (uint32_t x = 0; x < kSide; ++x) {
            for (uint32_t y = 0; y < kSide; ++y)
                columns[x] += image.At(x, y, 0) / kSide;
            total += columns[x];
        }
        if (glows) {
            const double full = 1.0 - std::exp(-density);
            for (uint32_t x = 0; x < kSide; ++x)
                EXPECT_NEAR(columns[x] / full, c.columns[x], 0.035) << "column " << x;
            EXPECT_NEAR(total / full, 1.0, 0.05); // the boxes' edges cross pixels: sampling noise
        } else if (c.shifts.size() == 1) {
            stillScatter = total;
            EXPECT_GT(total, 0.1);
        } else {
            EXPECT_GT(columns[2], 0.05 * total);
            EXPECT_NEAR(total / stillScatter, 1.0, 0.03);
        }
    }
}

// The shadow of an absorbing box of optical depth 1 on a white floor lit from the camera's side
// (the box itself unseen by the camera), over x in [-2, 0]: moved 1 to the left and right over
// the shutter, the floor's columns x in [-4, -2], [-2, 0], [0, 2] lie 1/8, 3/4, 1/8 in its shadow;
// still, the middle column alone, all of it.
TEST_F(CoreVolumeRender, AMovingVolumesShadowSmearsOverTheShutter)
{
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 256);
    options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
    options->SetString("SecondaryGIEngine", "LW_GIENGINE_NONE");
    options->SetBool("MotionBlurEnabled", true);
    options->SetFloat("MotionBlurShutterStart", 0.0f);
    options->SetFloat("MotionBlurShutterEnd", 1.0f);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    DistantLight(true);
    WhitePlane(30.0f);
    const auto columns = [&](std::vector<double>& out) {
        Image image(kSide, kSide, 4);
        Render(image);
        out.assign(kSide, 0.0);
        for (uint32_t x = 0; x < kSide; ++x)
            for (uint32_t y = 0; y < kSide; ++y)
                out[x] += image.At(x, y, 0) / kSide;
    };
    std::vector<double> lit;
    columns(lit);
    const uint32_t seen = LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE");
    const double dark = 1.0 - std::exp(-1.0);
    struct Case {
        const char* what;
        float shift;
        double shadowed[4];
    };
    const Case cases[] = {{"still", 0.0f, {0, 1, 0, 0}}, {"moving", 1.0f, {0.125, 0.75, 0.125, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scene->RemoveAllVolumes();
        const int n[3] = {2, 8, 1};
        const float size[3] = {1, 1, 1};
        LWVolumeGrid* box = Box(n, 1.0f, size, {-1.5f, -3.5f, -3.0f}, kAbsorbs);
        ASSERT_NE(box, nullptr);
        box->SetMeshFlags(int(uint32_t(box->GetMeshFlagsValue()) & ~seen));
        LWMatrix4x4 place;
        box->GetTransform(place, 0);
        for (int k = 0; k < 3; ++k) {
            LWMatrix4x4 moved = place;
            moved.m[3][0] += c.shift * float(k - 1);
            box->SetTransform(moved, k);
        }
        box->SetTransformBlur(true);
        std::vector<double> shadowed;
        columns(shadowed);
        for (uint32_t x = 0; x < kSide; ++x)
            EXPECT_NEAR(shadowed[x] / lit[x], 1.0 - dark * c.shadowed[x], 0.025) << "column " << x;
    }
}

// A volume's transform samples are bounded as a mesh's: an index below -1 or of the sample limit
// or more is refused with an error naming the volume, the samples kept as they were.
TEST_F(CoreVolumeRender, TransformSamplesOutOfRangeAreRefused)
{
    LWVolumeGrid* v = LW_VolumeGrid_New("mover");
    ASSERT_NE(v, nullptr);
    volumes.push_back(v);
    LWMatrix4x4 m;
    m.m[3][0] = 2.0f;
    v->SetTransform(m, 2);
    ASSERT_EQ(v->GetTransformSampleCount(), 3);
    LWMatrix4x4 other;
    other.m[3][0] = 5.0f;
    for (int sample : {LWCamera::kMaxSamples, -2, 1 << 30}) {
        SCOPED_TRACE(sample);
        coretest::LogLines sink(LW_LOG_ERROR, "out of range");
        v->SetTransform(other, sample);
        EXPECT_EQ(v->GetTransformSampleCount(), 3);
        LWMatrix4x4 kept;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(v->GetTransform(kept, k).m[3][0], k == 2 ? 2.0f : 0.0f) << "sample " << k;
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_NE(sink.lines[0].find("Volume 'mover'"), std::string::npos) << sink.lines[0];
    }
}

} // namespace

// The Volume shader's inputs the march does not use are named in one warning, and only those set
// away from their defaults.
TEST_F(CoreVolumeRender, UnusedVolumeInputsAreNamedOnceWhenSet)
{
    const int n[3] = {2, 2, 2};
    const float size[3] = {1, 1, 1};
    struct Case {
        const char* what;
        std::function<void(LWShaderNode&)> setup;
        const char* named; // null: no warning
    };
    const auto set = [](const char* name, float v) {
        return [=](LWShaderNode& s) { s.SetParameterFloat(s.GetParameterIndex(name), v); };
    };
    const Case cases[] = {
        {"defaults", {}, nullptr},
        {"every input", [](LWShaderNode& s) {
             for (const char* name :
                  {"step_size", "shadow_step_size", "fire_scale", "smoke_scale", "fuel_scale", "uvw_scale"})
                 s.SetParameterFloat(s.GetParameterIndex(name), 2.0f);
             s.SetParameterBool(s.GetParameterIndex("use_gradient"), true);
             s.SetParameterString(s.GetParameterIndex("color_channel"), "Cd");
         },
         "step_size, shadow_step_size, use_gradient, fire_scale, smoke_scale, fuel_scale, uvw_scale, color_channel "
         "not evaluated"},
        {"one input", set("fuel_scale", 0.5f), "': fuel_scale not evaluated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LW_Scene_Delete(scene);
        scene = LW_Scene_New();
        ASSERT_NE(Box(n, 1.0f, size, {-1, -1, 0}, kGlows, 0.0f, {}, c.setup), nullptr);
        coretest::LogLines sink(LW_LOG_WARNING, "not evaluated");
        Image image(kSide, kSide, 4);
        Render(image);
        if (!c.named) {
            EXPECT_TRUE(sink.lines.empty()) << sink.lines.front();
            continue;
        }
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_NE(sink.lines[0].find(c.named), std::string::npos) << sink.lines[0];
        EXPECT_NE(sink.lines[0].find("volume shader '"), std::string::npos) << sink.lines[0];
    }
}
