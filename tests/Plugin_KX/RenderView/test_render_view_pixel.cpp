// The "Pixel" tab's readout, the image view's pointer reports, saving images, the clipboard copy
// and the backplate.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorOverlay.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewFileOptions.h"
#include "RenderView/RenderViewPixelReadout.h"

#include <OpenImageIO/imageio.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The tests rely on how the readout treats the pixel type: 1 is shown as four values, 3 as three
// and 5 as a single scalar. Fields not set here keep their defaults.
RenderViewAOV Aov(const std::string& name, int32_t pixelType, bool hidden = false)
{
    RenderViewAOV aov;
    aov.name = name;
    aov.pixelType = pixelType;
    aov.hidden = hidden;
    return aov;
}

// Every pixel (x / w, y / h, index, 1) so that a read names its place.
void Ramp(RenderViewBuffer& b, float index)
{
    // The pixels are written under the buffer's own mutex, as the tests do wherever they fill a
    // buffer. In a 32 by 16 frame pixel (8, 2) becomes (0.25, 0.125, index, 1). Division by 32 is
    // exact in binary, which lets some tests compare floats for equality.
    std::lock_guard<std::mutex> lock(b.mutex);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            b.pixels[size_t(y) * size_t(b.width) + size_t(x)] = {float(x) / float(b.width),
                                                                  float(y) / float(b.height), index, 1.0f};
}

// Starts frames with known contents and reads the labels of the readout. The window needs no host
// or renderer here, because the buffers are filled by hand.
class PixelWindow : public ::testing::Test {
protected:
    void Begin(const std::vector<RenderViewAOV>& aovs, int w = 32, int h = 16)
    {
        window.BeginFrame(aovs, w, h, 16, true, false, 1.0f);
        // The ramp goes in after BeginFrame, which sets up the live buffers for the given AOVs.
        // The index counts hidden AOVs too, as they also have a buffer.
        for (size_t i = 0; i < window.GetFramebuffer().liveBuffers.size(); ++i)
            Ramp(window.GetFramebuffer().liveBuffers[i], float(i));
    }
    void ShowPixelTab()
    {
        // The pointer handlers act only while the tab is visible, so the window, the panel and the
        // tab all have to be shown. Running the events lets the pending show and layout work
        // finish before a test sends pointer positions.
        window.show();
        window.showSettingsPanel(true);
        window.GetUi().settingsPanel->setCurrentWidget(window.GetUi().pixelScroll);
        QApplication::processEvents();
    }
    // List 0 is the live readout and list 1 the stored one. The row is not checked, so a test must
    // have begun a frame with enough AOVs.
    QString Raw(int list, size_t row) { return window.GetPixelReadout().Rows(list)[row].raw->text(); }
    QString Display(int list, size_t row) { return window.GetPixelReadout().Rows(list)[row].display->text(); }
    RenderView window;
};

} // namespace

