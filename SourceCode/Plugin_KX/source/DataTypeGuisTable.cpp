// The proxy-object list GUI and its rows.
#include "DataTypeGuisTable.h"

#include "base/Utils.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <set>
#include <vector>

namespace {
constexpr Int32 kLayoutScaleBoth = BFH_SCALEFIT | BFV_SCALEFIT; // 63
constexpr Int32 kLayoutRowFit = BFH_SCALEFIT | BFV_FIT;         // 59
constexpr Int32 kGroup = 1000, kTree = 1001, kSearchField = 1005, kClearButton = 1006;
constexpr Int32 kEditTextHint = 2; // the host shows the text as a hint until the user types
constexpr Int32 kClearIcon = 300000187;
constexpr Int32 kMenuSelectAll = 900010, kMenuInvertSelection = 900011;
constexpr Int32 kColorSelectedText = 1157, kColorText = 1003, kColorBackground = 999;

// The host hands rows back as void pointers made from TreeItem, so the cast returns to TreeItem
// first and only then goes down to the row type; a direct cast would skip any base-class offset.
ProxyObjectItem* Row(void* obj)
{
    return static_cast<ProxyObjectItem*>(static_cast<TreeItem*>(obj));
}

ProxyObjectItem* Row(TreeItem* item)
{
    return static_cast<ProxyObjectItem*>(item);
}

const ProxyObjectItem* Row(const TreeItem* item)
{
    return static_cast<const ProxyObjectItem*>(item);
}

// The check column's title is two blanks rather than nothing because the title's width also sets
// the width of that column's header and cells. An unknown column gets an empty title.
HostString ColumnTitle(Int32 column)
{
    switch (column) {
    case PROXYCOLUMN_CHECK: return HostString("  ");
    case PROXYCOLUMN_TYPE: return HostString("Type");
    case PROXYCOLUMN_NAME: return HostString("Name");
    default: return HostString();
    }
}

// Without a drawing area there is no font to measure, so the width is estimated: "Name" counts as
// 4 times DIALOG_CHAR_WIDTH.
Int32 TextWidth(const HostString& text, const HostUserArea* area)
{
    return area ? area->DrawGetTextWidth(text) : Int32(text.GetLength()) * DIALOG_CHAR_WIDTH;
}

} // namespace

// --- rows ---

bool ProxyObjectItem::GetText(Int32 column, HostString& text) const
{
    if (column == PROXYCOLUMN_TYPE) {
        const char* word = ProxyObjectKindName(m_rule.type);
        // A type without a word leaves the text untouched and fails. DrawCell then draws nothing,
        // while the sort, which ignores the result, treats the row as empty text.
        if (!*word)
            return false;
        text = HostString(word);
        return true;
    }
    if (column == PROXYCOLUMN_NAME) {
        text = StdToHostString(m_rule.name);
        return true;
    }
    return false;
}

bool ProxyObjectItem::SetCheck(Int32 column, Int32 value)
{
    // True means the column takes a check, not that the state differs from before, so setting a
    // row to the value it already has still counts as a change for the caller.
    if (column != PROXYCOLUMN_CHECK)
        return false;
    m_rule.state = value;
    return true;
}

Int32 ProxyObjectItem::GetCheck(Int32 column) const
{
    if (column != PROXYCOLUMN_CHECK)
        return -1;
    // State 1 reads as 3 and every other state as 1. Sorting by the check column compares these
    // numbers too.
    return m_rule.state == 1 ? 3 : 1;
}

// --- tree functions ---

Int32 ProxyObjectTreeFunctions::GetFirstColumnId(TreeViewGui* tree, TreeItem* root) const
{
    (void)tree, (void)root;
    return PROXYCOLUMN_CHECK;
}

void ProxyObjectTreeFunctions::GetColumnName(Int32 column, HostString& name) const
{
    name = ColumnTitle(column);
}

