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

class CoreShaderInfos : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        std::filesystem::create_directories(m_dir / "Data");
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
  <class name="Renamed" title="LW Renamed" typename="Kind" category="6" legacy="true">
    <param name="amount" type="float" index="4" linkable="false" visible="false" hidden="true"/>
    <output name="out" type="closure" ui="COLOR_RGBA" index="2"/>
    <rename from="amt" to="amount"/>
  </class>
</shaderclasses>
)";
        LW_Renderer_SetCoreDataPath(LWString(m_dir.string()));
    }
    void TearDown() override
    {
        LWTest_Reset();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir =
        std::filesystem::temp_directory_path() / ("lwcore-shaderinfos-" + std::to_string(getpid()));
};

TEST_F(CoreShaderInfos, EntriesWithoutDescriptionsTakeDefaults)
{
    const LWShaderGUIInfo* bare = LW_ShaderGUIInfo_GetFromShaderClass("Bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_STREQ(bare->GetTitle(), "LW Bare");
    EXPECT_STREQ(bare->GetClassName(), "Bare");
    EXPECT_STREQ(bare->GetTypeName(), "Bare");
    EXPECT_EQ(bare->GetCategory(), 2);
    EXPECT_FALSE(bare->IsLegacy());

    struct Row {
        const char* name;
        int type;
        bool linkable;
    };
    const Row rows[] = {
        {"base", LW_GUITYPE_COLOR_RGB, true},        {"tex", LW_GUITYPE_TEXTURE, false},
        {"tex_layername", LW_GUITYPE_LAYERNAME, false}, {"tex_colorSpace", LW_GUITYPE_COLORSPACE, false},
        {"label", LW_GUITYPE_STRING, false},         {"count", LW_GUITYPE_INT, false},
        {"future", -1, false},
    };
    ASSERT_EQ(bare->GetParamCount(), int(std::size(rows)));
    for (int i = 0; i < bare->GetParamCount(); ++i) {
        const ShaderParamInfo* p = bare->GetParam(i);
        EXPECT_STREQ(p->GetName(), rows[i].name);
        EXPECT_EQ(p->GetType(), rows[i].type) << rows[i].name;
        EXPECT_EQ(p->GetIndex(), i) << rows[i].name;
        EXPECT_EQ(p->IsLinkable(), rows[i].linkable) << rows[i].name;
        EXPECT_TRUE(p->IsVisibleForHost()) << rows[i].name;
        EXPECT_FALSE(p->IsHidden()) << rows[i].name;
        EXPECT_EQ(p->GetEnumEntryCount(), 0) << rows[i].name;
    }
    EXPECT_EQ(bare->GetParam(7), nullptr);
    ASSERT_EQ(bare->GetOutputCount(), 1);
    EXPECT_EQ(bare->GetOutput(0)->GetType(), LW_GUITYPE_COLOR_RGB);
    EXPECT_EQ(bare->GetOutput(0)->GetIndex(), 0);

    // One unnamed group listing every parameter.
    ASSERT_EQ(bare->GetUIItemCount(), 2);
    EXPECT_EQ(bare->GetUIItem(0)->GetKind(), LW_UIITEM_GROUP);
    EXPECT_STREQ(bare->GetUIItem(0)->GetName(), "");
    const ShaderUIItemInfo* list = bare->GetUIItem(1);
    EXPECT_EQ(list->GetKind(), LW_UIITEM_PARAMS);
    ASSERT_EQ(list->GetParamCount(), bare->GetParamCount());
    for (int i = 0; i < list->GetParamCount(); ++i)
        EXPECT_EQ(list->GetParam(i), bare->GetParam(i));
}

TEST_F(CoreShaderInfos, DescribedEntriesAndRenamesPerHostTag)
{
    const LWShaderGUIInfo* cls = LW_ShaderGUIInfo_GetFromShaderClass("Renamed");
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->GetTypeName(), "Kind");
    EXPECT_EQ(cls->GetCategory(), 6);
    EXPECT_TRUE(cls->IsLegacy());
    const ShaderParamInfo* amount = cls->GetParam(0);
    EXPECT_EQ(amount->GetIndex(), 4);
    EXPECT_FALSE(amount->IsLinkable());
    EXPECT_FALSE(amount->IsVisibleForHost());
    EXPECT_TRUE(amount->IsHidden());
    EXPECT_EQ(cls->GetOutput(0)->GetType(), LW_GUITYPE_COLOR_RGBA);
    EXPECT_EQ(cls->GetOutput(0)->GetIndex(), 2);
    EXPECT_EQ(LW_ShaderGUIInfo_GetFromShaderClass("Missing"), nullptr);

    EXPECT_EQ(LW_ShaderPackageInfo_New("", nullptr), nullptr);
    EXPECT_EQ(LW_ShaderTranslationInfo_New(nullptr, nullptr), nullptr);
    LWShaderPackageGUIInfo* package = LW_ShaderPackageInfo_New("KX", nullptr);
    ASSERT_NE(package, nullptr);
    ASSERT_EQ(package->GetClassCount(), 2);
    EXPECT_EQ(package->GetClass(1), cls); // the same description as the lookup by name
    EXPECT_EQ(package->GetClass(2), nullptr);
    LW_ShaderPackageInfo_Delete(package);

    LWShaderPackageTranslationInfo* renames = LW_ShaderTranslationInfo_New("KX", nullptr);
    ASSERT_NE(renames, nullptr);
    EXPECT_EQ(renames->FindClass("Bare"), nullptr);
    const LWShaderClassTranslationInfo* t = renames->FindClass("Renamed");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetClassName(), "Renamed");
    EXPECT_STREQ(t->FindCurrentName("amt"), "amount");
    EXPECT_EQ(t->FindCurrentName("amount"), nullptr);
    LW_ShaderTranslationInfo_Delete(renames);
}

} // namespace
