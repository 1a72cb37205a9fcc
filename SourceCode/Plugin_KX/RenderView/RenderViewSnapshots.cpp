// The RenderView's snapshots: taking, loading and scanning, showing and the A/B compare, the
// list's actions, the sub-dialogs and the notes stored in snapshot files.
#include "RenderView/FrameBuffer.h"
#include "RenderView/ImageHelpers.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCustomShortcutsDialog.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderOptionsDialogs.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/ShortcutRegistry.h"
#include "RenderView/SnapshotDialogs.h"
#include "RenderView/SnapshotFile.h"
#include "RenderView/SnapshotList.h"

#include <lw/lwcore.h>
#include <lw/lwimagefile.h>
#include <lw/lwoptions.h>

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

// Looks for part anywhere in what follows the first dot of the file name, with case respected. A
// test for "lwsnap" therefore also accepts "shot.lwsnap2", and "shot.v2.exr" still counts as "exr"
// because its complete suffix is "v2.exr".
bool SuffixHas(const QFileInfo& file, const char* part)
{
    return file.completeSuffix().contains(QLatin1String(part));
}

// A parsed snapshot file, made on any thread; the regroup (which reads the settings widgets)
// and the record's insertion happen on the window's thread.
struct ParsedSnapshot {
    // The two flags are separate results. failed asks for a log line and add asks for a row, and
    // both stay false for a missing file, for a file of no known kind or for a picture that can't
    // be decoded, which are passed over silently.
    bool add = false;
    bool failed = false;
    QImage thumbnail;
    QString file;
    // Set for an EXR only: the temporary stream file with its layers, which the display and the
    // A/B slots read in place of the EXR.
    QString dataFile;
    // Tells AddLoadedSnapshot to sort entries into the numbered metadata groups. When false, the
    // row is added without metadata, which turns off its notes editing, Load PostFX and Compare
    // Settings.
    bool regroup = false;
    SnapshotEntryMap entries;
};

void LogLoadFailure(const QFileInfo& file)
{
    LW_Log(LW_LOG_ERROR, "RenderView failed to load snapshot \"%s\"", file.absoluteFilePath().toUtf8().constData());
}

// Gives a null QImage when the conversion yields nothing. The parsers test for that before they
// set add, so a file without a usable preview makes no row.
QImage ThumbnailOf(const LWVector4* pixels, int32_t width, int32_t height, bool flip)
{
    std::unique_ptr<QImage> image =
        MakeQImageFromFloatRgba(kSnapshotPreviewWidth, kSnapshotPreviewHeight, pixels, width, height, flip);
    return image ? *image : QImage();
}

// The AOV data file of a loaded EXR: its name, a hash of its absolute path (two EXRs of one
// name in different folders keep their own) and "image.lwsnap2".
QString ExrDataFileName(const QFileInfo& exr)
{
    // Eight of the 40 hex digits are kept, so "a.exr" becomes something like
    // "a.exr-1f2e3d4cimage.lwsnap2". The result depends on the path alone, so loading the same EXR
    // again replaces its data file and doesn't add another. The name must keep "lwsnap" after its
    // first dot, since LoadSnapshotBuffers and ClearTempSnapshotFiles recognise it by that.
    const QByteArray hash =
        QCryptographicHash::hash(exr.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return exr.fileName() + "-" + QString::fromLatin1(hash) + "image.lwsnap2";
}

// QSaveFile collects the output beside the target and puts it in place at commit. A write that
// fails halfway therefore leaves an existing file as it was, which matters when on_notesUpdated
// rewrites a snapshot in place.
bool WriteStreamFile(const QString& path, const std::function<void(QDataStream&)>& write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream stream(&file);
    write(stream);
    // QDataStream keeps its error status after a failed write, so one check after the callback
    // covers the whole output.
    if (stream.status() != QDataStream::Ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Reads the parts in the order takeSnapshot writes them: preview, value lists, AOV block. The
// output fields are filled after the last check, so a damaged file reports failed with neither
// thumbnail nor entries.
void ParseStream(const QFileInfo& info, bool topFirst, ParsedSnapshot& out)
{
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        out.failed = true;
        return;
    }
    SnapshotStreamReader reader(&file);
    int32_t pw = 0, ph = 0;
    PixelStorage preview;
    SnapshotValueLists lists;
    if (!reader.ReadPreview(pw, ph, &preview) || !reader.ReadValueLists(lists)) {
        out.failed = true;
        return;
    }
    // The AOV block is checked too, so that a cut file adds nothing.
    if (!reader.AtEnd()) {
        SnapshotAovBlock block;
        if (!reader.ReadAovBlock(block, false)) {
            out.failed = true;
            return;
        }
    }
    // The rows are flipped when SnapshotKindOf did not report the file as stored top first.
    out.thumbnail = ThumbnailOf(preview.data(), pw, ph, !topFirst);
    out.entries = MakeSnapshotEntryMap(RebuildSnapshotEntries(lists));
    out.regroup = true;
    out.add = !out.thumbnail.isNull();
}

// Turns an EXR into a thumbnail, metadata entries and a stream file with just an AOV block. Two
// kinds of EXR come here: those with a "Number of AOVs" entry, as takeSnapshot writes them, whose
// layers are described by the metadata, and others, whose layers are described by the part names
// and part integers of the file.
void ParseExr(const QFileInfo& info, const QString& tempFolder, ParsedSnapshot& out)
{
    int32_t w = 0, h = 0;
    LWArray<LWVector4*> parts;
    LWArray<LWBlockSinkMetadataEntry> entries;
    LWArray<LWString> partNames;
    LWArray<int32_t> partInts;
    const QByteArray path = info.absoluteFilePath().toUtf8();
    // The loaded parts belong to the caller. A load that fails or gives an empty size may still
    // have filled some of them, so they are released here, before the guard below exists.
    if (!LW_Utility_ImageLoad_MultiPart(path.constData(), w, h, parts, entries, partNames, partInts) || w <= 0 ||
        h <= 0) {
        for (LWVector4* p : parts)
            LW_Utility_ImageDelete(p);
        out.failed = true;
        return;
    }
    // Releases the parts on each later way out, including the early returns. It holds a reference
    // to the array, so the pointers in parts must stay the ones the loader returned.
    struct Free {
        LWArray<LWVector4*>& parts;
        ~Free()
        {
            for (LWVector4* p : parts)
                LW_Utility_ImageDelete(p);
        }
    } freeParts{parts};
    std::vector<LWBlockSinkMetadataEntry> list(entries.begin(), entries.end());
    out.entries = MakeSnapshotEntryMap(list);
    // Kept apart from the number itself, because a file that states zero AOVs is treated
    // differently below from one that states nothing.
    const bool hasCount = out.entries.count("Number of AOVs") != 0;
    int32_t n = hasCount ? out.entries["Number of AOVs"].intValue : 0;
    // The count cannot name more parts than the file has.
    n = std::clamp<int32_t>(n, 0, int32_t(parts.size()));
    const size_t pixels = size_t(w) * size_t(h);
    // takeSnapshot appends the preview after the AOV parts, so with 4 AOVs in parts 0 to 3 the
    // preview is part 4, which is index n.
    if (n > 0 && size_t(n) < parts.size()) {
        int32_t pw = 0, ph = 0;
        ComputeSnapshotPreviewSize(w, h, pw, ph);
        // A preview that fits is stored as a packed run of pw * ph pixels at the start of its
        // part, so it must be read with its own width, not the width of the part. Otherwise the
        // part holds a full w by h picture. The same test in takeSnapshot decides how the part is
        // filled, so the two must change together.
        if (int64_t(pw) * ph <= int64_t(pixels))
            out.thumbnail = ThumbnailOf(parts[size_t(n)], pw, ph, false);
        else
            out.thumbnail = ThumbnailOf(parts[size_t(n)], w, h, false);
    } else if (n == 0 && !parts.empty()) {
        // Without a stated count there is no stored preview, so the first part is reduced. A 1920
        // by 1080 image gets the scale 0.05 and becomes 96 by 54, and an 860 by 860 image takes
        // the other branch and becomes 86 by 86. The lower limit of 1 matters for extreme shapes:
        // 9600 by 10 would otherwise get a height of 0.
        const float s = w > h ? 96.0f / float(w) : 86.0f / float(h);
        const int32_t tw = std::max(1, int32_t(float(w) * s));
        const int32_t th = std::max(1, int32_t(float(h) * s));
        std::unique_ptr<LWVector4[]> small = ResampleFloatImage(parts[0], w, h, tw, th);
        out.thumbnail = ThumbnailOf(small.get(), tw, th, false);
    } else if (n > 0) {
        out.thumbnail = ThumbnailOf(parts[0], w, h, false);
    }
    if (n == 0 && !hasCount && parts.empty())
        return;

    QDir().mkpath(tempFolder);
    const QString dataFile = QDir(tempFolder).filePath(ExrDataFileName(info));
    // Writes the layout that ReadSnapshotBuffers expects with aovOnly set: both name lists, then
    // one record for each name. A preview part is not among the names when a count is given, so it
    // stays out of the data file.
    const bool written = WriteStreamFile(dataFile, [&](QDataStream& stream) {
        QStringList names, noisy;
        if (n > 0) {
            for (int32_t i = 0; i < n; ++i) {
                names << QString::fromStdString(out.entries[SnapshotAovKey(size_t(i))].stringValue);
                noisy << QString::fromStdString(out.entries[SnapshotAovKey(size_t(i), "_noisyName")].stringValue);
            }
        } else {
            // These part names serve as the AOV names. The noisy list is padded to the same length
            // with blanks, so that both lists have one item for each record.
            for (const LWString& name : partNames)
                names << QString::fromStdString(name.str());
            for (int i = 0; i < names.size(); ++i)
                noisy << QString();
        }
        WriteSnapshotAovNames(stream, names, noisy);
        for (int i = 0; i < names.size(); ++i) {
            const int32_t type = n > 0 ? out.entries[SnapshotAovKey(size_t(i), "_pixelType")].intValue
                                       : partInts[size_t(i)];
            const bool hidden = n > 0 && out.entries[SnapshotAovKey(size_t(i), "_hidden")].intValue != 0;
            WriteSnapshotAovRecord(stream, w, h, type, hidden, parts[size_t(i)]);
        }
    });
    if (!written) {
        out.failed = true;
        return;
    }
    out.dataFile = dataFile;
    // An EXR without AOV metadata is shown with its layers but gets no metadata groups.
    out.regroup = n > 0;
    out.add = !out.thumbnail.isNull();
}

// Runs on the scan workers as well as on the window's thread, so nothing it calls may touch a
// widget. Problems are returned in the result, and the caller logs them.
ParsedSnapshot ParseSnapshotFile(const QFileInfo& info, const QString& tempFolder)
{
    ParsedSnapshot out;
    out.file = info.absoluteFilePath();
    if (!info.exists())
        return out;
    bool topFirst = false;
    switch (SnapshotKindOf(info, &topFirst)) {
    case SnapshotFileKind::Stream:
        ParseStream(info, topFirst, out);
        break;
    case SnapshotFileKind::Exr:
        ParseExr(info, tempFolder, out);
        break;
    case SnapshotFileKind::Picture: {
        // The picture is used as the thumbnail at its full size. One that can't be decoded gives a
        // null image, and then no row is added.
        QImage image(info.absoluteFilePath());
        out.thumbnail = image;
        out.add = !image.isNull();
        break;
    }
    case SnapshotFileKind::Other:
        break;
    }
    return out;
}

// Reads the AOV block of a snapshot file into buffers; with aovs, the usable records' AOVs.
// metadata (may be null) says which records hold distances.
void ReadSnapshotBuffers(const QFileInfo& info, bool aovOnly, RenderViewBufferList& target,
                         std::vector<RenderViewAOV>* aovs, const SnapshotMetadata* metadata)
{
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        target.resize(0);
        return;
    }
    SnapshotStreamReader reader(&file);
    // A full snapshot file has the preview and the value lists in front of the AOV block, and they
    // must be read to bring the stream to it. The data file of an EXR starts with the AOV block,
    // so there this step would consume the wrong bytes.
    if (!aovOnly) {
        int32_t pw = 0, ph = 0;
        SnapshotValueLists lists;
        if (!reader.ReadPreview(pw, ph, nullptr) || !reader.ReadValueLists(lists)) {
            target.resize(0);
            return;
        }
    }
    QStringList names, noisy;
    if (!reader.ReadStringList(names) || !reader.ReadStringList(noisy)) {
        target.resize(0);
        return;
    }
    // Shrinking to zero first discards what the list held, so a slot that gets no pixels below
    // can't go on showing the previously loaded snapshot.
    target.resize(0);
    target.resize(size_t(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        SnapshotAovRecord r;
        // A cut file ends the reading here. The buffers filled so far are kept, and the remaining
        // slots stay without pixels.
        if (!reader.ReadAovRecordHead(r))
            return;
        PixelStorage pixels;
        if (!reader.ReadAovRecordPixels(r, &pixels))
            return;
        // The test comes after the pixels are read, because the stream has to move past this
        // record to reach the next one. The slot stays in the list unfilled, so the buffers after
        // it keep their indexes.
        if (!r.IsUsable())
            continue;
        const bool distances = metadata && SnapshotAovHoldsDistances(*metadata, size_t(i));
        RenderViewBuffer& b = target[size_t(i)];
        {
            // The pixels were read from disk into a local store beforehand, so the lock covers a
            // swap and a few assignments and no file access. Size, type and pixels change together
            // for whoever else takes this lock.
            std::lock_guard<std::mutex> lock(b.mutex);
            b.pixels.swap(pixels);
            b.width = r.width;
            b.height = r.height;
            b.pixelType = r.pixelType;
            b.distances = distances;
        }
        if (aovs) {
            RenderViewAOV aov;
            aov.name = names[i].toStdString();
            // QStringList::value returns an empty string past the end, so a noisy list shorter
            // than the names does no harm.
            aov.noisyName = noisy.value(i).toStdString();
            aov.pixelType = r.pixelType;
            aov.hidden = r.hidden;
            aov.distances = distances;
            aovs->push_back(aov);
        }
    }
}

// Leaves exactly one buffer in the list, even when the image can't be loaded. That matches the
// single "Beauty" AOV that handleSelectionChanged adds for pictures.
void ReadPictureBuffer(const QFileInfo& info, RenderViewBufferList& target)
{
    target.resize(0);
    target.resize(1);
    int32_t w = 0, h = 0;
    LWVector4* pixels = LW_Utility_ImageLoad(info.absoluteFilePath().toUtf8().constData(), w, h);
    if (!pixels)
        return;
    RenderViewBuffer& b = target[0];
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.Resize(w, h, 1, true);
        std::copy(pixels, pixels + size_t(w) * size_t(h), b.pixels.begin());
    }
    LW_Utility_ImageDelete(pixels);
}

// Returns the first entry of that name or null. The pointer refers into group and is valid only as
// long as that vector is unchanged.
const LWBlockSinkMetadataEntry* FindEntry(const std::vector<LWBlockSinkMetadataEntry>& group, const char* name)
{
    for (const LWBlockSinkMetadataEntry& e : group)
        if (e.name == name)
            return &e;
    return nullptr;
}

} // namespace

