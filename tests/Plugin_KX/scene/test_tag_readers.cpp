// Object tag readers: their defaults where no object tag applies, the nearest tag per group over a
// document's hierarchy, the motion-blur, velocity and rest readers over tags on the object and its
// parents, motion-vector maps, the visibility mask's core flags, the visibility, matte,
// tessellation and curve readers, the own-tag modes, child indices.
#include "support/HostDocumentFixture.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneCommon.h"
#include "Tags/ObjectTagReaders.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <lw/lwmesh.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace {

// Fixture for readers on objects that carry no tag. It holds a single TrackedObject, and Track
// returns a reference to it, so a second call rewrites what an earlier reference points at.
class TagReadersTest : public HostDocumentFixture {
protected:
    // Adds a new polygon object to the document on each call and makes it the only element of the
    // path. The flags are stored as given and not checked against the object, so a test can claim
    // a tag on the path that is not there.
    TrackedObject& Track(uint32_t flags = 0)
    {
        kxhost::Object* object = doc().AddObject(Opolygon, "Object");
        tracked.Set({}, {PathElement{object, {}}}, "k");
        tracked.flags = flags;
        return tracked;
    }
    // Looks the bits up by name and ORs them together, which keeps the expectations independent of
    // the core's numeric flag values.
    static uint32_t CoreFlags(std::initializer_list<const char*> names)
    {
        uint32_t flags = 0;
        for (const char* n : names)
            flags |= LW_CachedMeshFlag_Get(n);
        return flags;
    }
    TrackedObject tracked;
};

// The eighteen core flags that a row of the visibility mask controls. VisibilityMaskToCoreFlags
// expects an empty mask to clear exactly these and to keep the others, so a row added to the
// conversion needs its name here too.
const std::initializer_list<const char*> kAllRows = {
    "MESHFLAG_PRIMARYRAYVISIBLE", "MESHFLAG_SHADOWCASTER",      "MESHFLAG_SHADOWRECEIVER",
    "MESHFLAG_NOSELFSHADOW",      "MESHFLAG_AOCASTER",          "MESHFLAG_REFLECTIONVISIBLE",
    "MESHFLAG_REFRACTIONVISIBLE", "MESHFLAG_REFLECTIONCASTER",  "MESHFLAG_REFRACTIONCASTER",
    "MESHFLAG_FGVISIBLE",         "MESHFLAG_GIVISIBLE",         "MESHFLAG_CAUSTICVISIBLE",
    "MESHFLAG_FGCASTER",          "MESHFLAG_FORCEBRUTEFORCEGI", "MESHFLAG_GICASTER",
    "MESHFLAG_CAUSTICCASTER",     "MESHFLAG_GIRECEIVER",        "MESHFLAG_CAUSTICSRECEIVER",
};

