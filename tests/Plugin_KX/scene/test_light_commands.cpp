// The light creation commands, run through the host as a user runs them, and the document's light
// groups: listing them and renaming one in the lights and the AOVs together.
#include "support/PluginFixture.h"

#include "AOVList.h"
#include "LightObject/LightCommands.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/render.h>
#include <kx/tracking.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The order matters: the menu command comes first, then one command per light type in type order,
// so the third entry, 1038670, makes type 1, a point light. The registration test matches this
// table by index with the display names, and the refusal test relies on the ids ascending in
// registration order.
const Int32 kLightCommands[] = {1036755, 1038669, 1038670, 1038671, 1038672, 1038673, 1038674, 1038675, 1038676};

// Each test starts with the plugin brought up in the host. The helpers are static and look up the
// active document on every call, so they follow a test that switches documents halfway.
class LightCommandsTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // The active render settings' renderer video post, made on first use.
    static BaseVideoPost& Renderer()
    {
        // Looking up before adding makes repeated calls return the same video post, which lets a
        // test compare its address with an undo step. The call can change the document, so a test
        // that needs the video post to be absent must not use it.
        kxhost::RenderSettings* rs = doc().RenderSettingsElement();
        if (!rs) {
            rs = doc().AddRenderSettings("Lorvane");
            doc().SetActiveRenderSettings(rs);
        }
        BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
        return vp ? *vp : *rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
    }
    static std::vector<HostObject*> ActiveObjects()
    {
        std::vector<HostObject*> active;
        kx::ObjectState()->getActiveObjects(&doc(), ACTIVEOBJECTS_CHILDREN, &active);
        return active;
    }
    static std::vector<std::string> Names(const std::vector<HostObject*>& objects)
    {
        std::vector<std::string> names;
        for (const HostObject* o : objects)
            names.push_back(o->GetName().ToUtf8());
        return names;
    }
    static std::vector<HostObject*> AllLights()
    {
        std::vector<HostObject*> lights;
        CollectLightObjects(doc().GetFirstObject(), lights, true);
        return lights;
    }
};

TEST_F(LightCommandsTest, NineCommandsFollowTheLightObjectWithTheirNames)
{
    const auto& reg = host().Registered();
    // Finds where the light object sits in registration order; the commands must follow it without
    // a gap. If it isn't found, the index ends at the list's size and the assertion below fails.
    // With nine commands the last one read is light + 9, hence the strict comparison.
    size_t light = 0;
    while (light < reg.size() && reg[light].id != ID_LIGHT_OBJECT)
        ++light;
    ASSERT_LT(light + std::size(kLightCommands), reg.size());
    const char* const names[] = {"#$0 Lorvane Lights", "Infinite Light", "Point Light", "Spot Light", "Area Light",
                                 "Dome Light",         "IES Light",      "Portal Light", "Sun Light"};
    for (size_t i = 0; i < std::size(kLightCommands); ++i) {
        const auto& r = reg[light + 1 + i];
        EXPECT_EQ(r.id, kLightCommands[i]);
        EXPECT_EQ(r.kind, PluginKind::Command) << r.id;
        EXPECT_EQ(r.info, 0x10000000) << r.id;
        EXPECT_EQ(r.name, names[i]) << r.id;
    }
}

TEST_F(LightCommandsTest, RefusedCommandStopsTheRegistration)
{
    // Refusing the first command leaves none registered. Refusing 1038672 leaves the four smaller
    // ids: 1036755, 1038669, 1038670 and 1038671. In both cases the light object registered
    // earlier stays, so a failure stops the sequence without rolling it back.
    for (Int32 refused : {1036755, 1038672}) {
        SCOPED_TRACE(refused);
        // The fixture has already registered everything, and the second round follows a partial
        // registration. Without the reset the checks below would see those earlier entries.
        host().Reset();
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
        host().RefuseRegistration(refused);
        EXPECT_FALSE(RegisterLightObject());
        EXPECT_TRUE(host().IsRegistered(ID_LIGHT_OBJECT));
        for (Int32 id : kLightCommands)
            EXPECT_EQ(host().IsRegistered(id), id < refused) << id;
    }
}

