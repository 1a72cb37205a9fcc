// Shader-class descriptions for hosts, read from the shader-class catalogue of the core data folder.
// Attributes a class entry leaves out take defaults, so a class written only for the node side is
// still described.
#include "lw/lwcore.h"
#include "lw/lwshaderinfo.h"
#include "osl.h"
#include "win/winport.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads Data/ShaderClasses.xml from the core data folder into descriptions of shader classes and
// answers hosts' queries from them. Current looks for a reading whose path and file time match,
// else has Read and ReadClass build a new one, and g_readings keeps it so that raw pointers handed
// out stay valid. The public methods hold no data: they cast this to the matching Impl type, so
// such objects have to be created as those types. Strings come back as pointers into the
// description. g_mutex guards the list of readings, while a finished reading is queried without
// it. OSL classes fill the same types through MakeOSLGUIInfo.
struct EnumEntry {
    std::string name;
    int32_t value = 0;
};

// One input of a class. The initial type -1 is also what the type lookups return for a name they
// do not know, so a host can meet it in GetType.
struct ParamImpl final : ShaderParamInfo {
    std::string name;
    int type = -1;
    int index = 0;
    bool linkable = false;
    bool linkOnly = false;
    bool visible = true;
    bool hidden = false;
    std::vector<EnumEntry> entries;
    std::string label;
    int subType = 0;
    bool hasDefault = false;
    std::vector<double> defaults;
    std::string defaultText;
    // A pair of limits counts only when its flag is set; the zeros below are not limits by
    // themselves.
    bool hasHard = false, hasSoft = false;
    double hardMin = 0, hardMax = 0, softMin = 0, softMax = 0;
};

struct OutputImpl final : ShaderOutputInfo {
    std::string name;
    int type = -1;
    int index = 0;
    std::string label;
    int subType = 0;
};

struct UIItemImpl final : ShaderUIItemInfo {
    int kind = LW_UIITEM_GROUP;
    bool open = true;
    std::string name;
    // Borrowed from the params of the same ClassImpl. Those are held by unique_ptr, so their
    // addresses stay fixed while that vector grows.
    std::vector<const ParamImpl*> params;
};

// A condition on param that holds while the value of driver is among values; with an empty list it
// never holds.
struct Rule {
    std::string param, driver;
    std::vector<int32_t> values;
};

struct PresetEntry {
    std::string target;
    int type = 0;
    std::vector<double> values;
    int unit = 0;
};

// What to set when param takes value. If two presets share that pair, FindPreset returns the
// earlier one.
struct Preset {
    std::string param;
    int32_t value = 0;
    std::vector<PresetEntry> entries;
};

// Owns its parameters, outputs and items. The items point back into params, so a parameter must
// not be removed or replaced while an item lists it.
struct ClassImpl final : LWShaderGUIInfo {
    std::string title, className, typeName, description;
    int category = 2;
    bool legacy = false;
    bool tiled = false;
    std::vector<std::unique_ptr<ParamImpl>> params;
    std::vector<std::unique_ptr<OutputImpl>> outputs;
    std::vector<std::unique_ptr<UIItemImpl>> items;
    std::map<std::string, std::string> renames; // former name -> current name
    std::string currentClass, translationKey;
    int typeCode = 0;
    bool timeDependent = false;
    // Indexed by rule kind: 0 holds the "enable" elements and 1 the "show" elements, in catalogue
    // order.
    std::vector<Rule> rules[2];
    std::vector<Preset> presets;
};

// Owns nothing: cls points into the reading that the enclosing TranslationImpl keeps alive.
struct ClassTranslationImpl final : LWShaderClassTranslationInfo {
    const ClassImpl* cls = nullptr;
};

// One reading of a catalogue file; kept while anything may point into it.
struct Loaded {
    std::string file;
    std::filesystem::file_time_type stamp;
    std::vector<std::unique_ptr<ClassImpl>> classes;
    std::map<std::string, const ClassImpl*> byName; // the first class of a name
};
using LoadedPtr = std::shared_ptr<const Loaded>;

struct PackageImpl final : LWShaderPackageGUIInfo {
    LoadedPtr loaded;
};

struct TranslationImpl final : LWShaderPackageTranslationInfo {
    LoadedPtr loaded;
    // Keyed by the translation key, which equals the class name only when the entry has no key
    // attribute or repeats the name there.
    std::map<std::string, std::unique_ptr<ClassTranslationImpl>> classes;
};

std::mutex g_mutex;
// Every reading made; a class description handed out stays valid until the process ends.
std::vector<LoadedPtr> g_readings;

