// The Asset Manager in a real Qt window driven by Qt Test on a copy of the assets example: the
// missing files selected, found in a folder tree with a link loop, one path edited in place; the
// document saved and read again, both steps undone, and no other file written. And the texture
// cache's round trip: three textures converted by the core's processor (the dome's sky, which the
// render reads, among them), used, rendered from the caches alone, deleted.
#include "asset/AssetManagerFixture.h"

#include "base/LWFile.h"

#include <kxhost/dialogwindow.h>
#include <kxhost/files.h>
#include <kxhost/kxd.h>

#include <OpenImageIO/imageio.h>

#include "QtTestApp.h"

#include <QApplication>
#include <QHelpEvent>
#include <QtTest/QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Follows GetNext from the first object and reads the file parameter with the given id from the
// first one named "Textured". If none has that name, the result is an empty string, which fails
// the caller's comparison instead of stopping the test.
std::string StoredPath(HostDocument& doc, Int32 id)
{
    for (HostObject* o = doc.GetFirstObject(); o; o = o->GetNext())
        if (o->GetName().ToUtf8() == "Textured")
            return GetLWFileParameter(o, DescriptionId(id)).path.ToUtf8();
    return std::string();
}

// Reads parameter 1000 of the first shader of the material with this name. A match without a
// shader, or without that parameter, does not end the search: the loop goes on to the next
// material, and an empty string comes back when none is left.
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

std::string DomePath(HostDocument& doc)
{
    for (HostObject* o = doc.GetFirstObject(); o; o = o->GetNext())
        if (o->GetName().ToUtf8() == "Dome")
            return GetLWFileParameter(o, DescriptionId(12000)).path.ToUtf8();
    return std::string();
}

// Adds nothing to the fixture; its name becomes the suite name that gtest filters and reports use.
class AssetManager : public AssetManagerFixture {};

