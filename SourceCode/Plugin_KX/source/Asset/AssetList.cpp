// The Asset Manager's list: its columns, drawing, sorting, filter, selection, context menu, keys,
// the colour-space popup and the in-place editing of a row's file name or path.
#include "Asset/AssetEditor.h"

#include "base/Icons.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/customgui.h>
#include <kx/dialog.h>
#include <kx/elements.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Colour ids handed to the user area's pen and text colour calls, not pixel values; text is drawn
// with its matching background id.
constexpr Int32 kHeaderBackground = 1000, kHeaderText = 1003, kHeaderLight = 1006, kHeaderDark = 1007;
constexpr Int32 kTitleInset = 4;
constexpr Int32 kCellBackground = 999, kCellText = 1003, kCellSelectedText = 1157;
// The icon for a row whose file is missing. DrawCell adds 1 for a row whose file exists, so the
// two ids must stay adjacent.
constexpr Int32 kIconMissing = 300000230;

// Unchecked cast: the tree's user data must be the editor window. Null stays null, and the
// callbacks test for it.
AssetEditor* Window(void* userData)
{
    return static_cast<AssetEditor*>(userData);
}

AssetItem* Row(void* obj)
{
    return static_cast<AssetItem*>(obj);
}

// Without an area there is no font to measure, so the dialog's standard line height stands in.
Int32 FontHeight(const HostUserArea* area)
{
    return area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT;
}

Int32 IconMode(const IconData& icon)
{
    // Bits add up independently: flags 1 gives 0x301, flags 2 gives 0x103, both give 0x303.
    Int32 mode = 0x101;
    if (icon.flags & 1)
        mode |= 0x200;
    if (icon.flags & 2)
        mode |= 0x3;
    return mode;
}

// Scaled to fit the cell with its aspect kept, centred.
void DrawIcon(HostUserArea* area, const IconData& icon, const TreeDrawInfo& info)
{
    const Int32 iw = icon.width, ih = icon.height, w = info.width, h = info.height;
    // A zero icon size would divide by zero below; an empty cell has nothing to fill.
    if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0)
        return;
    Int32 dw = w, dh = std::min(h, Int32(Int64(ih) * w / iw));
    // Cross-multiplied in 64 bits to compare aspects without rounding or overflow. In a 20x20 cell
    // a 64x32 icon stays fitted to the width, 20x10 and 5 down; a 32x64 icon comes here and
    // becomes 10x20, 5 in.
    if (Int64(w) * ih > Int64(iw) * h) {
        dw = Int32(Int64(iw) * h / ih);
        dh = h;
    }
    area->DrawSetPen(INTERFACECOLOR_TRANSPARENT);
    area->DrawBitmap(icon.bitmap, info.x + (w - dw) / 2, info.y + (h - dh) / 2, dw, dh, IconMode(icon));
}

bool QualifierHeld()
{
    // Reads the keyboard's state at the moment of the call, not the message's qualifier; a query
    // that fails counts as not held.
    for (Int32 key : {KEY_SHIFT, KEY_CONTROL, KEY_ALT}) {
        BaseContainer state;
        if (kx::GetInputState(DEVICE_KEYBOARD, key, state) && state.GetInt32(INPUT_VALUE) != 0)
            return true;
    }
    return false;
}

// The file in the host's picture viewer; nothing when it cannot be loaded.
void OpenInPictureViewer(const HostPath& path)
{
    HostServices* host = kx::Host();
    // The library is looked up by id and structure size at each call, and both it and its function
    // pointer may be absent, so both are tested before a bitmap is allocated.
    auto* viewer = host ? static_cast<const HostPictureViewerLibrary*>(
                              host->LookupLibrary(LIBRARY_PICTUREVIEWER, Int32(sizeof(HostPictureViewerLibrary))))
                        : nullptr;
    if (!viewer || !viewer->showBitmap)
        return;
    HostBitmap* bitmap = kx::AllocBitmap();
    if (!bitmap)
        return;
    if (bitmap->InitWith(path, 0) == IMAGERESULT_OK)
        viewer->showBitmap(bitmap, path.GetFileName(), BaseContainer());
    // Reached whether or not the load worked, so the bitmap allocated above is released on both
    // paths.
    kx::FreeBitmap(bitmap);
}

// The text editor is opened with a null context pointer, so the event finds the window through the
// global; with no window it is dropped.
void OnCellEditEventForward(Int32 type, const HostString& text, void*)
{
    if (g_assetEditor)
        g_assetEditor->OnCellEditEvent(type, text);
}

} // namespace

