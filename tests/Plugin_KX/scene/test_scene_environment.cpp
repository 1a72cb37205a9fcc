// Environment items (the plug-in's sky, the host sky and background) and the global volume item
// against the recording core: the nodes and parameters they set, when they translate again, the
// sun link, the fog plane per sample and scale, the options a render gets, and what they hold.
#include "test_scene_update_support.h"

#include "CacheFolders.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "RenderOptions.h"
#include "SceneMaterial.h"
#include "base/Files.h"

#include <kx/draw.h>
#include <kx/render.h>
#include <kx/tracking.h>
#include <lw/lwlight.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kxhost;

namespace {

// SetUp registers this type, and EnvironmentObject creates the fog objects of the global volume
// tests with it.
constexpr Int32 ID_ENVIRONMENT_OBJECT = 1036757;

// Items made through Make belong to the fixture and live until TearDown. Items a test puts into
// scene.items belong to the scene's tables instead and are not entered in made. Because items of
// earlier cases stay alive while later ones run, the table-driven sky tests give each case its own
// object name and key.
class EnvironmentTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterType(PluginKind::Object, ID_SKY_OBJECT);
        RegisterType(PluginKind::Object, ID_LIGHT_OBJECT);
        RegisterType(PluginKind::Object, ID_ENVIRONMENT_OBJECT);
        // At scale 1 lengths arrive unchanged. The scale test overrides this for its own cases.
        frame.sceneScale.scale = 1.0;
        // Three different channels, so a swapped or missing one shows when a host sky falls back
        // to this colour.
        frame.defaultObjectColor = Vector(0.3, 0.4, 0.5);
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        scene.ResizeTables(kBuiltInItemKinds);
        // The tests change frame.sceneScale and frame.motion after this line and expect the items
        // to follow, so the context has to see the live frame, not values copied from it here.
        ctx = scene.MakeUpdateContext(frame);
        // The process id in the name keeps test processes running at the same time from writing
        // and deleting each other's pictures.
        folder = std::filesystem::temp_directory_path() / ("lwkx-environment-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(CreatePluginCacheLocation()); // where bakes would go
    }
    void TearDown() override
    {
        // Items go first, while the bake folder, the pictures and the base fixture's scene and
        // document still exist. Reversing this order would leave items alive past the things they
        // were made from.
        for (SceneItem*& item : made)
            DestroySceneItem(item);
        DestroyPluginCacheLocation();
        std::filesystem::remove_all(folder);
        SceneUpdateFixture::TearDown();
    }

    // Hands the item to the fixture before the cast, so an item of another class than T is still
    // destroyed in TearDown although the caller gets null.
    template <class T>
    T* Make(SceneItem* item)
    {
        made.push_back(item);
        return dynamic_cast<T*>(item);
    }
    // An environment item bound to a new record of the object and updated once.
    SceneEnvironment* Environment(HostObject* object, const std::string& key, uint32_t flags = TRACKED_VALID_TRANSFORM)
    {
        // The key and the unique name are kept different on purpose of the checks: nodes are
        // expected to be named after the key, without the "@1".
        TrackedObject* tracked = Track(ITEM_SKY, {object}, key, flags);
        tracked->uniqueName = key + "@1";
        auto* environment = Make<SceneEnvironment>(CreateSceneEnvironment(ITEM_SKY));
        // EXPECT is used here since gtest's ASSERT macros return without a value and so don't
        // compile in a function that returns one. A failure is recorded and the test runs on.
        EXPECT_TRUE(environment && environment->Attach(*tracked));
        EXPECT_TRUE(environment->Update(tracked, ctx, false));
        return environment;
    }
    std::string Picture(const std::string& name)
    {
        const std::string path = (folder / name).string();
        // A binary PPM of 2 by 1 pixels with three bytes each, hence the 6 bytes after the header.
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the path is returned.
        std::ofstream(path, std::ios::binary) << std::string("P6\n2 1\n255\n") + std::string("\x20\x40\x60\xff\x80\x10", 6);
        return path;
    }
    // A standard material on a texture tag of the object, its colour channel showing the picture
    // (or only its colour without one).
    kxhost::Tag* TextureTag(HostObject* object, Int32 mapping, const std::string& picture, kxhost::Material** out = nullptr)
    {
        kxhost::Material* m = doc().AddMaterial(Mmaterial, "Env material");
        BaseContainer& d = *m->GetDataInstance();
        d.SetBool(2000, true);
        // This is the value the change test reads back from the node's "color" when the material
        // has no picture.
        d.Set(2100, HostVariant(Vector(0.25, 0.5, 0.75)));
        d.SetFloat(2101, 1.0);
        // Without a picture no shader is created and the link stays unset, which leaves the plain
        // colour as the material's content.
        if (!picture.empty()) {
            kxhost::Element* shader = m->AddShader(Xbitmap, "Bitmap");
            shader->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(picture.c_str())));
            d.SetLink(8000, shader);
        }
        kxhost::Tag* tag = dynamic_cast<kxhost::Object*>(object)->AddTag(Ttexture);
        tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, m);
        tag->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, mapping);
        // Callers that later edit the material ask for it here. The others leave the argument out
        // and get just the tag.
        if (out)
            *out = m;
        return tag;
    }

    static int Index(const LWShaderNode* s, const char* name)
    {
        // An unknown name is reported here with its text and its negative index is passed on, so
        // the reader that called this reports a second failure for the same name.
        const int index = s->GetParameterIndex(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }
    static float Float(const LWShaderNode* s, const char* name)
    {
        // Starts at a value none of the tests expects, so a read that leaves it untouched can't be
        // taken for a good result. The other readers with -1 work the same way.
        float v = -1.0f;
        EXPECT_TRUE(s->GetParameterFloat(Index(s, name), v)) << name;
        return v;
    }
    static int32_t Int(const LWShaderNode* s, const char* name)
    {
        int32_t v = -1;
        EXPECT_TRUE(s->GetParameterInt(Index(s, name), v)) << name;
        return v;
    }
    static bool Bool(const LWShaderNode* s, const char* name)
    {
        // False is also a result the tests expect, so here the check on the getter's return value
        // is what tells a failed read from a switch that is off.
        bool v = false;
        EXPECT_TRUE(s->GetParameterBool(Index(s, name), v)) << name;
        return v;
    }
    static LWVector4 Colour(const LWShaderNode* s, const char* name)
    {
        LWVector4 v{-1, -1, -1, -1};
        EXPECT_TRUE(s->GetParameterFloat4(Index(s, name), v)) << name;
        return v;
    }
    static LWVector3 Float3(const LWShaderNode* s, const char* name)
    {
        LWVector3 v{-1, -1, -1};
        EXPECT_TRUE(s->GetParameterFloat3(Index(s, name), v)) << name;
        return v;
    }
    static LWTexture* Texture(const LWShaderNode* s, const char* name)
    {
        LWTexture* t = nullptr;
        EXPECT_TRUE(s->GetParameterTexture(Index(s, name), t)) << name;
        return t;
    }
    static LWLight* Light(const LWShaderNode* s, const char* name)
    {
        // A non-null address that is no light. "No sun" is expected as null, so starting from null
        // would let a getter that writes nothing pass. The pointer is compared by the tests and
        // must not be dereferenced.
        LWLight* l = reinterpret_cast<LWLight*>(uintptr_t(1));
        EXPECT_TRUE(s->GetParameterLight(Index(s, name), l)) << name;
        return l;
    }
    static LWMatrix4x4 MatrixOf(const LWShaderNode* s, const char* name)
    {
        LWMatrix4x4 m;
        EXPECT_TRUE(s->GetParameterMatrix(Index(s, name), m)) << name;
        return m;
    }
    // Compares with a tolerance because values such as 0.6 and 0.8 have no exact binary form and
    // differ between float and double.
    static void ExpectVector(const LWVector3& got, const Vector& want)
    {
        EXPECT_NEAR(got.x, want.x, 1e-5);
        EXPECT_NEAR(got.y, want.y, 1e-5);
        EXPECT_NEAR(got.z, want.z, 1e-5);
    }

    SceneUpdateContext ctx;
    // A test that destroys one of these itself must take it out first, as the volume shader test
    // does, or TearDown destroys it a second time.
    std::vector<SceneItem*> made;
    std::filesystem::path folder;
};

