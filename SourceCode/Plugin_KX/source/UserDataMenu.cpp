/*
 * Turns a flat record table into a menu of category sub-menus and maps a chosen entry id back to
 * its record, both by id = first id + record index.
 */
#include "UserDataMenu.h"

#include "base/Utils.h"

#include <map>
#include <string>

void BuildUserDataSourceMenu(BaseContainer& menu, const UserDataSource* records, Int32 count)
{
    std::map<std::string, BaseContainer> submenus;
    for (Int32 i = 0; records && i < count; ++i) {
        const UserDataSource& r = records[i];
        HostString text = r.label;
        if (r.available && !r.available())
            text += HostString("&d&");
        // The category text is written only when its sub-menu is first created.
        auto [it, first] = submenus.try_emplace(HostToStdString(r.category));
        if (first)
            it->second.SetString(1, r.category);
        it->second.SetString(kUserDataMenuFirstId + i, text);
    }
    for (const auto& [category, submenu] : submenus)
        menu.Append(0, submenu);
}

std::optional<HostString> GetUserDataName(Int32 id, const UserDataSource* records, Int32 count)
{
    // With count 3, ids 1000 to 1002 pass and 1003 gives nothing.
    if (!records || id < kUserDataMenuFirstId || id - kUserDataMenuFirstId >= count)
        return std::nullopt;
    return records[id - kUserDataMenuFirstId].attribute;
}
