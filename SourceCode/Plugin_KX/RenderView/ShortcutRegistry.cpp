#include "RenderView/ShortcutRegistry.h"

#include <QShortcut>
#include <QWidget>

void LWRightClickAction::SetIcon(const QIcon& icon)
{
    offIcon = icon;
    setIcon(icon);
}

void LWRightClickAction::ToggleIcon()
{
    setIcon(on ? offIcon : onIcon);
    on = !on;
}

QString ShortcutEntry::DisplayName() const
{
    if (!displayName.isEmpty() || !action)
        return displayName;
    return action->text();
}

ShortcutRegistry::ShortcutRegistry(const QString& presetDir) : m_presetDir(presetDir) {}

ShortcutRegistry::~ShortcutRegistry()
{
    // The actions and shortcuts belong to their Qt parent.
    for (ShortcutEntry* entry : m_entries)
        delete entry;
}

void ShortcutRegistry::AddGroup(const std::string& name)
{
    m_groups.push_back(name);
}

QAction* ShortcutRegistry::AddAction(QWidget* parent, const QString& text, const std::string& name,
                                     const std::string& group, bool checkable, bool checked, QWidget* widget,
                                     const QKeySequence& defaultKey, const char* slot, const QString& objectName,
                                     QObject* receiver, const QString& displayName)
{
    auto* entry = new ShortcutEntry{nullptr, name, group, {defaultKey, defaultKey, defaultKey, defaultKey, {}},
                                    nullptr, displayName};
    auto* action = new QAction(text, parent);
    AddEntry(entry, action, parent, checkable, checked, widget, slot, objectName, receiver);
    return action;
}

LWRightClickAction* ShortcutRegistry::AddShortcut(QWidget* parent, const QString& text, const std::string& name,
                                                  const std::string& group, bool checkable, bool checked,
                                                  QWidget* widget, const QKeySequence& defaultKey, const char* slot,
                                                  const QString& objectName, QObject* receiver,
                                                  const QString& displayName)
{
    auto* entry = new ShortcutEntry{nullptr, name, group, {defaultKey, defaultKey, defaultKey, defaultKey, {}},
                                    nullptr, displayName};
    auto* action = new LWRightClickAction(text, parent);
    AddEntry(entry, action, parent, checkable, checked, widget, slot, objectName, receiver);
    return action;
}

void ShortcutRegistry::AddEntry(ShortcutEntry* entry, QAction* action, QWidget* parent, bool checkable,
                                bool checked, QWidget* widget, const char* slot, const QString& objectName,
                                QObject* receiver)
{
    const QKeySequence& key = entry->keys[ShortcutEntry::kDefaultKey];
    action->setCheckable(checkable);
    if (checkable)
        action->setChecked(checked);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setObjectName(objectName);
    if (widget)
        widget->addAction(action);
    entry->action = action;

    // The shortcut fires the command while the menus are closed; the action's key only shows.
    auto* shortcut = new QShortcut(key, parent);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    shortcut->setObjectName(objectName);
    QObject::connect(shortcut, SIGNAL(activated()), receiver ? receiver : parent, slot);
    entry->shortcut = shortcut;

    m_entries.push_back(entry);
    // A key held already stays with its holder; this entry keeps it without the claim.
    ClaimKey(key, entry);
}

ShortcutEntry* ShortcutRegistry::KeyOwner(const QKeySequence& key) const
{
    const auto it = m_keyOwners.find(key);
    return it == m_keyOwners.end() ? nullptr : it->second;
}

ShortcutEntry* ShortcutRegistry::Find(const std::string& group, const std::string& name) const
{
    for (ShortcutEntry* entry : m_entries) {
        if (entry->group == group && entry->name == name)
            return entry;
    }
    return nullptr;
}

ShortcutEntry* ShortcutRegistry::ClaimKey(const QKeySequence& key, ShortcutEntry* entry)
{
    if (ShortcutEntry* holder = KeyOwner(key))
        return holder;
    m_keyOwners[entry->PendingKey()] = nullptr;
    m_keyOwners[key] = entry;
    return nullptr;
}

bool ShortcutRegistry::LoadCustomShortcuts()
{
    ReadShortcutsFile();
    // Two entries with one key: the earlier-registered holds it.
    m_keyOwners.clear();
    for (ShortcutEntry* entry : m_entries) {
        if (!KeyOwner(entry->PendingKey()))
            m_keyOwners[entry->PendingKey()] = entry;
    }
    return false;
}

void ShortcutRegistry::ReadShortcutsFile()
{
    // The shortcuts file comes with the shortcut editor; until then every entry keeps its default
    // and counts as missing from the file.
}

void ShortcutRegistry::ApplyAll()
{
    for (ShortcutEntry* entry : m_entries) {
        const QKeySequence key = entry->PendingKey();
        entry->action->setShortcut(key);
        entry->shortcut->setKey(key);
        entry->keys[ShortcutEntry::kAppliedKey] = key;
    }
}
