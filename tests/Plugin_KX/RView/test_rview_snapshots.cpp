// Snapshots of the RenderView in the host: the cube rendered red and blue and snapshotted with
// "=", shown again with "2", compared as A and B across the wipe line, compared by settings,
// stored as an EXR, and read back by a new window on the same folder (grabs written to
// $LW_SCREENSHOT_DIR when set).
#include "RViewFixture.h"

#include "RView/RView.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/SnapshotDialogs.h"
#include "RenderView/SnapshotList.h"

#include <kx/elements.h>
#include <kx/material.h>
#include <kxhost/document.h>
#include <lw/lwimagefile.h>
#include <lw/lwtest.h>

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class RenderViewSnapshots : public RViewFixture {
protected:
    void SetUp() override
    {
        RViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_folder.isValid());
        const char* old = std::getenv("LORVANE_SNAPSHOT_DIR");
        m_hadFolder = old != nullptr;
        if (old)
            m_oldFolder = old;
        setenv("LORVANE_SNAPSHOT_DIR", m_folder.path().toUtf8().constData(), 1);
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(
            (std::filesystem::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/cube.kxd").string(), error))
            << error;
        ASSERT_TRUE(host().CallCommand(RVIEW_CMD_OPEN, 0));
        window = g_renderViewWindow;
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
        ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, 1000, 700));
        ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
        QCoreApplication::processEvents();
        view = window->GetUi().view;
    }
    void TearDown() override
    {
        EndRenderViewRender();
        RViewFixture::TearDown();
        if (m_hadFolder)
            setenv("LORVANE_SNAPSHOT_DIR", m_oldFolder.c_str(), 1);
        else
            unsetenv("LORVANE_SNAPSHOT_DIR");
    }

    QImage Grab(QWidget* widget, const char* name)
    {
        QCoreApplication::processEvents();
        const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
            std::filesystem::create_directories(dir);
            image.save(QString::fromStdString((std::filesystem::path(dir) / name).string()));
        }
        return image;
    }
    void Render()
    {
        ASSERT_TRUE(host().CallCommand(RVIEW_CMD_RENDER, 0));
        ASSERT_TRUE(RunLoopUntil([] { return !IsRenderViewRenderRunning(); }, 120000)) << host().ConsoleText();
        QCoreApplication::sendPostedEvents();
        WaitForView();
    }
    void WaitForView()
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(RunLoopUntil([this] { return !view->IsUpdatePending(); }, 10000));
        QCoreApplication::processEvents();
    }
    QFileInfoList SnapshotFiles() const
    {
        return QDir(m_folder.path()).entryInfoList({"*.lwsnap2", "*.exr"}, QDir::Files, QDir::Name);
    }
    QPoint ImagePoint(int dx) const
    {
        const Framebuffer& frame = window->GetFramebuffer();
        const QPoint pixel(frame.renderWidth / 2 + dx, frame.renderHeight / 2);
        return view->viewport()->mapTo(window, view->MapFromImagePixel(pixel));
    }
    void ClickRow(int row)
    {
        SnapshotListView* list = window->GetUi().snapshotList;
        const QRect cell = list->visualRect(list->model()->index(row, 0));
        ASSERT_TRUE(cell.isValid()) << row;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCoreApplication::processEvents();
    }
    static bool Near(const QColor& a, const QColor& b, int tolerance)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
    static bool Reddish(const QColor& c) { return c.red() > c.blue() + 40 && c.red() > c.green() + 40; }
    static bool Bluish(const QColor& c) { return c.blue() > c.red() + 40 && c.blue() > c.green() + 20; }
    static std::string Name(const QColor& c) { return c.name().toStdString(); }

    QTemporaryDir m_folder;
    bool m_hadFolder = false;
    std::string m_oldFolder;
    RenderView* window = nullptr;
    NewLWFrameBuffer* view = nullptr;
};

} // namespace

