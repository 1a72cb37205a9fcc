// The sky object with its sun light and creation command, and the environment object, as the
// started plug-in registers them: defaults, stored levels, buttons, the sun link kept in step,
// the sun settings copied at evaluation, enabling, slider ranges and their caches.
#include "support/PluginFixture.h"

#include "EnvironmentObject.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "SkyObject/SkyObject.h"
#include "base/HostParams.h"

#include <kxhost/draw.h>
#include <kxhost/plugindata.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Shared ground for the sky and environment tests. The helpers work on the host's active document
// and use non-fatal checks where they return a value, so a test that needs a pointer must still
// assert it.
class SkyObjectsTest : public PluginFixture {
protected:
    // The base fixture has to be set up before BringUp starts the plug-in. Without the started
    // plug-in, the sky and environment ids would have no registration for the tests to create
    // objects from.
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
    }

    static Document& doc() { return host().ActiveDocument(); }

    // The cast checks that the created object really carries the plug-in's SkyObject data, not
    // just the right type id. The object is returned even if that check fails.
    static Object* AddSky(const std::string& name = "Sky")
    {
        Object* o = doc().AddObject(ID_SKY_OBJECT, name);
        EXPECT_TRUE(o && dynamic_cast<SkyObject*>(o->GetNodeData()));
        return o;
    }
    static void Press(Object* o, Int32 button) { SendDescriptionCommand(button, o, &doc()); }

    // Gives null both for an empty link and for one whose target is gone. Tests that must tell
    // these apart read the raw link with Find and IsEmpty.
    static HostElement* Linked(const Object* o, Int32 id) { return o->GetDataInstance()->GetLink(id, &doc()); }
    // Only checks that the link resolves to some object, not that the object is a light, so a
    // linked null object would be returned as well.
    static Object* SunOf(const Object* sky) { return dynamic_cast<Object*>(Linked(sky, SKY_SUN_LINK)); }
    // Sets the link through SetParameter instead of writing the container, so the object gets to
    // react to the change; the relinking test depends on that reaction. A null target stores an
    // empty link. The assertion ends only this helper, not the calling test.
    static void Link(Object* from, Int32 id, const HostElement* to)
    {
        HostLink link = to ? HostLink(to->GetMarker()) : HostLink();
        ASSERT_TRUE(from->SetParameter(DescriptionId(id), HostVariant(link), 0));
    }
    // Counts direct children only; lights deeper in the hierarchy are not seen.
    static Int32 LightChildren(const Object* o)
    {
        Int32 n = 0;
        for (HostObject* c = o->GetDown(); c; c = c->GetNext())
            n += c->IsInstanceOf(ID_LIGHT_OBJECT) ? 1 : 0;
        return n;
    }
    static bool Enabled(const Object* o, Int32 id) { return o->GetEnabling(DescriptionId(id)); }
    // The caller supplies the description and keeps it alive while using the result, because the
    // settings are looked up inside it. Returns null, after a non-fatal failure, when the
    // parameter is not described.
    static const BaseContainer* Slider(const Object* o, Int32 id, ParameterDescription& d)
    {
        EXPECT_TRUE(o->GetDescription(d));
        const BaseContainer* s = d.FindParameter(DescriptionId(id));
        EXPECT_TRUE(s) << id;
        return s;
    }
};

} // namespace

TEST_F(SkyObjectsTest, RegistrationsNameTheCommandTheSkyAndTheEnvironment)
{
    struct Case {
        Int32 id;
        PluginKind kind;
        const char* name;
        Int32 info;
        const char* description;
        Int32 level;
    };
    const Case cases[] = {
        {ID_SKY_COMMAND, PluginKind::Command, "Lorvane Sky with Sun", 0x10000000, "", 0},
        {ID_SKY_OBJECT, PluginKind::Object, "Lorvane Sky", 0x10008004, "Olwsky", 1},
        {ID_ENVIRONMENT_OBJECT, PluginKind::Object, "Lorvane Environment", 0x10000004, "Olwenvironment", 0},
    };
    // Starts below zero so that an entry at position 0 still counts as later than the one before.
    int last = -1;
    for (const Case& c : cases) {
        const RegistryEntry* e = host().FindRegistered(c.id);
        ASSERT_TRUE(e) << c.id;
        EXPECT_EQ(e->kind, c.kind) << c.id;
        EXPECT_EQ(e->name, c.name) << c.id;
        EXPECT_EQ(e->info, c.info) << c.id;
        EXPECT_EQ(e->description, c.description) << c.id;
        EXPECT_EQ(e->diskLevel, c.level) << c.id;
        // The distance from the start of the registry's array is the registration order, so the
        // rows of the table must stay in the order in which the plug-in registers them.
        int position = int(e - host().Registered().data());
        EXPECT_GT(position, last) << c.id; // the command comes before its object
        last = position;
    }
    // The installed descriptions are found and read.
    ParameterDescription d;
    EXPECT_TRUE(Slider(AddSky(), SKY_BUTTON_CREATE_SUN, d));
    EXPECT_TRUE(Slider(doc().AddObject(ID_ENVIRONMENT_OBJECT, "Env"), ENVOBJ_SCATTERING, d));
}

