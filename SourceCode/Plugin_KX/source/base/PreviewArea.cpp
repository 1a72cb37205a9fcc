/*
 * Shows a bitmap in a host user area, fills it from image files or rendered material previews, and
 * draws and hit-tests the frame of a region. The base area owns the bitmap and a spare used for
 * rescaling, and holds its lock while it sizes, paints or clears them. Image files go through
 * BitmapPreview, which reuses pictures kept in the document's state when a document is given. The
 * material area needs its scene list filled and a material set; UpdatePreview then renders into
 * the base's bitmap, and m_dirty tells whether another update is wanted.
 */
#include "base/PreviewArea.h"

#include "DocStates.h"
#include "MatPreview.h"
#include "Preferences.h"
#include "base/Bitmaps.h"
#include "base/Files.h"
#include "base/Utils.h"

#include <kx/elements.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

// --- PreviewArea ---

PreviewArea::PreviewArea() : m_bitmap(kx::AllocBitmap()) {}

PreviewArea::~PreviewArea()
{
    {
        CoreLockGuard guard(m_lock);
        // Only the area's bitmap and its spare are freed; m_overrideBitmap is left alone.
        kx::FreeBitmap(m_bitmap);
        kx::FreeBitmap(m_spareBitmap);
    }
    m_inputHandler = nullptr;
}

bool PreviewArea::GetMinSize(Int32& width, Int32& height)
{
    CoreLockGuard guard(m_lock);
    width = height = 0;
    if (m_bitmap) {
        // The zoomed size is cut to whole pixels: a width of 101 at zoom 0.5 gives 50. The size
        // follows m_bitmap even while an override is shown.
        width = Int32(float(m_bitmap->GetWidth()) * m_zoom);
        height = Int32(float(m_bitmap->GetHeight()) * m_zoom);
    }
    return true;
}

void PreviewArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    OffScreenOn();
    SetClipRect(x1, y1, x2, y2);
    // Held until the drawing is done, so that a resize on another thread cannot swap or
    // reinitialise the bitmap being painted.
    CoreLockGuard guard(m_lock);
    HostBitmap* shown = GetShownBitmap();
    // A bitmap that was never sized has nothing to show either.
    if (!shown || shown->GetWidth() <= 0 || shown->GetHeight() <= 0) {
        DrawSetPen(PREVIEW_BACKGROUND_COLOR);
        DrawRectangle(x1, y1, x2, y2);
        return;
    }
    DrawBitmap(shown, 0, 0, Int32(float(shown->GetWidth()) * m_zoom), Int32(float(shown->GetHeight()) * m_zoom),
               PREVIEW_DRAWBITMAP_MODE);
}

bool PreviewArea::InputEvent(const BaseContainer& msg)
{
    return m_inputHandler ? m_inputHandler(msg) : false;
}

// True only when the bitmap was really changed. False covers both a failure and a bitmap that
// already has this size and depth, so it must not be read as an error; withAlpha has no effect in
// that second case.
bool PreviewArea::ResizeBitmap(Int32 width, Int32 height, Int32 depth, bool keepContents, bool withAlpha)
{
    CoreLockGuard guard(m_lock);
    if (!m_bitmap)
        return false;
    if (m_bitmap->GetWidth() == width && m_bitmap->GetHeight() == height && m_bitmap->GetBitsPerPixel() == depth)
        return false;
    if (keepContents && m_bitmap->GetWidth() > 0 && m_bitmap->GetHeight() > 0) {
        // The old picture is scaled into the spare and the two change places. A failed Init
        // therefore leaves the shown picture untouched, and the former bitmap serves as the spare
        // next time.
        if (!m_spareBitmap)
            m_spareBitmap = kx::AllocBitmap();
        if (!m_spareBitmap || m_spareBitmap->Init(width, height, depth) != IMAGERESULT_OK)
            return false;
        if (withAlpha)
            m_spareBitmap->AddAlphaChannel(true, false);
        m_bitmap->ScaleInto(m_spareBitmap, 256, true, true);
        std::swap(m_bitmap, m_spareBitmap);
    } else {
        if (m_bitmap->Init(width, height, depth) != IMAGERESULT_OK)
            return false;
        if (withAlpha)
            m_bitmap->AddAlphaChannel(true, false);
        m_bitmap->Clear(0, 0, 0);
    }
    m_depth = depth;
    return true;
}

