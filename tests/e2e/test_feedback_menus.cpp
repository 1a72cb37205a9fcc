// The Feedback window after a render, opened from the entry the plug-in put into the host's Window
// menu, checked in its painting where the gadgets file says its cells are; and the host's menus
// as the plug-in leaves them.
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

// The host's warning and information signs, and the window's background.
constexpr std::array<int, 3> kWarningSign = {245, 184, 26};
// Its red of 46 stays below the 150 that Lit asks for, so an information sign does not count as
// drawn text. The warning sign's red of 245 would.
constexpr std::array<int, 3> kInformationSign = {46, 115, 224};

// Tries the tree of each top-level gadget in the layout's order and stops at the first match, or
// gives null. The result points into the layout, so it holds only while that value is left
// unchanged.
const Json::Value* FindInLayout(const Json::Value& layout, const std::function<bool(const Json::Value&)>& match)
{
    for (const Json::Value& g : layout["gadgets"])
        if (const Json::Value* f = FindGadget(g, match))
            return f;
    return nullptr;
}

// Gives each test its own folder. Pixel, Count and Lit read the member shot, so a test has to load
// the screenshot before it calls them; HostMenus needs neither shot nor layout.
class FeedbackMenus : public ::testing::Test {
protected:
    void SetUp() override { work = E2ETempFolder("feedbackmenus"); }
    // Runs also when an ASSERT has left the test body early, so the folder goes in that case too.
    void TearDown() override { fs::remove_all(work); }

    std::array<int, 3> Pixel(int x, int y) const
    {
        // The picture's channels are floats from 0 to 1, scaled and rounded to 8 bits: 0.18
        // becomes 45.9 and then 46. Coordinates are not checked here; callers keep them inside the
        // picture.
        std::array<int, 3> p{};
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = int(std::lround(At(shot, c, x, y) * 255.0f));
        return p;
    }
    // Pixels of the rectangle within tolerance of the colour.
    int Count(int x0, int y0, int w, int h, const std::array<int, 3>& colour, int tolerance) const
    {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const auto p = Pixel(x, y);
                // All three channels must lie within the tolerance; one that is off rules the
                // pixel out.
                bool near = true;
                for (size_t c = 0; c < 3; ++c)
                    near = near && std::abs(p[c] - colour[c]) <= tolerance;
                n += near ? 1 : 0;
            }
        return n;
    }
    // Pixels clearly brighter than the list's background: drawn text.
    int Lit(int x0, int y0, int w, int h) const
    {
        // Only the red channel is looked at. The right edge is clipped to the picture, the bottom
        // is not, and a width of zero counts nothing.
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < std::min(x0 + w, shot.width); ++x)
                n += Pixel(x, y)[0] > 150 ? 1 : 0;
        return n;
    }

    std::string work;
    Image shot;
    Json::Value layout;
};

