// The module's sink for the core's log lines.
#pragma once
#include <kx/host.h>
#include <lw/lwcore.h>

#include "base/CoreLock.h"

#include <atomic>

// Looked up by log level through LevelInfo, which uses entry 0 for a level outside 0 to 7.
struct LogLevelInfo {
    const char* name; // null for levels without a name
    Int32 consoleClass;
    Int32 networkId;
};

extern const LogLevelInfo g_logLevelNames[8];

class CoreLogSink final : public LWLogSink {
public:
    using ForwardCallback = void (*)(void* userData, int level, const char* text);

    ~CoreLogSink() override;
    // Holds lock for the whole call, so forwardCallback runs with the lock held.
    void Output(int level, const char* text) override;

    void SetGuiThreshold(Int32 t) { guiThreshold.store(t); }
    void SetInteractive(bool on) { interactive.store(on); }
    void SetFeedbackMode(Int32 m) { feedbackMode.store(m); }
    bool IsInteractive() const { return interactive.load(); }

    CoreLock lock;
    // Highest level the main-thread handler shows: with 2, errors (1) and warnings (2) pass and
    // info (3) is dropped.
    std::atomic<Int32> guiThreshold{2};
    std::atomic<bool> interactive{true};
    // Decides when the feedback window opens: 0 or 1 for errors and warnings, 2 for errors only, 3
    // for neither.
    std::atomic<Int32> feedbackMode{1};
    ForwardCallback forwardCallback = nullptr;
    void* forwardUserData = nullptr;
};

CoreLogSink* GetCoreLogSink();
void SetConsoleLogLevel(Int32 level);
Int32 GetConsoleLogLevel();
HostString FormatConsoleLogLine(const char* levelName, const char* text);
void PrintLogLineToConsole(int level, const char* levelName, const char* text);
void ShowForwardedLogMessage(const BaseContainer& msg);

bool RegisterHostLogger();
void UnregisterHostLogger();
bool IsHostLoggerRegistered();