// --- host sky and background ---

TEST_F(EnvironmentTest, WithoutATextureTagTheEnvironmentPassesAColourThrough)
{
    struct Case {
        const char* what;
        Int32 type;
        Int32 colourMode; // the object's display-colour mode
        Vector want;
    };
    // Differs from the frame's default colour in all three channels, so the checks show which of
    // the two was used.
    const Vector display(0.9, 0.1, 0.2);
    const Case cases[] = {
        {"host sky: the document's default colour", Osky, 0, Vector(0.3, 0.4, 0.5)},
        {"host sky: its display colour is not used", Osky, 1, Vector(0.3, 0.4, 0.5)},
        {"background, display colour off: the default colour", Obackground, 0, Vector(0.3, 0.4, 0.5)},
        {"background, display colour on: its display colour", Obackground, 1, display},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* object = AddObject(c.type, "Env" + std::to_string(i));
        object->GetDataInstance()->SetInt32(OBJECT_COLORMODE, c.colourMode);
        const std::string key = "doc:Env" + std::to_string(i);
        TrackedObject* tracked = Track(ITEM_SKY, {object}, key);
        tracked->uniqueName = key + "@1";
        // The record carries the display colour in all four cases, also where it must be ignored.
        // What decides is the object type together with its colour mode: just the background with
        // mode 1 is expected to show (0.9, 0.1, 0.2).
        tracked->colour[0] = float(display.x);
        tracked->colour[1] = float(display.y);
        tracked->colour[2] = float(display.z);
        auto* environment = Make<SceneEnvironment>(CreateSceneEnvironment(ITEM_SKY));
        ASSERT_TRUE(environment->Attach(*tracked));
        ASSERT_TRUE(environment->Update(tracked, ctx, false));
        const LWShaderNode* s = environment->shader;
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->GetClassName(), "EnvThru");
        // The node's name comes from the record's key, not from uniqueName, which ends in "@1".
        EXPECT_EQ(std::string(s->GetName()), key + ".EnvThru");
        EXPECT_TRUE(Bool(s, "enableRaySwitch"));
        ExpectColour(Colour(s, "color"), c.want);
        EXPECT_EQ(environment->background, c.type == Obackground);
    }
}

