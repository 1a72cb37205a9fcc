// The core's secondary rays: rays from any point that see every traced primitive, the tangent
// frames of hit triangles from their UVs, and what glossy and transmitted rays of shaded hits see.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

LWMatrix4x4 Translation(float x, float y, float z = 0)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

void ExpectVector(const LWVector3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4) << what;
    EXPECT_NEAR(v.y, y, 1e-4) << what;
    EXPECT_NEAR(v.z, z, 1e-4) << what;
}

class CoreSecondaryRays : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;

    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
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

    const lwcore::TracedScene& Trace()
    {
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
};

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

} // namespace
