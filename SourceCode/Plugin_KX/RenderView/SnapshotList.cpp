/*
 * Keeps the snapshots in memory and shows them as a strip of square cells beside a notes pane. The
 * model stores pointers oldest first under a mutex but numbers its rows newest first, so item i of
 * n is row n - 1 - i. A null pointer is a slot not filled yet. The delegate gets the Snapshot
 * pointer through the display role and paints it, while the list view tracks its own current index
 * next to Qt's selection. The widget moves list and notes between a horizontal and a vertical host
 * layout.
 */
#include "RenderView/SnapshotList.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

// Both scales are static: constructing another delegate or view changes the scale for the earlier
// ones of that class too.
float SnapshotDelegate::s_scale = 1.0f;
float SnapshotListView::s_scale = 1.0f;

SnapshotModel::SnapshotModel(QObject* parent) : QAbstractListModel(parent)
{
    qRegisterMetaType<Snapshot*>("Snapshot*");
}

SnapshotModel::~SnapshotModel()
{
    for (Snapshot* s : m_items)
        delete s;
}

// Fills slot index when it lies within the list, otherwise adds a new newest item. The index
// counts in storage order, not rows: with 5 items, index 1 is row 3. The model owns the returned
// snapshot.
Snapshot* SnapshotModel::AddSnapshot(const QImage& image, const QString& file, const QString& aovData,
                                     int32_t pixelType, const QString& notes, const QString& customNotes,
                                     const QString& displayNotes, const QString& name, int32_t index,
                                     const SnapshotMetadata* metadata)
{
    auto* s = new Snapshot;
    // A null image stays null. Scaling, the costly part, is done before the lock is taken.
    s->thumbnail = image.isNull() ? image
                                  : image.scaled(SnapshotPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    s->file = QFileInfo(file);
    s->aovDataFile = QFileInfo(aovData);
    s->notes = notes;
    s->customNotes = customNotes;
    s->displayNotes = displayNotes;
    s->previewPixelType = pixelType;
    if (metadata)
        s->metadata = *metadata;

    QMutexLocker lock(&m_mutex);
    const int n = int(m_items.size());
    // The default name uses the count before adding, so an unnamed snapshot added to three others
    // becomes "snapshot_3".
    s->name = name.isEmpty() ? QStringLiteral("snapshot_%1").arg(n) : name;
    if (index >= 0 && index < n) {
        // A placeholder of a folder scan: its row exists already, so its data changed.
        const int row = n - 1 - index;
        // Deleting a null slot does nothing; a snapshot already held here is destroyed, so
        // pointers to it must not outlive this call.
        delete m_items[size_t(index)];
        m_items[size_t(index)] = s;
        // Unlock before signalling: a directly connected view may call back into data(), which
        // takes the same mutex through Count() and At().
        lock.unlock();
        const QModelIndex at = createIndex(row, 0);
        Q_EMIT dataChanged(at, at);
        return s;
    }
    lock.unlock();
    // The new item goes to the end of the storage, which is row 0. The begin and end calls run
    // unlocked because their receivers may ask for the row count.
    beginInsertRows(QModelIndex(), 0, 0);
    lock.relock();
    m_items.push_back(s);
    lock.unlock();
    endInsertRows();
    return s;
}

// Replaces the whole list with n null slots, to be filled later through AddSnapshot with an index
// from 0 to n - 1. A negative n gives an empty list.
void SnapshotModel::ResetSlots(int32_t n)
{
    beginResetModel();
    {
        QMutexLocker lock(&m_mutex);
        for (Snapshot* s : m_items)
            delete s;
        m_items.assign(size_t(std::max(0, n)), nullptr);
    }
    endResetModel();
}

// Takes the row out without deleting its snapshot: ownership passes to the caller. Null means
// either a row out of range or an empty slot that was removed.
Snapshot* SnapshotModel::RemoveRow(int32_t row)
{
    const int n = Count();
    if (row < 0 || row >= n)
        return nullptr;
    beginRemoveRows(QModelIndex(), row, row);
    Snapshot* s = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        const size_t at = size_t(n - 1 - row);
        s = m_items[at];
        m_items.erase(m_items.begin() + long(at));
    }
    endRemoveRows();
    return s;
}

