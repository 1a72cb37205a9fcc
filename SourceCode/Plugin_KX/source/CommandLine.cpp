/*
 * Turns the plug-in's command-line options into settings: explicit GPU ordinals, fast VRAM
 * updates, console log level and the post-effects flag. ApplyCommandLine copies the host's
 * arguments into strings of its own and hands pointers to them to ParseCommandLine, which walks
 * the array once and matches each entry by exact text. A log level given by name goes through
 * LogLevelByName before it reaches the log sink. The explicit GPU list is emptied at the start of
 * each parse, so a second run does not add to the ordinals of the first.
 */
#include "CommandLine.h"

#include "CoreLogSink.h"
#include "PostEffectsVideoPost.h"
#include "RenderContext.h"
#include "RendererSession.h"
#include "base/Utils.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void PrintHelp()
{
    kx::Print(std::string("Lorvane Options:"));
    kx::Print(std::string("-lorvane-device <ID>          ... Select a specific compute device when rendering. <ID> is "
                          "the device ordinal/index. Repeat this option for multiple devices. This supersedes the "
                          "legacy -lorvane-gpu option which is still supported"));
    kx::Print(std::string("-lorvane-log-console <Level>  ... Output log messages to the KX console of severity up to "
                          "<Level>. Level can be one of Error|Warning|Info|Detailed|Debug|DebugVerbose|Max"));
    kx::Print(std::string(""));
}

// The name is taken by value, so lowering its case leaves the caller's text alone: "Warning"
// becomes "warning" and gives 2. An unknown or empty name gives -1, which the caller's level > 0
// test rejects.
Int32 LogLevelByName(std::string name)
{
    ToLowerInPlace(name);
    static const struct {
        const char* name;
        Int32 level;
    } levels[] = {{"error", 1}, {"warning", 2}, {"info", 3}, {"detailed", 4},
                  {"debug", 5}, {"debugverbose", 6}, {"max", 8}};
    for (const auto& l : levels)
        if (name == l.name)
            return l.level;
    return -1;
}

} // namespace

bool ParseCommandLine(Int32 argc, char** argv, bool apply, bool consume)
{
    ClearExplicitGPUOrdinals();
    bool answer = true;
    if (!argv)
        return answer;
    for (Int32 i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // Null entries are skipped; consuming an option leaves two of them, its name and its
        // value.
        if (!arg)
            continue;
        // An option that needs a value but stands last matches no branch and is left in place.
        bool hasValue = i + 1 < argc;
        const char* value = hasValue ? argv[i + 1] : nullptr;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-help")) {
            if (apply)
                PrintHelp();
            answer = true;
        } else if ((!std::strcmp(arg, "-lorvane-gpu") || !std::strcmp(arg, "-lorvane-device")) && hasValue) {
            if (apply && value) {
                int n = std::atoi(value);
                if (n >= 0)
                    AddExplicitGPUOrdinal(n);
            }
            if (consume) {
                argv[i] = nullptr;
                argv[i + 1] = nullptr;
            }
            answer = true;
        } else if (!std::strcmp(arg, "-lorvane-cache-vram") && hasValue) {
            if (apply && value) {
                int n = std::atoi(value);
                // "1" turns the updates on, "0" or "2" turns them off, and a negative number
                // leaves the setting as it was.
                if (n >= 0)
                    SetFastVRAMUpdates(n == 1);
            }
            if (consume) {
                argv[i] = nullptr;
                argv[i + 1] = nullptr;
            }
            answer = true;
        } else if (!std::strcmp(arg, "-lorvane-log-console") && hasValue) {
            if (apply) {
                Int32 level = LogLevelByName(value ? value : "");
                if (level > 0) {
                    SetConsoleLogLevel(level);
                    answer = true;
                } else {
                    kx::Print(std::string("Unknown log level"));
                    answer = false;
                }
            }
            if (consume) {
                argv[i] = nullptr;
                argv[i + 1] = nullptr;
            }
        } else if (!std::strcmp(arg, "-lorvane-pfxgpu-disable")) {
            SetPostEffectsCommandLineFlag(false);
            argv[i] = nullptr;
        }
    }
    return answer;
}

bool ApplyCommandLine()
{
    HostServices* host = kx::Host();
    if (!host)
        return true;
    Int32 count = host->GetCommandLineCount();
    std::vector<std::string> args;
    args.reserve(size_t(count > 0 ? count : 0));
    for (Int32 i = 0; i < count; ++i)
        args.push_back(HostToStdString(host->GetCommandLineArg(i)));
    // Pointers are taken only once args is complete, because a growing vector could move the
    // strings.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // Nothing is consumed, since blanking these copies would not reach the host's own arguments.
    return ParseCommandLine(Int32(argv.size()), argv.data(), true, false);
}
