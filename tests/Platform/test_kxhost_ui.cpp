// The host's interface services without a screen: dialogs and user areas, custom events through
// the main loop and its hooks, condition variables, configuration values and interface colours.
#include <gtest/gtest.h>

#include <kx/dialog.h>
#include <kx/plugins.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tests that open a second dialog use offsets from this id, so the ids do not meet.
constexpr Int32 kDialogId = 1234501;
constexpr Int32 kMessagePluginId = 1234502;
constexpr Int32 kGadget = 1000;
constexpr Int32 kEvent = 1038667;

// Turns a message id into its four characters, from the highest byte to the lowest, so the logs
// can be compared as text: 0x76697354 gives "visT".
std::string FourCC(Int32 id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((UInt32(id) >> shift) & 0xff);
    return s;
}

// Writes into the log of its dialog rather than one of its own, so the order between area calls
// and dialog calls can be checked.
class RecordingArea : public HostUserArea {
public:
    explicit RecordingArea(std::vector<std::string>& log) : m_log(log) {}
    bool Init() override
    {
        m_log.push_back("area Init");
        return true;
    }
    void Sized(Int32 width, Int32 height) override
    {
        m_log.push_back("area Sized " + std::to_string(width) + "x" + std::to_string(height));
    }
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override
    {
        m_log.push_back("area " + FourCC(msg.GetId()));
        // Only the cursor message sets a pointer, so the recorded pointer shows that this message
        // reached the area.
        if (msg.GetId() == DLGMSG_CURSORINFO)
            SetMousePointer(MOUSEPOINTER_NORMAL);
        return HostUserArea::Message(msg, result);
    }

private:
    std::vector<std::string>& m_log;
};

class RecordingDialog : public HostAsyncDialog {
public:
    // Declared before the area, which keeps a reference to it, so it is built first and destroyed
    // last.
    std::vector<std::string> log;
    RecordingArea area{log};
    // The answer of AskClose: true refuses the closing.
    bool keepOpen = false;
    bool layoutFails = false;
    std::atomic<int> timerCalls{0};
    // The serial of the last document change heard. CheckCoreMessage compares a message with it
    // and brings it up to date.
    Int32 lastChangeId = -1;
    HostCondition* setOnEvent = nullptr; // set by the custom event, as a frame begin is

    bool CreateLayout() override
    {
        log.push_back("CreateLayout");
        SetTitle(HostString("Recorder"));
        MenuFlushAll();
        MenuFinished();
        // With layoutFails set the area is not added at all, so nothing of it can show up in the
        // log afterwards.
        return !layoutFails && AddUserArea(kGadget, area);
    }
    bool InitValues() override
    {
        log.push_back("InitValues");
        return true;
    }
    bool CoreMessage(Int32 id, const BaseContainer& msg) override
    {
        // The check changes lastChangeId, so it has to be made exactly once for a message; a
        // second call would report a repeat.
        if (id == COREMSG_DOCUMENTCHANGED)
            log.push_back(CheckCoreMessage(msg, &lastChangeId) ? "change new" : "change repeated");
        else if (id == COREMSG_TIMECHANGED)
            log.push_back("time changed");
        else
            log.push_back("core " + std::to_string(id) + " " + std::to_string(msg.GetInt64(COREMSG_EVENTVALUE)));
        // Releases the waiting worker from the thread that handles messages, which is what makes
        // the worker depend on a running main loop.
        if (id == kEvent && setOnEvent)
            setOnEvent->Set();
        return HostAsyncDialog::CoreMessage(id, msg);
    }
    bool AskClose() override
    {
        log.push_back("AskClose");
        return keepOpen;
    }
    // Counted instead of logged, so ticks do not disturb the tests that compare the whole log.
    void Timer(const BaseContainer&) override { ++timerCalls; }
    void DestroyWindow() override { log.push_back("DestroyWindow"); }
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override
    {
        log.push_back("Message " + FourCC(msg.GetId()));
        return HostAsyncDialog::Message(msg, result);
    }
};

// The host creates the plug-in through its allocator and the tests hold no pointer to it, so its
// log is kept here. It outlives a single test, which is why SetUp clears it.
std::vector<std::pair<Int32, Int64>>& MessagePluginLog()
{
    static std::vector<std::pair<Int32, Int64>> log;
    return log;
}

class RecordingMessagePlugin : public MessageData {
public:
    bool CoreMessage(Int32 id, const BaseContainer& msg) override
    {
        // The default of -1 marks a message that carries no event value.
        MessagePluginLog().emplace_back(id, msg.GetInt64(COREMSG_EVENTVALUE, -1));
        return true;
    }
};

// A hook is known by its function and data pointer together: adding the same pair a second time is
// refused, and removing needs the same pair.
std::atomic<int> g_hookCalls{0};
void CountingHook(void*) { ++g_hookCalls; }

class KxhostUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        kx::AttachHost(host().Table());
        // A reset turns the interface services off, so this has to come after it; without them no
        // dialog opens.
        host().SetUiServices(true);
        MessagePluginLog().clear();
        g_hookCalls = 0;
    }
    void TearDown() override
    {
        ui().CloseAllDialogs();
        host().Reset();
    }
    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }
    static kxhost::HostUi& ui() { return host().UiModel(); }

    static void RegisterMessagePlugin()
    {
        PluginRegistration reg;
        reg.kind = PluginKind::MessagePlugin;
        reg.id = kMessagePluginId;
        reg.name = HostString("recorder");
        // The lambda captures nothing and so converts to the plain function pointer the
        // registration takes.
        reg.allocator = []() -> PluginData* { return new RecordingMessagePlugin; };
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }
    // Reports a dialog that is not found as a failed expectation and returns a default state,
    // because a fatal assertion cannot be used in a function that returns a value.
    static kxhost::DialogState State()
    {
        kxhost::DialogState s;
        EXPECT_TRUE(ui().FindDialog(kDialogId, s));
        return s;
    }
};

using Log = std::vector<std::string>;

// The area is initialised and sized before the dialog hears that it is visible, so it can rely on
// its size in its first message. Closing asks first, then hides, then destroys.
TEST_F(KxhostUi, OpeningLaysTheAreaOutBeforeTheDialogIsShownAndClosingEndsIt)
{
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_EQ(dialog.log, (Log{"CreateLayout", "InitValues", "area Init", "area Sized 640x480", "Message visT"}));
    kxhost::DialogState s = State();
    EXPECT_EQ(s.handle, dialog.Handle());
    EXPECT_EQ(s.title, "Recorder");
    EXPECT_TRUE(s.menuFinished);
    ASSERT_EQ(s.areas.size(), 1u);
    // Start at -1, so the position 0, 0 has to come from the call.
    Int32 x = -1, y = -1;
    EXPECT_TRUE(dialog.area.GetPosition(x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(0, 0));
    EXPECT_EQ(dialog.area.GetWidth(), 640);
    EXPECT_EQ(dialog.area.GetHeight(), 480);
    EXPECT_NE(dialog.area.GetNativeWindow(), nullptr);
    // The area reports the window of the dialog it sits in, not one of its own.
    EXPECT_EQ(dialog.area.GetNativeWindow(), s.nativeWindow);

    // An open dialog opens once.
    dialog.log.clear();
    EXPECT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_TRUE(dialog.log.empty());
    EXPECT_EQ(ui().OpenDialogs().size(), 1u);

    // Closing also detaches the area, which is left without a window and with a width of 0.
    EXPECT_TRUE(dialog.Close());
    EXPECT_EQ(dialog.log, (Log{"AskClose", "Message visF", "DestroyWindow"}));
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_TRUE(ui().OpenDialogs().empty());
    EXPECT_EQ(dialog.area.GetNativeWindow(), nullptr);
    EXPECT_EQ(dialog.area.GetWidth(), 0);

    // Reopening runs the whole sequence again; without a size the dialog gets the default one.
    dialog.log.clear();
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 0, 0));
    EXPECT_EQ(dialog.log, (Log{"CreateLayout", "InitValues", "area Init", "area Sized 800x600", "Message visT"}));
}

// The user minimises a dialog: it hears so, is no longer shown or the manager worked in, and
// opening it again puts it back in front.
TEST_F(KxhostUi, AMinimisedDialogIsNotShownUntilItIsOpenedAgain)
{
    RecordingDialog dialog, other;
    EXPECT_FALSE(dialog.GetState(DIALOGSTATE_SHOWN));
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    ASSERT_TRUE(other.Open(kDialogId + 1, -1, -1, 320, 240));
    EXPECT_TRUE(dialog.GetState(DIALOGSTATE_SHOWN));
    // A state the host does not know is answered with false, even for a dialog that is shown.
    EXPECT_FALSE(dialog.GetState(DIALOGSTATE_SHOWN + 1));
    // The dialog opened last is the active one.
    EXPECT_EQ(ui().ActiveManager(), kDialogId + 1);

    // Opening an open dialog brings it to the front.
    dialog.log.clear();
    EXPECT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_TRUE(dialog.log.empty());
    EXPECT_EQ(ui().ActiveManager(), kDialogId);

    // The minimised dialog stays open. The active manager becomes 0 and does not pass to the other
    // dialog, although that one is still shown.
    ASSERT_TRUE(ui().MinimizeDialog(kDialogId, true));
    EXPECT_EQ(dialog.log, (Log{"Message visF"}));
    EXPECT_FALSE(dialog.GetState(DIALOGSTATE_SHOWN));
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_EQ(ui().ActiveManager(), 0);
    EXPECT_TRUE(other.GetState(DIALOGSTATE_SHOWN));

    dialog.log.clear();
    EXPECT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    // Only the visibility message arrives. The layout is kept while a dialog is minimised, unlike
    // after closing, when opening builds it again.
    EXPECT_EQ(dialog.log, (Log{"Message visT"}));
    EXPECT_TRUE(dialog.GetState(DIALOGSTATE_SHOWN));
    EXPECT_EQ(ui().ActiveManager(), kDialogId);

    EXPECT_TRUE(dialog.Close());
    EXPECT_FALSE(dialog.GetState(DIALOGSTATE_SHOWN));
    EXPECT_FALSE(ui().MinimizeDialog(kDialogId, true));
}

