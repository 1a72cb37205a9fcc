// Python scripts through the host's interpreter and the plug-in's module "kx.lorvane".
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <lw/lwcore.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// The path keeps its ".." step, so it resolves only while the examples folder sits two levels
// above the fixtures folder.
fs::path Examples()
{
    return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples";
}

// A session on a copy of the example document, so that its outputs land in the work folder.
RunResult RunScript(const fs::path& work, const std::string& scene, const fs::path& script, bool render)
{
    // PythonScriptsAsTheInterpreterTakesThem calls this twice with one work folder. Without
    // overwrite_existing the second copy would throw, because the scene is already there.
    fs::copy_file(Examples() / "scenes" / scene, work / scene, fs::copy_options::overwrite_existing);
    // The single quotes keep a path with spaces as one argument. The script path is made absolute,
    // so it does not depend on the folder the host runs in.
    return RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                     (work / scene).string() + "' --python '" + fs::absolute(script).string() + "'" +
                     (render ? " --render" : ""));
}

// True when the output holds no sanitizer report: the first text matches names such as
// AddressSanitizer, the second the wording of UndefinedBehaviorSanitizer. A Python "RuntimeError"
// matches neither, as case and spacing differ. In a build without sanitizers the check simply
// passes.
bool Sanitised(const std::string& output)
{
    return output.find("Sanitizer") == std::string::npos && output.find("runtime error") == std::string::npos;
}

} // namespace

TEST(e2e, PythonAovSetup)
{
    const fs::path work = E2ETempFolder("python-aovs");
    RunResult r = RunScript(work, "cube.kxd", Examples() / "scripts" / "aov_setup.py", true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The script's answer is compared with the core this test links. The closing newline makes the
    // match cover the end of the version, so a longer one that merely starts alike fails.
    EXPECT_NE(r.output.find("Core version: " + std::string(LW_Renderer_GetVersionString().c_str()) + "\n"),
              std::string::npos) << r.output;
    // The two lines differ in their last entry: Position is listed first, Object ID is stored in
    // its place. The channel checks below test that the picture follows the stored set.
    const size_t listed = r.output.find("AOVs: Beauty, Depth, Position\n");
    const size_t stored = r.output.find("Stored AOVs: Beauty, Depth, Object ID\n");
    ASSERT_NE(listed, std::string::npos) << r.output;
    ASSERT_NE(stored, std::string::npos) << r.output;
    // The script runs before the render.
    EXPECT_LT(stored, r.output.find("Wrote ")) << r.output;

    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "cube.exr", image)) << r.output;
    EXPECT_EQ(image.width, 160);
    EXPECT_EQ(image.height, 120);
    bool beauty = false, depth = false, objectId = false;
    // rfind(prefix, 0) can match only at index 0, so comparing it with 0 means "starts with".
    // "Beauty.R" sets beauty, while a bare "R" would not. Depth and ObjectID have no dot in their
    // prefix, so a channel named just "Depth" counts too.
    for (const std::string& c : image.channels) {
        beauty = beauty || c.rfind("Beauty.", 0) == 0;
        depth = depth || c.rfind("Depth", 0) == 0;
        objectId = objectId || c.rfind("ObjectID", 0) == 0;
        EXPECT_NE(c.rfind("Position", 0), 0u) << c;
    }
    EXPECT_TRUE(beauty && depth && objectId) << r.output;
    EXPECT_TRUE(Sanitised(r.output)) << r.output;
    // Reached only when no ASSERT failed. A failed ASSERT returns from the test at once and leaves
    // the work folder on disk.
    fs::remove_all(work);
}

TEST(e2e, PythonGraphVisitor)
{
    const fs::path work = E2ETempFolder("python-graph");
    RunResult r = RunScript(work, "graph_material.kxd", Examples() / "scripts" / "list_graph_nodes.py", false);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The root group, then its children in order: the output node and the three shaders.
    EXPECT_NE(r.output.find("Checker Mix: group Root\n"
                            "Checker Mix: node Output (type 1036746)\n"
                            "Checker Mix: shader Material (Material)\n"
                            "Checker Mix: shader Mix (LWColorMix)\n"
                            "Checker Mix: shader Checker (TextureSampler)\n"),
              std::string::npos) << r.output;
    EXPECT_TRUE(Sanitised(r.output)) << r.output;
    fs::remove_all(work);
}

