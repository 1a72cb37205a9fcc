// The two "Render Options" dialogs and the notes text edit, driven by QTest: a typed or completed
// option name, Return against a highlighted completion, the notes list's add, remove, moves and
// filters with their formats, and the edit's focus and double-click reports.
#include "RenderView/RenderOptionsDialogs.h"
#include "RenderView/RenderViewParts.h"

#include <lw/lwcore.h>
#include <lw/lwoptions.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The plug-in's copy of the core data: the option catalogue.
struct CoreData {
    // The catalogue is available only while this object lives, so a test must create it before any
    // dialog that should list the options; the destructor replaces the path again for the tests
    // that follow.
    CoreData() { LW_Renderer_SetCoreDataPath(LWString((std::filesystem::path(LW_TEST_PLUGIN_DIR) / "core").string())); }
    ~CoreData() { LW_Renderer_SetCoreDataPath(LWString()); }
};

// The texts in display order, which can differ from the order of the dialog's own option lists.
QStringList Shown(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

TEST(RenderOptionDialogs, FormatDialogReturnsATypedOrCompletedName)
{
    // Owns the dialogs created below and deletes those still alive when the test ends.
    QWidget parent;
    {
        // No options: an empty list, and a typed name still comes back.
        QPointer<RenderOptionsFormatDialog> dialog = new RenderOptionsFormatDialog(&parent);
        EXPECT_EQ(dialog->windowTitle(), "Render Options");
        EXPECT_EQ(dialog->optionCombo->count(), 0);
        // Records each end of the dialog with its result code: 1 is QDialog::Accepted, 0 is
        // QDialog::Rejected.
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        dialog->show();
        dialog->optionCombo->setFocus();
        QTest::keyClicks(dialog->optionCombo, "myOption");
        QTest::keyClick(dialog->optionCombo, Qt::Key_Return);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toInt(), 1);
        // QPointer becomes null when the dialog is destroyed, so a deletion during Return is
        // caught here before the next line reads the combo box.
        ASSERT_FALSE(dialog.isNull()) << "deleted only by the event loop";
        EXPECT_EQ(dialog->optionCombo->currentText(), "myOption");
    }
    // Created only now, because the block above needs an empty catalogue. The dialog lists the
    // options when it is constructed, hence a new one below.
    CoreData core;
    // With only a name or two, the check of the sorted order would prove little.
    ASSERT_GT(LW_RenderOption_GetNumAvailableOptions(), 3u);
    QPointer<RenderOptionsFormatDialog> dialog = new RenderOptionsFormatDialog(&parent);
    EXPECT_EQ(dialog->optionCombo->count(), int(LW_RenderOption_GetNumAvailableOptions()));
    QStringList sorted;
    for (int i = 0; i < dialog->optionCombo->count(); ++i)
        sorted.append(dialog->optionCombo->itemText(i));
    QStringList expected = sorted;
    // The list is sorted with capitals before small letters, while the completer ignores case when
    // it matches; the two settings are independent.
    expected.sort(Qt::CaseSensitive);
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(dialog->completer->caseSensitivity(), Qt::CaseInsensitive);
    EXPECT_EQ(dialog->optionCombo->currentText(), "");

    // A highlighted completion blocks Return; once activated, Return ends with the name.
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    dialog->show();
    const QString name = sorted.front();
    // Emitted directly, so the test does not depend on a completion popup being open.
    Q_EMIT dialog->completer->highlighted(name);
    QTest::keyClick(dialog->optionCombo, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 0);
    // Puts the completed name into the edit field by hand, since emitting the signal alone does
    // not run the completer's own insertion.
    dialog->optionCombo->setEditText(name);
    Q_EMIT dialog->completer->activated(name);
    QTest::keyClick(dialog->optionCombo, Qt::Key_Return);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), 1);
    // The keypad's Enter is not Return.
    QPointer<RenderOptionsFormatDialog> other = new RenderOptionsFormatDialog(&parent);
    QSignalSpy otherFinished(other.data(), &QDialog::finished);
    other->show();
    QTest::keyClick(other->optionCombo, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(otherFinished.count(), 0);
    QTest::mouseClick(other->cancelButton, Qt::LeftButton);
    ASSERT_EQ(otherFinished.count(), 1);
    EXPECT_EQ(otherFinished[0][0].toInt(), 0);
}

