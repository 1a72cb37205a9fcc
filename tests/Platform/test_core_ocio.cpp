// The core's colour management on OpenColorIO: its own configuration, lists, processors, LUTs,
// and files that do not load.
#include "../Plugin_KX/support/ScopedEnv.h"
#include <gtest/gtest.h>

#include <lw/lwcolorspace.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <OpenColorIO/OpenColorIO.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace OCIO = OCIO_NAMESPACE;

namespace {

// Drives the core's colour functions against configurations on disk and compares the answers with
// OpenColorIO run directly on the same file, or with numbers and names written out here. The
// fixture starts a test from a reset core with its data folder set, OCIO out of the environment
// and a sink that collects the log. Configurations, processors and LUTs come back as raw handles
// that the test deletes itself, and teardown demands a live count of zero.
const std::string kCoreData = std::string(LW_TEST_PLUGIN_DIR) + "/core";
const std::string kDefaultConfig = kCoreData + "/Data/ocio/config.ocio";
const std::string kStudioConfig = std::string(LW_TEST_FIXTURES_DIR) + "/ocio/studio.ocio";


// The core is given a plain pointer to this sink, so the object has to live until
// LW_Log_RemoveSink. Lines pile up in order over a whole test.
class LogLines final : public LWLogSink {
public:
    void Output(int, const char* text) override { lines.push_back(text); }
    // A substring search, so a test can pin down the telling part of a message. Lines are not
    // cleared between steps, so a match may come from an earlier step of the same test.
    bool Mentions(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

std::vector<std::string> Texts(const LWArray<LWString>& a)
{
    std::vector<std::string> out;
    for (const auto& s : a)
        out.push_back(s.str());
    return out;
}

// noOcio is constructed before SetUp and destroyed after TearDown, so a machine's own OCIO
// variable cannot replace the default path while a test runs.
class CoreOcioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Log_AddSink(&log);
        LW_Renderer_SetCoreDataPath(LWString(kCoreData));
    }
    void TearDown() override
    {
        LW_Log_RemoveSink(&log);
        // Read before the reset below, so it counts what the test body left behind. A fatal ASSERT
        // returns early from the body and skips its deletes, so this check can then fail as well.
        EXPECT_EQ(LWTest_OCIOLiveHandles(), 0) << "every handle deleted";
        LWTest_Reset();
    }
    LogLines log;
    ScopedEnv noOcio{"OCIO", nullptr};
};

} // namespace

TEST_F(CoreOcioTest, DefaultConfigurationIsTheCoresOwn)
{
    EXPECT_EQ(LW_Renderer_GetDefaultOCIOConfigPathAbsolute().str(), kDefaultConfig);
    EXPECT_EQ(LW_OCIO_DetermineAbsoluteConfigPath("$OCIO").str(), kDefaultConfig);

    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(kDefaultConfig.c_str());
    ASSERT_NE(config, nullptr) << (log.lines.empty() ? "" : log.lines.back());
    LWString srgb, linear, raw;
    ASSERT_TRUE(LW_OCIO_FindSRGBColorSpacesInConfig(config, srgb, linear));
    ASSERT_TRUE(LW_OCIO_FindRawColorSpaceInConfig(config, raw));
    EXPECT_EQ(linear.str(), "scene-linear Rec.709-sRGB");
    EXPECT_EQ(srgb.str(), "sRGB Encoded Rec.709 (sRGB)");
    EXPECT_EQ(raw.str(), "Raw");
    EXPECT_EQ(Texts(LW_OCIO_GetRenderingColorSpaceNames(config)),
              (std::vector<std::string>{"scene-linear Rec.709-sRGB", "ACEScg"}));
    EXPECT_EQ(LW_OCIO_GetColorSpaceNames(config).size(), 4u);
    LWArray<LWString> groups;
    ASSERT_TRUE(LW_OCIO_GetColorSpaceGroups(config, "ACEScg", groups));
    EXPECT_EQ(Texts(groups), std::vector<std::string>{"ACES"});
    EXPECT_FALSE(LW_OCIO_GetColorSpaceGroups(config, "no such space", groups));

    EXPECT_EQ(LW_OCIO_GetDefaultDisplay(config).str(), "sRGB");
    EXPECT_EQ(Texts(LW_OCIO_GetDisplays(config, true)), std::vector<std::string>{"sRGB"});
    LWArray<LWString> views, labels;
    ASSERT_TRUE(LW_OCIO_GetViewsForDisplay(config, "sRGB", views, labels, true));
    EXPECT_EQ(Texts(views), (std::vector<std::string>{"Un-tone-mapped", "Raw"}));
    EXPECT_EQ(labels.size(), views.size());
    LWString view, label;
    ASSERT_TRUE(LW_OCIO_GetDefaultViewForDisplay(config, "sRGB", view, label));
    EXPECT_EQ(view.str(), "Un-tone-mapped");

    // Both paths share a folder and neither file has to exist: the answer follows from the name,
    // here linear for .exr and sRGB for .png.
    EXPECT_EQ(LW_OCIO_GetColorSpaceNameForFile(config, "D:/tex/plate.exr").str(), "scene-linear Rec.709-sRGB");
    EXPECT_EQ(LW_OCIO_GetColorSpaceNameForFile(config, "D:/tex/wood.png").str(), "sRGB Encoded Rec.709 (sRGB)");
    LW_OCIO_DeleteConfig(config);
}

