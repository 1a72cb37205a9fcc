// The core's render options: the installed catalogue, typed access by name, enums, copy, reset,
// validation, and the records of refused accesses.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

// Exercises the render options object, whose names, types, defaults and ranges come from an XML
// catalogue in the core data folder. The fixture resets the test state and selects the installed
// catalogue before each test, and UseCatalogue swaps in a temporary one. Options are held in a
// unique_ptr that returns them through the core's delete function. Refused accesses don't throw
// but leave a line in a shared record, which the tests read through LWTest_OptionErrors.
struct OptionsDeleter {
    void operator()(LWRenderOptions* o) const { LW_RenderOption_Delete(o); }
};
using Options = std::unique_ptr<LWRenderOptions, OptionsDeleter>;

class RenderOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    }
    void TearDown() override
    {
        LWTest_Reset();
        // The folder is set only by UseCatalogue, so tests on the installed catalogue have nothing
        // to remove.
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    // The result is null when the catalogue can't be used, so callers check it before the first
    // access.
    static Options New() { return Options(LW_RenderOption_New()); }

    // A core data folder whose catalogue holds the given option lines.
    void UseCatalogue(const std::string& options)
    {
        // The process id and the test name keep concurrent runs out of each other's folders.
        // Within one test the same folder is used again and its file overwritten.
        m_folder = std::filesystem::temp_directory_path() /
                   ("lw-options-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder / "Data");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the path is handed over on the next line.
        std::ofstream(m_folder / "Data" / "RenderOptions.xml") << "<renderoptions>" << options << "</renderoptions>";
        // The path is set on every call even when it hasn't changed, and the callers expect the
        // new contents to be in force afterwards.
        LW_Renderer_SetCoreDataPath(LWString(m_folder.string()));
    }

    std::filesystem::path m_folder;
};

} // namespace

TEST_F(RenderOptionsTest, InstalledCatalogueIsCompleteAndConsistent)
{
    unsigned n = LW_RenderOption_GetNumAvailableOptions();
    ASSERT_GT(n, 150u);
    Options o = New();
    ASSERT_NE(o, nullptr);
    std::set<std::string> names;
    for (unsigned i = 0; i < n; ++i) {
        std::string name = LW_RenderOption_GetOptionName(i).str();
        SCOPED_TRACE(name);
        // The second member of the result is false if the name was already in the set, so a name
        // listed twice fails here.
        EXPECT_TRUE(names.insert(name).second);
        EXPECT_TRUE(o->Exists(name.c_str()));
        EXPECT_NE(o->GetType(name.c_str()), LW_RENDEROPTIONTYPE_UNKNOWN);
        if (o->IsEnum(name.c_str())) {
            // The default is one of the entries.
            std::string value = o->GetString(name.c_str()).str();
            bool found = false;
            for (unsigned e = 0; e < o->GetNumEntriesForEnum(name.c_str()); ++e)
                found = found || o->GetEntryForEnum(name.c_str(), e).str() == value;
            EXPECT_TRUE(found) << value;
        }
    }
    // Index n is one past the last option. It must give an empty name, and the check below shows
    // that asking leaves no error record.
    EXPECT_EQ(LW_RenderOption_GetOptionName(n).str(), "");
    EXPECT_TRUE(LWTest_OptionErrors().empty());
}