// ---- folders and temporary files

QString RenderView::TempSnapshotFolder() const
{
    // Names the folder without creating it, so code that writes there calls mkpath first. If the
    // window has no valid temporary directory, a folder under the system's temp path takes its
    // place.
    return m_tempSnapshotDir && m_tempSnapshotDir->isValid() ? m_tempSnapshotDir->path() + "/temp"
                                                             : QDir::tempPath() + "/temp";
}

QString RenderView::SnapshotStorageFolder() const
{
    // The temporary preference wins over a chosen folder. Without the preference, an empty folder
    // setting falls back to "snapshots" under the system's temp path.
    if (m_snapshotPrefs.saveSnapshotsAsTemp)
        return TempSnapshotFolder();
    return snapshotDir().isEmpty() ? QDir::tempPath() + "/snapshots" : snapshotDir();
}

void RenderView::ClearTempSnapshotFiles()
{
    // Without a valid directory of the window's own, TempSnapshotFolder names a folder directly
    // under the system's temp path. Returning here keeps the removal below away from that folder,
    // which other programs could be using too.
    if (QDir::tempPath().isEmpty() || !m_tempSnapshotDir || !m_tempSnapshotDir->isValid())
        return;
    QDir dir(TempSnapshotFolder());
    for (const QFileInfo& f : dir.entryInfoList({"*.*"}, QDir::Files)) {
        if (f.exists() && (SuffixHas(f, "lwsnap") || SuffixHas(f, "exr")))
            QFile::remove(f.absoluteFilePath());
    }
}

void RenderView::setSnapshotDir(QString folder)
{
    ApplySnapshotDir(folder);
}

void RenderView::on_snapshotFolderButton_clicked()
{
    const QString folder = QFileDialog::getExistingDirectory(this, "Select snapshots folder", snapshotDir(),
                                                             QFileDialog::ShowDirsOnly);
    // Cancelling the dialog gives an empty string, and the current folder then stays.
    if (!folder.isEmpty())
        setSnapshotDir(QDir(folder).absolutePath());
}

void RenderView::on_snapshotFolderEdit_editingFinished()
{
    // The window has no snapshot-folder line edit of its own.
}

// ---- metadata

std::vector<LWBlockSinkMetadataEntry> RenderView::GetRenderOptionList()
{
    // Returns a copy made under the lock, so callers can walk the list without holding the mutex.
    std::lock_guard<std::mutex> lock(m_renderOptionMutex);
    return m_renderOptionList;
}

// Booleans and unsigned values are stored as signed 32-bit integers. An unsigned 4294967295
// becomes -1 here, and on_loadRenderSettings casts it back after asking the core for the option's
// type, since the entry alone no longer tells the three integer kinds apart.
LWBlockSinkMetadataEntry RenderView::RenderOptionEntry(const LWString& name, int kind)
{
    const char* key = name.c_str();
    switch (kind) {
    case LW_RENDEROPTIONTYPE_BOOL:
        return LWBlockSinkMetadataEntry::Int(name.str(), LW_RenderOption_GetBool(key) ? 1 : 0);
    case LW_RENDEROPTIONTYPE_UINT:
        return LWBlockSinkMetadataEntry::Int(name.str(), int32_t(LW_RenderOption_GetUInt(key)));
    case LW_RENDEROPTIONTYPE_INT:
        return LWBlockSinkMetadataEntry::Int(name.str(), LW_RenderOption_GetInt(key));
    case LW_RENDEROPTIONTYPE_FLOAT:
        return LWBlockSinkMetadataEntry::Float(name.str(), LW_RenderOption_GetFloat(key));
    case LW_RENDEROPTIONTYPE_VECTOR3: {
        const LWVector3 v = LW_RenderOption_GetVector3(key);
        return LWBlockSinkMetadataEntry::Float3(name.str(), v.x, v.y, v.z);
    }
    case LW_RENDEROPTIONTYPE_STRING:
        return LWBlockSinkMetadataEntry::String(name.str(), LW_RenderOption_GetString(key).str());
    default:
        // The empty entry keeps the option's position in the list.
        return LWBlockSinkMetadataEntry();
    }
}

void RenderView::RefreshRenderOptionList()
{
    // Rebuilt in the core's index order with one entry per option, including an empty one for a
    // type RenderOptionEntry doesn't handle, so entry i still belongs to option i.
    m_renderOptionList.clear();
    const unsigned n = LW_RenderOption_GetNumAvailableOptions();
    for (unsigned i = 0; i < n; ++i) {
        const LWString name = LW_RenderOption_GetOptionName(i);
        m_renderOptionList.push_back(RenderOptionEntry(name, int(LW_RenderOption_GetType(name.c_str()))));
    }
}

