// The AOV manager window on the dialog model: its status line and editor, the filters, the check
// boxes, sorting, names, drag and drop, the edit commands and the writes to the render settings.
#include "AOVManagerFixture.h"

#include "AOVEditor.h"
#include "GraphMaterial.h"

#include <kx/dialog.h>
#include <kx/plugins.h>

#include <algorithm>
#include <cstdlib>

namespace {

using Names = std::vector<std::string>;
// Positions of the text columns as Rows counts them. They are not the AOVCOL ids, which the header
// and check-box calls take.
constexpr size_t kName = 2, kType = 3;

// Open gives the dialog object, Ref the host's view of it and Settings the container that holds
// the stored list. The tests check the tree, the status line and the container separately, since
// they can differ until Process has run.
class AOVManager : public AOVManagerFixture {};

TEST_F(AOVManager, RegistersItsCommandsAndManagerAndOpensOnTheDocumentsList)
{
    const auto managers = host().Managers();
    const auto entry = std::find_if(managers.begin(), managers.end(),
                                    [](const auto& m) { return m.first == ID_AOV_MANAGER; });
    // Stops here when the manager is not registered, because the next line reads through the
    // iterator.
    ASSERT_NE(entry, managers.end());
    EXPECT_EQ(entry->second, "Lorvane AOV Manager");
    // Walks the ids as one unbroken range, so it relies on Select All being the lowest and Delete
    // the highest of the edit commands.
    for (Int32 id = ID_AOV_SELECTALL; id <= ID_AOV_DELETE; ++id)
        EXPECT_EQ(host().QueryCommandState(id, &Doc()), 0) << "closed window, command " << id;

    AOVManagerDialog& w = Open();
    EXPECT_EQ(Ref().Title(), "Lorvane AOV Manager");
    EXPECT_EQ(Rows(w.listTree, kName), (Names{"Main", "DiffuseFilter", "SpecularLighting", "Refractions", "Emission"}));
    EXPECT_EQ(Rows(w.listTree, 0), (Names{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Status(), "AOVs:5 Selected:0");
    // Beauty and Custom lead the available types, the rest follow by name.
    const Names available = Rows(w.availableTree, 0);
    // At least three entries are needed, since the sort check starts at the third.
    ASSERT_GE(available.size(), 3u);
    EXPECT_EQ(available[0], "Beauty");
    EXPECT_EQ(available[1], "Custom");
    EXPECT_TRUE(std::is_sorted(available.begin() + 2, available.end()));
    // The menu: the edit commands by id, in their order.
    const auto menu = Ref().Menu();
    ASSERT_EQ(menu.size(), 1u);
    std::vector<Int32> ids;
    // Separators are noted as 0, so their place in the menu is compared along with the ids.
    for (const kxhost::MenuEntry& e : menu[0].items)
        ids.push_back(e.separator ? 0 : e.id);
    EXPECT_EQ(ids, (std::vector<Int32>{ID_AOV_CUT, ID_AOV_COPY, ID_AOV_PASTE, ID_AOV_DELETE, 0, ID_AOV_SELECTALL,
                                       ID_AOV_DESELECTALL, ID_AOV_INVERTSELECTION}));
    // Delete is enabled although no row is selected yet: an open window is enough for it.
    EXPECT_EQ(host().QueryCommandState(ID_AOV_DELETE, &Doc()), COMMANDSTATE_ENABLED);
    EXPECT_EQ(host().QueryCommandState(ID_AOV_PASTE, &Doc()), 0) << "an empty clipboard";
}

// Every check-box title stands in the middle of its column, the last column's as the others'.
TEST_F(AOVManager, CheckBoxTitlesAreCentredInTheirColumns)
{
    AOVManagerDialog& w = Open();
    const kxhost::GadgetInfo list = Ref().Info(AOVM_TREE_LIST);
    const Int32 header = kxhost::TreeHeaderHeight(w.listTree);
    ASSERT_GT(header, 0);
    int boxes = 0;
    for (const kxhost::TreeColumnRect& c : kxhost::TreeColumnRects(w.listTree, list.width, list.height)) {
        if (c.type != TREECOLUMN_CHECKBOX)
            continue;
        ++boxes;
        bool drawn = false;
        const auto ops = kxhost::TreeDrawHeader(w.listTree, c.column, c.width, header, drawn);
        const auto title = std::find_if(ops.begin(), ops.end(), [](const UserAreaDrawOp& op) { return op.kind == UserAreaDrawOp::Text; });
        ASSERT_NE(title, ops.end());
        // Compares the space left and right of the title. In a column 60 wide, a title from 18 to
        // 43 leaves 18 and 17, which passes, as an odd remainder cannot be split evenly.
        const Int32 left = title->x1, right = c.width - title->x2;
        // A title wider than its column could overhang equally on both sides and still count as
        // centred, so the left gap must be positive.
        EXPECT_GT(left, 0) << title->text.ToUtf8();
        EXPECT_LE(std::abs(left - right), 1) << title->text.ToUtf8() << " in " << c.width << " px";
    }
    // Makes sure the loop really met the check-box columns and did not pass by skipping them all.
    EXPECT_EQ(boxes, 4);
}

TEST_F(AOVManager, StatusLineAndEditorFollowTheSelection)
{
    AOVManagerDialog& w = Open();
    ASSERT_NE(w.editor, nullptr);
    // The empty editor pane says what it is for.
    const auto hint = [&] {
        const kxhost::GadgetInfo info = Ref().Info(AOVM_EDITOR_HINT);
        return info.hidden ? std::string() : info.name;
    };
    EXPECT_EQ(hint(), "Select one AOV to edit it.");
    // Rows count from 0, so this is the second AOV, DiffuseFilter.
    ASSERT_TRUE(kxhost::TreeUserClick(w.listTree, 1, 0));
    EXPECT_EQ(Status(), "AOVs:5 Selected:1");
    EXPECT_EQ(w.editor->Record().GetDisplayName().ToUtf8(), "DiffuseFilter");
    EXPECT_TRUE(Ref().Info(AOVM_EDITOR).enabled);
    EXPECT_EQ(hint(), "");
    ASSERT_TRUE(kxhost::TreeUserClick(w.listTree, 2, QUALIFIER_CTRL));
    EXPECT_EQ(Status(), "AOVs:5 Selected:2");
    // With two rows selected the editor must fall back to an empty record and an edited id of -1,
    // so nothing typed there can land in the AOV shown before.
    EXPECT_EQ(w.editor->Record().type, AOV_TYPE_NONE);
    EXPECT_EQ(w.editedId, -1);
    EXPECT_FALSE(Ref().Info(AOVM_EDITOR).enabled);
    EXPECT_NE(hint(), "");
    // Shift extends from the last clicked row.
    ASSERT_TRUE(kxhost::TreeUserClick(w.listTree, 4, QUALIFIER_SHIFT));
    // The last clicked row was 2, so Shift to row 4 selects 2, 3 and 4. Row 1 drops out, as
    // keeping it would give 4.
    EXPECT_EQ(Status(), "AOVs:5 Selected:3");

    // AOV mode off: the disabled text whatever the count.
    Settings()->SetInt32(RS_AOV_MODE, 0);
    // Called directly because the setting was changed in the container without telling the window.
    w.UpdateStatus();
    EXPECT_EQ(Status(), "AOV rendering is currently disabled in the Lorvane Render Settings.");
    // Switched back on before the list is emptied, since the disabled text would otherwise hide
    // the one for an empty list.
    Settings()->SetInt32(RS_AOV_MODE, 1);
    ClearAOVList(*Settings());
    // The list was cleared behind the window's back, so the update is posted and processed before
    // the status is read.
    host().PostUpdate();
    Process();
    EXPECT_EQ(Status(), "No AOVs found. Please drag and drop a new AOV into the list.");
}

TEST_F(AOVManager, TickOnASelectedRowSetsAllSelectedAsOneUndoStep)
{
    AOVManagerDialog& w = Open();
    // Ctrl adds each row to the selection, leaving rows 0, 2 and 3 selected when the box of row 2
    // is clicked.
    for (size_t row : {0, 2, 3})
        kxhost::TreeUserClick(w.listTree, row, QUALIFIER_CTRL);
    const size_t groups = Doc().UndoGroups().size();
    ASSERT_TRUE(kxhost::TreeClickCheck(w.listTree, 2, AOVCOL_DIRECT));
    Process();
    std::vector<bool> direct;
    for (const AOVRecord& r : ReadAOVList(*Settings()))
        direct.push_back(r.directOutput);
    // Rows 0, 2 and 3 take the tick, while 1 and 4, which were not selected, keep theirs off.
    EXPECT_EQ(direct, (std::vector<bool>{true, false, true, true, false}));
    // An assertion, because the next line looks into the newest undo group. One group for three
    // changed records is what lets a single Undo take them all back.
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    EXPECT_EQ(Doc().UndoGroups().back().at(0).kind, UNDOTYPE_CHANGE_SMALL);
    ASSERT_TRUE(Doc().Undo());
    Process();
    for (const AOVRecord& r : ReadAOVList(*Settings()))
        EXPECT_FALSE(r.directOutput) << r.GetDisplayName().ToUtf8();
    // The rebuild kept rows 1, 3 and 4 selected.
    EXPECT_EQ(Status(), "AOVs:5 Selected:3");
}

TEST_F(AOVManager, DenoiseOnATypeThatCannotIsRefusedButStillWritten)
{
    AOVManagerDialog& w = Open();
    // Find a row whose type cannot be denoised.
    size_t row = 5;
    const auto rows = kxhost::TreeRows(w.listTree);
    // The value 5 stands for not found, as the rows run from 0 to 4, and the loop ends at the
    // first match. A row counts as a match when bit 0 of its fifth check value is clear.
    for (size_t i = 0; i < rows.size() && row == 5; ++i)
        if (!(rows[i].checks.at(4) & 1))
            row = i;
    ASSERT_LT(row, 5u) << "the example has no AOV that cannot be denoised";
    EXPECT_FALSE(kxhost::TreeClickCheck(w.listTree, row, AOVCOL_DENOISE)) << "the box is not changeable";
    const size_t groups = Doc().UndoGroups().size();
    const AOVRecord before = ReadAOVList(*Settings()).at(row);
    // Calls the callback itself, past the tree that has just refused the click, to see what the
    // callback does on its own: it must write one undo step and still not turn denoising on.
    w.listCallbacks.SetCheck(&w.listRoot, &w, rows[row].object, AOVCOL_DENOISE, true);
    EXPECT_EQ(Doc().UndoGroups().size(), groups + 1) << "written back";
    // Unchanged but for what the consistency rules of every check click make of it.
    AOVRecord expected = before;
    // The click validates the record as it writes it, so the expected copy goes through Validate
    // too before the comparison.
    expected.Validate();
    EXPECT_TRUE(ReadAOVList(*Settings()).at(row).Equals(expected));
}

TEST_F(AOVManager, HeaderClicksSortByNameThenTypeKeepingTheDirection)
{
    AOVManagerDialog& w = Open();
    ASSERT_TRUE(kxhost::TreeClickHeader(w.listTree, AOVCOL_NAME));
    EXPECT_EQ(Rows(w.listTree, kName), (Names{"SpecularLighting", "Refractions", "Main", "Emission", "DiffuseFilter"}));
    // The first click sorts from Z to A and reports direction 1. The second turns it round, which
    // is direction 2.
    EXPECT_EQ(w.listCallbacks.GetColumnSortDirection(nullptr, nullptr, AOVCOL_NAME), 1);
    ASSERT_TRUE(kxhost::TreeClickHeader(w.listTree, AOVCOL_NAME));
    EXPECT_EQ(Rows(w.listTree, kName), (Names{"DiffuseFilter", "Emission", "Main", "Refractions", "SpecularLighting"}));
    ASSERT_TRUE(kxhost::TreeClickHeader(w.listTree, AOVCOL_TYPE));
    // The new sort column takes over direction 2 from the name column, which goes back to 0, so
    // one column at a time reports a direction.
    EXPECT_EQ(w.listCallbacks.GetColumnSortDirection(nullptr, nullptr, AOVCOL_TYPE), 2);
    EXPECT_EQ(w.listCallbacks.GetColumnSortDirection(nullptr, nullptr, AOVCOL_NAME), 0);
    const Names types = Rows(w.listTree, kType);
    EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
    // Sorting leaves the render settings alone; a Delete then writes the list order.
    EXPECT_EQ(StoredNames(), (Names{"Main", "DiffuseFilter", "SpecularLighting", "Refractions", "Emission"}));
    ASSERT_TRUE(kxhost::TreeClickHeader(w.listTree, AOVCOL_NAME)); // by name, ascending
    // Sorted by name upwards, the list begins DiffuseFilter, Emission, so row 1 is the AOV to
    // delete.
    kxhost::TreeUserClick(w.listTree, 1, 0);                       // Emission
    ASSERT_TRUE(kxhost::TreeDeleteKey(w.listTree));
    Process();
    // The remaining names are expected in their stored order with Emission gone: Main comes first,
    // though the sorted list shows DiffuseFilter at the top.
    EXPECT_EQ(StoredNames(), (Names{"Main", "DiffuseFilter", "SpecularLighting", "Refractions"}));
}

TEST_F(AOVManager, NewAOVsGetUniqueNamesAlsoAfterADescendingSort)
{
    AOVManagerDialog& w = Open();
    // Looked up once and used for all three additions, so Custom must not leave the available list
    // in between.
    const size_t custom = AvailableRow("Custom");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kxhost::TreeDoubleClick(w.availableTree, custom, AOVCOL_TYPE));
        Process();
    }
    Names names = StoredNames();
    // The first five names belong to the opening list, so the new ones start at index 5. Each
    // takes the next free number.
    EXPECT_EQ(Names(names.begin() + 5, names.end()), (Names{"Custom", "Custom 1", "Custom 2"}));
    // Largest first: Custom 2, Custom 1, Custom: one walk would name the next one Custom 2 again.
    kxhost::TreeClickHeader(w.listTree, AOVCOL_NAME);
    ASSERT_TRUE(w.AddAOV(w.listRoot.First()->Next()->record, false)); // a Custom-named record
    names.clear();
    // Reads the tree and not the settings, as no Process has run since the last addition.
    for (AOVTreeItem* i = w.listRoot.First(); i; i = i->Next())
        names.push_back(i->record.GetDisplayName().ToUtf8());
    // Sorted because adjacent_find compares neighbours only, and equal names could otherwise stand
    // apart unnoticed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a duplicate name";
}

TEST_F(AOVManager, DragsReorderAddAndRemove)
{
    AOVManagerDialog& w = Open();
    // A drop onto the row directly above swaps the two.
    EXPECT_EQ(kxhost::TreeDropOnRow(w.listTree, 2, 1), TREEINSERT_BEFORE);
    Process();
    // SpecularLighting was dropped from row 2 onto row 1, so it changes places with DiffuseFilter
    // and the other rows stay put.
    EXPECT_EQ(StoredNames(), (Names{"Main", "SpecularLighting", "DiffuseFilter", "Refractions", "Emission"}));
    // Never onto a selected row.
    kxhost::TreeUserClick(w.listTree, 0, 0);
    // The result 0 means that no insert position is offered.
    EXPECT_EQ(kxhost::TreeDropOnRow(w.listTree, 3, 0), 0);

    // A type dragged into the list, over it first (the move cursor), then dropped.
    Int32 lx = 0, ly = 0, lw = 0, lh = 0, ox = 0, oy = 0;
    // The item's position is relative to the dialog, while the drag takes screen coordinates, so
    // the dialog's screen origin is added to it below. The 10 pixels move the point inside the
    // list.
    ASSERT_TRUE(w.GetItemDim(AOVM_TREE_LIST, lx, ly, lw, lh));
    ASSERT_TRUE(Ref().ScreenOrigin(ox, oy));
    const size_t depth = AvailableRow("Depth");
    kxhost::TreeUserClick(w.availableTree, depth, 0);
    // With false as the last argument the drag only hovers and reports its cursor. The same call
    // with true then drops.
    EXPECT_EQ(kxhost::TreeDragToDialog(w.availableTree, depth, Ref(), ox + lx + 10, oy + ly + 10, false),
              DRAGCURSOR_MOVE);
    kxhost::TreeDragToDialog(w.availableTree, depth, Ref(), ox + lx + 10, oy + ly + 10, true);
    Process();
    EXPECT_EQ(StoredTypes().back(), AOV_TYPE_DEPTH);
    EXPECT_EQ(StoredTypes().size(), 6u);

    // Two selected rows dragged onto the available list: both gone, as one undo step.
    ASSERT_TRUE(w.GetItemDim(AOVM_TREE_AVAILABLE, lx, ly, lw, lh));
    // The list now reads Main, SpecularLighting, DiffuseFilter, Refractions, Emission, Z, so rows
    // 1 and 3 are SpecularLighting and Refractions.
    kxhost::TreeUserClick(w.listTree, 1, 0);
    kxhost::TreeUserClick(w.listTree, 3, QUALIFIER_CTRL);
    const size_t groups = Doc().UndoGroups().size();
    EXPECT_EQ(kxhost::TreeDragToDialog(w.listTree, 1, Ref(), ox + lx + 5, oy + ly + 5, false), DRAGCURSOR_DELETE);
    // Only row 1 is grabbed, but the whole selection must go with it, so row 3 is removed as well.
    kxhost::TreeDragToDialog(w.listTree, 1, Ref(), ox + lx + 5, oy + ly + 5, true);
    Process();
    EXPECT_EQ(StoredNames(), (Names{"Main", "DiffuseFilter", "Emission", "Z"}));
    EXPECT_EQ(Doc().UndoGroups().size(), groups + 1);
    ASSERT_TRUE(Doc().Undo());
    Process();
    EXPECT_EQ(StoredNames().size(), 6u);
}

TEST_F(AOVManager, FiltersShowMatchingTypesAndEscapeClearsTheField)
{
    AOVManagerDialog& w = Open();
    EXPECT_TRUE(Ref().Info(AOVM_FILTERROW_AVAILABLE).hidden);
    ASSERT_TRUE(Ref().Click(AOVM_FILTER_TOGGLE));
    EXPECT_FALSE(Ref().Info(AOVM_FILTERROW_AVAILABLE).hidden);
    // The blanks and the mixed case are deliberate: the filter has to act as plain "dep".
    ASSERT_TRUE(Ref().UserSet(AOVM_FILTER_AVAILABLE, HostVariant(HostString(" dEp "))));
    const Names shown = Rows(w.availableTree, 0);
    ASSERT_FALSE(shown.empty());
    for (const std::string& n : shown) {
        std::string lower = n;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_NE(lower.find("dep"), std::string::npos) << n;
    }
    // Escape held while the field has the focus empties it.
    Ref().SetActive(AOVM_FILTER_AVAILABLE);
    // Escape is given as the state of the keyboard and not as a key message, since the dialog asks
    // for that state while handling a command.
    BaseContainer down;
    down.SetInt32(INPUT_VALUE, 1);
    kxhost::SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, down);
    // The command carries an id other than the field's own, so it is the held key and the focus
    // that empty the field, not an edit of it.
    w.Command(AOVM_FILTER_AVAILABLE + 100, BaseContainer());
    // Released again, or the commands that follow would still find Escape down.
    kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
    EXPECT_EQ(Ref().Info(AOVM_FILTER_AVAILABLE).value.value.GetString().ToUtf8(), "");
    EXPECT_GT(Rows(w.availableTree, 0).size(), shown.size());

