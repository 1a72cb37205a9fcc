#include "CoreLogSink.h"

#include "Feedback.h"
#include "Hooks.h"
#include "base/Utils.h"

#include <cctype>
#include <set>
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

// Entry of the posted line: whether the sink printed it to the console already.
constexpr Int32 kPrintedEntry = 5;

const LogLevelInfo& LevelInfo(int level)
{
    return g_logLevelNames[(level >= 0 && level < 8) ? level : 0];
}

bool IsErrorOrWarning(int level)
{
    return level == LW_LOG_ERROR || level == LW_LOG_WARNING;
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Whether the '<' at text[at] opens markup: a comment or declaration, or an HTML element's tag.
// Texture and path tokens ("<UDIM>", "<UVTILE>", "<frame>", "<scene>") are text.
bool OpensMarkup(const std::string& text, size_t at)
{
    static const std::set<std::string> elements = {
        "a",    "abbr", "b",  "big", "blockquote", "body",   "br",     "center", "code", "div", "em",    "font",
        "h1",   "h2",   "h3", "h4",  "h5",         "h6",     "head",   "hr",     "html", "i",   "img",   "li",
        "ol",   "p",    "pre", "s",  "small",      "span",   "strike", "strong", "style", "sub", "sup",  "table",
        "tbody", "td",  "th", "thead", "title",    "tr",     "tt",     "u",      "ul"};
    size_t i = at + 1;
    if (i < text.size() && text[i] == '!')
        return true;
    if (i < text.size() && text[i] == '/')
        ++i;
    const size_t begin = i;
    while (i < text.size() && IsNameChar(text[i]))
        ++i;
    const bool nameEnds = i == text.size() || text[i] == '>' || text[i] == '/' ||
                          std::isspace(static_cast<unsigned char>(text[i]));
    if (i == begin || !nameEnds)
        return false;
    std::string name = text.substr(begin, i - begin);
    for (char& c : name)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return elements.count(name) != 0;
}

// The line without its markup: the core's stripper sees only the pieces between the '<' that
// open no markup, so those and what follows them stay.
std::string StripMarkup(const char* text)
{
    const std::string in = text ? text : "";
    std::string out, piece;
    bool inTag = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (inTag) {
            inTag = c != '>';
        } else if (c == '<') {
            if (OpensMarkup(in, i)) {
                inTag = true;
            } else {
                out += LW_Utility_StripHTMLTags(piece.c_str()).str();
                out += '<';
                piece.clear();
                continue;
            }
        }
        piece += c;
    }
    out += LW_Utility_StripHTMLTags(piece.c_str()).str();
    return out;
}

} // namespace

CoreLogSink::~CoreLogSink()
{
    LWKX_ASSERT(!lock.IsLocked());
}

void CoreLogSink::Output(int level, const char* text)
{
    CoreLockGuard guard(lock);
    std::string clean = StripMarkup(text);
    ReplaceAllStd(clean, "\r\n", "\n");

    const Int32 consoleLevel = g_consoleLogLevel.load();
    bool printNow = consoleLevel != 0 && consoleLevel >= level;
    bool queued = false;
    if (interactive.load()) {
        BaseContainer msg;
        msg.SetString(1, StdToHostString(clean));
        msg.SetInt32(0, level);
        msg.SetInt32(2, guiThreshold.load());
        msg.SetBool(3, interactive.load());
        msg.SetInt32(4, feedbackMode.load());
        msg.SetBool(kPrintedEntry, printNow);
        queued = QueueMainThreadMessage(&ShowForwardedLogMessage, msg);
    }
    // Errors and warnings reach the console whatever the console level: here when no main-thread
    // handler will show them (a host without interface, a start-up before the message plug-in).
    if (!queued && IsErrorOrWarning(level))
        printNow = true;
    if (printNow)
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
    // Errors and warnings reach the console once: here unless the sink printed them already (a
    // line logged before the console level was set is printed here). Other lines only without a
    // console level, which prints those it covers at once.
    bool printed = msg.GetBool(kPrintedEntry);
    bool consoleFree = g_consoleLogLevel.load() == 0;
    bool open = false;
    if (level == LW_LOG_ERROR) {
        if (!printed)
            PrintLogLineToConsole(level, LevelInfo(level).name, text.c_str());
        if (!headless)
            AddFeedbackMessage(StdToHostString(text), 1);
        if (host)
            host->SetStatusText(line);
        open = feedbackMode != 3;
    } else if (level == LW_LOG_WARNING) {
        if (!printed)
            PrintLogLineToConsole(level, LevelInfo(level).name, text.c_str());
        if (!headless)
            AddFeedbackMessage(StdToHostString(text), 0);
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
