// Volumes through the Scene: the volume extension's handled types, the volume geometry's grid,
// its sources (VDB files, host volumes with the voxel conversions, the fluid library, the
// particle plug-in's fluids, TurbulenceFD caches) and the volume instances.
#include "scene/test_scene_update_support.h"

#include "support/LWFileType.h"
#include "support/LogCapture.h"
#include "VolumeFiles.h"

#include "OutsideLibraries.h"
#include "ParticleLibrary.h"
#include "SceneVolume.h"
#include "VolumeObject/VolumeObject.h"
#include "base/HostEnvironment.h"
#include "base/LWFile.h"

#include <kx/customdata.h>
#include <kxhost/volumes.h>
#include <lw/lwscene.h>
#include <lw/lwvolume.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The handled types are filled once per process, by the first extension: checked in a process of
// its own, since the other tests make extensions too.
TEST(SceneVolumeExtensionTypes, FilledOnceFromTheFirstCapabilities)
{
    // The threadsafe style starts the test program afresh for the child, so static data is
    // unfilled there. A plain fork would inherit a list that earlier tests in this process had
    // already filled.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        // The flags must be set before the first extension is made, as that is when the types are
        // filled. The different flags set before the second one must not change the list.
        SetCapabilityFlags(0x4 | 0x10);
        SceneVolumeExtension first;
        SetCapabilityFlags(0x8);
        SceneVolumeExtension later;
        const std::vector<Int32> want{1038655, 1023131, 1051530, 1039867, 1039858};
        std::vector<Int32> a, b;
        const bool same = ObjectTypesOf(first, a) && ObjectTypesOf(later, b) && a == want && b == want;
        // A failed expectation inside the child would not reach the parent, so the result travels
        // as the exit code.
        std::exit(same ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// Sets up a scene frame with the volume extension in it and offers two ways in: RunFrame takes a
// tracked object through the whole update, while Geometry makes one geometry whose source updates
// a test then calls itself.
class SceneVolumeTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterLWFileType();
        RegisterType(PluginKind::Object, ID_VOLUME_OBJECT);
        // Textures are bound to the test's document before any update can ask for them.
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        // Velocity scales are divided by this rate: a setting of 2.0 arrives as 2.0 / 25 = 0.08,
        // the value several tests expect.
        frame.frameRate = 25;
        frame.notRenderSetting20302 = true;
        // The frame points to this list and the list to the extension, both members of the
        // fixture, so neither may go away while the frame still refers to them.
        extensions = {&extension};
        frame.sceneExtensions = &extensions;
        // The extension's items take the first kind after the built-in ones, whose index is
        // kBuiltInItemKinds, so the sets need one more place.
        frame.objectSets.resize(kBuiltInItemKinds + 1);
        dir = std::filesystem::temp_directory_path() /
              ("lwkx-scenevolume-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        // Gives back the reference that Material kept for each one it made.
        for (LWMaterial* m : made)
            LW_Material_Release(m);
        // The pointer is cleared before the base fixture takes the scene down, so that nothing
        // there goes through the list any more.
        frame.sceneExtensions = nullptr;
        SceneUpdateFixture::TearDown();
        std::filesystem::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // A core material whose volume shader samples these channels.
    LWMaterial* Material(const std::string& density, const std::string& emission = "")
    {
        // Numbered by the materials made so far, so that each name is new within the test and
        // LW_Material_Get does not hand back an earlier material.
        const std::string name = "mat" + std::to_string(made.size());
        LWShaderNode* shader = LW_ShaderNode_Get((name + ".Volume").c_str(), "Volume");
        LWMaterial* m = LW_Material_Get(name.c_str());
        EXPECT_TRUE(shader && m);
        shader->SetParameterString(shader->GetParameterIndex("density_channel"), density.c_str());
        shader->SetParameterString(shader->GetParameterIndex("emission_channel"), emission.c_str());
        m->SetFlagShader("LW_SF_VOLUME", shader, 0);
        // The material keeps the shader in use from here on, so the local reference can go. Tests
        // reach the shader again through GetFlagShader to set further channels.
        LW_ShaderNode_Release(shader);
        made.push_back(m);
        return m;
    }
    // The setter for the grid belongs to the test host's object class and not to the general
    // interface, hence the cast.
    HostObject* Builder(const std::string& name, const kxhost::VolumeGridSpec& spec)
    {
        HostObject* o = AddObject(TYPE_VOLUME_BUILDER, name);
        dynamic_cast<kxhost::Object*>(o)->SetVolumeGrid(kxhost::MakeVolumeGrid(spec));
        return o;
    }
    // Makes a geometry without running a frame. It replaces users with this one object, and the
    // update helpers pass users on, so they are meant for the geometry made last.
    SceneVolumeGeometry* Geometry(HostObject* object, TrackedObject*& tracked)
    {
        tracked = Track(kBuiltInItemKinds, {object}, "doc:" + object->GetName().ToUtf8());
        // No frame pass runs here to assign the unique name, so the path key is used for it.
        tracked->uniqueName = tracked->pathKey;
        users = {tracked};
        SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
        SceneGeometry* g = extension.CreateGeometry(users, uint64_t(tracker.FindLink(object)->linkId), ctx);
        // Stored before the cast: if the geometry were of another class, the caller would get null
        // but the object would still be destroyed with the fixture.
        owned.emplace_back(g);
        return dynamic_cast<SceneVolumeGeometry*>(g);
    }
    bool HostUpdate(SceneVolumeGeometry& g, TrackedObject& t, LWMaterial* material)
    {
        MaterialArray list;
        // A null material leaves the list empty, so no channel is requested.
        if (material)
            list.Append(material);
        SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
        return g.UpdateFromHostVolumes(t, users, list, false, ctx);
    }
    static std::vector<std::string> Calls(const LWVolumeGrid& grid) { return grid.GetCallLog(); }

    // Owns one geometry. Moving empties the source, so that two owners cannot destroy the same
    // geometry, and declaring the move constructor rules out copying.
    struct Owned {
        explicit Owned(SceneGeometry* g) : geometry(g) {}
        Owned(Owned&& o) noexcept : geometry(o.geometry) { o.geometry = nullptr; }
        ~Owned() { DestroySceneGeometry(geometry); }
        SceneGeometry* geometry;
    };

    SceneVolumeExtension extension;
    SceneExtensionList extensions;
    GeometryUserSet users;
    std::vector<LWMaterial*> made;
    // Declared after the extension and the users, so it is destroyed before them, and after
    // TearDown has run.
    std::deque<Owned> owned;
    std::filesystem::path dir;
};

// Leaves out voxels and boxes: used as it is, the grid has a name and a type but is empty.
kxhost::VolumeGridSpec FloatGrid(const std::string& name)
{
    kxhost::VolumeGridSpec spec;
    spec.name = name;
    return spec;
}

// ---------------------------------------------------------------- the geometry

TEST_F(SceneVolumeTest, WithoutMaterialTheGridIsNamedButNothingReachesTheCoreScene)
{
    // The grid does hold voxels, 4 x 4 x 4 of value 1, so the empty core scene comes from the
    // missing material and not from missing data.
    kxhost::VolumeGridSpec spec = FloatGrid("density");
    spec.boxes.push_back({{0, 0, 0}, {3, 3, 3}, {1, 0, 0}});
    HostObject* b = Builder("B", spec);
    Track(kBuiltInItemKinds, {b}, "doc:B")->uniqueName = "doc:B";
    RunFrame();
    auto* volume = Item<SceneVolumeInstance>(kBuiltInItemKinds, "doc:B");
    ASSERT_TRUE(volume && volume->geometry && volume->geometry->grid);
    // The core grid carries the unique name, by which it is told apart, and separately the plain
    // name of the host object.
    EXPECT_STREQ(volume->geometry->grid->GetName(), "doc:B");
    EXPECT_EQ(volume->geometry->grid->GetObjectName(), "B");
    EXPECT_FALSE(volume->geometry->flags & GEOMETRY_HAS_PRIMITIVES);
    ASSERT_NE(scene.coreScene, nullptr);
    EXPECT_EQ(scene.coreScene->GetVolumeCount(), 0);
    // Having nothing to render is a normal state and must not be reported as a failure.
    EXPECT_EQ(CountLines("Could not create volume"), 0u);
}

TEST_F(SceneVolumeTest, ANewUniqueNameRenamesTheSameGrid)
{
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(Builder("B", FloatGrid("density")), t);
    ASSERT_TRUE(g && g->grid);
    LWVolumeGrid* grid = g->grid;
    // The log is emptied so that it holds only the calls of the renaming.
    grid->ClearCallLog();
    // Only the path key changes and the unique name stays at its old value, so the new grid name
    // has to come from the key.
    t->pathKey = "doc:Renamed";
    ASSERT_TRUE(g->CreateOrRenameGrid(users));
    EXPECT_EQ(g->grid, grid);
    EXPECT_STREQ(grid->GetName(), "doc:Renamed");
    // The object asks for the present name, then sets both names. The last GetName is the one made
    // by the check just above.
    EXPECT_EQ(Calls(*grid), (std::vector<std::string>{"GetName", "SetName", "SetObjectName", "GetName"}));
}

// ---------------------------------------------------------------- host volumes

TEST_F(SceneVolumeTest, AFloatGridIsFilledWithItsBackgroundAndItsStoredVoxelsOverItsIndexBox)
{
    kxhost::VolumeGridSpec spec = FloatGrid("density");
    spec.background = {0.25, 0, 0};
    // Two voxels at opposite corners give an index box of 3 x 2 x 2, which is 12 values. The first
    // lands at index 0 and the second at index 11, and the ten between them take the background.
    spec.voxels = {{{-1, 2, 5}, {1.0, 0, 0}}, {{1, 3, 6}, {3.0, 0, 0}}};
    HostObject* b = Builder("B", spec);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(b, t);
    ASSERT_TRUE(g);
    ASSERT_TRUE(HostUpdate(*g, *t, Material("density")));
    EXPECT_TRUE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    const std::vector<LWVolumeGrid::Grid>& grids = g->grid->GetGrids();
    ASSERT_EQ(grids.size(), 1u);
    const LWVolumeGrid::Grid& d = grids[0];
    EXPECT_EQ(d.name, "density");
    EXPECT_EQ(d.components, 1);
    EXPECT_EQ((std::vector<int>{d.min[0], d.min[1], d.min[2], d.max[0], d.max[1], d.max[2]}),
              (std::vector<int>{-1, 2, 5, 1, 3, 6}));
    ASSERT_EQ(d.values.size(), 3u * 2u * 2u);
    EXPECT_EQ(d.values.front(), 1.0f);
    EXPECT_EQ(d.values.back(), 3.0f);
    EXPECT_EQ(d.values[1], 0.25f) << "the background between stored voxels";

    // Unchanged: nothing is converted again.
    g->grid->ClearCallLog();
    // The same material is passed again, because a different one could request other channels and
    // so be a reason to convert.
    ASSERT_TRUE(HostUpdate(*g, *t, made[0]));
    for (const std::string& call : Calls(*g->grid))
        EXPECT_NE(call, "DefineGrids");
}

// A component is requested by a suffix to the grid's name. Component grids come before the whole
// vector, so vel.z is at index 0 although the material's density channel is vel.
TEST_F(SceneVolumeTest, VectorGridsGiveComponentsAndTheWholeWithZMirrored)
{
    kxhost::VolumeGridSpec spec;
    spec.name = "vel";
    spec.valueType = VOLUMEVALUE_VECTOR_DOUBLE;
    // The background is itself no number, so the second voxel needs two steps: its infinity is
    // replaced by the background, and that by 0.
    spec.background = {std::nan(""), 0, 0};
    spec.voxels = {{{0, 0, 0}, {1, 2, 3}}, {{1, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}}};
    HostObject* b = Builder("B", spec);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(b, t);
    ASSERT_TRUE(g);
    // Stored (1, 2, 3) becomes (1, 2, -3) in the whole grid and -3 in the component. The one
    // infinite part of the second voxel discards the voxel as a whole.
    ASSERT_TRUE(HostUpdate(*g, *t, Material("vel", "vel.z")));
    const std::vector<LWVolumeGrid::Grid>& grids = g->grid->GetGrids();
    ASSERT_EQ(grids.size(), 2u);
    EXPECT_EQ(grids[0].name, "vel.z");
    EXPECT_EQ(grids[0].components, 1);
    EXPECT_EQ(grids[0].values, (std::vector<float>{-3.0f, 0.0f})) << "a voxel that is no number takes the background";
    EXPECT_EQ(grids[1].name, "vel");
    EXPECT_EQ(grids[1].components, 3);
    // A background that is no number gives way to 0.
    EXPECT_EQ(grids[1].values, (std::vector<float>{1.0f, 2.0f, -3.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(g->grid->GetVelocityGrids().empty()) << "no transform samples: no velocity";
}

// Both cases draw nothing, but only the first is settled. A material that asks for another name
// needs no new try, while a selected grid that is still empty may be filled later.
TEST_F(SceneVolumeTest, NothingRequestedOrOnlyEmptyGridsStoresNoDataAndAnswersTrue)
{
    HostObject* b = Builder("B", FloatGrid("density"));
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(b, t);
    ASSERT_TRUE(g);
    struct Case {
        const char* requested;
        bool stored;
    };
    for (const Case& c : {Case{"smoke", true}, Case{"density", false}}) {
        // Set before each case, since an update that finds its source unchanged would pass over
        // the part under test.
        g->flags |= GEOMETRY_SOURCE_CHANGED;
        g->grid->ClearCallLog();
        EXPECT_TRUE(HostUpdate(*g, *t, Material(c.requested))) << c.requested;
        EXPECT_FALSE(g->flags & GEOMETRY_HAS_PRIMITIVES) << c.requested;
        for (const std::string& call : Calls(*g->grid))
            EXPECT_NE(call, "DefineGrids") << c.requested;
        // An empty selected grid is tried again: its regeneration is not stored.
        EXPECT_EQ(!(g->flags & GEOMETRY_SOURCE_CHANGED), c.stored) << c.requested;
    }
    // Zero voxels must not be taken for a buffer that could not be allocated.
    EXPECT_EQ(CountLines("Could not allocate"), 0u);
}

// With more than one transform step, the velocity grids are added to what the material requests.
// The tag supplies their names under 6002 to 6004 and their scale under 6005.
TEST_F(SceneVolumeTest, UnderTransformBlurTheTagsVelocityNamesPickTheirGrids)
{
    constexpr Int32 kObjectTag = 1036222;
    RegisterType(PluginKind::Tag, kObjectTag);
    kxhost::VolumeGridSpec spec;
    spec.name = "vel";
    spec.valueType = VOLUMEVALUE_VECTOR_FLOAT;
    spec.voxels = {{{0, 0, 0}, {1, 2, 3}}};
    HostObject* b = Builder("B", spec);
    BaseContainer& tag = *dynamic_cast<kxhost::Object*>(b)->AddTag(kObjectTag)->GetDataInstance();
    tag.SetBool(6001, true);
    tag.SetFloat(6005, 2.0);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(b, t);
    ASSERT_TRUE(g);
    // Set by hand on the tracked object, so that the update looks at the tag added above.
    t->flags |= TRACKED_OBJECT_TAG;
    LWMaterial* material = Material("density"); // no grid of that name: only velocity is selected
    using Names = std::vector<std::string>;
    struct Case {
        int32_t steps;
        const char *x, *y, *z;
        Names grids;
        Names velocity;
    } cases[] = {
        // A vector grid given as X supplies all three components; Y and Z stay as typed.
        {3, "vel", "", "", {"vel.x", "vel.y", "vel.z", "vel"}, {"vel", "", ""}},
        {1, "vel", "", "", {}, {}},
        {3, "vel.x", "vel.y", "vel.z", {"vel.x", "vel.y", "vel.z"}, {"vel.x", "vel.y", "vel.z"}},
        {3, "vel.x", "vel.x", "vel.z", {}, {}}, // one grid for two axes: no velocity
        {3, "speed", "", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + "/" + c.y + "/" + c.z + " steps " + std::to_string(c.steps));
        // The step count decides whether velocity is wanted. With 1 step the name vel selects
        // nothing, and as the material's density matches no grid, none are defined.
        frame.motion.transformSteps = c.steps;
        tag.SetString(6002, HostString(c.x));
        tag.SetString(6003, HostString(c.y));
        tag.SetString(6004, HostString(c.z));
        // The tag and the motion settings differ in each case, and this flag makes the update read
        // them again.
        g->flags |= GEOMETRY_SOURCE_CHANGED;
        g->grid->ClearCallLog();
        EXPECT_TRUE(HostUpdate(*g, *t, material));
        const std::vector<std::string> calls = Calls(*g->grid);
        const bool defined = std::find(calls.begin(), calls.end(), "DefineGrids") != calls.end();
        EXPECT_EQ(defined, !c.grids.empty());
        // Nothing was defined, so the core grid may still show what an earlier case put there and
        // its lists say nothing about this one.
        if (!defined)
            continue;
        Names grids, velocity;
        for (const LWVolumeGrid::Grid& grid : g->grid->GetGrids())
            grids.push_back(grid.name);
        for (const LWString& name : g->grid->GetVelocityGrids())
            velocity.push_back(name.str());
        EXPECT_EQ(grids, c.grids);
        EXPECT_EQ(velocity, c.velocity);
        EXPECT_FLOAT_EQ(g->grid->GetVelocityScale(), 0.08f) << "2.0 at 25 frames a second";
    }
}

TEST_F(SceneVolumeTest, ABuilderWithoutAGridHasNoGridsAvailable)
{
    HostObject* b = AddObject(TYPE_VOLUME_BUILDER, "Empty");
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(b, t);
    ASSERT_TRUE(g);
    // Unlike a grid without voxels, a builder without any grid is a failure: the answer is false,
    // and one error names the object.
    EXPECT_FALSE(HostUpdate(*g, *t, Material("density")));
    EXPECT_EQ(CountLines("Volume: 'doc:Empty': No grids available", LW_LOG_ERROR), 1u);
}

// The destination of a grid's conversion worked out from the document's description: the
// background as stored over the index box, then the boxes and the voxels, each stored value as
// written (whole vectors x, y, -z; a component, z negated; a value that is no number, the
// background).
std::vector<float> ExpectedVoxels(const kxhost::VolumeGridSpec& spec, int component, const std::array<int, 3>& min,
                                  const std::array<int, 3>& max)
{
    // The bounds are inclusive, so each size is one more than the difference: -5..20 gives 26,
    // -4..11 gives 16 and -1..19 gives 21.
    const int nx = max[0] - min[0] + 1, ny = max[1] - min[1] + 1, nz = max[2] - min[2] + 1;
    const int per = component < 0 ? 3 : 1;
    // An empty entry means that nothing is stored there. This has to stay distinct from a stored
    // value equal to the background, because stored values are mirrored in z and the background is
    // not.
    std::vector<std::optional<std::array<double, 3>>> at(size_t(nx) * ny * nz);
    auto put = [&](int x, int y, int z, const std::array<double, 3>& v) {
        // x runs fastest, then y, then z. With the minimum (-5, -4, -1) and sizes 26 and 16, voxel
        // (5, 6, 9) is at 10 + (10 + 10 x 16) x 26 = 4430.
        at[size_t((x - min[0]) + ((y - min[1]) + (z - min[2]) * ny) * nx)] = v;
    };
    for (const kxhost::VolumeGridSpec::Box& b : spec.boxes)
        for (int z = b.min[2]; z <= b.max[2]; ++z)
            for (int y = b.min[1]; y <= b.max[1]; ++y)
                for (int x = b.min[0]; x <= b.max[0]; ++x)
                    put(x, y, z, b.value);
    // Voxels come after the boxes, so a voxel inside a box replaces the box's value.
    for (const kxhost::VolumeGridSpec::Voxel& v : spec.voxels)
        put(v.index[0], v.index[1], v.index[2], v.value);
    const bool vector = spec.valueType == VOLUMEVALUE_VECTOR_FLOAT || spec.valueType == VOLUMEVALUE_VECTOR_DOUBLE;
    std::vector<float> out;
    for (const std::optional<std::array<double, 3>>& v : at) {
        // A scalar grid uses the first number alone, so {4, 5, nan} counts as 4 there, while in a
        // vector grid the same voxel falls back to the background.
        const bool finite = v && std::isfinite((*v)[0]) &&
                            (!vector || (std::isfinite((*v)[1]) && std::isfinite((*v)[2])));
        const std::array<double, 3>& w = finite ? *v : spec.background;
        // The stored (7, 8, 9) gives z = -9, but the background keeps its 0.125 as it is.
        const double z = finite ? -w[2] : w[2];
        if (per == 3) {
            out.insert(out.end(), {float(w[0]), float(w[1]), float(z)});
        } else {
            // A component of -1 has been dealt with above as a whole vector, so the limit only
            // keeps the index valid.
            const int k = std::max(component, 0);
            out.push_back(float(k == 2 && vector ? z : w[size_t(k)]));
        }
    }
    return out;
}

TEST_F(SceneVolumeTest, EveryStoredVoxelOfEveryValueTypeLandsAtItsPlace)
{
    const double nan = std::nan("");
    // A box over full and partial leaves, a voxel of its own inside a full leaf, a value that is
    // no number inside another, and voxels apart that widen the index box.
    auto spec = [&](Int32 type) {
        // The same voxels are described for each value type, so a difference between two cases can
        // only come from the type or the requested component.
        kxhost::VolumeGridSpec s;
        s.name = "g";
        s.valueType = type;
        s.background = {0.5, 0.25, 0.125};
        s.boxes.push_back({{-3, -2, -1}, {12, 9, 17}, {1, 2, 3}});
        s.voxels = {{{5, 6, 9}, {7, 8, 9}}, {{1, 1, 1}, {nan, 1, 1}}, {{2, 3, 12}, {4, 5, nan}},
                    {{20, -4, 3}, {-1, -2, -3}}, {{-5, 11, 19}, {10, 11, 12}}};
        return s;
    };
    struct Case {
        Int32 type;
        const char* requested;
        int component; // -1 for a whole vector
    } cases[] = {
        {VOLUMEVALUE_FLOAT, "g", 0},        {VOLUMEVALUE_DOUBLE, "g", 0},
        {VOLUMEVALUE_VECTOR_FLOAT, "g", -1}, {VOLUMEVALUE_VECTOR_DOUBLE, "g", -1},
        {VOLUMEVALUE_VECTOR_FLOAT, "g.x", 0}, {VOLUMEVALUE_VECTOR_DOUBLE, "g.z", 2},
        {VOLUMEVALUE_VECTOR_FLOAT, "g.z", 2},
    };
    // The box alone spans (-3, -2, -1)..(12, 9, 17). The voxel at (20, -4, 3) widens it in x and
    // y, and the one at (-5, 11, 19) in all three directions.
    const std::array<int, 3> min{-5, -4, -1}, max{20, 11, 19};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.requested);
        const kxhost::VolumeGridSpec s = spec(c.type);
        // The case's index goes into the name, since all these objects live in the same document.
        HostObject* b = Builder("B" + std::to_string(&c - cases), s);
        TrackedObject* t = nullptr;
        SceneVolumeGeometry* g = Geometry(b, t);
        ASSERT_TRUE(g);
        ASSERT_TRUE(HostUpdate(*g, *t, Material(c.requested)));
        const std::vector<LWVolumeGrid::Grid>& grids = g->grid->GetGrids();
        ASSERT_EQ(grids.size(), 1u);
        const LWVolumeGrid::Grid& d = grids[0];
        EXPECT_EQ(d.name, c.requested);
        EXPECT_EQ((std::array<int, 3>{d.min[0], d.min[1], d.min[2]}), min);
        EXPECT_EQ((std::array<int, 3>{d.max[0], d.max[1], d.max[2]}), max);
        const std::vector<float> expected = ExpectedVoxels(s, c.component, min, max);
        ASSERT_EQ(d.values.size(), expected.size());
        // With 26 x 16 x 21 = 8736 values a case, mismatches are counted and only the first
        // position is kept, instead of printing a failure for each value.
        size_t wrong = 0, first = expected.size();
        for (size_t i = 0; i < expected.size(); ++i)
            if (d.values[i] != expected[i] && !(std::isnan(d.values[i]) && std::isnan(expected[i])) && wrong++ == 0)
                first = i;
        // The message is put together only on a failure, when first has been set to a valid index.
        EXPECT_EQ(wrong, 0u) << "first at " << first << ": " << d.values[first] << " for " << expected[first];
    }
}

// A grid of some other host, handing out the blocks it is given: a tile of one value, leaves
// with and without masks, and one that holds a voxel outside the index box.
class BlockGrid final : public HostVolumeGrid {
public:
    // Keeps the values and the mask next to the block that points to them, because HostVoxelBlock
    // holds bare pointers.
    struct Block {
        HostVoxelBlock block;
        std::vector<float> values;
        std::vector<UInt64> mask;
    };
    BlockGrid(std::array<Int32, 3> min, std::array<Int32, 3> max, std::vector<Block> blocks)
        : m_min(min), m_max(max), m_blocks(std::move(blocks))
    {
        // The pointers are set only after the blocks have reached their final place in m_blocks,
        // so they refer to this grid's own vectors and not to the caller's. For the same reason, a
        // grid must not be copied once it is built.
        for (Block& b : m_blocks) {
            b.block.values = b.values.data();
            // A block without a mask hands out a null pointer, which is how it differs from one
            // with a mask and nothing set.
            b.block.mask = b.mask.empty() ? nullptr : b.mask.data();
        }
    }
    Int32 GetValueType() const override { return VOLUMEVALUE_FLOAT; }
    HostString GetName() const override { return HostString("density"); }
    Matrix GetTransform() const override { return Matrix(); }
    void GetIndexBounds(Vector& min, Vector& max) const override
    {
        min = Vector(m_min[0], m_min[1], m_min[2]);
        max = Vector(m_max[0], m_max[1], m_max[2]);
    }
    void GetDimensions(Int32& x, Int32& y, Int32& z) const override
    {
        x = m_max[0] - m_min[0] + 1, y = m_max[1] - m_min[1] + 1, z = m_max[2] - m_min[2] + 1;
    }
    // The test's blocks hold no negative values, so a -1 in the result marks a place that nothing
    // was written to.
    void GetBackground(double (&value)[3]) const override { value[0] = -1, value[1] = value[2] = 0; }
    bool IsUsable() const override { return true; }
    // There is no way to go voxel by voxel, so the conversion has to work from the blocks.
    HostVoxelIterator* NewVoxelIterator() const override { return nullptr; }
    // The caller receives a new iterator. It only borrows m_blocks, so the grid has to outlive it.
    HostVoxelBlockIterator* NewBlockIterator() const override
    {
        struct It final : HostVoxelBlockIterator {
            const std::vector<Block>* blocks;
            size_t next = 0;
            bool Next(HostVoxelBlock& b) override
            {
                if (next >= blocks->size())
                    return false;
                // The block is copied out, but its pointers still lead into this grid's storage.
                b = (*blocks)[next++].block;
                return true;
            }
        };
        auto* it = new It;
        it->blocks = &m_blocks;
        return it;
    }

private:
    std::array<Int32, 3> m_min, m_max;
    std::vector<Block> m_blocks;
};

// Leaves the value and mask pointers unset, as BlockGrid fills them in. A uniform block has a
// single value for its whole size; in a mask, bit i stands for the value at offset i.
BlockGrid::Block MakeBlock(std::array<Int32, 3> origin, std::array<Int32, 3> size, std::vector<float> values,
                           std::vector<UInt64> mask = {}, bool uniform = false)
{
    BlockGrid::Block b;
    for (int a = 0; a < 3; ++a) {
        b.block.origin[a] = origin[size_t(a)];
        b.block.size[a] = size[size_t(a)];
    }
    b.block.uniform = uniform;
    b.values = std::move(values);
    b.mask = std::move(mask);
    return b;
}

TEST_F(SceneVolumeTest, TilesMasksAndBlocksPastTheIndexBoxOfAnotherHost)
{
    // The index box 0..3 x 0..1 x 0..1: x fastest in the destination, z fastest in a block.
    std::vector<BlockGrid::Block> blocks;
    // In a block the offset is (x x sizeY + y) x sizeZ + z, so in a 2 x 2 x 2 block voxel (1, 1,
    // 0) is at 6.
    blocks.push_back(MakeBlock({2, 0, 0}, {2, 2, 2}, {9}, {}, true)); // a tile over x 2..3
    // A 2 x 2 x 2 block at the origin with voxels (0, 0, 1) and (1, 1, 0) stored: offsets 1 and 6.
    blocks.push_back(MakeBlock({0, 0, 0}, {2, 2, 2}, {10, 11, 12, 13, 14, 15, 16, 17}, {(1u << 1) | (1u << 6)}));
    // A block reaching past the box whose stored voxel lies inside it.
    blocks.push_back(MakeBlock({1, 1, 1}, {2, 2, 2}, {5, 0, 0, 0, 0, 0, 0, 0}, {1u}));
    HostObject* good = AddObject(TYPE_VOLUME_BUILDER, "Good");
    dynamic_cast<kxhost::Object*>(good)->SetVolumeGrid(std::make_shared<BlockGrid>(
        std::array<Int32, 3>{0, 0, 0}, std::array<Int32, 3>{3, 1, 1}, blocks));
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(good, t);
    ASSERT_TRUE(g);
    ASSERT_TRUE(HostUpdate(*g, *t, Material("density")));
    // The mask leaves 11 at (0, 0, 1), which is index 8, and 16 at (1, 1, 0), which is index 5.
    // The third block adds 5 at (1, 1, 1), index 13, and the tile fills both places at x 2 and 3
    // in each row.
    ASSERT_EQ(g->grid->GetGrids().size(), 1u);
    // Destination (x, y, z) at x + 4 y + 8 z.
    EXPECT_EQ(g->grid->GetGrids()[0].values,
              (std::vector<float>{-1, -1, 9, 9, -1, 16, 9, 9, 11, -1, 9, 9, -1, 5, 9, 9}));
    EXPECT_EQ(Assertions(), 0u);

    // A stored voxel past the box: that grid's data is not set and the check is reported.
    blocks.push_back(MakeBlock({3, 1, 1}, {2, 1, 1}, {0, 7}, {2u}));
    // The added block starts at x = 3 and only its offset 1 is stored, which is x = 4 and one past
    // the box. The earlier blocks are still in the list, so one bad voxel is enough to withhold
    // the whole grid's data.
    HostObject* bad = AddObject(TYPE_VOLUME_BUILDER, "Bad");
    dynamic_cast<kxhost::Object*>(bad)->SetVolumeGrid(std::make_shared<BlockGrid>(
        std::array<Int32, 3>{0, 0, 0}, std::array<Int32, 3>{3, 1, 1}, blocks));
    g = Geometry(bad, t);
    ASSERT_TRUE(g);
    g->grid->ClearCallLog();
    HostUpdate(*g, *t, made[0]);
    const std::vector<std::string> calls = Calls(*g->grid);
    // The grid has been defined by the time its voxels are read, so the problem shows in the
    // absence of SetGridData and not of DefineGrids.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "DefineGrids"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "SetGridData"), calls.end());
    EXPECT_EQ(Assertions(), 1u);
    log.Clear(); // the report was expected
}

// ---------------------------------------------------------------- the fluid library

// A 2 x 3 x 4 simulation: value v at index v of every array (y fastest, then z, then x), the fuel
// and fire array signed, the colours full.
struct FakeFluid {
    // The library is a table of plain function pointers, so the callbacks cannot carry an object
    // and their data has to be static.
    static constexpr int kCount = 24;
    static float values[kCount];
    static float signedValues[kCount];
    static uint16_t full[kCount];
    static void Dims(HostObject*, Int32* x, Int32* y, Int32* z) { *x = 2, *y = 3, *z = 4; }
    static void Mins(HostObject*, Int32* x, Int32* y, Int32* z) { *x = 0, *y = 0, *z = 0; }
    // The size is separate from the voxel counts and serves to place the grid. The grid is centred
    // in x and z and stands on y = 0, hence the offsets -4 / 2 = -2 and -6 / 2 = -3 checked below.
    static void Size(double* x, double* y, double* z, HostObject*) { *x = 4, *y = 2, *z = 6; }
    static double Voxel(HostObject*) { return 0.1; }
    static const float* Values(HostObject*) { return values; }
    static const float* Signed(HostObject*) { return signedValues; }
    static const uint16_t* Full(HostObject*) { return full; }
};
float FakeFluid::values[kCount];
float FakeFluid::signedValues[kCount];
uint16_t FakeFluid::full[kCount];

// Raw memory laid out like a library's function table: a 32-bit size at byte 4 and pointers at
// fixed offsets. The alignment suits pointer access, and entries that are not filled stay zero.
struct alignas(8) FluidTable {
    unsigned char bytes[128] = {};
    template <class Fn>
    void Put(int offset, Fn fn) { std::memcpy(bytes + offset, &fn, sizeof(fn)); }
};

TEST_F(SceneVolumeTest, FluidLibraryChannelsAreReorderedXFastestWithFuelAndFireFromOneArray)
{
    // The arrays are static and shared by the process, so the test fills them completely and does
    // not rely on their earlier content.
    for (int i = 0; i < FakeFluid::kCount; ++i) {
        FakeFluid::values[i] = float(i);
        FakeFluid::signedValues[i] = 0.0f;
        FakeFluid::full[i] = 65535;
    }
    // Voxels (0, 0, 0), (0, 1, 0) and (0, 2, 0) hold -2, 0 and 3.
    FakeFluid::signedValues[0] = -2.0f, FakeFluid::signedValues[1] = 0.0f, FakeFluid::signedValues[2] = 3.0f;
    FluidTable table;
    const Int32 size = 128;
    // The size is written into the table and also passed when it is installed, and the two must
    // agree.
    std::memcpy(table.bytes + 4, &size, sizeof(size));
    table.Put(16, &FakeFluid::Mins);
    table.Put(24, &FakeFluid::Dims);
    table.Put(32, &FakeFluid::Size);
    table.Put(40, &FakeFluid::Voxel);
    for (int offset : {48, 56, 64, 96, 112})
        table.Put(offset, &FakeFluid::Values);
    for (int offset : {72, 80, 88})
        table.Put(offset, &FakeFluid::Full);
    table.Put(104, &FakeFluid::Signed);
    host().InstallFakeLibrary(LIB_FLUID_LIBRARY, 1, table.bytes, size);

    HostObject* f = AddObject(TYPE_VOLUME_BUILDER, "F");
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(f, t);
    ASSERT_TRUE(g);
    MaterialArray list;
    // The material requests smoke and fuel here, and fire and color through the shader below, so
    // that four channels of three kinds of source are converted in one update.
    list.Append(Material("smoke", "fuel"));
    LWShaderNode* shader = list[0]->GetFlagShader("LW_SF_VOLUME");
    shader->SetParameterString(shader->GetParameterIndex("temperature_channel"), "fire");
    shader->SetParameterString(shader->GetParameterIndex("color_channel"), "color");
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    ASSERT_TRUE(g->UpdateFromFluidLibrary(*t, users, list, false, ctx));
    EXPECT_TRUE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_TRUE(g->flags & GEOMETRY_OWN_TRANSFORM);
    const std::vector<LWVolumeGrid::Grid>& grids = g->grid->GetGrids();
    ASSERT_EQ(grids.size(), 4u);
    // The grids follow an order of their own, not that of the shader's parameters: color, fuel,
    // fire, then smoke.
    EXPECT_EQ(grids[0].name, "color");
    EXPECT_EQ(grids[0].components, 3);
    EXPECT_EQ(grids[0].values[0], 1.0f) << "65535 is 1";
    EXPECT_EQ(grids[1].name, "fuel");
    EXPECT_EQ(grids[2].name, "fire");
    EXPECT_EQ(grids[3].name, "smoke");
    // Voxels (0, y, 0) lie at destination y x 2.
    EXPECT_EQ((std::vector<float>{grids[1].values[0], grids[1].values[2], grids[1].values[4]}),
              (std::vector<float>{2.0f, 0.0f, 0.0f}));
    // Fuel and fire split one signed array: fuel takes the negative values with their sign turned,
    // so -2 gives 2, and fire takes the positive ones, so 3 stays 3. Each has 0 where the other
    // has a value.
    EXPECT_EQ((std::vector<float>{grids[2].values[0], grids[2].values[2], grids[2].values[4]}),
              (std::vector<float>{0.0f, 0.0f, 3.0f}));
    // Voxel (1, 1, 2): source 1 x 12 + 2 x 3 + 1 = 19 lands at (2 x 3 + 1) x 2 + 1 = 15.
    EXPECT_EQ(grids[3].values[15], 19.0f);
    EXPECT_EQ((std::vector<int>{grids[3].max[0], grids[3].max[1], grids[3].max[2]}), (std::vector<int>{1, 2, 3}));
    LWMatrix4x4 m;
    g->grid->GetGridTransform(m);
    // The voxel size of 0.1 becomes the scale of the grid's transform.
    EXPECT_FLOAT_EQ(m.m[0][0], 0.1f);
    EXPECT_FLOAT_EQ(m.m[3][0], -2.0f);
    EXPECT_FLOAT_EQ(m.m[3][1], 0.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], -3.0f);
    EXPECT_TRUE(g->grid->GetVelocityGrids().empty());
    // The table is a local variable, so the library must be taken out before the test returns.
    host().RemoveLibrary(LIB_FLUID_LIBRARY);
}

// ---------------------------------------------------------------- the particle plug-in's fluids

// A 2 x 3 x 4 domain from (-1, 0, 2) with voxels of 0.5: component k holds 100 k + i at index i;
// temperature (component 2) has no voxels.
struct FakeParticleFluid {
    // One array for each component number. As value i of component k is 100 k + i, a result shows
    // at once where it came from: 605 is component 6, index 5.
    static constexpr int kCount = 24;
    static float values[13][kCount];
    static bool huge; // 2^40 voxels a side instead
    // Answers with the voxel size and box of one component and a pointer to its values, or null
    // for a number outside 1 to 12. Component 2 has a y size of 0, which makes it a channel
    // without voxels.
    static const float* Data(const void*, Int32 component, double* voxelSize, Int64* minX, Int64* minY, Int64* minZ,
                             Int64* dimX, Int64* dimY, Int64* dimZ)
    {
        *voxelSize = 0.5;
        *minX = -1, *minY = 0, *minZ = 2;
        *dimX = 2, *dimY = component == 2 ? 0 : 3, *dimZ = 4;
        // Three sides of 2^40 make 2^120 voxels, far beyond 64 bits, while each side on its own
        // still fits.
        if (huge)
            *dimX = *dimY = *dimZ = Int64(1) << 40;
        return component >= 1 && component <= 12 ? values[component] : nullptr;
    }
    static void Info(const void*, Int32, void*, void*) {}
};
float FakeParticleFluid::values[13][kCount];
bool FakeParticleFluid::huge = false;

TEST_F(SceneVolumeTest, ParticleFluidChannelsAreCopiedInWorldSpaceWithVelocityUnderBlur)
{
    for (int k = 0; k < 13; ++k)
        for (int i = 0; i < FakeParticleFluid::kCount; ++i)
            FakeParticleFluid::values[k][i] = float(100 * k + i);
    FluidTable table;
    // The last pointer lies at byte 80 and takes 8 bytes, which gives 88.
    const Int32 size = 88;
    std::memcpy(table.bytes + 4, &size, sizeof(size));
    table.Put(72, &FakeParticleFluid::Data);
    table.Put(80, &FakeParticleFluid::Info);
    // The library's lookup is cached, so it is reset before the fake is installed and again after
    // its removal. Otherwise a later test could reach this local table after it is gone.
    ResetParticleLibCache();
    host().InstallFakeLibrary(LIB_PARTICLE_VERSION, 1, table.bytes, size);

    HostObject* f = AddObject(TYPE_PARTICLE_FLUID_DOMAIN, "F");
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(f, t);
    ASSERT_TRUE(g);
    MaterialArray list;
    list.Append(Material("smoke", "color"));
    LWShaderNode* shader = list[0]->GetFlagShader("LW_SF_VOLUME");
    shader->SetParameterString(shader->GetParameterIndex("temperature_channel"), "temperature");
    // More than one transform step counts as blur and brings in the three velocity grids, which
    // the material has not asked for.
    frame.motion.transformSteps = 3;
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    ASSERT_TRUE(g->UpdateFromParticleFluid(*t, users, list, false, ctx));
    EXPECT_TRUE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_FALSE(g->flags & GEOMETRY_OWN_TRANSFORM) << "its instances write the export scale alone";
    const std::vector<LWVolumeGrid::Grid>& grids = g->grid->GetGrids();
    std::vector<std::string> names;
    for (const LWVolumeGrid::Grid& grid : grids)
        names.push_back(grid.name);
    // Temperature has no voxels: skipped, the following grids close up.
    EXPECT_EQ(names, (std::vector<std::string>{"smoke", "velocity.x", "velocity.y", "velocity.z", "color"}));
    ASSERT_EQ(grids.size(), 5u);
    // Index 5 reads 105 from component 1 for smoke and 605 from component 6 for velocity.z.
    EXPECT_EQ(grids[0].values[5], 105.0f);
    EXPECT_EQ(grids[3].values[5], 605.0f);
    EXPECT_EQ(grids[4].components, 3);
    // Color is woven together from components 10, 11 and 12, three floats to a voxel, so voxel 5
    // occupies the values 15 to 17.
    EXPECT_EQ((std::vector<float>{grids[4].values[15], grids[4].values[16], grids[4].values[17]}),
              (std::vector<float>{1005.0f, 1105.0f, 1205.0f}));
    // The maximum is inclusive: a minimum of (-1, 0, 2) with sizes 2, 3 and 4 gives (0, 2, 5).
    EXPECT_EQ((std::vector<int>{grids[4].min[0], grids[4].min[1], grids[4].min[2], grids[4].max[0], grids[4].max[1],
                                grids[4].max[2]}),
              (std::vector<int>{-1, 0, 2, 0, 2, 5}));
    ASSERT_EQ(g->grid->GetVelocityGrids().size(), 3u);
    EXPECT_EQ(g->grid->GetVelocityGrids()[2].str(), "velocity.z");
    LWMatrix4x4 m;
    g->grid->GetGridTransform(m);
    EXPECT_FLOAT_EQ(m.m[0][0], 0.5f);
    EXPECT_FLOAT_EQ(m.m[2][2], 0.5f);
    // No translation is needed, because the index box already starts at the domain's own minimum
    // and the voxel size alone takes it to world space.
    EXPECT_FLOAT_EQ(m.m[3][0], 0.0f);

    // Without blur only the requested channels.
    frame.motion.transformSteps = 1;
    // The source itself has not changed, so the flag is set to have the new step count taken into
    // account.
    g->flags |= GEOMETRY_SOURCE_CHANGED;
    ASSERT_TRUE(g->UpdateFromParticleFluid(*t, users, list, false, ctx));
    EXPECT_EQ(g->grid->GetGrids().size(), 2u);
    EXPECT_TRUE(g->grid->GetVelocityGrids().empty());

    // Its placement is the export scale alone, wherever the domain object stands.
    Matrix moved;
    // A position away from the origin would show up in the last row if the object's matrix were
    // used.
    moved.off = Vector(10, 20, 30);
    t->worldMatrix = moved;
    frame.sceneScale.scale = 0.01;
    // Made again after the export scale has been changed, and before the item is created from it.
    ctx = scene.MakeUpdateContext(frame);
    SceneItem* item = extension.CreateInstance(*t, g, ctx);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Update(t, ctx, false));
    item->UpdateSamples(t, ctx, uint32_t(frame.motion.frameSampleIndex));
    LWMatrix4x4 placed;
    g->grid->GetTransform(placed, 0);
    EXPECT_EQ((std::vector<float>{placed.m[0][0], placed.m[1][1], placed.m[2][2], placed.m[3][0], placed.m[3][1],
                                  placed.m[3][2]}),
              (std::vector<float>{0.01f, 0.01f, 0.01f, 0, 0, 0}));
    // The item refers to the geometry, which the fixture owns and destroys later, so the item goes
    // first.
    DestroySceneItem(item);

    // A box whose voxel total does not fit in 64 bits: the allocation message, no grids.
    FakeParticleFluid::huge = true;
    g->flags |= GEOMETRY_SOURCE_CHANGED;
    g->grid->ClearCallLog();
    // The update still answers true: the failure is reported through the log and by the absence of
    // primitives.
    EXPECT_TRUE(g->UpdateFromParticleFluid(*t, users, list, false, ctx));
    // Static like the arrays, so it is put back at once and not left set for later code.
    FakeParticleFluid::huge = false;
    EXPECT_EQ(CountLines("Volume: 'doc:F': Could not allocate voxel buffer.", LW_LOG_ERROR), 1u);
    EXPECT_FALSE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    for (const std::string& call : Calls(*g->grid))
        EXPECT_NE(call, "DefineGrids");
    host().RemoveLibrary(LIB_PARTICLE_VERSION);
    ResetParticleLibCache();
}

// ---------------------------------------------------------------- TurbulenceFD caches

// The test's stand-in for TurbulenceFD's module (support/TfdModule.cpp), loaded once.
struct TfdStandIn {
    using TableFn = void* (*)(Int32*);
    using SetFn = void (*)(const void*, const char*, int, int, const Matrix*);
    using LiveFn = int (*)();
    // If the module cannot be loaded, the pointers stay null. The fixture checks them and prints
    // the loader's message, so the constructor need not fail.
    TfdStandIn()
    {
        module = dlopen(LW_TEST_TFD_MODULE, RTLD_NOW);
        if (!module)
            return;
        table = reinterpret_cast<TableFn>(dlsym(module, "tfd_library_table"));
        set = reinterpret_cast<SetFn>(dlsym(module, "tfd_set_container"));
        live = reinterpret_cast<LiveFn>(dlsym(module, "tfd_live_objects"));
    }
    void* module = nullptr;
    TableFn table = nullptr;
    SetFn set = nullptr;
    LiveFn live = nullptr;
};

TfdStandIn& StandIn()
{
    // Made on first use and kept until the process ends, so all tests of this group share one
    // loaded module.
    static TfdStandIn standIn;
    return standIn;
}

// Adds a TurbulenceFD container with its tag to the volume fixture, backed by a library table from
// the test module. A test writes a cache file, names it with Show and then runs Update.
class SceneVolumeTfdTest : public SceneVolumeTest {
protected:
    void SetUp() override
    {
        SceneVolumeTest::SetUp();
        RegisterType(PluginKind::Tag, kObjectTag);
        TfdStandIn& s = StandIn();
        ASSERT_TRUE(s.module && s.table && s.set && s.live) << dlerror();
        Int32 size = 0;
        void* table = s.table(&size);
        // The table comes from the module and must be installed before support is asked for, since
        // the answer depends on finding it.
        host().InstallFakeLibrary(LIB_TFD_CACHE, 1, table, size);
        ASSERT_TRUE(IsTurbulenceFDCacheSupported());
        container = AddObject(TYPE_TFD_CONTAINER, "T");
        tag = dynamic_cast<kxhost::Object*>(container)->AddTag(kObjectTag)->GetDataInstance();
    }
    void TearDown() override
    {
        // The library goes first, so that the call after it finds none. The other order would
        // leave the factory in place for the next test.
        host().RemoveLibrary(LIB_TFD_CACHE);
        IsTurbulenceFDCacheSupported(); // forgets the factory
        SceneVolumeTest::TearDown();
    }
    // The cache at Path("sim") for the frame, in the stand-in's text form.
    struct Channel {
        // A channel is a function of the cache position and component, so a test can encode the
        // position in the value and read off which voxel was sampled.
        std::string name;
        int components;
        std::function<float(int x, int y, int z, int k)> value;
    };
    void WriteCache(int frameNumber, std::array<int, 3> res, std::array<int, 3> origin,
                    const std::vector<Channel>& channels)
    {
        // One file for each frame, with the number appended: frame 3 of sim is sim.3. Values are
        // written with the components innermost, then x, y and z.
        std::ofstream out(Path("sim") + "." + std::to_string(frameNumber));
        out << "resolution " << res[0] << ' ' << res[1] << ' ' << res[2] << "\n";
        out << "origin " << origin[0] << ' ' << origin[1] << ' ' << origin[2] << "\n";
        for (const Channel& c : channels) {
            out << "channel " << c.name << ' ' << c.components << "\n";
            for (int z = 0; z < res[2]; ++z)
                for (int y = 0; y < res[1]; ++y)
                    for (int x = 0; x < res[0]; ++x)
                        for (int k = 0; k < c.components; ++k)
                            out << c.value(x, y, z, k) << ' ';
            out << "\n";
        }
    }
    void Show(int frameNumber, int mode = 0, const Matrix& cache = Matrix())
    {
        // Tells the module which cache, frame, sampling mode and matrix the container reports. It
        // does not touch the file, so a test can point to a frame that has none.
        StandIn().set(container, Path("sim").c_str(), frameNumber, mode, &cache);
    }
    bool Update(SceneVolumeGeometry& g, TrackedObject& t, LWMaterial* material)
    {
        MaterialArray list;
        list.Append(material);
        SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
        return g.UpdateFromTurbulenceFD(t, users, list, false, ctx);
    }
    static std::vector<std::string> GridNames(const LWVolumeGrid& grid)
    {
        std::vector<std::string> names;
        for (const LWVolumeGrid::Grid& g : grid.GetGrids())
            names.push_back(g.name);
        return names;
    }

    static constexpr Int32 kObjectTag = 1036222;
    HostObject* container = nullptr;
    BaseContainer* tag = nullptr;
};

// Traces the sampling step through the size, the values and the transform of the result.
TEST_F(SceneVolumeTfdTest, ACacheIsSampledEveryStepVoxelsIntoABoxMirroredInZ)
{
    WriteCache(3, {6, 4, 2}, {1, 2, 3},
               {{"density", 1, [](int x, int y, int z, int) { return float(x + 10 * y + 100 * z); }},
                {"smoke", 3, [](int x, int y, int z, int k) { return float(k == 0 ? x : k == 1 ? y : z); }}});
    Matrix half;
    half.v1 = Vector(0.5, 0, 0), half.v2 = Vector(0, 0.5, 0), half.v3 = Vector(0, 0, 0.5);
    Show(3, 0, half);
    // The step between samples is the tag's value 7000, here two cache voxels along each axis.
    tag->SetFloat(7000, 2.0);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(container, t);
    ASSERT_TRUE(g);
    EXPECT_TRUE(Update(*g, *t, Material("density", "smoke")));
    EXPECT_TRUE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    // A completed update clears the flag, so the next one has nothing to do.
    EXPECT_FALSE(g->flags & GEOMETRY_SOURCE_CHANGED);
    ASSERT_EQ(GridNames(*g->grid), (std::vector<std::string>{"density", "smoke"}));
    const LWVolumeGrid::Grid& density = g->grid->GetGrids()[0];
    const LWVolumeGrid::Grid& smoke = g->grid->GetGrids()[1];
    // 6 x 4 x 2 at step 2: 3 x 2 x 1 voxels from the even cache positions.
    EXPECT_EQ((std::vector<int>{density.max[0], density.max[1], density.max[2]}), (std::vector<int>{2, 1, 0}));
    // Each value spells its position as x + 10 y + 100 z: 24 comes from the cache voxel (4, 2, 0).
    EXPECT_EQ(density.values, (std::vector<float>{0, 2, 4, 20, 22, 24}));
    EXPECT_EQ(smoke.components, 3);
    EXPECT_EQ(smoke.values, (std::vector<float>{0, 0, 0, 2, 0, 0, 4, 0, 0, 0, 2, 0, 2, 2, 0, 4, 2, 0}));
    // The inverse of the cache matrix doubles each axis; the step doubles the voxel again.
    LWMatrix4x4 m;
    g->grid->GetGridTransform(m);
    // Scale: 2 from the inverse matrix times the step of 2 gives 4, negative in z for the
    // mirroring. Offset: the cache origin (1, 2, 3) is doubled by the matrix only, which gives (2,
    // 4, -6).
    EXPECT_EQ((std::vector<float>{m.m[0][0], m.m[1][1], m.m[2][2], m.m[3][0], m.m[3][1], m.m[3][2]}),
              (std::vector<float>{4, 4, -4, 2, 4, -6}));
    EXPECT_TRUE(g->grid->GetVelocityGrids().empty());
    EXPECT_EQ(StandIn().live(), 0) << "the cache's objects are released when the update ends";
}

TEST_F(SceneVolumeTfdTest, TheSamplingModeChoosesTheAccessorsOperation)
{
    // The value equals x, so the result shows how position 1.5 was resolved: 2 for the nearer
    // voxel, 1.5 for a blend of both and 1 for the lower one. Mode 7 behaves like mode 0.
    WriteCache(1, {6, 2, 2}, {0, 0, 0}, {{"density", 1, [](int x, int, int, int) { return float(x); }}});
    tag->SetFloat(7000, 1.5);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(container, t);
    ASSERT_TRUE(g);
    LWMaterial* material = Material("density");
    // Grid voxel 1 samples the cache at x = 1.5.
    const struct {
        int mode;
        float value;
    } cases[] = {{0, 2.0f}, {1, 1.5f}, {2, 1.0f}, {7, 2.0f}};
    for (const auto& c : cases) {
        Show(1, c.mode);
        // Only the module's mode differs between the cases, so the update is told to sample again.
        g->flags |= GEOMETRY_SOURCE_CHANGED;
        ASSERT_TRUE(Update(*g, *t, material));
        ASSERT_EQ(g->grid->GetGrids().size(), 1u);
        const LWVolumeGrid::Grid& density = g->grid->GetGrids()[0];
        ASSERT_EQ(density.values.size(), 4u) << "6 / 1.5 voxels in x, one in y and z";
        EXPECT_EQ(density.values[1], c.value) << "mode " << c.mode;
    }
}

TEST_F(SceneVolumeTfdTest, TransformBlurAddsTheVelocityChannelsWithTheirScalePerFrame)
{
    // Different constants for the three velocity channels show which one ends up under which name.
    const auto constant = [](float v) { return [v](int, int, int, int) { return v; }; };
    WriteCache(2, {2, 2, 2}, {0, 0, 0},
               {{"density", 1, constant(1)},
                {"velocity.u", 1, constant(2)},
                {"velocity.v", 1, constant(3)},
                {"velocity.w", 1, constant(4)}});
    Show(2);
    tag->SetFloat(6005, 2.0);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(container, t);
    ASSERT_TRUE(g);
    LWMaterial* material = Material("density");
    // The material asks for density alone, so the velocity grids below come from the blur.
    frame.motion.transformSteps = 3;
    const struct {
        Int32 rate;
        float scale;
    } cases[] = {{25, 0.08f}, {0, 2.0f}};
    for (const auto& c : cases) {
        // At 25 frames a second the scale is 2.0 / 25 = 0.08. A rate of 0 cannot be divided by,
        // and the scale then stays at 2.0.
        frame.frameRate = c.rate;
        g->flags |= GEOMETRY_SOURCE_CHANGED;
        ASSERT_TRUE(Update(*g, *t, material));
        EXPECT_EQ(GridNames(*g->grid),
                  (std::vector<std::string>{"density", "velocity.x", "velocity.y", "velocity.z"}));
        ASSERT_EQ(g->grid->GetVelocityGrids().size(), 3u);
        EXPECT_EQ(g->grid->GetVelocityGrids()[0].str(), "velocity.x");
        EXPECT_EQ(g->grid->GetGrids()[3].values[0], 4.0f) << "velocity.w is the grid velocity.z";
        EXPECT_FLOAT_EQ(g->grid->GetVelocityScale(), c.scale) << "frame rate " << c.rate;
    }
}

TEST_F(SceneVolumeTfdTest, AFrameWithoutCacheIsReportedAndTriedAgain)
{
    // Points the container to frame 7 before any file for it exists.
    Show(7);
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(container, t);
    ASSERT_TRUE(g);
    LWMaterial* material = Material("density");
    // A missing cache is no failure of the update itself: it answers true, logs one error with
    // path and frame, and draws nothing.
    EXPECT_TRUE(Update(*g, *t, material));
    const std::string line =
        "Volume: 'doc:T': TurbulenceFD simulation cache not found. Path:'" + Path("sim") + "' Frame:7";
    EXPECT_EQ(CountLines(line, LW_LOG_ERROR), 1u);
    EXPECT_FALSE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_TRUE(g->flags & GEOMETRY_SOURCE_CHANGED) << "nothing stored";

    // The flag is not set by hand this time. It is still set from the first try, and that is what
    // makes the second update find the file.
    WriteCache(7, {1, 1, 1}, {0, 0, 0}, {{"density", 1, [](int, int, int, int) { return 0.5f; }}});
    EXPECT_TRUE(Update(*g, *t, material));
    EXPECT_TRUE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    ASSERT_EQ(g->grid->GetGrids().size(), 1u);
    EXPECT_EQ(g->grid->GetGrids()[0].values, (std::vector<float>{0.5f}));
    // Still the one line from the first try, so the successful update added none.
    EXPECT_EQ(CountLines("TurbulenceFD simulation cache not found"), 1u);
    EXPECT_EQ(StandIn().live(), 0);
}

// ---------------------------------------------------------------- VDB files

TEST_F(SceneVolumeTest, VdbObjectsHandTheirFileAndVelocityToTheGrid)
{
    TestVolumeGrid density("density");
    density.voxels = {{{0, 0, 0}, 1.0f}};
    ASSERT_TRUE(WriteTestVolumeFile(Path("a.vdb"), {density}));
    // The file is left to the core grid to read, so this source hands over a path and names
    // instead of converting voxels.
    HostObject* v = AddObject(ID_VOLUME_OBJECT, "V");
    BaseContainer* data = v->GetDataInstance();
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(v, t);
    ASSERT_TRUE(g);
    MaterialArray list;
    list.Append(Material("density"));
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);

    // No file named: silent, nothing to draw.
    EXPECT_TRUE(g->UpdateFromVdbFile(*t, users, list, ctx));
    // The update with no file has left its source marked as changed or unsettled enough that the
    // next call, made without setting the flag, picks up the file.
    EXPECT_FALSE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_EQ(CountLines("Volume"), 0u);

    LWFile file;
    file.path = HostString(Path("a.vdb").c_str());
    data->Set(VOLUME_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, file));
    // The blanks around the name are there on purpose: the core grid must receive vx.
    data->SetString(VOLUME_VELOCITY_X, HostString(" vx "));
    data->SetString(VOLUME_VELOCITY_Y, HostString("vy"));
    data->SetFloat(VOLUME_VELOCITY_SCALE, 2.0);
    EXPECT_TRUE(g->UpdateFromVdbFile(*t, users, list, ctx));
    EXPECT_TRUE(g->flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_EQ(g->grid->GetFile(), Path("a.vdb"));
    ASSERT_EQ(g->grid->GetGrids().size(), 1u);
    // Velocity needs all three names. With z still empty none is passed on, though the scale is.
    EXPECT_TRUE(g->grid->GetVelocityGrids().empty()) << "two of three names: none";
    EXPECT_FLOAT_EQ(g->grid->GetVelocityScale(), 0.08f) << "2.0 at 25 frames a second";

    data->SetString(VOLUME_VELOCITY_Z, HostString("vz"));
    // Editing the container does not mark the geometry in this direct call, so the flag stands in
    // for the change the scene would have noticed.
    g->flags |= GEOMETRY_SOURCE_CHANGED;
    EXPECT_TRUE(g->UpdateFromVdbFile(*t, users, list, ctx));
    ASSERT_EQ(g->grid->GetVelocityGrids().size(), 3u);
    EXPECT_EQ(g->grid->GetVelocityGrids()[0].str(), "vx");

    // Unchanged: the grid is only asked its name by the update's own steps.
    g->grid->ClearCallLog();
    EXPECT_TRUE(g->UpdateFromVdbFile(*t, users, list, ctx));
    EXPECT_TRUE(Calls(*g->grid).empty());
}

