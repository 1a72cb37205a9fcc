// Point clouds: the sample arithmetic of particles, the core's point data and point clouds, and
// the point-cloud item with its layers through the Scene (emitters, cloner data, instancing).
#include "scene/test_scene_update_support.h"

#include "ScenePointCloud.h"
#include "Tags/ObjectTagReaders.h"
#include "base/DisplayTexts.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/scene.h>
#include <lw/lwpointcloud.h>
#include <lw/lwscene.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const LWVector4 kNoCamera[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

ParticleSampleTable Table(uint32_t n)
{
    ParticleSampleTable t;
    t.samplesPerParticle = n;
    t.emptySlot.m[3][3] = 0.0f;
    t.slots.assign(n, t.emptySlot);
    return t;
}

LWMatrix4x4 At(float x)
{
    LWMatrix4x4 m;
    m.m[3][0] = x;
    return m;
}

// ---------------------------------------------------------------- samples

TEST(PointCloudSamples, TransformsByPointModeAndTheirValidity)
{
    Matrix m;
    m.off = Vector(5, 6, 7);
    m.v1 = Vector(2, 0, 0);
    Matrix offset;
    offset.v1 = Vector(0, 1, 0), offset.v2 = Vector(-1, 0, 0);
    LWMatrix4x4 t;
    BuildParticleTransform(t, 5, m, Vector(3, 3, 3), offset, kNoCamera);
    EXPECT_FLOAT_EQ(t.m[0][0], 6.0f);
    EXPECT_FLOAT_EQ(t.m[1][1], 3.0f);
    EXPECT_FLOAT_EQ(t.m[3][2], 7.0f);
    EXPECT_TRUE(IsValidParticleTransform(t));
    // Instances: the offset turns the particle's axes first.
    BuildParticleTransform(t, 4, m, Vector(1, 1, 1), offset, kNoCamera);
    EXPECT_FLOAT_EQ(t.m[0][1], 1.0f);
    EXPECT_FLOAT_EQ(t.m[1][0], -2.0f);
    // Discs face the camera with the lengths of the particle's axes.
    const LWVector4 camera[3] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}};
    BuildParticleTransform(t, 2, m, Vector(1, 1, 1), offset, camera);
    EXPECT_FLOAT_EQ(t.m[0][2], 2.0f);
    EXPECT_FLOAT_EQ(t.m[2][0], -1.0f);
    EXPECT_FLOAT_EQ(t.m[3][0], 5.0f);

    BuildParticleTransform(t, 5, m, Vector(0, 0, 0), offset, kNoCamera);
    EXPECT_FALSE(IsValidParticleTransform(t)) << "a zero size";
    LWMatrix4x4 nan;
    nan.m[2][1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(IsValidParticleTransform(nan));
    LWMatrix4x4 projective;
    projective.m[0][3] = 0.5f;
    EXPECT_FALSE(IsValidParticleTransform(projective));
}

TEST(PointCloudSamples, VelocitySpreadsOverTheShutterAndOneSampleStaysPut)
{
    // 24 units a second at 24 frames a second, a centred shutter from 0 to 1.
    ParticleSampleTable t = Table(3);
    t.frameRate = 24.0, t.velocityScale = 1.0, t.shutterStart = 0.0, t.shutterEnd = 1.0, t.frameDuration = 1.0;
    ParticleSlots p;
    ExtrapolateParticleSamples(p, At(10.0f), Vector(24, 0, 0), t);
    EXPECT_EQ(p.valid, 3u);
    EXPECT_FLOAT_EQ(t.slots[0].m[3][0], 9.5f);
    EXPECT_FLOAT_EQ(t.slots[1].m[3][0], 10.0f);
    EXPECT_FLOAT_EQ(t.slots[2].m[3][0], 10.5f);
    // Opening at the frame, the samples lead it.
    t.shutterPosition = 1;
    p = ParticleSlots();
    ExtrapolateParticleSamples(p, At(10.0f), Vector(24, 0, 0), t);
    EXPECT_FLOAT_EQ(t.slots[0].m[3][0], 10.0f);
    EXPECT_FLOAT_EQ(t.slots[2].m[3][0], 11.0f);

    ParticleSampleTable one = Table(1);
    one.frameRate = 24.0, one.shutterEnd = 1.0;
    ParticleSlots q;
    ExtrapolateParticleSamples(q, At(10.0f), Vector(24, 0, 0), one);
    EXPECT_EQ(q.valid, 1u);
    EXPECT_FLOAT_EQ(one.slots[0].m[3][0], 10.0f);
    EXPECT_TRUE(IsValidParticleTransform(one.slots[0]));
}

