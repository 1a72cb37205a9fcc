// The RenderView main window: the frame API that whoever drives it (the host dialog) calls to
// announce a frame, stream AOV blocks into the live buffers, outline buckets and report status,
// and the attachment to its RenderViewHost.
#pragma once
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWLogMsg.h"
#include "RenderView/RenderViewAOV.h"
#include "RenderView/RenderViewFileOptions.h"
#include "RenderView/RenderViewPixelReadout.h"
#include "RenderView/RenderViewStateFiles.h"
#include "RenderView/RenderViewBuffers.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewSettingsPanel.h"
#include "RenderView/RenderViewStyleProvider.h"
#include "RenderView/SnapshotFile.h"
#include "RenderView/SnapshotDialogs.h"
#include "RenderView/RenderOptionsDialogs.h"

#include <lw/lwcore.h>

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QItemSelection>
#include <QIcon>
#include <QMainWindow>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class LWColorEyeDrop;
class LWColorOverlay;
class LWRightClickAction;
class LWRightClickButton;
class LWTextEdit;
class NewLWFrameBuffer;
class QAction;
class QActionGroup;
class QComboBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QKeySequence;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWidgetAction;
class QueryButtonEnableState;
class RVToolBar;
class ResizeWidget;
class SnapshotDelegate;
class SnapshotListView;
class SnapshotModel;
class ShortcutRegistry;
class SnapshotWidget;
class SnapshotCompareDialog;
class SnapshotFileIODialog;
class RegionConfigDialog;
class RenderOptionsFormatDialog;
class RenderOptionsNotesDialog;
class QDialog;
class QTemporaryDir;
struct Snapshot;
struct LWBloomParams;
struct LWColorControlParams;
struct LWColorManagementParams;
struct LWDOFParams;
struct LWFlareParams;
struct LWLUTParams;
struct LWPhysicalCameraParams;
struct LWStreakParams;
struct LWTintaLooksParams;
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

    // A standard mutex: the thread checker sees its hand-overs between render threads.
    mutable std::mutex m_lock;
    LWLogMsg m_message;
};

// The record of what the window's constructor creates, in the order of creation. Widgets are
// owned through their Qt parents; the post-effect parameter objects by the record.
struct RenderViewUi {
    RenderViewUi() = default;
    RenderViewUi(const RenderViewUi&) = delete;
    RenderViewUi& operator=(const RenderViewUi&) = delete;
    ~RenderViewUi();

    QWidget* centralWidget = nullptr;
    QMenuBar* menuBar = nullptr;
    RVToolBar* toolBar = nullptr;
    QStatusBar* statusBar = nullptr;
    LWRightClickButton* statusButton = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;

    LWColorManagementParams* colorManagement = nullptr;
    LWLUTParams* lut = nullptr;
    LWColorControlParams* colorControls = nullptr;
    LWPhysicalCameraParams* physicalCamera = nullptr;
    LWBloomParams* bloom = nullptr;
    LWStreakParams* streak = nullptr;
    LWFlareParams* flare = nullptr;
    LWDOFParams* dof = nullptr;
    bool dofFlags[2] = {false, false};
    DenoiseSettings denoise;
    LWTintaLooksParams* tintaLooks = nullptr;

    NewLWFrameBuffer* view = nullptr;
    QVBoxLayout* overlayLayout = nullptr;
    QLabel* overlayLabel = nullptr;
    SnapshotListView* snapshotList = nullptr;
    SnapshotModel* snapshotModel = nullptr;
    SnapshotDelegate* snapshotDelegate = nullptr;
    QWidget* snapshotLabelWidget = nullptr;
    QLabel* snapshotCaption = nullptr;
    LWTextEdit* notesView = nullptr;
    LWTextEdit* notesEditor = nullptr;
    QPushButton* setA = nullptr;
    QPushButton* setB = nullptr;
    QPushButton* loadPostFx = nullptr;
    QToolButton* snapshotSettings = nullptr;
    QTabWidget* settingsPanel = nullptr;
    QScrollArea* displayScroll = nullptr;
    ResizeWidget* displayContent = nullptr;
    QVBoxLayout* displayLayout = nullptr;
    RenderViewSettingsPanel settings;
    QScrollArea* pixelScroll = nullptr;
    QWidget* pixelContent = nullptr;
    QVBoxLayout* pixelLayout = nullptr;
    QSpacerItem* pixelSpacer = nullptr;

