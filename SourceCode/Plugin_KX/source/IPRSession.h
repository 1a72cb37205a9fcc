// An interactive render (IPR) session of a host document: it owns a mini renderer that renders
// progressive passes through the shared renderer, keeps the interactive options and the view
// (camera, region, size), follows the document changes the scene hook reports, and is itself the
// render output of its passes. The front ends (the IPR window, the RenderView dialog, the viewport
// IPR) derive from it and supply the display.
#pragma once
#include "AOVChannelState.h"
#include "ColorSettings.h"
#include "IPROutput.h"
#include "IPRSessions.h"
#include "MiniRenderer.h"
#include "PreviewChangeSet.h"
#include "RenderOutput.h"
#include "RenderView/RenderViewHost.h"
#include "SceneCommon.h"
#include "base/CoreLock.h"
#include "base/HostLinkArray.h"
#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"

#include <kx/host.h>

#include <atomic>
#include <string>
#include <vector>

class LWCamera;
struct PostEffectSources;

// The host callback every running session registers, with its value.
constexpr Int32 IPR_HOST_CALLBACK_ID = 1036750;
constexpr Int32 IPR_HOST_CALLBACK_VALUE = 4000;

// Message types of HandleMessageA (set) and HandleMessageB (get).
enum : Int32 {
    IPRMSG_BUCKET_RENDERING = 0,
    IPRMSG_UNDERSAMPLING = 1,
    IPRMSG_FREEZE_TESSELLATION = 2,
    IPRMSG_FREEZE_GEOMETRY = 3,
    IPRMSG_FRAME = 4, // a container: 1000-1007 the frame record's integers, 1008 its pixel aspect
    IPRMSG_TEXTURE_RELOAD_OFF = 5,
};

// The name the document's render view is listed under.
constexpr const char* kIprRenderCameraName = "< Render >";

// A session is running; at least one listener entry has a callback.
extern std::atomic<bool> g_iprRunning;
extern std::atomic<bool> g_iprListenersPresent;

// The groups of post-effect edits the RenderView reports, in the order of the session's flags.
enum IprEditGroup : int {
    IPREDIT_PHYSICAL_CAMERA,
    IPREDIT_BLOOM,
    IPREDIT_FLARE,
    IPREDIT_STREAK,
    IPREDIT_OCIO,
    IPREDIT_COLOR_CONTROLS,
    IPREDIT_LUT,
    IPREDIT_DOF,
    IPREDIT_DENOISE_LOOKS, // the denoise settings and the looks share one
    IPREDIT_GROUPS
};
struct IprEditFlags {
    uint8_t dragging = 0; // the user drags one of the group's controls
    uint8_t edited = 0;   // the group's parameters changed and are not written back yet
};

class IprSession : public PreviewRenderer {
public:
    // index: the session-table entry the session enters when it is free (0 to 4).
    explicit IprSession(int index);

