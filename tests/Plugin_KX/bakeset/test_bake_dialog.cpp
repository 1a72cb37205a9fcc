// The bake set object's settings and button, the bake command's sub-menu and the bake dialog.
#include "support/PluginFixture.h"

#include "BakeCommand.h"
#include "BakeSet.h"
#include "Baking.h"

#include <gtest/gtest.h>
#include <kx/scene.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/files.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using kxhost::DialogRef;

namespace {

// The command and its dialog are reached through BakeCommand::Instance() and are not owned by the
// test. A dialog left open could therefore carry over into the next test, which is why TearDown
// closes it.
class BakeDialogTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        BringUp();
        command = BakeCommand::Instance();
        ASSERT_TRUE(command);
    }
    void TearDown() override
    {
        // gtest runs TearDown even when an ASSERT in SetUp fails, so `command` can still be null
        // here.
        if (command && command->dialog.IsOpen())
            command->dialog.Close();
        PluginFixture::TearDown();
    }
    kxhost::Document& Doc() { return host().ActiveDocument(); }
    HostObject* Add(Int32 type, const char* name, bool selected)
    {
        HostObject* o = HostObject::Alloc(type);
        o->SetName(HostString(name));
        // The bit is added to the existing ones, so the object's other flags stay as they were.
        if (selected)
            o->SetBits(o->GetBits() | BIT_ACTIVE);
        Doc().InsertObject(o, nullptr, nullptr);
        return o;
    }
    // Opens the dialog the way the sub-menu does. The reference drives the command's own dialog,
    // so changes made through it show up in command->dialog. Callers check the reference before
    // using it.
    DialogRef OpenDialog()
    {
        command->ExecuteSubID(&Doc(), BAKECMD_OPEN_DIALOG);
        return DialogRef{command->dialog.Handle()};
    }
    BakeCommand* command = nullptr;
};

} // namespace

TEST_F(BakeDialogTest, BakeSetDefaultsEnablingAndSettings)
{
    HostObject* set = Add(ID_BAKESET_OBJECT, "Set", false);
    BakeOptions options;
    // Starts from 1 so that the 512 checked below must have been written by ReadBakeSetSettings
    // and cannot be a default of BakeOptions.
    options.width = options.height = 1;
    ReadBakeSetSettings(options, set);
    EXPECT_EQ(options.width, 512);
    EXPECT_EQ(options.height, 512);
    EXPECT_EQ(options.tileMode, 0);
    EXPECT_TRUE(options.autoTiles);
    EXPECT_EQ(options.uTiles, 1);
    EXPECT_EQ(options.vTiles, 1);
    EXPECT_TRUE(options.uvTagName.IsEmpty());
    EXPECT_EQ(set->GetDataInstance()->GetCustomData(BAKESET_OBJECTS, CUSTOMDATATYPE_OBJECTLIST), nullptr);

    struct Case {
        Int32 tileMode;
        bool autoTiles;
        bool autoEnabled, countsEnabled;
    } cases[] = {{0, true, false, false}, {0, false, false, false}, {1, true, true, false}, {1, false, true, true}};
    // A reference to the object's own container, so each change below is seen at once by the
    // enabling checks and by the settings reader.
    BaseContainer& data = *set->GetDataInstance();
    // The automatic switch needs tile mode 1; the counts need tile mode 1 and the automatic switch
    // off. With {0, false} the counts stay disabled although the switch is off.
    for (const Case& c : cases) {
        data.SetInt32(BAKESET_TILEMODE, c.tileMode);
        data.SetBool(BAKESET_AUTOTILES, c.autoTiles);
        EXPECT_EQ(BakeSetData::IsParameterEnabled(set, BAKESET_AUTOTILES), c.autoEnabled) << c.tileMode << c.autoTiles;
        EXPECT_EQ(BakeSetData::IsParameterEnabled(set, BAKESET_UTILES), c.countsEnabled) << c.tileMode << c.autoTiles;
        EXPECT_EQ(BakeSetData::IsParameterEnabled(set, BAKESET_VTILES), c.countsEnabled) << c.tileMode << c.autoTiles;
        EXPECT_TRUE(BakeSetData::IsParameterEnabled(set, BAKESET_WIDTH));
        // The host asks the object's plug-in.
        EXPECT_EQ(set->GetEnabling(DescriptionId(BAKESET_UTILES)), c.countsEnabled);
    }

    // Untiled sets read one tile whatever the counts hold; the UV tag name loses its blanks.
    data.SetInt32(BAKESET_TILEMODE, 0);
    // The counts are stored as 4 and 3 but read as 1 and 1 while the tile mode is 0.
    data.SetInt32(BAKESET_UTILES, 4);
    data.SetInt32(BAKESET_VTILES, 3);
    data.SetString(BAKESET_UVTAG, HostString(" uv "));
    ReadBakeSetSettings(options, set);
    EXPECT_EQ(options.uTiles, 1);
    EXPECT_EQ(options.vTiles, 1);
    EXPECT_EQ(options.uvTagName, HostString("uv"));
    // The stored counts were not overwritten by the untiled read, so switching the mode back
    // yields 4 and 3 without entering them again.
    data.SetInt32(BAKESET_TILEMODE, 1);
    ReadBakeSetSettings(options, set);
    EXPECT_EQ(options.uTiles, 4);
    EXPECT_EQ(options.vTiles, 3);
}

