// Render options and their catalogue ("Data/RenderOptions.xml" below the core data path).
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "state.h"
#include "win/winport.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

namespace lwcore {

// Reads a catalogue of typed options from XML and builds option sets on it, each holding one value
// per catalogue entry. A lookup turns a name into a position in the catalogue, and that same
// position selects the value in the set, so the two lists must keep the same order and length. The
// parsed catalogue is cached per core data path and shared by the sets built from it, while a
// separate global copy holds the options the renderer currently uses. The free functions at the
// end read that copy, or a set of defaults when there is none. One mutex guards the catalogue
// cache and another the current options, the recorded errors and the remaining renderer settings.
struct OptionValue {
    // Only the member that matches the type in the OptionSpec carries the value; the others keep
    // their initial state.
    bool b = false;
    uint32_t u = 0;
    int32_t i = 0;
    float f = 0.0f;
    LWVector3 v;
    std::string s;
};

// One catalogue entry. An enum is stored as a string option with isEnum set, and entries is filled
// only for enums. min and max count only when hasRange is true.
struct OptionSpec {
    std::string name;
    LWRenderOptionType type = LW_RENDEROPTIONTYPE_UNKNOWN;
    bool isEnum = false;
    std::vector<std::string> entries;
    OptionValue def;
    bool hasRange = false;
    double min = 0.0, max = 0.0;
};

// Once parsed, the catalogue is handed out only as a pointer to const, so positions in specs stay
// fixed for as long as a set refers to them.
struct OptionCatalogue {
    std::vector<OptionSpec> specs;
    std::map<std::string, size_t> index;

    // On success, at receives the position in specs, which callers also use to index their values.
    // For a null or unknown name the result is null and at is left as it was.
    const OptionSpec* Find(const char* name, size_t& at) const
    {
        if (!name)
            return nullptr;
        auto it = index.find(name);
        if (it == index.end())
            return nullptr;
        at = it->second;
        return &specs[at];
    }
};

} // namespace lwcore

using lwcore::OptionCatalogue;
using lwcore::OptionSpec;
using lwcore::OptionValue;

