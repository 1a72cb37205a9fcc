// The renderer settings page: the upgrade of stored settings, the computed and redirected
// parameters, validation, the page's buttons and messages, its description, the enabling rules
// and the report of the modified advanced settings.
#include "../support/PluginFixture.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "ColorSettings.h"
#include "GraphMaterial.h"
#include "RenderOptions.h"
#include "RenderContext.h"
#include "RenderSettings.h"
#include "RenderSettingsPage.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"

#include <kxhost/customdata.h>
#include <kxhost/dialogtest.h>
#include <kxhost/ui.h>
#include <kxhost/document.h>
#include <kxhost/plugindata.h>
#include <lw/lwtest.h>

#include <string>
#include <vector>

namespace {

// Puts a fresh renderer video post into the active document's render settings and gives the tests
// two ways in. Get, Set and Enabled go through the node, so the page's computed, aliased and
// masked parameters apply, while S() reaches the stored container directly. Most tests write on
// one side and check on the other.
class RendererSettingsPage : public PluginFixture {
protected:
    // The base set-up and BringUp come first because the plugin has to be running before its video
    // post can be added. The assertions are fatal: if one fails in SetUp, googletest skips the
    // test body, so the tests can use node and renderer without checking them.
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        auto* rs = doc().RenderSettingsElement();
        ASSERT_NE(rs, nullptr);
        node = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->MakePluginData());
        // The host element holds an adapter rather than the Renderer itself. The object under test
        // is what the adapter's Data() returns, and both casts give null if something else is
        // behind the element.
        auto* adapter = dynamic_cast<kxhost::VideoPostDataAdapter*>(node->PluginInstance());
        ASSERT_NE(adapter, nullptr);
        renderer = dynamic_cast<Renderer*>(adapter->Data());
        ASSERT_NE(renderer, nullptr);
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }
    // This is a reference to the live settings, not a copy. A write here skips SetParameter and
    // sends no message, so tests that depend on validation or on a preset send that message
    // themselves.
    BaseContainer& S() { return *node->GetDataInstance(); }

    // The result of GetParameter is dropped, so a parameter that can't be read comes back as a
    // default-constructed variant.
    HostVariant Get(Int32 id)
    {
        HostVariant v;
        node->GetParameter(DescriptionId(id), v, 0);
        return v;
    }
    bool Set(Int32 id, const HostVariant& v) { return node->SetParameter(DescriptionId(id), v, 0); }
    bool Enabled(Int32 id) { return node->GetEnabling(DescriptionId(id)); }

    ParameterDescription Description()
    {
        ParameterDescription d;
        node->GetDescription(d);
        return d;
    }
    // An id missing from the description counts as hidden. A false answer therefore proves that
    // the parameter exists and is shown, while a true one doesn't tell a hidden parameter from an
    // absent one.
    static bool Hidden(const ParameterDescription& d, Int32 id)
    {
        const BaseContainer* s = d.FindParameter(DescriptionId(id));
        return !s || s->GetBool(DESC_HIDE, false);
    }

    std::string Report()
    {
        const auto r = BuildModifiedSettingsReport(node);
        EXPECT_TRUE(r.has_value());
        return r.value_or("<none>");
    }

    // Both pointers are borrowed; the fixture frees neither.
    kxhost::VideoPost* node = nullptr;
    Renderer* renderer = nullptr;
};

