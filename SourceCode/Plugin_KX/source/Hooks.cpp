/*
 * Connects the plug-in to the host's messages, scene execution and file types. Work given to
 * QueueMainThreadMessage is stored in the single MessagePlugin, and a posted event leads to
 * CoreMessage, which runs it. SceneHook tells the IPR sessions when a document starts and finishes
 * executing. Reading an older scene leaves markers in the hook data, which MigrateLoadedDocument
 * works off when the loaded message arrives. RegisterHooks has to run first, since nothing can be
 * queued before the message plug-in exists.
 */
#include "Hooks.h"

#include "AOVManager.h"
#include "nodes/NMigration.h"
#include "DocStates.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "IPRSessions.h"
#include "IPRViewport.h"
#include "PostEffectColorManagement.h"
#include "PostEffectState.h"
#include "Preferences.h"
#include "RenderContext.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <lw/lwcore.h>

namespace {

// Entry of a queued message that holds the handler's address; messages passed to Queue must leave
// it free.
constexpr Int32 kHandlerEntry = 100000;
constexpr Int32 kRenderEngineEntry = 5300;
constexpr Int32 ID_RENDER_VIDEOPOST = 1036219;
constexpr Int32 kHostMsgRenderSettings = 604;
constexpr Int32 kHostMsgViewportRefresh = 112008;
constexpr Int32 kCoreMsgRenderSettingsChanged = 1001077;
constexpr Int32 kPhotonMappingEntry = 26005;
constexpr Int32 kPrefLoadNoticeDialog = 19010;
constexpr Int32 kResMigrationNotice = 44;
constexpr Int32 kTexBinFileTypeFlags = 0x20000000;

// The host owns the message plug-in after registration; this follows its life.
std::atomic<MessagePlugin*> g_messagePlugin{nullptr};

// Returns the instance RegisterHooks already created, so the host and the queue functions share
// one object.
PluginData* HandOverMessagePlugin()
{
    return g_messagePlugin.load();
}

PluginData* AllocSceneHook()
{
    return new SceneHook();
}

PluginData* AllocTexBinFileType()
{
    return new TexBinFileType();
}

bool Register(PluginKind kind, Int32 id, const char* name, PluginAllocator allocator, Int32 info = 0,
              Int32 priority = 0, Int32 diskLevel = 0)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = kind;
    reg.id = id;
    reg.name = CStrToHostString(name);
    reg.allocator = allocator;
    reg.info = info;
    reg.priority = priority;
    reg.diskLevel = diskLevel;
    return host->RegisterPlugin(reg);
}

bool TextEqualsNoCase(const HostString& a, const char* b)
{
    return a.ToLower().Compare(CStrToHostString(b).ToLower()) == 0;
}

} // namespace

// --- message plug-in and work queue ---

MessagePlugin::~MessagePlugin()
{
    // A local copy is needed because a failed exchange overwrites it with the pointer found. The
    // global is reset before the queue is emptied, so later callers no longer find this object.
    MessagePlugin* self = this;
    if (!g_messagePlugin.compare_exchange_strong(self, nullptr))
        LWKX_ASSERT(false);
    // Work that never ran is dropped with the queue.
    m_queue.clear();
    if (m_queueLock.IsLocked())
        kx::Print(std::string("Assertion failed: The CoreLock is still set while being destructed."), CONSOLE_ERROR);
}

Int32 MessagePlugin::GetTimer()
{
    return ViewportIpr::IsGlobalRunning() ? 30 : 0;
}

// Stores a copy with the handler's address added, so the caller's message stays unchanged. The
// posted event leads through CoreMessage to RunQueue; without a host the entry waits until
// something else runs the queue.
bool MessagePlugin::Queue(MainThreadHandler handler, const BaseContainer& msg)
{
    if (msg.Has(kHandlerEntry))
        LWKX_ASSERT(false);
    BaseContainer copy = msg;
    copy.SetPointer(kHandlerEntry, reinterpret_cast<void*>(handler));
    CoreLockGuard guard(m_queueLock);
    m_queue.push_back(std::move(copy));
    if (HostServices* host = kx::Host())
        host->PostEvent(ID_MESSAGE_PLUGIN);
    return true;
}

// Runs until the queue is empty, including entries that handlers add meanwhile. Entries are taken
// from the back: with A, B and C queued, C runs first, so handlers must not rely on the order of
// queueing.
void MessagePlugin::RunQueue()
{
    for (;;) {
        BaseContainer work;
        {
            CoreLockGuard guard(m_queueLock);
            if (m_queue.empty())
                return;
            work = std::move(m_queue.back());
            m_queue.pop_back();
        }
        // Handlers run outside the lock: they may queue further entries.
        auto handler = reinterpret_cast<MainThreadHandler>(work.GetPointer(kHandlerEntry));
        if (handler)
            handler(work);
    }
}

