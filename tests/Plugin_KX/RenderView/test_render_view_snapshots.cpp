// The window's snapshots without a host: taking them from the live buffers, showing and
// comparing them, loading files of every kind from a folder, and the notes written back.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/SnapshotFile.h"
#include "RenderView/SnapshotList.h"
#include "RenderView/SnapshotDialogs.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewSettingsPanel.h"

#include "support/LogCapture.h"

#include <lw/lwcore.h>
#include <lw/lwimagefile.h>
#include <lw/lwoptions.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

// Drives a RenderView window through its slots, actions and widgets, and checks what lands on
// disk, in the list model and in the framebuffer. The fixture builds one window per test on a
// temporary snapshot folder named by an environment variable, so the variable has to be set before
// any window is constructed. Frame fills the live buffers, takeSnapshot turns them into a file and
// a row at the top of the list, and Select shows a row through the snapshot buffers. The reload
// tests open another RenderView on the same folder and wait for its scan. Events are processed
// after most steps so that posted work is done before the checks.
RenderViewAOV Aov(const std::string& name, int32_t pixelType)
{
    RenderViewAOV aov;
    aov.name = name;
    aov.pixelType = pixelType;
    return aov;
}

// A window on folder whose two AOVs are filled with one colour each.
class SnapshotWindow : public ::testing::Test {
protected:
    // The order matters: the option catalogue and the folder variable are both in place before the
    // window is constructed, because the window lists its folder from the start.
    void SetUp() override
    {
        // The core's option catalogue, so that snapshots hold render options.
        LW_Renderer_SetCoreDataPath(LWString((std::filesystem::path(LW_TEST_PLUGIN_DIR) / "core").string()));
        // With an empty catalogue the loops over render options would run zero times and their
        // tests would pass without checking anything.
        ASSERT_GT(LW_RenderOption_GetNumAvailableOptions(), 3u);
        ASSERT_TRUE(m_folder.isValid());
        // getenv returns a pointer into the environment, which the setenv below may invalidate, so
        // the text is copied first. m_had keeps a variable that was unset apart from one that was
        // set to nothing.
        const char* old = std::getenv("LORVANE_SNAPSHOT_DIR");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("LORVANE_SNAPSHOT_DIR", m_folder.path().toUtf8().constData(), 1);
        window = std::make_unique<RenderView>();
    }
    void TearDown() override
    {
        // The window goes first, while the variable still names its folder and the core still has
        // its options. The folder itself is removed later, when the fixture's m_folder is
        // destroyed.
        window.reset();
        LW_Renderer_SetCoreDataPath(LWString());
        if (m_had)
            setenv("LORVANE_SNAPSHOT_DIR", m_old.c_str(), 1);
        else
            unsetenv("LORVANE_SNAPSHOT_DIR");
    }
    // The order of the AOVs passed to BeginFrame gives the buffer indices used throughout: 0 is
    // Beauty, 1 is Depth. The default size gives 40 * 30 = 1200 pixels per buffer, written as one
    // block that covers the whole frame.
    void Frame(const LWVector4& beauty, const LWVector4& depth, int32_t w = 40, int32_t h = 30)
    {
        window->BeginFrame({Aov("Beauty", 1), Aov("Depth", 5)}, w, h, 16, true, false, 1.0f);
        std::vector<LWVector4> a(size_t(w * h), beauty), b(size_t(w * h), depth);
        window->WriteBlockToBuffer(0, 0, 0, w, h, w, 1, &a[0].x);
        window->WriteBlockToBuffer(1, 0, 0, w, h, w, 5, &b[0].x);
        QCoreApplication::processEvents();
    }
    const RenderViewUi& Ui() const { return window->GetUi(); }
    // Sorted by name, which the tests use as the order of taking. The separate AOV data file of an
    // EXR snapshot does not match these patterns, so such a snapshot counts once. A folder that no
    // longer exists gives an empty list.
    QFileInfoList Files(const QString& folder) const
    {
        return QDir(folder).entryInfoList({"*.lwsnap2", "*.exr", "*.png"}, QDir::Files, QDir::Name);
    }
    // The selection is cleared first so that choosing the row that is already selected still
    // counts as a change. Row -1 selects nothing, which returns the window to the live render.
    void Select(int row)
    {
        Ui().snapshotList->clearSelection();
        Ui().snapshotList->SelectRowAfterRemoval(row);
        QCoreApplication::processEvents();
    }
    // The scan needs a running event loop, so this pumps events in slices of up to 20 ms for at
    // most 30 seconds. It returns false when the scan is still going at the deadline; callers
    // assert on the result before they look at the model.
    bool WaitScan(RenderView& w)
    {
        QElapsedTimer t;
        t.start();
        while (w.GetUi().snapshotList->IsLoading() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // One more pass delivers what the end of the scan may have posted.
        QCoreApplication::processEvents();
        return !w.GetUi().snapshotList->IsLoading();
    }

    QTemporaryDir m_folder;
    bool m_had = false;
    std::string m_old;
    std::unique_ptr<RenderView> window;
};

} // namespace

