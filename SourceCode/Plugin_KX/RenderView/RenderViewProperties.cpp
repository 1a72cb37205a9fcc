// The window's view properties, the OCIO lists and the LUT files shown by the display.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"

#include <lw/lwcore.h>
#include <lw/lwocio.h>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QSignalBlocker>

#include <cmath>

void RenderView::setFixedScale(double scale)
{
    // NaN never equals itself, so it always counts as a change.
    if (scale == m_fixedScale)
        return;
    m_fixedScale = scale;
    Q_EMIT fixedScaleChanged(scale);
}

// Like the other setters here, it stays silent when the value is unchanged, so a control and the
// property can update each other without looping.
void RenderView::setChannelFilter(ChannelFilter filter)
{
    if (filter == m_channelFilter)
        return;
    m_channelFilter = filter;
    Q_EMIT channelFilterChanged(filter);
}

void RenderView::setUndersampling(int factor)
{
    if (factor == m_undersampling)
        return;
    m_undersampling = factor;
    Q_EMIT undersamplingChanged(factor);
}

void RenderView::setVizMode(VizMode mode)
{
    if (mode == m_vizMode)
        return;
    // Saved before the overwrite, and just on a real change, so it never equals the current mode.
    m_previousVizMode = m_vizMode;
    m_vizMode = mode;
    Q_EMIT vizModeChanged(mode);
}

// Keeps the combo, the frame and the requested mode in step. The combo's row number has to equal
// the enum value.
void RenderView::setScaleMode(ScaleMode mode)
{
    if (mode == m_frame.scaleMode)
        return;
    if (m_ui && m_ui->scaleModeCombo && m_ui->scaleModeCombo->currentIndex() != int(mode)) {
        // Keeps the combo from reporting this change as if the user had made it; the one signal
        // below announces it.
        const QSignalBlocker block(m_ui->scaleModeCombo);
        m_ui->scaleModeCombo->setCurrentIndex(int(mode));
    }
    m_frame.scaleMode = mode;
    m_requestedScaleMode = mode;
    Q_EMIT scaleModeChanged(mode);
}

void RenderView::setApplyPostFXtoFileOutputEnabled(bool on)
{
    if (on == m_postFxToFileOutput)
        return;
    m_postFxToFileOutput = on;
    // A change that came from the host is not reported back to it. The message carries both
    // switches, so the current post effects state goes along with the new value.
    if (!m_updatingFromHost && m_host)
        m_host->PostEffectsEnabledChanged(PostEffectsSwitches{m_postFxOn, on}, RVCHANGE_SINGLE);
    Q_EMIT applyPostFXtoFileOutputChanged(on);
}

// Accepts a file, a folder or an empty path, which selects the LUT folder of the core data. A path
// that does not exist leaves the setting as it was.
void RenderView::setLutFile(const QString& lutFile, bool forceLutUpdate)
{
    const QString path = QDir::toNativeSeparators(lutFile);
    if (forceLutUpdate)
        // At information level: an error would show on the status button.
        LW_Log(LW_LOG_INFO, "forceLutUpdate = true");
    if (path.isEmpty()) {
        const QString folder =
            QDir(QString::fromUtf8(LW_Renderer_GetCoreDataPath().c_str())).absolutePath() + "/Data/LUT/";
        if (folder != m_lutFile) {
            m_lutFile = folder;
            Q_EMIT lutFileChanged(folder, forceLutUpdate);
        }
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || !(info.isFile() || info.isDir()))
        return;
    // If the folder is the one the current LUT lies in, the combo's selected file is kept: with
    // a.cube from a folder luts selected, passing luts leaves a.cube set. Any other folder is
    // stored itself. Unlike the other two cases, this one signals even when nothing changed.
    if (info.isDir()) {
        // absolutePath cuts off the file name. For a stored folder ending in a slash, as the
        // default one does, it yields that folder.
        const QString current = QDir::toNativeSeparators(QFileInfo(m_lutFile).absolutePath());
        const QString folder = QDir::toNativeSeparators(info.absoluteFilePath());
        const QComboBox* combo = m_ui ? m_ui->settings.lutSetting : nullptr;
        const QString selected = combo ? combo->currentData(Qt::UserRole).toString() : QString();
        if (!m_lutFile.isEmpty() && current == folder && !selected.isEmpty()) {
            m_lutFile = selected;
        } else {
            m_lutFile = path;
        }
        Q_EMIT lutFileChanged(m_lutFile, false);
        return;
    }
    if (path != m_lutFile) {
        m_lutFile = path;
        Q_EMIT lutFileChanged(path, forceLutUpdate);
    }
}