// A dialog with a menu bar of a sub-menu in a sub-menu and a separator; its menu choices.
class MenuDialog : public HostAsyncDialog {
public:
    std::vector<Int32> commands;
    bool CreateLayout() override
    {
        MenuFlushAll();
        MenuSubBegin(HostString("File"));
        MenuAddString(1001, HostString("Open"));
        MenuAddSeparator();
        MenuSubBegin(HostString("Recent"));
        MenuAddString(1002, HostString("a.kxd"));
        // Each end closes the innermost open sub-menu: this one Recent, the next one File.
        MenuSubEnd();
        MenuSubEnd();
        // No entry without an id, no end without a sub-menu.
        built = !MenuAddString(0, HostString("none")) && !MenuSubEnd();
        MenuFinished();
        return true;
    }
    bool Command(Int32 id, const BaseContainer&) override
    {
        commands.push_back(id);
        return true;
    }
    // Result of the refusals tried in CreateLayout. They are tried there because the bar has to be
    // unfinished and with no sub-menu left open.
    bool built = false;
};

TEST_F(KxhostUi, DialogMenusNestTakeStatesByIdAndOnlyEnabledEntriesAreChosen)
{
    MenuDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 300, 200));
    EXPECT_TRUE(dialog.built);
    const kxhost::DialogRef ref{dialog.Handle()};
    // A copy of the bar as it is now; later state changes appear only after it is fetched again.
    std::vector<kxhost::MenuEntry> bar = ref.Menu();
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0].text, "File");
    // The separator counts as an entry: Open is at 0, the separator at 1 and the sub-menu Recent
    // at 2.
    ASSERT_EQ(bar[0].items.size(), 3u);
    EXPECT_EQ(bar[0].items[0].id, 1001);
    EXPECT_TRUE(bar[0].items[1].separator);
    ASSERT_EQ(bar[0].items[2].items.size(), 1u);
    EXPECT_EQ(bar[0].items[2].items[0].text, "a.kxd");

    // A finished bar takes no entries, only states; an unknown id has none.
    EXPECT_FALSE(dialog.MenuAddString(1003, HostString("late")));
    EXPECT_TRUE(dialog.MenuInitString(1002, false, true));
    EXPECT_FALSE(dialog.MenuInitString(1099, true, true));
    bar = ref.Menu();
    EXPECT_FALSE(bar[0].items[2].items[0].enabled);
    EXPECT_TRUE(bar[0].items[2].items[0].checked);
    EXPECT_TRUE(bar[0].items[0].enabled);
    EXPECT_FALSE(bar[0].items[0].checked);

    // 1002 was disabled above and 0 belongs to no entry, so neither choice reaches Command.
    EXPECT_FALSE(ref.ChooseMenu(1002));
    EXPECT_FALSE(ref.ChooseMenu(0));
    EXPECT_TRUE(ref.ChooseMenu(1001));
    EXPECT_EQ(dialog.commands, (std::vector<Int32>{1001}));
    // A new bar starts empty.
    EXPECT_TRUE(dialog.MenuFlushAll());
    EXPECT_TRUE(ref.Menu().empty());
}

// Only the first of the two is registered, so the menu shows both the found name and the fallback.
constexpr Int32 kTidyCommand = 1234503, kUnknownCommand = 1234504;

class CommandMenuDialog : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        MenuFlushAll();
        MenuSubBegin(HostString("Edit"));
        MenuAddCommand(kTidyCommand);
        MenuAddCommand(kUnknownCommand);
        MenuSubEnd();
        MenuFinished();
        return true;
    }
};