    // Hiding the rows clears both filters; showing them takes what the fields hold.
    ASSERT_TRUE(Ref().UserSet(AOVM_FILTER_LIST, HostVariant(HostString("fil"))));
    EXPECT_EQ(Rows(w.listTree, kName), (Names{"DiffuseFilter"}));
    // A wider text shows again what the narrower one hid.
    ASSERT_TRUE(Ref().UserSet(AOVM_FILTER_LIST, HostVariant(HostString("ION"))));
    // Case does not count: "ION" is found in Refractions and Emission. Neither contains "fil", so
    // both had been hidden by the filter before.
    EXPECT_EQ(Rows(w.listTree, kName), (Names{"Refractions", "Emission"}));
    ASSERT_TRUE(Ref().Click(AOVM_FILTER_TOGGLE));
    EXPECT_EQ(Rows(w.listTree, kName).size(), 5u);
    ASSERT_TRUE(Ref().Click(AOVM_FILTER_TOGGLE));
    // Hiding the rows lifted the filter without emptying the field, so showing them again brings
    // back the same two AOVs.
    EXPECT_EQ(Rows(w.listTree, kName), (Names{"Refractions", "Emission"}));
    // Select All under the filter selects only what it shows.
    ASSERT_TRUE(host().CallCommand(ID_AOV_SELECTALL, 0));
    // The total still counts the hidden AOVs; only the selection is limited to the two rows shown.
    EXPECT_EQ(Status(), "AOVs:5 Selected:2");
}

