// The attribute manager of the custom-GUI example painted by the host: each GUI's picture checked
// where the host laid its gadgets out (the rectangles the host writes beside the screenshot).
#include <gtest/gtest.h>

#include "support/LayoutJson.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <json/json.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr const char* kUid = "6b78640000000000000000000000c601";
// The painter's slider knob and check-box tick.
constexpr std::array<int, 3> kKnob = {0xe6, 0xa0, 0x20};
constexpr std::array<int, 3> kTick = {0x50, 0xd0, 0x50};
constexpr int kKnobWidth = 8;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

Rect RectOf(const Json::Value& g)
{
    return {g["x"].asInt(), g["y"].asInt(), g["width"].asInt(), g["height"].asInt()};
}

// The first gadget below g (g included) that matches.
class CustomGuis : public ::testing::Test {
protected:
    void SetUp() override { work = E2ETempFolder("customguis"); }
    void TearDown() override { fs::remove_all(work); }

    RunResult Run(const std::string& args)
    {
        const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/custom_guis.kxd";
        return RunKxhost("--profile '" + work + "' --document '" + scene.string() + "' " + args);
    }

    std::array<int, 3> Pixel(int x, int y) const
    {
        std::array<int, 3> p{};
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = int(std::lround(At(shot, c, x, y) * 255.0f));
        return p;
    }
    static bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance)
    {
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > tolerance)
                return false;
        return true;
    }

    // The attribute manager's gadget of a parameter (the GUI's own gadgets are its children).
    const Json::Value* ParameterGadget(int parameter) const
    {
        for (const Json::Value& p : layout["parameters"])
            if (p["id"].asInt() == parameter)
                for (const Json::Value& g : layout["gadgets"])
                    if (const Json::Value* f = FindGadget(g, [&](const Json::Value& v) {
                            return v["id"].asInt() == p["gadget"].asInt() && v.isMember("gui");
                        }))
                        return f;
        return nullptr;
    }

    std::string work;
    Image shot;
    Json::Value layout;
};

} // namespace