// Returns the position in the table as the type, so the order of the names must follow the
// numbering of the LW_GUITYPE_ constants that DefaultGUIType returns. "FLOAT4", the third name,
// gives 2. Unknown names give -1.
int GUITypeFromName(const std::string& name)
{
    static const char* const names[] = {
        "COLOR_RGB", "COLOR_RGBA", "FLOAT4",    "FLOAT3",       "FLOAT2",  "FLOAT",     "BOOL",
        "INT",       "UINT4",      "MATRIX4X4", "CURVE",        "TEXTURE", "LIGHT",     "TSPACE",
        "CSPACE",    "UV",         "UVW",       "COLORRAMP",    "STRING",  "CAMERAPICKER", "AOVNAME",
        "LAYERNAME", "CLOSURE",    "FILENAME",  "COLORSPACE"};
    for (int t = 0; t < int(sizeof(names) / sizeof(names[0])); ++t)
        if (name == names[t])
            return t;
    return -1;
}

// The text must be longer than the suffix: "a_layername" matches "_layername", but "_layername"
// alone does not. The length test also keeps the subtraction below from wrapping round.
bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// The interface type a node type stands for when the entry names none.
int DefaultGUIType(const std::string& type, const std::string& name)
{
    static const std::map<std::string, int> byType = {
        {"float", LW_GUITYPE_FLOAT},      {"float2", LW_GUITYPE_FLOAT2},   {"float3", LW_GUITYPE_FLOAT3},
        {"float4", LW_GUITYPE_FLOAT4},    {"color", LW_GUITYPE_COLOR_RGB}, {"bool", LW_GUITYPE_BOOL},
        {"int", LW_GUITYPE_INT},          {"matrix", LW_GUITYPE_MATRIX4X4}, {"texture", LW_GUITYPE_TEXTURE},
        {"light", LW_GUITYPE_LIGHT},      {"uint4", LW_GUITYPE_UINT4},     {"closure", LW_GUITYPE_CLOSURE},
        {"curve", LW_GUITYPE_CURVE},
    };
    // A string is told apart by the ending of its parameter name, since the node type is the same
    // for layer names, colour spaces and plain text.
    if (type == "string")
        return EndsWith(name, "_layername")    ? LW_GUITYPE_LAYERNAME
               : EndsWith(name, "_colorSpace") ? LW_GUITYPE_COLORSPACE
                                               : LW_GUITYPE_STRING;
    auto it = byType.find(type);
    return it == byType.end() ? -1 : it->second;
}

// An explicit ui attribute wins even when its value is unknown: the result is then -1 and the node
// type is not tried. Without it the type follows from the type attribute and, for strings, from
// the name.
int GUIType(const pugi::xml_node& node, const std::string& name)
{
    if (pugi::xml_attribute ui = node.attribute("ui"))
        return GUITypeFromName(ui.as_string());
    return DefaultGUIType(node.attribute("type").as_string(), name);
}

// Applies where the entry has no linkable attribute. A type of -1 falls to the default branch, so
// an input of unknown type takes no links unless its entry says so.
bool LinkableByDefault(int type)
{
    switch (type) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_COLOR_RGBA:
    case LW_GUITYPE_FLOAT4:
    case LW_GUITYPE_FLOAT3:
    case LW_GUITYPE_FLOAT2:
    case LW_GUITYPE_FLOAT:
    case LW_GUITYPE_CLOSURE: return true;
    default: return false;
    }
}

// The numbers of a list such as "0.5 1 2"; booleans count as 0 and 1. Stops at the first word
// that is no number.
std::vector<double> Numbers(const std::string& text)
{
    std::vector<double> out;
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        if (w == "true" || w == "false") {
            out.push_back(w == "true" ? 1.0 : 0.0);
            continue;
        }
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        // A word must be a number to its last character. In "1 2x 3" the parse of "2x" stops at
        // the x, so the list ends there and the result holds just 1.
        if (end == w.c_str() || *end)
            break;
        out.push_back(v);
    }
    return out;
}

// Goes through double and drops the fraction, so "2.9" becomes 2 and "true" becomes 1.
std::vector<int32_t> Integers(const std::string& text)
{
    std::vector<int32_t> out;
    for (double v : Numbers(text))
        out.push_back(int32_t(v));
    return out;
}

