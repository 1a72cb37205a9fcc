/*
 * Runs the OCIO cache and the code on top of it against real configuration files, and checks how
 * often work was done as well as what came back. Load, creation and LUT counters together with the
 * captured log tell a cached answer from a fresh one. The expected counts are absolute, so a case
 * relies on counters that start at zero and a cache that starts empty. Cases that work on a
 * document's configuration install it with UseConfig and reach it through a TexturePathResolver,
 * while the others pass a path or "$OCIO" directly.
 */
#include "support/ColorFixture.h"

#include "MenuText.h"

#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace {

class OCIOConfigCacheTest : public ColorFixture {
protected:
    // Compares whole log lines, not prefixes. A count that stays at 1 after a repeated request
    // shows that the answer came from the cache.
    size_t Count(const std::string& text) const
    {
        // Held in a local so that begin and end belong to the same container, even if Texts builds
        // a new one at each call.
        auto lines = log.Texts();
        return size_t(std::count(lines.begin(), lines.end(), text));
    }
};

// Makes paths comparable as fs::path. On POSIX a backslash is an ordinary character, so "a\b"
// would be one component there and never equal "a/b".
std::string Slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Keeps list order and duplicates, so comparing the result also checks how the list is sorted.
std::vector<std::string> Labels(const std::vector<ColorSpaceEntry>& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(HostToStdString(e.label));
    return out;
}

// Reads the stored value instead of the shown text. The two differ where an entry carries a token
// for a reference space.
std::vector<std::string> Values(const std::vector<ColorSpaceEntry>& list)
{
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(HostToStdString(e.value));
    return out;
}

} // namespace

// Pointer identity stands for a cache hit: the same configuration, source and destination must
// give the same processor until the flush.
TEST_F(OCIOConfigCacheTest, ProcessorsAreCachedUntilTheFlush)
{
    LWOCIOProcessor* p = GetOCIOProcessor("$OCIO", "scene-linear Rec.709-sRGB", "ACEScg");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetOCIOProcessor("$OCIO", "scene-linear Rec.709-sRGB", "ACEScg"), p);
    // "$OCIO" and the absolute default path are one entry.
    EXPECT_EQ(GetOCIOProcessor(DefaultConfig(), "scene-linear Rec.709-sRGB", "ACEScg"), p);
    EXPECT_NE(GetOCIOProcessor("$OCIO", "ACEScg", "scene-linear Rec.709-sRGB"), p) << "the key has a direction";
    // One load serves all four requests above. Two processors exist because the second and third
    // calls hit the first entry and only the reversed pair made a new one.
    EXPECT_EQ(LWTest_OCIOConfigLoads(), 1);
    EXPECT_EQ(LWTest_OCIOProcessorCreations(), 2);
    EXPECT_TRUE(log.Has("OCIO: Loaded Config '" + DefaultConfig() + "'", LW_LOG_DEBUG));
    EXPECT_TRUE(log.Has("OCIO: Reference ColorSpaces: LinearSRGB:'scene-linear Rec.709-sRGB' "
                        "SRGB:'sRGB Encoded Rec.709 (sRGB)' Raw:'Raw'"));

    // A processor the core cannot make is not cached.
    EXPECT_EQ(GetOCIOProcessor("$OCIO", "ACEScg", "missing"), nullptr);
    EXPECT_EQ(GetOCIOProcessor("$OCIO", "ACEScg", "missing"), nullptr);

    // The flush releases the processors, so p dangles from here on. The later request is compared
    // with null only, because a new processor may land at the old address.
    FlushOCIOConfigCache();
    EXPECT_EQ(LWTest_OCIOLiveHandles(), 0);
    // Without clearing, the load line of the first half would satisfy the log check below.
    log.Clear();
    EXPECT_NE(GetOCIOProcessor("$OCIO", "scene-linear Rec.709-sRGB", "ACEScg"), nullptr);
    EXPECT_EQ(LWTest_OCIOConfigLoads(), 2) << "loaded again after the flush";
    // Two from before the flush plus this one. The counter survives a flush, and the failed
    // requests for "missing" did not raise it.
    EXPECT_EQ(LWTest_OCIOProcessorCreations(), 3);
    EXPECT_TRUE(log.Has("OCIO: Loaded Config '" + DefaultConfig() + "'"));

    FlushOCIOConfigCache();
    FlushOCIOConfigCache(); // an empty cache: nothing to do
}

