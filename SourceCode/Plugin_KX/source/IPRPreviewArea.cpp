/*
 * Draws the marks of the IPR picture over the bitmap the base class paints and turns left-button
 * presses into changes of the render region. The region and the buckets are kept in picture
 * pixels: drawing multiplies them by the zoom, and mouse positions are divided by it. InputEvent
 * picks one of two drag loops; both pull steps from NextDragStep, rewrite the region and redraw,
 * and the dialog is told once, after a drag that was not cancelled. The bucket list has its own
 * lock because render threads fill it, while the bitmap's size is read under the base class's
 * lock.
 */
#include "IPRPreviewArea.h"

#include <kx/thread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr Int32 kLeftButton = 1;
constexpr Int32 kQualifierShift = 1;

// Rounds down instead of towards zero, so a position just left of the picture gives -1 and not 0.
// At zoom 2, 7 becomes 3 and -1 becomes -1; a zoom of 0 or less counts as 1.
Int32 ToPicture(double v, float zoom)
{
    return Int32(std::floor(v / double(zoom > 0.0f ? zoom : 1.0f)));
}

} // namespace

void IPRPreviewArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    // The base class paints first; marks drawn before it would be covered by the picture.
    PreviewArea::DrawMsg(x1, y1, x2, y2);
    const float s = m_zoom;
    {
        CoreLockGuard guard(m_bucketLock);
        for (const Block& b : m_buckets.Blocks()) {
            if (b.done)
                continue;
            DrawSetPen(kBucketColor);
            const Int32 l = Int32(float(b.x) * s), t = Int32(float(b.y) * s);
            // The last pixel is x + width - 1, so a bucket at x 64 with width 64 spans 128 to 254
            // at zoom 2.
            const Int32 r = Int32(float(b.x + b.width - 1) * s), bo = Int32(float(b.y + b.height - 1) * s);
            DrawBucketCorners(this, l, t, r, t, kBucketArm);
            DrawBucketCorners(this, l, bo, r, bo, kBucketArm);
            DrawBucketCorners(this, l, t, l, bo, kBucketArm);
            DrawBucketCorners(this, r, t, r, bo, kBucketArm);
        }
    }
    // The region can be enabled and still be invalid, for example when it was switched on without
    // a bitmap; then no frame is drawn.
    if (m_regionEnabled && IsValid(m_region)) {
        Vector color, shadow;
        GetColorId(kRegionColor, color);
        GetColorId(kRegionShadowColor, shadow);
        const RegionRect& g = m_region;
        DrawRegionFrame(this, Int32(float(g.x) * s), Int32(float(g.y) * s), Int32(float(g.x + g.width - 1) * s),
                        Int32(float(g.y + g.height - 1) * s), kRegionHandle, color, shadow);
    }
}

void IPRPreviewArea::AddBucket(Int32 x, Int32 y, Int32 width, Int32 height)
{
    CoreLockGuard guard(m_bucketLock);
    m_buckets.Add(Block{x, y, width, height, false});
}

void IPRPreviewArea::MarkBucketsDone(Int32 x, Int32 y, Int32 width, Int32 height)
{
    CoreLockGuard guard(m_bucketLock);
    m_buckets.MarkDone(x, y, width, height);
}

void IPRPreviewArea::ClearBuckets()
{
    CoreLockGuard guard(m_bucketLock);
    m_buckets = BlockList();
}

std::vector<Block> IPRPreviewArea::Buckets()
{
    CoreLockGuard guard(m_bucketLock);
    // The list is copied while the lock is held, so the caller can walk its copy while render
    // threads add buckets.
    return m_buckets.Blocks();
}

// The caller holds m_lock, since the bitmap may be replaced otherwise. Without a bitmap both sides
// are 0.
void IPRPreviewArea::BitmapSizeLocked(Int32& width, Int32& height)
{
    width = m_bitmap ? m_bitmap->GetWidth() : 0;
    height = m_bitmap ? m_bitmap->GetHeight() : 0;
}

