// The dialogs' painter: a laid-out gadget dialog replayed into a PNG, read back where the host
// laid each gadget out.
#include <gtest/gtest.h>

#include "../Plugin_KX/support/ScopedEnv.h"

#include <kx/customgui.h>
#include <kx/dialog.h>
#include <kxhost/dialogtest.h>
#include <kxhost/paint.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>

#include <QColor>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// Opens small dialogs in the host, lets PaintDialog write them to a PNG, and compares single
// pixels of the reloaded image with positions taken from the laid-out gadget info. The user area
// and the tree function tables draw known flat colours, so one pixel shows which callback drew it
// and whether it was placed and clipped rightly. The fixture resets and attaches the global host
// and turns on its UI services before a test opens its dialog, sets values, paints and compares.
// Expected colours come either from the drawing code here or from the painter's own kPaint
// constants.
constexpr Int32 kDialogId = 1234601;
// The tests find a laid-out gadget again by these ids. ListDialog reuses kTree, since the lookup
// goes through one dialog's ref.
constexpr Int32 kSlider = 1, kCheck = 2, kArea = 3, kText = 4, kTree = 5;

// Red in a corner, green through a clip that cuts most of it away.
class PaintedArea final : public HostUserArea {
public:
    bool GetMinSize(Int32& width, Int32& height) override
    {
        // The same 40 by 20 that CreateLayout asks for, so the green rectangle, which ends at 39,
        // 19, reaches the area's last pixel.
        width = 40;
        height = 20;
        return true;
    }
    void DrawMsg(Int32, Int32, Int32, Int32) override
    {
        DrawSetPen(Vector(1.0, 0.0, 0.0));
        DrawRectangle(2, 2, 11, 11);
        // Corners are inclusive. Of the green rectangle, x 15 to 39 and y 0 to 19, only x 20 to 29
        // and y 0 to 9 may reach the image.
        SetClipRect(20, 0, 29, 9);
        DrawSetPen(Vector(0.0, 1.0, 0.0));
        DrawRectangle(15, 0, 39, 19);
        ClearClipRect();
    }
};

// Two rows: a check box column (the first ticked) and a column the functions fill per row.
struct Row {
    bool ticked;
    Vector color;
};
// A flat list of rows, none selected, opened or named.
class RowList : public TreeViewFunctionsBase {
public:
    explicit RowList(std::vector<Row> r) : rows(std::move(r)) {}
    std::vector<Row> rows;
    // Rows are handed out as pointers into the vector, so it must not be resized while a tree uses
    // them. An index past the end gives null, which ends the walk.
    void* At(size_t i) { return i < rows.size() ? &rows[i] : nullptr; }
    // Valid only for a pointer that At returned, since it is the distance from the vector's first
    // element.
    size_t Index(void* obj) const { return size_t(static_cast<Row*>(obj) - rows.data()); }
    void* GetFirst(void*, void*) override { return At(0); }
    void* GetDown(void*, void*, void*) override { return nullptr; }
    void* GetNext(void*, void*, void* obj) override { return At(Index(obj) + 1); }
    // The first row answers null without computing Index - 1, which would wrap around in size_t.
    void* GetPred(void*, void*, void* obj) override { return Index(obj) ? At(Index(obj) - 1) : nullptr; }
    bool IsSelected(void*, void*, void*) override { return false; }
    void Select(void*, void*, void*, Int32) override {}
    bool IsOpened(void*, void*, void*) override { return false; }
    void Open(void*, void*, void*, bool) override {}
    HostString GetName(void*, void*, void*) override { return HostString(); }
    void SetName(void*, void*, void*, const HostString&) override {}
};

