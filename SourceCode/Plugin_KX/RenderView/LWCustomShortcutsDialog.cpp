/*
 * Lets the user rebind keyboard shortcuts through sections of checkable buttons, one button per
 * registry entry. Checking a button starts a capture; the next usable key release that reaches the
 * dialog ends it, and the new key goes straight into the entry's pending slot. A key held by
 * another entry, or a reset to defaults, first opens a modeless question whose finished signal
 * brings the answer back. Ok applies and saves the edits, while Cancel or closing the window
 * restores the keys that were in place when the editor opened.
 */
#include "RenderView/LWCustomShortcutsDialog.h"

#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/ShortcutRegistry.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QShortcut>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const char* const kButtonStyle = "QPushButton:focus { color: white; }";
const Qt::WindowFlags kDialogFlags = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Portable text is not translated, so the buttons, the status line and the text built in
// CaptureKey share one spelling in every interface language.
QString Portable(const QKeySequence& key)
{
    return key.toString(QKeySequence::PortableText);
}

} // namespace

// ---- LWDialog

LWDialog::LWDialog(QWidget* parent, int kind, float s) : QDialog(parent), scale(s), questionKind(kind)
{
    setWindowFlags(windowFlags() | kDialogFlags);
    // Closing also frees the question, so the editor has to drop its pointer to it once the
    // finished signal arrives.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    label = new QLabel(this);
    layout->addWidget(label);
    buttonRow = new QHBoxLayout();
    okButton = new QPushButton("Ok", this);
    cancelButton = new QPushButton("Cancel", this);
    okButton->setStyleSheet(kButtonStyle);
    cancelButton->setStyleSheet(kButtonStyle);
    buttonRow->addWidget(okButton);
    buttonRow->addWidget(cancelButton);
    layout->addLayout(buttonRow);
    connect(okButton, &QPushButton::clicked, this, &LWDialog::on_okButton_clicked);
    connect(cancelButton, &QPushButton::clicked, this, &LWDialog::on_cancelButton_clicked);
    // The casts truncate: a scale of 1.5 gives 450 by 127, not 127.5.
    setFixedSize(int(300 * scale), int(85 * scale));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setModal(false);
}

void LWDialog::on_okButton_clicked()
{
    // The editor takes a non-zero result as yes. Closing the question from its title bar gives 0,
    // the same as Cancel.
    done(1);
}

void LWDialog::on_cancelButton_clicked()
{
    done(0);
}

// ---- LWShortcutButton

LWShortcutButton::LWShortcutButton(LWCustomShortcutsDialog* d, ShortcutEntry* e, float s)
    : QPushButton(d), scale(s), entry(e), dialog(d)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setFixedWidth(int(100 * scale));
    setFocusPolicy(Qt::ClickFocus);
    setText(Portable(entry->keys[ShortcutEntry::kAppliedKey]));
    setCheckable(true);
}

// Turns the released key into the entry's pending key, or leaves the entry alone and asks when
// another entry holds that key. The caller then unchecks the button, which ends the capture.
void LWShortcutButton::CaptureKey(QKeyEvent* event)
{
    QString text;
    // The modifiers come from the release event, so they must still be down when the key goes up:
    // K released with Ctrl and Alt held gives "Ctrl+Alt+K".
    if (event->modifiers() & Qt::ControlModifier)
        text += "Ctrl+";
    if (event->modifiers() & Qt::AltModifier)
        text += "Alt+";
    text += Portable(QKeySequence(event->key()));
    const QKeySequence key(text);
    ShortcutRegistry* registry = dialog->Registry();
    ShortcutEntry* holder = registry->ClaimKey(key, entry);
    if (holder && holder != entry) {
        // The pending slot is still the old one here, so answering no needs no undo.
        dialog->AskReplace(entry, holder, text, key);
        return;
    }
    dialog->SetStatus("Set " + entry->DisplayName() + " to " + text);
    setText(text);
    // Must be written before the button is unchecked, because the toggle handler reselects the
    // pending slot and would otherwise bring the old key back.
    entry->keys[ShortcutEntry::kPendingKey] = key;
}