void IPRPreviewArea::SetRegionEnabled(bool on)
{
    m_regionEnabled = on;
    // A valid region survives switching off and on again; the default is made only when there is
    // none.
    if (!on || IsValid(m_region))
        return;
    CoreLockGuard guard(m_lock);
    if (!m_bitmap)
        return;
    Int32 w = 0, h = 0;
    BitmapSizeLocked(w, h);
    // A 642 x 480 bitmap gives x 160, y 120 and 320 x 240. A side below 4 pixels gives a width or
    // height of 0, so the region stays invalid.
    m_region = RegionRect{w / 4, h / 4, 2 * (w / 4), 2 * (h / 4)};
}

void IPRPreviewArea::NotifyRegionChanged()
{
    if (HostDialog* dialog = GetDialog())
        dialog->CoreMessage(IPR_MSG_REGION_CHANGED, BaseContainer());
}

bool IPRPreviewArea::ResizeBitmap(Int32 width, Int32 height, Int32 depth, bool keepContents, bool withAlpha)
{
    Int32 oldW = 0, oldH = 0;
    {
        // The old size has to be read before the base class resizes the bitmap, as the scale
        // factors come from it.
        CoreLockGuard guard(m_lock);
        BitmapSizeLocked(oldW, oldH);
    }
    if (IsValid(m_region) && oldW > 0 && oldH > 0 && width > 0 && height > 0) {
        // The whole rectangle scales, so the region covers the same part of the picture; a side
        // never drops below the handles' reach, and the region stays inside the new picture.
        const double sx = double(width) / oldW, sy = double(height) / oldH;
        RegionRect r;
        // Going from 800 to 400 pixels, a region 300 wide becomes 150, while one 60 wide would
        // become 30 and is raised to 50.
        r.width = std::max(kMinRegionSide, Int32(m_region.width * sx));
        r.height = std::max(kMinRegionSide, Int32(m_region.height * sy));
        // The cap comes after the minimum, so a picture 40 pixels wide gets a region of 40. It
        // also keeps width - r.width at 0 or more, which the clamps below need as their upper
        // bound.
        r.width = std::min(r.width, std::max(width, 1));
        r.height = std::min(r.height, std::max(height, 1));
        r.x = std::clamp(Int32(m_region.x * sx), 0, width - r.width);
        r.y = std::clamp(Int32(m_region.y * sy), 0, height - r.height);
        m_region = r;
    }
    return PreviewArea::ResizeBitmap(width, height, depth, keepContents, withAlpha);
}

bool IPRPreviewArea::NextDragStep(double& ax, double& ay, Int32& qualifier, bool& held)
{
    double dx = 0.0, dy = 0.0;
    BaseContainer channels;
    if (MouseDrag(dx, dy, channels) != MOUSEDRAG_CONTINUE)
        return false;
    // MouseDrag reports movement since the last step, so the position is summed up here. On the
    // last step the caller's values stay as they were.
    ax += dx;
    ay += dy;
    qualifier = channels.GetInt32(INPUT_QUALIFIER);
    // A missing value counts as a button still held, so the drag goes on.
    held = channels.GetInt32(INPUT_VALUE, 1) != 0;
    return true;
}

