// Core user-data channels: the build and what the core accepts, collecting with its stamp, the
// typed value writers, the attribute text map, and the host user data gathered, written and
// published from tracked objects.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneMaterialScan.h"
#include "SceneUserData.h"

#include <lw/lwshadertest.h>
#include <lw/lwtest.h>
#include <lw/lwuserdatatest.h>

#include <kxhost/document.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Fixture for these tests: the host document is set up first, then the test core is reset and the
// log attached, so each test counts assertions from a fresh capture. The core state is shared by
// the process, which is why it is reset on both sides of a test.
class SceneUserDataTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
    }
    void TearDown() override
    {
        // The sink is taken out by its address while the member still exists. The fixture object
        // is destroyed after TearDown, so a sink left registered would refer to a dead object.
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // Assertions() keeps adding up over a whole test. Expectations late in a test therefore
    // include the reports provoked earlier, as in the writer test where the count goes 0, 1, 2.
    LogCapture log;
};

// Tag type whose tags are gathered as user-data children. The path-level test registers it
// together with kObjectTagType, whose tags must not shift the child numbering.
constexpr Int32 kUserDataTag = 1041349;
constexpr Int32 kObjectTagType = 1036222;

// Makes a channel by hand, as a caller would for its own entries. Its index is meaningful after
// UserDataSet::Build, which sets the position on acceptance and -1 on refusal.
UserDataChannel Channel(const char* name, uint32_t type)
{
    UserDataChannel c;
    c.Init(name, type, 0);
    return c;
}

// A user-data element for the host's AddUserData.
kxhost::UserDataElement UserDataValue(Int32 id, const char* name, Int32 type, HostVariant value, bool colour = false,
                                double alpha = 1.0)
{
    // The colour flag makes a DTYPE_VECTOR element a colour, while alpha matters for
    // USERDATA_COLOR_ALPHA values. With the defaults a vector is plain data and is written without
    // conversion.
    kxhost::UserDataElement e;
    e.id = id;
    e.name = HostString(name);
    e.type = type;
    e.value = std::move(value);
    e.colour = colour;
    e.alpha = alpha;
    return e;
}

// Two levels: the user-data root and the element's id. Gathered entries carry the same shape, so a
// test finds the element id again in descId[1].
DescriptionId UserDataId(Int32 id)
{
    return DescriptionId(DescLevel{DESCID_USERDATA}, DescLevel{id});
}

// Adds a third level that addresses one component of an element, such as the alpha of a colour
// with alpha, so that a test can change that part alone.
DescriptionId UserDataPartId(Int32 id, Int32 part)
{
    DescriptionId d = UserDataId(id);
    d.PushId(DescLevel{part});
    return d;
}

// Build writes the indices back through these pointers. The vector passed in must outlive their
// use and must not grow meanwhile, since a reallocation would leave them dangling.
std::vector<UserDataChannel*> Pointers(std::vector<UserDataChannel>& channels)
{
    std::vector<UserDataChannel*> out;
    for (UserDataChannel& c : channels)
        out.push_back(&c);
    return out;
}

} // namespace

