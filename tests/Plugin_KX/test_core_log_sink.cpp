#include "support/PluginFixture.h"

#include <lw/lwcore.h>

class CoreLogSinkTest : public PluginFixture {
protected:
    // Lines reach the main thread through the message plug-in's queue.
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_TRUE(RegisterHooks());
    }
    CoreLogSink& sink() { return *GetCoreLogSink(); }
};

TEST_F(CoreLogSinkTest, LinesAreCleanedAndHandledNewestFirst)
{
    sink().Output(LW_LOG_WARNING, "<b>Mesh</b> 'Cube':\r\nno UVs\r\n");
    sink().Output(LW_LOG_ERROR, "second");
    EXPECT_EQ(MainThreadQueueSize(), 2u);
    // Every queued line wakes the message plug-in on the main thread.
    EXPECT_EQ(host().PostedEvents(), (std::vector<Int32>{ID_MESSAGE_PLUGIN, ID_MESSAGE_PLUGIN}));
    ProcessMainThreadQueue();
    auto lines = ConsoleTexts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Lorvane Error: second");
    EXPECT_EQ(lines[1], "Lorvane Warning: Mesh 'Cube':\nno UVs\n");
    EXPECT_EQ(host().Console()[0].outputClass, 4);
    EXPECT_EQ(host().Console()[1].outputClass, 2);
    EXPECT_EQ(host().StatusText(), "Lorvane Warning: Mesh 'Cube':\nno UVs\n");
}

TEST_F(CoreLogSinkTest, ConsoleLevelPrintsAtOnceAndOnlyOnce)
{
    SetConsoleLogLevel(2);
    sink().Output(LW_LOG_WARNING, "slow texture");
    sink().Output(LW_LOG_INFO, "frame done");
    auto lines = ConsoleTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Lorvane Warning: slow texture");
    ProcessMainThreadQueue();
    EXPECT_EQ(ConsoleTexts().size(), 1u);
    // The status bar still shows the warning.
    EXPECT_EQ(host().StatusText(), "Lorvane Warning: slow texture");
}

// Markup goes; texture and path tokens, and a '<' that opens no tag, are text.
TEST_F(CoreLogSinkTest, TokensInAngleBracketsAreNoMarkup)
{
    SetConsoleLogLevel(2);
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"<b>Texture</b> 'wall.<UDIM>.png' is missing", "Texture 'wall.<UDIM>.png' is missing"},
        {"<font color=\"red\">tile <UVTILE></font> of '<scene>_<frame>.exr'", "tile <UVTILE> of '<scene>_<frame>.exr'"},
        {"<!-- note -->a<BR>b</P> x<y and 1 < 2", "ab x<y and 1 < 2"},
    };
    for (const auto& c : cases) {
        host().ClearConsole();
        sink().Output(LW_LOG_WARNING, c.text);
        EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{std::string("Lorvane Warning: ") + c.shown}) << c.text;
    }
}

// Errors and warnings reach the console once whatever the console level, the level adds the
// lines of more verbose levels: a line logged before the level was set is printed by the
// main-thread handler, and without a handler (no interface) the sink prints it at once.
TEST_F(CoreLogSinkTest, ErrorsAndWarningsReachTheConsoleOnceAtAnyLevel)
{
    sink().Output(LW_LOG_ERROR, "before the level");
    sink().Output(LW_LOG_INFO, "info before the level");
    SetConsoleLogLevel(5);
    ProcessMainThreadQueue();
    EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{"Lorvane Error: before the level"});

    const struct {
        Int32 level;
        std::vector<std::string> shown;
    } cases[] = {
        {0, {"Lorvane Error: e", "Lorvane Warning: w"}},
        {1, {"Lorvane Error: e", "Lorvane Warning: w"}},
        {3, {"Lorvane Error: e", "Lorvane Warning: w", "Lorvane Info: i"}},
    };
    sink().SetInteractive(false);
    for (const auto& c : cases) {
        host().ClearConsole();
        SetConsoleLogLevel(c.level);
        sink().Output(LW_LOG_ERROR, "e");
        sink().Output(LW_LOG_WARNING, "w");
        sink().Output(LW_LOG_INFO, "i");
        sink().Output(LW_LOG_DEBUG, "d");
        EXPECT_EQ(MainThreadQueueSize(), 0u);
        EXPECT_EQ(ConsoleTexts(), c.shown) << "level " << c.level;
    }
}

TEST_F(CoreLogSinkTest, GuiThresholdAndInteractiveSwitchGateTheUserInterface)
{
    sink().SetGuiThreshold(4);
    sink().Output(LW_LOG_DEBUG, "hidden");
    sink().Output(LW_LOG_DETAILED, "shown");
    ProcessMainThreadQueue();
    EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{"Lorvane Detailed: shown"});

    sink().SetInteractive(false);
    sink().Output(LW_LOG_ERROR, "not queued");
    EXPECT_EQ(MainThreadQueueSize(), 0u);
}

TEST_F(CoreLogSinkTest, HostLoggerGetsErrorsAndWarningsWithTheirClasses)
{
    ASSERT_TRUE(RegisterHostLogger());
    sink().Output(LW_LOG_ERROR, "bad");
    sink().Output(LW_LOG_WARNING, "odd");
    ProcessMainThreadQueue();
    auto lines = host().LoggerLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logger, "lorvane4kx.logger");
    EXPECT_EQ(lines[0].text, "Warning: odd");
    EXPECT_EQ(lines[0].loggerClass, 10);
    EXPECT_EQ(lines[1].text, "Error: bad");
    EXPECT_EQ(lines[1].loggerClass, 12);
    UnregisterHostLogger();
    EXPECT_FALSE(host().IsLoggerRegistered("lorvane4kx.logger"));
}

TEST_F(CoreLogSinkTest, OutsideTextIsNeverAFormat)
{
    SetConsoleLogLevel(6);
    sink().Output(LW_LOG_INFO, "D:\\tex\\%s%n%d.png");
    EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{"Lorvane Info: D:\\tex\\%s%n%d.png"});
}

TEST_F(CoreLogSinkTest, CoreLinesReachTheSinkFromAnyThread)
{
    LW_Log_AddSink(&sink());
    SetConsoleLogLevel(3);
    std::thread t([] { LW_Log(LW_LOG_INFO, "from worker %d", 3); });
    t.join();
    EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{"Lorvane Info: from worker 3"});
    LW_Log_RemoveSink(&sink());
}

// Before the message plug-in is registered no handler would ever show a line: errors and
// warnings go to the console at once.
class CoreLogSinkBeforeHooks : public PluginFixture {};

TEST_F(CoreLogSinkBeforeHooks, ErrorsAndWarningsArePrintedAtOnce)
{
    ASSERT_EQ(MainThreadQueueSize(), 0u);
    GetCoreLogSink()->Output(LW_LOG_ERROR, "Could not find shader metadata for class 'Gone'");
    GetCoreLogSink()->Output(LW_LOG_INFO, "quiet");
    EXPECT_EQ(ConsoleTexts(), std::vector<std::string>{"Lorvane Error: Could not find shader metadata for class 'Gone'"});
}