TEST_F(TagReadersTest, VisibilityMaskToCoreFlags)
{
    const uint32_t all = CoreFlags(kAllRows);
    // If the name lookup gave nothing, all would be 0 and several of the comparisons below would
    // hold without testing anything.
    ASSERT_NE(all, 0u);
    // The second argument holds the flags to start from. Starting with every bit set shows that a
    // row which is off clears its core flag, and that bits no row controls pass through.
    EXPECT_EQ(ToCachedMeshFlags(0, ~0u), ~all) << "every row off, other flags kept";
    EXPECT_EQ(ToCachedMeshFlags(0x1, 0), LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE"));
    EXPECT_EQ(ToCachedMeshFlags(0x100 | 0x400, 0), 0u) << "bits without a row are ignored";
    // The default mask: the GI rows, caustic casting, forced brute force and no-self-shadow stay off.
    EXPECT_EQ(ToCachedMeshFlags(DefaultVisibilityFlags(), 0),
              all & ~CoreFlags({"MESHFLAG_GIVISIBLE", "MESHFLAG_GICASTER", "MESHFLAG_GIRECEIVER",
                                "MESHFLAG_CAUSTICCASTER", "MESHFLAG_FORCEBRUTEFORCEGI",
                                "MESHFLAG_NOSELFSHADOW"}));
}

TEST_F(TagReadersTest, DefaultsWithoutObjectTags)
{
    // With flag 0 the readers do not search for a tag; with the flag set they search the path and
    // find none. Both ways must end at the same defaults.
    for (uint32_t flags : {0u, uint32_t(TRACKED_OBJECT_TAG)}) {
        TrackedObject& t = Track(flags);
        EXPECT_EQ(ReadTagObjectId(t), 0);

        // Without a tag the transform blur follows renderBlur, while the step count needs
        // deformationAllowed. In the third case blur is on but deformation is not allowed, so the
        // render's 5 steps become 0 and blur stays true.
        struct Case {
            bool renderBlur, deformationAllowed;
            int32_t renderSteps;
            bool blur;
            uint32_t steps;
        } cases[] = {{true, true, 3, true, 3}, {false, false, 3, false, 0}, {true, false, 5, true, 0}};
        for (const Case& c : cases) {
            // Both outputs start at values the case does not expect, so a reader that returned the
            // right steps without writing its outputs would fail.
            bool blur = !c.blur;
            uint32_t steps = 99;
            EXPECT_EQ(ReadTagMotionBlur(t, blur, steps, c.renderBlur, c.deformationAllowed, c.renderSteps), c.steps);
            EXPECT_EQ(steps, c.steps);
            EXPECT_EQ(blur, c.blur);
        }

        std::set<std::string> first{"a"}, second{"b"};
        bool inclusive = false;
        FrameInfo frame;
        ReadTagObjectLists(t, first, second, inclusive, frame);
        EXPECT_EQ(first, std::set<std::string>{"a"}) << "without a trace-set tag the sets stay";
        EXPECT_EQ(second, std::set<std::string>{"b"});
        EXPECT_FALSE(inclusive);
    }
}

TEST_F(TagReadersTest, TessellationFromCoreDefaultsAndOverrides)
{
    TrackedObject& t = Track();
    const LWTessDispInfo& defaults = LW_TessDispInfo_GetDefaults();
    // A WeightedValue left at its initial state overrides nothing, so the reader falls back to the
    // core's defaults.
    const WeightedValue none;

    LWTessDispInfo info;
    info.tessellationEnabled = true;
    info.level = 4;
    info.displacementHeight = defaults.displacementHeight + 0.5f;
    bool uvSmoothing = false, changed = false;
    ReadTagTessDispInfo(info, t, false, uvSmoothing, changed, none);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(uvSmoothing);
    EXPECT_TRUE(info == defaults);

    changed = false;
    info.displacementHeight = defaults.displacementHeight + 1e-8f; // below the float tolerance
    ReadTagTessDispInfo(info, t, true, uvSmoothing, changed, none);
    EXPECT_FALSE(changed) << "only settings that differ are written";

    // The three override values are displacement height, level and keep-boundaries. A height of 0,
    // a level of -1 and a boundary value of -1 each mean no override, but level 0 is a real one:
    // {0, 0, 1} turns tessellation on at level 0 with boundaries kept. Overriding the boundaries
    // alone, as in {0, -1, 0}, leaves tessellation off.
    struct Case {
        WeightedValue overrides;
        bool tessellation;
        uint32_t level;
        bool keepBoundaries;
        bool displacement;
        float height;
    } cases[] = {
        {{0.0f, 3, -1}, true, 3, defaults.keepBoundaries, false, defaults.displacementHeight},
        {{0.0f, 0, 1}, true, 0, true, false, defaults.displacementHeight},
        {{0.0f, -1, 0}, false, defaults.level, false, false, defaults.displacementHeight},
        {{2.5f, -1, -1}, false, defaults.level, defaults.keepBoundaries, true, 2.5f},
    };
    for (const Case& c : cases) {
        LWTessDispInfo record;
        // Puts every record off the defaults in a setting that no override touches, so each case
        // must both clear the filter and report a change, whatever its overrides do.
        record.displacementFilter = true;
        changed = false;
        ReadTagTessDispInfo(record, t, false, uvSmoothing, changed, c.overrides);
        EXPECT_EQ(record.tessellationEnabled, c.tessellation);
        EXPECT_EQ(record.level, c.level);
        EXPECT_EQ(record.keepBoundaries, c.keepBoundaries);
        EXPECT_EQ(record.displacementEnabled, c.displacement);
        EXPECT_EQ(record.displacementHeight, c.height);
        EXPECT_FALSE(record.displacementFilter);
        EXPECT_TRUE(changed);
    }
}

// Without a tag a record that already holds the defaults is left alone, and one that is off them
// in any single setting gets it back and reports the change.
TEST_F(TagReadersTest, UntaggedRecordsOffTheDefaultsInAnySettingAreWrittenBack)
{
    TrackedObject& t = Track();
    ColorConverter converter;
    const LWMatteInfo& matteDefaults = LW_MatteInfo_GetDefaults();
    const LWTessDispInfo& tessDefaults = LW_TessDispInfo_GetDefaults();
    using MatteChange = std::function<void(LWMatteInfo&)>;
    // One edit for each setting the matte reader compares. The shadow values are edited at index 0
    // and 2 and the colour at x and w, so a comparison that stops short of the last component is
    // caught. The NaN entry matters because every ordered comparison with NaN is false: a plain
    // test for a difference above the tolerance would take the record as unchanged and leave the
    // NaN in it.
    const MatteChange matteChanges[] = {
        [](LWMatteInfo& m) { m.matte = !m.matte; },
        [](LWMatteInfo& m) { m.matteAlpha = !m.matteAlpha; },
        [](LWMatteInfo& m) { m.shadows = !m.shadows; },
        [](LWMatteInfo& m) { m.reflections = !m.reflections; },
        [](LWMatteInfo& m) { m.shadowStrength += 0.5f; },
        [](LWMatteInfo& m) { m.shadowValues[0] += 0.5f; },
        [](LWMatteInfo& m) { m.shadowValues[2] += 0.5f; },
        [](LWMatteInfo& m) { m.background = !m.background; },
        [](LWMatteInfo& m) { m.backgroundColor.x += 0.5f; },
        [](LWMatteInfo& m) { m.backgroundColor.w += 0.5f; },
        [](LWMatteInfo& m) { m.backgroundAmount += 0.5f; },
        [](LWMatteInfo& m) { m.backgroundLit = !m.backgroundLit; },
        [](LWMatteInfo& m) { m.backgroundShadows = !m.backgroundShadows; },
        [](LWMatteInfo& m) { m.keepAlpha = !m.keepAlpha; },
        [](LWMatteInfo& m) { m.shadowStrength = std::nanf(""); },
    };
    // The lambdas have no names, so the index in the message is what identifies the setting that
    // failed.
    for (size_t i = 0; i < std::size(matteChanges); ++i) {
        LWMatteInfo info = matteDefaults;
        matteChanges[i](info);
        bool changed = false;
        ReadTagMatteInfo(info, t, converter, changed);
        EXPECT_TRUE(changed) << "matte change " << i;
        EXPECT_TRUE(info == matteDefaults) << "matte change " << i;
        // Reading the restored record again must be quiet. This shows that the first read put back
        // the whole setting and that the reader does not report a change merely for having run.
        changed = false;
        ReadTagMatteInfo(info, t, converter, changed);
        EXPECT_FALSE(changed) << "matte change " << i;
    }

    using TessChange = std::function<void(LWTessDispInfo&)>;
    // One edit for each setting the tessellation reader writes. The per-channel UV smoothing is
    // not among them, since the reader leaves it alone; the last block of this test covers it.
    const TessChange tessChanges[] = {
        [](LWTessDispInfo& r) { r.tessellationEnabled = !r.tessellationEnabled; },
        [](LWTessDispInfo& r) { r.catmullClark = !r.catmullClark; },
        [](LWTessDispInfo& r) { r.keepBoundaries = !r.keepBoundaries; },
        [](LWTessDispInfo& r) { r.edgeLimitEnabled = !r.edgeLimitEnabled; },
        [](LWTessDispInfo& r) { r.edgeLimit += 0.5f; },
        [](LWTessDispInfo& r) { r.level += 1; },
        [](LWTessDispInfo& r) { r.smoothAllUVs = !r.smoothAllUVs; },
        [](LWTessDispInfo& r) { r.creaseSharpness += 0.5f; },
        [](LWTessDispInfo& r) { r.adaptive = !r.adaptive; },
        [](LWTessDispInfo& r) { r.maxLevel += 1; },
        [](LWTessDispInfo& r) { r.displacementEnabled = !r.displacementEnabled; },
        [](LWTessDispInfo& r) { r.displacementHeight += 0.5f; },
        [](LWTessDispInfo& r) { r.displacementOffset += 0.5f; },
        [](LWTessDispInfo& r) { r.displacementFilter = !r.displacementFilter; },
    };
    // The third argument suppresses the edge limit for a tagged object. Without a tag it must make
    // no difference, so the whole list runs with both values.
    for (bool suppress : {false, true}) {
        for (size_t i = 0; i < std::size(tessChanges); ++i) {
            LWTessDispInfo info = tessDefaults;
            tessChanges[i](info);
            bool uvSmoothing = false, changed = false;
            ReadTagTessDispInfo(info, t, suppress, uvSmoothing, changed, WeightedValue());
            EXPECT_TRUE(changed) << "tessellation change " << i;
            EXPECT_TRUE(uvSmoothing);
            EXPECT_TRUE(info == tessDefaults) << "tessellation change " << i;
        }
    }
    // The reader leaves the per-channel smoothing alone: a record off the defaults only there
    // changes nothing.
    LWTessDispInfo channels = tessDefaults;
    channels.SetUVChannelSmoothing(3, false);
    bool uvSmoothing = false, changed = false;
    ReadTagTessDispInfo(channels, t, false, uvSmoothing, changed, WeightedValue());
    EXPECT_FALSE(changed);
    EXPECT_TRUE(uvSmoothing);
    EXPECT_FALSE(channels.GetUVChannelSmoothing(3));
}

TEST_F(TagReadersTest, ChildIndices)
{
    kxhost::Object* object = doc().AddObject(Opolygon, "Object");
    HostTag* a = object->AddTag(Tpolygonselection);
    object->AddTag(Tuvw);
    HostTag* b = object->AddTag(Tpolygonselection);
    // The last argument chooses what is counted: false counts all tags of the object, true only
    // those of the same type. The UVW tag sits between the two selections, so b is at 2 among all
    // tags and at 1 among the selections.
    EXPECT_EQ(ChildIndexOf(object, b, false), 2);
    EXPECT_EQ(ChildIndexOf(object, b, true), 1);
    EXPECT_EQ(ChildIndexOf(object, a, true), 0);
    kxhost::Object* other = doc().AddObject(Onull, "Other");
    // The tag belongs to another object, which gives -1 and not an index.
    EXPECT_EQ(ChildIndexOf(other, a, false), -1);

    kxhost::Object* first = doc().AddObject(Onull, "First", other);
    kxhost::Object* second = doc().AddObject(Opolygon, "Second", other);
    kxhost::Object* third = doc().AddObject(Onull, "Third", other);
    // Child objects are counted the same way. Third is at 2 among all three children but at 1
    // among the null objects, because Second is a polygon object; Second in turn is at 0 in its
    // own type.
    EXPECT_EQ(ChildIndexOf(other, third, false), 2);
    EXPECT_EQ(ChildIndexOf(other, third, true), 1);
    EXPECT_EQ(ChildIndexOf(other, second, true), 0);
    // Second is a sibling of First and not its child, so it is not found.
    EXPECT_EQ(ChildIndexOf(first, second, false), -1);
}

// --- readers over object tags ---

constexpr Int32 kObjectTag = 1036222;

// Fixture for readers over real tags on a parent and its child. Tests write settings straight into
// the tags' containers by number. Track works out the path flag at the moment it is called, so it
// has to be called again after a tag is added or destroyed.
class ObjectTagReadersTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, and the tag type is registered before any test adds a
        // tag of that type.
        HostDocumentFixture::SetUp();
        RegisterType(PluginKind::Tag, kObjectTag);
        parent = doc().AddObject(Onull, "Parent");
        child = doc().AddObject(Opolygon, "Child", parent);
    }
    // The child below its parent, with the path flag the tracker sets for tags on the path.
    TrackedObject& Track(kxhost::Object* leaf = nullptr)
    {
        // A null leaf stands for the child. The parent joins the path only when the leaf lies
        // directly below it, so a tag on the parent does not reach objects that a test adds at the
        // top of the document.
        leaf = leaf ? leaf : child;
        std::vector<PathElement> path;
        if (leaf->Parent() == parent)
            path.push_back(PathElement{parent, {}});
        path.push_back(PathElement{leaf, {}});
        tracked.Set({}, path, "k");
        bool tagged = false;
        // One object tag anywhere on the path is enough for the flag. Without the flag the readers
        // do not look for tags at all, so a test that set tags but not the flag would only see
        // defaults.
        for (const PathElement& e : path)
            tagged = tagged || e.object->GetTag(kObjectTag, 0);
        tracked.flags = tagged ? uint32_t(TRACKED_OBJECT_TAG) : 0u;
        return tracked;
    }
    // Adds a new tag on every call and never returns an existing one. Two calls for the same
    // object leave two tags on it: the group readers then prefer the later tag, while the own-tag
    // mode functions use the first.
    static BaseContainer& Tag(kxhost::Object* on) { return *on->AddTag(kObjectTag)->GetDataInstance(); }
    // A tag on the parent that makes the object matte and tessellates it at level 3.
    kxhost::Tag* AddMatteAndLevelThreeTag()
    {
        kxhost::Tag* tag = parent->AddTag(kObjectTag);
        BaseContainer& p = *tag->GetDataInstance();
        // 4999 and 5999 are the switches of the matte and tessellation groups. With a switch off
        // the reader skips that group of the tag and looks further, so the settings below would
        // have no effect.
        p.SetBool(4999, true);
        p.SetBool(4000, true);
        p.SetBool(5999, true);
        p.SetBool(5000, true);
        p.SetInt32(5005, 3);
        return tag;
    }
    // Adds a further tag with its velocity channels on (6001) and a map name for each axis; an
    // empty name leaves that axis out. Scale and mode stay unset unless the caller writes them, so
    // the reader uses its defaults of 1 and 1.
    static BaseContainer& VelocityTag(kxhost::Object* on, const char* x, const char* y, const char* z)
    {
        BaseContainer& t = Tag(on);
        t.SetBool(6001, true);
        t.SetString(6002, HostString(x));
        t.SetString(6003, HostString(y));
        t.SetString(6004, HostString(z));
        return t;
    }
    // Steps and transform blur from the reader with render transform blur on.
    std::pair<uint32_t, bool> Motion(TrackedObject& t, bool deformationAllowed, int32_t renderSteps)
    {
        bool blur = false;
        // An unlikely start value shows whether the reader writes the output; the returned count
        // and the output must agree.
        uint32_t steps = 77;
        const uint32_t answer = ReadTagMotionBlur(t, blur, steps, true, deformationAllowed, renderSteps);
        EXPECT_EQ(answer, steps);
        return {steps, blur};
    }

    kxhost::Object* parent = nullptr;
    kxhost::Object* child = nullptr;
    TrackedObject tracked;
};

