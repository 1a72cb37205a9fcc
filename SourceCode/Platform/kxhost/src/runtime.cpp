/*
 * Holds the state of the one host runtime and answers what plug-ins ask of it: registration,
 * function libraries, console, status, loggers, string resources, files and timed callbacks.
 * RegisterPlugin fills the registry and the long-lived plug-in instances, and later calls find
 * them there by id. Much of what passes through is also recorded, so that accessors such as
 * ConsoleText or PostedEvents can report it afterwards. One non-recursive mutex, m_mutex, guards
 * the records and tables that methods here lock for, so code running under it must not call
 * another method that locks. Reset brings everything back to the starting state and is also how
 * the constructor sets it up.
 */
#include "kxhost/runtime.h"
#include "kxhost/nodeview.h"
#include "kxhost/hair.h"
#include "kxhost/dialogtest.h"
#include "kxhost/process.h"
#include <kx/bitmap.h>
#include "kxhost/scene.h"
#include "kxhost/customdata.h"
#include "kxhost/customgui.h"
#include "kxhost/document.h"
#include "kxhost/files.h"
#include "kxhost/jobs.h"
#include "kxhost/menus.h"
#include "kxhost/render.h"
#include "kxhost/tracking.h"
#include "kxhost/ui.h"
#include "files_internal.h"
#include "win/winport.h"
#include "jsonread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <json/json.h>
#include <unistd.h>

