// The tool bar's and the View menu's controls of how the image is shown: channel, visualisation
// mode, undersampling, scale and zoom, rotation, the AOV combo, region and panels.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Turns actions, shortcuts and widget changes into display state. Handlers decode a sender's
// object name, menu position or index, check it and pass it to a setter; the on_...Changed methods
// then bring buttons, view or host in line with the value. Changes that can alter the displayed
// size run ResizeBuffers before updateFramebuffer. RebuildAovCombo fills the tables between combo
// rows and buffer indexes, which the combo and denoise handlers depend on, so both must be read
// against the same AOV list.
QToolButton* ButtonOf(QWidgetAction* action)
{
    return action ? qobject_cast<QToolButton*>(action->defaultWidget()) : nullptr;
}

} // namespace

void RenderView::on_clearFrameBuffer()
{
    // A running render would draw new pixels over the cleared ones, so it is told to stop first.
    if (m_host && (m_host->IsFinalRenderRunning() || m_host->IsIprRunning()))
        m_host->StopRender();
    // Only the list on display is cleared; the other one keeps its pixels.
    RenderViewBufferList& list = ShowsLive() ? m_frame.liveBuffers : m_frame.snapshotBuffers;
    for (size_t i = 0; i < list.size(); ++i) {
        RenderViewBuffer* buffer = &list[i];
        // A render thread may still write: one buffer at a time, each under its own mutex.
        std::lock_guard<std::mutex> lock(buffer->mutex);
        std::fill(buffer->pixels.begin(), buffer->pixels.end(), LWVector4{0.0f, 0.0f, 0.0f, 0.0f});
    }
    updateFramebuffer();
}

void RenderView::updateFramebufferOcioLut()
{
    if (m_ui)
        m_ui->view->SetOcioLut(m_ocioLut, 0);
}

void RenderView::on_abSlider_update()
{
    // The compare shows the live buffers beside A or B. Without either, the snapshot buffers
    // only while a snapshot is shown, else the view would go blank with nothing selected.
    const bool aSet = m_snapshotA != nullptr;
    const bool bSet = m_snapshotB != nullptr;
    // Example: a shown snapshot with neither A nor B set gives 1, the snapshot buffers; setting A
    // or B while it is shown gives 0, the live ones.
    m_frame.displaySource = (aSet || bSet || !m_shownSnapshot) ? 0 : 1;
    m_ui->view->viewport()->repaint();
    m_frame.compareA = aSet;
    m_frame.compareB = bSet;
    ResizeBuffers(QString());
    // A new snapshot can be taken only while no list entry is current and no compare is on.
    m_ui->takeSnapshotAction->setEnabled(!m_ui->snapshotList->CurrentIndex().isValid() && !aSet && !bSet);
    m_ui->view->ShowWipeSlider(aSet || bSet);
    updateFramebuffer();
}

void RenderView::ApplyChannelFilter(int filter)
{
    // The value becomes an enum below, so anything outside the five filters is dropped here.
    if (filter < 0 || filter > 4)
        return;
    setChannelFilter(ChannelFilter(filter));
}

void RenderView::on_channelFilterToggleAction_triggered()
{
    // Any filter but Alpha goes to Alpha, and Alpha goes to RGB. Starting from Red, two calls
    // therefore end at RGB, not at Red.
    ApplyChannelFilter(m_channelFilter != ChannelAlpha ? ChannelAlpha : ChannelRGB);
}

void RenderView::on_channelFilterMenu_triggered(QAction* action)
{
    // The action's position in the menu is the filter number, so the menu must keep the order RGB,
    // Red, Green, Blue, Alpha. An action from elsewhere gives -1 and is ignored.
    const int index = m_ui->channelMenu->actions().indexOf(action);
    if (index >= 0)
        ApplyChannelFilter(index);
}

void RenderView::on_channelFilter_triggered()
{
    static const char* const names[] = {"RGB", "Red", "Green", "Blue", "Alpha"};
    // The object name of the sender picks the filter. A direct call has no sender, and the empty
    // name matches no entry.
    const QString name = sender() ? sender()->objectName() : QString();
    for (int i = 0; i < 5; ++i)
        if (name == names[i])
            ApplyChannelFilter(i);
}