TEST_F(ObjectTagReadersTest, MotionBlurModesStepsAndCaps)
{
    // The mode picks the step count first and the velocity cap of 2 comes after it. For {3, 0,
    // velocity on}, the tag's 0 steps fall back to the render's 5, which the cap lowers to 2. When
    // deformation is not allowed the result is 0 in every mode, while transform blur still follows
    // the mode.
    struct Case {
        Int32 mode;
        Int32 ownSteps;
        bool velocity;
        bool deformationAllowed;
        uint32_t steps;
        bool blur;
    } cases[] = {
        {0, 9, false, true, 5, true},  // as the render
        {1, 9, false, true, 0, false}, // none
        {2, 9, false, true, 0, true},  // transformation only
        {3, 9, false, true, 9, true},  // the tag's steps
        {3, 0, false, true, 5, true},  // 0: the render's steps
        {3, 0, true, true, 2, true},   // ... capped by velocity channels
        {3, 9, true, true, 2, true},
        {3, 9, false, false, 0, true}, // no deformation: no steps, no cap needed
        {0, 1, true, false, 0, true},
        {7, 9, false, true, 5, true},  // an unknown mode keeps the render's values
    };
    for (const Case& c : cases) {
        // Each case gets its own object at the top of the document, so no tag from an earlier case
        // or from the parent can take part.
        kxhost::Object* object = doc().AddObject(Opolygon, "Object");
        BaseContainer& t = Tag(object);
        // 6999 switches the motion-blur group on; without it the mode and steps below would be
        // ignored.
        t.SetBool(6999, true);
        t.SetInt32(6000, c.mode);
        t.SetInt32(6007, c.ownSteps);
        t.SetBool(6001, c.velocity);
        const auto [steps, blur] = Motion(Track(object), c.deformationAllowed, 5);
        EXPECT_EQ(steps, c.steps) << "mode " << c.mode << " steps " << c.ownSteps << " velocity " << c.velocity;
        EXPECT_EQ(blur, c.blur) << "mode " << c.mode;
    }

    // With its group switch off the tag gives no mode, but its velocity channels still cap.
    kxhost::Object* off = doc().AddObject(Opolygon, "Off");
    // Mode 1 would give no steps and no blur, but 6999 is not set on this tag, so the render's 5
    // steps and blur remain.
    Tag(off).SetInt32(6000, 1);
    EXPECT_EQ(Motion(Track(off), true, 5), std::make_pair(5u, true));
    // This is a second tag on the same object. It is the one consulted for velocity channels, and
    // they need no group switch to cap the steps.
    Tag(off).SetBool(6001, true);
    EXPECT_EQ(Motion(Track(off), true, 5).first, 2u);

    // Curve modes 32..36 of the object's own tag cap meshes made from splines, not polygon objects.
    for (Int32 mode : {31, 32, 36, 37}) {
        kxhost::Object* curves = doc().AddObject(Onull, "Curves");
        // What makes the object count as curves is the spline in its cache, not its own type. The
        // polygon object with the same mode therefore keeps all 5 steps.
        curves->SetCache(std::make_unique<kxhost::Object>(Ospline));
        Tag(curves).SetInt32(9000, mode);
        kxhost::Object* polygons = doc().AddObject(Opolygon, "Polygons");
        Tag(polygons).SetInt32(9000, mode);
        const bool capped = mode >= 32 && mode <= 36;
        EXPECT_EQ(Motion(Track(curves), true, 5).first, capped ? 2u : 5u) << mode;
        EXPECT_EQ(Motion(Track(polygons), true, 5).first, 5u) << mode;
    }
}

