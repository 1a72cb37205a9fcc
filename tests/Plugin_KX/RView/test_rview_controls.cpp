// The RenderView window's controls in the host, driven by QTest on the cube example: the tool
// bar's Render button and the poll's Render state, the settings panel's Color Controls exposure,
// the channel menu's Green, "Fit Window" and the status button with a worker thread's error,
// each step checked in a grab of the window (written to $LW_SCREENSHOT_DIR when set).
#include "RViewFixture.h"

#include "RView/RView.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"

#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwscene.h>
#include <lw/lwtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

class WindowControls : public RViewFixture {
protected:
    void SetUp() override
    {
        RViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Loaded before the window opens: the dialog keeps the document it opened on.
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(
            (std::filesystem::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/cube.kxd").string(), error))
            << error;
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
    QPoint InWindow(const QPoint& viewPoint) const { return view->viewport()->mapTo(window, viewPoint); }
    void WaitForView()
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(RunLoopUntil([this] { return !view->IsUpdatePending(); }, 10000));
        QCoreApplication::processEvents();
    }
    // The Beauty's pixel at the image centre through the core's display with that camera.
    QColor CoreDisplay(const LWCamera* camera, const QPoint& pixel)
    {
        Framebuffer& frame = window->GetFramebuffer();
        const int64_t beauty = window->FindAovIndexByName("Beauty");
        EXPECT_GE(beauty, 0);
        RenderViewBuffer* buffer = frame.liveBuffers.Find(beauty);
        EXPECT_NE(buffer, nullptr);
        if (!buffer)
            return QColor();
        LWVector4 value{};
        {
            std::lock_guard<std::mutex> lock(buffer->mutex);
            value = buffer->pixels[size_t(pixel.y()) * size_t(buffer->width) + size_t(pixel.x())];
        }
        uint32_t out = 0;
        RenderViewPostEffect::GPURender(&out, 1, 1, &value, 1, 1, camera, view->GetPostEffectScale(),
                                        window->GetOcioLut(), nullptr, nullptr, 0, 0, nullptr);
        return QColor::fromRgb(out);
    }
    static bool Near(const QColor& a, const QColor& b, int tolerance)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
    static std::string Name(const QColor& c) { return c.name().toStdString(); }

    RenderView* window = nullptr;
    NewLWFrameBuffer* view = nullptr;
};

TEST_F(WindowControls, RenderExposureChannelScaleAndStatusDrivenByTheirControls)
{
    ASSERT_EQ(window->size(), QSize(1000, 700));
    const RenderViewUi& rv = window->GetUi();

    // Render from the tool bar's button; the poll checks it while the render runs.
    LWTest_SetRenderBucketDelayMs(100);
    QWidget* renderButton = rv.toolBar->widgetForAction(rv.render);
    ASSERT_NE(renderButton, nullptr);
    ASSERT_TRUE(rv.render->isVisible());
    QTest::mouseClick(renderButton, Qt::LeftButton);
    ASSERT_TRUE(RunLoopUntil([] { return IsRenderViewRenderRunning(); }, 60000));
    QElapsedTimer ticks;
    ticks.start();
    ASSERT_TRUE(RunLoopUntil([&] { return rv.render->isChecked(); }, 1000));
    EXPECT_LE(ticks.elapsed(), 60) << "more than two poll ticks";
    ASSERT_TRUE(RunLoopUntil([] { return !IsRenderViewRenderRunning(); }, 120000)) << host().ConsoleText();
    LWTest_SetRenderBucketDelayMs(0);
    ASSERT_TRUE(RunLoopUntil([&] { return !rv.render->isChecked(); }, 1000));
    WaitForView();

    const Framebuffer& frame = window->GetFramebuffer();
    const QPoint centrePixel(frame.renderWidth / 2, frame.renderHeight / 2);
    const QPoint centre = InWindow(view->MapFromImagePixel(centrePixel));
    const QImage rendered = Grab("controls_rendered.png");
    const QColor shown = rendered.pixelColor(centre);
    const QColor expected = CoreDisplay(view->GetCamera(0), centrePixel);
    EXPECT_TRUE(Near(shown, expected, 2)) << Name(shown) << " vs " << Name(expected);
    EXPECT_GT(shown.red(), shown.green() + 40) << Name(shown);

    // Key O: the settings panel, 300 pixels at the right.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_O);
    QCoreApplication::processEvents();
    ASSERT_TRUE(rv.settingsPanel->isVisible());
    EXPECT_EQ(rv.settingsPanel->width(), 300);
    const QRect panel(rv.settingsPanel->mapTo(window, QPoint(0, 0)), rv.settingsPanel->size());
    EXPECT_GE(panel.right(), window->width() - 12);

    // Color Controls on, exposure 1: the core's display of the Beauty at exposure 1.
    LWCamera* exposed = LW_Camera_New();
    const LWCamera* live = view->GetCamera(0);
    exposed->GetPhysicalCameraParams() = live->GetPhysicalCameraParams();
    exposed->GetBloomParams() = live->GetBloomParams();
    exposed->GetStreakParams() = live->GetStreakParams();
    exposed->GetFlareParams() = live->GetFlareParams();
    exposed->GetLUTParams() = live->GetLUTParams();
    exposed->GetColorManagementParams() = live->GetColorManagementParams();
    exposed->GetTintaLooksParams() = live->GetTintaLooksParams();
    exposed->GetColorControlParams() = live->GetColorControlParams();
    exposed->GetColorControlParams().SetEnabled(true);
    exposed->GetColorControlParams().SetExposure(1.0f);
    const QColor exposedExpected = CoreDisplay(exposed, centrePixel);

    const RenderViewSettingsPanel& settings = rv.settings;
    QCheckBox* enable = settings.colorControls->Header()->EnableBox();
    ASSERT_NE(enable, nullptr);
    ASSERT_FALSE(enable->isChecked());
    // The group unfolds to show its fields.
    if (!settings.colorControls->ContentWidget()->isVisible())
        QTest::mouseClick(settings.colorControls->Header()->ArrowButton(), Qt::LeftButton);
    QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(enable->width() / 2, enable->height() / 2));
    ASSERT_TRUE(enable->isChecked());
    QLineEdit* field = settings.exposure->EditField();
    ASSERT_TRUE(field->isVisible());
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "1");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FLOAT_EQ(settings.exposure->Value(), 1.0f);
    WaitForView();
    const QImage brighter = Grab("controls_exposure.png");
    const QColor shownExposed = brighter.pixelColor(InWindow(view->MapFromImagePixel(centrePixel)));
    EXPECT_TRUE(Near(shownExposed, exposedExpected, 2)) << Name(shownExposed) << " vs " << Name(exposedExpected);
    // Red is saturated already; the other channels rise.
    EXPECT_GT(shownExposed.green() + shownExposed.blue(), shown.green() + shown.blue());
    LW_Camera_Delete(exposed);

