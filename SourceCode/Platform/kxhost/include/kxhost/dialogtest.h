// Tests drive the host's gadget dialogs by id: read a gadget's state and rectangle, set a value
// as the user would, click, script modal dialogs, popup menus and file selectors, steer the
// input state and mouse drags, read user areas' display lists and the host tree view's rows,
// and open the attribute manager on elements.
#pragma once
#include <kx/customgui.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class HostElement;

namespace kxhost {

// Where dialogs sit on the screen unless opened at a position.
constexpr Int32 kDialogScreenX = 100;
constexpr Int32 kDialogScreenY = 80;

// The bar a dialog's screenshot shows its menus in above its gadgets (a dialog with a menu and
// no menu-line group); the gadgets' places are below it in the picture.
constexpr Int32 kDialogMenuBarHeight = DIALOG_LINE_HEIGHT + 6;
// The kind of a laid-out group (GadgetInfo::kind).
constexpr Int32 GADGET_GROUP = KxFourCC("grup");

struct GadgetInfo {
    Int32 kind = 0, id = 0, flags = 0;
    Int32 x = 0, y = 0, width = 0, height = 0; // in the top-level dialog
    bool enabled = true;
    bool hidden = false; // itself or a group above it
    GadgetValue value;
    std::string name;
    std::vector<std::pair<Int32, std::string>> entries;
    BaseContainer menu;
    Int32 guiId = 0;
    Int32 columns = 0, rows = 0;
    std::string title;
    Int32 border = 0; // a group's border style
    bool scroll = false; // a scroll group (its content is clipped to it)
    BaseContainer settings;
    bool menuLine = false; // the group in the dialog's menu line
    Int32 relayouts = 0;   // a group's RelayoutGroup calls
};

// One gadget of a laid-out dialog with what draws it: a group's gadgets, or a custom GUI's own
// gadgets, as children.
struct GadgetNode {
    GadgetInfo info;
    HostUserArea* area = nullptr; // a user area's attached area
    HostCustomGui* gui = nullptr; // a custom GUI's object
    std::vector<GadgetNode> children;
};

// One item of a dialog's menu bar: a sub-menu (items), a string item or a separator.
struct MenuEntry {
    Int32 id = 0; // 0 for a sub-menu and a separator
    std::string text;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    // A registered command's entry (or undo, redo): its registered name (a command without one
    // that takes over a host edit command: that command's name); the state its GetState answers
    // when the menu is read; a choice runs the command.
    bool command = false;
    std::vector<MenuEntry> items;
};

// A dialog (or a custom GUI inside one) as tests address it.
struct DialogRef {
    HostDialogHandle* handle = nullptr;
    explicit operator bool() const { return handle != nullptr; }
    bool Get(Int32 id, GadgetInfo& info) const;
    GadgetInfo Info(Int32 id) const;
    bool Has(Int32 id) const;
    // The ids of a group's gadgets in order (0: the dialog's own top level).
    std::vector<Int32> ChildIds(Int32 id) const;
    // The custom GUI in gadget id, as a dialog of its own.
    DialogRef Gui(Int32 id) const;
    HostCustomGui* GuiObject(Int32 id) const;
    HostDialog* Dialog() const;
    std::string Title() const;
    // The user changes the gadget's value (the dialog gets Command with it at 'meva').
    bool UserSet(Int32 id, const HostVariant& value);
    // A button's press (a toggle bitmap button flips its state first); the dialog's Command.
    bool Click(Int32 id);
    // The menu bar; choosing an item is the dialog's Command with its id (false: no such item or
    // a disabled one).
    std::vector<MenuEntry> Menu() const;
    bool ChooseMenu(Int32 id) const;
    Int32 Kind() const;
    // The user drags a group's column dividers: the group takes the weights (one per column),
    // then the dialog gets MSG_WEIGHTS_CHANGED naming the group. False for no such group or a
    // count that is not its column count.
    bool DragWeights(Int32 groupId, const std::vector<double>& weights) const;
    void SetActive(Int32 id);
    bool SendMessage(const BaseContainer& msg, BaseContainer* result = nullptr);
    // A drag over the dialog at a screen position; the drag cursor the dialog set.
    Int32 DragReceive(Int32 screenX, Int32 screenY, Int32 type, void* object, bool dropped);
    bool ScreenOrigin(Int32& x, Int32& y) const;
    void Size(Int32& width, Int32& height) const;
    // The dialog's gadgets, laid out, from its top level (hidden ones left out).
    GadgetNode Tree() const;
};

// Forgets scripts, answers and records (HostRuntime::Reset calls it).
void ResetDialogTests();

// Modal dialogs: each opening takes the next script (none: cancelled); a script ends the dialog
// with ref.Dialog()->CloseModal(answer).
using ModalScript = std::function<void(DialogRef&)>;
void QueueModalScript(ModalScript script);
const std::vector<std::string>& ModalTitles();

struct PopupRecord {
    BaseContainer menu;
    Int32 x = 0, y = 0, flags = 0;
    Int32 answer = 0;
    HostDialog* dialog = nullptr;
};
// Popup menus take the next answer (none: 0, closed without a choice).
void QueuePopupAnswer(Int32 id);
const std::vector<PopupRecord>& Popups();

// File selectors take the next answer (none or nullopt: cancelled); titles are recorded.
void QueueFileAnswer(std::optional<std::string> path);
const std::vector<std::string>& FileRequests();
// HostApp::OpenPath calls: path and mode.
const std::vector<std::pair<std::string, Int32>>& OpenedPaths();
// HostApp::OpenWebPage calls.
const std::vector<std::string>& OpenedWebPages();

// The input state GetInputState answers for a device and channel (screen coordinates).
void SetInputState(Int32 device, Int32 channel, const BaseContainer& state);
void ClearInputState(Int32 device, Int32 channel);
// While the host's main thread works through a job (a scene save) its windows are not served;
// a keyboard query there first takes the window system's waiting input through this poll, which
// the windowed part of the host installs (none: the state set above alone).
void SetWindowInputPoll(void (*poll)());
// A job of the main thread in progress (nested ones count).
struct HostBusyScope {
    HostBusyScope();
    ~HostBusyScope();
    HostBusyScope(const HostBusyScope&) = delete;
    HostBusyScope& operator=(const HostBusyScope&) = delete;
};
bool HostIsBusy();

// Mouse drags in user areas: the positions each poll reports (area coordinates), then the end.
struct DragStep {
    double x = 0.0, y = 0.0;
    bool held = true;
    Int32 qualifier = 0; // INPUT_QUALIFIER while the step is reported (bit 0 Shift)
};
void SetMouseDragScript(std::vector<DragStep> steps, Int32 end = MOUSEDRAG_FINISHED);
struct DragOutRecord {
    HostUserArea* area = nullptr;
    Int32 type = 0;
    const void* data = nullptr;
    Int32 flags = 0;
    std::vector<HostElement*> elements; // DRAGTYPE_ELEMENTS: the list's elements at the drag
};
const std::vector<DragOutRecord>& DragOuts();

// Draws a gadget's user area now and answers its display list.
std::vector<UserAreaDrawOp> DrawUserArea(HostUserArea* area);
// The area's last drawing (DrawUserArea or a redraw) turned on off-screen drawing.
bool UserAreaDrawsOffScreen(HostUserArea* area);
bool UserAreaRect(HostUserArea* area, Int32& x, Int32& y, Int32& width, Int32& height);
// An input event to a gadget's user area (area coordinates in the message).
bool SendInput(HostUserArea* area, const BaseContainer& msg);
bool IsGadgetArea(const HostUserArea* area);
// What draw does in the area, apart from its display list.
std::vector<UserAreaDrawOp> RecordDrawing(HostUserArea* area, const std::function<void()>& draw);
void ForgetGadgetArea(const HostUserArea* area);

// The top-level dialogs' layout (also done on demand by every read).
void LayOutDialog(HostDialogHandle* handle);

// --- the host's tree view ---
struct TreeRow {
    void* object = nullptr;
    Int32 depth = 0;
    bool selected = false;
    bool open = false;
    std::vector<std::string> texts;  // per column: the name in a tree column, the drawn text else
    std::vector<Int32> checks;       // per column: the check state, -1 without a box
};
// The visible rows, walked as the view draws them.
std::vector<TreeRow> TreeRows(TreeViewGui* tree);
std::vector<Int32> TreeColumns(TreeViewGui* tree);
bool TreeClickRow(TreeViewGui* tree, size_t row, Int32 mode);
bool TreeClickCheck(TreeViewGui* tree, size_t row, Int32 column);
bool TreeClickHeader(TreeViewGui* tree, Int32 column);
// Opens the context menu of a row and chooses the id; the menu shown.
BaseContainer TreeContextMenu(TreeViewGui* tree, size_t row, Int32 column, Int32 choose);
bool TreeEditCell(TreeViewGui* tree, size_t row, Int32 column, const std::string& text);
// The user's click on a row with the qualifier (QUALIFIER_SHIFT, QUALIFIER_CTRL): what the view
// selects then ('tvmc'), followed by its selection-changed call.
bool TreeUserClick(TreeViewGui* tree, size_t row, Int32 qualifier);
// A double click on a row's cell; true when the functions used it.
bool TreeDoubleClick(TreeViewGui* tree, size_t row, Int32 column);
// Delete pressed while the view has the focus.
bool TreeDeleteKey(TreeViewGui* tree);
// Row from dragged onto row target of the same view: the insert mode the functions accepted (the
// object inserted then), 0 when refused.
Int32 TreeDropOnRow(TreeViewGui* tree, size_t from, size_t target);
// What a drag of the row carries: its drag type and object.
bool TreeDragData(TreeViewGui* tree, size_t row, Int32& type, void*& object);
// The row dragged out of the view over a dialog at a screen position (MSG_DRAGRECEIVE), dropped
// there or not; the drag cursor the dialog set.
Int32 TreeDragToDialog(TreeViewGui* tree, size_t row, DialogRef dialog, Int32 screenX, Int32 screenY, bool dropped);
// The view's inline text editor (TreeViewGui::OpenTextEditor): open, where (screen) and its text.
struct TreeTextEditorState {
    bool open = false;
    Int32 x = 0, y = 0, width = 0, height = 0;
    std::string text;
};
TreeTextEditorState TreeTextEditor(TreeViewGui* tree);
// An event of the open editor with its text (TREEEDIT_*); false when none is open.
bool TreeTextEditorEvent(TreeViewGui* tree, Int32 event, const std::string& text);
// A key pressed in the view (KeyDown with the key as channel); the functions' answer.
bool TreeKeyDown(TreeViewGui* tree, Int32 key, Int32 qualifier);
// The mouse down in a row's cell (MouseDown); the functions' answer.
bool TreeMouseDown(TreeViewGui* tree, size_t row, Int32 column, Int32 qualifier, bool flag = false);
// The pointer rests at (x, y) in a view of that width and height (the view's coordinates): the
// view asks its functions for the tooltip of the cell there; empty for none (no cell, or none
// given).
std::string TreeToolTip(TreeViewGui* tree, Int32 x, Int32 y, Int32 width, Int32 height);
// The user scrolls the view away from its last row (or back to it).
void TreeSetScrolledAway(TreeViewGui* tree, bool away);
// The item ShowItem last focused and the one MakeItemVisible last scrolled to.
void* TreeFocusedItem(TreeViewGui* tree);
void* TreeVisibleItem(TreeViewGui* tree);
// Where the view draws its columns in a view of the width and its visible rows (the view's
// coordinates): a column's own width, else the width its functions ask for, 16 pixels for a
// check box, and the rest shared by the columns without one.
struct TreeColumnRect {
    Int32 column = 0, type = 0;
    Int32 x = 0, width = 0;
};
struct TreeRowRect {
    TreeRow row;
    Int32 y = 0, height = 0;
};
// With the view's height known, a view whose rows do not fit keeps kTreeScrollBarWidth at its
// right edge for the scroll bar, and the columns share the rest.
std::vector<TreeColumnRect> TreeColumnRects(TreeViewGui* tree, Int32 width, Int32 height = -1);
// Below the header row when the view has one.
std::vector<TreeRowRect> TreeRowRects(TreeViewGui* tree);
constexpr Int32 kTreeScrollBarWidth = 12;
// The header row's height ('tvhh' set at creation), 0 without one.
Int32 TreeHeaderHeight(TreeViewGui* tree);
// Whether the rows reach past a view of this height.
bool TreeRowsOverflow(TreeViewGui* tree, Int32 height);
// What the view's functions draw into a header cell; drawn false when they leave it to the view.
std::vector<UserAreaDrawOp> TreeDrawHeader(TreeViewGui* tree, Int32 column, Int32 width, Int32 height, bool& drawn);
// What the view's functions draw into one cell of a visible row (the cell's coordinates).
std::vector<UserAreaDrawOp> TreeDrawCell(TreeViewGui* tree, size_t row, Int32 column, Int32 width, Int32 height);

// The laid-out dialog as JSON text, for readers of its screenshots: {"width", "height", "gadgets":
// [{"kind" (four characters), "id", "x", "y", "width", "height", "gui" (custom GUIs), "children",
// tree views also "columns" [{"column", "type", "x", "width"}] and "rows" [{"y", "height",
// "depth", "selected", "texts", "checks"}] in dialog coordinates, status bars their "text"}],
// "parameters" [{"id", "gadget"}] as given, "menuBarHeight" (kDialogMenuBarHeight or 0: how far its
// screenshot shows the gadgets lower), "menu" (the menu bar: sub-menus {"title", "items"},
// entries {"id", "text", "enabled", "checked", "command"}, separators), "nodeViews" (each node
// view in the dialog as NodeViewJson, kxhost/nodeview.h, writes it)}.
std::string DialogLayoutJson(const DialogRef& dialog, const std::vector<std::pair<Int32, Int32>>& parameters = {});

// --- the host's bitmap button ---
// The copy the button keeps of its image or its second state's; null when none was set.
const HostBitmap* BitmapButtonImage(HostCustomGui* button, bool secondState);

// The tooltip and pressed state of a bitmap button.
std::string BitmapButtonTooltip(HostCustomGui* button);
bool BitmapButtonPressed(HostCustomGui* button);
// The container the status bar shows (empty before any).
BaseContainer StatusBarStatus(HostCustomGui* statusBar);
// The parameter a description panel last scrolled to (ShowParameter; empty after SetObjects).
DescriptionId DescriptionPanelScrolledTo(HostCustomGui* panel);
// What a description panel shows, top down: the first element's name as a heading, then its
// description's shown groups (headings) and parameters (a name and the value as text; a colour
// also as its RGB), as the attribute manager lists them.
struct DescriptionPanelRow {
    bool heading = false;
    std::string name, value;
    bool isColor = false;
    Vector color;
};
std::vector<DescriptionPanelRow> DescriptionPanelRows(HostCustomGui* panel);
// A freed element leaves every description panel.
void ForgetInDescriptionPanels(const HostElement* element);
// RestoreLayout calls by plug-in id.
std::vector<Int32> RestoredLayouts();

// --- the host's section header, link box and list view ---
// Whether the header shows its open mark (and a click toggles it).
bool SectionHeaderFoldable(HostCustomGui* header);
// Whether the box takes elements of the element's type.
bool LinkBoxAccepts(HostCustomGui* box, const HostElement& element);
// The user drops the element on link box id: refused for a type the box does not accept or when
// the dialog's drop check (MSG_DROPCHECK) says no; else the box shows it and its command carries
// the link. True when the box took it.
bool DropOnLinkBox(const DialogRef& dialog, Int32 id, HostElement* element);
// The user toggles a row's check in list view id: the row flips, then the gadget's command.
bool ToggleListViewRow(const DialogRef& dialog, Int32 id, size_t row);
// Flips the row only (the list view's own part of a toggle).
bool ListViewToggleRow(HostCustomGui* list, size_t row);

// --- the host's tab bar ---
std::vector<std::pair<Int32, std::string>> TabBarTabs(HostCustomGui* tabBar);

// --- the attribute manager ---
// Shows the parameters of the elements (each in its GUI); the manager's dialog.
DialogRef OpenAttributes(const std::vector<HostElement*>& elements);
void CloseAttributes();
// The gadget of a parameter in the open manager; its label's gadget.
Int32 AttributeGadget(Int32 parameterId);
Int32 AttributeLabelGadget(Int32 parameterId);
// The open manager's edit of a parameter as the user makes it: the write, then messages 19 (the
// parameter) and 20 (validation) to its elements and every value and enabling shown again. False
// without a manager or when an element refused.
bool AttributeSet(Int32 parameterId, const HostVariant& value);
// A button of the open manager pressed: message 18 with its id. False without such a button.
bool AttributePress(Int32 parameterId);
// Whether the open manager edits the element.
bool AttributesShow(const HostElement* element);
// The gadget of a parameter in the open settings dialog of a scene saver (0 while none is open);
// its row ends in OK (1) and Cancel (2).
Int32 SaverSettingsGadget(Int32 parameterId);
// The attribute display's library (LIBRARY_ATTRIBUTES): each element it was asked to show, with
// the mode and page, in order.
struct AttributeReveal {
    HostElement* element = nullptr;
    Int32 mode = 0, page = 0;
};
std::vector<AttributeReveal> AttributeReveals();
// --- the preferences window ---
// The host's preferences window on a registered page (0: the first); no dialog without the
// interface services or such a page. The page's element is the window's one element.
DialogRef OpenPreferencesWindow(Int32 pageId);
HostElement* ShownPreferencePage();
void ClosePreferencesWindow();
// The window over a page's element (the host's stand-in for the page, preferences.cpp).
DialogRef OpenPreferencesDialog(HostElement* page);
DialogRef PreferencesDialog();
void ClosePreferencesDialog();
Int32 PreferencesGadget(Int32 parameterId);
// The manager's write of a value into elements: one undo group with a change step per element,
// the parameter set (its change counts move, an equal value too), and one document change queued
// (604 with a new serial and 'Muid' when the main loop takes it). False when an element refused.
bool WriteAttribute(const std::vector<HostElement*>& elements, const DescriptionId& id, const HostVariant& value);
// The same for an object's local matrix, as its coordinates write it.
bool WriteAttributeMatrix(HostObject& object, const Matrix& matrix);

} // namespace kxhost
