// The host's registry of plug-in custom GUIs (kind CustomGui): what each registration object
// answers, read once when it registers, and the library installed under its id.
#pragma once
#include <kx/customdata.h>

#include <string>
#include <vector>

namespace kxhost {

struct CustomGuiKeyword {
    Int32 kind;
    Int32 id;
    std::string keyword;
    friend bool operator==(const CustomGuiKeyword&, const CustomGuiKeyword&) = default;
};

struct CustomGuiEntry {
    Int32 id = 0;
    std::string name;
    Int32 flags = 0;
    std::string symbol;
    // False when the GUI answered no keyword table, true for one (even an empty one).
    bool hasKeywords = false;
    std::vector<CustomGuiKeyword> keywords;
    std::vector<Int32> dataTypes;
    Int32 libraryVersion = 0;
    Int32 librarySize = 0;
    CustomGuiData* registration = nullptr; // owned by the registry
};

// Part of HostRuntime::RegisterPlugin for kind CustomGui: the id the registration object names
// (0 without an object).
Int32 CustomGuiRegistrationId(const PluginRegistration& registration);
// Whether the host takes the GUI: an object, and the GUI's library (CustomGuiLibrary, at least
// version CUSTOMGUI_LIBRARY_VERSION) installed under its id.
bool AcceptsCustomGui(const PluginRegistration& registration);
// Keeps an accepted GUI; frees the object of a refused one (the host owns it either way). Both
// do nothing for other kinds.
void AddCustomGui(const PluginRegistration& registration);
void FreeRefusedCustomGui(const PluginRegistration& registration);
// Frees every registration object and forgets the GUIs (HostRuntime::Reset and
// FreePluginInstances, before the modules end).
void ResetCustomGuis();

size_t CustomGuiCount();
// Null when no GUI has the id.
const CustomGuiEntry* FindCustomGui(Int32 id);
// The GUIs that edit the data type, in registration order.
std::vector<const CustomGuiEntry*> FindCustomGuisForDataType(Int32 dataType);

} // namespace kxhost