TEST_F(SnapshotWindow, TakingStoresTheLiveRenderAndKeepsItShown)
{
    Frame({1, 0, 0, 1}, {0.25f, 0, 1, 1});
    window->setCurrentBuffer(1); // the preview still comes from buffer 0
    window->takeSnapshot();
    window->takeSnapshot(); // within the same 100 ms: a file of its own
    const QFileInfoList files = Files(m_folder.path());
    ASSERT_EQ(files.size(), 2);
    EXPECT_NE(files[0].fileName(), files[1].fileName());
    ASSERT_EQ(Ui().snapshotModel->rowCount(), 2);
    // Taking a snapshot must not select its row, otherwise the view would jump from the live
    // render to the stored one.
    EXPECT_FALSE(Ui().snapshotList->selectionModel()->hasSelection());
    EXPECT_EQ(window->GetShownSnapshot(), nullptr);
    // Row 0 is the newest, so this is the second of the two snapshots. The pointer is used again
    // further down, which works because the model is not changed in between.
    const Snapshot* s = Ui().snapshotModel->At(0);
    // A taken snapshot has 11 groups of entries. The ones looked at here are 0 with the render
    // options, 8 with the AOVs and 9 with the snapshot's name.
    ASSERT_EQ(s->metadata.size(), 11u);
    ASSERT_EQ(s->metadata[0].size(), size_t(LW_RenderOption_GetNumAvailableOptions()));
    // The render's options in the core's order, each with its current value.
    for (unsigned i = 0; i < LW_RenderOption_GetNumAvailableOptions(); ++i) {
        const std::string n = LW_RenderOption_GetOptionName(i).str();
        const LWBlockSinkMetadataEntry& e = s->metadata[0][i];
        EXPECT_EQ(e.name, n) << i;
        // The option's kind decides which field of the entry holds the value; a bool is stored as
        // an int of 0 or 1. Kinds without a case have only their name checked here.
        switch (int(LW_RenderOption_GetType(n.c_str()))) {
        case LW_RENDEROPTIONTYPE_BOOL:
            EXPECT_EQ(e.type, LWBlockSinkMetadataEntry::kInt) << n;
            EXPECT_EQ(e.intValue, LW_RenderOption_GetBool(n.c_str()) ? 1 : 0) << n;
            break;
        case LW_RENDEROPTIONTYPE_INT:
            EXPECT_EQ(e.intValue, LW_RenderOption_GetInt(n.c_str())) << n;
            break;
        case LW_RENDEROPTIONTYPE_FLOAT:
            EXPECT_EQ(e.type, LWBlockSinkMetadataEntry::kFloat) << n;
            EXPECT_FLOAT_EQ(e.floatValue, LW_RenderOption_GetFloat(n.c_str())) << n;
            break;
        case LW_RENDEROPTIONTYPE_STRING:
            EXPECT_EQ(e.stringValue, LW_RenderOption_GetString(n.c_str()).str()) << n;
            break;
        default:
            break;
        }
    }
    // The AOV group starts with the number of AOVs, 2 for the frame above, and the first name
    // follows it.
    EXPECT_EQ(s->metadata[8][0].intValue, 2);
    EXPECT_EQ(s->metadata[8][1].stringValue, "Beauty");
    // Names count from zero: the first snapshot is snapshot_0 and the second, in row 0, is
    // snapshot_1.
    EXPECT_EQ(s->metadata[9][0].stringValue, "snapshot_1");
    const QColor c = s->thumbnail.pixelColor(s->thumbnail.width() / 2, s->thumbnail.height() / 2);
    // High red with low blue is the Beauty colour (1, 0, 0), which proves that the preview ignored
    // the current buffer 1. Bounds are used instead of exact values, so small differences from
    // scaling or conversion do not matter.
    EXPECT_GT(c.red(), 200);
    EXPECT_LT(c.blue(), 50);

    // Showing it: the snapshot buffers, "Take Snapshot", "Region" and the scale box off.
    Select(0);
    ASSERT_EQ(window->GetShownSnapshot(), s);
    // Source 1 means the view reads snapshotBuffers; liveBuffers stay filled beside them and serve
    // as the reference below.
    EXPECT_EQ(window->GetFramebuffer().displaySource, 1);
    EXPECT_FALSE(Ui().takeSnapshotAction->isEnabled());
    EXPECT_FALSE(Ui().regionAction->isEnabled());
    EXPECT_TRUE(Ui().loadPostFx->isEnabled());
    ASSERT_EQ(window->GetSnapshotAovs().size(), 2u);
    EXPECT_EQ(window->GetSnapshotAovs()[1].pixelType, 5);
    const RenderViewBuffer& shown = window->GetFramebuffer().snapshotBuffers[1];
    // The size is asserted first, because two empty pixel arrays would also compare equal.
    ASSERT_EQ(shown.pixels.size(), 40u * 30u);
    EXPECT_EQ(shown.pixels, window->GetFramebuffer().liveBuffers[1].pixels);
    Select(-1);
    EXPECT_EQ(window->GetShownSnapshot(), nullptr);
    EXPECT_TRUE(Ui().takeSnapshotAction->isEnabled());
}