namespace {

constexpr const char* kCatalogueFile = "/Data/RenderOptions.xml";

// Some functions below take this mutex while already holding g_stateMutex. Taking the two in the
// opposite order could deadlock.
std::mutex g_catalogueMutex;
std::string g_cataloguePath; // the core data path the cached catalogue was read for
// Shared ownership lets existing option sets keep the catalogue they were built on after the cache
// moves to another one.
std::shared_ptr<const OptionCatalogue> g_catalogue;

// Guards the variables from here down to g_currentOptionsSets.
std::mutex g_stateMutex;
std::vector<std::string> g_optionErrors;
bool g_canUseRT = false;
LWTestOCIOState g_ocio;
std::unique_ptr<LWRenderOptions> g_currentOptions;
// Counts calls that set the current options, including those that clear them with null.
int g_currentOptionsSets = 0;

// Logs the message before taking the lock, then keeps it for LWTest_OptionErrors until the list is
// cleared or the options are reset.
void RecordError(const std::string& text)
{
    LW_Log(LW_LOG_ERROR, "Render options: %s", text.c_str());
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_optionErrors.push_back(text);
}

bool ParseType(const std::string& text, OptionSpec& spec)
{
    static const std::map<std::string, LWRenderOptionType> types = {
        {"bool", LW_RENDEROPTIONTYPE_BOOL},     {"uint", LW_RENDEROPTIONTYPE_UINT},
        {"int", LW_RENDEROPTIONTYPE_INT},       {"float", LW_RENDEROPTIONTYPE_FLOAT},
        {"vector", LW_RENDEROPTIONTYPE_VECTOR3}, {"string", LW_RENDEROPTIONTYPE_STRING},
        {"enum", LW_RENDEROPTIONTYPE_STRING},
    };
    auto it = types.find(text);
    if (it == types.end())
        return false;
    spec.type = it->second;
    // "enum" and "string" map to the same type, so this flag is what later switches on the checks
    // against the entry list.
    spec.isEnum = text == "enum";
    return true;
}

// Accepts the text only if strtod consumes it to the end: "1.5" passes, "1.5x" and "1.5 " do not.
// out may be overwritten even when the result is false.
bool ParseNumber(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The finite test also rejects "inf", "nan" and numbers such as "1e400" that overflow a
    // double.
    return end && *end == 0 && std::isfinite(out);
}

bool InRange(const OptionSpec& spec, double value)
{
    return !spec.hasRange || (value >= spec.min && value <= spec.max);
}

// Reads the default text into the spec; false when it does not fit the type or range.
bool ParseDefault(const std::string& text, OptionSpec& spec)
{
    double d = 0.0;
    switch (spec.type) {
    case LW_RENDEROPTIONTYPE_BOOL:
        if (text != "true" && text != "false")
            return false;
        spec.def.b = text == "true";
        return true;
    case LW_RENDEROPTIONTYPE_UINT:
        // The limits come before the cast because converting an out-of-range double to an integer
        // is undefined. "2.5" fails the floor test, "-1" the lower limit and "4294967296" the
        // upper one.
        if (!ParseNumber(text, d) || d < 0 || d > 4294967295.0 || d != std::floor(d) || !InRange(spec, d))
            return false;
        spec.def.u = uint32_t(d);
        return true;
    case LW_RENDEROPTIONTYPE_INT:
        if (!ParseNumber(text, d) || d < -2147483648.0 || d > 2147483647.0 || d != std::floor(d) || !InRange(spec, d))
            return false;
        spec.def.i = int32_t(d);
        return true;
    case LW_RENDEROPTIONTYPE_FLOAT:
        if (!ParseNumber(text, d) || !InRange(spec, d))
            return false;
        spec.def.f = float(d);
        return true;
    case LW_RENDEROPTIONTYPE_VECTOR3: {
        std::istringstream in(text);
        float x = 0, y = 0, z = 0;
        // Needs three numbers with nothing but white space after them: "1 2 3" passes, while "1 2"
        // and "1 2 3 4" fail.
        if (!(in >> x >> y >> z) || !(in >> std::ws).eof())
            return false;
        spec.def.v = LWVector3{x, y, z};
        return true;
    }
    case LW_RENDEROPTIONTYPE_STRING:
        // Relies on entries being filled already, so the entry list has to be parsed before the
        // default.
        if (spec.isEnum && std::find(spec.entries.begin(), spec.entries.end(), text) == spec.entries.end())
            return false;
        spec.def.s = text;
        return true;
    default:
        return false;
    }
}

// Splits at commas without trimming: "a, b" gives "a" and " b". An empty piece in the middle is
// kept, a single trailing comma adds nothing, and an empty text gives an empty list.
std::vector<std::string> SplitEntries(const std::string& text)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ','))
        out.push_back(item);
    return out;
}

// The whole file or nothing: one bad line makes the catalogue unusable.
std::shared_ptr<const OptionCatalogue> ParseCatalogue(const std::string& file, std::string& error)
{
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_file(file.c_str());
    if (!parsed) {
        error = "cannot read '" + file + "': " + parsed.description();
        return nullptr;
    }
    pugi::xml_node root = doc.child("renderoptions");
    if (!root) {
        error = "'" + file + "' holds no <renderoptions>";
        return nullptr;
    }
    auto cat = std::make_shared<OptionCatalogue>();
    for (pugi::xml_node n : root.children("option")) {
        OptionSpec spec;
        spec.name = n.attribute("name").as_string();
        // Built before the checks so that even an option without a name can be found in the file
        // by its offset.
        std::string where = "option '" + spec.name + "' (offset " + std::to_string(n.offset_debug()) + ")";
        if (spec.name.empty()) {
            error = where + ": no name";
            return nullptr;
        }
        // The index holds one position per name, so a second entry would make the first
        // unreachable by name.
        if (cat->index.count(spec.name)) {
            error = where + ": listed twice";
            return nullptr;
        }
        if (!ParseType(n.attribute("type").as_string(), spec)) {
            error = where + ": unknown type";
            return nullptr;
        }
        if (spec.isEnum) {
            spec.entries = SplitEntries(n.attribute("entries").as_string());
            // Refusing empty entries means that an empty text can never be a valid enum value,
            // which SetString and Validate rely on.
            if (spec.entries.empty() || std::find(spec.entries.begin(), spec.entries.end(), "") != spec.entries.end()) {
                error = where + ": bad entry list";
                return nullptr;
            }
        }
        // Either bound may be given alone. The missing side stays infinite, so min="5" without max
        // accepts everything from 5 upwards.
        pugi::xml_attribute minA = n.attribute("min"), maxA = n.attribute("max");
        if (minA || maxA) {
            bool numeric = spec.type == LW_RENDEROPTIONTYPE_UINT || spec.type == LW_RENDEROPTIONTYPE_INT ||
                           spec.type == LW_RENDEROPTIONTYPE_FLOAT;
            spec.min = -std::numeric_limits<double>::infinity();
            spec.max = std::numeric_limits<double>::infinity();
            // Ranges are allowed on uint, int and float only. Rejecting min > max here also keeps
            // the precondition of std::clamp in Clamp.
            if (!numeric || (minA && !ParseNumber(minA.as_string(), spec.min)) ||
                (maxA && !ParseNumber(maxA.as_string(), spec.max)) || spec.min > spec.max) {
                error = where + ": bad range";
                return nullptr;
            }
            spec.hasRange = true;
        }
        // Comes after the type, entries and range, since all three are used to judge the default.
        // A missing attribute reads as an empty text, which only a plain string option accepts.
        if (!ParseDefault(n.attribute("default").as_string(), spec)) {
            error = where + ": bad default";
            return nullptr;
        }
        // The size before the push is the position the spec is about to take. The name must also
        // be used before the spec is moved from.
        cat->index[spec.name] = cat->specs.size();
        cat->specs.push_back(std::move(spec));
    }
    return cat;
}

