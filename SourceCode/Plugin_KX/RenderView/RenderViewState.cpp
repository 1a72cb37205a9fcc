// The window state and the preferences: taken from and applied to the window's widgets.
#include "RenderView/RenderView.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderViewFileOptions.h"
#include "RenderView/RenderViewStateFiles.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace {

// Moves the render view's settings between the live window and three stored forms: a JSON state
// string, an older binary record that is only read here, and a preferences file. Saving gathers
// widget and member values into a plain record and passes it to a writer; loading parses into a
// record first and touches the window only once that has worked. The load paths share the small
// Apply and Set methods, which skip values they can't use. Entry 4 of m_lastLocations decides
// where the preferences file lies, so restoring a state can change which file is read or written
// afterwards.
QString PreferencesFolder(const QString& presets)
{
    return QDir::toNativeSeparators(presets + "/Preferences/");
}

} // namespace

// Format options and post-effect flags are read back from the file options menu, while scale,
// undersampling, channel filter and locations come from members. A widget that doesn't exist is
// recorded as a fixed fallback, or leaves the record's own default in place.
std::string RenderView::SaveState() const
{
    const RenderViewUi& ui = *m_ui;
    RenderViewStateRecord r;
    r.channelFilter = m_channelFilter;
    LWBlockSinkFileFormatInfo info;
    ui.fileOptions.GetFormatInfo(info);
    r.exrTiled = info.exrTiled;
    r.exrCompression = info.exrCompression.c_str();
    r.tiffTiled = info.tiffTiled;
    r.tiffCompression = info.tiffCompression.c_str();
    r.jpegQuality = info.jpegQuality;
    r.exrAutocrop = ui.fileOptions.autoCrop && ui.fileOptions.autoCrop->isChecked();
    r.scaleMode = m_frame.scaleMode;
    r.fixedScale = m_fixedScale;
    r.undersampling = m_undersampling;
    const FileOutputOptions flags = ui.fileOptions.GetPostEffectFlags(FileOutputOptions());
    r.hdrColorMgmt = flags.hdrColor;
    r.hdrPhotoExpo = flags.hdrExposure;
    r.hdrBfs = flags.hdrGlare;
    r.ldrColorMgmt = flags.ldrColor;
    r.ldrPhotoExpo = flags.ldrExposure;
    r.ldrBfs = flags.ldrGlare;
    r.lastLocations.assign(m_lastLocations.begin(), m_lastLocations.end());
    // Without the combo boxes the record still gets valid indexes: 0 for horizontal and 1 for
    // vertical.
    r.notesHorizontalAlignment = ui.settings.hAlign ? ui.settings.hAlign->currentIndex() : 0;
    r.notesVerticalAlignment = ui.settings.vAlign ? ui.settings.vAlign->currentIndex() : 1;
    if (ui.settings.notesFormat)
        r.notesFormat = ui.settings.notesFormat->text();
    r.pixelSamplerRegion = ui.pixelSamplerRegion && ui.pixelSamplerRegion->isChecked();
    r.iprTextureReload = ui.iprTextureReload && ui.iprTextureReload->isChecked();
    // Entry 1 is the snapshot folder. It is stored in a field of its own as well as within
    // lastLocations, and LoadState reads both.
    r.snapshotDir = m_lastLocations[1];
    return WriteStateJson(r);
}

void RenderView::ApplyFileOptions(const LWBlockSinkFileFormatInfo& info, bool autoCrop, FileOutputOptions flags)
{
    FileOutputOptionsMenu& menu = m_ui->fileOptions;
    menu.SetFormatInfo(info);
    if (menu.autoCrop)
        menu.autoCrop->setChecked(autoCrop);
    // A host that supports file output options overrules the caller: its flags replace the ones
    // passed in, so flags from a saved state count only without such a host.
    if (m_host && m_host->SupportsFileOutputOptions())
        flags = m_host->GetFileOutputOptions();
    menu.SetPostEffectFlags(flags);
}

