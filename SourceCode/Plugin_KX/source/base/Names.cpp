#include "base/Names.h"

#include "base/Utils.h"

#include <climits>

namespace {

constexpr Int32 kGenericShaderNode = 1036227; // "GVlwshader"
constexpr Int32 kOslShaderNode = 1040234;     // "GVlwoslshader"
constexpr int kMaxRenames = 128;
// Group nodes nested deeper than this are taken for a loop in a damaged graph.
constexpr int kMaxGroupDepth = 256;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal digits plus one, for any length (atoi would overflow on long runs).
std::string IncrementDecimal(const std::string& digits)
{
    size_t start = 0;
    while (start + 1 < digits.size() && digits[start] == '0')
        ++start;
    std::string n = digits.substr(start);
    for (size_t i = n.size(); i-- > 0;) {
        if (n[i] != '9') {
            ++n[i];
            return n;
        }
        n[i] = '0';
    }
    return "1" + n;
}

bool IsGroupNode(const HostGraphNode* node)
{
    return node && node->IsInstanceOf(GVgroup);
}

} // namespace

void BytesToHex(std::string& text, const void* bytes, size_t count, bool append)
{
    static const char digits[] = "0123456789abcdef";
    if (!append)
        text.clear();
    const auto* b = static_cast<const unsigned char*>(bytes);
    text.reserve(text.size() + 2 * count);
    for (size_t i = 0; i < count; ++i) {
        text += digits[b[i] >> 4];
        text += digits[b[i] & 15];
    }
}

void AppendUniqueIdHex(std::string& text, const HostMarker& marker)
{
    BytesToHex(text, marker.GetBytes(), size_t(marker.GetSize()), true);
}

std::string UniqueIdHex(const HostMarker& marker)
{
    std::string text;
    AppendUniqueIdHex(text, marker);
    return text;
}

std::string DocumentNamePrefix(const HostDocument* document)
{
    std::string prefix = document ? HostToStdString(document->GetFileName().GetString()) : std::string();
    return prefix + ":";
}

std::string ObjectPathName(const HostObject* object, const std::string& prefix)
{
    if (!object)
        return prefix;
    std::string result;
    if (HostObject* parent = object->GetUp()) {
        result = ObjectPathName(parent, prefix) + ".";
    } else if (HostObject* generator = object->IsInstanceOf(Obase) ? object->GetCacheParent() : nullptr) {
        result = ObjectPathName(generator, prefix) + ".Cache.";
    } else {
        result = prefix;
    }
    result += HostToStdString(object->GetName());
    return result;
}

std::string FormatMaterialUniqueName(const HostMaterial* material, const std::string& name, bool unique, Int32 index,
                                     const std::string& prefix)
{
    std::string result = prefix;
    if (material) {
        result += name;
        if (!unique) {
            result += "{";
            AppendUniqueIdHex(result, material->GetMarker());
            result += "}";
        }
    }
    if (index != 0)
        result += "@[" + std::to_string(index) + "]";
    return result;
}

std::string MaterialUniqueName(const HostMaterial* material, Int32 index, const std::string& prefix)
{
    if (!material)
        return FormatMaterialUniqueName(material, std::string(), false, index, prefix);
    HostString name = material->GetName();
    bool unique = false;
    if (HostDocument* doc = material->GetDocument()) {
        bool inList = false;
        bool clash = false;
        for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext()) {
            if (m == material)
                inList = true;
            else if (CompareStrings(m->GetName(), name) == 0)
                clash = true;
        }
        unique = inList && !clash;
    }
    return FormatMaterialUniqueName(material, HostToStdString(name), unique, index, prefix);
}

std::string ComposeMaterialName(const std::string& shaderPart, const HostMaterial* material, Int32 index,
                                const std::string& extra, const std::string& prefix)
{
    if (!material)
        ReportAssertion("Utils", 535);
    std::string result = MaterialUniqueName(material, index, prefix) + "." + shaderPart;
    if (!extra.empty())
        result += "{" + extra + "}";
    return result;
}

std::string JoinNameWithIndex(const std::string& first, const std::string& second, Int32 index)
{
    std::string result = first + second;
    if (index != 0)
        result += "@[" + std::to_string(index) + "]";
    return result;
}

bool ParseColonIndex(const std::string& text, std::string& prefix, std::string& name, Int32& index)
{
    if (text.size() < 2)
        return false;
    // The prefix ends at the last ':', so a name keeps no colon of the prefix; the index marker is
    // read with or without a prefix.
    const size_t colon = text.rfind(':');
    const size_t nameStart = colon == std::string::npos ? 0 : colon + 1;
    prefix = text.substr(0, nameStart);
    const size_t open = text.rfind("@[");
    if (open == std::string::npos || open < nameStart) {
        name = text.substr(nameStart);
        index = 0;
        return true;
    }
    name = text.substr(nameStart, open - nameStart);
    size_t close = text.find(']', open + 2);
    if (close == std::string::npos || close != text.size() - 1)
        return false;
    // An optional sign and the leading digits, as atoi reads them; clamped instead of overflowing.
    size_t i = open + 2;
    bool negative = false;
    if (i < close && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < close && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1LL + INT_MAX)
            value = 1LL + INT_MAX;
    }
    if (negative)
        value = -value;
    index = Int32(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
    return true;
}

std::string IncrementNameSuffix(const std::string& name, const std::string& suffix)
{
    size_t start = name.size();
    while (start > 0 && IsDigit(name[start - 1]))
        --start;
    if (start < name.size() && start > 0)
        return name.substr(0, start) + IncrementDecimal(name.substr(start));
    return name + suffix;
}