TEST_F(SkyObjectsTest, StoredLevelZeroSkiesUseTheOlderModel)
{
    EXPECT_EQ(AddSky()->GetDataInstance()->GetInt32(SKY_MODEL, -1), 0);
    // Level 0 stands for data stored before the current level 1. Loading it must switch the model
    // to 1, while level 1 data keeps the 0 that a new sky also has.
    for (Int32 level : {0, 1}) {
        auto* o = new Object(ID_SKY_OBJECT);
        o->GetDataInstance()->SetFloat(SKY_OZONE, 0.5);
        StoredPluginData kept;
        kept.level = level;
        o->SetStoredData(kept);
        std::string error;
        ASSERT_TRUE(o->LoadPluginData(error)) << error;
        doc().Objects().Append(o);
        // The fallback of -1 matches neither expected model, so a missing entry fails instead of
        // passing as 0.
        EXPECT_EQ(o->GetDataInstance()->GetInt32(SKY_MODEL, -1), level == 0 ? 1 : 0) << level;
        EXPECT_EQ(o->GetDataInstance()->GetFloat(SKY_OZONE), 0.5) << level; // stored values stay
    }
}

TEST_F(SkyObjectsTest, MenuCreationStoresTheDocumentOrientationAndEveryMessageIsAnswered)
{
    // Set before the sky is made, because the orientation is taken over at creation. The value 2
    // must then turn up in the sky's own orientation mode.
    doc().GetDataInstance()->SetInt32(DOCUMENT_ORIENTATION, 2);
    ASSERT_TRUE(host().CallCommand(ID_SKY_OBJECT, 0)); // made from the menu: message 22
    auto* sky = dynamic_cast<Object*>(doc().GetFirstObject());
    ASSERT_TRUE(sky && sky->GetType() == ID_SKY_OBJECT);
    EXPECT_EQ(sky->GetDataInstance()->GetInt32(SKY_ORIENTATION_MODE, -1), 2);
    EXPECT_EQ(sky->GetDown(), nullptr); // a sky from the menu has no sun yet
    EXPECT_TRUE(sky->Message(MSG_UPDATE));
    // A description command whose id is not one of the buttons: it is still answered with true,
    // but must not create a sun.
    DescriptionCommand other{DescriptionId(SKY_OZONE)};
    EXPECT_TRUE(sky->Message(MSG_DESCRIPTION_COMMAND, &other));
    EXPECT_EQ(sky->GetDown(), nullptr);
}

TEST_F(SkyObjectsTest, CreateSunTwiceMakesOneLinkedSunLookingDown)
{
    Object* sky = AddSky();
    Press(sky, SKY_BUTTON_CREATE_SUN);
    Object* sun = SunOf(sky);
    ASSERT_TRUE(sun);
    Press(sky, SKY_BUTTON_CREATE_SUN); // the link resolves: nothing more
    EXPECT_EQ(LightChildren(sky), 1);
    EXPECT_EQ(SunOf(sky), sun);
    EXPECT_EQ(sun->GetUp(), sky);
    EXPECT_EQ(sun->GetName().ToUtf8(), "Lorvane Sun");
    EXPECT_EQ(sun->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_SUN);
    EXPECT_EQ(Linked(sun, LIGHT_SKY_LINK), sky);
    const Matrix m = sun->GetMl();
    // The sun is turned 45 degrees about the X axis: v3 is (0, -0.7071, 0.7071), pointing down and
    // forward, and v2 is (0, 0.7071, 0.7071). Their dot product is -0.5 + 0.5 = 0, so the axes
    // stay perpendicular. v1 is untouched by such a turn and can be compared exactly.
    const double h = std::sqrt(0.5);
    EXPECT_NEAR(m.v3.y, -h, 1e-12);
    EXPECT_NEAR(m.v3.z, h, 1e-12);
    EXPECT_NEAR(m.v2.y, h, 1e-12);
    EXPECT_NEAR(m.v2.z, h, 1e-12);
    EXPECT_EQ(m.v1, Vector(1, 0, 0));
    EXPECT_GT(host().UpdateCount(), 0);
}

