/*
 * Implements a colour editor: swatch buttons, a hue ring with a saturation and value square, three
 * rows of slider and field, and an eyedropper. A picker owns the buttons and one hidden editor,
 * which it points at the clicked button. Edits go through the wheel item, which holds the current
 * colour, updates the rows and writes the swatch; the swatch passes the colour to its setter and
 * change callback. A colour set on the swatch from elsewhere flows back into the editor. Feedback
 * flags, signal blockers and the update arguments of SetColor() keep these two directions from
 * calling each other endlessly.
 */
#include "RenderView/LWColorWidgets.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewBuffers.h"

#include <QComboBox>
#include <QConicalGradient>
#include <QCursor>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// 0..1; NaN and values not above 0 become 0.
float Unit(float v)
{
    return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
}

// QColor::fromRgbF expects 0..1, so values from float images are clamped first; alpha is fixed at
// 1.
QColor ColorFromUnit(float r, float g, float b)
{
    return QColor::fromRgbF(Unit(r), Unit(g), Unit(b), 1.0);
}

// Pads to two digits, since a style sheet colour needs exactly six: 10 gives "0a", not "a".
QString Hex2(int v)
{
    return QString("%1").arg(v, 2, 16, QLatin1Char('0'));
}

// Returns the digits without the leading #, which the style strings add themselves.
QString HexColor(const QColor& c)
{
    return Hex2(c.red()) + Hex2(c.green()) + Hex2(c.blue());
}

float WrapDegrees(float x)
{
    // fmod keeps the sign of its argument, so a turn is added and the remainder taken again. -1
    // gives 359 and 725 gives 5; the result lies in 0 up to but not including 360.
    return std::fmod(std::fmod(x, 360.0f) + 360.0f, 360.0f);
}

int WholeHue(float a)
{
    return std::clamp(int(std::floor(a)), 0, 360);
}

// fromHsv takes hues 0..359; 360 is the same hue as 0.
QColor Hsv(int hue, int saturation, int value)
{
    return QColor::fromHsv(hue % 360, std::clamp(saturation, 0, 255), std::clamp(value, 0, 255), 255);
}

// Takes the hue in degrees and the other two as 0..1. The negated test turns a hue of 360,
// anything outside the circle and NaN into 0, because fromHsvF rejects such values.
QColor HsvF(float hue, float saturation, float value)
{
    double h = double(hue) / 360.0;
    if (!(h >= 0.0 && h < 1.0))
        h = 0.0;
    return QColor::fromHsvF(h, double(Unit(saturation)), double(Unit(value)), 1.0);
}

// Closes the gradient that UpdateSliderStyles() opens and styles the handle. %1 is the handle's
// border colour as six hex digits and is filled in before the tail is joined to the stops.
const char* kSliderTail = " );} QSlider::groove:horizontal { background: none; border: none;} "
                          "QSlider::handle::horizontal { background: transparent; border: 1px solid #%1; width: 4px; }";

} // namespace

// ---- LWColorButton

LWColorButton::LWColorButton(LWColorPicker* picker, const QString& name, const QColor& color, float uiScale,
                             LWColorSet set, LWColorGet get, LWColorSetIndexed setIndexed,
                             LWColorGetIndexed getIndexed, RenderView* view, LWChangeNotify notify, QWidget* parent)
    : QPushButton(picker ? static_cast<QWidget*>(picker) : parent), m_set(std::move(set)), m_get(std::move(get)),
      m_setIndexed(std::move(setIndexed)), m_getIndexed(std::move(getIndexed)), m_picker(picker), m_color(color),
      m_default(color), m_view(view), m_notify(std::move(notify))
{
    // NaN compares unequal to everything, so the first Report() counts as a change whatever the
    // default colour is.
    const float unset = std::numeric_limits<float>::quiet_NaN();
    m_last[0] = m_last[1] = m_last[2] = unset;
    const int side = int(20 * uiScale);
    setMinimumSize(side, side);
    setMaximumSize(side, side);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    UpdateStyleSheet();
    setFocusPolicy(Qt::ClickFocus);
    setContentsMargins(9, 9, 9, 9);
    setObjectName(name);
    // Goes through Report(), so creating a button may already run the setter and the change
    // callback. The size and style are set before that.
    SetColor(m_default);
    if (view)
        connect(view, &RenderView::dccColorTransformUpdated, this, &LWColorButton::UpdateStyleSheet);
}

// Stores the colour as the displayed one and reports it. The other two setters differ from this
// only in clamping and in the values they report.
void LWColorButton::SetColor(const QColor& color)
{
    m_color = color;
    Report(float(color.redF()), float(color.greenF()), float(color.blueF()));
}

// Reports the clamped colour, so the setter receives what the button shows.
void LWColorButton::SetColorRgb(const LWVector3& c)
{
    m_color = ColorFromUnit(c.x, c.y, c.z);
    Report(float(m_color.redF()), float(m_color.greenF()), float(m_color.blueF()));
}

// Shows the clamped colour but reports the components as given. Despite the name, the setter and
// the change callback run here as well.
void LWColorButton::SetColorRgbSilently(const LWVector3& c)
{
    m_color = ColorFromUnit(c.x, c.y, c.z);
    Report(c.x, c.y, c.z);
}

// Common end of the three setters. The setter callback runs on each call while the gate is open,
// even for an unchanged colour; the change callback runs only when a component differs from the
// last report and a view exists.
void LWColorButton::Report(float r, float g, float b)
{
    UpdateStyleSheet();
    if (LWValueGateOpen(m_view))
        NotifyColorChanged(LWVector3{r, g, b}, 0, true);
    // NaN compares unequal, so a NaN component always counts as a change.
    if (!(r == m_last[0] && g == m_last[1] && b == m_last[2])) {
        m_last[0] = r;
        m_last[1] = g;
        m_last[2] = b;
        if (m_view && m_notify)
            m_notify(0);
    }
}

// The indexed setter wins over the plain one, and without either the call does nothing. With
// convert and a view, the colour is taken from display space back through ColorFromDisplay()
// before it is handed on; kind is passed through untouched.
void LWColorButton::NotifyColorChanged(const LWVector3& color, int kind, bool convert)
{
    if (!m_setIndexed && !m_set)
        return;
    LWVector3 c = color;
    if (convert && m_view) {
        // A colour value holds only 0..1: values outside are clamped before the conversion.
        const QColor scene = m_view->ColorFromDisplay(ColorFromUnit(c.x, c.y, c.z));
        c = LWVector3{float(scene.redF()), float(scene.greenF()), float(scene.blueF())};
    }
    if (m_setIndexed)
        m_setIndexed(SwatchIndex(), c, kind);
    else
        m_set(c, kind);
}

// Converts the displayed colour back through the view, as NotifyColorChanged() does.
// GetColorClamped() leaves out this conversion, so the two must not be mixed up when a colour is
// copied between buttons.
LWVector3 LWColorButton::GetColor() const
{
    const QColor c = m_view ? m_view->ColorFromDisplay(m_color) : m_color;
    return LWVector3{float(c.redF()), float(c.greenF()), float(c.blueF())};
}

// Returns the colour in display terms. The clipboard, "Apply to all" and the eyedropper's saved
// colour use this form, because SetColorRgbSilently() also expects display values.
LWVector3 LWColorButton::GetColorClamped() const
{
    const QColor c = ColorFromUnit(float(m_color.redF()), float(m_color.greenF()), float(m_color.blueF()));
    return LWVector3{float(c.redF()), float(c.greenF()), float(c.blueF())};
}

// Asks the owner for its value through the indexed getter first, then the plain one. Without a
// getter the displayed colour is the answer.
LWVector3 LWColorButton::QueryColor() const
{
    LWVector3 out;
    if (m_getIndexed)
        m_getIndexed(out, SwatchIndex());
    else if (m_get)
        m_get(out);
    else
        out = GetColorClamped();
    return out;
}

void LWColorButton::on_resetToDefault()
{
    SetColor(m_default);
}