// Declared and accepted are different things here: the core lists seven channels, yet two of them
// end with index -1. Writers go by the index, so a refused channel stays visible in the core but
// receives no value.
TEST_F(SceneUserDataTest, BuildDeclaresEveryEntryAndKeepsTheAcceptedOnes)
{
    LWMaterial* red = LW_Material_Get("red");
    MaterialArray materials;
    ASSERT_TRUE(materials.Append(red));
    std::vector<UserDataChannel> channels = {
        Channel("LWObjectColor", 7), Channel("LWObjectID", 5), Channel("<<opacity>>", 1),
        Channel("LWKNSize", 3),      Channel("note", 8),       Channel("LWObjectID", 1), // repeats a name
        Channel("odd", 9),                                                                 // a type without a name
    };
    UserDataSet set;
    // The unset stamp is 2^32 - 1 held in a type wider than 32 bits, hence the ull literal in the
    // comparison.
    EXPECT_EQ(set.stamp, 4294967295ull);
    ASSERT_TRUE(set.Build(Pointers(channels), materials));

    LWUserData* data = set.coreUserData;
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(set.empty);
    ASSERT_EQ(data->GetNumChannels(), 7u);
    const char* types[] = {"LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTETYPE_INTEGER", "LW_ATTRIBUTETYPE_FLOAT1",
                           "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTETYPE_STRING",  "LW_ATTRIBUTETYPE_FLOAT1"};
    // Stops at six because the seventh entry's type has no name to compare. The sixth, the
    // repeated LWObjectID, is still listed with its own name and type although it was refused.
    for (uint32_t j = 0; j < 6; ++j) {
        EXPECT_STREQ(data->GetChannelTypeName(j), types[j]) << j;
        EXPECT_EQ(data->GetChannelName(j), channels[j].name) << j;
    }
    std::vector<int32_t> indices;
    for (const UserDataChannel& c : channels)
        indices.push_back(c.index);
    // Indices follow the order of declaration: the first five entries get 0 to 4. The repeated
    // name and the unnamed type both get -1, but a single assertion is logged, so the repetition
    // is refused without a report.
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 3, 4, -1, -1}));
    EXPECT_EQ(log.Assertions(), 1u) << "the type without a core name is reported";
    ASSERT_EQ(data->GetNumMaterials(), 1u);
    EXPECT_EQ(data->GetMaterial(0), red);

    // A rebuild keeps the core object and declares anew.
    std::vector<UserDataChannel> fewer = {Channel("LWObjectID", 5)};
    ASSERT_TRUE(set.Build(Pointers(fewer), materials));
    // The pointer taken before the rebuild stays valid, and the count drops from 7 to 1, so
    // channels of the earlier build do not pile up in the reused object.
    EXPECT_EQ(set.coreUserData, data);
    EXPECT_EQ(data->GetNumChannels(), 1u);
    EXPECT_EQ(fewer[0].index, 0);
    // Pairs with LW_Material_Get at the top of the test.
    LW_Material_Release(red);
}

// Build's return value and the empty flag answer different questions. False means that no core
// object could be made; true with empty set means that the object exists but no channel in it can
// be written.
TEST_F(SceneUserDataTest, BuildIsEmptyWithoutAcceptedChannelsAndFailsWithoutCoreUserData)
{
    MaterialArray none;
    UserDataSet set;
    // An empty list still creates the core object when Build is called directly. Collect behaves
    // differently: with nothing to declare it leaves coreUserData null.
    ASSERT_TRUE(set.Build({}, none));
    ASSERT_NE(set.coreUserData, nullptr);
    EXPECT_EQ(set.coreUserData->GetNumChannels(), 0u);
    EXPECT_TRUE(set.empty);

    std::vector<UserDataChannel> clash = {Channel("", 5)};
    // The flag is turned to false by hand first, so the expectation below proves that Build sets
    // it and does not merely find an earlier value. The same is done for the refused set further
    // down.
    set.empty = false;
    ASSERT_TRUE(set.Build(Pointers(clash), none));
    EXPECT_TRUE(set.empty) << "no channel accepted";
    EXPECT_EQ(clash[0].index, -1);

    LWTest_SetUserDataNewFails(true);
    UserDataSet refused;
    std::vector<UserDataChannel> one = {Channel("a", 1)};
    refused.empty = false;
    EXPECT_FALSE(refused.Build(Pointers(one), none));
    EXPECT_TRUE(refused.empty);
    EXPECT_EQ(refused.coreUserData, nullptr);
    EXPECT_EQ(log.Assertions(), 1u);
}