TEST_F(SkyObjectsTest, SunLinkDecidesWhatIsEditable)
{
    Object* sky = AddSky();
    BaseContainer& c = *sky->GetDataInstance();
    struct Case {
        Int32 id;
        bool withoutSun, withSun;
    };
    // Direction and the create button are for a sky without a sun, the delete button for one with
    // a sun. The last two rows are controls that must stay editable in both states.
    const Case linkCases[] = {
        {SKY_SUN_DIRECTION, true, false},
        {SKY_BUTTON_CREATE_SUN, true, false},
        {SKY_BUTTON_DELETE_SUN, false, true},
        {SKY_SUN_LINK, true, true},
        {SKY_OZONE, true, true},
    };
    for (const Case& k : linkCases)
        EXPECT_EQ(Enabled(sky, k.id), k.withoutSun) << k.id;
    Press(sky, SKY_BUTTON_CREATE_SUN);
    for (const Case& k : linkCases)
        EXPECT_EQ(Enabled(sky, k.id), k.withSun) << k.id;

    // Deleting the sun keeps the link, which no longer resolves.
    Press(sky, SKY_BUTTON_DELETE_SUN);
    EXPECT_EQ(LightChildren(sky), 0);
    // The link is still filled although its target is gone. Enabling and the create button must
    // therefore go by whether the link resolves; a test for an empty link would leave the sky
    // unable to get a new sun.
    EXPECT_FALSE(c.Find(SKY_SUN_LINK)->GetLink().IsEmpty());
    EXPECT_EQ(SunOf(sky), nullptr);
    for (const Case& k : linkCases)
        EXPECT_EQ(Enabled(sky, k.id), k.withoutSun) << k.id;
    Press(sky, SKY_BUTTON_CREATE_SUN);
    EXPECT_EQ(LightChildren(sky), 1);

    // Intensities follow their switches.
    const Int32 switched[][2] = {{SKY_REFLECTION_ENABLE, SKY_REFLECTION_INTENSITY},
                                 {SKY_REFRACTION_ENABLE, SKY_REFRACTION_INTENSITY},
                                 {SKY_GI_ENABLE, SKY_GI_INTENSITY}};
    // Each intensity starts out editable. The switch is then written straight into the container,
    // so the enabling has to be worked out from the current value on every query.
    for (const auto& s : switched) {
        EXPECT_TRUE(Enabled(sky, s[1])) << s[1];
        c.SetBool(s[0], false);
        EXPECT_FALSE(Enabled(sky, s[1])) << s[1];
    }
}

TEST_F(SkyObjectsTest, RelinkingMarksTheNewSunAndUnmarksThePrevious)
{
    Object* sky = AddSky();
    Press(sky, SKY_BUTTON_CREATE_SUN);
    Object* first = SunOf(sky);
    ASSERT_TRUE(first);
    Object* second = doc().AddObject(ID_LIGHT_OBJECT, "Point");
    // Makes sure the light does not start as a sun; otherwise the type check after linking would
    // prove nothing.
    ASSERT_EQ(second->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_POINT);

    Link(sky, SKY_SUN_LINK, second);
    EXPECT_EQ(SunOf(sky), second);
    EXPECT_EQ(second->GetDataInstance()->GetInt32(LIGHT_TYPE), LIGHTTYPE_SUN);
    EXPECT_EQ(Linked(second, LIGHT_SKY_LINK), sky);
    EXPECT_EQ(Linked(first, LIGHT_SKY_LINK), nullptr);
    // Unmarking really empties the old sun's link back to the sky, unlike deletion, which leaves a
    // filled link that no longer resolves.
    EXPECT_TRUE(first->GetDataInstance()->Find(LIGHT_SKY_LINK)->GetLink().IsEmpty());

    // Linking the same light again keeps its mark.
    Link(sky, SKY_SUN_LINK, second);
    // Here the previous and the new sun are the same light. Clearing the previous one after
    // marking the new one would wipe the link that was just set.
    EXPECT_EQ(Linked(second, LIGHT_SKY_LINK), sky);

    // Something that is no light object is stored but marks nothing, and unmarks the old sun.
    Object* null = doc().AddObject(Onull, "Null");
    Link(sky, SKY_SUN_LINK, null);
    EXPECT_EQ(Linked(sky, SKY_SUN_LINK), null);
    EXPECT_EQ(Linked(second, LIGHT_SKY_LINK), nullptr);
    // No light type may be written into the container of an object that is not a light.
    EXPECT_EQ(null->GetDataInstance()->Find(LIGHT_TYPE), nullptr);
    // ... while it still counts as a linked sun for the buttons.
    EXPECT_FALSE(Enabled(sky, SKY_BUTTON_CREATE_SUN));
    Press(sky, SKY_BUTTON_DELETE_SUN);
    EXPECT_EQ(null->GetDocument(), &doc()); // not a light: not deleted
}

