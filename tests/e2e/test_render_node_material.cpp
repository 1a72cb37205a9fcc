// The node-material example: a quad facing the camera whose node material samples a 2 x 2 red and
// blue checker into the diffuse colour of a core material (no reflection) and glows with noise
// through a black-to-green ramp, lit head-on by the default light.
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

struct Rgb {
    double r = 0, g = 0, b = 0;
};

std::string Text(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

Rgb PixelAt(const Image& image, int x, int y)
{
    const int r = ChannelIndex(image, "R"), g = ChannelIndex(image, "G"), b = ChannelIndex(image, "B");
    return {At(image, r, x, y), At(image, g, x, y), At(image, b, x, y)};
}

// The mean over a 5 x 5 window.
Rgb MeanAt(const Image& image, int x, int y)
{
    Rgb sum;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const Rgb c = PixelAt(image, x + i, y + j);
            sum.r += c.r;
            sum.g += c.g;
            sum.b += c.b;
        }
    return {sum.r / 25, sum.g / 25, sum.b / 25};
}

bool RedDominant(const Rgb& c)
{
    return c.r > 0.05 && c.r > 4 * c.b;
}
bool BlueDominant(const Rgb& c)
{
    return c.b > 0.05 && c.b > 4 * c.r;
}

} // namespace

TEST(e2e, NodeMaterialRender)
{
    const fs::path work = fs::temp_directory_path() / ("lwkx-e2e-nodematerial-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "profile");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "node_material.kxd", work / "node_material.kxd");

    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "node_material.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "node_material.exr", image)) << r.output;
    // The example renders in linear Rec.709 and says so.
    ASSERT_TRUE(IsRec709Linear(image)) << image.colorSpace;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    const int alpha = ChannelIndex(image, "A");
    ASSERT_GE(alpha, 0);

    // The quad (400 units square at depth 600 through a 36 mm lens on a 36 mm aperture: 0.533 px a
    // unit) covers x 54-266, y 14-226; its quadrants' centres lie 53 px from its centre (160, 120).
    const Rgb topLeft = MeanAt(image, 107, 67), topRight = MeanAt(image, 213, 67);
    const Rgb bottomLeft = MeanAt(image, 107, 173), bottomRight = MeanAt(image, 213, 173);
    const std::string all = Text(topLeft) + " " + Text(topRight) + " " + Text(bottomLeft) + " " + Text(bottomRight);
    EXPECT_GT(At(image, alpha, 107, 67), 0.999f) << "the quad covers the quadrants";
    const bool redOnMainDiagonal = RedDominant(topLeft);
    const Rgb& red1 = redOnMainDiagonal ? topLeft : topRight;
    const Rgb& red2 = redOnMainDiagonal ? bottomRight : bottomLeft;
    const Rgb& blue1 = redOnMainDiagonal ? topRight : topLeft;
    const Rgb& blue2 = redOnMainDiagonal ? bottomLeft : bottomRight;
    EXPECT_TRUE(RedDominant(red1) && RedDominant(red2)) << all << "\n" << r.output;
    EXPECT_TRUE(BlueDominant(blue1) && BlueDominant(blue2)) << all << "\n" << r.output;

    // Green comes only from the glow: the noise through the ramp, between 0 and 0.5, and varying.
    double sum = 0, sumSq = 0, low = 1e9, high = -1e9;
    int n = 0;
    for (int y = 20; y <= 220; y += 2)
        for (int x = 60; x <= 260; x += 2) {
            const double g = PixelAt(image, x, y).g;
            sum += g;
            sumSq += g * g;
            low = std::min(low, g);
            high = std::max(high, g);
            ++n;
        }
    const double mean = sum / n;
    const double deviation = std::sqrt(std::max(0.0, sumSq / n - mean * mean));
    EXPECT_GT(deviation, 0.02) << "mean " << mean;
    EXPECT_GE(low, -0.01);
    EXPECT_LE(high, 0.51);

    // Around the quad: the environment's colour (black), nothing covering it.
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{310, 230}, std::pair{20, 120}}) {
        const Rgb c = MeanAt(image, x, y);
        EXPECT_LT(std::abs(c.r) + std::abs(c.g) + std::abs(c.b), 1e-4) << x << "," << y << " " << Text(c);
        EXPECT_LT(At(image, alpha, x, y), 0.001f);
    }

    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Updating Material: Checker Glow"), std::string::npos) << log;
    for (const char* line : {"Could not Update Shader Graph", "Not Found", "not supported yet"})
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    fs::remove_all(work);
}
