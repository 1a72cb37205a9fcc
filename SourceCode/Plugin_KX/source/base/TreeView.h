// The rows of the plug-in's tree views and the callback tables the host's tree view asks.
#pragma once
#include <kx/customgui.h>

#include <functional>

class TreeItem {
public:
    TreeItem() = default;
    TreeItem(const TreeItem&) = delete;
    TreeItem& operator=(const TreeItem&) = delete;
    // Destroys the children (and so the whole subtree).
    virtual ~TreeItem();

    virtual bool IsSelected() const { return selectable && selected; }
    virtual void SetSelected(bool value) { selected = value; }
    virtual bool IsOpen() const { return open; }
    virtual void SetOpen(bool value) { open = value; }
    virtual void SetText(Int32 column, const HostString& text) = 0;
    // False when the item has no text in the column.
    virtual bool GetText(Int32 column, HostString& text) const = 0;
    virtual bool SetCheck(Int32 column, Int32 value)
    {
        (void)column, (void)value;
        return false;
    }
    // -1: no box; bit 1 ticked, bit 0 editable.
    virtual Int32 GetCheck(Int32 column) const
    {
        (void)column;
        return -1;
    }
    virtual void* GetObject() { return this; }
    virtual Int32 GetDragType() const { return -1; }
    virtual void ReleaseDragData(void* data) { (void)data; }
    virtual void GetDragData(void*& data) { data = this; }

    static void AppendChild(TreeItem* parent, TreeItem* item);
    void InsertBeside(TreeItem* item, bool after);
    void Remove();
    void DeleteChildren();
    Int32 CountChildren() const;

    void Walk(const std::function<void(TreeItem*)>& fn);
    void ForEachChild(const std::function<void(TreeItem*)>& fn);
    // Sorts every level below this item by the "belongs before" test.
    void SortChildren(const std::function<bool(const TreeItem*, const TreeItem*)>& before);

    void Filter(const std::function<bool(const TreeItem*)>& predicate);
    // Every blank-separated word, lower-cased, in the column-0 text.
    void FilterByText(const HostString& search);
    void ShowAll();

    Int32 GetTextWidth(Int32 column, const HostUserArea* area) const;
    static Int32 GetMaxTextWidth(const TreeItem* root, Int32 column, const HostUserArea* area, Int32 start);

    TreeItem* parent = nullptr;
    TreeItem* next = nullptr;
    TreeItem* previous = nullptr;
    TreeItem* firstChild = nullptr;
    bool selectable = true;
    bool selected = false;
    bool open = false;
    bool visible = true;
};

// The text cut to width with "..." where it was cut, in whole characters; keepEnd keeps its end
// (a path's file name) instead of its start. The text itself when it fits.
HostString ElideText(const HostUserArea* area, const HostString& text, Int32 width, bool keepEnd);

// The host's questions about the rows answered from TreeItems.
class TreeViewFunctions : public TreeViewFunctionsBase {
public:
    void* GetFirst(void* root, void* userData) override;
    void* GetDown(void* root, void* userData, void* obj) override;
    void* GetNext(void* root, void* userData, void* obj) override;
    void* GetPred(void* root, void* userData, void* obj) override;
    bool IsSelected(void* root, void* userData, void* obj) override;
    void Select(void* root, void* userData, void* obj, Int32 mode) override;
    bool IsOpened(void* root, void* userData, void* obj) override;
    void Open(void* root, void* userData, void* obj, bool open) override;
    HostString GetName(void* root, void* userData, void* obj) override;
    void SetName(void* root, void* userData, void* obj, const HostString& name) override;
    Int32 IsChecked(void* root, void* userData, void* obj, Int32 column) override;
    void SetCheck(void* root, void* userData, void* obj, Int32 column, bool checked) override;
    void* GetDragObject(void* root, void* userData, void* obj) override;
    Int32 GetDragType(void* root, void* userData, void* obj) override;
    void GenerateDragData(void* root, void* userData, void* obj, void*& data) override;
    void FreeDragData(void* root, void* userData, void* data) override;
    bool HeaderClick(void* root, void* userData, Int32 column, Int32 clicks) override;

    // A column header was clicked; false: not handled.
    virtual bool OnHeaderClick(void* root, void* userData, Int32 column, Int32 clicks)
    {
        (void)root, (void)userData, (void)column, (void)clicks;
        return false;
    }

    bool singleSelection = false;
};

// Views whose columns and headers are built here.
class ColumnTreeViewFunctions : public TreeViewFunctions {
public:
    virtual Int32 GetColumnType(Int32 column) const
    {
        (void)column;
        return TREECOLUMN_USER;
    }
    // At most 32.
    virtual Int32 GetColumnCount() const = 0;
    virtual Int32 GetFirstColumnId(TreeViewGui* tree, TreeItem* root) const = 0;
    virtual void GetColumnName(Int32 column, HostString& name) const = 0;
    // 1: centred; otherwise 4 pixels from the left.
    virtual Int32 GetHeaderAlignment(Int32 column) const
    {
        (void)column;
        return 0;
    }

    bool DrawHeaderCell(void* root, void* userData, Int32 column, const TreeDrawInfo& info) override;
    // Draws one header into the record's area and rectangle.
    void DrawHeaderCell(Int32 column, const TreeDrawInfo& info);
};

// Builds or completes the view's column layout; nothing without a tree view.
void SetupTreeViewColumns(ColumnTreeViewFunctions* functions, TreeViewGui* tree, TreeItem* root);
