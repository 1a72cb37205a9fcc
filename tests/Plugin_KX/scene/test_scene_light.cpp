// Light items: light objects translated into core lights and shaders against the recording core,
// when an update translates again, placement and light linking.
#include "test_scene_update_support.h"

#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "SceneLight.h"
#include "base/Registration.h"

#include <kx/scene.h>
#include <kxhost/plugindata.h>
#include <lw/lwlight.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

class SceneLightTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterModuleType(PluginKind::Object, ID_LIGHT_OBJECT, &AllocatePluginData<LightObject>, "Olwlight",
                           LIGHT_OBJECT_DISK_LEVEL);
        frame.sceneScale.scale = 1.0;
        ctx.frame = &frame;
    }
    void TearDown() override
    {
        for (SceneItem*& item : made)
            DestroySceneItem(item);
        SceneUpdateFixture::TearDown();
    }

    HostObject* AddLamp(Int32 type, const std::string& name = "Lamp")
    {
        HostObject* o = AddObject(ID_LIGHT_OBJECT, name);
        o->GetDataInstance()->SetInt32(LIGHT_TYPE, type);
        return o;
    }
    TrackedObject* TrackLamp(HostObject* lamp, const std::string& key = "doc:Lamp")
    {
        TrackedObject* t = Track(ITEM_LIGHT, {lamp}, key);
        t->uniqueName = key + "@1";
        return t;
    }
    // An item bound to the tracked light and updated once, outside the Scene.
    SceneLight* MakeLight(TrackedObject* tracked)
    {
        SceneItem* item = CreateSceneLight(ITEM_LIGHT);
        made.push_back(item);
        auto* light = dynamic_cast<SceneLight*>(item);
        EXPECT_TRUE(light && light->Attach(*tracked));
        return light;
    }
    static float Float(const LWShaderNode* shader, const char* name)
    {
        float v = -1.0f;
        EXPECT_TRUE(shader->GetParameterFloat(shader->GetParameterIndex(name), v)) << name;
        return v;
    }
    static int32_t Int(const LWShaderNode* shader, const char* name)
    {
        int32_t v = -1;
        EXPECT_TRUE(shader->GetParameterInt(shader->GetParameterIndex(name), v)) << name;
        return v;
    }
    static bool Bool(const LWShaderNode* shader, const char* name)
    {
        bool v = false;
        EXPECT_TRUE(shader->GetParameterBool(shader->GetParameterIndex(name), v)) << name;
        return v;
    }

    SceneUpdateContext ctx;
    std::vector<SceneItem*> made;
};

