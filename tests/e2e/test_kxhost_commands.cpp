// The host command's --command and --screenshot, and its start without a display.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <string>

TEST(KxhostCommands, UnknownCommandFailsAndScreenshotWithoutAWindowExitsFive)
{
    const std::string folder = E2ETempFolder("cmd");
    const std::string profile = " --profile '" + folder + "'";
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");

    RunResult r = RunKxhost("--command 999999" + profile);
    EXPECT_EQ(r.exitCode, 6) << r.output;
    EXPECT_NE(r.output.find("kxhost: command 999999 failed or is unknown"), std::string::npos) << r.output;

    r = RunKxhost("--command x1" + profile);
    EXPECT_EQ(r.exitCode, 2) << r.output;

    const std::string shot = folder + "/shot.png";
    r = RunKxhost("--screenshot '" + shot + "'" + profile);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.output.find("kxhost: --screenshot: no "), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(shot));
    std::filesystem::remove_all(folder);
}

TEST(KxhostCommands, WithoutADisplayTheHostRunsWithoutAUserInterface)
{
    const std::string folder = E2ETempFolder("nodisplay");
    ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    RunResult r = RunKxhost("--profile '" + folder + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("kxhost: no display"), std::string::npos) << r.output;
    std::filesystem::remove_all(folder);
}