// Migrates a free-standing container from level 4, without the video post. Entries that belong to
// earlier steps have to survive, and entries the later steps create or rewrite are checked one by
// one.
TEST_F(RendererSettingsPage, ALevelFourDocumentRunsTheStepsFromFourUpward)
{
    BaseContainer s;
    s.SetInt32(5002, 4);
    s.SetInt32(7001, 3);
    s.SetInt32(7002, 0);
    s.SetInt32(7003, 2);
    s.SetBool(1002, false);
    s.SetBool(20919, true);
    s.SetInt32(2001, 2);
    s.SetInt32(RS_AOV_COUNT, 0);
    s.SetInt32(3150, 1); // an AOV slot beyond the count: only the level-3 step removes it
    s.SetInt32(5401, 3);
    MigrateRendererSettings(s, 4);
    EXPECT_TRUE(s.Has(3150));
    // The entry keeps its 3 when the migration starts at level 4. In the container migrated from
    // level 0 further down, the same id goes from 2 to 1.
    EXPECT_EQ(s.GetInt32(5401, -1), 3);
    EXPECT_FALSE(s.Has(20914));
    const auto* unit = static_cast<const UnitScaleData*>(s.GetCustomData(RS_EXPORT_UNIT, CUSTOMDATATYPE_UNITSCALE));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->unit, 2);
    EXPECT_EQ(unit->scale, 1.0);
    // Where the fallback given to the getter is the opposite of the expected value, as here, a
    // missing entry fails the check just as a wrong one does.
    EXPECT_FALSE(s.GetBool(25003, true));
    EXPECT_TRUE(s.GetBool(RS_LEGACY_SCALE, false));
    EXPECT_EQ(s.GetInt32(5004, 0), 4);
    EXPECT_EQ(s.GetInt32(20918, -1), 1); // absent at level 6, so 1; level 10 keeps it
    EXPECT_TRUE(s.GetBool(RS_RAW_OVERRIDE_COLOR, false));
    EXPECT_TRUE(s.GetBool(20921, false));
    EXPECT_FALSE(s.GetBool(24008, true));
    EXPECT_TRUE(s.GetBool(20922, false));
    EXPECT_TRUE(s.GetBool(20923, false));
    EXPECT_TRUE(s.GetBool(20924, false));
    // GI: a primary engine without a secondary keeps the primary alone.
    EXPECT_EQ(s.GetInt32(7001, -1), 3);
    EXPECT_EQ(s.GetInt32(7002, -1), 0);
    EXPECT_EQ(s.GetInt32(7003, -1), 0);
    EXPECT_TRUE(s.GetBool(RS_GI_ENABLED, false));
    // The fallback is false as well, so this accepts both a stored false and no entry at all. The
    // photon row of the table below is the one that needs a true.
    EXPECT_FALSE(s.GetBool(26005, false));
    EXPECT_EQ(s.GetInt32(RS_RENDERMODE_INTERACTIVE, -1), 1);
    EXPECT_EQ(s.GetInt32(RS_RENDERMODE_FINAL, -1), 1);
    // Denoising is derived from the old entry 2001, which holds 2 here and ends as enabled with
    // engine 2. The container migrated from level 0 loses its 2001 before that step and ends with
    // denoising off.
    EXPECT_TRUE(s.GetBool(RS_DENOISE, false));
    EXPECT_EQ(s.GetInt32(RS_DENOISE_ENGINE, -1), 2);
    EXPECT_TRUE(s.GetBool(RS_AUTOMATIC_SAMPLING, false));
    EXPECT_EQ(s.GetInt32(RS_PAGE_MODE, -1), 1);
    EXPECT_EQ(s.GetString(RS_RENDERING_COLORSPACE), HostString("scene-linear Rec.709-sRGB"));
    EXPECT_EQ(s.GetString(RS_OCIO_DISPLAY), HostString("sRGB"));
    EXPECT_EQ(s.GetString(RS_OCIO_VIEW), HostString("Un-tone-mapped"));
    EXPECT_EQ(s.Find(RS_OCIO_CONFIG)->GetPath().GetString(), HostString("$OCIO"));
    EXPECT_TRUE(s.GetBool(1505, false));
    EXPECT_FALSE(s.GetBool(RS_OCIO_FILE_RULES, true));
    EXPECT_TRUE(s.GetBool(20928, false));

    // The early steps, and the GI rules for photon engines and no primary.
    const struct {
        // p, sec and e are the stored 7001, 7002 and 7003, and the want fields are the same three
        // after migration. In the first row engine 1 is replaced in both places, 1/1 becoming 4/2,
        // and 26005 records that photons were in use. In the second a missing primary becomes 4
        // and the secondary 3 becomes 2. In the third e is 0, so the secondary is dropped and 2/3
        // becomes 2/0.
        Int32 p, sec, e, level;
        Int32 wantP, wantS, wantE;
        bool photons;
    } gi[] = {{1, 1, 2, 11, 4, 2, 2, true}, {0, 3, 1, 11, 4, 2, 0, false}, {2, 3, 0, 11, 2, 0, 0, false}};
    for (const auto& c : gi) {
        BaseContainer t;
        t.SetInt32(7001, c.p);
        t.SetInt32(7002, c.sec);
        t.SetInt32(7003, c.e);
        MigrateRendererSettings(t, c.level);
        EXPECT_EQ(t.GetInt32(7001, -1), c.wantP) << c.p << c.sec << c.e;
        EXPECT_EQ(t.GetInt32(7002, -1), c.wantS) << c.p << c.sec << c.e;
        EXPECT_EQ(t.GetInt32(7003, -1), c.wantE) << c.p << c.sec << c.e;
        EXPECT_EQ(t.GetBool(26005, false), c.photons);
    }
    BaseContainer old;
    old.SetInt32(RS_SSS_RATE, 1);
    old.SetInt32(5401, 2);
    old.SetInt32(1602, 7);
    old.SetInt32(2001, 5);
    old.SetInt32(RS_AOV_COUNT, 500); // never sizes anything
    old.SetInt32(3102, 1);
    // Starting at 0 also runs the early steps the first container skipped, so here 5401 is
    // rewritten and 1602 disappears.
    MigrateRendererSettings(old, 0);
    EXPECT_EQ(old.GetInt32(RS_SSS_RATE, 0), 4);
    EXPECT_EQ(old.GetInt32(5401, -1), 1);
    EXPECT_FALSE(old.Has(1602));
    EXPECT_TRUE(old.Has(3102));
    EXPECT_FALSE(old.GetBool(RS_DENOISE, true)); // 2001 = 5 was removed first
}

