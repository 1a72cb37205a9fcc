// Core user data: channel declarations and which of them the core accepts, the materials that
// read them, typed writes and their read-back, creation failure.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwshadertest.h>
#include <lw/lwuserdatatest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the core's user-data object through its public calls: declaring channels, writing and
// reading typed values, listing materials, and creating and deleting the object. The first two
// tests get their object from Declare, which sets the channel count before declaring each channel
// by index, and Usable turns the core's verdict on each channel into a list to compare.
// UserDataPtr hands the object back to LW_UserData_Delete when a test ends, which also keeps the
// live count exact for the last test.
struct UserDataDeleter {
    void operator()(LWUserData* d) const { LW_UserData_Delete(d); }
};
using UserDataPtr = std::unique_ptr<LWUserData, UserDataDeleter>;

struct Declaration {
    const char* type;
    const char* name;
};

UserDataPtr Declare(const std::vector<Declaration>& channels)
{
    UserDataPtr data(LW_UserData_New());
    EXPECT_TRUE(data);
    data->SetNumChannels(uint32_t(channels.size()));
    // A declaration succeeds for an index below the count even if the channel turns out unusable,
    // as with a repeated name or a null type; Usable reports that separately.
    for (uint32_t i = 0; i < channels.size(); ++i)
        EXPECT_TRUE(data->DeclareChannel(i, channels[i].type, channels[i].name));
    return data;
}

std::vector<bool> Usable(const LWUserData& data)
{
    std::vector<bool> out;
    for (uint32_t i = 0; i < data.GetNumChannels(); ++i)
        out.push_back(data.IsChannelUsable(i));
    return out;
}

} // namespace

TEST(CoreUserData, UsableChannelsNeedAKnownTypeAndAFreshName)
{
    UserDataPtr data = Declare({
        {"LW_ATTRIBUTETYPE_FLOAT1", "a"},
        {"LW_ATTRIBUTETYPE_FLOAT2", "b"},
        {"LW_ATTRIBUTETYPE_FLOAT3", "c"},
        {"LW_ATTRIBUTETYPE_FLOAT4", "d"},
        {"LW_ATTRIBUTETYPE_INTEGER", "e"},
        {"LW_ATTRIBUTETYPE_STRING", "f"},
        {"LW_ATTRIBUTETYPE_FLOAT3", "a"},  // repeats the first name
        {"LW_ATTRIBUTETYPE_NORMAL", "g"},  // a vertex type, no user-data type
        {nullptr, "h"},
        {"LW_ATTRIBUTETYPE_INTEGER", ""},
    });
    EXPECT_EQ(data->GetNumChannels(), 10u);
    // Channels 0 to 5 pass. Channel 6 repeats the name of channel 0, 7 has a type not meant for
    // user data, 8 has no type and 9 has an empty name.
    EXPECT_EQ(Usable(*data), (std::vector<bool>{true, true, true, true, true, true, false, false, false, false}));
    // An unusable channel still keeps the name it was declared with.
    EXPECT_STREQ(data->GetChannelName(6), "a");
    EXPECT_STREQ(data->GetChannelTypeName(2), "LW_ATTRIBUTETYPE_FLOAT3");
    // With ten channels the last valid index is 9, so 10 is refused both for the query and for a
    // declaration.
    EXPECT_FALSE(data->IsChannelUsable(10));
    EXPECT_FALSE(data->DeclareChannel(10, "LW_ATTRIBUTETYPE_FLOAT1", "x"));

    // A channel left undeclared is not usable; a new count drops the old declarations.
    data->SetNumChannels(2);
    // The name "a" belonged to channel 0 before the new count; it is free again here because the
    // old declarations are gone.
    ASSERT_TRUE(data->DeclareChannel(1, "LW_ATTRIBUTETYPE_FLOAT1", "a"));
    EXPECT_EQ(Usable(*data), (std::vector<bool>{false, true}));
    EXPECT_STREQ(data->GetChannelName(0), "");

    // Redeclaring the earlier holder of a name under another name frees it for the later one.
    UserDataPtr renamed = Declare({{"LW_ATTRIBUTETYPE_FLOAT1", "x"}, {"LW_ATTRIBUTETYPE_FLOAT1", "x"}});
    // Of two channels with the same name, the one with the lower index is usable.
    EXPECT_EQ(Usable(*renamed), (std::vector<bool>{true, false}));
    ASSERT_TRUE(renamed->DeclareChannel(0, "LW_ATTRIBUTETYPE_FLOAT1", "y"));
    // Channel 1 became usable without being declared again, so a change to one channel can alter
    // the verdict on a later one.
    EXPECT_EQ(Usable(*renamed), (std::vector<bool>{true, true}));
}