void SnapshotModel::Clear()
{
    const int n = Count();
    // An empty model has to return here, since beginRemoveRows needs a last row no smaller than
    // the first and would get 0 and -1.
    if (n == 0)
        return;
    beginRemoveRows(QModelIndex(), 0, n - 1);
    {
        QMutexLocker lock(&m_mutex);
        for (Snapshot* s : m_items)
            delete s;
        m_items.clear();
    }
    endRemoveRows();
}

// The lock covers only the lookup. The pointer stays the model's and dangles once the item is
// replaced, reset or cleared.
Snapshot* SnapshotModel::At(int row) const
{
    QMutexLocker lock(&m_mutex);
    const int n = int(m_items.size());
    return row >= 0 && row < n ? m_items[size_t(n - 1 - row)] : nullptr;
}

int SnapshotModel::RowOf(const Snapshot* snapshot) const
{
    QMutexLocker lock(&m_mutex);
    const int n = int(m_items.size());
    // A null argument matches nothing, so empty slots cannot be looked up this way.
    for (int i = 0; i < n; ++i)
        if (snapshot && m_items[size_t(i)] == snapshot)
            return n - 1 - i;
    return -1;
}

int SnapshotModel::Count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_items.size());
}

int SnapshotModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

Qt::ItemFlags SnapshotModel::flags(const QModelIndex& index) const
{
    // The root carries no flags: views and the model tester expect none there.
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

QVariant SnapshotModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return QVariant();
    // Null for a slot still empty: the display role then carries a null pointer, which paint()
    // tests for, and the edit role an empty string.
    Snapshot* s = At(index.row());
    if (role == Qt::DisplayRole)
        return QVariant::fromValue(s);
    if (role == Qt::EditRole)
        return s ? QVariant(s->name) : QVariant(QString());
    // The cell shows a long name cut short: the whole name is its tooltip.
    if (role == Qt::ToolTipRole)
        return s && !s->name.isEmpty() ? QVariant(s->name) : QVariant();
    return QVariant();
}

bool SnapshotModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    Snapshot* s = At(index.row());
    if (!s)
        return false;
    s->name = value.toString();
    Q_EMIT dataChanged(index, index);
    return true;
}

SnapshotDelegate::SnapshotDelegate(float uiScale, QObject* parent) : QStyledItemDelegate(parent)
{
    s_scale = uiScale;
}

namespace {

// Insets the cell by 5 units at top and bottom. At scale 1 a 96 high cell covers y 0 to 95,
// leaving 5 to 90, which is 86 rows.
QRect ImageArea(const QRect& cell, float s)
{
    QRect area = cell;
    area.setTop(cell.top() + int(5 * s));
    area.setBottom(cell.bottom() - int(5 * s));
    return area;
}

} // namespace

void SnapshotDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const float s = s_scale;
    painter->save();
    painter->fillRect(option.rect, option.palette.base());
    auto* snapshot = index.data(Qt::DisplayRole).value<Snapshot*>();
    // An empty slot shows only the base colour. The restore is needed on this path too, to pair
    // with the save above.
    if (!snapshot) {
        painter->restore();
        return;
    }
    const QRect cell(option.rect.topLeft(), QSize(int(96 * s), int(96 * s)));
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(cell, option.palette.highlight());
    const QRect area = ImageArea(cell, s);
    painter->fillRect(area, Qt::black);
    const QRect thumb = snapshot->thumbnail.rect();
    // The thumbnail is scaled and centred over the black area. At scale 1 in a cell at the origin,
    // a 96 x 54 image lands on y 21 to 74 with black above and below.
    QRect target(int(thumb.left() * s), int(thumb.top() * s), int(thumb.width() * s), int(thumb.height() * s));
    target.moveCenter(area.center());
    painter->drawImage(target, snapshot->thumbnail);

    painter->setPen(QPen(selected ? option.palette.highlight().color() : QColor(Qt::white), 0, Qt::SolidLine));
    QFont font = painter->font();
    font.setWeight(75);
    painter->setFont(font);
    // A name longer than the cell is elided, so that it stays out of its neighbour's cell.
    const QPoint baseline(area.left() + int(5 * s), area.bottom() - int(5 * s));
    // At scale 1 the name starts 5 pixels in and has 90 left. The floor of 0 keeps the width from
    // going negative at tiny scales.
    const int room = std::max(0, area.right() - baseline.x());
    painter->drawText(baseline, painter->fontMetrics().elidedText(snapshot->name, Qt::ElideRight, room));

    painter->setPen(Qt::red);
    // QFont accepts only pixel sizes above 0, hence the floor of 1.
    font.setPixelSize(std::max(1, int(16 * s)));
    painter->setFont(font);
    const QPoint mark(area.right() - int(12 * s), area.top() + int(20 * s));
    if (snapshot->isA)
        painter->drawText(mark, "A");
    if (snapshot->isB)
        painter->drawText(mark, "B");
    painter->restore();
}