// An index outside a combo box's entries is ignored and the current choice stays: with three
// entries, 0 to 2 are applied, while -1 and 3 are not. The format text has no such test, so an
// empty string clears the field.
void RenderView::ApplyNotesPlacement(int32_t horizontal, int32_t vertical, const QString& format)
{
    RenderViewSettingsPanel& s = m_ui->settings;
    if (s.hAlign && horizontal >= 0 && horizontal < s.hAlign->count())
        s.hAlign->setCurrentIndex(horizontal);
    if (s.vAlign && vertical >= 0 && vertical < s.vAlign->count())
        s.vAlign->setCurrentIndex(vertical);
    if (s.notesFormat)
        s.notesFormat->setText(format);
}

void RenderView::ApplySnapshotDir(const QString& folder)
{
    // An unchanged folder ends here, so neither the changed flag nor the signal is raised for it.
    if (folder == m_lastLocations[1])
        return;
    // The entry is updated before the signal goes out, so a directly connected receiver that reads
    // it back sees the new folder.
    m_lastLocations[1] = folder;
    m_snapshotDirChanged = true;
    Q_EMIT snapshotDirChanged(folder);
}

// Parsing has three outcomes. Failed returns false, Accepted returns true but applies nothing from
// the record, and anything else goes on to apply the whole record.
bool RenderView::LoadState(const std::string& text)
{
    RenderViewStateRecord r;
    const StateParse parsed = ParseStateJson(text, r);
    if (parsed == StateParse::Failed)
        return false;
    if (parsed == StateParse::Accepted)
        return true;
    RenderViewUi& ui = *m_ui;
    setChannelFilter(ChannelFilter(r.channelFilter));
    LWBlockSinkFileFormatInfo info;
    info.exrTiled = r.exrTiled;
    info.exrCompression = LWString(r.exrCompression.c_str());
    info.tiffTiled = r.tiffTiled;
    info.tiffCompression = LWString(r.tiffCompression.c_str());
    // Clamping has to come before the narrowing cast, which would wrap: 70000 would turn into 4464
    // instead of 65535, and -1 into 65535 instead of 0.
    info.jpegQuality = uint16_t(std::clamp(r.jpegQuality, 0, 65535));
    ApplyFileOptions(info, r.exrAutocrop,
                     FileOutputOptions{r.hdrColorMgmt, r.hdrPhotoExpo, r.hdrBfs, r.ldrColorMgmt, r.ldrPhotoExpo,
                                       r.ldrBfs});
    // Only 0 to 3 are cast to the enumeration; with any other number the window keeps its present
    // mode.
    if (r.scaleMode >= 0 && r.scaleMode <= 3)
        setScaleMode(ScaleMode(r.scaleMode));
    setFixedScale(r.fixedScale);
    setUndersampling(r.undersampling);
    // Both sizes bound the copy. A saved list of three entries replaces entries 0 to 2 and leaves
    // the later ones alone, and surplus saved entries are dropped.
    for (size_t i = 0; i < r.lastLocations.size() && i < m_lastLocations.size(); ++i)
        m_lastLocations[i] = r.lastLocations[i];
    ApplyNotesPlacement(r.notesHorizontalAlignment, r.notesVerticalAlignment, r.notesFormat);
    if (ui.pixelSamplerRegion)
        ui.pixelSamplerRegion->setChecked(r.pixelSamplerRegion);
    if (ui.iprTextureReload)
        ui.iprTextureReload->setChecked(r.iprTextureReload);
    ApplySnapshotDir(r.snapshotDir);
    return true;
}

