/*
 * Shows an interactive render inside the host's viewport and keeps it in step with the view, the
 * document and the chosen AOV. Settings are read first: the output size is worked out, declared
 * AOVs get their bitmaps, and a running pass is interrupted if something changed. Finished blocks
 * then go through OnBlockReady into a bitmap, Beauty blocks by way of a stored copy from which
 * post effects can be applied again without rendering. A block only marks the view dirty; the
 * redraw follows on the main thread. The data lock guards bitmaps and display, while spin locks
 * guard the status text and the view links.
 */
#include "IPRViewport.h"

#include "CameraInfo.h"
#include "CameraProjection.h"
#include "ColorSettings.h"
#include "PluginMain.h"
#include "PostEffectReaders.h"
#include "Preferences.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/color.h>
#include <kx/dialog.h>
#include <kx/render.h>
#include <lw/lwcore.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace {

constexpr Int32 kSmallestSide = 160;
constexpr Int32 kResAlphaEntry = 84;
constexpr Int32 kViewTextureFlags = 48;
constexpr Int32 kMsgRenderSettings = 604;
constexpr Int32 kMsgDocumentRedraw = 1685218156; // 'drcl'
constexpr Int32 kMsgTimeChanged = 1952671847;    // 'tchg'
constexpr Int32 kMsgUniqueId = 1299540324;       // 'Muid'
constexpr Int32 kMsgCoreId = 1298360649;         // 'MciI'
constexpr Int32 kMsgCoreValue1 = 1298360625;     // 'Mci1'
constexpr Int32 kRenderEngine = 5300;
constexpr Int32 kLineBytesPerPixel = 48;

// Both objects are owned here: the Create functions make them, FreeViewportIprGlobals deletes
// them, and either may be null in between.
ViewportIpr* g_viewportIpr = nullptr;
ViewportIprAux* g_viewportIpr2 = nullptr;

// The looks framework's registration of the view predicate: one for the process.
void* g_predicateHandle = nullptr;
HostServices::ViewPredicateRelease g_predicateRelease = nullptr;

