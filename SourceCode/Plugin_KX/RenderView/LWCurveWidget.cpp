/*
 * Edits tone curves: four channels (0 to 2 for red, green and blue, 3 for the combined curve),
 * each a doubly linked chain of draggable points ordered by x from head to tail. Points sit in
 * scene pixels with y growing downward, while callers see 0 to 1 coordinates with y growing
 * upward. Mouse handlers on a point emit signals to the curve item, which relinks the chain and
 * calls Rebuild to refit the segments, redraw the path and report the change. A second set of
 * chains, kept out of the scene, holds the defaults for a reset. End points must be set before
 * inner points can be inserted.
 */
#include "RenderView/LWCurveWidget.h"

#include "RenderView/LWMinimizeWidget.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace {

// The value of a segment at x: powers in single precision, products and sums in double.
double SegmentValue(const RenderViewPostEffect::curveFunc& f, double x)
{
    // A cubic in x itself, not in the distance from the segment's start. With c = 1 and the other
    // coefficients 0 it returns x unchanged.
    const float xf = float(x);
    const float x2 = xf * xf;
    const float x3 = x2 * xf;
    return f.b * double(x2) + f.a * double(x3) + f.c * x + f.d;
}

QColor CurveColor(CurveColorType channel, bool enabled)
{
    // Channel 3 falls to the default case and is drawn white, or grey 143 when the widget is
    // disabled.
    const int v = enabled ? 255 : 143;
    switch (channel) {
    case 0: return QColor(v, 0, 0);
    case 1: return QColor(0, v, 0);
    case 2: return QColor(0, 0, v);
    default: return QColor(v, v, v);
    }
}

QColor HistogramColor(CurveColorType channel, bool enabled)
{
    const int own = enabled ? 225 : 170;
    // The two other components get two thirds of the channel's own, cut to a whole number: 225
    // gives 149 and 170 gives 113. The histogram thus has a pale tint that the stronger curve
    // colour stands out against.
    const int other = int(float(own) * 0.6666f);
    switch (channel) {
    case 0: return QColor(own, other, other);
    case 1: return QColor(other, own, other);
    case 2: return QColor(other, other, own);
    default: return QColor(own, own, own);
    }
}

bool ValidChannel(CurveColorType channel)
{
    // Guards the per-channel arrays, which have four entries.
    return channel >= 0 && channel < 4;
}

} // namespace

float CurveTable::Evaluate(float x, CurveColorType channel) const
{
    // An unknown channel or an empty table yields 0, not the input value.
    if (!ValidChannel(channel))
        return 0.0f;
    const auto& s = segments[channel];
    const size_t n = s.size();
    if (n == 0)
        return 0.0f;
    size_t use = 0;
    // Input left of the first point is held at that point, and input right of the last point
    // likewise. With segments over 0 to 0.5 and 0.5 to 1, x = 1.2 picks the second segment and is
    // evaluated at 1.
    if (x <= s[0].x1) {
        if (x <= s[0].x0)
            x = float(s[0].x0);
    } else if (x >= s[n - 1].x0) {
        use = n - 1;
        if (x >= s[n - 1].x1)
            x = float(s[n - 1].x1);
    } else {
        // The first and last segments were handled above, so only the inner ones are searched. On
        // a shared boundary the earlier segment wins, and if none matches, the first segment is
        // used.
        for (size_t i = 1; i + 1 < n; ++i)
            if (s[i].x0 <= x && x <= s[i].x1) {
                use = i;
                break;
            }
    }
    const float y = float(SegmentValue(s[use], double(x)));
    // Segments are fitted with y growing downward, so the result is flipped here. The clamp is
    // needed because a cubic can overshoot between its points: y = -0.05 would give 1.05 and
    // becomes 1.
    return std::clamp(1.0f - y, 0.0f, 1.0f);
}

// ---- CurvePointObject

CurvePointObject::CurvePointObject(const QPointF& size, CurveColorType c, float scale)
    : plotSize(size), channel(c), uiScale(scale)
{
    // The right button is accepted as well, so that the point grabs the mouse on a right press and
    // receives the release that opens its menu.
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setZValue(1);
}

QRectF CurvePointObject::boundingRect() const
{
    // The hit circle has a radius of 8 scaled units while the drawn one has 5, so a point can be
    // grabbed slightly outside its outline.
    return QRectF(-8 * uiScale, -8 * uiScale, 16 * uiScale, 16 * uiScale);
}

