// Mesh instances through the Scene: where a placement's transform, flags, object ID, matte
// settings and user data go while its geometry is used once or shared, its motion samples, and its opacity channel.
#include "scene/test_scene_update_support.h"

#include "SceneObject.h"
#include "Tags/ObjectTagReaders.h"
#include "base/ObjectQueries.h"

#include <lw/lwscene.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Registered as a tag type in SetUp and passed to each AddTag call here, so the tags the tests add
// are of a known type.
constexpr Int32 kObjectTag = 1036222;

// Each test starts with one polygon cube and no placements. A test adds its own with Track, and
// because they end in the same cube they share one geometry, the one MeshOf(cube) returns.
class SceneObjectTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterType(PluginKind::Tag, kObjectTag);
        // Mesh instance items have to come from CreateSceneObject, because Object() looks them up
        // as SceneObject.
        SetSceneItemFactory(ITEM_MESH_INSTANCE, &CreateSceneObject);
        cube = AddObject(Opolygon, "Cube");
    }
    // Only the offset is set; the axes keep Matrix's default, the identity. At scene scale 2,
    // At(10) is therefore expected as x = 20 with 2 on the diagonal.
    static Matrix At(double x)
    {
        Matrix m;
        m.off = Vector(x, 0, 0);
        return m;
    }
    // The core matrix keeps its translation in row 3, so column 0 of that row is x.
    static float OffsetX(const LWMatrix4x4& m) { return m.m[3][0]; }
    // Null once the item has been disposed of, which the sharing test uses to see that B is gone.
    SceneObject* Object(const std::string& key) { return Item<SceneObject>(ITEM_MESH_INSTANCE, key); }
    // A second placement of the cube below a null whose object tag turns the camera rows off, the
    // matte on and sets object ID 7.
    TrackedObject* TrackTagged(const std::string& key)
    {
        // The tag sits on the parent null and not on the cube. Both placements use the cube, so a
        // tag there would reach doc:A too; this way the settings come down the {holder, cube} path
        // to this placement alone.
        HostObject* holder = AddObject(Onull, key + " holder");
        BaseContainer& tag = *dynamic_cast<kxhost::Object*>(holder)->AddTag(kObjectTag)->GetDataInstance();
        tag.SetBool(2999, true);
        tag.SetBool(4999, true);
        tag.SetBool(4000, true);
        tag.SetBool(1999, true);
        tag.SetInt32(1000, 7);
        return Track(ITEM_MESH_INSTANCE, {holder, cube}, key, TRACKED_VALID_TRANSFORM | TRACKED_OBJECT_TAG);
    }

    // Created anew in SetUp for each test; the fixture keeps just the pointer.
    HostObject* cube = nullptr;
};