void RenderView::on_channelFilterChanged(ChannelFilter filter)
{
    static const char* const texts[] = {"RGB", "Red", "Green", "Blue", "Alpha"};
    const int f = std::clamp(int(filter), 0, 4);
    if (QToolButton* button = ButtonOf(m_ui->channelButton)) {
        // The channel icons follow one another from number 4, in filter order: Blue is filter 3
        // and takes icon 7.
        button->setIcon(GetIcon(4 + f));
        button->setText(texts[f]);
    }
    m_ui->view->SetChannelFilter(int(filter));
    updateFramebuffer();
}

void RenderView::on_vizModeMenu_triggered(QAction* action)
{
    // Triggering the button itself, not one of its menu entries, also goes back to the regular
    // mode.
    if (action == m_ui->regular || action == m_ui->vizModeButton)
        setVizMode(VizRegular);
    else if (action == m_ui->clay)
        setVizMode(VizClay);
    else if (action == m_ui->samples)
        setVizMode(VizSamples);
}

void RenderView::on_vizModeSwitchAction_triggered()
{
    // Switches between the regular mode and the one remembered in m_previousVizMode. If that is
    // regular too, there is nothing to switch to and the call does nothing.
    if (m_vizMode != VizRegular)
        setVizMode(VizRegular);
    else if (m_previousVizMode != VizRegular)
        setVizMode(m_previousVizMode);
}

void RenderView::on_vizModeChanged(VizMode mode)
{
    if (!m_ui || !m_host)
        return;
    // The samples mode is paired with bucket rendering, which is switched on through its action,
    // so the menu's check mark agrees, before the mode reaches the host.
    if (mode == VizSamples && !m_host->IsBucketRendering())
        m_ui->bucketRendering->setChecked(true);
    if (!m_host)
        return;
    QAction* source = mode == VizClay ? m_ui->clay : (mode == VizSamples ? m_ui->samples : m_ui->regular);
    if (QToolButton* button = ButtonOf(m_ui->vizModeButton)) {
        button->setIcon(source->icon());
        button->setText(source->iconText());
    }
    m_host->SetVizMode(int32_t(mode));
}

void RenderView::updateUndersamplingMenu()
{
    if (!m_host)
        return;
    const QString level = QString::number(m_host->GetUndersampling());
    // Each entry's object name is its level in decimal, so comparing names checks the matching
    // entry and clears the others.
    for (QAction* a : m_ui->undersamplingMenu->actions())
        a->setChecked(a->objectName() == level);
}

void RenderView::on_undersamplingAction_triggered(QAction* action)
{
    bool ok = false;
    // A failed conversion also gives 0, so ok, not the number, decides whether a level was named.
    const int level = action ? action->objectName().toInt(&ok, 10) : 0;
    if (ok)
        setUndersampling(level);
}

void RenderView::on_undersamplingAction_triggered()
{
    on_undersamplingAction_triggered(qobject_cast<QAction*>(sender()));
    // An action as sender was handled by the call above. This branch serves senders of other
    // types, such as shortcuts, whose object name carries the level, so the level is set at most
    // once.
    if (!qobject_cast<QAction*>(sender()) && sender()) {
        bool ok = false;
        const int level = sender()->objectName().toInt(&ok, 10);
        if (ok)
            setUndersampling(level);
    }
}

void RenderView::on_undersamplingChanged(int level)
{
    if (!m_ui || !m_host)
        return;
    // A level outside 0 to 5 has no entry to check: the marks stay as they are, but the host still
    // receives the level.
    if (level >= 0 && level <= 5) {
        const QString name = QString::number(level);
        for (QAction* a : m_ui->undersamplingMenu->actions())
            a->setChecked(a->objectName() == name);
    }
    m_host->SetUndersampling(level);
}

void RenderView::on_scaleModeCombo_changed(int index)
{
    if (index >= 0 && index <= 3)
        setScaleMode(ScaleMode(index));
}

void RenderView::on_scaleModeChanged(ScaleMode mode)
{
    m_ui->fixedScaleEntry->setVisible(mode == ScaleFixed);
    ResizeBuffers(QString());
    NewLWFrameBuffer* view = m_ui->view;
    // Fit and fill start from a reset view. The other modes frame the whole image and then cap the
    // zoom at 1.0: a framed zoom of 2.5 becomes 1.0, while 0.4 stays.
    if (mode == ScaleFitWindow || mode == ScaleFillWindow) {
        view->ResetView();
    } else {
        view->frameAll();
        view->SetZoom(std::min(view->GetZoom(), 1.0f));
    }
    updateFramebuffer();
}

