// The host's own custom GUIs: the tree view, the colour field, the tab bar and the bitmap
// button; and the tests' view of the tree view's rows.
#include "kxhost/dialogtest.h"

#include <kx/bitmap.h>
#include <kx/description.h>
#include <kx/elements.h>
#include "kxhost/runtime.h"
#include "ui_internal.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace kxhost {

namespace {

// A bitmap button keeps copies of its two images; its gadget's command is the click.
class HostBitmapButton final : public BitmapButtonGui {
public:
    // The copy is made before the old image is touched, so a null bitmap or a failed Clone returns
    // false and leaves the slot as it was. Slot 0 holds the normal image and slot 1 the second
    // state.
    bool SetImage(const HostBitmap* bitmap, bool secondState) override
    {
        if (!bitmap)
            return false;
        std::unique_ptr<HostBitmap> copy(bitmap->Clone());
        if (!copy)
            return false;
        m_images[secondState ? 1 : 0] = std::move(copy);
        return true;
    }
    // The pointer belongs to the button and is null until that slot is set. The next successful
    // SetImage for the same state destroys the bitmap it points to, so callers must not hold on to
    // it.
    const HostBitmap* Image(bool secondState) const { return m_images[secondState ? 1 : 0].get(); }
    void SetToggleState(bool pressed) override { m_pressed = pressed; }
    bool GetToggleState() const override { return m_pressed; }
    void SetTooltip(const HostString& text) override { m_tooltip = text.ToUtf8(); }
    const std::string& Tooltip() const { return m_tooltip; }

private:
    std::unique_ptr<HostBitmap> m_images[2];
    bool m_pressed = false;
    std::string m_tooltip;
};

// The status bar keeps the container it shows.
class HostStatusBar final : public StatusBarGui {
public:
    // A container with another id is refused and the earlier status stays, so GetStatus reports
    // the last one accepted.
    bool SetStatus(const BaseContainer& status) override
    {
        if (status.GetId() != STATUSBAR_CONTAINER)
            return false;
        m_status = status;
        return true;
    }
    BaseContainer GetStatus() const override { return m_status; }

private:
    BaseContainer m_status;
};

// The description panel: the elements it shows, its search text, the parameter it scrolled to,
// and the fold state in the container its owner keeps (DESCRIPTION_FOLDSTORE).
class HostDescriptionPanel final : public DescriptionGui {
public:
    // The fold container is borrowed, not copied: it must outlive the panel, and changes made
    // through the panel land in the owner's container. Without the setting the pointer is null and
    // the panel has no fold state. Each panel also enters itself in Panels(), so that
    // ForgetInDescriptionPanels can reach it.
    explicit HostDescriptionPanel(const BaseContainer& settings)
        : m_store(static_cast<BaseContainer*>(settings.GetPointer(DESCRIPTION_FOLDSTORE)))
    {
        Panels().push_back(this);
    }
    // Leaving the list here matters because it holds raw pointers; a destroyed panel left in it
    // would be called by the next ForgetInDescriptionPanels.
    ~HostDescriptionPanel() override { Panels().erase(std::remove(Panels().begin(), Panels().end(), this), Panels().end()); }
    // A new set of elements clears the scrolled-to parameter, which belonged to the old ones, but
    // keeps the search text. The elements are held as raw pointers and are not owned.
    bool SetObjects(const std::vector<HostElement*>& elements, Int32 flags) override
    {
        (void)flags;
        m_elements = elements;
        m_scrolled = DescriptionId();
        return true;
    }
    std::vector<HostElement*> GetObjects() const override { return m_elements; }
    // Only the search by names is taken; any other mode returns false and keeps the earlier text.
    bool SetSearchText(const HostString& text, Int32 mode) override
    {
        if (mode != DESCRIPTIONSEARCH_NAMES)
            return false;
        m_search = text;
        return true;
    }
    HostString GetSearchText() const override { return m_search; }
    // The parameter counts as shown when at least one element can return a value for it; the value
    // itself is dropped. Null elements and an empty id are passed over, and when nothing matches
    // the earlier scroll position stays.
    bool ShowParameter(const DescriptionId& id) override
    {
        for (HostElement* e : m_elements) {
            HostVariant value;
            if (e && id.GetDepth() > 0 && e->GetParameter(id, value, 0)) {
                m_scrolled = id;
                return true;
            }
        }
        return false;
    }
    // Folds are stored as a bool under the group's own id in the owner's container. Without a
    // container the call fails, and IsGroupFolded then reports every group as unfolded.
    bool SetGroupFolded(Int32 groupId, bool folded) override
    {
        if (!m_store)
            return false;
        m_store->SetBool(groupId, folded);
        return true;
    }
    bool IsGroupFolded(Int32 groupId) const override { return m_store && m_store->GetBool(groupId); }
    DescriptionId Scrolled() const { return m_scrolled; }
    // Takes every occurrence of the element out of the list, duplicates too. The pointer is only
    // compared, not followed. The list keeps raw pointers, so this has to happen before the panel
    // is next asked about an element that is gone.
    void Forget(const HostElement* element)
    {
        m_elements.erase(std::remove(m_elements.begin(), m_elements.end(), element), m_elements.end());
    }
    // One list shared by the panels that are alive, kept by their constructor and destructor.
    // Being a local static, it is created on first use.
    static std::vector<HostDescriptionPanel*>& Panels()
    {
        static std::vector<HostDescriptionPanel*> panels;
        return panels;
    }

private:
    BaseContainer* m_store;
    std::vector<HostElement*> m_elements;
    HostString m_search;
    DescriptionId m_scrolled;
};

// The colour field: keeps the colour with alpha it is given.
class HostColorField final : public HostCustomGui {
public:
    bool SetValue(const TriState& value) override
    {
        m_value = value;
        return true;
    }
    // The colour goes into the caller's state through Add and is not assigned over it, and only
    // the value part of the stored state is passed on.
    bool GetValue(TriState& value) const override
    {
        value.Add(m_value.value);
        return true;
    }

private:
    TriState m_value;
};

// Tabs are kept in the order they were added. Adding one does not select it: the selected id stays
// 0 until SelectTab succeeds.
class HostTabBar final : public TabBarGui {
public:
    bool AddTab(Int32 id, const HostString& text) override
    {
        m_tabs.emplace_back(id, text);
        return true;
    }
    // Only an id that was added can be selected; an unknown one returns false and leaves the
    // selection alone.
    bool SelectTab(Int32 id) override
    {
        for (const auto& t : m_tabs)
            if (t.first == id) {
                m_selected = id;
                return true;
            }
        return false;
    }
    Int32 GetSelectedTab() const override { return m_selected; }
    const std::vector<std::pair<Int32, HostString>>& Tabs() const { return m_tabs; }

private:
    std::vector<std::pair<Int32, HostString>> m_tabs;
    Int32 m_selected = 0;
};

// The section header: a title and an open state; the click is DialogRef::Click's.
class HostSectionHeader final : public SectionHeaderGui {
public:
    // Title and foldability come from the settings at creation. The title can be changed later,
    // foldability cannot, and SetOpen stores the state without asking whether the header is
    // foldable.
    explicit HostSectionHeader(const BaseContainer& settings)
        : m_title(settings.GetString(SECTIONHEADER_TITLE)), m_foldable(settings.GetBool(SECTIONHEADER_FOLD))
    {
    }
    void SetTitle(const HostString& title) override { m_title = title; }
    HostString GetTitle() const override { return m_title; }
    void SetOpen(bool open) override { m_open = open; }
    bool IsOpen() const override { return m_open; }
    bool Foldable() const { return m_foldable; }

private:
    HostString m_title;
    bool m_foldable = false;
    bool m_open = false;
};

// The link box keeps the link, not the element, so that a deleted element shows as none.
class HostLinkBox final : public LinkBoxGui {
public:
    // Only the ids in the accept container count, each being an element type; the values stored
    // under them are ignored.
    explicit HostLinkBox(const BaseContainer& settings)
    {
        if (const BaseContainer* accept = settings.GetContainer(LINKBOX_ACCEPT))
            for (const auto& [id, v] : accept->Sequence())
                m_accept.push_back(id);
    }
    // A null element stores an empty link, which clears the box. The accept list is not consulted
    // here, so a caller that wants the check asks Accepts first.
    void SetLink(HostElement* element) override { m_link = element ? HostLink(element->GetMarker()) : HostLink(); }
    // The link is resolved anew on each call against the document that is active at that moment.
    // The result is null for an empty link, without an active document, or when the document
    // cannot resolve the link, so callers must not take an earlier non-null result as lasting.
    HostElement* GetLink() const override
    {
        if (m_link.IsEmpty())
            return nullptr;
        HostDocument* doc = Runtime().GetActiveDocument();
        return doc ? doc->ResolveLink(m_link) : nullptr;
    }
    // An empty accept list means no restriction. Otherwise one matching type is enough, tested
    // with IsInstanceOf.
    bool Accepts(const HostElement& element) const
    {
        if (m_accept.empty())
            return true;
        for (Int32 type : m_accept)
            if (element.IsInstanceOf(type))
                return true;
        return false;
    }

private:
    std::vector<Int32> m_accept;
    HostLink m_link;
};

// Rows go in and out as copies, so a change made by Toggle is seen only by calling GetRows again.
class HostListView final : public ListViewGui {
public:
    void SetRows(const std::vector<BaseContainer>& rows) override { m_rows = rows; }
    std::vector<BaseContainer> GetRows() const override { return m_rows; }
    // The tick of a row is the bool under id 0 of its container. A row index past the end changes
    // nothing and returns false.
    bool Toggle(size_t row)
    {
        if (row >= m_rows.size())
            return false;
        m_rows[row].SetBool(0, !m_rows[row].GetBool(0));
        return true;
    }

private:
    std::vector<BaseContainer> m_rows;
};

// Objects in the tree are opaque pointers: this class passes them to the functions object and
// compares them, but does not look inside. Everything shown is asked from the functions on demand,
// so the view stores no rows. Root, functions and user data are borrowed and have to stay valid
// while they are set.
class HostTreeView final : public TreeViewGui {
public:
    // The area gets a pointer back to the view so that its input events reach Input. The view must
    // therefore stay at one address for its whole life.
    explicit HostTreeView(const BaseContainer& settings)
        : m_multi(settings.GetBool(TREEVIEW_MULTISELECT)), m_header(settings.GetBool(KxFourCC("tvhh")))
    {
        m_area.tree = this;
    }
    bool HasHeader() const { return m_header; }
    // The area's record goes with the view (its own SDK copy cannot tell the host).
    ~HostTreeView() override { ForgetGadgetArea(&m_area); }
    // The rows are drawn in a user area that fills the view.
    bool CreateLayout() override
    {
        AddUserAreaGadget(1, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0);
        return AttachUserArea(m_area, 1, 0);
    }
    void SetRoot(void* root, TreeViewFunctionsBase* functions, void* userData) override
    {
        m_root = root;
        m_functions = functions;
        m_userData = userData;
    }
    void Refresh() override { ++m_refreshes; }
    // Returns false and leaves the caller's container alone while no layout with at least one
    // column has been set.
    bool GetLayout(BaseContainer& layout) const override
    {
        if (!m_hasLayout)
            return false;
        layout = m_layout;
        return true;
    }
    // A column count of zero or less stores the container but marks the view as having no layout,
    // so Columns returns nothing and the tree is shown as one column. Widths set earlier are
    // dropped, since they belonged to the old columns.
    bool SetLayout(Int32 columns, const BaseContainer& layout) override
    {
        m_layout = layout;
        m_columns = columns;
        m_hasLayout = columns > 0;
        m_widths.clear();
        return true;
    }
    // 0 means that no width was set. TreeColumnRects then asks the functions for one.
    Int32 GetColumnWidth(Int32 column) const override
    {
        auto it = m_widths.find(column);
        return it == m_widths.end() ? 0 : it->second;
    }
    bool SetColumnWidth(Int32 column, Int32 width) override
    {
        m_widths[column] = width;
        return true;
    }
    void GetViewPosition(Int32 position[4]) const override
    {
        for (int i = 0; i < 4; ++i)
            position[i] = m_view[i];
    }
    void SetViewPosition(const Int32 position[4]) override
    {
        for (int i = 0; i < 4; ++i)
            m_view[i] = position[i];
    }
    HostUserArea* GetTreeViewArea() override { return &m_area; }
    bool QueryViewState(TreeViewState& state) const override
    {
        state = TreeViewState();
        state.focus = m_focus;
        state.scrolledAway = m_scrolledAway ? 1 : 0;
        return true;
    }
    // Sets the current item only; the selection and the item last made visible stay as they are.
    // Cursor keys in Input change all of them together.
    void ShowItem(void* obj) override { m_focus = obj; }
    void* GetCurrentItem() const override { return m_focus; }
    bool GetCellRect(void* obj, Int32 column, Int32& x, Int32& y, Int32& width, Int32& height) override;
    // Needs a callback and a box with a positive size; otherwise it returns false and an editor
    // already open stays as it is. A successful call replaces the open editor without sending its
    // callback an event.
    bool OpenTextEditor(Int32 x, Int32 y, Int32 width, Int32 height, const HostString& text,
                        TreeTextEditCallback callback, void* userData) override
    {
        if (!callback || width <= 0 || height <= 0)
            return false;
        m_editor = TreeTextEditorState{true, x, y, width, height, text.ToUtf8()};
        m_editCallback = callback;
        m_editUserData = userData;
        return true;
    }
    const TreeTextEditorState& Editor() const { return m_editor; }
    // The editor's event as the user makes it: the text is the editor's; a commit or cancel
    // closes it before the callback runs, so that the callback may open it again.
    bool EditorEvent(Int32 event, const std::string& text)
    {
        if (!m_editor.open || !m_editCallback)
            return false;
        m_editor.text = text;
        // Callback and user data are copied to locals first, because the members are cleared on a
        // commit or cancel and may be overwritten when the callback opens another editor. A change
        // event leaves the editor open, so further events can follow.
        TreeTextEditCallback callback = m_editCallback;
        void* userData = m_editUserData;
        if (event != TREEEDIT_CHANGED) {
            m_editor.open = false;
            m_editCallback = nullptr;
        }
        callback(event, HostString(text.c_str()), userData);
        return true;
    }
    void MakeItemVisible(void* obj) override { m_visible = obj; }
    void SetScrolledAway(bool away) { m_scrolledAway = away; }
    void* Focused() const { return m_focus; }
    void* Visible() const { return m_visible; }