    // The shortcut registry and what it and the plain actions build: the actions the window
    // reads, shows or hides later, the menus, the action groups and the tool-bar widgets.
    std::unique_ptr<ShortcutRegistry> shortcuts;
    QAction* shortcutsAction = nullptr;
    QAction* saveImageAs = nullptr;
    QAction* saveMultilayerExr = nullptr;
    QAction* copyFrameBuffer = nullptr;
    QAction* snapshotsAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* statusAction = nullptr;
    QAction* renderInfoAction = nullptr;
    QAction* clearLogButton = nullptr;
    QMenu* clickToFocusMenu = nullptr;
    QMenu* selectObjectMenu = nullptr;
    QMenu* selectMaterialMenu = nullptr;
    QAction* clickToFocus = nullptr;
    QAction* clickToFocusOverlay = nullptr;
    QAction* selObjIdOverlay = nullptr;
    QAction* selMatIdOverlay = nullptr;
    LWRightClickAction* isolateSelected = nullptr;
    QAction* selectObject = nullptr;
    QAction* selectMaterial = nullptr;
    QAction* iprTextureReload = nullptr;
    QAction* pixelSamplerRegion = nullptr;
    QAction* clearFrameBuffer = nullptr;
    // The rendering and IPR actions, hidden until the host shows them.
    QAction* render = nullptr;
    QAction* startStopIpr = nullptr;
    QAction* bucketRendering = nullptr;
    QAction* useRt = nullptr;
    QAction* refreshIpr = nullptr;
    QAction* freezeTessellation = nullptr;
    QAction* autoFreezeTessellation = nullptr;
    QAction* freezeGeometry = nullptr;
    QAction* lockCamera = nullptr;
    // The channel menu has no parent: the record deletes it.
    std::unique_ptr<QMenu> channelMenu;
    QMenu* vizModeMenu = nullptr;
    QAction* regular = nullptr;
    QAction* clay = nullptr;
    QAction* samples = nullptr;
    QMenu* undersamplingMenu = nullptr;
    // The undersampling menu's own action: hidden and shown with the host.
    QAction* undersampling = nullptr;
    QAction* regionAction = nullptr;
    QAction* frameAllAction = nullptr;
    QAction* frameRegionAction = nullptr;
    QMenu* viewZoomMenu = nullptr;
    QMenu* preferencesZoomMenu = nullptr;
    QMenu* snapRateMenu = nullptr;
    QAction* zoomSnapping = nullptr;
    QMenu* rotationMenu = nullptr;
    QActionGroup* rotationGroup = nullptr;
    QAction* flipHorizontal = nullptr;
    QAction* flipVertical = nullptr;
    QMenu* snapshotsMenu = nullptr;
    QMenu* notesMenu = nullptr;
    QMenu* regionMenu = nullptr;
    QActionGroup* snapshotLayoutGroup = nullptr;
    QAction* horizontalLayout = nullptr;
    QAction* verticalLayout = nullptr;
    // The ten Snapshot Notes toggles in menu order ("Render Options" is no toggle).
    std::array<QAction*, 10> notesToggles{};
    QAction* loadSnapshotAction = nullptr;
    QAction* resetSnapshotSlider = nullptr;
    QAction* takeSnapshotAction = nullptr;
    QAction* showBeforeDenoise = nullptr;
    QActionGroup* snapshotSelectGroup = nullptr;
    QAction* deleteSelectedSnapshot = nullptr;
    QAction* customSnapshot = nullptr;
    QActionGroup* snapRateGroup = nullptr;
    QWidgetAction* channelButton = nullptr;
    QWidgetAction* vizModeButton = nullptr;
    QComboBox* aovCombo = nullptr;
    QDoubleSpinBox* zoomSpin = nullptr;
    QComboBox* scaleModeCombo = nullptr;
    QDoubleSpinBox* fixedScaleSpin = nullptr;
    QComboBox* cameraCombo = nullptr;
    // The tool-bar entries shown and hidden later.
    QAction* cameraComboEntry = nullptr;
    QAction* fixedScaleEntry = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* fileOptionsMenu = nullptr;
    FileOutputOptionsMenu fileOptions;
    QAction* enableBackplate = nullptr;
    QAction* loadBackplate = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* preferencesMenu = nullptr;

    QueryButtonEnableState* poller = nullptr;
    // The camera the poll last saw and the log message the status button shows.
    CameraEntry currentCamera{std::string(), -2};
    LWLogMsg shownMessage{8, ""};
    QHBoxLayout* viewLayout = nullptr;
    QHBoxLayout* snapshotLayout = nullptr;
    QVBoxLayout* centralLayout = nullptr;
    SnapshotWidget* snapshotWidget = nullptr;
    QStringList renderOptionNames;
};

class RenderView : public QMainWindow, public FrameBufferMouseListener {
    Q_OBJECT
    Q_PROPERTY(double fixedScale READ fixedScale WRITE setFixedScale NOTIFY fixedScaleChanged)
    Q_PROPERTY(QString lutFile READ lutFile WRITE setLutFile NOTIFY lutFileChanged)
    Q_PROPERTY(QString snapshotDir READ snapshotDir NOTIFY snapshotDirChanged)
    Q_PROPERTY(ChannelFilter channelFilter READ channelFilter WRITE setChannelFilter NOTIFY channelFilterChanged)
    Q_PROPERTY(int undersampling READ undersampling WRITE setUndersampling NOTIFY undersamplingChanged)
    Q_PROPERTY(VizMode vizMode READ vizMode WRITE setVizMode NOTIFY vizModeChanged)
    Q_PROPERTY(ScaleMode scaleMode READ scaleMode WRITE setScaleMode NOTIFY scaleModeChanged)
    Q_PROPERTY(bool applyPostFXtoFileOutputEnabled READ applyPostFXtoFileOutputEnabled WRITE
                   setApplyPostFXtoFileOutputEnabled NOTIFY applyPostFXtoFileOutputChanged)

public:
    // The colour of a new bucket outline ("#ECEFF1").
    static constexpr uint32_t kBucketColor = 0xECEFF1;

    enum ChannelFilter : int32_t { ChannelRGB = 0, ChannelRed = 1, ChannelGreen = 2, ChannelBlue = 3, ChannelAlpha = 4 };
    Q_ENUM(ChannelFilter)
    enum VizMode : int32_t { VizRegular = 0, VizClay = 1, VizSamples = 2 };
    Q_ENUM(VizMode)
    enum ScaleMode : int32_t { ScaleOriginalSize = 0, ScaleFixed = 1, ScaleFitWindow = 2, ScaleFillWindow = 3 };
    Q_ENUM(ScaleMode)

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
    // The six remembered folders (last image, snapshots, LUT, -, presets, -).
    const std::array<QString, 6>& GetLastLocations() const { return m_lastLocations; }