TEST_F(AOVManager, TypesAtTheirMaximumLeaveTheAvailableList)
{
    AOVManagerDialog& w = Open();
    const std::vector<AOVTypeEntry>& table = AOVTypeTable();
    // Takes the first type in the table with this maximum, passing over Beauty, and gives -1 when
    // there is none.
    auto typeWith = [&](Int32 max) {
        for (const AOVTypeEntry& e : table)
            if (e.maxCount == max && e.type != AOV_TYPE_BEAUTY)
                return e.type;
        return Int32(-1);
    };
    for (Int32 max : {1, 2}) {
        const Int32 type = typeWith(max);
        ASSERT_NE(type, -1) << "no type of maximum " << max;
        const std::string name = GetAOVTypeDisplayName(type).ToUtf8();
        // A type with a maximum of 2 must still be offered before its first and second AOV and be
        // gone after the second. With a maximum of 1 it goes after the first.
        for (Int32 k = 1; k <= max; ++k) {
            const Names before = Rows(w.availableTree, 0);
            EXPECT_EQ(std::count(before.begin(), before.end(), name), 1) << name << " before AOV " << k;
            // The row is looked up on each pass, because an addition can change the available list
            // and shift its rows.
            ASSERT_TRUE(kxhost::TreeDoubleClick(w.availableTree, AvailableRow(name.c_str()), AOVCOL_TYPE));
            Process();
        }
        const Names after = Rows(w.availableTree, 0);
        EXPECT_EQ(std::count(after.begin(), after.end(), name), 0) << name;
    }
}

