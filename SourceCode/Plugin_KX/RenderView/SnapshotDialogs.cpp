/*
 * Builds two settings dialogs on a shared frame, and a table of the settings in which two
 * snapshots differ. The base constructor lays out the frame, the derived constructor fills Body(),
 * and Finish has to come last, because it adds the colour row and the buttons and measures the
 * height that ColorToggled later returns to. The compare dialog is separate: ShowSettings makes a
 * new table on each call, and the Sort menu reorders it by name or by a hidden column with the
 * found order.
 */
#include "RenderView/SnapshotDialogs.h"

#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/SnapshotList.h"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

SnapshotConfigDialogBase::SnapshotConfigDialogBase(QWidget* parent, float uiScale, bool tight)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint), m_uiScale(uiScale)
{
    // done(), called by both buttons, deletes the dialog as well, so a pointer to it or to its
    // boxes must not be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(int(350 * uiScale));
    setFocusPolicy(Qt::StrongFocus);
    setContentsMargins(0, 0, 0, 0);
    m_outer = new QVBoxLayout(this);
    if (tight)
        m_outer->setSpacing(0);
    auto* bodyWidget = new QWidget(this);
    // The style sheet selects by this name, so the border is drawn around the body alone and not
    // around the widgets inside it.
    bodyWidget->setObjectName("snapshotConfigBodyWidget");
    bodyWidget->setStyleSheet(
        "QWidget#snapshotConfigBodyWidget {border: 1px solid rgb(43,43,43); border-radius: 3px;} ");
    m_body = new QVBoxLayout(bodyWidget);
    if (tight)
        m_body->setSpacing(0);
    m_outer->addWidget(bodyWidget);
}

void SnapshotConfigDialogBase::Finish(LWColorPicker* picker, bool tight)
{
    auto* row = new QHBoxLayout();
    row->setAlignment(Qt::AlignLeft);
    if (tight)
        row->setSpacing(20);
    // The picker itself shrinks to one pixel because its label, button and editor container are
    // placed in these layouts separately. The container goes below the row, so the dialog grows
    // downwards when it unfolds.
    picker->setFixedSize(1, 1);
    row->addWidget(picker);
    row->addWidget(new QLabel(picker->Label()));
    row->addWidget(picker->Button(0));
    m_body->addLayout(row);
    m_body->addWidget(picker->EditorContainer());

    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    if (tight) {
        buttons->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        buttonRow->setContentsMargins(4, 0, 4, 0);
        buttonRow->setSpacing(0);
    }
    // The text decides both name and slot: "Ok" becomes okButton and ends the dialog with result
    // 1, "Cancel" becomes cancelButton and ends it with 0. A changed text changes the object name
    // too.
    for (const char* text : {"Ok", "Cancel"}) {
        auto* b = new QPushButton(text, buttons);
        b->setObjectName(QString(text).toLower() + "Button");
        b->setFocusPolicy(Qt::StrongFocus);
        b->setStyleSheet("QPushButton:focus { color: white; }");
        buttonRow->addWidget(b);
        if (QString(text) == "Ok")
            connect(b, &QPushButton::clicked, this, &SnapshotConfigDialogBase::on_okButton_clicked);
        else
            connect(b, &QPushButton::clicked, this, &SnapshotConfigDialogBase::on_cancelButton_clicked);
    }
    m_outer->addWidget(buttons);
    adjustSize();
    // Taken once all rows are in; a row added later would be squeezed into this fixed height.
    m_baseHeight = height();
    setFixedHeight(m_baseHeight);
}

void SnapshotConfigDialogBase::ColorToggled(bool unfolded)
{
    // setFixedHeight set the minimum and the maximum alike, so both must be loosened before
    // adjustSize can find a new height. The first screen's height caps an unfolded editor; without
    // a screen Qt's own maximum applies. Folding goes back to the height from Finish, not to a
    // fresh measurement.
    setMinimumHeight(0);
    const QList<QScreen*> screens = QGuiApplication::screens();
    setMaximumHeight(screens.isEmpty() ? QWIDGETSIZE_MAX : screens.first()->geometry().height());
    adjustSize();
    setFixedHeight(unfolded ? height() : m_baseHeight);
}

