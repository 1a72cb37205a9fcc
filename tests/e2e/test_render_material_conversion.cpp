// The material conversion example: its standard materials become graph materials, then its graph
// materials node materials (all but the one holding a host-shader node), each run saved; the
// three documents render alike.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// Counts the word in any letter case. The text is taken by value because it is lowercased in place
// before the search.
size_t Warnings(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can give for non-ASCII output.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return Occurrences(text, "warning");
}

// Returns false both for a file that cannot be opened and for one that does not parse; the
// parser's message is dropped.
bool ReadJson(const fs::path& file, Json::Value& out)
{
    std::ifstream in(file);
    std::string errors;
    return in && Json::parseFromStream(Json::CharReaderBuilder(), in, &out, &errors);
}

// The node assets of the material's graph in the plug-in's node space.
std::set<std::string> NodeAssets(const Json::Value& material)
{
    // A set, so repeated assets collapse into one entry. A material without this node space gives
    // an empty set, as JsonCpp reads a missing member as null and iterates over nothing.
    std::set<std::string> out;
    for (const Json::Value& node : material["nodeSpaces"]["lorvane4kx.class.nodespace"]["nodes"])
        out.insert(node["asset"].asString());
    return out;
}

struct Mean {
    float c[4] = {0, 0, 0, 0};
};
// Averages the 3x3 block around (x, y), so one noisy pixel weighs only a ninth. Channels are
// looked up by name, which makes c hold R, G, B, A whatever their order in the file.
Mean MeanAt(const Image& image, int x, int y)
{
    Mean m;
    const int channels[4] = {ChannelIndex(image, "R"), ChannelIndex(image, "G"), ChannelIndex(image, "B"),
                             ChannelIndex(image, "A")};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
            for (int k = 0; k < 4; ++k)
                m.c[k] += At(image, channels[k], x + i, y + j) / 9.0f;
    return m;
}

} // namespace