// The acquire pairs with the release in Unspin, so what one holder wrote is visible to the next. A
// failed try returns at once, which OnStatus and Refresh use to skip their work instead of
// waiting.
bool TrySpin(std::atomic<int32_t>& word)
{
    int32_t expected = 0;
    return word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

// The word does not know its owner: a thread that takes the same word twice waits forever. Nothing
// called under a SpinGuard may therefore take that word again.
void Spin(std::atomic<int32_t>& word)
{
    while (!TrySpin(word))
        std::this_thread::yield();
}

void Unspin(std::atomic<int32_t>& word)
{
    word.store(0, std::memory_order_release);
}

struct SpinGuard {
    std::atomic<int32_t>& word;
    explicit SpinGuard(std::atomic<int32_t>& w) : word(w) { Spin(word); }
    ~SpinGuard() { Unspin(word); }
};

HostLink LinkTo(const HostElement* element)
{
    return element ? HostLink(element->GetMarker()) : HostLink();
}

// Views are held as links and looked up at each use. An empty link, or one that does not lead to a
// view in this document, gives null.
HostView* ResolveView(HostDocument* document, const HostLink& link)
{
    if (!document || link.IsEmpty())
        return nullptr;
    HostElement* e = document->ResolveLink(link);
    return e && e->GetType() == ViewType ? dynamic_cast<HostView*>(e) : nullptr;
}

bool IsMainAov(const AOVRecord& record)
{
    return record.type == AOV_TYPE_MAIN && (record.outputFlags & AOVOUT_BEAUTY_TARGET) != 0;
}

bool SameText(const HostString& a, const HostString& b)
{
    return a.Compare(b) == 0;
}

RenderSize Frame(uint32_t w, uint32_t h, uint32_t w2, uint32_t h2, uint32_t rx, uint32_t ry, uint32_t rw, uint32_t rh,
                 double aspect)
{
    RenderSize r;
    r.outputWidth = w;
    r.outputHeight = h;
    r.renderWidth = w2;
    r.renderHeight = h2;
    r.regionX = rx;
    r.regionY = ry;
    r.regionWidth = rw;
    r.regionHeight = rh;
    r.pixelAspect = aspect;
    return r;
}

bool SameFrame(const RenderSize& a, const RenderSize& b)
{
    // A pixel aspect that is not a number never equals.
    return a.outputWidth == b.outputWidth && a.outputHeight == b.outputHeight && a.renderWidth == b.renderWidth &&
           a.renderHeight == b.renderHeight && a.regionX == b.regionX && a.regionY == b.regionY &&
           a.regionWidth == b.regionWidth && a.regionHeight == b.regionHeight && a.pixelAspect == b.pixelAspect;
}

// Without a host or its preferences the answer is false, and ReadRenderSettings then stays at a
// bit depth of 48 instead of 96.
bool HdrViews()
{
    HostServices* host = kx::Host();
    BaseContainer prefs;
    return host && host->GetHostPreferences(prefs) && prefs.GetInt32(HOSTPREF_VIEW_HDR) != 0;
}

bool SameProfile(const HostColorProfile& a, const HostColorProfile& b)
{
    return a.IsSame(b) && a.HasLinearSpace() == b.HasLinearSpace() && a.GetSpaceName().Compare(b.GetSpaceName()) == 0 &&
           std::equal(a.GetChromaticities(), a.GetChromaticities() + 8, b.GetChromaticities());
}

// The profile the document's views show: the mini renderer's job and the post-effect state keep
// its address while a render runs, so every distinct profile is kept for the plug-in's life.
const HostColorProfile& CurrentProfile(const HostDocument* document)
{
    static std::mutex lock;
    // A list because its elements keep their place when another is added; the references handed
    // out earlier would not survive the growth of a vector.
    static std::list<HostColorProfile> seen;
    HostColorProfile profile = HostColorProfile::SRGB();
    const bool found = kx::GetViewColorProfile(document, profile);
    LWKX_ASSERT(found);
    if (!found)
        profile = HostColorProfile::SRGB();
    std::lock_guard<std::mutex> guard(lock);
    // An equal profile gets the first copy back, so the list grows with distinct profiles only,
    // and equal ones share one address.
    for (const HostColorProfile& p : seen)
        if (SameProfile(p, profile))
            return p;
    seen.push_back(profile);
    return seen.back();
}

void ReleasePredicate()
{
    if (g_predicateRelease)
        g_predicateRelease(g_predicateHandle);
}

// Constant arrays of the drawn rectangle, one entry per corner.
const Vector kTextureCoordinates[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const Vector kCornerColours[4] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
const Vector kCornerNormals[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};

} // namespace

ViewportAovEntry::~ViewportAovEntry()
{
    if (bitmap)
        kx::FreeBitmap(bitmap);
}

// ================================================================ ViewportIprBase

ViewportIprBase::ViewportIprBase(int index) : IprSession(index)
{
    m_region = Frame(64, 64, 64, 64, 0, 0, 64, 64, 1.0);
}

ViewportIprBase::~ViewportIprBase()
{
    DestroyAovBitmaps();
    m_declaredAovs.clear();
}

void ViewportIprBase::DestroyAovBitmaps()
{
    // The display only borrows its override bitmap from m_aovBitmaps, so it has to let go before
    // the entries free their bitmaps. Outside the destructor the caller holds the data lock.
    m_display.SetOverrideBitmap(nullptr);
    m_aovBitmaps.clear();
}

HostBitmap* ViewportIprBase::AovBitmap(const std::string& name) const
{
    auto it = m_aovBitmaps.find(name);
    return it == m_aovBitmaps.end() ? nullptr : it->second->bitmap;
}

void ViewportIprBase::Prepare()
{
    IprSession::Prepare();
    m_lastMessageId = -1;
    m_released = false;
    m_region = Frame(64, 64, 64, 64, 0, 0, 64, 64, 1.0);
    m_bitDepth = m_shownBitDepth = 48;
    m_pixelBuffer.Resize(0, 0, 0, false);
    // Stands for "no hash yet", so that the first parameters UpdatePostEffects reads are taken as
    // a change.
    m_postEffectHash = -1;
    m_beautyName = HostString("Beauty");
    m_alphaName = GetResourceText(kResAlphaEntry);
    m_aovMenu = BaseContainer();
    m_aovMenu.SetString(0, m_beautyName);
    m_aovMenu.SetString(1, m_alphaName);
    m_shownAov = m_beautyName;
    m_dirty.store(false);
    // Has to come last. It leads to AddLayer and ResizeOutput, which compare against m_beautyName
    // and m_region and need m_released to be false for the view to be found.
    ReadRenderSettings(GetDocument(), false);
}

void ViewportIprBase::Release()
{
    // Set before Stop, so that the Stop of a derived class leaves the host's views alone.
    m_released = true;
    Stop();
    IprSession::Release();
    LockData();
    DestroyAovBitmaps();
    UnlockData();
    m_lineBuffer.clear();
    m_lineBuffer.shrink_to_fit();
    m_declaredAovs.clear();
}

bool ViewportIprBase::GetRenderRegion(RenderSize& region)
{
    region = m_region;
    // The user's region counts only with a positive size and an origin that is not negative;
    // otherwise the region of m_region stays. The output size is the same either way, as only the
    // region fields are replaced.
    if (m_display.IsRegionEnabled()) {
        const RegionRect& r = m_display.GetRegion();
        if (r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0) {
            region.regionX = uint32_t(r.x);
            region.regionY = uint32_t(r.y);
            region.regionWidth = uint32_t(r.width);
            region.regionHeight = uint32_t(r.height);
        }
    }
    return true;
}

bool ViewportIprBase::SetRenderRegion(const RenderSize& region)
{
    (void)region;
    return false;
}

bool ViewportIprBase::PrepareMiniRenderer()
{
    MiniRenderer* mini = GetMiniRenderer();
    HostDocument* doc = GetDocument();
    if (!mini || !doc)
        return false;
    const HostColorProfile& profile = CurrentProfile(doc);
    LockData();
    // Blocks are written into this bitmap under the same lock, so the profile cannot change in the
    // middle of one.
    if (HostBitmap* b = m_display.GetBitmap())
        b->SetColorProfile(profile);
    UnlockData();
    return mini->CheckSettingsChanged(doc, &profile, true);
}

bool ViewportIprBase::OnDocumentClosed(HostDocument* document)
{
    if (!IprSession::OnDocumentClosed(document))
        return false;
    LockData();
    m_display.SetOverrideBitmap(nullptr);
    UnlockData();
    m_display.Clear();
    LockData();
    DestroyAovBitmaps();
    UnlockData();
    return true;
}

void ViewportIprBase::OnFrameBeginHook()
{
    // Buckets of the last pass that were not marked done would otherwise be outlined in the new
    // one as well.
    m_display.ClearBuckets();
}

void ViewportIprBase::DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y,
                                 uint32_t width, uint32_t height)
{
    IprSession::DrawBucket(record, name, x, y, width, height);
    // Draw outlines the bucket from now on, until OnBlockReady marks its area as done.
    m_display.AddBucket(Int32(x), Int32(y), Int32(width), Int32(height));
}

HostString ViewportIprBase::GetShownAov()
{
    return m_shownAov;
}

void ViewportIprBase::SetPostEffectsEnabled(bool on)
{
    m_postEffectsOn = on;
}

bool ViewportIprBase::IsMixedRendering()
{
    return false;
}

bool ViewportIprBase::IsViewLooksEnabled()
{
    return false;
}

void ViewportIprBase::RequestRedraw(bool deferOnly)
{
    (void)deferOnly;
}

double ViewportIprBase::GetDisplayScale()
{
    return 1.0;
}

// --- AOV outputs ---

bool ViewportIprBase::AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                               Int32 layerIndex, void* error)
{
    if (!IprSession::AddLayer(record, name, hostChannelType, layerIndex, error))
        return false;
    // The name is reserved for the Main AOV: OnBlockReady tells the Beauty by name alone, so any
    // other AOV of that name would be written into the main picture.
    if (SameText(name, m_beautyName) || name.ToUtf8() == "Beauty")
        if (!IsMainAov(record))
            return false;
    // m_aovBitmaps is keyed by name, so names have to be unique. The first declaration wins.
    for (const auto& d : m_declaredAovs)
        if (SameText(d->name, name)) {
            LW_Log(LW_LOG_WARNING, "AOV: AOV '%s' already exists.", name.ToUtf8().c_str());
            return false;
        }
    m_declaredAovs.push_back(std::make_unique<ViewportAovEntry>(name, record));
    return true;
}

void ViewportIprBase::RefreshListenersFlag()
{
    // Held until ResizeOutput ends: the declarations of SyncDocument happen under it.
    LockData();
    IprSession::RefreshListenersFlag();
    // Each sync starts with an empty list, which AddLayer fills and ResizeOutput turns into
    // bitmaps.
    m_declaredAovs.clear();
}