TEST_F(ObjectTagReadersTest, AParentsTagAppliesUntilTheObjectsOwnTagHidesItsGroups)
{
    kxhost::Object* rest = doc().AddObject(Opolygon, "Rest");
    // The parent's tag fills three groups at once: velocity channels with scale 2.5 and mode 0,
    // motion-blur mode 3 with 4 steps of its own, and rest mode 2 with a link. The blocks below
    // take them away one at a time.
    BaseContainer& p = VelocityTag(parent, "  vx ", "vy", "");
    p.SetFloat(6005, 2.5);
    p.SetInt32(6006, 0);
    p.SetBool(6999, true);
    p.SetInt32(6000, 3);
    p.SetInt32(6007, 4);
    p.SetInt32(10000, 2);
    p.SetLink(10001, rest);

    HostString x, y, z;
    float scale = 0;
    int32_t mode = -1;
    HostObject* linked = nullptr;
    const ReferenceGeometry* record = nullptr;
    {
        TrackedObject& t = Track();
        ASSERT_TRUE(ReadTagVelocityBlur(t, x, y, z, scale, mode));
        EXPECT_EQ(x.ToUtf8(), "vx") << "blanks trimmed";
        EXPECT_EQ(y.ToUtf8(), "vy");
        EXPECT_EQ(z.ToUtf8(), "");
        EXPECT_EQ(scale, 2.5f);
        EXPECT_EQ(mode, 0);
        EXPECT_TRUE(ReadTagLinkedObject(t, linked, record, &doc()));
        EXPECT_EQ(linked, rest);
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(Motion(t, true, 5).first, 2u) << "the parent's mode 3 steps, capped by its velocity channels";
    }

    // A fresh tag on the object: the nearest object tag now has no velocity channels and no rest
    // reference, while the motion-blur group still comes from the parent's tag.
    Tag(child);
    {
        TrackedObject& t = Track();
        // When there are no velocity channels the outputs must stay as the caller had them.
        x = HostString("kept");
        EXPECT_FALSE(ReadTagVelocityBlur(t, x, y, z, scale, mode));
        EXPECT_EQ(x.ToUtf8(), "kept");
        MotionVectorMaps maps;
        EXPECT_FALSE(BuildTagVelocityBlur(t, maps, scale, mode));
        // The link behaves differently from the velocity names: a failed read clears it to null,
        // so an earlier value is not carried on.
        linked = child;
        EXPECT_FALSE(ReadTagLinkedObject(t, linked, record, &doc()));
        EXPECT_EQ(linked, nullptr);
        // The fresh tag hides the parent's velocity channels and with them the cap of 2, while
        // mode 3 still comes from the parent. The full 4 steps return.
        EXPECT_EQ(Motion(t, true, 5).first, 4u);
    }

    // The object's own motion-blur group wins over the parent's for the whole group.
    BaseContainer& own = Tag(child);
    own.SetBool(6999, true);
    own.SetInt32(6000, 1);
    EXPECT_EQ(Motion(Track(), true, 5), std::make_pair(0u, false));

    // Rest modes of the nearest tag: 1 waits for stored records, 2 may link nothing.
    own.SetInt32(10000, 1);
    EXPECT_FALSE(ReadTagLinkedObject(Track(), linked, record, &doc()));
    own.SetInt32(10000, 2);
    linked = child;
    // Mode 2 answers true even though no object is linked, so a true result does not mean that
    // linked is set. A caller has to check the pointer as well.
    EXPECT_TRUE(ReadTagLinkedObject(Track(), linked, record, &doc()));
    EXPECT_EQ(linked, nullptr);

    // Without the path flag the readers look for no tag.
    TrackedObject& unflagged = Track();
    // The flag is cleared after Track, which would otherwise set it again. The tags are still
    // there, yet the results are those of an untagged object.
    unflagged.flags = 0;
    EXPECT_FALSE(ReadTagLinkedObject(unflagged, linked, record, &doc()));
    EXPECT_EQ(Motion(unflagged, true, 5), std::make_pair(5u, true));
}

TEST_F(ObjectTagReadersTest, VelocityNamesResolveToTheObjectsVertexMaps)
{
    // Adds a named vertex map and fills it. The tag is sized to the number of values before its
    // data address is taken, so that the copy has room for all of them.
    auto map = [](kxhost::Object* on, Int32 type, const char* name, std::vector<float> values) {
        kxhost::Tag* tag = on->AddTag(type, name);
        tag->ResizeData(Int32(values.size()));
        std::copy(values.begin(), values.end(), static_cast<float*>(tag->GetDataAddressW()));
        return tag;
    };
    HostTag* vx = map(child, Tvertexmap, "vx", {1, 2, 3});
    HostTag* vz = map(child, kxhost::TYPE_VELOCITY_VERTEXMAP, "vz", {-1, -2, -3});
    map(child, Tvertexmap, "short", {1, 2});
    // The three names cover a map that is found, a name without a map, and a name with blanks
    // around it. A missing map leaves its slot null, and the others still make the read succeed.
    VelocityTag(parent, "vx", "missing", " vz ");

    MotionVectorMaps maps;
    float scale = 0;
    int32_t mode = -1;
    ASSERT_TRUE(BuildTagVelocityBlur(Track(), maps, scale, mode));
    EXPECT_EQ(scale, 1.0f) << "defaults of a tag without them";
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(maps.tags[0], vx);
    EXPECT_EQ(maps.tags[1], nullptr);
    EXPECT_EQ(maps.tags[2], vz) << "the outside plug-in's map type is a vertex map";
    EXPECT_TRUE(maps.matrix == Matrix());
    ASSERT_TRUE(maps.IsConsistent());
    EXPECT_EQ(maps.GetPointCount(), 3);
    EXPECT_EQ(maps.GetOwnerObject(), child);
    Vector v;
    EXPECT_FALSE(maps.GetVector(0, v)) << "nothing to read before Lock";
    maps.Lock();
    // Point 1 takes 2 from the x map, 0 for the axis without a map and -2 from the z map. With
    // three points the valid indices are 0 to 2, so 3 and -1 fail.
    ASSERT_TRUE(maps.GetVector(1, v));
    EXPECT_EQ(v, Vector(2, 0, -2));
    EXPECT_FALSE(maps.GetVector(3, v));
    EXPECT_FALSE(maps.GetVector(-1, v));

    // The matrix places the vectors; the hash follows the maps' data.
    Matrix m;
    // The x axis of the matrix becomes (0, 2, 0) and the offset (0, 0, 10). For point 2 the x map
    // holds 3, so the result is 3 * (0, 2, 0) + (0, 0, 10) = (0, 6, 10).
    m.off = Vector(0, 0, 10);
    m.v1 = Vector(0, 2, 0);
    ASSERT_TRUE(maps.Set(vx, nullptr, nullptr, m));
    const uint64_t hash = maps.Hash(7);
    maps.Lock();
    ASSERT_TRUE(maps.GetVector(2, v));
    EXPECT_EQ(v, Vector(0, 6, 10));
    // Overwrites a value inside the map while the tag stays the same, so the hash has to be taken
    // over the map's contents and not just its address. The argument 7 is the same in both calls
    // and cannot cause the difference.
    static_cast<float*>(vx->GetDataAddressW())[0] = 5;
    EXPECT_NE(maps.Hash(7), hash);

    // Maps of different counts are not consistent; names that find no map give no velocity.
    VelocityTag(child, "vx", "short", "");
    ASSERT_TRUE(BuildTagVelocityBlur(Track(), maps, scale, mode));
    EXPECT_FALSE(maps.IsConsistent());
    EXPECT_EQ(maps.GetPointCount(), 0);
    EXPECT_EQ(maps.GetOwnerObject(), nullptr);
    maps.Lock();
    EXPECT_FALSE(maps.GetVector(0, v));
    VelocityTag(child, "none", "", "");
    EXPECT_FALSE(BuildTagVelocityBlur(Track(), maps, scale, mode));
    EXPECT_TRUE(maps.matrix == Matrix()) << "no maps: the placement goes back to identity";
}

