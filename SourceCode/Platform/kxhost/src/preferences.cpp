// The host's preferences: the file in the profile folder (read at start, written at quit), the
// preference pages the plug-ins register and the preferences window that shows one of them.
#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include "jsonread.h"

#include <kx/colorprofile.h>
#include <kx/description.h>
#include <kx/elements.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace kxhost {

void SetHostPreference(Int32 id, const HostVariant& value);

namespace {

// WritePreferencesFile stores this name and the version below, and ReadPreferencesFile takes a
// file only when both match. Changing either makes existing files count as unusable, and the host
// then starts with its defaults.
constexpr const char* kFormat = "kxhost preferences";
constexpr int kVersion = 1;

// Each value becomes an object with one member named after its kind, so that reading restores the
// exact type: an Int32 of 7 gives {"int32": 7}, an Int64 of 7 gives {"int64": 7}. A null result
// means the value is not to be kept, and the container case below leaves such entries out.
Json::Value ValueToJson(const HostVariant& v)
{
    Json::Value out(Json::objectValue);
    switch (v.GetType()) {
    case HostVariant::Type::Bool: out["bool"] = v.GetBool(); break;
    case HostVariant::Type::Int32: out["int32"] = v.GetInt32(); break;
    case HostVariant::Type::Int64: out["int64"] = Json::Int64(v.GetInt64()); break;
    case HostVariant::Type::Float: out["float"] = v.GetFloat(); break;
    case HostVariant::Type::String: out["string"] = v.GetString().ToUtf8(); break;
    case HostVariant::Type::Path: out["file"] = v.GetPath().GetString().ToUtf8(); break;
    case HostVariant::Type::Container: {
        Json::Value inner(Json::objectValue);
        // Ids become member names in decimal, and each value goes through this function again, so
        // containers can nest: id 5 holding true gives {"container": {"5": {"bool": true}}}. The
        // container's own id is not part of the result.
        for (const auto& [id, value] : v.GetContainer()->Sequence())
            if (Json::Value j = ValueToJson(value); !j.isNull())
                inner[std::to_string(id)] = j;
        out["container"] = inner;
        break;
    }
    case HostVariant::Type::CustomData:
        if (const auto* p = static_cast<const ColorProfileData*>(v.GetCustomData(CUSTOMDATATYPE_COLORPROFILE))) {
            Json::Value profile(Json::objectValue);
            profile["kind"] = Int32(p->profile.GetKind());
            profile["gamma"] = p->profile.GetGamma();
            out["colorprofile"] = profile;
            break;
        }
        return Json::Value();
    default: return Json::Value(); // what a preference never holds (links, pointers) is not kept
    }
    return out;
}

bool ContainerFromJson(const Json::Value& j, BaseContainer& out);

// The strict reverse of ValueToJson: exactly one member, a known kind and a value of the matching
// JSON type. It changes out only when it returns true.
bool ValueFromJson(const Json::Value& j, HostVariant& out)
{
    if (!j.isObject() || j.size() != 1)
        return false;
    const std::string kind = j.getMemberNames().front();
    const Json::Value& v = j[kind];
    if (kind == "bool" && v.isBool())
        out = HostVariant(v.asBool());
    else if (kind == "int32" && v.isInt())
        out = HostVariant(Int32(v.asInt()));
    else if (kind == "int64" && v.isInt64())
        out = HostVariant(Int64(v.asInt64()));
    else if (kind == "float" && v.isNumeric())
        out = HostVariant(v.asDouble());
    else if (kind == "string" && v.isString())
        out = HostVariant(HostString(v.asCString()));
    else if (kind == "file" && v.isString())
        out = HostVariant(HostPath(HostString(v.asCString())));
    else if (kind == "colorprofile" && v.isObject() && v["kind"].isInt() && v["gamma"].isNumeric()) {
        const float gamma = v["gamma"].asFloat();
        HostColorProfile profile;
        switch (v["kind"].asInt()) {
        case Int32(HostColorProfile::Kind::SRGB): profile = HostColorProfile::SRGB(); break;
        case Int32(HostColorProfile::Kind::Linear): profile = HostColorProfile::Linear(); break;
        case Int32(HostColorProfile::Kind::Gamma):
            // Both bounds are excluded, and the negated form also refuses a NaN, which tests for
            // gamma <= 0 or gamma >= 100 would let through. For the other two kinds the gamma must
            // be a number but is not used.
            if (!(gamma > 0.0f && gamma < 100.0f))
                return false;
            profile = HostColorProfile::WithGamma(gamma);
            break;
        default: return false;
        }
        out = HostVariant(std::make_shared<const ColorProfileData>(profile));
    } else if (kind == "container") {
        BaseContainer c;
        if (!ContainerFromJson(v, c))
            return false;
        out = HostVariant(c);
    } else
        return false;
    return true;
}

// Fills out as it goes, so after false it may hold part of the entries. The callers here pass a
// fresh container and drop it on failure.
bool ContainerFromJson(const Json::Value& j, BaseContainer& out)
{
    if (!j.isObject())
        return false;
    for (const std::string& key : j.getMemberNames()) {
        Int32 id = 0;
        std::istringstream in(key);
        // The whole name has to be one number: "12" is read to its end and passes, "12x" stops
        // early with eof unset, and a number beyond Int32 fails the read.
        if (!(in >> id) || !in.eof())
            return false;
        HostVariant v;
        if (!ValueFromJson(j[key], v))
            return false;
        out.Set(id, v);
    }
    return true;
}

// What the window shows of a page: its description and values, through the page's data.
class PageElement final : public Element {
public:
    PageElement(Int32 id, PreferenceData* page) : Element(id), m_page(page) {}