// Ends the sync that RefreshListenersFlag began. Both ways out give back the data lock taken
// there, and a new early return must do the same. False means that the bitmaps were kept, true
// that they were rebuilt.
bool ViewportIprBase::ResizeOutput(Int32 width, Int32 height)
{
    IprSession::ResizeOutput(width, height);
    const uint32_t w = uint32_t(std::max(width, 0)), h = uint32_t(std::max(height, 0));
    // The bitmaps stay only if size, bit depth, stored picture, effect state and the set of AOVs
    // all match. Since names are unique, equal counts plus a match for each declared name prove
    // that the sets are the same.
    bool same = m_declaredAovs.size() == m_aovBitmaps.size() && w == m_region.outputWidth &&
                h == m_region.outputHeight && m_bitDepth == m_shownBitDepth && m_pixelBuffer.Width() == w &&
                m_pixelBuffer.Height() == h && m_postEffectState.lineWidth == w && m_postEffectState.lineHeight == Int32(h);
    for (size_t i = 0; same && i < m_declaredAovs.size(); ++i) {
        auto it = m_aovBitmaps.find(m_declaredAovs[i]->name.ToUtf8());
        same = it != m_aovBitmaps.end() && it->second->record.Compare(m_declaredAovs[i]->record) == 0;
    }
    if (same) {
        m_declaredAovs.clear();
        UnlockData();
        return false;
    }
    DestroyAovBitmaps();
    HostString current = GetShownAov();
    m_aovMenu = BaseContainer();
    m_aovMenu.SetString(0, m_beautyName);
    m_aovMenu.SetString(1, m_alphaName);
    // Entries 0 and 1 are taken by the Beauty and the alpha, so two declared AOVs get 2 and 3.
    Int32 menuId = 2;
    bool currentDeclared = false;
    for (const auto& d : m_declaredAovs) {
        auto entry = std::make_unique<ViewportAovEntry>(d->name, d->record);
        entry->bitmap = kx::AllocBitmap();
        // An output of width or height 0 still gets a bitmap one pixel wide or high.
        if (entry->bitmap && entry->bitmap->Init(std::max(width, 1), std::max(height, 1), m_bitDepth) != IMAGERESULT_OK)
            kx::FreeBitmap(entry->bitmap);
        if (entry->bitmap) {
            entry->bitmap->Clear(0, 0, 0);
            entry->bitmap->AddAlphaChannel(true, true);
        }
        m_aovMenu.SetString(menuId++, d->name);
        currentDeclared = currentDeclared || SameText(current, d->name);
        m_aovBitmaps[d->name.ToUtf8()] = std::move(entry);
    }
    m_lineBuffer.assign(size_t(w) * kLineBytesPerPixel, 0);
    // The choice survives a rebuild if its AOV is still declared or if it is the alpha entry. With
    // "Depth" shown and no longer declared, the view goes back to the Beauty.
    if (current.IsEmpty() || !currentDeclared)
        if (!SameText(current, m_alphaName) || current.IsEmpty())
            current = m_beautyName;
    // Layer 0 keeps the Beauty as rendered; layer 1 is the working copy that effects are applied
    // to.
    m_pixelBuffer.Resize(2, w, h, true);
    m_postEffectState.SetLineWidth(w, Int32(h));
    UnlockData();
    // Called after the lock is given back, because SelectAov takes it itself and asks for a redraw
    // once it has released it.
    SelectAov(current);
    m_declaredAovs.clear();
    return true;
}

// A name with a bitmap shows that bitmap, and the alpha entry shows the main picture's alpha
// alone. Any other name falls back to the Beauty, also that of an AOV whose bitmap could not be
// made.
void ViewportIprBase::SelectAov(const HostString& name)
{
    LockData();
    auto it = m_aovBitmaps.find(name.ToUtf8());
    if (it != m_aovBitmaps.end() && it->second->bitmap) {
        m_display.SetOverrideBitmap(it->second->bitmap);
        m_display.SetAlphaOnly(false);
        m_shownAov = name;
    } else {
        m_display.SetOverrideBitmap(nullptr);
        if (SameText(name, m_alphaName)) {
            m_display.SetAlphaOnly(true);
            m_shownAov = name;
        } else {
            m_display.SetAlphaOnly(false);
            m_shownAov = m_beautyName;
        }
    }
    // Needed before RequestRedraw, which draws nothing on the main thread while the flag is clear.
    m_dirty.store(true);
    UnlockData();
    RequestRedraw(false);
}

void ViewportIprBase::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    OnBlockReady(name, block, &record);
}

// Takes blocks from two sources: the render, through WriteBlock and with a record, and Update,
// which delivers the stored picture again without one. The data lock is held throughout, so Draw
// sees no half-written block.
void ViewportIprBase::OnBlockReady(const HostString& name, const BlockRecord& delivered, const AOVRecord* record)
{
    LockData();
    // A redelivery is no new output of the render, so the session's own handling is left out for
    // it.
    if (!m_redelivering && record)
        IprSession::WriteBlock(*record, name, delivered);
    // Copied because ApplyPostEffectsToBlock may point the block at the whole stored picture,
    // while the delivered one belongs to the caller.
    BlockRecord block = delivered;
    const bool beauty = SameText(name, m_beautyName);
    // The colour handling of the render's Beauty blocks, for the stored picture's redelivery.
    if (beauty && !m_redelivering) {
        m_beautyColor.colorProcessing = delivered.colorProcessing;
        m_beautyColor.bufferInfo = delivered.bufferInfo;
        m_beautyColor.converter = delivered.converter;
    }
    HostBitmap* target = nullptr;
    if (beauty) {
        target = m_display.GetBitmap();
        // Must come before the effects: afterwards the block may span the whole picture, and every
        // bucket would count as done.
        m_display.MarkBucketsDone(Int32(block.x), Int32(block.y), Int32(block.width), Int32(block.height));
        ApplyPostEffectsToBlock(block);
    } else if (auto it = m_aovBitmaps.find(name.ToUtf8()); it != m_aovBitmaps.end()) {
        target = it->second->bitmap;
    }
    MiniRenderer* mini = GetMiniRenderer();
    if (target && !mini)
        ReportAssertion(__FILE__, __LINE__);
    // A target wider than the mini renderer's row buffer is not written at all.
    if (target && mini && mini->GetRowBuffer() && mini->GetRowBufferPixels() >= uint32_t(target->GetWidth())) {
        OutputContext ctx = MakeOutputContext(block, target, *mini);
        if (ctx.Init()) {
            // Processing stays off for data that is not colour, whatever the block asks for.
            ctx.colorProcessing = block.colorProcessing && ctx.isColor;
            ctx.Prepare();
            target->NotifyChanged();
        }
    }
    // Every AOV shown in the view carries the Beauty's coverage.
    if (beauty && target && IsMixedRendering() && target->GetAlphaChannelCount() > 0) {
        HostBitmap* alpha = target->GetAlphaChannel(0);
        const Int32 bw = target->GetWidth(), bh = target->GetHeight();
        if (!alpha) {
            ReportAssertion(__FILE__, __LINE__);
        } else if (m_lineBuffer.size() < size_t(std::max(bw, 0)) * 16) {
            ReportAssertion(__FILE__, __LINE__);
        } else {
            // The block is cut to the bitmap: with x 60 and width 16 on a bitmap 64 wide, x0 is 60
            // and x1 is 64, so 4 pixels of each row are copied. A block fully outside gives x0
            // equal to x1 and copies nothing.
            const Int32 x0 = std::clamp(Int32(block.x), 0, bw), x1 = std::clamp(Int32(block.x + block.width), 0, bw);
            const Int32 y0 = std::clamp(Int32(block.y), 0, bh), y1 = std::clamp(Int32(block.y + block.height), 0, bh);
            for (auto& [aovName, entry] : m_aovBitmaps) {
                HostBitmap* b = entry->bitmap;
                HostBitmap* a = b && b->GetAlphaChannelCount() > 0 ? b->GetAlphaChannel(0) : nullptr;
                // The rows are copied at the same coordinates, so an alpha channel of another size
                // is passed over.
                if (!a || a->GetWidth() != alpha->GetWidth() || a->GetHeight() != alpha->GetHeight())
                    continue;
                for (Int32 y = y0; y < y1 && x1 > x0; ++y) {
                    alpha->GetPixelRow(x0, y, x1 - x0, m_lineBuffer.data(), PIXELFORMAT_FLOAT1);
                    a->SetPixelRow(x0, y, x1 - x0, m_lineBuffer.data(), 4, PIXELFORMAT_FLOAT1, 0);
                }
            }
        }
    }
    // Only a block that changes the shown picture asks for a redraw. The alpha entry has no blocks
    // of its own and follows the Beauty. The redraw is deferred, since the data lock is still held
    // here.
    if (SameText(name, m_shownAov) || (beauty && SameText(m_shownAov, m_alphaName)))
        RequestRedraw(true);
    UnlockData();
}

