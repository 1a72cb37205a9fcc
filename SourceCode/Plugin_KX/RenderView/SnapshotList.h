// The snapshot strip: the record of one snapshot, the list model (newest first), the delegate
// that draws a thumbnail with its name and A/B marks, the list view with its own notion of the
// current snapshot, and the panel that lays the list and the notes out either way.
#pragma once
#include "RenderView/SnapshotFile.h"

#include <QAbstractListModel>
#include <QFileInfo>
#include <QImage>
#include <QItemSelection>
#include <QListView>
#include <QMutex>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

struct Snapshot {
    QImage thumbnail;
    QString name;
    QString notes;
    QString customNotes;
    QString displayNotes;
    QFileInfo file;
    QFileInfo aovDataFile;
    SnapshotMetadata metadata;
    int32_t previewPixelType = 0;
    bool isA = false;
    bool isB = false;
};
Q_DECLARE_METATYPE(Snapshot*)

constexpr QSize SnapshotPreviewSize(kSnapshotPreviewWidth, kSnapshotPreviewHeight);

class SnapshotModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit SnapshotModel(QObject* parent = nullptr);
    ~SnapshotModel() override;

    // index -1 appends; otherwise the record fills placeholder index (a folder scan's). An empty
    // name becomes "snapshot_<number of entries>". The thumbnail is scaled to fit 96 x 86.
    Snapshot* AddSnapshot(const QImage& image, const QString& file, const QString& aovData, int32_t pixelType,
                          const QString& notes, const QString& customNotes, const QString& displayNotes,
                          const QString& name, int32_t index, const SnapshotMetadata* metadata);
    void ResetSlots(int32_t n);
    // The record of row, handed to the caller; null for a row out of range.
    Snapshot* RemoveRow(int32_t row);
    void Clear();
    // The record of row (newest first), null for a placeholder or a row out of range.
    Snapshot* At(int row) const;
    // The row of a record, -1 when the model does not hold it.
    int RowOf(const Snapshot* snapshot) const;
    int Count() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    mutable QMutex m_mutex;
    std::vector<Snapshot*> m_items; // oldest first; null: a placeholder
};

class SnapshotDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit SnapshotDelegate(float uiScale, QObject* parent = nullptr);
    float GetUiScale() const { return s_scale; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    // One scale for every delegate.
    static float s_scale;
};

class SnapshotListView : public QListView {
    Q_OBJECT

public:
    explicit SnapshotListView(QWidget* parent = nullptr, float scale = 1.0f);

    QModelIndex CurrentIndex() const { return m_hasCurrent ? QModelIndex(m_currentIndex) : QModelIndex(); }
    void SelectRowAfterRemoval(int32_t row);
    bool IsLoading() const { return m_loading; }
    void SetLoading(bool loading) { m_loading = loading; }
    int32_t PendingLoads() const { return m_pendingLoads; }
    void SetPendingLoads(int32_t n) { m_pendingLoads = n; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void onSnapshotLoadThreadFinished();
    void on_model_rowsAdded(const QModelIndex& parent, int first, int last);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Deselect(const QModelIndex& index);
    void SelectIndex(const QModelIndex& index);
    // One scale for every list view.
    static float s_scale;
    QItemSelection m_lastSelection;
    bool m_loading = false;
    int32_t m_pendingLoads = 0;
    bool m_hasCurrent = false;
    QPersistentModelIndex m_currentIndex;
};

// The list beside the notes (horizontal, under the image) or above them (vertical, beside it).
class SnapshotWidget : public QWidget {
    Q_OBJECT

public:
    SnapshotWidget(QWidget* parent, SnapshotListView* list, QWidget* notes, QBoxLayout* verticalHost,
                   QBoxLayout* horizontalHost);
    void SetLayoutHorizontal();
    void SetLayoutVertical();
    bool IsHorizontal() const { return m_horizontal != nullptr; }
    bool IsVertical() const { return m_vertical != nullptr; }
    SnapshotListView* GetList() const { return m_list; }

private:
    SnapshotListView* m_list;
    QWidget* m_notes;
    QBoxLayout* m_verticalHost;
    QBoxLayout* m_horizontalHost;
    QHBoxLayout* m_horizontal = nullptr;
    QVBoxLayout* m_vertical = nullptr;
};