// Besides painting the button, with a white border while it is the picker's active one, this
// carries outside changes into the editor.
void LWColorButton::UpdateStyleSheet()
{
    const bool active = m_picker && m_picker->ActiveButton() == this;
    setStyleSheet(QString("QPushButton{width: 8px;min-width: 8px;max-width: 8px;background-color: #%1%2%3;"
                          "border-style: outset;border-width: 1px;border-radius: 1px;border-color: %4;padding: "
                          "6px;}QPushButton:hover { border-width: 1px; border-color: white; }QPushButton:focus { "
                          "border-width: 1px; border-color: white; outline: none; }")
                      .arg(Hex2(m_color.red()), Hex2(m_color.green()), Hex2(m_color.blue()),
                           active ? "white" : "black"));
    // The editor is refreshed only if it is editing this swatch. Its second argument is false so
    // that the colour is not written back here, which would recurse. The null tests matter during
    // construction, when the buttons exist before the editor does.
    if (m_editorFeedback && m_picker && m_picker->Editor() && m_picker->Editor()->Item() &&
        m_picker->Editor()->Item()->EditedSwatch() == this)
        m_picker->Editor()->UpdateColor(false, false);
}

// Copy and Paste need the picker's clipboard, and "Apply to all" appears from two buttons on.
// These act on the picker's context button, while the reset is connected to this button alone.
void LWColorButton::BuildContextMenu(QMenu& menu)
{
    if (m_picker && m_picker->Clipboard()) {
        connect(menu.addAction("Copy"), &QAction::triggered, m_picker, &LWColorPicker::on_copyColor);
        connect(menu.addAction("Paste"), &QAction::triggered, m_picker, &LWColorPicker::on_pasteColor);
    }
    if (m_picker && m_picker->ButtonCount() > 1)
        connect(menu.addAction("Apply to all"), &QAction::triggered, m_picker, &LWColorPicker::on_applyColorToAll);
    connect(menu.addAction("Reset to default"), &QAction::triggered, this, &LWColorButton::on_resetToDefault);
}

void LWColorButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Set before the menu opens, because exec() runs its own event loop and the picker's
        // actions read the context button while it is still on the stack.
        if (m_picker)
            m_picker->SetContextButton(this);
        QMenu menu(this);
        BuildContextMenu(menu);
        menu.exec(QCursor::pos());
    }
    QPushButton::mouseReleaseEvent(event);
}

// ---- LWColorSlider

LWColorSlider::LWColorSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

// Jumps straight to the clicked position instead of paging towards it. On a 200 pixel wide slider
// with range 0..100, a click at x = 50 sets 25. Buttons other than the left one are ignored.
void LWColorSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), event->pos().x(), width(), false));
    // The base class never sees the press, so it does not track the handle; this flag makes
    // mouseMoveEvent() follow the cursor. Positions beyond either end give the minimum or maximum.
    m_dragging = true;
}

void LWColorSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), event->pos().x(), width(), false));
}

void LWColorSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QSlider::mouseReleaseEvent(event);
}

// ---- LWColorEyeDrop

LWColorEyeDrop::LWColorEyeDrop(QWidget* parent, NewLWFrameBuffer* cursorWidget, const QIcon& icon,
                               LWColorButton* target, LWColorEyeDrop** activeSlot, RenderView* view, float uiScale)
    : QPushButton(parent), m_uiScale(uiScale), m_cursorWidget(cursorWidget), m_activeSlot(activeSlot),
      m_target(target), m_view(view)
{
    const int side = int(30 * uiScale);
    setMinimumSize(side, side);
    setMaximumSize(side, side);
    setStyleSheet("QPushButton{width: 25px;min-width: 25px;max-width: 25px;border-width: 1px;border-radius: 1px;}");
    setFocusPolicy(Qt::NoFocus);
    setIcon(icon);
    // Being checkable, the button passes its new state with clicked(), which tells
    // LWColorPicker::on_eyedrop_clicked() whether to start or cancel a pick.
    setCheckable(true);
}

// Keeps only a pointer; the record must stay valid until another one, or null, is announced.
// SampleBuffer() reads it on each hover.
void LWColorEyeDrop::on_currentBufferChanged(Framebuffer* record)
{
    m_buffers = record;
}

// Reads the colour from the image buffer under the cursor, not from the screen. first and cursor
// are global points; source, p1 and p2 are results for the readout. Without a box p1 keeps the
// caller's value and p2 becomes the image pixel; with a box they become its corners. When there is
// no record, widget or buffer, a default colour comes back and the points are not completed.
LWVector3 LWColorEyeDrop::SampleBuffer(const QPoint& first, const QPoint& cursor, bool box, bool alt,
                                       ColorPixelSource& source, QPoint& p1, QPoint& p2) const
{
    source = alt ? ColorPixelSourceInputLive : ColorPixelSourceOutputDisplay;
    LWVector3 sample;
    if (!m_buffers || !m_cursorWidget)
        return sample;
    auto toPixel = [this](const QPoint& global) {
        // Zoomed image units back to image pixels.
        const QPoint p = m_cursorWidget->MapToImagePixel(m_cursorWidget->viewport()->mapFromGlobal(global));
        // The lower limit prevents a division by zero. At zoom 2 the point (300, 120) maps to
        // image pixel (150, 60).
        const double zoom = std::max(double(m_cursorWidget->GetZoom()), 1e-6);
        return QPoint(qRound(p.x() / zoom), qRound(p.y() / zoom));
    };
    const QPoint a = toPixel(first);
    const QPoint b = toPixel(cursor);
    p2 = b;

    const Framebuffer& f = *m_buffers;
    RenderViewBuffer* buffer = nullptr;
    // Without a comparison, displaySource picks between the live buffer of the current AOV and the
    // selected snapshot.
    if (!f.compareA && !f.compareB) {
        buffer = f.displaySource == 0 ? f.liveBuffers.Find(f.currentAov)
                                      : f.snapshotBuffers.Find(f.currentSnapshotBuffer);
    } else {
        // The buffer the wipe shows under the cursor.
        if (m_cursorWidget->ShowsRightSideAt(QPointF(b))) {
            // During a comparison each side shows its snapshot if that side is being compared and
            // the live buffer otherwise. The source label follows the same choice, but only with
            // Alt, since without it the readout describes the display colour.
            buffer = f.compareB ? f.snapshotB.Find(f.currentAov) : f.liveBuffers.Find(f.currentAov);
            if (alt)
                source = f.compareB ? ColorPixelSourceInputSnapshotB : ColorPixelSourceInputLive;
        } else {
            buffer = f.compareA ? f.snapshotA.Find(f.currentAov) : f.liveBuffers.Find(f.currentAov);
            if (alt)
                source = f.compareA ? ColorPixelSourceInputSnapshotA : ColorPixelSourceInputLive;
        }
    }
    if (!buffer)
        return sample;

    // Held until the function returns, so that the size, the data pointer and the pixels read
    // below belong together as long as writers take the same mutex.
    std::lock_guard<std::mutex> lock(buffer->mutex);
    const int w = buffer->width;
    const int h = buffer->height;
    const LWVector4* pixels = buffer->Data();
    float r = 0.0f, g = 0.0f, bl = 0.0f;
    if (!box) {
        // A cursor outside the image reads as black rather than as the nearest edge pixel.
        if (pixels && b.x() >= 0 && b.x() < w && b.y() >= 0 && b.y() < h) {
            const LWVector4& p = pixels[size_t(b.y()) * size_t(w) + size_t(b.x())];
            r = p.x;
            g = p.y;
            bl = p.z;
        }
    } else {
        // The limits run to w and h, not w - 1, because the far corner is exclusive: x from 10 to
        // 14 averages the four columns 10 to 13. std::max keeps the clamp range valid for a
        // negative size.
        const int ax = std::clamp(a.x(), 0, std::max(w, 0));
        const int bx = std::clamp(b.x(), 0, std::max(w, 0));
        const int ay = std::clamp(a.y(), 0, std::max(h, 0));
        const int by = std::clamp(b.y(), 0, std::max(h, 0));
        const int x0 = std::min(ax, bx), x1 = std::max(ax, bx);
        const int y0 = std::min(ay, by), y1 = std::max(ay, by);
        p1 = QPoint(x0, y0);
        p2 = QPoint(x1, y1);
        // A drag along a single row or column covers no pixels and leaves the colour black; the
        // test also keeps the division below from having a zero divisor.
        if (pixels && x1 > x0 && y1 > y0) {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const LWVector4& p = pixels[size_t(y) * size_t(w) + size_t(x)];
                    r += p.x;
                    g += p.y;
                    bl += p.z;
                }
            const float k = 1.0f / float((y1 - y0) * (x1 - x0));
            r *= k;
            g *= k;
            bl *= k;
        }
    }
    // Clamping follows the averaging, so bright pixels count in full: 3.0 and 0.0 average to 1.5
    // and give 1.0, where clamping first would give 0.5.
    return LWVector3{Unit(r), Unit(g), Unit(bl)};
}