    // "Green" from the channel button's menu: the face grey at the display's green level.
    auto* channelButton = qobject_cast<QToolButton*>(rv.channelButton->defaultWidget());
    ASSERT_NE(channelButton, nullptr);
    QMenu* channels = channelButton->menu();
    QAction* green = nullptr;
    for (QAction* a : channels->actions())
        if (a->text() == "Green")
            green = a;
    ASSERT_NE(green, nullptr);
    channels->popup(channelButton->mapToGlobal(QPoint(0, channelButton->height())));
    ASSERT_TRUE(RunLoopUntil([&] { return channels->isVisible(); }, 5000));
    QTest::mouseClick(channels, Qt::LeftButton, {}, channels->actionGeometry(green).center());
    EXPECT_EQ(window->channelFilter(), RenderView::ChannelGreen);
    EXPECT_EQ(channelButton->text(), "Green");
    WaitForView();
    const QImage greenGrab = Grab("controls_green.png");
    const QColor grey = greenGrab.pixelColor(InWindow(view->MapFromImagePixel(centrePixel)));
    EXPECT_LE(std::abs(grey.red() - grey.green()), 1) << Name(grey);
    EXPECT_LE(std::abs(grey.blue() - grey.green()), 1) << Name(grey);
    EXPECT_LE(std::abs(grey.green() - shownExposed.green()), 1) << Name(grey) << " vs " << Name(shownExposed);

    // "Fit Window": the picture fills the view's limiting side, the zoom box at 100.
    QComboBox* scale = rv.scaleModeCombo;
    ASSERT_EQ(scale->currentText(), "Original Size");
    scale->setFocus();
    QTest::keyClick(scale, Qt::Key_Down);
    QTest::keyClick(scale, Qt::Key_Down);
    ASSERT_EQ(scale->currentText(), "Fit Window");
    EXPECT_EQ(window->scaleMode(), RenderView::ScaleFitWindow);
    WaitForView();
    const QImage fitted = Grab("controls_fit_window.png");
    const QRect image = view->DisplayedImageRect();
    const QSize room = view->viewport()->size();
    const bool widthLimits = double(room.width()) / frame.renderWidth <= double(room.height()) / frame.renderHeight;
    if (widthLimits)
        EXPECT_LE(std::abs(image.width() - room.width()), 1) << image.width() << " in " << room.width();
    else
        EXPECT_LE(std::abs(image.height() - room.height()), 1) << image.height() << " in " << room.height();
    EXPECT_NEAR(double(image.width()) / image.height(), double(frame.renderWidth) / frame.renderHeight,
                2.0 / std::min(image.width(), image.height()));
    EXPECT_DOUBLE_EQ(rv.zoomSpin->value(), 100.0);

