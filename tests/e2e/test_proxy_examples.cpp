// The proxy example exported, opened and listed by the host command: three frames of
// examples/scenes/proxy_source.kxd written as proxy files with their Beauty pictures, the middle
// one opened as a scene and saved as a document with its proxy object, and that object's list,
// material names and box; plus what the host answers to wrong saves and opens.
#include <gtest/gtest.h>

#include "support/LayoutJson.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <lw/lwproxy.h>

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// The gadget that shows the parameter (a custom GUI's own gadgets are its children).
const Json::Value* ParameterGadget(const Json::Value& layout, int parameter)
{
    for (const Json::Value& p : layout["parameters"])
        if (p["id"].asInt() == parameter)
            for (const Json::Value& g : layout["gadgets"])
                if (const Json::Value* f =
                        FindGadget(g, [&](const Json::Value& v) { return v["id"].asInt() == p["gadget"].asInt(); }))
                    return f;
    return nullptr;
}

bool ReadJson(const std::string& file, Json::Value& out)
{
    std::ifstream in(file);
    return in && Json::parseFromStream(Json::CharReaderBuilder(), in, &out, nullptr);
}

class ProxyExamples : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = E2ETempFolder("proxy");
        profile = work + "/profile";
    }
    void TearDown() override { fs::remove_all(work); }

    static std::string Example() { return (fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/proxy_source.kxd").string(); }
    RunResult Run(const std::string& args) { return RunKxhost("--profile '" + profile + "' " + args); }

    std::string work, profile;
};

} // namespace

TEST_F(ProxyExamples, ExportLoadList)
{
    // The export: frames 1 to 3 with a proxy object placed for them.
    RunResult r = Run("--headless --document '" + Example() + "' --save-as '" + work +
                      "/scene.lw' --saver-settings '{\"3000\": 2, \"3001\": 1, \"3002\": 3, \"2005\": true}'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Saved " + work + "/scene.lw"), std::string::npos) << r.output;
    for (const char* frame : {"0001", "0002", "0003"}) {
        const std::string lw = work + "/scene" + frame + ".lw", exr = work + "/scene" + frame + ".exr";
        EXPECT_TRUE(fs::exists(lw)) << lw << "\n" << r.output;
        Image beauty;
        ASSERT_TRUE(ReadImage(exr, beauty)) << exr << "\n" << r.output;
        EXPECT_EQ(beauty.width, 320);
        EXPECT_EQ(beauty.height, 240);
        // The Beauty as its one RGBA layer (alpha: render setting 5036 is on), and the boxes in it.
        EXPECT_EQ(beauty.channels, (std::vector<std::string>{"R", "G", "B", "A"})) << exr;
        float red = 0.0f, blue = 0.0f;
        for (int y = 0; y < beauty.height; ++y)
            for (int x = 0; x < beauty.width; ++x) {
                red = std::max(red, At(beauty, 0, x, y) - At(beauty, 2, x, y));
                blue = std::max(blue, At(beauty, 2, x, y) - At(beauty, 0, x, y));
            }
        EXPECT_GT(red, 0.3f) << exr;
        EXPECT_GT(blue, 0.3f) << exr;
    }
    EXPECT_FALSE(fs::exists(work + "/scene.lw"));

    // The middle frame opened as a scene and saved as a document.
    const std::string loaded = work + "/loaded.kxd";
    r = Run("--headless --document '" + work + "/scene0002.lw' --save-as '" + loaded + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Json::Value document;
    ASSERT_TRUE(ReadJson(loaded, document)) << r.output;
    const Json::Value& objects = document["document"]["objects"];
    ASSERT_EQ(objects.size(), 1u) << document;
    const Json::Value& proxy = objects[0];
    EXPECT_EQ(proxy["type"].asInt(), 1038649);
    EXPECT_EQ(proxy["name"].asString(), "scene0002");
    // The LWFile is written as its stream; the path is in it.
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    const std::string file = Json::writeString(compact, proxy["params"]["10000"]);
    EXPECT_NE(file.find(work + "/scene0002.lw"), std::string::npos) << file;

    // Its attributes: the list of the file's objects, all on, and the material names.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string gadgets = work + "/gadgets.json";
    r = Run("--document '" + loaded + "' --attributes " + proxy["uid"].asString() + " --gadgets '" + gadgets + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Json::Value layout;
    ASSERT_TRUE(ReadJson(gadgets, layout)) << r.output;
    const Json::Value* list = ParameterGadget(layout, 14001);
    ASSERT_NE(list, nullptr) << layout;
    const Json::Value* tree = FindGadget(*list, [](const Json::Value& v) { return v.isMember("rows"); });
    ASSERT_NE(tree, nullptr) << *list;
    std::vector<std::string> ticked, shown;
    for (const Json::Value& row : (*tree)["rows"]) {
        for (const Json::Value& t : row["texts"])
            shown.push_back(t.asString());
        bool on = false;
        for (const Json::Value& c : row["checks"])
            on = on || c.asInt() != 0;
        for (const Json::Value& t : row["texts"])
            if (on && (t.asString() == "proxy_source.kxd:Box" || t.asString() == "proxy_source.kxd:Crate" ||
                       t.asString() == "Key"))
                ticked.push_back(t.asString());
    }
    std::sort(ticked.begin(), ticked.end());
    EXPECT_EQ(ticked, (std::vector<std::string>{"Key", "proxy_source.kxd:Box", "proxy_source.kxd:Crate"}))
        << Json::writeString(compact, *tree);
    const Json::Value* materials = ParameterGadget(layout, 12002);
    ASSERT_NE(materials, nullptr) << layout;
    const Json::Value* text = FindGadget(*materials, [](const Json::Value& v) { return v.isMember("text"); });
    ASSERT_NE(text, nullptr) << *materials;
    EXPECT_EQ((*text)["text"].asString(), "proxy_source.kxd:Red\nproxy_source.kxd:Blue\n");

    // The drawn box is the header's: the box at -20 and the crate at 60 on frame 2, both 80 wide.
    LWProxyHeaderData* header = LW_ProxyData_LoadHeaderDataFromFile((work + "/scene0002.lw").c_str());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->boundsMin.x, -60.0f);
    EXPECT_EQ(header->boundsMax.x, 100.0f);
    LW_ProxyHeaderData_Delete(header);
}