    // --- the render output of the passes (the mini renderer's thread and the core's) ---
    ~IprSession() override;
    void Lock() override = 0; // the front end's display data
    void Unlock() override = 0;
    // Runs OnFrameBeginHook, then listener events 1 and 2.
    void OnFrameBegin(const RenderSize& region) override;
    // Runs OnFrameBeginHook, then listener event 6.
    void OnFrameEnd() override;
    // An AOV declared: accepted without listeners; with them it becomes a layer of the output.
    bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                  void* error) override;
    bool AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32* outIndex,
                         void* error) override;
    // A block ready: the first result of the pass, then listener events 4 and 5 for Beauty.
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    // A bucket started: listener event 3 for Beauty.
    void DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) override;
    // Progress of the mini renderer: listener event 8.
    void OnStatus(const char* text, float value) override;
    MiniRenderer* GetMiniRenderer() override { return m_miniRenderer; }

    // --- the session's own ---
    // Creates the mini renderer and both cameras when missing and starts from a clean state.
    virtual void Prepare();
    // Frees the mini renderer, the cameras and the lists.
    virtual void Release();
    virtual bool Start();
    // Collects a finished pass and starts the next one when a restart is pending; prepareOnly
    // updates the scene without rendering. True when a pass started.
    virtual bool Poll(bool prepareOnly);
    // Takes the render info of a pass whose thread has ended, if the next poll has not yet: what
    // is shown and its info then belong to the same pass. True when there was one.
    bool CollectEndedPass();
    virtual bool Stop();
    // The front end reads its render size and calls SyncDocument; true when something changed.
    virtual bool ReadRenderSettings(HostDocument* document, bool flag) = 0;
    // Fills state with the document's AOV channels (declared on this session) and sizes the
    // output; true when the session must be updated.
    virtual bool SyncDocument(HostDocument* document, Int32 width, Int32 height, AOVChannelState& state);
    // After each draw-driven update of a running session, with the drawn view.
    virtual void OnUpdateTick(HostView* view) = 0;
    virtual bool GetRenderRegion(RenderSize& region) = 0;
    virtual bool SetRenderRegion(const RenderSize& region);
    // A front end may prepare its mini renderer here and report a change.
    virtual bool PrepareMiniRenderer();
    virtual Int32 GetMainAovCopyMode();
    // Sets (A) or reads (B) a value by message type (IPRMSG_*); false for a refused value or type.
    virtual bool HandleMessageA(Int32 type, HostVariant* value);
    virtual bool HandleMessageB(Int32 type, HostVariant* value);
    // Applies what changed; tryOnly gives up when the session lock is held and skips the reads of
    // the document. True when a new pass is needed.
    virtual bool Update(bool force, bool tryOnly);
    // True when it was the session's document.
    virtual bool OnDocumentClosed(HostDocument* document);
    virtual void SetDocument(HostDocument* document);
    // First of each pass's begin and end (the front ends clear their bucket marks).
    virtual void OnFrameBeginHook() = 0;
    virtual void RefreshListenersFlag();
    virtual bool ResizeOutput(Int32 width, Int32 height);
    // The pass's render-info map was collected.
    virtual void OnRenderInfo() = 0;

    // --- used by the front ends and the session table ---
    // Aborts the pass (only while it prepares, when asked); restart: a new pass follows.
    void Interrupt(bool restart, bool onlyWhilePreparing);
    bool SetOptions(const IprOptions& options);
    bool SetObjectFilter(Int32 mode);
    const IprOptions& GetOptions() const { return m_options; }
    bool IsBusy() const;
    bool IsViewLocked() const;

    // Cameras of the document and the view the passes render from.
    bool GetCameraNames(std::vector<std::string>& names);
    bool SelectCamera(const std::string& name);
    bool GetCurrentCamera(std::string& name, Int32& index);
    void LockViewCamera(HostElement* element, bool sceneCamera, bool noViewResolve);
    void FollowActiveView();
    void ToggleViewLock();

    // Renderer values of the document's active render settings.
    void SetBucketRendering(bool on);
    bool IsBucketRendering() const;
    void SetEngineMode(Int32 mode);
    Int32 GetEngineMode() const { return m_engineMode; }
    bool CanUseRtEngine() const;
    bool CanRunIpr() const;

    // The view of a pass of the viewport IPR and the RenderView dialog: render settings, renderer
    // video post, colour settings, post-effect sources and their write-back, the render camera.
    void PrepareView(HostDocument* document, BaseVideoPost*& videoPost, HostRenderSettings*& renderData,
                     PostEffectSources& sources, HostObject*& camera, double& value);

    // The element that supplies the post effect of a source-link slot (0 physical camera to 7
    // DOF): the linked one when it resolves, else the document's post-effects video post, found
    // or added and then linked; either gets an undo step (an undo group must be open). Null
    // without render settings.
    HostElement* GetPostEffectSource(int32_t slot, HostDocument* document);

    // The host's requests (HOSTCALLBACK_*) under IPR_HOST_CALLBACK_ID.
    static Int32 HostCallback(void* session, Int32 request, Int64 value1, Int64 value2);

    // The scene hook's execution of the document: marks the session and takes its lock until the
    // execution ends; false when it is marked already.
    bool BeginDocumentExecution(Int64 counter);
    void EndDocumentExecution();
    bool IsDocumentExecuting() const { return m_documentExecuting.load(); }
    // Every tracked object is scanned again by the next pass.
    void ForceRescan();

    HostDocument* GetDocument() const { return m_document; }
    bool IsRunning() const { return m_running; }
    bool IsStarted() const { return m_started; }
    bool IsChanged() const { return m_changed.load(); }
    bool IsRestartPending() const { return m_restartPending.load(); }
    Int64 GetChangeCounter() const { return m_changeCounter.load(); }
    Int64 GetConsumedCounter() const { return m_consumedCounter; }
    const RenderSize& GetCurrentRegion() const { return m_currentRegion; }
    const PathTokenMap& GetRenderInfo() const { return m_renderInfo; }
    const AOVChannelState& GetAovState() const { return m_aovState; }
    LWCamera* GetRenderCamera() const { return m_renderCamera; }
    LWCamera* GetDisplayCamera() const { return m_displayCamera; }
    const IprOutput& GetOutput() const { return m_output; }
    CoreLock& SessionLock() { return m_sessionLock; }