// Goes from one user to two and back to one. A single placement writes to the core mesh itself,
// two placements each get an instance of their own, and the remaining one returns to the core
// mesh.
TEST_F(SceneObjectTest, SharingMovesThePlacementBetweenTheCoreMeshAndOwnInstances)
{
    // A scale other than 1 shows whether it was applied: 10 becomes 20, -10 becomes -20 and, at
    // the end, 30 becomes 60.
    frame.sceneScale.scale = 2.0;
    TrackedObject* a = Track(ITEM_MESH_INSTANCE, {cube}, "doc:A");
    a->worldMatrix = At(10);
    RunFrameAndDispose();
    SceneObject* itemA = Object("doc:A");
    FakeMesh* mesh = MeshOf(cube);
    ASSERT_TRUE(itemA && mesh);
    LWMesh* core = mesh->coreObject;
    EXPECT_EQ(itemA->meshInstance, nullptr);
    EXPECT_EQ(LWTest_LiveMeshInstanceCount(), 0);
    EXPECT_FLOAT_EQ(OffsetX(core->GetTransform(0)), 20.0f) << "world matrix times the scene scale";
    EXPECT_FLOAT_EQ(core->GetTransform(0).m[0][0], 2.0f);
    // The second argument is 0 for the core mesh but LW_CachedMeshFlag_Defaults() for the
    // instances further down, so the two expectations are not interchangeable.
    EXPECT_EQ(core->GetCachedMeshFlags(), ToCachedMeshFlags(DefaultVisibilityFlags(), 0));
    ASSERT_NE(itemA->attributes.coreUserData, nullptr);
    EXPECT_EQ(core->GetUserData(), itemA->attributes.coreUserData);

    TrackedObject* b = TrackTagged("doc:B");
    b->worldMatrix = At(-10);
    RunFrameAndDispose();
    SceneObject* itemB = Object("doc:B");
    ASSERT_NE(itemB, nullptr);
    ASSERT_EQ(mesh->instanceCount, 2u);
    // Two and not one: A worked on the core mesh until now and has to move to an instance as well,
    // or its transform would also apply to B.
    EXPECT_EQ(LWTest_LiveMeshInstanceCount(), 2);
    const uint32_t instanceDefaults = LW_CachedMeshFlag_Defaults();
    // A keeps the defaults while B carries the tag's values, so a setting that leaks from one
    // placement to the other fails in one of the rows.
    const struct {
        SceneObject* item;
        float x;
        uint32_t mask;
        bool matte;
        uint32_t objectId;
    } placements[] = {
        {itemA, 20.0f, DefaultVisibilityFlags(), false, 0},
        {itemB, -20.0f, ReadTagVisibilityFlags(*b), true, 7},
    };
    // Guards the table: if the tag left the mask at its default, the flag comparison could not
    // tell the two placements apart.
    ASSERT_NE(ReadTagVisibilityFlags(*b), DefaultVisibilityFlags());
    for (const auto& p : placements) {
        LWMeshInstance* instance = p.item->meshInstance;
        ASSERT_NE(instance, nullptr) << p.item->name;
        EXPECT_EQ(instance->GetMesh(), core) << p.item->name;
        EXPECT_FLOAT_EQ(OffsetX(instance->GetTransform(0)), p.x) << p.item->name;
        EXPECT_EQ(instance->GetCachedMeshFlags(), ToCachedMeshFlags(p.mask, instanceDefaults)) << p.item->name;
        EXPECT_EQ(instance->GetMatteInfo().matte, p.matte) << p.item->name;
        EXPECT_EQ(instance->GetObjectId(), p.objectId) << p.item->name;
        ASSERT_NE(p.item->attributes.coreUserData, nullptr) << p.item->name;
        EXPECT_EQ(instance->GetUserData(), p.item->attributes.coreUserData) << p.item->name;
    }
    EXPECT_NE(itemA->attributes.coreUserData, itemB->attributes.coreUserData);
    mesh->bindings.EnsureOverrides();
    ASSERT_TRUE(scene.RegisterObjects(frame));
    EXPECT_EQ(scene.coreScene->GetMeshInstanceCount(), 2);

    // B goes; after its item is disposed of, A takes the core mesh again.
    frame.objectSets[ITEM_MESH_INSTANCE].erase("doc:B");
    RunFrameAndDispose();
    ASSERT_EQ(Object("doc:B"), nullptr);
    // The count drops when B's item is disposed of at the end of the frame. A's change of target
    // is checked after the next Update, which is the first to start with a single user.
    ASSERT_EQ(mesh->instanceCount, 1u);
    EXPECT_EQ(core->GetUserData(), itemA->attributes.coreUserData) << "B's is cleared when its item goes";
    // Update runs alone here, so the state between the change of target and the refill can be
    // seen: the instance is deleted and the stamp is unset.
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(itemA->meshInstance, nullptr);
    EXPECT_EQ(LWTest_LiveMeshInstanceCount(), 0);
    EXPECT_EQ(itemA->attributes.stamp, UserDataSet::kUnsetStamp) << "the new target needs its user data";
    // The remaining steps of a frame are called by hand in their usual order, because Update has
    // already run. Prepare then sets the stamp again, and x arrives as 30 * 2 = 60.
    a->worldMatrix = At(30);
    UpdateSamples(scene, frame, 0);
    UpdateGeometry(scene, frame);
    scene.Prepare(frame);
    EXPECT_NE(itemA->attributes.stamp, UserDataSet::kUnsetStamp);
    EXPECT_EQ(core->GetUserData(), itemA->attributes.coreUserData);
    EXPECT_FLOAT_EQ(OffsetX(core->GetTransform(0)), 60.0f);
}

