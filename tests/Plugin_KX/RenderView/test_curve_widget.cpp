// The tone-curve editor: its chains and their placement rule, evaluation of the built segments,
// mirroring and reset, reading and writing a channel's points, and the point gestures through
// the mouse (adding, deleting, dragging onto a neighbour) and the disabled look.
#include "WidgetBench.h"

#include "RenderView/LWCurveWidget.h"
#include "RenderView/PostEffectHelpers.h"

#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The tests drive a real curve widget, through its calls or through mouse events sent to its
// viewport, and then read back the chain, the evaluated table or the values that the callback left
// in the bench. Two coordinate systems meet here: scene pixels, with y growing downwards over a
// plot 230 pixels wide at scale 1, and normalised values from 0 to 1 with y growing upwards. The
// last argument of InsertPoint chooses between them, true meaning normalised. After changing
// points through calls, the tests emit updateCurve before they read the table or start a mouse
// gesture.
struct CurveBench {
    explicit CurveBench(float uiScale = 1.0f) : bench(uiScale)
    {
        // The widget calls back while it is still being constructed: the first test finds four
        // changes right after this. The lambda may therefore use the counters, which are
        // initialised before the constructor body, but not curve, which is still null then. It
        // also captures this, so a bench must stay where it was created.
        curve = new LWCurveWidget(bench.group, "curve", nullptr,
                                  [this](const LWArray<LWVector2>& points, int32_t channel, int) {
                                      lastPoints = points;
                                      lastChannel = channel;
                                      ++changes;
                                  });
    }
    void Show() { bench.Show(); }
    // Scene to viewport.
    QPoint At(double x, double y) const { return curve->mapFromScene(QPointF(x, y)); }
    // Walks the channel by index until GetPoint answers (-1, -1), its mark for an index past the
    // end. A channel without points thus gives an empty vector. The loop needs GetPoint to fill p
    // as well as to return the point.
    std::vector<QPointF> Points(int channel) const
    {
        std::vector<QPointF> out;
        QPointF p;
        for (int i = 0; curve->GetPoint(p, i, channel) != QPointF(-1, -1); ++i)
            out.push_back(p);
        return out;
    }

    WidgetBench bench;
    LWCurveWidget* curve = nullptr;
    LWArray<LWVector2> lastPoints;
    // The channels run from 0 to 3, so -1 means that no callback has come yet.
    int32_t lastChannel = -1;
    int changes = 0;
};

TEST(CurveWidget, FreshChannelsRunCornerToCorner)
{
    CurveBench c;
    EXPECT_EQ(c.curve->objectName(), "LWCurveWidget_curve");
    for (int channel = 0; channel < 4; ++channel) {
        QPointF p;
        EXPECT_EQ(c.curve->GetPoint(p, 0, channel), QPointF(0, 0));
        EXPECT_EQ(c.curve->GetPoint(p, 1, channel), QPointF(1, 1));
        // Index 2 is the first one past the two end points, so it must give the end mark on which
        // Points() relies.
        EXPECT_EQ(c.curve->GetPoint(p, 2, channel), QPointF(-1, -1));
        EXPECT_EQ(c.curve->PointCount(channel), 2);
    }
    EXPECT_EQ(c.curve->Curve()->currentChannel, 3);
    EXPECT_EQ(c.changes, 4) << "each channel rebuilt once";
}

// A new point must lie more than the margin away from its neighbour in x. At scale 2 the first
// point is at x = 0, so 12 fails, 12.5 passes, and 7 fails in the current chain but passes in the
// default one.
TEST(CurveWidget, PlacementRuleIsStrictAndScaled)
{
    CurveBench c(2.0f);
    // At UI scale 2 the margin of a current chain is 12 scene pixels, of a default chain 6.
    EXPECT_FALSE(c.curve->InsertPoint(QPointF(12, 100), 3, false)) << "exactly at the margin";
    EXPECT_FALSE(c.curve->InsertPoint(QPointF(7, 100), 3, false));
    EXPECT_TRUE(c.curve->InsertPoint(QPointF(12.5, 100), 3, false));
    // A successful insert also selects the new point.
    EXPECT_EQ(c.curve->Curve()->selectedPoint->pos(), QPointF(12.5, 100));
    EXPECT_EQ(c.curve->PointCount(3), 3);
    EXPECT_FALSE(c.curve->InsertPoint(QPointF(-1, 100), 3, false)) << "left of the first point";
    EXPECT_FALSE(c.curve->InsertPointDefault(QPointF(6, 100), 3, false));
    EXPECT_TRUE(c.curve->InsertPointDefault(QPointF(7, 100), 3, false));
}

