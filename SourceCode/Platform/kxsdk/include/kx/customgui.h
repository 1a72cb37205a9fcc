// Custom GUIs: the gadgets a dialog or the attribute manager embeds for one value. Plug-in GUIs
// derive from iCustomGui; the host's own (tree view, colour, tab bar, bitmap button) are
// implemented by the host behind the interfaces below.
#pragma once
#include "kx/dialog.h"

class HostBitmap;

// Settings of every custom GUI.
constexpr Int32 CUSTOMGUI_LAYOUTMODE = KxFourCC("laym"); // 1 compact, 2 expanded, else 0
constexpr Int32 CUSTOMGUI_DEFAULTHEIGHT = KxFourCC("defh");

// The host's colour-with-alpha value: a container of this id holding red, green, blue, alpha at
// 0..3.
constexpr Int32 HOSTVALUE_COLORALPHA = 400007013;

// A custom GUI is a dialog of its own inside its parent's gadget.
class HostCustomGui : public HostDialog {
public:
    // Takes the value from the host; true when understood.
    virtual bool SetValue(const TriState& value) { (void)value; return false; }
    // Gives the value to the host.
    virtual bool GetValue(TriState& value) const { (void)value; return false; }
    virtual void LayoutModeChanged() {}
    Int32 GetLayoutMode() const { return m_layoutMode; }
    void SetLayoutMode(Int32 mode)
    {
        m_layoutMode = mode;
        LayoutModeChanged();
    }
    // The gadget id the GUI has in its parent.
    Int32 GetGadgetId() const { return m_gadgetId; }
    void HostSetGadgetId(Int32 id) { m_gadgetId = id; }

protected:
    Int32 m_layoutMode = 0;
    Int32 m_gadgetId = 0;
};

// The base of plug-in custom GUIs: reads the layout mode and default height from the settings.
class iCustomGui : public HostCustomGui {
public:
    iCustomGui(const BaseContainer& settings, void* hostData);
    Int32 GetDefaultHeight() const { return m_defaultHeight; }
    void* GetHostData() const { return m_hostData; }

protected:
    Int32 m_defaultHeight = 10;
    void* m_hostData = nullptr;
};

// --- the host's tree view (CUSTOMGUI_TREEVIEW) ---

// A cell the view asks its functions to draw.
struct TreeDrawInfo {
    HostUserArea* area = nullptr;
    Int32 x = 0, y = 0, width = 0, height = 0;
    bool selected = false;
};

// Column types of the layout.
constexpr Int32 TREECOLUMN_USER = KxFourCC("user");
constexpr Int32 TREECOLUMN_CHECKBOX = KxFourCC("cbox");
constexpr Int32 TREECOLUMN_TREE = KxFourCC("tree");
constexpr Int32 TREESELECT_NEW = 0, TREESELECT_ADD = 1, TREESELECT_SUB = 2;

