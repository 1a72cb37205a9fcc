// The tracer's mesh instances: a mesh drawn only through its instances at their places, with
// their materials and user data, moving with their transformation samples when their motion
// switch is on, seen by camera and shadow rays as their flags say, showing their own object IDs,
// held out as their matte settings say, and what the tracer does not honour of those named once.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t W = 20, H = 4;

LWMatrix4x4 Translation(float x, float y, float z = 0)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

class CoreInstances : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        scene = LW_Scene_New();
        // Orthographic along +z from z -10, one world unit a pixel: pixel (x, y) sees world x in
        // [x - 10, x - 9] and y in [1 - y, 2 - y].
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
        EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(W), 0, -1);
        camera->SetAspect(float(H) / float(W), -1);
        camera->SetTransform(Translation(0, 0, -10), -1);
    }
    void TearDown() override
    {
        traced.reset();
        LW_Scene_Delete(scene);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        for (LWUserData* u : userData)
            LW_UserData_Delete(u);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    LWMaterial* Material(const char* name, LWVector4 diffuse)
    {
        LWMaterial* m = LW_Material_Get(name);
        LWShaderNode* shader = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Architectural");
        shader->SetParameterFloat4(shader->GetParameterIndex("diffuse"), diffuse);
        m->SetSurfaceShader(shader, true, true, 1);
        LW_ShaderNode_Release(shader);
        materials.push_back(m);
        return m;
    }

    // A square of side 2 around its origin at z 0, wound so that its normal is -z (towards the
    // camera), with positions only; listed in the scene.
    LWMesh* Square(const char* name, LWMaterial* material, float halfHeight = 1.0f)
    {
        const float h = halfHeight;
        const float p[4][3] = {{-1, -h, 0}, {-1, h, 0}, {1, h, 0}, {1, -h, 0}};
        LWMesh* mesh = NewPositionQuad(name, material, p);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }

    LWMeshInstance* Instance(LWMesh* mesh, const LWMatrix4x4& place, int32_t overrides = -1, bool enabled = true)
    {
        LWMeshInstance* instance = LW_MeshInstance_New();
        instances.push_back(instance);
        instance->SetMesh(mesh, overrides, enabled);
        instance->SetTransform(place, 0);
        scene->AddMeshInstance(instance);
        return instance;
    }

    // Squares at x -5, 0 and 5 (one shared mesh placed three times: unseen by camera rays, casting
    // no shadow, no flags at all) and one drawn by itself at x 8, unseen by camera rays.
    void AddFlagSquares()
    {
        LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
        const uint32_t defaults = LW_CachedMeshFlag_Defaults();
        const uint32_t unseen = LW_CachedMeshFlag_Set(defaults, "MESHFLAG_PRIMARYRAYVISIBLE", false);
        const uint32_t noShadow = LW_CachedMeshFlag_Set(defaults, "MESHFLAG_SHADOWCASTER", false);
        LWMesh* shared = Square("shared", grey);
        Instance(shared, Translation(-5, 0))->SetCachedMeshFlags(unseen);
        Instance(shared, Translation(0, 0))->SetCachedMeshFlags(noShadow);
        Instance(shared, Translation(5, 0))->SetCachedMeshFlags(0);
        LWMesh* own = Square("own", grey);
        own->SetTransform(Translation(8, 0), -1);
        own->SetCachedMeshFlags(unseen);
    }

    const lwcore::TracedScene& Trace()
    {
        records.clear();
        traced = std::make_unique<lwcore::TracedScene>(*camera, *scene, warnings, records);
        EXPECT_TRUE(traced->CanHit());
        return *traced;
    }
    // The hit at the centre of the pixel that sees world (x, y).
    lwcore::TraceHit At(float x, float y, float time = 0.5f)
    {
        return traced->Trace(x + 10.0f, 2.0f - y, time);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWMeshInstance*> instances;
    std::vector<LWMaterial*> materials;
    std::vector<LWUserData*> userData;
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::TracedScene> traced;
};

TEST_F(CoreInstances, AMeshIsDrawnOnlyAtItsInstancesWithTheirMaterialsAndUserData)
{
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    LWMaterial* red = Material("red", LWVector4{1, 0, 0, 1});
    LWMesh* mesh = Square("shared", grey);
    mesh->SetTransform(Translation(0, 0), -1); // its own place, where nothing may show
    // Its own flags do not matter once instances place it.
    mesh->SetCachedMeshFlags(0);
    LWUserData* meshData = LW_UserData_New();
    LWUserData* leftData = LW_UserData_New();
    userData = {meshData, leftData};
    mesh->SetUserData(meshData);

    LWInstanceMaterialOverrides* unused = LW_InstanceMaterialOverrides_New();
    LWInstanceMaterialOverrides* redTable = LW_InstanceMaterialOverrides_New();
    redTable->Resize(1);
    ASSERT_TRUE(redTable->SetSlot(0, red));
    scene->AddMaterialOverride(unused);
    scene->AddMaterialOverride(redTable);

    Instance(mesh, Translation(-5, 0))->SetUserData(leftData);
    Instance(mesh, Translation(0, 0), -1, false); // disabled: not drawn
    // Turned half way round y: its normal faces away from the camera.
    LWMatrix4x4 turned = Translation(5, 0);
    turned.m[0][0] = turned.m[2][2] = -1;
    Instance(mesh, turned, 1);
    Instance(mesh, Translation(8, 0), 5); // a table the scene lacks: the mesh's materials

    Trace();
    for (float x : {-8.5f, -6.5f, -0.5f, 0.5f, 3.5f, 6.5f})
        EXPECT_FALSE(At(x, 0.5f).hit) << x;

    const lwcore::TraceHit left = At(-4.5f, 0.5f);
    ASSERT_TRUE(left.hit);
    EXPECT_EQ(left.instance, 0);
    EXPECT_EQ(left.material, grey);
    EXPECT_FLOAT_EQ(left.color.x, 0.5f);
    EXPECT_EQ(left.userData, leftData);
    EXPECT_NEAR(left.objectPosition.x, 0.5f, 1e-5f);
    EXPECT_NEAR(left.world.x, -4.5f, 1e-5f);
    EXPECT_NEAR(left.z, 10.0f, 1e-4f);
    EXPECT_NEAR(left.normal.z, -1.0f, 1e-5f);

    const lwcore::TraceHit right = At(4.5f, 0.5f);
    ASSERT_TRUE(right.hit);
    EXPECT_EQ(right.instance, 2);
    EXPECT_EQ(right.material, red);
    EXPECT_EQ(right.color.x, 1.0f);
    EXPECT_EQ(right.color.y, 0.0f);
    EXPECT_EQ(right.userData, meshData);
    EXPECT_NEAR(right.objectPosition.x, 0.5f, 1e-5f); // mirrored by the turn
    EXPECT_NEAR(right.normal.z, 1.0f, 1e-5f);
    EXPECT_EQ(right.mesh, left.mesh); // one traced mesh for both

    const lwcore::TraceHit fallback = At(8.5f, 0.5f);
    ASSERT_TRUE(fallback.hit);
    EXPECT_EQ(fallback.instance, 3);
    EXPECT_EQ(fallback.material, grey);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].traced);
    EXPECT_FLOAT_EQ(records[0].boundsMin[0], -6.0f);
    EXPECT_FLOAT_EQ(records[0].boundsMax[0], 9.0f);

    // Without enabled instances the mesh is drawn by itself again, as its own flags say.
    scene->RemoveAllMeshInstances();
    mesh->SetCachedMeshFlags(LW_CachedMeshFlag_Defaults());
    Trace();
    EXPECT_TRUE(At(0.5f, 0.5f).hit);
    EXPECT_EQ(At(0.5f, 0.5f).instance, -1);
    EXPECT_EQ(At(0.5f, 0.5f).userData, meshData);
    EXPECT_FALSE(At(-4.5f, 0.5f).hit);

    scene->RemoveAllMaterialOverrides();
    LW_InstanceMaterialOverrides_Delete(unused);
    LW_InstanceMaterialOverrides_Delete(redTable);
}

