// Reading the laid-out gadgets that kxhost writes with --gadgets.
#pragma once
#include <json/json.h>

#include <functional>

namespace e2e {

// The first gadget, depth first from g, that matches.
inline const Json::Value* FindGadget(const Json::Value& g, const std::function<bool(const Json::Value&)>& match)
{
    if (match(g))
        return &g;
    for (const Json::Value& c : g["children"])
        if (const Json::Value* f = FindGadget(c, match))
            return f;
    return nullptr;
}

// The first gadget with the id in any of the layout's top gadgets.
inline const Json::Value* GadgetById(const Json::Value& layout, int id)
{
    for (const Json::Value& g : layout["gadgets"])
        if (const Json::Value* f = FindGadget(g, [id](const Json::Value& v) { return v["id"].asInt() == id; }))
            return f;
    return nullptr;
}

} // namespace e2e