namespace kxhost {

namespace {

// Table-driven CRC that takes the low bit first. The result of one call can be the seed of the
// next: the checksum of "ab" equals that of "b" seeded with the checksum of "a". With length 0 the
// seed comes back unchanged.
UInt32 Crc32(const void* bytes, Int64 length, UInt32 seed)
{
    static UInt32 table[256];
    // The initializer of a function-local static runs once, even when several threads arrive
    // together, so the table is complete before anyone reads it. Each entry is its index pushed
    // through eight shift steps: 128 shifts down to 1 in seven steps, and the eighth turns it into
    // 0xEDB88320, which is table[128].
    static bool ready = [] {
        for (UInt32 i = 0; i < 256; ++i) {
            UInt32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)ready;
    // Inverting here undoes the inversion of the previous call's return value, which is what makes
    // chained calls continue one running checksum.
    UInt32 c = ~seed;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (Int64 i = 0; i < length; ++i)
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Version and size stay 0 until InstallBuiltinLibraries fills them in; the function pointer is
// there from the start.
HostChecksumLibrary g_checksumLibrary{0, 0, &Crc32};

std::string ToFs(const HostPath& p)
{
    return FsPath(p); // drive roots mapped to this machine
}

std::string ExecutablePath()
{
    char buf[4096];
    // readlink does not terminate its result. Asking for one byte less than the buffer holds keeps
    // n at 4095 or below, so the 0 written at buf[n] stays inside. A failed read gives an empty
    // string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

} // namespace

// Built on the first call and kept until the program exits. The constructor runs Reset, and
// nothing reached from there may call Runtime() again, because the static is still being
// initialized at that point.
HostRuntime& Runtime()
{
    static HostRuntime runtime;
    return runtime;
}

// The UI object receives a reference to a runtime whose body has not run yet. Reset then runs with
// no document present, so its closing steps have to cope with that; it creates the first document
// itself.
HostRuntime::HostRuntime()
    : m_table{26000, Int32(sizeof(HostFunctionTable)), this}, m_ui(std::make_unique<HostUi>(*this))
{
    // The host's own gadgets are built with its copy of the SDK.
    kx::AttachHostUi(this);
    Reset();
}

HostRuntime::~HostRuntime()
{
    // Done in the body because the members, m_ui among them, are destroyed only after it ends.
    kx::AttachHostUi(nullptr);
}

// Windows close first, then the documents and instances are moved out, and only then are the
// tables cleared and refilled under the lock. A new member that carries state from one session to
// the next needs its line here as well.
void HostRuntime::Reset()
{
    // The attribute manager's GUIs go back to their plug-ins while those are still there.
    CloseAttributes();
    ClosePreferencesWindow();
    // Freed behind the lock: freeing plug-in elements calls into their plug-ins.
    std::unique_ptr<Document> previous = std::move(m_document);
    std::vector<std::unique_ptr<Document>> previousOpen = std::move(m_openDocuments);
    m_openDocuments.clear();
    // So are the plug-ins' instances: their destructors call the host (freeing their bitmaps).
    std::map<Int32, std::unique_ptr<PluginData>> instances;
    // Declared after previous, previousOpen and instances on purpose. Locals are destroyed in
    // reverse order, so the lock is released first, then the plug-in instances go, then the open
    // documents and last the former active one. Everything called from here to the end of the
    // method runs with m_mutex held.
    std::lock_guard<std::mutex> lock(m_mutex);
    instances.swap(m_instances);
    m_table.apiVersion = 26000;
    m_console.clear();
    m_status.clear();
    m_statusProgress.clear();
    m_loggers.clear();
    m_loggerLines.clear();
    m_runMode = RUNMODE_GUI;
    m_noUi = false;
    // A negative value leaves the answer to the processor; see ProcessorHasCrc32c.
    m_crc32c = -1;
    m_timerClock = nullptr;
    const char* home = std::getenv("HOME");
    // An unset and an empty HOME are treated alike: both give /tmp/.kxhost/prefs. The folder is
    // only named here, not created.
    m_profile = std::string(home && *home ? home : "/tmp") + "/.kxhost/prefs";
    m_args.clear();
    m_searchPaths.clear();
    m_resourcesFail = false;
    m_resources.clear();
    m_systemInfo = BaseContainer(HOSTQUERY_SYSTEMINFO);
    m_systemInfo.SetString(3000, HostString(""));
    m_systemInfo.SetString(1009, HostString("Kx Software"));
    m_systemInfo.SetString(1006, HostString("Software Canvas"));
    m_systemInfo.SetString(1007, HostString("1.0"));
    m_systemInfo.SetString(1030, HostString("offscreen"));
    m_postedEvents.clear();
    m_loadFlags.clear();
    m_ui->Reset();
    ResetNodeWorld();
    ResetHostMenus();
    m_uiServices.store(false);
    m_refused.clear();
    m_registered.clear();
    m_instances.clear();
    m_commandStates.clear();
    m_libraries.clear();
    ResetElementTypes();
    ResetJobRecords();
    ResetProcessRecords();
    m_managers.clear();
    m_document = std::make_unique<Document>();
    m_userBreak.store(false);
    m_hostCallbacks.clear();
    m_callbackCount.store(0);
    m_editorInteracting.store(false);
    // The thread that last called Reset counts as the main thread.
    m_mainThreadId = std::this_thread::get_id();
    m_redrawRequests.clear();
    m_pendingRedraws.clear();
    m_drawingViews.store(false);
    m_viewPredicates.clear();
    m_viewPredicateReleases.clear();
    m_messageTimers.clear();
    m_messageTimerTicks.store(0);
    m_pluginPrefs.clear();
    m_menuUpdates = 0;
    ClearBitmapSaves();
    m_commandCalls.clear();
    m_elementTypes.clear();
    m_elementTypeCount.store(0, std::memory_order_release);
    m_uniqueIdsFail.store(false);
    m_masterAllocFails.store(false);
    m_previewUpdates.clear();
    m_updates = 0;
    m_preparations = m_preparationsAllOn = 0;
    m_creationKeepsSelection = false;
    m_descriptions.clear();
    // Has to come after m_libraries was cleared above, or the builtin tables would be dropped
    // again.
    InstallBuiltinLibraries();
    ResetFileServices();
    ResetCustomDataTypes();
    ResetCustomGuis();
    ResetObjectState();
}

// Expects m_mutex to be held already, as Reset does. That is why entries are written straight into
// m_libraries: InstallLibrary would lock the same mutex a second time.
void HostRuntime::InstallBuiltinLibraries()
{
    g_checksumLibrary.version = 1;
    g_checksumLibrary.size = Int32(sizeof(HostChecksumLibrary));
    m_libraries[LIBRARY_CHECKSUM] = {1, &g_checksumLibrary, Int32(sizeof(HostChecksumLibrary))};
    InstallDocumentLibraries();
    // LookupLibrary hands out plain void pointers, so constness is cast away for storage. Unlike
    // InstallLibrary, this path writes nothing into the table.
    m_libraries[LIBRARY_HAIR] = {1, const_cast<HostHairLibrary*>(HairLibrary()), Int32(sizeof(HostHairLibrary))};
    for (const SceneLibrary& lib : SceneLibraries())
        m_libraries[lib.id] = {lib.version, lib.table, lib.size};
    m_libraries[LIBRARY_OBJECTSTATE] = {1, const_cast<HostObjectStateLibrary*>(ObjectStateLibrary()),
                                        Int32(sizeof(HostObjectStateLibrary))};
    InstallBitmapLibrary();
    InstallPreferencesLibrary();
    InstallColorLibrary();
    InstallPythonLibrary();
    InstallGradientLibrary();
    InstallSamplingLibrary();
    InstallSubstanceLibrary();
    InstallLayerShaderLibrary();
    InstallSplineLibrary();
    InstallViewerLibraries();
    InstallAttributesLibrary();
}

void HostRuntime::SetSystemInfo(Int32 id, const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_systemInfo.SetString(id, HostString(text.c_str()));
}

// Stores the values as given, without the checks and the stamping of InstallLibrary. A null table
// is accepted: IsLibraryInstalled then says true while LookupLibrary returns null.
void HostRuntime::InstallFakeLibrary(Int32 id, Int32 version, void* table, Int32 size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_libraries[id] = {version, table, size};
}

void HostRuntime::RemoveLibrary(Int32 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_libraries.erase(id);
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// printing. The other record accessors work the same way.
std::vector<ConsoleLine> HostRuntime::Console() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_console;
}

std::string HostRuntime::ConsoleText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const auto& l : m_console) {
        all += l.text;
        all += "\n";
    }
    return all;
}

void HostRuntime::ClearConsole()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_console.clear();
}

// Empties what was recorded but leaves registrations, loggers, the status text and the document
// load flags alone. Since the progress history is emptied too, the next SetStatusProgress counts
// as a change whatever its value.
void HostRuntime::ClearRecords()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_console.clear();
    m_loggerLines.clear();
    m_postedEvents.clear();
    m_commandCalls.clear();
    m_previewUpdates.clear();
    m_statusProgress.clear();
    m_updates = 0;
    m_preparations = m_preparationsAllOn = 0;
}