// Spans the region between the press point and the mouse, in whichever direction the user drags.
// Letting go of Shift ends the loop just as releasing the button does.
bool IPRPreviewArea::DragNewRegion(double ax, double ay, Int32 px, Int32 py)
{
    const bool wasEnabled = m_regionEnabled;
    const RegionRect before = m_region;
    // Enabled before the loop, because DrawMsg shows the frame only for an enabled region.
    m_regionEnabled = true;
    Int32 qualifier = kQualifierShift;
    bool held = true;
    while (NextDragStep(ax, ay, qualifier, held) && held && (qualifier & kQualifierShift)) {
        Int32 w = 0, h = 0;
        {
            CoreLockGuard guard(m_lock);
            BitmapSizeLocked(w, h);
        }
        // The bounds include w and h because the far edge is exclusive: dragging to w takes in the
        // last column. A press at (100, 80) with the mouse at (40, 120) gives x 40, y 80, 60 x 40.
        const Int32 cx = std::clamp(ToPicture(ax, m_zoom), 0, w), cy = std::clamp(ToPicture(ay, m_zoom), 0, h);
        const Int32 x0 = std::clamp(px, 0, w), y0 = std::clamp(py, 0, h);
        m_region = RegionRect{std::min(x0, cx), std::min(y0, cy), std::abs(cx - x0), std::abs(cy - y0)};
        Redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (MouseDragEnd() == MOUSEDRAG_ESCAPE) {
        // A cancel restores the enabled flag too, so a region that was off before the drag is off
        // again.
        m_regionEnabled = wasEnabled;
        m_region = before;
        Redraw();
        return false;
    }
    return true;
}

bool IPRPreviewArea::DragRegion(double ax, double ay, Int32 px, Int32 py)
{
    const RegionRect before = m_region;
    bool left = false, top = false, right = false, bottom = false;
    // Handles are tested before the inside, so a press near an edge resizes; 0 means no handle was
    // hit and the region moves.
    const Int32 handle = before.HitTestHandle(px, py, kHandleTolerance, left, top, right, bottom);
    const bool inside = px >= before.x && px < before.x + before.width && py >= before.y && py < before.y + before.height;
    if (handle == 0 && !inside)
        return false;
    Int32 qualifier = 0;
    bool held = true;
    while (NextDragStep(ax, ay, qualifier, held) && held) {
        Int32 w = 0, h = 0;
        {
            CoreLockGuard guard(m_lock);
            BitmapSizeLocked(w, h);
        }
        const Int32 dx = ToPicture(ax, m_zoom) - px, dy = ToPicture(ay, m_zoom) - py;
        // Each step starts from the region at the press and the total offset. Dragging past the
        // picture's edge and back therefore returns to the same place, with no rounding adding up.
        RegionRect r = before;
        if (handle == 0) {
            // The inner maximum keeps the upper bound at 0 when the region is wider than the
            // bitmap.
            r.x = std::clamp(before.x + dx, 0, std::max(w - before.width, 0));
            r.y = std::clamp(before.y + dy, 0, std::max(h - before.height, 0));
        } else {
            // Edges in picture pixels, the right and bottom ones exclusive.
            Int32 l = before.x, t = before.y, rr = before.x + before.width, b = before.y + before.height;
            if (left)
                l = std::clamp(before.x + dx, 0, rr - kMinRegionSide);
            if (right)
                rr = std::clamp(before.x + before.width + dx, l + kMinRegionSide, std::max(w, l + kMinRegionSide));
            if (top)
                t = std::clamp(before.y + dy, 0, b - kMinRegionSide);
            if (bottom)
                b = std::clamp(before.y + before.height + dy, t + kMinRegionSide, std::max(h, t + kMinRegionSide));
            r = RegionRect{l, t, rr - l, b - t};
        }
        m_region = r;
        Redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (MouseDragEnd() == MOUSEDRAG_ESCAPE) {
        m_region = before;
        Redraw();
        return false;
    }
    return true;
}

bool IPRPreviewArea::InputEvent(const BaseContainer& msg)
{
    const bool leftPress = msg.GetInt32(INPUT_DEVICE) == DEVICE_MOUSE && msg.GetInt32(INPUT_CHANNEL) == kLeftButton &&
                           msg.GetInt32(INPUT_VALUE) == 1;
    if (leftPress) {
        const double ax = msg.GetFloat(INPUT_X), ay = msg.GetFloat(INPUT_Y);
        const Int32 px = ToPicture(ax, m_zoom), py = ToPicture(ay, m_zoom);
        // Shift starts a new region even over an existing one, and the press is consumed whether
        // or not the drag is cancelled.
        if (msg.GetInt32(INPUT_QUALIFIER) & kQualifierShift) {
            MouseDragStart(kLeftButton, ax, ay);
            if (DragNewRegion(ax, ay, px, py))
                NotifyRegionChanged();
            return true;
        }
        if (m_regionEnabled && IsValid(m_region)) {
            bool l = false, t = false, r = false, b = false;
            const bool onHandle = m_region.HitTestHandle(px, py, kHandleTolerance, l, t, r, b) != 0;
            const bool inside = px >= m_region.x && px < m_region.x + m_region.width && py >= m_region.y &&
                                py < m_region.y + m_region.height;
            if (onHandle || inside) {
                MouseDragStart(kLeftButton, ax, ay);
                if (DragRegion(ax, ay, px, py))
                    NotifyRegionChanged();
            }
            // With a valid region enabled, a press outside it is consumed as well and leaves the
            // region alone; it does not reach the base class.
            return true;
        }
    }
    return PreviewArea::InputEvent(msg);
}
