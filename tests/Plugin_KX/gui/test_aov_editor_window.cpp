// Host dialogs in a real Qt window driven by Qt Test: the window's input reaches a dialog as the
// dialog model's own clicks and edits do, its grab is the painter's picture, and the AOV editor
// example is edited through it.
#include "AOVEditorFixture.h"

#include <kx/description.h>
#include <kx/elements.h>
#include <kxhost/dialogwindow.h>
#include <kxhost/document.h>
#include <kxhost/paint.h>

#include <QAction>
#include "QtTestApp.h"

#include <QApplication>
#include <QMenu>
#include <QtTest/QTest>

#include <json/json.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The choice of a popped-up menu, clicked where the menu shows it.
bool ChooseInPopup(int data)
{
    // The cast gives null both when no popup is open and when the popup is no menu, so one check
    // covers the two.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return false;
    // An action without data, such as a separator, reads as 0 here, so a choice with the value 0
    // could match the wrong entry.
    for (QAction* a : menu->actions())
        if (a->data().toInt() == data) {
            // actionGeometry is in the menu's own coordinates, which is what mouseClick expects.
            // The choice goes through real mouse input instead of triggering the action.
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
            return true;
        }
    return false;
}

// Paints the dialog to a file and loads it back as RGB32, the format the window grabs are
// converted to, since images of different formats do not compare equal. A failed paint is reported
// without ending the test. The caller removes the file.
QImage Painted(const kxhost::DialogRef& dialog, const std::string& file)
{
    std::string error;
    EXPECT_TRUE(kxhost::PaintDialog(dialog, file, error)) << error;
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// A dialog that keeps every command it gets.
class RecordingDialog final : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        GroupBegin(100, BFH_SCALEFIT, 2, 0, HostString(), 0);
        AddButton(10, BFH_LEFT, 0, 0, HostString("Press"));
        // The combo comes before its children because AddChild names it by id 11.
        AddComboBox(11, BFH_SCALEFIT, 0, 0);
        AddChild(11, 1, HostString("One"));
        AddChild(11, 2, HostString("Two"));
        AddEditText(12, BFH_SCALEFIT, 0, 0);
        AddCheckbox(13, BFH_LEFT, 0, 0, HostString("Switch"));
        GroupEnd();
        return true;
    }
    // Sets the known start state. The test calls it again before each action, so the window and
    // the model begin from the same values.
    bool InitValues() override
    {
        SetInt32(11, 1);
        SetString(12, HostString("start"));
        SetBool(13, false);
        return true;
    }
    bool Command(Int32 id, const BaseContainer& msg) override
    {
        // A message without a value is kept as an empty variant, so a command is recorded whether
        // or not it carries one.
        const HostVariant* v = msg.Find(MSG_ACTION_VALUE);
        commands.emplace_back(id, v ? *v : HostVariant());
        return true;
    }
    std::vector<std::pair<Int32, HostVariant>> commands;
};

class DialogWindowTest : public GuiFixture {};

// The user minimises the window: its dialog is no longer shown until the window comes back.
TEST_F(DialogWindowTest, AMinimisedWindowsDialogIsNotShown)
{
    // Qt needs its application object before any widget is made, so this comes before the window.
    TestApp();
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(4713, 0, 0, 300, 0));
    // Declared after the dialog and therefore destroyed before it, so the window does not outlive
    // the dialog it shows.
    kxhost::DialogWindow window(kxhost::DialogRef{dialog.Handle()});
    window.show();
    EXPECT_TRUE(dialog.GetState(DIALOGSTATE_SHOWN));
    window.showMinimized();
    EXPECT_FALSE(dialog.GetState(DIALOGSTATE_SHOWN));
    EXPECT_NE(host().UiModel().ActiveManager(), 4713);
    window.showNormal();
    EXPECT_TRUE(dialog.GetState(DIALOGSTATE_SHOWN));
    EXPECT_TRUE(dialog.Close());
}

