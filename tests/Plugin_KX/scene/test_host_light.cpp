// Host lights and the host sky as a dome light against the recording core: every host light type
// and area shape, falloff, photometric brightness and shadow samples; the sky's colour, channel
// textures and mapping; and a host point light lighting a floor through the core.
#include "test_scene_update_support.h"

#include "CacheFolders.h"
#include "SceneLight.h"
#include "base/Files.h"

#include <kx/render.h>
#include <lw/lwlight.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Turns host lamps and skies into core lights and compares the type, shader parameters and
// matrices that come out. A test fills the host object's container, then Translate() tracks the
// object, attaches a scene light to it, updates it and places it, in that order, because the
// update reads the container as it is at that moment. Most tests are tables: a row gives the
// settings and the expected numbers, and a loop makes a fresh object for it. The scene scale and
// the render settings live in the shared frame and are set before translating. The last test goes
// further and measures the light that reaches a floor.
constexpr double kPi = 3.14159265358979323846;
// The render setting that decides whether a sky becomes a light; the sky fixture turns it on and
// one test turns it off again.
constexpr Int32 RENDER_SKY_AS_DOME = 20924;

// Holds the frame, a scratch folder for pictures and profiles, and the items made by the test,
// which live until TearDown() so that their shaders can be read after Translate() returns.
class HostLightTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        // A scale of 1 leaves lengths as they are; tests about scaling set 2 themselves.
        frame.sceneScale.scale = 1.0;
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        ctx.frame = &frame;
        // The process id keeps test processes that run side by side from sharing or deleting each
        // other's files.
        folder = std::filesystem::temp_directory_path() / ("lwkx-hostlight-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The items go before the base fixture is torn down, since they are attached to its
        // tracked objects.
        for (SceneItem*& item : made)
            DestroySceneItem(item);
        std::filesystem::remove_all(folder);
        SceneUpdateFixture::TearDown();
    }

    // An item bound to the tracked object, updated once and placed.
    SceneLight* Translate(HostObject* object, const std::string& key, bool expectOk = true)
    {
        TrackedObject* tracked = Track(ITEM_LIGHT, {object}, key);
        // Messages quote this name, so the expected log lines read 'doc:Lamp@1'.
        tracked->uniqueName = key + "@1";
        SceneItem* item = CreateSceneLight(ITEM_LIGHT);
        // Registered before the cast is checked, so that TearDown() destroys the item even when
        // the expectations below fail.
        made.push_back(item);
        auto* light = dynamic_cast<SceneLight*>(item);
        EXPECT_TRUE(light && light->Attach(*tracked));
        EXPECT_EQ(light->Update(tracked, ctx, false), expectOk);
        // This also runs after an update that failed, so placing has to cope with an item that has
        // no core light. The transform read by the sky test comes from here.
        light->UpdateSamples(tracked, ctx, 0);
        return light;
    }
    // The callback edits the object's own container, so its settings are in place before the light
    // is first updated.
    HostObject* Lamp(const std::string& name, const std::function<void(BaseContainer&)>& set)
    {
        HostObject* lamp = AddObject(Olight, name);
        set(*lamp->GetDataInstance());
        return lamp;
    }
    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = (folder / name).string();
        // Binary mode keeps the picture's bytes from being changed by newline conversion. The
        // stream is a temporary and is closed when the statement ends, so the file is complete on
        // return.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A 2 x 1 picture the core's texture reader takes.
    std::string Picture(const std::string& name)
    {
        // Two pixels of three bytes make six. The length is given, so the bytes are taken by count
        // and not up to a terminator.
        return File(name, std::string("P6\n2 1\n255\n") + std::string("\x20\x40\x60\xff\x80\x10", 6));
    }
    std::string Profile()
    {
        // Four vertical angles and one horizontal angle call for four intensities: 500 at 0 and 20
        // degrees, then 0 at 30 and 90, which makes a narrow beam.
        return File("narrow.ies", "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 4 1 1 2 0 0 0\n1 1 100\n"
                                  "0 20 30 90\n0\n500 500 0 0\n");
    }

    static float Float(const LWShaderNode* s, const char* name)
    {
        // The start value is returned when the parameter cannot be read, so a failed read also
        // spoils the comparison that follows it.
        float v = -1.0f;
        EXPECT_TRUE(s->GetParameterFloat(s->GetParameterIndex(name), v)) << name;
        return v;
    }
    static int32_t Int(const LWShaderNode* s, const char* name)
    {
        int32_t v = -1;
        EXPECT_TRUE(s->GetParameterInt(s->GetParameterIndex(name), v)) << name;
        return v;
    }
    static bool Bool(const LWShaderNode* s, const char* name)
    {
        // Here the start value could pass for a real answer, so the expectation on the next line
        // is what tells a failed read from false.
        bool v = false;
        EXPECT_TRUE(s->GetParameterBool(s->GetParameterIndex(name), v)) << name;
        return v;
    }
    static LWVector4 Colour(const LWShaderNode* s, const char* name)
    {
        LWVector4 v{-1, -1, -1, -1};
        EXPECT_TRUE(s->GetParameterFloat4(s->GetParameterIndex(name), v)) << name;
        return v;
    }
    static LWTexture* Texture(const LWShaderNode* s, const char* name)
    {
        // Null is a proper result and means that no texture is set; a parameter that does not
        // exist fails the expectation instead.
        LWTexture* t = nullptr;
        EXPECT_TRUE(s->GetParameterTexture(s->GetParameterIndex(name), t)) << name;
        return t;
    }

    SceneUpdateContext ctx;
    // Plain pointers owned by the fixture: whatever is put in here is destroyed in TearDown().
    std::vector<SceneItem*> made;
    std::filesystem::path folder;
};

using Check = std::function<void(const SceneLight&, const LWLight&, const LWShaderNode&)>;
// One row of the table: set changes the host container before the translation, and check looks at
// the item, its core light and its shader afterwards.
struct LightCase {
    const char* what;
    std::function<void(BaseContainer&)> set;
    Check check;
};