TEST(CurveWidget, EvaluateClampsAndTheDiagonalIsIdentity)
{
    CurveBench c;
    // The reference is kept across the later edits, so the checks below also need the widget to
    // rebuild this same table in place.
    const CurveTable& table = c.curve->Curve()->curveTable;
    for (float x : {0.0f, 0.25f, 0.5f, 1.0f})
        EXPECT_NEAR(table.Evaluate(x, 3), x, 1e-5f) << x;
    EXPECT_EQ(table.Evaluate(-1.0f, 3), 0.0f);
    EXPECT_EQ(table.Evaluate(2.0f, 3), 1.0f);

    // A chain that starts and ends inside the plot: the end values hold beyond it.
    c.curve->ClearChannelPoints(0);
    // End points must come first, because a cleared channel refuses InsertPoint until it has them.
    c.curve->SetEndPoints(0, QPointF(0.2, 0.3), QPointF(0.8, 0.9), true);
    c.curve->InsertPoint(QPointF(0.5, 0.4), 0, true);
    Q_EMIT c.curve->updateCurve();
    EXPECT_NEAR(table.Evaluate(0.0f, 0), 0.3f, 1e-5f);
    EXPECT_NEAR(table.Evaluate(1.0f, 0), 0.9f, 1e-5f);
    EXPECT_NEAR(table.Evaluate(0.5f, 0), 0.4f, 1e-5f);
    // Samples 21 places from 0 to 1 in steps of 0.05, since a smooth segment could overshoot
    // between its points even where the points themselves are in range.
    for (int k = 0; k <= 20; ++k) {
        const float v = table.Evaluate(k / 20.0f, 0);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    EXPECT_TRUE(c.curve->Curve()->channelEdited[0]);
    // A table that was never built has no segments to evaluate and answers 0 instead of failing.
    CurveTable empty;
    EXPECT_EQ(empty.Evaluate(0.5f, 2), 0.0f);
}

// Mirroring in x maps x to 1 - x, which also reverses the order, so the chain has to be relinked
// from left to right. The points (0, 0), (0.3, 0.6), (1, 1) become (0, 1), (0.7, 0.6), (1, 0). The
// vertical flip then maps y to 1 - y and keeps the order, which turns 0.6 into 0.4.
TEST(CurveWidget, MirrorsKeepTheChainOrdered)
{
    CurveBench c;
    c.curve->InsertPoint(QPointF(0.3, 0.6), 3, true);
    c.curve->on_flipHorizontal();
    std::vector<QPointF> points = c.Points(3);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].x(), 0.0, 1e-9);
    EXPECT_NEAR(points[0].y(), 1.0, 1e-9);
    EXPECT_NEAR(points[1].x(), 0.7, 1e-9);
    EXPECT_NEAR(points[1].y(), 0.6, 1e-9);
    EXPECT_NEAR(points[2].x(), 1.0, 1e-9);
    EXPECT_NEAR(points[2].y(), 0.0, 1e-9);
    c.curve->on_flipVertical();
    points = c.Points(3);
    EXPECT_NEAR(points[1].y(), 0.4, 1e-9);
    EXPECT_NEAR(points[0].y(), 0.0, 1e-9);
    // The default chain stays as it was.
    EXPECT_EQ(c.curve->Curve()->defaultHeads[3]->pos(), QPointF(0, 230));
}