TEST_F(SnapshotWindow, ABufferMarksAndTheSnapshotKeys)
{
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    for (int i = 0; i < 3; ++i)
        window->takeSnapshot();
    ASSERT_EQ(Ui().snapshotModel->rowCount(), 3);
    // Key 9 with three rows selects the oldest; pressing it again returns to the live render.
    QAction* nine = nullptr;
    // Each action carries its digit as data, so the action is found by that and not by its
    // position in the group.
    for (QAction* a : Ui().snapshotSelectGroup->actions())
        if (a->data().toInt() == 9)
            nine = a;
    ASSERT_NE(nine, nullptr);
    nine->trigger();
    // There is no ninth row, so the key falls back to the last one, row 2 of 0 to 2.
    EXPECT_EQ(window->GetShownSnapshot(), Ui().snapshotModel->At(2));
    nine->trigger();
    EXPECT_EQ(window->GetShownSnapshot(), nullptr);

    Select(1);
    Ui().setB->click();
    // The record's address is kept so that the checks can tell that A and B refer to this very
    // record and not to a copy.
    Snapshot* r = Ui().snapshotModel->At(1);
    ASSERT_EQ(window->GetSnapshotB(), r);
    // B's record made A: B is cleared first.
    Ui().setA->click();
    // The window's pointers and the flags on the record have to agree at each step; a record is
    // never left as both A and B here.
    EXPECT_EQ(window->GetSnapshotA(), r);
    EXPECT_EQ(window->GetSnapshotB(), nullptr);
    EXPECT_TRUE(r->isA);
    EXPECT_FALSE(r->isB);
    // The button's text follows the shown row: since that row is now A, another click would remove
    // it.
    EXPECT_EQ(Ui().setA->text(), "Remove A");
    // Making a record A loads its AOVs into a set of their own, one buffer for each of the two
    // AOVs, and switches the comparison on.
    EXPECT_EQ(window->GetFramebuffer().snapshotA.size(), 2u);
    EXPECT_TRUE(window->GetFramebuffer().compareA);
    // Set A on A's own row clears it.
    Ui().setA->click();
    EXPECT_EQ(window->GetSnapshotA(), nullptr);
    EXPECT_FALSE(r->isA);

    // Deleting the newest row: its file goes, nothing is selected.
    Select(0);
    // The path is copied now, since the record it comes from goes away with the deletion.
    const QString file = Ui().snapshotModel->At(0)->file.absoluteFilePath();
    Ui().snapshotList->setFocus();
    // A widget reports hasFocus only inside the active window, so the window is shown and
    // activated and the focus is requested again before it is asserted.
    window->show();
    QApplication::setActiveWindow(window.get());
    Ui().snapshotList->setFocus();
    QCoreApplication::processEvents();
    ASSERT_TRUE(Ui().snapshotList->hasFocus());
    window->deleteSelectedSnapshot();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(Ui().snapshotModel->rowCount(), 2);
    // No neighbouring row takes over the selection after the deletion, so the view returns to the
    // live render.
    EXPECT_FALSE(Ui().snapshotList->selectionModel()->hasSelection());
    EXPECT_EQ(window->GetShownSnapshot(), nullptr);
}

TEST_F(SnapshotWindow, TemporaryStorageVanishesWithTheWindow)
{
    // The preferences are handed out by value here: a changed copy has no effect until it is set
    // on the window.
    RenderViewPreferences prefs = window->GetSnapshotPreferences();
    prefs.saveSnapshotsAsTemp = true;
    window->SetSnapshotPreferences(prefs);
    Frame({0, 1, 0, 1}, {0, 0, 0, 1});
    window->takeSnapshot();
    // Kept as a string because the window that knows the folder is destroyed before the last
    // check.
    const QString temp = window->TempSnapshotFolder();
    EXPECT_FALSE(temp.startsWith(QDir::tempPath() + "/temp"));
    ASSERT_EQ(Files(temp).size(), 1);
    // The snapshot goes to the temporary folder instead of the usual one, not to both.
    EXPECT_TRUE(Files(m_folder.path()).isEmpty());
    // Destroying the window is what removes the files. The check holds whether the folder is
    // emptied or removed altogether.
    window.reset();
    EXPECT_TRUE(Files(temp).isEmpty());
}

