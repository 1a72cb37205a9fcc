// Object tag readers where no object tag applies, the visibility mask's core flags, child indices.
#include "support/HostDocumentFixture.h"

#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneCommon.h"
#include "Tags/TagReaders.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"

#include <kxhost/document.h>
#include <lw/lwmesh.h>

#include <set>
#include <string>

namespace {

class TagReadersTest : public HostDocumentFixture {
protected:
    TrackedObject& Track(uint32_t flags = 0)
    {
        kxhost::Object* object = doc().AddObject(Opolygon, "Object");
        tracked.Set({}, {PathElement{object, {}}}, "k");
        tracked.flags = flags;
        return tracked;
    }
    static uint32_t CoreFlags(std::initializer_list<const char*> names)
    {
        uint32_t flags = 0;
        for (const char* n : names)
            flags |= LW_CachedMeshFlag_Get(n);
        return flags;
    }
    TrackedObject tracked;
};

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
    ASSERT_NE(all, 0u);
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
    for (uint32_t flags : {0u, uint32_t(TRACKED_OBJECT_TAG)}) {
        TrackedObject& t = Track(flags);
        EXPECT_EQ(ReadTagObjectId(t), 0);

        struct Case {
            bool renderBlur, deformationAllowed;
            int32_t renderSteps;
            bool blur;
            uint32_t steps;
        } cases[] = {{true, true, 3, true, 3}, {false, false, 3, false, 0}, {true, false, 5, true, 0}};
        for (const Case& c : cases) {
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

TEST_F(TagReadersTest, ChildIndices)
{
    kxhost::Object* object = doc().AddObject(Opolygon, "Object");
    HostTag* a = object->AddTag(Tpolygonselection);
    object->AddTag(Tuvw);
    HostTag* b = object->AddTag(Tpolygonselection);
    EXPECT_EQ(ChildIndexOf(object, b, false), 2);
    EXPECT_EQ(ChildIndexOf(object, b, true), 1);
    EXPECT_EQ(ChildIndexOf(object, a, true), 0);
    kxhost::Object* other = doc().AddObject(Onull, "Other");
    EXPECT_EQ(ChildIndexOf(other, a, false), -1);

    kxhost::Object* first = doc().AddObject(Onull, "First", other);
    kxhost::Object* second = doc().AddObject(Opolygon, "Second", other);
    kxhost::Object* third = doc().AddObject(Onull, "Third", other);
    EXPECT_EQ(ChildIndexOf(other, third, false), 2);
    EXPECT_EQ(ChildIndexOf(other, third, true), 1);
    EXPECT_EQ(ChildIndexOf(other, second, true), 0);
    EXPECT_EQ(ChildIndexOf(first, second, false), -1);
}

} // namespace
