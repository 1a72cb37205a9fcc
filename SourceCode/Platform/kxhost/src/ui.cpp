// The host's interface services without a screen (kxhost/ui.h). Plug-in code is never called with
// the lock held: dialogs call back into these services from their callbacks.
#include "kxhost/ui.h"
#include "ui_internal.h"
#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"
#include <kx/nodeview.h>

#include <algorithm>

// A gate that lets a counted number of waiters through. ConditionArm sets the count, ConditionSet
// opens the gate, and each successful ConditionWait uses up one pass. The fields are guarded by
// the mutex in here, not by the one of HostUi.
struct HostConditionHandle {
    std::mutex mutex;
    std::condition_variable changed;
    Int32 passes = 1; // waiters the next Set releases
    bool set = false;
};

namespace kxhost {

namespace {

constexpr Int32 kDefaultDialogWidth = 800;
constexpr Int32 kDefaultDialogHeight = 600;
// Shortest pause between two idle rounds of the hooks or two host callbacks, and the longest the
// main loop sleeps in one go.
constexpr auto kTick = std::chrono::milliseconds(10);
// Longer waits are as good as endless, and their end still fits the clock.
constexpr double kLongestWaitSeconds = 1e7;

// Negative seconds mean no wait at all, and 2e9 is cut to 1e7, which is about 115 days.
std::chrono::steady_clock::duration WaitDuration(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::clamp(seconds, 0.0, kLongestWaitSeconds)));
}

// A command entry's text: the registered command's name; the host's own undo and redo.
std::string CommandName(Int32 id)
{
    if (id == COMMAND_UNDO)
        return "Undo";
    if (id == COMMAND_REDO)
        return "Redo";
    RegistryEntry entry;
    if (Runtime().CopyRegistration(id, entry))
        return entry.name;
    // An id without a registration still gets a text, its number.
    return std::to_string(id);
}

} // namespace





void HostUi::Reset()
{
    // Released after the lock, as in DialogForget.
    std::vector<std::shared_ptr<HostDialogHandle>> gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    gone = m_dialogs;
    m_restoredLayouts.clear();
    // Whoever still holds a shared handle sees it closed and stops calling into its dialog.
    for (auto& d : m_dialogs)
        d->open = false;
    m_dialogs.clear();
    m_activeDialog = nullptr;
    m_queue.clear();
    m_hooks.clear();
    m_lastHookCall = {};
    m_lastCallbackTick = {};
    m_conditions.clear();
    m_config.clear();
    m_colors.clear();
    m_pixelRatio = 1.0;
    m_changeSerial = 0;
    m_changeQueued = false;
    // With no main thread recorded, the next thread to call ProcessMessages becomes it, unless
    // SetMainThread comes first.
    m_mainThread = {};
    m_blocked.store(false);
    ResetGadgets();
}

// --- lookups (under the lock) ---

std::shared_ptr<HostDialogHandle> HostUi::FindLocked(const HostDialogHandle* handle) const
{
    // Compares addresses and does not follow the handle, so a null or outdated pointer simply
    // finds nothing. The shared pointer returned keeps the handle alive after the caller drops the
    // lock.
    for (const auto& d : m_dialogs)
        if (d.get() == handle)
            return d;
    return nullptr;
}

std::shared_ptr<HostDialogHandle> HostUi::FindByPluginLocked(Int32 pluginId) const
{
    // Searches from the newest dialog back: if a plug-in has two open, the one opened last is
    // found.
    for (auto it = m_dialogs.rbegin(); it != m_dialogs.rend(); ++it)
        if ((*it)->pluginId == pluginId)
            return *it;
    return nullptr;
}

// The index is written only on a match and holds only while the lock is held, as areas can be
// erased from the list afterwards.
std::shared_ptr<HostDialogHandle> HostUi::FindAreaLocked(const HostUserArea* area, size_t& index) const
{
    for (const auto& d : m_dialogs)
        for (size_t i = 0; i < d->areas.size(); ++i)
            if (d->areas[i].area == area) {
                index = i;
                return d;
            }
    return nullptr;
}

// The copy shares ownership, so a loop over it may call plug-in code that closes dialogs. Such a
// loop has to ask IsOpen for each handle before using its dialog.
std::vector<std::shared_ptr<HostDialogHandle>> HostUi::OpenSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dialogs;
}

bool HostUi::IsOpen(const std::shared_ptr<HostDialogHandle>& d)
{
    return d && d->open;
}

// --- dialogs ---