TEST_F(SnapshotWindow, AFolderOfEveryKindLoadsWhatItCanNewestFirst)
{
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    window->takeSnapshot();
    RenderViewPreferences prefs = window->GetSnapshotPreferences();
    prefs.saveSnapshotsAsEXR = true;
    window->SetSnapshotPreferences(prefs);
    // The format is chosen when a snapshot is taken: the first one stays a stream file and only
    // this one becomes an EXR.
    window->takeSnapshot();
    const QFileInfoList taken = Files(m_folder.path());
    ASSERT_EQ(taken.size(), 2);
    QDir dir(m_folder.path());
    // A cut copy of the stream snapshot, a png and a foreign EXR join them.
    // Stems follow the order of taking: the stream snapshot's name sorts first.
    ASSERT_EQ(taken[0].completeSuffix(), "lwsnap2");
    ASSERT_EQ(taken[1].completeSuffix(), "exr");
    QFile stream(taken[0].absoluteFilePath());
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    const QByteArray bytes = stream.readAll();
    QFile cut(dir.filePath("0_cut.lwsnap2"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    // Dropping the last 7 bytes leaves the start of the file valid and the end incomplete, so the
    // loader can notice the damage only by reading that far.
    cut.write(bytes.left(bytes.size() - 7));
    cut.close();
    QImage png(8, 4, QImage::Format_RGB32);
    png.fill(Qt::green);
    ASSERT_TRUE(png.save(dir.filePath("0_picture.png")));
    // One array of 6 * 3 = 18 pixels is pushed twice below, which gives a file of two parts with
    // equal contents.
    std::vector<LWVector4> plain(6 * 3, LWVector4{0.5f, 0.5f, 0.5f, 1});
    LWArray<LWVector4*> parts;
    parts.push_back(plain.data());
    parts.push_back(plain.data());
    ASSERT_TRUE(LW_Utility_ImageSave_MultiPart(dir.filePath("0_foreign.exr").toUtf8().constData(), parts, 6, 3,
                                               LWArray<LWBlockSinkMetadataEntry>()));

    // The capture has to be attached before the second window exists, because that window starts
    // its scan on construction and may report the cut file at any time from then on.
    LogCapture log;
    log.Attach();
    RenderView second;
    ASSERT_TRUE(WaitScan(second));
    SnapshotModel* model = second.GetUi().snapshotModel;
    // The cut file adds nothing and says so; the rest come newest (last by name) first.
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->At(0)->file.fileName(), taken[1].fileName());
    EXPECT_EQ(model->At(1)->file.fileName(), taken[0].fileName());
    EXPECT_EQ(model->At(2)->file.fileName(), "0_picture.png");
    EXPECT_EQ(model->At(3)->file.fileName(), "0_foreign.exr");
    bool reported = false;
    for (const std::string& t : log.Texts())
        reported = reported || t.find("RenderView failed to load snapshot") != std::string::npos;
    EXPECT_TRUE(reported);

    // The EXR snapshot regrouped: 11 groups, its AOVs read from the data file when shown.
    const Snapshot* exr = model->At(0);
    ASSERT_EQ(exr->metadata.size(), 11u);
    // An EXR snapshot is a pair of files: the EXR in the list and a data file beside it that holds
    // the AOVs.
    EXPECT_TRUE(exr->aovDataFile.completeSuffix().contains("lwsnap"));
    // The foreign EXR: its parts as AOVs, a model name, no metadata.
    const Snapshot* foreign = model->At(3);
    // The five slots are the five files found, including the cut one that ends up without a row.
    // The number in a name is therefore not the row number.
    EXPECT_EQ(foreign->name, "snapshot_5"); // five slots when it was named
    EXPECT_TRUE(foreign->metadata.empty());
    second.GetUi().snapshotList->SelectRowAfterRemoval(3);
    QCoreApplication::processEvents();
    ASSERT_EQ(second.GetShownSnapshot(), foreign);
    ASSERT_EQ(second.GetSnapshotAovs().size(), 2u);
    EXPECT_EQ(second.GetSnapshotAovs()[0].name, "part_0");
    // Post effects come from a snapshot's metadata, and this file has none to load.
    EXPECT_FALSE(second.GetUi().loadPostFx->isEnabled());
    // The picture: one "Beauty", notes not supported.
    second.GetUi().snapshotList->clearSelection();
    second.GetUi().snapshotList->SelectRowAfterRemoval(2);
    QCoreApplication::processEvents();
    ASSERT_EQ(second.GetSnapshotAovs().size(), 1u);
    EXPECT_EQ(second.GetSnapshotAovs()[0].name, "Beauty");
    EXPECT_EQ(second.GetUi().notesView->toPlainText(), "Notes are not supported for this file.");
    // The buffer takes the picture's own width of 8, not the 40 of the frame that the other
    // snapshots came from.
    EXPECT_EQ(second.GetFramebuffer().snapshotBuffers[0].width, 8);
    EXPECT_FALSE(second.GetUi().loadPostFx->isEnabled());
}

TEST_F(SnapshotWindow, EditedNotesRewriteOnlyTheirStrings)
{
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    window->takeSnapshot();
    const QString path = Files(m_folder.path())[0].absoluteFilePath();
    // Opens the file anew on each call, so the second read sees what the window has written in the
    // meantime. It returns false both when the file cannot be opened and when its contents cannot
    // be read.
    auto read = [&](SnapshotStreamFile& f) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && ReadSnapshotStream(&file, true, f);
    };
    SnapshotStreamFile before;
    ASSERT_TRUE(read(before));
    Select(0);
    ASSERT_NE(window->GetShownSnapshot(), nullptr);
    // The order is that of a user: open the editor, type, finish. The file is written by the last
    // step, and it belongs to the row that is shown.
    window->on_doubleClick_openSnapshotNoteInput();
    Ui().notesEditor->setPlainText("my note");
    window->on_editingFinished_snapshotsNotes();
    SnapshotStreamFile after;
    ASSERT_TRUE(read(after));
    // Preview, names, numbers and pixels have to come through the rewrite unchanged; the strings
    // are left out here and compared entry by entry below.
    EXPECT_EQ(after.preview, before.preview);
    EXPECT_EQ(after.values.names, before.values.names);
    EXPECT_EQ(after.values.ints, before.values.ints);
    EXPECT_EQ(after.values.floats, before.values.floats);
    ASSERT_EQ(after.aovs.records.size(), before.aovs.records.size());
    for (size_t i = 0; i < after.aovs.records.size(); ++i)
        EXPECT_EQ(after.aovs.records[i].pixels, before.aovs.records[i].pixels);
    // In the file, names and values are kept in separate lists by type. Rebuilding the entries
    // joins them again, so a changed string can be traced to the name it belongs to.
    const auto entries = RebuildSnapshotEntries(after.values);
    int differ = 0;
    const auto old = RebuildSnapshotEntries(before.values);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].stringValue != old[i].stringValue) {
            ++differ;
            EXPECT_EQ(entries[i].name, "customNotes");
            EXPECT_EQ(entries[i].stringValue, "my note");
        }
    // Exactly one entry may differ. Zero would mean that the note was not saved, more than one
    // that other strings were damaged.
    EXPECT_EQ(differ, 1);

    // Live notes touch no file.
    Select(-1);
    // Both time and bytes are compared: a rewrite with identical contents would leave the bytes
    // equal and show only in the time.
    const qint64 modified = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    const QByteArray bytes = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    window->on_doubleClick_openSnapshotNoteInput();
    Ui().notesEditor->setPlainText("live note");
    window->on_editingFinished_snapshotsNotes();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
    EXPECT_EQ(QFileInfo(path).lastModified().toMSecsSinceEpoch(), modified);
}

