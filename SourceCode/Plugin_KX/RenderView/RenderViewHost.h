// What the RenderView asks of the application that embeds it. Every operation has a default, so
// a host overrides only what it supports; the RenderView keeps a non-owning pointer and skips
// every call while it has none. All operations are called on the thread of the RenderView's Qt
// event loop.
#pragma once
#include "lw/lwpostfx.h"

#include <cstdint>
#include <string>
#include <vector>

class LWRenderOptions;
class LWScene;
class LWCamera;

// A camera choice. Ids: -1 a camera of the host's list, named by `name`; -2 no fixed camera (the
// IPR follows the active view); -3 lock to the camera the active view shows now; -4 (only as an
// answer of GetCurrentCamera) the host cannot tell now, and the RenderView leaves its controls.
struct CameraEntry {
    std::string name;
    int32_t id = -2;
    friend bool operator==(const CameraEntry&, const CameraEntry&) = default;
};

// The denoise panel's values; engine is the index of its engine combo ("None", "Altus Single
// Pass", "Altus Dual Pass", "OptiX").
struct DenoiseSettings {
    int32_t engine = 0;
    bool denoiseAOVs = false;
    bool autoCreateAOVs = false;
    bool showAddBuffers = false;
    bool saveAddBuffers = false;
    float kc1 = 0.0f;
    float kc2 = 0.0f;
    float kc4 = 0.0f;
    float kf = 0.0f;
    float bucketOverhead = 0.0f;
    float progOverhead = 0.0f;
    friend bool operator==(const DenoiseSettings&, const DenoiseSettings&) = default;
};

// The post-effects switch and its apply-to-file-output companion.
struct PostEffectsSwitches {
    bool enabled = false;
    bool applyToFileOutput = false;
    friend bool operator==(const PostEffectsSwitches&, const PostEffectsSwitches&) = default;
};

// The check actions of the file-options menu in menu order: three under "HDR", three under "LDR".
struct FileOutputOptions {
    bool hdrColor = false;    // "Color / LUT / Controls"
    bool hdrExposure = true;  // "Photographic Exposure"
    bool hdrGlare = true;     // "Bloom / Flare / Streak"
    bool ldrColor = true;
    bool ldrExposure = true;
    bool ldrGlare = true;
    friend bool operator==(const FileOutputOptions&, const FileOutputOptions&) = default;
};

// Change type of a post-effect notification.
enum : int32_t {
    RVCHANGE_SINGLE = 0,     // one settled edit
    RVCHANGE_DRAG_BEGIN = 1, // a slider drag begins
    RVCHANGE_DRAG_END = 2,   // it ends
};

class RenderViewHost {
public:
    virtual void RenderFrame() {}
    virtual void StartIpr() {}
    // Stops a running IPR, else aborts a final render into the RenderView.
    virtual void StopRender() {}
    virtual void SetFreezeTessellation(bool) {}
    virtual void SetAutoFreezeTessellation(bool) {}
    // The region moved, resized or was switched; the host reads it through the frame API.
    virtual void RegionChanged() {}
    // Restarts a running IPR with the current settings.
    virtual void RequestIprUpdate() {}
    virtual void RefreshIpr() {}
    virtual void SetBucketRendering(bool) {}
    // 0 none, 1 clay, 2 samples.
    virtual void SetVizMode(int32_t) {}
    // RGBA float rows, 16 bytes a pixel, back to back; pixel type 2 for the displayed image.
    virtual void SendSnapshotToHost(const float* /*pixels*/, int32_t /*width*/, int32_t /*height*/,
                                    int32_t /*pixelType*/)
    {
    }
    virtual void SetUndersampling(int32_t) {}
    virtual void SetCurrentCamera(const CameraEntry&) {}

