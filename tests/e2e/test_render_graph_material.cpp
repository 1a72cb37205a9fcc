// The graph-material example: a plane facing the camera whose graph material mixes a 4 x 4 red and
// white checker (a texture sampler on the plane's UVW tag) half and half with blue, into the
// diffuse colour of a core material (no reflection) on the output's surface port, lit head-on by
// the default light.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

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
    // The example renders in linear Rec.709, the space its colours are given in, and says so.
    ASSERT_TRUE(IsRec709Linear(image)) << image.colorSpace;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);

    // The plane (400 units square at depth 600 through a 36 mm lens on a 36 mm aperture: 0.533 px a
    // unit) covers x 54-266, y 14-226; its squares are 53.3 px wide, the second row's two middle
    // centres at (133, 93) and (187, 93).
    const Rgb left = MeanAt(image, 133, 93), right = MeanAt(image, 187, 93);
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

// The material override post in colour mode: the plane shows the override colour wherever it
// is, the checker and the lighting gone; off the plane the environment stays black.
TEST(e2e, GraphMaterialRenderInTheOverrideColour)
{
    const fs::path work = fs::path(E2ETempFolder("graph-override"));
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    Json::Value doc;
    {
        std::ifstream in(examples / "graph_material.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
    }
    Json::Value& posts = doc["document"]["renderSettings"][0]["videoPosts"];
    Json::Value& params = posts[0]["params"];
    // The colour as given: no conversion into the rendering space.
    params["20920"] = true;
    Json::Value colour;
    for (double c : {0.2, 0.6, 0.4})
        colour["vector"].append(c);
    params["20402"] = colour;
    Json::Value post;
    post["type"] = 1040237;
    post["uid"] = "6b78640000000000000000000000e0ff";
    post["params"]["1003"] = 1;
    posts.append(post);
    {
        std::ofstream out(work / "graph_material.kxd");
        out << doc;
    }

    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "graph_material.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "graph_material.exr", image)) << r.output;
    for (const auto& [x, y] : {std::pair{133, 93}, std::pair{187, 93}, std::pair{70, 200}, std::pair{250, 30}}) {
        const Rgb c = MeanAt(image, x, y);
        EXPECT_NEAR(c.r, 0.2f, 1e-3f) << x << "," << y << " " << Text(c);
        EXPECT_NEAR(c.g, 0.6f, 1e-3f) << x << "," << y << " " << Text(c);
        EXPECT_NEAR(c.b, 0.4f, 1e-3f) << x << "," << y << " " << Text(c);
    }
    const Rgb corner = MeanAt(image, 10, 10);
    EXPECT_LT(corner.r + corner.g + corner.b, 1e-4f) << Text(corner);
    fs::remove_all(work);
}

// The checker and its mix replaced by an OSL node whose output's default is (0, 0.5, 1): the
// document's load compiles the node and the plane shows that colour, lit.
TEST(e2e, GraphMaterialRenderOfAnOSLNode)
{
    const fs::path work = fs::path(E2ETempFolder("graph-osl"));
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    Json::Value doc;
    {
        std::ifstream in(examples / "graph_material.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
    }
    Json::Value& master = doc["document"]["materials"][0]["nodemaster"];
    Json::Value nodes(Json::arrayValue);
    for (const Json::Value& node : master["nodes"])
        if (node["uid"].asString() == "output" || node["uid"].asString() == "material")
            nodes.append(node);
    Json::Value osl;
    osl["type"] = 1040234;
    osl["name"] = "Blue";
    osl["uid"] = "osl";
    osl["level"] = 1;
    osl["params"]["1000"] = 7;
    osl["params"]["1001"] = "";
    osl["params"]["1002"]["container"] = Json::Value(Json::objectValue);
    osl["params"]["2003"] = 0;
    osl["params"]["2000"] = "shader Blue(output color outColor = color(0, 0.5, 1))\n{\n}\n";
    Json::Value port;
    port["kind"] = 2;
    port["id"] = 50000;
    osl["ports"].append(port);
    nodes.append(osl);
    master["nodes"] = nodes;
    Json::Value connections(Json::arrayValue);
    for (const Json::Value& c : master["connections"])
        if (c["from"].asString() == "material")
            connections.append(c);
    Json::Value link;
    link["from"] = "osl";
    link["fromPort"] = 50000;
    link["to"] = "material";
    link["toPort"] = 10000;
    connections.append(link);
    master["connections"] = connections;
    {
        std::ofstream out(work / "graph_material.kxd");
        out << doc;
    }

    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "graph_material.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "graph_material.exr", image)) << r.output;
    for (const auto& [x, y] : {std::pair{133, 93}, std::pair{187, 93}, std::pair{70, 200}}) {
        const Rgb c = MeanAt(image, x, y);
        EXPECT_GT(c.b, 0.05f) << x << "," << y << " " << Text(c) << "\n" << r.output;
        EXPECT_LT(c.r, 0.01f * c.b) << x << "," << y << " " << Text(c);
        EXPECT_NEAR(2 * c.g, c.b, 0.05f * c.b) << x << "," << y << " " << Text(c);
    }
    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("Could not compile OSL"), std::string::npos) << log;
    fs::remove_all(work);
}
