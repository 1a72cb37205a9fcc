// The post-effect curve GUI: points added, dragged (onto a neighbour and back, cancelled) and
// deleted in its area, what reaches the parent, and how the area draws.
#include "GuiFixture.h"

#include "DataTypeGuisCurve.h"
#include "base/PFXCurve.h"

#include <kx/customdata.h>

#include <cmath>
#include <vector>

namespace {

// Holds curve units in some places and area pixels in others. At() converts from the first to the
// second; Press() expects pixels, Drag() curve units.
struct XY {
    double x, y;
};

class CurveGui : public GuiFixture {
protected:
    // Handed to the GUI as a setting and then used to pick the curve's lines out of the recorded
    // drawing, so it must differ from the grid, frame, background and handle colours.
    static constexpr Vector kCurveColor{0.8, 0.6, 0.4};

    iCustomGUILWPFXCurve* OpenCurve()
    {
        BaseContainer settings;
        settings.Set(KxFourCC("lwcc"), HostVariant(kCurveColor));
        HostCustomGui* gui = Open(LWPFXCURVE_GUI, settings);
        return static_cast<iCustomGUILWPFXCurve*>(gui);
    }
    // Keeps the points in the order given, even when unsorted, so a test can tell the stored order
    // from the area's sorted one.
    static HostVariant CurveValue(const std::vector<XY>& points)
    {
        PFXCurvePoints value;
        for (const XY& p : points)
            value.points.push_back(PFXCurvePoint{p.x, p.y, 0.0});
        return kx::MakeCustomDataVariant(LWPFXCURVE_DATATYPE, value);
    }
    // The area's position of a curve point.
    static XY At(const PFXCurveArea& area, double x, double y)
    {
        // Curve y grows upwards and pixel y downwards, hence the flip. In an area of 200 by 100
        // the point (0.25, 0.6) lies at pixel (50, 40).
        return XY{x * area.GetWidth(), (1.0 - y) * area.GetHeight()};
    }
    // Builds a mouse-button press; channel 1 is the left button and 2 the right. A value of 1
    // means pressed, and tests overwrite single fields to get a release or a keyboard event.
    static BaseContainer Press(Int32 channel, XY at, Int32 qualifier = 0, bool doubleClick = false)
    {
        BaseContainer msg(MSG_INPUTEVENT);
        msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
        msg.SetInt32(INPUT_CHANNEL, channel);
        msg.SetInt32(INPUT_VALUE, 1);
        msg.SetInt32(INPUT_QUALIFIER, qualifier);
        msg.SetFloat(INPUT_X, at.x);
        msg.SetFloat(INPUT_Y, at.y);
        msg.SetBool(INPUT_DOUBLECLICK, doubleClick);
        return msg;
    }
    // Drags the point at (x, y) through the curve positions; the drag ends with end.
    bool Drag(PFXCurveArea& area, XY from, const std::vector<XY>& path, Int32 end = MOUSEDRAG_FINISHED)
    {
        std::vector<kxhost::DragStep> steps;
        for (const XY& p : path) {
            const XY a = At(area, p.x, p.y);
            steps.push_back(kxhost::DragStep{a.x, a.y, true});
        }
        // The script must be in place before the press is sent, because the area follows the drag
        // while it is still handling that press. The return value tells whether the area took the
        // event.
        kxhost::SetMouseDragScript(steps, end);
        return kxhost::SendInput(&area, Press(1, At(area, from.x, from.y)));
    }
    // The points of the last value the GUI reported.
    std::vector<XY> Reported() const
    {
        // Gives an empty list when nothing was reported or the last value holds no curve, which
        // then fails the size check in ExpectPoints instead of reading through null.
        std::vector<XY> out;
        if (Actions().empty())
            return out;
        const auto* curve = static_cast<const PFXCurvePoints*>(Actions().back().GetCustomData(LWPFXCURVE_DATATYPE));
        if (!curve)
            return out;
        for (const PFXCurvePoint& p : curve->points) {
            EXPECT_EQ(p.third, 0.0);
            out.push_back(XY{p.x, p.y});
        }
        return out;
    }
    static void ExpectPoints(const std::vector<XY>& got, const std::vector<XY>& want, double tolerance)
    {
        // A different count ends the helper here, before the loop could index past the shorter
        // list. A tolerance of 0 demands exact equality.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].x, want[i].x, tolerance) << i;
            EXPECT_NEAR(got[i].y, want[i].y, tolerance) << i;
        }
    }
    // The points as the area holds them, sorted by x, in contrast to Reported(), which shows what
    // the parent was told.
    static std::vector<XY> AreaPoints(const PFXCurveArea& area)
    {
        std::vector<XY> out;
        for (const LWVector2& p : area.Points())
            out.push_back(XY{p.x, p.y});
        return out;
    }
    // One pixel of the area in curve units (positions are whole pixels).
    static double Pixel(const PFXCurveArea& area) { return 1.0 / std::min(area.GetWidth(), area.GetHeight()); }
};