HostDialogHandle* HostUi::DialogOpen(HostDialog* dialog, Int32 pluginId, Int32 x, Int32 y, Int32 width,
                                     Int32 height)
{
    if (!dialog)
        return nullptr;
    auto d = std::make_shared<HostDialogHandle>();
    std::shared_ptr<HostDialogHandle> already;
    bool restore = false;
    {
        // A dialog has at most one handle in the list. A second open keeps the old size, position
        // and plug-in id, and sends DLGMSG_VISIBLE only if the dialog was minimized.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& open : m_dialogs)
            if (open->dialog == dialog)
                already = open;
        if (already) {
            // Opening an open dialog brings its window back on screen and to the front.
            restore = already->minimized;
            already->minimized = false;
            m_activeDialog = already.get();
        }
    }
    if (already) {
        if (restore) {
            BaseContainer result;
            dialog->Message(BaseContainer(DLGMSG_VISIBLE), result);
        }
        return IsOpen(already) ? already.get() : nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d->dialog = dialog;
        d->pluginId = pluginId;
        d->x = x;
        d->y = y;
        d->width = width > 0 ? width : kDefaultDialogWidth;
        d->height = height > 0 ? height : kDefaultDialogHeight;
        // Listed before the layout runs, because DialogMenu, DialogAddUserArea and similar calls
        // look the handle up in m_dialogs and refuse one they don't find.
        m_dialogs.push_back(d);
    }
    // The layout already talks to the host through the handle.
    dialog->HostSetHandle(d.get());
    // Takes the dialog back off the list without AskClose or DLGMSG_HIDDEN, since it was not shown
    // yet. The local shared pointer keeps the handle alive until DialogOpen returns.
    auto fail = [&] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            d->open = false;
            m_dialogs.erase(std::remove(m_dialogs.begin(), m_dialogs.end(), d), m_dialogs.end());
        }
        dialog->HostSetHandle(nullptr);
        return nullptr;
    };
    // The callback may close the dialog and still answer true, so both are checked.
    if (!dialog->CreateLayout() || !IsOpen(d))
        return fail();
    if (!dialog->InitValues() || !IsOpen(d))
        return fail();
    LayOut(d, -1);
    // A dialog closed during its layout has already left the list, so there is nothing to undo
    // here.
    if (!IsOpen(d))
        return nullptr;
    // Made active before the message goes out, so a handler that asks ActiveManager already gets
    // this dialog's plug-in id.
    ActivateDialog(d.get());
    BaseContainer result;
    dialog->Message(BaseContainer(DLGMSG_VISIBLE), result);
    return IsOpen(d) ? d.get() : nullptr;
}

// The active pointer is compared with the listed handles and not followed, since its dialog may
// have closed in the meantime. Without a match, or with no active dialog, the answer is 0.
Int32 HostUi::ActiveManager() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& d : m_dialogs)
        if (d.get() == m_activeDialog && d->open)
            return d->pluginId;
    return 0;
}

bool HostUi::MinimizeDialog(Int32 pluginId, bool minimized)
{
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindByPluginLocked(pluginId);
    }
    // The lock was released in between, so the overload looks the handle up again and answers
    // false if the dialog closed meanwhile.
    return d && MinimizeDialog(d.get(), minimized);
}

bool HostUi::MinimizeDialog(const HostDialogHandle* handle, bool minimized)
{
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindLocked(handle);
        if (!d || !d->open)
            return false;
        // Already in the wanted state: a success, but the dialog gets no second message.
        if (d->minimized == minimized)
            return true;
        d->minimized = minimized;
        // Minimizing the active dialog leaves none active. Bringing a dialog back through this
        // method does not activate it; DialogOpen does that.
        if (minimized && m_activeDialog == d.get())
            m_activeDialog = nullptr;
    }
    BaseContainer result;
    d->dialog->Message(BaseContainer(minimized ? DLGMSG_HIDDEN : DLGMSG_VISIBLE), result);
    return true;
}

bool HostUi::DialogGetState(HostDialogHandle* handle, Int32 state)
{
    if (state != DIALOGSTATE_SHOWN || !handle)
        return false;
    // Only the non-modal windows are minimised; embedded GUIs and modal dialogs are not asked.
    if (IsSubHandle(handle))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto d = FindLocked(handle);
    return d && d->open && !d->minimized;
}

void HostUi::ActivateDialog(const HostDialogHandle* handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_activeDialog = handle;
}

// Calls Init and then Sized on the areas of one gadget, or of the whole dialog when gadget is
// negative. It loops over a copy of the list but reads the size again before each call: if Init
// resizes the dialog from 800 x 600 to 400 x 300, Sized gets 400 x 300. An area dropped by an
// earlier callback is skipped.
void HostUi::LayOut(const std::shared_ptr<HostDialogHandle>& d, Int32 gadget)
{
    std::vector<UserAreaState> areas;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        areas = d->areas;
    }
    // Each step reads the area's current state: a callback may resize the dialog or drop an area.
    auto current = [&](HostUserArea* area, Int32& w, Int32& h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!d->open)
            return false;
        for (const UserAreaState& now : d->areas)
            if (now.area == area) {
                w = now.width;
                h = now.height;
                return true;
            }
        return false;
    };
    for (const UserAreaState& a : areas) {
        if (gadget >= 0 && a.gadget != gadget)
            continue;
        Int32 w = 0, h = 0;
        if (!current(a.area, w, h))
            continue;
        a.area->Init();
        if (current(a.area, w, h))
            a.area->Sized(w, h);
    }
}