// The callbacks through which the view reads the shown objects.
class TreeViewFunctionsBase {
public:
    virtual ~TreeViewFunctionsBase() = default;
    virtual void* GetFirst(void* root, void* userData) = 0;
    virtual void* GetDown(void* root, void* userData, void* obj) = 0;
    virtual void* GetNext(void* root, void* userData, void* obj) = 0;
    virtual void* GetPred(void* root, void* userData, void* obj) = 0;
    virtual bool IsSelected(void* root, void* userData, void* obj) = 0;
    virtual void Select(void* root, void* userData, void* obj, Int32 mode) = 0;
    virtual bool IsOpened(void* root, void* userData, void* obj) = 0;
    virtual void Open(void* root, void* userData, void* obj, bool open) = 0;
    virtual HostString GetName(void* root, void* userData, void* obj) = 0;
    virtual void SetName(void* root, void* userData, void* obj, const HostString& name) = 0;
    // -1 no box; bit 1 ticked, bit 0 editable.
    virtual Int32 IsChecked(void* root, void* userData, void* obj, Int32 column) = 0;
    virtual void SetCheck(void* root, void* userData, void* obj, Int32 column, bool checked) = 0;
    virtual void DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)info;
    }
    virtual bool DrawHeaderCell(void* root, void* userData, Int32 column, const TreeDrawInfo& info)
    {
        (void)root, (void)userData, (void)column, (void)info;
        return false;
    }
    virtual bool HeaderClick(void* root, void* userData, Int32 column, Int32 clicks) 
    {
        (void)root, (void)userData, (void)column, (void)clicks;
        return false;
    }
    virtual Int32 GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area)
    {
        (void)root, (void)userData, (void)column, (void)area;
        return 0;
    }
    virtual Int32 GetLineHeight(void* root, void* userData, void* obj, Int32 column, HostUserArea* area)
    {
        (void)root, (void)userData, (void)obj, (void)column;
        return area ? area->DrawGetFontHeight() + 4 : DIALOG_LINE_HEIGHT + 4;
    }
    // The width of a cell in a column that has no width of its own.
    virtual Int32 GetCellWidth(void* root, void* userData, void* obj, Int32 column, HostUserArea* area)
    {
        (void)root, (void)userData, (void)obj, (void)column;
        return area ? area->DrawGetFontHeight() + 4 : DIALOG_LINE_HEIGHT + 4;
    }
    virtual Int32 GetColumnSortDirection(void* root, void* userData, Int32 column)
    {
        (void)root, (void)userData, (void)column;
        return 0;
    }
    // The host's context menu (900000, 900001 by default): change it, then the call.
    virtual void CreateContextMenu(void* root, void* userData, void* obj, Int32 column, BaseContainer& menu)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)menu;
    }
    virtual bool ContextMenuCall(void* root, void* userData, void* obj, Int32 column, Int32 command)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)command;
        return false;
    }
    virtual void* GetDragObject(void* root, void* userData, void* obj) { (void)root, (void)userData; return obj; }
    virtual Int32 GetDragType(void* root, void* userData, void* obj) { (void)root, (void)userData, (void)obj; return -1; }
    virtual void GenerateDragData(void* root, void* userData, void* obj, void*& data)
    {
        (void)root, (void)userData, (void)obj, (void)data;
    }
    virtual void FreeDragData(void* root, void* userData, void* data) { (void)root, (void)userData, (void)data; }
    // A cell of a text column was edited (the view's cell edit).
    virtual void SetCellText(void* root, void* userData, void* obj, Int32 column, const HostString& text)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)text;
    }
    // A drag of this view's rows over obj: TREEINSERT_* where it would go (0 refused); copy set
    // when the drop copies.
    virtual Int32 AcceptDragObject(void* root, void* userData, void* obj, Int32 dragType, void* dragObject,
                                   bool& copy)
    {
        (void)root, (void)userData, (void)obj, (void)dragType, (void)dragObject;
        copy = false;
        return 0;
    }
    // The accepted drop: insert the dragged object beside obj.
    virtual void InsertObject(void* root, void* userData, void* obj, Int32 dragType, void* dragObject,
                              Int32 insertMode, bool copy)
    {
        (void)root, (void)userData, (void)obj, (void)dragType, (void)dragObject, (void)insertMode, (void)copy;
    }
    // True: the double click was used (the host does not rename the row).
    virtual bool DoubleClick(void* root, void* userData, void* obj, Int32 column)
    {
        (void)root, (void)userData, (void)obj, (void)column;
        return false;
    }
    // The user pressed Delete in the view.
    virtual void DeletePressed(void* root, void* userData) { (void)root, (void)userData; }
    // After the view changed the selection.
    virtual void SelectionChanged(void* root, void* userData) { (void)root, (void)userData; }
    // Every input event the view receives (mouse or keyboard), before the view handles it; obj is
    // the view's current row (null for none). True: used, the view does nothing more with it.
    virtual bool InputEvent(void* root, void* userData, void* obj, Int32 column, const BaseContainer& msg)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)msg;
        return false;
    }
    // A key pressed while the view has the focus (msg: the input event, INPUT_CHANNEL the key,
    // INPUT_QUALIFIER the qualifier keys); true: used, the view does nothing more with it.
    virtual bool KeyDown(void* root, void* userData, const BaseContainer& msg)
    {
        (void)root, (void)userData, (void)msg;
        return false;
    }
    // The mouse went down in a cell (msg: the input event); flag set when the press lands on a
    // part the view handles itself (a check box). True: used, the view does not select the row.
    virtual bool MouseDown(void* root, void* userData, void* obj, Int32 column, const BaseContainer& msg, bool flag)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)msg, (void)flag;
        return false;
    }
    // The pointer rests over a cell (info: the cell as the view draws it, in the view's area):
    // true with the text the view shows in a tooltip there; false for none.
    virtual bool GetToolTip(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info,
                            HostString& text)
    {
        (void)root, (void)userData, (void)obj, (void)column, (void)info, (void)text;
        return false;
    }
};
// Events of the view's inline text editor: the text changed, committed, cancelled, committed
// with the move to the row above or below (Up and Down, or Shift+Tab and Tab).
enum : Int32 {
    TREEEDIT_CHANGED = 1,
    TREEEDIT_COMMIT = 2,
    TREEEDIT_CANCEL = 3,
    TREEEDIT_COMMIT_UP = 4,
    TREEEDIT_COMMIT_DOWN = 5,
};
using TreeTextEditCallback = void (*)(Int32 event, const HostString& text, void* userData);
// Host key codes of the tree's key events.
constexpr Int32 KEY_RETURN = 61709;
constexpr Int32 KEY_UP = 61824;
constexpr Int32 KEY_DOWN = 61825;
// The qualifier keys' own codes (Shift, Ctrl, Alt), asked through the keyboard device.
enum : Int32 { KEY_SHIFT = 61456, KEY_CONTROL = 61457, KEY_ALT = 61458 };
// Where a drop goes beside its target row.
enum : Int32 { TREEINSERT_BEFORE = 1, TREEINSERT_AFTER = 2, TREEINSERT_CHILD = 4 };
// Tree-view settings: several rows selectable (Ctrl adds one, Shift extends to the row).
constexpr Int32 TREEVIEW_MULTISELECT = KxFourCC("tvmc");

