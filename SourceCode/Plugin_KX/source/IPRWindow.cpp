/*
 * Runs an interactive render preview inside a dialog. Toolbar and menu input becomes changes to
 * the session's options, view, size or shown AOV, and rendered blocks come back as pixels in the
 * preview bitmap or in one bitmap per AOV. ReadRenderSettings works out the picture size and syncs
 * the document, during which AOVs are declared and their bitmaps rebuilt under one data lock.
 * Block and status callbacks store their results and leave the drawing to the timer on the main
 * thread. Status text has a spin lock of its own, and a picture viewer snapshot helper completes
 * the file.
 */
#include "IPRWindow.h"

#include "Preferences.h"
#include "RenderVideoPost.h"
#include "base/Bitmaps.h"
#include "base/DepthShades.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/render.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace {

constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kMaxPictureSide = 65536;
constexpr double kIconScale = 2.5;
constexpr Int32 kSecondStateColor = 1284;
// Tint for a button's second state when there is no UI service or it answers black.
constexpr float kSecondStateFallback[3] = {0.5529412f, 0.654902f, 0.8f};
constexpr Int32 kRowBytesPerPixel = 48;
constexpr Int32 kAreaInsetWidth = 28, kAreaInsetHeight = 25;
constexpr Int32 kSmallestPicture = 16;
// Fractions, not percents: 0.01 is one percent and 5.0 is five hundred.
constexpr double kZoomMin = 0.01, kZoomMax = 5.0;
// Indexed by a filter's distance from IPRW_FILTER_ALL, so the order here must follow the three
// menu ids.
constexpr Int32 kFilterModes[3] = {0, 17, 19};

// Does not own the command. The constructor sets it and the destructor clears it, and both assert
// that there is one command at a time.
IprWindowCommand* g_iprWindow = nullptr;

// Takes the lock if the word is 0 and never waits. The acquire here pairs with the release in
// Unspin, so a new holder sees everything the last one wrote. It is not reentrant: a holder that
// waits for it again would spin forever.
bool TrySpin(std::atomic<int32_t>& word)
{
    int32_t expected = 0;
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void Unspin(std::atomic<int32_t>& word)
{
    word.store(0, std::memory_order_release);
}

bool IsMainAov(const AOVRecord& record)
{
    return record.type == AOV_TYPE_MAIN && (record.outputFlags & AOVOUT_BEAUTY_TARGET) != 0;
}

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

} // namespace

// --- construction ---

IPRWindow::IPRWindow() : IprSession(kIprWindowSessionIndex)
{
    ResetChooser();
}

IPRWindow::~IPRWindow()
{
    // The session ends before the bitmaps are freed, because WriteBlock writes through the
    // pointers kept in m_aovBitmaps.
    Stop();
    IprSession::Release();
    FreeAovBitmaps();
}

// Ids 0 and 1 are fixed; ResizeOutput numbers the declared AOVs from 2 upwards.
void IPRWindow::ResetChooser()
{
    m_chooserEntries = BaseContainer();
    m_chooserEntries.SetString(0, HostString("Beauty"));
    m_chooserEntries.SetString(1, HostString(kAlphaName));
}

// This window owns the AOV bitmaps. The preview's override may point at one of them, so Release,
// OnDocumentClosed and ResizeOutput drop the override before calling this.
void IPRWindow::FreeAovBitmaps()
{
    for (auto& [name, display] : m_aovBitmaps)
        kx::FreeBitmap(display.bitmap);
    m_aovBitmaps.clear();
}

// Null while the dialog is closed, which lets SetButton and its callers, such as Start and Stop,
// run without an open window.
BitmapButtonGui* IPRWindow::Button(Int32 id) const
{
    if (!IsOpen())
        return nullptr;
    return static_cast<BitmapButtonGui*>(FindCustomGui(id, CUSTOMGUI_BITMAPBUTTON));
}

void IPRWindow::SetButton(Int32 id, bool pressed)
{
    if (BitmapButtonGui* b = Button(id))
        b->SetToggleState(pressed);
}

void IPRWindow::AddIconButton(Int32 id, const char* icon, bool toggle, const char* tooltip, bool single)
{
    BaseContainer settings;
    settings.SetBool(BITMAPBUTTON_TOGGLE, toggle);
    settings.SetString(BITMAPBUTTON_TOOLTIP, HostString(tooltip));
    settings.SetInt32(BITMAPBUTTON_SIZE, 24);
    auto* button = static_cast<BitmapButtonGui*>(
        AddCustomGui(id, CUSTOMGUI_BITMAPBUTTON, HostString(), BFH_LEFT | BFV_FIT, 0, 0, settings));
    if (!button)
        return;
    // A single icon is set as one plain image. The others go through BitmapButtonSetIcon, which
    // also receives the tint for the second state. An icon that cannot be loaded leaves the button
    // in place without a picture.
    if (single) {
        HostBitmap* image = LoadPluginIcon(icon, -1, -1, kIconScale);
        if (image)
            button->SetImage(image, false);
        kx::FreeBitmap(image);
        return;
    }
    float tint[3] = {kSecondStateFallback[0], kSecondStateFallback[1], kSecondStateFallback[2]};
    if (HostUiServices* ui = kx::Ui()) {
        const Vector c = ui->InterfaceColor(kSecondStateColor);
        // A host without the colour answers black.
        if (c != Vector())
            tint[0] = float(c.x), tint[1] = float(c.y), tint[2] = float(c.z);
    }
    BitmapButtonSetIcon(button, icon, kIconScale, tint);
}

