/*
 * Tests the proxy object table at two levels: the row items on their own, then the custom GUI
 * opened in a host and worked through its tree view, search field and buttons. Lists go in as JSON
 * text built from rules, and changes come back as recorded actions whose text is parsed again into
 * short strings for comparing. OpenList has to run first in a TableGui test, because it sets the
 * GUI and tree pointers the other helpers use. A click on a tick only queues the change, so a test
 * calls Deliver before it looks at the actions.
 */
#include "GuiFixture.h"

#include "DataTypeGuisTable.h"
#include "Proxy/ProxyObjectList.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Opens both the fixture's table and the second one in ChangeEventOfAnotherListIsIgnored, so the
// two are the same kind of GUI.
constexpr Int32 kTable = 1040231;

std::string ListJson(const std::vector<ProxyObjectRule>& rules)
{
    // The list's own writer makes the text, so the tests feed the GUI the format that DescribeJson
    // reads back.
    ProxyObjectList list;
    for (const ProxyObjectRule& r : rules)
        list.Insert(r);
    HostString text;
    list.ToJson(text);
    return text.ToUtf8();
}

// name:kind:state per rule.
std::vector<std::string> DescribeJson(const HostString& text)
{
    ProxyObjectList list;
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void.
    EXPECT_TRUE(list.FromJson(text)) << text.ToUtf8();
    std::vector<std::string> out;
    for (const ProxyObjectRule& r : list.GetRules())
        out.push_back(r.name + ":" + std::to_string(r.type) + ":" + std::to_string(r.state));
    return out;
}

} // namespace

TEST(ProxyObjectRows, TextsChecksAndRefusedRename)
{
    // The fields are name, type and state. Type 5 has no text to show, so GetText fails for it
    // below.
    ProxyObjectItem mesh(0, {"m", 0, 1});
    ProxyObjectItem odd(1, {"x", 5, 2});
    HostString text;
    ASSERT_TRUE(mesh.GetText(PROXYCOLUMN_TYPE, text));
    EXPECT_EQ(text.ToUtf8(), "Mesh");
    EXPECT_FALSE(odd.GetText(PROXYCOLUMN_TYPE, text));
    EXPECT_FALSE(mesh.GetText(PROXYCOLUMN_CHECK, text));
    // A tick box reads 3 when ticked and 1 when clear, and a column without a box reads -1. Only
    // state 1 counts as ticked here: state 2 of the other item reads as clear.
    EXPECT_EQ(mesh.GetCheck(PROXYCOLUMN_CHECK), 3);
    EXPECT_EQ(odd.GetCheck(PROXYCOLUMN_CHECK), 1);
    EXPECT_EQ(mesh.GetCheck(PROXYCOLUMN_NAME), -1);
    EXPECT_FALSE(mesh.SetCheck(PROXYCOLUMN_NAME, 0));
    EXPECT_TRUE(mesh.SetCheck(PROXYCOLUMN_CHECK, 0));
    EXPECT_EQ(mesh.GetCheck(PROXYCOLUMN_CHECK), 1);
    // The refusal shows only by reading the name back, which is still "m".
    mesh.SetText(PROXYCOLUMN_NAME, HostString("renamed"));
    ASSERT_TRUE(mesh.GetText(PROXYCOLUMN_NAME, text));
    EXPECT_EQ(text.ToUtf8(), "m");
}

namespace {

class TableGui : public GuiFixture {
protected:
    void OpenList(const std::vector<ProxyObjectRule>& rules)
    {
        gui = dynamic_cast<iCustomGUILWTable*>(Open(kTable));
        ASSERT_NE(gui, nullptr);
        tree = gui->Tree();
        ASSERT_NE(tree, nullptr);
        // Setting the value from outside records no action, so the tests can expect exactly one
        // action after one toggle.
        gui->SetValue(One(HostVariant(HostString(ListJson(rules).c_str()))));
    }
    // Read afresh on each call. Row numbers given to the click helpers count the rows as shown,
    // after filter and sorting, not positions in the list.
    std::vector<kxhost::TreeRow> Rows() const { return kxhost::TreeRows(tree); }
    // name:ticked per shown row; "*" marks a selected row.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        // Text 2 is the name column and check 0 the tick column, so a selected, ticked Mesh_A
        // gives "*Mesh_A:on".
        for (const kxhost::TreeRow& r : Rows())
            out.push_back((r.selected ? "*" : "") + r.texts.at(2) + ":" + (r.checks.at(0) == 3 ? "on" : "off"));
        return out;
    }
    // Goes in through the search field as a user's edit, so the GUI's own handling of the field is
    // tested too.
    void Search(const char* text) { ASSERT_TRUE(Gui().UserSet(1005, HostVariant(HostString(text)))); }
    void Deliver() { host().UiModel().ProcessMessages(); }
    // The value the parent was last told, as name:kind:state.
    std::vector<std::string> Written() const
    {
        // back() on an empty vector is undefined, so no action yet gives an empty result.
        if (Actions().empty())
            return {};
        return DescribeJson(Actions().back().GetString());
    }