TEST_F(CoreOcioTest, ConversionsMatchOpenColorIO)
{
    // Loaded from the same file without the core, so a difference in the pixels below comes from
    // the core's path and not from the configuration.
    OCIO::ConstConfigRcPtr reference = OCIO::Config::CreateFromFile(kDefaultConfig.c_str());
    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(kDefaultConfig.c_str());
    ASSERT_NE(config, nullptr);
    struct Case {
        const char* from;
        const char* to;
    };
    const Case cases[] = {
        {"sRGB Encoded Rec.709 (sRGB)", "scene-linear Rec.709-sRGB"},
        {"scene-linear Rec.709-sRGB", "sRGB Encoded Rec.709 (sRGB)"},
        {"scene-linear Rec.709-sRGB", "ACEScg"},
        {"ACEScg", "scene-linear Rec.709-sRGB"},
    };
    // Four-channel pixels: alpha must pass untouched.
    const std::vector<float> input = {0.5f, 0.5f, 0.5f, 0.25f, 1.0f, 0.0f, 0.0f, 1.0f, 0.02f, 0.18f, 2.5f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        LWOCIOProcessor* p = LW_OCIO_CreateProcessor(config, c.from, c.to);
        ASSERT_NE(p, nullptr);
        // The conversion works in place, so it gets a copy and the input stays intact for the
        // reference and the next case.
        std::vector<float> ours = input;
        ASSERT_TRUE(LW_OCIO_ApplyConversion(p, ours.data(), 3, 1, 4));
        auto cpu = reference->getProcessor(c.from, c.to)->getDefaultCPUProcessor();
        // Steps from pixel to pixel, i = 0, 4, 8. The reference sees RGB alone, so alpha is
        // compared with the input instead. The last pixel has alpha 0, so multiplying colour by
        // alpha would show up as well.
        for (size_t i = 0; i < input.size(); i += 4) {
            float rgb[3] = {input[i], input[i + 1], input[i + 2]};
            cpu->applyRGB(rgb);
            EXPECT_NEAR(ours[i], rgb[0], 1e-6f);
            EXPECT_NEAR(ours[i + 1], rgb[1], 1e-6f);
            EXPECT_NEAR(ours[i + 2], rgb[2], 1e-6f);
            EXPECT_EQ(ours[i + 3], input[i + 3]);
        }
        LW_OCIO_DeleteProcessor(p);
    }
    // The sRGB curve itself, so that a wrong config cannot agree with itself.
    LWOCIOProcessor* toLinear = LW_OCIO_CreateProcessor(config, "sRGB Encoded Rec.709 (sRGB)", "scene-linear Rec.709-sRGB");
    float grey[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_TRUE(LW_OCIO_ApplyConversion(toLinear, grey, 1, 1, 3));
    // (0.555 / 1.055) to the power 2.4 is about 0.214, from the power branch of the sRGB curve.
    EXPECT_NEAR(grey[0], std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-5);
    EXPECT_FALSE(LW_OCIO_ApplyConversion(toLinear, grey, 1, 1, 2)) << "only 3 or 4 channels";
    LW_OCIO_DeleteProcessor(toLinear);

    EXPECT_EQ(LW_OCIO_CreateProcessor(config, "ACEScg", "no such space"), nullptr);
    EXPECT_TRUE(log.Mentions("no such space"));
    LW_OCIO_DeleteConfig(config);
}

TEST_F(CoreOcioTest, ConfigurationsThatDoNotLoad)
{
    const std::string missing = std::string(LW_TEST_FIXTURES_DIR) + "/ocio/absent.ocio";
    const std::string malformed = std::string(LW_TEST_FIXTURES_DIR) + "/ocio/malformed.ocio";
    EXPECT_EQ(LW_OCIO_CreateConfigFromFile(missing.c_str()), nullptr);
    EXPECT_TRUE(log.Mentions("'" + missing + "' does not exist"));
    EXPECT_EQ(LW_OCIO_CreateConfigFromFile(malformed.c_str()), nullptr);
    EXPECT_TRUE(log.Mentions("'" + malformed + "' could not be read"));
    EXPECT_EQ(LW_OCIO_CreateConfigFromFile(""), nullptr);
    EXPECT_EQ(LW_OCIO_CreateConfigFromFile(nullptr), nullptr);
    // Failed attempts do not count as loads, not even the malformed file that exists on disk.
    EXPECT_EQ(LWTest_OCIOConfigLoads(), 0);

    // Every query on a missing configuration answers empty instead of failing.
    LWString a, b;
    EXPECT_FALSE(LW_OCIO_FindSRGBColorSpacesInConfig(nullptr, a, b));
    EXPECT_TRUE(LW_OCIO_GetDisplays(nullptr, true).empty());
    EXPECT_EQ(LW_OCIO_CreateProcessor(nullptr, "a", "b"), nullptr);
    EXPECT_EQ(LW_OCIO_ComputeLUT(nullptr, "a", "b", "c", 16, 0.0, 1.0), nullptr);
}

// LUT files: a readable cube bakes; a truncated one and one whose declared size exceeds 256 an
// axis or 65536 entries give none, the latter refused before the colour library allocates its table.
TEST_F(CoreOcioTest, LutFilesBakeOrAreRefused)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lw_lutfiles_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The eight corners of a size 2 cube, 2 * 2 * 2 rows with red changing fastest. The same rows
    // under a declared size of 100000 make the huge case.
    const std::string body = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    const struct {
        const char* name;
        std::string text;
        bool loads;
    } cases[] = {
        {"good.cube", "# grade\nTITLE \"g\"\nLUT_3D_SIZE 2\n" + body, true},
        {"truncated.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n", false},
        {"huge.cube", "LUT_3D_SIZE 100000\n" + body, false},
        {"curve.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", true},
        // 34 bytes that would have the colour library reserve more than a gigabyte.
        {"huge1d.cube", "LUT_1D_SIZE 100000000\n0 0 0\n1 1 1\n", false},
    };
    for (const auto& c : cases) {
        const std::string file = (dir / c.name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the core reads it.
        std::ofstream(file) << c.text;
        LWOCIOLUT* lut = LW_OCIO_ComputeLUTFromCubeFile(file.c_str(), 128, 0.0, 10000.0);
        EXPECT_EQ(lut != nullptr, c.loads) << c.name;
        // Refused cases arrive here with null, so the delete function has to accept it.
        LW_OCIO_DeleteLUT(lut);
    }
    EXPECT_TRUE(log.Mentions("exceeds 256"));
    EXPECT_TRUE(log.Mentions("1D size 100000000 exceeds 65536"));
    EXPECT_EQ(LW_OCIO_ComputeLUTFromCubeFile((dir / "absent.cube").string().c_str(), 128, 0.0, 10000.0), nullptr);
    std::filesystem::remove_all(dir);
}

TEST_F(CoreOcioTest, EnvironmentNamesTheDefaultAndFiltersDisplays)
{
    {
        // Lives for the inner block; its destructor takes the variable away again, which the check
        // after the block relies on.
        ScopedEnv ocio("OCIO", kStudioConfig.c_str());
        EXPECT_EQ(LW_Renderer_GetDefaultOCIOConfigPathAbsolute().str(), kStudioConfig);
    }
    EXPECT_EQ(LW_Renderer_GetDefaultOCIOConfigPathAbsolute().str(), kDefaultConfig) << "restored";
    // Without the variable and without a data folder there is nothing left to build a default path
    // from, so the answer is empty.
    LW_Renderer_SetCoreDataPath(LWString());
    EXPECT_TRUE(LW_Renderer_GetDefaultOCIOConfigPathAbsolute().empty()) << "a core without data has none";

    // Both variables are set before the configuration is created, so it is loaded under them.
    // Names are separated by a colon and their order counts: Projector comes first below although
    // the unfiltered list has it last.
    ScopedEnv displays("OCIO_ACTIVE_DISPLAYS", "Projector:sRGB");
    ScopedEnv views("OCIO_ACTIVE_VIEWS", "Standard");
    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(kStudioConfig.c_str());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Texts(LW_OCIO_GetDisplays(config, true)), (std::vector<std::string>{"Projector", "sRGB"}));
    EXPECT_EQ(Texts(LW_OCIO_GetDisplays(config, false)),
              (std::vector<std::string>{"Studio Monitor", "sRGB", "Projector"}));
    LWArray<LWString> v, labels;
    LW_OCIO_GetViewsForDisplay(config, "sRGB", v, labels, true);
    EXPECT_EQ(Texts(v), std::vector<std::string>{"Standard"});
    // v still holds Standard from the call before. The result has two entries, not three, so the
    // function replaces the array's contents and does not append.
    LW_OCIO_GetViewsForDisplay(config, "sRGB", v, labels, false);
    EXPECT_EQ(Texts(v), (std::vector<std::string>{"Standard", "Film"}));
    LW_OCIO_DeleteConfig(config);
}

