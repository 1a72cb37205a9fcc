// The pop-up menu from which a user-data node picks its source, grouped by category, and the
// attribute name of a chosen entry. Shared by the graph and node-material user-data nodes.
#pragma once
#include <kx/host.h>

#include <functional>
#include <optional>

struct UserDataSource {
    HostString category;  // the sub-menu, e.g. "Objects"
    HostString label;     // the entry's text
    HostString attribute; // handed to the core when the entry is chosen
    // Empty, or false when the source cannot deliver here: the entry is shown disabled.
    std::function<bool()> available;
};

inline constexpr Int32 kUserDataMenuFirstId = 1000;

// Appends one sub-menu per category (at id 0, categories in byte order of their UTF-8 text, the
// category text at entry 1); record i is entry 1000 + i of its category's sub-menu.
void BuildUserDataSourceMenu(BaseContainer& menu, const UserDataSource* records, Int32 count);

// The attribute of the record the menu entry id stands for; nothing for an id outside the records.
std::optional<HostString> GetUserDataName(Int32 id, const UserDataSource* records, Int32 count);
