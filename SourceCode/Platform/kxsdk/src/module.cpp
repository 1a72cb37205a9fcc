// Module side of the SDK: the attached host table and the module's static registrations.
#include "kx/host.h"
#include "kx/nodes.h"

#include <mutex>

// Keeps the module's link to its host and the registrations collected before that link exists.
// AttachHost stores the table that Host and Table read, while AddStaticCommandState queues command
// states in a function-local list. PublishStaticRegistrations then sends that list and the node
// declarations to the host, so it must run after AttachHost; without a table or services it does
// nothing. Print drops its text when no host is attached.
const char* PluginKindName(PluginKind kind)
{
    switch (kind) {
    case PluginKind::Command: return "command";
    case PluginKind::SceneHook: return "scenehook";
    case PluginKind::MessagePlugin: return "message";
    case PluginKind::FileType: return "filetype";
    case PluginKind::PreferencePage: return "preference";
    case PluginKind::CustomDataType: return "datatype";
    case PluginKind::CustomGui: return "customgui";
    case PluginKind::VideoPost: return "videopost";
    case PluginKind::Object: return "object";
    case PluginKind::Tag: return "tag";
    case PluginKind::Material: return "material";
    case PluginKind::Shader: return "shader";
    case PluginKind::SceneSaver: return "scenesaver";
    case PluginKind::SceneLoader: return "sceneloader";
    case PluginKind::GraphNode: return "graphnode";
    case PluginKind::PluginMessage: return "pluginmessage";
    case PluginKind::NodeGroup: return "nodegroup";
    case PluginKind::NodeClass: return "nodeclass";
    }
    // Reached only by a value outside the listed kinds. With no default label, compilers can warn
    // when a new kind lacks a case.
    return "unknown";
}

namespace kx {

namespace {

// Null until AttachHost is called. Only the address is kept, so the table must outlive its use
// here.
const HostFunctionTable* g_table = nullptr;

// Holds its own copies of both strings, so a queued entry does not depend on the caller's buffers.
struct StaticCommandState {
    std::string registry;
    std::string key;
    CommandStateProvider provider;
};

// Function-local so that it exists before any static initialiser of the module uses it.
std::vector<StaticCommandState>& StaticStates()
{
    static std::vector<StaticCommandState> states;
    return states;
}

bool HasNodeDeclarations(const zentor::ModuleDeclarations& d)
{
    return !d.components.empty() || !d.classes.empty() || !d.dataTypes.empty() || !d.registryEntries.empty() ||
           !d.objects.empty() || !d.descriptionFunctions.empty();
}

void PublishNodeDeclarations(zentor::NodeSystemHost* nodes)
{
    if (!nodes)
        return;
    const zentor::ModuleDeclarations& declarations = zentor::StaticDeclarations();
    // Nothing is published without a module id, but an error is raised only if there was something
    // to publish.
    if (declarations.moduleId.empty()) {
        // Without a module id the host could never take them back at unload.
        if (HasNodeDeclarations(declarations))
            zentor::ReportError(ZENTOR_ERROR(IllegalState, "@Node declarations of a module without a module id"));
        return;
    }
    // A failure is reported and not returned, so command states that were already registered stay
    // in place.
    zentor::Result<void> published = nodes->PublishModuleDeclarations(declarations);
    if (published.IsError())
        zentor::ReportError(published.GetError());
}

} // namespace

void AttachHost(const HostFunctionTable* table)
{
    g_table = table;
}

void PublishStaticRegistrations()
{
    if (!g_table || !g_table->services)
        return;
    // The list is not cleared, so calling this again sends every state again.
    for (const auto& s : StaticStates())
        g_table->services->RegisterCommandState(s.registry, s.key, s.provider);
    PublishNodeDeclarations(zentor::NodeSystem());
}

const HostFunctionTable* Table()
{
    return g_table;
}

HostServices* Host()
{
    // Null means either no table or a table without services; callers need only this one check.
    return g_table ? g_table->services : nullptr;
}

bool AddStaticCommandState(const char* registry, std::string key, CommandStateProvider provider)
{
    // The registry pointer must not be null, because a std::string is built from it. The constant
    // true result lets a static initialiser make the call.
    StaticStates().push_back({registry, std::move(key), provider});
    return true;
}

size_t StaticCommandStateCount()
{
    return StaticStates().size();
}

void Print(const HostString& text, Int32 outputClass)
{
    if (HostServices* h = Host())
        h->ConsolePrint(text, outputClass);
}

void Print(const std::string& utf8, Int32 outputClass)
{
    // Converts and forwards to the HostString overload, which does the host check.
    Print(HostString(utf8.c_str(), Int64(utf8.size())), outputClass);
}

} // namespace kx
