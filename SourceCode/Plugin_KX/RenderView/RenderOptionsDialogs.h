// The two "Render Options" dialogs of the notes: one picks a render-option name for a token of
// the notes format, the other chooses the options the notes list, their order and formats.
#pragma once
#include "RenderView/RenderViewParts.h"

#include <QComboBox>
#include <QDialog>
#include <QStringList>

class QCompleter;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class RenderOptionsFormatDialog : public QDialog {
    Q_OBJECT

public:
    explicit RenderOptionsFormatDialog(QWidget* parent);

    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // Its edit text is the result; it need not be a listed name.
    LWRenderOptionsCombo* optionCombo = nullptr;
    QCompleter* completer = nullptr;
    bool completerHighlighted = false;

public Q_SLOTS:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_enterPressed();
    void on_completer_highlighted();
    void on_completer_activated();
};

class RenderOptionsNotesDialog : public QDialog {
    Q_OBJECT

public:
    explicit RenderOptionsNotesDialog(QWidget* parent);
    // Copies of the window's lists; formats are padded with empty texts or cut to one per option,
    // so moves and removals keep each format with its option.
    void SetLists(const QStringList& available, const QStringList& notes, const QStringList& formats);

    QListWidget* availableOptionsList = nullptr;
    QLineEdit* availableOptionsFilter = nullptr;
    QListWidget* notesOptionsList = nullptr;
    QLineEdit* notesOptionsFilter = nullptr;
    QPushButton* addOptionButton = nullptr;
    QPushButton* removeOptionButton = nullptr;
    QPushButton* upOptionButton = nullptr;
    QPushButton* bottomOptionButton = nullptr;
    QPushButton* okPushButton = nullptr;
    QPushButton* cancelPushButton = nullptr;
    QStringList availableOptions;
    QStringList noteOptions;
    QStringList noteFormats;
    QGroupBox* noteOptionSettings = nullptr;
    QLineEdit* noteRenderOptionName = nullptr;
    QLineEdit* noteRenderOptionFormat = nullptr;

public Q_SLOTS:
    void on_addOptionButton_clicked();
    void on_removeOptionButton_clicked();
    void on_upOptionButton_clicked();
    void on_bottomOptionButton_clicked();
    void on_availableOptionsFilter_textChanged(const QString& text);
    void on_notesOptionsFilter_textChanged(const QString& text);
    void on_okPushButton_clicked();
    void on_cancelPushButton_clicked();
    void on_notesOptionsList_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_noteRenderOptionFormat_editingFinished();

private:
    void Refilter();
    void Move(int by);
};