void IPRWindow::AddMenus()
{
    MenuFlushAll();
    MenuSubBegin(HostString("Object Filter"));
    MenuAddString(IPRW_FILTER_ALL, HostString("Whole Document"));
    MenuAddString(IPRW_FILTER_SELECTED, HostString("Selected Objects"));
    MenuAddString(IPRW_FILTER_HIERARCHY, HostString("Selected Hierarchies"));
    MenuSubEnd();
    MenuSubBegin(HostString("Undersampling"));
    for (Int32 level = 0; level <= 4; ++level)
        MenuAddString(IPRW_UNDERSAMPLING_0 + level, HostString(std::to_string(level).c_str()));
    MenuSubEnd();
    MenuFinished();
    // These are just the opening marks; InitValues moves the undersampling mark to level 1.
    CheckMenu(IPRW_FILTER_ALL, IPRW_FILTER_HIERARCHY, IPRW_FILTER_ALL);
    CheckMenu(IPRW_UNDERSAMPLING_0, IPRW_UNDERSAMPLING_0 + 4, IPRW_UNDERSAMPLING_0);
}

// Makes the ids from first to last act as a radio group: one is checked and the rest cleared. The
// ids must be consecutive.
void IPRWindow::CheckMenu(Int32 first, Int32 last, Int32 chosen)
{
    for (Int32 id = first; id <= last; ++id)
        MenuInitString(id, true, id == chosen);
}

bool IPRWindow::CreateLayout()
{
    SetTitle(HostString("Lorvane IPR"));
    ResetChooser();
    AddMenus();

    GroupBegin(IPRW_TOP, BFH_SCALEFIT, 2, 0, HostString(), 0);
    GroupBorderSpace(5, 5, 5, 0);
    GroupBegin(IPRW_TOOLBAR, BFH_LEFT, 0, 1, HostString(), 0);
    AddIconButton(IPRW_START, "icon-action-start.tif", true, "Start / Stop", false);
    AddIconButton(IPRW_RESTART, "icon-ipr-refresh.png", false, "Restart", true);
    AddComboBox(IPRW_AOV, BFH_LEFT, 180, 0);
    AddIconButton(IPRW_REGION, "icon-ipr-region.png", true, "Render Region", false);
    AddIconButton(IPRW_LOCK, "icon-ipr-lock.png", true, "Lock View", false);
    AddIconButton(IPRW_BUCKETS, "icon-ipr-bucket.png", true, "Bucket Rendering", false);
    AddIconButton(IPRW_FREEZE, "icon-ipr-freeze.tif", true, "Freeze Tessellation", false);
    AddIconButton(IPRW_FREEZE_GEOMETRY, "icon-ipr-freeze-geometry.tif", true, "Freeze Geometry", false);
    AddIconButton(IPRW_CLAY, "icon-ipr-matover.png", true, "Clay View", false);
    AddIconButton(IPRW_SNAPSHOT, "icon-ipr-snapshot.tif", false, "Snapshot to the Picture Viewer", true);
    GroupEnd();
    GroupBegin(IPRW_VIEW, BFH_RIGHT, 0, 1, HostString(), 0);
    AddEditNumberArrows(IPRW_ZOOM, BFH_LEFT, 50, 0);
    AddComboBox(IPRW_SIZE_MODE, BFH_LEFT, 110, 0);
    AddChild(IPRW_SIZE_MODE, 0, HostString("Fit"));
    AddChild(IPRW_SIZE_MODE, 1, HostString("Fill"));
    AddChild(IPRW_SIZE_MODE, 2, HostString("Render Size"));
    AddEditNumberArrows(IPRW_SCALE, BFH_LEFT, 50, 0);
    GroupEnd();
    GroupEnd();

    ScrollGroupBegin(IPRW_SCROLL, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0, 0);
    GroupBorderSpace(5, 0, 5, 2);
    GroupBegin(IPRW_AREA_GROUP, BFH_LEFT | BFV_TOP, 1, 0, HostString(), 0);
    AddUserAreaGadget(IPRW_AREA, BFH_LEFT | BFV_TOP, 0, 0);
    AttachUserArea(m_preview, IPRW_AREA, 0);
    GroupEnd();
    GroupEnd();

    GroupBegin(IPRW_BOTTOM, BFH_SCALEFIT, 1, 0, HostString(), 0);
    GroupBorderSpace(0, 0, 0, 2);
    AddCustomGui(IPRW_STATUS, CUSTOMGUI_STATUSBAR, HostString(), BFH_SCALEFIT, 0, 0, BaseContainer());
    GroupEnd();

    AddChildren(IPRW_AOV, m_chooserEntries);
    SetInt32(IPRW_AOV, 0);
    SetPercent(IPRW_ZOOM, 1.0, 0.01, 500.0, 1.0);
    SetInt32(IPRW_SIZE_MODE, 0);
    SetPercent(IPRW_SCALE, 0.25, 0.01, 500.0, 1.0);
    // The scale counts in Render Size mode alone, and the dialog opens in Fit. Command enables the
    // field when mode 2 is chosen.
    Enable(IPRW_SCALE, false);
    Enable(IPRW_RESTART, IsRunning());
    m_preview.SetInputHandler([this](const BaseContainer& msg) { return HandleZoomInput(msg); });
    return true;
}

// Does its work once per opening: m_initialised turns later calls into no-ops until Release clears
// it.
bool IPRWindow::InitValues()
{
    if (m_initialised)
        return true;
    Prepare();
    if (!GetDocument())
        SetDocument(ActiveDocument());
    m_lastCoreMessage = -1;
    // Tried, not waited for. If another thread holds the lock, the old status stays until the next
    // report replaces it.
    if (TrySpin(m_statusLock)) {
        m_statusText.clear();
        m_shownStatusText.clear();
        m_statusValue = m_shownStatusValue = 0;
        Unspin(m_statusLock);
    }
    m_selectedAovIndex = 0;
    ResetChooser();
    FreeChildren(IPRW_AOV);
    AddChildren(IPRW_AOV, m_chooserEntries);
    m_selectedAov.clear();
    SetInt32(IPRW_SIZE_MODE, 0);
    SetInt32(IPRW_AOV, 0);
    // Without a renderer this just moves the menu mark; with one it also sets level 1 and turns
    // the buckets off.
    SetUndersampling(1);
    ReadRenderSettings(GetDocument(), false);
    // m_firstOpen is used up just when the autostart preference is on, and Release sets it again.
    // Each new opening of the window can therefore start the render once.
    if (m_firstOpen && GetPrefBool(PREF_IPR_AUTOSTART, false)) {
        if (!IsRunning())
            Start();
        m_firstOpen = false;
    }
    m_initialised = true;
    return true;
}

