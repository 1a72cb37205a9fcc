// The colour widgets: swatch reports (clamping, 16-bit read-back, one notification per change,
// the swatch index), the eyedropper's buffer samples on a known buffer, the colour editor's
// modes and square, and the picker's editor toggling, menus, clipboard and apply-to-all.
#include "WidgetBench.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/RenderViewBuffers.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QDoubleValidator>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Report {
    int index;
    LWVector3 color;
};

// The menu is filled but never shown, so no popup loop starts, and the comparison covers both the
// entries and their order.
QStringList MenuTexts(LWColorButton& button)
{
    QMenu menu;
    button.BuildContextMenu(menu);
    QStringList texts;
    for (QAction* a : menu.actions())
        texts << a->text();
    return texts;
}

TEST(ColorWidgets, SwatchClampsAndReportsTheStoredColour)
{
    // The bench comes first so that it is destroyed last: the swatches below hold a pointer to its
    // window.
    WidgetBench bench;
    std::vector<LWVector3> reports;
    LWColorButton swatch(nullptr, "0", Qt::white, 1.0f, [&](const LWVector3& c, int) { reports.push_back(c); }, {},
                         {}, {}, &bench.window, bench.Notify());
    // The constructor already reports its colour once, with index 0. Both logs are emptied
    // afterwards so that the counts below start from zero.
    EXPECT_EQ(bench.notifications, std::vector<int>{0}) << "the construction's own report";
    reports.clear();
    bench.notifications.clear();

    // Each component is clamped to 0..1 and stored in 16 bits. For blue, 0.5 * 65535 = 32767.5 is
    // stored as 32768, which reads back as 32768 / 65535 = 0.50000763 and shows as 128 (hex 80) in
    // 8 bits.
    swatch.SetColorRgb(LWVector3{1.5f, -0.2f, 0.5f});
    EXPECT_EQ(swatch.CurrentColor().rgb(), QColor(255, 0, 128).rgb());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].x, 1.0f);
    EXPECT_EQ(reports[0].y, 0.0f);
    EXPECT_FLOAT_EQ(reports[0].z, 0.50000763f);
    EXPECT_TRUE(swatch.styleSheet().contains("background-color: #ff0080;")) << swatch.styleSheet().toStdString();

    swatch.SetColorRgb(LWVector3{1.5f, -0.2f, 0.5f});
    EXPECT_EQ(reports.size(), 2u) << "every set reports the value";
    EXPECT_EQ(bench.notifications, std::vector<int>{0}) << "the same colour notifies once";

    // A NaN component never equals the last one reported.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The list is expected to hold the earlier 0 plus one entry for each of these two calls. The
    // second call stores the same black as the first but still notifies, because the comparison
    // uses the reported value and not the stored colour.
    swatch.SetColorRgbSilently(LWVector3{nan, 0.0f, 0.0f});
    swatch.SetColorRgbSilently(LWVector3{nan, 0.0f, 0.0f});
    EXPECT_EQ(bench.notifications, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(swatch.CurrentColor().rgb(), QColor(0, 0, 0).rgb()) << "NaN is stored as 0";

    // Without a window nothing is reported to the owner.
    std::vector<LWVector3> none;
    LWColorButton loose(nullptr, "0", Qt::red, 1.0f, [&](const LWVector3& c, int) { none.push_back(c); }, {}, {}, {},
                        nullptr, {});
    loose.SetColorRgb(LWVector3{0.2f, 0.2f, 0.2f});
    EXPECT_TRUE(none.empty());
}