QSize SnapshotDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(int(96 * s_scale), int(96 * s_scale));
}

void SnapshotDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    const float s = s_scale;
    const QRect area = ImageArea(QRect(option.rect.topLeft(), QSize(int(96 * s), int(96 * s))), s);
    // Puts the name editor over the bottom fifth of the image area, where paint() draws the name.
    // At scale 1 that is 86 / 5 = 17 rows, y 74 to 90.
    QRect r(area.left(), area.bottom(), area.width(), int(area.height() / 5));
    r.moveBottom(area.bottom());
    editor->setGeometry(r);
}

SnapshotListView::SnapshotListView(QWidget* parent, float scale) : QListView(parent)
{
    s_scale = scale;
}

void SnapshotListView::Deselect(const QModelIndex& index)
{
    if (index.isValid() && selectionModel())
        selectionModel()->select(index, QItemSelectionModel::Deselect);
}

void SnapshotListView::SelectIndex(const QModelIndex& index)
{
    if (index.isValid() && selectionModel())
        selectionModel()->select(index, QItemSelectionModel::Select);
}

// The row is counted after the removal. A row out of range selects nothing.
void SnapshotListView::SelectRowAfterRemoval(int32_t row)
{
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        m_hasCurrent = false;
        m_currentIndex = QModelIndex();
        clearSelection();
        Deselect(current);
    }
    if (model() && row >= 0 && row < model()->rowCount()) {
        const QModelIndex at = model()->index(row, 0);
        if (at.isValid()) {
            SelectIndex(at);
            m_currentIndex = at;
            m_hasCurrent = true;
        }
    }
}

void SnapshotListView::onSnapshotLoadThreadFinished()
{
    // Loading ends when the last pending load reports. The reset to 0 keeps a surplus report from
    // leaving a negative count that would upset the next round.
    if (--m_pendingLoads <= 0) {
        m_pendingLoads = 0;
        m_loading = false;
    }
}

void SnapshotListView::on_model_rowsAdded(const QModelIndex&, int, int)
{
    // During a load, added rows leave the selection alone; otherwise the newest snapshot, row 0,
    // becomes the only selected one.
    if (m_loading || !model() || !selectionModel())
        return;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        Deselect(i);
    m_currentIndex = model()->index(0, 0);
    m_hasCurrent = true;
    SelectIndex(m_currentIndex);
}

void SnapshotListView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex idx = indexAt(event->pos());
    const bool selected = selectionModel() && selectionModel()->isSelected(idx);
    // Only a press on an unselected item other than the current one reaches QListView. Any other
    // left press clears the selection, so clicking a selected item deselects it; other buttons
    // change nothing there.
    if (idx != QModelIndex(m_currentIndex) && idx.isValid() && !selected) {
        m_hasCurrent = true;
        m_currentIndex = idx;
        QListView::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_hasCurrent = false;
        m_currentIndex = QModelIndex();
        clearSelection();
        Deselect(idx);
    }
}

