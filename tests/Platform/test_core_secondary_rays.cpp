// The core's secondary rays: rays from any point that see every traced primitive, the tangent
// frames of hit triangles from their UVs, and what glossy and transmitted rays of shaded hits see.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/bsdf.h"
#include "../../SourceCode/Platform/lwcore/src/shade.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

LWMatrix4x4 Translation(float x, float y, float z = 0)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

void ExpectVector(const LWVector3& v, float x, float y, float z, const char* what, float tolerance = 1e-4f)
{
    EXPECT_NEAR(v.x, x, tolerance) << what;
    EXPECT_NEAR(v.y, y, tolerance) << what;
    EXPECT_NEAR(v.z, z, tolerance) << what;
}

class CoreSecondaryRays : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        // Orthographic along +z from z = -10 over world x, y in [-4, 4].
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(kSide), 0, -1);
        camera->SetAspect(1.0f, -1);
        camera->SetTransform(Translation(0, 0, -10), -1);
        grey = Material("grey", "Architectural");
    }
    void TearDown() override
    {
        shading.reset();
        traced.reset();
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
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

    // A material whose surface is a node of the class; the surface is returned.
    LWMaterial* Material(const char* name, const char* cls, LWShaderNode** surface = nullptr)
    {
        LWMaterial* m = LW_Material_Get(name);
        LWShaderNode* shader = Node((std::string(name) + ".surface").c_str(), cls);
        m->SetSurfaceShader(shader, true, true, 1);
        materials.push_back(m);
        if (surface)
            *surface = shader;
        return m;
    }
    LWShaderNode* Node(const char* name, const char* cls)
    {
        LWShaderNode* n = LW_ShaderNode_Get(name, cls);
        EXPECT_NE(n, nullptr) << cls;
        nodes.push_back(n);
        return n;
    }

    // A quad of the four corners with texture coordinates uv (u, v per corner), listed in the scene.
    LWMesh* UVQuad(const char* name, LWMaterial* material, const float corners[4][3], const float uv[4][2])
    {
        LWMesh* mesh = LW_Mesh_New(name);
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        layout->Setup(true, 1, false, name, &material, 1);
        EXPECT_EQ(layout->GetVertexSize(), 24u);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        EXPECT_TRUE(mesh->BeginPrimitives(1));
        float r[4][6];
        for (int c = 0; c < 4; ++c) {
            const float v[6] = {corners[c][0], corners[c][1], corners[c][2], uv[c][0], uv[c][1], 0};
            std::memcpy(r[c], v, sizeof v);
        }
        EXPECT_TRUE(mesh->AddQuad(r[0], r[1], r[2], r[3], nullptr, 0, 1, 2, 3, 0));
        EXPECT_TRUE(mesh->EndPrimitives(0));
        scene->AddMesh(mesh);
        return mesh;
    }
    // A wall of half side h at depth z facing the camera (normal -z), positions only.
    LWMesh* Wall(const char* name, LWMaterial* material, float z, float h = 4.0f)
    {
        const float p[4][3] = {{-h, -h, z}, {-h, h, z}, {h, h, z}, {h, -h, z}};
        LWMesh* mesh = NewPositionQuad(name, material, p);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }

    // A material of class "Material" with its floats and colours set.
    LWMaterial* Surface(const char* name, std::vector<std::pair<const char*, float>> floats,
                        std::vector<std::pair<const char*, LWVector4>> colors = {}, LWShaderNode** node = nullptr)
    {
        LWShaderNode* m = nullptr;
        LWMaterial* material = Material(name, "Material", &m);
        for (const auto& [param, value] : floats)
            EXPECT_EQ(m->SetParameterFloat(m->GetParameterIndex(param), value), 1) << param;
        for (const auto& [param, value] : colors)
            EXPECT_EQ(m->SetParameterFloat4(m->GetParameterIndex(param), value), 1) << param;
        if (node)
            *node = m;
        return material;
    }
    LWMaterial* Mirror(const char* name, LWShaderNode** node = nullptr)
    {
        return Surface(name, {{"diffuse_weight", 0}, {"refl_metalness", 1}, {"refl_roughness", 0}}, {}, node);
    }
    LWMaterial* Glass(const char* name)
    {
        return Surface(name, {{"refl_weight", 0}, {"refr_weight", 1}});
    }
    LWMaterial* Diffuse(const char* name, LWVector4 color)
    {
        return Surface(name, {{"refl_weight", 0}}, {{"diffuse_color", color}});
    }
    // A square of half side h in the plane z, facing the camera (-z) or away from it (+z).
    LWMesh* Sheet(const char* name, LWMaterial* material, float z, float h, bool towardCamera = true)
    {
        const float front[4][3] = {{-h, -h, z}, {-h, h, z}, {h, h, z}, {h, -h, z}};
        const float back[4][3] = {{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}};
        LWMesh* mesh = NewPositionQuad(name, material, towardCamera ? front : back);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }
    // The render options with these trace depths (the catalogue's defaults besides).
    static void Depths(std::vector<std::pair<const char*, unsigned>> depths)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        for (const auto& [name, value] : depths)
            options->SetUInt(name, value);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    static void Unseen(LWMesh* mesh)
    {
        mesh->SetCachedMeshFlags(LW_CachedMeshFlag_Set(LW_CachedMeshFlag_Defaults(), "MESHFLAG_PRIMARYRAYVISIBLE", false));
    }
    // A distant light of intensity 1 shining along +z (toward the camera's view) or -z, casting no
    // shadows.
    void DistantLight(bool alongView)
    {
        LWLight* light = LW_Light_New(("sun" + std::to_string(lights.size())).c_str(), "");
        lights.push_back(light);
        ASSERT_TRUE(light->SetType("LW_LT_INFINITE"));
        LWMatrix4x4 m;
        if (!alongView)
            m.m[0][0] = -1, m.m[2][2] = -1; // half a turn about y
        light->SetTransform(m, -1);
        LWShaderNode* s = LW_ShaderNode_Get((std::string(light->GetName()) + ".shader").c_str(), "Light");
        ASSERT_NE(s, nullptr);
        s->SetParameterBool(s->GetParameterIndex("shadow"), false);
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
    }
    // The shading of the camera hit at world (x, y), from a fresh trace of the scene.
    lwcore::ShadeComponents ShadeAt(float x, float y)
    {
        shading.reset();
        Trace();
        shading = std::make_unique<lwcore::SceneLights>(*scene, warnings, traced.get());
        const lwcore::TraceHit hit = traced->Trace(x + 4.0f, 4.0f - y, 0.5f);
        EXPECT_TRUE(hit.hit);
        return hit.hit ? shading->ShadeAll(*traced, hit, false) : lwcore::ShadeComponents();
    }
    // A PNG of w x h pixels coloured by a function of the pixel.
    std::string Png(const std::string& name, int w, int h, LWVector3 (*color)(int x, int y, int w, int h))
    {
        if (dir.empty()) {
            dir = std::filesystem::temp_directory_path() / ("lw-secondary-" + std::to_string(getpid()));
            std::filesystem::create_directories(dir);
        }
        std::vector<uint8_t> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const LWVector3 c = color(x, y, w, h);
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

    const lwcore::TracedScene& Trace()
    {
        shading.reset();
        traced.reset();
        records.clear();
        traced = std::make_unique<lwcore::TracedScene>(*camera, *scene, warnings, records);
        EXPECT_TRUE(traced->CanHit());
        return *traced;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* grey = nullptr;
    std::vector<LWMaterial*> materials;
    std::vector<LWShaderNode*> nodes;
    std::vector<LWMesh*> meshes;
    std::vector<LWMeshInstance*> instances;
    std::vector<LWLight*> lights;
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::TracedScene> traced;
    std::unique_ptr<lwcore::SceneLights> shading;
    std::filesystem::path dir;
};

void ExpectColor(const LWVector3& c, LWVector3 want, const char* what, float tolerance = 2e-3f)
{
    ExpectVector(c, want.x, want.y, want.z, what, tolerance);
}
void ExpectColor(const LWVector4& c, LWVector3 want, const char* what, float tolerance = 2e-3f)
{
    ExpectVector({c.x, c.y, c.z}, want.x, want.y, want.z, what, tolerance);
}

// A ray from any point finds the first surface along it, the distance along the ray as its z,
// skipping the surface it starts on; geometry the camera does not see is hit all the same.
TEST_F(CoreSecondaryRays, TraceRayFindsTheFirstHitAlongTheRayFromAnyOrigin)
{
    LWMaterial* back = Material("back", "Architectural");
    Wall("front", grey, 0.0f);
    LWMesh* behind = Wall("behind", back, 5.0f, 8.0f);
    behind->SetCachedMeshFlags(LW_CachedMeshFlag_Set(LW_CachedMeshFlag_Defaults(), "MESHFLAG_PRIMARYRAYVISIBLE", false));
    const lwcore::TracedScene& t = Trace();

    struct Case {
        const char* what;
        LWVector3 origin, direction;
        bool hit;
        float z;
        const LWMaterial* material;
    };
    const float s = std::sqrt(0.5f);
    const Case cases[] = {
        {"onto the front wall", {1, 1, -10}, {0, 0, 1}, true, 10.0f, grey},
        {"leaving the front wall's surface", {1, 1, 0}, {0, 0, 1}, true, 5.0f, back},
        {"slanted past the front wall", {0, 0, 0}, {s, 0, s}, true, 5.0f / s, back},
        {"from behind, onto the front wall's back", {0, 0, 4}, {0, 0, -1}, true, 4.0f, grey},
        {"away from everything", {0, 0, -10}, {0, 0, -1}, false, 0.0f, nullptr},
        {"beside the walls", {20, 0, -10}, {0, 0, 1}, false, 0.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const lwcore::TraceHit hit = t.TraceRay(c.origin, c.direction, 0.5f);
        ASSERT_EQ(hit.hit, c.hit);
        if (!c.hit)
            continue;
        EXPECT_NEAR(hit.z, c.z, 1e-3);
        ExpectVector(hit.world, c.origin.x + c.direction.x * c.z, c.origin.y + c.direction.y * c.z,
                     c.origin.z + c.direction.z * c.z, "world");
        ExpectVector(hit.direction, c.direction.x, c.direction.y, c.direction.z, "direction");
        EXPECT_EQ(hit.material, c.material);
        EXPECT_NEAR(std::fabs(hit.normal.z), 1.0f, 1e-5);
        EXPECT_FLOAT_EQ(hit.time, 0.5f);
    }
    // What needs leaves out stays at its default.
    const lwcore::TraceHit bare = t.TraceRay({1, 1, -10}, {0, 0, 1}, 0.0f, 0);
    ASSERT_TRUE(bare.hit);
    EXPECT_EQ(bare.material, nullptr);
    ExpectVector(bare.normal, 0, 0, 0, "normal left out");
}

// An instance is hit where it is placed, naming itself and its mesh's material.
TEST_F(CoreSecondaryRays, TraceRayHitsMeshInstancesWhereTheyArePlaced)
{
    const float p[4][3] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
    LWMesh* shared = NewPositionQuad("shared", grey, p);
    meshes.push_back(shared);
    scene->AddMesh(shared);
    for (float x : {-2.0f, 2.0f}) {
        LWMeshInstance* instance = LW_MeshInstance_New();
        instances.push_back(instance);
        instance->SetMesh(shared, -1, true);
        instance->SetTransform(Translation(x, 0, 3), 0);
        scene->AddMeshInstance(instance);
    }
    const lwcore::TracedScene& t = Trace();
    const lwcore::TraceHit right = t.TraceRay({2, 0, 0}, {0, 0, 1}, 0.0f);
    ASSERT_TRUE(right.hit);
    EXPECT_EQ(right.instance, 1);
    EXPECT_NEAR(right.z, 3.0f, 1e-4);
    EXPECT_EQ(right.material, grey);
    EXPECT_FALSE(t.TraceRay({0, 0, 0}, {0, 0, 1}, 0.0f).hit);
}

// The frame follows the UVs' directions over the surface, unit length whatever their scale, and
// stays perpendicular to the normal and to each other where the UVs are sheared.
TEST_F(CoreSecondaryRays, TangentFrameFollowsTheTextureCoordinates)
{
    const float p[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    struct Case {
        const char* what;
        float uv[4][2];
        LWVector3 dpdu, dpdv;
    };
    const Case cases[] = {
        {"u right, v up", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {1, 0, 0}, {0, 1, 0}},
        {"scaled by 4", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {1, 0, 0}, {0, 1, 0}},
        {"u left (mirrored)", {{1, 0}, {1, 1}, {0, 1}, {0, 0}}, {-1, 0, 0}, {0, 1, 0}},
        {"u up, v left (turned)", {{0, 1}, {1, 1}, {1, 0}, {0, 0}}, {0, 1, 0}, {-1, 0, 0}},
        // u = (x + y) / 4, v = y / 4: dpdu runs along x, dpdv leans left and is made perpendicular.
        {"sheared", {{-2, -1}, {0, 1}, {2, 1}, {0, -1}}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UVQuad("q", grey, p, c.uv);
        const lwcore::TracedScene& t = Trace();
        // Both triangles of the quad.
        for (const LWVector3 origin : {LWVector3{-2, 1, -10}, LWVector3{2, -1, -10}}) {
            const lwcore::TraceHit hit = t.TraceRay(origin, {0, 0, 1}, 0.0f);
            ASSERT_TRUE(hit.hit);
            LWVector3 dpdu, dpdv;
            ASSERT_TRUE(t.TangentFrame(hit, -1, dpdu, dpdv));
            ExpectVector(dpdu, c.dpdu.x, c.dpdu.y, c.dpdu.z, "dpdu");
            ExpectVector(dpdv, c.dpdv.x, c.dpdv.y, c.dpdv.z, "dpdv");
            // The channel by its index gives the same frame.
            LWVector3 u2, v2;
            ASSERT_TRUE(t.TangentFrame(hit, t.FindAttribute(hit.mesh, "uv"), u2, v2));
            ExpectVector(u2, dpdu.x, dpdu.y, dpdu.z, "by index");
        }
        traced.reset();
        scene->RemoveAllMeshes();
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        meshes.clear();
    }
}

// A placed mesh's frame turns with its instance; a mesh without UVs, UVs that collapse to a line
// and a channel index the mesh does not have give no frame.
TEST_F(CoreSecondaryRays, TangentFrameIsInWorldSpaceAndRefusedWithoutUsableUVs)
{
    const float p[4][3] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    LWMesh* placed = UVQuad("placed", grey, p, uv);
    LWMeshInstance* instance = LW_MeshInstance_New();
    instances.push_back(instance);
    instance->SetMesh(placed, -1, true);
    // A quarter turn about z (x to y), at x = 3.
    LWMatrix4x4 turn;
    turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;
    turn.m[3][0] = 3;
    instance->SetTransform(turn, 0);
    scene->AddMeshInstance(instance);
    const float q[4][3] = {{-3.5f, -1, 0}, {-3.5f, 1, 0}, {-1.5f, 1, 0}, {-1.5f, -1, 0}};
    const float line[4][2] = {{0, 0}, {0.5f, 0.5f}, {1, 1}, {0.5f, 0.5f}};
    UVQuad("line", grey, q, line);
    const float r[4][3] = {{-1, 2, 0}, {-1, 3, 0}, {1, 3, 0}, {1, 2, 0}};
    LWMesh* bare = NewPositionQuad("bare", grey, r);
    meshes.push_back(bare);
    scene->AddMesh(bare);
    const lwcore::TracedScene& t = Trace();

    LWVector3 dpdu, dpdv;
    const lwcore::TraceHit turned = t.TraceRay({3, 0.5f, -10}, {0, 0, 1}, 0.0f);
    ASSERT_TRUE(turned.hit);
    ASSERT_EQ(turned.instance, 0);
    ASSERT_TRUE(t.TangentFrame(turned, -1, dpdu, dpdv));
    ExpectVector(dpdu, 0, 1, 0, "turned dpdu");
    ExpectVector(dpdv, -1, 0, 0, "turned dpdv");
    EXPECT_FALSE(t.TangentFrame(turned, 7, dpdu, dpdv));

    const lwcore::TraceHit collapsed = t.TraceRay({-2.5f, 0.5f, -10}, {0, 0, 1}, 0.0f);
    ASSERT_TRUE(collapsed.hit);
    EXPECT_FALSE(t.TangentFrame(collapsed, -1, dpdu, dpdv));

    const lwcore::TraceHit none = t.TraceRay({0, 2.5f, -10}, {0, 0, 1}, 0.0f);
    ASSERT_TRUE(none.hit);
    EXPECT_FALSE(t.TangentFrame(none, -1, dpdu, dpdv));
    EXPECT_FALSE(t.TangentFrame(lwcore::TraceHit(), -1, dpdu, dpdv));
}

// A mirror facing the camera sees the lit wall behind the camera (hidden from it), as the wall
// shows lit: the reflection holds the wall's direct light, not the black of a blocked ray. A
// light's emitter shown to the camera and lying in front of the wall shows instead.
TEST_F(CoreSecondaryRays, AMirrorSeesALitWallAndAnEmitterInFrontOfIt)
{
    Sheet("mirror", Mirror("mirror"), 0.0f, 4.0f);
    const LWVector3 wall{0.8f, 0.2f, 0.1f};
    Unseen(Sheet("wall", Diffuse("wall", {wall.x, wall.y, wall.z, 1}), -5.0f, 8.0f, false));
    DistantLight(false);
    // A rectangle of radiance 3 over x in [-3.5, -1.5] at z = -3, shining toward the mirror.
    LWLight* area = LW_Light_New("area", "");
    lights.push_back(area);
    ASSERT_TRUE(area->SetType("LW_LT_AREA"));
    ASSERT_TRUE(area->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
    area->SetAreaSize(2.0f, 1.6f, 1);
    area->SetValueE(1.0f);
    area->SetValueF(true);
    area->SetTransform(Translation(-2.5f, 0, -3), -1);
    LWShaderNode* emitter = Node("area.shader", "Light");
    emitter->SetParameterFloat(emitter->GetParameterIndex("intensity"), 3.0f);
    emitter->SetParameterBool(emitter->GetParameterIndex("shadow"), false);
    area->SetShader(emitter);
    scene->AddLight(area);

    const lwcore::ShadeComponents c = ShadeAt(0.5f, 0.5f);
    ExpectColor(c.main, wall, "main");
    ExpectColor(c.reflectionRaw, wall, "reflection raw");
    ExpectColor(c.reflectionTint, {1, 1, 1}, "reflection tint");
    ExpectColor(c.reflection, wall, "reflection");
    ExpectColor(c.diffuse, {0, 0, 0}, "diffuse");
    ExpectColor(ShadeAt(-2.5f, 0.5f).main, {3, 3, 3}, "the emitter");
}

// A camera ray through both faces of a thin transparent box reaches the wall behind it and shows
// the wall's light in Main and in the refraction, none of it in the reflection.
TEST_F(CoreSecondaryRays, ATransparentThinBoxShowsTheWallBehindIt)
{
    LWMaterial* glass = Glass("glass");
    Sheet("box front", glass, 0.0f, 2.0f);
    Sheet("box back", glass, 1.0f, 2.0f, false);
    const LWVector3 wall{0.2f, 0.6f, 0.3f};
    Sheet("wall", Diffuse("wall", {wall.x, wall.y, wall.z, 1}), 3.0f, 8.0f);
    DistantLight(true);
    const lwcore::ShadeComponents c = ShadeAt(0.5f, -0.5f);
    ExpectColor(c.main, wall, "main");
    ExpectColor(c.refractionRaw, wall, "refraction raw");
    ExpectColor(c.refractionTint, {1, 1, 1}, "refraction tint");
    ExpectColor(c.reflection, {0, 0, 0}, "reflection");
    ExpectColor(c.diffuse, {0, 0, 0}, "diffuse");
    // Beside the box the wall is lit directly.
    ExpectColor(ShadeAt(3.5f, 3.5f).main, wall, "the wall itself");
}

// Transmitted rays along a chain reach the wall behind as many sheets as the refraction and
// combined depths allow; behind one sheet more the wall is not traced and shows black.
TEST_F(CoreSecondaryRays, ChainsOfRaysEndAfterTheDepthLimit)
{
    LWMaterial* glass = Glass("glass");
    const LWVector3 wall{0.5f, 0.4f, 0.3f};
    LWMaterial* lit = Diffuse("wall", {wall.x, wall.y, wall.z, 1});
    DistantLight(true);
    struct Case {
        unsigned refraction, combined;
        int sheets;
        LWVector3 seen;
    };
    const Case cases[] = {{4, 6, 4, wall}, {4, 6, 5, {0, 0, 0}}, {6, 4, 4, wall}, {6, 4, 5, {0, 0, 0}},
                          {6, 6, 6, wall}, {6, 6, 7, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sheets) + " sheets, depths " + std::to_string(c.refraction) + " and " +
                     std::to_string(c.combined));
        Depths({{"MaxTraceDepthRefraction", c.refraction}, {"MaxTraceDepthCombined", c.combined}});
        for (int i = 0; i < c.sheets; ++i)
            Sheet(("sheet" + std::to_string(i)).c_str(), glass, float(i), 2.0f);
        Sheet("wall", lit, float(c.sheets) + 1.0f, 8.0f);
        ExpectColor(ShadeAt(0.5f, 0.5f).main, c.seen, "main");
        shading.reset();
        traced.reset();
        scene->RemoveAllMeshes();
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        meshes.clear();
    }
}

// Two facing mirrors, the one behind the camera's view glowing: each ray that meets it brings its
// glow, so the picture shows it once per two reflections the depth allows. At depth 2 the third
// reflection is not traced; at 6 it and the fifth are.
TEST_F(CoreSecondaryRays, FacingMirrorsReflectAsDeepAsTheReflectionDepth)
{
    Sheet("front", Mirror("front mirror"), 2.0f, 8.0f);
    LWShaderNode* glow = nullptr;
    Unseen(Sheet("back", Mirror("back mirror", &glow), -2.0f, 8.0f, false));
    const LWVector3 e{0.25f, 0.5f, 0.125f};
    ASSERT_EQ(glow->SetParameterFloat4(glow->GetParameterIndex("emission_color"), {e.x, e.y, e.z, 1}), 1);
    struct Case {
        unsigned reflection, combined;
        float times;
    };
    for (const Case& c : {Case{1, 6, 1}, Case{2, 6, 1}, Case{3, 6, 2}, Case{6, 6, 3}, Case{6, 2, 1}}) {
        SCOPED_TRACE("depths " + std::to_string(c.reflection) + " and " + std::to_string(c.combined));
        Depths({{"MaxTraceDepthReflection", c.reflection}, {"MaxTraceDepthCombined", c.combined}});
        ExpectColor(ShadeAt(0.5f, 0.5f).main, {e.x * c.times, e.y * c.times, e.z * c.times}, "main");
    }
}

// A mirror's rays that leave the scene see its material's environment: the lat-long image turned
// by the placement and scaled by the reflection intensity; a mirror without one sees the global
// environment.
TEST_F(CoreSecondaryRays, AMaterialEnvironmentIsWhatAMirrorsMissesSee)
{
    // Four bands of a quarter of the image each: red around its middle (looking along -z),
    // yellow toward -x, white toward +x and blue around the back (+z).
    const std::string path = Png("env.png", 64, 32, [](int x, int, int w, int) {
        const int band = ((x * 8 / w + 1) % 8) / 2;
        const LWVector3 colors[4] = {{0, 0, 1}, {1, 1, 0}, {1, 0, 0}, {1, 1, 1}};
        return colors[band];
    });
    LWMaterial* withEnvironment = Mirror("mirror with environment");
    LWShaderNode* environment = Node("mirror.environment", "Environment");
    LWTexture* image = LW_Texture_Get(path.c_str());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(environment->SetParameterTexture(environment->GetParameterIndex("tex0"), image), 1);
    LW_Texture_Release(image);
    withEnvironment->SetFlagShader("LW_SF_ENVIRONMENT", environment, 0);
    const float leftHalf[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {0, 4, 0}, {0, -4, 0}};
    LWMesh* left = NewPositionQuad("left", withEnvironment, leftHalf);
    meshes.push_back(left);
    scene->AddMesh(left);
    const float rightHalf[4][3] = {{0, -4, 0}, {0, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    LWMesh* right = NewPositionQuad("right", Mirror("plain mirror"), rightHalf);
    meshes.push_back(right);
    scene->AddMesh(right);
    LWShaderNode* global = Node("global.environment", "EnvThru");
    global->SetParameterFloat4(global->GetParameterIndex("color"), LWVector4{0, 0.5f, 0, 1});
    LW_Renderer_SetGlobalEnvironmentShader(global, LWVector4{});

    // Turns about y; the quarter turn takes the direction as a row vector: -z becomes -x.
    LWMatrix4x4 halfTurn, quarterTurn;
    halfTurn.m[0][0] = -1, halfTurn.m[2][2] = -1;
    quarterTurn.m[0][0] = 0, quarterTurn.m[0][2] = -1, quarterTurn.m[2][0] = 1, quarterTurn.m[2][2] = 0;
    struct Case {
        const char* what;
        LWMatrix4x4 placement;
        float intensity;
        LWVector3 seen;
    };
    const Case cases[] = {
        {"as placed", LWMatrix4x4(), 1.0f, {1, 0, 0}},
        {"turned half round", halfTurn, 1.0f, {0, 0, 1}},
        {"turned a quarter", quarterTurn, 1.0f, {1, 1, 0}},
        {"at half intensity", LWMatrix4x4(), 0.5f, {0.5f, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        environment->SetParameterMatrix(environment->GetParameterIndex("placementMatrix"), c.placement);
        environment->SetParameterFloat(environment->GetParameterIndex("reflection_intensity"), c.intensity);
        ExpectColor(ShadeAt(-2.5f, 0.5f).main, c.seen, "with its environment", 5e-3f);
        ExpectColor(ShadeAt(2.5f, 0.5f).main, {0, 0.5f, 0}, "the global environment");
    }
}

// A normal map's normal, tilted 60 degrees off the surface's, takes half the light of a distant
// light along the surface's normal; a mirror whose map tilts it 22.5 degrees reflects the view 45
// degrees aside, onto an emitting wall its unbumped reflection misses.
TEST_F(CoreSecondaryRays, ABumpedNormalLightsTheSurfaceAndTurnsItsRays)
{
    const float p[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    LWShaderNode* surface = nullptr;
    LWMaterial* white = Surface("white", {{"refl_weight", 0}}, {{"diffuse_color", {1, 1, 1, 1}}}, &surface);
    UVQuad("quad", white, p, uv);
    DistantLight(true);
    ExpectColor(ShadeAt(0.5f, 0.5f).main, {1, 1, 1}, "flat");

    // Tangent-space normals encoded as colours, 0.5 for 0.
    const auto encoded = [](float degrees) {
        const float a = degrees * 3.14159265f / 180.0f;
        return LWVector3{0.5f + 0.5f * std::sin(a), 0.5f, 0.5f + 0.5f * std::cos(a)};
    };
    LWShaderNode* bump = Node("white.bump", "BumpMap");
    ASSERT_EQ(bump->SetParameterInt(bump->GetParameterIndex("inputType"), 1), 1);
    ASSERT_EQ(bump->SetParameterFloat3(bump->GetParameterIndex("input"), encoded(60.0f)), 1);
    ASSERT_EQ(surface->SetParameterNode(surface->GetParameterIndex("bump_input"), bump, "out"), 1);
    ExpectColor(ShadeAt(0.5f, 0.5f).main, {0.5f, 0.5f, 0.5f}, "tilted 60 degrees", 5e-3f);

    // The mirror: an emitting wall in the plane x = 2, beside the mirror's unbumped reflections.
    shading.reset();
    traced.reset();
    scene->RemoveAllMeshes();
    LW_Mesh_Delete(meshes.back());
    meshes.pop_back();
    LWShaderNode* mirror = nullptr;
    UVQuad("mirror", Mirror("mirror", &mirror), p, uv);
    const float side[4][3] = {{2, -8, -8}, {2, -8, -0.5f}, {2, 8, -0.5f}, {2, 8, -8}};
    LWMesh* wall = NewPositionQuad("wall", Surface("glow", {{"diffuse_weight", 0}, {"refl_weight", 0}},
                                                   {{"emission_color", {0.3f, 0.7f, 0.9f, 1}}}),
                                   side);
    meshes.push_back(wall);
    scene->AddMesh(wall);
    Unseen(wall);
    ExpectColor(ShadeAt(-0.5f, 0.5f).main, {0, 0, 0}, "flat mirror");
    LWShaderNode* tilt = Node("mirror.bump", "BumpMap");
    tilt->SetParameterInt(tilt->GetParameterIndex("inputType"), 1);
    tilt->SetParameterFloat3(tilt->GetParameterIndex("input"), encoded(22.5f));
    ASSERT_EQ(mirror->SetParameterNode(mirror->GetParameterIndex("bump_input"), tilt, "out"), 1);
    ExpectColor(ShadeAt(-0.5f, 0.5f).main, {0.3f, 0.7f, 0.9f}, "bumped mirror", 5e-3f);

    // A clear coat over black turns its reflections about its own bump.
    shading.reset();
    traced.reset();
    scene->RemoveAllMeshes();
    scene->AddMesh(wall);
    LWShaderNode* coat = nullptr;
    LWMesh* coated = UVQuad("coated", Surface("coated", {{"diffuse_weight", 0}, {"refl_weight", 0}, {"coat_weight", 1},
                                                          {"coat_ior", 10}}, {}, &coat),
                            p, uv);
    ASSERT_NE(coated, nullptr);
    EXPECT_EQ(ShadeAt(-0.5f, 0.5f).reflection.x, 0.0f) << "the flat coat misses the wall";
    LWShaderNode* coatTilt = Node("coated.bump", "BumpMap");
    coatTilt->SetParameterInt(coatTilt->GetParameterIndex("inputType"), 1);
    coatTilt->SetParameterFloat3(coatTilt->GetParameterIndex("input"), encoded(22.5f));
    ASSERT_EQ(coat->SetParameterNode(coat->GetParameterIndex("coat_bump_input"), coatTilt, "out"), 1);
    shading.reset();
    traced.reset();
    const lwcore::ShadeComponents bumped = ShadeAt(-0.5f, 0.5f);
    EXPECT_GT(bumped.reflection.z, 0.2f) << "the bumped coat sees the wall";
    EXPECT_NEAR(bumped.reflection.x / bumped.reflection.z, 0.3f / 0.9f, 1e-3f);
}

} // namespace

// Point-like lights, which no sampled ray meets, still give glossy layers their highlight: peaked
// the more the smoother the layer, none for a mirror, none from behind, and part of Main.
TEST_F(CoreSecondaryRays, PointLikeLightsGiveGlossyLayersAHighlight)
{
    float peak[3] = {0, 0, 0};
    const float roughness[3] = {0.3f, 0.6f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        shading.reset();
        traced.reset();
        scene->RemoveAllMeshes();
        const std::string name = "gloss" + std::to_string(i);
        LWMaterial* gloss =
            Surface(name.c_str(), {{"diffuse_weight", 0}, {"refl_metalness", 1}, {"refl_roughness", roughness[i]}});
        Sheet(name.c_str(), gloss, 0.0f, 4.0f);
        if (i == 0)
            DistantLight(true);
        const lwcore::ShadeComponents c = ShadeAt(0.5f, 0.5f);
        peak[i] = c.specular.x;
        ExpectColor(c.main, {c.diffuse.x + c.specular.x + c.reflection.x, c.diffuse.y + c.specular.y + c.reflection.y,
                             c.diffuse.z + c.specular.z + c.reflection.z},
                    "Main holds the highlight");
    }
    EXPECT_GT(peak[0], 1.0f) << "a facing light's highlight on a fairly smooth metal is brighter than diffuse";
    EXPECT_GT(peak[1], 0.0f);
    EXPECT_LT(peak[1], peak[0]) << "a rougher layer spreads its highlight";
    EXPECT_EQ(peak[2], 0.0f) << "a mirror shows a point-like light as a point of no size";

    // The light from behind the sheet gives no highlight.
    scene->RemoveAllLights();
    DistantLight(false);
    shading.reset();
    traced.reset();
    scene->RemoveAllMeshes();
    Sheet("behind", Surface("behind", {{"diffuse_weight", 0}, {"refl_metalness", 1}, {"refl_roughness", 0.3f}}), 0.0f,
          4.0f);
    EXPECT_EQ(ShadeAt(0.5f, 0.5f).specular.x, 0.0f);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The published isotropic forms of a glossy lobe's highlight, seen head-on and lit from theta
// off the normal (radiance per unit of the light's intensity): D(h) G1(light) / 4 for Beckmann
// and GGX of width alpha along the light's plane (the normalisation's alpha x alpha2 for an
// anisotropic one), and the Ashikhmin-Shirley form of the Phong exponent 2 / alpha^2 - 2.
double Highlight(int model, double alpha, double alpha2, double theta)
{
    const double th = theta / 2, t2 = std::tan(th) * std::tan(th), c4 = std::pow(std::cos(th), 4);
    const double tl = std::tan(theta);
    if (model == 2) {
        const double n = 2 / (alpha * alpha) - 2;
        return (n + 1) / (8 * kPi) * std::pow(std::cos(th), n) / std::cos(th) * std::cos(theta);
    }
    if (model == 0) {
        const double d = std::exp(-t2 / (alpha * alpha)) / (kPi * alpha * alpha2 * c4);
        double g1 = 1;
        if (tl > 0) {
            const double a = 1 / (alpha * tl);
            g1 = 1 / (1 + (std::erf(a) - 1) / 2 + std::exp(-a * a) / (2 * a * std::sqrt(kPi)));
        }
        return d * g1 / 4;
    }
    const double q = 1 + t2 / (alpha * alpha);
    const double d = 1 / (kPi * alpha * alpha2 * c4 * q * q);
    return d * 2 / (1 + std::sqrt(1 + alpha * alpha * tl * tl)) / 4;
}

} // namespace

// An infinite light tilted by degrees off the camera's axis, toward +x (acrossX) or +y.
static void TiltedLight(LWScene* scene, std::vector<LWLight*>& lights, float degrees, bool acrossX)
{
    LWLight* light = LW_Light_New(("tilted" + std::to_string(lights.size())).c_str(), "");
    lights.push_back(light);
    ASSERT_TRUE(light->SetType("LW_LT_INFINITE"));
    const float a = degrees * float(kPi / 180.0), c = std::cos(a), s = std::sin(a);
    LWMatrix4x4 m;
    if (acrossX)
        m.m[0][0] = c, m.m[0][2] = -s, m.m[2][0] = s, m.m[2][2] = c;
    else
        m.m[1][1] = c, m.m[1][2] = -s, m.m[2][1] = s, m.m[2][2] = c;
    light->SetTransform(m, -1);
    LWShaderNode* shader = LW_ShaderNode_Get((std::string(light->GetName()) + ".shader").c_str(), "Light");
    ASSERT_NE(shader, nullptr);
    shader->SetParameterBool(shader->GetParameterIndex("shadow"), false);
    light->SetShader(shader);
    LW_ShaderNode_Release(shader);
    scene->AddLight(light);
}

// A white metal seen head-on under an infinite light tilted off its normal shows the highlight
// of the distribution its "refl_brdf" names: Beckmann, GGX and Ashikhmin-Shirley each by its
// published form, within 2 %, from the peak out into the tails where they part. A legacy
// reflection layer of full strength shows the same by its own "refl_brdf".
TEST_F(CoreSecondaryRays, TheReflectionsDistributionShapesItsHighlight)
{
    struct Case {
        int brdf;
        float roughness, degrees;
        bool layer = false;
    };
    const Case cases[] = {{0, 0.5f, 0.0f},  {0, 0.5f, 40.0f}, {0, 0.5f, 60.0f}, {0, 0.3f, 20.0f},
                          {1, 0.5f, 0.0f},  {1, 0.5f, 40.0f}, {1, 0.5f, 60.0f}, {1, 0.3f, 20.0f},
                          {2, 0.5f, 0.0f},  {2, 0.5f, 40.0f}, {2, 0.5f, 60.0f}, {2, 0.3f, 20.0f},
                          {0, 0.5f, 60.0f, true}, {1, 0.5f, 60.0f, true}, {2, 0.5f, 60.0f, true}};
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("brdf " + std::to_string(c.brdf) + ", roughness " + std::to_string(c.roughness) + ", " +
                     std::to_string(c.degrees) + " degrees" + (c.layer ? ", legacy layer" : ""));
        shading.reset();
        traced.reset();
        scene->RemoveAllMeshes();
        scene->RemoveAllLights();
        const std::string name = "metal" + std::to_string(count++);
        LWShaderNode* node = nullptr;
        LWMaterial* metal = nullptr;
        if (c.layer) {
            metal = Material(name.c_str(), "KXLegacyReflection", &node);
            node->SetParameterFloat(node->GetParameterIndex("refl_roughness"), c.roughness);
        } else {
            metal = Surface(name.c_str(), {{"diffuse_weight", 0}, {"refl_metalness", 1},
                                           {"refl_roughness", c.roughness}},
                            {}, &node);
        }
        node->SetParameterInt(node->GetParameterIndex("refl_brdf"), c.brdf);
        Sheet(name.c_str(), metal, 0.0f, 4.0f);
        ASSERT_NO_FATAL_FAILURE(TiltedLight(scene, lights, c.degrees, true));
        const double alpha = double(c.roughness) * c.roughness;
        const double want = Highlight(c.brdf, alpha, alpha, c.degrees * kPi / 180.0);
        EXPECT_NEAR(ShadeAt(0.5f, 0.5f).specular.x, want, 0.02 * want);
    }
}

// An anisotropic GGX metal seen head-on: its highlight is the published form of width
// alpha / sqrt(1 - 0.9 a) along the tangent and alpha x sqrt(1 - 0.9 a) across it. The tangent
// is the mesh's tangent channel (carried through the mesh's transform into the world), else its
// UVs' u, and "refl_aniso_rotation" (degrees) turns it; a negative anisotropy stretches across.
TEST_F(CoreSecondaryRays, AnAnisotropicHighlightStretchesAlongTheMeshsTangent)
{
    const float roughness = 0.5f, aniso = 0.8f, degrees = 40.0f;
    const double alpha = double(roughness) * roughness, aspect = std::sqrt(1.0 - 0.9 * aniso);
    const double wide = alpha / aspect, narrow = alpha * aspect;
    // Quarter turn about z: the mesh's y runs along the world's -x.
    LWMatrix4x4 turn;
    turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;
    // The tangent runs along the object's y: a tangent channel there while the UVs' u runs along
    // x, else the UVs' u; a frame of the normal alone would lie along x.
    struct Case {
        const char* what;
        bool channel, turned; // the mesh placed by the quarter turn
        float aniso, rotation;
        bool acrossX;         // the light's tilt
        double along, across; // widths in the light's plane and across it
        bool layer = false;   // a legacy reflection layer instead of a Material
    };
    const Case cases[] = {
        {"channel, along", true, false, aniso, 0, false, wide, narrow},
        {"channel, across", true, false, aniso, 0, true, narrow, wide},
        {"channel through the transform", true, true, aniso, 0, true, wide, narrow},
        {"UVs, along", false, false, aniso, 0, false, wide, narrow},
        {"UVs, turned 90 degrees", false, false, aniso, 90, false, narrow, wide},
        {"negative, along", true, false, -aniso, 0, false, narrow, wide},
        {"isotropic", true, false, 0, 0, true, alpha, alpha},
        // A legacy layer's rotation is in turns.
        {"legacy layer, UVs turned a quarter", false, false, aniso, 0.25f, false, narrow, wide, true},
    };
    int count = 0;
    double seen[2] = {0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shading.reset();
        traced.reset();
        scene->RemoveAllMeshes();
        scene->RemoveAllLights();
        const std::string name = "brushed" + std::to_string(count++);
        LWShaderNode* node = nullptr;
        LWMaterial* metal = nullptr;
        if (c.layer) {
            metal = Material(name.c_str(), "KXLegacyReflection", &node);
            node->SetParameterFloat(node->GetParameterIndex("refl_roughness"), roughness);
        } else {
            metal = Surface(name.c_str(), {{"diffuse_weight", 0}, {"refl_metalness", 1}, {"refl_roughness", roughness}},
                            {}, &node);
        }
        node->SetParameterInt(node->GetParameterIndex("refl_brdf"), 1);
        node->SetParameterFloat(node->GetParameterIndex("refl_aniso"), c.aniso);
        node->SetParameterFloat(node->GetParameterIndex("refl_aniso_rotation"), c.rotation);
        LWMesh* mesh = LW_Mesh_New(name.c_str());
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(c.channel ? 3 : 2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        if (c.channel)
            layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_TANGENT", "LW_ATTRIBUTEUSAGETYPE_TANGENT", "T", true);
        layout->Setup(true, 1, false, name.c_str(), &metal, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&metal, 1);
        if (c.turned)
            mesh->SetTransform(turn, -1);
        const float p[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
        ASSERT_TRUE(mesh->BeginPrimitives(1));
        // Position, UVs (widened to three) and the packed tangent.
        float r[4][7];
        for (int k = 0; k < 4; ++k) {
            const float u = c.channel ? p[k][0] : p[k][1], v = c.channel ? p[k][1] : -p[k][0];
            LWTangent t;
            t.Set(0, 1, 0, 1);
            const float record[6] = {p[k][0], p[k][1], p[k][2], u / 8 + 0.5f, v / 8 + 0.5f, 0};
            std::memcpy(r[k], record, sizeof record);
            std::memcpy(&r[k][6], &t.packed, sizeof t.packed);
        }
        ASSERT_TRUE(mesh->AddQuad(r[0], r[1], r[2], r[3], nullptr, 0, 1, 2, 3, 0));
        ASSERT_TRUE(mesh->EndPrimitives(0));
        scene->AddMesh(mesh);
        ASSERT_NO_FATAL_FAILURE(TiltedLight(scene, lights, degrees, c.acrossX));
        const double want = Highlight(1, c.along, c.across, degrees * kPi / 180.0);
        const double got = ShadeAt(0.5f, 0.5f).specular.x;
        EXPECT_NEAR(got, want, 0.02 * want);
        if (count <= 2)
            seen[count - 1] = got;
    }
    EXPECT_GT(seen[0], 3.0 * seen[1]) << "the highlight reaches further along the tangent than across it";
}

// The sampled reflections of each distribution spread as its published density says: the mean
// squares of the reflected direction along the tangent and the bitangent, over stratified
// samples, against the same means integrated over the microfacet normals (visible normals for
// Beckmann and GGX, the half-vector density for Ashikhmin-Shirley), head-on and from 60 degrees.
TEST(GlossySampling, EachDistributionSpreadsItsRaysAsItsDensity)
{
    // The reflection about m, mirrored above the surface as the sampling does.
    const auto mirrored = [](const LWVector3& m, const LWVector3& wo) {
        const float d = 2.0f * (wo.x * m.x + wo.y * m.y + wo.z * m.z);
        return LWVector3{d * m.x - wo.x, d * m.y - wo.y, std::fabs(d * m.z - wo.z)};
    };
    struct Case {
        int model;
        float alphaT, alphaB, view; // degrees off the normal, toward +x
    };
    const Case cases[] = {{0, 0.3f, 0.1f, 0.0f}, {0, 0.3f, 0.1f, 60.0f}, {0, 0.1f, 0.25f, 60.0f},
                          {1, 0.3f, 0.1f, 0.0f}, {1, 0.3f, 0.1f, 60.0f}, {2, 0.3f, 0.1f, 0.0f},
                          {2, 0.3f, 0.1f, 60.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + ", alpha " + std::to_string(c.alphaT) + " x " +
                     std::to_string(c.alphaB) + ", view " + std::to_string(c.view));
        lwcore::GlossyLobe lobe;
        lobe.model = c.model, lobe.alphaT = c.alphaT, lobe.alphaB = c.alphaB;
        const double v = c.view * kPi / 180.0;
        const LWVector3 wo{float(std::sin(v)), 0.0f, float(std::cos(v))};
        double sampled[2] = {0, 0};
        constexpr int kStrata = 96;
        for (int i = 0; i < kStrata; ++i)
            for (int j = 0; j < kStrata; ++j) {
                const LWVector3 wi =
                    lwcore::SampleGlossy(lobe, wo, (i + 0.5f) / kStrata, (j + 0.5f) / kStrata);
                ASSERT_GT(wi.z, 0.0f);
                sampled[0] += double(wi.x) * wi.x, sampled[1] += double(wi.y) * wi.y;
            }
        // The density of normals m, per solid angle.
        const double at = c.alphaT, ab = c.alphaB;
        double lambda = 0;
        if (v > 0 && c.model != 2) {
            const double t = std::tan(v), a = 1 / (at * t); // the view lies along the tangent
            lambda = c.model == 0 ? (std::erf(a) - 1) / 2 + std::exp(-a * a) / (2 * a * std::sqrt(kPi))
                                  : (-1 + std::sqrt(1 + 1 / (a * a))) / 2;
        }
        const auto density = [&](double x, double y, double z) {
            const double sx = x / (at * z), sy = y / (ab * z), z4 = z * z * z * z;
            if (c.model == 2) {
                const double nu = 2 / (at * at) - 2, nv = 2 / (ab * ab) - 2, s2 = x * x + y * y;
                const double e = s2 > 0 ? (nu * x * x + nv * y * y) / s2 : nu;
                return std::sqrt((nu + 1) * (nv + 1)) / (2 * kPi) * std::pow(z, e);
            }
            const double d = c.model == 0 ? std::exp(-(sx * sx + sy * sy)) / (kPi * at * ab * z4)
                                          : 1 / (kPi * at * ab * z4 * std::pow(1 + sx * sx + sy * sy, 2));
            const double seen = std::max(0.0, double(wo.x) * x + double(wo.z) * z);
            return d * seen / (double(wo.z) * (1 + lambda) * 1.0);
        };
        double integral[2] = {0, 0}, total = 0;
        constexpr int kTheta = 1500, kPhi = 360;
        for (int i = 0; i < kTheta; ++i) {
            const double th = (i + 0.5) * (kPi / 2) / kTheta, st = std::sin(th), ct = std::cos(th);
            for (int j = 0; j < kPhi; ++j) {
                const double ph = (j + 0.5) * 2 * kPi / kPhi;
                const double x = st * std::cos(ph), y = st * std::sin(ph);
                const double w = density(x, y, ct) * st * (kPi / 2 / kTheta) * (2 * kPi / kPhi);
                const LWVector3 wi = mirrored({float(x), float(y), float(ct)}, wo);
                integral[0] += w * wi.x * wi.x, integral[1] += w * wi.y * wi.y, total += w;
            }
        }
        EXPECT_NEAR(total, 1.0, 0.01) << "the density integrates to one";
        for (int k = 0; k < 2; ++k) {
            const double want = integral[k] / total, got = sampled[k] / (kStrata * kStrata);
            EXPECT_NEAR(got, want, 0.05 * want) << (k ? "along the bitangent" : "along the tangent");
        }
    }
}

// The sampled reflections follow the tangent too: an anisotropic metal whose highlight stretches
// toward an emitting wall beside it (its UVs' u points there) sees the wall in many more of its
// rays than when its tangent is turned a quarter across.
TEST_F(CoreSecondaryRays, AnAnisotropicMetalsRaysSpreadAlongItsTangent)
{
    // The UVs' u runs along y (a frame of the normal alone would lie along x); the wall stands
    // at y = 2.
    const float p[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const float side[4][3] = {{-8, 2, -8}, {8, 2, -8}, {8, 2, -0.5f}, {-8, 2, -0.5f}};
    double seen[2] = {0, 0};
    for (int turned = 0; turned < 2; ++turned) {
        shading.reset();
        traced.reset();
        scene->RemoveAllMeshes();
        const std::string name = "brushed" + std::to_string(turned);
        LWShaderNode* node = nullptr;
        LWMaterial* metal = Surface(
            name.c_str(), {{"diffuse_weight", 0}, {"refl_metalness", 1}, {"refl_roughness", 0.5f}, {"refl_aniso", 0.8f}},
            {}, &node);
        node->SetParameterFloat(node->GetParameterIndex("refl_aniso_rotation"), turned ? 90.0f : 0.0f);
        UVQuad(name.c_str(), metal, p, uv);
        LWMesh* wall = NewPositionQuad((name + ".wall").c_str(),
                                       Surface((name + ".glow").c_str(), {{"diffuse_weight", 0}, {"refl_weight", 0}},
                                               {{"emission_color", {1, 1, 1, 1}}}),
                                       side);
        meshes.push_back(wall);
        scene->AddMesh(wall);
        Unseen(wall);
        ShadeAt(0.0f, -0.5f);
        // One ray a point, over a patch of points beside the wall.
        for (int i = 0; i < 24; ++i)
            for (int j = 0; j < 24; ++j) {
                const lwcore::TraceHit hit = traced->Trace(3.5f + i / 24.0f, 4.0f + j / 24.0f, 0.5f);
                ASSERT_TRUE(hit.hit);
                seen[turned] += shading->ShadeAll(*traced, hit, false).reflection.x / (24.0 * 24.0);
            }
    }
    EXPECT_GT(seen[0], 0.2);
    EXPECT_GT(seen[0], 3.0 * seen[1]) << "turned across: " << seen[1];
}
