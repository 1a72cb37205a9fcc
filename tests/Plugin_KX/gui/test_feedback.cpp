// The Feedback window: messages taken over at the timer's tick, the device panel, the state line,
// clearing, the log file and who opens the window.
#include "support/PluginFixture.h"

#include "CoreLogSink.h"
#include "Feedback.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kxhost/dialogtest.h>
#include <kxhost/ui.h>
#include <lw/lwcore.h>
#include <win/winport.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Identifies both the command and the window it opens, so it serves to call the one and to find
// the other.
constexpr Int32 kFeedback = 1036756;

class FeedbackTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        BringUp();
    }

    // Looks the window up afresh among the open dialogs. The empty reference tests as false, which
    // is how tests ask whether the window is open.
    kxhost::DialogRef Window() const
    {
        for (const kxhost::DialogState& d : host().UiModel().OpenDialogs())
            if (d.pluginId == kFeedback)
                return kxhost::DialogRef{d.handle};
        return {};
    }
    // Goes through the command as a user would, and can be called again after a close to get a new
    // window.
    kxhost::DialogRef Open()
    {
        EXPECT_TRUE(host().CallCommand(kFeedback, 0));
        return Window();
    }
    // Calls the timer handler directly, so a test decides when waiting messages move into the list
    // and need not wait for the real interval.
    static void Tick(const kxhost::DialogRef& window) { window.Dialog()->Timer(BaseContainer()); }
    static TreeViewGui* Tree(const kxhost::DialogRef& window)
    {
        return dynamic_cast<TreeViewGui*>(window.GuiObject(1008));
    }
    // The rows' texts in column c.
    static std::vector<std::string> Column(const kxhost::DialogRef& window, size_t c)
    {
        std::vector<std::string> out;
        // at() throws when a row has too few texts, so a missing column cannot pass unnoticed.
        for (const kxhost::TreeRow& row : kxhost::TreeRows(Tree(window)))
            out.push_back(row.texts.at(c));
        return out;
    }
    static std::string Text(const kxhost::DialogRef& window, Int32 id)
    {
        HostString text;
        window.Dialog()->GetString(id, text);
        return text.ToUtf8();
    }
    // A renderer on count devices.
    static void CreateRenderer(int count)
    {
        // Any earlier renderer goes first, and the device count is set before creation because the
        // ordinals 0 to count - 1 must exist by then.
        LW_Renderer_Destroy();
        LWTest_SetDeviceCount(count);
        std::vector<int> ordinals;
        for (int i = 0; i < count; ++i)
            ordinals.push_back(i);
        ASSERT_TRUE(LW_Renderer_Create(count, ordinals.data()));
    }
};

TEST_F(FeedbackTest, RegistersItsCommandWithIconAndEngineState)
{
    kxhost::RegistryEntry entry;
    ASSERT_TRUE(host().CopyRegistration(kFeedback, entry));
    EXPECT_EQ(entry.kind, PluginKind::Command);
    EXPECT_EQ(entry.name, "Lorvane Feedback");
    EXPECT_EQ(entry.info, 0x10000000);
    EXPECT_EQ(entry.iconWidth, 32);
    EXPECT_EQ(entry.iconHeight, 32);
    BaseContainer* rs = host().ActiveDocument().GetActiveRenderSettings()->GetDataInstance();
    // The command's state depends on the engine chosen in the active render settings. Both queries
    // use the same document, so the second answer shows that the state is worked out again on each
    // query.
    rs->SetInt32(5300, 1036219);
    EXPECT_EQ(host().QueryCommandState(kFeedback, host().GetActiveDocument()), 0x40000000);
    rs->SetInt32(5300, 1023342);
    EXPECT_EQ(host().QueryCommandState(kFeedback, host().GetActiveDocument()), 0x60000000);
}

