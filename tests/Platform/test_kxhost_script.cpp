// The host's script runner on a small document: each step kind as the host's own paths run it,
// the waits' end and time-out, the screenshots, and the exit code and message of a bad step.
#include <gtest/gtest.h>

#include "../Plugin_KX/support/ScopedEnv.h"

#include <kx/dialog.h>
#include <kx/plugins.h>
#include <kx/thread.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/leaks.h>
#include <kxhost/runtime.h>
#include <kxhost/script.h>
#include <kxhost/ui.h>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kxhost::Document;
using kxhost::Runtime;

constexpr Int32 kDialogId = 1234701;
constexpr Int32 kHookId = 1234702;
const std::string kBox = "6b78640000000000000000000000a001";
const std::string kRed = "6b78640000000000000000000000b001";

const char* const kDocument = R"({"kxd": 1, "document": {
  "objects": [{"type": 5140, "name": "Box", "uid": "6b78640000000000000000000000a001"}],
  "materials": [{"type": 5703, "name": "Red", "uid": "6b78640000000000000000000000b001",
                 "params": {"2100": {"vector": [0.8, 0.1, 0.1]}}}]}})";

// Hears the document changes; its timer counts its runs and may start a host thread once, as an
// interactive view's timer starts a pass.
class ChangeDialog : public HostAsyncDialog {
public:
    class Pass final : public HostThread {
    public:
        ~Pass() override { End(true); }
        std::chrono::milliseconds length{100};
        std::atomic<bool> endless{false};
        // Sets the status bar every 20 ms while it runs, as a render reports its progress.
        std::atomic<bool> reports{false};

    protected:
        void Main() override
        {
            const auto start = std::chrono::steady_clock::now(), end = start + length;
            Int32 percent = 0;
            while ((endless || std::chrono::steady_clock::now() < end) && !TestBreak()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (reports && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(20) * (percent + 1))
                    Runtime().SetStatusProgress(++percent % 100);
            }
        }
    };

    bool CreateLayout() override { return true; }
    bool CoreMessage(Int32 id, const BaseContainer& msg) override
    {
        if (id == COREMSG_DOCUMENTCHANGED && CheckCoreMessage(msg, &lastSerial))
            ++changes;
        return HostAsyncDialog::CoreMessage(id, msg);
    }
    void Timer(const BaseContainer&) override
    {
        ++ticks;
        if (startPassOnTick == ticks)
            pass.Start("pass");
        if (pass.IsRunning())
            ticksWhileRunning = ticks;
    }

    int changes = 0;
    Int32 lastSerial = -1;
    int ticks = 0;
    int startPassOnTick = 0; // 0: never
    int ticksWhileRunning = 0;
    Pass pass;
};

// What each execution saw: the material's colour and how many changes the dialog had heard.
struct Execution {
    Vector colour;
    int changesHeard;
};
std::vector<Execution> g_executions;
ChangeDialog* g_dialog = nullptr;

class WatchingHook : public SceneHookData {
public:
    bool AddToExecution(std::vector<Int32>& priorities) override
    {
        priorities.push_back(1000);
        return true;
    }
    Int32 Execute(HostDocument* doc, HostThreadHandle*, Int32, Int32) override
    {
        HostVariant colour;
        HostMarker marker;
        kxhost::ParseUid(kRed, marker);
        if (HostElement* red = doc->ResolveLink(HostLink(marker)))
            red->GetParameter(DescriptionId(2100), colour, 0);
        g_executions.push_back({colour.GetVector(), g_dialog ? g_dialog->changes : -1});
        return EXECUTION_RESULT_OK;
    }
};

class KxhostScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
        Runtime().SetUiServices(true);
        Runtime().UiModel().SetMainThread();
        std::string error;
        std::unique_ptr<Document> doc = kxhost::ReadDocumentText(kDocument, "script.kxd", error);
        ASSERT_TRUE(doc) << error;
        Runtime().SetActiveDocument(std::move(doc));
        folder = fs::temp_directory_path() / "kxhost-script";
        fs::create_directories(folder);
        g_executions.clear();
    }
    void TearDown() override
    {
        Runtime().UiModel().CloseAllDialogs();
        g_dialog = nullptr;
        Runtime().Reset();
        fs::remove_all(folder);
    }

    // Runs the script text; the messages it printed go to output.
    int Run(const std::string& script)
    {
        const fs::path file = folder / "steps.json";
        std::ofstream(file) << script;
        testing::internal::CaptureStderr();
        const int code = kxhost::RunScript(Runtime(), file.string());
        output = testing::internal::GetCapturedStderr();
        return code;
    }
    HostElement* Element(const std::string& uid)
    {
        HostMarker marker;
        EXPECT_TRUE(kxhost::ParseUid(uid, marker));
        return Runtime().ActiveDocument().ResolveLink(HostLink(marker));
    }
    static std::string Set(const std::string& uid, const std::string& parameter, const std::string& value)
    {
        return R"({"set": {"uid": ")" + uid + R"(", "parameter": )" + parameter + R"(, "value": )" + value + "}}";
    }

    fs::path folder;
    std::string output;
};

TEST_F(KxhostScript, ASetWritesAsTheAttributeManagerThenTheDocumentExecutes)
{
    PluginRegistration hook;
    hook.kind = PluginKind::SceneHook;
    hook.id = kHookId;
    hook.name = HostString("watch");
    hook.allocator = [] { return static_cast<PluginData*>(new WatchingHook); };
    ASSERT_TRUE(Runtime().RegisterPlugin(hook));
    ChangeDialog dialog;
    g_dialog = &dialog;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 200, 100));

    HostElement* red = Element(kRed);
    HostElement* box = Element(kBox);
    ASSERT_TRUE(red && box);
    const UInt32 colourCount = red->GetDirty(DIRTYFLAGS_DATA);
    const UInt32 matrixCount = box->GetDirty(DIRTYFLAGS_MATRIX);
    const size_t groups = Runtime().ActiveDocument().UndoGroups().size();
    const std::string blue = R"({"vector": [0.1, 0.1, 0.8]})";
    ASSERT_EQ(Run("[" + Set(kRed, "2100", blue) + ",\n" +
                  Set(kBox, "\"matrix\"", R"({"matrix": [100, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]})") + ",\n" +
                  Set(kRed, "2100", blue) + "]"),
              0)
        << output;

    EXPECT_EQ(red->GetDataInstance()->Find(2100)->GetVector(), Vector(0.1, 0.1, 0.8));
    EXPECT_EQ(box->ToObject()->GetMl().off, Vector(100, 0, 0));
    // A change step per write in a group of its own; the equal write counts as a change too.
    const auto& undo = Runtime().ActiveDocument().UndoGroups();
    ASSERT_EQ(undo.size(), groups + 3);
    const HostElement* written[] = {red, box, red};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(undo[groups + i].size(), 1u) << i;
        EXPECT_EQ(undo[groups + i][0].kind, UNDOTYPE_CHANGE_SMALL) << i;
        EXPECT_EQ(undo[groups + i][0].element, written[i]) << i;
    }
    EXPECT_EQ(red->GetDirty(DIRTYFLAGS_DATA), colourCount + 2);
    EXPECT_EQ(box->GetDirty(DIRTYFLAGS_MATRIX), matrixCount + 1);
    // Each write's document change, with a new serial, arrived before its execution.
    EXPECT_EQ(dialog.changes, 3);
    ASSERT_EQ(g_executions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_executions[i].changesHeard, int(i) + 1) << i;
        EXPECT_EQ(g_executions[i].colour, Vector(0.1, 0.1, 0.8)) << i;
    }
}