TEST_F(AssetManager, RelinkDrivenByQTest)
{
    // Comes before the window is made, since Qt cannot build a widget without a QApplication.
    TestApp();
    AssetEditor& w = Open();
    kxhost::DialogWindow window(Ref());
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    // The files to find, in a folder of the document's with a link back up its own tree.
    const fs::path found = m_scene / "found";
    fs::create_directories(found / "a" / "b");
    fs::create_directories(found / "c" / "d" / "e");
    // Each temporary stream closes at its semicolon, so both files are complete before the
    // snapshot. The contents are plain words, not pictures: the search has only the file names to
    // match.
    std::ofstream(found / "a" / "b" / "wood_missing.png") << "wood";
    std::ofstream(found / "c" / "d" / "e" / "metal_missing.png") << "metal";
    // Following the link leads to found/a/b/loop/a/b/loop and so on without end, so the search
    // must stop by itself, and the paths expected below have no "loop" in them.
    fs::create_directory_symlink(found, found / "a" / "b" / "loop");
    // Taken once the test's own files exist, so that any difference at the end comes from the
    // commands and edits that follow.
    const auto before = Snapshot(m_scene);

    ASSERT_TRUE(host().CallCommand(ID_ASSET_SELECTMISSING, 0));
    window.Refresh();
    EXPECT_EQ(Status(), "Files:6 Missing:2 Selected:2");
    // Queued first because the command asks for the folder while it runs, and the test gets
    // control back only when the command has returned.
    kxhost::QueueFileAnswer(found.string());
    ASSERT_TRUE(host().CallCommand(ID_ASSET_RELINKFOLDER, 0));
    // Both files are found, yet the two rows stay selected under their new paths.
    EXPECT_EQ(Status(), "Files:6 Missing:0 Selected:2");
    const std::string wood = (found / "a" / "b" / "wood_missing.png").string();
    // The search stores absolute paths, even though the folder lies within the document's own.
    EXPECT_EQ(StoredPath(Doc(), 1003), wood);
    EXPECT_EQ(BitmapPath(Doc(), "Metal"), (found / "c" / "d" / "e" / "metal_missing.png").string());
    Process();
    window.Refresh();

    // The wood row's path edited in its cell: a double click, the old text erased, the new typed.
    const QRect r = window.GadgetRect(Ref(), ASSETM_TREE);
    const auto rows = kxhost::TreeRowRects(Tree());
    // The row count stands for "not found", so the assertion after the loop stops the test before
    // rows is indexed out of range.
    size_t woodRow = rows.size();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].row.texts.size() > 1 && rows[i].row.texts[1] == "wood_missing.png")
            woodRow = i;
    ASSERT_LT(woodRow, rows.size());
    Int32 x = 0;
    for (const kxhost::TreeColumnRect& c : kxhost::TreeColumnRects(Tree(), r.width()))
        if (c.column == ASSETCOL_PATH)
            x = c.x + c.width / 2;
    // Row and column rectangles count from the tree's corner, so the gadget's origin is added to
    // get a point in the window: a tree at x 10 with a 100-wide column at 200 gives 10 + 200 + 50
    // = 260.
    const QPoint cell(r.x() + x, r.y() + rows[woodRow].y + rows[woodRow].height / 2);
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, cell);
    ASSERT_TRUE(kxhost::TreeTextEditor(Tree()).open) << "the double click opened the cell's editor";
    EXPECT_EQ(kxhost::TreeTextEditor(Tree()).text, wood);
    // One Backspace for each byte of the old path, which relies on the caret standing at the end
    // of the text. Anything left over would show up in the stored path checked below.
    for (size_t i = wood.size(); i > 0; --i)
        QTest::keyClick(&window, Qt::Key_Backspace);
    QTest::keyClicks(&window, "found/a/b/wood_missing.png");
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(kxhost::TreeTextEditor(Tree()).open);
    Process();
    window.Refresh();
    // The relative path is stored as typed, not made absolute, and the missing count of 0 shows
    // that it is resolved from the document's folder.
    EXPECT_EQ(StoredPath(Doc(), 1003), "found/a/b/wood_missing.png");
    EXPECT_EQ(w.missingCount, 0);

    // Saved and read again, the document holds the new paths.
    std::string error;
    // Writes over the file the document came from, the one change on disk that the last comparison
    // leaves out. The undo steps have to survive the save, as they are used right after it.
    ASSERT_TRUE(kxhost::SaveDocumentFile(Doc(), (m_scene / "assets.kxd").string(), error)) << error;
    auto reread = kxhost::LoadDocumentFile((m_scene / "assets.kxd").string(), error);
    ASSERT_TRUE(reread) << error;
    EXPECT_EQ(StoredPath(*reread, 1003), "found/a/b/wood_missing.png");
    EXPECT_EQ(BitmapPath(*reread, "Metal"), (found / "c" / "d" / "e" / "metal_missing.png").string());

    // Two undos: the edit, then the folder search.
    ASSERT_TRUE(Doc().Undo());
    EXPECT_EQ(StoredPath(Doc(), 1003), wood);
    ASSERT_TRUE(Doc().Undo());
    // One undo brings back both the object's path and the material's, so the folder search counts
    // as a single step however many files it relinks.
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