// What the view shows: its first shown row's object, the focused one, and a non-zero word while
// the user has scrolled it away from its last row (the view then stays where it is).
struct TreeViewState {
    void* top = nullptr;
    void* focus = nullptr;
    Int64 scrolledAway = 0;
};

class TreeViewGui : public HostCustomGui {
public:
    // False when the view cannot tell.
    virtual bool QueryViewState(TreeViewState& state) const
    {
        state = TreeViewState();
        return false;
    }
    // The item's parents are opened and it becomes the focused row.
    virtual void ShowItem(void* obj) { (void)obj; }
    // The view scrolls so that the item's row is in sight.
    virtual void MakeItemVisible(void* obj) { (void)obj; }
    virtual void SetRoot(void* root, TreeViewFunctionsBase* functions, void* userData) = 0;
    virtual void Refresh() = 0;
    // The column layout: entry id column id, value the column type; false when there is none.
    virtual bool GetLayout(BaseContainer& layout) const = 0;
    virtual bool SetLayout(Int32 columns, const BaseContainer& layout) = 0;
    // 0 when the column has no width of its own.
    virtual Int32 GetColumnWidth(Int32 column) const = 0;
    virtual bool SetColumnWidth(Int32 column, Int32 width) = 0;
    // The scroll position: four values.
    virtual void GetViewPosition(Int32 position[4]) const = 0;
    virtual void SetViewPosition(const Int32 position[4]) = 0;
    virtual HostUserArea* GetTreeViewArea() = 0;
    // The row's current focus (the row keys act on); null without one.
    virtual void* GetCurrentItem() const { return nullptr; }
    // Where the cell sits in the view's drawing area; false when its row or column is not shown.
    virtual bool GetCellRect(void* obj, Int32 column, Int32& x, Int32& y, Int32& width, Int32& height)
    {
        (void)obj, (void)column;
        x = y = width = height = 0;
        return false;
    }
    // Opens the host's one-line text editor over the rectangle (screen coordinates) with the
    // text; its events go to the callback until it closes (commit or cancel). False when refused.
    virtual bool OpenTextEditor(Int32 x, Int32 y, Int32 width, Int32 height, const HostString& text,
                                TreeTextEditCallback callback, void* userData)
    {
        (void)x, (void)y, (void)width, (void)height, (void)text, (void)callback, (void)userData;
        return false;
    }
};

// The host's bitmap button (CUSTOMGUI_BITMAPBUTTON): its image, and the image of its second
// state. The button keeps copies of the bitmaps it is given.
class BitmapButtonGui : public HostCustomGui {
public:
    // False for a null bitmap (the image is left as it was).
    virtual bool SetImage(const HostBitmap* bitmap, bool secondState) = 0;
    // A toggle button's pressed state; a press of a toggle flips it before the command.
    virtual void SetToggleState(bool pressed) = 0;
    virtual bool GetToggleState() const = 0;
    virtual void SetTooltip(const HostString& text) = 0;
};

// The host's status bar (CUSTOMGUI_STATUSBAR): shows a STATUSBAR_CONTAINER.
class StatusBarGui : public HostCustomGui {
public:
    virtual bool SetStatus(const BaseContainer& status) = 0;
    virtual BaseContainer GetStatus() const = 0;
};

