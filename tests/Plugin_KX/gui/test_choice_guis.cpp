/*
 * Exercises choice GUIs whose menus hold numbered entries: a test opens one through the fixture,
 * gives it a value or plays the user's choice, and reads back the entries, the selected id or the
 * last value reported to the parent. What the parent receives is a string, while the gadget works
 * with integer ids, so the tests check the mapping in both directions. The AOV tests add a fixture
 * layer that first starts the plugin and creates render settings, because their menus are built
 * from the AOV list stored there.
 */
#include "GuiFixture.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "DataTypeGuis.h"
#include "LWAOVRef.h"
#include "base/HostParams.h"
#include "base/Utils.h"
#include "RenderVideoPost.h"

#include <kx/elements.h>

namespace {

constexpr Int32 kStringOption = 1040238, kLightGroupRef = 1040184;

class ChoiceGuis : public GuiFixture {
protected:
    // Flattens each entry to "id:text", so one comparison covers ids, texts and order together.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> out;
        for (const auto& e : Gui().Info(1002).entries)
            out.push_back(std::to_string(e.first) + ":" + e.second);
        return out;
    }
    Int32 Selected() const { return Gui().Info(1002).value.value.GetInt32(); }
};

// With null descriptions the second key stays out of the container altogether, which is how a test
// asks for a list of bare ids.
BaseContainer OptionSettings(const char* ids, const char* descriptions)
{
    BaseContainer s;
    s.SetString(KxFourCC("lwis"), HostString(ids));
    if (descriptions)
        s.SetString(KxFourCC("lwds"), HostString(descriptions));
    return s;
}

} // namespace

TEST_F(ChoiceGuis, StringOptionPairsIdsWithDescriptionsAndShowsAMissingValue)
{
    // Three ids meet two descriptions, so "c" has no partner. It is not offered as a regular
    // entry, and setting it as the value brings it in as the missing entry with the next id, 2.
    HostCustomGui* gui = Open(kStringOption, OptionSettings("a\nb\nc", "Alpha\nBeta"));
    ASSERT_NE(gui, nullptr);
    gui->SetValue(One(HostVariant(HostString("c"))));
    const std::string missing = HostToStdString(GetResourceText(137));
    // The resource text has a '#' where the detail begins, so the expected label is the part
    // before it followed by the value.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"0:Alpha", "1:Beta", "2:" + missing.substr(0, missing.find('#')) + "c"}));
    EXPECT_EQ(Selected(), 2);
    // The missing entry changes nothing; a listed one sets its id.
    ASSERT_TRUE(Gui().UserSet(1002, HostVariant(Int32(2))));
    EXPECT_EQ(Actions().back().GetString().ToUtf8(), "c");
    ASSERT_TRUE(Gui().UserSet(1002, HostVariant(Int32(1))));
    EXPECT_EQ(Actions().back().GetString().ToUtf8(), "b");
    EXPECT_EQ(Selected(), 1);
    // An empty value selects nothing.
    gui->SetValue(One(HostVariant(HostString())));
    EXPECT_EQ(Selected(), -1);
}

TEST_F(ChoiceGuis, StringOptionIdsAloneAreTrimmedAndTheLastEqualIdWins)
{
    // Splits into x, y and x after trimming. The duplicate stays in the list, so there are three
    // options, and looking up "x" gives index 2 rather than 0.
    HostCustomGui* gui = Open(kStringOption, OptionSettings("  x \ny\nx", nullptr));
    ASSERT_NE(gui, nullptr);
    auto* options = static_cast<iCustomGUILWStringOption*>(gui);
    ASSERT_EQ(options->Options().size(), 3u);
    EXPECT_EQ(options->Options()[0].first.ToUtf8(), "x");
    EXPECT_EQ(options->Options()[0].second.ToUtf8(), "x");
    gui->SetValue(One(HostVariant(HostString("x"))));
    EXPECT_EQ(Selected(), 2);
}

class AOVRefGui : public ChoiceGuis {
protected:
    void SetUp() override
    {
        ChoiceGuis::SetUp();
        // The renderer's video post registers at the start (without the RenderView's Qt).
        host().SetUiServices(false);
        ASSERT_EQ(Start(), 1);
        host().SetUiServices(true);
        ASSERT_NE(RendererSettings(), nullptr);
    }
    // Creates the render settings and the video post on first use and finds them again afterwards,
    // so every call in a test reaches the same settings. Null means that no video post could be
    // added.
    BaseContainer* RendererSettings()
    {
        kxhost::Document& doc = host().ActiveDocument();
        kxhost::RenderSettings* rs = doc.RenderSettingsElement();
        if (!rs) {
            rs = doc.AddRenderSettings("Lorvane");
            doc.SetActiveRenderSettings(rs);
        }
        BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
        if (!vp)
            vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        return vp ? vp->GetDataInstance() : nullptr;
    }
    // Reads the whole list, appends one record and writes it back, so AOVs from earlier calls
    // survive. An ASSERT here leaves this helper but not the calling test.
    void AddAOV(Int32 type, const char* name)
    {
        BaseContainer* s = RendererSettings();
        ASSERT_NE(s, nullptr);
        AOVList list = ReadAOVList(*s);
        AOVRecord r;
        r.SetType(type);
        r.name = HostString(name);
        list.push_back(r);
        ASSERT_TRUE(WriteAOVList(*s, list));
    }
};

