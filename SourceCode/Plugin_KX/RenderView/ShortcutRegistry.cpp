/*
 * Keeps the RenderView's keyboard commands, each an entry tying a QAction and a QShortcut to
 * several versions of its key: default, saved, applied and pending. Edits work on the pending key,
 * ApplyAll passes it to the Qt objects and SaveCustomShortcuts writes it to the JSON file. A
 * separate map records which entry holds each key, and it has to be rebuilt or adjusted whenever
 * pending keys change. Entries must be registered before LoadCustomShortcuts, which fills in only
 * those it finds in the list.
 */
#include "RenderView/ShortcutRegistry.h"

#include "RenderView/LWPresetFile.h"

#include <lw/lwcore.h>

#include <json/value.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QShortcut>
#include <QWidget>

// The icon given becomes the off icon and is shown at once, whatever the state of on.
void LWRightClickAction::SetIcon(const QIcon& icon)
{
    offIcon = icon;
    setIcon(icon);
}

void LWRightClickAction::ToggleIcon()
{
    // on still holds the state being left, so the icon is chosen before the flag flips.
    setIcon(on ? offIcon : onIcon);
    on = !on;
}

QString ShortcutEntry::DisplayName() const
{
    // A null action has no text to fall back on, so the empty name is returned as it is.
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
    // The first four keys start equal to the default, so an entry is usable before any file is
    // loaded. The action and shortcut stay null until AddEntry sets them.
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

// Shared second half of AddAction and AddShortcut. The parent must not be null, since QShortcut
// needs a widget to belong to, and it must have the slot when no receiver is given.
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
    // The string form of connect is needed because slot arrives as text from SLOT(); a wrong name
    // shows up only at run time. The action's own triggered signal is not connected here.
    QObject::connect(shortcut, SIGNAL(activated()), receiver ? receiver : parent, slot);
    entry->shortcut = shortcut;

    m_entries.push_back(entry);
    // A key held already stays with its holder; this entry keeps it without the claim.
    ClaimKey(key, entry);
}

ShortcutEntry* ShortcutRegistry::KeyOwner(const QKeySequence& key) const
{
    // A key absent from the map and one mapped to null both mean that nobody holds it.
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

// Returns null on success, or the present holder with nothing changed. That holder may be entry
// itself, if it has the key already. The pending key is not updated here; that is left to the
// caller.
ShortcutEntry* ShortcutRegistry::ClaimKey(const QKeySequence& key, ShortcutEntry* entry)
{
    if (ShortcutEntry* holder = KeyOwner(key))
        return holder;
    // This has to come before the next line: at registration both keys are the same, and the other
    // order would wipe out the new claim.
    m_keyOwners[entry->PendingKey()] = nullptr;
    m_keyOwners[key] = entry;
    return nullptr;
}

QString ShortcutRegistry::ShortcutsFilePath(bool createFolder) const
{
    const QString folder = QDir::toNativeSeparators(m_presetDir + "/Shortcuts/");
    if (createFolder)
        QDir().mkpath(folder);
    return QDir::toNativeSeparators(folder + "/default.json");
}

// True only when the file held every entry. A missing file leaves root empty, so all entries are
// added, the file is created and the result is false. The Qt objects are not touched, so ApplyAll
// must follow for loaded keys to take effect.
bool ShortcutRegistry::LoadCustomShortcuts()
{
    const QString path = ShortcutsFilePath(true);
    Json::Value root(Json::objectValue);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const std::string text = file.readAll().toStdString();
        file.close();
        std::string error;
        if (!LWPreset::ParseShortcuts(text, root, error)) {
            // The user's text stays as it is until the editor saves; every entry keeps its key.
            LW_Log(LW_LOG_WARNING, "Shortcuts file \"%s\" is unusable (%s); the default shortcuts stay.",
                   path.toUtf8().constData(), error.c_str());
            RebuildKeyOwners();
            return false;
        }
    }

    bool added = false;
    for (ShortcutEntry* entry : m_entries) {
        const Json::Value* group = root.isMember(entry->group) ? &root[entry->group] : nullptr;
        if (group && group->isMember(entry->name)) {
            const QKeySequence key(QString::fromUtf8((*group)[entry->name].asString().c_str()));
            entry->keys[ShortcutEntry::kSavedKey] = key;
            entry->keys[ShortcutEntry::kAppliedKey] = key;
            entry->keys[ShortcutEntry::kPendingKey] = key;
        } else {
            // An entry missing from the file keeps its keys, and its saved key is added to the
            // text so that the user finds it there.
            root[entry->group][entry->name] =
                entry->keys[ShortcutEntry::kSavedKey].toString(QKeySequence::PortableText).toStdString();
            added = true;
        }
    }
    if (added)
        WriteShortcutsFile(path, root);
    // Must follow the loop, as the map still reflects the pending keys from before the file was
    // read.
    RebuildKeyOwners();
    return !added;
}

