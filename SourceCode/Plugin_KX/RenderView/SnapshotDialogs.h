// The snapshot storage dialog ("Snapshot Configuration"), the region dialog ("Region
// Configuration") and the dialog listing the settings in which two snapshots differ.
#pragma once
#include <QDialog>
#include <QString>

class LWCheckBox;
class LWColorPicker;
class QAction;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
struct Snapshot;

// Both settings dialogs: deleted on close, fixed height but while the colour editor is unfolded,
// Return and Enter swallowed so that only "Ok" accepts.
class SnapshotConfigDialogBase : public QDialog {
    Q_OBJECT

public:
    SnapshotConfigDialogBase(QWidget* parent, float uiScale, bool tight);
    QVBoxLayout* Body() const { return m_body; }
    int BaseHeight() const { return m_baseHeight; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The colour row and the button row, then the fixed height.
    void Finish(LWColorPicker* picker, bool tight);
    void ColorToggled(bool unfolded);

private Q_SLOTS:
    void on_okButton_clicked() { done(1); }
    void on_cancelButton_clicked() { done(0); }

protected:
    float m_uiScale;
    QVBoxLayout* m_outer = nullptr;
    QVBoxLayout* m_body = nullptr;
    int m_baseHeight = 0;
};

class SnapshotFileIODialog : public SnapshotConfigDialogBase {
    Q_OBJECT

public:
    SnapshotFileIODialog(QWidget* parent, const QString& path, float uiScale);
    void SetPath(const QString& text);
    const QString& Path() const { return m_path; }
    LWCheckBox* CleanUpBox() const { return m_cleanUp; }
    LWCheckBox* AutoLoadBox() const { return m_autoLoad; }
    LWCheckBox* UsePostFxBox() const { return m_usePostFx; }
    LWCheckBox* AsExrBox() const { return m_asExr; }
    LWColorPicker* AbSliderColor() const { return m_abSliderColor; }
    QLineEdit* PathEdit() const { return m_pathEdit; }
    QPushButton* PathButton() const { return m_pathButton; }

public Q_SLOTS:
    void on_snapshotCleanUpCBox_toggled(bool checked);
    void on_pathLineEdit_editingFinished();
    void on_pathFileButton_clicked();
    void on_abSliderColor_colorButtonToggled(bool unfolded) { ColorToggled(unfolded); }

private:
    QString m_path;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_pathButton = nullptr;
    LWCheckBox* m_cleanUp = nullptr;
    LWCheckBox* m_autoLoad = nullptr;
    LWCheckBox* m_usePostFx = nullptr;
    LWCheckBox* m_asExr = nullptr;
    LWColorPicker* m_abSliderColor = nullptr;
};

class RegionConfigDialog : public SnapshotConfigDialogBase {
    Q_OBJECT

public:
    RegionConfigDialog(QWidget* parent, float uiScale);
    LWCheckBox* PivotsBox() const { return m_pivots; }
    LWColorPicker* RegionColor() const { return m_regionColor; }

public Q_SLOTS:
    void on_regionRenderColor_colorButtonToggled(bool unfolded) { ColorToggled(unfolded); }

private:
    LWCheckBox* m_pivots = nullptr;
    LWColorPicker* m_regionColor = nullptr;
};

// One row per metadata entry (by position) in which the two snapshots differ; names and notes
// (group 9) never count. Column 3, hidden, keeps the found order.
class SnapshotCompareDialog : public QDialog {
    Q_OBJECT

public:
    SnapshotCompareDialog(QWidget* parent, float uiScale);
    void ShowSettings(const Snapshot* first, const Snapshot* second);
    QTableWidget* Table() const { return m_table; }
    QMainWindow* InnerWindow() const { return m_window; }

public Q_SLOTS:
    void on_sortMenuCalled(QAction* action);

private:
    float m_uiScale;
    const Snapshot* m_first = nullptr;
    const Snapshot* m_second = nullptr;
    QTableWidget* m_table = nullptr;
    QMainWindow* m_window = nullptr;
};
