// RenderView snapshots of four 3840 x 2160 AOVs, each side timed in the same run and reported as
// medians over the iterations:
// - take_ms: RenderView::takeSnapshot writing a ".lwsnap2" (preview, metadata lists, AOV block),
//   beside write_ms: the same file's bytes written with QFile::write in 32 MiB pieces to a new
//   file and synced to disk as the snapshot's QSaveFile commit syncs its file (without the sync
//   the plain side measures only the page cache while the take waits for the disk).
//   ratio_take = take_ms / write_ms, goal within 1.3.
// - show_ms: selecting that snapshot's row, which reads its AOV block into the snapshot buffers,
//   beside read_ms: one QFile::read of the whole file into fresh memory. ratio_show, goal 1.2.
// - exr_ms: takeSnapshot with "saveSnapshotsAsEXR" on (the AOV data file, then the EXR of four
//   AOV parts and a preview part), beside openexr_ms: the same AOV data file's bytes written and
//   synced as above, then OpenEXR's MultiPartOutputFile writing five RGBA float ZIP parts of the
//   same pixels. ratio_exr, goal 1.2.
// Every file goes to a temporary folder and is removed after its iteration. Dirty pages are
// written back (untimed) before each timed write, so that neither side pays for the other's.
#include "BenchSmoke.h"
#include "BenchTiming.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewBuffers.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/SnapshotList.h"

#include <benchmark/benchmark.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The sanitizer pass works on a tenth of each side.
const int kWidth = bench::Size(3840, 384), kHeight = bench::Size(2160, 216);
constexpr qint64 kPiece = 32 * 1024 * 1024;
const char* const kAovNames[4] = {"Beauty", "Diffuse", "Specular", "Normal"};

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

LWVector4 PixelOf(int aov, int x, int y)
{
    const float u = float(x) / float(kWidth - 1), v = float(y) / float(kHeight - 1);
    return {u + float(aov), v, u * v, 1.0f};
}

// A window whose live frame holds the four AOVs, its snapshots going to a temporary folder.
struct SnapshotWindow {
    explicit SnapshotWindow(benchmark::State& state)
    {
        bench::QtApp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        setenv("LORVANE_SNAPSHOT_DIR", folder.path().toUtf8().constData(), 1);
        // The window keeps its preferences in the presets folder: a folder of its own keeps one
        // run's settings from the next.
        setenv("LORVANE_PRESET_DIR", presets.path().toUtf8().constData(), 1);
        window = std::make_unique<RenderView>();
        window->setSnapshotDir(folder.path());
        RenderViewPreferences prefs = window->GetSnapshotPreferences();
        prefs.saveSnapshotsAsTemp = false;
        prefs.saveSnapshotsAsEXR = false;
        window->SetSnapshotPreferences(prefs);
        std::vector<RenderViewAOV> aovs;
        for (int i = 0; i < 4; ++i) {
            RenderViewAOV aov;
            aov.name = kAovNames[i];
            aov.pixelType = 1;
            aovs.push_back(aov);
        }
        window->BeginFrame(aovs, kWidth, kHeight, 64, true, false, 1.0f);
        for (int i = 0; i < 4; ++i) {
            int32_t w = 0, h = 0;
            LWVector4* px = window->LockAovBuffer(kAovNames[i], w, h);
            if (!px || w != kWidth || h != kHeight) {
                if (px)
                    window->UnlockAovBuffer(kAovNames[i], false);
                state.SkipWithError("no UHD AOV buffer");
                ok = false;
                return;
            }
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    px[size_t(y) * kWidth + x] = PixelOf(i, x, y);
            window->UnlockAovBuffer(kAovNames[i], false);
        }
        QCoreApplication::processEvents();
    }
    ~SnapshotWindow()
    {
        window.reset();
        unsetenv("LORVANE_SNAPSHOT_DIR");
        unsetenv("LORVANE_PRESET_DIR");
        LWTest_Reset();
    }