void SnapshotConfigDialogBase::keyPressEvent(QKeyEvent* event)
{
    // A line edit passes Return on to its dialog, where QDialog would click the default button.
    // Stopping it here lets Return commit the path while the dialog stays open. Other keys, such
    // as Escape, keep QDialog's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

SnapshotFileIODialog::SnapshotFileIODialog(QWidget* parent, const QString& path, float uiScale)
    : SnapshotConfigDialogBase(parent, uiScale, true), m_path(path)
{
    setWindowTitle("Snapshot Configuration");
    auto* pathRow = new QWidget(this);
    pathRow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* pathLayout = new QHBoxLayout(pathRow);
    pathLayout->setContentsMargins(4, 0, 4, 0);
    pathLayout->setSpacing(0);
    pathLayout->addWidget(new QLabel("Path: "));
    m_pathEdit = new QLineEdit(path);
    m_pathEdit->setObjectName("pathLineEdit");
    pathLayout->addWidget(m_pathEdit);
    m_pathButton = new QPushButton("...");
    m_pathButton->setObjectName("pathFileButton");
    // Focus by click only keeps the button out of the Tab order.
    m_pathButton->setFocusPolicy(Qt::ClickFocus);
    // Room for the dots plus 15 scaled pixels, which leaves the rest of the row to the path field.
    m_pathButton->setMaximumWidth(m_pathButton->fontMetrics().horizontalAdvance("...") + int(15 * uiScale));
    pathLayout->addWidget(m_pathButton);
    Body()->addWidget(pathRow);

    m_cleanUp = new LWCheckBox(this, "Save as temporary snapshots", "snapshotCleanUpCBox", uiScale);
    m_autoLoad = new LWCheckBox(this, "Auto load", "snapshotsAutoLoadCBox", uiScale);
    m_usePostFx = new LWCheckBox(this, "Apply post effects", "snapshotUsePostFXCBox", uiScale);
    m_asExr = new LWCheckBox(this, "Save snapshots as EXR", "snapshotsAsEXRCBox", uiScale);
    for (LWCheckBox* box : {m_cleanUp, m_autoLoad, m_usePostFx, m_asExr})
        Body()->addWidget(box);
    m_abSliderColor = new LWColorPicker(this, "AB Slider Color", "abSliderColor", Qt::white, nullptr, uiScale);
    connect(m_abSliderColor, &LWColorPicker::colorButtonToggled, this,
            &SnapshotFileIODialog::on_abSliderColor_colorButtonToggled);
    Finish(m_abSliderColor, true);

    // A caller that checks CleanUpBox() after construction also disables the path through this
    // connection.
    connect(m_cleanUp, &QCheckBox::toggled, this, &SnapshotFileIODialog::on_snapshotCleanUpCBox_toggled);
    connect(m_pathButton, &QPushButton::clicked, this, &SnapshotFileIODialog::on_pathFileButton_clicked);
    connect(m_pathEdit, &QLineEdit::editingFinished, this, &SnapshotFileIODialog::on_pathLineEdit_editingFinished);
}

void SnapshotFileIODialog::SetPath(const QString& text)
{
    // setText does not emit editingFinished, so the member has to be set here for Path() to
    // follow.
    m_path = text;
    m_pathEdit->setText(text);
}

void SnapshotFileIODialog::on_snapshotCleanUpCBox_toggled(bool checked)
{
    // The path is only disabled, not cleared, so unchecking the box brings the same folder back.
    m_pathEdit->setEnabled(!checked);
    m_pathButton->setEnabled(!checked);
}

void SnapshotFileIODialog::on_pathLineEdit_editingFinished()
{
    // Runs on Return or when the field loses focus, so Path() does not follow each key typed.
    m_path = m_pathEdit->text();
}

void SnapshotFileIODialog::on_pathFileButton_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "Select snapshots folder", m_pathEdit->text(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled folder dialog returns an empty string, and the path stays as it was.
    if (!folder.isEmpty())
        SetPath(folder);
}

RegionConfigDialog::RegionConfigDialog(QWidget* parent, float uiScale) : SnapshotConfigDialogBase(parent, uiScale, false)
{
    setWindowTitle("Region Configuration");
    m_pivots = new LWCheckBox(this, "Display Region Control Points", "displayPivotsCBox", uiScale);
    Body()->addWidget(m_pivots);
    m_regionColor = new LWColorPicker(this, "Region Color", "regionRenderColor", Qt::white, nullptr, uiScale);
    connect(m_regionColor, &LWColorPicker::colorButtonToggled, this,
            &RegionConfigDialog::on_regionRenderColor_colorButtonToggled);
    Finish(m_regionColor, false);
}

// ---- compare

SnapshotCompareDialog::SnapshotCompareDialog(QWidget* parent, float uiScale)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint), m_uiScale(uiScale)
{
    setWindowTitle("Snapshot Compare");
    setMinimumWidth(int(uiScale * 350));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    // A main window serves as the dialog's content for its menu bar and its replaceable central
    // widget. It is made without a parent; adding it to the layout gives it to the dialog.
    m_window = new QMainWindow();
    layout->addWidget(m_window);
    QMenu* sort = m_window->menuBar()->addMenu("Sort");
    const char* names[] = {"Group Type", "Name Ascending", "Name Descending"};
    // The index stored as data is what on_sortMenuCalled switches on, so the order of the names
    // and the cases there must change together.
    for (int i = 0; i < 3; ++i)
        sort->addAction(names[i])->setData(i);
    connect(sort, &QMenu::triggered, this, &SnapshotCompareDialog::on_sortMenuCalled);
}