// Asks the dialog, hides it, destroys its window and takes it off the list, in that order.
// AskClose answers true to refuse, which counts only when the host is not quitting. The result is
// false for a refusal and for a dialog that was not open.
bool HostUi::Close(const std::shared_ptr<HostDialogHandle>& d, bool quitting)
{
    if (!IsOpen(d))
        return false;
    HostDialog* dialog = d->dialog;
    // A quitting host asks too, but closes whatever the answer.
    if (dialog->AskClose() && !quitting)
        return false;
    // The dialog closed itself while it was asked. That counts as closed, and going on would send
    // it DLGMSG_HIDDEN once more.
    if (!IsOpen(d))
        return true;
    BaseContainer result;
    dialog->Message(BaseContainer(DLGMSG_HIDDEN), result);
    dialog->DestroyWindow();
    bool wasOpen = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The two calls above may have closed or forgotten the dialog. Only the call that turns
        // open to false detaches the handle, so the dialog is not touched again after someone else
        // did it.
        wasOpen = d->open;
        d->open = false;
        m_dialogs.erase(std::remove(m_dialogs.begin(), m_dialogs.end(), d), m_dialogs.end());
    }
    if (wasOpen)
        dialog->HostSetHandle(nullptr);
    return true;
}

bool HostUi::DialogClose(HostDialogHandle* handle)
{
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindLocked(handle);
    }
    // A handle not in the list gives a null pointer here, which Close answers with false.
    return Close(d, false);
}

// Unlike Close, this sends the dialog no question and no message and does not reset the handle it
// holds; it just removes the entry and marks it closed for those who still share it.
void HostUi::DialogForget(HostDialog* dialog)
{
    ForgetGadgetDialog(dialog);
    // Released after the lock: a dialog's gadgets free their plug-ins' GUIs, which call back.
    std::vector<std::shared_ptr<HostDialogHandle>> gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& d : m_dialogs)
        if (d->dialog == dialog) {
            d->open = false;
            gone.push_back(d);
        }
    m_dialogs.erase(std::remove_if(m_dialogs.begin(), m_dialogs.end(),
                                   [&](const auto& d) { return d->dialog == dialog; }),
                    m_dialogs.end());
}

void HostUi::DialogSetTitle(HostDialogHandle* handle, const HostString& title)
{
    // A sub handle is not looked up in m_dialogs, so its title is written directly.
    if (IsSubHandle(handle)) {
        handle->title = title.ToUtf8();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto d = FindLocked(handle))
        d->title = title.ToUtf8();
}

// An interval of 0 or less switches the timer off. The first tick comes one full interval from
// now, and setting the timer again restarts that interval. The loop is not woken, as it sleeps for
// kTick at most.
void HostUi::DialogSetTimer(HostDialogHandle* handle, Int32 milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto d = FindLocked(handle)) {
        d->timerMs = std::max<Int32>(milliseconds, 0);
        d->nextTimer = Clock::now() + std::chrono::milliseconds(d->timerMs);
    }
}

HostDialogHandle* HostUi::DialogOpenKind(HostDialog* dialog, Int32 kind, Int32 pluginId, Int32 x, Int32 y,
                                         Int32 width, Int32 height)
{
    // Filled in before DialogOpen sees the size, which would otherwise put in 800 x 600: a
    // floating dialog asked with width 0 gets DIALOG_FLOATING_DEFAULT_SIZE, another kind gets 800.
    if (kind == DIALOG_FLOATING) {
        width = width > 0 ? width : DIALOG_FLOATING_DEFAULT_SIZE;
        height = height > 0 ? height : DIALOG_FLOATING_DEFAULT_SIZE;
    }
    // The host places a dialog asked at -1.
    HostDialogHandle* h = DialogOpen(dialog, pluginId, x < 0 ? 0 : x, y < 0 ? 0 : y, width, height);
    // The kind is set after DialogOpen returns, so callbacks that run during the opening don't see
    // it yet. For a dialog that was already open the kind is replaced while its size and position
    // stay.
    if (h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        h->kind = kind;
    }
    return h;
}

HostDialogHandle* HostUi::DialogRestoreLayout(HostDialog* dialog, Int32 pluginId, const HostDialogLayout& layout)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Noted before the opening, so the id stays on record even if the dialog then fails to
        // open.
        m_restoredLayouts.push_back(pluginId);
    }
    return DialogOpenKind(dialog, layout.kind, pluginId, layout.x, layout.y, layout.width, layout.height);
}

bool HostUi::DialogMenu(HostDialogHandle* handle, bool finish)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto d = FindLocked(handle);
    if (!d)
        return false;
    // Finishing freezes the bar: DialogMenuEntry then accepts nothing but DIALOGMENU_INIT. The
    // other branch empties the menu and opens it for a new build.
    if (finish) {
        d->menuFinished = true;
        d->menuPath.clear();
    } else {
        ++d->menuFlushes;
        d->menuFinished = false;
        d->menu.clear();
        d->menuPath.clear();
    }
    return true;
}

namespace {

// Searches depth first and returns the first match in menu order. The pointer leads into the
// vectors, so it must not outlive the lock or an added entry.
MenuEntry* FindMenuItem(std::vector<MenuEntry>& items, Int32 id)
{
    for (MenuEntry& e : items) {
        if (e.id == id && !e.separator)
            return &e;
        if (MenuEntry* f = FindMenuItem(e.items, id))
            return f;
    }
    return nullptr;
}

} // namespace