// The stamp is the sum of the two objects' stamps, and storing it marks the set as up to date. It
// must therefore not be stored after a failed build, or the set would pass for current without any
// core data.
TEST_F(SceneUserDataTest, CollectStoresTheStampSumOnlyWhenItHasNothingToBuildOrTheBuildSucceeded)
{
    TrackedObject tracked, second;
    tracked.userDataStamp = 5;
    second.userDataStamp = 7;
    MaterialArray none;

    // No entries at all: nothing is declared, the set is empty and the stamp stored.
    UserDataSet bare;
    bare.empty = false;
    bare.Collect(tracked, &second, nullptr, none);
    EXPECT_TRUE(bare.gathered.empty());
    EXPECT_TRUE(bare.empty);
    // 5 from the tracked object plus 7 from the second gives 12. Without a second object the sum
    // is the tracked stamp alone, 5, as the direct call below shows.
    EXPECT_EQ(bare.stamp, 12u);
    EXPECT_EQ(bare.coreUserData, nullptr);
    EXPECT_EQ(UserDataStampSum(tracked, nullptr), 5u);

    std::vector<UserDataChannel> channels = {Channel("LWObjectID", 5), Channel("LWGeomID", 5)};
    std::vector<UserDataChannel*> extra = Pointers(channels);
    UserDataSet set;
    // The tracked object has no path here, so the two channels come from the extra list alone.
    // They are enough to make Collect build, in contrast to the bare set above.
    set.Collect(tracked, nullptr, &extra, none);
    ASSERT_NE(set.coreUserData, nullptr);
    EXPECT_EQ(set.coreUserData->GetNumChannels(), 2u);
    EXPECT_EQ(channels[1].index, 1) << "the caller's channels get their indices";
    EXPECT_FALSE(set.empty);
    EXPECT_EQ(set.stamp, 5u);

    LWTest_SetUserDataNewFails(true);
    UserDataSet failed;
    failed.Collect(tracked, &second, &extra, none);
    // Left at kUnsetStamp, the set looks as it did before its first build, which IsStale reports
    // as stale, so a later pass can try again.
    EXPECT_EQ(failed.stamp, UserDataSet::kUnsetStamp) << "a failed build stores no stamp";
    EXPECT_TRUE(failed.empty);
}

// Each writer finds its target through the channel's index, not its name. That is why the second
// "id" cannot reach the first one's value even though both names are equal.
TEST_F(SceneUserDataTest, WritersStoreConvertedColoursAndNeverWriteARefusedChannel)
{
    std::vector<UserDataChannel> channels = {Channel("colour", 7), Channel("id", 5), Channel("weight", 1),
                                             Channel("id", 5)};
    UserDataSet set;
    MaterialArray none;
    ASSERT_TRUE(set.Build(Pointers(channels), none));
    LWUserData* data = set.coreUserData;

    ColorConverter converter; // the default gamma stage: sRGB to linear
    const Vector host(0.5, 0.25, 1.0);
    const LWVector4 expected = converter.ToRenderRGBA(host, 0.75);
    // Guards against a converter that passes values through, where the comparisons below would
    // succeed without any conversion. Red is used because 1.0, the blue value, is a fixed point of
    // the sRGB curve; 0.5 decodes to roughly 0.214.
    ASSERT_NE(expected.x, 0.5f) << "the converter must change the colour for this test to mean anything";
    EXPECT_TRUE(SetUserDataColor(channels[0], data, converter, host, 0.75));
    LWVector4 v;
    ASSERT_TRUE(data->GetFloats(0, v));
    EXPECT_EQ(v.x, expected.x);
    EXPECT_EQ(v.y, expected.y);
    EXPECT_EQ(v.z, expected.z);
    // Alpha is carried over as it was given; the gamma stage applies to the three colour
    // components alone.
    EXPECT_EQ(v.w, 0.75f);

    EXPECT_TRUE(SetUserDataInt(channels[1], data, 42));
    EXPECT_TRUE(SetUserDataFloat(channels[2], data, 0.125f));
    int32_t n = 0;
    ASSERT_TRUE(data->GetInteger(1, n));
    EXPECT_EQ(n, 42);
    ASSERT_TRUE(data->GetFloats(2, v));
    EXPECT_EQ(v.x, 0.125f);
    EXPECT_EQ(log.Assertions(), 0u);

    // The repeated name was refused: its write is reported and reaches no channel.
    ASSERT_EQ(channels[3].index, -1);
    EXPECT_FALSE(SetUserDataInt(channels[3], data, 7));
    // Slot 3 was declared, so it exists in the core's list, but reading it yields no integer. The
    // write was stopped before it got to the core.
    EXPECT_FALSE(data->GetInteger(3, n));
    ASSERT_TRUE(data->GetInteger(1, n));
    EXPECT_EQ(n, 42) << "nor the channel of the same name";
    EXPECT_EQ(log.Assertions(), 1u);
    // A null core object is handled like a refused channel: the writer returns false and logs one
    // more assertion, which brings the running count to 2.
    EXPECT_FALSE(SetUserDataFloat(channels[2], nullptr, 1.0f));
    EXPECT_EQ(log.Assertions(), 2u);
}

