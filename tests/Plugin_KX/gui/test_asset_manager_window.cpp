// The Asset Manager in a real Qt window driven by Qt Test on a copy of the assets example: the
// missing files selected, found in a folder tree with a link loop, one path edited in place; the
// document saved and read again, both steps undone, and no other file written.
#include "asset/AssetManagerFixture.h"

#include "base/LWFile.h"

#include <kxhost/dialogwindow.h>
#include <kxhost/kxd.h>

#include "QtTestApp.h"

#include <QApplication>
#include <QtTest/QTest>

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

std::string StoredPath(HostDocument& doc, Int32 id)
{
    for (HostObject* o = doc.GetFirstObject(); o; o = o->GetNext())
        if (o->GetName().ToUtf8() == "Textured")
            return GetLWFileParameter(o, DescriptionId(id)).path.ToUtf8();
    return std::string();
}

std::string BitmapPath(HostDocument& doc, const char* material)
{
    for (HostElement* m = doc.GetFirstMaterial(); m; m = m->GetNext())
        if (m->GetName().ToUtf8() == material)
            if (HostShader* s = m->ToMaterial()->GetFirstShader()) {
                HostVariant v;
                if (s->GetParameter(DescriptionId(1000), v, 0))
                    return v.GetPath().GetString().ToUtf8();
            }
    return std::string();
}

class AssetManager : public AssetManagerFixture {};

TEST_F(AssetManager, RelinkDrivenByQTest)
{
    TestApp();
    AssetEditor& w = Open();
    kxhost::DialogWindow window(Ref());
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    // The files to find, in a folder of the document's with a link back up its own tree.
    const fs::path found = m_scene / "found";
    fs::create_directories(found / "a" / "b");
    fs::create_directories(found / "c" / "d" / "e");
    std::ofstream(found / "a" / "b" / "wood_missing.png") << "wood";
    std::ofstream(found / "c" / "d" / "e" / "metal_missing.png") << "metal";
    fs::create_directory_symlink(found, found / "a" / "b" / "loop");
    const auto before = Snapshot(m_scene);

    ASSERT_TRUE(host().CallCommand(ID_ASSET_SELECTMISSING, 0));
    window.Refresh();
    EXPECT_EQ(Status(), "Files:6 Missing:2 Selected:2");
    kxhost::QueueFileAnswer(found.string());
    ASSERT_TRUE(host().CallCommand(ID_ASSET_RELINKFOLDER, 0));
    EXPECT_EQ(Status(), "Files:6 Missing:0 Selected:2");
    const std::string wood = (found / "a" / "b" / "wood_missing.png").string();
    EXPECT_EQ(StoredPath(Doc(), 1003), wood);
    EXPECT_EQ(BitmapPath(Doc(), "Metal"), (found / "c" / "d" / "e" / "metal_missing.png").string());
    Process();
    window.Refresh();

    // The wood row's path edited in its cell: a double click, the old text erased, the new typed.
    const QRect r = window.GadgetRect(Ref(), ASSETM_TREE);
    const auto rows = kxhost::TreeRowRects(Tree());
    size_t woodRow = rows.size();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].row.texts.size() > 1 && rows[i].row.texts[1] == "wood_missing.png")
            woodRow = i;
    ASSERT_LT(woodRow, rows.size());
    Int32 x = 0;
    for (const kxhost::TreeColumnRect& c : kxhost::TreeColumnRects(Tree(), r.width()))
        if (c.column == ASSETCOL_PATH)
            x = c.x + c.width / 2;
    const QPoint cell(r.x() + x, r.y() + rows[woodRow].y + rows[woodRow].height / 2);
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, cell);
    ASSERT_TRUE(kxhost::TreeTextEditor(Tree()).open) << "the double click opened the cell's editor";
    EXPECT_EQ(kxhost::TreeTextEditor(Tree()).text, wood);
    for (size_t i = wood.size(); i > 0; --i)
        QTest::keyClick(&window, Qt::Key_Backspace);
    QTest::keyClicks(&window, "found/a/b/wood_missing.png");
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(kxhost::TreeTextEditor(Tree()).open);
    Process();
    window.Refresh();
    EXPECT_EQ(StoredPath(Doc(), 1003), "found/a/b/wood_missing.png");
    EXPECT_EQ(w.missingCount, 0);

    // Saved and read again, the document holds the new paths.
    std::string error;
    ASSERT_TRUE(kxhost::SaveDocumentFile(Doc(), (m_scene / "assets.kxd").string(), error)) << error;
    auto reread = kxhost::LoadDocumentFile((m_scene / "assets.kxd").string(), error);
    ASSERT_TRUE(reread) << error;
    EXPECT_EQ(StoredPath(*reread, 1003), "found/a/b/wood_missing.png");
    EXPECT_EQ(BitmapPath(*reread, "Metal"), (found / "c" / "d" / "e" / "metal_missing.png").string());

    // Two undos: the edit, then the folder search.
    ASSERT_TRUE(Doc().Undo());
    EXPECT_EQ(StoredPath(Doc(), 1003), wood);
    ASSERT_TRUE(Doc().Undo());
    EXPECT_EQ(StoredPath(Doc(), 1003), "tex/wood_missing.png");
    EXPECT_EQ(BitmapPath(Doc(), "Metal"), "tex/metal_missing.png");
    Process();
    window.Refresh();
    EXPECT_EQ(w.missingCount, 2);

    // Nothing but the saved document changed under its folder.
    auto after = Snapshot(m_scene);
    after.erase("assets.kxd");
    auto expected = before;
    expected.erase("assets.kxd");
    EXPECT_EQ(after, expected);

    const QImage grab = window.grab().toImage();
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        grab.save(QString::fromStdString((fs::path(dir) / "asset_manager_window.png").string()));
}

} // namespace