// --- post effects ---

void ViewportIprBase::UpdatePostEffects()
{
    HostDocument* document = GetDocument();
    if (!document)
        return;
    LockData();
    m_postEffectsActive = false;
    BaseVideoPost* videoPost = nullptr;
    HostRenderSettings* renderData = nullptr;
    PostEffectSources sources;
    HostObject* camera = nullptr;
    double value = 0.0;
    PrepareView(document, videoPost, renderData, sources, camera, value);
    ColorConverter converter;
    converter.InitFromDocument(document, 1);
    uint32_t hash = 0;
    if (m_displayCamera) {
        LWCamera& cam = *m_displayCamera;
        // With effects switched off the readers get null instead of their source. The look further
        // down does not go through here: it depends on the view's own setting.
        const auto source = [&](PostEffectSources::Slot slot) -> const HostElement* {
            return m_postEffectsOn ? sources.Get(slot) : nullptr;
        };
        ReadPhysicalCameraParams(cam.GetPhysicalCameraParams(), source(PostEffectSources::PhysicalCamera), converter,
                                 camera ? GetCameraProjectionType(camera) : 0);
        ReadBloomParams(cam.GetBloomParams(), source(PostEffectSources::Bloom), converter);
        ReadFlareParams(cam.GetFlareParams(), source(PostEffectSources::Flare), converter);
        ReadStreakParams(cam.GetStreakParams(), source(PostEffectSources::Streak));
        ReadColorControlParams(cam.GetColorControlParams(), source(PostEffectSources::ColorControls));
        ReadLUTParams(cam.GetLUTParams(), source(PostEffectSources::Lut));
        bool derive[2] = {m_dofFlags[0] != 0, m_dofFlags[1] != 0};
        ReadDOFParams(cam.GetDOFParams(), derive, source(PostEffectSources::DepthOfField));
        CameraInfo info;
        // The hash runs over the raw bytes, padding included, so these must be zero or equal
        // cameras could hash differently.
        std::memset(&info, 0, sizeof info);
        CameraInfo::FromCamera(info, cam);
        hash = HashBytes(&info, sizeof info, 0);
        const bool looks = IsViewLooksEnabled();
        LWTintaLooksParams& tinta = cam.GetTintaLooksParams();
        ReadTintaLooksParams(tinta, looks ? sources.Get(PostEffectSources::ColorGrading) : nullptr);
        if (looks && !tinta.GetLooksData().empty()) {
            // The hash so far is the seed, so the result covers the camera, the look's data and
            // its strength together.
            hash = HashBytes(tinta.GetLooksData().data(), int64_t(tinta.GetLooksData().size()), hash);
            const float strength = tinta.GetLookStrength();
            hash = HashBytes(&strength, sizeof strength, hash);
        }
    }
    if (renderData && m_displayCamera) {
        BaseContainer settings;
        if (videoPost && videoPost->GetDataInstance())
            settings = *videoPost->GetDataInstance();
        const HostTime t = document->GetTime();
        // Frame number of the document time, rounded down: at 25 frames a second and a time of
        // 3/2, 75 / 2 gives 37.5 and so frame 37. A zero denominator gives frame 0.
        const Int32 frame = t.den ? Int32(std::floor(double(document->GetFps()) * double(t.num)) / std::floor(double(t.den))) : 0;
        if (m_renderCamera) {
            const float fov = m_renderCamera->GetSample(0).fieldOfView;
            const std::string type = m_renderCamera->GetProjectionType();
            // Back to the core defaults, but the parameter blocks were just read.
            LWPhysicalCameraParams pc = m_displayCamera->GetPhysicalCameraParams();
            // Each parameter block read above is saved here and written back after Reset. A block
            // added to the readers has to be added to both lists, or Reset would return it to its
            // defaults.
            LWBloomParams bloom = m_displayCamera->GetBloomParams();
            LWFlareParams flare = m_displayCamera->GetFlareParams();
            LWStreakParams streak = m_displayCamera->GetStreakParams();
            LWColorControlParams cc = m_displayCamera->GetColorControlParams();
            LWLUTParams lut = m_displayCamera->GetLUTParams();
            LWDOFParams dof = m_displayCamera->GetDOFParams();
            LWTintaLooksParams tinta = m_displayCamera->GetTintaLooksParams();
            m_displayCamera->Reset();
            m_displayCamera->GetPhysicalCameraParams() = pc;
            m_displayCamera->GetBloomParams() = bloom;
            m_displayCamera->GetFlareParams() = flare;
            m_displayCamera->GetStreakParams() = streak;
            m_displayCamera->GetColorControlParams() = cc;
            m_displayCamera->GetLUTParams() = lut;
            m_displayCamera->GetDOFParams() = dof;
            m_displayCamera->GetTintaLooksParams() = tinta;
            // Field of view and projection come from the render camera, so the effects work with
            // the lens the picture was rendered with.
            m_displayCamera->SetFieldOfView(fov, 0, -1);
            if (!type.empty())
                m_displayCamera->SetProjectionType(type.c_str());
        }
        const HostColorProfile& profile = CurrentProfile(document);
        PostEffect(m_postEffectState, m_displayCamera, settings, &m_textureResolver, m_colorSettings, &profile,
                   &profile, m_region, 2, frame);
        // True only if there is an effect to apply, so that Update does not deliver the picture
        // again without need.
        m_postEffectsActive = m_postEffectState.active || m_postEffectState.tintaActive;
    }
    // A change has to be shown even if no effect is left. When bloom is switched off, the hash
    // differs and the flag is forced on, so Update delivers once more and layer 0 replaces the
    // picture with bloom. At the next call the hash is equal and the flag follows the effects
    // again.
    if (Int32(hash) != m_postEffectHash) {
        m_postEffectsActive = true;
        m_changed.store(true);
    }
    m_postEffectHash = Int32(hash);
    UnlockData();
}