    // The column ids are the keys of the layout container, in the order of its sequence, which is
    // also the order left to right in TreeColumnRects. The result is empty without a layout, and
    // callers treat that as a single tree column.
    std::vector<Int32> Columns() const
    {
        std::vector<Int32> ids;
        if (m_hasLayout)
            for (const auto& [id, v] : m_layout.Sequence())
                ids.push_back(id);
        return ids;
    }
    // An id the layout does not hold counts as a tree column.
    Int32 ColumnType(Int32 id) const { return m_layout.GetInt32(id, TREECOLUMN_TREE); }

    // Rows as drawn: the visible objects depth first, children of open ones.
    std::vector<TreeRow> Rows()
    {
        std::vector<TreeRow> rows;
        if (!m_functions)
            return rows;
        Walk(m_functions->GetFirst(m_root, m_userData), 0, rows);
        return rows;
    }

    // The user's click on a row: a new selection, or with several rows selectable Ctrl adds or
    // takes the row away and Shift extends from the last clicked row.
    bool UserClick(size_t row, Int32 qualifier)
    {
        const auto rows = Rows();
        if (!m_functions || row >= rows.size())
            return false;
        void* obj = rows[row].object;
        // Before any click the anchor is row 0. If the tree has shrunk and the anchor lies past
        // the end, a Shift click is handled as a Ctrl or plain click, which sets a new anchor.
        if (m_multi && (qualifier & QUALIFIER_SHIFT) && m_anchor < rows.size()) {
            const size_t a = std::min(m_anchor, row), b = std::max(m_anchor, row);
            // Without Ctrl the first row of the range replaces the old selection, and the loop
            // then adds the whole range, that row included. With Ctrl as well, the old selection
            // stays and the range is added to it.
            if (!(qualifier & QUALIFIER_CTRL))
                m_functions->Select(m_root, m_userData, rows[a].object, TREESELECT_NEW);
            for (size_t i = a; i <= b; ++i)
                m_functions->Select(m_root, m_userData, rows[i].object, TREESELECT_ADD);
        } else if (m_multi && (qualifier & QUALIFIER_CTRL)) {
            m_functions->Select(m_root, m_userData, obj, rows[row].selected ? TREESELECT_SUB : TREESELECT_ADD);
            m_anchor = row;
        } else {
            m_functions->Select(m_root, m_userData, obj, TREESELECT_NEW);
            m_anchor = row;
        }
        // Sent once after all Select calls, so the functions see the finished selection and not
        // each step of a range.
        m_functions->SelectionChanged(m_root, m_userData);
        return true;
    }
    // A drop of row from on row target of the same view; the insert mode, 0 when refused.
    Int32 DropOnRow(size_t from, size_t target)
    {
        const auto rows = Rows();
        if (!m_functions || from >= rows.size() || target >= rows.size())
            return 0;
        void* dragged = rows[from].object;
        const Int32 type = m_functions->GetDragType(m_root, m_userData, dragged);
        void* object = m_functions->GetDragObject(m_root, m_userData, dragged);
        bool copy = false;
        const Int32 mode = m_functions->AcceptDragObject(m_root, m_userData, rows[target].object, type, object, copy);
        if (mode & (TREEINSERT_BEFORE | TREEINSERT_AFTER | TREEINSERT_CHILD))
            m_functions->InsertObject(m_root, m_userData, rows[target].object, type, object, mode, copy);
        return mode;
    }

