// The IPR drawn in the host's editor views: two sessions that share one image, AOV and
// post-effect machinery. ViewportIpr (table entry 3) renders what one view shows at the view's
// size times a display scale and draws the picture into that view; ViewportIprAux (entry 4)
// renders the document's render camera at a size set from outside and draws nothing, for other
// plug-ins that take its pixels through IPR listeners. The toolbar commands drive the first.
#pragma once
#include "IPRPreviewArea.h"
#include "IPRSession.h"
#include "PostEffectState.h"
#include "base/PixelBuffer.h"

#include <kx/host.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HostView;

constexpr int kViewportIprSessionIndex = 3;
constexpr int kViewportIprAuxSessionIndex = 4;
constexpr Int32 ID_VIEWPORT_IPR_EVENT = 1040251;

// Plug-in preferences of the viewport IPR.
enum : Int32 {
    PREF_VIEWPORT_MIXED_RENDERING = 18101,
    PREF_VIEWPORT_DISPLAY_SCALE = 18102,
    PREF_VIEWPORT_POST_EFFECTS = 18103,
};

// The viewport IPR's commands.
enum : Int32 {
    VIEWPORTCMD_START = 1040239,
    VIEWPORTCMD_RESTART = 1040240,
    VIEWPORTCMD_AOV = 1040241,
    VIEWPORTCMD_BUCKETS = 1040242,
    VIEWPORTCMD_FREEZE = 1040243,
    VIEWPORTCMD_FREEZE_GEOMETRY = 1040244,
    VIEWPORTCMD_CLAY = 1040245,
    VIEWPORTCMD_DISPLAY = 1040246,
    VIEWPORTCMD_SNAPSHOT = 1040247,
    VIEWPORTCMD_RT = 1040252,
};

// One declared AOV other than the Beauty and the host bitmap it is shown in.
struct ViewportAovEntry {
    HostString name;
    AOVRecord record;
    HostBitmap* bitmap = nullptr; // owned
    ViewportAovEntry() = default;
    ViewportAovEntry(const HostString& n, const AOVRecord& r) : name(n), record(r) {}
    ViewportAovEntry(const ViewportAovEntry&) = delete;
    ViewportAovEntry& operator=(const ViewportAovEntry&) = delete;
    ~ViewportAovEntry();
};

class ViewportIprBase : public IprSession {
public:
    explicit ViewportIprBase(int index);
    ~ViewportIprBase() override;

    // --- the session ---
    void Lock() override { LockData(); }
    void Unlock() override { UnlockData(); }
    void LockData() { m_display.Lock().Lock(); }
    void UnlockData() { m_display.Lock().Unlock(); }
    bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                  void* error) override;
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    void DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) override;
    void Prepare() override;
    void Release() override;
    bool GetRenderRegion(RenderSize& region) override;
    bool SetRenderRegion(const RenderSize& region) override;
    bool PrepareMiniRenderer() override;
    bool Update(bool force, bool tryOnly) override;
    bool OnDocumentClosed(HostDocument* document) override;
    void OnFrameBeginHook() override;
    void RefreshListenersFlag() override;
    bool ResizeOutput(Int32 width, Int32 height) override;

    // --- added virtuals ---
    virtual HostString GetShownAov();
    virtual void SetPostEffectsEnabled(bool on);
    virtual bool IsMixedRendering();
    virtual bool IsViewLooksEnabled();
    virtual void RequestRedraw(bool deferOnly);
    virtual double GetDisplayScale();

    // A finished block of an AOV (the core's threads; the redelivery).
    // record: the AOV's, for the listeners (null while the stored Beauty is delivered again).
    void OnBlockReady(const HostString& name, const BlockRecord& block, const AOVRecord* record = nullptr);
    void SelectAov(const HostString& name);
    // The post effects of the displayed picture, from the document's sources; a change of their
    // inputs marks the session changed.
    void UpdatePostEffects();

    // --- looking in (tests, the commands) ---
    IPRPreviewArea& Display() { return m_display; }
    const BaseContainer& AovMenu() const { return m_aovMenu; }
    HostBitmap* AovBitmap(const std::string& name) const;
    size_t AovBitmapCount() const { return m_aovBitmaps.size(); }
    const RenderSize& Region() const { return m_region; }
    Int32 BitDepth() const { return m_bitDepth; }
    bool IsDirty() const { return m_dirty.load(); }
    void SetDirty() { m_dirty.store(true); }
    bool PostEffectsOn() const { return m_postEffectsOn; }
    bool PostEffectsActive() const { return m_postEffectsActive; }
    Int32 PostEffectHash() const { return m_postEffectHash; }
    PostEffectState& PostEffects() { return m_postEffectState; }
    const PixelBuffer& Pixels() const { return m_pixelBuffer; }
    bool IsReleased() const { return m_released; }
    Int32 LastMessageId() const { return m_lastMessageId; }

