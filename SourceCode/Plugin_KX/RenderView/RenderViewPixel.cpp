// The pixel readout of the "Pixel" tab, the image view's pointer reports and the colour picker.
#include "RenderView/RenderView.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorOverlay.h"
#include "RenderView/RenderViewPixelReadout.h"

#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Shown while the pointer is outside the image and after the stored sample is dropped.
const QString kNoPosition = QStringLiteral("X,Y: --, --");

// Builds the widgets of one row under a single container, so deleting the container frees the
// whole row. The returned struct holds plain pointers into that tree and must be dropped with it.
// The row comes back hidden and in no group layout; ResetPixelReadout places and shows it.
PixelReadoutRow MakeRow(QWidget* parent, const QString& title)
{
    PixelReadoutRow r;
    r.container = new QWidget(parent);
    auto* outer = new QHBoxLayout(r.container);
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    r.group = new QGroupBox(title, r.container);
    r.group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    outer->addWidget(r.group);
    auto* inner = new QHBoxLayout(r.group);
    inner->setSpacing(6);
    inner->setContentsMargins(6, 2, 6, 6);
    auto* left = new QWidget(r.group);
    left->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setSpacing(0);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    r.swatch = new QFrame(left);
    r.swatch->setAutoFillBackground(true);
    r.swatch->setFixedSize(32, 32);
    // Comes after setFixedSize to relax the minimum again: the height may now shrink from 32 to
    // 24, while the maximum stays 32 by 32.
    r.swatch->setMinimumSize(32, 24);
    leftLayout->addWidget(r.swatch);
    inner->addWidget(left);
    inner->addItem(new QSpacerItem(5, 1, QSizePolicy::Fixed, QSizePolicy::Fixed));
    auto* right = new QWidget(r.group);
    right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setSpacing(0);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    r.raw = new QLabel("RGBA:", right);
    r.display = new QLabel("Display:", right);
    rightLayout->addWidget(r.raw);
    rightLayout->addWidget(r.display);
    inner->addWidget(right);
    r.container->hide();
    return r;
}

QString PositionText(const QPoint& p)
{
    return QString("X,Y: %1, %2").arg(p.x()).arg(p.y());
}

QString BoxText(const QPoint& a, const QPoint& b)
{
    return QString("X,Y: %1, %2, X,Y: %3, %4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
}

// Limits a colour component to the 0..1 range QColor::fromRgbF expects: 1.7 gives 1, -0.2 gives 0.
// NaN fails both comparisons and gives 0 as well.
float Clamp01(float v)
{
    return v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
}

} // namespace

// Throws away the old rows and makes new ones in the order of the AOV list, because the Show
// methods use a buffer's index as its row index. The new rows stay hidden and outside the layouts
// until ResetPixelReadout runs, so call that afterwards.
void PixelReadoutPanel::BuildRows(const std::vector<RenderViewAOV>& aovs)
{
    for (std::vector<PixelReadoutRow>* rows : {&liveRows, &storedRows}) {
        for (PixelReadoutRow& r : *rows)
            delete r.container;
        // The containers are gone, so the structs pointing into them must go before anything reads
        // them.
        rows->clear();
    }
    liveRows.resize(aovs.size());
    storedRows.resize(aovs.size());
    for (size_t i = 0; i < aovs.size(); ++i) {
        const QString title = QString::fromStdString(aovs[i].name);
        liveRows[i] = MakeRow(liveGroup, title);
        storedRows[i] = MakeRow(storedGroup, title);
    }
}