    // An input event of the view's area: the functions see it first; else Up and Down move the
    // selection a row and other keys go to KeyDown.
    bool Input(const BaseContainer& msg)
    {
        if (!m_functions)
            return false;
        const auto rows = Rows();
        // The current row: the first selected one, else the focused one.
        size_t current = rows.size();
        for (size_t i = 0; i < rows.size() && current == rows.size(); ++i)
            if (rows[i].selected)
                current = i;
        // The focused object is only compared with the rows now shown, so one that is hidden under
        // a closed parent matches nothing.
        for (size_t i = 0; i < rows.size() && current == rows.size(); ++i)
            if (rows[i].object == m_focus)
                current = i;
        void* obj = current < rows.size() ? rows[current].object : nullptr;
        const std::vector<Int32> columns = Columns();
        // The functions are asked before any handling here and with a null object when there is no
        // current row. A true answer ends the event, so they can take over even the cursor keys.
        if (m_functions->InputEvent(m_root, m_userData, obj, columns.empty() ? 0 : columns.front(), msg))
            return true;
        // Only key presses go on; mouse events and key releases, whose value is 0, are left
        // unhandled.
        if (msg.GetInt32(INPUT_DEVICE) != DEVICE_KEYBOARD || !msg.GetInt32(INPUT_VALUE))
            return false;
        const Int32 key = msg.GetInt32(INPUT_CHANNEL);
        if ((key == KEY_DOWN || key == KEY_UP) && !rows.empty()) {
            // Without a current row either key goes to row 0. Otherwise the step stops at the
            // ends: with 5 rows, Down on row 4 stays at 4 and Up on row 0 stays at 0. The unsigned
            // index is tested before it is lowered, since 0 - 1 would wrap to a huge value.
            size_t next = 0;
            if (current < rows.size())
                next = key == KEY_DOWN ? std::min(current + 1, rows.size() - 1) : (current > 0 ? current - 1 : 0);
            m_functions->Select(m_root, m_userData, rows[next].object, TREESELECT_NEW);
            m_functions->SelectionChanged(m_root, m_userData);
            m_focus = m_visible = rows[next].object;
            // Moving the anchor along lets a later Shift click extend from the row reached by the
            // keys.
            m_anchor = next;
            return true;
        }
        return m_functions->KeyDown(m_root, m_userData, msg);
    }

