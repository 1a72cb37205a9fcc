/*
 * Checks how the output path of a directly written AOV is put together, from the picture path, the
 * frame format and the base name down to the finished string. The fixture fills one set of render
 * settings and one renderer video post; the tests edit these two containers and build the path
 * again, so within a test each expectation depends on the edits before it. Paths are tested at
 * three levels: the template expansion alone, the path read from render settings, and the path a
 * record or the Multi-Part file gets. The last tests cover the light groups of a record and the
 * tables of AOVChannelState, of which only the former need a document.
 */
#include "support/PluginFixture.h"

#include "AOVChannelState.h"
#include "AOVList.h"
#include "AOVOutputPath.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "base/RenderPath.h"

namespace {

class AOVOutputPathTest : public PluginFixture {
protected:
    void SetUp() override
    {
        // The base fixture and BringUp run first, because the code after them already works on the
        // active document.
        PluginFixture::SetUp();
        BringUp();
        kxhost::Document& d = host().ActiveDocument();
        d.SetFilePath("c:\\proj\\scene.kxd");
        d.SetTime(HostTime{1, 2});
        m_rs = d.AddRenderSettings("Lorvane");
        d.SetActiveRenderSettings(m_rs);
        BaseContainer& data = *m_rs->GetDataInstance();
        data.SetInt32(RDATA_FRAMERATE, 24); // frame 12
        data.SetInt32(RDATA_NAMEFORMAT, 0);
        data.SetBool(RDATA_SAVEIMAGE, true);
        // Only the folder of this path reaches the results: c:\out\scene.png gives paths below
        // c:/out, with forward slashes and without scene.png.
        data.Set(RDATA_PATH, HostVariant(HostPath("c:\\out\\scene.png")));
        m_vp = m_rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        m_vp->GetDataInstance()->SetInt32(RS_AOV_MODE, 1);
        // The base name expands to scene_AOV here. Mode 1 above switches AOVs on; mode 0 leaves
        // only forced paths.
        m_vp->GetDataInstance()->Set(RS_AOV_DIRECT_PATH, HostVariant(HostPath("$prj_AOV")));
    }

    // Calls the expansion with everything already resolved: frame 12, base name scene_AOV, an
    // empty frame separator and four digits. Differences between results therefore come from the
    // template, folder, bake id, pass or limit, not from the name format in the render settings.
    std::string Expand(const char* pathTemplate, const char* folder, const char* bakeId = "", bool limit = true,
                       const char* pass = "Diffuse")
    {
        RenderPathContext context(&host().ActiveDocument(), m_rs, m_vp->GetDataInstance(), 12);
        return ExpandAOVOutputPath(context, HostString(pathTemplate), HostString(folder), HostString("scene_AOV"),
                                   HostString("exr"), HostString(pass), HostString(bakeId), true, HostString(""), 4,
                                   limit)
            .ToUtf8();
    }

    // Both pointers are borrowed from the document and are not released by the fixture.
    kxhost::RenderSettings* m_rs = nullptr;
    kxhost::VideoPost* m_vp = nullptr;
};

// SetType comes first so that the defaults and rules of the type are in place before the name and
// the switch are set. The switch is needed because a new record has Direct output off.
AOVRecord Direct(Int32 type, const char* name)
{
    AOVRecord r;
    r.SetType(type);
    r.name = HostString(name);
    r.directOutput = true;
    return r;
}

} // namespace

