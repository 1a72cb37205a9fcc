// A plain JSON text of node descriptions, for comparing what the builder wrote with a stored file:
// every value tagged with its type the way the description files write them (a plain string is an
// id, other types are one-key objects), entries and keys in their order.
#pragma once
#include <kx/nodes.h>

#include "nodes/NNodeBuilder.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace descriptiontext {

// Escapes quote, backslash and control characters; the rest is copied byte by byte, so UTF-8
// sequences pass through unchanged. The loop variable is unsigned so that bytes from 0x80 up don't
// compare as negative and fall into the control character branch.
inline std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += char(c);
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else
            out += char(c);
    }
    return out + "\"";
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.5 gives 0.5 and 2.0 gives 2. It writes no terminating null, hence the
// string built from the pointer range.
inline std::string Number(double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, r.ptr);
}

inline std::string Numbers(std::initializer_list<double> values)
{
    std::string out = "[";
    // A size above 1 means something follows the opening bracket, so the first number gets no
    // comma: 1, 0.5, 0 becomes [1, 0.5, 0].
    for (double v : values)
        out += (out.size() > 1 ? ", " : "") + Number(v);
    return out + "]";
}

// Declared ahead because Dictionary and Value call each other for nested data.
inline std::string Value(const zentor::Data& d, const std::string& indent);

// The indent is that of the line the opening brace lands on; the brace itself is not indented,
// since the caller has already written what precedes it. Keys go two spaces deeper and the closing
// brace returns to the indent.
inline std::string Dictionary(const zentor::DataDictionary& dict, const std::string& indent)
{
    if (dict.IsEmpty())
        return "{}";
    std::string out = "{";
    bool first = true;
    const std::string inner = indent + "  ";
    dict.ForEach([&](const zentor::Id& key, const zentor::Data& value) {
        out += (first ? "\n" : ",\n") + inner + Quote(key.GetString()) + ": " + Value(value, inner);
        first = false;
    });
    return out + "\n" + indent + "}";
}

// The tag keeps equal numbers of different types apart: an Int64 5 is written as 5, an Int32 5 as
// {"int32": 5}.
inline std::string Value(const zentor::Data& d, const std::string& indent)
{
    using namespace zentor;
    if (d.IsEmpty())
        return "null";
    if (auto* v = d.GetPtr<bool>())
        return *v ? "true" : "false";
    if (auto* v = d.GetPtr<Int64>())
        return std::to_string(*v);
    if (auto* v = d.GetPtr<Int32>())
        return "{\"int32\": " + std::to_string(*v) + "}";
    if (auto* v = d.GetPtr<Float>()) {
        // Number drops the fraction of a whole value, so 2.0 comes back as 2 and would read like
        // an Int64; the suffix makes it 2.0 again. Text with an exponent, such as 1e+20, is left
        // alone.
        const std::string n = Number(*v);
        // A real number stays a real number in the text.
        return n.find_first_of(".e") == std::string::npos ? n + ".0" : n;
    }
    // The tag already names the type, so no .0 is added. The value is widened to double first, so
    // a single precision 0.1 shows as 0.10000000149011612.
    if (auto* v = d.GetPtr<Float32>())
        return "{\"float32\": " + Number(*v) + "}";
    if (auto* v = d.GetPtr<Id>())
        return Quote(v->GetString());
    if (auto* v = d.GetPtr<HostString>())
        return "{\"string\": " + Quote(v->ToUtf8()) + "}";
    if (auto* v = d.GetPtr<std::string>())
        return "{\"cstring\": " + Quote(*v) + "}";
    if (auto* v = d.GetPtr<zentor::Url>())
        return "{\"url\": " + Quote(v->text) + "}";
    if (auto* v = d.GetPtr<Color>())
        return "{\"color\": " + Numbers({v->r, v->g, v->b}) + "}";
    if (auto* v = d.GetPtr<ColorA>())
        return "{\"colora\": " + Numbers({v->r, v->g, v->b, v->a}) + "}";
    if (auto* v = d.GetPtr<Vector3>())
        return "{\"vector\": " + Numbers({v->x, v->y, v->z}) + "}";
    if (auto* v = d.GetPtr<Vector2>())
        return "{\"vector2\": " + Numbers({v->x, v->y}) + "}";
    // The twelve components are written as one flat list in storage order.
    if (auto* v = d.GetPtr<zentor::Matrix>()) {
        std::string out = "{\"matrix\": [";
        for (int i = 0; i < 12; ++i)
            out += (i ? ", " : "") + Number(v->v[i]);
        return out + "]}";
    }
    if (auto* v = d.GetPtr<ObjectLink>())
        return "{\"link\": " + Quote(v->elementId) + "}";
    if (auto* v = d.GetPtr<DataTypeName>())
        return "{\"datatype\": " + Quote(v->id.GetString()) + "}";
    if (auto* v = d.GetPtr<IdArray>()) {
        std::string out = "{\"ids\": [";
        for (size_t i = 0; i < v->size(); ++i)
            out += (i ? ", " : "") + Quote((*v)[i].GetString());
        return out + "]}";
    }
    // Elements stay on one line and get the array's own indent, so a dictionary inside lines up
    // with the line that holds the array.
    if (auto* v = d.GetPtr<DataArray>()) {
        std::string out = "{\"array\": [";
        for (size_t i = 0; i < v->size(); ++i)
            out += (i ? ", " : "") + Value((*v)[i], indent);
        return out + "]}";
    }
    if (auto* v = d.GetPtr<DataDictionary>())
        return "{\"dict\": " + Dictionary(*v, indent) + "}";
    // A type without a branch above shows only its type id; its value takes part in a comparison
    // only once it has a branch of its own.
    return "{\"unknown\": " + Quote(d.GetTypeId().GetString()) + "}";
}

// A null reference gives null, which differs from a definition without content: that one still has
// its info and entries keys.
inline std::string Definition(const zentor::DescriptionDefinitionRef& ref, const std::string& indent)
{
    if (!ref)
        return "null";
    const std::string inner = indent + "  ";
    std::string out = "{\n" + inner + "\"info\": " + Dictionary(ref->GetInfo(), inner) + ",\n" + inner + "\"entries\": [";
    const auto& entries = ref->GetEntries();
    for (size_t i = 0; i < entries.size(); ++i)
        out += (i ? ",\n" : "\n") + inner + "  " + Dictionary(entries[i], inner + "  ");
    // Without entries the bracket closes on the same line, as []; otherwise it goes on its own
    // line under the entries key.
    out += entries.empty() ? "]" : "\n" + inner + "]";
    return out + "\n" + indent + "}";
}

// One node: {"id", "data", "gui", "strings": {"en-US": …}}.
inline std::string NodeSet(const NodeDescriptionSet& set, const std::string& indent)
{
    const std::string inner = indent + "  ";
    return "{\n" + inner + "\"id\": " + Quote(set.nodeId.GetString()) + ",\n" + inner +
           "\"data\": " + Definition(set.data, inner) + ",\n" + inner + "\"gui\": " + Definition(set.ui, inner) +
           ",\n" + inner + "\"strings\": {\"en-US\": " + Definition(set.strings, inner) + "}\n" + indent + "}";
}

} // namespace descriptiontext