TEST_F(RenderViewSnapshots, TakeShowCompareReload)
{
    const RenderViewUi& rv = window->GetUi();
    // The delegate's cell is 96 pixels square; the strip is no taller than its minimum of 125.
    EXPECT_EQ(rv.snapshotList->minimumSizeHint(), QSize(96, 96 + 2 * rv.snapshotList->frameWidth()));

    Render();
    const QImage redShot = Grab(window, "snapshots_red.png");
    const QColor red = redShot.pixelColor(ImagePoint(0));
    ASSERT_TRUE(Reddish(red)) << Name(red);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Equal);
    QCoreApplication::processEvents();
    ASSERT_EQ(SnapshotFiles().size(), 1);
    EXPECT_EQ(SnapshotFiles()[0].completeSuffix(), "lwsnap2");
    ASSERT_EQ(rv.snapshotModel->rowCount(), 1);
    EXPECT_GE(rv.snapshotList->sizeHint().height(), 96);
    EXPECT_LE(rv.snapshotList->height(), 130);
    // The new row is not selected: the live render stays.
    EXPECT_FALSE(rv.snapshotList->selectionModel()->hasSelection());
    EXPECT_EQ(window->GetShownSnapshot(), nullptr);

    HostMaterial* material = host().ActiveDocument().GetFirstMaterial();
    ASSERT_NE(material, nullptr);
    ASSERT_TRUE(material->SetParameter(DescriptionId(2100), HostVariant(Vector(0.1, 0.2, 0.8)), 0));
    Render();
    const QImage blueShot = Grab(window, "snapshots_blue.png");
    const QColor blue = blueShot.pixelColor(ImagePoint(0));
    ASSERT_TRUE(Bluish(blue)) << Name(blue);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Equal);
    QCoreApplication::processEvents();
    ASSERT_EQ(SnapshotFiles().size(), 2);
    ASSERT_EQ(rv.snapshotModel->rowCount(), 2);
    EXPECT_EQ(rv.snapshotModel->At(0)->name, "snapshot_1");
    EXPECT_EQ(rv.snapshotModel->At(1)->name, "snapshot_0");

    // "2": the second row, the first snapshot, shows the red render again.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_2);
    WaitForView();
    ASSERT_EQ(window->GetShownSnapshot(), rv.snapshotModel->At(1));
    const QColor shown = Grab(window, "snapshots_key2.png").pixelColor(ImagePoint(0));
    EXPECT_TRUE(Near(shown, red, 2)) << Name(shown) << " vs " << Name(red);
    EXPECT_FALSE(rv.takeSnapshotAction->isEnabled());
    EXPECT_EQ(rv.snapshotCaption->text(), "snapshot_0");

    // A on row 1, B on row 0: red on one side of the wipe line, blue on the other.
    ClickRow(1);
    if (window->GetShownSnapshot() != rv.snapshotModel->At(1))
        ClickRow(1);
    ASSERT_EQ(window->GetShownSnapshot(), rv.snapshotModel->At(1));
    QTest::mouseClick(rv.setA, Qt::LeftButton);
    ClickRow(0);
    ASSERT_EQ(window->GetShownSnapshot(), rv.snapshotModel->At(0));
    QTest::mouseClick(rv.setB, Qt::LeftButton);
    ASSERT_EQ(window->GetSnapshotA(), rv.snapshotModel->At(1));
    ASSERT_EQ(window->GetSnapshotB(), rv.snapshotModel->At(0));
    EXPECT_TRUE(rv.snapshotModel->At(1)->isA);
    EXPECT_TRUE(rv.snapshotModel->At(0)->isB);
    EXPECT_EQ(rv.setB->text(), "Remove B");
    WaitForView();
    // The panel's buttons each show their whole text inside their one-pixel frames.
    for (const QPushButton* b : {rv.setA, rv.setB, rv.loadPostFx})
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 2) << b->text().toStdString();
    const QImage compared = Grab(window, "snapshots_ab.png");
    // The view compares A's buffer (left of the line through the image centre) with B's: the
    // soft edge is narrow, so the face is A's red on one side and B's blue on the other, the
    // same a dozen pixels from the line as further out. Each side is in the colours its snapshot
    // showed alone, through the same display transform.
    ASSERT_TRUE(view->IsCompareOn());
    EXPECT_EQ(view->GetCurrentBuffer(), window->GetFramebuffer().snapshotA.Find(0));
    EXPECT_EQ(view->GetRightBuffer(), window->GetFramebuffer().snapshotB.Find(0));
    const QColor left = compared.pixelColor(ImagePoint(-50)), nearLeft = compared.pixelColor(ImagePoint(-12));
    const QColor right = compared.pixelColor(ImagePoint(50)), nearRight = compared.pixelColor(ImagePoint(12));
    EXPECT_TRUE(Reddish(left)) << Name(left);
    EXPECT_TRUE(Bluish(right)) << Name(right);
    const QColor liveLeft = redShot.pixelColor(ImagePoint(-50)), liveRight = blueShot.pixelColor(ImagePoint(50));
    EXPECT_TRUE(Near(left, liveLeft, 2)) << Name(left) << " vs " << Name(liveLeft);
    EXPECT_TRUE(Near(right, liveRight, 2)) << Name(right) << " vs " << Name(liveRight);
    EXPECT_TRUE(Near(nearLeft, left, 2)) << Name(nearLeft) << " vs " << Name(left);
    EXPECT_TRUE(Near(nearRight, right, 2)) << Name(nearRight) << " vs " << Name(right);
    EXPECT_FALSE(rv.takeSnapshotAction->isEnabled());

    // The two snapshots share every setting: an empty table with its three headers.
    window->compareSnapshotSettings();
    SnapshotCompareDialog* compare = window->GetCompareDialog();
    ASSERT_NE(compare, nullptr);
    QTableWidget* table = compare->Table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(table->isColumnHidden(3));
    QStringList headers;
    for (int c = 0; c < 3; ++c)
        headers << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Settings", "snapshot_1", "snapshot_0"}));
    Grab(compare, "snapshots_compare.png");
    compare->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->GetCompareDialog(), nullptr);

    // Back to the live render with A and B removed, then "Save snapshots as EXR" from the
    // storage dialog: the third snapshot is an EXR with a part per AOV and a preview part.
    QTest::mouseClick(rv.setB, Qt::LeftButton);
    ClickRow(1);
    QTest::mouseClick(rv.setA, Qt::LeftButton);
    EXPECT_EQ(window->GetSnapshotA(), nullptr);
    EXPECT_EQ(window->GetSnapshotB(), nullptr);
    // "Show Current Buffer" (data 0) returns to the live render.
    for (QAction* a : rv.snapshotSelectGroup->actions())
        if (a->data().toInt() == 0)
            a->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(window->GetShownSnapshot(), nullptr);
    EXPECT_TRUE(rv.takeSnapshotAction->isEnabled());
    window->snapshotIOConfigurationDialog();
    SnapshotFileIODialog* storage = window->GetSnapshotIODialog();
    ASSERT_NE(storage, nullptr);
    storage->AsExrBox()->setChecked(true);
    Grab(storage, "snapshots_storage.png");
    QTest::mouseClick(storage->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(window->GetSnapshotIODialog(), nullptr);
    ASSERT_TRUE(window->GetSnapshotPreferences().saveSnapshotsAsEXR);
    // The closed dialog took the activation with it.
    QApplication::setActiveWindow(window->window());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Equal);
    QCoreApplication::processEvents();
    const QFileInfoList files = SnapshotFiles();
    ASSERT_EQ(files.size(), 3) << host().ConsoleText();
    const QFileInfo exr = files.last();
    ASSERT_EQ(exr.completeSuffix(), "exr");
    const size_t aovs = window->GetFramebuffer().aovs.size();
    int32_t w = 0, h = 0;
    LWArray<LWVector4*> parts;
    LWArray<LWBlockSinkMetadataEntry> entries;
    LWArray<LWString> partNames;
    LWArray<int32_t> partInts;
    ASSERT_TRUE(LW_Utility_ImageLoad_MultiPart(exr.absoluteFilePath().toUtf8().constData(), w, h, parts, entries,
                                               partNames, partInts));
    ASSERT_EQ(parts.size(), aovs + 1);
    for (size_t i = 0; i < parts.size(); ++i)
        LW_Utility_ImageDelete(parts[i]);
    for (size_t i = 0; i < aovs; ++i)
        EXPECT_EQ(partNames[i].str(), window->GetFramebuffer().aovs[i].name);
    EXPECT_EQ(partNames[aovs].str(), "preview");
    for (const QString& tool : {QString("exrheader"), QString("oiiotool")}) {
        const QString program = QStandardPaths::findExecutable(tool);
        if (program.isEmpty())
            continue;
        QProcess info;
        info.start(program, tool == "exrheader" ? QStringList{exr.absoluteFilePath()}
                                                : QStringList{"--info", "-v", "-a", exr.absoluteFilePath()});
        ASSERT_TRUE(info.waitForFinished(30000));
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        EXPECT_TRUE(text.contains("preview")) << tool.toStdString() << ": " << text.toStdString();
        if (tool == "oiiotool") {
            EXPECT_TRUE(text.contains(QString("%1 subimages").arg(aovs + 1))) << text.toStdString();
        }
        EXPECT_TRUE(text.contains("Beauty")) << tool.toStdString() << ": " << text.toStdString();
    }

    // A new window on the same folder: three rows, newest first, the newest blue.
    auto owned = std::make_unique<RenderView>(nullptr);
    RenderView& second = *owned;
    ASSERT_TRUE(RunLoopUntil([&] { return !second.GetUi().snapshotList->IsLoading(); }, 60000));
    QCoreApplication::processEvents();
    SnapshotModel* model = second.GetUi().snapshotModel;
    ASSERT_EQ(model->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        ASSERT_NE(model->At(row), nullptr) << row;
        EXPECT_EQ(model->At(row)->file.fileName(), files[2 - row].fileName()) << row;
    }
    const QImage thumb = model->At(0)->thumbnail;
    ASSERT_FALSE(thumb.isNull());
    const QColor centre = thumb.pixelColor(thumb.width() / 2, thumb.height() / 2);
    EXPECT_TRUE(Bluish(centre)) << Name(centre);
    const QColor older = model->At(2)->thumbnail.pixelColor(thumb.width() / 2, thumb.height() / 2);
    EXPECT_TRUE(Reddish(older)) << Name(older);
    EXPECT_EQ(model->At(0)->metadata.size(), 11u);
    // Grabbed unshown: a shown top-level window would give the offscreen platform a window of
    // its own to keep.
    second.resize(1000, 700);
    second.showSnapshotPanel(true);
    Grab(&second, "snapshots_reloaded.png");
    // Gone before the fixture ends, with whatever it left for deferred deletion.
    owned.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