// Stores a rendered Beauty block in layer 0, then decides what the caller writes: the whole
// picture with effects from layer 1, the whole plain picture from layer 0 on a redelivery, or the
// block unchanged.
void ViewportIprBase::ApplyPostEffectsToBlock(BlockRecord& block)
{
    const bool effects = m_postEffectState.active || m_postEffectState.tintaActive;
    const auto redirect = [&](uint32_t layer) {
        block.pixels = reinterpret_cast<const float*>(m_pixelBuffer.GetLayer(layer));
        // The block now stands for the whole picture, so its origin and size must change together
        // with its pixels.
        block.x = block.y = 0;
        block.width = m_pixelBuffer.Width();
        block.height = m_pixelBuffer.Height();
        block.rowLength = m_pixelBuffer.Width();
        block.dataType = "RGBA";
        block.bitDepth = "FLOAT32";
    };
    // Layer 0 keeps every Beauty block, so that a redelivery shows the picture as rendered also
    // when no effect was on while it was rendered.
    if (!m_redelivering && m_pixelBuffer.LayerCount() >= 2) {
        int32_t components = 0;
        bool isColor = false;
        // The layers hold four-component colour. Other data is reported and not stored, while the
        // block itself still goes on to the bitmap.
        if (!ClassifyDataType(block.dataType, components, isColor) || components != 4 || !isColor)
            ReportAssertion(__FILE__, __LINE__);
        else
            m_pixelBuffer.WriteBlock(0, components, block.x, block.y, block.width, block.height, block.rowLength,
                                     block.pixels);
    }
    if (m_postEffectsActive && effects && m_pixelBuffer.LayerCount() >= 2) {
        // The effects run over the full picture, not the block alone, and on a fresh copy of layer
        // 0 each time. Applied to their own last result, they would grow stronger with every block
        // that arrives.
        const size_t count = size_t(m_pixelBuffer.Width()) * m_pixelBuffer.Height();
        std::memcpy(m_pixelBuffer.GetLayer(1), m_pixelBuffer.GetLayer(0), count * sizeof(LWVector4));
        m_postEffectState.Apply(m_pixelBuffer.GetLayer(1), m_pixelBuffer.Width(), int32_t(m_pixelBuffer.Height()));
        m_postEffectRows.Set(m_postEffectState.GetBuffers());
        m_postEffectRows.AttachTo(block);
        redirect(1);
    } else if (m_redelivering && m_pixelBuffer.LayerCount() >= 1) {
        redirect(0);
    }
}

// After the session's own update, the stored picture is delivered again with the current effects,
// but only while no pass is busy, as a running pass treats its blocks itself. Draw-driven calls
// come with tryOnly set and skip this.
bool ViewportIprBase::Update(bool force, bool tryOnly)
{
    const bool result = IprSession::Update(force, tryOnly);
    if (IsRunning() && !IsBusy() && m_postEffectsActive && !tryOnly) {
        m_redelivering = true;
        // Starts from the colour handling of the last rendered Beauty block, so the stored picture
        // is converted just as that block was. ApplyPostEffectsToBlock supplies the pixels.
        BlockRecord block = m_beautyColor;
        block.dataType = "RGBA";
        block.bitDepth = "FLOAT32";
        block.width = m_region.outputWidth;
        block.height = m_region.outputHeight;
        block.rowLength = block.width;
        OnBlockReady(m_beautyName, block);
        m_redelivering = false;
    }
    return result;
}

// ================================================================ ViewportIpr

ViewportIpr::ViewportIpr() : ViewportIprBase(kViewportIprSessionIndex)
{
    if (!g_predicateHandle) {
        HostServices* host = kx::Host();
        void* handle = nullptr;
        HostServices::ViewPredicateRelease release = nullptr;
        if (host && host->RegisterViewPredicate(ID_RENDERER_VIDEOPOST, &IsViewNotDrawnByIpr, handle, release)) {
            // A function stored before lets its registration go first.
            ReleasePredicate();
            g_predicateHandle = handle;
            g_predicateRelease = release;
        }
    }
    Release();
}

ViewportIpr::~ViewportIpr()
{
    // Has to run here, not in the base destructor: by then the virtual Stop would no longer reach
    // this class.
    ViewportIprBase::Release();
    ReleasePredicate();
    m_linksReady = false;
    m_prepared = false;
}

void ViewportIpr::Prepare()
{
    if (m_prepared)
        return;
    // The scale cannot reach 0, which matters because Draw divides by the display scale.
    m_displayScale = std::clamp(GetPrefFloat(PREF_VIEWPORT_DISPLAY_SCALE, 0.5), 0.01, 1.0);
    m_mixedRendering = GetPrefBool(PREF_VIEWPORT_MIXED_RENDERING, true);
    {
        SpinGuard guard(m_statusLock);
        m_pendingStatus.clear();
        m_shownStatus.clear();
        m_pendingProgress = m_shownProgress = 0;
    }
    // Set before the base prepares, because that reads the render settings, which need the view's
    // size, and GetDrawView gives no view while this is false.
    m_linksReady = true;
    ViewportIprBase::Prepare();
    m_prepared = true;
}

