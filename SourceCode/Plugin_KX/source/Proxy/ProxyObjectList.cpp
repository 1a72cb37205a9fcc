#include "Proxy/ProxyObjectList.h"

#include <json/json.h>

#include <iterator>
#include <memory>

namespace {
constexpr Int32 kFormat = 1;
constexpr const char* kKindNames[] = {"Mesh", "Light", "Volume", "Proxy", "Procedular"};
} // namespace

const char* ProxyObjectKindName(Int32 kind)
{
    return kind >= 0 && kind < Int32(std::size(kKindNames)) ? kKindNames[kind] : "";
}

bool ProxyObjectList::FromJson(const HostString& text, std::string* error)
{
    rules.clear();
    auto fail = [&](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (text.IsEmpty())
        return true;
    const std::string utf8 = text.ToUtf8();
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseErrors;
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &parseErrors)) {
        // The reader's report spans lines; a console line holds it better as one.
        std::string oneLine;
        for (const char c : parseErrors) {
            if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
                if (!oneLine.empty() && oneLine.back() != ' ')
                    oneLine += ' ';
            } else {
                oneLine += c;
            }
        }
        while (!oneLine.empty() && oneLine.back() == ' ')
            oneLine.pop_back();
        return fail("not valid JSON: " + oneLine);
    }
    if (!root.isObject())
        return fail("not a JSON object");
    const Json::Value& format = root["format"];
    if (!format.isInt() || format.asInt() != kFormat)
        return fail("\"format\" is not 1");
    const Json::Value& objects = root["objects"];
    if (!objects.isArray())
        return fail("no \"objects\" array");
    for (const Json::Value& o : objects) {
        if (!o.isObject())
            continue;
        const Json::Value& type = o["type"];
        const Json::Value& state = o["state"];
        const Json::Value& name = o["name"];
        if (!type.isInt() || !state.isInt() || !name.isString())
            continue;
        const int t = type.asInt(), s = state.asInt();
        if (t < 0 || t > 4 || s < 0 || s > 2)
            continue;
        const std::string n = name.asString();
        rules.push_back({HostString(n.c_str(), Int64(n.size())), t, s});
    }
    return true;
}

void ProxyObjectList::ToJson(HostString& text) const
{
    text = HostString();
    if (rules.empty())
        return;
    Json::Value objects(Json::arrayValue);
    for (const ProxyObjectRule& r : rules) {
        Json::Value o(Json::objectValue);
        o["type"] = r.kind;
        o["name"] = r.name.ToUtf8();
        o["state"] = r.state;
        objects.append(o);
    }
    Json::Value root(Json::objectValue);
    root["format"] = kFormat;
    root["objects"] = objects;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string out = Json::writeString(writer, root);
    text = HostString(out.c_str(), Int64(out.size()));
}