// A square travels from x 0 at the shutter's opening to (4, 1) at its closing, as an instance or
// as a mesh of its own, with or without its motion switch.
TEST_F(CoreInstances, TransformationSamplesMoveOnlyWithTheMotionSwitch)
{
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    struct Case {
        const char* what;
        bool instanced;
        bool motion;
    };
    const Case cases[] = {
        {"instance with motion", true, true},
        {"instance without motion", true, false},
        {"mesh with motion", false, true},
        {"mesh without motion", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        scene->RemoveAllMeshes();
        scene->RemoveAllMeshInstances();
        LWMesh* mesh = Square(k.what, grey, 3.0f);
        if (k.instanced) {
            LWMeshInstance* instance = Instance(mesh, Translation(0, 0));
            instance->SetTransform(Translation(4, 1), 1);
            instance->SetTransformMotion(k.motion);
        } else {
            mesh->SetTransform(Translation(0, 0), 0);
            mesh->SetTransform(Translation(4, 1), 1);
            mesh->SetTransformMotion(k.motion);
        }
        Trace();
        // The share of the shutter a pixel centre at x is covered: x - 1 <= 4 t <= x + 1.
        const auto expected = [&](float x) {
            if (!k.motion)
                return std::fabs(x) <= 1.0f ? 1.0f : 0.0f;
            const float from = std::max(0.0f, (x - 1.0f) / 4.0f), to = std::min(1.0f, (x + 1.0f) / 4.0f);
            return std::max(0.0f, to - from);
        };
        for (float x : {-1.5f, -0.5f, 0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f}) {
            const int n = 400;
            int covered = 0;
            for (int i = 0; i < n; ++i)
                covered += At(x, 0.5f, (float(i) + 0.5f) / float(n)).hit;
            EXPECT_NEAR(float(covered) / float(n), expected(x), 0.005f) << x;
        }
        // The hit point's image travel: 4 pixels right and 1 up.
        const lwcore::TraceHit hit = At(0.5f, 0.5f, 0.0f);
        ASSERT_TRUE(hit.hit);
        EXPECT_NEAR(hit.motion.x, k.motion ? 4.0f : 0.0f, 1e-4f);
        EXPECT_NEAR(hit.motion.y, k.motion ? -1.0f : 0.0f, 1e-4f);
    }
}

TEST_F(CoreInstances, CameraRaysAndShadowRaysSeeWhatTheFlagsSay)
{
    AddFlagSquares();

    const lwcore::TracedScene& t = Trace();
    struct Probe {
        float x;
        bool seen, shadows;
    };
    const Probe probes[] = {{-4.5f, false, true}, {0.5f, true, false}, {4.5f, false, false}, {8.5f, false, true}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(At(p.x, 0.5f).hit, p.seen);
        // From behind the camera's plane along +z: the squares lie at z 0.
        const LWVector3 origin{p.x, 0.5f, -10.0f}, along{0, 0, 1};
        EXPECT_EQ(t.Occluded(origin, along, 20.0f, 0.5f), p.shadows);
        EXPECT_FALSE(t.Occluded(origin, along, 9.0f, 0.5f)); // stops short of the square
    }
    // A shadow ray leaving a surface does not find that surface.
    EXPECT_FALSE(t.Occluded(LWVector3{-4.5f, 0.5f, 0.0f}, LWVector3{0, 0, -1}, 20.0f, 0.5f));
    EXPECT_TRUE(t.Occluded(LWVector3{-4.5f, 0.5f, 5.0f}, LWVector3{0, 0, -1}, 20.0f, 0.5f));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].traced); // the middle instance is seen
    EXPECT_FALSE(records[1].traced);
}

