/*
 * Puts two popup windows over the covered area: a nearly invisible widget that receives mouse and
 * keys, and a translucent graphics view that shows the highlight box and the readout panel. Scene
 * coordinates equal global screen coordinates, so cursor positions are used directly as item
 * positions. Mouse moves go out as screenHover, the owner samples the colour and hands it to the
 * panel's slot, and the panel repaints. The click signals are emitted before the overlay closes,
 * and closing deletes both windows, so pointers to the overlay must not be kept after
 * overlayClosed.
 */
#include "RenderView/LWColorOverlay.h"

#include "RenderView/RenderView.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace {

const char* kTransparent = "background: transparent; border: none;";

// Clamps each channel to 0..1 because QColor::fromRgbF takes only that range here; NaN fails both
// comparisons and becomes 0. Alpha is fixed at 1, so v.w has no influence and the 8-bit alpha in
// the readout is 255 whatever the pixel holds.
QColor DisplayColor(const LWVector4& v)
{
    auto unit = [](float c) { return c > 1.0f ? 1.0 : (c > 0.0f ? double(c) : 0.0); };
    return QColor::fromRgbF(unit(v.x), unit(v.y), unit(v.z), 1.0);
}

} // namespace

// ---- LWColorOverlayHighlight

LWColorOverlayHighlight::LWColorOverlayHighlight(QWidget* clampWidget) : m_clampWidget(clampWidget) {}

// Local coordinates start at the box's top left corner because the item's position is set to it. A
// margin of 5 surrounds the box: for a 100 x 40 box the rectangle runs from (-5, -5) to (105, 45).
QRectF LWColorOverlayHighlight::boundingRect() const
{
    const QPoint d = m_bottomRight - m_topLeft;
    return QRectF(-5, -5, d.x() + 10, d.y() + 10);
}

QPainterPath LWColorOverlayHighlight::shape() const
{
    const QPoint d = m_bottomRight - m_topLeft;
    QPainterPath path;
    path.addRect(-5, -5, d.x() + 5, d.y() + 5);
    return path;
}

void LWColorOverlayHighlight::on_colorOverlayMouseMove(const QPoint& a, const QPoint& b)
{
    // Must come before the corners change, since boundingRect() is computed from them and the
    // scene needs the old area to keep its index and repainting right.
    prepareGeometryChange();
    // The points may come in either order, as a drag can go up or left; sorting them per axis
    // gives the true corners.
    m_topLeft = QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y()));
    m_bottomRight = QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()));
    if (m_clampWidget) {
        // The displayed image of the window; any other widget clamps to its own rectangle.
        QRect image;
        if (auto* view = qobject_cast<RenderView*>(m_clampWidget))
            image = view->MapViewRectToGlobal();
        else
            image = QRect(m_clampWidget->mapToGlobal(QPoint(0, 0)), m_clampWidget->size());
        auto clamp = [&image](QPoint& p) {
            // The inner std::max keeps the upper limit at or above the lower one. An empty image
            // rectangle has right() below left(), and std::clamp is undefined for such a range.
            p.setX(std::clamp(p.x(), image.left(), std::max(image.left(), image.right())));
            p.setY(std::clamp(p.y(), image.top(), std::max(image.top(), image.bottom())));
        };
        clamp(m_topLeft);
        clamp(m_bottomRight);
    }
    setPos(m_topLeft);
}

void LWColorOverlayHighlight::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // Equal corners mean that nothing was dragged yet, or that the whole drag was clamped to one
    // point of the image; no box is drawn then.
    if (m_topLeft == m_bottomRight)
        return;
    QPen pen(Qt::white, 1, Qt::DashLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    const QPoint d = m_bottomRight - m_topLeft;
    painter->drawRect(0, 0, d.x(), d.y());
}

// ---- LWColorPixelInfo

LWColorPixelInfo::LWColorPixelInfo(float uiScale, QWidget* sourceWidget)
    : m_uiScale(uiScale), m_sourceWidget(sourceWidget)
{
}

QRectF LWColorPixelInfo::boundingRect() const
{
    return QRectF(0, 0, 152 * m_uiScale, 87 * m_uiScale);
}

QPainterPath LWColorPixelInfo::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