// A command entry looks its name up in the registry while the bar is built, and a reset clears
// the interface under the registry's lock: the two take those locks in one order, or a thread
// building a menu and another resetting the host wait on each other.
TEST_F(KxhostUi, CommandEntriesTakeTheirRegisteredNamesAndAResetMayFollow)
{
    // Registered before the dialog opens, because the entry takes its name while the bar is built.
    PluginRegistration reg;
    reg.kind = PluginKind::Command;
    reg.id = kTidyCommand;
    reg.name = HostString("Tidy Up");
    reg.allocator = []() -> PluginData* { return new CommandData; };
    ASSERT_TRUE(host().RegisterPlugin(reg));
    CommandMenuDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 300, 200));
    const std::vector<kxhost::MenuEntry> bar = kxhost::DialogRef{dialog.Handle()}.Menu();
    ASSERT_EQ(bar.size(), 1u);
    ASSERT_EQ(bar[0].items.size(), 2u);
    EXPECT_EQ(bar[0].items[0].text, "Tidy Up");
    EXPECT_TRUE(bar[0].items[0].command);
    EXPECT_EQ(bar[0].items[1].text, std::to_string(kUnknownCommand)) << "an unregistered command shows its id";

    // The dialog is still open here. The reset has to drop it without waiting on a lock, and the
    // dialog object itself ends later, with the test.
    host().Reset();
    EXPECT_TRUE(ui().OpenDialogs().empty());
}

TEST_F(KxhostUi, LayoutRestoreOpensTheDialogAsItsKindPlaceAndSizeAndIsRecorded)
{
    MenuDialog dialog;
    HostDialogLayout layout;
    layout.kind = DIALOG_FLOATING;
    // Only the place is given; the size is left unset, so the default has to fill it in.
    layout.x = 30, layout.y = 40;
    ASSERT_TRUE(dialog.RestoreLayout(kDialogId, &layout));
    const kxhost::DialogState s = State();
    EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(30, 40));
    // A floating dialog without a size takes its default.
    EXPECT_EQ(std::make_pair(s.width, s.height),
              std::make_pair(DIALOG_FLOATING_DEFAULT_SIZE, DIALOG_FLOATING_DEFAULT_SIZE));
    EXPECT_EQ((kxhost::DialogRef{dialog.Handle()}.Kind()), DIALOG_FLOATING);
    // Checked before the call without a layout, which is refused.
    EXPECT_EQ(ui().RestoredLayouts(), (std::vector<Int32>{kDialogId}));
    EXPECT_FALSE(dialog.RestoreLayout(kDialogId, nullptr));
}

TEST_F(KxhostUi, AFailedLayoutLeavesNoDialogAndNoServicesMeansNoDialog)
{
    RecordingDialog dialog;
    dialog.layoutFails = true;
    EXPECT_FALSE(dialog.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_TRUE(ui().OpenDialogs().empty());
    // InitValues is not called, and neither is DestroyWindow, since the dialog never came to be
    // shown.
    EXPECT_EQ(dialog.log, (Log{"CreateLayout"}));

    // With the services off the dialog is not even asked for its layout, so the log stays empty.
    host().SetUiServices(false);
    dialog.layoutFails = false;
    dialog.log.clear();
    EXPECT_FALSE(dialog.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_TRUE(dialog.log.empty());
}

TEST_F(KxhostUi, AskCloseKeepsTheDialogOpenUnlessTheHostQuits)
{
    RecordingDialog dialog;
    dialog.keepOpen = true;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    dialog.log.clear();
    EXPECT_FALSE(dialog.Close());
    // The host's own request to close respects the answer just as the dialog's does, hence two
    // AskClose entries and nothing else.
    EXPECT_FALSE(ui().CloseDialog(kDialogId));
    EXPECT_EQ(dialog.log, (Log{"AskClose", "AskClose"}));
    EXPECT_TRUE(dialog.IsOpen());

    dialog.log.clear();
    ui().CloseAllDialogs();
    // The dialog is still asked when all are closed, but its refusal no longer counts.
    EXPECT_EQ(dialog.log, (Log{"AskClose", "Message visF", "DestroyWindow"}));
    EXPECT_FALSE(dialog.IsOpen());
}

TEST_F(KxhostUi, LayoutCommandInitialisesAndSizesTheAreaBeforeItReturns)
{
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    // Gives the dialog a size other than the one it was opened with, so the layout command below
    // shows that it uses the current one.
    ASSERT_TRUE(ui().ResizeDialog(kDialogId, 300, 200));
    EXPECT_EQ(dialog.log.back(), "area Sized 300x200");

    dialog.log.clear();
    EXPECT_TRUE(dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA, kGadget));
    EXPECT_EQ(dialog.log, (Log{"area Init", "area Sized 300x200"}));
    // Nothing waits in the queue: the layout happened in the call.
    EXPECT_EQ(ui().QueuedMessageCount(), 0u);

    dialog.log.clear();
    // A gadget that does not exist and a command that does not exist are both refused without
    // touching the area.
    EXPECT_FALSE(dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA, kGadget + 1));
    EXPECT_FALSE(dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA + 1, kGadget));
    EXPECT_TRUE(dialog.log.empty());
}

