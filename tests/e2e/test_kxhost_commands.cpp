// The host command's --command and --screenshot, and its start without a display.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

std::string TempFolder(const char* name)
{
    auto dir = std::filesystem::temp_directory_path() / ("lwkx-e2e-" + std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Sets or removes an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace

TEST(KxhostCommands, UnknownCommandFailsAndScreenshotWithoutAWindowExitsFive)
{
    const std::string folder = TempFolder("cmd");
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
    const std::string folder = TempFolder("nodisplay");
    ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    RunResult r = RunKxhost("--profile '" + folder + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("kxhost: no display"), std::string::npos) << r.output;
    std::filesystem::remove_all(folder);
}
