// The snapshot strip's model, list view and compare dialog, driven as a user does.
#include "RenderView/SnapshotDialogs.h"
#include "RenderView/SnapshotList.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWValueWidgets.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QImage Picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    // QImage's constructor leaves its pixels uninitialised, so the fill is what makes every
    // thumbnail built from this picture predictable.
    image.fill(Qt::red);
    return image;
}

// With the default index of -1 the snapshot arrives as a new row. An index of 0 or more fills the
// placeholder slot that ResetSlots made, without inserting a row. The returned pointer is the
// model's own record, so it is good only while the model holds it.
Snapshot* Add(SnapshotModel& model, const QString& name, int index = -1)
{
    return model.AddSnapshot(Picture(40, 30), "f.lwsnap2", "f.lwsnap2", 1, "", "", "", name, index, nullptr);
}

// Builds metadata with eleven groups, 0 to 10. Each pair's first number picks the group and is not
// range-checked, so it must stay within 0 to 10. Entries keep their listed order inside a group,
// while the order between groups follows the group number.
SnapshotMetadata Groups(std::vector<std::pair<int, LWBlockSinkMetadataEntry>> entries)
{
    SnapshotMetadata md(11);
    for (auto& [group, e] : entries)
        md[size_t(group)].push_back(e);
    return md;
}

} // namespace

TEST(SnapshotModel, RowsAreNewestFirstAndPlaceholdersFillInPlace)
{
    // The tester's findings arrive as warnings; the one allowed is that the display role holds
    // the record's pointer, which the delegate draws, rather than a text.
    static QStringList findings;
    // The message handler is a lambda without captures, so it can only reach static storage. That
    // storage outlives one run of the test, hence the clearing when the test is repeated.
    findings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (!m.contains("canConvert<QString>"))
            findings << m;
    });
    SnapshotModel model;
    // The tester listens to the model's signals and rechecks its consistency after each change. In
    // Warning mode its complaints go through Qt's message handler, which is how they reach
    // findings.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    Snapshot* a = Add(model, "a");
    Snapshot* b = Add(model, "b");
    Snapshot* c = Add(model, "");
    // Two snapshots came before, and the empty name is replaced by a numbered one.
    EXPECT_EQ(c->name, "snapshot_2");
    // Rows run against the order of adding: of three snapshots, the last added is row 0 and the
    // first is row 2.
    EXPECT_EQ(model.At(0), c);
    EXPECT_EQ(model.At(2), a);
    EXPECT_EQ(model.index(0, 0).data().value<Snapshot*>(), c);
    EXPECT_EQ(model.index(1, 0).data(Qt::EditRole).toString(), "b");
    // The 40 by 30 picture is scaled by 2.4 to the 96-pixel width, which gives 72 rows and keeps
    // its 4:3 shape.
    EXPECT_EQ(a->thumbnail.size(), QSize(96, 72));

    // Renaming tells the window through dataChanged.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(model.index(1, 0), "renamed", Qt::EditRole));
    EXPECT_EQ(b->name, "renamed");
    EXPECT_EQ(changed.count(), 1);

    // RemoveRow hands the record to the caller, so the unique_ptr has to free it. A row out of
    // range gives null and removes nothing.
    std::unique_ptr<Snapshot> removed(model.RemoveRow(0));
    EXPECT_EQ(removed.get(), c);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.RemoveRow(5), nullptr);

    // A scan's placeholders: rows exist at once, each load announces its own row's data.
    model.ResetSlots(3);
    // The slots replace the two rows that were left, so the count is 3 and not 5. A row without a
    // loaded snapshot answers null.
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.At(0), nullptr);
    // Drops the signals seen so far, so the count below covers only the filling of the slot.
    changed.clear();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    Snapshot* first = Add(model, "", 0);
    EXPECT_EQ(first->name, "snapshot_3");
    // Slot 0 is the oldest place, so among three rows it shows at row 2, and dataChanged must name
    // that row too.
    EXPECT_EQ(model.At(2), first);
    EXPECT_EQ(inserted.count(), 0);
    // This has to stop the test on failure, because the next line reads the first recorded signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);

    QSignalSpy removedRows(&model, &QAbstractItemModel::rowsRemoved);
    model.Clear();
    // All three rows leave in a single removal signal. Clearing the empty model again must send
    // none, so the count stays at 1.
    EXPECT_EQ(removedRows.count(), 1);
    model.Clear();
    EXPECT_EQ(removedRows.count(), 1);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(findings.isEmpty()) << findings.join("\n").toStdString();
}