TEST_F(HostLightTest, HostLightTypesAndAreaShapes)
{
    // With a scale of 2, a length scaled once (2) can be told from one scaled twice (4).
    const double S = 2.0;
    const float deg = 57.29578f;
    const std::string profile = Profile();
    // The callbacks hold references to the profile path and to the fixture, so the table must not
    // outlive this test.
    const std::vector<LightCase> cases = {
        {"a new light: a white point light without decay or shadow", [](BaseContainer&) {},
         [](const SceneLight& item, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_POINT");
             EXPECT_STREQ(s.GetClassName(), "Light");
             EXPECT_EQ(Int(&s, "decayType"), 1);
             EXPECT_FLOAT_EQ(Float(&s, "intensity"), 1.0f);
             // A point light with decay 1 is not compensated, although the scene scale here is 2.
             EXPECT_FLOAT_EQ(Float(&s, "sceneScaleIntensityCompensation"), 1.0f);
             EXPECT_EQ(Int(&s, "unitsType"), 0);
             EXPECT_FALSE(Bool(&s, "shadow"));
             EXPECT_FALSE(l.surface);
             EXPECT_TRUE(l.IsEnabled()) << "an empty exclusion list";
             EXPECT_FALSE(item.domeLight);
             EXPECT_STREQ(l.GetRefractionMode(), "LW_AFFECTEDBYREFRACTIONMODE_CANCEL");
             EXPECT_EQ(l.valueW, 255u);
             EXPECT_TRUE(l.valueX && l.valueY);
             // Index 3, the letter J, is left out of the list; the sky test looks at that one.
             for (int i : {0, 1, 2, 4, 5, 6}) // G, H, I, K, L, M
                 EXPECT_FLOAT_EQ(l.valuesGM[i], 1.0f) << i;
             EXPECT_FLOAT_EQ(l.valueR, 1.0f);
         }},
        {"reflection, refraction and specular off", [](BaseContainer& c) {
             c.SetBool(HOSTLIGHT_SHOW_IN_REFLECTION, false);
             c.SetBool(HOSTLIGHT_SHOW_IN_REFRACTION, false);
             c.SetBool(HOSTLIGHT_SPECULAR, false);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode&) {
             EXPECT_FLOAT_EQ(l.valuesGM[0], 0.0f);
             EXPECT_FLOAT_EQ(l.valuesGM[1], 0.0f);
             EXPECT_FLOAT_EQ(l.valuesGM[6], 0.0f);
             // A neighbour of the three cleared values stays at 1, so the switches do not wipe the
             // whole group.
             EXPECT_FLOAT_EQ(l.valuesGM[2], 1.0f);
         }},
        {"spot with its inner angle", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_SPOT);
             c.SetFloat(HOSTLIGHT_OUTER_ANGLE, 0.5);
             c.SetFloat(HOSTLIGHT_INNER_ANGLE, 0.2);
             c.SetBool(HOSTLIGHT_INNER_ANGLE_ON, true);
         },
         [deg](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_SPOT");
             // The host angle is in radians and the core's in degrees: 0.5 times 57.29578 is
             // 28.64789.
             EXPECT_NEAR(l.coneAngle, 28.64789, 1e-4);
             // The falloff angle is the outer angle less the inner one: 0.5 - 0.2 = 0.3 radians,
             // about 17.19 degrees.
             EXPECT_NEAR(Float(&s, "spotConeFalloffAngle"), 0.3 * deg, 1e-4);
         }},
        {"spot without the inner switch: no falloff angle", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_SPOT);
             c.SetFloat(HOSTLIGHT_OUTER_ANGLE, 0.5);
             // The inner angle is still filled in, so the 0 expected below shows that the switch
             // decides and not the value.
             c.SetFloat(HOSTLIGHT_INNER_ANGLE, 0.2);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_NEAR(l.coneAngle, 28.64789, 1e-4);
             EXPECT_FLOAT_EQ(Float(&s, "spotConeFalloffAngle"), 0.0f);
         }},
        {"distant: infinite without decay whatever the falloff", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_DISTANT);
             // This falloff can give a point light decay 2, as the falloff test shows; a distant
             // light has to disregard it.
             c.SetInt32(HOSTLIGHT_FALLOFF, 8);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(l.GetType(), "LW_LT_INFINITE");
             EXPECT_EQ(Int(&s, "decayType"), 1);
         }},
        {"parallel: infinite", [](BaseContainer& c) { c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PARALLEL); },
         [](const SceneLight&, const LWLight& l, const LWShaderNode&) { EXPECT_STREQ(l.GetType(), "LW_LT_INFINITE"); }},
        {"area disc (shape 0) scales the shape matrix", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
             c.SetInt32(HOSTLIGHT_AREA_SHAPE, 0);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_X, 3.0);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_Y, 4.0);
             c.SetBool(HOSTLIGHT_AREA_FRONT_ONLY, true);
         },
         [S](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetType(), "LW_LT_AREA");
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_DISC");
             EXPECT_TRUE(l.surface);
             // A disc takes its size through the matrix, as half of the scaled size: 3 times 2
             // over 2 is 3, and 4 gives 4 on the second axis.
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v1.x, 3.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v2.y, 4.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v3.z, 1.0);
             // The core's own size stays at 1; if it carried the size as well, the disc would be
             // scaled twice.
             EXPECT_FLOAT_EQ(l.areaSize.x, 1.0f);
             EXPECT_FALSE(l.valueC) << "front only";
         }},
        {"area rectangle (shape 1)", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
             c.SetInt32(HOSTLIGHT_AREA_SHAPE, 1);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_X, 3.0);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_Y, 4.0);
             c.SetFloat(HOSTLIGHT_AREA_ANGLE, kPi / 2.0);
             c.SetBool(HOSTLIGHT_AREA_SHADOWS, true);
             // One bit above the low 16 is set: 0x10005 is 65541, and its low 16 bits are the 5
             // expected below.
             c.SetInt32(HOSTLIGHT_AREA_SAMPLES, 0x10005);
         },
         [S](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_RECTANGLE");
             // Unlike the disc, the rectangle hands its full scaled size to the core, 6 by 8, and
             // its shape matrix keeps a length of 1 on the first axis.
             EXPECT_FLOAT_EQ(l.areaSize.x, float(3.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.y, float(4.0 * S));
             EXPECT_FLOAT_EQ(l.areaSize.z, 1.0f);
             EXPECT_FLOAT_EQ(l.valueE, 0.5f) << "the angle over pi";
             EXPECT_TRUE(l.valueA);
             EXPECT_TRUE(l.valueC);
             EXPECT_FALSE(l.valueB) << "not photometric";
             EXPECT_EQ(l.valueD, 5u) << "16 bits";
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v1.x, 1.0);
         }},
        {"area sphere (shape 2): two-sided, scaled on three axes", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
             c.SetInt32(HOSTLIGHT_AREA_SHAPE, 2);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_X, 2.0);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_Y, 4.0);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_Z, 6.0);
             // Set on purpose: a sphere ignores the front-only switch, which is why valueC is
             // still true below, while the disc above turns it false.
             c.SetBool(HOSTLIGHT_AREA_FRONT_ONLY, true);
         },
         [S](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_SPHERE");
             // Half of the scaled size goes to each axis, so the sizes 2, 4 and 6 at scale 2 come
             // out as 2, 4 and 6.
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v1.x, 2.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v2.y, 4.0 * S / 2.0);
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v3.z, 6.0 * S / 2.0);
             EXPECT_TRUE(l.valueC);
             EXPECT_TRUE(l.surface);
         }},
        {"area cylinder (shape 3)", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
             c.SetInt32(HOSTLIGHT_AREA_SHAPE, 3);
             c.SetFloat(HOSTLIGHT_AREA_SIZE_Z, 10.0);
         },
         [S](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_CYLINDER");
             EXPECT_DOUBLE_EQ(item.shapeMatrix.v3.z, 10.0 * S / 2.0);
             EXPECT_TRUE(l.valueC);
         }},
        {"area object (shape 6) waits for its mesh", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
             c.SetInt32(HOSTLIGHT_AREA_SHAPE, 6);
         },
         [](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
             EXPECT_FALSE(l.surface);
             // This flag is what separates shape 6 from an unsupported shape: both have no area
             // geometry and no surface, but here a mesh is still to come.
             EXPECT_TRUE(item.meshLight);
         }},
        {"area shape 4: unsupported, no surface", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
             c.SetInt32(HOSTLIGHT_AREA_SHAPE, 4);
         },
         [this](const SceneLight& item, const LWLight& l, const LWShaderNode&) {
             EXPECT_STREQ(l.GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
             EXPECT_FALSE(l.surface);
             EXPECT_FALSE(item.meshLight);
             // An unsupported area shape is logged as an error, yet the update succeeds and the
             // core light exists; an unsupported light type, in a later test, fails the update.
             EXPECT_EQ(CountLines("Unsupported Area Light type 4", LW_LOG_ERROR), 1u);
         }},
        {"IES with its switch and file", [&profile](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
             c.SetBool(HOSTLIGHT_IES_ON, true);
             c.Set(HOSTLIGHT_IES_FILE, HostVariant(HostPath(profile.c_str())));
             c.SetFloat(HOSTLIGHT_BRIGHTNESS, 3.0);
         },
         [S](const SceneLight& item, const LWLight& l, const LWShaderNode& s) {
             // The profile changes the shader class alone; the core light's type remains a point
             // light.
             EXPECT_STREQ(s.GetClassName(), "Light_IES");
             EXPECT_STREQ(l.GetType(), "LW_LT_POINT");
             LWTexture* t = Texture(&s, "profile");
             ASSERT_NE(t, nullptr);
             EXPECT_TRUE(t->IsLightProfile());
             // Brightness 3 times the squared scale 4 gives 12.
             EXPECT_FLOAT_EQ(Float(&s, "multiplier"), float(3.0 * S * S)) << "decay 1: 1 times S squared";
             // The first two axes are exchanged and one is negated, a quarter turn about z that
             // lamps without a profile do not get.
             EXPECT_DOUBLE_EQ(item.orientationMatrix.v1.y, -1.0);
             EXPECT_DOUBLE_EQ(item.orientationMatrix.v2.x, 1.0);
             EXPECT_DOUBLE_EQ(item.orientationMatrix.v3.z, 1.0);
             EXPECT_TRUE(l.IsEnabled());
         }},
        {"IES with decay 0: the outer radius times S squared", [&profile](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
             c.SetBool(HOSTLIGHT_IES_ON, true);
             c.Set(HOSTLIGHT_IES_FILE, HostVariant(HostPath(profile.c_str())));
             // This falloff means decay 0, where the outer radius enters the multiplier once and
             // is not squared: 7 times 4 is 28, at the default brightness.
             c.SetInt32(HOSTLIGHT_FALLOFF, 10);
             c.SetFloat(HOSTLIGHT_OUTER_RADIUS, 7.0);
         },
         [S](const SceneLight&, const LWLight&, const LWShaderNode& s) {
             EXPECT_FLOAT_EQ(Float(&s, "multiplier"), float(7.0 * S * S));
         }},
        {"IES whose file is missing: the profile cleared with a warning", [this](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
             c.SetBool(HOSTLIGHT_IES_ON, true);
             // The folder exists but the file was never written, so the path is set and cannot be
             // resolved.
             c.Set(HOSTLIGHT_IES_FILE, HostVariant(HostPath((folder / "gone.ies").string().c_str())));
         },
         [this](const SceneLight&, const LWLight&, const LWShaderNode& s) {
             // A path that is set is enough to choose the profile shader, even when the file
             // behind it cannot be loaded.
             EXPECT_STREQ(s.GetClassName(), "Light_IES");
             EXPECT_EQ(Texture(&s, "profile"), nullptr);
             EXPECT_EQ(CountLines("Could not resolve Texture", LW_LOG_WARNING), 1u);
         }},
        {"IES switch on without a file: a point light", [](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
             c.SetBool(HOSTLIGHT_IES_ON, true);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(s.GetClassName(), "Light");
             EXPECT_STREQ(l.GetType(), "LW_LT_POINT");
         }},
        {"IES file without its switch: a point light", [&profile](BaseContainer& c) {
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
             c.Set(HOSTLIGHT_IES_FILE, HostVariant(HostPath(profile.c_str())));
         },
         [](const SceneLight& item, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(s.GetClassName(), "Light");
             EXPECT_STREQ(l.GetType(), "LW_LT_POINT");
             // The quarter turn belongs to the profile shader, so this lamp keeps its first axis.
             EXPECT_DOUBLE_EQ(item.orientationMatrix.v1.x, 1.0);
         }},
        {"ambient point light: a dome of colour times brightness", [](BaseContainer& c) {
             c.SetBool(HOSTLIGHT_AMBIENT, true);
             c.Set(HOSTLIGHT_COLOR, HostVariant(Vector(0.5, 0.25, 1.0)));
             c.SetFloat(HOSTLIGHT_BRIGHTNESS, 2.0);
         },
         [this](const SceneLight& item, const LWLight& l, const LWShaderNode& s) {
             EXPECT_STREQ(s.GetClassName(), "Light_Dome");
             EXPECT_STREQ(l.GetType(), "LW_LT_DOME");
             // The colour (0.5, 0.25, 1) times brightness 2 is (1, 0.5, 2); a value above 1 is
             // kept here, whereas a sky clamps its colours.
             ExpectColour(Colour(&s, "color"), Vector(1.0, 0.5, 2.0));
             EXPECT_FALSE(Bool(&s, "background_enable"));
             EXPECT_FALSE(Bool(&s, "backPlateEnabled"));
             EXPECT_TRUE(l.surface);
             EXPECT_EQ(l.valueD, 512u);
             EXPECT_FALSE(l.valueO || l.valueP);
             // The item's dome flag stays off although the core light is a dome; it is on for a
             // sky.
             EXPECT_FALSE(item.domeLight);
         }},
        {"ambient distant light: a dome", [](BaseContainer& c) {
             c.SetBool(HOSTLIGHT_AMBIENT, true);
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_DISTANT);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode&) { EXPECT_STREQ(l.GetType(), "LW_LT_DOME"); }},
        {"ambient with a shadow stays a point light", [](BaseContainer& c) {
             c.SetBool(HOSTLIGHT_AMBIENT, true);
             // A shadow rules out the dome: the same ambient switch on a lamp without one gives
             // LW_LT_DOME in the rows above.
             c.SetInt32(HOSTLIGHT_SHADOW_TYPE, 2);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode&) { EXPECT_STREQ(l.GetType(), "LW_LT_POINT"); }},
        {"ambient spot stays a spot", [](BaseContainer& c) {
             c.SetBool(HOSTLIGHT_AMBIENT, true);
             c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_SPOT);
         },
         [](const SceneLight&, const LWLight& l, const LWShaderNode&) { EXPECT_STREQ(l.GetType(), "LW_LT_SPOT"); }},
    };

    // Set before the first translation, because the expected numbers in the table were worked out
    // for this scale.
    frame.sceneScale.scale = S;
    frame.notRenderSetting20302 = false; // a missing file is still tried
    for (size_t i = 0; i < cases.size(); ++i) {
        const LightCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // Some checks count log lines, so what earlier rows logged must not be in the way.
        log.Clear();
        HostObject* lamp = Lamp("Lamp" + std::to_string(i), c.set);
        SceneLight* light = Translate(lamp, "doc:Lamp" + std::to_string(i));
        // A failure here ends the whole test, since the checks take references to both objects. An
        // ASSERT inside a check leaves just that callback, and the loop goes on.
        ASSERT_TRUE(light->coreLight && light->ownShader);
        EXPECT_EQ(light->coreLight->GetShader(), light->ownShader);
        c.check(*light, *light->coreLight, *light->ownShader);
    }
    // Stands after the loop, so it covers the shader errors of all rows together.
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