// Compares with a small tolerance because the tests also look for colours that were halved.
bool Near(const Vector& a, const Vector& b)
{
    return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9 && std::fabs(a.z - b.z) < 1e-9;
}

} // namespace

TEST_F(CurveGui, StartsAsTheIdentityAndKeepsItsValueForARecordWithoutACurve)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    EXPECT_GE(area.GetWidth(), PFXCurveArea::kMinWidth);
    EXPECT_GE(area.GetHeight(), PFXCurveArea::kMinHeight);
    // Before the first value there are no pieces: frame and grid only.
    EXPECT_TRUE(area.Segments().empty());
    for (const UserAreaDrawOp& op : kxhost::DrawUserArea(&area))
        EXPECT_FALSE(Near(op.color, kCurveColor));
    // A plain number carries no curve data. Together with the mixed state it must leave the GUI on
    // the identity curve, from (0, 0) to (1, 1), instead of failing.
    TriState none;
    none.Add(HostVariant(1.0));
    none.state = 1;
    ASSERT_TRUE(gui->SetValue(none));
    EXPECT_TRUE(gui->IsTristate());
    ExpectPoints(AreaPoints(area), {{0, 0}, {1, 1}}, 0.0);
    // There is one piece between each pair of neighbours, so two points give one piece and three
    // points give two.
    EXPECT_EQ(area.Segments().size(), 1u);
    // A stored curve arrives sorted in the area; the value keeps the stored order.
    ASSERT_TRUE(gui->SetValue(One(CurveValue({{1, 1}, {0.4, 0.7}, {0, 0}}))));
    EXPECT_FALSE(gui->IsTristate());
    ExpectPoints(AreaPoints(area), {{0, 0}, {0.4, 0.7}, {1, 1}}, 1e-7);
    EXPECT_EQ(area.Segments().size(), 2u);
    TriState out;
    ASSERT_TRUE(gui->GetValue(out));
    const auto* value = static_cast<const PFXCurvePoints*>(out.value.GetCustomData(LWPFXCURVE_DATATYPE));
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(value->points.size(), 3u);
    // The stored list began with (1, 1). Finding it first again proves that sorting for display
    // did not touch the value.
    EXPECT_EQ(value->points[0].x, 1.0);
}

