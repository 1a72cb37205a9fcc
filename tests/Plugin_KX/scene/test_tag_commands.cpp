// Registration of the tags and their commands, and the commands that make tagged cameras and
// particle spheres, run through the host as a user runs them.
#include "support/PluginFixture.h"

#include "CameraProjection.h"
#include "RenderVideoPost.h"
#include "Tags/ObjectTagReaders.h"
#include "Tags/TagCommands.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <kx/tracking.h>

#include <string>
#include <vector>

namespace {

// Registration order matters here, because the first test appends this array to the two tag ids
// and compares the whole sequence. The first id is the popup command, which needs a sub-id to
// choose a projection. The next five each make one fixed projection, and the last makes the
// particle sphere.
const Int32 kCommands[] = {1038662, 1038677, 1038678, 1038679, 1038680, 1038681, 1040233};

// Prepares the plugin and its resources but leaves registration to the test, so that a test can
// start from an empty registry and make the host refuse a chosen id.
class TagCommandsTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }
    static std::vector<Int32> RegisteredIds()
    {
        std::vector<Int32> ids;
        for (const auto& r : host().Registered())
            ids.push_back(r.id);
        return ids;
    }
    // Follows GetNext from the first object without descending into children. New objects go in at
    // the front, so the newest name comes first.
    static std::vector<std::string> ObjectNames()
    {
        std::vector<std::string> names;
        for (HostObject* o = doc().GetFirstObject(); o; o = o->GetNext())
            names.push_back(o->GetName().ToUtf8());
        return names;
    }
    // Yields -1 when the object has no camera tag. No camera command sets that value, so a missing
    // tag shows up as a failed comparison instead of a null access.
    static Int32 Projection(const HostObject* object)
    {
        const HostTag* tag = object->GetTag(ID_CAMERA_TAG, 0);
        return tag ? GetParamInt(tag, CAMERATAG_PROJECTION) : -1;
    }
    static void SetRenderEngine(Int32 id)
    {
        doc().GetActiveRenderSettings()->GetDataInstance()->SetInt32(RENDERSETTING_RENDERENGINE, id);
    }
};

TEST_F(TagCommandsTest, RegistersTagsThenCommandsInOrderAndStopsAtARefusal)
{
    ASSERT_TRUE(RegisterTags());
    std::vector<Int32> expected = {1036222, 1036760};
    expected.insert(expected.end(), std::begin(kCommands), std::end(kCommands));
    EXPECT_EQ(RegisteredIds(), expected);
    for (Int32 id : kCommands) {
        EXPECT_EQ(host().FindRegistered(id)->kind, PluginKind::Command) << id;
        EXPECT_EQ(host().FindRegistered(id)->info, 0x10000000) << id;
    }
    const struct {
        Int32 id;
        const char* name;
    } names[] = {{1036222, "Lorvane Object Tag"},  {1036760, "Lorvane Camera Tag"}, {1038662, "#$1 Lorvane Camera"},
                 {1038677, "Perspective Camera"}, {1038678, "Fisheye"},             {1038681, "Stereo Spherical"},
                 {1040233, "Lorvane Particle Sphere"}};
    for (const auto& n : names)
        EXPECT_EQ(host().FindRegistered(n.id)->name, n.name) << n.id;

    // registeredBefore is the refused id's index in expected. For example, 1038679 follows two
    // tags and three commands, so exactly the first five ids must remain registered and nothing
    // after the refusal may be tried.
    const struct {
        Int32 refused;
        size_t registeredBefore;
    } refusals[] = {{1036222, 0}, {1036760, 1}, {1038662, 2}, {1038679, 5}, {1040233, 8}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.refused);
        // The full registration above and each earlier round must be dropped first, since the case
        // for 1036222 expects an empty list. The refusal is set up after the reset, just before
        // registering.
        host().Reset();
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
        host().RefuseRegistration(r.refused);
        EXPECT_FALSE(RegisterTags());
        EXPECT_EQ(RegisteredIds(), std::vector<Int32>(expected.begin(), expected.begin() + long(r.registeredBefore)));
    }
}

// For tests that run commands. Registration happens here and not in the base fixture, whose own
// test needs to call RegisterTags itself.
class RegisteredTagCommandsTest : public TagCommandsTest {
protected:
    void SetUp() override
    {
        TagCommandsTest::SetUp();
        ASSERT_TRUE(RegisterTags());
    }
};