TEST(ColorWidgets, SwatchIndexComesFromItsName)
{
    WidgetBench bench;
    std::vector<int> indices;
    auto record = [&](int index, const LWVector3&, int) { indices.push_back(index); };
    // Text that is not a number gives index 0, while "3" gives 3. No colour is set here: the
    // report made during construction is what reaches the recorder.
    LWColorButton named(nullptr, "x", Qt::white, 1.0f, {}, {}, record, {}, &bench.window, {});
    LWColorButton third(nullptr, "3", Qt::white, 1.0f, {}, {}, record, {}, &bench.window, {});
    EXPECT_EQ(indices, (std::vector<int>{0, 3}));
    LWVector3 asked;
    // The query needs no window, unlike the reports. The swatch passes its own index to the
    // function, so the 4 that comes back in x was read from the name.
    LWColorButton queried(nullptr, "4", Qt::white, 1.0f, {}, {}, {},
                          [&](LWVector3& out, int index) { out = LWVector3{float(index), 0, 0}; }, nullptr, {});
    asked = queried.QueryColor();
    EXPECT_EQ(asked.x, 4.0f);
}

// A 64 x 48 live buffer whose pixel (x, y) holds (x / 64, y / 48, 0.5), shown in an image view.
struct EyedropBench {
    EyedropBench()
    {
        record.liveBuffers.resize(1);
        RenderViewBuffer& buffer = record.liveBuffers[0];
        buffer.Resize(64, 48, 1, true);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                buffer.pixels[size_t(y) * 64 + size_t(x)] = LWVector4{x / 64.0f, y / 48.0f, 0.5f, 1.0f};
        view = new NewLWFrameBuffer(&record, nullptr, &bench.panel);
        view->setFixedSize(200, 160);
        view->SetImageSize(64, 48, 1.0f);
        view->SetUpdatePending(true);
        view->updateFrame();
        bench.Show();
        swatch = new LWColorButton(nullptr, "0", Qt::white, 1.0f, {}, {}, {}, {}, &bench.window, {}, &bench.panel);
        // The eyedropper gets the address of the active pointer, not its value, so it can clear
        // the bench's own member when a pick ends.
        eyedrop = new LWColorEyeDrop(&bench.panel, view, QIcon(), swatch, &active, &bench.window, 1.0f);
        // The slot is called by hand because no signal is connected to it here. It tells the
        // eyedropper which record to sample.
        eyedrop->on_currentBufferChanged(&record);
    }
    // The global position of an image pixel.
    QPoint At(int x, int y) const
    {
        return view->viewport()->mapToGlobal(view->MapFromImagePixel(QPoint(x, y)));
    }

    WidgetBench bench;
    Framebuffer record;
    NewLWFrameBuffer* view = nullptr;
    LWColorButton* swatch = nullptr;
    LWColorEyeDrop* eyedrop = nullptr;
    LWColorEyeDrop* active = nullptr;
};