TEST(CurveWidget, ResetRestoresDefaultsAndDropsTooClosePoints)
{
    CurveBench c(2.0f);
    // Default points 6 pixels apart fit the default chain but not the current one at scale 2.
    ASSERT_TRUE(c.curve->InsertPointDefault(QPointF(8, 300), 3, false));
    ASSERT_TRUE(c.curve->InsertPointDefault(QPointF(200, 200), 3, false));
    // This point belongs to the current chain alone, so the reset has to remove it.
    c.curve->InsertPoint(QPointF(0.5, 0.9), 3, true);
    // Moves away from the first entry, so that the checks on currentChannel and the combo index
    // show the reset switching back to channel 3.
    c.curve->ChannelCombo()->setCurrentIndex(2);
    c.curve->on_resetToDefault();
    const std::vector<QPointF> points = c.Points(3);
    // Both ends and the point at (200, 200) remain. The one at x = 8 clears the default margin of
    // 6 but not the current margin of 12. The plot is 460 pixels wide at scale 2, so the survivor
    // reads as x = 200/460 and y = 1 - 200/460.
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[1].x(), 200.0 / 460.0, 1e-9);
    EXPECT_NEAR(points[1].y(), 1.0 - 200.0 / 460.0, 1e-9);
    EXPECT_EQ(c.curve->Curve()->currentChannel, 3);
    EXPECT_EQ(c.curve->ChannelCombo()->currentIndex(), 0);
    EXPECT_FALSE(c.curve->Curve()->channelEdited[1]) << "recomputed by the reset's update";
}

TEST(CurveWidget, CurvePointsRoundTripAndEmptyArraysChangeNothing)
{
    CurveBench c;
    // The second, longer array is written over the first, so the size check also proves that a
    // write replaces the channel's points and does not add to them.
    for (const std::vector<LWVector2>& given :
         {std::vector<LWVector2>{{0.0f, 0.1f}, {1.0f, 0.8f}},
          std::vector<LWVector2>{{0.0f, 0.0f}, {0.2f, 0.5f}, {0.4f, 0.3f}, {0.7f, 0.9f}, {1.0f, 1.0f}}}) {
        LWArray<LWVector2> points;
        for (const LWVector2& p : given)
            points.push_back(p);
        WriteCurvePoints(*c.curve, points, 1);
        LWArray<LWVector2> back;
        // A leftover entry that ReadCurvePoints has to clear; if it only appended, the size check
        // would fail.
        back.push_back(LWVector2{9, 9});
        ReadCurvePoints(back, *c.curve, 1);
        ASSERT_EQ(back.size(), given.size());
        for (size_t i = 0; i < given.size(); ++i) {
            EXPECT_FLOAT_EQ(back[i].x, given[i].x) << i;
            EXPECT_FLOAT_EQ(back[i].y, given[i].y) << i;
        }
    }
    WriteCurvePoints(*c.curve, LWArray<LWVector2>(), 1);
    EXPECT_EQ(c.curve->PointCount(1), 5) << "an empty array keeps the channel's points";

    // A channel left without end points refuses every operation but new end points.
    c.curve->ClearChannelPoints(2);
    EXPECT_FALSE(c.curve->InsertPoint(QPointF(0.5, 0.5), 2, true));
    QPointF p;
    EXPECT_EQ(c.curve->GetPoint(p, 0, 2), QPointF(-1, -1));
    // Starts at 0 so that the -1 values below must have been written by GetControlPoint.
    double x = 0, y = 0;
    c.curve->GetControlPoint(x, y, 0, 2);
    EXPECT_EQ(QPointF(x, y), QPointF(-1, -1));
    // Index 3 in channel 1 is (0.7, 0.9) from the five-point array. The tolerance covers the float
    // values being read back as doubles.
    c.curve->GetControlPoint(x, y, 3, 1);
    EXPECT_NEAR(x, 0.7, 1e-6);
    EXPECT_NEAR(y, 0.9, 1e-6);
    // Rebuilding and flipping must both cope with channel 2 having no head point.
    Q_EMIT c.curve->updateCurve();
    c.curve->on_flipHorizontal();
    EXPECT_EQ(c.curve->PointCount(2), 0);
}