bool HostUi::DialogMenuEntry(HostDialogHandle* handle, Int32 op, Int32 id, const HostString& text, Int32 state)
{
    // The registration is copied before the lock: the runtime resets this model under its own
    // lock, so that lock is never taken with this one held.
    const std::string commandName = op == DIALOGMENU_COMMAND && id > 0 ? CommandName(id) : std::string();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto d = FindLocked(handle);
    if (!d)
        return false;
    if (op == DIALOGMENU_INIT) {
        // States change also once the bar is finished (radio items follow the choice).
        MenuEntry* item = id > 0 ? FindMenuItem(d->menu, id) : nullptr;
        if (!item)
            return false;
        item->enabled = (state & DIALOGMENU_ENABLED) != 0;
        item->checked = (state & DIALOGMENU_CHECKED) != 0;
        return true;
    }
    if (d->menuFinished)
        return false;
    // The path holds indexes rather than pointers, because push_back may move the entries. With
    // path {1, 0} the walk goes to the second entry of the bar, then to its first entry, and new
    // items are added below that one.
    std::vector<MenuEntry>* level = &d->menu;
    for (size_t i : d->menuPath)
        level = &(*level)[i].items;
    switch (op) {
    case DIALOGMENU_SUBBEGIN: {
        MenuEntry sub;
        sub.text = text.ToUtf8();
        level->push_back(sub);
        // The new submenu is the last entry of its level: if two were there before, it gets index
        // 2, and what follows goes into it until DIALOGMENU_SUBEND.
        d->menuPath.push_back(level->size() - 1);
        return true;
    }
    case DIALOGMENU_SUBEND:
        // An end without an open submenu is refused; pop_back on an empty path would be undefined.
        if (d->menuPath.empty())
            return false;
        d->menuPath.pop_back();
        return true;
    case DIALOGMENU_STRING: {
        if (id <= 0)
            return false;
        MenuEntry item;
        item.id = id;
        item.text = text.ToUtf8();
        level->push_back(item);
        return true;
    }
    case DIALOGMENU_COMMAND: {
        if (id <= 0)
            return false;
        MenuEntry item;
        item.id = id;
        item.command = true;
        // A copy of the name as it is now; a later registration under this id does not change the
        // entry.
        item.text = commandName;
        level->push_back(item);
        return true;
    }
    case DIALOGMENU_SEPARATOR: {
        MenuEntry line;
        line.separator = true;
        level->push_back(line);
        return true;
    }
    default: return false;
    }
}

bool HostUi::DialogAddUserArea(HostDialogHandle* handle, Int32 gadgetId, HostUserArea* area)
{
    if (!area)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto d = FindLocked(handle);
    if (!d)
        return false;
    auto& areas = d->areas;
    // Keeps one area per gadget and one gadget per area. If A sits at gadget 3 and B at gadget 5,
    // adding A at 5 removes both entries before the new one goes in.
    areas.erase(std::remove_if(areas.begin(), areas.end(),
                               [&](const UserAreaState& a) { return a.area == area || a.gadget == gadgetId; }),
                areas.end());
    // The gadget fills the dialog.
    UserAreaState state;
    state.gadget = gadgetId;
    state.area = area;
    state.width = d->width;
    state.height = d->height;
    areas.push_back(state);
    return true;
}

bool HostUi::DialogCommand(HostDialogHandle* handle, Int32 command, Int32 gadgetId)
{
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindLocked(handle);
        if (!d || command != DLGCMD_LAYOUTUSERAREA)
            return false;
        // Gadget 0 stands for the whole dialog: every user area in it.
        if (gadgetId != 0 && std::none_of(d->areas.begin(), d->areas.end(),
                                          [&](const UserAreaState& a) { return a.gadget == gadgetId; }))
            return false;
    }
    // At once, on the calling thread: the dialog relies on the area being laid out on return.
    LayOut(d, gadgetId == 0 ? -1 : gadgetId);
    // Says that the command was accepted, even if a callback closed the dialog during the layout.
    return true;
}

// Lets a receiver drop repeats of a change. The caller keeps lastId between calls: serial 7 twice
// in a row gives true and then false, while 7, 8, 7 counts as new three times because just the
// last serial is remembered. Without lastId the answer is true each time.
bool HostUi::CheckCoreMessage(const BaseContainer& msg, Int32* lastId)
{
    // A message without a serial cannot be told from another: always new.
    if (!msg.Has(COREMSG_CHANGESERIAL))
        return true;
    const Int32 serial = msg.GetInt32(COREMSG_CHANGESERIAL);
    if (lastId && *lastId == serial)
        return false;
    if (lastId)
        *lastId = serial;
    return true;
}

// --- user areas ---

void* HostUi::UserAreaNativeWindow(const HostUserArea* area)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = 0;
    auto d = FindAreaLocked(area, i);
    // Areas of the same dialog get the same address, a field inside the dialog's handle. It is
    // valid only as long as that handle lives.
    return d ? &d->nativeWindow : nullptr;
}