    bool GetDescription(ParameterDescription& description) const override
    {
        Int32 flags = DESCFLAGS_DESC_NEEDDEFAULTS;
        // The page answers through flags as well as through its result: returning true without the
        // loaded flag still counts as having no description.
        return m_page->GetDDescription(description, flags) && (flags & DESCFLAGS_DESC_LOADED);
    }
    bool GetParameter(const DescriptionId& id, HostVariant& value, Int32 flags) const override
    {
        return m_page->GetDParameter(id, value, flags);
    }
    bool SetParameter(const DescriptionId& id, const HostVariant& value, Int32 flags) override
    {
        // The refused flag is tested after the call, because the page sets it while handling the
        // value.
        return m_page->SetDParameter(id, value, flags) && !(flags & DESCFLAGS_SET_REFUSED);
    }
    bool Message(Int32 id, void* data) override { return m_page->Message(id, data); }

private:
    // Not owned. It is the plug-in's registered instance and has to outlive this element.
    PreferenceData* m_page;
};

std::unique_ptr<PageElement>& ShownPage()
{
    static std::unique_ptr<PageElement> page;
    return page;
}

bool OpenPage(Int32 pageId)
{
    return bool(OpenPreferencesWindow(pageId));
}

HostPreferencesLibrary g_preferencesLibrary{0, 0, &OpenPage};

} // namespace

std::string HostRuntime::PreferencesFile() const
{
    // Takes m_mutex itself, so no caller may hold it already: a std::mutex cannot be locked twice
    // by one thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return (std::filesystem::path(m_profile) / "kxhost_prefs.json").string();
}

// The whole file is read into locals first and applied at the end, so one bad entry means the
// defaults and not a mixture of both.
void HostRuntime::ReadPreferencesFile()
{
    const std::string file = PreferencesFile();
    std::ifstream in(file);
    if (!in)
        return; // a first start: the defaults
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    BaseContainer host;
    std::map<Int32, BaseContainer> plugins;
    // The order of these tests matters: root must be known to be an object before its members are
    // looked up. A missing member reads as null and fails its test.
    bool ok = kxhost::ParseJsonStream(builder, in, &root, &errors) && root.isObject() &&
              root["format"] == kFormat && root["version"] == kVersion && ContainerFromJson(root["host"], host) &&
              root["plugins"].isObject();
    if (ok)
        for (const std::string& key : root["plugins"].getMemberNames()) {
            BaseContainer c;
            Int32 id = std::atoi(key.c_str());
            // atoi gives 0 for text that does not start with a number, so 0 is refused as a
            // plug-in id.
            if (id == 0 || !ContainerFromJson(root["plugins"][key], c)) {
                ok = false;
                break;
            }
            plugins[id] = c;
        }
    if (!ok) {
        ConsolePrint(HostString(("kxhost: " + file + " holds no host preferences: starting with the defaults").c_str()),
                     CONSOLE_WARNING);
        return;
    }
    // Applied before the lock below is taken, so SetHostPreference runs with m_mutex free.
    for (const auto& [id, value] : host.Sequence())
        SetHostPreference(id, value);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [id, c] : plugins) {
        // The file holds a container's entries but not its own id, so the id is put back from the
        // member name.
        c.SetId(id);
        m_pluginPrefs[id] = c;
    }
}