TEST_F(HostLightTest, AnUnsupportedTypeLeavesNoCoreLight)
{
    HostObject* lamp = Lamp("Lamp", [](BaseContainer& c) { c.SetInt32(HOSTLIGHT_TYPE, 5); });
    // The last argument says that the update is expected to fail; the item itself is still made
    // and returned.
    SceneLight* light = Translate(lamp, "doc:Lamp", false);
    EXPECT_EQ(light->coreLight, nullptr);
    // No shader may be left over either, so a failed update does not leave half a light behind.
    EXPECT_EQ(light->ownShader, nullptr);
    EXPECT_EQ(CountLines("Light 'doc:Lamp@1': Unsupported Light Type 5", LW_LOG_ERROR), 1u);
}

// A render that goes on without the profile still says which file it lacked, once.
TEST_F(HostLightTest, AMissingProfileIsClearedWithAWarningWhenRendersGoOnWithoutIt)
{
    frame.notRenderSetting20302 = true;
    const std::string gone = (folder / "gone.ies").string();
    HostObject* lamp = Lamp("Lamp", [&gone](BaseContainer& c) {
        c.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
        c.SetBool(HOSTLIGHT_IES_ON, true);
        c.Set(HOSTLIGHT_IES_FILE, HostVariant(HostPath(gone.c_str())));
    });
    SceneLight* light = Translate(lamp, "doc:Lamp");
    ASSERT_NE(light->ownShader, nullptr);
    EXPECT_STREQ(light->ownShader->GetClassName(), "Light_IES");
    EXPECT_EQ(Texture(light->ownShader, "profile"), nullptr);
    // This counts lines of any severity and the next one the exact warning. Both being 1 means the
    // file is named once and nothing else reports it.
    EXPECT_EQ(CountLines("Could not resolve Texture"), 1u);
    EXPECT_EQ(CountLines("Light 'doc:Lamp@1': Could not resolve Texture '" + gone + "'", LW_LOG_WARNING), 1u);
}

