// The RenderView's rebindable commands: every one is a menu action and a window-wide shortcut
// sharing one key, filed under a group and a name with a built-in default key.
#pragma once
#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QString>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}
class QObject;
class QShortcut;
class QWidget;

// An action with a second icon for its "on" state; its owner emits rightClicked().
class LWRightClickAction : public QAction {
    Q_OBJECT

public:
    using QAction::QAction;

    // Kept as the "off" icon and shown.
    void SetIcon(const QIcon& icon);
    // Shows the icon of the state it turns to, then turns.
    void ToggleIcon();
    bool IsOn() const { return on; }

    QIcon offIcon;
    QIcon onIcon;
    bool on = false;

Q_SIGNALS:
    void rightClicked();
};

struct ShortcutEntry {
    enum KeySlot { kDefaultKey = 0, kSavedKey = 1, kAppliedKey = 2, kPendingKey = 3, kNoKey = 4 };

    // The editor's label: the display name, else the action's text.
    QString DisplayName() const;
    const QKeySequence& PendingKey() const { return keys[kPendingKey]; }

    QShortcut* shortcut = nullptr;
    std::string name;
    std::string group;
    std::array<QKeySequence, 5> keys;
    QAction* action = nullptr;
    QString displayName;
};

class ShortcutRegistry {
public:
    explicit ShortcutRegistry(const QString& presetDir);
    ~ShortcutRegistry();
    ShortcutRegistry(const ShortcutRegistry&) = delete;
    ShortcutRegistry& operator=(const ShortcutRegistry&) = delete;

    void AddGroup(const std::string& name);
    // A plain action; the slot is a Qt method signature (SLOT(...)) of the receiver, or of the
    // parent when the receiver is null, called by the entry's shortcut.
    QAction* AddAction(QWidget* parent, const QString& text, const std::string& name, const std::string& group,
                       bool checkable, bool checked, QWidget* widget, const QKeySequence& defaultKey,
                       const char* slot, const QString& objectName = QString(), QObject* receiver = nullptr,
                       const QString& displayName = QString());
    // The same with an LWRightClickAction.
    LWRightClickAction* AddShortcut(QWidget* parent, const QString& text, const std::string& name,
                                    const std::string& group, bool checkable, bool checked, QWidget* widget,
                                    const QKeySequence& defaultKey, const char* slot,
                                    const QString& objectName = QString(), QObject* receiver = nullptr,
                                    const QString& displayName = QString());
    // The entry holding the key (another or the same), or null once the claim moved to the entry.
    ShortcutEntry* ClaimKey(const QKeySequence& key, ShortcutEntry* entry);
    // The user's keys from the shortcuts file; true when every entry was found there. Missing
    // entries are added to the file; an unusable file is warned about and left alone.
    bool LoadCustomShortcuts();
    // Gives every entry's pending key to its action and shortcut.
    void ApplyAll();
    // Every entry's pending key into the file (made afresh), and as its saved key; false, warned,
    // when the file could not be written.
    bool SaveCustomShortcuts();
    // The editor's undo: every pending key back to the applied one, the claims rebuilt.
    void RestoreAppliedKeys();
    // The claims from the pending keys, in registration order (earlier holders keep theirs).
    void RebuildKeyOwners();
    // The entry gives up the claim of its pending key.
    void ReleaseKey(ShortcutEntry* entry);
    void SetOwner(const QKeySequence& key, ShortcutEntry* entry);
    void ClearKeyOwners();
    // presetDir + "/Shortcuts/default.json", native separators.
    QString ShortcutsFilePath(bool createFolder) const;

    const std::vector<ShortcutEntry*>& GetEntries() const { return m_entries; }
    const std::vector<std::string>& GetGroups() const { return m_groups; }
    const QString& GetPresetDir() const { return m_presetDir; }
    // Null while the key is free.
    ShortcutEntry* KeyOwner(const QKeySequence& key) const;
    ShortcutEntry* Find(const std::string& group, const std::string& name) const;

private:
    void AddEntry(ShortcutEntry* entry, QAction* action, QWidget* parent, bool checkable, bool checked,
                  QWidget* widget, const char* slot, const QString& objectName, QObject* receiver);
    static bool WriteShortcutsFile(const QString& path, const Json::Value& root);

    std::vector<ShortcutEntry*> m_entries;
    std::map<QKeySequence, ShortcutEntry*> m_keyOwners;
    std::vector<std::string> m_groups;
    QString m_presetDir;
};