QPainterPath CurvePointObject::shape() const
{
    QPainterPath path;
    path.addEllipse(boundingRect());
    return path;
}

void CurvePointObject::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*)
{
    // The curve item draws the points.
}

void CurvePointObject::on_curveColorModeChanged(CurveColorType c)
{
    // Points of all channels stay in the scene together. Only those of the shown channel take the
    // mouse, and they are raised above the rest.
    setEnabled(c == channel);
    setZValue(c == channel ? 1 : 0);
}

void CurvePointObject::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Clearing must come first: if this point was already the selected one, the clear resets its
    // flag, which is then set again below.
    Q_EMIT curvePoint_clearSelected();
    selected = true;
    Q_EMIT curvePoint_selected(this);
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        Q_EMIT curvePoint_deleteSelected();
        return;
    }
    update();
}

void CurvePointObject::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    // Screen positions are whole pixels, so this drops moves that are still on the pressed pixel
    // and a plain click does not shift the point.
    if (QLineF(event->buttonDownScreenPos(Qt::LeftButton), event->screenPos()).length() < 1.0)
        return;
    if (!selected)
        return;
    double x = std::clamp(event->scenePos().x(), 0.0, plotSize.x());
    const double y = std::clamp(event->scenePos().y(), 0.0, plotSize.y());
    const double m = 6.0 * double(uiScale);
    // Only a point with neighbours on both sides can cross. At scale 1 with the previous point at
    // x = 100, dragging an inner point to 104 is a crossing because 104 is below 106, whereas a
    // tail point is simply held at 106.
    bool crossing = false;
    if (prev && x < prev->x() + m) {
        if (next)
            crossing = true;
        else
            x = prev->x() + m;
    }
    if (next && x > next->x() - m) {
        if (prev)
            crossing = true;
        else
            x = next->x() - m;
    }
    // A crossing point is taken out of the chain but keeps its own prev and next, so dragging it
    // back between them links it in again. Meanwhile the neighbours point at each other and the
    // curve is rebuilt without it. The point count changes only if it is really deleted on
    // release.
    if (detached && !crossing) {
        prev->next = this;
        next->prev = this;
        detached = false;
    } else if (!detached && crossing) {
        prev->next = next;
        next->prev = prev;
        detached = true;
    }
    setPos(x, y);
    Q_EMIT curvePoint_rebuildSpline(channel);
}

void CurvePointObject::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (detached) {
        // Dropped on or past a neighbour: the point goes.
        Q_EMIT curvePoint_deleteSelected();
        return;
    }
    if (event->button() == Qt::RightButton) {
        Q_EMIT curvePoint_rightClicked(event->screenPos());
        return;
    }
    // Reached only when the point survives; the branches above return first because the point may
    // already be waiting for deletion or its menu has been handled.
    QGraphicsObject::mouseReleaseEvent(event);
}

// ---- CurveObject

CurveObject::CurveObject(LWCurveWidget* v, const QPointF& size, float scale)
    : uiScale(scale), view(v), plotSize(size)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setZValue(1);
}

CurveObject::~CurveObject()
{
    // Default chains are never in the scene; the scene frees the current points.
    for (CurvePointObject* head : defaultHeads)
        FreeChain(head);
}

void CurveObject::FreeChain(CurvePointObject* head)
{
    // The next pointer is read before the delete, since the node's memory is gone afterwards. Use
    // this only for points that no scene holds.
    while (head) {
        CurvePointObject* next = head->next;
        delete head;
        head = next;
    }
}

QPointF CurveObject::ToScene(const QPointF& p, bool normalised) const
{
    if (!normalised)
        return p;
    // Flips y as well as scaling. On a 230 by 230 plot the normalised point (0.25, 1) lands at
    // (57.5, 0), the top edge.
    return QPointF(p.x() * plotSize.x(), (1.0 - p.y()) * plotSize.y());
}

