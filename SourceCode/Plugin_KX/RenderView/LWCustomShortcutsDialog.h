// The shortcut editor: every entry of the window's registry as a key button in a collapsible
// section per group. A button waits for a released key; "Ok" applies and saves, "Cancel" or
// closing restores the applied keys.
#pragma once
#include <QDialog>
#include <QKeySequence>
#include <QPushButton>

#include <map>
#include <string>

class LWCustomShortcutsDialog;
class LWMinimizeWidget;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class ShortcutRegistry;
struct ShortcutEntry;

// The two-button question: replace a held key (kind 0) or reset every key (kind 1).
class LWDialog : public QDialog {
    Q_OBJECT

public:
    LWDialog(QWidget* parent, int questionKind, float scale);

    QLabel* label = nullptr;
    QHBoxLayout* buttonRow = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    float scale;
    int questionKind;

public Q_SLOTS:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
};

class LWShortcutButton : public QPushButton {
    Q_OBJECT

public:
    LWShortcutButton(LWCustomShortcutsDialog* dialog, ShortcutEntry* entry, float scale);
    // Ctrl+ and Alt+ as held, then the released key; asks when another entry holds it.
    void CaptureKey(QKeyEvent* event);
    // The entry's key of a slot (0 default to 4 none) becomes its pending key.
    void SelectKey(int slot);
    ShortcutEntry* Entry() const { return entry; }

public Q_SLOTS:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    float scale;
    ShortcutEntry* entry;
    LWCustomShortcutsDialog* dialog;
};

class LWCustomShortcutsDialog : public QDialog {
    Q_OBJECT

public:
    LWCustomShortcutsDialog(QWidget* parent, ShortcutRegistry* registry, float scale);

    ShortcutRegistry* Registry() const { return registry; }
    LWShortcutButton* ButtonOf(const ShortcutEntry* entry) const;
    LWMinimizeWidget* SectionOf(const std::string& group) const;
    LWShortcutButton* CapturingButton() const { return capturingButton; }
    LWDialog* Question() const { return shortcutDialogPopUp; }
    QLabel* StatusLabel() const { return statusLabel; }
    QPushButton* OkButton() const { return okButton; }
    QPushButton* CancelButton() const { return cancelButton; }
    QPushButton* ResetButton() const { return resetButton; }
    void SetStatus(const QString& text);
    void AskReplace(ShortcutEntry* edited, ShortcutEntry* holder, const QString& keyText, const QKeySequence& key);

public Q_SLOTS:
    void on_shortcutDialogPopUp_finished(int result);
    void shortcutPushButtonPressed(bool checked);
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_resetButton_clicked();

private:
    void AddGroupSection(const std::string& group);
    void AddRow(ShortcutEntry* entry);
    void OpenQuestion(int kind, const QString& text);

    ShortcutRegistry* registry;
    std::map<const ShortcutEntry*, LWShortcutButton*> buttons;
    std::map<std::string, LWMinimizeWidget*> groupSections;
    LWShortcutButton* capturingButton = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QHBoxLayout* buttonRowLayout = nullptr;
    QVBoxLayout* sectionsLayout = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* resetButton = nullptr;
    QLabel* statusLabel = nullptr;
    float scale;
    LWDialog* shortcutDialogPopUp = nullptr;
    QString replaceKeyText;
    QKeySequence replaceKey;
    ShortcutEntry* editedEntry = nullptr;
    ShortcutEntry* holderEntry = nullptr;
    bool restorePointTaken = false;
};