    // A worker thread's error reaches the status button through the poll, tags removed (how soon
    // is the poll's 20 ms timer; no wall-clock bound here, a loaded machine stretches it).
    std::thread([] { LW_Log(LW_LOG_ERROR, "<b>Disk full</b>"); }).join();
    ASSERT_TRUE(RunLoopUntil([&] { return rv.statusButton->text() == "Disk full"; }, 5000))
        << rv.statusButton->text().toStdString();
    const QImage errorIcon = window->GetIcon(35).pixmap(16).toImage();
    EXPECT_EQ(rv.statusButton->icon().pixmap(16).toImage(), errorIcon);
    Grab("controls_status_error.png");
    std::thread([] { LW_Log(LW_LOG_WARNING, "Slow disk"); }).join();
    QTest::qWait(100);
    EXPECT_EQ(rv.statusButton->text(), "Disk full");
    EXPECT_EQ(rv.statusButton->icon().pixmap(16).toImage(), errorIcon);
    QTest::mouseClick(rv.statusButton, Qt::RightButton, {}, QPoint(5, rv.statusButton->height() / 2));
    QTest::qWait(60);
    EXPECT_TRUE(rv.statusButton->text().isEmpty());
    EXPECT_TRUE(rv.statusButton->icon().isNull());
    Grab("controls_status_cleared.png");
}

} // namespace

namespace {

// The share of a region's pixels that are black: the style's own box behind a menu arrow.
double BlackShare(const QImage& image, const QRect& region)
{
    const QRect r = region.intersected(image.rect());
    int black = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            black += c.red() < 8 && c.green() < 8 && c.blue() < 8;
        }
    return r.isEmpty() ? 0.0 : double(black) / double(r.width() * r.height());
}

// The share of a region's pixels that are bright: what stands out on the dark bar.
double BrightShare(const QImage& image, const QRect& region)
{
    const QRect r = region.intersected(image.rect());
    int bright = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            bright += qGray(image.pixel(x, y)) > 150;
    return r.isEmpty() ? 0.0 : double(bright) / double(r.width() * r.height());
}

} // namespace

// The tool bar at a narrow and a wide window: every shown entry lies inside the bar or, when the
// bar is too short for all, the bar's overflow button is there to reach the rest; the menu
// buttons' arrows sit in the bar's own colours, no higher than the bar.
TEST_F(WindowControls, TheToolBarFitsOrOverflowsAtTwoWidths)
{
    RVToolBar* bar = window->GetUi().toolBar;
    for (int width : {800, 1280}) {
        SCOPED_TRACE(width);
        ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, width, 700));
        ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
        QCoreApplication::processEvents();
        const QImage image = Grab(width == 800 ? "toolbar_800.png" : "toolbar_1280.png");
        EXPECT_LE(window->width(), width);
        int cutOff = 0;
        for (QAction* a : bar->actions()) {
            if (!a->isVisible() || a->isSeparator())
                continue;
            QWidget* w = bar->widgetForAction(a);
            if (!w || !w->isVisible() || !bar->rect().contains(w->geometry()))
                ++cutOff;
        }
        auto* more = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
        if (cutOff > 0) {
            ASSERT_NE(more, nullptr);
            EXPECT_TRUE(more->isVisible()) << cutOff << " entries out of reach";
            // Its arrows show on the dark bar.
            const QRect moreRect(more->mapTo(window, QPoint(0, 0)), more->size());
            EXPECT_GT(BrightShare(image, moreRect), 0.02);
        }
        for (QAction* a : {static_cast<QAction*>(window->GetUi().channelButton),
                           static_cast<QAction*>(window->GetUi().vizModeButton)}) {
            auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
            if (!button || !button->isVisible())
                continue;
            EXPECT_LE(button->height(), bar->height());
            const QRect arrow(button->mapTo(window, QPoint(button->width() - 12, 0)), QSize(12, button->height()));
            EXPECT_LT(BlackShare(image, arrow), 0.2) << button->text().toStdString();
        }
        // The zoom field is a dark field like the others, with its whole text inside it.
        QDoubleSpinBox* zoom = window->GetUi().zoomSpin;
        if (zoom->isVisible()) {
            const QRect field(zoom->mapTo(window, QPoint(0, 0)), zoom->size());
            EXPECT_LT(BrightShare(image, field), 0.2);
            auto* edit = zoom->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            for (const char* text : {"100 %", "500 %"}) {
                const int needed = edit->fontMetrics().horizontalAdvance(QString(text)) + 4 +
                                   edit->textMargins().left() + edit->textMargins().right();
                EXPECT_GE(edit->width(), needed) << text;
            }
        }
    }
}