// Segments traced together from one origin, or each from its own, answer as each would alone, whatever the batch's size
// (packets fill up and part-fill at 4, 8 and 16): the flags pick the casters and a segment too short
// to leave the surface, or stopping short, finds nothing.
TEST_F(CoreInstances, ShadowSegmentsTracedTogetherAnswerAsEachAlone)
{
    AddFlagSquares();
    const lwcore::TracedScene& t = Trace();

    // Toward points of the squares' plane, 10 below the origin.
    const LWVector3 origin{1.5f, 0.5f, -10.0f};
    struct Segment {
        float x;
        float distance; // 0: on to z 10
        bool blocked;
    };
    const Segment kinds[] = {
        {-4.5f, 0, true}, {0.5f, 0, false},    {4.5f, 0, false},    {8.5f, 0, true},  {-4.5f, 5.0f, false},
        {8.5f, 1e-5f, false}, {2.5f, 0, false}, {8.5f, FLT_MAX, true}, {-4.2f, 0, true},
    };
    for (const size_t n : {size_t(1), size_t(2), size_t(4), size_t(5), size_t(8), size_t(9), size_t(16), size_t(17), size_t(40)}) {
        SCOPED_TRACE(n);
        std::vector<LWVector3> directions;
        std::vector<float> distances;
        std::vector<bool> expected;
        for (size_t i = 0; i < n; ++i) {
            // Start at a different kind for each size so every kind meets every lane.
            const Segment& k = kinds[(i + n) % std::size(kinds)];
            const LWVector3 to{k.x - origin.x, 0.0f, 10.0f};
            const float l = std::sqrt(to.x * to.x + to.z * to.z);
            directions.push_back({to.x / l, 0.0f, to.z / l});
            distances.push_back(k.distance > 0 ? k.distance : 2.0f * l);
            expected.push_back(k.blocked);
        }
        std::unique_ptr<bool[]> blocked(new bool[n]);
        std::fill(blocked.get(), blocked.get() + n, !expected[0]);
        t.Occluded(n, origin, directions.data(), distances.data(), 0.5f, blocked.get());
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(blocked[i], expected[i]);
            EXPECT_EQ(t.Occluded(origin, directions[i], distances[i], 0.5f), expected[i]);
        }
        // Each from an origin of its own, farther back (a longer hair off the surface) by turns.
        std::vector<LWVector3> origins;
        for (size_t i = 0; i < n; ++i) {
            const Segment& k = kinds[(i + n) % std::size(kinds)];
            const LWVector3 o{origin.x, origin.y, origin.z - 5.0f * float(i % 3)};
            const LWVector3 to{k.x - o.x, 0.0f, -o.z};
            const float l = std::sqrt(to.x * to.x + to.z * to.z);
            origins.push_back(o);
            directions[i] = {to.x / l, 0.0f, to.z / l};
            distances[i] = k.distance > 0 ? k.distance : 2.0f * l;
        }
        std::fill(blocked.get(), blocked.get() + n, !expected[0]);
        t.Occluded(n, origins.data(), directions.data(), distances.data(), 0.5f, blocked.get());
        for (size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(blocked[i], expected[i]);
        }
    }
}

