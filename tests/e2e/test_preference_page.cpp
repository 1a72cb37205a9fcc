// The plug-in's page in the host's preferences window: painted where the host laid it out, edited
// as a user would, and found again after a quit and a restart with the same profile, in the
// window, the host's preference file and the core's "preferences.xml".
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <json/json.h>
#include <lw/lwcore.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr std::array<int, 3> kTick = {0x50, 0xd0, 0x50};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

std::string Shell(const std::string& cmd)
{
    std::string out;
    FILE* pipe = popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 1024> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        out.append(buf.data(), n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

class PreferencePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = E2ETempFolder("prefs");
        profile = work + "/profile";
    }
    void TearDown() override { fs::remove_all(work); }

    // Opens the window (with the edits), paints it and reads the picture and the layout back.
    void Show(const std::string& edits, const char* name)
    {
        const std::string png = work + "/out/" + name + ".png", json = work + "/out/" + name + ".json";
        run = RunKxhost("--profile '" + profile + "' --preferences " + edits + " --screenshot '" + png +
                        "' --gadgets '" + json + "'");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_TRUE(ReadImage(png, shot)) << run.output;
        std::ifstream in(json);
        layout = Json::Value();
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr)) << run.output;
        ASSERT_EQ(shot.width, layout["width"].asInt());
    }

    const Json::Value* Find(const Json::Value& g, const std::function<bool(const Json::Value&)>& match) const
    {
        if (match(g))
            return &g;
        for (const Json::Value& c : g["children"])
            if (const Json::Value* f = Find(c, match))
                return f;
        return nullptr;
    }
    // The gadget that shows a parameter; null when the window does not show it.
    const Json::Value* Gadget(int parameter) const
    {
        for (const Json::Value& p : layout["parameters"])
            if (p["id"].asInt() == parameter)
                for (const Json::Value& g : layout["gadgets"])
                    if (const Json::Value* f =
                            Find(g, [&](const Json::Value& v) { return v["id"].asInt() == p["gadget"].asInt(); }))
                        return f;
        return nullptr;
    }
    static Rect RectOf(const Json::Value& g)
    {
        return {g["x"].asInt(), g["y"].asInt(), g["width"].asInt(), g["height"].asInt()};
    }
    std::array<int, 3> Pixel(int x, int y) const
    {
        std::array<int, 3> p{};
        for (int c = 0; c < 3; ++c)
            p[size_t(c)] = int(std::lround(At(shot, c, x, y) * 255.0f));
        return p;
    }
    // Pixels of painted text (light on the dark window) in the rectangle.
    int TextPixels(const Rect& r) const
    {
        int n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) {
                const auto p = Pixel(x, y);
                n += (p[0] + p[1] + p[2]) / 3 > 150;
            }
        return n;
    }
    // The check box's tick colour in the gadget's first 14 pixels.
    bool Ticked(const Rect& r) const
    {
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + std::min(r.width, 14); ++x) {
                const auto p = Pixel(x, y);
                if (std::abs(p[0] - kTick[0]) <= 2 && std::abs(p[1] - kTick[1]) <= 2 && std::abs(p[2] - kTick[2]) <= 2)
                    return true;
            }
        return false;
    }
    // What the window painted in a parameter's gadget.
    std::vector<std::array<int, 3>> Crop(int parameter) const
    {
        std::vector<std::array<int, 3>> out;
        const Json::Value* g = Gadget(parameter);
        if (!g)
            return out;
        const Rect r = RectOf(*g);
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                out.push_back(Pixel(x, y));
        return out;
    }
    std::string HostFileValue(int id) const
    {
        return Shell("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                     "print(d['plugins']['1036747'][sys.argv[2]]['int32'])\" '" +
                     profile + "/kxhost_prefs.json' " + std::to_string(id));
    }
    std::string CoreFileValue(const char* name) const
    {
        return Shell("python3 -c \"import sys, xml.etree.ElementTree as E; r=E.parse(sys.argv[1]).getroot(); "
                     "print([p.get('value') for p in r.iter('pref') if p.get('name')==sys.argv[2]][0])\" '" +
                     profile + "/Lorvane/preferences.xml' " + name);
    }

    std::string work, profile;
    RunResult run;
    Image shot;
    Json::Value layout;
};

} // namespace