TEST(SnapshotListView, ClicksAndKeysMoveTheCurrentSnapshot)
{
    SnapshotModel model;
    SnapshotListView list(nullptr, 1.0f);
    list.setModel(&model);
    // A view does not take ownership of its delegate, so the list is passed as the parent that
    // deletes it.
    list.setItemDelegate(new SnapshotDelegate(1.0f, &list));
    list.setFlow(QListView::LeftToRight);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    // Connected after setModel, so the slot runs once the view has handled the new row itself.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &list, &SnapshotListView::on_model_rowsAdded);
    list.resize(600, 130);
    list.show();
    for (const char* n : {"a", "b", "c"})
        Add(model, n);
    // A new snapshot becomes current and selected unless the list is loading.
    EXPECT_EQ(list.CurrentIndex().row(), 0);
    // While loading, "d" enters at row 0 without being selected. The selection stays with "c",
    // which the insertion pushes from row 0 to row 1.
    list.SetLoading(true);
    Add(model, "d");
    list.SetLoading(false);
    EXPECT_EQ(list.selectionModel()->selectedIndexes().value(0).row(), 1);
    list.clearSelection();
    // Gives the steps below a known start, with row 0 selected.
    list.SelectRowAfterRemoval(0);
    auto center = [&](int row) { return list.visualRect(model.index(row, 0)).center(); };
    auto selectedRow = [&] {
        const auto rows = list.selectionModel()->selectedIndexes();
        return rows.isEmpty() ? -1 : rows.first().row();
    };
    ASSERT_EQ(selectedRow(), 0);

    // One user action with the selected row and the current row expected after it, -1 meaning
    // none. The steps build on each other: "left moves" ends at 2 only because the click before it
    // chose row 3. Inserting or reordering steps therefore changes what the later ones must
    // expect.
    struct Step {
        const char* what;
        std::function<void()> act;
        int selected;
        int current;
    } steps[] = {
        {"right click keeps", [&] { QTest::mouseClick(list.viewport(), Qt::RightButton, {}, center(0)); }, 0, 0},
        {"left click on it deselects", [&] { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, center(0)); }, -1,
         -1},
        {"click selects", [&] { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, center(3)); }, 3, 3},
        {"right on the last stays", [&] { QTest::keyClick(&list, Qt::Key_Right); }, 3, 3},
        {"left moves", [&] { QTest::keyClick(&list, Qt::Key_Left); }, 2, 2},
        {"escape deselects", [&] { QTest::keyClick(&list, Qt::Key_Escape); }, -1, -1},
        {"return selects it again", [&] { QTest::keyClick(&list, Qt::Key_Return); }, 2, 2},
        {"left to the first", [&] {
             // From row 2 the first two presses reach row 0, and the third must stay there.
             QTest::keyClick(&list, Qt::Key_Left);
             QTest::keyClick(&list, Qt::Key_Left);
             QTest::keyClick(&list, Qt::Key_Left);
         }, 0, 0},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(selectedRow(), s.selected) << s.what;
        EXPECT_EQ(list.CurrentIndex().isValid() ? list.CurrentIndex().row() : -1, s.current) << s.what;
    }

    // Painted: a thumbnail, its name and both marks.
    model.At(0)->isA = model.At(0)->isB = true;
    const QImage painted = list.grab().toImage();
    EXPECT_FALSE(painted.isNull());
    EXPECT_EQ(list.minimumSizeHint(), QSize(96, 96 + 2 * list.frameWidth()));
    EXPECT_GE(list.sizeHint().height(), 96);

    // Two loads are pending, so the first finished thread leaves the list loading and only the
    // second ends it.
    list.SetPendingLoads(2);
    list.SetLoading(true);
    list.onSnapshotLoadThreadFinished();
    EXPECT_TRUE(list.IsLoading());
    list.onSnapshotLoadThreadFinished();
    EXPECT_FALSE(list.IsLoading());
}

// A name wider than the 96-pixel cell is cut short: nothing is drawn right of the cell, where the
// next snapshot's cell starts.
TEST(SnapshotDelegate, ALongNameStaysInItsCell)
{
    SnapshotModel model;
    Snapshot* s = Add(model, "snapshot_with_a_name_far_wider_than_its_cell");
    SnapshotDelegate delegate(1.0f);
    // The canvas is wider than the cell and starts all green, so any other colour from x = 96
    // onwards is paint that escaped.
    QImage canvas(240, 96, QImage::Format_RGB32);
    canvas.fill(Qt::green);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&canvas);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 96, 96);
        // Dark gray has a lightness of 128, and the red thumbnail and the green canvas are close
        // to that. None of them reaches the 200 that counts as a name pixel below.
        option.palette.setColor(QPalette::Base, Qt::darkGray);
        delegate.paint(&painter, option, model.index(0, 0));
    }
    int outside = 0, nameInside = 0;
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor c = canvas.pixelColor(x, y);
            if (x >= 96)
                outside += c != QColor(Qt::green);
            else if (y > 70 && c.lightness() > 200)
                ++nameInside; // the white name over the black image area
        }
    EXPECT_EQ(outside, 0);
    // Without this check, a delegate that drew no name at all would pass the test for stray
    // pixels.
    EXPECT_GT(nameInside, 20);
    // The name is shortened only while painting; the record keeps it whole.
    EXPECT_EQ(s->name, "snapshot_with_a_name_far_wider_than_its_cell");
    // The whole name is the cell's tooltip.
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(), s->name);
}