CurvePointObject* CurveObject::MakePoint(const QPointF& scenePos, CurveColorType channel, bool current)
{
    auto* point = new CurvePointObject(plotSize, channel, uiScale);
    point->setPos(scenePos);
    // Default points only store positions: they get no signal connections and stay disabled. The
    // caller is responsible for adding current points to the scene.
    if (!current) {
        point->setEnabled(false);
        return point;
    }
    point->setEnabled(channel == currentChannel);
    connect(point, &CurvePointObject::curvePoint_selected, this, &CurveObject::on_curvePoint_selected);
    connect(point, &CurvePointObject::curvePoint_clearSelected, this, &CurveObject::on_curvePoint_clearSelected);
    connect(point, &CurvePointObject::curvePoint_rightClicked, this, &CurveObject::on_curvePoint_rightClicked);
    connect(point, &CurvePointObject::curvePoint_rebuildSpline, this, &CurveObject::on_curvePoint_rebuildSpline);
    connect(point, &CurvePointObject::curvePoint_deleteSelected, this, &CurveObject::on_curvePoint_deleteSelected);
    connect(this, &CurveObject::curveColorModeChanged, point, &CurvePointObject::on_curveColorModeChanged);
    return point;
}

void CurveObject::DisposePoint(CurvePointObject* point)
{
    // Does not touch the chain, so callers must relink the neighbours or drop the whole chain
    // themselves. Clearing selectedPoint here keeps it from dangling.
    if (selectedPoint == point)
        selectedPoint = nullptr;
    if (point->scene())
        point->scene()->removeItem(point);
    point->disconnect();
    // The point may be inside its own mouse handler: it is freed once that returns.
    point->deleteLater();
}

CurvePointObject* CurveObject::FindGap(CurvePointObject* head, double x, double margin)
{
    // Returns the left neighbour of the gap. Both distances must exceed the margin, so a gap has
    // to be wider than twice the margin: with margin 6 and points at 100 and 112, x = 106 is
    // refused, but between 100 and 113 x = 106.5 is accepted.
    for (CurvePointObject* q = head; q && q->next; q = q->next) {
        CurvePointObject* r = q->next;
        if (q->x() < x && x < r->x() && x - q->x() > margin && r->x() - x > margin)
            return q;
    }
    return nullptr;
}

void CurveObject::Rebuild(CurveColorType channel)
{
    if (!ValidChannel(channel) || !heads[channel])
        return;
    const double W = plotSize.x();
    const double H = plotSize.y();
    LWArray<LWVector2> segmentPoints;
    LWArray<LWVector2> normalised;
    CurvePointObject* last = heads[channel];
    // Two versions of each point are collected: y downward for the fit and y upward for the
    // callback. On a 230 pixel plot, scene point (115, 57.5) becomes (0.5, 0.25) and (0.5, 0.75).
    for (CurvePointObject* p = heads[channel]; p; p = p->next) {
        const float xn = float(p->x() / W);
        const float ys = float(p->y() / H);
        segmentPoints.push_back(LWVector2{xn, ys});
        normalised.push_back(LWVector2{xn, 1.0f - ys});
        last = p;
    }
    // Runs before curveTable is updated, so a callback should use the points it is given; the
    // table still holds the previous curve at this moment.
    if (view && view->CurveChangedCallback())
        view->CurveChangedCallback()(normalised, channel, 0);
    LWArray<RenderViewPostEffect::curveFunc> segments;
    RenderViewPostEffect::BuildCurveFunctions(segmentPoints, segments);
    curveTable.segments[channel] = segments;

    QPainterPath path;
    // Starts at the left edge at the head's height, which draws a flat run up to a head that was
    // moved inward. This matches how Evaluate holds values outside the points.
    path.moveTo(0, int(heads[channel]->y()));
    for (const auto& f : segments) {
        // A segment whose start is NaN has no usable range and is left out of the drawing, though
        // it stays in the table.
        if (std::isnan(f.x0))
            continue;
        // The step of 1 / W is one scene pixel, so the path gets about one vertex per pixel of
        // width.
        for (double x = f.x0; x < f.x1; x += 1.0 / W) {
            const double y = std::clamp(SegmentValue(f, x) * H, 0.0, H);
            path.lineTo(W * x, y);
        }
    }
    // The stepping stops short of the segment's end, so the last point is added exactly, followed
    // by a flat run to the right edge.
    path.lineTo(last->pos());
    path.lineTo(W, last->y());
    // shape() is derived from curvePaths, so the scene is told before the path is replaced.
    prepareGeometryChange();
    curvePaths[channel] = path;
    Q_EMIT curveUpdated();
}

void CurveObject::on_curvePoint_rebuildSpline(CurveColorType channel)
{
    Rebuild(channel);
    update();
}

