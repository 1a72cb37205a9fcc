// The shader-graph editor opened by its command on the graph-editor example and painted by the
// host: the arranged graph in one row with its wires, title bars in the nodes' colours, the
// selected node outlined, the palette's top categories and the material preview showing both
// checker colours.
#include <gtest/gtest.h>

#include "support/LayoutJson.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <json/json.h>
#include <kx/dialog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// Within 2 of 255 levels.
bool Near(const Image& shot, int x, int y, const Json::Value& rgb)
{
    for (int c = 0; c < 3; ++c)
        if (std::fabs(At(shot, c, x, y) - rgb[c].asFloat()) > 2.0f / 255.0f)
            return false;
    return true;
}

TEST(GraphEditorUi, EditorScreenshot)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string work = E2ETempFolder("grapheditor");
    const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/graph_editor.kxd";
    const std::string png = work + "/editor.png", json = work + "/editor.json";
    const RunResult r = RunKxhost("--profile '" + work + "/profile' --document '" + scene.string() +
                                  "' --command 1036229 --screenshot '" + png + "' --gadgets '" + json + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image shot;
    ASSERT_TRUE(ReadImage(png, shot)) << r.output;
    EXPECT_EQ(shot.width, 800);
    EXPECT_EQ(shot.height, 600);
    Json::Value layout;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        fs::copy_file(png, fs::path(dir) / "graph_editor.png", fs::copy_options::overwrite_existing);
    const int top = layout["menuBarHeight"].asInt();

    // Four nodes in one row, left to right from the sampler to the output, one top.
    ASSERT_EQ(layout["nodeViews"].size(), 1u);
    const Json::Value& view = layout["nodeViews"][0];
    std::vector<Json::Value> nodes(view["nodes"].begin(), view["nodes"].end());
    ASSERT_EQ(nodes.size(), 4u);
    std::sort(nodes.begin(), nodes.end(),
              [](const Json::Value& a, const Json::Value& b) { return a["rect"][0].asInt() < b["rect"][0].asInt(); });
    const std::vector<std::string> order = {"sampler", "mix", "material", "output"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(nodes[i]["uid"].asString(), order[i]);
        EXPECT_EQ(nodes[i]["rect"][1].asInt(), nodes[0]["rect"][1].asInt()) << order[i];
        if (i > 0) {
            EXPECT_GT(nodes[i]["rect"][0].asInt(), nodes[i - 1]["rect"][0].asInt() + nodes[i - 1]["rect"][2].asInt());
        }
    }
    // Three wires, each from one node's output to the next one's input.
    ASSERT_EQ(view["wires"].size(), 3u);
    for (const Json::Value& w : view["wires"]) {
        const auto at = std::find(order.begin(), order.end(), w["from"].asString());
        ASSERT_NE(at, order.end());
        ASSERT_NE(at + 1, order.end());
        EXPECT_EQ(w["to"].asString(), *(at + 1));
        EXPECT_GE(w["fromPort"].asInt(), 50000);
        EXPECT_LT(w["toPort"].asInt(), 50000);
    }

    // In the picture: each title bar's centre in its node's colour, each wire's middle in the
    // wire colour, the selected node (the material) outlined.
    for (const Json::Value& n : nodes) {
        const int x = n["rect"][0].asInt() + n["rect"][2].asInt() - 3, y = top + n["rect"][1].asInt() + 2;
        EXPECT_TRUE(Near(shot, x, y, n["color"])) << n["uid"].asString() << " " << At(shot, 0, x, y) << " "
                                                   << At(shot, 1, x, y) << " " << At(shot, 2, x, y);
        EXPECT_EQ(n["selected"].asBool(), n["uid"].asString() == "material");
    }
    for (const Json::Value& w : view["wires"]) {
        const Json::Value& points = w["points"];
        ASSERT_GE(points.size(), 2u);
        const Json::Value& a = points[1];
        const Json::Value& b = points[2];
        const int x = (a[0].asInt() + b[0].asInt()) / 2, y = top + (a[1].asInt() + b[1].asInt()) / 2;
        EXPECT_GT(At(shot, 0, x, y), 0.8f) << w["from"].asString();
        EXPECT_GT(At(shot, 1, x, y), 0.8f) << w["from"].asString();
        EXPECT_LT(At(shot, 2, x, y), 0.3f) << w["from"].asString();
    }
    // Every title and port name whole: its text ends inside its node, and each of its
    // characters' cells in the picture holds ink (a cut text ends early in an ellipsis).
    const double zoom = view["zoom"].asDouble();
    const double cell = DIALOG_CHAR_WIDTH * zoom;
    const int lineHeight = int(std::lround(DIALOG_LINE_HEIGHT * zoom));
    auto whole = [&](const Json::Value& node, const std::string& text, const Json::Value& at) {
        const int left = node["rect"][0].asInt(), right = left + node["rect"][2].asInt();
        const double x0 = at[0].asInt();
        const int y0 = top + at[1].asInt();
        EXPECT_GE(x0, left) << text;
        EXPECT_LE(x0 + text.size() * cell, right + 0.5) << text;
        for (size_t k = 0; k < text.size(); ++k) {
            if (text[k] == ' ')
                continue;
            float lo = 1.0f, hi = 0.0f;
            for (int y = y0; y < y0 + lineHeight; ++y)
                for (int x = int(std::ceil(x0 + k * cell)); x < int(x0 + (k + 1) * cell); ++x) {
                    lo = std::min(lo, At(shot, 1, x, y));
                    hi = std::max(hi, At(shot, 1, x, y));
                }
            EXPECT_GT(hi - lo, 0.12f) << "'" << text << "' character " << k;
        }
    };
    for (const Json::Value& n : nodes) {
        EXPECT_FALSE(n["title"].asString().empty());
        whole(n, n["title"].asString(), n["titleAt"]);
        ASSERT_EQ(n["portLabels"].size(), n["inputs"].size() + n["outputs"].size()) << n["uid"].asString();
        for (const Json::Value& label : n["portLabels"]) {
            // Named from the node's description, not by the port's id.
            EXPECT_NE(label["name"].asString(), std::to_string(label["id"].asInt()));
            whole(n, label["name"].asString(), label["at"]);
        }
    }

    const Json::Value& selected = nodes[2];
    const int ox = selected["rect"][0].asInt() - 1, oy = top + selected["rect"][1].asInt() + selected["rect"][3].asInt() / 2;
    EXPECT_GT(At(shot, 0, ox, oy), 0.9f);
    EXPECT_GT(At(shot, 0, ox, oy), At(shot, 2, ox, oy) + 0.5f);

    // The palette's rows are the catalogue's top categories.
    const Json::Value* palette = GadgetById(layout, 1016);
    ASSERT_NE(palette, nullptr);
    std::vector<std::string> rows;
    for (const Json::Value& row : (*palette)["rows"])
        rows.push_back(row["texts"][0].asString());
    EXPECT_EQ(rows, (std::vector<std::string>{"Materials", "Textures", "Utilities", "Environment", "Lights", "Volume",
                                              "Math", "Color"}));

    // The preview shows both checker colours on the sphere, each on a fifth of its disc or more.
    const Json::Value* previewArea = GadgetById(layout, 1018);
    ASSERT_NE(previewArea, nullptr);
    const int px = (*previewArea)["x"].asInt(), py = top + (*previewArea)["y"].asInt();
    const int pw = (*previewArea)["width"].asInt(), ph = (*previewArea)["height"].asInt();
    ASSERT_GT(pw, 20);
    int disc = 0, reddish = 0, whitish = 0;
    for (int y = py; y < py + ph; ++y)
        for (int x = px; x < px + pw; ++x) {
            const float cr = At(shot, 0, x, y), cg = At(shot, 1, x, y), cb = At(shot, 2, x, y);
            const bool lit = std::max({cr, cg, cb}) > 0.08f && std::fabs(cb - cr) + std::fabs(cg - cr) > 0.02f;
            if (!lit)
                continue;
            ++disc;
            reddish += cr > cg + 0.1f;
            whitish += cg > cr - 0.05f && cb > cr;
        }
    ASSERT_GT(disc, 100);
    EXPECT_GE(reddish * 5, disc) << reddish << " of " << disc;
    EXPECT_GE(whitish * 5, disc) << whitish << " of " << disc;
    // The attribute panel shows the selected Material: its name, then its parameters by name, the
    // first rows painted.
    const Json::Value* panel = GadgetById(layout, 1015);
    ASSERT_NE(panel, nullptr) << "the attribute panel";
    const Json::Value& panelRows = (*panel)["rows"];
    ASSERT_GT(panelRows.size(), 5u);
    EXPECT_EQ(panelRows[0]["texts"][0].asString(), "Material");
    int parameters = 0;
    for (const Json::Value& row : panelRows) {
        const std::string name = row["texts"][0].asString();
        ASSERT_FALSE(name.empty());
        EXPECT_FALSE(std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) << name;
        parameters += !row["heading"].asBool();
    }
    EXPECT_GT(parameters, 5);
    const int panelX = (*panel)["x"].asInt(), panelW = (*panel)["width"].asInt();
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        const int y0 = top + panelRows[i]["y"].asInt(), h = panelRows[i]["height"].asInt();
        float lo = 1.0f, hi = 0.0f;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = panelX + 2; x < panelX + panelW / 2; ++x) {
                lo = std::min(lo, At(shot, 1, x, y));
                hi = std::max(hi, At(shot, 1, x, y));
            }
        EXPECT_GT(hi - lo, 0.3f) << "panel row " << i << " " << panelRows[i]["texts"][0].asString();
    }
    fs::remove_all(work);
}

} // namespace
