// The AOV editor in the attribute manager: sections, the gadgets shown for a type and file type,
// light groups, mixed values, link drops and stored records out of range.
#include "AOVEditorFixture.h"

#include "AOVEditor.h"
#include "AOVRecord.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "base/Utils.h"

#include <kx/description.h>
#include <kx/elements.h>
#include <kxhost/document.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Shows one or more AOV records in the attribute manager, edits them through gadget ids as a user
// would, and checks both what the gadgets show and what reaches the stored record. Records go in
// through Show, changes through UserSet, Click, a row toggle or a material drop, and results come
// back through Stored, Info and Shown. Checking both sides matters, because an edit can update the
// gadgets without the record or the other way round. Tests that show several records in turn close
// the attributes between them.
TEST_F(AOVEditor, ANewValueShowsItsHeaderAloneAndUnfoldsToTheTypeCombo)
{
    kxhost::DialogRef gui = Show({AOVRecord()});
    ASSERT_TRUE(gui);
    ASSERT_NE(Header(gui, 2030), nullptr);
    EXPECT_EQ(Header(gui, 2030)->GetTitle().ToUtf8(), GetResourceText(77).ToUtf8());
    EXPECT_FALSE(Header(gui, 2030)->IsOpen());
    EXPECT_FALSE(Shown(gui, 1005));

    // Counted just before the click, so that anything already on the undo list stays out of the
    // comparison.
    const size_t undo = host().ActiveDocument().UndoGroups().size();
    ASSERT_TRUE(gui.Click(2030));
    // The toggle is a value change of its own.
    EXPECT_EQ(host().ActiveDocument().UndoGroups().size(), undo + 1);
    // Header ids and section indices run in step: 2030 goes with sectionOpen[0] and 2031 with
    // sectionOpen[1].
    EXPECT_TRUE(Stored().sectionOpen[0]);
    ASSERT_TRUE(Shown(gui, 1005));
    const std::vector<Int32> types = EntryIds(gui.Info(1005));
    // The size is asserted first because the next two checks index the vector directly.
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], AOV_TYPE_BEAUTY);
    EXPECT_EQ(types[1], AOV_TYPE_CUSTOM_ID);
    // The combo offers one entry for each row of the type table, so a type added to the table has
    // to appear here too.
    EXPECT_EQ(types.size(), AOVTypeTable().size());
}

TEST_F(AOVEditor, ChoosingZOffersFloatDepthsAndGreysTheRangeWhileAutomatic)
{
    kxhost::DialogRef gui = Show({Typed(AOV_TYPE_NONE)});
    // Only the type is set here. The 32-bit depth and the depth flag checked below have to follow
    // from this one edit.
    ASSERT_TRUE(gui.UserSet(1005, HostVariant(Int32(AOV_TYPE_DEPTH))));
    EXPECT_EQ(Stored().type, AOV_TYPE_DEPTH);
    EXPECT_EQ(EntryIds(gui.Info(1031)), (std::vector<Int32>{AOV_BITS_FLOAT16, AOV_BITS_FLOAT32}));
    EXPECT_EQ(gui.Info(1031).value.value.GetInt32(), AOV_BITS_FLOAT32);
    ASSERT_TRUE(Shown(gui, 2009));
    EXPECT_TRUE(Stored().depthFlag);
    EXPECT_FALSE(gui.Info(1009).enabled);
    EXPECT_FALSE(gui.Info(1010).enabled);
    EXPECT_TRUE(gui.Info(1007).enabled);
    // Switching 1008 off is what frees 1009 and 1010. Gadget 1007 was enabled before that, so it
    // does not depend on the switch.
    ASSERT_TRUE(gui.UserSet(1008, HostVariant(false)));
    EXPECT_TRUE(gui.Info(1009).enabled);
    EXPECT_TRUE(gui.Info(1010).enabled);
    // The name field hints at the type's own name.
    EXPECT_EQ(gui.Info(1002).value.helpText.ToUtf8(), "Z");
}