    // The icon of a key from the provider in use, else the built-in provider's; null for none.
    QIcon GetIcon(int32_t key) const;
    QWidgetAction* CreateMenuButtonAction(const QIcon& icon, const QString& text, QMenu* menu);
    QAction* CreateShortcutAction(const QString& text, const QKeySequence& key, int data);
    void CreateSnapRateAction(QAction*& store, QMenu* menu, const QString& text, const QString& objectName,
                              bool checkable, bool checked, const char* slot, QObject* receiver);
    // Denoise engine 3 needs a GPU compute platform 0; every other engine is available.
    static bool IsDenoiseEngineAvailable(int32_t engine);
    void AddDenoiseEngine(QComboBox* engineCombo, const QString& text, int32_t engine);
    // The render-info alignment: horizontal 0 left, 2 right, else centred; vertical 0 top, else bottom.
    void SetRenderInfoAlignment(int32_t horizontal, int32_t vertical);
    void AlignNotesOverlay();

    // The settings groups' change notifiers (kind 0 an edit, 1 a drag begins, 2 it ends): with a
    // host and no push under way, the group's parameter object is filled and sent.
    void OnLutEdited(int kind);
    void OnColorControlsEdited(int kind);
    void OnPhysicalCameraEdited(int kind);
    void OnBloomEdited(int kind);
    void OnStreakEdited(int kind);
    void OnFlareEdited(int kind);
    void OnDofEdited(int kind);
    void OnDenoiseEdited(int kind);
    void OnTintaLooksEdited(int kind);
    // The curve editor's: one channel's points (0 red, 1 green, 2 blue, 3 master) for a side.
    void OnCurveEdited(const LWArray<LWVector2>& points, int32_t channel, int side);
    // The LUT chooser's path for a side: loaded into that side's LUT slot.
    void OnLutFileEdited(const QString& path, int side);

    // The view properties; scaleMode is the applied mode.
    double fixedScale() const { return m_fixedScale; }
    const QString& lutFile() const { return m_lutFile; }
    const QString& snapshotDir() const { return m_lastLocations[1]; }
    ChannelFilter channelFilter() const { return m_channelFilter; }
    int undersampling() const { return m_undersampling; }
    VizMode vizMode() const { return m_vizMode; }
    VizMode previousVizMode() const { return m_previousVizMode; }
    ScaleMode scaleMode() const { return ScaleMode(m_frame.scaleMode); }
    bool applyPostFXtoFileOutputEnabled() const { return m_postFxToFileOutput; }
    // The host's OCIO configuration name and rendering colour space.
    void SetOcioConfigInfo(const LWString& configName, const LWString& renderingSpace);
    const QString& GetOcioConfigName() const { return m_ocioConfigName; }
    const QString& GetOcioRenderingSpace() const { return m_ocioRenderingSpace; }
    // Refills both combos (signals blocked): the last entry of the current name, else the first.
    void SetOcioDisplaysAndViews(const QStringList& displays, const QStringList& views, const QString& currentDisplay,
                                 const QString& currentView);
    // Reads a LUT file (".3dl" in any case as 3dl, else as cube) into a display side's slot.
    void LoadLutSlot(const QString& path, int slot);
    const LWOCIOLUT* GetLutSlot(int slot) const
    {
        return slot >= 0 && slot < int(m_lutSlots.size()) ? m_lutSlots[size_t(slot)] : nullptr;
    }
    // One curve (0 master, 1 red, 2 green, 3 blue) for a display side.
    void SetCurveChannel(const LWArray<LWVector2>& points, int32_t channel, int side);
    // The display's curve table: 256 entries each of red, green, blue and master.
    const float* GetCurveTable() const { return m_curveTable.data(); }

    // Values pushed by the host: each compares with the window's copy first and changes nothing
    // when equal; while it fills the widgets their edits are not sent back. The source is the
    // host element the values came from, shown in the group's header (empty clears it).
    void SetPhysicalCameraParams(const LWPhysicalCameraParams* params, const QString& source = QString());
    void SetBloomParams(const LWBloomParams* params, const QString& source = QString());
    void SetStreakParams(const LWStreakParams* params, const QString& source = QString());
    void SetFlareParams(const LWFlareParams* params, const QString& source = QString());
    void SetColorManagementParams(const LWColorManagementParams* params);
    void SetColorControlParams(const LWColorControlParams* params, const QString& source = QString());
    void SetColorControlParamsWithAlpha(const LWColorControlParams* params, bool applyToAlpha,
                                        const QString& source = QString());
    void SetLutParams(const LWLUTParams* params, const QString& source = QString());
    // Flags: focus distance and circle of confusion derived from the camera.
    void SetDofParams(const LWDOFParams* params, bool deriveFocus, bool deriveCoc, const QString& source = QString());
    void SetDofParamsOneFlag(const LWDOFParams* params, bool deriveFocus, const QString& source = QString());
    void SetDenoiseSettings(const DenoiseSettings* settings);
    void SetTintaLooksParams(const LWTintaLooksParams* params);
    // Any thread: the combo is refilled on the window's thread when the list or the flag changed.
    void SetCameraList(const std::vector<CameraEntry>& cameras, bool sortByName);
    void SetPostEffectScale(float scale);
    // The field of view of the host's render camera, for the live side's display camera.
    void SetDisplayCameraValue(float fieldOfView);
    void SetUpdatingFromHost(bool updating) { m_updatingFromHost = updating; }
    bool IsUpdatingFromHost() const { return m_updatingFromHost; }
    float GetFocusDistance() const { return m_focusDistance; }
    float GetDisplayCameraValue() const { return m_displayCameraValue; }
    // The kept camera list and its sort flag, under the camera mutex.
    std::vector<CameraEntry> GetCameraList(bool* sortByName = nullptr) const;

