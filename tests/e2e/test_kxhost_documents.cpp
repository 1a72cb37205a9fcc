// kxhost opens a document given on its command line before the modules start.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct RunResult {
    int exitCode;
    std::string output;
};

RunResult RunHost(const std::string& args)
{
    std::string cmd = std::string("'") + LW_KXHOST_EXE + "' " + args + " 2>&1";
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
    return r;
}

std::string Profile()
{
    auto dir = std::filesystem::temp_directory_path() / ("lwkx-e2e-doc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

} // namespace

TEST(KxhostDocuments, ExampleSceneLoadsAndTheLifeCycleRuns)
{
    std::string scene = std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/cube.kxd";
    RunResult r = RunHost("--headless --profile '" + Profile() + "' --document '" + scene + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("cannot load document"), std::string::npos) << r.output;
    std::filesystem::remove_all(Profile());
}

TEST(KxhostDocuments, MalformedDocumentStopsTheHostWithThePlace)
{
    std::string bad = std::string(LW_TEST_FIXTURES_DIR) + "/kxd/truncated.kxd";
    RunResult r = RunHost("--headless --profile '" + Profile() + "' --document '" + bad + "'");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("kxhost: cannot load document " + bad + ": line 5, column "), std::string::npos)
        << r.output;
    // Nothing of the plug-in ran.
    EXPECT_EQ(r.output.find("Lorvane"), std::string::npos) << r.output;

    r = RunHost("--document");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("--document needs a file"), std::string::npos) << r.output;
    std::filesystem::remove_all(Profile());
}