// Builds one class from its XML element. Parameters are read before the layout because the layout
// names them, and the lookup by name is filled along the way. A missing attribute takes a default;
// an unknown interface item or parameter name is logged and skipped, so the class itself is still
// returned.
std::unique_ptr<ClassImpl> ReadClass(const pugi::xml_node& c)
{
    auto cls = std::make_unique<ClassImpl>();
    cls->className = c.attribute("name").as_string();
    // The fallback title is a temporary string; assigning to title copies it before it goes away
    // at the end of the statement. A class named "Glass" gets "LW Glass".
    cls->title = c.attribute("title").as_string(("LW " + cls->className).c_str());
    cls->typeName = c.attribute("typename").as_string(cls->className.c_str());
    cls->description = c.attribute("description").as_string("");
    cls->category = c.attribute("category").as_int(2);
    cls->legacy = c.attribute("legacy").as_bool(false);
    cls->tiled = c.attribute("tiled").as_bool(false);
    // Serves the layout below only and goes away with this call; it borrows the parameters from
    // cls.
    std::map<std::string, const ParamImpl*> byName;
    for (pugi::xml_node p : c.children("param")) {
        auto param = std::make_unique<ParamImpl>();
        param->name = p.attribute("name").as_string();
        param->type = GUIType(p, param->name);
        // The size is taken before this parameter is added, so the third one in the file gets
        // index 2 by default. An explicit index changes what GetIndex reports but not the position
        // that GetParam uses.
        param->index = p.attribute("index").as_int(int(cls->params.size()));
        // The default depends on type, which must therefore be set first.
        param->linkable = p.attribute("linkable").as_bool(LinkableByDefault(param->type));
        param->linkOnly = p.attribute("linkonly").as_bool(false);
        param->visible = p.attribute("visible").as_bool(true);
        param->hidden = p.attribute("hidden").as_bool(false);
        for (pugi::xml_node e : p.children("enum"))
            param->entries.push_back({e.attribute("name").as_string(), int32_t(e.attribute("value").as_int())});
        param->label = p.attribute("label").as_string(param->name.c_str());
        // The default depends on whether enum entries were found, so the enum children are read
        // before this: 7 with entries, 0 without.
        param->subType = p.attribute("subtype").as_int(param->entries.empty() ? 0 : 7);
        // Both forms are kept. "0.5 1" gives the numbers 0.5 and 1, while a text such as "abc"
        // leaves the numbers empty and is reached through GetDefaultText. An empty attribute still
        // counts as a default.
        if (pugi::xml_attribute d = p.attribute("default")) {
            param->hasDefault = true;
            param->defaultText = d.as_string();
            param->defaults = Numbers(param->defaultText);
        }
        // A limit needs both ends: an entry with min but no max has no hard limits. The soft pair
        // below follows the same rule on its own.
        if (p.attribute("min") && p.attribute("max")) {
            param->hasHard = true;
            param->hardMin = p.attribute("min").as_double();
            param->hardMax = p.attribute("max").as_double();
        }
        if (p.attribute("softmin") && p.attribute("softmax")) {
            param->hasSoft = true;
            param->softMin = p.attribute("softmin").as_double();
            param->softMax = p.attribute("softmax").as_double();
        }
        // For a repeated name emplace keeps the first parameter, so layouts refer to that one
        // although both stay in params. The pointer is taken before the move, which passes on
        // ownership and leaves the object where it is.
        byName.emplace(param->name, param.get());
        cls->params.push_back(std::move(param));
    }
    for (pugi::xml_node o : c.children("output")) {
        auto output = std::make_unique<OutputImpl>();
        output->name = o.attribute("name").as_string();
        output->type = GUIType(o, output->name);
        output->index = o.attribute("index").as_int(int(cls->outputs.size()));
        output->label = o.attribute("label").as_string(output->name.c_str());
        output->subType = o.attribute("subtype").as_int(0);
        cls->outputs.push_back(std::move(output));
    }
    // When a former name is listed twice, the later element wins, because the assignment
    // overwrites.
    for (pugi::xml_node r : c.children("rename"))
        cls->renames[r.attribute("from").as_string()] = r.attribute("to").as_string();
    cls->currentClass = c.attribute("current").as_string(cls->className.c_str());
    cls->translationKey = c.attribute("key").as_string(cls->className.c_str());
    cls->typeCode = c.attribute("typecode").as_int(0);
    cls->timeDependent = c.attribute("timedependent").as_bool(false);
    // The order fixes the meaning of the index into rules, which GetRuleCount and RuleAt take as
    // the kind.
    const char* const ruleNames[2] = {"enable", "show"};
    for (int kind = 0; kind < 2; ++kind)
        for (pugi::xml_node r : c.children(ruleNames[kind]))
            cls->rules[kind].push_back(
                {r.attribute("param").as_string(), r.attribute("when").as_string(), Integers(r.attribute("in").as_string())});
    for (pugi::xml_node p : c.children("preset")) {
        Preset preset;
        preset.param = p.attribute("param").as_string();
        preset.value = int32_t(p.attribute("value").as_int());
        for (pugi::xml_node e : p.children("set"))
            preset.entries.push_back({e.attribute("param").as_string(), e.attribute("type").as_int(),
                                      Numbers(e.attribute("values").as_string()), e.attribute("unit").as_int(0)});
        cls->presets.push_back(std::move(preset));
    }

    pugi::xml_node ui = c.child("ui");
    if (!ui) {
        // Without a layout: every parameter in one unnamed group.
        cls->items.push_back(std::make_unique<UIItemImpl>());
        // The items form a flat sequence, so the group made above comes first and the parameters
        // follow it as an item of their own.
        auto all = std::make_unique<UIItemImpl>();
        all->kind = LW_UIITEM_PARAMS;
        for (const auto& p : cls->params)
            all->params.push_back(p.get());
        cls->items.push_back(std::move(all));
        return cls;
    }
    static const std::map<std::string, int> kinds = {
        {"group", LW_UIITEM_GROUP}, {"begin", LW_UIITEM_GROUP_BEGIN}, {"end", LW_UIITEM_GROUP_END},
        {"params", LW_UIITEM_PARAMS}, {"separator", LW_UIITEM_SEPARATOR}};
    for (pugi::xml_node i : ui.children()) {
        auto kind = kinds.find(i.name());
        // Logged and passed over, so one unknown element does not cost the rest of the layout.
        if (kind == kinds.end()) {
            LW_Log(LW_LOG_ERROR, "Shader class '%s': unknown interface item '%s'", cls->className.c_str(), i.name());
            continue;
        }
        auto item = std::make_unique<UIItemImpl>();
        item->kind = kind->second;
        item->name = i.attribute("name").as_string();
        item->open = i.attribute("open").as_bool(true);
        // Names are separated by white space, so a parameter whose name contains a space cannot be
        // listed here.
        std::istringstream names(i.attribute("names").as_string());
        for (std::string n; names >> n;) {
            auto it = byName.find(n);
            if (it == byName.end())
                LW_Log(LW_LOG_ERROR, "Shader class '%s': interface lists no parameter '%s'", cls->className.c_str(),
                       n.c_str());
            else
                item->params.push_back(it->second);
        }
        cls->items.push_back(std::move(item));
    }
    return cls;
}