// Fixes the group numbers the snapshot code relies on: 0 render options, 1 OCIO, 2 LUT, 3 color
// controls, 4 photographic exposure, 5 bloom, 6 flare, 7 streak, 8 AOVs, 9 name and notes, 10
// render info. AddLoadedSnapshot rebuilds the same layout from a file, and PostFxFromSnapshot and
// loadPostFXSelectedSnapshot index into it, so a change of order must be made in all of them.
void RenderView::buildMetaDataforSnapshots(LWString name, std::vector<std::vector<LWBlockSinkMetadataEntry>>& md)
{
    md.assign(kSnapshotGroupCount, {});
    md[0] = GetRenderOptionList();
    const RenderViewSettingsPanel& p = m_ui->settings;
    md[1] = {LWBlockSinkMetadataEntry::String("ocioConfig", m_ocioConfigName.toStdString()),
             LWBlockSinkMetadataEntry::String("ocioRenderingColorSpace", m_ocioRenderingSpace.toStdString()),
             LWBlockSinkMetadataEntry::String("ocioDisplay", p.ocioDisplay->currentText().toStdString()),
             LWBlockSinkMetadataEntry::String("ocioView", p.ocioView->currentText().toStdString())};
    struct G {
        int group;
        LWMinimizeWidget* widget;
        const char* enable;
    } groups[] = {{2, p.lut, "Lut Enabled"},
                  {3, p.colorControls, "Color Controls Enabled"},
                  {4, p.photographicExposure, "Photographic Exposure Enabled"},
                  {5, p.bloom, "Bloom Enabled"},
                  {6, p.flare, "Flare Enabled"},
                  {7, p.streak, "Streak Enabled"}};
    for (const G& g : groups) {
        std::vector<LWBlockSinkMetadataEntry> entries;
        // The enable flag must be the first entry of groups 2 to 7, because the code that applies
        // them reads entries[0] as the switch. In group 4 the camera value comes second, ahead of
        // the control values.
        entries.push_back(LWBlockSinkMetadataEntry::Int(g.enable, g.widget->IsGroupEnabled() ? 1 : 0));
        if (g.group == 4)
            entries.push_back(LWBlockSinkMetadataEntry::Float("FoV", m_displayCameraValue));
        g.widget->AppendGroupEntries(entries);
        md[size_t(g.group)] = std::move(entries);
    }
    p.renderInfo->AppendGroupEntries(md[10]);
    auto& aovs = md[8];
    aovs.push_back(LWBlockSinkMetadataEntry::Int("Number of AOVs", int32_t(m_frame.aovs.size())));
    for (size_t i = 0; i < m_frame.aovs.size(); ++i) {
        const RenderViewAOV& aov = m_frame.aovs[i];
        int32_t type = aov.pixelType;
        // The live buffer's own pixel type replaces the one noted in the AOV when a buffer exists
        // at that index. The lock is needed because the type is stored with the pixels and may
        // change with them.
        if (RenderViewBuffer* b = m_frame.liveBuffers.Find(int64_t(i))) {
            std::lock_guard<std::mutex> lock(b->mutex);
            type = b->pixelType;
        }
        aovs.push_back(LWBlockSinkMetadataEntry::String(SnapshotAovKey(i), aov.name));
        aovs.push_back(LWBlockSinkMetadataEntry::Int(SnapshotAovKey(i, "_pixelType"), type));
        aovs.push_back(LWBlockSinkMetadataEntry::Int(SnapshotAovKey(i, "_hidden"), aov.hidden ? 1 : 0));
        aovs.push_back(LWBlockSinkMetadataEntry::String(SnapshotAovKey(i, "_noisyName"), aov.noisyName));
        aovs.push_back(LWBlockSinkMetadataEntry::Int(SnapshotAovKey(i, "_distances"), aov.distances ? 1 : 0));
    }
    // The position counts here as well as the name: AddLoadedSnapshot reads entries 0 to 3 of this
    // group as name, notes, custom notes and display notes.
    md[9] = {LWBlockSinkMetadataEntry::String("name", name.str()),
             LWBlockSinkMetadataEntry::String("notes", m_renderInfoText.toStdString()),
             LWBlockSinkMetadataEntry::String("customNotes", m_userNotes.toStdString()),
             LWBlockSinkMetadataEntry::String("displayNotes", m_overlayText.toStdString())};
}

// ---- taking

void RenderView::takeSnapshot()
{
    // Saves the live render to disk and adds a row for it: reduce the first buffer, render the
    // preview, collect the metadata, write the file or files, and only then touch the model. A
    // failed write therefore leaves the list and the user's notes unchanged.
    RenderViewUi& ui = *m_ui;
    if (!ui.takeSnapshotAction->isEnabled() || m_frame.liveBuffers.empty() ||
        m_frame.currentAov >= int64_t(m_frame.liveBuffers.size()))
        return;
    const bool asExr = m_snapshotPrefs.saveSnapshotsAsEXR;
    const QString folder = SnapshotStorageFolder();
    QDir().mkpath(folder);
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const QString tail = asExr ? "image.exr" : "image.lwsnap2";
    const QString displayFile = QDir(folder).filePath(NextFreeSnapshotStem(folder, tail, now) + tail);
    QString dataFile = displayFile;
    // An EXR snapshot consists of two files. The EXR goes to the storage folder, and a stream file
    // with the AOV block goes to the temp folder, because showing and comparing read the layers
    // from that one. In stream mode both names refer to the same file.
    if (asExr) {
        const QString temp = TempSnapshotFolder();
        QDir().mkpath(temp);
        dataFile = QDir(temp).filePath(
            NextFreeSnapshotStem(temp, "image.lwsnap2", QDateTime::currentMSecsSinceEpoch()) + "image.lwsnap2");
    }

    // The preview comes from the first live buffer, whichever is shown. It is reduced under the
    // buffer's lock rather than from a copy of the whole buffer.
    RenderViewBuffer& first = m_frame.liveBuffers[0];
    int32_t firstWidth = 0, firstHeight = 0, firstPixelType = 0;
    bool firstAsBeauty = false;
    int32_t pw = 0, ph = 0;
    std::unique_ptr<LWVector4[]> reduced;
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        firstWidth = first.width;
        firstHeight = first.height;
        firstPixelType = first.pixelType;
        firstAsBeauty = first.treatAsBeauty;
        ComputeSnapshotPreviewSize(firstWidth, firstHeight, pw, ph);
        if (pw > 0 && ph > 0 && first.Data())
            reduced = ResampleFloatImage(first.Data(), firstWidth, firstHeight, pw, ph);
    }
    PixelStorage preview;
    if (reduced) {
        // The reduced picture takes over the pixel type and the beauty flag of the full buffer, so
        // that the view renders it the same way. If that render gives nothing, the unprocessed
        // reduced pixels serve as the preview.
        RenderViewBuffer small;
        small.pixelType = firstPixelType;
        small.treatAsBeauty = firstAsBeauty;
        small.pixels.assign(reduced.get(), reduced.get() + size_t(pw) * size_t(ph));
        small.width = pw;
        small.height = ph;
        if (LWVector4* rendered = ui.view->RenderToBuffer(pw, ph, &small)) {
            preview.assign(rendered, rendered + size_t(pw) * size_t(ph));
            LWFree(rendered);
        } else {
            preview = small.pixels;
        }
    } else {
        // Without pixels the size must be zeroed, because ThumbnailOf and the preview writer would
        // otherwise be given a size with no data behind it.
        pw = ph = 0;
    }
    const QImage thumbnail = ThumbnailOf(preview.data(), pw, ph, false);

    const QString name = QStringLiteral("snapshot_%1").arg(ui.snapshotModel->Count());
    SnapshotMetadata metadata;
    buildMetaDataforSnapshots(LWString(name.toStdString()), metadata);
    metadata[9][2].stringValue = m_userNotes.toStdString();

    // Used for the stream snapshot and for the data file of an EXR. The names come first, then one
    // record per AOV in the same order.
    auto writeAovBlock = [&](QDataStream& stream) {
        QStringList names, noisy;
        for (const RenderViewAOV& aov : m_frame.aovs) {
            names << QString::fromStdString(aov.name);
            noisy << QString::fromStdString(aov.noisyName);
        }
        WriteSnapshotAovNames(stream, names, noisy);
        for (size_t j = 0; j < m_frame.aovs.size(); ++j) {
            RenderViewBuffer* b = m_frame.liveBuffers.Find(int64_t(j));
            // An AOV without a live buffer still gets a record, of size zero. The reader expects
            // as many records as names, so leaving it out would shift the ones after it.
            if (!b) {
                WriteSnapshotAovRecord(stream, 0, 0, 0, m_frame.aovs[j].hidden, nullptr);
                continue;
            }
            std::lock_guard<std::mutex> lock(b->mutex);
            WriteSnapshotAovRecord(stream, b->width, b->height, b->pixelType, m_frame.aovs[j].hidden, b->Data());
        }
    };

    bool written = false;
    if (asExr) {
        written = WriteStreamFile(dataFile, writeAovBlock);
        // The parts of the EXR share one size, that of the first live buffer, read earlier under
        // its lock. The buffer may have been resized since then, which is why each buffer's size
        // is compared again before it is copied.
        const int32_t w = firstWidth, h = firstHeight;
        std::vector<std::vector<LWVector4>> arrays;
        LWArray<LWString> partNames;
        LWArray<int32_t> partInts;
        for (size_t i = 0; i < m_frame.aovs.size() && i < m_frame.liveBuffers.size(); ++i) {
            RenderViewBuffer& b = m_frame.liveBuffers[i];
            const size_t count = size_t(std::max(0, w)) * size_t(std::max(0, h));
            std::vector<LWVector4> a;
            {
                // Copied in one pass; a buffer of another size gives a black part.
                std::lock_guard<std::mutex> lock(b.mutex);
                if (b.width == w && b.height == h && b.Data() && b.pixels.size() >= count)
                    a.assign(b.pixels.begin(), b.pixels.begin() + std::ptrdiff_t(count));
            }
            if (a.size() != count)
                a.assign(count, LWVector4{});
            arrays.push_back(std::move(a));
            partNames.push_back(LWString(m_frame.aovs[i].name));
            partInts.push_back(m_frame.aovs[i].pixelType);
        }
        std::vector<LWVector4> previewPart(size_t(std::max(0, w)) * size_t(std::max(0, h)));
        // The preview is packed into the start of a full-size part: one of 200 by 100 fills the
        // first 20000 pixels, regardless of the part's row width, and the rest stays black.
        // ParseExr makes the same comparison to know which way the part was filled.
        if (int64_t(pw) * ph <= int64_t(previewPart.size())) {
            std::copy(preview.begin(), preview.end(), previewPart.begin());
        } else if (LWVector4* rendered = ui.view->RenderToBuffer(w, h, &first)) {
            // A render smaller than the preview box keeps its whole displayed picture there.
            std::copy(rendered, rendered + previewPart.size(), previewPart.begin());
            LWFree(rendered);
        }
        arrays.push_back(std::move(previewPart));
        partNames.push_back(LWString("preview"));
        partInts.push_back(firstPixelType);
        // These are plain pointers into arrays, so no part may be added or resized after this
        // point and before the save.
        LWArray<LWVector4*> images;
        for (auto& a : arrays)
            images.push_back(a.data());
        LWArray<LWBlockSinkMetadataEntry> entries;
        for (const auto& e : FlattenSnapshotGroups(metadata))
            entries.push_back(e);
        // The data file was written first. If that failed, the EXR is not attempted, since a row
        // without its layers couldn't be shown.
        written = written && LW_Utility_ImageSave_MultiPart(displayFile.toUtf8().constData(), images, w, h, entries,
                                                            &partNames, &partInts);
    } else {
        // The order preview, value lists, AOV block is the file format that ParseStream and
        // ReadSnapshotBuffers step through, so it can't be changed on one side alone.
        written = WriteStreamFile(displayFile, [&](QDataStream& stream) {
            WriteSnapshotPreview(stream, pw, ph, preview.data());
            WriteSnapshotValueLists(stream, MakeSnapshotValueLists(FlattenSnapshotGroups(metadata)));
            writeAovBlock(stream);
        });
    }
    if (!written) {
        LW_Log(LW_LOG_ERROR, "RenderView failed to save snapshot \"%s\"", displayFile.toUtf8().constData());
        return;
    }

    // The new row is not selected: the live render stays shown.
    ui.snapshotList->SetLoading(true);
    ui.snapshotModel->AddSnapshot(thumbnail, displayFile, dataFile, firstPixelType, m_renderInfoText, m_userNotes,
                                  m_overlayText, name, -1, &metadata);
    ui.snapshotList->SetLoading(false);
    ui.snapshotList->updateGeometry();
    // The notes now belong to the new row, so the next snapshot starts without any. A failed save
    // returns earlier and keeps them.
    m_userNotes.clear();
    showSnapshotPanel(true);
}