TEST_F(RegisteredTagCommandsTest, PopupOffersTheProjectionsAndOnlyAChoiceMakesACamera)
{
    BaseContainer submenu;
    ASSERT_TRUE(host().QueryCommandSubContainer(1038662, &doc(), submenu));
    // The popup sits at id 0 of the submenu. Inside it, id 1 holds the title and each choice is
    // stored at 1000 plus its projection number, so 1001 and 1002 are gaps.
    const BaseContainer* popup = submenu.GetContainer(0);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->GetString(1).ToUtf8(), "Camera Projection");
    const struct {
        Int32 entry;
        const char* text;
    } entries[] = {{1000, "Perspective Camera&i1036760&"}, {1003, "Fisheye&i1036760&"}, {1004, "Spherical&i1036760&"},
                   {1005, "Cylindrical&i1036760&"},        {1006, "Stereo Spherical&i1036760&"}};
    for (const auto& e : entries)
        EXPECT_EQ(popup->GetString(e.entry).ToUtf8(), e.text) << e.entry;
    // The extra entry is the title, so this also proves that no unlisted projection is offered.
    EXPECT_EQ(popup->Entries().size(), std::size(entries) + 1);

    // Run directly it makes nothing and does not even ask the host for a camera.
    EXPECT_FALSE(host().CallCommand(1038662, 0));
    EXPECT_FALSE(doc().GetFirstObject());
    // The one call counted is the test's own; creating a camera through the host would add
    // another.
    EXPECT_EQ(host().CommandCalls().size(), 1u);
    EXPECT_EQ(host().UpdateCount(), 0);

    // Sub-id 1005 less the base of 1000 gives projection 5, the value read back from the tag
    // below.
    ASSERT_TRUE(host().CallCommand(1038662, 1005));
    HostObject* made = doc().GetFirstObject();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), Ocamera);
    EXPECT_EQ(made->GetName().ToUtf8(), "LW Cylindrical Camera");
    EXPECT_EQ(Projection(made), 5);
    EXPECT_EQ(dynamic_cast<kxhost::Object&>(*made).Messages(), (std::vector<Int32>{MSG_UPDATE}));
    EXPECT_EQ(host().UpdateCount(), 1);

    // One undo group: the host's insertion, the rename before it happened, the tag's insertion
    // and its change.
    const HostTag* tag = made->GetTag(ID_CAMERA_TAG, 0);
    ASSERT_EQ(doc().UndoGroups().size(), 1u);
    const auto& steps = doc().UndoGroups()[0];
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].kind, UNDOTYPE_NEW);
    EXPECT_EQ(steps[0].element, made);
    EXPECT_EQ(steps[1].kind, UNDOTYPE_CHANGE);
    EXPECT_EQ(steps[1].element, made);
    // The step keeps the name the object had when it was recorded. Recording it after the rename
    // would give "LW Cylindrical Camera" here, and undo would have no old name to return to.
    EXPECT_EQ(steps[1].elementName, "Camera");
    EXPECT_EQ(steps[2].kind, UNDOTYPE_NEW);
    EXPECT_EQ(steps[2].element, tag);
    EXPECT_EQ(steps[3].kind, UNDOTYPE_CHANGE);
    EXPECT_EQ(steps[3].element, tag);
}

TEST_F(RegisteredTagCommandsTest, EachCameraCommandNamesItsProjectionAndNamesStayUnique)
{
    // The projection's word goes between "LW" and the host's default name "Camera"; perspective,
    // number 0, adds no word.
    const struct {
        Int32 command;
        const char* name;
        Int32 projection;
    } cases[] = {{1038677, "LW Camera", 0},
                 {1038678, "LW Fisheye Camera", 3},
                 {1038679, "LW Spherical Camera", 4},
                 {1038680, "LW Cylindrical Camera", 5},
                 {1038681, "LW Stereo Spherical Camera", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(host().CallCommand(c.command, 0));
        // The document keeps the cameras of earlier rounds, but the newest is always first.
        HostObject* made = doc().GetFirstObject();
        EXPECT_EQ(made->GetName().ToUtf8(), c.name);
        EXPECT_EQ(Projection(made), c.projection);
    }
    // The new camera is renamed, not the one that had the name first.
    ASSERT_TRUE(host().CallCommand(1038680, 0));
    ASSERT_TRUE(host().CallCommand(1038680, 0));
    // The loop already made one cylindrical camera, so the two further ones get .1 and then .2.
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"LW Cylindrical Camera.2", "LW Cylindrical Camera.1",
                                                       "LW Stereo Spherical Camera", "LW Cylindrical Camera",
                                                       "LW Spherical Camera", "LW Fisheye Camera", "LW Camera"}));
    // Each command run opens its own undo group: five from the loop plus two repeats make seven.
    EXPECT_EQ(doc().UndoGroups().size(), std::size(cases) + 2);

    // Projections the tag has no number for make nothing.
    for (Int32 projection : {7, -1, 1000}) {
        EXPECT_FALSE(CreateTaggedCamera(&doc(), projection)) << projection;
        EXPECT_FALSE(host().CallCommand(1038662, 1000 + projection)) << projection;
    }
    EXPECT_FALSE(CreateTaggedCamera(nullptr, 5));
    // Still seven objects, so a refused call must not leave an untagged camera behind.
    EXPECT_EQ(ObjectNames().size(), std::size(cases) + 2);
}

