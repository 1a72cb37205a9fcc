/*
 * Turns a text of per-object rules (kind, name, state) into enabled flags on the objects of a
 * proxy. The rules travel as JSON: the text is parsed into a list, the list may be completed from
 * the names in a proxy header, and it is written back as text. State 1 is the default, so a list
 * in which every header object has state 1 is stored as empty text. The list, the header and the
 * proxy are tied together by kind number and name alone, and the mode passed at the end decides
 * what a state means.
 */
#include "Proxy/ProxyObjectList.h"

#include <json/json.h>
#include <lw/lwproxy.h>

#include <iterator>
#include <memory>

namespace {
constexpr Int32 kFormat = 1;
constexpr const char* kKindNames[] = {"Mesh", "Light", "Volume", "Proxy", "Procedular"};

// The reader's report spans lines; a console line holds it better as one.
std::string OneLine(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // Whitespace is added only after a non-space, so leading blanks vanish and runs
            // collapse: " a\n  b" becomes "a b".
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// A member read as an integer the way the reader converts numbers (missing: 0); false for one it
// cannot convert.
bool ReadInteger(const Json::Value& entry, const char* key, Int32& value)
{
    const Json::Value& v = entry[key];
    if (v.isNull()) {
        value = 0;
        return true;
    }
    // asInt throws on a value it cannot convert, such as a string, so the test has to come first.
    // A real like 1.7 passes and is cut to 1.
    if (!v.isConvertibleTo(Json::intValue))
        return false;
    value = v.asInt();
    return true;
}

// The result points into the header and lives only as long as it does. Null stands for no header
// or a kind out of range, and callers skip that kind.
const LWArray<LWString>* HeaderNames(const LWProxyHeaderData* header, Int32 kind)
{
    return header && kind >= 0 && kind < PROXYKIND_COUNT ? &header->objectNames[kind] : nullptr;
}

} // namespace

const char* ProxyObjectKindName(Int32 kind)
{
    return kind >= 0 && kind < Int32(std::size(kKindNames)) ? kKindNames[kind] : "";
}

// Mode 0 enables state 1 alone, mode 1 state 0 alone, and any other mode everything. State 2 is
// therefore off in both of the first two modes.
bool IsProxyObjectEnabled(Int32 state, Int32 mode)
{
    if (mode == 0)
        return state == 1;
    if (mode == 1)
        return state == 0;
    return true;
}

// Cuts at the first colon only: "a:b:c" gives "b:c".
std::string StripProxyNamePrefix(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

void ProxyObjectRule::Apply(LWProxy* proxy, Int32 mode) const
{
    if (!proxy || type < 0 || type >= PROXYKIND_COUNT)
        return;
    const bool whole = type == PROXYKIND_MESH || type == PROXYKIND_VOLUME;
    const bool on = IsProxyObjectEnabled(state, mode);
    const uint32_t count = proxy->GetObjectCount(type);
    for (uint32_t i = 0; i < count; ++i) {
        const char* objectName = proxy->GetObjectName(type, i);
        if (!objectName)
            continue;
        // Only the proxy's own name loses its prefix; the rule's name is compared as stored. A
        // light rule "key" thus matches both "x:key" and "y:key", and the loop runs on to set
        // every match.
        const std::string compared = whole ? std::string(objectName) : StripProxyNamePrefix(objectName);
        if (compared == name)
            proxy->SetObjectEnabled(type, i, on);
    }
}

namespace {

// The text with every ill-formed UTF-8 sequence (a lone surrogate, an overlong form, a cut
// sequence) replaced by U+FFFD, maximal subpart by subpart: a name read back after it was
// written is then the same name.
std::string WellFormedUtf8(const std::string& in)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const size_t n = in.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // Length 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1,
        // or F5 and above.
        size_t length = 0;
        unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c == 0xE0)
            length = 3, lo = 0xA0;
        else if (c == 0xED)
            length = 3, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            length = 3;
        else if (c == 0xF0)
            length = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            length = 4;
        else if (c == 0xF4)
            length = 4, hi = 0x8F;
        // Starting at 1 guarantees progress, since even a bad lead byte is consumed. For E2 82 41
        // the loop stops at j = 2, so one replacement covers E2 82 and 41 is read afresh as a
        // letter.
        size_t j = 1;
        for (; length && j < length && i + j < n; ++j) {
            const unsigned char d = static_cast<unsigned char>(in[i + j]);
            if (d < (j == 1 ? lo : 0x80) || d > (j == 1 ? hi : 0xBF))
                break;
        }
        if (length && j == length)
            out.append(in, i, length);
        else
            out += kReplacement;
        i += j;
    }
    return out;
}

} // namespace