// A picture on the tag: spherical mapping makes it the lat-long environment, turned by the tag's
// offsets; any other mapping shows it as the back plate.
TEST_F(EnvironmentTest, ATextureTagPictureIsTheEnvironmentOrTheBackPlate)
{
    const std::string picture = Picture("sky.ppm");
    using Rows = std::vector<std::vector<float>>;
    // The placement without any offset. The turned cases are this matrix times a rotation. For
    // offset 0.25 the rotation has rows (0,0,1), (0,1,0), (-1,0,0): row 0 of the product is -1
    // times the rotation's row 2, (1,0,0), and row 2 is -1 times its row 0, (0,0,-1).
    const Rows base = {{0, 0, -1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}};
    struct Case {
        const char* what;
        Int32 type;
        Int32 mapping;
        // The turn is the offset divided by the length, as a fraction of a full circle. Offset 0.5
        // with length 2 gives 0.5 / 2 = 0.25, the same 90 degree turn as offset 0.25 with length
        // 1, so these two cases share one matrix.
        double offsetU, lengthU, offsetV;
        Rows placement; // empty: a back plate
        float reflection;
    };
    const Case cases[] = {
        {"spherical, no offset", Osky, TEXTUREPROJECTION_SPHERICAL, 0.0, 1.0, 0.0, base, 1.0f},
        {"offset 0.25 turns by -90 degrees about the vertical", Osky, TEXTUREPROJECTION_SPHERICAL, 0.25, 1.0, 0.0,
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}, 1.0f},
        {"the offset counts in tiles of the tag's length", Osky, TEXTUREPROJECTION_SPHERICAL, 0.5, 2.0, 0.0,
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}, 1.0f},
        {"the second offset turns about the horizontal", Osky, TEXTUREPROJECTION_SPHERICAL, 0.0, 1.0, 0.25,
         {{0, -1, 0, 0}, {0, 0, -1, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}, 1.0f},
        {"UVW mapping: back plate", Osky, TEXTUREPROJECTION_UVW, 0.0, 1.0, 0.0, {}, 1.0f},
        {"a background is not reflected", Obackground, TEXTUREPROJECTION_SPHERICAL, 0.0, 1.0, 0.0, base, 0.0f},
        {"background with a flat mapping: back plate", Obackground, TEXTUREPROJECTION_FLAT, 0.0, 1.0, 0.0, {}, 0.0f},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* object = AddObject(c.type, "Env" + std::to_string(i));
        // A reference into the tag's own data, so the offsets below take effect on the tag. They
        // have to be set before Environment is called, since that runs the single update whose
        // result is checked.
        BaseContainer& tag = *TextureTag(object, c.mapping, picture)->GetDataInstance();
        tag.SetFloat(TEXTURETAG_OFFSET_U, c.offsetU);
        tag.SetFloat(TEXTURETAG_LENGTH_U, c.lengthU);
        tag.SetFloat(TEXTURETAG_OFFSET_V, c.offsetV);
        tag.SetFloat(TEXTURETAG_LENGTH_V, 1.0);
        const LWShaderNode* s = Environment(object, "doc:Env" + std::to_string(i))->shader;
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->GetClassName(), "Environment");
        // The empty matrix marks a back plate. The picture must then be in "tex1" with "tex0"
        // empty, and the other way round for a lat-long environment. Checking both slots catches a
        // picture that was set twice or left in the wrong one.
        const bool plate = c.placement.empty();
        LWTexture* texture = Texture(s, plate ? "tex1" : "tex0");
        ASSERT_NE(texture, nullptr);
        // Looks for the file name alone, as the folder in front of it depends on the temporary
        // directory and the process id.
        EXPECT_NE(std::string(texture->GetPath()).find("sky.ppm"), std::string::npos);
        EXPECT_EQ(Texture(s, plate ? "tex0" : "tex1"), nullptr);
        EXPECT_EQ(Bool(s, "backPlateEnabled"), plate);
        if (plate) {
            EXPECT_EQ(Int(s, "backPlateAspect"), 1);
        } else {
            const LWMatrix4x4 m = MatrixOf(s, "placementMatrix");
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(m.m[r][k], c.placement[r][k], 1e-6) << r << "," << k;
        }
        EXPECT_FLOAT_EQ(Float(s, "background_intensity"), 1.0f);
        EXPECT_FLOAT_EQ(Float(s, "fg_intensity"), 1.0f);
        // Expected to be 1 for the host sky and 0 for a background, whatever the mapping is.
        EXPECT_FLOAT_EQ(Float(s, "reflection_intensity"), c.reflection);
    }
    // Counted once for all cases: none of them may have logged a picture it couldn't find.
    EXPECT_EQ(CountLines("Could not resolve Texture"), 0u);
}