TEST(PointCloudSamples, EmptySlotsTakeTheNearestFilledOne)
{
    struct Case {
        std::vector<int> filled; // x of each slot, -1 empty
        std::vector<float> want;
    };
    const Case cases[] = {
        {{1, -1, -1}, {1, 1, 1}},   // seen only at the first sample
        {{-1, 2, -1}, {2, 2, 2}},   // invalid first, valid second
        {{-1, -1, 3}, {3, 3, 3}},
        {{1, -1, 3}, {1, 1, 3}},
    };
    for (const Case& c : cases) {
        ParticleSampleTable t = Table(uint32_t(c.filled.size()));
        ParticleSlots p;
        for (size_t i = 0; i < c.filled.size(); ++i)
            if (c.filled[i] >= 0)
                t.slots[i] = At(float(c.filled[i])), ++p.valid;
        FillEmptySlots(p, t);
        EXPECT_EQ(p.valid, c.filled.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_FLOAT_EQ(t.slots[i].m[3][0], c.want[i]) << i;
            EXPECT_FLOAT_EQ(t.slots[i].m[3][3], 1.0f) << i;
        }
    }
    ParticleSampleTable t = Table(2);
    ParticleSlots none;
    FillEmptySlots(none, t);
    EXPECT_EQ(none.valid, 0u) << "a particle never seen stays empty";
    EXPECT_FALSE(IsValidParticleTransform(t.slots[0]));
}

TEST(PointCloudSamples, SpheresKeysAndDistribution)
{
    LWMatrix4x4 s;
    s.m[0][0] = 1, s.m[1][1] = 2, s.m[2][2] = 3, s.m[3][0] = 4;
    const LWVector4 sphere = SlotToSphere(s);
    EXPECT_FLOAT_EQ(sphere.x, 4.0f);
    EXPECT_FLOAT_EQ(sphere.w, 2.0f);

    EXPECT_EQ(ExternalParticleKey(7, 0), 7u);
    EXPECT_EQ(ExternalParticleKey(7, 1), 7u + (uint64_t(1) << 31));
    EXPECT_EQ(ExternalParticleKey(7, 2), 7u + (uint64_t(1) << 32));

    // Mode 1: key 7 of three sources goes to source 1 only.
    for (int32_t source = 0; source < 3; ++source)
        EXPECT_EQ(KeepsParticle(1, 7, 0, source, 3), source == 1) << source;
    // Mode 3: every key to exactly one source, the same one on every call.
    for (uint64_t key = 0; key < 64; ++key) {
        const uint64_t h = HashUInt32(uint32_t(HashUInt32(5) + key));
        int taken = 0, first = -1;
        for (int32_t source = 0; source < 3; ++source)
            if (KeepsParticle(3, key, h, source, 3))
                ++taken, first = source;
        EXPECT_EQ(taken, 1) << key;
        EXPECT_TRUE(KeepsParticle(3, key, h, first, 3));
    }
    EXPECT_TRUE(KeepsParticle(1, 7, 0, 0, 1)) << "one source takes every particle";
}

TEST(PointCloudSamples, InstanceSourcesAreOrderedWithoutTheirMatrix)
{
    InstanceSource a, b;
    a.name = b.name = "doc:A";
    b.offset.off = Vector(1, 2, 3);
    InstanceSourceSet set{a, b};
    EXPECT_EQ(set.size(), 1u) << "records that differ in the matrix only are one";
    InstanceSource c = a;
    c.name = "doc:AB";
    EXPECT_TRUE(a < c) << "a shorter name on a common prefix first";
    InstanceSource d = a;
    d.ownMatrix = true;
    EXPECT_TRUE(a < d);
    EXPECT_TRUE(d.Assign(b));
    EXPECT_FALSE(d.Assign(b));
}

// ---------------------------------------------------------------- the core