TEST_F(HostLightTest, FalloffGivesDecayAndTheIntensityScale)
{
    const float S = 2.0f;
    // Decay and compensation depend on the light type as well as the falloff, so a row names both
    // and gives the inner radius, which can turn decay 2 into decay 1.
    struct Case {
        const char* what;
        Int32 type;
        Int32 falloff;
        double innerRadius;
        int decay;
        float intensity;        // brightness 3, outer radius 5
        float compensation;
        bool warned = false;
        // A negative value means that the row has no falloff range to check.
        float falloffStop = -1; // checked when set
    };
    // Decay 0 on a point or spot light multiplies by the squared radius, 3 times 25 = 75, and
    // compensates by S squared, 4. Area lights with decay 1 or 2 take a thousandth, 0.003, and a
    // compensation of 1/4. An area light with decay 0 gets neither and stays at 3. An inner radius
    // equal to the outer leaves no range to fall off over, so decay 2 becomes 1.
    const Case cases[] = {
        {"point, falloff 0: decay 1", HOSTLIGHTTYPE_OMNI, 0, 0.0, 1, 3.0f, 1.0f},
        {"point, falloff 8: decay 2 over the scaled radii", HOSTLIGHTTYPE_OMNI, 8, 1.0, 2, 3.0f, 1.0f, false, 5.0f * S},
        {"point, falloff 8 with the inner radius at the outer: decay 1", HOSTLIGHTTYPE_OMNI, 8, 5.0, 1, 3.0f, 1.0f},
        {"point, falloff 10: decay 0, brightness times radius squared", HOSTLIGHTTYPE_OMNI, 10, 0.0, 0, 75.0f, S * S},
        {"spot, falloff 10", HOSTLIGHTTYPE_SPOT, 10, 0.0, 0, 75.0f, S * S},
        {"point, falloff 7: unsupported, decay 0", HOSTLIGHTTYPE_OMNI, 7, 0.0, 0, 75.0f, S * S, true},
        {"area, decay 1: a thousandth, 1 over S squared", HOSTLIGHTTYPE_AREA, 0, 0.0, 1, 0.003f, 1.0f / (S * S)},
        {"area, decay 2", HOSTLIGHTTYPE_AREA, 8, 1.0, 2, 0.003f, 1.0f / (S * S), false, 5.0f * S},
        {"area, decay 0: no compensation", HOSTLIGHTTYPE_AREA, 10, 0.0, 0, 3.0f, 1.0f},
    };
    frame.sceneScale.scale = S;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        log.Clear();
        HostObject* lamp = Lamp("Lamp" + std::to_string(i), [&c](BaseContainer& d) {
            d.SetInt32(HOSTLIGHT_TYPE, c.type);
            d.SetInt32(HOSTLIGHT_FALLOFF, c.falloff);
            d.SetFloat(HOSTLIGHT_BRIGHTNESS, 3.0);
            d.SetFloat(HOSTLIGHT_INNER_RADIUS, c.innerRadius);
            d.SetFloat(HOSTLIGHT_OUTER_RADIUS, 5.0);
        });
        const LWShaderNode* s = Translate(lamp, "doc:Lamp" + std::to_string(i))->ownShader;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Int(s, "decayType"), c.decay);
        EXPECT_NEAR(Float(s, "intensity"), c.intensity, 1e-5);
        EXPECT_FLOAT_EQ(Float(s, "sceneScaleIntensityCompensation"), c.compensation);
        // Rows that expect no warning require a count of 0, so a supported falloff that warned
        // would be noticed too.
        EXPECT_EQ(CountLines("Unsupported Light Falloff type 7", LW_LOG_WARNING), c.warned ? 1u : 0u);
        if (c.falloffStop >= 0) {
            // Both ends of the range are lengths and are scaled: 1 becomes 2 and 5 becomes 10.
            EXPECT_FLOAT_EQ(Float(s, "falloffStart"), float(c.innerRadius) * S);
            EXPECT_FLOAT_EQ(Float(s, "falloffStop"), c.falloffStop);
        }
    }
}