// The host's tab bar (CUSTOMGUI_TABBAR).
class TabBarGui : public HostCustomGui {
public:
    virtual bool AddTab(Int32 id, const HostString& text) = 0;
    virtual bool SelectTab(Int32 id) = 0;
    virtual Int32 GetSelectedTab() const = 0;
};

// The reply to MSG_REQUEST_ELEMENTS (its entry 2 points at one): the parameter a GUI edits and
// links to the elements being edited.
struct EditedElementsReply {
    DescriptionId parameter;
    std::vector<HostLink> links;
};

// The section-header form of the tab bar (CUSTOMGUI_TABBAR with SECTIONHEADER_BAR on): a title
// bar with an open state. With SECTIONHEADER_FOLD on it shows the state's mark and a click flips
// the state and is the gadget's command (value: the new state).
constexpr Int32 SECTIONHEADER_BAR = 6447474;       // bool
constexpr Int32 SECTIONHEADER_TITLE = 1651796340;  // string
constexpr Int32 SECTIONHEADER_FOLD = KxFourCC("fold"); // bool
class SectionHeaderGui : public HostCustomGui {
public:
    virtual void SetTitle(const HostString& title) = 0;
    virtual HostString GetTitle() const = 0;
    virtual void SetOpen(bool open) = 0;
    virtual bool IsOpen() const = 0;
};

// The host's link box: one linked element. An element dropped on it must be of an accepted type
// (LINKBOX_ACCEPT: a container whose entry ids are the types) and pass the dialog's drop check
// (MSG_DROPCHECK); then the box takes it and its command carries the link (a HostLink value).
constexpr Int32 CUSTOMGUI_LINKBOX = 1009415;
constexpr Int32 LINKBOX_ACCEPT = KxFourCC("acpt");
// The drop check a dialog answers for one of its link boxes: entry 1 the gadget, 2 the element
// (pointer); the dialog sets the result's entry 1 (bool) to take the element.
constexpr Int32 MSG_DROPCHECK = 26;
class LinkBoxGui : public HostCustomGui {
public:
    // Null clears the box.
    virtual void SetLink(HostElement* element) = 0;
    virtual HostElement* GetLink() const = 0;
};

// The host's list view: rows of a check column (row entry 0, bool) and a text column (entry 1,
// string) with the dialog's own data at entry 2. The user toggles a row's check; each toggle is
// the gadget's command.
constexpr Int32 CUSTOMGUI_LISTVIEW = KxFourCC("lstv");
class ListViewGui : public HostCustomGui {
public:
    virtual void SetRows(const std::vector<BaseContainer>& rows) = 0;
    virtual std::vector<BaseContainer> GetRows() const = 0;
};

// The host's description panel (CUSTOMGUI_DESCRIPTION): the attribute manager's parameters of
// elements inside a dialog. Its settings: DESCRIPTION_FOLDING (groups fold), DESCRIPTION_TITLE
// (a title row), DESCRIPTION_FOLDSTORE (a pointer to the caller's BaseContainer that keeps the
// fold state: entry group id, true while folded; the panel reads and writes it).
constexpr Int32 DESCRIPTION_FOLDING = KxFourCC("fldg");
constexpr Int32 DESCRIPTION_TITLE = KxFourCC("titl");
constexpr Int32 DESCRIPTION_FOLDSTORE = KxFourCC("fsto");
// The search mode that filters the shown parameters by their names.
constexpr Int32 DESCRIPTIONSEARCH_NAMES = 4;
class DescriptionGui : public HostCustomGui {
public:
    // The elements whose parameters the panel shows (flags 0); a change of elements reads the
    // fold state again.
    virtual bool SetObjects(const std::vector<HostElement*>& elements, Int32 flags) = 0;
    virtual std::vector<HostElement*> GetObjects() const = 0;
    // An empty text shows every parameter; false for another mode.
    virtual bool SetSearchText(const HostString& text, Int32 mode) = 0;
    virtual HostString GetSearchText() const = 0;
    // Scrolls the parameter into sight (its groups unfolded); false when no element shows it.
    virtual bool ShowParameter(const DescriptionId& id) = 0;
    // The user folds a group (written into the fold store).
    virtual bool SetGroupFolded(Int32 groupId, bool folded) = 0;
    virtual bool IsGroupFolded(Int32 groupId) const = 0;
};