HostString GetAssetColumnTitle(Int32 column)
{
    // Indexed by distance from ASSETCOL_STATUS, so the ids must follow the column order with one
    // entry for each column up to ASSETCOL_CACHED. 303 sits between 299 and 300 for that reason:
    // do not sort the table.
    static const Int32 kTitles[] = {290, 291, 292, 293, 294, 295, 296, 297, 298, 299, 303, 300, 301, 302};
    if (column < ASSETCOL_STATUS || column > ASSETCOL_CACHED)
        return HostString();
    return GetResourceText(kTitles[column - ASSETCOL_STATUS]);
}

HostString AssetSortText(Int32 column, const AssetItem& item)
{
    HostString text;
    // The columns drawn as icons, and ids out of range, have no text of their own, so those rows
    // are ordered by their stored path.
    if (column >= ASSETCOL_FILENAME && column <= ASSETCOL_CACHED && column != ASSETCOL_PREVIEW)
        item.GetColumnText(column, text);
    else
        text = item.storedPath;
    return text;
}

namespace {

// a before b for the sort column and direction (1: greater first, else smaller), with their texts.
bool Before(Int32 column, Int32 direction, const AssetItem& a, const HostString& ta, const AssetItem& b,
            const HostString& tb)
{
    // Existing files come first in direction 1, missing ones otherwise. Two rows with the same
    // state are not before each other either way, which std::stable_sort requires of its
    // comparison.
    if (column == ASSETCOL_STATUS)
        return direction == 1 ? a.exists && !b.exists : b.exists && !a.exists;
    const Int32 order = CompareStrings(ta, tb);
    return direction == 1 ? order > 0 : order < 0;
}

} // namespace

// The row's text is lower-cased but the filter is used as given, so the caller must pass it in
// lower case. A row matches when the filter occurs anywhere in the column's text; a row that has
// no text for the column does not match.
void FilterAssetRows(TreeItem* root, Int32 column, const HostString& filter)
{
    if (!root)
        return;
    // Only visibility changes: a selection made under the filter survives the next refresh.
    root->Filter([&](const TreeItem* t) {
        if (t == root)
            return true;
        HostString text;
        if (!t->GetText(column, text))
            return false;
        return text.ToLower().FindFirst(filter) >= 0;
    });
}

// ---------------------------------------------------------------- sizes and drawing

Int32 AssetTreeFunctions::GetHeaderColumnWidth(void*, void*, Int32 column, HostUserArea* area)
{
    if (!area)
        return 0;
    // The title is drawn kTitleInset in from the cell's left: the column leaves as much on its right.
    if (column == ASSETCOL_STATUS)
        return area->DrawGetTextWidth(GetAssetColumnTitle(column)) + 2 * kTitleInset;
    // The same value as GetLineHeight, which makes the preview cell a square for the icon.
    if (column == ASSETCOL_PREVIEW)
        return FontHeight(area) + 4;
    return area->DrawGetTextWidth(GetAssetColumnTitle(column)) + 100;
}

Int32 AssetTreeFunctions::GetCellWidth(void*, void*, void*, Int32 column, HostUserArea* area)
{
    // The same formula as the header's, so the status cells and their title agree on the width;
    // change both together.
    if (column == ASSETCOL_STATUS && area)
        return area->DrawGetTextWidth(GetAssetColumnTitle(column)) + 2 * kTitleInset;
    return FontHeight(area) + 4;
}

Int32 AssetTreeFunctions::GetLineHeight(void*, void*, void*, Int32, HostUserArea* area)
{
    return FontHeight(area) + 4;
}

bool AssetTreeFunctions::DrawHeaderCell(void*, void*, Int32 column, const TreeDrawInfo& info)
{
    HostUserArea* area = info.area;
    if (!area)
        return true;
    const Int32 x = info.x, y = info.y, w = info.width, h = info.height;
    area->DrawSetPen(kHeaderBackground);
    // The far corner is inclusive, hence the - 1: x 10 with width 50 ends at 59.
    area->DrawRectangle(x, y, x + w - 1, y + h - 1);
    if (column != ASSETCOL_PREVIEW) {
        area->DrawSetTextColor(kHeaderText, kHeaderBackground);
        area->DrawText(GetAssetColumnTitle(column), x + kTitleInset, y);
    }
    area->DrawSetPen(kHeaderLight);
    area->DrawLine(x, y, x + w - 1, y);
    area->DrawLine(x, y, x, y + h - 1);
    // The dark right and bottom edges are drawn after the light ones and so take the two corners
    // they share, which gives the header its raised look.
    area->DrawSetPen(kHeaderDark);
    area->DrawLine(x + w - 1, y, x + w - 1, y + h - 1);
    area->DrawLine(x, y + h - 1, x + w - 1, y + h - 1);
    return true;
}