namespace {

// The order column sorts by its number.
class OrderItem : public QTableWidgetItem {
public:
    // As plain text "10" would sort before "9"; the number is kept beside the text for operator<.
    explicit OrderItem(int order) : QTableWidgetItem(QString::number(order)), m_order(order) {}
    bool operator<(const QTableWidgetItem& other) const override
    {
        if (auto* o = dynamic_cast<const OrderItem*>(&other))
            return m_order < o->m_order;
        return QTableWidgetItem::operator<(other);
    }

private:
    int m_order;
};

QString FloatText(float v)
{
    // Six significant digits: the float 0.1 reads "0.1" and not 0.10000000149.
    return QString::number(double(v), 'g', 6);
}

// The type number decides which field is read; types 3, 4 and 5 show the first two, three or four
// components of the same vector.
QString ValueText(const LWBlockSinkMetadataEntry& e)
{
    const LWVector4& v = e.vectorValue;
    switch (e.type) {
    case 0:
        return QString::fromStdString(e.stringValue);
    case 1:
        return QString::number(e.intValue);
    case 2:
        return FloatText(e.floatValue);
    case 3:
        return FloatText(v.x) + ", " + FloatText(v.y);
    case 4:
        return FloatText(v.x) + ", " + FloatText(v.y) + ", " + FloatText(v.z);
    case 5:
        return FloatText(v.x) + ", " + FloatText(v.y) + ", " + FloatText(v.z) + ", " + FloatText(v.w);
    default:
        return QString();
    }
}

// Only the type of the first entry is looked at, so the caller must have checked that both types
// agree, as ShowSettings does earlier in the same condition. Components beyond the type's count
// are ignored.
bool SameValue(const LWBlockSinkMetadataEntry& a, const LWBlockSinkMetadataEntry& b)
{
    const LWVector4& x = a.vectorValue;
    const LWVector4& y = b.vectorValue;
    switch (a.type) {
    case 0:
        return a.stringValue == b.stringValue;
    case 1:
        return a.intValue == b.intValue;
    case 2:
        return a.floatValue == b.floatValue;
    case 3:
        return x.x == y.x && x.y == y.y;
    case 4:
        return x.x == y.x && x.y == y.y && x.z == y.z;
    case 5:
        return x.x == y.x && x.y == y.y && x.z == y.z && x.w == y.w;
    default:
        return false;
    }
}

} // namespace

void SnapshotCompareDialog::ShowSettings(const Snapshot* first, const Snapshot* second)
{
    m_first = first;
    m_second = second;
    // A fresh table carries over no rows and no sort order. A pointer got from Table() is dead
    // after the next call.
    delete m_table;
    m_table = new QTableWidget(0, 4);
    m_table->setObjectName("compareTable");
    m_window->setCentralWidget(m_table);
    m_table->setHorizontalHeaderLabels({"Settings", first ? first->name : QString(), second ? second->name : QString()});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    if (!first || !second) {
        m_table->hideColumn(3);
        return;
    }
    // Rows are appended unsorted; the sort happens once at the end.
    m_table->setSortingEnabled(false);
    // Numbers rise in the order found but have gaps between groups. If two of five entries in the
    // first group differ, they get 1 and 2, and the next group starts at 3 + 5 = 8. Only the order
    // matters for sorting.
    int order = 1;
    for (size_t g = 0; g < first->metadata.size() && g < 11; ++g) {
        if (g == 9)
            continue;
        const auto& a = first->metadata[g];
        const auto* b = g < second->metadata.size() ? &second->metadata[g] : nullptr;
        for (size_t i = 0; i < a.size(); ++i) {
            // Entries are paired by index, so the surplus of a longer first group has no partner
            // and is left out.
            if (!b || i >= b->size())
                break;
            const LWBlockSinkMetadataEntry& x = a[i];
            const LWBlockSinkMetadataEntry& y = (*b)[i];
            // Different names or types at one index mean two unrelated settings, which cannot be
            // compared and get no row. The type test must stand before SameValue.
            if (x.name != y.name || x.type != y.type || x.type == -1 || SameValue(x, y))
                continue;
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            m_table->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(x.name)));
            m_table->setItem(row, 1, new QTableWidgetItem(ValueText(x)));
            m_table->setItem(row, 2, new QTableWidgetItem(ValueText(y)));
            m_table->setItem(row, 3, new OrderItem(order++));
        }
        order += int(a.size());
    }
    // Switching sorting on sorts at once by the header's current section, so the sort by found
    // order has to come after it.
    m_table->setSortingEnabled(true);
    m_table->sortItems(3, Qt::AscendingOrder);
    m_table->hideColumn(3);
}

void SnapshotCompareDialog::on_sortMenuCalled(QAction* action)
{
    // The table is null until ShowSettings has run for the first time.
    if (!action || !m_table)
        return;
    switch (action->data().toInt()) {
    case 0:
        // Sorting works on the hidden column too, and brings back the found order after a sort by
        // name.
        m_table->sortItems(3, Qt::AscendingOrder);
        break;
    case 1:
        m_table->sortItems(0, Qt::AscendingOrder);
        break;
    case 2:
        m_table->sortItems(0, Qt::DescendingOrder);
        break;
    default:
        break;
    }
}