bool PreviewArea::GetBitmapSize(Int32& width, Int32& height)
{
    CoreLockGuard guard(m_lock);
    width = height = 0;
    if (!m_bitmap)
        return false;
    width = m_bitmap->GetWidth();
    height = m_bitmap->GetHeight();
    return true;
}

// The override goes before the area's own bitmap. In alpha-only mode the first alpha channel is
// returned, or the whole picture when it has none. No lock is taken here, so the caller must hold
// m_lock for as long as it uses the pointer.
HostBitmap* PreviewArea::GetShownBitmap() const
{
    HostBitmap* shown = m_overrideBitmap ? m_overrideBitmap : m_bitmap;
    if (shown && m_alphaOnly)
        if (HostBitmap* alpha = shown->GetAlphaChannel(0))
            return alpha;
    return shown;
}

void PreviewArea::Clear()
{
    CoreLockGuard guard(m_lock);
    if (!m_bitmap)
        return;
    m_bitmap->Clear(0, 0, 0);
    m_depth = 24;
}

bool PreviewArea::LoadImage(const HostPath& path, const HostString& layerName, HostDocument* doc, bool force)
{
    CoreLockGuard guard(m_lock);
    return m_bitmap && BitmapPreview(m_bitmap, path, layerName, doc, force);
}

// --- BitmapPreview ---

std::string BitmapPreviewKeyText(Int32 width, Int32 height, const HostString& layerName, const HostPath& path)
{
    // For a 64 by 48 target, layer Base and path tex/a.png the text is
    // BitmapPreview[64x48$Base]:tex/a.png. The target size belongs to it because the pictures are
    // kept already scaled.
    return FormatStdString("BitmapPreview[%dx%d$%s]:", width, height, HostToStdString(layerName).c_str()) +
           HostToStdString(ToForwardSlashes(path.GetString()));
}

bool BitmapPreview(HostBitmap* target, const HostPath& path, const HostString& layerName, HostDocument* doc,
                   bool force, bool stretch)
{
    if (!target) {
        ReportAssertion(__FILE__, __LINE__);
        return false;
    }
    HostServices* host = kx::Host();
    if (!host)
        return false;
    // A stretched image is another picture of the same file and size.
    const std::string keyText = (stretch ? std::string("Stretched") : std::string()) +
                                BitmapPreviewKeyText(target->GetWidth(), target->GetHeight(), layerName, path);
    // Two texts can share a 32-bit hash, so the full text goes along with the key in both lookup
    // and storage.
    const UInt32 key = HashStdString(keyText, 0);
    const bool exists = !path.IsEmpty() && host->FileExists(path);
    HostDateTime fileTime;
    if (exists)
        host->GetFileDateTime(path, fileTime);

    DocState* state = doc ? GetDocState(doc, true) : nullptr;
    // A forced load skips the lookup only; its result is still stored at the end.
    if (state && exists && !force) {
        // The lock covers the copy as well, so the entry cannot be replaced while its bitmap is
        // being read.
        CoreLockGuard guard(GetDocStateLock());
        const PreviewBitmapEntry* entry = state->FindPreviewBitmap(key, keyText);
        // A file time that differs makes the entry stale, and the file is loaded again.
        if (entry && entry->bitmap && entry->fileTime == fileTime) {
            target->SetColorProfile(entry->bitmap->GetColorProfile());
            entry->bitmap->CopyTo(target);
            return true;
        }
    }

    // Lower case first, so the suffix is recognised in any spelling. These files are turned away
    // before the host's loader sees them.
    std::string suffix = HostToStdString(path.GetSuffix());
    ToLowerInPlace(suffix);
    if (suffix == "lwtexbin")
        return false;

    HostBitmap* loaded = nullptr;
    if (kx::LoadBitmapFile(path, -1, loaded) != IMAGERESULT_OK || !loaded)
        return false;
    // Without a layer of the wanted name the whole loaded image is used.
    HostBitmap* source = loaded;
    if (loaded->IsMultiLayer() && loaded->GetLayerCount() > 0 && !layerName.IsEmpty()) {
        const std::string wanted = HostToStdString(layerName);
        // Layer numbers start at 1, so the count itself is still a valid number. The first
        // matching name wins.
        for (Int32 n = 1; n <= loaded->GetLayerCount(); ++n) {
            HostBitmap* layer = loaded->GetLayerNum(n, false);
            if (layer && HostToStdString(layer->GetName()) == wanted) {
                source = layer;
                break;
            }
        }
    }
    target->SetColorProfile(source->GetColorProfile());
    const bool copied = CopyBitmap(source, target, !stretch);
    // The source may be a layer inside the loaded image, so the image can be freed only after the
    // copy.
    kx::FreeBitmap(loaded);
    if (!copied)
        return false;

    if (state) {
        PreviewBitmapEntry entry;
        // The clone is taken from the target, which already has the size named in the key text,
        // and before the lock, which is then held only for the store.
        entry.bitmap = target->Clone();
        entry.key = key;
        entry.keyText = keyText;
        entry.fileTime = fileTime;
        if (entry.bitmap) {
            CoreLockGuard guard(GetDocStateLock());
            state->SetPreviewBitmap(entry);
        }
    }
    return true;
}