TEST(CorePointClouds, PointDataAcceptsKnownTypesAndFirstNames)
{
    LWPointData* data = LW_PointData_New();
    ASSERT_NE(data, nullptr);
    data->SetNumAttributes(4);
    data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_INTEGER", "LWPID");
    data->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT1", "LWPID");
    data->DeclareAttribute(2, "LW_ATTRIBUTETYPE_DOUBLE", "x");
    data->DeclareAttribute(3, "LW_ATTRIBUTETYPE_FLOAT3", "LWPColor");
    EXPECT_TRUE(data->IsAttributeAccepted(0));
    EXPECT_FALSE(data->IsAttributeAccepted(1)) << "a repeated name";
    EXPECT_FALSE(data->IsAttributeAccepted(2)) << "an unknown type";
    EXPECT_TRUE(data->IsAttributeAccepted(3));
    EXPECT_FALSE(data->SetFloat(0, 1.0f)) << "of another type";
    EXPECT_TRUE(data->SetInteger(0, 7));
    EXPECT_TRUE(data->SetFloat3(3, {1, 0, 0}));
    EXPECT_EQ(data->GetPendingRowIndex(), 0u);
    EXPECT_TRUE(data->SetInteger(0, 8));
    EXPECT_EQ(data->GetPendingRowIndex(), 1u);

    LWPointCloud* cloud = LW_PointCloud_New();
    ASSERT_NE(cloud, nullptr);
    EXPECT_FALSE(cloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_CUBE"));
    ASSERT_TRUE(cloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_SPHERE"));
    cloud->SetPointData(data);
    const LWVector4 sphere{1, 2, 3, 4};
    EXPECT_TRUE(cloud->AddPointSpheres(&sphere, 1, 1));
    EXPECT_FALSE(cloud->AddPointSpheres(&sphere, 1, 2)) << "no such row";
    const LWVector4 bad{std::numeric_limits<float>::infinity(), 0, 0, 1};
    EXPECT_FALSE(cloud->AddPointSpheres(&bad, 1, 0));
    EXPECT_FALSE(cloud->AddPointSpheres(&bad, 1, 0));
    LW_PointData_Delete(data);
    // The points keep their rows after the point data is gone.
    ASSERT_EQ(cloud->GetNumPoints(), 1u);
    ASSERT_EQ(cloud->GetAttributes().size(), 2u);
    EXPECT_FLOAT_EQ(cloud->GetPointValue(0, 0).x, 8.0f);
    EXPECT_FLOAT_EQ(cloud->GetPointSphere(0, 0).w, 4.0f);
    LW_PointCloud_Delete(cloud);
}

TEST(CorePointClouds, GeneratedMeshesAreTurnedAndFaceTheirSide)
{
    const float c = std::cos(-1.5707964f), s = std::sin(-1.5707964f);
    LWMatrix4x4 r;
    r.m[1][1] = c, r.m[1][2] = s, r.m[2][1] = -s, r.m[2][2] = c;
    LWMesh* disc = LW_MeshGenerator_CreateDiscMesh("d", r, LWMatrix4x4(), nullptr, nullptr, true, 1.0f, 32);
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->GetNumPrimitives(), 32u);
    // Turned into the XY plane: every vertex has z 0.
    for (uint32_t p = 0; p < disc->GetNumPrimitives(); ++p)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_NEAR(reinterpret_cast<const float*>(disc->GetVertex(p, k))[2], 0.0f, 1e-6f);
    LW_Mesh_Delete(disc);
    LWMesh* sphere = LW_MeshGenerator_CreateSphereMesh("s", r, LWMatrix4x4(), nullptr, nullptr, true, 1.0f, 32);
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->GetNumPrimitives(), 32u * 16u);
    LW_Mesh_Delete(sphere);
    EXPECT_EQ(LW_MeshGenerator_CreateSphereMesh("x", r, r, nullptr, nullptr, true, 1.0f, 2), nullptr);
    EXPECT_EQ(LW_MeshGenerator_CreatePlaneMesh("x", r, r, nullptr, nullptr, true, 0, 1, 1.0f, 1.0f, true), nullptr);
}

// ---------------------------------------------------------------- the item

constexpr Int32 kEmitter = 5109;
constexpr Int32 kClonerData = 1018545;