// Makes the key in the given slot the pending one, shows it and registers the entry as its owner.
// Passing the pending slot itself just refreshes the text and the ownership, which is how a
// capture ends.
void LWShortcutButton::SelectKey(int slot)
{
    ShortcutRegistry* registry = dialog->Registry();
    const QKeySequence key = entry->keys[size_t(slot)];
    setText(Portable(key));
    // The default slot is selected only by the reset, which has already cleared the key owners, so
    // there is no earlier claim to release.
    if (slot != ShortcutEntry::kDefaultKey)
        registry->ReleaseKey(entry);
    entry->keys[ShortcutEntry::kPendingKey] = key;
    registry->SetOwner(key, entry);
}

void LWShortcutButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Selected before the button is unchecked: if it was capturing, the toggle handler
        // reselects the pending slot, which by then holds the saved key.
        SelectKey(ShortcutEntry::kSavedKey);
        dialog->SetStatus("Reset " + entry->DisplayName() + " to " + Portable(entry->PendingKey()));
        setChecked(false);
    }
    QPushButton::mouseReleaseEvent(event);
}

// ---- LWCustomShortcutsDialog

LWCustomShortcutsDialog::LWCustomShortcutsDialog(QWidget* parent, ShortcutRegistry* r, float s)
    : QDialog(parent), registry(r), scale(s)
{
    setWindowFlags(windowFlags() | kDialogFlags);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Shortcuts");
    setFixedWidth(int(315 * scale));
    setModal(false);

    mainLayout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet("QScrollArea { border:0; }");
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFixedWidth(int(300 * scale));
    auto* content = new QWidget(scroll);
    content->setFocusPolicy(Qt::NoFocus);
    sectionsLayout = new QVBoxLayout(content);
    scroll->setWidget(content);
    mainLayout->addWidget(scroll);

    buttonRowLayout = new QHBoxLayout();
    okButton = new QPushButton("Ok", this);
    cancelButton = new QPushButton("Cancel", this);
    resetButton = new QPushButton("Default", this);
    for (QPushButton* b : {okButton, cancelButton, resetButton}) {
        b->setStyleSheet(kButtonStyle);
        buttonRowLayout->addWidget(b);
    }
    mainLayout->addLayout(buttonRowLayout);
    statusLabel = new QLabel(this);
    mainLayout->addWidget(statusLabel);

    connect(okButton, &QPushButton::clicked, this, &LWCustomShortcutsDialog::on_okButton_clicked);
    connect(cancelButton, &QPushButton::clicked, this, &LWCustomShortcutsDialog::on_cancelButton_clicked);
    connect(resetButton, &QPushButton::clicked, this, &LWCustomShortcutsDialog::on_resetButton_clicked);

    // Sections come first because AddRow looks its section up by group name.
    for (const std::string& group : registry->GetGroups())
        AddGroupSection(group);
    for (ShortcutEntry* entry : registry->GetEntries())
        AddRow(entry);
}

LWShortcutButton* LWCustomShortcutsDialog::ButtonOf(const ShortcutEntry* entry) const
{
    const auto it = buttons.find(entry);
    return it == buttons.end() ? nullptr : it->second;
}

LWMinimizeWidget* LWCustomShortcutsDialog::SectionOf(const std::string& group) const
{
    const auto it = groupSections.find(group);
    return it == groupSections.end() ? nullptr : it->second;
}

void LWCustomShortcutsDialog::SetStatus(const QString& text)
{
    statusLabel->setText(text);
}

void LWCustomShortcutsDialog::AddGroupSection(const std::string& group)
{
    auto* section = new LWMinimizeWidget(this, QString::fromStdString(group), QString(), false, true, true, 1.0f);
    groupSections[group] = section;
    sectionsLayout->addWidget(section);
}

