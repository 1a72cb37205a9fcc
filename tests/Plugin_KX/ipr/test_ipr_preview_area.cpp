// The IPR picture area: bucket marks, the region's set-up and scaling, and the drags that draw,
// resize and move it.
#include "IprFixture.h"

#include "IPRPreviewArea.h"

#include <kxhost/dialogtest.h>
#include <kxhost/ui.h>

#include <gtest/gtest.h>

#include <tuple>

namespace {

using Rect = std::tuple<Int32, Int32, Int32, Int32>;
Rect R(const RegionRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

// A dialog whose one gadget is the area; counts the region messages.
class RegionDialog final : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        return AddUserAreaGadget(kGadget, BFH_LEFT | BFV_TOP, 0, 0) && AttachUserArea(area, kGadget, 0);
    }
    bool CoreMessage(Int32 id, const BaseContainer& msg) override
    {
        if (id == IPR_MSG_REGION_CHANGED)
            ++regionMessages;
        return HostAsyncDialog::CoreMessage(id, msg);
    }
    static constexpr Int32 kGadget = 10;
    IPRPreviewArea area;
    int regionMessages = 0;
};

BaseContainer Press(Int32 x, Int32 y, Int32 qualifier = 0)
{
    BaseContainer m;
    m.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    m.SetInt32(INPUT_CHANNEL, 1);
    m.SetInt32(INPUT_VALUE, 1);
    m.SetInt32(INPUT_QUALIFIER, qualifier);
    m.SetInt32(INPUT_X, x);
    m.SetInt32(INPUT_Y, y);
    return m;
}

class IprPreviewAreas : public IprFixture {
protected:
    void SetUp() override
    {
        IprFixture::SetUp();
        host().SetUiServices(true);
        // The area's bitmap comes from the host.
        owned = std::make_unique<RegionDialog>();
        ASSERT_TRUE(owned->Open(4712, 0, 0, 0, 0));
        ASSERT_TRUE(owned->area.ResizeBitmap(640, 480, 24, false, false));
    }
    void TearDown() override
    {
        if (owned)
            owned->Close();
        owned.reset();
        IprFixture::TearDown();
    }
    std::unique_ptr<RegionDialog> owned;
};

TEST_F(IprPreviewAreas, BucketsAreListedOncePerOriginAndMarkedDoneInside)
{
    RegionDialog& dialog = *owned;
    IPRPreviewArea& area = dialog.area;
    area.AddBucket(0, 0, 64, 64);
    area.AddBucket(0, 0, 32, 32); // same origin
    area.AddBucket(64, 0, 64, 64);
    area.AddBucket(128, 64, 64, 64);
    ASSERT_EQ(area.Buckets().size(), 3u);
    area.MarkBucketsDone(0, 0, 128, 64); // both origins on the first row lie inside
    const std::vector<Block> b = area.Buckets();
    EXPECT_TRUE(b[0].done && b[1].done);
    EXPECT_FALSE(b[2].done);

    // Only the unfinished bucket draws its corners (eight arms of length 6), in colour 1315.
    host().UiModel().SetInterfaceColor(IPRPreviewArea::kBucketColor, Vector(1.0, 0.5, 0.0));
    dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA, RegionDialog::kGadget);
    std::vector<UserAreaDrawOp> lines;
    for (const UserAreaDrawOp& op : kxhost::DrawUserArea(&area))
        if (op.kind == UserAreaDrawOp::Line)
            lines.push_back(op);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].color, Vector(1.0, 0.5, 0.0));
    EXPECT_EQ(std::tie(lines[0].x1, lines[0].y1, lines[0].x2, lines[0].y2), std::make_tuple(128, 64, 134, 64));
    area.ClearBuckets();
    EXPECT_TRUE(area.Buckets().empty());
}

TEST_F(IprPreviewAreas, RegionSetUpAndScaling)
{
    RegionDialog& dialog = *owned;
    IPRPreviewArea& area = dialog.area;
    area.SetRegionEnabled(true);
    EXPECT_EQ(R(area.GetRegion()), Rect(160, 120, 320, 240));
    // A valid region is kept when switched on again.
    area.SetRegion({10, 10, 60, 40});
    area.SetRegionEnabled(false);
    area.SetRegionEnabled(true);
    EXPECT_EQ(R(area.GetRegion()), Rect(10, 10, 60, 40));
    // Halving the picture: each side at least 50.
    ASSERT_TRUE(area.ResizeBitmap(320, 240, 24, false, false));
    EXPECT_EQ(R(area.GetRegion()), Rect(5, 5, 50, 50));
    // A region near the far corner stays inside the smaller picture.
    ASSERT_TRUE(area.ResizeBitmap(640, 480, 24, false, false));
    area.SetRegion({500, 380, 100, 100});
    ASSERT_TRUE(area.ResizeBitmap(320, 240, 24, false, false));
    const RegionRect r = area.GetRegion();
    EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(50, 50));
    EXPECT_LE(r.x + r.width, 320);
    EXPECT_LE(r.y + r.height, 240);
    EXPECT_EQ(std::make_pair(r.x, r.y), std::make_pair(250, 190));
}