bool HostUi::UserAreaGeometry(const HostUserArea* area, Int32& x, Int32& y, Int32& width, Int32& height)
{
    if (IsGadgetArea(area))
        return UserAreaRect(const_cast<HostUserArea*>(area), x, y, width, height);
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = 0;
    auto d = FindAreaLocked(area, i);
    // An area that is not in a dialog's list leaves the four outputs as they were.
    if (!d)
        return false;
    const UserAreaState& a = d->areas[i];
    x = a.x;
    y = a.y;
    width = a.width;
    height = a.height;
    return true;
}

double HostUi::UserAreaPixelRatio(const HostUserArea* area)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = 0;
    // The ratio is shared by the whole interface; 0.0 tells the caller that the area is not in a
    // dialog's list.
    return FindAreaLocked(area, i) ? m_pixelRatio : 0.0;
}

void HostUi::UserAreaRedraw(HostUserArea* area)
{
    // A gadget's area draws at once, so its display list follows every redraw.
    if (IsGadgetArea(area)) {
        DrawUserArea(area);
        return;
    }
    // An area listed in a dialog is not drawn here; the request is just counted.
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = 0;
    if (auto d = FindAreaLocked(area, i))
        ++d->areas[i].redraws;
}

void HostUi::UserAreaSetMousePointer(HostUserArea* area, Int32 pointer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = 0;
    if (auto d = FindAreaLocked(area, i))
        d->areas[i].pointer = pointer;
}

// After this, a LayOut in progress no longer finds the area and skips its remaining calls to it.
void HostUi::UserAreaForget(HostUserArea* area)
{
    ForgetGadgetArea(area);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& d : m_dialogs)
        d->areas.erase(std::remove_if(d->areas.begin(), d->areas.end(),
                                      [&](const UserAreaState& a) { return a.area == area; }),
                       d->areas.end());
}

// --- events and the main loop ---

void HostUi::SpecialEventAdd(Int32 id, Int64 value)
{
    {
        // The inner block ends before the notify, so the thread that wakes up does not run
        // straight into a held lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({Kind::Custom, id, value, nullptr});
    }
    m_wake.notify_all();
}

// Joins changes: while one change message waits in the queue, further calls add nothing, so ten
// edits in a row reach the receivers as one message.
void HostUi::QueueDocumentChange()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_changeQueued)
            return;
        m_changeQueued = true;
        m_queue.push_back({Kind::DocumentChange, COREMSG_DOCUMENTCHANGED, 0, nullptr});
    }
    m_wake.notify_all();
}

// The call runs later, inside ProcessMessages on the main thread, in its turn in the queue. An
// empty function is dropped here because calling it there would throw.
void HostUi::QueueMainThreadCall(std::function<void()> call)
{
    if (!call)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({Kind::Call, 0, 0, nullptr, 0, std::move(call)});
    }
    m_wake.notify_all();
}

void HostUi::QueuePostedEvent(Int32 id)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({Kind::Posted, id, 0, nullptr});
    }
    m_wake.notify_all();
}

// Takes just the posted events out of turn and delivers them on the calling thread, without
// running the hooks. Both groups keep their order: from C1, P1, C2, P2 it delivers P1 and P2 and
// leaves C1 and C2 queued.
void HostUi::DeliverPostedEvents()
{
    std::vector<Message> posted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto keep = std::stable_partition(m_queue.begin(), m_queue.end(),
                                          [](const Message& m) { return m.kind != Kind::Posted; });
        posted.assign(keep, m_queue.end());
        m_queue.erase(keep, m_queue.end());
    }
    for (const Message& m : posted)
        Deliver(m);
}

bool HostUi::AddMessageHook(MessageHook hook, void* userData)
{
    if (!hook)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pair of function and user data identifies a hook, so one function can be added several
    // times with different data.
    if (std::find(m_hooks.begin(), m_hooks.end(), std::make_pair(hook, userData)) != m_hooks.end())
        return false;
    m_hooks.emplace_back(hook, userData);
    return true;
}

void HostUi::RemoveMessageHook(MessageHook hook, void* userData)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks.erase(std::remove(m_hooks.begin(), m_hooks.end(), std::make_pair(hook, userData)), m_hooks.end());
}

size_t HostUi::MessageHookCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hooks.size();
}

size_t HostUi::QueuedMessageCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void HostUi::SetMainThread()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mainThread = std::this_thread::get_id();
}

// False on each thread as long as none is recorded, since a default thread id equals no running
// thread.
bool HostUi::IsMainThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mainThread == std::this_thread::get_id();
}

// Runs over a copy without the lock, so hooks may add or remove hooks. One added during the round
// waits for the next round, and one removed is skipped by the check before its call.
void HostUi::CallHooks()
{
    std::vector<std::pair<MessageHook, void*>> hooks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hooks = m_hooks;
        m_lastHookCall = Clock::now();
    }
    for (const auto& [hook, userData] : hooks) {
        // A hook may remove another one.
        bool still = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            still = std::find(m_hooks.begin(), m_hooks.end(), std::make_pair(hook, userData)) != m_hooks.end();
        }
        if (still)
            hook(userData);
    }
}

