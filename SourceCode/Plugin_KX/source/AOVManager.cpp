/*
 * Lets the user edit the AOV list of the active document's renderer video post in a window with
 * two trees and a record editor. RebuildLists copies the stored records into tree items. Edits
 * change those items first, and WriteBack then lays them over the stored list by their listIndex,
 * so rows that were added or moved need Renumber, or an index of their own, before it runs.
 * ApplyFilters decides which rows show and ends in UpdateStatus, which picks the record for the
 * editor. Changes made in the editor come back through Command and replace a single stored slot.
 * The edit commands reach the window through one global pointer.
 */
#include "AOVManager.h"

#include "AOVEditor.h"
#include "DataTypeGuis.h"
#include "RenderVideoPost.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <kx/customgui.h>
#include <kx/elements.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

// Null until the manager is first opened or restored from a layout. AOVManagerCommand creates the
// window and deletes it in its destructor; the other commands go through WindowOpen before using
// the pointer.
AOVManagerDialog* g_aovManagerDialog = nullptr;

namespace {

// The available tree has its own id for this entry because ID_AOV_SELECTALL ends in SelectVisible,
// which works on the rows of the AOV list.
constexpr Int32 kContextSelectAll = 900010;
constexpr Int32 RES_EDITOR_HINT = 476;

// userData is the dialog pointer that InitValues gives to SetRoot along with the root. The cast
// from void* does no conversion, so another type passed there would break the callbacks.
AOVManagerDialog* Window(void* userData)
{
    return static_cast<AOVManagerDialog*>(userData);
}

// Used for rows and for roots alike, since both trees are built from AOVTreeItem. Null stays null,
// so callers test the result.
AOVTreeItem* Item(void* obj)
{
    return static_cast<AOVTreeItem*>(obj);
}

// The renderer video post of the active document's active render settings, or null.
BaseVideoPost* ActiveRendererPost(HostDocument** docOut = nullptr)
{
    // docOut is filled even when the function returns null, so a caller can have a document
    // without a renderer post and has to test the two separately.
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    if (docOut)
        *docOut = doc;
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    return rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
}

void PostUpdate()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// Lower-case substring of the filter column; the filter text is not split into words.
bool MatchesText(const AOVTreeItem& item, Int32 column, const HostString& filter)
{
    // GetText returns false for the checkbox columns, so filtering by one of those would match no
    // row.
    HostString text;
    if (!item.GetText(column, text))
        return false;
    return text.ToLower().FindFirst(filter.ToLower()) >= 0;
}

// keepHidden: an item an earlier filter hid stays hidden.
void TextFilter(AOVTreeItem& root, Int32 column, const HostString& filter, bool keepHidden)
{
    // The root itself must pass the test, as it is the container of the rows and not one of them.
    // A row that fails is also deselected, so that Delete, Cut or the editor cannot act on a
    // selection the user no longer sees.
    root.Filter([&](const TreeItem* t) {
        if (t == &root)
            return true;
        const auto* item = static_cast<const AOVTreeItem*>(t);
        const bool keep = (!keepHidden || item->visible) && MatchesText(*item, column, filter);
        if (!keep)
            const_cast<AOVTreeItem*>(item)->SetSelected(false);
        return keep;
    });
}

// The text is shortened to the cell width less 4, which leaves 2 pixels free on both sides, and is
// centred vertically: a cell 20 high with a font height of 12 starts the text 4 pixels down. The
// clip rectangle takes inclusive corners, hence the -1, and is cleared again so that it does not
// cut later drawing.
void DrawText(const TreeDrawInfo& info, const HostString& text, bool selected)
{
    HostUserArea* area = info.area;
    if (!area)
        return;
    area->SetClipRect(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
    area->DrawSetTextColor(selected ? 1157 : 1003, INTERFACECOLOR_TRANSPARENT);
    area->DrawText(ElideText(area, text, info.width - 4, false), info.x + 2,
                   info.y + (info.height - area->DrawGetFontHeight()) / 2);
    area->ClearClipRect();
}

// The whole text of a text cell DrawText shows cut.
bool CutTextToolTip(const TreeDrawInfo& info, const HostString& whole, HostString& text)
{
    // The width has to be the same info.width - 4 that DrawText uses. With another value the
    // tooltip would show for text that is not cut, or be missing for text that is.
    if (!info.area || ElideText(info.area, whole, info.width - 4, false) == whole)
        return false;
    text = whole;
    return true;
}

// An id of 0 in the list becomes an empty entry between two groups of commands. The others get the
// text "CMD" in place of a label of their own.
void StandardMenu(BaseContainer& menu, std::initializer_list<Int32> ids)
{
    menu.Remove(900000);
    menu.Remove(900001);
    for (Int32 id : ids)
        if (id == 0)
            menu.Append(0, HostVariant(HostString()));
        else
            menu.Append(id, HostVariant(HostString("CMD")));
}

} // namespace

// ---------------------------------------------------------------- items

AOVTreeItem::AOVTreeItem(Int64 id, Int32 index, bool entry, const AOVRecord& source)
    : creationId(id), listIndex(index), typeEntry(entry), record(source)
{
    // The section flags are remembered at once, as they came from the source record, before the
    // editor can replace the record with one that has other sections open.
    SaveSections();
}

// savedSections holds the open flags as they stand in the render settings, while
// record.sectionOpen follows what the user folds and unfolds in this window.
void AOVTreeItem::SaveSections()
{
    for (int i = 0; i < 5; ++i)
        savedSections[i] = record.sectionOpen[i];
}

// The form in which a record leaves the window. It takes the edited record but puts the remembered
// section flags back, so folding a section here does not change the settings. Code that writes the
// list or fills the clipboard uses this and not record itself.
AOVRecord AOVTreeItem::StoredRecord() const
{
    AOVRecord r = record;
    for (int i = 0; i < 5; ++i)
        r.sectionOpen[i] = savedSections[i];
    return r;
}

void AOVTreeItem::SetText(Int32 column, const HostString& text)
{
    if (column == AOVCOL_NAME)
        record.name = text;
}

// The row number counts from 1 while listIndex counts from 0, so the record in slot 0 shows as 1.
// For a checkbox column the text is left untouched and the result is false.
bool AOVTreeItem::GetText(Int32 column, HostString& text) const
{
    switch (column) {
    case AOVCOL_INDEX: text = HostString::FromInt(listIndex + 1); return true;
    case AOVCOL_NAME: text = record.GetDisplayName(); return true;
    case AOVCOL_TYPE: text = GetAOVTypeDisplayName(record.type); return true;
    default: return false;
    }
}

// Two bits: 2 is the state of the box and 1 says that the setting applies to this record. A
// checked box on a supporting type gives 3, a set denoise flag on a type without denoise support
// gives 2, and an empty box there gives 0. Enabled and Direct set bit 1 for every type. Columns
// without a box give -1.
Int32 AOVTreeItem::GetCheck(Int32 column) const
{
    switch (column) {
    case AOVCOL_ENABLED: return record.IsActive(false) ? 3 : 1;
    case AOVCOL_DENOISE: return (record.denoise ? 2 : 0) | (record.TypeSupportsDenoise() ? 1 : 0);
    case AOVCOL_MULTIPASS: return (record.multiPassOutput ? 2 : 0) | (record.SupportsMultiPass() ? 1 : 0);
    case AOVCOL_DIRECT: return record.directOutput ? 3 : 1;
    default: return -1;
    }
}

// The result says that the column has a box, not that the value differs from before, so clicking a
// box to the state it already has still leads to a write. Validate runs after the change and
// before the caller stores the record.
bool AOVTreeItem::SetCheck(Int32 column, Int32 value)
{
    const bool on = value != 0;
    switch (column) {
    case AOVCOL_ENABLED: record.enabled = on; break;
    case AOVCOL_DENOISE:
        // A type that cannot be denoised keeps its record; the click still counts.
        if (record.TypeSupportsDenoise())
            record.denoise = on;
        break;
    case AOVCOL_MULTIPASS: record.multiPassOutput = on; break;
    case AOVCOL_DIRECT: record.directOutput = on; break;
    default: return false;
    }
    record.Validate();
    return true;
}

// Works as a strict ordering in both directions: equal items compare false either way, which a
// sort needs. Direction 1 puts larger values first and other directions put smaller ones first.
// With list indices 2 and 5, order is -1, so direction 1 returns false for (2, 5) and true for (5,
// 2), and 5 comes first.
bool CompareAOVItems(Int32 column, Int32 direction, const AOVTreeItem& a, const AOVTreeItem& b)
{
    Int32 order = 0;
    switch (column) {
    case AOVCOL_NAME:
    case AOVCOL_TYPE: {
        HostString ta, tb;
        a.GetText(column, ta);
        b.GetText(column, tb);
        order = CompareStrings(ta, tb);
        break;
    }
    case AOVCOL_ENABLED:
    case AOVCOL_DENOISE:
    case AOVCOL_MULTIPASS:
    case AOVCOL_DIRECT: {
        // Comparing the two-bit values also groups the rows by support: 0 (off, unsupported), 1
        // (off, supported), 2 (on, unsupported), 3 (on, supported).
        const Int32 ca = a.GetCheck(column), cb = b.GetCheck(column);
        order = ca < cb ? -1 : ca > cb ? 1 : 0;
        break;
    }
    // The index column, and a column not named above, sorts by the stored position. That is how
    // the user gets back from a sorted view to the stored order.
    default: order = a.listIndex < b.listIndex ? -1 : a.listIndex > b.listIndex ? 1 : 0; break;
    }
    return direction == 1 ? order > 0 : order < 0;
}

// ---------------------------------------------------------------- the AOV list's callbacks

Int32 AOVListCallbacks::GetColumnType(Int32 column) const
{
    // Text columns are reported as user-drawn, which is why DrawCell and GetToolTip handle just
    // those three and leave the boxes to the tree.
    switch (column) {
    case AOVCOL_ENABLED:
    case AOVCOL_DENOISE:
    case AOVCOL_MULTIPASS:
    case AOVCOL_DIRECT: return TREECOLUMN_CHECKBOX;
    default: return TREECOLUMN_USER;
    }
}

void AOVListCallbacks::GetColumnName(Int32 column, HostString& name) const
{
    switch (column) {
    case AOVCOL_INDEX: name = HostString(" # "); return;
    case AOVCOL_ENABLED: name = HostString("Enabled"); return;
    case AOVCOL_NAME: name = HostString("Name"); return;
    case AOVCOL_TYPE: name = HostString("Type"); return;
    case AOVCOL_DENOISE: name = HostString("Denoise"); return;
    case AOVCOL_MULTIPASS: name = HostString("Multi-Pass"); return;
    case AOVCOL_DIRECT: name = HostString("Direct"); return;
    default: name = HostString(); return;
    }
}

Int32 AOVListCallbacks::GetHeaderAlignment(Int32 column) const
{
    return GetColumnType(column) == TREECOLUMN_CHECKBOX ? 1 : 0;
}

Int32 AOVListCallbacks::GetHeaderColumnWidth(void*, void*, Int32 column, HostUserArea* area)
{
    if (!area)
        return 0;
    HostString name;
    GetColumnName(column, name);
    // A small margin for the title, and 100 more for the two columns with long texts: a Name title
    // 30 pixels wide gives 135. Without an area there is no font to measure with, so the width is
    // 0.
    Int32 width = area->DrawGetTextWidth(name) + 5;
    if (column == AOVCOL_NAME || column == AOVCOL_TYPE)
        width += 100;
    return width;
}

Int32 AOVListCallbacks::GetCellWidth(void*, void*, void* obj, Int32 column, HostUserArea* area)
{
    // Falls back to the fixed dialog line height when there is no area to ask.
    const Int32 fontHeight = area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT;
    if (!obj)
        return fontHeight + 4;
    // The 4 added to the text width is the same 4 that DrawText takes off, so a column as wide as
    // its widest cell shows the text uncut.
    if (column == AOVCOL_NAME || column == AOVCOL_TYPE) {
        HostString text;
        if (Item(obj)->GetText(column, text) && !text.IsEmpty() && area)
            return area->DrawGetTextWidth(text) + 4;
        return fontHeight + 4;
    }
    // The number and checkbox columns take the width of their title, whatever the row holds.
    HostString name;
    GetColumnName(column, name);
    return area ? area->DrawGetTextWidth(name) : fontHeight + 4;
}

void AOVListCallbacks::DrawCell(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info)
{
    if (!obj || (column != AOVCOL_INDEX && column != AOVCOL_NAME && column != AOVCOL_TYPE))
        return;
    HostString text;
    Item(obj)->GetText(column, text);
    DrawText(info, text, Item(obj)->IsSelected());
}

bool AOVListCallbacks::GetToolTip(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info, HostString& text)
{
    HostString whole;
    return obj && (column == AOVCOL_INDEX || column == AOVCOL_NAME || column == AOVCOL_TYPE) &&
           Item(obj)->GetText(column, whole) && CutTextToolTip(info, whole, text);
}

void AOVListCallbacks::SetCheck(void* root, void* userData, void* obj, Int32 column, bool checked)
{
    // The boxes of all selected visible rows take the clicked row's new state; they are not
    // toggled one by one. A click on an unselected row changes that row alone. The write comes
    // once at the end, so the whole click is one undo step.
    AOVTreeItem* clicked = Item(obj);
    if (!clicked || !root)
        return;
    bool changed = false;
    // A click on a selected row sets the box on every selected row shown.
    if (clicked->IsSelected())
        for (AOVTreeItem* i = Item(root)->First(); i; i = i->Next())
            if (i != clicked && i->IsSelected() && i->visible)
                changed = i->SetCheck(column, checked ? 1 : 0) || changed;
    // SetCheck stands left of the || on purpose: with changed first, the short circuit would skip
    // the call once a row had been changed.
    changed = clicked->SetCheck(column, checked ? 1 : 0) || changed;
    if (changed && userData)
        Window(userData)->WriteBack(false, true);
}

// Chooses the side of the target on which the row will land. A selected target is refused, since
// it may be part of what is being dragged.
Int32 AOVListCallbacks::AcceptDragObject(void*, void*, void* obj, Int32 dragType, void* dragObject, bool& copy)
{
    copy = false;
    AOVTreeItem* target = Item(obj);
    AOVTreeItem* dragged = Item(dragObject);
    if (dragType != DRAGTYPE_AOV_ITEM || !target || !dragged || target->IsSelected())
        return 0;
    // Before is used for the first row, as there is no other way to reach the front, and for the
    // row directly above the dragged one, where "after" would leave the order as it was. In A B C
    // D, dropping C on B gives A C B D, while dropping A on D gives B C D A.
    if (!target->previous || (target->next && target->next == dragged))
        return TREEINSERT_BEFORE;
    return TREEINSERT_AFTER;
}

void AOVListCallbacks::InsertObject(void* root, void* userData, void* obj, Int32 dragType, void* dragObject,
                                    Int32 insertMode, bool)
{
    AOVTreeItem* target = Item(obj);
    AOVTreeItem* dragged = Item(dragObject);
    if (dragType != DRAGTYPE_AOV_ITEM || !target || !dragged || !root || target == dragged ||
        (insertMode != TREEINSERT_BEFORE && insertMode != TREEINSERT_AFTER))
        return;
    const bool after = insertMode == TREEINSERT_AFTER;
    // The rows are gathered before the first one moves, because Remove and InsertBeside change the
    // very chain this loop walks.
    std::vector<AOVTreeItem*> others;
    if (dragged->IsSelected())
        for (AOVTreeItem* i = Item(root)->First(); i; i = i->Next())
            if (i != dragged && i != target && i->IsSelected() && i->visible)
                others.push_back(i);
    dragged->Remove();
    target->InsertBeside(dragged, after);
    // The other selected rows follow one by one beside the previously placed one, starting at the
    // target: after reads target, others, dragged; before reads dragged, others reversed, target.
    TreeItem* anchor = target;
    for (AOVTreeItem* o : others) {
        o->Remove();
        anchor->InsertBeside(o, after);
        anchor = o;
    }
    for (AOVTreeItem* i = Item(root)->First(); i; i = i->Next())
        if (i->visible)
            i->SetSelected(false);
    if (AOVManagerDialog* w = Window(userData)) {
        // Renumber has to come before WriteBack. The write places records by listIndex, so with
        // the old numbers the new row order would not reach the settings.
        w->ApplyFilters();
        w->Renumber();
        w->WriteBack(false, true);
    }
}

void AOVListCallbacks::CreateContextMenu(void*, void*, void*, Int32, BaseContainer& menu)
{
    StandardMenu(menu, {ID_AOV_CUT, ID_AOV_COPY, ID_AOV_PASTE, 0, ID_AOV_DELETE, 0, ID_AOV_SELECTALL});
}

bool AOVListCallbacks::ContextMenuCall(void*, void*, void*, Int32, Int32 command)
{
    // Relies on the edit command ids being consecutive, with ID_AOV_SELECTALL the lowest and
    // ID_AOV_DELETE the highest. RegisterAOVManager loops over the same range.
    if (command < ID_AOV_SELECTALL || command > ID_AOV_DELETE)
        return false;
    if (HostServices* host = kx::Host())
        host->CallCommand(command, 0);
    return true;
}

void AOVListCallbacks::DeletePressed(void*, void* userData)
{
    if (AOVManagerDialog* w = Window(userData))
        w->RemoveSelected(false);
}

bool AOVListCallbacks::OnHeaderClick(void* root, void* userData, Int32 column, Int32)
{
    // A second click on the same title switches between directions 1 and 2; a click on another
    // title keeps the direction in use.
    if (column == sortColumn)
        sortDirection = sortDirection == 1 ? 2 : 1;
    else
        sortColumn = column;
    if (!root)
        return true;
    const Int32 c = sortColumn, d = sortDirection;
    // Only the rows move here. Each listIndex still names its stored slot, so box clicks and edits
    // in a sorted view go to the right record. A later Renumber, as after a drop or an added AOV,
    // makes the sorted order the stored one.
    Item(root)->SortChildren([c, d](const TreeItem* a, const TreeItem* b) {
        return CompareAOVItems(c, d, *static_cast<const AOVTreeItem*>(a), *static_cast<const AOVTreeItem*>(b));
    });
    if (AOVManagerDialog* w = Window(userData); w && w->listTree)
        w->listTree->Refresh();
    return true;
}

Int32 AOVListCallbacks::GetColumnSortDirection(void*, void*, Int32 column)
{
    // 0 marks a column that the list is not sorted by.
    return column == sortColumn ? sortDirection : 0;
}

void AOVListCallbacks::SelectionChanged(void*, void* userData)
{
    // UpdateStatus also loads the selected record into the editor, so this is how a click on a row
    // reaches the editor pane.
    if (AOVManagerDialog* w = Window(userData); w && w->listTree)
        w->UpdateStatus();
}

// ---------------------------------------------------------------- the available list's callbacks

void AvailableAOVCallbacks::GetColumnName(Int32 column, HostString& name) const
{
    name = column == AOVCOL_TYPE ? HostString("Available AOVs") : HostString();
}

Int32 AvailableAOVCallbacks::GetHeaderColumnWidth(void*, void*, Int32 column, HostUserArea* area)
{
    if (!area)
        return 0;
    HostString name;
    GetColumnName(column, name);
    return area->DrawGetTextWidth(name) + 100;
}

void AvailableAOVCallbacks::DrawCell(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info)
{
    if (!obj || column != AOVCOL_TYPE)
        return;
    HostString text;
    Item(obj)->GetText(column, text);
    DrawText(info, text, Item(obj)->IsSelected());
}

bool AvailableAOVCallbacks::GetToolTip(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info,
                                       HostString& text)
{
    HostString whole;
    return obj && column == AOVCOL_TYPE && Item(obj)->GetText(column, whole) && CutTextToolTip(info, whole, text);
}

void AvailableAOVCallbacks::CreateContextMenu(void*, void*, void*, Int32, BaseContainer& menu)
{
    menu.Remove(900000);
    menu.Remove(900001);
    menu.SetString(kContextSelectAll, HostString("Select All"));
}

bool AvailableAOVCallbacks::ContextMenuCall(void* root, void* userData, void*, Int32, Int32 command)
{
    if (command != kContextSelectAll || !root)
        return false;
    // Rows hidden by the text filter, or because their type has reached its maximum count, are not
    // selected.
    for (AOVTreeItem* i = Item(root)->First(); i; i = i->Next())
        if (i->visible)
            i->SetSelected(true);
    if (AOVManagerDialog* w = Window(userData))
        w->ApplyFilters();
    return true;
}

bool AvailableAOVCallbacks::DoubleClick(void*, void* userData, void* obj, Int32)
{
    // The row's record serves as a template: AddAOV copies it into a new item, and the available
    // row stays as it is.
    if (AOVManagerDialog* w = Window(userData); w && obj)
        w->AddAOV(Item(obj)->record, true);
    return true;
}

// ---------------------------------------------------------------- the window

AOVManagerDialog::AOVManagerDialog()
{
    // Relative widths of the three panes. They add up to 100 and hold until the user moves a
    // divider, when Message saves the new ones into the same container.
    weights.SetInt32(GROUPWEIGHTS_COUNT, 3);
    weights.SetFloat(GROUPWEIGHTS_FIRST, 20.0);
    weights.SetFloat(GROUPWEIGHTS_FIRST + 1, 50.0);
    weights.SetFloat(GROUPWEIGHTS_FIRST + 2, 30.0);
}

AOVManagerDialog::~AOVManagerDialog()
{
    // The host forgets the window, its trees and the editor's gadget before the editor goes.
    if (IsOpen())
        Close();
    delete editor;
    editor = nullptr;
}

// Builds the menu, the panes and the status bar, then leaves the filling to InitValues. That call
// has to be last, since it needs the two tree pointers and the editor created here.
bool AOVManagerDialog::CreateLayout()
{
    if (!HostAsyncDialog::CreateLayout())
        return false;
    SetTitle(GetResourceText(26));
    MenuFlushAll();
    MenuSubBegin(GetResourceText(140));
    for (Int32 id : {ID_AOV_CUT, ID_AOV_COPY, ID_AOV_PASTE, ID_AOV_DELETE})
        MenuAddString(id, HostString("CMD"));
    MenuAddSeparator();
    for (Int32 id : {ID_AOV_SELECTALL, ID_AOV_DESELECTALL, ID_AOV_INVERTSELECTION})
        MenuAddString(id, HostString("CMD"));
    MenuSubEnd();
    MenuFinished();

    // Both trees share these settings and differ in multiple selection, which is on for the AOV
    // list.
    auto treeSettings = [](bool multi) {
        BaseContainer s;
        s.SetBool(KxFourCC("brdr"), true);
        s.SetBool(KxFourCC("tvhh"), true);
        s.SetBool(KxFourCC("tvfl"), true);
        s.SetBool(KxFourCC("tvrh"), true);
        s.SetBool(KxFourCC("tvab"), true);
        s.SetBool(TREEVIEW_MULTISELECT, multi);
        s.SetBool(KxFourCC("tvck"), true);
        s.SetBool(KxFourCC("tver"), false);
        return s;
    };

    // The group has three columns and two rows, so its first three children form the filter row
    // and the next three the panes below them. The order in which the groups are added decides
    // which filter field stands above which tree.
    GroupBegin(AOVM_GROUP, 63, 3, 2, HostString(), 0x10000);
    GroupBorderSpace(2, 2, 2, 2);
    GroupBegin(AOVM_FILTERROW_AVAILABLE, 59, 0, 1, HostString(), 0);
    AddIconButton(*this, AOVM_CLEAR_AVAILABLE, 300000187, GetResourceText(75));
    AddEditText(AOVM_FILTER_AVAILABLE, 63);
    AddStaticText(AOVM_SPACER, 31, 12, 0, HostString());
    GroupEnd();
    GroupBegin(AOVM_FILTERROW_LIST, 59, 0, 1, HostString(), 0);
    AddIconButton(*this, AOVM_CLEAR_LIST, 300000187, GetResourceText(75));
    AddEditText(AOVM_FILTER_LIST, 63);
    GroupEnd();
    // Empty, but needed: it fills the third cell of the filter row. Without it the available pane
    // would move up into that cell and the rest would shift with it.
    GroupBegin(AOVM_FILTERROW_EDITOR, 59, 0, 1, HostString(), 0);
    GroupEnd();
    GroupBegin(AOVM_PANE_AVAILABLE, 63, 1, 0, HostString(), 0);
    // Null when the gadget could not be made or is of another type. The methods that fill or
    // refresh the trees test both pointers and do nothing if one is missing.
    availableTree = dynamic_cast<TreeViewGui*>(
        AddCustomGui(AOVM_TREE_AVAILABLE, CUSTOMGUI_TREEVIEW, HostString(), 63, 0, 0, treeSettings(false)));
    GroupEnd();
    GroupBegin(AOVM_PANE_LIST, 63, 1, 0, HostString(), 0);
    listTree = dynamic_cast<TreeViewGui*>(
        AddCustomGui(AOVM_TREE_LIST, CUSTOMGUI_TREEVIEW, HostString(), 63, 0, 0, treeSettings(true)));
    GroupEnd();
    GroupBegin(AOVM_PANE_EDITOR, 63, 0, 1, HostString(), 0);
    ScrollGroupBegin(AOVM_SCROLL, 63, 780);
    // What the pane is for while no single AOV is chosen.
    AddStaticText(AOVM_EDITOR_HINT, BFH_SCALEFIT | BFV_TOP, 0, 0, GetResourceText(RES_EDITOR_HINT));
    // A new editor for every layout: the old one's gadget went with the old layout.
    delete editor;
    editor = new AOVEditorGui(BaseContainer(), nullptr, true);
    // When the editor cannot be attached the window goes on without it: ShowInEditor returns at
    // once on a null editor and the two lists keep working.
    if (!AddSubDialog(AOVM_EDITOR, 63) || !AttachSubDialog(editor, AOVM_EDITOR)) {
        delete editor;
        editor = nullptr;
    }
    GroupEnd();
    GroupEnd();
    GroupEnd();

    GroupBegin(AOVM_STATUS_GROUP, 58, 1, 2, HostString(), 0);
    GroupBorderSpace(0, 0, 0, 2);
    GroupBorder(57);
    AddCustomGui(AOVM_STATUS, CUSTOMGUI_STATUSBAR, HostString(), 56, 0, 0, BaseContainer());
    GroupEnd();

    // GroupEnd belongs inside the condition, as there is no group to close when the menu line
    // could not be opened.
    if (MenuLineGroupBegin()) {
        AddIconToggle(*this, AOVM_FILTER_TOGGLE, 300000199, 300000198);
        GroupEnd();
    }

    // Needs the group and its panes to exist. It brings back the pane widths saved by Message, or
    // the ones from the constructor.
    GroupWeightsLoad(AOVM_GROUP, weights);
    ShowFilterRows();
    listFilterColumn = AOVCOL_NAME;
    listFilter = HostString();
    availableFilterColumn = AOVCOL_TYPE;
    availableFilter = HostString();
    return InitValues();
}

void AOVManagerDialog::ShowFilterRows()
{
    for (Int32 id : {AOVM_FILTERROW_AVAILABLE, AOVM_FILTERROW_LIST, AOVM_FILTERROW_EDITOR})
        HideElement(id, !filtersShown);
}

// Starts from an empty state on every layout, the clipboard included, so copied AOVs do not
// outlast a new layout. The trees get their roots and callbacks before RebuildLists, which
// refreshes them.
bool AOVManagerDialog::InitValues()
{
    listRoot.DeleteChildren();
    clipboardRoot.DeleteChildren();
    if (listTree) {
        listTree->SetRoot(&listRoot, &listCallbacks, this);
        listTree->SetLayout(0, BaseContainer());
    }
    availableRoot.DeleteChildren();
    if (availableTree) {
        availableTree->SetRoot(&availableRoot, &availableCallbacks, this);
        availableTree->SetLayout(0, BaseContainer());
    }
    // Cleared so that RebuildLists does not take a record up again that was edited before the new
    // layout.
    editedId = -1;
    aovCount = selectedCount = 0;
    filtersShown = false;
    SetupTreeViewColumns(&listCallbacks, listTree, &listRoot);
    SetupTreeViewColumns(&availableCallbacks, availableTree, &availableRoot);
    RebuildLists();
    return true;
}

bool AOVManagerDialog::CoreMessage(Int32 id, const BaseContainer& msg)
{
    // The rows are copies of the stored records, so a change made to the document elsewhere shows
    // here after a rebuild.
    if (IsNewDocumentChange(id, msg, m_lastMuid))
        RebuildLists();
    return true;
}

bool AOVManagerDialog::Command(Int32 id, const BaseContainer& msg)
{
    bool cleared = false;
    BaseContainer escape;
    // Escape is read from the keyboard state before the switch, so it clears the focused filter
    // field whichever gadget sent the command. The field and the stored filter text are emptied
    // together to keep them in step.
    if (kx::GetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, escape) && escape.GetInt32(INPUT_VALUE) != 0) {
        if (IsActive(AOVM_FILTER_AVAILABLE)) {
            SetString(AOVM_FILTER_AVAILABLE, HostString());
            availableFilter = HostString();
            cleared = true;
        } else if (IsActive(AOVM_FILTER_LIST)) {
            SetString(AOVM_FILTER_LIST, HostString());
            listFilter = HostString();
            cleared = true;
        }
    }
    // The way out for commands that are not handled below. If Escape cleared a filter, the lists
    // are refreshed and the command counts as handled; otherwise the base class gets it.
    auto fallThrough = [&]() {
        if (cleared) {
            ApplyFilters();
            return true;
        }
        return HostAsyncDialog::Command(id, msg);
    };
    switch (id) {
    case AOVM_EDITOR: {
        // The editor sends the whole edited record as the value of its message. Nothing is written
        // without a renderer post, without a record, or while editedId is -1, which means the
        // editor shows no AOV.
        const HostVariant* value = msg.Find(MSG_ACTION_VALUE);
        const auto* edited = value ? static_cast<const AOVRecord*>(value->GetCustomData(LWAOV_DATATYPE)) : nullptr;
        HostDocument* doc = nullptr;
        BaseVideoPost* post = ActiveRendererPost(&doc);
        BaseContainer* settings = post ? post->GetDataInstance() : nullptr;
        if (!settings || !edited || editedId == -1)
            return fallThrough();
        AOVTreeItem* item = nullptr;
        for (AOVTreeItem* i = listRoot.First(); i && !item; i = i->Next())
            if (i->GetId() == editedId)
                item = i;
        // The stored list is read again, since it may have changed since the rows were built. The
        // bounds test covers a list that is now shorter than the item's index.
        AOVList list = ReadAOVList(*settings);
        if (!item || item->listIndex < 0 || item->listIndex >= Int32(list.size()))
            return fallThrough();
        const bool group = doc->StartUndo();
        if (group)
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, post);
        // The item takes the record as the editor sent it, open sections included, so that showing
        // it again keeps the same sections unfolded.
        item->record = *edited;
        // The editor's open sections stay out of the render settings.
        list[size_t(item->listIndex)] = item->StoredRecord();
        WriteAOVList(*settings, list);
        if (group)
            doc->EndUndo();
        PostUpdate();
        // An edit can change the name or the type, and with them the filter matches and the count
        // per type, so both trees are filtered again.
        ApplyFilters();
        return true;
    }
    case AOVM_FILTER_TOGGLE: {
        // Hiding the rows drops the filter texts in use but leaves the fields alone. Showing them
        // again reads the fields, so an earlier filter comes back.
        filtersShown = !filtersShown;
        ShowFilterRows();
        RelayoutGroup(AOVM_GROUP);
        if (!filtersShown) {
            availableFilter = HostString();
            listFilter = HostString();
        } else {
            GetString(AOVM_FILTER_AVAILABLE, availableFilter);
            GetString(AOVM_FILTER_LIST, listFilter);
            TrimString(availableFilter, U' ');
            TrimString(listFilter, U' ');
        }
        ApplyFilters();
        return true;
    }
    case AOVM_CLEAR_AVAILABLE:
        SetString(AOVM_FILTER_AVAILABLE, HostString());
        availableFilter = HostString();
        ApplyFilters();
        return true;
    case AOVM_CLEAR_LIST:
        SetString(AOVM_FILTER_LIST, HostString());
        listFilter = HostString();
        ApplyFilters();
        return true;
    case AOVM_FILTER_AVAILABLE:
    case AOVM_FILTER_LIST: {
        // One path for both fields. Outer spaces are trimmed, so " dif " filters like "dif" and a
        // field with nothing but spaces counts as no filter.
        HostString& text = id == AOVM_FILTER_AVAILABLE ? availableFilter : listFilter;
        GetString(id, text);
        TrimString(text, U' ');
        ApplyFilters();
        return true;
    }
    default: return fallThrough();
    }
}

