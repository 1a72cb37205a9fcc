// A host menu container as text, entry by entry in its order (repeated ids included): "id text",
// a sub-menu as "id {...}" with its entries joined by "|".
#pragma once
#include <kx/host.h>

#include <string>
#include <vector>

inline std::string MenuEntryText(Int32 id, const HostVariant& v);

inline std::vector<std::string> MenuText(const BaseContainer& menu)
{
    std::vector<std::string> out;
    for (const auto& [id, value] : menu.Sequence())
        out.push_back(MenuEntryText(id, value));
    return out;
}

inline std::string MenuEntryText(Int32 id, const HostVariant& v)
{
    std::string text = std::to_string(id) + " ";
    if (const BaseContainer* sub = v.GetContainer()) {
        text += "{";
        const std::vector<std::string> inner = MenuText(*sub);
        for (size_t i = 0; i < inner.size(); ++i)
            text += (i ? "|" : "") + inner[i];
        return text + "}";
    }
    return text + v.GetString().ToUtf8();
}