    // Post-effect exchange. Each notification forwards to its apply operation for a single edit
    // only, so a host that wants settled values overrides the apply operations and one that wants
    // every step of a drag overrides the notifications. The receiver copies what it keeps.
    virtual void PostEffectsEnabledChanged(const PostEffectsSwitches& switches, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyPostEffectsEnabled(switches);
    }
    virtual void ApplyPostEffectsEnabled(const PostEffectsSwitches&) {}
    virtual const LWPhysicalCameraParams* GetPhysicalCameraParams() { return nullptr; }
    virtual void PhysicalCameraParamsChanged(const LWPhysicalCameraParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyPhysicalCameraParams(params);
    }
    virtual void ApplyPhysicalCameraParams(const LWPhysicalCameraParams*) {}
    virtual const LWBloomParams* GetBloomParams() { return nullptr; }
    virtual void BloomParamsChanged(const LWBloomParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyBloomParams(params);
    }
    virtual void ApplyBloomParams(const LWBloomParams*) {}
    virtual const LWStreakParams* GetStreakParams() { return nullptr; }
    virtual void StreakParamsChanged(const LWStreakParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyStreakParams(params);
    }
    virtual void ApplyStreakParams(const LWStreakParams*) {}
    virtual const LWFlareParams* GetFlareParams() { return nullptr; }
    virtual void FlareParamsChanged(const LWFlareParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyFlareParams(params);
    }
    virtual void ApplyFlareParams(const LWFlareParams*) {}
    // Sent instead of ColorControlsChanged when SupportsColorControlsAlpha answers true.
    virtual void ColorControlsAlphaChanged(const LWColorControlParams* params, bool applyToAlpha, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyColorControlsAlpha(params, applyToAlpha);
    }
    virtual void ApplyColorControlsAlpha(const LWColorControlParams* params, bool /*applyToAlpha*/)
    {
        ApplyColorControls(params);
    }
    virtual void ColorControlsChanged(const LWColorControlParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyColorControls(params);
    }
    virtual void ApplyColorControls(const LWColorControlParams*) {}
    virtual bool SupportsColorControlsAlpha() { return false; }
    virtual void LutParamsChanged(const LWLUTParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyLutParams(params);
    }
    virtual void ApplyLutParams(const LWLUTParams*) {}
    virtual const LWDOFParams* GetDofParams(bool& /*deriveFocusDistance*/) { return nullptr; }
    // deriveFlags: {focus distance from the camera, CoC from the camera}; sent instead of
    // DofParamsChanged when SupportsDofDeriveCoc answers true.
    virtual void DofParamsChangedTwoFlags(const LWDOFParams* params, const bool deriveFlags[2], int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyDofParamsTwoFlags(params, deriveFlags);
    }
    virtual void ApplyDofParamsTwoFlags(const LWDOFParams*, const bool[2]) {}
    virtual void DofParamsChanged(const LWDOFParams* params, bool deriveFocusDistance, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyDofParams(params, deriveFocusDistance);
    }
    virtual void ApplyDofParams(const LWDOFParams*, bool /*deriveFocusDistance*/) {}
    virtual bool SupportsDofDeriveCoc() { return false; }
    virtual const DenoiseSettings* GetDenoiseSettings() { return nullptr; }
    virtual void DenoiseSettingsChanged(const DenoiseSettings& settings, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyDenoiseSettings(settings);
    }
    virtual void ApplyDenoiseSettings(const DenoiseSettings&) {}
    virtual const LWTintaLooksParams* GetTintaLooksParams() { return nullptr; }
    virtual void TintaLooksParamsChanged(const LWTintaLooksParams* params, int32_t changeType)
    {
        if (changeType == RVCHANGE_SINGLE)
            ApplyTintaLooksParams(params);
    }
    virtual void ApplyTintaLooksParams(const LWTintaLooksParams*) {}
    // The render options stored with a snapshot.
    virtual void LoadRenderOptions(const LWRenderOptions*) {}

    // State queries; the action-state poll asks them often, so they must be cheap and not block.
    virtual bool IsFinalRenderRunning() { return false; }
    // An IPR renders and no final render runs.
    virtual bool IsIprRunning() { return false; }
    virtual bool IsFreezeTessellationOn() { return false; }
    virtual bool IsAutoFreezeTessellationOn() { return false; }
    virtual bool IsBucketRendering() { return false; }
    virtual bool IsVizModeOn(int32_t /*mode*/) { return false; }
    // A running final render may be stopped for a resize.
    virtual bool CanStopFinalRender() { return false; }
    virtual bool IsIprActive() { return false; }
    virtual CameraEntry GetCurrentCamera() { return CameraEntry{std::string(), -2}; }
    virtual int32_t GetUndersampling() { return 0; }
    // Appends the host's notes tokens to the list.
    virtual void AppendNotesTokens(std::vector<std::string>&) {}

