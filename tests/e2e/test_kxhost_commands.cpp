// The host command's --command (with the commands it calls and the questions it asks),
// --screenshot, --render-next, and its start without a display.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Runs the host as a separate process with different command lines and checks its exit code and
// the text it prints. Each test makes its own temporary folder, which also holds the host's
// profile, and removes it at the end. In these cases exit code 2 goes with refused arguments, 5
// with a screenshot that had no window, and 6 with a command that failed or is unknown. The
// captured output is streamed into most checks, so a failure shows what the host said.
TEST(KxhostCommands, UnknownCommandFailsAndScreenshotWithoutAWindowExitsFive)
{
    const std::string folder = E2ETempFolder("cmd");
    // The leading space lets this be appended straight after other arguments.
    const std::string profile = " --profile '" + folder + "'";
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");

    RunResult r = RunKxhost("--command 999999" + profile);
    EXPECT_EQ(r.exitCode, 6) << r.output;
    EXPECT_NE(r.output.find("kxhost: command 999999 failed or is unknown"), std::string::npos) << r.output;

    // An id that is not a number is refused as an argument, hence 2 and not the 6 of a well-formed
    // but unknown id.
    r = RunKxhost("--command x1" + profile);
    EXPECT_EQ(r.exitCode, 2) << r.output;

    const std::string shot = folder + "/shot.png";
    // Neither a document nor a command is given, so no dialog is opened that could be pictured.
    // The run must also leave no file behind.
    r = RunKxhost("--screenshot '" + shot + "'" + profile);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.output.find("kxhost: --screenshot: no "), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(shot));
    std::filesystem::remove_all(folder);
}

// Documents rendered one after another in one session go only with a plain render of .kxd files.
TEST(KxhostCommands, RenderNextIsRefusedOutsideAPlainRenderOfDocuments)
{
    const std::string folder = E2ETempFolder("next");
    // The test never creates a.kxd, so the refusals below must not depend on the document being
    // readable.
    const std::string doc = " --headless --profile '" + folder + "' --document '" + folder + "/a.kxd'";
    // One case for each way to break the rule: no --render at all, a --save-as beside it, and a
    // next file that is not .kxd.
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {" --render-next b.kxd", "kxhost: --render-next goes only with"},
        {" --render --save-as c.kxd --render-next b.kxd", "kxhost: --render-next goes only with"},
        {" --render --render-next b.obj", "kxhost: --render-next needs a .kxd file: b.obj"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = RunKxhost(doc + c.args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    std::filesystem::remove_all(folder);
}

TEST(KxhostCommands, WithoutADisplayTheHostRunsWithoutAUserInterface)
{
    const std::string folder = E2ETempFolder("nodisplay");
    // All three variables matter: the offscreen platform the other tests set would itself give Qt
    // a place to draw, as would an X11 or Wayland display.
    ScopedEnv platform("QT_QPA_PLATFORM", nullptr);
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    // No --headless here: the host has to notice the lack of a display itself and still exit with
    // 0.
    RunResult r = RunKxhost("--profile '" + folder + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("kxhost: no display"), std::string::npos) << r.output;
    std::filesystem::remove_all(folder);
}

// The preview refresh commands, one or several in a run, end with the material manager's own refresh, which the run lists;
// the cache purge asks first and keeps the files on "no".
TEST(KxhostCommands, MaterialCommandsCallTheHostsRefreshAndThePurgeAsksFirst)
{
    const std::filesystem::path folder = E2ETempFolder("matcmd");
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // The core keeps its cache in the plug-in's folder of the host's profile.
    const std::filesystem::path textures = folder / "profile" / "Lorvane" / "Cache" / "Textures";
    std::filesystem::create_directories(textures);
    const std::string document =
        " --document '" + std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/graph_material.kxd'";
    const std::string profile = " --profile '" + (folder / "profile").string() + "'";

    struct Refresh {
        const char* command;
        const char* called;
    };
    // The line break ending each expected text keeps a longer id that starts with the same digits
    // from matching.
    for (const Refresh& c : {Refresh{"1040218", "Called command 12253\n"}, Refresh{"1040219", "Called command 12252\n"}}) {
        RunResult r = RunKxhost("--command " + std::string(c.command) + document + profile);
        EXPECT_EQ(r.exitCode, 0) << c.command << r.output;
        EXPECT_NE(r.output.find(c.called), std::string::npos) << c.command << r.output;
    }
    // Repeated, the commands run in the order given; the first failure ends the run.
    RunResult both = RunKxhost("--command 1040219 --command 1040218" + document + profile);
    EXPECT_EQ(both.exitCode, 0) << both.output;
    const size_t selected = both.output.find("Called command 12252\n");
    ASSERT_NE(selected, std::string::npos) << both.output;
    // The search starts where 12252 was found, so 12253 counts only if it was called afterwards.
    EXPECT_NE(both.output.find("Called command 12253\n", selected), std::string::npos) << both.output;
    both = RunKxhost("--command 999999 --command 1040218" + document + profile);
    EXPECT_EQ(both.exitCode, 6) << both.output;
    EXPECT_EQ(both.output.find("Called command 12253"), std::string::npos) << both.output;

    const std::filesystem::path baked = textures / "LWKX-BakedBitmap-1.png";
    const std::filesystem::path other = textures / "mine.png";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // host starts. Both files hold the same text and differ just in name.
    std::ofstream(baked) << "x";
    std::ofstream(other) << "x";
    const std::string question = "Question \"Delete every file in the texture cache folder?\": ";
    // Without --answer the question is answered "no". This run must come before the "yes" run,
    // which needs the baked file still there to delete.
    RunResult r = RunKxhost("--command 1040235" + profile);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(question + "no\n"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(baked)) << r.output;
    r = RunKxhost("--command 1040235 --answer yes" + profile);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(question + "yes\n"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(baked)) << r.output;
    EXPECT_TRUE(std::filesystem::exists(other)) << "only the plug-in's own files go";

    r = RunKxhost("--command 1040235 --answer maybe" + profile);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("kxhost: --answer needs yes or no"), std::string::npos) << r.output;
    std::filesystem::remove_all(folder);
}