    iCustomGUILWTable* gui = nullptr;
    TreeViewGui* tree = nullptr;
};

// light1 stands between the two names that match "mesh", so under that search shown row 1 is list
// entry 2. Other is the only clear entry, which makes it easy to follow through sorting and
// toggles.
const std::vector<ProxyObjectRule> kFour = {{"Mesh_A", 0, 1},
                                            {"light1", 1, 1},
                                            {"meshB", 2, 1},
                                            {"Other", 3, 0}};

} // namespace

TEST_F(TableGui, ShowsEveryObjectWithItsTickTypeAndNameThroughTheTreeView)
{
    OpenList(kFour);
    EXPECT_EQ(kxhost::TreeColumns(tree), (std::vector<Int32>{2000, 2001, 2002}));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"", "Mesh", "Mesh_A"}));
    EXPECT_EQ(rows[0].checks, (std::vector<Int32>{3, -1, -1}));
    EXPECT_EQ(rows[3].texts, (std::vector<std::string>{"", "Proxy", "Other"}));
    EXPECT_EQ(rows[3].checks, (std::vector<Int32>{1, -1, -1}));
    // A cell is drawn clipped to itself, its text 2 pixels in, centred by the font height.
    TreeDrawInfo cell;
    cell.area = tree->GetTreeViewArea();
    cell.x = 40, cell.y = 20, cell.width = 60, cell.height = 20;
    const auto ops = kxhost::RecordDrawing(cell.area, [&] {
        gui->Functions().DrawCell(&gui->Root(), gui, rows[0].object, PROXYCOLUMN_NAME, cell);
    });
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].kind, UserAreaDrawOp::Clip);
    // The clip's far edges are inclusive: 40 + 60 - 1 = 99 across and 20 + 20 - 1 = 39 down.
    EXPECT_EQ(ops[0].x2, 99);
    EXPECT_EQ(ops[0].y2, 39);
    EXPECT_EQ(ops[1].kind, UserAreaDrawOp::Text);
    EXPECT_EQ(ops[1].x1, 42);
    EXPECT_EQ(ops[1].y1, 20 + (20 - DIALOG_LINE_HEIGHT) / 2);
    EXPECT_EQ(ops[2].kind, UserAreaDrawOp::ClearClip);
    // The layout: the view, the search field with its hint and the clear button.
    const kxhost::GadgetInfo view = Gui().Info(1001);
    EXPECT_EQ(view.guiId, CUSTOMGUI_TREEVIEW);
    EXPECT_GE(view.height, 150);
    EXPECT_TRUE(view.settings.GetBool(KxFourCC("tvck")));
    // The default of true makes a missing entry fail, so the setting must be present and false.
    EXPECT_FALSE(view.settings.GetBool(KxFourCC("noau"), true));
    EXPECT_EQ(Gui().Info(1005).value.value.GetString().ToUtf8(), "Find Objects...");
    EXPECT_EQ(Gui().Info(1005).value.flags, 2);
    EXPECT_EQ(Gui().Info(1006).guiId, CUSTOMGUI_BITMAPBUTTON);
}

TEST_F(TableGui, ToggleOfASelectedRowSwitchesTheShownSelectedRowsOnly)
{
    OpenList(kFour);
    ASSERT_TRUE(kxhost::TreeClickRow(tree, 0, TREESELECT_NEW));
    ASSERT_TRUE(kxhost::TreeClickRow(tree, 1, TREESELECT_ADD));
    ASSERT_TRUE(kxhost::TreeClickRow(tree, 2, TREESELECT_ADD));
    // Any case; the shown rows stay selected, the hidden selected one too.
    Search("  MESH ");
    EXPECT_EQ(gui->SearchText().ToUtf8(), "MESH");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"*Mesh_A:on", "*meshB:on"}));
    // Shown row 1 is meshB. Mesh_A is selected and shown, so it follows to 0, while light1 is
    // selected but hidden and keeps its 1.
    ASSERT_TRUE(kxhost::TreeClickCheck(tree, 1, PROXYCOLUMN_CHECK));
    // The value is written when the change comes back on the main thread.
    EXPECT_TRUE(Actions().empty());
    Deliver();
    ASSERT_EQ(Actions().size(), 1u);
    EXPECT_EQ(Written(), (std::vector<std::string>{"Mesh_A:0:0", "light1:1:1", "meshB:2:0", "Other:3:0"}));
    EXPECT_EQ(gui->Value().ToUtf8(), Actions().back().GetString().ToUtf8());
    // The host writes the value back: the search stays.
    gui->SetValue(One(Actions().back()));
    // Writing the value back drops the selection, unlike the document change in the sorting test,
    // which keeps it by name.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Mesh_A:off", "meshB:off"}));
    ASSERT_TRUE(Gui().Click(1006));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Mesh_A:off", "light1:on", "meshB:off", "Other:off"}));
}