// --- dialog callbacks ---

bool IPRWindow::CoreMessage(Int32 id, const BaseContainer& msg)
{
    switch (id) {
    case COREMSG_DOCUMENTCHANGED:
    case COREMSG_DOCUMENTCHANGED_CODE:
        if (CheckCoreMessage(msg, &m_lastCoreMessage))
            Update(false, false);
        break;
    case IPR_MSG_REGION_CHANGED:
        // Taken from the preview's state and not toggled, so the button is right even when the
        // region was changed without it.
        SetButton(IPRW_REGION, m_preview.IsRegionEnabled());
        Update(true, false);
        break;
    default: break;
    }
    return HostAsyncDialog::CoreMessage(id, msg);
}

Int32 IPRWindow::Message(const BaseContainer& msg, BaseContainer& result)
{
    if (msg.GetId() == KxFourCC("bISI")) {
        HostDocument* doc = GetDocument();
        // ReadRenderSettings answers false when neither the picture size nor the synced document
        // changed, so such a message does not cause an update.
        if (doc && doc->GetActiveRenderSettings() && ReadRenderSettings(doc, true))
            Update(true, false);
    }
    return HostAsyncDialog::Message(msg, result);
}

// Ticks from a successful Start until Stop. It carries what other threads left behind, status
// text, grown depth ranges and redraw requests, over to the interface.
void IPRWindow::Timer(const BaseContainer& msg)
{
    (void)msg;
    const bool canRun = CanRunIpr();
    // Start stays usable while the IPR runs even if CanRunIpr turns false, as the same button
    // stops it.
    Enable(IPRW_START, canRun || IsRunning());
    Enable(IPRW_RESTART, canRun && IsRunning());
    UpdateStatusBar();
    // Blocks arrive on the core's threads; the host draws on this one.
    RefreshDepthPictures();
    // Comes after RefreshDepthPictures, which can raise this flag itself; the new depth picture is
    // then drawn in the same tick. The exchange clears the flag before drawing, so a block that
    // arrives meanwhile asks for another redraw.
    if (m_redrawPending.exchange(false))
        m_preview.Redraw();
}

void IPRWindow::DestroyWindow()
{
    Release();
}

// Cases that change what is rendered set update and share the one Update call at the end. An
// unknown id returns false.
bool IPRWindow::Command(Int32 gadgetId, const BaseContainer& msg)
{
    (void)msg;
    MiniRenderer* mini = GetMiniRenderer();
    bool update = false;
    switch (gadgetId) {
    // A start's first pass comes with the session's next update; without one it would wait for
    // the host's next redraw of the document.
    case IPRW_START:
        if (IsRunning())
            Stop();
        else if (Start())
            Update(false, false);
        break;
    case IPRW_RESTART:
        if (IsRunning()) {
            Stop();
            if (Start())
                Update(false, false);
        }
        break;
    case IPRW_SNAPSHOT: {
        // A pass that ended since the last poll is already in the picture: its time goes with it.
        CollectEndedPass();
        // Brings a depth picture up to its latest range before it is sent. It takes the data lock
        // itself, so it stands before LockData.
        RefreshDepthPictures();
        LockData();
        if (HostBitmap* shown = m_preview.GetShownBitmap())
            SnapshotToPictureViewer(shown, GetDocument(), GetRenderInfo());
        UnlockData();
        break;
    }
    case IPRW_LOCK:
        ToggleViewLock();
        SetButton(IPRW_LOCK, IsViewLocked());
        break;
    case IPRW_REGION:
        m_preview.SetRegionEnabled(!m_preview.IsRegionEnabled());
        SetButton(IPRW_REGION, m_preview.IsRegionEnabled());
        m_preview.Redraw();
        update = true;
        break;
    case IPRW_CLAY:
    case IPRW_FREEZE:
    case IPRW_FREEZE_GEOMETRY: {
        if (!mini)
            break;
        IprOptions options = GetOptions();
        // A reference into the local copy, so inverting it changes nothing until SetOptions hands
        // the copy over.
        uint8_t& field = gadgetId == IPRW_CLAY     ? options.vizMode1
                         : gadgetId == IPRW_FREEZE ? options.freezeTessellation
                                                   : options.freezeGeometry;
        field = field ? 0 : 1;
        SetOptions(options);
        SetButton(gadgetId, field != 0);
        break;
    }
    case IPRW_BUCKETS:
        if (!mini)
            break;
        SetBucketRendering(!IsBucketRendering());
        SetButton(IPRW_BUCKETS, IsBucketRendering());
        break;
    case IPRW_SIZE_MODE: {
        Int32 mode = 0;
        GetInt32(IPRW_SIZE_MODE, mode);
        Enable(IPRW_SCALE, mode == 2);
        LayoutChanged(IPRW_TOP);
        update = true;
        break;
    }
    case IPRW_AOV: {
        Int32 index = 0;
        GetInt32(IPRW_AOV, index);
        m_selectedAovIndex = index;
        // The combo box gives an index, but AOVs are selected by name, so it is looked up in the
        // entries that filled the box.
        const std::string name = m_chooserEntries.GetString(index).ToUtf8();
        SelectAov(name.empty() ? std::string("Beauty") : name);
        break;
    }
    case IPRW_SCALE: update = true; break;
    case IPRW_ZOOM: {
        double zoom = 1.0;
        GetFloat(IPRW_ZOOM, zoom);
        m_preview.SetZoom(float(std::clamp(zoom, kZoomMin, kZoomMax)));
        LayoutChanged(IPRW_SCROLL);
        OnUpdateTick(nullptr);
        break;
    }
    case IPRW_FILTER_ALL:
    case IPRW_FILTER_SELECTED:
    case IPRW_FILTER_HIERARCHY:
        CheckMenu(IPRW_FILTER_ALL, IPRW_FILTER_HIERARCHY, gadgetId);
        SetObjectFilter(kFilterModes[gadgetId - IPRW_FILTER_ALL]);
        update = true;
        break;
    default:
        if (gadgetId >= IPRW_UNDERSAMPLING_0 && gadgetId <= IPRW_UNDERSAMPLING_0 + 4) {
            SetUndersampling(gadgetId - IPRW_UNDERSAMPLING_0);
            update = true;
            break;
        }
        return false;
    }
    if (update)
        Update(true, false);
    return true;
}