// Takes two samples for one hover: input from the image buffer and output from the screen. Alt
// decides which one goes to the target swatch, while the readout receives both.
void LWColorEyeDrop::on_colorOverlay_screenHover(const QPoint& first, const QPoint& cursor, bool alt)
{
    const bool box = first != cursor;
    ColorPixelSource source = ColorPixelSourceOutputDisplay;
    QPoint p1 = cursor, p2;
    const LWVector3 input = SampleBuffer(first, cursor, box, alt, source, p1, p2);

    LWVector3 output;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The drag may run in any direction, so the grab starts at the smaller coordinate of each
        // axis and uses absolute distances.
        const int x = box ? std::min(first.x(), cursor.x()) : cursor.x();
        const int y = box ? std::min(first.y(), cursor.y()) : cursor.y();
        const int w = box ? std::abs(first.x() - cursor.x()) : 1;
        const int h = box ? std::abs(first.y() - cursor.y()) : 1;
        // A box without width or height is not grabbed, and output keeps its default value.
        if (w > 0 && h > 0) {
            const QImage grab = screen->grabWindow(0, x, y, w, h).toImage();
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (int j = 0; j < grab.height(); ++j)
                for (int i = 0; i < grab.width(); ++i) {
                    const QColor c = grab.pixelColor(i, j);
                    r += float(c.redF());
                    g += float(c.greenF());
                    b += float(c.blueF());
                }
            if (!box || grab.width() * grab.height() > 0) {
                const float k = box ? 1.0f / float(h * w) : 1.0f;
                output = LWVector3{r * k, g * k, b * k};
            }
        }
    }
    if (!m_target)
        return;
    // The swatch, and through it the setter, changes on each hover and not just on the final
    // click. This is why a cancelled pick has to write the saved colour back.
    m_target->SetColorRgb(alt ? input : output);
    Q_EMIT hoverPixelColor(LWVector4{input.x, input.y, input.z, 1.0f}, LWVector4{output.x, output.y, output.z, 1.0f},
                           source, p1, p2, box, false);
}

void LWColorEyeDrop::on_colorOverlay_leftClicked()
{
    if (m_activeSlot)
        *m_activeSlot = nullptr;
    // The picked colour becomes the saved one because closing the overlay can still emit
    // focusLost, which is wired to the cancel path. CancelPick() then restores the new colour and
    // the pick survives.
    if (m_target)
        m_saved = m_target->GetColorClamped();
    setChecked(false);
}

// Also runs when the overlay loses the focus. The shared slot is cleared first, so it no longer
// names this eyedropper while the old colour is reported.
void LWColorEyeDrop::on_colorOverlay_rightClicked()
{
    if (m_activeSlot)
        *m_activeSlot = nullptr;
    CancelPick();
}

// Puts back the colour stored before the pick, or the picked one after a left click. setChecked()
// does not emit clicked(), so this does not start on_eyedrop_clicked() again.
void LWColorEyeDrop::CancelPick()
{
    if (m_cursorWidget)
        m_cursorWidget->setCursor(Qt::ArrowCursor);
    if (m_target)
        m_target->SetColorRgbSilently(m_saved);
    setChecked(false);
}

// ---- LWColorDisplayWidget

namespace {

// Start styles of the three sliders, matching the HSV mode the editor opens in.
// UpdateSliderStyles() replaces them once a colour has been set.
const char* kHueStyle = "QSlider{background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0, stop:0 #FF0000, "
                        "stop:0.1666 #FFFF00, stop:0.3333 #00FF00, stop:0.5 #00FFFF, stop:0.6666 #0000FF, stop:0.8333 "
                        "#FF00FF, stop:1 #FF0000 );}QSlider::groove:horizontal { background: none; border: "
                        "none;}QSlider::handle::horizontal { background: transparent; border: 1px solid black; width: "
                        "4px; }";
const char* kSaturationStyle = "QSlider{background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0, stop:0 "
                               "#FFFFFF, stop:1 #FF0000 );}QSlider::groove:horizontal { background: none; border: "
                               "none;}QSlider::handle::horizontal { background: transparent; border: 1px solid black; "
                               "width: 4px; }";
const char* kValueStyle = "QSlider{background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0, stop:0 #000000, "
                          "stop:1 #FF0000 );}QSlider::groove:horizontal { background: none; border: "
                          "none;}QSlider::handle::horizontal { background: transparent; border: 1px solid #FFFFFF; "
                          "width: 4px; }";

} // namespace

LWColorDisplayWidget::LWColorDisplayWidget(QWidget* parent, QVBoxLayout* layout, RenderView* view,
                                           LWChangeNotify dragNotify, float uiScale)
    : QGraphicsView(parent), m_uiScale(uiScale)
{
    const float s = uiScale;
    setFixedWidth(int(240 * s));
    setContentsMargins(0, 0, 0, 0);
    // The scene, the mode row and the slider rows are children of the given parent and not of this
    // view; the rows are stacked below the view through the passed layout.
    auto* scene = new QGraphicsScene(parent);
    scene->setSceneRect(0, 0, 230 * s, 180 * s);
    scene->setBackgroundBrush(QColor(71, 71, 71));
    setScene(scene);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setRenderHint(QPainter::Antialiasing);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setFocusPolicy(Qt::NoFocus);
    layout->addWidget(this);

    m_modeRow = new QWidget(parent);
    auto* modeLayout = new QHBoxLayout(m_modeRow);
    modeLayout->setContentsMargins(2, 2, 2, 2);
    modeLayout->setSpacing(0);
    m_modeRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_modeRow->setFocusPolicy(Qt::NoFocus);
    modeLayout->addWidget(new QLabel("Color Mode", m_modeRow));
    m_modeCombo = new QComboBox(m_modeRow);
    m_modeCombo->setStyleSheet(
        "QComboBox:focus { color: white; } QComboBox:on {color: white; } QListView { color: white; }");
    m_modeCombo->addItems({"HSV", "HSV 0.0 to 1.0", "RGB", "RGB 0.0 to 1.0"});
    modeLayout->addWidget(m_modeCombo);
    // Connected after the entries are added, because adding the first one changes the current
    // index. The slot would then use rows and a wheel item that do not exist yet.
    connect(m_modeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &LWColorDisplayWidget::on_colorModeChanged);
    layout->addWidget(m_modeRow);

    const char* labels[3] = {"H", "S", "V"};
    const int maxima[3] = {360, 100, 100};
    const char* styles[3] = {kHueStyle, kSaturationStyle, kValueStyle};
    // The slot tables follow the row order, so index i selects the label, range, style and
    // handlers of the same row. The slots keep their HSV names, although the rows carry red, green
    // and blue in the RGB modes.
    void (LWColorDisplayWidget::*sliderSlots[3])(int) = {&LWColorDisplayWidget::on_hueSliderValueChanged,
                                                         &LWColorDisplayWidget::on_saturationSliderValueChanged,
                                                         &LWColorDisplayWidget::on_valueSliderValueChanged};
    void (LWColorDisplayWidget::*fieldSlots[3])() = {&LWColorDisplayWidget::on_hueLineEditEditingFinished,
                                                     &LWColorDisplayWidget::on_saturationLineEditEditingFinished,
                                                     &LWColorDisplayWidget::on_valueLineEditEditingFinished};
    for (int i = 0; i < 3; ++i) {
        Row& row = m_rows[i];
        row.widget = new QWidget(parent);
        auto* rowLayout = new QHBoxLayout(row.widget);
        rowLayout->setContentsMargins(2, 2, 2, 2);
        rowLayout->setSpacing(0);
        row.widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        row.label = new QLabel(labels[i], row.widget);
        row.slider = new LWColorSlider(row.widget);
        row.slider->setRange(0, maxima[i]);
        row.slider->setStyleSheet(styles[i]);
        row.field = new QLineEdit("0.0", row.widget);
        row.field->setFocusPolicy(Qt::StrongFocus);
        row.field->setFixedWidth(int(40 * s));
        row.validator = new QDoubleValidator(0, maxima[i], 0, row.field);
        row.field->setValidator(row.validator);
        rowLayout->addWidget(row.label);
        rowLayout->addWidget(row.slider);
        rowLayout->addWidget(row.field);
        // The range is already set at this point, and the wheel item these slots use is created
        // right after the loop, before anything changes a value.
        connect(row.slider, &QSlider::valueChanged, this, sliderSlots[i]);
        connect(row.field, &QLineEdit::editingFinished, this, fieldSlots[i]);
        connect(row.field, &QLineEdit::returnPressed, this, &LWColorDisplayWidget::on_lineEditReturnPressed);
        layout->addWidget(row.widget);
    }

    LWColorSlider* sliders[3] = {m_rows[0].slider, m_rows[1].slider, m_rows[2].slider};
    QLineEdit* fields[3] = {m_rows[0].field, m_rows[1].field, m_rows[2].field};
    // The item works directly on the sliders and fields, so they have to exist first and must live
    // as long as it does.
    m_item = new ColorWheelItem(sliders, fields, view, std::move(dragNotify), uiScale);
    scene->addItem(m_item);
    if (view)
        connect(view, &RenderView::dccColorTransformUpdated, this, &LWColorDisplayWidget::on_dccColorTransformUpdated);
}

