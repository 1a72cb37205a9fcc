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