void CurveObject::on_updateCurve()
{
    // Rebuilds all channels, which also runs the change callback for each one that has points. A
    // colour channel counts as edited when something lies between its head and tail.
    for (CurveColorType c = 0; c < 4; ++c) {
        Rebuild(c);
        if (c < 3)
            channelEdited[c] = heads[c] && heads[c]->next != tails[c];
    }
    // End points go above inner points, so that an end point wins the click where the two overlap.
    for (CurvePointObject* p = heads[currentChannel]; p; p = p->next)
        p->setZValue(p == heads[currentChannel] || p == tails[currentChannel] ? 2 : 1);
    if (scene())
        scene()->update();
}

void CurveObject::on_rgbCombo_currentIndexChanged(int index)
{
    // Combo entry 0 is the combined curve, stored as channel 3, and entries 1 to 3 map to channels
    // 0 to 2. An index of -1 (no selection) also gives channel 3.
    currentChannel = index < 1 ? 3 : index - 1;
    // Opening a colour channel marks it as edited, so from then on its curve is also drawn in the
    // combined view.
    if (index >= 1 && index <= 3)
        channelEdited[index - 1] = true;
    Q_EMIT curveColorModeChanged(currentChannel);
    update();
}

void CurveObject::on_curvePoint_selected(CurvePointObject* point)
{
    selectedPoint = point;
}

void CurveObject::on_curvePoint_clearSelected()
{
    if (selectedPoint)
        selectedPoint->selected = false;
    selectedPoint = nullptr;
    if (scene())
        scene()->update();
}

void CurveObject::on_curvePoint_deleteSelected()
{
    // Head and tail cannot be deleted, which keeps at least two points in the chain for the fit. A
    // selection left over from another channel is ignored too.
    CurvePointObject* p = selectedPoint;
    if (!p || p == heads[currentChannel] || p == tails[currentChannel] || p->channel != currentChannel)
        return;
    // For a point dragged out of the chain these writes repeat links that are already in place, so
    // the same code serves both cases.
    if (p->prev)
        p->prev->next = p->next;
    if (p->next)
        p->next->prev = p->prev;
    pointCount[currentChannel] -= 1;
    DisposePoint(p);
    Rebuild(currentChannel);
    update();
    if (view)
        Q_EMIT view->curveEditCompleted();
}

void CurveObject::on_curvePoint_rightClicked(const QPoint& globalPos)
{
    if (!view)
        return;
    // Set before the menu opens. The point's release is delivered from inside the view's own
    // release handler, which would otherwise open the view menu right after this one.
    view->SetMenuShown(true);
    QMenu menu(view);
    connect(menu.addAction("Delete"), &QAction::triggered, this, &CurveObject::on_curvePoint_deleteSelected);
    menu.exec(globalPos);
}

// A vertical flip changes heights only. A horizontal flip also reverses the order of the points,
// so the links of each point and then head and tail are swapped to keep the chain ascending in x.
// On a 230 pixel plot, x = 50 moves to 180.
void CurveObject::Mirror(bool vertical)
{
    const double W = plotSize.x();
    const double H = plotSize.y();
    for (CurveColorType c = 0; c < 4; ++c) {
        if (!heads[c])
            continue;
        if (vertical) {
            for (CurvePointObject* p = heads[c]; p; p = p->next)
                p->setY(H - p->y());
        } else {
            for (CurvePointObject* p = heads[c]; p;) {
                // Saved before the swap, because afterwards p->next leads back to the points
                // already visited.
                CurvePointObject* next = p->next;
                p->setX(W - p->x());
                std::swap(p->next, p->prev);
                p = next;
            }
            std::swap(heads[c], tails[c]);
        }
        Rebuild(c);
    }
    update();
}

void CurveObject::ResetToDefaults()
{
    for (CurveColorType c = 0; c < 4; ++c) {
        if (!defaultHeads[c] || !defaultTails[c])
            continue;
        // The order matters: old points are cleared, then the end points are set, and only then
        // can inner points be inserted, since InsertPoint needs a head and a tail. Default
        // positions are already scene pixels, hence normalised is false.
        view->ClearChannelPoints(c);
        view->SetEndPoints(c, defaultHeads[c]->pos(), defaultTails[c]->pos(), false);
        for (CurvePointObject* p = defaultHeads[c]->next; p && p != defaultTails[c]; p = p->next)
            view->InsertPoint(p->pos(), c, false);
        if (c < 3)
            channelEdited[c] = heads[c]->next != tails[c];
        Rebuild(c);
    }
}

