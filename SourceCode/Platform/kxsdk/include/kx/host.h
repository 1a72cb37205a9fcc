// The host's function table and the services behind it.
#pragma once
#include "kx/plugins.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

// Console output classes.
enum : Int32 {
    CONSOLE_OUT = 1,
    CONSOLE_WARNING = 2,
    CONSOLE_ERROR = 4,
    CONSOLE_CRITICAL = 0x40000004, // critical, with source location
};

// Host run modes of interest.
enum : Int32 {
    RUNMODE_GUI = 0,
    RUNMODE_COMMANDLINE = 4,
    RUNMODE_SERVER = 5,
    RUNMODE_NOUI = 12,
};

// Core message that answers host queries (system information and others).
constexpr Int32 COREMSG_HOSTQUERY = 1129145193;
constexpr Int32 HOSTQUERY_SYSTEMINFO = 1733248844;
// Host library with the checksum service.
constexpr Int32 LIBRARY_CHECKSUM = 1011188;

struct HostChecksumLibrary {
    Int32 version;
    Int32 size;
    UInt32 (*checksum)(const void* bytes, Int64 length, UInt32 seed);
};

// Host library of the preferences window.
constexpr Int32 LIBRARY_PREFERENCES = 1000466;
struct HostPreferencesLibrary {
    Int32 version;
    Int32 size;
    // Opens the preferences window on the page plug-in with that id (0: the first page).
    bool (*openPage)(Int32 pageId);
};

struct HostThreadHandle;
class HostFile;
class HostAssetList;
struct HostNetRenderService;
struct HostNetMessage; // kx/netrender.h
struct TextureSearchFolder;
class HostUiServices; // kx/dialog.h
class HostNodeWorld;  // kx/nodeview.h
using HostThreadJob = void (*)(void* userData);
struct HostJobQueue; // kx/jobs.h
namespace zentor {
class NodeSystemHost; // kx/nodes.h
}
using HostParallelBody = void (*)(void* userData, Int64 begin, Int64 end);

// The host's data-type registry entry of a graph value type: the types its ports take values of
// as they are, and the types its values convert to.
struct HostGraphDataType {
    Int32 id = 0;
    std::vector<Int32> accepts;
    std::vector<Int32> conversions;
};

struct HostDirectoryEntry {
    HostString name;
    bool isDirectory = false;
    bool isHidden = false; // the browser's further entry test: hidden or system entries
};

// A local date and time as the host's file queries give it: six 16-bit fields, 12 bytes.
struct HostDateTime {
    UInt16 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    friend bool operator==(const HostDateTime&, const HostDateTime&) = default;
};
static_assert(sizeof(HostDateTime) == 12);

class HostBitmap;
class HostView;
// A host icon: the bitmap it lies in, its rectangle there and drawing flags.
struct HostIconData {
    HostBitmap* bitmap = nullptr;
    Int32 x = 0, y = 0, width = 0, height = 0;
    Int32 flags = 0;
};

// A plug-in's function that the host calls with requests of its own until it is removed
// (RegisterHostCallback): the owner given at registration, the request, two values of the request.
using HostCallbackFunction = Int32 (*)(void* owner, Int32 request, Int64 value1, Int64 value2);
// Requests of the host to a registered callback.
enum : Int32 {
    HOSTCALLBACK_ISBUSY = 100,    // before the host executes a document: is the owner reading it?
    HOSTCALLBACK_INTERRUPT = 101, // it answered yes: the owner lets go of the document
    HOSTCALLBACK_TICK = 102,      // each tick of the host's main loop
};

// DeleteFile flags.
enum : Int32 {
    DELETEFILE_FILESONLY = 4, // never removes a folder
};

class HostServices {
public:
    virtual ~HostServices() = default;

    // Memory
    virtual void* Alloc(size_t size) = 0;
    virtual void Free(void* p) = 0;

    // Output
    virtual void ConsolePrint(const HostString& text, Int32 outputClass) = 0;
    virtual void SetStatusText(const HostString& text) = 0;
    // The status bar's progress bar, 0 to 100; a negative value hides it.
    virtual void SetStatusProgress(Int32 percent) { (void)percent; }
    virtual bool RegisterLogger(const std::string& id, const HostString& name) = 0;
    virtual void UnregisterLogger(const std::string& id) = 0;
    virtual bool LoggerWrite(const std::string& id, const HostString& text, Int32 loggerClass) = 0;