TEST_F(RenderOptionsTest, TypedValuesByName)
{
    Options o = New();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType("MotionBlurEnabled"), LW_RENDEROPTIONTYPE_BOOL);
    EXPECT_EQ(o->GetType("UnifiedMinSamples"), LW_RENDEROPTIONTYPE_UINT);
    EXPECT_EQ(o->GetType("SubsurfaceScatteringRate"), LW_RENDEROPTIONTYPE_INT);
    EXPECT_EQ(o->GetType("UnifiedFilterSize"), LW_RENDEROPTIONTYPE_FLOAT);
    EXPECT_EQ(o->GetType("MaterialOverrideColor"), LW_RENDEROPTIONTYPE_VECTOR3);
    EXPECT_EQ(o->GetType("PhotonFilename"), LW_RENDEROPTIONTYPE_STRING);
    EXPECT_FALSE(o->IsEnum("PhotonFilename"));
    EXPECT_TRUE(o->IsEnum("UnifiedFilterType"));

    o->SetBool("MotionBlurEnabled", true);
    // This value is above the largest signed 32-bit number, 2147483647, so a detour through int
    // would spoil it. The -2 below tests the signed side.
    o->SetUInt("UnifiedMinSamples", 3000000000u);
    o->SetInt("SubsurfaceScatteringRate", -2);
    o->SetFloat("UnifiedFilterSize", 3.5f);
    o->SetVector3("MaterialOverrideColor", LWVector3{0.1f, 0.2f, 0.3f});
    o->SetString("PhotonFilename", "D:\\maps\\p.lwmap");
    EXPECT_TRUE(o->GetBool("MotionBlurEnabled"));
    EXPECT_EQ(o->GetUInt("UnifiedMinSamples"), 3000000000u);
    EXPECT_EQ(o->GetInt("SubsurfaceScatteringRate"), -2);
    EXPECT_EQ(o->GetFloat("UnifiedFilterSize"), 3.5f);
    EXPECT_EQ(o->GetVector3("MaterialOverrideColor").z, 0.3f);
    EXPECT_EQ(o->GetString("PhotonFilename").str(), "D:\\maps\\p.lwmap");
    EXPECT_TRUE(LWTest_OptionErrors().empty());
}

TEST_F(RenderOptionsTest, RefusedAccessesChangeNothingAndAreRecorded)
{
    Options o = New();
    ASSERT_NE(o, nullptr);
    // Both values are read before the refused calls, so the later comparison doesn't depend on the
    // catalogue's defaults.
    float before = o->GetFloat("UnifiedFilterSize");
    std::string filter = o->GetString("UnifiedFilterType").str();

    o->SetFloat("NoSuchOption", 1.0f);
    // The types must match exactly: 7 would fit in a float, yet the call is refused and not
    // converted.
    o->SetUInt("UnifiedFilterSize", 7);
    o->SetString("UnifiedFilterType", "LW_FILTERTYPE_NOPE");
    EXPECT_EQ(o->GetBool("UnifiedFilterSize"), false);
    EXPECT_FALSE(o->Exists("NoSuchOption"));
    EXPECT_EQ(o->GetType("NoSuchOption"), LW_RENDEROPTIONTYPE_UNKNOWN);

    EXPECT_EQ(o->GetFloat("UnifiedFilterSize"), before);
    EXPECT_EQ(o->GetString("UnifiedFilterType").str(), filter);
    // The record keeps the order of the calls. It has four entries because Exists and GetType may
    // be asked about unknown names without leaving one.
    EXPECT_EQ(LWTest_OptionErrors(),
              (std::vector<std::string>{"SetFloat 'NoSuchOption': unknown option",
                                        "SetUInt 'UnifiedFilterSize': option is float, not uint",
                                        "SetString 'UnifiedFilterType': 'LW_FILTERTYPE_NOPE' is no entry",
                                        "GetBool 'UnifiedFilterSize': option is float, not bool"}));
}

TEST_F(RenderOptionsTest, EnumEntriesInCatalogueOrder)
{
    Options o = New();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetNumEntriesForEnum("PrimaryGIEngine"), 5u);
    EXPECT_EQ(o->GetEntryForEnum("PrimaryGIEngine", 0).str(), "LW_GIENGINE_NONE");
    EXPECT_EQ(o->GetEntryForEnum("PrimaryGIEngine", 4).str(), "LW_GIENGINE_BRUTE_FORCE");
    // The five entries have indices 0 to 4, so 5 is just past the end and gives an empty string.
    EXPECT_EQ(o->GetEntryForEnum("PrimaryGIEngine", 5).str(), "");
    EXPECT_EQ(o->GetNumEntriesForEnum("PhotonFilename"), 0u);
    o->SetString("PrimaryGIEngine", "LW_GIENGINE_IRRADIANCE_CACHE");
    EXPECT_EQ(o->GetString("PrimaryGIEngine").str(), "LW_GIENGINE_IRRADIANCE_CACHE");
}