namespace {

// A text cell as it is drawn: its whole text, where the text starts (past a layer's colour box)
// and the box's colour (x below 0: none). False for the icon columns.
bool CellText(AssetItem& row, Int32 column, const TreeDrawInfo& info, HostString& text, Int32& offset, Vector& color)
{
    offset = 0;
    // A negative x is the mark for no colour. It is set before GetLayerInfo, so a row without an
    // owner or layer keeps it and its text starts at the left edge.
    color = Vector(-1.0, -1.0, -1.0);
    if (column == ASSETCOL_STATUS || column == ASSETCOL_PREVIEW)
        return false;
    if (column == ASSETCOL_LAYER) {
        HostElement* owner = row.GetOwner(row.GetDocument());
        // The box takes a square as high as the row, so the text moves right by that height.
        if (owner && owner->GetLayerInfo(row.GetDocument(), text, color) && color.x >= 0.0)
            offset = info.height;
    } else if (!row.GetColumnText(column, text) || (column == ASSETCOL_FILENAME && text.IsEmpty())) {
        text = column == ASSETCOL_FILENAME ? HostString("<Empty>") : HostString();
    }
    return true;
}

// Paths keep their end (the file name); other texts their start.
HostString ShownCellText(const HostUserArea* area, Int32 column, const HostString& text, Int32 width)
{
    const bool path = column == ASSETCOL_PATH || column == ASSETCOL_RESOLVED || column == ASSETCOL_REPLACED;
    return ElideText(area, text, width, path);
}

} // namespace

void AssetTreeFunctions::DrawCell(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info)
{
    HostUserArea* area = info.area;
    AssetItem* row = Row(obj);
    if (!area || !row)
        return;
    // Keeps icon and text inside the cell. Each way out below this line has to clear the clip
    // again, or it would still apply to whatever is drawn next.
    area->SetClipRect(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
    HostDocument* document = row->GetDocument();
    HostString text;
    Int32 offset = 0;
    Vector color;
    if (!CellText(*row, column, info, text, offset, color)) {
        IconData icon;
        bool found = false;
        if (column == ASSETCOL_STATUS)
            found = GetIconData(kIconMissing + (row->exists ? 1 : 0), icon);
        else if (HostElement* owner = row->GetOwner(document))
            found = GetIconData(owner->GetType(), icon);
        if (found)
            DrawIcon(area, icon, info);
        area->ClearClipRect();
        return;
    }
    if (offset > 0) {
        // With a row height of 20, v is 8: the box runs from 2 to 12 across and from 4 to 15 down,
        // and the text starts at 22.
        const Int32 h = info.height, v = Int32(h * 0.4);
        area->DrawSetPen(color);
        area->DrawRectangle(info.x + 2, info.y + v / 2, info.x + h - v, info.y + h - v / 2 - 1);
    }
    // Two pixels are kept free on each side of the text. GetToolTip repeats this width, so the two
    // must change together.
    text = ShownCellText(area, column, text, info.width - offset - 4);
    area->DrawSetTextColor(row->IsSelected() ? kCellSelectedText : kCellText, kCellBackground);
    area->DrawText(text, info.x + offset + 2, info.y + (info.height - FontHeight(area)) / 2);
    area->ClearClipRect();
}

bool AssetTreeFunctions::GetToolTip(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info, HostString& text)
{
    AssetItem* row = Row(obj);
    Int32 offset = 0;
    Vector color;
    HostString whole;
    // A cut text shows whole in the tooltip.
    if (!row || !info.area || !CellText(*row, column, info, whole, offset, color) ||
        ShownCellText(info.area, column, whole, info.width - offset - 4) == whole)
        return false;
    text = whole;
    return true;
}

// ---------------------------------------------------------------- sorting

bool AssetTreeFunctions::SortByColumn(void* root, Int32 column, bool flag)
{
    if (column == ASSETCOL_PREVIEW || flag)
        return false;
    // A second click on the sorted column turns the direction round; another column takes over the
    // direction in force. Sorted by path in direction 1, a click on path gives 2, and a click on
    // file name then sorts names in direction 2.
    if (column == sortColumn)
        sortDirection = sortDirection == 1 ? 2 : 1;
    else
        sortColumn = column;
    Sort(static_cast<TreeItem*>(root));
    return true;
}

// Reorders the root's direct children by relinking them; no row is created, copied or freed, so
// pointers to rows stay valid.
void AssetTreeFunctions::Sort(TreeItem* root) const
{
    if (!root)
        return;
    // Each row's text once, not once a comparison.
    std::vector<std::pair<AssetItem*, HostString>> rows;
    for (TreeItem* c = root->firstChild; c; c = c->next) {
        auto* row = static_cast<AssetItem*>(c);
        // The status order looks at the exists flag alone, so no text is fetched for it.
        rows.emplace_back(row, sortColumn == ASSETCOL_STATUS ? HostString() : AssetSortText(sortColumn, *row));
    }
    const Int32 c = sortColumn, d = sortDirection;
    // Stable, so rows that compare equal keep the order they had, such as that of an earlier sort
    // by another column.
    std::stable_sort(rows.begin(), rows.end(), [c, d](const auto& a, const auto& b) {
        return Before(c, d, *a.first, a.second, *b.first, b.second);
    });
    // All links are rewritten from the sorted vector. For the order C, A, B the root points to C,
    // A lies between C and B, and the outer links of C and B become null, which keeps walks over
    // the list finite.
    root->firstChild = rows.empty() ? nullptr : rows.front().first;
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].first->previous = i > 0 ? rows[i - 1].first : nullptr;
        rows[i].first->next = i + 1 < rows.size() ? rows[i + 1].first : nullptr;
    }
}

