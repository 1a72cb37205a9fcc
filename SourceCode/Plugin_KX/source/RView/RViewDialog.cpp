// The RenderView dialog: the asynchronous host dialog whose user area holds the RenderView window,
// the window's host interface, and the commands that open the dialog and drive its IPR.
#include "RView/RViewDialog.h"

#include <kx/render.h>
#include <lw/lwoptions.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>

#include "AOVRecord.h"
#include "ObjectTracker.h"
#include "CameraProjection.h"
#include "PostEffectParams.h"
#include "PostEffectsVideoPost.h"
#include "PostEffectState.h"
#include "RenderContext.h"
#include "Scene.h"
#include "SceneMaterial.h"
#include "SceneMeshBase.h"
#include "Tags/Tags.h"
#include "base/ObjectQueries.h"
#include "ColorSettings.h"
#include "OCIOConfigCache.h"
#include "Preferences.h"
#include "RView/RView.h"
#include "RView/RViewQt.h"
#include "RenderView/RenderView.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>
#include <memory>
#include <thread>

// Shows the renderer's output in a Qt window embedded in a host dialog, and runs both interactive
// sessions and final renders into it. A frame starts as settings read from the document, is
// recorded by SetFrame, and is begun in the window when the main thread lays the user area out and
// reaches Attach. Render threads then write blocks and buckets under the data lock, while work for
// the window's layout travels to the main thread as posted events. Post-effect values move both
// ways: the document's are pushed to the window, and edits made there are marked and written back
// on a later push. The window is a global that outlives the dialog, so it is parked and unhooked
// before its host widget or the dialog goes away.
RViewDialog* g_renderViewDialog = nullptr;

namespace {

constexpr Int32 kCmdFeedback = 1036756;
constexpr Int32 kResAskStopRender = 11618;
// The host's message that its interface theme changed.
constexpr Int32 kCoreMsgThemeChanged = 200000010;
// Bounds the window size before GetRenderRegion turns it into unsigned numbers: a side of -1
// becomes 0 and one of 70000 becomes 65536.
constexpr int32_t kMaxRegionSide = 65536;
// The colour-grading video post's button that opens its looks editor.
constexpr Int32 kLooksEditorButton = 10000;

// The smallest AOV list a frame can have. RefreshListenersFlag starts the declared list from it,
// which is why AddLayer can accept a declared "Beauty" without adding it again. The pixel type 1
// is the value DeclaredPixelType gives a main or beauty AOV without a special data format.
std::vector<RenderViewAOV> BeautyOnly()
{
    RenderViewAOV beauty;
    beauty.name = "Beauty";
    beauty.pixelType = 1;
    return {beauty};
}

// The frame's description; a block's data pointer is not part of it.
bool SameAovs(const std::vector<RenderViewAOV>& a, const std::vector<RenderViewAOV>& b)
{
    // The form with both end iterators also compares the lengths, so a shorter list makes the two
    // unequal instead of being read past its end. The order counts too, which is why ResizeOutput
    // sorts the declared list before it compares.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RenderViewAOV& x, const RenderViewAOV& y) {
        return x.name == y.name && x.noisyName == y.noisyName && x.pixelType == y.pixelType &&
               x.hidden == y.hidden && x.treatAsBeauty == y.treatAsBeauty && x.distances == y.distances &&
               x.tagName == y.tagName;
    });
}

// The document the dialog works on: the host's active one.
HostDocument* DialogDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

void CallHostCommand(Int32 id)
{
    if (HostServices* host = kx::Host())
        host->CallCommand(id, 0);
}

// The value comes back on the main thread in CoreMessage as RVIEW_EVENT, so a caller can ask for
// layout or a settings read without doing that work inside its own call.
void PostDialogEvent(Int64 value)
{
    if (HostUiServices* ui = kx::Ui())
        ui->SpecialEventAdd(RVIEW_EVENT, value);
}

// Asks the host to lay the user area out again (initialise, then size it), which attaches the
// window and begins its frame; a host without the request gets the same steps from the dialog.
void LayOutUserArea(RViewDialog& dialog)
{
    // The steps below serve as a fallback for an open dialog whose host did not take the request.
    // Init marks the frame as pending and attaches a shown area; Sized then follows with the place
    // and size.
    if (dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA, 0) || !dialog.IsOpen())
        return;
    RViewUserArea& area = dialog.GetUserArea();
    area.Init();
    area.Sized(area.GetWidth(), area.GetHeight());
}

} // namespace

// --- spin lock of the dialog's data and status ---

void RViewSpinLock(std::atomic<int32_t>& word)
{
    // The word is 0 when free and 1 when held, and it does not record its owner: a thread that
    // takes it twice waits for itself forever. Keep the work done while holding it short, since
    // the others burn processor time or yield in a loop meanwhile.
    int spins = 0;
    for (;;) {
        // This has to be set again on each pass. A failed exchange stores the value it saw into
        // expected; left at 1, the next exchange would match a held lock and let a second holder
        // in.
        int32_t expected = 0;
        if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire))
            return;
        // A holder on another core lets go soon; one preempted on this core needs the processor.
        if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

// One attempt without waiting. The strong exchange is used because the weak form may fail on a
// free word, which a loop absorbs but a single try would report as busy.
bool RViewTrySpinLock(std::atomic<int32_t>& word)
{
    int32_t expected = 0;
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

// The release order pairs with the acquire in both lock functions, so the next holder sees what
// was written under the lock. Nothing checks who calls it, so call it only after a successful
// take.
void RViewSpinUnlock(std::atomic<int32_t>& word)
{
    word.store(0, std::memory_order_release);
}

// --- the user area ---

RViewUserArea::RViewUserArea(RViewDialog* dialog) : m_frameAovs(BeautyOnly()), m_dialog(dialog) {}

// The window's state is saved while it is still attached, then Detach moves it out of the host
// widget. Detach returns early when no window exists, and the delete after it covers a host widget
// left over in that case; otherwise the pointer is already null.
RViewUserArea::~RViewUserArea()
{
    // Without a Qt application the widgets are already gone with it.
    if (!QCoreApplication::instance())
        return;
    SaveRenderViewState();
    Detach();
    delete m_hostWidget;
    m_hostWidget = nullptr;
}

bool RViewUserArea::Init()
{
    // Without this mark Attach would return at once for an unchanged native window, and a repeated
    // layout would not begin the frame again.
    m_framePending = true;
    // The dialog's opening pushed its values before the first window existed.
    if (!g_renderViewWindow &&
        CreateRenderViewWindow(m_dialog, ComputeRenderViewUiScale(GetNativeWindow()), m_renderCamera, nullptr) &&
        m_dialog)
        m_dialog->PushPostEffects();
    if (m_shown)
        Attach();
    return true;
}

// The small least size leaves the host free to shrink the area. The window's own minimum does not
// count here, because the host widget's layout has no size constraint.
bool RViewUserArea::GetMinSize(Int32& width, Int32& height)
{
    width = 10;
    height = 10;
    return true;
}

// Follows the host's area and does nothing while the dialog is hidden. Size and position are both
// compared, so a pure move is noticed; m_forceGeometry overrides the comparison after the dialog
// was shown again. With unchanged geometry a pending frame is not begun here, that is left to
// Init.
void RViewUserArea::Sized(Int32 width, Int32 height)
{
    if (!m_shown)
        return;
    Int32 x = 0, y = 0;
    GetPosition(x, y);
    if (width == m_areaWidth && height == m_areaHeight && x == m_areaX && y == m_areaY && !m_forceGeometry)
        return;
    Attach();
    m_areaWidth = width;
    m_areaHeight = height;
    m_areaX = x;
    m_areaY = y;
    PlaceHostWidget();
    m_forceGeometry = false;
}

// A shown area is covered by the Qt window, so a draw request is used to catch up with the host's
// layout. Sized reads the position itself, which also catches a move for which the size stayed the
// same.
void RViewUserArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    if (m_shown)
        Sized(GetWidth(), GetHeight());
    else
        HostUserArea::DrawMsg(x1, y1, x2, y2);
}

Int32 RViewUserArea::Message(const BaseContainer& msg, BaseContainer& result)
{
    if (msg.GetId() == DLGMSG_CURSORINFO)
        SetMousePointer(MOUSEPOINTER_NORMAL);
    return HostUserArea::Message(msg, result);
}

