// Light items: light objects translated into core lights and shaders against the recording core,
// when an update translates again, placement and light linking.
#include "test_scene_update_support.h"

#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "SceneLight.h"
#include "SceneMaterial.h"
#include "base/LWFile.h"
#include "support/LWFileType.h"
#include "base/Registration.h"

#include <kx/scene.h>
#include <kxhost/plugindata.h>
#include <lw/lwlight.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>
#include <lw/lwtexture.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kxhost;

namespace {

// A test adds a lamp, fills its container, tracks it and gets an item from MakeLight, then calls
// Update and, where placement or linking matters, UpdateSamples. The results are read from the
// item's coreLight and ownShader by the static helpers. ctx points at the fixture's frame, so a
// change to the frame counts for the next update. Two tests let the Scene make the items through
// RunFrame instead.
class SceneLightTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterModuleType(PluginKind::Object, ID_LIGHT_OBJECT, &AllocatePluginData<LightObject>, "Olwlight",
                           LIGHT_OBJECT_DISK_LEVEL);
        RegisterLWFileType();
        // A scale of 1 leaves lengths as entered; tests about scaling set another value before
        // they update.
        frame.sceneScale.scale = 1.0;
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        ctx.frame = &frame;
        // The process id in the name keeps test processes that run side by side out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() / ("lw-scene-light-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        // The order counts: the items go first, then the translated materials, and only then are
        // live textures counted, so a texture still held by either is reported. The directory and
        // the base fixture follow.
        for (SceneItem*& item : made)
            DestroySceneItem(item);
        for (auto& entry : infos)
            DestroyMaterialInfo(entry.second);
        EXPECT_EQ(LWTest_LiveTextureCount(), 0);
        std::filesystem::remove_all(dir);
        SceneUpdateFixture::TearDown();
    }

    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        // The temporary stream is closed at the end of the statement, so the file is completely
        // written before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A 4 x 2 Radiance image of one grey value (flat scanlines): value = m / 256 * 2^(e - 128).
    std::string WriteGreyHdr(const std::string& name, unsigned char mantissa, unsigned char exponent)
    {
        // The size line announces two rows of four pixels, hence eight in the loop. Equal
        // mantissas make grey: 128 with exponent 129 is 128 / 256 * 2 = 1, and with exponent 130
        // it is 2.
        std::string bytes = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 4\n";
        for (int i = 0; i < 8; ++i)
            bytes += std::string{char(mantissa), char(mantissa), char(mantissa), char(exponent)};
        return WriteFile(name, bytes);
    }
    // Lit 0 to 20 degrees from the nadir, dark beyond 30.
    std::string WriteNarrowIes()
    {
        // The vertical angles 0, 20, 30 and 90 go with the intensities 500, 500, 0 and 0, so the
        // light fades out between 20 and 30 degrees. A single horizontal angle makes the profile
        // the same all round.
        return WriteFile("narrow.ies", "IESNA:LM-63-2002\n[TEST] narrow\nTILT=NONE\n"
                                       "1 1000 1 4 1 1 2 0 0 0\n1 1 100\n0 20 30 90\n0\n500 500 0 0\n");
    }
    static void SetFile(BaseContainer& data, Int32 id, const std::string& path, Int32 animation = 0)
    {
        LWFile file;
        file.path = HostString(path.c_str());
        file.animation = animation;
        // The file travels as custom data of LWFILE_DATATYPE, the type that SetUp registers. A
        // non-zero animation value marks it as an image sequence.
        data.Set(id, kx::MakeCustomDataVariant(LWFILE_DATATYPE, file));
    }
    static LWTexture* Texture(const LWShaderNode* shader, const char* name)
    {
        // A parameter that exists without a bound texture reads successfully as null, so null here
        // means no texture, while an unknown name also fails the expectation.
        LWTexture* t = nullptr;
        EXPECT_TRUE(shader->GetParameterTexture(shader->GetParameterIndex(name), t)) << name;
        return t;
    }
    // The node linked into the parameter, or null.
    static LWShaderNode* Source(const LWShaderNode* shader, const char* name, std::string* output = nullptr)
    {
        // An unlinked parameter is an ordinary answer and gives null without a test failure, since
        // several tests check that a link has gone away. The output name is filled in only when
        // there is a link.
        LWShaderNode* source = nullptr;
        LWString out;
        if (!shader->GetParameterNode(shader->GetParameterIndex(name), source, out))
            return nullptr;
        if (output)
            *output = out.c_str();
        return source;
    }
    static LWVector4 Colour(const LWShaderNode* shader, const char* name)
    {
        // The value starts at -1, so a read that fails is not mistaken for black. Float and Int
        // below do the same.
        LWVector4 v{-1, -1, -1, -1};
        EXPECT_TRUE(shader->GetParameterFloat4(shader->GetParameterIndex(name), v)) << name;
        return v;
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
        // The unique name differs from the key on purpose, so that a test can tell which of the
        // two ends up in a core name or a log line.
        t->uniqueName = key + "@1";
        return t;
    }
    // An item bound to the tracked light and updated once, outside the Scene.
    SceneLight* MakeLight(TrackedObject* tracked)
    {
        // The item is put on the list before it is checked, so TearDown destroys it whatever the
        // outcome. Attach only binds it to the record; the first Update is left to the test.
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
    MaterialInfoMap infos; // the translated materials ctx hands the lights
    std::filesystem::path dir;
};