TEST_F(AOVManager, AnEditorEditIsOneSmallStepWithoutTheOpenSections)
{
    AOVManagerDialog& w = Open();
    kxhost::TreeUserClick(w.listTree, 3, 0);
    ASSERT_EQ(w.editor->Record().GetDisplayName().ToUtf8(), "Refractions");
    const size_t groups = Doc().UndoGroups().size();
    // The embedded editor is a dialog of its own, reached through its gadget, so 1002 is the
    // editor's name field and not a gadget of the manager.
    kxhost::DialogRef editor = Ref().Gui(AOVM_EDITOR);
    ASSERT_TRUE(editor.UserSet(1002, HostVariant(HostString("Glass"))));
    Process();
    EXPECT_EQ(StoredNames(), (Names{"Main", "DiffuseFilter", "SpecularLighting", "Glass", "Emission"}));
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    // One entry in the group as well as one group: the edit must not carry further changes along
    // in its undo step.
    ASSERT_EQ(Doc().UndoGroups().back().size(), 1u);
    EXPECT_EQ(Doc().UndoGroups().back()[0].kind, UNDOTYPE_CHANGE_SMALL);
    EXPECT_EQ(Rows(w.listTree, kName)[3], "Glass");
    // The embedded editor opens every section; the stored record keeps its own.
    const AOVRecord stored = ReadAOVList(*Settings()).at(3);
    // Asks only that not all sections are stored as open. Had the edit written the editor's view
    // state back, all of them would be.
    EXPECT_FALSE(std::all_of(std::begin(stored.sectionOpen), std::end(stored.sectionOpen), [](bool b) { return b; }));
    EXPECT_TRUE(std::all_of(std::begin(w.editor->Record().sectionOpen), std::end(w.editor->Record().sectionOpen),
                            [](bool b) { return b; }));
    ASSERT_TRUE(Doc().Undo());
    Process();
    EXPECT_EQ(StoredNames()[3], "Refractions");
}