bool HostRuntime::IsRegistered(Int32 id) const
{
    return FindRegistered(id) != nullptr;
}

// The pointer leads into m_registered, so it must not be kept across a RegisterPlugin or Reset.
// The search takes no lock; callers have to keep it from running alongside those two.
const RegistryEntry* HostRuntime::FindRegistered(Int32 id) const
{
    for (const auto& e : m_registered)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The name comes from the plug-in's own callback on every call and is not cached. When the result
// is false, name is left as it was.
bool HostRuntime::QueryNodeClassName(Int32 id, std::string& name) const
{
    const RegistryEntry* e = FindRegistered(id);
    if (!e || (e->kind != PluginKind::NodeClass && e->kind != PluginKind::NodeGroup) || !e->className)
        return false;
    const HostString* text = e->className();
    if (!text)
        return false;
    name = text->ToUtf8();
    return true;
}

// accepts lists the types whose values may flow in, conversions those this type can be turned
// into. The relation is not symmetric: a vector accepts a real, but a real does not accept a
// vector. For an unknown id the result is false, with type holding nothing but the id.
bool HostRuntime::GetGraphDataType(Int32 id, HostGraphDataType& type)
{
    type = HostGraphDataType();
    type.id = id;
    // The builtin types take each other's values as the graph converts them.
    switch (id) {
    case DTYPE_REAL:
    case DTYPE_LONG:
    case DTYPE_BOOL:
        type.accepts = {DTYPE_REAL, DTYPE_LONG, DTYPE_BOOL};
        type.conversions = {DTYPE_REAL, DTYPE_LONG, DTYPE_BOOL, DTYPE_VECTOR, DTYPE_STRING};
        return true;
    case DTYPE_VECTOR:
        type.accepts = {DTYPE_VECTOR, DTYPE_REAL, DTYPE_LONG, DTYPE_BOOL};
        type.conversions = {DTYPE_VECTOR};
        return true;
    case DTYPE_STRING:
        type.accepts = {DTYPE_STRING, DTYPE_REAL, DTYPE_LONG};
        type.conversions = {DTYPE_STRING};
        return true;
    default: break;
    }
    const DataTypeEntry* entry = FindDataType(id);
    if (!entry || !entry->typeClass)
        return false;
    // A custom type's graph value kinds stand for the builtin types of that kind.
    auto add = [](std::vector<Int32>& list, Int32 kind) {
        // One kind may widen to several types: GRAPHVALUE_REAL adds real, long and bool.
        // GRAPHVALUE_COLORALPHA adds nothing, as no builtin type is matched to it here. Any other
        // number is taken as a data type id itself.
        switch (kind) {
        case GRAPHVALUE_REAL:
            for (Int32 t : {DTYPE_REAL, DTYPE_LONG, DTYPE_BOOL})
                list.push_back(t);
            break;
        case GRAPHVALUE_VECTOR: list.push_back(DTYPE_VECTOR); break;
        case GRAPHVALUE_STRING: list.push_back(DTYPE_STRING); break;
        case GRAPHVALUE_COLORALPHA: break;
        default: list.push_back(kind); break;
        }
    };
    // A custom type accepts its own values even if its class does not list them. If the class
    // names GRAPHVALUE_VECTOR as a source, accepts becomes the own id followed by DTYPE_VECTOR.
    // Nothing is added to conversions beyond what the class lists.
    type.accepts.push_back(id);
    for (Int32 kind : entry->typeClass->GetConversionsFrom())
        add(type.accepts, kind);
    for (Int32 kind : entry->typeClass->GetConversionsTo())
        add(type.conversions, kind);
    return true;
}

std::string HostRuntime::StatusText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

std::vector<LoggerLine> HostRuntime::LoggerLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loggerLines;
}

