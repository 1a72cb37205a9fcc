// The viewport materials example drawn by the editor's material pass: seven quads, each in the
// colour its node material's viewport description gives (C in its checker texture), in the
// space's older bundle, in the renderer bundle, and in the renderer bundle with the parse depth limited.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const fs::path kExamples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
const fs::path kScripts = fs::path(LW_TEST_FIXTURES_DIR) / "../e2e/scripts";

double Srgb(double linear)
{
    return 255.0 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055);
}

struct Colour {
    double r, g, b;
};

// The example's viewport pass into png, read back as 320 x 240; empty (with a failure) otherwise.
// Not headless: the host's configuration values are its interface services'.
Image PaintExample(const fs::path& dir, const fs::path& png, const std::string& args)
{
    const RunResult r = RunKxhost("--profile '" + (dir / "profile").string() +
                                      "' --document viewport_materials.kxd --viewport '" + png.string() + "' " + args,
                                  kExamples.string());
    Image image;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.exitCode == 0 && ReadImage(png, image)) << png;
    if (image.width != 320 || image.height != 240) {
        ADD_FAILURE() << png << " is " << image.width << " x " << image.height;
        return Image();
    }
    return image;
}

} // namespace

TEST(e2e, ViewportMaterials)
{
    const fs::path dir = E2ETempFolder("viewport-materials");
    fs::create_directories(dir / "profile");
    const Colour red{0.8, 0.1, 0.1}, blue{0.1, 0.2, 0.8}, green{0.1, 0.7, 0.1}, white{1, 1, 1}, host{0.5, 0.5, 0.5},
        grey{0.8, 0.8, 0.8}, checker{-1, -1, -1};
    const struct Run {
        const char* name;
        std::string args;
        const char* bundle; // what the JSON holds
        Colour quads[7];    // A to G
    } runs[] = {
        {"space", "", "old", {red, blue, checker, green, white, host, grey}},
        {"lorvane", "--exchange-bundle zentor.material.portbundle.lorvane", "lorvane",
         {red, blue, checker, green, white, host, grey}},
        {"limited",
         "--exchange-bundle zentor.material.portbundle.lorvane --config g_enableLorvaneNodegraphRecursion=false",
         "lorvane", {red, blue, checker, grey, white, host, grey}},
    };
    for (const Run& run : runs) {
        const fs::path png = dir / (std::string(run.name) + ".png"), json = dir / (std::string(run.name) + ".json");
        const Image image = PaintExample(dir, png, "--viewport-materials '" + json.string() + "' " + run.args);
        ASSERT_EQ(image.width, 320) << run.name;
        // The quads' centres: x = -240 + 80 i at 600 in front of a 36 mm lens on a 36 mm film.
        for (int i = 0; i < 7; ++i) {
            const int x = int(std::lround(160.0 + (-240.0 + 80.0 * i) / 600.0 * 320.0));
            const Colour& c = run.quads[i];
            if (c.r < 0) {
                // A texel of the red and blue checker (its cells: e2e.ViewportTextures).
                const double r = At(image, 0, x, 120) * 255.0, g = At(image, 1, x, 120) * 255.0,
                             b = At(image, 2, x, 120) * 255.0;
                EXPECT_TRUE(g <= 3.0 && ((r >= 252.0 && b <= 3.0) || (b >= 252.0 && r <= 3.0)))
                    << run.name << " quad " << char('A' + i) << ": " << r << " " << g << " " << b;
                continue;
            }
            const double expected[3] = {Srgb(c.r), Srgb(c.g), Srgb(c.b)};
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(At(image, ch, x, 120) * 255.0, expected[ch], 2.0)
                    << run.name << " quad " << char('A' + i) << " channel " << ch;
        }
        EXPECT_NEAR(At(image, 0, 2, 2) * 255.0, 51.0, 0.5) << run.name;
        const std::string check = "python3 '" + (kScripts / "check_viewport_materials.py").string() + "' '" +
                                  json.string() + "' " + run.bundle + " 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << run.name;
    }
    fs::remove_all(dir);
}

// Quad C's texture through the viewport texture provider: the 2 x 2 checker at UV scale 2 shows
// 4 x 4 cells alternating pure red and pure blue; the one-pixel placeholder of E's noise and G's
// normal texture leave those quads uniform in their colours.
TEST(e2e, ViewportTextures)
{
    const fs::path dir = E2ETempFolder("viewport-textures");
    fs::create_directories(dir / "profile");
    const Image image = PaintExample(dir, dir / "vp.png", "--exchange-bundle zentor.material.portbundle.lorvane");
    ASSERT_EQ(image.width, 320);
    // Quad i spans 60 units at 600 in front of a 36 mm lens on 320 pixels: 32 pixels, cells of 8.
    const auto left = [](int i) { return 160.0 + (-270.0 + 80.0 * i) / 600.0 * 320.0; };
    const double top = 120.0 - 30.0 / 600.0 * 320.0;
    const auto pixel = [&](int quad, int cx, int cy) {
        const int x = int(std::floor(left(quad) + 4.0 + 8.0 * cx)), y = int(std::floor(top + 4.0 + 8.0 * cy));
        return Colour{At(image, 0, x, y) * 255.0, At(image, 1, x, y) * 255.0, At(image, 2, x, y) * 255.0};
    };
    const auto near = [](const Colour& c, const Colour& e, double tolerance) {
        return std::abs(c.r - e.r) <= tolerance && std::abs(c.g - e.g) <= tolerance &&
               std::abs(c.b - e.b) <= tolerance;
    };
    const Colour red{255, 0, 0}, blue{0, 0, 255};
    const bool redFirst = near(pixel(2, 0, 0), red, 3.0);
    for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx) {
            const Colour c = pixel(2, cx, cy);
            const Colour& expected = ((cx + cy) % 2 == 0) == redFirst ? red : blue;
            EXPECT_TRUE(near(c, expected, 3.0))
                << "cell " << cx << "," << cy << ": " << c.r << " " << c.g << " " << c.b;
        }
    // The other quads as the material pass draws them, uniform over their cells.
    const Colour flat[7] = {{0.8, 0.1, 0.1}, {0.1, 0.2, 0.8}, {}, {0.1, 0.7, 0.1}, {1, 1, 1}, {0.5, 0.5, 0.5},
                            {0.8, 0.8, 0.8}};
    for (int quad : {0, 1, 3, 4, 5, 6}) {
        const Colour expected{Srgb(flat[quad].r), Srgb(flat[quad].g), Srgb(flat[quad].b)};
        for (int cy = 0; cy < 4; ++cy)
            for (int cx = 0; cx < 4; ++cx)
                EXPECT_TRUE(near(pixel(quad, cx, cy), expected, 2.0))
                    << "quad " << char('A' + quad) << " cell " << cx << "," << cy;
    }
    fs::remove_all(dir);
}