// Checks the stream words and the migration together, first through ReadRendererStoredData and
// then through the renderer's own Read.
TEST_F(RendererSettingsPage, StoredWordsFromLevelThirteenAndTheLaterSteps)
{
    struct Case {
        Int32 level;
        // ocio says whether the stored view "Mine" is overwritten, legacyDispersion whether 20928
        // is switched on. Both happen from level 13, only the second from 14, and neither from 15
        // or 16, so a user's own view survives from level 14 on.
        bool ocio, legacyDispersion;
    } cases[] = {{13, true, true}, {14, false, true}, {15, false, false}, {16, false, false}};
    for (const Case& c : cases) {
        BaseContainer s;
        s.SetString(RS_OCIO_VIEW, HostString("Mine"));
        s.SetInt32(99999, 5); // unknown ids are kept
        kxhost::ValueStream stream;
        for (Int32 w : {11, 12, 13, 14})
            stream.WriteInt32(w);
        // Writing leaves the stream behind the last word, so it has to go back to the start before
        // it is read.
        stream.Rewind();
        RendererVersionWords words;
        ASSERT_TRUE(ReadRendererStoredData(s, stream, c.level, words)) << c.level;
        EXPECT_EQ(words.words[0], 11);
        EXPECT_EQ(words.words[3], 14);
        EXPECT_EQ(s.GetString(RS_OCIO_VIEW) == HostString("Un-tone-mapped"), c.ocio) << c.level;
        EXPECT_EQ(s.GetBool(20928, false), c.legacyDispersion) << c.level;
        EXPECT_EQ(s.GetInt32(99999, 0), 5);
    }
    // A stream that ends inside the words: refused, nothing changed.
    BaseContainer s;
    s.SetInt32(7001, 1);
    kxhost::ValueStream shortStream;
    shortStream.WriteInt32(1);
    shortStream.WriteInt32(2);
    shortStream.Rewind();
    RendererVersionWords words;
    // A marker that differs from the words in the stream. If the reader filled the result while
    // still reading, the 1 from the short stream would show up here instead of 77.
    words.words[0] = 77;
    EXPECT_FALSE(ReadRendererStoredData(s, shortStream, 13, words));
    EXPECT_EQ(words.words[0], 77);
    EXPECT_EQ(s.GetInt32(7001, 0), 1);
    // A migration from level 13 would have set 20928, so its absence shows that the refusal comes
    // before the settings are touched.
    EXPECT_FALSE(s.Has(20928));

    // Through the video post: the words land in the renderer, a short stream refuses the element.
    kxhost::ValueStream full;
    for (Int32 w : {5, 6, 7, 8})
        full.WriteInt32(w);
    full.Rewind();
    // The first word is kept as the creation version and the second as the version of the last
    // save.
    ASSERT_TRUE(renderer->Read(node, full, 15));
    EXPECT_EQ(renderer->creationCoreVersion, 5);
    EXPECT_EQ(renderer->savedCoreVersion, 6);
    // The earlier refused read has already consumed this stream. Without the rewind it would fail
    // for being at its end rather than for being two words short.
    shortStream.Rewind();
    S().SetInt32(7001, 3);
    EXPECT_FALSE(renderer->Read(node, shortStream, 14));
    EXPECT_EQ(S().GetInt32(7001, 0), 3);
    // The version is still the 5 from the successful read, not the 1 at the head of the refused
    // stream.
    EXPECT_EQ(renderer->creationCoreVersion, 5);
}