TEST_F(LightCommandsTest, StatesAreEnabledAndMarkAnotherRenderEngine)
{
    // With the renderer as engine the state is 0x40000000; with another engine the bit 0x20000000
    // is added, giving 0x60000000. Without a document there is no engine to compare, so the mark
    // stays off even while the active document uses another one.
    BaseContainer* rs = doc().GetActiveRenderSettings()->GetDataInstance();
    rs->SetInt32(RENDERSETTING_RENDERENGINE, ID_RENDERER_VIDEOPOST);
    for (Int32 id : kLightCommands)
        EXPECT_EQ(host().QueryCommandState(id, &doc()), 0x40000000) << id;
    rs->SetInt32(RENDERSETTING_RENDERENGINE, 0);
    for (Int32 id : kLightCommands) {
        EXPECT_EQ(host().QueryCommandState(id, &doc()), 0x60000000) << id;
        EXPECT_EQ(host().QueryCommandState(id, nullptr), 0x40000000) << id;
    }
}

TEST_F(LightCommandsTest, SubMenuOffersTheEightTypesAndOnlyAnEntryMakesALight)
{
    BaseContainer submenu;
    ASSERT_TRUE(host().QueryCommandSubContainer(ID_LIGHT_MENU_COMMAND, &doc(), submenu));
    // The menu is nested under id 0: its title is at id 1 and its entries at 1000 plus the light
    // type.
    const BaseContainer* menu = submenu.GetContainer(0);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->GetString(1).ToUtf8(), "Light Type");
    const char* const entries[] = {"Infinite Light&i1036751&", "Point Light&i1036751&", "Spot Light&i1036751&",
                                   "Area Light&i1036751&",     "Dome Light&i1036751&",  "IES Light&i1036751&",
                                   "Portal Light&i1036751&",   "Sun Light&i1036751&"};
    for (Int32 i = 0; i < 8; ++i)
        EXPECT_EQ(menu->GetString(1000 + i).ToUtf8(), entries[i]) << i;
    // Eight entries and the title make nine, so nothing else may be in the menu.
    EXPECT_EQ(menu->Entries().size(), std::size(entries) + 1);

    // Run itself, or with an id next to the entries, it neither asks the host for a light nor
    // opens an undo group nor refreshes.
    for (Int32 sub : {0, 999, 1008}) {
        // 999 and 1008 lie just outside the valid range 1000 to 1007, and 0 is the command run
        // without an entry.
        SCOPED_TRACE(sub);
        EXPECT_FALSE(host().CallCommand(ID_LIGHT_MENU_COMMAND, sub));
    }
    // The three recorded calls are the loop's own. A light requested from the host through a
    // further command would raise the count.
    EXPECT_EQ(host().CommandCalls().size(), 3u);
    EXPECT_FALSE(doc().GetFirstObject());
    EXPECT_TRUE(doc().UndoGroups().empty());
    EXPECT_EQ(host().UpdateCount(), 0);

    // 1006 - 1000 = 6, the portal type.
    ASSERT_TRUE(host().CallCommand(ID_LIGHT_MENU_COMMAND, 1006));
    const std::vector<HostObject*> lights = AllLights();
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0]->GetName().ToUtf8(), "LW Portal Light");
    EXPECT_EQ(GetParamInt(lights[0], LIGHT_TYPE), LIGHTTYPE_PORTAL);
}