// --- ShaderPreviewArea ---

void DrawPreviewMarker(HostBitmap* bitmap)
{
    if (!bitmap)
        return;
    const Int32 w = bitmap->GetWidth(), h = bitmap->GetHeight();
    // The marker in the top right corner scales with the shorter side: a 100 by 100 bitmap gives s
    // = 8 and a rectangle from (88, 4) to (95, 11).
    const double s = std::min(0.08 * h, 0.08 * w);
    const Int32 x1 = Int32(w - s) - 4;
    const Int32 y2 = Int32(s + 3);
    bitmap->FillRect(x1, 4, w - 5, y2, 180, 60, 60);
}

// Prepares the area for a new use: the scene list is copied, a start scene chosen and the picture
// blanked. It also drops the material, so the material has to be set after this call.
void ShaderPreviewArea::FillPreviewSceneList(Int32 renderKind)
{
    m_scenes.clear();
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    if (doc && GetDocState(doc, true)) {
        // Names and files are copied under the lock, so the menu and the selection can later use
        // them without it.
        CoreLockGuard guard(GetDocStateLock());
        if (const std::vector<PreviewSceneEntry>* list = GetPreviewSceneList())
            for (const PreviewSceneEntry& e : *list)
                m_scenes.push_back({e.name, e.file});
    }
    m_selected = 0;
    m_size = kPreviewSize;
    BaseContainer prefs;
    HostString wanted;
    if (host && host->GetHostPreferences(prefs))
        wanted = prefs.GetString(1051);
    // The scene named in the preferences comes first, then the sphere; when neither is found, the
    // selection stays at the first entry.
    if (wanted.IsEmpty() || !SelectSceneByName(wanted))
        SelectSceneByName(HostString("sphere"));
    if (m_selected < m_scenes.size()) {
        m_scenePath = m_scenes[m_selected].file;
        m_dirty = true;
    }
    ResizeBitmap(m_size, m_size, 24, false, false);
    // ResizeBitmap does nothing when the size already fits, so the old picture has to be cleared
    // separately.
    Clear();
    m_dirty = true;
    m_renderKind = renderKind;
    m_material = nullptr;
    m_pressX = m_pressY = -1;
}

void ShaderPreviewArea::Reset()
{
    m_material = nullptr;
    m_scenes.clear();
    m_scenePath = HostPath();
    m_dirty = true;
    m_pressX = m_pressY = -1;
}

void ShaderPreviewArea::SelectScene(UInt32 index)
{
    if (index >= m_scenes.size())
        return;
    m_scenePath = m_scenes[index].file;
    m_selected = index;
    m_dirty = true;
}

bool ShaderPreviewArea::SelectSceneByName(const HostString& name)
{
    for (size_t i = 0; i < m_scenes.size(); ++i) {
        // Only the last extension is removed: cube.v2.xyz is compared as cube.v2.
        std::string stem = HostToStdString(m_scenes[i].file.GetFileName());
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos)
            stem.erase(dot);
        if (CompareStrings(StdToHostString(stem), name) == 0) {
            // Just the index is set here; the caller has to take over the scene's path and set
            // m_dirty.
            m_selected = UInt32(i);
            return true;
        }
    }
    return false;
}

