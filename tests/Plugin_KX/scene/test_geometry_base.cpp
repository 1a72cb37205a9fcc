// The geometry base: its initial state, deformation steps, attribute requests across users,
// material arrays, release and the cache change counter.
#include "support/SceneFixture.h"

#include <lw/lwshader.h>

#include <deque>

namespace {

// Exercises the geometry base class without a concrete mesh type, through a subclass whose
// overrides do next to nothing. Users are made by wrapping one host object in a tracked record,
// and sets of such users are passed to the base's methods. The outcome is then read from the
// geometry's public fields, the return values, the captured log, the assertion count and the
// materials' reference counts. Numeric flag values are written out, so a change of the starting
// state shows up here first.
constexpr Int32 kCloner = 1018639; // its cache's changes are not counted

// The smallest concrete geometry: the overrides report success without touching any state, so what
// the tests observe comes from the base class.
class BaseGeometry final : public SceneGeometry {
public:
    bool Initialize(const GeometryUserSet&, const uint64_t* newKey, SceneUpdateContext&) override
    {
        // Taking the key and restoring the starting state both happen in this base call; the first
        // test depends on it.
        return BeginUpdate(newKey);
    }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override { return true; }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    std::string GetCoreName() const override { return {}; }
};

class GeometryBaseTest : public SceneFixture {
protected:
    // A user whose path is the one object; tags must be on it before the first tag query.
    TrackedObject& User(HostObject* object, const std::string& key)
    {
        PathElement element;
        element.object = object;
        LinkPathElement link;
        // Read before the record is added, so users are numbered 0, 1 and so on, and two users of
        // one test never share a link id.
        link.linkId = records.size();
        TrackedObject& t = records.emplace_back();
        t.Set({link}, {element}, key);
        // Log messages quote this name, which is why the expected warnings say 'doc:Bare' and not
        // 'Bare'.
        t.uniqueName = "doc:" + key;
        return t;
    }
    static AttributeRequest Request(int32_t kind, int32_t tagIndex)
    {
        TextureBinding binding;
        // An ASSERT cannot be used here, because it returns without a value and this helper has
        // one to return.
        EXPECT_TRUE(binding.Set(kind, tagIndex, -1, nullptr, 0, false, TextureTagProjection{}));
        AttributeRequest request;
        request.Assign(binding, 1, 0);
        return request;
    }

