/*
 * Holds the window's small widgets and the poller that keeps its actions in step with the
 * renderer. The widgets turn raw Qt events into plain signals such as left click, right click or
 * Return, and swallow a few events the base classes would act on. The poller runs on a timer: each
 * tick passes through timerEvent and eventFilter to Poll, which reads the host and the log sink
 * and writes the shared RenderViewUi. It holds the host by reference to the owner's pointer, so a
 * host that is replaced or cleared is noticed at the next tick.
 */
#include "RenderView/RenderViewParts.h"

#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderView.h"
#include "RenderView/ShortcutRegistry.h"

#include <QAction>
#include <QComboBox>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QWidgetAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QTextDocument>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

bool LWRightClickButton::event(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        event->ignore();
        return false;
    }
    return QToolButton::event(event);
}

bool RVToolBar::event(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        return true;
    return QToolBar::event(event);
}

void LWRenderOptionsCombo::showPopup()
{
    // Set before the base call, so that anything running during the opening already sees the list
    // as open.
    m_popupHidden = false;
    QComboBox::showPopup();
}

void LWRenderOptionsCombo::hidePopup()
{
    m_popupHidden = true;
    QComboBox::hidePopup();
}

void LWRenderOptionsCombo::keyPressEvent(QKeyEvent* event)
{
    // The number pad's Enter is another key.
    if (event->key() == Qt::Key_Return && m_popupHidden)
        Q_EMIT enterPressed();
    // The base class gets the key in either case, after the slots of enterPressed have run.
    QComboBox::keyPressEvent(event);
}

QIcon MakeFadedIcon(const QString& path)
{
    if (path.isEmpty())
        return QIcon();
    const QPixmap picture(path);
    if (picture.isNull())
        return QIcon();
    QPixmap faded(picture.size());
    // A new pixmap's contents are undefined until filled; without this, stray pixels could show
    // through the faded picture.
    faded.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the icon; a pixmap must
        // not be copied while it is still being painted on.
        QPainter painter(&faded);
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.setBackground(QBrush(Qt::transparent));
        painter.eraseRect(faded.rect());
        // An opaque pixel of alpha 255 ends up at about 102.
        painter.setOpacity(0.4);
        painter.drawPixmap(0, 0, picture);
    }
    QIcon icon;
    // No picture is added for the enabled, checked state: QIcon falls back to this one, so a
    // checked button looks the same as an unchecked one.
    icon.addPixmap(picture, QIcon::Normal, QIcon::Off);
    icon.addPixmap(faded, QIcon::Disabled, QIcon::Off);
    icon.addPixmap(faded, QIcon::Disabled, QIcon::On);
    return icon;
}

void LWRightClickButton::mousePressEvent(QMouseEvent* event)
{
    // Any other button's press clears the flag, so a right release counts only if the latest press
    // was a right one. The right press is kept from QToolButton.
    m_rightPressed = event->button() == Qt::RightButton;
    if (m_rightPressed) {
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

void LWRightClickButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // Dragging off the button before letting go cancels the right click, as it does for an
        // ordinary button.
        const bool inside = m_rightPressed && rect().contains(event->pos());
        m_rightPressed = false;
        event->accept();
        if (inside)
            Q_EMIT rightClicked();
        return;
    }
    // Worked out before the base call, which runs the slots of clicked(); leftClicked therefore
    // comes after them.
    const bool inside = event->button() == Qt::LeftButton && rect().contains(event->pos());
    QToolButton::mouseReleaseEvent(event);
    if (inside)
        Q_EMIT leftClicked();
}

LWTextEdit::LWTextEdit(QWidget* parent) : QTextEdit(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void LWTextEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT mouseDoubleClick();
    // The plain widget's handling, not the text edit's word selection.
    QWidget::mouseDoubleClickEvent(event);
}

void LWTextEdit::focusOutEvent(QFocusEvent* event)
{
    // Sent without checking whether the text changed; a listener that cares has to compare.
    Q_EMIT editingFinished();
    QTextEdit::focusOutEvent(event);
}

void LWTextEdit::ShowWholeLines(int lines)
{
    // Zero or a negative count becomes one line, because 0 in m_wholeLines means that no fixed
    // height was asked for.
    m_wholeLines = std::max(lines, 1);
    FitWholeLines();
}

void LWTextEdit::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        FitWholeLines();
}

