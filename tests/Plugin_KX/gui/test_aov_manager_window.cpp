// The AOV manager in a real Qt window driven by Qt Test on a copy of the materials example: a type
// dragged in, a row dragged to the top, two rows deleted with the keyboard and a rename in the
// editor, each checked in the render settings and undone once.
#include "AOVManagerFixture.h"

#include "AOVEditor.h"

#include <kxhost/dialogwindow.h>
#include <kxhost/paint.h>

#include "QtTestApp.h"

#include <QApplication>
#include <QHelpEvent>
#include <QtTest/QTest>

#include <cstdlib>
#include <algorithm>
#include <functional>

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

class AOVManagerWindow : public AOVManagerFixture {
protected:
    void SetUp() override
    {
        AOVManagerFixture::SetUp();
        // A copy, so that nothing can reach the example itself.
        m_copy = fs::temp_directory_path() / "aov_manager_window.kxd";
        const auto scene = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/materials.kxd";
        fs::copy_file(scene, m_copy, fs::copy_options::overwrite_existing);
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(m_copy.string(), error)) << error;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove(m_copy, ec);
        AOVManagerFixture::TearDown();
    }

    // The middle of a tree's row in the window, in its type column (2003), clear of the boxes.
    static QPoint RowPoint(const kxhost::DialogWindow& window, Int32 tree, TreeViewGui* gui, size_t row)
    {
        return CellPoint(window, tree, gui, row, AOVCOL_TYPE);
    }
    static QPoint CellPoint(const kxhost::DialogWindow& window, Int32 tree, TreeViewGui* gui, size_t row, Int32 column)
    {
        const QRect r = window.GadgetRect(Ref(), tree);
        const auto rows = kxhost::TreeRowRects(gui);
        EXPECT_LT(row, rows.size());
        if (row >= rows.size())
            return r.center();
        Int32 x = r.width() / 2;
        for (const kxhost::TreeColumnRect& c : kxhost::TreeColumnRects(gui, r.width(), r.height()))
            if (c.column == column)
                x = c.x + c.width / 2;
        return QPoint(r.x() + x, r.y() + rows[row].y + rows[row].height / 2);
    }
    // Press, a 4-pixel move that starts the drag, the way to the target, release.
    static void Drag(kxhost::DialogWindow& window, const QPoint& from, const QPoint& to, Qt::CursorShape* during)
    {
        QWindow* w = window.windowHandle();
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(w, from + QPoint(0, 4));
        QTest::mouseMove(w, to);
        if (during)
            *during = window.cursor().shape();
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
        Process();
    }
    // The step, its result in the render settings, its undo back to the list before it, and the
    // step again.
    void Step(const char* what, const std::function<void()>& gesture, const Names& names, const std::vector<Int32>& types)
    {
        SCOPED_TRACE(what);
        const Names before = StoredNames();
        const std::vector<Int32> typesBefore = StoredTypes();
        gesture();
        EXPECT_EQ(StoredNames(), names);
        EXPECT_EQ(StoredTypes(), types);
        ASSERT_TRUE(Doc().Undo());
        Process();
        EXPECT_EQ(StoredNames(), before);
        EXPECT_EQ(StoredTypes(), typesBefore);
        gesture();
        EXPECT_EQ(StoredNames(), names);
    }

    fs::path m_copy;
};

// The pointer resting over a cell: a name the column shows cut comes whole in the tooltip; a text
// that fits, a check box and the space below the rows give none.
TEST_F(AOVManagerWindow, HoverShowsACutTextWhole)
{
    TestApp();
    const std::string longName = "Specular lighting of the glass panes behind the stairs";
    AOVList list = ReadAOVList(*Settings());
    ASSERT_GE(list.size(), 2u);
    list[1].name = HostString(longName.c_str());
    ASSERT_TRUE(WriteAOVList(*Settings(), list));
    AOVManagerDialog& w = Open();
    kxhost::DialogWindow window(Ref());
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    ASSERT_EQ(Rows(w.listTree, 2)[1], longName);
    const auto hover = [&](const QPoint& at) {
        QHelpEvent event(QEvent::ToolTip, at, window.mapToGlobal(at));
        QApplication::sendEvent(&window, &event);
        return window.ToolTip().toStdString();
    };
    EXPECT_EQ(hover(CellPoint(window, AOVM_TREE_LIST, w.listTree, 1, AOVCOL_NAME)), longName);
    EXPECT_EQ(hover(CellPoint(window, AOVM_TREE_LIST, w.listTree, 0, AOVCOL_NAME)), "") << "\"Main\" fits";
    EXPECT_EQ(hover(CellPoint(window, AOVM_TREE_LIST, w.listTree, 1, AOVCOL_ENABLED)), "") << "a check box";
    EXPECT_EQ(hover(CellPoint(window, AOVM_TREE_AVAILABLE, w.availableTree, AvailableRow("Beauty"), AOVCOL_TYPE)), "");
    const QRect listRect = window.GadgetRect(Ref(), AOVM_TREE_LIST);
    EXPECT_EQ(hover(QPoint(listRect.center().x(), listRect.bottom() - 2)), "") << "below the rows";
    // Leaving the cell clears the tooltip after one was shown.
    EXPECT_EQ(hover(CellPoint(window, AOVM_TREE_LIST, w.listTree, 1, AOVCOL_NAME)), longName);
    EXPECT_EQ(hover(QPoint(1, window.height() - 2)), "");
}