// Size() counts names, whereas Texts() lists distinct texts that are still in use. After "rock" is
// replaced, two names share "tree", so the sizes are 2 and 1 and "rock" is gone from the list.
TEST_F(SceneUserDataTest, TextMapKeepsOneTextPerNameAndTheLastWriterWins)
{
    AttributeTextMap map;
    map.Set("Cube", "rock");
    map.Set("Cube", "tree");
    map.Set("Sphere", "tree");
    std::string text;
    EXPECT_EQ(map.Size(), 2u);
    ASSERT_TRUE(map.Get("Cube", text));
    EXPECT_EQ(text, "tree");
    EXPECT_FALSE(map.Get("Cone", text));
    EXPECT_EQ(map.Texts(), (std::vector<std::string>{"tree"}));

    // Work items publish at the same time.
    AttributeTextMap shared;
    // Four threads each set 500 names that no other thread uses, so a lost insertion would show as
    // fewer than 2000. The texts are i % 7, which leaves the seven strings "0" to "6".
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 500; ++i)
                shared.Set("o" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i % 7));
        });
    // The joins must come before the map is read, since the counts are final only when the writers
    // have ended. A std::thread destroyed while still joinable would also terminate the program.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.Size(), 2000u);
    EXPECT_EQ(shared.Texts().size(), 7u);
}

// --- host user data ---