TEST_F(ProxyExamples, ProxiesRender)
{
    // Without its proxy file the example still writes a picture, and the last line says that the
    // render reported what it left out.
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy_file(examples / "proxies.kxd", work + "/proxies.kxd");
    RunResult r = Run("--headless --document '" + work + "/proxies.kxd' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Could not resolve Proxy file"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kxhost: the render reported "), std::string::npos) << r.output;

    // The source's current frame as one proxy file, beside the copy of the example that places it:
    // the file the example ships with, so the example renders as it is checked out.
    fs::create_directories(work + "/proxy");
    r = Run("--headless --document '" + Example() + "' --save-as '" + work + "/proxy/scene.lw'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(fs::exists(work + "/proxy/scene.lw")) << r.output;
    auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(bytes(work + "/proxy/scene.lw"), bytes(examples / "proxy/scene.lw"))
        << "examples/scenes/proxy/scene.lw is not what the export writes now: export it again as the README says";
    r = Run("--headless --document '" + work + "/proxies.kxd' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("kxhost: the render reported "), std::string::npos) << r.output;
    std::ifstream logFile(profile + "/Lorvane/log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Proxies:3 ProxyInstances:2 "), std::string::npos) << log;

    Image image;
    ASSERT_TRUE(ReadImage(work + "/render/proxies.exr", image)) << r.output;
    ASSERT_EQ(image.width, 360);
    ASSERT_EQ(image.height, 180);
    const int red = ChannelIndex(image, "R"), green = ChannelIndex(image, "G"), blue = ChannelIndex(image, "B");
    const int alpha = ChannelIndex(image, "A"), depth = LayerChannel(image, "Depth");
    ASSERT_TRUE(red >= 0 && green >= 0 && blue >= 0 && alpha >= 0 && depth >= 0) << r.output;
    const int rgb[3] = {red, green, blue};

    // Front faces 80 wide at depth 1000, half a pixel a unit, lit head-on: the materials' colours
    // (given as sRGB values, rendered in linear Rec.709).
    auto linear = [](float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); };
    const float kRed[3] = {linear(0.8f), linear(0.08f), linear(0.06f)};
    const float kBlue[3] = {linear(0.08f), linear(0.2f), linear(0.85f)};
    const float kGreen[3] = {linear(0.1f), linear(0.7f), linear(0.15f)};
    struct Face {
        const char* what;
        int x0, y0;
        const float* colour; // null: background
    } faces[] = {
        {"A's box", 30, 40, kRed},          {"A's crate", 90, 40, kBlue},
        {"B's box", 230, 40, kGreen},       {"B's crate", 290, 40, kGreen},
        {"C's box", 30, 110, kRed},         {"C's crate, switched off", 90, 110, nullptr},
        {"the instance's box", 230, 110, kRed}, {"the instance's crate", 290, 110, kBlue},
    };
    for (const Face& f : faces)
        for (int y = f.y0; y < f.y0 + 40; y += 3)
            for (int x = f.x0; x < f.x0 + 40; x += 3) {
                SCOPED_TRACE(testing::Message() << f.what << " at " << x << ", " << y);
                if (!f.colour) {
                    ASSERT_EQ(At(image, alpha, x, y), 0.0f);
                    continue;
                }
                ASSERT_EQ(At(image, alpha, x, y), 1.0f);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(At(image, rgb[c], x, y), f.colour[c], 0.02f * f.colour[c] + 1e-3f);
                ASSERT_NEAR(At(image, depth, x, y), 1000.0f, 1.0f);
            }
    // Around and between the boxes only background; the inner side faces, seen obliquely, reach
    // some pixels past the fronts.
    auto inSideFaces = [](int x, int y) {
        const bool rows = (y >= 36 && y < 86) || (y >= 104 && y < 154);
        const bool columns = (x >= 26 && x < 138) || (x >= 222 && x < 334);
        return rows && columns;
    };
    for (int y = 0; y < image.height; y += 2)
        for (int x = 0; x < image.width; x += 2)
            if (!inSideFaces(x, y)) {
                ASSERT_EQ(At(image, alpha, x, y), 0.0f) << x << ", " << y;
            }
}

TEST_F(ProxyExamples, WrongSavesAndOpensAreRefusedWithTheirExitCodes)
{
    RunResult r = Run("--headless --document '" + Example() + "' --saver-settings '{}'");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("--saver-settings needs --save-as"), std::string::npos) << r.output;

    r = Run("--headless --document '" + Example() + "' --save-as '" + work + "/scene.xyz'");
    EXPECT_EQ(r.exitCode, 7) << r.output;
    EXPECT_NE(r.output.find("kxhost: cannot save " + work + "/scene.xyz"), std::string::npos) << r.output;

    std::ofstream(work + "/notes.txt") << "no scene\n";
    r = Run("--headless --document '" + work + "/notes.txt'");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("no scene loader identifies the file"), std::string::npos) << r.output;
}