TEST_F(CurveGui, AddsPointsByDoubleClickButRefusesGapsAndPositionsOutside)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    gui->SetValue(One(CurveValue({{0, 0}, {0.5, 0.5}, {1, 1}})));
    struct Case {
        double x, y;
        Int32 qualifier;
        bool doubleClick;
        bool added;
    };
    const double px = Pixel(area);
    // The third and fourth cases enclose the smallest allowed distance in x: 0.02 from the middle
    // point is refused, about 0.026 is accepted. The two extra pixels keep rounding to whole
    // pixels from pulling the accepted position back under the limit.
    for (const Case& c : {
             Case{0.25, 0.6, 0, true, true},     // double click
             Case{0.75, 0.2, 2, false, true},    // the adding qualifier
             Case{0.5 + 0.02, 0.9, 0, true, false}, // closer than the gap to a point's x
             Case{0.5 + 0.026086956 + 2 * px, 0.9, 0, true, true},
             Case{1.2, 0.5, 0, true, false},     // beyond the square
             Case{0.4, 0.3, 0, false, false},    // a plain click on no point
             Case{0.4, 0.3, 4, false, false},    // another qualifier
         }) {
        // Every case starts again from the same three points, since a point added by an earlier
        // case would change the distances. The action count is taken after this reset.
        gui->SetValue(One(CurveValue({{0, 0}, {0.5, 0.5}, {1, 1}})));
        const size_t before = Actions().size();
        // The press counts as handled even when no point is added, so a refusal shows in the
        // number of actions and not in this result.
        EXPECT_TRUE(kxhost::SendInput(&area, Press(1, At(area, c.x, c.y), c.qualifier, c.doubleClick))) << c.x;
        ASSERT_EQ(Actions().size(), before + (c.added ? 1 : 0)) << c.x << " " << c.qualifier;
        if (!c.added)
            continue;
        const std::vector<XY> reported = Reported();
        ASSERT_EQ(reported.size(), 4u);
        // Strictly rising x shows that the new point was inserted at its sorted place and shares
        // its x with no other.
        for (size_t i = 1; i < reported.size(); ++i)
            EXPECT_LT(reported[i - 1].x, reported[i].x);
        bool found = false;
        // One pixel of slack in both directions, because the click position is rounded to whole
        // pixels before it becomes a curve point.
        for (const XY& p : reported)
            found = found || (std::fabs(p.x - c.x) < px && std::fabs(p.y - c.y) < px);
        EXPECT_TRUE(found) << c.x;
    }
    // Keyboard events and releases are not the area's.
    BaseContainer key = Press(1, At(area, 0.3, 0.3), 0, true);
    key.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
    EXPECT_FALSE(kxhost::SendInput(&area, key));
    BaseContainer release = Press(1, At(area, 0.3, 0.3), 0, true);
    release.SetInt32(INPUT_VALUE, 0);
    EXPECT_FALSE(kxhost::SendInput(&area, release));
}

TEST_F(CurveGui, APointDraggedOntoANeighbourVanishesAndComesBack)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    const double px = Pixel(area);
    const std::vector<XY> start = {{0, 0}, {0.5, 0.5}, {1, 1}};
    // Onto the right neighbour and released there: the point stays removed.
    gui->SetValue(One(CurveValue(start)));
    // At 0.7 the point is still clear of both neighbours; at 0.99 it is within the minimum
    // distance of the end at 1 and drops out. The ends are compared exactly since nothing may have
    // moved them.
    ASSERT_TRUE(Drag(area, {0.5, 0.5}, {{0.7, 0.6}, {0.99, 0.6}}));
    ExpectPoints(Reported(), {{0, 0}, {1, 1}}, 0.0);
    EXPECT_EQ(area.Segments().size(), 1u);
    // Onto the left neighbour and out again: it comes back where the mouse is.
    gui->SetValue(One(CurveValue(start)));
    // The first two steps, 0.01 and 0.02, are both too close to the point at 0, so it has to stay
    // hidden for more than one step. At 0.3 there is room again and it returns with the mouse's y,
    // not the y it had when it vanished.
    ASSERT_TRUE(Drag(area, {0.5, 0.5}, {{0.01, 0.2}, {0.02, 0.3}, {0.3, 0.8}}));
    ExpectPoints(Reported(), {{0, 0}, {0.3, 0.8}, {1, 1}}, px);
    EXPECT_EQ(area.Segments().size(), 2u);
    // Dragged clamps to the square; an end point moves too.
    gui->SetValue(One(CurveValue(start)));
    // The y of 1.5 is cut to 1. The x of 0.8 is kept, as an end point is not tied to the edge and
    // is still 0.3 away from its neighbour.
    ASSERT_TRUE(Drag(area, {1, 1}, {{0.8, 1.5}}));
    ExpectPoints(Reported(), {{0, 0}, {0.5, 0.5}, {0.8, 1}}, px);
}