TEST_F(SceneUserDataTest, EachHostTypeBecomesItsChannelAndIsWrittenInItsForm)
{
    kxhost::Object* o = doc().AddObject(Onull, "Rock");
    const Vector tint(1.0, 0.5, 0.25), glow(0.25, 0.5, 0.75);
    ASSERT_TRUE(o->AddUserData(UserDataValue(1, "count", DTYPE_LONG, HostVariant(Int32(7)))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(2, "weight", DTYPE_REAL, HostVariant(0.5))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(3, "tint", DTYPE_VECTOR, HostVariant(tint), true)));
    ASSERT_TRUE(o->AddUserData(UserDataValue(4, "offset", DTYPE_VECTOR, HostVariant(tint))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(5, "label", DTYPE_STRING, HostVariant(HostString("granite")))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(6, "glow", kxhost::USERDATA_COLOR_ALPHA, HostVariant(glow), false, 0.25)));
    // Put on the same object to show that gathering looks at user-data elements and not at
    // everything in the container: six entries are expected, not seven.
    o->GetDataInstance()->SetFloat(900, 1.0); // a plain parameter is no user data

    TrackedObject tracked({}, {PathElement{o, {}}}, "k");
    // No tracker scan runs in this test, so the stamp is set by hand. Collect copies it into the
    // set and does not work it out from the elements.
    tracked.userDataStamp = 11;
    UserDataSet set;
    set.Collect(tracked, nullptr, nullptr, MaterialArray());
    ASSERT_EQ(set.gathered.size(), 6u);
    EXPECT_EQ(set.stamp, 11u);
    // The same host type can lead to different channels. Vectors become type 6 with the colour
    // flag and type 3 without it, and a colour with alpha becomes type 7, which has room for the
    // fourth component.
    const struct {
        const char* name;
        uint32_t type;
    } expected[] = {{"count", 5}, {"weight", 1}, {"tint", 6}, {"offset", 3}, {"label", 8}, {"glow", 7}};
    for (size_t i = 0; i < 6; ++i) {
        const HostUserDataEntry& e = set.gathered[i];
        EXPECT_EQ(e.channel.name, expected[i].name);
        EXPECT_EQ(e.channel.type, expected[i].type) << expected[i].name;
        EXPECT_EQ(e.channel.index, int32_t(i));
        // Element ids start at 1 while gathered positions start at 0, hence i + 1. Source 0 means
        // the tracked object itself, and child index -1 means that the element sits on the path
        // object and not on a child tag.
        EXPECT_EQ(e.descId[1].id, Int32(i + 1));
        EXPECT_EQ(e.pathLevel, 0u);
        EXPECT_EQ(e.source, 0);
        EXPECT_EQ(e.childIndex, -1);
    }

    ColorConverter converter;
    set.WriteAllHostValues(tracked, nullptr, converter, set.coreUserData);
    LWUserData* data = set.coreUserData;
    int32_t n = 0;
    LWVector4 v;
    ASSERT_TRUE(data->GetInteger(0, n));
    EXPECT_EQ(n, 7);
    ASSERT_TRUE(data->GetFloats(1, v));
    EXPECT_EQ(v.x, 0.5f);
    const LWVector3 render = converter.ToRenderRGB(tint);
    // Checks the green component, because red is 1.0 in tint and would not show whether a
    // conversion took place.
    ASSERT_NE(render.y, 0.5f) << "the converter must change the colour for this test to mean anything";
    ASSERT_TRUE(data->GetFloats(2, v));
    EXPECT_EQ(v.x, render.x);
    EXPECT_EQ(v.y, render.y);
    EXPECT_EQ(v.z, render.z);
    ASSERT_TRUE(data->GetFloats(3, v));
    EXPECT_EQ(v.y, 0.5f) << "a vector without the colour interface is written as it is";
    EXPECT_EQ(v.z, 0.25f);
    LWString text;
    ASSERT_TRUE(data->GetString(4, text));
    EXPECT_EQ(text.str(), "granite");
    const LWVector4 glowRender = converter.ToRenderRGBA(glow, 0.25);
    ASSERT_TRUE(data->GetFloats(5, v));
    EXPECT_EQ(v.x, glowRender.x);
    EXPECT_EQ(v.z, glowRender.z);
    EXPECT_EQ(v.w, 0.25f) << "the value's own alpha";
    EXPECT_EQ(log.Assertions(), 0u);

    // A value changed since the gathering is what the next write sends.
    ASSERT_TRUE(o->SetParameter(UserDataId(1), HostVariant(Int32(-3)), 0));
    // The set is not collected again before this write. Gathering records where an element is, and
    // the value is read from the host object at each write, so -3 arrives through the old entries.
    set.WriteAllHostValues(tracked, nullptr, converter, set.coreUserData);
    ASSERT_TRUE(data->GetInteger(0, n));
    EXPECT_EQ(n, -3);
}

