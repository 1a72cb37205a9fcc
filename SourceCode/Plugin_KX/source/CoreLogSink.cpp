#include "CoreLogSink.h"

#include "Feedback.h"
#include "Hooks.h"
#include "base/Utils.h"

#include <string>

const LogLevelInfo g_logLevelNames[8] = {
    {nullptr, 1, 0},       {"Error", 4, 1000}, {"Warning", 2, 1000}, {"Info", 1, 1002},
    {"Detailed", 1, 0},    {"Debug", 1, 0},    {nullptr, 1, 0},      {nullptr, 1, 0},
};

namespace {

const char* kLoggerId = "lorvane4kx.logger";

CoreLogSink g_coreLogSink;
std::atomic<Int32> g_consoleLogLevel{0};
std::atomic<bool> g_hostLoggerRegistered{false};

const LogLevelInfo& LevelInfo(int level)
{
    return g_logLevelNames[(level >= 0 && level < 8) ? level : 0];
}

} // namespace

CoreLogSink::~CoreLogSink()
{
    LWKX_ASSERT(!lock.IsLocked());
}

void CoreLogSink::Output(int level, const char* text)
{
    CoreLockGuard guard(lock);
    std::string clean = LW_Utility_StripHTMLTags(text).str();
    ReplaceAllStd(clean, "\r\n", "\n");

    if (interactive.load()) {
        BaseContainer msg;
        msg.SetString(1, StdToHostString(clean));
        msg.SetInt32(0, level);
        msg.SetInt32(2, guiThreshold.load());
        msg.SetBool(3, interactive.load());
        msg.SetInt32(4, feedbackMode.load());
        QueueMainThreadMessage(&ShowForwardedLogMessage, msg);
    }
    Int32 consoleLevel = g_consoleLogLevel.load();
    if (consoleLevel != 0 && consoleLevel >= level)
        kx::Print(FormatConsoleLogLine(LevelInfo(level).name, clean.c_str()), LevelInfo(level).consoleClass);
    if (forwardCallback)
        forwardCallback(forwardUserData, level, clean.c_str());
}

CoreLogSink* GetCoreLogSink()
{
    return &g_coreLogSink;
}

void SetConsoleLogLevel(Int32 level)
{
    g_consoleLogLevel.store(level);
}

Int32 GetConsoleLogLevel()
{
    return g_consoleLogLevel.load();
}

HostString FormatConsoleLogLine(const char* levelName, const char* text)
{
    std::string line = "Lorvane";
    if (levelName) {
        line += " ";
        line += levelName;
    }
    line += ": ";
    line += text ? text : "";
    return StdToHostString(line);
}

void PrintLogLineToConsole(int level, const char* levelName, const char* text)
{
    // Errors and warnings go to the console in their own class, and to the host logger when present.
    kx::Print(FormatConsoleLogLine(levelName, text), LevelInfo(level).consoleClass);
    HostServices* host = kx::Host();
    if (!host || !g_hostLoggerRegistered.load())
        return;
    std::string line = levelName ? std::string(levelName) + ": " + (text ? text : "") : std::string(text ? text : "");
    Int32 cls = level == LW_LOG_ERROR ? 12 : (level == LW_LOG_WARNING ? 10 : 9);
    host->LoggerWrite(kLoggerId, StdToHostString(line), cls);
}

void ShowForwardedLogMessage(const BaseContainer& msg)
{
    std::string text = HostToStdString(msg.GetString(1));
    Int32 level = msg.GetInt32(0);
    Int32 threshold = msg.GetInt32(2);
    bool interactiveSwitch = msg.GetBool(3);
    Int32 feedbackMode = msg.GetInt32(4);
    HostServices* host = kx::Host();
    Int32 runMode = host ? host->GetRunMode() : RUNMODE_GUI;
    bool headless = runMode == RUNMODE_COMMANDLINE || runMode == RUNMODE_SERVER;
    // No network render exists yet, so the network context is never connected.
    bool networkConnected = false;

    HostString line = FormatConsoleLogLine(LevelInfo(level).name, text.c_str());
    if (level > threshold || !interactiveSwitch)
        return;
    bool consoleFree = g_consoleLogLevel.load() == 0;
    bool open = false;
    if (level == LW_LOG_ERROR) {
        if (consoleFree)
            PrintLogLineToConsole(level, LevelInfo(level).name, text.c_str());
        if (!headless)
            AddFeedbackMessage(text, 1);
        if (host)
            host->SetStatusText(line);
        open = feedbackMode != 3;
    } else if (level == LW_LOG_WARNING) {
        if (consoleFree)
            PrintLogLineToConsole(level, LevelInfo(level).name, text.c_str());
        if (!headless)
            AddFeedbackMessage(text, 0);
        if (host)
            host->SetStatusText(line);
        open = feedbackMode == 0 || feedbackMode == 1;
    } else if (consoleFree) {
        kx::Print(line, CONSOLE_OUT);
    }
    if (open && !networkConnected && !headless)
        ShowFeedbackWindow();
}

bool RegisterHostLogger()
{
    if (g_hostLoggerRegistered.load())
        return true;
    HostServices* host = kx::Host();
    if (!host || !host->RegisterLogger(kLoggerId, HostString("Lorvane")))
        return false;
    g_hostLoggerRegistered.store(true);
    return true;
}

void UnregisterHostLogger()
{
    if (!g_hostLoggerRegistered.exchange(false))
        return;
    if (HostServices* host = kx::Host())
        host->UnregisterLogger(kLoggerId);
}

bool IsHostLoggerRegistered()
{
    return g_hostLoggerRegistered.load();
}
