// Scene files through the registered scene loaders and savers.
#include "kxhost/scenefiles.h"
#include "kxhost/files.h"
#include <kx/documents.h>
#include "kxhost/kxd.h"
#include "kxhost/runtime.h"
#include "jsonread.h"
#include "ui_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <json/json.h>
#include <sstream>

namespace kxhost {

namespace {

std::string Lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can become.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string SuffixOf(const std::string& path)
{
    // Only the part after the last dot counts: "a/Scene.KXD" gives "kxd" and "scene.tar.gz" gives
    // "gz". A name without an extension gives an empty string, which must not reach substr(1),
    // since that throws on an empty text.
    const std::string ext = std::filesystem::path(path).extension().string();
    return Lower(ext.empty() ? ext : ext.substr(1));
}

// Lays the JSON object's values over the saver's defaults; a number goes in as the kind the
// default has (a float stays a float), a text as a path where the default is one.
bool ApplySettings(const std::string& text, BaseContainer& settings, std::string& error)
{
    if (text.empty())
        return true;
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["strictRoot"] = true;
    std::string errors;
    std::istringstream in(text);
    // strictRoot still lets an array through as the root, hence the separate test for an object.
    if (!kxhost::ParseJsonStream(builder, in, &root, &errors) || !root.isObject()) {
        error = "the saver settings are no JSON object" + (errors.empty() ? std::string() : ": " + errors);
        return false;
    }
    // Values are written as the loop goes, so an error at a later key leaves the earlier ones in
    // the container. SaveSceneFile drops its container in that case.
    for (const std::string& key : root.getMemberNames()) {
        Int32 id = 0;
        auto r = std::from_chars(key.data(), key.data() + key.size(), id);
        // The whole key must be a decimal Int32. For "12a" the parse stops at the "a", so r.ptr is
        // short of the end and the key is refused; a number too large for Int32 shows up in r.ec.
        if (key.empty() || r.ec != std::errc() || r.ptr != key.data() + key.size()) {
            error = "the saver setting \"" + key + "\" is no parameter id";
            return false;
        }
        const Json::Value& v = root[key];
        // The old value's type has to be read before the new one replaces it. With a Float
        // default, 3 is stored as 3.0; with no default under that id, 3 becomes an Int32, while
        // 2.5 or 3000000000, which fits no int, becomes a float.
        const HostVariant* old = settings.Find(id);
        const HostVariant::Type kind = old ? old->GetType() : HostVariant::Type::None;
        if (v.isBool())
            settings.SetBool(id, v.asBool());
        else if (v.isInt() && kind != HostVariant::Type::Float)
            settings.SetInt32(id, v.asInt());
        else if (v.isNumeric())
            settings.SetFloat(id, v.asDouble());
        else if (v.isString() && kind == HostVariant::Type::Path)
            settings.Set(id, HostVariant(HostPath(HostString(v.asCString()))));
        else if (v.isString())
            settings.SetString(id, HostString(v.asCString()));
        else {
            error = "the saver setting " + key + " is no bool, number or text";
            return false;
        }
    }
    return true;
}

} // namespace

// The path's suffix picks the writer: "kxd" goes to SaveDocumentFile, anything else to a
// registered saver. Success is told by the return value, not by result, which is also 0 when the
// call fails before a saver has run.
bool SaveSceneFile(HostRuntime& host, Document& document, const std::string& path, const std::string& settingsJson,
                   Int32& result, std::string& error)
{
    result = 0;
    const std::string suffix = SuffixOf(path);
    if (suffix == "kxd") {
        if (!settingsJson.empty()) {
            error = "the host's own .kxd writer takes no saver settings";
            return false;
        }
        return SaveDocumentFile(document, path, error);
    }
    const RegistryEntry* saverEntry = nullptr;
    for (const RegistryEntry& e : host.Registered())
        if (e.kind == PluginKind::SceneSaver && !suffix.empty() && Lower(e.suffix) == suffix) {
            saverEntry = &e;
            break;
        }
    // The kind test in the loop is what makes this cast valid. An entry that yields no instance
    // ends in the same error as no entry at all.
    auto* saver = saverEntry ? static_cast<SceneSaverData*>(host.PluginInstance(saverEntry->id)) : nullptr;
    if (!saver) {
        error = "no scene saver writes ." + suffix + " files";
        return false;
    }
    BaseContainer settings;
    // Init has to come before ApplySettings, which looks up the types of the values already in the
    // container.
    if (!saver->Init(settings)) {
        error = saverEntry->name + " refused its settings";
        return false;
    }
    // Settings given by the caller stand for the user's; else a host with an interface asks the
    // user in the saver's settings dialog.
    if (!settingsJson.empty()) {
        if (!ApplySettings(settingsJson, settings, error))
            return false;
    } else if (host.Ui() && !host.IsNoUserInterface() &&
               !ShowSaverSettings(*saver, saverEntry->id, saverEntry->name, settings)) {
        result = FILERESULT_CANCELLED;
        error = "the settings dialog of " + saverEntry->name + " was cancelled";
        return false;
    }
    // Progress is allowed in either mode, dialogs only while the host runs with its interface.
    Int32 flags = SCENESAVER_PROGRESS_ALLOWED;
    if (!host.IsNoUserInterface())
        flags |= SCENESAVER_DIALOGS_ALLOWED;
    // An absolute path keeps the saver independent of the working directory.
    const std::string absolute = std::filesystem::absolute(path).string();
    {
        // The block ends the busy scope as soon as Save returns; the settings dialog has already
        // closed before it begins.
        const HostBusyScope busy;
        result = saver->Save(settings, HostPath(HostString(absolute.c_str())), &document, flags);
    }
    if (result != FILERESULT_OK) {
        error = saverEntry->name + " answered " + std::to_string(result);
        return false;
    }
    return true;
}

// Loaders are asked in registration order, and the first that identifies the file decides the
// outcome: if its Load fails, no other loader is tried. A result of 0 together with false means
// that no loader was run.
bool LoadSceneFile(HostRuntime& host, Document& document, const std::string& path, Int32& result,
                   std::string& error)
{
    result = 0;
    const std::string absolute = std::filesystem::absolute(path).string();
    std::ifstream in(absolute, std::ios::binary);
    if (!in) {
        error = path + ": no such file";
        return false;
    }
    char bytes[1024];
    in.read(bytes, sizeof(bytes));
    // A file shorter than the buffer puts the stream in a failed state, yet gcount still holds
    // what was read: 300 for a file of 300 bytes, 0 for an empty one. The bytes past size are
    // uninitialised, so a loader must stay within it.
    const Int32 size = Int32(in.gcount());
    const HostPath file{HostString(absolute.c_str())};
    for (const RegistryEntry& e : host.Registered()) {
        if (e.kind != PluginKind::SceneLoader)
            continue;
        auto* loader = static_cast<SceneLoaderData*>(host.PluginInstance(e.id));
        if (!loader || !loader->Identify(file, bytes, size))
            continue;
        // The path is in place while the loader runs, and it stays set on the document when Load
        // fails.
        document.SetFilePath(absolute);
        result = loader->Load(file, &document, SCENELOAD_OBJECTS | SCENELOAD_MATERIALS, nullptr);
        if (result != FILERESULT_OK) {
            error = path + ": " + e.name + " answered " + std::to_string(result);
            return false;
        }
        return true;
    }
    // A file type that knows the name makes a clearer message: the file is known, but no scene.
    for (const RegistryEntry& e : host.Registered()) {
        auto* type = e.kind == PluginKind::FileType ? static_cast<FileTypeData*>(host.PluginInstance(e.id)) : nullptr;
        if (type && type->Identify(file)) {
            error = path + ": a " + e.name + " file, which no scene loader identifies";
            return false;
        }
    }
    error = path + ": no scene loader identifies the file";
    return false;
}

} // namespace kxhost