// The camera switch drives the background intensity and the GI switch the foreground intensity.
// Reflection is on when both of its switches are: rays on with reflection off gives 0, and so does
// the reverse.
TEST_F(EnvironmentTest, ACompositingTagDecidesWhichRaysSeeTheHostSky)
{
    const std::string picture = Picture("sky.ppm");
    struct Case {
        const char* what;
        bool flagged; // the record says a compositing tag is on the path
        bool camera, gi, rays, reflection;
        float want[3]; // background, foreground, reflection
    };
    const Case cases[] = {
        {"everything on", true, true, true, true, true, {1, 1, 1}},
        {"unseen by the camera", true, false, true, true, true, {0, 1, 1}},
        {"unseen by GI", true, true, false, true, true, {1, 0, 1}},
        {"reflection needs both switches", true, true, true, true, false, {1, 1, 0}},
        {"reflection needs both switches, other one", true, true, true, false, true, {1, 1, 0}},
        {"a tag the record does not report is not read", false, false, false, false, false, {1, 1, 1}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        HostObject* sky = AddObject(Osky, "Sky" + std::to_string(i));
        TextureTag(sky, TEXTUREPROJECTION_SPHERICAL, picture);
        // The tag is added in every case, also in the last one, where all four switches are off
        // but the record lacks the flag. The expected result there is 1, 1, 1, which shows that
        // the item goes by the record's flag and not by looking for the tag.
        BaseContainer& d = *dynamic_cast<kxhost::Object*>(sky)->AddTag(Tcompositing)->GetDataInstance();
        d.SetBool(1002, c.camera);
        d.SetBool(1017, c.gi);
        d.SetBool(1003, c.rays);
        d.SetBool(1128, c.reflection);
        // The transform flag stays set in all cases, so the compositing flag is the one difference
        // between the records.
        const uint32_t flags = TRACKED_VALID_TRANSFORM | (c.flagged ? TRACKED_COMPOSITING_TAG : 0u);
        const LWShaderNode* s = Environment(sky, "doc:Sky" + std::to_string(i), flags)->shader;
        ASSERT_NE(s, nullptr);
        EXPECT_FLOAT_EQ(Float(s, "background_intensity"), c.want[0]);
        EXPECT_FLOAT_EQ(Float(s, "fg_intensity"), c.want[1]);
        EXPECT_FLOAT_EQ(Float(s, "reflection_intensity"), c.want[2]);
    }
}

// The material's change count is part of what the environment was made from.
TEST_F(EnvironmentTest, OnlyAChangeOfTheObjectOrItsMaterialTranslatesAgain)
{
    HostObject* sky = AddObject(Osky, "Sky");
    kxhost::Material* material = nullptr;
    // The empty picture name makes the material a plain colour, which ends up in one node
    // parameter that the test can overwrite and read back.
    TextureTag(sky, TEXTUREPROJECTION_SPHERICAL, "", &material);
    // Written out instead of calling Environment, because the same record is needed again for the
    // later updates.
    TrackedObject* tracked = Track(ITEM_SKY, {sky}, "doc:Sky");
    tracked->uniqueName = "doc:Sky@1";
    auto* environment = Make<SceneEnvironment>(CreateSceneEnvironment(ITEM_SKY));
    ASSERT_TRUE(environment->Attach(*tracked));
    ASSERT_TRUE(environment->Update(tracked, ctx, false));
    LWShaderNode* s = environment->shader;
    ASSERT_NE(s, nullptr);
    ExpectColour(Colour(s, "color"), Vector(0.25, 0.5, 0.75));

    // A value only a translation would overwrite.
    const LWVector4 marker{0.5f, 0.5f, 0.5f, 0.5f};
    // Written straight to the core node. Neither the object nor the material changes by this, so
    // the item has no sign that its node was altered and must leave the marker alone.
    s->SetParameterFloat4(Index(s, "color"), marker);
    ASSERT_TRUE(environment->Update(tracked, ctx, false));
    EXPECT_FLOAT_EQ(Colour(s, "color").w, 0.5f) << "nothing changed: not translated";

    material->GetDataInstance()->Set(2100, HostVariant(Vector(1.0, 0.0, 0.0)));
    // Raises the material's change count, which the item compares with the one it was translated
    // from. The sky object itself isn't touched.
    material->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(environment->Update(tracked, ctx, false));
    ExpectColour(Colour(s, "color"), Vector(1.0, 0.0, 0.0));

    s->SetParameterFloat4(Index(s, "color"), marker);
    // The last argument forces a translation. Nothing has changed since the previous update, yet
    // the marker has to be replaced by the material's red.
    ASSERT_TRUE(environment->Update(tracked, ctx, true));
    ExpectColour(Colour(s, "color"), Vector(1.0, 0.0, 0.0));
}

// --- the plug-in's sky ---

TEST_F(EnvironmentTest, ThePhysicalSkyCarriesTheSkySettings)
{
    HostObject* sky = AddObject(ID_SKY_OBJECT, "Sky");
    BaseContainer& d = *sky->GetDataInstance();
    // Both tables pair a node parameter with the setting it is read from. Their indices are used
    // twice, to fill in the settings and to work out the expected values, so a new row is covered
    // by both loops.
    const struct {
        const char* parameter;
        Int32 id;
    } floats[] = {{"multiplier", 10001},         {"haze", 10003},
                  {"ozone", 10004},              {"horizon_height", 10005},
                  {"horizon_blur", 10006},       {"redblueshift", 10009},
                  {"saturation", 10010},         {"sun_disk_intensity", 10013},
                  {"sun_disk_scale", 10014},     {"sun_glow_intensity", 10015},
                  {"reflection_intensity", 10019}, {"refraction_intensity", 10021},
                  {"gi_intensity", 10023}},
      bools[] = {{"useNonPhysicalIntensity", 10002}, {"forceAlphaToZero", 10016}, {"background_enable", 10017},
                 {"reflection_enable", 10018},       {"refraction_enable", 10020}, {"gi_enable", 10022}};
    // Distinct values, so a parameter read from another id shows.
    for (size_t i = 0; i < std::size(floats); ++i)
        d.SetFloat(floats[i].id, 0.125 * double(i + 1));
    // Alternates on and off, starting with on: "useNonPhysicalIntensity" is true,
    // "forceAlphaToZero" false, "background_enable" true. Rows next to each other therefore
    // differ. The floats above are multiples of 0.125, from 0.125 for "multiplier" to 1.625 for
    // "gi_intensity", and these are exact in float and double alike.
    for (size_t i = 0; i < std::size(bools); ++i)
        d.SetBool(bools[i].id, i % 2 == 0);
    d.Set(10007, HostVariant(Vector(0.1, 0.2, 0.3)));
    d.Set(10008, HostVariant(Vector(0.4, 0.5, 0.6)));
    d.SetInt32(10024, 1);

    // Two items are made from the same sky object, and their records differ in the key and the
    // transform flag. Without a valid transform "on" is expected to be false, while all other
    // parameters are still written as usual.
    for (const bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "placed" : "without a valid transform: off");
        const std::string key = valid ? "doc:Sky" : "doc:Sky2";
        SceneEnvironment* environment = Environment(sky, key, valid ? TRACKED_VALID_TRANSFORM : 0u);
        const LWShaderNode* s = environment->shader;
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->GetClassName(), "PhysicalSky");
        EXPECT_FALSE(environment->background);
        EXPECT_EQ(Bool(s, "on"), valid);
        for (size_t i = 0; i < std::size(floats); ++i)
            EXPECT_FLOAT_EQ(Float(s, floats[i].parameter), 0.125f * float(i + 1)) << floats[i].parameter;
        for (size_t i = 0; i < std::size(bools); ++i)
            EXPECT_EQ(Bool(s, bools[i].parameter), i % 2 == 0) << bools[i].parameter;
        ExpectColour(Colour(s, "ground_color"), Vector(0.1, 0.2, 0.3));
        ExpectColour(Colour(s, "night_color"), Vector(0.4, 0.5, 0.6));
        EXPECT_EQ(Int(s, "model"), 1);
    }
}