// Lays the tab out again from whatever rows exist; it creates none itself. The first call also
// creates the panel record and the two groups, so it has to come before BuildRows and before the
// pointer handlers, which use m_pixelReadout unchecked. Later calls reuse the groups.
void RenderView::ResetPixelReadout()
{
    RenderViewUi& ui = *m_ui;
    if (!m_pixelReadout) {
        m_pixelReadout = std::make_unique<PixelReadoutPanel>();
        m_pixelReadout->panel = ui.pixelScroll;
        m_pixelReadout->panelLayout = ui.pixelLayout;
        m_pixelReadout->tailSpacer = ui.pixelSpacer;
    }
    PixelReadoutPanel& p = *m_pixelReadout;
    if (!p.panelLayout)
        return;
    // Items are taken out, not their widgets deleted; the spacer is kept for the end.
    auto empty = [&p](QLayout* layout) {
        // On the first call the two group layouts do not exist yet.
        if (!layout)
            return;
        // takeAt hands the item over to the caller, so it is deleted here, and it returns null
        // once the layout is empty, which ends the loop.
        while (QLayoutItem* item = layout->takeAt(0))
            if (item != p.tailSpacer)
                delete item;
    };
    empty(p.panelLayout);
    empty(p.liveGroupLayout);
    empty(p.storedGroupLayout);
    for (PixelReadoutRow& r : p.liveRows)
        r.container->hide();
    // Takes the pointers by reference, so it fills the panel's own fields for either group.
    auto makeGroup = [&](const char* title, QGroupBox*& group, QVBoxLayout*& layout, QLabel*& label) {
        group = new QGroupBox(title, ui.pixelContent);
        group->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout = new QVBoxLayout(group);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label = new QLabel(kNoPosition, group);
    };
    // An existing group only gets its live text reset. The stored text is left alone, so a pinned
    // position survives a new layout.
    if (p.liveGroup)
        p.livePosition->setText(kNoPosition);
    else
        makeGroup("Live Pixel", p.liveGroup, p.liveGroupLayout, p.livePosition);
    if (!p.storedGroup)
        makeGroup("Stored Pixel", p.storedGroup, p.storedGroupLayout, p.storedPosition);
    p.panelLayout->addWidget(p.liveGroup);
    p.panelLayout->addWidget(p.storedGroup);
    p.liveGroupLayout->addWidget(p.livePosition);
    p.storedGroupLayout->addWidget(p.storedPosition);
    for (PixelReadoutRow& r : p.liveRows) {
        p.liveGroupLayout->addWidget(r.container);
        r.container->show();
    }
    for (PixelReadoutRow& r : p.storedRows) {
        p.storedGroupLayout->addWidget(r.container);
        r.container->show();
    }
    // Added last, so the spacer stays below both groups however often the layout is rebuilt.
    if (p.tailSpacer)
        p.panelLayout->addItem(p.tailSpacer);
}

// Writes one row's labels and swatch. The pixel type decides how many components are printed: four
// for 1 and 2, three for 3 and 4, one for 5. With another type the labels keep their old text, but
// the swatch still changes. An index without a row is ignored, as buffers and rows may differ in
// number.
void RenderView::ShowPixelValues(int32_t pixelType, const LWVector4& raw, const LWVector4& display, size_t index,
                                 int list)
{
    std::vector<PixelReadoutRow>& rows = m_pixelReadout->Rows(list);
    if (index >= rows.size())
        return;
    PixelReadoutRow& row = rows[index];
    auto f = [](float v) { return QString::asprintf("%0.5f", double(v)); };
    switch (pixelType) {
    case 1:
    case 2:
        row.raw->setText("RGBA: " + f(raw.x) + ", " + f(raw.y) + ", " + f(raw.z) + ", " + f(raw.w));
        row.display->setText("Display: " + f(display.x) + ", " + f(display.y) + ", " + f(display.z) + ", " +
                             f(display.w));
        break;
    case 3:
    case 4:
        row.raw->setText("RGB: " + f(raw.x) + ", " + f(raw.y) + ", " + f(raw.z));
        row.display->setText("Display: " + f(display.x) + ", " + f(display.y) + ", " + f(display.z));
        break;
    case 5:
        row.raw->setText("Scalar: " + f(raw.x));
        row.display->setText("Display: " + f(display.x));
        break;
    default:
        break;
    }
    // Just the swatch is clamped; the labels above keep values over 1 or below 0 readable.
    const QColor c = QColor::fromRgbF(Clamp01(display.x), Clamp01(display.y), Clamp01(display.z));
    // Each component is padded to two hex digits. Pure red becomes #ff0000; without the padding
    // the zeros would shrink to one digit each and the string would name another colour.
    row.swatch->setStyleSheet(QString("background-color:#%1%2%3")
                                  .arg(c.red(), 2, 16, QChar('0'))
                                  .arg(c.green(), 2, 16, QChar('0'))
                                  .arg(c.blue(), 2, 16, QChar('0')));
}

