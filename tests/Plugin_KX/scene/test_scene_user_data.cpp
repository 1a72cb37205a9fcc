// Core user-data channels: the build and what the core accepts, collecting with its stamp, the
// typed value writers, and the attribute text map.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneMaterialScan.h"
#include "SceneUserData.h"

#include <lw/lwshadertest.h>
#include <lw/lwtest.h>
#include <lw/lwuserdatatest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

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
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    LogCapture log;
};

UserDataChannel Channel(const char* name, uint32_t type)
{
    UserDataChannel c;
    c.Init(name, type, 0);
    return c;
}

std::vector<UserDataChannel*> Pointers(std::vector<UserDataChannel>& channels)
{
    std::vector<UserDataChannel*> out;
    for (UserDataChannel& c : channels)
        out.push_back(&c);
    return out;
}

} // namespace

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
    EXPECT_EQ(set.stamp, 4294967295ull);
    ASSERT_TRUE(set.Build(Pointers(channels), materials));

    LWUserData* data = set.coreUserData;
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(set.empty);
    ASSERT_EQ(data->GetNumChannels(), 7u);
    const char* types[] = {"LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTETYPE_INTEGER", "LW_ATTRIBUTETYPE_FLOAT1",
                           "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTETYPE_STRING",  "LW_ATTRIBUTETYPE_FLOAT1"};
    for (uint32_t j = 0; j < 6; ++j) {
        EXPECT_STREQ(data->GetChannelTypeName(j), types[j]) << j;
        EXPECT_EQ(data->GetChannelName(j), channels[j].name) << j;
    }
    std::vector<int32_t> indices;
    for (const UserDataChannel& c : channels)
        indices.push_back(c.index);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, 3, 4, -1, -1}));
    EXPECT_EQ(log.Assertions(), 1u) << "the type without a core name is reported";
    ASSERT_EQ(data->GetNumMaterials(), 1u);
    EXPECT_EQ(data->GetMaterial(0), red);

    // A rebuild keeps the core object and declares anew.
    std::vector<UserDataChannel> fewer = {Channel("LWObjectID", 5)};
    ASSERT_TRUE(set.Build(Pointers(fewer), materials));
    EXPECT_EQ(set.coreUserData, data);
    EXPECT_EQ(data->GetNumChannels(), 1u);
    EXPECT_EQ(fewer[0].index, 0);
    LW_Material_Release(red);
}

TEST_F(SceneUserDataTest, BuildIsEmptyWithoutAcceptedChannelsAndFailsWithoutCoreUserData)
{
    MaterialArray none;
    UserDataSet set;
    ASSERT_TRUE(set.Build({}, none));
    ASSERT_NE(set.coreUserData, nullptr);
    EXPECT_EQ(set.coreUserData->GetNumChannels(), 0u);
    EXPECT_TRUE(set.empty);

    std::vector<UserDataChannel> clash = {Channel("", 5)};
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
    EXPECT_EQ(bare.stamp, 12u);
    EXPECT_EQ(bare.coreUserData, nullptr);
    EXPECT_EQ(UserDataStampSum(tracked, nullptr), 5u);

    std::vector<UserDataChannel> channels = {Channel("LWObjectID", 5), Channel("LWGeomID", 5)};
    std::vector<UserDataChannel*> extra = Pointers(channels);
    UserDataSet set;
    set.Collect(tracked, nullptr, &extra, none);
    ASSERT_NE(set.coreUserData, nullptr);
    EXPECT_EQ(set.coreUserData->GetNumChannels(), 2u);
    EXPECT_EQ(channels[1].index, 1) << "the caller's channels get their indices";
    EXPECT_FALSE(set.empty);
    EXPECT_EQ(set.stamp, 5u);

    LWTest_SetUserDataNewFails(true);
    UserDataSet failed;
    failed.Collect(tracked, &second, &extra, none);
    EXPECT_EQ(failed.stamp, UserDataSet::kUnsetStamp) << "a failed build stores no stamp";
    EXPECT_TRUE(failed.empty);
}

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
    ASSERT_NE(expected.x, 0.5f) << "the converter must change the colour for this test to mean anything";
    EXPECT_TRUE(SetUserDataColor(channels[0], data, converter, host, 0.75));
    LWVector4 v;
    ASSERT_TRUE(data->GetFloats(0, v));
    EXPECT_EQ(v.x, expected.x);
    EXPECT_EQ(v.y, expected.y);
    EXPECT_EQ(v.z, expected.z);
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
    EXPECT_FALSE(data->GetInteger(3, n));
    ASSERT_TRUE(data->GetInteger(1, n));
    EXPECT_EQ(n, 42) << "nor the channel of the same name";
    EXPECT_EQ(log.Assertions(), 1u);
    EXPECT_FALSE(SetUserDataFloat(channels[2], nullptr, 1.0f));
    EXPECT_EQ(log.Assertions(), 2u);
}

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
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 500; ++i)
                shared.Set("o" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i % 7));
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.Size(), 2000u);
    EXPECT_EQ(shared.Texts().size(), 7u);
}