bool AssetTreeFunctions::OnHeaderClick(void* root, void* userData, Int32 column, Int32)
{
    if (!SortByColumn(root, column, false))
        return false;
    // The sort has changed only the links between rows, so the tree must be told to redraw them.
    if (AssetEditor* w = Window(userData); w && w->tree)
        w->tree->Refresh();
    return true;
}

Int32 AssetTreeFunctions::GetColumnSortDirection(void*, void*, Int32 column)
{
    // 0 marks a column the list is not sorted by; 1 and 2 are the directions Sort uses.
    return column == sortColumn ? sortDirection : 0;
}

// ---------------------------------------------------------------- menu, keys and mouse

void AssetTreeFunctions::CreateContextMenu(void*, void* userData, void* obj, Int32, BaseContainer& menu)
{
    menu.Remove(900000);
    menu.Remove(900001);
    AssetEditor* w = Window(userData);
    const bool anySelected = w && w->HasSelection();
    // A click below the last row leaves the file entries to the selection alone.
    const bool disabled = !anySelected || (obj && !Row(obj)->exists);
    const HostString mark = disabled ? HostString("&d&") : HostString();
    const HostString browser = FileBrowserName();
    menu.SetString(ASSETMENU_SHOWFILE, HostString("Show File in ") + browser + mark);
    menu.SetString(ASSETMENU_OPENFILE, HostString("Open File in ") + browser + mark);
    menu.SetString(ASSETMENU_VIEWFILE, HostString("Open File in Picture Viewer") + mark);
    // Ids above zero are appended as host commands. 0 and the negative ids all become separators,
    // whatever their value.
    for (Int32 id : std::initializer_list<Int32>{0, ID_ASSET_RELINKFOLDER, ID_ASSET_RELINKFILE, ID_ASSET_LOCALIZE, ID_ASSET_ABSOLUTE, ID_ASSET_CLEAR,
                     -1, ID_ASSET_CONVERT, ID_ASSET_DELETECACHED, ID_ASSET_USECACHED, -2, ID_ASSET_COLORRULES, -3,
                     ID_ASSET_REVEAL}) {
        if (id <= 0)
            menu.Append(0, HostVariant(HostString()));
        else
            menu.Append(id, HostVariant(HostString("CMD")));
    }
}

bool AssetTreeFunctions::ContextMenuCall(void*, void*, void* obj, Int32, Int32 command)
{
    // The file entries act on the row that was clicked, not on the whole selection, so without a
    // row there is nothing to do.
    AssetItem* row = Row(obj);
    if (!row)
        return false;
    switch (command) {
    case ASSETMENU_SHOWFILE: kx::OpenPath(HostPath(row->resolvedPath), 0); break;
    case ASSETMENU_OPENFILE:
    case ASSETMENU_VIEWFILE: {
        // A path with tile tokens names a set of files and not one on disk, so the first tile
        // stands for the set when opening or viewing.
        const HostPath first(ReplaceTileTokensWithFirstTile(row->resolvedPath));
        if (command == ASSETMENU_VIEWFILE)
            OpenInPictureViewer(first);
        else if (kx::FileExists(first))
            kx::OpenPath(first, 1);
        break;
    }
    default:
        // The command entries are the host's to run.
        break;
    }
    return false;
}

