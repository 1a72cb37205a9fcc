// The mini renderer of the interactive clients (IPR sessions and material previews): its own host
// thread, render context and frame, which translate a document incrementally and render it
// progressively. PreviewRenderer is the output target of its owner; MiniRenderThread is the job
// shared by the owner's calls and the thread; MiniRenderHostThread runs one pass.
#pragma once
#include "AOVBlockSink.h"
#include "AOVChannelState.h"
#include "AOVRecord.h"
#include "IPRSessions.h"
#include "ProfileNodes.h"
#include "RenderContext.h"
#include "RenderContextLock.h"
#include "RenderOutput.h"
#include "RendererJob.h"
#include "SceneCommon.h"
#include "base/CoreLock.h"

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/thread.h>
#include <lw/lwprogress.h>
#include <lw/lwrender.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class DirectAOVOutput;
class MiniRenderer;
class MiniRenderThread;
class PreviewChangeSet;

// Pass flags of MiniRenderer::Prepare and MiniRenderer::RenderPass.
enum : Int32 {
    MINIRENDER_WAIT = 0x01,         // RenderPass waits for the thread
    MINIRENDER_PREPARE_ONLY = 0x04, // the scene is updated, the core render skipped (RenderPass waits)
    MINIRENDER_KIND6 = 0x08,        // kept as the frame's kind6Flag
    MINIRENDER_CALLER_HOLDS = 0x10, // the caller holds the render-context lock for the whole pass
    MINIRENDER_CALLER_LOCKED = 0x20, // the caller locked with LockContext; the thread unlocks
};

enum MiniRenderState : Int32 {
    MINIRENDER_IDLE = 0,
    MINIRENDER_UPDATING = 1,
    MINIRENDER_WARMUP = 2,
    MINIRENDER_RENDERING = 3,
    MINIRENDER_ABORTED = 4,
    MINIRENDER_DEAD = 5,
};
// "IDLE" ... "DEAD"; empty for values out of range.
const char* MiniRenderStateName(Int32 state);

// Change levels of a prepared pass.
enum : Int32 {
    MINIRENDER_LEVEL_NONE = 0, // after a successful scene update
    MINIRENDER_LEVEL_LIGHT = 1, // render only
    MINIRENDER_LEVEL_TRANSFORMS = 2,
    MINIRENDER_LEVEL_FULL = 3,
};

// The camera an owner renders through.
enum : Int32 {
    CAMERASELECT_ACTIVE_VIEW = 0,
    CAMERASELECT_CAMERA = 1,
    CAMERASELECT_VIEW = 2,
    CAMERASELECT_RENDER_VIEW = 3, // the document's render view, "< Render >"
};
struct CameraSelection {
    Int32 mode = CAMERASELECT_ACTIVE_VIEW;
    HostDocument* document = nullptr;
    HostLink link;
};

// The owner of a mini renderer: receives its blocks, status texts and frame notifications.
class PreviewRenderer : public RenderOutput {
public:
    PreviewRenderer();
    ~PreviewRenderer() override;

    virtual void OnFrameBegin(const RenderSize& size) { (void)size; }
    virtual void OnFrameEnd() {}
    bool AddLayer(const AOVRecord&, const HostString&, Int32, Int32, void*) override { return false; }
    bool AddLayerIndexed(const AOVRecord&, const HostString&, Int32, Int32*, void*) override { return false; }
    // Marks the first result of the running pass; overriding classes call it first.
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    virtual void OnStatus(const char* text, float percentage) { (void)text, (void)percentage; }
    virtual MiniRenderer* GetMiniRenderer() = 0;

    // Enabled Main AOV "Beauty" with Multi-Pass output, denoised when its type allows it.
    AOVRecord mainAOV;
};

// The job of a mini renderer. Every field below the state words is guarded by the job lock; the
// state words are exchanged atomically and read without it.
class MiniRenderThread {
public:
    explicit MiniRenderThread(LWProgressReporter* reporter);
    ~MiniRenderThread();
    MiniRenderThread(const MiniRenderThread&) = delete;
    MiniRenderThread& operator=(const MiniRenderThread&) = delete;

