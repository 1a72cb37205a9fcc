// Shader-class descriptions of the core stand-in: what a class entry that names only its
// parameters and outputs is described as, and the package and rename tables per host tag.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Checks how the core turns an XML shader catalogue into class descriptions, package tables and
// rename tables. SetUp writes a catalogue of three classes into a temporary folder and points the
// core at it; the tests then look classes up by name and compare what comes back with the XML.
// "Bare" states little and so shows the defaults, "Renamed" sets attributes to values that differ
// from those defaults, and "Ruled" carries limits, rules, presets and a layout. The catalogue path
// is state of the core and not of the fixture, so it must be set before the first lookup, and the
// core is reset around each test.
class CoreShaderInfos : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        std::filesystem::create_directories(m_dir / "Data");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the core is told where it is. In the raw string the &quot;
        // entities reach the XML parser undecoded. The text must not contain a closing parenthesis
        // followed by a double quote, which would end the literal early.
        std::ofstream(m_dir / "Data" / "ShaderClasses.xml") << R"(<shaderclasses format="1">
  <class name="Bare">
    <param name="base" type="color" default="1 1 1 1"/>
    <param name="tex" type="texture"/>
    <param name="tex_layername" type="string"/>
    <param name="tex_colorSpace" type="string"/>
    <param name="label" type="string"/>
    <param name="count" type="int" default="2"/>
    <param name="future" type="spline"/>
    <output name="outColor" type="color"/>
  </class>
  <class name="Renamed" title="LW Renamed" typename="Kind" category="6" legacy="true" description="Says &quot;what&quot; it does.">
    <param name="amount" type="float" index="4" linkable="false" visible="false" hidden="true" linkonly="true"/>
    <output name="out" type="closure" ui="COLOR_RGBA" index="2" label="Result" subtype="4"/>
    <rename from="amt" to="amount"/>
  </class>
  <class name="Ruled" current="RuledToday" key="ruled.key" typecode="6" timedependent="true">
    <param name="mode" type="int" default="1" label="Mode">
      <enum name="Off" value="0"/>
      <enum name="On" value="1"/>
      <enum name="Back" value="-1"/>
    </param>
    <param name="gain" type="float" default="0.5" min="0" max="10" softmin="0" softmax="2"/>
    <param name="tint" type="color" default="0.25 0.5 0.75 1"/>
    <param name="flag" type="bool" default="true" subtype="3"/>
    <param name="note" type="string" default="hello world"/>
    <enable param="gain" when="mode" in="1 -1"/>
    <show param="tint" when="mode" in="0"/>
    <preset param="mode" value="-1">
      <set param="tint" type="1" values="1 0 0" unit="0"/>
      <set param="gain" type="5" values="2.5" unit="1"/>
    </preset>
    <ui>
      <group name="Main"/>
      <params names="mode gain"/>
      <separator name=""/>
      <begin name="More" open="false"/>
      <params names="tint"/>
      <end/>
    </ui>
  </class>
</shaderclasses>
)";
        // The path names the folder above "Data", not the catalogue file itself.
        LW_Renderer_SetCoreDataPath(LWString(m_dir.string()));
    }
    void TearDown() override
    {
        LWTest_Reset();
        std::filesystem::remove_all(m_dir);
    }

    // The process id keeps test processes that run at the same time out of each other's folder.
    // Within one process every test gets the same path, so TearDown has to remove it before the
    // next SetUp fills it again.
    std::filesystem::path m_dir =
        std::filesystem::temp_directory_path() / ("lwcore-shaderinfos-" + std::to_string(getpid()));
};

