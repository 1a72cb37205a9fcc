// The values the host pushes into the window's panels, and the render actions and the camera
// choice that go back to the host.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/PostEffectHelpers.h"
#include "RenderView/RenderView.h"

#include "base/RendererHelpers.h"

#include <lw/lwpostfx.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMetaObject>
#include <QSignalBlocker>

#include <algorithm>
#include <deque>

// Scope guard that keeps m_updatingFromHost true while the setters below write host values into
// the widgets. It restores the earlier value and not plain false: if one push runs inside another,
// the end of the inner one leaves the flag true for the rest of the outer one.
class RenderView::HostPush {
public:
    // The old flag is saved in the initializer list, before the body overwrites it.
    explicit HostPush(RenderView& window) : m_window(window), m_saved(window.m_updatingFromHost)
    {
        window.m_updatingFromHost = true;
    }
    ~HostPush() { m_window.m_updatingFromHost = m_saved; }
    HostPush(const HostPush&) = delete;
    HostPush& operator=(const HostPush&) = delete;

private:
    RenderView& m_window;
    bool m_saved;
};

namespace {

// Cuts each channel to the range of a widget colour, so (4.0, 0.5, -0.2) becomes (1, 0.5, 0). Only
// the colour buttons get the cut value; the setters below store and pass on the host's unclamped
// parameters.
QColor ToQColor(const LWVector3& c)
{
    // A host's NaN counts as 0; QColor takes only 0..1.
    auto unit = [](float v) { return v > 1.0f ? 1.0 : (v > 0.0f ? double(v) : 0.0); };
    return QColor::fromRgbF(unit(c.x), unit(c.y), unit(c.z), 1.0);
}

void SetSource(LWMinimizeWidget* group, const QString& source)
{
    if (group)
        group->Header()->SetSourceLabel(source);
}

// The group's enable box and body follow the set's switch.
void SetGroupEnabled(LWMinimizeWidget* group, bool enabled)
{
    // Acts when either the group or its box disagrees with the wanted state, so a box that drifted
    // from its group is brought back in line. A group without an enable box is set each time.
    if (group && (group->IsGroupEnabled() != enabled || !group->Header()->EnableBox() ||
                  group->Header()->EnableBox()->isChecked() != enabled))
        group->SetEnabled(enabled);
}

void SetChecked(QCheckBox* box, bool on)
{
    if (box)
        box->setChecked(on);
}

} // namespace

// Pattern of the setters that take a source: ignore null, update the source label, stop if the
// values equal the copy kept in m_ui, then write the widgets under a HostPush and store the new
// copy. The parameters are copied, so the host's pointer is needed only during the call. Here the
// view also gets the values and the image is refreshed.
void RenderView::SetPhysicalCameraParams(const LWPhysicalCameraParams* params, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    // Set before the comparison, because the source can change while the values stay the same.
    SetSource(p.photographicExposure, source);
    // Hosts may push the same values repeatedly; stopping here spares the widget writes and the
    // image refresh.
    if (*params == *m_ui->physicalCamera)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.photographicExposure, params->GetEnabled());
    p.iso->SetValue(params->GetISO(), false);
    p.shutterTimeRatio->SetValue(params->GetShutterTimeRatio(), false);
    p.fstop->SetValue(params->GetFStop(), false);
    // The colour is clamped first and converted for display afterwards.
    p.whitepoint->Button(0)->SetColor(ColorToDisplay(ToQColor(params->GetWhitepoint())));
    p.vignetting->SetValue(params->GetVignetting(), false);
    SetChecked(p.allowDesaturation, params->GetAllowDesaturation());
    p.reinhardFactor->SetValue(params->GetAllowedOverexposure(), false);
    p.blackCrushThreshold->SetValue(params->GetBlackCrushThreshold(), false);
    p.blackCrushAmount->SetValue(params->GetBlackCrushAmount(), false);
    p.saturation->SetValue(params->GetSaturation(), false);
    *m_ui->physicalCamera = *params;
    m_ui->view->SetPhysicalCameraParams(*params);
    updateFramebuffer();
}

