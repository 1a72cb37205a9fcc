// The settings groups' side of the window: each group's edits fill its parameter object and go to
// the host, the LUT list and its file, the OCIO combos and the post-effects switch.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/PostEffectHelpers.h"
#include "RenderView/RenderView.h"

#include <lw/lwcore.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QSignalBlocker>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

namespace {

LWVector3 FromDisplay(const RenderView& window, const LWVector3& c)
{
    const QColor converted = window.ColorFromDisplay(QColor::fromRgbF(std::clamp(double(c.x), 0.0, 1.0),
                                                                     std::clamp(double(c.y), 0.0, 1.0),
                                                                     std::clamp(double(c.z), 0.0, 1.0)));
    return LWVector3{float(converted.redF()), float(converted.greenF()), float(converted.blueF())};
}

} // namespace

// False while the window is taking over values from the host, so that widgets changed by that do
// not send the same values back. The group handlers then leave their parameter objects untouched
// as well.
bool RenderView::MaySendGroupValues() const
{
    return m_host && !m_updatingFromHost;
}

// Pattern of the group handlers: copy the widgets into the parameter object that m_ui keeps, pass
// its address and the unchanged kind to the host, then refresh the picture.
void RenderView::OnLutEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWLUTParams& params = *m_ui->lut;
        params.SetEnabled(p.lut->IsGroupEnabled());
        // The path is the data of the selected row, not the text of the path field. With no row
        // selected it is empty.
        params.SetFilePath(p.lutSetting->currentData(Qt::UserRole).toString().toUtf8().constData());
        params.SetConvertToLogBeforeLUT(p.convertToLogBeforeLUT->isChecked());
        params.SetApplyColorManagementBeforeLUT(p.gammaBeforeLut->isChecked());
        params.SetStrength(p.lutStrength->Value());
        m_host->LutParamsChanged(&params, kind);
    }
    // Outside the test on purpose: the picture also has to follow values that came from the host.
    updateFramebuffer();
}

// Sends the colour controls with their four curves, then refills the view's curve table through
// on_curveUpdated before the refresh, so the picture is drawn with the new curves.
void RenderView::OnColorControlsEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWColorControlParams& params = *m_ui->colorControls;
        params.SetEnabled(p.colorControls->IsGroupEnabled());
        params.SetExposure(p.exposure->Value());
        params.SetContrast(p.contrast->Value());
        // Channels 0 red, 1 green, 2 blue, 3 the master curve.
        LWArray<LWVector2> points;
        // One array is reused for the four channels, so each read has to be handed to its setter
        // before the next.
        ReadCurvePoints(points, *p.curve, 0);
        params.SetRedCurve(points);
        ReadCurvePoints(points, *p.curve, 1);
        params.SetGreenCurve(points);
        ReadCurvePoints(points, *p.curve, 2);
        params.SetBlueCurve(points);
        ReadCurvePoints(points, *p.curve, 3);
        params.SetRGBCurve(points);
        const bool alpha = p.applyColorControlsToAlpha->isChecked();
        // A host without support for the alpha switch gets the call that lacks it; it receives one
        // of the two calls, not both.
        if (m_host->SupportsColorControlsAlpha())
            m_host->ColorControlsAlphaChanged(&params, alpha, kind);
        else
            m_host->ColorControlsChanged(&params, kind);
    }
    // The table is on while the group is: refilled, so that it never shows unfilled.
    on_curveUpdated();
    updateFramebuffer();
}

void RenderView::OnPhysicalCameraEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWPhysicalCameraParams& params = *m_ui->physicalCamera;
        params.SetEnabled(p.photographicExposure->IsGroupEnabled());
        params.SetISO(p.iso->Value());
        params.SetShutterTimeRatio(p.shutterTimeRatio->Value());
        params.SetFStop(p.fstop->Value());
        // Taken as the button holds it, unlike the bloom and flare tints, which go through
        // FromDisplay.
        params.SetWhitepoint(p.whitepoint->Button(0)->GetColor());
        params.SetVignetting(p.vignetting->Value());
        params.SetAllowDesaturation(p.allowDesaturation->isChecked());
        params.SetAllowedOverexposure(p.reinhardFactor->Value());
        params.SetBlackCrushAmount(p.blackCrushAmount->Value());
        params.SetBlackCrushThreshold(p.blackCrushThreshold->Value());
        params.SetSaturation(p.saturation->Value());
        m_host->PhysicalCameraParamsChanged(&params, kind);
    }
    updateFramebuffer();
}

