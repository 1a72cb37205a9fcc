/*
 * Builds the widgets of two fixed-frame dialogs and answers their signals. The format dialog
 * offers the core's render-option names in an editable combo with completion and ends with 1 for
 * accept or 0 for cancel, leaving the choice in the combo. The notes dialog works on three string
 * lists: available options, chosen options and one format per chosen option. Its two list widgets
 * are filtered views: adding, removing and moving change the string lists first and then refill
 * the views. A format belongs to the chosen option at the same index, so those two lists have to
 * change together.
 */
#include "RenderView/RenderOptionsDialogs.h"

#include <lw/lwoptions.h>

#include <QCompleter>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const kButtonStyle = "QPushButton:focus { color: white; }";
// The format text every newly added note option starts with.
const char* const kNewFormat = "<optionName>: <value>";

QPushButton* Button(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet(kButtonStyle);
    return button;
}

// Sets up what both dialogs share. The returned layout is already installed on the dialog, which
// owns it; each constructor only adds its rows.
QVBoxLayout* CommonFrame(QDialog* dialog)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setWindowTitle("Render Options");
    // The dialog deletes itself once it is done, so its results have to be read while its finished
    // or accepted signal is handled; a plain pointer kept longer dangles.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    dialog->setFocus(Qt::OtherFocusReason);
    dialog->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(dialog);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    return layout;
}

} // namespace

RenderOptionsFormatDialog::RenderOptionsFormatDialog(QWidget* parent) : QDialog(parent)
{
    QVBoxLayout* layout = CommonFrame(this);
    auto* body = new QWidget(this);
    // The style sheet below selects by this object name, so the border goes around the body alone
    // and not around the combo inside it. Rename both together.
    body->setObjectName("snapshotConfigBodyWidget");
    body->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    body->setStyleSheet("QWidget#snapshotConfigBodyWidget {border: 1px solid rgb(43,43,43); border-radius: 3px;} ");
    auto* bodyLayout = new QVBoxLayout(body);

    QStringList names;
    const unsigned count = LW_RenderOption_GetNumAvailableOptions();
    for (unsigned i = 0; i < count; ++i)
        names.append(QString::fromUtf8(LW_RenderOption_GetOptionName(i).c_str()));
    names.sort(Qt::CaseSensitive);

    optionCombo = new LWRenderOptionsCombo(body);
    optionCombo->addItems(names);
    // Has to come before the next steps: the edit text and the completer both belong to the line
    // edit this creates. The text is then emptied because adding items makes the first name
    // current.
    optionCombo->setEditable(true);
    optionCombo->setEditText(QString());
    bodyLayout->addWidget(optionCombo);
    completer = new QCompleter(names, optionCombo);
    // Typed text matches in either letter case, while the names keep their case-sensitive order.
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    optionCombo->setCompleter(completer);
    layout->addWidget(body);

    auto* row = new QHBoxLayout();
    okButton = Button("Ok", this);
    cancelButton = Button("Cancel", this);
    // Return is the combo's: a default button would end the dialog while a completion is only
    // highlighted.
    okButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);
    row->addWidget(okButton);
    row->addWidget(cancelButton);
    layout->addLayout(row);

    connect(okButton, &QPushButton::clicked, this, &RenderOptionsFormatDialog::on_okButton_clicked);
    connect(cancelButton, &QPushButton::clicked, this, &RenderOptionsFormatDialog::on_cancelButton_clicked);
    connect(optionCombo, &LWRenderOptionsCombo::enterPressed, this, &RenderOptionsFormatDialog::on_enterPressed);
    // QCompleter sends these signals in a text form and a model-index form; QOverload picks the
    // text form.
    connect(completer, QOverload<const QString&>::of(&QCompleter::highlighted), this,
            &RenderOptionsFormatDialog::on_completer_highlighted);
    connect(completer, QOverload<const QString&>::of(&QCompleter::activated), this,
            &RenderOptionsFormatDialog::on_completer_activated);

    // Measured only now that every widget is in the layout; the result is then frozen as the
    // dialog's one size.
    adjustSize();
    setFixedSize(size());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    body->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RenderOptionsFormatDialog::on_okButton_clicked()
{
    done(1);
}

void RenderOptionsFormatDialog::on_cancelButton_clicked()
{
    done(0);
}

void RenderOptionsFormatDialog::on_enterPressed()
{
    // With a completion highlighted but not yet chosen, Return leaves the dialog open. Activating
    // the completion clears the flag, so a later Return accepts the text.
    if (!completerHighlighted)
        done(1);
}

void RenderOptionsFormatDialog::on_completer_highlighted()
{
    completerHighlighted = true;
}

void RenderOptionsFormatDialog::on_completer_activated()
{
    completerHighlighted = false;
}