void RenderView::SetBloomParams(const LWBloomParams* params, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.bloom, source);
    if (*params == *m_ui->bloom)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.bloom, params->GetEnabled());
    p.bloomThreshold->SetValue(params->GetThreshold(), false);
    p.bloomSoftness->SetValue(params->GetSoftness(), false);
    // Button i shows tint i, so the tint widget must have at least kTintCount buttons.
    for (int i = 0; i < LWBloomParams::kTintCount; ++i)
        p.bloomTint->Button(unsigned(i))->SetColor(ColorToDisplay(ToQColor(params->GetTint(i))));
    p.bloomIntensity->SetValue(params->GetIntensity(), false);
    *m_ui->bloom = *params;
    m_ui->view->SetBloomParams(*params);
    updateFramebuffer();
}

void RenderView::SetStreakParams(const LWStreakParams* params, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.streak, source);
    if (*params == *m_ui->streak)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.streak, params->GetEnabled());
    p.streakThreshold->SetValue(params->GetThreshold(), false);
    p.streakSoftness->SetValue(params->GetSoftness(), false);
    p.streakTail->SetValue(params->GetTail(), false);
    p.streakNumber->SetValue(int(params->GetNumber()));
    p.streakAngle->SetValue(params->GetAngle());
    p.streakIntensity->SetValue(params->GetIntensity(), false);
    *m_ui->streak = *params;
    m_ui->view->SetStreakParams(*params);
    updateFramebuffer();
}

void RenderView::SetFlareParams(const LWFlareParams* params, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.flare, source);
    if (*params == *m_ui->flare)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.flare, params->GetEnabled());
    p.flareThreshold->SetValue(params->GetThreshold(), false);
    p.flareSoftness->SetValue(params->GetSoftness(), false);
    p.flareChromatic->SetValue(params->GetChromatic(), false);
    p.flareSize->SetValue(params->GetSize(), false);
    p.flareHalo->SetValue(params->GetHalo(), false);
    for (int i = 0; i < LWFlareParams::kTintCount; ++i)
        p.flareTint->Button(unsigned(i))->SetColor(ColorToDisplay(ToQColor(params->GetTint(i))));
    p.flareIntensity->SetValue(params->GetIntensity(), false);
    *m_ui->flare = *params;
    m_ui->view->SetFlareParams(*params);
    updateFramebuffer();
}

// No panel widget is written here: the values go to the stored copy and the view, followed by a
// refresh.
void RenderView::SetColorManagementParams(const LWColorManagementParams* params)
{
    if (!params || !m_ui || *params == *m_ui->colorManagement)
        return;
    const HostPush push(*this);
    *m_ui->colorManagement = *params;
    m_ui->view->SetColorManagementParams(*params);
    updateFramebuffer();
}

void RenderView::SetColorControlParams(const LWColorControlParams* params, const QString& source)
{
    if (!params || !m_ui)
        return;
    // The caller says nothing about alpha, so the box's present state is passed on. The alpha half
    // of the comparison in the called method then always matches, and only the parameters decide
    // whether anything is updated.
    SetColorControlParamsWithAlpha(params, m_ui->settings.applyColorControlsToAlpha->isChecked(), source);
}

void RenderView::SetColorControlParamsWithAlpha(const LWColorControlParams* params, bool applyToAlpha,
                                                const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.colorControls, source);
    // The alpha switch has no stored copy besides the box, so the box itself is compared. A change
    // of that switch alone is enough to go on.
    if (*params == *m_ui->colorControls && applyToAlpha == p.applyColorControlsToAlpha->isChecked())
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.colorControls, params->GetEnabled());
    p.exposure->SetValue(params->GetExposure(), false);
    p.contrast->SetValue(params->GetContrast(), false);
    // Master, red, green, blue; the editor's channels are 0 red .. 2 blue, 3 master.
    const LWArray<LWVector2>* curves[4] = {&params->GetRGBCurve(), &params->GetRedCurve(), &params->GetGreenCurve(),
                                           &params->GetBlueCurve()};
    const int channels[4] = {3, 0, 1, 2};
    // All four curves are written or none. If one has fewer than two points, the editor keeps
    // showing its earlier curves, while the stored copy and the view still get the new parameters.
    if (std::all_of(std::begin(curves), std::end(curves), [](const auto* c) { return c->size() > 1; })) {
        for (int i = 0; i < 4; ++i)
            WriteCurvePoints(*p.curve, *curves[i], channels[i]);
        // One repaint after the fourth channel covers all of them.
        p.curve->viewport()->update();
    }
    SetChecked(p.applyColorControlsToAlpha, applyToAlpha);
    *m_ui->colorControls = *params;
    m_ui->view->SetColorControlParams(*params);
    updateFramebuffer();
}