// Settings that may be absent from the record are tested before use, so data without them leaves
// the window's current values standing. False means the bytes couldn't be parsed and nothing was
// changed.
bool RenderView::RestoreWindowState(const QByteArray& bytes)
{
    RenderViewLegacyState s;
    if (!ParseLegacyState(bytes, s))
        return false;
    RenderViewUi& ui = *m_ui;
    if (s.lutFile)
        setLutFile(*s.lutFile, false);
    // The filter has no presence test of its own, so the version number decides: below 1 the
    // current filter stays.
    if (s.version >= 1)
        setChannelFilter(ChannelFilter(s.channelFilter));
    if (s.snapshotDir)
        ApplySnapshotDir(*s.snapshotDir);
    if (s.hasFileOptions) {
        LWBlockSinkFileFormatInfo info;
        info.exrTiled = s.exrTiled;
        info.exrCompression = LWString(s.exrCompression.toUtf8().constData());
        info.tiffTiled = s.tiffTiled;
        info.tiffCompression = LWString(s.tiffCompression.toUtf8().constData());
        info.jpegQuality = uint16_t(std::clamp(s.jpegQuality, 0, 65535));
        // The menu is set directly here instead of through ApplyFileOptions, which would also
        // overwrite the post-effect flags.
        FileOutputOptionsMenu& menu = ui.fileOptions;
        menu.SetFormatInfo(info);
        if (menu.autoCrop)
            menu.autoCrop->setChecked(s.exrAutocrop);
        if (s.scaleMode >= 0 && s.scaleMode <= 3)
            setScaleMode(ScaleMode(s.scaleMode));
        setFixedScale(s.fixedScale);
        setUndersampling(s.undersampling);
    }
    for (size_t i = 0; i < s.lastLocations.size() && i < m_lastLocations.size(); ++i)
        m_lastLocations[i] = s.lastLocations[i];
    if (s.hasNotes)
        ApplyNotesPlacement(s.notesH, s.notesV, s.notesFormat);
    if (s.autoLoadSnapshots)
        m_snapshotPrefs.autoLoadSnapshots = *s.autoLoadSnapshots;
    if (s.abSliderColor)
        SetAbSliderColor(*s.abSliderColor);
    if (s.oldControls) {
        const RenderViewLegacyState::OldControls& c = *s.oldControls;
        RenderViewSettingsPanel& p = ui.settings;
        if (p.colorControls)
            p.colorControls->SetEnabled(c.colorControls);
        if (p.exposure)
            p.exposure->SetValue(float(c.exposure), false);
        if (p.contrast)
            p.contrast->SetValue(float(c.contrast), false);
        if (p.lut)
            p.lut->SetEnabled(c.lutOn);
        if (p.lutStrength)
            p.lutStrength->SetValue(float(c.lutStrength), false);
        if (p.convertToLogBeforeLUT)
            p.convertToLogBeforeLUT->setChecked(c.logBeforeLut);
        if (p.gammaBeforeLut)
            p.gammaBeforeLut->setChecked(c.cmBeforeLut);
        // The first four curves are red, green, blue and the master curve; one of fewer than two
        // points has no end points and leaves its channel as it is.
        if (p.curve) {
            // Points from the file, kept inside the curve's unit square.
            const auto at = [](const std::pair<double, double>& v) {
                // The finite test is needed because std::clamp lets NaN through. So 1.7 becomes 1,
                // -0.2 becomes 0, and NaN or either infinity becomes 0.
                const auto unit = [](double d) { return std::isfinite(d) ? std::clamp(d, 0.0, 1.0) : 0.0; };
                return QPointF(unit(v.first), unit(v.second));
            };
            bool any = false;
            for (size_t k = 0; k < c.curves.size() && k < 4; ++k) {
                const auto& points = c.curves[k];
                if (points.size() < 2)
                    continue;
                // The position in the file is cast straight to the channel, so the enumerator
                // values of CurveColorType must keep matching the stored order.
                const auto channel = CurveColorType(k);
                p.curve->ClearChannelPoints(channel);
                p.curve->SetEndPoints(channel, at(points.front()), at(points.back()), true);
                // The first and last points were already placed as end points, so only those
                // between are inserted: of five points, 1 to 3; of two, none.
                for (size_t j = 1; j + 1 < points.size(); ++j)
                    p.curve->InsertPoint(at(points[j]), channel, true);
                any = true;
            }
            // The refresh runs once after all channels are filled, not once per curve, and is left
            // out when every curve was skipped.
            if (any) {
                p.curve->Curve()->on_updateCurve();
                on_curveUpdated();
            }
        }
    }
    if (s.useSnapshotPostFx)
        m_snapshotPrefs.useSnapshotPostFX = *s.useSnapshotPostFx;
    if (s.saveSnapshotsAsExr)
        m_snapshotPrefs.saveSnapshotsAsEXR = *s.saveSnapshotsAsExr;
    // Here both the stored value and the widget have to exist; the overlay and zoom settings
    // further down follow the same rule.
    if (s.pixelSamplerRegion && ui.pixelSamplerRegion)
        ui.pixelSamplerRegion->setChecked(*s.pixelSamplerRegion);
    if (s.saveSnapshotsAsTemp)
        m_snapshotPrefs.saveSnapshotsAsTemp = *s.saveSnapshotsAsTemp;
    if (s.displayRegionPivots)
        SetRegionPivotsShown(*s.displayRegionPivots);
    if (s.regionColor)
        SetRegionColor(*s.regionColor);
    if (s.clickToFocusOverlay && ui.clickToFocusOverlay)
        ui.clickToFocusOverlay->setChecked(*s.clickToFocusOverlay);
    if (s.selObjIdOverlay && ui.selObjIdOverlay)
        ui.selObjIdOverlay->setChecked(*s.selObjIdOverlay);
    if (s.selMatIdOverlay && ui.selMatIdOverlay)
        ui.selMatIdOverlay->setChecked(*s.selMatIdOverlay);
    if (s.zoomSnap && ui.zoomSnapping)
        ui.zoomSnapping->setChecked(*s.zoomSnap);
    if (s.zoomSnapRate)
        ApplyZoomSnapRate(*s.zoomSnapRate);
    if (s.iprTextureReload && ui.iprTextureReload)
        ui.iprTextureReload->setChecked(*s.iprTextureReload);
    return true;
}