TEST_F(DialogWindowTest, InputReachesTheDialogAsTheModelsOwnActionsAndTheGrabIsThePainting)
{
    TestApp();
    RecordingDialog dialog;
    ASSERT_TRUE(dialog.Open(4712, 0, 0, 300, 0));
    kxhost::DialogRef ref{dialog.Handle()};
    kxhost::DialogWindow window(ref);
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    const kxhost::DialogRef owner{dialog.Handle()};

    // Each user action in the window, then the same action through the dialog model.
    struct Step {
        const char* what;
        std::function<void()> inWindow, inModel;
    };
    const std::vector<Step> steps = {
        {"click", [&] { QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, window.GadgetRect(owner, 10).center()); },
         [&] { ref.Click(10); }},
        {"combo", [&] {
             // The popup has to be open when this click returns, because ChooseInPopup looks for
             // it right afterwards. A menu that blocked inside the click would never get its
             // choice.
             QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, window.GadgetRect(owner, 11).center());
             EXPECT_TRUE(ChooseInPopup(2));
         },
         [&] { ref.UserSet(11, HostVariant(Int32(2))); }},
        {"typed", [&] {
             QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, window.GadgetRect(owner, 12).center());
             EXPECT_EQ(window.EditedGadget(), 12);
             // The field holds "start", typing makes it "start!ab", Backspace leaves "start!a" and
             // Return commits it. The single command expected below means the separate keystrokes
             // send none.
             QTest::keyClicks(&window, "!ab");
             QTest::keyClick(&window, Qt::Key_Backspace);
             QTest::keyClick(&window, Qt::Key_Return);
         },
         [&] { ref.UserSet(12, HostVariant(HostString("start!a"))); }},
        {"check", [&] { QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, window.GadgetRect(owner, 13).center()); },
         [&] { ref.UserSet(13, HostVariant(true)); }},
    };
    for (const Step& s : steps) {
        // Both halves reset the values and then clear the log, so commands caused by the reset are
        // not counted. The window also needs Refresh to take up the reset values before it gets
        // input.
        dialog.InitValues();
        window.Refresh();
        dialog.commands.clear();
        s.inWindow();
        // A copy, because the log is cleared again before the model's turn.
        const auto fromWindow = dialog.commands;
        dialog.InitValues();
        dialog.commands.clear();
        s.inModel();
        ASSERT_EQ(fromWindow.size(), 1u) << s.what;
        ASSERT_EQ(dialog.commands.size(), 1u) << s.what;
        EXPECT_EQ(fromWindow[0].first, dialog.commands[0].first) << s.what;
        EXPECT_TRUE(fromWindow[0].second == dialog.commands[0].second) << s.what;
    }

    // While Escape is held the host's input state answers it down.
    QTest::keyPress(&window, Qt::Key_Escape);
    BaseContainer state;
    ASSERT_TRUE(kx::GetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, state));
    EXPECT_EQ(state.GetInt32(INPUT_VALUE), 1);
    QTest::keyRelease(&window, Qt::Key_Escape);
    // Emptied first, so the 1 read while the key was down cannot be left over in the second
    // answer.
    state = BaseContainer();
    kx::GetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, state);
    EXPECT_EQ(state.GetInt32(INPUT_VALUE), 0);

    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's picture.
    const fs::path file = fs::temp_directory_path() / ("dialogwindow_" + std::to_string(::getpid()) + ".png");
    // The last step changed the check box through the model and not through the window, so the
    // window is refreshed before it is compared.
    window.Refresh();
    const QImage grab = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(grab, Painted(ref, file.string()));
    fs::remove(file);
}

