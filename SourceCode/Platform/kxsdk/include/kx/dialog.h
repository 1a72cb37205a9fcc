// The host's interface on its main thread: asynchronous dialogs with user-area gadgets, custom
// events, hooks into the main loop's message dispatch, condition variables, configuration values,
// and the picture viewer and looks libraries.
#pragma once
#include "kx/host.h"

#include <vector>

class HostAsyncDialog;
class HostUserArea;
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
    // Messages of the user area; answer the host default through HostUserArea::Message.
    virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);

    // While attached to a dialog's gadget; nothing, 0 or null otherwise.
    HostAsyncDialog* GetDialog() const { return m_dialog; }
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

private:
    friend class HostAsyncDialog;
    HostAsyncDialog* m_dialog = nullptr;
    Int32 m_gadget = 0;
};

// A non-modal dialog of the host; the host calls its nine operations on the main thread.
class HostAsyncDialog {
public:
    HostAsyncDialog() = default;
    HostAsyncDialog(const HostAsyncDialog&) = delete;
    HostAsyncDialog& operator=(const HostAsyncDialog&) = delete;
    virtual ~HostAsyncDialog();

    virtual bool CreateLayout() { return true; }
    virtual bool InitValues() { return true; }
    // Custom events and core messages; pass them on to HostAsyncDialog::CoreMessage.
    virtual bool CoreMessage(Int32 id, const BaseContainer& msg);
    virtual bool Command(Int32 gadgetId, const BaseContainer& msg) { (void)gadgetId, (void)msg; return false; }
    // True keeps the dialog open.
    virtual bool AskClose() { return false; }
    virtual void Timer(const BaseContainer& msg) { (void)msg; }
    virtual void DestroyWindow() {}
    // Dialog messages; pass them on to HostAsyncDialog::Message for the host's default dispatch.
    virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);

    // Opens the dialog (its layout is kept under pluginId); true when it is open afterwards.
    bool Open(Int32 pluginId, Int32 x, Int32 y, Int32 width, Int32 height);
    // Asks the dialog to close (AskClose decides); true when it closed.
    bool Close();
    bool IsOpen() const { return m_handle != nullptr; }
    void SetTitle(const HostString& title);
    // Timer calls every milliseconds; 0 stops them.
    void SetTimer(Int32 milliseconds);
    bool MenuFlushAll();
    bool MenuFinished();
    // A user-area gadget that fills the dialog, with the area attached to it.
    bool AddUserArea(Int32 gadgetId, HostUserArea& area);
    bool SendDialogCommand(Int32 command, Int32 gadgetId);
    // True when a document-change core message is new; remembers its serial in lastId.
    bool CheckCoreMessage(const BaseContainer& msg, Int32* lastId);

    HostDialogHandle* Handle() const { return m_handle; }
    // Host side: the dialog's handle while it is open, null once it closed.
    void HostSetHandle(HostDialogHandle* handle) { m_handle = handle; }

private:
    friend class HostUserArea;
    HostDialogHandle* m_handle = nullptr;
    HostUserArea* m_areas[4] = {};
    Int32 m_areaGadgets[4] = {};
};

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
    virtual HostDialogHandle* DialogOpen(HostAsyncDialog* dialog, Int32 pluginId, Int32 x, Int32 y, Int32 width,
                                         Int32 height) = 0;
    virtual bool DialogClose(HostDialogHandle* dialog) = 0;
    // The dialog object is going: the host forgets it without calling it again.
    virtual void DialogForget(HostAsyncDialog* dialog) = 0;
    virtual void DialogSetTitle(HostDialogHandle* dialog, const HostString& title) = 0;
    virtual void DialogSetTimer(HostDialogHandle* dialog, Int32 milliseconds) = 0;
    virtual bool DialogMenu(HostDialogHandle* dialog, bool finish) = 0;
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
} // namespace kx

// The host's picture viewer: shows a bitmap with a name and the render's info. Host library.
constexpr Int32 LIBRARY_PICTUREVIEWER = 430000795;
struct HostPictureViewerLibrary {
    Int32 version;
    Int32 size;
    // The viewer keeps its own copy of the bitmap.
    bool (*showBitmap)(const HostBitmap* bitmap, const HostString& name, const BaseContainer& info);
};

// The host's colour-grading looks: the look a colour-grading video post holds and the grading
// of an RGBA float image with it. Host library.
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