// m_prepared is cleared last: Stop, called by the base on the way, does nothing without it.
void ViewportIpr::Release()
{
    ViewportIprBase::Release();
    ReleasePredicate();
    {
        SpinGuard guard(m_linkLock);
        m_boundView = HostLink();
        m_previousView = HostLink();
        m_linksReady = false;
    }
    m_prepared = false;
}

bool ViewportIpr::Start()
{
    Prepare();
    if (!IprSession::Start())
        return false;
    // ToggleViewBinding works both ways, so it may be called only while the view is not locked;
    // otherwise it would release the view.
    if (!IsViewLocked())
        ToggleViewBinding();
    kx::PostCustomEvent(ID_VIEWPORT_IPR_EVENT, 0, 0);
    return true;
}

bool ViewportIpr::Stop()
{
    if (!m_prepared || !IprSession::Stop())
        return false;
    // During a release or from plug-in phase 4 on, the session is stopped but the host's views and
    // status line are left untouched.
    if (m_released || GetPluginPhase() >= 4)
        return true;
    // The view is bound for the redraw, if it was not already, and released afterwards. Both
    // halves are needed, so that the session ends with the view following the active one.
    if (!IsViewLocked())
        ToggleViewBinding();
    // The view was last drawn with the picture: it is redrawn without it whatever came since.
    m_dirty.store(true);
    RequestRedraw(false);
    if (IsViewLocked())
        ToggleViewBinding();
    if (HostServices* host = kx::Host())
        host->ClearStatus();
    return true;
}

void ViewportIpr::SetDocument(HostDocument* document)
{
    // Only a change to another document stops the run; setting the same one again, or null, does
    // not stop it here.
    if (document && document != GetDocument() && IsRunning())
        Stop();
    IprSession::SetDocument(document);
}

// Switches between a locked view and following the active one. Locking binds the active view;
// unlocking clears the binding. It fails without a mini renderer or a document, since there is
// then nothing to bind.
bool ViewportIpr::ToggleViewBinding()
{
    HostDocument* document = GetDocument();
    if (!GetMiniRenderer() || !document)
        return false;
    if (IsViewLocked()) {
        FollowActiveView();
        m_changed.store(true);
    } else {
        LockViewCamera(nullptr, false, true);
    }
    // Asked again instead of assumed: if locking did not take hold, no view is bound.
    HostView* next = IsViewLocked() ? document->GetActiveView() : nullptr;
    // GetDrawView takes the same lock, so it must not be reached from here to the end of the
    // method.
    SpinGuard guard(m_linkLock);
    HostView* bound = ResolveView(document, m_boundView);
    // The view that loses the picture is remembered, and Refresh redraws it once, since it would
    // otherwise go on showing the render.
    if (bound && bound != next)
        m_previousView = LinkTo(bound);
    m_boundView = LinkTo(next);
    return true;
}

// The bound view comes first, the document's active view second. Null is returned before Prepare,
// after Release and from phase 4 on, so callers have to test for it.
HostView* ViewportIpr::GetDrawView()
{
    HostDocument* document = GetDocument();
    if (m_released || GetPluginPhase() > 3 || !document || !m_linksReady)
        return nullptr;
    HostView* view = nullptr;
    {
        SpinGuard guard(m_linkLock);
        view = ResolveView(document, m_boundView);
    }
    return view ? view : document->GetActiveView();
}

// A size whose frame cannot be read keeps the value passed in, so the caller must preset all four.
// True says only that there is a view.
bool ViewportIpr::GetViewSizes(Int32& width2, Int32& height2, Int32& width, Int32& height)
{
    HostView* view = GetDrawView();
    if (!view)
        return false;
    Int32 l = 0, t = 0, r = 0, b = 0;
    if (view->GetFrame(0, l, t, r, b)) {
        width = r - l;
        height = b - t;
    }
    if (view->GetFrame(1, l, t, r, b)) {
        width2 = r - l;
        height2 = b - t;
    }
    return true;
}

void ViewportIpr::SetDisplayScale(double scale)
{
    m_displayScale = std::clamp(scale, 0.01, 1.0);
}

bool ViewportIpr::ReadRenderSettings(HostDocument* document, bool flag)
{
    if (HostServices* host = kx::Host())
        m_outlineColor = host->GetApplicationColor(UICOLOR_VIEW_BUCKETS);
    // These values stand when there is no view: the output then follows from 100 by 100, and the
    // second size is 0.
    Int32 width2 = 0, height2 = 0, width = 100, height = 100;
    GetViewSizes(width2, height2, width, height);
    const double scale = GetDisplayScale();
    double fw = double(width) * scale, fh = double(height) * scale;
    if (fw <= 0.0)
        fw = 16.0;
    if (fh <= 0.0)
        fh = 16.0;
    const double w2 = double(width2) * scale, h2 = double(height2) * scale;
    // Raises the smaller side to 160 and keeps the proportions. A view of 400 by 200 at scale 0.5
    // gives 200 by 100, which becomes 320 by 160; 100 by 200 becomes 160 by 320.
    if (fw < kSmallestSide || fh < kSmallestSide) {
        if (fw > fh) {
            fw = kSmallestSide * fw / fh;
            fh = kSmallestSide;
        } else {
            fh = kSmallestSide / (fw / fh);
            fw = kSmallestSide;
        }
    }
    const Int32 W = Int32(fw), H = Int32(fh), W2 = Int32(w2), H2 = Int32(h2);
    AOVChannelState state;
    bool changed = SyncDocument(document, W, H, state);
    m_bitDepth = HdrViews() ? 96 : 48;
    if (changed || uint32_t(W) != m_region.outputWidth || uint32_t(H) != m_region.outputHeight ||
        uint32_t(W2) != m_region.renderWidth || uint32_t(H2) != m_region.renderHeight || m_bitDepth != m_shownBitDepth) {
        // The running pass writes into the bitmap of the old size, so it is interrupted before the
        // bitmap and m_region change.
        Interrupt(false, false);
        m_aovState = state;
        m_display.ResizeBitmap(W, H, m_bitDepth, flag, true);
        const auto cap = [](Int32 v) { return uint32_t(std::clamp(v, 0, 65536)); };
        m_region = Frame(cap(W), cap(H), cap(W2), cap(H2), 0, 0, uint32_t(std::max(W, 0)), uint32_t(std::max(H, 0)), 1.0);
        OnUpdateTick(nullptr);
        LW_Log(LW_LOG_DEBUG, "IPRViewport: BPP %d %s", int(m_bitDepth), m_bitDepth == 96 ? "[HDR]" : "");
        m_shownBitDepth = m_bitDepth;
        changed = true;
    }
    return changed;
}