// Parses the whole catalogue into a new reading, or returns null when the file cannot be parsed or
// has another root element. The stamp is the caller's and is stored unchecked, as the key for
// later lookups.
LoadedPtr Read(const std::string& file, std::filesystem::file_time_type stamp)
{
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_file(file.c_str());
    pugi::xml_node root = doc.child("shaderclasses");
    if (!result || !root) {
        LW_Log(LW_LOG_ERROR, "Shader class descriptions: '%s' could not be read", file.c_str());
        return nullptr;
    }
    auto loaded = std::make_shared<Loaded>();
    loaded->file = file;
    loaded->stamp = stamp;
    for (pugi::xml_node c : root.children("class")) {
        auto cls = ReadClass(c);
        // A class without a name could not be looked up, so it is dropped after reading.
        if (cls->className.empty())
            continue;
        // With two classes of one name, byName keeps the first while classes holds both, so a
        // package lists both and a lookup by name finds the earlier. The pointer survives the move
        // into classes, since just the ownership changes hands.
        loaded->byName.emplace(cls->className, cls.get());
        loaded->classes.push_back(std::move(cls));
    }
    return loaded;
}

// The catalogue of the current core data folder, read again when the file changed.
LoadedPtr Current()
{
    const std::string file = win::NativeFsPath(LW_Renderer_GetCoreDataPath().str() + "/Data/ShaderClasses.xml");
    std::error_code ec;
    // The time is taken before the file is read. If the file is replaced in between, the reading
    // carries the older time and the next call reads again. The error code form keeps a missing
    // file from throwing here; Read then reports it.
    const auto stamp = std::filesystem::last_write_time(file, ec);
    // Held across the search and the reading, so two threads asking at once do not both read the
    // file.
    std::lock_guard<std::mutex> lock(g_mutex);
    // Searched from the newest, which is the likely match. A changed file has a new time and
    // matches none, so it is read again while the earlier readings stay for those who point into
    // them.
    for (auto it = g_readings.rbegin(); it != g_readings.rend(); ++it)
        if ((*it)->file == file && (*it)->stamp == stamp)
            return *it;
    LoadedPtr loaded = Read(file, stamp);
    // A failed reading is not kept, so the next call tries the file again.
    if (loaded)
        g_readings.push_back(loaded);
    return loaded;
}

