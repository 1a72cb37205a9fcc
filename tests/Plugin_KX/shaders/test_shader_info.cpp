// The shader-description vocabulary: parameter types and their host types, description ids,
// signed enumeration values, parameter roles, texture companions, symbols, display names, renames
// and group paths, over the classes of a fixture catalogue.
#include "support/HostDocumentFixture.h"

#include "ShaderCatalogue.h"
#include "ShaderInfo.h"

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include <string>

namespace {

// Checks the ShaderInfo helpers against shader classes that the core loads from a fixture folder.
// SetUp renews the host and the core and looks up the class "Probe", which most tests then query
// by parameter name, passing the pointer found on to the other helpers. Expected results sit in
// tables or single checks, and the host's console text shows whether a call also reported an
// assertion. The shader catalogue is created only by the rename test, yet TearDown destroys it for
// every test, before the core is reset.
class ShaderInfoTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        // The data path has to be set before the class lookup below, since it leads the core to
        // the fixture classes.
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/shaders/info"));
        probe = LW_ShaderGUIInfo_GetFromShaderClass("Probe");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use probe
        // without checking it. TearDown still runs.
        ASSERT_NE(probe, nullptr);
    }
    void TearDown() override
    {
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // A missing name fails the test but does not stop it, and null is returned. Callers that
    // depend on the pointer assert it themselves.
    const ShaderParamInfo* Param(const char* name) const
    {
        const ShaderParamInfo* p = ShaderInfo::FindParamByName(probe, name, nullptr, nullptr);
        EXPECT_NE(p, nullptr) << name;
        return p;
    }
    // Searches the whole console text, so it can't tell which call reported. A test that expects
    // silence has to ask before it provokes an assertion.
    static bool AssertionReported() { return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos; }

    const LWShaderGUIInfo* probe = nullptr;
};

TEST_F(ShaderInfoTest, EveryTypeHasItsNameAndHostType)
{
    struct Row {
        int type;
        const char* name;
        // Zero means that the host has no data type for the parameter type. The support check
        // below is derived from it: FLOAT4 has 0 and is unsupported, FLOAT3 has 23 and is
        // supported.
        Int32 host;
    };
    // Covers types 0 to 24 and one number beyond each end: 25 and -1 must give "Unknown" and 0
    // instead of reading outside a table.
    const Row rows[] = {
        {0, "COLOR_RGB", 3},        {1, "COLOR_RGBA", 1036232}, {2, "FLOAT4", 0},          {3, "FLOAT3", 23},
        {4, "FLOAT2", 23},          {5, "FLOAT", 19},           {6, "BOOL", 400006001},   {7, "INT", 15},
        {8, "UINT4", 0},            {9, "MATRIX4X4", 25},       {10, "CURVE", 1009060},   {11, "TEXTURE", 1036765},
        {12, "LIGHT", 133},         {13, "TSPACE", 130},        {14, "CSPACE", 130},      {15, "UV", 0},
        {16, "UVW", 0},             {17, "COLORRAMP", 1000481}, {18, "STRING", 130},      {19, "CAMERAPICKER", 133},
        {20, "AOVNAME", 1040180},   {21, "LAYERNAME", 130},     {22, "CLOSURE", 3},       {23, "FILENAME", 1036765},
        {24, "COLORSPACE", 130},    {25, "Unknown", 0},         {-1, "Unknown", 0},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(ShaderInfo::GetParamTypeName(r.type), r.name) << r.type;
        EXPECT_EQ(ShaderInfo::GetParamDescDataType(r.type), r.host) << r.type;
        EXPECT_EQ(ShaderInfo::GetParamPortDataType(r.type), r.host) << r.type;
        EXPECT_EQ(ShaderInfo::IsDataTypeSupported(ShaderInfo::GetParamPortDataType(r.type)), r.host != 0) << r.type;
        EXPECT_EQ(ShaderInfo::IsFileParamType(r.type), r.type == 11 || r.type == 23) << r.type;
        // True for everything but the two space types, so the out-of-range numbers 25 and -1 count
        // as non-space too.
        EXPECT_EQ(ShaderInfo::IsNonSpaceParamType(r.type), r.type != 13 && r.type != 14) << r.type;
        EXPECT_EQ(ShaderInfo::IsCameraPickerType(r.type), r.type == 19) << r.type;
    }
}