bool HostRuntime::IsLoggerRegistered(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loggers.count(id) != 0;
}

std::vector<Int32> HostRuntime::PostedEvents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_postedEvents;
}

bool HostRuntime::IsLibraryInstalled(Int32 id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_libraries.count(id) != 0;
}

// Gives -1 when nobody registered a provider for the pair; otherwise the provider's answer is
// passed on untouched.
Int32 HostRuntime::QueryCommandState(const std::string& registry, const std::string& key, HostDocument* doc)
{
    auto it = m_commandStates.find({registry, key});
    return it == m_commandStates.end() ? -1 : it->second(doc);
}

// The runtime keeps ownership. The pointer is good until FreePluginInstance, FreePluginInstances
// or Reset destroys the instance.
PluginData* HostRuntime::PluginInstance(Int32 id) const
{
    auto it = m_instances.find(id);
    return it == m_instances.end() ? nullptr : it->second.get();
}

void HostRuntime::FreePluginInstance(Int32 id)
{
    auto it = m_instances.find(id);
    if (it == m_instances.end())
        return;
    // Out of the table first: the instance's destructor may ask the host for instances.
    std::unique_ptr<PluginData> instance = std::move(it->second);
    m_instances.erase(it);
    instance.reset();
}

// The windows are closed first because they hold GUIs that belong to plug-ins. The registry
// entries stay, so afterwards IsRegistered still says true for an id whose PluginInstance is null.
void HostRuntime::FreePluginInstances()
{
    CloseAttributes();
    ClosePreferencesWindow();
    m_instances.clear();
    ResetCustomGuis();
}

void HostRuntime::ProcessEvents()
{
    m_ui->DeliverPostedEvents();
}

// Instances are visited in ascending id order, since m_instances is an ordered map. The cast
// relies on the kind check just before it. A handler must not free its own instance, as the loop
// is standing on that entry.
void HostRuntime::SendMessagePluginsCoreMessage(Int32 id, const BaseContainer& msg)
{
    for (auto& [pluginId, instance] : m_instances) {
        const RegistryEntry* e = FindRegistered(pluginId);
        if (e && e->kind == PluginKind::MessagePlugin)
            static_cast<MessageData*>(instance.get())->CoreMessage(id, msg);
    }
}