// Level 2, for example, interrupts the render, turns bucket rendering off and moves the menu mark,
// while level 0 leaves the buckets alone. The options are copied before SetBucketRendering runs,
// hence bucketMode is cleared in the copy as well. With no renderer just the mark moves.
void IPRWindow::SetUndersampling(Int32 level)
{
    if (GetMiniRenderer()) {
        Interrupt(true, false);
        IprOptions options = GetOptions();
        options.undersampling = UInt32(level);
        if (level > 0) {
            SetBucketRendering(false);
            options.bucketMode = 0;
            SetButton(IPRW_BUCKETS, false);
        }
        CheckMenu(IPRW_UNDERSAMPLING_0, IPRW_UNDERSAMPLING_0 + 4, IPRW_UNDERSAMPLING_0 + level);
        SetOptions(options);
        return;
    }
    CheckMenu(IPRW_UNDERSAMPLING_0, IPRW_UNDERSAMPLING_0 + 4, IPRW_UNDERSAMPLING_0 + level);
}

bool IPRWindow::HandleZoomInput(const BaseContainer& msg)
{
    if (msg.GetInt32(INPUT_DEVICE) != DEVICE_MOUSE || msg.GetInt32(INPUT_CHANNEL) != MOUSE_WHEEL_CHANNEL)
        return false;
    if (!IsOpen()) {
        LWKX_ASSERT(false);
        return false;
    }
    // Summed in percent steps, so that notches land on whole percents.
    const double zoom = std::round((m_preview.GetZoom() + msg.GetFloat(INPUT_VALUE) / 120.0 * 0.1) * 1e6) / 1e6;
    m_preview.SetZoom(float(std::clamp(zoom, kZoomMin, kZoomMax)));
    SetPercent(IPRW_ZOOM, std::clamp(zoom, kZoomMin, kZoomMax), 0.01, 500.0, 1.0);
    LayoutChanged(IPRW_SCROLL);
    m_preview.Redraw();
    return true;
}

// If the lock is taken the call gives up, and a later one finds the same difference. Comparing
// with the last shown values spares the gadget needless updates.
void IPRWindow::UpdateStatusBar()
{
    if (!TrySpin(m_statusLock))
        return;
    if (m_statusValue != m_shownStatusValue || m_statusText != m_shownStatusText) {
        BaseContainer status(STATUSBAR_CONTAINER);
        status.SetBool(STATUSBAR_SHOWPROGRESS, m_statusValue != 0);
        status.SetBool(STATUSBAR_SPIN, false);
        // 45 becomes 0.45; a value of 0 hides the bar.
        status.SetFloat(STATUSBAR_PROGRESS, double(m_statusValue) / 100.0);
        status.SetString(STATUSBAR_TEXT, HostString(m_statusText.c_str()));
        if (auto* bar = IsOpen() ? static_cast<StatusBarGui*>(FindCustomGui(IPRW_STATUS, CUSTOMGUI_STATUSBAR)) : nullptr)
            bar->SetStatus(status);
        m_shownStatusText = m_statusText;
        m_shownStatusValue = m_statusValue;
    }
    Unspin(m_statusLock);
}

// Waits for the lock, unlike UpdateStatusBar, because the caller needs an answer. The text is
// copied while locked, since OnStatus can replace it from another thread.
std::string IPRWindow::StatusText()
{
    std::string text;
    while (!TrySpin(m_statusLock)) {
    }
    text = m_statusText;
    Unspin(m_statusLock);
    return text;
}

// --- the session ---

bool IPRWindow::AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                         void* error)
{
    if (!IprSession::AddLayer(record, name, hostChannelType, layerIndex, error))
        return false;
    // Beauty never enters m_declaredAovs: it is drawn into the preview's own bitmap and accepted
    // just for the main AOV's record. Other names must be unique, since they become the keys of
    // m_aovBitmaps.
    const std::string aovName = HostToStdString(name);
    // Beauty is the picture itself.
    if (aovName == "Beauty")
        return IsMainAov(record);
    for (const AovDisplay& d : m_declaredAovs)
        if (d.name == aovName) {
            LW_Log(LW_LOG_WARNING, "AOV: AOV '%s' already exists.", aovName.c_str());
            return false;
        }
    AovDisplay declared;
    declared.name = aovName;
    declared.record = record;
    // Still without a bitmap, which ResizeOutput allocates once all AOVs are declared. The data
    // lock is already held here, taken by RefreshListenersFlag.
    m_declaredAovs.push_back(declared);
    return true;
}