// Runs the same missing file under both values of the setting. With it true, the path is held back
// and nothing is drawn; with it false, the path goes to the core grid, which reports the error
// itself.
TEST_F(SceneVolumeTest, AnUnresolvableVdbFileWarnsAndIsHandedOverOnlyWhenMissingResourcesAbort)
{
    HostObject* v = AddObject(ID_VOLUME_OBJECT, "V");
    LWFile file;
    file.path = HostString(Path("missing.vdb").c_str());
    v->GetDataInstance()->Set(VOLUME_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, file));
    TrackedObject* t = nullptr;
    SceneVolumeGeometry* g = Geometry(v, t);
    ASSERT_TRUE(g);
    MaterialArray list;
    list.Append(Material("density"));
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    // The case that holds the file back runs first, as the core grid would otherwise already have
    // a file name when its emptiness is checked.
    for (bool goOn : {true, false}) {
        frame.notRenderSetting20302 = goOn;
        // The log grows over both passes, so each is measured against the count before it.
        const size_t before = CountLines("Could not resolve VDB file", LW_LOG_WARNING);
        EXPECT_TRUE(g->UpdateFromVdbFile(*t, users, list, ctx)) << goOn;
        EXPECT_EQ(CountLines("Could not resolve VDB file", LW_LOG_WARNING), before + 1) << goOn;
        EXPECT_EQ(bool(g->flags & GEOMETRY_HAS_PRIMITIVES), !goOn) << goOn;
        EXPECT_EQ(g->grid->GetFile().empty(), goOn) << goOn;
    }
    EXPECT_GE(CountLines("missing.vdb", LW_LOG_ERROR), 1u) << "the core names the file it cannot read";
}