    // Application
    virtual Int32 GetRunMode() = 0;
    virtual bool IsNoUserInterface() = 0;
    // Whether the processor has the CRC-32C instruction (SSE4.2 on x86-64).
    virtual bool ProcessorHasCrc32c() = 0;
    // The host's timer: seconds on a clock that never goes back.
    virtual double GetTimer() = 0;
    virtual HostPath GetProfileFolder() = 0;
    virtual HostPath GetApplicationPath() = 0;
    virtual HostPath GetResourceDirectory(const HostPath& modulePath) = 0;
    virtual Int32 GetCommandLineCount() = 0;
    virtual HostString GetCommandLineArg(Int32 index) = 0;
    virtual std::vector<HostPath> GetModuleSearchPaths() = 0;
    virtual bool AddModuleSearchPath(const HostPath& path) = 0;

    // Resources of a module (string tables)
    virtual bool LoadModuleResources(const HostPath& modulePath) = 0;
    virtual void FreeModuleResources(const HostPath& modulePath) = 0;
    virtual HostString GetResourceString(const HostPath& modulePath, Int32 id) = 0;

    // Messages and events
    virtual bool SendCoreMessage(Int32 id, const BaseContainer& msg, Int64 arg, BaseContainer* answer) = 0;
    virtual void PostEvent(Int32 id) = 0;

    // Registration
    virtual bool RegisterPlugin(const PluginRegistration& reg) = 0;
    // A manager entry of the host's window layouts: the command of the id opens the manager and
    // restores its layout. False when the host has no managers or already has the id.
    virtual bool RegisterManager(Int32 id, const HostString& name) { (void)id, (void)name; return false; }
    virtual bool RegisterCommandState(const std::string& registry, const std::string& key,
                                      CommandStateProvider provider) = 0;
    // The registered plug-in of the kind and id (the host's own object types included) and its
    // info flags; false when there is none.
    virtual bool FindRegisteredPlugin(PluginKind kind, Int32 id, Int32& info)
    {
        (void)kind, (void)id, (void)info;
        return false;
    }
    // The data-type registry's entry of a graph value type; false when the registry has none.
    virtual bool GetGraphDataType(Int32 id, HostGraphDataType& type)
    {
        (void)id, (void)type;
        return false;
    }

    // Libraries
    virtual bool InstallLibrary(Int32 id, Int32 version, void* table, Int32 size) = 0;
    virtual void* LookupLibrary(Int32 id, Int32 minSize) = 0;

    // Files (paths in the host's form)
    virtual bool FileExists(const HostPath& path) = 0;
    virtual bool DirectoryExists(const HostPath& path) = 0;
    virtual bool CreateDirectory(const HostPath& path) = 0;

    // Documents
    virtual HostDocument* GetActiveDocument() = 0;
    // Every open document, the active one among them; null past the last.
    virtual HostDocument* GetOpenDocument(Int32 index) { return index == 0 ? GetActiveDocument() : nullptr; }
    // A new element of the host type, owned by the caller until inserted; null for a type the
    // host cannot make.
    virtual HostElement* AllocElement(Int32 type) = 0;
    // A new alias translator (kx/elements.h) owned by the caller, freed with FreeAliasTranslator;
    // null when the host has none.
    virtual HostAliasTranslator* AllocAliasTranslator() { return nullptr; }
    virtual void FreeAliasTranslator(HostAliasTranslator* translator) { delete translator; }

    // --- Threads, directory listing, file deletion and plug-in preferences ---
    // A host thread runs job(userData) once; the handle stays valid until ThreadFree.
    virtual HostThreadHandle* ThreadStart(HostThreadJob job, void* userData, const char* name) = 0;
    // Asks the thread to break; with wait, returns when its job has returned.
    virtual void ThreadEnd(HostThreadHandle* thread, bool wait) = 0;
    virtual bool ThreadIsRunning(HostThreadHandle* thread) = 0;
    // True when the thread was asked to end or the user asked for a break.
    virtual bool ThreadTestBreak(HostThreadHandle* thread) = 0;
    // Ends the thread, waits for it and frees the handle.
    virtual void ThreadFree(HostThreadHandle* thread) = 0;
    // The entries of a folder (none for a missing one); false when the folder cannot be listed.
    virtual bool BrowseDirectory(const HostPath& folder, std::vector<HostDirectoryEntry>& entries) = 0;
    // The device and file number of an existing folder, links followed: every path of one folder
    // answers the same pair. False when the folder cannot be told.
    virtual bool GetFolderIdentity(const HostPath& folder, UInt64& device, UInt64& node) = 0;
    virtual bool DeleteFile(const HostPath& path, Int32 flags) = 0;
    // The file's last change as local date and time; false (time cleared) when there is no file.
    virtual bool GetFileDateTime(const HostPath& path, HostDateTime& time)
    {
        (void)path;
        time = HostDateTime();
        return false;
    }
    // A copy of the plug-in's sub-container of the host preferences (created empty when missing).
    virtual bool GetPluginPreferences(Int32 id, BaseContainer& out) = 0;
    virtual bool SetPluginPreferences(Int32 id, const BaseContainer& prefs) = 0;

