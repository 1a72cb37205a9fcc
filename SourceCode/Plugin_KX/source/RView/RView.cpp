/*
 * Connects renders to the RenderView window. One command renders the active document into a bitmap
 * on a thread of its own, while the functions of the RView namespace carry a render's frame, pixel
 * blocks, buckets and status to the dialog. They fetch the dialog on each call, as it may have
 * been closed, and write pixels and buckets under its data lock. BeginFinalFrame opens a frame and
 * waits for the dialog's answer; EndFinalFrame closes it. The RViewDialog methods serve snapshots
 * and picks, where a pick runs LockRendererForPick, RenderPickFrame and UnlockRendererAfterPick in
 * that order.
 */
#include "RView/RView.h"

#include "Hooks.h"
#include "IPRWindow.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "MiniRenderer.h"
#include "RenderContext.h"
#include "RenderContextLock.h"
#include "RendererSession.h"
#include "Scene.h"
#include "RenderVideoPost.h"
#include "RenderView/RenderView.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/dialog.h>
#include <kx/render.h>
#include <kx/thread.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Render settings that the render into the RenderView writes into its copy.
enum : Int32 {
    RD_RENDERVIEW_5016 = 5016,
    RD_SAVE_PICTURE = 5076,
    RD_SAVE_MULTIPASS = 5200,
    RD_REGION_ON = 7004,
    RD_REGION_LEFT = 7005,
    RD_REGION_TOP = 7006,
    RD_REGION_RIGHT = 7007,
    RD_REGION_BOTTOM = 7008,
    RS_MAIN_AOV_COPY_MODE = 26003,
};
constexpr Int32 kResQuestionEndRender = 11618;
constexpr Int32 kCommandInfo = 0x10000000;
// The upper limit of the wait in BeginFinalFrame; a frame not answered by then is refused.
constexpr double kFrameBeginTimeout = 4.0;
// Four-float rows: three colour floats of each 16-byte pixel are taken.
constexpr Int32 kRgbaPixelBytes = 16;

// The host thread of a render into the RenderView.
class RToRVThread : public HostThread {
public:
    ~RToRVThread() override
    {
        // The thread has to end before the bitmap is freed, because Main renders into it.
        End(true);
        kx::FreeBitmap(bitmap);
    }

    BaseContainer settings;
    // Not owned, unlike the bitmap. Prepare sets it together with the settings and the bitmap
    // while the thread is not running, and Main reads them.
    HostDocument* document = nullptr;
    HostBitmap* bitmap = nullptr;
    Int32 result = 0;

protected:
    void Main() override
    {
        HostUiServices* ui = kx::Ui();
        result = ui ? ui->RenderDocument(document, settings, bitmap, 5, Handle()) : 10;
    }
};

class RToRVCommand;
// The first command object created. IsRenderViewRenderRunning and EndRenderViewRender reach the
// thread through it.
RToRVCommand* g_renderViewRenderThread = nullptr;

// Command 1038668: renders the active document into the RenderView on the "RToRV" thread.
class RToRVCommand : public CommandData {
public:
    RToRVCommand()
    {
        if (!g_renderViewRenderThread)
            g_renderViewRenderThread = this;
    }
    ~RToRVCommand() override
    {
        // The thread is ended while the members it uses still exist. The global pointer is cleared
        // only if it names this object, so the end of another instance leaves the first one
        // reachable.
        m_thread.End(true);
        if (g_renderViewRenderThread == this)
            g_renderViewRenderThread = nullptr;
    }

    bool Execute(HostDocument* doc) override
    {
        HostServices* host = kx::Host();
        if (!host)
            return false;
        if (m_thread.IsRunning()) {
            // A render in progress is ended only with the user's consent; a refusal leaves it
            // running and returns false.
            if (!host->QuestionDialog(GetResourceText(kResQuestionEndRender)))
                return false;
            m_thread.End(true);
        }
        // The window is opened before Prepare, which gives up when there is no dialog or no
        // window.
        host->CallCommand(RVIEW_CMD_OPEN, 0);
        if (!doc)
            doc = host->GetActiveDocument();
        if (!Prepare(doc) || !m_thread.Start("RToRV"))
            return false;
        if (RViewDialog* dialog = GetRenderViewDialog())
            dialog->OnStatus(std::string("Preparing..."), 0);
        return true;
    }