void SnapshotListView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex r = m_hasCurrent ? QModelIndex(m_currentIndex) : QModelIndex();
    // Cleared up front, so each branch that selects something must set it again.
    m_currentIndex = QModelIndex();
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
        if (r.isValid()) {
            m_hasCurrent = false;
            Deselect(r);
            // Remembered so that Return, pressed with nothing current, can bring the selection
            // back. Return thus toggles, while Escape only deselects.
            m_lastSelection = QItemSelection(r, r);
        } else if (event->key() == Qt::Key_Return && !m_lastSelection.isEmpty() && selectionModel()) {
            m_hasCurrent = true;
            // value(0) gives an invalid index rather than failing if the remembered selection no
            // longer yields any.
            m_currentIndex = m_lastSelection.indexes().value(0);
            selectionModel()->select(m_lastSelection, QItemSelectionModel::Select);
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        if (!r.isValid() || !model()) {
            m_hasCurrent = false;
            return;
        }
        Deselect(r);
        m_lastSelection = QItemSelection(r, r);
        m_hasCurrent = true;
        const int last = std::max(0, model()->rowCount() - 1);
        // Clamped, not wrapped: with 4 rows, Right on row 3 stays on 3, and the row just
        // deselected is selected again.
        const int row = std::clamp(r.row() + (event->key() == Qt::Key_Left ? -1 : 1), 0, last);
        m_currentIndex = model()->index(row, r.column());
        SelectIndex(m_currentIndex);
        return;
    }
    default:
        m_hasCurrent = false;
        QListView::keyPressEvent(event);
    }
}

QSize SnapshotListView::sizeHint() const
{
    const float s = s_scale;
    const QSize contents = contentsSize();
    int width = int(float(contents.width()) * s);
    int height = int(float(contents.height()) * s);
    height += 2 * int(float(frameWidth()) * s);
    // For a positive scale this asks whether the scaled contents are wider than the view. At scale
    // 1.5, contents of 600 count as 900 and exceed a width of 800, so scroll bar height is added.
    if (horizontalScrollBar() && float(contents.width()) * s * s > float(this->width()) * s)
        height += int(float(horizontalScrollBar()->sizeHint().height()) * s);
    return QSize(width, height);
}

QSize SnapshotListView::minimumSizeHint() const
{
    const float s = s_scale;
    return QSize(int(96 * s), int(96 * s) + 2 * int(float(frameWidth()) * s));
}

SnapshotWidget::SnapshotWidget(QWidget* parent, SnapshotListView* list, QWidget* notes, QBoxLayout* verticalHost,
                               QBoxLayout* horizontalHost)
    : QWidget(parent), m_list(list), m_notes(notes), m_verticalHost(verticalHost), m_horizontalHost(horizontalHost)
{
    setObjectName("snapshotWidget");
    setFocusPolicy(Qt::StrongFocus);
    m_horizontal = new QHBoxLayout();
    m_horizontal->setContentsMargins(0, 0, 0, 0);
    m_horizontal->setSpacing(0);
    setLayout(m_horizontal);
    m_horizontalHost->addWidget(this);
    m_horizontal->addWidget(m_list);
    m_horizontal->addWidget(m_notes);
}

// Rebuilds the inner layout and moves the widget to the horizontal host. The Fixed vertical policy
// holds the list to the height of its size hint.
void SnapshotWidget::SetLayoutHorizontal()
{
    m_list->setFlow(QListView::LeftToRight);
    m_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The old layout must go first, because setLayout() does not replace an existing one. Deleting
    // a layout leaves its widgets alive, so list and notes can be added again.
    delete m_vertical;
    m_vertical = nullptr;
    delete m_horizontal;
    m_horizontal = new QHBoxLayout();
    m_horizontal->setContentsMargins(0, 0, 0, 0);
    m_horizontal->setSpacing(0);
    setLayout(m_horizontal);
    m_verticalHost->removeWidget(this);
    m_horizontalHost->addWidget(this);
    m_horizontal->addWidget(m_list);
    m_horizontal->addWidget(m_notes);
}

void SnapshotWidget::SetLayoutVertical()
{
    m_list->setFlow(QListView::TopToBottom);
    m_list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    delete m_horizontal;
    m_horizontal = nullptr;
    delete m_vertical;
    m_vertical = new QVBoxLayout();
    m_vertical->setContentsMargins(0, 0, 0, 0);
    m_vertical->setSpacing(0);
    setLayout(m_vertical);
    m_horizontalHost->removeWidget(this);
    // Inserted at 0 to stand above whatever else the vertical host holds; the horizontal host gets
    // the widget at its end.
    m_verticalHost->insertWidget(0, this);
    m_vertical->addWidget(m_list);
    m_vertical->addWidget(m_notes);
}