// Only records the frame; the window learns of it when Attach calls BeginFrame. The values are
// shared with render threads, so Start and ReadRenderSettings call this with the data lock held.
// An identical frame leaves the pending flag as it was, so nothing is begun again on its account.
void RViewUserArea::SetFrame(const std::vector<RenderViewAOV>& aovs, int32_t width, int32_t height,
                             int32_t bucketSize, float pixelAspect, bool keepScale)
{
    if (SameAovs(aovs, m_frameAovs) && width == m_frameWidth && height == m_frameHeight &&
        bucketSize == m_bucketSize && pixelAspect == m_pixelAspect && keepScale == m_keepScale)
        return;
    // Tells BeginFrame whether the image's dimensions or pixel aspect differ. Bucket size and AOVs
    // are left out: going from 128 to 64 buckets at 800 by 600 marks the frame as pending but not
    // as resized.
    m_sizeChanged = width != m_frameWidth || height != m_frameHeight || pixelAspect != m_pixelAspect;
    // A caller may pass the area's own list; copying it onto itself is then skipped.
    if (&aovs != &m_frameAovs)
        m_frameAovs = aovs;
    m_frameWidth = width;
    m_frameHeight = height;
    m_bucketSize = bucketSize;
    m_pixelAspect = pixelAspect;
    m_framePending = true;
    m_keepScale = keepScale;
}

void RViewUserArea::PlaceHostWidget()
{
    if (!m_hostWidget)
        return;
    double ratio = GetPixelRatio();
    if (ratio <= 0.0)
        ratio = 1.0;
    // The host's units are scaled to pixels one by one, with halves rounded away from zero. With a
    // ratio of 1.5, x = 101 gives 151.5 and becomes 152, and a width of 333 gives 499.5 and
    // becomes 500.
    m_hostWidget->setGeometry(int(std::lround(m_areaX * ratio)), int(std::lround(m_areaY * ratio)),
                              int(std::lround(m_areaWidth * ratio)), int(std::lround(m_areaHeight * ratio)));
}