// Several page parameters have no storage of their own: they are worked out from another setting
// when read and converted back when written. Each block sets one side and checks the other.
TEST_F(RendererSettingsPage, ComputedAliasedAndInvertedParameters)
{
    // 0.0123 matches none of the four preset thresholds, so the chooser reads 4, the custom
    // choice. Writing 4 must leave the threshold alone, because there is no preset value to put in
    // its place.
    S().SetFloat(1103, 0.0123);
    EXPECT_EQ(Get(60001).GetInt32(), 4);
    ASSERT_TRUE(Set(60001, HostVariant(Int32(4))));
    EXPECT_DOUBLE_EQ(S().GetFloat(1103), 0.0123);
    const struct {
        Int32 choice;
        double threshold;
    } choices[] = {{0, 0.1}, {1, 0.01}, {2, 0.005}, {3, 0.001}};
    for (const auto& c : choices) {
        ASSERT_TRUE(Set(60001, HostVariant(c.choice)));
        EXPECT_DOUBLE_EQ(S().GetFloat(1103), c.threshold);
        EXPECT_EQ(Get(60001).GetInt32(), c.choice);
    }

    // 7006 shows the stored 7003 plus one. A stored 2 reads as 3, and a written 5 is stored as 4.
    S().SetInt32(7003, 2);
    EXPECT_EQ(Get(7006).GetInt32(), 3);
    ASSERT_TRUE(Set(7006, HostVariant(Int32(5))));
    EXPECT_EQ(S().GetInt32(7003), 4);

    S().SetInt32(RS_PAGE_MODE, 1);
    // 60103 and 60107 are both views of the page mode: one is read here, the other written next.
    EXPECT_EQ(Get(60103).GetInt32(), 1);
    ASSERT_TRUE(Set(60107, HostVariant(Int32(0))));
    EXPECT_EQ(S().GetInt32(RS_PAGE_MODE, -1), 0);

    // Aliases read and write their targets.
    for (const auto& [alias, target] : RenderSettingAliases()) {
        if (target == 7006 || target == 21151)
            continue;
        const HostVariant before = Get(target);
        EXPECT_EQ(Get(alias), before) << alias;
    }
    ASSERT_TRUE(Set(60005, HostVariant(Int32(9))));
    EXPECT_EQ(S().GetInt32(5001), 9);
    // This alias passes through the counted view, so the 2 written here arrives in 7003 as 1.
    ASSERT_TRUE(Set(60015, HostVariant(Int32(2))));
    EXPECT_EQ(S().GetInt32(7003), 1);

    // Inverted pairs.
    for (const auto& [first, second] : {std::pair{20902, 20925}, {20907, 20926}, {20916, 20927}, {3206, 3208},
                                        {1105, 1108}}) {
        // The first id of a pair is the stored one, the second its negation. A stored true reads
        // as false through the second, and writing true to the second stores false in the first.
        S().SetBool(first, true);
        EXPECT_FALSE(Get(second).GetBool()) << second;
        ASSERT_TRUE(Set(second, HostVariant(true)));
        EXPECT_FALSE(S().GetBool(first, true)) << first;
        EXPECT_TRUE(Get(second).GetBool());
    }

    // The scene scale: read-only text; legacy mode reads 20911 as true.
    EXPECT_EQ(Get(RS_SCENE_SCALE_TEXT).GetString(), HostString("1"));
    EXPECT_FALSE(Set(RS_SCENE_SCALE_TEXT, HostVariant(HostString("2"))));
    S().SetBool(RS_LEGACY_LIGHT_DECAY, false);
    // The stored false is masked, not overwritten. Once legacy scale is switched off below, the
    // same entry reads false again.
    EXPECT_TRUE(Get(RS_LEGACY_LIGHT_DECAY).GetBool());
    S().SetBool(RS_LEGACY_SCALE, false);
    EXPECT_FALSE(Get(RS_LEGACY_LIGHT_DECAY).GetBool());
}

// Trailing zeros go only when they follow a decimal point: 1.0 becomes "1", but 100.0 keeps its
// zeros.
TEST_F(RendererSettingsPage, SceneScaleTexts)
{
    EXPECT_EQ(FormatSceneScale(2.5), "2.5");
    EXPECT_EQ(FormatSceneScale(0.01), "0.01");
    EXPECT_EQ(FormatSceneScale(1.0), "1");
    EXPECT_EQ(FormatSceneScale(100.0), "100");
    // The text is plain decimal with no exponent, so 1e300 needs 301 digits and must not be cut
    // short. Just the first two digits are compared because the nearest double isn't exactly that
    // power of ten.
    const std::string huge = FormatSceneScale(1e300);
    EXPECT_EQ(huge.size(), 301u);
    EXPECT_EQ(huge.substr(0, 2), "10");
    EXPECT_EQ(huge.find('.'), std::string::npos);
}

TEST_F(RendererSettingsPage, ValidationOrdersAndSnapsTheMotionBlurSettings)
{
    const struct {
        // 0, 5 and 17 are kept. 4 and 18 both fall back to 2, so a value above 17 is not clamped
        // to 17.
        Int64 steps, want;
    } steps[] = {{4, 2}, {5, 5}, {0, 0}, {17, 17}, {18, 2}};
    for (const auto& c : steps) {
        S().SetInt32(1409, Int32(c.steps));
        node->Message(MSG_DESCRIPTION_VALIDATE, nullptr);
        EXPECT_EQ(S().GetInt32(1409), c.want) << c.steps;
    }
    // Both pairs are stored the wrong way round. Validation exchanges the two values rather than
    // clamping one to the other, so 16/4 becomes 4/16 and neither number is lost.
    S().SetInt32(1101, 16);
    S().SetInt32(1102, 4);
    S().SetFloat(1405, 0.8);
    S().SetFloat(1406, 0.2);
    node->Message(MSG_DESCRIPTION_VALIDATE, nullptr);
    EXPECT_EQ(S().GetInt32(1101), 4);
    EXPECT_EQ(S().GetInt32(1102), 16);
    EXPECT_DOUBLE_EQ(S().GetFloat(1405), 0.2);
    EXPECT_DOUBLE_EQ(S().GetFloat(1406), 0.8);
}

