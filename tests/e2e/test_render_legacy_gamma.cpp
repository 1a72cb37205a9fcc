// The legacy-gamma example: the node-material checker quad stored as an older version stored it,
// its texture sampler unstamped with the legacy gamma ports. Loading migrates the sampler to the
// linear sRGB input colour space, the render hands that colour space to the core and shows the
// checker, and a document saved again carries the stamp and no pending change, so loading it
// migrates nothing.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>
#include <lw/lwrecordtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr const char* kSampler = "lorvane4kx.nodes.core.texturesampler";
// One sampler migrated: the notice names the count.
constexpr const char* kNotice = "migrated to the current colour management: 1.";

// The strings set on the texture sampler's core node, by parameter name.
std::map<std::string, std::string> SamplerStrings(const fs::path& record)
{
    std::map<std::string, std::string> names, strings;
    std::string sampler;
    std::map<int, std::string> parameters;
    std::istringstream lines(ReadAll(record));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(lines, line)) {
        Json::Value call;
        std::string problem;
        std::istringstream in(line);
        if (!Json::parseFromStream(builder, in, &call, &problem))
            continue;
        const int kind = call["kind"].asInt();
        const std::string node = call["node"].asString();
        if (kind == int(LWTestCallKind::NodeGet) && call["text"].asString() == "TextureSampler") {
            sampler = node;
            parameters.clear();
        } else if (node == sampler && kind == int(LWTestCallKind::ParameterIndex) && call["index"].asInt() >= 0) {
            parameters[call["index"].asInt()] = call["name"].asString();
        } else if (node == sampler && kind == int(LWTestCallKind::SetString)) {
            strings[parameters[call["index"].asInt()]] = call["text"].asString();
        }
    }
    return strings;
}

using Rgb3 = std::array<double, 3>;

Rgb3 Mean(const Image& image, int x, int y)
{
    const int r = ChannelIndex(image, "R"), g = ChannelIndex(image, "G"), b = ChannelIndex(image, "B");
    Rgb3 sum{0, 0, 0};
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            sum[0] += At(image, r, x + i, y + j) / 25;
            sum[1] += At(image, g, x + i, y + j) / 25;
            sum[2] += At(image, b, x + i, y + j) / 25;
        }
    return sum;
}

// The red and blue checker: one diagonal of quadrants red, the other blue.
void ExpectChecker(const Image& image, const std::string& log)
{
    const Rgb3 tl = Mean(image, 107, 67), tr = Mean(image, 213, 67), bl = Mean(image, 107, 173),
               br = Mean(image, 213, 173);
    auto red = [](const Rgb3& c) { return c[0] > 0.05 && c[0] > 4 * c[2]; };
    auto blue = [](const Rgb3& c) { return c[2] > 0.05 && c[2] > 4 * c[0]; };
    const bool mainRed = red(tl);
    EXPECT_TRUE(mainRed ? red(br) && blue(tr) && blue(bl) : red(tr) && red(bl) && blue(tl) && blue(br)) << log;
}

const Json::Value* FindNode(const Json::Value& document, const std::string& id)
{
    const Json::Value& nodes = document["document"]["materials"][0]["nodeSpaces"]["lorvane4kx.class.nodespace"]["nodes"];
    for (const Json::Value& node : nodes)
        if (node["id"].asString() == id)
            return &node;
    return nullptr;
}

} // namespace

TEST(e2e, LegacyGammaMigration)
{
    const fs::path work = fs::temp_directory_path() / ("lwkx-e2e-legacygamma-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "profile");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "legacy_gamma.kxd", work / "legacy_gamma.kxd");

    RunResult r = RenderWithRecord(work, work / "legacy_gamma.kxd", work / "calls.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(kNotice), std::string::npos) << r.output;
    // The migrated bundle's linear sRGB, as the colour management names it for the core.
    EXPECT_EQ(SamplerStrings(work / "calls.jsonl")["tex0_colorSpace"], "scene-linear Rec.709-sRGB") << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "legacy_gamma.exr", image)) << r.output;
    ExpectChecker(image, r.output);

    r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                  (work / "legacy_gamma.kxd").string() + "' --save-as '" + (work / "saved.kxd").string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Json::Value saved;
    {
        std::ifstream in(work / "saved.kxd");
        Json::CharReaderBuilder builder;
        std::string problem;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &saved, &problem)) << problem;
    }
    const Json::Value* checker = FindNode(saved, "checker");
    ASSERT_NE(checker, nullptr);
    const Json::Value& attributes = (*checker)["attributes"];
    EXPECT_EQ(attributes["lorvane4kx.importadapter.version"].asInt64(), 1) << attributes.toStyledString();
    for (const std::string& key : attributes.getMemberNames())
        EXPECT_EQ(key.find("nodeschema1"), std::string::npos) << key;
    EXPECT_EQ((*checker)["inputs"][std::string(kSampler) + ".tex0"]["ports"]["colorspace"].asString(),
              "LW_INPUT_COLORSPACE_SRGB_LINEAR");

    // The saved document is current: loading it migrates nothing.
    fs::remove_all(work / "render");
    r = RenderWithRecord(work, work / "saved.kxd", work / "saved-calls.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find(kNotice), std::string::npos) << r.output;
    EXPECT_EQ(SamplerStrings(work / "saved-calls.jsonl")["tex0_colorSpace"], "scene-linear Rec.709-sRGB");
    fs::remove_all(work);
}