TEST_F(FeedbackMenus, FeedbackAfterRender)
{
    // Set before the host is started; Qt's offscreen platform paints without a display.
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    // A copy beside the work folder, so that the render's picture lands there.
    const fs::path scene = fs::path(work) / "missing_texture.kxd";
    fs::copy_file(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/missing_texture.kxd", scene);
    const std::string png = work + "/out/feedback.png", json = work + "/out/feedback.json";
    RunResult r = RunKxhost("--profile '" + work + "/profile' --document '" + scene.string() +
                            "' --render --menu M_EDITOR/IDS_EDITOR_WINDOW/PLUGIN_CMD_1036756 --screenshot '" + png +
                            "' --gadgets '" + json + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadImage(png, shot)) << r.output;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr)) << r.output;
    // The gadgets' rectangles are used directly as pixel positions below, which holds only if
    // layout and screenshot have the same size.
    ASSERT_EQ(shot.width, layout["width"].asInt());
    ASSERT_EQ(shot.height, layout["height"].asInt());
    EXPECT_EQ(shot.width, 400);
    EXPECT_EQ(shot.height, 600);

    // Looks through the whole layout, nested gadgets included, and takes the first one with the
    // id.
    auto byId = [&](int id) { return FindInLayout(layout, [id](const Json::Value& g) { return g["id"].asInt() == id; }); };
    const Json::Value* state = byId(1007);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ((*state)["text"].asString(), "Idle");
    const Json::Value* device = byId(10000);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ((*device)["text"].asString(), "CPU");
    EXPECT_GT(Lit((*device)["x"].asInt(), (*device)["y"].asInt(), (*device)["width"].asInt(),
                  (*device)["height"].asInt()),
              10)
        << "the device's name is not painted";
    EXPECT_EQ((*byId(10100))["text"].asString(), "") << "a second device column without a device";

    const Json::Value* tree = FindInLayout(layout, [](const Json::Value& g) { return g["gui"].asInt() == 1000475; });
    ASSERT_NE(tree, nullptr);
    const Json::Value& columns = (*tree)["columns"];
    ASSERT_EQ(columns.size(), 3u);
    // A header row above the rows names every column.
    ASSERT_FALSE((*tree)["rows"].empty());
    // The header's height is taken as the gap between the list's top and its first row: a list at
    // y 40 with its first row at y 58 has a header of 18 pixels.
    const int headerTop = (*tree)["y"].asInt(), headerHeight = (*tree)["rows"][0]["y"].asInt() - headerTop;
    EXPECT_GE(headerHeight, 12) << "the rows start at the list's top: no header row";
    // Two pixels are left off on each side so that lines along the cell's edge are not taken for a
    // title.
    for (const Json::Value& c : columns)
        EXPECT_GT(Lit(c["x"].asInt() + 2, headerTop + 2, c["width"].asInt() - 4, headerHeight - 4), 10)
            << "no title in the header of column " << c["column"].asInt();
    const Json::Value* warning = nullptr;
    const Json::Value* marker = nullptr;
    // A row's texts are indexed like the columns: 1 is the type, 2 the description. The loop does
    // not stop at a match, so the last matching row is the one kept.
    for (const Json::Value& row : (*tree)["rows"]) {
        const std::string description = row["texts"][2].asString();
        if (row["texts"][1].asString() == "Warning" && description.find("no_such_texture.png") != std::string::npos)
            warning = &row;
        if (row["texts"][1].asString() == "Frame")
            marker = &row;
    }
    ASSERT_NE(warning, nullptr) << "no row for the missing texture";
    ASSERT_NE(marker, nullptr) << "no frame marker";
    EXPECT_NE((*marker)["texts"][2].asString().find("missing_texture.kxd"), std::string::npos);

    // Takes the horizontal extent from the column and the vertical one from the row. With the
    // tolerance of 30 the warning sign needs a red of at least 215 and the information sign at
    // most 76, so no pixel counts for both.
    auto cell = [&](const Json::Value& row, int column, const std::array<int, 3>& sign) {
        const Json::Value& c = columns[column];
        return Count(c["x"].asInt(), row["y"].asInt(), c["width"].asInt(), row["height"].asInt(), sign, 30);
    };
    EXPECT_GT(cell(*warning, 1, kWarningSign), 8) << "no warning sign in the warning's Type cell";
    // The zero counts catch swapped signs, which a check for the right sign's presence alone could
    // miss if both were drawn.
    EXPECT_EQ(cell(*warning, 1, kInformationSign), 0);
    EXPECT_GT(cell(*marker, 1, kInformationSign), 8) << "no information sign in the marker's Type cell";
    EXPECT_EQ(cell(*marker, 1, kWarningSign), 0);
    const Json::Value& description = columns[2];
    // The column may reach past the picture. At x 250 with a width of 300 in a 400 pixel picture,
    // 150 are visible. The underscore search below calls Pixel without clipping, so it depends on
    // this.
    const int visible = std::min(description["width"].asInt(), shot.width - description["x"].asInt());
    EXPECT_GT(Lit(description["x"].asInt(), (*warning)["y"].asInt(), visible, (*warning)["height"].asInt()), 40)
        << "the warning's text is not painted";

    // The marker's "missing_texture.kxd": below the glyphs' baseline an underscore is a line of
    // pixels, longer than any descender's hook.
    const int top = (*marker)["y"].asInt(), height = (*marker)["height"].asInt(), x0 = description["x"].asInt();
    // Ends up as the lowest pixel row with more than 20 lit pixels. An underscore or a descender
    // lights fewer, so those rows stay below it for the next search.
    int baseline = -1;
    for (int y = top; y < top + height; ++y)
        if (Lit(x0, y, visible, 1) > 20)
            baseline = y;
    ASSERT_GE(baseline, 0) << "the marker's text is not painted";
    int longest = 0;
    for (int y = baseline + 1; y < top + height; ++y)
        for (int x = x0, run = 0; x < x0 + visible; ++x) {
            // The threshold is lower than Lit's so that a faintly drawn line counts too. Red
            // values of 90, 200, 100, 40 give runs of 1, 2, 3, 0, and the longest is 3. The run
            // starts again at 0 on each pixel row.
            run = Pixel(x, y)[0] > 80 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    EXPECT_GE(longest, 6) << "no underscore below the baseline of the marker's text";
    // The long warning ends inside the list, not over its border.
    const int right = (*tree)["x"].asInt() + (*tree)["width"].asInt();
    // Checks the strip from the list's right edge to the picture's. If the list reaches that edge
    // the strip is empty and the count is 0.
    EXPECT_EQ(Lit(right, (*warning)["y"].asInt(), shot.width - right, (*warning)["height"].asInt()), 0)
        << "the warning's text runs past the list";
}