// Puts the shared window into a host widget made for the current native window and begins the
// recorded frame. It leaves early without a native window, window or container, or when the parent
// is the same and no frame is pending. A changed parent rebuilds the host widget; otherwise it is
// kept and just the frame is begun. EndFrame comes before BeginFrame, outside the lock, for the
// reason given at its call.
void RViewUserArea::Attach()
{
    void* native = GetNativeWindow();
    RenderView* window = g_renderViewWindow;
    if (!native || !window || !g_renderViewContainer)
        return;
    if (native == m_parentWindow && m_hostWidget && !m_framePending)
        return;

    bool created = false;
    if (!m_hostWidget || m_parentWindow != native) {
        // The old host widget must give the window up first: Qt deletes a widget's children along
        // with it, so deleting the widget with the window still inside would destroy the window
        // too.
        Detach();
        // On Linux the host widget is a top-level window at the user area's place; layered
        // windows are a Windows matter, so the flag is read and no window flag follows from it.
        (void)RViewLayeredWindows();
        m_hostWidget = new QWidget(nullptr, Qt::WindowFlags());
        auto* layout = new QVBoxLayout(m_hostWidget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The host's area sets the size: the window's least size (a long status message widens
        // it) must not push the container past the area.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        if (QLayout* parked = g_renderViewContainer->layout())
            parked->removeWidget(window);
        layout->addWidget(window);
        created = true;
    }

    // Recorded before events are processed. Should one of them lead back into Attach, it finds a
    // host widget with the matching parent and does not build a second one.
    m_parentWindow = native;
    QCoreApplication::processEvents();
    m_hostWidget->show();
    PlaceHostWidget();

    // EndFrame delivers the window's posted events, which may call into the host: not under the lock.
    window->EndFrame();
    // BeginFrame rebuilds the window's AOV index and buffer list, which every block write of a
    // final render reads under the data lock: a re-attach while one runs (the dialog hidden and
    // shown) must not change them under its threads. The frame values are the render threads'
    // too. Once begun the size counts as unchanged, so that beginning the same frame again
    // keeps the blocks already written.
    LockData();
    // The window takes the reciprocal of the pixel aspect: 2.0 becomes 0.5. A value within float
    // epsilon of zero would make the division useless or infinite and counts as 1.
    const float aspect = std::fabs(m_pixelAspect) <= 1.1920929e-7f ? 1.0f : 1.0f / m_pixelAspect;
    window->BeginFrame(m_frameAovs, m_frameWidth, m_frameHeight, m_bucketSize, m_sizeChanged, m_keepScale, aspect);
    m_sizeChanged = false;
    m_framePending = false;
    UnlockData();
    window->show();

    if (created)
        Redraw();
}

// Moves the window out of the host widget and back into its parking container, then deletes the
// host widget. It does nothing when either is absent, so it can be called repeatedly. The window
// is hidden and its frame ended before it changes parents.
void RViewUserArea::Detach()
{
    RenderView* window = g_renderViewWindow;
    if (!window || !m_hostWidget)
        return;
    window->hide();
    window->EndFrame();
    if (QLayout* layout = m_hostWidget->layout())
        layout->removeWidget(window);
    // Taking a widget out of a layout does not change its parent in Qt, so the window needs a new
    // one here before the host widget is deleted. Adding it to the container's layout gives it
    // that parent; without a layout or a container it is set directly.
    if (g_renderViewContainer) {
        if (QLayout* parked = g_renderViewContainer->layout())
            parked->addWidget(window);
        else
            window->setParent(g_renderViewContainer);
    } else {
        window->setParent(nullptr);
    }
    delete m_hostWidget;
    m_hostWidget = nullptr;
    m_parentWindow = nullptr;
}

// --- the dialog ---

RViewDialog::RViewDialog()
    : IprSession(kRViewSessionIndex), m_userArea(this), m_shownAovs(BeautyOnly()),
      m_frameBegin(std::make_unique<HostCondition>())
{
    // There is meant to be one dialog at a time. The global names the latest one, and the
    // destructor clears it only if it still points to the object being destroyed.
    if (g_renderViewDialog)
        LWKX_ASSERT(false);
    g_renderViewDialog = this;
}

// The order matters. The final render ends first, because its thread may be waiting on
// m_frameBegin, which is freed right after, and because Stop refuses to act while a final render
// runs. The session is stopped and released before the data its blocks use is cleared, and the
// window's pointer to this host goes last.
RViewDialog::~RViewDialog()
{
    // A render into the window must not outlive the dialog (a quitting host may free this before
    // the render command).
    EndFinalRender();
    m_frameBegin.reset();
    Stop();
    IprSession::Release();
    m_looksData.clear();
    m_shownAovs.clear();
    m_declaredAovs.clear();
    m_statusText.clear();
    if (m_statusLock.load() != 0)
        kx::Print(std::string("Assertion failed: The CoreLock is still set while being destructed."), CONSOLE_ERROR);
    // The window outlives the dialog until the module ends: it must not call back into this.
    if (g_renderViewWindow && g_renderViewWindow->GetHost() == static_cast<RenderViewHost*>(this))
        g_renderViewWindow->SetHost(nullptr);
    if (g_renderViewDialog != this)
        LWKX_ASSERT(false);
    else
        g_renderViewDialog = nullptr;
}

bool RViewDialog::CreateLayout()
{
    ApplyRenderViewStyleSheet();
    SetTitle(HostString("Lorvane RenderView"));
    MenuFlushAll();
    MenuFinished();
    AddUserArea(RVIEW_GADGET_AREA, m_userArea);
    InitValues();
    return true;
}

// Runs once per opening: m_initialised makes a repeated call return at once, and Release clears it
// so that the next opening prepares the session again.
bool RViewDialog::InitValues()
{
    if (m_initialised)
        return true;
    Prepare();
    // The session follows the host's document-set events; one opened before any shows the
    // active document.
    if (!GetDocument())
        SetDocument(DialogDocument());
    m_lastChangeId = -1;
    m_finalRenderActive = false;
    m_pickLocked = false;
    ReadRenderSettings(GetDocument(), false);
    // The timer drives the status line: Timer copies the text that render threads left in
    // m_statusText to the window. DestroyWindow turns it off with 0.
    SetTimer(200);
    // The interactive render starts by itself at most once per opening, and only if the preference
    // asks for it. Release arms the flag again.
    if (m_autoStartPending && GetPrefBool(PREF_RVIEW_AUTOSTART_IPR, false)) {
        StartIpr();
        m_autoStartPending = false;
    }
    m_initialised = true;
    m_looksData.clear();
    m_looksStrength = 1.0;
    m_frameNumber = 0;
    m_looksBuffer = PixelBuffer();
    return true;
}

// Handles the host's broadcasts and the dialog's own posted events. The cases only note that an
// update is due; it runs after the switch, once a disabled renderer has been stopped. A document
// change updates a running session, while a layout event asks for the update whether or not one
// runs.
bool RViewDialog::CoreMessage(Int32 id, const BaseContainer& msg)
{
    bool changeSeen = false;
    bool updateRequested = false;
    switch (id) {
    case COREMSG_DOCUMENTCHANGED:
    case COREMSG_DOCUMENTCHANGED_CODE:
        if (CheckCoreMessage(msg, &m_lastChangeId)) {
            PushPostEffects();
            changeSeen = true;
        }
        break;
    case RVIEW_EVENT: {
        const Int64 value = msg.GetInt64(COREMSG_EVENTVALUE);
        // Kind 0 lays the area out and is posted when the dialog appears or the frame settings
        // change. Kind 1 begins a final render's frame and carries that frame's serial. Kind 2
        // reads the settings again after the window changed size.
        switch (RViewEventKind(value)) {
        case 0:
            LayOutUserArea(*this);
            updateRequested = true;
            break;
        case 1: OnFrameBeginEvent(value); break;
        case 2: ReadRenderSettings(GetDocument(), true); break;
        default: break;
        }
        break;
    }
    case kCoreMsgThemeChanged: ApplyRenderViewStyleSheet(); break;
    case COREMSG_TIMECHANGED: PushPostEffects(); break;
    default: break;
    }
    if (IsRunning() && IsRendererDisabled())
        Stop();
    if ((changeSeen && IsRunning()) || updateRequested)
        Update(false, false);
    return HostAsyncDialog::CoreMessage(id, msg);
}

// The layout comes before the signal, so a waiting render thread goes on only after the main
// thread has had its chance to begin the frame in the window. If frame 3 timed out and frame 4 is
// waiting, the late event with serial 3 still lays the area out but wakes nobody.
void RViewDialog::OnFrameBeginEvent(Int64 value)
{
    LayOutUserArea(*this);
    // An answer for a frame that already timed out must not start the next one.
    if (RViewEventSerial(value) == m_frameSerial.load())
        m_frameBegin->Set();
}

bool RViewDialog::Command(Int32 gadgetId, const BaseContainer& msg)
{
    (void)gadgetId, (void)msg;
    return false;
}

// Returning true keeps the dialog open. A running final render needs the user's consent, and if
// there is no host to ask the question, closing is refused as well. With consent, or without a
// final render, whatever runs is stopped and the dialog may close.
bool RViewDialog::AskClose()
{
    if (IsFinalRenderRunning()) {
        HostServices* host = kx::Host();
        if (!host || !host->QuestionDialog(GetResourceText(kResAskStopRender)))
            return true;
    }
    StopRender();
    return false;
}

// Copies the status under the lock and hands it to the window after letting go, so a render thread
// reporting progress does not wait for a widget. A tick that finds the lock busy is skipped and
// the next one shows the newer text.
void RViewDialog::Timer(const BaseContainer& msg)
{
    (void)msg;
    RenderView* window = g_renderViewWindow;
    if (!window || !RViewTrySpinLock(m_statusLock))
        return;
    const std::string text = m_statusText;
    const int32_t value = m_statusValue;
    RViewSpinUnlock(m_statusLock);
    window->SetStatus(text, value);
}

// The timer goes first so that no tick runs during the teardown. Release then ends the session and
// arms the next opening, and Detach saves the window from being destroyed with the host's dialog.
void RViewDialog::DestroyWindow()
{
    SetTimer(0);
    Release();
    m_userArea.Detach();
}

Int32 RViewDialog::Message(const BaseContainer& msg, BaseContainer& result)
{
    RViewUserArea& area = m_userArea;
    switch (msg.GetId()) {
    case DLGMSG_VISIBLE:
        // Repeated messages are ignored through m_shown. The geometry is forced because the cached
        // numbers may equal the new ones although the host widget has to be built and placed anew.
        // The layout is posted rather than run inside the host's message.
        if (!area.m_shown) {
            area.m_shown = true;
            area.m_forceGeometry = true;
            area.m_framePending = true;
            PostDialogEvent(RViewEventValue(0));
        }
        break;
    case DLGMSG_HIDDEN:
        if (area.m_shown) {
            area.Detach();
            area.m_framePending = true;
            // Cleared before the layout request: Init and Sized test this flag, and with it still
            // set they would attach the window again right after Detach.
            area.m_shown = false;
            LayOutUserArea(*this);
        }
        break;
    case DLGMSG_FOCUS:
        // The host gives the focus to its own dialog; it is passed on here so that keys reach the
        // Qt window.
        if (area.m_shown && area.m_hostWidget && g_renderViewWindow) {
            area.m_hostWidget->activateWindow();
            g_renderViewWindow->setFocus(Qt::OtherFocusReason);
        }
        break;
    default: break;
    }
    return HostAsyncDialog::Message(msg, result);
}

// --- the IPR session ---

void RViewDialog::OnStatus(const std::string& text, int32_t value)
{
    // The status is only ever tried: an update that finds it busy is dropped.
    if (!RViewTrySpinLock(m_statusLock))
        return;
    m_statusText = text;
    m_statusValue = value;
    RViewSpinUnlock(m_statusLock);
}

// The base class gets the values as they are. For the window a null text becomes empty, and the
// value loses its fraction: 99.9 is shown as 99.
void RViewDialog::OnStatus(const char* text, float value)
{
    IprSession::OnStatus(text, value);
    OnStatus(std::string(text ? text : ""), int32_t(value));
}

// A busy lock returns false and leaves both outputs untouched, so a caller can keep what it had
// and ask again later.
bool RViewDialog::GetStatus(std::string& text, int32_t& value)
{
    if (!RViewTrySpinLock(m_statusLock))
        return false;
    text = m_statusText;
    value = m_statusValue;
    RViewSpinUnlock(m_statusLock);
    return true;
}

// Starts the interactive render and returns false if one or a final render already runs. The size,
// AOVs and frame are settled and the area laid out before the session starts, so its first blocks
// meet a frame that was already set. If the session then fails to start, the new frame stays in
// the window.
bool RViewDialog::Start()
{
    if (IsFinalRenderRunning() || IsRunning())
        return false;
    // The frame values are written under the data lock (a final render's frame begin among them).
    LockData();
    int32_t width = m_userArea.m_frameWidth, height = m_userArea.m_frameHeight;
    int32_t bucketSize = m_userArea.m_bucketSize;
    float pixelAspect = m_userArea.m_pixelAspect;
    UnlockData();
    if (HostDocument* doc = GetDocument()) {
        int32_t renderW = width, renderH = height;
        ReadRenderSize(doc, renderW, renderH, bucketSize, pixelAspect);
        // The document's render size is the starting value and stands when there is no window to
        // compute another frame size.
        width = renderW;
        height = renderH;
        if (g_renderViewWindow)
            g_renderViewWindow->ComputeFrameSize(width, height, renderW, renderH);
        AOVChannelState state;
        SyncDocument(doc, width, height, state);
        m_aovState = state;
    } else {
        LockData();
        m_shownAovs = BeautyOnly();
        UnlockData();
    }
    LockData();
    m_userArea.SetFrame(m_shownAovs, width, height, bucketSize, pixelAspect, true);
    UnlockData();
    LayOutUserArea(*this);
    if (!IprSession::Start())
        return false;
    OnStatus(std::string(), 0);
    // This comes after the start because SetCurrentCamera returns without effect unless the
    // session is running. The id -1 makes it choose the camera by name.
    if (GetPrefBool(PREF_RVIEW_IPR_RENDER_CAMERA, false))
        SetCurrentCamera(CameraEntry{kIprRenderCameraName, -1});
    return true;
}

// Ends the interactive render only. It returns false while a final render runs, even if a session
// does too, so code that needs the session gone must stop it before a final render starts or after
// it has ended.
bool RViewDialog::Stop()
{
    if (IsFinalRenderRunning() || !IsRunning())
        return false;
    if (!IprSession::Stop())
        return false;
    OnStatus(std::string(), 0);
    return true;
}

// Besides ending the session, this sets the dialog up for its next opening: InitValues will run in
// full and may start the interactive render by itself again.
void RViewDialog::Release()
{
    Stop();
    IprSession::Release();
    m_autoStartPending = true;
    m_initialised = false;
}

// The camera list follows the session's update, so it reflects what the update found. An attempt
// with tryOnly leaves the list alone to stay cheap.
bool RViewDialog::Update(bool force, bool tryOnly)
{
    const bool needed = IprSession::Update(force, tryOnly);
    if (!tryOnly && g_renderViewWindow)
        PushCameraList();
    return needed;
}

void RViewDialog::PushCameraList()
{
    std::vector<std::string> names;
    // When the names cannot be had, the window keeps the list it shows instead of getting an empty
    // one.
    if (!g_renderViewWindow || !GetCameraNames(names))
        return;
    std::vector<CameraEntry> cameras;
    cameras.reserve(names.size());
    for (const std::string& name : names)
        cameras.push_back(CameraEntry{name, -1});
    g_renderViewWindow->SetCameraList(cameras, true);
}

bool RViewDialog::PrepareMiniRenderer()
{
    MiniRenderer* mini = GetMiniRenderer();
    HostDocument* doc = GetDocument();
    // The window shows linear pixels through its own display transform.
    const HostColorProfile* profile = kx::GetLinearColorProfile();
    if (!mini || !doc || !profile)
        return false;
    return mini->CheckSettingsChanged(doc, profile, IsRunning() && !IsFinalRenderRunning());
}

void RViewDialog::OnFrameBeginHook()
{
    if (RenderView* window = g_renderViewWindow)
        window->ClearBuckets();
}

// Opens the declaration of a new AOV list and leaves the data lock held. AddLayer then fills
// m_declaredAovs without taking the lock itself, and ResizeOutput compares the result with the
// shown list and lets go. A way out between the two that misses ResizeOutput would leave the lock
// held and bring the render threads to a stop.
void RViewDialog::RefreshListenersFlag()
{
    // Released by ResizeOutput: the declarations between the two fill the declared list.
    LockData();
    IprSession::RefreshListenersFlag();
    m_declaredAovs = BeautyOnly();
}

namespace {

// The window's pixel type for a declared AOV's data format.
int32_t DeclaredPixelType(const AOVRecord& record)
{
    // The data format decides first, so a beauty AOV with an RGB format gets 3, not 1. Only for
    // the remaining formats does the AOV's type matter: 1 for main and beauty, 2 for the others.
    switch (record.GetEffectiveDataType(true)) {
    case AOV_DATA_RGB: return 3;
    case AOV_DATA_POINT: return 4;
    case AOV_DATA_SCALAR: return 5;
    default: return record.type == AOV_TYPE_MAIN || record.type == AOV_TYPE_BEAUTY ? 1 : 2;
    }
}

} // namespace

// Adds a layer to the declared list once the session has accepted it. A second AOV of the same
// name is logged and dropped from the window's list, but the call still returns true because the
// session's own layer was added.
bool RViewDialog::AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                           void* error)
{
    if (!IprSession::AddLayer(record, name, hostChannelType, layerIndex, error))
        return false;
    const std::string aovName = HostToStdString(name);
    // The first entry is always Beauty.
    if (aovName == "Beauty")
        return true;
    for (const RenderViewAOV& aov : m_declaredAovs)
        if (aov.name == aovName) {
            LW_Log(LW_LOG_WARNING, "AOV: AOV '%s' already exists.", aovName.c_str());
            return true;
        }
    RenderViewAOV aov;
    aov.name = aovName;
    aov.pixelType = DeclaredPixelType(record);
    aov.distances = HoldsDistances(record);
    // Links a noisy AOV to its clean partner: "Diffuse_Noisy" is cut at position 7, and an entry
    // "Diffuse" declared earlier gets it as noisyName. The search starts at 1 so that a name
    // beginning with the suffix does not yield an empty base. A partner that already has a noisy
    // name keeps it.
    const size_t noisy = aovName.find("_Noisy", 1);
    if (noisy != std::string::npos) {
        const std::string base = aovName.substr(0, noisy);
        for (RenderViewAOV& other : m_declaredAovs)
            if (other.name == base && other.noisyName.empty())
                other.noisyName = aovName;
    }
    m_declaredAovs.push_back(aov);
    return true;
}

bool RViewDialog::ResizeOutput(Int32 width, Int32 height)
{
    IprSession::ResizeOutput(width, height);
    // Beauty stays first and the rest is sorted by name, so declaring the same AOVs in another
    // order does not look like a change and restart the frame.
    if (m_declaredAovs.size() > 1)
        std::stable_sort(m_declaredAovs.begin() + 1, m_declaredAovs.end(),
                         [](const RenderViewAOV& a, const RenderViewAOV& b) { return a.name < b.name; });
    bool result = false;
    if (!SameAovs(m_declaredAovs, m_shownAovs)) {
        m_shownAovs = m_declaredAovs;
        result = true;
    }
    // Layer 0 collects the plain beauty blocks and layer 1 takes the graded copy. Negative sides
    // become 0, since the unsigned conversion would otherwise turn them into huge ones.
    m_looksBuffer.Resize(2, uint32_t(std::max<Int32>(width, 0)), uint32_t(std::max<Int32>(height, 0)), false);
    UnlockData();
    return result;
}

// The caller holds the data lock, which guards the looks, their buffer and the window's block
// writes. With looks active, a beauty block is not written by itself: the whole frame is graded
// again and written, so one 64 by 64 bucket in a 1920 by 1080 frame costs a pass over 2,073,600
// pixels. Without the library, without two layers, or when the block does not go into the buffer,
// the plain block is written instead.
void RViewWriteBlockLocked(RViewDialog& dialog, RenderView& window, const RenderViewAOV& record, int32_t x, int32_t y,
                           int32_t width, int32_t height, int32_t stride)
{
    if (record.name == "Beauty" && !dialog.m_looksData.empty() && dialog.m_looksStrength > 0.0) {
        HostServices* host = kx::Host();
        auto* looks = host ? static_cast<HostLooksLibrary*>(host->LookupLibrary(LIBRARY_LOOKS, sizeof(HostLooksLibrary)))
                           : nullptr;
        PixelBuffer& buffer = dialog.m_looksBuffer;
        // The looks grade the whole frame: the block joins layer 0, layer 1 is graded from it.
        if (record.pixelType != 1 && record.pixelType != 2)
            LWKX_ASSERT(false);
        if (looks && looks->applyLooks && buffer.LayerCount() >= 2 &&
            buffer.WriteBlock(0, 4, uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height), uint32_t(stride),
                              record.data)) {
            const size_t count = size_t(buffer.Width()) * size_t(buffer.Height());
            LWVector4* graded = buffer.GetLayer(1);
            std::copy(buffer.GetLayer(0), buffer.GetLayer(0) + count, graded);
            looks->applyLooks(dialog.m_looksData, Int32(buffer.Width()), Int32(buffer.Height()),
                              reinterpret_cast<float*>(graded), Int64(count), dialog.m_frameNumber,
                              dialog.m_looksStrength);
            // A copy only here: a plain block is written as it came, with no allocation per block.
            RenderViewAOV whole = record;
            whole.data = reinterpret_cast<const float*>(graded);
            // The graded data is a full frame without padding, so its width is also the stride;
            // the block's own stride no longer applies.
            const int32_t w = int32_t(buffer.Width());
            window.WriteAovBlock(whole, 0, 0, w, int32_t(buffer.Height()), w);
            return;
        }
    }
    window.WriteAovBlock(record, x, y, width, height, stride);
}

