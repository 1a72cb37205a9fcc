// Plug-in custom GUIs: the registry of what their registration objects answer.
#include "kxhost/customgui.h"
#include "kxhost/runtime.h"

#include <map>
#include <memory>
#include <mutex>

namespace kxhost {

namespace {

// Records what each plug-in GUI answers about itself at registration, so that later lookups by id
// or data type read the copies without calling the plug-in. A registration is checked against its
// installed library, then either added, which passes ownership of its object to the registry, or
// freed as refused. The list owns the entries and the id map only borrows them, both under one
// mutex.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<CustomGuiEntry>> guis; // registration order
    std::map<Int32, CustomGuiEntry*> byId;
};

// Never destroyed: modules may still hold GUIs when the process ends.
Registry& R()
{
    static Registry* r = new Registry;
    return *r;
}

void FreeRegistration(CustomGuiData* registration)
{
    if (!registration)
        return;
    // The memory goes back through the runtime's allocator, so the destructor is run by hand. A
    // plain delete would release it to the wrong one.
    registration->~CustomGuiData();
    Runtime().Free(registration);
}

const CustomGuiLibrary* InstalledLibrary(Int32 id)
{
    return static_cast<const CustomGuiLibrary*>(Runtime().LookupLibrary(id, Int32(sizeof(CustomGuiLibrary))));
}

} // namespace

Int32 CustomGuiRegistrationId(const PluginRegistration& registration)
{
    return registration.customGui ? registration.customGui->GetId() : 0;
}

bool AcceptsCustomGui(const PluginRegistration& registration)
{
    if (registration.kind != PluginKind::CustomGui)
        return true;
    // The library is looked up under the GUI's own id, so it must be installed before the GUI is
    // registered.
    const CustomGuiLibrary* library = registration.customGui ? InstalledLibrary(registration.id) : nullptr;
    return library && library->version >= CUSTOMGUI_LIBRARY_VERSION;
}

void AddCustomGui(const PluginRegistration& registration)
{
    if (registration.kind != PluginKind::CustomGui || !registration.customGui)
        return;
    CustomGuiData* gui = registration.customGui;
    auto entry = std::make_unique<CustomGuiEntry>();
    entry->id = registration.id;
    entry->name = registration.name.ToUtf8();
    entry->flags = registration.info;
    const char* symbol = gui->GetResourceSymbol();
    entry->symbol = symbol ? symbol : "";
    if (const CustomGuiProperty* p = gui->GetProperties()) {
        entry->hasKeywords = true;
        // An entry of kind 0 ends the list. hasKeywords keeps an empty list distinct from none.
        for (; p->kind != 0; ++p)
            entry->keywords.push_back({p->kind, p->id, p->keyword ? p->keyword : ""});
    }
    const Int32* types = nullptr;
    const Int32 count = gui->GetDataTypes(types);
    if (types && count > 0)
        entry->dataTypes.assign(types, types + count);
    if (const CustomGuiLibrary* library = InstalledLibrary(registration.id)) {
        entry->libraryVersion = library->version;
        entry->librarySize = library->size;
    }
    entry->registration = gui;
    // Locked only now, after the last call into the plug-in.
    std::lock_guard<std::mutex> lock(R().mutex);
    // Moving the unique_ptr leaves the entry's address unchanged. For a repeated id the map points
    // to the newer entry, while the list keeps both.
    R().byId[entry->id] = entry.get();
    R().guis.push_back(std::move(entry));
}

void FreeRefusedCustomGui(const PluginRegistration& registration)
{
    if (registration.kind == PluginKind::CustomGui)
        FreeRegistration(registration.customGui);
}

void ResetCustomGuis()
{
    std::vector<std::unique_ptr<CustomGuiEntry>> guis;
    {
        std::lock_guard<std::mutex> lock(R().mutex);
        guis.swap(R().guis);
        R().byId.clear();
    }
    // Outside the lock: a registration's destructor is the plug-in's code.
    for (auto& gui : guis)
        FreeRegistration(gui->registration);
}

size_t CustomGuiCount()
{
    std::lock_guard<std::mutex> lock(R().mutex);
    return R().guis.size();
}

// The pointer holds until ResetCustomGuis.
const CustomGuiEntry* FindCustomGui(Int32 id)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().byId.find(id);
    return it == R().byId.end() ? nullptr : it->second;
}

std::vector<const CustomGuiEntry*> FindCustomGuisForDataType(Int32 dataType)
{
    std::vector<const CustomGuiEntry*> found;
    std::lock_guard<std::mutex> lock(R().mutex);
    for (const auto& gui : R().guis)
        for (Int32 type : gui->dataTypes)
            if (type == dataType) {
                found.push_back(gui.get());
                // A GUI that lists the type twice is still returned once.
                break;
            }
    return found;
}

} // namespace kxhost