QRectF CurveObject::boundingRect() const
{
    return QRectF(0, 0, plotSize.x(), plotSize.y());
}

QPainterPath CurveObject::shape() const
{
    // Makes only a band 5 units wide along the current curve clickable, so a click in the empty
    // plot does not reach this item and adds no point.
    QPainterPathStroker stroker;
    stroker.setWidth(5);
    return stroker.createStroke(curvePaths[currentChannel]);
}

void CurveObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const double W = plotSize.x();
    const double H = plotSize.y();
    const float s = uiScale;
    const bool enabled = !view || view->isEnabled();
    QPen pen;
    pen.setJoinStyle(Qt::RoundJoin);

    QPolygonF histogramShape;
    // The outline starts along the bottom edge from right to left, then follows the 256 bins from
    // left to right; drawPolygon closes it. A bin of 1 reaches the top of the plot and 0 stays on
    // the bottom.
    histogramShape << QPointF(W, H) << QPointF(0, H);
    for (int i = 0; i < 256; ++i)
        histogramShape << QPointF(i / 256.0 * W, (1.0 - double(histogram[currentChannel][i])) * H);
    const QColor histogramColor = HistogramColor(currentChannel, enabled);
    pen.setColor(histogramColor);
    painter->setPen(pen);
    painter->setBrush(histogramColor);
    painter->drawPolygon(histogramShape);
    painter->setBrush(Qt::NoBrush);

    pen.setColor(enabled ? QColor(63, 63, 63) : QColor(52, 52, 52));
    painter->setPen(pen);
    // Steps are whole pixels, so the grid can end short of the edge: a width of 230 gives steps of
    // 23 and ends at 230, while 345 gives 34 and ends at 340.
    const int stepX = int(W / 10);
    const int stepY = int(H / 10);
    for (int i = 0; i <= 10; ++i) {
        painter->drawLine(QPointF(i * stepX, 0), QPointF(i * stepX, int(H)));
        painter->drawLine(QPointF(0, i * stepY), QPointF(int(W), i * stepY));
    }
    pen.setColor(enabled ? QColor(49, 49, 49) : QColor(38, 38, 38));
    painter->setPen(pen);
    painter->drawLine(QPointF(0, H), QPointF(W, 0));
    painter->drawLine(QPointF(int(W * 0.5), 0), QPointF(int(W * 0.5), H));
    painter->drawLine(QPointF(0, int(H * 0.5)), QPointF(W, int(H * 0.5)));

    // The combined view first draws the edited colour channels, so that the combined curve painted
    // afterwards lies on top.
    if (currentChannel == 3) {
        for (CurveColorType c = 0; c < 3; ++c) {
            if (!channelEdited[c])
                continue;
            pen.setColor(CurveColor(c, enabled));
            painter->setPen(pen);
            painter->drawPath(curvePaths[c]);
        }
    }
    const QColor curveColor = CurveColor(currentChannel, enabled);
    pen.setColor(curveColor);
    painter->setPen(pen);
    painter->drawPath(curvePaths[currentChannel]);

    // Point items paint nothing themselves. Because this loop follows the chain, a point dragged
    // past its neighbour vanishes from view until it is dragged back.
    for (CurvePointObject* p = heads[currentChannel]; p; p = p->next) {
        painter->setBrush(p == selectedPoint ? QBrush(curveColor) : QBrush(Qt::NoBrush));
        painter->drawEllipse(QRect(int(p->x() - 5 * s), int(p->y() - 5 * s), int(10 * s), int(10 * s)));
    }
    painter->setBrush(Qt::NoBrush);

    const QColor frame(68, 68, 68);
    // The frame lies outside the plot, in the margin left between the 230 unit scene and the 240
    // unit widget: 5 scaled units on each side.
    const double e = 5 * s;
    painter->fillRect(QRectF(-e, H, W + e, e), frame);
    painter->fillRect(QRectF(-e, -e, e, H + e), frame);
    painter->fillRect(QRectF(-e, -e, W + e, e), frame);
    painter->fillRect(QRectF(W, -e, e, H + e), frame);
    const QColor light = enabled ? QColor(Qt::white) : QColor(143, 143, 143);
    // The strips show the tone scale of both axes: input runs from black to light along the
    // bottom, output from black at the bottom to light at the top.
    QLinearGradient below(0, H, W, H);
    below.setColorAt(0, Qt::black);
    below.setColorAt(1, light);
    painter->fillRect(QRectF(0, H, W, e), below);
    QLinearGradient left(0, 0, 0, H);
    left.setColorAt(0, light);
    left.setColorAt(1, Qt::black);
    painter->fillRect(QRectF(-e, 0, e, H), left);
}