void IPRWindow::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    // Held over the lookup and the write, so that ResizeOutput or Release cannot free the target
    // bitmap in between.
    LockData();
    IprSession::WriteBlock(record, name, block);
    const std::string aovName = HostToStdString(name);
    HostBitmap* target = nullptr;
    if (aovName == "Beauty") {
        target = m_preview.GetBitmap();
        m_preview.MarkBucketsDone(Int32(block.x), Int32(block.y), Int32(block.width), Int32(block.height));
    } else if (auto it = m_aovBitmaps.find(aovName); it != m_aovBitmaps.end()) {
        target = it->second.bitmap;
        if (target && it->second.depth) {
            WriteDepthBlock(it->second, block);
            // A depth AOV has been shaded by WriteDepthBlock; the null target skips the colour
            // conversion below.
            target = nullptr;
        }
    }
    MiniRenderer* mini = GetMiniRenderer();
    if (target && !mini)
        LWKX_ASSERT(false);
    // Without a row buffer that holds one row of the bitmap the block is not converted.
    if (target && mini && mini->GetRowBuffer() && mini->GetRowBufferPixels() >= uint32_t(target->GetWidth())) {
        OutputContext ctx = MakeOutputContext(block, target, *mini);
        if (ctx.Init()) {
            // Stands between Init and Prepare: isColor is read after Init, and Prepare runs with
            // the final choice. Data that is not colour is never colour processed.
            ctx.colorProcessing = block.colorProcessing && ctx.isColor;
            ctx.Prepare();
        }
    }
    // A redraw is requested just for the picture on show. Alpha and an empty selection both
    // display the Beauty bitmap, so its blocks count for them too.
    if (aovName == m_selectedAov || (aovName == "Beauty" && (m_selectedAov.empty() || m_selectedAov == kAlphaName)))
        m_redrawPending.store(true);
    UnlockData();
}

// Keeps the raw distances next to the picture, so that it can be shaded again when the range
// grows. The caller must hold the data lock.
void IPRWindow::WriteDepthBlock(AovDisplay& d, const BlockRecord& block)
{
    const uint32_t w = uint32_t(d.bitmap->GetWidth()), h = uint32_t(d.bitmap->GetHeight());
    // The start of the block is checked first because the sizes below are unsigned: with x beyond
    // w, w - x would wrap to a huge number. A buffer that does not match the bitmap is refused as
    // well.
    if (d.distances.size() != size_t(w) * h || block.x >= w || block.y >= h || !block.dataType ||
        std::strcmp(block.dataType, "SCALAR") != 0)
        return;
    // Cuts the block at the picture's edge: in a picture 100 wide, a block at x 96 with width 8
    // writes 4 pixels.
    const uint32_t width = std::min(block.width, w - block.x), height = std::min(block.height, h - block.y);
    DepthRange range = d.range;
    for (uint32_t r = 0; r < height; ++r) {
        float* row = d.distances.data() + size_t(block.y + r) * w + block.x;
        // Steps by the block's full row length and not by the cut width, or the rows would slip
        // after clipping.
        const float* src = block.pixels ? block.pixels + size_t(block.rowLength) * r : nullptr;
        for (uint32_t i = 0; i < width; ++i) {
            // A block without pixels carries no distances.
            const float z = src ? src[i] : std::numeric_limits<float>::quiet_NaN();
            row[i] = z;
            range.Add(z);
        }
    }
    if (range != d.range) {
        d.range = range;
        // Marks this AOV first and raises the shared flag after it, so RefreshDepthPictures knows
        // which pictures to redraw.
        d.rangeChanged = true;
        m_depthRangeGrew.store(true);
    }
    // A grown range redraws the whole picture on the main thread; until then this block is
    // drawn in it.
    ShowDepth(d, block.x, block.y, width, height);
}

// Turns stored distances into grey shades with the AOV's current range. There is no clipping here:
// the rectangle must lie inside the bitmap, and the caller must hold the data lock.
void IPRWindow::ShowDepth(AovDisplay& d, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    const uint32_t w = uint32_t(d.bitmap->GetWidth());
    std::vector<float> shades(width);
    for (uint32_t r = 0; r < height; ++r) {
        const float* row = d.distances.data() + size_t(y + r) * w + x;
        for (uint32_t i = 0; i < width; ++i)
            shades[i] = DepthShade(row[i], d.range);
        d.bitmap->SetPixelRow(Int32(x), Int32(y + r), Int32(width), shades.data(), Int32(sizeof(float)),
                              PIXELFORMAT_FLOAT1, 0);
    }
}

// The flag is tested without the lock, so a call with nothing to do costs little. It is cleared
// before the work, so a range that grows afterwards raises it again and is not lost.
void IPRWindow::RefreshDepthPictures()
{
    if (!m_depthRangeGrew.exchange(false))
        return;
    LockData();
    bool shownChanged = false;
    for (auto& [name, d] : m_aovBitmaps)
        if (d.depth && d.bitmap && d.rangeChanged) {
            d.rangeChanged = false;
            ShowDepth(d, 0, 0, uint32_t(d.bitmap->GetWidth()), uint32_t(d.bitmap->GetHeight()));
            shownChanged = shownChanged || name == m_selectedAov;
        }
    UnlockData();
    if (shownChanged)
        m_redrawPending.store(true);
}

void IPRWindow::DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height)
{
    IprSession::DrawBucket(record, name, x, y, width, height);
    m_preview.AddBucket(Int32(x), Int32(y), Int32(width), Int32(height));
}

void IPRWindow::OnStatus(const char* text, float value)
{
    IprSession::OnStatus(text, value);
    // Dropped rather than waited for when the lock is taken, so a report never holds up the thread
    // that sends it.
    if (!TrySpin(m_statusLock))
        return;
    // The fraction is cut off: "Rendering" with 42.7 reads "Rendering 42%", and anything below 1
    // shows no percentage.
    const Int32 v = Int32(value);
    m_statusText = std::string(text ? text : "");
    if (v != 0)
        m_statusText += " " + std::to_string(v) + "%";
    // A pass ends with an empty report, which may come after its time was shown.
    if (m_statusText.empty())
        m_statusText = m_passTimeText;
    m_statusValue = v;
    Unspin(m_statusLock);
}

// The session is stopped and released before the bitmaps go, and the override is dropped before
// the bitmap it may point at. Clearing m_initialised and setting m_firstOpen lets the next opening
// set everything up anew.
void IPRWindow::Release()
{
    Stop();
    IprSession::Release();
    LockData();
    m_preview.SetOverrideBitmap(nullptr);
    FreeAovBitmaps();
    m_declaredAovs.clear();
    UnlockData();
    m_rowBuffer.clear();
    m_rowBuffer.shrink_to_fit();
    m_firstOpen = true;
    m_initialised = false;
}