void ShortcutRegistry::RebuildKeyOwners()
{
    // Two entries with one key: the earlier-registered holds it.
    m_keyOwners.clear();
    for (ShortcutEntry* entry : m_entries) {
        // If two entries both have Ctrl+S pending, the second finds the first as owner and is
        // passed over, though it keeps the key.
        if (!KeyOwner(entry->PendingKey()))
            m_keyOwners[entry->PendingKey()] = entry;
    }
}

bool ShortcutRegistry::WriteShortcutsFile(const QString& path, const Json::Value& root)
{
    // Written aside and moved in place, so a failed write keeps the old file.
    const std::string text = LWPreset::WriteJson(root);
    QSaveFile file(path);
    // The steps run in order and stop at the first failure; without a commit, QSaveFile discards
    // what was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit()) {
        LW_Log(LW_LOG_WARNING, "Unable to write shortcuts file \"%s\".", path.toUtf8().constData());
        return false;
    }
    return true;
}

bool ShortcutRegistry::SaveCustomShortcuts()
{
    const QString path = ShortcutsFilePath(true);
    // root starts empty here, unlike in LoadCustomShortcuts, which adds to the parsed text, so the
    // file ends up with the registered entries alone.
    Json::Value root(Json::objectValue);
    for (ShortcutEntry* entry : m_entries) {
        root[entry->group][entry->name] = entry->PendingKey().toString(QKeySequence::PortableText).toStdString();
        entry->keys[ShortcutEntry::kSavedKey] = entry->PendingKey();
    }
    return WriteShortcutsFile(path, root);
}

// Drops edits made since the keys were last applied or loaded. The owners are rebuilt because they
// follow the pending keys.
void ShortcutRegistry::RestoreAppliedKeys()
{
    for (ShortcutEntry* entry : m_entries)
        entry->keys[ShortcutEntry::kPendingKey] = entry->keys[ShortcutEntry::kAppliedKey];
    RebuildKeyOwners();
}

void ShortcutRegistry::ReleaseKey(ShortcutEntry* entry)
{
    const auto it = m_keyOwners.find(entry->PendingKey());
    // Another entry may hold the same key, and its claim must survive. Call this before changing
    // the pending key, which is what the lookup goes by.
    if (it != m_keyOwners.end() && it->second == entry)
        it->second = nullptr;
}

// Overrides any present holder without asking, where ClaimKey would refuse. The former holder's
// pending key stays as it is.
void ShortcutRegistry::SetOwner(const QKeySequence& key, ShortcutEntry* entry)
{
    m_keyOwners[key] = entry;
}

// Empties the map only; the entries keep their keys but hold none until SetOwner, ClaimKey or
// RebuildKeyOwners runs.
void ShortcutRegistry::ClearKeyOwners()
{
    m_keyOwners.clear();
}

void ShortcutRegistry::ApplyAll()
{
    for (ShortcutEntry* entry : m_entries) {
        const QKeySequence key = entry->PendingKey();
        // Action and shortcut must get the same key, or the menu would show one that does not fire
        // the command.
        entry->action->setShortcut(key);
        entry->shortcut->setKey(key);
        entry->keys[ShortcutEntry::kAppliedKey] = key;
    }
}
