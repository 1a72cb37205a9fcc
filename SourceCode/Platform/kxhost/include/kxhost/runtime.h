// The host runtime: implements the SDK's services, keeps what plug-ins registered and lets
// tests look into it and steer it.
#pragma once
#include <kx/dialog.h>
#include <kx/files.h>
#include <kx/host.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <thread>
#include <chrono>
#include <vector>

namespace kxhost {

class View;

struct ConsoleLine {
    std::string text;
    Int32 outputClass;
};

struct RegistryEntry {
    PluginKind kind;
    Int32 id;
    std::string name;
    Int32 info;
    PluginAllocator allocator = nullptr; // makes the plug-in's data of an element of this type
    std::string description;            // resource name of the element's description
    Int32 diskLevel = 0;
    std::string module;                 // the registering module's file
    // Node classes and groups: what the host asks for their names and icons.
    NodeClassNameCallback className = nullptr;
    NodeClassIconCallback classIcon = nullptr;
    // Graph nodes: their class, the host group they are listed in, the owner id, and the size of
    // the icon the host copied (0 x 0 without one).
    Int32 nodeClass = 0;
    Int32 nodeGroup = 0;
    Int32 owner = 0;
    Int32 iconWidth = 0;
    Int32 iconHeight = 0;
    std::string suffix = {}; // scene savers: the suffix of their files
    std::string help = {};   // commands: their help text
};

struct CommandCall {
    Int32 id;
    Int32 subId;
    friend bool operator==(const CommandCall&, const CommandCall&) = default;
};

struct LoggerLine {
    std::string logger;
    std::string text;
    Int32 loggerClass;
};

class Document;
class HostUi;

// Whether the calling thread is one the host started (ThreadStart).
bool IsHostThread();

class HostRuntime final : public HostServices {
public:
    HostRuntime();
    ~HostRuntime() override;

    // Back to a fresh host: empties every registry and record, restores the defaults.
    void Reset();

    const HostFunctionTable* Table() const { return &m_table; }
    void SetApiVersion(Int32 version) { m_table.apiVersion = version; }

    // --- steering ---
    void SetRunMode(Int32 mode) { m_runMode = mode; }
    void SetNoUserInterface(bool noUi) { m_noUi = noUi; }
    // The processor's CRC-32C instruction as the host reports it: 1 present, 0 absent, -1 the
    // machine's own answer (the default after Reset).
    void SetProcessorCrc32c(int present) { m_crc32c = present; }
    // GetTimer answers with the clock's values instead of the steady clock's (empty: the steady
    // clock again, as after Reset).
    void SetTimerClock(std::function<double()> clock);
    void RefuseRegistration(Int32 id) { m_refused.insert(id); }
    void SetResourcesFail(bool fail) { m_resourcesFail = fail; }
    // The host's creation commands add their object to the selection instead of replacing it.
    void SetCreationKeepsSelection(bool keep) { m_creationKeepsSelection = keep; }
    void SetCommandLine(std::vector<std::string> args) { m_args = std::move(args); }
    void SetProfileFolder(const std::string& folder) { m_profile = folder; }
    void SetSystemInfo(Int32 id, const std::string& text);
    void SetEchoConsole(bool echo) { m_echo = echo; }
    // Gradient::InitRender refuses (gradient.cpp); Reset ends it.
    void SetGradientInitRenderFails(bool fails);
    void InstallFakeLibrary(Int32 id, Int32 version, void* table, Int32 size);
    void RemoveLibrary(Int32 id);