TEST_F(PreferencePage, ShowsEditsAndKeepsThemAcrossARestart)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    Show("", "first");

    const Json::Value* version = Gadget(1001);
    ASSERT_NE(version, nullptr) << run.output;
    EXPECT_EQ((*version)["text"].asString(), LW_Renderer_GetVersionString().str());
    EXPECT_GT(TextPixels(RectOf(*version)), 20);
    const Json::Value* build = Gadget(1002);
    ASSERT_NE(build, nullptr);
    const std::string buildText = (*build)["text"].asString();
    EXPECT_EQ(buildText.rfind(CheckoutRevision() + ", ", 0), 0u) << buildText;
    const std::string api = " R26.000 Release";
    EXPECT_TRUE(buildText.size() > api.size() && buildText.compare(buildText.size() - api.size(), api.size(), api) == 0)
        << buildText;
    const Json::Value* budget = Gadget(3002);
    ASSERT_NE(budget, nullptr);
    EXPECT_GT(TextPixels(RectOf(*budget)), 5);
    const Json::Value* device = Gadget(2500);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(Ticked(RectOf(*device)));
    bool labelled = false;
    for (const Json::Value& g : layout["gadgets"])
        labelled = labelled || Find(g, [](const Json::Value& v) { return v["text"] == "0: BusID 1: CPU"; });
    EXPECT_TRUE(labelled) << "no label for device 0";
    // The core lives in the plug-in folder, so its cache follows the profile: no folder field.
    EXPECT_EQ(Gadget(3001), nullptr);
    const auto firstBudget = Crop(3002), firstMode = Crop(19017);

    // The user's edits, then a quit.
    Show("--edit 19017=0 --edit 3002=3", "edited");
    EXPECT_EQ(HostFileValue(19017), "0");
    EXPECT_EQ(HostFileValue(3002), "3");
    EXPECT_EQ(CoreFileValue("TextureCacheBudgetGB"), "3");
    const auto editedBudget = Crop(3002), editedMode = Crop(19017);
    EXPECT_NE(editedBudget, firstBudget);
    EXPECT_NE(editedMode, firstMode);

    // A second start with the same profile shows them.
    Show("", "restarted");
    EXPECT_EQ(HostFileValue(19017), "0");
    EXPECT_EQ(CoreFileValue("TextureCacheBudgetGB"), "3");
    ASSERT_NE(Gadget(19017), nullptr);
    ASSERT_NE(Gadget(3002), nullptr);
    // The fields look as they did right after the edits.
    EXPECT_EQ(Crop(3002), editedBudget);
    EXPECT_EQ(Crop(19017), editedMode);
    EXPECT_TRUE(Ticked(RectOf(*Gadget(2500))));
    EXPECT_EQ(run.output.find("holds no host preferences"), std::string::npos) << run.output;
}

TEST_F(PreferencePage, UnreadableHostFileStartsWithTheDefaults)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const char* files[] = {"{\"format\": \"kxhost preferences\", \"version\": 1, \"host\": {",  // truncated
                           "",                                                                // empty
                           "{\"format\": \"other\", \"version\": 1, \"host\": {}, \"plugins\": {}}"}; // foreign
    for (const char* text : files) {
        fs::create_directories(profile);
        {
            std::ofstream(profile + "/kxhost_prefs.json") << text;
        }
        Show("", "defaults");
        const size_t line = run.output.find("holds no host preferences: starting with the defaults");
        EXPECT_NE(line, std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("holds no host preferences", line + 1), std::string::npos) << "one line";
        // The quit wrote a whole file with the page's defaults.
        EXPECT_EQ(HostFileValue(19017), "2") << text;
        fs::remove_all(profile);
    }
}
