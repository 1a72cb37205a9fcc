/*
 * Checks the tree items, the functions a tree view calls on them, the set-up of its columns, and
 * two dialog helpers. The item tests need no window: they hang heap-made rows under a root on the
 * stack, change flags or links, and read the result back through the view functions. The column
 * tests open a real dialog, because widths are stored in its tree gadget and measured with its
 * font. The text input tests queue their clicks before opening, since a modal dialog returns only
 * once it is answered.
 */
#include "GuiFixture.h"

#include "base/HostParams.h"
#include "base/TextInputDialog.h"
#include "base/TreeView.h"
#include "base/Utils.h"

namespace {

class Row final : public TreeItem {
public:
    explicit Row(const char* name) : m_name(name) {}
    void SetText(Int32, const HostString& text) override { m_name = text.ToUtf8(); }
    // Any other column answers false and leaves text untouched. Column 501 of the column test
    // relies on this: with no text to measure, it falls back to the font height.
    bool GetText(Int32 column, HostString& text) const override
    {
        // Column 500 of the column views shows the name too.
        if (column != 0 && column != 500)
            return false;
        text = HostString(m_name.c_str());
        return true;
    }
    std::string m_name;
};

// The order of the Add calls is the sibling order the tests expect. The returned pointer is for
// later access; the row is already linked under its parent.
Row* Add(TreeItem* parent, const char* name)
{
    auto* r = new Row(name);
    TreeItem::AppendChild(parent, r);
    return r;
}

// Walks one level, the way a view does: the children of the given item that are not hidden. Rows
// below them are not listed, even under an open parent, so tests pass the parent itself to see its
// children.
std::vector<std::string> Visible(TreeViewFunctions& f, TreeItem& root)
{
    std::vector<std::string> out;
    for (void* o = f.GetFirst(&root, nullptr); o; o = f.GetNext(&root, nullptr, o))
        out.push_back(f.GetName(&root, nullptr, o).ToUtf8());
    return out;
}

std::vector<std::string> SelectedNames(TreeItem& root)
{
    std::vector<std::string> out;
    root.Walk([&](TreeItem* i) {
        // The cast holds for Row alone and runs for selected items, so a RootRow must never be
        // selected in a tree given to this function.
        if (i->IsSelected())
            out.push_back(static_cast<Row*>(i)->m_name);
    });
    return out;
}

class RootRow final : public TreeItem {
public:
    void SetText(Int32, const HostString&) override {}
    bool GetText(Int32, HostString&) const override { return false; }
};

} // namespace

TEST(TreeItems, HiddenRowsAreSkippedInBothDirections)
{
    RootRow root;
    Row* a = Add(&root, "a");
    Row* b = Add(&root, "b");
    Row* c = Add(&root, "c");
    Row* d = Add(&root, "d");
    a->visible = b->visible = false;
    TreeViewFunctions f;
    EXPECT_EQ(f.GetFirst(&root, nullptr), c);
    // Everything is shown again except c, so b and d become neighbours across a hidden row, and
    // both directions have to step over it.
    c->visible = true;
    d->visible = true;
    b->visible = true;
    a->visible = true;
    c->visible = false;
    EXPECT_EQ(f.GetNext(&root, nullptr, b), d);
    EXPECT_EQ(f.GetPred(&root, nullptr, d), b);
    EXPECT_EQ(f.GetNext(&root, nullptr, nullptr), nullptr);
}

// Mode 0 replaces the selection, 1 adds to it and 2 takes away from it. With single selection,
// adding c also drops a and b, and taking b away leaves nothing selected, although a was selected
// too.
TEST(TreeItems, SelectionModes)
{
    struct Case {
        bool single;
        Int32 mode;
        std::vector<std::string> selected;
    };
    // a and b start selected; c is clicked (b for mode 2).
    for (const Case& c : {Case{false, 1, {"a", "b", "c"}}, Case{false, 2, {"a"}}, Case{false, 0, {"c"}},
                          Case{true, 1, {"c"}}, Case{true, 2, {}}}) {
        // Each case needs a fresh tree, because Select changes the flags the next case would start
        // from.
        RootRow root;
        Row* a = Add(&root, "a");
        Row* b = Add(&root, "b");
        Row* cc = Add(&root, "c");
        a->selected = b->selected = true;
        TreeViewFunctions f;
        f.singleSelection = c.single;
        f.Select(&root, nullptr, c.mode == 2 ? b : cc, c.mode);
        EXPECT_EQ(SelectedNames(root), c.selected) << c.single << " " << c.mode;
    }
    // An unselectable item is never reported as selected.
    RootRow root;
    Row* x = Add(&root, "x");
    x->selected = true;
    // The selected flag stays set, so the answer has to depend on selectable as well.
    x->selectable = false;
    EXPECT_FALSE(TreeViewFunctions().IsSelected(&root, nullptr, x));
}