// The steps share the same containers and are ordered: once the time is moved to frame 0 and image
// saving is turned off, the later paths lose their number and change their folder.
TEST_F(AOVOutputPathTest, PathsOfTheRenderSettings)
{
    // Scheme 0 appends four digits, scheme 2 a dot and four digits, scheme 5 a dot and three. A
    // pass name ending in a digit gets an underscore when the scheme has no separator, since
    // Diffuse2 and 0012 would otherwise run together as Diffuse20012; with scheme 5 the dot
    // already parts them. Blanks around the pass name are cut, and the characters : and / become
    // underscores, so a pass name can't open a subfolder.
    struct Case {
        Int32 scheme;
        const char* pass;
        const char* path;
    } cases[] = {
        {0, "Diffuse", "c:/out/scene_AOV_Diffuse0012.exr"},
        {2, "Diffuse", "c:/out/scene_AOV_Diffuse.0012.exr"},
        {0, "Diffuse2", "c:/out/scene_AOV_Diffuse2_0012.exr"},
        {5, "Diffuse2", "c:/out/scene_AOV_Diffuse2.012.exr"},
        {0, " a:b/c ", "c:/out/scene_AOV_a_b_c0012.exr"},
    };
    for (const Case& c : cases) {
        m_rs->GetDataInstance()->SetInt32(RDATA_NAMEFORMAT, c.scheme);
        // The second argument is the record's Direct switch, the last one forces a path whatever
        // the switches say.
        HostString path = BuildAOVOutputPath(m_rs, true, HostString(c.pass), HostString(kDefaultAOVPathTemplate),
                                             HostString("exr"), false);
        EXPECT_EQ(path.ToUtf8(), c.path) << c.scheme << " " << c.pass;
    }
    m_rs->GetDataInstance()->SetInt32(RDATA_NAMEFORMAT, 0);

    // Render data without a frame rate take the host's 30 frames a second: 1/2 s is frame 15.
    m_rs->GetDataInstance()->Remove(RDATA_FRAMERATE);
    EXPECT_EQ(BuildAOVOutputPath(m_rs, true, HostString("Diffuse"), HostString(kDefaultAOVPathTemplate),
                                 HostString("exr"), false)
                  .ToUtf8(),
              "c:/out/scene_AOV_Diffuse0015.exr");
    // Back to 24, so that the half second is frame 12 again for the forced path below.
    m_rs->GetDataInstance()->SetInt32(RDATA_FRAMERATE, 24);

    // Without the Direct switch, or with AOVs off, only a forced path.
    EXPECT_TRUE(BuildAOVOutputPath(m_rs, false, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                   HostString("exr"), false)
                    .IsEmpty());
    m_vp->GetDataInstance()->SetInt32(RS_AOV_MODE, 0);
    EXPECT_TRUE(BuildAOVOutputPath(m_rs, true, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                   HostString("exr"), false)
                    .IsEmpty());
    // Forcing overrides both obstacles at once: the Direct switch is false and the mode is still
    // 0.
    EXPECT_EQ(BuildAOVOutputPath(m_rs, false, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                 HostString("exr"), true)
                  .ToUtf8(),
              "c:/out/scene_AOV_D0012.exr");
    // Forcing can't replace missing render settings; null gives an empty path.
    EXPECT_TRUE(BuildAOVOutputPath(nullptr, true, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                   HostString("exr"), true)
                    .IsEmpty());

    // Only the current frame, on frame 0: no frame number.
    m_rs->GetDataInstance()->SetInt32(RDATA_FRAMESEQUENCE, 1);
    // The time stays at 0 for the rest of the test, which is why the Multi-Pass path further down
    // has no number either.
    host().ActiveDocument().SetTime(HostTime{0, 1});
    EXPECT_EQ(BuildAOVOutputPath(m_rs, true, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                 HostString("exr"), true)
                  .ToUtf8(),
              "c:/out/scene_AOV_D.exr");

    // The Multi-Pass file's folder when no image is saved.
    m_rs->GetDataInstance()->SetBool(RDATA_SAVEIMAGE, false);
    // Neither a picture nor a Multi-Pass file is saved at this point, so there is no folder to
    // take, although RDATA_PATH is still set.
    EXPECT_EQ(ReadOutputPathSetting(m_rs).ToUtf8(), "");
    m_rs->GetDataInstance()->SetBool(RDATA_MULTIPASS_SAVEIMAGE, true);
    m_rs->GetDataInstance()->Set(RDATA_MULTIPASS_FILENAME, HostVariant(HostPath("d:\\passes\\mp.exr")));
    // The setting comes back as a bare folder with its backslashes; they turn into slashes only
    // when the full path is built.
    EXPECT_EQ(ReadOutputPathSetting(m_rs).ToUtf8(), "d:\\passes");
    EXPECT_EQ(BuildAOVOutputPath(m_rs, true, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                 HostString("exr"), true)
                  .ToUtf8(),
              "d:/passes/scene_AOV_D.exr");

    HostString separator;
    Int32 digits = 0;
    // Scheme 3 means three digits without a separator, so frame 12 would be written as 012.
    m_rs->GetDataInstance()->SetInt32(RDATA_NAMEFORMAT, 3);
    GetFrameNameFormat(m_rs, separator, digits);
    EXPECT_EQ(separator.ToUtf8(), "");
    EXPECT_EQ(digits, 3);
}