Int32 AOVManagerDialog::Message(const BaseContainer& msg, BaseContainer& result)
{
    // Keeps the new pane widths so that the next CreateLayout can load them.
    if (msg.GetId() == MSG_WEIGHTS_CHANGED && msg.GetInt32(MSG_WEIGHTS_CHANGED) == AOVM_GROUP) {
        GroupWeightsSave(AOVM_GROUP, weights);
        return 1;
    }
    // Drags between the two trees. A type dropped on the AOV list adds AOVs, and an AOV dropped on
    // the available tree is removed; other drags go to the base class. The object in the message
    // is just tested for null: what is added or removed comes from the selection.
    if (msg.GetId() == MSG_DRAGRECEIVE) {
        const HostVariant* object = msg.Find(DRAG_OBJECT);
        const Int32 type = msg.GetInt32(DRAG_TYPE);
        Int32 x = msg.GetInt32(DRAG_X), y = msg.GetInt32(DRAG_Y);
        // The message gives screen coordinates, while GetItemDim below is compared in those of the
        // window.
        Global2Local(x, y);
        auto inside = [&](Int32 gadget) {
            Int32 gx = 0, gy = 0, gw = 0, gh = 0;
            // The right and bottom edges are outside: a gadget at 10 with width 100 covers 10 to
            // 109.
            return GetItemDim(gadget, gx, gy, gw, gh) && x >= gx && y >= gy && x < gx + gw && y < gy + gh;
        };
        const bool carries = object && object->GetPointer() != nullptr;
        const bool dropped = msg.GetInt32(DRAG_DROPPED) != 0;
        if (type == DRAGTYPE_AOV_TYPE && carries && inside(AOVM_TREE_LIST)) {
            if (!dropped)
                return SetDragDestination(DRAGCURSOR_MOVE) ? 1 : 1;
            bool added = false;
            for (AOVTreeItem* i = availableRoot.First(); i; i = i->Next())
                if (i->visible && i->IsSelected()) {
                    i->SetSelected(false);
                    // AddAOV is called without refresh and stands left of the ||, so it runs for
                    // every selected type. Renumber and WriteBack then follow once, which makes
                    // the drop a single undo step.
                    added = AddAOV(i->record, false) || added;
                }
            if (added) {
                Renumber();
                WriteBack(true, true);
            }
            return 1;
        }
        if (type == DRAGTYPE_AOV_ITEM && carries && inside(AOVM_TREE_AVAILABLE)) {
            if (!dropped)
                return SetDragDestination(DRAGCURSOR_DELETE) ? 1 : 1;
            RemoveSelected(false);
            return 1;
        }
    }
    return HostAsyncDialog::Message(msg, result);
}

