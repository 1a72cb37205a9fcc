// Runs the built host command and collects what it prints.
#pragma once
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct RunResult {
    int exitCode;
    std::string output;
};

// In the given working folder when one is named. A run that names no profile gets an empty one of
// its own: the host and the plug-in keep state files there (the RenderView's window state among
// them), and a shared home profile would make each test's pictures depend on the tests before it.
inline RunResult RunKxhost(const std::string& args, const std::string& folder = std::string())
{
    static int runs = 0;
    std::filesystem::path profile;
    std::string profileArg;
    if (args.find("--profile") == std::string::npos) {
        profile = std::filesystem::temp_directory_path() /
                  ("lwkx-profile-" + std::to_string(getpid()) + "-" + std::to_string(++runs));
        std::filesystem::remove_all(profile);
        std::filesystem::create_directories(profile);
        profileArg = " --profile '" + profile.string() + "'";
    }
    std::string cmd = (folder.empty() ? std::string() : "cd '" + folder + "' && ") + "'" + LW_KXHOST_EXE + "' " +
                      args + profileArg + " 2>&1";
    RunResult r{-1, {}};
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        r.output.append(buf.data(), n);
    int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!profile.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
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
