// Core lights: the reference a light keeps on its shader, its named settings and its samples.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include <string>

namespace {

// Drives lights through the public calls and reads back what they kept. Shader references are
// counted by name through the LWTest calls, so the first test can follow the light's own reference
// apart from the caller's. The other tests check that a refused setting leaves the former one in
// place and that transform samples grow on demand. Each test makes its own light and deletes it at
// the end.
TEST(CoreLight, KeepsOneReferenceOnItsShaderUntilReplacedClearedOrDeleted)
{
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    EXPECT_EQ(LW_Light_New(nullptr, "m"), nullptr);
    LWLight* light = LW_Light_New("Sun", "SunMaterial");
    ASSERT_NE(light, nullptr);
    EXPECT_STREQ(light->GetName(), "Sun");
    EXPECT_STREQ(light->GetMaterialName(), "SunMaterial");

    LWShaderNode* a = LW_ShaderNode_Get("SunShaderA", "Light");
    LWShaderNode* b = LW_ShaderNode_Get("SunShaderB", "Light");
    ASSERT_TRUE(a && b);
    light->SetShader(a);
    // Setting the same shader again takes no second reference: the count of 2 is the one from
    // LW_ShaderNode_Get plus the light's.
    light->SetShader(a);
    EXPECT_EQ(LWTest_ShaderNodeRefs("SunShaderA"), 2);
    // The caller's reference may go first: the light's keeps the node.
    LW_ShaderNode_Release(a);
    EXPECT_EQ(LWTest_ShaderNodeRefs("SunShaderA"), 1);
    // The light held the last reference to A, so replacing it takes A to 0, while B has the
    // caller's and the light's.
    light->SetShader(b);
    EXPECT_EQ(LWTest_ShaderNodeRefs("SunShaderA"), 0);
    EXPECT_EQ(LWTest_ShaderNodeRefs("SunShaderB"), 2);
    EXPECT_EQ(light->GetShader(), b);
    light->SetShader(nullptr);
    EXPECT_EQ(LWTest_ShaderNodeRefs("SunShaderB"), 1);
    light->SetShader(b);
    // Deleting gives back the light's reference to B, from 2 to 1.
    LW_Light_Delete(light);
    EXPECT_EQ(LWTest_ShaderNodeRefs("SunShaderB"), 1);
    LW_ShaderNode_Release(b);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
    // A deleted light is not deleted again.
    LW_Light_Delete(light);
}

TEST(CoreLight, NamedSettingsTakeOnlyTheirNames)
{
    LWLight* light = LW_Light_New("L", "");
    EXPECT_STREQ(light->GetType(), "LW_LT_POINT");
    EXPECT_TRUE(light->SetType("LW_LT_INFINITE"));
    // A refused name returns false and leaves the type set before it.
    EXPECT_FALSE(light->SetType("LW_LT_SUN"));
    EXPECT_STREQ(light->GetType(), "LW_LT_INFINITE");
    EXPECT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_DISC"));
    EXPECT_FALSE(light->SetAreaGeometry(nullptr));
    EXPECT_STREQ(light->GetAreaGeometry(), "LW_LIGHTAREAGEOM_DISC");
    EXPECT_STREQ(light->GetRefractionMode(), "LW_AFFECTEDBYREFRACTIONMODE_AUTO");
    EXPECT_TRUE(light->SetRefractionMode("LW_AFFECTEDBYREFRACTIONMODE_CANCEL"));
    EXPECT_FALSE(light->SetRefractionMode("LW_AFFECTEDBYREFRACTIONMODE_NEVER"));
    EXPECT_STREQ(light->GetRefractionMode(), "LW_AFFECTEDBYREFRACTIONMODE_CANCEL");
    light->SetValueGM(6, 2.5f);
    light->SetValueGM(7, 9.0f);
    EXPECT_EQ(light->valuesGM[6], 2.5f);
    LW_Light_Delete(light);
}

TEST(CoreLight, TransformSamplesGrowWithCopiesOfTheLast)
{
    LWLight* light = LW_Light_New("L", "");
    EXPECT_EQ(light->GetNumTransformSamples(), 1);
    LWMatrix4x4 a, b;
    a.m[3][0] = 1;
    b.m[3][0] = 2;
    light->SetTransform(a, 0);
    // Index 3 grows one sample to four; samples 1 and 2 become copies of a.
    light->SetTransform(b, 3);
    ASSERT_EQ(light->GetNumTransformSamples(), 4);
    EXPECT_EQ(light->GetTransform(2).m[3][0], 1);
    EXPECT_EQ(light->GetTransform(3).m[3][0], 2);
    EXPECT_EQ(light->GetTransform(99).m[3][0], 2);
    // An index of kMaxSamples is refused and adds no sample.
    light->SetTransform(a, LWCamera::kMaxSamples);
    EXPECT_EQ(light->GetNumTransformSamples(), 4);
    // Index -1 writes the matrix to all four samples.
    light->SetTransform(b, -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(light->GetTransform(i).m[3][0], 2);
    LW_Light_Delete(light);
}

} // namespace