// Calls the readout directly, without pointer events, so text, swatch and the handling of points
// outside the image are tested apart from the mouse logic.
TEST_F(PixelWindow, RowsShowRawDisplayedAndSwatch)
{
    Begin({Aov("Beauty", 1), Aov("Z", 5)});
    PixelReadoutPanel& p = window.GetPixelReadout();
    ASSERT_EQ(p.liveRows.size(), 2u);
    ASSERT_EQ(p.storedRows.size(), 2u);
    EXPECT_EQ(p.liveRows[1].group->title(), QString("Z"));

    window.ShowPixelValues(1, {2.0f, 0.5f, -1.0f, 1.0f}, {2.0f, 0.5f, -1.0f, 1.0f}, 0, PixelReadoutPanel::kLive);
    EXPECT_EQ(Raw(0, 0), QString("RGBA: 2.00000, 0.50000, -1.00000, 1.00000"));
    // The text keeps the raw values while the swatch clamps them: 2.0 becomes ff, 0.5 * 255 =
    // 127.5 rounds to 128, which is 80 in hex, and -1 becomes 00.
    EXPECT_TRUE(p.liveRows[0].swatch->styleSheet().endsWith("#ff8000")) << p.liveRows[0].swatch->styleSheet().toStdString();
    // A scalar shows the first component only; the nines would appear in the text if the others
    // were read. Raw and displayed values differ so that a mix-up of the two labels is noticed.
    window.ShowPixelValues(5, {0.25f, 9, 9, 9}, {0.5f, 9, 9, 9}, 1, PixelReadoutPanel::kLive);
    EXPECT_EQ(Raw(0, 1), QString("Scalar: 0.25000"));
    EXPECT_EQ(Display(0, 1), QString("Display: 0.50000"));
    // Type 3 drops the fourth value, and the stored list is written independently of the live one.
    window.ShowPixelValues(3, {1, 2, 3, 4}, {1, 2, 3, 4}, 0, PixelReadoutPanel::kStored);
    EXPECT_EQ(Raw(1, 0), QString("RGB: 1.00000, 2.00000, 3.00000"));
    // A row past the list is ignored.
    window.ShowPixelValues(1, {}, {}, 5, PixelReadoutPanel::kLive);

    // This refers into the frame's buffer list, so it is used only up to the next BeginFrame.
    RenderViewBuffer& z = window.GetFramebuffer().liveBuffers[1];
    // Column 32 is one past the last, 31. The row is set to zero instead of keeping its earlier
    // 0.25, so no old value stands beside a point outside the image.
    window.ShowPixelAt(QPoint(32, 0), z, 1, PixelReadoutPanel::kLive);
    EXPECT_EQ(Raw(0, 1), QString("Scalar: 0.00000"));
    EXPECT_TRUE(p.liveRows[1].swatch->styleSheet().endsWith("#000000"));
    // The last column and row are inside.
    window.ShowPixelAt(QPoint(31, 15), z, 1, PixelReadoutPanel::kLive);
    EXPECT_EQ(Raw(0, 1), QString::asprintf("Scalar: %0.5f", 31.0 / 32.0));
    // Partly outside: the average of the inside, columns 30 and 31 of row 0.
    window.ShowRegionAverage(QPoint(30, -4), QPoint(40, 1), z, 1, PixelReadoutPanel::kLive);
    EXPECT_EQ(Raw(0, 1), QString::asprintf("Scalar: %0.5f", (30.0 + 31.0) / 2.0 / 32.0));
    // Nothing inside: zeros, no division by zero.
    window.ShowRegionAverage(QPoint(40, 0), QPoint(50, 4), z, 1, PixelReadoutPanel::kLive);
    EXPECT_EQ(Raw(0, 1), QString("Scalar: 0.00000"));

    // An empty list leaves both groups with their position labels only.
    window.BeginFrame({}, 32, 16, 16, true, false, 1.0f);
    EXPECT_TRUE(p.liveRows.empty());
    EXPECT_EQ(p.liveGroupLayout->count(), 1);
    EXPECT_EQ(p.storedGroupLayout->count(), 1);
}