void CurveObject::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Accepting the press makes this item the mouse grabber. Otherwise the release that inserts a
    // point would not be delivered here.
    event->accept();
}

void CurveObject::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    const QPointF p = event->scenePos();
    CurvePointObject* head = heads[currentChannel];
    CurvePointObject* tail = tails[currentChannel];
    if (!head || !tail || p.x() < head->x() || p.x() > tail->x())
        return;
    // The gap is tested here first so that the chain is rebuilt only when the insertion can
    // succeed; InsertPoint applies the same margin.
    if (FindGap(head, p.x(), 6.0 * double(uiScale)) && view) {
        view->InsertPoint(p, currentChannel, false);
        Rebuild(currentChannel);
    }
    QGraphicsObject::mouseReleaseEvent(event);
}

// ---- LWCurveWidget

LWCurveWidget::LWCurveWidget(LWMinimizeWidget* group, const QString& name, QObject* target, LWCurveChanged callback)
    : QGraphicsView(group->ContentWidget()), m_uiScale(group->UiScale()), m_target(target),
      m_callback(std::move(callback))
{
    const float s = m_uiScale;
    const int side = int(240 * s);
    setMinimumSize(side, side);
    setMaximumSize(side, side);
    setObjectName("LWCurveWidget_" + name);
    group->Controls().append(this);

    m_combo = new QComboBox(group->ContentWidget());
    m_combo->addItems({"RGB", "Red", "Green", "Blue"});
    m_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_combo->setCurrentIndex(0);
    group->AddFullRow(m_combo);

    m_scene = new QGraphicsScene(this);
    m_scene->setSceneRect(0, 0, 230 * s, 230 * s);
    m_scene->setBackgroundBrush(QColor(81, 81, 81));
    group->AddFullRow(this);
    setScene(m_scene);
    setRenderHint(QPainter::Antialiasing);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setFocusPolicy(Qt::ClickFocus);

    // The curve item and the scene must both exist before the end points are set below, as these
    // are created by the one and added to the other.
    m_curve = new CurveObject(this, QPointF(230 * s, 230 * s), s);
    m_scene->addItem(m_curve);
    for (CurveColorType c = 0; c < 4; ++c) {
        // Both the current and the default chain start as the diagonal from (0, 0) to (1, 1),
        // which maps input to the same output.
        SetEndPoints(c, QPointF(0, 0), QPointF(1, 1), true);
        SetEndPointsFromRect(c, QPointF(0, 0), QPointF(1, 1), true);
    }
    // The change callback already runs here, during construction. The target's slots do not,
    // because they are connected further down.
    for (CurveColorType c = 0; c < 4; ++c)
        m_curve->Rebuild(c);
    m_curve->currentChannel = 3;
    m_scene->update();

    connect(this, &LWCurveWidget::clearSelected, m_curve, &CurveObject::on_curvePoint_clearSelected);
    connect(this, &LWCurveWidget::updateCurve, m_curve, &CurveObject::on_updateCurve);
    connect(this, &LWCurveWidget::deleteSelected, m_curve, &CurveObject::on_curvePoint_deleteSelected);
    connect(m_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), m_curve,
            &CurveObject::on_rgbCombo_currentIndexChanged);
    // The window's slots, where the target has them.
    auto hasSlot = [target](const char* signature) {
        // Looks the slot up by its signature, so a target may offer some of the slots or none
        // without connect warnings. A null target yields false and is never connected. The strings
        // must match the target's slot names exactly.
        return target && target->metaObject()->indexOfSlot(signature) >= 0;
    };
    if (hasSlot("on_curveUpdated()"))
        connect(m_curve, SIGNAL(curveUpdated()), target, SLOT(on_curveUpdated()));
    if (hasSlot("on_curveEditCompleted()"))
        connect(this, SIGNAL(curveEditCompleted()), target, SLOT(on_curveEditCompleted()));
    if (hasSlot("on_rbgComboUpdated()"))
        connect(m_combo, SIGNAL(currentIndexChanged(int)), target, SLOT(on_rbgComboUpdated()));
}