// Bounds-checked access for the public getters: an index below zero or past the end gives null.
// The sign is tested before the cast, which would turn -1 into a huge number.
template <class T>
const T* At(const std::vector<std::unique_ptr<T>>& v, int i)
{
    return i >= 0 && size_t(i) < v.size() ? v[size_t(i)].get() : nullptr;
}

// These casts are unchecked and rely on the objects having been created as the Impl types.
const ParamImpl* Impl(const ShaderParamInfo* p) { return static_cast<const ParamImpl*>(p); }
const OutputImpl* Impl(const ShaderOutputInfo* o) { return static_cast<const OutputImpl*>(o); }
const UIItemImpl* Impl(const ShaderUIItemInfo* i) { return static_cast<const UIItemImpl*>(i); }
const ClassImpl* Impl(const LWShaderGUIInfo* c) { return static_cast<const ClassImpl*>(c); }

} // namespace

const char* ShaderParamInfo::GetName() const { return Impl(this)->name.c_str(); }
int ShaderParamInfo::GetType() const { return Impl(this)->type; }
int ShaderParamInfo::GetIndex() const { return Impl(this)->index; }
bool ShaderParamInfo::IsLinkable() const { return Impl(this)->linkable; }
bool ShaderParamInfo::IsLinkOnly() const { return Impl(this)->linkOnly; }
bool ShaderParamInfo::IsVisibleForHost() const { return Impl(this)->visible; }
bool ShaderParamInfo::IsHidden() const { return Impl(this)->hidden; }
int ShaderParamInfo::GetEnumEntryCount() const { return int(Impl(this)->entries.size()); }

const char* ShaderParamInfo::GetEnumEntryName(int i) const
{
    const auto& e = Impl(this)->entries;
    return i >= 0 && size_t(i) < e.size() ? e[size_t(i)].name.c_str() : nullptr;
}

// Returns 0 for an index out of range, which an entry may hold too; the entry count tells the two
// apart.
int32_t ShaderParamInfo::GetEnumEntryValue(int i) const
{
    const auto& e = Impl(this)->entries;
    return i >= 0 && size_t(i) < e.size() ? e[size_t(i)].value : 0;
}

const char* ShaderParamInfo::GetLabel() const { return Impl(this)->label.c_str(); }
int ShaderParamInfo::GetSubType() const { return Impl(this)->subType; }
bool ShaderParamInfo::HasDefault() const { return Impl(this)->hasDefault; }
int ShaderParamInfo::GetDefaultCount() const { return int(Impl(this)->defaults.size()); }

double ShaderParamInfo::GetDefault(int i) const
{
    const auto& d = Impl(this)->defaults;
    return i >= 0 && size_t(i) < d.size() ? d[size_t(i)] : 0.0;
}

const char* ShaderParamInfo::GetDefaultText() const { return Impl(this)->defaultText.c_str(); }

// Writes to min and max only when limits exist; on false the caller's variables keep their values.
bool ShaderParamInfo::GetHardLimits(double& min, double& max) const
{
    const ParamImpl* p = Impl(this);
    if (!p->hasHard)
        return false;
    min = p->hardMin, max = p->hardMax;
    return true;
}

bool ShaderParamInfo::GetSoftLimits(double& min, double& max) const
{
    const ParamImpl* p = Impl(this);
    if (!p->hasSoft)
        return false;
    min = p->softMin, max = p->softMax;
    return true;
}

const char* ShaderOutputInfo::GetName() const { return Impl(this)->name.c_str(); }
int ShaderOutputInfo::GetType() const { return Impl(this)->type; }
int ShaderOutputInfo::GetIndex() const { return Impl(this)->index; }
const char* ShaderOutputInfo::GetLabel() const { return Impl(this)->label.c_str(); }
int ShaderOutputInfo::GetSubType() const { return Impl(this)->subType; }

int ShaderUIItemInfo::GetKind() const { return Impl(this)->kind; }
const char* ShaderUIItemInfo::GetName() const { return Impl(this)->name.c_str(); }
int ShaderUIItemInfo::GetParamCount() const { return int(Impl(this)->params.size()); }

const ShaderParamInfo* ShaderUIItemInfo::GetParam(int i) const
{
    const auto& p = Impl(this)->params;
    return i >= 0 && size_t(i) < p.size() ? p[size_t(i)] : nullptr;
}