// Samples one image pixel of one buffer into the row of the same index. A point outside the
// buffer, or a buffer without data, shows zeros instead of the previous numbers.
void RenderView::ShowPixelAt(const QPoint& point, const RenderViewBuffer& buffer, size_t index, int list)
{
    if (index >= m_pixelReadout->Rows(list).size())
        return;
    LWVector4 raw{0, 0, 0, 0}, display{0, 0, 0, 0};
    int32_t type = 0;
    {
        // Type, size and data are read under one lock so that they belong together. The scope ends
        // before the labels are touched.
        std::lock_guard<std::mutex> lock(buffer.mutex);
        type = buffer.pixelType;
        const int x = point.x(), y = point.y();
        const LWVector4* data = buffer.Data();
        if (data && x >= 0 && y >= 0 && x < buffer.width && y < buffer.height) {
            // Rows are stored one after another: with a width of 1920, pixel (10, 2) is element 10
            // + 1920 * 2 = 3850. The casts keep the product out of int range trouble.
            raw = data[size_t(x) + size_t(buffer.width) * size_t(y)];
            // For type 1 the displayed value is read back from the view's image; for other types
            // it is computed from the raw value.
            if (type == 1)
                m_ui->view->ReadImagePixels(x, y, 1, 1, &display);
            else
                display = m_ui->view->TransformPixel(raw, type);
        }
    }
    ShowPixelValues(type, raw, display, index, list);
}

// Averages the pixels from a up to, but not including, b; callers holding an inclusive corner add
// one to it. The corners must be ordered, since a negative width or height counts as empty.
void RenderView::ShowRegionAverage(const QPoint& a, const QPoint& b, const RenderViewBuffer& buffer, size_t index,
                                   int list)
{
    if (index >= m_pixelReadout->Rows(list).size())
        return;
    LWVector4 raw{0, 0, 0, 0}, display{0, 0, 0, 0};
    int32_t type = 0;
    {
        std::lock_guard<std::mutex> lock(buffer.mutex);
        type = buffer.pixelType;
        // Both corners are clamped to 0..size, so a box partly outside averages just the part
        // inside, and one fully outside gets a width or height of 0.
        const int x0 = std::max(0, std::min(a.x(), buffer.width)), x1 = std::max(0, std::min(b.x(), buffer.width));
        const int y0 = std::max(0, std::min(a.y(), buffer.height)), y1 = std::max(0, std::min(b.y(), buffer.height));
        const int w = x1 - x0, h = y1 - y0;
        const LWVector4* data = buffer.Data();
        // An empty rectangle has no sample: zeros are shown.
        if (data && w > 0 && h > 0) {
            std::vector<LWVector4> shown;
            // The displayed pixels are fetched in one call into a tightly packed w by h block,
            // which is why it is indexed below relative to x0 and y0 and not by the buffer's
            // width.
            if (type == 1) {
                shown.resize(size_t(w) * size_t(h));
                m_ui->view->ReadImagePixels(x0, y0, w, h, shown.data());
            }
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const LWVector4& p = data[size_t(x) + size_t(buffer.width) * size_t(y)];
                    raw.x += p.x, raw.y += p.y, raw.z += p.z, raw.w += p.w;
                    const LWVector4 d = type == 1 ? shown[size_t(x - x0) + size_t(w) * size_t(y - y0)]
                                                  : m_ui->view->TransformPixel(p, type);
                    // Displayed values are summed after the transform. Transforming the averaged
                    // raw value would differ wherever the transform is not linear.
                    display.x += d.x, display.y += d.y, display.z += d.z, display.w += d.w;
                }
            // Corners (10, 10) and (13, 12) give w = 3 and h = 2, so each sum is divided by 6. The
            // test above rules out a division by zero.
            const float n = 1.0f / float(w * h);
            raw = {raw.x * n, raw.y * n, raw.z * n, raw.w * n};
            display = {display.x * n, display.y * n, display.z * n, display.w * n};
        }
    }
    ShowPixelValues(type, raw, display, index, list);
}

LWColorOverlay* RenderView::GetColorOverlay() const
{
    return m_colorOverlay.data();
}

// Picks the buffer list on display: source 0 is the live frame, any other value the snapshot.
RenderViewBufferList& RenderView::ShownBuffers()
{
    return m_frame.displaySource == 0 ? m_frame.liveBuffers : m_frame.snapshotBuffers;
}