class Rows final : public RowList {
public:
    Rows() : RowList({{true, Vector(0.0, 0.0, 1.0)}, {false, Vector(1.0, 1.0, 0.0)}}) {}
    // The tree test finds the tick colour in the row that answers 3 and the plain box colour in
    // the row that answers 1.
    Int32 IsChecked(void*, void*, void* obj, Int32) override { return static_cast<Row*>(obj)->ticked ? 3 : 1; }
    void SetCheck(void*, void*, void*, Int32, bool) override {}
    void DrawCell(void*, void*, void* obj, Int32, const TreeDrawInfo& info) override
    {
        info.area->DrawSetPen(static_cast<Row*>(obj)->color);
        // The rectangle includes its far corner, hence the - 1: a cell at x 10 with width 20 fills
        // 10 through 29.
        info.area->DrawRectangle(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
    }
};

class PaintedDialog final : public HostAsyncDialog {
public:
    // The area and the function table are members because the gadgets go on using them after
    // CreateLayout returns.
    PaintedArea area;
    Rows functions;
    bool CreateLayout() override
    {
        GroupBegin(100, BFH_SCALEFIT | BFV_TOP, 1, 0, HostString("Group"), 0);
        GroupBorder(1);
        // Ten characters that must come out 70 pixels wide, 7 for each.
        AddStaticText(kText, BFH_LEFT, 0, 0, HostString("MMMMMMMMMM"));
        AddSlider(kSlider, BFH_SCALEFIT, 200, 0);
        AddCheckbox(kCheck, BFH_LEFT, 0, 0, HostString("On"));
        AddUserAreaGadget(kArea, BFH_LEFT | BFV_TOP, 40, 20);
        AttachUserArea(area, kArea, 0);
        auto* tree = static_cast<TreeViewGui*>(
            AddCustomGui(kTree, CUSTOMGUI_TREEVIEW, HostString(), BFH_SCALEFIT | BFV_TOP, 200, 40, BaseContainer()));
        // Closed before the null check, so the group stays balanced even when the tree could not
        // be made.
        GroupEnd();
        if (!tree)
            return false;
        BaseContainer layout;
        // The key is the column's id and the value its type; the count given to SetLayout matches
        // the number of entries.
        layout.SetInt32(1, TREECOLUMN_CHECKBOX);
        layout.SetInt32(2, TREECOLUMN_USER);
        tree->SetLayout(2, layout);
        // RowList ignores the root it is passed, so null will do.
        tree->SetRoot(nullptr, &functions, nullptr);
        return true;
    }
};

// More rows than its pane holds, below a header row the functions paint magenta.
class HeaderRows final : public RowList {
public:
    HeaderRows() : RowList(std::vector<Row>(8, Row{false, Vector(0.0, 1.0, 1.0)})) {}
    Int32 IsChecked(void*, void*, void*, Int32) override { return -1; }
    void SetCheck(void*, void*, void*, Int32, bool) override {}
    void DrawCell(void*, void*, void* obj, Int32, const TreeDrawInfo& info) override
    {
        info.area->DrawSetPen(static_cast<Row*>(obj)->color);
        info.area->DrawRectangle(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
        if (Index(obj) == 0) {
            // Underscores lie below the host metric's line box.
            info.area->DrawSetTextColor(1, INTERFACECOLOR_TRANSPARENT);
            // Drawn after the fill and without a background, so only the glyphs' own pixels differ
            // from cyan.
            info.area->DrawText(HostString("____"), info.x + 2, info.y);
        }
    }
    // Three such columns want 450 pixels from a tree that asks for 200, so the widths have to be
    // cut.
    Int32 GetHeaderColumnWidth(void*, void*, Int32, HostUserArea*) override { return 150; }
    bool DrawHeaderCell(void*, void*, Int32, const TreeDrawInfo& info) override
    {
        // Nothing else in this dialog draws magenta, so a magenta pixel proves that this callback
        // painted the header.
        info.area->DrawSetPen(Vector(1.0, 0.0, 1.0));
        info.area->DrawRectangle(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
        return true;
    }
};

class ListDialog final : public HostAsyncDialog {
public:
    HeaderRows functions;
    bool CreateLayout() override
    {
        BaseContainer settings;
        settings.SetBool(KxFourCC("tvhh"), true);
        auto* tree = static_cast<TreeViewGui*>(
            AddCustomGui(kTree, CUSTOMGUI_TREEVIEW, HostString(), BFH_SCALEFIT | BFV_TOP, 200, 70, settings));
        if (!tree)
            return false;
        BaseContainer layout;
        for (Int32 c = 1; c <= 3; ++c)
            layout.SetInt32(c, TREECOLUMN_USER);
        tree->SetLayout(3, layout);
        tree->SetRoot(nullptr, &functions, nullptr);
        return true;
    }
};

class PaintDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting first drops what an earlier test left in the shared runtime.
        host().Reset();
        kx::AttachHost(host().Table());
        host().SetUiServices(true);
        // TearDown removes this file, so a test starts without it; FailuresSayWhy relies on that.
        file = (std::filesystem::temp_directory_path() / "painted.png").string();
    }
    void TearDown() override
    {
        // Also runs when the test never opened this dialog, as in the list test, which brings its
        // own.
        dialog.Close();
        host().UiModel().CloseAllDialogs();
        host().Reset();
        std::filesystem::remove(file);
    }
    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }

    QImage Paint()
    {
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        EXPECT_TRUE(kxhost::PaintDialog(Ref(), file, error)) << error;
        QImage image(QString::fromStdString(file));
        // In this format pixel() reports full alpha, as qRgb does, so the two compare equal when
        // the colours match.
        return image.convertToFormat(QImage::Format_RGB32);
    }
    kxhost::DialogRef Ref() const { return kxhost::DialogRef{dialog.Handle()}; }
    kxhost::GadgetInfo Info(Int32 id) const { return Ref().Info(id); }
    // Splits a 0xRRGGBB value: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
    static QRgb Rgb(UInt32 c) { return qRgb(int(c >> 16) & 0xff, int(c >> 8) & 0xff, int(c & 0xff)); }