    // --- Files, texture search, assets and custom data types (kx/files.h, kx/customdata.h) ---
    // Null when the file cannot be opened in the mode; close it with HostFile::Close.
    virtual HostFile* OpenFile(const HostPath& path, Int32 mode) = 0;
    virtual bool CopyFile(const HostPath& from, const HostPath& to) = 0;
    // Replaces an existing target.
    virtual bool RenameFile(const HostPath& from, const HostPath& to) = 0;
    // The kinds among the requested ones that the first bytes of a file show (FILEKIND_*).
    virtual Int32 IdentifyFile(const HostPath& path, const void* bytes, Int64 size, Int32 kinds) = 0;
    // True when the file lies directly in the folder.
    virtual bool IsFileInFolder(const HostPath& file, const HostPath& folder) = 0;
    // The user's texture search folders; false with the reason in error when they cannot be read.
    virtual bool GetTextureSearchFolders(const HostPath& documentFolder, std::vector<TextureSearchFolder>& folders,
                                         HostString& error) = 0;
    // The host's own texture search (the document folder, its "tex" folder, the suggested folder,
    // the enabled search folders).
    virtual bool FindTexture(const HostPath& documentFolder, const HostPath& fileName, const HostPath& suggestedFolder,
                             HostPath& found, HostNetRenderService* service, void* hostContext) = 0;
    // Fetches a file by name from the network-render server into a local file.
    virtual bool FetchNetworkFile(HostNetRenderService* service, const HostString& fileName, HostPath& localPath) = 0;
    // On a network-render node: sends the message to the service's server. With an answer, waits
    // for it and returns the server's result code (NETRESULT_OK: answered); without, returns
    // NETRESULT_OK once the message is sent. Any other code: nothing was answered.
    virtual Int32 NetSendMessage(HostNetRenderService* service, const HostNetMessage& message,
                                 HostNetMessage* answer) = 0;
    // Offers a file to the host's texture manager; true when the host listed it itself.
    virtual bool TextureQuery(const HostPath& path, const HostString& ownerName, HostAssetList* list) = 0;
    // A copy of the host's own preference container.
    virtual bool GetHostPreferences(BaseContainer& out) = 0;
    // One of the host's common texts, empty for an unknown id.
    virtual HostString GetCommonString(Int32 id) = 0;
    // One of the application's interface colours (RGB 0..1); black for an unknown id.
    virtual Vector GetApplicationColor(Int32 id) = 0;
    // A yes/no question; false without a user interface.
    virtual bool QuestionDialog(const HostString& text) = 0;
    virtual void MessageDialog(const HostString& text) = 0;
    // A message dialog of a host type (35: yes, no and cancel); the answer's button, 0 without a
    // user interface (6 yes, 7 no, 2 cancel).
    virtual Int32 MessageDialogOfType(Int32 type, const HostString& text)
    {
        (void)type, (void)text;
        return 0;
    }
    // The description resource name of a module's custom data type (res/description/<name>.json).
    virtual bool RegisterDescriptionResource(const HostPath& modulePath, Int32 typeId, const HostString& name) = 0;
    // A new value of a registered custom data type holding a copy of source.
    virtual std::shared_ptr<const CustomDataValue> AllocCustomData(Int32 type, const CustomDataValue& source) = 0;

    // The host's name of an element type ("Polygon", a plug-in's registered name); the decimal id
    // for a type without a name.
    virtual HostString GetTypeName(Int32 type) { return HostString(std::to_string(type).c_str()); }
    // The values at the keys of the animation track of an element's parameter, in time order;
    // false when the parameter has no track with keys.
    virtual bool GetAnimatedValues(const HostElement* element, Int32 parameterId, std::vector<HostVariant>& values)
    {
        (void)element, (void)parameterId;
        values.clear();
        return false;
    }

