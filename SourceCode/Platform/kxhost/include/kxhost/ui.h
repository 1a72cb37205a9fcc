// The host's interface services without a screen: dialogs and their user areas as records, custom
// events, the main loop with its message hooks, condition variables, configuration values and the
// interface colours' steering. Tests drive and read it by plug-in id.
#pragma once
#include <kx/dialog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxhost {

class HostRuntime;

struct UserAreaState {
    Int32 gadget = 0;
    HostUserArea* area = nullptr;
    Int32 x = 0, y = 0, width = 0, height = 0;
    Int64 redraws = 0;
    Int32 pointer = 0; // the last SetMousePointer, 0 before any
};

struct DialogState {
    Int32 pluginId = 0;
    HostDialog* dialog = nullptr;
    HostDialogHandle* handle = nullptr;
    std::string title;
    Int32 x = 0, y = 0, width = 0, height = 0;
    Int32 timerMs = 0; // 0: no timer
    Int64 timerTicks = 0; // how often its timer has run
    Int32 menuFlushes = 0;
    bool menuFinished = false;
    void* nativeWindow = nullptr;
    std::vector<UserAreaState> areas;
};

class HostUi final : public HostUiServices {
public:
    explicit HostUi(HostRuntime& host);
    ~HostUi() override;
    HostUi(const HostUi&) = delete;
    HostUi& operator=(const HostUi&) = delete;

    // Forgets every dialog (without calling it), hook, queued message, condition, configuration
    // value and colour; the pixel ratio goes back to 1, the loop is unblocked, no main thread.
    void Reset();

    // --- dialogs, by plug-in id (the most recently opened dialog of the id) ---
    bool FindDialog(Int32 pluginId, DialogState& state) const;
    std::vector<DialogState> OpenDialogs() const; // in the order they opened
    // The manager the user works in: the plug-in id of the open dialog last opened or given
    // input (a menu choice, a click, a user area's input); 0 for none.
    Int32 ActiveManager() const;
    void ActivateDialog(const HostDialogHandle* handle);
    // The user minimises the dialog's window (it hears DLGMSG_HIDDEN and stops being the active
    // manager) or puts it back (DLGMSG_VISIBLE); opening the dialog again puts it back too. False
    // without an open dialog of the id.
    bool MinimizeDialog(Int32 pluginId, bool minimized);
    bool MinimizeDialog(const HostDialogHandle* handle, bool minimized);
    // A dialog message (DLGMSG_VISIBLE, DLGMSG_HIDDEN, DLGMSG_FOCUS, ...) to the dialog; false
    // without an open dialog of the id.
    bool SendDialogMessage(Int32 pluginId, const BaseContainer& msg, BaseContainer* result = nullptr);
    // A message (DLGMSG_CURSORINFO, ...) to the user area of the gadget (-1: the first one).
    bool SendUserAreaMessage(Int32 pluginId, const BaseContainer& msg, Int32 gadget = -1,
                             BaseContainer* result = nullptr);
    // The dialog takes a new size; its user areas fill it and are sized again.
    bool ResizeDialog(Int32 pluginId, Int32 width, Int32 height);
    // The user closes the dialog (AskClose decides); true when it closed.
    bool CloseDialog(Int32 pluginId);
    // A quitting host closes every open dialog whatever AskClose answers.
    void CloseAllDialogs();
    // Core messages to every open dialog and then every message plug-in, on the calling thread: a
    // document change with a new serial (or this one, to repeat a message; the serial is returned)
    // and a time change.
    Int32 SendDocumentChanged(Int32 serial = -1);
    // A document changed (the host's own edits, a plug-in's PostUpdate): the main loop sends one
    // document-change message with a new serial when it takes it; changes until then share it.
    void QueueDocumentChange();
    // Work that must run on the main thread between two of its messages (a copy of the document
    // it edits): the main loop calls it when it takes it.
    void QueueMainThreadCall(std::function<void()> call);
    void SendTimeChanged();
    void SetPixelRatio(double ratio);

