/*
 * Formats messages and hands them to an HTML log file and to registered sinks, under a mute switch
 * and a level limit. LW_Log builds the text first, then takes the lock, drops the message if it is
 * muted or too detailed, and otherwise writes an escaped line to the file before calling the sinks
 * with the plain text. One mutex guards the state, so settings, sinks and file do not change under
 * a message from another thread. The file receives lines only between LW_Log_Init and
 * LW_Log_Shutdown, while sinks work without it.
 */
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "state.h"
#include "win/winport.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

// Recursive because sinks run with it held: a sink that calls back into the log on the same thread
// would otherwise block itself.
std::recursive_mutex g_logMutex;
// Borrowed pointers: clearing or removing drops them without deleting the sinks.
std::vector<LWLogSink*> g_sinks;
std::ofstream g_html;
std::string g_htmlFolder;
bool g_muted = false;
int g_reportingLevel = LW_LOG_DEBUGVERBOSE;
// The level the log starts at; a render goes back to it unless it asks for everything.
int g_defaultReportingLevel = LW_LOG_DEBUGVERBOSE;

const char* LevelName(int level)
{
    switch (level) {
    case LW_LOG_ERROR: return "Error";
    case LW_LOG_WARNING: return "Warning";
    case LW_LOG_INFO: return "Info";
    case LW_LOG_DETAILED: return "Detailed";
    case LW_LOG_DEBUG: return "Debug";
    default: return "Verbose";
    }
}

std::string HtmlEscape(const std::string& s)
{
    // One pass over the input, so the '&' of an entity just written is not escaped again.
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace

namespace lwcore {

void ResetLog()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    g_sinks.clear();
    if (g_html.is_open())
        g_html.close();
    g_htmlFolder.clear();
    g_muted = false;
    g_reportingLevel = LW_LOG_DEBUGVERBOSE;
    g_defaultReportingLevel = LW_LOG_DEBUGVERBOSE;
}

} // namespace lwcore

bool LW_Log_Init(const LWString& localDataPath)
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    if (g_html.is_open())
        g_html.close();
    std::string folder = win::NativeFsPath(localDataPath.str());
    // A failure to create the folder is not reported here; it shows when the file cannot be
    // opened.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    g_htmlFolder = localDataPath.str();
    g_html.open(folder + "/log.html", std::ios::out | std::ios::trunc);
    if (!g_html)
        return false;
    g_html << "<html><head><title>Lorvane Log</title></head><body>\n";
    g_html.flush();
    return true;
}

void LW_Log_Shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    if (g_html.is_open()) {
        g_html << "</body></html>\n";
        g_html.close();
    }
    g_sinks.clear();
    // Thrown last, when the file is closed and the sinks are gone; unwinding releases the lock.
    if (lwcore::Switches().shutdownThrows)
        throw std::runtime_error("log shutdown failed");
}

void LW_Log(int level, const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    // The measuring call uses up its argument list, so it gets a copy and the real one is left for
    // the second call. For "%d" with 42, n is 2, the buffer holds 3 to fit the terminator, and
    // text is cut back to 2.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(size_t(n));
    }
    va_end(args);

    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    if (g_muted || level > g_reportingLevel)
        return;
    if (g_html.is_open()) {
        g_html << "<p class=\"" << LevelName(level) << "\">" << HtmlEscape(text) << "</p>\n";
        g_html.flush();
    }
    // Sinks are called in the order they were added, on the calling thread.
    for (LWLogSink* sink : g_sinks)
        sink->Output(level, text.c_str());
}

void LW_Log_AddSink(LWLogSink* sink)
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    if (sink && std::find(g_sinks.begin(), g_sinks.end(), sink) == g_sinks.end())
        g_sinks.push_back(sink);
}

void LW_Log_RemoveSink(LWLogSink* sink)
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    // A message on another thread holds the lock while it calls the sinks, so once this returns no
    // other thread is still inside the sink through LW_Log.
    g_sinks.erase(std::remove(g_sinks.begin(), g_sinks.end(), sink), g_sinks.end());
}

void LW_Log_Mute()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    g_muted = true;
}

void LW_Log_Unmute()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    g_muted = false;
}

bool LW_Log_IsMuted()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    return g_muted;
}

void LW_Log_SetReportingLevel(int level)
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    g_reportingLevel = level;
}

int LW_Log_GetReportingLevel()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    return g_reportingLevel;
}

int LW_Log_DefaultReportingLevel()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    return g_defaultReportingLevel;
}

void LWTest_SetDefaultReportingLevel(int level)
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    g_defaultReportingLevel = level;
}

LWString LW_Log_HtmlLogPath()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    return LWString(g_htmlFolder);
}

int LWTest_SinkCount()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    return int(g_sinks.size());
}

LWString LW_Utility_StripHTMLTags(const char* text)
{
    if (!text)
        return LWString();
    std::string out;
    bool inTag = false;
    // A tag that is never closed swallows the rest of the text.
    for (const char* p = text; *p; ++p) {
        if (inTag) {
            if (*p == '>')
                inTag = false;
            continue;
        }
        // A tag starts with '<' followed by a letter, '/' or '!'; a lone '<' (as in "a < b") stays.
        if (*p == '<' && (std::isalpha(static_cast<unsigned char>(p[1])) || p[1] == '/' || p[1] == '!')) {
            inTag = true;
            continue;
        }
        out.push_back(*p);
    }
    // Entities the core writes into its lines.
    struct Entity { const char* from; char to; };
    // "&amp;" comes last so that "&amp;lt;" ends as "&lt;"; decoded first, it would turn into "<".
    static const Entity entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&nbsp;", ' '}, {"&amp;", '&'}};
    for (const auto& e : entities) {
        size_t pos = 0;
        std::string from = e.from;
        while ((pos = out.find(from, pos)) != std::string::npos) {
            out.replace(pos, from.size(), 1, e.to);
            ++pos;
        }
    }
    return LWString(out);
}