// The frame number and the extension are added behind the expanded template; no template names
// them.
TEST_F(AOVOutputPathTest, ExpansionOfTemplates)
{
    EXPECT_EQ(Expand(kDefaultAOVPathTemplate, ""), "scene_AOV_Diffuse0012.exr") << "no folder, no slash";
    // $filepath brings its own trailing slash, which is why templates put $filename directly
    // behind it. With an empty folder it expands to nothing, so the path doesn't start at the root
    // by accident.
    EXPECT_EQ(Expand(kDefaultAOVPathTemplate, "c:\\out\\"), "c:/out/scene_AOV_Diffuse0012.exr")
        << "a folder ending in a separator gets no second one";
    // A blank template gives no path at all, rather than a file named only by its frame number.
    EXPECT_EQ(Expand("   ", "c:\\out"), "");
    // The underscore behind $pass ends the token, so $pass_ isn't taken for a longer, unknown
    // name.
    EXPECT_EQ(Expand("$filepath$pass_$userpass", "c:\\out"), "c:/out/Diffuse_Diffuse0012.exr");

    // A bake id changes the default template only, blanks around it aside.
    EXPECT_EQ(Expand(kDefaultAOVPathTemplate, "c:\\out", "b7"), "c:/out/scene_AOV_b7_Diffuse0012.exr");
    EXPECT_EQ(Expand(" $filepath$filename_$pass ", "c:\\out", "b7"), "c:/out/scene_AOV_b7_Diffuse0012.exr");
    // The hyphen makes this a template of the user's own, so the bake id b7 is left out unless the
    // template asks for it with $bakeid, as the next one does.
    EXPECT_EQ(Expand("$filepath$filename-$pass", "c:\\out", "b7"), "c:/out/scene_AOV-Diffuse0012.exr");
    EXPECT_EQ(Expand("$filepath$bakeid/$pass", "c:\\out", "b7"), "c:/out/b7/Diffuse0012.exr");

    // 261 bytes are too many for the file writers, unless the limit is off.
    const std::string folder = "c:\\" + std::string(261 - std::string("c:/").size() - std::string("/x0012.exr").size(), 'f');
    const std::string full = Expand("$filepath$pass", folder.c_str(), "", false, "x");
    EXPECT_EQ(full.size(), 261u);
    // A path over the limit comes back empty, not cut short, so callers have to handle the empty
    // string.
    EXPECT_EQ(Expand("$filepath$pass", folder.c_str(), "", true, "x"), "");
    const std::string shorter = folder.substr(0, folder.size() - 1);
    // One letter less gives 260 bytes, the longest path that passes.
    EXPECT_EQ(Expand("$filepath$pass", shorter.c_str(), "", true, "x").size(), 260u);
}

// The picture's folder may be a root, and the base name may carry a folder of its own.
TEST_F(AOVOutputPathTest, RootFoldersAndAbsoluteBaseNames)
{
    // A root folder already ends in its slash, so /scene.png must not lead to //scene_AOV. An
    // absolute base name replaces the picture's folder, with a drive letter or with a leading
    // slash alike; a relative one such as sub\aovs is appended to it.
    struct Case {
        const char* picture;
        const char* baseName;
        const char* path;
    } cases[] = {
        {"/scene.png", "$prj_AOV", "/scene_AOV_D0012.exr"},
        {"\\scene.png", "$prj_AOV", "/scene_AOV_D0012.exr"},
        {"D:\\scene.png", "$prj_AOV", "D:/scene_AOV_D0012.exr"},
        {"D:\\out\\scene.png", "D:\\out\\aovs", "D:/out/aovs_D0012.exr"},
        {"D:\\out\\scene.png", "/mnt/aovs", "/mnt/aovs_D0012.exr"},
        {"D:\\out\\scene.png", "sub\\aovs", "D:/out/sub/aovs_D0012.exr"},
    };
    BaseContainer& data = *m_rs->GetDataInstance();
    for (const Case& c : cases) {
        data.Set(RDATA_PATH, HostVariant(HostPath(c.picture)));
        m_vp->GetDataInstance()->Set(RS_AOV_DIRECT_PATH, HostVariant(HostPath(c.baseName)));
        EXPECT_EQ(BuildAOVOutputPath(m_rs, true, HostString("D"), HostString(kDefaultAOVPathTemplate),
                                     HostString("exr"), false)
                      .ToUtf8(),
                  c.path)
            << c.picture << " " << c.baseName;
    }
    // The Multi-Part file takes the same folder.
    ASSERT_TRUE(WriteAOVList(*m_vp->GetDataInstance(), AOVList{Direct(1, "Z")}));
    // The loop left its last picture and base name behind, so both are set again before the
    // Multi-Part path is read.
    data.Set(RDATA_PATH, HostVariant(HostPath("/scene.png")));
    m_vp->GetDataInstance()->Set(RS_AOV_DIRECT_PATH, HostVariant(HostPath("$prj_AOV")));
    // The Multi-Part file holds several passes, so its name has the base name and the frame but no
    // pass.
    EXPECT_EQ(GetDirectAOVOutputPath(m_rs, true).ToUtf8(), "/scene_AOV0012.exr");
}