    // --- looking in ---
    std::vector<ConsoleLine> Console() const;
    std::string ConsoleText() const; // all lines joined with "\n"
    void ClearConsole();
    // Forgets what the records below hold (console, logger lines, posted events, command calls,
    // preview updates, status progress, update count), so that a long run in one session keeps
    // no history; registrations and the document stay.
    void ClearRecords();
    const std::vector<RegistryEntry>& Registered() const { return m_registered; }
    bool IsRegistered(Int32 id) const;
    const RegistryEntry* FindRegistered(Int32 id) const;
    // The name a registered node class or group answers now; false when it is not registered
    // or its callback has no name.
    bool QueryNodeClassName(Int32 id, std::string& name) const;
    std::string StatusText() const;
    // The status bar's progress (-1: hidden) and every value it was set to, in order.
    Int32 StatusProgress() const;
    std::vector<Int32> StatusProgressHistory() const;
    std::vector<LoggerLine> LoggerLines() const;
    bool IsLoggerRegistered(const std::string& id) const;
    std::vector<Int32> PostedEvents() const;
    bool IsLibraryInstalled(Int32 id) const;
    // The command state a registered provider answers, or -1 without provider.
    Int32 QueryCommandState(const std::string& registry, const std::string& key, HostDocument* doc);
    size_t CommandStateCount() const { return m_commandStates.size(); }
    PluginData* PluginInstance(Int32 id) const;
    // The state a registered command answers in the document, or -1 without a command instance.
    Int32 QueryCommandState(Int32 id, HostDocument* doc);
    // The popup a registered command offers; false when it has none.
    bool QueryCommandSubContainer(Int32 id, HostDocument* doc, BaseContainer& submenu);
    // Every CallCommand, in order, and the number of PostUpdate calls.
    std::vector<CommandCall> CommandCalls() const;
    Int64 UpdateCount() const;

    // Frees the plug-in instances the host kept (message plug-ins, scene hooks); the host
    // does this at the end of its session, before the modules end.
    void FreePluginInstances();
    // Frees one plug-in's instance, as a host that frees them in an order of its own does.
    void FreePluginInstance(Int32 id);

    // Delivers posted events to the message plug-ins, on the calling (main) thread.
    void ProcessEvents();
    // A core message to every message plug-in, on the calling thread.
    void SendMessagePluginsCoreMessage(Int32 id, const BaseContainer& msg);

    // The interface services (ui.cpp): off after construction and Reset, so that plug-ins
    // started by tests run as without a screen; the model itself is always there to steer.
    void SetUiServices(bool on);
    HostUi& UiModel();
    HostUiServices* Ui() override;
    // Host threads (services.cpp): the serial the next started thread gets, and whether a thread
    // started with this serial or a later one still runs.
    UInt64 NextThreadSerial() const;
    bool ThreadsRunningSince(UInt64 serial) const;

    // Documents
    Document& ActiveDocument();
    // Replaces the active document (null: a new empty one).
    void SetActiveDocument(std::unique_ptr<Document> document);
    // Another open document beside the active one; ActivateDocument makes an open one active
    // (the active one stays open). False for a document that is not open.
    Document& OpenDocument(std::unique_ptr<Document> document);
    bool ActivateDocument(const Document& document);
    // Loads a .kxd file as the active document; on failure the old one stays (documents.cpp).
    bool LoadActiveDocument(const std::string& path, std::string& error);
    // A document event (DOCINFO_SET, DOCINFO_CLOSED, ...) to every scene hook; none without a document.
    void SendDocumentEvent(Int32 subId, Document* document);

    // --- editor views (views.cpp) ---
    bool IsMainThread() override;
    // Recorded; a request with VIEWREDRAW_VIEW draws the view at once (Document::DrawView), or
    // after the drawing under way.
    void RedrawView(HostView* view, Int32 flags) override;
    bool CanRedrawViews() override { return !m_drawingViews.load(); }
    bool RegisterViewPredicate(Int32 ownerId, ViewPredicate predicate, void*& handle,
                               ViewPredicateRelease& release) override;
    // The registered predicates' answer for the view (true without one); asked by every drawing.
    bool AskViewPredicate(HostView* view);
    void RecordViewPredicateRelease(void* handle);
    // The registrations made and the releases called (owner id, handle), in order.
    size_t ViewPredicateCount() const;
    std::vector<std::pair<Int32, void*>> ViewPredicateReleases() const;
    std::vector<std::pair<HostView*, Int32>> RedrawRequests() const;
    // The message plug-ins' timers: every plug-in whose GetTimer answers a positive interval gets
    // MSG_TIMER_TICK when it is due (called by the main loop); the number of ticks sent, and
    // whether a timer runs.
    void RunMessagePluginTimers();
    Int64 MessageTimerTicks() const { return m_messageTimerTicks.load(); }
    // Marks of work going on, for waits that follow the work instead of a clock: one for each view
    // redraw asked for and each change of the status text or bar.
    Int64 ProgressMarks() const { return m_progressMarks.load(); }
    bool MessageTimerActive() const;