TEST_F(ObjectTagReadersTest, VisibilityMaskFromObjectAndCompositingTags)
{
    constexpr Int32 kCompositingTag = 5637;
    RegisterType(PluginKind::Tag, kCompositingTag);
    // The bits that go off together when row 2001 is off, whatever their own rows say.
    constexpr uint32_t kGated = 0x8 | 0x10 | 0x800 | 0x1000 | 0x80 | 0x10000 | 0x40000 | 0x80000;
    // The seven bits that the compositing tag's switch 1017 sets or clears as one.
    constexpr uint32_t kGI = 0x1920e0;
    // Track looks for object tags only, so the flag for compositing tags is added here, and the
    // visibility reader can find either kind.
    auto track = [this](kxhost::Object* leaf) -> TrackedObject& {
        TrackedObject& t = Track(leaf);
        for (kxhost::Object* o : {parent, leaf})
            if (o->GetTag(kCompositingTag, 0))
                t.flags |= TRACKED_COMPOSITING_TAG;
        return t;
    };
    // The rows as a fresh tag writes them.
    auto rowsAtDefaults = [](BaseContainer& t) {
        for (Int32 id : {2000, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2012, 2013, 2018})
            t.SetBool(id, true);
        t.SetBool(2014, false);
        t.SetBool(2016, false);
    };

    EXPECT_EQ(ReadTagVisibilityFlags(track(child)), kDefaultVisibilityFlags) << "no tag";
    // The row is off but 2999, the switch of the visibility group, is not set, so the row is not
    // read.
    Tag(child).SetBool(2000, false);
    EXPECT_EQ(ReadTagVisibilityFlags(track(child)), kDefaultVisibilityFlags) << "group switch off";

    // Bit 0x8000 works the other way round from the rest: it is the one bit left when every row is
    // off, and it goes away when every row is on.
    struct Case {
        const char* what;
        std::function<void(BaseContainer&)> fill;
        uint32_t mask;
    } objectCases[] = {
        {"rows at their defaults", rowsAtDefaults, kDefaultVisibilityFlags},
        {"secondary rays off", [&](BaseContainer& t) { rowsAtDefaults(t), t.SetBool(2001, false); },
         kDefaultVisibilityFlags & ~kGated},
        {"every row off", [](BaseContainer&) {}, 0x8000u},
        {"every row on", [](BaseContainer& t) { for (Int32 id = 2000; id <= 2018; ++id) t.SetBool(id, true); },
         (0x91adfu | 0x40000 | 0x4000) & ~0x8000u},
    };
    for (const Case& c : objectCases) {
        kxhost::Object* object = doc().AddObject(Opolygon, "Object", parent);
        BaseContainer& t = Tag(object);
        t.SetBool(2999, true);
        c.fill(t);
        const uint32_t mask = ReadTagVisibilityFlags(track(object));
        EXPECT_EQ(mask, c.mask) << c.what;
        // These three bits stay off with object tags even when every row is on. They belong to kGI
        // and come only with a compositing tag.
        EXPECT_EQ(mask & (0x20 | 0x2000 | 0x100000), 0u) << c.what;
    }

    // The parent's visibility applies below an object tag whose group is off.
    BaseContainer& p = Tag(parent);
    p.SetBool(2999, true);
    rowsAtDefaults(p);
    p.SetBool(2000, false);
    EXPECT_EQ(ReadTagVisibilityFlags(track(child)), kDefaultVisibilityFlags & ~0x1u);

    // Compositing tags read every switch with default true, starting from the default mask.
    const uint32_t allOn = (kDefaultVisibilityFlags | kGI) & ~0x8000u;
    // Id 0 stands for a tag with nothing set; the other cases turn off a single switch. 1001 and
    // 1126 add bit 0x8000 when off. 1003 covers the bits that 1128, 1129 and 1142 clear
    // separately: 0x8 and 0x800, 0x10 and 0x1000, and 0x2.
    const struct {
        Int32 id;
        uint32_t mask;
    } compositingCases[] = {
        {0, allOn},
        {1000, allOn & ~0x4u},
        {1001, (allOn & ~0x200u) | 0x8000},
        {1126, allOn | 0x8000},
        {1002, allOn & ~0x1u},
        {1003, allOn & ~(0x8u | 0x800 | 0x10 | 0x1000 | 0x2)},
        {1128, allOn & ~(0x8u | 0x800)},
        {1129, allOn & ~(0x10u | 0x1000)},
        {1142, allOn & ~0x2u},
        {1017, allOn & ~kGI},
    };
    for (const auto& c : compositingCases) {
        kxhost::Object* object = doc().AddObject(Opolygon, "Composited");
        BaseContainer& t = *object->AddTag(kCompositingTag)->GetDataInstance();
        if (c.id)
            t.SetBool(c.id, false);
        TrackedObject& tracked = track(object);
        EXPECT_EQ(tracked.flags, uint32_t(TRACKED_COMPOSITING_TAG)) << "found without an object tag on the path";
        EXPECT_EQ(ReadTagVisibilityFlags(tracked), c.mask) << c.id;
    }

    // The nearest of the two kinds wins: the child's compositing tag over the parent's object tag.
    child->AddTag(kCompositingTag)->GetDataInstance()->SetBool(1002, false);
    EXPECT_EQ(ReadTagVisibilityFlags(track(child)), allOn & ~0x1u);
}