// Needs m_document to be set. Reset leaves it empty between moving the former document out and
// creating the new one, so code called in that stretch cannot use this.
Document& HostRuntime::ActiveDocument()
{
    return *m_document;
}

void* HostRuntime::Alloc(size_t size)
{
    // malloc(0) may return null, which a caller would take for a failure, so a request for 0 bytes
    // becomes one byte. The memory is not cleared, and Free is its counterpart.
    return std::malloc(size ? size : 1);
}

void HostRuntime::Free(void* p)
{
    std::free(p);
}

void HostRuntime::ConsolePrint(const HostString& text, Int32 outputClass)
{
    std::string utf8 = text.ToUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_console.push_back({utf8, outputClass});
    // Echoing while still holding the lock keeps lines from different threads whole and in the
    // same order as in m_console.
    if (m_echo) {
        std::cout << utf8 << '\n';
        std::cout.flush();
    }
}

void HostRuntime::SetStatusText(const HostString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string utf8 = text.ToUtf8();
    // Only a changed text counts as progress, so repeating the same status does not move the mark.
    if (utf8 != m_status)
        m_progressMarks.fetch_add(1);
    m_status = std::move(utf8);
}

// Every negative percentage is stored as -1, the value StatusProgress also gives for an empty
// history; there is no upper limit. Each call enters the history, but only a change moves the
// mark: on an empty history, 10, 10, -5 is stored as 10, 10, -1 and adds two marks.
void HostRuntime::SetStatusProgress(Int32 percent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Int32 value = percent < 0 ? -1 : percent;
    if (m_statusProgress.empty() || m_statusProgress.back() != value)
        m_progressMarks.fetch_add(1);
    m_statusProgress.push_back(value);
}

Int32 HostRuntime::StatusProgress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusProgress.empty() ? -1 : m_statusProgress.back();
}

std::vector<Int32> HostRuntime::StatusProgressHistory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_statusProgress;
}

// An empty id or one already in use is refused, and the first registration keeps its name.
bool HostRuntime::RegisterLogger(const std::string& id, const HostString& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (id.empty() || m_loggers.count(id))
        return false;
    m_loggers[id] = name.ToUtf8();
    return true;
}

void HostRuntime::UnregisterLogger(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loggers.erase(id);
}

// Text for an unknown logger is dropped and reported as false. Lines already written stay in the
// record after UnregisterLogger.
bool HostRuntime::LoggerWrite(const std::string& id, const HostString& text, Int32 loggerClass)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_loggers.find(id);
    if (it == m_loggers.end())
        return false;
    m_loggerLines.push_back({id, text.ToUtf8(), loggerClass});
    return true;
}

HostPath HostRuntime::GetProfileFolder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return HostPath(HostString(m_profile.c_str()));
}

HostPath HostRuntime::GetApplicationPath()
{
    std::string exe = ExecutablePath();
    return HostPath(HostString(std::filesystem::path(exe).parent_path().string().c_str()));
}

HostPath HostRuntime::GetResourceDirectory(const HostPath& modulePath)
{
    // A module's resources live in its own folder.
    return modulePath.GetDirectory();
}

HostString HostRuntime::GetCommandLineArg(Int32 index)
{
    if (index < 0 || size_t(index) >= m_args.size())
        return HostString();
    return HostString(m_args[size_t(index)].c_str());
}

std::vector<HostPath> HostRuntime::GetModuleSearchPaths()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HostPath> out;
    for (const auto& p : m_searchPaths)
        out.emplace_back(HostString(p.c_str()));
    return out;
}

// Paths keep the order in which they were added, and duplicates are not filtered out.
bool HostRuntime::AddModuleSearchPath(const HostPath& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_searchPaths.push_back(path.GetString().ToUtf8());
    return true;
}