// Tests the same source as ShownBuffers; the index is meaningful in that list alone, so use the
// two together.
int64_t RenderView::ShownIndex() const
{
    return m_frame.displaySource == 0 ? m_frame.currentAov : m_frame.currentSnapshotBuffer;
}

// Gates the mouse handlers: pointer reports are sampled or pinned just while this tab is the
// visible one.
bool RenderView::IsPixelTabShown() const
{
    const QTabWidget* panel = m_ui->settingsPanel;
    return panel && panel->isVisible() && panel->currentWidget() == m_ui->pixelScroll;
}

// Updates the live rows for a pointer given in image pixels. Without a drag, or while the pointer
// is still on the pressed pixel, each shown buffer is sampled at one point; otherwise the box
// between press point and pointer is averaged.
void RenderView::OnMouseMove(const QPoint& point, bool dragging)
{
    NewLWFrameBuffer* view = m_ui->view;
    if (!IsPixelTabShown()) {
        // Takes back the cross cursor that an earlier move may have set while the tab was showing.
        view->viewport()->unsetCursor();
        return;
    }
    view->viewport()->setCursor(Qt::CrossCursor);
    PixelReadoutPanel& p = *m_pixelReadout;
    const int width = view->GetImage().width(), height = view->GetImage().height();
    const bool outside = point.x() < 0 || point.y() < 0 || point.x() >= width || point.y() >= height;
    p.livePosition->setText(outside ? kNoPosition : PositionText(point));
    if (m_frame.liveBuffers.empty())
        return;
    RenderViewBufferList& buffers = ShownBuffers();
    if (!dragging || point == m_pressPoint) {
        for (size_t i = 0; i < buffers.size(); ++i)
            ShowPixelAt(point, buffers[i], i, PixelReadoutPanel::kLive);
        return;
    }
    // Corners are ordered and clamped, both inclusive. On a 100 by 50 image, a press at (50, 40)
    // and a pointer at (-5, 60) give lo (0, 40) and hi (50, 49). The inner max keeps the upper
    // bound at 0 for an empty image, as std::clamp needs its bounds in order.
    const QPoint lo(std::clamp(std::min(point.x(), m_pressPoint.x()), 0, std::max(width - 1, 0)),
                    std::clamp(std::min(point.y(), m_pressPoint.y()), 0, std::max(height - 1, 0)));
    const QPoint hi(std::clamp(std::max(point.x(), m_pressPoint.x()), 0, std::max(width - 1, 0)),
                    std::clamp(std::max(point.y(), m_pressPoint.y()), 0, std::max(height - 1, 0)));
    // Replaces the single position written above.
    p.livePosition->setText(BoxText(lo, hi));
    // hi is inclusive while ShowRegionAverage stops before its end, hence the added pixel.
    for (size_t i = 0; i < buffers.size(); ++i)
        ShowRegionAverage(lo, hi + QPoint(1, 1), buffers[i], i, PixelReadoutPanel::kLive);
}

// Pins the clicked pixel or dragged box as the view's hotbox, whose values then go to the stored
// rows. A click outside the image pins nothing.
void RenderView::OnMouseRelease(const QPoint& point)
{
    if (!IsPixelTabShown())
        return;
    NewLWFrameBuffer* view = m_ui->view;
    PixelReadoutPanel& p = *m_pixelReadout;
    const int width = view->GetImage().width(), height = view->GetImage().height();
    QPoint first = point, second = point;
    bool box = false;
    if (point == m_pressPoint) {
        if (point.x() < 0 || point.y() < 0 || point.x() >= width || point.y() >= height)
            return;
        p.storedPosition->setText(PositionText(point));
    } else {
        first = QPoint(std::clamp(std::min(point.x(), m_pressPoint.x()), 0, std::max(width - 1, 0)),
                       std::clamp(std::min(point.y(), m_pressPoint.y()), 0, std::max(height - 1, 0)));
        second = QPoint(std::clamp(std::max(point.x(), m_pressPoint.x()), 0, std::max(width - 1, 0)),
                        std::clamp(std::max(point.y(), m_pressPoint.y()), 0, std::max(height - 1, 0)));
        p.storedPosition->setText(BoxText(first, second));
        box = true;
    }
    // The hotbox is set before the refresh at the end, which reads the sample back from the view.
    // Both corners are inclusive, and a single pixel is stored twice.
    view->SetHotboxEnabled(true);
    view->SetHotboxTwoPoint(box);
    view->SetHotboxPixel(first);
    view->SetHotboxSecondPixel(second);
    view->viewport()->update();
    if (m_colorOverlay) {
        LWColorOverlay* overlay = m_colorOverlay.data();
        // Cleared before the overlay is closed, so a slot run by the closing finds no overlay, and
        // because on_FrameBufferRefreshHotbox does nothing while one is set.
        m_colorOverlay.clear();
        overlay->closeOverlay();
        overlay->deleteLater();
    }
    m_pressActive = false;
    on_FrameBufferRefreshHotbox();
}

