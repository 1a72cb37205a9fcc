// The value controls of the RenderView's settings groups: integer and float sliders, the dial,
// the reset edit field, check box, combo box, line edit, file chooser and radio group.
//
// Shared conventions: a control is made inside a settings group (parented to its body, one form
// row, appended to its list of controls), named "<Class>_" + name (the preset key), keeps a
// default, and reports through two bound callables: the value callback (value, 0), called only
// while the RenderView is set and does not show a snapshot's post effects, and the change
// notification to the window (0 an edit, 1 a drag begins, 2 it ends), sent whenever the
// RenderView is set. An empty callable means no call.
#pragma once
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class LWMinimizeWidget;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class RenderView;

using LWChangeNotify = std::function<void(int)>;

// Whether a control may call its value callback: a window is set and shows no snapshot's
// post effects.
bool LWValueGateOpen(RenderView* view);

// The edit field of the sliders and the dial: its context menu starts with "Reset".
class LWResetLineEdit : public QLineEdit {
    Q_OBJECT

public:
    // The owner's on_resetToDefaultValue slot runs on "Reset".
    LWResetLineEdit(const QString& text, QWidget* owner);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* m_owner = nullptr;
};

class LWSlider : public QSlider {
    Q_OBJECT

public:
    LWSlider(LWMinimizeWidget* group, const QString& label, const QString& name, int softMin, int softMax,
             int hardMin, int hardMax, int defaultValue, std::function<void(int, int)> callback, RenderView* view,
             LWChangeNotify notify);

    void SetValue(int v);
    void BuildLayout();
    void AddToGroup();
    void SetVisible(bool visible);
    void SetHidden(bool hidden);
    void SetEnabled(bool enabled);

    int SoftMinimum() const { return m_softMin; }
    int SoftMaximum() const { return m_softMax; }
    int HardMinimum() const { return m_hardMin; }
    int HardMaximum() const { return m_hardMax; }
    int DefaultValue() const { return m_default; }
    void SetDefaultValue(int v) { m_default = v; }
    LWResetLineEdit* EditField() const { return m_edit; }
    QLabel* Label() const { return m_label; }

public Q_SLOTS:
    void on_valueChanged(int v);
    void on_editingFinished();
    void on_resetToDefaultValue();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public:
    const std::function<void(int, int)>& ValueCallback() const { return m_callback; }

private:
    std::function<void(int, int)> m_callback;
    LWChangeNotify m_notify;
    int m_softMin, m_softMax, m_hardMin, m_hardMax;
    QHBoxLayout* m_row = nullptr;
    LWResetLineEdit* m_edit = nullptr;
    bool m_dragging = false;
    int m_default;
    RenderView* m_view;
    LWMinimizeWidget* m_group;
    QLabel* m_label = nullptr;
};

class LWSliderF : public QSlider {
    Q_OBJECT

public:
    LWSliderF(LWMinimizeWidget* group, const QString& label, const QString& name, float softMin, float softMax,
              float hardMin, float hardMax, float defaultValue, int decimals,
              std::function<void(float, int)> callback, RenderView* view, LWChangeNotify notify);

    // With inSteps the value is a slider step (value x step scale).
    void SetValue(float value, bool inSteps);
    // The step of a value: value x step scale truncated towards zero, held to the int32 range.
    int ToStep(float value) const;
    float Value() const { return float(value()) / m_stepScale; }
    void BuildLayout();
    void AddToGroup();
    void SetVisible(bool visible);
    void SetHidden(bool hidden);
    void SetEnabled(bool enabled);

    float SoftMinimum() const { return m_softMin; }
    float SoftMaximum() const { return m_softMax; }
    float HardMinimum() const { return m_hardMin; }
    float HardMaximum() const { return m_hardMax; }
    int Decimals() const { return m_decimals; }
    float StepScale() const { return m_stepScale; }
    float DefaultValue() const { return m_default; }
    void SetDefaultValue(float v) { m_default = v; }
    LWResetLineEdit* EditField() const { return m_edit; }
    QLabel* Label() const { return m_label; }

public Q_SLOTS:
    void on_valueChanged(int step);
    void on_editingFinished();
    void on_resetToDefaultValue();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void ShowStep();
    void ApplyStep(int step);

public:
    const std::function<void(float, int)>& ValueCallback() const { return m_callback; }

private:
    std::function<void(float, int)> m_callback;
    LWChangeNotify m_notify;
    float m_softMin, m_softMax, m_hardMin, m_hardMax;
    int m_decimals;
    float m_stepScale;
    QHBoxLayout* m_row = nullptr;
    LWResetLineEdit* m_edit = nullptr;
    bool m_dragging = false;
    float m_default;
    RenderView* m_view;
    LWMinimizeWidget* m_group;
    QLabel* m_label = nullptr;
};

class LWDial : public QDial {
    Q_OBJECT

public:
    LWDial(LWMinimizeWidget* group, const QString& label, const QString& name, int minimum, int maximum,
           bool wrapping, int defaultValue, std::function<void(int, int)> callback, RenderView* view,
           LWChangeNotify notify);

    void SetValue(int v);
    void BuildLayout();
    void AddToGroup();
    void SetVisible(bool visible);
    void SetHidden(bool hidden);
    void SetEnabled(bool enabled);