bool ShaderUIItemInfo::IsOpen() const { return Impl(this)->open; }

const char* LWShaderGUIInfo::GetTitle() const { return Impl(this)->title.c_str(); }
const char* LWShaderGUIInfo::GetClassName() const { return Impl(this)->className.c_str(); }
const char* LWShaderGUIInfo::GetTypeName() const { return Impl(this)->typeName.c_str(); }
const char* LWShaderGUIInfo::GetDescription() const { return Impl(this)->description.c_str(); }
int LWShaderGUIInfo::GetCategory() const { return Impl(this)->category; }
bool LWShaderGUIInfo::IsLegacy() const { return Impl(this)->legacy; }
bool LWShaderGUIInfo::TakesTiledTextures() const { return Impl(this)->tiled; }
int LWShaderGUIInfo::GetParamCount() const { return int(Impl(this)->params.size()); }
const ShaderParamInfo* LWShaderGUIInfo::GetParam(int i) const { return At(Impl(this)->params, i); }
int LWShaderGUIInfo::GetOutputCount() const { return int(Impl(this)->outputs.size()); }
const ShaderOutputInfo* LWShaderGUIInfo::GetOutput(int i) const { return At(Impl(this)->outputs, i); }
int LWShaderGUIInfo::GetUIItemCount() const { return int(Impl(this)->items.size()); }
const ShaderUIItemInfo* LWShaderGUIInfo::GetUIItem(int i) const { return At(Impl(this)->items, i); }

int LWShaderGUIInfo::GetTypeCode() const { return Impl(this)->typeCode; }
bool LWShaderGUIInfo::IsTimeDependent() const { return Impl(this)->timeDependent; }
const char* LWShaderGUIInfo::GetTranslationKey() const { return Impl(this)->translationKey.c_str(); }

namespace {
// Checks both the kind and the position, so the rule getters need only test for null. The pointer
// goes into the class and lives as long as it does.
const Rule* RuleAt(const LWShaderGUIInfo* cls, int kind, int i)
{
    if (kind < 0 || kind > 1)
        return nullptr;
    const auto& rules = Impl(cls)->rules[kind];
    return i >= 0 && size_t(i) < rules.size() ? &rules[size_t(i)] : nullptr;
}

// Linear search in catalogue order; a null name finds nothing.
const Preset* FindPreset(const LWShaderGUIInfo* cls, const char* param, int32_t value)
{
    if (!param)
        return nullptr;
    for (const Preset& p : Impl(cls)->presets)
        if (p.param == param && p.value == value)
            return &p;
    return nullptr;
}
} // namespace

int LWShaderGUIInfo::GetRuleCount(int kind) const
{
    return kind == 0 || kind == 1 ? int(Impl(this)->rules[kind].size()) : 0;
}

const char* LWShaderGUIInfo::GetRuleParam(int kind, int i) const
{
    const Rule* r = RuleAt(this, kind, i);
    return r ? r->param.c_str() : nullptr;
}

const char* LWShaderGUIInfo::GetRuleDriver(int kind, int i) const
{
    const Rule* r = RuleAt(this, kind, i);
    return r ? r->driver.c_str() : nullptr;
}

// An unknown rule and a rule that does not hold both give false; GetRuleCount tells which indices
// exist.
bool LWShaderGUIInfo::EvaluateRule(int kind, int i, int32_t driverValue) const
{
    const Rule* r = RuleAt(this, kind, i);
    if (!r)
        return false;
    for (int32_t v : r->values)
        if (v == driverValue)
            return true;
    return false;
}

namespace {
// Lists the drivers of one kind of rule, each once, in the order of first use. That order is the
// contract with EvaluateConditions, whose values are matched to it by position. The kind indexes
// the rule array unchecked, so callers pass one of the two rule constants.
void ConditionInputs(const LWShaderGUIInfo* cls, int kind, LWArray<LWString>& names)
{
    names.clear();
    for (const Rule& r : Impl(cls)->rules[kind]) {
        bool known = false;
        for (const LWString& n : names)
            known = known || n.str() == r.driver;
        if (!known)
            names.push_back(LWString(r.driver));
    }
}

// Works out one flag per ruled parameter. With rules on drivers A, B and A again, the names are A
// and B, so values {2, 5} means A = 2 and B = 5. A rule whose list is "1 2" on A then gives true.
void EvaluateConditions(const LWShaderGUIInfo* cls, int kind, const LWArray<int32_t>& values,
                        LWArray<std::pair<LWString, bool>>& flags)
{
    flags.clear();
    LWArray<LWString> names;
    ConditionInputs(cls, kind, names);
    for (const Rule& r : Impl(cls)->rules[kind]) {
        int32_t value = 0;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i].str() == r.driver) {
                // A caller may pass fewer values than there are drivers; the ones left out count
                // as 0.
                value = i < values.size() ? values[i] : 0;
                break;
            }
        bool on = false;
        for (int32_t v : r.values)
            on = on || v == value;
        bool replaced = false;
        // A parameter with several rules appears once in flags, at the place of its first rule and
        // with the result of its last. The results are not combined.
        for (auto& flag : flags)
            if (flag.first.str() == r.param) {
                flag.second = on;
                replaced = true;
            }
        if (!replaced)
            flags.push_back({LWString(r.param), on});
    }
}
} // namespace