void RenderView::OnBloomEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWBloomParams& params = *m_ui->bloom;
        params.SetEnabled(p.bloom->IsGroupEnabled());
        params.SetThreshold(p.bloomThreshold->Value());
        params.SetSoftness(p.bloomSoftness->Value());
        // Tint i comes from button i, so the widget needs at least kTintCount buttons.
        for (int i = 0; i < LWBloomParams::kTintCount; ++i)
            params.SetTint(i, FromDisplay(*this, p.bloomTint->Button(unsigned(i))->GetColor()));
        params.SetIntensity(p.bloomIntensity->Value());
        m_host->BloomParamsChanged(&params, kind);
    }
    updateFramebuffer();
}

void RenderView::OnStreakEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWStreakParams& params = *m_ui->streak;
        params.SetEnabled(p.streak->IsGroupEnabled());
        params.SetThreshold(p.streakThreshold->Value());
        params.SetSoftness(p.streakSoftness->Value());
        params.SetTail(p.streakTail->Value());
        // The cast would turn -1 into 4294967295, so negative numbers become 0 first.
        params.SetNumber(uint32_t(std::max(p.streakNumber->value(), 0)));
        params.SetAngle(p.streakAngle->value());
        params.SetIntensity(p.streakIntensity->Value());
        m_host->StreakParamsChanged(&params, kind);
    }
    updateFramebuffer();
}

void RenderView::OnFlareEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWFlareParams& params = *m_ui->flare;
        params.SetEnabled(p.flare->IsGroupEnabled());
        params.SetThreshold(p.flareThreshold->Value());
        params.SetSoftness(p.flareSoftness->Value());
        params.SetChromatic(p.flareChromatic->Value());
        params.SetSize(p.flareSize->Value());
        params.SetHalo(p.flareHalo->Value());
        // As with bloom, each tint is converted from its display colour, so the parameters and the
        // buttons may hold different numbers for one colour.
        for (int i = 0; i < LWFlareParams::kTintCount; ++i)
            params.SetTint(i, FromDisplay(*this, p.flareTint->Button(unsigned(i))->GetColor()));
        params.SetIntensity(p.flareIntensity->Value());
        m_host->FlareParamsChanged(&params, kind);
    }
    updateFramebuffer();
}

void RenderView::OnDofEdited(int kind)
{
    if (MaySendGroupValues()) {
        const RenderViewSettingsPanel& p = m_ui->settings;
        LWDOFParams& params = *m_ui->dof;
        // Asked once and used twice: the answer picks both the widget that is read and the host
        // call that is made, and the two have to match.
        const bool twoFlags = m_host->SupportsDofDeriveCoc();
        if (twoFlags) {
            // Mode 0 sets neither flag, mode 1 the first, mode 2 both.
            const int mode = p.deriveFromCameraMode->currentData().toInt();
            m_ui->dofFlags[0] = mode >= 1;
            m_ui->dofFlags[1] = mode >= 2;
        } else {
            // The second flag keeps its earlier value here; the one-flag host call below does not
            // pass it.
            m_ui->dofFlags[0] = p.deriveFromCamera->isChecked();
        }
        params.SetEnabled(p.bokeh->IsGroupEnabled());
        params.SetFocusDistance(p.focusDistance->Value());
        // The window's own copy of the distance, kept in step with what the host is told.
        m_focusDistance = p.focusDistance->Value();
        params.SetCoCRadius(p.cocRadius->Value());
        params.SetPower(p.power->Value());
        params.SetAspect(p.aspect->Value());
        params.SetBladeCount(uint32_t(std::max(p.bladeCount->value(), 0)));
        params.SetBladeAngle(p.bladeAngle->Value());
        if (twoFlags)
            m_host->DofParamsChangedTwoFlags(&params, m_ui->dofFlags, kind);
        else
            m_host->DofParamsChanged(&params, m_ui->dofFlags[0], kind);
    }
    updateFramebuffer();
}

