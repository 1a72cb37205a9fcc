// The particles example: an emitter's seven live particles as red spheres of radius 10 at depth
// 1000 (5 px at 0.5 px a unit; row 60, columns 30 .. 150 step 20) and one particle that is not
// alive at column 170; four clones instancing a hidden cube of side 40 in their colours, read by
// the default material from "LWObjectColor" (rows 40 .. 59, columns 200 .. 309).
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

namespace {

TEST(ParticlesExample, EmitterSpheresAndClonedCubes)
{
    const fs::path work = E2ETempFolder("particles");
    fs::copy_file(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/particles.kxd", work / "particles.kxd");
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "particles.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Could not"), std::string::npos) << r.output;
    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(" PointClouds:2 "), std::string::npos) << log;

    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "particles.exr", image)) << r.output;
    ASSERT_EQ(image.width, 360);
    ASSERT_EQ(image.height, 180);
    const int R = ChannelIndex(image, "R"), G = ChannelIndex(image, "G"), B = ChannelIndex(image, "B"),
              A = ChannelIndex(image, "A");
    ASSERT_TRUE(R >= 0 && G >= 0 && B >= 0 && A >= 0);
    auto at = [&](int channel, int x, int y) { return At(image, channel, x, y); };

    // Discs of radius 5 px centred on (column, 60): covered within 3 px, clear at 8 px.
    for (int cx = 30; cx <= 150; cx += 20) {
        for (int dx = -3; dx <= 3; ++dx)
            for (int dy = -3; dy <= 3; ++dy) {
                if (dx * dx + dy * dy > 9)
                    continue;
                EXPECT_EQ(at(A, cx + dx, 60 + dy), 1.0f) << cx + dx << ", " << 60 + dy;
                EXPECT_GT(at(R, cx + dx, 60 + dy), 5.0f * at(G, cx + dx, 60 + dy)) << cx + dx << ", " << 60 + dy;
            }
        for (auto [dx, dy] : {std::pair{8, 0}, std::pair{-8, 0}, std::pair{0, 8}, std::pair{0, -8}})
            EXPECT_EQ(at(A, cx + dx, 60 + dy), 0.0f) << cx + dx << ", " << 60 + dy;
    }
    for (int dx = -6; dx <= 6; ++dx)
        EXPECT_EQ(at(A, 170 + dx, 60), 0.0f) << 170 + dx; // the particle that is not alive

    // The clones' cubes in their colours.
    const float colours[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    for (int k = 0; k < 4; ++k) {
        const int x0 = 200 + 30 * k;
        for (int y = 41; y <= 58; ++y)
            for (int x = x0 + 1; x <= x0 + 18; ++x) {
                ASSERT_EQ(at(A, x, y), 1.0f) << x << ", " << y;
                EXPECT_NEAR(at(R, x, y), colours[k][0], 0.02f) << x << ", " << y;
                EXPECT_NEAR(at(G, x, y), colours[k][1], 0.02f) << x << ", " << y;
                EXPECT_NEAR(at(B, x, y), colours[k][2], 0.02f) << x << ", " << y;
            }
        EXPECT_EQ(at(A, x0 + 10, 62), 0.0f);
    }
    // The hidden source cube itself (x -20 .. 20, y -60 .. -20 at depth 1000).
    for (int y = 100; y <= 118; y += 6)
        for (int x = 172; x <= 188; x += 4)
            EXPECT_EQ(at(A, x, y), 0.0f) << x << ", " << y;
    fs::remove_all(work);
}

} // namespace