TEST_F(CustomGuis, AttributeScreenshot)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // Into a folder that does not exist yet: the host makes it.
    const std::string png = work + "/out/attributes.png", json = work + "/out/attributes.json";
    RunResult r = Run(std::string("--attributes ") + kUid + " --gadgets '" + json + "' --screenshot '" + png + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadImage(png, shot)) << r.output;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr)) << r.output;
    ASSERT_EQ(shot.width, layout["width"].asInt());
    ASSERT_EQ(shot.height, layout["height"].asInt());

    // The slider at 0.01 holds its knob mid-track: the knob's run across the gadget's middle row.
    const Json::Value* sliderGui = ParameterGadget(1002);
    ASSERT_NE(sliderGui, nullptr) << r.output;
    const Json::Value* slider = FindGadget(*sliderGui, [](const Json::Value& v) { return v["kind"] == "sldr"; });
    ASSERT_NE(slider, nullptr);
    const Rect s = RectOf(*slider);
    const int row = s.y + s.height / 2;
    int left = -1, right = -1;
    for (int x = s.x; x < s.x + s.width; ++x)
        if (Near(Pixel(x, row), kKnob, 2)) {
            if (left < 0)
                left = x;
            right = x;
        }
    ASSERT_GE(left, 0) << "no knob on the slider's track";
    EXPECT_EQ(right - left + 1, kKnobWidth);
    EXPECT_NEAR((left + right) / 2.0, s.x + (s.width - 1) / 2.0, 1.0) << left << ".." << right << " in " << s.x
                                                                      << " +" << s.width;

    // The colour with alpha: the stored colour in the swatch, its alpha as a grey level beside it.
    const Json::Value* colorGui = ParameterGadget(1003);
    ASSERT_NE(colorGui, nullptr) << r.output;
    const Json::Value* swatch =
        FindGadget(*colorGui, [](const Json::Value& v) { return v["gui"].asInt() == 1000492; });
    ASSERT_NE(swatch, nullptr);
    const Rect c = RectOf(*swatch);
    EXPECT_TRUE(Near(Pixel(c.x + c.width * 3 / 8, c.y + c.height / 2), {230, 77, 26}, 1));
    EXPECT_TRUE(Near(Pixel(c.x + c.width * 7 / 8, c.y + c.height / 2), {128, 128, 128}, 1));

    // The file GUI's preview: tex/checker.png (5 x 5 cells, light where column + row is even) scaled
    // into its 64 x 64 pixels.
    const Json::Value* fileGui = ParameterGadget(1004);
    ASSERT_NE(fileGui, nullptr) << r.output;
    const Json::Value* preview =
        FindGadget(*fileGui, [](const Json::Value& v) { return v["kind"] == "usra" && v["id"].asInt() == 1010; });
    ASSERT_NE(preview, nullptr);
    const Rect p = RectOf(*preview);
    ASSERT_EQ(p.width, 64);
    ASSERT_EQ(p.height, 64);
    for (int row = 0; row < 5; ++row)
        for (int column = 0; column < 5; ++column) {
            const int x = p.x + int((column + 0.5) * 64 / 5), y = p.y + int((row + 0.5) * 64 / 5);
            const std::array<int, 3> want =
                (row + column) % 2 == 0 ? std::array<int, 3>{235, 235, 235} : std::array<int, 3>{30, 40, 180};
            const auto got = Pixel(x, y);
            EXPECT_TRUE(Near(got, want, 6)) << "cell " << column << ", " << row << ": " << got[0] << " " << got[1]
                                            << " " << got[2];
        }

    // The proxy list: three rows in their order, the ticks where the objects are on.
    const Json::Value* listGui = ParameterGadget(1006);
    ASSERT_NE(listGui, nullptr) << r.output;
    const Json::Value* tree =
        FindGadget(*listGui, [](const Json::Value& v) { return v["gui"].asInt() == 1000475; });
    ASSERT_NE(tree, nullptr);
    const Json::Value& rows = (*tree)["rows"];
    const Json::Value& columns = (*tree)["columns"];
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(columns.size(), 3u);
    ASSERT_EQ(columns[0]["type"], "cbox");
    const char* names[] = {"Body", "Key light", "Smoke"};
    const bool on[] = {true, false, true};
    const Rect t = RectOf(*tree);
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        const Json::Value& row = rows[i];
        EXPECT_EQ(row["texts"][2].asString(), names[i]);
        const int y = row["y"].asInt() + row["height"].asInt() / 2;
        ASSERT_LT(y, t.y + t.height) << "row " << i << " lies outside the view";
        const int boxX = columns[0]["x"].asInt() + columns[0]["width"].asInt() / 2;
        EXPECT_EQ(Near(Pixel(boxX, y), kTick, 2), on[i]) << names[i];
        // The name is drawn into its cell: pixels brighter than the cell's background.
        const int nameX = columns[2]["x"].asInt();
        int lit = 0;
        for (int x = nameX; x < nameX + columns[2]["width"].asInt(); ++x)
            for (int yy = row["y"].asInt(); yy < row["y"].asInt() + row["height"].asInt(); ++yy)
                if (Pixel(x, yy)[0] > 150)
                    ++lit;
        EXPECT_GT(lit, 10) << names[i];
    }
}

TEST_F(CustomGuis, AttributesErrors)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string png = work + "/attributes.png";
    struct Case {
        std::string args;
        int exitCode;
        std::string message;
    };
    for (const Case& c : {Case{"--attributes 6b786400000000000000000000000bad", 5, "no element with the uid"},
                          Case{"--attributes c60", 2, "is no uid"},
                          Case{"--gadgets '" + work + "/g.json'", 2, "--gadgets needs --attributes"}}) {
        RunResult r = Run(c.args + " --screenshot '" + png + "'");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(fs::exists(png)) << c.args;
    }
}