// Works out which rows of both trees are visible. To be called after a change to rows, filter
// texts or selection; it ends with the status and the editor, because filtering may have
// deselected rows.
void AOVManagerDialog::ApplyFilters()
{
    if (!listTree || !availableTree)
        return;
    // Counted over the whole list, rows hidden by the filter included, since the limit per type
    // applies to the stored AOVs and not to the view.
    std::map<Int32, Int32> counts;
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        ++counts[i->record.type];
    if (!listFilter.IsEmpty())
        TextFilter(listRoot, listFilterColumn, listFilter, false);
    else
        listRoot.ShowAll();
    // The count test comes first, on a tree with everything shown, and the text filter follows
    // with keepHidden set. Otherwise a type already used up would reappear as soon as its name
    // matched the text.
    availableRoot.ShowAll();
    availableRoot.Filter([&](const TreeItem* t) {
        if (t == &availableRoot)
            return true;
        const auto* item = static_cast<const AOVTreeItem*>(t);
        const AOVTypeEntry* entry = FindAOVTypeEntry(item->record.type);
        // A type stays on offer while it is below its limit. With maxCount 1 and one such AOV in
        // the list, 1 < 1 fails and the type is hidden. A limit of 0 or less means no limit, and a
        // type without an entry stays visible.
        return !entry || entry->maxCount <= 0 || counts[item->record.type] < entry->maxCount;
    });
    if (!availableFilter.IsEmpty())
        TextFilter(availableRoot, availableFilterColumn, availableFilter, true);
    SetupTreeViewColumns(&listCallbacks, listTree, &listRoot);
    SetupTreeViewColumns(&availableCallbacks, availableTree, &availableRoot);
    listTree->Refresh();
    availableTree->Refresh();
    UpdateStatus();
}