TEST_F(FeedbackTest, LayoutHasMenusButtonStateDevicesAndList)
{
    const kxhost::DialogRef window = Open();
    ASSERT_TRUE(window);
    EXPECT_EQ(window.Title(), "Lorvane Feedback");
    const kxhost::DialogState* state = nullptr;
    // Kept in a local variable because state points into it and is read after the loop.
    const auto dialogs = host().UiModel().OpenDialogs();
    for (const auto& d : dialogs)
        if (d.pluginId == kFeedback)
            state = &d;
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->width, 400);
    EXPECT_EQ(state->height, 600);
    EXPECT_EQ(state->timerMs, 500);

    const std::vector<kxhost::MenuEntry> bar = window.Menu();
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0].text, "File");
    std::vector<Int32> ids;
    // Separators go in as -1, so the comparison checks their place among the entries too.
    for (const kxhost::MenuEntry& e : bar[0].items)
        ids.push_back(e.separator ? -1 : e.id);
    EXPECT_EQ(ids, (std::vector<Int32>{1011, 1010, -1, 1009}));

    // The button sits in the menu line with the host's clear sign.
    const kxhost::GadgetNode tree = window.Tree();
    ASSERT_FALSE(tree.children.empty());
    EXPECT_TRUE(tree.children.front().info.menuLine);
    ASSERT_EQ(tree.children.front().children.size(), 1u);
    const kxhost::GadgetNode& button = tree.children.front().children.front();
    EXPECT_EQ(button.info.id, 1012);
    EXPECT_EQ(button.info.guiId, CUSTOMGUI_BITMAPBUTTON);
    EXPECT_TRUE(button.info.settings.GetBool(KxFourCC("butt")));
    EXPECT_FALSE(button.info.settings.GetString(KxFourCC("ttip")).ToUtf8().empty());
    EXPECT_NE(kxhost::BitmapButtonImage(button.gui, false), nullptr);

    // One column for the captions and eight for devices. The columns are there even when fewer
    // devices are active; their texts then stay empty.
    EXPECT_EQ(window.ChildIds(1002).size(), 9u);
    EXPECT_EQ(Text(window, 1013), "Device");
    for (Int32 d = 0; d < 8; ++d)
        EXPECT_TRUE(window.Has(10000 + 100 * d + 10)) << d;
    ASSERT_NE(Tree(window), nullptr);
    EXPECT_EQ(kxhost::TreeColumns(Tree(window)), (std::vector<Int32>{0, 1, 2}));
}

TEST_F(FeedbackTest, MessageLinesShareTheirTimeAndEmptyLinesGo)
{
    const kxhost::DialogRef window = Open();
    // Splitting at line feeds gives "a", "", "b" and "", and the empty ones are dropped. The
    // carriage return in the next message is not a separator, so it stays in the text as "c\r".
    AddFeedbackMessage(HostString("a\n\nb\n"), 1);
    AddFeedbackMessage(HostString("c\r\n"), 0);
    AddFeedbackMessage(HostString("frame 1"), 2);
    // Type 7 has no label. The line is listed all the same, with an empty type column.
    AddFeedbackMessage(HostString("odd"), 7);
    EXPECT_TRUE(Column(window, 2).empty()) << "nothing shows before the tick";
    Tick(window);
    EXPECT_EQ(Column(window, 2), (std::vector<std::string>{"a", "b", "c\r", "frame 1", "odd"}));
    EXPECT_EQ(Column(window, 1), (std::vector<std::string>{"Error", "Error", "Warning", "Frame", ""}));
    const std::vector<std::string> times = Column(window, 0);
    // Both lines come from one message, so they carry one time stamp, shown as eight characters
    // with colons at positions 2 and 5.
    EXPECT_EQ(times[0], times[1]);
    ASSERT_EQ(times[0].size(), 8u);
    EXPECT_EQ(times[0][2], ':');
    EXPECT_EQ(times[0][5], ':');
    // The list follows the newest line.
    const auto rows = kxhost::TreeRows(Tree(window));
    EXPECT_EQ(kxhost::TreeFocusedItem(Tree(window)), rows.back().object);
    EXPECT_EQ(kxhost::TreeVisibleItem(Tree(window)), rows.back().object);
    EXPECT_GT(window.Info(1000).relayouts, 0);
}