class PointCloudScene : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterType(PluginKind::Tag, ID_OBJECT_TAG);
        InstallPointCloudTranslation();
    }
    kxhost::Object* Emitter(const std::string& name, std::vector<HostParticle> particles,
                            std::vector<HostParticleState> states)
    {
        auto* e = dynamic_cast<kxhost::Object*>(AddObject(kEmitter, name));
        e->SetParticles(std::move(particles), std::move(states));
        return e;
    }
    BaseContainer& Tag(HostObject* o, Int32 mode, double scale = 1.0)
    {
        HostTag* tag = o->GetTag(ID_OBJECT_TAG);
        if (!tag)
            tag = dynamic_cast<kxhost::Object*>(o)->AddTag(ID_OBJECT_TAG);
        BaseContainer& c = *tag->GetDataInstance();
        c.SetInt32(3000, mode);
        c.SetFloat(3001, scale);
        return c;
    }
    void List(BaseContainer& c, const std::vector<HostObject*>& objects)
    {
        std::vector<HostLink> links;
        for (HostObject* o : objects)
            links.push_back(HostLink(o->GetMarker()));
        c.Set(3002, HostVariant(std::make_shared<const ObjectListData>(std::move(links))));
    }
    HostObject* Cube(const std::string& name)
    {
        auto* o = dynamic_cast<kxhost::PolygonObject*>(AddObject(Opolygon, name));
        o->ResizeObject(4, 1);
        Vector* p = o->GetPointW();
        p[1] = Vector(1, 0, 0), p[2] = Vector(1, 1, 0), p[3] = Vector(0, 1, 0);
        o->GetPolygonW()[0] = CPolygon{0, 1, 2, 3};
        TrackAs(ITEM_MESH_INSTANCE, o, "doc:" + name);
        return o;
    }
    // A record of the object as the tracker makes it: its unique name is its key.
    TrackedObject* TrackAs(size_t kind, HostObject* o, const std::string& key)
    {
        TrackedObject* t = Track(kind, {o}, key);
        t->uniqueName = key;
        return t;
    }
    ScenePointCloud* Cloud(const std::string& name) { return Item<ScenePointCloud>(ITEM_POINT_CLOUD, name); }
    static HostParticle Particle(double x, Int32 bits = PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE, double age = 0.5)
    {
        HostParticle p;
        p.off = Vector(x, 0, 0);
        p.bits = bits;
        p.age = age;
        return p;
    }
};

TEST_F(PointCloudScene, EmitterSpheresFromLiveParticlesAndNothingAgainWhenUnchanged)
{
    HostParticleState big;
    big.v1 = Vector(1, 0, 0), big.v2 = Vector(0, 2, 0), big.v3 = Vector(0, 0, 3);
    big.life = 0.0;
    HostParticleState aged;
    aged.life = 2.0;
    HostObject* e = Emitter("E", {Particle(0), Particle(10, PARTICLEFLAG_VISIBLE), Particle(20, 3, 1.0)},
                            {big, aged, aged});
    Tag(e, 5);
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    EXPECT_EQ(cloud->GetGeometry(1), nullptr);
    auto* layer = static_cast<PointCloudGeometry*>(cloud->GetGeometry(0));
    const LWPointCloud& core = *layer->pointCloud;
    EXPECT_STREQ(core.GetName(), "doc:E");
    EXPECT_EQ(core.GetPrimitiveType(), LWPointCloud::Primitive::Sphere);
    ASSERT_EQ(core.GetNumPoints(), 2u) << "a particle with flag 1 only is not collected";
    EXPECT_FLOAT_EQ(core.GetPointSphere(0, 0).w, 2.0f);
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).x, 20.0f);
    const auto& attributes = core.GetAttributes();
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[3].name, "LWPAgeNormalized");
    EXPECT_FLOAT_EQ(core.GetPointValue(0, 3).x, 0.0f) << "life 0";
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 3).x, 0.5f);
    EXPECT_FLOAT_EQ(core.GetPointValue(1, 0).x, 2.0f) << "LWPID is the particle index";
    LWScene* coreScene = scene.coreScene;
    ASSERT_NE(coreScene, nullptr);
    EXPECT_EQ(coreScene->GetPointCloudCount(), 1);

    const uint64_t calls = layer->coreCalls;
    const uint64_t revision = core.GetRevision();
    RunFrame();
    EXPECT_EQ(layer->coreCalls, calls) << "an unchanged frame calls the core for nothing";
    EXPECT_EQ(core.GetRevision(), revision);
}