TEST_F(CoreOcioTest, DisplayLutSizesAndValues)
{
    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(kDefaultConfig.c_str());
    ASSERT_NE(config, nullptr);
    for (int size : {2, 17, 33}) {
        LWOCIOLUT* lut = LW_OCIO_ComputeLUT(config, "ACEScg", "sRGB", "Un-tone-mapped", size, 0.0, 10000.0);
        ASSERT_NE(lut, nullptr);
        EXPECT_EQ(lut->size, size);
        // Three floats for each of size cubed entries: 17 gives 4913 entries and 14739 floats. The
        // cast comes first so the product is computed in size_t.
        EXPECT_EQ(lut->rgb.size(), size_t(size) * size * size * 3);
        EXPECT_EQ(lut->minValue, 0.0f);
        EXPECT_EQ(lut->maxValue, 10000.0f);
        LW_OCIO_DeleteLUT(lut);
    }
    // One point cannot span a range, and 257 is one past the 256 an axis that LUT files are held
    // to as well.
    for (int size : {1, 257, 0, -4})
        EXPECT_EQ(LW_OCIO_ComputeLUT(config, "ACEScg", "sRGB", "Un-tone-mapped", size, 0.0, 1.0), nullptr) << size;
    EXPECT_EQ(LW_OCIO_ComputeLUT(config, "ACEScg", "sRGB", "Un-tone-mapped", 16, 1.0, 1.0), nullptr);
    EXPECT_EQ(LW_OCIO_ComputeLUT(config, "ACEScg", "sRGB", "no view", 16, 0.0, 1.0), nullptr);

    // An entry holds the display transform of its shaped grid input: corner (size-1, 0, 0) is
    // pure red at maxValue, and (0, 0, 0) is black.
    const int size = 9;
    LWOCIOLUT* lut = LW_OCIO_ComputeLUT(config, "scene-linear Rec.709-sRGB", "sRGB", "Un-tone-mapped", size, 0.0, 3.0);
    ASSERT_NE(lut, nullptr);
    OCIO::ConstConfigRcPtr reference = OCIO::Config::CreateFromFile(kDefaultConfig.c_str());
    // The view is expected to equal a plain conversion to the sRGB-encoded space, so that
    // processor serves as the reference for the display transform.
    auto cpu = reference->getProcessor("scene-linear Rec.709-sRGB", "sRGB Encoded Rec.709 (sRGB)")
                   ->getDefaultCPUProcessor();
    float red[3] = {3.0f, 0.0f, 0.0f};
    cpu->applyRGB(red);
    // Red changes fastest, so entry (r, g, b) starts at float (r + 9 * g + 81 * b) * 3; corner (8,
    // 0, 0) is at 24.
    const float* last = lut->rgb.data() + size_t(size - 1) * 3;
    EXPECT_NEAR(last[0], red[0], 1e-4f);
    EXPECT_NEAR(last[1], 0.0f, 1e-6f);
    EXPECT_NEAR(lut->rgb[0], 0.0f, 1e-6f);
    // The middle of the shaped axis: x = (2^(log2(1 + 1024 * 3) / 2) - 1) / 1024, well below mid grey.
    float middle[3] = {float((std::sqrt(3073.0) - 1.0) / 1024.0), 0.0f, 0.0f};
    cpu->applyRGB(middle);
    // Index 4 of 0 to 8 is the exact middle because the size is odd. Its input is about 0.053
    // where an unshaped axis would have 1.5, so a missing shaper shows up here while both corners
    // would still pass.
    const float* mid = lut->rgb.data() + size_t((size - 1) / 2) * 3;
    EXPECT_NEAR(mid[0], middle[0], 1e-4f);
    LW_OCIO_DeleteLUT(lut);
    LW_OCIO_DeleteConfig(config);
}

