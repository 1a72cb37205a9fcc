// The collapsible settings group of the RenderView's panel, in the least form the widget library
// needs: a header (arrow, title, optional enable box) over a body with a two-column form. The
// controls of the library parent themselves to the body, add their rows to its form and append
// themselves to the group's list of controls, which presets walk.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
class RenderView;

class LWClickWidget : public QWidget {
    Q_OBJECT

public:
    LWClickWidget(QWidget* parent, const QString& title, const QString& groupName, bool expanded, bool hasEnableBox,
                  bool enabled, float uiScale);

    QToolButton* ArrowButton() const { return m_arrow; }
    QCheckBox* EnableBox() const { return m_enableBox; }
    QLabel* TitleLabel() const { return m_title; }
    QLabel* SourceLabel() const { return m_source; }
    // Empty clears it; else ": " and the name of the host object the values came from.
    void SetSourceLabel(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_source = nullptr;
    QToolButton* m_arrow = nullptr;
    QCheckBox* m_enableBox = nullptr;
    // Clicks in this many pixels at the right end (the enable box) do not fold the group.
    int m_reservedWidth = 0;
    float m_uiScale = 1.0f;
};

class LWMinimizeWidget : public QWidget {
    Q_OBJECT

public:
    // The enable callback (enabled, side 0) goes to the image view; empty means none.
    LWMinimizeWidget(QWidget* parent, const QString& title, const QString& groupName, bool hasEnableBox,
                     bool expanded, bool enabled, float uiScale,
                     std::function<void(bool, int)> enableCallback = {}, bool hasPresetButton = false,
                     const QString& presetIcon = QString(), const QString& presetFolder = QString());

    // The window that owns the group and its change notifier (kind 0, 1, 2).
    void SetOwner(RenderView* owner, std::function<void(int)> changed);
    RenderView* Owner() const { return m_owner; }

    QWidget* ContentWidget() const { return m_body; }
    QFormLayout* FormLayout() const { return m_form; }
    QList<QWidget*>& Controls() { return m_controls; }
    float UiScale() const { return m_uiScale; }
    LWClickWidget* Header() const { return m_header; }
    const QString& Title() const { return m_title; }
    // The group's name: the key of its preset folder; its body is named name + "_groupWidget".
    const QString& Name() const { return m_name; }
    bool HasPresetButton() const { return m_hasPresetButton; }
    const QString& PresetIcon() const { return m_presetIcon; }
    const QString& PresetFolder() const { return m_presetFolder; }
    bool IsGroupEnabled() const { return m_enabled; }
    // A full-width row of the body's form.
    void AddFullRow(QWidget* widget);

public Q_SLOTS:
    virtual void SetEnabled(bool enabled);
    // The panel-wide switch: the body follows it and the group's own flag together.
    void SetGlobalEnabled(bool enabled);
    // Hands each control's current value to its value callback for side 0 (line edits aside).
    void SendGroupValues();
    void MinimizeToggle(bool checked);

Q_SIGNALS:
    void enableChanged(bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(bool, int)> m_enableCallback;
    std::function<void(int)> m_changed;
    RenderView* m_owner = nullptr;
    QString m_title;
    QString m_name;
    LWClickWidget* m_header = nullptr;
    bool m_hasPresetButton = false;
    QString m_presetIcon;
    QString m_presetFolder;
    bool m_enabled = true;
    float m_uiScale = 1.0f;
    QVBoxLayout* m_outer = nullptr;
    QFormLayout* m_form = nullptr;
    QList<QWidget*> m_controls;
    QWidget* m_body = nullptr;
};
