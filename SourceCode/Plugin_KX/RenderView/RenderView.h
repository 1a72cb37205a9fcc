// The RenderView main window: the frame API that whoever drives it (the host dialog) calls to
// announce a frame, stream AOV blocks into the live buffers, outline buckets and report status,
// and the attachment to its RenderViewHost.
#pragma once
#include "RenderView/LWLogMsg.h"
#include "RenderView/RenderViewAOV.h"
#include "RenderView/RenderViewBuffers.h"
#include "RenderView/RenderViewStyleProvider.h"

#include <lw/lwcore.h>

#include <QColor>
#include <QMainWindow>
#include <QMutex>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class NewLWFrameBuffer;
class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QToolBar;
class RenderViewHost;
struct LWOCIOLUT;

// One outlined bucket of the render in progress.
struct RenderViewBucket {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t color = 0; // 0xRRGGBB
};

// Keeps the latest core error or warning for the windows' status buttons. The core cannot remove
// a sink, so a sink freed with its window would be called after it is gone: there is one sink for
// the process, made by the first window and never deleted; every window registers and polls it.
class RenderViewLogSink : public QObject, public LWLogSink {
    Q_OBJECT

public:
    // Level of the kept message before any arrived.
    static constexpr int32_t kNoMessage = 8;

    static RenderViewLogSink* Instance();
    // Any thread: levels 1 (error) and 2 (warning) are kept, with tags stripped and the local
    // date and time of arrival.
    void Output(int level, const char* text) override;
    // A copy of the kept message, under the sink's lock.
    LWLogMsg Latest() const;
    // Forgets the kept message (the status button's clear).
    void Clear();

private:
    RenderViewLogSink();

    mutable QMutex m_lock;
    LWLogMsg m_message;
};

// The window's widget set; the window owns the widgets through Qt parenting.
struct RenderViewUi {
    NewLWFrameBuffer* view = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QToolBar* toolBar = nullptr;
    QComboBox* aovCombo = nullptr;
    // The actions whose visibility follows the host's answers.
    QAction* render = nullptr;
    QAction* startStopIpr = nullptr;
    QAction* freezeTessellation = nullptr;
    QAction* autoFreezeTessellation = nullptr;
    QAction* refreshIpr = nullptr;
    QAction* bucketRendering = nullptr;
    QAction* clay = nullptr;
    QAction* samples = nullptr;
    QAction* customSnapshot = nullptr;
    QAction* showBeforeDenoise = nullptr;
    QAction* lockCamera = nullptr;
    QAction* clickToFocus = nullptr;
    QAction* freezeGeometry = nullptr;
    QAction* useRt = nullptr;
    QAction* undersampling = nullptr;
};

class RenderView : public QMainWindow {
    Q_OBJECT

public:
    // The colour of a new bucket outline ("#ECEFF1").
    static constexpr uint32_t kBucketColor = 0xECEFF1;

    RenderView(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
               RenderViewStyleProvider* style = nullptr);
    ~RenderView() override;