    bool IsRunning() const { return m_thread.IsRunning(); }
    void End() { m_thread.End(true); }

private:
    // Fills the thread's settings, document and bitmap ahead of its start. False means that the
    // thread must not be started.
    bool Prepare(HostDocument* doc)
    {
        HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
        RenderView* window = g_renderViewWindow;
        // The test for a running thread protects the fields that are replaced below and that Main
        // reads.
        if (!rs || m_thread.IsRunning() || !GetRenderViewDialog() || !window)
            return false;
        BaseVideoPost* renderer = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
        if (!renderer) {
            // A missing renderer is added to the document's own active settings, so this step
            // changes the document, and the host is told to update.
            renderer = FindOrAddVideoPost(rs, ID_RENDERER_VIDEOPOST);
            if (!renderer)
                return false;
            kx::Host()->PostUpdate();
        }
        const BaseContainer* data = rs->GetDataInstance();
        const BaseContainer* rendererData = renderer->GetDataInstance();
        if (!data || !rendererData)
            return false;
        const Int32 width = data->GetInt32(RENDERSETTING_WIDTH, 800);
        const Int32 height = data->GetInt32(RENDERSETTING_HEIGHT, 600);
        // The borders are inclusive: 800 by 600 starts as 0, 0, 799, 599.
        int32_t region[4] = {0, 0, width - 1, height - 1}; // left, top, right, bottom
        const bool regionOn = window->IsRegionEnabled();
        // GetRegion is given left, right, top, bottom, while the array is ordered left, top,
        // right, bottom; hence the indices 0, 2, 1, 3.
        if (regionOn)
            window->GetRegion(region[0], region[2], region[1], region[3]);
        m_thread.settings = MakeRenderViewRenderSettings(*data, *rendererData, regionOn ? region : nullptr);
        m_thread.document = doc;

        HostBitmap*& bitmap = m_thread.bitmap;
        // The bitmap is reused from render to render as long as the size is the same. The tests
        // below rely on FreeBitmap setting the pointer to null: a changed size then leads to a new
        // allocation, and a failed Init to the result false.
        if (bitmap && (bitmap->GetWidth() != width || bitmap->GetHeight() != height))
            kx::FreeBitmap(bitmap);
        if (!bitmap) {
            bitmap = kx::AllocBitmap();
            if (bitmap && bitmap->Init(width, height, 96) != IMAGERESULT_OK)
                kx::FreeBitmap(bitmap);
        }
        return bitmap != nullptr;
    }

    RToRVThread m_thread;
};

// The dialog and its window, both or neither.
bool DialogAndWindow(RViewDialog*& dialog, RenderView*& window)
{
    // Both outputs are written even if one is null, so they may be used only after the result
    // true.
    dialog = GetRenderViewDialog();
    window = g_renderViewWindow;
    return dialog && window;
}

} // namespace

bool RegisterRenderView()
{
    // A host without a user interface or Qt gets no commands, but this counts as success, so the
    // caller does not take it for a failed registration.
    if (!IsInteractiveHost() || !StartQtInHost())
        return true;
    struct Step {
        Int32 id;
        Int32 name;
        PluginAllocator allocator;
    };
    const Step steps[] = {
        {RVIEW_CMD_OPEN, 196, &NewRViewOpenCommand},
        {RVIEW_CMD_RENDER, 197, &NewRToRVCommand},
        {RVIEW_CMD_TOGGLEIPR, 198, &NewRViewToggleIprCommand},
        {RVIEW_CMD_STARTIPR, 199, &NewRViewStartIprCommand},
        {RVIEW_CMD_STOPIPR, 200, &NewRViewStopIprCommand},
    };
    // The commands' icons would come with a registration field for them, which the host has not.
    for (const Step& step : steps) {
        const std::string name = HostToStdString(GetResourceText(step.name));
        // The spec holds a plain pointer into name, so the string has to live until the call has
        // returned. The first refused command stops the loop, and those before it stay registered.
        if (!RegisterPluginSpec({PluginKind::Command, step.id, name.c_str(), step.allocator, kCommandInfo}))
            return false;
    }
    return true;
}