TEST_F(AOVManager, ColumnWeightsSurviveARelayout)
{
    AOVManagerDialog& w = Open();
    BaseContainer dragged;
    // The container holds the number of columns and then one weight each, here 40, 40 and 20.
    dragged.SetInt32(GROUPWEIGHTS_COUNT, 3);
    dragged.SetFloat(GROUPWEIGHTS_FIRST, 40.0);
    dragged.SetFloat(GROUPWEIGHTS_FIRST + 1, 40.0);
    dragged.SetFloat(GROUPWEIGHTS_FIRST + 2, 20.0);
    ASSERT_TRUE(w.GroupWeightsLoad(AOVM_GROUP, dragged));
    // Loading the weights does not tell the dialog that they changed, so the message is sent as
    // well. Its id serves also as the key under which the group is named.
    BaseContainer changed(MSG_WEIGHTS_CHANGED);
    changed.SetInt32(MSG_WEIGHTS_CHANGED, AOVM_GROUP);
    ASSERT_TRUE(Ref().SendMessage(changed));
    ASSERT_TRUE(w.Close());
    Open();
    BaseContainer now;
    // Goes through the global pointer and not w, which was taken before the window was closed and
    // opened again.
    ASSERT_TRUE(g_aovManagerDialog->GroupWeightsSave(AOVM_GROUP, now));
    EXPECT_EQ(now.GetFloat(GROUPWEIGHTS_FIRST), 40.0);
    EXPECT_EQ(now.GetFloat(GROUPWEIGHTS_FIRST + 2), 20.0);
    // The panes take the weights' shares of the group.
    const Int32 a = Ref().Info(AOVM_PANE_AVAILABLE).width, l = Ref().Info(AOVM_PANE_LIST).width;
    // Equal weights of 40 must give panes of equal width, with 2 pixels allowed for rounding.
    EXPECT_NEAR(a, l, 2);
}