void RenderView::SetLutParams(const LWLUTParams* params, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.lut, source);
    if (*params == *m_ui->lut)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.lut, params->GetEnabled());
    // The path is read as UTF-8.
    setLutFile(QString::fromUtf8(params->GetFilePath()), false);
    SetChecked(p.gammaBeforeLut, params->GetApplyColorManagementBeforeLUT());
    SetChecked(p.convertToLogBeforeLUT, params->GetConvertToLogBeforeLUT());
    p.lutStrength->SetValue(params->GetStrength(), false);
    *m_ui->lut = *params;
}

// The two derive flags are stored beside the parameters and count in the comparison, so a push
// that changes just one of them still updates the panel.
void RenderView::SetDofParams(const LWDOFParams* params, bool deriveFocus, bool deriveCoc, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.bokeh, source);
    if (DOFParamsEqual(*params, *m_ui->dof) && m_ui->dofFlags[0] == deriveFocus && m_ui->dofFlags[1] == deriveCoc)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.bokeh, params->GetEnabled());
    p.focusDistance->SetValue(params->GetFocusDistance(), false);
    // The window keeps its own copy of the focus distance, which must change together with the
    // field.
    m_focusDistance = params->GetFocusDistance();
    p.cocRadius->SetValue(params->GetCoCRadius(), false);
    p.power->SetValue(params->GetPower(), false);
    p.aspect->SetValue(params->GetAspect(), false);
    p.bladeCount->SetValue(int(params->GetBladeCount()));
    p.bladeAngle->SetValue(params->GetBladeAngle(), false);
    // The two flags fold into three rows: 0 derives nothing, 1 the focus distance, 2 the focus
    // distance and the CoC. The CoC flag counts only together with the focus flag: false and true
    // give row 0, although dofFlags below keeps both values as they were passed.
    p.deriveFromCameraMode->setCurrentIndex(!deriveFocus ? 0 : (deriveCoc ? 2 : 1));
    *m_ui->dof = *params;
    m_ui->dofFlags[0] = deriveFocus;
    m_ui->dofFlags[1] = deriveCoc;
}

// Variant for a host that knows only the focus flag. It writes the check box where SetDofParams
// writes the three-row combo, and it neither compares nor changes dofFlags[1], so an earlier CoC
// flag stays in place.
void RenderView::SetDofParamsOneFlag(const LWDOFParams* params, bool deriveFocus, const QString& source)
{
    if (!params || !m_ui)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    SetSource(p.bokeh, source);
    if (DOFParamsEqual(*params, *m_ui->dof) && m_ui->dofFlags[0] == deriveFocus)
        return;
    const HostPush push(*this);
    SetGroupEnabled(p.bokeh, params->GetEnabled());
    p.focusDistance->SetValue(params->GetFocusDistance(), false);
    m_focusDistance = params->GetFocusDistance();
    p.cocRadius->SetValue(params->GetCoCRadius(), false);
    p.power->SetValue(params->GetPower(), false);
    p.aspect->SetValue(params->GetAspect(), false);
    p.bladeCount->SetValue(int(params->GetBladeCount()));
    p.bladeAngle->SetValue(params->GetBladeAngle(), false);
    SetChecked(p.deriveFromCamera, deriveFocus);
    *m_ui->dof = *params;
    m_ui->dofFlags[0] = deriveFocus;
}