TEST_F(RenderOptionsTest, CopyResetAndValidate)
{
    Options a = New(), b = New();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // This object is never changed and supplies the default values for the comparisons below.
    Options defaults = New();
    a->SetUInt("UnifiedMaxSamples", 999);
    a->SetString("BlockRenderingOrder", "LW_BLOCKRENDERINGORDER_HILBERT");
    a->SetNumIrradianceCacheAdditionalFilenames(2);
    // Only index 1 of the two slots is filled, so the copy has to keep positions as well as the
    // count.
    a->SetIrradianceCacheAdditionalFilename(1, "b.lwmap");
    b->CopyFrom(*a);
    EXPECT_EQ(b->GetUInt("UnifiedMaxSamples"), 999u);
    EXPECT_EQ(b->GetString("BlockRenderingOrder").str(), "LW_BLOCKRENDERINGORDER_HILBERT");
    EXPECT_EQ(b->GetNumIrradianceCacheAdditionalFilenames(), 2u);
    EXPECT_EQ(b->GetIrradianceCacheAdditionalFilename(1).str(), "b.lwmap");

    b->ResetAllToDefaults();
    EXPECT_EQ(b->GetUInt("UnifiedMaxSamples"), defaults->GetUInt("UnifiedMaxSamples"));
    EXPECT_EQ(b->GetNumIrradianceCacheAdditionalFilenames(), 0u);
    EXPECT_EQ(a->GetUInt("UnifiedMaxSamples"), 999u) << "the source keeps its values";

    // Out of range: "MotionBlurNumTransformationSteps" is 1..255, "VolLightingPhase" -1..1.
    a->SetUInt("MotionBlurNumTransformationSteps", 0);
    a->SetFloat("VolLightingPhase", 7.0f);
    // NaN compares false with both ends of a range and has no nearest limit, so validation
    // restores the default. The two values above are moved to the limit they passed, 0 to 1 and 7
    // to 1.
    a->SetFloat("UnifiedFilterSize", std::numeric_limits<float>::quiet_NaN());
    a->Validate();
    EXPECT_EQ(a->GetUInt("MotionBlurNumTransformationSteps"), 1u);
    EXPECT_EQ(a->GetFloat("VolLightingPhase"), 1.0f);
    EXPECT_EQ(a->GetFloat("UnifiedFilterSize"), defaults->GetFloat("UnifiedFilterSize"));
    EXPECT_EQ(a->GetUInt("UnifiedMaxSamples"), 999u) << "values in range stay";

    // The list holds two names, so index 2 is refused. The single record also shows that neither
    // the out-of-range values nor Validate left one.
    a->SetIrradianceCacheAdditionalFilename(2, "past the end");
    EXPECT_EQ(LWTest_OptionErrors().size(), 1u);
}

TEST_F(RenderOptionsTest, NoOptionsWithoutAGoodCatalogue)
{
    // Each catalogue breaks one rule, and a single bad option line is enough to leave no options
    // at all.
    struct Case {
        const char* what;
        std::string options;
    } cases[] = {
        {"bad type", R"(<option name="A" type="double" default="1"/>)"},
        {"listed twice", R"(<option name="A" type="bool" default="true"/><option name="A" type="bool" default="true"/>)"},
        {"default no entry", R"(<option name="A" type="enum" default="X" entries="Y,Z"/>)"},
        {"default out of range", R"(<option name="A" type="uint" default="9" min="0" max="4"/>)"},
        {"negative uint", R"(<option name="A" type="uint" default="-1"/>)"},
        {"bad vector", R"(<option name="A" type="vector" default="1 2"/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseCatalogue(c.options);
        EXPECT_EQ(LW_RenderOption_New(), nullptr);
        // The count must be 0 as well, so a caller that lists the options sees nothing from the
        // rejected catalogue.
        EXPECT_EQ(LW_RenderOption_GetNumAvailableOptions(), 0u);
    }
    // A negative default is fine for an int within -3 to 3, unlike the uint case above. It also
    // shows that a good catalogue works again after rejected ones.
    UseCatalogue(R"(<option name="A" type="int" default="-2" min="-3" max="3"/>)");
    Options o = New();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetInt("A"), -2);

    // This folder was never created, so the catalogue can't be read. The options made above are
    // still alive at this point and are deleted only when the test body ends.
    LW_Renderer_SetCoreDataPath(LWString((m_folder / "missing").string()));
    EXPECT_EQ(LW_RenderOption_New(), nullptr);
}
