// The host's menu resources: read from its menus file, edited in place by the plug-ins on message
// 1001188, written out as JSON and walked by path to run an entry's command.
#pragma once
#include <kx/host.h>

#include <string>
#include <vector>

namespace kxhost {

// Back to the menus as the file has them.
void ResetHostMenus();
// The resource ids in the file's order.
std::vector<std::string> HostMenuIds();
// Every resource as JSON: {"M_EDITOR": [entry...], ...}; an entry is a command text, "---" for a
// separator, or {"title": TEXT, "entries": [...]} for a sub-menu.
std::string HostMenusJson();
// The command text of the entry that "RESOURCE/SUB-MENU TITLE/.../COMMAND TEXT" names; false when
// the path names none.
bool FindMenuCommand(const std::string& path, std::string& command, std::string& error);
// The id a command text stands for: "PLUGIN_CMD_<id>"; 0 for the host's own commands.
Int32 MenuCommandId(const std::string& command);

} // namespace kxhost