void RenderView::SetDenoiseSettings(const DenoiseSettings* settings)
{
    if (!settings || !m_ui || *settings == m_ui->denoise)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    const HostPush push(*this);
    // An engine that is not available here is shown as engine 0, "None". The copy stored at the
    // end keeps the host's own number: with engine 3 unavailable the combo shows "None" while
    // m_ui->denoise.engine is 3, so the same push repeated is still recognised as equal and
    // ignored.
    const int wanted = IsDenoiseEngineAvailable(settings->engine) ? settings->engine : 0;
    // Rows are found by the engine number in their data, as a row's position need not equal that
    // number. If the number has no row, the row of engine 0 is taken.
    int row = p.engine->findData(wanted);
    if (row < 0)
        row = p.engine->findData(0);
    p.engine->setCurrentIndex(row);
    SetChecked(p.denoiseAOVs, settings->denoiseAOVs);
    SetChecked(p.autoCreateAOVs, settings->autoCreateAOVs);
    SetChecked(p.showAddBuffers, settings->showAddBuffers);
    SetChecked(p.saveAddBuffers, settings->saveAddBuffers);
    p.kc1->SetValue(settings->kc1, false);
    p.kc2->SetValue(settings->kc2, false);
    p.kc4->SetValue(settings->kc4, false);
    p.kf->SetValue(settings->kf, false);
    p.bucketOverhead->SetValue(settings->bucketOverhead, false);
    p.progOverhead->SetValue(settings->progOverhead, false);
    m_ui->denoise = *settings;
}

void RenderView::SetTintaLooksParams(const LWTintaLooksParams* params)
{
    if (!params || !m_ui || *params == *m_ui->tintaLooks)
        return;
    RenderViewSettingsPanel& p = m_ui->settings;
    const HostPush push(*this);
    SetGroupEnabled(p.tintaLooks, params->GetEnabled());
    p.mix->SetValue(params->GetLookStrength(), false);
    *m_ui->tintaLooks = *params;
}

// Stores the list and leaves the combo to on_camerasChanged, which runs later from the event loop.
// An identical list with the same sort switch queues nothing. After two quick changes the rebuild
// runs twice, and both runs read the newest list.
void RenderView::SetCameraList(const std::vector<CameraEntry>& cameras, bool sortByName)
{
    // m_ui and its combo are made in the constructor and live as long as the window.
    if (!m_ui || !m_ui->cameraCombo)
        return;
    {
        // The lock covers only the comparison and the copy, and is released before the rebuild is
        // queued.
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        if (cameras == m_cameras && sortByName == m_sortCameras)
            return;
        m_cameras = cameras;
        m_sortCameras = sortByName;
    }
    // The slot is looked up by its name at run time, so renaming on_camerasChanged without
    // changing this string would still compile but no longer rebuild the combo.
    QMetaObject::invokeMethod(this, "on_camerasChanged", Qt::QueuedConnection);
}

// Returns a copy made under the lock, so the caller may keep it while the list changes. A null
// sortByName just skips the sort switch.
std::vector<CameraEntry> RenderView::GetCameraList(bool* sortByName) const
{
    std::lock_guard<std::mutex> lock(m_cameraMutex);
    if (sortByName)
        *sortByName = m_sortCameras;
    return m_cameras;
}

void RenderView::SetPostEffectScale(float scale)
{
    if (m_ui)
        m_ui->view->SetPostEffectScale(scale);
}

void RenderView::SetDisplayCameraValue(float fieldOfView)
{
    // Remembered even when there is no m_ui to show it.
    m_displayCameraValue = fieldOfView;
    if (m_ui)
        m_ui->view->SetSplitCameraValue(fieldOfView, 0);
}

// Pulls the values from the host, where the setters above are normally given them. A null answer,
// which is the interface's default, makes the setter return at once and leaves that group as it
// is.
void RenderView::ShowHostPostEffectParams()
{
    // The host may go while one of its answers is shown: it is asked again before each step.
    if (!m_host)
        return;
    SetPhysicalCameraParams(m_host->GetPhysicalCameraParams(), QString());
    if (!m_host)
        return;
    SetBloomParams(m_host->GetBloomParams(), QString());
    if (!m_host)
        return;
    SetStreakParams(m_host->GetStreakParams(), QString());
    if (!m_host)
        return;
    SetFlareParams(m_host->GetFlareParams(), QString());
}