PluginData* NewRToRVCommand()
{
    return new RToRVCommand();
}

// Also false when no command object exists.
bool IsRenderViewRenderRunning()
{
    return g_renderViewRenderThread && g_renderViewRenderThread->IsRunning();
}

void EndRenderViewRender()
{
    if (g_renderViewRenderThread)
        g_renderViewRenderThread->End();
}

BaseContainer MakeRenderViewRenderSettings(const BaseContainer& renderSettings, const BaseContainer& rendererSettings,
                                           const int32_t* region)
{
    // The changes go to copies, of the renderer's container as well, so the document keeps its own
    // settings for ordinary renders. With a null region the region entries stay as they were
    // copied.
    BaseContainer settings = renderSettings;
    settings.SetInt32(RENDERSETTING_RENDERENGINE, ID_RENDERER_VIDEOPOST);
    settings.SetInt32(RD_RENDERVIEW_5016, 1);
    // Nothing is saved: the frame only goes to the window.
    settings.SetBool(RD_SAVE_PICTURE, false);
    settings.SetBool(RD_SAVE_MULTIPASS, false);
    BaseContainer renderer = rendererSettings;
    renderer.SetBool(RS_RENDERVIEW_OUTPUT, true);
    renderer.SetInt32(RS_MAIN_AOV_COPY_MODE, 2);
    settings.SetContainer(ID_RENDERER_VIDEOPOST, renderer);
    if (region) {
        const Int32 width = settings.GetInt32(RENDERSETTING_WIDTH, 800);
        const Int32 height = settings.GetInt32(RENDERSETTING_HEIGHT, 600);
        settings.SetBool(RD_REGION_ON, true);
        settings.SetInt32(RD_REGION_LEFT, region[0]);
        settings.SetInt32(RD_REGION_TOP, region[1]);
        // The host's region borders count the pixels left out at the right and at the bottom.
        settings.SetInt32(RD_REGION_RIGHT, width - 1 - region[2]);
        // For a width of 800 and a right border of 599 the setting is 800 - 1 - 599 = 200; a
        // height of 600 with the bottom border 599 gives 0.
        settings.SetInt32(RD_REGION_BOTTOM, height - 1 - region[3]);
    }
    return settings;
}

namespace RView {

bool BeginFinalFrame(const std::vector<RenderViewAOV>& aovs, int32_t width, int32_t height, int32_t bucketSize,
                     float pixelAspect)
{
    RViewDialog* dialog = nullptr;
    RenderView* window = nullptr;
    HostUiServices* ui = kx::Ui();
    if (!DialogAndWindow(dialog, window) || !ui || dialog->IsEnding())
        return false;

    dialog->LockData();
    dialog->GetUserArea().SetFrame(aovs, width, height, bucketSize, pixelAspect, false);
    // Set before the wait, and taken back at the end of this function when the frame is refused.
    dialog->FinalRenderActive() = true;
    // The buffer is needed only when there is looks data with a strength above 0. Negative sizes
    // are raised to 0 first, since -1 cast to unsigned would become 4294967295.
    if (!dialog->LooksData().empty() && dialog->LooksStrength() > 0.0)
        dialog->LooksBuffer().Resize(2, uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)), false);
    dialog->UnlockData();

    // A new serial first: the answer to a frame that timed out must not set this frame's condition.
    const uint64_t serial = ++dialog->FrameSerial();
    HostCondition& begun = dialog->GetFrameBeginCondition();
    LWKX_ASSERT(begun.IsValid());
    // Armed before the event is sent; an answer that came at once would otherwise be wiped out by
    // the arming, and the wait would run to its limit.
    begun.Arm(1);
    bool begunInTime = false;
    // A dialog that began to go before the arming set the condition too early: no wait then.
    if (!dialog->IsEnding()) {
        ui->SpecialEventAdd(RVIEW_EVENT, RViewEventValue(1, serial));
        begunInTime = begun.Wait(kFrameBeginTimeout);
    }

    // The dialog may have gone during the wait: fetch it again. One that is going woke this
    // wait to refuse the frame, and waits for this thread before it goes.
    dialog = GetRenderViewDialog();
    if (!dialog)
        return false;
    if (begunInTime && !dialog->IsEnding()) {
        dialog->GetFrameBeginCondition().Arm(1);
        return true;
    }
    // Reached after a timeout or when the dialog is ending. Without the reset it would stay marked
    // as rendering a frame that never began.
    dialog->LockData();
    dialog->FinalRenderActive() = false;
    dialog->UnlockData();
    return false;
}