// Fills the denoiser settings and hands them to the host. Unlike the post-effect groups there is
// no updateFramebuffer, so the shown picture is left as it is until something else refreshes it.
void RenderView::OnDenoiseEdited(int kind)
{
    if (!MaySendGroupValues())
        return;
    const RenderViewSettingsPanel& p = m_ui->settings;
    DenoiseSettings& d = m_ui->denoise;
    d.engine = p.engine->currentData().toInt();
    d.denoiseAOVs = p.denoiseAOVs->isChecked();
    d.autoCreateAOVs = p.autoCreateAOVs->isChecked();
    d.showAddBuffers = p.showAddBuffers->isChecked();
    d.saveAddBuffers = p.saveAddBuffers->isChecked();
    d.kc1 = p.kc1->Value();
    d.kc2 = p.kc2->Value();
    d.kc4 = p.kc4->Value();
    d.kf = p.kf->Value();
    d.bucketOverhead = p.bucketOverhead->Value();
    d.progOverhead = p.progOverhead->Value();
    m_host->DenoiseSettingsChanged(d, kind);
}

// Like the denoiser group, this tells the host and does not refresh the picture.
void RenderView::OnTintaLooksEdited(int kind)
{
    if (!MaySendGroupValues())
        return;
    const RenderViewSettingsPanel& p = m_ui->settings;
    LWTintaLooksParams& params = *m_ui->tintaLooks;
    params.SetEnabled(p.tintaLooks->IsGroupEnabled());
    params.SetLookStrength(p.mix->Value());
    m_host->TintaLooksParamsChanged(&params, kind);
}

// Curve points go straight to the view for the given side, without the host; the host gets the
// curves through OnColorControlsEdited.
void RenderView::OnCurveEdited(const LWArray<LWVector2>& points, int32_t channel, int side)
{
    if (!m_ui || !m_ui->view)
        return;
    m_ui->view->SetCurve(channel, points, side);
    RepaintView();
}

void RenderView::OnLutFileEdited(const QString& path, int side)
{
    LoadLutSlot(path, side);
}

// ---- slots

void RenderView::lutEnableToggle(bool checked)
{
    // Switching on hands the loaded file LUT to the view's slot 0; switching off changes nothing
    // here.
    if (checked && m_ui)
        m_ui->view->SetDisplayLut(m_fileLut, 0);
}

void RenderView::on_lutFileEdit_editingFinished()
{
    setLutFile(m_ui->settings.lutFile->PathField()->text(), false);
}

void RenderView::on_lutCombo_currentIndexChanged(int row)
{
    // The combo reports row -1 when its selection is cleared, and the range test drops that case.
    QComboBox* combo = m_ui->settings.lutSetting;
    if (row >= 0 && row < combo->count())
        setLutFile(QDir::toNativeSeparators(combo->itemData(row).toString()), false);
}

void RenderView::on_lutFileButton_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, "Select LUT file", m_lutBrowseFolder,
                                                      "LUT files (*.cube *.3dl);;All files (*.*)");
    // An empty name means the dialog was cancelled; the LUT and the remembered folder then stay as
    // they were.
    if (file.isEmpty())
        return;
    m_lutBrowseFolder = QFileInfo(file).absolutePath();
    setLutFile(file, true);
}

void RenderView::on_ocioDisplayChanged(const QString& display)
{
    if (m_host)
        m_host->OcioDisplayChanged(display.toStdString());
}

void RenderView::on_ocioViewChanged(const QString& view)
{
    if (m_host)
        m_host->OcioViewChanged(view.toStdString());
}

// The switch belongs to the view alone: the picture is refreshed, but the host is not told.
void RenderView::on_overrideBeautyCheckBox_toggled(bool on)
{
    m_ui->view->SetApplyToNonBeauty(on);
    updateFramebuffer();
}

// For the single check box that OnDofEdited reads when the host takes one flag: a derived focus
// distance cannot be edited by hand.
void RenderView::on_bokehDerviveFromCamera_toggled(bool checked)
{
    m_ui->settings.focusDistance->SetEnabled(!checked);
}

void RenderView::on_bokehDerviveFromCameraCombo_currentIndexChanged(int index)
{
    const RenderViewSettingsPanel& p = m_ui->settings;
    // Row 0 leaves both values editable, row 1 locks the focus distance, row 2 the circle radius
    // too. OnDofEdited reads the mode from the item's data, not from the row, so the order of the
    // items and their data have to agree. Row -1 changes nothing.
    switch (index) {
    case 0:
        p.focusDistance->SetEnabled(true);
        p.cocRadius->SetEnabled(true);
        break;
    case 1:
        p.focusDistance->SetEnabled(false);
        p.cocRadius->SetEnabled(true);
        break;
    case 2:
        p.focusDistance->SetEnabled(false);
        p.cocRadius->SetEnabled(false);
        break;
    default:
        break;
    }
}