    // The owner's half of a pass, holding the job lock throughout; true when the job is prepared.
    static bool Prepare(MiniRenderThread* job, HostDocument* document, const BaseContainer& renderData,
                        const RenderSize& size, Int32 renderType, Int32 clientKind, const IprOptions& options,
                        Int32 flags, bool& changed, PreviewChangeSet* changeSet,
                        const std::function<void()>& completion);

    Int32 GetState() const { return state.load(); }
    void SetState(Int32 s) { state.store(s); }
    // previous := state, state := s.
    void MoveToState(Int32 s) { previousState.store(state.exchange(s)); }

    CoreLock lock;
    std::atomic<Int32> state{MINIRENDER_IDLE};
    std::atomic<Int32> previousState{MINIRENDER_DEAD};
    RenderContext context;
    FrameInfo frame;
    Int32 clientKind = kRenderContextFree;
    Int32 level = MINIRENDER_LEVEL_FULL;
    ProfileNodeTable* profileNodes = nullptr; // 28 nodes
    UInt32 cameraHash = 0;
    CameraSelection selection; // the job's own link, resolved in the selection's document
    std::string description;
    PathTokenMap pathTokens;
    BaseContainer renderSettings;
    HostLink documentLink;
    HostDocument* document = nullptr;
    const HostColorProfile* renderProfile = nullptr;
    const HostColorProfile* targetProfile = nullptr;
    float displayGamma = 1.0f;
    float gamma22 = 1.0f;
    std::function<void()> completion;
    double prepareTime = 0.0; // milliseconds
    double detectTime = 0.0;  // of it: the change detection and the tracker's scan
    double scanTime = 0.0;
    bool logEnabled = true;
    bool needsInit = true;
    bool rescan = false;
    bool freeVRAM = false;
    bool fast = false;
    bool prepared = false;
    bool resume = false;
};

// The mini renderer's host thread: one pass per start.
class MiniRenderHostThread final : public HostThread {
public:
    explicit MiniRenderHostThread(MiniRenderer* renderer);
    ~MiniRenderHostThread() override;

    static const char* GetName() { return "Lorvane Mini Renderer"; }
    bool Start() { return HostThread::Start(GetName()); }
    // Waits for the running pass to end by itself (End would break it off).
    void Wait();

    // False while the thread runs; otherwise takes the pass.
    bool StartPass(MiniRenderThread* job, const AOVChannelState* channels, PreviewRenderer* output,
                   Int32 changeCounter, Int32 flags);
    void Run();
    bool UpdateScene(RenderSize& size, bool& resume, LWProgressReporter* reporter);
    bool Render(bool resume, bool skipRender, LWProgressReporter* reporter);
    bool PostProcess(const RenderSize& size, LWProgressReporter* reporter);
    // Every block that reaches the owner: RENDERING, the first-result time, the event.
    void OnFirstResult();

    bool HasJob() const { return m_job.load() != nullptr; }
    RenderContextClient* Client() { return &m_client; }
    CoreEvent& PreparedEvent() { return m_prepared; }
    CoreEvent& FirstResultEvent() { return m_firstResult; }
    double GetPassDuration() const { return m_passDuration.load(); }
    Int32 LastUpdatedCounter() const { return m_lastUpdated.load(); }

    std::atomic<Int64> token{-1};

protected:
    void Main() override
    {
        Run();
        m_ended.Signal();
    }

private:
    bool AbortCheck(LWProgressReporter* reporter);

    MiniRenderer* m_renderer;
    ThreadRenderContextClient m_client;
    Int32 m_flags = 0;
    std::atomic<MiniRenderThread*> m_job{nullptr};
    std::vector<AOVBlockSink*> m_sinks;
    std::vector<DirectAOVOutput*> m_directOutputs;
    AOVChannelState m_channels;
    PreviewRenderer* m_output = nullptr;
    std::atomic<double> m_passDuration{0.0};
    CoreEvent m_prepared;
    CoreEvent m_firstResult;
    CoreEvent m_ended;
    std::atomic<bool> m_firstResultPending{true};
    std::atomic<double> m_renderStart{0.0};
    CoreLock m_lock;
    std::atomic<Int32> m_counterAtStart{0};
    std::atomic<Int32> m_lastUpdated{0};
};

class MiniRenderer : public LWProgressReporter, public LWAbortChecker {
public:
    explicit MiniRenderer(PreviewRenderer* owner);
    ~MiniRenderer() override;
    MiniRenderer(const MiniRenderer&) = delete;
    MiniRenderer& operator=(const MiniRenderer&) = delete;