void RenderView::on_fixedScaleSpin_valueChanged(double value)
{
    setFixedScale(value);
}

void RenderView::on_fixedScaleChanged(double scale)
{
    if (m_ui->fixedScaleSpin->value() != scale) {
        // Without the blocker, setting the spin box would emit valueChanged and lead back into
        // setFixedScale.
        const QSignalBlocker block(m_ui->fixedScaleSpin);
        m_ui->fixedScaleSpin->setValue(scale);
    }
    m_frame.fixedPercent = scale;
    ResizeBuffers(QString());
    updateFramebuffer();
}

void RenderView::on_zoomSpin_valueChanged(double value)
{
    // The spin box holds percent and the view a factor: 150 becomes 1.5.
    m_ui->view->SetZoom(float(value / 100.0));
}

void RenderView::on_zoomAction_triggered(QAction* action)
{
    if (!action)
        return;
    bool ok = false;
    const int n = action->objectName().toInt(&ok, 10);
    // Valid names are positive percentages and -1, which stands for a factor of 1.0. "50" gives
    // 0.5; "0", "-5" or plain text changes nothing.
    if (!ok || (n <= 0 && n != -1))
        return;
    m_ui->view->SetZoom(n > 0 ? float(n) / 100.0f : 1.0f);
    m_ui->view->centerView();
}

void RenderView::on_zoomAction_triggered()
{
    on_zoomAction_triggered(qobject_cast<QAction*>(sender()));
}

void RenderView::on_zoomSnapping(bool on)
{
    m_ui->view->SetLinearZoom(on);
}

void RenderView::on_zoomSnapping()
{
    // A sending action toggles itself; for any other sender, or none, the menu's own action is
    // toggled.
    if (auto* action = qobject_cast<QAction*>(sender()))
        action->toggle();
    else
        m_ui->zoomSnapping->toggle();
}

void RenderView::on_zoomSnapByAction_triggered(QAction* action)
{
    bool ok = false;
    const double step = action ? action->objectName().toDouble(&ok) : 0.0;
    if (ok)
        m_ui->view->SetZoomStepSize(step);
}

void RenderView::on_zoomSnapByAction_triggered()
{
    on_zoomSnapByAction_triggered(qobject_cast<QAction*>(sender()));
}

void RenderView::ApplyRotation(float degrees)
{
    // The flips are read from their actions on every call, so a rotation keeps the flips and a
    // flip keeps the rotation given with it. A quarter turn can swap the image's sides, hence the
    // new size afterwards.
    m_ui->view->SetTransform(m_ui->flipHorizontal->isChecked(), m_ui->flipVertical->isChecked(), degrees);
    ResizeBuffers(QString());
    updateFramebuffer();
}

namespace {

float TurnOf(const QString& name)
{
    // Multiples of a quarter turn.
    double quarter = 0.0;
    if (name == "rot90ccw")
        quarter = 1.0;
    else if (name == "rot90cw")
        quarter = -1.0;
    else if (name == "rot180")
        quarter = 2.0;
    // Gives 90, -90 or 180 degrees, and 0 for any other name. Rounding removes the small error
    // that going through pi can leave.
    return float(std::round(quarter * (M_PI / 2.0) * 180.0 / M_PI));
}

} // namespace

void RenderView::on_rotationAction_triggered(QAction*)
{
    // The group's checked action counts, not the argument, so the flip shortcuts can pass nullptr
    // to apply the current rotation again.
    QAction* checked = m_ui->rotationGroup->checkedAction();
    ApplyRotation(checked ? TurnOf(checked->objectName()) : 0.0f);
}

void RenderView::on_rotationAction_triggered()
{
    const QString name = sender() ? sender()->objectName() : QString();
    for (QAction* a : m_ui->rotationGroup->actions())
        if (a->objectName() == name && name != "rot0")
            a->toggle();
    ApplyRotation(TurnOf(name));
}

void RenderView::on_rotationFlipHShortcut_activated()
{
    // The toggle has to come first, because ApplyRotation reads the flip from the action.
    m_ui->flipHorizontal->toggle();
    on_rotationAction_triggered(nullptr);
}