TEST_F(IprPreviewAreas, ShiftDragDrawsANewRegionAndACancelRestoresIt)
{
    RegionDialog& dialog = *owned;
    IPRPreviewArea& area = dialog.area;
    kxhost::SetMouseDragScript({{100, 80, true, 1}, {300, 200, true, 1}});
    EXPECT_TRUE(kxhost::SendInput(&area, Press(10, 20, 1)));
    EXPECT_TRUE(area.IsRegionEnabled());
    EXPECT_EQ(R(area.GetRegion()), Rect(10, 20, 290, 180));
    EXPECT_EQ(dialog.regionMessages, 1);

    // Dragging up and left past the picture: the corner clamps to 0; a zoom of 2 halves it all.
    area.SetZoom(2.0f);
    kxhost::SetMouseDragScript({{-50, -40, true, 1}});
    EXPECT_TRUE(kxhost::SendInput(&area, Press(200, 100, 1)));
    EXPECT_EQ(R(area.GetRegion()), Rect(0, 0, 100, 50));
    area.SetZoom(1.0f);

    // Cancelled: the region and its switch come back, and the dialog hears nothing.
    area.SetRegionEnabled(false);
    kxhost::SetMouseDragScript({{400, 400, true, 1}}, MOUSEDRAG_ESCAPE);
    EXPECT_TRUE(kxhost::SendInput(&area, Press(5, 5, 1)));
    EXPECT_FALSE(area.IsRegionEnabled());
    EXPECT_EQ(R(area.GetRegion()), Rect(0, 0, 100, 50));
    EXPECT_EQ(dialog.regionMessages, 2);
}

TEST_F(IprPreviewAreas, HandleDragsKeepFiftyPixelsAndMovesStayInThePicture)
{
    RegionDialog& dialog = *owned;
    IPRPreviewArea& area = dialog.area;
    area.SetRegion({100, 100, 200, 150});
    area.SetRegionEnabled(true);
    // The right edge dragged far left stops 50 pixels from the left one.
    kxhost::SetMouseDragScript({{150, 170}, {0, 170}});
    EXPECT_TRUE(kxhost::SendInput(&area, Press(299, 170)));
    EXPECT_EQ(R(area.GetRegion()), Rect(100, 100, 50, 150));
    // The bottom-right corner dragged past the picture: clamped to it.
    kxhost::SetMouseDragScript({{900, 900}});
    EXPECT_TRUE(kxhost::SendInput(&area, Press(149, 249)));
    EXPECT_EQ(R(area.GetRegion()), Rect(100, 100, 540, 380));
    // A move from inside: clamped to the picture.
    area.SetRegion({100, 100, 200, 150});
    kxhost::SetMouseDragScript({{-500, 200}});
    EXPECT_TRUE(kxhost::SendInput(&area, Press(200, 150)));
    EXPECT_EQ(R(area.GetRegion()), Rect(0, 150, 200, 150));
    kxhost::SetMouseDragScript({{2000, 2000}});
    EXPECT_TRUE(kxhost::SendInput(&area, Press(50, 200)));
    EXPECT_EQ(R(area.GetRegion()), Rect(440, 330, 200, 150));
    EXPECT_EQ(dialog.regionMessages, 4);
    // A cancelled move restores the region.
    kxhost::SetMouseDragScript({{0, 0}}, MOUSEDRAG_ESCAPE);
    EXPECT_TRUE(kxhost::SendInput(&area, Press(500, 400)));
    EXPECT_EQ(R(area.GetRegion()), Rect(440, 330, 200, 150));
    EXPECT_EQ(dialog.regionMessages, 4);

    // The frame draws in colour 59 over its shadow in 73.
    host().UiModel().SetInterfaceColor(IPRPreviewArea::kRegionColor, Vector(1.0, 1.0, 0.0));
    host().UiModel().SetInterfaceColor(IPRPreviewArea::kRegionShadowColor, Vector(0.0, 0.0, 0.0));
    dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA, RegionDialog::kGadget);
    bool frame = false, shadow = false;
    for (const UserAreaDrawOp& op : kxhost::DrawUserArea(&area)) {
        if (op.kind == UserAreaDrawOp::Line && op.x1 == 440 && op.y1 == 330 && op.color == Vector(1.0, 1.0, 0.0))
            frame = true;
        if (op.kind == UserAreaDrawOp::Line && op.x1 == 439 && op.y1 == 329 && op.color == Vector(0.0, 0.0, 0.0))
            shadow = true;
    }
    EXPECT_TRUE(frame && shadow);

    // Without a region, other input goes to the hook.
    area.SetRegionEnabled(false);
    int hooked = 0;
    area.SetInputHandler([&](const BaseContainer&) { return ++hooked > 0; });
    EXPECT_TRUE(kxhost::SendInput(&area, Press(10, 10)));
    EXPECT_EQ(hooked, 1);
}

} // namespace