    // Capabilities: the RenderView shows an action only when its query answers true.
    virtual bool SupportsFinalRender() { return false; }
    virtual bool SupportsIpr() { return false; }
    virtual bool SupportsFreezeTessellation() { return false; }
    virtual bool SupportsAutoFreezeTessellation() { return false; }
    virtual bool SupportsIprRefresh() { return false; }
    virtual bool SupportsBucketRendering() { return false; }
    virtual bool SupportsVizMode(int32_t /*mode*/) { return false; }
    // True shows the custom snapshot action with the name as its text.
    virtual bool GetCustomSnapshotActionName(std::string& /*name*/) { return false; }
    virtual bool SupportsUndersampling() { return false; }
    virtual bool SupportsShowBeforeDenoise() { return false; }
    virtual bool SupportsCameraSelection() { return false; }
    virtual bool SupportsClickToFocus() { return false; }
    virtual bool IsIprRunningNoFinal() { return false; }
    virtual bool SupportsIsolateSelected() { return false; }
    virtual bool SupportsFreezeGeometry() { return false; }
    virtual void SetFreezeGeometry(bool) {}
    virtual bool IsFreezeGeometryOn() { return false; }

    // Colours (red, green, blue) between the rendering colour space and the widgets' one.
    virtual LWVector3 ConvertColorForDisplay(const LWVector3& color) { return color; }
    virtual LWVector3 ConvertColorFromDisplay(const LWVector3& color) { return color; }
    // The displayed frame size changed.
    virtual void WindowSizeChanged(int32_t width, int32_t height)
    {
        (void)width;
        (void)height;
    }
    virtual void ModalDialogOpened() {}
    virtual void ModalDialogClosed() {}
    virtual void FrameBufferAltDrag(float /*dx*/, float /*dy*/) {}
    virtual void FrameBufferWheel(float /*delta*/) {}
    virtual void FrameBufferAltWheel(float /*dx*/, float /*dy*/) {}

    // Pick renders: a successful lock hands out the host's scene and camera and is always
    // followed by exactly one UnlockRendererAfterPick; the point is in image pixels.
    virtual bool LockRendererForPick(LWScene*& scene, LWCamera*& camera, int32_t /*x*/, int32_t /*y*/)
    {
        scene = nullptr;
        camera = nullptr;
        return false;
    }
    // True when the pixel was rendered and not aborted.
    virtual bool RenderPickFrame(LWScene*, LWCamera*) { return false; }
    virtual void SetFocusDistance(float) {}
    virtual void UnlockRendererAfterPick() {}
    virtual void SetIsolateSelected(bool) {}
    virtual void IsolateLockChanged(bool) {}
    virtual void SelectMaterialByIndex(int32_t) {}
    virtual void SelectObjectById(int32_t) {}
    virtual bool SupportsSelectObject() { return false; }
    virtual bool SupportsSelectMaterial() { return false; }
    virtual bool ProvidesAovFlags() { return false; }

    // The feedback button: ShowLogMessages when HandlesLogDisplay, else OpenFeedback. The level
    // is that of the shown message (1 error, 2 warning, 8 none).
    virtual bool HandlesLogDisplay() { return false; }
    virtual void ShowLogMessages(int32_t /*level*/) {}
    virtual void OpenFeedback() {}
    virtual void SetIprTextureReload(bool) {}
    virtual bool SupportsIprTextureReload() { return false; }
    virtual bool HostCapabilityFlag() { return false; }
    virtual bool SupportsTintaLooks() { return false; }
    virtual void OpenTintaLooks() {}
    virtual void OcioDisplayChanged(const std::string& /*display*/) {}
    virtual void OcioViewChanged(const std::string& /*view*/) {}
    virtual bool CanToggleBucketRendering() { return true; }
    virtual void SetUseRtEngine(bool) {}
    virtual bool IsRtEngineOn() { return false; }
    virtual bool CanUseRtEngine() { return false; }
    // With SupportsFileOutputOptions the host keeps the file-options flags, else the RenderView's
    // own state file does.
    virtual bool SupportsFileOutputOptions() { return false; }
    virtual void SetFileOutputOptions(const FileOutputOptions&) {}
    virtual FileOutputOptions GetFileOutputOptions() { return FileOutputOptions{false, true, true, true, true, true}; }

    // Pure so that the interface cannot be made on its own; every host has its own destructor.
    virtual ~RenderViewHost() = 0;
};