    TreeViewFunctionsBase* Functions() const { return m_functions; }
    void* Root() const { return m_root; }
    void* UserData() const { return m_userData; }
    Int32 Refreshes() const { return m_refreshes; }

    // What the functions draw into a cell, in the cell's coordinates.
    std::vector<UserAreaDrawOp> CellDrawing(void* obj, Int32 column, bool selected, Int32 width, Int32 height)
    {
        TreeDrawInfo info;
        info.area = &m_area;
        info.selected = selected;
        info.width = width;
        info.height = height;
        return RecordDrawing(&m_area, [&] { m_functions->DrawCell(m_root, m_userData, obj, column, info); });
    }

    // The height is asked for the first column only and holds for the whole row. An answer of 0 or
    // less is replaced by the default, so every row has a positive height and the rows in
    // TreeRowRects never overlap.
    Int32 LineHeight(void* obj)
    {
        const std::vector<Int32> columns = Columns();
        const Int32 h =
            m_functions->GetLineHeight(m_root, m_userData, obj, columns.empty() ? 0 : columns.front(), &m_area);
        return h > 0 ? h : DIALOG_LINE_HEIGHT + 4;
    }

    // The drawn flag is cleared first and then set from the answer of DrawHeaderCell, which tells
    // the caller whether the functions drew the header themselves. Functions must be set, as
    // TreeDrawHeader checks.
    std::vector<UserAreaDrawOp> HeaderDrawing(Int32 column, Int32 width, Int32 height, bool& drawn)
    {
        TreeDrawInfo info;
        info.area = &m_area;
        info.width = width;
        info.height = height;
        drawn = false;
        return RecordDrawing(&m_area, [&] { drawn = m_functions->DrawHeaderCell(m_root, m_userData, column, info); });
    }

    // Finds the row by y, then the column by x, and asks the functions once for that cell. A point
    // in the header lies above the first row and gives an empty text, as does one below the last
    // row.
    std::string ToolTip(Int32 x, Int32 y, Int32 width, Int32 height)
    {
        if (!m_functions)
            return {};
        for (const TreeRowRect& r : TreeRowRects(this)) {
            // The lower edge belongs to the next row: a row at y 20 with height 16 covers 20 to
            // 35. Columns are tested the same way, so neighbouring cells never both match.
            if (y < r.y || y >= r.y + r.height)
                continue;
            for (const TreeColumnRect& c : TreeColumnRects(this, width, height)) {
                if (x < c.x || x >= c.x + c.width)
                    continue;
                TreeDrawInfo info;
                info.area = &m_area;
                // Here the cell's place in the view is passed along, unlike in CellDrawing, where
                // the cell starts at the default origin.
                info.x = c.x;
                info.y = r.y;
                info.width = c.width;
                info.height = r.height;
                info.selected = r.row.selected;
                HostString text;
                if (m_functions->GetToolTip(m_root, m_userData, r.row.object, c.column, info, text))
                    return text.ToUtf8();
                return {};
            }
            return {};
        }
        return {};
    }

    // This and CellWidth use the functions without a check, so call them only while functions are
    // set; TreeColumnRects does.
    Int32 HeaderWidth(Int32 column) { return m_functions->GetHeaderColumnWidth(m_root, m_userData, column, &m_area); }
    Int32 CellWidth(void* obj, Int32 column)
    {
        return m_functions->GetCellWidth(m_root, m_userData, obj, column, &m_area);
    }

private:
    // Joins the text operations in the order they were drawn, with nothing between them. Other
    // drawing, such as lines or images, is left out.
    std::string CellText(void* obj, Int32 column, bool selected)
    {
        // The cell is drawn into the tree's area at a width that holds any text, so that the row
        // records the whole text and not what a narrow column cuts it to.
        constexpr Int32 kWholeTextWidth = 1 << 16;
        std::string text;
        for (const UserAreaDrawOp& op : CellDrawing(obj, column, selected, kWholeTextWidth, DIALOG_LINE_HEIGHT + 4))
            if (op.kind == UserAreaDrawOp::Text)
                text += op.text.ToUtf8();
        return text;
    }