    // Declared before the dialog, so it is constructed first and destroyed after it. The offscreen
    // platform lets Qt paint without a display.
    ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    PaintedDialog dialog;
    std::string file;
};

} // namespace

// Finds the knob by scanning the slider's middle row for its colour; the first and last hit give
// its width and its centre.
TEST_F(PaintDialogTest, TheSliderKnobSitsWhereTheValueLiesInTheRange)
{
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 0, 0));
    struct Case {
        double value, place; // place: 0 the track's left end, 1 its right end
    };
    // In the range -1 to 1 the place is (value + 1) / 2, so 0.5 lies at 0.75. The value 3.0 is out
    // of range and must stop at the right end.
    for (const Case& c : {Case{-1.0, 0.0}, Case{0.0, 0.5}, Case{0.5, 0.75}, Case{1.0, 1.0}, Case{3.0, 1.0}}) {
        dialog.SetFloat(kSlider, c.value, -1.0, 1.0, 0.001, 0);
        const QImage image = Paint();
        const kxhost::GadgetInfo s = Info(kSlider);
        // Equal widths mean one image pixel per layout pixel, so gadget coordinates can be used on
        // the image directly.
        ASSERT_EQ(image.width(), Ref().Tree().info.width);
        const int row = s.y + s.height / 2;
        int left = -1, right = -1;
        for (int x = s.x; x < s.x + s.width; ++x)
            if (image.pixel(x, row) == Rgb(kxhost::kPaintSliderKnob)) {
                if (left < 0)
                    left = x;
                right = x;
            }
        ASSERT_GE(left, 0) << c.value;
        EXPECT_EQ(right - left + 1, kxhost::kPaintKnobWidth) << c.value;
        // The knob's centre travels between half a knob from either end, which keeps the whole
        // knob inside the gadget. With a knob of 9 in a slider of 200, half is 4 and the track
        // 191, so place 0.75 puts the centre at 147.25 from the slider's left.
        const int half = kxhost::kPaintKnobWidth / 2;
        const double track = s.width - 2 * half - 1;
        EXPECT_NEAR((left + right + 1) / 2.0, s.x + half + c.place * track, 1.0) << c.value;
    }
}

TEST_F(PaintDialogTest, GadgetsUserAreasAndTreeRowsShowWhereTheyAreLaidOut)
{
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 0, 0));
    dialog.SetBool(kCheck, true);
    QImage image = Paint();

    const kxhost::GadgetInfo check = Info(kCheck);
    EXPECT_EQ(image.pixel(check.x + 2 + 6, check.y + check.height / 2), Rgb(kxhost::kPaintCheckTick));
    dialog.SetBool(kCheck, false);
    image = Paint();
    // The same point changes from tick to box colour, so each paint reads the current state. The
    // rectangle fetched earlier still holds, as only the value changed.
    EXPECT_EQ(image.pixel(check.x + 2 + 6, check.y + check.height / 2), Rgb(kxhost::kPaintCheckBox));

    // The area's display list at the area's place, its clip kept.
    const kxhost::GadgetInfo a = Info(kArea);
    EXPECT_EQ(image.pixel(a.x + 5, a.y + 5), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(a.x + 25, a.y + 5), qRgb(0, 255, 0));
    // Both points lie inside the green rectangle but outside its clip, the first to the left of x
    // 20, the second below y 9.
    EXPECT_NE(image.pixel(a.x + 17, a.y + 5), qRgb(0, 255, 0));
    EXPECT_NE(image.pixel(a.x + 25, a.y + 15), qRgb(0, 255, 0));

    // Tree rows: the first ticked, each user cell as the functions drew it.
    const kxhost::GadgetInfo t = Info(kTree);
    auto* tree = static_cast<TreeViewGui*>(Ref().GuiObject(kTree));
    const auto columns = kxhost::TreeColumnRects(tree, t.width);
    const auto rows = kxhost::TreeRowRects(tree);
    ASSERT_EQ(columns.size(), 2u);
    ASSERT_EQ(rows.size(), 2u);
    // Column and row rectangles are relative to the tree, so the gadget's own position is added.
    const int boxX = t.x + columns[0].x + columns[0].width / 2, cellX = t.x + columns[1].x + columns[1].width / 2;
    auto middle = [&](size_t r) { return t.y + rows[r].y + rows[r].height / 2; };
    EXPECT_EQ(image.pixel(boxX, middle(0)), Rgb(kxhost::kPaintCheckTick));
    EXPECT_EQ(image.pixel(boxX, middle(1)), Rgb(kxhost::kPaintCheckBox));
    EXPECT_EQ(image.pixel(cellX, middle(0)), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(cellX, middle(1)), qRgb(255, 255, 0));

    // Text at the metric: ten characters stay within their 70 pixels.
    const kxhost::GadgetInfo text = Info(kText);
    ASSERT_EQ(text.width, 70);
    int lit = 0, last = -1;
    // Scans to the image's right edge, not the text's, so that glyphs running over their width
    // would be caught.
    for (int x = text.x; x < image.width(); ++x)
        for (int y = text.y; y < text.y + text.height; ++y)
            if (qRed(image.pixel(x, y)) > 0x90) {
                ++lit;
                last = std::max(last, x);
            }
    EXPECT_GT(lit, 50);
    EXPECT_LT(last, text.x + text.width);
    // With a width of 70, the last lit column has to be between 61 and 69: the text neither
    // overflows nor falls well short.
    EXPECT_GT(last, text.x + text.width - 10);
}