TEST_F(LightCommandsTest, EachTypeCommandMakesOneNamedLightWithItsScaleIntensity)
{
    // With legacy off, point and area lights are scaled once: 100 * 0.01 = 1. The spot light takes
    // the square of the scale: 250000 * 0.01 * 0.01 = 25. The other types stay at 1 in both modes.
    const struct {
        Int32 type;
        const char* name;
        double legacyIntensity;
        double exportIntensity; // legacy off, export scale 0.01
    } cases[] = {{0, "LW Infinite Light", 1, 1}, {1, "LW Point Light", 100, 1}, {2, "LW Spot Light", 250000, 25},
                 {3, "LW Area Light", 100, 1},   {4, "LW Dome Light", 1, 1},    {5, "LW IES Light", 1, 1},
                 {6, "LW Portal Light", 1, 1},   {7, "LW Sun Light", 1, 1}};
    BaseContainer& settings = *Renderer().GetDataInstance();
    for (bool legacy : {true, false}) {
        settings.SetBool(RS_LEGACY_SCALE, legacy);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + std::string(legacy ? " legacy" : " export"));
            // Lights pile up in one document over both rounds, so undo groups and refreshes are
            // compared with counts taken just before each command.
            const size_t groups = doc().UndoGroups().size();
            const Int64 updates = host().UpdateCount();
            ASSERT_TRUE(host().CallCommand(ID_FIRST_LIGHT_TYPE_COMMAND + c.type, 0));
            const std::vector<HostObject*> active = ActiveObjects();
            // The new light must be the only active object, which also means the one made in the
            // previous pass is no longer selected.
            ASSERT_EQ(active.size(), 1u);
            HostObject* light = active[0];
            ASSERT_EQ(light->GetType(), ID_LIGHT_OBJECT);
            EXPECT_EQ(GetParamInt(light, LIGHT_TYPE), c.type);
            EXPECT_DOUBLE_EQ(GetParamFloat(light, LIGHT_INTENSITY), legacy ? c.legacyIntensity : c.exportIntensity);
            // The second round finds its names taken.
            EXPECT_EQ(light->GetName().ToUtf8(), legacy ? std::string(c.name) : c.name + std::string(".1"));
            // The host's creation and the light's change are one step for the user, recorded
            // before the change; the light hears of its new settings last.
            ASSERT_EQ(doc().UndoGroups().size(), groups + 1);
            bool recorded = false;
            // A step keeps the element's name from the moment it was recorded. If that differs
            // from the final name, the step was taken before the light was renamed and undo can
            // restore the earlier state. Without a change step for this light the flag stays
            // false.
            for (const auto& step : doc().UndoGroups().back())
                if (step.element == light && step.kind == UNDOTYPE_CHANGE)
                    recorded = step.elementName != light->GetName().ToUtf8();
            EXPECT_TRUE(recorded);
            const auto& messages = dynamic_cast<kxhost::Object&>(*light).Messages();
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back(), MSG_UPDATE);
            EXPECT_EQ(host().UpdateCount(), updates + 1);
        }
    }
    // Two rounds of eight types leave sixteen lights, so no command replaced an earlier light.
    EXPECT_EQ(AllLights().size(), 2 * std::size(cases));
}

TEST_F(LightCommandsTest, SameTypeTwiceNumbersTheNewLight)
{
    ASSERT_TRUE(host().CallCommand(1038670, 0));
    // at() throws if nothing is active, so a failed creation ends the test instead of reading past
    // the end.
    HostObject* first = ActiveObjects().at(0);
    ASSERT_TRUE(host().CallCommand(1038670, 0));
    HostObject* second = ActiveObjects().at(0);
    ASSERT_NE(first, second);
    EXPECT_EQ(first->GetName().ToUtf8(), "LW Point Light");
    EXPECT_EQ(second->GetName().ToUtf8(), "LW Point Light.1");
}

TEST_F(LightCommandsTest, TypeOutOfRangeOrNoDocumentMakesNothing)
{
    // -1 and 8 are the nearest values outside the valid types 0 to 7.
    for (Int32 type : {-1, 8, 1000})
        EXPECT_FALSE(SetTypedLight(type, &doc())) << type;
    // The type is valid here, so only the null document can cause the refusal.
    EXPECT_FALSE(SetTypedLight(LIGHTTYPE_SPOT, nullptr));
    EXPECT_TRUE(host().CommandCalls().empty());
    EXPECT_TRUE(doc().UndoGroups().empty());
    EXPECT_EQ(host().UpdateCount(), 0);
}