// The rate is the one-based position of a menu entry and also the zoom step in percent. A rate of
// 5 checks the entry at index 4 and sets a step of 0.05. CheckedZoomSnapRate returns -1 when no
// entry is checked, and that value leaves both menu and step untouched.
void RenderView::ApplyZoomSnapRate(int32_t rate)
{
    if (rate == -1)
        return;
    const QList<QAction*> rates = m_ui->snapRateGroup ? m_ui->snapRateGroup->actions() : QList<QAction*>();
    // An exclusive group keeps its checked entry: a rate outside the menu checks none.
    if (m_ui->snapRateGroup)
        m_ui->snapRateGroup->setExclusive(false);
    for (int i = 0; i < rates.size(); ++i)
        rates[i]->setChecked(i + 1 == rate);
    // Exclusivity must be switched back on, or later clicks could leave several rates checked at
    // once.
    if (m_ui->snapRateGroup)
        m_ui->snapRateGroup->setExclusive(true);
    m_ui->view->SetZoomStepSize(double(rate) * 0.01);
}

// Counterpart of ApplyZoomSnapRate: the index of the first checked entry plus one, or -1 if there
// is no group or no checked entry.
int32_t RenderView::CheckedZoomSnapRate() const
{
    const QList<QAction*> rates = m_ui->snapRateGroup ? m_ui->snapRateGroup->actions() : QList<QAction*>();
    for (int i = 0; i < rates.size(); ++i)
        if (rates[i]->isChecked())
            return i + 1;
    return -1;
}

// The member is what SavePreferences writes, so the colour is kept even while there is no view to
// show it.
void RenderView::SetAbSliderColor(const RenderViewColor3& color)
{
    m_abSliderColor = color;
    if (m_ui && m_ui->view)
        m_ui->view->SetAbSliderColor({color.r, color.g, color.b});
}

void RenderView::SetRegionPivotsShown(bool on)
{
    m_regionPivotsShown = on;
    // There may be no region object at this moment; the choice is still remembered in the member
    // and saved from there.
    if (RegionObject* region = m_ui->view->GetRegionObject())
        region->SetPivotsVisible(on);
}