// What image files say their pixels are in: the space's primaries and white, measured through the
// configuration, and the renderer's rendering space with them.
TEST_F(CoreOcioTest, ChromaticitiesOfTheRenderingSpace)
{
    LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(kDefaultConfig.c_str());
    ASSERT_NE(config, nullptr);
    const struct {
        const char* space;
        float xy[8];
    } cases[] = {
        {"scene-linear Rec.709-sRGB", {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f}},
        // AP1 primaries as the configuration adapts them to its D65 white.
        {"ACEScg", {0.7131f, 0.2927f, 0.1595f, 0.8388f, 0.1287f, 0.0439f, 0.3127f, 0.3290f}},
        {"lin_ap1", {0.7131f, 0.2927f, 0.1595f, 0.8388f, 0.1287f, 0.0439f, 0.3127f, 0.3290f}},
    };
    for (const auto& c : cases) {
        float xy[8] = {};
        // The eight numbers are x and y pairs for red, green, blue and white. lin_ap1 has to give
        // the numbers of ACEScg, as it is an alias of that space.
        ASSERT_TRUE(LW_OCIO_GetColorSpaceChromaticities(config, c.space, xy)) << c.space;
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(xy[i], c.xy[i], 2e-3) << c.space << " " << i;
    }
    float xy[8] = {};
    EXPECT_FALSE(LW_OCIO_GetColorSpaceChromaticities(config, "Raw", xy)) << "data has no primaries";
    EXPECT_FALSE(LW_OCIO_GetColorSpaceChromaticities(config, "no such space", xy));
    LW_OCIO_DeleteConfig(config);

    LWString name;
    // No space named: the core renders in linear Rec.709.
    ASSERT_TRUE(LW_Renderer_GetRenderingColorSpace(name, xy));
    EXPECT_EQ(name.str(), "scene-linear Rec.709-sRGB");
    LW_Renderer_SetOCIORenderingColorSpace("lin_ap1");
    ASSERT_TRUE(LW_Renderer_GetRenderingColorSpace(name, xy));
    EXPECT_EQ(name.str(), "ACEScg") << "the space's own name, not its alias";
    EXPECT_NEAR(xy[0], 0.7131f, 2e-3);
    // An unknown name makes the query fail; it does not fall back to the linear Rec.709 used when
    // no name is set.
    LW_Renderer_SetOCIORenderingColorSpace("no such space");
    EXPECT_FALSE(LW_Renderer_GetRenderingColorSpace(name, xy));
    LW_Renderer_SetOCIOConfigPath((kCoreData + "/no/config.ocio").c_str());
    // A valid name is set again so that the failure below comes from the missing configuration
    // file alone. The core's default configuration does not step in for it.
    LW_Renderer_SetOCIORenderingColorSpace("ACEScg");
    EXPECT_FALSE(LW_Renderer_GetRenderingColorSpace(name, xy));
}