TEST_F(AOVManagerWindow, DrivenByQTest)
{
    TestApp();
    AOVManagerDialog& w = Open();
    kxhost::DialogWindow window(Ref());
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    const std::vector<Int32> types0 = StoredTypes();
    ASSERT_EQ(types0.size(), 5u);
    const Int32 main = types0[0], diffuse = types0[1], specular = types0[2], refractions = types0[3], emission = types0[4];
    // Emission is at its table maximum of one here, so the available list does not offer it; the
    // drag takes Ambient Occlusion.
    const Names available = Rows(w.availableTree, 0);
    EXPECT_EQ(std::count(available.begin(), available.end(), "Emission"), 0);
    AOVRecord ao;
    ao.SetType(AOV_TYPE_AO);
    const std::string aoName = ao.GetDisplayName().ToUtf8();

    Qt::CursorShape cursor = Qt::ArrowCursor;
    Step(
        "the Ambient Occlusion type dragged into the AOVs",
        [&] {
            Drag(window, RowPoint(window, AOVM_TREE_AVAILABLE, w.availableTree, AvailableRow("Ambient Occlusion")),
                 window.GadgetRect(Ref(), AOVM_TREE_LIST).center(), &cursor);
        },
        {"Main", "DiffuseFilter", "SpecularLighting", "Refractions", "Emission", aoName},
        {main, diffuse, specular, refractions, emission, AOV_TYPE_AO});
    EXPECT_EQ(cursor, Qt::DragMoveCursor) << "the drop cursor while over the AOVs";

    Step(
        "row 6 dragged onto row 1",
        [&] {
            Drag(window, RowPoint(window, AOVM_TREE_LIST, w.listTree, 5), RowPoint(window, AOVM_TREE_LIST, w.listTree, 0),
                 nullptr);
        },
        {aoName, "Main", "DiffuseFilter", "SpecularLighting", "Refractions", "Emission"},
        {AOV_TYPE_AO, main, diffuse, specular, refractions, emission});

    Step(
        "rows 2 and 3 selected with Ctrl and deleted",
        [&] {
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::ControlModifier,
                              RowPoint(window, AOVM_TREE_LIST, w.listTree, 1));
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::ControlModifier,
                              RowPoint(window, AOVM_TREE_LIST, w.listTree, 2));
            EXPECT_EQ(Status(), "AOVs:6 Selected:2");
            QTest::keyClick(&window, Qt::Key_Delete);
            Process();
        },
        {aoName, "SpecularLighting", "Refractions", "Emission"}, {AOV_TYPE_AO, specular, refractions, emission});

    Step(
        "row 1 renamed in the editor",
        [&] {
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              RowPoint(window, AOVM_TREE_LIST, w.listTree, 0));
            ASSERT_EQ(Status(), "AOVs:4 Selected:1");
            const QRect field = window.GadgetRect(Ref().Gui(AOVM_EDITOR), 1002);
            ASSERT_FALSE(field.isEmpty()) << "the editor's name field is shown";
            // The editor is wider than its pane: the field's start shows at the window's edge.
            const QPoint inField(field.x() + 10, field.center().y());
            ASSERT_LT(inField.x(), window.GadgetRect(Ref(), AOVM_SCROLL).right());
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, inField);
            ASSERT_EQ(window.EditedGadget(), 1002) << "the name field takes the keys";
            for (int i = window.EditedText().size(); i > 0; --i)
                QTest::keyClick(&window, Qt::Key_Backspace);
            QTest::keyClicks(&window, "Glow");
            QTest::keyClick(&window, Qt::Key_Return);
            Process();
        },
        {"Glow", "SpecularLighting", "Refractions", "Emission"}, {AOV_TYPE_AO, specular, refractions, emission});

    // The last grab: the rows in their new order, as the painter paints the dialog.
    window.Refresh();
    const QImage grab = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const fs::path file = fs::temp_directory_path() / "aov_manager_painted.png";
    std::string error;
    ASSERT_TRUE(kxhost::PaintDialog(Ref(), file.string(), error)) << error;
    EXPECT_EQ(grab, QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32));
    std::error_code ec;
    fs::remove(file, ec);
    EXPECT_EQ(Rows(w.listTree, 2), (Names{"Glow", "SpecularLighting", "Refractions", "Emission"}));
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        grab.save(QString::fromStdString((fs::path(dir) / "aov_manager_window.png").string()));
}

} // namespace