// Does nothing once the dialog or the window is gone, so a render can go on after the user has
// closed it.
void WriteAovBlock(const RenderViewAOV& block, int32_t x, int32_t y, int32_t width, int32_t height, int32_t stride)
{
    RViewDialog* dialog = nullptr;
    RenderView* window = nullptr;
    if (!DialogAndWindow(dialog, window))
        return;
    dialog->LockData();
    RViewWriteBlockLocked(*dialog, *window, block, x, y, width, height, stride);
    dialog->UnlockData();
}

void AddBucket(int32_t x, int32_t y, int32_t width, int32_t height)
{
    RViewDialog* dialog = nullptr;
    RenderView* window = nullptr;
    if (!DialogAndWindow(dialog, window))
        return;
    dialog->LockData();
    window->AddBucket(x, y, width, height);
    dialog->UnlockData();
}

void SetRenderStatusText(const HostString& text, int32_t value)
{
    if (RViewDialog* dialog = GetRenderViewDialog())
        dialog->OnStatus(HostToStdString(text), value);
}

void EndFinalFrame(const std::map<std::string, std::string>& renderInfo)
{
    RViewDialog* dialog = GetRenderViewDialog();
    if (!dialog)
        return;
    dialog->LockData();
    // The flag is tested before it is reset below: buckets are cleared only if a final render was
    // still marked as active.
    if (dialog->FinalRenderActive())
        if (RenderView* window = g_renderViewWindow)
            window->ClearBuckets();
    dialog->OnStatus(std::string(), 0);
    dialog->FinalRenderActive() = false;
    dialog->RenderInfo() = renderInfo;
    dialog->UnlockData();
    // The dialog and its window take the map on the main thread; the dialog is fetched there
    // again, as it may be gone by then.
    QueueMainThreadMessage(
        [](const BaseContainer&) {
            if (RViewDialog* shown = GetRenderViewDialog())
                shown->OnRenderInfo();
        },
        BaseContainer());
}

} // namespace RView

// --- the RenderViewHost operations of final renders, picks, notes and snapshots ---

bool RViewDialog::IsFinalRenderRunning()
{
    // The flag is atomic, so it can be read without LockData.
    return m_finalRenderActive.load();
}

void RViewDialog::AppendNotesTokens(std::vector<std::string>& tokens)
{
    for (const char* token : {"<exporttime>", "<rendertime>", "<frametime>", "<scenetime>", "<camera>", "<frame>",
                              "<scene>", "<rendersetting>", "<take>"})
        tokens.emplace_back(token);
    // Sorts the whole list, including tokens that the caller had put in before.
    std::sort(tokens.begin(), tokens.end());
}