TEST_F(CoreShaderInfos, EntriesWithoutDescriptionsTakeDefaults)
{
    const LWShaderGUIInfo* bare = LW_ShaderGUIInfo_GetFromShaderClass("Bare");
    ASSERT_NE(bare, nullptr);
    // With no title attribute the title is the class name behind "LW ", while the type name falls
    // back to the bare class name.
    EXPECT_STREQ(bare->GetTitle(), "LW Bare");
    EXPECT_STREQ(bare->GetClassName(), "Bare");
    EXPECT_STREQ(bare->GetTypeName(), "Bare");
    EXPECT_STREQ(bare->GetDescription(), "");
    EXPECT_EQ(bare->GetCategory(), 2);
    EXPECT_FALSE(bare->IsLegacy());

    struct Row {
        const char* name;
        int type;
        bool linkable;
    };
    // The rows follow the order of the XML, since one counter serves as position, expected index
    // and row number. Three parameters declared as plain "string" come out as three different
    // types, so the name takes part in the choice. The type "spline" is not recognised, yet the
    // parameter stays in the list with type -1 and keeps its place.
    const Row rows[] = {
        {"base", LW_GUITYPE_COLOR_RGB, true},        {"tex", LW_GUITYPE_TEXTURE, false},
        {"tex_layername", LW_GUITYPE_LAYERNAME, false}, {"tex_colorSpace", LW_GUITYPE_COLORSPACE, false},
        {"label", LW_GUITYPE_STRING, false},         {"count", LW_GUITYPE_INT, false},
        {"future", -1, false},
    };
    // This has to stop the test on a mismatch, because the loop below indexes the table with the
    // description's own count.
    ASSERT_EQ(bare->GetParamCount(), int(std::size(rows)));
    for (int i = 0; i < bare->GetParamCount(); ++i) {
        const ShaderParamInfo* p = bare->GetParam(i);
        EXPECT_STREQ(p->GetName(), rows[i].name);
        EXPECT_EQ(p->GetType(), rows[i].type) << rows[i].name;
        EXPECT_EQ(p->GetIndex(), i) << rows[i].name;
        EXPECT_EQ(p->IsLinkable(), rows[i].linkable) << rows[i].name;
        EXPECT_TRUE(p->IsVisibleForHost()) << rows[i].name;
        EXPECT_FALSE(p->IsHidden()) << rows[i].name;
        EXPECT_FALSE(p->IsLinkOnly()) << rows[i].name;
        EXPECT_EQ(p->GetEnumEntryCount(), 0) << rows[i].name;
    }
    // The seven parameters have positions 0 to 6, so 7 is the first one past the end and gives
    // null instead of a failure.
    EXPECT_EQ(bare->GetParam(7), nullptr);
    ASSERT_EQ(bare->GetOutputCount(), 1);
    EXPECT_EQ(bare->GetOutput(0)->GetType(), LW_GUITYPE_COLOR_RGB);
    EXPECT_EQ(bare->GetOutput(0)->GetIndex(), 0);
    EXPECT_STREQ(bare->GetOutput(0)->GetLabel(), "outColor");
    EXPECT_EQ(bare->GetOutput(0)->GetSubType(), 0);

    // One unnamed group listing every parameter.
    ASSERT_EQ(bare->GetUIItemCount(), 2);
    EXPECT_EQ(bare->GetUIItem(0)->GetKind(), LW_UIITEM_GROUP);
    EXPECT_STREQ(bare->GetUIItem(0)->GetName(), "");
    const ShaderUIItemInfo* list = bare->GetUIItem(1);
    EXPECT_EQ(list->GetKind(), LW_UIITEM_PARAMS);
    ASSERT_EQ(list->GetParamCount(), bare->GetParamCount());
    // Pointers are compared here: the layout refers to the same parameter objects that GetParam
    // returns, not to copies.
    for (int i = 0; i < list->GetParamCount(); ++i)
        EXPECT_EQ(list->GetParam(i), bare->GetParam(i));
}

TEST_F(CoreShaderInfos, DescribedEntriesAndRenamesPerHostTag)
{
    const LWShaderGUIInfo* cls = LW_ShaderGUIInfo_GetFromShaderClass("Renamed");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->GetTypeName(), "Kind");
    EXPECT_STREQ(cls->GetDescription(), "Says \"what\" it does.");
    EXPECT_EQ(cls->GetCategory(), 6);
    EXPECT_TRUE(cls->IsLegacy());
    const ShaderParamInfo* amount = cls->GetParam(0);
    // GetParam takes the position in the list, whereas GetIndex reports the index attribute, so
    // the parameter at position 0 answers 4.
    EXPECT_EQ(amount->GetIndex(), 4);
    EXPECT_FALSE(amount->IsLinkable());
    EXPECT_FALSE(amount->IsVisibleForHost());
    EXPECT_TRUE(amount->IsHidden());
    EXPECT_TRUE(amount->IsLinkOnly());
    // The output is declared as type "closure" with ui "COLOR_RGBA"; the ui attribute decides the
    // type that is shown.
    EXPECT_EQ(cls->GetOutput(0)->GetType(), LW_GUITYPE_COLOR_RGBA);
    EXPECT_EQ(cls->GetOutput(0)->GetIndex(), 2);
    EXPECT_STREQ(cls->GetOutput(0)->GetLabel(), "Result");
    EXPECT_EQ(cls->GetOutput(0)->GetSubType(), 4);
    EXPECT_EQ(LW_ShaderGUIInfo_GetFromShaderClass("Missing"), nullptr);

    // An empty or null host tag yields no table at all, for packages and renames alike.
    EXPECT_EQ(LW_ShaderPackageInfo_New("", nullptr), nullptr);
    EXPECT_EQ(LW_ShaderTranslationInfo_New(nullptr, nullptr), nullptr);
    LWShaderPackageGUIInfo* package = LW_ShaderPackageInfo_New("KX", nullptr);
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(package->GetClassCount(), 3);
    EXPECT_EQ(package->GetClass(1), cls); // the same description as the lookup by name
    EXPECT_EQ(package->GetClass(3), nullptr);
    LW_ShaderPackageInfo_Delete(package);

    LWShaderPackageTranslationInfo* renames = LW_ShaderTranslationInfo_New("KX", nullptr);
    ASSERT_NE(renames, nullptr);
    // "Bare" has neither a rename nor a current class, so the table has no entry for it.
    EXPECT_EQ(renames->FindClass("Bare"), nullptr);
    const LWShaderClassTranslationInfo* t = renames->FindClass("Renamed");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetClassName(), "Renamed");
    EXPECT_STREQ(t->FindCurrentName("amt"), "amount");
    // The lookup runs from the old name to the current one only; a name that is already current
    // gives null, not itself.
    EXPECT_EQ(t->FindCurrentName("amount"), nullptr);
    LW_ShaderTranslationInfo_Delete(renames);
}