    // --- the main loop (on the main thread only: elsewhere it takes nothing) ---
    // One pass: takes the messages queued so far and the due timers, calls the hooks once per
    // message and delivers it; a 10 ms tick calls the hooks while one is installed, and asks the
    // registered host callbacks HOSTCALLBACK_TICK. Returns the messages taken.
    size_t ProcessMessages();
    // Runs passes until done answers true (then true) or the time-out passes (then false; a
    // negative time-out never passes).
    bool RunMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds);
    // While blocked the loop takes no message and calls no hook.
    void SetMainLoopBlocked(bool blocked) { m_blocked.store(blocked); }
    // The calling thread becomes the main thread (else the first thread that runs the loop).
    void SetMainThread();
    bool IsMainThread() const;
    size_t QueuedMessageCount() const;
    size_t MessageHookCount() const;

    // --- configuration values and interface colours ---
    // A value set before its registration is kept by it.
    void SetConfigBool(const std::string& name, bool value);
    bool IsConfigRegistered(const std::string& name) const;
    void SetInterfaceColor(Int32 id, const Vector& color);
    bool SteeredInterfaceColor(Int32 id, Vector& color) const;

    // --- for the runtime: posted events join the loop's queue ---
    void QueuePostedEvent(Int32 id);
    // Delivers the queued posted events to the message plug-ins (HostRuntime::ProcessEvents).
    void DeliverPostedEvents();

    // --- HostUiServices ---
    HostDialogHandle* DialogOpen(HostDialog* dialog, Int32 pluginId, Int32 x, Int32 y, Int32 width,
                                 Int32 height) override;
    bool DialogClose(HostDialogHandle* dialog) override;
    void DialogForget(HostDialog* dialog) override;
    bool DialogOpenModal(HostDialog* dialog, Int32 x, Int32 y) override;
    bool ProgressDialogOpen(HostProgressDialog* dialog, Int32 x, Int32 y) override;
    void DialogCloseModal(HostDialogHandle* dialog, bool answer) override;
    bool DialogGroup(HostDialogHandle* dialog, Int32 op, Int32 id, Int32 flags, Int32 columns, Int32 rows,
                     const HostString& title, Int32 groupFlags) override;
    bool DialogAddGadget(HostDialogHandle* dialog, Int32 kind, Int32 id, const HostString& name, Int32 flags,
                         Int32 width, Int32 height, const BaseContainer& settings) override;
    HostCustomGui* DialogAddCustomGui(HostDialogHandle* dialog, Int32 id, Int32 guiId, const HostString& name,
                                      Int32 flags, Int32 width, Int32 height, const BaseContainer& settings) override;
    HostCustomGui* DialogFindCustomGui(HostDialogHandle* dialog, Int32 id, Int32 guiId) override;
    bool DialogAttachUserArea(HostDialogHandle* dialog, Int32 id, HostUserArea* area, Int32 flags) override;
    bool DialogAddChild(HostDialogHandle* dialog, Int32 id, Int32 subId, const HostString& text) override;
    bool DialogGadgetOp(HostDialogHandle* dialog, Int32 op, Int32 id, Int32 arg) override;
    bool DialogSetValue(HostDialogHandle* dialog, Int32 id, const GadgetValue& value) override;
    bool DialogGetValue(HostDialogHandle* dialog, Int32 id, HostVariant& value) override;
    bool DialogItemRect(HostDialogHandle* dialog, Int32 id, Int32& x, Int32& y, Int32& width, Int32& height) override;
    bool DialogScreenOrigin(HostDialogHandle* dialog, Int32& x, Int32& y) override;
    bool DialogSendParent(HostDialogHandle* dialog, const BaseContainer& msg) override;
    bool DialogSetPopupMenu(HostDialogHandle* dialog, Int32 id, const BaseContainer& menu) override;
    Int32 ShowPopupMenu(HostDialogHandle* parent, Int32 x, Int32 y, const BaseContainer& menu, Int32 flags) override;
    bool SelectFile(HostPath& path, Int32 kind, Int32 mode, const HostString& title) override;
    bool OpenPath(const HostPath& path, Int32 mode) override;
    void PostCustomEvent(Int32 id, Int64 value1, Int64 value2) override;
    bool GetInputState(Int32 device, Int32 channel, BaseContainer& result) override;
    void UserAreaDraw(HostUserArea* area, const UserAreaDrawOp& op) override;
    void UserAreaOffScreen(HostUserArea* area) override;
    Vector InterfaceColor(Int32 id) override;
    void UserAreaMouseDragStart(HostUserArea* area, Int32 button, double x, double y) override;
    Int32 UserAreaMouseDrag(HostUserArea* area, double& dx, double& dy, BaseContainer& channels) override;
    Int32 UserAreaMouseDragEnd(HostUserArea* area) override;
    bool UserAreaDragOut(HostUserArea* area, Int32 type, const void* data, Int32 flags) override;

    // The gadget dialogs' own state (dialogs.cpp).
    struct GadgetState;
    GadgetState& Gadgets();
    // Forgets the scripts, answers and records of the gadget dialogs.
    void ResetGadgets();
    // Custom GUIs' and modal dialogs' handles (main thread).
    bool IsSubHandle(const HostDialogHandle* handle);
    void DialogSetTitle(HostDialogHandle* dialog, const HostString& title) override;
    void DialogSetTimer(HostDialogHandle* dialog, Int32 milliseconds) override;
    // DIALOGSTATE_SHOWN: an open non-modal dialog whose window is not minimised.
    bool DialogGetState(HostDialogHandle* dialog, Int32 state) override;
    bool DialogMenu(HostDialogHandle* dialog, bool finish) override;
    bool DialogMenuEntry(HostDialogHandle* dialog, Int32 op, Int32 id, const HostString& text, Int32 state) override;
    HostDialogHandle* DialogOpenKind(HostDialog* dialog, Int32 kind, Int32 pluginId, Int32 x, Int32 y, Int32 width,
                                     Int32 height) override;
    HostDialogHandle* DialogRestoreLayout(HostDialog* dialog, Int32 pluginId, const HostDialogLayout& layout) override;
    bool DialogAttachGui(HostDialogHandle* dialog, Int32 id, HostCustomGui* gui) override;
    bool DialogGroupWeights(HostDialogHandle* dialog, Int32 id, BaseContainer& weights, bool set) override;
    const std::vector<Int32>& RestoredLayouts() const { return m_restoredLayouts; }
    bool OpenWebPage(const HostString& url) override;
    bool DialogAddUserArea(HostDialogHandle* dialog, Int32 gadgetId, HostUserArea* area) override;
    bool DialogCommand(HostDialogHandle* dialog, Int32 command, Int32 gadgetId) override;
    bool CheckCoreMessage(const BaseContainer& msg, Int32* lastId) override;
    void* UserAreaNativeWindow(const HostUserArea* area) override;
    bool UserAreaGeometry(const HostUserArea* area, Int32& x, Int32& y, Int32& width, Int32& height) override;
    double UserAreaPixelRatio(const HostUserArea* area) override;
    void UserAreaRedraw(HostUserArea* area) override;
    void UserAreaSetMousePointer(HostUserArea* area, Int32 pointer) override;
    void UserAreaForget(HostUserArea* area) override;
    void SpecialEventAdd(Int32 id, Int64 value) override;
    bool AddMessageHook(MessageHook hook, void* userData) override;
    void RemoveMessageHook(MessageHook hook, void* userData) override;
    HostConditionHandle* ConditionNew() override;
    void ConditionFree(HostConditionHandle* condition) override;
    void ConditionArm(HostConditionHandle* condition, Int32 count) override;
    void ConditionSet(HostConditionHandle* condition) override;
    bool ConditionWait(HostConditionHandle* condition, double seconds) override;
    bool RegisterConfigBool(const char* name, bool defaultValue, const char* help) override;
    bool GetConfigBool(const char* name) override;
    Int32 RenderDocument(HostDocument* doc, const BaseContainer& renderSettings, HostBitmap* bitmap, Int32 flags,
                         HostThreadHandle* thread) override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Custom, Posted, Timer, DocumentChange, Call };
    struct Message {
        Kind kind;
        Int32 id;
        Int64 value;
        std::shared_ptr<HostDialogHandle> dialog; // timers
        Int64 value2 = 0;
        std::function<void()> call = {}; // calls
    };
    struct ConfigValue {
        bool value = false;
        bool registered = false;
        std::string help;
    };
    std::shared_ptr<HostDialogHandle> FindLocked(const HostDialogHandle* handle) const;
    std::shared_ptr<HostDialogHandle> FindByPluginLocked(Int32 pluginId) const;
    std::shared_ptr<HostDialogHandle> FindAreaLocked(const HostUserArea* area, size_t& index) const;
    std::vector<std::shared_ptr<HostDialogHandle>> OpenSnapshot() const;
    std::shared_ptr<HostConditionHandle> FindCondition(HostConditionHandle* handle) const;
    static bool IsOpen(const std::shared_ptr<HostDialogHandle>& d);
    // Init, then Sized with each area's geometry, while the dialog stays open.
    void LayOut(const std::shared_ptr<HostDialogHandle>& d, Int32 gadget);
    bool Close(const std::shared_ptr<HostDialogHandle>& d, bool quitting);
    void CallHooks();
    void Deliver(const Message& m);
    void CoreMessageToDialogs(Int32 id, const BaseContainer& msg);
    void ForgetGadgetDialog(HostDialog* dialog);
    void CoreMessageToGuis(HostDialogHandle* d, Int32 id, const BaseContainer& msg);
    std::unique_ptr<GadgetState> m_gadgetState;

    HostRuntime& m_host;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // a message arrived
    std::vector<std::shared_ptr<HostDialogHandle>> m_dialogs;
    const HostDialogHandle* m_activeDialog = nullptr;
    std::deque<Message> m_queue;
    std::vector<std::pair<MessageHook, void*>> m_hooks;
    Clock::time_point m_lastHookCall{};
    Clock::time_point m_lastCallbackTick{};
    std::map<HostConditionHandle*, std::shared_ptr<HostConditionHandle>> m_conditions;
    std::map<std::string, ConfigValue> m_config;
    std::map<Int32, Vector> m_colors;
    double m_pixelRatio = 1.0;
    std::vector<Int32> m_restoredLayouts;
    Int32 m_changeSerial = 0;
    bool m_changeQueued = false; // a document change waits in the queue
    std::thread::id m_mainThread{};
    std::atomic<bool> m_blocked{false};
};

} // namespace kxhost