TEST(CoreUserData, WritesGoOnlyToUsableChannelsOfTheirType)
{
    UserDataPtr data = Declare({
        {"LW_ATTRIBUTETYPE_FLOAT1", "f1"},
        {"LW_ATTRIBUTETYPE_FLOAT2", "f2"},
        {"LW_ATTRIBUTETYPE_FLOAT3", "f3"},
        {"LW_ATTRIBUTETYPE_FLOAT4", "f4"},
        {"LW_ATTRIBUTETYPE_INTEGER", "i"},
        {"LW_ATTRIBUTETYPE_STRING", "s"},
        {"LW_ATTRIBUTETYPE_INTEGER", "i"},
    });
    LWVector4 v;
    int32_t n = 0;
    LWString text;
    // A usable channel has no default value: reading it fails until something is written.
    EXPECT_FALSE(data->GetFloats(0, v)) << "nothing written yet";

    EXPECT_TRUE(data->SetFloat(0, 0.5f));
    EXPECT_TRUE(data->SetVector2(1, {1, 2}));
    EXPECT_TRUE(data->SetVector3(2, {1, 2, 3}));
    EXPECT_TRUE(data->SetVector4(3, {1, 2, 3, 4}));
    EXPECT_TRUE(data->SetInteger(4, -7));
    EXPECT_TRUE(data->SetString(5, LWString("first")));
    EXPECT_TRUE(data->SetString(5, LWString("second")));

    ASSERT_TRUE(data->GetFloats(0, v));
    EXPECT_EQ(v.x, 0.5f);
    // Components beyond the channel's width read as 0, so a FLOAT1 holding 0.5 comes back with y
    // at 0.
    EXPECT_EQ(v.y, 0.0f);
    ASSERT_TRUE(data->GetFloats(1, v));
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 0.0f);
    ASSERT_TRUE(data->GetFloats(2, v));
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(v.w, 0.0f);
    ASSERT_TRUE(data->GetFloats(3, v));
    EXPECT_EQ(v.w, 4.0f);
    ASSERT_TRUE(data->GetInteger(4, n));
    EXPECT_EQ(n, -7);
    ASSERT_TRUE(data->GetString(5, text));
    EXPECT_EQ(text.str(), "second");

    // Wrong type, unusable channel, index out of range: refused, the stored value unchanged.
    EXPECT_FALSE(data->SetInteger(0, 3));
    // The width must match exactly: a FLOAT3 channel refuses four components, and the read below
    // still finds x at 1, not 9.
    EXPECT_FALSE(data->SetVector4(2, {9, 9, 9, 9}));
    EXPECT_FALSE(data->SetFloat(4, 1.0f));
    // Channel 6 has the right type but repeats the name "i" of channel 4, so it is unusable; index
    // 7 on the next line is one past the last of the seven channels.
    EXPECT_FALSE(data->SetInteger(6, 5));
    EXPECT_FALSE(data->SetFloat(7, 1.0f));
    ASSERT_TRUE(data->GetFloats(2, v));
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_FALSE(data->GetInteger(6, n));
    EXPECT_FALSE(data->GetInteger(0, n)) << "a float channel has no integer";

    // A new declaration drops the values.
    data->SetNumChannels(1);
    // Name and type are the same as before, yet the 0.5 written earlier is gone.
    ASSERT_TRUE(data->DeclareChannel(0, "LW_ATTRIBUTETYPE_FLOAT1", "f1"));
    EXPECT_FALSE(data->GetFloats(0, v));
}

TEST(CoreUserData, KeepsLiveMaterialsWithoutReferences)
{
    LWMaterial* a = LW_Material_Get("a");
    LWMaterial* b = LW_Material_Get("b");
    UserDataPtr data = Declare({});
    LWMaterial* both[] = {a, b};
    ASSERT_TRUE(data->SetMaterials(both, 2));
    EXPECT_EQ(data->GetNumMaterials(), 2u);
    EXPECT_EQ(data->GetMaterial(1), b);
    EXPECT_EQ(data->GetMaterial(2), nullptr);
    // The one reference is the test's own from LW_Material_Get, so the caller must keep a listed
    // material alive.
    EXPECT_EQ(LWTest_MaterialRefs("a"), 1) << "no reference of its own";

    LW_Material_Release(b);
    LWMaterial* stale[] = {a, b};
    // One dead entry refuses the whole list, although a is still live, and the count stays at 2.
    EXPECT_FALSE(data->SetMaterials(stale, 2)) << "a released material is refused";
    EXPECT_EQ(data->GetNumMaterials(), 2u);
    // A null array is accepted with a count of 0 and clears the list.
    EXPECT_TRUE(data->SetMaterials(nullptr, 0));
    EXPECT_EQ(data->GetNumMaterials(), 0u);
    LW_Material_Release(a);
}

TEST(CoreUserData, CreationFailsOnRequestAndDeletionForgets)
{
    LWTest_SetUserDataNewFails(true);
    EXPECT_EQ(LW_UserData_New(), nullptr);
    // The forced failure has to be switched off before the next creation, which is expected to
    // succeed.
    LWTest_SetUserDataNewFails(false);
    LWUserData* data = LW_UserData_New();
    ASSERT_NE(data, nullptr);
    // The count of 1 shows that the failed creation was not counted.
    EXPECT_EQ(LWTest_LiveUserDataCount(), 1);
    LW_UserData_Delete(data);
    // Deleting null is accepted and does not lower the count, which ends at 0 rather than -1.
    LW_UserData_Delete(nullptr);
    EXPECT_EQ(LWTest_LiveUserDataCount(), 0);
}