// Called with a finished block of pixels. The session gets the block in every case; the window
// gets it only if its AOV is in the shown list and the block has pixels. AOVs are matched by name.
void RViewDialog::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    LockData();
    IprSession::WriteBlock(record, name, block);
    RenderView* window = g_renderViewWindow;
    const std::string aovName = HostToStdString(name);
    const auto shown = std::find_if(m_shownAovs.begin(), m_shownAovs.end(),
                                    [&](const RenderViewAOV& aov) { return aov.name == aovName; });
    if (window && shown != m_shownAovs.end() && block.pixels) {
        // A copy takes the pixel pointer, so the shown list does not keep one to memory that
        // belongs to the block.
        RenderViewAOV aov = *shown;
        aov.data = block.pixels;
        RViewWriteBlockLocked(*this, *window, aov, int32_t(block.x), int32_t(block.y), int32_t(block.width),
                              int32_t(block.height), int32_t(block.rowLength));
    }
    UnlockData();
}

// The session's part runs before the data lock is taken; the lock covers just the window's bucket
// list. Without a window neither part runs.
void RViewDialog::DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y,
                             uint32_t width, uint32_t height)
{
    RenderView* window = g_renderViewWindow;
    if (!window)
        return;
    IprSession::DrawBucket(record, name, x, y, width, height);
    LockData();
    window->AddBucket(int32_t(x), int32_t(y), int32_t(width), int32_t(height));
    UnlockData();
}

// There are separate fallbacks. Without render settings the result is 800 by 600, buckets of 128
// and square pixels; settings that lack a width or height give 32 for it; a missing renderer video
// post affects the bucket size alone, which is then 128.
void RViewDialog::ReadRenderSize(HostDocument* doc, int32_t& width, int32_t& height, int32_t& bucketSize,
                                 float& pixelAspect)
{
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    const BaseContainer* data = rs ? rs->GetDataInstance() : nullptr;
    if (!data) {
        width = 800;
        height = 600;
        bucketSize = 128;
        pixelAspect = 1.0f;
        return;
    }
    width = data->GetInt32(RD_WIDTH, 32);
    height = data->GetInt32(RD_HEIGHT, 32);
    pixelAspect = float(data->GetFloat(RD_PIXEL_ASPECT, 1.0));
    const BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
    const BaseContainer* vpData = vp ? vp->GetDataInstance() : nullptr;
    bucketSize = vpData ? vpData->GetInt32(RS_RENDERVIEW_BUCKETS, 128) : 128;
}