HostElement* FindNodeIf(HostElement* start, NodePredicate predicate, bool includeSiblings, bool startLast)
{
    if (!start)
        return nullptr;
    if (!startLast && predicate(start))
        return start;
    for (HostElement* child = start->GetDown(); child; child = child->GetNext())
        if (HostElement* hit = FindNodeIf(child, predicate, false, false))
            return hit;
    if (startLast && predicate(start))
        return start;
    if (includeSiblings)
        for (HostElement* e = start->GetNext(); e; e = e->GetNext())
            if (HostElement* hit = FindNodeIf(e, predicate, false, false))
                return hit;
    return nullptr;
}

HostElement* FindNodeOfType(HostElement* start, Int32 type)
{
    return FindNodeIf(start, [type](HostElement* e) { return e->IsInstanceOf(type); }, true, false);
}

HostElement* FindInList(HostElement* start, Int32 type)
{
    for (HostElement* e = start; e; e = e->GetPred())
        if (e->IsInstanceOf(type))
            return e;
    for (HostElement* e = start; e; e = e->GetNext())
        if (e->IsInstanceOf(type))
            return e;
    return nullptr;
}

void MakeNameUnique(HostElement* element, HostElement* first, bool includeSiblings)
{
    if (!element)
        return;
    std::string name = HostToStdString(element->GetName());
    if (first) {
        for (int round = 0; round < kMaxRenames; ++round) {
            const HostString candidate = StdToHostString(name);
            HostElement* holder = FindNodeIf(
                first, [&candidate](HostElement* e) { return CompareStrings(e->GetName(), candidate) == 0; },
                includeSiblings, false);
            if (!holder || holder == element)
                break;
            name = IncrementNameSuffix(name, ".1");
        }
    }
    element->SetName(StdToHostString(name));
}

void MakeNameUniqueAmongAll(HostElement* element, HostElement* first)
{
    if (!element)
        return;
    std::string name = HostToStdString(element->GetName());
    for (int round = 0; first && round < kMaxRenames; ++round) {
        const HostString candidate = StdToHostString(name);
        auto sameName = [element, &candidate](HostElement* e) {
            return e != element && CompareStrings(e->GetName(), candidate) == 0;
        };
        if (!FindNodeIf(first, sameName, true, false))
            break;
        name = IncrementNameSuffix(name, ".1");
    }
    element->SetName(StdToHostString(name));
}

bool MakeNameUniqueInSet(std::string& name, const std::set<std::string>& taken)
{
    for (int round = 0; round < kMaxRenames; ++round) {
        if (!taken.count(name))
            return true;
        name = IncrementNameSuffix(name, ".1");
    }
    return false;
}

Int32 TagIndexOf(const HostObject* object, const HostTag* tag, bool sameTypeOnly)
{
    if (!object || !tag)
        return -1;
    Int32 index = 0;
    for (HostTag* t = object->GetFirstTag(); t; t = t->GetNext()) {
        if (t == tag)
            return index;
        if (!sameTypeOnly || t->GetType() == tag->GetType())
            ++index;
    }
    return -1;
}

Int32 ChildIndexOf(const HostElement* parent, const HostElement* child, bool sameTypeOnly)
{
    if (!parent || !child)
        return -1;
    const HostObject* object = const_cast<HostElement*>(parent)->ToObject();
    const HostTag* tag = const_cast<HostElement*>(child)->ToTag();
    if (object && tag)
        return TagIndexOf(object, tag, sameTypeOnly);
    Int32 index = 0;
    for (const HostElement* e = parent->GetDown(); e; e = e->GetNext()) {
        if (e == child)
            return index;
        if (!sameTypeOnly || e->GetType() == child->GetType())
            ++index;
    }
    return -1;
}

bool GetPortConnection(HostGraphPort* port, HostGraphNode*& node, HostGraphPort*& connected)
{
    if (!port)
        return false;
    HostGraphNode* n = nullptr;
    HostGraphPort* p = nullptr;
    if (!port->GetConnection(n, p) || !n)
        return false;
    node = n;
    connected = p;
    return p != nullptr;
}

bool FollowPortConnection(HostGraphPort* port, HostGraphNode*& node, HostGraphPort*& connected)
{
    if (!port)
        return false;
    HostGraphNode* n = nullptr;
    HostGraphPort* p = nullptr;
    if (!port->GetConnection(n, p) || !n)
        return false;
    for (int depth = 0; depth < kMaxGroupDepth; ++depth) {
        if (!IsGroupNode(n)) {
            node = n;
            connected = p;
            return true;
        }
        // A group passes its port on to the port inside it.
        HostGraphNode* inner = nullptr;
        HostGraphPort* innerPort = nullptr;
        if (!p || !p->GetConnection(inner, innerPort) || !inner || !innerPort)
            return false;
        if (!IsGroupNode(inner)) {
            node = inner;
            connected = innerPort;
            return true;
        }
        if (!innerPort->GetConnection(n, p) || !n)
            return false;
    }
    return false;
}

bool GraphNodeHasConnections(const HostGraphNode* node)
{
    if (!node)
        return false;
    for (Int32 i = 0; i < node->GetInPortCount(); ++i) {
        HostGraphPort* port = node->GetInPort(i);
        if (port && port->GetConnectionCount() > 0)
            return true;
    }
    return false;
}

bool IsShaderNodePortFed(const HostGraphNode* node, const DescriptionId& id)
{
    if (!node || id.GetDepth() == 0 || !(node->IsInstanceOf(kGenericShaderNode) || node->IsInstanceOf(kOslShaderNode)))
        return false;
    HostGraphPort* port = node->GetInPortById(id[0].id);
    HostGraphNode* feeder = nullptr;
    HostGraphPort* feederPort = nullptr;
    return FollowPortConnection(port, feeder, feederPort) && feeder;
}