    // Frame API, in the order of a frame.
    void SetHost(RenderViewHost* host);
    void ComputeFrameSize(int32_t& width, int32_t& height, int32_t renderW, int32_t renderH,
                          bool* followsWindow = nullptr) const;
    void BeginFrame(const std::vector<RenderViewAOV>& aovs, int32_t width, int32_t height, int32_t bucketSize,
                    bool clearBuffers, bool keepScale, float pixelAspect);
    void AddBucket(int32_t x, int32_t y, int32_t width, int32_t height);
    // Any thread: the block goes to the buffer of the record's name.
    void WriteAovBlock(const RenderViewAOV& block, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t stride);
    // Any thread. The stride is in pixels of the source layout.
    void WriteBlockToBuffer(int64_t index, int32_t x, int32_t y, int32_t width, int32_t height, int32_t stride,
                            int32_t pixelType, const float* data);
    void ClearBuckets();
    void SetStatus(const std::string& text, int32_t progress);
    void EndFrame();
    bool IsRegionEnabled() const;
    void GetRegion(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const;
    int64_t FindAovIndexByName(const std::string& name) const;
    int64_t FindAovIndexByName(const char* name) const;

    // Further operations.
    void WriteBlockToAllBuffers(const std::vector<RenderViewAOV>& blocks, int32_t x, int32_t y, int32_t width,
                                int32_t height, int32_t stride);
    void WriteAovBlockByName(const char* name, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t stride, int32_t pixelType, const float* data);
    void RemoveBucket(int32_t x, int32_t y, int32_t width, int32_t height);
    // Locks the named live buffer; null without locking for an unknown name. Null pixels (with
    // the buffer locked) while the buffer has none.
    LWVector4* LockAovBuffer(const char* name, int32_t& width, int32_t& height);
    void UnlockAovBuffer(const char* name, bool notify);
    void ClearStatus();
    void MapRenderPoint(int32_t& outX, int32_t& outY, int32_t x, int32_t y, int32_t renderW,
                        int32_t renderH) const;
    void RepaintView();
    void SetAovTreatAsBeauty(const std::string& tagName, bool treatAsBeauty);
    // The display LUT the host computed for its OCIO display and view, borrowed (null: none):
    // kept and handed to the image view, whose side 0 shows colour buffers through it.
    void SetOcioLut(const LWOCIOLUT* lut);
    const LWOCIOLUT* GetOcioLut() const { return m_ocioLut; }

    // State for the dialog and for tests.
    RenderViewHost* GetHost() const { return m_host; }
    Framebuffer& GetFramebuffer() { return m_frame; }
    const RenderViewUi& GetUi() const { return *m_ui; }
    std::vector<RenderViewBucket> GetBuckets() const;
    int32_t GetRequestedScaleMode() const { return m_requestedScaleMode; }
    int32_t GetAppliedScaleMode() const { return m_frame.scaleMode; }
    void SetRequestedScaleMode(int32_t mode) { m_requestedScaleMode = mode; }
    int32_t GetUndersampling() const { return m_undersampling; }
    float GetUiScale() const { return m_uiScale; }
    RenderViewLogSink* GetLogSink() const { return m_logSink; }

    // Whether a stored snapshot is shown with its own post effects; widget edits then keep
    // their values from the parameter owner. No snapshots yet: never.
    bool IsShowingSnapshotPostFx() const { return false; }
    // A scene colour as the display shows it, and back, through the host (each component
    // clamped to 0..1); unchanged without a host.
    QColor ColorToDisplay(const QColor& color) const;
    QColor ColorFromDisplay(const QColor& color) const;
    // The displayed image's rectangle in global screen coordinates.
    QRect MapViewRectToGlobal() const;

public Q_SLOTS:
    void setCurrentBuffer(int idx);
    void updateFramebuffer(QRect rect);

Q_SIGNALS:
    void blockReady(QRect rect);
    // The frame record, whose current buffer changed (the eyedropper keeps the pointer).
    void currentBufferChanged(Framebuffer* record);
    // The host's display colour transform changed: swatches and the colour editor redraw.
    void dccColorTransformUpdated();

private:
    void BuildUi();
    bool ShowsLive() const { return m_frame.displaySource == 0; }
    // Fills the AOV combo with the listed AOVs, keeping the selection by its text.
    void RebuildAovCombo();
    // Steps that later parts of the window fill.
    void RefreshRenderOptionList() {}
    void SetRenderInfo() {}
    void ShowHostPostEffectParams() {}
    void setScaleMode(int32_t /*mode*/) {}
    void FrameScaledImage(bool fixedScaling);
    void ClearSnapshotSelection() {}
    void ClearRenderInfo() {}
    void RelayoutLogButton() {}

    std::unique_ptr<RenderViewStyleProvider> m_defaultStyle;
    RenderViewStyleProvider* m_style = nullptr;
    float m_uiScale = 1.0f;
    RenderViewLogSink* m_logSink = nullptr;
    std::unique_ptr<RenderViewUi> m_ui;
    RenderViewHost* m_host = nullptr;
    Framebuffer m_frame;
    int32_t m_bucketSize = 128;
    int32_t m_requestedScaleMode = 0;
    int32_t m_undersampling = 0;
    std::unordered_map<std::string, int64_t> m_aovIndex;
    // Per AOV: the index of its before-denoising twin, and of the AOV whose twin it is; -1 none.
    std::vector<int64_t> m_noisyTwin;
    std::vector<int64_t> m_twinOf;

    // The live buffer that blocks redraw, read by render threads; -1 while a snapshot is shown.
    std::atomic<int64_t> m_shownLiveIndex{0};
    std::mutex m_renderOptionMutex;
    bool m_renderOptionsPending = false;
    const LWOCIOLUT* m_ocioLut = nullptr;
};