    // Whether a stored snapshot is shown with its own post effects; widget edits then keep
    // their values from the parameter owner.
    bool IsShowingSnapshotPostFx() const;
    // A scene colour as the display shows it, and back, through the host (each component
    // clamped to 0..1); unchanged without a host.
    QColor ColorToDisplay(const QColor& color) const;
    QColor ColorFromDisplay(const QColor& color) const;
    // The displayed image's rectangle in global screen coordinates.
    QRect MapViewRectToGlobal() const;

    // The image view's pixel listener: the pixel readout and the pixel sampler come with them.
    void OnMouseMove(const QPoint& imagePixel, bool buttonHeld) override;
    void OnMouseRelease(const QPoint& imagePixel) override;
    void OnMousePress(const QPoint& imagePixel) override;

    // Window state and preferences. The state is a JSON text; the legacy form only read.
    std::string SaveState() const;
    bool LoadState(const std::string& text);
    bool RestoreWindowState(const QByteArray& bytes);
    void SavePreferences() const;
    bool LoadPreferences();
    QString PreferencesFile() const;
    const RenderViewPreferences& GetSnapshotPreferences() const { return m_snapshotPrefs; }
    const RenderViewColor3& GetAbSliderColor() const { return m_abSliderColor; }
    const RenderViewColor3& GetRegionColor() const { return m_regionColor; }
    bool GetRegionPivotsShown() const { return m_regionPivotsShown; }
    bool IsSnapshotDirChanged() const { return m_snapshotDirChanged; }

    // Render info of the frame shown: the info text, the overlay, and where they are shown.
    void SetRenderInfo(const std::map<std::string, std::string>& info);
    void SetNotesText(const QString& notes, const QString& overlay);
    const QString& GetRenderInfoText() const { return m_renderInfoText; }
    const QString& GetOverlayText() const { return m_overlayText; }
    bool IsRenderInfoShown() const { return m_renderInfoShown; }
    void SetRenderOptionNotes(const QStringList& names, const QStringList& formats)
    {
        m_renderOptionNoteNames = names;
        m_renderOptionNoteFormats = formats;
    }
    // "<date>", "<lwversion>", "<resolution>", "<time>", then "<env=>" and "<lwopt=>".
    static QStringList NotesSystemTokens();
    // The format field's menu: the token submenus above the field's standard entries.
    QMenu* CreateNotesContextMenu();
    RenderOptionsFormatDialog* RenderOptionsFormat() const { return m_renderOptionsFormatDialog; }

    // Saving: every listed buffer of the shown source, or its current one.
    void SaveImageAs(const QString& path);
    void SaveMultilayerExrAs(const QString& path);
    // The backplate file: shown behind the image while enabled; false when it does not load.
    bool LoadBackplate(const QString& path);
    const QString& GetBackplatePath() const { return m_backplatePath; }
    bool IsBackplateEnabled() const { return m_backplateEnabled; }

    // The pixel readout of the "Pixel" tab (lists: 0 live, 1 stored).
    PixelReadoutPanel& GetPixelReadout() { return *m_pixelReadout; }
    void ResetPixelReadout();
    void ShowPixelValues(int32_t pixelType, const LWVector4& raw, const LWVector4& display, size_t index, int list);
    void ShowPixelAt(const QPoint& point, const RenderViewBuffer& buffer, size_t index, int list);
    void ShowRegionAverage(const QPoint& a, const QPoint& b, const RenderViewBuffer& buffer, size_t index, int list);
    bool IsPixelTabShown() const;
    const QPoint& GetPressPoint() const { return m_pressPoint; }
    LWColorOverlay* GetColorOverlay() const;
    float GetLastPickedFocus() const { return m_lastPickedFocus; }

    // The AOV combo's tables.
    const std::vector<int32_t>& GetRowToBuffer() const { return m_rowToBuffer; }
    const std::vector<int32_t>& GetBufferToRow() const { return m_bufferToRow; }
    const std::vector<int64_t>& GetNoisyPartners() const { return m_noisyTwin; }

protected:
    bool event(QEvent* event) override;
    // Stops a final render the host may stop; the window closes.
    void closeEvent(QCloseEvent* event) override;
    // The poll runs while the window is shown.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:

public Q_SLOTS:
    // Each stores and emits only when the value differs.
    void setFixedScale(double scale);
    void setChannelFilter(ChannelFilter filter);
    void setUndersampling(int factor);
    void setVizMode(VizMode mode);
    // Against the applied mode; sets the applied and the requested mode.
    void setScaleMode(ScaleMode mode);
    // A folder: the LUT combo's file when it holds the current LUT, else itself; "" the core's
    // LUT folder.
    void setLutFile(const QString& lutFile, bool forceLutUpdate);
    void setLutFile(const QString& lutFile) { setLutFile(lutFile, false); }
    void setCurrentBuffer(int idx);
    void updateFramebuffer(QRect rect);
    // Left click on the log button: the host's log display, else its feedback page.
    void on_lwFeedbackButtonPressed();
    // Lays out the status button: with store the message becomes the shown one; its text is
    // elided to the room the status bar leaves.
    void UpdateStatusButton(bool store, const LWLogMsg& message);
    const LWLogMsg& GetShownLogMessage() const { return m_ui->shownMessage; }
    // Forgets the kept log message and redraws the status button.
    void ClearStatusLogButton();
    void on_updateStatusButtonText();
    void on_snapshotDirChanged(const QString& folder);
    // Loads the file LUT and refreshes the LUT list (rescanning the folder tree when needed).
    void on_lutFileChanged(const QString& path, bool forceLutUpdate);
    void on_lutFileChanged(const QString& path) { on_lutFileChanged(path, false); }