// Follows the pointer from a hidden tab through hovering, a click and a drag. A move updates the
// live list; a release fills the stored list and places the hotbox in the view.
TEST_F(PixelWindow, PointerReportsWhileThePixelTabIsShown)
{
    Begin({Aov("Beauty", 1), Aov("Z", 5)});
    PixelReadoutPanel& p = window.GetPixelReadout();
    // Hidden tab: only the cursor is reset.
    p.livePosition->setText("unchanged");
    window.OnMouseMove(QPoint(3, 4), false);
    window.OnMousePress(QPoint(3, 4));
    EXPECT_EQ(p.livePosition->text(), QString("unchanged"));
    EXPECT_EQ(window.GetPressPoint(), QPoint());
    // Qt clears WA_SetCursor when a widget's own cursor is unset, so this tells a reset cursor
    // from one that was set to some shape.
    EXPECT_FALSE(window.GetUi().view->viewport()->testAttribute(Qt::WA_SetCursor));

    ShowPixelTab();
    window.OnMouseMove(QPoint(32, 0), false);
    EXPECT_EQ(p.livePosition->text(), QString("X,Y: --, --"));
    EXPECT_EQ(Raw(0, 1), QString("Scalar: 0.00000"));
    EXPECT_EQ(window.GetUi().view->viewport()->cursor().shape(), Qt::CrossCursor);
    window.OnMouseMove(QPoint(8, 2), false);
    EXPECT_EQ(p.livePosition->text(), QString("X,Y: 8, 2"));
    EXPECT_EQ(Raw(0, 1), QString("Scalar: 0.25000"));

    // Press and release at one point: a pixel.
    window.OnMousePress(QPoint(5, 6));
    // The overlay exists only between press and release; a release that left it behind would fail
    // below.
    EXPECT_NE(window.GetColorOverlay(), nullptr);
    window.OnMouseRelease(QPoint(5, 6));
    EXPECT_EQ(window.GetColorOverlay(), nullptr);
    NewLWFrameBuffer* view = window.GetUi().view;
    EXPECT_TRUE(view->GetHotboxEnabled());
    EXPECT_FALSE(view->GetHotboxTwoPoint());
    EXPECT_EQ(p.storedPosition->text(), QString("X,Y: 5, 6"));
    EXPECT_EQ(Raw(1, 1), QString::asprintf("Scalar: %0.5f", 5.0 / 32.0));

    // Any movement: a rectangle; at any zoom the corners are image pixels.
    view->SetZoom(2.0f);
    // Row 20 is below the 16-row image and is clamped to 15. The drag runs up and to the left, yet
    // the label gives the smaller corner first: (20, 20) to (10, 10) becomes (10, 10) and (20,
    // 15).
    window.OnMousePress(QPoint(20, 20));
    window.OnMouseMove(QPoint(10, 10), true);
    EXPECT_EQ(p.livePosition->text(), QString("X,Y: 10, 10, X,Y: 20, 15"));
    window.OnMouseRelease(QPoint(10, 10));
    EXPECT_TRUE(view->GetHotboxTwoPoint());
    EXPECT_EQ(p.storedPosition->text(), QString("X,Y: 10, 10, X,Y: 20, 15"));
    EXPECT_EQ(view->GetHotboxPixel(), QPoint(10, 10));
    EXPECT_EQ(view->GetHotboxSecondPixel(), QPoint(20, 15));
    // Columns 10..20 of the scalar ramp.
    EXPECT_EQ(Raw(1, 1), QString::asprintf("Scalar: %0.5f", 15.0 / 32.0));

    // A release outside the image without a move stores nothing.
    window.OnMousePress(QPoint(-1, 3));
    window.OnMouseRelease(QPoint(-1, 3));
    EXPECT_EQ(p.storedPosition->text(), QString("X,Y: 10, 10, X,Y: 20, 15"));
}

// The copy has to translate the combo's row into a buffer index, because hidden AOVs are in the
// buffer list but not in the combo.
TEST_F(PixelWindow, ClipboardCopiesTheComboBuffer)
{
    const struct {
        float in;
        int out;
    } bytes[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 128}, {1.0f, 255}, {0.0f, 0}};
    for (const auto& b : bytes)
        EXPECT_EQ(int(RenderView::ClipboardByte(b.in)), b.out) << b.in;

    // The hidden AOV comes first in the list; the combo's one row is the second buffer.
    window.setApplyPostFXtoFileOutputEnabled(false);
    window.BeginFrame({Aov("Hidden", 3, true), Aov("Shown", 3)}, 32, 16, 16, true, false, 1.0f);
    auto fill = [](RenderViewBuffer& b, float v) {
        std::lock_guard<std::mutex> lock(b.mutex);
        std::fill(b.pixels.begin(), b.pixels.end(), LWVector4{v, v, v, 1});
    };
    // Black in the hidden buffer and white in the shown one: a row number used directly as a
    // buffer index would copy black.
    fill(window.GetFramebuffer().liveBuffers[0], 0.0f);
    fill(window.GetFramebuffer().liveBuffers[1], 1.0f);
    // Emptied first, so that an image already on the clipboard cannot pass for the copy.
    QApplication::clipboard()->clear();
    window.copyToClipboard();
    const QImage image = QApplication::clipboard()->image();
    ASSERT_EQ(image.size(), QSize(32, 16));
    EXPECT_EQ(qRed(image.pixel(3, 2)), 255);
}

