// The colour-pick overlay: what it covers, which buttons and keys close it (once), Alt in
// screen-wide mode, the highlight box held to a widget, and the readout's texts.
#include "WidgetBench.h"

#include "RenderView/LWColorOverlay.h"

#include <QKeyEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The event is built on the stack and delivered by sendEvent, so the target's handler has finished
// when this returns. The target needs no keyboard focus. The modifiers are just what the caller
// passes: pressing Alt does not add AltModifier by itself.
void SendKey(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(target, &event);
}

// Sends both halves of a click through a plain pointer, so a target that closes on the press must
// stay alive until the release has been delivered.
void Click(QWidget* target, Qt::MouseButton button)
{
    SendMouse(target, QEvent::MouseButtonPress, QPoint(5, 5), button, button);
    SendMouse(target, QEvent::MouseButtonRelease, QPoint(5, 5), button, Qt::NoButton);
}

TEST(ColorOverlay, CoversTheBoundingRectangleOfAllScreens)
{
    // Two screens side by side with a gap, the second lower.
    const QRect both = LWColorOverlay::BoundingRect({QRect(0, 0, 1920, 1080), QRect(2000, 200, 1280, 1024)});
    // QRect's two-point constructor takes inclusive corners, so the far corner is 2000 + 1280 - 1
    // = 3279 across and 200 + 1024 - 1 = 1223 down. The gap between the screens is covered too.
    EXPECT_EQ(both, QRect(QPoint(0, 0), QPoint(3279, 1223)));
    // A screen left of the primary one keeps its negative origin.
    EXPECT_EQ(LWColorOverlay::BoundingRect({QRect(-1280, 0, 1280, 800)}), QRect(-1280, 0, 1280, 800));

    // The overlay frees itself after closing, so the test never deletes it; the QPointer turns
    // null once it is gone.
    QPointer<LWColorOverlay> overlay = new LWColorOverlay(nullptr, 1.0f);
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens << screen->geometry();
    EXPECT_EQ(overlay->geometry(), LWColorOverlay::BoundingRect(screens));
    EXPECT_FALSE(overlay->IsWidgetMode());
    overlay->closeOverlay();
    // No event loop runs here to carry out a deferred deletion, so it is flushed by hand before
    // the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull());
}