// Covers how an entry finds its element again: source picks the object, pathLevel the element of
// its path, and childIndex a user-data tag on that object. Texts are looked up without the last
// step.
TEST_F(SceneUserDataTest, PathLevelsSecondObjectsAndUserDataChildren)
{
    RegisterType(PluginKind::Tag, kUserDataTag);
    RegisterType(PluginKind::Tag, kObjectTagType);
    kxhost::Object* parent = doc().AddObject(Onull, "Group");
    kxhost::Object* leaf = doc().AddObject(Onull, "Leaf", parent);
    kxhost::Object* other = doc().AddObject(Onull, "Source");
    ASSERT_TRUE(leaf->AddUserData(UserDataValue(1, "leafValue", DTYPE_REAL, HostVariant(1.0))));
    ASSERT_TRUE(parent->AddUserData(UserDataValue(1, "groupValue", DTYPE_REAL, HostVariant(10.0))));
    ASSERT_TRUE(other->AddUserData(UserDataValue(4, "sourceValue", DTYPE_LONG, HostVariant(Int32(4)))));
    // Added before the two user-data tags on purpose. If all tags were counted, the children would
    // get other indices than the expected 0 and 1.
    parent->AddTag(kObjectTagType); // a tag of another type counts for no child index
    kxhost::Tag* child0 = parent->AddTag(kUserDataTag);
    kxhost::Tag* child1 = parent->AddTag(kUserDataTag);
    ASSERT_TRUE(
        child0->AddUserData(UserDataValue(2, "childText", DTYPE_STRING, HostVariant(HostString("from child")))));
    ASSERT_TRUE(child1->AddUserData(UserDataValue(1, "shade", DTYPE_REAL, HostVariant(20.0))));

    // The path runs from the root to the leaf, but levels are counted from the leaf upwards. Leaf
    // is level 0 and Group is level 1, although Group is the first element.
    TrackedObject tracked({}, {PathElement{parent, {}}, PathElement{leaf, {}}}, "k");
    TrackedObject second({}, {PathElement{other, {}}}, "s");
    HostUserDataList plain;
    GatherTrackedUserData(tracked, 0, plain);
    ASSERT_EQ(plain.size(), 2u) << "without flag 0x80 the children are not gathered";

    // Turns on gathering from child tags. The two entries found by the plain gathering above then
    // become four, and the second object adds the fifth.
    tracked.flags |= TRACKED_USER_DATA_TAG;
    UserDataSet set;
    set.Collect(tracked, &second, nullptr, MaterialArray());
    const struct {
        const char* name;
        int32_t source;
        uint32_t level;
        // The order decides the channel numbers used below. Entries of the second object come
        // first, then the tracked path from the leaf upwards, and at each level the object's own
        // elements precede those of its children.
        int32_t child;
    } expected[] = {{"sourceValue", 1, 0, -1},
                    {"leafValue", 0, 0, -1},
                    {"groupValue", 0, 1, -1},
                    {"childText", 0, 1, 0},
                    {"shade", 0, 1, 1}};
    ASSERT_EQ(set.gathered.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(set.gathered[i].channel.name, expected[i].name);
        EXPECT_EQ(set.gathered[i].source, expected[i].source) << expected[i].name;
        EXPECT_EQ(set.gathered[i].pathLevel, expected[i].level) << expected[i].name;
        EXPECT_EQ(set.gathered[i].childIndex, expected[i].child) << expected[i].name;
    }

    // Values come from the child that holds the element ...
    ColorConverter converter;
    set.WriteAllHostValues(tracked, &second, converter, set.coreUserData);
    LWUserData* data = set.coreUserData;
    int32_t n = 0;
    LWVector4 v;
    ASSERT_TRUE(data->GetInteger(0, n));
    EXPECT_EQ(n, 4);
    ASSERT_TRUE(data->GetFloats(2, v));
    EXPECT_EQ(v.x, 10.0f);
    LWString s;
    ASSERT_TRUE(data->GetString(3, s));
    EXPECT_EQ(s.str(), "from child");
    ASSERT_TRUE(data->GetFloats(4, v));
    EXPECT_EQ(v.x, 20.0f);

    // ... texts from the path object itself, for the source asked for.
    AttributeTextTable table;
    // Indexing the table creates an empty map under that name, which is how a text is requested.
    // groupValue is left out, so no text is requested for it although it was gathered.
    for (const char* name : {"shade", "childText", "leafValue", "sourceValue"})
        table[name];
    set.PublishTexts(tracked, 0, "doc:Leaf", 5, table);
    std::string text;
    ASSERT_TRUE(table["shade"].Get("doc:Leaf", text));
    // "shade" was gathered from element 1 of the second child, whose value is 20. The text lookup
    // uses that id on the group itself, where element 1 is groupValue with 10. "childText" has id
    // 2, which the group lacks, so nothing is published.
    EXPECT_EQ(text, "10.000000") << "the group's element of that id, not the child's";
    EXPECT_EQ(table["childText"].Size(), 0u) << "the group has no text element of that id";
    ASSERT_TRUE(table["leafValue"].Get("doc:Leaf", text));
    EXPECT_EQ(text, "1.000000");
    EXPECT_EQ(table["sourceValue"].Size(), 0u);
    // The first call asked for source 0 and left sourceValue empty. Source 1 needs the object
    // those entries were gathered from, so second is passed in place of tracked.
    set.PublishTexts(second, 1, "doc:Leaf", 5, table);
    ASSERT_TRUE(table["sourceValue"].Get("doc:Leaf", text));
    EXPECT_EQ(text, "4");

    // A child gone since the gathering is skipped; so is a path level the tracked object lacks.
    child1->Destroy();
    TrackedObject shorter({}, {PathElement{leaf, {}}}, "k");
    shorter.flags |= TRACKED_USER_DATA_TAG;
    // A marker value in the channel of "shade". Had either write below found a source for it, -1
    // would have been replaced; the final assertion count also shows that skipping is silent.
    ASSERT_TRUE(data->SetFloat(4, -1.0f));
    set.WriteHostValues(tracked, 0, converter, data);
    set.WriteHostValues(shorter, 0, converter, data);
    ASSERT_TRUE(data->GetFloats(4, v));
    EXPECT_EQ(v.x, -1.0f);
    EXPECT_EQ(log.Assertions(), 0u);
}