// Returns the cached catalogue while the core data path stays the same, otherwise reads the file
// again. An edited file under an unchanged path is picked up only after ResetOptions. The result
// is null when the path is empty or the file is rejected.
std::shared_ptr<const OptionCatalogue> GetCatalogue()
{
    std::string path = LW_Renderer_GetCoreDataPath().str();
    std::lock_guard<std::mutex> lock(g_catalogueMutex);
    // A failed read leaves g_catalogue null, so the path alone is no cache hit and the next call
    // tries again.
    if (g_catalogue && path == g_cataloguePath)
        return g_catalogue;
    // Drops only the reference held by the cache, before the new read, so a failure cannot leave
    // the catalogue of the old path in place.
    g_catalogue.reset();
    g_cataloguePath = path;
    if (path.empty()) {
        LW_Log(LW_LOG_ERROR, "Render options: no core data path");
        return nullptr;
    }
    std::string error;
    g_catalogue = ParseCatalogue(win::NativeFsPath(path + kCatalogueFile), error);
    if (!g_catalogue)
        LW_Log(LW_LOG_ERROR, "Render options: %s", error.c_str());
    return g_catalogue;
}

const char* TypeName(LWRenderOptionType t)
{
    switch (t) {
    case LW_RENDEROPTIONTYPE_BOOL: return "bool";
    case LW_RENDEROPTIONTYPE_UINT: return "uint";
    case LW_RENDEROPTIONTYPE_INT: return "int";
    case LW_RENDEROPTIONTYPE_FLOAT: return "float";
    case LW_RENDEROPTIONTYPE_VECTOR3: return "vector";
    case LW_RENDEROPTIONTYPE_STRING: return "string";
    default: return "unknown";
    }
}

// Works in double, which holds every 32-bit signed and unsigned integer exactly, so one function
// serves all three numeric types.
double Clamp(const OptionSpec& spec, double value)
{
    return spec.hasRange ? std::clamp(value, spec.min, spec.max) : value;
}

} // namespace

namespace lwcore {

// Returns the global state to its starting point. Option sets held by callers are untouched and
// keep their own catalogue. The inner block releases the catalogue mutex before the state mutex is
// taken, so the two are not nested here.
void ResetOptions()
{
    {
        std::lock_guard<std::mutex> lock(g_catalogueMutex);
        g_catalogue.reset();
        g_cataloguePath.clear();
    }
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_optionErrors.clear();
    g_canUseRT = false;
    g_ocio = LWTestOCIOState();
    g_currentOptions.reset();
    g_currentOptionsSets = 0;
}

} // namespace lwcore