TEST_F(KxhostUi, UserAreaServicesAreRecordedAndSteered)
{
    RecordingDialog dialog;
    // Not attached yet: the area knows nothing.
    EXPECT_EQ(dialog.area.GetPixelRatio(), 0.0);
    EXPECT_EQ(dialog.area.GetNativeWindow(), nullptr);
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_EQ(dialog.area.GetPixelRatio(), 1.0);
    // The ratio is changed while the dialog is open, so the area has to ask for it anew instead of
    // keeping the value it got when it was attached.
    ui().SetPixelRatio(2.0);
    EXPECT_EQ(dialog.area.GetPixelRatio(), 2.0);

    dialog.area.Redraw();
    dialog.area.Redraw();
    dialog.log.clear();
    // The two messages take different ways: this one goes to the area only, the next to the dialog
    // only.
    ASSERT_TRUE(ui().SendUserAreaMessage(kDialogId, BaseContainer(DLGMSG_CURSORINFO)));
    ASSERT_TRUE(ui().SendDialogMessage(kDialogId, BaseContainer(DLGMSG_FOCUS)));
    EXPECT_EQ(dialog.log, (Log{"area cinf", "Message bGFC"}));
    const kxhost::DialogState s = State();
    ASSERT_EQ(s.areas.size(), 1u);
    EXPECT_EQ(s.areas[0].redraws, 2);
    EXPECT_EQ(s.areas[0].pointer, MOUSEPOINTER_NORMAL);

    // Two open dialogs sit in two native windows.
    RecordingDialog other;
    ASSERT_TRUE(other.Open(kDialogId + 10, -1, -1, 100, 100));
    EXPECT_NE(other.area.GetNativeWindow(), dialog.area.GetNativeWindow());
    EXPECT_FALSE(ui().SendDialogMessage(kDialogId + 20, BaseContainer(DLGMSG_FOCUS)));
}

TEST_F(KxhostUi, EventsFromAWorkerArriveOnlyWhenTheMainLoopTakesThemWithOneHookCallEach)
{
    RegisterMessagePlugin();
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    ASSERT_TRUE(host().Ui()->AddMessageHook(&CountingHook, nullptr));
    // Makes this thread the one that may take messages; the worker's own attempt below gets 0.
    ui().SetMainThread();
    dialog.log.clear();

    // The second value is 2 to the power of 40, which does not fit in 32 bits, so it shows that
    // event values are carried whole. The event 42 is posted without a value.
    std::thread worker([] {
        kx::Ui()->SpecialEventAdd(kEvent, 7);
        kx::Host()->PostEvent(42);
        kx::Ui()->SpecialEventAdd(kEvent, 1LL << 40);
        // Only the main thread takes messages.
        EXPECT_EQ(kxhost::Runtime().UiModel().ProcessMessages(), 0u);
    });
    worker.join();
    // The worker has ended by now, so the events are surely queued, and still nobody has heard of
    // them.
    EXPECT_TRUE(dialog.log.empty());
    EXPECT_TRUE(MessagePluginLog().empty());
    EXPECT_EQ(g_hookCalls.load(), 0);

    EXPECT_EQ(ui().ProcessMessages(), 3u);
    EXPECT_EQ(g_hookCalls.load(), 3);
    const std::string big = std::to_string(1LL << 40);
    // The dialog logs only the two special events; the message plug-in also receives 42, with -1
    // in place of a value.
    EXPECT_EQ(dialog.log, (Log{"core 1038667 7", "core 1038667 " + big}));
    EXPECT_EQ(MessagePluginLog(),
              (std::vector<std::pair<Int32, Int64>>{{kEvent, 7}, {42, -1}, {kEvent, Int64(1) << 40}}));
    EXPECT_EQ(ui().QueuedMessageCount(), 0u);
}

TEST_F(KxhostUi, AnInstalledHookTicksEveryTenMillisecondsWithoutMessages)
{
    ASSERT_TRUE(host().Ui()->AddMessageHook(&CountingHook, nullptr));
    EXPECT_FALSE(host().Ui()->AddMessageHook(&CountingHook, nullptr));
    const auto start = std::chrono::steady_clock::now();
    // The condition is never met, so the loop runs for its full 0.2 s and answers false.
    EXPECT_FALSE(ui().RunMainLoopUntil([] { return false; }, 0.2));
    // The time really spent is measured, because a busy machine may run longer than asked, and the
    // upper bound depends on it: 203 ms allow 203 / 10 + 2 = 22 calls.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Far below the 20 ticks that fit into the time, so a slow machine does not fail the test.
    EXPECT_GE(g_hookCalls.load(), 5);
    // Ticks, not a busy loop.
    EXPECT_LE(g_hookCalls.load(), ms.count() / 10 + 2);

    host().Ui()->RemoveMessageHook(&CountingHook, nullptr);
    const int calls = g_hookCalls.load();
    EXPECT_FALSE(ui().RunMainLoopUntil([] { return false; }, 0.05));
    EXPECT_EQ(g_hookCalls.load(), calls);
}

