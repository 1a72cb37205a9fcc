/*
 * Keeps a tree of items linked by parent, first child and sibling pointers, and answers a tree
 * view's questions about it. A parent owns its children and deletes them. The view passes items as
 * untyped pointers, which the callbacks cast back to TreeItem. Filtering only sets each item's
 * visible flag; the callbacks that step through the tree skip hidden items, so the links stay
 * untouched. The last part draws column headers and fits the view's layout to the columns without
 * losing the widths already set.
 */
#include "base/TreeView.h"

#include "base/Utils.h"

#include <algorithm>
#include <vector>

// Deletes the whole subtree but does not unlink this item. An item still in a tree needs Remove
// first, or its parent and siblings keep pointers to freed memory.
TreeItem::~TreeItem()
{
    DeleteChildren();
}

// The item must not be linked elsewhere: its old links are overwritten and its old neighbours are
// not told. Its own children come along. Each call walks all siblings to find the last one.
void TreeItem::AppendChild(TreeItem* parent, TreeItem* item)
{
    if (!parent || !item)
        return;
    item->next = nullptr;
    TreeItem* last = parent->firstChild;
    while (last && last->next)
        last = last->next;
    item->previous = last;
    if (last)
        last->next = item;
    else
        parent->firstChild = item;
    item->parent = parent;
}

// Puts item directly after or before this one, under the same parent. As with AppendChild, item
// must be unlinked already. Calling it on A in the list A, C with B and after set gives A, B, C.
void TreeItem::InsertBeside(TreeItem* item, bool after)
{
    if (!item || item == this)
        return;
    item->parent = parent;
    if (after) {
        item->previous = this;
        item->next = next;
        if (next)
            next->previous = item;
        next = item;
    } else {
        item->next = this;
        item->previous = previous;
        if (previous)
            previous->next = item;
        else if (parent)
            parent->firstChild = item;
        previous = item;
    }
}

// Takes the item out with its children still attached and does not delete it, so the caller owns
// it from here on. The item's own links are cleared last because the steps above read them.
void TreeItem::Remove()
{
    if (parent && parent->firstChild == this)
        parent->firstChild = next;
    if (previous)
        previous->next = next;
    if (next)
        next->previous = previous;
    parent = next = previous = nullptr;
}

void TreeItem::DeleteChildren()
{
    TreeItem* c = firstChild;
    // The list is detached first, so a child's destructor finds neither siblings nor a parent
    // still pointing at it. The next pointer is read before the delete frees it.
    firstChild = nullptr;
    while (c) {
        TreeItem* n = c->next;
        c->parent = c->next = c->previous = nullptr;
        delete c;
        c = n;
    }
}

Int32 TreeItem::CountChildren() const
{
    Int32 n = 0;
    for (const TreeItem* c = firstChild; c; c = c->next)
        ++n;
    return n;
}

// Visits an item before its children. The next sibling is read beforehand, so fn may unlink the
// item it is given, but must not delete it: its children are read after the call.
void TreeItem::Walk(const std::function<void(TreeItem*)>& fn)
{
    fn(this);
    for (TreeItem* c = firstChild; c;) {
        TreeItem* n = c->next;
        c->Walk(fn);
        c = n;
    }
}

// Direct children only. Here fn may even delete the child it is given, since nothing of it is read
// afterwards, but it must leave the following sibling alone.
void TreeItem::ForEachChild(const std::function<void(TreeItem*)>& fn)
{
    for (TreeItem* c = firstChild; c;) {
        TreeItem* n = c->next;
        fn(c);
        c = n;
    }
}

// Sorts every level below this item. The order given must be strict (false for equal items), as
// std::sort requires, and equal items may change places.
void TreeItem::SortChildren(const std::function<bool(const TreeItem*, const TreeItem*)>& before)
{
    std::vector<TreeItem*> items;
    for (TreeItem* c = firstChild; c; c = c->next) {
        c->SortChildren(before);
        items.push_back(c);
    }
    std::sort(items.begin(), items.end(), [&](const TreeItem* a, const TreeItem* b) { return before(a, b); });
    // Linked in one pass: appending each would walk the list every time.
    firstChild = items.empty() ? nullptr : items.front();
    for (size_t i = 0; i < items.size(); ++i) {
        items[i]->previous = i > 0 ? items[i - 1] : nullptr;
        items[i]->next = i + 1 < items.size() ? items[i + 1] : nullptr;
    }
}

void TreeItem::Filter(const std::function<bool(const TreeItem*)>& predicate)
{
    Walk([&](TreeItem* item) { item->visible = predicate(item); });
    // Each match makes its ancestors visible and open so that it can be reached. If only "bolt"
    // matches in root > engine > bolt, then engine and root show too. Children of a match stay
    // hidden unless they match themselves.
    Walk([](TreeItem* item) {
        if (!item->visible)
            return;
        for (TreeItem* p = item->parent; p; p = p->parent) {
            p->visible = true;
            p->SetOpen(true);
        }
    });
}