// The file is read and parsed before the lock is taken, and the table is replaced only once all of
// it is ready, so a failed load leaves earlier strings in place. Tables are keyed by folder: two
// modules in the same folder share one.
bool HostRuntime::LoadModuleResources(const HostPath& modulePath)
{
    if (m_resourcesFail)
        return false;
    // String resources: res/strings.json, an object of id -> text.
    std::string folder = ToFs(modulePath.GetDirectory());
    std::ifstream in(folder + "/res/strings.json");
    if (!in)
        return false;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!kxhost::ParseJsonStream(builder, in, &root, &errors) || !root.isObject())
        return false;
    std::map<Int32, std::string> strings;
    for (const auto& key : root.getMemberNames()) {
        char* end = nullptr;
        long id = std::strtol(key.c_str(), &end, 10);
        // The whole key has to be a number: "12" becomes id 12, while "12a" stops at the letter
        // and is skipped. Entries whose value is not a string are skipped too, without failing the
        // load.
        if (end && *end == 0 && root[key].isString())
            strings[Int32(id)] = root[key].asString();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resources[folder] = std::move(strings);
    return true;
}

void HostRuntime::FreeModuleResources(const HostPath& modulePath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_resources.erase(ToFs(modulePath.GetDirectory()));
}

// An unknown module and an unknown id both give an empty string, so the caller cannot tell them
// from a text that is empty.
HostString HostRuntime::GetResourceString(const HostPath& modulePath, Int32 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_resources.find(ToFs(modulePath.GetDirectory()));
    if (it == m_resources.end())
        return HostString();
    auto s = it->second.find(id);
    return s == it->second.end() ? HostString() : HostString(s->second.c_str());
}

// Only host queries are handled; the id of the msg container selects which one. answer may be null
// when the caller wants just the return value.
bool HostRuntime::SendCoreMessage(Int32 id, const BaseContainer& msg, Int64 arg, BaseContainer* answer)
{
    (void)arg;
    if (id != COREMSG_HOSTQUERY)
        return false;
    if (msg.GetId() == HOSTQUERY_SYSTEMINFO) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (answer)
            *answer = m_systemInfo;
        return true;
    }
    // Refresh requests and others: accepted, no answer.
    if (answer)
        *answer = BaseContainer();
    return true;
}

void HostRuntime::PostEvent(Int32 id)
{
    {
        // This list is the record PostedEvents reports and delivery does not shorten it; the UI
        // has its own queue. The inner scope ends the lock before the UI is called.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_postedEvents.push_back(id);
    }
    // The main loop takes it in turn with the other messages (ProcessEvents: at once).
    m_ui->QueuePostedEvent(id);
}