    // Siblings are followed in the loop and children by recursion, with each parent added before
    // its children. If A is open and holds B, and C follows A, the rows are A at depth 0, B at
    // depth 1 and C at depth 0.
    void Walk(void* obj, Int32 depth, std::vector<TreeRow>& rows)
    {
        for (; obj; obj = m_functions->GetNext(m_root, m_userData, obj)) {
            TreeRow row;
            row.object = obj;
            row.depth = depth;
            row.selected = m_functions->IsSelected(m_root, m_userData, obj);
            row.open = m_functions->IsOpened(m_root, m_userData, obj);
            const std::vector<Int32> columns = Columns();
            // Texts and checks are filled in step, one entry in each per column, so the same index
            // reads both. Without a layout there is a single entry with the object's name. A check
            // of -1 means that the column has no checkbox.
            if (columns.empty()) {
                row.texts.push_back(m_functions->GetName(m_root, m_userData, obj).ToUtf8());
                row.checks.push_back(-1);
            }
            for (Int32 c : columns) {
                const Int32 type = ColumnType(c);
                if (type == TREECOLUMN_CHECKBOX) {
                    row.texts.emplace_back();
                    row.checks.push_back(m_functions->IsChecked(m_root, m_userData, obj, c));
                } else if (type == TREECOLUMN_USER) {
                    row.texts.push_back(CellText(obj, c, row.selected));
                    row.checks.push_back(-1);
                } else {
                    row.texts.push_back(m_functions->GetName(m_root, m_userData, obj).ToUtf8());
                    row.checks.push_back(-1);
                }
            }
            rows.push_back(row);
            // Children of a closed object are not asked for, so they get no row and no index.
            if (row.open)
                Walk(m_functions->GetDown(m_root, m_userData, obj), depth + 1, rows);
        }
    }

    bool m_multi = false;

    bool m_header = false;
    size_t m_anchor = 0;
    void* m_root = nullptr;
    TreeViewFunctionsBase* m_functions = nullptr;
    void* m_userData = nullptr;
    BaseContainer m_layout;
    Int32 m_columns = 0;
    bool m_hasLayout = false;
    std::map<Int32, Int32> m_widths;
    Int32 m_view[4] = {0, 0, 0, 0};
    Int32 m_refreshes = 0;
    void* m_focus = nullptr;
    void* m_visible = nullptr;
    TreeTextEditorState m_editor;
    TreeTextEditCallback m_editCallback = nullptr;
    void* m_editUserData = nullptr;
    bool m_scrolledAway = false;
    // The area passes its input on to the view and has no state besides the pointer back. The null
    // test covers the time before the view's constructor has set it.
    class Area final : public HostUserArea {
    public:
        bool InputEvent(const BaseContainer& msg) override { return tree && tree->Input(msg); }
        HostTreeView* tree = nullptr;
    } m_area;
};

// Gives null for a null pointer and for a tree view of another class. The test functions below
// rest on this: they return an empty or false result and do not touch such a view.
HostTreeView* AsTree(TreeViewGui* tree)
{
    return dynamic_cast<HostTreeView*>(tree);
}

} // namespace

// The position is in the view's area, with the header's height included in y. The object must have
// a row at present; one under a closed parent is not found. If only the column fails, y and height
// are already filled although the result is false.
bool HostTreeView::GetCellRect(void* obj, Int32 column, Int32& x, Int32& y, Int32& width, Int32& height)
{
    x = y = width = height = 0;
    // An area that has no size yet is measured as 600 wide, and the height of -1 tells
    // TreeColumnRects to leave out the scroll bar.
    const Int32 areaWidth = m_area.GetWidth() > 0 ? m_area.GetWidth() : 600;
    bool found = false;
    for (const TreeRowRect& r : TreeRowRects(this))
        if (r.row.object == obj) {
            y = r.y;
            height = r.height;
            found = true;
            break;
        }
    if (!found)
        return false;
    for (const TreeColumnRect& c : TreeColumnRects(this, areaWidth, m_area.GetHeight() > 0 ? m_area.GetHeight() : -1))
        if (c.column == column) {
            x = c.x;
            width = c.width;
            // A column squeezed to width 0 has no usable cell, so it counts as a failure.
            return width > 0;
        }
    return false;
}

// The caller owns the result, and an unknown id gives null. The settings are read only during
// creation, but the description panel keeps the fold container they point to.
std::unique_ptr<HostCustomGui> MakeHostCustomGui(Int32 guiId, const BaseContainer& settings)
{
    switch (guiId) {
    case CUSTOMGUI_BITMAPBUTTON: {
        auto button = std::make_unique<HostBitmapButton>();
        button->SetTooltip(settings.GetString(BITMAPBUTTON_TOOLTIP));
        return button;
    }
    case CUSTOMGUI_STATUSBAR: return std::make_unique<HostStatusBar>();
    case CUSTOMGUI_DESCRIPTION: return std::make_unique<HostDescriptionPanel>(settings);
    case CUSTOMGUI_TREEVIEW: return std::make_unique<HostTreeView>(settings);
    case CUSTOMGUI_COLOR: return std::make_unique<HostColorField>();
    case CUSTOMGUI_TABBAR:
        // The tab bar's id serves two GUIs: the bar flag in the settings turns it into a section
        // header.
        if (settings.GetBool(SECTIONHEADER_BAR))
            return std::make_unique<HostSectionHeader>(settings);
        return std::make_unique<HostTabBar>();
    case CUSTOMGUI_LINKBOX: return std::make_unique<HostLinkBox>(settings);
    case CUSTOMGUI_LISTVIEW: return std::make_unique<HostListView>();
    default: return nullptr;
    }
}

std::vector<TreeRow> TreeRows(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->Rows() : std::vector<TreeRow>{};
}

std::vector<Int32> TreeColumns(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->Columns() : std::vector<Int32>{};
}

// Passes the selection mode straight to Select. Unlike TreeUserClick it does not move the anchor,
// look at the multiple selection setting or send SelectionChanged.
bool TreeClickRow(TreeViewGui* tree, size_t row, Int32 mode)
{
    HostTreeView* t = AsTree(tree);
    if (!t)
        return false;
    const auto rows = t->Rows();
    if (row >= rows.size())
        return false;
    t->Functions()->Select(t->Root(), t->UserData(), rows[row].object, mode);
    return true;
}

bool TreeClickCheck(TreeViewGui* tree, size_t row, Int32 column)
{
    HostTreeView* t = AsTree(tree);
    if (!t)
        return false;
    const auto rows = t->Rows();
    if (row >= rows.size())
        return false;
    const Int32 state = t->Functions()->IsChecked(t->Root(), t->UserData(), rows[row].object, column);
    // Bit 1 must be set for the box to take a click, and bit 2 is the tick. State 1 is set to
    // ticked, state 3 to unticked, and state 2 is refused. Negative states are tested first
    // because -1, meaning no checkbox, has all its bits set and would pass the bit test.
    if (state < 0 || !(state & 1))
        return false;
    // A click flips the tick.
    t->Functions()->SetCheck(t->Root(), t->UserData(), rows[row].object, column, !(state & 2));
    return true;
}