// Photometric brightness divides by the render settings' candela factor; a factor not above 0
// is taken as the default instead of making the light infinitely bright.
TEST_F(HostLightTest, PhotometricBrightnessAndTheCandelaFactor)
{
    // setFactor tells a factor that is absent from the settings from one that is present but 0;
    // both end at the default, but the second one warns.
    struct Case {
        const char* what;
        Int32 type;
        Int32 unit;
        bool setFactor;
        double factor;
        float intensity; // brightness 2, photometric intensity 300, S 1
        bool warned;
    };
    // The area of the rectangle, from the sizes 2 and 3 that the loop sets on the lamp.
    const float rect = 6.0f; // 2 x 3
    // With the default factor a point light gets 2 * 300 * 5 / 10000 = 0.3, and 20000 halves that
    // to 0.15. The rectangle gets six times 0.3 for its area and a thousandth for being an area
    // light, 0.0018. Unit 0 leaves the brightness at 2 and does not look at the factor, so its 0
    // causes no warning.
    const Case cases[] = {
        {"point, the default factor", HOSTLIGHTTYPE_OMNI, 1, false, 0.0, 2.0f * 300.0f * 5.0f / 10000.0f, false},
        {"point, factor 10000", HOSTLIGHTTYPE_OMNI, 1, true, 10000.0, 2.0f * 300.0f * 5.0f / 10000.0f, false},
        {"point, factor 20000", HOSTLIGHTTYPE_OMNI, 1, true, 20000.0, 2.0f * 300.0f * 5.0f / 20000.0f, false},
        {"point, factor 0 is taken as 10000", HOSTLIGHTTYPE_OMNI, 1, true, 0.0, 2.0f * 300.0f * 5.0f / 10000.0f, true},
        {"point, a negative factor too", HOSTLIGHTTYPE_OMNI, 1, true, -3.0, 2.0f * 300.0f * 5.0f / 10000.0f, true},
        {"point, unit 0: plain brightness", HOSTLIGHTTYPE_OMNI, 0, true, 0.0, 2.0f, false},
        {"rectangle: times its area and a thousandth", HOSTLIGHTTYPE_AREA, 1, false, 0.0,
         2.0f * rect / 10000.0f * 300.0f * 5.0f * 0.001f, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        log.Clear();
        // Starts from empty settings, so that the factor of the previous row does not carry over
        // into a row that wants the default.
        frame.renderSettings = BaseContainer();
        if (c.setFactor)
            frame.renderSettings.SetFloat(1802, c.factor);
        HostObject* lamp = Lamp("Lamp" + std::to_string(i), [&c](BaseContainer& d) {
            d.SetInt32(HOSTLIGHT_TYPE, c.type);
            d.SetBool(HOSTLIGHT_PHOTOMETRIC_ON, true);
            d.SetInt32(HOSTLIGHT_PHOTOMETRIC_UNIT, c.unit);
            d.SetFloat(HOSTLIGHT_PHOTOMETRIC_INTENSITY, 300.0);
            d.SetFloat(HOSTLIGHT_BRIGHTNESS, 2.0);
            // The sizes are set on point lights as well, whose expected values show that they have
            // no effect there.
            d.SetFloat(HOSTLIGHT_AREA_SIZE_X, 2.0);
            d.SetFloat(HOSTLIGHT_AREA_SIZE_Y, 3.0);
        });
        SceneLight* light = Translate(lamp, "doc:Lamp" + std::to_string(i));
        const LWShaderNode* s = light->ownShader;
        ASSERT_NE(s, nullptr);
        const float got = Float(s, "intensity");
        // Dividing by a factor of 0 would give infinity, which is what the fallback to the default
        // prevents.
        EXPECT_TRUE(std::isfinite(got));
        // The tolerance has a fixed part and one that grows with the value, because the expected
        // numbers run from 0.0018 to 2.
        EXPECT_NEAR(got, c.intensity, 1e-6 + 1e-5 * c.intensity);
        // Host unit 1 becomes 2 in the shader and host unit 0 stays 0; the numbers are not passed
        // straight through.
        EXPECT_EQ(Int(s, "unitsType"), c.unit == 1 ? 2 : 0);
        EXPECT_EQ(CountLines("Photometric factor", LW_LOG_WARNING), c.warned ? 1u : 0u);
        EXPECT_EQ(light->coreLight->valueB, c.type == HOSTLIGHTTYPE_AREA) << "a photometric area light keeps its power";
    }
}

TEST_F(HostLightTest, ShadowSwitchTransparencyAndSamplesScale)
{
    // The angle matters for shadow type 3 alone, and there just for a distant light; the other
    // rows check that the scale does not depend on it.
    struct Case {
        const char* what;
        Int32 type;
        Int32 shadowType;
        double angle; // area shadow angle, radians
        bool shadow;
        float scale;
    };
    // A soft shadow has 3 times its 7 samples, 21. A distant light's angle is doubled and turned
    // into degrees: 0.5 gives 57.3, while 1.0 would give 114.6 and is held at 90. A point light
    // with an area shadow gets 0 in spite of its angle.
    const Case cases[] = {
        {"no shadow", HOSTLIGHTTYPE_OMNI, 0, 0.0, false, 0.0f},
        {"soft shadow: three per sample", HOSTLIGHTTYPE_OMNI, 1, 0.0, true, 21.0f},
        {"hard shadow", HOSTLIGHTTYPE_OMNI, 2, 0.0, true, 0.0f},
        {"area shadow on a distant light: twice the angle in degrees", HOSTLIGHTTYPE_DISTANT, 3, 0.5, true, 57.29578f},
        {"area shadow on a distant light clamped at 90", HOSTLIGHTTYPE_DISTANT, 3, 1.0, true, 90.0f},
        {"area shadow on a point light", HOSTLIGHTTYPE_OMNI, 3, 1.0, true, 0.0f},
        {"shadow type 4 is no shadow", HOSTLIGHTTYPE_OMNI, 4, 0.0, false, 0.0f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* lamp = Lamp("Lamp" + std::to_string(i), [&c](BaseContainer& d) {
            d.SetInt32(HOSTLIGHT_TYPE, c.type);
            d.SetInt32(HOSTLIGHT_SHADOW_TYPE, c.shadowType);
            // The same count is set in all rows, so where the scale is 0 it comes from the shadow
            // type and not from a lack of samples.
            d.SetInt32(HOSTLIGHT_SHADOW_SAMPLES, 7);
            d.SetFloat(HOSTLIGHT_SHADOW_DENSITY, 0.25);
            d.SetFloat(HOSTLIGHT_AREA_SHADOW_ANGLE, c.angle);
        });
        const LWShaderNode* s = Translate(lamp, "doc:Lamp" + std::to_string(i))->ownShader;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Bool(s, "shadow"), c.shadow);
        // Transparency is one minus the density, 1 - 0.25, and it is written even when the shadow
        // is off.
        EXPECT_FLOAT_EQ(Float(s, "shadowTransparency"), 0.75f);
        EXPECT_NEAR(Float(s, "SAMPLINGOVERRIDES_shadowSamplesScale"), c.scale, 1e-4);
    }
}

// --- the sky as a dome ---

class SkyDomeTest : public HostLightTest {
protected:
    void SetUp() override
    {
        HostLightTest::SetUp();
        ASSERT_TRUE(CreatePluginCacheLocation()); // where bakes would go
        // Comes after the base SetUp(), and without it a sky gets no core light at all.
        frame.renderSettings.SetBool(RENDER_SKY_AS_DOME, true);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp(): the cache location goes first, then the items
        // and the scene.
        DestroyPluginCacheLocation();
        HostLightTest::TearDown();
    }
    HostObject* Sky(const std::string& name) { return AddObject(Osky, name); }
    kxhost::Material* Material(HostObject* sky, Int32 mapping)
    {
        // The material is shared by link: the tag on the sky points to it, so channels can be
        // filled in afterwards as long as that happens before Translate().
        kxhost::Material* m = doc().AddMaterial(Mmaterial, "Sky material");
        // A new material has its colour channel on: the cases switch on what they test.
        m->GetDataInstance()->SetBool(2000, false);
        kxhost::Tag* tag = dynamic_cast<kxhost::Object*>(sky)->AddTag(Ttexture);
        tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, m);
        // The projection decides whether a channel's picture becomes the environment or the back
        // plate.
        tag->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, mapping);
        return m;
    }
    // A channel's colour and brightness, switched on, with a bitmap of file when it is given.
    void Channel(kxhost::Material* m, Int32 on, Int32 colourId, const Vector& colour, const std::string& file = {})
    {
        BaseContainer& d = *m->GetDataInstance();
        d.SetBool(on, true);
        d.Set(colourId, HostVariant(colour));
        // The brightness is stored under the id after the colour's, for example 2101 for the
        // colour at 2100; 1 leaves the colour unchanged.
        d.SetFloat(colourId + 1, 1.0);
        // Without a path the channel has just its colour and no shader is linked.
        if (!file.empty()) {
            kxhost::Element* shader = m->AddShader(Xbitmap, "Bitmap");
            shader->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(file.c_str())));
            // The link's id depends on the channel: 8000 goes with the switch 2000, and any other
            // switch is taken as luminance with 8002. A further channel would need its own id
            // here.
            d.SetLink(on == 2000 ? 8000 : 8002, shader);
        }
    }
};