TEST_F(AOVEditor, FileTypesValidateTheBitDepthAndShowTheirOwnSettings)
{
    AOVRecord r = Typed(AOV_TYPE_DIFFUSELIGHTING);
    // The record starts at 16-bit float so that the change to TIF has something to correct: the
    // stored depth must move to 8-bit integer in the same edit, with the combo showing it.
    r.bitDepth = AOV_BITS_FLOAT16;
    kxhost::DialogRef gui = Show({r});
    ASSERT_TRUE(gui.UserSet(1030, HostVariant(Int32(AOV_FILE_TIF))));
    EXPECT_EQ(Stored().bitDepth, AOV_BITS_INTEGER8);
    EXPECT_EQ(gui.Info(1031).value.value.GetInt32(), AOV_BITS_INTEGER8);
    EXPECT_EQ(EntryIds(gui.Info(1031)), (std::vector<Int32>{0, 1, 4}));
    EXPECT_EQ(EntryIds(gui.Info(1032)), (std::vector<Int32>{0, 1, 100, 101, 102, 103}));
    EXPECT_TRUE(Shown(gui, 2016) && Shown(gui, 2015) && Shown(gui, 2014));
    EXPECT_FALSE(Shown(gui, 2013) || Shown(gui, 2012));

    // From TIF to JPG, groups 2015 and 2016 must go and 2013 must appear, which shows that the old
    // file type's settings are taken away and not just added to.
    ASSERT_TRUE(gui.UserSet(1030, HostVariant(Int32(AOV_FILE_JPG))));
    EXPECT_FALSE(Shown(gui, 2016));
    EXPECT_FALSE(Shown(gui, 2015));
    EXPECT_TRUE(Shown(gui, 2013));
    EXPECT_TRUE(Shown(gui, 2017) && Shown(gui, 2018));
}

TEST_F(AOVEditor, SecondaryRayChoicesFollowTheTypeAndTheCore)
{
    struct Case {
        Int32 type;
        bool linkRow;
        size_t choices; // 0: the row is hidden
        bool environmentRow;
    };
    // Custom links a material and has all four choices; diffuse lighting two; a tint pass none;
    // emission leaves the environment setting out.
    for (const Case& c : {Case{AOV_TYPE_CUSTOM_ID, true, 4, true}, Case{AOV_TYPE_DIFFUSELIGHTING, false, 2, true},
                          Case{7, false, 0, false}, Case{17, false, 2, false}}) {
        // The manager is opened anew for each type, and the type is printed with a failure, since
        // the checks are the same for all four cases.
        kxhost::DialogRef gui = Show({Typed(c.type)});
        EXPECT_EQ(Shown(gui, 2006), c.linkRow) << c.type;
        EXPECT_EQ(Shown(gui, 2008), c.choices != 0) << c.type;
        // The entry count is compared only when the row shows. For a count of 0 the hidden row is
        // the whole expectation.
        if (c.choices) {
            EXPECT_EQ(gui.Info(1045).entries.size(), c.choices) << c.type;
        }
        EXPECT_EQ(Shown(gui, 2021), c.environmentRow) << c.type;
        kxhost::CloseAttributes();
    }
}

TEST_F(AOVEditor, CryptomatteHidesTheFileSettingsAndResolvesAnExrPath)
{
    AOVRecord r = Typed(AOV_TYPE_CRYPTOMATTE);
    // Set before the record is shown, so the check after Show proves that displaying a Cryptomatte
    // record does not clear the flag.
    r.multiPassOutput = true;
    kxhost::DialogRef gui = Show({r});
    EXPECT_TRUE(Stored().multiPassOutput);
    EXPECT_TRUE(Shown(gui, 2020));
    for (Int32 g : {2012, 2013, 2014, 2015, 2016, 2017, 2018})
        EXPECT_FALSE(Shown(gui, g)) << g;
    const std::string path = gui.Info(1036).value.value.GetString().ToUtf8();
    // Guards the substr below: for a path of three characters, size() - 4 would wrap to a huge
    // position and substr would throw.
    ASSERT_GE(path.size(), 4u);
    EXPECT_EQ(path.substr(path.size() - 4), ".exr");
    EXPECT_FALSE(gui.Info(1036).enabled);
    // The attribute field is for the attribute kind only.
    EXPECT_FALSE(gui.Info(1044).enabled);
    ASSERT_TRUE(gui.UserSet(1041, HostVariant(Int32(3))));
    EXPECT_TRUE(gui.Info(1044).enabled);
}