// A failed load must leave the return value, the window's state and the checkbox in agreement, and
// a later good load must still work.
TEST_F(PixelWindow, ABackplateThatDoesNotLoadLeavesNone)
{
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing writes the buffered text to disk, so the loader finds a file with a picture's suffix
    // but no picture in it.
    file.close();
    EXPECT_FALSE(window.LoadBackplate(broken));
    EXPECT_FALSE(window.IsBackplateEnabled());
    EXPECT_FALSE(window.GetUi().enableBackplate->isChecked());

    QImage plate(4, 4, QImage::Format_RGB888);
    plate.fill(Qt::red);
    ASSERT_TRUE(plate.save(dir.filePath("plate.png")));
    Begin({Aov("Beauty", 1)});
    EXPECT_TRUE(window.LoadBackplate(dir.filePath("plate.png")));
    EXPECT_TRUE(window.IsBackplateEnabled());
    EXPECT_TRUE(window.GetUi().enableBackplate->isChecked());
    // The checkbox also works in the other direction: clearing it switches the backplate off.
    window.GetUi().enableBackplate->setChecked(false);
    EXPECT_FALSE(window.IsBackplateEnabled());
}

// Where the render covers nothing the backplate shows in its own colours, red not swapped with blue.
TEST_F(PixelWindow, ABackplateShowsItsOwnColours)
{
    QTemporaryDir dir;
    QImage plate(8, 8, QImage::Format_RGB888);
    // Red and blue are far apart, so a swap would show as (180, 40, 30).
    plate.fill(QColor(30, 40, 180));
    ASSERT_TRUE(plate.save(dir.filePath("plate.png")));
    Begin({Aov("Beauty", 1)});
    {
        // The block ends the lock before the window works on the buffer again; a std::mutex must
        // not be locked twice by one thread. The alpha of 0 is what marks the pixels as not
        // covered.
        RenderViewBuffer& beauty = window.GetFramebuffer().liveBuffers[0];
        std::lock_guard<std::mutex> lock(beauty.mutex);
        std::fill(beauty.pixels.begin(), beauty.pixels.end(), LWVector4{0.0f, 0.0f, 0.0f, 0.0f});
    }
    ASSERT_TRUE(window.LoadBackplate(dir.filePath("plate.png")));
    NewLWFrameBuffer* view = window.GetUi().view;
    view->updateFrame();
    const QImage& image = view->GetImage();
    ASSERT_EQ(image.size(), QSize(32, 16));
    // Left of the wipe line, which starts at the centre.
    for (const QPoint p : {QPoint(1, 1), QPoint(4, 8), QPoint(10, 14)})
        EXPECT_EQ(image.pixelColor(p).name().toStdString(), QColor(30, 40, 180).name().toStdString())
            << p.x() << "," << p.y();
}

namespace {

struct ReadBack {
    int width = 0, height = 0;
    std::string format;
    std::vector<std::string> channels;
    OIIO::TypeDesc type;
    std::vector<float> pixels;
    int parts = 0;
};

// Opens a written image through OpenImageIO, counts its parts and reads one of them as floats,
// whatever type the file stores. On failure it returns false and out may be partly filled.
bool Read(const std::string& path, ReadBack& out, int part = 0)
{
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return false;
    // Seeking past the last part fails and ends the count. It starts from out.parts, so out has to
    // be a fresh ReadBack with parts at 0.
    while (in->seek_subimage(out.parts, 0))
        ++out.parts;
    // The count has moved the reader off the wanted part, so it seeks back before the spec is
    // taken; parts may differ in their channels and type.
    if (!in->seek_subimage(part, 0))
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    out.width = spec.width;
    out.height = spec.height;
    out.format = in->format_name();
    out.channels = spec.channelnames;
    out.type = spec.format;
    out.pixels.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    return in->read_image(part, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, out.pixels.data());
}

} // namespace