TEST_F(SkyDomeTest, ASkyWithoutTagIsAGreyBlueDomeSeenByTheCamera)
{
    SceneLight* light = Translate(Sky("Sky"), "doc:Sky");
    ASSERT_TRUE(light->coreLight && light->ownShader);
    const LWLight& l = *light->coreLight;
    const LWShaderNode& s = *light->ownShader;
    // Set for a sky, in contrast to the dome made from an ambient lamp.
    EXPECT_TRUE(light->domeLight);
    EXPECT_STREQ(s.GetClassName(), "Light_Dome");
    EXPECT_STREQ(l.GetType(), "LW_LT_DOME");
    ExpectColour(Colour(&s, "color"), Vector(0.35, 0.38, 0.41));
    EXPECT_FLOAT_EQ(Float(&s, "multiplier"), 1.0f);
    EXPECT_TRUE(Bool(&s, "background_enable"));
    EXPECT_FALSE(Bool(&s, "backPlateEnabled"));
    EXPECT_EQ(Int(&s, "backPlateAspect"), 0);
    // Both texture slots are empty, so the dome shows its plain colour.
    EXPECT_EQ(Texture(&s, "tex0"), nullptr);
    EXPECT_EQ(Texture(&s, "tex1"), nullptr);
    EXPECT_EQ(Int(&s, "SAMPLINGOVERRIDES_numShadowSamples"), 8);
    LWUInt4 packed{};
    ASSERT_TRUE(s.GetParameterUInt4(s.GetParameterIndex("effectsMatrix0"), packed));
    // The expected matrix is computed by the core itself from the arguments 0, 100, 100 and 0, so
    // the packed form need not be written out here.
    const LWUInt4 neutral = LW_ComputeColorAdjustMatrix(0.0f, 100.0f, 100.0f, 0.0f);
    EXPECT_EQ(std::memcmp(&packed, &neutral, sizeof packed), 0);
    EXPECT_TRUE(l.surface);
    EXPECT_EQ(l.valueD, 512u);
    EXPECT_EQ(l.valueN, 16u);
    EXPECT_FLOAT_EQ(l.valuesGM[3], 0.0f) << "J";
    // Lamps get the CANCEL mode, as the first row of the lamp table shows; a sky differs.
    EXPECT_STREQ(l.GetRefractionMode(), "LW_AFFECTEDBYREFRACTIONMODE_AUTO");
    EXPECT_EQ(l.valueV, 100000u);
    EXPECT_EQ(l.valueS, 100000u);
    EXPECT_TRUE(l.IsEnabled());
}