TEST_F(PaintDialogTest, FailuresSayWhy)
{
    std::string error;
    EXPECT_FALSE(kxhost::PaintDialog(kxhost::DialogRef{}, file, error));
    EXPECT_EQ(error, "no dialog to paint");
    ASSERT_TRUE(dialog.Open(kDialogId, -1, -1, 0, 0));
    EXPECT_FALSE(kxhost::PaintDialog(Ref(), "/nonexistent-folder/x.png", error));
    EXPECT_EQ(error, "cannot write /nonexistent-folder/x.png");
    // The first call was given this path, so it must have failed before creating the file.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(PaintDialogTest, ListsShowTheirHeaderWholeRowsAndAScrollBarWhenTheyOverflow)
{
    ListDialog list;
    ASSERT_TRUE(list.Open(kDialogId + 1, -1, -1, 0, 0));
    const kxhost::DialogRef ref{list.Handle()};
    const kxhost::GadgetInfo t = ref.Info(kTree);
    auto* tree = static_cast<TreeViewGui*>(ref.GuiObject(kTree));
    std::string error;
    ASSERT_TRUE(kxhost::PaintDialog(ref, file, error)) << error;
    const QImage image = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);

    const Int32 header = kxhost::TreeHeaderHeight(tree);
    ASSERT_GT(header, 0);
    const auto rows = kxhost::TreeRowRects(tree);
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0].y, header) << "the first row sits below the header";
    EXPECT_EQ(image.pixel(t.x + 20, t.y + header / 2), qRgb(255, 0, 255));

    // The first row's underscores show below the line box of their text.
    int underscore = 0;
    for (int y = t.y + rows[0].y + DIALOG_LINE_HEIGHT; y < t.y + rows[0].y + rows[0].height; ++y)
        for (int x = t.x + 2; x < t.x + 40; ++x)
            underscore += image.pixel(x, y) != qRgb(0, 255, 255);
    EXPECT_GT(underscore, 8);

    // Three columns asking 150 pixels each share what the scroll bar leaves of the view.
    ASSERT_TRUE(kxhost::TreeRowsOverflow(tree, t.height));
    // Given the height as well, the columns leave room for the scroll bar.
    const auto columns = kxhost::TreeColumnRects(tree, t.width, t.height);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[2].x + columns[2].width, t.width - kxhost::kTreeScrollBarWidth);
    for (const auto& c : columns)
        EXPECT_GE(c.width, 40) << c.column;
    // A point in the middle of the bar, level with the first row: neither cell nor empty field
    // colour means the bar was drawn there.
    const QRgb bar = image.pixel(t.x + t.width - kxhost::kTreeScrollBarWidth / 2, t.y + header + rows[0].height / 2);
    EXPECT_NE(bar, qRgb(0, 255, 255));
    EXPECT_NE(bar, Rgb(kxhost::kPaintField));

    // Whole rows only: below the last row that fits, the pane's own colour.
    size_t whole = 0;
    // Counts the rows whose bottom edge still fits. With a header of 20, rows of 18 and a height
    // of 70, the bottoms are 38, 56 and 74, so two are whole.
    while (whole < rows.size() && rows[whole].y + rows[whole].height <= t.height)
        ++whole;
    ASSERT_LT(whole, rows.size());
    EXPECT_EQ(image.pixel(t.x + 20, t.y + rows[whole - 1].y + rows[whole - 1].height / 2), qRgb(0, 255, 255));
    EXPECT_EQ(image.pixel(t.x + 20, t.y + t.height - 1), Rgb(kxhost::kPaintField));
    list.Close();
}
