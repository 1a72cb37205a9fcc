// The core's shading of camera hits: infinite lights with N.L falloff and shadow rays, the lights
// it leaves out, base colours read from user data, and the motion vector channel.
#include "../support/ImageSink.h"
#include "../support/LogCapture.h"

#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

class CoreLighting : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        warnings.Attach();
    }
    void TearDown() override
    {
        LW_Log_RemoveSink(&warnings);
        for (LWRenderChannel* channel : {static_cast<LWRenderChannel*>(LW_RenderChannel_GetMain()),
                                         static_cast<LWRenderChannel*>(LW_RenderChannel_GetMotionVector())}) {
            channel->DetachAllBlockSinks();
            channel->SetEnabled(false);
        }
        scene->RemoveAllMeshInstances();
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWUserData* d : userData)
            LW_UserData_Delete(d);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    // The w x h image seen orthographically along +z from z -10, one world unit a pixel: pixel
    // (px, py) sees x in [px - w/2, px - w/2 + 1] and y in [h/2 - 1 - py, h/2 - py].
    void View(uint32_t w, uint32_t h)
    {
        width = w, height = h;
        camera->SetImageSizeAndRegion(w, h, 0, 0, w, h);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(w), 0, -1);
        camera->SetAspect(float(h) / float(w), -1);
        LWMatrix4x4 m;
        m.m[3][2] = -10.0f;
        camera->SetTransform(m, -1);
    }

    LWMaterial* Material(const char* name, LWVector4 diffuse, LWShaderNode* link = nullptr)
    {
        LWMaterial* m = LW_Material_Get(name);
        LWShaderNode* shader = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Architectural");
        const int index = shader->GetParameterIndex("diffuse");
        shader->SetParameterFloat4(index, diffuse);
        if (link)
            shader->SetParameterNode(index, link, "out");
        m->SetSurfaceShader(shader, true, true, 1);
        LW_ShaderNode_Release(shader);
        materials.push_back(m);
        return m;
    }

    // Quads with one shading normal at every corner.
    LWMesh* Mesh(const char* name, const std::vector<std::vector<LWVector3>>& quads, LWVector3 normal,
                 LWMaterial* material)
    {
        struct Record {
            float p[3];
            uint32_t normal;
        };
        LWMesh* mesh = LW_Mesh_New(name);
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true);
        layout->Setup(true, 1, false, name, &material, 1);
        EXPECT_EQ(layout->GetVertexSize(), sizeof(Record));
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        LWNormal packed;
        packed.Set(normal.x, normal.y, normal.z);
        EXPECT_TRUE(mesh->BeginPrimitives(1));
        for (const std::vector<LWVector3>& q : quads) {
            Record r[4];
            for (int c = 0; c < 4; ++c)
                r[c] = Record{{q[c].x, q[c].y, q[c].z}, packed.packed};
            EXPECT_TRUE(mesh->AddQuad(&r[0], &r[1], &r[2], &r[3], nullptr, 0, 1, 2, 3, 0));
        }
        EXPECT_TRUE(mesh->EndPrimitives(0));
        scene->AddMesh(mesh);
        return mesh;
    }

    // A light shining along the unit direction (its transform's +Z).
    LWLight* Light(const char* name, const char* type, LWVector3 along, LWVector4 color, float intensity, bool shadow)
    {
        LWLight* light = LW_Light_New(name, "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType(type));
        // Any two axes square to the direction.
        const LWVector3 other = std::fabs(along.y) < 0.9f ? LWVector3{0, 1, 0} : LWVector3{1, 0, 0};
        const LWVector3 x{other.y * along.z - other.z * along.y, other.z * along.x - other.x * along.z,
                          other.x * along.y - other.y * along.x};
        LWMatrix4x4 m;
        const LWVector3 rows[3] = {x, other, along};
        for (int r = 0; r < 3; ++r)
            m.m[r][0] = rows[r].x, m.m[r][1] = rows[r].y, m.m[r][2] = rows[r].z;
        light->SetTransform(m, -1);
        LWShaderNode* shader = LW_ShaderNode_Get((std::string(name) + ".shader").c_str(), "Light");
        shader->SetParameterFloat4(shader->GetParameterIndex("color"), color);
        shader->SetParameterFloat(shader->GetParameterIndex("intensity"), intensity);
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), shadow);
        light->SetShader(shader);
        LW_ShaderNode_Release(shader);
        scene->AddLight(light);
        return light;
    }

    // Renders into the sink of the channel (Main without one given).
    void Render(ImageSink& sink, LWRenderChannel* channel = LW_RenderChannel_GetMain())
    {
        channel->SetEnabled(true);
        ASSERT_TRUE(channel->AttachBlockSink(&sink, 0));
        ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
        channel->DetachAllBlockSinks();
        channel->SetEnabled(false);
    }

    LWUserData* UserData(const char* type, const char* name, LWVector4 value)
    {
        LWUserData* data = LW_UserData_New();
        userData.push_back(data);
        data->SetNumChannels(1);
        EXPECT_TRUE(data->DeclareChannel(0, type, name));
        if (!std::strcmp(type, "LW_ATTRIBUTETYPE_FLOAT3"))
            EXPECT_TRUE(data->SetVector3(0, LWVector3{value.x, value.y, value.z}));
        else
            EXPECT_TRUE(data->SetVector4(0, value));
        return data;
    }

    LWMeshInstance* Instance(LWMesh* mesh, float x, float y = 0.0f)
    {
        LWMeshInstance* instance = LW_MeshInstance_New();
        instances.push_back(instance);
        instance->SetMesh(mesh, -1, true);
        LWMatrix4x4 m;
        m.m[3][0] = x, m.m[3][1] = y;
        instance->SetTransform(m, 0);
        scene->AddMeshInstance(instance);
        return instance;
    }

    static void SetSamples(unsigned samples, bool motionBlur)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        options->SetBool("MotionBlurEnabled", motionBlur);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }

    // A cube of side 4 around (0, 0, 6) above a floor at z 10 that faces the camera, lit along
    // (1, 0, 1): the floor's points x 0..8, y -2..2 lie in the cube's shadow, of which the cube's
    // front hides x up to 2.
    LWMesh* CubeOverFloor()
    {
        View(16, 8);
        Mesh("floor", {{{-8, -4, 10}, {8, -4, 10}, {8, 4, 10}, {-8, 4, 10}}}, {0, 0, -1}, floorMaterial());
        const auto face = [](int axis, float at) {
            std::vector<LWVector3> q;
            const float corners[4][2] = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
            for (const auto& c : corners) {
                float p[3];
                p[axis] = at;
                p[(axis + 1) % 3] = c[0];
                p[(axis + 2) % 3] = c[1];
                q.push_back({p[0], p[1], p[2] + (axis == 2 ? 0.0f : 6.0f)});
            }
            return q;
        };
        // Only the front face is seen, so every face may shade as the front.
        return Mesh("cube", {face(2, 4), face(2, 8), face(0, -2), face(0, 2), face(1, -2), face(1, 2)}, {0, 0, -1},
                    Material("cube", {0.2f, 0.9f, 0.5f, 1}));
    }
    LWMaterial* floorMaterial() { return Material("floor", {0.8f, 0.6f, 0.4f, 1}); }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    uint32_t width = 0, height = 0;
    std::vector<LWLight*> lights;
    std::vector<LWMeshInstance*> instances;
    std::vector<LWMesh*> meshes;
    std::vector<LWUserData*> userData;
    std::vector<LWMaterial*> materials;
    LogCapture warnings;
};