// Adds light items to the scene by hand, so that a sky can be linked to a lamp without the lamp
// being translated first.
class SunLinkTest : public EnvironmentTest {
protected:
    // A light item of the Scene made from the light object, with a core light of its own.
    SceneLight* LightItem(HostObject* lamp, const std::string& key, bool material)
    {
        // The record and the table entry below use the same key. It ties the lamp object to its
        // light item, so the two must stay equal.
        Track(ITEM_LIGHT, {lamp}, key);
        auto* light = kx::New<SceneLight>();
        light->name = key;
        light->coreLight = LW_Light_New(key.c_str(), (key + ".Material").c_str());
        light->materialAssigned = material;
        // Goes into the scene's table and not into made, which lets the scene find the light by
        // its key and delete it there.
        scene.items[ITEM_LIGHT][key] = light;
        return light;
    }
};

TEST_F(SunLinkTest, TheSkyFollowsALinkedSunLightOnly)
{
    struct Case {
        const char* what;
        bool linked;
        Int32 lightType;
        bool item;     // the Scene has a light item of the lamp
        bool material; // that item's light has a material
    };
    const Case cases[] = {
        {"no link: the sky's own direction", false, LIGHTTYPE_SUN, true, false},
        {"a sun: its direction and its core light", true, LIGHTTYPE_SUN, true, false},
        {"a sun with a material", true, LIGHTTYPE_SUN, true, true},
        {"a sun the Scene has no item of: its direction only", true, LIGHTTYPE_SUN, false, false},
        {"a point light is no sun", true, LIGHTTYPE_POINT, true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(i);
        HostObject* lamp = AddObject(ID_LIGHT_OBJECT, "Sun" + n);
        lamp->GetDataInstance()->SetInt32(LIGHT_TYPE, c.lightType);
        // Shining down and ahead (+Z): the sun stands up and behind.
        Matrix placed;
        placed.v1 = Vector(1, 0, 0);
        placed.v2 = Vector(0, 0.8, 0.6);
        // The lamp shines along this axis, so the way toward the sun is its negative, (0, 0.6,
        // -0.8), as expected at the end of the loop. The values 0.6 and 0.8 keep the axes at unit
        // length (0.36 + 0.64 = 1) and at right angles.
        placed.v3 = Vector(0, -0.6, 0.8);
        dynamic_cast<kxhost::Object*>(lamp)->SetMl(placed);
        // Null when the scene has no item for the lamp. The expected core light is then null too,
        // while the direction is still the lamp's.
        SceneLight* light = c.item ? LightItem(lamp, "doc:Sun" + n, c.material) : nullptr;

        HostObject* sky = AddObject(ID_SKY_OBJECT, "Sky" + n);
        // The sky's own direction, straight up. It differs from the lamp's, so the direction check
        // tells which of the two was taken.
        sky->GetDataInstance()->Set(10011, HostVariant(Vector(0.0, 1.0, 0.0)));
        if (c.linked)
            sky->GetDataInstance()->SetLink(10012, lamp);
        SceneEnvironment* environment = Environment(sky, "doc:Sky" + n);
        const LWShaderNode* s = environment->shader;
        ASSERT_NE(s, nullptr);

        const bool sun = c.linked && c.lightType == LIGHTTYPE_SUN;
        // Three things have to hold for a core light to be linked: the link is set, the lamp is a
        // sun, and the scene has an item for it. The point light fails the second, although it has
        // an item and a material.
        LWLight* expected = sun && light ? light->coreLight : nullptr;
        EXPECT_EQ(Light(s, "sun"), expected);
        EXPECT_EQ(environment->sunLight, expected);
        EXPECT_EQ(environment->sunMaterial, sun && c.material);
        // The way toward the sun, as the sky reads it from the sun light itself while that is there.
        ExpectVector(Float3(s, "sun_direction"), sun ? Vector(0, 0.6, -0.8) : Vector(0, 1, 0));
    }
}

TEST_F(SunLinkTest, ASunWhoseLightGoesIsUnlinkedAndReleasingLetsGoOfIt)
{
    HostObject* lamp = AddObject(ID_LIGHT_OBJECT, "Sun");
    lamp->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_SUN);
    SceneLight* light = LightItem(lamp, "doc:Sun", false);
    HostObject* sky = AddObject(ID_SKY_OBJECT, "Sky");
    sky->GetDataInstance()->SetLink(10012, lamp);
    TrackedObject* tracked = Track(ITEM_SKY, {sky}, "doc:Sky");
    auto* environment = kx::New<SceneEnvironment>();
    ASSERT_TRUE(environment->Attach(*tracked));
    // The sky sits in the scene's table here, so that the scene can reach it when the light item
    // is deleted.
    scene.items[ITEM_SKY]["doc:Sky"] = environment;
    ASSERT_TRUE(environment->Update(tracked, ctx, false));
    LWShaderNode* s = environment->shader;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Light(s, "sun"), light->coreLight);

    // Deletion takes two steps: the key is scheduled, then the scene deletes what was scheduled
    // for that kind. The light pointer must not be used after that. No update of the sky runs
    // before the checks, so the deletion itself has to clear both the node's "sun" and the item's
    // sunLight.
    scene.deleteSets[ITEM_LIGHT].insert("doc:Sun");
    scene.DeleteScheduledItems(ITEM_LIGHT);
    EXPECT_EQ(Light(s, "sun"), nullptr);
    EXPECT_EQ(environment->sunLight, nullptr);

    // Released as a vanished item is: the node goes, and the next update makes it again.
    s->AddRef();
    // The test's own reference keeps the node alive through this call. The update that follows is
    // then expected to get that very node back, and comparing the pointers is meaningful because
    // the address can't have been reused.
    environment->ReleaseShader();
    EXPECT_EQ(environment->shader, nullptr);
    ASSERT_TRUE(environment->Update(tracked, ctx, false));
    EXPECT_EQ(environment->shader, s);
    // Gives back the reference taken before the release. The item still holds its own.
    LW_ShaderNode_Release(s);
}

