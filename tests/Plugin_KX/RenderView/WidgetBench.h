// A settings group inside a shown panel, with the least RenderView window as the controls' window
// and recorders for their callbacks, and mouse and wheel events sent straight to a widget.
#pragma once
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <memory>
#include <vector>

struct WidgetBench {
    explicit WidgetBench(float uiScale = 1.0f, int panelWidth = 300)
    {
        panel.setFixedWidth(panelWidth);
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(0, 0, 0, 0);
        group = new LWMinimizeWidget(&panel, "Gallery", "gallery", false, true, true, uiScale);
        layout->addWidget(group);
        layout->addStretch(1);
    }
    ~WidgetBench()
    {
        // Items freed after their own events (curve points) go before the test ends.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    LWChangeNotify Notify()
    {
        return [this](int kind) { notifications.push_back(kind); };
    }
    void Show()
    {
        panel.show();
        panel.adjustSize();
        QCoreApplication::processEvents();
    }

    RenderView window;
    QWidget panel;
    LWMinimizeWidget* group = nullptr;
    std::vector<int> notifications;
};

inline void SendMouse(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// A press, moves along the way and a release of the left button.
inline void Drag(QWidget* target, const QPoint& from, const QPoint& to, int steps = 4,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, modifiers);
    for (int i = 1; i <= steps; ++i)
        SendMouse(target, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, Qt::LeftButton, modifiers);
    SendMouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, modifiers);
}

inline bool SendWheel(QWidget* target, const QPoint& pos, int delta)
{
    QWheelEvent event(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}