void LWShaderGUIInfo::GetEnableConditionInputs(LWArray<LWString>& names) const
{
    ConditionInputs(this, LW_SHADERRULE_ENABLING, names);
}

void LWShaderGUIInfo::EvaluateEnableConditions(const LWArray<int32_t>& values,
                                               LWArray<std::pair<LWString, bool>>& flags) const
{
    EvaluateConditions(this, LW_SHADERRULE_ENABLING, values, flags);
}

void LWShaderGUIInfo::GetVisibleConditionInputs(LWArray<LWString>& names) const
{
    ConditionInputs(this, LW_SHADERRULE_VISIBILITY, names);
}

void LWShaderGUIInfo::EvaluateVisibleConditions(const LWArray<int32_t>& values,
                                                LWArray<std::pair<LWString, bool>>& flags) const
{
    EvaluateConditions(this, LW_SHADERRULE_VISIBILITY, values, flags);
}

// Zero stands both for no such preset and for a preset without entries.
int LWShaderGUIInfo::GetPresetCount(const char* param, int32_t value) const
{
    const Preset* p = FindPreset(this, param, value);
    return p ? int(p->entries.size()) : 0;
}

// On false none of the outputs is written. On true target and values point into the class
// description, so the caller must not free them and must stop using them once the class is gone.
bool LWShaderGUIInfo::GetPreset(const char* param, int32_t value, int i, const char*& target, int& type,
                                const double*& values, int& valueCount, int& unitKind) const
{
    const Preset* p = FindPreset(this, param, value);
    if (!p || i < 0 || size_t(i) >= p->entries.size())
        return false;
    const PresetEntry& e = p->entries[size_t(i)];
    target = e.target.c_str();
    type = e.type;
    // An entry without numbers gives a null pointer together with a count of 0.
    values = e.values.empty() ? nullptr : e.values.data();
    valueCount = int(e.values.size());
    unitKind = e.unit;
    return true;
}

int LWShaderPackageGUIInfo::GetClassCount() const
{
    return int(static_cast<const PackageImpl*>(this)->loaded->classes.size());
}

const LWShaderGUIInfo* LWShaderPackageGUIInfo::GetClass(int i) const
{
    return At(static_cast<const PackageImpl*>(this)->loaded->classes, i);
}

const char* LWShaderClassTranslationInfo::GetClassName() const
{
    return static_cast<const ClassTranslationImpl*>(this)->cls->className.c_str();
}

const char* LWShaderClassTranslationInfo::GetCurrentClassName() const
{
    return static_cast<const ClassTranslationImpl*>(this)->cls->currentClass.c_str();
}

// Follows a single step: the result is the name the entry gives and is not looked up again, even
// if it is listed as a former name itself. Null means there is no rename.
const char* LWShaderClassTranslationInfo::FindCurrentName(const char* formerName) const
{
    const auto& renames = static_cast<const ClassTranslationImpl*>(this)->cls->renames;
    auto it = formerName ? renames.find(formerName) : renames.end();
    return it == renames.end() ? nullptr : it->second.c_str();
}

const LWShaderClassTranslationInfo* LWShaderPackageTranslationInfo::FindClass(const char* className) const
{
    const auto& classes = static_cast<const TranslationImpl*>(this)->classes;
    auto it = className ? classes.find(className) : classes.end();
    return it == classes.end() ? nullptr : it->second.get();
}

// Returns null without a host tag or when the catalogue cannot be read. The tag is tested for
// being present and not used further. The caller frees the result with
// LW_ShaderPackageInfo_Delete.
LWShaderPackageGUIInfo* LW_ShaderPackageInfo_New(const char* hostTag, const void* reserved)
{
    (void)reserved;
    if (!hostTag || !*hostTag)
        return nullptr;
    LoadedPtr loaded = Current();
    if (!loaded)
        return nullptr;
    auto* info = new PackageImpl();
    info->loaded = std::move(loaded);
    return info;
}