void LWCurveWidget::SetEndPoints(CurveColorType channel, const QPointF& first, const QPointF& last, bool normalised)
{
    if (!ValidChannel(channel))
        return;
    // Points left from before would stay in the scene outside any chain.
    if (m_curve->heads[channel])
        ClearChannelPoints(channel);
    // The scene takes ownership of both points when they are added below, so they must later go
    // through DisposePoint and not through a plain delete of the chain.
    CurvePointObject* head = m_curve->MakePoint(m_curve->ToScene(first, normalised), channel, true);
    CurvePointObject* tail = m_curve->MakePoint(m_curve->ToScene(last, normalised), channel, true);
    head->next = tail;
    tail->prev = head;
    head->setZValue(0);
    tail->setZValue(0);
    m_curve->heads[channel] = head;
    m_curve->tails[channel] = tail;
    m_curve->pointCount[channel] = 2;
    m_scene->addItem(head);
    m_scene->addItem(tail);
}

bool LWCurveWidget::InsertPoint(const QPointF& point, CurveColorType channel, bool normalised)
{
    // Returns false and changes nothing when the channel has no end points yet, when the position
    // lies outside them, or when it is too close to a neighbour.
    if (!ValidChannel(channel) || !m_curve->heads[channel])
        return false;
    const QPointF p = m_curve->ToScene(point, normalised);
    if (p.x() < m_curve->heads[channel]->x() || p.x() > m_curve->tails[channel]->x())
        return false;
    // The same margin as in dragging, so a new point never starts closer to a neighbour than a
    // drag would allow.
    CurvePointObject* q = CurveObject::FindGap(m_curve->heads[channel], p.x(), double(m_uiScale) * 6.0);
    if (!q)
        return false;
    CurvePointObject* r = q->next;
    CurvePointObject* point_ = m_curve->MakePoint(p, channel, true);
    point_->prev = q;
    point_->next = r;
    q->next = point_;
    r->prev = point_;
    // The new point becomes the selected one directly, without signals, so the old selection's
    // flag has to be reset by hand.
    if (m_curve->selectedPoint)
        m_curve->selectedPoint->selected = false;
    m_curve->selectedPoint = point_;
    point_->selected = true;
    m_curve->pointCount[channel] += 1;
    m_scene->addItem(point_);
    return true;
}

void LWCurveWidget::SetEndPointsFromRect(CurveColorType channel, const QPointF& first, const QPointF& last,
                                         bool normalised)
{
    if (!ValidChannel(channel))
        return;
    // Plain deletes suffice here: default points are not in the scene and get no mouse events, so
    // none can be in the middle of a handler.
    CurvePointObject* old = m_curve->defaultHeads[channel];
    while (old) {
        CurvePointObject* next = old->next;
        delete old;
        old = next;
    }
    CurvePointObject* head = m_curve->MakePoint(m_curve->ToScene(first, normalised), channel, false);
    CurvePointObject* tail = m_curve->MakePoint(m_curve->ToScene(last, normalised), channel, false);
    head->next = tail;
    tail->prev = head;
    head->setZValue(0);
    tail->setZValue(0);
    m_curve->defaultHeads[channel] = head;
    m_curve->defaultTails[channel] = tail;
}

bool LWCurveWidget::InsertPointDefault(const QPointF& point, CurveColorType channel, bool normalised)
{
    if (!ValidChannel(channel) || !m_curve->defaultHeads[channel])
        return false;
    const QPointF p = m_curve->ToScene(point, normalised);
    if (p.x() < m_curve->defaultHeads[channel]->x() || p.x() > m_curve->defaultTails[channel]->x())
        return false;
    CurvePointObject* q = CurveObject::FindGap(m_curve->defaultHeads[channel], p.x(), 6.0);
    if (!q)
        return false;
    CurvePointObject* r = q->next;
    // Unlike InsertPoint, this leaves the selection and the point count alone, since both describe
    // the current chain only.
    CurvePointObject* point_ = m_curve->MakePoint(p, channel, false);
    point_->prev = q;
    point_->next = r;
    q->next = point_;
    r->prev = point_;
    return true;
}

void LWCurveWidget::ClearChannelPoints(CurveColorType channel)
{
    if (!ValidChannel(channel))
        return;
    for (CurvePointObject* p = m_curve->heads[channel]; p;) {
        CurvePointObject* next = p->next;
        m_curve->DisposePoint(p);
        p = next;
    }
    // Leaves the channel without end points. Until SetEndPoints is called, InsertPoint refuses it
    // and Rebuild returns at once.
    m_curve->heads[channel] = nullptr;
    m_curve->tails[channel] = nullptr;
    m_curve->pointCount[channel] = 0;
}