TEST_F(RendererSettingsPage, TheAddAOVButtonKeepsTheLimits)
{
    // Imitates one press of the button: it stores the type in the chooser, sends the command for
    // the chooser's id and returns the number of AOVs afterwards. Presses add up, so each expected
    // count builds on the one before.
    auto press = [&](Int32 type, bool withKey = true) {
        S().SetInt32(RS_AOV_TYPE_CHOOSER, type);
        DescriptionCommand command{DescriptionId(RS_AOV_TYPE_CHOOSER)};
        // The button is recognised by this key in the command's data. The same command without it
        // leaves the list as it is.
        if (withKey)
            command.data.SetBool(1768976737, true);
        node->Message(MSG_DESCRIPTION_COMMAND, &command);
        return CountAOVs(S());
    };
    EXPECT_EQ(press(AOV_TYPE_DEPTH), 1);
    EXPECT_EQ(press(AOV_TYPE_DEPTH, false), 1);
    // Types outside the known range, here -1 and 43, add nothing.
    EXPECT_EQ(press(-1), 1);
    EXPECT_EQ(press(43), 1);
    EXPECT_EQ(press(AOV_TYPE_DEPTH), 2);
    AOVList list = ReadAOVList(S());
    // A second depth AOV is allowed, but it gets a name of its own.
    EXPECT_NE(list[0].name, list[1].name);
    // 96 AOVs: the next is ignored.
    AOVList full;
    // The list is filled directly instead of by pressing the button, with a different name per
    // entry, so the count alone decides what the next press does.
    for (int i = 0; i < 96; ++i) {
        AOVRecord r;
        r.SetType(AOV_TYPE_DIFFUSELIGHTING);
        r.name = StdToHostString("D" + std::to_string(i));
        full.push_back(r);
    }
    ASSERT_TRUE(WriteAOVList(S(), full));
    EXPECT_EQ(press(AOV_TYPE_AO), 96);
}

TEST_F(RendererSettingsPage, TheMemoryButtonWritesTheCoreDefaults)
{
    BaseContainer defaults;
    // The default options are shared, so they are locked while the two defaults are read and
    // unlocked before the button is pressed.
    LockDefaultRenderOptions();
    LoadDefaultUInt(defaults, 23001, "PercentageOfGPUMemoryToUse", *GetDefaultRenderOptions());
    LoadDefaultBool(defaults, 23008, "AutomaticMemoryManagement", *GetDefaultRenderOptions());
    UnlockDefaultRenderOptions();
    S().SetInt32(23001, 3);
    // Storing the opposite of the default makes sure that a button which does nothing fails the
    // check.
    S().SetBool(23008, !defaults.GetBool(23008));
    S().SetInt32(23010, 2);
    DescriptionCommand command{DescriptionId(30001)};
    node->Message(MSG_DESCRIPTION_COMMAND, &command);
    EXPECT_EQ(S().GetInt32(23001), defaults.GetInt32(23001));
    EXPECT_EQ(S().GetBool(23008), defaults.GetBool(23008));
    EXPECT_EQ(S().GetInt32(23010, -1), 0);
    // The other buttons run their commands.
    for (Int32 button : {30002, 30003, 30009}) {
        DescriptionCommand c{DescriptionId(button)};
        node->Message(MSG_DESCRIPTION_COMMAND, &c);
    }
    std::vector<Int32> called;
    // Looks only for the three command ids, in whatever order they ran and whatever else was
    // called; the sub-ids are ignored.
    for (const auto& [id, sub] : host().CommandCalls())
        called.push_back(id);
    for (Int32 id : {1036756, 1038663, 1038693})
        EXPECT_NE(std::find(called.begin(), called.end(), id), called.end()) << id;
}

TEST_F(RendererSettingsPage, TheDescriptionFollowsTheSettings)
{
    // No GPU compute platform for the first half of the test. One is added further down, and the
    // entries that depend on it must then appear.
    LWTest_SetGPUComputePlatforms({});
    S().SetInt32(RS_PAGE_MODE, 1);
    S().SetBool(RS_GI_ENABLED, true);
    S().SetInt32(7001, 3);
    S().SetInt32(7002, 2);
    S().SetInt32(7003, 0);
    S().SetBool(RS_AUTOMATIC_SAMPLING, true);
    AOVRecord p;
    p.SetType(AOV_TYPE_WORLD);
    ASSERT_TRUE(WriteAOVList(S(), AOVList{p}));
    S().SetInt32(RS_AOV_TYPE_CHOOSER, AOV_TYPE_WORLD);
    // Building the description also writes to the settings. The chooser held the world type, which
    // a single AOV already uses up, so it is reset to 0xffff, as checked at the end of this half.
    ParameterDescription d = Description();
    EXPECT_TRUE(Hidden(d, 40008));
    EXPECT_FALSE(Hidden(d, 40000));
    EXPECT_TRUE(Hidden(d, 60000));
    for (Int32 id : {2151, 2152, 20917, 23010, 23011})
        EXPECT_TRUE(Hidden(d, id)) << id;
    const BaseContainer* engines = d.FindParameter(DescriptionId(2007))->GetContainer(DESC_CYCLE);
    ASSERT_NE(engines, nullptr);
    // Denoise engine 3 needs a compute platform and is left out of the cycle here; engine 2 stays.
    EXPECT_FALSE(engines->Has(3));
    EXPECT_TRUE(engines->Has(2));
    // 7003 = 0 drops the secondary engine: the cache group shows, the point cloud's does not.
    EXPECT_FALSE(Hidden(d, 7301));
    EXPECT_TRUE(Hidden(d, 7203));
    EXPECT_TRUE(Hidden(d, 1302));
    EXPECT_TRUE(Hidden(d, 1101));
    // The AOV and the chooser without the type that reached its maximum.
    const BaseContainer* aov = d.FindParameter(DescriptionId(AOVIndexToId(0)));
    ASSERT_NE(aov, nullptr);
    EXPECT_EQ(aov->GetString(DESC_NAME), HostString("AOV 1"));
    EXPECT_EQ(aov->GetInt32(DESC_CUSTOMGUI), 1036749);
    const BaseContainer* chooser = d.FindParameter(DescriptionId(RS_AOV_TYPE_CHOOSER))->GetContainer(DESC_CYCLE);
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->Has(0xffff));
    EXPECT_FALSE(chooser->Has(AOV_TYPE_WORLD));
    EXPECT_TRUE(chooser->Has(AOV_TYPE_DEPTH));
    EXPECT_EQ(S().GetInt32(RS_AOV_TYPE_CHOOSER), 0xffff);

    LWTest_SetGPUComputePlatforms({0});
    S().SetInt32(RS_PAGE_MODE, 0);
    // The description is a snapshot, so it has to be fetched again after a change. The container
    // pointers taken above belong to the old one and must not be used from here on.
    d = Description();
    EXPECT_FALSE(Hidden(d, 40008));
    EXPECT_TRUE(Hidden(d, 40000));
    EXPECT_FALSE(Hidden(d, 20917));
    EXPECT_TRUE(d.FindParameter(DescriptionId(2007))->GetContainer(DESC_CYCLE)->Has(3));
}

