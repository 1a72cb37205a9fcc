// The smaller pieces the RenderView window is assembled from: the status button, the tool bar,
// the notes text edit and the state poller (the snapshot strip is in SnapshotList.h).
#pragma once
#include "RenderView/LWLogMsg.h"
#include "RenderView/SnapshotList.h"

#include <QComboBox>
#include <QIcon>
#include <QObject>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

class QBoxLayout;
class QMainWindow;
class QWidget;
class RenderViewHost;
struct RenderViewUi;

// A tool button that tells a left click from a right click (the status button).
class LWRightClickButton : public QToolButton {
    Q_OBJECT

public:
    using QToolButton::QToolButton;

Q_SIGNALS:
    void leftClicked();
    void rightClicked();

protected:
    // A resize is left to the status bar's layout: the base button would re-elide its text.
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_rightPressed = false;
};

// The window's main tool bar. The pointer leaving it keeps its overflow extension open.
class RVToolBar : public QToolBar {
    Q_OBJECT

public:
    using QToolBar::QToolBar;

protected:
    bool event(QEvent* event) override;
};

// The render-option format dialog's combo: Return with the list closed is "enter".
class LWRenderOptionsCombo : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
    void showPopup() override;
    void hidePopup() override;
    bool IsPopupHidden() const { return m_popupHidden; }

Q_SIGNALS:
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_popupHidden = true;
};

// The picture at path, at 40 % opacity while disabled; empty when there is no picture.
QIcon MakeFadedIcon(const QString& path);

// The notes box: reports every loss of focus and a left double click (which opens the note
// instead of selecting a word); no horizontal scroll bar.
class LWTextEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit LWTextEdit(QWidget* parent = nullptr);
    // Fixes the height to that many whole lines of the current font and nothing of the next one,
    // kept when the font or the style changes.
    void ShowWholeLines(int lines);

Q_SIGNALS:
    void editingFinished();
    void mouseDoubleClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FitWholeLines();
    int m_wholeLines = 0;
};

// Polls the host and the log sink for the window's button states on a 20 ms timer.
class QueryButtonEnableState : public QObject {
    Q_OBJECT

public:
    QueryButtonEnableState(RenderViewHost*& host, RenderViewUi& ui);
    ~QueryButtonEnableState() override;
    bool IsTimerRunning() const { return m_timer > 0; }
    void StartTimer();
    void StopTimer();
    // One tick of the poll: the camera, the action states and the log message.
    void Poll();
    // Installed on the tool bar: its resizes re-elide the status text, a right click on the
    // Isolate Selected button is that action's right click. Never consumes the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void currentCameraChanged();
    void currentLogMessageUpdated(const LWLogMsg& message);
    void updateStatusButtonText();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    RenderViewHost*& m_host;
    RenderViewUi& m_ui;
    int m_timer = -1;
};