TEST_F(OCIOConfigCacheTest, DisplayLutIsComputedOnce)
{
    LWOCIOLUT* lut = GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Un-tone-mapped");
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut->size, 128);
    // Three floats for each point of a cube with 128 steps per axis: 2,097,152 points, 6,291,456
    // values.
    EXPECT_EQ(lut->rgb.size(), size_t(128) * 128 * 128 * 3);
    EXPECT_EQ(lut->maxValue, 10000.0f);
    EXPECT_EQ(GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Un-tone-mapped"), lut);
    EXPECT_EQ(Count("OCIO: Computing LUT: ACEScg:sRGB->Un-tone-mapped"), 1u);
    EXPECT_EQ(LWTest_OCIOLUTComputations(), 1);

    // A LUT that cannot be computed is remembered as missing.
    EXPECT_EQ(GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Filmic"), nullptr);
    // Unlike a processor that could not be made, a failed LUT is kept as a null entry. The second
    // request therefore logs no further "Computing LUT" line.
    EXPECT_EQ(GetOCIOLUT("$OCIO", "ACEScg", "sRGB", "Filmic"), nullptr);
    EXPECT_EQ(Count("OCIO: Computing LUT: ACEScg:sRGB->Filmic"), 1u);
}

// A file that cannot be loaded leaves no entry behind, so a user can repair it and have it picked
// up without a flush.
TEST_F(OCIOConfigCacheTest, ConfigurationsThatDoNotLoadAreTriedAgain)
{
    for (const char* name : {"absent.ocio", "malformed.ocio"}) {
        SCOPED_TRACE(name);
        const std::string path = FixtureConfig(name);
        const std::string line = "OCIO: Could not load config '" + path + "'";
        EXPECT_EQ(GetOCIOConfigHandle(path), nullptr);
        EXPECT_EQ(GetOCIOProcessor(path, "a", "b"), nullptr);
        EXPECT_EQ(GetOCIOLUT(path, "a", "b", "c"), nullptr);
        std::vector<ColorSpaceEntry> list;
        EXPECT_FALSE(GetOCIOColorSpaces(path, &list, nullptr));
        // Handle, processor, LUT and colour-space list each tried the load once, which makes four
        // equal lines per file.
        EXPECT_EQ(Count(line), 4u) << "nothing is cached for a file that did not load";
        EXPECT_TRUE(log.Has(line, LW_LOG_DEBUG));
    }
    // The core says why, in words a user can act on.
    EXPECT_FALSE(log.Starting("OCIO: Configuration '" + FixtureConfig("absent.ocio") + "' does not exist").empty());
    EXPECT_FALSE(log.Starting("OCIO: Configuration '" + FixtureConfig("malformed.ocio") + "' could not be read").empty());
}

// The counterpart of a file that does not load: this one loads, but its reference spaces cannot be
// found. That result is remembered, so the second request returns null without a new load or a
// second error line.
TEST_F(OCIOConfigCacheTest, ConfigurationWithoutReferenceSpacesStaysAPlaceholder)
{
    const std::string path = FixtureConfig("no_raw.ocio");
    const std::string line = "OCIO: Could not determine common color-spaces for config '" + path + "'";
    EXPECT_EQ(GetOCIOConfigHandle(path), nullptr);
    EXPECT_TRUE(log.Has(line, LW_LOG_ERROR));
    EXPECT_EQ(LWTest_OCIOLiveHandles(), 0) << "the placeholder holds nothing";
    EXPECT_EQ(GetOCIOConfigHandle(path), nullptr);
    EXPECT_EQ(Count(line), 1u);
    EXPECT_EQ(LWTest_OCIOConfigLoads(), 1) << "not loaded again before a flush";
}

TEST_F(OCIOConfigCacheTest, ColourSpaceListsCarryTokensForTheReferenceSpaces)
{
    const std::string path = FixtureConfig("studio.ocio");
    std::vector<ColorSpaceEntry> rendering, all;
    // One call fills both lists. Either pointer may be null when only the other list is wanted, as
    // other cases here do.
    ASSERT_TRUE(GetOCIOColorSpaces(path, &rendering, &all));
    EXPECT_EQ(Labels(rendering), (std::vector<std::string>{"ACES - ACEScg", "Linear Rec.709 (sRGB)"}));
    // Rendering entries store the plain space name. "Linear Rec.709 (sRGB)" is its own value here
    // but becomes a token in the full list.
    EXPECT_EQ(Values(rendering), Labels(rendering));
    EXPECT_EQ(Labels(all), (std::vector<std::string>{"ACES - ACEScg", "Gamma 2.2 Rec.709", "Linear Rec.709 (sRGB)",
                                                      "Non-Color", "sRGB - Texture"}));
    // Three of the five values are tokens: "Linear Rec.709 (sRGB)", "Non-Color" and "sRGB -
    // Texture" stand for the linear, raw and sRGB references. The other two keep their names.
    EXPECT_EQ(Values(all), (std::vector<std::string>{"ACES - ACEScg", "Gamma 2.2 Rec.709",
                                                      "LW_INPUT_COLORSPACE_SRGB_LINEAR", "LW_INPUT_COLORSPACE_RAW",
                                                      "LW_INPUT_COLORSPACE_SRGB"}));
    EXPECT_EQ(all[1].groups, std::set<std::string>{"Input"});

    std::vector<std::string> views;
    std::string defaultView;
    ASSERT_TRUE(GetOCIOViews(path, "sRGB", views, defaultView));
    EXPECT_EQ(views, (std::vector<std::string>{"Standard", "Film"}));
    EXPECT_EQ(defaultView, "Standard");

    // Lists of parameter menus come from the document's configuration.
    UseConfig(path);
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
    std::vector<ColorSpaceEntry> menu;
    ListColorSpaces(menu, true, &doc(), &resolver);
    // The five spaces of the full list plus "Auto" in front, whose value is empty.
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(HostToStdString(menu[0].label), "Auto");
    EXPECT_TRUE(menu[0].value.IsEmpty());
    ListColorSpaces(menu, false, &doc(), &resolver);
    // The menu still held six entries before this call, so equality with the two rendering spaces
    // also shows that the list is replaced.
    EXPECT_EQ(Labels(menu), Labels(rendering));
    settings->SetString(RS_OCIO_CONFIG, StdToHostString(path)); // the path as plain text
    ListColorSpaces(menu, false, &doc(), &resolver);
    EXPECT_EQ(Labels(menu), Labels(rendering));

    // Without a loadable configuration an input list shrinks to "Auto" alone and a rendering list
    // to nothing. Entries of the earlier configuration must not linger.
    UseConfig(FixtureConfig("absent.ocio"));
    ListColorSpaces(menu, true, &doc(), &resolver);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(HostToStdString(menu[0].label), "Auto");
    EXPECT_TRUE(menu[0].value.IsEmpty());
    ListColorSpaces(menu, false, &doc(), &resolver);
    EXPECT_TRUE(menu.empty());
}

TEST_F(OCIOConfigCacheTest, ChooseRenderingColorSpace)
{
    // Label and value get the same text, so these rows do not tell which of the two is matched.
    auto list = [](std::vector<const char*> names) {
        std::vector<ColorSpaceEntry> out;
        for (const char* n : names)
            out.push_back({HostString(n), HostString(n), {}});
        return out;
    };
    struct Case {
        const char* requested;
        std::vector<const char*> names;
        const char* chosen;
    };
    // The rows step down the fallbacks: a match of the request, an ACEScg space, a linear space,
    // the first entry, and for an empty list the request itself. For "XYZ", "ACES - ACEScg" wins
    // although "Linear P3" stands before it; without it "Linear P3" is taken, and from "Raw" and
    // "Log" the answer is "Raw". The "acescg" row shows that case is ignored.
    const Case cases[] = {
        {"ACEScg", {"Linear Rec.709", "ACEScg"}, "ACEScg"},
        // An alias match earlier in the list wins over a later exact match.
        {"ACEScg", {"ACES - acescg", "ACEScg"}, "ACES - acescg"},
        {"scene-linear Rec.709-sRGB", {"ACEScg", "Linear sRGB", "scene-linear Rec.709-sRGB"}, "Linear sRGB"},
        {"acescg", {"Linear sRGB", "ACEScg"}, "ACEScg"},
        {"XYZ", {"Raw", "Linear P3", "ACES - ACEScg"}, "ACES - ACEScg"},
        {"XYZ", {"Raw", "Linear P3", "linear XYZ"}, "Linear P3"},
        {"XYZ", {"Raw", "Log"}, "Raw"},
        {"anything", {}, "anything"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseRenderingColorSpace(c.requested, list(c.names)), c.chosen) << c.requested;

    UseConfig(FixtureConfig("studio.ocio"));
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
    HostString out;
    // The studio configuration lists no plain "ACEScg", so a rendering space is replaced by its
    // alias "ACES - ACEScg". With the flag set to true the same request passes through as it is.
    ValidateRenderingColorSpace(out, HostString("ACEScg"), false, &doc(), &resolver);
    EXPECT_EQ(HostToStdString(out), "ACES - ACEScg");
    ValidateRenderingColorSpace(out, HostString("ACEScg"), true, &doc(), &resolver);
    EXPECT_EQ(HostToStdString(out), "ACEScg") << "input lists keep the name";
}

TEST(ColorSpaceMenu, UngroupedEntriesOnTopAndOneSubmenuPerGroup)
{
    // Menu ids are 900000 plus the index in this vector, not the sorted position. "Alpha" at index
    // 3 keeps 900003 although it is shown before "beta" with 900001.
    const std::vector<ColorSpaceEntry> entries = {
        {HostString(), HostString("Auto"), {}},
        {HostString("beta"), HostString("beta"), {}},
        {HostString("lin"), HostString("Scene Linear"), {"Scene"}},
        {HostString("Alpha"), HostString("Alpha"), {}},
        {HostString(kInputColorSpaceSrgb), HostString("sRGB Texture"), {"Scene", "display"}},
        {HostString("Gamma"), HostString("Gamma"), {}},
        {HostString("acescg"), HostString("ACEScg"), {"Scene"}},
        {HostString("raw"), HostString("raw view"), {"display"}},
    };
    BaseContainer menu;
    // The current value belongs to an entry with two groups, so it appears in both submenus with
    // the same id 900004 and is marked in each.
    BuildColorSpaceMenu(menu, entries, HostString(kInputColorSpaceSrgb));
    // Labels sort ignoring case, group names by their bytes ("Scene" before "display").
    EXPECT_EQ(MenuText(menu),
              (std::vector<std::string>{"900000 Auto", "0 ", "900003 Alpha", "900001 beta", "900005 Gamma",
                                        "0 {1 Scene|900006 ACEScg|900002 Scene Linear|900004 sRGB Texture&c&}",
                                        "0 {1 display|900007 raw view|900004 sRGB Texture&c&}"}));

    BuildColorSpaceMenu(menu, entries, HostString());
    EXPECT_EQ(MenuText(menu)[0], "900000 Auto&c&") << "the empty value is current";
    // "Auto", the blank entry after it, three ungrouped spaces and two submenus make seven.
    EXPECT_EQ(MenuText(menu).size(), 7u) << "the menu is replaced, not added to";
    BuildColorSpaceMenu(menu, {}, HostString());
    EXPECT_TRUE(menu.Sequence().empty());
}

TEST_F(OCIOConfigCacheTest, DisplayAndViewAreValidatedAsAPair)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
    const HostPath studio(FixtureConfig("studio.ocio").c_str());
    struct Case {
        const char* display;
        const char* view;
        const char* expectDisplay;
        const char* expectView;
    };
    // A known display is kept and only its view is repaired, with that display's own default.
    // "Film" exists for "sRGB" but not for "Projector", so the third row ends in "Standard".
    const Case cases[] = {
        {"sRGB", "Film", "sRGB", "Film"},
        {"sRGB", "Cinema", "sRGB", "Standard"},
        {"Projector", "Film", "Projector", "Standard"},
        {"Monitor", "Standard", "Studio Monitor", "Film"}, // an unknown display takes the default pair
        {"srgb", "Film", "Studio Monitor", "Film"},        // names compare exactly
    };
    for (const Case& c : cases) {
        // Both strings are read and overwritten by the call, so each row works on copies and the
        // messages can still show the input.
        std::string display = c.display, view = c.view;
        ValidateOCIODisplayView(studio, display, view, &doc(), &resolver);
        EXPECT_EQ(display, c.expectDisplay) << c.display << " / " << c.view;
        EXPECT_EQ(view, c.expectView) << c.display << " / " << c.view;
    }
    // A pair that the studio configuration would have replaced stays as it is when no
    // configuration can be opened to judge it.
    std::string display = "Monitor", view = "Film";
    ValidateOCIODisplayView(HostPath(FixtureConfig("absent.ocio").c_str()), display, view, &doc(), &resolver);
    EXPECT_EQ(display, "Monitor");
    EXPECT_EQ(view, "Film");
}

TEST_F(OCIOConfigCacheTest, FileRulesNameTheColourSpacesOfFiles)
{
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
    // The keys are file paths and the values are results. "keep?" shows that a value already
    // present is overwritten once a file rule applies.
    std::map<std::string, std::string> files{{"D:\\tex\\plate.exr", ""}, {"D:\\tex\\wood.png", "keep?"}};
    GetColorSpacesForFiles(files, &doc(), &resolver);
    EXPECT_EQ(files["D:\\tex\\plate.exr"], "scene-linear Rec.709-sRGB");
    EXPECT_EQ(files["D:\\tex\\wood.png"], "sRGB Encoded Rec.709 (sRGB)");

    UseConfig(FixtureConfig("absent.ocio"));
    files = {{"a.exr", "mine"}};
    GetColorSpacesForFiles(files, &doc(), &resolver);
    EXPECT_EQ(files["a.exr"], "mine") << "unchanged without a configuration";
}

TEST_F(OCIOConfigCacheTest, MissingConfigurationFallsBackToTheDocumentsCopy)
{
    namespace fs = std::filesystem;
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("lwkx-ocio-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::copy_file(FixtureConfig("studio.ocio"), folder / "studio.ocio", fs::copy_options::overwrite_existing);
    // The fallback searches beside the document, so only the document's path matters. The .kxd
    // file itself is not created.
    doc().SetFilePath((folder / "shot.kxd").string());
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);

    // Only the file name of the missing path is carried over: "/nowhere/configs/studio.ocio"
    // becomes "studio.ocio" in the document's folder.
    const HostPath moved("/nowhere/configs/studio.ocio");
    HostPath resolved = ResolveOCIOConfigPath(moved, &doc(), &resolver);
    EXPECT_EQ(fs::path(Slashes(HostToStdString(resolved.GetString()))), folder / "studio.ocio");
    EXPECT_FALSE(log.Starting("PostEffects: OCIO config '/nowhere/configs/studio.ocio' not found. Using document "
                              "local config at ")
                     .empty());

    // Returned unchanged: the "$OCIO" token, an empty path, and a missing file with no copy of
    // that name beside the document.
    for (const char* same : {"$OCIO", "", "/nowhere/configs/other.ocio"})
        EXPECT_EQ(ResolveOCIOConfigPath(HostPath(same), &doc(), &resolver), HostPath(same)) << same;
    // An existing file wins, even though a copy of the same name lies in the document's folder.
    const HostPath existing(FixtureConfig("studio.ocio").c_str());
    EXPECT_EQ(ResolveOCIOConfigPath(existing, &doc(), &resolver), existing);

    std::string path;
    EXPECT_NE(OpenOCIOConfig(moved, &doc(), &resolver, path), nullptr);
    EXPECT_EQ(fs::path(Slashes(path)), folder / "studio.ocio");
    // The checks above use EXPECT, so a failed one still reaches this clean-up.
    fs::remove_all(folder);
}

TEST_F(OCIOConfigCacheTest, DollarOcioFollowsTheEnvironment)
{
    const std::string studio = FixtureConfig("studio.ocio");
    // Has to be in place before the first "$OCIO" request and stay alive through the last, because
    // the token is resolved from the environment.
    ScopedEnv ocio("OCIO", studio.c_str());
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
    std::string path;
    ASSERT_NE(OpenOCIOConfig(HostPath("$OCIO"), &doc(), &resolver, path), nullptr);
    // The caller gets the token back, not the file behind it. Only the log line below names the
    // file that was loaded.
    EXPECT_EQ(path, "$OCIO");
    EXPECT_TRUE(log.Has("OCIO: Loaded Config '" + studio + "'"));
    std::vector<ColorSpaceEntry> rendering;
    ASSERT_TRUE(GetOCIOColorSpaces("$OCIO", &rendering, nullptr));
    EXPECT_EQ(Labels(rendering), (std::vector<std::string>{"ACES - ACEScg", "Linear Rec.709 (sRGB)"}));
}