TEST_F(AOVEditor, AHeaderToggleTravelsWithTheValue)
{
    kxhost::DialogRef gui = Show({AOVRecord()});
    ASSERT_TRUE(gui.Click(2030));
    // The record starts without a type, and section 1 is looked for only once Depth is chosen. Its
    // body 2026 is open at that point, so the click on 2031 closes it.
    ASSERT_TRUE(gui.UserSet(1005, HostVariant(Int32(AOV_TYPE_DEPTH))));
    ASSERT_TRUE(Shown(gui, 2031));
    EXPECT_TRUE(Shown(gui, 2026));
    ASSERT_TRUE(gui.Click(2031));
    const AOVRecord stored = Stored();
    EXPECT_FALSE(stored.sectionOpen[1]);
    EXPECT_FALSE(Shown(gui, 2026));
    // The host gives the value back: the section stays closed.
    TriState value;
    value.Add(kx::MakeCustomDataVariant(LWAOV_DATATYPE, stored));
    // SetValue is called on the editor directly with the record just stored, whose sectionOpen[1]
    // is false. An editor that opened its sections again on each new value would fail here.
    ASSERT_TRUE(Editor(gui)->SetValue(value));
    EXPECT_FALSE(Header(gui, 2031)->IsOpen());
    EXPECT_FALSE(Shown(gui, 2026));
    // Light groups have no header for a type without them.
    EXPECT_FALSE(Shown(gui, 2032));
}

TEST_F(AOVEditor, LightGroupRowsFollowTheLightsAndTheSelection)
{
    AOVRecord r = Typed(AOV_TYPE_DIFFUSELIGHTING);
    // Names are stored one per line, each ended by a newline. Key and Rim are groups the lights
    // carry, while Gone belongs to no light.
    r.lightGroups = HostString("Key\nGone\n");
    kxhost::DialogRef gui = Show({r});
    ASSERT_TRUE(Shown(gui, 1039));
    auto* list = dynamic_cast<ListViewGui*>(gui.GuiObject(1039));
    ASSERT_NE(list, nullptr);
    // Turns each row into a check mark and its name, so one comparison covers order, state and
    // text. It reads the list anew on each call and can be used after every toggle.
    auto rows = [&] {
        std::vector<std::string> out;
        for (const BaseContainer& row : list->GetRows())
            out.push_back(std::string(row.GetBool(0) ? "[x] " : "[ ] ") + row.GetString(1).ToUtf8());
        return out;
    };
    // The expected label is built from resource 358 with # replaced by the name, so the test
    // follows the resource's wording.
    const std::string missing = [] {
        HostString t = GetResourceText(358);
        ReplaceAll(t, HostString("#"), HostString("Gone"));
        return t.ToUtf8();
    }();
    EXPECT_EQ(rows(), (std::vector<std::string>{"[x] Key", "[ ] Rim", "[x] " + missing}));
    EXPECT_TRUE(gui.Info(1039).enabled);

    // Unchecking a row takes its name out; the missing one stays listed.
    ASSERT_TRUE(kxhost::ToggleListViewRow(gui, 1039, 0));
    EXPECT_EQ(Stored().lightGroups.ToUtf8(), "Gone\n");
    EXPECT_EQ(rows(), (std::vector<std::string>{"[ ] Key", "[ ] Rim", "[x] " + missing}));
    ASSERT_TRUE(kxhost::ToggleListViewRow(gui, 1039, 1));
    // Rim was checked last but is stored before Gone: the string follows the order of the rows,
    // not that of the clicks.
    EXPECT_EQ(Stored().lightGroups.ToUtf8(), "Rim\nGone\n");

    ASSERT_TRUE(gui.UserSet(1038, HostVariant(true)));
    EXPECT_FALSE(gui.Info(1039).enabled);
    // A disabled list must refuse the toggle, not merely look grey.
    EXPECT_FALSE(kxhost::ToggleListViewRow(gui, 1039, 0));
}

