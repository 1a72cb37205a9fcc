/*
 * Tests how a renderer session is created, refused, disabled and destroyed. EnsureRendererSession
 * is the centre: it creates the renderer on first use, does nothing more while one exists, and
 * refuses once a critical error has disabled the renderer. Results are read from the captured core
 * log, the host's console and status bar, and from whether a render context can still be locked.
 * Settings such as devices, environment and forced failures have to be in place before
 * EnsureRendererSession, since creation is where they take effect.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "RenderContextLock.h"
#include "RendererSession.h"
#include "base/HostEnvironment.h"

#include <lw/lwcore.h>

#include <cstdlib>
#include <regex>

namespace {

// Compared as one whole string, line breaks included, both in the log and behind the "Lorvane
// Error: " prefix on the console.
const char* const kDisabledMessage = "Lorvane encountered an unrecoverable error and has been disabled.\nKorvix may "
                                     "be in an unstable state.\nWe recommend you save your work and restart the "
                                     "application.";

class RendererSessionTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // The environment belongs to the whole process. A value inherited from the shell or left
        // by another test could make a critical error end the test run, so it is removed both
        // before and after each test.
        unsetenv("LORVANE_FORCEQUITONINTERNALERROR");
        log.Clear();
        log.Attach();
    }
    void TearDown() override
    {
        unsetenv("LORVANE_FORCEQUITONINTERNALERROR");
        PluginFixture::TearDown();
    }
    // Matches a complete console line, so a trailing space or an extra prefix counts as a
    // difference.
    bool ConsoleHas(const std::string& text) const
    {
        for (const auto& line : ConsoleTexts())
            if (line == text)
                return true;
        return false;
    }
    // For lines whose beginning is fixed but whose remainder varies, such as the version line.
    bool ConsoleLineStarts(const std::string& prefix) const
    {
        for (const auto& line : ConsoleTexts())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Probes kinds 0 to 9 and stops at the first one granted; a token of -1 means refused. The
    // lock is given back at once, so the probe leaves nothing held. False therefore means that all
    // ten kinds were refused.
    static bool AnyKindLocks()
    {
        ExclusiveRenderContextClient client;
        for (Int32 kind = 0; kind < 10; ++kind) {
            Int64 token = LockRenderContext(&client, kind, nullptr);
            if (token != -1) {
                UnlockRenderContext(token);
                return true;
            }
        }
        return false;
    }

    LogCapture log;
};

struct DeviceCase {
    const char* name;
    int deviceCount;
    std::vector<Int32> explicitOrdinals;
    const char* selection; // the core preference, null when never chosen
    // Compared in order, so the sequence in which devices are created matters as well as the set.
    std::vector<int> created;
    // Each entry is the numeric log level, a space and the text, as in "1 Invalid GPU Ordinal:7
    // Ignoring...".
    std::vector<std::string> lines; // lines about devices, in order
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceChoiceTest : public RendererSessionTest, public ::testing::WithParamInterface<DeviceCase> {};

} // namespace

TEST_P(DeviceChoiceTest, ExplicitOrdinalsFallBackToThePreferences)
{
    const DeviceCase& c = GetParam();
    LWTest_SetDeviceCount(c.deviceCount);
    BringUp();
    if (c.selection)
        LW_Renderer_SetPreferenceValue("SelectedComputeDevices", c.selection, false);
    for (Int32 o : c.explicitOrdinals)
        ASSERT_TRUE(AddExplicitGPUOrdinal(o));
    // Bring-up may log as well; only lines from the creation itself are to be compared.
    log.Clear();
    ASSERT_TRUE(EnsureRendererSession());
    EXPECT_EQ(LWTest_CreatedDevices(), c.created);
    EXPECT_EQ(GetActiveGPUCount(), Int32(c.created.size()));
    std::vector<std::string> deviceLines;
    for (const auto& l : log.Lines()) {
        const std::string& t = l.text;
        if (t.find("GPU") != std::string::npos)
            deviceLines.push_back(std::to_string(l.level) + " " + t);
    }
    EXPECT_EQ(deviceLines, c.lines);
}

// With two devices and ordinals 0 and 7, device 0 is created and 7 is reported as invalid. With 7
// and 9 none remains, so the preferences decide: both devices when nothing was selected, only
// device 1 for "1:CPU 1,". Ordinals 1, 1, 0 create 1 and then 0, so duplicates are dropped and the
// given order is kept. A selection from the preferences alone logs no GPU line.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceChoiceTest,
    ::testing::Values(
        DeviceCase{"SevenIsNotThere", 2, {0, 7}, nullptr, {0},
                   {"3 Using explicit GPU Devices:", "3 GPU Ordinal:0 BusID:1 Device:'CPU'",
                    "1 Invalid GPU Ordinal:7 Ignoring..."}},
        DeviceCase{"NoneValid", 2, {7, 9}, nullptr, {0, 1},
                   {"3 Using explicit GPU Devices:", "1 Invalid GPU Ordinal:7 Ignoring...",
                    "1 Invalid GPU Ordinal:9 Ignoring...",
                    "2 No valid GPU ordinals specified. Using devices from preferences."}},
        DeviceCase{"NoneValidWithSelection", 2, {7}, "1:CPU 1,", {1},
                   {"3 Using explicit GPU Devices:", "1 Invalid GPU Ordinal:7 Ignoring...",
                    "2 No valid GPU ordinals specified. Using devices from preferences."}},
        DeviceCase{"SelectionOnly", 3, {}, "0:CPU,2:CPU 2,", {0, 2}, {}},
        DeviceCase{"RepeatedOrdinalOnce", 2, {1, 1, 0}, nullptr, {1, 0},
                   {"3 Using explicit GPU Devices:", "3 GPU Ordinal:1 BusID:2 Device:'CPU 1'",
                    "3 GPU Ordinal:0 BusID:1 Device:'CPU'"}}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST_F(RendererSessionTest, ExplicitOrdinalListHoldsFifteen)
{
    for (Int32 i = 0; i < 15; ++i)
        EXPECT_TRUE(AddExplicitGPUOrdinal(i));
    // The sixteenth entry is refused and the list keeps its earlier fifteen. Adding does not check
    // that a device exists; that happens when the session is created.
    EXPECT_FALSE(AddExplicitGPUOrdinal(15));
    auto ordinals = GetExplicitGPUOrdinals();
    ASSERT_EQ(ordinals.size(), 15u);
    EXPECT_EQ(ordinals.back(), 14);
    ClearExplicitGPUOrdinals();
    EXPECT_TRUE(GetExplicitGPUOrdinals().empty());
}

TEST_F(RendererSessionTest, CreationLogsTheSessionSetsMetricsAndIsQuietTheSecondTime)
{
    // The run mode must be set before bring-up. It shows in the "App" metric, "KX-FRC" here
    // against "KX" for an interactive host.
    host().SetRunMode(RUNMODE_COMMANDLINE);
    BringUp();
    SetCapabilityFlags(4);
    SetFastVRAMUpdates(false);
    // Makes the session line the first one captured.
    log.Clear();
    ASSERT_TRUE(EnsureRendererSession());
    EXPECT_TRUE(IsRendererReady());
    EXPECT_EQ(LWTest_CreateCount(), 1);

    std::string session = GetRendererSessionId();
    EXPECT_TRUE(std::regex_match(session, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << session;
    auto texts = log.Texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Session: " + session);
    EXPECT_EQ(texts[1], "Initializing Renderer");
    EXPECT_TRUE(log.Has("Enabling CUDA shutdown workaround", LW_LOG_DEBUG));
    EXPECT_TRUE(LWTest_CUDAShutdownAssertsDisabled());
    EXPECT_TRUE(log.Has("VRAM Cache disabled", LW_LOG_DEBUG));
    EXPECT_TRUE(log.Starting("Force Quit").empty()); // the variable is not set
    EXPECT_EQ(LWTest_Metric("App"), "KX-FRC");
    EXPECT_EQ(LWTest_Metric("AppVersion"), "26.0");

    // A second call with a live renderer must return true without logging or creating anything.
    log.Clear();
    EXPECT_TRUE(EnsureRendererSession());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(LWTest_CreateCount(), 1);
}

TEST_F(RendererSessionTest, InteractiveHostShowsProgressInTheStatusBar)
{
    BringUp();
    ASSERT_TRUE(EnsureRendererSession());
    EXPECT_EQ(LWTest_Metric("App"), "KX");
    EXPECT_EQ(host().StatusText(), ""); // cleared once the renderer exists
}

TEST_F(RendererSessionTest, CapabilityFailureIsRetriedLater)
{
    BringUp();
    // Unlike an exception at creation, this failure does not disable the renderer: locks are still
    // granted, and the same call succeeds once the cause is gone, clearing the status bar.
    LWTest_SetComputeCapabilityFails(true);
    EXPECT_FALSE(EnsureRendererSession());
    EXPECT_TRUE(log.Has("The compute driver is too old for this renderer", LW_LOG_ERROR));
    EXPECT_EQ(host().StatusText(), "The compute driver is too old for this renderer");
    EXPECT_FALSE(IsRendererDisabled());
    EXPECT_TRUE(AnyKindLocks());

    LWTest_SetComputeCapabilityFails(false);
    EXPECT_TRUE(EnsureRendererSession());
    EXPECT_EQ(host().StatusText(), "");
}

TEST_F(RendererSessionTest, ForceQuitSettingIsReadFromTheEnvironment)
{
    // A number other than zero turns the setting on, while "0" and text without a number leave it
    // off.
    struct {
        const char* value;
        bool on;
    } cases[] = {{"0", false}, {"7", true}, {"no", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Gives each case a fresh plug-in. Both calls remove the variable, so it can only be set
        // after them. The pairs stay balanced, as the first TearDown undoes GoogleTest's own SetUp
        // and its final TearDown undoes the last SetUp here.
        TearDown();
        SetUp();
        setenv("LORVANE_FORCEQUITONINTERNALERROR", c.value, 1);
        BringUp();
        ASSERT_TRUE(EnsureRendererSession());
        EXPECT_EQ(IsForceQuitOnInternalError(), c.on);
        EXPECT_EQ(log.Starting("Force Quit on internal error: "),
                  std::vector<std::string>{std::string("Force Quit on internal error: ") + (c.on ? "1" : "0")});
    }
}

TEST_F(RendererSessionTest, CoreThatThrowsAtCreationDisablesTheRenderer)
{
    // The second case throws something not derived from std::exception, so there is no text to
    // report: the log shows empty parentheses and the console line ends with a space.
    struct {
        bool stdException;
        const char* text;
    } cases[] = {{true, "device lost"}, {false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        BringUp();
        LWTest_SetCreateThrows(true, c.stdException, "device lost");
        host().ClearConsole();
        EXPECT_FALSE(EnsureRendererSession());
        EXPECT_TRUE(IsRendererDisabled());
        EXPECT_FALSE(IsRendererReady());
        EXPECT_TRUE(log.Has(std::string("Exception during renderer creation (") + c.text + ")", LW_LOG_ERROR));
        EXPECT_TRUE(log.Has("Critical Error Detected", LW_LOG_ERROR));
        EXPECT_TRUE(log.Has(kDisabledMessage, LW_LOG_ERROR));
        EXPECT_TRUE(ConsoleHas(std::string("Lorvane: Exception during renderer creation ") + c.text));
        EXPECT_TRUE(ConsoleLineStarts("Lorvane: Version: 3.5.0 "));
        EXPECT_FALSE(AnyKindLocks());

        // Disabled for the rest of the session: no second attempt.
        LWTest_SetCreateThrows(false);
        log.Clear();
        EXPECT_FALSE(EnsureRendererSession());
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(LWTest_CreateCount(), 0);
    }
}

TEST_F(RendererSessionTest, StartActivityWithAThrowingCoreKeepsThePluginRunning)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    ASSERT_EQ(Start(), 1);
    LWTest_SetCreateThrows(true);
    host().ClearConsole();
    EXPECT_EQ(Message(1000), -1);
    // The error lines wait in the main-thread queue, so they are looked for only after it has run.
    ProcessMainThreadQueue();
    EXPECT_TRUE(ConsoleHas("Lorvane: Error: Could not initialize Renderer"));
    EXPECT_TRUE(ConsoleHas("Lorvane Error: Critical Error Detected")) << host().ConsoleText();
    EXPECT_TRUE(ConsoleHas(std::string("Lorvane Error: ") + kDisabledMessage));
    EXPECT_FALSE(AnyKindLocks());
    // Only rendering is lost: the plug-in stays ready and goes on answering messages with 1.
    EXPECT_TRUE(IsPluginReady());
    EXPECT_EQ(Message(1001188), 1);
    EXPECT_EQ(Message(1001), 1);
}

TEST_F(RendererSessionTest, ForceQuitEndsTheProcessAtTheCriticalError)
{
    // This style starts the test program anew for the child process, which avoids forking with
    // threads running. The variable is set only in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If the critical error did not end the process, the exit with code 0 would fail the expected
    // EXIT_FAILURE. The empty pattern accepts whatever is printed.
    EXPECT_EXIT(
        {
            setenv("LORVANE_FORCEQUITONINTERNALERROR", "1", 1);
            BringUp();
            LWTest_SetCreateThrows(true);
            EnsureRendererSession();
            std::exit(0); // not reached
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST_F(RendererSessionTest, CriticalErrorWhileRenderingDisablesEveryLaterRender)
{
    BringUp();
    ASSERT_TRUE(EnsureRendererSession());
    // Shows that locks are granted beforehand, so the later refusal must come from the critical
    // error.
    ASSERT_TRUE(AnyKindLocks());
    // A render may have muted the log. The report has to lift the mute, otherwise its own error
    // lines would be lost.
    LW_Log_Mute();
    host().ClearConsole();
    EXPECT_FALSE(ReportCoreCriticalError(true));
    EXPECT_FALSE(LW_Log_IsMuted());
    EXPECT_TRUE(ConsoleHas("Lorvane: Core Critical Error Detected"));
    EXPECT_TRUE(ConsoleLineStarts("Lorvane: Version: 3.5.0 "));
    EXPECT_TRUE(log.Has("Critical Error Detected", LW_LOG_ERROR));
    EXPECT_TRUE(log.Has(kDisabledMessage, LW_LOG_ERROR));
    EXPECT_TRUE(IsRendererDisabled());
    EXPECT_FALSE(IsRendererReady());
    EXPECT_FALSE(AnyKindLocks());
    EXPECT_FALSE(EnsureRendererSession());
}

TEST_F(RendererSessionTest, ExceptionInDestructionIsReported)
{
    BringUp();
    ASSERT_TRUE(EnsureRendererSession());
    LWTest_SetDestroyThrows(true);
    host().ClearConsole();
    // The exception must not leave this call, and the renderer must count as gone afterwards even
    // though its destruction failed.
    DestroyRenderer();
    EXPECT_FALSE(IsRendererCreated());
    EXPECT_FALSE(IsRendererReady());
    EXPECT_TRUE(log.Has("Exception during renderer destruction (device reset failed)", LW_LOG_ERROR));
    EXPECT_TRUE(ConsoleHas("Lorvane: Exception during renderer destruction device reset failed"));
    EXPECT_TRUE(ConsoleLineStarts("Lorvane: Version: 3.5.0 "));
    EXPECT_FALSE(IsHostLoggerRegistered());
    // Keeps later destruction in this process from throwing.
    LWTest_SetDestroyThrows(false);
}