// Each parameter of the probe class: its list position and id, whether it gets a port (without and
// with file types), a control of its own, is suppressed or a texture companion, and is supported.
TEST_F(ShaderInfoTest, ParametersTakeTheirIdsAndRoles)
{
    struct Row {
        const char* name;
        // The position in the parameter list is not the number behind the id. The id is 10000 plus
        // the core index: "gloss_layername" is at position 5 but has core index 2, hence 10002.
        int position;
        Int32 id;
        bool port, portWithFiles, editable, suppressed, companion, supported;
    };
    const Row rows[] = {
        {"diffuse", 0, 10000, false, true, true, false, false, true},
        {"diffuse_layername", 1, 10001, false, false, false, true, true, true},
        {"spread", 2, 10005, true, true, true, false, false, true}, // core index 5, third in the list
        {"mode", 3, 10003, false, false, true, false, false, true},
        {"gloss_layername", 5, 10002, false, false, true, false, false, true}, // no "gloss" texture
        {"tint", 6, 10006, true, true, true, false, false, true},
        {"tint_colorSpace", 7, 10007, false, false, true, false, false, true}, // "tint" is no texture
        {"quad", 8, 10008, true, true, true, false, false, false},
        {"packed", 9, 10009, false, false, true, false, false, false},
        {"uv", 10, 10010, false, false, true, false, false, false},
        {"uvw", 11, 10011, false, false, true, false, false, false},
        {"secret", 12, 10012, false, false, false, false, false, true}, // linkable but not for the host
        {"fixed", 13, 10013, true, true, false, false, false, true},
        {"script", 14, 10014, false, true, true, false, false, true},
    };
    // Each row goes round in a circle: the name gives the pointer, position and id, the pointer
    // gives the id again, and the id must lead back to the same pointer.
    for (const Row& r : rows) {
        int position = 0;
        Int32 id = 0;
        const ShaderParamInfo* p = ShaderInfo::FindParamByName(probe, r.name, &position, &id);
        // Stops the whole test, because the checks that follow hand p to the helpers.
        ASSERT_NE(p, nullptr) << r.name;
        EXPECT_EQ(position, r.position) << r.name;
        EXPECT_EQ(id, r.id) << r.name;
        EXPECT_EQ(ShaderInfo::GetParamDescId(probe, p), r.id) << r.name;
        EXPECT_EQ(ShaderInfo::FindParamDescIdByName(probe, r.name), UInt32(r.id)) << r.name;
        EXPECT_EQ(ShaderInfo::FindParamByDescId(probe, r.id), p) << r.name;
        EXPECT_EQ(ShaderInfo::HasInputPort(p, probe, false), r.port) << r.name;
        // Allowing file types adds a port only for "diffuse" and "script"; every other row expects
        // the same answer as without them.
        EXPECT_EQ(ShaderInfo::HasInputPort(p, probe, true), r.portWithFiles) << r.name;
        EXPECT_EQ(ShaderInfo::IsEditableParam(p, probe), r.editable) << r.name;
        EXPECT_EQ(ShaderInfo::IsSuppressedParam(probe, p), r.suppressed) << r.name;
        EXPECT_EQ(ShaderInfo::IsTextureCompanionParam(p, probe), r.companion) << r.name;
        EXPECT_EQ(ShaderInfo::IsParamSupported(p), r.supported) << r.name;
    }
    EXPECT_EQ(ShaderInfo::ParamIndexToDescId(probe, 7), 10007);
    EXPECT_FALSE(AssertionReported());
}