void HostUi::CoreMessageToDialogs(Int32 id, const BaseContainer& msg)
{
    for (const auto& d : OpenSnapshot())
        if (IsOpen(d)) {
            d->dialog->CoreMessage(id, msg);
            // CoreMessage may have closed the dialog, and then its embedded GUIs are not called
            // either.
            if (IsOpen(d))
                CoreMessageToGuis(d.get(), id, msg);
        }
}

// Runs one message on the calling thread with the lock free; the cases that touch shared fields
// take it for that step alone.
void HostUi::Deliver(const Message& m)
{
    switch (m.kind) {
    case Kind::Custom: {
        BaseContainer msg(m.id);
        // The value goes out under two keys, so receivers may read either one.
        msg.SetInt64(COREMSG_EVENTVALUE, m.value);
        msg.SetInt64(COREMSG_EVENTVALUE1, m.value);
        msg.SetInt64(COREMSG_EVENTVALUE2, m.value2);
        CoreMessageToDialogs(m.id, msg);
        m_host.SendMessagePluginsCoreMessage(m.id, msg);
        break;
    }
    case Kind::Posted:
        // Posted events go to the message plug-ins and not to the dialogs, and they carry no
        // value.
        m_host.SendMessagePluginsCoreMessage(m.id, BaseContainer(m.id));
        break;
    case Kind::Timer:
        // The dialog may have closed after its tick was taken. The message shares ownership of the
        // handle, so asking is still valid.
        if (IsOpen(m.dialog)) {
            m.dialog->dialog->Timer(BaseContainer());
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m.dialog->timerTicks;
        }
        break;
    case Kind::Call:
        m.call();
        break;
    case Kind::DocumentChange:
        {
            // Cleared before the message goes out: a change made by one of the receivers is then
            // queued as a new message instead of being swallowed.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_changeQueued = false;
        }
        SendDocumentChanged();
        break;
    }
}

// Delivers what is queued and due at this moment and returns how many messages and plug-in timers
// that was. RunMainLoopUntil takes 0 as the sign that it may sleep, and hooks or host callbacks
// alone do not count.
size_t HostUi::ProcessMessages()
{
    std::vector<Message> taken;
    bool tick = false;
    bool callbackTick = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mainThread == std::thread::id())
            m_mainThread = std::this_thread::get_id();
        // Other threads, and any call while the loop is blocked, leave the queue untouched.
        if (m_mainThread != std::this_thread::get_id() || m_blocked.load())
            return 0;
        // Emptied in one go: messages added during delivery wait for the next call, so a handler
        // that keeps posting cannot hold this one forever.
        taken.assign(m_queue.begin(), m_queue.end());
        m_queue.clear();
        const auto now = Clock::now();
        for (const auto& d : m_dialogs)
            if (d->timerMs > 0 && now >= d->nextTimer) {
                // Counted from now and not from the missed time, so lost ticks are not made up. A
                // 100 ms timer started at 0 and first looked at after 350 ms ticks once and is
                // next due at 450.
                d->nextTimer = now + std::chrono::milliseconds(d->timerMs);
                taken.push_back({Kind::Timer, 0, 0, d});
            }
        // This tick is for idle rounds. When messages were taken, the hooks run before each of
        // them instead, so three messages mean three rounds.
        tick = taken.empty() && !m_hooks.empty() && now - m_lastHookCall >= kTick;
        callbackTick = m_host.HasHostCallbacks() && now - m_lastCallbackTick >= kTick;
        if (callbackTick)
            m_lastCallbackTick = now;
    }
    for (const Message& m : taken) {
        CallHooks();
        Deliver(m);
    }
    if (tick)
        CallHooks();
    if (callbackTick)
        m_host.CallHostCallbacks(HOSTCALLBACK_TICK);
    // The counter is read before and after, so the difference is the number of plug-in timer ticks
    // in this call.
    const Int64 ticks = m_host.MessageTimerTicks();
    m_host.RunMessagePluginTimers();
    return taken.size() + size_t(m_host.MessageTimerTicks() - ticks);
}

// Returns true as soon as done answers true and false once the time is up; a negative timeout has
// no end. Without done it runs until the deadline, so a negative timeout then does not return.
bool HostUi::RunMainLoopUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    const bool forever = timeoutSeconds < 0;
    const auto deadline = Clock::now() + WaitDuration(forever ? 0.0 : timeoutSeconds);
    for (;;) {
        // Asked before the deadline is checked, so a timeout of 0 still succeeds if the condition
        // already holds. If it does not, that call returns without processing a message.
        if (done && done())
            return true;
        if (!forever && Clock::now() >= deadline)
            return false;
        if (ProcessMessages() != 0)
            continue;
        // Idle: sleep until a message arrives, a timer is due or the next tick.
        std::unique_lock<std::mutex> lock(m_mutex);
        // The tick limits the sleep because done may turn true, or a hook fall due, without anyone
        // notifying m_wake.
        auto wake = Clock::now() + kTick;
        for (const auto& d : m_dialogs)
            if (d->timerMs > 0)
                wake = std::min(wake, d->nextTimer);
        if (!forever)
            wake = std::min(wake, deadline);
        // A blocked queue must not end the wait: ProcessMessages would return 0 with the messages
        // still in place, and the loop would spin without sleeping.
        m_wake.wait_until(lock, wake, [&] { return !m_queue.empty() && !m_blocked.load(); });
    }
}