TEST_F(SceneLightTest, LightObjectsBecomeCoreLightsByTypeAndShape)
{
    struct Case {
        const char* what;
        Int32 type;
        std::function<void(BaseContainer&)> set;
        std::function<void(const SceneLight&, const LWLight&, const LWShaderNode&)> check;
    };
    const double S = 2.0;
    const std::vector<Case> cases = {
        {"infinite", LIGHTTYPE_INFINITE, [](BaseContainer& c) { c.SetBool(11013, true); },
         [](const SceneLight&, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetType(), "LW_LT_INFINITE");
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
             EXPECT_FALSE(l.valueC);
             EXPECT_FALSE(l.surface);
         }},
        {"point, decay 2: falloff follows the export scale", LIGHTTYPE_POINT,
         [](BaseContainer& c) {
             c.SetInt32(LIGHT_DECAY_TYPE, 2);
             c.SetFloat(LIGHT_FALLOFF_START, 10.0);
             c.SetFloat(LIGHT_FALLOFF_STOP, 30.0);
             c.SetFloat(LIGHT_INTENSITY, 7.0);
         },
         [S](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_POINT");
             EXPECT_FLOAT_EQ(Float(&s, "falloffStart"), float(10.0 * S));
             EXPECT_FLOAT_EQ(Float(&s, "falloffStop"), float(30.0 * S));
             EXPECT_EQ(Int(&s, "decayType"), 2);
             EXPECT_FLOAT_EQ(Float(&s, "intensity"), 7.0f);
             EXPECT_FLOAT_EQ(Float(&s, "sceneScaleIntensityCompensation"), 1.0f);
         }},
        {"point, decay 1: falloff kept", LIGHTTYPE_POINT,
         [](BaseContainer& c) {
             c.SetInt32(LIGHT_DECAY_TYPE, 1);
             c.SetFloat(LIGHT_FALLOFF_STOP, 30.0);
         },
         [](const SceneLight&, const LWLight&, const LWShaderNode& s) {
             EXPECT_FLOAT_EQ(Float(&s, "falloffStop"), 30.0f);
         }},
        {"spot: angles in degrees", LIGHTTYPE_SPOT,
         [](BaseContainer& c) {
             c.SetFloat(11019, 0.5);
             c.SetFloat(11020, 0.25);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_SPOT");
             EXPECT_NEAR(l.coneAngle, 28.64789, 1e-4);
             EXPECT_NEAR(Float(&s, "spotConeFalloffAngle"), 14.323945, 1e-4);
         }},
        {"area rectangle", LIGHTTYPE_AREA,
         [](BaseContainer& c) {
             c.SetInt32(LIGHT_AREA_SHAPE, 0);
             c.SetFloat(11016, 3.0);
             c.SetFloat(11017, 4.0);
             c.SetFloat(11023, 0.5);
             c.SetBool(11013, true);
             c.SetBool(11014, true);
             c.SetInt32(LIGHT_AREA_COUNT, 0x10005);
         },
         [S](const SceneLight&, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetType(), "LW_LT_AREA");
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_RECTANGLE");
             EXPECT_TRUE(l.surface);
             EXPECT_FLOAT_EQ(l.areaSize.x, float(3.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.y, float(4.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.z, 1.0f);
             EXPECT_FLOAT_EQ(l.valueE, 0.5f);
             EXPECT_TRUE(l.valueB);
             EXPECT_TRUE(l.valueC);
             EXPECT_EQ(l.valueD, 5u) << "16 bits";
         }},
        {"area disc scales the shape matrix", LIGHTTYPE_AREA,
         [](BaseContainer& c) {
             c.SetInt32(LIGHT_AREA_SHAPE, 1);
             c.SetFloat(11016, 3.0);
             c.SetFloat(11017, 4.0);
         },
         [S](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_DISC");
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v1.x, 3.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v2.y, 4.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v3.z, 1.0);
             EXPECT_FLOAT_EQ(l.areaSize.x, 1.0f);
         }},
        {"area shape 5: a surface without geometry", LIGHTTYPE_AREA,
         [](BaseContainer& c) { c.SetInt32(LIGHT_AREA_SHAPE, 5); },
         [](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
             EXPECT_TRUE(l.surface);
             EXPECT_FALSE(item.meshLight);
         }},
        {"area mesh shape waits for its mesh", LIGHTTYPE_AREA,
         [](BaseContainer& c) { c.SetInt32(LIGHT_AREA_SHAPE, 4); },
         [](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
             EXPECT_FALSE(l.surface);
             EXPECT_TRUE(item.meshLight);
         }},
        {"sun", LIGHTTYPE_SUN, [](BaseContainer& c) { c.SetFloat(15002, 3.0); },
         [](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_INFINITE");
             EXPECT_STREQ(s.GetClassName(), "PhysicalSun");
             EXPECT_FLOAT_EQ(Float(&s, "sun_disk_scale"), 3.0f);
         }},
        {"common block", LIGHTTYPE_POINT,
         [](BaseContainer& c) {
             c.SetBool(LIGHT_SHADOW, false);
             c.SetInt32(LIGHT_REFRACTION_MODE, 2);
             c.SetString(10027, HostString("Key"));
             c.SetBool(LIGHT_SWITCH_16000, false);
             c.SetFloat(10007, 0.25);
             c.SetFloat(10031, 0.75);
             c.SetBool(LIGHT_EMISSION1_ON, true);
             c.SetFloat(10015, 0.5);
             c.SetInt32(10016, 40);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_FALSE(Bool(&s, "shadow"));
             EXPECT_STREQ(l.GetRefractionMode(), "LW_AFFECTEDBYREFRACTIONMODE_ALWAYS");
             EXPECT_STREQ(l.lightGroup.c_str(), "Key");
             EXPECT_FALSE(l.valueX);
             EXPECT_FLOAT_EQ(l.valuesGM[3], 0.25f) << "J";
             EXPECT_FLOAT_EQ(l.valuesGM[6], 0.75f) << "M";
             EXPECT_TRUE(l.valueQ);
             EXPECT_FLOAT_EQ(l.valueR, 0.5f);
             EXPECT_EQ(l.valueS, 40u);
             EXPECT_FALSE(l.valueB) << "only area lights";
         }},
    };

    frame.sceneScale.scale = S;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* lamp = AddLamp(c.type, "Lamp" + std::to_string(i));
        c.set(*lamp->GetDataInstance());
        TrackedObject* tracked = TrackLamp(lamp, "doc:Lamp" + std::to_string(i));
        tracked->worldMatrix.off = Vector(10, 20, 30);
        SceneLight* light = MakeLight(tracked);
        ASSERT_TRUE(light->Update(tracked, ctx, false));
        light->UpdateSamples(tracked, ctx, 0);
        ASSERT_TRUE(light->coreLight && light->ownShader);
        EXPECT_STREQ(light->coreLight->GetName(), tracked->uniqueName.c_str());
        EXPECT_EQ(light->coreLight->GetShader(), light->ownShader);
        c.check(*light, *light->coreLight, *light->ownShader);
        // Placement: the offset at the export scale.
        const LWMatrix4x4 m = light->coreLight->GetTransform(0);
        EXPECT_FLOAT_EQ(m.m[3][0], float(10 * S));
        EXPECT_FLOAT_EQ(m.m[3][2], float(30 * S));
    }
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