// The catalogue must not be null, as it is dereferenced at once to fill the values.
LWRenderOptions::LWRenderOptions(std::shared_ptr<const OptionCatalogue> catalogue) : m_catalogue(std::move(catalogue))
{
    ResetAllToDefaults();
}

LWRenderOptions::~LWRenderOptions() = default;

// Shared lookup of the typed getters and setters. The type must match exactly, with no conversion:
// GetInt on a uint option records an error and gives null. operation serves only as text for that
// error.
OptionValue* LWRenderOptions::Find(const char* name, LWRenderOptionType type, const char* operation) const
{
    size_t at = 0;
    const OptionSpec* spec = m_catalogue->Find(name, at);
    if (!spec) {
        // Building a std::string from a null pointer is undefined, hence the substitute text.
        RecordError(std::string(operation) + " '" + (name ? name : "(null)") + "': unknown option");
        return nullptr;
    }
    if (spec->type != type) {
        RecordError(std::string(operation) + " '" + spec->name + "': option is " + TypeName(spec->type) + ", not " +
                    TypeName(type));
        return nullptr;
    }
    // The cast lets const getters and non-const setters share this lookup. The pointer goes into
    // m_values, so it must not be kept across a reset or a copy into this set.
    return const_cast<OptionValue*>(&m_values[at]);
}

// Goes to the catalogue directly, so asking about an unknown name records no error, unlike the
// typed getters.
bool LWRenderOptions::Exists(const char* name) const
{
    size_t at = 0;
    return m_catalogue->Find(name, at) != nullptr;
}

LWRenderOptionType LWRenderOptions::GetType(const char* name) const
{
    size_t at = 0;
    const OptionSpec* spec = m_catalogue->Find(name, at);
    return spec ? spec->type : LW_RENDEROPTIONTYPE_UNKNOWN;
}

bool LWRenderOptions::IsEnum(const char* name) const
{
    size_t at = 0;
    const OptionSpec* spec = m_catalogue->Find(name, at);
    return spec && spec->isEnum;
}

// Gives 0 both for unknown names and for options that are not enums, because their entry list
// stays empty.
unsigned LWRenderOptions::GetNumEntriesForEnum(const char* name) const
{
    size_t at = 0;
    const OptionSpec* spec = m_catalogue->Find(name, at);
    return spec ? unsigned(spec->entries.size()) : 0;
}

// An index past the end gives an empty string, which cannot be mistaken for an entry since the
// catalogue refuses empty ones.
LWString LWRenderOptions::GetEntryForEnum(const char* name, unsigned index) const
{
    size_t at = 0;
    const OptionSpec* spec = m_catalogue->Find(name, at);
    if (!spec || index >= spec->entries.size())
        return LWString();
    return LWString(spec->entries[index]);
}

// This and the other typed getters return a fallback when the lookup fails. The caller cannot tell
// it from a stored value; only the recorded error shows the difference.
bool LWRenderOptions::GetBool(const char* name) const
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_BOOL, "GetBool");
    return v ? v->b : false;
}

unsigned LWRenderOptions::GetUInt(const char* name) const
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_UINT, "GetUInt");
    return v ? v->u : 0;
}

int LWRenderOptions::GetInt(const char* name) const
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_INT, "GetInt");
    return v ? v->i : 0;
}

float LWRenderOptions::GetFloat(const char* name) const
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_FLOAT, "GetFloat");
    return v ? v->f : 0.0f;
}

LWVector3 LWRenderOptions::GetVector3(const char* name) const
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_VECTOR3, "GetVector3");
    return v ? v->v : LWVector3();
}

LWString LWRenderOptions::GetString(const char* name) const
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_STRING, "GetString");
    return v ? LWString(v->s) : LWString();
}

// On a failed lookup the setters change nothing beyond recording the error.
void LWRenderOptions::SetBool(const char* name, bool value)
{
    if (OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_BOOL, "SetBool"))
        v->b = value;
}

// The numeric setters store the value without looking at the range; only Validate brings it back
// inside.
void LWRenderOptions::SetUInt(const char* name, unsigned value)
{
    if (OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_UINT, "SetUInt"))
        v->u = value;
}

void LWRenderOptions::SetInt(const char* name, int value)
{
    if (OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_INT, "SetInt"))
        v->i = value;
}

void LWRenderOptions::SetFloat(const char* name, float value)
{
    if (OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_FLOAT, "SetFloat"))
        v->f = value;
}