void ViewportIpr::OnStatus(const char* text, float value)
{
    IprSession::OnStatus(text, value);
    // If the lock is taken, this status is dropped and not waited for, so that the caller is not
    // held up; a later one replaces it.
    if (!TrySpin(m_statusLock))
        return;
    // The value is cut to a whole number: "Rendering" with 42.7 is shown as "Rendering 42%", and
    // anything below 1 shows no percentage.
    const Int32 v = Int32(value);
    m_pendingStatus = text ? text : "";
    if (v != 0)
        m_pendingStatus += " " + std::to_string(v) + "%";
    m_pendingProgress = v;
    Unspin(m_statusLock);
}

std::string ViewportIpr::PendingStatus()
{
    SpinGuard guard(m_statusLock);
    return m_pendingStatus;
}

void ViewportIpr::OnRenderInfo()
{
    const auto it = m_renderInfo.find("<frametime>");
    if (it == m_renderInfo.end())
        return;
    std::string text = "Time: " + FormatElapsed(std::atof(it->second.c_str()));
    if (text.size() > 255)
        text.resize(255);
    // The value 0 keeps a percentage from being added to the time.
    OnStatus(text.c_str(), 0.0f);
}

// Does on the host's side what the other methods only note down: it shows the pending status,
// redraws a dirty view and redraws the view that lost the picture.
void ViewportIpr::Refresh()
{
    HostServices* host = kx::Host();
    // If the lock is taken, nothing is lost: the pending status still differs from the shown one
    // and is picked up by the next call.
    if (TrySpin(m_statusLock)) {
        if (host && (m_pendingProgress != m_shownProgress || m_pendingStatus != m_shownStatus)) {
            if (!m_pendingStatus.empty()) {
                if (m_pendingProgress == 0)
                    host->ClearStatus();
                host->SetStatusText(HostString(m_pendingStatus.c_str()));
            } else {
                host->ClearStatus();
            }
            if (m_pendingProgress != 0)
                host->SetStatusProgress(m_pendingProgress);
            m_shownStatus = m_pendingStatus;
            m_shownProgress = m_pendingProgress;
        }
        Unspin(m_statusLock);
    }
    if (m_dirty.load())
        RequestRedraw(false);
    HostView* previous = nullptr;
    {
        SpinGuard guard(m_linkLock);
        previous = ResolveView(GetDocument(), m_previousView);
        // The link is cleared as soon as the view is found, so that the view is redrawn only once.
        if (previous)
            m_previousView = HostLink();
    }
    // Runs after the link lock is released, because a redraw can lead to GetDrawView, which takes
    // it.
    if (previous && host && host->CanRedrawViews())
        host->RedrawView(previous, VIEWREDRAW_VIEW);
}

bool ViewportIpr::Update(bool force, bool tryOnly)
{
    HostDocument* document = GetDocument();
    // Ends the run when the document's active settings no longer name this renderer as their
    // engine. Draw-driven calls skip the test.
    if (!tryOnly && IsRunning() && document) {
        BaseContainer data;
        GetRenderData(document, data);
        const Int32 engine = data.GetInt32(kRenderEngine);
        if (document->GetActiveRenderSettings() && engine != ID_RENDERER_VIDEOPOST)
            Stop();
    }
    return ViewportIprBase::Update(force, tryOnly);
}

