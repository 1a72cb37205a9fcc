// Commands run through the host (registered commands and the host's own creation commands),
// their states and popups, refresh requests, and the description resources of element types.
#include "kxhost/customdata.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"
#include <kx/nodeview.h>

#include <filesystem>

namespace kxhost {

namespace {

// The host's own commands that make an object of their id's type.
bool IsHostCreationCommand(Int32 id)
{
    return id == Ocamera || id == 1018545;
}

// The material manager's commands that render the previews of the selected materials, or of all.
constexpr Int32 kRefreshSelectedPreviews = 12252, kRefreshAllPreviews = 12253;

void ClearActive(Element* first)
{
    for (Element* e = first; e; e = e->Next()) {
        if (e->GetBits() & BIT_ACTIVE)
            e->SetBits(e->GetBits() & ~BIT_ACTIVE);
        ClearActive(e->FirstChild());
    }
}

} // namespace

bool HostRuntime::CopyRegistration(Int32 id, RegistryEntry& entry) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& e : m_registered)
        if (e.id == id) {
            entry = e;
            return true;
        }
    return false;
}

bool HostRuntime::FindElementType(Int32 type, PluginAllocator& allocator, Int32& diskLevel) const
{
    if (m_elementTypeCount.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_elementTypes.find(type);
    if (it == m_elementTypes.end())
        return false;
    allocator = it->second.allocator;
    diskLevel = it->second.diskLevel;
    return true;
}

namespace {
// Commands a command runs from inside itself on this thread: the outermost one tells the views.
thread_local int t_commandDepth = 0;
}

bool HostRuntime::CallCommand(Int32 id, Int32 subId)
{
    struct Depth {
        Depth() { ++t_commandDepth; }
        ~Depth() { --t_commandDepth; }
    } depth;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commandCalls.push_back({id, subId});
    }
    Document& doc = ActiveDocument();
    if (id == COMMAND_UNDO)
        return doc.Undo();
    if (id == COMMAND_REDO)
        return doc.Redo();
    // The edit commands go to the command that takes them over in the manager the user works in.
    if (id == STANDARD_CUT || id == STANDARD_COPY || id == STANDARD_PASTE || id == STANDARD_DELETE) {
        const Int32 manager = m_ui->ActiveManager();
        return manager != 0 && RunStandardCommand(id, manager);
    }
    RegistryEntry entry;
    const bool registered = CopyRegistration(id, entry);
    // The id of an object plug-in makes one as the host's own creation commands do.
    const bool objectPlugin = registered && entry.kind == PluginKind::Object;
    if (id == kRefreshSelectedPreviews || id == kRefreshAllPreviews) {
        for (Element* m = doc.Materials().first; m; m = m->Next())
            if (id == kRefreshAllPreviews || (m->GetBits() & BIT_ACTIVE))
                UpdateMaterialPreview(static_cast<Material*>(m));
        return true;
    }
    if (IsHostCreationCommand(id) || objectPlugin) {
        std::unique_ptr<Element> made = MakeElement(id);
        if (!made)
            return false;
        auto* object = static_cast<Object*>(made.release());
        object->SetName(GetTypeName(id));
        if (!m_creationKeepsSelection)
            ClearActive(doc.Objects().first);
        object->SetBits(object->GetBits() | BIT_ACTIVE);
        doc.Objects().Insert(object, nullptr);
        // The host's command records its own step, inside the caller's group when one is open.
        const bool own = !doc.IsUndoOpen();
        if (own)
            doc.StartUndo();
        doc.AddUndo(UNDOTYPE_NEW, object);
        if (own)
            doc.EndUndo();
        if (objectPlugin)
            object->Message(MSG_MENU_CREATE, static_cast<HostDocument*>(&doc));
        // The new object is a document change like any edit: whatever shows the document updates.
        // A plug-in command that makes its objects through this one posts its own update when
        // it has finished them.
        if (t_commandDepth == 1)
            PostUpdate();
        return true;
    }
    if (!registered || entry.kind != PluginKind::Command)
        return false;
    auto* command = static_cast<CommandData*>(PluginInstance(id));
    if (!command)
        return false;
    return subId != 0 ? command->ExecuteSubID(&doc, subId) : command->Execute(&doc);
}

