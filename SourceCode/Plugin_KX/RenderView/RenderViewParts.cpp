#include "RenderView/RenderViewParts.h"

#include <QMainWindow>
#include <QMouseEvent>
#include <QTimerEvent>

void LWRightClickButton::mousePressEvent(QMouseEvent* event)
{
    m_rightPressed = event->button() == Qt::RightButton;
    if (m_rightPressed) {
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void LWRightClickButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        const bool inside = m_rightPressed && rect().contains(event->pos());
        m_rightPressed = false;
        event->accept();
        if (inside)
            Q_EMIT rightClicked();
        return;
    }
    const bool inside = event->button() == Qt::LeftButton && rect().contains(event->pos());
    QToolButton::mouseReleaseEvent(event);
    if (inside)
        Q_EMIT leftClicked();
}

void LWTextEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTextEdit::mouseDoubleClickEvent(event);
    Q_EMIT mouseDoubleClick();
}

void LWTextEdit::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    Q_EMIT editingFinished();
}

QueryButtonEnableState::QueryButtonEnableState(RenderViewHost*& host, RenderViewUi& ui)
    : m_host(host), m_ui(ui), m_lastMessage(8, "")
{
    m_timer = startTimer(20, Qt::CoarseTimer);
}

QueryButtonEnableState::~QueryButtonEnableState()
{
    if (m_timer)
        killTimer(m_timer);
}

void QueryButtonEnableState::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer)
        QObject::timerEvent(event);
}

int SnapshotModel::rowCount(const QModelIndex&) const
{
    // Snapshots are not kept yet.
    return 0;
}

QVariant SnapshotModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

SnapshotDelegate::SnapshotDelegate(float uiScale, QObject* parent) : QStyledItemDelegate(parent), m_uiScale(uiScale)
{
}

void SnapshotListView::on_model_rowsAdded(const QModelIndex&, int, int last)
{
    // A new snapshot comes into sight.
    if (model())
        scrollTo(model()->index(last, 0));
}

SnapshotWidget::SnapshotWidget(QMainWindow* window, SnapshotListView* list, QWidget* labelWidget,
                               QBoxLayout* viewLayout, QBoxLayout* centralLayout)
    : QObject(window), m_window(window), m_list(list), m_labelWidget(labelWidget), m_viewLayout(viewLayout),
      m_centralLayout(centralLayout)
{
}