// The attribute manager lays the page out again when a write changes what it shows: the group of
// the engine chosen appears, the other one goes, once the change reaches the dialogs.
TEST_F(RendererSettingsPage, TheManagerLaysThePageOutAgainAfterAWriteChangesIt)
{
    host().SetUiServices(true);
    S().SetInt32(RS_PAGE_MODE, 1);
    S().SetBool(RS_GI_ENABLED, true);
    S().SetInt32(7001, 3);
    S().SetInt32(7003, 0);
    ASSERT_TRUE(kxhost::OpenAttributes({node}));
    // A gadget id of 0 means that the parameter has no control in the current layout. With 7001 at
    // 3 the 7301 control exists and the 7203 one doesn't.
    ASSERT_NE(kxhost::AttributeGadget(7301), 0);
    ASSERT_EQ(kxhost::AttributeGadget(7203), 0);
    ASSERT_TRUE(kxhost::AttributeSet(7001, HostVariant(Int32(2))));
    // Inside the write the layout stays.
    EXPECT_EQ(kxhost::AttributeGadget(7203), 0);
    // The new layout is built when the queued messages are processed. Until this call the manager
    // still shows the controls for engine 3, although 7001 already holds 2.
    host().UiModel().ProcessMessages();
    EXPECT_NE(kxhost::AttributeGadget(7203), 0);
    EXPECT_EQ(kxhost::AttributeGadget(7301), 0);
    kxhost::CloseAttributes();
}

// The page shows one control per setting: the negated or counted view of a stored setting
// instead of the setting itself, and a core enumeration's entries by name.
TEST_F(RendererSettingsPage, ThePageShowsEachSettingOnceAndEnumerationsByName)
{
    S().SetInt32(RS_PAGE_MODE, 1);
    const ParameterDescription d = Description();
    // The first id is the one stored, the second the view the page offers. Both are checked, since
    // showing the two together would give one setting two controls.
    for (const auto& [stored, view] :
         {std::pair{1105, 1108}, {20902, 20925}, {20907, 20926}, {20916, 20927}, {3206, 3208}, {7003, 7006}}) {
        EXPECT_TRUE(Hidden(d, stored)) << stored;
        EXPECT_FALSE(Hidden(d, view)) << view;
    }
    const struct {
        Int32 id;
        std::vector<const char*> names;
    } enums[] = {{1201, {"Box", "Triangle", "Gauss", "Mitchell", "Lanczos"}},
                 {7301, {"Rebuild", "Load", "Rebuild Prepass Only", "Rebuild No Save"}},
                 {20701, {"Ignore Shadow Links", "Use Shadow Links"}},
                 {1303, {"Count", "Scale"}}};
    for (const auto& e : enums) {
        const BaseContainer* settings = d.FindParameter(DescriptionId(e.id));
        ASSERT_NE(settings, nullptr) << e.id;
        const BaseContainer* cycle = settings->GetContainer(DESC_CYCLE);
        ASSERT_NE(cycle, nullptr) << e.id;
        std::vector<std::string> names;
        for (const auto& [index, name] : cycle->Entries())
            names.push_back(HostToStdString(name.GetString()));
        // Compares the whole list in order, so a missing, extra or moved entry fails too.
        EXPECT_EQ(names, std::vector<std::string>(e.names.begin(), e.names.end())) << e.id;
    }
}