void LWRenderOptions::SetVector3(const char* name, const LWVector3& value)
{
    if (OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_VECTOR3, "SetVector3"))
        v->v = value;
}

// Unlike the numeric setters, this one checks at once: a text missing from an enum's entries is
// recorded as an error and the old value stays. Null counts as an empty string, which plain string
// options accept and enums reject.
void LWRenderOptions::SetString(const char* name, const char* value)
{
    OptionValue* v = Find(name, LW_RENDEROPTIONTYPE_STRING, "SetString");
    if (!v)
        return;
    std::string text = value ? value : "";
    size_t at = 0;
    // Find returned only the value, so the spec is looked up again for its entries. The first
    // lookup succeeded with the same name, so this one cannot give null.
    const OptionSpec* spec = m_catalogue->Find(name, at);
    if (spec->isEnum && std::find(spec->entries.begin(), spec->entries.end(), text) == spec->entries.end()) {
        RecordError("SetString '" + spec->name + "': '" + text + "' is no entry");
        return;
    }
    v->s = std::move(text);
}

namespace {
// Never grows the list, so the count has to be set before the names. With a count of 2, index 2 is
// already an error.
void SetListEntry(std::vector<std::string>& list, unsigned index, const char* name, const char* operation)
{
    if (index >= list.size()) {
        RecordError(std::string(operation) + ": index " + std::to_string(index) + " of " +
                    std::to_string(list.size()));
        return;
    }
    list[index] = name ? name : "";
}

LWString GetListEntry(const std::vector<std::string>& list, unsigned index)
{
    return index < list.size() ? LWString(list[index]) : LWString();
}

// Frames load at most this many neighbouring files.
constexpr unsigned kMaxAdditionalFiles = 1024;

// Too large a count is recorded as an error but still applied at the limit: 2000 gives 1024
// entries. assign replaces the contents, so names set earlier are lost even if the count is
// unchanged.
void ResizeList(std::vector<std::string>& list, unsigned count, const char* operation)
{
    if (count > kMaxAdditionalFiles) {
        RecordError(std::string(operation) + ": " + std::to_string(count) + " files is too many");
        count = kMaxAdditionalFiles;
    }
    list.assign(count, std::string());
}
} // namespace

void LWRenderOptions::SetNumIrradiancePointCloudAdditionalFilenames(unsigned count)
{
    ResizeList(m_pointCloudFiles, count, "SetNumIrradiancePointCloudAdditionalFilenames");
}

void LWRenderOptions::SetIrradiancePointCloudAdditionalFilename(unsigned index, const char* name)
{
    SetListEntry(m_pointCloudFiles, index, name, "SetIrradiancePointCloudAdditionalFilename");
}

unsigned LWRenderOptions::GetNumIrradiancePointCloudAdditionalFilenames() const
{
    return unsigned(m_pointCloudFiles.size());
}

LWString LWRenderOptions::GetIrradiancePointCloudAdditionalFilename(unsigned index) const
{
    return GetListEntry(m_pointCloudFiles, index);
}

void LWRenderOptions::SetNumIrradianceCacheAdditionalFilenames(unsigned count)
{
    ResizeList(m_cacheFiles, count, "SetNumIrradianceCacheAdditionalFilenames");
}

void LWRenderOptions::SetIrradianceCacheAdditionalFilename(unsigned index, const char* name)
{
    SetListEntry(m_cacheFiles, index, name, "SetIrradianceCacheAdditionalFilename");
}

unsigned LWRenderOptions::GetNumIrradianceCacheAdditionalFilenames() const
{
    return unsigned(m_cacheFiles.size());
}

LWString LWRenderOptions::GetIrradianceCacheAdditionalFilename(unsigned index) const
{
    return GetListEntry(m_cacheFiles, index);
}