bool TreeClickHeader(TreeViewGui* tree, Int32 column)
{
    HostTreeView* t = AsTree(tree);
    return t && t->Functions() && t->Functions()->HeaderClick(t->Root(), t->UserData(), column, 1);
}

// A row past the end gives a null object, which stands for a click beside the rows. The returned
// menu is the one after the functions have worked on it.
BaseContainer TreeContextMenu(TreeViewGui* tree, size_t row, Int32 column, Int32 choose)
{
    BaseContainer menu;
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return menu;
    const auto rows = t->Rows();
    void* obj = row < rows.size() ? rows[row].object : nullptr;
    // The host's default entries.
    menu.SetString(900000, HostString("Expand All"));
    menu.SetString(900001, HostString("Collapse All"));
    // The functions get the menu with the default entries already in it, so they can add to them
    // or change them. The choice is therefore looked up only afterwards, and an id that is not in
    // the final menu calls nothing.
    t->Functions()->CreateContextMenu(t->Root(), t->UserData(), obj, column, menu);
    if (choose != 0 && menu.Has(choose))
        t->Functions()->ContextMenuCall(t->Root(), t->UserData(), obj, column, choose);
    return menu;
}

bool TreeUserClick(TreeViewGui* tree, size_t row, Int32 qualifier)
{
    HostTreeView* t = AsTree(tree);
    return t && t->UserClick(row, qualifier);
}

bool TreeDoubleClick(TreeViewGui* tree, size_t row, Int32 column)
{
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return false;
    const auto rows = t->Rows();
    return row < rows.size() && t->Functions()->DoubleClick(t->Root(), t->UserData(), rows[row].object, column);
}

std::string TreeToolTip(TreeViewGui* tree, Int32 x, Int32 y, Int32 width, Int32 height)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->ToolTip(x, y, width, height) : std::string();
}

// True means that the functions were told of the key, not that anything was deleted.
bool TreeDeleteKey(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return false;
    t->Functions()->DeletePressed(t->Root(), t->UserData());
    return true;
}

Int32 TreeDropOnRow(TreeViewGui* tree, size_t from, size_t target)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->DropOnRow(from, target) : 0;
}

// The type and object are written only on success. This asks for the drag data alone; no target is
// questioned and nothing is inserted.
bool TreeDragData(TreeViewGui* tree, size_t row, Int32& type, void*& object)
{
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return false;
    const auto rows = t->Rows();
    if (row >= rows.size())
        return false;
    type = t->Functions()->GetDragType(t->Root(), t->UserData(), rows[row].object);
    object = t->Functions()->GetDragObject(t->Root(), t->UserData(), rows[row].object);
    return true;
}

// Returns 0 without reaching the dialog when the row has no drag data to give, else what the
// dialog answers.
Int32 TreeDragToDialog(TreeViewGui* tree, size_t row, DialogRef dialog, Int32 screenX, Int32 screenY, bool dropped)
{
    Int32 type = 0;
    void* object = nullptr;
    if (!TreeDragData(tree, row, type, object))
        return 0;
    return dialog.DragReceive(screenX, screenY, type, object, dropped);
}

bool TreeEditCell(TreeViewGui* tree, size_t row, Int32 column, const std::string& text)
{
    HostTreeView* t = AsTree(tree);
    if (!t)
        return false;
    const auto rows = t->Rows();
    if (row >= rows.size())
        return false;
    t->Functions()->SetCellText(t->Root(), t->UserData(), rows[row].object, column, HostString(text.c_str()));
    return true;
}

TreeTextEditorState TreeTextEditor(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->Editor() : TreeTextEditorState();
}

bool TreeTextEditorEvent(TreeViewGui* tree, Int32 event, const std::string& text)
{
    HostTreeView* t = AsTree(tree);
    return t && t->EditorEvent(event, text);
}

// Goes directly to KeyDown of the functions, past Input: InputEvent is not asked and the cursor
// keys do not move the selection.
bool TreeKeyDown(TreeViewGui* tree, Int32 key, Int32 qualifier)
{
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return false;
    BaseContainer msg(MSG_INPUTEVENT);
    msg.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
    msg.SetInt32(INPUT_CHANNEL, key);
    msg.SetInt32(INPUT_VALUE, 1);
    msg.SetInt32(INPUT_QUALIFIER, qualifier);
    return t->Functions()->KeyDown(t->Root(), t->UserData(), msg);
}

// Builds a press of mouse button 1 and hands it straight to MouseDown with the row's object. The
// selection and the anchor change only if the functions do so themselves.
bool TreeMouseDown(TreeViewGui* tree, size_t row, Int32 column, Int32 qualifier, bool flag)
{
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return false;
    const auto rows = t->Rows();
    if (row >= rows.size())
        return false;
    BaseContainer msg(MSG_INPUTEVENT);
    msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    msg.SetInt32(INPUT_CHANNEL, 1);
    msg.SetInt32(INPUT_VALUE, 1);
    msg.SetInt32(INPUT_QUALIFIER, qualifier);
    return t->Functions()->MouseDown(t->Root(), t->UserData(), rows[row].object, column, msg, flag);
}

void TreeSetScrolledAway(TreeViewGui* tree, bool away)
{
    if (HostTreeView* t = AsTree(tree))
        t->SetScrolledAway(away);
}

void* TreeFocusedItem(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->Focused() : nullptr;
}

void* TreeVisibleItem(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    return t ? t->Visible() : nullptr;
}

Int32 TreeHeaderHeight(TreeViewGui* tree)
{
    HostTreeView* t = AsTree(tree);
    return t && t->HasHeader() ? DIALOG_LINE_HEIGHT + 4 : 0;
}

// Row positions only grow, so the last row decides. Its y includes the header, so the height to
// compare with is that of the whole view. A tree without rows never overflows.
bool TreeRowsOverflow(TreeViewGui* tree, Int32 height)
{
    const std::vector<TreeRowRect> rows = TreeRowRects(tree);
    return !rows.empty() && rows.back().y + rows.back().height > height;
}