bool HostRuntime::WritePreferencesFile()
{
    BaseContainer host;
    GetHostPreferences(host);
    Json::Value root(Json::objectValue);
    root["format"] = kFormat;
    root["version"] = kVersion;
    // ValueToJson wraps the entries in a "container" member. Taking that member out stores the
    // bare entries, which is the form ContainerFromJson expects.
    root["host"] = ValueToJson(HostVariant(host))["container"];
    Json::Value plugins(Json::objectValue);
    {
        // Held for this block only, because PreferencesFile below locks the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, c] : m_pluginPrefs)
            plugins[std::to_string(id)] = ValueToJson(HostVariant(c))["container"];
    }
    root["plugins"] = plugins;
    const std::string file = PreferencesFile();
    std::error_code ec;
    // The result is not looked at here: if the folder is missing, opening the part file fails and
    // the function returns false. The rename sets ec anew.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    // Written beside and moved over, so a quit cut short never leaves half a file.
    const std::string part = file + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << root.toStyledString();
        if (!out)
            return false;
    }
    std::filesystem::rename(part, file, ec);
    return !ec;
}

// The registered kind is compared before the instance is fetched, so a caller can cast the result
// to the class of that kind. An unknown id or another kind gives null.
PluginData* HostRuntime::FindPlugin(Int32 id, PluginKind kind)
{
    RegistryEntry entry;
    return CopyRegistration(id, entry) && entry.kind == kind ? PluginInstance(id) : nullptr;
}

bool HostRuntime::UpdateMenus()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_menuUpdates;
    return true;
}

Int64 HostRuntime::MenuUpdateCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_menuUpdates;
}

void HostRuntime::InitPreferencePages()
{
    for (const RegistryEntry& entry : Registered())
        if (entry.kind == PluginKind::PreferencePage)
            if (auto* page = static_cast<PreferenceData*>(PluginInstance(entry.id)))
                page->Init();
}

void HostRuntime::InstallPreferencesLibrary()
{
    m_libraries[LIBRARY_PREFERENCES] = {1, &g_preferencesLibrary, Int32(sizeof(HostPreferencesLibrary))};
    // The table is defined with version and size 0 and gets its real values here, at installation.
    g_preferencesLibrary.version = 1;
    g_preferencesLibrary.size = Int32(sizeof(HostPreferencesLibrary));
}

// Page id 0 means the first registered page; any other id has to match. Without a user interface
// or a matching page the result is empty and a window already open stays, since closing comes
// after these tests.
DialogRef OpenPreferencesWindow(Int32 pageId)
{
    HostRuntime& host = Runtime();
    if (!host.Ui())
        return DialogRef{};
    PreferenceData* page = nullptr;
    Int32 id = pageId;
    for (const RegistryEntry& entry : host.Registered())
        if (entry.kind == PluginKind::PreferencePage && (pageId == 0 || entry.id == pageId)) {
            page = static_cast<PreferenceData*>(host.PluginInstance(entry.id));
            id = entry.id;
            break;
        }
    if (!page)
        return DialogRef{};
    // The open dialog was given a plain pointer to the current page element, so it has to be
    // closed before that element is replaced.
    ClosePreferencesWindow();
    ShownPage() = std::make_unique<PageElement>(id, page);
    DialogRef dialog = OpenPreferencesDialog(ShownPage().get());
    // ShownPage keeps ownership of the element. Emptying it when no dialog came up makes
    // ShownPreferencePage answer null.
    if (!dialog)
        ShownPage().reset();
    return dialog;
}

HostElement* ShownPreferencePage()
{
    return ShownPage().get();
}

void ClosePreferencesWindow()
{
    // The dialog goes first and the element second; the other way round the dialog would briefly
    // point at a freed element.
    ClosePreferencesDialog();
    ShownPage().reset();
}

} // namespace kxhost