// The entries of a menu or sub-menu as the host writes them.
const Json::Value* SubMenu(const Json::Value& entries, const std::string& title)
{
    // Searches depth first: an entry's own title is compared before its entries are searched, and
    // plain strings, which are commands or separators, are passed over.
    for (const Json::Value& e : entries)
        if (e.isObject()) {
            if (e["title"].asString() == title)
                return &e["entries"];
            if (const Json::Value* inner = SubMenu(e["entries"], title))
                return inner;
        }
    return nullptr;
}

// The position counts sub-menus and separators as well, so two commands are direct neighbours
// exactly when their indexes differ by 1.
int IndexOf(const Json::Value& entries, const std::string& command)
{
    for (Json::ArrayIndex i = 0; i < entries.size(); ++i)
        if (entries[i].isString() && entries[i].asString() == command)
            return int(i);
    return -1;
}

TEST_F(FeedbackMenus, HostMenus)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string json = work + "/out/menus.json";
    // A document that renders with the plug-in: with another engine active it inserts nothing.
    const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/cube.kxd";
    RunResult r = RunKxhost("--profile '" + work + "/profile' --document '" + scene.string() + "' --menus '" + json + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Json::Value menus;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &menus, nullptr)) << r.output;

    const Json::Value& editor = menus["M_EDITOR"];
    ASSERT_TRUE(editor.isArray());
    // The main menu waits for its preference, which is off by default.
    for (const Json::Value& e : editor)
        EXPECT_FALSE(e.isObject() && e["title"].asString() == "Lorvane") << "a main menu without the preference";

    const Json::Value* render = SubMenu(editor, "IDS_EDITOR_RENDER");
    ASSERT_NE(render, nullptr);
    const int raytracing = IndexOf(*render, "IDM_RAYTRACING");
    // Without this check a missing command would give -1, and the next line would then expect its
    // neighbour at index 0.
    ASSERT_GE(raytracing, 0);
    EXPECT_EQ(IndexOf(*render, "PLUGIN_CMD_1038668"), raytracing + 1);
    EXPECT_EQ(IndexOf(*render, "PLUGIN_CMD_1038693"), raytracing + 2);

    const Json::Value* about = SubMenu(editor, "IDS_EDITOR_ABOUT");
    ASSERT_NE(about, nullptr);
    const int anchor = IndexOf(*about, "PLUGIN_CMD_1050249");
    ASSERT_GE(anchor, 0);
    // Keeps anchor + 1 inside the menu: of 9 entries the anchor may be at most at index 7.
    ASSERT_LT(anchor + 1, int(about->size()));
    const Json::Value& help = (*about)[anchor + 1];
    ASSERT_TRUE(help.isObject()) << "no help sub-menu after PLUGIN_CMD_1050249";
    EXPECT_EQ(help["title"].asString(), "Lorvane");
    std::vector<std::string> helpEntries;
    for (const Json::Value& e : help["entries"])
        helpEntries.push_back(e.asString());
    // Compares the whole list, so a missing, additional or reordered entry fails, and so does a
    // moved separator.
    EXPECT_EQ(helpEntries, (std::vector<std::string>{"PLUGIN_CMD_1040194", "PLUGIN_CMD_1040199", "PLUGIN_CMD_1040210",
                                                     "PLUGIN_CMD_1040195", "---", "PLUGIN_CMD_1040196",
                                                     "PLUGIN_CMD_1040197", "PLUGIN_CMD_1040198"}));

    const Json::Value* window = SubMenu(editor, "IDS_EDITOR_WINDOW");
    ASSERT_NE(window, nullptr);
    // Needs no check of its own for missing commands: if both are absent, -1 is compared with 0
    // and the test fails.
    EXPECT_EQ(IndexOf(*window, "PLUGIN_CMD_1036756"), IndexOf(*window, "PLUGIN_CMD_1038666") + 1);
}

} // namespace