// The pointer resting over a cell: a path the column shows cut with "..." comes whole in the
// tooltip; a cell that shows its whole text, and the status icons, give none.
TEST_F(AssetManager, HoverShowsACutPathWhole)
{
    TestApp();
    Open();
    kxhost::DialogWindow window(Ref());
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    const QRect r = window.GadgetRect(Ref(), ASSETM_TREE);
    const auto rows = kxhost::TreeRowRects(Tree());
    const auto columns = kxhost::TreeColumnRects(Tree(), r.width(), r.height());
    // The column ids in the order of a row's texts; the rectangles are matched to the texts
    // through these ids, not by position.
    const std::vector<Int32> ids = kxhost::TreeColumns(Tree());
    ASSERT_FALSE(rows.empty());
    // Sends the tooltip event directly rather than waiting for Qt's hover delay. sendEvent returns
    // once the window has handled it, so the tooltip can be read at once.
    const auto hover = [&](size_t row, const kxhost::TreeColumnRect& c) {
        const QPoint at(r.x() + c.x + c.width / 2, r.y() + rows[row].y + rows[row].height / 2);
        QHelpEvent event(QEvent::ToolTip, at, window.mapToGlobal(at));
        QApplication::sendEvent(&window, &event);
        return window.ToolTip().toStdString();
    };
    // What the cell shows.
    const auto shown = [&](size_t row, const kxhost::TreeColumnRect& c) {
        // Joins the text operations the cell paints. Comparing the result with the row's stored
        // text tells which cells are cut, with no need to measure fonts here.
        std::string text;
        for (const UserAreaDrawOp& op : kxhost::TreeDrawCell(Tree(), row, c.column, c.width, rows[row].height))
            if (op.kind == UserAreaDrawOp::Text)
                text += op.text.ToUtf8();
        return text;
    };
    // Without these counts the test would also pass if no cell were cut or none fitted, leaving
    // one of the branches untried.
    int cut = 0, whole = 0;
    for (size_t row = 0; row < rows.size(); ++row)
        for (const kxhost::TreeColumnRect& c : columns) {
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(c.column));
            const size_t index = size_t(std::find(ids.begin(), ids.end(), c.column) - ids.begin());
            ASSERT_LT(index, rows[row].row.texts.size());
            const std::string text = rows[row].row.texts[index], drawn = shown(row, c);
            // The icon columns are handled first, because a text they hold but do not paint would
            // otherwise look like a cut one.
            if (c.column == ASSETCOL_STATUS || c.column == ASSETCOL_PREVIEW) {
                EXPECT_EQ(hover(row, c), "");
            } else if (drawn != text) {
                EXPECT_NE(drawn.find("..."), std::string::npos) << drawn;
                EXPECT_EQ(hover(row, c), text);
                // The comparison adds 1 for the two path columns and 0 for others: a cut text
                // elsewhere has its tooltip checked but does not count as a cut path.
                cut += c.column == ASSETCOL_PATH || c.column == ASSETCOL_RESOLVED;
            } else if (!text.empty()) {
                EXPECT_EQ(hover(row, c), "") << text;
                ++whole;
            }
        }
    EXPECT_GT(cut, 0) << "paths cut in the 800 px window";
    EXPECT_GT(whole, 0) << "texts that fit";
}

// What a program prints, standard error included.
std::string Output(const std::string& command, int& exitCode)
{
    std::string out;
    // The command goes through the shell, so callers quote their paths. The redirection stands at
    // the end and applies to the last program of the command.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        exitCode = -1;
        return out;
    }
    std::array<char, 4096> buffer{};
    // Appends exactly the bytes read, so no terminator is needed: 9000 bytes arrive as 4096, 4096
    // and 808, and the 0 after them ends the loop.
    for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
        out.append(buffer.data(), n);
    // This is the wait status, not the program's own code: an exit with 1 arrives as 256 on Linux.
    // Compare it with 0 only.
    exitCode = pclose(pipe);
    return out;
}