TEST_F(ObjectTagReadersTest, MatteSettingsFromTheNearestMatteTag)
{
    ColorConverter converter; // the default gamma stage, so the colour visibly converts
    const LWMatteInfo& d = LW_MatteInfo_GetDefaults();
    LWMatteInfo info;
    // Puts the record off the defaults in several settings, so that an untagged read has something
    // to restore.
    info.SetMatte(true, true);
    info.shadowValues[1] = 0.5f;
    info.backgroundColor.x = 1.0f;
    bool changed = false;
    ReadTagMatteInfo(info, Track(), converter, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(info == d) << "no tag: the core's defaults";
    changed = false;
    info.shadowStrength = d.shadowStrength + 1e-8f;
    ReadTagMatteInfo(info, Track(), converter, changed);
    EXPECT_FALSE(changed) << "only settings that differ are written";

    // Most values differ from one another, so a mix-up between settings shows. Among the switches
    // from 4000 to 4003 only 4001 is off, and shadows is the only one of the matching fields that
    // comes back false.
    BaseContainer& p = Tag(parent);
    p.SetBool(4999, true);
    p.SetBool(4000, true);
    p.SetBool(4001, false);
    p.SetBool(4002, true);
    p.SetBool(4003, true);
    p.SetFloat(4004, 0.25);
    p.SetFloat(4005, 0.1);
    p.SetFloat(4006, 0.2);
    p.SetFloat(4007, 0.3);
    p.SetBool(4008, true);
    p.Set(4009, HostVariant(Vector(0.5, 0.25, 1.0)));
    p.SetFloat(4010, 0.75);
    p.SetBool(4011, true);
    p.SetBool(4012, false);
    p.SetBool(4013, true);
    Tag(child).SetBool(4000, false); // its matte group is off: the parent's applies
    ReadTagMatteInfo(info, Track(), converter, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(info.matte);
    EXPECT_TRUE(info.matteAlpha);
    EXPECT_FALSE(info.shadows);
    EXPECT_TRUE(info.reflections);
    EXPECT_FLOAT_EQ(info.shadowStrength, 0.25f);
    EXPECT_FLOAT_EQ(info.shadowValues[0], 0.1f);
    EXPECT_FLOAT_EQ(info.shadowValues[1], 0.2f);
    EXPECT_FLOAT_EQ(info.shadowValues[2], 0.3f);
    EXPECT_TRUE(info.background);
    // The expected colour goes through the same converter with an alpha of 1. The check on y makes
    // sure the conversion really alters the value; otherwise a reader that copied the colour
    // unconverted would pass as well.
    const LWVector4 expected = converter.ToRenderRGBA(Vector(0.5, 0.25, 1.0), 1.0);
    EXPECT_NE(expected.y, 0.25f) << "the converter changes the colour";
    EXPECT_FLOAT_EQ(info.backgroundColor.x, expected.x);
    EXPECT_FLOAT_EQ(info.backgroundColor.y, expected.y);
    EXPECT_FLOAT_EQ(info.backgroundColor.z, expected.z);
    EXPECT_FLOAT_EQ(info.backgroundColor.w, 1.0f);
    EXPECT_FLOAT_EQ(info.backgroundAmount, 0.75f);
    EXPECT_TRUE(info.backgroundLit);
    EXPECT_FALSE(info.backgroundShadows);
    EXPECT_TRUE(info.keepAlpha);

    // The object's own matte group hides the parent's whole group.
    BaseContainer& own = Tag(child);
    // Only the group switch and matte itself are set here. Everything else comes from the core's
    // defaults and not from the parent's tag, so alpha matte, which the parent has on, ends up off
    // again.
    own.SetBool(4999, true);
    own.SetBool(4000, true);
    changed = false;
    ReadTagMatteInfo(info, Track(), converter, changed);
    EXPECT_TRUE(changed);
    LWMatteInfo expectedOwn = d;
    expectedOwn.SetMatte(true, false);
    EXPECT_TRUE(info == expectedOwn);
}

TEST_F(ObjectTagReadersTest, RecordsComeBackToTheDefaultsWhenTheirTagGoesAway)
{
    // The same two records are read with the tag and again after it is gone, which is how stale
    // tag values would show up.
    kxhost::Tag* tag = AddMatteAndLevelThreeTag();
    ColorConverter converter;
    LWMatteInfo matte;
    LWTessDispInfo tess;
    bool uvSmoothing = false, changed = false;
    ReadTagMatteInfo(matte, Track(), converter, changed);
    ReadTagTessDispInfo(tess, Track(), false, uvSmoothing, changed, WeightedValue());
    ASSERT_TRUE(changed);
    ASSERT_TRUE(matte.matte);
    ASSERT_EQ(tess.level, 3u);

    tag->Destroy();
    // Track has to run again after the tag is destroyed: it rebuilds the path flag, and the
    // readers then treat the object as untagged.
    TrackedObject& untagged = Track();
    ASSERT_EQ(untagged.flags & TRACKED_OBJECT_TAG, 0u);
    changed = false;
    ReadTagMatteInfo(matte, untagged, converter, changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(matte == LW_MatteInfo_GetDefaults());
    changed = false;
    ReadTagTessDispInfo(tess, untagged, false, uvSmoothing, changed, WeightedValue());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(tess == LW_TessDispInfo_GetDefaults());
}

// The note a translator keeps of its records at the untagged settings lets an untagged read skip
// the record, but never a tag, the overrides or another record.
TEST_F(ObjectTagReadersTest, TheNoteOfUntaggedRecordsGivesWayToTagsOverridesAndOtherRecords)
{
    ColorConverter converter;
    const LWMatteInfo& matteDefaults = LW_MatteInfo_GetDefaults();
    const LWTessDispInfo& tessDefaults = LW_TessDispInfo_GetDefaults();
    LWMatteInfo matte;
    matte.SetMatte(true, true);
    LWTessDispInfo tess;
    tess.level = 5;
    UntaggedRecords held;
    bool uvSmoothing = false, changed = false;
    // Every read tracks the object afresh, so the flag follows the tags added and destroyed in
    // between. Both readers get the same note, which has one entry for the matte record and one
    // for the tessellation record.
    auto read = [&](LWMatteInfo& m, LWTessDispInfo& t, const WeightedValue& overrides) {
        changed = false;
        TrackedObject& object = Track();
        ReadTagMatteInfo(m, object, converter, changed, &held);
        ReadTagTessDispInfo(t, object, false, uvSmoothing, changed, overrides, &held);
    };

    read(matte, tess, WeightedValue());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(matte == matteDefaults && tess == tessDefaults) << "a record off the defaults is written first";
    // The note keeps the addresses of the records and not their contents. It holds good only for a
    // record that stays where it is and has not been altered since the read that noted it.
    EXPECT_TRUE(held.matte == &matte && held.tessellation == &tess);

    kxhost::Tag* tag = AddMatteAndLevelThreeTag();
    read(matte, tess, WeightedValue());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(matte.matte) << "a tag is read whatever the note says";
    EXPECT_EQ(tess.level, 3u);
    // Reading a tag has to take the records off the note. If they stayed on it, the untagged read
    // after the tag is destroyed would skip them and leave matte on and level 3 in place.
    EXPECT_TRUE(held.matte == nullptr && held.tessellation == nullptr);

    tag->Destroy();
    read(matte, tess, WeightedValue());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(matte == matteDefaults && tess == tessDefaults) << "the tag gone, the defaults come back";
    // The records are at the defaults and on the note, so this read has nothing to write.
    read(matte, tess, WeightedValue());
    EXPECT_FALSE(changed);
    EXPECT_TRUE(uvSmoothing);

    // The note speaks for the records it names only.
    LWMatteInfo otherMatte;
    otherMatte.SetMatte(true, false);
    LWTessDispInfo otherTess;
    otherTess.adaptive = true;
    // The note still names the first pair of records, so this pair must be compared and written.
    // Afterwards it names the new pair in place of the old one.
    read(otherMatte, otherTess, WeightedValue());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(otherMatte == matteDefaults && otherTess == tessDefaults);
    EXPECT_TRUE(held.matte == &otherMatte && held.tessellation == &otherTess);

    // Overrides stand for the missing tag, and the record leaves the note.
    read(otherMatte, otherTess, WeightedValue{0.0f, 8, -1});
    EXPECT_TRUE(changed);
    EXPECT_TRUE(otherTess.tessellationEnabled);
    EXPECT_EQ(otherTess.level, 8u);
    EXPECT_EQ(held.tessellation, nullptr);
    read(otherMatte, otherTess, WeightedValue());
    EXPECT_TRUE(changed);
    EXPECT_TRUE(otherTess == tessDefaults);
}

TEST_F(ObjectTagReadersTest, TessellationFromTheNearestTagWithoutOverrides)
{
    // Sets nearly every tessellation setting. 5001 = 0 comes back as catmullClark off, 5011 = 2 as
    // smoothing of all UVs, and 5012 with 5013 as adaptive subdivision up to level 9.
    BaseContainer& p = Tag(parent);
    p.SetBool(5999, true);
    p.SetBool(5000, true);
    p.SetInt32(5001, 0);
    p.SetBool(5003, false);
    p.SetFloat(5004, 2.0);
    p.SetInt32(5005, 3);
    p.SetFloat(5006, 0.5);
    p.SetInt32(5011, 2);
    p.SetBool(5012, true);
    p.SetInt32(5013, 9);
    p.SetBool(5007, true);
    p.SetFloat(5008, 0.25);
    p.SetFloat(5009, 0.125);
    p.SetBool(5010, true);
    Tag(child).SetBool(5000, true); // its tessellation group is off: the parent's applies

    // Overrides stand only for a missing tag.
    const WeightedValue overrides{4.0f, 8, 1};
    LWTessDispInfo info;
    bool uvSmoothing = false, changed = false;
    ReadTagTessDispInfo(info, Track(), false, uvSmoothing, changed, overrides);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(uvSmoothing);
    EXPECT_TRUE(info.tessellationEnabled);
    EXPECT_FALSE(info.catmullClark);
    EXPECT_FALSE(info.keepBoundaries);
    EXPECT_FLOAT_EQ(info.edgeLimit, 2.0f);
    EXPECT_EQ(info.level, 3u);
    EXPECT_FLOAT_EQ(info.creaseSharpness, 0.5f);
    EXPECT_TRUE(info.smoothAllUVs);
    EXPECT_TRUE(info.adaptive);
    EXPECT_EQ(info.maxLevel, 9u);
    EXPECT_TRUE(info.displacementEnabled);
    EXPECT_FLOAT_EQ(info.displacementHeight, 0.25f);
    EXPECT_FLOAT_EQ(info.displacementOffset, 0.125f);
    EXPECT_TRUE(info.displacementFilter);

    // Float settings change only by 1.1920929e-7 or more; every other difference is a change.
    const LWTessDispInfo read = info;
    // Near 0.25 floats are about 3.0e-8 apart, so adding 1.0e-7 moves the height by three steps,
    // about 8.9e-8, which is below the tolerance. The 2.5e-7 added to the offset is well above it.
    struct Case {
        const char* what;
        std::function<void(LWTessDispInfo&)> edit;
        bool changed;
    } cases[] = {
        {"nothing", [](LWTessDispInfo&) {}, false},
        {"height below the tolerance", [](LWTessDispInfo& r) { r.displacementHeight += 1.0e-7f; }, false},
        {"offset at the tolerance", [](LWTessDispInfo& r) { r.displacementOffset += 2.5e-7f; }, true},
        {"level", [](LWTessDispInfo& r) { r.level = 4; }, true},
        {"filter", [](LWTessDispInfo& r) { r.displacementFilter = false; }, true},
    };
    for (const Case& c : cases) {
        LWTessDispInfo record = read;
        c.edit(record);
        changed = false;
        ReadTagTessDispInfo(record, Track(), false, uvSmoothing, changed, overrides);
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(record.level, 3u) << c.what;
    }

    // Instanced meshes keep the edge limit off; 5011 = 0 turns texture smoothing off.
    p.SetBool(5002, true);
    p.SetInt32(5011, 0);
    ReadTagTessDispInfo(info, Track(), true, uvSmoothing, changed, overrides);
    EXPECT_FALSE(info.edgeLimitEnabled);
    EXPECT_FLOAT_EQ(info.edgeLimit, LW_TessDispInfo_GetDefaults().edgeLimit);
    EXPECT_FALSE(uvSmoothing);
    EXPECT_FALSE(info.smoothAllUVs);
}

TEST_F(ObjectTagReadersTest, CurveSettingsOfTheNearestObjectTag)
{
    // The outputs start at values the tag does not supply, so the first read can show that a
    // failed call leaves them alone.
    Int32 mode = -1, option = -1, segments = -1, meshOption = -1, count = -1;
    float width = -1;
    bool resample = true;
    HostVariant curve(Int32(42));
    auto read = [&] {
        return ReadTagCurveSettings(Track(), mode, width, curve, option, resample, segments, meshOption, count);
    };
    BaseContainer& p = Tag(parent);
    // The tag is found but its curve mode is unset, which reads as 0 and means there are no curve
    // settings.
    EXPECT_FALSE(read()) << "curve mode 0";
    EXPECT_EQ(mode, -1) << "outputs untouched";

    p.SetInt32(9000, 33);
    p.SetFloat(9001, 0.5);
    p.Set(9002, HostVariant(Vector(1, 2, 3)));
    p.SetInt32(9007, 2);
    p.SetInt32(9004, 16); // read only with 9003 on
    p.SetInt32(9005, 1);
    ASSERT_TRUE(read());
    EXPECT_EQ(mode, 33);
    EXPECT_FLOAT_EQ(width, 0.5f);
    EXPECT_EQ(curve.GetVector(), Vector(1, 2, 3));
    EXPECT_EQ(option, 2);
    EXPECT_FALSE(resample);
    // 9003 is off, so the 16 stored under 9004 is not used.
    EXPECT_EQ(segments, -1);
    EXPECT_EQ(meshOption, 1);
    // The tag has no value under 9006, so with the mesh option on the count takes its default of
    // 3.
    EXPECT_EQ(count, 3);

    p.SetBool(9003, true);
    p.SetInt32(9005, 0);
    p.SetInt32(9006, 7);
    // With 9003 now on the segments are read, and the removed entry gives their default of 128.
    // The 7 under 9006 is not used either, because the mesh option is 0 by now.
    p.Remove(9004);
    ASSERT_TRUE(read());
    EXPECT_TRUE(resample);
    EXPECT_EQ(segments, 128);
    EXPECT_EQ(count, 0) << "no mesh option, no count";

    // A fresh tag on the object hides the parent's curve settings.
    Tag(child);
    EXPECT_FALSE(read());
}

TEST_F(ObjectTagReadersTest, ModesOfTheObjectsOwnTag)
{
    kxhost::Object* particles = doc().AddObject(Onull, "Particles", parent);
    Tag(parent).SetInt32(3000, 4); // a parent's tag never counts
    Tag(parent).SetInt32(9000, 5);
    // A tag that is neither null nor an object tag, so the check below proves that a failed lookup
    // clears the output.
    HostTag* const none = child->AddTag(Tuvw);
    HostTag* tag = none;
    EXPECT_EQ(GetObjectTagMode3000(particles, &tag), 0);
    EXPECT_EQ(tag, nullptr);
    EXPECT_EQ(GetObjectTagMode9000(particles), 0);

    // The first of the object's own tags.
    BaseContainer& first = Tag(particles);
    first.SetInt32(3000, 2);
    first.SetInt32(9000, 3);
    // A second tag with a different mode. These functions take the first tag of the object, unlike
    // the group readers, where the later of two tags wins.
    Tag(particles).SetInt32(3000, 1);
    EXPECT_EQ(GetObjectTagMode3000(particles, &tag), 2);
    EXPECT_EQ(tag, particles->GetTag(kObjectTag, 0));
    EXPECT_EQ(GetObjectTagMode9000(particles), 3);

    // A wrapper's cache holds the real object and its tag.
    kxhost::Object* wrapped = doc().AddObject(Onull, "Wrapped");
    auto inner = std::make_unique<kxhost::Object>(1028083);
    // The plain pointer is taken before the move, because inner is empty once the wrapper's cache
    // owns the object.
    kxhost::Object* innerWrapper = inner.get();
    wrapped->SetCache(std::move(inner));
    // Both objects get a tag, 36 on the cached one and 1 on the outer one, so the result shows
    // which was read.
    Tag(innerWrapper).SetInt32(9000, 36);
    Tag(wrapped).SetInt32(9000, 1);
    EXPECT_EQ(GetObjectTagMode9000(wrapped), 36);

    // A cache object without a tag takes its generator's particle mode, not its curve mode.
    kxhost::Object* generator = doc().AddObject(Onull, "Generator");
    generator->SetCache(std::make_unique<kxhost::Object>(Onull));
    BaseContainer& g = Tag(generator);
    g.SetInt32(3000, 5);
    g.SetInt32(9000, 32);
    // The cached object has no tag of its own. For mode 3000 the generator's tag is used and also
    // handed back through the output; for mode 9000 the same tag is ignored and the result is 0.
    HostObject* cache = generator->GetCache();
    EXPECT_EQ(GetObjectTagMode3000(cache, &tag), 5);
    EXPECT_EQ(tag, generator->GetTag(kObjectTag, 0));
    EXPECT_EQ(GetObjectTagMode9000(cache), 0);
}

TEST_F(ObjectTagReadersTest, StepCountsATagForces)
{
    // Cases where a tag alone fixes the step count and cases where the render's count stands.
    // Velocity channels and curve mode 34 on splines force 2 steps. Mode 3 forces a count only
    // with steps of its own: 5 gives 5, while none stored means the render decides.
    struct Case {
        const char* what;
        bool curves; // a generator of splines, else a polygon object
        std::function<void(BaseContainer&)> fill;
        bool forces;
        int32_t count;
    } cases[] = {
        {"fresh tag", false, [](BaseContainer&) {}, false, 0},
        {"velocity channels", false, [](BaseContainer& t) { t.SetBool(6001, true); }, true, 2},
        {"curves as meshes", true, [](BaseContainer& t) { t.SetInt32(9000, 34); }, true, 2},
        {"curve mode on polygons", false, [](BaseContainer& t) { t.SetInt32(9000, 34); }, false, 0},
        {"curve mode 31", true, [](BaseContainer& t) { t.SetInt32(9000, 31); }, false, 0},
        {"mode 3 with steps",
         false,
         [](BaseContainer& t) { t.SetBool(6999, true), t.SetInt32(6000, 3), t.SetInt32(6007, 5); },
         true,
         5},
        {"mode 3, render steps",
         false,
         [](BaseContainer& t) { t.SetBool(6999, true), t.SetInt32(6000, 3); },
         false,
         0},
        {"group off", false, [](BaseContainer& t) { t.SetInt32(6000, 3), t.SetInt32(6007, 5); }, false, 0},
    };
    for (const Case& c : cases) {
        kxhost::Object* object = doc().AddObject(c.curves ? Onull : Opolygon, "Object");
        if (c.curves)
            object->SetCache(std::make_unique<kxhost::Object>(Ospline));
        c.fill(Tag(object));
        int32_t count = -1;
        EXPECT_EQ(ReadTagVelocityBlurState(object->GetTag(kObjectTag, 0), count), c.forces) << c.what;
        // The count is checked only when the tag forces one.
        if (c.forces) {
            EXPECT_EQ(count, c.count) << c.what;
        }
    }
    int32_t count = -1;
    // A missing tag is accepted and forces nothing, so callers can pass the result of a tag lookup
    // directly.
    EXPECT_FALSE(ReadTagVelocityBlurState(nullptr, count));
}

// --- the nearest tag per group over a document's hierarchy ---

class TagHierarchyTest : public HostDocumentFixture {
protected:
    // Registers both tag types, loads the scene and runs the real tracker over it, so paths and
    // flags come from a scan and are not put together by hand as in the fixtures above.
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        RegisterType(PluginKind::Tag, kObjectTag);
        RegisterType(PluginKind::Tag, ID_COMPOSITING_TAG);
        std::string error;
        auto loaded = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/tags/hierarchy.kxd", error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an
        // empty document.
        ASSERT_NE(loaded, nullptr) << error;
        host().SetActiveDocument(std::move(loaded));
        // Taken only after the loaded document has been made active, since doc() is meant to be
        // that document from here on.
        frame.document = &doc();
        frame.namePrefix = "hierarchy.kxd:";
        // The sets need an entry for every built-in kind before the scan, as they are indexed by
        // kind.
        frame.objectSets.resize(kBuiltInItemKinds);
        tracker.Scan(frame, nullptr);
    }
    // Searches the scanned mesh instances by the name of the leaf object and returns the first
    // match, or null. The names looked up in the scene therefore have to be unique.
    TrackedObject* Find(const std::string& name)
    {
        for (const auto& e : frame.objectSets[ITEM_MESH_INSTANCE])
            if (e.second->Leaf()->GetName().ToUtf8() == name)
                return e.second;
        return nullptr;
    }

    FrameInfo frame;
    ObjectTracker tracker;
};

TEST_F(TagHierarchyTest, EachGroupComesFromItsNearestTag)
{
    // Top's tag: id 7, primary rays off, matte, tessellation level 3, mode 3 with 4 steps,
    // velocity channels, curve mode 2, a linked reference and an inclusive trace set.
    constexpr uint32_t kTopMask = kDefaultVisibilityFlags & ~0x1u;
    constexpr uint32_t kCompositedMask = kDefaultVisibilityFlags & ~(0x8000u | 0x1920e0u);
    const uint32_t defaultLevel = LW_TessDispInfo_GetDefaults().level;
    // The expected result of every reader for one object. Each group is resolved separately, so
    // one row can mix values from the object's own tags with values from Top. Reference has no tag
    // on its path and shows the plain defaults: the render's 5 steps with blur on.
    struct Row {
        const char* object;
        bool tagged;
        int32_t id;
        uint32_t mask;
        bool matte;
        uint32_t level;
        uint32_t steps;
        bool blur;
        const char* velocityX; // null: no velocity channels
        Int32 curveMode;       // 0: no curve settings
        bool reference;
    } rows[] = {
        // Top's tag applies below it; its velocity channels cap mode 3's four steps at 2.
        {"Plain", true, 7, kTopMask, true, 3, 2, true, "vx", 2, true},
        // The own tag wins for its groups (id, matte off, velocity); 2999 off gives Top's mask.
        {"Own", true, 3, kTopMask, false, 3, 2, true, "own", 0, false},
        // Of two tags the later wins (id 5); the earlier one's motion group still applies.
        {"Twice", true, 5, kTopMask, true, 3, 0, false, nullptr, 0, false},
        // A fresh tag hides velocity, curve and reference settings only: no cap on the steps.
        {"Fresh", true, 7, kTopMask, true, 3, 4, true, nullptr, 0, false},
        // A compositing tag is the nearest visibility tag; its GI switch takes all seven bits.
        {"Composited", true, 7, kCompositedMask, true, 3, 2, true, "vx", 2, true},
        {"Reference", false, 0, kDefaultVisibilityFlags, false, defaultLevel, 5, true, nullptr, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.object);
        TrackedObject* t = Find(r.object);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ((t->flags & TRACKED_OBJECT_TAG) != 0, r.tagged) << "the tracker's path flag";
        EXPECT_EQ(ReadTagObjectId(*t), r.id);
        EXPECT_EQ(ReadTagVisibilityFlags(*t), r.mask);

        LWMatteInfo matte;
        bool changed = false;
        ReadTagMatteInfo(matte, *t, frame.colorConverter, changed);
        EXPECT_EQ(matte.matte, r.matte);

        LWTessDispInfo tess;
        bool uvSmoothing = false;
        ReadTagTessDispInfo(tess, *t, false, uvSmoothing, changed, WeightedValue{});
        EXPECT_EQ(tess.level, r.level);
        // In these rows a level other than the default comes only from Top's tag, which also turns
        // tessellation on.
        EXPECT_EQ(tess.tessellationEnabled, r.level != defaultLevel);

        bool blur = false;
        uint32_t steps = 99;
        EXPECT_EQ(ReadTagMotionBlur(*t, blur, steps, true, true, 5), r.steps);
        EXPECT_EQ(blur, r.blur);

        HostString x, y, z;
        float scale = 0;
        int32_t mode = -1;
        EXPECT_EQ(ReadTagVelocityBlur(*t, x, y, z, scale, mode), r.velocityX != nullptr);
        if (r.velocityX) {
            EXPECT_EQ(x.ToUtf8(), r.velocityX);
        }

        // The mode starts at 0 because a failed read leaves the outputs alone; rows without curve
        // settings then match their expected 0.
        Int32 curveMode = 0, option = 0, segments = 0, meshOption = 0, count = 0;
        float width = 0;
        bool resample = false;
        HostVariant curve;
        EXPECT_EQ(ReadTagCurveSettings(*t, curveMode, width, curve, option, resample, segments, meshOption, count),
                  r.curveMode != 0);
        EXPECT_EQ(curveMode, r.curveMode);

        HostObject* linked = nullptr;
        const ReferenceGeometry* record = nullptr;
        EXPECT_EQ(ReadTagLinkedObject(*t, linked, record, &doc()), r.reference);
        if (r.reference) {
            EXPECT_EQ(linked, Find("Reference")->Leaf());
        }
    }
}

TEST_F(TagHierarchyTest, TraceSetsFromTheNearestListingTag)
{
    // The trace sets hold the unique names given by the tracker, not the plain object names.
    const std::string reference = Find("Reference")->uniqueName;
    const std::string plain = Find("Plain")->uniqueName;
    struct Row {
        const char* object;
        std::set<std::string> first, second;
        bool inclusive;
    } rows[] = {
        {"Plain", {reference}, {reference}, true}, // Top's object tag, mode 0
        {"Fresh", {reference}, {reference}, true}, // its own list group is off
        // The compositing tag's list, mode 1: Reference's entry only has the second-set switch,
        // Own's entry none at all.
        {"Composited", {plain}, {reference, plain}, false},
    };
    for (const Row& r : rows) {
        // When a tag with a list applies, the sets are replaced and not added to, so the stale
        // entries must be gone afterwards. The inclusive flag starts at the opposite of what is
        // expected for the same reason.
        std::set<std::string> first{"stale"}, second{"stale"};
        bool inclusive = !r.inclusive;
        ReadTagObjectLists(*Find(r.object), first, second, inclusive, frame);
        EXPECT_EQ(first, r.first) << r.object;
        EXPECT_EQ(second, r.second) << r.object;
        EXPECT_EQ(inclusive, r.inclusive) << r.object;
    }
    // With no tag on its path, Reference must keep the caller's set, in contrast to the rows
    // above, where the old entry is dropped.
    std::set<std::string> first{"kept"}, second;
    bool inclusive = false;
    ReadTagObjectLists(*Find("Reference"), first, second, inclusive, frame);
    EXPECT_EQ(first, std::set<std::string>{"kept"}) << "no tag on the path: the sets stay";
}

} // namespace
