// The hair example: a hair object of five hairs at depth 1000 in front of a 50 mm lens on a 36 mm
// aperture (0.5 px a unit, the image centre at column 180, row 90), lit head-on by an infinite
// light, through a hair material: red at the roots, yellow at the tips.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

TEST(HairExample, HairRendersThroughTheHairMaterial)
{
    const fs::path work = E2ETempFolder("hair");
    fs::copy_file(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/hair.kxd", work / "hair.kxd");
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "hair.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Could not create mesh"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not supported yet"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Could not"), std::string::npos) << r.output;

    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "hair.exr", image)) << r.output;
    ASSERT_EQ(image.width, 360);
    ASSERT_EQ(image.height, 180);
    const int R = ChannelIndex(image, "R"), G = ChannelIndex(image, "G"), B = ChannelIndex(image, "B"),
              A = ChannelIndex(image, "A");
    ASSERT_TRUE(R >= 0 && G >= 0 && B >= 0 && A >= 0);
    auto at = [&](int channel, int x, int y) { return At(image, channel, x, y); };

    // Hairs at x 60 .. 220 step 40: columns 210 .. 290 step 20, thickness 8 (two pixels either side).
    for (int x0 : {209, 229, 249, 269, 289}) {
        for (int x : {x0, x0 + 1}) {
            EXPECT_EQ(at(A, x, 90), 1.0f) << x;
            // Near the roots the colour is red, near the tips yellow: the packed colours reach
            // the "Hair" shader along the strand.
            const float rootR = at(R, x, 125), tipR = at(R, x, 55);
            EXPECT_GT(rootR, 0.2f) << x;
            EXPECT_GT(tipR, 0.2f) << x;
            EXPECT_LT(at(G, x, 125) / rootR, 0.2f) << x;
            EXPECT_GT(at(G, x, 55) / tipR, 0.8f) << x;
            for (int y : {55, 90, 125})
                EXPECT_LT(at(B, x, y), 0.02f) << x << ", " << y;
        }
        EXPECT_EQ(at(A, x0 - 6, 90), 0.0f) << x0 - 6;
        EXPECT_EQ(at(A, x0 + 7, 90), 0.0f) << x0 + 7;
    }
    fs::remove_all(work);
}

} // namespace