// ---- render actions and the camera choice

void RenderView::on_renderFrameAction_triggered()
{
    if (!m_host)
        return;
    // Both snapshot sides are reset before a render; none exist yet.
    if (!m_host->IsFinalRenderRunning()) {
        // Starting and stopping share this action. The log button is cleared only on the path that
        // starts a render; a running render that the host cannot stop makes the click do nothing.
        ClearStatusLogButton();
        m_host->RenderFrame();
    } else if (m_host->CanStopFinalRender()) {
        m_host->StopRender();
    }
}

void RenderView::on_renderInteractiveAction_triggered()
{
    if (!m_host)
        return;
    // By the host's contract this is false while a final render runs, so a click at that time
    // reaches StartIpr and the host decides what to do with it.
    if (!m_host->IsIprRunning()) {
        ClearStatusLogButton();
        m_host->StartIpr();
    } else {
        m_host->StopRender();
    }
}

void RenderView::on_renderRefreshIprAction_triggered()
{
    if (m_host)
        m_host->RefreshIpr();
}

void RenderView::on_bucketIprAction_toggled(bool checked)
{
    if (m_host)
        m_host->SetBucketRendering(checked);
}

void RenderView::on_renderingEngineRTAction_toggled(bool checked)
{
    if (m_host)
        m_host->SetUseRtEngine(checked);
}

void RenderView::on_freezeTessellationAction_toggled(bool checked)
{
    if (m_host)
        m_host->SetFreezeTessellation(checked);
}

void RenderView::on_autoFreezeTessellationAction_toggled(bool checked)
{
    if (m_host)
        m_host->SetAutoFreezeTessellation(checked);
}

void RenderView::on_freezeGeometryAction_toggled(bool checked)
{
    if (m_host)
        m_host->SetFreezeGeometry(checked);
}

void RenderView::on_iprTextureReload_toggled(bool checked)
{
    if (m_host)
        m_host->SetIprTextureReload(checked);
}

// The forms without an argument read the action's current state and forward it to the form that
// takes one. They use m_ui unchecked, so they need a fully built window.
void RenderView::on_bucketIprAction_toggled()
{
    on_bucketIprAction_toggled(m_ui->bucketRendering->isChecked());
}

void RenderView::on_renderingEngineRTAction_toggled()
{
    on_renderingEngineRTAction_toggled(m_ui->useRt->isChecked());
}

void RenderView::on_freezeTessellationAction_toggled()
{
    on_freezeTessellationAction_toggled(m_ui->freezeTessellation->isChecked());
}

void RenderView::on_autoFreezeTessellationAction_toggled()
{
    on_autoFreezeTessellationAction_toggled(m_ui->autoFreezeTessellation->isChecked());
}

void RenderView::on_freezeGeometryAction_toggled()
{
    on_freezeGeometryAction_toggled(m_ui->freezeGeometry->isChecked());
}

void RenderView::on_iprTextureReload_toggled()
{
    on_iprTextureReload_toggled(m_ui->iprTextureReload->isChecked());
}

// Locking sends id -3, the camera the active view shows now, and unlocking sends -2, which follows
// the view. Without an active IPR the toggle sends nothing.
void RenderView::on_cameraLockAction_toggled(bool checked)
{
    if (!m_host || !m_host->IsIprActive())
        return;
    m_host->SetCurrentCamera(CameraEntry{std::string(), checked ? -3 : -2});
    // Called directly and not queued, so the combo matches the host's new answer before this slot
    // returns.
    on_camerasChanged();
}

void RenderView::on_cameraLockAction_toggled()
{
    on_cameraLockAction_toggled(m_ui->lockCamera->isChecked());
}

void RenderView::on_materialOverrideAction_toggled(bool)
{
    if (m_host)
        m_host->SetVizMode(1);
}