// The module's behaviour in a session (tests/e2e/scripts/check_lorvane_module.py), which keeps
// module objects in its globals until the host quits.
TEST(e2e, PythonModuleChecks)
{
    const fs::path work = E2ETempFolder("python-module");
    RunResult r = RunScript(work, "cube.kxd", fs::path(LW_TEST_FIXTURES_DIR) / "../e2e/scripts/check_lorvane_module.py",
                            false);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The exit code alone would not show that the script got as far as its closing message.
    EXPECT_NE(r.output.find("module checks passed"), std::string::npos) << r.output;
    // The build reads the revision at every build, so a commit since the last configure shows too.
    EXPECT_NE(r.output.find("Plugin version: " + CheckoutRevision() + "\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Sanitised(r.output)) << r.output;
    fs::remove_all(work);
}

TEST(e2e, PythonUncaughtExceptionExitsWith7)
{
    const fs::path work = E2ETempFolder("python-raise");
    {
        std::ofstream script(work / "raise.py");
        script << "import lorvane\nraise ValueError('stop here')\n";
    }
    // Rendering is requested here, so that the missing "Wrote " below shows the failed script
    // stopped it.
    RunResult r = RunScript(work, "cube.kxd", work / "raise.py", true);
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("Traceback"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ValueError: stop here"), std::string::npos) << r.output;
    // Nothing renders after a failed script.
    EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
    fs::remove_all(work);
}

// A script with a NUL byte is refused whole, as the interpreter refuses it; a video post made by a
// script is the host's.
TEST(e2e, PythonScriptsAsTheInterpreterTakesThem)
{
    const fs::path work = E2ETempFolder("python-nul");
    {
        std::ofstream script(work / "nul.py", std::ios::binary);
        script << "print('first part ran')\n";
        // The NUL needs write with an explicit length: operator<< takes a C string and would stop
        // at the NUL, writing nothing.
        script.write("\0", 1);
        script << "\nprint('second part')\n";
    }
    RunResult r = RunScript(work, "cube.kxd", work / "nul.py", false);
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("SyntaxError: source code cannot contain null bytes"), std::string::npos) << r.output;
    // The first print stands before the NUL, so its text would appear if the host ran the script
    // up to that byte.
    EXPECT_EQ(r.output.find("first part ran"), std::string::npos) << r.output;

    {
        std::ofstream script(work / "videopost.py");
        // If id 5100 were accepted, the AssertionError would pass the "except ValueError" and end
        // the script uncaught, so the exit code would not be 0.
        script << "import kx\n"
                  "vp = kx.BaseVideoPost(1036219)\n"
                  "assert vp.GetType() == 1036219, vp.GetType()\n"
                  "try:\n"
                  "    kx.BaseVideoPost(5100)\n"
                  "    raise AssertionError('an object id made a video post')\n"
                  "except ValueError as e:\n"
                  "    print('refused:', e)\n"
                  "print('video post made')\n";
    }
    r = RunScript(work, "cube.kxd", work / "videopost.py", false);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("refused: the host has no video post of id 5100"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("video post made"), std::string::npos) << r.output;
    EXPECT_TRUE(Sanitised(r.output)) << r.output;
    fs::remove_all(work);
}

// A proxy the host exported answers a container of its files (none for this one); a missing file
// answers None.
TEST(e2e, PythonProxyDependencies)
{
    const fs::path work = E2ETempFolder("python-proxy");
    // The export goes into its own subfolder, which is created before the host saves there.
    fs::create_directories(work / "out");
    fs::copy_file(Examples() / "scenes" / "proxy_source.kxd", work / "proxy_source.kxd");
    RunResult exported = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                   (work / "proxy_source.kxd").string() + "' --save-as '" +
                                   (work / "out" / "scene.lw").string() + "'");
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    {
        std::ofstream script(work / "deps.py");
        // Streaming an fs::path writes it in double quotes, with quotes and backslashes escaped.
        // The script therefore receives a ready Python string literal, such as
        // "/tmp/w/out/scene.lw", and must not add quotes of its own. NOTOK for index 0 means that
        // the container has no first entry, so it is empty.
        script << "import kx, lorvane\n"
                  "deps = lorvane.GetProxyDependencies(" << (work / "out" / "scene.lw") << ")\n"
                  "assert isinstance(deps, kx.BaseContainer), deps\n"
                  "assert deps.GetIndexId(0) == kx.NOTOK\n"
                  "assert lorvane.GetProxyDependencies(" << (work / "missing.lw") << ") is None\n"
                  "print('proxy checks passed')\n";
    }
    // RunScript is not used, since it would open a document; this session has only the script and
    // the profile of the export.
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --python '" +
                            (work / "deps.py").string() + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("proxy checks passed"), std::string::npos) << r.output;
    fs::remove_all(work);
}