namespace {

// Records what the window tells its host. The options are read during the call itself, so the
// pointer is not kept beyond it. The name has to be set before the load; without it, value stays
// at -1, which sets "not asked" apart from a stored false (0) or true (1).
class DialogHost : public RenderViewHost {
public:
    void ModalDialogOpened() override { ++opened; }
    void ModalDialogClosed() override { ++closed; }
    void LoadRenderOptions(const LWRenderOptions* options) override
    {
        loaded = options != nullptr;
        if (options && !name.empty())
            value = options->GetBool(name.c_str()) ? 1 : 0;
    }
    int opened = 0;
    int closed = 0;
    bool loaded = false;
    std::string name;
    int value = -1;
};

} // namespace

TEST_F(SnapshotWindow, SubDialogsOpenOnceAndHandTheStayOnTopFlagBack)
{
    // The host lives on the test's stack and is gone before TearDown destroys the window, so the
    // window has to let go of it at the end of the test.
    DialogHost host;
    window->SetHost(&host);
    // Run with the flag on and off, because a dialog that simply switched it on or off when
    // closing would pass one of the two cases.
    for (const bool onTop : {true, false}) {
        SCOPED_TRACE(onTop);
        window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        window->snapshotIOConfigurationDialog();
        SnapshotFileIODialog* first = window->GetSnapshotIODialog();
        ASSERT_NE(first, nullptr);
        window->snapshotIOConfigurationDialog();
        EXPECT_EQ(window->GetSnapshotIODialog(), first);
        EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
        // Cancel keeps the settings but hands the flag back and tells the host.
        const QString folder = window->snapshotDir();
        // Both settings are changed in the dialog before it is cancelled, so the checks below
        // would notice if either of them leaked into the window.
        first->CleanUpBox()->setChecked(!window->GetSnapshotPreferences().saveSnapshotsAsTemp);
        first->SetPath("/elsewhere");
        first->reject();
        // The window forgets the dialog only after the events that follow its closing have run.
        QCoreApplication::processEvents();
        EXPECT_EQ(window->GetSnapshotIODialog(), nullptr);
        EXPECT_EQ(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), onTop);
        EXPECT_EQ(window->snapshotDir(), folder);
        EXPECT_FALSE(window->GetSnapshotPreferences().saveSnapshotsAsTemp);
    }
    // Two passes with two requests each, yet two openings: the repeated request reuses the open
    // dialog and does not tell the host again.
    EXPECT_EQ(host.opened, 2);
    EXPECT_EQ(host.closed, 2);

    // The region dialog: Ok applies the control points' switch.
    window->regionRenderConfigurationDialog();
    RegionConfigDialog* region = window->GetRegionDialog();
    ASSERT_NE(region, nullptr);
    region->PivotsBox()->setChecked(false);
    region->accept();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->GetRegionPivotsShown());
    // The region dialog reports to the host as well, which makes this the third closing.
    EXPECT_EQ(host.closed, 3);
    window->SetHost(nullptr);
}