    // --- HostServices ---
    void* Alloc(size_t size) override;
    void Free(void* p) override;
    void ConsolePrint(const HostString& text, Int32 outputClass) override;
    void SetStatusText(const HostString& text) override;
    void SetStatusProgress(Int32 percent) override;
    bool RegisterLogger(const std::string& id, const HostString& name) override;
    void UnregisterLogger(const std::string& id) override;
    bool LoggerWrite(const std::string& id, const HostString& text, Int32 loggerClass) override;
    Int32 GetRunMode() override { return m_runMode; }
    bool IsNoUserInterface() override { return m_noUi; }
    bool ProcessorHasCrc32c() override;
    double GetTimer() override;
    HostPath GetProfileFolder() override;
    HostPath GetApplicationPath() override;
    HostPath GetResourceDirectory(const HostPath& modulePath) override;
    Int32 GetCommandLineCount() override { return Int32(m_args.size()); }
    HostString GetCommandLineArg(Int32 index) override;
    std::vector<HostPath> GetModuleSearchPaths() override;
    bool AddModuleSearchPath(const HostPath& path) override;
    bool LoadModuleResources(const HostPath& modulePath) override;
    void FreeModuleResources(const HostPath& modulePath) override;
    HostString GetResourceString(const HostPath& modulePath, Int32 id) override;
    bool SendCoreMessage(Int32 id, const BaseContainer& msg, Int64 arg, BaseContainer* answer) override;
    void PostEvent(Int32 id) override;
    bool RegisterPlugin(const PluginRegistration& reg) override;
    bool GetGraphDataType(Int32 id, HostGraphDataType& type) override;
    bool RegisterCommandState(const std::string& registry, const std::string& key,
                              CommandStateProvider provider) override;
    bool FindRegisteredPlugin(PluginKind kind, Int32 id, Int32& info) override; // objects.cpp
    bool InstallLibrary(Int32 id, Int32 version, void* table, Int32 size) override;
    void* LookupLibrary(Int32 id, Int32 minSize) override;
    bool FileExists(const HostPath& path) override;
    bool DirectoryExists(const HostPath& path) override;
    bool CreateDirectory(const HostPath& path) override;
    HostDocument* GetActiveDocument() override;
    HostDocument* GetOpenDocument(Int32 index) override;
    bool RegisterManager(Int32 id, const HostString& name) override;
    // The registered manager entries: id and name.
    std::vector<std::pair<Int32, std::string>> Managers() const;
    // The flags of the document library's scene loads, for tests.
    std::vector<Int32> DocumentLoadFlags() const;
    void RecordDocumentLoad(Int32 flags);
    HostElement* AllocElement(Int32 type) override;
    HostAliasTranslator* AllocAliasTranslator() override;
    // --- commands, refreshes, element descriptions (commands.cpp) ---
    bool CallCommand(Int32 id, Int32 subId) override;
    // The host restores its layout with the command's dialog in it: RestoreLayout with the data.
    bool RestoreCommandLayout(Int32 id, const HostDialogLayout& layout);
    // The host's shortcut of a standard command while the manager has the focus: the command that
    // answers MSG_STANDARD_COMMAND with the manager and the standard command runs. False when
    // none answers.
    bool RunStandardCommand(Int32 standard, Int32 manager);
    void PostUpdate() override;
    HostNodeWorld* GetNodeWorld() override;
    // Recorded: the number of calls with the switches 1, 1, 1 and of all calls.
    void PrepareDocumentChange(Int32 a, Int32 b, Int32 c) override;
    Int64 DocumentChangePreparations(bool onlyAllOn = true) const;
    bool LoadDescription(Int32 type, ParameterDescription& description) override;
    // --- preferences (preferences.cpp) ---
    PluginData* FindPlugin(Int32 id, PluginKind kind) override;
    bool UpdateMenus() override;
    // --- menu resources, built-in icons, the clock (menus.cpp) ---
    // The menu resources read from the host's menus file (data/menus.json); Reset reads it again.
    BaseContainer* GetMenuResource(const HostString& id) override;
    bool GetIconData(Int32 id, HostIconData& data) override;
    bool GetLocalDateTime(HostDateTime& time) override;
    Int64 MenuUpdateCount() const;
    // The host's preference file in the profile folder: read at start (a missing one leaves the
    // defaults; an unreadable one too, with a console line), written at quit.
    std::string PreferencesFile() const;
    void ReadPreferencesFile();
    bool WritePreferencesFile();
    // Init of every registered preference page, once the modules have started.
    void InitPreferencePages();
    // The registration of an id, copied under the lock; false when there is none.
    bool CopyRegistration(Int32 id, RegistryEntry& entry) const;
    // The allocator and disk level of a type whose registration makes plug-in data for its
    // elements (kind Object, Tag or Shader); false for every other type. Asked for every element made.
    bool FindElementType(Int32 type, PluginAllocator& allocator, Int32& diskLevel) const;