TEST_F(RendererSettingsPage, EnablingRules)
{
    // The alternative engine disables its table whatever the other rules say.
    LWTest_SetCanUseLorvaneRT(true);
    S().SetInt32(RS_RENDERING_ENGINE, 1);
    // Motion blur and denoising are switched on so that their own rules don't disable the ids
    // below. What disables them is then the engine alone.
    S().SetBool(RS_MOTION_BLUR, true);
    S().SetBool(RS_DENOISE, true);
    for (Int32 id : {1101, 1102, 1103, 60002, 1005, 1006, 1107, 1401, 1402, 1403, 2006, 2007, 20917, 60001})
        EXPECT_FALSE(Enabled(id)) << id;
    // 1404 isn't in that engine's table and follows motion blur as usual.
    EXPECT_TRUE(Enabled(1404));
    S().SetInt32(RS_RENDERING_ENGINE, 0);
    EXPECT_TRUE(Enabled(1403));
    LWTest_SetCanUseLorvaneRT(false);

    S().SetBool(RS_GI_ENABLED, true);
    // With no primary engine these settings are disabled even though a secondary engine is still
    // stored.
    S().SetInt32(7001, 0);
    S().SetInt32(7002, 2);
    for (Int32 id : {7102, 7203, 7204, 7205, 7206, 7207})
        EXPECT_FALSE(Enabled(id)) << id;
    S().SetInt32(7001, 3);
    S().SetInt32(7003, 0);
    // 7003 at 0 makes the secondary engine pointless, so its chooser is disabled, while the cache
    // settings follow the primary engine 3.
    EXPECT_FALSE(Enabled(7002));
    EXPECT_TRUE(Enabled(7301));
    EXPECT_TRUE(Enabled(7309));
    // A preset in 7308 supplies the values, so 7309 can't be edited while it is chosen.
    S().SetInt32(7308, 1);
    EXPECT_FALSE(Enabled(7309));
    EXPECT_TRUE(Enabled(7102)); // the page keeps the secondary engine without bounces

    LWTest_SetGPUComputePlatforms({});
    S().SetBool(RS_DENOISE, true);
    S().SetInt32(RS_DENOISE_ENGINE, 3);
    EXPECT_FALSE(Enabled(2151));
    EXPECT_FALSE(Enabled(2152));
    LWTest_SetGPUComputePlatforms({0});
    EXPECT_TRUE(Enabled(2151));

    // Legacy scene scale, and no document at all.
    S().SetBool(RS_LEGACY_SCALE, true);
    EXPECT_FALSE(Enabled(20911));
    EXPECT_FALSE(Enabled(25002));
    S().SetBool(RS_LEGACY_SCALE, false);
    EXPECT_TRUE(Enabled(25002));
    // The same id was enabled a line above. Without a document the answer is false whatever the
    // settings say.
    EXPECT_FALSE(IsRenderSettingEnabled(S(), nullptr, false, 25002));

    // Per-ray families, AOV entries.
    S().SetBool(1307, true);
    // 1308 chooses between two ways to override: at 1 the scale 1310 can be edited and the count
    // 1309 can't.
    S().SetInt32(1308, 1);
    EXPECT_FALSE(Enabled(1309));
    EXPECT_TRUE(Enabled(1310));
    AOVRecord r;
    r.SetType(AOV_TYPE_DEPTH);
    ASSERT_TRUE(WriteAOVList(S(), AOVList{r}));
    // The AOV stays in the list, but with the AOV mode at 0 neither its entry nor 30008 can be
    // used.
    S().SetInt32(RS_AOV_MODE, 0);
    EXPECT_FALSE(Enabled(AOVIndexToId(0)));
    EXPECT_FALSE(Enabled(30008));
}

TEST_F(RendererSettingsPage, TheReportListsChangedAdvancedSettingsByGroup)
{
    EXPECT_EQ(Report(), "");
    // 5001 differs from its default too, but it isn't an advanced setting, so the report stays
    // empty.
    S().SetInt32(5001, S().GetInt32(5001) + 1);
    EXPECT_EQ(Report(), "");
    S().SetFloat(1202, S().GetFloat(1202) + 1.0);
    // The layout is a title line, a group path ending in a colon, then one line per setting. The
    // escaped bytes are a UTF-8 bullet.
    EXPECT_EQ(Report(), "Modified Advanced Settings\nSampling/Filtering:\n\xE2\x80\xA2 Unified Filter Size\n");
    EXPECT_EQ(Get(RS_PAGE_REPORT).GetString(), StdToHostString(Report()));
    // A disabled setting is not listed (the overrides show without automatic sampling).
    S().SetBool(RS_AUTOMATIC_SAMPLING, false);
    S().SetBool(1307, true);
    S().SetInt32(1309, S().GetInt32(1309) + 5);
    const std::string withOverride = Report();
    EXPECT_NE(withOverride.find("Sampling/Unified Sampling:\n\xE2\x80\xA2 Enable Automatic Sampling\n"),
              std::string::npos);
    EXPECT_NE(withOverride.find("Sampling/Per-Ray Overrides:\n\xE2\x80\xA2 Refract Samples Enabled\n"), std::string::npos);
    EXPECT_NE(withOverride.find("Refract Samples Count"), std::string::npos);
    // 1309 still differs from its default, but switching the override to scale disables it, which
    // takes it off the list.
    S().SetInt32(1308, 1);
    EXPECT_EQ(Report().find("Refract Samples Count"), std::string::npos);

    // A stored setting that the page shows negated is listed once, by the name the page shows.
    S().SetBool(1105, !S().GetBool(1105));
    const std::string division = Report();
    EXPECT_NE(division.find("\xE2\x80\xA2 Enable Division\n"), std::string::npos) << division;
    EXPECT_EQ(division.find("Disable Division"), std::string::npos) << division;

    ParameterDescription d = Description();
    // Maps a group to its parent, with 0 ending the path. 1200 leads to 40000 and then to 0, which
    // gives "Sampling/Filtering". Without the map only the group's own name is left, and an id the
    // description doesn't know gives an empty path.
    std::map<Int32, Int32> parents = {{1200, 40000}, {40000, 0}};
    EXPECT_EQ(GetSettingGroupPath(1200, parents, d), "Sampling/Filtering");
    EXPECT_EQ(GetSettingGroupPath(1200, {}, d), "Filtering");
    EXPECT_EQ(GetSettingGroupPath(123456, parents, d), "");
}

} // namespace