void LWTextEdit::FitWholeLines()
{
    // Font and style changes can arrive before ShowWholeLines was called; the height then stays
    // free.
    if (m_wholeLines <= 0)
        return;
    // Laid out as the view's own document lays out its lines.
    QTextDocument probe;
    probe.setDefaultFont(document()->defaultFont());
    probe.setDocumentMargin(document()->documentMargin());
    QStringList lines;
    for (int i = 0; i < m_wholeLines; ++i)
        lines << QStringLiteral("X");
    probe.setPlainText(lines.join(QLatin1Char('\n')));
    // The document's bottom margin lies only below its last line: in a longer text the next line
    // would show there.
    const double height = probe.size().height() - probe.documentMargin();
    const QMargins margins = contentsMargins();
    // With 16 pixel lines, a document margin of 4, a frame of 1 and no contents margins, three
    // lines give 48 + 8 - 4 + 2 = 54. Rounding down keeps a fraction of a pixel from uncovering
    // the next line.
    setFixedHeight(int(std::floor(height)) + 2 * frameWidth() + margins.top() + margins.bottom());
}

QueryButtonEnableState::QueryButtonEnableState(RenderViewHost*& host, RenderViewUi& ui) : m_host(host), m_ui(ui)
{
    StartTimer();
}

QueryButtonEnableState::~QueryButtonEnableState()
{
    StopTimer();
}

void QueryButtonEnableState::StartTimer()
{
    // Calling this twice keeps the one running timer. If startTimer fails it returns 0, which
    // counts as stopped, so a later call tries again.
    if (m_timer <= 0)
        m_timer = startTimer(20, Qt::CoarseTimer);
}

void QueryButtonEnableState::StopTimer()
{
    if (m_timer > 0)
        killTimer(m_timer);
    m_timer = -1;
}

void QueryButtonEnableState::timerEvent(QTimerEvent* event)
{
    // The tick goes through the same switch as the filtered events, with this object as the
    // watched one.
    if (event->timerId() == m_timer)
        eventFilter(this, event);
    else
        QObject::timerEvent(event);
}

namespace {

// An action missing from the Ui is null and is skipped, here and in the two helpers below.
void SetEnabled(QAction* a, bool on)
{
    if (a)
        a->setEnabled(on);
}

void SetChecked(QAction* a, bool on)
{
    if (a)
        a->setChecked(on);
}

void SetVisible(QAction* a, bool on)
{
    if (a)
        a->setVisible(on);
}

} // namespace