// Stores the sample and schedules a repaint; Lines() and paint() read these members later. With
// highlightOnly set, paint() draws nothing of the panel.
void LWColorPixelInfo::on_hoverPixelColor(const LWVector4& input, const LWVector4& output, ColorPixelSource source,
                                          const QPoint& displayPos, const QPoint& inputPos, bool boxMode,
                                          bool highlightOnly)
{
    m_input = input;
    m_output = output;
    m_source = source;
    m_displayPos = displayPos;
    m_inputPos = inputPos;
    m_boxMode = boxMode;
    m_highlightOnly = highlightOnly;
    update();
}

void LWColorPixelInfo::on_hoverPixelColor(const LWVector4& input, const LWVector4& output, ColorPixelSource source,
                                          const QPoint& displayPos, const QPoint& inputPos, bool boxMode)
{
    on_hoverPixelColor(input, output, source, displayPos, inputPos, boxMode, false);
}

// Builds seven lines: position, source, header and four channel rows. The first three are also
// used by paint(), which indexes them directly, so each branch has to add exactly one line per
// entry.
QStringList LWColorPixelInfo::Lines() const
{
    QStringList lines;
    // With a source widget or a box, both points matter and are shown unless they are equal.
    // Otherwise one point is enough: the display position for a display colour, the image position
    // for an input colour.
    if (m_sourceWidget || m_boxMode) {
        if (m_displayPos == m_inputPos)
            lines << QString("( %1, %2 )").arg(m_displayPos.x()).arg(m_displayPos.y());
        else
            lines << QString("( %1, %2 ), ( %3, %4 )")
                         .arg(m_displayPos.x())
                         .arg(m_displayPos.y())
                         .arg(m_inputPos.x())
                         .arg(m_inputPos.y());
    } else {
        const QPoint p = m_source != ColorPixelSourceOutputDisplay ? m_inputPos : m_displayPos;
        lines << QString("( %1, %2 )").arg(p.x()).arg(p.y());
    }
    if (m_sourceWidget) {
        lines << "Source: " + m_sourceText;
    } else {
        const char* names[4] = {"Output: Display", "Input: Live", "Input: Snapshot A", "Input: Snapshot B"};
        // A source value outside the table adds an empty line instead of reading past the array,
        // which keeps the line count fixed.
        lines << (m_source >= 0 && m_source <= 3 ? QString(names[m_source]) : QString());
    }
    lines << (m_sourceWidget ? "RGB / Display" : "Input / Output");
    const QColor in = DisplayColor(m_input);
    const QColor out = DisplayColor(m_output);
    const int in8[4] = {in.red(), in.green(), in.blue(), in.alpha()};
    const int out8[4] = {out.red(), out.green(), out.blue(), out.alpha()};
    // The floats are shown unclamped beside the clamped 8-bit values, so an input of 2.5 reads as
    // 255 and 2.50000. Red 1.0 in and 0.5 out gives "R 255 / 128 1.00000 / 0.50000".
    const float inF[4] = {m_input.x, m_input.y, m_input.z, m_input.w};
    const float outF[4] = {m_output.x, m_output.y, m_output.z, m_output.w};
    const char* letters[4] = {"R", "G", "B", "A"};
    for (int i = 0; i < 4; ++i)
        lines << QString("%1 %2 / %3 %4 / %5")
                     .arg(letters[i])
                     .arg(in8[i])
                     .arg(out8[i])
                     .arg(double(inF[i]), 0, 'f', 5)
                     .arg(double(outF[i]), 0, 'f', 5);
    return lines;
}