TEST_F(AOVOutputPathTest, RecordPathsAndTheMultiPartFile)
{
    // File type 4 is jpg for other passes, yet a Cryptomatte is still written as exr.
    AOVRecord crypto = Direct(42, "Crypto");
    crypto.fileType = 4;
    EXPECT_EQ(crypto.GetOutputPath(m_rs, false).ToUtf8(), "c:/out/scene_AOV_Crypto0012.exr");
    AOVRecord diffuse = Direct(5, "Diffuse");
    diffuse.fileType = 1;
    EXPECT_EQ(diffuse.GetOutputPath(m_rs, false).ToUtf8(), "c:/out/scene_AOV_Diffuse0012.tif");

    m_vp->GetDataInstance()->SetBool(RS_AOV_MULTIPART, true);
    // With Multi-Part on, an ordinary record goes into the shared file and has no path of its own
    // unless it is forced. A Cryptomatte keeps its separate file, as checked below.
    EXPECT_TRUE(diffuse.GetOutputPath(m_rs, false).IsEmpty());
    EXPECT_EQ(diffuse.GetOutputPath(m_rs, true).ToUtf8(), "c:/out/scene_AOV_Diffuse0012.tif");
    EXPECT_EQ(crypto.GetOutputPath(m_rs, false).ToUtf8(), "c:/out/scene_AOV_Crypto0012.exr");

    // The record's own parameter: the path for the active render settings.
    HostVariant v;
    Int32 flags = 0;
    // GetParameter takes no render settings, so this works only because SetUp made m_rs the active
    // ones.
    ASSERT_TRUE(crypto.GetParameter(DescriptionId(AOV_OUTPUT_PATH), v, flags));
    EXPECT_EQ(v.GetString().ToUtf8(), "c:/out/scene_AOV_Crypto0012.exr");

    BaseContainer& vp = *m_vp->GetDataInstance();
    // The shared file has a path only if the list holds an AOV that is enabled, has Direct output
    // and is no Cryptomatte. The last case shows that one such record is enough.
    struct Case {
        const char* what;
        AOVList list;
        const char* path;
    } cases[] = {
        {"only a Cryptomatte", AOVList{crypto}, ""},
        {"only disabled", AOVList{[&] { AOVRecord r = diffuse; r.enabled = false; return r; }()}, ""},
        {"no Direct output", AOVList{[&] { AOVRecord r = diffuse; r.directOutput = false; return r; }()}, ""},
        {"one Direct AOV", AOVList{crypto, diffuse}, "c:/out/scene_AOV0012.exr"},
    };
    for (const Case& c : cases) {
        // GetDirectAOVOutputPath reads the list from the video post's container, so it has to be
        // written there first.
        ASSERT_TRUE(WriteAOVList(vp, c.list));
        EXPECT_EQ(GetDirectAOVOutputPath(m_rs, false).ToUtf8(), c.path) << c.what;
    }
    EXPECT_TRUE(GetDirectAOVOutputPath(nullptr, true).IsEmpty());
}