// The wheel and the eyedropper have to point at the same swatch, or a pick would change a button
// other than the one being edited. The cast gives null when there is no eyedropper.
void LWColorDisplayWidget::SetEditedSwatch(LWColorButton* swatch)
{
    m_item->SetEditedSwatch(swatch);
    if (auto* eyedrop = qobject_cast<LWColorEyeDrop*>(m_eyedropper))
        eyedrop->SetTargetSwatch(swatch);
}

void LWColorDisplayWidget::SetEyedropper(QWidget* eyedropper)
{
    m_eyedropper = eyedropper;
    if (!eyedropper)
        return;
    // The widget is embedded through a proxy, which is why the picker creates it without a parent.
    // As a child of the wheel item it moves with it, and it sits to the right of the ring, above
    // the colour patches.
    QGraphicsProxyWidget* proxy = scene()->addWidget(eyedropper);
    proxy->setParentItem(m_item);
    proxy->setPos(int(202 * m_uiScale), int(104 * m_uiScale));
    proxy->setZValue(1);
}

void LWColorDisplayWidget::SetColor(const QColor& color)
{
    m_item->SetColor(color, true, true);
}

// Modes follow the order of the combo box: 0 is HSV in degrees and percent, 1 HSV from 0 to 1, 2
// RGB from 0 to 255, 3 RGB from 0 to 1. Ranges and labels are not changed here;
// on_colorModeChanged() does that.
void LWColorDisplayWidget::SetColorMode(int mode)
{
    m_mode = mode;
    m_item->SetColorMode(mode);
}

// Reloads the wheel from the edited swatch and does nothing without one. setPrev also makes the
// colour the one to return to; updateButton writes it back to the swatch.
void LWColorDisplayWidget::UpdateColor(bool setPrev, bool updateButton)
{
    if (LWColorButton* swatch = m_item->EditedSwatch())
        m_item->SetColor(swatch->CurrentColor(), setPrev, updateButton);
}

void LWColorDisplayWidget::UpdateColor(bool setPrev)
{
    UpdateColor(setPrev, true);
}

void LWColorDisplayWidget::UpdateColor()
{
    UpdateColor(false, true);
}

// Converts slider steps into what the wheel item expects, degrees or 0..255. In modes 1 and 3 the
// slider runs to 1000, so 500 becomes 500 * 0.36 = 180 degrees, or 127.5 for red.
void LWColorDisplayWidget::on_hueSliderValueChanged(int v)
{
    switch (m_mode) {
    case 0: m_item->SetHue(float(v)); break;
    case 1: m_item->SetHue(float(v) * 0.36f); break;
    case 2: m_item->SetRed(float(v)); break;
    case 3: m_item->SetRed(float(v) * 0.255f); break;
    default: break;
    }
}

// Same scheme for the second row, with percent as the HSV unit: 500 in mode 1 becomes 50 percent.
void LWColorDisplayWidget::on_saturationSliderValueChanged(int v)
{
    switch (m_mode) {
    case 0: m_item->SetSaturation(float(v)); break;
    case 1: m_item->SetSaturation(float(v) * 0.1f); break;
    case 2: m_item->SetGreen(float(v)); break;
    case 3: m_item->SetGreen(float(v) * 0.255f); break;
    default: break;
    }
}

void LWColorDisplayWidget::on_valueSliderValueChanged(int v)
{
    switch (m_mode) {
    case 0: m_item->SetValue(float(v)); break;
    case 1: m_item->SetValue(float(v) * 0.1f); break;
    case 2: m_item->SetBlue(float(v)); break;
    case 3: m_item->SetBlue(float(v) * 0.255f); break;
    default: break;
    }
}

// Selects the text after Return so that the next number can be typed straight away. QLineEdit
// emits returnPressed before editingFinished, so the flag tells Return from a mere loss of focus;
// it is cleared here for the next edit.
void LWColorDisplayWidget::ReturnHandling(QLineEdit* field)
{
    if (m_returnPressed && field->hasFocus())
        field->selectAll();
    m_returnPressed = false;
}

// The field holds the number itself and not slider steps, so its factors differ from those of the
// slider: 0.5 becomes 180 degrees in mode 1 and 127.5 in mode 3. Text that does not parse counts
// as 0.
void LWColorDisplayWidget::on_hueLineEditEditingFinished()
{
    const float t = m_rows[0].field->text().toFloat();
    switch (m_mode) {
    case 0: m_item->SetHue(t); break;
    case 1: m_item->SetHue(t * 360.0f); break;
    case 2: m_item->SetRed(t); break;
    case 3: m_item->SetRed(t * 255.0f); break;
    default: break;
    }
    ReturnHandling(m_rows[0].field);
}

void LWColorDisplayWidget::on_saturationLineEditEditingFinished()
{
    const float t = m_rows[1].field->text().toFloat();
    switch (m_mode) {
    case 0: m_item->SetSaturation(t); break;
    case 1: m_item->SetSaturation(t * 100.0f); break;
    case 2: m_item->SetGreen(t); break;
    case 3: m_item->SetGreen(t * 255.0f); break;
    default: break;
    }
    ReturnHandling(m_rows[1].field);
}

void LWColorDisplayWidget::on_valueLineEditEditingFinished()
{
    const float t = m_rows[2].field->text().toFloat();
    switch (m_mode) {
    case 0: m_item->SetValue(t); break;
    case 1: m_item->SetValue(t * 100.0f); break;
    case 2: m_item->SetBlue(t); break;
    case 3: m_item->SetBlue(t * 255.0f); break;
    default: break;
    }
    ReturnHandling(m_rows[2].field);
}

void LWColorDisplayWidget::on_lineEditReturnPressed()
{
    m_returnPressed = true;
}

void LWColorDisplayWidget::on_dccColorTransformUpdated()
{
    viewport()->update();
    m_item->update();
}

void LWColorDisplayWidget::on_colorModeChanged(int m)
{
    // Changing a range can clamp the slider's value and emit valueChanged, which would be taken
    // for an edit and alter the colour. The blockers last until the function ends and so also
    // cover the reload at the bottom.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (Row& row : m_rows) {
        blockers.push_back(std::make_unique<QSignalBlocker>(row.slider));
        blockers.push_back(std::make_unique<QSignalBlocker>(row.field));
    }
    // The new mode is set before the colour is reloaded, because the wheel item chooses the units
    // for the rows by it.
    SetColorMode(m);
    const bool rgb = m >= 2;
    const char* labels[2][3] = {{"H", "S", "V"}, {"R", "G", "B"}};
    for (int i = 0; i < 3; ++i) {
        Row& row = m_rows[i];
        row.label->setText(labels[rgb ? 1 : 0][i]);
        switch (m) {
        case 0:
            row.slider->setRange(0, i == 0 ? 360 : 100);
            row.validator->setRange(0, i == 0 ? 360 : 100, 0);
            break;
        case 1:
        case 3:
            row.slider->setRange(0, 1000);
            row.validator->setRange(0, 1, 3);
            break;
        case 2:
            row.slider->setRange(0, 255);
            row.validator->setRange(0, 255, 0);
            break;
        default: break;
        }
    }
    // Reads the colour again from the swatch, so switching modes keeps it, and leaves the previous
    // colour alone.
    if (LWColorButton* swatch = m_item->EditedSwatch())
        m_item->SetColor(swatch->CurrentColor(), false, true);
}