// --- test steering of dialogs ---

namespace {

// Copies the fields while the caller holds the lock. The handle and nativeWindow pointers still
// lead into the live handle, and the copy does not keep it alive.
DialogState StateOf(const HostDialogHandle& d)
{
    DialogState s;
    s.pluginId = d.pluginId;
    s.dialog = d.dialog;
    s.handle = const_cast<HostDialogHandle*>(&d);
    s.title = d.title;
    s.x = d.x;
    s.y = d.y;
    s.width = d.width;
    s.height = d.height;
    s.timerMs = d.timerMs;
    s.timerTicks = d.timerTicks;
    s.menuFlushes = d.menuFlushes;
    s.menuFinished = d.menuFinished;
    s.nativeWindow = const_cast<char*>(&d.nativeWindow);
    s.areas = d.areas;
    return s;
}

} // namespace

bool HostUi::FindDialog(Int32 pluginId, DialogState& state) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto d = FindByPluginLocked(pluginId);
    if (!d)
        return false;
    state = StateOf(*d);
    return true;
}

std::vector<DialogState> HostUi::OpenDialogs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<DialogState> out;
    for (const auto& d : m_dialogs)
        out.push_back(StateOf(*d));
    return out;
}

bool HostUi::SendDialogMessage(Int32 pluginId, const BaseContainer& msg, BaseContainer* result)
{
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindByPluginLocked(pluginId);
    }
    if (!d)
        return false;
    BaseContainer local;
    // Goes straight to the dialog on the calling thread, past the queue and the hooks. A caller
    // that wants no answer passes null, and the answer lands in the local container.
    d->dialog->Message(msg, result ? *result : local);
    return true;
}

bool HostUi::SendUserAreaMessage(Int32 pluginId, const BaseContainer& msg, Int32 gadget, BaseContainer* result)
{
    HostUserArea* area = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto d = FindByPluginLocked(pluginId);
        if (!d)
            return false;
        // A negative gadget picks the first area in the list. The call itself comes after the lock
        // is released.
        for (const UserAreaState& a : d->areas)
            if (gadget < 0 || a.gadget == gadget) {
                area = a.area;
                break;
            }
    }
    if (!area)
        return false;
    BaseContainer local;
    area->Message(msg, result ? *result : local);
    return true;
}

bool HostUi::ResizeDialog(Int32 pluginId, Int32 width, Int32 height)
{
    if (width <= 0 || height <= 0)
        return false;
    std::vector<HostUserArea*> areas;
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindByPluginLocked(pluginId);
        if (!d)
            return false;
        // The new size is recorded for the dialog and its areas before the first Sized call, so a
        // callback that asks UserAreaGeometry already gets it.
        d->width = width;
        d->height = height;
        for (UserAreaState& a : d->areas) {
            a.width = width;
            a.height = height;
            areas.push_back(a.area);
        }
    }
    for (HostUserArea* area : areas)
        if (IsOpen(d))
            area->Sized(width, height);
    return true;
}

bool HostUi::CloseDialog(Int32 pluginId)
{
    std::shared_ptr<HostDialogHandle> d;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        d = FindByPluginLocked(pluginId);
    }
    return Close(d, false);
}

void HostUi::CloseAllDialogs()
{
    // Works on a copy, since Close erases from the list, and goes from the newest dialog to the
    // oldest. A refusal in AskClose does not stop it.
    auto open = OpenSnapshot();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        Close(*it, true);
}

// A negative serial draws the next number, 1 for the first after Reset. A given serial is sent as
// it is and does not move the counter, so sending 5 twice gives receivers a repeat that
// CheckCoreMessage recognizes.
Int32 HostUi::SendDocumentChanged(Int32 serial)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (serial < 0)
            serial = ++m_changeSerial;
    }
    BaseContainer msg(COREMSG_DOCUMENTCHANGED);
    msg.SetInt32(COREMSG_CHANGESERIAL, serial);
    msg.SetInt32(COREMSG_UNIQUEID, serial);
    CoreMessageToDialogs(COREMSG_DOCUMENTCHANGED, msg);
    m_host.SendMessagePluginsCoreMessage(COREMSG_DOCUMENTCHANGED, msg);
    return serial;
}

void HostUi::SendTimeChanged()
{
    const BaseContainer msg(COREMSG_TIMECHANGED);
    CoreMessageToDialogs(COREMSG_TIMECHANGED, msg);
    m_host.SendMessagePluginsCoreMessage(COREMSG_TIMECHANGED, msg);
}

void HostUi::SetPixelRatio(double ratio)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pixelRatio = ratio;
}

