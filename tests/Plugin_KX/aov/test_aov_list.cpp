/*
 * Exercises the list of AOV records in a settings container: written to numbered slots, read back,
 * exchanged by message, made unique in name, expanded by light groups and turned into file paths.
 * Alongside it checks the helpers for rendering mode, denoise engine, frame numbers and the host's
 * Multi-Pass entries. Records are custom data, so the module has to be brought up before a list is
 * written. AOVListTest does that at once, while AOVListUnreadableTest loads its document first, so
 * that one record stays in the host's stored form and each read and write has to work around it.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "AOVList.h"
#include "AOVOutputPath.h"
#include "LightObject/LightGroups.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <kxhost/customdata.h>
#include <kxhost/kxd.h>
#include <lw/lwtest.h>

#include <regex>

namespace {

// Other fields keep the defaults of a new record, and the tests of active AOVs rely on such a
// record being enabled and having an output. An empty name makes GetDisplayName fall back on the
// type's name, "Z" for type 1.
AOVRecord Named(Int32 type, const char* name)
{
    AOVRecord r;
    r.SetType(type);
    r.name = HostString(name);
    return r;
}

// All records share type 5, which WriteAOVList accepts: the number of slots limits the list here,
// not the type.
AOVList Numbered(size_t n)
{
    AOVList list;
    for (size_t i = 0; i < n; ++i)
        list.push_back(Named(5, ("AOV " + std::to_string(i)).c_str()));
    return list;
}

// Display names are compared, so an unnamed record appears under its type's name and one string
// list shows both order and content.
std::vector<std::string> Names(const AOVList& list)
{
    std::vector<std::string> out;
    for (const AOVRecord& r : list)
        out.push_back(r.GetDisplayName().ToUtf8());
    return out;
}

class AOVListTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
    }

    kxhost::Document& doc() { return host().ActiveDocument(); }

    // Active render settings with the renderer video post; its container.
    BaseContainer& Renderer()
    {
        kxhost::RenderSettings* rs = doc().RenderSettingsElement();
        // Settings and video post are looked up before they are added, so a later call returns the
        // same container. The reference points into the video post, which belongs to the document.
        if (!rs) {
            rs = doc().AddRenderSettings("Lorvane");
            doc().SetActiveRenderSettings(rs);
        }
        BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
        if (!vp)
            vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        return *vp->GetDataInstance();
    }

    // A failed load is only recorded here, since a function with a return value cannot use ASSERT.
    // Callers must therefore check the pointer themselves, and keep it alive as long as they use
    // anything inside the document.
    std::unique_ptr<kxhost::Document> LoadFixture(const char* name)
    {
        std::string error;
        auto loaded = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/aov/" + name, error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }
};

} // namespace

// The slots are the ids 3102 to 3198, which makes 97. The steps build on one container, so each
// one starts from what the previous one left.
TEST_F(AOVListTest, SlotsOfTheList)
{
    BaseContainer settings;
    // Every slot filled: 97 read, and the same list can be written back.
    ASSERT_TRUE(WriteAOVList(settings, Numbered(97)));
    EXPECT_EQ(settings.GetInt32(RS_AOV_COUNT), 97);
    EXPECT_TRUE(settings.Has(3198));
    AOVList all = ReadAOVList(settings);
    EXPECT_EQ(all.size(), 97u);
    EXPECT_EQ(CountAOVs(settings), 97);
    EXPECT_EQ(MaxAOVCount(), 97);
    all[96].name = HostString("Last");
    ASSERT_TRUE(WriteAOVList(settings, all)) << "a list that was read can be written again";
    EXPECT_EQ(ReadAOVList(settings)[96].GetDisplayName().ToUtf8(), "Last");

    // One more than the slots: refused, nothing written.
    const BaseContainer before = settings;
    // The whole container is compared, so a refused write may touch neither a record nor the
    // stored count.
    EXPECT_FALSE(WriteAOVList(settings, Numbered(98)));
    EXPECT_EQ(settings, before);

    // Three over ten: the rest is removed.
    ASSERT_TRUE(WriteAOVList(settings, Numbered(10)));
    ASSERT_TRUE(WriteAOVList(settings, Numbered(3)));
    EXPECT_EQ(settings.GetInt32(RS_AOV_COUNT), 3);
    EXPECT_TRUE(settings.Has(3104));
    // Three records take 3102 to 3104. Leftovers of the longer list behind them would be read as
    // AOVs again, so the write has to remove them.
    for (Int32 id = 3105; id <= 3198; ++id)
        EXPECT_FALSE(settings.Has(id)) << id;

    // A gap is passed over: the record behind it is read, and writing the list back closes the
    // gap instead of dropping it.
    settings.Remove(3103);
    // The slots now hold "AOV 0", nothing, and "Z", while the stored count still says 3. Two
    // records are read and counted.
    settings.Set(3104, kx::MakeCustomDataVariant(LWAOV_DATATYPE, Named(1, "Z")));
    EXPECT_EQ(Names(ReadAOVList(settings)), (std::vector<std::string>{"AOV 0", "Z"}));
    EXPECT_EQ(CountAOVs(settings), 2);
    ASSERT_TRUE(WriteAOVList(settings, ReadAOVList(settings)));
    EXPECT_EQ(settings.GetInt32(RS_AOV_COUNT), 2);
    // The two records have moved up to 3102 and 3103, which leaves 3104 free.
    EXPECT_FALSE(settings.Has(3104));
    EXPECT_EQ(Names(ReadAOVList(settings)), (std::vector<std::string>{"AOV 0", "Z"}));
    // The stored count stays 2 although "Z" now sits in the third slot as well. The reads below
    // still find it there, so the count does not bound a read.
    settings.Set(3104, kx::MakeCustomDataVariant(LWAOV_DATATYPE, Named(1, "Z")));
    // An entry of another kind is skipped, not an end, and a write keeps it in its slot.
    settings.SetInt32(3103, 5);
    EXPECT_EQ(Names(ReadAOVList(settings)), (std::vector<std::string>{"AOV 0", "Z"}));
    EXPECT_EQ(CountAOVs(settings), 2);
    ASSERT_TRUE(WriteAOVList(settings, AOVList{Named(1, "A"), Named(1, "B")}));
    EXPECT_EQ(settings.GetInt32(3103), 5);
    // The count covers the occupied slots including the foreign one: "A" in 3102, the number 5 in
    // 3103 and "B" in 3104 make 3, though only two records are read.
    EXPECT_EQ(settings.GetInt32(RS_AOV_COUNT), 3);
    EXPECT_EQ(Names(ReadAOVList(settings)), (std::vector<std::string>{"A", "B"}));

    ClearAOVList(settings);
    // The default of -1 tells a stored 0 from a missing entry, so clearing must write the count
    // and not just drop it.
    EXPECT_EQ(settings.GetInt32(RS_AOV_COUNT, -1), 0);
    EXPECT_FALSE(settings.Has(3102));
    EXPECT_FALSE(settings.Has(3104));

    EXPECT_EQ(AOVIndexToId(0), 3102);
    EXPECT_EQ(AOVIndexToId(96), 3198);
    // Index 97 would be id 3199, behind the last slot, and gives -1.
    EXPECT_EQ(AOVIndexToId(97), -1);
}

TEST_F(AOVListTest, ExchangeMessage)
{
    BaseContainer settings;
    ASSERT_TRUE(WriteAOVList(settings, AOVList{Named(38, "Beauty"), Named(1, ""), Named(5, "Diffuse")}));

    // The message container carries both the request and the answer: the list is put back into it
    // under AOVEXCHANGE_LIST, with ids counted from 0 instead of the slot ids.
    BaseContainer get;
    get.SetInt32(AOVEXCHANGE_ACTION, AOVEXCHANGE_GET);
    ASSERT_TRUE(HandleAOVExchangeMessage(settings, get));
    const BaseContainer* indexed = get.GetContainer(AOVEXCHANGE_LIST);
    ASSERT_NE(indexed, nullptr);
    EXPECT_EQ(indexed->Size(), 3u);
    auto* second = static_cast<const AOVRecord*>(indexed->GetCustomData(1, LWAOV_DATATYPE));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDisplayName().ToUtf8(), "Z");

    // Set takes the ids in order; ids past the slots and other values are left out.
    BaseContainer list;
    // The entries are added out of order on purpose. Id 2 comes before id 7 in the result, id 98
    // lies past the last index 96, and id 3 holds a number, so two records remain and close up
    // into the first slots.
    list.Set(7, kx::MakeCustomDataVariant(LWAOV_DATATYPE, Named(5, "Seven")));
    list.Set(2, kx::MakeCustomDataVariant(LWAOV_DATATYPE, Named(1, "Two")));
    list.Set(98, kx::MakeCustomDataVariant(LWAOV_DATATYPE, Named(1, "Far")));
    list.SetInt32(3, 1);
    BaseContainer set;
    set.SetInt32(AOVEXCHANGE_ACTION, AOVEXCHANGE_SET);
    set.SetContainer(AOVEXCHANGE_LIST, list);
    ASSERT_TRUE(HandleAOVExchangeMessage(settings, set));
    EXPECT_EQ(Names(ReadAOVList(settings)), (std::vector<std::string>{"Two", "Seven"}));
    EXPECT_EQ(settings.GetInt32(RS_AOV_COUNT), 2);

    // Neither a list entry of the wrong kind nor an unknown action may change the settings. The
    // size of 2 checked afterwards is that of the list set before.
    BaseContainer notAList;
    notAList.SetInt32(AOVEXCHANGE_ACTION, AOVEXCHANGE_SET);
    notAList.SetInt32(AOVEXCHANGE_LIST, 4);
    EXPECT_FALSE(HandleAOVExchangeMessage(settings, notAList));
    BaseContainer other;
    other.SetInt32(AOVEXCHANGE_ACTION, 3);
    EXPECT_FALSE(HandleAOVExchangeMessage(settings, other));
    EXPECT_EQ(ReadAOVList(settings).size(), 2u);

    std::map<Int32, Int32> counts;
    ASSERT_TRUE(WriteAOVList(settings, AOVList{Named(5, "a"), Named(1, "b"), Named(5, "c")}));
    CollectAOVTypeIds(settings, counts);
    // The map goes from type to number of records: type 1 occurs once, type 5 twice.
    EXPECT_EQ(counts, (std::map<Int32, Int32>{{1, 1}, {5, 2}}));
}

TEST_F(AOVListTest, RenderingModeAndDenoiseEngine)
{
    // The interactive flag selects which of the two mode fields is used, 0 being progressive and 1
    // bucket. Engines 1 and 2 need buckets: the first row is progressive and yields 0, and the
    // forced flag in the second turns the same settings into 1. Engine 3 works in either mode.
    struct Case {
        const char* what;
        bool denoise;
        Int32 engine, interactiveMode, finalMode, renderingEngine;
        bool deep, interactive, forced;
        Int32 expect;
    } cases[] = {
        {"progressive IPR with Altus", true, 1, 0, 1, 0, false, true, false, 0},
        {"forced IPR with Altus", true, 1, 0, 1, 0, false, true, true, 1},
        {"bucket IPR with Altus dual", true, 2, 1, 1, 0, false, true, false, 2},
        {"final bucket render", true, 1, 0, 1, 0, false, false, false, 1},
        {"final progressive render", true, 2, 0, 0, 0, false, false, false, 0},
        {"OptiX needs no buckets", true, 3, 0, 0, 0, false, true, false, 3},
        {"denoising off", false, 3, 1, 1, 0, false, false, false, 0},
        {"another rendering engine", true, 3, 1, 1, 2, false, false, false, 0},
        {"final deep output", true, 3, 1, 1, 0, true, false, false, 0},
        {"deep output in an IPR", true, 3, 1, 1, 0, true, true, false, 3},
        {"an unknown engine", true, 7, 1, 1, 0, false, false, true, 0},
    };
    for (const Case& c : cases) {
        BaseContainer s;
        s.SetBool(RS_DENOISE, c.denoise);
        s.SetInt32(RS_DENOISE_ENGINE, c.engine);
        s.SetInt32(RS_RENDERMODE_INTERACTIVE, c.interactiveMode);
        s.SetInt32(RS_RENDERMODE_FINAL, c.finalMode);
        s.SetInt32(RS_RENDERING_ENGINE, c.renderingEngine);
        // Both switches are set, because deep output counts only together with Multi-Part output.
        // It rules out denoising in final renders, not in interactive ones.
        s.SetBool(RS_AOV_MULTIPART, c.deep);
        s.SetBool(RS_DEEP_OUTPUT, c.deep);
        EXPECT_EQ(GetDenoiseEngineForRender(&s, c.interactive, c.forced), c.expect) << c.what;
    }
    BaseContainer s;
    s.SetBool(RS_DENOISE, true);
    s.SetInt32(RS_DENOISE_ENGINE, 3);
    EXPECT_EQ(GetDenoiseEngine(&s), 3);
    EXPECT_EQ(GetDefaultDenoiseEngine(), 3);
    EXPECT_EQ(GetDenoiseEngineForRender(nullptr, false, false), 0);

    // Without the GPU platform, OptiX is not there.
    LWTest_SetGPUComputePlatforms({1, 2});
    EXPECT_FALSE(IsGPUComputePlatformAvailable(0));
    EXPECT_TRUE(IsGPUComputePlatformAvailable(2));
    EXPECT_EQ(GetDefaultDenoiseEngine(), 1);
    // A stored choice that is not available gives 0 and is not replaced by the default. Only when
    // the setting is missing does the default step in, which is 1 once engine 3 is gone.
    EXPECT_EQ(GetDenoiseEngine(&s), 0);
    EXPECT_EQ(GetDenoiseEngineForRender(&s, false, false), 0);
    s.Remove(RS_DENOISE_ENGINE);
    EXPECT_EQ(GetDenoiseEngine(&s), 1) << "the default engine";

    // Without a container the mode is 1 even for an interactive render. An empty one gives 0 for
    // interactive and 1 for final renders, and the forced flag leads to 1.
    EXPECT_EQ(GetRenderingMode(nullptr, true, false), 1);
    BaseContainer empty;
    EXPECT_EQ(GetRenderingMode(&empty, true, false), 0);
    EXPECT_EQ(GetRenderingMode(&empty, false, false), 1);
    EXPECT_EQ(GetRenderingMode(&empty, true, true), 1);
    EXPECT_EQ(GetDocumentRenderingMode(&doc(), true, false), 0);
    // Until here the document was asked without the renderer's settings and answered like an empty
    // container. Renderer() creates them, so the next call reads a stored mode.
    Renderer().SetInt32(RS_RENDERMODE_INTERACTIVE, 1);
    EXPECT_EQ(GetDocumentRenderingMode(&doc(), true, false), 1);
    EXPECT_EQ(GetDocumentRenderingMode(nullptr, false, false), 1);

    EXPECT_FALSE(IsDeepOutputEnabled(nullptr));
    empty.SetBool(RS_DEEP_OUTPUT, true);
    EXPECT_FALSE(IsDeepOutputEnabled(&empty)) << "deep output needs Multi-Part output";
    EXPECT_FALSE(AreAOVsEnabled(&empty));
    // Other tests switch AOVs on with mode 1; mode 2 counts as on too, and a container without a
    // mode as off.
    empty.SetInt32(RS_AOV_MODE, 2);
    EXPECT_TRUE(AreAOVsEnabled(&empty));
}

TEST_F(AOVListTest, FrameNumbersOfOutputFiles)
{
    // Schemes 0 to 6 are the known ones. The last two rows, 9 and -1, lie outside and get the same
    // "." and four digits as schemes 2 and 6.
    struct Case {
        Int32 scheme;
        const char* separator;
        Int32 digits;
    } cases[] = {{0, "", 4}, {1, "", 4}, {2, ".", 4}, {3, "", 3}, {4, "", 3},
                 {5, ".", 3}, {6, ".", 4}, {9, ".", 4}, {-1, ".", 4}};
    for (const Case& c : cases) {
        // Both outputs start with values that no row expects, so a scheme that leaves one of them
        // unset is noticed.
        HostString separator("x");
        Int32 digits = 0;
        GetFrameNumberFormat(c.scheme, separator, digits);
        EXPECT_EQ(separator.ToUtf8(), c.separator) << c.scheme;
        EXPECT_EQ(digits, c.digits) << c.scheme;
    }

    BaseContainer rs;
    rs.SetInt32(5020, 24);
    EXPECT_TRUE(CheckOutputFrame(&rs, HostTime{0, 1}));
    rs.SetInt32(5016, 1); // the current frame only
    // With 24 stored under 5020, 1/24 s falls on frame 1 and passes. 1/48 s lies halfway between
    // two frames and 0 s is frame 0, and both are refused.
    EXPECT_FALSE(CheckOutputFrame(&rs, HostTime{0, 1}));
    EXPECT_FALSE(CheckOutputFrame(&rs, HostTime{1, 48}));
    EXPECT_TRUE(CheckOutputFrame(&rs, HostTime{1, 24}));
    // Render data without a frame rate take the host's 30: 1/30 s is frame 1.
    BaseContainer noRate;
    noRate.SetInt32(5016, 1);
    EXPECT_TRUE(CheckOutputFrame(&noRate, HostTime{1, 30}));
    // At 30 frames a second 1/60 s is half a frame, so it is refused like 1/48 s above.
    EXPECT_FALSE(CheckOutputFrame(&noRate, HostTime{1, 60}));
}

TEST_F(AOVListTest, NewNamesAreUnique)
{
    // A taken name gets a space and a number, counted up until nothing in the list matches: with
    // "Z 2", "Z 1" and "Z" present the result is "Z 3". A number directly behind letters is raised
    // in place, "Z9" to "Z10", while a name of digits only is treated as a whole and becomes "123
    // 1".
    struct Case {
        std::vector<const char*> list;
        const char* added;
        const char* expect;
    } cases[] = {
        {{"Z", "Z 1"}, "Z", "Z 2"},
        {{"Z 1", "Z"}, "Z", "Z 2"}, // a later entry holding the new name is seen as well
        {{"Z 2", "Z 1", "Z"}, "Z", "Z 3"},
        {{"Diffuse"}, "Key", "Key"},
        {{"Z9"}, "Z9", "Z10"},
        {{"123"}, "123", "123 1"},
        {{}, "Z", "Z"},
    };
    for (const Case& c : cases) {
        AOVList list;
        for (const char* n : c.list)
            list.push_back(Named(1, n));
        BaseContainer settings;
        ASSERT_TRUE(WriteAOVList(settings, list));
        AOVRecord added = Named(1, c.added);
        added.MakeNameUnique(settings);
        EXPECT_EQ(added.GetDisplayName().ToUtf8(), c.expect) << c.added;
    }
    // An unnamed AOV is compared by its type's name and keeps its empty name when that is free.
    BaseContainer settings;
    ASSERT_TRUE(WriteAOVList(settings, AOVList{Named(5, "Key")}));
    AOVRecord unnamed = Named(1, "");
    unnamed.MakeNameUnique(settings);
    EXPECT_TRUE(unnamed.name.IsEmpty());
    // The list now holds an unnamed record of the same type, which displays as "Z". The clash
    // makes the call write a name, "Z 1", into the field that was empty before.
    ASSERT_TRUE(WriteAOVList(settings, AOVList{Named(1, "")}));
    unnamed.MakeNameUnique(settings);
    EXPECT_EQ(unnamed.name.ToUtf8(), "Z 1");
}

TEST_F(AOVListTest, PostEffectsMultiPass)
{
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Lorvane");
    doc().SetActiveRenderSettings(rs);
    // Nothing without the Multi-Pass switch.
    EnsurePostEffectsMultiPass(&doc());
    EXPECT_EQ(rs->GetFirstMultipass(), nullptr);
    EXPECT_TRUE(rs->Messages().empty());

    // Storing the switch is what counts, even as false: the first call found no such entry and
    // left the settings alone, whereas this one turns it on.
    rs->GetDataInstance()->SetBool(RDATA_MULTIPASS_ENABLE, false);
    rs->AddMultipass(7);
    EnsurePostEffectsMultiPass(&doc());
    EXPECT_TRUE(rs->GetDataInstance()->GetBool(RDATA_MULTIPASS_ENABLE));
    HostMultipass* entry = FindMultipassEntry(rs, MULTIPASS_POSTEFFECTS);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(rs->GetFirstMultipass()->GetNext(), entry) << "appended behind the user's passes";
    // One update covers both changes, the switch and the new entry. The number of messages is used
    // below to tell whether a call changed anything.
    EXPECT_EQ(rs->Messages(), (std::vector<Int32>{MSG_UPDATE}));

    // Already set up: no update.
    EnsurePostEffectsMultiPass(&doc());
    EXPECT_EQ(rs->Messages().size(), 1u);
    // A switched-off entry is switched on again.
    entry->SetBits(entry->GetBits() | BIT_DISABLED);
    EnsurePostEffectsMultiPass(&doc());
    EXPECT_EQ(entry->GetBits() & BIT_DISABLED, 0u);
    EXPECT_EQ(rs->Messages().size(), 2u);
    // The entry is the same object as before, so it was switched on again and no second one was
    // added.
    EXPECT_EQ(FindMultipassEntry(rs, MULTIPASS_POSTEFFECTS), entry);

    EnsurePostEffectsMultiPass(nullptr);
    BaseVideoPost* vp = GetRendererSettingsEnsuringMultiPass(&doc());
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->GetType(), ID_RENDERER_VIDEOPOST);
    // A second call must return the existing video post instead of adding another.
    EXPECT_EQ(GetRendererSettingsEnsuringMultiPass(&doc()), vp);
}

TEST_F(AOVListTest, CryptomatteNamesAndActiveTypes)
{
    AOVRecord byAttribute = Named(42, "Assets");
    byAttribute.cryptomatteType = 3;
    byAttribute.cryptomatteAttribute = HostString("asset");
    // The copy keeps the name "Assets", so the attribute "hidden" is what would give it away if a
    // record without any output were collected.
    AOVRecord noOutput = byAttribute;
    noOutput.cryptomatteAttribute = HostString("hidden");
    noOutput.directOutput = false;
    noOutput.multiPassOutput = false;
    AOVRecord byMaterial = Named(42, "Materials");
    // Type 1 does not take its names from an attribute, so "material" must not be collected even
    // though the field is filled.
    byMaterial.cryptomatteType = 1;
    byMaterial.cryptomatteAttribute = HostString("material");
    AOVRecord disabled = Named(5, "Off");
    disabled.enabled = false;
    BaseContainer settings;
    ASSERT_TRUE(WriteAOVList(settings, AOVList{byAttribute, noOutput, byMaterial, disabled, Named(1, "")}));

    // The stale entries here and in the map show that both functions empty their result first,
    // also when AOVs are off and they have nothing to add.
    std::set<std::string> names{"stale"};
    CollectCryptomatteAttributeNames(settings, names);
    EXPECT_TRUE(names.empty()) << "AOVs are off";
    std::map<std::string, Int32> types{{"stale", 1}};
    CollectActiveAOVTypes(settings, types);
    EXPECT_TRUE(types.empty());

    settings.SetInt32(RS_AOV_MODE, 1);
    CollectCryptomatteAttributeNames(settings, names);
    EXPECT_EQ(names, (std::set<std::string>{"asset"}));
    CollectActiveAOVTypes(settings, types);
    // The keys are display names, hence "Z" for the unnamed record. The disabled record "Off" is
    // left out.
    EXPECT_EQ(types, (std::map<std::string, Int32>{{"Assets", 42}, {"Materials", 42}, {"Z", 1}}));
}

TEST_F(AOVListTest, LightGroupExpansionOfTheList)
{
    auto loaded = LoadFixture("scene.kxd");
    ASSERT_NE(loaded, nullptr);
    std::set<std::string> groups{"stale"};
    CollectLightGroupNames(groups, loaded.get());
    EXPECT_EQ(groups, (std::set<std::string>{"fill", "key", "rim"})) << "lights below other objects count";

    AOVRecord diffuse = Named(5, "Diffuse");
    // Mode 2 yields one copy for the lights outside the selection, followed by one for each
    // selected group. The names are separated by line breaks, and "unused" gives no copy because
    // the document has no such group.
    diffuse.lightGroupMode = 2;
    diffuse.lightGroups = HostString("key\nrim\nunused\n");
    AOVRecord all = Named(8, "");
    // Mode 1 keeps the record for all lights and adds copies for the groups, here all three of the
    // document in sorted order.
    all.lightGroupMode = 1;
    all.allLightGroups = true;
    AOVRecord none = Named(9, "SSS");
    none.lightGroupMode = 0; // nothing selected, no copy for all lights
    AOVList list{Named(38, "Beauty"), diffuse, all, none, Named(1, "")};
    // Five records become nine: Beauty stays one, Diffuse gives three, the Specular record four,
    // "SSS" none, and the last stays one. The expansion works in place, so the indices below refer
    // to the new list.
    list.ExpandLightGroups(loaded.get());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Beauty", "Diffuse_other", "Diffuse_key", "Diffuse_rim",
                                                      "SpecularLighting", "SpecularLighting_fill",
                                                      "SpecularLighting_key", "SpecularLighting_rim", "Z"}));
    EXPECT_EQ(list[1].lightGroupName.ToUtf8(), "<other>");
    EXPECT_EQ(list[2].lightGroupName.ToUtf8(), "key");
    EXPECT_TRUE(list[4].lightGroupName.IsEmpty());
    EXPECT_TRUE(list[4].name.IsEmpty()) << "the copy for all lights keeps its name";
    EXPECT_EQ(list[3].lightGroups, diffuse.lightGroups) << "copies keep the record's settings";
}

// The document's AOV list survives saving and loading, older records read with their migrations,
// and expands to the output paths of its render settings.
TEST_F(AOVListTest, DocumentListRoundTripAndOutputPaths)
{
    auto loaded = LoadFixture("scene.kxd");
    ASSERT_NE(loaded, nullptr);
    AOVList list;
    GetDocumentAOVList(loaded.get(), list);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Beauty", "Diffuse", "Diffuse2", "Z", "Wood Custom", "Crypto",
                                                      "Position", "ObjID"}));
    const AOVRecord& level3 = list[6];
    EXPECT_EQ(level3.type, 0);
    EXPECT_EQ(level3.depthMode, 1) << "level 3: legacy depth normalisation";
    EXPECT_FALSE(level3.environmentRaysToBlack);
    EXPECT_EQ(level3.scale, Vector(0.5, 2.0, 4.0));
    const AOVRecord& level2 = list[7];
    EXPECT_TRUE(level2.multiPassOutput) << "level 2: always a Multi-Pass layer";
    EXPECT_EQ(level2.multiPassBitDepth, 1);
    EXPECT_TRUE(list[1].environmentRaysToBlack);
    EXPECT_EQ(list[4].secondaryRayVisibility, 3);
    // The link is resolved against a document, so it needs the one that the list came from.
    EXPECT_NE(list[4].GetLinkedMaterial(loaded.get()), nullptr);

    // Saved and loaded again, every record compares equal; the older ones are now level 9.
    const std::string text = kxhost::WriteDocumentText(*loaded);
    const std::regex level("\"level\"\\s*:\\s*([0-9]+)");
    // The light objects' file parameters carry their own level: count the records' ones.
    size_t stored = 0;
    // A match adds 1 when its number is 9. Eight matches for eight records mean that the older
    // levels were rewritten too.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), level); it != std::sregex_iterator(); ++it)
        stored += (*it)[1].str() == "9";
    EXPECT_EQ(stored, 8u);
    std::string error;
    auto again = kxhost::ReadDocumentText(text, "scene.kxd", error);
    ASSERT_NE(again, nullptr) << error;
    AOVList back;
    GetDocumentAOVList(again.get(), back);
    ASSERT_EQ(back.size(), list.size());
    // Compare returns 0 for equal records. The index is printed, since the migrated records are
    // the last two.
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(back[i].Compare(list[i]), 0) << i;

    HostRenderSettings* rs = again->GetActiveRenderSettings();
    ASSERT_NE(rs, nullptr);
    // With force set, a path is returned for a record without Direct output as well, as the first
    // two rows show for Beauty. "Diffuse2" ends in a digit, so an underscore keeps it apart from
    // the frame number 0012. The extension differs from record to record.
    struct Case {
        size_t index;
        bool force;
        const char* path;
    } cases[] = {
        {0, false, ""}, // no Direct output
        {0, true, "c:/out/scene_AOV_Beauty0012.exr"},
        {1, false, "c:/out/scene_AOV_Diffuse0012.exr"},
        {2, false, "c:/out/scene_AOV_Diffuse2_0012.exr"},
        {3, false, "c:/out/scene_AOV_Z0012.tif"},
        {4, false, "c:/out/scene_AOV_Wood Custom0012.png"},
        {5, false, "c:/out/scene_AOV_Crypto0012.exr"},
        {6, false, "c:/out/scene_AOV_Position0012.exr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(back[c.index].GetOutputPath(rs, c.force).ToUtf8(), c.path) << c.index;

    // The renaming through the light groups reaches the paths.
    AOVList expanded = back;
    expanded.ExpandLightGroups(again.get());
    // The guard must be fatal because index 2 is used next. Beauty is 0, the first copy of Diffuse
    // is 1 and "Diffuse_key" is 2.
    ASSERT_GT(expanded.size(), 3u);
    EXPECT_EQ(expanded[2].GetOutputPath(rs, false).ToUtf8(), "c:/out/scene_AOV_Diffuse_key0012.exr");

    // The Multi-Part file: only while Multi-Part output is on (or asked for by force).
    EXPECT_TRUE(GetDirectAOVOutputPath(rs, false).IsEmpty());
    EXPECT_EQ(GetDirectAOVOutputPath(rs, true).ToUtf8(), "c:/out/scene_AOV0012.exr");
    BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
    // The switch is changed in the live container behind rs, so the same calls now answer
    // differently. Cryptomatte still gets a file of its own.
    vp->GetDataInstance()->SetBool(RS_AOV_MULTIPART, true);
    EXPECT_EQ(GetDirectAOVOutputPath(rs, false).ToUtf8(), "c:/out/scene_AOV0012.exr");
    EXPECT_TRUE(back[1].GetOutputPath(rs, false).IsEmpty()) << "goes into the Multi-Part file";
    EXPECT_EQ(back[5].GetOutputPath(rs, false).ToUtf8(), "c:/out/scene_AOV_Crypto0012.exr");
}

namespace {

// The document opens before the module registers the AOV type, as kxhost opens --document; the
// third of its eight records is cut short, so the type's class refuses it and the host keeps it
// as stored data.
class AOVListUnreadableTest : public PluginFixture {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can use m_rs and
    // m_settings without checking them.
    void SetUp() override
    {
        PluginFixture::SetUp();
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/aov/unreadable_record.kxd",
                                              error))
            << error;
        BringUp();
        m_log.Attach();
        m_rs = host().ActiveDocument().GetActiveRenderSettings();
        ASSERT_NE(m_rs, nullptr);
        BaseVideoPost* vp = FindVideoPost(m_rs, ID_RENDERER_VIDEOPOST);
        ASSERT_NE(vp, nullptr);
        m_settings = vp->GetDataInstance();
    }

    // The slot 3104 is the third one. The result is null unless the host still holds the value in
    // its stored form, so a record that the type's class did read would not pass. It looks at this
    // slot only and does not follow the record when a write moves it.
    const CustomDataValue* Stored() const
    {
        const HostVariant* v = m_settings->Find(3104);
        const CustomDataValue* value = v ? v->GetAnyCustomData() : nullptr;
        return dynamic_cast<const kxhost::StoredCustomData*>(value) ? value : nullptr;
    }

    LogCapture m_log;
    HostRenderSettings* m_rs = nullptr;
    // Both pointers refer into the host's active document and own nothing, so they are valid only
    // while that document stays open.
    BaseContainer* m_settings = nullptr;
};

// The display names of the seven records that can be read. The unread one would stand between
// "Diffuse" and "Z".
const std::vector<std::string> kReadable{"Beauty", "Diffuse", "Z", "Crypto", "Reflection", "Position", "ObjID"};

} // namespace

TEST_F(AOVListUnreadableTest, RecordsBehindItAreRead)
{
    ASSERT_NE(Stored(), nullptr) << "the fixture's third record must stay unread";
    EXPECT_EQ(Names(ReadAOVList(*m_settings)), kReadable);
    // Checked right after a single read, so it shows that one pass over the slots logs the problem
    // once.
    EXPECT_EQ(m_log.Starting("AOV: slot 3104").size(), 1u) << "one line, naming the slot";
    EXPECT_EQ(CountAOVs(*m_settings), 7);

    std::set<std::string> names;
    CollectCryptomatteAttributeNames(*m_settings, names);
    // The Cryptomatte record lies behind the unread slot, so a search that stopped there would
    // find no name.
    EXPECT_EQ(names, (std::set<std::string>{"asset"}));
    EXPECT_EQ(GetDirectAOVOutputPath(m_rs, true).ToUtf8(), "D:/out/aovs0000.exr");
}

TEST_F(AOVListUnreadableTest, WritesKeepTheUnreadSlot)
{
    // The pointer is kept so that the later checks compare identity: the value itself has to
    // survive the writes, not merely something equal to it.
    const CustomDataValue* stored = Stored();
    ASSERT_NE(stored, nullptr);

    // A script's exchange: get, then set the same list.
    BaseContainer get;
    get.SetInt32(AOVEXCHANGE_ACTION, AOVEXCHANGE_GET);
    ASSERT_TRUE(HandleAOVExchangeMessage(*m_settings, get));
    ASSERT_NE(get.GetContainer(AOVEXCHANGE_LIST), nullptr);
    // The unread record is not handed to the script, so the list that comes back cannot contain
    // it. The write has to preserve it from the settings alone.
    EXPECT_EQ(get.GetContainer(AOVEXCHANGE_LIST)->Size(), 7u);
    BaseContainer set;
    set.SetInt32(AOVEXCHANGE_ACTION, AOVEXCHANGE_SET);
    set.SetContainer(AOVEXCHANGE_LIST, *get.GetContainer(AOVEXCHANGE_LIST));
    ASSERT_TRUE(HandleAOVExchangeMessage(*m_settings, set));
    EXPECT_EQ(Stored(), stored) << "the unread record stays in its slot";
    EXPECT_EQ(Names(ReadAOVList(*m_settings)), kReadable);
    // Seven records and the unread one fill 3102 to 3109, which gives the count of 8 and leaves
    // the slots from 3110 on empty.
    EXPECT_EQ(m_settings->GetInt32(RS_AOV_COUNT), 8);
    for (Int32 id = 3110; id <= 3198; ++id)
        EXPECT_FALSE(m_settings->Has(id)) << id;

    // A shorter list moves it down so that it stays reachable; it still takes a slot.
    ASSERT_TRUE(WriteAOVList(*m_settings, AOVList{Named(1, "Only")}));
    EXPECT_EQ(Names(ReadAOVList(*m_settings)), (std::vector<std::string>{"Only"}));
    // The single record takes 3102, so the unread one moves from 3104 to 3103. Stored() looks at
    // 3104 only, hence the direct lookup here.
    const HostVariant* moved = m_settings->Find(3103);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetAnyCustomData(), stored);
    EXPECT_FALSE(m_settings->Has(3104));
    EXPECT_EQ(m_settings->GetInt32(RS_AOV_COUNT), 2);
    // With it, 96 records fill every slot, and 97 do not fit.
    const BaseContainer before = *m_settings;
    // 97 records plus the unread one would need 98 slots. The refusal must leave the container as
    // it was, including the count.
    EXPECT_FALSE(WriteAOVList(*m_settings, Numbered(97)));
    EXPECT_EQ(*m_settings, before);
    ASSERT_TRUE(WriteAOVList(*m_settings, Numbered(96)));
    EXPECT_EQ(ReadAOVList(*m_settings).size(), 96u);
    // The unread record keeps 3103 and the new ones are laid around it: the first in 3102, the
    // other 95 from 3104 up to the last slot, 3198.
    ASSERT_TRUE(m_settings->Has(3103));
    EXPECT_EQ(m_settings->Find(3103)->GetAnyCustomData(), stored);
    EXPECT_TRUE(m_settings->Has(3198));

    // Saved, the document still holds the record as it was loaded.
    const std::string text = kxhost::WriteDocumentText(host().ActiveDocument());
    // The records just written are called "AOV 0" to "AOV 95", so the name found here is not one
    // of theirs.
    EXPECT_NE(text.find("\"Specular\""), std::string::npos);
}
