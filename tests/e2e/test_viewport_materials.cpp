// The viewport materials example drawn by the editor's material pass: seven quads, each in the
// colour its node material's viewport description gives, in the space's older bundle, in the
// renderer bundle, and in the renderer bundle with the parse depth limited.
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

} // namespace

TEST(e2e, ViewportMaterials)
{
    const fs::path dir = E2ETempFolder("viewport-materials");
    fs::create_directories(dir / "profile");
    const Colour red{0.8, 0.1, 0.1}, blue{0.1, 0.2, 0.8}, green{0.1, 0.7, 0.1}, white{1, 1, 1}, host{0.5, 0.5, 0.5},
        grey{0.8, 0.8, 0.8};
    const struct Run {
        const char* name;
        std::string args;
        const char* bundle; // what the JSON holds
        Colour quads[7];    // A to G
    } runs[] = {
        {"space", "", "old", {red, blue, white, green, white, host, grey}},
        {"lorvane", "--exchange-bundle zentor.material.portbundle.lorvane", "lorvane",
         {red, blue, white, green, white, host, grey}},
        {"limited",
         "--exchange-bundle zentor.material.portbundle.lorvane --config g_enableLorvaneNodegraphRecursion=false",
         "lorvane", {red, blue, white, grey, white, host, grey}},
    };
    for (const Run& run : runs) {
        const fs::path png = dir / (std::string(run.name) + ".png"), json = dir / (std::string(run.name) + ".json");
        // Not headless: the host's configuration values are its interface services'.
        const RunResult r = RunKxhost("--profile '" + (dir / "profile").string() +
                                          "' --document viewport_materials.kxd --viewport '" + png.string() +
                                          "' --viewport-materials '" + json.string() + "' " + run.args,
                                      kExamples.string());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        Image image;
        ASSERT_TRUE(ReadImage(png, image)) << png;
        ASSERT_EQ(image.width, 320);
        ASSERT_EQ(image.height, 240);
        // The quads' centres: x = -240 + 80 i at 600 in front of a 36 mm lens on a 36 mm film.
        for (int i = 0; i < 7; ++i) {
            const int x = int(std::lround(160.0 + (-240.0 + 80.0 * i) / 600.0 * 320.0));
            const Colour& c = run.quads[i];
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