void RenderView::on_tintaButtonPressed()
{
    if (m_host)
        m_host->OpenTintaLooks();
}

void RenderView::on_postFX_toggled(bool checked)
{
    // Kept so that a call with the unchanged state still updates the groups but does not notify
    // the host.
    const bool was = m_postFxOn;
    m_postFxOn = checked;
    // A shown snapshot with stored settings displays with its own post effects.
    const RenderViewSettingsPanel& p = m_ui->settings;
    if (IsShowingSnapshotPostFx())
        showPostFXSelectedSnapshot();
    else
        resetPostFXFromSnapshot();
    // These six groups follow the main switch; depth of field, the denoiser and the looks group
    // are not in the list.
    for (LWMinimizeWidget* g : {p.lut, p.colorControls, p.photographicExposure, p.bloom, p.flare, p.streak})
        g->SetGlobalEnabled(checked);
    if (was != checked && m_host && !m_updatingFromHost)
        m_host->PostEffectsEnabledChanged(PostEffectsSwitches{checked, m_postFxToFileOutput}, RVCHANGE_SINGLE);
}

namespace {

// The LUT files of a folder and the folders below it, links not followed. A tree such as "/"
// would freeze the window: the scan stops at a depth and an entry count.
constexpr int kLutScanDepth = 8;
// Counts files and folders together over the whole scan, not per folder.
constexpr int kLutScanEntries = 10000;

// When stopped is set, files still holds what was found up to that point, and the list may be
// incomplete.
struct LutScan {
    QStringList files;
    bool stopped = false;
};

// Lists a folder's own files first, then goes into its subfolders. The entry count and the result
// are shared by the whole recursion through references, while depth belongs to one branch.
void ScanLutFolder(const QString& folder, int depth, int& entries, LutScan& out)
{
    if (out.stopped)
        return;
    const QDir dir(folder);
    const QFileInfoList luts = dir.entryInfoList({"*.3dl", "*.cube"}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& f : luts) {
        // Counted before the test, so the 10000th entry is still taken and the next one ends the
        // scan.
        if (++entries > kLutScanEntries) {
            out.stopped = true;
            return;
        }
        // Name filters ignore case by default, so the suffix is lowered before the comparison;
        // "LOOK.CUBE" is kept.
        const QString suffix = f.suffix().toLower();
        if (suffix == "3dl" || suffix == "cube")
            out.files << f.filePath();
    }
    const QFileInfoList subfolders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& sub : subfolders) {
        // The start folder has depth 0, so folders down to depth 7 are read. A subfolder met at
        // depth 7 gives 7 + 1 >= 8 and ends the whole scan, not just this branch.
        if (++entries > kLutScanEntries || depth + 1 >= kLutScanDepth) {
            out.stopped = true;
            return;
        }
        ScanLutFolder(sub.filePath(), depth + 1, entries, out);
        // Passes the stop up through the recursion, so the remaining sibling folders are not
        // visited.
        if (out.stopped)
            return;
    }
}

} // namespace

