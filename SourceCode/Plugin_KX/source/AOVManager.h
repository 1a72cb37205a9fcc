// The AOV manager window: the available AOV types, the render settings' AOVs with their main
// switches and the embedded editor of the one selected AOV, its drag and drop, its seven edit
// commands and the synchronisation of its lists with the render settings.
#pragma once
#include <kx/dialog.h>
#include <kx/host.h>

#include "AOVList.h" // EnsurePostEffectsMultiPass
#include "AOVRecord.h"
#include "base/TreeView.h"

// A forward declaration is enough here because the dialog holds just a pointer to the editor. Code
// that calls into it or deletes it needs the full type.
class AOVEditorGui;

constexpr Int32 ID_AOV_MANAGER = 1038693;
enum : Int32 {
    ID_AOV_SELECTALL = 1040173,
    ID_AOV_DESELECTALL = 1040174,
    ID_AOV_INVERTSELECTION = 1040175,
    ID_AOV_CUT = 1040176,
    ID_AOV_COPY = 1040177,
    ID_AOV_PASTE = 1040178,
    ID_AOV_DELETE = 1040179,
};
// The two drag types must stay consecutive: AOVTreeItem::GetDragType computes the second one as
// this value plus 1.
constexpr Int32 DRAGTYPE_AOV_ITEM = 1040171;
constexpr Int32 DRAGTYPE_AOV_TYPE = 1040172;

// Columns of the AOV list; the available list shows only AOVCOL_TYPE.
enum : Int32 {
    AOVCOL_INDEX = 2000,
    AOVCOL_ENABLED = 2001,
    AOVCOL_NAME = 2002,
    AOVCOL_TYPE = 2003,
    AOVCOL_DENOISE = 2004,
    AOVCOL_MULTIPASS = 2005,
    AOVCOL_DIRECT = 2006,
};

// Gadgets of the window.
enum : Int32 {
    AOVM_GROUP = 1000,
    AOVM_PANE_AVAILABLE = 1001,
    AOVM_PANE_LIST = 1002,
    AOVM_PANE_EDITOR = 1003,
    AOVM_SCROLL = 1006,
    AOVM_FILTERROW_AVAILABLE = 1007,
    AOVM_FILTERROW_LIST = 1008,
    AOVM_FILTERROW_EDITOR = 1009,
    AOVM_TREE_LIST = 1010,
    AOVM_TREE_AVAILABLE = 1011,
    AOVM_STATUS = 1012,
    AOVM_EDITOR = 1013,
    AOVM_FILTER_TOGGLE = 1014,
    AOVM_CLEAR_AVAILABLE = 1015,
    AOVM_CLEAR_LIST = 1016,
    AOVM_FILTER_AVAILABLE = 1017,
    AOVM_FILTER_LIST = 1018,
    AOVM_EDITOR_HINT = 1019,
    AOVM_SPACER = 10000,
    AOVM_STATUS_GROUP = 10001,
};

// One node class serves the AOV list, the clipboard and the available list, with typeEntry telling
// type entries from AOVs. The record is held by value, so changing an item does not by itself
// change the render settings.
class AOVTreeItem final : public TreeItem {
public:
    // The body runs after the member initialisers, so SaveSections finds a default-built record
    // and five false flags.
    AOVTreeItem() { SaveSections(); }
    AOVTreeItem(Int64 id, Int32 index, bool typeEntry, const AOVRecord& source);

    void SetText(Int32 column, const HostString& text) override;
    bool GetText(Int32 column, HostString& text) const override;
    bool SetCheck(Int32 column, Int32 value) override;
    Int32 GetCheck(Int32 column) const override;
    // An AOV gives 1040171 + 0 = DRAGTYPE_AOV_ITEM, a type entry 1040171 + 1 = DRAGTYPE_AOV_TYPE.
    Int32 GetDragType() const override { return DRAGTYPE_AOV_ITEM + (typeEntry ? 1 : 0); }
    Int64 GetId() const { return creationId; }

    // The record as it goes into the list: the saved section states put back over its own.
    AOVRecord StoredRecord() const;
    void SaveSections();
    // The casts here and in First are unchecked, so nothing but AOVTreeItem nodes may be linked
    // into these trees. A null link stays null, which lets a walk over the siblings end on it.
    AOVTreeItem* Next() const { return static_cast<AOVTreeItem*>(next); }
    AOVTreeItem* First() const { return static_cast<AOVTreeItem*>(firstChild); }

    // Starts at the same -1 as the dialog's editedId, so an item that can be edited needs a
    // different id, or it would match while nothing is being edited.
    Int64 creationId = -1;
    Int32 listIndex = -1;
    bool typeEntry = false;
    AOVRecord record;
    // Kept outside the record so that StoredRecord can restore these states even after the
    // record's own ones have changed.
    bool savedSections[5] = {};
};

// True when a goes before b in the column's order (direction 1 largest first, else smallest).
bool CompareAOVItems(Int32 column, Int32 direction, const AOVTreeItem& a, const AOVTreeItem& b);