// Synchronises the document at the window's size but sets the frame to the render size, and
// returns whether something changed. It is refused during a final render, whose frame it would
// replace. It also pushes the post effects, even when the frame stays as it is.
bool RViewDialog::ReadRenderSettings(HostDocument* doc, bool flag)
{
    (void)flag;
    if (IsFinalRenderRunning())
        return false;
    int32_t width = 800, height = 600, bucketSize = 128;
    float pixelAspect = 1.0f;
    ReadRenderSize(doc, width, height, bucketSize, pixelAspect);
    AOVChannelState state;
    bool result = SyncDocument(doc, m_windowWidth, m_windowHeight, state);

    bool setFrame = false;
    // The window's size is compared with the last synchronised one, and the render size with the
    // recorded frame. If the window grows from 800 to 900 while the document stays at 1920 by
    // 1080, SetFrame finds nothing new, yet the posted event still lays the area out and updates
    // the session.
    if (m_windowWidth != m_lastSyncWidth || m_windowHeight != m_lastSyncHeight || pixelAspect != m_lastPixelAspect) {
        m_lastSyncWidth = m_windowWidth;
        m_lastSyncHeight = m_windowHeight;
        m_lastPixelAspect = pixelAspect;
        setFrame = true;
    } else if (result || width != m_userArea.m_frameWidth || height != m_userArea.m_frameHeight ||
               bucketSize != m_userArea.m_bucketSize) {
        setFrame = true;
    }
    if (setFrame) {
        // The running render is interrupted before its frame description changes, so the change is
        // not made under a pass still in progress.
        Interrupt(true, false);
        m_aovState = state;
        LockData();
        m_userArea.SetFrame(m_shownAovs, width, height, bucketSize, pixelAspect, true);
        UnlockData();
        PostDialogEvent(RViewEventValue(0));
        result = true;
    }
    PushPostEffects();
    return result;
}

// Gives the session the size to render, taken from the window and not from the document, whose
// settings supply just the pixel aspect. Without a window there is no size and the result is
// false.
bool RViewDialog::GetRenderRegion(RenderSize& region)
{
    RenderView* window = g_renderViewWindow;
    if (!window)
        return false;
    const int32_t width = std::clamp(m_windowWidth, 0, kMaxRegionSide);
    const int32_t height = std::clamp(m_windowHeight, 0, kMaxRegionSide);
    region = RenderSize();
    region.outputWidth = region.renderWidth = uint32_t(width);
    region.outputHeight = region.renderHeight = uint32_t(height);
    region.regionWidth = uint32_t(width);
    region.regionHeight = uint32_t(height);
    region.pixelAspect = 1.0;
    if (window->IsRegionEnabled()) {
        int32_t left = 0, right = 0, top = 0, bottom = 0;
        window->GetRegion(left, right, top, bottom);
        region.regionX = uint32_t(std::max(left, 0));
        region.regionY = uint32_t(std::max(top, 0));
        // Right and bottom are the last column and row of the region, hence the plus one: left 10
        // and right 19 make 10 columns. Reversed borders give 0 instead of wrapping around as
        // unsigned numbers.
        region.regionWidth = uint32_t(std::max(right - left + 1, 0));
        region.regionHeight = uint32_t(std::max(bottom - top + 1, 0));
    }
    HostDocument* doc = GetDocument();
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    if (const BaseContainer* data = rs ? rs->GetDataInstance() : nullptr)
        region.pixelAspect = data->GetFloat(RD_PIXEL_ASPECT, 1.0);
    return true;
}

void RViewDialog::OnRenderInfo()
{
    LockData();
    // The map is copied under the lock and handed over after it, so render threads are not held up
    // while the window takes it in.
    const PathTokenMap info = RenderInfo();
    UnlockData();
    if (RenderView* window = g_renderViewWindow)
        window->SetRenderInfo(info);
}

void RViewDialog::PushPostEffects()
{
    HostDocument* doc = GetDocument();
    if (!doc)
        return;
    PushDisplayTransform(doc);
    PushHostPostEffects(doc);
}

void RViewDialog::PushDisplayTransform(HostDocument* doc)
{
    RenderView* window = g_renderViewWindow;
    if (!window)
        return;
    // Read and computed outside the data lock: a first LUT takes a while, and only the main
    // thread reads the window's LUT.
    TexturePathResolver resolver(doc, nullptr, nullptr, 4, nullptr);
    ColorSettings settings;
    settings.ReadFromDocument(doc, &resolver);
    // The LUT stays null unless config, display and view are all named, and the null is passed on,
    // so clearing one of them in the document also clears the window's old LUT.
    LWOCIOLUT* lut = nullptr;
    if (!settings.ocioConfigPath.empty() && !settings.display.empty() && !settings.view.empty())
        lut = GetOCIOLUT(settings.ocioConfigPath, HostToStdString(settings.renderingColorSpace), settings.display,
                         settings.view);
    window->SetOcioLut(lut);
}

namespace {

// The name a settings group shows for the element that supplies its values.
QString PostEffectSourceName(const HostElement* source)
{
    // An empty name covers the remaining cases: no source, a source of another type, or a camera
    // tag that sits on no object.
    if (!source)
        return QString();
    if (source->GetType() == ID_POSTEFFECTS_VIDEOPOST)
        return QStringLiteral("Global");
    if (source->GetType() == ID_CAMERA_TAG)
        if (const auto* tag = dynamic_cast<const HostTag*>(source))
            if (const HostObject* object = tag->GetObject())
                return QString::fromStdString(HostToStdString(object->GetName()));
    return QString();
}

QStringList ToQStringList(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list << QString::fromStdString(name);
    return list;
}

} // namespace

