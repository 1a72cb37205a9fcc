// Runs the host command on the built module, as a user would.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

TEST(KxhostLifecycle, ConsoleLoggingShowsCoreStartUp)
{
    std::string profile = E2ETempFolder("log");
    RunResult r = RunKxhost("--headless --profile '" + profile + "' -lorvane-log-console debug");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The console level applies from start activity on: its lines appear, at once.
    EXPECT_NE(r.output.find("Lorvane Debug: Plugins: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Lorvane Debug: CanvasLine: Vendor: Kx Software Renderer: Software Canvas"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Plugin initialization failed"), std::string::npos) << r.output;
    // The core wrote its own log and the preferences into the local data folder.
    EXPECT_TRUE(std::filesystem::exists(profile + "/Lorvane/log.html"));
    EXPECT_TRUE(std::filesystem::exists(profile + "/Lorvane/preferences.xml"));
    std::filesystem::remove_all(profile);
}

TEST(KxhostLifecycle, SecondCopyOfThePluginIsRefused)
{
    std::string profile = E2ETempFolder("dup");
    std::string module = std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so";
    RunResult r = RunKxhost("--headless --profile '" + profile + "' --plugin '" + module + "' --plugin '" + module + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Lorvane: Error: Duplicate Plugin Detected"), std::string::npos) << r.output;
    std::filesystem::remove_all(profile);
}

TEST(KxhostLifecycle, UnknownLogLevelIsReported)
{
    std::string profile = E2ETempFolder("lvl");
    RunResult r = RunKxhost("--headless --profile '" + profile + "' -lorvane-log-console trace");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Unknown log level"), std::string::npos) << r.output;
    std::filesystem::remove_all(profile);
}

#if defined(__SANITIZE_ADDRESS__)
// A host that starts Qt, the RenderView's application and the interpreter and then exits cleanly
// leaves the leak checker nothing to report, suppressed or not: a single suppressed leak makes the
// checker read every module's debug information at the exit, seconds for each host run.
TEST(KxhostLifecycle, CleanExitLeavesNoLeakToSuppress)
{
    std::string profile = E2ETempFolder("leaks");
    const std::string scene = std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/ipr.kxd";
    const char* old = std::getenv("LSAN_OPTIONS");
    const std::string kept = old ? old : "";
    setenv("LSAN_OPTIONS", (kept + (kept.empty() ? "" : ":") + "print_suppressions=1").c_str(), 1);
    RunResult r = RunKxhost("--profile '" + profile + "' --document '" + scene + "'");
    if (old)
        setenv("LSAN_OPTIONS", kept.c_str(), 1);
    else
        unsetenv("LSAN_OPTIONS");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Suppressions used"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
    std::filesystem::remove_all(profile);
}
#endif