TEST_F(SceneLightTest, TypesWithoutTranslationLeaveNoCoreLightAndFail)
{
    TrackedObject* tracked = TrackLamp(AddLamp(LIGHTTYPE_POINT));
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    ASSERT_NE(light->coreLight, nullptr);

    tracked->Leaf()->GetDataInstance()->SetInt32(LIGHT_TYPE, 9);
    tracked->Leaf()->SetDirty(DIRTYFLAGS_DATA);
    EXPECT_FALSE(light->Update(tracked, ctx, false));
    EXPECT_EQ(light->coreLight, nullptr);
    EXPECT_EQ(light->ownShader, nullptr);
    EXPECT_EQ(CountLines("Light 'doc:Lamp@1': Unsupported Light Type 9", LW_LOG_ERROR), 1u);
    // Not stored as translated: the next update tries again.
    EXPECT_FALSE(light->Update(tracked, ctx, false));
    EXPECT_EQ(CountLines("Unsupported Light Type 9"), 2u);
}

TEST_F(SceneLightTest, ChangingTypeRemakesTheCoreObjectsOfTheNewClass)
{
    TrackedObject* tracked = TrackLamp(AddLamp(LIGHTTYPE_POINT));
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    ASSERT_TRUE(light->ownShader);
    EXPECT_STREQ(light->ownShader->GetName(), "doc:Lamp@1.Shader.Light");
    EXPECT_STREQ(light->coreLight->GetMaterialName(), "doc:Lamp@1.Material");

    tracked->Leaf()->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_SUN);
    ASSERT_TRUE(light->Update(tracked, ctx, true));
    EXPECT_STREQ(light->ownShader->GetName(), "doc:Lamp@1.Shader.PhysicalSun");
    EXPECT_EQ(light->coreLight->GetShader(), light->ownShader);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 1) << "the point light's shader was given back";
}

// The skip rule, observed through a core value the translation writes: a stamp that survives
// an update shows that the light was not translated again.
TEST_F(SceneLightTest, UnchangedLightsAreNotTranslatedAgain)
{
    HostObject* lamp = AddLamp(LIGHTTYPE_POINT);
    lamp->GetDataInstance()->SetBool(LIGHT_TINT_WITH_DISPLAY_COLOR, true);
    TrackedObject* tracked = TrackLamp(lamp);
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    ASSERT_TRUE(light->coreLight);
    constexpr float kStamp = -5.0f; // value K, never the light object's

    struct Step {
        const char* what;
        std::function<void()> change;
        bool force;
        bool translated;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, false, false},
        {"forced", [] {}, true, true},
        {"tint changed", [&] { tracked->colour[1] = 0.5f; }, false, true},
        {"same tint again", [] {}, false, false},
        {"document time changed without an animated texture", [&] { frame.time = HostTime{5, 30}; }, false, false},
        {"object changed", [&] { lamp->SetDirty(DIRTYFLAGS_DATA); }, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        light->coreLight->SetValueGM(4, kStamp);
        ASSERT_TRUE(light->Update(tracked, ctx, s.force));
        EXPECT_EQ(light->coreLight->valuesGM[4] != kStamp, s.translated);
    }
    LWVector4 colour;
    ASSERT_TRUE(light->ownShader->GetParameterFloat4(light->ownShader->GetParameterIndex("color"), colour));
    const LWVector4 expected = frame.colorConverter.ToRenderRGBA(Vector(1.0, 0.5, 1.0), 1.0);
    EXPECT_FLOAT_EQ(colour.y, expected.y) << "the instance colour tints the light";

    // Skipped updates still follow the render's transform blur.
    frame.motion.transformSteps = 3;
    light->coreLight->SetValueGM(4, kStamp);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    EXPECT_EQ(light->coreLight->valuesGM[4], kStamp);
    EXPECT_TRUE(light->coreLight->GetMotionBlur());
    EXPECT_EQ(light->transformSamples.SampleCount(), 3);
}