// ---- ColorWheelItem

ColorWheelItem::ColorWheelItem(LWColorSlider* sliders[3], QLineEdit* fields[3], RenderView* view,
                               LWChangeNotify dragNotify, float uiScale)
    : m_dragNotify(std::move(dragNotify)), m_view(view), m_uiScale(uiScale)
{
    const float s = uiScale;
    // At scale 1 the diameter is 180, the radius 90 and the quarter 45. The marker starts at (140,
    // 40), the square's top right corner, which stands for full saturation and value.
    m_diameter = int(180 * s);
    m_radius = int(m_diameter * 0.5);
    m_quarter = int(m_diameter * 0.25);
    m_markerX = int(140 * s);
    m_markerY = int(40 * s);
    for (int i = 0; i < 3; ++i) {
        m_sliders[i] = sliders[i];
        m_fields[i] = fields[i];
    }
    setAcceptedMouseButtons(Qt::LeftButton);
    // The hole is 40 smaller in diameter, which leaves a ring 20 wide. At scale 1 it runs from
    // radius 70 to 90.
    const int inner = m_diameter - int(40 * s);
    const int innerOffset = (m_diameter - inner) / 2;
    m_ring = QRegion(0, 0, m_diameter, m_diameter, QRegion::Ellipse) -
             QRegion(innerOffset, innerOffset, inner, inner, QRegion::Ellipse);
    // Gives 90 - 5 - 45 = 40 for the corner and 90 + 10 = 100 for the side, so the square covers
    // 40 to 140. paint(), Refresh() and SetSaturationValueFromPoint() use the same geometry and
    // have to change together with it.
    const int corner = m_radius - int(5 * s) - m_quarter;
    const int side = m_radius + int(10 * s);
    m_square = QRegion(corner, corner, side, side);
    m_swatchRegion = QRegion(int(185 * s), int(160 * s), int(45 * s), int(20 * s));
}

QRectF ColorWheelItem::boundingRect() const
{
    return QRectF(0, 0, 270 * m_uiScale, 270 * m_uiScale);
}

// Limits mouse hits to the ring, the square and the lower colour patch. A press elsewhere in the
// bounding rectangle does not reach the item.
QPainterPath ColorWheelItem::shape() const
{
    QPainterPath path;
    path.addRegion(m_ring + m_square + m_swatchRegion);
    return path;
}

// Keeps two forms of the hue: whole degrees for building colours, and a fraction for the line on
// the ring. The fraction runs backwards because y points down on the screen: 90 degrees gives
// 0.75, an angle that paint() draws straight above the centre. An input of -1, used for colours
// without a hue, becomes 359.
void ColorWheelItem::NormalizeHue(float degrees)
{
    const float a = WrapDegrees(degrees);
    m_hueFraction = (360.0f - a) / 360.0f;
    m_hue = float(WholeHue(a));
}

// setPrevious also stores the colour as the one the lower patch brings back. In the HSV modes the
// colour is rebuilt from the whole-degree hue, so it may differ slightly from c; the RGB modes
// keep the channels as they are.
void ColorWheelItem::SetColor(const QColor& c, bool setPrevious, bool updateSwatch)
{
    if (setPrevious)
        m_previous = c;
    const float h = c.hsvHueF() < 0 ? -1.0f : float(c.hsvHueF() * 360.0);
    NormalizeHue(h);
    if (m_mode <= 1)
        m_color = Hsv(int(m_hue), c.hsvSaturation(), c.value());
    else
        m_color = QColor(c.red(), c.green(), c.blue(), 255);
    Refresh(true, updateSwatch, m_refreshSlidersOnSet);
}

// SetColor() on the swatch would otherwise refresh this editor through UpdateStyleSheet() and
// replace the colour in the middle of an edit. The earlier flag is restored instead of simply
// setting true, so a caller that had turned feedback off keeps it off.
void ColorWheelItem::WriteSwatch()
{
    if (!m_swatch)
        return;
    const bool feedback = m_swatch->EditorFeedback();
    m_swatch->SetEditorFeedback(false);
    m_swatch->SetColor(m_color);
    m_swatch->SetEditorFeedback(feedback);
}

// Common end of the colour changes. Setters that have already written their own row pass false for
// updateSliders, so the number the user typed is not replaced by a rounded one.
void ColorWheelItem::Refresh(bool updateMarker, bool updateSwatch, bool updateSliders)
{
    const double s = m_uiScale;
    if (updateMarker) {
        // Inverse of SetSaturationValueFromPoint(): at scale 1, saturation 0.5 and value 1.0 put
        // the marker at (90, 40).
        m_markerX = int(s * (m_color.hsvSaturationF() * 100 + 40));
        m_markerY = int(s * ((1 - m_color.valueF()) * 100 + 40));
    }
    if (updateSliders)
        UpdateSliders();
    if (updateSwatch)
        WriteSwatch();
    UpdateSliderStyles();
    if (scene())
        scene()->update();
}

void ColorWheelItem::UpdateSliders()
{
    // Writing the rows must not look like user input. Without the blockers each setValue() would
    // call a slot that changes the colour again.
    std::vector<std::unique_ptr<QSignalBlocker>> blockers;
    for (int i = 0; i < 3; ++i) {
        blockers.push_back(std::make_unique<QSignalBlocker>(m_sliders[i]));
        blockers.push_back(std::make_unique<QSignalBlocker>(m_fields[i]));
    }
    const double S = m_color.hsvSaturationF();
    const double V = m_color.valueF();
    auto g6 = [](double v) { return QString::number(v, 'g', 6); };
    auto f3 = [](double v) { return QString::number(v, 'f', 3); };
    switch (m_mode) {
    case 0: {
        // Saturation and value are rounded to the nearest percent, so 0.496 shows as 50.
        const int values[3] = {int(m_hue), int(std::floor(S * 100 + 0.5)), int(std::floor(V * 100 + 0.5))};
        for (int i = 0; i < 3; ++i) {
            m_sliders[i]->setValue(values[i]);
            m_fields[i]->setText(g6(values[i]));
        }
        break;
    }
    case 1: {
        // The sliders work in thousandths here: a hue of 180 gives position 500 and the text
        // "0.500".
        m_sliders[0]->setValue(int(m_hue / 360.0f * 1000.0f));
        m_sliders[1]->setValue(int(S * 1000));
        m_sliders[2]->setValue(int(V * 1000));
        m_fields[0]->setText(f3(m_hue / 360.0f));
        m_fields[1]->setText(f3(S));
        m_fields[2]->setText(f3(V));
        break;
    }
    case 2: {
        const int values[3] = {m_color.red(), m_color.green(), m_color.blue()};
        for (int i = 0; i < 3; ++i) {
            m_sliders[i]->setValue(values[i]);
            m_fields[i]->setText(g6(values[i]));
        }
        break;
    }
    case 3: {
        const double values[3] = {m_color.redF(), m_color.greenF(), m_color.blueF()};
        for (int i = 0; i < 3; ++i) {
            m_sliders[i]->setValue(int(values[i] * 1000));
            m_fields[i]->setText(f3(values[i]));
        }
        break;
    }
    default: break;
    }
}

// Passes a colour through the view's display transform, or returns it unchanged without a view.
// The stops of the hue slider use it.
QColor ColorWheelItem::Display(const QColor& c) const
{
    return m_view ? m_view->ColorToDisplay(c) : c;
}