void RenderView::on_rotationFlipVShortcut_activated()
{
    m_ui->flipVertical->toggle();
    on_rotationAction_triggered(nullptr);
}

void RenderView::on_denoiseResultToggleAction_triggered()
{
    const int64_t index = ShowsLive() ? m_frame.currentAov : m_frame.currentSnapshotBuffer;
    if (index < 0 || size_t(index) >= m_noisyTwin.size() || size_t(index) >= m_twinOf.size())
        return;
    // Works in both directions. If AOV 2 names AOV 5 as its noisy version, m_noisyTwin[2] is 5 and
    // m_twinOf[5] is 2, so each call moves to the other one. An AOV with no partner has -1 in both
    // tables.
    int64_t partner = m_noisyTwin[size_t(index)];
    if (partner < 0)
        partner = m_twinOf[size_t(index)];
    if (partner < 0 || size_t(partner) >= m_bufferToRow.size())
        return;
    m_ui->aovCombo->setCurrentIndex(m_bufferToRow[size_t(partner)]);
}

void RenderView::on_frameBuffer_enableRegion(bool on)
{
    m_ui->regionAction->setChecked(on);
}

void RenderView::on_regionMode_toggled(bool checked)
{
    m_ui->view->SetRegionMode(checked);
}

void RenderView::on_regionMode_triggered()
{
    QAction* region = m_ui->regionAction;
    if (!region->isEnabled())
        return;
    // Unlike a click on the action, this call has not changed the check mark yet, so it is flipped
    // here and then handed to the view.
    region->setChecked(!region->isChecked());
    m_ui->view->SetRegionMode(region->isChecked());
}

void RenderView::on_pixelSamplerRegion_toggled(bool checked)
{
    m_ui->view->HideHotbox(!checked);
}

void RenderView::on_pixelSamplerRegion_triggered()
{
    QAction* action = m_ui->pixelSamplerRegion;
    if (!action->isEnabled() || sender() != action)
        return;
    m_ui->view->HideHotbox(!action->isChecked());
}

void RenderView::on_resetSliderAction_triggered()
{
    m_ui->view->ResetWipeSlider();
}

void RenderView::toggleSettingsPanel()
{
    showSettingsPanel(!m_ui->settingsPanel->isVisible());
}

void RenderView::showSettingsPanel(bool show)
{
    m_ui->settingsPanel->setVisible(show);
    // Setting the action here keeps its check mark right when the panel is shown or hidden by
    // code.
    m_ui->settingsAction->setChecked(show);
}

void RenderView::toggleSnapshotPanel()
{
    showSnapshotPanel(!m_ui->snapshotList->isVisible());
}

void RenderView::showSnapshotPanel(bool show)
{
    m_ui->snapshotList->setVisible(show);
    m_ui->snapshotLabelWidget->setVisible(show);
    if (show) {
        m_ui->snapshotList->updateGeometry();
        m_ui->snapshotLabelWidget->updateGeometry();
    } else {
        // No entry stays selected in a list that can't be seen.
        m_ui->snapshotList->clearSelection();
    }
    m_ui->snapshotsAction->setChecked(show);
}

void RenderView::toggleStatusBar()
{
    m_ui->statusBar->setVisible(!m_ui->statusBar->isVisible());
}

void RenderView::on_frameBufferMouseMoveAltPressed(const QPointF& delta)
{
    if (m_ui && m_host)
        m_host->FrameBufferAltDrag(float(delta.x()), float(delta.y()));
}

void RenderView::on_frameBufferMouseWheelMoveAltPressed(const QPointF& delta)
{
    if (m_ui && m_host)
        m_host->FrameBufferAltWheel(float(delta.x()), float(delta.y()));
}

void RenderView::on_frameBufferMouseWheel(float delta)
{
    if (m_ui && m_host)
        m_host->FrameBufferWheel(delta);
}

void RenderView::ResizeBuffers(const QString& status)
{
    // An empty text leaves the status bar alone, which is what callers want that only need a new
    // size.
    if (!status.isEmpty())
        SetStatus(status.toStdString(), -1);
    m_frame.ComputeViewSize(m_host, m_ui->view, false, 0, true);
}

bool RenderView::event(QEvent* event)
{
    if (event->type() == QEvent::Move) {
        // The position is recorded on each move; the event still goes on to QMainWindow.
        m_windowPosition = pos();
    }
    return QMainWindow::event(event);
}