// Every case fills the container of a fresh lamp, and its check then looks at the item, the core
// light and the shader. The export scale is 2 throughout, so a length that is scaled cannot be
// confused with one that is not.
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
             // Entry 11013 is switched on as in the rectangle case below, yet valueC stays off,
             // because an infinite light has no use for it.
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
             // With decay type 2 the falloff distances are scaled, 10 to 20 and 30 to 60, while
             // the intensity of 7 passes through. The next case shows that decay type 1 keeps its
             // 30 even at scale 2.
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
             // The container holds radians and the core takes degrees: 0.5 becomes 28.64789 and
             // 0.25 becomes 14.323945.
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
             // The rectangle gives its size straight to the core, 3 * 2 = 6 by 4 * 2 = 8. Its
             // depth stays 1.
             EXPECT_FLOAT_EQ(l.areaSize.x, float(3.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.y, float(4.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.z, 1.0f);
             EXPECT_FLOAT_EQ(l.valueE, 0.5f);
             EXPECT_TRUE(l.valueB);
             EXPECT_TRUE(l.valueC);
             // The count is cut to its low 16 bits, so 0x10005 arrives as 5.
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
             // A disc carries its size in the item's shape matrix as half extents, 3 * 2 / 2 = 3
             // and 4 * 2 / 2 = 4. The core's area size stays 1, so the size is not applied a
             // second time.
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v1.x, 3.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v2.y, 4.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v3.z, 1.0);
             EXPECT_FLOAT_EQ(l.areaSize.x, 1.0f);
         }},
        {"area shape 5: a surface without geometry", LIGHTTYPE_AREA,
         [](BaseContainer& c) { c.SetInt32(LIGHT_AREA_SHAPE, 5); },
         [](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             // Shapes 5 and 4 both reach the core without an area geometry. Shape 5 counts as a
             // surface at once, whereas shape 4 in the next case sets meshLight and has no surface
             // yet.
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
             // The sun shares the core type of the infinite light; what tells them apart is the
             // class of the shader.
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
             // The array holds the values lettered from G on, so index 3 is J and index 6 is M.
             // The stamp used in a later test sits at index 4, which is K.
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
        // Each case has its own object name and key, so the core objects of earlier lights, which
        // live until TearDown, do not clash with it.
        HostObject* lamp = AddLamp(c.type, "Lamp" + std::to_string(i));
        c.set(*lamp->GetDataInstance());
        TrackedObject* tracked = TrackLamp(lamp, "doc:Lamp" + std::to_string(i));
        tracked->worldMatrix.off = Vector(10, 20, 30);
        SceneLight* light = MakeLight(tracked);
        ASSERT_TRUE(light->Update(tracked, ctx, false));
        light->UpdateSamples(tracked, ctx, 0);
        ASSERT_TRUE(light->coreLight && light->ownShader);
        EXPECT_EQ(light->coreLight->GetName(), tracked->uniqueName);
        EXPECT_EQ(light->coreLight->GetShader(), light->ownShader);
        c.check(*light, *light->coreLight, *light->ownShader);
        // Placement: the offset at the export scale.
        const LWMatrix4x4 m = light->coreLight->GetTransform(0);
        // The offset stands in the last row of the core matrix and is scaled like any length: 10
        // becomes 20 and 30 becomes 60.
        EXPECT_FLOAT_EQ(m.m[3][0], float(10 * S));
        EXPECT_FLOAT_EQ(m.m[3][2], float(30 * S));
    }
    // Checked once after all cases: setting a parameter that a shader class does not know would
    // leave an error here.
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

TEST_F(SceneLightTest, TypesWithoutTranslationLeaveNoCoreLightAndFail)
{
    TrackedObject* tracked = TrackLamp(AddLamp(LIGHTTYPE_POINT));
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    ASSERT_NE(light->coreLight, nullptr);

    tracked->Leaf()->GetDataInstance()->SetInt32(LIGHT_TYPE, 9);
    // Marks the lamp as changed. An update that is not forced skips a light it sees as unchanged,
    // so the new type would otherwise not be looked at.
    tracked->Leaf()->SetDirty(DIRTYFLAGS_DATA);
    // A failed translation also drops the core light and shader made by the update before, so a
    // light of the old type is not left burning.
    EXPECT_FALSE(light->Update(tracked, ctx, false));
    EXPECT_EQ(light->coreLight, nullptr);
    EXPECT_EQ(light->ownShader, nullptr);
    EXPECT_EQ(CountLines("Light 'doc:Lamp@1': Unsupported Light Type 9", LW_LOG_ERROR), 1u);
    // Not stored as translated: the next update tries again.
    EXPECT_FALSE(light->Update(tracked, ctx, false));
    // The lamp has not changed since the last attempt and the update is not forced. The second
    // error line proves that a failure is not remembered as a finished translation.
    EXPECT_EQ(CountLines("Unsupported Light Type 9"), 2u);
}

TEST_F(SceneLightTest, ChangingTypeRemakesTheCoreObjectsOfTheNewClass)
{
    TrackedObject* tracked = TrackLamp(AddLamp(LIGHTTYPE_POINT));
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    ASSERT_TRUE(light->ownShader);
    // Item names are the path name followed by the unique name.
    EXPECT_STREQ(light->ownShader->GetName(), "doc:Lamp@1.Shader.Light");
    EXPECT_STREQ(light->coreLight->GetMaterialName(), "doc:Lamp@1.Material");

    tracked->Leaf()->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_SUN);
    ASSERT_TRUE(light->Update(tracked, ctx, true));
    // The shader's name ends in its class, so another light type needs another shader node. The
    // old one has to be released, which the node count of 1 confirms.
    EXPECT_STREQ(light->ownShader->GetName(), "doc:Lamp@1.Shader.PhysicalSun");
    EXPECT_EQ(light->coreLight->GetShader(), light->ownShader);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 1) << "the point light's shader was given back";
}