bool IPRWindow::Start()
{
    while (!TrySpin(m_statusLock))
        std::this_thread::yield();
    // Otherwise an empty report during the new run would bring back the time of the previous one.
    m_passTimeText.clear();
    Unspin(m_statusLock);
    if (!IprSession::Start()) {
        // A press has already toggled the button, so a failed start has to release it again.
        SetButton(IPRW_START, false);
        return false;
    }
    SetTimer(200);
    SetButton(IPRW_START, true);
    Enable(IPRW_RESTART, true);
    if (GetPrefBool(PREF_IPR_RENDER_CAMERA, false))
        SelectCamera(kIprRenderCameraName);
    // Read after SelectCamera, so the button shows the lock state that the camera choice leaves.
    SetButton(IPRW_LOCK, IsViewLocked());
    return true;
}

// If the session reports that it did not stop, the timer and the buttons stay as they are.
bool IPRWindow::Stop()
{
    if (!IprSession::Stop())
        return false;
    SetTimer(0);
    // With the timer off no further tick will come, so the last status and any pending redraw are
    // carried out here.
    UpdateStatusBar();
    SetButton(IPRW_START, false);
    Enable(IPRW_RESTART, false);
    if (m_redrawPending.exchange(false) && IsOpen())
        m_preview.Redraw();
    return true;
}

// Fit keeps the render's aspect: 1920 by 1080 in an area of 800 by 600 needs a height of 450 and
// gives 800 by 450. An area of 800 by 300 is too low for that, so the height is 300 and the width
// 800 * 300 / 450, cut to 533. Render Size multiplies instead: 0.25 gives 480 by 270. Fill, or a
// missing document, takes the whole area.
void IPRWindow::ComputePictureSize(Int32 mode, bool hasDocument, Int32 availableWidth, Int32 availableHeight,
                                   double renderWidth, double renderHeight, double scale, Int32& width,
                                   Int32& height)
{
    if (mode == 2 && hasDocument) {
        width = Int32(scale * renderWidth);
        height = Int32(scale * renderHeight);
    } else if (mode == 0 && hasDocument) {
        // An empty area or render has no aspect to keep.
        if (availableWidth < 1 || availableHeight < 1 || renderWidth < 1.0 || renderHeight < 1.0) {
            width = height = kSmallestPicture;
            return;
        }
        const double needed = double(availableWidth) * renderHeight / renderWidth;
        height = Int32(std::min(double(availableHeight), needed));
        width = double(availableHeight) < needed ? Int32(double(availableWidth) * availableHeight / needed)
                                                 : availableWidth;
    } else {
        width = availableWidth;
        height = availableHeight;
    }
    // Just negative sides are replaced, as when the scroll group is narrower than the inset: 20 -
    // 28 gives -8, which becomes 16. Zero passes through.
    if (width < 0)
        width = kSmallestPicture;
    if (height < 0)
        height = kSmallestPicture;
}

// Returns true when the document sync or the picture size changed something, which tells the
// caller that an update is due.
bool IPRWindow::ReadRenderSettings(HostDocument* document, bool flag)
{
    (void)flag;
    Int32 mode = 0;
    GetInt32(IPRW_SIZE_MODE, mode);
    Int32 gx = 0, gy = 0, gw = 0, gh = 0;
    GetItemDim(IPRW_SCROLL, gx, gy, gw, gh);
    const Int32 aw = gw - kAreaInsetWidth, ah = gh - kAreaInsetHeight;
    // Stand when there is no document or no render settings to read.
    double rw = 10.0, rh = 10.0, scale = 1.0;
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (const BaseContainer* data = rs ? rs->GetDataInstance() : nullptr) {
        rw = data->GetFloat(RENDERSETTING_WIDTH, 10.0);
        rh = data->GetFloat(RENDERSETTING_HEIGHT, 10.0);
    }
    if (!GetFloat(IPRW_SCALE, scale))
        scale = 1.0;
    Int32 width = 0, height = 0;
    ComputePictureSize(mode, document != nullptr, aw, ah, rw, rh, scale, width, height);
    AOVChannelState state;
    const bool changed = SyncDocument(document, width, height, state);
    if (!changed && width == m_pictureWidth && height == m_pictureHeight)
        return false;
    // The running render is interrupted before the bitmap it draws into changes size.
    Interrupt(false, false);
    m_aovState = state;
    // The size is remembered just when the resize worked. After a failure the next call still sees
    // a difference and tries again.
    if (m_preview.ResizeBitmap(width, height, 24, false, false)) {
        m_pictureWidth = width;
        m_pictureHeight = height;
        LayoutChanged(IPRW_SCROLL);
        OnUpdateTick(nullptr);
    }
    return true;
}

void IPRWindow::OnUpdateTick(HostView* view)
{
    (void)view;
    if (IsOpen())
        m_preview.Redraw();
}

// A region narrows the rendered rectangle while output and render size stay those of the whole
// picture. It has to be both enabled and valid; otherwise the full frame is used.
bool IPRWindow::GetRenderRegion(RenderSize& region)
{
    // The clamp runs before the cast, as a negative side would turn into a huge unsigned number.
    const uint32_t w = uint32_t(std::clamp(m_pictureWidth, 0, kMaxPictureSide));
    const uint32_t h = uint32_t(std::clamp(m_pictureHeight, 0, kMaxPictureSide));
    region = RenderSize();
    region.outputWidth = region.renderWidth = w;
    region.outputHeight = region.renderHeight = h;
    region.regionX = region.regionY = 0;
    region.regionWidth = w;
    region.regionHeight = h;
    if (m_preview.IsRegionEnabled() && m_preview.IsRegionValid()) {
        const RegionRect& r = m_preview.GetRegion();
        region.regionX = uint32_t(r.x);
        region.regionY = uint32_t(r.y);
        region.regionWidth = uint32_t(r.width);
        region.regionHeight = uint32_t(r.height);
    }
    region.pixelAspect = 1.0;
    return true;
}