void TreeItem::FilterByText(const HostString& search)
{
    std::string text = HostToStdString(search.ToLower());
    TrimChar(text, ' ');
    std::vector<std::string> words;
    if (!text.empty())
        words = SplitString(text, " ");
    Filter([&](const TreeItem* item) {
        HostString name;
        if (!item->GetText(0, name))
            name = HostString();
        const std::string lower = HostToStdString(name.ToLower());
        // Every word must occur somewhere in the name, in any order: "red wood" finds
        // "Wood_dark_red". An empty search has no words and so matches every item, and an item
        // without text matches only that.
        return std::all_of(words.begin(), words.end(),
                           [&](const std::string& w) { return lower.find(w) != std::string::npos; });
    });
}

void TreeItem::ShowAll()
{
    Walk([](TreeItem* item) {
        item->visible = true;
        item->SetOpen(false);
    });
    // Everything was closed above, the root included, so opening it leaves just the top level in
    // view.
    SetOpen(true);
}

Int32 TreeItem::GetTextWidth(Int32 column, const HostUserArea* area) const
{
    HostString text;
    if (!area || !GetText(column, text))
        return 0;
    // The 4 is room around the text. Without an area or a text the width is 0, which never widens
    // a column.
    return area->DrawGetTextWidth(text) + 4;
}

// Measures only the root's direct children, so longer texts deeper in the tree do not count. The
// result is never below start.
Int32 TreeItem::GetMaxTextWidth(const TreeItem* root, Int32 column, const HostUserArea* area, Int32 start)
{
    Int32 widest = start;
    if (root)
        for (const TreeItem* c = root->firstChild; c; c = c->next)
            widest = std::max(widest, c->GetTextWidth(column, area));
    return widest;
}

// --- texts in cells ---