TEST(RenderOptionDialogs, NotesDialogKeepsEachFormatWithItsOption)
{
    QWidget parent;
    // The parent owns the dialog, so it is not deleted here.
    auto* dialog = new RenderOptionsNotesDialog(&parent);
    // Formats padded to one per option.
    dialog->SetLists({"zeta", "Alpha", "beta"}, {"one", "two", "three"}, {"f1"});
    EXPECT_EQ(dialog->noteFormats, (QStringList{"f1", "", ""}));
    dialog->SetLists({"zeta", "Alpha", "beta"}, {"one", "two"}, {"f1", "f2", "extra"});
    // Surplus formats are dropped: three formats for two options leave two, so both lists can be
    // indexed alike.
    EXPECT_EQ(dialog->noteFormats, (QStringList{"f1", "f2"}));
    EXPECT_EQ(Shown(dialog->availableOptionsList), (QStringList{"Alpha", "beta", "zeta"}));
    dialog->show();

    // Add appends with the new format; the view of the available names stays sorted.
    dialog->availableOptionsList->setCurrentRow(1);
    QTest::mouseClick(dialog->addOptionButton, Qt::LeftButton);
    EXPECT_EQ(dialog->noteOptions, (QStringList{"one", "two", "beta"}));
    EXPECT_EQ(dialog->noteFormats.back(), "<optionName>: <value>");
    EXPECT_EQ(dialog->availableOptions, (QStringList{"zeta", "Alpha"}));

    // Moves at the ends change nothing; a move carries the format along.
    dialog->notesOptionsList->setCurrentRow(0);
    QTest::mouseClick(dialog->upOptionButton, Qt::LeftButton);
    EXPECT_EQ(dialog->noteOptions, (QStringList{"one", "two", "beta"}));
    // Despite its name, the button moves the option down by one row and not to the end: "one" goes
    // from 0 to 1 and stays ahead of "beta". The selection follows it, so repeated clicks move the
    // same option.
    QTest::mouseClick(dialog->bottomOptionButton, Qt::LeftButton);
    EXPECT_EQ(dialog->noteOptions, (QStringList{"two", "one", "beta"}));
    EXPECT_EQ(dialog->noteFormats, (QStringList{"f2", "f1", "<optionName>: <value>"}));
    EXPECT_EQ(dialog->notesOptionsList->currentRow(), 1);
    dialog->notesOptionsList->setCurrentRow(2);
    QTest::mouseClick(dialog->bottomOptionButton, Qt::LeftButton);
    EXPECT_EQ(dialog->noteOptions, (QStringList{"two", "one", "beta"}));

    // Selecting shows the name and format; an edited format goes with "<<".
    dialog->notesOptionsList->setCurrentRow(1);
    EXPECT_EQ(dialog->noteRenderOptionName->text(), "one");
    EXPECT_EQ(dialog->noteRenderOptionFormat->text(), "f1");
    EXPECT_TRUE(dialog->noteRenderOptionFormat->isEnabled());
    EXPECT_FALSE(dialog->noteRenderOptionName->isEnabled());
    // setText does not emit editingFinished, so at this point the new format is only in the edit
    // field.
    dialog->noteRenderOptionFormat->setText("edited");
    // Option and format must leave together, or every later format would belong to the wrong
    // option. The removed name goes to the end of availableOptions, and the edit fields are
    // cleared because they no longer describe a listed option.
    QTest::mouseClick(dialog->removeOptionButton, Qt::LeftButton);
    EXPECT_EQ(dialog->noteOptions, (QStringList{"two", "beta"}));
    EXPECT_EQ(dialog->noteFormats, (QStringList{"f2", "<optionName>: <value>"}));
    EXPECT_EQ(dialog->availableOptions.back(), "one");
    EXPECT_FALSE(dialog->noteRenderOptionFormat->isEnabled());
    EXPECT_EQ(dialog->noteRenderOptionName->text(), "");

    // An edited format kept by editing's end.
    dialog->notesOptionsList->setCurrentRow(0);
    dialog->noteRenderOptionFormat->setText("<value> only");
    // Emitted by hand, as setText does not do it; this signal is what stores the text in
    // noteFormats at the selected row.
    Q_EMIT dialog->noteRenderOptionFormat->editingFinished();
    EXPECT_EQ(dialog->noteFormats.front(), "<value> only");

    // A notes filter disables the moves; clearing it enables them.
    QTest::keyClicks(dialog->notesOptionsFilter, "BE");
    EXPECT_EQ(Shown(dialog->notesOptionsList), QStringList{"beta"});
    EXPECT_FALSE(dialog->upOptionButton->isEnabled());
    EXPECT_FALSE(dialog->bottomOptionButton->isEnabled());
    dialog->notesOptionsFilter->clear();
    EXPECT_TRUE(dialog->upOptionButton->isEnabled());
    // The filter matches anywhere in the name: "zeta" is found by its last letter, while "one",
    // returned by the removal above, has no "a" and is hidden.
    QTest::keyClicks(dialog->availableOptionsFilter, "a");
    EXPECT_EQ(Shown(dialog->availableOptionsList), (QStringList{"Alpha", "zeta"}));

    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::mouseClick(dialog->okPushButton, Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), 1);
}

TEST(NotesTextEdit, OneReportPerFocusLossAndALeftDoubleClick)
{
    QWidget window;
    auto* edit = new LWTextEdit(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 200);
    EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    window.show();
    // Focus changes reach the widgets only in an active window.
    QApplication::setActiveWindow(&window);
    QSignalSpy finished(edit, &LWTextEdit::editingFinished);
    QSignalSpy doubled(edit, &LWTextEdit::mouseDoubleClick);
    // Two rounds show that each loss of focus gives one report, neither a doubled one nor only the
    // first. Gaining focus reports nothing.
    for (int i = 0; i < 2; ++i) {
        edit->setFocus();
        QCoreApplication::processEvents();
        other->setFocus();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(finished.count(), 2);
    edit->setPlainText("word");
    // Sent to the viewport, because that is the widget of a scroll area that receives mouse
    // events. Only the left button may report.
    QTest::mouseDClick(edit->viewport(), Qt::RightButton);
    EXPECT_EQ(doubled.count(), 0);
    QTest::mouseDClick(edit->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(doubled.count(), 1);
}

} // namespace
