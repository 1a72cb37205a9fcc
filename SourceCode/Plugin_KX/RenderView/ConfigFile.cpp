/*
 * Keeps a tree of named settings and reads and writes it as text with "[group.subgroup]" headers
 * and "name = value" lines. A group either owns a value or merely points at one registered by its
 * holder; reading sets a registered value in place and creates a text variant for an unknown name.
 * Values convert between text and numbers on demand, and a change marks the value and the groups
 * above it as modified. Each read or write uses a fresh Parser that gathers messages, which
 * ConfigFile hands to its sink in one call at the end.
 */
#include "RenderView/ConfigFile.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

namespace {

// Out-of-range text clamps to the kind's range instead of being undefined.
int32_t ParseInt(const std::string& text)
{
    // Parsing stops at the first character that does not fit: "12abc" gives 12, "abc" gives 0 and
    // "3000000000" gives 2147483647.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

double ParseDouble(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

float ToFloat(double v)
{
    // Not-a-number passes through, since the comparisons below could not clamp it. Infinities and
    // larger doubles become the largest float of their sign, so 1e39 ends as FLT_MAX.
    if (std::isnan(v))
        return float(v);
    return float(v < -double(FLT_MAX) ? -double(FLT_MAX) : v > double(FLT_MAX) ? double(FLT_MAX) : v);
}

int32_t ToInt(double v)
{
    // Not-a-number has no integer value and converting it is undefined, so it becomes 0. Other
    // values clamp to the range and lose their fraction towards zero: -2.7 gives -2.
    if (std::isnan(v))
        return 0;
    return int32_t(v <= double(INT32_MIN) ? double(INT32_MIN) : v >= double(INT32_MAX) ? double(INT32_MAX) : v);
}

template <class T>
std::string Format(T value, int precision)
{
    // Precision counts significant digits, not decimals: with 6, 0.1f prints as "0.1" and
    // 1234567.0f as "1.23457e+06".
    std::ostringstream out;
    out.precision(precision);
    out << value;
    return out.str();
}

bool IsIdentifier(const std::string& name)
{
    if (name.empty() || !(std::isalpha((unsigned char)name[0]) || name[0] == '_'))
        return false;
    for (char c : name) {
        if (!(std::isalnum((unsigned char)c) || c == '_'))
            return false;
    }
    return true;
}

// Components of letters, digits and "_", none empty, each with a letter and no digit before it.
bool IsGroupPath(const std::string& path)
{
    if (path.empty() || path.back() == '.')
        return false;
    size_t start = 0;
    // The last component sets start to size + 1, which ends the loop. For "a.b" start goes 0, 2,
    // 4. A trailing dot was refused above, as it would leave an empty component.
    while (start <= path.size()) {
        size_t end = path.find('.', start);
        if (end == std::string::npos)
            end = path.size();
        if (end == start)
            return false;
        bool letter = false;
        for (size_t i = start; i < end; ++i) {
            const unsigned char c = (unsigned char)path[i];
            if (std::isalpha(c))
                letter = true;
            else if (std::isdigit(c)) {
                if (!letter)
                    return false;
            } else if (c != '_')
                return false;
        }
        if (!letter)
            return false;
        start = end + 1;
    }
    return true;
}

// The reverse of the escapes in ReadValueLine; the two lists must stay in step. A line break has
// to be escaped because a value occupies exactly one line, and the backslash so that it is not
// taken for the start of an escape.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

class NullSink : public ConfigLogSink {
public:
    void Write(const std::string&) override {}
};

// Stands in for a null sink, so ConfigFile can call its sink without testing it.
NullSink g_nullSink;

// One read or write: the collected messages and the error state.
struct Parser {
    ConfigGroup* root;
    std::string log;
    bool abortOnError;
    bool error = false;
    bool aborted = false;
    // Counts input lines while reading and output lines while writing, for the prefix of each
    // message.
    int lineNumber = 0;

    void Message(const std::string& text) { log += "Line " + std::to_string(lineNumber) + ": " + text; }
    // Unlike Message, this makes the whole operation report failure. It does not stop anything
    // itself: with abortOnError it raises aborted, which the loops of Read and Write test.
    void Error(const std::string& text)
    {
        Message(text);
        error = true;
        if (abortOnError)
            aborted = true;
    }

    void ReadValueLine(ConfigGroup* group, const std::string& line)
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            Error("Expected '='");
            return;
        }
        // The first "=" divides the line, so further ones belong to the value: "a = b=c" sets a to
        // "b=c".
        std::string name = line.substr(0, eq);
        while (!name.empty() && std::isspace((unsigned char)name.back()))
            name.pop_back();
        if (!IsIdentifier(name)) {
            Error("Invalid identifier '" + name + "'");
            return;
        }
        size_t at = eq + 1;
        while (at < line.size() && std::isspace((unsigned char)line[at]))
            ++at;
        std::string value;
        for (; at < line.size(); ++at) {
            const char c = line[at];
            if (c != '\\') {
                value += c;
                continue;
            }
            if (at + 1 == line.size()) {
                // Only a message, not an error: the backslash is kept as text and the read can
                // still succeed.
                Message("Unterminated escape character in string");
                value += c;
                break;
            }
            const char next = line[++at];
            switch (next) {
            case 't': value += '\t'; break;
            case 'n': value += '\n'; break;
            case 'f': value += '\f'; break;
            case 'r': value += '\r'; break;
            case '\\': value += '\\'; break;
            default:
                // Counts as an error, yet both characters are kept and the value is still stored,
                // so "\q" stays as it was written.
                Error("Unknown escape character in string");
                value += c;
                value += next;
                break;
            }
        }
        // An existing value keeps its kind and converts the text itself; for a registered integer
        // "12" becomes 12. Adding the variant to the group first gives it a parent, which
        // SetString passes on to the value inside.
        ConfigValue* item = group->FindValue(name);
        if (!item)
            item = group->AddValue(name, std::make_unique<ConfigVariant>());
        item->SetString(value);
    }

    void Read(std::istream& in)
    {
        ConfigGroup* current = root;
        std::string line;
        while (!aborted && std::getline(in, line)) {
            ++lineNumber;
            // Also removes the carriage return of files with Windows line ends. Trailing blanks of
            // a value are lost here, whereas a tab written as "\t" survives because it is not yet
            // unescaped.
            while (!line.empty() && std::isspace((unsigned char)line.back()))
                line.pop_back();
            // A comment is recognised only by "#" in the first column; in "a = 1 # x" everything
            // after the blanks is the value.
            if (line.empty() || line[0] == '#')
                continue;
            if (line[0] == '[') {
                // Cleared before the header is checked, so that values after a bad header are
                // skipped instead of landing in the previous group.
                current = nullptr;
                if (line.back() != ']' || line.size() < 2) {
                    Error("Syntax error: missing ']'?");
                } else {
                    const std::string path = line.substr(1, line.size() - 2);
                    if (!IsGroupPath(path)) {
                        Error("Invalid group identifier '" + path + "'");
                    } else {
                        // Paths are absolute: "[a.b]" starts at the root whatever group came
                        // before, and creates a and b where they do not exist, even if no value
                        // follows.
                        current = root;
                        size_t start = 0;
                        while (start <= path.size()) {
                            size_t end = path.find('.', start);
                            if (end == std::string::npos)
                                end = path.size();
                            current = current->GetOrAddGroup(path.substr(start, end - start));
                            start = end + 1;
                        }
                    }
                }
                if (!current && !aborted)
                    Message("Ignoring all values until next valid group");
                continue;
            }
            if (current)
                ReadValueLine(current, line);
        }
        if (aborted)
            log += "Aborted reading configuration due to errors";
    }

    void Write(std::ostream& out, const ConfigGroup& group, const std::string& path)
    {
        const bool hasValues = !group.Values().empty();
        // The root has no header, and a group without values gets none: if a holds only the
        // subgroup b, just "[a.b]" appears.
        if (hasValues && !path.empty()) {
            out << "[" << path << "]\n";
            ++lineNumber;
            if (!out)
                Error("Error writing group " + path);
        }
        for (const auto& [name, entry] : group.Values()) {
            if (aborted)
                break;
            ++lineNumber;
            if (!IsIdentifier(name)) {
                Error("Invalid identifier '" + name + "'");
                // A bad name costs only this entry; the others are still written unless errors
                // abort.
                continue;
            }
            out << name << " = " << Escape(entry.item->GetString()) << "\n";
            if (!out)
                Error("Error writing value " + name);
        }
        if (hasValues && !aborted) {
            out << "\n";
            ++lineNumber;
            if (!out)
                Error("Error writing");
        }
        // Subgroups come after the group's own values. A value written after a subgroup's header
        // would be read back into that subgroup, and the root has no header to return to.
        for (const auto& [name, entry] : group.Groups()) {
            if (aborted)
                break;
            if (!IsIdentifier(name)) {
                Error("Invalid group name '" + name + "'");
                continue;
            }
            Write(out, static_cast<const ConfigGroup&>(*entry.item), path.empty() ? name : path + "." + name);
        }
    }
};

} // namespace

