// The graph-material example: a plane facing the camera whose graph material mixes a 4 x 4 red and
// white checker (a texture sampler on the plane's UVW tag) half and half with blue, into the
// diffuse colour of a core material (no reflection) on the output's surface port, lit head-on by
// the default light.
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
    float r = 0, g = 0, b = 0;
};

std::string Text(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The mean over a 5 x 5 window: the square centres lie far from the squares' edges.
Rgb MeanAt(const Image& image, int x, int y)
{
    const int r = ChannelIndex(image, "R"), g = ChannelIndex(image, "G"), b = ChannelIndex(image, "B");
    Rgb sum;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            sum.r += At(image, r, x + i, y + j);
            sum.g += At(image, g, x + i, y + j);
            sum.b += At(image, b, x + i, y + j);
        }
    return {sum.r / 25, sum.g / 25, sum.b / 25};
}

// The render's colours are in the rendering primaries; the graph's colours (the texture's pure red
// and white, the node's blue) are linear Rec.709. Columns: where Rec.709 red, green and blue land.
constexpr double kToRendering[3][3] = {
    {0.6131, 0.3395, 0.0474},
    {0.0702, 0.9164, 0.0134},
    {0.0206, 0.1096, 0.8698},
};

Rgb ToRec709(const Rgb& c)
{
    const auto& m = kToRendering;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            // The cofactor of the transposed position over the determinant.
            const int r1 = (k + 1) % 3, r2 = (k + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][k] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    const double in[3] = {c.r, c.g, c.b};
    double out[3];
    for (int r = 0; r < 3; ++r)
        out[r] = inv[r][0] * in[0] + inv[r][1] * in[1] + inv[r][2] * in[2];
    return {float(out[0]), float(out[1]), float(out[2])};
}

// Red mixed with blue: purple, red as strong as blue, no green.
bool IsPurple(const Rgb& c)
{
    return c.b > 0.05f && std::abs(c.r - c.b) < 0.05f * c.b && std::abs(c.g) < 0.05f * c.b;
}
// White mixed with blue: light blue, blue twice red and twice green.
bool IsLightBlue(const Rgb& c)
{
    return c.b > 0.05f && std::abs(2 * c.r - c.b) < 0.05f * c.b && std::abs(2 * c.g - c.b) < 0.05f * c.b;
}

} // namespace

TEST(e2e, GraphMaterialRender)
{
    const fs::path work = fs::temp_directory_path() / ("lwkx-e2e-graph-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "profile");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "graph_material.kxd", work / "graph_material.kxd");

    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "graph_material.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const fs::path picture = work / "render" / "graph_material.exr";
    Image image;
    ASSERT_TRUE(ReadImage(picture, image)) << r.output;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);

    // The plane (400 units square at depth 600 through a 36 mm lens on a 36 mm aperture: 0.533 px a
    // unit) covers x 54-266, y 14-226; its squares are 53.3 px wide, the second row's two middle
    // centres at (133, 93) and (187, 93).
    const Rgb left = ToRec709(MeanAt(image, 133, 93)), right = ToRec709(MeanAt(image, 187, 93));
    const int alpha = ChannelIndex(image, "A");
    ASSERT_GE(alpha, 0);
    EXPECT_GT(At(image, alpha, 133, 93), 0.999f) << "the plane covers the square centres";
    const bool leftPurple = IsPurple(left);
    const Rgb& purple = leftPurple ? left : right;
    const Rgb& lightBlue = leftPurple ? right : left;
    EXPECT_TRUE(IsPurple(purple)) << Text(left) << " " << Text(right) << "\n" << r.output;
    EXPECT_TRUE(IsLightBlue(lightBlue)) << Text(left) << " " << Text(right) << "\n" << r.output;
    // Off the plane: the environment's colour (black).
    const Rgb corner = MeanAt(image, 10, 10);
    EXPECT_LT(corner.r + corner.g + corner.b, 1e-4f) << Text(corner);

    // Every node of the graph reached the core and was evaluated there.
    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Updating Material: Checker Mix"), std::string::npos) << log;
    for (const char* line : {"Could not", "not supported", "not valid", "Unknown", "Cannot resolve", "Not Found",
                             "has no surface shader", "Invalid shader graph"})
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    fs::remove_all(work);
}