// Copies values and both file lists but keeps this set's own catalogue.
void LWRenderOptions::CopyFrom(const LWRenderOptions& other)
{
    if (&other == this)
        return;
    // With the same catalogue object the positions agree, so the whole value list can be copied at
    // once.
    if (other.m_catalogue == m_catalogue) {
        m_values = other.m_values;
    } else {
        // Sets made from two catalogue readings share the options both know.
        for (size_t i = 0; i < m_catalogue->specs.size(); ++i) {
            size_t at = 0;
            const OptionSpec* theirs = other.m_catalogue->Find(m_catalogue->specs[i].name.c_str(), at);
            // The same option may sit at position 3 here and 5 in the other set, hence the two
            // indices. Options that are missing there or have another type keep their present
            // value. Ranges and entry lists are not compared, so a copied value may need Validate.
            if (theirs && theirs->type == m_catalogue->specs[i].type)
                m_values[i] = other.m_values[at];
        }
    }
    m_pointCloudFiles = other.m_pointCloudFiles;
    m_cacheFiles = other.m_cacheFiles;
}

// Pushes the defaults in catalogue order, which sets up the pairing of m_values[i] with specs[i]
// that the lookups depend on. Both file lists end up empty.
void LWRenderOptions::ResetAllToDefaults()
{
    m_values.clear();
    for (const OptionSpec& spec : m_catalogue->specs)
        m_values.push_back(spec.def);
    m_pointCloudFiles.clear();
    m_cacheFiles.clear();
}

// Repairs values in place and records no errors. Numbers are moved to the nearest bound, while
// vectors and enum texts that do not qualify return to their default.
void LWRenderOptions::Validate()
{
    for (size_t i = 0; i < m_values.size(); ++i) {
        const OptionSpec& spec = m_catalogue->specs[i];
        OptionValue& v = m_values[i];
        switch (spec.type) {
        // With a maximum of 64, a stored 100 becomes 64. The catalogue's default had to fit both
        // the type and the range, so a bound applied here fits the integer type too.
        case LW_RENDEROPTIONTYPE_UINT: v.u = uint32_t(Clamp(spec, v.u)); break;
        case LW_RENDEROPTIONTYPE_INT: v.i = int32_t(Clamp(spec, v.i)); break;
        // Tested before clamping because NaN fails every comparison and would pass through
        // std::clamp. Infinity therefore also becomes the default, not the nearest bound.
        case LW_RENDEROPTIONTYPE_FLOAT: v.f = std::isfinite(v.f) ? float(Clamp(spec, v.f)) : spec.def.f; break;
        case LW_RENDEROPTIONTYPE_VECTOR3:
            if (!std::isfinite(v.v.x) || !std::isfinite(v.v.y) || !std::isfinite(v.v.z))
                v.v = spec.def.v;
            break;
        case LW_RENDEROPTIONTYPE_STRING:
            if (spec.isEnum && std::find(spec.entries.begin(), spec.entries.end(), v.s) == spec.entries.end())
                v.s = spec.def.s;
            break;
        default: break;
        }
    }
}

// Gives a set filled with defaults that the caller owns, or null when no catalogue can be read.
LWRenderOptions* LW_RenderOption_New()
{
    std::shared_ptr<const OptionCatalogue> catalogue = GetCatalogue();
    if (!catalogue)
        return nullptr;
    return new LWRenderOptions(std::move(catalogue));
}

void LW_RenderOption_Delete(LWRenderOptions* options)
{
    delete options;
}

// Stores a private copy, so later edits to the caller's object have no effect until it is set
// again. Null clears the current options, after which reads fall back to the defaults.
void LW_RenderOption_SetCurrentFromObject(const LWRenderOptions* options)
{
    std::unique_ptr<LWRenderOptions> copy;
    if (options) {
        // The copy is built before the lock is taken, which keeps a possible read of the catalogue
        // file out of the locked section.
        copy.reset(LW_RenderOption_New());
        if (copy)
            copy->CopyFrom(*options);
    }
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_currentOptions = std::move(copy);
    ++g_currentOptionsSets;
}

// Returns false and leaves the target alone when it is null or no options are current. Otherwise
// the CopyFrom rules apply if the two catalogues differ.
bool LW_RenderOption_GetCurrentIntoObject(LWRenderOptions* options)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (!options || !g_currentOptions)
        return false;
    options->CopyFrom(*g_currentOptions);
    return true;
}

std::unique_ptr<LWRenderOptions> lwcore::CopyCurrentRenderOptions()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (!g_currentOptions)
        return nullptr;
    // Runs under g_stateMutex and may take the catalogue mutex inside, which sets the lock order.
    // The current options cannot be replaced before the copy is complete.
    std::unique_ptr<LWRenderOptions> copy(LW_RenderOption_New());
    if (copy)
        copy->CopyFrom(*g_currentOptions);
    return copy;
}

