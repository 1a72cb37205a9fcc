// The preference page over the plug-in container and the core's preferences, the device
// selection and the reset.
#include "support/PluginFixture.h"
#include "support/ScopedEnv.h"

#include "CacheFolders.h"
#include "Preferences.h"

#include <kx/description.h>
#include <kxhost/dialogtest.h>
#include <kxhost/files.h>
#include <lw/lwcore.h>

#include <filesystem>

namespace {

std::string CorePref(const char* name)
{
    LWString v;
    return LW_Renderer_GetPreferenceValue(name, v) ? v.str() : std::string("<none>");
}

class PreferencesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
    }

    // The page's write as the host makes it: handled, and whether the value was taken.
    bool Set(Int32 id, const HostVariant& value, bool* taken = nullptr)
    {
        Int32 flags = 0;
        const bool handled = page.SetDParameter(DescriptionId(id), value, flags);
        if (taken)
            *taken = handled && !(flags & DESCFLAGS_SET_REFUSED);
        return handled;
    }
    BaseContainer Container()
    {
        BaseContainer c;
        EXPECT_TRUE(GetPluginPrefContainer(c));
        return c;
    }
    void Devices(const char* all, const char* selected)
    {
        LW_Renderer_SetPreferenceValue("AllComputeDevices", all, true);
        LW_Renderer_SetPreferenceValue("SelectedComputeDevices", selected, true);
    }

    PreferencePage page;
};

} // namespace