// An entry already taken by RunQueue is no longer counted, even while its handler is still
// running.
size_t MessagePlugin::QueueSize()
{
    CoreLockGuard guard(m_queueLock);
    return m_queue.size();
}

void MessagePlugin::OnRenderSettingsMessage()
{
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return;
    bool checked = false;
    const BaseContainer* data = rs->GetDataInstance();
    // Both are required: the settings must select this engine and also contain its video post.
    if (data && data->GetInt32(kRenderEngineEntry) == ID_RENDER_VIDEOPOST && FindVideoPost(rs, ID_RENDER_VIDEOPOST)) {
        EnsurePostEffectsMultiPass(doc);
        checked = true;
    }
    // Without an interactive host the multi-pass step above still runs, but no change is
    // announced.
    if (!IsInteractiveHost())
        return;
    // Settings of other engines are remembered too, so switching away and back is announced again.
    // Storing the pointer before sending keeps a message that arrives during the send from
    // announcing the same settings twice.
    HostRenderSettings* last = m_lastRenderSettings;
    m_lastRenderSettings = rs;
    if (checked && rs != last)
        host->SendCoreMessage(kCoreMsgRenderSettingsChanged, BaseContainer(kCoreMsgRenderSettingsChanged), 0, nullptr);
}

// The queue and render settings messages are also passed on to ViewportIpr; only the viewport
// refresh returns early.
bool MessagePlugin::CoreMessage(Int32 id, const BaseContainer& msg)
{
    if (id == ID_MESSAGE_PLUGIN)
        RunQueue();
    else if (id == kHostMsgRenderSettings)
        OnRenderSettingsMessage();
    else if (id == kHostMsgViewportRefresh) {
        ViewportIpr::RefreshGlobal();
        return true;
    }
    ViewportIpr::OnHostMessage(id, msg);
    return true;
}

// False when there is no message plug-in, before registration or after its destruction; the
// message is then not stored.
bool QueueMainThreadMessage(MainThreadHandler handler, const BaseContainer& msg)
{
    MessagePlugin* plugin = g_messagePlugin.load();
    return plugin && plugin->Queue(handler, msg);
}

// Runs the queue without waiting for the event. Handlers run on the calling thread, so this
// belongs on the main thread.
void ProcessMainThreadQueue()
{
    if (MessagePlugin* plugin = g_messagePlugin.load())
        plugin->RunQueue();
}

size_t MainThreadQueueSize()
{
    MessagePlugin* plugin = g_messagePlugin.load();
    return plugin ? plugin->QueueSize() : 0;
}

// --- registration ---

bool RegisterHooks()
{
    if (g_messagePlugin.load())
        LWKX_ASSERT(false);
    MessagePlugin* plugin = new MessagePlugin();
    // Has to be set before registration, because HandOverMessagePlugin reads it when the host asks
    // for the instance.
    g_messagePlugin.store(plugin);
    if (!Register(PluginKind::MessagePlugin, ID_MESSAGE_PLUGIN, "Lorvane Message", &HandOverMessagePlugin)) {
        // The host never took it: it is ours to free.
        delete plugin;
        return false;
    }
    // A failure from here on returns false but leaves the message plug-in with the host, which
    // owns it by now.
    if (!Register(PluginKind::SceneHook, ID_SCENE_HOOK, "Lorvane SceneHook", &AllocSceneHook, 0, kHookPriorityMaterials,
                  kSceneHookDiskLevel))
        return false;
    return Register(PluginKind::FileType, ID_TEXBIN_FILETYPE, "LWTexBin", &AllocTexBinFileType, kTexBinFileTypeFlags);
}

// Holds once the message plug-in has been destroyed, as its destructor resets the pointer; call it
// after that.
void CheckHooksReleased()
{
    LWKX_ASSERT(g_messagePlugin.load() == nullptr);
}

// --- scene hook ---

SceneHook::SceneHook()
{
    coreVersionAtCreation = Int32(GetCoreVersionPacked());
}

bool SceneHook::Init(BaseContainer& hookData)
{
    (void)hookData;
    coreVersionAtCreation = Int32(GetCoreVersionPacked());
    coreVersionAtSave = reserved0 = reserved1 = 0;
    return true;
}