TEST_F(SceneObjectTest, ARefusedCoreInstanceIsReportedAndTriedAgain)
{
    // Two placements are needed to get here, since a single one works on the core mesh and asks
    // for no instance.
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:A");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:B");
    LWTest_SetMeshInstanceNewFails(true);
    // Update still returns true: a refused instance fails its item, not the scene. Each of the two
    // items logs its own pair of errors.
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(CountLines("Could not create instance", LW_LOG_ERROR), 2u);
    EXPECT_EQ(CountLines("Update Failed.", LW_LOG_ERROR), 2u);
    EXPECT_EQ(Object("doc:A")->meshInstance, nullptr);

    LWTest_SetMeshInstanceNewFails(false);
    // Cleared so that the count of 0 below speaks for the second Update alone.
    log.Clear();
    // Nothing in the scene changed since the failure, so the items have to remember by themselves
    // that they still lack an instance.
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(CountLines("Could not create instance"), 0u);
    for (const char* key : {"doc:A", "doc:B"})
        EXPECT_NE(Object(key)->meshInstance, nullptr) << key;
}

// One item is driven by hand through Update, UpdateSamples and Prepare for each case, so that
// samples can be left out on purpose.
TEST_F(SceneObjectTest, TransformSamplesAreSetFilledAndMirrored)
{
    TrackedObject* record = Track(ITEM_MESH_INSTANCE, {cube}, "doc:A");
    ASSERT_TRUE(scene.Update(frame, nullptr));
    SceneObject* item = Object("doc:A");
    FakeMesh* mesh = MeshOf(cube);
    ASSERT_TRUE(item && mesh);
    // One context serves all the cases, which go on changing frame after it is made; the calls
    // below have to see frame's current values.
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);

    struct Case {
        const char* what;
        int32_t steps;
        int32_t frameSample;
        bool raisedFromTwo;
        bool ownTransform;
        int32_t level;
        bool tagTurnsBlurOff;
        std::vector<uint32_t> updated; // samples UpdateSamples is called for, at x = 10 * (sample + 1)
        std::vector<float> expected;   // x of the core mesh's samples afterwards, with scale 2
    };
    // Positions are 10 * (sample + 1), doubled by the scale. In the tie case samples 0 and 2 hold
    // 20 and 60; sample 1 is one step from both and takes 60. With the tag, the frame's sample 1
    // has x = 20 and lands as 40 in sample 0.
    const Case cases[] = {
        {"no blur: sample 0", 1, 0, false, true, 3, false, {0, 1}, {20}},
        {"three samples", 3, 1, false, true, 3, false, {0, 1, 2}, {20, 40, 60}},
        {"a missing middle takes the later one on a tie", 3, 1, false, true, 3, false, {0, 2}, {20, 60, 60}},
        {"a missing first takes the nearest", 3, 1, false, true, 3, false, {1, 2}, {40, 40, 60}},
        {"below a full update nothing is filled", 3, 1, false, true, 2, false, {0, 2}, {20, 0, 60}},
        {"two steps raised to three: mirrored around the middle", 3, 1, true, true, 3, false, {0, 1, 2}, {0, 40, 80}},
        {"world-space geometry: the scale alone", 1, 0, false, false, 3, false, {0}, {0}},
        {"blur off by the tag: the frame's own sample, as sample 0", 3, 1, false, true, 3, true, {0, 1, 2}, {40}},
    };
    frame.sceneScale.scale = 2.0;
    LWMesh* core = mesh->coreObject;
    for (const Case& c : cases) {
        frame.motion.transformSteps = c.steps;
        frame.motion.frameSampleIndex = c.frameSample;
        frame.motion.stepsRaisedFromTwo = c.raisedFromTwo;
        frame.updateLevel = c.level;
        // The mesh outlives a case, so the flag is written both ways; otherwise the world-space
        // case would carry over into the next one.
        if (c.ownTransform)
            mesh->flags |= GEOMETRY_OWN_TRANSFORM;
        else
            mesh->flags &= ~GEOMETRY_OWN_TRANSFORM;
        // The tag is never removed from the cube, so this case has to stay last in the table.
        if (c.tagTurnsBlurOff) {
            BaseContainer& tag = *dynamic_cast<kxhost::Object*>(cube)->AddTag(kObjectTag)->GetDataInstance();
            tag.SetBool(6999, true);
            tag.SetInt32(6000, 1);
            record->flags |= TRACKED_OBJECT_TAG;
            // Without this the record could go on using what it cached before the tag existed.
            record->tagCacheFilled = false;
        }
        // Back to the identity, so that values left by the previous case cannot pass for written
        // ones. The level 2 case depends on it: its sample 1 must read x = 0 and a diagonal of 1.
        core->SetTransform(LWMatrix4x4{}, -1);
        // Update comes before the samples because it sets up the sample count for the new motion
        // settings; the check after it runs before any sample is written.
        ASSERT_TRUE(item->Update(record, ctx, false)) << c.what;
        EXPECT_EQ(core->GetTransformMotion(), c.expected.size() > 1) << c.what;
        // Mirrored, outer samples 20 before and 60 after the middle are both 40 away from it.
        const double raisedX[] = {10, 20, 50};
        for (uint32_t s : c.updated) {
            // In the raised case the scaled values are 20, 40 and 100. Half the outer span is (100
            // - 20) / 2 = 40, which gives 40 - 40 = 0 and 40 + 40 = 80.
            record->worldMatrix = At(c.raisedFromTwo ? raisedX[s] : 10.0 * (s + 1));
            item->UpdateSamples(record, ctx, s);
        }
        ASSERT_TRUE(item->Prepare(record, ctx)) << c.what;
        for (size_t s = 0; s < c.expected.size(); ++s) {
            const LWMatrix4x4 m = core->GetTransform(int(s));
            EXPECT_FLOAT_EQ(OffsetX(m), c.expected[s]) << c.what << ", sample " << s;
            // An x of 0 may be a real result, as in the mirrored and world-space cases, so the
            // diagonal tells the difference: 2 where a scaled matrix was stored, 1 where the
            // sample was left alone.
            const bool placed = c.level > 2 || std::count(c.updated.begin(), c.updated.end(), uint32_t(s));
            EXPECT_FLOAT_EQ(m.m[1][1], placed ? 2.0f : 1.0f) << c.what << ", sample " << s;
        }
    }
}