void LWCustomShortcutsDialog::AddRow(ShortcutEntry* entry)
{
    auto* button = new LWShortcutButton(this, entry, scale);
    buttons[entry] = button;
    // Connected to toggled rather than clicked, so unchecking from code also runs the handler that
    // ends a capture.
    connect(button, &QPushButton::toggled, this, &LWCustomShortcutsDialog::shortcutPushButtonPressed);
    LWMinimizeWidget* section = SectionOf(entry->group);
    if (!section) {
        // An entry whose group has no section gets no row, but its button stays in the map so that
        // a reset or a replacement still reaches it.
        button->hide();
        return;
    }
    auto* row = new QHBoxLayout();
    row->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    row->addWidget(button);
    section->FormLayout()->addRow(entry->DisplayName(), row);
}

void LWCustomShortcutsDialog::showEvent(QShowEvent* event)
{
    setEnabled(true);
    // The restore point is taken when the editor opens; the re-show after a question (new window
    // flags) must not move it, or "Cancel" would keep the edits made before the question.
    if (!restorePointTaken) {
        restorePointTaken = true;
        for (ShortcutEntry* entry : registry->GetEntries())
            entry->keys[ShortcutEntry::kAppliedKey] = entry->PendingKey();
    }
    setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

// Ends the running capture, if there is one, then starts a new one when a button was checked. With
// A waiting, clicking B gives A its pending text back, unchecks it and sets B to "Input Key";
// clicking A again only ends its capture.
void LWCustomShortcutsDialog::shortcutPushButtonPressed(bool checked)
{
    auto* sender = qobject_cast<LWShortcutButton*>(QObject::sender());
    if (capturingButton) {
        LWShortcutButton* waiting = capturingButton;
        capturingButton = nullptr;
        waiting->SelectKey(ShortcutEntry::kPendingKey);
        if (waiting != sender) {
            const QSignalBlocker block(waiting);
            waiting->setChecked(false);
        }
    }
    if (checked && sender) {
        capturingButton = sender;
        sender->setText("Input Key");
    }
}

void LWCustomShortcutsDialog::keyReleaseEvent(QKeyEvent* event)
{
    if (!capturingButton) {
        QDialog::keyReleaseEvent(event);
        return;
    }
    const int key = event->key();
    // Releasing a modifier alone leaves the button waiting for the actual key.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt)
        return;
    LWShortcutButton* button = capturingButton;
    ShortcutEntry* entry = button->Entry();
    if (key == Qt::Key_Escape) {
        button->SelectKey(ShortcutEntry::kPendingKey);
        SetStatus("Reset " + entry->DisplayName() + " to " + Portable(entry->PendingKey()));
    } else if (key == Qt::Key_Delete) {
        button->SelectKey(ShortcutEntry::kNoKey);
        SetStatus("Shortcut removed from " + entry->DisplayName());
    } else {
        // A key Qt gives no text for keeps the button waiting.
        if (QKeySequence(key).isEmpty() || key == 0 || key == Qt::Key_unknown)
            return;
        button->CaptureKey(event);
    }
    // Emits toggled, and shortcutPushButtonPressed then clears capturingButton and shows the
    // pending key: the new one, or the old one while a replace question is open.
    button->setChecked(false);
    // The release was the capture's: it does not reach the dialog's own keys (Escape would
    // cancel it and drop every edit).
    event->accept();
}

void LWCustomShortcutsDialog::closeEvent(QCloseEvent* event)
{
    setEnabled(true);
    if (shortcutDialogPopUp) {
        LWDialog* question = shortcutDialogPopUp;
        // Cleared before closing, since the finished handler returns on null; otherwise it would
        // show this dialog again in the middle of its own close.
        shortcutDialogPopUp = nullptr;
        question->close();
    }
    if (capturingButton) {
        LWShortcutButton* waiting = capturingButton;
        capturingButton = nullptr;
        // With signals blocked, the toggle handler does not reselect the pending key just before
        // the restore below.
        const QSignalBlocker block(waiting);
        waiting->setChecked(false);
    }
    registry->RestoreAppliedKeys();
    QDialog::closeEvent(event);
}

void LWCustomShortcutsDialog::OpenQuestion(int kind, const QString& text)
{
    shortcutDialogPopUp = new LWDialog(this, kind, scale);
    connect(shortcutDialogPopUp, &QDialog::finished, this, &LWCustomShortcutsDialog::on_shortcutDialogPopUp_finished);
    // The question is modeless, so disabling the editor is what blocks it. This also disables
    // child windows, hence the explicit enabling of the question afterwards.
    setEnabled(false);
    shortcutDialogPopUp->setEnabled(true);
    shortcutDialogPopUp->label->setText(text);
    shortcutDialogPopUp->setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
    shortcutDialogPopUp->show();
}

// Stores both entries and the key, because the answer arrives later in
// on_shortcutDialogPopUp_finished.
void LWCustomShortcutsDialog::AskReplace(ShortcutEntry* edited, ShortcutEntry* holder, const QString& keyText,
                                         const QKeySequence& key)
{
    editedEntry = edited;
    holderEntry = holder;
    replaceKeyText = keyText;
    replaceKey = key;
    OpenQuestion(0, "Replace " + holder->DisplayName() + "'s shortcut " + keyText + " for " + edited->DisplayName() +
                        "?");
}

void LWCustomShortcutsDialog::on_resetButton_clicked()
{
    OpenQuestion(1, "Reset shortcuts to Lorvane defaults?");
}

void LWCustomShortcutsDialog::on_shortcutDialogPopUp_finished(int result)
{
    LWDialog* question = shortcutDialogPopUp;
    if (!question)
        return;
    const int kind = question->questionKind;
    // Kind 0 is the replace question. The holder gives the key up before the edited entry claims
    // it, and the edited entry releases its old key before its pending slot is overwritten.
    if (result != 0 && kind == 0 && editedEntry && holderEntry) {
        if (LWShortcutButton* holder = ButtonOf(holderEntry))
            holder->SelectKey(ShortcutEntry::kNoKey);
        registry->ReleaseKey(editedEntry);
        registry->SetOwner(replaceKey, editedEntry);
        if (LWShortcutButton* edited = ButtonOf(editedEntry))
            edited->setText(replaceKeyText);
        editedEntry->keys[ShortcutEntry::kPendingKey] = replaceKey;
        SetStatus(editedEntry->DisplayName() + " replaced " + holderEntry->DisplayName() + "'s shortcut " +
                  replaceKeyText);
    } else if (result != 0 && kind == 1) {
        // Owners are cleared once up front, then each button registers its default key anew.
        registry->ClearKeyOwners();
        for (ShortcutEntry* entry : registry->GetEntries())
            if (LWShortcutButton* button = ButtonOf(entry))
                button->SelectKey(ShortcutEntry::kDefaultKey);
        SetStatus("All shortcuts reverted to Lorvane defaults");
    } else if (kind == 1) {
        SetStatus("Canceled set shortcuts to Lorvane defaults");
    }
    editedEntry = nullptr;
    holderEntry = nullptr;
    shortcutDialogPopUp = nullptr;
    question->close();
    setEnabled(true);
    // Changing window flags hides the window, so it has to be shown again.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
}

void LWCustomShortcutsDialog::on_okButton_clicked()
{
    // Ends with done() instead of close(), so closeEvent does not run and its restore cannot undo
    // the keys just applied.
    registry->ApplyAll();
    registry->SaveCustomShortcuts();
    done(1);
}

void LWCustomShortcutsDialog::on_cancelButton_clicked()
{
    // Closing runs the close handling (the restore) and ends with result 0: a bare done() would
    // hide the dialog without it.
    close();
}