// From level 6 on, four integers are read in the order Write puts them; below that nothing is read
// and the fields become zero. Markers depend on the level: 3 sets all three, 4 sets graph
// materials and post effects, 5 and 6 set post effects only, and 7 sets none.
bool SceneHook::Read(BaseContainer& hookData, HostDataStream& stream, Int32 level)
{
    if (level >= 6) {
        if (!stream.ReadInt32(coreVersionAtCreation) || !stream.ReadInt32(coreVersionAtSave) ||
            !stream.ReadInt32(reserved0) || !stream.ReadInt32(reserved1))
            return false;
        if (level == 6)
            hookData.SetBool(kMarkerPostEffects, true);
        return true;
    }
    coreVersionAtCreation = coreVersionAtSave = reserved0 = reserved1 = 0;
    if (level < 4)
        hookData.SetBool(kMarkerCountChange, true);
    if (level < 5)
        hookData.SetBool(kMarkerGraphMaterials, true);
    hookData.SetBool(kMarkerPostEffects, true);
    return true;
}

bool SceneHook::Write(HostDataStream& stream)
{
    // The second integer is the saving renderer's version, not the one read.
    return stream.WriteInt32(coreVersionAtCreation) && stream.WriteInt32(Int32(GetCoreVersionPacked())) &&
           stream.WriteInt32(reserved0) && stream.WriteInt32(reserved1);
}

// Copies the four stored fields but not the change counter or the executing flag, which track this
// hook's own executions. Another type of hook is refused.
bool SceneHook::CopyTo(SceneHookData& dest)
{
    auto* d = dynamic_cast<SceneHook*>(&dest);
    if (!d)
        return false;
    d->coreVersionAtCreation = coreVersionAtCreation;
    d->coreVersionAtSave = coreVersionAtSave;
    d->reserved0 = reserved0;
    d->reserved1 = reserved1;
    return true;
}

// Asks for three passes; Execute tells them apart by these same values.
bool SceneHook::AddToExecution(std::vector<Int32>& priorities)
{
    priorities.push_back(kHookPriorityStart);
    priorities.push_back(kHookPriorityMaterials);
    priorities.push_back(kHookPriorityEnd);
    return true;
}

Int32 SceneHook::Execute(HostDocument* doc, HostThreadHandle* thread, Int32 priority, Int32 flags)
{
    (void)flags;
    if (!doc)
        return EXECUTION_RESULT_OK;
    if (priority == kHookPriorityStart) {
        // The value after the increment: with 4 stored, the sessions are told 5.
        Int64 count = m_changeCount.fetch_add(1) + 1;
        m_executing.store(1);
        // From here to the end of the execution no IPR session of this document reads it.
        BroadcastIprDocumentChange(doc, count);
    } else if (priority == kHookPriorityMaterials) {
        CheckMaterialReferenceCycles(doc, thread);
    } else if (priority == kHookPriorityEnd) {
        // The dirty state is cleared only if a start pass came before; an end pass alone leaves it
        // as it is.
        if (m_executing.load())
            ClearIprDocumentDirty(doc);
        m_executing.store(0);
    }
    return EXECUTION_RESULT_OK;
}

bool SceneHook::SyncIprSessions(HostDocument* doc, HostThreadHandle* thread, HostView* view, Int32 flags)
{
    (void)thread;
    // Only calls with the bit of value 4 set update the sessions; the others succeed without doing
    // anything.
    if (flags & 4)
        UpdateIprSessionsForDocument(doc, view);
    return true;
}

bool SceneHook::Message(BaseContainer& hookData, Int32 id, void* data)
{
    if (id != MSG_DOCUMENT_INFO || !data)
        return true; // asset enumeration (112004) waits for the texture-file assets
    const auto* info = static_cast<const DocumentInfoData*>(data);
    switch (info->subId) {
    case DOCINFO_SET:
        BroadcastDocumentSet(info->doc);
        break;
    case DOCINFO_LOADED: {
        if (!info->doc)
            break;
        HostString name = HostPath(info->doc->GetFileName()).GetFileName();
        // These two files never bring up a dialog, and neither does a load with a zero flag. Case
        // is ignored, so "Template.kx" counts too. The migration itself runs either way.
        bool feedback = info->flag != 0 && !TextEqualsNoCase(name, "inklineprefs.kx") &&
                        !TextEqualsNoCase(name, "template.kx");
        MigrateLoadedDocument(hookData, info->doc, feedback);
        break;
    }
    case DOCINFO_CLOSED:
        if (info->doc) {
            BroadcastDocumentClosed(info->doc);
            DocStateDocumentClosed(info->doc);
        }
        break;
    case DOCINFO_ELEMENT_CHANGED:
        if (info->element && info->element->GetType() == ID_GRAPH_MATERIAL)
            GraphMaterialMarkDirty(info->element);
        break;
    default:
        break;
    }
    return true;
}

