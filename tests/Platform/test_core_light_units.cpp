// Light units: a light whose intensity is given in watts, candela, lumens, lux or nits lights a
// floor as the light of the equivalent intensity in the core's own units does, and as the
// photometric closed forms say.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979323846f;

// The light a floor at z 0 facing -z gets from lights at z < 0, with shadows off.
class LightUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        scene = LW_Scene_New();
        camera = NewOrthographicCamera(4, 4, 4.0f);
        ASSERT_NE(camera, nullptr);
        // Something to trace: the floor.
        material = LW_Material_Get("grey");
        const float floor[4][3] = {{-50, -50, 0}, {-50, 50, 0}, {50, 50, 0}, {50, -50, 0}};
        mesh = NewPositionQuad("floor", material, floor);
        scene->AddMesh(mesh);
    }
    void TearDown() override
    {
        LW_Scene_Delete(scene);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    struct Spec {
        const char* type;       // LW_LT_...
        const char* area = "";  // area geometry
        bool twoSided = false;
        bool normalized = false; // the intensity spread over the area
    };
    // A light 2 above the floor facing it, of that intensity in those units.
    LWLight* Light(const Spec& spec, float intensity, int units, float lumensPerWatt = 683.0f)
    {
        const std::string name = "light" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType(spec.type));
        LWMatrix4x4 place;
        place.m[3][2] = -2.0f;
        light->SetTransform(place, -1);
        if (*spec.area) {
            EXPECT_TRUE(light->SetAreaGeometry(spec.area));
            light->SetAreaSize(2, 2, 1);
            light->SetValueC(spec.twoSided);
            light->SetValueB(spec.normalized);
        }
        if (std::string(spec.type) == "LW_LT_SPOT")
            light->SetConeAngle(60.0f);
        LWShaderNode* s = LW_ShaderNode_Get((name + ".shader").c_str(), "Light");
        s->SetParameterBool(s->GetParameterIndex("shadow"), false);
        s->SetParameterFloat(s->GetParameterIndex("intensity"), intensity);
        s->SetParameterInt(s->GetParameterIndex("unitsType"), units);
        s->SetParameterFloat(s->GetParameterIndex("lumensperwatt"), lumensPerWatt);
        light->SetShader(s);
        LW_ShaderNode_Release(s);
        scene->AddLight(light);
        return light;
    }
    // The mean light of the one enabled light at floor point (x, 0).
    float At(LWLight* only, float x)
    {
        for (LWLight* l : lights)
            l->SetEnabled(l == only);
        return LWTest_DirectLightMean(*camera, *scene, {x, 0, 0}, {0, 0, -1}, 4000).x;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    LWMesh* mesh = nullptr;
    std::vector<LWLight*> lights;
};

TEST_F(LightUnits, EachUnitLightsTheFloorAsItsEquivalentInTheCoresOwn)
{
    const Spec point{"LW_LT_POINT"}, spot{"LW_LT_SPOT"}, distant{"LW_LT_INFINITE"};
    const Spec rect{"LW_LT_AREA", "LW_LIGHTAREAGEOM_RECTANGLE"};
    const Spec both{"LW_LT_AREA", "LW_LIGHTAREAGEOM_RECTANGLE", true};
    const Spec spread{"LW_LT_AREA", "LW_LIGHTAREAGEOM_RECTANGLE", false, true};
    const Spec disc{"LW_LT_AREA", "LW_LIGHTAREAGEOM_DISC"};
    const float area = 4.0f, discArea = 4 * kPi; // a square of side 2, a disc of radius 2
    struct Case {
        const char* what;
        Spec spec;
        int units;
        float value, lumensPerWatt, equivalent; // the intensity in the core's own units
    };
    const Case cases[] = {
        {"point, lumens over the sphere", point, 3, 1000, 683, 1000 / 683.0f / (4 * kPi)},
        {"point, electrical watts at 100 lm/W", point, 1, 10, 100, 10 * 100 / 683.0f / (4 * kPi)},
        {"point, candela", point, 2, 50, 683, 50 / 683.0f},
        {"point, lux at unit distance", point, 4, 20, 683, 20 / 683.0f},
        {"spot, lumens over the sphere", spot, 3, 1000, 683, 1000 / 683.0f / (4 * kPi)},
        {"distant, lux", distant, 4, 683, 683, 1.0f},
        {"distant, watts a square unit", distant, 1, 3, 683, 3.0f},
        {"rectangle, watts", rect, 1, 100, 683, 100 / (kPi * area)},
        {"two-sided rectangle, lumens", both, 3, 2000, 683, 2000 / 683.0f / (2 * kPi * area)},
        {"rectangle spread over its area, lumens", spread, 3, 2000, 683, 2000 / 683.0f / (kPi * area) * area},
        {"rectangle, candela on its axis", rect, 2, 300, 683, 300 / 683.0f / area},
        {"rectangle, lux of exitance", rect, 4, 500, 683, 500 / 683.0f / kPi},
        {"rectangle, nits", rect, 5, 683, 683, 1.0f},
        {"disc, lumens", disc, 3, 1000, 683, 1000 / 683.0f / (kPi * discArea)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LWLight* units = Light(c.spec, c.value, c.units, c.lumensPerWatt);
        // The spread form divides its own intensity by its area as well.
        LWLight* own = Light(c.spec, c.equivalent, 0);
        for (float x : {0.0f, 1.5f}) {
            const float want = At(own, x);
            ASSERT_GT(want, 0.0f);
            EXPECT_NEAR(At(units, x), want, 0.01f * want) << "at x " << x;
        }
    }
}

// Against the closed forms: 1000 lumens from a point 2 above the floor give 1000 / (4 pi) / 4
// lux below it, 1/683 of that in watts; 100 lux of a distant light along the normal give 100.
TEST_F(LightUnits, PhotometricLightMatchesTheClosedForms)
{
    LWLight* bulb = Light({"LW_LT_POINT"}, 1000, 3);
    EXPECT_NEAR(At(bulb, 0), 1000 / (4 * kPi) / 4 / 683, 1e-3f * 1000 / (4 * kPi) / 4 / 683);
    const float d = std::sqrt(5.0f); // to (1, 0): the cosine 2 / d over d squared
    EXPECT_NEAR(At(bulb, 1), 1000 / (4 * kPi) * (2 / d) / (d * d) / 683, 1e-3f * 1000 / (4 * kPi) / 683);
    LWLight* sky = Light({"LW_LT_INFINITE"}, 100, 4);
    EXPECT_NEAR(At(sky, 0), 100 / 683.0f, 1e-5f);
}

// Units the core does not know, or that do not apply to the light, are named once a render and
// the intensity is taken as it is.
TEST_F(LightUnits, UnitsThatDoNotApplyAreNamed)
{
    struct Lines final : LWLogSink {
        void Output(int level, const char* text) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (level == LW_LOG_WARNING && std::string(text).find("light units") != std::string::npos)
                lines.emplace_back(text);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    } log;
    LW_Log_AddSink(&log);
    LWLight* nits = Light({"LW_LT_POINT"}, 2, 5);
    LWLight* unknown = Light({"LW_LT_INFINITE"}, 2, 9);
    const float point = At(nits, 0), distant = At(unknown, 0);
    LW_Log_RemoveSink(&log);
    EXPECT_NEAR(point, 2.0f / 4.0f, 1e-4f);
    EXPECT_NEAR(distant, 2.0f, 1e-5f);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("light units 5 (nits) do not apply to a point-like light"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[1].find("light units 9 are not known"), std::string::npos) << log.lines[1];
}

} // namespace