void AOVManagerDialog::UpdateStatus()
{
    // These two counts are used outside the status line too: Paste numbers its first new row from
    // aovCount, and the edit commands are enabled by it. Hidden rows count as well.
    aovCount = selectedCount = 0;
    const AOVTreeItem* first = nullptr;
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next()) {
        ++aovCount;
        if (i->IsSelected()) {
            if (!first)
                first = i;
            ++selectedCount;
        }
    }
    // With one row selected, first is that row; with none it is null already; with two or more
    // null is passed, so the editor goes empty and does not show one record out of several.
    ShowInEditor(selectedCount < 2 ? first : nullptr);
    HostString text = aovCount < 1
                          ? HostString("No AOVs found. Please drag and drop a new AOV into the list.")
                          : StdToHostString(FormatStdString("AOVs:%d Selected:%d", int(aovCount), int(selectedCount)));
    // Replaces the counts, as the list has no effect on a render while AOVs are switched off.
    if (BaseVideoPost* post = ActiveRendererPost())
        if (const BaseContainer* settings = post->GetDataInstance(); settings && !AreAOVsEnabled(settings))
            text = HostString("AOV rendering is currently disabled in the Lorvane Render Settings.");
    if (auto* status = dynamic_cast<StatusBarGui*>(FindCustomGui(AOVM_STATUS, CUSTOMGUI_STATUSBAR))) {
        BaseContainer shown(STATUSBAR_CONTAINER);
        shown.SetString(STATUSBAR_TEXT, text);
        status->SetStatus(shown);
    }
}