TEST(ColorWidgets, EyedropperSamplesTheBuffer)
{
    EyedropBench b;
    std::vector<ColorPixelSource> sources;
    std::vector<std::pair<QPoint, QPoint>> corners;
    // The signal is picked by its full signature, the form that carries the buffer source and the
    // two corners of the sampled box.
    QObject::connect(b.eyedrop,
                     QOverload<const LWVector4&, const LWVector4&, ColorPixelSource, const QPoint&, const QPoint&, bool,
                               bool>::of(&LWColorEyeDrop::hoverPixelColor),
                     [&](const LWVector4&, const LWVector4&, ColorPixelSource s, const QPoint& p1, const QPoint& p2,
                         bool, bool) {
                         sources.push_back(s);
                         corners.emplace_back(p1, p2);
                     });
    // A difference of one step per channel is allowed, since the sample passes through float and
    // 16-bit values before it is compared with a rounded 8-bit number.
    auto near = [](const QColor& c, int r, int g, int bl) {
        return std::abs(c.red() - r) <= 1 && std::abs(c.green() - g) <= 1 && std::abs(c.blue() - bl) <= 1;
    };

    // Two equal corners mean a single pixel. Pixel (10, 20) holds red 10 / 64, about 40 of 255,
    // and green 20 / 48, about 106, with blue at 128.
    b.eyedrop->on_colorOverlay_screenHover(b.At(10, 20), b.At(10, 20), true);
    EXPECT_TRUE(near(b.swatch->CurrentColor(), int(std::lround(10 / 64.0 * 255)), int(std::lround(20 / 48.0 * 255)),
                     128))
        << b.swatch->CurrentColor().name().toStdString();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0], ColorPixelSourceInputLive);
    // The slot was given screen positions, but the signal carries image pixels.
    EXPECT_EQ(corners[0].second, QPoint(10, 20)) << "the buffer pixel";

    // The image's right edge is outside the buffer.
    b.eyedrop->on_colorOverlay_screenHover(b.At(64, 20), b.At(64, 20), true);
    EXPECT_EQ(b.swatch->CurrentColor().rgb(), QColor(0, 0, 0).rgb());

    // A vertical drag is an empty box.
    b.swatch->SetColor(Qt::white);
    // The corners differ, so this is a box and not a single pixel, but from column 30 to column 30
    // it has no width and nothing to average.
    b.eyedrop->on_colorOverlay_screenHover(b.At(30, 5), b.At(30, 40), true);
    EXPECT_EQ(b.swatch->CurrentColor().rgb(), QColor(0, 0, 0).rgb());

    // A box over pixels 10..20 averages pixels 10..19 both ways.
    b.eyedrop->on_colorOverlay_screenHover(b.At(10, 10), b.At(20, 20), true);
    EXPECT_TRUE(near(b.swatch->CurrentColor(), int(std::lround(14.5 / 64 * 255)), int(std::lround(14.5 / 48 * 255)),
                     128))
        << b.swatch->CurrentColor().name().toStdString();
    EXPECT_EQ(corners.back(), std::make_pair(QPoint(10, 10), QPoint(20, 20)));

    // Values beyond 1 are clamped.
    b.record.liveBuffers[0].pixels[size_t(5) * 64 + 5] = LWVector4{7.0f, -3.0f, std::nanf(""), 1.0f};
    b.eyedrop->on_colorOverlay_screenHover(b.At(5, 5), b.At(5, 5), true);
    EXPECT_EQ(b.swatch->CurrentColor().rgb(), QColor(255, 0, 0).rgb());
}

TEST(ColorWidgets, EyedropperRightClickRestoresTheColour)
{
    EyedropBench b;
    b.swatch->SetColor(QColor(10, 200, 30));
    // The state of a running pick is built by hand: the saved colour, the active pointer and the
    // checked button. The right click must undo all of it.
    b.eyedrop->SetSavedColor(b.swatch->GetColorClamped());
    b.active = b.eyedrop;
    b.eyedrop->setChecked(true);
    // Pixel (40, 40) is about (159, 212, 128), far from the saved colour, so the restore below has
    // a visible effect.
    b.eyedrop->on_colorOverlay_screenHover(b.At(40, 40), b.At(40, 40), true);
    EXPECT_NE(b.swatch->CurrentColor().rgb(), QColor(10, 200, 30).rgb());
    b.eyedrop->on_colorOverlay_rightClicked();
    EXPECT_EQ(b.swatch->CurrentColor().rgb(), QColor(10, 200, 30).rgb());
    EXPECT_EQ(b.active, nullptr);
    EXPECT_FALSE(b.eyedrop->isChecked());

    // A left click keeps the picked colour as the one to return to.
    b.eyedrop->on_colorOverlay_screenHover(b.At(40, 40), b.At(40, 40), true);
    const QColor picked = b.swatch->CurrentColor();
    // The cancel that follows restores whatever colour is saved. Had the left click not replaced
    // it, the swatch would go back to (10, 200, 30).
    b.eyedrop->on_colorOverlay_leftClicked();
    b.eyedrop->CancelPick();
    EXPECT_EQ(b.swatch->CurrentColor().rgb(), picked.rgb());
}

