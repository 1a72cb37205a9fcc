// The material import's table from exchange parameters to node ports.
#include <gtest/gtest.h>

#include "nodes/NMaterialImportMapping.h"
#include "support/LogCapture.h"

using namespace zentor;

namespace {

class MaterialImportMappingTest : public ::testing::Test {
protected:
    void SetUp() override { m_log.Attach(); }
    void TearDown() override { FreeMaterialImportMapping(); }
    LogCapture m_log;
};

TEST_F(MaterialImportMappingTest, LookupsOfTheBuiltTable)
{
    ASSERT_TRUE(BuildMaterialImportMapping().IsOk());
    ASSERT_NE(GetMaterialImportMapping(), nullptr);
    EXPECT_EQ(GetMaterialImportMapping()->size(), 33u);

    const struct {
        const char* exchangeId;
        const char* portId; // "" for no row
    } cases[] = {
        {"diffuse_color", "lorvane4kx.nodes.core.material.diffuse_color"},
        {"reflection_color", "lorvane4kx.nodes.core.material.refl_color"},
        {"overall_tint", "lorvane4kx.nodes.core.material.overall_color"},
        {"transmission_disp", "lorvane4kx.nodes.core.material.refr_abbe"},
        {"reflection_aniso_rot", "lorvane4kx.nodes.core.material.refl_aniso_rotation"},
        {"overall_normal", "lorvane4kx.nodes.core.bumpmap.input"},
        {"coat_normal", "lorvane4kx.nodes.core.bumpmap.input"},
        {"coat_normal_weight", "lorvane4kx.nodes.core.bumpmap.scale"},
        // Enumerations and normal spaces are mapped by their own mappers.
        {"fresnel_type", ""},
        {"coat_brdf", ""},
        {"normal_space", ""},
        {"Diffuse_Color", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindMaterialImportPort(Id(c.exchangeId)).GetString(), c.portId) << c.exchangeId;
    EXPECT_EQ(m_log.Assertions(), 0u);
}

TEST_F(MaterialImportMappingTest, BuildAgainAndFree)
{
    ASSERT_TRUE(BuildMaterialImportMapping().IsOk());
    // A second build reports the table it finds and installs a complete fresh one.
    ASSERT_TRUE(BuildMaterialImportMapping().IsOk());
    EXPECT_EQ(m_log.Starting("Assertion failed at: source/nodes/NMaterialImport(").size(), 1u);
    ASSERT_NE(GetMaterialImportMapping(), nullptr);
    EXPECT_EQ(GetMaterialImportMapping()->size(), 33u);

    FreeMaterialImportMapping();
    EXPECT_EQ(GetMaterialImportMapping(), nullptr);
    FreeMaterialImportMapping();
    EXPECT_EQ(GetMaterialImportMapping(), nullptr);

    // Without a table a lookup reports the consistency failure and answers nothing.
    m_log.Clear();
    EXPECT_TRUE(FindMaterialImportPort(Id("diffuse_color")).IsEmpty());
    EXPECT_EQ(m_log.Starting("Assertion failed at: source/nodes/NMaterialImport(").size(), 1u);
}

} // namespace