void RenderView::closeEvent(QCloseEvent* event)
{
    // The event stays accepted: the window closes.
    if (m_host && m_host->CanStopFinalRender())
        m_host->StopRender();
    event->accept();
}

void RenderView::RebuildAovCombo()
{
    // The current text and index are passed along so that the selection survives the rebuild where
    // it can.
    RebuildAovCombo(m_frame.aovs, m_ui->aovCombo->currentText().toStdString(), m_frame.currentAov);
}

void RenderView::RebuildAovCombo(const std::vector<RenderViewAOV>& list, const std::string& keptName,
                                 int64_t keptIndex)
{
    QComboBox* combo = m_ui->aovCombo;

    // Unchanged only with the same names in the same order: the tables hold list positions, so a
    // reordered list with the same names would show other buffers under the same rows.
    std::vector<std::pair<std::string, bool>> names;
    // The hidden flag is compared as well, since hiding an AOV shifts the rows after it.
    for (const RenderViewAOV& aov : list)
        names.emplace_back(aov.name, aov.hidden);
    // An empty list never counts as unchanged, so the placeholder row is always put in.
    if (!list.empty() && names == m_shownAovList)
        return;
    m_shownAovList = names;

    // Clearing and filling the combo changes its current index, and the handler would then run on
    // half-filled tables.
    const QSignalBlocker block(combo);
    combo->clear();
    m_shownAovNames.clear();
    m_rowToBuffer.clear();
    // In these three tables -1 means no row or no partner.
    m_bufferToRow.assign(list.size(), -1);
    m_noisyTwin.assign(list.size(), -1);
    m_twinOf.assign(list.size(), -1);
    if (list.empty()) {
        // The placeholder has no entry in m_rowToBuffer, so code that maps a row to a buffer
        // ignores it.
        combo->addItem("<None>");
        m_pixelReadout->BuildRows(list);
        ResetPixelReadout();
        return;
    }
    int select = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        const RenderViewAOV& aov = list[i];
        if (aov.hidden)
            continue;
        // Hidden AOVs take no row. With A, a hidden B, and C, m_rowToBuffer is {0, 2} and
        // m_bufferToRow is {0, -1, 1}.
        const int row = int(m_rowToBuffer.size());
        m_rowToBuffer.push_back(int32_t(i));
        m_bufferToRow[i] = row;
        combo->addItem(QIcon(), QString::fromStdString(aov.name));
        m_shownAovNames.insert(aov.name);
        // The first row with the kept name wins if names repeat.
        if (select < 0 && aov.name == keptName)
            select = row;
        for (size_t j = 0; j < list.size(); ++j) {
            // Both partners must be visible, so the denoise toggle always finds a row for them. An
            // AOV can't be its own partner, and the first match is taken.
            if (j != i && !list[j].hidden && !aov.noisyName.empty() && list[j].name == aov.noisyName) {
                m_noisyTwin[i] = int64_t(j);
                m_twinOf[j] = int64_t(i);
                break;
            }
        }
    }
    m_pixelReadout->BuildRows(list);
    ResetPixelReadout();
    // With the name gone, the old index is tried, otherwise row 0. If the AOV at that index is
    // hidden, select stays -1: the combo shows no entry and the current buffer index is left
    // untouched.
    if (select < 0)
        select = keptIndex > 0 && size_t(keptIndex) < list.size() ? m_bufferToRow[size_t(keptIndex)] : 0;
    combo->setCurrentIndex(select);
    if (select >= 0 && size_t(select) < m_rowToBuffer.size()) {
        // Signals are blocked, so the combo's handler does not run and the chosen buffer is stored
        // here, for the live or the snapshot list.
        if (ShowsLive()) {
            m_frame.currentAov = m_rowToBuffer[size_t(select)];
            m_shownLiveIndex = m_frame.currentAov;
        } else {
            m_frame.currentSnapshotBuffer = m_rowToBuffer[size_t(select)];
        }
    }
}

void RenderView::on_aovCombo_currentIndexChanged(int row)
{
    // Catches -1 from an emptied combo as well as the placeholder row.
    if (row < 0 || size_t(row) >= m_rowToBuffer.size())
        return;
    setCurrentBuffer(m_rowToBuffer[size_t(row)]);
}