TEST_F(TableGui, ToggleOfAnUnselectedRowChangesThatRowAlone)
{
    OpenList(kFour);
    ASSERT_TRUE(kxhost::TreeClickRow(tree, 0, TREESELECT_NEW));
    ASSERT_TRUE(kxhost::TreeClickRow(tree, 1, TREESELECT_ADD));
    // Row 3 is outside the selection, so only Other changes, from 0 to 1.
    ASSERT_TRUE(kxhost::TreeClickCheck(tree, 3, PROXYCOLUMN_CHECK));
    Deliver();
    ASSERT_EQ(Actions().size(), 1u);
    EXPECT_EQ(Written(), (std::vector<std::string>{"Mesh_A:0:1", "light1:1:1", "meshB:2:1", "Other:3:1"}));
}

TEST_F(TableGui, SelectAllAndInvertUnderASearchKeepTheirSelection)
{
    OpenList(kFour);
    Search("mesh");
    // The call runs command 900010 as well as returning the menu, and that selects both shown
    // rows.
    const BaseContainer menu = kxhost::TreeContextMenu(tree, 0, PROXYCOLUMN_NAME, 900010);
    EXPECT_FALSE(menu.Has(900000));
    EXPECT_FALSE(menu.Has(900001));
    EXPECT_EQ(menu.GetString(900011).ToUtf8(), "Invert Selection");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"*Mesh_A:on", "*meshB:on"}));
    // The selected shown rows all follow a toggle.
    ASSERT_TRUE(kxhost::TreeClickCheck(tree, 0, PROXYCOLUMN_CHECK));
    Deliver();
    EXPECT_EQ(Written(), (std::vector<std::string>{"Mesh_A:0:0", "light1:1:1", "meshB:2:0", "Other:3:0"}));
    // Invert touches the shown rows only; nothing of it changes the value.
    kxhost::TreeContextMenu(tree, 0, PROXYCOLUMN_NAME, 900011);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Mesh_A:off", "meshB:off"}));
    kxhost::TreeContextMenu(tree, 0, PROXYCOLUMN_NAME, 900011);
    ASSERT_TRUE(Gui().Click(1006));
    // light1 has no star once the filter is gone, so neither selecting all nor the two inversions
    // reached the hidden rows.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"*Mesh_A:off", "light1:on", "*meshB:off", "Other:off"}));
    EXPECT_EQ(Actions().size(), 1u);
}

TEST_F(TableGui, ChangeEventOfAnotherListIsIgnored)
{
    OpenList(kFour);
    GuiHostDialog other(kTable, BaseContainer());
    ASSERT_TRUE(other.Open(4712, 0, 0, 300, 0));
    ASSERT_NE(other.gui, nullptr);
    const std::string otherText = ListJson({{"x", 0, 0}});
    other.gui->SetValue(One(HostVariant(HostString(otherText.c_str()))));
    ASSERT_TRUE(kxhost::TreeClickCheck(tree, 0, PROXYCOLUMN_CHECK));
    // And one posted for no GUI at all.
    kx::PostCustomEvent(COREMSG_PROXYLISTCHANGED, 12345, 0);
    Deliver();
    // The single action comes from the toggle in this test's own table. The second table, though
    // open with the same id, reports nothing and keeps its text.
    EXPECT_EQ(Actions().size(), 1u);
    EXPECT_TRUE(other.actions.empty());
    EXPECT_EQ(static_cast<iCustomGUILWTable*>(other.gui)->Value().ToUtf8(), otherText);
    other.Close();
}