void RViewDialog::SendSnapshotToHost(const float* pixels, int32_t width, int32_t height, int32_t pixelType)
{
    (void)pixelType;
    if (!pixels || width <= 0 || height <= 0)
        return;
    HostServices* host = kx::Host();
    HostBitmap* bitmap = kx::AllocBitmap();
    if (!bitmap || bitmap->Init(width, height, 96) != IMAGERESULT_OK) {
        kx::FreeBitmap(bitmap);
        return;
    }
    // The window's pixels are linear floats.
    bitmap->SetColorProfile(HostColorProfile::Linear());
    // A pixel has four floats, so at a width of 100 row 2 starts 2 * 100 * 4 = 800 floats in. The
    // size_t casts keep this product from overflowing 32 bits in large images.
    for (int32_t y = 0; y < height; ++y)
        bitmap->SetPixelRow(0, y, width, pixels + size_t(y) * size_t(width) * 4, kRgbaPixelBytes,
                            PIXELFORMAT_RGB_FLOAT, 0);
    // The map is copied under the lock and used afterwards, so the lock is not held while the
    // snapshot is passed on.
    LockData();
    const PathTokenMap renderInfo = m_renderInfo;
    UnlockData();
    SnapshotToPictureViewer(bitmap, host ? host->GetActiveDocument() : nullptr, renderInfo);
    kx::FreeBitmap(bitmap);
}

bool RViewDialog::LockRendererForPick(LWScene*& scene, LWCamera*& camera, int32_t x, int32_t y)
{
    // The window restricts the camera to the picked pixel itself.
    (void)x, (void)y;
    // Cleared before the first test, so a caller that is refused gets null pointers.
    scene = nullptr;
    camera = nullptr;
    if (m_finalRenderActive.load() || !IsIprRunning())
        return false;
    LWKX_ASSERT(!m_pickLocked);
    // The update is requested before the lock is taken; by the assertion below the renderer's
    // thread has to be idle at that point.
    RequestIprUpdate();
    RenderContext* context = m_miniRenderer ? m_miniRenderer->GetRenderContext() : nullptr;
    if (!context || IsRendererDisabled())
        return false;
    LWKX_ASSERT(!m_miniRenderer->IsThreadRunning());
    // A token of -1 means that the lock was not granted. Any other is kept in the member, because
    // UnlockRendererAfterPick has to hand it back.
    m_pickLockToken = LockRenderContext(&m_pickHolder, RENDERCONTEXT_UTILITY, nullptr);
    if (m_pickLockToken == -1)
        return false;
    // The result true says that the lock is held, not that there is a scene: without a translated
    // scene both outputs stay null.
    Scene* translated = context->GetScene();
    scene = translated ? translated->coreScene : nullptr;
    camera = translated ? translated->camera.GetCoreCamera() : nullptr;
    LW_Log(LW_LOG_DEBUGVERBOSE, "%s", "RView: Locked Renderer");
    m_pickLocked = true;
    return true;
}

bool RViewDialog::RenderPickFrame(LWScene* scene, LWCamera* camera)
{
    // Valid only between a successful LockRendererForPick and its unlock; a call outside of that
    // is reported and refused.
    if (!m_pickLocked || !IsRenderContextLocked()) {
        ReportAssertion(__FILE__, __LINE__);
        return false;
    }
    RenderContext* context = m_miniRenderer ? m_miniRenderer->GetRenderContext() : nullptr;
    if (!context)
        return false;
    // An abort left over from earlier would make the last test count this frame as failed.
    m_miniRenderer->ClearAborted();
    LW_Log(LW_LOG_DEBUGVERBOSE, "%s", "RView: RenderScene");
    if (!RenderWithCore(*context, scene, camera))
        return false;
    return !m_miniRenderer->IsAborted();
}

void RViewDialog::UnlockRendererAfterPick()
{
    if (m_finalRenderActive.load() || !IsIprRunning())
        return;
    LWKX_ASSERT(m_pickLocked && IsRenderContextLocked());
    UnlockRenderContext(m_pickLockToken);
    // Back to the idle values, which the assertion in the next LockRendererForPick expects.
    m_pickLockToken = -1;
    m_pickLocked = false;
    LW_Log(LW_LOG_DEBUGVERBOSE, "%s", "RView: Unlocked Renderer");
    RegionChanged();
}

void RViewPickHolder::Stop()
{
    // The pick holds the render context exclusively and cannot be stopped.
    LWKX_ASSERT(false);
}
