// kxhost opens a document given on its command line before the modules start.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {


// The process id in the name keeps test processes running at the same time apart. Within one
// process each call returns the same path and creates the folder if it is gone, so a test can call
// this again for its clean-up instead of keeping the string.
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
    RunResult r = RunKxhost("--headless --profile '" + Profile() + "' --document '" + scene + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("cannot load document"), std::string::npos) << r.output;
    std::filesystem::remove_all(Profile());
}

TEST(KxhostDocuments, MalformedDocumentStopsTheHostWithThePlace)
{
    std::string bad = std::string(LW_TEST_FIXTURES_DIR) + "/kxd/truncated.kxd";
    RunResult r = RunKxhost("--headless --profile '" + Profile() + "' --document '" + bad + "'");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("kxhost: cannot load document " + bad + ": line 5, column "), std::string::npos)
        << r.output;
    // Nothing of the plug-in ran.
    EXPECT_EQ(r.output.find("Lorvane"), std::string::npos) << r.output;

    // The option comes last with no value after it, so this run must fail on the command line
    // itself.
    r = RunKxhost("--document");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("--document needs a file"), std::string::npos) << r.output;
    std::filesystem::remove_all(Profile());
}