TEST_F(KxhostUi, DialogTimersRunFromTheLoopWhileSetAndOpen)
{
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    dialog.SetTimer(20);
    EXPECT_EQ(State().timerMs, 20);
    // Ends with the third tick; the 5 s are only the limit for a timer that does not run.
    EXPECT_TRUE(ui().RunMainLoopUntil([&] { return dialog.timerCalls >= 3; }, 5.0));

    dialog.SetTimer(0);
    int calls = dialog.timerCalls;
    // Four periods of 20 ms, long enough for a timer that is still set to show itself.
    ui().RunMainLoopUntil([] { return false; }, 0.08);
    EXPECT_EQ(dialog.timerCalls, calls);

    // Set once more so that the closing, and not the interval of 0, is what has to stop it.
    dialog.SetTimer(20);
    ASSERT_TRUE(dialog.Close());
    calls = dialog.timerCalls;
    ui().RunMainLoopUntil([] { return false; }, 0.08);
    EXPECT_EQ(dialog.timerCalls, calls);
}

TEST_F(KxhostUi, ABlockedLoopLetsAWaitingWorkerTimeOutAndTheNextWaitSucceeds)
{
    RecordingDialog dialog;
    HostCondition frameBegin;
    ASSERT_TRUE(frameBegin.IsValid());
    // The dialog sets the condition when the event reaches its CoreMessage, so a wait can succeed
    // only after the main loop has delivered the event.
    dialog.setOnEvent = &frameBegin;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    ASSERT_TRUE(host().Ui()->AddMessageHook(&CountingHook, nullptr));

    // A render thread's frame begin: arm, post, wait for the main thread.
    auto beginFrame = [&](double seconds) {
        // -1 while the worker waits, 0 if its wait timed out, 1 if it was released. The loop below
        // runs until the value is no longer negative.
        std::atomic<int> result{-1};
        std::thread worker([&] {
            // Arming has to come before the event is posted: the main thread may handle the event
            // at once, and arming afterwards would forget that set.
            frameBegin.Arm(1);
            kx::Ui()->SpecialEventAdd(kEvent, 1);
            result = frameBegin.Wait(seconds) ? 1 : 0;
        });
        EXPECT_TRUE(ui().RunMainLoopUntil([&] { return result.load() >= 0; }, 10.0));
        worker.join();
        return result.load() == 1;
    };

    // The blocked loop takes no messages and calls no hooks, but it still checks the condition it
    // was given, so it returns once the worker has given up.
    ui().SetMainLoopBlocked(true);
    EXPECT_FALSE(beginFrame(0.1));
    EXPECT_EQ(g_hookCalls.load(), 0);
    // The event of the frame that timed out stays in the queue and is delivered when the loop is
    // free again.
    EXPECT_EQ(ui().QueuedMessageCount(), 1u);
    EXPECT_EQ(dialog.log.back(), "Message visT");

    // Unblocked, the next frame begins.
    ui().SetMainLoopBlocked(false);
    EXPECT_TRUE(beginFrame(10.0));
    EXPECT_GE(g_hookCalls.load(), 1);
}

TEST_F(KxhostUi, ConditionReleasesItsArmedWaitersOncePerSet)
{
    HostUiServices* s = host().Ui();
    HostConditionHandle* c = s->ConditionNew();
    ASSERT_NE(c, nullptr);

    // The set comes before the wait and is remembered, so a wait with no time at all passes.
    s->ConditionArm(c, 1);
    s->ConditionSet(c);
    EXPECT_TRUE(s->ConditionWait(c, 0.0));
    EXPECT_FALSE(s->ConditionWait(c, 0.02)) << "one set, one pass";
    s->ConditionSet(c);
    EXPECT_FALSE(s->ConditionWait(c, 0.02)) << "a set without arming releases nobody";

    // Arming again forgets a set that nobody waited for.
    s->ConditionArm(c, 1);
    s->ConditionSet(c);
    s->ConditionArm(c, 1);
    EXPECT_FALSE(s->ConditionWait(c, 0.02));

    // Set from another thread while the wait runs.
    s->ConditionArm(c, 1);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s->ConditionSet(c);
    });
    // Returns when the other thread sets the condition; the 10 s are only an upper limit.
    EXPECT_TRUE(s->ConditionWait(c, 10.0));
    setter.join();

    // A count of two lets two waiters through, then no more.
    s->ConditionArm(c, 2);
    std::atomic<int> passed{0};
    std::thread a([&] { passed += s->ConditionWait(c, 10.0); });
    std::thread b([&] { passed += s->ConditionWait(c, 10.0); });
    // It does not matter whether the two threads wait already: an armed set is kept for waiters
    // that come later.
    s->ConditionSet(c);
    a.join();
    b.join();
    EXPECT_EQ(passed.load(), 2);
    EXPECT_FALSE(s->ConditionWait(c, 0.02));

    s->ConditionFree(c);
    // A wait on a freed condition answers false rather than using the handle.
    EXPECT_FALSE(s->ConditionWait(c, 0.0));
}