void RenderView::SetRegionColor(const RenderViewColor3& color)
{
    // The member keeps the colour as given, and only the copy for the region is clamped, since
    // QColor::fromRgbF expects components from 0 to 1. A red of 1.2 is drawn as 1.0 but saved as
    // 1.2.
    m_regionColor = color;
    if (RegionObject* region = m_ui->view->GetRegionObject())
        region->SetColor(QColor::fromRgbF(std::clamp(color.r, 0.0f, 1.0f), std::clamp(color.g, 0.0f, 1.0f),
                                          std::clamp(color.b, 0.0f, 1.0f), 1.0));
}

QString RenderView::PreferencesFile() const
{
    return PreferencesFolder(m_lastLocations[4]) + "default.json";
}

void RenderView::SavePreferences() const
{
    const QString folder = PreferencesFolder(m_lastLocations[4]);
    // mkpath also succeeds when the folder already exists. If it can't be created, saving ends
    // without a report to the caller.
    if (!QDir().mkpath(folder))
        return;
    // Starting from m_snapshotPrefs carries the snapshot options along; the lines below fill in
    // what is held by widgets and other members.
    RenderViewPreferences p = m_snapshotPrefs;
    p.abSliderColor = m_abSliderColor;
    // 1 stands for the vertical layout and 0 for everything else, including a missing action.
    // LoadPreferences reads the number the same way.
    p.snapshotLayout = m_ui->verticalLayout && m_ui->verticalLayout->isChecked() ? 1 : 0;
    p.displayRegionPivots = m_regionPivotsShown;
    p.regionColor = m_regionColor;
    p.clickToFocusOverlay = m_ui->clickToFocusOverlay && m_ui->clickToFocusOverlay->isChecked();
    p.selObjIDOverlay = m_ui->selObjIdOverlay && m_ui->selObjIdOverlay->isChecked();
    p.selMatIDOverlay = m_ui->selMatIdOverlay && m_ui->selMatIdOverlay->isChecked();
    p.zoomSnap = m_ui->zoomSnapping && m_ui->zoomSnapping->isChecked();
    p.zoomSnapRate = CheckedZoomSnapRate();
    WriteFileReplacing(folder + "default.json", QByteArray::fromStdString(WritePreferencesJson(p)));
}

// Returns false if the file can't be opened or parsed. A parsed file whose preferenceVersion is 0
// or less still returns true, though none of its values are applied.
bool RenderView::LoadPreferences()
{
    QFile file(PreferencesFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    RenderViewPreferences p;
    if (!ParsePreferencesJson(file.readAll().toStdString(), p))
        return false;
    if (p.preferenceVersion > 0) {
        RenderViewUi& ui = *m_ui;
        // These four options are copied one by one, so the other fields of m_snapshotPrefs keep
        // their values; the remaining settings go to the widgets and members that own them.
        m_snapshotPrefs.saveSnapshotsAsTemp = p.saveSnapshotsAsTemp;
        m_snapshotPrefs.autoLoadSnapshots = p.autoLoadSnapshots;
        m_snapshotPrefs.useSnapshotPostFX = p.useSnapshotPostFX;
        m_snapshotPrefs.saveSnapshotsAsEXR = p.saveSnapshotsAsEXR;
        if (p.abSliderColor)
            SetAbSliderColor(*p.abSliderColor);
        if (p.snapshotLayout == 0 && ui.horizontalLayout)
            ui.horizontalLayout->setChecked(true);
        else if (p.snapshotLayout == 1 && ui.verticalLayout)
            ui.verticalLayout->setChecked(true);
        SetRegionPivotsShown(p.displayRegionPivots);
        if (p.regionColor)
            SetRegionColor(*p.regionColor);
        if (ui.clickToFocusOverlay)
            ui.clickToFocusOverlay->setChecked(p.clickToFocusOverlay);
        if (ui.selObjIdOverlay)
            ui.selObjIdOverlay->setChecked(p.selObjIDOverlay);
        if (ui.selMatIdOverlay)
            ui.selMatIdOverlay->setChecked(p.selMatIDOverlay);
        if (ui.zoomSnapping)
            ui.zoomSnapping->setChecked(p.zoomSnap);
        ApplyZoomSnapRate(p.zoomSnapRate);
    }
    return true;
}