// Replaces the file LUT and brings the rest in line with it: free the old table, load the new one,
// give it to the view, rebuild or search the combo's list, then send the LUT group. The path may
// also name a folder, which loads no LUT but fills the list from it.
void RenderView::on_lutFileChanged(const QString& path, bool force)
{
    if (!m_ui)
        return;
    LW_OCIO_DeleteLUT(m_fileLut);
    // Cleared at once, so that a folder, a missing file or a failed load does not leave a pointer
    // to freed memory.
    m_fileLut = nullptr;
    const QFileInfo info(path);
    if (info.isFile()) {
        const QByteArray file = path.toUtf8();
        // The extension picks the reader; a file that does not end in .3dl, in whatever case, is
        // read as a cube file.
        m_fileLut = path.endsWith(".3dl", Qt::CaseInsensitive)
                        ? LW_OCIO_ComputeLUTFrom3DLFile(file.constData(), 128, 0.0, 10000.0)
                        : LW_OCIO_ComputeLUTFromCubeFile(file.constData(), 128, 0.0, 10000.0);
    }
    // Slot 0's file LUT: the view must not keep the one just freed.
    m_ui->view->SetDisplayLut(m_fileLut, 0);

    RenderViewSettingsPanel& p = m_ui->settings;
    if (p.lutFile && p.lutSetting) {
        LWComboBox* combo = p.lutSetting;
        int row = -1;
        {
            // Clearing, filling and selecting would each emit currentIndexChanged, and
            // on_lutCombo_currentIndexChanged would call setLutFile in the middle of the rebuild.
            const QSignalBlocker block(combo);
            m_lutFile = path;
            const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
            // With "/luts" listed, "/luts/film/a.cube" keeps the list, since its folder's path
            // contains the listed one. A folder, a missing file, an empty record of the listed
            // folder or force leads to a new scan.
            const bool rescan = force || info.isDir() || !info.exists() || m_lutListFolder.isEmpty() ||
                                !folder.contains(m_lutListFolder, Qt::CaseSensitive);
            if (rescan) {
                combo->clear();
                LutScan scan;
                int entries = 0;
                ScanLutFolder(folder, 0, entries, scan);
                if (scan.stopped)
                    LW_Log(LW_LOG_WARNING, "RenderView: LUT folder scan of '%s' stopped after %d levels or %d entries",
                           folder.toUtf8().constData(), kLutScanDepth, kLutScanEntries);
                for (const QString& f : scan.files) {
                    combo->addItem(QIcon(), QFileInfo(f).completeBaseName(), f);
                    // QFileInfo compares the files and not the spelling of the path, so a relative
                    // path still finds its row, which is the one just added.
                    if (info.isFile() && QFileInfo(f) == info)
                        row = combo->count() - 1;
                }
            } else {
                for (int i = 0; i < combo->count() && row < 0; ++i)
                    if (QFileInfo(combo->itemData(i).toString()) == info)
                        row = i;
            }
            // Without a loaded table no row stays selected, even if the file is listed.
            // OnLutEdited then sends an empty path.
            if (!m_fileLut)
                row = -1;
            // Runs the combo's registered callback (the LUT group's), not its signal slots.
            combo->setCurrentIndex(row);
            if (rescan) {
                // The path field shows the folder that was scanned, not the file; the chosen file
                // is visible in the combo.
                const QString shown = QDir::toNativeSeparators(info.isDir() ? path : info.absolutePath());
                if (p.lutFile->PathField()->text() != shown)
                    p.lutFile->SetPathSilently(shown, true);
                // Recorded after a scan alone, as it has to name the folder the combo's items came
                // from.
                m_lutListFolder = folder;
            }
        }
    }
    // Comes after the row is set, because OnLutEdited reads the path from the combo's current
    // item.
    OnLutEdited(RVCHANGE_SINGLE);
}

// ---- the curve table and the histogram

void RenderView::on_curveUpdated()
{
    // Snapshots' own post effects are never shown yet: the live curves always apply.
    const RenderViewSettingsPanel& p = m_ui->settings;
    const CurveTable& table = p.curve->Curve()->curveTable;
    // The table holds 256 entries per channel, one channel after the other: entry 10 of channel 1
    // is at 1 * 256 + 10 = 266 and is evaluated at 10 / 255. Curves that depend on this layout are
    // handed over as one block.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 256; ++k)
            m_curveTable[size_t(c * 256 + k)] = table.Evaluate(float(k) / 255.0f, c);
    m_ui->view->SetCurveTable(m_curveTable.data(), p.colorControls->IsGroupEnabled() ? 1 : 0);
}

void RenderView::on_curveEditCompleted()
{
    // Sends the curves to the host and refills the table; the repaint has to come after that to
    // show the finished edit.
    OnColorControlsEdited(RVCHANGE_SINGLE);
    RepaintView();
}

void RenderView::on_rbgComboUpdated()
{
    WriteCurveHistogram();
}

void RenderView::on_postFXUpdated()
{
    // The counts depend on the displayed image, so they are taken anew before the curve's scene is
    // redrawn.
    WriteCurveHistogram();
    m_ui->settings.curve->scene()->update();
}