void AOVManagerDialog::ShowInEditor(const AOVTreeItem* item)
{
    if (!editor)
        return;
    // editedId links the editor to a row: Command looks the row up by it when an edit arrives. At
    // -1 such an edit is ignored, so the empty record loaded here cannot overwrite a stored one.
    if (item) {
        editedId = item->GetId();
        editor->SetRecord(item->record);
    } else {
        AOVRecord none;
        none.type = AOV_TYPE_NONE;
        editor->SetRecord(none);
        editedId = -1;
    }
    Enable(AOVM_EDITOR, item != nullptr);
    HideElement(AOVM_EDITOR_HINT, item != nullptr);
    // The hint and the editor trade places in the scroll area, which therefore has to be laid out
    // again.
    LayoutChanged(AOVM_SCROLL);
    SendDialogCommand(DLGCMD_LAYOUTUSERAREA, AOVM_SCROLL);
}

HostString AOVManagerDialog::MakeUniqueName(const HostString& name) const
{
    // Walks again until no AOV has the name: one walk in a descending order would meet "Custom 1"
    // before "Custom" and give a second "Custom 1".
    std::string candidate = HostToStdString(name);
    // With "Custom 1" and "Custom" in the list, a new "Custom" passes the first row, clashes with
    // the second and becomes "Custom 1". The second walk finds that name taken and counts on, and
    // a walk without a clash ends the loop.
    for (bool renamed = true; renamed;) {
        renamed = false;
        for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
            if (HostToStdString(i->record.GetDisplayName()) == candidate) {
                candidate = IncrementNameSuffix(candidate, " 1");
                renamed = true;
            }
    }
    return StdToHostString(candidate);
}