TEST_F(TableGui, SortingReordersTheRowsButNeverTheValue)
{
    OpenList(kFour);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& r : Rows())
            out.push_back(r.texts.at(2));
        return out;
    };
    // The name column starts sorted in direction 2: the first click gives direction 1.
    EXPECT_EQ(gui->Functions().GetColumnSortDirection(nullptr, nullptr, PROXYCOLUMN_NAME), 2);
    ASSERT_TRUE(kxhost::TreeClickHeader(tree, PROXYCOLUMN_NAME));
    EXPECT_EQ(gui->Functions().SortDirection(), 1);
    // Names compare by character code, so capitals come before small letters: M, O, l, m.
    // Direction 1 is that order reversed, direction 2 the order itself.
    EXPECT_EQ(names(), (std::vector<std::string>{"meshB", "light1", "Other", "Mesh_A"}));
    ASSERT_TRUE(kxhost::TreeClickHeader(tree, PROXYCOLUMN_NAME));
    EXPECT_EQ(names(), (std::vector<std::string>{"Mesh_A", "Other", "light1", "meshB"}));
    // Another column keeps the direction; ticked rows after clear ones in direction 2.
    ASSERT_TRUE(kxhost::TreeClickHeader(tree, PROXYCOLUMN_CHECK));
    EXPECT_EQ(gui->Functions().GetColumnSortDirection(nullptr, nullptr, PROXYCOLUMN_NAME), 0);
    EXPECT_EQ(names().front(), "Other");
    // A toggle in the sorted view writes the list in its own order.
    ASSERT_TRUE(kxhost::TreeClickCheck(tree, 0, PROXYCOLUMN_CHECK));
    Deliver();
    EXPECT_EQ(Written(), (std::vector<std::string>{"Mesh_A:0:1", "light1:1:1", "meshB:2:1", "Other:3:1"}));
    // A rebuild shows the list's order again, with the selection kept by name.
    ASSERT_TRUE(kxhost::TreeClickRow(tree, 0, TREESELECT_NEW));
    ASSERT_TRUE(kxhost::TreeClickHeader(tree, PROXYCOLUMN_NAME));
    host().UiModel().SendDocumentChanged();
    EXPECT_EQ(names(), (std::vector<std::string>{"Mesh_A", "light1", "meshB", "Other"}));
    EXPECT_TRUE(Rows()[3].selected);
}

TEST_F(TableGui, EscapeInTheSearchFieldClearsTheFilter)
{
    OpenList(kFour);
    Search("light");
    EXPECT_EQ(Rows().size(), 1u);
    BaseContainer down;
    down.SetInt32(INPUT_VALUE, 1);
    kxhost::SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, down);
    // Escape counts only while the field has the focus.
    ASSERT_FALSE(Gui().Click(1001));
    EXPECT_EQ(Rows().size(), 1u);
    // The same edit now arrives with the key held down, so it clears the filter instead of setting
    // it, and all four rows return.
    Search("light");
    EXPECT_EQ(Rows().size(), 4u);
    EXPECT_TRUE(gui->SearchText().IsEmpty());
    EXPECT_EQ(Gui().Info(1005).value.value.GetString().ToUtf8(), "");
    // The key state is not part of this dialog, so it is released here rather than left pressed
    // for later tests.
    kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
}

TEST_F(TableGui, UnreadableTextShowsNoRowsIsReportedAndKept)
{
    OpenList(kFour);
    // The array and the outer object are never closed, so the text fails as JSON before any entry
    // can count.
    const std::string broken = R"({"format":1,"objects":[{"type":0,"name":"a","state":1})";
    gui->SetValue(One(HostVariant(HostString(broken.c_str()))));
    EXPECT_TRUE(Rows().empty());
    const auto console = ConsoleTexts();
    ASSERT_FALSE(console.empty());
    EXPECT_NE(console.back().find("proxy object list cannot be read (not valid JSON"), std::string::npos)
        << console.back();
    EXPECT_EQ(console.back().find('\n'), std::string::npos) << console.back();
    // Reported once per text; a document change or a search never rewrites it.
    gui->SetValue(One(HostVariant(HostString(broken.c_str()))));
    EXPECT_EQ(ConsoleTexts().size(), console.size());
    host().UiModel().SendDocumentChanged();
    Search("a");
    Deliver();
    EXPECT_TRUE(Actions().empty());
    // The GUI hands back the exact text it was given, so a list it cannot read is not replaced by
    // an empty one.
    TriState out;
    ASSERT_TRUE(gui->GetValue(out));
    EXPECT_EQ(out.value.GetString().ToUtf8(), broken);
    // An empty text is an empty list, not an error.
    gui->SetValue(One(HostVariant(HostString())));
    EXPECT_EQ(ConsoleTexts().size(), console.size());
}