TEST_F(AOVRefGui, CustomAOVsAreListedAtTheirSortedPositions)
{
    // Zeta goes in first on purpose: it must still end up behind "Beauty pass", which shows that
    // ids follow the sorted order and not the stored one.
    AddAOV(39, "Zeta");
    AddAOV(1, "Beauty pass");
    HostCustomGui* gui = Open(LWAOVREF_GUI);
    ASSERT_NE(gui, nullptr);
    gui->SetValue(One(HostVariant(HostString("Zeta"))));
    // Sorted by name the built-in AOV comes first: the custom one keeps id 3.
    const auto entries = Gui().Info(1002).entries;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].first, 3);
    EXPECT_EQ(entries[2].second, "Zeta");
    EXPECT_EQ(Selected(), 3);
    // A deleted custom AOV shows as missing.
    gui->SetValue(One(HostVariant(HostString("Gone"))));
    // The missing entry takes the id after the highest one in use, so 3 for Zeta is followed by 4.
    EXPECT_EQ(Gui().Info(1002).entries.back().first, 4);
    EXPECT_EQ(Selected(), 4);
}

TEST_F(AOVRefGui, ANewAOVNamedLikeAnExistingOneGetsAUniqueName)
{
    AddAOV(39, "Mask");
    HostCustomGui* gui = Open(LWAOVREF_GUI);
    ASSERT_NE(gui, nullptr);
    // The script has to be queued before the choice, since the dialog is modal and runs inside
    // UserSet. It serves one dialog; the second choice below finds none and counts as cancelled.
    kxhost::QueueModalScript([](kxhost::DialogRef& d) {
        d.UserSet(1000, HostVariant(HostString("  Mask ")));
        d.Click(1);
    });
    ASSERT_TRUE(Gui().UserSet(1002, HostVariant(Int32(1))));
    ASSERT_EQ(kxhost::ModalTitles().size(), 1u);
    EXPECT_EQ(kxhost::ModalTitles()[0], HostToStdString(GetResourceText(129)));
    const std::string name = Actions().back().GetString().ToUtf8();
    EXPECT_NE(name, "Mask");
    // The name has to begin with "Mask" although blanks were typed in front of it, so the input is
    // trimmed before it is made unique.
    EXPECT_EQ(name.rfind("Mask", 0), 0u);
    EXPECT_EQ(ReadAOVList(*RendererSettings()).size(), 2u);
    // A cancelled dialog changes nothing.
    ASSERT_TRUE(Gui().UserSet(1002, HostVariant(Int32(1))));
    EXPECT_EQ(Actions().back().GetString().ToUtf8(), name);
    EXPECT_EQ(ReadAOVList(*RendererSettings()).size(), 2u);
}

TEST_F(ChoiceGuis, LightGroupMenuMarksWhatIsUnavailable)
{
    HostCustomGui* gui = Open(kLightGroupRef);
    ASSERT_NE(gui, nullptr);
    // An entry is disabled when its text ends in "&d&". The length check comes first because
    // size() - 3 would wrap around for shorter texts.
    auto disabled = [&](Int32 id) {
        const std::string t = Gui().Info(1003).menu.GetString(id).ToUtf8();
        return t.size() >= 3 && t.compare(t.size() - 3, 3, "&d&") == 0;
    };
    struct Case {
        const char* value;
        bool d1, d2, d3, d4;
    };
    // Empty: everything but "new"; a name no light has: only the entries that need a group.
    for (const Case& c : {Case{"", true, true, true, true}, Case{"Nobody", true, true, false, false}}) {
        // The case with "Nobody" has to run last, as the selection check after the loop relies on
        // that value still being set.
        gui->SetValue(One(HostVariant(HostString(c.value))));
        EXPECT_FALSE(disabled(900000)) << c.value;
        EXPECT_EQ(disabled(900001), c.d1) << c.value;
        EXPECT_EQ(disabled(900002), c.d2) << c.value;
        EXPECT_EQ(disabled(900003), c.d3) << c.value;
        EXPECT_EQ(disabled(900004), c.d4) << c.value;
    }
    EXPECT_EQ(Selected(), 2); // the missing group
}
