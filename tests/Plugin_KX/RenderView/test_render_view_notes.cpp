// The render-info text and the notes overlay: durations, scene time, the overlay's tokens and the
// format field's token menu.
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderOptionsDialogs.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewNotes.h"

#include <lw/lwcore.h>
#include <lw/lwoptions.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

struct OptionsDeleter {
    void operator()(LWRenderOptions* o) const { LW_RenderOption_Delete(o); }
};

NotesValues Fixed()
{
    NotesValues v;
    v.date = "2024-03-01";
    v.time = "14:05:09";
    v.version = "9.9";
    v.resolution = "640x480";
    v.environment = [](const QString& name) { return QString::fromLocal8Bit(qgetenv(name.toLocal8Bit())); };
    return v;
}

} // namespace

TEST(RenderViewNotes, Durations)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"5234", "5.23s"},       {"125000", "2m:5s"},   {"3725000", "1h:2m:5s"}, {"0", "0.00s"},
        {"-5", "0.00s"},         {"1e20", "0.00s"},     {"abc", "0.00s"},        {"nan", "0.00s"},
        // Past the 32-bit range: its largest value.
        {"100000000000000000000", "1193h:2m:47s"},
        {"59994.9", "59.99s"},   {"60000", "1m:0s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRenderDuration(c.in), QString(c.out)) << c.in;
    EXPECT_EQ(FormatSceneTime("3723004"), QString("01:02:03.004"));
    EXPECT_EQ(FormatSceneTime("abc"), QString("00:00:00.000"));
}

TEST(RenderViewNotes, OverlayWordsAndTokens)
{
    const NotesValues v = Fixed();
    const std::map<std::string, std::string> info = {{"<frame>", "12"}, {"<frametime>", "1500"}};
    // Every gap becomes two spaces; a token keeps the characters around it.
    EXPECT_EQ(BuildNotesOverlay("Frame <frame>: <date> <time> (<frametime>)", info, v),
              QString("Frame  12:  2024-03-01  14:05:09  (1.50s)"));
    EXPECT_EQ(BuildNotesOverlay("one\ntwo", info, v), QString("one  two"));
    EXPECT_EQ(BuildNotesOverlay("<lwversion>@<resolution> <camera>", info, v), QString("9.9@640x480  <camera>"));

    setenv("LWTEST_NOTES_VAR", "valued", 1);
    EXPECT_EQ(BuildNotesOverlay("a <env=LWTEST_NOTES_VAR> b", info, v), QString("a  valued  b"));
    // A character after the token: only it is dropped from the name, which then names nothing.
    EXPECT_EQ(BuildNotesOverlay("<env=LWTEST_NOTES_VAR>x end", info, v), QString("  end"));
    // An empty name and an unknown option stay as written.
    EXPECT_EQ(BuildNotesOverlay("<env=> <lwopt=> <lwopt=NoSuchOption>", info, v),
              QString("<env=>  <lwopt=>  <lwopt=NoSuchOption>"));
    unsetenv("LWTEST_NOTES_VAR");
}

TEST(RenderViewNotes, RenderOptionTokensByType)
{
    // The option catalogue lives in the core's data folder.
    const LWString previous = LW_Renderer_GetCoreDataPath();
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    struct Restore {
        LWString path;
        ~Restore() { LW_Renderer_SetCoreDataPath(path); }
    } restore{previous};
    std::unique_ptr<LWRenderOptions, OptionsDeleter> options(LW_RenderOption_New());
    ASSERT_TRUE(options);
    // One option of each type the catalogue has.
    std::map<LWRenderOptionType, std::string> names;
    for (unsigned i = 0; i < LW_RenderOption_GetNumAvailableOptions(); ++i) {
        const std::string name = LW_RenderOption_GetOptionName(i).str();
        names.emplace(options->GetType(name.c_str()), name);
    }
    ASSERT_TRUE(names.count(LW_RENDEROPTIONTYPE_BOOL) && names.count(LW_RENDEROPTIONTYPE_FLOAT) &&
                names.count(LW_RENDEROPTIONTYPE_INT) && names.count(LW_RENDEROPTIONTYPE_STRING));
    const char* b = names[LW_RENDEROPTIONTYPE_BOOL].c_str();
    options->SetBool(b, true);
    const char* f = names[LW_RENDEROPTIONTYPE_FLOAT].c_str();
    const char* i = names[LW_RENDEROPTIONTYPE_INT].c_str();
    const char* s = names[LW_RENDEROPTIONTYPE_STRING].c_str();
    NotesValues v = Fixed();
    v.options = options.get();
    auto overlay = [&](const char* name) {
        return BuildNotesOverlay(QString("<lwopt=%1>").arg(name), {}, v);
    };
    EXPECT_EQ(overlay(b), QString("true"));
    EXPECT_EQ(overlay(f), QString::asprintf("%f", double(options->GetFloat(f))));
    EXPECT_EQ(overlay(i), QString::asprintf("%d", options->GetInt(i)));
    EXPECT_EQ(overlay(s), QString::fromUtf8(options->GetString(s).c_str()));
    if (names.count(LW_RENDEROPTIONTYPE_UINT)) {
        const char* u = names[LW_RENDEROPTIONTYPE_UINT].c_str();
        EXPECT_EQ(overlay(u), QString::asprintf("%u", options->GetUInt(u)));
    }
    if (names.count(LW_RENDEROPTIONTYPE_VECTOR3)) {
        const char* v3 = names[LW_RENDEROPTIONTYPE_VECTOR3].c_str();
        const LWVector3 x = options->GetVector3(v3);
        EXPECT_EQ(overlay(v3), QString::asprintf("%f,%f,%f", double(x.x), double(x.y), double(x.z)));
        // The info lines separate components by spaces.
        EXPECT_EQ(RenderOptionText(*options, v3, " "), QString::asprintf("%f %f %f", double(x.x), double(x.y), double(x.z)));
    }
}