void RenderView::OnMousePress(const QPoint& point)
{
    if (!IsPixelTabShown())
        return;
    // The anchor that OnMouseMove and OnMouseRelease compare with to tell a click from a box. It
    // is kept even if there is no buffer to pick from.
    m_pressPoint = point;
    m_pressActive = true;
    if (ShownBuffers().empty())
        return;
    // Set first, because entering pick mode reads it to decide whether the overlay starts with the
    // button down.
    m_colorPickDrag = true;
    on_frameBufferEnterColorPickMode();
}

void RenderView::on_frameBufferEnterColorPickMode()
{
    if (ShownBuffers().empty() || m_colorOverlay)
        return;
    auto* overlay = new LWColorOverlay(m_uiScale, this);
    // Stored before the hover call below, which returns at once when it finds no overlay.
    m_colorOverlay = overlay;
    connect(overlay, &LWColorOverlay::screenHover, this, &RenderView::onColorPickerScreenHover);
    connect(overlay, &LWColorOverlay::overlayClosed, this, &RenderView::on_colorPickerOverlayOverlayClosed);
    connect(overlay, &LWColorOverlay::leftClicked, this, &RenderView::onColorPickerLeftClick);
    connect(overlay, &LWColorOverlay::rightClicked, this, &RenderView::onColorPickerRightClick);
    const QPoint cursor = QCursor::pos();
    // The press went to the view and not to the overlay, so the overlay is told about it here.
    if (m_colorPickDrag)
        overlay->on_mouseButtonDown(cursor);
    // Fills in the values under the cursor at once, without waiting for the first move.
    onColorPickerScreenHover(cursor, cursor, false);
}

// The result is still scaled by the zoom: callers compare it with zoom times the image size and
// divide by the zoom to get a pixel.
QPoint RenderView::GlobalToImage(const QPoint& global) const
{
    NewLWFrameBuffer* view = m_ui->view;
    return view->MapToImagePixel(view->viewport()->mapFromGlobal(global));
}