// The host takes over reg.instance whatever the outcome: a refusal deletes it, so the caller must
// not touch it after false. All checks come before the first change, and a refusal leaves the
// registry as it was. For the kinds kept as session singletons, a given instance is preferred and
// the allocator is called only without one.
bool HostRuntime::RegisterPlugin(const PluginRegistration& given)
{
    // A GUI is known by the id its registration object names; the host owns that object.
    PluginRegistration reg = given;
    if (reg.kind == PluginKind::CustomGui)
        reg.id = CustomGuiRegistrationId(reg);
    auto refuse = [&] {
        FreeRefusedCustomGui(reg);
        delete reg.instance;
        return false;
    };
    if (m_refused.count(reg.id) || reg.id <= 0 || !AcceptsCustomGui(reg))
        return refuse();
    for (const auto& e : m_registered)
        if (e.id == reg.id)
            return refuse(); // ids are unique across kinds
    // A graph node joins a node class only when that class is registered.
    if (reg.kind == PluginKind::GraphNode && reg.nodeClass != 0) {
        const RegistryEntry* cls = FindRegistered(reg.nodeClass);
        if (!cls || cls->kind != PluginKind::NodeClass)
            return refuse();
    }
    {
        // The lock covers just the tables. It must be gone before the steps below, since
        // ConsolePrint near the end takes it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        RegistryEntry entry{reg.kind, reg.id, reg.name.ToUtf8(), reg.info, reg.allocator, reg.description.ToUtf8(),
                            reg.diskLevel, reg.module.IsEmpty() ? std::string() : FsPath(reg.module)};
        entry.className = reg.className;
        entry.classIcon = reg.classIcon;
        entry.nodeClass = reg.nodeClass;
        entry.nodeGroup = reg.nodeGroup;
        entry.owner = reg.owner;
        entry.suffix = reg.suffix.ToUtf8();
        entry.help = reg.help.ToUtf8();
        // The entry gets the icon's size only, not the bitmap.
        if (reg.icon) {
            entry.iconWidth = reg.icon->GetWidth();
            entry.iconHeight = reg.icon->GetHeight();
        }
        m_registered.push_back(std::move(entry));
        if ((reg.kind == PluginKind::Object || reg.kind == PluginKind::Tag || reg.kind == PluginKind::Shader ||
             reg.kind == PluginKind::Material || reg.kind == PluginKind::VideoPost) &&
            reg.allocator) {
            m_elementTypes[reg.id] = {reg.allocator, reg.diskLevel};
            // Stored after the insertion and with release order, so a thread that reads the new
            // count with acquire also sees the entry behind it.
            m_elementTypeCount.store(m_elementTypes.size(), std::memory_order_release);
        }
    }
    RegisterPluginElementType(reg.kind, reg.id);
    RegisterDataTypeClass(reg, m_document.get());
    AddCustomGui(reg);
    // Singletons the host keeps for the whole session.
    if ((reg.kind == PluginKind::MessagePlugin || reg.kind == PluginKind::SceneHook ||
         reg.kind == PluginKind::Command || reg.kind == PluginKind::FileType || reg.kind == PluginKind::SceneSaver ||
         reg.kind == PluginKind::SceneLoader || reg.kind == PluginKind::PreferencePage) &&
        (reg.allocator || reg.instance))
        m_instances[reg.id].reset(reg.instance ? reg.instance : reg.allocator());
    // Elements loaded before their type registered get their plug-in data now.
    if ((reg.kind == PluginKind::Object || reg.kind == PluginKind::Tag || reg.kind == PluginKind::Shader ||
         reg.kind == PluginKind::Material || reg.kind == PluginKind::VideoPost) &&
        reg.allocator && m_document) {
        // Elements are gathered first and loaded afterwards, so that LoadPluginData does not
        // change them while ForEach is still walking the document.
        std::vector<Element*> waiting;
        m_document->ForEach([&](Element& e) {
            if (e.GetType() == reg.id && !e.PluginInstance())
                waiting.push_back(&e);
        });
        for (Element* e : waiting) {
            std::string error;
            // A failed load is only a warning: the type stays registered and the remaining
            // elements are still tried.
            if (!e->LoadPluginData(error))
                ConsolePrint(HostString(("kxhost: " + error).c_str()), CONSOLE_WARNING);
        }
    }
    return true;
}

bool HostRuntime::RegisterCommandState(const std::string& registry, const std::string& key,
                                       CommandStateProvider provider)
{
    if (!provider)
        return false;
    // Registering the same pair again replaces the earlier provider.
    m_commandStates[{registry, key}] = provider;
    return true;
}

bool HostRuntime::InstallLibrary(Int32 id, Int32 version, void* table, Int32 size)
{
    // The two Int32 words stamped below take 8 bytes, so a smaller table would be written past its
    // end.
    if (!table || size < 8)
        return false;
    // The host stamps the version and size into the table's first two words.
    auto* words = static_cast<Int32*>(table);
    words[0] = version;
    words[1] = size;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the pointer is stored, so the table has to outlive its entry. An existing library with
    // this id is replaced.
    m_libraries[id] = {version, table, size};
    return true;
}

// minSize guards against tables too short for the caller: asking for 48 bytes of a 40-byte table
// gives null, as if it were not installed. The version is not compared.
void* HostRuntime::LookupLibrary(Int32 id, Int32 minSize)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_libraries.find(id);
    if (it == m_libraries.end() || it->second.size < minSize)
        return nullptr;
    return it->second.table;
}

// Memory assets are answered without touching the disk. For disk paths, folders count as missing,
// and the error_code overload turns file system errors into false where the other one would throw.
bool HostRuntime::FileExists(const HostPath& path)
{
    NoteFileExistsCall();
    if (IsMemoryAssetPath(path))
        return MemoryAssetExists(path);
    std::error_code ec;
    return std::filesystem::is_regular_file(ToFs(path), ec);
}

bool HostRuntime::DirectoryExists(const HostPath& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(ToFs(path), ec);
}