// On a fresh channel the curve is the diagonal y = 230 - x in scene pixels, so (115, 115) lies on
// it and the press hits the curve.
TEST(CurveWidget, ClicksOnTheCurveAddPoints)
{
    CurveBench c;
    c.Show();
    QSignalSpy completed(c.curve, &LWCurveWidget::curveEditCompleted);
    QWidget* vp = c.curve->viewport();
    SendMouse(vp, QEvent::MouseButtonPress, c.At(115, 115), Qt::LeftButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(115, 115), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(c.curve->PointCount(3), 3);
    CurvePointObject* added = c.curve->Curve()->selectedPoint;
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->selected);
    EXPECT_EQ(added->pos(), QPointF(115, 115));
    EXPECT_EQ(completed.count(), 1);
    // The callback got the channel with the new point.
    EXPECT_EQ(c.lastChannel, 3);
    EXPECT_EQ(c.lastPoints.size(), 3u);

    // Within 6 pixels of a point nothing is added.
    SendMouse(vp, QEvent::MouseButtonPress, c.At(119, 111), Qt::LeftButton, Qt::LeftButton);
    // The spot (119, 111) is still on the diagonal, since 119 + 111 = 230, but only about 5.7
    // pixels from the point at (115, 115). The closeness rule refuses it, not a missed curve.
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(119, 111), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(c.curve->PointCount(3), 3);
}