TEST(TreeItems, FilterByTextSplitsAtEveryBlankAndOpensParentsOfMatches)
{
    RootRow root;
    Row* group = Add(&root, "Group");
    Add(group, "Diffuse Color");
    Add(group, "Specular");
    // Holds "diff", but "colour" does not contain "color". Every word must match, so this row is
    // hidden.
    Row* other = Add(&root, "diff colour");
    TreeViewFunctions f;
    // "Diff  COLOR" is the words diff, "" and color: the empty word matches every text.
    root.FilterByText(HostString("Diff  COLOR"));
    // The group's own name matches neither word; it shows because a child does, and it is opened
    // so that the match can be seen.
    EXPECT_TRUE(group->visible);
    EXPECT_TRUE(group->IsOpen());
    EXPECT_EQ(Visible(f, *group), std::vector<std::string>{"Diffuse Color"});
    EXPECT_FALSE(other->visible);
    // Blanks only: every row shows.
    root.FilterByText(HostString("  "));
    EXPECT_EQ(Visible(f, root), (std::vector<std::string>{"Group", "diff colour"}));
    root.ShowAll();
    // ShowAll also closes the group the filter had opened, while the root stays open.
    EXPECT_FALSE(group->IsOpen());
    EXPECT_TRUE(root.IsOpen());
}

TEST(TreeItems, SortInsertAndRemoveKeepTheLinks)
{
    RootRow root;
    Row* b = Add(&root, "b");
    Row* a = Add(&root, "a");
    Add(b, "z");
    Add(b, "y");
    // One call on the root sorts the deeper levels too: b's children go from z, y to y, z.
    root.SortChildren([](const TreeItem* l, const TreeItem* r) {
        return static_cast<const Row*>(l)->m_name < static_cast<const Row*>(r)->m_name;
    });
    TreeViewFunctions f;
    EXPECT_EQ(Visible(f, root), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Visible(f, *b), (std::vector<std::string>{"y", "z"}));
    auto* first = new Row("0");
    // False places the new row before a. As a was the first child, the root's firstChild must move
    // to the new row.
    a->InsertBeside(first, false);
    EXPECT_EQ(root.firstChild, first);
    // Must come before the delete, so that "0" and "b" are joined and no link to the freed row
    // remains.
    a->Remove();
    delete a;
    EXPECT_EQ(Visible(f, root), (std::vector<std::string>{"0", "b"}));
    // Counts direct children: b's own two rows are not included.
    EXPECT_EQ(root.CountChildren(), 2);
}

namespace {

// Two columns with ids counted up from the first one, giving 500 and 501. Id 500 is the one for
// which Row returns its name.
class Columns final : public ColumnTreeViewFunctions {
public:
    Int32 GetColumnCount() const override { return 2; }
    Int32 GetFirstColumnId(TreeViewGui*, TreeItem*) const override { return 500; }
    void GetColumnName(Int32 column, HostString& name) const override { name = HostString(column == 500 ? "A" : "B"); }
};

class TreeDialog final : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        tree = static_cast<TreeViewGui*>(AddCustomGui(10, CUSTOMGUI_TREEVIEW, HostString(), BFH_SCALEFIT, 200, 100,
                                                      BaseContainer()));
        // A failed gadget fails the layout. The pointer is set while the dialog opens, so it is
        // null before that.
        return tree != nullptr;
    }
    TreeViewGui* tree = nullptr;
};

class TreeColumns : public GuiFixture {};

} // namespace