void RenderView::on_zoomChanged(double zoom)
{
    if (!m_ui || !m_ui->zoomSpin)
        return;
    // Shown only: the box's rounding must not zoom the view again.
    const QSignalBlocker block(m_ui->zoomSpin);
    // The zoom is a factor and the box shows percent: 0.5 appears as 50.
    m_ui->zoomSpin->setValue(zoom * 100.0);
}

void RenderView::SetOcioConfigInfo(const LWString& configName, const LWString& renderingSpace)
{
    m_ocioConfigName = QString::fromUtf8(configName.c_str());
    m_ocioRenderingSpace = QString::fromUtf8(renderingSpace.c_str());
}

// Refills both OCIO combos from new lists and selects the current names.
void RenderView::SetOcioDisplaysAndViews(const QStringList& displays, const QStringList& views,
                                         const QString& currentDisplay, const QString& currentView)
{
    if (!m_ui)
        return;
    // A combo's last entry of that name, else its first.
    auto fill = [](QComboBox* combo, const QStringList& names, const QString& current) {
        combo->clear();
        combo->addItems(names);
        const int row = int(names.lastIndexOf(current));
        // An empty list has no row to select, hence -1.
        combo->setCurrentIndex(row >= 0 ? row : (names.isEmpty() ? -1 : 0));
    };
    QComboBox* display = m_ui->settings.ocioDisplay;
    QComboBox* view = m_ui->settings.ocioView;
    // Clearing, filling and selecting each change the index. Without the blockers the window's
    // display and view slots would run on half filled lists.
    const QSignalBlocker blockDisplay(display);
    const QSignalBlocker blockView(view);
    fill(display, displays, currentDisplay);
    fill(view, views, currentView);
}

// Replaces the LUT of one slot, which owns it, and hands the new one to the view. A bad slot
// number or a path that is no file changes nothing.
void RenderView::LoadLutSlot(const QString& path, int slot)
{
    if (slot < 0 || slot >= int(m_lutSlots.size()) || !QFileInfo(path).isFile())
        return;
    LW_OCIO_DeleteLUT(m_lutSlots[size_t(slot)]);
    m_lutSlots[size_t(slot)] = nullptr;
    const QByteArray file = path.toUtf8();
    // The extension decides the reader, in upper or lower case; anything other than .3dl is read
    // as a cube file.
    LWOCIOLUT* lut = path.endsWith(".3dl", Qt::CaseInsensitive)
                         ? LW_OCIO_ComputeLUTFrom3DLFile(file.constData(), 128, 0, 10000)
                         : LW_OCIO_ComputeLUTFromCubeFile(file.constData(), 128, 0, 10000);
    m_lutSlots[size_t(slot)] = lut;
    if (m_ui)
        m_ui->view->SetDisplayLut(lut, slot);
}

// Translates the caller's channel before passing the curve on: channel 2, green, becomes kind 1.
// Channels outside 0..3 are ignored, which also keeps the table access in range.
void RenderView::SetCurveChannel(const LWArray<LWVector2>& points, int32_t channel, int side)
{
    if (!m_ui || channel < 0 || channel > 3)
        return;
    // Master, red, green, blue in the caller's order; the view's kinds are 0 red .. 3 master.
    static const int kinds[4] = {3, 0, 1, 2};
    m_ui->view->SetCurve(kinds[channel], points, side);
    // Redraws the frame with the new curve.
    updateFramebuffer();
}
