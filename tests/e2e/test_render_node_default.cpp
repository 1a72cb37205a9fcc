// A quad in a new node material that stores no graph: the node space gives it its default graph
// (a core material on the output's surface), so the quad shows the material's default diffuse grey
// under the default light. The material's own colour channel is red: a material translated as a
// plain standard material would show that instead.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

TEST(e2e, NodeDefaultRender)
{
    const fs::path work = fs::temp_directory_path() / ("lwkx-e2e-nodedefault-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "profile");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy_file(examples / "node_default.kxd", work / "node_default.kxd");

    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "node_default.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Illegal state"), std::string::npos) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "node_default.exr", image)) << r.output;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    const int red = ChannelIndex(image, "R"), green = ChannelIndex(image, "G"), blue = ChannelIndex(image, "B"),
              alpha = ChannelIndex(image, "A");
    ASSERT_GE(alpha, 0);

    // The quad covers x 54-266, y 14-226. Grey stays grey in the rendering primaries, and the
    // default grey (0.8) lit head-on is far from black; the object colour of the default material
    // would not be grey, nor would the standard material's red colour channel.
    for (const auto& [x, y] : {std::pair{100, 60}, std::pair{160, 120}, std::pair{220, 180}}) {
        EXPECT_GT(At(image, alpha, x, y), 0.999f) << x << "," << y;
        const float r0 = At(image, red, x, y), g0 = At(image, green, x, y), b0 = At(image, blue, x, y);
        EXPECT_GT(g0, 0.1f) << x << "," << y;
        EXPECT_NEAR(r0, g0, 0.02f * g0) << x << "," << y;
        EXPECT_NEAR(b0, g0, 0.02f * g0) << x << "," << y;
    }
    EXPECT_LT(At(image, alpha, 10, 10), 0.001f);

    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Updating Material: New Node Material"), std::string::npos) << log;
    for (const char* line : {"Could not", "not supported", "Not Found", "Missing or invalid output node"})
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    fs::remove_all(work);
}