TEST_F(SkyObjectsTest, ExecutionCopiesTheSunSettingsOntoASunOnly)
{
    Object* sky = AddSky();
    Press(sky, SKY_BUTTON_CREATE_SUN);
    Object* sun = SunOf(sky);
    ASSERT_TRUE(sun);
    // The tests below call the sky's data directly, so that one execution can be checked without
    // evaluating the whole document.
    auto* data = dynamic_cast<SkyObject*>(sky->GetNodeData());
    ASSERT_TRUE(data);
    std::vector<Int32> priorities;
    EXPECT_TRUE(data->AddToExecution(sky, priorities));
    EXPECT_EQ(priorities, std::vector<Int32>{SKY_EXECUTION_PRIORITY});

    struct Copy {
        Int32 skyId, lightId;
        double value;
    };
    // All values differ from one another, so two settings copied to each other's ids would be
    // noticed. They are copied without arithmetic, which is why the comparison below can be exact.
    const Copy copies[] = {{SKY_MULTIPLIER, 15000, 2.5},   {SKY_HAZE, 15003, 4.0},          {SKY_OZONE, 15004, 0.6},
                           {SKY_HORIZON_HEIGHT, 15005, 0.2}, {SKY_RED_BLUE_SHIFT, 15006, -0.3},
                           {SKY_SATURATION, 15007, 0.8},     {SKY_SUN_DISK_SCALE, 15002, 3.0}};
    BaseContainer& c = *sky->GetDataInstance();
    for (const Copy& k : copies)
        c.SetFloat(k.skyId, k.value);
    c.SetBool(SKY_NON_PHYSICAL_INTENSITY, true);
    c.SetFloat(SKY_SUN_GLOW_INTENSITY, 7.0); // not a sun setting
    EXPECT_EQ(data->Execute(sky, &doc(), nullptr, SKY_EXECUTION_PRIORITY, 0), EXECUTION_RESULT_OK);
    const BaseContainer& l = *sun->GetDataInstance();
    for (const Copy& k : copies)
        EXPECT_EQ(l.GetFloat(k.lightId, -1), k.value) << k.lightId;
    const HostVariant* nonPhysical = l.Find(15001);
    ASSERT_TRUE(nonPhysical);
    // The switch is a bool on the sky but must arrive on the light as an integer, so the stored
    // type is checked along with the value.
    EXPECT_EQ(nonPhysical->GetType(), HostVariant::Type::Int32);
    EXPECT_EQ(nonPhysical->GetInt32(), 1);

    // An unchanged sky leaves the light unchanged, so nothing downstream rebuilds.
    const UInt32 dirty = sun->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_EQ(data->Execute(sky, &doc(), nullptr, SKY_EXECUTION_PRIORITY, 0), EXECUTION_RESULT_OK);
    EXPECT_EQ(sun->GetDirty(DIRTYFLAGS_DATA), dirty);

    // A linked light turned into another type by hand is not a sun any more.
    sun->GetDataInstance()->SetInt32(LIGHT_TYPE, LIGHTTYPE_POINT);
    c.SetFloat(SKY_OZONE, 0.1);
    EXPECT_EQ(data->Execute(sky, &doc(), nullptr, SKY_EXECUTION_PRIORITY, 0), EXECUTION_RESULT_OK);
    // The light keeps the 0.6 from the first copy; the 0.1 set on the sky meanwhile must not reach
    // a light that is no longer of the sun type.
    EXPECT_EQ(l.GetFloat(15004), 0.6);
    // Without a linked light there is nothing to do, and that is no failure.
    Object* lone = AddSky("Lone");
    EXPECT_EQ(data->Execute(lone, &doc(), nullptr, SKY_EXECUTION_PRIORITY, 0), EXECUTION_RESULT_OK);
}

