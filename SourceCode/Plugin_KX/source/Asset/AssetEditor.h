// The Asset Manager window: every file the active document names, as a flat list with a filter,
// a preview of the selected texture, a path-replace bar and a status line; the operations on the
// selected rows; the list view's callbacks; the window's commands.
#pragma once
#include "Asset/AssetItem.h"
#include "OCIOConfigCache.h"
#include "base/PreviewArea.h"
#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"

#include <kx/dialog.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

constexpr Int32 ID_ASSET_MANAGER = 1038683;
enum : Int32 {
    ID_ASSET_SELECTALL = 1038684,
    ID_ASSET_DESELECTALL = 1038685,
    ID_ASSET_INVERT = 1038686,
    ID_ASSET_SELECTMISSING = 1038687,
    ID_ASSET_REVEAL = 1038688,
    ID_ASSET_RELINKFILE = 1038689,
    ID_ASSET_RELINKFOLDER = 1038690,
    ID_ASSET_LOCALIZE = 1038691,
    ID_ASSET_ABSOLUTE = 1038692,
    ID_ASSET_CLEAR = 1038657,
    ID_ASSET_CONVERT = 1040202,
    ID_ASSET_DELETECACHED = 1040203,
    ID_ASSET_USECACHED = 1040204,
    ID_ASSET_COLORRULES = 1040250,
};

// Gadgets of the window.
enum : Int32 {
    ASSETM_GROUP = 0,
    ASSETM_FILTERBAR = 1,
    ASSETM_FILTERROW = 2,
    ASSETM_LOWER = 3,
    ASSETM_PREVIEWCOLUMN = 4,
    ASSETM_REPLACEBAR = 5,
    ASSETM_TREE = 6,
    ASSETM_SEARCHCOLUMN = 7,
    ASSETM_FILTER = 8,
    ASSETM_CLEARFILTER = 9,
    ASSETM_FILTERTOGGLE = 10,
    ASSETM_FIND = 11,
    ASSETM_REPLACE = 12,
    ASSETM_REPLACEMODE = 13,
    ASSETM_APPLY = 14,
    ASSETM_STATUS = 15,
    ASSETM_CLEARFIND = 16,
    ASSETM_CLEARREPLACE = 17,
    ASSETM_PREVIEW = 18,
    ASSETM_FILTERLABEL = 10000,
    ASSETM_LISTGROUP = 10001,
    ASSETM_PREVIEWGROUP = 10002,
    ASSETM_FINDLABEL = 10003,
    ASSETM_FINDROW = 10004,
    ASSETM_REPLACELABEL = 10005,
    ASSETM_REPLACEROW = 10006,
    ASSETM_APPLYROW = 10007,
    ASSETM_STATUSGROUP = 10008,
};
// The column menu: this plus the column's offset from ASSETCOL_STATUS.
constexpr Int32 ASSETM_COLUMNMENU = 3000;
// The list's own context-menu entries.
enum : Int32 { ASSETMENU_SHOWFILE = 900010, ASSETMENU_OPENFILE = 900011, ASSETMENU_VIEWFILE = 900012 };

HostString GetAssetColumnTitle(Int32 column);
// The text a column sorts by (the stored path for the icon column).
HostString AssetSortText(Int32 column, const AssetItem& item);

class AssetEditor;

class AssetTreeFunctions final : public TreeViewFunctions {
public:
    Int32 GetCellWidth(void* root, void* userData, void* obj, Int32 column, HostUserArea* area) override;
    Int32 GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area) override;
    Int32 GetLineHeight(void* root, void* userData, void* obj, Int32 column, HostUserArea* area) override;
    void DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info) override;
    bool DrawHeaderCell(void* root, void* userData, Int32 column, const TreeDrawInfo& info) override;
    void CreateContextMenu(void* root, void* userData, void* obj, Int32 column, BaseContainer& menu) override;
    bool ContextMenuCall(void* root, void* userData, void* obj, Int32 column, Int32 command) override;
    Int32 GetColumnSortDirection(void* root, void* userData, Int32 column) override;
    bool KeyDown(void* root, void* userData, const BaseContainer& msg) override;
    bool MouseDown(void* root, void* userData, void* obj, Int32 column, const BaseContainer& msg, bool flag) override;
    bool DoubleClick(void* root, void* userData, void* obj, Int32 column) override;
    // The whole text of a cell that shows it cut.
    bool GetToolTip(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info,
                    HostString& text) override;
    void SelectionChanged(void* root, void* userData) override;
    bool OnHeaderClick(void* root, void* userData, Int32 column, Int32 clicks) override;
    // Header clicks end here; false for the icon column or with the flag set.
    bool SortByColumn(void* root, Int32 column, bool flag);
    void Sort(TreeItem* root) const;

    Int32 sortColumn = ASSETCOL_FILENAME;
    Int32 sortDirection = 2;
};