// Brings the document's post effects to the window. Everything shared is read and copied in one
// stretch under the data lock, and the window's setters run afterwards on the copies. Pending
// edits from the window are written back by PrepareView before the values are read, otherwise the
// document's older values would overwrite them.
void RViewDialog::PushHostPostEffects(HostDocument* doc)
{
    using S = PostEffectSources;
    LockData();
    // 1. The looks of an enabled colour-grading video post; a failed read ends the push.
    HostRenderSettings* active = doc->GetActiveRenderSettings();
    BaseVideoPost* grading = active ? FindVideoPost(active, ID_COLORGRADING_VIDEOPOST) : nullptr;
    if (grading && IsNodeEnabled(grading)) {
        HostServices* host = kx::Host();
        const auto* looks =
            host ? static_cast<const HostLooksLibrary*>(host->LookupLibrary(LIBRARY_LOOKS, sizeof(HostLooksLibrary)))
                 : nullptr;
        // Read into locals first, so a failure in either call leaves the previous looks and
        // strength as a matching pair.
        std::vector<UInt8> data;
        double strength = 0.0;
        if (!looks || !looks->readLooks || !looks->readStrength || !looks->readLooks(grading, data) ||
            !looks->readStrength(grading, strength)) {
            UnlockData();
            return;
        }
        m_looksData = std::move(data);
        m_looksStrength = strength;
    } else {
        m_looksData.clear();
    }

    // 2. The frame the looks grade.
    const HostTime time = doc->GetTime();
    // Time is a fraction, and the frame is fps times numerator divided by denominator, cut to a
    // whole number: at 25 fps a time of 10/30 gives 250 / 30 = 8.33, so frame 8. A zero
    // denominator gives frame 0.
    const double denominator = std::floor(double(time.den));
    m_frameNumber =
        denominator != 0.0 ? Int32(std::floor(double(doc->GetFps()) * double(time.num)) / denominator) : 0;

    // 3. The view: writes pending edits back and resolves the sources.
    BaseVideoPost* videoPost = nullptr;
    HostRenderSettings* renderData = nullptr;
    PostEffectSources sources;
    HostObject* camera = nullptr;
    double scale = 0.0;
    PrepareView(doc, videoPost, renderData, sources, camera, scale);

    // 4-5. The display camera's blocks from their sources and the denoise settings; the window
    // gets copies once the lock is let go (its setters refresh the image and redraw widgets).
    RenderView* window = g_renderViewWindow;
    struct Blocks {
        LWPhysicalCameraParams physical;
        LWBloomParams bloom;
        LWFlareParams flare;
        LWStreakParams streak;
        LWColorControlParams colorControls;
        LWLUTParams lut;
        LWDOFParams dof;
        LWTintaLooksParams looks;
    };
    std::unique_ptr<Blocks> shown;
    // ReadDOFParams takes the flags as bools and can change them, so they are copied from the
    // stored bytes here and written back after the call.
    bool derive[2] = {m_dofFlags[0] != 0, m_dofFlags[1] != 0};
    if (m_displayCamera && window) {
        LWCamera& c = *m_displayCamera;
        // The blocks are read straight into the display camera, which the edit callbacks compare
        // against later. A value that the window reports back unchanged is therefore not mistaken
        // for an edit.
        ReadPhysicalCameraParams(c.GetPhysicalCameraParams(), sources.Get(S::PhysicalCamera), m_colorConverter,
                                 camera ? GetCameraProjectionType(camera) : 0);
        ReadBloomParams(c.GetBloomParams(), sources.Get(S::Bloom), m_colorConverter);
        ReadFlareParams(c.GetFlareParams(), sources.Get(S::Flare), m_colorConverter);
        ReadStreakParams(c.GetStreakParams(), sources.Get(S::Streak));
        ReadColorControlParams(c.GetColorControlParams(), sources.Get(S::ColorControls));
        ReadLUTParams(c.GetLUTParams(), sources.Get(S::Lut));
        ReadDOFParams(c.GetDOFParams(), derive, sources.Get(S::DepthOfField));
        m_dofFlags[0] = derive[0] ? 1 : 0;
        m_dofFlags[1] = derive[1] ? 1 : 0;
        ReadTintaLooksParams(c.GetTintaLooksParams(), sources.Get(S::ColorGrading));
        shown.reset(new Blocks{c.GetPhysicalCameraParams(), c.GetBloomParams(), c.GetFlareParams(),
                               c.GetStreakParams(), c.GetColorControlParams(), c.GetLUTParams(), c.GetDOFParams(),
                               c.GetTintaLooksParams()});
    }
    const bool pushDenoise = videoPost && window;
    if (pushDenoise)
        ReadDenoiseSettingsFromVideoPost(m_displayMode, videoPost);
    // Copies for the setters below, because the members may change again as soon as the lock is
    // released.
    const DenoiseSettings denoise = m_displayMode;
    const ColorSettings color = m_colorSettings;
    float fieldOfView = 0.0f;
    const bool pushCamera = m_renderCamera && window;
    // A camera without samples has no field of view to read, and the window is then given 0.
    if (pushCamera && m_renderCamera->GetNumSamples() > 0)
        fieldOfView = m_renderCamera->GetSample(0).fieldOfView;
    UnlockData();

    if (shown) {
        window->SetPhysicalCameraParams(&shown->physical,
                                        PostEffectSourceName(sources.Get(S::PhysicalCamera)));
        window->SetBloomParams(&shown->bloom, PostEffectSourceName(sources.Get(S::Bloom)));
        window->SetFlareParams(&shown->flare, PostEffectSourceName(sources.Get(S::Flare)));
        window->SetStreakParams(&shown->streak, PostEffectSourceName(sources.Get(S::Streak)));
        window->SetOcioDisplaysAndViews(ToQStringList(color.displays), ToQStringList(color.views),
                                        QString::fromStdString(color.display), QString::fromStdString(color.view));
        window->SetOcioConfigInfo(LWString(color.ocioConfigPath.c_str()),
                                  LWString(HostToStdString(color.renderingColorSpace).c_str()));
        window->SetColorControlParams(&shown->colorControls,
                                      PostEffectSourceName(sources.Get(S::ColorControls)));
        window->SetLutParams(&shown->lut, PostEffectSourceName(sources.Get(S::Lut)));
        window->SetDofParams(&shown->dof, derive[0], derive[1],
                             PostEffectSourceName(sources.Get(S::DepthOfField)));
        window->SetTintaLooksParams(&shown->looks);
    }
    if (pushDenoise)
        window->SetDenoiseSettings(&denoise);
    if (pushCamera) {
        window->SetPostEffectScale(float(scale));
        window->SetDisplayCameraValue(fieldOfView);
    }
}

// --- RenderViewHost ---

void RViewDialog::RenderFrame()
{
    // The interactive render has to end before the command runs: once the final render has
    // started, Stop refuses to act.
    if (IsIprRunning() && !IsFinalRenderRunning())
        Stop();
    CallHostCommand(RVIEW_CMD_RENDER);
}

// Ends a final render even while its thread waits for the main thread to begin a frame. The main
// thread is busy here and cannot answer that wait, so without the signal the end would be held up
// until the wait timed out. m_ending is set first so that a woken thread finds it in place.
void RViewDialog::EndFinalRender()
{
    m_ending = true;
    if (m_frameBegin)
        m_frameBegin->Set();
    EndRenderViewRender();
}

void RViewDialog::StartIpr()
{
    Start();
}

void RViewDialog::StopRender()
{
    if (IsFinalRenderRunning())
        EndRenderViewRender();
    else if (IsIprRunning())
        Stop();
}

void RViewDialog::RegionChanged()
{
    if (IsRunning())
        Update(true, false);
}

// Interrupts the render and leaves a mark instead of updating at once, so several requests in a
// row collapse into one pending change.
void RViewDialog::RequestIprUpdate()
{
    if (!IsRunning())
        return;
    Interrupt(true, false);
    m_changed.store(true);
}

// A full restart, not an update: Start reads size, AOVs and document again and begins the frame
// anew.
void RViewDialog::RefreshIpr()
{
    if (!IsRunning())
        return;
    Stop();
    Start();
}

bool RViewDialog::IsIprRunning()
{
    return IsRunning();
}

namespace {

// The window's switches as the session's options: a changed copy handed to SetOptions.
template <class Change>
void ChangeOptions(IprSession& session, Change change)
{
    IprOptions options = session.GetOptions();
    change(options);
    session.SetOptions(options);
}

} // namespace

void RViewDialog::SetFreezeTessellation(bool on)
{
    if (IsRunning())
        ChangeOptions(*this, [on](IprOptions& o) { o.freezeTessellation = on ? 1 : 0; });
}

void RViewDialog::SetFreezeGeometry(bool on)
{
    if (IsRunning())
        ChangeOptions(*this, [on](IprOptions& o) { o.freezeGeometry = on ? 1 : 0; });
}

void RViewDialog::SetIprTextureReload(bool on)
{
    // The option is stored the other way round, as a switch that turns reloading off, so on
    // becomes 0. Unlike the freeze switches it can be set before a session runs.
    ChangeOptions(*this, [on](IprOptions& o) { o.textureReloadOff = on ? 0 : 1; });
}

void RViewDialog::SetVizMode(int32_t mode)
{
    if (!GetMiniRenderer())
        return;
    Interrupt(true, false);
    // Both flags are written together, so the modes exclude each other: 1 gives 1 and 0, 2 gives 0
    // and 1, and another value such as 0 turns both off.
    ChangeOptions(*this, [mode](IprOptions& o) {
        o.vizMode1 = mode == 1 ? 1 : 0;
        o.vizMode2 = mode == 2 ? 1 : 0;
    });
}

void RViewDialog::SetUndersampling(int32_t level)
{
    if (!GetMiniRenderer())
        return;
    Interrupt(true, false);
    ChangeOptions(*this, [level](IprOptions& o) {
        // Negative levels count as 0. A positive level also turns bucket mode off; going back to 0
        // does not turn it on again.
        o.undersampling = UInt32(std::max(level, 0));
        if (level > 0)
            o.bucketMode = 0;
    });
}

void RViewDialog::SetBucketRendering(bool on)
{
    if (IsRunning())
        IprSession::SetBucketRendering(on);
}

bool RViewDialog::IsFreezeTessellationOn()
{
    return IsRunning() && GetOptions().freezeTessellation != 0;
}

bool RViewDialog::IsFreezeGeometryOn()
{
    return IsRunning() && GetOptions().freezeGeometry != 0;
}

bool RViewDialog::IsBucketRendering()
{
    return IsRunning() && IprSession::IsBucketRendering();
}

bool RViewDialog::IsVizModeOn(int32_t mode)
{
    if (mode == 1)
        return GetOptions().vizMode1 != 0;
    if (mode == 2)
        return GetOptions().vizMode2 != 0;
    return false;
}

int32_t RViewDialog::GetUndersampling()
{
    return int32_t(GetOptions().undersampling);
}

bool RViewDialog::CanStopFinalRender()
{
    return true;
}

bool RViewDialog::IsIprActive()
{
    return IsIprRunning() && !IsFinalRenderRunning();
}

bool RViewDialog::IsIprRunningNoFinal()
{
    return IsIprRunning() && !IsFinalRenderRunning();
}