// Lays out the available options, the move buttons and the chosen options side by side. The lists
// stay empty until SetLists is called.
RenderOptionsNotesDialog::RenderOptionsNotesDialog(QWidget* parent) : QDialog(parent)
{
    QVBoxLayout* layout = CommonFrame(this);
    auto* columns = new QHBoxLayout();

    auto* left = new QVBoxLayout();
    left->addWidget(new QLabel("Available Render Options:", this));
    availableOptionsList = new QListWidget(this);
    left->addWidget(availableOptionsList);
    availableOptionsFilter = new QLineEdit(this);
    availableOptionsFilter->setPlaceholderText("Options Filter");
    left->addWidget(availableOptionsFilter);

    auto* middle = new QVBoxLayout();
    addOptionButton = Button(">>", this);
    removeOptionButton = Button("<<", this);
    upOptionButton = Button("^", this);
    bottomOptionButton = Button("v", this);
    for (QPushButton* b : {addOptionButton, removeOptionButton, upOptionButton, bottomOptionButton})
        middle->addWidget(b);
    middle->addItem(new QSpacerItem(1, 100, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto* right = new QVBoxLayout();
    right->addWidget(new QLabel("Note Render Options:", this));
    notesOptionsList = new QListWidget(this);
    right->addWidget(notesOptionsList);
    notesOptionsFilter = new QLineEdit(this);
    notesOptionsFilter->setPlaceholderText("Note Options Filter");
    right->addWidget(notesOptionsFilter);
    noteOptionSettings = new QGroupBox("Note Option Settings", this);
    auto* form = new QFormLayout(noteOptionSettings);
    noteRenderOptionName = new QLineEdit(noteOptionSettings);
    // Stays disabled: the name is for reading, and its text is also the key by which
    // on_noteRenderOptionFormat_editingFinished finds the option being edited.
    noteRenderOptionName->setEnabled(false);
    noteRenderOptionFormat = new QLineEdit(noteOptionSettings);
    noteRenderOptionFormat->setEnabled(false);
    form->addRow("Name: ", noteRenderOptionName);
    form->addRow("Format: ", noteRenderOptionFormat);
    right->addWidget(noteOptionSettings);

    columns->addLayout(left);
    columns->addLayout(middle);
    columns->addLayout(right);
    layout->addLayout(columns);

    auto* row = new QHBoxLayout();
    okPushButton = Button("Ok", this);
    cancelPushButton = Button("Cancel", this);
    row->addWidget(okPushButton);
    row->addWidget(cancelPushButton);
    layout->addLayout(row);

    connect(addOptionButton, &QPushButton::clicked, this, &RenderOptionsNotesDialog::on_addOptionButton_clicked);
    connect(removeOptionButton, &QPushButton::clicked, this, &RenderOptionsNotesDialog::on_removeOptionButton_clicked);
    connect(upOptionButton, &QPushButton::clicked, this, &RenderOptionsNotesDialog::on_upOptionButton_clicked);
    connect(bottomOptionButton, &QPushButton::clicked, this, &RenderOptionsNotesDialog::on_bottomOptionButton_clicked);
    connect(availableOptionsFilter, &QLineEdit::textChanged, this,
            &RenderOptionsNotesDialog::on_availableOptionsFilter_textChanged);
    connect(notesOptionsFilter, &QLineEdit::textChanged, this,
            &RenderOptionsNotesDialog::on_notesOptionsFilter_textChanged);
    connect(okPushButton, &QPushButton::clicked, this, &RenderOptionsNotesDialog::on_okPushButton_clicked);
    connect(cancelPushButton, &QPushButton::clicked, this, &RenderOptionsNotesDialog::on_cancelPushButton_clicked);
    // A double click makes its item current first, so the button slots, which read the current
    // item, serve here unchanged.
    connect(availableOptionsList, &QListWidget::itemDoubleClicked, this,
            &RenderOptionsNotesDialog::on_addOptionButton_clicked);
    connect(notesOptionsList, &QListWidget::itemDoubleClicked, this,
            &RenderOptionsNotesDialog::on_removeOptionButton_clicked);
    connect(notesOptionsList, &QListWidget::currentItemChanged, this,
            &RenderOptionsNotesDialog::on_notesOptionsList_currentItemChanged);
    // Sent on Return and when the field loses the focus, so a format is stored as soon as the user
    // moves to another widget.
    connect(noteRenderOptionFormat, &QLineEdit::editingFinished, this,
            &RenderOptionsNotesDialog::on_noteRenderOptionFormat_editingFinished);
}

void RenderOptionsNotesDialog::SetLists(const QStringList& available, const QStringList& notes,
                                        const QStringList& formats)
{
    availableOptions = available;
    noteOptions = notes;
    // Three notes with formats "a" and "b" end up with "a", "b" and an empty text; one note with
    // the same two formats keeps only "a".
    noteFormats = formats.mid(0, notes.size());
    while (noteFormats.size() < noteOptions.size())
        noteFormats.append(QString());
    Refilter();
}

void RenderOptionsNotesDialog::Refilter()
{
    on_availableOptionsFilter_textChanged(availableOptionsFilter->text());
    on_notesOptionsFilter_textChanged(notesOptionsFilter->text());
}

void RenderOptionsNotesDialog::on_availableOptionsFilter_textChanged(const QString& text)
{
    // A substring match, so an empty filter shows everything. Only this copy is sorted:
    // availableOptions itself keeps its order, with removed notes at its end.
    QStringList shown = availableOptions.filter(text, Qt::CaseInsensitive);
    shown.sort(Qt::CaseSensitive);
    availableOptionsList->clear();
    availableOptionsList->addItems(shown);
}

void RenderOptionsNotesDialog::on_notesOptionsFilter_textChanged(const QString& text)
{
    // Moves work on list indexes, which only an unfiltered view shows.
    upOptionButton->setEnabled(text.isEmpty());
    bottomOptionButton->setEnabled(text.isEmpty());
    // Clearing drops the current item, so on_notesOptionsList_currentItemChanged empties and
    // disables the settings fields unless the caller holds the list's signals back. The refill is
    // not sorted, since the order of the notes is the user's choice.
    notesOptionsList->clear();
    notesOptionsList->addItems(noteOptions.filter(text, Qt::CaseInsensitive));
}

void RenderOptionsNotesDialog::on_addOptionButton_clicked()
{
    QListWidgetItem* item = availableOptionsList->currentItem();
    if (!item)
        return;
    const QString name = item->text();
    // The option moves rather than being copied: if it is no longer in the available list, nothing
    // is added on the other side.
    if (!availableOptions.removeOne(name))
        return;
    noteOptions.append(name);
    noteFormats.append(kNewFormat);
    Refilter();
}

void RenderOptionsNotesDialog::on_removeOptionButton_clicked()
{
    QListWidgetItem* item = notesOptionsList->currentItem();
    if (!item)
        return;
    const QString name = item->text();
    const int index = noteOptions.indexOf(name);
    if (index < 0)
        return;
    // Stores a format still being typed while the name field and the lists agree. The list's
    // signals are then blocked, so the refill does not run the current-item slot halfway through,
    // and the fields are cleared by hand below.
    on_noteRenderOptionFormat_editingFinished();
    const QSignalBlocker block(notesOptionsList);
    noteOptions.removeAt(index);
    availableOptions.append(name);
    if (index < noteFormats.size())
        noteFormats.removeAt(index);
    Refilter();
    // The name goes before the field is disabled: with it empty, a late editingFinished finds no
    // named option to write to.
    noteRenderOptionName->clear();
    {
        const QSignalBlocker blockFormat(noteRenderOptionFormat);
        noteRenderOptionFormat->clear();
    }
    noteRenderOptionFormat->setEnabled(false);
}

void RenderOptionsNotesDialog::Move(int by)
{
    const int row = notesOptionsList->currentRow();
    // With three options, moving row 2 by 1 gives 3, which is past the end, and nothing happens;
    // the same goes for row 0 moved by -1 and for no current row.
    if (row < 0 || row + by < 0 || row + by >= noteOptions.size())
        return;
    on_noteRenderOptionFormat_editingFinished();
    // Keeps the refill from clearing the settings fields. The moved option becomes current again
    // below, and the fields already show it.
    const QSignalBlocker block(notesOptionsList);
    noteOptions.swapItemsAt(row, row + by);
    if (row < noteFormats.size() && row + by < noteFormats.size())
        noteFormats.swapItemsAt(row, row + by);
    notesOptionsList->clear();
    notesOptionsList->addItems(noteOptions);
    notesOptionsList->setCurrentRow(row + by);
}

void RenderOptionsNotesDialog::on_upOptionButton_clicked()
{
    Move(-1);
}

void RenderOptionsNotesDialog::on_bottomOptionButton_clicked()
{
    Move(1);
}

void RenderOptionsNotesDialog::on_okPushButton_clicked()
{
    done(1);
}

void RenderOptionsNotesDialog::on_cancelPushButton_clicked()
{
    done(0);
}

void RenderOptionsNotesDialog::on_notesOptionsList_currentItemChanged(QListWidgetItem* current, QListWidgetItem*)
{
    const QSignalBlocker block(noteRenderOptionFormat);
    if (!current) {
        noteRenderOptionName->clear();
        noteRenderOptionFormat->clear();
        noteRenderOptionFormat->setEnabled(false);
        return;
    }
    const int index = noteOptions.indexOf(current->text());
    noteRenderOptionName->setText(index >= 0 ? noteOptions[index] : QString());
    // Shows the start of a name too long for the field.
    noteRenderOptionName->setCursorPosition(0);
    noteRenderOptionFormat->setText(index >= 0 && index < noteFormats.size() ? noteFormats[index] : QString());
    noteRenderOptionFormat->setEnabled(true);
}

void RenderOptionsNotesDialog::on_noteRenderOptionFormat_editingFinished()
{
    // Looks the option up by the shown name, not by the list's row, which a filter shifts. A name
    // not in the list stores nothing.
    const int index = noteOptions.indexOf(noteRenderOptionName->text());
    if (index >= 0 && index < noteFormats.size())
        noteFormats[index] = noteRenderOptionFormat->text();
}