TEST_F(KxhostUi, DocumentChangesAreNewOncePerSerial)
{
    RegisterMessagePlugin();
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    dialog.log.clear();
    // Without an argument the call makes a new serial and returns it; given a serial, it sends the
    // same change again, which the dialog recognises as a repeat.
    const Int32 first = ui().SendDocumentChanged();
    ui().SendDocumentChanged(first);
    const Int32 second = ui().SendDocumentChanged();
    ui().SendTimeChanged();
    EXPECT_NE(first, second);
    EXPECT_EQ(dialog.log, (Log{"change new", "change repeated", "change new", "time changed"}));
    EXPECT_EQ(dialog.lastChangeId, second);
    // Message plug-ins hear of the same changes (a plug-in's PostUpdate comes back to it so).
    EXPECT_EQ(MessagePluginLog(), (std::vector<std::pair<Int32, Int64>>{{COREMSG_DOCUMENTCHANGED, -1},
                                                                       {COREMSG_DOCUMENTCHANGED, -1},
                                                                       {COREMSG_DOCUMENTCHANGED, -1},
                                                                       {COREMSG_TIMECHANGED, -1}}));

    // A message without a serial cannot be a repeat.
    Int32 last = second;
    // A message without a serial counts as new each time and leaves the remembered serial alone.
    EXPECT_TRUE(host().Ui()->CheckCoreMessage(BaseContainer(COREMSG_DOCUMENTCHANGED), &last));
    EXPECT_EQ(last, second);
}

TEST_F(KxhostUi, TheLoopSendsOneNewDocumentChangePerUpdateItTakes)
{
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    dialog.log.clear();
    // Updates before the loop runs share one message; nothing arrives before the loop takes it.
    host().PostUpdate();
    host().PostUpdate();
    EXPECT_TRUE(dialog.log.empty());
    ui().ProcessMessages();
    EXPECT_EQ(dialog.log, (Log{"change new"}));
    const Int32 first = dialog.lastChangeId;
    host().PostUpdate();
    ui().ProcessMessages();
    // The second pass finds nothing: one update gives one message, however often the queue is
    // looked through.
    ui().ProcessMessages();
    EXPECT_EQ(dialog.log, (Log{"change new", "change new"}));
    EXPECT_NE(dialog.lastChangeId, first);
    // Without interface services there is no loop to hear of it.
    ASSERT_TRUE(dialog.Close());
    host().SetUiServices(false);
    host().PostUpdate();
    EXPECT_EQ(ui().QueuedMessageCount(), 0u);
}

// Another open document made active is a change of the active document: a dialog that shows it
// hears of it, as it does of an edit.
TEST_F(KxhostUi, ActivatingAnotherOpenDocumentIsADocumentChange)
{
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 640, 480));
    kxhost::Document& other = host().OpenDocument(std::make_unique<kxhost::Document>());
    // Takes whatever opening the document has queued, so the log afterwards holds only the effect
    // of activating it.
    ui().ProcessMessages();
    dialog.log.clear();
    ASSERT_TRUE(host().ActivateDocument(other));
    ui().ProcessMessages();
    EXPECT_EQ(host().GetActiveDocument(), static_cast<HostDocument*>(&other));
    EXPECT_EQ(dialog.log, (Log{"change new"}));
    // The one already active is no change.
    ASSERT_TRUE(host().ActivateDocument(other));
    ui().ProcessMessages();
    EXPECT_EQ(dialog.log, (Log{"change new"}));
    ASSERT_TRUE(dialog.Close());
}

TEST_F(KxhostUi, ConfigurationValues)
{
    HostUiServices* s = host().Ui();
    EXPECT_FALSE(s->GetConfigBool("g_unknown"));
    EXPECT_FALSE(s->RegisterConfigBool(nullptr, true, nullptr));
    EXPECT_FALSE(s->RegisterConfigBool("", true, nullptr));

    EXPECT_TRUE(s->RegisterConfigBool("g_on", true, "help"));
    EXPECT_TRUE(s->GetConfigBool("g_on"));
    // The second registration asks for false; the value stays true because the first one holds.
    EXPECT_FALSE(s->RegisterConfigBool("g_on", false, nullptr)) << "registered once";
    EXPECT_TRUE(s->GetConfigBool("g_on"));

    EXPECT_TRUE(s->RegisterConfigBool("g_layeredWindows", false, nullptr));
    EXPECT_FALSE(s->GetConfigBool("g_layeredWindows"));
    ui().SetConfigBool("g_layeredWindows", true);
    EXPECT_TRUE(s->GetConfigBool("g_layeredWindows"));

    // A value given before the registration (as on the host's command line) wins over the default.
    ui().SetConfigBool("g_early", true);
    // The early value is kept but stays hidden until the name is registered.
    EXPECT_FALSE(s->GetConfigBool("g_early"));
    EXPECT_TRUE(s->RegisterConfigBool("g_early", false, nullptr));
    EXPECT_TRUE(s->GetConfigBool("g_early"));
}