bool IPRWindow::PrepareMiniRenderer()
{
    MiniRenderer* mini = GetMiniRenderer();
    HostDocument* doc = GetDocument();
    if (!mini || !doc)
        return false;
    // Static, so the pointer handed to CheckSettingsChanged stays valid after the lock is given
    // back. A bitmap whose profile matches none of the four, or no bitmap at all, is treated as
    // sRGB.
    static const HostColorProfile standard[4] = {HostColorProfile::SRGB(), HostColorProfile::Linear(),
                                                 HostColorProfile::WithGamma(1.8f), HostColorProfile::WithGamma(2.2f)};
    const HostColorProfile* profile = &standard[0];
    LockData();
    if (HostBitmap* b = m_preview.GetBitmap()) {
        const HostColorProfile own = b->GetColorProfile();
        for (const HostColorProfile& p : standard)
            if (own.IsSame(p)) {
                profile = &p;
                break;
            }
    }
    UnlockData();
    return mini->CheckSettingsChanged(doc, profile, true);
}

bool IPRWindow::OnDocumentClosed(HostDocument* document)
{
    if (!IprSession::OnDocumentClosed(document))
        return false;
    SetButton(IPRW_LOCK, false);
    LockData();
    // The override goes first, so the preview no longer points at an AOV bitmap when
    // FreeAovBitmaps runs. Clear is called between the two locked parts with the lock released.
    m_preview.SetOverrideBitmap(nullptr);
    UnlockData();
    m_preview.Clear();
    LockData();
    FreeAovBitmaps();
    UnlockData();
    return true;
}

void IPRWindow::OnFrameBegin(const RenderSize& region)
{
    // Each frame is spread over its own range of distances.
    LockData();
    for (auto& [name, d] : m_aovBitmaps)
        if (d.depth)
            d.range = DepthRange();
    UnlockData();
    IprSession::OnFrameBegin(region);
}

void IPRWindow::OnFrameBeginHook()
{
    m_preview.ClearBuckets();
}

// Opens the declaration round: AddLayer then fills the emptied list, and ResizeOutput closes it.
// Both exits of ResizeOutput give this lock back, so a new early return there must do so as well.
void IPRWindow::RefreshListenersFlag()
{
    // Held until ResizeOutput ends: the declarations of SyncDocument happen under it.
    LockData();
    IprSession::RefreshListenersFlag();
    m_declaredAovs.clear();
}

bool IPRWindow::ResizeOutput(Int32 width, Int32 height)
{
    IprSession::ResizeOutput(width, height);
    // AddLayer refuses duplicate names, so equal counts with every declared name found mean the
    // same set of AOVs. If the records and the size match too, the bitmaps and their contents are
    // kept.
    bool same = m_declaredAovs.size() == m_aovBitmaps.size() && width == m_pictureWidth && height == m_pictureHeight;
    for (size_t i = 0; same && i < m_declaredAovs.size(); ++i) {
        auto it = m_aovBitmaps.find(m_declaredAovs[i].name);
        same = it != m_aovBitmaps.end() && it->second.record.Compare(m_declaredAovs[i].record) == 0;
    }
    if (same) {
        m_declaredAovs.clear();
        UnlockData();
        return false;
    }
    m_preview.SetOverrideBitmap(nullptr);
    FreeAovBitmaps();
    Int32 current = 0;
    GetInt32(IPRW_AOV, current);
    // Remembered by name, because the index of an AOV can shift when the list is rebuilt.
    const std::string remembered = m_chooserEntries.GetString(current).ToUtf8();
    ResetChooser();
    Int32 next = 2;
    for (AovDisplay& d : m_declaredAovs) {
        AovDisplay display = d;
        display.bitmap = kx::AllocBitmap();
        if (display.bitmap && display.bitmap->Init(std::max(width, 1), std::max(height, 1), 24) != IMAGERESULT_OK)
            kx::FreeBitmap(display.bitmap);
        if (display.bitmap)
            display.bitmap->Clear(0, 0, 0);
        display.depth = HoldsDistances(display.record);
        // NaN marks pixels that have not received a distance yet.
        if (display.depth && display.bitmap)
            display.distances.assign(size_t(display.bitmap->GetWidth()) * size_t(display.bitmap->GetHeight()),
                                     std::numeric_limits<float>::quiet_NaN());
        m_aovBitmaps[display.name] = display;
        m_chooserEntries.SetString(next++, HostString(display.name.c_str()));
    }
    // Sized for a single row: a width of 1920 takes 92160 bytes. A negative width leaves it empty.
    m_rowBuffer.assign(size_t(std::max(width, 0)) * kRowBytesPerPixel, 0);
    Int32 index = -1;
    for (const auto& [id, value] : m_chooserEntries.Sequence())
        if (value.GetString().ToUtf8() == remembered) {
            index = id;
            break;
        }
    // The AOV shown before is gone, so the choice falls back to Beauty at id 0.
    if (index < 0)
        index = remembered == kAlphaName ? 1 : 0;
    FreeChildren(IPRW_AOV);
    AddChildren(IPRW_AOV, m_chooserEntries);
    SetInt32(IPRW_AOV, index);
    m_selectedAovIndex = index;
    // Gives back the lock taken in RefreshListenersFlag, before SelectAov takes it for itself.
    UnlockData();
    SelectAov(m_chooserEntries.GetString(index).ToUtf8());
    m_declaredAovs.clear();
    return true;
}

// A name with a bitmap of its own is shown through the override. Alpha shows the preview's own
// bitmap with alpha alone, and an unknown name becomes Beauty. Depth pictures are refreshed first,
// so a newly chosen one appears with its current range.
void IPRWindow::SelectAov(const std::string& name)
{
    RefreshDepthPictures();
    LockData();
    std::string shown = name;
    if (auto it = m_aovBitmaps.find(name); it != m_aovBitmaps.end()) {
        m_preview.SetOverrideBitmap(it->second.bitmap);
        m_preview.SetAlphaOnly(false);
    } else {
        m_preview.SetOverrideBitmap(nullptr);
        m_preview.SetAlphaOnly(name == kAlphaName);
        if (name != kAlphaName)
            shown = "Beauty";
    }
    m_selectedAov = shown;
    UnlockData();
    if (IsOpen())
        m_preview.Redraw();
}