TEST(ColorWidgets, EyedropperSamplesUnderTheBuffersLockWhileARenderWrites)
{
    EyedropBench b;
    RenderViewBuffer& buffer = b.record.liveBuffers[0];
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    // The writer touches only the buffer and its own counters. The widgets are used from the
    // test's thread alone, as Qt requires.
    std::thread writer([&] {
        float v = 0.0f;
        while (!stop.load()) {
            {
                // The lock is held for a whole fill and released before the yield, so the sampler
                // gets its turn between two fills.
                std::lock_guard<std::mutex> lock(buffer.mutex);
                for (LWVector4& p : buffer.pixels)
                    p = LWVector4{v, v, v, 1.0f};
            }
            v = v > 0.9f ? 0.0f : v + 0.1f;
            ++writes;
            std::this_thread::yield();
        }
    });
    // The buffer starts with the coloured gradient. Sampling before the first fill could give a
    // colour that is not grey.
    while (writes.load() == 0)
        std::this_thread::yield();
    // At least 50 samples are taken, and sampling goes on until 20 fills have happened, so both
    // threads run side by side even when one of them starts slowly.
    for (int i = 0; i < 50 || writes.load() < 20; ++i)
        b.eyedrop->on_colorOverlay_screenHover(b.At(1, 1), b.At(30, 30), true);
    // The thread must be joined before the bench goes: it refers to the buffer in there, and
    // destroying a joinable std::thread ends the program.
    stop = true;
    writer.join();
    // Every sample saw one whole write: a grey.
    const QColor c = b.swatch->CurrentColor();
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
}

struct EditorBench {
    EditorBench()
    {
        auto* column = new QVBoxLayout(&host);
        editor = new LWColorDisplayWidget(&host, column, &bench.window, bench.Notify(), 1.0f);
        // This swatch gets no notifier while the editor above gets the bench's, so the
        // notifications recorded in these tests do not come from the swatch.
        swatch = new LWColorButton(nullptr, "0", QColor(128, 128, 128), 1.0f, {}, {}, {}, {}, &bench.window, {},
                                   &host);
        editor->SetEditedSwatch(swatch);
        host.show();
        // The pending show and layout events are handled here so that the view has its final
        // geometry before any position is mapped.
        QCoreApplication::processEvents();
    }
    // Item coordinates to the view's viewport.
    QPoint ToViewport(const QPoint& p) const { return editor->mapFromScene(editor->Item()->mapToScene(QPointF(p))); }

    WidgetBench bench;
    // Declared after the bench, the host is destroyed before it and takes its child widgets along
    // while the window they point to still exists.
    QWidget host;
    LWColorDisplayWidget* editor = nullptr;
    LWColorButton* swatch = nullptr;
};

TEST(ColorWidgets, EditorHueAndModes)
{
    EditorBench e;
    ColorWheelItem* item = e.editor->Item();
    item->SetColor(QColor(128, 128, 128), true, false);
    EXPECT_EQ(item->Hue(), 359.0f) << "a grey has no hue: -1 wraps to 359";

    e.editor->ModeSelector()->setCurrentIndex(1);
    // In this mode a slider runs to 1000 for the whole range, so 500 stands for half of 360
    // degrees.
    e.editor->Slider(0)->setValue(500);
    EXPECT_EQ(item->Hue(), 180.0f);
    // Now the hue is set on the item and the controls follow. The two directions are not exact
    // inverses: 500 gave 180 degrees, but 180 degrees puts the slider at 499, while the field
    // still shows 0.500.
    item->SetHue(180.0f);
    EXPECT_EQ(e.editor->Slider(0)->value(), 499);
    EXPECT_EQ(e.editor->Field(0)->text(), "0.500");

    e.editor->ModeSelector()->setCurrentIndex(3);
    EXPECT_EQ(e.editor->RowLabel(0)->text(), "R");
    EXPECT_EQ(e.editor->Slider(0)->maximum(), 1000);
    e.editor->Field(0)->setText("0.5");
    // Setting a line edit's text from code does not emit editingFinished, so the slot is called
    // directly.
    e.editor->on_hueLineEditEditingFinished();
    // 0.5 * 255 = 127.5 is cut to 127 here, whereas a swatch given 0.5 directly shows 128.
    EXPECT_EQ(item->CurrentColor().red(), 127);
    EXPECT_EQ(e.swatch->CurrentColor().red(), 127) << "the edit goes into the swatch";
}