// Rebuilds the slider backgrounds so that each shows the colours its movement would lead to. It
// uses one gradient stop per pixel of the first slider's width, so it depends on that width at the
// time of the call.
void ColorWheelItem::UpdateSliderStyles()
{
    const int n = m_sliders[0]->width();
    auto stop = [](double t, const QColor& c) { return QString(", stop:%1 #%2").arg(t).arg(HexColor(c)); };
    if (m_mode <= 1) {
        const QColor ramp[7] = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0), QColor(0, 255, 255),
                                QColor(0, 0, 255), QColor(255, 0, 255), QColor(255, 0, 0)};
        const char* positions[7] = {"0", "0.1666", "0.3333", "0.5", "0.6666", "0.8333", "1"};
        QString hue = "QSlider{background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0";
        for (int i = 0; i < 7; ++i)
            hue += QString("%1stop:%2 #%3").arg(i ? ", " : ", ", positions[i], HexColor(Display(ramp[i])));
        hue += " );}QSlider::groove:horizontal { background: none; border: none;}QSlider::handle::horizontal { "
               "background: transparent; border: 1px solid black; width: 4px; }";
        m_sliders[0]->setStyleSheet(hue);

        // A grey has no hue and hsvHue() returns -1. The remembered hue is used then, so the
        // saturation slider still shows where it would lead.
        const int hueValue = m_color.hsvHue() < 0 ? int(m_hue) % 360 : m_color.hsvHue();
        QString sat = "QSlider{ background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0, stop:0 #FFFFFF";
        QString val = "QSlider{ background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0, stop:0 #000000";
        for (int i = 1; i < n; ++i) {
            // The loop starts at 1 and runs below n, so n is at least 2 here and n - 1 is never
            // zero.
            const double t = double(i) / double(n - 1);
            sat += stop(t, Hsv(hueValue, int(t * 255), m_color.value()));
            val += stop(t, Hsv(hueValue, m_color.hsvSaturation(), int(t * 255)));
        }
        // Keeps the handle visible on its background: a saturation of 178 still gets a black
        // border and 179 a white one. Value works the other way round, with white up to 76 and
        // black from 77.
        sat += QString(kSliderTail).arg(m_color.hsvSaturation() < 178.5 ? "000000" : "FFFFFF");
        val += QString(kSliderTail).arg(m_color.value() > 76.5 ? "000000" : "FFFFFF");
        m_sliders[1]->setStyleSheet(sat);
        m_sliders[2]->setStyleSheet(val);
    } else if (m_mode <= 3) {
        for (int c = 0; c < 3; ++c) {
            // Replaces one channel and keeps the other two, so the gradient runs through the
            // colours this slider can reach from the current one.
            auto with = [&](int v) {
                QColor k = m_color;
                if (c == 0)
                    k.setRed(v);
                else if (c == 1)
                    k.setGreen(v);
                else
                    k.setBlue(v);
                return k;
            };
            QString style = QString("QSlider{ background: qlineargradient( spread:pad, x1:0 y1:0, x2:1 y2:0, "
                                    "stop:%1 #%2")
                                .arg(0)
                                .arg(HexColor(with(0)));
            for (int i = 1; i < n; ++i) {
                const double t = double(i) / double(n - 1);
                style += stop(t, with(int(t * 255)));
            }
            const int channel = c == 0 ? m_color.red() : (c == 1 ? m_color.green() : m_color.blue());
            style += QString(kSliderTail).arg(channel > 76.5 ? "000000" : "FFFFFF");
            m_sliders[c]->setStyleSheet(style);
        }
    }
}

// Takes degrees, wraps them and keeps saturation and value. In the HSV modes only the first row is
// written, with x as it came, so a typed 360 stays in the field although the stored hue becomes 0.
void ColorWheelItem::SetHue(float x)
{
    NormalizeHue(x);
    m_color = Hsv(int(m_hue), m_color.hsvSaturation(), m_color.value());
    // In RGB terms a new hue can change all three channels, so the rows are refilled instead of
    // writing just one.
    if (m_mode >= 2) {
        Refresh(true, true, true);
        return;
    }
    {
        const QSignalBlocker b1(m_sliders[0]);
        const QSignalBlocker b2(m_fields[0]);
        if (m_mode == 0) {
            m_sliders[0]->setValue(int(x));
            m_fields[0]->setText(QString::number(double(x), 'g', 6));
        } else {
            m_sliders[0]->setValue(int(x * 2.7777777f));
            m_fields[0]->setText(QString::number(double(x / 360.0f), 'f', 3));
        }
    }
    Refresh(true, true, false);
}

// Takes percent. The hue comes from m_hue and not from the colour, so pulling the saturation to 0
// and up again returns to the same hue instead of losing it in grey.
void ColorWheelItem::SetSaturation(float x)
{
    m_color = HsvF(m_hue, x / 100.0f, float(m_color.valueF()));
    {
        const QSignalBlocker b1(m_sliders[1]);
        const QSignalBlocker b2(m_fields[1]);
        if (m_mode == 0) {
            m_sliders[1]->setValue(int(x));
            m_fields[1]->setText(QString::number(double(x), 'g', 6));
        } else {
            // Mode 1 shows the same percent in thousandths: 50 gives slider position 500 and the
            // text "0.500".
            m_sliders[1]->setValue(int(x * 10.0f));
            m_fields[1]->setText(QString::number(double(x / 100.0f), 'f', 3));
        }
    }
    Refresh(true, true, false);
}

// Takes percent and, like SetSaturation(), relies on m_hue, so a colour darkened to black finds
// its hue again when it is brightened.
void ColorWheelItem::SetValue(float x)
{
    m_color = HsvF(m_hue, float(m_color.hsvSaturationF()), x / 100.0f);
    {
        const QSignalBlocker b1(m_sliders[2]);
        const QSignalBlocker b2(m_fields[2]);
        if (m_mode == 0) {
            m_sliders[2]->setValue(int(x));
            m_fields[2]->setText(QString::number(double(x), 'g', 6));
        } else {
            m_sliders[2]->setValue(int(x * 10.0f));
            m_fields[2]->setText(QString::number(double(x / 100.0f), 'f', 3));
        }
    }
    Refresh(true, true, false);
}

namespace {

// The clamp keeps slider or field values inside the 0..255 that QColor's channel setters accept.
void SetChannel(QColor& c, int channel, int v)
{
    v = std::clamp(v, 0, 255);
    if (channel == 0)
        c.setRed(v);
    else if (channel == 1)
        c.setGreen(v);
    else
        c.setBlue(v);
}

} // namespace

void ColorWheelItem::SetRed(float x)
{
    SetChannel(m_color, 0, int(x));
    // Changing one channel moves the hue, so the ring's mark is recomputed from the new colour; a
    // grey passes -1. The other two rows stay correct because their channels did not change.
    NormalizeHue(m_color.hsvHueF() < 0 ? -1.0f : float(m_color.hsvHueF() * 360.0));
    const QSignalBlocker b1(m_sliders[0]);
    const QSignalBlocker b2(m_fields[0]);
    if (m_mode == 2) {
        m_sliders[0]->setValue(int(x));
        m_fields[0]->setText(QString::number(double(x), 'g', 6));
    } else {
        m_sliders[0]->setValue(int(x / 255.0f * 1000.0f));
        m_fields[0]->setText(QString::number(double(x / 255.0f), 'f', 3));
    }
    Refresh(true, true, false);
}

// Works like SetRed() on the second row. The channel has to be set before the hue is derived, or
// the ring would show the hue of the old colour.
void ColorWheelItem::SetGreen(float x)
{
    SetChannel(m_color, 1, int(x));
    NormalizeHue(m_color.hsvHueF() < 0 ? -1.0f : float(m_color.hsvHueF() * 360.0));
    const QSignalBlocker b1(m_sliders[1]);
    const QSignalBlocker b2(m_fields[1]);
    if (m_mode == 2) {
        m_sliders[1]->setValue(int(x));
        m_fields[1]->setText(QString::number(double(x), 'g', 6));
    } else {
        m_sliders[1]->setValue(int(x / 255.0f * 1000.0f));
        m_fields[1]->setText(QString::number(double(x / 255.0f), 'f', 3));
    }
    Refresh(true, true, false);
}

// Works like SetRed() on the third row. The blockers stay active through Refresh(), which is told
// not to rewrite the rows.
void ColorWheelItem::SetBlue(float x)
{
    SetChannel(m_color, 2, int(x));
    NormalizeHue(m_color.hsvHueF() < 0 ? -1.0f : float(m_color.hsvHueF() * 360.0));
    const QSignalBlocker b1(m_sliders[2]);
    const QSignalBlocker b2(m_fields[2]);
    if (m_mode == 2) {
        m_sliders[2]->setValue(int(x));
        m_fields[2]->setText(QString::number(double(x), 'g', 6));
    } else {
        m_sliders[2]->setValue(int(x / 255.0f * 1000.0f));
        m_fields[2]->setText(QString::number(double(x / 255.0f), 'f', 3));
    }
    Refresh(true, true, false);
}

