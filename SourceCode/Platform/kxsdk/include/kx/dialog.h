// The host's interface on its main thread: asynchronous dialogs with user-area gadgets, custom
// events, hooks into the main loop's message dispatch, condition variables, configuration values,
// and the picture viewer and looks libraries.
#pragma once
#include "kx/host.h"

#include <vector>

class HostDialog;
class HostAsyncDialog;
class HostProgressDialog;
class HostUserArea;
class HostCustomGui;
class HostPath;
class HostBitmap;
struct HostDialogHandle;
struct HostConditionHandle;

constexpr Int32 KxFourCC(const char (&s)[5])
{
    return Int32((UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) |
                 UInt32(UInt8(s[3])));
}

// Messages of dialogs and user areas (the message container's id).
constexpr Int32 DLGMSG_VISIBLE = KxFourCC("visT");       // the dialog was shown
constexpr Int32 DLGMSG_HIDDEN = KxFourCC("visF");        // the dialog was hidden
constexpr Int32 DLGMSG_FOCUS = KxFourCC("bGFC");         // the dialog got the keyboard focus
constexpr Int32 DLGMSG_CURSORINFO = KxFourCC("cinf");    // a user area is asked for its mouse pointer
// Core messages every open dialog and message plug-in receives.
constexpr Int32 COREMSG_DOCUMENTCHANGED = 604;           // also sent as KxFourCC("drcl")
constexpr Int32 COREMSG_DOCUMENTCHANGED_CODE = KxFourCC("drcl");
constexpr Int32 COREMSG_TIMECHANGED = KxFourCC("tchg");
// A custom event's value travels in the core message's container at this id (Int64).
constexpr Int32 COREMSG_EVENTVALUE = 1;
// The serial of a document-change message, for CheckCoreMessage (Int32).
constexpr Int32 COREMSG_CHANGESERIAL = 2;

// Dialog commands a dialog sends its host (HostAsyncDialog::SendDialogCommand).
enum : Int32 {
    DLGCMD_LAYOUTUSERAREA = 25, // lay the gadget's user area out again: initialise it, then size it
};

// Mouse pointers of HostUserArea::SetMousePointer.
enum : Int32 {
    MOUSEPOINTER_NORMAL = 2,
    MOUSEPOINTER_BUSY = 3,
};

// Layout flags of gadgets and groups: vertical in the low bits, horizontal above them. Both
// sides set means the gadget fits the cell on that axis.
enum : Int32 {
    BFV_TOP = 1,
    BFV_BOTTOM = 2,
    BFV_FIT = 3,
    BFV_SCALE = 4,
    BFV_SCALEFIT = 7,
    BFH_LEFT = 8,
    BFH_RIGHT = 16,
    BFH_FIT = 24,
    BFH_SCALE = 32,
    BFH_SCALEFIT = 56,
};

// The fixed text metric of the host's dialogs: every character is this wide, every line this high.
constexpr Int32 DIALOG_CHAR_WIDTH = 7;
constexpr Int32 DIALOG_LINE_HEIGHT = 12;

// The unit of SetFloat for a fraction shown in percent: the value is 1.0 for 100 %, its range
// and step are given in percent.
constexpr Int32 FORMAT_PERCENT = KxFourCC("fpct");
// Number fields: settings entry for the arrows beside the field (bool).
constexpr Int32 NUMBER_ARROWS = KxFourCC("arro");
// Dialog kinds of HostAsyncDialog::Open.
constexpr Int32 DIALOG_FLOATING = 20; // a floating window; 400 x 400 unless a size is given
constexpr Int32 DIALOG_FLOATING_DEFAULT_SIZE = 400;
// Dialog state queries (HostDialog::GetState).
enum : Int32 {
    DIALOGSTATE_SHOWN = 59, // open with its window on screen (not minimised)
};

// Gadget kinds of HostDialog::AddGadget (the dialog's element-adding entry).
constexpr Int32 GADGET_STATICTEXT = KxFourCC("stat"); // settings 2: the text
constexpr Int32 GADGET_EDITTEXT = KxFourCC("edit");
constexpr Int32 GADGET_MULTILINE = KxFourCC("mled");   // settings 1: style flags
constexpr Int32 GADGET_NUMBER = KxFourCC("numb");
constexpr Int32 GADGET_SLIDER = KxFourCC("sldr");
constexpr Int32 GADGET_CHECKBOX = KxFourCC("chck");
constexpr Int32 GADGET_BUTTON = KxFourCC("butt");
constexpr Int32 GADGET_COMBOBOX = KxFourCC("cmbo");
constexpr Int32 GADGET_POPUPBUTTON = KxFourCC("popb");
constexpr Int32 GADGET_USERAREA = KxFourCC("usra");
constexpr Int32 GADGET_SEPARATOR = KxFourCC("sepa");
constexpr Int32 GADGET_CUSTOMGUI = KxFourCC("cgui"); // settings are the GUI's; the GUI id travels apart
constexpr Int32 GADGET_SUBDIALOG = KxFourCC("subd"); // shows a custom GUI the dialog attaches