TEST_F(AOVManager, CutPasteAndCopyWriteSlotsInOrderAsOneStepEach)
{
    AOVManagerDialog& w = Open();
    kxhost::TreeUserClick(w.listTree, 1, 0);
    kxhost::TreeUserClick(w.listTree, 3, QUALIFIER_CTRL);
    const size_t groups = Doc().UndoGroups().size();
    // The host's Cut shortcut while the manager has the focus.
    ASSERT_TRUE(host().RunStandardCommand(STANDARD_CUT, ID_AOV_MANAGER));
    Process();
    EXPECT_EQ(StoredNames(), (Names{"Main", "SpecularLighting", "Emission"}));
    // Two rows are cut, yet one undo step is expected for the whole command.
    EXPECT_EQ(Doc().UndoGroups().size(), groups + 1);
    ASSERT_TRUE(host().RunStandardCommand(STANDARD_PASTE, ID_AOV_MANAGER));
    Process();
    // The pasted AOVs go to the end in the order they had in the list. Their old names are free
    // after the cut, so they keep them.
    EXPECT_EQ(StoredNames(), (Names{"Main", "SpecularLighting", "Emission", "DiffuseFilter", "Refractions"}));
    // Pasting again raises the names.
    ASSERT_TRUE(host().CallCommand(ID_AOV_PASTE, 0));
    Process();
    const Names names = StoredNames();
    // Now both names are taken, so each copy gets the number 1 instead of repeating a name.
    EXPECT_EQ(Names(names.begin() + 5, names.end()), (Names{"DiffuseFilter 1", "Refractions 1"}));
    ASSERT_TRUE(Doc().Undo());
    Process();
    // One Undo takes back the second paste only: the seven AOVs become five again.
    EXPECT_EQ(StoredNames().size(), 5u);

    // Closed window: the shortcut and the commands do nothing.
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(host().QueryCommandState(ID_AOV_DELETE, &Doc()), 0);
    EXPECT_FALSE(host().RunStandardCommand(STANDARD_DELETE, ID_AOV_MANAGER));
    EXPECT_FALSE(host().CallCommand(ID_AOV_DELETE, 0));
    // Read from the settings, which outlast the window, to show that the refused commands changed
    // nothing.
    EXPECT_EQ(StoredNames().size(), 5u);
}