TEST_F(SkyDomeTest, WithoutTheRenderSettingTheSkyIsNoLight)
{
    frame.renderSettings.SetBool(RENDER_SKY_AS_DOME, false);
    // The update is expected to succeed: leaving out the light is a normal outcome here, not a
    // failure as with an unsupported type.
    SceneLight* light = Translate(Sky("Sky"), "doc:Sky");
    EXPECT_EQ(light->coreLight, nullptr);
}

TEST_F(SkyDomeTest, ChannelColoursAreSummedAndClamped)
{
    struct Case {
        const char* what;
        bool colour, luminance;
        Vector want;
    };
    // Red reaches the limit when both are on: 0.5 + 0.7 = 1.2 becomes 1, while green gives 0.3 and
    // blue 0.95. With both channels off the sky is black, not the grey blue of a sky without a
    // tag.
    const Case cases[] = {
        {"colour channel", true, false, Vector(0.5, 0.2, 0.9)},
        {"luminance channel", false, true, Vector(0.7, 0.1, 0.05)},
        {"both: summed and clamped", true, true, Vector(1.0, 0.3, 0.95)},
        {"neither: black", false, false, Vector(0.0, 0.0, 0.0)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* sky = Sky("Sky" + std::to_string(i));
        kxhost::Material* m = Material(sky, 6);
        if (c.colour)
            Channel(m, 2000, 2100, Vector(0.5, 0.2, 0.9));
        if (c.luminance)
            Channel(m, 2002, 2300, Vector(0.7, 0.1, 0.05));
        SceneLight* light = Translate(sky, "doc:Sky" + std::to_string(i));
        ASSERT_NE(light->ownShader, nullptr);
        ExpectColour(Colour(light->ownShader, "color"), c.want);
        // Colours alone never bring up the back plate; that takes a picture, as the next test
        // shows.
        EXPECT_FALSE(Bool(light->ownShader, "backPlateEnabled"));
    }
}

// A channel's picture makes the dome textured: as a back plate unless the tag maps it spherically,
// which takes it as the environment, mirrored.
TEST_F(SkyDomeTest, AChannelPictureBecomesTheEnvironmentOrTheBackPlate)
{
    // The two files hold the same bytes, so they are told apart by name.
    const std::string colourPicture = Picture("colour.ppm");
    const std::string glowPicture = Picture("glow.ppm");
    struct Case {
        const char* what;
        Int32 mapping;
        bool colourFile, luminanceFile;
        const char* slot; // the texture parameter that takes the picture
    };
    // The rows vary the mapping and which channels have a picture. In the last one both have, and
    // the colour channel's must win.
    const Case cases[] = {
        {"UVW mapping: back plate", TEXTUREPROJECTION_UVW, true, false, "tex1"},
        {"spherical mapping: environment", TEXTUREPROJECTION_SPHERICAL, true, false, "tex0"},
        {"the luminance picture when the colour has none", TEXTUREPROJECTION_UVW, false, true, "tex1"},
        {"the colour picture before the luminance one", TEXTUREPROJECTION_SPHERICAL, true, true, "tex0"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* sky = Sky("Sky" + std::to_string(i));
        kxhost::Material* m = Material(sky, c.mapping);
        // Both channels are switched on in all rows with dark colours, so it is the presence of a
        // file that decides which picture is used.
        Channel(m, 2000, 2100, Vector(0.1, 0.1, 0.1), c.colourFile ? colourPicture : std::string());
        Channel(m, 2002, 2300, Vector(0.2, 0.2, 0.2), c.luminanceFile ? glowPicture : std::string());
        SceneLight* light = Translate(sky, "doc:Sky" + std::to_string(i));
        const LWShaderNode* s = light->ownShader;
        ASSERT_NE(s, nullptr);
        // The expected slot also tells which of the two roles the picture plays, and the remaining
        // checks follow from it.
        const bool plate = std::string(c.slot) == "tex1";
        LWTexture* texture = Texture(s, c.slot);
        ASSERT_NE(texture, nullptr);
        const std::string& expected = c.colourFile ? colourPicture : glowPicture;
        // Just the file name is compared, so the folder part of the stored path does not matter.
        EXPECT_NE(std::string(texture->GetPath()).find(std::filesystem::path(expected).filename().string()),
                  std::string::npos);
        // The other slot has to be empty, so the picture is not shown both as environment and as
        // back plate.
        EXPECT_EQ(Texture(s, plate ? "tex0" : "tex1"), nullptr);
        EXPECT_EQ(Bool(s, "backPlateEnabled"), plate);
        EXPECT_EQ(Int(s, "backPlateAspect"), plate ? 1 : 0);
        // A picture replaces the channel colours: neither 0.1 nor 0.2 may tint it, so the dome's
        // colour is white.
        ExpectColour(Colour(s, "color"), Vector(1.0, 1.0, 1.0));
        // The environment is mirrored on the first axis, the back plate is not.
        const LWMatrix4x4 m0 = light->coreLight->GetTransform(0);
        EXPECT_FLOAT_EQ(m0.m[0][0], plate ? 1.0f : -1.0f);
        EXPECT_FLOAT_EQ(m0.m[1][1], 1.0f);
        EXPECT_FLOAT_EQ(m0.m[2][2], 1.0f);
    }
    // The log is not cleared in this loop, so the count covers the pictures of all rows.
    EXPECT_EQ(CountLines("Could not resolve Texture"), 0u);
}

// --- through the core ---

LWMesh* Floor(LWMaterial* material)
{
    // A square of 100 by 100 in the plane z = 0, centred on the origin, so both measured points
    // lie well inside it.
    const float corners[4][3] = {{-50, -50, 0}, {-50, 50, 0}, {50, 50, 0}, {50, -50, 0}};
    LWMesh* mesh = LW_Mesh_New("floor");
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(1);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->Setup(true, 1, false, "floor", &material, 1);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(&material, 1);
    // The number of primitives is announced first, then the quad is added, and EndPrimitives()
    // closes the list. The mesh belongs to the caller, who has to delete it.
    EXPECT_TRUE(mesh->BeginPrimitives(1));
    EXPECT_TRUE(mesh->AddQuad(corners[0], corners[1], corners[2], corners[3], nullptr, 0, 1, 2, 3, 0));
    EXPECT_TRUE(mesh->EndPrimitives(0));
    return mesh;
}

TEST_F(HostLightTest, AHostPointLightLightsAFloorByTheInverseSquare)
{
    // Physical falloff with an outer radius of 10: brightness 2 holds 10 units away.
    HostObject* lamp = Lamp("Lamp", [](BaseContainer& d) {
        d.SetInt32(HOSTLIGHT_FALLOFF, 10);
        d.SetFloat(HOSTLIGHT_OUTER_RADIUS, 10.0);
        d.SetFloat(HOSTLIGHT_BRIGHTNESS, 2.0);
        d.Set(HOSTLIGHT_COLOR, HostVariant(Vector(1.0, 0.5, 0.25)));
    });
    TrackedObject* tracked = Track(ITEM_LIGHT, {lamp}, "doc:Lamp");
    tracked->uniqueName = "doc:Lamp@1";
    // The position has to be set between tracking and the update, which is why Translate() is not
    // used here. It puts the lamp 10 units from the floor on the negative z side.
    tracked->worldMatrix.off = Vector(0, 0, -10);
    // emplace_back returns the stored pointer, so the item is already registered for TearDown()
    // when the cast is checked.
    SceneLight* light = dynamic_cast<SceneLight*>(made.emplace_back(CreateSceneLight(ITEM_LIGHT)));
    ASSERT_TRUE(light && light->Attach(*tracked));
    ASSERT_TRUE(light->Update(tracked, ctx, false));
    light->UpdateSamples(tracked, ctx, 0);
    // Checked before any core object is created, so leaving the test here has nothing to clean up.
    ASSERT_NE(light->coreLight, nullptr);

    LWScene* core = LW_Scene_New();
    LWCamera* camera = LW_Camera_New();
    camera->SetImageSizeAndRegion(8, 8, 0, 0, 8, 8);
    LWMaterial* grey = LW_Material_Get("grey");
    LWMesh* floor = Floor(grey);
    core->AddMesh(floor);
    core->AddLight(light->coreLight);

    // The expected colour goes through the frame's own converter, because the shader's colour is
    // in render space and not in the host's.
    const LWVector4 c = frame.colorConverter.ToRenderRGBA(Vector(1.0, 0.5, 0.25), 1.0);
    // The intensity is 2 times the squared radius, 200, and dividing by the squared distance of
    // 100 gives back 2 at the point straight below the lamp. The direction (0, 0, -1) is the side
    // that faces the lamp.
    const LWVector3 below = LWTest_DirectLightMean(*camera, *core, {0, 0, 0}, {0, 0, -1}, 64);
    EXPECT_NEAR(below.x, 2.0f * c.x, 1e-3);
    EXPECT_NEAR(below.y, 2.0f * c.y, 1e-3);
    EXPECT_NEAR(below.z, 2.0f * c.z, 1e-3);
    // 10 to the side: twice the distance squared and the slant.
    const LWVector3 aside = LWTest_DirectLightMean(*camera, *core, {10, 0, 0}, {0, 0, -1}, 64);
    // The squared distance is 100 + 100 = 200, which halves the light, and it arrives at 45
    // degrees, which divides it by the root of 2: about 0.71 of the colour.
    EXPECT_NEAR(aside.x, 2.0f * c.x / 2.0f / std::sqrt(2.0f), 1e-3);
    const LWVector3 beyond = LWTest_DirectLightMean(*camera, *core, {0, 0, 0}, {0, 0, 1}, 64);
    EXPECT_NEAR(beyond.x, 0.0f, 1e-6) << "the floor's far side";

    // The scene goes before the mesh and material it refers to. The light is not deleted here,
    // because it belongs to the scene item that TearDown() destroys.
    LW_Scene_Delete(core);
    LW_Mesh_Delete(floor);
    LW_Material_Release(grey);
    LW_Camera_Delete(camera);
}

} // namespace
