// The scene hook, the message plug-in and the main-thread work queue.
#pragma once
#include <kx/host.h>

#include "base/CoreLock.h"

#include <atomic>
#include <vector>

constexpr Int32 ID_MESSAGE_PLUGIN = 1036752;
constexpr Int32 ID_SCENE_HOOK = 1036748;
constexpr Int32 ID_TEXBIN_FILETYPE = 1036774;

// Disk level of the scene-hook data.
constexpr Int32 kSceneHookDiskLevel = 7;
// Execution priorities of the scene hook: start, material checks, end of every execution.
constexpr Int32 kHookPriorityStart = 1000;
constexpr Int32 kHookPriorityMaterials = 5000;
constexpr Int32 kHookPriorityEnd = 0x7fffffff;

// Migration markers in the hook's container, set while reading an older document.
constexpr Int32 kMarkerCountChange = 30004;
constexpr Int32 kMarkerGraphMaterials = 30005;
constexpr Int32 kMarkerPostEffects = 30006;

// Host messages of the scene hook (the document events: kx/plugins.h).
constexpr Int32 MSG_ASSET_ENUMERATION = 112004;

bool RegisterHooks();
// Reports a message plug-in the host has not freed by plug-in end.
void CheckHooksReleased();

using MainThreadHandler = void (*)(const BaseContainer& msg);
// Callable from any thread: the handler runs later with a copy of msg on the host's main thread.
// False when no message plug-in lives (before RegisterHooks or after the host freed it).
bool QueueMainThreadMessage(MainThreadHandler handler, const BaseContainer& msg);
// Runs the queued entries, newest first, as the message plug-in does on its event; main thread only.
void ProcessMainThreadQueue();
size_t MainThreadQueueSize();

class MessagePlugin final : public MessageData {
public:
    MessagePlugin() = default;
    ~MessagePlugin() override;
    // Timer interval in milliseconds; 0 for none.
    Int32 GetTimer() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;

    bool Queue(MainThreadHandler handler, const BaseContainer& msg);
    void RunQueue();
    size_t QueueSize();
    HostRenderSettings* LastRenderSettings() const { return m_lastRenderSettings; }

private:
    void OnRenderSettingsMessage();

    CoreLock m_queueLock;
    std::vector<BaseContainer> m_queue;
    HostRenderSettings* m_lastRenderSettings = nullptr;
};

class SceneHook final : public SceneHookData {
public:
    SceneHook();
    bool Init(BaseContainer& hookData) override;
    bool Read(BaseContainer& hookData, HostDataStream& stream, Int32 level) override;
    bool Write(HostDataStream& stream) override;
    bool CopyTo(SceneHookData& dest) override;
    bool Message(BaseContainer& hookData, Int32 id, void* data) override;
    bool AddToExecution(std::vector<Int32>& priorities) override;
    Int32 Execute(HostDocument* doc, HostThreadHandle* thread, Int32 priority, Int32 flags) override;
    bool SyncIprSessions(HostDocument* doc, HostThreadHandle* thread, HostView* view, Int32 flags) override;

    Int64 ChangeCount() const { return m_changeCount.load(); }
    bool IsExecuting() const { return m_executing.load() != 0; }
    Int32 coreVersionAtCreation = 0;
    Int32 coreVersionAtSave = 0;
    Int32 reserved0 = 0;
    Int32 reserved1 = 0;

private:
    std::atomic<Int64> m_changeCount{0};
    std::atomic<uint8_t> m_executing{0};
};

// After a load: consumes the migration markers and reports what changed.
void MigrateLoadedDocument(BaseContainer& hookData, HostDocument* doc, bool withUserFeedback);
// Removes the deprecated photon-mapping choice from the settings, their children and, with
// withSiblings, their following siblings; photonFlag is set when one was found.
void ClearPhotonMappingFlag(HostRenderSettings* settings, bool& photonFlag, bool withSiblings);
void ReportSceneLoadNotice(const HostString& text, HostDocument* doc, bool withUserFeedback);

// The renderer core's texture cache files, which the host shows as a black image.
class TexBinFileType final : public FileTypeData {
public:
    bool Identify(const HostPath& file) override;
    Int32 Load(const HostPath& file, HostBitmap* bitmap) override;
};
