// The host side of the RenderView: the asynchronous dialog whose one gadget embeds the RenderView
// window, and the RenderViewHost through which the window starts renders, edits post effects,
// chooses cameras and picks.
#pragma once
#include "IPRSession.h"
#include "RenderView/RenderViewAOV.h"
#include "RenderView/RenderViewHost.h"
#include "RenderContextLock.h"
#include "base/PixelBuffer.h"

#include <kx/color.h>
#include <kx/dialog.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class RenderView;
class LWCamera;

// Custom event of the dialog: 0 lay the user area out (and update the session), 1 the same and
// set the frame-begin condition of a final frame, 2 read the render settings again.
constexpr Int32 RVIEW_EVENT = 1038667;
// Commands: open the RenderView, render into it, start or stop its IPR, start it, stop it.
constexpr Int32 RVIEW_CMD_OPEN = 1038666;
constexpr Int32 RVIEW_CMD_RENDER = 1038668;
constexpr Int32 RVIEW_CMD_TOGGLEIPR = 1040205;
constexpr Int32 RVIEW_CMD_STARTIPR = 1040206;
constexpr Int32 RVIEW_CMD_STOPIPR = 1040207;
// Event values: the kind in the low byte; a final frame's begin carries its frame serial above it,
// so that an answer that comes after its frame timed out cannot start the next frame.
constexpr Int64 RViewEventValue(Int32 kind, uint64_t serial = 0)
{
    return Int64((serial << 8) | uint64_t(kind & 0xff));
}
constexpr Int32 RViewEventKind(Int64 value) { return Int32(value & 0xff); }
constexpr uint64_t RViewEventSerial(Int64 value) { return uint64_t(value) >> 8; }
// The dialog's one gadget.
constexpr Int32 RVIEW_GADGET_AREA = 1000;

// The spin lock of the dialog's data (also used for the status text).
void RViewSpinLock(std::atomic<int32_t>& word);
bool RViewTrySpinLock(std::atomic<int32_t>& word);
void RViewSpinUnlock(std::atomic<int32_t>& word);

class RViewDialog;

// The user area that holds the RenderView window while the dialog is shown.
class RViewUserArea : public HostUserArea {
public:
    explicit RViewUserArea(RViewDialog* dialog);
    ~RViewUserArea() override;

    bool Init() override;
    bool GetMinSize(Int32& width, Int32& height) override;
    void Sized(Int32 width, Int32 height) override;
    void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

    // Stores the next frame's values; marks the frame pending when any differs.
    void SetFrame(const std::vector<RenderViewAOV>& aovs, int32_t width, int32_t height, int32_t bucketSize,
                  float pixelAspect, bool keepScale);
    // Puts the window into the user area and begins the stored frame (the host's main thread).
    void Attach();
    // Parks the window in the hidden container again.
    void Detach();

    void LockData() { RViewSpinLock(m_dataLock); }
    void UnlockData() { RViewSpinUnlock(m_dataLock); }
    bool IsDataLocked() const { return m_dataLock.load() != 0; }

    // State for the dialog and for tests.
    const std::vector<RenderViewAOV>& GetFrameAovs() const { return m_frameAovs; }
    int32_t GetFrameWidth() const { return m_frameWidth; }
    int32_t GetFrameHeight() const { return m_frameHeight; }
    int32_t GetBucketSize() const { return m_bucketSize; }
    float GetPixelAspect() const { return m_pixelAspect; }
    bool IsFramePending() const { return m_framePending; }
    bool IsSizeChanged() const { return m_sizeChanged; }
    bool IsShown() const { return m_shown; }
    bool GetKeepScale() const { return m_keepScale; }
    QWidget* GetHostWidget() const { return m_hostWidget; }

private:
    friend class RViewDialog;
    void PlaceHostWidget();

    std::vector<RenderViewAOV> m_frameAovs;
    QWidget* m_hostWidget = nullptr;
    void* m_parentWindow = nullptr;
    std::atomic<int32_t> m_dataLock{0};
    Int32 m_areaWidth = 200;
    Int32 m_areaHeight = 200;
    Int32 m_areaX = 0;
    Int32 m_areaY = 0;
    int32_t m_frameWidth = 800;
    int32_t m_frameHeight = 600;
    int32_t m_bucketSize = 128;
    float m_pixelAspect = 1.0f;
    // Set by render threads (SetFrame of a final frame) and by the main thread's visibility.
    std::atomic<bool> m_framePending{true};
    bool m_sizeChanged = true;
    bool m_shown = false;
    bool m_forceGeometry = false;
    bool m_keepScale = true;
    // The dialog that owns this area and serves the window's host interface.
    RViewDialog* m_dialog = nullptr;
    LWCamera** m_renderCamera = nullptr;
};

