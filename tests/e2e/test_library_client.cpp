// Another plug-in (tests/fixtures/libclient), loaded after this one, uses the renderer only through
// its published library: it reads the version and the cube's AOVs and stores a new list, which the
// render then writes.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

TEST(e2e, LibraryClientWritesTheAOVList)
{
    const fs::path work = E2ETempFolder("libclient");
    fs::copy_file(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/cube.kxd", work / "cube.kxd");
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --plugin '" +
                            std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so' --plugin '" + LW_TEST_LIBCLIENT_MODULE +
                            "' --document '" + (work / "cube.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("libclient: renderer 3.5.0"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libclient: AOVs Beauty, Depth, Position"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("libclient: stored the new list"), std::string::npos) << r.output;

    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "cube.exr", image)) << r.output;
    bool objectId = false;
    for (const std::string& c : image.channels) {
        objectId = objectId || c.rfind("ObjectID", 0) == 0;
        EXPECT_NE(c.rfind("Position", 0), 0u) << c;
    }
    EXPECT_TRUE(objectId) << r.output;
    // Position was a Direct output of its own: it is gone with the AOV.
    EXPECT_FALSE(fs::exists(work / "render" / "cube_Position0000.exr"));
    EXPECT_TRUE(fs::exists(work / "render" / "cube_Depth0000.tif"));
    fs::remove_all(work);
}