// Host custom GUIs a dialog embeds.
constexpr Int32 CUSTOMGUI_TREEVIEW = 1000475;
constexpr Int32 CUSTOMGUI_BITMAPBUTTON = 1000479;
constexpr Int32 CUSTOMGUI_COLOR = 1000492;
constexpr Int32 CUSTOMGUI_TABBAR = 1000495;
constexpr Int32 CUSTOMGUI_DESCRIPTION = 1000469; // the attribute manager's panel in a dialog
constexpr Int32 CUSTOMGUI_STATUSBAR = 200000265;  // a status text with a progress bar
// Settings of the bitmap button: a toggle (bool), its tooltip (string), its side in pixels.
constexpr Int32 BITMAPBUTTON_TOGGLE = KxFourCC("togg");
constexpr Int32 BITMAPBUTTON_TOOLTIP = KxFourCC("tipt");
constexpr Int32 BITMAPBUTTON_SIZE = KxFourCC("size");
// The status bar's container: 1 progress shown (bool), 2 text, 3 progress 0..1, 6 spinning (bool).
constexpr Int32 STATUSBAR_CONTAINER = KxFourCC("stat");
enum : Int32 { STATUSBAR_SHOWPROGRESS = 1, STATUSBAR_TEXT = 2, STATUSBAR_PROGRESS = 3, STATUSBAR_SPIN = 6 };

// Messages of gadgets and dialogs.
constexpr Int32 MSG_ACTION = KxFourCC("bACT");      // a GUI reports a new value to its parent
constexpr Int32 MSG_ACTION_ID = KxFourCC("meid");   // Int32: the reporting gadget
constexpr Int32 MSG_ACTION_VALUE = KxFourCC("meva"); // the value
constexpr Int32 MSG_ENABLE = KxFourCC("bEna");
constexpr Int32 MSG_DISABLE = KxFourCC("bDis");
constexpr Int32 MSG_DRAGRECEIVE = 10003;            // 3, 4: position (screen); 5: dropped; 1 type; 2 object
constexpr Int32 MSG_INPUTEVENT = KxFourCC("bInp");  // a user area's input (see the input entries)
constexpr Int32 MSG_REQUEST_ELEMENTS = 30;          // a GUI asks its parent for the edited elements
constexpr Int32 COREMSG_UNIQUEID = KxFourCC("Muid"); // Int32: each document-change message's own id
// The user moved a group's column weights; the message's entry of the same id is the group.
constexpr Int32 MSG_WEIGHTS_CHANGED = KxFourCC("wChg");
// A group's weights: GROUPWEIGHTS_COUNT (Int32) columns, then one Float per column from
// GROUPWEIGHTS_FIRST on.
enum : Int32 { GROUPWEIGHTS_COUNT = 2000, GROUPWEIGHTS_FIRST = 2001 };
// The entry of the dropped object's drag message that names the drag (MSG_DRAGRECEIVE).
enum : Int32 { DRAG_TYPE = 1, DRAG_OBJECT = 2, DRAG_X = 3, DRAG_Y = 4, DRAG_DROPPED = 5 };
// Drag cursors of SetDragDestination.
enum : Int32 { DRAGCURSOR_FORBIDDEN = 0, DRAGCURSOR_MOVE = 11, DRAGCURSOR_DELETE = 14 };

// Input state entries (GetInputState and MSG_INPUTEVENT).
constexpr Int32 INPUT_DEVICE = KxFourCC("ipdv");
constexpr Int32 INPUT_CHANNEL = KxFourCC("ipca");
constexpr Int32 INPUT_VALUE = KxFourCC("ipva");
constexpr Int32 INPUT_QUALIFIER = KxFourCC("ipqu");
constexpr Int32 INPUT_X = KxFourCC("ipvx");
constexpr Int32 INPUT_Y = KxFourCC("ipvy");
constexpr Int32 INPUT_DOUBLECLICK = KxFourCC("ipdc");
constexpr Int32 DEVICE_MOUSE = KxFourCC("mous");
// Qualifier bits of INPUT_QUALIFIER.
constexpr Int32 QUALIFIER_SHIFT = 1;
constexpr Int32 QUALIFIER_CTRL = 2;
// The mouse wheel's channel; its INPUT_VALUE is 120 a notch, positive away from the user.
constexpr Int32 MOUSE_WHEEL_CHANNEL = 100;
constexpr Int32 DEVICE_KEYBOARD = KxFourCC("keyb");
constexpr Int32 KEY_ESCAPE = 61723;
constexpr Int32 KEY_DELETE = 127;

// Drags of host elements out of a user area (HostUserArea::HandleMouseDrag): the data is a
// HostElementList.
constexpr Int32 DRAGTYPE_ELEMENTS = 201;
struct HostElementList {
    std::vector<HostElement*> elements;
};

// The interface colour of a text background that leaves what lies under the text.
constexpr Int32 INTERFACECOLOR_TRANSPARENT = 999;

// Results of HostUserArea::MouseDrag and MouseDragEnd.
enum : Int32 {
    MOUSEDRAG_FINISHED = 0,
    MOUSEDRAG_ESCAPE = 1, // cancelled
    MOUSEDRAG_CONTINUE = 2,
};