TEST_F(CurveGui, TwoPointsStayWhenDraggedOntoEachOther)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    gui->SetValue(One(CurveValue({{0, 0}, {1, 1}})));
    // Taking the dragged point out would leave a single point, which makes no curve. Both steps
    // fall on or next to the end at 1, so neither moves the point and the starting pair is
    // reported unchanged.
    ASSERT_TRUE(Drag(area, {0, 0}, {{0.99, 0.5}, {1.0, 0.2}}));
    ExpectPoints(Reported(), {{0, 0}, {1, 1}}, 0.0);
    ExpectPoints(AreaPoints(area), {{0, 0}, {1, 1}}, 0.0);
}

TEST_F(CurveGui, CancelledDragRestoresTheStartingPoints)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    gui->SetValue(One(CurveValue({{0, 0}, {0.5, 0.5}, {1, 1}})));
    // Kept as a separate object, because the area rebuilds its pieces during the drag.
    const LWArray<RenderViewPostEffect::curveFunc> before = area.Segments();
    // The path goes through 0.98, where the point vanishes beside the end at 1. Cancelling must
    // therefore undo a removal and a return as well as plain moves.
    ASSERT_TRUE(Drag(area, {0.5, 0.5}, {{0.3, 0.9}, {0.98, 0.9}, {0.6, 0.1}}, MOUSEDRAG_ESCAPE));
    // Neither SetValue nor the cancelled drag reports anything, so the parent never sees the
    // intermediate curves.
    EXPECT_TRUE(Actions().empty());
    ExpectPoints(AreaPoints(area), {{0, 0}, {0.5, 0.5}, {1, 1}}, 1e-7);
    ASSERT_EQ(area.Segments().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // Comparing the coefficients checks that the pieces were recomputed along with the points;
        // stale pieces would draw the wrong curve through the right handles.
        EXPECT_DOUBLE_EQ(area.Segments()[i].c, before[i].c);
        EXPECT_DOUBLE_EQ(area.Segments()[i].d, before[i].d);
    }
}

TEST_F(CurveGui, ContextMenuDeletesInnerPointsOnly)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    // The inner point lies off the diagonal, so the right clicks below must hit it by its y as
    // well as its x.
    gui->SetValue(One(CurveValue({{0, 0}, {0.5, 0.3}, {1, 1}})));
    // The ends show no menu.
    for (XY end : {XY{0, 0}, XY{1, 1}})
        EXPECT_TRUE(kxhost::SendInput(&area, Press(2, At(area, end.x, end.y))));
    EXPECT_TRUE(kxhost::Popups().empty());
    // Closed without a choice: the point stays.
    EXPECT_TRUE(kxhost::SendInput(&area, Press(2, At(area, 0.5, 0.3))));
    ASSERT_EQ(kxhost::Popups().size(), 1u);
    EXPECT_TRUE(Actions().empty());
    const kxhost::PopupRecord& menu = kxhost::Popups()[0];
    EXPECT_EQ(menu.flags, 8);
    EXPECT_EQ(menu.menu.GetString(PFXCurveArea::kDeleteEntry).ToUtf8(), "Delete Point");
    // Queued before the click because the popup is answered while the area handles the press. The
    // earlier click had no answer waiting and so counts as closed without a choice.
    kxhost::QueuePopupAnswer(PFXCurveArea::kDeleteEntry);
    EXPECT_TRUE(kxhost::SendInput(&area, Press(2, At(area, 0.5, 0.3))));
    ExpectPoints(Reported(), {{0, 0}, {1, 1}}, 0.0);
    // A right click away from every point does nothing.
    EXPECT_TRUE(kxhost::SendInput(&area, Press(2, At(area, 0.2, 0.8))));
    // Still two: the popup closed without a choice and the one that deleted the point.
    EXPECT_EQ(kxhost::Popups().size(), 2u);
}