// Each row hidden or shown by its text in the column (filter in lower case); the selection stays.
void FilterAssetRows(TreeItem* root, Int32 column, const HostString& filter);

class AssetEditor final : public HostAsyncDialog, public AssetChangeListener {
public:
    AssetEditor();
    ~AssetEditor() override;

    bool CreateLayout() override;
    bool InitValues() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    void AssetChanged(AssetItem*) override { assetsChanged = true; }

    void Rescan();
    void Refresh();
    void UpdateColumns();
    void UpdateStatus();
    bool HandlePreviewInput(const BaseContainer& msg);

    // The operations on the selected rows (hidden ones too), in list order.
    bool RevealFirstSelected();
    bool LocalizeSelection();
    bool MakeSelectionAbsolute();
    bool ClearSelectionPaths();
    bool ApplyReplace();
    bool RelinkSelectionToFile();
    bool LocateSelectionInFolder();
    bool ApplyColorSpaceFileRules();
    bool ConvertSelectedTextures();
    bool DeleteCachedTextures();
    bool UseCachedTextures();

    bool SelectAll();
    bool DeselectAll();
    bool SelectMissing();
    bool InvertSelection();

    bool StartCellEdit(AssetItem* row, Int32 column);
    void OnCellEditEvent(Int32 type, const HostString& text);
    void CommitCellEdit(bool apply);

    bool HasSelection() const;
    AssetItem* FirstRow() const { return static_cast<AssetItem*>(root.firstChild); }
    static AssetItem* Next(const AssetItem* row) { return static_cast<AssetItem*>(row->next); }
    HostDocument* Document() const { return resolver.GetDocument(); }
    bool IsColumnShown(Int32 column) const
    {
        return column == ASSETCOL_STATUS || (columnMask & (1u << UInt32(column - ASSETCOL_STATUS))) != 0;
    }

    TexturePathResolver resolver;
    std::vector<ColorSpaceEntry> colorSpaces;
    std::map<std::string, std::string> colorSpaceLabels;
    RenderPathContext pathContext;
    BaseContainer rendererSettings;
    AssetTreeFunctions treeFunctions;
    AssetItem root;
    TreeViewGui* tree = nullptr;
    UInt32 columnMask = 0x3fff;
    // Cell editing.
    HostString editBuffer;
    Int32 editMode = 0;
    Int64 editedIndex = -1, previousIndex = -1, nextIndex = -1, reselectIndex = -1;
    bool continueEditing = false;
    Int32 editColumn = -1;

    bool filterBarShown = false;
    Int32 searchColumn = ASSETCOL_FILENAME;
    HostString filterText;
    PathReplaceSettings replaceSettings;
    EmptySkipTable skipTable;
    PreviewArea preview;
    HostString previewPath;
    bool assetsChanged = false;
    Int32 filesCount = 0, missingCount = 0, selectedCount = 0;
    Int32 dragStartX = -1, dragStartY = -1;
    Int32 rescans = 0; // how many times the list was rebuilt

private:
    // The undo group of an operation, opened before its first change; false when refused.
    bool OpenGroup(bool& opened);
    // The change on every selected row in one group, then the refresh; false when refused.
    bool ForEachSelectedInGroup(const std::function<void(AssetItem&, HostDocument&)>& change);
    void FilterAgain();
    // Rows whose sources share one cache file ("wall.png", "wall.jpg"): none of them counts as
    // cached, and the clash is warned once.
    void MarkSharedCaches();
    Int32 m_lastMuid = -1;
    std::set<std::string> m_warnedSharedCaches;
};

// The window; null until command 1038683 first runs.
extern AssetEditor* g_assetEditor;