TEST_F(SkyObjectsTest, CommandMakesASkyWithItsSunInOneUndoGroup)
{
    // An object already in the scene shows that the command puts the new sky in front of it, as
    // the first object.
    Object* existing = doc().AddObject(Onull, "Existing");
    const size_t groups = doc().UndoGroups().size();
    const Int64 updates = host().UpdateCount();
    ASSERT_TRUE(host().CallCommand(ID_SKY_COMMAND, 0));
    auto* sky = dynamic_cast<Object*>(doc().GetFirstObject());
    ASSERT_TRUE(sky && sky != existing);
    EXPECT_EQ(sky->GetType(), ID_SKY_OBJECT);
    Object* sun = SunOf(sky);
    ASSERT_TRUE(sun);
    EXPECT_EQ(sun->GetUp(), sky);
    EXPECT_EQ(Linked(sun, LIGHT_SKY_LINK), sky);

    // The button was pressed as the user would: command, then the check and the end messages.
    const std::vector<Int32>& m = sky->Messages();
    auto at = std::find(m.begin(), m.end(), MSG_DESCRIPTION_COMMAND);
    ASSERT_NE(at, m.end());
    // Guards the two reads after the found message, which would otherwise run past the end of the
    // list.
    ASSERT_GE(m.end() - at, 3);
    EXPECT_EQ(*(at + 1), MSG_DESCRIPTION_CHECK);
    EXPECT_EQ(*(at + 2), MSG_DESCRIPTION_INTERACTION_END);

    // Exactly one new group, so that a single undo takes back the sky, its sun and the links
    // between them.
    ASSERT_EQ(doc().UndoGroups().size(), groups + 1);
    const std::vector<UndoStep>& steps = doc().UndoGroups().back();
    std::vector<std::pair<Int32, const HostElement*>> got;
    for (const UndoStep& s : steps)
        got.emplace_back(s.kind, s.element);
    // The order matters: both objects are recorded as new first, and only then come the changes to
    // the sun and to the sky.
    const std::vector<std::pair<Int32, const HostElement*>> expected = {
        {UNDOTYPE_NEW, sky}, {UNDOTYPE_NEW, sun}, {UNDOTYPE_CHANGE_SMALL, sun}, {UNDOTYPE_CHANGE_SMALL, sky}};
    EXPECT_EQ(got, expected);
    EXPECT_GT(host().UpdateCount(), updates);
}

TEST_F(SkyObjectsTest, NewEnvironmentTakesItsFogPlaneFromItself)
{
    Object* env = doc().AddObject(ID_ENVIRONMENT_OBJECT, "Environment");
    BaseContainer& c = *env->GetDataInstance();
    EXPECT_TRUE(c.GetBool(ENVOBJ_FOG_PLANE_FROM_OBJECT, false));
    EXPECT_FALSE(c.Has(11013));
    for (Int32 id : {ENVOBJ_FOG_ORIGIN, ENVOBJ_FOG_NORMAL})
        EXPECT_FALSE(Enabled(env, id)) << id;
    for (Int32 id : {ENVOBJ_SCATTERING, ENVOBJ_FOG_HEIGHT, ENVOBJ_FOG_PLANE_FROM_OBJECT})
        EXPECT_TRUE(Enabled(env, id)) << id;
    c.SetBool(ENVOBJ_FOG_PLANE_FROM_OBJECT, false);
    for (Int32 id : {ENVOBJ_FOG_ORIGIN, ENVOBJ_FOG_NORMAL})
        EXPECT_TRUE(Enabled(env, id)) << id;
}