    // --- threads, directory listing, file deletion, plug-in preferences (services.cpp) ---
    HostThreadHandle* ThreadStart(HostThreadJob job, void* userData, const char* name) override;
    void ThreadEnd(HostThreadHandle* thread, bool wait) override;
    bool ThreadIsRunning(HostThreadHandle* thread) override;
    bool ThreadTestBreak(HostThreadHandle* thread) override;
    void ThreadFree(HostThreadHandle* thread) override;
    bool BrowseDirectory(const HostPath& folder, std::vector<HostDirectoryEntry>& entries) override;
    bool GetFolderIdentity(const HostPath& folder, UInt64& device, UInt64& node) override;
    bool DeleteFile(const HostPath& path, Int32 flags) override;
    bool GetFileDateTime(const HostPath& path, HostDateTime& time) override;
    bool GetPluginPreferences(Int32 id, BaseContainer& out) override;
    bool SetPluginPreferences(Int32 id, const BaseContainer& prefs) override;

    // --- files, texture search, assets, dialogs (files.cpp); custom data types (customdata.cpp) ---
    HostFile* OpenFile(const HostPath& path, Int32 mode) override;
    bool CopyFile(const HostPath& from, const HostPath& to) override;
    bool RenameFile(const HostPath& from, const HostPath& to) override;
    Int32 IdentifyFile(const HostPath& path, const void* bytes, Int64 size, Int32 kinds) override;
    bool IsFileInFolder(const HostPath& file, const HostPath& folder) override;
    bool GetTextureSearchFolders(const HostPath& documentFolder, std::vector<TextureSearchFolder>& folders,
                                 HostString& error) override;
    bool FindTexture(const HostPath& documentFolder, const HostPath& fileName, const HostPath& suggestedFolder,
                     HostPath& found, HostNetRenderService* service, void* hostContext) override;
    bool FetchNetworkFile(HostNetRenderService* service, const HostString& fileName, HostPath& localPath) override;
    Int32 NetSendMessage(HostNetRenderService* service, const HostNetMessage& message,
                         HostNetMessage* answer) override; // netrender.cpp
    bool TextureQuery(const HostPath& path, const HostString& ownerName, HostAssetList* list) override;
    bool GetHostPreferences(BaseContainer& out) override;
    HostString GetCommonString(Int32 id) override;
    Vector GetApplicationColor(Int32 id) override;
    bool QuestionDialog(const HostString& text) override;
    Int32 MessageDialogOfType(Int32 type, const HostString& text) override;
    void MessageDialog(const HostString& text) override;
    bool RegisterDescriptionResource(const HostPath& modulePath, Int32 typeId, const HostString& name) override;
    std::shared_ptr<const CustomDataValue> AllocCustomData(Int32 type, const CustomDataValue& source) override;
    bool GetDataTypeDefaults(Int32 dataType, BaseContainer& settings) override;
    HostString GetTypeName(Int32 type) override; // typenames.cpp
    bool GetAnimatedValues(const HostElement* element, Int32 parameterId,
                           std::vector<HostVariant>& values) override; // animation.cpp
    HostTag* GenerateUVW(const HostPolygonObject* object, const Matrix& objectMatrix, const HostTag* textureTag,
                         const Matrix& tagObjectMatrix, const HostView* view) override; // tags.cpp
    // --- job queues and parallel loops (jobs.cpp; test records in kxhost/jobs.h) ---
    Int32 GetProcessorThreadCount() override;
    HostJobQueue* JobQueueCreate(Int32 workers, Int32 priority, Int32 flags, UInt64& context) override;
    void JobQueueCancelAndWait(HostJobQueue* queue, UInt64 context) override;
    void JobQueueFree(HostJobQueue* queue) override;
    bool ParallelFor(HostJobQueue* queue, Int64 count, Int64 maxChunk, HostParallelBody body,
                     void* userData) override;
    // steering: the user's break that every host thread sees
    void SetUserBreak(bool on) { m_userBreak.store(on); }