    // Slots of the settings groups' controls; most are filled with the window's controls.
    // Tells the host unless the value came from it.
    void setApplyPostFXtoFileOutputEnabled(bool on);
    void on_overrideBeautyCheckBox_toggled(bool on);
    // The live values go out again and the six post-effect groups follow the switch.
    void on_postFX_toggled(bool checked);
    void on_ocioDisplayChanged(const QString& display);
    void on_ocioViewChanged(const QString& view);
    // Checked: the view gets the loaded file LUT in slot 0.
    void lutEnableToggle(bool checked);
    void on_lutFileEdit_editingFinished();
    void on_lutFileButton_clicked();
    void on_lutCombo_currentIndexChanged(int row);
    void on_bokehDerviveFromCamera_toggled(bool checked);
    void on_bokehDerviveFromCameraCombo_currentIndexChanged(int index);
    void on_tintaButtonPressed();
    void setNotesContextMenu(const QPoint& pt);
    void on_setNotesContextMenu(QAction* action);
    // Shows the Denoise controls the engine of that Engine entry uses.
    void on_denoiseEngine_currentIndexChanged(int index);
    // The sending combo's entry data becomes the render-info alignment.
    void on_alignNotesWidget_H_indexChanged(int index);
    void on_alignNotesWidget_V_indexChanged(int index);
    void updateFramebuffer() { updateFramebuffer(QRect()); }
    // The latest log message the state poller saw: kept and shown on the status button.
    void on_rvLogMonitor_logMessageRecieved(const LWLogMsg& message);