// The copy belongs to the caller, who has to delete it. Null means that no options are current or
// that no catalogue could be read.
LWRenderOptions* LWTest_CurrentRenderOptions()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (!g_currentOptions)
        return nullptr;
    LWRenderOptions* copy = LW_RenderOption_New();
    if (copy)
        copy->CopyFrom(*g_currentOptions);
    return copy;
}

int LWTest_CurrentRenderOptionsSetCount()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_currentOptionsSets;
}

unsigned LW_RenderOption_GetNumAvailableOptions()
{
    std::shared_ptr<const OptionCatalogue> catalogue = GetCatalogue();
    return catalogue ? unsigned(catalogue->specs.size()) : 0;
}

// Indices follow the order of the options in the file. Each call fetches the catalogue anew, so an
// index is good only while the core data path stays the same.
LWString LW_RenderOption_GetOptionName(unsigned index)
{
    std::shared_ptr<const OptionCatalogue> catalogue = GetCatalogue();
    if (!catalogue || index >= catalogue->specs.size())
        return LWString();
    return LWString(catalogue->specs[index].name);
}

bool LW_Renderer_CanUseLorvaneRT()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_canUseRT;
}

// Like the three setters after it, this only stores the text, with null kept as an empty string.
void LW_Renderer_SetOCIOConfigPath(const char* path)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_ocio.configPath = path ? path : "";
}

void LW_Renderer_SetOCIORenderingColorSpace(const char* name)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_ocio.renderingColorSpace = name ? name : "";
}

void LW_Renderer_SetOCIODisplay(const char* name)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_ocio.display = name ? name : "";
}

void LW_Renderer_SetOCIOView(const char* name)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_ocio.view = name ? name : "";
}

// Returns a copy, so the caller can go through it without holding the lock.
std::vector<std::string> LWTest_OptionErrors()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_optionErrors;
}

void LWTest_ClearOptionErrors()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_optionErrors.clear();
}

void LWTest_SetCanUseLorvaneRT(bool can)
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_canUseRT = can;
}

LWTestOCIOState LWTest_RendererOCIOState()
{
    std::lock_guard<std::mutex> lock(g_stateMutex);
    return g_ocio;
}

namespace {

// Reads one value of the options the renderer renders with, or of the defaults before any were set.
template <class F>
auto WithCurrentOptions(F read) -> decltype(read(std::declval<const LWRenderOptions&>()))
{
    {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        if (g_currentOptions)
            return read(*g_currentOptions);
    }
    // Built anew for each read while nothing is current, and after the inner block has released
    // the state lock.
    std::unique_ptr<LWRenderOptions> defaults(LW_RenderOption_New());
    using R = decltype(read(std::declval<const LWRenderOptions&>()));
    // Without a catalogue the result is a value-initialised R, which is false for Exists and 0 for
    // the numeric reads.
    return defaults ? read(*defaults) : R();
}

} // namespace

// False also covers the case where no catalogue could be read, not just an unknown name.
bool LW_RenderOption_Exists(const char* name)
{
    return name && WithCurrentOptions([&](const LWRenderOptions& o) { return o.Exists(name); });
}

LWRenderOptionType LW_RenderOption_GetType(const char* name)
{
    if (!name)
        return LW_RENDEROPTIONTYPE_UNKNOWN;
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetType(name); });
}

bool LW_RenderOption_GetBool(const char* name)
{
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetBool(name); });
}

unsigned LW_RenderOption_GetUInt(const char* name)
{
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetUInt(name); });
}

int LW_RenderOption_GetInt(const char* name)
{
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetInt(name); });
}

// Setting the current options does not run Validate, so a value outside the catalogue range comes
// back as it was stored.
float LW_RenderOption_GetFloat(const char* name)
{
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetFloat(name); });
}

LWVector3 LW_RenderOption_GetVector3(const char* name)
{
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetVector3(name); });
}

// Enum options are read through this function too, as their chosen entry is stored as text.
LWString LW_RenderOption_GetString(const char* name)
{
    return WithCurrentOptions([&](const LWRenderOptions& o) { return o.GetString(name); });
}
