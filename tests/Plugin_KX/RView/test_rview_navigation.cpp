// The RenderView window in the host, navigated: the cube document rendered by command 1038668
// with a bucket delay, its menus checked, then zoomed, panned, framed by key F, given a region and
// switched to its depth AOV, each step checked in a grab of the window (written to
// $LW_SCREENSHOT_DIR when set).
#include "RViewFixture.h"

#include "RView/RView.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"

#include <lw/lwtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QMouseEvent>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

class WindowNavigation : public RViewFixture {
protected:
    void SetUp() override
    {
        RViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(host().CallCommand(RVIEW_CMD_OPEN, 0));
        window = g_renderViewWindow;
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
        ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, 1000, 700));
        ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
        QCoreApplication::processEvents();
        view = window->GetUi().view;
    }
    void TearDown() override
    {
        LWTest_SetRenderBucketDelayMs(0);
        EndRenderViewRender();
        RViewFixture::TearDown();
    }

    QImage Grab(const char* name)
    {
        QCoreApplication::processEvents();
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            std::filesystem::create_directories(dir);
            image.save(QString::fromStdString((std::filesystem::path(dir) / name).string()));
        }
        return image;
    }
    // A grab of the window with its open popups drawn where they stand.
    QImage GrabWithPopups(const std::string& name)
    {
        QCoreApplication::processEvents();
        QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QPainter painter(&image);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMenu*>(top) && top->isVisible())
                painter.drawPixmap(window->mapFromGlobal(top->pos()), top->grab());
        }
        painter.end();
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            std::filesystem::create_directories(dir);
            image.save(QString::fromStdString((std::filesystem::path(dir) / name).string()));
        }
        return image;
    }
    // Clicks a menu bar title; the menu that pops up.
    QMenu* OpenMenu(QAction* title)
    {
        QMenuBar* bar = window->GetUi().menuBar;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
        RunLoopUntil([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    static size_t Colours(const QImage& image, const QRect& rect)
    {
        std::set<QRgb> colours;
        const QRect r = rect.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                colours.insert(image.pixel(x, y));
        return colours.size();
    }
    // A view point in the window's coordinates.
    QPoint InWindow(const QPoint& viewPoint) const { return view->viewport()->mapTo(window, viewPoint); }
    QColor At(const QImage& grab, const QPoint& imagePixel) const
    {
        return grab.pixelColor(InWindow(view->MapFromImagePixel(imagePixel)));
    }
    static bool Red(const QColor& c) { return c.red() > c.green() + 40 && c.red() > c.blue() + 40; }
    static bool White(const QColor& c) { return c.red() >= 240 && c.green() >= 240 && c.blue() >= 240; }
    // The red face's extent along the row and column through a window point.
    static QRect RedExtent(const QImage& grab, const QPoint& inside)
    {
        int left = inside.x(), right = inside.x(), top = inside.y(), bottom = inside.y();
        while (left > 0 && Red(grab.pixelColor(left - 1, inside.y())))
            --left;
        while (right + 1 < grab.width() && Red(grab.pixelColor(right + 1, inside.y())))
            ++right;
        while (top > 0 && Red(grab.pixelColor(inside.x(), top - 1)))
            --top;
        while (bottom + 1 < grab.height() && Red(grab.pixelColor(inside.x(), bottom + 1)))
            ++bottom;
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }
    void WaitForView()
    {
        ASSERT_TRUE(RunLoopUntil([this] { return !view->IsUpdatePending(); }, 10000));
    }

    RenderView* window = nullptr;
    NewLWFrameBuffer* view = nullptr;
};

TEST_F(WindowNavigation, TheRenderedCubeIsZoomedPannedFramedRegionedAndSwitched)
{
    EXPECT_EQ(window->size(), QSize(1000, 700));
    const std::filesystem::path folder = m_profile / "scene";
    std::filesystem::create_directories(folder);
    const std::filesystem::path scene = folder / "cube.kxd";
    std::filesystem::copy_file(std::filesystem::path(LW_TEST_FIXTURES_DIR) / "kxd" / "cube_three_aovs.kxd", scene);
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument(scene.string(), error)) << error;

    // While it renders: white corner marks at a running bucket's corners.
    LWTest_SetRenderBucketDelayMs(150);
    ASSERT_TRUE(host().CallCommand(RVIEW_CMD_RENDER, 0));
    bool marked = false;
    QPoint markedCorner;
    for (int attempt = 0; attempt < 40 && !marked; ++attempt) {
        ASSERT_TRUE(RunLoopUntil([&] { return !window->GetBuckets().empty() || !IsRenderViewRenderRunning(); },
                                 60000));
        const std::vector<RenderViewBucket> before = window->GetBuckets();
        const QImage grab = Grab("window_buckets.png");
        const std::vector<RenderViewBucket> after = window->GetBuckets();
        for (const RenderViewBucket& b : before) {
            const bool stayed = std::any_of(after.begin(), after.end(), [&](const RenderViewBucket& a) {
                return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
            });
            if (!stayed)
                continue;
            // Along the top-left mark's horizontal arm and the bottom-right one's vertical arm.
            const QPoint tl = InWindow(view->MapFromImagePixel(QPoint(b.x, b.y)));
            const QPoint br = InWindow(view->MapFromImagePixel(QPoint(b.x + b.width, b.y + b.height)));
            if (White(grab.pixelColor(tl + QPoint(3, 0))) && White(grab.pixelColor(br + QPoint(0, -3)))) {
                marked = true;
                markedCorner = tl + QPoint(3, 0);
            }
        }
        if (!IsRenderViewRenderRunning())
            break;
    }
    EXPECT_TRUE(marked) << "no corner marks seen while rendering";
    ASSERT_TRUE(RunLoopUntil([] { return !IsRenderViewRenderRunning(); }, 120000)) << host().ConsoleText();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window->GetBuckets().empty());
    WaitForView();
    LWTest_SetRenderBucketDelayMs(0);

    // The finished picture: the front face a 128 x 128 red block, below the tool bar and the
    // menus File, View and Preferences.
    const QImage done = Grab("window_rendered.png");
    const QMenuBar* menus = window->GetUi().menuBar;
    std::vector<std::string> titles;
    for (QAction* menu : menus->actions()) {
        titles.push_back(menu->text().toStdString());
        // The title is drawn: its strip in the grab is not one flat colour.
        const QRect strip(menus->mapTo(window, menus->actionGeometry(menu).topLeft()), menus->actionGeometry(menu).size());
        ASSERT_FALSE(strip.isEmpty()) << titles.back();
        std::set<QRgb> colours;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                colours.insert(done.pixel(x, y));
        EXPECT_GT(colours.size(), 2u) << titles.back();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "View", "Preferences"}));
    const QRect toolBar = window->GetUi().toolBar->geometry();
    EXPECT_LE(menus->geometry().bottom(), toolBar.top());
    if (marked) {
        EXPECT_FALSE(White(done.pixelColor(markedCorner))) << "marks left after the render";
    }
    const QPoint faceCentre = InWindow(view->MapFromImagePixel(QPoint(160, 120)));
    ASSERT_TRUE(Red(done.pixelColor(faceCentre))) << done.pixelColor(faceCentre).name().toStdString();
    const QRect face = RedExtent(done, faceCentre);
    EXPECT_EQ(face.size(), QSize(128, 128));
    EXPECT_EQ(face.topLeft(), InWindow(view->MapFromImagePixel(QPoint(96, 56))));
    EXPECT_GT(face.top(), toolBar.bottom());
    EXPECT_FALSE(Red(At(done, QPoint(95, 120))));
    EXPECT_FALSE(Red(At(done, QPoint(224, 120))));

    // Each menu opened by a click on its title, as a user would: it pops up under its title with
    // its entries drawn, and Escape closes it again.
    for (QAction* title : menus->actions()) {
        SCOPED_TRACE(title->text().toStdString());
        QMenu* menu = OpenMenu(title);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu, title->menu());
        const QPoint under = menus->mapToGlobal(menus->actionGeometry(title).bottomLeft());
        EXPECT_NEAR(menu->pos().y(), under.y() + 1, 1);
        const QImage open = GrabWithPopups("window_menu_" + title->text().toLower().toStdString() + ".png");
        int drawn = 0;
        for (QAction* entry : menu->actions())
            drawn += !entry->isSeparator() && entry->isVisible() && !menu->actionGeometry(entry).isEmpty();
        EXPECT_GE(drawn, 5);
        // The entries' strip is not one flat colour: their texts are drawn.
        EXPECT_GT(Colours(open, QRect(window->mapFromGlobal(menu->pos()), menu->size())), 2u);
        if (title->text() == "View") {
            // The Rotation submenu, opened from the keyboard: flips, then the four turns.
            menu->setActiveAction(window->GetUi().rotationMenu->menuAction());
            QTest::keyClick(menu, Qt::Key_Right);
            ASSERT_TRUE(RunLoopUntil([] { return QApplication::activePopupWidget() != nullptr &&
                                                 qobject_cast<QMenu*>(QApplication::activePopupWidget())->title() ==
                                                     "Rotation"; },
                                     5000));
            GrabWithPopups("window_menu_view_rotation.png");
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        }
        while (QWidget* popup = QApplication::activePopupWidget())
            QTest::keyClick(popup, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    // One wheel notch up on the face's centre: 105 %, the pixel under the cursor kept.
    const QPoint cursor = view->MapFromImagePixel(QPoint(160, 120));
    const QPoint pixel = view->ImagePixelAt(cursor);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(cursor), QPointF(view->viewport()->mapToGlobal(cursor)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &event);
    };
    wheel(120);
    EXPECT_EQ(view->ImagePixelAt(cursor), pixel);
    const QImage zoomed = Grab("window_wheel_up.png");
    const QRect bigger = RedExtent(zoomed, InWindow(cursor));
    EXPECT_NEAR(bigger.width(), 134, 1);
    EXPECT_NEAR(bigger.height(), 134, 1);
    wheel(-120);
    wheel(-120);
    EXPECT_FLOAT_EQ(view->GetZoom(), 0.95f);
    EXPECT_EQ(view->ImagePixelAt(cursor), pixel);
    Grab("window_wheel_down.png");

    // An Alt+left drag of (40, 20) moves the face by exactly that.
    view->ResetView();
    const QImage reset = Grab("window_reset.png");
    const QRect home = RedExtent(reset, faceCentre);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::AltModifier, cursor);
    QTest::mouseMove(view->viewport(), cursor + QPoint(20, 10));
    {
        QMouseEvent move(QEvent::MouseMove, cursor + QPoint(40, 20), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::AltModifier, cursor + QPoint(40, 20));
    const QImage panned = Grab("window_pan.png");
    EXPECT_EQ(RedExtent(panned, faceCentre + QPoint(40, 20)), home.translated(40, 20));

    // Key F, with the menus closed, frames the picture through the window's shortcut: it fills
    // the view's limiting side (the height).
    QApplication::setActiveWindow(window->window());
    view->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), view);
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    const float beforeKey = view->GetZoom();
    QTest::keyClick(view, Qt::Key_F);
    EXPECT_NE(view->GetZoom(), beforeKey);
    const QImage framed = Grab("window_frame_all.png");
    EXPECT_NEAR(view->DisplayedImageRect().height(), view->viewport()->height(), 1);
    // Its top edge lies the home position's offset below the view's.
    const QPoint framedTop = view->MapFromImagePixel(QPoint(0, 0));
    EXPECT_NEAR(framedTop.y(), view->HomePosition().y(), 1);
    EXPECT_TRUE(Red(framed.pixelColor(InWindow(view->MapFromImagePixel(QPoint(160, 120))))));

    // A region drawn with Shift over image pixels (100, 60) to (200, 160).
    view->ResetView();
    view->SetRegionMode(true);
    EXPECT_TRUE(window->IsRegionEnabled());
    const QPoint from = view->MapFromImagePixel(QPoint(100, 60));
    const QPoint to = view->MapFromImagePixel(QPoint(200, 160));
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, from);
    for (int i = 1; i <= 4; ++i) {
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * i / 4, Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        QApplication::sendEvent(view->viewport(), &move);
    }
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, to);
    int32_t l = 0, r = 0, t = 0, b = 0;
    window->GetRegion(l, r, t, b);
    EXPECT_EQ(std::vector<int>({l, r, t, b}), std::vector<int>({100, 200, 60, 160}));
    WaitForView();
    const QImage region = Grab("window_region.png");
    // The outline along the four sides, away from the pivots.
    for (const QPoint p : {QPoint(125, 60), QPoint(175, 160), QPoint(100, 85), QPoint(200, 135)})
        EXPECT_TRUE(White(At(region, p))) << p.x() << "," << p.y();
    // Eight pivot squares: corners and side centres, filled white 4 units off their centre.
    int pivots = 0;
    for (const QPoint p : {QPoint(100, 60), QPoint(200, 60), QPoint(100, 160), QPoint(200, 160), QPoint(100, 110),
                           QPoint(200, 110), QPoint(150, 60), QPoint(150, 160)})
        pivots += White(At(region, p + QPoint(3, 3))) && White(At(region, p + QPoint(-3, -3)));
    EXPECT_EQ(pivots, 8);
    // Inside the outline the face is still red.
    EXPECT_TRUE(Red(At(region, QPoint(150, 110))));

    // "Depth" from the AOV combo by keys: its distances in greys over the frame's hits, the
    // nearer face below the white of the misses around it.
    view->SetRegionMode(false);
    QComboBox* aovs = window->GetUi().aovCombo;
    ASSERT_EQ(aovs->itemText(1), "Depth");
    aovs->setFocus();
    QTest::keyClick(aovs, Qt::Key_Down);
    EXPECT_EQ(aovs->currentText(), "Depth");
    WaitForView();
    const QImage depth = Grab("window_depth.png");
    for (const QPoint p : {QPoint(20, 20), QPoint(300, 220)})
        EXPECT_TRUE(White(At(depth, p))) << p.x() << "," << p.y();
    const QColor nearer = At(depth, QPoint(160, 120));
    EXPECT_FALSE(White(nearer)) << nearer.name().toStdString();
    EXPECT_TRUE(nearer.red() == nearer.green() && nearer.green() == nearer.blue()) << nearer.name().toStdString();
    // The face lies at one distance: one even grey, not its float noise stretched to black..white.
    const QRect depthFace(InWindow(view->MapFromImagePixel(QPoint(110, 70))),
                          InWindow(view->MapFromImagePixel(QPoint(210, 170))));
    EXPECT_EQ(Colours(depth, depthFace), 1u);

    // The settings panel beside the view, for the picture (its toggle's work comes with the view
    // controls): 300 wide at the window's right, the view narrowed by as much.
    QWidget* panel = window->GetUi().settingsPanel;
    panel->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->width(), 300);
    EXPECT_GE(panel->mapTo(window, QPoint(0, 0)).x(), view->mapTo(window, QPoint(view->width(), 0)).x());
    Grab("window_settings_panel.png");
}

} // namespace