// --- the global volume ---

class GlobalVolumeTest : public EnvironmentTest {
protected:
    // The callback fills in the settings before the object is tracked or read. Without one the
    // object keeps its initial values.
    HostObject* EnvironmentObject(const std::function<void(BaseContainer&)>& set = {})
    {
        HostObject* o = AddObject(ID_ENVIRONMENT_OBJECT, "Fog");
        if (set)
            set(*o->GetDataInstance());
        return o;
    }
    // Also hands out the record, which callers need for further updates. The key is the same for
    // all volumes, so a test that loops makes several items under one key.
    SceneGlobalVolume* Volume(HostObject* object, TrackedObject*& tracked)
    {
        tracked = Track(ITEM_ENVIRONMENT, {object}, "doc:Fog");
        auto* volume = Make<SceneGlobalVolume>(CreateSceneGlobalVolume(ITEM_ENVIRONMENT));
        EXPECT_TRUE(volume && volume->Attach(*tracked));
        EXPECT_TRUE(volume->Update(tracked, ctx, false));
        return volume;
    }
};

TEST_F(GlobalVolumeTest, WithSeveralStepsTheFogPlaneIsReadAtTheFrameSampleOnly)
{
    struct Case {
        const char* what;
        int32_t steps;
        int32_t frameSample;
        uint32_t sample;
        bool read;
    };
    const Case cases[] = {
        {"one step: every sample", 1, 0, 0, true},
        {"one step: a later sample as well", 1, 0, 2, true},
        {"three steps: the frame's sample", 3, 1, 1, true},
        {"three steps: another sample", 3, 1, 0, false},
        {"three steps: the last sample", 3, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first update inside Volume reads this plane, so x is 1 and the normal's z is 0
        // before the object is changed below.
        HostObject* object = EnvironmentObject([](BaseContainer& d) { d.Set(11008, HostVariant(Vector(1, 2, 3))); });
        TrackedObject* tracked = nullptr;
        SceneGlobalVolume* volume = Volume(object, tracked);
        // Set after the first update, so the values of one case are still in force when the next
        // case creates its volume. The last two cases are created with three steps and still
        // expect x to be 1: Update reads the plane whatever the number of steps, and the
        // restriction belongs to UpdateSamples.
        frame.motion.transformSteps = c.steps;
        frame.motion.frameSampleIndex = c.frameSample;
        object->GetDataInstance()->Set(11008, HostVariant(Vector(4, 5, 6)));
        object->GetDataInstance()->Set(11009, HostVariant(Vector(0, 0, 1)));
        // The object now has (4,5,6) and (0,0,1). If the sample is read, x becomes 4 and the
        // normal's z becomes 1. With three steps, frame sample 1 and sample 0 or 2, the old 1 and
        // 0 must remain.
        volume->UpdateSamples(tracked, ctx, c.sample);
        EXPECT_EQ(volume->fogOrigin.x, c.read ? 4.0 : 1.0);
        EXPECT_EQ(volume->fogNormal.z, c.read ? 1.0 : 0.0);
        volume->ReleaseShader();
    }
}

// The fog plane and height are lengths, the coefficients are per length of the user's own units.
TEST_F(GlobalVolumeTest, LengthsFollowTheExportScaleCoefficientsDoNot)
{
    for (const double S : {1.0, 0.01, 2.5}) {
        for (const bool fromObject : {false, true}) {
            SCOPED_TRACE("scale " + std::to_string(S) + (fromObject ? ", plane from the object" : ""));
            // Has to be set before Volume is called, as the update in there is what applies the
            // scale.
            frame.sceneScale.scale = S;
            HostObject* object = EnvironmentObject([&](BaseContainer& d) {
                d.Set(11008, HostVariant(Vector(10, 20, 30)));
                d.Set(11009, HostVariant(Vector(0, 1, 0)));
                d.SetFloat(11006, 40.0);
                d.SetFloat(11001, 0.5);
                d.SetFloat(11002, 0.25);
                d.SetBool(11016, fromObject);
            });
            Matrix placed;
            placed.off = Vector(100, 0, -50);
            placed.v1 = Vector(1, 0, 0);
            // The object's second axis is the fog normal when the plane comes from the object, and
            // its position is the origin. The matrix is set in both passes, so with the switch off
            // the test also shows that it is ignored. At scale 2.5 the origin (100, 0, -50)
            // becomes (250, 0, -125), while the normal keeps its length.
            placed.v2 = Vector(0, 0, 1);
            placed.v3 = Vector(0, -1, 0);
            dynamic_cast<kxhost::Object*>(object)->SetMl(placed);
            TrackedObject* tracked = nullptr;
            SceneGlobalVolume* volume = Volume(object, tracked);
            const Vector origin = fromObject ? Vector(100, 0, -50) : Vector(10, 20, 30);
            const Vector normal = fromObject ? Vector(0, 0, 1) : Vector(0, 1, 0);
            // The scale passes through float on its way to the item. For 0.01 this changes it by
            // about 2e-10, which an origin of 100 turns into about 2e-8, more than the tolerance
            // of 1e-9. Comparing with S itself would fail.
            const double s = double(float(S));
            EXPECT_NEAR(volume->fogOrigin.x, origin.x * s, 1e-9);
            EXPECT_NEAR(volume->fogOrigin.y, origin.y * s, 1e-9);
            EXPECT_NEAR(volume->fogOrigin.z, origin.z * s, 1e-9);
            EXPECT_EQ(volume->fogNormal, normal);
            EXPECT_FLOAT_EQ(volume->fogHeight, 40.0f * float(S));
            // The coefficients must come out as entered at all three scales, while the height of
            // 40 becomes 0.4 at scale 0.01.
            EXPECT_FLOAT_EQ(volume->scattering, 0.5f);
            EXPECT_FLOAT_EQ(volume->extinction, 0.25f);
        }
    }
}

// Through the Scene's registration: the options the renderer gets, and the changes logged.
TEST_F(GlobalVolumeTest, TheRenderGetsTheVolumeLightingOptions)
{
    // With the factory registered, RunFrame creates and updates the item itself, so this test
    // doesn't use Volume and has nothing to enter in made.
    SetSceneItemFactory(ITEM_ENVIRONMENT, &CreateSceneGlobalVolume);
    std::string changes;
    frame.optionChangeLog = &changes;
    HostObject* object = EnvironmentObject([](BaseContainer& d) {
        d.Set(11000, HostVariant(Vector(0.9, 0.8, 0.7)));
        // The float settings all have different values, so an option filled from the wrong setting
        // shows in the table of expected values below.
        d.SetFloat(11001, 0.05);
        d.SetFloat(11002, 0.06);
        d.SetFloat(11003, -0.3);
        d.Set(11004, HostVariant(Vector(0.1, 0.2, 0.3)));
        d.SetBool(11005, true);
        d.SetFloat(11006, 12.0);
        d.SetFloat(11007, 0.4);
        d.Set(11008, HostVariant(Vector(1, 2, 3)));
        d.Set(11009, HostVariant(Vector(0, 0, 1)));
        d.SetFloat(11010, 0.6);
        d.SetFloat(11011, 0.7);
        d.SetFloat(11012, 0.8);
        d.SetFloat(11014, 0.9);
        d.SetBool(11015, true);
    });
    Track(ITEM_ENVIRONMENT, {object}, "doc:Fog");
    RunFrame();
    // Makes the options current in the core and then reads them back from there, so the checks see
    // what a render gets. The returned object is the test's to delete, which the unique_ptr does.
    LW_RenderOption_SetCurrentFromObject(options);
    std::unique_ptr<LWRenderOptions, void (*)(LWRenderOptions*)> current(LWTest_CurrentRenderOptions(),
                                                                          &LW_RenderOption_Delete);
    ASSERT_NE(current, nullptr);
    const LWRenderOptions& o = *current;
    EXPECT_TRUE(o.GetBool("VolLightingEnabled"));
    auto expectVector = [&](const char* name, const LWVector3& want) {
        const LWVector3 got = o.GetVector3(name);
        EXPECT_NEAR(got.x, want.x, 1e-6) << name;
        EXPECT_NEAR(got.y, want.y, 1e-6) << name;
        EXPECT_NEAR(got.z, want.z, 1e-6) << name;
    };
    // Colours are converted to the render's colour space on the way, so the expected value goes
    // through the same converter. The fog origin and normal are compared as they are, the scale
    // being 1.
    expectVector("VolLightingTint", frame.colorConverter.ToRenderRGB(Vector(0.9, 0.8, 0.7)));
    expectVector("VolLightingFogAmbient", frame.colorConverter.ToRenderRGB(Vector(0.1, 0.2, 0.3)));
    expectVector("VolLightingFogOrigin", {1, 2, 3});
    expectVector("VolLightingFogNormal", {0, 0, 1});
    EXPECT_TRUE(o.GetBool("VolLightingApplyExposureCompensation"));
    EXPECT_TRUE(o.GetBool("VolLightingReplaceAlphaOnEnvironment"));
    const struct {
        const char* name;
        float value;
    } floats[] = {
        {"VolLightingFogHeight", 12.0f},
        {"VolLightingFogHorizonBlur", 0.4f},
        {"VolLightingScatteringCoefficient", 0.05f},
        {"VolLightingExtinctionCoefficient", 0.06f},
        {"VolLightingPhase", -0.3f},
        {"VolLightingRayContributionEnvironment", 0.6f},
        {"VolLightingRayContributionCamera", 0.7f},
        {"VolLightingRayContributionReflection", 0.8f},
        {"VolLightingRayContributionGI", 0.9f},
    };
    for (const auto& f : floats)
        EXPECT_FLOAT_EQ(o.GetFloat(f.name), f.value) << f.name;
    EXPECT_NE(changes.find("VolLightingEnabled true"), std::string::npos);
    // The log writes floats with six decimals, so -0.3 appears as -0.300000.
    EXPECT_NE(changes.find("VolLightingPhase -0.300000"), std::string::npos);
    EXPECT_TRUE(LWTest_OptionErrors().empty());

    // Without the object the lighting goes off again.
    frame.objectSets[ITEM_ENVIRONMENT].clear();
    scene.DisposeUnusedGeometry();
    RunFrameAndDispose();
    // Read from the options object itself, since current was fetched while the fog was still on.
    EXPECT_FALSE(options->GetBool("VolLightingEnabled"));
    EXPECT_NE(changes.find("VolLightingEnabled false"), std::string::npos);
}

// A material whose first instance's core material has a volume shader.
class VolumeMaterial final : public SceneMaterial {
public:
    // Builds everything up front: one node in the first instance's list, also set as the volume
    // shader of the instance's core material. The node is thus reachable both by its index, which
    // GetOutput reports, and through the core material.
    explicit VolumeMaterial(const std::string& name)
    {
        SceneMaterialInstance* instance = AddInstance();
        LWShaderNode* node = LW_ShaderNode_Get((name + ".Volume").c_str(), "Architectural");
        instance->nodes.push_back({node, {}});
        instance->coreMaterial = LW_Material_Get(name.c_str());
        instance->coreMaterial->SetFlagShader("LW_SF_VOLUME", node, 0);
    }
    // The constructor has already made the node, so there is nothing left to build and success is
    // reported.
    bool BuildShaderGraph(MaterialBuildContext&) override { return true; }
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        // The volume slot yields volumeIndex and all other slots -1, for no node. The call
        // succeeds either way, so a caller has to look at the index to know whether there is an
        // output.
        out.nodeIndex = slot == MATERIAL_OUTPUT_VOLUME ? volumeIndex : -1;
        return true;
    }
    LWShaderNode* Node() const { return GetInstance(0)->nodes[0].node; }
    // Index into the first instance's nodes: 0 is the one node there is, and -1 takes the volume
    // output away. The test switches between the two.
    int32_t volumeIndex = 0;
};