// The object ID and matte switch of what is hit mark the hit: a mesh drawn by itself has its own,
// an instance its own, whatever its mesh's say.
TEST_F(CoreInstances, HitsCarryTheObjectIdAndMatteSwitchOfTheirMeshOrInstance)
{
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    LWMatteInfo matte = LW_MatteInfo_GetDefaults();
    matte.SetMatte(true, false);
    LWMesh* shared = Square("shared", grey);
    shared->SetMatteInfo(matte);
    shared->SetObjectId(9);
    Instance(shared, Translation(-5, 0))->SetObjectId(4); // the instance's own matte record: off
    LWMeshInstance* held = Instance(shared, Translation(0, 0));
    held->SetMatteInfo(matte);
    LWMesh* own = Square("own", grey);
    own->SetTransform(Translation(5, 0), -1);
    own->SetMatteInfo(matte);
    own->SetObjectId(6);
    LWMesh* plain = Square("plain", grey);
    plain->SetTransform(Translation(8, 0), -1);

    Trace();
    const struct {
        float x;
        uint32_t objectId;
        bool matte;
    } probes[] = {{-4.5f, 4, false}, {0.5f, 0, true}, {5.5f, 6, true}, {8.5f, 0, false}};
    for (const auto& p : probes) {
        const lwcore::TraceHit hit = At(p.x, 0.5f);
        ASSERT_TRUE(hit.hit) << p.x;
        EXPECT_EQ(hit.objectId, p.objectId) << p.x;
        EXPECT_EQ(hit.matte, p.matte) << p.x;
    }
}

// The tracer honours every cached-mesh flag and matte setting of its meshes and instances: none
// is warned about as not evaluated.
TEST_F(CoreInstances, MeshFlagsAndMatteSettingsAreNotWarnedAbout)
{
    struct Warnings final : LWLogSink {
        void Output(int level, const char* text) override
        {
            if (level == LW_LOG_WARNING && std::string(text).find("cannot evaluate") != std::string::npos)
                lines.push_back(text);
        }
        std::vector<std::string> lines;
    } log;
    LW_Log_AddSink(&log);
    const std::unique_ptr<Warnings, void (*)(Warnings*)> detach(&log, [](Warnings* w) { LW_Log_RemoveSink(w); });
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    const uint32_t defaults = LW_CachedMeshFlag_Defaults();
    const auto matte = [](void (*change)(LWMatteInfo&), bool on) {
        LWMatteInfo m = LW_MatteInfo_GetDefaults();
        m.SetMatte(on, false);
        change(m);
        return m;
    };

    // Defaults, and flags of ray kinds the tracer never casts, are nothing to name.
    LWMesh* shared = Square("shared", grey);
    LWMesh* own = Square("own", grey);
    own->SetTransform(Translation(5, 0), -1);
    own->SetCachedMeshFlags(LW_CachedMeshFlag_Set(defaults, "MESHFLAG_REFLECTIONVISIBLE", false));
    Instance(shared, Translation(-5, 0));
    Trace();
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();

    // Shadow-receiving and self-shadow flags, and matte settings away from their defaults.
    shared->SetCachedMeshFlags(LW_CachedMeshFlag_Set(defaults, "MESHFLAG_NOSELFSHADOW", true));
    shared->SetMatteInfo(matte([](LWMatteInfo& m) { m.backgroundLit = true; }, true));
    own->SetCachedMeshFlags(LW_CachedMeshFlag_Set(defaults, "MESHFLAG_SHADOWRECEIVER", false));
    own->SetMatteInfo(matte([](LWMatteInfo& m) { m.keepAlpha = true, m.shadowStrength = 0.5f; }, true));
    LWMesh* other = Square("other", grey);
    other->SetTransform(Translation(8, 0), -1);
    other->SetCachedMeshFlags(own->GetCachedMeshFlags());
    other->SetMatteInfo(matte([](LWMatteInfo& m) { m.background = true; }, false));
    LWMeshInstance* second = Instance(shared, Translation(0, 0));
    second->SetCachedMeshFlags(LW_CachedMeshFlag_Set(defaults, "MESHFLAG_NOSELFSHADOW", true));
    second->SetMatteInfo(matte([](LWMatteInfo& m) { m.reflections = true; }, true));
    Trace();
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

} // namespace
