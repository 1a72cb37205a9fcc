// The node editor's previews of the node-preview example: "Red" (a material node with a red
// diffuse colour) and "Checker" (a red and blue checker texture into a material node, a black to
// green ramp into its emission), every node and the ramp's gradient, at 128 x 128.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

Rgba PixelAt(const Image& image, int x, int y)
{
    return {At(image, ChannelIndex(image, "R"), x, y), At(image, ChannelIndex(image, "G"), x, y),
            At(image, ChannelIndex(image, "B"), x, y), At(image, ChannelIndex(image, "A"), x, y)};
}

} // namespace

TEST(e2e, NodePreviews)
{
    const fs::path work = E2ETempFolder("nodepreviews");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "node_previews.kxd", work / "node_previews.kxd");

    const RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() +
                                      "' --document node_previews.kxd --node-previews previews --preview-size 128x128",
                                  work.string());
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::ifstream in(work / "previews" / "index.json");
    Json::Value index;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &index, &errors)) << errors;
    EXPECT_EQ(index["width"].asInt(), 128);
    EXPECT_EQ(index["height"].asInt(), 128);

    // Every preview is a valid float RGBA image, opaque, of the requested size (a swatch one row).
    std::map<std::string, Image> images; // by "<material>/<node path>"
    for (const Json::Value& entry : index["previews"]) {
        const std::string key = entry["material"].asString() + "/" + entry["node"].asString();
        const bool swatch = entry["kind"].asString() == "gradient";
        EXPECT_TRUE(entry["valid"].asBool()) << key;
        EXPECT_EQ(entry["width"].asInt(), 128) << key;
        EXPECT_EQ(entry["height"].asInt(), swatch ? 1 : 128) << key;
        ASSERT_EQ(entry["output"].size(), 2u) << key;
        EXPECT_EQ(entry["output"][0].asInt(), swatch ? 0 : 1) << key;
        const fs::path file = work / "previews" / entry["file"].asString();
        const RunResult info = RunCommand("oiiotool --info -v '" + file.string() + "'");
        ASSERT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find(swatch ? "128 x    1, 4 channel, float" : "128 x  128, 4 channel, float"),
                  std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find("channel list: R, G, B, A"), std::string::npos) << info.output;
        Image& image = images[key];
        ASSERT_TRUE(ReadImage(file, image)) << file;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                ASSERT_EQ(PixelAt(image, x, y).a, 1.0f) << key << " at " << x << ", " << y;
    }
    // The roots (the material previews), each node, and the ramp's gradient.
    for (const char* key : {"Red/", "Red/output", "Red/material", "Checker/", "Checker/output", "Checker/material",
                            "Checker/checker", "Checker/ramp", "Checker/ramp/lorvane4kx.nodes.core.lwramp.gradient"})
        ASSERT_EQ(images.count(key), 1u) << key << "\n" << r.output;

    // Red's material preview: a red sphere on the scene's background.
    const Rgba centre = PixelAt(images["Red/"], 64, 64), corner = PixelAt(images["Red/"], 0, 0);
    EXPECT_GT(centre.r, 4 * centre.g);
    EXPECT_GT(centre.r, 4 * centre.b);
    EXPECT_FALSE(corner.r > 4 * corner.g && corner.r > 4 * corner.b)
        << "the corner shows the background: " << corner.r << ", " << corner.g << ", " << corner.b;

    // The checker's own preview holds its red and its blue.
    bool red = false, blue = false;
    const Image& checker = images["Checker/checker"];
    for (int y = 0; y < checker.height; ++y)
        for (int x = 0; x < checker.width; ++x) {
            const Rgba p = PixelAt(checker, x, y);
            red |= p.r > 0.05f && p.r > 4 * p.g && p.r > 4 * p.b;
            blue |= p.b > 0.05f && p.b > 4 * p.r && p.b > 4 * p.g;
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(blue);

    // The ramp's swatch samples black to green 0.5 at the pixel centres of u 0..1.
    const Image& swatch = images["Checker/ramp/lorvane4kx.nodes.core.lwramp.gradient"];
    for (int i = 0; i < 128; ++i) {
        const Rgba p = PixelAt(swatch, i, 0);
        EXPECT_NEAR(p.r, 0.0, 1e-6) << i;
        EXPECT_NEAR(p.g, 0.5 * (i + 0.5) / 128, 1e-6) << i;
        EXPECT_NEAR(p.b, 0.0, 1e-6) << i;
    }
    fs::remove_all(work);
}