// Each case saves under another suffix and checks what the file really holds: the suffix picks the
// format in either letter case, the pixel type decides the channels, and both affect the stored
// type.
TEST_F(PixelWindow, SavedImagesBySuffixAndPixelType)
{
    QTemporaryDir dir;
    window.setApplyPostFXtoFileOutputEnabled(false);
    const struct {
        const char* file;
        int32_t pixelType;
        const char* format;
        OIIO::TypeDesc::BASETYPE type;
        std::vector<std::string> channels;
    } cases[] = {
        {"a.PNG", 1, "png", OIIO::TypeDesc::UINT8, {"R", "G", "B", "A"}},
        {"b.jpg", 1, "jpeg", OIIO::TypeDesc::UINT8, {"R", "G", "B"}},
        {"c.exr", 5, "openexr", OIIO::TypeDesc::FLOAT, {"Layer"}},
        {"d.exr", 1, "openexr", OIIO::TypeDesc::HALF, {"Layer.R", "Layer.G", "Layer.B", "Layer.A"}},
        {"e.tif", 3, "tiff", OIIO::TypeDesc::FLOAT, {"R", "G", "B"}},
        {"f.tga", 2, "targa", OIIO::TypeDesc::UINT8, {"R", "G", "B", "A"}},
        {"g.iff", 1, "iff", OIIO::TypeDesc::UINT8, {"R", "G", "B", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Begin({Aov("Layer", c.pixelType)}, 32, 16);
        const QString path = dir.filePath(c.file);
        window.SaveImageAs(path);
        ReadBack r;
        ASSERT_TRUE(Read(path.toStdString(), r));
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.width, 32);
        EXPECT_EQ(r.type.basetype, c.type);
        // Names are compared only for OpenEXR and TIFF; for the other formats the number of
        // channels is enough, such as 3 for the JPEG, which has no alpha.
        if (std::string(c.format) == "openexr" || std::string(c.format) == "tiff")
            EXPECT_EQ(r.channels, c.channels);
        else
            EXPECT_EQ(r.channels.size(), c.channels.size());
        // The folder of the last saved image.
        EXPECT_EQ(window.GetLastLocations()[0], dir.path());
    }
    // The switch off writes the buffer exactly: pixel (5, 2) of the scalar ramp.
    ReadBack scalar;
    ASSERT_TRUE(Read(dir.filePath("c.exr").toStdString(), scalar));
    // One channel per pixel, so (5, 2) is at 2 * 32 + 5 = 69. The exact comparison holds because 5
    // / 32 = 0.15625 has no rounding error as a float.
    EXPECT_EQ(scalar.pixels[2 * 32 + 5], 5.0f / 32.0f);
}

TEST_F(PixelWindow, MultilayerExrLeavesHiddenAovsOut)
{
    QTemporaryDir dir;
    window.setApplyPostFXtoFileOutputEnabled(false);
    // The hidden AOV sits between the two visible ones, so leaving it out has to close the gap:
    // three buffers give two parts, and Depth moves from index 2 to part 1.
    Begin({Aov("Beauty", 1), Aov("Secret", 3, true), Aov("Depth", 5)}, 32, 16);
    const QString path = dir.filePath("layers.exr");
    window.SaveMultilayerExrAs(path);
    ReadBack first;
    ASSERT_TRUE(Read(path.toStdString(), first, 0));
    EXPECT_EQ(first.parts, 2);
    // The beauty part has plain channel names, without the layer prefix that a single saved
    // "Layer" gets.
    EXPECT_EQ(first.channels, (std::vector<std::string>{"R", "G", "B", "A"}));
    EXPECT_EQ(first.type.basetype, OIIO::TypeDesc::HALF);
    ReadBack second;
    ASSERT_TRUE(Read(path.toStdString(), second, 1));
    EXPECT_EQ(second.channels, (std::vector<std::string>{"Depth"}));
    // The depth layer is the list's third buffer, numbered second: its value is the ramp's x / w.
    EXPECT_EQ(second.pixels[3], 3.0f / 32.0f);
}

// Follows the Control key through its press, a second key and its release. The window is shown
// because the picker is a popup and key events go to real widgets.
TEST_F(PixelWindow, ControlInTheViewOpensOneColourPickerOverTheWindow)
{
    window.resize(400, 300);
    window.show();
    NewLWFrameBuffer* view = window.GetUi().view;
    // Nothing shown: nothing to pick from.
    QTest::keyPress(view, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(window.GetColorOverlay(), nullptr);
    QTest::keyRelease(view, Qt::Key_Control, Qt::ControlModifier);

    Begin({Aov("Beauty", 1)});
    QTest::keyPress(view, Qt::Key_Control, Qt::ControlModifier);
    LWColorOverlay* overlay = window.GetColorOverlay();
    ASSERT_NE(overlay, nullptr);
    // The overlay belongs to the window, not to the view that received the key.
    EXPECT_EQ(overlay->parentWidget(), &window);
    EXPECT_EQ(QApplication::activePopupWidget(), overlay);
    // Another key with Control held keeps the one overlay.
    QTest::keyPress(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window.GetColorOverlay(), overlay);
    // The overlay has the keys now; letting go of Control closes it.
    QTest::keyRelease(overlay, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(window.GetColorOverlay(), nullptr);
    // Lets queued events run, so that the check below sees the state after the closing is done.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}