// A text appears when the table has a map for the name and the value has a text form. The two
// vector elements are requested in the first case but publish nothing, so seven names give five
// texts.
TEST_F(SceneUserDataTest, PublishedTextsAreThoseTheTableAsksFor)
{
    kxhost::Object* o = doc().AddObject(Onull, "Rock");
    ASSERT_TRUE(o->AddUserData(UserDataValue(1, "label", DTYPE_STRING, HostVariant(HostString("granite")))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(2, "count", DTYPE_LONG, HostVariant(Int32(-12)))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(3, "offset", DTYPE_VECTOR, HostVariant(Vector(1, 2, 3)))));
    ASSERT_TRUE(o->AddUserData(UserDataValue(4, "tint", DTYPE_VECTOR, HostVariant(Vector(1, 2, 3)), true)));
    TrackedObject tracked({}, {PathElement{o, {}}}, "k");
    UserDataSet set;
    set.Collect(tracked, nullptr, nullptr, MaterialArray());
    ASSERT_EQ(set.gathered.size(), 4u);

    // As a signed value this is -2130771710, so the plain and the absolute text differ. Read as
    // unsigned it is 2164195586, and divided by the 32-bit range that matches the normalised text
    // 0.503891.
    const int32_t geometryId = int32_t(0x80FF0102u); // bytes 2, 1, 255, 128
    const struct {
        std::vector<const char*> names;
        int32_t geometryId;
        std::string instance;
        std::vector<std::pair<const char*, const char*>> texts; // name, text; absent names have none
    } cases[] = {
        {{"LWGeomID", "LWGeomIDAbs", "LWGeomIDNorm", "label", "count", "offset", "tint"},
         geometryId,
         "doc:Rock",
         {{"LWGeomID", "-2130771710"},
          {"LWGeomIDAbs", "2130771710"},
          {"LWGeomIDNorm", "0.503891"},
          {"label", "granite"},
          {"count", "-12"}}},
        {{"LWGeomID", "LWGeomIDAbs"},
         INT32_MIN,
         "doc:Rock",
         {{"LWGeomID", "-2147483648"}, {"LWGeomIDAbs", "2147483648"}}},
        {{"LWGeomIDAbs", "LWGeomIDNorm", "label"}, 3, "doc:Rock", {{"label", "granite"}}},
        {{"LWGeomID", "label"}, 3, "", {}},
    };
    for (const auto& c : cases) {
        AttributeTextTable table;
        for (const char* name : c.names)
            table[name];
        set.PublishTexts(tracked, 0, c.instance, c.geometryId, table);
        // Adding up the sizes of all maps catches texts that should not be there. The loop after
        // it checks the expected ones by name and could not notice an extra one.
        size_t published = 0;
        for (const auto& [name, map] : table)
            published += map.Size();
        EXPECT_EQ(published, c.texts.size()) << c.geometryId << " '" << c.instance << "'";
        for (const auto& [name, expected] : c.texts) {
            std::string text;
            EXPECT_TRUE(table[name].Get(c.instance, text)) << name;
            EXPECT_EQ(text, expected) << name;
        }
    }
}