TEST(RenderViewNotes, WindowInfoTextAndOverlay)
{
    RenderView w;
    QSignalSpy updated(&w, &RenderView::notesLabelUpdate);
    const RenderViewUi& ui = w.GetUi();
    for (QAction* t : ui.notesToggles)
        t->setChecked(false);
    w.SetRenderInfo({{"<frame>", "3"}});
    EXPECT_EQ(w.GetRenderInfoText(), QString("\nNotes (Double-click to edit):\n"));
    EXPECT_EQ(updated.count(), 1);

    ui.notesToggles[0]->setChecked(true); // Render Time
    ui.notesToggles[1]->setChecked(true); // Frame
    ui.notesToggles[9]->setChecked(true); // Camera, absent from the map
    w.SetRenderOptionNotes({"NoSuchOption"}, {"<optionName> = <value>"});
    ui.settings.notesFormat->setText("F<frame>  T<rendertime>");
    w.SetRenderInfo({{"<frame>", "3"}, {"<rendertime>", "125000"}});
    EXPECT_EQ(w.GetRenderInfoText(),
              QString("Render Time: 2m:5s\nFrame: 3\nNoSuchOption = \n\nNotes (Double-click to edit):\n"));
    EXPECT_EQ(w.GetOverlayText(), QString("F3  T2m:5s"));
    EXPECT_EQ(ui.overlayLabel->text(), QString("F3  T2m:5s"));
    EXPECT_FALSE(ui.overlayLabel->isHidden());

    // The Render Info toggle hides and shows it; an empty format hides it.
    w.toggleNotesWidget();
    EXPECT_TRUE(ui.overlayLabel->isHidden());
    EXPECT_FALSE(ui.renderInfoAction->isChecked());
    w.toggleNotesWidget();
    EXPECT_FALSE(ui.overlayLabel->isHidden());
    ui.settings.notesFormat->setText("");
    w.SetRenderInfo({});
    EXPECT_TRUE(ui.overlayLabel->isHidden());
}

TEST(RenderViewNotes, FormatMenuTokens)
{
    EXPECT_EQ(RenderView::NotesSystemTokens(),
              QStringList({"<date>", "<lwversion>", "<resolution>", "<time>", "<env=>", "<lwopt=>"}));
    RenderView w;
    std::unique_ptr<QMenu> menu(w.CreateNotesContextMenu());
    const QList<QAction*> entries = menu->actions();
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), QString("System tokens"));
    // Without a host the scene submenu is there, empty.
    EXPECT_EQ(entries[1]->text(), QString("Scene tokens"));
    EXPECT_TRUE(entries[1]->menu()->actions().isEmpty());
    EXPECT_EQ(entries[2]->text(), QString("Add Render Option"));
    EXPECT_TRUE(entries[3]->isSeparator());
    // A token entry goes in at the field's cursor.
    LWLineEdit* edit = w.GetUi().settings.notesFormat;
    edit->setText("ab");
    edit->setCursorPosition(1);
    entries[0]->menu()->actions()[0]->trigger();
    EXPECT_EQ(edit->text(), QString("a<date>b"));
}

// "Add Render Option" opens one option dialog; its accepted name goes in at the cursor as a
// render-option token, a cancelled one leaves the format as it was.
TEST(RenderViewNotes, AddRenderOptionInsertsTheChosenOptionsToken)
{
    // The field's text is the option, listed or not.
    const QString option("camera.exposure");
    RenderView w;
    LWLineEdit* edit = w.GetUi().settings.notesFormat;
    edit->setText("ab");
    const auto addEntry = [&] {
        std::unique_ptr<QMenu> menu(w.CreateNotesContextMenu());
        QAction* add = menu->actions()[2];
        EXPECT_EQ(add->text(), QString("Add Render Option"));
        EXPECT_TRUE(add->isEnabled());
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            menu->ensurePolished();
            menu->adjustSize();
            EXPECT_TRUE(menu->grab().save(QString(dir) + "/notes_format_menu.png"));
        }
        add->trigger();
    };
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        edit->setCursorPosition(1);
        addEntry();
        QPointer<RenderOptionsFormatDialog> dialog = w.RenderOptionsFormat();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        // A second request while it is open keeps the one dialog.
        addEntry();
        EXPECT_EQ(w.RenderOptionsFormat(), dialog.data());
        dialog->optionCombo->setEditText(option);
        QTest::mouseClick(accept ? dialog->okButton : dialog->cancelButton, Qt::LeftButton);
        EXPECT_EQ(w.RenderOptionsFormat(), nullptr);
        EXPECT_EQ(edit->text(), accept ? "a<lwopt=" + option + ">b" : QString("ab"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(dialog.isNull());
    }
}
