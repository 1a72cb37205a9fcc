// The Asset Manager opened by its command on the assets example and painted by the host: the
// status cells of the two missing files hold the red mark, the four others the green one, and
// the status line counts them.
#include <gtest/gtest.h>

#include "support/LayoutJson.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// One host run writes both a layout JSON and a PNG. The layout says where each cell lies, and the
// test then samples the picture at those places, so the two must come from the same run.
TEST(AssetManagerExample, StatusMarksAndLine)
{
    // Set before the host starts, because the child process inherits this environment; Qt's
    // offscreen platform needs no display.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string work = E2ETempFolder("assetmanager");
    const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/assets.kxd";
    const std::string png = work + "/assets.png", json = work + "/g.json";
    const RunResult r = RunKxhost("--profile '" + work + "/profile' --document '" + scene.string() +
                                  "' --command 1038683 --gadgets '" + json + "' --screenshot '" + png + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image shot;
    ASSERT_TRUE(ReadImage(png, shot)) << r.output;
    Json::Value layout;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    // Copied ahead of the colour checks, so the picture is kept even when one of them fails. The
    // folder must already exist, since copy_file does not create it and throws on failure.
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        fs::copy_file(png, fs::path(dir) / "assets.png", fs::copy_options::overwrite_existing);

    const Json::Value* status = GadgetById(layout, 15);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ((*status)["text"].asString(), "Files:6 Missing:2 Selected:0");
    const Json::Value* tree = GadgetById(layout, 6);
    ASSERT_NE(tree, nullptr);
    // -1 marks a column that was not found, which the assertion after the loop turns into a
    // failure before any pixel is read.
    int x = -1, width = 0;
    for (const Json::Value& c : (*tree)["columns"])
        if (c["column"].asInt() == 2000) {
            x = c["x"].asInt();
            width = c["width"].asInt();
        }
    ASSERT_GE(x, 0);
    const Json::Value& rows = (*tree)["rows"];
    ASSERT_EQ(rows.size(), 6u);
    int red = 0, green = 0;
    for (const Json::Value& row : rows) {
        // The middle of the cell: a column at x 100 that is 40 wide is sampled at 120.
        const int cx = x + width / 2, cy = row["y"].asInt() + row["height"].asInt() / 2;
        const float r0 = At(shot, 0, cx, cy), g0 = At(shot, 1, cx, cy);
        const bool missing = row["texts"][1].asString().find("missing") != std::string::npos;
        // One channel must be more than twice the other. A grey pixel with both at 0.5 gives false
        // in both comparisons, so one of the two expectations fails whichever mark the row should
        // have.
        EXPECT_EQ(r0 > 2 * g0, missing) << row["texts"][1].asString() << " " << r0 << " " << g0;
        EXPECT_EQ(g0 > 2 * r0, !missing) << row["texts"][1].asString();
        (missing ? red : green) += 1;
    }
    EXPECT_EQ(red, 2);
    EXPECT_EQ(green, 4);

    // The owner column shows an icon for every owner, one per type of owner.
    int ownerX = -1, ownerWidth = 0;
    for (const Json::Value& c : (*tree)["columns"])
        if (c["column"].asInt() == 2006) {
            ownerX = c["x"].asInt();
            ownerWidth = c["width"].asInt();
        }
    ASSERT_GE(ownerX, 0);
    // The colour sampled for each owner type; later rows of the same type must match it exactly.
    std::map<std::string, std::array<float, 3>> iconOf;
    for (const Json::Value& row : rows) {
        const int cx = ownerX + ownerWidth / 2, cy = row["y"].asInt() + row["height"].asInt() / 2;
        const std::array<float, 3> c{At(shot, 0, cx, cy), At(shot, 1, cx, cy), At(shot, 2, cx, cy)};
        const std::string type = row["texts"][8].asString();
        EXPECT_GT(std::max({c[0], c[1], c[2]}), 0.3f) << type << ": no icon";
        // Looked up with find, because operator[] would insert a black entry and the first row of
        // each type would then be compared with that.
        if (auto it = iconOf.find(type); it != iconOf.end()) {
            EXPECT_EQ(it->second, c) << type;
        }
        iconOf[type] = c;
    }
    // Checked before the lookups below, since operator[] adds missing keys and would change the
    // count.
    ASSERT_EQ(iconOf.size(), 3u);
    EXPECT_NE(iconOf["Polygon"], iconOf["Material"]);
    fs::remove_all(work);
}

// A user widens the window to 1280 px: the list follows and every column stays inside it.
TEST(AssetManagerExample, WidenedWindowKeepsItsColumnsInside)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string work = E2ETempFolder("assetmanager1280");
    const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/assets.kxd";
    const std::string png = work + "/assets.png", json = work + "/g.json";
    const RunResult r = RunKxhost("--profile '" + work + "/profile' --document '" + scene.string() +
                                  "' --command 1038683 --window-size 1280x600 --gadgets '" + json +
                                  "' --screenshot '" + png + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image shot;
    ASSERT_TRUE(ReadImage(png, shot)) << r.output;
    EXPECT_EQ(shot.width, 1280);
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        fs::copy_file(png, fs::path(dir) / "assets_1280.png", fs::copy_options::overwrite_existing);
    Json::Value layout;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    EXPECT_EQ(layout["width"].asInt(), 1280);
    const Json::Value* tree = GadgetById(layout, 6);
    ASSERT_NE(tree, nullptr);
    // The fixed count also keeps the loop below from passing on an empty list.
    ASSERT_EQ((*tree)["columns"].size(), 14u);
    // Compares right edges: in a list at x 10 that is 1260 wide, a column at 1200 may be 70 wide
    // but not 71.
    for (const Json::Value& c : (*tree)["columns"])
        EXPECT_LE(c["x"].asInt() + c["width"].asInt(), (*tree)["x"].asInt() + (*tree)["width"].asInt())
            << c["column"].asInt();
    // The list takes the window's width.
    EXPECT_GT((*tree)["width"].asInt(), 1200);
    fs::remove_all(work);
}

} // namespace