// --- condition variables ---

HostConditionHandle* HostUi::ConditionNew()
{
    auto c = std::make_shared<HostConditionHandle>();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map owns the condition, and the raw pointer handed out serves as its key.
    m_conditions[c.get()] = c;
    return c.get();
}

// Gives the caller a share of the condition, so ConditionFree during a wait cannot destroy the
// mutex in use. An unknown handle is not followed and gives null.
std::shared_ptr<HostConditionHandle> HostUi::FindCondition(HostConditionHandle* handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_conditions.find(handle);
    return it == m_conditions.end() ? nullptr : it->second;
}

void HostUi::ConditionFree(HostConditionHandle* handle)
{
    // Declared outside the block so that, if this is the last owner, the condition is destroyed
    // after the lock is released.
    std::shared_ptr<HostConditionHandle> c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_conditions.find(handle);
        if (it == m_conditions.end())
            return;
        c = it->second;
        m_conditions.erase(it);
    }
    // Waiters still inside keep it alive and time out.
}

// Takes back an earlier Set, so waiters need a new one. A count below 1 is taken as 1. After Arm
// with 2 and one Set, two waits succeed and a third runs into its timeout.
void HostUi::ConditionArm(HostConditionHandle* handle, Int32 count)
{
    if (auto c = FindCondition(handle)) {
        std::lock_guard<std::mutex> lock(c->mutex);
        c->passes = std::max<Int32>(count, 1);
        c->set = false;
    }
}

void HostUi::ConditionSet(HostConditionHandle* handle)
{
    if (auto c = FindCondition(handle)) {
        {
            std::lock_guard<std::mutex> lock(c->mutex);
            // Once its waiters passed it stays unset until armed again.
            if (c->passes <= 0)
                return;
            // The flag stays up, so a waiter that arrives after the Set passes at once while
            // passes are left.
            c->set = true;
        }
        // Wakes all the waiters because more than one may pass; those that find no pass left go
        // back to waiting.
        c->changed.notify_all();
    }
}

bool HostUi::ConditionWait(HostConditionHandle* handle, double seconds)
{
    auto c = FindCondition(handle);
    if (!c)
        return false;
    std::unique_lock<std::mutex> lock(c->mutex);
    // The test is repeated after each wake, which covers spurious wakes and passes taken by a
    // faster waiter. With 0 seconds this just polls.
    if (!c->changed.wait_for(lock, WaitDuration(seconds), [&] { return c->set && c->passes > 0; }))
        return false;
    // The last pass shuts the gate, and passes stays 0 until ConditionArm, which makes
    // ConditionSet do nothing until then.
    if (--c->passes == 0)
        c->set = false;
    return true;
}

// --- configuration values and colours ---

bool HostUi::RegisterConfigBool(const char* name, bool defaultValue, const char* help)
{
    if (!name || !*name)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto [it, made] = m_config.try_emplace(name);
    // A second registration is refused and leaves the value and help text of the first in place.
    if (it->second.registered)
        return false;
    // A value set before registration wins over the default: after SetConfigBool("a", true),
    // registering "a" with false leaves it true.
    if (made)
        it->second.value = defaultValue;
    it->second.registered = true;
    it->second.help = help ? help : "";
    return true;
}

bool HostUi::GetConfigBool(const char* name)
{
    if (!name)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_config.find(name);
    // A value that was set but not registered reads as false until RegisterConfigBool is called.
    return it != m_config.end() && it->second.registered && it->second.value;
}

void HostUi::SetConfigBool(const std::string& name, bool value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_config[name].value = value;
}

bool HostUi::IsConfigRegistered(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_config.find(name);
    return it != m_config.end() && it->second.registered;
}

void HostUi::SetInterfaceColor(Int32 id, const Vector& color)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_colors[id] = color;
}

bool HostUi::SteeredInterfaceColor(Int32 id, Vector& color) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_colors.find(id);
    // False leaves color untouched and tells the caller that no color was set for this id.
    if (it == m_colors.end())
        return false;
    color = it->second;
    return true;
}

// --- document renders ---

Int32 HostUi::RenderDocument(HostDocument* doc, const BaseContainer& renderSettings, HostBitmap* bitmap, Int32 flags,
                             HostThreadHandle* thread)
{
    auto* document = dynamic_cast<Document*>(doc);
    // The cast gives null both for a null doc and for a document of another class, so both end
    // here.
    if (!document)
        return 10;
    return RenderDocumentFromThread(m_host, *document, renderSettings, bitmap, flags, thread);
}

// --- the runtime's switch ---

void HostRuntime::SetUiServices(bool on)
{
    m_uiServices.store(on);
}

// Reaches the model even while the services are switched off; Ui is the one that respects the
// switch.
HostUi& HostRuntime::UiModel()
{
    return *m_ui;
}

// The switch is read on each call. Turning it off hides the services from new callers but keeps
// dialogs, queue and settings, which are there again once it is on.
HostUiServices* HostRuntime::Ui()
{
    return m_uiServices.load() ? m_ui.get() : nullptr;
}

} // namespace kxhost
