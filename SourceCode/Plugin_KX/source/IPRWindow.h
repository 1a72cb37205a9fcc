// The "Lorvane IPR" window: a floating host dialog that shows an interactive render of the active
// document, with a toolbar to start and steer it, an AOV chooser, zoom and picture-size controls,
// two menus and a status bar. The dialog is itself the IPR session of table entry 0.
#pragma once
#include "IPRPreviewArea.h"
#include "IPRSession.h"
#include "base/DepthShades.h"

#include <kx/customgui.h>
#include <kx/dialog.h>
#include <kx/plugins.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

constexpr Int32 IPRWINDOW_COMMAND = 1036221;
constexpr int kIprWindowSessionIndex = 0;

// Gadgets of the window.
enum : Int32 {
    IPRW_TOP = 1000,
    IPRW_TOOLBAR = 1001,
    IPRW_VIEW = 1002,
    IPRW_SCROLL = 1003,
    IPRW_AREA_GROUP = 1004,
    IPRW_BOTTOM = 1005,
    IPRW_START = 1006,
    IPRW_RESTART = 1007,
    IPRW_SNAPSHOT = 1008,
    IPRW_LOCK = 1009,
    IPRW_REGION = 1010,
    IPRW_CLAY = 1011,
    IPRW_FREEZE = 1012,
    IPRW_FREEZE_GEOMETRY = 1013,
    IPRW_BUCKETS = 1014,
    IPRW_SIZE_MODE = 1015,
    IPRW_AOV = 1016,
    IPRW_SCALE = 1017,
    IPRW_ZOOM = 1018,
    IPRW_AREA = 1019,
    IPRW_STATUS = 1020,
    IPRW_FILTER_ALL = 1021,
    IPRW_FILTER_SELECTED = 1022,
    IPRW_FILTER_HIERARCHY = 1023,
    IPRW_UNDERSAMPLING_0 = 1025, // to 1029 for level 4
};
// Plug-in preference: select the render camera when the IPR starts.
constexpr Int32 PREF_IPR_RENDER_CAMERA = 19013;
constexpr Int32 PREF_IPR_AUTOSTART = 19008;

class IPRWindow : public HostAsyncDialog, public IprSession {
public:
    IPRWindow();
    ~IPRWindow() override;

    // --- host dialog ---
    bool CreateLayout() override;
    bool InitValues() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 gadgetId, const BaseContainer& msg) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;
    void Timer(const BaseContainer& msg) override;
    void DestroyWindow() override;

    // --- the session ---
    void Lock() override { LockData(); }
    void Unlock() override { UnlockData(); }
    void LockData() { m_preview.Lock().Lock(); }
    void UnlockData() { m_preview.Lock().Unlock(); }
    bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                  void* error) override;
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    void DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) override;
    void OnStatus(const char* text, float value) override;
    void Release() override;
    bool Start() override;
    bool Stop() override;
    bool ReadRenderSettings(HostDocument* document, bool flag) override;
    void OnUpdateTick(HostView* view) override;
    bool GetRenderRegion(RenderSize& region) override;
    bool PrepareMiniRenderer() override;
    bool OnDocumentClosed(HostDocument* document) override;
    void OnFrameBegin(const RenderSize& region) override;
    void OnFrameBeginHook() override;
    void RefreshListenersFlag() override;
    bool ResizeOutput(Int32 width, Int32 height) override;
    void OnRenderInfo() override;

    // --- the window's own ---
    void SetUndersampling(Int32 level);
    void SelectAov(const std::string& name);
    // Pushes a changed status text and value into the status bar.
    void UpdateStatusBar();
    // The mouse wheel zooms the picture.
    bool HandleZoomInput(const BaseContainer& msg);
    // The picture size of the size mode for an available area and a render size (mode 0 fits the
    // render's aspect, 1 fills, 2 scales the render size).
    static void ComputePictureSize(Int32 mode, bool hasDocument, Int32 availableWidth, Int32 availableHeight,
                                   double renderWidth, double renderHeight, double scale, Int32& width,
                                   Int32& height);

    IPRPreviewArea& Preview() { return m_preview; }
    Int32 PictureWidth() const { return m_pictureWidth; }
    Int32 PictureHeight() const { return m_pictureHeight; }
    std::string SelectedAov() const { return m_selectedAov; }
    std::vector<std::string> AovBitmapNames() const;
    HostBitmap* AovBitmap(const std::string& name) const;
    std::string StatusText();

    static constexpr const char* kAlphaName = "Alpha";

private:
    struct AovDisplay {
        std::string name;
        AOVRecord record;
        HostBitmap* bitmap = nullptr;
        // Distances (mode "Z") do not fit an 8-bit picture: the window keeps them and shows them
        // spread over the frame's range of hits.
        bool depth = false;
        std::vector<float> distances;
        DepthRange range;
        bool rangeChanged = false;
    };
    void FreeAovBitmaps();
    // Called with the data lock held.
    void WriteDepthBlock(AovDisplay& display, const BlockRecord& block);
    void ShowDepth(AovDisplay& display, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    // Redraws the depth pictures whose range grew since they were drawn.
    void RefreshDepthPictures();
    void ResetChooser();
    void SetButton(Int32 id, bool pressed);
    BitmapButtonGui* Button(Int32 id) const;
    void AddIconButton(Int32 id, const char* icon, bool toggle, const char* tooltip, bool single);
    void AddMenus();
    void CheckMenu(Int32 first, Int32 last, Int32 chosen);

    IPRPreviewArea m_preview;
    Int32 m_lastCoreMessage = -1;
    std::atomic<int32_t> m_statusLock{0};
    std::string m_statusText, m_shownStatusText;
    // The last pass's "Time: ..." text: the empty report that ends a pass shows it again.
    std::string m_passTimeText;
    Int32 m_statusValue = 0, m_shownStatusValue = 0;
    Int32 m_pictureWidth = 64, m_pictureHeight = 64;
    std::map<std::string, AovDisplay> m_aovBitmaps;
    std::vector<AovDisplay> m_declaredAovs;
    Int32 m_selectedAovIndex = 0;
    BaseContainer m_chooserEntries;
    std::string m_selectedAov;
    std::vector<unsigned char> m_rowBuffer;
    bool m_firstOpen = true;
    bool m_initialised = false;
    // A block was written into the shown bitmap: the main thread redraws the area.
    std::atomic<bool> m_redrawPending{false};
    // A depth picture's range grew: the main thread redraws it whole.
    std::atomic<bool> m_depthRangeGrew{false};
};

// The host command 1036221 that holds the window.
class IprWindowCommand : public CommandData {
public:
    IprWindowCommand();
    ~IprWindowCommand() override;
    bool Execute(HostDocument* doc) override;
    bool RestoreLayout(void* layoutData) override;
    IPRWindow& Dialog() { return m_dialog; }

private:
    IPRWindow m_dialog;
};

bool RegisterIprWindow();
IPRWindow* GetIprWindowDialog();
// Hands an IPR picture to the host's picture viewer: as a "Snapshot" render entry of the
// document's frame, with the render's time, or as a single image without a document.
void SnapshotToPictureViewer(HostBitmap* bitmap, HostDocument* document, const PathTokenMap& renderInfo);