TEST_F(ShaderInfoTest, IdsOutsideTheirRangeFindNothing)
{
    // Both start at 7 so that the -1 expected below proves that a failed lookup writes its outputs
    // rather than leaving them alone.
    int position = 7;
    Int32 id = 7;
    EXPECT_EQ(ShaderInfo::FindParamByName(probe, "Spread", &position, &id), nullptr); // exact bytes only
    EXPECT_EQ(position, -1);
    EXPECT_EQ(id, -1);
    // This lookup returns an unsigned id, so "not found" is -1 converted to UInt32, which is
    // 4294967295.
    EXPECT_EQ(ShaderInfo::FindParamDescIdByName(probe, "none"), UInt32(-1));
    EXPECT_EQ(ShaderInfo::FindParamByDescId(probe, ShaderInfo::kNoParamDescId), nullptr);
    EXPECT_EQ(ShaderInfo::FindParamByDescId(probe, 50000), nullptr);
    // Has the form of a parameter id, but would mean core index 99, which the probe doesn't have.
    EXPECT_EQ(ShaderInfo::FindParamByDescId(probe, 10099), nullptr);

    // Output ids are 50000 plus the output index, so 50003 is index 3. Index 0 yields no output,
    // as the check of 50000 below shows.
    const ShaderOutputInfo* alpha = ShaderInfo::FindOutputByDescId(probe, 50003);
    ASSERT_NE(alpha, nullptr);
    EXPECT_STREQ(alpha->GetName(), "alpha");
    EXPECT_TRUE(ShaderInfo::IsOutputSupported(alpha));
    const ShaderOutputInfo* out = ShaderInfo::FindOutputByDescId(probe, 50001);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->GetName(), "out");
    EXPECT_EQ(ShaderInfo::GetOutputDescId(probe, out), 50001);
    EXPECT_EQ(ShaderInfo::DescIdToOutputIndex(50003), 3);
    EXPECT_EQ(ShaderInfo::FindOutputByDescId(probe, ShaderInfo::kNoOutputDescId), nullptr);
    EXPECT_EQ(ShaderInfo::FindOutputByDescId(probe, 50000), nullptr);
    // Failed lookups are ordinary answers here and must not report an assertion.
    EXPECT_FALSE(AssertionReported());
}

TEST_F(ShaderInfoTest, NegativeEnumValuesAreStoredAboveTheUnsignedRange)
{
    // A negative value v is stored as 65535 - v: -1 becomes 65536 and -2 becomes 65537. Decoding
    // subtracts from 65535 again, and values from 0 to 65535 stay as they are.
    EXPECT_EQ(ShaderInfo::EncodeSignedEnum(-1), 65536);
    EXPECT_EQ(ShaderInfo::EncodeSignedEnum(-2), 65537);
    EXPECT_EQ(ShaderInfo::EncodeSignedEnum(65535), 65535);
    EXPECT_EQ(ShaderInfo::DecodeSignedEnum(65535), 65535);
    EXPECT_EQ(ShaderInfo::DecodeSignedEnum(65537), -2);

    const ShaderParamInfo* mode = Param("mode"); // has entries
    const ShaderParamInfo* count = Param("count"); // has none
    ASSERT_TRUE(mode && count);
    EXPECT_EQ(ShaderInfo::EncodeEnumValue(mode, -1), 65536);
    EXPECT_EQ(ShaderInfo::DecodeEnumValue(mode, 65536), -1);
    EXPECT_EQ(ShaderInfo::EncodeEnumValue(mode, 1), 1);
    // Without entries there is nothing to convert by, so both directions return the value
    // unchanged, even -1 and 65536.
    EXPECT_EQ(ShaderInfo::EncodeEnumValue(count, -1), -1);
    EXPECT_EQ(ShaderInfo::DecodeEnumValue(count, 65536), 65536);
    // Has to come before the "tint" call, which reports an assertion on purpose.
    EXPECT_FALSE(AssertionReported());
    // Only INT parameters carry enumerations; the value is still converted by the entries.
    EXPECT_EQ(ShaderInfo::EncodeEnumValue(Param("tint"), -1), -1);
    EXPECT_TRUE(AssertionReported());
    // The report doesn't prevent the conversion: "style" has entries and turns -1 into 65536,
    // whereas "tint" returned -1 untouched.
    EXPECT_EQ(ShaderInfo::EncodeEnumValue(Param("style"), -1), 65536);
    EXPECT_EQ(ShaderInfo::DecodeEnumValue(Param("style"), 65536), -1);
}

TEST_F(ShaderInfoTest, GammaSwitchesAreSuppressedByClassType)
{
    const LWShaderGUIInfo* env = LW_ShaderGUIInfo_GetFromShaderClass("EnvProbe");
    const LWShaderGUIInfo* dome = LW_ShaderGUIInfo_GetFromShaderClass("DomeProbe");
    ASSERT_TRUE(env && dome);
    auto suppressed = [](const LWShaderGUIInfo* cls, const char* name) {
        return ShaderInfo::IsSuppressedParam(cls, ShaderInfo::FindParamByName(cls, name, nullptr, nullptr));
    };
    EXPECT_TRUE(suppressed(env, "gamma0"));
    EXPECT_TRUE(suppressed(env, "gamma2"));
    EXPECT_FALSE(suppressed(env, "gamma5"));
    EXPECT_TRUE(suppressed(dome, "gamma1"));
    // The same name gets a different answer in each class: "gamma2" is suppressed for the
    // environment but not for the dome, so the name alone doesn't decide.
    EXPECT_FALSE(suppressed(dome, "gamma2"));
}