TEST_F(SnapshotWindow, RenderSettingsOfASnapshotSkipUnknownOptions)
{
    DialogHost host;
    window->SetHost(&host);
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    window->takeSnapshot();
    // An int option of the core, changed in the stored group, and one the core does not know.
    std::string boolOption;
    for (unsigned i = 0; i < LW_RenderOption_GetNumAvailableOptions() && boolOption.empty(); ++i) {
        const std::string n = LW_RenderOption_GetOptionName(i).str();
        if (LW_RenderOption_GetType(n.c_str()) == LW_RENDEROPTIONTYPE_BOOL)
            boolOption = n;
    }
    ASSERT_FALSE(boolOption.empty());
    // The stored value is the opposite of the core's current one; if the two were equal, a host
    // that got the live options would pass too.
    const bool stored = !LW_RenderOption_GetBool(boolOption.c_str());
    Snapshot* s = Ui().snapshotModel->At(0);
    // The unknown option comes first, so skipping it must not stop the one after it. True is
    // stored as 7 to show that any nonzero int reads as true: with the core at false, 7 is stored
    // and the host sees 1; with the core at true, 0 is stored and the host sees 0.
    s->metadata[0] = {LWBlockSinkMetadataEntry::Int("no such option", 5),
                      LWBlockSinkMetadataEntry::Int(boolOption, stored ? 7 : 0)};
    Select(0);
    host.name = boolOption;
    window->on_loadRenderSettings();
    EXPECT_TRUE(host.loaded);
    EXPECT_EQ(host.value, stored ? 1 : 0);
    window->SetHost(nullptr);
}

TEST_F(SnapshotWindow, LoadedRenderOptionsFollowTheCoresList)
{
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    window->takeSnapshot();
    const QString path = Files(m_folder.path())[0].absoluteFilePath();
    // The file's first option renamed: one the core dropped, and one the file lacks.
    SnapshotStreamFile f;
    {
        // The block closes the file before it is opened again for writing below.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(ReadSnapshotStream(&file, true, f));
    }
    const QString first = f.values.names[0];
    // Only the name changes, while its value and all later entries keep their places. The file now
    // has one name that the core does not know and lacks one that it does.
    f.values.names[0] = "option the core dropped";
    {
        QFile file(path);
        // WriteOnly truncates the file, so nothing of the old contents is left behind the new
        // stream.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QDataStream stream(&file);
        WriteSnapshotStream(stream, f);
    }
    window->LoadSnapshotFile(QFileInfo(path), -1);
    // The same path is loaded a second time and gets a row of its own, next to the one from taking
    // it.
    ASSERT_EQ(Ui().snapshotModel->rowCount(), 2);
    // Loaded by hand: the new row is selected and shown.
    const Snapshot* loaded = Ui().snapshotModel->At(0);
    EXPECT_EQ(window->GetShownSnapshot(), loaded);
    ASSERT_EQ(loaded->metadata.size(), 11u);
    const auto& options = loaded->metadata[0];
    // The group is built from the core's list and not from the file's, so its length is the core's
    // count even though one option found no match.
    ASSERT_EQ(options.size(), size_t(LW_RenderOption_GetNumAvailableOptions()));
    // The option that the file lacks keeps its slot as an empty entry of type -1. That leaves the
    // later options at their core index, as the check of entry 1 shows.
    EXPECT_EQ(options[0].type, -1);
    EXPECT_TRUE(options[0].name.empty());
    for (const auto& e : options)
        EXPECT_NE(e.name, "option the core dropped");
    EXPECT_EQ(options[1].name, f.values.names[1].toStdString());
    EXPECT_NE(first, f.values.names[0]);
}

TEST_F(SnapshotWindow, CompareWithoutAOrBIsAgainstTheLiveSettings)
{
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    window->takeSnapshot();
    Select(0);
    ASSERT_NE(window->GetShownSnapshot(), nullptr);
    // A changed exposure: the one row between the snapshot and the live settings.
    RenderViewSettingsPanel& p = const_cast<RenderViewSettingsPanel&>(Ui().settings);
    p.exposure->SetValue(p.exposure->Value() + 1.0f, false);
    window->compareSnapshotSettings();
    SnapshotCompareDialog* dialog = window->GetCompareDialog();
    ASSERT_NE(dialog, nullptr);
    // Opened once.
    window->compareSnapshotSettings();
    EXPECT_EQ(window->GetCompareDialog(), dialog);
    QTableWidget* t = dialog->Table();
    EXPECT_EQ(t->horizontalHeaderItem(2)->text(), "Live");
    // The table lists only settings that differ, so one changed control gives one row.
    ASSERT_EQ(t->rowCount(), 1);
    EXPECT_NE(t->item(0, 1)->text(), t->item(0, 2)->text());
    dialog->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->GetCompareDialog(), nullptr);
}

