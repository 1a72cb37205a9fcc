// The core's "preferences.xml" as a user may have edited it: read as the preference file, every
// preference asked for, the file saved and read again to the same values, and the device
// selection read from it.
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    LWPreferenceType type = LW_PREFTYPE_NONE;
    bool hasText = false, hasNumber = false;
    std::string text;
    int number = 0;
    bool operator==(const Answer&) const = default;
};

Answer Ask(const std::string& name)
{
    Answer a;
    a.type = LW_Renderer_GetPreferenceType(name.c_str());
    LWString text;
    a.hasText = LW_Renderer_GetPreferenceValue(name.c_str(), text);
    a.text = text.str();
    a.hasNumber = LW_Renderer_GetPreferenceValue(name.c_str(), a.number);
    return a;
}

void Fault(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The file of this process, removed at its end; the core as a fresh process has it, with four
// devices to select from. Setting the file reads it afresh, so inputs share nothing else.
struct PreferenceFile {
    PreferenceFile()
    {
        LWTest_Reset();
        LWTest_SetDeviceCount(4);
        std::error_code ec;
        folder = std::filesystem::temp_directory_path(ec) / ("lwkx-fuzz-prefs-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder, ec);
        path = (folder / "preferences.xml").string();
    }
    ~PreferenceFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
    std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static PreferenceFile file;
    std::ofstream(file.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    LW_Renderer_SetPreferencesFilePath(LWString(file.path));

    // The names the file holds, as a reader of the same XML sees them; names never asked for
    // answer nothing.
    std::vector<std::string> names;
    pugi::xml_document doc;
    if (doc.load_buffer(data, size))
        for (pugi::xml_node n : doc.child("preferences").children("pref"))
            names.push_back(n.attribute("name").as_string());
    names.push_back("SelectedComputeDevices");
    const std::set<std::string> held(names.begin(), names.end() - 1);
    std::vector<Answer> first;
    for (const std::string& name : names)
        first.push_back(Ask(name));
    if (!held.count("fuzz.absent") && !(Ask("fuzz.absent") == Answer()))
        Fault("a preference the file does not hold answers a value");

    // A saved value writes the whole store; the file read again holds what was read.
    if (!LW_Renderer_SetPreferenceValue("fuzz.saved", 7, true))
        Fault("the preference file cannot be saved");
    LW_Renderer_SetPreferencesFilePath(LWString(file.path));
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] != "fuzz.saved" && !(Ask(names[i]) == first[i]))
            Fault("preference \"" + names[i] + "\" reads back otherwise after a save");
    if (Ask("fuzz.saved").number != 7 || Ask("fuzz.saved").type != LW_PREFTYPE_INT)
        Fault("a saved preference is lost");

    // The devices it selects are supported ones, each once.
    LWArray<int> ordinals;
    if (!LW_Renderer_GetSelectedComputeDeviceOrdinalsFromPreferences(ordinals))
        Fault("the device selection is not read");
    std::set<int> seen;
    for (int o : ordinals)
        if (o < 0 || o >= 4 || !seen.insert(o).second)
            Fault("the selection holds device " + std::to_string(o) + " that is not one supported device");
    return 0;
}