void IPRWindow::OnRenderInfo()
{
    const auto it = m_renderInfo.find("<frametime>");
    if (it == m_renderInfo.end())
        return;
    const std::string text = "Time: " + FormatElapsed(std::atof(it->second.c_str()));
    // Waited for, not tried: a progress report of the ending pass must not drop the pass's time.
    while (!TrySpin(m_statusLock))
        std::this_thread::yield();
    // Kept apart from m_statusText so that OnStatus can show it again when an empty report
    // follows.
    m_passTimeText = text;
    m_statusText = text;
    m_statusValue = 0;
    Unspin(m_statusLock);
    // Calls the base directly: the window's own OnStatus would rebuild m_statusText and could drop
    // the report.
    IprSession::OnStatus(text.c_str(), 0.0f);
    // The pass is over: no timer tick may come before the user looks.
    UpdateStatusBar();
}

std::vector<std::string> IPRWindow::AovBitmapNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, display] : m_aovBitmaps)
        names.push_back(name);
    return names;
}

// The window keeps ownership. The pointer is good until the bitmaps are next freed, by a resize, a
// closed document or Release.
HostBitmap* IPRWindow::AovBitmap(const std::string& name) const
{
    auto it = m_aovBitmaps.find(name);
    return it == m_aovBitmaps.end() ? nullptr : it->second.bitmap;
}

// --- the command ---

IprWindowCommand::IprWindowCommand()
{
    if (g_iprWindow)
        LWKX_ASSERT(false);
    g_iprWindow = this;
}

IprWindowCommand::~IprWindowCommand()
{
    if (g_iprWindow != this)
        LWKX_ASSERT(false);
    else
        g_iprWindow = nullptr;
}

// A second call while the dialog is open does nothing, and true is returned even if no window
// could be opened.
bool IprWindowCommand::Execute(HostDocument* doc)
{
    (void)doc;
    if (IsInteractiveHost() && kx::Ui() && !m_dialog.IsOpen())
        m_dialog.Open(DIALOG_FLOATING, IPRWINDOW_COMMAND, -1, -1, DIALOG_FLOATING_DEFAULT_SIZE,
                      DIALOG_FLOATING_DEFAULT_SIZE);
    return true;
}

bool IprWindowCommand::RestoreLayout(void* layoutData)
{
    return m_dialog.RestoreLayout(IPRWINDOW_COMMAND, layoutData);
}

// Null until the command object exists. After that the dialog is returned whether or not it is
// open.
IPRWindow* GetIprWindowDialog()
{
    return g_iprWindow ? &g_iprWindow->Dialog() : nullptr;
}

namespace {

PluginData* NewIprWindowCommand()
{
    return new IprWindowCommand();
}

} // namespace

bool RegisterIprWindow()
{
    // A host without an interface has no use for the window, so skipping it counts as success.
    if (!IsInteractiveHost())
        return true;
    HostBitmap* icon = LoadPluginIcon("icon-ipr.tif", 32, 32, 1.0);
    PluginSpec spec{PluginKind::Command, IPRWINDOW_COMMAND, "Lorvane IPR", &NewIprWindowCommand, kCommandInfo};
    spec.icon = icon;
    spec.help = "";
    const bool registered = RegisterPluginSpec(spec);
    kx::FreeBitmap(icon);
    return registered;
}

// Sends a picture with its frame time by one of two ways: without a document as a plain bitmap,
// with one as an entry carrying frame rate, frame and render settings. A missing bitmap, host or
// viewer ends the call silently.
void SnapshotToPictureViewer(HostBitmap* bitmap, HostDocument* document, const PathTokenMap& renderInfo)
{
    HostServices* host = kx::Host();
    if (!bitmap || !host)
        return;
    auto* viewer = static_cast<HostPictureViewerLibrary*>(
        host->LookupLibrary(LIBRARY_PICTUREVIEWER, sizeof(HostPictureViewerLibrary)));
    if (!viewer)
        return;
    const auto frameTimeEntry = renderInfo.find("<frametime>");
    // Reads the leading whole number, so "1234.5" gives 1234; a missing entry gives 0.
    const Int64 frameTime = frameTimeEntry == renderInfo.end() ? 0 : Int64(std::atoll(frameTimeEntry->second.c_str()));
    if (!document) {
        BaseContainer info;
        info.SetInt32(PICTUREVIEWER_FRAMETIME, Int32(frameTime));
        if (viewer->showBitmap)
            viewer->showBitmap(bitmap, HostString("Snapshot"), info);
        return;
    }
    // The entry functions need viewer version 2 and are all checked before the first call.
    // commitImage is optional and tested where it is used.
    if (viewer->version < 2 || !viewer->open || !viewer->beginEntry || !viewer->addImage || !viewer->endEntry)
        return;
    viewer->open();
    const HostTime time = document->GetTime();
    const Int32 fps = document->GetFps();
    // Time is a fraction of seconds: 50 / 25 at 30 frames per second gives 1500 / 25, frame 60. A
    // zero denominator gives frame 0 instead of a division by zero.
    const Int32 frame = time.den ? Int32(std::floor(double(time.num) * fps) / std::floor(double(time.den))) : 0;
    HostRenderSettings* rs = document->GetActiveRenderSettings();
    const Int32 entry = viewer->beginEntry(HostString("Snapshot"), fps, frame, frame, rs ? rs->GetDataInstance() : nullptr);
    if (!entry)
        return;
    bitmap->SetProperty(PICTUREVIEWER_FRAMETIME, frameTime);
    if (viewer->addImage(entry, bitmap, time, frame) && viewer->commitImage)
        viewer->commitImage(entry);
    // Reached even when addImage fails, so an entry that was begun is also ended.
    viewer->endEntry(entry);
}