TEST_F(BakeDialogTest, TheBakeButtonSelectsTheSetAndOpensTheDialogOnce)
{
    // Starts out selected, so the test can show that the press replaces the selection and does not
    // merely add to it.
    HostObject* other = Add(Opolygon, "Other", true);
    HostObject* set = Add(ID_BAKESET_OBJECT, "Set", false);
    DescriptionCommand press{DescriptionId(BAKESET_BAKE)};
    ASSERT_TRUE(set->Message(MSG_DESCRIPTION_COMMAND, &press));
    EXPECT_TRUE(set->GetBits() & BIT_ACTIVE);
    EXPECT_FALSE(other->GetBits() & BIT_ACTIVE);
    ASSERT_TRUE(command->dialog.IsOpen());
    // The press presets the choice to 1, the selected bake sets. Both the dialog's member and the
    // visible gadget must hold it, as either could be updated without the other.
    EXPECT_EQ(command->dialog.choice, 1);
    EXPECT_EQ(DialogRef{command->dialog.Handle()}.Info(BAKEDLG_CHOICE).value.value.GetInt32(), 1);

    // Open already: the press only selects.
    DialogRef dialog{command->dialog.Handle()};
    // Changes the choice to 0 first: if the second press set up the dialog anew, the value would
    // be 1 again at the end.
    ASSERT_TRUE(dialog.UserSet(BAKEDLG_CHOICE, HostVariant(Int32(0))));
    set->SetBits(set->GetBits() & ~UInt32(BIT_ACTIVE));
    ASSERT_TRUE(set->Message(MSG_DESCRIPTION_COMMAND, &press));
    EXPECT_TRUE(set->GetBits() & BIT_ACTIVE);
    EXPECT_EQ(command->dialog.choice, 0);
}