    int DefaultValue() const { return m_default; }
    void SetDefaultValue(int v) { m_default = v; }
    LWResetLineEdit* EditField() const { return m_edit; }
    QLabel* Label() const { return m_label; }

public Q_SLOTS:
    void on_valueChanged(int v);
    void on_editingFinished();
    void on_resetToDefaultValue();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

public:
    const std::function<void(int, int)>& ValueCallback() const { return m_callback; }

private:
    std::function<void(int, int)> m_callback;
    LWChangeNotify m_notify;
    int m_min, m_max;
    QHBoxLayout* m_row = nullptr;
    LWResetLineEdit* m_edit = nullptr;
    int m_default;
    RenderView* m_view;
    LWMinimizeWidget* m_group;
    QLabel* m_label = nullptr;
};

// A row label that, given less room than its text needs, shows the text cut with an ellipsis and
// the whole of it as its tooltip; FullText() is the text it was last given (setText included).
class LWElidedLabel : public QLabel {
    Q_OBJECT

public:
    LWElidedLabel(const QString& text, QWidget* parent);
    QString FullText() const { return text() == m_shown ? m_full : text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Elide();
    QString m_full, m_shown;
};

class LWCheckBox : public QCheckBox {
    Q_OBJECT

public:
    LWCheckBox(LWMinimizeWidget* group, const QString& label, const QString& name, bool defaultState,
               std::function<void(bool, int)> callback, RenderView* view, LWChangeNotify notify);
    // The dialogs' variant: no group, no callbacks, unchecked.
    LWCheckBox(QWidget* parent, const QString& label, const QString& name, float uiScale);

    void AddToGroup();
    // Its text as given; shown cut with an ellipsis (the whole as tooltip) when it has less room.
    QString FullText() const { return text() == m_shown ? m_full : text(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool DefaultState() const { return m_default; }
    void SetDefaultState(bool on) { m_default = on; }

public Q_SLOTS:
    void on_toggled(bool checked);
    void on_resetToDefault();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Setup(const QString& name, float uiScale);
    void Elide();
    QString m_full, m_shown;

public:
    const std::function<void(bool, int)>& ValueCallback() const { return m_callback; }

private:
    std::function<void(bool, int)> m_callback;
    LWChangeNotify m_notify;
    bool m_default = false;
    RenderView* m_view = nullptr;
    LWMinimizeWidget* m_group = nullptr;
};

class LWComboBox : public QComboBox {
    Q_OBJECT

public:
    // The value callback gets the current item's user-role data as text (the group's walkers
    // call it); the change notification goes to the target with 0.
    LWComboBox(LWMinimizeWidget* group, const QString& label, const QString& name, int defaultIndex,
               std::function<void(const QString&, int)> callback, LWChangeNotify notify, bool labelBeside);

    void SetHidden(bool hidden);
    void SetEnabled(bool enabled);
    void BuildLayout();
    void AddToGroup();
    int DefaultIndex() const { return m_default; }
    void SetDefaultIndex(int index) { m_default = index; }
    // The default preset's item text; a list filled after the start is searched for it on reset.
    void SetDefaultText(const QString& text) { m_defaultText = text; }
    QString Value() const { return currentData(Qt::UserRole).toString(); }
    const std::function<void(const QString&, int)>& ValueCallback() const { return m_callback; }
    QLabel* Label() const { return m_label; }

public Q_SLOTS:
    void setCurrentIndex(int index);
    void setCurrentIndexFromData(const QVariant& value);
    void on_resetToDefault();

private:
    std::function<void(const QString&, int)> m_callback;
    LWChangeNotify m_notify;
    QHBoxLayout* m_beside = nullptr;
    int m_default;
    int m_builtInDefault;
    QString m_defaultText;
    LWMinimizeWidget* m_group;
    QLabel* m_label = nullptr;
};

class LWLineEdit : public QLineEdit {
    Q_OBJECT

public:
    LWLineEdit(LWMinimizeWidget* group, const QString& label, const QString& name, const QString& defaultText);
    // The file chooser's path field: no group, no label, empty default.
    explicit LWLineEdit(QWidget* parent);

    void SetEnabled(bool enabled);
    const QString& DefaultText() const { return m_default; }
    void SetDefaultText(const QString& text) { m_default = text; }
    QLabel* Label() const { return m_label; }

public Q_SLOTS:
    void on_resetToDefault();

private:
    QString m_default;
    QLabel* m_label = nullptr;
};

class LWFileChooser : public QWidget {
    Q_OBJECT

public:
    LWFileChooser(LWMinimizeWidget* group, const QString& label, const QString& name, const QString& defaultPath,
                  std::function<void(const QString&, int)> callback);

    void SetPathSilently(const QString& path, bool block);
    void SetEnabled(bool enabled);
    LWLineEdit* PathField() const { return m_path; }
    QPushButton* BrowseButton() const { return m_browse; }
    const QString& DefaultPath() const { return m_default; }
    void SetDefaultPath(const QString& path) { m_default = path; }
    QLabel* Label() const { return m_label; }

public Q_SLOTS:
    void on_resetToDefault();

public:
    const std::function<void(const QString&, int)>& ValueCallback() const { return m_callback; }

private:
    std::function<void(const QString&, int)> m_callback;
    QString m_default;
    QHBoxLayout* m_row = nullptr;
    LWLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_label = nullptr;
};

// Exclusive options of a group; a plain object its owner keeps and deletes.
class LWRadioButtonGroup : public QButtonGroup {
    Q_OBJECT

public:
    LWRadioButtonGroup(LWMinimizeWidget* group, const QString& name);
    QRadioButton* AddButton(const QString& text);

private:
    LWMinimizeWidget* m_group;
};