// Samples the shown buffer alone, for the live row and the overlay's info box. Both points are
// global screen positions. While dragging between two different points the box is averaged,
// otherwise the pixel under the current point is read.
void RenderView::onColorPickerScreenHover(const QPoint& start, const QPoint& current, bool)
{
    LWColorOverlay* overlay = m_colorOverlay.data();
    RenderViewBufferList& buffers = ShownBuffers();
    if (!overlay || buffers.empty())
        return;
    const int64_t index = ShownIndex();
    RenderViewBuffer* buffer = buffers.Find(index);
    if (!buffer)
        return;
    NewLWFrameBuffer* view = m_ui->view;
    const float zoom = view->GetZoom();
    const QPoint a = GlobalToImage(start), b = GlobalToImage(current);
    const QImage& image = view->GetImage();
    const int right = int(zoom * float(image.width())), bottom = int(zoom * float(image.height()));
    LWVector4 input{0, 0, 0, 0}, output{0, 0, 0, 0};
    const bool box = m_colorPickDrag && a != b;
    // Held to the end of the function. std::mutex is not recursive, so nothing below may call
    // ShowPixelAt or ShowRegionAverage for this buffer.
    std::lock_guard<std::mutex> lock(buffer->mutex);
    const LWVector4* data = buffer->Data();
    const int bw = buffer->width, bh = buffer->height;
    if (!box) {
        // Every column and row of the image, the last ones included, is inside.
        const bool inside = b.x() >= 0 && b.y() >= 0 && b.x() < right && b.y() < bottom;
        if (inside && data && zoom > 0.0f) {
            // With a zoom of 2, position 101 is column 50. The cap uses the smaller of buffer and
            // image, whose sizes may differ; an empty one gives -1, which the next test rejects.
            const int x = std::min(int(float(b.x()) / zoom), std::min(bw, image.width()) - 1);
            const int y = std::min(int(float(b.y()) / zoom), std::min(bh, image.height()) - 1);
            if (x >= 0 && y >= 0) {
                input = data[size_t(x) + size_t(bw) * size_t(y)];
                view->ReadImagePixels(x, y, 1, 1, &output);
                ShowPixelValues(buffer->pixelType, input, output, size_t(index), PixelReadoutPanel::kLive);
                m_pixelReadout->livePosition->setText(PositionText(QPoint(x, y)));
            }
            // The cursor shape doubles as the marker for being inside, so the info box is shown
            // once on entry and not at each move.
            if (overlay->cursor().shape() != Qt::CrossCursor) {
                overlay->PixelInfo()->show();
                overlay->SetCursorEverywhere(Qt::CrossCursor);
            }
        } else {
            if (overlay->PixelInfo()->isVisible()) {
                overlay->PixelInfo()->hide();
                overlay->SetCursorEverywhere(Qt::ArrowCursor);
            }
            overlay->update();
        }
    } else if (zoom > 0.0f) {
        // Clamped in zoomed units, then divided. The added 1 makes the far edge exclusive: at zoom
        // 2, positions 10 to 19 give x0 = 5 and x1 = 20 / 2 = 10, thus columns 5 to 9.
        const int x0 = int(float(std::clamp(std::min(a.x(), b.x()), 0, right)) / zoom);
        const int y0 = int(float(std::clamp(std::min(a.y(), b.y()), 0, bottom)) / zoom);
        const int x1 = std::min(int(float(std::clamp(std::max(a.x(), b.x()) + 1, 0, right)) / zoom), bw);
        const int y1 = std::min(int(float(std::clamp(std::max(a.y(), b.y()) + 1, 0, bottom)) / zoom), bh);
        const int w = x1 - x0, h = y1 - y0;
        // A box that the zoom division left empty has no sample: zeros are shown.
        if (data && w > 0 && h > 0) {
            std::vector<LWVector4> shown(size_t(w) * size_t(h));
            view->ReadImagePixels(x0, y0, w, h, shown.data());
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const LWVector4& p = data[size_t(x) + size_t(bw) * size_t(y)];
                    const LWVector4& d = shown[size_t(x - x0) + size_t(w) * size_t(y - y0)];
                    input.x += p.x, input.y += p.y, input.z += p.z, input.w += p.w;
                    output.x += d.x, output.y += d.y, output.z += d.z, output.w += d.w;
                }
            const float n = 1.0f / float(w * h);
            input = {input.x * n, input.y * n, input.z * n, input.w * n};
            output = {output.x * n, output.y * n, output.z * n, output.w * n};
        }
        ShowPixelValues(buffer->pixelType, input, output, size_t(index), PixelReadoutPanel::kLive);
        m_pixelReadout->livePosition->setText(BoxText(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)));
    }
    // Maps the buffer to its row in the AOV combo; a buffer without a row gets an empty source
    // text.
    const int row = index >= 0 && size_t(index) < m_bufferToRow.size() ? m_bufferToRow[size_t(index)] : -1;
    overlay->PixelInfo()->SetSourceText(row >= 0 ? m_ui->aovCombo->itemText(row) : QString());
    overlay->PixelInfo()->on_hoverPixelColor(input, output, ColorPixelSourceInputLive, a, b, true, m_colorPickDrag);
    // The highlight follows the global points, not the image ones.
    if (m_colorPickDrag && overlay->Highlight())
        overlay->Highlight()->on_colorOverlayMouseMove(start, current);
}