// ---------------------------------------------------------------- instances

TEST_F(SceneVolumeTest, InstancesScaleTheirPlacementAndLeaveTheCountOnDeletion)
{
    HostObject* b = Builder("B", FloatGrid("density"));
    Matrix m;
    m.off = Vector(10, 20, 30);
    b->SetMl(m);
    TrackedObject* t = Track(kBuiltInItemKinds, {b}, "doc:B");
    // The update reads the tracked object's world matrix, which this test sets itself to match the
    // object's own.
    t->worldMatrix = m;
    frame.sceneScale.scale = 0.01;
    RunFrame();
    auto* volume = Item<SceneVolumeInstance>(kBuiltInItemKinds, "doc:B");
    ASSERT_TRUE(volume && volume->geometry && volume->geometry->grid);
    // The frame has made one instance, and it is counted on the geometry it uses.
    EXPECT_EQ(volume->geometry->instanceCount, 1u);
    EXPECT_EQ(volume->transformSamples.SampleCount(), 1) << "no transform blur: one sample";
    LWMatrix4x4 got;
    volume->geometry->grid->GetTransform(got, 0);
    EXPECT_FLOAT_EQ(got.m[0][0], 0.01f);
    // The export scale applies to axes and position alike: 10 x 0.01 = 0.1 and 30 x 0.01 = 0.3.
    // The corner element stays 1.
    EXPECT_FLOAT_EQ(got.m[3][0], 0.1f);
    EXPECT_FLOAT_EQ(got.m[3][2], 0.3f);
    EXPECT_FLOAT_EQ(got.m[3][3], 1.0f);

    // Kept apart from the item, because the count is read after the item has been destroyed.
    SceneVolumeGeometry* geometry = volume->geometry;
    const uint64_t before = geometry->instanceCount;
    SceneItem* item = volume;
    // Taken out of the scene's table before it is destroyed, so that the scene does not come
    // across a dead item later.
    scene.items.at(kBuiltInItemKinds).erase("doc:B");
    DestroySceneItem(item);
    EXPECT_EQ(geometry->instanceCount, before - 1);
}

} // namespace