void RenderView::on_takeCustomSnapshotAction_triggered()
{
    // Sends the current picture to the host. A layer other than the first goes out as stored,
    // while for the first one the view renders the displayed result. A live buffer is required
    // even when a snapshot is being shown.
    if (m_frame.liveBuffers.empty() || !m_host || m_frame.currentAov >= int64_t(m_frame.liveBuffers.size()))
        return;
    if (m_frame.currentAov > 0) {
        RenderViewBuffer& b = m_frame.liveBuffers[size_t(m_frame.currentAov)];
        // The host receives a pointer straight into the buffer, so the lock is held for the whole
        // call.
        std::lock_guard<std::mutex> lock(b.mutex);
        m_host->SendSnapshotToHost(reinterpret_cast<const float*>(b.Data()), b.width, b.height, b.pixelType);
        return;
    }
    // For the first layer a shown snapshot takes precedence over the live render, provided its
    // buffers were loaded.
    RenderViewBuffer* b = m_shownSnapshot && !m_frame.snapshotBuffers.empty() ? &m_frame.snapshotBuffers[0]
                                                                               : &m_frame.liveBuffers[0];
    LWVector4* rendered = nullptr;
    int32_t w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(b->mutex);
        w = b->width;
        h = b->height;
        if (w > 0 && h > 0) {
            // This copy is owned here and freed after the host call. It lets the buffer's lock go
            // before the host runs, unlike the branch for the other layers.
            rendered = new LWVector4[size_t(w) * size_t(h)];
            m_ui->view->RenderPreview(w, h, rendered, b);
        }
    }
    if (!rendered)
        return;
    m_host->SendSnapshotToHost(reinterpret_cast<const float*>(rendered), w, h, 2);
    delete[] rendered;
}

// ---- loading

void RenderView::LoadSnapshotFile(QFileInfo file, int index)
{
    // Parses on the calling thread with the same function the folder scan gives its workers, so a
    // file chosen by hand and a scanned file produce the same row.
    const ParsedSnapshot parsed = ParseSnapshotFile(file, TempSnapshotFolder());
    if (parsed.failed)
        LogLoadFailure(file);
    if (parsed.add)
        AddLoadedSnapshot(parsed.thumbnail, parsed.file, parsed.dataFile, parsed.regroup, parsed.entries, index);
}

// Must run on the window's thread, because the regrouping asks the settings widgets which entries
// are theirs. It turns the flat map of a file into the group layout that buildMetaDataforSnapshots
// produces.
void RenderView::AddLoadedSnapshot(const QImage& thumbnail, const QString& file, const QString& dataFile,
                                   bool regroup, const SnapshotEntryMap& entries, int index)
{
    SnapshotMetadata groups;
    QString name, notes, customNotes, displayNotes;
    int32_t previewType = 0;
    if (regroup) {
        SnapshotEntryMap map = entries;
        groups.assign(kSnapshotGroupCount, {});
        // The options the core knows now decide what goes into group 0, in their order. An option
        // that appears only in the file is not taken over.
        for (const LWBlockSinkMetadataEntry& option : GetRenderOptionList())
            groups[0].push_back(LookupSnapshotEntry(map, option.name));
        for (const char* key : {"ocioConfig", "ocioRenderingColorSpace", "ocioDisplay", "ocioView"})
            groups[1].push_back(LookupSnapshotEntry(map, key));
        const RenderViewSettingsPanel& p = m_ui->settings;
        struct G {
            int group;
            LWMinimizeWidget* widget;
            const char* enable;
        } list[] = {{2, p.lut, "Lut Enabled"},
                    {3, p.colorControls, "Color Controls Enabled"},
                    {4, p.photographicExposure, "Photographic Exposure Enabled"},
                    {5, p.bloom, "Bloom Enabled"},
                    {6, p.flare, "Flare Enabled"},
                    {7, p.streak, "Streak Enabled"}};
        for (const G& g : list) {
            std::vector<LWBlockSinkMetadataEntry> entries = g.widget->CollectGroupEntries(map);
            // Both inserts go to the front, so their order matters: first the camera value, then
            // the enable flag before it. Group 4 ends up as flag, camera value, controls, the same
            // as in a newly built snapshot.
            if (g.group == 4)
                entries.insert(entries.begin(), LookupSnapshotEntry(map, "FoV"));
            entries.insert(entries.begin(), LookupSnapshotEntry(map, g.enable));
            groups[size_t(g.group)] = std::move(entries);
        }
        groups[10] = p.renderInfo->CollectGroupEntries(map);
        const LWBlockSinkMetadataEntry count = LookupSnapshotEntry(map, "Number of AOVs");
        groups[8].push_back(count);
        // A count past the keys the file holds would only add empty entries.
        const int32_t n = std::clamp<int32_t>(count.intValue, 0, int32_t(map.size()));
        for (int32_t i = 0; i < n; ++i) {
            for (const char* field : {"", "_pixelType", "_hidden", "_noisyName"})
                groups[8].push_back(LookupSnapshotEntry(map, SnapshotAovKey(size_t(i), field)));
            // Older files lack it: their layers hold no distances.
            const std::string distances = SnapshotAovKey(size_t(i), "_distances");
            if (map.count(distances))
                groups[8].push_back(map[distances]);
        }
        // The type of the first AOV stands for the whole snapshot, just as takeSnapshot passes the
        // type of the first live buffer.
        if (n > 0)
            previewType = LookupSnapshotEntry(map, SnapshotAovKey(0, "_pixelType")).intValue;
        for (const char* key : {"name", "notes", "customNotes", "displayNotes"})
            groups[9].push_back(LookupSnapshotEntry(map, key));
        name = QString::fromStdString(groups[9][0].stringValue);
        notes = QString::fromStdString(groups[9][1].stringValue);
        customNotes = QString::fromStdString(groups[9][2].stringValue);
        displayNotes = QString::fromStdString(groups[9][3].stringValue);
    }
    m_ui->snapshotModel->AddSnapshot(thumbnail, file, dataFile, previewType, notes, customNotes, displayNotes, name,
                                     index, regroup ? &groups : nullptr);
}

void RenderView::manualLoadSnapshot()
{
    const QString file = QFileDialog::getOpenFileName(
        this, "Select Snapshot file", snapshotDir(),
        "Snapshot files (*.lwsnap *.lwsnap2 *.exr);; Image files (*.jpg *.png *.tif);;All files (*.*)");
    if (file.isEmpty())
        return;
    LoadSnapshotFile(QFileInfo(file), -1);
    showSnapshotPanel(true);
}

