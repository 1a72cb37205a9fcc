// The curves example: three splines at depth 1000 in front of a 50 mm lens on a 36 mm aperture
// (0.5 px a unit, the image centre at column 180, row 90), lit head-on by an infinite light. Five
// hair strands of width 8, a ribbon of width 40 turned to the camera, and a closed loop of radius
// 60 rendered as a six-sided tube of width 12.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

struct Channels {
    int r = -1, g = -1, b = -1, a = -1;
};

TEST(CurvesExample, SplinesRenderAsStrandsRibbonAndTube)
{
    const fs::path work = E2ETempFolder("curves");
    fs::copy_file(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/curves.kxd", work / "curves.kxd");
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "curves.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Could not"), std::string::npos) << r.output;

    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "curves.exr", image)) << r.output;
    ASSERT_EQ(image.width, 360);
    ASSERT_EQ(image.height, 180);
    Channels c{ChannelIndex(image, "R"), ChannelIndex(image, "G"), ChannelIndex(image, "B"), ChannelIndex(image, "A")};
    ASSERT_TRUE(c.r >= 0 && c.g >= 0 && c.b >= 0 && c.a >= 0);
    auto at = [&](int channel, int x, int y) { return At(image, channel, x, y); };

    // Strands at x -300 .. -140 step 40: columns 30 .. 110 step 20, two pixels either side.
    for (int y = 52; y <= 127; ++y)
        for (int x0 : {29, 49, 69, 89, 109}) {
            for (int x : {x0, x0 + 1}) {
                EXPECT_EQ(at(c.a, x, y), 1.0f) << x << ", " << y;
                EXPECT_GT(at(c.r, x, y), 0.5f) << x << ", " << y;
                EXPECT_LT(at(c.g, x, y), 0.02f) << x << ", " << y;
                EXPECT_LT(at(c.b, x, y), 0.02f) << x << ", " << y;
            }
            EXPECT_EQ(at(c.a, x0 - 6, y), 0.0f) << x0 - 6 << ", " << y;
            EXPECT_EQ(at(c.a, x0 + 7, y), 0.0f) << x0 + 7 << ", " << y;
        }

    // The ribbon (x 40 .. 80, y -80 .. 80) faces the camera and the light: flat in its colour,
    // the display colour (0.1, 0.7, 0.1) made linear.
    const float green[3] = {0.0100f, 0.4480f, 0.0100f};
    for (int y = 50; y <= 129; ++y)
        for (int x = 200; x <= 219; ++x) {
            ASSERT_EQ(at(c.a, x, y), 1.0f) << x << ", " << y;
            EXPECT_NEAR(at(c.r, x, y), green[0], 0.02f * green[1]) << x << ", " << y;
            EXPECT_NEAR(at(c.g, x, y), green[1], 0.02f * green[1]) << x << ", " << y;
            EXPECT_NEAR(at(c.b, x, y), green[2], 0.02f * green[1]) << x << ", " << y;
        }
    EXPECT_EQ(at(c.a, 198, 90), 0.0f);
    EXPECT_EQ(at(c.a, 221, 90), 0.0f);

    // The loop about (250, 0): its right side and its top, and the open centre.
    for (auto [x, y] : {std::pair{335, 90}, std::pair{305, 60}}) {
        EXPECT_EQ(at(c.a, x, y), 1.0f) << x << ", " << y;
        EXPECT_GT(at(c.b, x, y), 0.5f) << x << ", " << y;
        EXPECT_LT(at(c.r, x, y), 0.05f) << x << ", " << y;
    }
    EXPECT_EQ(at(c.a, 305, 90), 0.0f);
    EXPECT_EQ(at(c.b, 305, 90), 0.0f);
    fs::remove_all(work);
}

} // namespace