TEST(ColorWidgets, EditorModeSwitchKeepsThePreviousColour)
{
    EditorBench e;
    ColorWheelItem* item = e.editor->Item();
    // The swatch and the item are given different colours on purpose. After the mode switch, the
    // current colour must come from the swatch and the previous one must still be the item's.
    e.swatch->SetColor(QColor(200, 40, 40));
    item->SetColor(QColor(10, 20, 30), true, false);
    e.editor->ModeSelector()->setCurrentIndex(2);
    EXPECT_EQ(e.editor->RowLabel(0)->text(), "R");
    EXPECT_EQ(e.editor->RowLabel(2)->text(), "B");
    EXPECT_EQ(e.editor->Slider(1)->maximum(), 255);
    // The validator's upper limit has to follow the slider's range, or the field would accept
    // numbers that the slider cannot show.
    EXPECT_EQ(e.editor->Validator(1)->top(), 255.0);
    EXPECT_EQ(item->PreviousColor().rgb(), QColor(10, 20, 30).rgb());
    EXPECT_EQ(item->CurrentColor().rgb(), QColor(200, 40, 40).rgb()) << "reloaded from the swatch";
    EXPECT_EQ(e.editor->Slider(0)->value(), 200);
}

TEST(ColorWidgets, EditorSquarePressesAndDrags)
{
    EditorBench e;
    ColorWheelItem* item = e.editor->Item();
    QWidget* vp = e.editor->viewport();
    // In item coordinates the square's white corner is at (40, 40) and its black one at (140,
    // 140).
    SendMouse(vp, QEvent::MouseButtonPress, e.ToViewport(QPoint(40, 40)), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(item->CurrentColor().rgb(), QColor(255, 255, 255).rgb());
    // A move has no button of its own, so the changed button is NoButton and the left one appears
    // only among those held. The target lies outside the square, and the marker stops at the
    // nearest corner.
    SendMouse(vp, QEvent::MouseMove, e.ToViewport(QPoint(200, 170)), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(item->Marker(), QPoint(140, 140)) << "held inside the square";
    EXPECT_EQ(item->CurrentColor().rgb(), QColor(0, 0, 0).rgb());
    SendMouse(vp, QEvent::MouseButtonRelease, e.ToViewport(QPoint(140, 140)), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(e.swatch->CurrentColor().rgb(), QColor(0, 0, 0).rgb());
    // Press, move and release together leave two notifications, 1 and then 2.
    EXPECT_EQ(e.bench.notifications, (std::vector<int>{1, 2}));

    // A press on the previous-colour swatch and its release bring that colour back.
    item->SetColor(QColor(0, 90, 200), true, false);
    item->SetColor(QColor(250, 250, 0), false, true);
    const QPoint swatch(200, 170);
    // The drag above also reached this point but was held inside the square. Where the press
    // starts decides which part of the item handles the mouse.
    SendMouse(vp, QEvent::MouseButtonPress, e.ToViewport(swatch), Qt::LeftButton, Qt::LeftButton);
    SendMouse(vp, QEvent::MouseButtonRelease, e.ToViewport(swatch), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(e.swatch->CurrentColor().rgb(), QColor(0, 90, 200).rgb());
}

struct PickerBench {
    // The count must not be larger than 8, since the callback uses the swatch's index on the
    // colors array without a check.
    explicit PickerBench(unsigned count = 5)
    {
        // The picker is made in the constructor's body, when all members exist: swatches report
        // during construction, and the callback then writes into this object.
        picker = new LWColorPicker(bench.group, "Tint", "tint", Qt::white, &clipboard, 1.0f, count, nullptr,
                                   [this](int i, const LWVector3& c, int) { colors[i] = c; }, {}, nullptr, QIcon(),
                                   &bench.window, bench.Notify());
        bench.Show();
    }
    WidgetBench bench;
    LWVector3 clipboard;
    LWVector3 colors[8];
    LWColorPicker* picker = nullptr;
};

TEST(ColorWidgets, PickerTogglesItsEditor)
{
    PickerBench p;
    // Three clicks follow: open on swatch 0, move to swatch 1, close on swatch 1. The signal comes
    // for each, with true, true and false, so a change of swatch announces itself as open again.
    QSignalSpy toggled(p.picker, &LWColorPicker::colorButtonToggled);
    EXPECT_EQ(p.picker->objectName(), "LWColorPicker_tint");
    EXPECT_FALSE(p.picker->EditorContainer()->isVisible());
    QTest::mouseClick(p.picker->Button(0), Qt::LeftButton);
    EXPECT_TRUE(p.picker->EditorContainer()->isVisible());
    // The white border marks the swatch being edited, and it turns black again once another swatch
    // takes over.
    EXPECT_TRUE(p.picker->Button(0)->styleSheet().contains("border-color: white;"));
    QTest::mouseClick(p.picker->Button(1), Qt::LeftButton);
    EXPECT_TRUE(p.picker->EditorContainer()->isVisible()) << "another swatch keeps the editor open";
    EXPECT_EQ(p.picker->Editor()->Item()->EditedSwatch(), p.picker->Button(1));
    EXPECT_TRUE(p.picker->Button(0)->styleSheet().contains("border-color: black;"));
    QTest::mouseClick(p.picker->Button(1), Qt::LeftButton);
    EXPECT_FALSE(p.picker->EditorContainer()->isVisible());
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled.at(0).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(1).at(0).toBool(), true);
    EXPECT_EQ(toggled.at(2).at(0).toBool(), false);
}

TEST(ColorWidgets, PickerMenusClipboardAndApplyToAll)
{
    PickerBench p;
    EXPECT_EQ(MenuTexts(*p.picker->Button(0)), (QStringList{"Copy", "Paste", "Apply to all", "Reset to default"}));

    QWidget dialog;
    // With one swatch and no clipboard, copy, paste and apply-to-all are left out of the menu, and
    // without a view there is no eyedropper. The picker is declared after its parent so that it
    // goes first; a parent destroyed earlier would delete an object that lives on the stack.
    LWColorPicker single(&dialog, "Colour", "regionColor", Qt::red, nullptr, 1.0f);
    EXPECT_EQ(single.ButtonCount(), 1u);
    EXPECT_EQ(single.Eyedropper(), nullptr);
    EXPECT_EQ(MenuTexts(*single.Button(0)), QStringList{"Reset to default"});

    // Without a context swatch the three actions do nothing.
    p.clipboard = LWVector3{0.25f, 0.5f, 0.75f};
    p.picker->on_copyColor();
    p.picker->on_pasteColor();
    p.picker->on_applyColorToAll();
    EXPECT_EQ(p.clipboard, (LWVector3{0.25f, 0.5f, 0.75f}));

    p.picker->Button(3)->SetColorRgb(LWVector3{0.2f, 0.4f, 0.6f});
    // The context swatch is the one the menu actions work on. It is set by hand here because no
    // menu is opened.
    p.picker->SetContextButton(p.picker->Button(3));
    p.picker->on_applyColorToAll();
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(p.picker->Button(i)->CurrentColor().rgb(), p.picker->Button(3)->CurrentColor().rgb()) << i;
    // The owner's callback must hear of the copies too, so the value recorded for swatch 4 is
    // compared as well as the colours shown.
    EXPECT_FLOAT_EQ(p.colors[4].z, float(p.picker->Button(3)->CurrentColor().blueF()));

    // Copy in one picker, paste in another of the same window.
    LWColorPicker other(p.bench.group, "Glow", "glow", Qt::black, &p.clipboard, 1.0f, 2, nullptr, {}, {}, nullptr,
                        QIcon(), &p.bench.window, {});
    p.picker->on_copyColor();
    other.SetContextButton(other.Button(1));
    other.on_pasteColor();
    EXPECT_EQ(other.Button(1)->CurrentColor().rgb(), p.picker->Button(3)->CurrentColor().rgb());
    EXPECT_EQ(other.Button(0)->CurrentColor().rgb(), QColor(Qt::black).rgb());

    // Reset gives each swatch its creation colour.
    other.on_resetToDefault();
    EXPECT_EQ(other.Button(1)->CurrentColor().rgb(), QColor(Qt::black).rgb());
    p.picker->on_resetToDefault();
    EXPECT_EQ(p.picker->Button(3)->CurrentColor().rgb(), QColor(Qt::white).rgb());
}

TEST(ColorWidgets, PickerStartsAndCancelsEyedropperPicking)
{
    WidgetBench bench;
    LWVector3 clipboard;
    // Declared before the picker, which keeps its address, so the pointer stays valid for as long
    // as the picker does.
    LWColorEyeDrop* active = nullptr;
    LWColorPicker picker(bench.group, "Tint", "tint", Qt::white, &clipboard, 1.0f, 2, bench.window.GetUi().view, {},
                         {}, &active, QIcon(), &bench.window, {});
    bench.Show();
    LWColorEyeDrop* eyedrop = picker.Eyedropper();
    ASSERT_NE(eyedrop, nullptr);
    EXPECT_EQ(eyedrop->TargetSwatch(), picker.Button(0));
    QTest::mouseClick(picker.Button(1), Qt::LeftButton);
    EXPECT_EQ(eyedrop->TargetSwatch(), picker.Button(1)) << "the edited swatch is the eyedropper's target";

    // Checking a button from code does not emit clicked, so the slot that starts the pick is
    // called as a click would do it.
    eyedrop->setChecked(true);
    picker.on_eyedrop_clicked(true);
    EXPECT_EQ(active, eyedrop);
    // The QPointer turns null when the overlay is deleted, which is how the end of this test can
    // check the deletion without touching a dead widget.
    QPointer<LWColorOverlay> overlay;
    // The overlay is looked up among all widgets of the application by its type.
    for (QWidget* w : QApplication::allWidgets())
        if (auto* o = qobject_cast<LWColorOverlay*>(w))
            overlay = o;
    ASSERT_FALSE(overlay.isNull());
    EXPECT_FALSE(overlay->IsWidgetMode());

    // Alt samples the buffers: none announced yet, so black, shown in the readout.
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    // Sending the key straight to the overlay makes the test independent of which window has the
    // keyboard focus.
    QApplication::sendEvent(overlay, &alt);
    EXPECT_EQ(picker.Button(1)->CurrentColor().rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(overlay->PixelInfo()->Lines()[1], "Source: ");

    // A right click cancels: the swatch gets its colour back and the overlay goes.
    SendMouse(overlay, QEvent::MouseButtonPress, QPoint(5, 5), Qt::RightButton, Qt::RightButton);
    SendMouse(overlay, QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(picker.Button(1)->CurrentColor().rgb(), QColor(Qt::white).rgb());
    EXPECT_EQ(active, nullptr);
    EXPECT_FALSE(eyedrop->isChecked());
    // A plain processEvents call does not carry out deleteLater requests made at this level, so
    // the deferred deletions are sent explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull());
}

TEST(ColorWidgets, ResizeWidgetAnnouncesResizesAndFocus)
{
    ResizeWidget widget;
    QSignalSpy resized(&widget, &ResizeWidget::resized);
    widget.resize(50, 40);
    widget.show();
    QCoreApplication::processEvents();
    // How many resize events a show brings depends on the platform, so the count is taken as a
    // base and only the differences are checked exactly.
    const int afterShow = resized.count();
    EXPECT_GE(afterShow, 1);
    widget.resize(80, 40);
    EXPECT_EQ(resized.count(), afterShow + 1);
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(&widget, &in);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(&widget, &out);
    // One more comes from the second resize, and one each from gaining and losing the focus: the
    // same signal announces all three.
    EXPECT_EQ(resized.count(), afterShow + 3);
}

} // namespace