// What a value shown in a gadget carries: the value, its range and step, a second range, a unit
// and the mixed-value (tristate) look.
struct GadgetValue {
    HostVariant value;
    double min = 0.0, max = 0.0, step = 1.0, min2 = 0.0, max2 = 0.0;
    Int32 unit = 0;
    bool tristate = false;
    Int32 flags = 0; // edit-text flags
    HostString helpText; // an edit text's hint, shown while it is empty
};

// One drawing call of a user area, as the host keeps it in the area's display list.
struct UserAreaDrawOp {
    enum Kind : Int32 { Fill, Line, Text, Bitmap, Clip, ClearClip } kind = Fill;
    Int32 x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    Vector color;           // pen (Fill, Line) or text colour
    Vector background;      // Text
    bool transparentBackground = false; // Text: drawn over what is there, without its background
    HostString text;        // Text
    double textScale = 1.0; // Text: the font's size relative to the dialogs' font
    // Bitmap: the source image as it was at the call, width x height pixels of 8-bit RGB, rows
    // top down, drawn scaled into (x1, y1)-(x2, y2); mode is the caller's drawing mode.
    Int32 width = 0, height = 0;
    std::vector<UInt8> pixels;
    Int32 mode = 0;
};

// A gadget of the host's own kind that a plug-in fills: the host calls these on its main thread.
class HostUserArea {
public:
    HostUserArea() = default;
    HostUserArea(const HostUserArea&) = delete;
    HostUserArea& operator=(const HostUserArea&) = delete;
    virtual ~HostUserArea();

    virtual bool Init() { return true; }
    virtual bool GetMinSize(Int32& width, Int32& height)
    {
        width = height = 0;
        return true;
    }
    virtual void Sized(Int32 width, Int32 height) { (void)width, (void)height; }
    virtual void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2) { (void)x1, (void)y1, (void)x2, (void)y2; }
    // Input events (mouse, keyboard); true when the area used it.
    virtual bool InputEvent(const BaseContainer& msg) { (void)msg; return false; }
    // Messages of the user area; answer the host default through HostUserArea::Message.
    virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);

    // While attached to a dialog's gadget; nothing, 0 or null otherwise.
    HostDialog* GetDialog() const { return m_dialog; }
    Int32 GetId() const { return m_gadget; }
    // The native window the gadget sits in (an opaque handle of the host); null while closed.
    void* GetNativeWindow() const;
    Int32 GetWidth() const;
    Int32 GetHeight() const;
    // The gadget's position in its dialog.
    bool GetPosition(Int32& x, Int32& y) const;
    // Physical pixels per logical pixel of the gadget's screen; 0 when the host does not know.
    double GetPixelRatio() const;
    void Redraw();
    void SetMousePointer(Int32 pointer);

    // Drawing, inside DrawMsg. Colours are RGB in 0..1 or host interface colour ids.
    void OffScreenOn();
    void SetClipRect(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    void ClearClipRect();
    void DrawSetPen(const Vector& color);
    void DrawSetPen(Int32 colorId);
    void DrawSetTextColor(Int32 foreground, Int32 background);
    void DrawSetFont(Int32 font);
    void DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2); // filled, both corners included
    void DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    void DrawText(const HostString& text, Int32 x, Int32 y);
    // The bitmap's whole image into the rectangle (x, y, w, h).
    void DrawBitmap(const HostBitmap* bitmap, Int32 x, Int32 y, Int32 w, Int32 h, Int32 mode);
    Int32 DrawGetTextWidth(const HostString& text) const;
    Int32 DrawGetFontHeight() const;
    // Texts drawn from now on at this size relative to the dialogs' font (a zoomed view); the
    // two measures above follow it. Values outside 0.25 .. 4 are clamped.
    void DrawSetTextScale(double scale);
    // Mouse drags inside the area: started from an input event, polled until they end.
    void MouseDragStart(Int32 button, double x, double y);
    // The mouse's move since the last poll and the input state; MOUSEDRAG_*.
    Int32 MouseDrag(double& dx, double& dy, BaseContainer& channels);
    Int32 MouseDragEnd();
    // The mouse position of the input state in the area's coordinates.
    bool GetInputState(Int32 device, Int32 channel, BaseContainer& result) const;
    // A drag of data out of the area (type, the data, flags); true when the host took it.
    bool HandleMouseDrag(const BaseContainer& msg, Int32 type, const void* data, Int32 flags);
    // Sends a message to the area's dialog (its Message, as from a gadget).
    bool SendParentMessage(const BaseContainer& msg);
    Int32 GetColorId(Int32 id, Vector& color) const;

private:
    friend class HostDialog;
    friend class HostAsyncDialog;
    HostDialog* m_dialog = nullptr;
    Int32 m_gadget = 0;
    Vector m_pen;
    Vector m_textColor{0.8, 0.8, 0.8}, m_textBackground;
    bool m_textTransparent = false; // the background is INTERFACECOLOR_TRANSPARENT
    double m_textScale = 1.0;
};

// The host's tristate value record: what a GUI shows for one or several elements.
struct TriState {
    // -1 no value yet, 0 one value, 1 the values differ.
    Int32 state = -1;
    HostVariant value;
    // Merges one more element's value in.
    void Add(const HostVariant& v)
    {
        if (state < 0) {
            state = 0;
            value = v;
        } else if (state == 0 && !(value == v))
            state = 1;
    }
};