// Holds the render context exclusively for a pick render.
class RViewPickHolder : public RenderContextClient {
public:
    bool IsExclusive() override { return true; }
    bool CanSuspend() override { return false; }
    void Stop() override;
    bool IsRunning() override { return true; }
};

// The IPR session of table entry 1 that renders interactively into the RenderView.
constexpr int kRViewSessionIndex = 1;
// Plug-in preferences: start the IPR when the dialog opens; start it from the render camera.
constexpr Int32 PREF_RVIEW_AUTOSTART_IPR = 19008;
constexpr Int32 PREF_RVIEW_IPR_RENDER_CAMERA = 19013;

class RViewDialog : public HostAsyncDialog, public IprSession, public RenderViewHost {
public:
    RViewDialog();
    ~RViewDialog() override;

    // --- host dialog ---
    bool CreateLayout() override;
    bool InitValues() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 gadgetId, const BaseContainer& msg) override;
    bool AskClose() override;
    void Timer(const BaseContainer& msg) override;
    void DestroyWindow() override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

    // --- the IPR session ---
    // The session's data lock is the user area's.
    void Lock() override { m_userArea.LockData(); }
    void Unlock() override { m_userArea.UnlockData(); }
    void LockData() { m_userArea.LockData(); }
    void UnlockData() { m_userArea.UnlockData(); }
    // An AOV of the pass declared (between RefreshListenersFlag and ResizeOutput, data lock held).
    bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                  void* error) override;
    // A block of the pass (core threads): through the looks into the window's buffer.
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    void DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) override;
    void OnStatus(const char* text, float value) override;
    // The status line the timer shows (tried only: an update that finds the lock held is dropped).
    void OnStatus(const std::string& text, int32_t value);
    void Release() override;
    bool Start() override;
    bool Stop() override;
    bool ReadRenderSettings(HostDocument* doc, bool flag) override;
    void OnUpdateTick(HostView* view) override { (void)view; }
    // Frame and second size from the window, the whole frame or the window's region, the
    // document's pixel aspect; false without the window.
    bool GetRenderRegion(RenderSize& region) override;
    bool SetRenderRegion(const RenderSize& region) override
    {
        (void)region;
        return false;
    }
    bool PrepareMiniRenderer() override;
    Int32 GetMainAovCopyMode() override { return 2; }
    bool Update(bool force, bool tryOnly) override;
    void OnFrameBeginHook() override;
    // Takes the data lock, which ResizeOutput releases: the AOV declarations run under it.
    void RefreshListenersFlag() override;
    bool ResizeOutput(Int32 width, Int32 height) override;
    // Main thread: the session's render-info map to the window.
    void OnRenderInfo() override;

    // --- RenderViewHost (the operations the dialog serves; final renders, picks, notes tokens
    // and snapshots are in RView.cpp) ---
    void RenderFrame() override;
    void StartIpr() override;
    void SetFreezeTessellation(bool on) override;
    void SetBucketRendering(bool on) override;
    void SetVizMode(int32_t mode) override;
    void SetUndersampling(int32_t level) override;
    void SetFreezeGeometry(bool on) override;
    void SetIprTextureReload(bool on) override;
    bool IsFreezeTessellationOn() override;
    bool IsBucketRendering() override;
    bool IsVizModeOn(int32_t mode) override;
    int32_t GetUndersampling() override;
    bool IsFreezeGeometryOn() override;
    // The window's post-effect edits into the session's display camera: a drag (change types 1
    // and 2) refreshes the host only once it ends, a single edit at once.
    void PhysicalCameraParamsChanged(const LWPhysicalCameraParams* params, int32_t changeType) override;
    void BloomParamsChanged(const LWBloomParams* params, int32_t changeType) override;
    void StreakParamsChanged(const LWStreakParams* params, int32_t changeType) override;
    void FlareParamsChanged(const LWFlareParams* params, int32_t changeType) override;
    void ColorControlsChanged(const LWColorControlParams* params, int32_t changeType) override;
    void LutParamsChanged(const LWLUTParams* params, int32_t changeType) override;
    void DofParamsChangedTwoFlags(const LWDOFParams* params, const bool deriveFlags[2], int32_t changeType) override;
    void DenoiseSettingsChanged(const DenoiseSettings& settings, int32_t changeType) override;
    void TintaLooksParamsChanged(const LWTintaLooksParams* params, int32_t changeType) override;
    void OcioDisplayChanged(const std::string& display) override;
    void OcioViewChanged(const std::string& view) override;
    // The edit flags of a post-effect group (tests).
    IprEditFlags GetEditFlags(IprEditGroup group) const { return m_editedFlags[group]; }
    void StopRender() override;
    void RegionChanged() override;
    void RequestIprUpdate() override;
    void RefreshIpr() override;
    void SendSnapshotToHost(const float* pixels, int32_t width, int32_t height, int32_t pixelType) override;
    bool IsFinalRenderRunning() override;
    bool IsIprRunning() override;
    bool CanStopFinalRender() override;
    bool IsIprActive() override;
    bool IsIprRunningNoFinal() override;
    CameraEntry GetCurrentCamera() override;
    void SetCurrentCamera(const CameraEntry& camera) override;
    void AppendNotesTokens(std::vector<std::string>& tokens) override;
    bool SupportsFinalRender() override;
    bool SupportsIpr() override;
    bool SupportsCameraSelection() override;
    bool SupportsClickToFocus() override;
    // What the window may offer: constant answers of this host.
    bool SupportsDofDeriveCoc() override { return true; }
    bool SupportsFreezeTessellation() override { return true; }
    bool SupportsIprRefresh() override { return true; }
    bool SupportsBucketRendering() override { return true; }
    bool SupportsVizMode(int32_t) override { return true; }
    bool GetCustomSnapshotActionName(std::string& name) override;
    bool SupportsUndersampling() override { return true; }
    bool SupportsShowBeforeDenoise() override { return true; }
    bool SupportsFreezeGeometry() override { return true; }
    bool SupportsSelectObject() override { return true; }
    bool SupportsSelectMaterial() override { return true; }
    bool SupportsIprTextureReload() override { return true; }
    bool HostCapabilityFlag() override { return true; }
    bool SupportsTintaLooks() override { return true; }
    bool CanUseRtEngine() override;
    LWVector3 ConvertColorForDisplay(const LWVector3& color) override;
    LWVector3 ConvertColorFromDisplay(const LWVector3& color) override;
    void WindowSizeChanged(int32_t width, int32_t height) override;
    bool LockRendererForPick(LWScene*& scene, LWCamera*& camera, int32_t x, int32_t y) override;
    bool RenderPickFrame(LWScene* scene, LWCamera* camera) override;
    void UnlockRendererAfterPick() override;
    // The picked depth into the focus distance of the element that supplies the DOF, or into the
    // camera's own when that element derives it from a camera without a focus object.
    void SetFocusDistance(float distance) override;
    void SelectMaterialByIndex(int32_t index) override;
    void SelectObjectById(int32_t id) override;
    void OpenTintaLooks() override;
    void OpenFeedback() override;
    bool IsPickLocked() const { return m_pickLocked; }

    // Custom event RVIEW_EVENT with value 1 (RViewEventValue): lays the user area out, which
    // begins the frame, then sets the frame-begin condition when the serial is the current one.
    void OnFrameBeginEvent(Int64 value);

    // --- final renders into the window (RView.cpp) ---
    RViewUserArea& GetUserArea() { return m_userArea; }
    HostCondition& GetFrameBeginCondition() { return *m_frameBegin; }
    // Each final frame's serial: the main thread sets the condition only for the current one.
    std::atomic<uint64_t>& FrameSerial() { return m_frameSerial; }
    std::atomic<bool>& FinalRenderActive() { return m_finalRenderActive; }
    // The dialog is being destroyed, or the plug-in ends: no final frame may begin in it any more.
    bool IsEnding() const { return m_ending.load(); }
    // Refuses every later frame, wakes a frame waiting for its begin, then ends the render into
    // the window and waits for its thread.
    void EndFinalRender();
    std::vector<UInt8>& LooksData() { return m_looksData; }
    double& LooksStrength() { return m_looksStrength; }
    int32_t& FrameNumber() { return m_frameNumber; }
    PixelBuffer& LooksBuffer() { return m_looksBuffer; }
    // The render info of the last pass or final frame (under the data lock).
    PathTokenMap& RenderInfo() { return m_renderInfo; }
    // Status fields that the 200 ms timer shows.
    bool GetStatus(std::string& text, int32_t& value);
    // The lock of the status fields: only ever tried, so an update that finds it held is dropped.
    std::atomic<int32_t>& StatusLock() { return m_statusLock; }

    bool IsInitialised() const { return m_initialised; }
    const std::vector<RenderViewAOV>& GetShownAovs() const { return m_shownAovs; }
    const std::vector<RenderViewAOV>& GetDeclaredAovs() const { return m_declaredAovs; }
    int32_t GetWindowWidth() const { return m_windowWidth; }
    int32_t GetWindowHeight() const { return m_windowHeight; }

    // The document's display settings and post effects into the window: when the dialog opens
    // (also once its window is first made), on document and time changes.
    void PushPostEffects();