// --- migration of loaded documents ---

void ClearPhotonMappingFlag(HostRenderSettings* settings, bool& photonFlag, bool withSiblings)
{
    // Without siblings only the given settings and their descendants are visited; children are
    // walked with their siblings. The flag is raised but not lowered here, so one hit anywhere in
    // the tree is enough.
    for (HostRenderSettings* rs = settings; rs; rs = withSiblings ? rs->GetNext() : nullptr) {
        if (BaseVideoPost* vp = FindVideoPost(rs, ID_RENDER_VIDEOPOST)) {
            BaseContainer* data = vp->GetDataInstance();
            if (data && data->GetBool(kPhotonMappingEntry)) {
                photonFlag = true;
                data->Remove(kPhotonMappingEntry);
            }
        }
        if (HostRenderSettings* child = rs->GetDown())
            ClearPhotonMappingFlag(child, photonFlag, true);
    }
}

// The notice goes to the log in every case. The dialog also needs an interactive host, the
// caller's wish for feedback and the preference.
void ReportSceneLoadNotice(const HostString& text, HostDocument* doc, bool withUserFeedback)
{
    HostString notice = text;
    if (doc) {
        HostString folder = doc->GetPath().GetString();
        HostString file = doc->GetFileName().GetString();
        // Added only when both parts are known: folder "scenes" and file "a.kx" give " Path:
        // scenes/a.kx".
        if (folder.IsPopulated() && file.IsPopulated())
            notice += CStrToHostString(" Path: ") + folder + CStrToHostString("/") + file;
    }
    LW_Log(LW_LOG_WARNING, "%s", notice.ToUtf8().c_str());
    HostServices* host = kx::Host();
    if (host && IsInteractiveHost() && withUserFeedback && GetPrefBool(kPrefLoadNoticeDialog, true))
        host->MessageDialog(notice);
}

// A marker is removed once its step has run, so a second call does not repeat that step. Node
// materials have no marker and are examined on each call.
void MigrateLoadedDocument(BaseContainer& hookData, HostDocument* doc, bool withUserFeedback)
{
    Int32 count = 0;
    bool photonFlag = false;
    // Nothing is converted for this marker; it adds one to the count, which contributes to the
    // notice below.
    if (hookData.GetBool(kMarkerCountChange)) {
        count += 1;
        hookData.Remove(kMarkerCountChange);
    }
    if (hookData.GetBool(kMarkerGraphMaterials)) {
        count += MigrateDocumentGraphMaterials(doc);
        hookData.Remove(kMarkerGraphMaterials);
    }
    count += MigrateDocumentNodeMaterials(doc);
    if (hookData.GetBool(kMarkerPostEffects)) {
        MigratePostEffectColorManagement(doc, count);
        // From the first render settings on, with its siblings: every render settings of the document.
        ClearPhotonMappingFlag(doc ? doc->GetFirstRenderSettings() : nullptr, photonFlag, true);
        hookData.Remove(kMarkerPostEffects);
    }
    if (count > 0) {
        HostString text = GetResourceText(kResMigrationNotice);
        // The "#" in the resource text becomes the total, for example 3 for the count marker plus
        // two graph materials.
        ReplaceAllIgnoreCase(text, CStrToHostString("#"), CStrToHostString(std::to_string(count).c_str()));
        ReportSceneLoadNotice(text, doc, withUserFeedback);
    }
    // Logged whenever the flag was found, but the dialog is left to the case where count is 0, so
    // one load shows at most one dialog.
    if (photonFlag)
        ReportSceneLoadNotice(CStrToHostString("This scene uses the Lorvane's Photon Mapping GI which has been "
                                               "deprecated. GI has been set to Brute Force/IPC."),
                              doc, withUserFeedback && count == 0);
}

// --- texture cache file type ---

bool TexBinFileType::Identify(const HostPath& file)
{
    // Goes by the suffix alone, in upper or lower case, without opening the file.
    return TextEqualsNoCase(file.GetSuffix(), "lwtexbin");
}

Int32 TexBinFileType::Load(const HostPath& file, HostBitmap* bitmap)
{
    // The renderer core reads the file itself; the host sees a small black image.
    (void)file;
    // The bitmap is cleared only after Init has given it its size; a null bitmap is tolerated.
    if (bitmap && bitmap->Init(16, 16, 24) == IMAGERESULT_OK)
        bitmap->Clear(0, 0, 0);
    return 1;
}