// Gives each file a slot up front and parses the files on worker threads. Because a result goes to
// slot i of the sorted listing, the rows come out in name order whichever worker finishes first. A
// missing or unset folder leaves the current list alone.
void RenderView::ScanSnapshotFolder()
{
    if (!m_ui || snapshotDir().isEmpty() || !QDir(snapshotDir()).exists())
        return;
    const QFileInfoList entries = QDir(snapshotDir()).entryInfoList(
        {"*.lwsnap2", "*.lwsnap", "*.exr", "*.png", "*.jpg", "*.tif"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    const int n = int(entries.size());
    SnapshotListView* list = m_ui->snapshotList;
    m_ui->snapshotModel->ResetSlots(n);
    list->SetPendingLoads(n);
    list->SetLoading(n > 0);
    // Marks this scan. Results still on their way from an earlier scan carry an older number and
    // are dropped, as their slot numbers refer to a listing that has been replaced.
    const int generation = ++m_scanGeneration;
    const QString temp = TempSnapshotFolder();
    for (int i = 0; i < n; ++i) {
        const QFileInfo info(entries[i].absoluteFilePath());
        // Workers only parse; the regroup reads widgets and runs here, with the insertion.
        StartScanJob([this, info, i, temp, generation]() {
            // The result is held by a shared pointer because the finishing step is stored in a
            // std::function, which must be copyable. Copies then share the images and entries
            // instead of duplicating them.
            auto parsed = std::make_shared<ParsedSnapshot>(ParseSnapshotFile(info, temp));
            {
                std::lock_guard<std::mutex> lock(m_scanResultsMutex);
                m_scanResults.push_back([this, parsed, info, i, generation]() {
                    // Runs on the window's thread like the increment above, so the number needs no
                    // lock. Returning before onSnapshotLoadThreadFinished also keeps old results
                    // from being counted towards the new scan.
                    if (generation != m_scanGeneration)
                        return;
                    if (parsed->failed)
                        LogLoadFailure(info);
                    if (parsed->add)
                        AddLoadedSnapshot(parsed->thumbnail, parsed->file, parsed->dataFile, parsed->regroup,
                                          parsed->entries, i);
                    SnapshotListView* view = m_ui->snapshotList;
                    // Called for failed and skipped files too, or the loading state would not end.
                    // If file 1 of three adds nothing, rows 0 and 2 are filled and row 1 is
                    // removed after the last result. The loop goes from the bottom up, so a
                    // removal doesn't shift the rows still to be checked.
                    view->onSnapshotLoadThreadFinished();
                    // Files that added nothing leave no empty rows behind.
                    if (!view->IsLoading())
                        for (int row = m_ui->snapshotModel->rowCount() - 1; row >= 0; --row)
                            if (!m_ui->snapshotModel->At(row))
                                delete m_ui->snapshotModel->RemoveRow(row);
                });
            }
            // The slot is found by its name at run time, so renaming drainSnapshotScan would break
            // this without a compile error. Queuing it moves the finishing steps from the worker
            // to the window's thread.
            QMetaObject::invokeMethod(this, "drainSnapshotScan", Qt::QueuedConnection);
        });
    }
}

void RenderView::StartScanJob(std::function<void()> job)
{
    // Threads are started on demand, one per job up to this limit. On an 8-core machine a folder
    // of 10 files starts four threads with the first four jobs, and the other six jobs wait in the
    // queue.
    const size_t workers = size_t(std::max(1, std::min(4, QThread::idealThreadCount())));
    std::lock_guard<std::mutex> lock(m_scanResultsMutex);
    // The job is queued before a thread may be started, with the lock held for both, so a new
    // worker finds work as soon as it gets the mutex.
    m_scanJobs.push_back(std::move(job));
    if (m_scanThreads.size() < workers)
        m_scanThreads.emplace_back(&RenderView::ScanWorker, this);
    m_scanWake.notify_one();
}

void RenderView::ScanWorker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_scanResultsMutex);
            m_scanWake.wait(lock, [this] { return m_scanClosing || !m_scanJobs.empty(); });
            // A worker leaves only when the queue is empty. Setting m_scanClosing alone doesn't
            // discard jobs that are still queued, and they are run before the thread ends.
            if (m_scanJobs.empty())
                return;
            job = std::move(m_scanJobs.front());
            m_scanJobs.pop_front();
        }
        // Runs with the lock released. The job takes the same mutex to deliver its result, so
        // calling it inside the block above would deadlock, and the workers could not parse in
        // parallel.
        job();
    }
}

// Takes over the finished results in one swap and runs them without the lock, so workers can go on
// delivering meanwhile. Each delivery queues its own call, so a later call may find nothing left
// to do.
void RenderView::drainSnapshotScan()
{
    std::vector<std::function<void()>> done;
    {
        std::lock_guard<std::mutex> lock(m_scanResultsMutex);
        done.swap(m_scanResults);
    }
    for (const auto& finish : done)
        finish();
}

// Fills the buffers of one A/B slot. m_snapshotA or m_snapshotB must already point to the
// snapshot, because the distance flags are taken from its metadata. An EXR is not read here
// directly: callers pass its data file, with aovOnly set.
void RenderView::LoadSnapshotBuffers(QFileInfo file, bool intoB, bool aovOnly)
{
    RenderViewBufferList& target = intoB ? m_frame.snapshotB : m_frame.snapshotA;
    const Snapshot* from = intoB ? m_snapshotB : m_snapshotA;
    if (SuffixHas(file, "lwsnap") || SuffixHas(file, "tmp"))
        ReadSnapshotBuffers(file, aovOnly, target, nullptr, from ? &from->metadata : nullptr);
    else if (SuffixHas(file, "png") || SuffixHas(file, "jpg") || SuffixHas(file, "tif"))
        ReadPictureBuffer(file, target);
}

// ---- showing and comparing

bool RenderView::IsShowingSnapshotPostFx() const
{
    // A picture or an EXR without AOV metadata has no settings of its own, so it is not counted
    // here even with the preference on.
    return m_shownSnapshot && m_snapshotPrefs.useSnapshotPostFX && !m_shownSnapshot->metadata.empty();
}

void RenderView::ClearSnapshotSelection()
{
    if (m_ui && m_ui->snapshotList->selectionModel() && m_ui->snapshotList->selectionModel()->hasSelection())
        m_ui->snapshotList->clearSelection();
}

// Switches the view between the live render and a snapshot. It remembers the layer being shown,
// loads the new snapshot's buffers, sets the controls to what the source permits, and rebuilds the
// layer combo with the remembered layer, so that browsing snapshots can stay on the same AOV.
void RenderView::handleSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    RenderViewUi& ui = *m_ui;
    m_shownSnapshot = nullptr;
    std::string keptName;
    int64_t keptIndex = 0;
    // If nothing was deselected, the live render was on screen, and the layer name comes from the
    // live AOVs. Otherwise it comes from the previous snapshot's list, which has to be read now
    // because it is cleared further down.
    if (deselected.isEmpty()) {
        keptIndex = m_frame.currentAov;
        if (keptIndex >= 0 && size_t(keptIndex) < m_frame.aovs.size())
            keptName = m_frame.aovs[size_t(keptIndex)].name;
    } else {
        keptIndex = m_frame.currentSnapshotBuffer;
        if (keptIndex >= 0 && size_t(keptIndex) < m_snapshotAovs.size())
            keptName = m_snapshotAovs[size_t(keptIndex)].name;
    }
    const QModelIndexList indexes = selected.indexes();
    if (!indexes.isEmpty() && indexes.first().isValid()) {
        const int row = indexes.first().row();
        if (row >= ui.snapshotModel->rowCount())
            return;
        m_shownSnapshot = ui.snapshotModel->At(row);
        if (!m_shownSnapshot)
            return;
        const Snapshot& s = *m_shownSnapshot;
        const bool exr = SuffixHas(s.file, "exr");
        // The layers of an EXR are read from its data file, which has no preview or value lists.
        // The exr flag is therefore passed on as aovOnly below.
        const QFileInfo read = exr ? s.aovDataFile : s.file;
        m_snapshotAovs.clear();
        if (exr || SuffixHas(read, "lwsnap")) {
            ReadSnapshotBuffers(read, exr, m_frame.snapshotBuffers, &m_snapshotAovs, &s.metadata);
        } else if (SuffixHas(s.file, "png") || SuffixHas(s.file, "jpg") || SuffixHas(s.file, "tif")) {
            ReadPictureBuffer(s.file, m_frame.snapshotBuffers);
            RenderViewAOV beauty;
            beauty.name = "Beauty";
            beauty.pixelType = 1;
            m_snapshotAovs.push_back(beauty);
        }
        ui.setA->setText(s.isA ? "Remove A" : "Set A");
        ui.setB->setText(s.isB ? "Remove B" : "Set B");
    }

    const Snapshot* shown = m_shownSnapshot;
    const bool hasMetadata = shown && !shown->metadata.empty();
    m_frame.displaySource = shown ? 1 : 0;
    m_shownLiveIndex = shown ? -1 : m_frame.currentAov;
    // No snapshot can be taken while a stored one is shown or while an A/B slot is occupied. The
    // region and scale controls depend only on whether the live render is shown.
    ui.takeSnapshotAction->setEnabled(!shown && !m_snapshotA && !m_snapshotB);
    ui.regionAction->setEnabled(!shown);
    ui.scaleModeCombo->setEnabled(!shown);
    ui.snapshotCaption->setText(shown ? shown->name : QString("Live"));
    ui.notesEditor->setPlainText(shown ? shown->customNotes : m_userNotes);
    // Notes on a snapshot without metadata can't be written back, as on_notesUpdated returns for
    // it, so its editor is disabled.
    ui.notesEditor->setEnabled(!shown || hasMetadata);
    ResizeBuffers(QString());
    if (shown) {
        // The new snapshot may have fewer layers than the last one. With index 5 kept and 3
        // buffers loaded, the view goes to buffer 0 before the combo is rebuilt.
        if (m_frame.currentSnapshotBuffer >= int64_t(m_frame.snapshotBuffers.size()))
            setCurrentBuffer(0);
        RebuildAovCombo(m_snapshotAovs, keptName, keptIndex);
        // A combo row is not used as a buffer index directly but is looked up in the row table.
        // The check also covers a combo with no current row, whose index is -1.
        if (ui.aovCombo->currentIndex() >= 0 && size_t(ui.aovCombo->currentIndex()) < GetRowToBuffer().size())
            setCurrentBuffer(GetRowToBuffer()[size_t(ui.aovCombo->currentIndex())]);
        if (hasMetadata)
            SetNotesText(shown->notes + shown->customNotes, shown->displayNotes);
        else
            SetNotesText("Notes are not supported for this file.", shown->displayNotes);
    } else {
        if (m_frame.currentAov >= int64_t(m_frame.aovs.size()))
            setCurrentBuffer(0);
        if (m_frame.aovs.empty())
            RebuildAovCombo(m_frame.aovs, "Beauty", m_frame.currentAov);
        else
            RebuildAovCombo(m_frame.aovs, keptName, keptIndex);
        if (ui.aovCombo->currentIndex() >= 0 && size_t(ui.aovCombo->currentIndex()) < GetRowToBuffer().size())
            setCurrentBuffer(GetRowToBuffer()[size_t(ui.aovCombo->currentIndex())]);
        SetNotesText(m_renderInfoText + m_userNotes, m_overlayText);
    }
    ui.setA->setEnabled(shown != nullptr);
    ui.setB->setEnabled(shown != nullptr);
    ui.loadPostFx->setEnabled(hasMetadata);
    // Run again after each switch, because whether a snapshot's own settings apply depends on
    // m_shownSnapshot, which has just changed.
    on_postFX_toggled(ui.settings.enablePostFX ? ui.settings.enablePostFX->isChecked() : m_postFxOn);
    ResetPixelReadout();
    updateFramebuffer(QRect());
}