// Follows the stamp through real scans: the tracker derives it from the object, Collect stores it,
// and IsStale compares the stored sum with the current one.
TEST_F(SceneUserDataTest, AValueChangeMakesTheSetStaleAtTheNextScan)
{
    auto* mesh = static_cast<kxhost::PolygonObject*>(doc().AddObject(Opolygon, "Mesh"));
    mesh->ResizeObject(3, 1);
    // The third point index is repeated, so the polygon spans just the three points the mesh was
    // resized to.
    mesh->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
    ASSERT_TRUE(mesh->AddUserData(UserDataValue(1, "weight", DTYPE_REAL, HostVariant(0.5))));
    ASSERT_TRUE(
        mesh->AddUserData(UserDataValue(2, "glow", kxhost::USERDATA_COLOR_ALPHA, HostVariant(Vector(1, 1, 1)))));
    FrameInfo frame;
    frame.document = &doc();
    frame.namePrefix = "doc:";
    // Needs one set for each built-in kind before the scan result is read, because the sets are
    // indexed by kind below.
    frame.objectSets.resize(kBuiltInItemKinds);
    ObjectTracker tracker;
    // Scans again on each call, so the returned object carries the stamp of this moment. EXPECT_EQ
    // is used because the fatal ASSERT macros need a function that returns void.
    auto scanned = [&]() -> TrackedObject& {
        tracker.Scan(frame, nullptr);
        EXPECT_EQ(frame.objectSets[ITEM_MESH_INSTANCE].size(), 1u);
        return *frame.objectSets[ITEM_MESH_INSTANCE].begin()->second;
    };

    UserDataSet set;
    EXPECT_TRUE(set.IsStale(scanned(), nullptr)) << "never built";
    set.Collect(scanned(), nullptr, nullptr, MaterialArray());
    // A second scan without a change must give the same stamp; otherwise the set would be rebuilt
    // for nothing.
    EXPECT_FALSE(set.IsStale(scanned(), nullptr));

    const struct {
        const char* what;
        DescriptionId id;
        HostVariant value;
    } changes[] = {
        {"a float", UserDataId(1), HostVariant(0.75)},
        {"an alpha", UserDataPartId(2, kxhost::COLORALPHA_ALPHA), HostVariant(0.5)},
    };
    // Collecting again at the end of a round stores the new stamp, so the next change is measured
    // against a set that is current and not against one that was already stale.
    for (const auto& c : changes) {
        ASSERT_TRUE(mesh->SetParameter(c.id, c.value, 0)) << c.what;
        EXPECT_TRUE(set.IsStale(scanned(), nullptr)) << c.what;
        set.Collect(scanned(), nullptr, nullptr, MaterialArray());
        EXPECT_FALSE(set.IsStale(scanned(), nullptr)) << c.what;
    }

    TrackedObject second;
    second.userDataStamp = 1;
    // The mesh itself is unchanged since the last Collect, but the sum is now larger by 1, which
    // is enough to make the set stale.
    EXPECT_TRUE(set.IsStale(scanned(), &second)) << "the second object's stamp counts";
}