TEST_F(AOVOutputPathTest, LightGroupsOfARecord)
{
    AOVRecord r;
    // Names are separated by line breaks, and the last one needs none behind it. Each line is
    // trimmed, empty lines are dropped, and the set merges names that are equal after trimming, as
    // in the third case.
    struct Case {
        const char* text;
        std::set<std::string> groups;
    } cases[] = {
        {"key\n\nrim\n", {"key", "rim"}},
        {"key\nrim", {"key", "rim"}},
        {" key \nkey\n", {"key"}},
        {"key\n\n", {"key"}},
        {"key\n  \n", {"key"}},
        {"key\n ", {"key"}},
        {"\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        r.lightGroups = HostString(c.text);
        std::set<std::string> groups;
        r.GetLightGroups(groups);
        EXPECT_EQ(groups, c.groups) << c.text;
    }
    // Names are trimmed as they are written, each followed by a line break. They are not sorted
    // again afterwards, so b stays before a.
    r.SetLightGroups({" b", "a"});
    EXPECT_EQ(r.lightGroups.ToUtf8(), "b\na\n");

    // Without light groups in the document, or for a type without them: no copies.
    AOVRecord depth;
    depth.SetType(1);
    // The list starts with an entry to show that the call empties it even when it returns false.
    std::vector<AOVRecord> out{depth};
    EXPECT_FALSE(depth.ExpandLightGroups(&host().ActiveDocument(), out));
    EXPECT_TRUE(out.empty());
    AOVRecord diffuse = Direct(5, "Diffuse");
    diffuse.lightGroupMode = 0;
    diffuse.lightGroups = HostString("key\n");
    // True with an empty list means that the record does split by light group but no copy came out
    // of it; false means that it doesn't split at all. Callers need both results to tell the cases
    // apart.
    EXPECT_TRUE(diffuse.ExpandLightGroups(&host().ActiveDocument(), out));
    EXPECT_TRUE(out.empty()) << "a selected group that no light carries";

    kxhost::Object* light = host().ActiveDocument().AddObject(1036751, "Key");
    ASSERT_NE(light, nullptr);
    // Parameter 10027 of the light holds its group name. The copies are named after this value,
    // key, and not after the object's name, Key.
    light->GetDataInstance()->SetString(10027, HostString("key"));
    host().ActiveDocument().AddObject(1036751, "Rim")->GetDataInstance()->SetString(10027, HostString("rim"));
    ASSERT_TRUE(diffuse.ExpandLightGroups(&host().ActiveDocument(), out));
    // Only key is selected, so the rim light adds no copy.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].name.ToUtf8(), "Diffuse_key");
    // With this switch the groups come from the lights in the document, so the record's own list
    // can be empty.
    diffuse.allLightGroups = true;
    diffuse.lightGroups = HostString();
    ASSERT_TRUE(diffuse.ExpandLightGroups(&host().ActiveDocument(), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].name.ToUtf8(), "Diffuse_rim");
    EXPECT_EQ(out[1].lightGroupName.ToUtf8(), "rim");
}

// Clear empties the names, failures and channel counts but leaves sinkCounts alone; Reset zeroes
// both sets of counters.
TEST(AOVChannelStateValue, ClearKeepsTheSinkCounts)
{
    AOVChannelState state;
    state.sinkCounts[AOVCOUNT_DEPTH] = 2;
    state.channelCounts[AOVCOUNT_MATERIALAOV] = 3;
    state.AddName(HostString("Diffuse"), 4, 111, 1);
    state.AddName(HostString("Z"), 7, 100, 2);
    state.singleTypeNames.insert("DIRECTLIGHTING_DIFFUSE");
    state.failedAOVs.insert(5);

    ASSERT_NE(state.FindName(HostString("Diffuse")), nullptr);
    EXPECT_EQ(state.FindName(HostString("Diffuse"))->hostLayerIndex, 1);
    // Names are matched with their case.
    EXPECT_EQ(state.FindName(HostString("diffuse")), nullptr);
    ASSERT_NE(state.FindByLayerNumber(7), nullptr);
    EXPECT_EQ(state.FindByLayerNumber(7)->name.ToUtf8(), "Z");
    EXPECT_EQ(state.FindByLayerNumber(8), nullptr);

    state.Clear();
    EXPECT_EQ(state.sinkCounts[AOVCOUNT_DEPTH], 2);
    EXPECT_EQ(state.channelCounts, AOVChannelState::Counters{});
    EXPECT_TRUE(state.names.empty() && state.singleTypeNames.empty() && state.failedAOVs.empty());
    // Clear has just zeroed this counter, so it is set again to give Reset something to do.
    state.channelCounts[AOVCOUNT_MAIN] = 1;
    state.Reset();
    EXPECT_EQ(state.sinkCounts, AOVChannelState::Counters{});
    EXPECT_EQ(state.channelCounts, AOVChannelState::Counters{});

    EXPECT_EQ(AOVCounterSlot(CHANNEL_OBJECTID), AOVCOUNT_OBJECTID);
    EXPECT_EQ(AOVCounterSlot(CHANNEL_MAIN), AOVCOUNT_MAIN);
    // CHANNEL_NONE has no counter of its own. The result is then AOVCOUNT_SLOTS, which has to be
    // checked for before it is used as an index.
    EXPECT_EQ(AOVCounterSlot(CHANNEL_NONE), AOVCOUNT_SLOTS);
}