void RenderView::setASelectedSnapshot()
{
    // Works as a toggle on the list's current row: choosing the snapshot that is already A removes
    // it, and choosing another replaces it.
    RenderViewUi& ui = *m_ui;
    if (!ui.setA->isEnabled())
        return;
    const QModelIndex current = ui.snapshotList->CurrentIndex();
    if (current.isValid()) {
        Snapshot* r = ui.snapshotModel->At(current.row());
        if (m_snapshotA)
            m_snapshotA->isA = false;
        if (r && r == m_snapshotA) {
            resetASnapshot();
        } else if (r) {
            // One snapshot can't be on both sides, so it gives up B before it becomes A.
            if (r->isB)
                resetBSnapshot();
            // The pointer must be set before the two calls that follow, since LoadSnapshotBuffers
            // takes the metadata from it and postFXSnapshotA sends its settings.
            m_snapshotA = r;
            r->isA = true;
            if (SuffixHas(r->file, "exr"))
                LoadSnapshotBuffers(r->aovDataFile, false, true);
            else
                LoadSnapshotBuffers(r->file, false, false);
            postFXSnapshotA();
            if (m_snapshotA == m_shownSnapshot)
                ui.setA->setText("Remove A");
        }
    }
    on_abSlider_update();
    ui.snapshotList->viewport()->update();
}

void RenderView::setBSelectedSnapshot()
{
    // The counterpart of setASelectedSnapshot: it fills the B buffers, sends the settings to slot
    // 2, and frees slot A if this snapshot held it.
    RenderViewUi& ui = *m_ui;
    if (!ui.setB->isEnabled())
        return;
    const QModelIndex current = ui.snapshotList->CurrentIndex();
    if (current.isValid()) {
        Snapshot* r = ui.snapshotModel->At(current.row());
        if (m_snapshotB)
            m_snapshotB->isB = false;
        if (r && r == m_snapshotB) {
            resetBSnapshot();
        } else if (r) {
            if (r->isA)
                resetASnapshot();
            m_snapshotB = r;
            r->isB = true;
            if (SuffixHas(r->file, "exr"))
                LoadSnapshotBuffers(r->aovDataFile, true, true);
            else
                LoadSnapshotBuffers(r->file, true, false);
            postFXSnapshotB();
            if (m_snapshotB == m_shownSnapshot)
                ui.setB->setText("Remove B");
        }
    }
    on_abSlider_update();
    ui.snapshotList->viewport()->update();
}

void RenderView::resetASnapshot()
{
    // Drops the reference and the row's mark, and the buffers that were loaded stay in place. It
    // writes to the snapshot, so it must run before that object is deleted. With no A set it just
    // refreshes the slider.
    if (m_snapshotA) {
        m_snapshotA->isA = false;
        if (m_snapshotA == m_shownSnapshot)
            m_ui->setA->setText("Set A");
    }
    m_snapshotA = nullptr;
    on_abSlider_update();
}

void RenderView::resetBSnapshot()
{
    if (m_snapshotB) {
        m_snapshotB->isB = false;
        if (m_snapshotB == m_shownSnapshot)
            m_ui->setB->setText("Set B");
    }
    m_snapshotB = nullptr;
    on_abSlider_update();
}

// Sends a snapshot's stored settings to the view. Slot 0 is the main picture, 1 is side A and 2 is
// side B. Nothing is sent for a picture file or for a snapshot without the full set of groups, so
// the indexes 2 to 7 below are valid.
void RenderView::PostFxFromSnapshot(const Snapshot* s, int slot)
{
    if (!s || s->metadata.size() < size_t(kSnapshotGroupCount) ||
        (!SuffixHas(s->file, "exr") && !SuffixHas(s->file, "lwsnap")))
        return;
    m_snapshotPostFxBusy = true;
    const RenderViewSettingsPanel& p = m_ui->settings;
    // The first entry of a group is its enable flag, which is sent before the values. An empty
    // group sends no flag.
    auto send = [&](LWMinimizeWidget* group, int index) {
        const auto& entries = s->metadata[size_t(index)];
        if (!entries.empty())
            group->CallEnableCallback(entries[0].intValue != 0, slot);
        group->SendGroupEntries(entries, slot);
    };
    send(p.lut, 2);
    send(p.colorControls, 3);
    // Done by hand and not through send, because the camera value has to go to the view between
    // the enable flag and the group's values. If the group has no such entry, the window's current
    // camera value is used.
    const auto& exposure = s->metadata[4];
    if (!exposure.empty())
        p.photographicExposure->CallEnableCallback(exposure[0].intValue != 0, slot);
    const LWBlockSinkMetadataEntry* fov = FindEntry(exposure, "FoV");
    m_ui->view->SetSplitCameraValue(fov ? fov->floatValue : m_displayCameraValue, slot);
    p.photographicExposure->SendGroupEntries(exposure, slot);
    send(p.bloom, 5);
    send(p.flare, 6);
    send(p.streak, 7);
    m_snapshotPostFxBusy = false;
    if (slot == 0)
        updateFramebuffer(QRect());
    else
        on_FrameBufferRefreshHotbox();
}

void RenderView::showPostFXSelectedSnapshot()
{
    PostFxFromSnapshot(m_shownSnapshot, 0);
}

void RenderView::postFXSnapshotA()
{
    PostFxFromSnapshot(m_snapshotA, 1);
}

void RenderView::postFXSnapshotB()
{
    PostFxFromSnapshot(m_snapshotB, 2);
}

// The way back from showPostFXSelectedSnapshot: the settings groups send their own values to the
// view again, and slot 0 gets the window's camera value back before the photographic exposure
// group is sent.
void RenderView::resetPostFXFromSnapshot()
{
    const RenderViewSettingsPanel& p = m_ui->settings;
    for (LWMinimizeWidget* g : {p.colorManagement, p.lut, p.colorControls})
        g->SendGroupValues();
    m_ui->view->SetSplitCameraValue(m_displayCameraValue, 0);
    for (LWMinimizeWidget* g : {p.photographicExposure, p.bloom, p.flare, p.streak})
        g->SendGroupValues();
}

void RenderView::on_selectSnapshotGroup_triggered(QAction* action)
{
    SnapshotModel* model = m_ui->snapshotModel;
    if (!action || model->rowCount() == 0)
        return;
    const int n = action->data().toInt();
    QItemSelectionModel* selection = m_ui->snapshotList->selectionModel();
    if (n <= 0) {
        m_ui->snapshotList->SelectRowAfterRemoval(-1);
        m_ui->snapshotList->clearSelection();
        return;
    }
    // The action carries a number that starts at 1. With 3 rows, number 2 selects row 1 and number
    // 5 is limited to row 2, the last one. Zero or less was handled above and clears the
    // selection.
    const int row = std::max(0, std::min(model->rowCount(), n) - 1);
    const QModelIndex index = model->index(row, 0);
    // Choosing the number of a row that is already selected clears the selection, which brings
    // back the live render.
    if (!selection->isSelected(index)) {
        m_ui->snapshotList->clearSelection();
        // The list's own current row follows, so that Set A and Set B act on it.
        m_ui->snapshotList->SelectRowAfterRemoval(row);
    } else {
        m_ui->snapshotList->SelectRowAfterRemoval(-1);
        m_ui->snapshotList->clearSelection();
    }
}

void RenderView::on_selectSnapshotGroup_triggered(QObject* action)
{
    on_selectSnapshotGroup_triggered(qobject_cast<QAction*>(action));
}

// ---- list actions

void RenderView::showContextMenu(const QPoint& pos)
{
    RenderViewUi& ui = *m_ui;
    const QModelIndex current = ui.snapshotList->CurrentIndex();
    if (!current.isValid() || !m_shownSnapshot)
        return;
    Snapshot* r = ui.snapshotModel->At(current.row());
    const bool focus = ui.snapshotList->hasFocus();
    QMenu menu(this);
    menu.addAction(focus && r != m_snapshotA ? "Set A" : "Remove A", this, &RenderView::setASelectedSnapshot);
    menu.addAction(focus && r != m_snapshotB ? "Set B" : "Remove B", this, &RenderView::setBSelectedSnapshot);
    menu.addAction("Remove", this, &RenderView::removeSelectedSnapshot);
    menu.addAction("Delete", this, &RenderView::deleteSelectedSnapshot);
    // The two entries below need stored settings, which pictures and EXRs without AOV metadata
    // don't have, so for those they are shown disabled.
    const bool metadata = !m_shownSnapshot->metadata.empty();
    menu.addAction("Load PostFX", this, &RenderView::loadPostFXSelectedSnapshot)->setEnabled(metadata);
    menu.addAction("Compare Settings", this, &RenderView::compareSnapshotSettings)->setEnabled(metadata);
    for (QAction* a : menu.actions())
        a->setShortcut(QKeySequence());
    menu.exec(ui.snapshotList->mapToGlobal(pos));
}