// The skip rule, observed through a core value the translation writes: a stamp that survives
// an update shows that the light was not translated again.
TEST_F(SceneLightTest, UnchangedLightsAreNotTranslatedAgain)
{
    HostObject* lamp = AddLamp(LIGHTTYPE_POINT);
    // Without this switch the instance colour would play no part, and the tint steps below would
    // say nothing.
    lamp->GetDataInstance()->SetBool(LIGHT_TINT_WITH_DISPLAY_COLOR, true);
    TrackedObject* tracked = TrackLamp(lamp);
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    ASSERT_TRUE(light->coreLight);
    // Written to index 4 of the values before each update. Translating overwrites it, so finding
    // it again afterwards means that the light was skipped.
    constexpr float kStamp = -5.0f; // value K, never the light object's

    struct Step {
        const char* what;
        std::function<void()> change;
        bool force;
        bool translated;
    };
    // The steps build on each other: the same tint counts as unchanged only because the step
    // before it was translated with that tint. The time step goes with the fact that the lamp has
    // no image sequence.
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
    // The tint is (1, 0.5, 1) after the steps, and the expected value goes through the same
    // converter as the light. The halved green channel is the one compared.
    const LWVector4 expected = frame.colorConverter.ToRenderRGBA(Vector(1.0, 0.5, 1.0), 1.0);
    EXPECT_FLOAT_EQ(colour.y, expected.y) << "the instance colour tints the light";

    // Skipped updates still follow the render's transform blur.
    frame.motion.transformSteps = 3;
    // The stamp must survive this update while the sample count becomes 3, so the motion settings
    // are applied outside the part that is skipped.
    light->coreLight->SetValueGM(4, kStamp);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    EXPECT_EQ(light->coreLight->valuesGM[4], kStamp);
    EXPECT_TRUE(light->coreLight->GetMotionBlur());
    EXPECT_EQ(light->transformSamples.SampleCount(), 3);
}

// Linking goes by two trace sets on the core light, filled with the unique names of the listed
// objects. The cases cover both modes with an empty and a filled list, and an entry that is
// switched on for one of the two lists only.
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
    // The mode decides what an empty list means. Include with nothing listed lights nothing, so
    // the light is switched off; exclude with nothing listed spares nothing, so it stays on and
    // needs no trace set.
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
        // The mesh records are in the frame only while UpdateSamples runs, since that is where the
        // links are matched with tracked objects. They are taken out again so that they affect
        // nothing else.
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
        // Bit 2 of an entry's switches puts it on the second list. With all switches on both sets
        // exist; the case with the value 1 gets the first set alone.
        EXPECT_EQ(second != nullptr, (c.flags & 2) != 0) << "the entry's second-list switch";
        EXPECT_EQ(first, light->GetFirstTraceSet());
        ASSERT_EQ(first->GetObjectNames().size(), c.names);
        // The name is the record's unique name with its @7 and not the key of the map, because the
        // core knows the object by the unique name.
        EXPECT_STREQ(first->GetObjectNames()[0].c_str(), "doc:Cube@7");
        EXPECT_EQ(first->IsInclusive(), !c.exclude);
    }
}

TEST_F(SceneLightTest, TrackedLightObjectsGetItemsThatTheSceneRegisters)
{
    // The factory lets the Scene make the item itself during RunFrame, so this test goes without
    // MakeLight. The core light must then be both in the item and registered in the core scene.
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
    // Errors recorded earlier are dropped, so the next check speaks only for the call with the
    // unknown name.
    LWTest_ClearShaderErrors();
    SetShaderNodeParameter(node, "no such parameter", 3);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
    EXPECT_EQ(CountLines("no parameter"), 0u);
    // The same function with a name the shader does know still writes the value, which shows that
    // the quiet result above was a skip.
    SetShaderNodeParameter(node, "decayType", 2);
    EXPECT_EQ(Int(node, "decayType"), 2);
    LW_ShaderNode_Release(node);
}