// Casts back to the type that was created, so that its share in the reading is dropped with it.
// Classes obtained from it stay valid, because g_readings holds the reading as well.
void LW_ShaderPackageInfo_Delete(LWShaderPackageGUIInfo* info)
{
    delete static_cast<PackageImpl*>(info);
}

// Gathers the classes that need translating, found later by translation key. Pair it with
// LW_ShaderTranslationInfo_Delete.
LWShaderPackageTranslationInfo* LW_ShaderTranslationInfo_New(const char* hostTag, const void* reserved)
{
    (void)reserved;
    if (!hostTag || !*hostTag)
        return nullptr;
    LoadedPtr loaded = Current();
    if (!loaded)
        return nullptr;
    auto* info = new TranslationImpl();
    for (const auto& cls : loaded->classes) {
        // A class with no renames whose current name is its own has nothing to translate and is
        // left out, so FindClass returns null for it. For a key used twice the first class that
        // passes this test is kept.
        if ((cls->renames.empty() && cls->currentClass == cls->className) || info->classes.count(cls->translationKey))
            continue;
        auto t = std::make_unique<ClassTranslationImpl>();
        t->cls = cls.get();
        info->classes.emplace(cls->translationKey, std::move(t));
    }
    // Moved in after the loop, which still walks the classes through loaded.
    info->loaded = std::move(loaded);
    return info;
}

void LW_ShaderTranslationInfo_Delete(LWShaderPackageTranslationInfo* info)
{
    delete static_cast<TranslationImpl*>(info);
}

// OSL classes are asked first, so one of them hides a catalogue class of the same name. A
// catalogue result stays valid after the local share is gone, because g_readings keeps its
// reading.
const LWShaderGUIInfo* LW_ShaderGUIInfo_GetFromShaderClass(const char* className)
{
    if (!className)
        return nullptr;
    if (const LWShaderGUIInfo* osl = lwcore::FindOSLGUIInfo(className))
        return osl;
    LoadedPtr loaded = Current();
    if (!loaded)
        return nullptr;
    auto it = loaded->byName.find(className);
    return it == loaded->byName.end() ? nullptr : it->second;
}

void LW_ShaderClass_Release(const char* className)
{
    // The catalogue's classes live as long as the core; OSL classes are counted.
    if (lwcore::ReleaseOSLClass(className ? className : ""))
        return;
    // Reached when no OSL class was released. A name from the catalogue passes silently, as there
    // is nothing to count; a null or unknown name is logged.
    if (!LW_ShaderGUIInfo_GetFromShaderClass(className))
        LW_Log(LW_LOG_ERROR, "LW_ShaderClass_Release: unknown shader class '%s'", className ? className : "");
}

// Describes an OSL shader in the same form as a catalogue class, so hosts query both alike. The
// indices are the positions in the declaration, and every parameter is marked linkable and as
// having a default. Rules, presets and renames stay empty.
std::shared_ptr<const LWShaderGUIInfo> lwcore::MakeOSLGUIInfo(const std::string& className, const OSLShader& shader)
{
    auto cls = std::make_shared<ClassImpl>();
    cls->className = className;
    cls->title = "OSL " + shader.name;
    cls->typeName = shader.name;
    cls->category = 2;
    cls->currentClass = className;
    cls->translationKey = className;
    auto all = std::make_unique<UIItemImpl>();
    all->kind = LW_UIITEM_PARAMS;
    for (const OSLParam& p : shader.params) {
        auto param = std::make_unique<ParamImpl>();
        param->name = p.name;
        param->type = p.guiType;
        param->index = int(cls->params.size());
        param->linkable = true;
        param->label = p.name;
        param->hasDefault = true;
        param->defaults = p.defaults;
        param->defaultText = p.defaultText;
        // Listed in the layout item before the move below leaves param empty.
        all->params.push_back(param.get());
        cls->params.push_back(std::move(param));
    }
    for (const OSLParam& o : shader.outputs) {
        auto output = std::make_unique<OutputImpl>();
        output->name = o.name;
        output->type = o.guiType;
        output->index = int(cls->outputs.size());
        output->label = o.name;
        cls->outputs.push_back(std::move(output));
    }
    // The same layout as for a catalogue class without one: an unnamed group, then an item with
    // the parameters.
    cls->items.push_back(std::make_unique<UIItemImpl>());
    cls->items.push_back(std::move(all));
    return cls;
}