protected:
    void ResetState();
    void ResetRegionState();
    // Empties the camera lists, then lists the render view, the camera objects in tree order and
    // the views under unique names.
    void BuildCameraList();
    // The write-back of the RenderView's post-effect edits into the document (step 4 of PrepareView).
    void WritePostEffectEdits(HostDocument* document, HostRenderSettings* renderData, BaseVideoPost*& videoPost);
    // The display camera's edited blocks into the elements that supply them, before and after the
    // OCIO names: physical camera, bloom, flare and streak; then colour controls, LUT, DOF, the
    // denoise settings into the render video post and the looks into the colour-grading one.
    void WriteDisplayCameraParams(HostDocument* document, HostRenderSettings* renderData, BaseVideoPost* videoPost);
    void WriteDisplayGradingParams(HostDocument* document, HostRenderSettings* renderData, BaseVideoPost* videoPost);

    CoreLock m_sessionLock;
    HostDocument* m_document = nullptr;
    MiniRenderer* m_miniRenderer = nullptr; // host-allocated, owned
    IprOptions m_options;
    HostDocument* m_preparedDocument = nullptr;
    RenderSize m_currentRegion;
    PreviewChangeSet m_changeSet;
    AOVChannelState m_aovState;
    IprOutput m_output; // the listeners' bitmap
    std::atomic<Int64> m_changeCounter{-1};
    Int64 m_consumedCounter = -2;
    bool m_running = false;
    bool m_started = false;
    bool m_passActive = false;
    PathTokenMap m_renderInfo;
    // Set by the prepare callback on the mini renderer's thread and by the scene hook.
    std::atomic<bool> m_changed{false};
    std::atomic<bool> m_restartPending{false};
    std::atomic<bool> m_documentExecuting{false};
    HostLinkArray m_cameraLinks;
    std::vector<std::string> m_cameraNames;
    std::string m_currentCameraName;
    Int32 m_currentCameraIndex = -1;
    Int32 m_engineMode = 0;
    CoreLock m_listenerLock; // the two payloads while events are built and sent
    BaseContainer m_eventPayload;
    BaseContainer m_rectPayload;
    LWCamera* m_renderCamera = nullptr;
    LWCamera* m_displayCamera = nullptr; // carries the RenderView's post-effect edits
    uint8_t m_dofFlags[2] = {1, 1};
    DenoiseSettings m_displayMode;
    std::string m_ocioDisplay;
    std::string m_ocioView;
    HostLinkArray m_postEffectLinks;
    IprEditFlags m_editedFlags[IPREDIT_GROUPS];
    TexturePathResolver m_textureResolver{nullptr, nullptr, nullptr, 0, nullptr};
    BaseContainer m_viewSettings; // the renderer settings PrepareView copied; the path context reads them
    RenderPathContext m_pathContext;
    ColorSettings m_colorSettings;
    ColorConverter m_colorConverter;
};

// The document's active render-settings container (empty without render settings).
void GetRenderData(HostDocument* document, BaseContainer& container);