// --- light groups ---

class LightGroupsTest : public LightCommandsTest {
protected:
    // A null group leaves LIGHT_GROUP unwritten, which gives a light that belongs to no group.
    static kxhost::Object* AddLight(const char* name, const char* group, kxhost::Object* parent = nullptr)
    {
        kxhost::Object* light = doc().AddObject(ID_LIGHT_OBJECT, name, parent);
        EXPECT_TRUE(light);
        if (light && group)
            light->GetDataInstance()->SetString(LIGHT_GROUP, HostString(group));
        return light;
    }
    static std::string Group(const HostObject* light) { return GetParamString(light, LIGHT_GROUP).ToUtf8(); }

    // Records differ only in name and groups, so a different outcome between two AOVs comes from
    // their groups.
    static AOVRecord GroupedAOV(const char* name, const std::set<std::string>& groups)
    {
        AOVRecord r;
        r.SetType(5);
        r.name = HostString(name);
        r.lightGroupMode = 2;
        r.SetLightGroups(groups);
        return r;
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
    // calling test carries on.
    static void WriteAOVs(const AOVList& list) { ASSERT_TRUE(WriteAOVList(*Renderer().GetDataInstance(), list)); }
    // Reads the list back from the video post's container, so the tests see what was stored. The
    // result keeps the order of the AOVs, while the names within one AOV compare regardless of
    // order.
    static std::vector<std::set<std::string>> AOVGroups()
    {
        std::vector<std::set<std::string>> out;
        for (const AOVRecord& r : ReadAOVList(*Renderer().GetDataInstance())) {
            std::set<std::string> groups;
            r.GetLightGroups(groups);
            out.push_back(groups);
        }
        return out;
    }
    using Groups = std::vector<std::set<std::string>>;
};

TEST_F(LightGroupsTest, LightsAreTakenInDocumentOrderAndGroupsListedSorted)
{
    // The tree is A, Null with B below it and C below B, then D. Walking it depth first gives A,
    // B, C, D. C has no group, so it counts as a light but adds no name.
    kxhost::Object* a = AddLight("A", "key");
    kxhost::Object* null = doc().AddObject(Onull, "Null");
    // Not a light, though its container has the id.
    null->GetDataInstance()->SetString(LIGHT_GROUP, HostString("decoy"));
    kxhost::Object* b = AddLight("B", "fill", null);
    kxhost::Object* c = AddLight("C", nullptr, b);
    kxhost::Object* d = AddLight("D", "key");

    std::vector<HostObject*> lights;
    CollectLightObjects(doc().GetFirstObject(), lights, true);
    EXPECT_EQ(lights, (std::vector<HostObject*>{a, b, c, d}));
    lights.clear();
    // With false the walk stays below the start object: B and C are found, but D, a sibling of the
    // null, is not.
    CollectLightObjects(null, lights, false);
    EXPECT_EQ(lights, (std::vector<HostObject*>{b, c}));
    lights.clear();
    CollectLightObjects(nullptr, lights, true);
    EXPECT_TRUE(lights.empty());

    // The stale entry must be gone afterwards, so the function empties the set before filling it.
    // "key" is used by two lights and listed once.
    std::set<std::string> names{"stale"};
    CollectLightGroupNames(names, &doc());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"fill", "key"}));
}