TEST_F(FeedbackTest, ScrolledAwayListStaysWhereItIs)
{
    const kxhost::DialogRef window = Open();
    AddFeedbackMessage(HostString("first"), 0);
    Tick(window);
    // Remembered only to compare item identity: the row must still be the same object after
    // another line has been added.
    void* first = kxhost::TreeRows(Tree(window)).back().object;
    // Stands for a user who has scrolled up to read. New lines are still added then, but the view
    // must not jump to them.
    kxhost::TreeSetScrolledAway(Tree(window), true);
    AddFeedbackMessage(HostString("second"), 0);
    Tick(window);
    EXPECT_EQ(Column(window, 2), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(kxhost::TreeVisibleItem(Tree(window)), first);
}

TEST_F(FeedbackTest, ClosedWindowKeepsNewMessagesAndDropsShownOnes)
{
    kxhost::DialogRef window = Open();
    AddFeedbackMessage(HostString("shown"), 0);
    Tick(window);
    ASSERT_EQ(Column(window, 2), (std::vector<std::string>{"shown"}));
    ASSERT_TRUE(static_cast<HostAsyncDialog*>(window.Dialog())->Close());
    // Waiting messages are kept apart from the window's list, so closing discards what was shown
    // and this one still arrives at the next window's first tick.
    AddFeedbackMessage(HostString("while closed"), 1);
    window = Open();
    ASSERT_TRUE(window);
    EXPECT_TRUE(Column(window, 2).empty());
    Tick(window);
    EXPECT_EQ(Column(window, 2), (std::vector<std::string>{"while closed"}));
}

TEST_F(FeedbackTest, MenuButtonAndContextMenuClearTheListButNotWhatWaits)
{
    for (const char* how : {"menu", "button", "context"}) {
        SCOPED_TRACE(how);
        kxhost::DialogRef window = Open();
        AddFeedbackMessage(HostString("old"), 0);
        Tick(window);
        ASSERT_EQ(Column(window, 2).size(), 1u);
        // Added after the tick, so it is still waiting when the list is cleared. Clearing must
        // leave it alone, and the next tick brings it in.
        AddFeedbackMessage(HostString("between"), 0);
        if (std::string(how) == "menu") {
            ASSERT_TRUE(window.ChooseMenu(1009));
        } else if (std::string(how) == "button") {
            ASSERT_TRUE(window.Has(1012));
            window.Click(1012);
        } else {
            // The last argument is the entry the helper chooses, so this call clears the list as
            // well as returning the menu.
            const BaseContainer menu = kxhost::TreeContextMenu(Tree(window), 0, 2, 900010);
            EXPECT_FALSE(menu.Has(900000));
            EXPECT_FALSE(menu.Has(900001));
            EXPECT_EQ(menu.GetString(900010).ToUtf8(), "Clear All");
        }
        EXPECT_TRUE(Column(window, 2).empty());
        Tick(window);
        EXPECT_EQ(Column(window, 2), (std::vector<std::string>{"between"}));
        // The window stays open between the rounds, so the list is emptied here; otherwise the
        // check for a single line would fail in the next round.
        window.ChooseMenu(1009);
    }
}

TEST_F(FeedbackTest, DevicePanelFillsOneColumnPerActiveDeviceUpToEight)
{
    struct Case {
        int devices;
        int filled;
        int missingStatus;
    };
    // Ten devices fill just the eight columns there are. In the last case device 1 reports no
    // memory status: its name still appears but its figures stay empty. A value of -1 matches no
    // device.
    for (const Case c : {Case{10, 8, -1}, Case{1, 1, -1}, Case{2, 2, 1}}) {
        SCOPED_TRACE(c.devices);
        CreateRenderer(c.devices);
        LWTest_SetMemStatusMissing(c.missingStatus);
        const kxhost::DialogRef window = Open();
        Tick(window);
        for (Int32 d = 0; d < 8; ++d) {
            const bool filled = d < c.filled;
            // Device d uses ids from 10000 + 100 * d, with the name at offset 0 and figures at 1
            // to 10; the name of device 1 has id 10100. The first device has no number in its
            // name.
            EXPECT_EQ(Text(window, 10000 + 100 * d), filled ? (d == 0 ? "CPU" : "CPU " + std::to_string(d)) : "")
                << d;
            for (Int32 k = 1; k < 11; ++k) {
                const std::string text = Text(window, 10000 + 100 * d + k);
                if (filled && d != c.missingStatus)
                    EXPECT_FALSE(text.empty()) << d << " " << k;
                else
                    EXPECT_TRUE(text.empty()) << d << " " << k;
            }
        }
        // Two figures with a slash: resident and virtual memory with their peaks.
        EXPECT_NE(Text(window, 10003).find(" / "), std::string::npos);
        EXPECT_NE(Text(window, 10004).find(" / "), std::string::npos);
    }
}

TEST_F(FeedbackTest, StateLineShowsKnownStatesOnly)
{
    const kxhost::DialogRef window = Open();
    Tick(window);
    EXPECT_EQ(Text(window, 1007), "Idle");
    SetFeedbackRenderState(2);
    Tick(window);
    EXPECT_EQ(Text(window, 1007), "Rendering");
    // 7 is not a known state, so the line keeps "Rendering" instead of going blank.
    SetFeedbackRenderState(7);
    Tick(window);
    EXPECT_EQ(Text(window, 1007), "Rendering");
    SetFeedbackRenderState(1);
    Tick(window);
    EXPECT_EQ(Text(window, 1007), "Updating the scene");
}

TEST_F(FeedbackTest, WaitingLinesAreBoundedWithOneLineForTheDropped)
{
    // Sent while no window is open, so nothing takes the lines over and the limit is passed by
    // exactly one.
    for (size_t i = 1; i <= kFeedbackPendingLimit + 1; ++i)
        AddFeedbackMessage(HostString(("line " + std::to_string(i)).c_str()), 0);
    const kxhost::DialogRef window = Open();
    Tick(window);
    const std::vector<std::string> texts = Column(window, 2);
    ASSERT_EQ(texts.size(), kFeedbackPendingLimit + 1);
    EXPECT_EQ(texts.front(), "1 older lines were dropped.");
    EXPECT_EQ(texts[1], "line 2");
    EXPECT_EQ(texts.back(), "line " + std::to_string(kFeedbackPendingLimit + 1));
}

TEST_F(FeedbackTest, LogFileEntriesHandTheCoresLogToTheHost)
{
    const std::string folder = LW_Log_HtmlLogPath().str();
    ASSERT_TRUE(std::filesystem::exists(win::NativeFsPath(folder + "/log.html"))) << folder;
    // The host's native form: backslashes.
    std::string expected = folder + "/log.html";
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(HostToStdString(GetHtmlLogFilePath()), expected);
    const kxhost::DialogRef window = Open();
    // The entries are chosen in the reverse of their menu order; the checks below follow the order
    // of these calls.
    ASSERT_TRUE(window.ChooseMenu(1010));
    ASSERT_TRUE(window.ChooseMenu(1011));
    const auto& opened = kxhost::OpenedPaths();
    ASSERT_EQ(opened.size(), 2u);
    // Open with the default application, then show in the file browser.
    EXPECT_EQ(opened[0], std::make_pair(expected, Int32(1)));
    EXPECT_EQ(opened[1], std::make_pair(expected, Int32(0)));
}

TEST_F(FeedbackTest, ForwardedLogLinesOpenTheWindowByTheFeedbackMode)
{
    struct Case {
        Int32 level;
        Int32 mode;
        bool opens;
    };
    // The cases sit on both sides of each threshold: a warning opens the window in mode 1 but not
    // in 2, an error in mode 2 but not in 3.
    for (const Case c : {Case{LW_LOG_WARNING, 1, true}, Case{LW_LOG_WARNING, 2, false}, Case{LW_LOG_ERROR, 2, true},
                         Case{LW_LOG_ERROR, 3, false}}) {
        SCOPED_TRACE(std::to_string(c.level) + " mode " + std::to_string(c.mode));
        BaseContainer msg;
        // Key 0 holds the level, 1 the text and 4 the mode; these numbers must match what
        // ShowForwardedLogMessage reads.
        msg.SetInt32(0, c.level);
        msg.SetString(1, HostString("forwarded"));
        msg.SetInt32(2, 2);
        msg.SetBool(3, true);
        msg.SetInt32(4, c.mode);
        ShowForwardedLogMessage(msg);
        kxhost::DialogRef window = Window();
        EXPECT_EQ(bool(window), c.opens);
        // Where the message did not open the window, it is opened by hand to show that the line
        // was stored regardless.
        window = window ? window : Open();
        Tick(window);
        EXPECT_EQ(Column(window, 2), (std::vector<std::string>{"forwarded"})) << "listed in every mode";
        // Closing drops the listed line and leaves no window behind, so the next case can tell
        // whether its own message opened one.
        static_cast<HostAsyncDialog*>(window.Dialog())->Close();
    }
}

TEST_F(FeedbackTest, HeadlessHostNeverOpensButKeepsTheLines)
{
    host().SetNoUserInterface(true);
    EXPECT_TRUE(host().CallCommand(kFeedback, 0)) << "the command answers true";
    // Opening is tried both through the command and by the direct call, and neither may produce a
    // window.
    ShowFeedbackWindow();
    EXPECT_FALSE(Window());
    AddFeedbackMessage(HostString("kept"), 0);
    // The interface returns before the window is opened, and the line added without one has been
    // waiting since.
    host().SetNoUserInterface(false);
    const kxhost::DialogRef window = Open();
    Tick(window);
    EXPECT_EQ(Column(window, 2), (std::vector<std::string>{"kept"}));
}

TEST_F(FeedbackTest, LayoutRestoreOpensTheWindowWhereTheHostSays)
{
    HostDialogLayout layout;
    layout.x = 30, layout.y = 40, layout.width = 500, layout.height = 700;
    ASSERT_TRUE(host().RestoreCommandLayout(kFeedback, layout));
    bool found = false;
    for (const kxhost::DialogState& d : host().UiModel().OpenDialogs())
        if (d.pluginId == kFeedback) {
            found = true;
            // The host's size replaces the 400 by 600 that the window has when the command opens
            // it.
            EXPECT_EQ(d.width, 500);
            EXPECT_EQ(d.height, 700);
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(kxhost::RestoredLayouts(), (std::vector<Int32>{kFeedback}));
}

TEST_F(FeedbackTest, RenderThreadAddingWhileTheTimerRunsLosesAndDoublesNothing)
{
    const kxhost::DialogRef window = Open();
    // Lines may pile up between ticks, and those beyond kFeedbackPendingLimit give way to a
    // notice, so a higher count here has to respect that limit.
    constexpr int kLines = 3000;
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < kLines; ++i) {
            AddFeedbackMessage(HostString(std::to_string(i).c_str()), 2);
            // The state is written from the same thread, so its hand-over to the timer runs
            // concurrently as well.
            SetFeedbackRenderState(i % 3);
        }
        done.store(true);
    });
    // Ticks without a pause, so that taking messages over overlaps with adding them as often as
    // possible.
    while (!done.load())
        Tick(window);
    render.join();
    // Lines added after the loop's last tick are still waiting, and this tick collects them. It
    // comes after the join, when nothing more can arrive.
    Tick(window);
    const std::vector<std::string> texts = Column(window, 2);
    ASSERT_EQ(texts.size(), size_t(kLines));
    // Comparing by position also checks the order: no batch may overtake an earlier one.
    for (int i = 0; i < kLines; ++i)
        EXPECT_EQ(texts[size_t(i)], std::to_string(i));
}

} // namespace
