// The proxy-object list GUI: a text parameter holding a proxy object list as JSON, shown as a
// tree view with a check box, the kind and the name of every object.
#pragma once
#include "DataTypeGuis.h"
#include "Proxy/ProxyObjectList.h"
#include "base/TreeView.h"

#include <utility>

// The event through which a check-box change comes back to its GUI on the main thread.
constexpr Int32 COREMSG_PROXYLISTCHANGED = 1040232;

// Columns of the list.
constexpr Int32 PROXYCOLUMN_CHECK = 2000;
constexpr Int32 PROXYCOLUMN_TYPE = 2001;
constexpr Int32 PROXYCOLUMN_NAME = 2002;

// What the list's rows call back into their GUI.
class ProxyObjectListListener {
public:
    virtual ~ProxyObjectListListener() = default;
    // A check box changed the rows: the value is to be rewritten.
    virtual void NotifyChanged() = 0;
    // Filter the rows again and redraw.
    virtual void Refresh() = 0;
};

class ProxyObjectItem final : public TreeItem {
public:
    ProxyObjectItem(Int64 index, ProxyObjectRule rule) : m_index(index), m_rule(std::move(rule)) {}
    // Rows cannot be renamed.
    void SetText(Int32 column, const HostString& text) override { (void)column, (void)text; }
    bool GetText(Int32 column, HostString& text) const override;
    bool SetCheck(Int32 column, Int32 value) override;
    Int32 GetCheck(Int32 column) const override;
    Int64 GetIndex() const { return m_index; }
    const ProxyObjectRule& Rule() const { return m_rule; }

private:
    Int64 m_index = -1;
    ProxyObjectRule m_rule;
};

class ProxyObjectTreeFunctions final : public ColumnTreeViewFunctions {
public:
    explicit ProxyObjectTreeFunctions(ProxyObjectListListener* listener) : m_listener(listener) {}

    Int32 GetColumnCount() const override { return 3; }
    Int32 GetFirstColumnId(TreeViewGui* tree, TreeItem* root) const override;
    void GetColumnName(Int32 column, HostString& name) const override;
    Int32 GetColumnType(Int32 column) const override;
    Int32 GetHeaderAlignment(Int32 column) const override { return column == PROXYCOLUMN_CHECK ? 1 : 0; }
    Int32 GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area) override;
    Int32 GetCellWidth(void* root, void* userData, void* obj, Int32 column, HostUserArea* area) override;
    Int32 GetColumnSortDirection(void* root, void* userData, Int32 column) override;
    void DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info) override;
    // A click on a selected row's box switches every selected row that is shown.
    void SetCheck(void* root, void* userData, void* obj, Int32 column, bool checked) override;
    bool OnHeaderClick(void* root, void* userData, Int32 column, Int32 clicks) override;
    void CreateContextMenu(void* root, void* userData, void* obj, Int32 column, BaseContainer& menu) override;
    bool ContextMenuCall(void* root, void* userData, void* obj, Int32 column, Int32 command) override;

    // The clicked column's header: its own toggles the direction, another takes its place.
    void SortByColumn(TreeItem* root, Int32 column);
    Int32 SortColumn() const { return m_sortColumn; }
    Int32 SortDirection() const { return m_sortDirection; }

private:
    ProxyObjectListListener* m_listener = nullptr;
    Int32 m_sortColumn = PROXYCOLUMN_NAME;
    Int32 m_sortDirection = 2;
};

class iCustomGUILWTable final : public LWCustomGuiBase, public ProxyObjectListListener {
public:
    iCustomGUILWTable(const BaseContainer& settings, void* hostData);
    ~iCustomGUILWTable() override;
    bool CreateLayout() override;
    bool ShowValue() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;
    void NotifyChanged() override;
    void Refresh() override;

    const HostString& Value() const { return m_value; }
    TreeViewGui* Tree() const { return m_tree; }
    TreeItem& Root() { return m_root; }
    ProxyObjectTreeFunctions& Functions() { return m_functions; }
    const HostString& SearchText() const { return m_searchText; }

private:
    // The rows again from the value, keeping the selection by name.
    void RebuildTree();

    // Invisible: no name, kind 5, state 3, index -1.
    ProxyObjectItem m_root{-1, ProxyObjectRule{std::string(), 5, 3}};
    ProxyObjectTreeFunctions m_functions{this};
    TreeViewGui* m_tree = nullptr;
    HostString m_value;
    Int32 m_savedView[4] = {-1, -1, -1, -1};
    bool m_layoutBuilt = false;
    Int32 m_searchColumn = PROXYCOLUMN_NAME;
    HostString m_searchText;
    // The last text that could not be read, so that it is reported once.
    HostString m_reportedValue;
};