    // The texture coordinates a texture tag's projection gives an object, as GenerateUVW
    // (kx/elements.h) answers them; null when the host cannot make them.
    virtual HostTag* GenerateUVW(const HostPolygonObject* object, const Matrix& objectMatrix,
                                 const HostTag* textureTag, const Matrix& tagObjectMatrix, const HostView* view)
    {
        (void)object, (void)objectMatrix, (void)textureTag, (void)tagObjectMatrix, (void)view;
        return nullptr;
    }

    // --- Commands, refreshes and element descriptions ---
    // Runs a command in the active document: a registered command (Execute, or ExecuteSubID for
    // a sub id other than 0) or one of the host's own creation commands (a camera 5103, a
    // particle emitter 1018545), which insert their new object at the top of the document as its
    // only active object. False for an unknown command or when the command failed.
    virtual bool CallCommand(Int32 id, Int32 subId)
    {
        (void)id, (void)subId;
        return false;
    }
    // Asks the host to refresh what shows the documents once the current work is done.
    virtual void PostUpdate() {}
    // The node world of the host (kx/nodeview.h); null when it has none.
    virtual HostNodeWorld* GetNodeWorld() { return nullptr; }
    // Tells the host that a user edit is about to change the document, before its undo group
    // opens; what the three switches stop or keep is the host's.
    virtual void PrepareDocumentChange(Int32 a, Int32 b, Int32 c) { (void)a, (void)b, (void)c; }

    // --- Menus, icons and the clock ---
    // The host's menu resource of the id ("M_EDITOR"), edited in place; null when there is none.
    virtual BaseContainer* GetMenuResource(const HostString& id)
    {
        (void)id;
        return nullptr;
    }
    // A built-in icon of the host: its bitmap (the host's), the part of it that is the icon and
    // flags (bit 0, bit 1: drawing modes); false for an unknown id.
    virtual bool GetIconData(Int32 id, HostIconData& data)
    {
        (void)id;
        data = HostIconData();
        return false;
    }
    // The current local date and time.
    virtual bool GetLocalDateTime(HostDateTime& time)
    {
        time = HostDateTime();
        return false;
    }
    // Asks the host to build its menus again (a plug-in changed what they hold); false when the
    // host has no menus to refresh.
    virtual bool UpdateMenus() { return false; }

    // --- Editor views (kx/render.h) ---
    // True on the host's main thread.
    virtual bool IsMainThread() { return true; }
    // Asks the host to redraw the view (VIEWREDRAW_* flags); main thread only.
    virtual void RedrawView(HostView* view, Int32 flags) { (void)view, (void)flags; }
    // Whether the views may be redrawn now (no view drawing is under way).
    virtual bool CanRedrawViews() { return false; }
    // Empties the status bar: no text, no progress.
    virtual void ClearStatus()
    {
        SetStatusText(HostString());
        SetStatusProgress(-1);
    }
    // The colour-grading looks framework's hybrid interface: a renderer registers under its id the
    // predicate that tells which views the framework may draw; the registration answers a handle
    // and the function that releases it. False when the framework is not there.
    using ViewPredicate = bool (*)(HostView* view);
    using ViewPredicateRelease = void (*)(void* handle);
    virtual bool RegisterViewPredicate(Int32 ownerId, ViewPredicate predicate, void*& handle,
                                       ViewPredicateRelease& release)
    {
        (void)ownerId, (void)predicate;
        handle = nullptr;
        release = nullptr;
        return false;
    }
    // The host's instance of a registered plug-in of that kind; null when there is none.
    virtual PluginData* FindPlugin(Int32 id, PluginKind kind)
    {
        (void)id, (void)kind;
        return nullptr;
    }
    // Registers a callback for the host's requests (HOSTCALLBACK_*), one per owner and id: a
    // second registration replaces the first. value is the registrant's own, kept with it.
    virtual bool RegisterHostCallback(HostCallbackFunction callback, void* owner, Int32 id, Int32 value)
    {
        (void)callback, (void)owner, (void)id, (void)value;
        return false;
    }
    virtual void RemoveHostCallback(void* owner, Int32 id) { (void)owner, (void)id; }
    // True while the user interacts with the editor (a drag in a view, playback); what waits
    // for a redraw (the graph editor's refreshes) gives way meanwhile.
    virtual bool IsEditorInteracting() { return false; }
    // The host's interface services (kx/dialog.h): dialogs, events, the main loop's hooks;
    // null for a host without them.
    virtual HostUiServices* Ui() { return nullptr; }
    // The description resource registered for an element type (PluginRegistration::description)
    // or for a custom data type (RegisterDescriptionResource). False when the type has none or it
    // cannot be read.
    virtual bool LoadDescription(Int32 type, ParameterDescription& description)
    {
        (void)type, (void)description;
        return false;
    }
    // The settings a new description element of the data type starts from (a custom data type's
    // default properties among them). False, with settings emptied, for a type the host does not know.
    virtual bool GetDataTypeDefaults(Int32 dataType, BaseContainer& settings)
    {
        (void)dataType;
        settings.Clear();
        return false;
    }