TEST(ColorOverlay, ButtonsThatCloseItEmitOneClose)
{
    // left and right are the expected numbers of leftClicked and rightClicked signals.
    struct Case {
        Qt::MouseButton button;
        bool closes;
        int left, right;
    };
    for (const Case& c : {Case{Qt::MiddleButton, false, 0, 0}, Case{Qt::LeftButton, true, 1, 0},
                          Case{Qt::RightButton, true, 0, 1}}) {
        QPointer<LWColorOverlay> overlay = new LWColorOverlay(nullptr, 1.0f);
        QSignalSpy closed(overlay.data(), &LWColorOverlay::overlayClosed);
        QSignalSpy left(overlay.data(), &LWColorOverlay::leftClicked);
        QSignalSpy right(overlay.data(), &LWColorOverlay::rightClicked);
        QSignalSpy lost(overlay.data(), &LWColorOverlay::focusLost);
        Click(overlay, c.button);
        // Losing the focus while closing closes nothing more.
        if (overlay) {
            // The closed overlay still exists until its deferred deletion is flushed, so it can
            // still receive this event; the count below must stay at one.
            QFocusEvent out(QEvent::FocusOut);
            if (c.closes)
                QApplication::sendEvent(overlay, &out);
        }
        EXPECT_EQ(closed.count(), c.closes ? 1 : 0) << c.button;
        EXPECT_EQ(left.count(), c.left) << c.button;
        EXPECT_EQ(right.count(), c.right) << c.button;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(overlay.isNull(), c.closes) << c.button;
        if (overlay) {
            // Only the middle-button case gets here with a live overlay. The second call arrives
            // before the deletion is flushed and must not emit again.
            overlay->closeOverlay();
            overlay->closeOverlay();
            EXPECT_EQ(closed.count(), 1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST(ColorOverlay, KeysInEitherMode)
{
    // Screen-wide: Alt switches the sample at once, without a move.
    {
        QPointer<LWColorOverlay> overlay = new LWColorOverlay(nullptr, 1.0f);
        std::vector<bool> alts;
        QObject::connect(overlay, &LWColorOverlay::screenHover,
                         [&](const QPoint&, const QPoint&, bool alt) { alts.push_back(alt); });
        SendKey(overlay, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        SendKey(overlay, QEvent::KeyRelease, Qt::Key_Alt);
        // Comparing the whole list also proves that each key event emitted exactly once.
        EXPECT_EQ(alts, (std::vector<bool>{true, false}));
        SendKey(overlay, QEvent::KeyRelease, Qt::Key_Control);
        EXPECT_FALSE(overlay.isNull()) << "Control matters only over a widget";
        QSignalSpy closed(overlay.data(), &LWColorOverlay::overlayClosed);
        SendKey(overlay, QEvent::KeyPress, Qt::Key_Escape);
        EXPECT_EQ(closed.count(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(overlay.isNull());
    }
    // Over a widget: Escape and the Control release close; Alt does nothing.
    for (int closingKey : {int(Qt::Key_Escape), int(Qt::Key_Control)}) {
        QWidget covered;
        covered.resize(120, 80);
        covered.show();
        // With the scale first and the widget second, this constructor gives widget mode; the
        // calls with a null pointer first give the screen-wide one.
        QPointer<LWColorOverlay> overlay = new LWColorOverlay(1.0f, &covered);
        EXPECT_TRUE(overlay->IsWidgetMode());
        QSignalSpy hover(overlay.data(), &LWColorOverlay::screenHover);
        QSignalSpy closed(overlay.data(), &LWColorOverlay::overlayClosed);
        SendKey(overlay, QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
        SendKey(overlay, QEvent::KeyRelease, Qt::Key_Alt);
        EXPECT_EQ(hover.count(), 0);
        EXPECT_EQ(closed.count(), 0);
        // Escape acts on its press, Control on its release, so each key is sent only the event
        // that closes the overlay.
        SendKey(overlay, closingKey == Qt::Key_Escape ? QEvent::KeyPress : QEvent::KeyRelease, closingKey);
        EXPECT_EQ(closed.count(), 1) << closingKey;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(overlay.isNull());
    }
}

TEST(ColorOverlay, HighlightIsHeldToTheCoveredWidget)
{
    QWidget covered;
    covered.setGeometry(0, 0, 120, 80);
    covered.show();
    const QPoint origin = covered.mapToGlobal(QPoint(0, 0));
    LWColorOverlayHighlight held(&covered);
    // Both points are global. The second lies outside the 120 by 80 widget: x 300 is held to the
    // last column, 119, and y -40 to 0. With the start at (100, 70) the box runs from (100, 0) to
    // (119, 70).
    held.on_colorOverlayMouseMove(origin + QPoint(100, 70), origin + QPoint(300, -40));
    EXPECT_EQ(held.TopLeft(), origin + QPoint(100, 0));
    EXPECT_EQ(held.BottomRight(), origin + QPoint(119, 70));
    EXPECT_EQ(held.pos(), QPointF(origin + QPoint(100, 0)));
    LWColorOverlayHighlight free(nullptr);
    // Without a widget nothing is clamped, but the corners are still sorted: dragging left and
    // down from (300, -40) gives the top left (100, -40).
    free.on_colorOverlayMouseMove(QPoint(300, -40), QPoint(100, 70));
    EXPECT_EQ(free.TopLeft(), QPoint(100, -40));
    EXPECT_EQ(free.BottomRight(), QPoint(300, 70));
}

TEST(ColorOverlay, ReadoutTexts)
{
    LWColorPixelInfo info(1.0f, nullptr);
    info.on_hoverPixelColor(LWVector4{1.5f, 0.25f, -1.0f, 1.0f}, LWVector4{0.1f, 0.2f, 0.3f, 1.0f},
                            ColorPixelSourceInputSnapshotA, QPoint(400, 300), QPoint(12, 34), false);
    QStringList lines = info.Lines();
    EXPECT_EQ(lines[0], "( 12, 34 )") << "the input pixel for an input source";
    EXPECT_EQ(lines[1], "Input: Snapshot A");
    EXPECT_EQ(lines[2], "Input / Output");
    // Each pair is input / output, first as 8-bit values, then as floats. The 8-bit value is
    // clamped and rounded: 1.5 becomes 255 and 0.1 * 255 = 25.5 becomes 26, while the float keeps
    // 1.50000.
    EXPECT_EQ(lines[3], "R 255 / 26 1.50000 / 0.10000");
    // The lower clamp: -1 reads 0 in 8 bits but stays -1.00000 as a float, and 0.3 * 255 = 76.5
    // rounds to 77.
    EXPECT_EQ(lines[5], "B 0 / 77 -1.00000 / 0.30000");

    QWidget source;
    LWColorPixelInfo withSource(1.0f, &source);
    withSource.SetSourceText("Beauty");
    withSource.on_hoverPixelColor(LWVector4{}, LWVector4{}, ColorPixelSourceOutputDisplay, QPoint(1, 2), QPoint(3, 4),
                                  false, false);
    lines = withSource.Lines();
    // An output source lists both points, where the input source above showed only the second.
    EXPECT_EQ(lines[0], "( 1, 2 ), ( 3, 4 )");
    EXPECT_EQ(lines[1], "Source: Beauty");
    EXPECT_EQ(lines[2], "RGB / Display");
}

} // namespace
