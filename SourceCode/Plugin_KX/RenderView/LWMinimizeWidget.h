// The collapsible settings group of the RenderView's panel: a header (arrow, title, source label,
// optional enable box and preset button) over a body with a two-column form. The controls of the
// library parent themselves to the body, add their rows to its form and append themselves to the
// group's list of controls, which the presets (LWGroupPresets.cpp) and the snapshot entry walks
// (LWGroupEntries.cpp) iterate.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct LWBlockSinkMetadataEntry;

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
                  bool enabled, bool hasPresetButton, const QString& presetIcon, float uiScale);

    QToolButton* ArrowButton() const { return m_arrow; }
    QCheckBox* EnableBox() const { return m_enableBox; }
    QToolButton* PresetButton() const { return m_preset; }
    int ReservedWidth() const { return m_reservedWidth; }
    QLabel* TitleLabel() const { return m_title; }
    QLabel* SourceLabel() const { return m_source; }
    // Empty clears it; else ": " and the name of the host object the values came from.
    void SetSourceLabel(const QString& name);
    // Connects a signal of one header control (0 arrow, 1 preset button, 2 enable box) to a slot;
    // another number, or a control the header lacks, connects nothing.
    bool ConnectHeaderSignal(int which, const char* signal, const QObject* receiver, const char* slot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_source = nullptr;
    QToolButton* m_arrow = nullptr;
    QToolButton* m_preset = nullptr;
    QCheckBox* m_enableBox = nullptr;
    // Clicks in this many pixels at the right end (enable box, preset button) do not fold the group.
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

    // The window that owns the group and its change notifier (the group passes kind 0).
    void SetChangeCallback(RenderView* owner, std::function<void(int)> changed);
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
    // A form row: the label beside the widget, or the widget alone without a label.
    void AddRow(QWidget* widget, QWidget* label);
    // A new empty body form in place of the old one (the denoise rows are laid out again).
    void ResetBodyLayout();

    // The preset's JSON key: the object name without "_groupWidget".
    QString GroupKey() const;
    // The group folder's "default.json": read into the controls' defaults and values, or made
    // from the built-in defaults when missing.
    void InitPresets();
    // The controls' current values into a preset file; an empty path writes nothing.
    bool SavePreset(const QString& path);
    // A preset file's values as current values (defaults stay); false when it cannot be read.
    bool LoadPresetFile(const QString& path);

    // Snapshot entries of the controls, keyed by their label texts.
    void AppendGroupEntries(std::vector<LWBlockSinkMetadataEntry>& entries) const;
    std::vector<LWBlockSinkMetadataEntry>
    CollectGroupEntries(const std::map<std::string, LWBlockSinkMetadataEntry>& entries) const;
    void ApplyGroupEntries(const std::vector<LWBlockSinkMetadataEntry>& entries);
    // The entries' values to the controls' value callbacks for a display slot; controls keep theirs.
    void SendGroupEntries(const std::vector<LWBlockSinkMetadataEntry>& entries, int slot);
    // The enable callback for a display slot; false when the group has none.
    bool CallEnableCallback(bool enabled, int slot) const
    {
        if (!m_enableCallback)
            return false;
        m_enableCallback(enabled, slot);
        return true;
    }

public Q_SLOTS:
    virtual void SetEnabled(bool enabled);
    // The panel-wide switch: the body follows it and the group's own flag together.
    void SetGlobalEnabled(bool enabled);
    // Hands each control's current value to its value callback for side 0 (line edits aside).
    void SendGroupValues();
    void MinimizeToggle(bool checked);
    // The preset menu at the cursor: "Reset to default", "Save Preset", "Load Preset".
    void PresetClicked();
    void ResetWidgetsToDefault();
    void PresetSaveFilePrompt();
    void PresetLoadFile();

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
    bool m_hasEnableBox = false;
    QString m_presetIcon;
    QString m_presetFolder;
    bool m_enabled = true;
    float m_uiScale = 1.0f;
    QVBoxLayout* m_outer = nullptr;
    QFormLayout* m_form = nullptr;
    QList<QWidget*> m_controls;
    QWidget* m_body = nullptr;
};