TEST_F(AOVManager, PastedCustomAOVClonesItsMaterialOfAnotherDocumentOnce)
{
    // The source document: a graph material and two Custom AOVs linking it.
    kxhost::Document& source = host().ActiveDocument();
    HostMaterial* material = source.AddMaterial(ID_GRAPH_MATERIAL, "Glow");
    ASSERT_NE(material, nullptr);
    AOVManagerDialog& w = Open();
    const size_t custom = AvailableRow("Custom");
    kxhost::TreeDoubleClick(w.availableTree, custom, AOVCOL_TYPE);
    kxhost::TreeDoubleClick(w.availableTree, custom, AOVCOL_TYPE);
    Process();
    AOVList list = ReadAOVList(*Settings());
    // The first five AOVs are the opening list, so 5 and 6 are the two just added. Both link the
    // same material, which is what makes cloning once or twice a visible difference.
    list[5].SetMaterialLink(material);
    list[6].SetMaterialLink(material);
    ASSERT_TRUE(WriteAOVList(*Settings(), list));
    // The links were written straight to the settings, so the window has to reload before the rows
    // are copied, or it would copy records without them.
    host().PostUpdate();
    Process();
    kxhost::TreeUserClick(w.listTree, 5, 0);
    kxhost::TreeUserClick(w.listTree, 6, QUALIFIER_CTRL);
    ASSERT_TRUE(host().CallCommand(ID_AOV_COPY, 0));

    // Into a second open document.
    auto target = std::make_unique<kxhost::Document>();
    target->SetActiveRenderSettings(target->AddRenderSettings("Lorvane"));
    // The first document stays open beside the new one, so the copied links still have their
    // material to clone from when the paste comes.
    kxhost::Document& other = host().OpenDocument(std::move(target));
    ASSERT_TRUE(host().ActivateDocument(other));
    host().PostUpdate();
    Process();
    EXPECT_EQ(Status(), "No AOVs found. Please drag and drop a new AOV into the list.");
    ASSERT_TRUE(host().CallCommand(ID_AOV_PASTE, 0));
    Process();
    EXPECT_EQ(StoredNames(), (Names{"Custom", "Custom 1"}));
    ASSERT_NE(other.GetFirstMaterial(), nullptr);
    HostMaterial* clone = other.GetFirstMaterial();
    // The clone is the only material in the target, and both pasted records must link it, not the
    // source's material.
    EXPECT_EQ(clone->GetNext(), nullptr) << "cloned once";
    for (const AOVRecord& r : ReadAOVList(*Settings()))
        EXPECT_EQ(r.GetLinkedMaterial(&other), clone);
    ASSERT_TRUE(other.Undo());
    Process();
    // The cloned material belongs to the same undo step as the AOVs, so one Undo leaves neither
    // behind.
    EXPECT_EQ(other.GetFirstMaterial(), nullptr);
    EXPECT_TRUE(StoredNames().empty());
}