TEST_F(SceneObjectTest, TheOpacityChannelFollowsTheOpacityAcrossPrepares)
{
    TrackedObject* record = Track(ITEM_MESH_INSTANCE, {cube}, "doc:A");
    RunFrame();
    SceneObject* item = Object("doc:A");
    ASSERT_NE(item, nullptr);
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);
    // A reference, so each turn sees the state the latest Prepare left. An index of -1 means there
    // is no channel.
    const auto& opacity = item->attributes.objectChannels[ObjectAttributeSet::CHANNEL_OPACITY];
    // The repeated 0.5 covers a Prepare that finds the channel already there, and the final 1.0
    // one that has to remove it.
    const struct {
        float opacity;
        bool channel;
    } steps[] = {{1.0f, false}, {0.5f, true}, {0.5f, true}, {1.0f, false}};
    for (const auto& s : steps) {
        record->visibility = s.opacity;
        ASSERT_TRUE(item->Prepare(record, ctx));
        // Fetched again after each Prepare, so the test also holds if the user data object was
        // replaced; the core mesh must point to the current one.
        LWUserData* data = item->attributes.coreUserData;
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(MeshOf(cube)->coreObject->GetUserData(), data);
        EXPECT_EQ(opacity.index != -1, s.channel) << s.opacity;
        // The index is the item's own bookkeeping. Searching the user data by name checks that the
        // channel itself came or went with it.
        bool named = false;
        for (uint32_t j = 0; j < data->GetNumChannels(); ++j)
            named = named || std::string(data->GetChannelName(j)) == "<<opacity>>";
        EXPECT_EQ(named, s.channel) << s.opacity;
        if (s.channel) {
            LWVector4 value;
            ASSERT_TRUE(data->GetFloats(uint32_t(opacity.index), value));
            EXPECT_FLOAT_EQ(value.x, s.opacity);
        }
    }
}

} // namespace