// Rows index m_shownCameras, which on_camerasChanged fills in the combo's order with "< Auto >" at
// row 0. A row outside it, such as -1 for no selection, counts as the automatic choice.
void RenderView::on_cameraCombo_currentIndexChanged(int row)
{
    if (!m_ui || !m_host)
        return;
    if (row < 0 || row >= int(m_shownCameras.size()))
        m_host->SetCurrentCamera(CameraEntry{std::string(), -2});
    else
        m_host->SetCurrentCamera(m_shownCameras[size_t(row)]);
    // The host may be detached while it handles the choice, so the pointer is tested again before
    // the next call.
    if (!m_host)
        return;
    // The host is asked what it really uses, since it may not accept the choice. The answer -4
    // means it cannot tell, and the last known camera stays.
    const CameraEntry current = m_host->GetCurrentCamera();
    if (current.id != -4)
        m_currentCamera = current;
}

// Rebuilds the combo in two phases. First the list is copied, sorted and filled in with signals
// blocked; then the row is selected with signals on, so that the combo slot runs once and sends
// the resulting choice to the host.
void RenderView::on_camerasChanged()
{
    if (!m_ui || !m_host)
        return;
    m_shownCameras.clear();
    bool allIdsValid = true;
    bool sort = false;
    {
        std::lock_guard<std::mutex> lock(m_cameraMutex);
        for (const CameraEntry& e : m_cameras) {
            m_shownCameras.push_back(e);
            // Ids are used for matching only if every listed camera has one of 0 or more; a single
            // -1 entry switches the whole list to matching by name. "< Auto >" is added after this
            // loop, so its -2 does not count.
            allIdsValid = allIdsValid && e.id >= 0;
        }
        sort = m_sortCameras;
    }
    // The stable sort leaves cameras whose names compare equal in the host's order. It works on
    // the window's own copy, after the lock is released.
    if (sort)
        std::stable_sort(m_shownCameras.begin(), m_shownCameras.end(),
                         [](const CameraEntry& a, const CameraEntry& b) { return CameraNameLess(a.name, b.name); });
    // Inserted after the sort so that it stays at row 0, the row the final selection falls back
    // to.
    m_shownCameras.insert(m_shownCameras.begin(), CameraEntry{"< Auto >", -2});

    QComboBox* combo = m_ui->cameraCombo;
    int selected = -1;
    {
        // Without the block, clear() would report row -1 and the slot would switch the host to the
        // automatic camera before its current one is read.
        const QSignalBlocker block(combo);
        combo->clear();
        const CameraEntry current = m_host->GetCurrentCamera();
        if (current.id != -4)
            m_currentCamera = current;
        for (const CameraEntry& e : m_shownCameras)
            combo->addItem(QIcon(), QString::fromStdString(e.name));
        // Id -2 is the automatic choice and needs no search. Otherwise a camera that is no longer
        // listed leaves selected at -1. With ids 4 and 7 in that order and 7 current, row 2 is
        // found, because "< Auto >" takes row 0. If several entries match, the last one wins.
        if (m_currentCamera.id != -2) {
            for (int i = 0; i < int(m_shownCameras.size()); ++i) {
                const CameraEntry& e = m_shownCameras[size_t(i)];
                if (allIdsValid ? e.id == m_currentCamera.id : e.name == m_currentCamera.name)
                    selected = i;
            }
        }
        // Left unselected here: the selection below must run the combo slot.
        combo->setCurrentIndex(-1);
    }
    // Going from -1 to a real row is always a change, so the signal is sent even if the same
    // camera was selected before the rebuild.
    combo->setCurrentIndex(selected < 0 ? 0 : selected);
}

// The host's answer picks one of two calls: its own log display, opened at the level of the
// message now shown, or the general feedback.
void RenderView::on_lwFeedbackButtonPressed()
{
    if (!m_host)
        return;
    if (m_host->HandlesLogDisplay()) {
        // The shown message is written on this thread only.
        m_host->ShowLogMessages(m_ui->shownMessage.level);
    } else {
        m_host->OpenFeedback();
    }
}