// A dialog of the host; the host calls its operations on the main thread. Gadgets are added in
// CreateLayout and addressed by id afterwards.
class HostDialog {
public:
    HostDialog() = default;
    HostDialog(const HostDialog&) = delete;
    HostDialog& operator=(const HostDialog&) = delete;
    virtual ~HostDialog();

    virtual bool CreateLayout() { return true; }
    virtual bool InitValues() { return true; }
    // Custom events and core messages; pass them on to HostDialog::CoreMessage.
    virtual bool CoreMessage(Int32 id, const BaseContainer& msg);
    virtual bool Command(Int32 gadgetId, const BaseContainer& msg) { (void)gadgetId, (void)msg; return false; }
    // True keeps the dialog open.
    virtual bool AskClose() { return false; }
    virtual void Timer(const BaseContainer& msg) { (void)msg; }
    virtual void DestroyWindow() {}
    // Dialog messages; pass them on to HostDialog::Message for the host's default dispatch.
    virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);

    // A modal dialog: true when it was closed with an answer of true (Close(true)).
    bool OpenModal(Int32 x, Int32 y);
    // Ends a modal dialog with the answer.
    void CloseModal(bool answer);
    bool IsOpen() const { return m_handle != nullptr; }
    // A state of the dialog's window (DIALOGSTATE_*); false for a dialog that is not open.
    bool GetState(Int32 state) const;
    void SetTitle(const HostString& title);
    // Timer calls every milliseconds; 0 stops them.
    void SetTimer(Int32 milliseconds);
    // True when a document-change core message is new; remembers its id in lastId.
    bool CheckCoreMessage(const BaseContainer& msg, Int32* lastId);

    // --- layout ---
    bool GroupBegin(Int32 id, Int32 flags, Int32 columns, Int32 rows, const HostString& title, Int32 groupFlags);
    bool GroupEnd();
    bool GroupSpace(Int32 x, Int32 y);
    bool GroupBorder(Int32 style);
    bool GroupBorderSpace(Int32 left, Int32 top, Int32 right, Int32 bottom);
    // The dialog's element-adding entry.
    bool AddGadget(Int32 kind, Int32 id, const HostString& name, Int32 flags, Int32 width, Int32 height,
                   const BaseContainer& settings);
    bool AddStaticText(Int32 id, Int32 flags, Int32 width, Int32 height, const HostString& text);
    bool AddEditText(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    bool AddMultiLineEditText(Int32 id, Int32 flags, Int32 width, Int32 height, Int32 style);
    bool AddEditNumber(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    bool AddEditNumberArrows(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    // A group whose gadgets scroll inside it: it takes the cell it is given, its content keeps its
    // own size.
    bool ScrollGroupBegin(Int32 id, Int32 flags, Int32 scrollFlags, Int32 width = 0, Int32 height = 0);
    bool AddSlider(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    bool AddCheckbox(Int32 id, Int32 flags, Int32 width, Int32 height, const HostString& name);
    bool AddButton(Int32 id, Int32 flags, Int32 width, Int32 height, const HostString& name);
    bool AddComboBox(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    bool AddPopupButton(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    bool AddSeparator(Int32 flags, Int32 width = 0);
    bool AddUserAreaGadget(Int32 id, Int32 flags, Int32 width, Int32 height);
    bool AttachUserArea(HostUserArea& area, Int32 id, Int32 flags);
    // A host or plug-in custom GUI (plug-in GUIs through their registration's CreateGui).
    HostCustomGui* AddCustomGui(Int32 id, Int32 guiId, const HostString& name, Int32 flags, Int32 width, Int32 height,
                                const BaseContainer& settings);
    HostCustomGui* FindCustomGui(Int32 id, Int32 guiId) const;
    // Combo box and popup button entries.
    bool AddChild(Int32 id, Int32 subId, const HostString& text);
    // The entries of a container, in its order: the entry id and its text.
    bool AddChildren(Int32 id, const BaseContainer& entries);
    bool FreeChildren(Int32 id);
    // Removes a group's gadgets; what is added next goes into that group.
    bool LayoutFlushGroup(Int32 id);
    // The group takes its gadgets' new sizes.
    bool LayoutChanged(Int32 id);
    // The host lays the group out again (texts in it changed their length).
    bool RelayoutGroup(Int32 id);
    // A group in the dialog's menu line, right of its menus; closed with GroupEnd.
    bool MenuLineGroupBegin();
    bool AddDlgGroup(Int32 buttons); // the standard button row: 1 OK, 2 Cancel
    // A gadget that shows a custom GUI the dialog made itself and keeps (AttachSubDialog); the
    // host lays the GUI out in it but never frees it.
    bool AddSubDialog(Int32 id, Int32 flags, Int32 width = 0, Int32 height = 0);
    bool AttachSubDialog(HostCustomGui* gui, Int32 id);
    // The column weights of a group (GROUPWEIGHTS_*): what the user dragged the columns to. A
    // group with weights shares its width among its columns in their proportion.
    bool GroupWeightsSave(Int32 id, BaseContainer& weights) const;
    bool GroupWeightsLoad(Int32 id, const BaseContainer& weights);

    // --- values ---
    bool SetValue(Int32 id, const GadgetValue& value);
    bool SetInt32(Int32 id, Int32 value, Int32 min = -2147483647 - 1, Int32 max = 2147483647, Int32 step = 1,
                  bool tristate = false);
    bool SetFloat(Int32 id, double value, double min, double max, double step, Int32 unit, bool tristate = false);
    // A fraction shown in percent; range and step in percent.
    bool SetPercent(Int32 id, double value, double minPercent, double maxPercent, double stepPercent);
    bool SetString(Int32 id, const HostString& text, bool tristate = false, Int32 flags = 0);
    bool SetBool(Int32 id, bool value);
    bool GetValue(Int32 id, HostVariant& value) const;
    bool GetInt32(Int32 id, Int32& value) const;
    bool GetFloat(Int32 id, double& value) const;
    bool GetString(Int32 id, HostString& value) const;
    bool Enable(Int32 id, bool enable);
    bool IsEnabled(Int32 id) const;
    bool HideElement(Int32 id, bool hide);
    // The gadget with the keyboard focus is this one.
    bool IsActive(Int32 id) const;
    // Gives the gadget the keyboard focus; false for a gadget the dialog has not, or one hidden
    // or disabled.
    bool Activate(Int32 id);

    // --- geometry, parents, menus ---
    bool GetItemDim(Int32 id, Int32& x, Int32& y, Int32& width, Int32& height) const;
    // The input state of a device (kx::GetInputState) with the mouse position in this dialog's
    // coordinates.
    bool GetInputState(Int32 device, Int32 channel, BaseContainer& result) const;
    // Screen and dialog coordinates of this dialog.
    bool Global2Local(Int32& x, Int32& y) const;
    bool Local2Global(Int32& x, Int32& y) const;
    // To the dialog or GUI this one is embedded in (its Message); false without one.
    bool SendParentMessage(const BaseContainer& msg);
    // A popup button's menu.
    bool SetPopupMenu(Int32 id, const BaseContainer& menu);
    // The drag cursor of a drag over the dialog.
    bool SetDragDestination(Int32 cursor);

    HostDialogHandle* Handle() const { return m_handle; }
    // Host side: the dialog's handle while it is open, null once it closed.
    void HostSetHandle(HostDialogHandle* handle) { m_handle = handle; }

protected:
    friend class HostUserArea;
    HostDialogHandle* m_handle = nullptr;
};

// The host's layout data of a dialog: its kind (0 plain), place and size.
struct HostDialogLayout {
    Int32 kind = 0;
    Int32 x = -1, y = -1, width = 0, height = 0;
};

// A non-modal dialog of the host.
class HostAsyncDialog : public HostDialog {
public:
    ~HostAsyncDialog() override;
    // Opens the dialog (its layout is kept under pluginId); true when it is open afterwards.
    bool Open(Int32 pluginId, Int32 x, Int32 y, Int32 width, Int32 height);
    // The same as a dialog of a kind (DIALOG_FLOATING); x, y -1 let the host place it, a size
    // of 0 takes the kind's default.
    bool Open(Int32 kind, Int32 pluginId, Int32 x, Int32 y, Int32 width, Int32 height);
    // Asks the dialog to close (AskClose decides); true when it closed.
    bool Close();
    // Opens the dialog as the host's layout data (CommandData::RestoreLayout) has it: its kind,
    // place and size.
    bool RestoreLayout(Int32 pluginId, void* layoutData);
    bool MenuFlushAll();
    bool MenuFinished();
    // The menu bar between MenuFlushAll and MenuFinished: sub-menus with their entries, whose
    // choice reaches Command with the entry's id. MenuInitString sets an entry's state, also
    // after MenuFinished.
    bool MenuSubBegin(const HostString& title);
    bool MenuSubEnd();
    bool MenuAddString(Int32 id, const HostString& text);
    bool MenuAddSeparator();
    // An entry of a registered command (or the host's undo and redo): its registered name, its
    // choice runs the command.
    bool MenuAddCommand(Int32 commandId);
    bool MenuInitString(Int32 id, bool enabled, bool checked);
    // A user-area gadget that fills the dialog, with the area attached to it.
    bool AddUserArea(Int32 gadgetId, HostUserArea& area);
    bool SendDialogCommand(Int32 command, Int32 gadgetId);

private:
    friend class HostUserArea;
    HostUserArea* m_areas[4] = {};
    Int32 m_areaGadgets[4] = {};
};

// Popup menus, file selectors and the system's file handling, answered by the host.
namespace kx {
// The chosen entry's id, 0 when none was chosen. x, y in screen coordinates (2147483647: the
// mouse position).
Int32 ShowPopupMenu(HostDialog* parent, Int32 x, Int32 y, const BaseContainer& menu, Int32 flags);
// kind 1 images; mode 0 load. False when cancelled.
bool SelectFile(HostPath& path, Int32 kind, Int32 mode, const HostString& title);
// 1: open with the default application, 0: show in the file browser.
bool OpenPath(const HostPath& path, Int32 mode);
// The page in the system's web browser.
bool OpenWebPage(const HostString& url);
// A custom event with two values (core message id, 'Mci1' and 'Mci2').
void PostCustomEvent(Int32 id, Int64 value1, Int64 value2);
bool GetInputState(Int32 device, Int32 channel, BaseContainer& result);
} // namespace kx

constexpr Int32 COREMSG_EVENTVALUE2 = KxFourCC("Mci2");
constexpr Int32 COREMSG_EVENTVALUE1 = KxFourCC("Mci1");

// Operations of HostUiServices::DialogGadgetOp.
enum : Int32 {
    DIALOGOP_ENABLE = 1,
    DIALOGOP_HIDE = 2,
    DIALOGOP_LAYOUTCHANGED = 3,
    DIALOGOP_FLUSHGROUP = 4,
    DIALOGOP_FREECHILDREN = 5,
    DIALOGOP_ISENABLED = 6,
    DIALOGOP_ISACTIVE = 7,
    DIALOGOP_DRAGCURSOR = 8,
    DIALOGOP_BUTTONS = 9,
    DIALOGOP_RELAYOUT = 10,
    DIALOGOP_ACTIVATE = 11,
};
// Operations of HostUiServices::DialogGroup.
enum : Int32 { DIALOGGROUP_BEGIN = 1, DIALOGGROUP_END = 2, DIALOGGROUP_SPACE = 3, DIALOGGROUP_BORDER = 4,
               DIALOGGROUP_BORDERSPACE = 5, DIALOGGROUP_MENULINE = 6, DIALOGGROUP_SCROLL = 7 };
// Operations of HostUiServices::DialogMenuEntry; DIALOGMENU_INIT sets an entry's state from the
// DIALOGMENU_ENABLED and DIALOGMENU_CHECKED bits.
enum : Int32 { DIALOGMENU_SUBBEGIN = 1, DIALOGMENU_SUBEND = 2, DIALOGMENU_STRING = 3, DIALOGMENU_SEPARATOR = 4,
               DIALOGMENU_INIT = 5, DIALOGMENU_COMMAND = 6 };
enum : Int32 { DIALOGMENU_ENABLED = 1, DIALOGMENU_CHECKED = 2 };

// A condition the host sets once for a count of waiters: armed, set, waited for with a time-out.
class HostCondition {
public:
    HostCondition();
    ~HostCondition();
    HostCondition(const HostCondition&) = delete;
    HostCondition& operator=(const HostCondition&) = delete;
    bool IsValid() const { return m_handle != nullptr; }
    void Arm(Int32 count);
    void Set();
    // True when the condition was set within the seconds.
    bool Wait(double seconds);

private:
    HostConditionHandle* m_handle = nullptr;
};

// The host's interface services. Null from HostServices::Ui() while it has none.
class HostUiServices {
public:
    virtual ~HostUiServices() = default;

    // Dialogs and their gadgets.
    virtual HostDialogHandle* DialogOpen(HostDialog* dialog, Int32 pluginId, Int32 x, Int32 y, Int32 width,
                                         Int32 height) = 0;
    virtual bool DialogClose(HostDialogHandle* dialog) = 0;
    // The dialog object is going: the host forgets it without calling it again.
    virtual void DialogForget(HostDialog* dialog) = 0;
    // The gadget model of dialogs (HostDialog's services).
    virtual bool DialogOpenModal(HostDialog* dialog, Int32 x, Int32 y) = 0;
    virtual void DialogCloseModal(HostDialogHandle* dialog, bool answer) = 0;
    virtual bool DialogGroup(HostDialogHandle* dialog, Int32 op, Int32 id, Int32 flags, Int32 columns, Int32 rows,
                             const HostString& title, Int32 groupFlags) = 0;
    virtual bool DialogAddGadget(HostDialogHandle* dialog, Int32 kind, Int32 id, const HostString& name, Int32 flags,
                                 Int32 width, Int32 height, const BaseContainer& settings) = 0;
    virtual HostCustomGui* DialogAddCustomGui(HostDialogHandle* dialog, Int32 id, Int32 guiId, const HostString& name,
                                              Int32 flags, Int32 width, Int32 height,
                                              const BaseContainer& settings) = 0;
    virtual HostCustomGui* DialogFindCustomGui(HostDialogHandle* dialog, Int32 id, Int32 guiId) = 0;
    virtual bool DialogAttachUserArea(HostDialogHandle* dialog, Int32 id, HostUserArea* area, Int32 flags) = 0;
    virtual bool DialogAddChild(HostDialogHandle* dialog, Int32 id, Int32 subId, const HostString& text) = 0;
    // op: DIALOGOP_*.
    virtual bool DialogGadgetOp(HostDialogHandle* dialog, Int32 op, Int32 id, Int32 arg) = 0;
    virtual bool DialogSetValue(HostDialogHandle* dialog, Int32 id, const GadgetValue& value) = 0;
    virtual bool DialogGetValue(HostDialogHandle* dialog, Int32 id, HostVariant& value) = 0;
    virtual bool DialogItemRect(HostDialogHandle* dialog, Int32 id, Int32& x, Int32& y, Int32& width,
                                Int32& height) = 0;
    virtual bool DialogScreenOrigin(HostDialogHandle* dialog, Int32& x, Int32& y) = 0;
    virtual bool DialogSendParent(HostDialogHandle* dialog, const BaseContainer& msg) = 0;
    virtual bool DialogSetPopupMenu(HostDialogHandle* dialog, Int32 id, const BaseContainer& menu) = 0;
    virtual Int32 ShowPopupMenu(HostDialogHandle* parent, Int32 x, Int32 y, const BaseContainer& menu,
                                Int32 flags) = 0;
    virtual bool SelectFile(HostPath& path, Int32 kind, Int32 mode, const HostString& title) = 0;
    virtual bool OpenPath(const HostPath& path, Int32 mode) = 0;
    virtual void PostCustomEvent(Int32 id, Int64 value1, Int64 value2) = 0;
    virtual bool GetInputState(Int32 device, Int32 channel, BaseContainer& result) = 0;
    // User areas of gadget dialogs: drawing into the display list, drags.
    virtual void UserAreaDraw(HostUserArea* area, const UserAreaDrawOp& op) = 0;
    // The area's present drawing goes through an off-screen buffer.
    virtual void UserAreaOffScreen(HostUserArea* area) { (void)area; }
    virtual Vector InterfaceColor(Int32 id) = 0;
    virtual void UserAreaMouseDragStart(HostUserArea* area, Int32 button, double x, double y) = 0;
    virtual Int32 UserAreaMouseDrag(HostUserArea* area, double& dx, double& dy, BaseContainer& channels) = 0;
    virtual Int32 UserAreaMouseDragEnd(HostUserArea* area) = 0;
    virtual bool UserAreaDragOut(HostUserArea* area, Int32 type, const void* data, Int32 flags) = 0;
    virtual void DialogSetTitle(HostDialogHandle* dialog, const HostString& title) = 0;
    virtual void DialogSetTimer(HostDialogHandle* dialog, Int32 milliseconds) = 0;
    // A state of the dialog's window (DIALOGSTATE_*); false for a state the host does not know.
    virtual bool DialogGetState(HostDialogHandle* dialog, Int32 state)
    {
        (void)dialog, (void)state;
        return false;
    }
    virtual bool DialogMenu(HostDialogHandle* dialog, bool finish) = 0;
    // One entry of the menu bar being built, or an entry's state (op: DIALOGMENU_*, state: the
    // DIALOGMENU_ENABLED / DIALOGMENU_CHECKED bits of DIALOGMENU_INIT); false for a host without
    // dialog menus.
    virtual bool DialogMenuEntry(HostDialogHandle* dialog, Int32 op, Int32 id, const HostString& text, Int32 state)
    {
        (void)dialog, (void)op, (void)id, (void)text, (void)state;
        return false;
    }
    // A dialog of a kind; the host without kinds opens a plain one.
    virtual HostDialogHandle* DialogOpenKind(HostDialog* dialog, Int32 kind, Int32 pluginId, Int32 x, Int32 y,
                                             Int32 width, Int32 height)
    {
        (void)kind;
        return DialogOpen(dialog, pluginId, x, y, width, height);
    }
    // The host puts a dialog back as its layout data has it.
    virtual HostDialogHandle* DialogRestoreLayout(HostDialog* dialog, Int32 pluginId, const HostDialogLayout& layout)
    {
        return DialogOpenKind(dialog, layout.kind, pluginId, layout.x, layout.y, layout.width, layout.height);
    }
    virtual bool OpenWebPage(const HostString& url)
    {
        (void)url;
        return false;
    }
    // A sub-dialog gadget's custom GUI of the dialog's own; false for a host without them.
    virtual bool DialogAttachGui(HostDialogHandle* dialog, Int32 id, HostCustomGui* gui)
    {
        (void)dialog, (void)id, (void)gui;
        return false;
    }
    // A group's column weights, read (set false) or applied.
    virtual bool DialogGroupWeights(HostDialogHandle* dialog, Int32 id, BaseContainer& weights, bool set)
    {
        (void)dialog, (void)id, (void)weights, (void)set;
        return false;
    }
    // Opens a progress dialog modally and runs its worker (kx/progress.h); false when the worker
    // did not run to its end.
    virtual bool ProgressDialogOpen(HostProgressDialog* dialog, Int32 x, Int32 y)
    {
        (void)dialog, (void)x, (void)y;
        return false;
    }
    virtual bool DialogAddUserArea(HostDialogHandle* dialog, Int32 gadgetId, HostUserArea* area) = 0;
    virtual bool DialogCommand(HostDialogHandle* dialog, Int32 command, Int32 gadgetId) = 0;
    virtual bool CheckCoreMessage(const BaseContainer& msg, Int32* lastId) = 0;
    virtual void* UserAreaNativeWindow(const HostUserArea* area) = 0;
    virtual bool UserAreaGeometry(const HostUserArea* area, Int32& x, Int32& y, Int32& width, Int32& height) = 0;
    virtual double UserAreaPixelRatio(const HostUserArea* area) = 0;
    virtual void UserAreaRedraw(HostUserArea* area) = 0;
    virtual void UserAreaSetMousePointer(HostUserArea* area, Int32 pointer) = 0;
    virtual void UserAreaForget(HostUserArea* area) = 0;

    // A custom event: every open dialog and message plug-in receives core message id with the
    // value at COREMSG_EVENTVALUE, on the main thread, once the main loop takes it. Any thread.
    virtual void SpecialEventAdd(Int32 id, Int64 value) = 0;

    // Hooks the main loop calls for every message it takes from its queue (and at every 10 ms
    // tick while one is installed), on the main thread.
    using MessageHook = void (*)(void* userData);
    virtual bool AddMessageHook(MessageHook hook, void* userData) = 0;
    virtual void RemoveMessageHook(MessageHook hook, void* userData) = 0;

    // Condition variables.
    virtual HostConditionHandle* ConditionNew() = 0;
    virtual void ConditionFree(HostConditionHandle* condition) = 0;
    virtual void ConditionArm(HostConditionHandle* condition, Int32 count) = 0;
    virtual void ConditionSet(HostConditionHandle* condition) = 0;
    virtual bool ConditionWait(HostConditionHandle* condition, double seconds) = 0;

    // Configuration values of the host framework (booleans here).
    virtual bool RegisterConfigBool(const char* name, bool defaultValue, const char* help) = 0;
    virtual bool GetConfigBool(const char* name) = 0;

    // Renders the document into the bitmap as the host's render command does, with the render
    // settings given; flags 5: the picture viewer is not shown, no progress window. thread is
    // the calling host thread, whose break ends the render. Returns the host's render result
    // (0 done, 1 out of memory, 3 user break, 5 no such engine, 10 failed).
    virtual Int32 RenderDocument(HostDocument* doc, const BaseContainer& renderSettings, HostBitmap* bitmap,
                                 Int32 flags, HostThreadHandle* thread) = 0;
};

namespace kx {
HostUiServices* Ui();
// For the host's own copy of the SDK, which no module attaches: its dialogs and gadgets (the
// tree view's rows area, the attribute manager) reach the interface services of this host.
void AttachHostUi(HostServices* host);
} // namespace kx

// The host's picture viewer: shows a bitmap with a name and the render's info. Host library.
constexpr Int32 LIBRARY_PICTUREVIEWER = 430000795;
struct HostPictureViewerLibrary {
    Int32 version;
    Int32 size;
    // The viewer keeps its own copy of the bitmap.
    bool (*showBitmap)(const HostBitmap* bitmap, const HostString& name, const BaseContainer& info);
    // Version 2: render entries of the viewer's history. The viewer is opened, an entry begun
    // (0: refused), images added with their document time and frame (the bitmap's property
    // PICTUREVIEWER_FRAMETIME is kept with them) and committed, the entry closed.
    bool (*open)();
    Int32 (*beginEntry)(const HostString& name, Int32 fps, Int32 firstFrame, Int32 lastFrame,
                        const BaseContainer* renderData);
    bool (*addImage)(Int32 entry, const HostBitmap* bitmap, const HostTime& time, Int32 frame);
    bool (*commitImage)(Int32 entry);
    void (*endEntry)(Int32 entry);
};
// The bitmap property with a render's time in milliseconds that the viewer shows.
constexpr Int32 PICTUREVIEWER_FRAMETIME = 1015;

// The host's colour-grading looks: the look a colour-grading video post holds and the grading
// of an RGBA float image with it. Host library.
// The host's attribute display: shows an element's parameters in a mode of the host's, opened
// at a page (a top group's id, 0 for none). False when the host cannot show the element.
constexpr Int32 LIBRARY_ATTRIBUTES = 1000473;
// An attribute owner's answer to a message of the manager: it fills result (DTYPE_LONG) and
// returns it.
using AttributeOwnerCallback = HostVariant* (*)(HostVariant* result, const BaseContainer* message);
struct HostAttributesLibrary {
    Int32 version;
    Int32 size;
    bool (*showElement)(HostElement* element, Int32 mode, Int32 page);
    // Version 2, the node editor's part (kx/nodeview.h): attribute owners, and graph nodes shown
    // in the manager under an owner.
    bool (*registerOwner)(Int32 id, const HostString& name, AttributeOwnerCallback callback);
    bool (*showObjects)(Int32 ownerId, const std::vector<HostElement*>* elements, const DescriptionId* id);
};
// Through the library; false without it.
bool ShowElementAttributes(HostElement* element, Int32 mode, Int32 page);

constexpr Int32 LIBRARY_LOOKS = 1054756;
constexpr Int32 VPLOOKS = 1054755; // the colour-grading video post
struct HostLooksLibrary {
    Int32 version;
    Int32 size;
    // The look data of the video post, as bytes owned by the caller afterwards.
    bool (*readLooks)(const HostElement* videoPost, std::vector<UInt8>& data);
    bool (*readStrength)(const HostElement* videoPost, double& strength);
    // Grades count RGBA floats of a width x height image in place; the size stays.
    bool (*applyLooks)(const std::vector<UInt8>& data, Int32 width, Int32 height, float* pixels, Int64 count,
                       Int32 frame, double strength);
};