TEST_F(RegisteredTagCommandsTest, EverySelectedCameraIsNamedAndTagged)
{
    // Keeps the earlier selection when the host inserts the new camera, so the command finds both
    // the new and the old camera selected.
    host().SetCreationKeepsSelection(true);
    kxhost::Object* group = doc().AddObject(Onull, "Group");
    // Placed under a group so that the test also covers a selected camera below the top level.
    kxhost::Object* old = doc().AddObject(Ocamera, "Old", group);
    kxhost::Object* null = doc().AddObject(Onull, "Null");
    old->SetBits(old->GetBits() | BIT_ACTIVE);
    null->SetBits(null->GetBits() | BIT_ACTIVE);

    ASSERT_TRUE(host().CallCommand(1038679, 0));
    HostObject* made = doc().GetFirstObject();
    EXPECT_EQ(made->GetName().ToUtf8(), "LW Spherical Camera");
    // The prefix goes in front of the object's own name, which is kept: "Old" becomes "LW
    // Spherical Old".
    EXPECT_EQ(old->GetName().ToUtf8(), "LW Spherical Old");
    EXPECT_EQ(Projection(made), 4);
    EXPECT_EQ(Projection(old), 4);
    // Selected objects of other types are left alone.
    EXPECT_EQ(null->GetName().ToUtf8(), "Null");
    EXPECT_FALSE(null->GetFirstTag());
    EXPECT_TRUE(null->Messages().empty());
    ASSERT_EQ(doc().UndoGroups().size(), 1u);
    // One insertion of the new camera, then three steps for each of the two cameras: rename, tag
    // insertion and tag change, so 1 + 2 * 3 = 7.
    EXPECT_EQ(doc().UndoGroups()[0].size(), 7u);
}

TEST_F(RegisteredTagCommandsTest, ParticleSphereGetsAnObjectTagWithSpherePrimitives)
{
    ASSERT_TRUE(host().CallCommand(1040233, 0));
    ASSERT_TRUE(host().CallCommand(1040233, 0));
    EXPECT_EQ(ObjectNames(), (std::vector<std::string>{"LW Emitter.1", "LW Emitter"}));
    for (HostObject* o = doc().GetFirstObject(); o; o = o->GetNext()) {
        EXPECT_EQ(o->GetType(), ID_HOST_EMITTER);
        const HostTag* tag = o->GetTag(ID_OBJECT_TAG, 0);
        ASSERT_TRUE(tag);
        EXPECT_EQ(GetParamInt(tag, 3000), 5);
        EXPECT_FALSE(o->GetTag(ID_CAMERA_TAG, 0));
    }
    ASSERT_EQ(doc().UndoGroups().size(), 2u);
    // The same number of steps as for a single new camera, all in one group, so one undo removes
    // the emitter together with its tag.
    EXPECT_EQ(doc().UndoGroups()[0].size(), 4u);
    EXPECT_EQ(host().UpdateCount(), 2);
}

TEST_F(RegisteredTagCommandsTest, AnotherRenderEngineMarksEveryCommandDisabled)
{
    SetRenderEngine(ID_RENDERER_VIDEOPOST);
    for (Int32 id : kCommands)
        EXPECT_EQ(host().QueryCommandState(id, &doc()), COMMANDSTATE_ENABLED) << id;
    SetRenderEngine(0);
    // The disabled bit is added to the enabled bit and does not replace it, so code that reads the
    // state has to test for the disabled bit itself.
    for (Int32 id : kCommands)
        EXPECT_EQ(host().QueryCommandState(id, &doc()), COMMANDSTATE_ENABLED | COMMANDSTATE_DISABLED) << id;
    // Without a document only the enabled bit is left.
    for (Int32 id : kCommands)
        EXPECT_EQ(host().QueryCommandState(id, nullptr), COMMANDSTATE_ENABLED) << id;
}

} // namespace