    // --- plug-ins' callbacks for the host's requests, the editor's interaction (runtime.cpp) ---
    bool RegisterHostCallback(HostCallbackFunction callback, void* owner, Int32 id, Int32 value) override;
    void RemoveHostCallback(void* owner, Int32 id) override;
    bool IsEditorInteracting() override { return m_editorInteracting.load(); }
    // steering: what IsEditorInteracting answers (false after Reset)
    void SetEditorInteracting(bool on) { m_editorInteracting.store(on); }
    struct HostCallbackEntry {
        HostCallbackFunction callback = nullptr;
        void* owner = nullptr;
        Int32 id = 0;
        Int32 value = 0;
    };
    // looking in: the registered callbacks, in registration order
    std::vector<HostCallbackEntry> HostCallbacks() const;
    bool HasHostCallbacks() const { return m_callbackCount.load() != 0; }
    // How many main-loop ticks reached the registered callbacks (HOSTCALLBACK_TICK calls).
    Int64 HostCallbackTicks() const { return m_callbackTicks.load(); }
    // The request to every registered callback in registration order, on the calling thread (one
    // removed by an earlier call is not called); the main loop's tick asks HOSTCALLBACK_TICK.
    void CallHostCallbacks(Int32 request);
    // Before the host executes a document: HOSTCALLBACK_ISBUSY to each, and HOSTCALLBACK_INTERRUPT
    // to those that answer it with a value other than 0.
    void InterruptBusyHostCallbacks();

    // --- node masters, unique ids, material previews (material.cpp) ---
    HostNodeMaster* AllocNodeMaster(HostElement* owner) override;
    void FreeNodeMaster(HostNodeMaster* master) override;
    bool NewUniqueId(HostString& text) override;
    void UpdateMaterialPreview(HostMaterial* material) override;
    // The node system (nodes/nodesystem.cpp).
    zentor::NodeSystemHost* NodeSystem() override;
    // The system-process interface (process.cpp); null for any other id.
    void* FindInterface(const std::string& id) override;
    // steering: NewUniqueId and AllocNodeMaster fail while set (Reset ends it)
    void SetUniqueIdsFail(bool fail) { m_uniqueIdsFail.store(fail); }
    void SetNodeMasterAllocFails(bool fail) { m_masterAllocFails.store(fail); }
    // looking in: the materials UpdateMaterialPreview was asked for, in order, by marker
    std::vector<HostMarker> PreviewUpdates() const;
    // The masters AllocNodeMaster handed out and FreeNodeMaster has not taken back.
    size_t LiveNodeMasters() const;

private:
    // The active document goes, closed first, and document takes its place (documents.cpp).
    void ReplaceActiveDocument(std::unique_ptr<Document> document);
    struct Library {
        Int32 version;
        void* table;
        Int32 size;
    };

    void InstallBuiltinLibraries();
    // documents.cpp: the render-path token library, and element types of plug-in registrations.
    void InstallDocumentLibraries();
    // bitmap.cpp: the bitmap library (kx/bitmap.h).
    void InstallBitmapLibrary();
    void InstallPreferencesLibrary();
    // color.cpp: the colour library (kx/color.h).
    void InstallColorLibrary();
    void InstallPythonLibrary();
    // gradient.cpp: the gradient library (kx/gradient.h).
    void InstallGradientLibrary();
    void InstallSamplingLibrary();
    void InstallSubstanceLibrary();
    // splines.cpp: the spline evaluator (kx/spline.h).
    void InstallSplineLibrary();
    // material.cpp: the layer-shader library (kx/material.h).
    void InstallLayerShaderLibrary();
    // viewer.cpp: the picture viewer and looks libraries (kx/dialog.h), their records cleared.
    void InstallViewerLibraries();
    void InstallAttributesLibrary();
    static void RegisterPluginElementType(PluginKind kind, Int32 id);