bool AssetTreeFunctions::KeyDown(void*, void* userData, const BaseContainer& msg)
{
    AssetEditor* w = Window(userData);
    // Only plain keys count: with a qualifier held, Return and Escape are left alone.
    if (!w || msg.GetInt32(INPUT_DEVICE) != DEVICE_KEYBOARD || msg.GetInt32(INPUT_QUALIFIER) != 0)
        return true;
    const Int32 key = msg.GetInt32(INPUT_CHANNEL);
    // The current item may be null; StartCellEdit then returns false without touching the edit
    // state.
    if (key == KEY_RETURN && w->tree)
        w->StartCellEdit(static_cast<AssetItem*>(w->tree->GetCurrentItem()), ASSETCOL_PATH);
    else if (key == KEY_ESCAPE)
        w->DeselectAll();
    return true;
}

bool AssetTreeFunctions::MouseDown(void*, void* userData, void* obj, Int32 column, const BaseContainer& msg, bool flag)
{
    AssetEditor* w = Window(userData);
    AssetItem* row = Row(obj);
    // The popup belongs to the colour-space column of the two asset kinds that carry a colour
    // space, and only for a plain click. Shift, Ctrl and Alt are left out so that such clicks keep
    // their meaning for the selection.
    if (!w || !row || column != ASSETCOL_COLORSPACE || flag || QualifierHeld() ||
        (row->kind != ASSETKIND_LWFILE && row->kind != ASSETKIND_NODEPORT))
        return false;
    BaseContainer menu;
    BuildColorSpaceMenu(menu, w->colorSpaces, row->colorSpace);
    Int32 x = msg.GetInt32(INPUT_X), y = msg.GetInt32(INPUT_Y);
    const Int32 id = kx::ShowPopupMenu(w, x, y, menu, 0);
    // Ids below the first menu id mean nothing was chosen.
    if (id < kColorSpaceMenuFirstId)
        return false;
    // The menu numbers its entries from kColorSpaceMenuFirstId in the order of colorSpaces: first
    // id plus 2 is colorSpaces[2]. The bound is checked below before the list is read.
    const size_t index = size_t(id - kColorSpaceMenuFirstId);
    HostDocument* document = w->Document();
    if (index >= w->colorSpaces.size() || !document)
        return true;
    if (!w->HasSelection())
        row->SetSelected(true);
    const HostString chosen = w->colorSpaces[index].value;
    bool opened = false;
    for (AssetItem* i = w->FirstRow(); i; i = AssetEditor::Next(i)) {
        if (!i->IsSelected() || (i->kind != ASSETKIND_LWFILE && i->kind != ASSETKIND_NODEPORT))
            continue;
        // The undo group opens at the first row that will change, so a selection without a
        // suitable row leaves no empty undo step. If it cannot be opened, the call ends before any
        // row has changed.
        if (!opened) {
            if (!OpenUserUndoGroup(document))
                return true;
            opened = true;
        }
        i->SetColorSpace(chosen, false);
    }
    // Closes the group opened in the loop, so one undo takes back the colour space of all the rows
    // together.
    if (opened)
        document->EndUndo();
    w->Refresh();
    return true;
}

bool AssetTreeFunctions::DoubleClick(void*, void* userData, void* obj, Int32 column)
{
    AssetEditor* w = Window(userData);
    AssetItem* row = Row(obj);
    if (!w || !row)
        return true;
    // The two columns that can be edited open the cell editor; a double click elsewhere reveals
    // the row's owner.
    if (column == ASSETCOL_FILENAME || column == ASSETCOL_PATH)
        w->StartCellEdit(row, column);
    else
        row->Reveal();
    return true;
}

void AssetTreeFunctions::SelectionChanged(void*, void* userData)
{
    if (AssetEditor* w = Window(userData))
        w->UpdateStatus();
}

// ---------------------------------------------------------------- the window's selection

bool AssetEditor::SelectAll()
{
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->visible)
            i->SetSelected(true);
    Refresh();
    return true;
}