HostString ElideText(const HostUserArea* area, const HostString& text, Int32 width, bool keepEnd)
{
    if (!area || width <= 0 || area->DrawGetTextWidth(text) <= width)
        return text;
    // Whole characters of the UTF-8 text, so that a cut never splits one.
    const std::string utf8 = text.ToUtf8();
    std::vector<size_t> starts;
    for (size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    const HostString dots("...");
    // Starts with one character dropped, as the full text is known not to fit. "texture" is tried
    // as "textur...", or "...exture" when the end is kept, then shorter. With nothing left the
    // dots are returned even if they are too wide.
    for (size_t keep = starts.size(); keep-- > 0;) {
        std::string part;
        if (keep > 0)
            part = keepEnd ? utf8.substr(starts[starts.size() - keep]) : utf8.substr(0, starts[keep]);
        const HostString shown = keepEnd ? dots + HostString(part.c_str()) : HostString(part.c_str()) + dots;
        if (keep == 0 || area->DrawGetTextWidth(shown) <= width)
            return shown;
    }
    return dots;
}

// --- TreeViewFunctions ---

namespace {

TreeItem* Item(void* obj)
{
    return static_cast<TreeItem*>(obj);
}

// Answers the item itself if it is visible, else the next visible sibling, or null at the end of
// the list.
TreeItem* FirstVisible(TreeItem* item)
{
    while (item && !item->visible)
        item = item->next;
    return item;
}

} // namespace

// The root is not shown itself: the view's first line is the root's first visible child.
void* TreeViewFunctions::GetFirst(void* root, void*)
{
    return root ? FirstVisible(Item(root)->firstChild) : nullptr;
}

void* TreeViewFunctions::GetDown(void*, void*, void* obj)
{
    return obj ? FirstVisible(Item(obj)->firstChild) : nullptr;
}

void* TreeViewFunctions::GetNext(void*, void*, void* obj)
{
    return obj ? FirstVisible(Item(obj)->next) : nullptr;
}

void* TreeViewFunctions::GetPred(void*, void*, void* obj)
{
    if (!obj)
        return nullptr;
    TreeItem* p = Item(obj)->previous;
    while (p && !p->visible)
        p = p->previous;
    return p;
}

bool TreeViewFunctions::IsSelected(void*, void*, void* obj)
{
    return obj && Item(obj)->IsSelected();
}

void TreeViewFunctions::Select(void* root, void*, void* obj, Int32 mode)
{
    // In single selection the old selection goes whatever the mode, so TREESELECT_SUB leaves
    // nothing selected. With no item under the click, this clearing is all that happens.
    if ((singleSelection || mode == TREESELECT_NEW) && root)
        Item(root)->Walk([](TreeItem* i) { i->SetSelected(false); });
    if (obj)
        Item(obj)->SetSelected(mode != TREESELECT_SUB);
}

bool TreeViewFunctions::IsOpened(void*, void*, void* obj)
{
    return obj && Item(obj)->IsOpen();
}

void TreeViewFunctions::Open(void*, void*, void* obj, bool open)
{
    if (obj)
        Item(obj)->SetOpen(open);
}

HostString TreeViewFunctions::GetName(void*, void*, void* obj)
{
    HostString name;
    if (obj && !Item(obj)->GetText(0, name))
        name = HostString();
    return name;
}

void TreeViewFunctions::SetName(void*, void*, void* obj, const HostString& name)
{
    if (obj)
        Item(obj)->SetText(0, name);
}

Int32 TreeViewFunctions::IsChecked(void*, void*, void* obj, Int32 column)
{
    return obj ? Item(obj)->GetCheck(column) : -1;
}

void TreeViewFunctions::SetCheck(void*, void*, void* obj, Int32 column, bool checked)
{
    if (obj)
        Item(obj)->SetCheck(column, checked ? 1 : 0);
}

void* TreeViewFunctions::GetDragObject(void*, void*, void* obj)
{
    return obj ? Item(obj)->GetObject() : nullptr;
}

Int32 TreeViewFunctions::GetDragType(void*, void*, void* obj)
{
    return obj ? Item(obj)->GetDragType() : -1;
}

void TreeViewFunctions::GenerateDragData(void*, void*, void* obj, void*& data)
{
    if (obj)
        Item(obj)->GetDragData(data);
}

void TreeViewFunctions::FreeDragData(void*, void*, void* data)
{
    if (data)
        Item(data)->ReleaseDragData(data);
}

bool TreeViewFunctions::HeaderClick(void* root, void* userData, Int32 column, Int32 clicks)
{
    return OnHeaderClick(root, userData, column, clicks);
}

// --- columns ---

bool ColumnTreeViewFunctions::DrawHeaderCell(void*, void*, Int32 column, const TreeDrawInfo& info)
{
    DrawHeaderCell(column, info);
    return true;
}

void ColumnTreeViewFunctions::DrawHeaderCell(Int32 column, const TreeDrawInfo& info)
{
    HostUserArea* area = info.area;
    if (!area)
        return;
    HostString name;
    GetColumnName(column, name);
    area->DrawSetFont(1);
    // Centred by the title as drawn: the column's asked width has a margin on top of it, and
    // centring that width would put a title against the left edge of a column just as wide.
    Int32 offset = 4;
    // A title 40 wide in a column of 100 starts at (100 - 40) / 2 = 30. One wider than the column
    // starts at 0 instead of left of the cell.
    if (GetHeaderAlignment(column) == 1)
        offset = std::max(0, (info.width - area->DrawGetTextWidth(name)) / 2);
    const Int32 x = info.x, y = info.y, w = info.width, h = info.height;
    area->DrawSetPen(Int32(1000));
    // The right and bottom edges are the last pixels inside the cell, hence the - 1: x 10 with
    // width 100 covers 10 to 109.
    area->DrawRectangle(x, y, x + w - 1, y + h - 1);
    area->DrawSetTextColor(1003, 1000);
    area->DrawText(name, x + offset, y);
    area->DrawSetPen(Int32(1006));
    area->DrawLine(x, y, x + w - 1, y);
    area->DrawLine(x, y, x, y + h - 1);
    area->DrawSetPen(Int32(1007));
    area->DrawLine(x + w - 1, y, x + w - 1, y + h - 1);
    area->DrawLine(x, y + h - 1, x + w - 1, y + h - 1);
}

void SetupTreeViewColumns(ColumnTreeViewFunctions* functions, TreeViewGui* tree, TreeItem* root)
{
    if (!functions || !tree)
        return;
    const Int32 first = functions->GetFirstColumnId(tree, root);
    // Column ids run without gaps from the first one, and at most 32 of them are set up.
    const Int32 count = std::min<Int32>(functions->GetColumnCount(), 32);
    BaseContainer layout;
    if (!tree->GetLayout(layout))
        layout = BaseContainer();
    std::vector<Int32> widths(size_t(std::max<Int32>(count, 0)), 0);
    std::vector<bool> had(widths.size(), false);
    for (Int32 i = 0; i < count; ++i) {
        const Int32 id = first + i;
        // A column counts as known only with a stored type other than -1. Its present width is
        // read now, because the widths are applied again after the new layout is set.
        if (layout.Has(id) && layout.GetInt32(id, -1) != -1) {
            had[size_t(i)] = true;
            widths[size_t(i)] = tree->GetColumnWidth(id);
        }
    }
    bool changed = false;
    HostUserArea* area = tree->GetTreeViewArea();
    for (Int32 i = 0; i < count; ++i) {
        if (had[size_t(i)])
            continue;
        const Int32 id = first + i;
        changed = true;
        // A new column is made as wide as its widest text, but at least a font height plus 4. With
        // no items to measure its width stays 0, which the last loop takes as "leave it to the
        // view".
        if (root && root->firstChild) {
            const Int32 start = (area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT) + 4;
            widths[size_t(i)] = TreeItem::GetMaxTextWidth(root, id, area, start);
        }
        layout.SetInt32(id, functions->GetColumnType(id));
    }
    // With no new column the view's layout is not touched.
    if (!changed)
        return;
    // Columns in id order, whatever order the old layout had them in.
    BaseContainer ordered;
    for (Int32 i = 0; i < count; ++i)
        ordered.SetInt32(first + i, layout.GetInt32(first + i, TREECOLUMN_USER));
    tree->SetLayout(count, ordered);
    for (Int32 i = 0; i < count; ++i)
        if (widths[size_t(i)] > 0)
            tree->SetColumnWidth(first + i, widths[size_t(i)]);
}
