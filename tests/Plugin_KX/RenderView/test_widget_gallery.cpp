// The widget library's done check: a settings group "Gallery" at UI scale 1 in a 300-pixel panel
// with a float slider, a check box, a combo box, a five-swatch colour picker and a curve editor,
// driven with the mouse and checked in its grab (written to $LW_SCREENSHOT_DIR/widget_gallery.png
// when that is set).
#include "WidgetBench.h"

#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWValueWidgets.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Compares the three colour channels one by one with an inclusive tolerance and ignores alpha.
// Blended or interpolated pixels are checked through it; flat fills are compared exactly instead.
bool Near(const QColor& c, int r, int g, int b, int tolerance)
{
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}

std::string Name(const QColor& c)
{
    return c.name().toStdString();
}

TEST(WidgetGallery, DrivenAndGrabbed)
{
    WidgetBench bench(1.0f, 300);
    std::vector<int> sliderNotes;
    auto* exposure = new LWSliderF(bench.group, "Exposure", "exposure", -4, 4, -4, 4, 0, 2, {}, &bench.window,
                                   [&](int kind) { sliderNotes.push_back(kind); });
    auto* box = new LWCheckBox(bench.group, "Show region", "showRegion", false, {}, &bench.window, {});
    auto* combo = new LWComboBox(bench.group, "Mode", "mode", 0, {}, {}, false);
    combo->addItem("Linear", "0");
    combo->addItem("OCIO", "1");
    LWVector3 clipboard;
    // One slot per swatch: the picker's callback writes to the slot of the index it reports, so a
    // drag on swatch 2 must show up in targetColors[2].
    LWVector3 targetColors[5];
    std::vector<int> pickerNotes;
    auto* picker = new LWColorPicker(
        bench.group, "Tint", "tint", Qt::white, &clipboard, 1.0f, 5, nullptr,
        [&](int index, const LWVector3& c, int) { targetColors[index] = c; }, {}, nullptr, QIcon(), &bench.window,
        [&](int kind) { pickerNotes.push_back(kind); });
    LWArray<LWVector2> reported;
    auto* curve = new LWCurveWidget(bench.group, "curve", nullptr,
                                    [&](const LWArray<LWVector2>& points, int32_t, bool) { reported = points; });
    bench.Show();
    bench.panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bench.panel));

    // Swatch 2 opens the editor; a drag in the square from its top-left corner to its centre.
    QSignalSpy toggled(picker, &LWColorPicker::colorButtonToggled);
    QTest::mouseClick(picker->Button(2), Qt::LeftButton);
    // Fatal on failure, because the editor fetched below is only of use once the click has opened
    // it.
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    // Lets queued layout and show events run, so that the editor has its final geometry before
    // positions are mapped into it.
    QCoreApplication::processEvents();
    LWColorDisplayWidget* editor = picker->Editor();
    ColorWheelItem* wheel = editor->Item();
    // Takes the wheel item's own coordinates through the scene to the viewport, so the numbers
    // below hold wherever the editor places the item.
    auto editorAt = [&](int x, int y) { return editor->mapFromScene(wheel->mapToScene(QPointF(x, y))); };
    // Drops whatever opening the editor reported, so that front and back below belong to the drag
    // alone.
    pickerNotes.clear();
    Drag(editor->viewport(), editorAt(40, 40), editorAt(90, 90));
    ASSERT_FALSE(pickerNotes.empty());
    EXPECT_EQ(pickerNotes.front(), 1);
    EXPECT_EQ(pickerNotes.back(), 2);
    const LWVector3& picked = targetColors[2];
    // In the square saturation grows to the right and value falls downwards. It starts at 40 and
    // is 100 pixels wide, so (90, 90) is saturation 0.5 and value 0.5: with a red hue, red is 0.5
    // * 255 = 128 and the other two 0.5 * 0.5 * 255 = 64.
    EXPECT_TRUE(Near(QColor::fromRgbF(picked.x, picked.y, picked.z), 128, 64, 64, 2))
        << picked.x << " " << picked.y << " " << picked.z;

    // A point on the diagonal at the plot's centre, dragged up 46 pixels.
    auto plotAt = [&](double x, double y) { return curve->mapFromScene(QPointF(x, y)); };
    QWidget* plot = curve->viewport();
    SendMouse(plot, QEvent::MouseButtonPress, plotAt(115, 115), Qt::LeftButton, Qt::LeftButton);
    SendMouse(plot, QEvent::MouseButtonRelease, plotAt(115, 115), Qt::LeftButton, Qt::NoButton);
    // A press and release without movement adds a point, which the drag then needs as its handle.
    ASSERT_EQ(curve->PointCount(3), 3);
    Drag(plot, plotAt(115, 115), plotAt(115, 69));
    QPointF point;
    curve->GetPoint(point, 1, 3);
    EXPECT_NEAR(point.x(), 0.5, 1e-6);
    // The plot's unit range spans 230 pixels with y pointing up: 115 is 0.5, and 46 / 230 = 0.2
    // more gives 0.7.
    EXPECT_NEAR(point.y(), 0.7, 1e-6);
    // The callback overwrites the list on each report, so this is the last one and must agree with
    // the widget's own point.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_NEAR(reported[1].x, 0.5f, 1e-6f);
    EXPECT_NEAR(reported[1].y, 0.7f, 1e-6f);

    // A click at the slider's right end; a wheel turn while the check box has the focus.
    QTest::mouseClick(exposure, Qt::LeftButton, Qt::NoModifier, QPoint(exposure->width(), exposure->height() / 2));
    // The click lies at x = width(), one past the last pixel column, so the value has to end on
    // the maximum.
    EXPECT_EQ(exposure->EditField()->text(), "4.00");
    EXPECT_EQ(sliderNotes, (std::vector<int>{1, 0, 2}));
    box->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(box->hasFocus());
    // One notch downwards would lower the value if the slider took it; without the focus it must
    // stay at 4.00.
    SendWheel(exposure, QPoint(exposure->width() / 2, exposure->height() / 2), -120);
    EXPECT_EQ(exposure->EditField()->text(), "4.00");

    QCoreApplication::processEvents();
    const QImage grab = bench.panel.grab().toImage();
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
        // QImage::save does not create directories, so the path is made first.
        QDir().mkpath(dir);
        EXPECT_TRUE(grab.save(QDir(dir).filePath("widget_gallery.png")));
    }
    // Maps a widget's point to the panel, whose grab is read; this needs one image pixel per
    // widget unit.
    auto pixel = [&](QWidget* widget, const QPoint& p) { return grab.pixelColor(widget->mapTo(&bench.panel, p)); };

    LWColorButton* swatch = picker->Button(2);
    const QColor swatchCentre = pixel(swatch, swatch->rect().center());
    EXPECT_TRUE(Near(swatchCentre, 128, 64, 64, 2)) << Name(swatchCentre);
    QWidget* ev = editor->viewport();
    EXPECT_EQ(pixel(ev, editorAt(222, 8)), QColor(71, 71, 71)) << "the editor's background";
    // Hue runs round the centre (90, 90), so the point opposite red, at 180 degrees, is cyan. The
    // tolerance is wider because the hue changes from pixel to pixel.
    const QColor nine = pixel(ev, editorAt(10, 90));
    EXPECT_TRUE(Near(nine, 0, 255, 255, 8)) << "cyan on the ring at 9 o'clock: " << Name(nine);
    // The square is the 255-step image scaled without smoothing: its corner holds step 1.
    const QColor corner = pixel(ev, editorAt(40, 40));
    EXPECT_TRUE(Near(corner, 255, 255, 255, 2)) << "the square's top-left pixel: " << Name(corner);
    // The bottom row has value 0, which is black at any saturation; the first bad pixel ends the
    // test instead of reporting up to 100.
    for (int x = 40; x < 140; ++x) {
        const QColor c = pixel(ev, editorAt(x, 139));
        ASSERT_TRUE(Near(c, 0, 0, 0, 3)) << "the square's bottom row at " << x << ": " << Name(c);
    }

    const QColor onCurve = pixel(plot, plotAt(115, 69));
    EXPECT_GE(std::min({onCurve.red(), onCurve.green(), onCurve.blue()}), 200) << Name(onCurve);
    // The curve has moved up with its point, so no bright line may remain in the 7 x 7 pixels
    // round the old place. The limit of 120 leaves room above the plot's fill of 81.
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const QColor c = pixel(plot, plotAt(115 + dx, 115 + dy));
            EXPECT_LE(std::max({c.red(), c.green(), c.blue()}), 120)
                << "near the plot's centre at " << dx << ", " << dy << ": " << Name(c);
        }
    EXPECT_EQ(pixel(plot, plotAt(11, 11)), QColor(81, 81, 81)) << "the plot between grid lines";
    EXPECT_EQ(pixel(plot, plotAt(34, 57)), QColor(81, 81, 81)) << "the plot between grid lines";
}

} // namespace