    // --- Node masters, unique ids and material previews ---
    // A new node master owned by the plug-in data of owner (a graph material's master, which the
    // material's GetNodeMaster then answers); freed with FreeNodeMaster. Null when none can be made.
    virtual HostNodeMaster* AllocNodeMaster(HostElement* owner)
    {
        (void)owner;
        return nullptr;
    }
    virtual void FreeNodeMaster(HostNodeMaster* master) { (void)master; }
    // A new id, unique across sessions, as text; false when none can be made.
    virtual bool NewUniqueId(HostString& text)
    {
        (void)text;
        return false;
    }
    // The host's integer id of a text (the same for the same text in every session).
    virtual Int32 StringToId(const HostString& text)
    {
        UInt32 h = 2166136261u;
        for (char c : text.ToUtf8())
            h = (h ^ UInt32(UInt8(c))) * 16777619u;
        return Int32(h & 0x7fffffff);
    }
    // Asks the host to refresh what shows the material and to render its preview again.
    virtual void UpdateMaterialPreview(HostMaterial* material) { (void)material; }

    // The host's node framework (kx/nodes.h); null for a host without it.
    virtual zentor::NodeSystemHost* NodeSystem() { return nullptr; }
    // A host interface by its id (kx/systemprocess.h: "zentor.interface.systemprocess"); null for
    // one the host does not have.
    virtual void* FindInterface(const std::string& id)
    {
        (void)id;
        return nullptr;
    }

    // --- Job queues and parallel loops (kx/jobs.h) ---
    virtual Int32 GetProcessorThreadCount() = 0;
    // A queue with its own worker threads; context receives the word that cancel-and-wait takes.
    virtual HostJobQueue* JobQueueCreate(Int32 workers, Int32 priority, Int32 flags, UInt64& context) = 0;
    // Returns once no work of the queue runs any more.
    virtual void JobQueueCancelAndWait(HostJobQueue* queue, UInt64 context) = 0;
    virtual void JobQueueFree(HostJobQueue* queue) = 0;
    // Runs body over [0, count) on the queue's workers, handing out ranges of at most maxChunk
    // indices as workers become free; returns when every range has run. False without a queue.
    virtual bool ParallelFor(HostJobQueue* queue, Int64 count, Int64 maxChunk, HostParallelBody body,
                             void* userData) = 0;
};

// What the host hands to kx_main action 1. The first 32-bit integer is the host API version.
struct HostFunctionTable {
    Int32 apiVersion;
    Int32 tableSize;
    HostServices* services;
};

namespace kx {

// Module side: the table the module was initialised with, and its services.
void AttachHost(const HostFunctionTable* table);
// Hands the module's static registrations to the attached host.
void PublishStaticRegistrations();
const HostFunctionTable* Table();
HostServices* Host();

// Registrations a module makes by itself at load, handed to the host when it attaches.
bool AddStaticCommandState(const char* registry, std::string key, CommandStateProvider provider);
size_t StaticCommandStateCount();

// Host-allocated objects.
template <class T, class... Args>
T* New(Args&&... args)
{
    HostServices* h = Host();
    void* p = h ? h->Alloc(sizeof(T)) : nullptr;
    return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void Delete(T*& p)
{
    if (!p)
        return;
    p->~T();
    if (HostServices* h = Host())
        h->Free(p);
    p = nullptr;
}

void Print(const HostString& text, Int32 outputClass = CONSOLE_OUT);
void Print(const std::string& utf8, Int32 outputClass = CONSOLE_OUT);

} // namespace kx
