// The user area that shows an IPR picture: the bitmap, the corners of the buckets being rendered
// and the render region, which the user draws (Shift-drag), resizes by its handles and moves.
#pragma once
#include "base/CoreLock.h"
#include "base/PixelBuffer.h"
#include "base/PreviewArea.h"

// The message the area sends its dialog when the user changed the region.
constexpr Int32 IPR_MSG_REGION_CHANGED = 1036772;

class IPRPreviewArea : public PreviewArea {
public:
    // Host interface colours and sizes of the marks.
    static constexpr Int32 kBucketColor = 1315;
    static constexpr Int32 kBucketArm = 6;
    static constexpr Int32 kRegionColor = 59;
    static constexpr Int32 kRegionShadowColor = 73;
    static constexpr Int32 kRegionHandle = 4;
    static constexpr Int32 kHandleTolerance = 8;
    static constexpr Int32 kMinRegionSide = 50;

    IPRPreviewArea() = default;

    void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2) override;
    bool InputEvent(const BaseContainer& msg) override;
    // Scales a valid region with the picture (each side at least kMinRegionSide) and keeps it
    // inside the new picture, then sizes the bitmap.
    bool ResizeBitmap(Int32 width, Int32 height, Int32 depth, bool keepContents, bool withAlpha) override;

    // Bucket marks, from the render threads and the main thread.
    void AddBucket(Int32 x, Int32 y, Int32 width, Int32 height);
    void MarkBucketsDone(Int32 x, Int32 y, Int32 width, Int32 height);
    void ClearBuckets();
    std::vector<Block> Buckets();

    // Switching on an invalid region puts it on the centre half of the bitmap.
    void SetRegionEnabled(bool on);
    bool IsRegionEnabled() const { return m_regionEnabled; }
    const RegionRect& GetRegion() const { return m_region; }
    void SetRegion(const RegionRect& region) { m_region = region; }
    bool IsRegionValid() const { return IsValid(m_region); }
    // Tells the owning dialog that the user changed the region.
    void NotifyRegionChanged();

    static bool IsValid(const RegionRect& r) { return r.width > 0 && r.height > 0 && r.x >= 0 && r.y >= 0; }

private:
    // The drag loops of a left press at picture position (px, py); true when it ended without a
    // cancel.
    bool DragNewRegion(double ax, double ay, Int32 px, Int32 py);
    bool DragRegion(double ax, double ay, Int32 px, Int32 py);
    // One step of a drag: the mouse in area coordinates, the qualifiers; false when it ended.
    bool NextDragStep(double& ax, double& ay, Int32& qualifier, bool& held);
    void BitmapSizeLocked(Int32& width, Int32& height);

    BlockList m_buckets;
    CoreLock m_bucketLock;
    RegionRect m_region;
    bool m_regionEnabled = false;
};