// With refresh false the caller must run Renumber and WriteBack itself, which lets it add several
// AOVs in one write. Until then the item has index -1, and WriteBack would pass over it. Returns
// false when no memory is left.
bool AOVManagerDialog::AddAOV(const AOVRecord& source, bool refresh)
{
    auto* item = new (std::nothrow) AOVTreeItem(0, -1, false, source);
    if (!item)
        return false;
    // The name is set only if it has to differ from the display name, so an AOV that is already
    // unique keeps its name field as it came. The test runs before the item joins the list, or it
    // would clash with itself.
    const HostString display = item->record.GetDisplayName();
    const HostString unique = MakeUniqueName(display);
    if (!(unique == display))
        item->record.name = unique;
    TreeItem::AppendChild(&listRoot, item);
    if (refresh) {
        Renumber();
        WriteBack(true, true);
    }
    return true;
}

// Makes the present row order the stored order for the next WriteBack, running from 0 without
// gaps. Hidden rows are numbered too, as they remain part of the list.
void AOVManagerDialog::Renumber()
{
    Int32 index = 0;
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        i->listIndex = index++;
}

// A positive how selects, 0 deselects and a negative value inverts. Rows hidden by the filter keep
// their state.
void AOVManagerDialog::SelectVisible(Int32 how)
{
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        if (i->visible)
            i->SetSelected(how < 0 ? !i->IsSelected() : how > 0);
    ApplyFilters();
}