std::vector<UserAreaDrawOp> TreeDrawHeader(TreeViewGui* tree, Int32 column, Int32 width, Int32 height, bool& drawn)
{
    drawn = false;
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return {};
    return t->HeaderDrawing(column, width, height, drawn);
}

// Works in steps: take off the scroll bar, find each column's wanted width, shrink the widths if
// they exceed the view, share out what is left, and place the columns side by side from x 0. Row
// heights do not depend on the result, so the overflow test can come first. A negative height
// skips that test.
std::vector<TreeColumnRect> TreeColumnRects(TreeViewGui* tree, Int32 width, Int32 height)
{
    std::vector<TreeColumnRect> rects;
    HostTreeView* t = AsTree(tree);
    if (!t)
        return rects;
    if (height >= 0 && TreeRowsOverflow(tree, height))
        width = std::max<Int32>(0, width - kTreeScrollBarWidth);
    const std::vector<Int32> columns = t->Columns();
    // Without a layout the whole width is one tree column with id 0.
    if (columns.empty()) {
        rects.push_back({0, TREECOLUMN_TREE, 0, width});
        return rects;
    }
    Int32 fixed = 0, open = 0;
    // The rows are collected once, since each call to Rows asks the functions about the whole open
    // tree again.
    const std::vector<TreeRow> shown = t->Functions() ? t->Rows() : std::vector<TreeRow>{};
    for (Int32 c : columns) {
        Int32 w = t->GetColumnWidth(c);
        // A width set on the view wins and is not measured against the cells. A header width of 0
        // or less leaves the column open.
        if (w <= 0 && t->Functions()) {
            // A header that asks for a width sizes its column to it or to its widest cell.
            w = t->HeaderWidth(c);
            if (w > 0)
                for (const TreeRow& row : shown)
                    w = std::max(w, t->CellWidth(row.object, c));
        }
        // A checkbox column without a width gets the default row height as its width, so it is not
        // counted as open.
        if (w <= 0 && t->ColumnType(c) == TREECOLUMN_CHECKBOX)
            w = DIALOG_LINE_HEIGHT + 4;
        // A stored width of 0 marks an open column, to be filled further down.
        rects.push_back({c, t->ColumnType(c), 0, std::max<Int32>(w, 0)});
        if (w > 0)
            fixed += w;
        else
            ++open;
    }
    // Asked widths that do not fit the view give up what lies above a minimum, each in
    // proportion to its share of that, so that every column stays inside the view.
    constexpr Int32 kMinColumn = 40;
    // Widths 200 and 200 in a view of 300 are over by 100, with 160 to spare in each column. Each
    // gives up 160 * 100 / 320 = 50, which leaves 150 and 150. Checkbox columns and those at or
    // below the minimum give nothing, and the cut is made only if the spare covers the whole
    // excess.
    if (fixed > width) {
        Int32 spare = 0;
        for (const TreeColumnRect& r : rects)
            if (r.type != TREECOLUMN_CHECKBOX && r.width > kMinColumn)
                spare += r.width - kMinColumn;
        const Int32 over = fixed - width;
        if (spare >= over && spare > 0) {
            Int32 taken = 0;
            TreeColumnRect* last = nullptr;
            for (TreeColumnRect& r : rects)
                if (r.type != TREECOLUMN_CHECKBOX && r.width > kMinColumn) {
                    // The product is formed in 64 bits so that two large widths cannot overflow
                    // it. Division rounds down, so the cuts may add up to less than the excess.
                    const Int32 cut = Int32(Int64(r.width - kMinColumn) * over / spare);
                    r.width -= cut;
                    taken += cut;
                    last = &r;
                }
            if (last)
                last->width -= over - taken; // the rounding's rest
            fixed = width;
        }
    }
    // Columns without a width share what is left; the last one takes the remainder.
    const Int32 rest = std::max<Int32>(0, width - fixed);
    Int32 given = 0, k = 0;
    for (TreeColumnRect& r : rects)
        if (r.width == 0 && open > 0) {
            // With 100 left for three open columns the first two get 33 each and the last gets 100
            // - 66 = 34, so no pixel is lost. If nothing is left, open columns keep width 0.
            r.width = ++k == open ? rest - given : rest / open;
            given += r.width;
        }
    // Without an open column the last one reaches to the view's edge.
    if (open == 0 && !rects.empty() && fixed < width)
        rects.back().width += width - fixed;
    Int32 x = 0;
    for (TreeColumnRect& r : rects) {
        r.x = x;
        x += r.width;
    }
    return rects;
}

// Rows are stacked without gaps from below the header. The list covers all open rows, also those
// past the view's lower edge, and takes no account of a scroll position.
std::vector<TreeRowRect> TreeRowRects(TreeViewGui* tree)
{
    std::vector<TreeRowRect> rects;
    HostTreeView* t = AsTree(tree);
    if (!t)
        return rects;
    Int32 y = TreeHeaderHeight(tree);
    for (TreeRow& row : t->Rows()) {
        TreeRowRect r;
        // The height is asked before the row is moved into its rect, while the object is still
        // read from the row.
        r.height = t->LineHeight(row.object);
        r.y = y;
        y += r.height;
        r.row = std::move(row);
        rects.push_back(std::move(r));
    }
    return rects;
}

std::vector<UserAreaDrawOp> TreeDrawCell(TreeViewGui* tree, size_t row, Int32 column, Int32 width, Int32 height)
{
    HostTreeView* t = AsTree(tree);
    if (!t || !t->Functions())
        return {};
    const auto rows = t->Rows();
    if (row >= rows.size())
        return {};
    return t->CellDrawing(rows[row].object, column, rows[row].selected, width, height);
}

std::string BitmapButtonTooltip(HostCustomGui* button)
{
    auto* b = dynamic_cast<HostBitmapButton*>(button);
    return b ? b->Tooltip() : std::string();
}

bool BitmapButtonPressed(HostCustomGui* button)
{
    auto* b = dynamic_cast<HostBitmapButton*>(button);
    return b && b->GetToggleState();
}

DescriptionId DescriptionPanelScrolledTo(HostCustomGui* panel)
{
    auto* p = dynamic_cast<HostDescriptionPanel*>(panel);
    return p ? p->Scrolled() : DescriptionId();
}