class AOVListCallbacks final : public ColumnTreeViewFunctions {
public:
    Int32 GetColumnType(Int32 column) const override;
    // Has to match the number of AOVCOL_ ids, 2000 to 2006. The count is a literal, so adding a
    // column means changing it here as well.
    Int32 GetColumnCount() const override { return 7; }
    Int32 GetFirstColumnId(TreeViewGui*, TreeItem*) const override { return AOVCOL_INDEX; }
    void GetColumnName(Int32 column, HostString& name) const override;
    Int32 GetHeaderAlignment(Int32 column) const override;
    Int32 GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area) override;
    Int32 GetCellWidth(void* root, void* userData, void* obj, Int32 column, HostUserArea* area) override;
    void DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info) override;
    // The whole text of a text cell that shows it cut.
    bool GetToolTip(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info,
                    HostString& text) override;
    void SetCheck(void* root, void* userData, void* obj, Int32 column, bool checked) override;
    // The copy flag is a reference, so this override can change the caller's value; InsertObject
    // receives its flag by value.
    Int32 AcceptDragObject(void* root, void* userData, void* obj, Int32 dragType, void* dragObject,
                           bool& copy) override;
    void InsertObject(void* root, void* userData, void* obj, Int32 dragType, void* dragObject, Int32 insertMode,
                      bool copy) override;
    void CreateContextMenu(void* root, void* userData, void* obj, Int32 column, BaseContainer& menu) override;
    bool ContextMenuCall(void* root, void* userData, void* obj, Int32 column, Int32 command) override;
    // Returns true for every cell and does nothing else, unlike the override in
    // AvailableAOVCallbacks, which is defined elsewhere.
    bool DoubleClick(void*, void*, void*, Int32) override { return true; }
    void DeletePressed(void* root, void* userData) override;
    bool OnHeaderClick(void* root, void* userData, Int32 column, Int32 clicks) override;
    Int32 GetColumnSortDirection(void* root, void* userData, Int32 column) override;
    void SelectionChanged(void* root, void* userData) override;

    // The starting order is by name, smallest first: CompareAOVItems takes direction 1 as largest
    // first and any other value, such as the 2 below, as smallest first.
    Int32 sortColumn = AOVCOL_NAME;
    Int32 sortDirection = 2;
};

class AvailableAOVCallbacks final : public ColumnTreeViewFunctions {
public:
    Int32 GetColumnCount() const override { return 1; }
    Int32 GetFirstColumnId(TreeViewGui*, TreeItem*) const override { return AOVCOL_TYPE; }
    void GetColumnName(Int32 column, HostString& name) const override;
    Int32 GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area) override;
    void DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info) override;
    bool GetToolTip(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info,
                    HostString& text) override;
    void CreateContextMenu(void* root, void* userData, void* obj, Int32 column, BaseContainer& menu) override;
    bool ContextMenuCall(void* root, void* userData, void* obj, Int32 column, Int32 command) override;
    bool DoubleClick(void* root, void* userData, void* obj, Int32 column) override;
};

// The dialog holds the three tree roots and both callback objects by value, so their lifetime is
// that of the dialog. Members are destroyed in reverse order of declaration, which means the
// callbacks go before the roots.
class AOVManagerDialog final : public HostAsyncDialog {
public:
    AOVManagerDialog();
    ~AOVManagerDialog() override;

    bool CreateLayout() override;
    bool InitValues() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

    void RebuildLists();
    void WriteBack(bool createVideoPost, bool ownUndoGroup);
    void ApplyFilters();
    void UpdateStatus();
    void ShowInEditor(const AOVTreeItem* item);
    bool AddAOV(const AOVRecord& record, bool refresh);
    // Hands the name back instead of storing it, so the caller has to put it into the record.
    HostString MakeUniqueName(const HostString& name) const;
    void Renumber();
    bool RemoveSelected(bool intoClipboard);
    void Copy();
    bool Paste();
    // Select All (1), Deselect All (0) and Invert (-1) over the visible AOVs.
    void SelectVisible(Int32 how);

    // The roots are default-built items with id -1 and an unset record. They anchor the children
    // reached through First and are not AOVs themselves, so a walk has to start below them.
    AOVTreeItem listRoot;
    // A separate tree from listRoot, and its root lasts no longer than the dialog object.
    AOVTreeItem clipboardRoot;
    AOVTreeItem availableRoot;
    AOVListCallbacks listCallbacks;
    AvailableAOVCallbacks availableCallbacks;
    // The tree and editor pointers start null, so code that can run before they are set has to
    // check them.
    TreeViewGui* listTree = nullptr;
    TreeViewGui* availableTree = nullptr;
    AOVEditorGui* editor = nullptr;
    BaseContainer weights;
    // An id rather than a pointer, so it cannot dangle when items are deleted, but it has to be
    // matched against the items' creationId to find the AOV again.
    Int64 editedId = -1;
    // Both filter columns hold AOVCOL_ ids. This one starts on the single column that the
    // available list has.
    Int32 availableFilterColumn = AOVCOL_TYPE;
    HostString availableFilter;
    Int32 listFilterColumn = AOVCOL_NAME;
    HostString listFilter;
    // The counts are stored apart from the tree, so they go stale when AOVs or the selection
    // change until they are set again.
    Int32 aovCount = 0;
    Int32 selectedCount = 0;
    bool filtersShown = false;

private:
    void ShowFilterRows();
    Int32 m_lastMuid = -1;
};

// The window; null until command 1038693 first runs.
extern AOVManagerDialog* g_aovManagerDialog;

bool RegisterAOVManager();