private:
    // The side-0 display LUT of the document's OCIO display and view.
    void PushDisplayTransform(HostDocument* doc);
    // The looks and frame number of the document, the pending edits written back, then the
    // display camera's blocks read from their sources and shown with their source names, the OCIO
    // lists, the denoise settings, the post-effect scale and the render camera's field of view.
    void PushHostPostEffects(HostDocument* doc);
    // A block into the window, through the looks for Beauty; the data lock is held.
    friend void RViewWriteBlockLocked(RViewDialog& dialog, RenderView& window, const RenderViewAOV& record, int32_t x,
                                      int32_t y, int32_t width, int32_t height, int32_t stride);
    // One post-effect notification: the group's drag flag, the copy when it differs (copy answers
    // whether it did), the host's refresh when the group is edited and not dragged.
    template <class Copy>
    void NotePostEffectEdit(IprEditGroup group, int32_t changeType, Copy copy);
    void NoteOcioName(std::string& stored, const std::string& name);
    // The camera list after an update: the camera combo's list comes with the combo.
    void PushCameraList();
    // The document's render size: width, height, bucket size, pixel aspect.
    static void ReadRenderSize(HostDocument* doc, int32_t& width, int32_t& height, int32_t& bucketSize,
                               float& pixelAspect);

    bool m_pickLocked = false;
    RViewUserArea m_userArea;
    Int32 m_lastChangeId = -1;
    std::atomic<bool> m_finalRenderActive{false};
    std::atomic<bool> m_ending{false};
    bool m_autoStartPending = true;
    bool m_initialised = false;
    int32_t m_lastSyncWidth = 800;
    int32_t m_lastSyncHeight = 600;
    float m_lastPixelAspect = 1.0f;
    int32_t m_windowWidth = 800;
    int32_t m_windowHeight = 600;
    RViewPickHolder m_pickHolder;
    Int64 m_pickLockToken = -1;
    std::vector<RenderViewAOV> m_shownAovs;
    std::vector<RenderViewAOV> m_declaredAovs;
    std::atomic<int32_t> m_statusLock{0};
    std::string m_statusText;
    int32_t m_statusValue = 0;
    std::unique_ptr<HostCondition> m_frameBegin;
    std::atomic<uint64_t> m_frameSerial{0};
    std::vector<UInt8> m_looksData;
    double m_looksStrength = 0.0;
    int32_t m_frameNumber = 0;
    PixelBuffer m_looksBuffer;
};

// A block into the window under the dialog's data lock: Beauty through the host's looks while
// they are active, graded over the whole frame.
void RViewWriteBlockLocked(RViewDialog& dialog, RenderView& window, const RenderViewAOV& record, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t stride);

// Command data of the dialog's commands, registered by RegisterRenderView. The open command owns
// the one dialog (created with it, at registration).
PluginData* NewRViewOpenCommand();
PluginData* NewRViewToggleIprCommand();
PluginData* NewRViewStartIprCommand();
PluginData* NewRViewStopIprCommand();

// The one dialog, or null (the published library opens and closes the RenderView through it).
RViewDialog* GetRenderViewDialog();
// The window lets go of its display LUT, which belongs to the OCIO cache (before the cache is
// flushed at the end of the host's activity).
void DropRenderViewOcioLut();
extern RViewDialog* g_renderViewDialog;