// Common path of the window's edits. The copy callback writes the new values into the display
// state and says whether they differed, which marks the group as edited. The host is asked to
// refresh only outside a drag: on a slider, the moves between begin and end just set the mark, and
// the end event posts one update. The update is posted after the data lock is released.
template <class Copy>
void RViewDialog::NotePostEffectEdit(IprEditGroup group, int32_t changeType, Copy copy)
{
    LockData();
    IprEditFlags& flags = m_editedFlags[group];
    if (changeType == RVCHANGE_DRAG_BEGIN)
        flags.dragging = 1;
    else if (changeType == RVCHANGE_DRAG_END)
        flags.dragging = 0;
    if (m_displayCamera && copy(*m_displayCamera))
        flags.edited = 1;
    const bool refresh = !flags.dragging && flags.edited;
    UnlockData();
    if (refresh)
        if (HostServices* host = kx::Host())
            host->PostUpdate();
}

namespace {

// Copies the window's block into the display camera's when they differ.
template <class Params>
bool CopyIfDifferent(Params& block, const Params& edited)
{
    // Equal values do not count, so a value the window merely repeats does not start another round
    // of write-back and refresh.
    if (block == edited)
        return false;
    block = edited;
    return true;
}

} // namespace

void RViewDialog::PhysicalCameraParamsChanged(const LWPhysicalCameraParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_PHYSICAL_CAMERA, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetPhysicalCameraParams(), *params); });
}

void RViewDialog::BloomParamsChanged(const LWBloomParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_BLOOM, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetBloomParams(), *params); });
}

void RViewDialog::StreakParamsChanged(const LWStreakParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_STREAK, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetStreakParams(), *params); });
}

void RViewDialog::FlareParamsChanged(const LWFlareParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_FLARE, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetFlareParams(), *params); });
}

void RViewDialog::ColorControlsChanged(const LWColorControlParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_COLOR_CONTROLS, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetColorControlParams(), *params); });
}

void RViewDialog::LutParamsChanged(const LWLUTParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_LUT, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetLUTParams(), *params); });
}

// The derive flags are compared along with the parameters, since one of them can be switched while
// the numbers stay the same. They live in the dialog, not in the camera's block, and are
// normalised to 0 or 1 for the comparison.
void RViewDialog::DofParamsChangedTwoFlags(const LWDOFParams* params, const bool deriveFlags[2], int32_t changeType)
{
    if (!GetDocument() || !params || !deriveFlags)
        return;
    NotePostEffectEdit(IPREDIT_DOF, changeType, [&](LWCamera& c) {
        const uint8_t flags[2] = {uint8_t(deriveFlags[0] ? 1 : 0), uint8_t(deriveFlags[1] ? 1 : 0)};
        if (c.GetDOFParams() == *params && flags[0] == m_dofFlags[0] && flags[1] == m_dofFlags[1])
            return false;
        c.GetDOFParams() = *params;
        m_dofFlags[0] = flags[0];
        m_dofFlags[1] = flags[1];
        return true;
    });
}

void RViewDialog::DenoiseSettingsChanged(const DenoiseSettings& settings, int32_t changeType)
{
    if (!GetDocument())
        return;
    // The settings are kept in m_displayMode and not in the camera, yet an edit is recorded only
    // when a display camera exists, because the callback is not run without one. The edit group is
    // shared with the Tinta looks, so dragging either holds back the refresh of both.
    NotePostEffectEdit(IPREDIT_DENOISE_LOOKS, changeType,
                       [&](LWCamera&) { return CopyIfDifferent(m_displayMode, settings); });
}

void RViewDialog::TintaLooksParamsChanged(const LWTintaLooksParams* params, int32_t changeType)
{
    if (!GetDocument() || !params)
        return;
    NotePostEffectEdit(IPREDIT_DENOISE_LOOKS, changeType,
                       [&](LWCamera& c) { return CopyIfDifferent(c.GetTintaLooksParams(), *params); });
}

// The stored name is a member passed by reference and is compared and changed under the data lock.
// There is no drag phase for a name, so a change asks for the refresh at once.
void RViewDialog::NoteOcioName(std::string& stored, const std::string& name)
{
    if (!GetDocument())
        return;
    LockData();
    IprEditFlags& flags = m_editedFlags[IPREDIT_OCIO];
    bool refresh = flags.edited != 0;
    if (stored != name) {
        stored = name;
        flags.edited = 1;
        refresh = true;
    }
    UnlockData();
    // An unchanged name refreshes only while an edit waits to be written back.
    if (refresh)
        if (HostServices* host = kx::Host())
            host->PostUpdate();
}

void RViewDialog::OcioDisplayChanged(const std::string& display)
{
    NoteOcioName(m_ocioDisplay, display);
}

void RViewDialog::OcioViewChanged(const std::string& view)
{
    NoteOcioName(m_ocioView, view);
}

// The ids tell the window what it is looking at: -1 is a camera given by name, -2 means the active
// view is followed or no camera is known, and -4 says the answer is not available at the moment.
CameraEntry RViewDialog::GetCurrentCamera()
{
    if (!IsViewLocked() || !GetDocument())
        return CameraEntry{std::string(), -2};
    std::string name;
    Int32 index = -1;
    // The session's lock is busy while the host executes the document.
    if (!IprSession::GetCurrentCamera(name, index))
        return CameraEntry{std::string(), -4};
    return name.empty() ? CameraEntry{std::string(), -2} : CameraEntry{name, -1};
}

// The counterpart for choosing: -3 locks the view without naming a camera, -2 goes back to
// following the active view, and other ids select by name. The update afterwards makes the session
// take up the new view.
void RViewDialog::SetCurrentCamera(const CameraEntry& camera)
{
    if (!IsRunning())
        return;
    if (camera.id == -3)
        LockViewCamera(nullptr, false, false);
    else if (camera.id == -2)
        FollowActiveView();
    else
        SelectCamera(camera.name);
    Update(false, false);
}

bool RViewDialog::SupportsFinalRender()
{
    return true;
}

bool RViewDialog::SupportsIpr()
{
    return true;
}

bool RViewDialog::SupportsCameraSelection()
{
    return true;
}

bool RViewDialog::SupportsClickToFocus()
{
    return true;
}

bool RViewDialog::GetCustomSnapshotActionName(std::string& name)
{
    name = "Snapshot to Picture Viewer";
    return true;
}

bool RViewDialog::CanUseRtEngine()
{
    return LW_Renderer_CanUseLorvaneRT();
}

LWVector3 RViewDialog::ConvertColorForDisplay(const LWVector3& color)
{
    HostDocument* doc = GetDocument();
    if (!doc)
        return color;
    // The converter is built for each call, so it follows the document's current settings. This
    // direction uses FromRender and ConvertColorFromDisplay uses ToRender; change them together,
    // or a colour sent there and back will not match.
    ColorConverter converter;
    converter.InitGammaOnly(doc);
    const Vector out = converter.FromRender(Vector(color.x, color.y, color.z));
    return LWVector3{float(out.x), float(out.y), float(out.z)};
}

LWVector3 RViewDialog::ConvertColorFromDisplay(const LWVector3& color)
{
    HostDocument* doc = GetDocument();
    if (!doc)
        return color;
    ColorConverter converter;
    converter.InitGammaOnly(doc);
    const Vector out = converter.ToRender(Vector(color.x, color.y, color.z));
    return LWVector3{float(out.x), float(out.y), float(out.z)};
}

void RViewDialog::WindowSizeChanged(int32_t width, int32_t height)
{
    // The window reports every forced size pass (a region drawn, the view resized); the same size
    // again is no change, and re-reading the settings then would replace a finished render's
    // frame (its AOVs and pixels) with the document's.
    if (width == m_windowWidth && height == m_windowHeight)
        return;
    m_windowWidth = width;
    m_windowHeight = height;
    // Posted instead of called, so the settings are not read again inside the window's own resize
    // handling. The event arrives as kind 2 and leads to ReadRenderSettings.
    PostDialogEvent(RViewEventValue(2));
}