TEST(e2e, MaterialConversionRender)
{
    // All runs work on copies, so the saved documents and pictures land in the temporary folder
    // and not among the examples.
    const fs::path work = E2ETempFolder("convert-materials");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "convert_materials.kxd", work / "convert_materials.kxd");
    const std::string host = "--headless -lorvane-log-console warning --profile '" + (work / "profile").string() + "'";

    RunResult first = RunKxhost(host + " --document '" + (work / "convert_materials.kxd").string() +
                                "' --command 1040221:1001 --save '" + (work / "step1.kxd").string() + "'");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // Loads what the first run saved, so the two commands must stay in this order.
    RunResult second = RunKxhost(host + " --document '" + (work / "step1.kxd").string() +
                                 "' --command 1040226:1001 --save '" + (work / "step2.kxd").string() + "'");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const std::string both = first.output + second.output;
    EXPECT_EQ(Occurrences(both, "Material 'Wrapper' cannot be converted. Unsupported node detected."), 1u) << both;
    // Counted over both runs: a second warning of any kind in either one fails here.
    EXPECT_EQ(Warnings(both), 1u) << both;

    // A second parser checks the saved file, since JsonCpp's default reader also accepts comments,
    // which Python's json rejects.
    ASSERT_EQ(std::system(("python3 -c 'import json, sys; json.load(open(sys.argv[1]))' '" +
                           (work / "step2.kxd").string() + "'")
                              .c_str()),
              0);
    Json::Value saved;
    ASSERT_TRUE(ReadJson(work / "step2.kxd", saved));
    const Json::Value& doc = saved["document"];
    std::set<std::string> names, uids;
    for (const Json::Value& m : doc["materials"]) {
        const std::string name = m["name"].asString();
        names.insert(name);
        uids.insert(m["uid"].asString());
        if (name == "Wrapper") {
            // The material that could not be converted keeps its type and skips the node checks
            // below.
            EXPECT_EQ(m["type"].asInt(), 1036224);
            continue;
        }
        EXPECT_EQ(m["type"].asInt(), 5703) << name;
        const std::set<std::string> assets = NodeAssets(m);
        EXPECT_TRUE(assets.count("lorvane4kx.node.output")) << name;
        EXPECT_TRUE(assets.count("lorvane4kx.nodes.core.material")) << name;
        const bool checker = name == "Checker" || name == "Checker Graph";
        // Checked both ways: the two checker materials must have a sampler and the others must
        // have none.
        EXPECT_EQ(assets.count("lorvane4kx.nodes.core.texturesampler"), checker ? 1u : 0u) << name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"Floor", "Wall", "Red", "Checker", "Glossy", "Emissive", "Transparent",
                                            "Checker Graph", "Wrapper"}));
    // Material links must still lead to a uid in the saved document. The total keeps the loop from
    // passing when it finds no tags.
    size_t tags = 0;
    for (const Json::Value& object : doc["objects"])
        for (const Json::Value& tag : object["tags"])
            if (tag["type"].asInt() == 5616) {
                ++tags;
                EXPECT_TRUE(uids.count(tag["params"]["1010"]["link"].asString())) << object["name"].asString();
            }
    EXPECT_EQ(tags, 9u);

    // The three documents render alike.
    Image images[3];
    const char* documents[3] = {"convert_materials.kxd", "step1.kxd", "step2.kxd"};
    for (int i = 0; i < 3; ++i) {
        RunResult r = RunKxhost(host + " --document '" + (work / documents[i]).string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << documents[i] << "\n" << r.output;
        const fs::path picture = work / ("beauty" + std::to_string(i) + ".exr");
        // Each run writes the same picture name whatever its document is called, so it is moved
        // away before the next run.
        fs::rename(work / "render" / "convert_materials.exr", picture);
        ASSERT_TRUE(ReadImage(picture, images[i])) << documents[i];
        ASSERT_EQ(images[i].width, 320);
        ASSERT_EQ(images[i].height, 240);
        // The comparison below indexes every image with the channel layout of the first.
        ASSERT_EQ(images[i].channels, images[0].channels);
    }
    const Image& base = images[0];
    const size_t n = base.channels.size();
    const int alpha = ChannelIndex(base, "A");
    ASSERT_GE(alpha, 0);
    for (int i = 1; i < 3; ++i) {
        size_t close = 0;
        float worst = 0;
        bool alphaEqual = true;
        for (size_t p = 0; p < size_t(base.width) * size_t(base.height); ++p) {
            float d = 0;
            // Pixels are interleaved: channel c of pixel p is at p * n + c. The pixel's difference
            // is that of its worst channel.
            for (size_t c = 0; c < n; ++c)
                d = std::max(d, std::fabs(images[i].pixels[p * n + c] - base.pixels[p * n + c]));
            alphaEqual = alphaEqual && images[i].pixels[p * n + size_t(alpha)] == base.pixels[p * n + size_t(alpha)];
            close += d <= 0.01f;
            worst = std::max(worst, d);
        }
        // Of 320 x 240 = 76800 pixels at least 76724 must be close, so at most 76 may differ by
        // more than 0.01, and none by more than 0.05.
        EXPECT_GE(double(close), 0.999 * base.width * base.height) << documents[i];
        EXPECT_LE(worst, 0.05f) << documents[i];
        EXPECT_TRUE(alphaEqual) << documents[i];
    }
    // The camera (36 mm lens, 36 mm aperture) sees the boxes' fronts at depth 1100: 320/1100 px a
    // unit around the centre (160, 120) at height 70.
    const auto px = [](double x, double y) {
        const double s = 320.0 / 1100.0;
        // Rows grow downwards, hence the minus. For (-400, 60): 160 - 116.4 rounds to column 44
        // and 120 + 2.9 to row 123.
        return std::pair<int, int>{int(std::lround(160 + x * s)), int(std::lround(120 - (y - 70) * s))};
    };
    // Every box but the clear one at x 400 (refraction 1 at index 1: the wall shows through it).
    const std::pair<double, double> boxes[] = {{-400, 60}, {-200, 60}, {0, 60}, {200, 60}, {-100, 210}, {100, 210}};
    for (const Image& image : images) {
        // Three equally empty pictures would pass the comparison above, so each box must also
        // stand out from the wall. Row 12 lies well above the highest box sample, at row 79.
        const Mean wall = MeanAt(image, 160, 12);
        for (const auto& [x, y] : boxes) {
            const auto [u, v] = px(x, y);
            const Mean box = MeanAt(image, u, v);
            float d = 0;
            // Alpha is left out; a clear difference in one colour channel is enough.
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::fabs(box.c[k] - wall.c[k]));
            EXPECT_GT(d, 0.1f) << "box at " << x << ", " << y;
        }
    }
    // Reached after failed EXPECTs, but a failed ASSERT returns earlier and leaves the folder in
    // place.
    fs::remove_all(work);
}