// Replaces the clipboard, so copying with nothing selected leaves it empty. The copies get index
// -1, as Paste gives out the real ones.
void AOVManagerDialog::Copy()
{
    clipboardRoot.DeleteChildren();
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        if (i->IsSelected() && i->visible)
            TreeItem::AppendChild(&clipboardRoot, new AOVTreeItem(0, -1, false, i->StoredRecord()));
}

// Cut and Delete in one: the removed items either move into the clipboard tree, which then owns
// them, or are deleted.
bool AOVManagerDialog::RemoveSelected(bool intoClipboard)
{
    // Gathered first, since removing an item while walking the list would break the walk.
    std::vector<AOVTreeItem*> removed;
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        if (i->IsSelected() && i->visible)
            removed.push_back(i);
    if (intoClipboard)
        clipboardRoot.DeleteChildren();
    for (AOVTreeItem* r : removed) {
        r->Remove();
        // Closes the gap after each removal, also for items that are still to be removed. Taking 1
        // and 2 out of 0 1 2 3: after the first, 2 and 3 become 1 and 2; the second now has index
        // 1, so the last becomes 1 and the list reads 0 1.
        for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
            if (i->listIndex > r->listIndex)
                --i->listIndex;
        r->SetSelected(false);
        if (intoClipboard) {
            r->record = r->StoredRecord();
            TreeItem::AppendChild(&clipboardRoot, r);
        } else {
            delete r;
        }
    }
    WriteBack(false, true);
    return true;
}

// Appends copies of the clipboard to the list and leaves the clipboard filled, so the same AOVs
// can be pasted again. An empty clipboard counts as success.
bool AOVManagerDialog::Paste()
{
    if (!clipboardRoot.First())
        return true;
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    if (!doc)
        return false;
    // The group spans the cloned materials and the list written at the end, so one undo takes both
    // back.
    const bool group = doc->StartUndo();
    // Materials of Custom AOVs that live in another document come along, each once.
    std::map<const HostElement*, HostElement*> clones;
    // This pass runs before rows are made, so the second one finds every clone in the map.
    // Materials without a document, or already in this one, are left out and their links stay as
    // they are.
    for (AOVTreeItem* c = clipboardRoot.First(); c; c = c->Next()) {
        if (c->record.type != AOV_TYPE_CUSTOM_ID)
            continue;
        HostElement* material = c->record.GetLinkedMaterialUnresolved();
        if (!material || clones.count(material))
            continue;
        HostDocument* owner = material->GetDocument();
        if (!owner || owner == doc)
            continue;
        HostElement* clone = material->GetClone();
        HostMaterial* cloneMaterial = clone ? clone->ToMaterial() : nullptr;
        // A clone that is no material or could not be inserted still belongs to this code and is
        // destroyed here. The record then keeps its link to the original.
        if (!cloneMaterial || !doc->InsertMaterial(cloneMaterial, nullptr)) {
            if (clone)
                clone->Destroy();
            continue;
        }
        doc->AddUndo(UNDOTYPE_NEW, clone);
        clones[material] = clone;
    }
    // The new rows continue after the existing ones: with 4 AOVs in the list, two pasted ones get
    // the indices 4 and 5. This needs aovCount as UpdateStatus last counted it.
    Int32 next = aovCount;
    for (AOVTreeItem* c = clipboardRoot.First(); c; c = c->Next(), ++next) {
        auto* item = new AOVTreeItem(next, next, false, c->record);
        for (int i = 0; i < 5; ++i)
            item->savedSections[i] = c->savedSections[i];
        // Tested against the list as it grows, so two pasted AOVs of the same name also end up
        // with different names.
        const HostString display = item->record.GetDisplayName();
        const HostString unique = MakeUniqueName(display);
        if (!(unique == display))
            item->record.name = unique;
        if (item->record.type == AOV_TYPE_CUSTOM_ID)
            if (HostElement* material = item->record.GetLinkedMaterialUnresolved())
                if (auto it = clones.find(material); it != clones.end())
                    item->record.SetMaterialLink(it->second);
        TreeItem::AppendChild(&listRoot, item);
    }
    // Creates the renderer post if there is none, and passes false for the undo group because the
    // one opened above is still in use.
    WriteBack(true, false);
    if (group)
        doc->EndUndo();
    return true;
}

// ---------------------------------------------------------------- list synchronisation

void AOVManagerDialog::RebuildLists()
{
    if (!listTree || !availableTree)
        return;
    std::set<Int64> selectedIds;
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        if (i->IsSelected())
            selectedIds.insert(i->GetId());
    listRoot.DeleteChildren();
    AOVTreeItem* current = nullptr;
    HostServices* host = kx::Host();
    if (HostDocument* doc = host ? host->GetActiveDocument() : nullptr) {
        HostRenderSettings* rs = doc->GetActiveRenderSettings();
        LWKX_ASSERT(rs != nullptr);
        // Stays empty without a renderer post, which then reads as an empty AOV list.
        BaseContainer settings;
        if (rs)
            if (BaseVideoPost* post = FindVideoPost(rs, ID_RENDERER_VIDEOPOST))
                if (const BaseContainer* data = post->GetDataInstance())
                    settings = *data;
        const AOVList list = rs ? ReadAOVList(settings) : AOVList();
        for (size_t i = 0; i < list.size(); ++i) {
            auto* item = new AOVTreeItem(Int64(i), Int32(i), false, list[i]);
            item->SetSelected(selectedIds.count(Int64(i)) != 0);
            TreeItem::AppendChild(&listRoot, item);
            if (editedId != -1 && item->GetId() == editedId)
                current = item;
        }
        if (current)
            listTree->ShowItem(current);
    }
    ShowInEditor(current);

    // The available types have no stored position to rely on, so their selection is carried over
    // by type.
    std::set<Int32> selectedTypes;
    for (AOVTreeItem* i = availableRoot.First(); i; i = i->Next())
        if (i->IsSelected())
            selectedTypes.insert(i->record.type);
    availableRoot.DeleteChildren();
    Int64 position = 0;
    for (const auto& [type, name] : BuildAOVTypeNameList()) {
        (void)name;
        AOVRecord record;
        record.SetType(type);
        auto* item = new AOVTreeItem(position++, 0, true, record);
        item->SetSelected(selectedTypes.count(type) != 0);
        TreeItem::AppendChild(&availableRoot, item);
    }
    ApplyFilters();
    UpdateStatus();
}