const float kHalf = std::sqrt(0.5f);

std::vector<float> Scaled(std::vector<float> rgb, float s)
{
    return {rgb[0] * s, rgb[1] * s, rgb[2] * s, 1.0f};
}

void ExpectPixel(const float* got, const std::vector<float>& want, uint32_t x, uint32_t y,
                 float tolerance = 1e-5f)
{
    for (size_t c = 0; c < want.size(); ++c)
        EXPECT_NEAR(got[c], want[c], tolerance) << "pixel " << x << ", " << y << " component " << c;
}

// The cube's flags decide whether camera rays see it and whether it shadows, independently.
TEST_F(CoreLighting, AnInfiniteLightWithShadowLeavesTheCubesShadowOnTheFloorWithoutShadowItDoesNot)
{
    LWMesh* cube = CubeOverFloor();
    LWLight* sun = Light("sun", "LW_LT_INFINITE", {kHalf, 0, kHalf}, {1, 1, 1, 1}, 1.0f, true);
    const uint32_t defaults = LW_CachedMeshFlag_Defaults();
    const struct {
        const char* what;
        bool shadow;
        uint32_t flags;
        bool seen, shadows; // expected of the cube
    } cases[] = {
        {"shadow on", true, defaults, true, true},
        {"shadow off", false, defaults, true, false},
        {"unseen cube", true, LW_CachedMeshFlag_Set(defaults, "MESHFLAG_PRIMARYRAYVISIBLE", false), false, true},
        {"cube casting none", true, LW_CachedMeshFlag_Set(defaults, "MESHFLAG_SHADOWCASTER", false), true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        LWShaderNode* shader = sun->GetShader();
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), k.shadow);
        cube->SetCachedMeshFlags(k.flags);
        ImageSink main(width, height, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const bool band = y >= 2 && y <= 5;
                const bool cubeShows = k.seen && band && x >= 6 && x <= 9;
                const bool shadowed = k.shadows && band && x >= 8;
                const std::vector<float> want = cubeShows ? Scaled({0.2f, 0.9f, 0.5f}, kHalf)
                                                : shadowed ? std::vector<float>{0, 0, 0, 1}
                                                           : Scaled({0.8f, 0.6f, 0.4f}, kHalf);
                ExpectPixel(main.Pixel(x, y), want, x, y);
            }
    }
}