TEST_F(SnapshotWindow, CompareWithAForeignExrSaysItHasNoMetadata)
{
    Frame({1, 0, 0, 1}, {0, 0, 1, 1});
    window->takeSnapshot();
    std::vector<LWVector4> plain(6 * 3, LWVector4{0.5f, 0.5f, 0.5f, 1});
    LWArray<LWVector4*> parts;
    parts.push_back(plain.data());
    const QString foreignPath = QDir(m_folder.path()).filePath("0_foreign.exr");
    ASSERT_TRUE(LW_Utility_ImageSave_MultiPart(foreignPath.toUtf8().constData(), parts, 6, 3,
                                               LWArray<LWBlockSinkMetadataEntry>()));
    // Loaded by hand it is row 0 and shown: made A, then the taken snapshot shown beside it.
    window->LoadSnapshotFile(QFileInfo(foreignPath), -1);
    ASSERT_EQ(Ui().snapshotModel->rowCount(), 2);
    const Snapshot* foreign = Ui().snapshotModel->At(0);
    ASSERT_EQ(window->GetShownSnapshot(), foreign);
    ASSERT_TRUE(foreign->metadata.empty());
    QTest::mouseClick(Ui().setA, Qt::LeftButton);
    ASSERT_EQ(window->GetSnapshotA(), foreign);
    Select(1);
    ASSERT_EQ(window->GetShownSnapshot(), Ui().snapshotModel->At(1));

    // The box is modal: answered with Ok once it is up.
    QString said;
    QMessageBox::StandardButtons buttons;
    // The message box blocks compareSnapshotSettings until it is answered, so the answer has to
    // come from a timer that fires inside the box's own event loop. Ticks before the box is up
    // find no modal message box and do nothing.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before the click so that no further tick can touch the box while it closes.
        answer.stop();
        said = box->informativeText();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    window->compareSnapshotSettings();
    // Stops the timer also when no box appeared; the empty text then fails the check below instead
    // of the test hanging.
    answer.stop();
    EXPECT_EQ(said, "Unable to compare snapshots, Snapshot A does not have metadata.");
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(window->GetCompareDialog(), nullptr);
}

TEST_F(SnapshotWindow, RenderOptionEntriesByTheCoresKind)
{
    // One option of each kind the core has, by the list's entry types; a kind without a getter
    // (here 9) keeps an empty entry.
    std::map<int, LWString> byKind;
    for (unsigned i = 0; i < LW_RenderOption_GetNumAvailableOptions(); ++i) {
        const LWString name = LW_RenderOption_GetOptionName(i);
        // emplace keeps the first option of each kind and ignores later ones.
        byKind.emplace(int(LW_RenderOption_GetType(name.c_str())), name);
    }
    const struct {
        int kind;
        int32_t type;
    } cases[] = {
        {LW_RENDEROPTIONTYPE_BOOL, LWBlockSinkMetadataEntry::kInt},
        {LW_RENDEROPTIONTYPE_UINT, LWBlockSinkMetadataEntry::kInt},
        {LW_RENDEROPTIONTYPE_INT, LWBlockSinkMetadataEntry::kInt},
        {LW_RENDEROPTIONTYPE_FLOAT, LWBlockSinkMetadataEntry::kFloat},
        {LW_RENDEROPTIONTYPE_VECTOR3, LWBlockSinkMetadataEntry::kFloat3},
        {LW_RENDEROPTIONTYPE_STRING, LWBlockSinkMetadataEntry::kString},
    };
    for (const auto& c : cases) {
        // Checked before the lookups below, because operator[] on a missing kind would quietly
        // insert an empty name and test that.
        ASSERT_TRUE(byKind.count(c.kind)) << "the catalogue has no option of kind " << c.kind;
        const LWBlockSinkMetadataEntry e = RenderView::RenderOptionEntry(byKind[c.kind], c.kind);
        EXPECT_EQ(e.type, c.type) << c.kind;
        EXPECT_EQ(e.name, byKind[c.kind].str()) << c.kind;
    }
    // The name is a real option, so only the unknown kind can be the reason for the empty entry.
    const LWString& anyName = byKind.begin()->second;
    const LWBlockSinkMetadataEntry none = RenderView::RenderOptionEntry(anyName, 9);
    EXPECT_EQ(none.type, -1);
    EXPECT_TRUE(none.name.empty());
    // The list reads the same values: a float option's entry holds the core's value.
    const LWString& f = byKind[LW_RENDEROPTIONTYPE_FLOAT];
    // Exact equality is right here: the float is stored as it was read, without any conversion.
    EXPECT_EQ(RenderView::RenderOptionEntry(f, LW_RENDEROPTIONTYPE_FLOAT).floatValue,
              LW_RenderOption_GetFloat(f.c_str()));
}