void LWColorPixelInfo::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (m_highlightOnly)
        return;
    const float s = m_uiScale;
    // Layout positions are given for scale 1 and truncated after scaling: at scale 1.5, (57, 29)
    // becomes (85, 43). The item itself sits at the cursor, so the 17 unit offset of the panel
    // leaves the picked spot visible.
    auto at = [s](int x, int y) { return QPoint(int(x * s), int(y * s)); };
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(68, 68, 68));
    painter->drawRect(QRect(at(17, 17), QSize(int(180 * s), int(87 * s))));
    const QColor in = DisplayColor(m_input);
    const QColor out = DisplayColor(m_output);
    painter->fillRect(QRect(at(20, 20), QSize(int(32 * s), int(32 * s))),
                      m_source == ColorPixelSourceOutputDisplay ? out : in);
    painter->setPen(Qt::white);
    const QStringList lines = Lines();
    painter->drawText(at(57, 29), lines[0]);
    painter->drawText(at(57, 40), lines[1]);
    painter->drawText(at(57, 51), lines[2]);
    const int rows[4] = {66, 77, 89, 100};
    const char* letters[4] = {"R", "G", "B", "A"};
    const int in8[4] = {in.red(), in.green(), in.blue(), in.alpha()};
    const int out8[4] = {out.red(), out.green(), out.blue(), out.alpha()};
    const float inF[4] = {m_input.x, m_input.y, m_input.z, m_input.w};
    const float outF[4] = {m_output.x, m_output.y, m_output.z, m_output.w};
    for (int i = 0; i < 4; ++i)
        painter->drawText(at(20, rows[i]), letters[i]);
    painter->drawLine(at(32, 57), at(32, 100));
    painter->drawLine(at(92, 57), at(92, 100));
    for (int i = 0; i < 4; ++i) {
        painter->drawText(at(38, rows[i]), QString("%1 / %2").arg(in8[i]).arg(out8[i]));
        painter->drawText(at(98, rows[i]), QString("%1 / %2")
                                               .arg(double(inF[i]), 0, 'f', 5)
                                               .arg(double(outF[i]), 0, 'f', 5));
    }
}

// ---- LWColorOverlay

QRect LWColorOverlay::BoundingRect(const QList<QRect>& screens)
{
    QRect r;
    bool first = true;
    for (const QRect& g : screens) {
        if (first) {
            r = g;
            first = false;
            continue;
        }
        r.setLeft(std::min(r.left(), g.left()));
        r.setTop(std::min(r.top(), g.top()));
        r.setRight(std::max(r.right(), g.right()));
        r.setBottom(std::max(r.bottom(), g.bottom()));
    }
    return r;
}