namespace {

// shown is a reference to the window's own pointer, so it follows when the selection change below
// runs handleSelectionChanged. a and b are copies and keep their values when the reset callbacks
// clear the members. The list must have the focus, so the command does nothing while the user
// works elsewhere.
void RemoveCurrent(RenderView& view, RenderViewUi& ui, Snapshot*& shown, Snapshot* a, Snapshot* b, bool deleteFile,
                   const std::function<void()>& resetA, const std::function<void()>& resetB)
{
    const QModelIndex current = ui.snapshotList->CurrentIndex();
    if (!shown || !current.isValid() || !ui.snapshotList->hasFocus())
        return;
    const int row = std::min(current.row(), ui.snapshotModel->rowCount() - 1);
    Snapshot* r = ui.snapshotModel->At(row);
    // The slots are released while the snapshot still exists, because the reset functions clear
    // its marks through their pointers.
    if (r && r == a)
        resetA();
    if (r && r == b)
        resetB();
    // Removes the snapshot file alone. The data file of an EXR stays in the temp folder, where
    // ClearTempSnapshotFiles deals with it.
    if (deleteFile && r && r->file.exists())
        QFile::remove(r->file.absoluteFilePath());
    // RemoveRow hands the object over, and it is deleted as the last step, since the selection
    // change in between may still refer to it. Row 0 passes -1 to the selection call, which is
    // also the value used elsewhere here for no row.
    Snapshot* removed = ui.snapshotModel->RemoveRow(row);
    ui.snapshotList->SelectRowAfterRemoval(row - 1);
    if (shown == removed)
        shown = nullptr;
    delete removed;
    ui.snapshotList->viewport()->update();
    (void)view;
}

} // namespace

void RenderView::removeSelectedSnapshot()
{
    RemoveCurrent(*this, *m_ui, m_shownSnapshot, m_snapshotA, m_snapshotB, false, [this] { resetASnapshot(); },
                  [this] { resetBSnapshot(); });
}

void RenderView::deleteSelectedSnapshot()
{
    RemoveCurrent(*this, *m_ui, m_shownSnapshot, m_snapshotA, m_snapshotB, true, [this] { resetASnapshot(); },
                  [this] { resetBSnapshot(); });
    // The same command serves the curve editor. When the curve has the focus the list doesn't, so
    // RemoveCurrent has returned without effect and just the curve's selected points are
    // concerned.
    LWCurveWidget* curve = m_ui->settings.curve;
    if (curve && curve->hasFocus())
        Q_EMIT curve->deleteSelected();
}

void RenderView::loadPostFXSelectedSnapshot()
{
    if (!m_shownSnapshot)
        return;
    QMessageBox box(this);
    box.setText("Load snapshot postFX settings?");
    box.setInformativeText("Loading will override your current setting.");
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Ok);
    box.setIcon(QMessageBox::Warning);
    // The snapshot is checked a second time because exec runs an event loop, during which the
    // selection can change or the row can go away.
    if (box.exec() != QMessageBox::Ok || !m_shownSnapshot)
        return;
    const Snapshot& s = *m_shownSnapshot;
    if (s.metadata.size() < size_t(kSnapshotGroupCount) || (!SuffixHas(s.file, "exr") && !SuffixHas(s.file, "lwsnap")))
        return;
    const RenderViewSettingsPanel& p = m_ui->settings;
    // The order must match metadata groups 2 to 7, as entry i of this array takes group i + 2:
    // bloom at index 3 takes group 5.
    LWMinimizeWidget* groups[] = {p.lut, p.colorControls, p.photographicExposure, p.bloom, p.flare, p.streak};
    for (int i = 0; i < 6; ++i) {
        const auto& entries = s.metadata[size_t(i + 2)];
        if (!entries.empty())
            groups[i]->SetEnabled(entries[0].intValue != 0);
        groups[i]->ApplyGroupEntries(entries);
    }
}

void RenderView::OpenSubDialog(QDialog* dialog)
{
    // Remembered for the matching finished handler, which restores it. There is one such member
    // for the window, shared by its dialogs.
    m_wasStayOnTop = windowFlags() & Qt::WindowStaysOnTopHint;
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    show();
    dialog->show();
    if (m_host)
        m_host->ModalDialogOpened();
}

void RenderView::CloseSubDialog(QDialog* dialog, bool removeStayOnTop)
{
    // Qt hides a window when its flags are set, which is why the finished handlers call show()
    // after this.
    if (m_wasStayOnTop)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    if (removeStayOnTop && dialog)
        dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowStaysOnTopHint);
}

void RenderView::compareSnapshotSettings()
{
    if (m_compareDialog || !m_shownSnapshot)
        return;
    // The shown snapshot is compared with A if that is another one, else with B, else with the
    // current live settings. If the shown snapshot is A itself and B is set, the comparison is
    // with B.
    const Snapshot* other = nullptr;
    // Owns the temporary live record. It is destroyed when this method returns, while the dialog
    // stays open, so ShowSettings must not keep the pointer.
    std::unique_ptr<Snapshot> live;
    if (m_snapshotA && m_snapshotA != m_shownSnapshot) {
        other = m_snapshotA;
    } else if (m_snapshotB && m_snapshotB != m_shownSnapshot) {
        other = m_snapshotB;
    } else {
        live = std::make_unique<Snapshot>();
        live->name = "Live";
        buildMetaDataforSnapshots(LWString("Live"), live->metadata);
        other = live.get();
    }
    if (!other->metadata.empty()) {
        auto* dialog = new SnapshotCompareDialog(this, m_uiScale);
        m_compareDialog = dialog;
        connect(dialog, &QDialog::finished, this, &RenderView::on_compareDialog_finished);
        dialog->ShowSettings(m_shownSnapshot, other);
        OpenSubDialog(dialog);
        return;
    }
    QMessageBox box(this);
    box.setStyleSheet("QLabel {min-width: 250px;}");
    // Just A or B can lead here, because the live record gets its metadata a few lines above.
    box.setInformativeText(QString("Unable to compare snapshots, Snapshot ") + (other == m_snapshotA ? "A" : "B") +
                           " does not have metadata.");
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void RenderView::on_compareDialog_finished(int)
{
    // The pointer shows that a dialog is open. It is cleared below, and compareSnapshotSettings
    // refuses to open another one until then.
    if (!m_compareDialog)
        return;
    CloseSubDialog(m_compareDialog, true);
    if (m_host)
        m_host->ModalDialogClosed();
    m_compareDialog->close();
    m_compareDialog = nullptr;
    show();
}

void RenderView::snapshotIOConfigurationDialog()
{
    if (m_snapshotIODialog)
        return;
    auto* dialog = new SnapshotFileIODialog(this, snapshotDir(), m_uiScale);
    m_snapshotIODialog = dialog;
    connect(dialog, &QDialog::finished, this, &RenderView::on_snapshotIODialog_finished);
    dialog->CleanUpBox()->setChecked(m_snapshotPrefs.saveSnapshotsAsTemp);
    // Called directly because setChecked emits toggled only when the state changes. With a box
    // that already has the right state, the slot would not run and the dialog's dependent controls
    // would not be set.
    dialog->on_snapshotCleanUpCBox_toggled(m_snapshotPrefs.saveSnapshotsAsTemp);
    dialog->AutoLoadBox()->setChecked(m_snapshotPrefs.autoLoadSnapshots);
    dialog->UsePostFxBox()->setChecked(m_snapshotPrefs.useSnapshotPostFX);
    dialog->AsExrBox()->setChecked(m_snapshotPrefs.saveSnapshotsAsEXR);
    dialog->SetPath(snapshotDir());
    dialog->AbSliderColor()->Button(0)->SetColorRgb({m_abSliderColor.r, m_abSliderColor.g, m_abSliderColor.b});
    OpenSubDialog(dialog);
}

void RenderView::on_snapshotIODialog_finished(int result)
{
    SnapshotFileIODialog* dialog = m_snapshotIODialog;
    if (!dialog)
        return;
    CloseSubDialog(dialog, true);
    // A result of 0 means the dialog was rejected, and then no preference is touched. The clean-up
    // below runs in both cases.
    if (result != 0) {
        m_snapshotPrefs.saveSnapshotsAsTemp = dialog->CleanUpBox()->isChecked();
        m_snapshotPrefs.autoLoadSnapshots = dialog->AutoLoadBox()->isChecked();
        setSnapshotDir(dialog->Path());
        const LWVector3 c = dialog->AbSliderColor()->Button(0)->GetColor();
        SetAbSliderColor({c.x, c.y, c.z});
        // Must be stored before on_postFX_toggled is called, so that the choice between snapshot
        // and live settings is made with the new preference.
        m_snapshotPrefs.useSnapshotPostFX = dialog->UsePostFxBox()->isChecked();
        on_postFX_toggled(m_ui->settings.enablePostFX ? m_ui->settings.enablePostFX->isChecked() : m_postFxOn);
        m_snapshotPrefs.saveSnapshotsAsEXR = dialog->AsExrBox()->isChecked();
    }
    if (m_host)
        m_host->ModalDialogClosed();
    dialog->close();
    m_snapshotIODialog = nullptr;
    show();
}

void RenderView::regionRenderConfigurationDialog()
{
    if (m_regionDialog)
        return;
    auto* dialog = new RegionConfigDialog(this, m_uiScale);
    m_regionDialog = dialog;
    connect(dialog, &QDialog::finished, this, &RenderView::on_regionRenderDialog_finished);
    dialog->PivotsBox()->setChecked(m_regionPivotsShown);
    dialog->RegionColor()->Button(0)->SetColorRgb({m_regionColor.r, m_regionColor.g, m_regionColor.b});
    OpenSubDialog(dialog);
}

void RenderView::on_regionRenderDialog_finished(int result)
{
    RegionConfigDialog* dialog = m_regionDialog;
    if (!dialog)
        return;
    CloseSubDialog(dialog, true);
    // Both region settings are taken over only when the dialog was accepted. The host is told that
    // it closed either way, to balance the call made in OpenSubDialog.
    if (result != 0) {
        SetRegionPivotsShown(dialog->PivotsBox()->isChecked());
        const LWVector3 c = dialog->RegionColor()->Button(0)->GetColor();
        SetRegionColor({c.x, c.y, c.z});
    }
    if (m_host)
        m_host->ModalDialogClosed();
    dialog->close();
    m_regionDialog = nullptr;
    show();
}

void RenderView::createCustomShortcutDialog()
{
    if (m_customShortcutDialog)
        return;
    // Stores the flag in the same member that OpenSubDialog uses, and the finished handler for
    // this dialog restores it itself.
    m_wasStayOnTop = windowFlags() & Qt::WindowStaysOnTopHint;
    auto* dialog = new LWCustomShortcutsDialog(this, m_ui->shortcuts.get(), m_uiScale);
    m_customShortcutDialog = dialog;
    connect(dialog, &QDialog::finished, this, &RenderView::on_custShortcutDialog_finished);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::WindowStaysOnTopHint);
    show();
    dialog->show();
    if (m_host)
        m_host->ModalDialogOpened();
}