// Pins what the overlay has marked, using its press and current points, then closes it and
// refreshes the stored rows.
void RenderView::onColorPickerLeftClick()
{
    LWColorOverlay* overlay = m_colorOverlay.data();
    if (!overlay)
        return;
    NewLWFrameBuffer* view = m_ui->view;
    const float zoom = view->GetZoom();
    const QImage& image = view->GetImage();
    auto toPixel = [&](const QPoint& global) {
        const QPoint z = GlobalToImage(global);
        // The lower limit on the zoom prevents a division by zero, and the clamp moves a point
        // beside the image to its nearest edge pixel.
        return QPoint(std::clamp(int(float(z.x()) / std::max(zoom, 1e-6f)), 0, std::max(image.width() - 1, 0)),
                      std::clamp(int(float(z.y()) / std::max(zoom, 1e-6f)), 0, std::max(image.height() - 1, 0)));
    };
    const QPoint a = toPixel(overlay->MouseDownPoint()), b = toPixel(overlay->CurrentPoint());
    // Compared after the division, so a small drag within one magnified pixel is a click: at zoom
    // 4, positions 8 and 11 are both column 2.
    const bool box = a != b;
    const QPoint lo(std::min(a.x(), b.x()), std::min(a.y(), b.y()));
    const QPoint hi(std::max(a.x(), b.x()), std::max(a.y(), b.y()));
    m_pixelReadout->storedPosition->setText(box ? BoxText(lo, hi) : PositionText(b));
    view->SetHotboxEnabled(true);
    view->SetHotboxTwoPoint(box);
    view->SetHotboxPixel(box ? lo : b);
    view->SetHotboxSecondPixel(box ? hi : b);
    view->CancelInteraction();
    m_colorOverlay.clear();
    m_colorPickDrag = false;
    overlay->closeOverlay();
    // This slot runs from the overlay's own signal, so the object has to outlive the call;
    // deleteLater frees it once control is back in the event loop.
    overlay->deleteLater();
    on_FrameBufferRefreshHotbox();
}

// Drops the pinned sample and leaves pick mode. New rows are built to lose the old numbers.
void RenderView::onColorPickerRightClick()
{
    NewLWFrameBuffer* view = m_ui->view;
    view->SetHotboxEnabled(false);
    // Done here because ResetPixelReadout resets just the live text.
    m_pixelReadout->storedPosition->setText(kNoPosition);
    // The frame's list: a shown snapshot keeps the list it was taken with.
    m_pixelReadout->BuildRows(m_frame.aovs);
    // Must follow BuildRows, whose rows are still hidden and in no layout.
    ResetPixelReadout();
    view->CancelInteraction();
    LWColorOverlay* overlay = m_colorOverlay.data();
    m_colorOverlay.clear();
    m_colorPickDrag = false;
    if (overlay) {
        overlay->closeOverlay();
        overlay->deleteLater();
    }
}

// Cleans up after an overlay that closed by itself. If one of the handlers above closed it, the
// pointer is already empty and just the interaction and the drag flag are reset.
void RenderView::on_colorPickerOverlayOverlayClosed()
{
    m_ui->view->CancelInteraction();
    if (LWColorOverlay* overlay = m_colorOverlay.data())
        overlay->deleteLater();
    m_colorOverlay.clear();
    m_colorPickDrag = false;
}

// Samples the pinned pixel or box again from the buffers now shown, so the stored rows follow new
// image data. It does nothing without a hotbox, during a pick, or while the window is hidden.
void RenderView::on_FrameBufferRefreshHotbox()
{
    NewLWFrameBuffer* view = m_ui->view;
    // While a snapshot's post effects go out the view is between two states.
    if (!view->GetHotboxEnabled() || m_colorOverlay || m_hotboxRefreshing || m_snapshotPostFxBusy || !isVisible() ||
        m_frame.liveBuffers.empty())
        return;
    // Blocks a nested call that the reads and label updates below might cause.
    m_hotboxRefreshing = true;
    const QPoint first = view->GetHotboxPixel(), second = view->GetHotboxSecondPixel();
    RenderViewBufferList& buffers = ShownBuffers();
    if (view->GetHotboxTwoPoint()) {
        m_pixelReadout->storedPosition->setText(BoxText(first, second));
        for (size_t i = 0; i < buffers.size(); ++i)
            ShowRegionAverage(first, second + QPoint(1, 1), buffers[i], i, PixelReadoutPanel::kStored);
    } else {
        m_pixelReadout->storedPosition->setText(PositionText(first));
        for (size_t i = 0; i < buffers.size(); ++i)
            ShowPixelAt(first, buffers[i], i, PixelReadoutPanel::kStored);
    }
    m_hotboxRefreshing = false;
}
