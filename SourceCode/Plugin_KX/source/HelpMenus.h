// The help commands and the plug-in's places in the host's menus.
#pragma once
#include <kx/host.h>

#include <functional>

bool RegisterHelpCommands();
// Message 1001188: inserts the plug-in's menus and commands into the host's menu resources.
void BuildHostMenus();
// "PLUGIN_CMD_" and the id in decimal: how menus name a plug-in command or object.
HostString MakePluginCommandString(Int32 id);

// A menu entry as an insertion point: the container holding it and its position there.
struct MenuEntryRef {
    BaseContainer* container = nullptr;
    size_t index = 0;
    explicit operator bool() const { return container != nullptr; }
};
// The first direct sub-menu entry whose sub-menu is titled id.
MenuEntryRef FindMenuById(BaseContainer& menu, const HostString& id);
bool ContainsMenuById(BaseContainer& menu, const HostString& id);
// The first sub-menu titled id anywhere in the menu, depth first; null when there is none.
BaseContainer* FindMenuByIdDeep(BaseContainer& menu, const HostString& id);
// The first direct command entry with the text.
MenuEntryRef FindMenuCommandEntry(BaseContainer& menu, const HostString& command);
// Calls fn(entry id, entry value, container holding it) for every entry, depth first, until fn
// answers true (then true).
using MenuEntryFunction = std::function<bool(Int32 id, HostVariant& value, BaseContainer& container, size_t index)>;
bool ForEachMenuEntry(BaseContainer& menu, const MenuEntryFunction& fn);
// fn(entry, its sub-menu) once for the first command with the text inside a sub-menu titled
// titleId; false when there is none.
bool ForEachMenuEntryWith(BaseContainer& menu, const HostString& command, const HostString& titleId,
                          const std::function<void(MenuEntryRef entry, BaseContainer& subMenu)>& fn);

// The states of the creation commands: objects, tags and the bake set follow the render engine;
// the graph material's is fixed.
Int32 CreationCommandState(HostDocument* doc);
Int32 GraphMaterialCommandState(HostDocument* doc);
