// The material manager's preview of the graph-material example: the host's preview sphere, lit
// from the upper left, wears the material's red and white checker mixed half and half with blue.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr const char* kGraphMaterialUid = "6b78640000000000000000000000d001";

// The background material's colour of the host's preview scene, as the render sees it: a
// document in the linear workflow gives its colours in sRGB.
bool SceneBackground(float (&colour)[3])
{
    const fs::path scene =
        fs::path(LW_TEST_FIXTURES_DIR) / "../../SourceCode/Platform/kxhost/data/preview_scenes/sphere.kx";
    std::ifstream in(scene);
    Json::Value doc;
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors))
        return false;
    for (const Json::Value& m : doc["document"]["materials"])
        if (m["name"].asString() == "Background") {
            const Json::Value& v = m["params"]["2100"]["vector"];
            for (Json::ArrayIndex c = 0; c < 3; ++c) {
                const float e = v[c].asFloat();
                colour[c] = e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, 2.4f);
            }
            return true;
        }
    return false;
}

// The core's render count each request reported.
std::vector<int> RenderCounts(const std::string& output)
{
    std::vector<int> counts;
    const std::regex line(R"(Wrote \S+ \(core renders: (\d+)\))");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        counts.push_back(std::stoi((*it)[1]));
    return counts;
}

} // namespace

TEST(e2e, MaterialPreview)
{
    const fs::path work = E2ETempFolder("matpreview");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "graph_material.kxd", work / "graph_material.kxd");
    const fs::path first = work / "out" / "preview.png", second = work / "out" / "again.png";

    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "graph_material.kxd").string() + "' --material-preview " + kGraphMaterialUid +
                            " --size 200x150 --out '" + first.string() + "' --out '" + second.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The second, identical request is answered from the cache: the core renders nothing more.
    const std::vector<int> counts = RenderCounts(r.output);
    ASSERT_EQ(counts.size(), 2u) << r.output;
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[1], counts[0]);

    Image image, again;
    ASSERT_TRUE(ReadImage(first, image));
    ASSERT_TRUE(ReadImage(second, again));
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 150);
    EXPECT_EQ(again.pixels, image.pixels);
    const int R = ChannelIndex(image, "R"), G = ChannelIndex(image, "G"), B = ChannelIndex(image, "B");
    ASSERT_GE(std::min({R, G, B}), 0);

    float background[3];
    ASSERT_TRUE(SceneBackground(background));
    // The sphere (radius 100 seen from 320 away through a 36 mm lens on a 36 mm aperture) is a
    // disc of about 66 px round the middle; the margins keep its rim out of both counts.
    const float level = 1.0f / 255.0f;
    int inside = 0, purple = 0, lightBlue = 0, outside = 0, backgroundPixels = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const float d = std::hypot(x + 0.5f - image.width / 2.0f, y + 0.5f - image.height / 2.0f);
            const float r = At(image, R, x, y), g = At(image, G, x, y), b = At(image, B, x, y);
            if (d < 58) {
                ++inside;
                // Linear values keep the material's ratios under any lighting; a level of slack
                // for the file's 8 bits.
                const float slack = 0.08f * b + 1.5f * level;
                if (b > 8 * level && std::abs(r - b) < slack && g < slack)
                    ++purple;
                else if (b > 8 * level && std::abs(2 * r - b) < slack && std::abs(2 * g - b) < slack)
                    ++lightBlue;
            } else if (d > 74) {
                ++outside;
                if (std::abs(r - background[0]) <= 2 * level && std::abs(g - background[1]) <= 2 * level &&
                    std::abs(b - background[2]) <= 2 * level)
                    ++backgroundPixels;
            }
        }
    EXPECT_GE(purple * 5, inside) << purple << " purple of " << inside;
    EXPECT_GE(lightBlue * 5, inside) << lightBlue << " light blue of " << inside;
    EXPECT_EQ(backgroundPixels, outside);
    fs::remove_all(work);
}