TEST_F(CoreShaderInfos, DefaultsLimitsRulesPresetsAndLayoutItems)
{
    const LWShaderGUIInfo* bare = LW_ShaderGUIInfo_GetFromShaderClass("Bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetTypeCode(), 0);
    EXPECT_FALSE(bare->IsTimeDependent());
    EXPECT_STREQ(bare->GetTranslationKey(), "Bare");
    EXPECT_FALSE(bare->GetParam(1)->HasDefault()); // "tex" gives none
    EXPECT_STREQ(bare->GetParam(1)->GetLabel(), "tex");
    EXPECT_EQ(bare->GetRuleCount(LW_SHADERRULE_ENABLING), 0);

    const LWShaderGUIInfo* cls = LW_ShaderGUIInfo_GetFromShaderClass("Ruled");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetTypeCode(), 6);
    EXPECT_TRUE(cls->IsTimeDependent());
    EXPECT_STREQ(cls->GetTranslationKey(), "ruled.key");

    const ShaderParamInfo* mode = cls->GetParam(0);
    EXPECT_STREQ(mode->GetLabel(), "Mode");
    EXPECT_EQ(mode->GetSubType(), 7); // enumerations
    ASSERT_EQ(mode->GetDefaultCount(), 1);
    EXPECT_EQ(mode->GetDefault(0), 1.0);
    const ShaderParamInfo* gain = cls->GetParam(1);
    // Both start at a value that neither limit has, so a call that returned true without writing
    // them would fail the checks.
    double lo = -1, hi = -1;
    ASSERT_TRUE(gain->GetHardLimits(lo, hi));
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 10.0);
    ASSERT_TRUE(gain->GetSoftLimits(lo, hi));
    EXPECT_EQ(hi, 2.0);
    // "tint" states no soft range, which is reported by the return value.
    EXPECT_FALSE(cls->GetParam(2)->GetSoftLimits(lo, hi));
    // "0.25 0.5 0.75 1" splits into four numbers, so index 2 is 0.75. Index 4 lies past the end
    // and reads as 0.0.
    ASSERT_EQ(cls->GetParam(2)->GetDefaultCount(), 4);
    EXPECT_EQ(cls->GetParam(2)->GetDefault(2), 0.75);
    EXPECT_EQ(cls->GetParam(2)->GetDefault(4), 0.0);
    EXPECT_EQ(cls->GetParam(3)->GetDefault(0), 1.0); // "true"
    EXPECT_EQ(cls->GetParam(3)->GetSubType(), 3);
    // A string default counts as a default but has no numeric components; it is read only through
    // its text.
    EXPECT_TRUE(cls->GetParam(4)->HasDefault());
    EXPECT_STREQ(cls->GetParam(4)->GetDefaultText(), "hello world");
    EXPECT_EQ(cls->GetParam(4)->GetDefaultCount(), 0);

    ASSERT_EQ(cls->GetRuleCount(LW_SHADERRULE_ENABLING), 1);
    EXPECT_STREQ(cls->GetRuleParam(LW_SHADERRULE_ENABLING, 0), "gain");
    EXPECT_STREQ(cls->GetRuleDriver(LW_SHADERRULE_ENABLING, 0), "mode");
    // The rule for "gain" lists the values 1 and -1, so a "mode" of -1 satisfies it and 0 does
    // not.
    EXPECT_TRUE(cls->EvaluateRule(LW_SHADERRULE_ENABLING, 0, -1));
    EXPECT_FALSE(cls->EvaluateRule(LW_SHADERRULE_ENABLING, 0, 0));
    EXPECT_TRUE(cls->EvaluateRule(LW_SHADERRULE_VISIBILITY, 0, 0));
    EXPECT_EQ(cls->GetRuleParam(LW_SHADERRULE_VISIBILITY, 1), nullptr);
    EXPECT_EQ(cls->GetRuleCount(2), 0);

    // The same rules as a host evaluates them: the inputs once each, one pair per target.
    LWArray<LWString> names;
    cls->GetEnableConditionInputs(names);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].c_str(), "mode");
    // Values are matched by position with the names returned above, so the first entry is the
    // value of "mode".
    LWArray<int32_t> inputs;
    inputs.push_back(-1);
    LWArray<std::pair<LWString, bool>> flags;
    cls->EvaluateEnableConditions(inputs, flags);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_STREQ(flags[0].first.c_str(), "gain");
    EXPECT_TRUE(flags[0].second);
    cls->EvaluateEnableConditions(LWArray<int32_t>(), flags); // a missing value counts as 0
    // Still one entry, because each call replaces the contents of the array instead of appending
    // to them.
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_FALSE(flags[0].second);
    cls->GetVisibleConditionInputs(names);
    ASSERT_EQ(names.size(), 1u);
    inputs[0] = 0;
    cls->EvaluateVisibleConditions(inputs, flags);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_STREQ(flags[0].first.c_str(), "tint");
    EXPECT_TRUE(flags[0].second);
    bare->GetEnableConditionInputs(names);
    EXPECT_TRUE(names.empty());
    // The array still holds the pair for "tint" here, so an empty result shows that a class
    // without rules clears it.
    bare->EvaluateVisibleConditions(inputs, flags);
    EXPECT_TRUE(flags.empty());

    // Presets are looked up by parameter and value together: only -1 has any, with one entry for
    // each of its two set elements.
    EXPECT_EQ(cls->GetPresetCount("mode", 1), 0);
    ASSERT_EQ(cls->GetPresetCount("mode", -1), 2);
    const char* target = nullptr;
    int type = 0, count = 0, unit = 0;
    const double* values = nullptr;
    // The third argument picks the set element in document order, where 0 is "tint" and 1 is
    // "gain".
    ASSERT_TRUE(cls->GetPreset("mode", -1, 1, target, type, values, count, unit));
    EXPECT_STREQ(target, "gain");
    EXPECT_EQ(type, 5);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(values[0], 2.5);
    EXPECT_EQ(unit, 1);
    EXPECT_FALSE(cls->GetPreset("mode", -1, 2, target, type, values, count, unit));

    // The layout is a flat list in document order. Nesting is expressed by separate begin and end
    // items, so the six elements inside ui give six items.
    const int kinds[] = {LW_UIITEM_GROUP, LW_UIITEM_PARAMS, LW_UIITEM_SEPARATOR, LW_UIITEM_GROUP_BEGIN,
                         LW_UIITEM_PARAMS, LW_UIITEM_GROUP_END};
    ASSERT_EQ(cls->GetUIItemCount(), int(std::size(kinds)));
    for (int i = 0; i < cls->GetUIItemCount(); ++i)
        EXPECT_EQ(cls->GetUIItem(i)->GetKind(), kinds[i]) << i;
    // A group is open unless it says otherwise; only the begin element carries open="false".
    EXPECT_TRUE(cls->GetUIItem(0)->IsOpen());
    EXPECT_FALSE(cls->GetUIItem(3)->IsOpen());

    // A class made of another today is found under its key, with the class it is made of.
    LWShaderPackageTranslationInfo* renames = LW_ShaderTranslationInfo_New("KX", nullptr);
    ASSERT_NE(renames, nullptr);
    EXPECT_EQ(renames->FindClass("Ruled"), nullptr);
    const LWShaderClassTranslationInfo* t = renames->FindClass("ruled.key");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetCurrentClassName(), "RuledToday");
    // A class that is listed just for its renames names itself as its current class.
    EXPECT_STREQ(renames->FindClass("Renamed")->GetCurrentClassName(), "Renamed");
    LW_ShaderTranslationInfo_Delete(renames);
}

} // namespace
