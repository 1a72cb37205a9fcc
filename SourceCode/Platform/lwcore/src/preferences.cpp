// The core's preference store, kept in "preferences.xml".
#include "lw/lwcore.h"
#include "state.h"
#include "win/winport.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <pugixml.hpp>

namespace {

// type tells which of the two values counts. Changing a preference from text to number leaves the
// old text in place, so read type first.
struct Pref {
    LWPreferenceType type = LW_PREFTYPE_NONE;
    std::string text;
    int number = 0;
};

// Guards the file name and both maps. LoadFile, SaveFile and SaveOrKeep do not lock, so their
// callers must hold it already.
std::mutex g_prefMutex;
std::string g_prefFile;
std::map<std::string, Pref> g_prefs;
// Values asked to be saved while no preference file was set yet; they go into the next file set.
std::map<std::string, Pref> g_unsaved;

// Clears the map before it reads, so a file that is missing or cannot be parsed leaves no
// preferences. A type other than "int" is read as text.
void LoadFile()
{
    g_prefs.clear();
    pugi::xml_document doc;
    if (!doc.load_file(win::NativeFsPath(g_prefFile).c_str()))
        return;
    for (pugi::xml_node n : doc.child("preferences").children("pref")) {
        Pref p;
        std::string type = n.attribute("type").as_string();
        if (type == "int") {
            p.type = LW_PREFTYPE_INT;
            p.number = n.attribute("value").as_int();
        } else {
            p.type = LW_PREFTYPE_STRING;
            p.text = n.attribute("value").as_string();
        }
        g_prefs[n.attribute("name").as_string()] = p;
    }
}

// Writes the whole map, so values set earlier without save go to disk as well with the next one
// that asks for it.
bool SaveFile()
{
    if (g_prefFile.empty())
        return false;
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("preferences");
    for (const auto& [name, p] : g_prefs) {
        pugi::xml_node n = root.append_child("pref");
        n.append_attribute("name") = name.c_str();
        if (p.type == LW_PREFTYPE_INT) {
            n.append_attribute("type") = "int";
            n.append_attribute("value") = p.number;
        } else {
            n.append_attribute("type") = "string";
            n.append_attribute("value") = p.text.c_str();
        }
    }
    std::filesystem::path file(win::NativeFsPath(g_prefFile));
    std::error_code ec;
    // An error here is not tested, because save_file then fails and its result is returned.
    std::filesystem::create_directories(file.parent_path(), ec);
    return doc.save_file(file.c_str());
}

// Without a file the value waits in g_unsaved and that counts as success.
bool SaveOrKeep(const char* name, const Pref& p)
{
    if (g_prefFile.empty()) {
        g_unsaved[name] = p;
        return true;
    }
    return SaveFile();
}

} // namespace

namespace lwcore {

void ResetPreferences()
{
    std::lock_guard<std::mutex> lock(g_prefMutex);
    g_prefFile.clear();
    g_prefs.clear();
    g_unsaved.clear();
}

} // namespace lwcore

void LW_Renderer_SetPreferencesFilePath(const LWString& path)
{
    std::lock_guard<std::mutex> lock(g_prefMutex);
    g_prefFile = path.str();
    LoadFile();
    // Waiting values win over those just loaded: if the file says 4 and 8 was set before the path
    // was known, 8 stays and is written back.
    if (!g_unsaved.empty()) {
        for (const auto& [name, p] : g_unsaved)
            g_prefs[name] = p;
        g_unsaved.clear();
        SaveFile();
    }
}

LWString LW_Renderer_GetPreferencesFilePath()
{
    std::lock_guard<std::mutex> lock(g_prefMutex);
    return LWString(g_prefFile);
}

bool LW_Renderer_GetPreferenceValue(const char* name, LWString& value)
{
    std::lock_guard<std::mutex> lock(g_prefMutex);
    auto it = name ? g_prefs.find(name) : g_prefs.end();
    if (it == g_prefs.end())
        return false;
    value = it->second.type == LW_PREFTYPE_INT ? LWString(std::to_string(it->second.number)) : LWString(it->second.text);
    return true;
}

bool LW_Renderer_GetPreferenceValue(const char* name, int& value)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_prefMutex);
        auto it = name ? g_prefs.find(name) : g_prefs.end();
        if (it == g_prefs.end())
            return false;
        if (it->second.type == LW_PREFTYPE_INT) {
            value = it->second.number;
            return true;
        }
        // Copied so that parsing and logging run without the lock.
        text = it->second.text;
    }
    // A text read as a number must be one whole number in range: a wrapped or partly read value
    // would pass as a valid setting (4294967297 as a budget of 1).
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // from_chars does not skip white space, so it is trimmed by hand. " 42 " gives 42, while "42
    // GB" fails because parsing stops before the end.
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    int parsed = 0;
    const auto [stop, error] = std::from_chars(begin, end, parsed);
    if (begin == end || error != std::errc() || stop != end) {
        LW_Log(LW_LOG_WARNING, "Preferences: '%s' is not a whole number in range: '%s'", name, text.c_str());
        return false;
    }
    // Written only on success; on every false return the caller's value is untouched.
    value = parsed;
    return true;
}

bool LW_Renderer_SetPreferenceValue(const char* name, const char* value, bool save)
{
    if (!name)
        return false;
    std::lock_guard<std::mutex> lock(g_prefMutex);
    // Creates the entry if it is new. The value is in force for this run even if saving it fails.
    Pref& p = g_prefs[name];
    p.type = LW_PREFTYPE_STRING;
    p.text = value ? value : "";
    return !save || SaveOrKeep(name, p);
}

bool LW_Renderer_SetPreferenceValue(const char* name, int value, bool save)
{
    if (!name)
        return false;
    std::lock_guard<std::mutex> lock(g_prefMutex);
    Pref& p = g_prefs[name];
    p.type = LW_PREFTYPE_INT;
    p.number = value;
    return !save || SaveOrKeep(name, p);
}

LWPreferenceType LW_Renderer_GetPreferenceType(const char* name)
{
    std::lock_guard<std::mutex> lock(g_prefMutex);
    auto it = name ? g_prefs.find(name) : g_prefs.end();
    return it == g_prefs.end() ? LW_PREFTYPE_NONE : it->second.type;
}

LWString LW_Renderer_GetDefaultCachePath()
{
    // Below the core's default local data folder.
    const std::string& local = lwcore::Switches().defaultLocalData;
    if (!local.empty())
        return LWString(local + "/cache");
    // Without a configured folder the path hangs below HOME, and below /tmp if HOME is unset or
    // empty. HOME=/srv/a gives /srv/a/.lorvane/cache.
    const char* home = std::getenv("HOME");
    return LWString(std::string(home && *home ? home : "/tmp") + "/.lorvane/cache");
}

int LW_Renderer_GetDefaultTextureCacheBudgetGB()
{
    return 4;
}