void RenderView::on_custShortcutDialog_finished(int)
{
    if (!m_customShortcutDialog)
        return;
    if (m_host)
        m_host->ModalDialogClosed();
    m_customShortcutDialog->close();
    m_customShortcutDialog = nullptr;
    if (m_wasStayOnTop)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
}

void RenderView::on_framebufferWidget_regionEnabledChanged(bool)
{
    if (m_host)
        m_host->RegionChanged();
}

void RenderView::on_framebufferWidget_regionChanged(QRect)
{
    if (m_host)
        m_host->RegionChanged();
}

// ---- notes

void RenderView::on_doubleClick_openSnapshotNoteInput()
{
    // Puts the editor in place of the read-only notes. handleSelectionChanged disables the editor
    // for snapshots without metadata, and a double-click then has no effect.
    RenderViewUi& ui = *m_ui;
    if (!ui.notesEditor->isEnabled())
        return;
    ui.notesView->hide();
    ui.notesEditor->show();
    ui.notesEditor->setFocus();
    ui.snapshotCaption->setText(m_shownSnapshot ? m_shownSnapshot->name + " - Notes:" : QString("Live - Notes:"));
}

void RenderView::on_editingFinished_snapshotsNotes()
{
    RenderViewUi& ui = *m_ui;
    // The text goes to the shown snapshot or, in live mode, to m_userNotes, from where
    // takeSnapshot copies it into the next snapshot. It is stored before notesLabelUpdate is
    // emitted, so receivers already see the new notes.
    if (m_shownSnapshot) {
        m_shownSnapshot->customNotes = ui.notesEditor->toPlainText();
        ui.snapshotCaption->setText(m_shownSnapshot->name);
    } else {
        m_userNotes = ui.notesEditor->toPlainText();
        ui.snapshotCaption->setText("Live");
    }
    Q_EMIT notesLabelUpdate();
    ui.notesView->show();
    ui.notesEditor->hide();
}

// Writes the shown snapshot's name and notes back into its file. A stream file is read whole,
// changed and replaced, while an EXR is loaded and saved again with new metadata. Snapshots
// without metadata are left alone.
void RenderView::on_notesUpdated()
{
    Snapshot* s = m_shownSnapshot;
    if (!s || s->metadata.empty())
        return;
    const bool stream = SuffixHas(s->file, "lwsnap");
    if (!stream && !SuffixHas(s->file, "exr"))
        return;
    auto replace = [&](LWBlockSinkMetadataEntry& e) {
        if (e.name == "name")
            e.stringValue = s->name.toStdString();
        else if (e.name == "notes")
            e.stringValue = s->notes.toStdString();
        else if (e.name == "customNotes")
            e.stringValue = s->customNotes.toStdString();
        else if (e.name == "displayNotes")
            e.stringValue = s->displayNotes.toStdString();
    };
    if (stream) {
        QFile in(s->file.absoluteFilePath());
        if (!in.open(QIODevice::ReadOnly))
            return;
        SnapshotStreamFile f;
        bool topFirst = false;
        SnapshotKindOf(s->file, &topFirst);
        // Read top first so that the preview is written back as it was stored.
        if (!ReadSnapshotStream(&in, true, f))
            return;
        // The file must be closed before WriteStreamFile replaces it, as Windows does not allow an
        // open file to be replaced this way.
        in.close();
        // The strings are stored in a list of their own, so their index counts just the entries of
        // type 0. With types 1, 0, 2, 0 the name at index 3 belongs to string 1. The counter
        // therefore also advances for strings that are not changed.
        int strings = 0;
        for (int i = 0; i < f.values.names.size() && i < f.values.types.size(); ++i) {
            if (f.values.types[i] != 0)
                continue;
            if (strings < f.values.strings.size()) {
                LWBlockSinkMetadataEntry e;
                e.name = f.values.names[i].toStdString();
                replace(e);
                // For another name replace leaves the value empty, and storing it would wipe that
                // string from the file. The write is therefore limited to the four names replace
                // knows.
                if (e.name == "name" || e.name == "notes" || e.name == "customNotes" || e.name == "displayNotes")
                    f.values.strings[strings] = QString::fromStdString(e.stringValue);
            }
            ++strings;
        }
        // Each record keeps its own hidden flag; a file without an AOV block gets an empty one.
        f.hasAovBlock = true;
        WriteStreamFile(s->file.absoluteFilePath(), [&](QDataStream& stream) {
            WriteSnapshotStream(stream, f);
        });
        return;
    }
    // An EXR: the parts again from the snapshot buffers, its preview part kept from the file.
    int32_t w = 0, h = 0;
    LWArray<LWVector4*> parts;
    LWArray<LWBlockSinkMetadataEntry> entries;
    LWArray<LWString> names;
    LWArray<int32_t> ints;
    // The parts, the preview among them, come from the file and go back with the same names and
    // integers. Only the metadata differs.
    if (!LW_Utility_ImageLoad_MultiPart(s->file.absoluteFilePath().toUtf8().constData(), w, h, parts, entries, names,
                                        ints))
        return;
    LWArray<LWBlockSinkMetadataEntry> flat;
    // The notes are put into a copy, so the metadata held by the row itself stays as it was
    // loaded.
    SnapshotMetadata groups = s->metadata;
    for (auto& e : groups[9])
        replace(e);
    for (const auto& e : FlattenSnapshotGroups(groups))
        flat.push_back(e);
    LW_Utility_ImageSave_MultiPart(s->file.absoluteFilePath().toUtf8().constData(), parts, w, h, flat, &names, &ints);
    for (LWVector4* p : parts)
        LW_Utility_ImageDelete(p);
    m_ui->snapshotCaption->setText(s->name);
    m_ui->notesEditor->setPlainText(s->customNotes);
    SetNotesText(s->notes + s->customNotes, s->displayNotes);
}

void RenderView::on_renderOptionsNotes()
{
    if (m_renderOptionsNotesDialog)
        return;
    auto* dialog = new RenderOptionsNotesDialog(this);
    m_renderOptionsNotesDialog = dialog;
    dialog->SetLists(m_ui->renderOptionNames, m_renderOptionNoteNames, m_renderOptionNoteFormats);
    connect(dialog, &QDialog::finished, this, &RenderView::on_renderOptionsNotesDialogFinished);
    OpenSubDialog(dialog);
}

void RenderView::on_renderOptionsNotesDialogFinished(int results)
{
    RenderOptionsNotesDialog* dialog = m_renderOptionsNotesDialog;
    if (!dialog)
        return;
    if (m_host)
        m_host->ModalDialogClosed();
    // The edited lists are copied from the dialog before it is closed, and only if it was
    // accepted.
    if (results != 0) {
        m_renderOptionNoteNames = dialog->noteOptions;
        m_renderOptionNoteFormats = dialog->noteFormats;
    }
    dialog->close();
    m_renderOptionsNotesDialog = nullptr;
    if (m_wasStayOnTop)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
}

void RenderView::on_snapshotsLayoutChanged(QAction*)
{
    RenderViewUi& ui = *m_ui;
    // Acts on which menu action is checked. A layout that is already active is not set again.
    if (ui.horizontalLayout->isChecked() && !ui.snapshotWidget->IsHorizontal())
        ui.snapshotWidget->SetLayoutHorizontal();
    else if (ui.verticalLayout->isChecked() && !ui.snapshotWidget->IsVertical())
        ui.snapshotWidget->SetLayoutVertical();
}

void RenderView::on_snapshotsLayoutChanged()
{
    RenderViewUi& ui = *m_ui;
    // The button that was clicked is recognised by its object name, so "H" and "V" must not be
    // renamed. The layout is changed before the menu action is toggled, so if that toggle reaches
    // the other overload, its check finds the layout already in place.
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == "H" && !ui.snapshotWidget->IsHorizontal()) {
        ui.snapshotWidget->SetLayoutHorizontal();
        ui.horizontalLayout->toggle();
    } else if (name == "V" && !ui.snapshotWidget->IsVertical()) {
        ui.snapshotWidget->SetLayoutVertical();
        ui.verticalLayout->toggle();
    }
}

void RenderView::on_loadRenderSettings()
{
    if (!m_shownSnapshot || m_shownSnapshot->metadata.empty())
        return;
    // The stored options go into a new options object, which is handed to the host as a whole. It
    // is deleted right after that call, so the host can use the pointer only during the call.
    LWRenderOptions* options = LW_RenderOption_New();
    if (!options)
        return;
    for (const LWBlockSinkMetadataEntry& e : m_shownSnapshot->metadata[0]) {
        const char* name = e.name.c_str();
        // A snapshot may come from a core with other options, so a name must be known both to the
        // core and to the new object before it is set.
        if (!LW_RenderOption_Exists(name) || !options->Exists(name))
            continue;
        const LWVector4& v = e.vectorValue;
        switch (e.type) {
        case 0:
            options->SetString(name, e.stringValue.c_str());
            break;
        case 1:
            // Booleans, unsigned and signed values share entry type 1, so the core's own type for
            // the option picks the setter. A stored -1 becomes 4294967295 for an unsigned option
            // and stays -1 for a signed one.
            switch (LW_RenderOption_GetType(name)) {
            case LW_RENDEROPTIONTYPE_BOOL:
                options->SetBool(name, e.intValue != 0);
                break;
            case LW_RENDEROPTIONTYPE_UINT:
                options->SetUInt(name, unsigned(e.intValue));
                break;
            default:
                options->SetInt(name, e.intValue);
                break;
            }
            break;
        case 2:
            options->SetFloat(name, e.floatValue);
            break;
        case 4:
            options->SetVector3(name, {v.x, v.y, v.z});
            break;
        default:
            // The core has no two- or four-component options.
            break;
        }
    }
    if (m_host)
        m_host->LoadRenderOptions(options);
    LW_RenderOption_Delete(options);
}
