// Light and shadow linking of meshes drawn by themselves: a light's first linking set decides
// which objects it lights, its second which objects cast its shadows.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Image = coretest::ImageSink;

// Seen orthographically along +z over x, y in [-4, 4] (pixel i spans x from i - 4): a floor at
// z 0 and a blocker strip over x in [-1, 1] at z -1 (pixels 3 and 4), lit by a distant light at 45
// degrees whose shadow of the strip falls on the floor over x in [0, 2], so that pixel 5 shows
// the shadowed floor and pixel 6 the floor in full light.
class LightLinking : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 8;

    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        camera = NewOrthographicCamera(kSide, kSide, float(kSide));
        ASSERT_NE(camera, nullptr);
        material = LW_Material_Get("grey");
        surface = LW_ShaderNode_Get("grey.surface", "Material");
        surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), {0.5f, 0.5f, 0.5f, 1});
        material->SetSurfaceShader(surface, true, true, 1);
        const float floor[4][3] = {{-4, -4, 0}, {-4, 4, 0}, {4, 4, 0}, {4, -4, 0}};
        const float strip[4][3] = {{-1, -4, -1}, {-1, 4, -1}, {1, 4, -1}, {1, -4, -1}};
        for (LWMesh* m : {NewPositionQuad("floor", material, floor), NewPositionQuad("blocker", material, strip)}) {
            meshes.push_back(m);
            scene->AddMesh(m);
        }
        light = NewShadowingSun45("sun");
        ASSERT_NE(light, nullptr);
        scene->AddLight(light);
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 1);
        options->SetBool("ProgressiveRenderingEnabled", false);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        light->SetTraceSet(0, nullptr);
        light->SetTraceSet(1, nullptr);
        for (LWTraceSet* set : sets)
            LW_TraceSet_Delete(set);
        LW_Scene_Delete(scene);
        LW_Light_Delete(light);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        LW_Material_Release(material);
        LW_ShaderNode_Release(surface);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }
    LWTraceSet* Set(bool inclusive, const char* name)
    {
        LWTraceSet* set = LW_TraceSet_New();
        sets.push_back(set);
        set->SetInclusive(inclusive);
        set->AddObjectName(name);
        return set;
    }
    void Render(Image& main)
    {
        RenderMainInto(camera, scene, main);
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWLight* light = nullptr;
    LWMaterial* material = nullptr;
    LWShaderNode* surface = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWTraceSet*> sets;
};

TEST_F(LightLinking, TheSecondSetDecidesWhoCastsTheShadowsTheFirstWhoIsLit)
{
    struct Case {
        const char* what;
        int which;          // the light's linking set the case fills
        bool inclusive;
        const char* name;
        bool floorLit, shadowed, blockerLit;
    };
    const Case cases[] = {
        {"no linking: the blocker's shadow on the floor", -1, true, "", true, true, true},
        {"shadows without the blocker", 1, false, "blocker", true, false, true},
        {"shadows of the floor alone", 1, true, "floor", true, false, true},
        {"shadows of the blocker alone", 1, true, "blocker", true, true, true},
        {"the floor left out of the light", 0, false, "floor", false, false, true},
        {"the blocker alone lit", 0, true, "blocker", false, false, true},
        {"the floor alone lit", 0, true, "floor", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        light->SetTraceSet(0, nullptr);
        light->SetTraceSet(1, nullptr);
        if (c.which >= 0)
            light->SetTraceSet(c.which, Set(c.inclusive, c.name));
        Image main(kSide, kSide, 4);
        ASSERT_NO_FATAL_FAILURE(Render(main));
        const float lit = main.At(6, 4, 0), underStrip = main.At(5, 4, 0), blocker = main.At(3, 4, 0);
        if (c.floorLit) {
            EXPECT_GT(lit, 0.05f);
            EXPECT_NEAR(underStrip, c.shadowed ? 0.0f : lit, 1e-5f);
        } else {
            EXPECT_EQ(lit, 0.0f);
            EXPECT_EQ(underStrip, 0.0f);
        }
        // The blocker faces the light as the floor does: lit, it shows what the lit floor shows.
        if (c.blockerLit && c.floorLit) {
            EXPECT_NEAR(blocker, lit, 1e-5f);
        } else if (c.blockerLit) {
            EXPECT_GT(blocker, 0.05f);
        } else {
            EXPECT_EQ(blocker, 0.0f);
        }
    }
}

} // namespace