    HostFunctionTable m_table;
    mutable std::mutex m_mutex;
    std::vector<ConsoleLine> m_console;
    bool m_echo = false;
    std::string m_status;
    std::vector<Int32> m_statusProgress;
    std::map<std::string, std::string> m_loggers;
    std::vector<LoggerLine> m_loggerLines;
    Int32 m_runMode = RUNMODE_GUI;
    bool m_noUi = false;
    int m_crc32c = -1;
    std::function<double()> m_timerClock; // under m_mutex
    std::string m_profile;
    std::vector<std::string> m_args;
    std::vector<std::string> m_searchPaths;
    bool m_resourcesFail = false;
    std::map<std::string, std::map<Int32, std::string>> m_resources; // by module folder
    BaseContainer m_systemInfo;
    std::vector<Int32> m_postedEvents;
    std::set<Int32> m_refused;
    std::vector<RegistryEntry> m_registered;
    std::map<Int32, std::unique_ptr<PluginData>> m_instances;
    std::map<std::pair<std::string, std::string>, CommandStateProvider> m_commandStates;
    std::map<Int32, Library> m_libraries;
    std::unique_ptr<Document> m_document;
    std::vector<std::unique_ptr<Document>> m_openDocuments; // open beside the active one
    std::vector<std::pair<Int32, std::string>> m_managers;
    std::vector<Int32> m_loadFlags;
    std::atomic<bool> m_userBreak{false};
    std::map<Int32, BaseContainer> m_pluginPrefs;
    Int64 m_menuUpdates = 0;
    struct ElementType {
        PluginAllocator allocator;
        Int32 diskLevel;
    };
    std::unordered_map<Int32, ElementType> m_elementTypes; // under m_mutex
    std::atomic<size_t> m_elementTypeCount{0};
    std::vector<CommandCall> m_commandCalls;
    Int64 m_updates = 0;
    Int64 m_preparations = 0;
    Int64 m_preparationsAllOn = 0;
    bool m_creationKeepsSelection = false;
    std::map<Int32, ParameterDescription> m_descriptions; // read registered resources
    std::unique_ptr<HostUi> m_ui;
    std::atomic<bool> m_uniqueIdsFail{false};
    std::atomic<bool> m_masterAllocFails{false};
    std::vector<HostMarker> m_previewUpdates; // under m_mutex
    std::set<HostNodeMaster*> m_liveMasters;  // under m_mutex
    std::atomic<bool> m_uiServices{false};
    std::vector<HostCallbackEntry> m_hostCallbacks; // under m_mutex
    std::atomic<size_t> m_callbackCount{0};
    std::atomic<Int64> m_callbackTicks{0};
    std::atomic<bool> m_editorInteracting{false};
    // --- editor views (views.cpp) ---
    std::thread::id m_mainThreadId;
    std::vector<std::pair<HostView*, Int32>> m_redrawRequests; // under m_mutex
    std::atomic<bool> m_drawingViews{false};
    std::vector<View*> m_pendingRedraws; // requests made while views were drawn
    struct ViewPredicateEntry {
        Int32 ownerId = 0;
        ViewPredicate predicate = nullptr;
    };
    std::vector<std::unique_ptr<ViewPredicateEntry>> m_viewPredicates; // under m_mutex
    std::vector<std::pair<Int32, void*>> m_viewPredicateReleases;        // owner, handle; under m_mutex
    std::map<Int32, std::chrono::steady_clock::time_point> m_messageTimers; // plug-in id -> next tick
    std::atomic<Int64> m_messageTimerTicks{0};
    std::atomic<Int64> m_progressMarks{0};
};

HostRuntime& Runtime();

// A module loaded with dlopen and driven through kx_main.
class Module {
public:
    using EntryPoint = Int32 (*)(Int32 action, void* p1, void* p2, void* p3);
    ~Module();
    bool Load(const std::string& path, std::string& error);
    Int32 Call(Int32 action, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr);
    Int32 Message(Int32 id, void* data);
    const std::string& Path() const { return m_path; }
    void Unload();

private:
    void* m_handle = nullptr;
    EntryPoint m_entry = nullptr;
    std::string m_path;
};

// The record that host message 1002 points to.
struct CommandLineRecord {
    Int32 argc;
    char** argv; // 8 bytes behind the count on 64-bit hosts
};

} // namespace kxhost