TEST_F(AOVManager, FirstTypeIntoADocumentWithoutTheRendererMakesItAtTheFront)
{
    auto fresh = std::make_unique<kxhost::Document>();
    kxhost::RenderSettings* rs = fresh->AddRenderSettings("Plain");
    fresh->SetActiveRenderSettings(rs);
    // Another video post is there first, so finding the renderer's at the front proves that it was
    // inserted before it and not appended.
    rs->AddVideoPost(1234);
    // Multi-pass starts switched off, so the check below shows that adding the AOV turned it on.
    rs->SetParameter(DescriptionId(RDATA_MULTIPASS_ENABLE), HostVariant(false), 0);
    host().SetActiveDocument(std::move(fresh));
    AOVManagerDialog& w = Open();
    ASSERT_TRUE(kxhost::TreeDoubleClick(w.availableTree, AvailableRow("Depth"), AOVCOL_TYPE));
    Process();
    HostRenderSettings* settings = Doc().GetActiveRenderSettings();
    ASSERT_NE(settings->GetFirstVideoPost(), nullptr);
    EXPECT_EQ(settings->GetFirstVideoPost()->GetType(), ID_RENDERER_VIDEOPOST);
    HostVariant multiPass;
    ASSERT_TRUE(settings->GetParameter(DescriptionId(RDATA_MULTIPASS_ENABLE), multiPass, 0));
    EXPECT_TRUE(multiPass.GetBool());
    HostMultipass* pass = settings->GetFirstMultipass();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->GetDataInstance()->GetInt32(1000), MULTIPASS_POSTEFFECTS);
    // Count and first slot are checked as raw entries besides the list reader, so the layout of
    // the container is tested too.
    EXPECT_EQ(Settings()->GetInt32(RS_AOV_COUNT), 1);
    ASSERT_NE(Settings()->Find(RS_AOV_FIRST), nullptr);
    EXPECT_EQ(StoredTypes(), (std::vector<Int32>{AOV_TYPE_DEPTH}));
}

TEST_F(AOVManager, AWriteThePastTheLimitIsLoggedAndTheStoredListShown)
{
    AOVManagerDialog& w = Open();
    AOVList list = ReadAOVList(*Settings());
    // Fills the list to exactly the limit with copies of its last record, so the next addition is
    // the first one too many.
    while (list.size() < size_t(MaxAOVCount()))
        list.push_back(list.back());
    ASSERT_TRUE(WriteAOVList(*Settings(), list));
    host().PostUpdate();
    Process();
    ASSERT_TRUE(kxhost::TreeDoubleClick(w.availableTree, AvailableRow("Custom"), AOVCOL_TYPE));
    // Before Process the tree already holds the new AOV. Afterwards the refused write has brought
    // it back to the stored list, which is why the count is checked on both sides of the call.
    EXPECT_EQ(w.listRoot.CountChildren(), MaxAOVCount() + 1) << "shown for a moment";
    Process();
    EXPECT_EQ(w.listRoot.CountChildren(), MaxAOVCount());
    EXPECT_EQ(Int32(StoredNames().size()), MaxAOVCount());
    EXPECT_NE(host().ConsoleText().find("AOV Manager: The AOV list is full"), std::string::npos);
}

TEST_F(AOVManager, ARebuildKeepsTheSelectedRowsAndUnreadableSlots)
{
    AOVManagerDialog& w = Open();
    kxhost::TreeUserClick(w.listTree, 1, 0);
    kxhost::TreeUserClick(w.listTree, 2, QUALIFIER_CTRL);
    // Another AOV at the front: rows 2 and 3 stay selected though they hold other AOVs now.
    AOVList list = ReadAOVList(*Settings());
    // The list becomes Emission, Main, DiffuseFilter, SpecularLighting, Refractions, Emission,
    // which fills slots 0 to 5.
    list.insert(list.begin(), list.back());
    ASSERT_TRUE(WriteAOVList(*Settings(), list));
    // A slot the window cannot read stays where it is through a write.
    Settings()->SetString(RS_AOV_FIRST + 6, HostString("junk"));
    // The count has to include the junk in slot 6, hence 7 for six readable AOVs.
    Settings()->SetInt32(RS_AOV_COUNT, 7);
    host().PostUpdate();
    Process();
    const auto rows = kxhost::TreeRows(w.listTree);
    // Seven slots give six rows, as the unreadable one is not shown.
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].selected, i == 1 || i == 2) << i;
    ASSERT_TRUE(host().CallCommand(ID_AOV_DELETE, 0));
    Process();
    // Rows 1 and 2 now hold Main and DiffuseFilter, so these two are deleted and not the AOVs that
    // were clicked at the start.
    EXPECT_EQ(StoredNames(), (Names{"Emission", "SpecularLighting", "Refractions", "Emission"}));
    // With two of the six records gone, the junk is expected in slot 4, still right after the last
    // readable AOV.
    const HostVariant* kept = Settings()->Find(RS_AOV_FIRST + 4);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetString().ToUtf8(), "junk");
}

} // namespace