TEST_F(KxhostScript, ACommandRunsAndAWaitEndsOnceTheHostStayedIdleThroughATimerRun)
{
    ChangeDialog dialog;
    dialog.startPassOnTick = 1;
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 200, 100));
    dialog.SetTimer(20);
    const Int64 objects = [] {
        Int64 n = 0;
        Runtime().ActiveDocument().ForEach([&](kxhost::Element& e) { n += e.ToObject() != nullptr; });
        return n;
    }();
    ASSERT_EQ(Run(R"([{"command": 5103}, {"wait": {}}])"), 0) << output;

    Int64 after = 0;
    Runtime().ActiveDocument().ForEach([&](kxhost::Element& e) { after += e.ToObject() != nullptr; });
    EXPECT_EQ(after, objects + 1) << "the host's camera command made its camera";
    // The first run started a pass; the wait outlasted it and one more run of the timer after it.
    EXPECT_FALSE(dialog.pass.IsRunning());
    EXPECT_GE(dialog.ticksWhileRunning, 1);
    EXPECT_GT(dialog.ticks, dialog.ticksWhileRunning);
    EXPECT_EQ(Runtime().UiModel().QueuedMessageCount(), 0u);

    // A pass that keeps reporting progress is waited for past the time-out: on a loaded machine
    // the work takes longer, it does not stall.
    dialog.pass.reports = true;
    dialog.pass.length = std::chrono::milliseconds(700);
    ASSERT_TRUE(dialog.pass.Start("reporting"));
    EXPECT_EQ(Run(R"([{"wait": {"timeout": 0.2}}])"), 0) << output;
    EXPECT_FALSE(dialog.pass.IsRunning());
    dialog.pass.reports = false;

    // A pass that never ends and shows nothing: the wait gives up once nothing moved for its time-out.
    dialog.pass.endless = true;
    ASSERT_TRUE(dialog.pass.Start("endless"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(R"([{"wait": {"timeout": 0.2}}, {"command": 5103}])"), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(output.find("step 1 (wait): the host was still busy and made no progress for 0.2 s"), std::string::npos)
        << output;
    // One that keeps reporting but never ends is given up on at ten times the time-out.
    dialog.pass.reports = true;
    const auto reporting = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(R"([{"wait": {"timeout": 0.1}}])"), 4);
    const auto waited = std::chrono::steady_clock::now() - reporting;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(5));
    dialog.pass.reports = false;
    dialog.pass.endless = false;
    dialog.pass.End(true);
}

// A session that does its next step on the main loop's tick is busy until it ticked: a wait with
// nothing else open lets the registered callbacks tick before it ends.
TEST_F(KxhostScript, AWaitLastsUntilTheRegisteredCallbacksTicked)
{
    int ticks = 0;
    const HostCallbackFunction count = [](void* owner, Int32 request, Int64, Int64) -> Int32 {
        if (request == HOSTCALLBACK_TICK)
            ++*static_cast<int*>(owner);
        return 0;
    };
    ASSERT_TRUE(Runtime().RegisterHostCallback(count, &ticks, 1, 0));
    // What the set-up queued is taken first, so that the host is idle when the wait begins.
    Runtime().UiModel().ProcessMessages();
    ticks = 0;
    ASSERT_EQ(Run(R"([{"wait": {}}])"), 0) << output;
    EXPECT_GE(ticks, 1);
    Runtime().RemoveHostCallback(&ticks, 1);
}

