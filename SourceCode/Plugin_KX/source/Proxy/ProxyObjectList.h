// The object list of a proxy object: which objects of its proxy file are switched on or off, as
// an ordered set of rules stored as JSON text, the rule that switches the objects of a loaded core
// proxy, and the two conversions between the stored text and the text the list editor shows.
#pragma once
#include <kx/string.h>
#include <lw/lwtypes.h>

#include <set>
#include <string>

class LWProxy;
class LWProxyHeaderData;

// The kind of an object inside a proxy file.
enum ProxyObjectKind : Int32 {
    PROXYKIND_MESH = 0,
    PROXYKIND_LIGHT = 1,
    PROXYKIND_VOLUME = 2,
    PROXYKIND_PROXY = 3,
    PROXYKIND_PROCEDURAL = 4,
};
constexpr Int32 PROXYKIND_COUNT = 5;

// The word the list editor shows for a kind; empty for kinds outside 0 to 4.
const char* ProxyObjectKindName(Int32 kind);

// Whether an object whose rule has the state is switched on in the list mode: mode 0 on for state
// 1, mode 1 on for state 0, any other mode always.
bool IsProxyObjectEnabled(Int32 state, Int32 mode);

// The part of a name after its first ':', or the whole name without one.
std::string StripProxyNamePrefix(const std::string& name);

struct ProxyObjectRule {
    std::string name; // UTF-8, as the proxy file names the object
    Int32 type = 0;   // ProxyObjectKind
    Int32 state = 0;  // 0 off, 1 on, 2 off in list modes 0 and 1

    // Switches every object of the rule's kind whose name is the rule's (meshes and volumes by
    // their whole name, the other kinds after their first ':').
    void Apply(LWProxy* proxy, Int32 mode) const;
};

// Rules by type, then by name in byte order.
struct ProxyObjectRuleKeyLess {
    bool operator()(const ProxyObjectRule& a, const ProxyObjectRule& b) const
    {
        return a.type != b.type ? a.type < b.type : a.name < b.name;
    }
};

// An ordered set of rules, at most one per (type, name); empty means every object on.
class ProxyObjectList {
public:
    using Rules = std::set<ProxyObjectRule, ProxyObjectRuleKeyLess>;

    // Replaces the rules by those of the text. An unreadable text (not JSON, no "format" of the
    // integer 1, no "objects" array) gives an empty list and false, with the reason in reason;
    // entries of a type or state out of range are skipped, a null entry ends the reading.
    bool FromJson(const HostString& text, std::string* reason = nullptr);
    // Compact JSON with sorted keys and one line feed at the end; the empty text for no rules.
    void ToJson(HostString& text) const;

    // Adds the rule unless its key is present (the rule present stays).
    bool Insert(const ProxyObjectRule& rule) { return m_rules.insert(rule).second; }
    // The rule of that kind and name, or null.
    const ProxyObjectRule* Find(Int32 type, const std::string& name) const;
    // A rule (name, kind, state 1) for every name without a rule of that kind, in array order.
    void AddMissingObjects(const LWArray<LWString>& names, Int32 kind);
    // Some name has no rule of the kind, or one whose state is not 1.
    bool DiffersFromDefault(const LWArray<LWString>& names, Int32 kind) const;

    const Rules& GetRules() const { return m_rules; }
    bool IsEmpty() const { return m_rules.empty(); }
    size_t Size() const { return m_rules.size(); }
    void Clear() { m_rules.clear(); }

private:
    Rules m_rules;
};

// The list text the editor shows: the stored rules plus, in state 1, every object the header
// names that they leave out (kinds in order, names as the header gives them).
void BuildProxyObjectListJson(const HostString& stored, const LWProxyHeaderData* header, HostString& out);
// The text to store for an edited list: the whole list while some object of the header is not in
// state 1, else the empty text.
void NormalizeProxyObjectListJson(const HostString& edited, HostString& stored, const LWProxyHeaderData* header);
// The stored list applied to a loaded core proxy, rule by rule in list order. An empty list stands
// for every object on: list mode 1 then switches every object off, the other modes change nothing.
void ApplyProxyObjectList(const HostString& stored, LWProxy* proxy, Int32 mode);