    QFileInfoList Files(const QString& dir, const QStringList& patterns) const
    {
        return QDir(dir).entryInfoList(patterns, QDir::Files, QDir::Name);
    }
    void Unselect()
    {
        window->GetUi().snapshotList->clearSelection();
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder, presets;
    std::unique_ptr<RenderView> window;
    bool ok = true;
};

void BM_SnapshotStreamBesidePlainFile(benchmark::State& state)
{
    SnapshotWindow s(state);
    if (!s.ok)
        return;
    RenderView& window = *s.window;
    const QString plainPath = QDir(s.folder.path()).filePath("plain.bin");
    std::vector<double> take, write, show, read;
    qint64 bytes = 0;
    std::vector<char> fileBytes;
    for (auto _ : state) {
        ::sync();
        auto start = std::chrono::steady_clock::now();
        window.takeSnapshot();
        take.push_back(Milliseconds(start));
        const QFileInfoList files = s.Files(s.folder.path(), {"*.lwsnap2"});
        if (files.size() != 1) {
            const std::string what = "takeSnapshot left " + std::to_string(files.size()) + " .lwsnap2 files, take " +
                                     (window.GetUi().takeSnapshotAction->isEnabled() ? "on" : "off") + ", iteration " +
                                     std::to_string(take.size());
            state.SkipWithError(what.c_str());
            return;
        }
        const QString path = files[0].absoluteFilePath();
        if (fileBytes.empty()) {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            fileBytes.resize(size_t(f.size()));
            f.read(fileBytes.data(), f.size());
            bytes = f.size();
        }

        ::sync();
        start = std::chrono::steady_clock::now();
        {
            QFile plain(plainPath);
            plain.open(QIODevice::WriteOnly | QIODevice::Truncate);
            for (qint64 at = 0; at < bytes; at += kPiece)
                plain.write(fileBytes.data() + at, std::min(kPiece, bytes - at));
            plain.flush();
            ::fdatasync(plain.handle());
            plain.close();
        }
        write.push_back(Milliseconds(start));
        if (QFileInfo(plainPath).size() != bytes) {
            state.SkipWithError("plain write short");
            return;
        }

        // The newest snapshot is row 0.
        SnapshotListView* list = window.GetUi().snapshotList;
        start = std::chrono::steady_clock::now();
        list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
        show.push_back(Milliseconds(start));
        const RenderViewBufferList& shown = window.GetFramebuffer().snapshotBuffers;
        if (shown.size() != 4 || shown[3].width != kWidth || shown[3].height != kHeight ||
            shown[3].pixels[size_t(kHeight - 1) * kWidth + 7].x != PixelOf(3, 7, kHeight - 1).x) {
            state.SkipWithError("the shown snapshot lacks the AOVs");
            return;
        }

        start = std::chrono::steady_clock::now();
        {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            std::unique_ptr<char[]> into(new char[size_t(bytes)]);
            if (f.read(into.get(), bytes) != bytes) {
                state.SkipWithError("plain read short");
                return;
            }
            benchmark::DoNotOptimize(into.get());
        }
        read.push_back(Milliseconds(start));

        s.Unselect();
        QFile::remove(path);
        QFile::remove(plainPath);
    }
    state.counters["take_ms"] = Median(take);
    state.counters["write_ms"] = Median(write);
    state.counters["ratio_take"] = Median(take) / Median(write);
    state.counters["show_ms"] = Median(show);
    state.counters["read_ms"] = Median(read);
    state.counters["ratio_show"] = Median(show) / Median(read);
    state.counters["file_MiB"] = double(bytes) / (1024.0 * 1024.0);
}

// Five RGBA float ZIP scan-line parts, as the snapshot's EXR has them, without its metadata.
void WriteOpenExrParts(const std::string& path, const std::vector<const LWVector4*>& images)
{
    std::vector<Imf::Header> headers;
    for (size_t i = 0; i < images.size(); ++i) {
        Imf::Header h(kWidth, kHeight);
        h.compression() = Imf::ZIP_COMPRESSION;
        h.setName(i < 4 ? kAovNames[i] : "preview");
        h.setType(Imf::SCANLINEIMAGE);
        for (const char* c : {"R", "G", "B", "A"})
            h.channels().insert(c, Imf::Channel(Imf::FLOAT));
        headers.push_back(h);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), int(headers.size()));
    const size_t xs = sizeof(LWVector4), ys = xs * kWidth;
    for (size_t i = 0; i < images.size(); ++i) {
        Imf::OutputPart part(file, int(i));
        Imf::FrameBuffer fb;
        char* base = const_cast<char*>(reinterpret_cast<const char*>(images[i]));
        fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys));
        fb.insert("G", Imf::Slice(Imf::FLOAT, base + 4, xs, ys));
        fb.insert("B", Imf::Slice(Imf::FLOAT, base + 8, xs, ys));
        fb.insert("A", Imf::Slice(Imf::FLOAT, base + 12, xs, ys));
        part.setFrameBuffer(fb);
        part.writePixels(kHeight);
    }
}