// A translated material with one node at its environment output (slot 2) while environmentIndex is 0.
class EnvironmentMaterial final : public SceneMaterial {
public:
    explicit EnvironmentMaterial(const std::string& name)
    {
        // The node is made at construction and stored in the material's own instance, which is why
        // BuildShaderGraph below has nothing to do and reports success.
        AddInstance()->nodes.push_back({LW_ShaderNode_Get((name + ".Env").c_str(), "Architectural"), {}});
    }
    bool BuildShaderGraph(MaterialBuildContext&) override { return true; }
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        // The call succeeds in either case; having no output is expressed by an index of -1. Tests
        // change environmentIndex to take the output away without building the material again.
        out.nodeIndex = slot == MATERIAL_OUTPUT_ENVIRONMENT ? environmentIndex : -1;
        return true;
    }
    LWShaderNode* Node() const { return GetInstance(0)->nodes[0].node; }
    int32_t environmentIndex = 0;
};

// Built like the test of types and shapes, for the lights that have their own parameter blocks.
// The scale is 2 here too, and each check first confirms the core type and the shader class.
TEST_F(SceneLightTest, DomeIesAndPortalLightsSetTheirBlocks)
{
    struct Case {
        const char* what;
        Int32 type;
        std::function<void(BaseContainer&)> set;
        std::function<void(const SceneLight&, const LWLight&, const LWShaderNode&)> check;
    };
    const double S = 2.0;
    auto uint4Of = [](const LWShaderNode& s, const char* name) {
        LWUInt4 v{};
        EXPECT_TRUE(s.GetParameterUInt4(s.GetParameterIndex(name), v)) << name;
        return v;
    };
    const std::vector<Case> cases = {
        {"dome", LIGHTTYPE_DOME,
         [](BaseContainer& c) {
             c.SetBool(LIGHT_SWITCH_10013, true); // never value O for a dome
             c.SetBool(12013, true);
             c.SetInt32(DOME_COUNT, 0x10020);
             c.SetFloat(12024, 3.0);
             c.SetInt32(12001, 2);
             c.SetFloat(DOME_TEXTURE_GAMMA, 2.2);
             c.SetFloat(12015, 1.0);
             c.SetFloat(12016, 30.0);
             c.SetFloat(12017, 50.0);
             c.SetBool(12004, false);
             c.SetInt32(12011, 1);
             c.SetBool(LIGHT_SHADOW, false);
         },
         [&](const SceneLight& item, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_DOME");
             EXPECT_STREQ(s.GetClassName(), "Light_Dome");
             EXPECT_TRUE(item.domeLight);
             EXPECT_TRUE(l.surface);
             EXPECT_FALSE(l.valueO);
             EXPECT_TRUE(l.valueP);
             EXPECT_EQ(l.valueD, 0x20u) << "16 bits";
             // The dome's area size stays 1 in spite of the export scale, since a dome has no
             // extent to scale.
             EXPECT_FLOAT_EQ(l.areaSize.x, 1.0f);
             EXPECT_FLOAT_EQ(l.areaSize.y, 1.0f);
             EXPECT_FLOAT_EQ(Float(&s, "multiplier"), 3.0f);
             EXPECT_EQ(Int(&s, "envType"), 2);
             EXPECT_FLOAT_EQ(Float(&s, "tex0_gamma"), 2.2f);
             EXPECT_FALSE(Bool(&s, "background_enable"));
             EXPECT_EQ(Int(&s, "backPlateAspect"), 1);
             EXPECT_FALSE(Bool(&s, "shadow"));
             // Entries 12016 and 12017, 30 and 50, reach the first matrix. The second is computed
             // from neutral arguments and so leaves colours as they are.
             EXPECT_EQ(uint4Of(s, "effectsMatrix0"), LW_ComputeColorAdjustMatrix(30, 50, 100, 1));
             EXPECT_EQ(uint4Of(s, "effectsMatrix1"), LW_ComputeColorAdjustMatrix(0, 100, 100, 0)) << "identity";
             EXPECT_EQ(Texture(&s, "tex0"), nullptr) << "no file";
         }},
        {"IES: the multiplier follows the export scale squared", LIGHTTYPE_IES,
         [](BaseContainer& c) {
             c.SetFloat(13004, 3.0);
             c.SetFloat(13005, 0.5);
             c.SetInt32(IES_COLOR_MODE, 1);
             c.SetBool(LIGHT_SWITCH_10013, true);
         },
         [S](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_POINT");
             EXPECT_STREQ(s.GetClassName(), "Light_IES");
             EXPECT_FALSE(l.surface);
             EXPECT_TRUE(l.valueO);
             // The intensity of a measured light is tied to distance squared, so the multiplier is
             // 3 * 2 * 2 = 12. The exposure is passed on unscaled.
             EXPECT_FLOAT_EQ(Float(&s, "multiplier"), float(3.0 * S * S));
             EXPECT_FLOAT_EQ(Float(&s, "exposure"), 0.5f);
             EXPECT_EQ(Int(&s, "colorMode"), 1);
         }},
        {"portal: a rectangle at the export scale, its shadow switch is \"shadows\"", LIGHTTYPE_PORTAL,
         [](BaseContainer& c) {
             c.SetFloat(14000, 3.0);
             c.SetFloat(14001, 4.0);
             c.SetFloat(14008, 0.5);
             c.SetFloat(PORTAL_COUNT, 7.0);
             c.SetFloat(14002, 2.0);
             c.Set(14004, HostVariant(Vector(0.5, 0.5, 0.5)));
             c.SetBool(LIGHT_SHADOW, false);
         },
         [S, this](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_AREA");
             EXPECT_STREQ(s.GetClassName(), "Light_Portal");
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_RECTANGLE");
             EXPECT_TRUE(l.surface);
             EXPECT_FLOAT_EQ(l.areaSize.x, float(3.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.y, float(4.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.z, 1.0f);
             EXPECT_FLOAT_EQ(l.valueE, 0.5f);
             // The portal's count is stored as a floating-point number, unlike that of the area
             // light, and comes out as the whole number 7.
             EXPECT_EQ(l.valueD, 7u);
             EXPECT_FALSE(Bool(&s, "shadows"));
             EXPECT_FLOAT_EQ(Float(&s, "multiplier"), 2.0f);
             // The expected transparency goes through the frame's own converter, so the check
             // holds whatever colour conversion the frame is set to.
             EXPECT_FLOAT_EQ(Colour(&s, "transparency").x,
                             frame.colorConverter.ToRenderRGBA(Vector(0.5, 0.5, 0.5), 1.0).x);
             const LWVector4 environment = Colour(&s, "environment_shader");
             EXPECT_EQ(environment.x + environment.y + environment.z + environment.w, 0.0f) << "no environment";
         }},
    };

    frame.sceneScale.scale = S;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* lamp = AddLamp(c.type, "Lamp" + std::to_string(i));
        c.set(*lamp->GetDataInstance());
        TrackedObject* tracked = TrackLamp(lamp, "doc:Lamp" + std::to_string(i));
        SceneLight* light = MakeLight(tracked);
        ASSERT_TRUE(light->Update(tracked, ctx, false));
        light->UpdateSamples(tracked, ctx, 0);
        ASSERT_TRUE(light->coreLight && light->ownShader);
        EXPECT_EQ(light->coreLight->GetShader(), light->ownShader);
        c.check(*light, *light->coreLight, *light->ownShader);
    }
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
    EXPECT_EQ(CountLines("Could not resolve Texture"), 0u) << "an empty file is no missing file";
}

// Intensity compensation stays 1 whatever the scale; the IES multiplier takes S squared unless
// that is zero.
TEST_F(SceneLightTest, IntensitiesAtEveryExportScale)
{
    HostObject* point = AddLamp(LIGHTTYPE_POINT, "Point");
    HostObject* ies = AddLamp(LIGHTTYPE_IES, "Ies");
    ies->GetDataInstance()->SetFloat(13004, 3.0);
    TrackedObject* pointRecord = TrackLamp(point, "doc:Point");
    TrackedObject* iesRecord = TrackLamp(ies, "doc:Ies");
    SceneLight* pointLight = MakeLight(pointRecord);
    SceneLight* iesLight = MakeLight(iesRecord);
    const struct {
        double scale;
        // The multiplier is 3 times the scale squared: 0.01 gives 3 * 0.0001 and 100 gives 3 *
        // 10000. The scale 1e-9 has a square of 1e-18, which is not exactly zero but is treated as
        // zero, so the factor is left out as it is for 0.
        float multiplier;
    } cases[] = {{0.01, 3e-4f}, {1.0, 3.0f}, {100.0, 3e4f}, {1e-9, 3.0f}, {0.0, 3.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        frame.sceneScale.scale = c.scale;
        // Forced, so that both lights are translated at every scale and do not depend on the skip
        // rule. They are reused across the cases, so each update has to replace the value before.
        ASSERT_TRUE(pointLight->Update(pointRecord, ctx, true));
        ASSERT_TRUE(iesLight->Update(iesRecord, ctx, true));
        EXPECT_FLOAT_EQ(Float(pointLight->ownShader, "sceneScaleIntensityCompensation"), 1.0f);
        EXPECT_FLOAT_EQ(Float(iesLight->ownShader, "multiplier"), c.multiplier);
    }
}

TEST_F(SceneLightTest, ColourFilesFeedTheColourThroughASampler)
{
    const std::string image = WriteGreyHdr("grey.hdr", 128, 129);
    const std::string missing = (dir / "missing.hdr").string();
    // What happens with a file that cannot be found depends on the frame setting. Going on leaves
    // the plain colour and a warning; stopping still makes the sampler, which passes the bad path
    // to the core and leaves the complaint to it.
    const struct {
        const char* what;
        std::string path;
        bool continueOnMissing;
        bool sampler;
        bool warned;
    } cases[] = {
        {"an existing file", image, true, true, false},
        {"a missing file, going on without it: the plain colour", missing, true, false, true},
        {"a missing file, stopping at it: the sampler meets the unresolved path", missing, false, true, false},
    };
    const LWVector4 colour = frame.colorConverter.ToRenderRGBA(Vector(0.5, 0.25, 1.0), 1.0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        log.Clear();
        frame.notRenderSetting20302 = c.continueOnMissing;
        HostObject* lamp = AddLamp(LIGHTTYPE_SPOT, "Lamp" + std::to_string(i));
        lamp->GetDataInstance()->Set(LIGHT_COLOR, HostVariant(Vector(0.5, 0.25, 1.0)));
        SetFile(*lamp->GetDataInstance(), LIGHT_TEXTURE, c.path);
        TrackedObject* tracked = TrackLamp(lamp, "doc:Lamp" + std::to_string(i));
        SceneLight* light = MakeLight(tracked);
        ASSERT_TRUE(light->Update(tracked, ctx, false));
        const std::string itemName = tracked->uniqueName;
        EXPECT_EQ(CountLines("Light '" + itemName + "': Could not resolve Texture '" + c.path + "'", LW_LOG_WARNING),
                  c.warned ? 1u : 0u);
        std::string output;
        // A colour is not a texture parameter, so the image comes in through a sampler node linked
        // to it. The light's own colour then moves into the sampler's multiplier, where it is
        // compared further down.
        LWShaderNode* sampler = Source(light->ownShader, "color", &output);
        ASSERT_EQ(sampler != nullptr, c.sampler);
        // Without a sampler the colour stands in the light's shader itself, and the item must not
        // keep an entry for a node that was never linked.
        if (!sampler) {
            EXPECT_FLOAT_EQ(Colour(light->ownShader, "color").y, colour.y);
            EXPECT_TRUE(light->textureSamplers.empty());
            continue;
        }
        EXPECT_EQ(output, "outColor");
        ASSERT_EQ(light->textureSamplers.size(), 1u);
        EXPECT_EQ(light->textureSamplers[0], sampler);
        EXPECT_EQ(std::string(sampler->GetName()), itemName + ".TextureSampler.color");
        EXPECT_FLOAT_EQ(Colour(sampler, "color_multiplier").y, colour.y);
        EXPECT_FLOAT_EQ(Colour(sampler, "invalid_color").y, 1.0f);
        LWTexture* texture = Texture(sampler, "tex0");
        if (c.path == image) {
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(std::string(texture->GetPath()), image);
        } else {
            EXPECT_EQ(texture, nullptr);
            EXPECT_EQ(CountLines("Texture '" + missing + "'", LW_LOG_ERROR), 1u) << "the core was asked for it";
        }
    }

    // The file taken away: the plain colour again, not the old sampler behind the link.
    HostObject* lamp = AddLamp(LIGHTTYPE_POINT, "Later");
    SetFile(*lamp->GetDataInstance(), LIGHT_TEXTURE, image);
    TrackedObject* tracked = TrackLamp(lamp, "doc:Later");
    SceneLight* light = MakeLight(tracked);
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    // Confirms that the link was there to begin with; otherwise the check after the file is
    // removed would pass without having tested anything.
    ASSERT_NE(Source(light->ownShader, "color"), nullptr);
    SetFile(*lamp->GetDataInstance(), LIGHT_TEXTURE, "");
    ASSERT_TRUE(light->Update(tracked, ctx, true));
    EXPECT_EQ(Source(light->ownShader, "color"), nullptr);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

// One dome's environment file through the steps a user takes; each step translates again.
TEST_F(SceneLightTest, TextureBindingResolvesWarnsAndClears)
{
    const std::string image = WriteGreyHdr("grey.hdr", 128, 129);
    const std::string missing = (dir / "missing.hdr").string();
    HostObject* dome = AddLamp(LIGHTTYPE_DOME, "Dome");
    TrackedObject* tracked = TrackLamp(dome, "doc:Dome");
    SceneLight* light = MakeLight(tracked);
    const std::string warning = "Light 'doc:Dome@1': Could not resolve Texture '";
    // One light goes through all steps, so each begins with what the step before left bound. That
    // is why the file returns after a missing one: neither the empty state nor the old texture may
    // linger.
    const struct {
        const char* what;
        std::string path;
        Int32 animation;
        bool continueOnMissing;
        bool bound;
        bool warned;
    } steps[] = {
        {"an existing file", image, 0, true, true, false},
        {"missing, going on without it", missing, 0, true, false, true},
        {"the file back", image, 0, true, true, false},
        {"missing, stopping at it: the core refuses it, one warning", missing, 0, false, false, true},
        {"no file", "", 0, false, false, false},
        {"an image sequence marks the light animated", image, 1, true, false, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        log.Clear();
        frame.notRenderSetting20302 = s.continueOnMissing;
        SetFile(*dome->GetDataInstance(), DOME_TEXTURE, s.path, s.animation);
        ASSERT_TRUE(light->Update(tracked, ctx, true));
        EXPECT_EQ(light->animatedTexture, s.animation != 0);
        // For a sequence only the animated mark is checked; which picture would be bound depends
        // on more than the path given here.
        if (s.animation)
            continue;
        LWTexture* texture = Texture(light->ownShader, "tex0");
        EXPECT_EQ(texture != nullptr, s.bound);
        if (texture) {
            EXPECT_EQ(std::string(texture->GetPath()), image);
        }
        // One warning is expected for a missing file under both settings, even though the file is
        // dropped beforehand in one and refused by the core in the other. An empty path is no
        // missing file and gives none.
        EXPECT_EQ(CountLines(warning, LW_LOG_WARNING), s.warned ? 1u : 0u);
        if (s.warned) {
            EXPECT_EQ(CountLines(warning + s.path + "'", LW_LOG_WARNING), 1u);
        }
    }
}

TEST_F(SceneLightTest, PortalsTakeTheirEnvironmentFromAMaterialOrASky)
{
    RegisterType(PluginKind::Material, MATERIAL_TYPE_GRAPH);
    HostMaterial* graph = doc().AddMaterial(MATERIAL_TYPE_GRAPH, "Env");
    MaterialInfo* info = CreateMaterialInfo(infos, graph, kBuiltInItemKinds);
    ASSERT_NE(info, nullptr);
    auto* translated = kx::New<EnvironmentMaterial>("doc:Env");
    // From here on the material info holds the translated material, and TearDown destroys both
    // through the infos map.
    info->sceneMaterial = translated;
    ctx.materialInfos = &infos;

    RegisterType(PluginKind::Object, ID_SKY_OBJECT);
    HostObject* sky = AddObject(ID_SKY_OBJECT, "Sky");
    Track(ITEM_SKY, {sky}, "doc:Sky");
    // The item tables have to be sized for the built-in kinds before the sky can be entered under
    // its kind.
    scene.ResizeTables(kBuiltInItemKinds);
    auto* environment = kx::New<FakeEnvironment>();
    environment->name = "doc:Sky";
    environment->MakeShader();
    scene.items[ITEM_SKY]["doc:Sky"] = environment;
    ctx.items = &scene.items;

    HostObject* portal = AddLamp(LIGHTTYPE_PORTAL, "Portal");
    TrackedObject* tracked = TrackLamp(portal, "doc:Portal");
    SceneLight* light = MakeLight(tracked);
    // The message names the light by its key, without the @1 that texture warnings carry, and the
    // material by its own name.
    const std::string noOutput =
        "Light 'doc:Portal': Portal environment shader graph 'doc:Env' does not have an environment output";
    const struct {
        const char* what;
        const HostElement* link;
        int32_t environmentIndex;
        LWShaderNode* expected;
        bool logged;
    } steps[] = {
        {"no link: black", nullptr, 0, nullptr, false},
        {"a graph material's environment output", graph, 0, translated->Node(), false},
        {"the material loses its output: black again, logged", graph, -1, nullptr, true},
        {"a sky: its environment item's shader", sky, 0, environment->shader, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        log.Clear();
        // The same portal is linked anew in every step, so the black result of the third step also
        // shows that the node linked in the second has been removed.
        portal->GetDataInstance()->SetLink(14006, s.link);
        translated->environmentIndex = s.environmentIndex;
        ASSERT_TRUE(light->Update(tracked, ctx, true));
        light->UpdateSamples(tracked, ctx, 0);
        std::string output;
        // A material contributes the node at its environment output, a sky the shader of its
        // environment item. In both cases the link must lead to exactly that node.
        EXPECT_EQ(Source(light->ownShader, "environment_shader", &output), s.expected);
        if (s.expected)
            EXPECT_EQ(output, "out");
        else
            EXPECT_EQ(Colour(light->ownShader, "environment_shader").w, 0.0f);
        EXPECT_EQ(CountLines(noOutput, LW_LOG_ERROR), s.logged ? 1u : 0u);
        // Only a material is kept for the materials step, output or not.
        EXPECT_EQ(light->portalMaterials.count(graph), s.link == graph ? 1u : 0u);
    }
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

TEST_F(SceneLightTest, TheSceneKeepsAPortalsMaterialTranslated)
{
    RegisterType(PluginKind::Material, MATERIAL_TYPE_GRAPH);
    SetSceneItemFactory(ITEM_LIGHT, &CreateSceneLight);
    HostMaterial* linked = doc().AddMaterial(MATERIAL_TYPE_GRAPH, "Env");
    HostMaterial* unused = doc().AddMaterial(MATERIAL_TYPE_GRAPH, "Other");
    HostObject* portal = AddLamp(LIGHTTYPE_PORTAL, "Portal");
    portal->GetDataInstance()->SetLink(14006, linked);
    TrackLamp(portal, "doc:Portal");
    // The Scene runs the whole frame here. A material is normally of interest when something uses
    // it; the portal's link alone must be enough to keep an info for it, while the unlinked
    // material gets none.
    RunFrame();
    EXPECT_EQ(scene.materialInfos.count(linked), 1u) << "no tag names it, the portal does";
    EXPECT_EQ(scene.materialInfos.count(unused), 0u);
}

// The parameters the translation writes are the ones the core lights with.
TEST_F(SceneLightTest, TranslatedDomeAndProfileLightTheCore)
{
    // A floor at z 0 facing the lights at -z, seen along +z.
    LWCamera* camera = LW_Camera_New();
    LWScene* core = LW_Scene_New();
    camera->SetImageSizeAndRegion(8, 8, 0, 0, 8, 8);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    // The parallel view of 8 units over an 8 by 8 image gives one unit to a pixel, and the floor
    // of 100 by 100 fills it completely.
    camera->SetFieldOfView(8.0f, 0, -1);
    camera->SetAspect(1.0f, -1);
    LWMatrix4x4 eye;
    eye.m[3][2] = -10.0f;
    camera->SetTransform(eye, -1);
    LWMaterial* grey = LW_Material_Get("grey");
    LWMesh* floor = LW_Mesh_New("floor");
    {
        // The layout is needed only until the mesh has taken it over, so it is deleted right after
        // SetVertexData.
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->Setup(true, 1, false, "floor", &grey, 1);
        floor->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        floor->SetMaterials(&grey, 1);
        // The corner order decides where the floor faces: the first two edges run along +y and +x,
        // and their cross product points to -z, where the lights are.
        const float p[4][3] = {{-50, -50, 0}, {-50, 50, 0}, {50, 50, 0}, {50, -50, 0}};
        ASSERT_TRUE(floor->BeginPrimitives(1));
        ASSERT_TRUE(floor->AddQuad(p[0], p[1], p[2], p[3], nullptr, 0, 1, 2, 3, 0));
        ASSERT_TRUE(floor->EndPrimitives(0));
        core->AddMesh(floor);
    }
    // Translates a lamp the way the other tests do and adds its core light to the scene. Shadows
    // are off before the caller's own settings are applied. The item stays owned by the fixture,
    // and the scene merely refers to its core light.
    auto translate = [&](Int32 type, const std::string& name, std::function<void(BaseContainer&)> set) {
        HostObject* lamp = AddLamp(type, name);
        lamp->GetDataInstance()->SetBool(LIGHT_SHADOW, false);
        set(*lamp->GetDataInstance());
        TrackedObject* tracked = TrackLamp(lamp, "doc:" + name);
        SceneLight* light = MakeLight(tracked);
        EXPECT_TRUE(light->Update(tracked, ctx, false));
        light->UpdateSamples(tracked, ctx, 0);
        EXPECT_TRUE(light->coreLight);
        if (light->coreLight)
            core->AddLight(light->coreLight);
        return light;
    };
    // The mean of 20000 samples at a point of the floor, with the normal towards the lights. The
    // dome result is an estimate, which explains its wide tolerance of 0.03.
    auto at = [&](float x) { return LWTest_DirectLightMean(*camera, *core, {x, 0, 0}, {0, 0, -1}, 20000); };

    // An even dome of 2 at multiplier 0.5 gives the floor 1.
    SceneLight* dome = translate(LIGHTTYPE_DOME, "Dome", [&](BaseContainer& c) {
        // The picture's value is 128 / 256 * 4 = 2, and the multiplier of 0.5 brings it to 1. An
        // even dome of 1 gives exactly that at every point of the floor.
        SetFile(c, DOME_TEXTURE, WriteGreyHdr("grey.hdr", 128, 130));
        c.SetFloat(12024, 0.5);
    });
    ASSERT_TRUE(dome->coreLight && Texture(dome->ownShader, "tex0"));
    EXPECT_NEAR(at(0).x, 1.0f, 0.03f);
    // Switched off and not removed, so that the next measurements see the profile light alone.
    dome->coreLight->SetEnabled(false);

    // The narrow profile 2 above the floor at multiplier 4: 1 below it, nothing 35 degrees out.
    SceneLight* ies = translate(LIGHTTYPE_IES, "Ies", [&](BaseContainer& c) {
        SetFile(c, IES_FILE, WriteNarrowIes());
        c.SetFloat(13004, 4.0);
    });
    ASSERT_TRUE(ies->coreLight && Texture(ies->ownShader, "profile"));
    LWMatrix4x4 above;
    // Set after UpdateSamples, which would otherwise write the lamp's own placement over it.
    above.m[3][2] = -2.0f;
    ies->coreLight->SetTransform(above, -1);
    // Straight below, the light has a distance of 2 and the profile is at its peak, which counts
    // as 1: 4 / (2 * 2) = 1.
    EXPECT_NEAR(at(0).x, 1.0f, 2e-3f);
    // At a height of 2, an angle of 35 degrees lies 2 * tan(35) = 1.4 to the side. That is beyond
    // the 30 degrees where the profile ends, so the result is exactly 0.
    EXPECT_EQ(at(2.0f * std::tan(35.0f * 3.14159265f / 180.0f)).x, 0.0f);

    // The scene is deleted while the lights it lists still exist; the fixture destroys those later
    // in TearDown.
    LW_Scene_Delete(core);
    LW_Mesh_Delete(floor);
    LW_Material_Release(grey);
    LW_Camera_Delete(camera);
}

TEST(LightShape, AreaAndScalability)
{
    const double pi = 3.14159265358979323846;
    struct Case {
        Int32 shape;
        Vector size;
        double area;
    };
    // A rectangle is 2 * 3 = 6 and ignores the third size. The disc takes half of each size as its
    // radii, 1 and 2, and the cylinder is its side without caps, 2 * pi * 1 * 5. A shape of no
    // extent, and a shape with no formula such as 4 or -1, counts as 1.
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

    // The range runs past both ends of the known types to show that numbers outside 0 to 6 are
    // refused. The dome is the one exception within it, and a second argument of true rules out
    // every type.
    for (Int32 type = -1; type <= 8; ++type) {
        const bool scalable = type >= 0 && type <= 6 && type != LIGHTTYPE_DOME;
        EXPECT_EQ(IsLightShapeScalable(type, false), scalable) << type;
        EXPECT_FALSE(IsLightShapeScalable(type, true)) << type;
    }
}

} // namespace