namespace {

// Sends the page the host's messages one after another on the same node, so later blocks start
// from the settings the earlier ones left.
TEST_F(RendererSettingsPage, MessagesOfThePage)
{
    // A replaced material: the AOV links and 1601 follow it in one undo group.
    kxhost::Material* before = doc().AddMaterial(ID_GRAPH_MATERIAL, "Old");
    kxhost::Material* after = doc().AddMaterial(ID_GRAPH_MATERIAL, "New");
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    AOVRecord linked;
    linked.SetType(AOV_TYPE_CUSTOM_ID);
    linked.SetMaterialLink(before);
    ASSERT_TRUE(WriteAOVList(S(), AOVList{linked}));
    S().SetLink(RS_ENVIRONMENT_MATERIAL, before);
    const size_t groups = doc().UndoGroups().size();
    ElementReplaceData replace{before, after};
    node->Message(MSG_ELEMENT_REPLACED, &replace);
    EXPECT_EQ(ReadAOVList(S())[0].GetLinkedMaterial(&doc()), after);
    EXPECT_EQ(S().GetLink(RS_ENVIRONMENT_MATERIAL, &doc()), after);
    // Two links changed, one inside the AOV list and one in the environment setting, yet a single
    // undo step takes both back.
    ASSERT_EQ(doc().UndoGroups().size(), groups + 1);
    // A replacement of a material nothing links records nothing.
    ElementReplaceData unrelated{before, after};
    node->Message(MSG_ELEMENT_REPLACED, &unrelated);
    EXPECT_EQ(doc().UndoGroups().size(), groups + 1);

    // The page's layouts and the layout switch.
    SettingsLayoutQuery query;
    S().SetInt32(RS_PAGE_MODE, 1);
    node->Message(1056687, &query);
    ASSERT_EQ(query.names.size(), 2u);
    EXPECT_EQ(query.current, 1);
    Int32 mode = 0;
    node->Message(1056686, &mode);
    EXPECT_EQ(S().GetInt32(RS_PAGE_MODE, -1), 0);
    // Starts as true, so the false checked below has to come from the page.
    bool answer = true;
    node->Message(1055533, &answer);
    EXPECT_FALSE(answer);

    // Cache paths become their file names where the settings use them.
    S().SetBool(RS_GI_ENABLED, true);
    S().SetInt32(7001, 3);
    // Primary engine 3 uses this cache, so its path loses the directory and keeps the frame token.
    // The photon path in 9004 isn't used with these settings and stays complete.
    S().Set(7302, HostVariant(HostPath(HostString("/cache/maps/ic.$frame.lwmap"))));
    S().Set(9004, HostVariant(HostPath(HostString("/cache/maps/photons.lwmap"))));
    node->Message(200000040, nullptr);
    EXPECT_EQ(S().Find(7302)->GetPath().GetString(), HostString("ic.$frame.lwmap"));
    EXPECT_EQ(S().Find(9004)->GetPath().GetString(), HostString("/cache/maps/photons.lwmap"));

    // Presets write the cache settings; other values nothing.
    S().SetInt32(7308, 2);
    DescriptionId changed(7308);
    node->Message(MSG_DESCRIPTION_VALUE_SET, &changed);
    EXPECT_EQ(S().GetInt32(7313), 200);
    EXPECT_DOUBLE_EQ(S().GetFloat(7311), 0.01);
    // 7 is not a preset. The marker 5 in 7313 must survive the message, where preset 2 would have
    // put 200 back.
    S().SetInt32(7308, 7);
    S().SetInt32(7313, 5);
    node->Message(MSG_DESCRIPTION_VALUE_SET, &changed);
    EXPECT_EQ(S().GetInt32(7313), 5);
}

} // namespace