LWColorOverlay::LWColorOverlay(QWidget* sourceWidget, float uiScale)
    : QWidget(QApplication::desktop(), Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_uiScale(uiScale)
{
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens << screen->geometry();
    Setup(BoundingRect(screens), sourceWidget);
}

LWColorOverlay::LWColorOverlay(float uiScale, QWidget* widget)
    : QWidget(widget, Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      m_uiScale(uiScale), m_widgetMode(true)
{
    QRect covered;
    if (widget) {
        const QRect g = widget->geometry();
        const QPoint tl = widget->mapToGlobal(g.topLeft());
        const QPoint br = widget->mapToGlobal(g.bottomRight());
        covered = QRect(tl, br);
    }
    // mouseMoveEvent() does not move m_down in widget mode, so it needs a start value here for
    // hovers that come before the first press.
    m_down = m_current = QCursor::pos();
    Setup(covered, widget);
}

// Shared by both constructors and run last in them, because it reads m_uiScale and m_widgetMode
// and ends by showing the windows.
void LWColorOverlay::Setup(const QRect& covered, QWidget* sourceWidget)
{
    setGeometry(covered);
    // The window stays just above fully transparent so that it still receives the mouse. The view
    // is a window of its own because of its Popup flag, so this opacity does not fade the
    // highlight and the panel.
    setWindowOpacity(0.01);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held, and hovering would
    // produce no samples.
    setMouseTracking(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet(kTransparent);

    m_view = new QGraphicsView(this);
    m_view->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    // Keeps the view from taking the mouse events that the overlay has to handle.
    m_view->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_view->setAttribute(Qt::WA_MouseTracking);
    m_view->setAttribute(Qt::WA_SetCursor);
    m_view->setAttribute(Qt::WA_DeleteOnClose);
    m_view->setCursor(Qt::CrossCursor);
    m_view->setGeometry(covered);
    m_view->setStyleSheet(kTransparent);
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setOptimizationFlag(QGraphicsView::DontAdjustForAntialiasing, true);
    m_view->setCacheMode(QGraphicsView::CacheBackground);
    m_view->setInteractive(false);
    m_view->setRenderHint(QPainter::Antialiasing, false);
    m_view->setRenderHint(QPainter::TextAntialiasing, false);
    m_view->setRenderHint(QPainter::SmoothPixmapTransform, false);

    auto* scene = new QGraphicsScene(m_view);
    // Makes scene coordinates match global ones, which setPos() on both items relies on.
    scene->setSceneRect(covered);
    scene->setBackgroundBrush(QBrush(Qt::transparent, Qt::SolidPattern));
    m_view->setScene(scene);
    m_view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);

    // Only widget mode clamps the box; on the whole screen a drag may go anywhere.
    m_highlight = new LWColorOverlayHighlight(m_widgetMode ? sourceWidget : nullptr);
    m_highlight->setPos(0, 0);
    connect(this, &LWColorOverlay::mouseMove, m_highlight, &LWColorOverlayHighlight::on_colorOverlayMouseMove);
    scene->addItem(m_highlight);

    m_info = new LWColorPixelInfo(m_uiScale, sourceWidget);
    m_info->setPos(QCursor::pos());
    scene->addItem(m_info);

    // The overlay is shown after the view and then focused, so that key events reach it and not
    // the view.
    m_view->show();
    show();
    setFocus(Qt::OtherFocusReason);
}

// The view's viewport is a widget with its own cursor, so setting the overlay's cursor alone would
// not show over the view.
void LWColorOverlay::SetCursorEverywhere(const QCursor& cursor)
{
    setCursor(cursor);
    m_view->setCursor(cursor);
    m_view->viewport()->setCursor(cursor);
}

void LWColorOverlay::RepaintView()
{
    if (m_view)
        m_view->viewport()->update();
}

// The flag is set first because closing takes the focus away, and focusOutEvent() calls this
// again. overlayClosed goes out while the object is still alive; close() then schedules its
// deletion through WA_DeleteOnClose.
void LWColorOverlay::closeOverlay()
{
    if (m_closed)
        return;
    m_closed = true;
    m_view->close();
    Q_EMIT overlayClosed();
    close();
}

void LWColorOverlay::on_mouseButtonDown(const QPoint& pos)
{
    m_pressed = true;
    m_down = pos;
}

// Ends the pick without emitting leftClicked or rightClicked, unlike a real mouse release.
void LWColorOverlay::on_mouseButtonRelease()
{
    m_pressed = false;
    closeOverlay();
}

void LWColorOverlay::mousePressEvent(QMouseEvent* event)
{
    m_down = m_current = event->globalPos();
    m_pressed = true;
    RepaintView();
    QWidget::mousePressEvent(event);
}

void LWColorOverlay::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint cursor = event->globalPos();
    m_info->setPos(cursor);
    // On the whole screen the start point follows the cursor until a button goes down. Receivers
    // therefore see equal points for a plain hover and different ones for a dragged box.
    if (!m_widgetMode && !m_pressed)
        m_down = cursor;
    Q_EMIT screenHover(m_down, cursor, event->modifiers() & Qt::AltModifier);
    if (m_pressed)
        Q_EMIT mouseMove(m_down, cursor);
    RepaintView();
    QWidget::mouseMoveEvent(event);
}

void LWColorOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    if (event->button() == Qt::LeftButton) {
        // Updated before the signal so that a receiver can read the finished box from
        // MouseDownPoint() and CurrentPoint().
        if (m_widgetMode)
            m_current = event->globalPos();
        Q_EMIT leftClicked();
        closeOverlay();
    } else if (event->button() == Qt::RightButton) {
        Q_EMIT rightClicked();
        closeOverlay();
    } else {
        RepaintView();
    }
}

void LWColorOverlay::keyPressEvent(QKeyEvent* event)
{
    // Alt switches what is sampled, so the hover is repeated at once instead of waiting for the
    // next mouse move; releasing Alt does the same with false.
    if (!m_widgetMode && event->key() == Qt::Key_Alt)
        Q_EMIT screenHover(m_down, QCursor::pos(), true);
    RepaintView();
    if (event->key() == Qt::Key_Escape) {
        closeOverlay();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LWColorOverlay::keyReleaseEvent(QKeyEvent* event)
{
    if (!m_widgetMode && event->key() == Qt::Key_Alt)
        Q_EMIT screenHover(m_down, QCursor::pos(), false);
    RepaintView();
    // In widget mode letting go of Control ends the overlay, without a click signal.
    if (m_widgetMode && event->key() == Qt::Key_Control) {
        closeOverlay();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void LWColorOverlay::focusOutEvent(QFocusEvent* event)
{
    // Emitted on each focus loss, even one caused by the overlay's own closing after a click,
    // because m_closed guards only closeOverlay(). Receivers that cancel on this signal have to
    // cope with it arriving after leftClicked.
    Q_EMIT focusLost();
    closeOverlay();
    QWidget::focusOutEvent(event);
}