// Orders names without regard to case: "Width" and "width" are equivalent, as neither sorts before
// the other. Where one name is the start of the other, the shorter comes first.
bool ConfigNameLess::operator()(const std::string& a, const std::string& b) const
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower((unsigned char)a[i]);
        const int cb = std::tolower((unsigned char)b[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

void ConfigItem::SetModified()
{
    // An item already marked has passed the mark upwards before, so the climb can stop here.
    if (m_modified)
        return;
    m_modified = 1;
    if (m_parent)
        m_parent->SetModified();
}

// ---- values

ConfigValue::~ConfigValue()
{
    // A registered value leaves its group's map; an owned one is already out of it.
    if (m_registered && m_parent) {
        // Looks for the entry by address, and only one the group does not own, so another value
        // under the same name is never removed.
        for (auto it = m_parent->m_values.begin(); it != m_parent->m_values.end(); ++it) {
            if (it->second.item == this && !it->second.owned) {
                m_parent->m_values.erase(it);
                break;
            }
        }
    }
}

void ConfigValue::Register(ConfigGroup* group, const std::string& name)
{
    // A null group, a value that already has a parent or a name already taken leaves the value
    // unregistered without any report; it still works on its own.
    if (!group || m_parent || group->FindValue(name))
        return;
    // The null second member marks the entry as not owned: the group will not delete the value,
    // and the value's destructor takes the entry out.
    group->m_values[name] = ConfigGroup::Entry{this, nullptr};
    m_parent = group;
    m_registered = true;
}

std::string ConfigValue::GetString() const
{
    // Text of numeric values is built on first request and kept until a setter clears m_textValid.
    if (!m_textValid)
        UpdateText();
    return m_text;
}

ConfigString::ConfigString(ConfigGroup* group, const std::string& name)
{
    // Here the text is the value itself, so it is valid from the start and never has to be derived
    // from a number.
    m_textValid = 1;
    Register(group, name);
}

int32_t ConfigString::GetInt() const
{
    return ParseInt(m_text);
}

float ConfigString::GetFloat() const
{
    return ToFloat(ParseDouble(m_text));
}

double ConfigString::GetDouble() const
{
    return ParseDouble(m_text);
}

void ConfigString::SetString(const std::string& text)
{
    // Setting the same text again leaves the modified mark alone, so rereading an unchanged file
    // does not count as a change.
    if (text == m_text && m_textValid)
        return;
    m_text = text;
    m_textValid = 1;
    SetModified();
}

void ConfigString::SetDouble(double value)
{
    // Twelve significant digits here and six for floats, as in the UpdateText of the numeric
    // kinds, so a number gives the same text in either.
    SetString(Format(value, 12));
}

void ConfigString::SetFloat(float value)
{
    SetString(Format(value, 6));
}

void ConfigString::SetInt(int32_t value)
{
    SetString(std::to_string(value));
}

ConfigInt::ConfigInt(ConfigGroup* group, const std::string& name, int32_t value) : m_value(value)
{
    Register(group, name);
}

void ConfigInt::SetString(const std::string& text)
{
    SetInt(ParseInt(text));
}

void ConfigInt::SetDouble(double value)
{
    SetInt(ToInt(value));
}

void ConfigInt::SetFloat(float value)
{
    SetInt(ToInt(double(value)));
}

void ConfigInt::SetInt(int32_t value)
{
    // Compares numbers, not text: "007" set over 7 changes nothing and sets no mark.
    if (value == m_value)
        return;
    m_value = value;
    // The stored text now belongs to the old number; GetString rebuilds it when next asked.
    m_textValid = 0;
    SetModified();
}

void ConfigInt::UpdateText() const
{
    m_text = std::to_string(m_value);
    m_textValid = 1;
}

ConfigFloat::ConfigFloat(ConfigGroup* group, const std::string& name, float value) : m_value(value)
{
    Register(group, name);
}

int32_t ConfigFloat::GetInt() const
{
    return ToInt(double(m_value));
}

void ConfigFloat::SetString(const std::string& text)
{
    SetFloat(ToFloat(ParseDouble(text)));
}

void ConfigFloat::SetDouble(double value)
{
    SetFloat(ToFloat(value));
}

void ConfigFloat::SetFloat(float value)
{
    // A not-a-number never equals the stored value.
    if (value == m_value)
        return;
    // Reached by not-a-number each time, so setting it marks the value modified even when it
    // already holds one.
    m_value = value;
    m_textValid = 0;
    SetModified();
}

void ConfigFloat::UpdateText() const
{
    m_text = Format(m_value, 6);
    m_textValid = 1;
}

ConfigDouble::ConfigDouble(ConfigGroup* group, const std::string& name, double value) : m_value(value)
{
    Register(group, name);
}

int32_t ConfigDouble::GetInt() const
{
    return ToInt(m_value);
}

float ConfigDouble::GetFloat() const
{
    return ToFloat(m_value);
}

void ConfigDouble::SetString(const std::string& text)
{
    SetDouble(ParseDouble(text));
}

void ConfigDouble::SetDouble(double value)
{
    if (value == m_value)
        return;
    // As in the other numeric kinds, the number, the stale text and the mark change together, and
    // only when the number differs.
    m_value = value;
    m_textValid = 0;
    SetModified();
}

void ConfigDouble::UpdateText() const
{
    m_text = Format(m_value, 12);
    m_textValid = 1;
}

ConfigVariant::~ConfigVariant()
{
    // The variant owns the value it created; before the first set this is null, which delete
    // accepts.
    delete m_value;
}

void ConfigVariant::ClearModified()
{
    if (m_value)
        m_value->ClearModified();
}

void ConfigVariant::SetModified()
{
    // The mark is kept by the value inside, whose parent is the group, so it climbs from there. An
    // empty variant has nothing to mark.
    if (m_value)
        m_value->SetModified();
}

void ConfigVariant::SetString(const std::string& text)
{
    // The first setter called decides the kind, and later ones convert to it: after SetInt(3),
    // SetString("2.7") stores 2. Values first seen in a file therefore hold text.
    if (!m_value) {
        m_value = new ConfigString();
        m_value->SetParent(m_parent);
    }
    m_value->SetString(text);
}

void ConfigVariant::SetDouble(double value)
{
    if (!m_value) {
        m_value = new ConfigDouble(value);
        // The parent must be set before SetModified, or the mark would not reach the group. The
        // explicit mark is needed because the number came in through the constructor, not through
        // a setter that compares.
        m_value->SetParent(m_parent);
        m_value->SetModified();
        return;
    }
    m_value->SetDouble(value);
}

void ConfigVariant::SetFloat(float value)
{
    if (!m_value) {
        m_value = new ConfigFloat(value);
        m_value->SetParent(m_parent);
        m_value->SetModified();
        return;
    }
    m_value->SetFloat(value);
}

void ConfigVariant::SetInt(int32_t value)
{
    if (!m_value) {
        m_value = new ConfigInt(value);
        m_value->SetParent(m_parent);
        m_value->SetModified();
        return;
    }
    m_value->SetInt(value);
}

// ---- groups

ConfigGroup::~ConfigGroup()
{
    // Registered values outlive the group: they forget it. Owned items go with the maps.
    Map values = std::move(m_values);
    // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly.
    m_values.clear();
    for (auto& [name, entry] : values) {
        if (!entry.owned)
            entry.item->SetParent(nullptr);
    }
}

void ConfigGroup::ClearModified()
{
    // Clears downwards only: groups above keep their mark.
    for (auto& [name, entry] : m_values)
        entry.item->ClearModified();
    for (auto& [name, entry] : m_groups)
        entry.item->ClearModified();
    m_modified = 0;
}

ConfigValue* ConfigGroup::FindValue(const std::string& name) const
{
    const auto it = m_values.find(name);
    // The cast holds because Register and AddValue put nothing but ConfigValue objects into this
    // map.
    return it == m_values.end() ? nullptr : static_cast<ConfigValue*>(it->second.item);
}

ConfigGroup* ConfigGroup::FindGroup(const std::string& name) const
{
    const auto it = m_groups.find(name);
    return it == m_groups.end() ? nullptr : static_cast<ConfigGroup*>(it->second.item);
}

ConfigGroup* ConfigGroup::GetOrAddGroup(const std::string& name)
{
    if (ConfigGroup* group = FindGroup(name))
        return group;
    // The group owns the child through the shared pointer; the returned pointer is valid only as
    // long as this group keeps it. Creating a child sets no modified mark.
    auto group = std::make_shared<ConfigGroup>();
    group->SetParent(this);
    m_groups[name] = Entry{group.get(), group};
    return group.get();
}

ConfigValue* ConfigGroup::AddValue(const std::string& name, std::unique_ptr<ConfigValue> value)
{
    // Takes over the value and replaces one of the same name. A replaced owned value is normally
    // destroyed here, so pointers to it from FindValue must not be used afterwards.
    value->SetParent(this);
    std::shared_ptr<ConfigItem> owned(value.release());
    ConfigValue* item = static_cast<ConfigValue*>(owned.get());
    const auto it = m_values.find(name);
    if (it != m_values.end()) {
        // A registered value that is replaced forgets the group.
        if (!it->second.owned)
            it->second.item->SetParent(nullptr);
        it->second = Entry{item, owned};
    } else {
        m_values[name] = Entry{item, owned};
    }
    return item;
}

// ---- file

ConfigFile::ConfigFile(ConfigGroup* root) : m_root(root), m_sink(&g_nullSink) {}

ConfigFile::ConfigFile(ConfigGroup* root, ConfigLogSink* sink) : m_root(root), m_sink(sink ? sink : &g_nullSink) {}

// This sink is created here and therefore deleted here; one passed in by pointer stays the
// caller's and must outlive the ConfigFile.
ConfigFile::ConfigFile(ConfigGroup* root, ConfigCallbackSink::Callback callback, void* userData)
    : m_root(root), m_sink(new ConfigCallbackSink(callback, userData)), m_ownsSink(1)
{
}

ConfigFile::ConfigFile(const ConfigFile& other)
    : m_root(other.m_root), m_sink(other.m_sink), m_abortOnError(other.m_abortOnError), m_ownsSink(other.m_ownsSink)
{
    // An owned sink is cloned so that each copy deletes its own; a caller's sink is shared between
    // the copies.
    if (m_ownsSink)
        m_sink = new ConfigCallbackSink(*static_cast<ConfigCallbackSink*>(other.m_sink));
}

ConfigFile& ConfigFile::operator=(const ConfigFile& other)
{
    // Without this test, self-assignment would delete the owned sink and then copy from it.
    if (this == &other)
        return *this;
    if (m_ownsSink)
        delete m_sink;
    m_root = other.m_root;
    m_abortOnError = other.m_abortOnError;
    m_ownsSink = other.m_ownsSink;
    m_sink = m_ownsSink ? new ConfigCallbackSink(*static_cast<ConfigCallbackSink*>(other.m_sink)) : other.m_sink;
    return *this;
}

ConfigFile::~ConfigFile()
{
    if (m_ownsSink)
        delete m_sink;
}

bool ConfigFile::Read(std::istream& in)
{
    // The root is changed line by line, so after a failed or aborted read the values accepted so
    // far stay in place.
    Parser parser{m_root, {}, m_abortOnError != 0};
    parser.Read(in);
    if (!parser.log.empty())
        m_sink->Write(parser.log);
    return !parser.error;
}

bool ConfigFile::Write(std::ostream& out)
{
    Parser parser{m_root, {}, m_abortOnError != 0};
    parser.Write(out, *m_root, std::string());
    // Appended here rather than in Parser::Write, which calls itself for each subgroup and would
    // repeat it at every level.
    if (parser.aborted)
        parser.log += "Aborted writing configuration due to errors";
    if (!parser.log.empty())
        m_sink->Write(parser.log);
    return !parser.error;
}