    // Slots of the window's controls and snapshot strip, filled with them.
    void on_framebufferWidget_regionEnabledChanged(bool enabled);
    void on_framebufferWidget_regionChanged(QRect region);
    void on_notesUpdated();
    void on_notesLabel_update();
    void on_doubleClick_openSnapshotNoteInput();
    void on_editingFinished_snapshotsNotes();
    void showContextMenu(const QPoint& pos);
    void handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void setASelectedSnapshot();
    void setBSelectedSnapshot();
    void resetASnapshot();
    void resetBSnapshot();
    void showPostFXSelectedSnapshot();
    void postFXSnapshotA();
    void postFXSnapshotB();
    void resetPostFXFromSnapshot();
    void removeSelectedSnapshot();
    void loadPostFXSelectedSnapshot();
    void compareSnapshotSettings();
    void snapshotIOConfigurationDialog();
    void on_snapshotIODialog_finished(int result);
    void on_regionRenderDialog_finished(int result);
    void on_compareDialog_finished(int result);
    void on_custShortcutDialog_finished(int result);
    void on_renderOptionsNotesDialogFinished(int results);
    void on_addRenderOption();
    void on_renderOptionsFormatDialogFinished(int results);
    void setSnapshotDir(QString snapshotDir);
    void on_snapshotFolderButton_clicked();
    void on_snapshotFolderEdit_editingFinished();
    void buildMetaDataforSnapshots(LWString name, std::vector<std::vector<LWBlockSinkMetadataEntry>>& metadata);
    void on_loadRenderSettings();
    // The curve editor's table of the display (4 x 256, red, green, blue, master) and its
    // histogram of the shown image.
    void on_curveUpdated();
    void on_curveEditCompleted();
    void on_rbgComboUpdated();
    void on_postFXUpdated();
    void on_settingsPanel_currentChanged(int) {}
    void on_lwFramebufferClickToFocus(int resolutionX, int resolutionY, const QPoint& point);
    void on_lwFramebufferClickToFocusCoC(float dist);
    void on_lwFrameBuffer_rightClick_ClickToFocus();
    void on_lwFramebufferSelectObject(int resolutionX, int resolutionY, const QPoint& point);
    void on_lwFrameBuffer_rightClick_ObjectIDMode();
    void on_lwFramebufferSelectMaterial(int resolutionX, int resolutionY, const QPoint& point);
    void on_lwFrameBuffer_rightClick_MaterialIDMode();
    void onColorPickerScreenHover(const QPoint& start, const QPoint& current, bool box);
    void onColorPickerLeftClick();
    void onColorPickerRightClick();
    void on_colorPickerOverlayOverlayClosed();
    void on_FrameBufferRefreshHotbox();
    void toggleInteractiveCamera();
    void on_undersamplingChanged(int level);
    void on_frameBuffer_enableRegion(bool on);
    void on_frameBufferMouseMoveAltPressed(const QPointF& delta);
    void on_frameBufferMouseWheelMoveAltPressed(const QPointF& delta);
    void on_frameBufferMouseWheel(float delta);
    void on_frameBufferEnterColorPickMode();
    // Refills the camera combo from the pushed list ("< Auto >" first) and selects the host's.
    void on_camerasChanged();
    // Runs on the window's thread what the folder scan's workers finished.
    void drainSnapshotScan();
    void on_fixedScaleChanged(double scale);
    // Shows the view's zoom in percent.
    void on_zoomChanged(double zoom);

Q_SIGNALS:
    void blockReady(QRect rect);
    // The frame record, whose current buffer changed (the eyedropper keeps the pointer).
    void currentBufferChanged(Framebuffer* record);
    // The host's display colour transform changed: swatches and the colour editor redraw.
    void dccColorTransformUpdated();
    void snapshotDirChanged(const QString& folder);
    void lutFileChanged(const QString& path, bool isFile);
    void notesLabelUpdate();
    void undersamplingChanged(int factor);
    void fixedScaleChanged(double scale);
    void vizModeChanged(VizMode mode);
    void scaleModeChanged(ScaleMode mode);
    void channelFilterChanged(ChannelFilter filter);
    void applyPostFXtoFileOutputChanged(bool on);

public Q_SLOTS:
    // Slots of the actions, menus and tool-bar widgets; their work comes with the controls.
    void saveImage();
    void saveMultilayerExr();
    void copyToClipboard();
    void toggleSnapshotPanel();
    void showSnapshotPanel(bool show);
    void toggleSettingsPanel();
    void showSettingsPanel(bool show);
    void toggleStatusBar();
    void toggleNotesWidget();
    void toggleClickToFocus();
    void toggleClickToFocusOverlayEnabled();
    void toggleSelObjIDOverlayEnabled();
    void toggleSelMatIDOverlayEnabled();
    void toggleIsolateSelected();
    void toggleIsolateSelected(bool toggle);
    void on_isolateSelectedMenuAction_rightClicked();
    void toggleIsolateLock();
    void shortcutSelectObjectID();
    void toggleSelectObjectID();
    void shortcutSelectMaterialID();
    void toggleSelectMaterialID();
    void on_iprTextureReload_toggled();
    void on_iprTextureReload_toggled(bool checked);
    void on_pixelSamplerRegion_triggered();
    void on_pixelSamplerRegion_toggled(bool checked);
    // Stops a render, then zeroes the shown buffers one at a time under their mutexes.
    void on_clearFrameBuffer();
    void updateFramebufferLut() {}
    void updateFramebufferOcioLut();
    // The display source and the wipe slider follow snapshot A and B.
    void on_abSlider_update();
    // Render: a final render when none runs, else a stop when the host allows it.
    void on_renderFrameAction_triggered();
    void on_renderInteractiveAction_triggered();
    void on_bucketIprAction_toggled();
    void on_bucketIprAction_toggled(bool checked);
    void on_renderingEngineRTAction_toggled();
    void on_renderingEngineRTAction_toggled(bool checked);
    void on_renderRefreshIprAction_triggered();
    void on_freezeTessellationAction_toggled();
    void on_freezeTessellationAction_toggled(bool checked);
    void on_autoFreezeTessellationAction_toggled();
    void on_autoFreezeTessellationAction_toggled(bool checked);
    void on_freezeGeometryAction_toggled();
    void on_freezeGeometryAction_toggled(bool checked);
    // Only while an IPR is active: lock to the camera shown now (-3) or follow the view (-2).
    void on_cameraLockAction_toggled();
    void on_cameraLockAction_toggled(bool checked);
    // Connected to nothing: clay mode whatever the argument.
    void on_materialOverrideAction_toggled(bool);
    void on_channelFilter_triggered();
    void on_channelFilterToggleAction_triggered();
    void on_channelFilterMenu_triggered(QAction* action);
    void on_channelFilterChanged(ChannelFilter filter);
    void on_vizModeNoneAction_triggered() { setVizMode(VizRegular); }
    void on_vizModeMatOverAction_triggered() { setVizMode(VizClay); }
    void on_vizModeSamplesAction_triggered() { setVizMode(VizSamples); }
    void on_vizModeSwitchAction_triggered();
    void on_vizModeMenu_triggered(QAction* action);
    // Samples turn bucket rendering on first.
    void on_vizModeChanged(VizMode mode);
    void updateUndersamplingMenu();
    void on_undersamplingAction_triggered();
    void on_undersamplingAction_triggered(QAction* action);
    void regionRenderConfigurationDialog();
    void on_regionMode_triggered();
    void on_regionMode_toggled(bool checked);
    // "-1" is 100 %; 0 or no number does nothing.
    void on_zoomAction_triggered();
    void on_zoomAction_triggered(QAction* action);
    void on_zoomSnapping();
    void on_zoomSnapping(bool on);
    void on_zoomSnapByAction_triggered();
    void on_zoomSnapByAction_triggered(QAction* action);
    void on_rotationAction_triggered();
    void on_rotationAction_triggered(QAction* action);
    void on_rotationFlipHShortcut_activated();
    void on_rotationFlipVShortcut_activated();
    void on_snapshotsLayoutChanged();
    void on_snapshotsLayoutChanged(QAction* action);
    void on_notesSettingsChanged();
    void on_renderOptionsNotes();
    void manualLoadSnapshot();
    void on_resetSliderAction_triggered();
    void takeSnapshot();
    void createCustomShortcutDialog();
    // Shows the AOV's before-denoising partner, or back.
    void on_denoiseResultToggleAction_triggered();
    void on_selectSnapshotGroup_triggered(QAction* action);
    void on_selectSnapshotGroup_triggered(QObject* action);
    void deleteSelectedSnapshot();
    void on_takeCustomSnapshotAction_triggered();
    void on_fileOptions_fileOptionsMenu_aboutToShow();
    void on_fileOptions_fileOptionsMenu_triggered(QAction* action);
    void updateFileMenu();
    void on_enableBackplate_triggered();
    void on_enableBackplate_toggled();
    void on_loadBackplate();
    // A row outside the combo's table is ignored.
    void on_aovCombo_currentIndexChanged(int row);
    void on_zoomSpin_valueChanged(double value);
    void on_scaleModeCombo_changed(int index);
    // Fit and fill show at 100 %; the others frame the image, never enlarged.
    void on_scaleModeChanged(ScaleMode mode);
    void on_fixedScaleSpin_valueChanged(double value);
    // A row outside the shown list follows the active view (-2).
    void on_cameraCombo_currentIndexChanged(int row);

private:
    // The registered and plain actions, the tool-bar widgets and the tool bar.
    void BuildActions(RenderViewUi& ui);
    // The menu bar's File, View and Preferences menus.
    void BuildMenus(RenderViewUi& ui);
    // The options submenu of the File menu; its entries come with the file-output options.
    QMenu* CreateFileOptionsMenu();
    // The tool-bar widgets, the save actions and the window's own signals to their slots.
    void WireActionsAndToolBar();

private:
    friend class RenderViewSettingsBuilder;