protected:
    // Runs the post effects over the whole picture for a Beauty block and redirects the block to
    // the processed picture (or, while redelivering, to the stored one).
    void ApplyPostEffectsToBlock(BlockRecord& block);
    void DestroyAovBitmaps();

    RenderSize m_region;
    Int32 m_bitDepth = 48;
    Int32 m_shownBitDepth = 48;
    IPRPreviewArea m_display; // never opened as a user area
    std::map<std::string, std::unique_ptr<ViewportAovEntry>> m_aovBitmaps;
    Int32 m_lastMessageId = -1;
    std::vector<std::unique_ptr<ViewportAovEntry>> m_declaredAovs;
    HostString m_beautyName{"Beauty"};
    HostString m_alphaName;
    BaseContainer m_aovMenu;
    HostString m_shownAov;
    std::vector<unsigned char> m_lineBuffer; // one row: width x 48 bytes
    std::atomic<bool> m_dirty{false};
    bool m_released = false;
    bool m_redelivering = false;
    PostEffectState m_postEffectState;
    PostEffectRows m_postEffectRows; // the state's line conversions for the block being written
    bool m_postEffectsActive = false;
    bool m_postEffectsOn = false;
    PixelBuffer m_pixelBuffer;
    Int32 m_postEffectHash = -1;
    BlockRecord m_beautyColor; // colour fields of the last rendered Beauty block
};

class ViewportIpr final : public ViewportIprBase {
public:
    ViewportIpr();
    ~ViewportIpr() override;

    void OnStatus(const char* text, float value) override;
    void Prepare() override;
    void Release() override;
    bool Start() override;
    bool Stop() override;
    bool ReadRenderSettings(HostDocument* document, bool flag) override;
    // Draws the picture into the view when it is the one the session draws into.
    void OnUpdateTick(HostView* view) override;
    bool Update(bool force, bool tryOnly) override;
    void SetDocument(HostDocument* document) override;
    void OnRenderInfo() override;

    void SetPostEffectsEnabled(bool on) override;
    bool IsMixedRendering() override { return m_mixedRendering; }
    bool IsViewLooksEnabled() override;
    void RequestRedraw(bool deferOnly) override;
    double GetDisplayScale() override { return m_displayScale; }

    // Binds the session to the active view, or lets it follow the active view again.
    bool ToggleViewBinding();
    // Second width, second height, width, height of the draw view; false without one.
    bool GetViewSizes(Int32& width2, Int32& height2, Int32& width, Int32& height);
    HostView* GetDrawView();
    // The main thread's status bar, redraw and previous-view steps (the 30 ms timer).
    void Refresh();

    void SetMixedRendering(bool on) { m_mixedRendering = on; }
    void SetDisplayScale(double scale);
    const Vector& OutlineColor() const { return m_outlineColor; }
    bool IsPrepared() const { return m_prepared; }
    std::string PendingStatus();

    // The message plug-in's host messages, for both viewport sessions.
    static void OnHostMessage(Int32 id, const BaseContainer& msg);
    // The message plug-in's timer: Refresh of the first session when it exists.
    static void RefreshGlobal();
    // The first session exists and runs (the message plug-in's timer runs then).
    static bool IsGlobalRunning();

private:
    void Draw(HostView* view);

    HostLink m_boundView;
    HostLink m_previousView;
    bool m_linksReady = false;
    std::atomic<int32_t> m_linkLock{0};
    bool m_mixedRendering = true;
    double m_displayScale = 0.5;
    Vector m_outlineColor{1, 1, 1};
    std::atomic<int32_t> m_statusLock{0};
    std::string m_pendingStatus, m_shownStatus;
    Int32 m_pendingProgress = 0, m_shownProgress = 0;
    bool m_prepared = false;
};

class ViewportIprAux final : public ViewportIprBase {
public:
    ViewportIprAux();
    ~ViewportIprAux() override;

    void Prepare() override;
    void Release() override;
    bool Start() override;
    bool Stop() override;
    bool ReadRenderSettings(HostDocument* document, bool flag) override;
    void OnUpdateTick(HostView* view) override { (void)view; }
    bool SetRenderRegion(const RenderSize& region) override;
    void OnRenderInfo() override {}

private:
    bool m_prepared = false;
    RenderSize m_requested;
};

// Whether a message is new to a viewport session: the message's 'Muid' against the last one.
bool AcceptViewportMessage(const BaseContainer& msg, Int32& lastId);
// The looks framework's predicate: false for the view the running session draws into.
bool IsViewNotDrawnByIpr(HostView* view);

bool RegisterViewportIpr();
void FreeViewportIprGlobals();
// The created objects: 0 the Aux (every host), 1 the session that draws into the views.
bool HasViewportIprObject(int index);
ViewportIpr* GetViewportIpr();
ViewportIprAux* GetViewportIprAux();