// p is in item coordinates, with the ring's centre at (m_radius, m_radius). The angle is negated
// because y grows downwards: a point straight above the centre gives atan2 = -90 degrees and so a
// hue of 90. The distance from the centre does not matter, so a drag may leave the ring.
void ColorWheelItem::SetHueFromRingPoint(const QPoint& p)
{
    const float vx = float(p.x() - m_radius);
    const float vy = float(p.y() - m_radius);
    NormalizeHue(-std::atan2(vy, vx) * 57.295776f);
}

// Points outside the square are clamped to its edge, so a drag can go on beyond it. At scale 1 the
// offset o is 90 - 45 - 5 = 40, and the point (90, 65) gives saturation 0.5 and value 0.75.
void ColorWheelItem::SetSaturationValueFromPoint(const QPoint& p)
{
    const float s = m_uiScale;
    const int x = std::clamp(p.x(), int(40 * s), int(140 * s));
    const int y = std::clamp(p.y(), int(40 * s), int(140 * s));
    m_markerX = x;
    m_markerY = y;
    const float o = float(m_radius - m_quarter) - 5 * s;
    m_color = HsvF(m_hue, (float(x) - o) / (100 * s), (100 * s - (float(y) - o)) / (100 * s));
}

void ColorWheelItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const float s = m_uiScale;
    const double r = m_radius;
    const double inner = r - 20 * s;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->save();
    // Moves the origin to the ring's centre, which the ring, its mark and the square are drawn
    // around.
    painter->translate(r, r);
    QConicalGradient ring(0, 0, 0);
    const QColor stops[7] = {Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, Qt::magenta, Qt::red};
    for (int i = 0; i < 7; ++i)
        ring.setColorAt(i / 6.0, stops[i]);
    painter->setPen(Qt::NoPen);
    painter->setBrush(ring);
    painter->drawEllipse(QPointF(0, 0), r, r);
    // Covers the middle of the gradient disc with the scene's background colour, which is what
    // turns the disc into a ring. The two colours have to stay equal.
    painter->setBrush(QColor(71, 71, 71));
    painter->drawEllipse(QPointF(0, 0), inner, inner);

    painter->setPen(Qt::black);
    const double a = double(m_hueFraction) * 2 * M_PI;
    painter->drawLine(QPointF(r * std::cos(a), r * std::sin(a)), QPointF(inner * std::cos(a), inner * std::sin(a)));

    painter->setPen(Qt::NoPen);
    // Builds the square for the current hue on each paint, with saturation growing to the right
    // and value growing upwards. The pixels are opaque, so plain RGB values are also valid
    // premultiplied ones.
    QImage square(255, 255, QImage::Format_ARGB32_Premultiplied);
    const int hue = int(std::fmod(m_hue, 360.0f));
    for (int y = 0; y < 255; ++y) {
        auto* line = reinterpret_cast<QRgb*>(square.scanLine(y));
        for (int x = 0; x < 255; ++x)
            line[x] = QColor::fromHsv(hue, x, 255 - y).rgb();
    }
    const int side = m_radius + int(10 * s);
    // Measured from the centre: -45 - 5 = -50 at scale 1, which is the 40 that the constructor
    // uses for the hit region.
    const int corner = -m_quarter - int(5 * s);
    painter->drawImage(QPoint(corner, corner),
                       square.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    // The marker and the patches below use item coordinates, so the shift to the centre has to be
    // undone first.
    painter->restore();

    const int m = int(12 * s * 0.5);
    // The upper left quarter of the square is light, so the marker's rim is black there and white
    // elsewhere.
    const bool outerWhite = m_markerX > 90 * s || m_markerY > 90 * s;
    painter->setPen(Qt::NoPen);
    painter->setBrush(outerWhite ? Qt::white : Qt::black);
    painter->drawEllipse(QPoint(m_markerX, m_markerY), m, m);
    const int innerMarker = int(m - 2 * s);
    painter->setBrush(m_color);
    painter->drawEllipse(QPoint(m_markerX, m_markerY), innerMarker, innerMarker);

    const QRect swatch = m_swatchRegion.boundingRect();
    // The lower patch shows the colour to return to and is the one that reacts to a click; the
    // current colour sits directly above it.
    painter->fillRect(swatch, m_previous);
    painter->fillRect(swatch.translated(0, -int(20 * s)), m_color);
}

// SetHue() receives the whole-degree hue that the first call stored, so the field shows a whole
// number in mode 0 and the ring's mark moves in steps of one degree.
void ColorWheelItem::RingStep(const QPoint& p)
{
    SetHueFromRingPoint(p);
    SetHue(m_hue);
}

// Does the work of Refresh() without moving the marker, which already sits at the cursor and would
// otherwise be shifted by rounding from the colour.
void ColorWheelItem::SquareStep(const QPoint& p)
{
    SetSaturationValueFromPoint(p);
    UpdateSliders();
    WriteSwatch();
    UpdateSliderStyles();
    if (scene())
        scene()->update();
}

void ColorWheelItem::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_view && m_dragNotify)
        m_dragNotify(1);
    const QPoint p = event->pos().toPoint();
    // The square's corner pixels also lie on the ring's inner edge: there the square wins, so
    // that its corners give white and black.
    if (m_square.contains(p)) {
        SquareStep(p);
        m_draggingSquare = true;
    } else if (m_ring.contains(p)) {
        RingStep(p);
        m_draggingRing = true;
    }
}

void ColorWheelItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    const QPoint p = event->pos().toPoint();
    // The flags and not the position decide, so a drag that began on the ring keeps changing the
    // hue while it crosses the square.
    if (m_draggingRing)
        RingStep(p);
    else if (m_draggingSquare)
        SquareStep(p);
}

void ColorWheelItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    const QPoint p = event->pos().toPoint();
    // Restoring the previous colour comes before the closing callback, so this change still
    // belongs to the same press and release.
    if (m_swatchRegion.contains(p))
        SetColor(m_previous, true, true);
    m_draggingRing = false;
    m_draggingSquare = false;
    if (m_view && m_dragNotify)
        m_dragNotify(2);
}

// ---- LWColorPicker

LWColorPicker::LWColorPicker(LWMinimizeWidget* group, const QString& label, const QString& name,
                             const QColor& defaultColor, LWVector3* clipboard, float uiScale, unsigned count,
                             NewLWFrameBuffer* callbackObject, LWColorSetIndexed set, LWColorGetIndexed get,
                             LWColorEyeDrop** eyedropSlot, const QIcon& eyedropIcon, RenderView* host,
                             LWChangeNotify notify)
    : QWidget(group->ContentWidget()), m_eyedropSlot(eyedropSlot), m_label(label), m_uiScale(uiScale),
      m_clipboard(clipboard), m_count(count), m_host(host)
{
    setObjectName("LWColorPicker_" + name);
    // Passes the indexed callbacks and leaves the plain ones empty, since several buttons share
    // one setter and have to be told apart.
    Build(Variant::Several, group, defaultColor, callbackObject, {}, {}, std::move(set), std::move(get), eyedropIcon,
          std::move(notify));
}

LWColorPicker::LWColorPicker(LWMinimizeWidget* group, const QString& label, const QString& name,
                             const QColor& defaultColor, LWVector3* clipboard, float uiScale,
                             NewLWFrameBuffer* callbackObject, LWColorSet set, LWColorGet get,
                             LWColorEyeDrop** eyedropSlot, const QIcon& eyedropIcon, RenderView* host,
                             LWChangeNotify notify)
    : QWidget(group->ContentWidget()), m_eyedropSlot(eyedropSlot), m_label(label), m_uiScale(uiScale),
      m_clipboard(clipboard), m_count(1), m_host(host)
{
    setObjectName("LWColorPicker_" + name);
    Build(Variant::One, group, defaultColor, callbackObject, std::move(set), std::move(get), {}, {}, eyedropIcon,
          std::move(notify));
}

LWColorPicker::LWColorPicker(QWidget* parent, const QString& label, const QString& name, const QColor& defaultColor,
                             LWVector3* clipboard, float uiScale)
    : QWidget(parent), m_label(label), m_uiScale(uiScale), m_clipboard(clipboard), m_count(1)
{
    setObjectName("LWColorPicker_" + name);
    // Without a group, view or callbacks, the buttons just hold a colour that the owner reads from
    // them.
    Build(Variant::Dialog, nullptr, defaultColor, nullptr, {}, {}, {}, {}, QIcon(), {});
}