// Single quotes keep spaces and dollar signs from the shell; the path itself must not contain a
// single quote.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The picture as 8-bit sRGB levels, channel by channel.
bool ReadLevels(const fs::path& file, int& width, int& height, std::vector<int>& levels)
{
    auto in = OIIO::ImageInput::open(file.string());
    if (!in)
        return false;
    const OIIO::ImageSpec spec = in->spec();
    // Room for the interleaved channels of every pixel: 160 x 120 with three channels takes 57600
    // floats.
    std::vector<float> pixels(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
        return false;
    width = spec.width, height = spec.height;
    levels.clear();
    for (float v : pixels) {
        // Rendered values can lie outside 0 to 1, and are clamped as a display would do.
        const float c = std::clamp(v, 0.0f, 1.0f);
        // The sRGB curve turns linear light into display steps, so the limits used on the
        // differences mean visible levels: linear 0.5 becomes about 0.735, which is level 188.
        const float srgb = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
        levels.push_back(int(std::lround(srgb * 255)));
    }
    return true;
}

TEST_F(AssetManager, TextureCacheRoundTrip)
{
    TestApp();
    const fs::path profile = m_profile / "render-profile", picture = m_scene / "render" / "assets.exr";
    // Renders in a separate process that reads the document from disk, so changes to the open
    // document count only once saved. A failed ASSERT leaves just this lambda, hence the
    // ASSERT_NO_FATAL_FAILURE around its calls.
    auto render = [&](const char* name, std::vector<int>& levels) {
        int rc = 0;
        const std::string out = Output("'" + std::string(LW_KXHOST_EXE) + "' --headless --profile " + Quoted(profile) +
                                           " --document " + Quoted(m_scene / "assets.kxd") + " --render",
                                       rc);
        ASSERT_EQ(rc, 0) << out;
        int w = 0, h = 0;
        ASSERT_TRUE(ReadLevels(picture, w, h, levels)) << out;
        EXPECT_EQ(w, 160);
        EXPECT_EQ(h, 120);
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
            fs::copy_file(picture, fs::path(dir) / name, fs::copy_options::overwrite_existing);
    };
    std::vector<int> before;
    ASSERT_NO_FATAL_FAILURE(render("asset_cache_before.exr", before));
    // Removed so that a later render has to write its own picture, and so that the folder stays
    // out of the snapshots.
    fs::remove_all(m_scene / "render");

    AssetEditor& w = Open();
    kxhost::DialogWindow window(Ref());
    window.show();
    ASSERT_TRUE(window.Error().empty()) << window.Error();
    // The two file parameters and the dome light's sky: the render reads the sky, so the picture
    // after the switch comes from a cache.
    std::vector<std::string> textures = {"checker.png", "checker_rb.png", "sky.hdr"};
    // The two rows picked in the window: a click on the first, a control-click on the second.
    auto pick = [&]() {
        const QRect r = window.GadgetRect(Ref(), ASSETM_TREE);
        Int32 x = 0;
        for (const kxhost::TreeColumnRect& c : kxhost::TreeColumnRects(Tree(), r.width()))
            if (c.column == ASSETCOL_FILENAME)
                x = c.x + c.width / 2;
        // The first click is plain and replaces whatever was selected; the ones after it hold Ctrl
        // and add to it. The names are captured by reference, so changing the list later changes
        // what is picked.
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
        for (const std::string& name : textures)
            for (const kxhost::TreeRowRect& row : kxhost::TreeRowRects(Tree()))
                if (row.row.texts.size() > 1 && row.row.texts[1] == name) {
                    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, modifiers,
                                      QPoint(r.x() + x, r.y() + row.y + row.height / 2));
                    modifiers = Qt::ControlModifier;
                }
        window.Refresh();
        for (const std::string& name : textures)
            EXPECT_TRUE(RowNamed(name)->IsSelected()) << name;
        EXPECT_EQ(w.selectedCount, 3);
    };
    ASSERT_NO_FATAL_FAILURE(pick());
    EXPECT_EQ(Column(ASSETCOL_CACHED), (std::vector<std::string>{"No", "No", "No", "", "No", ""}));

    // The script and the answer are set up before the command, whose dialog and question both run
    // inside the call.
    kxhost::QueueModalScript([](kxhost::DialogRef& ref) { ref.Click(1); });
    kxhost::SetQuestionAnswer(true);
    ASSERT_TRUE(host().CallCommand(ID_ASSET_CONVERT, 0));
    EXPECT_EQ(kxhost::Questions().back(), "Begin Conversion of 3 textures?");
    for (const std::string& name : textures) {
        // The cache lies beside its source with only the extension replaced: tex/sky.hdr gives
        // tex/sky.lwtexbin.
        const fs::path source = m_scene / "tex" / name, cache = fs::path(source).replace_extension("lwtexbin");
        ASSERT_TRUE(fs::is_regular_file(cache)) << cache;
        auto in = OIIO::ImageInput::open(source.string());
        ASSERT_TRUE(in);
        int rc = 0, width = 0, height = 0;
        const std::string stats = Output("oiiotool --stats " + Quoted(cache), rc);
        EXPECT_EQ(rc, 0) << stats;
        // oiiotool prints the file name, a colon and then the size, so "sky.lwtexbin : 64 x 32"
        // yields 64 and 32. This needs a path without a colon.
        const size_t colon = stats.find(':');
        ASSERT_NE(colon, std::string::npos) << stats;
        ASSERT_EQ(std::sscanf(stats.c_str() + colon + 1, "%d x %d", &width, &height), 2) << stats;
        EXPECT_EQ(width, in->spec().width) << stats;
        EXPECT_EQ(height, in->spec().height) << stats;
    }
    Process();
    window.Refresh();
    // Just the three picked rows turn to "Yes"; the third row, which was not picked, keeps its
    // "No".
    EXPECT_EQ(Column(ASSETCOL_CACHED), (std::vector<std::string>{"Yes", "Yes", "No", "", "Yes", ""}));

    ASSERT_NO_FATAL_FAILURE(pick());
    const size_t groups = Doc().UndoGroups().size();
    ASSERT_TRUE(host().CallCommand(ID_ASSET_USECACHED, 0));
    // The switch must be one undo group holding three changes, not three separate steps.
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    EXPECT_EQ(Doc().UndoGroups().back().size(), 3u);
    EXPECT_EQ(StoredPath(Doc(), 1001), "tex/checker.lwtexbin");
    EXPECT_EQ(StoredPath(Doc(), 1002), "tex/checker_rb.lwtexbin");
    EXPECT_EQ(DomePath(Doc()), "tex/sky.lwtexbin");
    std::string error;
    ASSERT_TRUE(kxhost::SaveDocumentFile(Doc(), (m_scene / "assets.kxd").string(), error)) << error;
    // Gives the largest difference from the first render in any channel: 188 and 90 against 187
    // and 92 gives 2. Pictures of unequal size are reported, and the loop stops at the shorter
    // one.
    auto worstLevel = [&](const std::vector<int>& a) {
        EXPECT_EQ(a.size(), before.size());
        int worst = 0;
        for (size_t i = 0; i < a.size() && i < before.size(); ++i)
            worst = std::max(worst, std::abs(a[i] - before[i]));
        return worst;
    };
    // The sources moved away: the same picture can only come from the caches.
    const fs::path sky = m_scene / "tex" / "sky.hdr", away = m_scene / "sky.hdr.away";
    fs::rename(sky, away);
    std::vector<int> after;
    ASSERT_NO_FATAL_FAILURE(render("asset_cache_after.exr", after));
    // Put back before the snapshot below, which then proves that deleting the caches leaves the
    // sources alone.
    fs::rename(away, sky);
    fs::remove_all(m_scene / "render");
    // One level leaves room for rounding on the way through the cache.
    EXPECT_LE(worstLevel(after), 1);

    Process();
    window.Refresh();
    // The rows now carry the names of the caches, and pick() has to look for those.
    textures = {"checker.lwtexbin", "checker_rb.lwtexbin", "sky.lwtexbin"};
    ASSERT_NO_FATAL_FAILURE(pick());
    const auto kept = Snapshot(m_scene);
    ASSERT_TRUE(host().CallCommand(ID_ASSET_DELETECACHED, 0));
    EXPECT_EQ(kxhost::Questions().back(), "Delete 3 cached textures?");
    auto expected = kept;
    // An erase count of 1 confirms that the file existed before the command; whatever else the
    // snapshot holds must be unchanged.
    EXPECT_EQ(expected.erase("tex/checker.lwtexbin"), 1u);
    EXPECT_EQ(expected.erase("tex/checker_rb.lwtexbin"), 1u);
    EXPECT_EQ(expected.erase("tex/sky.lwtexbin"), 1u);
    EXPECT_EQ(Snapshot(m_scene), expected);
    // The saved paths now name deleted files: the list marks them missing.
    Process();
    window.Refresh();
    // The two files missing from the start plus the three deleted caches make five.
    EXPECT_EQ(Status(), "Files:6 Missing:5 Selected:0");
    // And the render, without the sky's cache, is another picture: the one above read it.
    std::vector<int> without;
    ASSERT_NO_FATAL_FAILURE(render("asset_cache_deleted.exr", without));
    // Well above the limit of 1 used earlier, this shows that the earlier comparison would have
    // noticed a sky that was not read.
    EXPECT_GT(worstLevel(without), 8);

    const QImage grab = window.grab().toImage();
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
        grab.save(QString::fromStdString((fs::path(dir) / "asset_cache_window.png").string()));
}

} // namespace
