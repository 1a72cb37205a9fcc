// Mattes, shadow flags and puzzle mattes: a matte floor shows the background behind it with the
// shadows it catches, as its settings say; a mesh that receives no shadows or does not shadow
// itself is lit so; a puzzle matte shows the hits of its three ids in red, green and blue.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Image = coretest::ImageSink;

// Seen orthographically along +z over x, y in [-4, 4] (pixel i spans x from i - 4): a floor at
// z 0, a strip over x in [-1, 1] and a post over x in [-4, -3], both at z -1, lit by a distant
// light at 45 degrees. The strip's shadow covers pixel 5 of the floor, the post's pixel 1; pixel
// 6 shows the floor in full light, pixel 3 the strip. The environment behind is a flat colour.
class Mattes : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;
    static constexpr uint32_t kLit = 6, kShadowed = 5, kStrip = 3, kPost = 0, kPostShadow = 1, kRow = 4;
    static constexpr float kBackground[3] = {0.2f, 0.4f, 0.6f};
    // The light the floor and strip get from the light at 45 degrees, and what grey makes of it.
    const float kLight = std::sqrt(0.5f);

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = NewOrthographicCamera(kSide, kSide, float(kSide));
        ASSERT_NE(camera, nullptr);
        grey = Material("grey", 1);
        other = Material("other", 5);
        light = NewShadowingSun45("sun");
        ASSERT_NE(light, nullptr);
        scene->AddLight(light);
        environment = LW_ShaderNode_Get("behind", "EnvThru");
        environment->SetParameterFloat4(environment->GetParameterIndex("color"),
                                        {kBackground[0], kBackground[1], kBackground[2], 1});
        LW_Renderer_SetGlobalEnvironmentShader(environment, LWVector4{});
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 1);
        options->SetBool("ProgressiveRenderingEnabled", false);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
        LW_ShaderNode_Release(environment);
        LW_Scene_Delete(scene);
        LW_Light_Delete(light);
        for (LWMesh* mesh : meshes)
            LW_Mesh_Delete(mesh);
        for (LWMaterial* material : materials)
            LW_Material_Release(material);
        for (LWShaderNode* surface : surfaces)
            LW_ShaderNode_Release(surface);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }
    LWMaterial* Material(const char* name, int32_t id)
    {
        LWMaterial* material = LW_Material_Get(name);
        LWShaderNode* surface = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Material");
        surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), {0.5f, 0.5f, 0.5f, 1});
        material->SetSurfaceShader(surface, true, true, id);
        materials.push_back(material);
        surfaces.push_back(surface);
        return material;
    }
    // The quads as one mesh, listed in the scene.
    LWMesh* Mesh(const char* name, LWMaterial* material, std::vector<std::vector<float>> quads, uint32_t id)
    {
        LWMesh* mesh = LW_Mesh_New(name);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->Setup(true, 1, false, name, &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        EXPECT_TRUE(mesh->BeginPrimitives(uint32_t(quads.size())));
        for (const std::vector<float>& q : quads)
            EXPECT_TRUE(mesh->AddQuad(&q[0], &q[3], &q[6], &q[9], nullptr, 0, 1, 2, 3, 0));
        EXPECT_TRUE(mesh->EndPrimitives(0));
        mesh->SetObjectId(id);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }
    static std::vector<float> FloorQuad() { return {-4, -4, 0, -4, 4, 0, 4, 4, 0, 4, -4, 0}; }
    static std::vector<float> StripQuad() { return {-1, -4, -1, -1, 4, -1, 1, 4, -1, 1, -4, -1}; }
    // The floor and strip as two meshes (or as one body), and the post.
    void Build(bool oneBody = false)
    {
        if (oneBody) {
            floor = strip = Mesh("body", grey, {FloorQuad(), StripQuad()}, 1);
        } else {
            floor = Mesh("floor", grey, {FloorQuad()}, 1);
            strip = Mesh("strip", grey, {StripQuad()}, 2);
        }
        Mesh("post", other, {{-4, -4, -1, -4, 4, -1, -3, 4, -1, -3, -4, -1}}, 3);
    }
    void Render(Image& main) { RenderMainInto(camera, scene, main); }
    static void ExpectPixel(const Image& image, uint32_t x, LWVector4 expected, const char* what)
    {
        SCOPED_TRACE(what);
        const float e[4] = {expected.x, expected.y, expected.z, expected.w};
        for (uint32_t c = 0; c < image.floatsPerPixel; ++c)
            EXPECT_NEAR(image.At(x, kRow, c), e[c], 1e-4f) << "channel " << c;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWLight* light = nullptr;
    LWShaderNode* environment = nullptr;
    LWMaterial *grey = nullptr, *other = nullptr;
    LWMesh *floor = nullptr, *strip = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWMaterial*> materials;
    std::vector<LWShaderNode*> surfaces;
};

// A shadow catcher floor: where the light reaches it the picture shows the background, where the
// strip's shadow falls the background turns to the shadow value as strongly as it says; alpha
// carries the shadow (and what else it catches), or is 1 with the matte's alpha switch.
TEST_F(Mattes, AMatteFloorShowsTheBackgroundWithTheShadowsItCatches)
{
    Build();
    const LWVector4 bg{kBackground[0], kBackground[1], kBackground[2], 1};
    const auto scaled = [](LWVector4 v, float s, float a) { return LWVector4{v.x * s, v.y * s, v.z * s, a}; };
    const auto plus = [](LWVector4 v, float add, float a) { return LWVector4{v.x + add, v.y + add, v.z + add, a}; };
    const float e = kLight;
    struct Case {
        const char* what;
        std::function<void(LWMatteInfo&)> set;
        LWVector4 lit, shadowed;
    };
    const Case cases[] = {
        {"the shadow catcher", [](LWMatteInfo&) {}, scaled(bg, 1, 0), {0, 0, 0, 1}},
        {"half strength", [](LWMatteInfo& m) { m.shadowStrength = 0.5f; }, scaled(bg, 1, 0), scaled(bg, 0.5f, 0.5f)},
        {"opaque in alpha", [](LWMatteInfo& m) { m.matteAlpha = true; }, scaled(bg, 1, 1), {0, 0, 0, 1}},
        {"no shadows caught", [](LWMatteInfo& m) { m.shadows = false; }, scaled(bg, 1, 0), scaled(bg, 1, 0)},
        {"a coloured shadow",
         [](LWMatteInfo& m) { m.shadowValues[0] = 1, m.shadowValues[1] = 0.5f, m.shadowValues[2] = 0; },
         scaled(bg, 1, 0), {1, 0.5f, 0, 1}},
        {"half its own white",
         [](LWMatteInfo& m) { m.background = true, m.backgroundColor = {1, 1, 1, 1}, m.backgroundAmount = 0.5f; },
         plus(scaled(bg, 0.5f, 0), 0.5f, 0.5f), {0, 0, 0, 1}},
        {"its own white lit, with its shadows",
         [](LWMatteInfo& m) {
             m.background = true, m.backgroundColor = {1, 1, 1, 1}, m.backgroundAmount = 0.5f, m.backgroundLit = true;
         },
         plus(scaled(bg, 0.5f, 0), 0.5f * e, 0.5f), {0, 0, 0, 1}},
        {"its own white lit, without shadows",
         [](LWMatteInfo& m) {
             m.background = true, m.backgroundColor = {1, 1, 1, 1}, m.backgroundAmount = 0.5f, m.backgroundLit = true;
             m.backgroundShadows = false;
         },
         plus(scaled(bg, 0.5f, 0), 0.5f * e, 0.5f), {0.5f * e, 0.5f * e, 0.5f * e, 1}},
        {"keeping the background's alpha", [](LWMatteInfo& m) { m.keepAlpha = true; }, scaled(bg, 1, 1),
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LWMatteInfo matte = LW_MatteInfo_GetDefaults();
        matte.SetMatte(true, false);
        c.set(matte);
        floor->SetMatteInfo(matte);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        ExpectPixel(main, kLit, c.lit, "lit");
        ExpectPixel(main, kShadowed, c.shadowed, "shadowed");
        // The strip is no matte: it shows lit grey, opaque.
        ExpectPixel(main, kStrip, {0.5f * e, 0.5f * e, 0.5f * e, 1}, "strip");
    }

    // A matte that receives no shadows catches none.
    LWMatteInfo matte = LW_MatteInfo_GetDefaults();
    matte.SetMatte(true, false);
    floor->SetMatteInfo(matte);
    floor->SetCachedMeshFlags(LW_CachedMeshFlag_Set(floor->GetCachedMeshFlags(), "MESHFLAG_SHADOWRECEIVER", false));
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    ExpectPixel(main, kShadowed, scaled(bg, 1, 0), "no shadow receiver");
}

// Reflections caught by a matte add over its background and show in its alpha.
TEST_F(Mattes, AMatteShowsTheReflectionsItCatchesWhenAsked)
{
    Build();
    LWMaterial* mirror = Material("mirror", 2);
    surfaces.back()->SetParameterFloat(surfaces.back()->GetParameterIndex("refl_weight"), 1.0f);
    surfaces.back()->SetParameterFloat(surfaces.back()->GetParameterIndex("refl_roughness"), 0.0f);
    floor->SetMaterials(&mirror, 1);
    LWMatteInfo matte = LW_MatteInfo_GetDefaults();
    matte.SetMatte(true, false);
    for (bool reflections : {false, true}) {
        SCOPED_TRACE(reflections ? "reflections" : "none");
        matte.reflections = reflections;
        floor->SetMatteInfo(matte);
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        for (uint32_t c = 0; c < 3; ++c) {
            if (reflections)
                EXPECT_GT(main.At(kLit, kRow, c), kBackground[c] + 1e-3f) << c;
            else
                EXPECT_NEAR(main.At(kLit, kRow, c), kBackground[c], 1e-5f) << c;
        }
        if (reflections)
            EXPECT_GT(main.At(kLit, kRow, 3), 1e-3f);
        else
            EXPECT_EQ(main.At(kLit, kRow, 3), 0.0f);
    }
}

// A mesh without MESHFLAG_SHADOWRECEIVER is lit as if nothing stood in the light; one with
// MESHFLAG_NOSELFSHADOW takes no shadow of its own parts and still those of other objects.
TEST_F(Mattes, ShadowReceiverAndSelfShadowFlags)
{
    const float lit = 0.5f * kLight;
    struct Case {
        const char* what;
        bool oneBody;
        const char* flag;
        bool on;
        float shadowed, postShadow;
    };
    const Case cases[] = {
        {"defaults", false, nullptr, false, 0.0f, 0.0f},
        {"no shadow receiver", false, "MESHFLAG_SHADOWRECEIVER", false, lit, lit},
        {"one body shadowing itself", true, nullptr, false, 0.0f, 0.0f},
        {"one body without self-shadow", true, "MESHFLAG_NOSELFSHADOW", true, lit, 0.0f},
        // Floor and strip are two objects: the strip's shadow still falls.
        {"no self-shadow of two objects", false, "MESHFLAG_NOSELFSHADOW", true, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LW_Scene_Delete(scene);
        for (LWMesh* mesh : meshes)
            LW_Mesh_Delete(mesh);
        meshes.clear();
        scene = LW_Scene_New();
        scene->AddLight(light);
        Build(c.oneBody);
        if (c.flag)
            floor->SetCachedMeshFlags(LW_CachedMeshFlag_Set(floor->GetCachedMeshFlags(), c.flag, c.on));
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        EXPECT_NEAR(main.At(kLit, kRow, 0), lit, 1e-5f);
        EXPECT_NEAR(main.At(kShadowed, kRow, 0), c.shadowed, 1e-5f);
        EXPECT_NEAR(main.At(kPostShadow, kRow, 0), c.postShadow, 1e-5f);
    }
}

// A puzzle matte of object ids or of material ids: each colour covers the hits of its id.
TEST_F(Mattes, PuzzleMattesShowTheHitsOfTheirIds)
{
    Build();
    LW_RenderChannel_SetNumPuzzleMattes(2);
    LWRenderChannelPuzzleMatte* objects = LW_RenderChannel_GetPuzzleMatte(0);
    LWRenderChannelPuzzleMatte* byMaterial = LW_RenderChannel_GetPuzzleMatte(1);
    ASSERT_TRUE(objects->Configure("OBJECTID", 2, 1, 7, false));
    ASSERT_TRUE(byMaterial->Configure("MATERIALID", 5, 1, 0, false));
    Image objectImage(kSide, kSide, 4), materialImage(kSide, kSide, 4);
    for (auto [channel, image] : {std::pair{objects, &objectImage}, std::pair{byMaterial, &materialImage}}) {
        channel->SetEnabled(true);
        ASSERT_TRUE(channel->AttachBlockSink(image, 0));
    }
    Image main(kSide, kSide, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    ExpectPixel(objectImage, kStrip, {1, 0, 0, 1}, "objects: the strip");
    ExpectPixel(objectImage, kLit, {0, 1, 0, 1}, "objects: the floor");
    ExpectPixel(objectImage, kPost, {0, 0, 0, 1}, "objects: the post");
    ExpectPixel(materialImage, kStrip, {0, 1, 0, 1}, "materials: the strip");
    ExpectPixel(materialImage, kPost, {1, 0, 0, 1}, "materials: the post");
    for (LWRenderChannelPuzzleMatte* channel : {objects, byMaterial})
        channel->DetachAllBlockSinks();
    LW_RenderChannel_SetNumPuzzleMattes(0);
}

} // namespace