// Shared by the three constructors, after their members are set. The buttons come first, then the
// editor, then the eyedropper, because each step uses the one before; button code therefore has to
// cope with an editor that is still missing.
void LWColorPicker::Build(Variant variant, LWMinimizeWidget* group, const QColor& defaultColor,
                          NewLWFrameBuffer* callbackObject, LWColorSet set, LWColorGet get,
                          LWColorSetIndexed setIndexed, LWColorGetIndexed getIndexed, const QIcon& eyedropIcon,
                          LWChangeNotify notify)
{
    setFocusPolicy(Qt::NoFocus);
    if (group)
        group->Controls().append(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_buttonRow = new QHBoxLayout();
    m_buttonRow->setAlignment(Qt::AlignRight);
    column->addLayout(m_buttonRow);
    if (group) {
        group->FormLayout()->addRow(m_label, this);
        group->ContentWidget()->adjustSize();
    }

    for (unsigned i = 0; i < m_count; ++i) {
        // Each button receives its own copy of the callbacks and is named after its index.
        auto* button = new LWColorButton(this, QString::number(i), defaultColor, m_uiScale, set, get, setIndexed,
                                         getIndexed, m_host, notify);
        m_buttons.push_back(button);
        m_buttonRow->addWidget(button);
        connect(button, &QPushButton::clicked, this, &LWColorPicker::on_clicked);
    }

    const bool several = variant == Variant::Several;
    // With several buttons the editor belongs to the group's content widget, otherwise to the
    // picker itself. It stays hidden until Toggle() opens it.
    m_container = new QWidget(several ? group->ContentWidget() : static_cast<QWidget*>(this));
    m_container->setContentsMargins(0, 0, 0, 0);
    auto* editorLayout = new QVBoxLayout(m_container);
    editorLayout->setSpacing(0);
    if (several)
        editorLayout->setContentsMargins(0, 0, 0, 0);
    else
        editorLayout->setContentsMargins(4, 0, 4, 0);
    m_container->hide();
    m_editor = new LWColorDisplayWidget(m_container, editorLayout, m_host, notify, m_uiScale);

    if (m_eyedropSlot) {
        // Created without a parent because the editor embeds it in its graphics scene. front()
        // needs at least one button, so m_count must not be 0 when a slot is given.
        m_eyedropper = new LWColorEyeDrop(nullptr, callbackObject, eyedropIcon, m_buttons.front(), m_eyedropSlot,
                                          m_host, m_uiScale);
        connect(m_eyedropper, &QPushButton::clicked, this, &LWColorPicker::on_eyedrop_clicked);
        if (m_host)
            connect(m_host, &RenderView::currentBufferChanged, m_eyedropper, &LWColorEyeDrop::on_currentBufferChanged);
        m_editor->SetEyedropper(m_eyedropper);
    }
    if (group)
        group->AddFullRow(m_container);
}

void LWColorPicker::on_clicked()
{
    if (auto* b = qobject_cast<LWColorButton*>(sender()))
        Toggle(b);
}

// A click on the active button closes the editor, and a click on another one moves it there.
// Closing leaves the edited swatch set in the editor, so the eyedropper keeps its target.
void LWColorPicker::Toggle(LWColorButton* b)
{
    LWColorButton* old = m_active;
    if (b == m_active) {
        m_active = nullptr;
        b->UpdateStyleSheet();
        m_container->hide();
        Q_EMIT colorButtonToggled(false);
        return;
    }
    // Set before the style updates, as UpdateStyleSheet() asks the picker which button is active:
    // the new one gets the white border and the old one loses it.
    m_active = b;
    b->UpdateStyleSheet();
    if (old)
        old->UpdateStyleSheet();
    m_editor->SetEditedSwatch(b);
    if (LWColorButton* edited = m_editor->Item()->EditedSwatch())
        m_editor->Item()->SetColor(edited->CurrentColor(), true, false);
    m_container->show();
    Q_EMIT colorButtonToggled(true);
}

// Runs on each click with the button's new checked state: on starts a pick, off cancels the
// running one. The slot is cleared first, so it cannot keep naming an earlier eyedropper.
void LWColorPicker::on_eyedrop_clicked(bool on)
{
    if (m_eyedropSlot)
        *m_eyedropSlot = nullptr;
    if (!m_eyedropper)
        return;
    if (!on) {
        m_eyedropper->CancelPick();
        return;
    }
    // Not stored, because the overlay shows itself in its constructor and deletes itself when it
    // closes.
    auto* overlay = new LWColorOverlay(static_cast<QWidget*>(m_host), m_uiScale);
    if (LWColorButton* target = m_eyedropper->TargetSwatch())
        m_eyedropper->SetSavedColor(target->GetColorClamped());
    if (m_eyedropSlot)
        *m_eyedropSlot = m_eyedropper;
    connect(overlay, &LWColorOverlay::screenHover, m_eyedropper, &LWColorEyeDrop::on_colorOverlay_screenHover);
    connect(overlay, &LWColorOverlay::leftClicked, m_eyedropper, &LWColorEyeDrop::on_colorOverlay_leftClicked);
    connect(overlay, &LWColorOverlay::rightClicked, m_eyedropper, &LWColorEyeDrop::on_colorOverlay_rightClicked);
    // Losing the focus cancels like a right click.
    connect(overlay, &LWColorOverlay::focusLost, m_eyedropper, &LWColorEyeDrop::on_colorOverlay_rightClicked);
    using Hover = void (LWColorEyeDrop::*)(const LWVector4&, const LWVector4&, ColorPixelSource, const QPoint&,
                                           const QPoint&, bool, bool);
    using Show = void (LWColorPixelInfo::*)(const LWVector4&, const LWVector4&, ColorPixelSource, const QPoint&,
                                            const QPoint&, bool, bool);
    // The casts choose among overloads, since on_hoverPixelColor() also exists with six
    // parameters. Hover results then go straight from the eyedropper to the overlay's readout.
    connect(m_eyedropper, static_cast<Hover>(&LWColorEyeDrop::hoverPixelColor), overlay->PixelInfo(),
            static_cast<Show>(&LWColorPixelInfo::on_hoverPixelColor));
}

// The clipboard is a colour the creator passed in by pointer, so pickers given the same pointer
// can exchange colours. The colour is copied as displayed, without conversion.
void LWColorPicker::on_copyColor()
{
    if (m_clipboard && m_context)
        *m_clipboard = m_context->GetColorClamped();
}

void LWColorPicker::on_pasteColor()
{
    // The button still reports the pasted colour, so the setter runs as for an edit.
    if (m_clipboard && m_context)
        m_context->SetColorRgbSilently(*m_clipboard);
}

void LWColorPicker::on_applyColorToAll()
{
    if (!m_context)
        return;
    // Taken once before the loop. The context button is among the targets and reports the colour
    // again as well.
    const LWVector3 color = m_context->GetColorClamped();
    for (LWColorButton* b : m_buttons)
        b->SetColorRgbSilently(color);
}

void LWColorPicker::on_resetToDefault()
{
    // Each button goes back to the colour it was created with and reports it separately.
    for (LWColorButton* b : m_buttons)
        b->SetColor(b->DefaultColor());
}

// Affects the buttons only; an editor that is open stays as it is.
void LWColorPicker::SetButtonsVisible(bool visible)
{
    for (LWColorButton* b : m_buttons)
        b->setVisible(visible);
}

void LWColorPicker::SetButtonsEnabled(bool enabled)
{
    for (LWColorButton* b : m_buttons)
        b->setEnabled(enabled);
}

// ---- ResizeWidget

void ResizeWidget::resizeEvent(QResizeEvent* event)
{
    // Sent before the base handler, but the widget already has its new size when Qt delivers this
    // event, so receivers can read it.
    Q_EMIT resized();
    QWidget::resizeEvent(event);
}

void ResizeWidget::focusInEvent(QFocusEvent* event)
{
    // Focus changes send the same signal, so receivers must not assume that the size differs from
    // the last time.
    Q_EMIT resized();
    QWidget::focusInEvent(event);
}

void ResizeWidget::focusOutEvent(QFocusEvent* event)
{
    Q_EMIT resized();
    QWidget::focusOutEvent(event);
}