namespace {

// Texts are short on purpose of display: a float of 0.123456 reads 0.1235, and a vector is three
// numbers with a space between them. Types without a case give an empty text.
std::string ValueText(const HostVariant& v, const BaseContainer& settings)
{
    switch (v.GetType()) {
    case HostVariant::Type::Bool: return v.GetBool() ? "on" : "off";
    case HostVariant::Type::Int32:
    case HostVariant::Type::Int64: {
        // A choice shows its entry's name.
        if (const BaseContainer* cycle = settings.GetContainer(DESC_CYCLE))
            if (const HostVariant* entry = cycle->Find(v.GetInt32()); entry && entry->GetType() == HostVariant::Type::String)
                return entry->GetString().ToUtf8();
        return std::to_string(v.GetInt64());
    }
    case HostVariant::Type::Float: {
        char text[32];
        std::snprintf(text, sizeof(text), "%.4g", v.GetFloat());
        return text;
    }
    case HostVariant::Type::Vector: {
        const Vector c = v.GetVector();
        char text[96];
        std::snprintf(text, sizeof(text), "%.3g %.3g %.3g", c.x, c.y, c.z);
        return text;
    }
    case HostVariant::Type::String: return v.GetString().ToUtf8();
    default: return std::string();
    }
}

} // namespace

// Describes the first element only, however many the panel holds. The title row comes first, then
// the parameters in the order of the description. The panel's search text and fold state do not
// filter the rows.
std::vector<DescriptionPanelRow> DescriptionPanelRows(HostCustomGui* panel)
{
    std::vector<DescriptionPanelRow> rows;
    auto* p = dynamic_cast<HostDescriptionPanel*>(panel);
    const std::vector<HostElement*> elements = p ? p->GetObjects() : std::vector<HostElement*>();
    HostElement* element = elements.empty() ? nullptr : elements.front();
    if (!element)
        return rows;
    DescriptionPanelRow title;
    title.heading = true;
    title.name = element->GetName().ToUtf8();
    rows.push_back(title);
    ParameterDescription description;
    // An element without a description still shows its title row.
    if (!element->GetDescription(description))
        return rows;
    // Shown: neither the entry nor a group above it is hidden.
    auto shown = [&](const ParameterDescription::Entry& entry) {
        if (entry.settings.GetBool(DESC_HIDE, false))
            return false;
        DescriptionId group = entry.group;
        // Climbs from the entry's group to the root group, and one hidden group on the way hides
        // the entry. The limit of 64 steps and the test for a group that is its own parent end the
        // climb even if the groups form a loop. A group without settings ends it too, and the
        // entry counts as shown.
        for (Int32 depth = 0; depth < 64 && group.GetDepth() > 0 && group[0].id != DESCID_ROOT; ++depth) {
            const BaseContainer* settings = description.FindParameter(group);
            if (!settings)
                break;
            if (settings->GetBool(DESC_HIDE, false))
                return false;
            DescriptionId parent;
            if (!description.GetParameterGroup(group, parent) || parent == group)
                break;
            group = parent;
        }
        return true;
    };
    for (Int32 i = 0; i < description.GetCount(); ++i) {
        const auto& entry = description.GetEntry(i);
        // Only ids of one level become rows, so components of a parameter do not appear on their
        // own. The test also makes sure that the first level read below exists.
        if (entry.id.GetDepth() != 1 || !shown(entry))
            continue;
        DescriptionPanelRow row;
        row.name = entry.settings.GetString(DESC_NAME).ToUtf8();
        if (entry.id[0].dtype == DTYPE_GROUP) {
            row.heading = true;
            // A group without a name gets no heading, but its parameters are still listed, as they
            // are separate entries.
            if (!row.name.empty())
                rows.push_back(row);
            continue;
        }
        HostVariant value;
        // Unnamed parameters and those the element gives no value for are left out.
        if (row.name.empty() || !element->GetParameter(entry.id, value, 0))
            continue;
        row.value = ValueText(value, entry.settings);
        // The colour is taken only from a value that really is a vector and whose description
        // marks it as a colour; the row keeps its text as well.
        if (value.GetType() == HostVariant::Type::Vector && entry.settings.GetInt32(DESC_ELEMENTKIND) == DESCKIND_COLOR) {
            row.isColor = true;
            row.color = value.GetVector();
        }
        rows.push_back(row);
    }
    return rows;
}

// Goes through all living panels, since an element can be shown in several. Call it when an
// element goes away, before a panel is next read.
void ForgetInDescriptionPanels(const HostElement* element)
{
    for (HostDescriptionPanel* p : HostDescriptionPanel::Panels())
        p->Forget(element);
}

BaseContainer StatusBarStatus(HostCustomGui* statusBar)
{
    auto* b = dynamic_cast<HostStatusBar*>(statusBar);
    return b ? b->GetStatus() : BaseContainer();
}

std::vector<Int32> RestoredLayouts()
{
    return Runtime().UiModel().RestoredLayouts();
}

// Returns the button's own bitmap, not a copy; it is null for another GUI or a state without an
// image.
const HostBitmap* BitmapButtonImage(HostCustomGui* button, bool secondState)
{
    auto* b = dynamic_cast<HostBitmapButton*>(button);
    return b ? b->Image(secondState) : nullptr;
}

bool SectionHeaderFoldable(HostCustomGui* header)
{
    auto* h = dynamic_cast<HostSectionHeader*>(header);
    return h && h->Foldable();
}

bool LinkBoxAccepts(HostCustomGui* box, const HostElement& element)
{
    auto* b = dynamic_cast<HostLinkBox*>(box);
    return b && b->Accepts(element);
}

bool ListViewToggleRow(HostCustomGui* list, size_t row)
{
    auto* l = dynamic_cast<HostListView*>(list);
    return l && l->Toggle(row);
}

// Gives the tabs as UTF-8 text in the order they were added, and an empty list for null or another
// GUI.
std::vector<std::pair<Int32, std::string>> TabBarTabs(HostCustomGui* tabBar)
{
    std::vector<std::pair<Int32, std::string>> tabs;
    if (auto* t = dynamic_cast<HostTabBar*>(tabBar))
        for (const auto& [id, text] : t->Tabs())
            tabs.emplace_back(id, text.ToUtf8());
    return tabs;
}

} // namespace kxhost