TEST_F(SceneLightTest, LinkingListsAndModes)
{
    HostObject* cube = AddObject(5100, "Cube");
    TrackedObject* cubeRecord = Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    cubeRecord->uniqueName = "doc:Cube@7";
    frame.objectSets[ITEM_MESH_INSTANCE].erase("doc:Cube"); // listed by name, not made an item
    TrackedObjectMap meshes{{"doc:Cube", cubeRecord}};

    struct Case {
        const char* what;
        bool exclude; // 10021
        bool listCube;
        bool enabled;
        size_t names;
        UInt32 flags = ObjectListData::kAllFlags; // the cube's entry switches
    };
    const Case cases[] = {
        {"include mode, empty lists: off", false, false, false, 0},
        {"exclude mode, empty lists: on", true, false, true, 0},
        {"include mode with the cube", false, true, true, 1},
        {"exclude mode with the cube", true, true, true, 1},
        {"the cube's entry in the first list only", false, true, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostObject* lamp = AddLamp(LIGHTTYPE_POINT, std::string("Lamp ") + c.what);
        BaseContainer& data = *lamp->GetDataInstance();
        data.SetBool(10021, c.exclude);
        std::vector<HostLink> links;
        if (c.listCube)
            links.emplace_back(cube->GetMarker());
        data.Set(10022, HostVariant(std::make_shared<const ObjectListData>(std::move(links), std::vector<UInt32>{c.flags})));
        TrackedObject* tracked = TrackLamp(lamp, std::string("doc:") + c.what);
        SceneLight* light = MakeLight(tracked);
        ASSERT_TRUE(light->Update(tracked, ctx, false));
        frame.objectSets[ITEM_MESH_INSTANCE] = meshes;
        light->UpdateSamples(tracked, ctx, 0);
        frame.objectSets[ITEM_MESH_INSTANCE].clear();
        EXPECT_EQ(light->coreLight->IsEnabled(), c.enabled);
        LWTraceSet* first = light->coreLight->GetTraceSet(0);
        LWTraceSet* second = light->coreLight->GetTraceSet(1);
        if (c.names == 0) {
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(second, nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(second != nullptr, (c.flags & 2) != 0) << "the entry's second-list switch";
        EXPECT_EQ(first, light->GetFirstTraceSet());
        ASSERT_EQ(first->GetObjectNames().size(), c.names);
        EXPECT_STREQ(first->GetObjectNames()[0].c_str(), "doc:Cube@7");
        EXPECT_EQ(first->IsInclusive(), !c.exclude);
    }
}

TEST_F(SceneLightTest, TrackedLightObjectsGetItemsThatTheSceneRegisters)
{
    SetSceneItemFactory(ITEM_LIGHT, &CreateSceneLight);
    HostObject* lamp = AddLamp(LIGHTTYPE_SPOT);
    TrackLamp(lamp);
    RunFrame();
    auto* light = Item<SceneLight>(ITEM_LIGHT, "doc:Lamp");
    ASSERT_TRUE(light && light->coreLight);
    ASSERT_EQ(scene.coreScene->GetLightCount(), 1);
    EXPECT_EQ(scene.coreScene->GetLight(0), light->coreLight);
    EXPECT_STREQ(light->coreLight->GetType(), "LW_LT_SPOT");
}

TEST_F(SceneLightTest, ShaderNodeParameterOfAMissingNameIsSkipped)
{
    LWShaderNode* node = LW_ShaderNode_Get("probe", "Light");
    ASSERT_NE(node, nullptr);
    LWTest_ClearShaderErrors();
    SetShaderNodeParameter(node, "no such parameter", 3);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
    EXPECT_EQ(CountLines("no parameter"), 0u);
    SetShaderNodeParameter(node, "decayType", 2);
    EXPECT_EQ(Int(node, "decayType"), 2);
    LW_ShaderNode_Release(node);
}

TEST(LightShape, AreaAndScalability)
{
    const double pi = 3.14159265358979323846;
    struct Case {
        Int32 shape;
        Vector size;
        double area;
    };
    const Case cases[] = {
        {0, Vector(2, 3, 9), 6.0},
        {1, Vector(2, 4, 9), pi * 1.0 * 2.0},
        {2, Vector(2, 2, 2), 4.0 * pi},          // the unit sphere exactly
        {2, Vector(0, 0, 0), 1.0},
        {3, Vector(2, 2, 5), 2.0 * pi * 5.0},    // radius 1
        {3, Vector(0, 0, 5), 1.0},
        {4, Vector(2, 3, 4), 1.0},
        {-1, Vector(2, 3, 4), 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LightShapeArea(c.shape, c.size), c.area, 1e-9) << c.shape << " " << c.size.x;

    for (Int32 type = -1; type <= 8; ++type) {
        const bool scalable = type >= 0 && type <= 6 && type != LIGHTTYPE_DOME;
        EXPECT_EQ(IsLightShapeScalable(type, false), scalable) << type;
        EXPECT_FALSE(IsLightShapeScalable(type, true)) << type;
    }
}

} // namespace