// The new state is read in UpdatePostEffects, so the picture changes only after that has run
// again.
void ViewportIpr::SetPostEffectsEnabled(bool on)
{
    ViewportIprBase::SetPostEffectsEnabled(on);
    SetPrefBool(PREF_VIEWPORT_POST_EFFECTS, on);
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

bool ViewportIpr::IsViewLooksEnabled()
{
    HostView* view = GetDrawView();
    const BaseContainer* data = view ? view->GetDataInstance() : nullptr;
    return data && data->GetInt32(VIEW_PARAM_LOOKS) != 0;
}

// Draws at once only on the main thread, with the session unlocked and the dirty flag set. From
// any other thread, or when deferral is asked for, it just sets the flag, and Refresh does the
// drawing.
void ViewportIpr::RequestRedraw(bool deferOnly)
{
    HostServices* host = kx::Host();
    if (deferOnly || !host || !host->IsMainThread()) {
        m_dirty.store(true);
        return;
    }
    // The flag stays set here, so Refresh tries again later.
    if (SessionLock().IsLocked())
        return;
    if (!m_dirty.load())
        return;
    if (HostView* view = GetDrawView())
        host->RedrawView(view, VIEWREDRAW_VIEW);
    m_dirty.store(false);
}

void ViewportIpr::OnUpdateTick(HostView* view)
{
    Draw(view);
}

void ViewportIpr::Draw(HostView* view)
{
    // Other views of the document are left alone. The null that ReadRenderSettings passes through
    // OnUpdateTick also ends here.
    if (!view || view != GetDrawView())
        return;
    LockData();
    view->PrepareDrawing();
    view->SetDrawingSpace(0);
    view->SetDrawingDepth(-1);
    Int32 left = 0, top = 0, right = 0, bottom = 0;
    view->GetFrame(0, left, top, right, bottom);
    // The frame's corners are inclusive: the picture ends one pixel past them.
    const double W = double(right) + 1.0, H = double(bottom) + 1.0;
    const Vector corners[4] = {{double(left), double(top), 0}, {W, double(top), 0}, {W, H, 0}, {double(left), H, 0}};
    if (HostBitmap* bitmap = m_display.GetShownBitmap())
        view->DrawTexture(bitmap, corners, kCornerColours, kCornerNormals, kTextureCoordinates, 4,
                          m_mixedRendering ? VIEWTEXTURE_BLENDED : VIEWTEXTURE_OPAQUE, kViewTextureFlags);
    view->SetDrawingPen(m_outlineColor);
    const double s = GetDisplayScale();
    for (const Block& b : m_display.Buckets()) {
        if (b.done)
            continue;
        // Converts picture pixels to view pixels, with the last pixel included: at scale 0.5 a
        // bucket with x 32 and width 32 runs from 64 to 63 / 0.5 = 126.
        const double x0 = double(Int32(b.x / s)), y0 = double(Int32(b.y / s));
        const double x1 = double(Int32((b.x + b.width - 1) / s)), y1 = double(Int32((b.y + b.height - 1) / s));
        view->DrawLine2D(Vector(x0, y0, 0), Vector(x1, y0, 0));
        view->DrawLine2D(Vector(x0, y1, 0), Vector(x1, y1, 0));
        view->DrawLine2D(Vector(x0, y0, 0), Vector(x0, y1, 0));
        view->DrawLine2D(Vector(x1, y0, 0), Vector(x1, y1, 0));
    }
    UnlockData();
}

// Filters messages that arrive more than once. An id of 0 cannot be compared and is accepted
// without being remembered. With lastId 7, a message 7 is refused, while a message 9 is accepted
// and becomes the new lastId.
bool AcceptViewportMessage(const BaseContainer& msg, Int32& lastId)
{
    const Int32 id = msg.GetInt32(kMsgUniqueId, 0);
    if (id == 0)
        return true;
    if (id == lastId)
        return false;
    if (id == msg.GetInt32(kMsgCoreId) && (reinterpret_cast<uintptr_t>(msg.GetPointer(kMsgCoreValue1)) & 8) != 0)
        return false;
    lastId = id;
    return true;
}

// Static: one handler serves both objects, and each takes part only while it is running. Effects
// are read before Update, so that Update can deliver the stored picture with them. A time change
// rereads the effects but starts no update.
void ViewportIpr::OnHostMessage(Int32 id, const BaseContainer& msg)
{
    if (ViewportIpr* v = g_viewportIpr; v && v->IsRunning()) {
        bool accepted = false;
        if (id == kMsgRenderSettings || id == ID_VIEWPORT_IPR_EVENT || id == kMsgDocumentRedraw) {
            if (AcceptViewportMessage(msg, v->m_lastMessageId)) {
                v->UpdatePostEffects();
                accepted = true;
            }
        } else if (id == kMsgTimeChanged) {
            v->UpdatePostEffects();
        }
        // Tested before Update, so that a disabled renderer is stopped instead of updated once
        // more.
        if (IsRendererDisabled())
            v->Stop();
        if (accepted)
            v->Update(false, false);
    }
    if (ViewportIprAux* a = g_viewportIpr2; a && a->IsRunning()) {
        if (id == kMsgRenderSettings || id == kMsgDocumentRedraw) {
            Int32 last = a->LastMessageId();
            if (AcceptViewportMessage(msg, last)) {
                a->UpdatePostEffects();
                a->Update(false, false);
            }
        } else if (id == kMsgTimeChanged) {
            a->UpdatePostEffects();
        }
    }
}

void ViewportIpr::RefreshGlobal()
{
    if (g_viewportIpr)
        g_viewportIpr->Refresh();
}

bool ViewportIpr::IsGlobalRunning()
{
    return g_viewportIpr && g_viewportIpr->IsRunning();
}

// Answers true for every view while nothing runs; during a run it is false for the one view that
// GetDrawView names.
bool IsViewNotDrawnByIpr(HostView* view)
{
    ViewportIpr* v = g_viewportIpr;
    if (!v || !v->IsRunning())
        return true;
    return view != v->GetDrawView();
}

// ================================================================ ViewportIprAux

ViewportIprAux::ViewportIprAux() : ViewportIprBase(kViewportIprAuxSessionIndex)
{
    // Stands as the size until SetRenderRegion brings another.
    m_requested = Frame(100, 100, 100, 100, 0, 0, 100, 100, 1.0);
    ViewportIprBase::Release();
    m_prepared = false;
}

ViewportIprAux::~ViewportIprAux()
{
    // As with the viewport session, the release runs here so that Stop still reaches this class.
    ViewportIprBase::Release();
}

void ViewportIprAux::Prepare()
{
    if (m_prepared)
        return;
    ViewportIprBase::Prepare();
    m_prepared = true;
}

void ViewportIprAux::Release()
{
    ViewportIprBase::Release();
    m_prepared = false;
}

bool ViewportIprAux::Start()
{
    Prepare();
    if (!IprSession::Start())
        return false;
    LockViewCamera(nullptr, true, false);
    return true;
}

bool ViewportIprAux::Stop()
{
    if (!m_prepared || !IprSession::Stop())
        return false;
    if (!m_released && GetPluginPhase() < 4)
        FollowActiveView();
    return true;
}

// Only stores the request. The next ReadRenderSettings compares it with m_region, interrupts the
// pass and resizes the bitmap if they differ.
bool ViewportIprAux::SetRenderRegion(const RenderSize& region)
{
    m_requested = region;
    return true;
}

bool ViewportIprAux::ReadRenderSettings(HostDocument* document, bool flag)
{
    (void)flag;
    AOVChannelState state;
    bool changed = SyncDocument(document, Int32(m_requested.outputWidth), Int32(m_requested.outputHeight), state);
    // The size comes from the request, not from a view, so no display scale or smallest side
    // applies here.
    if (changed || !SameFrame(m_requested, m_region) || m_bitDepth != m_shownBitDepth) {
        Interrupt(false, false);
        m_aovState = state;
        m_display.ResizeBitmap(Int32(m_requested.outputWidth), Int32(m_requested.outputHeight), m_bitDepth, flag, true);
        m_region = m_requested;
        OnUpdateTick(nullptr);
        m_shownBitDepth = m_bitDepth;
        changed = true;
    }
    return changed;
}

// ================================================================ globals

ViewportIpr* GetViewportIpr()
{
    return g_viewportIpr;
}

ViewportIprAux* GetViewportIprAux()
{
    return g_viewportIpr2;
}

bool HasViewportIprObject(int index)
{
    // Index 0 stands for the auxiliary object and 1 for the viewport session; any other index
    // gives false.
    return index == 0 ? g_viewportIpr2 != nullptr : index == 1 ? g_viewportIpr != nullptr : false;
}

// Works also if one or both objects were never made, as deleting null does nothing. The pointers
// are cleared because the message handler and the getters test them.
void FreeViewportIprGlobals()
{
    delete g_viewportIpr;
    g_viewportIpr = nullptr;
    delete g_viewportIpr2;
    g_viewportIpr2 = nullptr;
    // The registration was released with the session; a later start of the module registers anew.
    g_predicateHandle = nullptr;
    g_predicateRelease = nullptr;
}

// Created here, registered with their commands in IPRViewportCommands.cpp.
bool CreateViewportIprAux()
{
    if (g_viewportIpr2) {
        ReportAssertion(__FILE__, __LINE__);
        delete g_viewportIpr2;
    }
    g_viewportIpr2 = new ViewportIprAux();
    return g_viewportIpr2 != nullptr;
}

bool CreateViewportIpr()
{
    // A second call is reported, but it still replaces the object, so pointers obtained from
    // GetViewportIpr before it must not be used afterwards.
    if (g_viewportIpr) {
        ReportAssertion(__FILE__, __LINE__);
        delete g_viewportIpr;
    }
    g_viewportIpr = new ViewportIpr();
    return g_viewportIpr != nullptr;
}