TEST_F(KxhostScript, AScreenshotGrabsTheShownWindowIntoANewFolderAndNeverOverAnInput)
{
    // Without a Qt application there is nothing to grab.
    ASSERT_EQ(Run(R"([{"screenshot": ")" + (folder / "none.png").string() + R"("}])"), 5);
    EXPECT_NE(output.find("step 1 (screenshot): no Qt application"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder / "none.png"));

    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "test_platform";
    char* argv[] = {name, nullptr};
    // The offscreen platform never frees its screen objects.
    std::optional<kxhost::StartupLeaksIgnored> ignored(std::in_place);
    QApplication app(argc, argv);
    ignored.reset();
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(200, 30, 40));
    window.setPalette(palette);
    window.resize(48, 32);
    window.show();

    const fs::path shot = folder / "shots" / "one.png";
    ASSERT_EQ(Run(R"([{"screenshot": ")" + shot.string() + R"("}])"), 0) << output;
    QImage image(QString::fromStdString(shot.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 48);
    EXPECT_EQ(image.height(), 32);
    EXPECT_EQ(image.pixelColor(24, 16), QColor(200, 30, 40));

    // The script itself is an input: its text stays.
    const fs::path script = folder / "steps.json";
    const std::string text = R"([{"screenshot": ")" + script.string() + R"("}])";
    EXPECT_EQ(Run(text), 5);
    EXPECT_NE(output.find("is an input of the script"), std::string::npos) << output;
    std::ifstream in(script);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST_F(KxhostScript, ABadStepEndsTheScriptWithItsCodeAndNamesIt)
{
    const std::string number = R"({"float": 1.0})";
    const std::string identity = R"({"matrix": [0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]})";
    struct Case {
        std::string script;
        int code;
        std::string message;
        bool firstStepRan; // the camera command of step 1
    };
    const Case cases[] = {
        // Checked before anything runs.
        {R"([{"command": 5103}, {"sett": {}}])", 2, "step 2 (sett): unknown step \"sett\"", false},
        {R"([{"command": 5103}, {"command": 5103, "wait": {}}])", 2, "step 2: a step is an object with one key", false},
        {R"([{"command": 5103}, {"command": "5103"}])", 2, "step 2 (command): expected a command id", false},
        {R"([{"command": 5103}, {"wait": {"seconds": 1}}])", 2, "step 2 (wait): unknown key \"seconds\"", false},
        {"[{\"command\": 5103}, " + Set(kRed, "2100", R"({"colour": [0, 0, 1]})") + "]", 2,
         "step 2 (set): \"value\": colour: unknown value kind \"colour\"", false},
        {R"([{"command": 5103}, {"set": {"uid": ")" + kRed + R"(", "parameter": 2100, "value": 1, "undo": 0}}])", 2,
         "step 2 (set): unknown key \"undo\"", false},
        {"[{\"command\": 5103}, " + Set("0x12", "2100", number) + "]", 2, "step 2 (set): \"uid\" needs", false},
        {"[{\"command\": 5103}, " + Set(kBox, "\"matrix\"", number) + "]", 2, "step 2 (set): \"matrix\" takes", false},
        {R"({"steps": []})", 2, "a script is a JSON array of steps", false},
        {"[{\"command\": 5103},", 2, "steps.json: ", false},
        // Found when the step runs.
        {"[{\"command\": 5103}, " + Set("00ff", "2100", number) + "]", 2,
         "step 2 (set): the document has no element with the uid 00ff", true},
        {"[{\"command\": 5103}, " + Set(kRed, "\"matrix\"", identity) + "]", 2,
         "step 2 (set): the element " + kRed + " is no object", true},
        {R"([{"command": 5103}, {"command": 999999}])", 6, "step 2 (command): command 999999 failed or is unknown", true},
        // The dialog steps: checked first, then they need a dialog with the gadget.
        {R"([{"command": 5103}, {"click": {"gadget": 10, "value": [1]}}])", 2,
         "step 2 (click): \"value\" is a bool, a number or a combo box entry's text", false},
        {R"([{"command": 5103}, {"click": {"gadget": 10, "parameter": "x"}}])", 2,
         "step 2 (click): \"parameter\" needs a parameter id", false},
        {R"([{"command": 5103}, {"drag": {"gadget": 10, "from": [0], "to": [1, 1]}}])", 2,
         "step 2 (drag): \"from\" needs [x, y]", false},
        {R"([{"command": 5103}, {"wheel": {"gadget": 10}}])", 2, "step 2 (wheel): expected {\"gadget\": ID", false},
        {R"([{"command": 5103}, {"menu": "x"}])", 2, "step 2 (menu): expected a menu item id", false},
        {R"([{"command": 5103}, {"click": {"gadget": 10}}])", 2, "step 2 (click): no dialog with gadgets is open",
         true},
    };
    auto cameras = [] {
        Int64 n = 0;
        Runtime().ActiveDocument().ForEach([&](kxhost::Element& e) { n += e.GetType() == 5103; });
        return n;
    };
    for (const Case& c : cases) {
        const Int64 before = cameras();
        EXPECT_EQ(Run(c.script), c.code) << c.script << "\n" << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.script << "\n" << output;
        EXPECT_EQ(output.find("kxhost: "), 0u) << output;
        EXPECT_EQ(cameras(), before + (c.firstStepRan ? 1 : 0)) << c.script;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(kxhost::RunScript(Runtime(), (folder / "missing.json").string()), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("missing.json: no such file"), std::string::npos);
}

} // namespace