    void BuildUi();
    void BuildSnapshotStrip(RenderViewUi& ui);
    void BuildSettingsPanel(RenderViewUi& ui);
    // The shortcut registry with its groups, and the "Shortcuts" action.
    void BuildShortcutRegistry(RenderViewUi& ui);
    void ResolveLastLocations();
    void FinishConstruction();
    int Scaled(int pixels) const { return int(float(pixels) * m_uiScale); }
    // Deletes the snapshot and AOV data files of the window's own temporary folder.
    void ClearTempSnapshotFiles();
    // The default presets of the eight groups that have one, top to bottom.
    void InitPresets();
    bool ShowsLive() const { return m_frame.displaySource == 0; }
    // Rebuilds the AOV combo and its tables unless the list's names are those shown; keeps the
    // selection by name, else by index.
    void RebuildAovCombo();
    void RebuildAovCombo(const std::vector<RenderViewAOV>& list, const std::string& keptName, int64_t keptIndex);
    // Recomputes the displayed frame size; a text becomes the status.
    void ResizeBuffers(const QString& status);
    void ApplyChannelFilter(int filter);
    void ApplyRotation(float degrees);
    // The core's options with their values as metadata entries; the caller holds the
    // render-option mutex.
    void RefreshRenderOptionList();
    void ShowHostPostEffectParams();
    // Sets the updating-from-host flag for a push and puts the old value back after it.
    class HostPush;
    void FrameScaledImage(bool fixedScaling);
    // A new frame shows the live render: the list's selection goes.
    void ClearSnapshotSelection();
    void ClearRenderInfo();
    void RelayoutLogButton() { UpdateStatusButton(false, LWLogMsg(8, "")); }

    std::array<QString, 6> m_lastLocations;
    ChannelFilter m_channelFilter = ChannelRGB;
    VizMode m_vizMode = VizRegular;
    VizMode m_previousVizMode = VizRegular;
    double m_fixedScale = 100.0;
    QString m_lutFile;
    // The "Enable PostFX" box.
    bool m_postFxOn = true;
    QString m_ocioConfigName;
    QString m_ocioRenderingSpace;
    // LUTs read from files, owned, one per display side.
    std::array<LWOCIOLUT*, 3> m_lutSlots{};
    int32_t m_renderInfoAlignH = 1;
    int32_t m_renderInfoAlignV = 1;
    bool m_postFxToFileOutput = true;
    // Shared by the colour pickers: their copy and paste, and the one eyedropper picking.
    LWVector3 m_colorClipboard{0.0f, 0.0f, 0.0f};
    LWColorEyeDrop* m_activeEyedropper = nullptr;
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
    std::vector<int32_t> m_rowToBuffer;
    std::vector<int32_t> m_bufferToRow;
    std::set<std::string> m_shownAovNames;
    std::vector<std::pair<std::string, bool>> m_shownAovList;
    QPoint m_windowPosition;

    // The live buffer that blocks redraw, read by render threads; -1 while a snapshot is shown.
    std::atomic<int64_t> m_shownLiveIndex{0};
    // Set while a block's redraw is posted and not yet shown: blocks written meanwhile ride on it,
    // so render threads writing small blocks cannot flood the main loop with redraws.
    std::atomic<bool> m_blockRedrawPosted{false};
    std::mutex m_renderOptionMutex;
    bool m_renderOptionsPending = false;
    const LWOCIOLUT* m_ocioLut = nullptr;
    bool m_updatingFromHost = false;
    bool MaySendGroupValues() const;
    // The shown image's histogram of the curve editor's channel, into the editor.
    void WriteCurveHistogram();
    std::array<float, 4 * 256> m_curveTable{};
    // The LUT of the LUT group's file, owned; the folder its list was scanned from.
    LWOCIOLUT* m_fileLut = nullptr;
    QString m_lutListFolder;
    QString m_lutBrowseFolder;
    float m_focusDistance = 0.0f;
    float m_displayCameraValue = 0.0f;
    mutable std::mutex m_cameraMutex;
    std::vector<CameraEntry> m_cameras;
    bool m_sortCameras = false;
    // The combo's rows: "< Auto >" and the pushed list; the camera the host renders from.
    std::deque<CameraEntry> m_shownCameras;
    CameraEntry m_currentCamera{std::string(), -2};