TEST_F(ShaderInfoTest, NamesSymbolsAndRenames)
{
    const LWShaderGUIInfo* env = LW_ShaderGUIInfo_GetFromShaderClass("EnvProbe");
    const LWShaderGUIInfo* dome = LW_ShaderGUIInfo_GetFromShaderClass("DomeProbe");
    ASSERT_TRUE(env && dome);
    EXPECT_EQ(ShaderInfo::GetDisplayName(probe).ToUtf8(), "Material"); // "LW Material"
    EXPECT_EQ(ShaderInfo::GetDisplayName(env).ToUtf8(), "Environment Probe");
    EXPECT_EQ(ShaderInfo::GetDisplayName(dome).ToUtf8(), "DomeProbe");
    // A null class is allowed and gives an empty name.
    EXPECT_EQ(ShaderInfo::GetDisplayName(nullptr).ToUtf8(), "");

    // The short label belongs to the probe's class; the environment class keeps the full text, and
    // other labels pass through unchanged.
    const HostString sss("Sub-Surface Multiple Scattering");
    EXPECT_EQ(ShaderInfo::GetParamDisplayName(sss, probe).ToUtf8(), "Multi-SSS");
    EXPECT_EQ(ShaderInfo::GetParamDisplayName(sss, env).ToUtf8(), "Sub-Surface Multiple Scattering");
    EXPECT_EQ(ShaderInfo::GetParamDisplayName(HostString("Spread"), probe).ToUtf8(), "Spread");

    // The symbol joins a fixed prefix, the class name and the parameter name in upper case,
    // keeping the underscore that the name already contains.
    EXPECT_EQ(ShaderInfo::GetParamDescSymbol(probe, Param("tint_colorSpace")).ToUtf8(),
              "LORVANE_SHADER_PROBE_TINT_COLORSPACE");
    EXPECT_EQ(ShaderInfo::GetOutputDescSymbol(probe, ShaderInfo::FindOutputByDescId(probe, 50003)).ToUtf8(),
              "LORVANE_SHADER_PROBE_ALPHA");

    // Renames come from the catalogue's translation info.
    EXPECT_EQ(ShaderInfo::TranslateName(probe, "oldSpread"), "oldSpread");
    // Creation must follow the check above, which shows that names come back unchanged while no
    // catalogue exists.
    ASSERT_TRUE(ShaderCatalogue::Create());
    EXPECT_EQ(ShaderInfo::TranslateName(probe, "oldSpread"), "spread");
    EXPECT_EQ(ShaderInfo::TranslateName(probe, "tint"), "tint");
    // Renames apply per class, so the probe's old name means nothing to the environment class.
    EXPECT_EQ(ShaderInfo::TranslateName(env, "oldSpread"), "oldSpread");
}

// The probe's items: an end before any group, "Base" with an unnamed and an "Advanced" group
// inside, four ends (the last again on an empty stack), a list of "fixed" (also in "Base") outside
// any group, a nested "Files" group, then "Extra" listing "spread" a second time.
TEST_F(ShaderInfoTest, PortGroupsFollowTheInterfaceItems)
{
    std::map<const ShaderParamInfo*, std::string> groups;
    std::set<std::string> paths;
    ShaderInfo::CollectPortGroups(groups, paths, probe);
    // Keyed by name, so the comparison doesn't depend on pointer values. A parameter has one path,
    // and a later listing replaces an earlier one: "spread" ends in "Extra".
    std::map<std::string, std::string> byName;
    for (const auto& [p, path] : groups)
        byName[p->GetName()] = path;
    const std::map<std::string, std::string> expected = {
        {"diffuse", "Base"}, {"tint", "Base/Advanced"}, {"script", "Files"}, {"spread", "Extra"}};
    // "secret" is hidden from the host, "count" takes no link, "fixed" was last listed outside a group.
    EXPECT_EQ(byName, expected);
    // Nested groups are joined with a slash, and the unnamed group contributes no path of its own.
    EXPECT_EQ(paths, (std::set<std::string>{"Base", "Base/Advanced", "Extra", "Files"}));
    EXPECT_TRUE(AssertionReported()) << "the ends without an open group are reported";
}

} // namespace
