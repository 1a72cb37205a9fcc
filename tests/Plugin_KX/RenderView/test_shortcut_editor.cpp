// The shortcuts file (created, completed, kept when unusable, saved) and the shortcut editor driven
// by QTest: captures, the replace and reset questions, "Cancel" and the right-click restore.
#include "RenderView/LWCustomShortcutsDialog.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/ShortcutRegistry.h"

#include <json/reader.h>
#include <json/value.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QShortcut>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison. The stream iterators skip no white space, which the byte comparisons below depend
// on.
std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the text
// can be read back at once. The folder must already exist, because std::ofstream does not create
// one.
void WriteAll(const QString& path, const std::string& text)
{
    std::ofstream(path.toStdString()) << text;
}

// A registry of four entries in two groups, as a window registers them.
struct RegistryBench {
    // The order of the AddAction calls fixes the indexes for Entry(): 0 Zoom In, 1 Zoom Out, 2
    // Copy, 3 Paste. parent and receiver are declared before registry, so they exist when the
    // entries are added and outlive the registry on destruction.
    explicit RegistryBench(const QString& folder) : registry(folder)
    {
        registry.AddGroup("Zoom");
        registry.AddGroup("Clipboard");
        zoomIn = registry.AddAction(&parent, "Zoom In", "zoomIn", "Zoom", false, false, nullptr, QKeySequence("+"),
                                    SLOT(trigger()), "zoomIn", &receiver);
        zoomOut = registry.AddAction(&parent, "Zoom Out", "zoomOut", "Zoom", false, false, nullptr, QKeySequence("-"),
                                     SLOT(trigger()), "zoomOut", &receiver);
        copy = registry.AddAction(&parent, "Copy", "copyFrameBuffer", "Clipboard", false, false, nullptr,
                                  QKeySequence("Ctrl+C"), SLOT(trigger()), "copy", &receiver);
        // Paste has no default key, and its last argument is the name the editor's status line
        // shows ("Set Paste Image to -"), while the file uses "paste".
        none = registry.AddAction(&parent, "Paste", "paste", "Clipboard", false, false, nullptr, QKeySequence(),
                                  SLOT(trigger()), "paste", &receiver, "Paste Image");
    }
    // The index is unchecked and must be 0 to 3.
    ShortcutEntry* Entry(int i) const { return registry.GetEntries()[size_t(i)]; }
    QString File() const { return registry.ShortcutsFilePath(false); }

    QWidget parent;
    QAction receiver;
    ShortcutRegistry registry;
    QAction* zoomIn;
    QAction* zoomOut;
    QAction* copy;
    QAction* none;
};