TEST_F(BakeDialogTest, FrameFieldsFollowTheModeAndTheRange)
{
    DialogRef dialog = OpenDialog();
    ASSERT_TRUE(dialog);
    for (Int32 id : {BAKEDLG_FROM, BAKEDLG_TO, BAKEDLG_STEP})
        EXPECT_FALSE(dialog.Info(id).enabled) << id;
    ASSERT_TRUE(dialog.UserSet(BAKEDLG_FRAME_MODE, HostVariant(Int32(2))));
    for (Int32 id : {BAKEDLG_FROM, BAKEDLG_TO, BAKEDLG_STEP})
        EXPECT_TRUE(dialog.Info(id).enabled) << id;
    // Order matters here: with the end at 20, a start of 50 would reverse the range, so the end is
    // pulled up to 50. The gadget and the stored options must both follow.
    ASSERT_TRUE(dialog.UserSet(BAKEDLG_TO, HostVariant(Int32(20))));
    ASSERT_TRUE(dialog.UserSet(BAKEDLG_FROM, HostVariant(Int32(50))));
    EXPECT_EQ(command->dialog.options.frameTo, 50);
    EXPECT_EQ(dialog.Info(BAKEDLG_TO).value.value.GetInt32(), 50);
    // Another mode disables the fields; their values stay.
    ASSERT_TRUE(dialog.UserSet(BAKEDLG_FRAME_MODE, HostVariant(Int32(1))));
    EXPECT_FALSE(dialog.Info(BAKEDLG_FROM).enabled);
    EXPECT_EQ(dialog.Info(BAKEDLG_FROM).value.value.GetInt32(), 50);
    EXPECT_EQ(command->dialog.options.frameFrom, 50);
    // The document's range first (0 to 0 for a new document), typing within +-100000.
    const kxhost::GadgetInfo from = dialog.Info(BAKEDLG_FROM);
    EXPECT_EQ(from.value.min2, -100000);
    EXPECT_EQ(from.value.max2, 100000);

    // Bake with the selected bake sets and none selected: the message, nothing baked.
    ASSERT_TRUE(dialog.UserSet(BAKEDLG_CHOICE, HostVariant(Int32(1))));
    // The set exists but is not selected, so the message depends on the selection and not on
    // whether the document has a set.
    Add(ID_BAKESET_OBJECT, "Set", false);
    ASSERT_TRUE(dialog.Click(BAKEDLG_BAKE));
    ASSERT_EQ(kxhost::Messages().size(), 1u);
    EXPECT_EQ(kxhost::Messages()[0], GetResourceText(48).ToUtf8());
    // Both groups must be usable after the refusal, otherwise the user could not correct the
    // choice and try again.
    EXPECT_TRUE(dialog.Info(BAKEDLG_MAIN).enabled);
    EXPECT_TRUE(dialog.Info(BAKEDLG_BUTTONS).enabled);
    EXPECT_EQ(LWTest_RenderCount(), 0);
}

TEST_F(BakeDialogTest, ABakeSetFromTheSelection)
{
    // Nothing suitable selected: nothing made.
    Add(Olight, "Lamp", true);
    // Each object meets one condition only: the lamp is selected but not a polygon object, and the
    // polygon object is not selected. The command still returns true, but it adds no object and no
    // undo step.
    Add(Opolygon, "Unselected", false);
    EXPECT_TRUE(command->ExecuteSubID(&Doc(), BAKECMD_FROM_SELECTION));
    EXPECT_EQ(ObjectsByPosition(&Doc()).size(), 2u);
    EXPECT_TRUE(Doc().UndoGroups().empty());

    // The lamp is still selected at this point, so the two listed objects also show that it is
    // left out of a mixed selection.
    HostObject* a = Add(Opolygon, "A", true);
    HostObject* b = Add(Opolygon, "B", true);
    EXPECT_TRUE(command->ExecuteSubID(&Doc(), BAKECMD_FROM_SELECTION));
    HostObject* set = Doc().GetFirstObject();
    ASSERT_EQ(set->GetType(), ID_BAKESET_OBJECT);
    const auto* list = static_cast<const ObjectListData*>(
        set->GetDataInstance()->GetCustomData(BAKESET_OBJECTS, CUSTOMDATATYPE_OBJECTLIST));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetObjectCount(), 2);
    // Compared as a set because the order of the listed objects is not part of what is expected.
    std::set<HostElement*> listed{list->GetObject(0, &Doc()), list->GetObject(1, &Doc())};
    EXPECT_EQ(listed, (std::set<HostElement*>{a, b}));
    // The new set ends up as the sole selected object; the lamp, A and B all lose their selection.
    for (HostObject* o : ObjectsByPosition(&Doc()))
        EXPECT_EQ((o->GetBits() & BIT_ACTIVE) != 0, o == set) << o->GetName().ToUtf8();
    ASSERT_EQ(Doc().UndoGroups().size(), 1u);
    // A single step of the kind "new" means that one undo takes the whole action back.
    EXPECT_EQ(Doc().UndoGroups()[0].size(), 1u);
    EXPECT_EQ(Doc().UndoGroups()[0][0].kind, UNDOTYPE_NEW);

    BaseContainer menu;
    ASSERT_TRUE(command->GetSubContainer(&Doc(), menu));
    // The entries sit in a nested container under index 0 and are keyed by the same ids that
    // ExecuteSubID takes, so a menu entry and its action share one number.
    const BaseContainer* entries = menu.GetContainer(0);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->GetString(BAKECMD_OPEN_DIALOG), GetResourceText(118));
    EXPECT_EQ(entries->GetString(BAKECMD_FROM_SELECTION), GetResourceText(56));
}