Int32 ProxyObjectTreeFunctions::GetColumnType(Int32 column) const
{
    // The host draws the check boxes itself; the other columns are user columns whose text comes
    // from DrawCell.
    return column == PROXYCOLUMN_CHECK ? TREECOLUMN_CHECKBOX : TREECOLUMN_USER;
}

Int32 ProxyObjectTreeFunctions::GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area)
{
    (void)root, (void)userData;
    return TextWidth(ColumnTitle(column), area) + (column == PROXYCOLUMN_CHECK ? 5 : 150);
}

Int32 ProxyObjectTreeFunctions::GetCellWidth(void* root, void* userData, void* obj, Int32 column, HostUserArea* area)
{
    (void)root, (void)userData;
    if (column == PROXYCOLUMN_CHECK && obj)
        return TextWidth(ColumnTitle(column), area);
    return (area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT) + 4;
}

Int32 ProxyObjectTreeFunctions::GetColumnSortDirection(void* root, void* userData, Int32 column)
{
    (void)root, (void)userData;
    // At most one column reports a direction, using the values SortByColumn keeps: 1 for
    // descending, 2 for ascending.
    return column == m_sortColumn ? m_sortDirection : 0;
}

void ProxyObjectTreeFunctions::DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info)
{
    (void)root, (void)userData;
    HostUserArea* area = info.area;
    if (!area || !obj || (column != PROXYCOLUMN_TYPE && column != PROXYCOLUMN_NAME))
        return;
    const ProxyObjectItem* item = Row(obj);
    // The far corner is inclusive, hence the minus one: a cell at x 10 that is 100 wide clips from
    // 10 to 109.
    area->SetClipRect(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
    HostString text;
    if (item->GetText(column, text)) {
        area->DrawSetTextColor(item->IsSelected() ? kColorSelectedText : kColorText, kColorBackground);
        // Centres the text vertically: in a cell 20 high with a font height of 14 it starts 3
        // below the top.
        area->DrawText(text, info.x + 2, info.y + (info.height - area->DrawGetFontHeight()) / 2);
    }
    // The area is shared with the other cells, so the clip has to be lifted again whether or not
    // text was drawn.
    area->ClearClipRect();
}

// A click on a selected row sets every selected, visible row to the same value; a click on an
// unselected row sets that row alone and leaves the selection out of it. The listener is told once
// for the whole batch.
void ProxyObjectTreeFunctions::SetCheck(void* root, void* userData, void* obj, Int32 column, bool checked)
{
    (void)userData;
    if (!root || !obj)
        return;
    ProxyObjectItem* clicked = Row(obj);
    const Int32 value = checked ? 1 : 0;
    bool changed = false;
    // Hidden rows keep their state even when selected: the user cannot see them change.
    if (clicked->IsSelected())
        static_cast<TreeItem*>(root)->ForEachChild([&](TreeItem* row) {
            // The call stands before the "or": with the operands swapped, the first changed row
            // would short-circuit the rest and leave them unset.
            if (row != clicked && row->IsSelected() && row->visible)
                changed = Row(row)->SetCheck(column, value) || changed;
        });
    changed = clicked->SetCheck(column, value) || changed;
    if (changed && m_listener)
        m_listener->NotifyChanged();
}

bool ProxyObjectTreeFunctions::OnHeaderClick(void* root, void* userData, Int32 column, Int32 clicks)
{
    (void)userData, (void)clicks;
    SortByColumn(static_cast<TreeItem*>(root), column);
    return true;
}

void ProxyObjectTreeFunctions::SortByColumn(TreeItem* root, Int32 column)
{
    // A second click on the same column flips the direction, while a new column inherits the
    // current one. Both are stored before the root is checked, so the choice is kept even when
    // there are no rows to sort.
    if (column == m_sortColumn)
        m_sortDirection = m_sortDirection == 1 ? 2 : 1;
    else
        m_sortColumn = column;
    if (!root)
        return;
    const bool descending = m_sortDirection == 1;
    // Both directions use a strict comparison, so equal rows never come before each other, as a
    // sort predicate requires.
    auto byNumber = [descending](Int64 a, Int64 b) { return descending ? b < a : a < b; };
    const Int32 sortColumn = m_sortColumn;
    root->SortChildren([&](const TreeItem* l, const TreeItem* r) {
        const ProxyObjectItem* a = Row(l);
        const ProxyObjectItem* b = Row(r);
        // Descending puts the checked rows first, since they read as 3 against 1.
        if (sortColumn == PROXYCOLUMN_CHECK)
            return byNumber(a->GetCheck(sortColumn), b->GetCheck(sortColumn));
        if (sortColumn == PROXYCOLUMN_TYPE || sortColumn == PROXYCOLUMN_NAME) {
            HostString ta, tb;
            a->GetText(sortColumn, ta);
            b->GetText(sortColumn, tb);
            const Int32 c = ta.Compare(tb);
            return descending ? c > 0 : c < 0;
        }
        // Any other column falls back to the rows' positions in the stored list.
        return byNumber(a->GetIndex(), b->GetIndex());
    });
}

void ProxyObjectTreeFunctions::CreateContextMenu(void* root, void* userData, void* obj, Int32 column,
                                                 BaseContainer& menu)
{
    (void)root, (void)userData, (void)obj, (void)column;
    // The host's expand and collapse mean nothing in a flat list.
    menu.Remove(900000);
    menu.Remove(900001);
    menu.SetString(kMenuSelectAll, HostString("Select All"));
    menu.SetString(kMenuInvertSelection, HostString("Invert Selection"));
}

bool ProxyObjectTreeFunctions::ContextMenuCall(void* root, void* userData, void* obj, Int32 column, Int32 command)
{
    (void)userData, (void)obj, (void)column;
    // False tells the caller that the command is not one of this list's own. The two own commands
    // count as handled even without a root.
    if (command != kMenuSelectAll && command != kMenuInvertSelection)
        return false;
    if (!root)
        return true;
    bool changed = false;
    static_cast<TreeItem*>(root)->ForEachChild([&](TreeItem* row) {
        if (!row->visible)
            return;
        // Select All skips rows already selected, so the flip below can only select. With A
        // selected and B not, Select All leaves both selected and Invert Selection leaves only B.
        // Rows hidden by the search keep their selection.
        if (command == kMenuSelectAll && row->IsSelected())
            return;
        row->SetSelected(!row->IsSelected());
        changed = true;
    });
    // Selection is not part of the stored value, so a redraw is enough and no change is announced.
    if (changed && m_listener)
        m_listener->Refresh();
    return true;
}

// --- the GUI ---

iCustomGUILWTable::iCustomGUILWTable(const BaseContainer& settings, void* hostData)
    : LWCustomGuiBase(settings, hostData)
{
}

iCustomGUILWTable::~iCustomGUILWTable()
{
    // The view must not reach rows that are going.
    if (m_tree && Handle())
        m_tree->SetRoot(nullptr, nullptr, nullptr);
}

bool iCustomGUILWTable::CreateLayout()
{
    if (!LWCustomGuiBase::CreateLayout())
        return false;
    // One column with two rows: the tree on top, and below it a nested group with the search field
    // and its clear button. Each GroupBegin needs its own GroupEnd.
    GroupBegin(kGroup, kLayoutScaleBoth, 1, 2, HostString(), 0);
    BaseContainer treeSettings;
    for (const Int32 key : {KxFourCC("brdr"), KxFourCC("tvhh"), KxFourCC("tvfl"), KxFourCC("tvrh"), KxFourCC("tvab"),
                            KxFourCC("tvmc"), KxFourCC("tvck")})
        treeSettings.SetBool(key, true);
    treeSettings.SetBool(KxFourCC("tver"), false);
    treeSettings.SetBool(KxFourCC("noau"), false);
    m_tree = static_cast<TreeViewGui*>(
        AddCustomGui(kTree, CUSTOMGUI_TREEVIEW, HostString(), kLayoutScaleBoth, 0, 150, treeSettings));
    GroupBegin(0, kLayoutRowFit, 2, 1, HostString(), 0);
    AddEditText(kSearchField, kLayoutScaleBoth);
    SetString(kSearchField, HostString("Find Objects..."), false, kEditTextHint);
    // The host's bitmap button names its icon in its settings.
    BaseContainer buttonSettings;
    buttonSettings.SetInt32(KxFourCC("ico1"), kClearIcon);
    AddCustomGui(kClearButton, CUSTOMGUI_BITMAPBUTTON, HostString(), 0, 0, 0, buttonSettings);
    GroupEnd();
    GroupEnd();
    m_searchColumn = PROXYCOLUMN_NAME;
    // The filter starts empty apart from the field, whose hint text must not be taken for a
    // search.
    m_searchText = HostString();
    // Runs before m_layoutBuilt is set, so ShowValue does not ask a tree that has never been
    // filled for its scroll position.
    ShowValue();
    m_layoutBuilt = true;
    return true;
}

bool iCustomGUILWTable::ShowValue()
{
    // A first entry of -1 means no position is saved. The position has to be read before the rows
    // are deleted below.
    std::fill(std::begin(m_savedView), std::end(m_savedView), -1);
    if (m_tree && m_layoutBuilt)
        m_tree->GetViewPosition(m_savedView);
    // With the rows gone, RebuildTree finds no selection to carry over on this path; its other
    // callers leave the rows in place and keep it.
    m_root.DeleteChildren();
    if (m_tree) {
        m_tree->SetRoot(&m_root, &m_functions, this);
        m_tree->SetLayout(0, BaseContainer());
    }
    RebuildTree();
    return true;
}

// Replaces all rows with new ones parsed from m_value. Row pointers held from before are invalid
// afterwards.
void iCustomGUILWTable::RebuildTree()
{
    if (!m_tree)
        return;
    // Selection survives by rule name, collected before the old rows are deleted. Rules sharing a
    // name are therefore all selected again if one of them was.
    std::set<std::string> selected;
    m_root.ForEachChild([&](TreeItem* row) {
        if (row->IsSelected())
            selected.insert(Row(row)->Rule().name);
    });
    m_root.DeleteChildren();
    ProxyObjectList list;
    list.FromJson(m_value);
    // The index records the rule's place in the stored list; CoreMessage relies on it to write the
    // rules back in that order after sorting.
    Int64 index = 0;
    for (const ProxyObjectRule& rule : list.GetRules()) {
        auto* row = new (std::nothrow) ProxyObjectItem(index++, rule);
        if (!row)
            break;
        row->selected = selected.count(row->Rule().name) != 0;
        TreeItem::AppendChild(&m_root, row);
    }
    Refresh();
    // Restored only once the new rows are in and filtered, then reset to -1 so that a later
    // rebuild does not scroll back to an old position.
    if (m_savedView[0] >= 0) {
        m_tree->SetViewPosition(m_savedView);
        std::fill(std::begin(m_savedView), std::end(m_savedView), -1);
    }
}

void iCustomGUILWTable::Refresh()
{
    if (!m_tree)
        return;
    if (m_searchText.IsPopulated()) {
        // Both sides are lowered, so the match ignores case and may sit anywhere in the text:
        // "cub" finds "Big Cube". Rows without text in the search column are hidden.
        const std::string search = HostToStdString(m_searchText.ToLower());
        // Only what is shown changes: deselecting the shown rows would undo a Select All or a
        // multi-toggle made under the search.
        m_root.Filter([&](const TreeItem* item) {
            HostString text;
            if (!item->GetText(m_searchColumn, text))
                return false;
            return HostToStdString(text.ToLower()).find(search) != std::string::npos;
        });
    } else {
        m_root.ShowAll();
    }
    SetupTreeViewColumns(&m_functions, m_tree, &m_root);
    m_tree->Refresh();
}

// Does not touch m_value: it posts an event, and CoreMessage rebuilds the text when that event
// arrives. The object's address travels along purely as an identity to compare, so other open
// lists ignore the event.
void iCustomGUILWTable::NotifyChanged()
{
    kx::PostCustomEvent(COREMSG_PROXYLISTCHANGED, Int64(reinterpret_cast<intptr_t>(this)), 0);
}

bool iCustomGUILWTable::CoreMessage(Int32 id, const BaseContainer& msg)
{
    if (IsNewDocumentChange(id, msg)) {
        RebuildTree();
    } else if (id == COREMSG_PROXYLISTCHANGED &&
               msg.GetInt64(COREMSG_EVENTVALUE1, 0) == Int64(reinterpret_cast<intptr_t>(this))) {
        // In the list's own order, whatever order the rows are sorted in.
        std::vector<const ProxyObjectItem*> rows;
        // Rows hidden by the search are collected as well; leaving them out would drop their rules
        // from the stored text.
        m_root.ForEachChild([&](TreeItem* row) { rows.push_back(Row(row)); });
        // Rows shown in the order 2, 0, 1 after a sort are written as 0, 1, 2, so sorting never
        // alters the stored order.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const ProxyObjectItem* a, const ProxyObjectItem* b) { return a->GetIndex() < b->GetIndex(); });
        ProxyObjectList list;
        for (const ProxyObjectItem* row : rows)
            list.Insert(row->Rule());
        // m_value must hold the new text before the parent is notified, because GetValue hands out
        // exactly that member.
        list.ToJson(m_value);
        NotifyParent();
    }
    return LWCustomGuiBase::CoreMessage(id, msg);
}

bool iCustomGUILWTable::Command(Int32 id, const BaseContainer& msg)
{
    RebuildTree();
    bool escape = false;
    BaseContainer key;
    // Escape in the search field empties it whichever command arrives. If the command comes from
    // the field itself, the branch below reads back the emptied text; the last check refreshes for
    // other commands.
    if (IsActive(kSearchField) && kx::GetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, key) &&
        key.GetInt32(INPUT_VALUE) != 0) {
        SetString(kSearchField, HostString(), false, 0);
        m_searchText = HostString();
        escape = true;
    }
    if (id == kSearchField) {
        HostString text;
        GetString(kSearchField, text);
        // Outer blanks do not count: " cube " searches for "cube", and a field of blanks alone
        // shows every row.
        TrimString(text, U' ');
        m_searchText = text;
        Refresh();
        return true;
    }
    if (id == kClearButton) {
        SetString(kSearchField, HostString());
        m_searchText = HostString();
        Refresh();
        return true;
    }
    if (escape) {
        Refresh();
        return true;
    }
    return LWCustomGuiBase::Command(id, msg);
}

bool iCustomGUILWTable::SetValue(const TriState& value)
{
    // A value that is not a string leaves the previous text in place, and the rows are still
    // rebuilt from it.
    if (value.value.GetType() == HostVariant::Type::String)
        m_value = value.value.GetString();
    m_tristate = value.state == 1;
    // An unreadable text shows no rows; it is kept as it is, since only a check box rewrites it.
    if (m_value.IsPopulated() && !(m_value == m_reportedValue)) {
        ProxyObjectList list;
        std::string error;
        if (!list.FromJson(m_value, &error)) {
            kx::Print("Lorvane: the proxy object list cannot be read (" + error +
                          "); its text is kept unchanged and no objects are shown.",
                      CONSOLE_WARNING);
            // Remembers the text already warned about, so repeated calls with the same unreadable
            // value print one warning instead of one per call.
            m_reportedValue = m_value;
        }
    }
    ShowValue();
    return true;
}

// A toggled check box shows up here only after CoreMessage has written the rows back into m_value.
bool iCustomGUILWTable::GetValue(TriState& value) const
{
    value.Add(HostVariant(m_value));
    return true;
}