TEST(ShortcutsFile, CreatedCompletedKeptAndSaved)
{
    QTemporaryDir root;
    {
        // Neither "deep" nor "presets" exists in the new temporary folder, so both levels have to
        // be created along with the file.
        RegistryBench bench(root.filePath("deep/presets"));
        // False does not mean that the defaults are unusable here. It reports that the file lacked
        // entries, which have now been written to it.
        EXPECT_FALSE(bench.registry.LoadCustomShortcuts()) << "every entry was added";
        // Byte order of groups and names; no key is "".
        EXPECT_EQ(ReadAll(bench.File()), "{\n\t\"Clipboard\" : \n\t{\n\t\t\"copyFrameBuffer\" : \"Ctrl+C\",\n\t\t\"paste\" "
                                         ": \"\"\n\t},\n\t\"Zoom\" : \n\t{\n\t\t\"zoomIn\" : \"+\",\n\t\t\"zoomOut\" : "
                                         "\"-\"\n\t}\n}");
    }
    // A file missing one entry, holding a member nobody uses and a duplicate key.
    RegistryBench bench(root.filePath("deep/presets"));
    // zoomOut is missing, F stands for two entries, and "gone" and "Old" match nothing registered.
    WriteAll(bench.File(), R"({"Zoom": {"zoomIn": "F", "gone": "G"}, "Clipboard": {"copyFrameBuffer": "F",
              "paste": ""}, "Old": {"x": "Y"}})");
    EXPECT_FALSE(bench.registry.LoadCustomShortcuts());
    EXPECT_EQ(bench.Entry(0)->PendingKey(), QKeySequence("F"));
    EXPECT_EQ(bench.Entry(1)->PendingKey(), QKeySequence("-")) << "the missing entry keeps its default";
    EXPECT_EQ(bench.Entry(2)->PendingKey(), QKeySequence("F"));
    EXPECT_TRUE(bench.Entry(3)->PendingKey().isEmpty());
    // Both entries keep F as their pending key, but a lookup by key yields entry 0, which was
    // registered before entry 2.
    EXPECT_EQ(bench.registry.KeyOwner(QKeySequence("F")), bench.Entry(0)) << "the earlier entry holds a shared key";
    Json::Value written;
    ASSERT_TRUE(Json::Reader().parse(ReadAll(bench.File()), written));
    EXPECT_EQ(written["Zoom"]["zoomOut"].asString(), "-");
    EXPECT_EQ(written["Zoom"]["gone"].asString(), "G") << "unknown members survive the completion";
    EXPECT_EQ(written["Old"]["x"].asString(), "Y");
    // The load before this one wrote zoomOut back, so nothing is left to add and the answer turns
    // to true.
    EXPECT_TRUE(bench.registry.LoadCustomShortcuts()) << "complete now";

    // Saving writes the entries alone.
    bench.Entry(1)->keys[ShortcutEntry::kPendingKey] = QKeySequence("Ctrl+1");
    // Saving takes the pending key and, on success, also copies it to the saved slot, which is
    // what the kSavedKey check below looks at.
    EXPECT_TRUE(bench.registry.SaveCustomShortcuts());
    ASSERT_TRUE(Json::Reader().parse(ReadAll(bench.File()), written));
    EXPECT_FALSE(written.isMember("Old"));
    EXPECT_FALSE(written["Zoom"].isMember("gone"));
    EXPECT_EQ(written["Zoom"]["zoomOut"].asString(), "Ctrl+1");
    EXPECT_EQ(bench.Entry(1)->keys[ShortcutEntry::kSavedKey], QKeySequence("Ctrl+1"));

    // Unusable files: defaults stay, the user's text is not rewritten.
    for (const char* text : {"{ not json", "[1]", R"({"Zoom": [1]})", R"({"Zoom": {"zoomIn": {"a": 1}}})"}) {
        // A new registry for each text starts from the defaults, so keys loaded earlier cannot
        // hide a wrong result. The texts fail at successive depths: the syntax, the root, a group
        // and a single key.
        RegistryBench fresh(root.filePath("deep/presets"));
        WriteAll(fresh.File(), text);
        EXPECT_FALSE(fresh.registry.LoadCustomShortcuts()) << text;
        EXPECT_EQ(fresh.Entry(0)->PendingKey(), QKeySequence("+")) << text;
        // These texts lack entries too, yet the completion that rewrote the earlier file must not
        // run on them.
        EXPECT_EQ(ReadAll(fresh.File()), text);
    }

    // A failed write answers false and keeps the old file.
    WriteAll(bench.File(), "kept");
    // On POSIX systems a folder without write permission admits no new or renamed files, although
    // an existing file in it may still be writable.
    QFile::setPermissions(root.filePath("deep/presets/Shortcuts"), QFile::ReadOwner | QFile::ExeOwner);
    const bool saved = bench.registry.SaveCustomShortcuts();
    // The permission returns before anything is checked, so the temporary folder can be removed
    // even when a check fails.
    QFile::setPermissions(root.filePath("deep/presets/Shortcuts"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An account that bypasses permissions, such as root, can save all the same. The content is
    // therefore compared only after a failure.
    if (!saved) {
        EXPECT_EQ(ReadAll(bench.File()), "kept");
    }
}

// The editor over a bench registry, shown.
struct EditorBench {
    // The keys are loaded and applied before the editor opens, so there is an applied state for
    // "Cancel" to return to.
    explicit EditorBench(const QString& folder) : bench(folder)
    {
        bench.registry.LoadCustomShortcuts();
        bench.registry.ApplyAll();
        Open();
    }
    // No event loop runs here to carry out deleteLater(), so the deferred deletions are sent by
    // hand. This happens before the members go, while the registry and the parent widget the
    // dialog was given still exist.
    ~EditorBench()
    {
        if (dialog)
            dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void Open()
    {
        dialog = new LWCustomShortcutsDialog(&bench.parent, &bench.registry, 1.0f);
        dialog->show();
        QCoreApplication::processEvents();
    }
    // Needs an open dialog, since the pointer is not checked.
    LWShortcutButton* Button(int i) const { return dialog->ButtonOf(bench.Entry(i)); }
    // The left click makes the button wait, and the key release, sent to the dialog and not to the
    // button, ends the capture. If another entry holds the key, a question is open afterwards and
    // Answer() has to follow.
    void Capture(int i, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(Button(i), Qt::LeftButton);
        QTest::keyRelease(dialog, key, modifiers);
        QCoreApplication::processEvents();
    }
    // A failed ASSERT_NE leaves only this function, so the calling test goes on to its next line.
    void Answer(bool ok)
    {
        ASSERT_NE(dialog->Question(), nullptr);
        QTest::mouseClick(ok ? dialog->Question()->okButton : dialog->Question()->cancelButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    RegistryBench bench;
    // Turns null when the dialog is destroyed, which lets the tests see the deletion and the
    // destructor skip a dialog that is gone.
    QPointer<LWCustomShortcutsDialog> dialog;
};

TEST(ShortcutEditor, CapturesQuestionsCancelAndRestore)
{
    QTemporaryDir root;
    EditorBench e(root.path());
    EXPECT_EQ(e.dialog->windowTitle(), "Shortcuts");
    EXPECT_EQ(e.dialog->SectionOf("Zoom")->Title(), "Zoom");
    EXPECT_EQ(e.Button(2)->text(), "Ctrl+C");

    // Ctrl+Shift+K records Ctrl+K; Shift alone keeps the button waiting.
    QTest::mouseClick(e.Button(0), Qt::LeftButton);
    EXPECT_EQ(e.Button(0)->text(), "Input Key");
    // The keys of a combination are released one by one, so a modifier's own release must not end
    // the capture.
    QTest::keyRelease(e.dialog, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(e.dialog->CapturingButton(), e.Button(0));
    QTest::keyRelease(e.dialog, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.Button(0)->text(), "Ctrl+K");
    EXPECT_EQ(e.dialog->CapturingButton(), nullptr);
    EXPECT_FALSE(e.Button(0)->isChecked());
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Set Zoom In to Ctrl+K");
    EXPECT_EQ(e.bench.zoomIn->shortcut(), QKeySequence("+")) << "applied only by Ok";

    // Escape while waiting restores the pending key and leaves the dialog open.
    QTest::mouseClick(e.Button(1), Qt::LeftButton);
    QTest::keyRelease(e.dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    // Stops the test here if Escape destroyed the dialog, because the following lines dereference
    // it.
    ASSERT_FALSE(e.dialog.isNull());
    EXPECT_TRUE(e.dialog->isVisible());
    EXPECT_EQ(e.Button(1)->text(), "-");
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Reset Zoom Out to -");

    // A held key: refused changes nothing, accepted moves it.
    e.Capture(1, Qt::Key_C, Qt::ControlModifier);
    ASSERT_NE(e.dialog->Question(), nullptr);
    EXPECT_EQ(e.dialog->Question()->label->text(), "Replace Copy's shortcut Ctrl+C for Zoom Out?");
    // The editor stays disabled while the question is open, so it has to be answered before the
    // next capture.
    EXPECT_FALSE(e.dialog->isEnabled());
    e.Answer(false);
    EXPECT_TRUE(e.dialog->isEnabled());
    EXPECT_EQ(e.bench.Entry(1)->PendingKey(), QKeySequence("-"));
    EXPECT_EQ(e.bench.Entry(2)->PendingKey(), QKeySequence("Ctrl+C"));
    // The refusal left Copy as the holder of Ctrl+C, so the same capture asks again.
    e.Capture(1, Qt::Key_C, Qt::ControlModifier);
    e.Answer(true);
    EXPECT_EQ(e.Button(2)->text(), "");
    EXPECT_EQ(e.Button(1)->text(), "Ctrl+C");
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Zoom Out replaced Copy's shortcut Ctrl+C");
    // Zoom Out's former key is free now: no question.
    e.Capture(3, Qt::Key_Minus);
    EXPECT_EQ(e.dialog->Question(), nullptr);
    EXPECT_EQ(e.Button(3)->text(), "-");
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Set Paste Image to -");

    // "Cancel", then reopening: the applied keys again, and no question about keys given away.
    QTest::mouseClick(e.dialog->CancelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The click on "Cancel" may already have destroyed the dialog, hence the test. The deferred
    // deletion has to run before isNull() can hold.
    if (e.dialog)
        e.dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(e.dialog.isNull());
    e.Open();
    EXPECT_EQ(e.Button(1)->text(), "-");
    EXPECT_EQ(e.Button(2)->text(), "Ctrl+C");
    // Ctrl+K was pending for Zoom In before "Cancel". A question here would mean that the
    // discarded session still counted as its holder.
    e.Capture(3, Qt::Key_K, Qt::ControlModifier);
    // The message is evaluated only when the assertion fails, that is, when Question() is not
    // null.
    ASSERT_EQ(e.dialog->Question(), nullptr) << e.dialog->Question()->label->text().toStdString();
    EXPECT_EQ(e.Button(3)->text(), "Ctrl+K");

    // Right-click restores the saved key; Delete removes a key.
    QTest::mouseClick(e.Button(3), Qt::RightButton);
    // Paste was never saved with a key, so Ctrl+K gives way to an empty one and the status text
    // ends after "to ".
    EXPECT_EQ(e.Button(3)->text(), "");
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Reset Paste Image to ");
    // While a button waits, Delete clears the shortcut and is not recorded as a key itself.
    e.Capture(0, Qt::Key_Delete);
    EXPECT_TRUE(e.bench.Entry(0)->PendingKey().isEmpty());
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Shortcut removed from Zoom In");

    // "Default" refused, then accepted, then "Ok": the defaults are applied and saved.
    QTest::mouseClick(e.dialog->ResetButton(), Qt::LeftButton);
    EXPECT_EQ(e.dialog->Question()->label->text(), "Reset shortcuts to Lorvane defaults?");
    e.Answer(false);
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "Canceled set shortcuts to Lorvane defaults");
    // Refusing the reset keeps the edits made so far, including the removal of Zoom In's key.
    EXPECT_TRUE(e.bench.Entry(0)->PendingKey().isEmpty());
    QTest::mouseClick(e.dialog->ResetButton(), Qt::LeftButton);
    e.Answer(true);
    EXPECT_EQ(e.dialog->StatusLabel()->text(), "All shortcuts reverted to Lorvane defaults");
    EXPECT_EQ(e.Button(0)->text(), "+");
    QTest::mouseClick(e.dialog->OkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(e.bench.zoomIn->shortcut(), QKeySequence("+"));
    // The entry has a QShortcut beside the action's own shortcut, and "Ok" must set both.
    EXPECT_EQ(e.bench.Entry(0)->shortcut->key(), QKeySequence("+"));
    Json::Value written;
    ASSERT_TRUE(Json::Reader().parse(ReadAll(e.bench.File()), written));
    EXPECT_EQ(written["Zoom"]["zoomIn"].asString(), "+");
    EXPECT_EQ(written["Clipboard"]["paste"].asString(), "");
}

TEST(ShortcutEditor, TheWindowsRegistryWithItsTwoConfigurationEntries)
{
    RenderView window;
    ShortcutRegistry& registry = *window.GetUi().shortcuts;
    // These are exact counts, so adding or removing a group or an entry in the window means
    // changing them here.
    EXPECT_EQ(registry.GetGroups().size(), 13u);
    EXPECT_EQ(registry.GetEntries().size(), 78u);
    // Both entries are called "configuration", so the name alone does not identify one and the
    // lookup takes the group as well.
    ShortcutEntry* region = registry.Find("Region", "configuration");
    ShortcutEntry* snapshots = registry.Find("Snapshots", "configuration");
    ASSERT_NE(region, nullptr);
    ASSERT_NE(snapshots, nullptr);
    ASSERT_NE(region, snapshots);
    auto* dialog = new LWCustomShortcutsDialog(&window, &registry, 1.0f);
    dialog->show();
    QCoreApplication::processEvents();
    ASSERT_NE(dialog->ButtonOf(region), nullptr);
    ASSERT_NE(dialog->ButtonOf(snapshots), nullptr);
    EXPECT_NE(dialog->ButtonOf(region), dialog->ButtonOf(snapshots));
    // A key given to one of the two namesakes must not reach the other, as it would if buttons
    // were matched by name.
    QTest::mouseClick(dialog->ButtonOf(snapshots), Qt::LeftButton);
    QTest::keyRelease(dialog, Qt::Key_F9);
    EXPECT_EQ(snapshots->PendingKey(), QKeySequence("F9"));
    EXPECT_NE(region->PendingKey(), QKeySequence("F9"));
    // Closing without "Ok" discards the pending F9. The raw dialog pointer must not be used once
    // the deferred deletion has run.
    dialog->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(snapshots->PendingKey(), QKeySequence("F9")) << "closing restores the applied keys";
}

} // namespace
