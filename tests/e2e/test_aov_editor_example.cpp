// The AOV editor example's attribute manager painted by the host after its steps opened the
// sections: each AOV's editor checked in the picture where the host laid its gadgets out.
#include <gtest/gtest.h>

#include "support/LayoutJson.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <kxhost/paint.h>

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr const char* kUid = "6b78640000000000000000000000c001";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

const Json::Value* ById(const Json::Value& g, int id)
{
    return FindGadget(g, [id](const Json::Value& v) { return v["id"].asInt() == id; });
}

std::array<int, 3> Rgb(UInt32 c)
{
    return {int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)};
}

class AOVEditorExample : public ::testing::Test {
protected:
    void SetUp() override { work = E2ETempFolder("aoveditor"); }
    void TearDown() override { fs::remove_all(work); }

    std::array<int, 3> Pixel(int x, int y) const
    {
        std::array<int, 3> p{};
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = int(std::lround(At(shot, c, x, y) * 255.0f));
        return p;
    }
    // How many pixels of the gadget's rectangle have the colour.
    int Count(const Json::Value& g, const std::array<int, 3>& color) const
    {
        int n = 0;
        for (int y = g["y"].asInt(); y < g["y"].asInt() + g["height"].asInt(); ++y)
            for (int x = g["x"].asInt(); x < g["x"].asInt() + g["width"].asInt(); ++x)
                if (Pixel(x, y) == color)
                    ++n;
        return n;
    }
    // The brightest red value in the gadget's rectangle, and how many pixels pass a level: text
    // is drawn smoothed, so only its cores reach the text colour.
    int Brightest(const Json::Value& g) const
    {
        int best = 0;
        for (int y = g["y"].asInt(); y < g["y"].asInt() + g["height"].asInt(); ++y)
            for (int x = g["x"].asInt(); x < g["x"].asInt() + g["width"].asInt(); ++x)
                best = std::max(best, Pixel(x, y)[0]);
        return best;
    }
    int Lit(const Json::Value& g, int level) const
    {
        int n = 0;
        for (int y = g["y"].asInt(); y < g["y"].asInt() + g["height"].asInt(); ++y)
            for (int x = g["x"].asInt(); x < g["x"].asInt() + g["width"].asInt(); ++x)
                if (Pixel(x, y)[0] > level)
                    ++n;
        return n;
    }
    // The editor of a parameter: the custom GUI gadget the manager shows it in.
    const Json::Value* Editor(int parameter) const
    {
        for (const Json::Value& p : layout["parameters"])
            if (p["id"].asInt() == parameter)
                for (const Json::Value& g : layout["gadgets"])
                    if (const Json::Value* f = FindGadget(g, [&](const Json::Value& v) {
                            return v["id"].asInt() == p["gadget"].asInt() && v["gui"].asInt() == 1036749;
                        }))
                        return f;
        return nullptr;
    }

    std::string work;
    Image shot;
    Json::Value layout;
};

} // namespace

TEST_F(AOVEditorExample, SectionsDepthRowsAndTheLinkedMaterialShow)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const fs::path scenes = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    const std::string png = work + "/aov.png", json = work + "/g.json";
    RunResult r = RunKxhost("--profile '" + work + "' --document '" + (scenes / "aov_editor.kxd").string() +
                            "' --attributes " + kUid + " --script '" + (scenes / "aov_editor_steps.json").string() +
                            "' --gadgets '" + json + "' --screenshot '" + png + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadImage(png, shot)) << r.output;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        fs::copy_file(png, fs::path(dir) / "aov_editor.png", fs::copy_options::overwrite_existing);

    // 1001: the header bar alone, titled for an AOV without a type.
    const Json::Value* unset = Editor(1001);
    ASSERT_NE(unset, nullptr) << r.output;
    const Json::Value* header = ById(*unset, 2030);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ((*header)["text"].asString(), "New AOV (choose a type)");
    EXPECT_FALSE((*header)["value"].asBool());
    EXPECT_EQ(ById(*unset, 2025), nullptr);
    EXPECT_GT(Count(*header, Rgb(kxhost::kPaintSectionBar)), (*header)["width"].asInt() * 4);
    const int text = Rgb(kxhost::kPaintText)[0], disabled = Rgb(kxhost::kPaintDisabledText)[0];
    EXPECT_NEAR(Brightest(*header), text, 12);
    EXPECT_GT(Lit(*header, 150), 20);

    // 1002: Z with its depth rows; the range greyed while it is automatic.
    const Json::Value* depth = Editor(1002);
    ASSERT_NE(depth, nullptr);
    for (int id : {1009, 1010}) {
        const Json::Value* field = ById(*depth, id);
        ASSERT_NE(field, nullptr) << id;
        EXPECT_FALSE((*field)["enabled"].asBool()) << id;
        EXPECT_NEAR(Brightest(*field), disabled, 12) << id;
        EXPECT_GT(Lit(*field, 0x50), 10) << id;
    }
    const Json::Value* mode = ById(*depth, 1007);
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE((*mode)["enabled"].asBool());
    for (int id : {2031, 2033, 2034})
        EXPECT_TRUE((*ById(*depth, id))["value"].asBool()) << id;

    // 1003: the Custom AOV's link box shows the material's name.
    const Json::Value* custom = Editor(1003);
    ASSERT_NE(custom, nullptr);
    const Json::Value* link = ById(*custom, 1003);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ((*link)["text"].asString(), "Depth Matte");
    EXPECT_NEAR(Brightest(*link), text, 12);
    EXPECT_GT(Lit(*link, 150), 20);
}