TEST(SnapshotCompareDialog, ListsDifferingEntriesInFoundOrder)
{
    Snapshot a, b;
    a.name = "A";
    b.name = "B";
    using E = LWBlockSinkMetadataEntry;
    // Besides plain differences this holds the cases that must not be listed: "same" is equal on
    // both sides, "extra" exists only in A, and "notes" differs but is left out all the same.
    a.metadata = Groups({{0, E::Float("f", 0.1f)},
                         {0, E::Float2("two", 0.5f, 1.0f)},
                         {0, E::Int("same", 3)},
                         {0, E::Int("extra", 1)},
                         {1, E::String("ocioView", "sRGB")},
                         {9, E::String("notes", "x")},
                         {8, E::Int("Number of AOVs", 1)}});
    b.metadata = Groups({{0, E::Float("f", 0.2f)},
                         {0, E::Float2("two", 0.25f, 1.0f)},
                         {0, E::Int("same", 3)},
                         {1, E::String("ocioView", "ACES")},
                         {9, E::String("notes", "y")},
                         {8, E::Int("Number of AOVs", 2)}});
    // Ten more differences bring the list to fourteen rows. Positions then reach two digits, so a
    // found order restored by comparing them as text would put 10 before 2 and fail below.
    for (int i = 0; i < 10; ++i) {
        a.metadata[10].push_back(E::Int("n" + std::to_string(i), i));
        b.metadata[10].push_back(E::Int("n" + std::to_string(i), i + 1));
    }
    SnapshotCompareDialog dialog(nullptr, 1.0f);
    EXPECT_EQ(dialog.windowTitle(), "Snapshot Compare");
    dialog.ShowSettings(&a, &b);
    QTableWidget* t = dialog.Table();
    ASSERT_NE(t, nullptr);
    auto keys = [&] {
        QStringList k;
        for (int r = 0; r < t->rowCount(); ++r)
            k << t->item(r, 0)->text();
        return k;
    };
    const QStringList found = {"f", "two", "ocioView", "Number of AOVs", "n0", "n1", "n2", "n3", "n4",
                               "n5", "n6", "n7", "n8", "n9"};
    EXPECT_EQ(keys(), found);
    EXPECT_EQ(t->item(0, 1)->text(), "0.1");
    EXPECT_EQ(t->item(0, 2)->text(), "0.2");
    // The parts of a vector are joined by a comma, and 1.0 is written without its trailing zero.
    EXPECT_EQ(t->item(1, 1)->text(), "0.5, 1");
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "A");
    EXPECT_TRUE(t->isColumnHidden(3));

    QMenu* sort = dialog.InnerWindow()->menuBar()->actions().value(0)->menu();
    ASSERT_NE(sort, nullptr);
    ASSERT_EQ(sort->actions().size(), 3);
    // The slot is called directly, with no menu opened. "two" is alphabetically the last key, so
    // its place on top shows a descending sort by key.
    dialog.on_sortMenuCalled(sort->actions()[2]);
    EXPECT_EQ(keys().first(), "two");
    // The first action must bring back the found order after another sort has been applied.
    dialog.on_sortMenuCalled(sort->actions()[0]);
    EXPECT_EQ(keys(), found);

    // Identical settings: nothing listed, headers still there.
    dialog.ShowSettings(&a, &a);
    // The table is fetched anew, so nothing here relies on the earlier pointer outliving a second
    // ShowSettings.
    EXPECT_EQ(dialog.Table()->rowCount(), 0);
    EXPECT_EQ(dialog.Table()->horizontalHeaderItem(0)->text(), "Settings");
}

TEST(SnapshotConfigDialogs, ReturnDoesNotCloseAndTheTemporaryBoxLocksThePath)
{
    SnapshotFileIODialog dialog(nullptr, "/tmp/x", 1.0f);
    // The dialog lives on the stack, so Qt must not delete it when it closes.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(dialog.windowTitle(), "Snapshot Configuration");
    EXPECT_EQ(dialog.width(), 350);
    dialog.show();
    QSignalSpy finished(&dialog, &QDialog::finished);
    // QDialog normally answers Return and Enter by pressing its default button. Both keys are
    // tried, one in the path field and one on the dialog, and neither may finish it.
    QTest::keyClick(dialog.PathEdit(), Qt::Key_Return);
    QTest::keyClick(&dialog, Qt::Key_Enter);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    dialog.CleanUpBox()->setChecked(true);
    EXPECT_FALSE(dialog.PathEdit()->isEnabled());
    EXPECT_FALSE(dialog.PathButton()->isEnabled());
    dialog.CleanUpBox()->setChecked(false);
    EXPECT_TRUE(dialog.PathEdit()->isEnabled());
    const int base = dialog.height();
    // The colour button was never switched on, so a toggle to off must not take any height away.
    dialog.on_abSliderColor_colorButtonToggled(false);
    EXPECT_EQ(dialog.height(), base);
    EXPECT_EQ(dialog.AbSliderColor()->objectName(), "LWColorPicker_abSliderColor");

    RegionConfigDialog region(nullptr, 1.0f);
    region.setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(region.windowTitle(), "Region Configuration");
    EXPECT_EQ(region.PivotsBox()->objectName(), "LWCheckBox_displayPivotsCBox");
}