namespace {

using HistogramBins = std::array<uint32_t, 256>;

// One channel's counts over rows [y0, y1). Four interleaved tables, so that a run of one value
// does not wait on a single counter; the master curve's channel is the pixel's mean.
template <int Channel>
void CountRows(const QImage& image, int y0, int y1, HistogramBins& out)
{
    const auto value = [](QRgb px) -> uint32_t {
        if constexpr (Channel == 0)
            return uint32_t(qRed(px));
        else if constexpr (Channel == 1)
            return uint32_t(qGreen(px));
        else if constexpr (Channel == 2)
            return uint32_t(qBlue(px));
        else
            return uint32_t(qRed(px) + qGreen(px) + qBlue(px)) / 3u;
    };
    uint32_t counts[4][256] = {};
    const int width = image.width();
    for (int y = y0; y < y1; ++y) {
        // Reads four bytes per pixel, so the image has to be in a 32-bit QRgb layout.
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            ++counts[0][value(row[x])];
            ++counts[1][value(row[x + 1])];
            ++counts[2][value(row[x + 2])];
            ++counts[3][value(row[x + 3])];
        }
        // The pixels left over from the groups of four: with a width of 10, pixels 8 and 9 are
        // counted in table 0.
        for (; x < width; ++x)
            ++counts[0][value(row[x])];
    }
    // Overwrites out with the sums and does not add to it, so each band needs a result of its own.
    for (int i = 0; i < 256; ++i)
        out[size_t(i)] = counts[0][i] + counts[1][i] + counts[2][i] + counts[3][i];
}

// Turns the channel number into a template argument once per band, so the choice is not repeated
// for each pixel. Numbers other than 0, 1 and 2 count the mean.
void CountBand(const QImage& image, int channel, int y0, int y1, HistogramBins& out)
{
    switch (channel) {
    case 0: CountRows<0>(image, y0, y1, out); break;
    case 1: CountRows<1>(image, y0, y1, out); break;
    case 2: CountRows<2>(image, y0, y1, out); break;
    default: CountRows<3>(image, y0, y1, out); break;
    }
}

} // namespace

// Fills the histogram of the curve's current channel; the other channels keep their earlier
// values. The image is cut into bands of rows, counted in parallel, added up and scaled.
void RenderView::WriteCurveHistogram()
{
    CurveObject* curve = m_ui->settings.curve->Curve();
    const int channel = std::clamp(int(curve->currentChannel), 0, 3);
    const QImage& image = m_ui->view->GetImage();
    const int height = image.height();
    // It runs after every display update on the UI thread: a large image is counted in bands.
    constexpr int64_t kPixelsPerBand = 1 << 19;
    // Multiplied in 64 bits, since width times height can exceed an int.
    const int64_t pixels = int64_t(image.width()) * height;
    // A 1920 x 1080 image has 2073600 pixels, and 2073600 / 524288 gives 3 bands if the machine
    // reports at least 3 threads. hardware_concurrency may return 0, hence the lower bound of 1.
    const int bands = int(std::clamp<int64_t>(pixels / kPixelsPerBand, 1,
                                              std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, 8)));
    // One result per band, created before the threads start, so no two threads write to the same
    // array and no lock is needed.
    std::vector<HistogramBins> counts(size_t(bands), HistogramBins{});
    std::vector<std::thread> workers;
    workers.reserve(size_t(bands - 1));
    // First row of a band. A height of 10 in 3 bands gives 0, 3, 6 and 10: each band ends where
    // the next begins, and the last ends at the image's height.
    const auto rows = [&](int band) { return int(int64_t(height) * band / bands); };
    for (int band = 1; band < bands; ++band)
        workers.emplace_back(
            [&, band] { CountBand(image, channel, rows(band), rows(band + 1), counts[size_t(band)]); });
    // The calling thread counts band 0 itself, so a small image starts no thread at all.
    CountBand(image, channel, 0, rows(1), counts[0]);
    // The workers hold references to locals of this function and write into counts, so they have
    // to finish before the sums are read.
    for (std::thread& worker : workers)
        worker.join();
    HistogramBins bins{};
    for (const HistogramBins& band : counts)
        for (size_t i = 0; i < bins.size(); ++i)
            bins[i] += band[i];
    const uint32_t largest = *std::max_element(bins.begin(), bins.end());
    // Scaled so that the tallest bin becomes 1: with a largest count of 200, a bin of 50 gives
    // 0.25. An empty image has no counts and gives zeros instead of a division by zero.
    for (int i = 0; i < 256; ++i)
        curve->histogram[channel][i] = largest > 0 ? float(bins[size_t(i)]) / float(largest) : 0.0f;
    curve->update();
}