TEST(DeviceList, ParsesEntriesAndDropsMalformedOnes)
{
    using Entries = std::vector<std::pair<Int32, std::string>>;
    const struct {
        const char* text;
        Entries entries;
    } cases[] = {
        {"0:A,", {{0, "A"}}},
        {" 1: B ,", {{1, "B"}}},
        {",,", {}},
        {"7,", {}},
        {"1:a:b,", {}},
        // An ordinal past the last check box (2500 + 31) would name another parameter.
        {"2147483647:X,", {}},
        {"31:Last,32:Over,-1:Neg,x:Zero,", {{31, "Last"}, {0, "Zero"}}},
        {"0:A, 1: B ,,7,1:a:b,2:C", {{0, "A"}, {1, "B"}, {2, "C"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDeviceList(c.text), c.entries) << c.text;
}

TEST_F(PreferencesTest, FreshStoreHasPreviewsOnAndKeepsExactModes)
{
    // The first read makes the empty sub-container.
    EXPECT_EQ(GetPreviewModePref(), 2);
    EXPECT_TRUE(ArePreviewsEnabled());
    EXPECT_EQ(Container().GetId(), kPluginPrefContainerId);
    EXPECT_EQ(Container().Sequence().size(), 0u);

    SetPreviewsEnabled(false);
    EXPECT_EQ(Container().Find(kPrefPreviewMode)->GetInt32(), 0);
    EXPECT_FALSE(ArePreviewsEnabled());
    SetPreviewsEnabled(true);
    EXPECT_EQ(Container().Find(kPrefPreviewMode)->GetInt32(), 2);
    EXPECT_EQ(GetPreviewModePref(), 2);
}

TEST_F(PreferencesTest, InitialisationWritesPageDefaultsOnlyWhereMissing)
{
    SetPrefInt(19008, 1);
    SetPrefValue(19001, HostVariant(HostString("wrong type")));
    ASSERT_TRUE(page.Init());
    const BaseContainer c = Container();
    EXPECT_EQ(c.Find(19008)->GetInt32(), 1); // kept
    EXPECT_EQ(c.Find(19001)->GetInt32(), 1); // another type: replaced by the default
    EXPECT_EQ(c.Find(19017)->GetInt32(), 2);
    EXPECT_DOUBLE_EQ(c.Find(18102)->GetFloat(), 0.5);
    EXPECT_EQ(c.Find(19014)->GetInt32(), 1);
    EXPECT_EQ(c.Find(3002)->GetInt32(), LW_Renderer_GetDefaultTextureCacheBudgetGB());
    EXPECT_EQ(HostToStdString(c.Find(3001)->GetString()), GetDefaultCacheFolder());
    EXPECT_FALSE(c.Has(19018)); // no page default
    // The devices the core wrote at start: device 0, selected.
    EXPECT_EQ(c.Find(2500)->GetInt32(), 1);
    EXPECT_FALSE(c.Has(2501));
}

TEST_F(PreferencesTest, DeviceBoxesChangeTheSelection)
{
    Devices("0:A,1:B,", "0:A,1:B,");
    bool taken = true;
    // Ticking a ticked box changes nothing.
    ASSERT_TRUE(Set(2500, HostVariant(true), &taken));
    EXPECT_FALSE(taken);
    EXPECT_FALSE(Container().Has(2500));
    bool told = false;
    LWTest_DevicesToUse(told);
    EXPECT_FALSE(told);

    ASSERT_TRUE(Set(2501, HostVariant(false), &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(LWTest_DevicesToUse(told), std::vector<int>{0});
    EXPECT_TRUE(told);
    EXPECT_EQ(CorePref("SelectedComputeDevices"), "0:A,");
    // The older name only where the core knows it.
    EXPECT_EQ(LW_Renderer_GetPreferenceType("SelectedCudaDevices"), LW_PREFTYPE_NONE);
    EXPECT_EQ(Container().Find(2501)->GetInt32(), 0);

    LW_Renderer_SetPreferenceValue("SelectedCudaDevices", "old", true);
    ASSERT_TRUE(Set(2501, HostVariant(true), &taken));
    EXPECT_EQ(CorePref("SelectedCudaDevices"), "0:A,1:B,");
    EXPECT_EQ(LWTest_DevicesToUse(told), (std::vector<int>{0, 1}));

    // A device the list does not hold, and an id past the last box, are the host's.
    EXPECT_FALSE(Set(2507, HostVariant(true)));
    EXPECT_FALSE(Set(2532, HostVariant(true)));
    HostVariant v;
    Int32 flags = 0;
    EXPECT_FALSE(page.GetDParameter(DescriptionId(2507), v, flags));
    ASSERT_TRUE(page.GetDParameter(DescriptionId(2501), v, flags));
    EXPECT_EQ(v.GetInt32(), 1);
}

TEST_F(PreferencesTest, DescriptionAddsLabelledDeviceBoxes)
{
    // The core supports device 0 alone: only it has a bus id.
    Devices("0:CPU,1:Card,5:Gone,", "1:Card,");
    ParameterDescription description;
    Int32 flags = DESCFLAGS_DESC_NEEDDEFAULTS;
    ASSERT_TRUE(page.GetDDescription(description, flags));
    EXPECT_TRUE(flags & DESCFLAGS_DESC_LOADED);
    struct {
        Int32 id;
        const char* label;
        bool selected;
    } boxes[] = {{2500, "0: BusID 1: CPU", false}, {2501, "1: Card", true}, {2505, "5: Gone", false}};
    for (const auto& b : boxes) {
        const BaseContainer* s = description.FindParameter(DescriptionId(b.id));
        ASSERT_NE(s, nullptr) << b.id;
        EXPECT_EQ(HostToStdString(s->GetString(DESC_NAME)), b.label);
        EXPECT_EQ(s->Find(DESC_DEFAULT)->GetBool(), b.selected) << b.id;
        DescriptionId group;
        ASSERT_TRUE(description.GetParameterGroup(DescriptionId(b.id), group));
        EXPECT_EQ(group[0].id, 2000);
    }
    // The core lives in the plug-in folder: its cache follows the profile, the field is hidden.
    EXPECT_TRUE(description.FindParameter(DescriptionId(3001))->GetBool(DESC_HIDE, false));
    EXPECT_TRUE(description.FindParameter(DescriptionId(20005))->GetBool(DESC_HIDE, false));
    EXPECT_FALSE(description.FindParameter(DescriptionId(19017))->GetBool(DESC_HIDE, false));
    EXPECT_EQ(description.FindParameter(DescriptionId(19017))->Find(DESC_DEFAULT)->GetInt32(), 2);

    // A selection of devices the list does not hold selects none.
    Devices("0:CPU,", "9:Gone,");
    ParameterDescription none;
    flags = 0;
    ASSERT_TRUE(page.GetDDescription(none, flags));
    ASSERT_NE(none.FindParameter(DescriptionId(2500)), nullptr);
    EXPECT_FALSE(none.FindParameter(DescriptionId(2500))->Find(DESC_DEFAULT)->GetBool());
    EXPECT_EQ(none.FindParameter(DescriptionId(2509)), nullptr);
}

TEST_F(PreferencesTest, CacheFolderIsMadeOnlyWhenTheUserAgrees)
{
    const std::filesystem::path tmp = m_profile / "tmp";
    std::filesystem::create_directories(tmp);
    ScopedEnv env("TMP", tmp.string().c_str());
    bool taken = false;

    kxhost::SetQuestionAnswer(true);
    ASSERT_TRUE(Set(3001, HostVariant(HostPath(HostString("%TMP%/new/deeper"))), &taken));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "new" / "deeper"));
    ASSERT_EQ(kxhost::Questions().size(), 1u);
    EXPECT_NE(kxhost::Questions()[0].find(tmp.string() + "/new/deeper"), std::string::npos);
    EXPECT_EQ(CorePref("CacheFolder"), "%TMP%/new/deeper");
    EXPECT_EQ(HostToStdString(Container().Find(3001)->GetString()), "%TMP%/new/deeper");

    kxhost::SetQuestionAnswer(false);
    ASSERT_TRUE(Set(3001, HostVariant(HostPath(HostString("%TMP%/declined"))), &taken));
    EXPECT_FALSE(taken);
    EXPECT_FALSE(std::filesystem::exists(tmp / "declined"));
    EXPECT_EQ(CorePref("CacheFolder"), "%TMP%/new/deeper");

    // A host without a user interface refuses a missing folder and asks nothing.
    host().SetNoUserInterface(true);
    kxhost::SetQuestionAnswer(true);
    ASSERT_TRUE(Set(3001, HostVariant(HostPath(HostString("%TMP%/headless"))), &taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ(kxhost::Questions().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "headless"));
    // An existing folder needs no question.
    ASSERT_TRUE(Set(3001, HostVariant(HostString(tmp.string().c_str())), &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(CorePref("CacheFolder"), tmp.string());
}

TEST_F(PreferencesTest, ResetKeepsHybridRenderingAndDevices)
{
    auto* registered = static_cast<PreferencePage*>(host().FindPlugin(kPreferencePageId, PluginKind::PreferencePage));
    ASSERT_NE(registered, nullptr);
    Devices("0:A,1:B,", "1:B,");
    ASSERT_TRUE(Set(19018, HostVariant(true)));
    ASSERT_TRUE(Set(3002, HostVariant(Int32(7))));
    ASSERT_TRUE(Set(19014, HostVariant(false)));
    const Int64 menus = host().MenuUpdateCount();
    ASSERT_TRUE(Set(19015, HostVariant(true)));
    EXPECT_EQ(host().MenuUpdateCount(), menus + 1);

    ResetAllPreferences();
    const BaseContainer c = Container();
    EXPECT_EQ(c.Find(19014)->GetInt32(), 1);
    EXPECT_EQ(c.Find(19015)->GetInt32(), 0);
    EXPECT_EQ(c.Find(3002)->GetInt32(), LW_Renderer_GetDefaultTextureCacheBudgetGB());
    int budget = 0;
    ASSERT_TRUE(LW_Renderer_GetPreferenceValue("TextureCacheBudgetGB", budget));
    EXPECT_EQ(budget, LW_Renderer_GetDefaultTextureCacheBudgetGB());
    // The folder the page shows as its default, not the core's own default path.
    EXPECT_EQ(CorePref("CacheFolder"), GetDefaultCacheFolder());
    int hybrid = 0;
    ASSERT_TRUE(LW_Renderer_GetPreferenceValue("HybridRendering", hybrid));
    EXPECT_EQ(hybrid, 1);
    EXPECT_EQ(CorePref("SelectedComputeDevices"), "1:B,");
    EXPECT_EQ(c.Find(2501)->GetInt32(), 1);
    EXPECT_FALSE(c.Has(19018));
}

TEST_F(PreferencesTest, CommandsOpenThePageAndReset)
{
    // The reset command tells the host what it does; the open command has no help text.
    kxhost::RegistryEntry reset, open;
    ASSERT_TRUE(host().CopyRegistration(1040223, reset));
    ASSERT_TRUE(host().CopyRegistration(1038663, open));
    EXPECT_EQ(reset.help, "Resets all preferences to their default values");
    EXPECT_EQ(open.help, "");
    SetPrefInt(19008, 1);
    EXPECT_TRUE(host().CallCommand(1040223, 0));
    EXPECT_EQ(Container().Find(19008)->GetInt32(), 0);
    EXPECT_GT(host().UpdateCount(), 0);
    EXPECT_EQ(host().QueryCommandState(1038663, &host().ActiveDocument()) & 0x40000000, 0x40000000);
    // Without the interface services the host has no window to open.
    EXPECT_FALSE(host().CallCommand(1038663, 0));
    host().SetUiServices(true);
    EXPECT_TRUE(host().CallCommand(1038663, 0));
    ASSERT_NE(kxhost::ShownPreferencePage(), nullptr);
    EXPECT_EQ(kxhost::ShownPreferencePage()->GetType(), kPreferencePageId);
    kxhost::ClosePreferencesWindow();
}