TEST_F(SkyObjectsTest, CoefficientSlidersFollowTheSceneScale)
{
    struct Case {
        const char* what;
        bool videoPost;
        bool legacy;
        double maximum, step;
    };
    // The last row is the first one divided by the scale: 0.1 / 0.01 = 10 for the maximum and
    // 0.00001 / 0.01 = 0.001 for the step. Without a video post the legacy flag of the row is not
    // used.
    const Case cases[] = {
        {"no renderer settings", false, true, 0.1, 0.00001},
        {"legacy scale", true, true, 0.1, 0.00001},
        // Without export and document units the scale falls back to 0.01.
        {"scale 0.01", true, false, 10.0, 0.001},
    };
    for (const Case& k : cases) {
        // Each case gets a document of its own, so render settings from one case cannot affect the
        // next. The ranges must come from the document that holds the object, not from the active
        // one.
        auto document = std::make_unique<Document>();
        if (k.videoPost) {
            RenderSettings* rs = document->AddRenderSettings("Lorvane");
            document->SetActiveRenderSettings(rs);
            rs->AddVideoPost(ID_RENDERER_VIDEOPOST)->GetDataInstance()->SetBool(RS_LEGACY_SCALE, k.legacy);
        }
        Object* env = document->AddObject(ID_ENVIRONMENT_OBJECT, "Environment");
        for (Int32 id : {ENVOBJ_SCATTERING, ENVOBJ_EXTINCTION}) {
            ParameterDescription d;
            const BaseContainer* s = Slider(env, id, d);
            ASSERT_TRUE(s) << k.what;
            EXPECT_NEAR(s->GetFloat(DESC_MAXSLIDER), k.maximum, 1e-12) << k.what << " " << id;
            EXPECT_NEAR(s->GetFloat(DESC_STEP), k.step, 1e-15) << k.what << " " << id;
        }
        ParameterDescription d;
        // The phase is no coefficient, so its description must be left without a slider maximum at
        // any scale.
        EXPECT_FALSE(Slider(env, ENVOBJ_PHASE, d)->Has(DESC_MAXSLIDER)) << k.what;
    }
}

TEST_F(SkyObjectsTest, OzoneReachesTheSunAtTheNextEvaluation)
{
    Object* sky = AddSky();
    Press(sky, SKY_BUTTON_CREATE_SUN);
    Object* sun = SunOf(sky);
    ASSERT_TRUE(sun);
    ASSERT_TRUE(sky->SetParameter(DescriptionId(SKY_OZONE), HostVariant(0.7), 0));
    EXPECT_EQ(sun->GetDataInstance()->GetFloat(15004), 0.35); // not before the evaluation
    ASSERT_TRUE(doc().Evaluate(nullptr, true, true, true, 0));
    EXPECT_EQ(sun->GetDataInstance()->GetFloat(15004), 0.7);
    // Without this flag the loop would pass silently if the sky had no step in the trace at all.
    bool ran = false;
    for (const Document::ExecutionStep& step : doc().ExecutionTrace())
        if (step.object == sky) {
            EXPECT_EQ(step.priority, SKY_EXECUTION_PRIORITY);
            EXPECT_FALSE(step.failed);
            ran = true;
        }
    EXPECT_TRUE(ran);
}

TEST_F(SkyObjectsTest, CachesAreFreshEmptyNullsAfterAChange)
{
    for (Int32 type : {ID_SKY_OBJECT, ID_ENVIRONMENT_OBJECT}) {
        Object* o = doc().AddObject(type, "Object");
        HierarchyHelp help;
        help.document = &doc();
        HostObject* first = BuildCache(*o, help);
        ASSERT_TRUE(first) << type;
        EXPECT_EQ(first->GetType(), Onull) << type;
        EXPECT_EQ(first->GetDown(), nullptr) << type;
        EXPECT_EQ(BuildCache(*o, help), first) << type; // unchanged: the same cache
        // The casts give both branches one common type. Each object type needs a parameter of its
        // own to change.
        const Int32 id = type == ID_SKY_OBJECT ? Int32(SKY_OZONE) : Int32(ENVOBJ_SCATTERING);
        ASSERT_TRUE(o->SetParameter(DescriptionId(id), HostVariant(0.5), 0));
        HostObject* second = BuildCache(*o, help);
        ASSERT_TRUE(second) << type;
        EXPECT_NE(second, first) << type;
        EXPECT_EQ(second->GetType(), Onull) << type;
        // The cache handed back must also be the one the object now holds, so that later readers
        // see the rebuilt version.
        EXPECT_EQ(o->GetCache(), second) << type;
    }
}