// Returns true while the picture is still out of date and the caller should try again. Without a
// material the area is cleared and nothing is left to do.
bool ShaderPreviewArea::UpdatePreview(bool force)
{
    if (!m_material) {
        Clear();
        return false;
    }
    HostServices* host = kx::Host();
    HostDocument* doc = host ? host->GetActiveDocument() : nullptr;
    // With previews switched off m_dirty keeps its value, so a later or forced call still renders.
    if (!doc || (!ArePreviewsEnabled() && !force))
        return m_dirty;
    // The document's state holds its use of the preview scene until the state goes.
    GetDocState(doc, true);
    bool written = false;
    {
        CoreLockGuard guard(GetDocStateLock());
        MaterialPreviewRenderer* renderer = nullptr;
        if (const std::vector<PreviewSceneEntry>* list = GetPreviewSceneList()) {
            for (const PreviewSceneEntry& scene : *list) {
                // Only a scene that is still in the shared list is acquired.
                if (scene.file == m_scenePath) {
                    renderer = AcquirePreviewScene(scene.file, doc);
                    break;
                }
            }
        }
        const GraphMaterialPreviewInfo info(m_material, doc);
        if (!renderer) {
            // A scene that is not available is not retried until something sets m_dirty again.
            m_dirty = false;
        } else {
            CoreLockGuard area(m_lock);
            // 2 means no picture could be made now. It is also the starting value, so disabled
            // previews take the same path as a busy renderer.
            int result = 2;
            if (MatPreview::IsPreviewEnabled() && m_bitmap)
                result = renderer->DocPreview(info, m_bitmap, m_renderKind, nullptr);
            if (result == 2) {
                // Busy: the last image, marked as not current, until a later update renders.
                if (MatPreview::CopyPreviewBitmap(renderer, info.materialName, m_bitmap)) {
                    DrawPreviewMarker(m_bitmap);
                    written = true;
                }
                m_dirty = true;
            } else {
                // Only 1 brings a new picture; other results end the update without a redraw.
                written = result == 1;
                m_dirty = false;
            }
        }
    }
    // Both locks are released by now, which matters because painting takes m_lock itself.
    if (written)
        Redraw();
    return m_dirty;
}

bool ShaderPreviewArea::InputEvent(const BaseContainer& msg)
{
    if (msg.GetInt32(INPUT_DEVICE) == DEVICE_MOUSE) {
        const Int32 channel = msg.GetInt32(INPUT_CHANNEL);
        if (channel == 2 && GetDialog()) {
            BaseContainer menu;
            for (size_t i = 0; i < m_scenes.size(); ++i) {
                HostString text = m_scenes[i].name;
                if (i == m_selected)
                    text = text + HostString("&c&");
                // Entry ids are the scene index plus kSceneMenuFirst; the choice below is turned
                // back into an index by subtracting it, and any smaller result means nothing was
                // chosen.
                menu.SetString(kSceneMenuFirst + Int32(i), text);
            }
            const Int32 chosen = kx::ShowPopupMenu(GetDialog(), INT_MAX, INT_MAX, menu, 8);
            if (chosen > kSceneMenuFirst - 1) {
                SelectScene(UInt32(chosen - kSceneMenuFirst));
                UpdatePreview(true);
            }
            return true;
        }
        if (channel == 1) {
            if (msg.GetBool(INPUT_DOUBLECLICK)) {
                UpdatePreview(true);
                return true;
            }
            if (msg.GetInt32(INPUT_VALUE) != 0) {
                const Int32 x = msg.GetInt32(INPUT_X), y = msg.GetInt32(INPUT_Y);
                // Two negative values mean that no press is recorded. The first event stores the
                // position; a later one more than a pixel away starts the drag. After a press at
                // (10, 10), (11, 11) does nothing and (12, 10) drags the material.
                if (m_pressX < 0 && m_pressY < 0) {
                    m_pressX = x;
                    m_pressY = y;
                } else if ((std::abs(x - m_pressX) > 1 || std::abs(y - m_pressY) > 1) && m_material) {
                    HostElementList list;
                    list.elements.push_back(m_material);
                    HandleMouseDrag(msg, kMaterialDragType, &list, 0);
                    return true;
                }
            } else {
                // The release forgets the position, so the next press starts afresh.
                m_pressX = m_pressY = -1;
            }
        }
    }
    // Events not consumed above, the first press and the release among them, still reach the
    // installed handler.
    return PreviewArea::InputEvent(msg);
}