TEST_F(LightGroupsTest, RenameChangesLightsAndAOVsInOneUndoGroup)
{
    // Renaming "key" to "rim" turns A's {key, fill} into {fill, rim}. D already holds "rim", so
    // its two names merge into one. With an empty new name C is left without groups and D keeps
    // {rim}.
    const struct {
        const char* newName;
        Groups aovs; // after the rename
    } cases[] = {{"rim", {{"fill", "rim"}, {"fill"}, {"rim"}, {"rim"}}},
                 // An empty name takes the group out of the AOVs and adds nothing.
                 {"", {{"fill"}, {"fill"}, {}, {"rim"}}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newName);
        // Each round needs a document of its own: the checks below expect exactly one undo group,
        // and lights from the previous round would be renamed as well.
        host().SetActiveDocument(nullptr);
        kxhost::Object* key1 = AddLight("Key 1", "key");
        kxhost::Object* fill = AddLight("Fill", "fill");
        kxhost::Object* key2 = AddLight("Key 2", "key", fill);
        WriteAOVs({GroupedAOV("A", {"key", "fill"}), GroupedAOV("B", {"fill"}), GroupedAOV("C", {"key"}),
                   GroupedAOV("D", {"key", "rim"})});
        // Taken after the scene is built, so only refreshes caused by the rename are counted.
        const Int64 updates = host().UpdateCount();

        RenameLightGroup(&doc(), HostString("key"), HostString(c.newName));
        EXPECT_EQ(Group(key1), c.newName);
        EXPECT_EQ(Group(key2), c.newName);
        EXPECT_EQ(Group(fill), "fill");
        EXPECT_EQ(AOVGroups(), c.aovs);
        ASSERT_EQ(doc().UndoGroups().size(), 1u);
        const auto& steps = doc().UndoGroups()[0];
        // The two renamed lights come first in document order, then the renderer's video post. It
        // needs a single step although three AOVs change, because the whole list lives in its
        // container. The light in "fill" is untouched and gets no step.
        ASSERT_EQ(steps.size(), 3u);
        EXPECT_EQ(steps[0].element, key1);
        EXPECT_EQ(steps[1].element, key2);
        EXPECT_EQ(steps[2].element, &Renderer());
        for (const auto& step : steps)
            EXPECT_EQ(step.kind, UNDOTYPE_CHANGE);
        EXPECT_FALSE(doc().IsUndoOpen());
        EXPECT_EQ(host().UpdateCount(), updates + 1);
    }
}

TEST_F(LightGroupsTest, UnusedOrEmptyOldNameChangesNothing)
{
    kxhost::Object* light = AddLight("Key", "key");
    const Groups aovs = {{"key", "fill"}};
    WriteAOVs({GroupedAOV("A", {"key", "fill"})});

    // A group nobody uses: no undo group, but the host refreshes.
    RenameLightGroup(&doc(), HostString("rim"), HostString("back"));
    EXPECT_TRUE(doc().UndoGroups().empty());
    EXPECT_EQ(host().UpdateCount(), 1);

    // No old name: not even a refresh.
    RenameLightGroup(&doc(), HostString(), HostString("key"));
    EXPECT_EQ(host().UpdateCount(), 1);
    EXPECT_TRUE(doc().UndoGroups().empty());

    EXPECT_EQ(Group(light), "key");
    EXPECT_EQ(AOVGroups(), aovs);
}

TEST_F(LightGroupsTest, WithoutTheRendererVideoPostOnlyLightsAreRenamed)
{
    // Starts from a document whose active render settings have no renderer video post. Renderer()
    // is avoided throughout, as it would add one.
    host().SetActiveDocument(nullptr);
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Other");
    doc().SetActiveRenderSettings(rs);
    kxhost::Object* light = AddLight("Key", "key");

    RenameLightGroup(&doc(), HostString("key"), HostString("rim"));
    EXPECT_EQ(Group(light), "rim");
    ASSERT_EQ(doc().UndoGroups().size(), 1u);
    // The light is the only element recorded; the absent AOV list neither adds a step nor stops
    // the rename and its refresh.
    ASSERT_EQ(doc().UndoGroups()[0].size(), 1u);
    EXPECT_EQ(doc().UndoGroups()[0][0].element, light);
    EXPECT_EQ(host().UpdateCount(), 1);
}

} // namespace