void BM_SnapshotExrBesideOpenExr(benchmark::State& state)
{
    SnapshotWindow s(state);
    if (!s.ok)
        return;
    RenderView& window = *s.window;
    RenderViewPreferences prefs = window.GetSnapshotPreferences();
    prefs.saveSnapshotsAsEXR = true;
    window.SetSnapshotPreferences(prefs);
    const std::string plainPath = QDir(s.folder.path()).filePath("plain.exr").toStdString();
    // The live buffers, and a preview part of the same size.
    std::vector<const LWVector4*> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(window.GetFramebuffer().liveBuffers[size_t(i)].Data());
    std::vector<LWVector4> preview(size_t(kWidth) * kHeight, LWVector4{0.5f, 0.5f, 0.5f, 1.0f});
    images.push_back(preview.data());

    const QString plainData = QDir(s.folder.path()).filePath("plain.data");
    std::vector<char> dataBytes;
    std::vector<double> exr, openexr;
    for (auto _ : state) {
        ::sync();
        auto start = std::chrono::steady_clock::now();
        window.takeSnapshot();
        exr.push_back(Milliseconds(start));
        const QFileInfoList files = s.Files(s.folder.path(), {"*.exr"});
        if (files.size() != 1) {
            state.SkipWithError("takeSnapshot did not write one .exr");
            return;
        }
        // The take's AOV data file, read once (untimed): the floor writes the same bytes.
        if (dataBytes.empty()) {
            const QFileInfoList data = s.Files(window.TempSnapshotFolder(), {"*.lwsnap2"});
            if (data.size() != 1) {
                state.SkipWithError("takeSnapshot did not write one AOV data file");
                return;
            }
            QFile f(data[0].absoluteFilePath());
            f.open(QIODevice::ReadOnly);
            dataBytes.resize(size_t(f.size()));
            f.read(dataBytes.data(), f.size());
        }

        ::sync();
        start = std::chrono::steady_clock::now();
        {
            const qint64 bytes = qint64(dataBytes.size());
            QFile plain(plainData);
            plain.open(QIODevice::WriteOnly | QIODevice::Truncate);
            for (qint64 at = 0; at < bytes; at += kPiece)
                plain.write(dataBytes.data() + at, std::min(kPiece, bytes - at));
            plain.flush();
            ::fdatasync(plain.handle());
            plain.close();
        }
        try {
            WriteOpenExrParts(plainPath, images);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        openexr.push_back(Milliseconds(start));

        QFile::remove(files[0].absoluteFilePath());
        QFile::remove(QString::fromStdString(plainPath));
        QFile::remove(plainData);
        for (const QFileInfo& f : s.Files(window.TempSnapshotFolder(), {"*.lwsnap2"}))
            QFile::remove(f.absoluteFilePath());
    }
    state.counters["exr_ms"] = Median(exr);
    state.counters["openexr_ms"] = Median(openexr);
    state.counters["ratio_exr"] = Median(exr) / Median(openexr);
}

} // namespace

BENCHMARK(BM_SnapshotStreamBesidePlainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(7));
BENCHMARK(BM_SnapshotExrBesideOpenExr)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(5));