TEST_F(TreeColumns, SetupMeasuresNewColumnsAndLeavesACompleteLayout)
{
    TreeDialog dialog;
    ASSERT_TRUE(dialog.Open(99, 0, 0, 300, 0));
    ASSERT_NE(dialog.tree, nullptr);
    RootRow root;
    Add(&root, "abc");
    Row* parent = Add(&root, "x");
    Add(parent, "a much longer grandchild");
    Columns columns;
    SetupTreeViewColumns(&columns, dialog.tree, &root);
    EXPECT_EQ(kxhost::TreeColumns(dialog.tree), (std::vector<Int32>{500, 501}));
    // The font height + 4 against each child's text + 4 (grandchildren are not measured).
    EXPECT_EQ(dialog.tree->GetColumnWidth(500), 3 * DIALOG_CHAR_WIDTH + 4);
    EXPECT_EQ(dialog.tree->GetColumnWidth(501), DIALOG_LINE_HEIGHT + 4);
    // A width that is already set must survive a second set-up, because only columns new to the
    // layout are measured.
    dialog.tree->SetColumnWidth(500, 77);
    SetupTreeViewColumns(&columns, dialog.tree, &root);
    EXPECT_EQ(dialog.tree->GetColumnWidth(500), 77);
    // An empty root gives new columns no width.
    dialog.tree->SetLayout(0, BaseContainer());
    RootRow empty;
    SetupTreeViewColumns(&columns, dialog.tree, &empty);
    EXPECT_EQ(dialog.tree->GetColumnWidth(501), 0);
    EXPECT_EQ(kxhost::TreeColumns(dialog.tree).size(), 2u);
    dialog.Close();
}

TEST_F(TreeColumns, TextInputDialogAnswersOkOrCancel)
{
    // OK without typing keeps the proposal; Cancel after typing answers false.
    kxhost::QueueModalScript([](kxhost::DialogRef& d) { d.Click(1); });
    TextInputDialog ok(HostString("T"), HostString("Name:"), HostString("proposal"));
    EXPECT_TRUE(ok.Open());
    EXPECT_EQ(ok.value.ToUtf8(), "proposal");
    kxhost::QueueModalScript([](kxhost::DialogRef& d) {
        d.UserSet(1000, HostVariant(HostString("typed")));
        d.Click(2);
    });
    TextInputDialog cancel(HostString("T"), HostString("Name:"), HostString("proposal"));
    EXPECT_FALSE(cancel.Open());
    // The typed text is stored even on Cancel, so callers must go by the result of Open and not by
    // a changed value.
    EXPECT_EQ(cancel.value.ToUtf8(), "typed");
    // Without a script the user cancels.
    TextInputDialog none(HostString("T"), HostString("Name:"), HostString("p"));
    EXPECT_FALSE(none.Open());
    EXPECT_EQ(kxhost::ModalTitles(), (std::vector<std::string>{"T", "T", "T"}));
}

namespace {

class TextDialog final : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        GroupBegin(0, BFH_LEFT | BFV_TOP, 1, 0, HostString(), 0);
        ::AddStaticText(this, 5, HostString("twelve chars"));
        GroupEnd();
        return true;
    }
};

} // namespace

TEST_F(TreeColumns, PointInDialogItemConvertsScreenCoordinates)
{
    TextDialog dialog;
    ASSERT_TRUE(dialog.Open(98, 0, 0, 0, 0));
    kxhost::DialogRef ref{dialog.Handle()};
    const kxhost::GadgetInfo text = ref.Info(5);
    EXPECT_EQ(text.kind, GADGET_STATICTEXT);
    EXPECT_EQ(text.name, "twelve chars");
    // The default passed is true, so false can only come from a stored setting.
    EXPECT_FALSE(text.settings.GetBool(1, true));
    EXPECT_EQ(text.width, 12 * DIALOG_CHAR_WIDTH);
    Int32 ox = 0, oy = 0;
    ASSERT_TRUE(ref.ScreenOrigin(ox, oy));
    // With an origin of 0, 0 screen and dialog coordinates would be equal, and the check that
    // mixes them up would prove nothing.
    ASSERT_TRUE(ox != 0 || oy != 0);
    struct Case {
        Int32 dx, dy;
        bool inside;
    };
    // Left and top edges are inside, right and bottom edges are not.
    for (const Case& c : {Case{0, 0, true}, Case{text.width - 1, text.height - 1, true}, Case{text.width, 0, false},
                          Case{0, text.height, false}, Case{-1, 0, false}}) {
        // A screen point is the dialog's origin plus the gadget's position plus the offset. With
        // offset width - 1 it is the last column inside; with width it is the first outside.
        EXPECT_EQ(IsPointInDialogItem(&dialog, 5, ox + text.x + c.dx, oy + text.y + c.dy), c.inside)
            << c.dx << "," << c.dy;
    }
    // Dialog coordinates taken as screen ones miss the gadget.
    EXPECT_FALSE(IsPointInDialogItem(&dialog, 5, text.x + 1, text.y + 1));
    // An id without a gadget answers false, even for a point that lies on item 5.
    EXPECT_FALSE(IsPointInDialogItem(&dialog, 6, ox + text.x, oy + text.y));
    dialog.Close();
}