TEST_F(GlobalVolumeTest, TheVolumeShaderIsHeldWhileUsedAndReleasedWithTheItem)
{
    // Taken before the material makes its node, so that returning to this count at the end proves
    // the node was freed.
    const int nodesBefore = LWTest_ShaderNodeCount();
    MaterialInfoMap infos;
    HostObject* object = EnvironmentObject();
    HostMaterial* host = doc().AddMaterial(Mmaterial, "Fog material");
    dynamic_cast<kxhost::Object*>(object)->AddTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, host);
    MaterialInfo* info = CreateMaterialInfo(infos, host, kBuiltInItemKinds);
    ASSERT_NE(info, nullptr);
    auto* material = kx::New<VolumeMaterial>("doc:Fog material");
    // From here the material belongs to the info and is destroyed together with it, so it isn't
    // entered in made.
    info->sceneMaterial = material;
    LWShaderNode* node = material->Node();
    // Must be set before Volume is called, because the update in there looks up the tag's material
    // in this map. The map is local and the context keeps its address, so the context is usable
    // for updates just within this test.
    ctx.materialInfos = &infos;

    TrackedObject* tracked = nullptr;
    SceneGlobalVolume* volume = Volume(object, tracked);
    EXPECT_EQ(volume->volumeShader, node);
    LWShaderNode* slot = nullptr;
    // Passes the item's shader to the core's global volume slot and records it in slot.
    // DisableVolumeLighting gets the same variable back and clears both, so slot has to be kept
    // between the two calls.
    volume->ApplyOptions(*options, nullptr, frame.colorConverter, slot);
    EXPECT_EQ(slot, node);
    EXPECT_EQ(LWTest_GlobalVolumeShader(), node);
    SceneGlobalVolume::DisableVolumeLighting(options, nullptr, slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(LWTest_GlobalVolumeShader(), nullptr);

    // Without the volume output the item lets go; with it again it takes it back.
    material->volumeIndex = -1;
    // Nothing is marked dirty and no translation is forced, yet the item must notice the missing
    // output. The volume shader is therefore looked up again on each of these updates, independent
    // of change counts.
    ASSERT_TRUE(volume->Update(tracked, ctx, false));
    EXPECT_EQ(volume->volumeShader, nullptr);
    material->volumeIndex = 0;
    ASSERT_TRUE(volume->Update(tracked, ctx, false));
    EXPECT_EQ(volume->volumeShader, node);

    // The material goes first; the item's reference alone keeps the node.
    DestroyMaterialInfo(info);
    infos.clear();
    // The instance and the core material are gone, so one node more than at the start means that
    // the item's own reference is keeping it alive.
    EXPECT_EQ(LWTest_ShaderNodeCount(), nodesBefore + 1);
    // The item is destroyed by hand below to check the count, so the fixture must no longer know
    // it.
    made.erase(std::find(made.begin(), made.end(), volume));
    SceneItem* item = volume;
    DestroySceneItem(item);
    EXPECT_EQ(LWTest_ShaderNodeCount(), nodesBefore);
}

} // namespace
