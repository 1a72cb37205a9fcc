// The renderer settings page of the settings-page example: a level-4 document opened in the
// attribute manager, its layout checked by a Python reader of the gadget JSON, and its painting:
// a disabled setting's label in the disabled colour beside an enabled one.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <kxhost/paint.h>

#include <json/json.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr const char* kUid = "6b78640000000000000000000000e002";
// The manager's label of a parameter.
constexpr int kFirstLabel = 5000000;

std::array<int, 3> Rgb(UInt32 c)
{
    return {int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff)};
}

const Json::Value* FindId(const Json::Value& g, int id)
{
    if (g["id"].asInt() == id)
        return &g;
    for (const Json::Value& c : g["children"])
        if (const Json::Value* f = FindId(c, id))
            return f;
    return nullptr;
}

class SettingsPageExamples : public ::testing::Test {
protected:
    void SetUp() override { work = E2ETempFolder("settingspage"); }
    void TearDown() override { fs::remove_all(work); }

    // The brightest pixel of the parameter's label: the pen's colour where a glyph covers it fully.
    std::array<int, 3> Brightest(int parameter) const
    {
        const Json::Value* label = nullptr;
        for (const Json::Value& g : layout["gadgets"])
            if ((label = FindId(g, kFirstLabel + parameter)))
                break;
        std::array<int, 3> best{-1, -1, -1};
        if (!label)
            return best;
        const int x0 = label->get("x", 0).asInt(), y0 = label->get("y", 0).asInt();
        for (int y = y0; y < y0 + label->get("height", 0).asInt(); ++y)
            for (int x = x0; x < x0 + label->get("width", 0).asInt(); ++x) {
                std::array<int, 3> p{};
                for (int c = 0; c < 3; ++c)
                    p[size_t(c)] = int(std::lround(At(shot, c, x, y) * 255.0f));
                if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2])
                    best = p;
            }
        return best;
    }
    static bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b)
    {
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > 4)
                return false;
        return true;
    }

    std::string work;
    Image shot;
    Json::Value layout;
};

} // namespace

TEST_F(SettingsPageExamples, PageShowsRulesAndReport)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const fs::path root = fs::path(LW_TEST_FIXTURES_DIR) / "../..";
    const fs::path scene = root / "examples/scenes/settings_page.kxd";
    const std::string json = work + "/out/settings.json", png = work + "/out/settings.png";
    RunResult r = RunKxhost("--profile '" + work + "' --document '" + scene.string() + "' --attributes " + kUid +
                            " --gadgets '" + json + "' --screenshot '" + png + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The example's render data have no frame rate: the page takes the host's, without complaint.
    EXPECT_EQ(r.output.find("Assertion failed"), std::string::npos) << r.output;

    // The layout, read as any reader of the gadget file would.
    const fs::path checker = root / "tests/e2e/scripts/check_settings_page.py";
    const std::string command = "python3 '" + checker.string() + "' '" + json + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    std::array<char, 1024> buf{};
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        said.append(buf.data(), n);
    EXPECT_EQ(pclose(pipe), 0) << said;

    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    ASSERT_TRUE(ReadImage(png, shot));
    ASSERT_EQ(shot.width, layout["width"].asInt());
    // 7002 (no bounces) is greyed, 7001 is not.
    const auto disabled = Rgb(kxhost::kPaintDisabledText), normal = Rgb(kxhost::kPaintText);
    const auto secondary = Brightest(7002), primary = Brightest(7001);
    EXPECT_TRUE(Near(secondary, disabled)) << secondary[0] << "," << secondary[1] << "," << secondary[2];
    EXPECT_TRUE(Near(primary, normal)) << primary[0] << "," << primary[1] << "," << primary[2];
    if (const char* keep = std::getenv("LW_SCREENSHOT_DIR"))
        fs::copy_file(png, fs::path(keep) / "settings_page.png", fs::copy_options::overwrite_existing);
}

// The script's edits go through the open manager: 1409 = 4 is validated to 2, and 7003 = 2 makes
// the secondary engine editable; pressing a button of the page reaches the video post.
TEST_F(SettingsPageExamples, ScriptEditsThroughTheOpenManager)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/settings_page.kxd";
    const std::string script = work + "/steps.json", json = work + "/settings.json";
    {
        std::ofstream out(script);
        out << "[{\"set\": {\"uid\": \"" << kUid << "\", \"parameter\": 1409, \"value\": 4}},"
            << " {\"set\": {\"uid\": \"" << kUid << "\", \"parameter\": 7003, \"value\": 2}},"
            << " {\"press\": 30001}]";
    }
    RunResult r = RunKxhost("--profile '" + work + "' --document '" + scene.string() + "' --attributes " + kUid +
                            " --script '" + script + "' --gadgets '" + json + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    auto gadgetOf = [&](int parameter) -> const Json::Value* {
        for (const Json::Value& p : layout["parameters"])
            if (p["id"].asInt() == parameter)
                for (const Json::Value& g : layout["gadgets"])
                    if (const Json::Value* f = FindId(g, p["gadget"].asInt()))
                        return f;
        return nullptr;
    };
    const Json::Value* steps = gadgetOf(1409);
    ASSERT_NE(steps, nullptr);
    EXPECT_EQ((*steps)["value"].asInt(), 2);
    const Json::Value* secondary = gadgetOf(7002);
    ASSERT_NE(secondary, nullptr);
    EXPECT_TRUE((*secondary)["enabled"].asBool());

    // A button the page does not have is a bad script.
    {
        std::ofstream out(script);
        out << "[{\"press\": 424242}]";
    }
    r = RunKxhost("--profile '" + work + "' --document '" + scene.string() + "' --attributes " + kUid +
                  " --script '" + script + "'");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("has no button 424242"), std::string::npos) << r.output;
}