// ---------------------------------------------------------------- the core grid

TEST(CoreVolumeGrid, AFileOpenVdbRefusesIsAnErrorNamingItAndKeepsNoGrid)
{
    LogCapture log;
    log.Attach();
    // This test has no fixture and so no directory of its own; the process id keeps the file name
    // apart from that of another run.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lwkx-truncated-" + std::to_string(getpid()) + ".vdb"))
                                 .string();
    TestVolumeGrid density("density");
    density.voxels = {{{0, 0, 0}, 1.0f}};
    ASSERT_TRUE(WriteTestVolumeFile(path, {density}));
    // A valid file is written first and then cut to 40 bytes, so it exists and begins properly but
    // cannot be read to its end.
    std::filesystem::resize_file(path, 40);
    LWVolumeGrid* grid = LW_VolumeGrid_New("g");
    ASSERT_NE(grid, nullptr);
    EXPECT_FALSE(grid->SetFile(path.c_str()));
    EXPECT_TRUE(grid->GetGrids().empty());
    bool named = false;
    // The wording of the error is left open; it has to be of error level and contain the full
    // path.
    for (const auto& line : log.Lines())
        named = named || (line.level == LW_LOG_ERROR && line.text.find(path) != std::string::npos);
    EXPECT_TRUE(named);
    // Made directly and not through a scene, so the test has to delete the grid itself.
    LW_VolumeGrid_Delete(grid);
    std::filesystem::remove(path);
}
