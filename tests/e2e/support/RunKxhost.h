// Runs the built host command and collects what it prints.
#pragma once
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct RunResult {
    int exitCode;
    std::string output;
};

// A shell command's exit code and output.
inline RunResult RunCommand(const std::string& command)
{
    RunResult r{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        r.output.append(buf.data(), n);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// In the given working folder when one is named. The RenderView writes its default presets and
// shortcuts below the preset folder, by default the plug-in's own: unless the test names one, each
// run gets an empty one, so that no run starts with what another wrote. With a time limit in
// seconds, a run that is not done by then is ended and exits with 124.
inline RunResult RunKxhost(const std::string& args, const std::string& folder = std::string(), int timeLimit = 0)
{
    static int runs = 0;
    std::filesystem::path presets;
    std::string prefix = folder.empty() ? std::string() : "cd '" + folder + "' && ";
    if (!std::getenv("LORVANE_PRESET_DIR")) {
        presets = std::filesystem::temp_directory_path() /
                  ("lwkx-presets-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
        std::filesystem::remove_all(presets);
        std::filesystem::create_directories(presets);
        prefix += "LORVANE_PRESET_DIR='" + presets.string() + "' ";
    }
    const std::string limit = timeLimit > 0 ? "timeout -k 5 " + std::to_string(timeLimit) + " " : std::string();
    const RunResult r = RunCommand(prefix + limit + "'" + LW_KXHOST_EXE + "' " + args);
    if (!presets.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(presets, ec);
    }
    return r;
}

// An empty folder of this process for one test's files (the test removes it).
inline std::string E2ETempFolder(const char* name)
{
    auto dir = std::filesystem::temp_directory_path() / ("lwkx-e2e-" + std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// A file's whole contents, byte for byte (empty when it cannot be read).
inline std::string ReadAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Renders the document headless in the work folder's profile, with the core's call record written
// to the given file.
inline RunResult RenderWithRecord(const std::filesystem::path& work, const std::filesystem::path& document,
                                  const std::filesystem::path& record)
{
    setenv("LW_TEST_CALL_RECORD", record.c_str(), 1);
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            document.string() + "' --render");
    unsetenv("LW_TEST_CALL_RECORD");
    return r;
}

// How often part stands in text, not overlapping.
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The revision the built plug-in must report: the source checkout's short commit id, "dev" for a
// tree outside git.
inline std::string CheckoutRevision()
{
    const std::filesystem::path root = std::filesystem::path(LW_TEST_FIXTURES_DIR) / "../..";
    if (!std::filesystem::exists(root / ".git"))
        return "dev";
    RunResult r = RunCommand("git -C '" + root.string() + "' rev-parse --short HEAD");
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r'))
        r.output.pop_back();
    return r.exitCode == 0 && !r.output.empty() ? r.output : "dev";
}