TEST_F(KxhostUi, InterfaceColoursAreADarkThemeThatTestsCanSteer)
{
    // The brightest channel stands for the colour, so the bounds below hold for each channel of a
    // background.
    auto value = [](const Vector& c) { return std::max({c.x, c.y, c.z}); };
    for (Int32 id : {59, 1315, 1000, 1001, 1284, 1285, 1346, 1347})
        EXPECT_GT(value(host().GetApplicationColor(id)), 0.0) << id;
    EXPECT_LE(value(host().GetApplicationColor(1000)), 0.3);
    EXPECT_LE(value(host().GetApplicationColor(1001)), 0.3);
    EXPECT_GT(value(host().GetApplicationColor(59)), 0.6) << "light text on the dark background";
    EXPECT_GT(value(host().GetApplicationColor(59)), value(host().GetApplicationColor(1315)));

    // 77 / 255 is about 0.302 and differs from the built-in 0.2, so both the steering and the
    // reset at the end can be seen.
    ui().SetInterfaceColor(1000, Vector(77 / 255.0, 77 / 255.0, 77 / 255.0));
    EXPECT_DOUBLE_EQ(host().GetApplicationColor(1000).x, 77 / 255.0);
    EXPECT_LE(value(host().GetApplicationColor(59)), 0.9) << "other ids keep their colours";
    host().Reset();
    EXPECT_DOUBLE_EQ(host().GetApplicationColor(1000).x, 0.2);
}

TEST_F(KxhostUi, ResetForgetsDialogsHooksMessagesConditionsAndValues)
{
    RegisterMessagePlugin();
    // On the heap so that it can be destroyed at a chosen point, after the host has already
    // forgotten it.
    auto dialog = std::make_unique<RecordingDialog>();
    ASSERT_TRUE(dialog->Open(kDialogId, -1, -1, 640, 480));
    dialog->SetTimer(10);
    // Kept from before the reset: afterwards Ui() gives null, and the checks still need to ask the
    // services.
    HostUiServices* s = host().Ui();
    ASSERT_TRUE(s->AddMessageHook(&CountingHook, nullptr));
    // Left in the queue on purpose, for the reset to drop.
    s->SpecialEventAdd(kEvent, 1);
    HostConditionHandle* c = s->ConditionNew();
    s->ConditionArm(c, 1);
    // Armed and set, so a wait would pass at once if the reset had kept the condition.
    s->ConditionSet(c);
    ASSERT_TRUE(s->RegisterConfigBool("g_on", true, nullptr));
    ui().SetInterfaceColor(59, Vector(1, 0, 0));
    ui().SetPixelRatio(3.0);
    // If this survived the reset, the loop at the end would take no messages and its quiet log
    // would prove nothing.
    ui().SetMainLoopBlocked(true);

    host().Reset();
    EXPECT_EQ(host().Ui(), nullptr) << "services off again";
    EXPECT_TRUE(ui().OpenDialogs().empty());
    EXPECT_EQ(ui().QueuedMessageCount(), 0u);
    EXPECT_EQ(ui().MessageHookCount(), 0u);
    EXPECT_FALSE(s->ConditionWait(c, 0.0));
    EXPECT_FALSE(s->GetConfigBool("g_on"));
    EXPECT_DOUBLE_EQ(host().GetApplicationColor(59).y, 0.85);

    host().SetUiServices(true);
    dialog->log.clear();
    RecordingDialog fresh;
    // Uses the id of the dialog that was open before the reset, which has to be free again.
    ASSERT_TRUE(fresh.Open(kDialogId, -1, -1, 640, 480));
    EXPECT_EQ(fresh.area.GetPixelRatio(), 1.0);
    // The loop runs again and calls nothing of what was forgotten.
    fresh.log.clear();
    // The forgotten timer ran every 10 ms, so about five ticks would fit into this time if it were
    // still set.
    ui().RunMainLoopUntil([] { return false; }, 0.05);
    EXPECT_EQ(dialog->timerCalls, 0);
    EXPECT_TRUE(dialog->log.empty());
    EXPECT_EQ(g_hookCalls.load(), 0);
    EXPECT_TRUE(fresh.log.empty());
    // The forgotten dialog's object may still go.
    dialog.reset();
}

} // namespace
