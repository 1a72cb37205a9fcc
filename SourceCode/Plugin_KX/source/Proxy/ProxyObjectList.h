// The object list of a loaded proxy (each object with a kind and an on/off state) and its JSON
// text form, as text parameters store it.
#pragma once
#include <kx/string.h>

#include <string>
#include <vector>

struct ProxyObjectRule {
    HostString name;
    Int32 kind = 0;  // 0 "Mesh", 1 "Light", 2 "Volume", 3 "Proxy", 4 "Procedular"
    Int32 state = 0; // 0 to 2; 1 is on
};

// The word shown for a kind; empty for kinds outside 0 to 4.
const char* ProxyObjectKindName(Int32 kind);

class ProxyObjectList {
public:
    // Replaces the rules by those of the text; objects with a kind or state out of range are
    // skipped. An empty text is an empty list. An unreadable text, another format or no
    // "objects" array gives an empty list and false, with the reason in error.
    bool FromJson(const HostString& text, std::string* error = nullptr);
    // "format" 1 and the "objects" in list order; an empty list gives an empty text.
    void ToJson(HostString& text) const;

    std::vector<ProxyObjectRule> rules;
};