TEST_F(AOVEditor, AMixedValueMarksEveryGadgetButTheFourThatShowOneRecord)
{
    // The two records differ only in name, yet nearly all gadgets must be marked as mixed. The
    // mark goes by the value as a whole, not field by field.
    AOVRecord a = Typed(AOV_TYPE_DEPTH), b = Typed(AOV_TYPE_DEPTH);
    b.name = HostString("other");
    kxhost::DialogRef gui = Show({a, b});
    ASSERT_TRUE(Editor(gui)->IsTristate());
    const std::vector<Int32> plain = {1007, 1008, 1045, 1046};
    for (Int32 id = 1001; id <= 1046; ++id) {
        // The link box, the list, the resolved path and the attribute label carry no value.
        if (id == 1003 || id == 1036 || id == 1039 || id == 1043 || !gui.Has(id))
            continue;
        // An id found in plain gives false, any other gives true, so a gadget added in this range
        // is expected to show mixed unless it is listed.
        const bool expectMixed = std::find(plain.begin(), plain.end(), id) == plain.end();
        EXPECT_EQ(gui.Info(id).value.tristate, expectMixed) << id;
    }
}

TEST_F(AOVEditor, OnlyAcceptedMaterialsAreTakenByTheLinkBox)
{
    kxhost::DialogRef gui = Show({Typed(AOV_TYPE_CUSTOM_ID)});
    RegisterGraphMaterial();
    kxhost::Document& doc = host().ActiveDocument();
    HostElement* graph = doc.AddMaterial(ID_GRAPH_MATERIAL, "Graph");
    HostElement* plain = doc.AddMaterial(Mmaterial, "Plain");
    HostElement* null = doc.AddObject(Onull, "Other");
    auto* box = dynamic_cast<LinkBoxGui*>(gui.GuiObject(1003));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(kxhost::DropOnLinkBox(gui, 1003, graph));
    EXPECT_EQ(Stored().GetLinkedMaterial(&doc), graph);
    EXPECT_EQ(box->GetLink(), graph);
    // A standard material that is no node material passes the box's types, not the editor's check.
    for (HostElement* refused : {plain, null}) {
        // A refused drop must leave the earlier link in both the record and the box, so clearing
        // it would fail as well.
        EXPECT_FALSE(kxhost::DropOnLinkBox(gui, 1003, refused));
        EXPECT_EQ(Stored().GetLinkedMaterial(&doc), graph);
        EXPECT_EQ(box->GetLink(), graph);
    }
    // A link that no longer resolves shows an empty box and stays stored.
    const HostLink before = Stored().materialLink.GetLink();
    // The order counts: the material leaves the document, InitValues makes the box look the link
    // up again, and only then is the material destroyed. The graph pointer must not be used after
    // that.
    graph->Remove();
    Editor(gui)->InitValues();
    graph->Destroy();
    EXPECT_EQ(box->GetLink(), nullptr);
    EXPECT_EQ(Stored().materialLink.GetLink(), before);
}

TEST_F(AOVEditor, StoredRecordsOutOfRangeShowWhatValidationMadeOfThem)
{
    AOVRecord unknown;
    unknown.type = 77;
    unknown.fileType = 9;
    unknown.compression = 999;
    unknown.bitDepth = -1;
    AOVRecord many = Typed(AOV_TYPE_DIFFUSELIGHTING);
    many.fileType = 9;
    many.compression = 999;
    many.bitDepth = -1;
    std::string names;
    // Makes group0 to group99999, none of them carried by a light, so each one must end up as a
    // missing row.
    for (int i = 0; i < 100000; ++i)
        names += "group" + std::to_string(i) + "\n";
    many.lightGroups = HostString(names.c_str());
    for (const AOVRecord& r : {unknown, many}) {
        kxhost::DialogRef gui = Show({r});
        ASSERT_TRUE(gui);
        // The expected record is a copy put through the same Validate, so the test holds whatever
        // values the validation settles on.
        AOVRecord shown = r;
        shown.Validate();
        EXPECT_EQ(Editor(gui)->Record().Compare(shown), 0);
        EXPECT_EQ(gui.Info(1030).value.value.GetInt32(), shown.fileType);
        // No file-type settings for a file type outside the table.
        for (Int32 g : {2012, 2013, 2014, 2015, 2016})
            EXPECT_FALSE(Shown(gui, g)) << g;
        kxhost::CloseAttributes();
    }
    // The loop closed its dialogs, so the long record is shown once more to count its rows.
    kxhost::DialogRef gui = Show({many});
    auto* list = dynamic_cast<ListViewGui*>(gui.GuiObject(1039));
    ASSERT_NE(list, nullptr);
    // The two groups the lights carry, then every selected one as missing.
    EXPECT_EQ(list->GetRows().size(), 100002u);
}

} // namespace
