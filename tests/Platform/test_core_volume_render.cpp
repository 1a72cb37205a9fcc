// The core's march through volume grids: marches that end whatever the grid's voxel size against
// the ray's distance, scattered light in the units of the surfaces' light, and the shadows volumes
// cast on surfaces.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>
#include <lw/lwvolume.h>

#include <cmath>
#include <cstdlib>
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
    enum Kind { kScatters, kGlows, kAbsorbs };
    LWVolumeGrid* Box(const int n[3], float density, const float size[3], const LWVector3& offset, Kind kind,
                      float phase = 0.0f)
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
        m->SetFlagShader("LW_SF_VOLUME", s, 0);
        LW_ShaderNode_Release(s);

        LWVolumeGrid* v = LW_VolumeGrid_New(name.c_str());
        volumes.push_back(v);
        LWArray<LWString> names;
        names.push_back("density");
        LWArray<bool> scalar;
        scalar.push_back(true);
        v->DefineGrids(names, scalar, nullptr);
        const std::vector<float> values(size_t(n[0]) * n[1] * n[2], density);
        v->SetGridData(0, values.data(), 0, 0, 0, n[0] - 1, n[1] - 1, n[2] - 1);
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

} // namespace