void QueryButtonEnableState::Poll()
{
    // Without a host nothing is updated, and the log sink is not read either.
    RenderViewHost* host = m_host;
    if (!host)
        return;
    RenderViewUi& ui = m_ui;

    const CameraEntry camera = host->GetCurrentCamera();
    // A camera with id -4 never replaces the current one. The new camera is stored before the
    // signal, so slots read the new value and the next tick does not report it again.
    if (camera.id != -4 && !(camera == ui.currentCamera)) {
        ui.currentCamera = camera;
        Q_EMIT currentCameraChanged();
    }
    // The host may have gone in a slot of that signal.
    host = m_host;
    if (!host)
        return;

    // Stays true unless the host can use the RT engine and has it on. Most of the actions below
    // are hidden or disabled when it is false.
    bool notRt = true;
    if (host->CanUseRtEngine())
        notRt = !host->IsRtEngineOn();

    // A render that can be stopped shows as a checked button; one that cannot disables the button
    // until it ends.
    if (ui.render) {
        if (host->CanStopFinalRender())
            ui.render->setChecked(host->IsFinalRenderRunning());
        else
            ui.render->setEnabled(!host->IsFinalRenderRunning());
    }
    SetChecked(ui.startStopIpr, host->IsIprRunning());
    SetEnabled(ui.refreshIpr, host->IsIprRunning());
    SetEnabled(ui.bucketRendering, notRt && host->IsIprRunning() && host->CanToggleBucketRendering());
    SetVisible(ui.bucketRendering, notRt);
    if (ui.useRt && host->CanUseRtEngine()) {
        // Only mirrors the host's state: without the blocker, the toggled signal would look like
        // the user switching the engine.
        const QSignalBlocker block(ui.useRt);
        ui.useRt->setChecked(!notRt);
    }
    SetEnabled(ui.freezeTessellation, notRt && host->IsIprRunning());
    SetChecked(ui.freezeTessellation, host->IsFreezeTessellationOn());
    SetVisible(ui.freezeTessellation, notRt);
    SetEnabled(ui.autoFreezeTessellation, notRt);
    SetVisible(ui.autoFreezeTessellation, notRt);
    SetChecked(ui.autoFreezeTessellation, host->IsAutoFreezeTessellationOn());
    SetEnabled(ui.freezeGeometry, host->IsIprRunning());
    SetChecked(ui.freezeGeometry, host->IsFreezeGeometryOn());
    SetEnabled(ui.lockCamera, host->IsIprActive());
    if (ui.lockCamera && camera.id != -4) {
        const QSignalBlocker block(ui.lockCamera);
        // Id -2 shows as unlocked and other ids as locked, while -4 leaves the button as it was.
        ui.lockCamera->setChecked(camera.id != -2);
    }
    if (ui.vizModeButton) {
        if (QWidget* w = ui.vizModeButton->defaultWidget())
            w->setEnabled(notRt && host->IsIprRunning());
        ui.vizModeButton->setVisible(notRt);
    }
    SetEnabled(ui.clay, notRt && host->IsIprRunning());
    SetChecked(ui.clay, host->IsVizModeOn(1));
    SetVisible(ui.clay, notRt);
    SetEnabled(ui.samples, notRt && host->IsIprRunning());
    SetChecked(ui.samples, host->IsVizModeOn(2));
    SetVisible(ui.samples, notRt);
    if (ui.cameraCombo && host->SupportsCameraSelection())
        ui.cameraCombo->setEnabled(host->IsIprActive());
    if (ui.clickToFocus && host->SupportsClickToFocus()) {
        const bool e = notRt && host->IsIprRunningNoFinal();
        ui.clickToFocus->setEnabled(e);
        ui.clickToFocus->setVisible(notRt);
        // A mode that is no longer available is also left. The signal is not blocked here, so the
        // toggle's slot can switch the view's mode off.
        if (!e)
            ui.clickToFocus->setChecked(false);
    }
    SetVisible(ui.isolateSelected, notRt && host->SupportsIsolateSelected());
    const bool object = notRt && host->SupportsSelectObject();
    SetEnabled(ui.selectObject, object);
    SetEnabled(ui.selObjIdOverlay, object);
    SetVisible(ui.selectObject, object);
    const bool material = notRt && host->SupportsSelectMaterial();
    SetEnabled(ui.selectMaterial, material);
    SetEnabled(ui.selMatIdOverlay, material);
    SetVisible(ui.selectMaterial, material);
    const bool reload = host->SupportsIprTextureReload();
    SetVisible(ui.iprTextureReload, reload);
    SetEnabled(ui.iprTextureReload, reload);
    if (ui.settings.denoise) {
        ui.settings.denoise->setVisible(true);
        ui.settings.denoise->setEnabled(true);
    }
    if (ui.settings.tintaLooks) {
        const bool looks = host->SupportsTintaLooks();
        ui.settings.tintaLooks->setVisible(looks);
        ui.settings.tintaLooks->setEnabled(looks);
    }
    for (QAction* a : {ui.regionAction, ui.showBeforeDenoise}) {
        SetVisible(a, notRt);
        SetEnabled(a, notRt);
        if (a && !notRt)
            a->setChecked(false);
    }

    // The sink's lock and the shown message are never held together: copy, then compare.
    if (RenderViewLogSink* sink = RenderViewLogSink::Instance()) {
        const LWLogMsg latest = sink->Latest();
        // Levels up to 2 are reported, level 3 and above are not. Poll does not write
        // shownMessage: until a receiver does, the same message is sent again on every tick. Only
        // the latest message is seen, so one replaced between two ticks is missed.
        if (latest != ui.shownMessage && latest.level <= 2)
            Q_EMIT currentLogMessageUpdated(latest);
    }
}

bool QueryButtonEnableState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Timer:
        Poll();
        break;
    case QEvent::Resize:
        if (watched != this)
            Q_EMIT updateStatusButtonText();
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* bar = qobject_cast<QToolBar*>(watched);
        if (bar && mouse->button() == Qt::RightButton && m_ui.isolateSelected &&
            bar->actionAt(mouse->pos()) == m_ui.isolateSelected) {
            // The icon flips before the signal because the slot reads the new state from IsOn().
            m_ui.isolateSelected->ToggleIcon();
            Q_EMIT m_ui.isolateSelected->rightClicked();
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