TEST_F(SnapshotWindow, AFileCutAfterListingShowsOnlyItsWholeRecords)
{
    // The pixels are read into storage that is not cleared first: a record cut short must not
    // be shown at all, or its unread part would show whatever the memory held.
    Frame({1, 0, 0, 1}, {0.25f, 0, 1, 1});
    window->takeSnapshot();
    const QFileInfoList files = Files(m_folder.path());
    ASSERT_EQ(files.size(), 1);
    QFile file(files[0].absoluteFilePath());
    // The row was listed while the file was whole, so it stays in the list; the pixels are read
    // only on selection, after the cut. The 7 missing bytes belong to the last record, Depth,
    // while Beauty before it is complete.
    ASSERT_TRUE(file.resize(file.size() - 7));
    Select(0);
    ASSERT_NE(window->GetShownSnapshot(), nullptr);
    const RenderViewBuffer& beauty = window->GetFramebuffer().snapshotBuffers[0];
    const RenderViewBuffer& depth = window->GetFramebuffer().snapshotBuffers[1];
    // The whole record is shown as usual, so damage at the end of the file does not cost the AOVs
    // before it.
    EXPECT_EQ(beauty.pixels, window->GetFramebuffer().liveBuffers[0].pixels);
    EXPECT_FALSE(depth.IsShowable());
    EXPECT_TRUE(depth.pixels.empty());
}

// A "Z" depth AOV holds distances far past 1: a snapshot of it, as taken and as reloaded from
// either kind of file, shows the same greys over its range of hits as the live view, not white.
TEST_F(SnapshotWindow, ASnapshotOfDistancesShowsTheLiveGreys)
{
    const int32_t w = 40, h = 16;
    RenderViewAOV z = Aov("Z", 5);
    // The distances flag marks the AOV as one to be shown over its own range of values, and it has
    // to survive saving and loading for the greys to match.
    z.distances = true;
    window->BeginFrame({Aov("Beauty", 1), z}, w, h, 16, true, false, 1.0f);
    std::vector<LWVector4> beauty(size_t(w * h), LWVector4{1, 0, 0, 1});
    std::vector<float> d(size_t(w * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            d[size_t(y * w + x)] = 100.0f + 10.0f * float(x);
    window->WriteBlockToBuffer(0, 0, 0, w, h, w, 1, &beauty[0].x);
    window->WriteBlockToBuffer(1, 0, 0, w, h, w, 5, d.data());
    // Waits up to 5 seconds for the pending redraw, then returns the red channel of the middle
    // line; one line is enough since all are alike. EXPECT is used because ASSERT cannot return
    // from a lambda that has a result.
    auto greys = [](RenderView& view) {
        QCoreApplication::processEvents();
        NewLWFrameBuffer* fb = view.GetUi().view;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !fb->IsUpdatePending(); }, 5000));
        std::vector<int> row;
        for (int x = 0; x < fb->GetImage().width(); ++x)
            row.push_back(qRed(fb->GetImage().pixel(x, fb->GetImage().height() / 2)));
        return row;
    };
    window->setCurrentBuffer(1);
    const std::vector<int> live = greys(*window);
    ASSERT_EQ(live.size(), size_t(w));
    // Black at one end and white at the other prove that the reference is a real ramp; an
    // all-white line would otherwise match an equally wrong snapshot.
    ASSERT_EQ(live.front(), 0);
    ASSERT_EQ(live.back(), 255);

    window->takeSnapshot();
    RenderViewPreferences prefs = window->GetSnapshotPreferences();
    prefs.saveSnapshotsAsEXR = true;
    window->SetSnapshotPreferences(prefs);
    window->takeSnapshot();
    ASSERT_EQ(Ui().snapshotModel->rowCount(), 2);
    // Row 0 is the EXR snapshot and row 1 the stream one, so both formats are covered.
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        Select(row);
        window->setCurrentBuffer(1);
        EXPECT_EQ(greys(*window), live) << "as taken";
    }

    // The second window has no live frame, so its greys can come only from what the files hold,
    // including the flag.
    RenderView second;
    ASSERT_TRUE(WaitScan(second));
    ASSERT_EQ(second.GetUi().snapshotModel->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(second.GetUi().snapshotModel->At(row)->file.fileName().toStdString());
        second.GetUi().snapshotList->clearSelection();
        second.GetUi().snapshotList->SelectRowAfterRemoval(row);
        QCoreApplication::processEvents();
        ASSERT_EQ(second.GetSnapshotAovs().size(), 2u);
        EXPECT_TRUE(second.GetSnapshotAovs()[1].distances);
        // The flag belongs to the single AOV: it must not spread to Beauty when the file is read
        // back.
        EXPECT_FALSE(second.GetSnapshotAovs()[0].distances);
        second.setCurrentBuffer(1);
        EXPECT_EQ(greys(second), live) << "reloaded";
    }
}