TEST_F(CurveGui, DrawsThePiecesAndDisabledAtHalfBrightness)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    gui->SetValue(One(CurveValue({{0, 0.25}, {0.5, 0.5}, {1, 0.75}})));
    const std::vector<UserAreaDrawOp> enabled = kxhost::DrawUserArea(&area);
    // The curve runs from a quarter to three quarters up the 160-pixel frame.
    std::vector<UserAreaDrawOp> curve;
    for (const UserAreaDrawOp& op : enabled)
        if (op.kind == UserAreaDrawOp::Line && Near(op.color, kCurveColor))
            curve.push_back(op);
    // One short line joins each column to the next, which makes one line fewer than there are
    // columns.
    ASSERT_EQ(curve.size(), size_t(area.GetWidth() - 1));
    // Pixel rows count from the top. 159 * 0.25 is 39.75, cut to 39, giving row 120; 159 * 0.75 is
    // 119.25, cut to 119, giving row 40.
    EXPECT_EQ(curve.front().y1, 160 - Int32(159 * 0.25) - 1);
    EXPECT_EQ(curve.back().y2, 160 - Int32(159 * 0.75) - 1);
    size_t handles = 0;
    // Handles are found by their fill colour, one for each point of the curve.
    for (const UserAreaDrawOp& op : enabled)
        handles += op.kind == UserAreaDrawOp::Fill && Near(op.color, Vector(1.0, 0.6, 0.2)) ? 1 : 0;
    EXPECT_EQ(handles, 3u);

    BaseContainer result;
    gui->Message(BaseContainer(MSG_DISABLE), result);
    const std::vector<UserAreaDrawOp> disabled = kxhost::DrawUserArea(&area);
    // The same number of operations in the same order is what allows the comparison by index
    // below.
    ASSERT_EQ(disabled.size(), enabled.size());
    // These three colours stay as they are when the GUI is disabled. Everything else is halved:
    // the curve goes from (0.8, 0.6, 0.4) to (0.4, 0.3, 0.2).
    const Vector grid(0.3, 0.3, 0.3), frame(0.5, 0.5, 0.5), background(0.2, 0.2, 0.2);
    for (size_t i = 0; i < enabled.size(); ++i) {
        const Vector& was = enabled[i].color;
        const Vector& is = disabled[i].color;
        EXPECT_EQ(disabled[i].x1, enabled[i].x1);
        EXPECT_EQ(disabled[i].y2, enabled[i].y2);
        if (Near(was, grid) || Near(was, frame) || Near(was, background))
            EXPECT_TRUE(Near(is, was)) << i;
        else
            EXPECT_TRUE(Near(is, Vector(was.x / 2, was.y / 2, was.z / 2))) << i;
    }
    gui->Message(BaseContainer(MSG_ENABLE), result);
    const std::vector<UserAreaDrawOp> again = kxhost::DrawUserArea(&area);
    ASSERT_EQ(again.size(), enabled.size());
    EXPECT_TRUE(Near(again.back().color, enabled.back().color));
}

TEST_F(CurveGui, NarrowFramesDrawOnlyFrameAndGrid)
{
    iCustomGUILWPFXCurve* gui = OpenCurve();
    ASSERT_NE(gui, nullptr);
    PFXCurveArea& area = gui->Area();
    gui->SetValue(One(CurveValue({{0, 0}, {0.5, 0.8}, {1, 1}})));
    // 4 outline edges, 2 axes and 16 grid lines; from 3 columns on the curve and handles follow.
    struct Case {
        Int32 width;
        size_t ops;
    };
    // 4 + 2 + 16 makes the 22 operations of an empty frame. Three columns add two line pieces and
    // three handles, 27 in all; one or two columns add nothing, and a width of 0 draws nothing at
    // all.
    for (const Case& c : {Case{0, 0}, Case{1, 22}, Case{2, 22}, Case{3, 22 + 2 + 3}}) {
        // DrawCurve is called directly with its own width, since the area itself keeps to a
        // minimum width and would not reach these sizes.
        const std::vector<UserAreaDrawOp> ops =
            kxhost::RecordDrawing(&area, [&] { area.DrawCurve(0, 0, c.width, 160); });
        EXPECT_EQ(ops.size(), c.ops) << c.width;
    }
}