QPointF LWCurveWidget::GetPoint(QPointF& out, int n, CurveColorType channel) const
{
    // The pair (-1, -1) marks a missing point, both in out and in the return value; it lies
    // outside the normal 0 to 1 range.
    out = QPointF(-1, -1);
    if (!ValidChannel(channel) || n < 0)
        return out;
    int i = 0;
    for (CurvePointObject* p = m_curve->heads[channel]; p; p = p->next, ++i) {
        if (i == n) {
            // The inverse of ToScene: on a 230 pixel plot, scene (57.5, 0) gives (0.25, 1).
            out = QPointF(p->x() / m_curve->plotSize.x(), 1.0 - p->y() / m_curve->plotSize.y());
            break;
        }
    }
    return out;
}

void LWCurveWidget::GetControlPoint(double& x, double& y, int i, CurveColorType channel) const
{
    QPointF p;
    GetPoint(p, i, channel);
    x = p.x();
    y = p.y();
}

int32_t LWCurveWidget::PointCount(CurveColorType channel) const
{
    return ValidChannel(channel) ? m_curve->pointCount[channel] : 0;
}

void LWCurveWidget::SetCurveColorMode(CurveColorType channel)
{
    m_curve->currentChannel = channel;
    Q_EMIT updateCurve();
    m_combo->setCurrentIndex(0);
}

void LWCurveWidget::on_resetToDefault()
{
    // Switching to the combined channel first means that the points created by the reset are
    // enabled for the channel that will be shown, as MakePoint compares against currentChannel.
    m_combo->setCurrentIndex(0);
    m_curve->ResetToDefaults();
    m_curve->currentChannel = 3;
    Q_EMIT updateCurve();
    m_combo->setCurrentIndex(0);
}

void LWCurveWidget::on_flipVertical()
{
    m_curve->Mirror(true);
}

void LWCurveWidget::on_flipHorizontal()
{
    m_curve->Mirror(false);
}

void LWCurveWidget::setEnabled(bool enabled)
{
    // QWidget::setEnabled is not virtual, so the background changes only when this is called on an
    // LWCurveWidget. The curve item picks its dimmed colours from isEnabled when it repaints.
    QGraphicsView::setEnabled(enabled);
    m_scene->setBackgroundBrush(enabled ? QColor(81, 81, 81) : QColor(70, 70, 70));
    m_scene->update();
}

void LWCurveWidget::on_clearSelected()
{
    Q_EMIT clearSelected();
}

void LWCurveWidget::BuildViewMenu(QMenu& menu)
{
    connect(menu.addAction("Reset to default"), &QAction::triggered, this, &LWCurveWidget::on_resetToDefault);
    connect(menu.addAction("Flip Vertical"), &QAction::triggered, this, &LWCurveWidget::on_flipVertical);
    connect(menu.addAction("Flip Horizontal"), &QAction::triggered, this, &LWCurveWidget::on_flipHorizontal);
}

void LWCurveWidget::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::OtherFocusReason);
    // The selection is cleared before the base class passes the press on. A point under the cursor
    // then selects itself again, while a press elsewhere leaves nothing selected.
    Q_EMIT clearSelected();
    m_scene->update();
    if (event->button() == Qt::MiddleButton)
        event->ignore();
    QGraphicsView::mousePressEvent(event);
}

void LWCurveWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton)
        event->ignore();
    // Must come before the menu check: a right click on a point runs that point's menu inside this
    // call and sets m_menuShown.
    QGraphicsView::mouseReleaseEvent(event);
    if (!m_menuShown && event->button() == Qt::RightButton) {
        QMenu menu(this);
        BuildViewMenu(menu);
        // exec returns null when the menu is dismissed, so completion is announced only after an
        // entry was chosen.
        if (menu.exec(event->globalPos()))
            Q_EMIT curveEditCompleted();
    }
    // Cleared after each release, so that a point's menu suppresses the view menu for that one
    // click only.
    m_menuShown = false;
    // Any left release counts as a finished edit, even if no point moved, so receivers should cope
    // with an unchanged curve.
    if (event->button() == Qt::LeftButton)
        Q_EMIT curveEditCompleted();
}