// Writes a focus distance from the window into the document, to the element that supplies the
// depth-of-field values. The changes form one undo step, and each element is registered for undo
// before it is changed. Without a source nothing is written, though the undo step is still closed
// and the host refreshed.
void RViewDialog::SetFocusDistance(float distance)
{
    HostDocument* doc = GetDocument();
    if (!doc)
        return;
    doc->StartUndo();
    if (HostElement* source = GetPostEffectSource(7, doc)) {
        SceneScale scale;
        SceneScale::FromDocument(scale, doc);
        // Converts from render units back to document units: with a scale of 0.01, a distance of
        // 2.5 is stored as 250.
        const double value = double(distance) / scale.scale;
        HostObject* camera = nullptr;
        if (source->IsInstanceOf(ID_CAMERA_TAG)) {
            HostTag* tag = source->ToTag();
            HostObject* owner = tag ? tag->GetObject() : nullptr;
            const BaseContainer* tagData = source->GetDataInstance();
            const BaseContainer* cameraData = owner ? owner->GetDataInstance() : nullptr;
            HostElement* focusObject = cameraData ? cameraData->GetLink(CAMERAOBJECT_FOCUS_OBJECT, doc) : nullptr;
            // A tag that derives the distance from a camera without a focus object takes it from
            // the camera's own value, so that is the one to set.
            if (owner && owner->IsInstanceOf(Ocamera) && tagData &&
                tagData->GetInt32(POSTEFFECT_DOF_DERIVE_MODE, 2) != 0 &&
                !(focusObject && focusObject->IsInstanceOf(Obase)))
                camera = owner;
        }
        if (camera) {
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, camera);
            camera->SetParameter(DescriptionId(CAMERAOBJECT_FOCUS_DISTANCE), HostVariant(value), 0);
        } else {
            doc->AddUndo(UNDOTYPE_CHANGE_SMALL, source);
            // Deriving is switched off along with setting the distance; left on, the derived value
            // would take the place of the one just written.
            source->SetParameter(DescriptionId(POSTEFFECT_DOF_DERIVE_MODE), HostVariant(Int32(0)), 0);
            source->SetParameter(DescriptionId(POSTEFFECT_DOF_FOCUS_DISTANCE), HostVariant(value), 0);
        }
    }
    doc->EndUndo();
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

namespace {

// The translated scene of the session's mini renderer, or null.
RenderContext* PickContext(MiniRenderer* miniRenderer)
{
    RenderContext* context = miniRenderer ? miniRenderer->GetRenderContext() : nullptr;
    return context && context->IsFilled() ? context : nullptr;
}

// Walks the siblings in a loop and the children by recursion, so the call depth follows the depth
// of the hierarchy. Other bits of an object are kept, and a null start does nothing.
void ClearObjectSelection(HostObject* first)
{
    for (HostObject* o = first; o; o = o->GetNext()) {
        if (o->GetBits() & BIT_ACTIVE)
            o->SetBits(o->GetBits() & ~BIT_ACTIVE);
        ClearObjectSelection(o->GetDown());
    }
}

} // namespace

// Leads from the picked index to a host material in two steps: the index gives a core material's
// name, and the translated materials are searched for an instance of that name. One host material
// can have several core instances, so each is tested. The first match wins, and without one the
// active material stays.
void RViewDialog::SelectMaterialByIndex(int32_t index)
{
    HostDocument* doc = GetDocument();
    RenderContext* context = PickContext(m_miniRenderer);
    // The index names a material of the scene the pick lock holds: without both there is nothing
    // to map it to.
    if (!m_pickLocked || !doc || !context)
        return;
    const std::vector<std::string> names = LW_Material_GetNames();
    if (index < 0 || size_t(index) >= names.size())
        return;
    const std::string& name = names[size_t(index)];
    HostMaterial* picked = nullptr;
    for (const auto& [material, info] : context->GetScene()->materialInfos) {
        const SceneMaterial* translated = info ? info->sceneMaterial : nullptr;
        for (size_t i = 0; translated && !picked && i < translated->GetInstanceCount(); ++i)
            if (const LWMaterial* core = translated->GetCoreMaterial(int32_t(i)); core && name == core->GetName())
                picked = material;
        if (picked)
            break;
    }
    if (!picked)
        return;
    doc->SetActiveMaterial(picked);
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

void RViewDialog::SelectObjectById(int32_t id)
{
    HostDocument* doc = GetDocument();
    RenderContext* context = PickContext(m_miniRenderer);
    if (!m_pickLocked || !doc || !context)
        return;
    const Scene& scene = *context->GetScene();
    const ObjectTracker* tracker = context->GetObjectTracker();
    if (!tracker || scene.geometryBuckets.empty())
        return;
    // Every host object behind a translated mesh with that id, each once.
    std::set<const LWMesh*> meshes;
    // The set collapses instances that share one core mesh, so the tracker is asked once per mesh.
    // Geometry of another type, or without a core mesh, is passed over.
    for (const auto& [key, geometry] : scene.geometryBuckets[ITEM_MESH_INSTANCE]) {
        const auto* mesh = dynamic_cast<const SceneMeshBase*>(geometry);
        if (mesh && mesh->coreObject && mesh->coreObject->GetObjectId() == uint32_t(id))
            meshes.insert(mesh->coreObject);
    }
    // The new objects are collected before the selection is touched, so a pick that leads to no
    // host object keeps the current selection.
    HostObjectSet objects;
    for (const LWMesh* mesh : meshes) {
        HostObjectSet found;
        tracker->FindHostObjects(scene, found, mesh, doc);
        objects.insert(found.begin(), found.end());
    }
    if (objects.empty())
        return;
    // The first replaces the selection, the rest join it.
    ClearObjectSelection(doc->GetFirstObject());
    for (HostObject* object : objects)
        object->SetBits(object->GetBits() | BIT_ACTIVE);
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

void RViewDialog::OpenTintaLooks()
{
    HostDocument* doc = GetDocument();
    HostRenderSettings* renderData = doc ? doc->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* looks = renderData ? FindVideoPost(renderData, ID_COLORGRADING_VIDEOPOST) : nullptr;
    if (!looks)
        return;
    // The interactive render is interrupted before the editor opens, and marked as changed so that
    // it picks up the result.
    RequestIprUpdate();
    // The video post's own button opens its looks editor.
    DescriptionCommand command{DescriptionId(kLooksEditorButton)};
    looks->Message(MSG_DESCRIPTION_COMMAND, &command);
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

void RViewDialog::OpenFeedback()
{
    CallHostCommand(kCmdFeedback);
}

// --- commands ---

namespace {

// Owns the dialog for as long as the command lives. The dialog object is created with the command
// and not on the first opening, so g_renderViewDialog can be set while nothing is on screen; this
// is why OpenDialog also tests IsOpen.
class RViewOpenCommand : public CommandData {
public:
    RViewOpenCommand() : m_dialog(std::make_unique<RViewDialog>()) {}
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        // The host answers an open dialog with its handle and opens one it no longer knows.
        if (IsInteractiveHost() && kx::Ui())
            m_dialog->Open(RVIEW_CMD_OPEN, -1, -1, 800, 600);
        return true;
    }

private:
    std::unique_ptr<RViewDialog> m_dialog;
};

// The IPR commands act on the open dialog only.
RViewDialog* OpenDialog()
{
    RViewDialog* dialog = GetRenderViewDialog();
    return dialog && dialog->IsOpen() ? dialog : nullptr;
}

// Keeps the commands enabled even when the dialog is closed; their Execute methods then find no
// open dialog and do nothing.
class RViewIprCommand : public CommandData {
public:
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | COMMANDSTATE_ENABLED; }
};

// A final render makes the toggle a no-op, so it neither ends that render nor starts a session
// beside it.
class RViewToggleIprCommand : public RViewIprCommand {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        RViewDialog* dialog = OpenDialog();
        if (!dialog || dialog->IsFinalRenderRunning())
            return true;
        if (dialog->IsIprRunning())
            dialog->Stop();
        else
            dialog->Start();
        return true;
    }
};

// A session that already runs is left alone, because Start refuses a second one. Its result is not
// passed on to the host.
class RViewStartIprCommand : public RViewIprCommand {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        if (RViewDialog* dialog = OpenDialog())
            dialog->Start();
        return true;
    }
};

class RViewStopIprCommand : public RViewIprCommand {
public:
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        if (RViewDialog* dialog = OpenDialog())
            dialog->Stop();
        return true;
    }
};

} // namespace

// The four functions below each return a new object through a plain pointer, so the caller takes
// over its ownership.
PluginData* NewRViewOpenCommand()
{
    return new RViewOpenCommand();
}

PluginData* NewRViewToggleIprCommand()
{
    return new RViewToggleIprCommand();
}

PluginData* NewRViewStartIprCommand()
{
    return new RViewStartIprCommand();
}

PluginData* NewRViewStopIprCommand()
{
    return new RViewStopIprCommand();
}

RViewDialog* GetRenderViewDialog()
{
    return g_renderViewDialog;
}

// Takes the LUT away from the window without touching the document. The next push of the display
// transform sets one again if the document's settings still name it.
void DropRenderViewOcioLut()
{
    if (g_renderViewWindow)
        g_renderViewWindow->SetOcioLut(nullptr);
}