    // State and preference files.
    void ApplyFileOptions(const LWBlockSinkFileFormatInfo& info, bool autoCrop, FileOutputOptions flags);
    void ApplyNotesPlacement(int32_t horizontal, int32_t vertical, const QString& format);
    void ApplySnapshotDir(const QString& folder);
    void ApplyZoomSnapRate(int32_t rate);
    int32_t CheckedZoomSnapRate() const;
    void SetAbSliderColor(const RenderViewColor3& color);
    void SetRegionPivotsShown(bool on);
    void SetRegionColor(const RenderViewColor3& color);
    // Only the snapshot flags of the record are used.
    RenderViewPreferences m_snapshotPrefs;
    RenderViewColor3 m_abSliderColor;
    RenderViewColor3 m_regionColor;
    bool m_regionPivotsShown = true;
    bool m_snapshotDirChanged = false;
    // Notes of the live render.
    QString m_renderInfoText;
    QString m_userNotes;
    QString m_overlayText;
    bool m_renderInfoShown = true;
    QStringList m_renderOptionNoteNames;
    QStringList m_renderOptionNoteFormats;
    // Saving, backplate, pixel readout, picks and the colour picker.
    QString m_saveImageFilter;
    QString m_backplatePath;
    bool m_backplateEnabled = false;
    std::unique_ptr<RenderViewBuffer> m_backplate;
    std::unique_ptr<PixelReadoutPanel> m_pixelReadout;
    QPoint m_pressPoint;
    bool m_pressActive = false;
    bool m_colorPickDrag = false;
    bool m_hotboxRefreshing = false;
    bool m_interactiveCamera = false;
    float m_lastPickedFocus = 0.0f;
    QPointer<LWColorOverlay> m_colorOverlay;
    // The buffers of the shown source and its current index.
    RenderViewBufferList& ShownBuffers();
    int64_t ShownIndex() const;
    enum class PickKind { Focus, Object, Material };
    void RunPick(PickKind kind, int resolutionX, int resolutionY, const QPoint& point);
    // A view point through the global screen into image pixels at the current zoom.
    QPoint GlobalToImage(const QPoint& global) const;
    // The AOV combo's text of a buffer; its AOV name when the combo does not list it.
    QString AovComboText(int64_t bufferIndex) const;
    // The six post-effect flags of saved images, from the host first when it keeps them.
    FileOutputOptions RefreshedFileOutputFlags();
    void BuildBackplateActions(RenderViewUi& ui);

    // Snapshots.
    void PostFxFromSnapshot(const Snapshot* snapshot, int slot);
    void OpenSubDialog(QDialog* dialog);
    void CloseSubDialog(QDialog* dialog, bool removeStayOnTop);
    Snapshot* m_shownSnapshot = nullptr;
    Snapshot* m_snapshotA = nullptr;
    Snapshot* m_snapshotB = nullptr;
    std::vector<RenderViewAOV> m_snapshotAovs;
    bool m_snapshotPostFxBusy = false;
    std::vector<LWBlockSinkMetadataEntry> m_renderOptionList;
    QPointer<SnapshotCompareDialog> m_compareDialog;
    QPointer<SnapshotFileIODialog> m_snapshotIODialog;
    QPointer<RegionConfigDialog> m_regionDialog;
    QPointer<QDialog> m_customShortcutDialog;
    QPointer<RenderOptionsNotesDialog> m_renderOptionsNotesDialog;
    QPointer<RenderOptionsFormatDialog> m_renderOptionsFormatDialog;
    bool m_wasStayOnTop = false;
    std::unique_ptr<QTemporaryDir> m_tempSnapshotDir;
    // A scan's results arriving after the next scan began are dropped.
    int m_scanGeneration = 0;
    // The scan's workers (at most four, started as files come) take their jobs and hand back
    // their parses under this mutex of ours, not through Qt's queues, which the race checker
    // cannot see into; finished parses wait for the window's thread in m_scanResults.
    std::mutex m_scanResultsMutex;
    std::condition_variable m_scanWake;
    std::deque<std::function<void()>> m_scanJobs;
    std::vector<std::function<void()>> m_scanResults;
    std::vector<std::thread> m_scanThreads;
    bool m_scanClosing = false;
    void StartScanJob(std::function<void()> job);
    void ScanWorker();

public:
    // Snapshot operations.
    void LoadSnapshotFile(QFileInfo file, int index);
    // The regroup of a parsed file's entries against the settings widgets, and the record.
    void AddLoadedSnapshot(const QImage& thumbnail, const QString& file, const QString& dataFile, bool regroup,
                           const SnapshotEntryMap& entries, int index);
    void ScanSnapshotFolder();
    void LoadSnapshotBuffers(QFileInfo file, bool intoB, bool aovOnly);
    // The window's own temporary snapshot folder.
    QString TempSnapshotFolder() const;
    // Where a snapshot taken now is stored.
    QString SnapshotStorageFolder() const;
    Snapshot* GetShownSnapshot() const { return m_shownSnapshot; }
    Snapshot* GetSnapshotA() const { return m_snapshotA; }
    Snapshot* GetSnapshotB() const { return m_snapshotB; }
    const std::vector<RenderViewAOV>& GetSnapshotAovs() const { return m_snapshotAovs; }
    std::vector<LWBlockSinkMetadataEntry> GetRenderOptionList();
    // The render-option list's entry of the core option name of the given kind, its value read
    // from the core; a kind without a getter gives the empty entry (no name, type -1).
    static LWBlockSinkMetadataEntry RenderOptionEntry(const LWString& name, int kind);
    SnapshotCompareDialog* GetCompareDialog() const { return m_compareDialog.data(); }
    SnapshotFileIODialog* GetSnapshotIODialog() const { return m_snapshotIODialog.data(); }
    RegionConfigDialog* GetRegionDialog() const { return m_regionDialog.data(); }
    void SetSnapshotPreferences(const RenderViewPreferences& prefs) { m_snapshotPrefs = prefs; }

public:
    // A colour channel as the clipboard image stores it: clamped to 0..1, rounded half up.
    static uchar ClipboardByte(float v);
};