// --- drawing helpers ---

void DrawRectOutline(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    // x2 and y2 are themselves drawn on, so callers pass the last column and row, not one past
    // them.
    area->DrawLine(x1, y1, x1, y2);
    area->DrawLine(x2, y1, x2, y2);
    area->DrawLine(x1, y1, x2, y1);
    area->DrawLine(x1, y2, x2, y2);
}

void DrawBucketCorners(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 length)
{
    // Each stroke is held to half the box, so the two cannot cross: in a box 10 wide a length of 8
    // becomes 5.
    const Int32 a = std::min(length, (x2 - x1) / 2);
    const Int32 b = std::min(length, (y2 - y1) / 2);
    area->DrawLine(x1, y1, x1 + a, y1 + b);
    area->DrawLine(x2 - a, y2 - b, x2, y2);
}

namespace {

void DrawHandles(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 half)
{
    const Int32 cx = x1 + (x2 - x1) / 2, cy = y1 + (y2 - y1) / 2;
    // The four corners come first, then the middles of the four edges.
    const Int32 points[8][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {cx, y1}, {x2, cy}, {cx, y2}, {x1, cy}};
    for (const auto& p : points)
        area->DrawRectangle(p[0] - half, p[1] - half, p[0] + half, p[1] + half);
}

} // namespace

void DrawRegionFrame(HostUserArea* area, Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 h, const Vector& color,
                     const Vector& shadowColor)
{
    // The shadow goes first and one pixel wider, so the coloured frame on top leaves a rim of it
    // visible. With h = 6 the shadow handles reach 4 pixels from their centre and the coloured
    // ones 3.
    area->DrawSetPen(shadowColor);
    DrawRectOutline(area, x1 - 1, y1 - 1, x2 + 1, y2 + 1);
    DrawHandles(area, x1, y1, x2, y2, (h + 2) / 2);
    area->DrawSetPen(color);
    DrawRectOutline(area, x1, y1, x2, y2);
    DrawHandles(area, x1, y1, x2, y2, h / 2);
}

// Returns 0 for no hit, 1 to 4 for the left, right, top and bottom edge, and 5 to 8 for the
// corners top left, top right, bottom left and bottom right. The flags name the sides that a drag
// would move.
Int32 RegionRect::HitTestHandle(Int32 px, Int32 py, Int32 tolerance, bool& left, bool& top, bool& right,
                                bool& bottom) const
{
    left = top = right = bottom = false;
    // Right and bottom are the last pixels inside: x = 10 with width 100 gives 109.
    const Int32 r = x + width - 1, b = y + height - 1;
    // The difference is taken in 64 bits, so far-apart coordinates cannot overflow.
    const auto near = [tolerance](Int32 value, Int32 a) { return std::abs(Int64(value) - Int64(a)) <= tolerance; };
    const bool nl = near(px, x), nr = near(px, r), nt = near(py, y), nb = near(py, b);
    const bool inY = py >= y && py <= b, inX = px >= x && px <= r;
    // Corners are tested before edges, because near a corner the edge tests would match too. For a
    // region at (10, 10) of 100 by 50 and tolerance 3, the point (108, 58) is near 109 and 59 and
    // gives 8. In a region narrower than the tolerance, left and top win.
    if (nl && nt) {
        left = top = true;
        return 5;
    }
    if (nr && nt) {
        right = top = true;
        return 6;
    }
    if (nl && nb) {
        left = bottom = true;
        return 7;
    }
    if (nr && nb) {
        right = bottom = true;
        return 8;
    }
    if (nl && inY) {
        left = true;
        return 1;
    }
    if (nr && inY) {
        right = true;
        return 2;
    }
    if (nt && inX) {
        top = true;
        return 3;
    }
    if (nb && inX) {
        bottom = true;
        return 4;
    }
    return 0;
}