// Strips two pixels wide whose normals turn away from the light: base x light x max(0, N.L),
// summed over the lights that are on.
TEST_F(CoreLighting, EachLightAddsItsColourTimesTheCosineOfItsAngle)
{
    View(8, 1);
    const LWVector4 base{0.4f, 0.5f, 0.6f, 1};
    LWMaterial* grey = Material("grey", base);
    const float s60 = std::sqrt(3.0f) / 2.0f;
    const LWVector3 normals[] = {{0, 0, -1}, {s60, 0, -0.5f}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        const float x0 = -4.0f + 2.0f * float(i);
        Mesh(("strip" + std::to_string(i)).c_str(), {{{x0, -1, 0}, {x0 + 2, -1, 0}, {x0 + 2, 1, 0}, {x0, 1, 0}}},
             normals[i], grey);
    }
    // Shines away from the camera, so towards it L is -z; and one shining along -x.
    Light("front", "LW_LT_INFINITE", {0, 0, 1}, {1, 0.5f, 0.25f, 1}, 2.0f, false);
    Light("side", "LW_LT_INFINITE", {-1, 0, 0}, {1, 1, 1, 1}, 1.0f, false);
    Light("off", "LW_LT_INFINITE", {0, 0, 1}, {1, 1, 1, 1}, 5.0f, false)->SetEnabled(false);
    // Portals bring only the environment seen through them: without domes or an environment,
    // none.
    for (const char* name : {"portal", "portal2"}) {
        LWShaderNode* portal = LW_ShaderNode_Get((std::string(name) + ".portal").c_str(), "Light_Portal");
        Light(name, "LW_LT_AREA", {0, 0, 1}, {1, 1, 1, 1}, 5.0f, false)->SetShader(portal);
        LW_ShaderNode_Release(portal);
    }

    ImageSink main(width, height, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    const float front[] = {1.0f, 0.5f, 0.0f, 0.0f}; // N.L of the front light
    const float side[] = {0.0f, s60, 1.0f, 0.0f};
    for (uint32_t x = 0; x < width; ++x) {
        const int strip = int(x) / 2;
        const std::vector<float> want = {base.x * (2.0f * front[strip] + side[strip]),
                                         base.y * (1.0f * front[strip] + side[strip]),
                                         base.z * (0.5f * front[strip] + side[strip]), 1.0f};
        // Packed normals keep about four digits.
        ExpectPixel(main.Pixel(x, 0), want, x, 0, 1e-3f);
    }
    EXPECT_EQ(warnings.Count(LW_LOG_WARNING, "light"), 0u);
}

// A point light 2 before a floor that faces it lights it as the inverse square, brightest below
// it; a dome lights the floor with its colour and shows where the camera sees past the floor,
// unless it is not shown as background; a linking set keeps a light to the objects it lists.
TEST_F(CoreLighting, PointDomeAndLinkedLightsLightTheFloor)
{
    View(16, 8);
    LWMesh* floor = Mesh("floor", {{{-8, -4, 10}, {0, -4, 10}, {0, 4, 10}, {-8, 4, 10}}}, {0, 0, -1}, floorMaterial());
    LWLight* point = Light("point", "LW_LT_POINT", {0, 0, 1}, {1, 1, 1, 1}, 4.0f, true);
    LWMatrix4x4 at;
    at.m[3][0] = -3.5f, at.m[3][1] = -0.5f, at.m[3][2] = 8;
    point->SetTransform(at, -1);
    ImageSink lit(width, height, 4);
    ASSERT_NO_FATAL_FAILURE(Render(lit));
    // Pixel (4, 4) sees x -4..-3, y -1..0: within half a unit of the spot 2 below the light, so
    // between 0.84 and 1 of the base; pixel 0 over 3.5 off, under 0.12 of it.
    ExpectPixel(lit.Pixel(4, 4), {0.74f, 0.555f, 0.37f, 1.0f}, 4, 4, 0.065f);
    EXPECT_LT(lit.Pixel(0, 4)[0], 0.5f * lit.Pixel(4, 4)[0]);
    EXPECT_EQ(lit.Pixel(12, 4)[3], 0.0f); // past the floor: the empty background
    point->SetEnabled(false);

    LWShaderNode* sky = LW_ShaderNode_Get("dome.sky", "Light_Dome");
    sky->SetParameterFloat4(sky->GetParameterIndex("color"), {0.5f, 0.25f, 1.0f, 1});
    sky->SetParameterBool(sky->GetParameterIndex("shadow"), false);
    LWLight* dome = Light("dome", "LW_LT_DOME", {0, 0, 1}, {1, 1, 1, 1}, 1.0f, false);
    dome->SetShader(sky);
    LW_ShaderNode_Release(sky);
    ImageSink domed(width, height, 4);
    ASSERT_NO_FATAL_FAILURE(Render(domed));
    ExpectPixel(domed.Pixel(3, 3), {0.4f, 0.15f, 0.4f, 1.0f}, 3, 3, 1e-3f);
    ExpectPixel(domed.Pixel(12, 3), {0.5f, 0.25f, 1.0f, 1.0f}, 12, 3);
    sky->SetParameterBool(sky->GetParameterIndex("background_enable"), false);
    ImageSink hidden(width, height, 4);
    ASSERT_NO_FATAL_FAILURE(Render(hidden));
    ExpectPixel(hidden.Pixel(12, 3), {0, 0, 0, 0}, 12, 3);
    dome->SetEnabled(false);

    // Linking reads the names of what instances place.
    scene->RemoveAllMeshes();
    scene->AddMesh(floor);
    Instance(floor, 0);
    LWLight* sun = Light("sun", "LW_LT_INFINITE", {0, 0, 1}, {1, 1, 1, 1}, 1.0f, false);
    LWTraceSet* only = LW_TraceSet_New();
    only->AddObjectName("floor");
    for (bool inclusive : {true, false}) {
        only->SetInclusive(inclusive);
        sun->SetTraceSet(0, only);
        ImageSink linked(width, height, 4);
        ASSERT_NO_FATAL_FAILURE(Render(linked));
        ExpectPixel(linked.Pixel(3, 3), inclusive ? std::vector<float>{0.8f, 0.6f, 0.4f, 1} : std::vector<float>{0, 0, 0, 1}, 3, 3);
    }
    sun->SetTraceSet(0, nullptr);
    LW_TraceSet_Delete(only);
}

// Instances of one square two pixels wide, unlit: the user-data colour node reads the channel its
// association names from each instance's user data, and its default where that is missing.
TEST_F(CoreLighting, AUserDataColourReadsTheHitInstancesChannelElseItsDefault)
{
    View(10, 1);
    LWShaderNode* node = LW_ShaderNode_Get("objectColor", "LWUserDataColor");
    ASSERT_TRUE(node->AddAttributeAssociation("attribute", "LWObjectColor"));
    node->SetParameterFloat4(node->GetParameterIndex("default"), LWVector4{0.9f, 0.1f, 0.1f, 1});
    LWMaterial* byObject = Material("byObject", {0, 0, 0, 1}, node);
    LW_ShaderNode_Release(node);
    LWMesh* square = Mesh("square", {{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}}, {0, 0, -1}, byObject);
    square->SetUserData(UserData("LW_ATTRIBUTETYPE_FLOAT3", "LWObjectColor", {0.5f, 0.5f, 0.5f, 0}));

    Instance(square, -4)->SetUserData(UserData("LW_ATTRIBUTETYPE_FLOAT3", "LWObjectColor", {0.2f, 0.4f, 0.6f, 0}));
    Instance(square, -2)->SetUserData(UserData("LW_ATTRIBUTETYPE_FLOAT4", "LWObjectColor", {0.3f, 0.2f, 0.1f, 0.5f}));
    Instance(square, 0)->SetUserData(UserData("LW_ATTRIBUTETYPE_FLOAT3", "LWOtherColor", {0, 1, 0, 0}));
    Instance(square, 2); // reads the mesh's
    LWMeshInstance* unwritten = Instance(square, 4);
    LWUserData* declared = LW_UserData_New();
    userData.push_back(declared);
    declared->SetNumChannels(1);
    declared->DeclareChannel(0, "LW_ATTRIBUTETYPE_FLOAT3", "LWObjectColor");
    unwritten->SetUserData(declared);

    ImageSink main(width, height, 4);
    ASSERT_NO_FATAL_FAILURE(Render(main));
    const std::vector<float> expected[] = {
        {0.2f, 0.4f, 0.6f, 1}, {0.3f, 0.2f, 0.1f, 1}, {0.9f, 0.1f, 0.1f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.9f, 0.1f, 0.1f, 1},
    };
    for (uint32_t x = 0; x < width; ++x)
        ExpectPixel(main.Pixel(x, 0), expected[x / 2], x, 0);
}

// A square moving 2 right and 1 up over the shutter: covered pixels show that image motion (y
// down) weighted by how much of the pixel and shutter the square covers, with that share in alpha;
// the background shows none.
TEST_F(CoreLighting, TheMotionVectorChannelShowsTheImageMotionOfTheHits)
{
    View(12, 4);
    LWMesh* square = Mesh("square", {{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}}}, {0, 0, -1},
                          Material("grey", {0.5f, 0.5f, 0.5f, 1}));
    LWMatrix4x4 end;
    end.m[3][0] = 2, end.m[3][1] = 1;
    square->SetTransform(end, 1);
    square->SetTransformMotion(true);
    SetSamples(64, true);
    ImageSink motion(width, height, 4);
    ASSERT_NO_FATAL_FAILURE(Render(motion, LW_RenderChannel_GetMotionVector()));
    // Pixel (6, 2) sees x 0..1, y -1..0: covered all through; (0, 0) sees x -6..-5: never.
    ExpectPixel(motion.Pixel(6, 2), {2, -1, 0, 1}, 6, 2);
    ExpectPixel(motion.Pixel(0, 0), {0, 0, 0, 0}, 0, 0);
    // Pixel (9, 2) sees x 3..4: reached in the shutter's second half.
    const float* edge = motion.Pixel(9, 2);
    EXPECT_GT(edge[3], 0.05f);
    EXPECT_LT(edge[3], 0.95f);
    EXPECT_NEAR(edge[0], 2.0f * edge[3], 1e-5f);
    EXPECT_NEAR(edge[1], -edge[3], 1e-5f);
    // Without motion blur every ray is at the shutter's middle, and the motion stays the same.
    SetSamples(4, false);
    ASSERT_NO_FATAL_FAILURE(Render(motion, LW_RenderChannel_GetMotionVector()));
    ExpectPixel(motion.Pixel(6, 2), {2, -1, 0, 1}, 6, 2);
}

} // namespace