bool HostRuntime::CreateDirectory(const HostPath& path)
{
    std::error_code ec;
    std::filesystem::create_directories(ToFs(path), ec);
    // create_directories returns false for a folder that already exists, so success is judged by
    // looking afterwards. An existing folder gives true, a plain file at that path false.
    return std::filesystem::is_directory(ToFs(path), ec);
}

// --- plug-ins' callbacks for the host's requests ---

bool HostRuntime::RegisterHostCallback(HostCallbackFunction callback, void* owner, Int32 id, Int32 value)
{
    if (!callback)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // One entry exists per owner and id. Registering the pair again swaps callback and value in
    // place, which keeps its turn in the calling order and leaves the count as it is.
    for (HostCallbackEntry& e : m_hostCallbacks)
        if (e.owner == owner && e.id == id) {
            e.callback = callback;
            e.value = value;
            return true;
        }
    m_hostCallbacks.push_back({callback, owner, id, value});
    // A copy of the list's size in an atomic, so that it can be read without taking the lock.
    m_callbackCount.store(m_hostCallbacks.size());
    return true;
}

void HostRuntime::RemoveHostCallback(void* owner, Int32 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_hostCallbacks, [&](const HostCallbackEntry& e) { return e.owner == owner && e.id == id; });
    m_callbackCount.store(m_hostCallbacks.size());
}

std::vector<HostRuntime::HostCallbackEntry> HostRuntime::HostCallbacks() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hostCallbacks;
}

namespace {

// Still registered as it was when the round of calls began.
bool StillRegistered(const std::vector<HostRuntime::HostCallbackEntry>& now, const HostRuntime::HostCallbackEntry& e)
{
    // The value is left out of the comparison: an entry re-registered with just a new value still
    // gets its call, while one with a different function is passed over for this round.
    return std::any_of(now.begin(), now.end(), [&](const HostRuntime::HostCallbackEntry& n) {
        return n.callback == e.callback && n.owner == e.owner && n.id == e.id;
    });
}

} // namespace

// Walks a snapshot and compares each entry with a fresh one just before its call. If the first
// callback removes the second, the second is skipped; a callback added during the round waits for
// the next.
void HostRuntime::CallHostCallbacks(Int32 request)
{
    // Called outside the lock: a callback may register or remove callbacks.
    for (const HostCallbackEntry& e : HostCallbacks())
        if (StillRegistered(HostCallbacks(), e))
            e.callback(e.owner, request, 0, 0);
    if (request == HOSTCALLBACK_TICK)
        ++m_callbackTicks;
}

// Each callback is asked first, and only one that answers non-zero is told to interrupt.
void HostRuntime::InterruptBusyHostCallbacks()
{
    for (const HostCallbackEntry& e : HostCallbacks())
        if (StillRegistered(HostCallbacks(), e) && e.callback(e.owner, HOSTCALLBACK_ISBUSY, 0, 0) != 0)
            e.callback(e.owner, HOSTCALLBACK_INTERRUPT, 0, 0);
}

HostDocument* HostRuntime::GetActiveDocument()
{
    return m_document.get();
}

void HostRuntime::RecordDocumentLoad(Int32 flags)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loadFlags.push_back(flags);
}

std::vector<Int32> HostRuntime::DocumentLoadFlags() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loadFlags;
}

// Replaces the time source of GetTimer; an empty function brings the steady clock back.
void HostRuntime::SetTimerClock(std::function<double()> clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timerClock = std::move(clock);
}

double HostRuntime::GetTimer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The replacement clock runs with m_mutex held, so it must not call back into a method
        // that locks.
        if (m_timerClock)
            return m_timerClock();
    }
    // Seconds from an unspecified starting point, so only differences between two readings mean
    // anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool HostRuntime::ProcessorHasCrc32c()
{
    // A value of 0 or more overrides the detection: 0 says no, anything above says yes. On
    // processors other than x86-64 the answer is no unless overridden.
    if (m_crc32c >= 0)
        return m_crc32c != 0;
#if defined(__x86_64__)
    return __builtin_cpu_supports("sse4.2");
#else
    return false;
#endif
}

} // namespace kxhost