TEST_F(PointCloudScene, LayersFollowTheTagsSourcesAndNames)
{
    std::vector<HostObject*> cubes;
    for (int i = 0; i < 17; ++i)
        cubes.push_back(Cube("C" + std::to_string(i)));
    HostObject* e = Emitter("E", {Particle(0)}, {HostParticleState()});
    BaseContainer& tag = Tag(e, 4);
    List(tag, cubes);
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 17u);
    const auto name = [&](size_t i) { return static_cast<PointCloudGeometry*>(cloud->GetGeometry(i))->GetCoreName(); };
    EXPECT_EQ(name(0), "doc:E");
    EXPECT_EQ(name(1), "doc:E#1");
    EXPECT_EQ(name(10), "doc:E#a");
    EXPECT_EQ(name(16), "doc:E#10");
    EXPECT_EQ(cloud->sourceCount, 17u);
    for (size_t i = 0; i < 17; ++i)
        EXPECT_NE(static_cast<PointCloudGeometry*>(cloud->GetGeometry(i))->instancedMesh, nullptr) << i;
    // The cubes are marked as sources and hidden (keep-visible off).
    EXPECT_TRUE(MeshOf(cubes[0])->flags & GEOMETRY_INSTANCE_SOURCE);
    EXPECT_TRUE(MeshOf(cubes[0])->flags & GEOMETRY_SOURCE_HIDDEN);

    SceneGeometry* first = cloud->GetGeometry(0);
    Tag(e, 1);
    RunFrame();
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    EXPECT_EQ(cloud->GetGeometry(0), first) << "the first layer is kept and set up again";
    EXPECT_EQ(static_cast<PointCloudGeometry*>(first)->instancedMesh, nullptr);
    EXPECT_NE(static_cast<PointCloudGeometry*>(first)->generatedMesh, nullptr);

    List(Tag(e, 4), {});
    RunFrame();
    EXPECT_EQ(cloud->GetGeometryCount(), 0u) << "an empty list";
    e->GetTag(ID_OBJECT_TAG)->Destroy();
    RunFrame();
    EXPECT_EQ(cloud->GetGeometryCount(), 0u) << "no tag";
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(PointCloudScene, DistributionSplitsParticlesAmongTheSources)
{
    std::vector<HostObject*> cubes{Cube("A"), Cube("B"), Cube("C")};
    std::vector<HostParticle> particles;
    for (int i = 0; i < 9; ++i)
        particles.push_back(Particle(i));
    HostObject* e = Emitter("E", particles, std::vector<HostParticleState>(9));
    BaseContainer& tag = Tag(e, 4);
    List(tag, cubes);
    tag.SetInt32(3003, 1);
    TrackAs(ITEM_POINT_CLOUD, e, "doc:E");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:E");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        auto* layer = static_cast<PointCloudGeometry*>(cloud->GetGeometry(i));
        const LWPointCloud& core = *layer->pointCloud;
        ASSERT_EQ(core.GetNumPoints(), 3u) << i;
        for (uint32_t p = 0; p < 3; ++p) {
            const int id = int(core.GetPointValue(p, 0).x);
            EXPECT_EQ((id + 3 - layer->instanceSource.sourceIndex) % 3, 0) << i << ": " << id;
        }
    }
    // Mode 2 takes the split of the seeded generator, the same every run.
    tag.SetInt32(3003, 2);
    tag.SetInt32(3004, 11);
    RunFrame();
    ASSERT_EQ(cloud->groups.size(), 3u);
    std::vector<std::set<uint64_t>> split = cloud->groups;
    size_t total = 0;
    for (const auto& g : split)
        total += g.size();
    EXPECT_EQ(total, 9u);
    RunFrame();
    EXPECT_EQ(cloud->groups, split);
}

TEST_F(PointCloudScene, ClonesWithFlagOneOnlyAreTakenInTheirColours)
{
    kxhost::Object* data = dynamic_cast<kxhost::Object*>(AddObject(kClonerData, "K"));
    auto* tag = dynamic_cast<kxhost::Tag*>(data->AddTag(TAG_CLONE_DATA));
    auto clones = std::make_shared<HostCloneData>();
    clones->count = 3;
    std::vector<Matrix> matrices(3);
    for (int i = 0; i < 3; ++i)
        matrices[size_t(i)].off = Vector(10.0 * i, 0, 0);
    const std::vector<Vector> colours{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const std::vector<Int32> flags{1, 3, 1};
    kxhost::SetCloneArray(*clones, CLONEARRAY_MATRIX, matrices.data(), 3);
    kxhost::SetCloneArray(*clones, CLONEARRAY_VECTOR1, colours.data(), 3);
    kxhost::SetCloneArray(*clones, CLONEARRAY_INT1, flags.data(), 3);
    tag->SetCloneData(clones);
    Tag(data, 5, 2.0);
    TrackAs(ITEM_POINT_CLOUD, data, "doc:K");
    RunFrame();
    ScenePointCloud* cloud = Cloud("doc:K");
    ASSERT_NE(cloud, nullptr);
    ASSERT_EQ(cloud->GetGeometryCount(), 1u);
    const LWPointCloud& core = *static_cast<PointCloudGeometry*>(cloud->GetGeometry(0))->pointCloud;
    ASSERT_EQ(core.GetNumPoints(), 2u) << "flags 3 are skipped";
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).x, 20.0f);
    EXPECT_FLOAT_EQ(core.GetPointSphere(1, 0).w, 2.0f);
    ASSERT_EQ(core.GetAttributes().size(), 3u);
    EXPECT_EQ(core.GetAttributes()[2].name, "LWObjectColor");
    const LWVector4 blue = core.GetPointValue(1, 2);
    ExpectColour({blue.x, blue.y, blue.z, 1.0f}, Vector(0, 0, 1));
}

} // namespace