bool HostRuntime::RestoreCommandLayout(Int32 id, const HostDialogLayout& layout)
{
    RegistryEntry entry;
    auto* command = CopyRegistration(id, entry) && entry.kind == PluginKind::Command
                        ? static_cast<CommandData*>(PluginInstance(id))
                        : nullptr;
    HostDialogLayout data = layout;
    return command && command->RestoreLayout(&data);
}

bool HostRuntime::RunStandardCommand(Int32 standard, Int32 manager)
{
    std::vector<Int32> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const RegistryEntry& e : m_registered)
            if (e.kind == PluginKind::Command)
                commands.push_back(e.id);
    }
    for (Int32 id : commands) {
        auto* command = static_cast<CommandData*>(PluginInstance(id));
        StandardCommandQuery query;
        if (!command || !command->Message(MSG_STANDARD_COMMAND, &query))
            continue;
        if (query.manager == manager && query.standard == standard) {
            Document& doc = ActiveDocument();
            // A disabled command is not run, as the host's shortcut would not run it.
            if (!(command->GetState(&doc) & COMMANDSTATE_ENABLED))
                return false;
            return command->Execute(&doc);
        }
    }
    return false;
}

Int32 HostRuntime::QueryCommandState(Int32 id, HostDocument* doc)
{
    RegistryEntry entry;
    auto* command = CopyRegistration(id, entry) && entry.kind == PluginKind::Command
                        ? static_cast<CommandData*>(PluginInstance(id))
                        : nullptr;
    return command ? command->GetState(doc) : -1;
}

bool HostRuntime::QueryCommandSubContainer(Int32 id, HostDocument* doc, BaseContainer& submenu)
{
    RegistryEntry entry;
    auto* command = CopyRegistration(id, entry) && entry.kind == PluginKind::Command
                        ? static_cast<CommandData*>(PluginInstance(id))
                        : nullptr;
    return command && command->GetSubContainer(doc, submenu);
}

std::vector<CommandCall> HostRuntime::CommandCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commandCalls;
}

void HostRuntime::PrepareDocumentChange(Int32 a, Int32 b, Int32 c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_preparations;
    if (a == 1 && b == 1 && c == 1)
        ++m_preparationsAllOn;
}

Int64 HostRuntime::DocumentChangePreparations(bool onlyAllOn) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return onlyAllOn ? m_preparationsAllOn : m_preparations;
}

void HostRuntime::PostUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_updates;
    }
    // The open dialogs hear of the change from the main loop, as the host's own edits.
    if (m_uiServices.load())
        m_ui->QueueDocumentChange();
}

Int64 HostRuntime::UpdateCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_updates;
}

bool HostRuntime::LoadDescription(Int32 type, ParameterDescription& description)
{
    RegistryEntry entry;
    if (CopyRegistration(type, entry) && !entry.description.empty() && !entry.module.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_descriptions.find(type);
            if (it != m_descriptions.end()) {
                description = it->second;
                return true;
            }
        }
        const std::string file =
            (std::filesystem::path(entry.module).parent_path() / "res" / "description" / (entry.description + ".json"))
                .string();
        ParameterDescription read;
        if (ReadDescriptionFile(file, read)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            description = m_descriptions.emplace(type, std::move(read)).first->second;
            return true;
        }
    }
    // A custom data type's description resource (RegisterDescriptionResource).
    if (const ParameterDescription* resource = DataTypeDescription(type)) {
        description = *resource;
        return true;
    }
    return FindTypeDescription(type, description);
}

} // namespace kxhost