TEST(CurveWidget, CtrlClickDeletesInteriorPointsOnly)
{
    CurveBench c;
    c.Show();
    c.curve->InsertPoint(QPointF(115, 100), 3, false);
    Q_EMIT c.curve->updateCurve();
    QSignalSpy completed(c.curve, &LWCurveWidget::curveEditCompleted);
    QWidget* vp = c.curve->viewport();
    // QPointer turns null when its object is destroyed, so it can tell a point that was unlinked
    // from one that was freed.
    QPointer<CurvePointObject> point = c.curve->Curve()->heads[3]->next;
    SendMouse(vp, QEvent::MouseButtonPress, c.At(115, 100), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(115, 100), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(c.curve->PointCount(3), 2);
    EXPECT_GE(completed.count(), 1);
    // Deferred deletions wait for an event loop, and none runs here, so they are delivered by
    // hand. The point leaves the chain at once but is freed only now, because it may still be
    // handling the mouse event that deleted it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(point.isNull()) << "freed after its event";

    SendMouse(vp, QEvent::MouseButtonPress, c.At(0, 230), Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(0, 230), Qt::LeftButton, Qt::NoButton, Qt::ControlModifier);
    EXPECT_EQ(c.curve->PointCount(3), 2) << "an end point stays";
    EXPECT_NE(c.curve->Curve()->heads[3], nullptr);
}

TEST(CurveWidget, DraggingOntoANeighbourHidesAndDropsThePoint)
{
    CurveBench c;
    c.Show();
    c.curve->InsertPoint(QPointF(100, 100), 3, false);
    c.curve->InsertPoint(QPointF(150, 80), 3, false);
    Q_EMIT c.curve->updateCurve();
    QWidget* vp = c.curve->viewport();
    CurveObject* curve = c.curve->Curve();
    QPointer<CurvePointObject> moving = curve->heads[3]->next;

    SendMouse(vp, QEvent::MouseButtonPress, c.At(100, 100), Qt::LeftButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(100, 100), Qt::LeftButton, Qt::NoButton);
    SendMouse(vp, QEvent::MouseButtonPress, c.At(100, 100), Qt::LeftButton, Qt::LeftButton);
    // Three pixels left of the neighbour at x = 150 is inside the 6 pixel margin. The point is
    // detached but stays in the drag, so moving back to x = 120 puts it into the curve again.
    SendMouse(vp, QEvent::MouseMove, c.At(147, 90), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(moving->detached);
    EXPECT_EQ(c.lastPoints.size(), 3u) << "left out of the curve while on its neighbour";
    SendMouse(vp, QEvent::MouseMove, c.At(120, 90), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(moving->detached);
    EXPECT_EQ(c.lastPoints.size(), 4u);
    // Released at x = 152, still within the margin, the detached point is dropped for good. Its
    // neighbour keeps its place and follows the head directly.
    SendMouse(vp, QEvent::MouseMove, c.At(152, 90), Qt::NoButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(152, 90), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(c.curve->PointCount(3), 3);
    EXPECT_EQ(curve->heads[3]->next->pos(), QPointF(150, 80));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(moving.isNull());

    // The first point stops 6 pixels short of its neighbour, every point at the plot's edge.
    SendMouse(vp, QEvent::MouseButtonPress, c.At(0, 230), Qt::LeftButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseMove, c.At(149, 260), Qt::NoButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(149, 260), Qt::LeftButton, Qt::NoButton);
    // The move asked for (149, 260). An end point is never detached, so x stops at 150 - 6 = 144,
    // and y stops at the plot's lower edge, 230.
    EXPECT_EQ(curve->heads[3]->pos(), QPointF(144, 230));
}

TEST(CurveWidget, PointMenuOffersOnlyDelete)
{
    CurveBench c;
    c.Show();
    c.curve->InsertPoint(QPointF(115, 100), 3, false);
    Q_EMIT c.curve->updateCurve();
    QStringList seen;
    int menus = 0;
    // Reads and closes whichever menu opens.
    QTimer closer;
    // An open menu can hold up the SendMouse call that raised it, so the test cannot close it in
    // the next line. The timer still fires while the menu handles events. It must be started
    // before the right click.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            ++menus;
            for (QAction* a : menu->actions())
                seen << a->text();
            menu->close();
        }
    });
    closer.start(10);
    QWidget* vp = c.curve->viewport();
    SendMouse(vp, QEvent::MouseButtonPress, c.At(115, 100), Qt::RightButton, Qt::RightButton);
    SendMouse(vp, QEvent::MouseButtonRelease, c.At(115, 100), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(seen, QStringList{"Delete"});
    EXPECT_EQ(menus, 1) << "no view menu after the point's";

    QMenu viewMenu;
    // Fills a menu owned by the test, so its entries can be read without opening it.
    c.curve->BuildViewMenu(viewMenu);
    QStringList texts;
    for (QAction* a : viewMenu.actions())
        texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Reset to default", "Flip Vertical", "Flip Horizontal"}));
}

TEST(CurveWidget, DisabledLookGreysEveryElement)
{
    CurveBench c;
    c.curve->setEnabled(false);
    EXPECT_EQ(c.curve->scene()->backgroundBrush().color(), QColor(70, 70, 70));
    // The item painted without antialiasing, so that each line keeps its own colour.
    QImage image(240, 240, QImage::Format_RGB32);
    // Filled with the disabled background colour, because the item is painted without the scene's
    // background behind it.
    image.fill(QColor(70, 70, 70));
    {
        QPainter painter(&image);
        painter.translate(5, 5);
        // Painted directly with a null style option and a null widget, so paint() must not depend
        // on either.
        c.curve->Curve()->paint(&painter, nullptr, nullptr);
    }
    // Undoes the 5 pixel shift given to the painter, so the coordinates below are scene pixels.
    // The shift leaves room for lines on the plot's edge.
    auto at = [&](int x, int y) { return QColor(image.pixel(x + 5, y + 5)); };
    EXPECT_EQ(at(46, 10), QColor(52, 52, 52)) << "grid";
    EXPECT_EQ(at(115, 10), QColor(38, 38, 38)) << "centre line";
    bool curveSeen = false;
    // At x = 50 the diagonal passes y = 180. One pixel either way is allowed for how the line is
    // rasterised.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            curveSeen = curveSeen || at(50 + dx, 180 + dy) == QColor(143, 143, 143);
    EXPECT_TRUE(curveSeen) << "the RGB curve on the diagonal";
    EXPECT_EQ(at(10, 10), QColor(70, 70, 70)) << "between the lines";
    c.curve->setEnabled(true);
    EXPECT_EQ(c.curve->scene()->backgroundBrush().color(), QColor(81, 81, 81));
}

} // namespace
