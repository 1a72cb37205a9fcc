// What a saved .kxd lacks of the one it was read from: every stored element found by the chain of
// uids that leads to it, and each one's keys and list lengths compared.
#pragma once
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

namespace kxdtree {

// Every stored element by the chain of uids that leads to it ("material/node").
inline void CollectByUid(const Json::Value& v, const std::string& prefix, std::map<std::string, const Json::Value*>& out)
{
    if (v.isObject()) {
        std::string path = prefix;
        if (v.isMember("uid") && v["uid"].isString()) {
            path = prefix + "/" + v["uid"].asString();
            out.emplace(path, &v);
        }
        for (const std::string& key : v.getMemberNames())
            CollectByUid(v[key], path, out);
    } else if (v.isArray()) {
        for (const Json::Value& e : v)
            CollectByUid(e, prefix, out);
    }
}

// What the reader takes when a key is absent, so a writer may leave it out: an open segment, an
// unmoved matrix, an empty list, plug-in data with nothing in its stream.
inline bool SaysNoMoreThanAbsent(const std::string& key, const Json::Value& v)
{
    if (key == "closed")
        return v.isBool() && !v.asBool();
    if (key == "matrix") {
        static const double identity[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (!v.isArray() || v.size() != 12)
            return false;
        for (Json::ArrayIndex i = 0; i < 12; ++i)
            if (!v[i].isNumeric() || v[i].asDouble() != identity[i])
                return false;
        return true;
    }
    if (key == "data" && v.isObject() && v.isMember("stream"))
        return v["stream"].isArray() && v["stream"].empty();
    return (v.isObject() || v.isArray()) && v.empty();
}

// The node master a plug-in wrote into its data stream, or null.
inline const Json::Value* MasterInData(const Json::Value& element)
{
    if (!element.isMember("data") || !element["data"].isObject())
        return nullptr;
    const Json::Value& stream = element["data"]["stream"];
    if (!stream.isArray())
        return nullptr;
    for (const Json::Value& v : stream)
        if (v.isObject() && v.isMember("master"))
            return &v["master"];
    return nullptr;
}

// Stored data read at one level and written at a later one.
inline bool GrewLevel(const Json::Value& in, const Json::Value& out)
{
    return in.isMember("level") && out.isMember("level") && in["level"].isIntegral() && out["level"].isIntegral() &&
           out["level"].asInt64() > in["level"].asInt64();
}

inline void Uncovered(const Json::Value& in, const Json::Value& out, const std::string& path,
                      std::vector<std::string>& lost);

// What the saved form lacks of the stored one: keys that went, and lists that changed length.
// Values themselves may be written in another form ({"float": 1} for 1).
inline void Uncovered(const Json::Value& in, const Json::Value& out, const std::string& path,
                      std::vector<std::string>& lost)
{
    if (in.isObject() && out.isObject()) {
        for (const std::string& key : in.getMemberNames()) {
            if (!out.isMember(key)) {
                // A graph read by its plug-in goes with the plug-in's data.
                if (const Json::Value* master = key == "nodemaster" ? MasterInData(out) : nullptr)
                    Uncovered(in[key], *master, path + ".data.master", lost);
                else if (!SaysNoMoreThanAbsent(key, in[key]))
                    lost.push_back(path + "." + key);
            } else if (key == "stream" && GrewLevel(in, out)) {
                // Data written at a later level than stored may hold more than it read: what it
                // read comes first.
                const Json::Value &a = in[key], &b = out[key];
                if (!a.isArray() || !b.isArray() || b.size() < a.size()) {
                    lost.push_back(path + ".stream (level " + in["level"].asString() + " -> " +
                                   out["level"].asString() + ")");
                    continue;
                }
                for (Json::ArrayIndex i = 0; i < a.size(); ++i)
                    Uncovered(a[i], b[i], path + ".stream[" + std::to_string(i) + "]", lost);
            } else {
                Uncovered(in[key], out[key], path + "." + key, lost);
            }
        }
    } else if (in.isArray() && out.isArray()) {
        if (in.size() != out.size()) {
            lost.push_back(path + " [" + std::to_string(in.size()) + " -> " + std::to_string(out.size()) + "]");
            return;
        }
        for (Json::ArrayIndex i = 0; i < in.size(); ++i)
            Uncovered(in[i], out[i], path + "[" + std::to_string(i) + "]", lost);
    }
}

// The stored elements of one document text that the other lacks, or lacks a field of. The
// document's own uid is made on load when the file has none: its elements are compared below it.
inline std::vector<std::string> LostElementsAndFields(const Json::Value& stored, const Json::Value& written)
{
    std::map<std::string, const Json::Value*> before, after;
    for (const std::string& key : stored["document"].getMemberNames())
        CollectByUid(stored["document"][key], "", before);
    for (const std::string& key : written["document"].getMemberNames())
        CollectByUid(written["document"][key], "", after);
    std::vector<std::string> lost;
    for (const auto& [path, element] : before) {
        const auto it = after.find(path);
        if (it == after.end())
            lost.push_back(path);
        else
            Uncovered(*element, *it->second, path, lost);
    }
    return lost;
}

} // namespace kxdtree