// The example's null: three AOV parameters of the editor, two light groups, a graph material.
TEST_F(AOVEditor, DrivenByQTest)
{
    TestApp();
    // Registered before the scene is loaded, since the scene contains a graph material.
    RegisterGraphMaterial();
    std::string error;
    const fs::path scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/aov_editor.kxd";
    ASSERT_TRUE(host().LoadActiveDocument(scene.string(), error)) << error;
    HostObject* null = host().ActiveDocument().GetFirstObject();
    ASSERT_NE(null, nullptr);
    // Reads the record from the object's parameter, not from the dialog, so it shows what was
    // really written. A parameter without AOV data comes back as a default record.
    auto Stored = [&](Int32 parameter) {
        HostVariant v;
        null->GetParameter(DescriptionId(DescLevel{parameter, LWAOV_DATATYPE, 0}), v, 0);
        const auto* r = static_cast<const AOVRecord*>(v.GetCustomData(LWAOV_DATATYPE));
        return r ? *r : AOVRecord();
    };
    kxhost::DialogRef manager = kxhost::OpenAttributes({null});
    ASSERT_TRUE(manager);
    kxhost::DialogWindow window(manager);
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    auto editor = [&](Int32 parameter) { return manager.Gui(kxhost::AttributeGadget(parameter)); };
    // The assertion leaves only this lambda, so after an empty rectangle the click is skipped and
    // the test goes on to fail at its next check.
    auto click = [&](Int32 parameter, Int32 gadget) {
        const QRect r = window.GadgetRect(editor(parameter), gadget);
        ASSERT_FALSE(r.isEmpty()) << parameter << "/" << gadget;
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, r.center());
    };

    // The type combo is inside this section, so it has to be unfolded before the next click can
    // find it.
    click(1001, 2030);
    EXPECT_TRUE(Stored(1001).sectionOpen[0]);

    click(1001, 1005);
    ASSERT_TRUE(ChooseInPopup(AOV_TYPE_DEPTH));
    EXPECT_EQ(Stored(1001).type, AOV_TYPE_DEPTH);

    click(1001, 1002);
    QTest::keyClicks(&window, "depth pass");
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(Stored(1001).name.ToUtf8(), "depth pass");
    // Checked again because the name edit writes a whole record: one built from an old copy would
    // bring the former type back.
    EXPECT_EQ(Stored(1001).type, AOV_TYPE_DEPTH);

    // The document carries no open sections: 1002's AOV section first, then its Multi-Pass one.
    click(1002, 2030);
    EXPECT_FALSE(Stored(1002).sectionOpen[3]);
    click(1002, 2033);
    EXPECT_TRUE(Stored(1002).sectionOpen[3]);
    // The clicks in 1002 must leave the record of 1001 as it was, though both editors use the same
    // gadget ids.
    EXPECT_TRUE(Stored(1001).sectionOpen[0]);

    // The last grab: 1001's general section where the layout puts it, as the painter paints it.
    window.Refresh();
    const QImage grab = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const fs::path file = fs::temp_directory_path() / ("aov_editor_window_" + std::to_string(::getpid()) + ".png");
    EXPECT_EQ(grab, Painted(manager, file.string()));
    fs::remove(file);
    // Saves the picture only when the variable is set. The result of the test does not depend on
    // it.
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        grab.save(QString::fromStdString((fs::path(dir) / "aov_editor_window.png").string()));

    Json::Value layout;
    std::istringstream in(kxhost::DialogLayoutJson(manager, {{1001, kxhost::AttributeGadget(1001)}}));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, nullptr));
    const QRect general = window.GadgetRect(editor(1001), 2026);
    ASSERT_FALSE(general.isEmpty());
    // A std::function because the lambda calls itself. It searches depth first and returns a
    // pointer into layout, so layout must stay alive and unchanged while the results are used.
    std::function<const Json::Value*(const Json::Value&, Int32)> find = [&](const Json::Value& g, Int32 id)
        -> const Json::Value* {
        if (g["id"].asInt() == id)
            return &g;
        for (const Json::Value& c : g["children"])
            if (const Json::Value* f = find(c, id))
                return f;
        return nullptr;
    };
    const Json::Value* gui = nullptr;
    for (const Json::Value& g : layout["gadgets"])
        if (!gui)
            gui = find(g, kxhost::AttributeGadget(1001));
    ASSERT_NE(gui, nullptr);
    // The search goes on inside the editor of 1001, since the other AOV parameters have gadgets
    // with the same ids and a search from the top could find theirs.
    const Json::Value* body = find(*gui, 2026);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(QRect((*body)["x"].asInt(), (*body)["y"].asInt(), (*body)["width"].asInt(), (*body)["height"].asInt()),
              general);
    const Json::Value* name = find(*body, 1002);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ((*name)["text"].asString(), "depth pass");
    // The name's text is drawn in its field.
    int lit = 0;
    // The layout's coordinates serve as pixel positions in the grab. Pixels with red above 150
    // count as text, and more than 30 are asked for, so a few stray bright ones do not pass for a
    // drawn name.
    for (int y = (*name)["y"].asInt(); y < (*name)["y"].asInt() + (*name)["height"].asInt(); ++y)
        for (int x = (*name)["x"].asInt(); x < (*name)["x"].asInt() + (*name)["width"].asInt(); ++x)
            if (qRed(grab.pixel(x, y)) > 150)
                ++lit;
    EXPECT_GT(lit, 30);
    // Depth rows follow in the section.
    EXPECT_NE(find(*body, 2009), nullptr);
}

} // namespace