    // User() hands out references into this container. A deque keeps them valid when more records
    // are added at the end, where a vector could move them.
    std::deque<TrackedObject> records;
};

TEST_F(GeometryBaseTest, NewAndInitialisedGeometryStartsFromTheSameState)
{
    BaseGeometry g;
    EXPECT_EQ(g.key, ~uint64_t(0));
    EXPECT_EQ(g.flags, 19u);
    EXPECT_EQ(g.changeKey.dirtyFlags, 118u);

    // Each field gets a value unlike its starting one, so a reset that skips a field is noticed.
    g.flags = 0xfff;
    g.deformationSteps = 5;
    g.sampledSteps = 7;
    g.visibilityMask = 3;
    g.coreMeshFlags = 4;
    g.changeKey.dirtyFlags = 1;
    const uint64_t key = 42;
    SceneUpdateContext ctx;
    ASSERT_TRUE(g.Initialize({}, &key, ctx));
    EXPECT_EQ(g.key, 42u);
    EXPECT_EQ(g.flags, 19u);
    EXPECT_EQ(g.changeKey.dirtyFlags, 118u);
    // One sum covers four fields. They held 5, 7, 3 and 4, so a single field left alone would show
    // up as its own number.
    EXPECT_EQ(g.deformationSteps + g.sampledSteps + uint32_t(g.visibilityMask + g.coreMeshFlags), 0u);
    EXPECT_EQ(FirstUser({}), nullptr);
}

TEST_F(GeometryBaseTest, DeformationStepsAreStoredInTheFormTheSamplesUse)
{
    // The stored count is not always the requested one: 2 is stored as 3 with the velocity flag
    // yet takes 2 samples, while 4 stays 4 and takes 5.
    struct Case {
        uint32_t requested, stored, samples;
        bool velocity;
        size_t assertions;
    };
    const Case cases[] = {
        {0, 0, 1, false, 0},  {1, 1, 1, false, 0},  {2, 3, 2, true, 0},
        {3, 3, 3, false, 0},  {4, 4, 5, false, 0}, {31, 31, 31, false, 0},
        // Past the longest series the motion samples plan, and past the sampled-step mask.
        {32, 31, 31, false, 1}, {40, 31, 31, false, 1},
    };
    for (const Case& c : cases) {
        BaseGeometry g;
        g.SetDeformationSteps(2); // a velocity flag left from before must go
        // The assertion count runs on through the loop, so each case compares against its own
        // start.
        const size_t before = Assertions();
        EXPECT_EQ(g.SetDeformationSteps(c.requested), c.stored) << c.requested;
        EXPECT_EQ(g.deformationSteps, c.stored) << c.requested;
        EXPECT_EQ(g.GetDeformationSampleCount(), c.samples) << c.requested;
        EXPECT_EQ((g.flags & GEOMETRY_VELOCITY_DEFORM) != 0, c.velocity) << c.requested;
        EXPECT_EQ(Assertions() - before, c.assertions) << c.requested;
        // The question is put with the requested number, not the stored one: 2 must match a stored
        // 3, and 40 a stored 31.
        EXPECT_TRUE(g.HasDeformationSteps(c.requested)) << c.requested;
    }
}

TEST_F(GeometryBaseTest, MotionModeChangesOnlyWhenTheStoredFormChanges)
{
    TrackedObject& user = User(doc().AddObject(Opolygon, "Cube"), "Cube");
    const GeometryUserSet users{&user};
    BaseGeometry g;
    // A new geometry starts with flags set; clearing them lets the exact comparison below show
    // just what the refresh adds.
    g.flags = 0;
    // Without an object tag the render's steps apply while deformation blur is allowed.
    EXPECT_TRUE(RefreshMotionMode(g, users, false, true, 2));
    EXPECT_EQ(g.deformationSteps, 3u);
    EXPECT_EQ(g.flags, uint32_t(GEOMETRY_VELOCITY_DEFORM | GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD));

    // Velocity deformation read again is no change: the geometry is not rebuilt every frame.
    g.flags = GEOMETRY_VELOCITY_DEFORM;
    EXPECT_FALSE(RefreshMotionMode(g, users, false, true, 2));
    EXPECT_EQ(g.flags, uint32_t(GEOMETRY_VELOCITY_DEFORM));
    // Three real steps are not the three of velocity deformation.
    EXPECT_TRUE(RefreshMotionMode(g, users, false, true, 3));
    // The stored count is 3 before and after this change, so the velocity flag alone tells the two
    // modes apart.
    EXPECT_EQ(g.flags & GEOMETRY_VELOCITY_DEFORM, 0u);
    // The fourth argument now forbids deformation blur, so the same 3 steps drop to 0, and that
    // counts as a change.
    EXPECT_TRUE(RefreshMotionMode(g, users, false, false, 3));
    EXPECT_EQ(g.deformationSteps, 0u);
    EXPECT_FALSE(RefreshMotionMode(g, {}, false, true, 3)) << "no representative, nothing to read";
}

TEST_F(GeometryBaseTest, ARequestMissingOnTheRepresentativeIsResolvedOnTheNextUser)
{
    HostObject* bare = doc().AddObject(Opolygon, "A");
    HostObject* mapped = doc().AddObject(Opolygon, "B");
    HostTag* map = mapped->MakeTag(Tvertexmap);
    ASSERT_NE(map, nullptr);
    TrackedObject& representative = User(bare, "A");
    TrackedObject& second = User(mapped, "B");
    const GeometryUserSet users{&representative, &second};
    // The representative is the user without the map, which forces the lookup to go on to the
    // second one.
    ASSERT_EQ(FirstUser(users), &representative);

    BaseGeometry g;
    g.attributeRequests.vertexMaps.push_back(Request(ATTRIBUTE_KIND_VERTEX_MAP, 0));
    bool changed = false;
    g.RefreshAttributeRequests(representative, users, &doc(), changed);
    EXPECT_TRUE(changed);
    // The request remembers the tag it was resolved to; the repeated refresh below compares
    // against this key.
    EXPECT_EQ(g.attributeRequests.vertexMaps[0].tagKey.node, map);

    changed = false;
    g.RefreshAttributeRequests(representative, users, &doc(), changed);
    EXPECT_FALSE(changed) << "the same tag with the same data";
    // The flag is passed in already set: a refresh that finds nothing new has to leave it so,
    // which lets one flag collect the result of several calls.
    changed = true;
    g.RefreshAttributeRequests(representative, users, &doc(), changed);
    EXPECT_TRUE(changed) << "never cleared";
}

TEST_F(GeometryBaseTest, EveryMissingAttributeTagIsReported)
{
    HostObject* bare = doc().AddObject(Opolygon, "Bare");
    HostObject* painted = doc().AddObject(Opolygon, "Painted");
    painted->MakeTag(Tvertexcolor);
    painted->MakeTag(Tvertexcolor);
    BaseGeometry g;
    g.attributeRequests.vertexColors = {Request(ATTRIBUTE_KIND_VERTEX_COLOR, 0),
                                        Request(ATTRIBUTE_KIND_VERTEX_COLOR, 1)};

    // Both misses must be logged, so the check may not stop at the first one.
    EXPECT_FALSE(g.CheckAttributeTags(User(bare, "Bare")));
    EXPECT_EQ(CountLines("Object 'doc:Bare': Cannot locate VertexColor tag 0", LW_LOG_WARNING), 1u);
    EXPECT_EQ(CountLines("Object 'doc:Bare': Cannot locate VertexColor tag 1", LW_LOG_WARNING), 1u);

    log.Clear();
    EXPECT_TRUE(g.CheckAttributeTags(User(painted, "Painted")));
    EXPECT_EQ(CountLines("Cannot locate"), 0u);
}

TEST_F(GeometryBaseTest, AMaterialInTheOldAndTheNewArraysKeepsItsReferences)
{
    LWMaterial* a = LW_Material_Get("a");
    LWMaterial* b = LW_Material_Get("b");
    LWMaterial* c = LW_Material_Get("c");
    {
        MaterialArray first, second;
        first.Append(a);
        first.Append(b);
        second.Append(b);
        second.Append(c);
        BaseGeometry g;
        g.SetMaterials(first, first);
        // At this point b has five references: ours, one from each array and two from the
        // geometry.
        const int shared = LWTest_MaterialRefs("b");
        g.SetMaterials(second, second);
        // The geometry gives up two references to b and takes two new ones, so the count is again
        // five.
        EXPECT_EQ(LWTest_MaterialRefs("b"), shared);
        EXPECT_EQ(LWTest_MaterialRefs("a"), 2) << "ours and the first array's";
        EXPECT_EQ(LWTest_MaterialRefs("c"), 4) << "ours, the second array's and both of the geometry";
        ASSERT_EQ(g.materials.GetSize(), 2u);
        EXPECT_EQ(g.materials[0], b);
        EXPECT_EQ(g.extraMaterials[1], c);
    }
    EXPECT_EQ(LWTest_MaterialRefs("b"), 1) << "the geometry released its own";
    for (LWMaterial* m : {a, b, c})
        LW_Material_Release(m);
}

TEST_F(GeometryBaseTest, ReleaseOfGeometryInUseIsReportedAndStillReleases)
{
    LWMaterial* m = LW_Material_Get("m");
    BaseGeometry g;
    const uint64_t key = 9;
    SceneUpdateContext ctx;
    g.Initialize({}, &key, ctx);
    MaterialArray list;
    list.Append(m);
    g.SetMaterials(list, list);
    // The bindings, requests, materials and steps are all filled, so that each has something to
    // lose on release.
    g.bindings.entries["doc:A"].bindings = {SelectionBinding(m, nullptr, 1, WeightedValue{})};
    g.attributeRequests.uvw.push_back(Request(ATTRIBUTE_KIND_UVW, 0));
    g.SetDeformationSteps(3);
    // A count above 0 marks the geometry as in use, which Release() reports with one assertion
    // before it goes on.
    g.instanceCount = 1;

    g.Release();
    EXPECT_EQ(Assertions(), 1u);
    EXPECT_EQ(g.materials.GetSize() + g.extraMaterials.GetSize(), 0u);
    EXPECT_TRUE(g.bindings.entries.empty());
    EXPECT_TRUE(g.attributeRequests.uvw.empty());
    EXPECT_EQ(g.flags, 19u);
    EXPECT_EQ(g.deformationSteps, 0u);
    // The key and the instance count outlast the release, unlike the contents.
    EXPECT_EQ(g.key, 9u);
    EXPECT_EQ(g.instanceCount, 1u);
    EXPECT_EQ(LWTest_MaterialRefs("m"), 2) << "ours and the list's";
    // Set back by hand, so the geometry is no longer counted as used when it goes out of scope.
    g.instanceCount = 0;
    LW_Material_Release(m);
}

TEST_F(GeometryBaseTest, CacheDirtyCountFollowsTheGeneratedCacheUnlessItsOwnerIsIgnored)
{
    auto cacheOf = [](kxhost::Object* owner) {
        // MakeElement returns an owning pointer of a more general type; release() and the cast
        // pass that ownership on to the owner's cache.
        owner->SetCache(std::unique_ptr<kxhost::Object>(
            static_cast<kxhost::Object*>(kxhost::MakeElement(Opolygon).release())));
        return owner->GetCache();
    };
    kxhost::Object* plain = doc().AddObject(Opolygon, "Plain");
    kxhost::Object* generator = doc().AddObject(Onull, "Generator");
    kxhost::Object* cloner = doc().AddObject(kCloner, "Cloner");
    HostObject* generated = cacheOf(generator);
    // The cloner gets a cache too, so its count of 0 below comes from its type and not from having
    // nothing to count.
    cacheOf(cloner);

    EXPECT_EQ(GetCacheDirtyCount(plain), 0u);
    EXPECT_EQ(GetCacheDirtyCount(nullptr), 0u);
    EXPECT_EQ(GetCacheDirtyCount(cloner), 0u);
    const uint32_t before = GetCacheDirtyCount(generator);
    generated->SetDirty(DIRTYFLAGS_CACHE);
    EXPECT_NE(GetCacheDirtyCount(generator), before);
    EXPECT_EQ(GetCacheDirtyCount(generator), generated->GetDirty(DIRTYFLAGS_CACHE));
}

} // namespace