bool AssetEditor::DeselectAll()
{
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->visible)
            i->SetSelected(false);
    Refresh();
    return true;
}

bool AssetEditor::SelectMissing()
{
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->visible)
            i->SetSelected(!i->exists);
    Refresh();
    return true;
}

bool AssetEditor::InvertSelection()
{
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        i->SetSelected(!i->IsSelected());
    Refresh();
    return true;
}

// ---------------------------------------------------------------- cell editing

bool AssetEditor::StartCellEdit(AssetItem* row, Int32 column)
{
    if (!tree || !row)
        return false;
    // Done before the rectangle is asked for, as a row scrolled out of view may have none.
    tree->ShowItem(row);
    Int32 x = 0, y = 0, w = 0, h = 0;
    if (!tree->GetCellRect(row, column, x, y, w, h))
        return false;
    // The cell's rectangle is relative to the tree's area: the area's position is added first,
    // then the dialog converts the sum. A cell at x 30 in an area at 8 passes 38 to Local2Global.
    if (HostUserArea* area = tree->GetTreeViewArea()) {
        Int32 ax = 0, ay = 0;
        if (area->GetPosition(ax, ay))
            x += ax, y += ay;
        if (HostDialog* owner = area->GetDialog())
            owner->Local2Global(x, y);
    }
    HostString text;
    if (!row->GetColumnText(column, text))
        return false;
    // Indices are kept instead of pointers: the commit looks the row up again, so one that has
    // gone by then is simply not found. -1 stands for no neighbour.
    editedIndex = row->index;
    previousIndex = row->previous ? static_cast<AssetItem*>(row->previous)->index : -1;
    nextIndex = row->next ? Next(row)->index : -1;
    reselectIndex = -1;
    editColumn = column;
    editMode = 0;
    if (!tree->OpenTextEditor(x, y, w, h, text, &OnCellEditEventForward, nullptr))
        return false;
    // Starts as the cell's present text, so a commit without typing writes back the same value.
    editBuffer = text;
    // Lifts the block that a commit with up or down left in CommitCellEdit; without this the new
    // edit could not be committed.
    continueEditing = false;
    return true;
}

void AssetEditor::OnCellEditEvent(Int32 type, const HostString& text)
{
    switch (type) {
    // The typed text is gathered here; the commit events below use this buffer and not the text
    // they bring.
    case TREEEDIT_CHANGED: editBuffer = text; break;
    case TREEEDIT_COMMIT:
        editMode = 0;
        CommitCellEdit(true);
        break;
    case TREEEDIT_CANCEL:
        editMode = 0;
        // After a commit with up or down the reselect index still names the row to edit next, so a
        // cancel that follows must not wipe it.
        if (!continueEditing)
            editedIndex = previousIndex = nextIndex = reselectIndex = -1;
        break;
    case TREEEDIT_COMMIT_UP:
    case TREEEDIT_COMMIT_DOWN:
        // Must be set before the commit, which reads it to choose the neighbour and then clears
        // it.
        editMode = type;
        CommitCellEdit(true);
        break;
    default: break;
    }
}

void AssetEditor::CommitCellEdit(bool apply)
{
    // Set by a commit with up or down and lifted by StartCellEdit: until the next editor is open,
    // further commits are ignored and cannot overwrite reselectIndex.
    if (continueEditing)
        return;
    Int64 reselect = -1;
    if (apply && editedIndex != -1) {
        AssetItem* row = nullptr;
        for (AssetItem* i = FirstRow(); i && !row; i = Next(i))
            if (i->index == editedIndex)
                row = i;
        if (row) {
            row->SetColumnText(editColumn, editBuffer);
            if (editMode == TREEEDIT_COMMIT_UP || editMode == TREEEDIT_COMMIT_DOWN) {
                continueEditing = true;
                // Editing index 5 between 4 and 6, up reselects 4 and down 6. At either end of the
                // list the neighbour is -1 and the edited row itself is reselected.
                const Int64 neighbour = editMode == TREEEDIT_COMMIT_UP ? previousIndex : nextIndex;
                reselect = neighbour != -1 ? neighbour : editedIndex;
            } else {
                continueEditing = false;
                reselect = editedIndex;
            }
            if (HostServices* host = kx::Host())
                host->PostUpdate();
        }
    }
    // Stays -1 when nothing was applied or the row was not found. The edit indices are cleared in
    // each case, so a second commit finds nothing to write.
    reselectIndex = reselect;
    editMode = 0;
    editedIndex = previousIndex = nextIndex = -1;
}