bool ProxyObjectList::FromJson(const HostString& text, std::string* reason)
{
    // Cleared before any check, so each failure below leaves an empty list rather than the
    // previous rules.
    m_rules.clear();
    auto unreadable = [&](std::string why) {
        if (reason)
            *reason = std::move(why);
        return false;
    };
    if (text.IsEmpty())
        return true;
    const std::string utf8 = text.ToUtf8();
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseErrors;
    // The parser reports some failures, such as nesting beyond its limit, by throwing instead of
    // returning false.
    try {
        if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &parseErrors))
            return unreadable("not valid JSON: " + OneLine(parseErrors));
    } catch (const Json::Exception& e) {
        return unreadable("not valid JSON: " + OneLine(e.what()));
    }
    if (!root.isObject())
        return unreadable("not a JSON object");
    // The integer 1: a 1.0 is another format.
    const Json::Value& format = root["format"];
    if (!(format.type() == Json::intValue || format.type() == Json::uintValue) || format.asInt64() != kFormat)
        return unreadable("\"format\" is not 1");
    if (!root.isMember("objects"))
        return unreadable("no \"objects\"");
    const Json::Value& objects = root["objects"];
    if (!objects.isArray())
        return unreadable("\"objects\" is not an array");
    for (const Json::Value& entry : objects) {
        // A null entry ends the list, whereas other unusable entries are skipped one by one: from
        // [a, null, b] only a is kept.
        if (entry.isNull())
            break;
        if (!entry.isObject())
            continue;
        Int32 type = 0, state = 0;
        if (!ReadInteger(entry, "type", type) || !ReadInteger(entry, "state", state))
            continue;
        // Entries out of range are dropped, not clamped, so states stay within 0 to 2.
        if (type < 0 || type > 4 || state < 0 || state > 2)
            continue;
        const Json::Value& name = entry["name"];
        if (!name.isNull() && !name.isString())
            continue;
        Insert({name.isString() ? WellFormedUtf8(name.asString()) : std::string(), type, state});
    }
    return true;
}

void ProxyObjectList::ToJson(HostString& text) const
{
    text = HostString();
    // An empty list is written as empty text, which FromJson accepts as a valid list without
    // rules.
    if (m_rules.empty())
        return;
    Json::Value objects(Json::arrayValue);
    for (const ProxyObjectRule& r : m_rules) {
        Json::Value o(Json::objectValue);
        o["type"] = r.type;
        o["name"] = r.name;
        o["state"] = r.state;
        objects.append(o);
    }
    Json::Value root(Json::objectValue);
    root["format"] = kFormat;
    root["objects"] = objects;
    // Members come out in byte order of their keys (the value keeps them sorted).
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const std::string out = Json::writeString(writer, root) + "\n";
    text = HostString(out.c_str(), Int64(out.size()));
}

const ProxyObjectRule* ProxyObjectList::Find(Int32 type, const std::string& name) const
{
    // The probe carries state 0 whatever the stored state is, so the ordering of the rules must
    // ignore the state; otherwise rules with state 1 or 2 would not be found.
    auto it = m_rules.find(ProxyObjectRule{name, type, 0});
    return it == m_rules.end() ? nullptr : &*it;
}

void ProxyObjectList::AddMissingObjects(const LWArray<LWString>& names, Int32 kind)
{
    for (const LWString& n : names)
        Insert({n.str(), kind, 1});
}

// A name without a rule counts as different too: for names A and B with a rule only for A, the
// result is true. Rules for names outside the array have no influence.
bool ProxyObjectList::DiffersFromDefault(const LWArray<LWString>& names, Int32 kind) const
{
    for (const LWString& n : names) {
        const ProxyObjectRule* rule = Find(kind, n.str());
        if (!rule || rule->state != 1)
            return true;
    }
    return false;
}

void BuildProxyObjectListJson(const HostString& stored, const LWProxyHeaderData* header, HostString& out)
{
    ProxyObjectList list;
    // The result is ignored on purpose of the flow: unreadable text simply leaves an empty list,
    // to be filled from the header.
    list.FromJson(stored);
    for (Int32 kind = 0; kind < PROXYKIND_COUNT; ++kind)
        if (const LWArray<LWString>* names = HeaderNames(header, kind))
            list.AddMissingObjects(*names, kind);
    list.ToJson(out);
}

void NormalizeProxyObjectListJson(const HostString& edited, HostString& stored, const LWProxyHeaderData* header)
{
    ProxyObjectList list;
    list.FromJson(edited);
    bool differs = false;
    for (Int32 kind = 0; kind < PROXYKIND_COUNT && !differs; ++kind)
        if (const LWArray<LWString>* names = HeaderNames(header, kind))
            differs = list.DiffersFromDefault(*names, kind);
    // Without a header nothing can differ, so the stored text becomes empty. Once one object
    // differs, the whole list is written, including rules that match no header name.
    if (differs && !list.IsEmpty())
        list.ToJson(stored);
    else
        stored = HostString();
}

void ApplyProxyObjectList(const HostString& stored, LWProxy* proxy, Int32 mode)
{
    if (!proxy)
        return;
    ProxyObjectList list;
    list.FromJson(stored);
    if (list.IsEmpty()) {
        // An empty list stands for state 1 everywhere, and mode 1 enables only state 0, so every
        // object goes off. Other modes leave the proxy's flags as they are.
        if (mode == 1)
            for (Int32 kind = 0; kind < PROXYKIND_COUNT; ++kind)
                for (uint32_t i = 0; i < proxy->GetObjectCount(kind); ++i)
                    proxy->SetObjectEnabled(kind, i, false);
        return;
    }
    // Objects that no rule matches keep the flag they already had.
    for (const ProxyObjectRule& rule : list.GetRules())
        rule.Apply(proxy, mode);
}