    // LWProgressReporter: forwards to the owner's OnStatus.
    void ReportProgress(const char* text, float percentage) override;
    // LWAbortChecker: the aborted flag, then the host's break test of the watched thread.
    bool IsAborted() override;
    void SetAbortThread(HostThread* thread) { m_abortThread.store(thread); }
    void ClearAborted() { m_aborted.store(0); }

    bool Start(Int32 renderType);
    // 0 nothing prepared, 1 prepared, 2 busy.
    int Prepare(HostDocument* document, const RenderSize& size, Int32 renderType, Int32 clientKind, Int32 flags,
                bool& changed, PreviewChangeSet* changeSet, const std::function<void()>& completion);
    // 0 not prepared, 1 started, 2 refused (thread running, lock unavailable).
    int RenderPass(Int32 clientKind, Int32 flags, const AOVChannelState* channels);
    int RenderDocumentPreview(HostDocument* document, const RenderSize& size, Int32 renderType, Int32 clientKind,
                              Int32 flags, PreviewChangeSet* changeSet, const AOVChannelState* channels);
    void Abort();
    void Reset();
    void Invalidate() { ++m_changeCounter; }
    void ForceRescan();
    void RequestRefresh();
    bool SetOptions(const IprOptions& options);
    bool CheckSettingsChanged(HostDocument* document, const HostColorProfile* targetProfile, bool ipr);
    void SetCameraSelection(const CameraSelection& selection);
    bool HasCameraSelection() const;
    HostDocument* GetCameraSelectionDocument() const;

    Int32 GetState() const;
    bool IsInState(Int32 state) const { return GetState() == state; }
    bool IsPreparing() const { return GetState() == MINIRENDER_UPDATING; }
    bool IsBusy() const;
    bool HasPendingChanges() const;
    bool IsThreadRunning() const;
    void WaitForPrepared(Int32 milliseconds);
    void WaitForFirstResult(Int32 milliseconds);
    RenderContext* GetRenderContext();
    FrameInfo* GetFrameInfo();
    void CopyResultMap(PathTokenMap& out);
    double GetPassDuration() const;
    void SetOwner(PreviewRenderer* owner) { m_owner = owner; }
    PreviewRenderer* GetOwner() const { return m_owner; }
    void MarkUpToDate();

    // -1 at once while the thread runs.
    Int64 LockContext(Int32 clientKind);
    void UnlockContext();

    MiniRenderHostThread* GetThread() const { return m_thread; }
    MiniRenderThread* GetJob() const { return m_job; }
    Int32 GetChangeCounter() const { return m_changeCounter; }
    const IprOptions& GetOptions() const { return m_options; }
    // The conversion from the render profile to the owner's target profile, or null when equal.
    HostColorTransform* GetColorConversion() const { return m_colorConversion; }
    // The scratch row an owner may hand to its output context: width × 48 bytes.
    unsigned char* GetRowBuffer() const { return m_rowBuffer; }
    uint32_t GetRowBufferPixels() const { return m_rowBufferPixels; }
    uint32_t GetRowBufferSize() const { return m_rowBufferSize; }
    uint32_t GetRowBufferKind() const { return m_rowBufferKind; }

private:
    std::atomic<uint8_t> m_aborted{0};
    std::atomic<HostThread*> m_abortThread{nullptr};
    MiniRenderHostThread* m_thread = nullptr;
    MiniRenderThread* m_job = nullptr;
    PreviewRenderer* m_owner = nullptr;
    HostColorTransform* m_colorConversion = nullptr;
    unsigned char* m_rowBuffer = nullptr;
    uint32_t m_rowBufferPixels = 0;
    uint32_t m_rowBufferSize = 0;
    uint32_t m_rowBufferKind = 0;
    Int32 m_changeCounter = 0;
    Int32 m_colorProfileMode = -1;
    bool m_linearWorkflow = false;
    Int32 m_renderMode = 1;
    std::string m_profileText;
    IprOptions m_options;
};

// The camera and view a preview renders through (out arguments first).
bool FindPreviewCamera(HostView*& view, HostObject*& camera, HostString& cameraName, double cameraMatrix[12],
                       double& viewValue, double viewDirection[3], HostDocument* document,
                       const CameraSelection& selection);