// Stores the rows in the renderer post. createVideoPost is true where AOVs are added; removing,
// moving or switching them has nothing to write to without a post and stops. ownUndoGroup is false
// when the caller has opened a group that this change should join.
void AOVManagerDialog::WriteBack(bool createVideoPost, bool ownUndoGroup)
{
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return;
    BaseVideoPost* post = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
    if (!post) {
        if (!createVideoPost)
            return;
        // Made at the front of the list, without an undo step of its own.
        post = BaseVideoPost::Alloc(ID_RENDERER_VIDEOPOST);
        if (!post)
            return;
        // Once inserted the post belongs to the render settings. After a failed insertion it is
        // still owned here and has to be destroyed.
        if (!rs->InsertVideoPost(post, nullptr)) {
            post->Destroy();
            return;
        }
    }
    EnsurePostEffectsMultiPass(doc);
    BaseContainer* settings = post->GetDataInstance();
    if (!settings)
        return;
    // Starts from the stored list, cut or extended to the number of rows, and lays each row over
    // the slot its listIndex names. The row order in the tree plays no part, so a sorted view is
    // written back in stored order. A row whose index lies outside the list is left out.
    AOVList list = ReadAOVList(*settings);
    list.resize(size_t(std::max<Int32>(0, listRoot.CountChildren())));
    for (AOVTreeItem* i = listRoot.First(); i; i = i->Next())
        if (i->listIndex >= 0 && i->listIndex < Int32(list.size()))
            list[size_t(i->listIndex)] = i->StoredRecord();
    // The undo entry is made before the settings change, so it holds the old list. If a group of
    // its own cannot be opened, the list is written without an undo entry.
    const bool group = ownUndoGroup && doc->StartUndo();
    if (group || !ownUndoGroup)
        doc->AddUndo(UNDOTYPE_CHANGE_SMALL, post);
    // The slots 3102 to 3198 hold at most 97 records, fewer when unreadable values are kept among
    // them. A list that does not fit leaves the stored one unchanged.
    if (!WriteAOVList(*settings, list))
        LW_Log(LW_LOG_WARNING, "AOV Manager: The AOV list is full (%d AOVs); the change was not written.",
               int(MaxAOVCount()));
    if (group)
        doc->EndUndo();
    PostUpdate();
}

// ---------------------------------------------------------------- commands

namespace {

// Owns the window. It is made on first use, and closing it does not delete it, so the same object
// is opened again later.
class AOVManagerCommand final : public CommandData {
public:
    ~AOVManagerCommand() override
    {
        delete g_aovManagerDialog;
        g_aovManagerDialog = nullptr;
    }
    bool Execute(HostDocument*) override
    {
        if (!g_aovManagerDialog)
            g_aovManagerDialog = new AOVManagerDialog();
        g_aovManagerDialog->Open(DIALOG_FLOATING, ID_AOV_MANAGER, -1, -1, 1000, 500);
        return true;
    }
    bool RestoreLayout(void* layoutData) override
    {
        // A saved layout can ask for the window before the command has run, so it may have to be
        // created here as well.
        if (!g_aovManagerDialog)
            g_aovManagerDialog = new AOVManagerDialog();
        return g_aovManagerDialog->RestoreLayout(ID_AOV_MANAGER, layoutData);
    }
    Int32 GetState(HostDocument* doc) override { return COMMANDSTATE_ENABLED | EngineCommandState(doc); }
};

bool WindowOpen()
{
    // The object outlives a closed window, so the pointer alone does not tell whether there is
    // something to edit.
    return g_aovManagerDialog && g_aovManagerDialog->IsOpen();
}

// The family of the seven edit commands: which standard command each stands for, and its action.
class AOVListCommand final : public CommandData {
public:
    explicit AOVListCommand(Int32 id) : m_id(id) {}
    bool Execute(HostDocument*) override
    {
        // The state may be out of date when the command is called, so the window is tested again
        // before the pointer is used.
        if (!WindowOpen())
            return false;
        AOVManagerDialog& w = *g_aovManagerDialog;
        switch (m_id) {
        case ID_AOV_SELECTALL: w.SelectVisible(1); return true;
        case ID_AOV_DESELECTALL: w.SelectVisible(0); return true;
        case ID_AOV_INVERTSELECTION: w.SelectVisible(-1); return true;
        case ID_AOV_CUT: return w.RemoveSelected(true);
        case ID_AOV_COPY: w.Copy(); return true;
        case ID_AOV_PASTE: return w.Paste();
        case ID_AOV_DELETE: return w.RemoveSelected(false);
        default: return false;
        }
    }
    bool Message(Int32 id, void* data) override
    {
        // Tells the host which manager the command belongs to and which standard command it stands
        // for, so Copy in this window can be matched to ID_AOV_COPY.
        if (id == MSG_STANDARD_COMMAND && data) {
            auto* query = static_cast<StandardCommandQuery*>(data);
            query->manager = ID_AOV_MANAGER;
            query->standard = Standard();
        }
        return true;
    }
    Int32 GetState(HostDocument*) override
    {
        if (!WindowOpen())
            return 0;
        // Paste depends on the clipboard and works on an empty list; the other commands need at
        // least one AOV. The selection is not looked at.
        if (m_id == ID_AOV_PASTE)
            return g_aovManagerDialog->clipboardRoot.First() ? COMMANDSTATE_ENABLED : 0;
        return g_aovManagerDialog->aovCount > 0 ? COMMANDSTATE_ENABLED : 0;
    }

private:
    Int32 Standard() const
    {
        switch (m_id) {
        case ID_AOV_SELECTALL: return STANDARD_SELECTALL;
        case ID_AOV_DESELECTALL: return STANDARD_DESELECTALL;
        case ID_AOV_INVERTSELECTION: return STANDARD_INVERTSELECTION;
        case ID_AOV_CUT: return STANDARD_CUT;
        case ID_AOV_COPY: return STANDARD_COPY;
        case ID_AOV_PASTE: return STANDARD_PASTE;
        // ID_AOV_DELETE, the one id of the registered range not listed above.
        default: return STANDARD_DELETE;
        }
    }
    Int32 m_id;
};

} // namespace

bool RegisterAOVManager()
{
    // Without a user interface there is no window to register. This counts as success, so start-up
    // is not reported as failed.
    if (!IsInteractiveHost())
        return true;
    const HostString title = GetResourceText(26);
    HostBitmap* icon = LoadPluginIcon("icon-aovs.tif", 32, 32, 1.0);
    const bool ok = RegisterCommandPlugin(ID_AOV_MANAGER, title, 0x10000000, icon, HostString(), new AOVManagerCommand());
    // Released before the result is looked at, so the icon is freed on failure too.
    ReleaseIcon(icon);
    if (!ok)
        return false;
    HostServices* host = kx::Host();
    if (!host || !host->RegisterManager(ID_AOV_MANAGER, title))
        return false;
    // Registers one command object per id and needs the ids to be consecutive. The first failure
    // ends the loop and is reported to the caller.
    for (Int32 id = ID_AOV_SELECTALL; id <= ID_AOV_DELETE; ++id)
        if (!RegisterCommandPlugin(id, HostString(), 0x10000000, nullptr, HostString(), new AOVListCommand(id)))
            return false;
    return true;
}
