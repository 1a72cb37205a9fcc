// The Asset Manager window on the dialog model: registration, the status line and columns, the
// filter and selection, sorting, the context menu, keys, the cell editor, the commands' states and
// the operations on the selection, folder searches over outside paths among them.
#include "AssetManagerFixture.h"

#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Utils.h"
#include "support/LogCapture.h"

#include <kx/dialog.h>
#include <kx/dragdrop.h>
#include <kxhost/files.h>
#include <kxhost/process.h>
#include <kx/plugins.h>

#include <algorithm>
#include <functional>

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class AssetManager : public AssetManagerFixture {
protected:
    static Int32 State(Int32 id) { return host().QueryCommandState(id, &Doc()); }
    static size_t RowIndex(const std::string& name)
    {
        const Texts names = Column(ASSETCOL_FILENAME);
        const auto it = std::find(names.begin(), names.end(), name);
        EXPECT_NE(it, names.end()) << name;
        return size_t(it - names.begin());
    }
    static HostObject* Object(const char* name)
    {
        for (HostObject* o = Doc().GetFirstObject(); o; o = o->GetNext())
            if (o->GetName().ToUtf8() == name)
                return o;
        return nullptr;
    }
    static std::string StoredPath(const char* object, Int32 id)
    {
        HostElement* e = Object(object);
        return e ? GetLWFileParameter(e, DescriptionId(id)).path.ToUtf8() : std::string();
    }
};

TEST_F(AssetManager, RegistersSixteenEntriesWithTheirIcons)
{
    const auto managers = host().Managers();
    EXPECT_TRUE(std::any_of(managers.begin(), managers.end(), [](const auto& m) {
        return m.first == ID_ASSET_MANAGER && m.second == "Lorvane Asset Manager";
    }));
    const std::vector<std::pair<Int32, bool>> commands = {
        {ID_ASSET_MANAGER, true},      {ID_ASSET_SELECTALL, true},     {ID_ASSET_DESELECTALL, true},
        {ID_ASSET_INVERT, false},      {ID_ASSET_SELECTMISSING, true}, {ID_ASSET_REVEAL, true},
        {ID_ASSET_LOCALIZE, true},     {ID_ASSET_ABSOLUTE, true},      {ID_ASSET_RELINKFILE, true},
        {ID_ASSET_RELINKFOLDER, true}, {ID_ASSET_CLEAR, true},         {ID_ASSET_CONVERT, false},
        {ID_ASSET_DELETECACHED, false}, {ID_ASSET_USECACHED, false},   {ID_ASSET_COLORRULES, false}};
    for (const auto& [id, icon] : commands) {
        const kxhost::RegistryEntry* e = host().FindRegistered(id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->info, 268435456) << id;
        EXPECT_EQ(e->iconWidth > 0, icon) << id;
    }
    EXPECT_EQ(host().FindRegistered(ID_ASSET_INVERT)->name, "");
    EXPECT_EQ(host().FindRegistered(ID_ASSET_SELECTMISSING)->name, "Select Missing");
}

TEST_F(AssetManager, StatusIconsAndCommandStates)
{
    // Closed: every list command off and doing nothing.
    EXPECT_EQ(State(ID_ASSET_SELECTALL), 0);
    EXPECT_FALSE(host().CallCommand(ID_ASSET_SELECTALL, 0));
    EXPECT_EQ(State(ID_ASSET_MANAGER), COMMANDSTATE_ENABLED);

    AssetEditor& w = Open();
    EXPECT_EQ(Status(), "Files:6 Missing:2 Selected:0");
    EXPECT_EQ(Column(ASSETCOL_FILENAME).size(), 6u);
    // The status cell draws the red mark for a missing file and the green one for the others.
    // The centre pixel of the one bitmap the cell draws: red dominant or green dominant.
    auto drawnIcon = [](size_t row) {
        std::string mark = "none";
        for (const UserAreaDrawOp& op : kxhost::TreeDrawCell(Tree(), row, ASSETCOL_STATUS, 40, 20))
            if (op.kind == UserAreaDrawOp::Bitmap && op.width > 0 && op.height > 0) {
                const size_t at = (size_t(op.height / 2) * size_t(op.width) + size_t(op.width / 2)) * 3;
                mark = op.pixels[at] > op.pixels[at + 1] ? "red" : "green";
                // Square, centred in the 40 x 20 cell.
                EXPECT_EQ(op.x2 - op.x1, op.y2 - op.y1);
            }
        return mark;
    };
    EXPECT_EQ(drawnIcon(RowIndex("wood_missing.png")), "red");
    EXPECT_EQ(drawnIcon(RowIndex("metal_missing.png")), "red");
    EXPECT_EQ(drawnIcon(RowIndex("checker.png")), "green");
    EXPECT_EQ(drawnIcon(RowIndex("sky.hdr")), "green");
    // Texts wider than their cell are cut with "...": a path keeps its file name, a name its start.
    auto drawnText = [](size_t row, Int32 column, Int32 width) {
        std::string text;
        for (const UserAreaDrawOp& op : kxhost::TreeDrawCell(Tree(), row, column, width, 20))
            if (op.kind == UserAreaDrawOp::Text) {
                text += op.text.ToUtf8();
                EXPECT_LE(op.x2, width - 2) << text;
            }
        return text;
    };
    const size_t checker = RowIndex("checker_rb.png");
    EXPECT_EQ(drawnText(checker, ASSETCOL_PATH, 400), "tex/checker_rb.png");
    const std::string path = drawnText(checker, ASSETCOL_PATH, 80);
    EXPECT_EQ(path.rfind("...", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 6), "rb.png") << path;
    const std::string name = drawnText(checker, ASSETCOL_FILENAME, 60);
    EXPECT_EQ(name.substr(0, 3), "che") << name;
    EXPECT_EQ(name.substr(name.size() - 3), "...") << name;

    // Rows, none selected: the four selection commands on, the other ten off.
    EXPECT_EQ(State(ID_ASSET_SELECTALL), COMMANDSTATE_ENABLED);
    EXPECT_EQ(State(ID_ASSET_CLEAR), 0);
    EXPECT_FALSE(host().CallCommand(ID_ASSET_CONVERT, 0));
    EXPECT_TRUE(host().CallCommand(ID_ASSET_SELECTALL, 0));
    EXPECT_EQ(w.selectedCount, 6);
    EXPECT_EQ(State(ID_ASSET_CLEAR), COMMANDSTATE_ENABLED);
    EXPECT_TRUE(host().CallCommand(ID_ASSET_INVERT, 0));
    EXPECT_EQ(Status(), "Files:6 Missing:2 Selected:0");

    // Select Missing deselects existing files selected before.
    RowNamed("checker.png")->SetSelected(true);
    EXPECT_TRUE(host().CallCommand(ID_ASSET_SELECTMISSING, 0));
    EXPECT_EQ(Status(), "Files:6 Missing:2 Selected:2");
    EXPECT_FALSE(RowNamed("checker.png")->IsSelected());

    // Rendered by another engine, the window's command says so.
    Doc().GetActiveRenderSettings()->GetDataInstance()->SetInt32(5300, 0);
    EXPECT_EQ(State(ID_ASSET_MANAGER), COMMANDSTATE_ENABLED | 0x20000000);

    // An empty document: no rows, an empty status line, the selection commands off.
    host().SetActiveDocument(std::make_unique<kxhost::Document>());
    Process();
    EXPECT_EQ(Status(), "");
    EXPECT_EQ(State(ID_ASSET_SELECTALL), 0);
}

TEST_F(AssetManager, ColumnsMenuHidesAndSizesColumns)
{
    AssetEditor& w = Open();
    for (Int32 c = ASSETCOL_FILENAME; c <= ASSETCOL_CACHED; ++c)
        ASSERT_TRUE(Ref().ChooseMenu(ASSETM_COLUMNMENU + (c - ASSETCOL_STATUS)));
    EXPECT_EQ(kxhost::TreeColumns(Tree()), (std::vector<Int32>{ASSETCOL_STATUS}));
    ASSERT_TRUE(Ref().ChooseMenu(ASSETM_COLUMNMENU + (ASSETCOL_PATH - ASSETCOL_STATUS)));
    EXPECT_EQ(kxhost::TreeColumns(Tree()), (std::vector<Int32>{ASSETCOL_STATUS, ASSETCOL_PATH}));
    // Shown again, the column fits its longest text.
    HostUserArea* area = Tree()->GetTreeViewArea();
    Int32 widest = 0;
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        widest = std::max(widest, i->GetTextWidth(ASSETCOL_PATH, area));
    EXPECT_GT(widest, 0);
    EXPECT_EQ(Tree()->GetColumnWidth(ASSETCOL_PATH), widest);
    // The status column, with room for it, shows its whole title where its header draws it.
    const Int32 statusWidth = kxhost::TreeColumnRects(Tree(), 4000).front().width;
    bool drawn = false;
    std::string title;
    for (const UserAreaDrawOp& op : kxhost::TreeDrawHeader(Tree(), ASSETCOL_STATUS, statusWidth, 20, drawn))
        if (op.kind == UserAreaDrawOp::Text) {
            title = op.text.ToUtf8();
            EXPECT_LE(op.x1 + area->DrawGetTextWidth(op.text), statusWidth) << title;
        }
    EXPECT_TRUE(drawn);
    EXPECT_FALSE(title.empty());
    // The menu entry shows the state.
    bool checked = false;
    for (const kxhost::MenuEntry& m : Ref().Menu())
        for (const kxhost::MenuEntry& e : m.items)
            if (e.id == ASSETM_COLUMNMENU + (ASSETCOL_PATH - ASSETCOL_STATUS))
                checked = e.checked;
    EXPECT_TRUE(checked);
}

TEST_F(AssetManager, FilterChangesOnlyVisibility)
{
    AssetEditor& w = Open();
    const Int32 rescans = w.rescans;
    // A search column change with an empty filter neither rescans nor filters.
    ASSERT_TRUE(Ref().UserSet(ASSETM_SEARCHCOLUMN, HostVariant(Int32(ASSETCOL_PATH))));
    EXPECT_EQ(w.rescans, rescans);
    ASSERT_TRUE(Ref().UserSet(ASSETM_SEARCHCOLUMN, HostVariant(Int32(ASSETCOL_FILENAME))));

    ASSERT_TRUE(Ref().Click(ASSETM_FILTERTOGGLE));
    ASSERT_TRUE(Ref().UserSet(ASSETM_FILTER, HostVariant(HostString("  CHECKER "))));
    EXPECT_EQ(Column(ASSETCOL_FILENAME).size(), 3u);
    EXPECT_EQ(Status(), "Files:6 Missing:2 Selected:0");
    // Select All under the filter survives the refresh after it.
    EXPECT_TRUE(host().CallCommand(ID_ASSET_SELECTALL, 0));
    EXPECT_EQ(w.selectedCount, 3);
    // Invert also selects the hidden rows.
    EXPECT_TRUE(host().CallCommand(ID_ASSET_INVERT, 0));
    EXPECT_EQ(w.selectedCount, 3);
    EXPECT_TRUE(RowNamed("sky.hdr")->IsSelected());
    EXPECT_FALSE(RowNamed("checker.png")->IsSelected());

    // Hiding the bar clears the filter but keeps the field's text; showing it applies it again.
    ASSERT_TRUE(Ref().Click(ASSETM_FILTERTOGGLE));
    EXPECT_EQ(Column(ASSETCOL_FILENAME).size(), 6u);
    HostString kept;
    w.GetString(ASSETM_FILTER, kept);
    EXPECT_EQ(kept.ToUtf8(), "  CHECKER ");
    ASSERT_TRUE(Ref().Click(ASSETM_FILTERTOGGLE));
    EXPECT_EQ(Column(ASSETCOL_FILENAME).size(), 3u);

    // Escape in the filter field empties it and shows every row.
    BaseContainer down;
    down.SetInt32(INPUT_VALUE, 1);
    kxhost::SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, down);
    Ref().SetActive(ASSETM_FILTER);
    ASSERT_TRUE(Ref().UserSet(ASSETM_FILTER, HostVariant(HostString("checker"))));
    kxhost::ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
    EXPECT_EQ(Column(ASSETCOL_FILENAME).size(), 6u);
    EXPECT_TRUE(w.filterText.IsEmpty());
    // A filter that matches nothing hides every row; the status still counts them.
    ASSERT_TRUE(Ref().UserSet(ASSETM_FILTER, HostVariant(HostString("zzz"))));
    EXPECT_TRUE(Column(ASSETCOL_FILENAME).empty());
    EXPECT_EQ(w.filesCount, 6);
}

TEST_F(AssetManager, SortTable)
{
    Open();
    Texts names = Column(ASSETCOL_FILENAME);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    ASSERT_TRUE(kxhost::TreeClickHeader(Tree(), ASSETCOL_FILENAME));
    names = Column(ASSETCOL_FILENAME);
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));
    ASSERT_TRUE(kxhost::TreeClickHeader(Tree(), ASSETCOL_FILENAME));
    names = Column(ASSETCOL_FILENAME);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The icon column does not sort; the status column sorts by existence, keeping direction 2
    // (missing files first), then 1.
    EXPECT_FALSE(kxhost::TreeClickHeader(Tree(), ASSETCOL_PREVIEW));
    ASSERT_TRUE(kxhost::TreeClickHeader(Tree(), ASSETCOL_STATUS));
    auto exists = [] {
        std::vector<bool> out;
        for (AssetItem* i = g_assetEditor->FirstRow(); i; i = AssetEditor::Next(i))
            out.push_back(i->exists);
        return out;
    };
    EXPECT_EQ(exists(), (std::vector<bool>{false, false, true, true, true, true}));
    ASSERT_TRUE(kxhost::TreeClickHeader(Tree(), ASSETCOL_STATUS));
    EXPECT_EQ(exists(), (std::vector<bool>{true, true, true, true, false, false}));
}

TEST_F(AssetManager, ContextMenuStatesAndKeys)
{
    AssetEditor& w = Open();
    auto fileEntry = [](const BaseContainer& menu) { return menu.GetString(ASSETMENU_SHOWFILE).ToUtf8(); };
    const size_t missing = RowIndex("wood_missing.png"), present = RowIndex("checker.png");
    BaseContainer menu = kxhost::TreeContextMenu(Tree(), present, ASSETCOL_FILENAME, 0);
    EXPECT_FALSE(menu.Has(900000));
    EXPECT_NE(fileEntry(menu).find("&d&"), std::string::npos) << "nothing selected";
    ASSERT_TRUE(kxhost::TreeUserClick(Tree(), present, 0));
    EXPECT_EQ(w.selectedCount, 1);
    EXPECT_EQ(fileEntry(kxhost::TreeContextMenu(Tree(), present, ASSETCOL_FILENAME, 0)).find("&d&"), std::string::npos);
    EXPECT_NE(fileEntry(kxhost::TreeContextMenu(Tree(), missing, ASSETCOL_FILENAME, 0)).find("&d&"), std::string::npos);
    EXPECT_EQ(fileEntry(kxhost::TreeContextMenu(Tree(), 99, ASSETCOL_FILENAME, 0)).find("&d&"), std::string::npos)
        << "below the last row";
    EXPECT_EQ(menu.GetString(ID_ASSET_REVEAL).ToUtf8(), "CMD");
    // Show File hands the resolved path to the host.
    kxhost::TreeContextMenu(Tree(), present, ASSETCOL_FILENAME, ASSETMENU_SHOWFILE);
    ASSERT_FALSE(kxhost::OpenedPaths().empty());
    EXPECT_EQ(kxhost::OpenedPaths().back().first, (m_scene / "tex" / "checker.png").string());
    EXPECT_EQ(kxhost::OpenedPaths().back().second, 0);

    // Escape in the list deselects the shown rows; with a qualifier it does nothing.
    EXPECT_TRUE(kxhost::TreeKeyDown(Tree(), KEY_ESCAPE, QUALIFIER_SHIFT));
    EXPECT_EQ(w.selectedCount, 1);
    EXPECT_TRUE(kxhost::TreeKeyDown(Tree(), KEY_ESCAPE, 0));
    EXPECT_EQ(w.selectedCount, 0);
    // Return edits the current row's stored path.
    Tree()->ShowItem(RowNamed("checker.png"));
    EXPECT_TRUE(kxhost::TreeKeyDown(Tree(), KEY_RETURN, 0));
    const kxhost::TreeTextEditorState editor = kxhost::TreeTextEditor(Tree());
    EXPECT_TRUE(editor.open);
    EXPECT_EQ(editor.text, "tex/checker.png");
    EXPECT_EQ(w.editColumn, ASSETCOL_PATH);
}

TEST_F(AssetManager, CellEditCommitsAndWalksDownToTheLastRow)
{
    AssetEditor& w = Open();
    // Sorted by file name: checker, checker_rb, checker_rw, metal_missing, sky, wood_missing.
    ASSERT_TRUE(kxhost::TreeDoubleClick(Tree(), RowIndex("checker_rb.png"), ASSETCOL_FILENAME));
    ASSERT_TRUE(kxhost::TreeTextEditor(Tree()).open);
    EXPECT_EQ(kxhost::TreeTextEditor(Tree()).text, "checker_rb.png");
    ASSERT_TRUE(kxhost::TreeTextEditorEvent(Tree(), TREEEDIT_CHANGED, "bump.png"));
    ASSERT_TRUE(kxhost::TreeTextEditorEvent(Tree(), TREEEDIT_COMMIT_DOWN, "bump.png"));
    EXPECT_EQ(StoredPath("Textured", 1002), "tex/bump.png");
    Process();
    // The rescan reopened the editor on the row that followed, in the same column.
    ASSERT_TRUE(kxhost::TreeTextEditor(Tree()).open);
    EXPECT_EQ(kxhost::TreeTextEditor(Tree()).text, "checker_rw.png");
    // Cancel closes without writing.
    ASSERT_TRUE(kxhost::TreeTextEditorEvent(Tree(), TREEEDIT_CANCEL, "other.png"));
    Process();
    EXPECT_FALSE(kxhost::TreeTextEditor(Tree()).open);
    EXPECT_EQ(w.editedIndex, -1);

    // Event 5 on the last row reopens the editor on the same row.
    const Texts names = Column(ASSETCOL_FILENAME);
    ASSERT_EQ(names.back(), "wood_missing.png");
    ASSERT_TRUE(kxhost::TreeDoubleClick(Tree(), names.size() - 1, ASSETCOL_PATH));
    ASSERT_TRUE(kxhost::TreeTextEditorEvent(Tree(), TREEEDIT_CHANGED, "tex/wood.png"));
    ASSERT_TRUE(kxhost::TreeTextEditorEvent(Tree(), TREEEDIT_COMMIT_DOWN, "tex/wood.png"));
    Process();
    EXPECT_EQ(StoredPath("Textured", 1003), "tex/wood.png");
    ASSERT_TRUE(kxhost::TreeTextEditor(Tree()).open);
    EXPECT_EQ(kxhost::TreeTextEditor(Tree()).text, "tex/wood.png");
    // A double click elsewhere reveals the row's element instead.
    ASSERT_TRUE(kxhost::TreeTextEditorEvent(Tree(), TREEEDIT_CANCEL, "tex/wood.png"));
    ASSERT_TRUE(kxhost::TreeDoubleClick(Tree(), 0, ASSETCOL_OWNER));
    EXPECT_EQ(kxhost::AttributeReveals().size(), 1u);
}

TEST_F(AssetManager, OneRescanPerUniqueId)
{
    AssetEditor& w = Open();
    const Int32 before = w.rescans;
    BaseContainer msg;
    msg.SetInt32(COREMSG_UNIQUEID, 4711);
    w.CoreMessage(COREMSG_DOCUMENTCHANGED, msg);
    w.CoreMessage(COREMSG_DOCUMENTCHANGED, msg);
    EXPECT_EQ(w.rescans, before + 1);
}

TEST_F(AssetManager, UndoOperationsOverTheSelection)
{
    AssetEditor& w = Open();
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        i->SetSelected(i->kind == ASSETKIND_LWFILE && i->storedPath.ToUtf8() != "tex/sky.hdr");
    const size_t groups = Doc().UndoGroups().size();
    const Int64 prepared = host().DocumentChangePreparations();
    // Make absolute: one group with a step per row.
    EXPECT_TRUE(host().CallCommand(ID_ASSET_ABSOLUTE, 0));
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    EXPECT_EQ(Doc().UndoGroups().back().size(), 3u);
    EXPECT_EQ(host().DocumentChangePreparations(), prepared + 1);
    EXPECT_EQ(StoredPath("Textured", 1001), (m_scene / "tex" / "checker.png").string());
    // The missing file has no resolved path: it becomes empty.
    EXPECT_EQ(StoredPath("Textured", 1003), "");
    EXPECT_TRUE(Doc().Undo());
    EXPECT_EQ(StoredPath("Textured", 1001), "tex/checker.png");
    EXPECT_EQ(StoredPath("Textured", 1003), "tex/wood_missing.png");

    // A refused group: nothing changes, the replace included.
    Process();
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        i->SetSelected(i->kind == ASSETKIND_LWFILE);
    w.replaceSettings.mode = 0;
    w.replaceSettings.search = HostString("tex/");
    w.replaceSettings.replacement = HostString("maps/");
    Doc().SetUndoRefused(true);
    EXPECT_FALSE(w.ClearSelectionPaths());
    EXPECT_FALSE(w.ApplyReplace());
    EXPECT_EQ(StoredPath("Textured", 1001), "tex/checker.png");
    Doc().SetUndoRefused(false);
    EXPECT_TRUE(w.ApplyReplace());
    EXPECT_EQ(StoredPath("Textured", 1001), "maps/checker.png");

    // Make absolute over asset URLs alone changes nothing but is still one (empty) group.
    Process();
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        if (i->kind == ASSETKIND_LWFILE && i->parameterId == 1002)
            i->SetPath(HostString("asset:/library/bump.png"), true);
    Process();
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        i->SetSelected(i->isAssetUrl);
    const size_t urlGroups = Doc().UndoGroups().size();
    EXPECT_TRUE(w.MakeSelectionAbsolute());
    ASSERT_EQ(Doc().UndoGroups().size(), urlGroups + 1);
    EXPECT_TRUE(Doc().UndoGroups().back().empty());
    EXPECT_EQ(StoredPath("Textured", 1002), "asset:/library/bump.png");
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        i->SetSelected(i->kind == ASSETKIND_LWFILE && i->parameterId == 1001);

    // Reveal: the first selected row's element, its mode and page.
    EXPECT_TRUE(host().CallCommand(ID_ASSET_REVEAL, 0));
    const auto reveals = kxhost::AttributeReveals();
    ASSERT_EQ(reveals.size(), 1u);
    EXPECT_EQ(reveals[0].element, static_cast<HostElement*>(Object("Textured")));
    EXPECT_EQ(reveals[0].mode, ASSETSOURCE_OBJECT);
}

TEST_F(AssetManager, ButtonFourteenNeedsFindTextAndSelection)
{
    AssetEditor& w = Open();
    EXPECT_FALSE(Ref().Info(ASSETM_APPLY).enabled);
    ASSERT_TRUE(Ref().UserSet(ASSETM_FIND, HostVariant(HostString("tex"))));
    EXPECT_FALSE(Ref().Info(ASSETM_APPLY).enabled);
    EXPECT_TRUE(host().CallCommand(ID_ASSET_SELECTALL, 0));
    EXPECT_TRUE(Ref().Info(ASSETM_APPLY).enabled);
    ASSERT_TRUE(Ref().Click(ASSETM_CLEARFIND));
    EXPECT_FALSE(Ref().Info(ASSETM_APPLY).enabled);
    EXPECT_TRUE(w.replaceSettings.search.IsEmpty());
}

TEST_F(AssetManager, LocateInFolderEndsInLinkLoopsAndTakesOnlyFileNames)
{
    AssetEditor& w = Open();
    const fs::path search = m_profile / "search";
    fs::create_directories(search / "a" / "b" / "c");
    fs::create_directories(search / "z");
    std::ofstream(search / "a" / "b" / "c" / "wood_missing.png") << "wood";
    std::ofstream(search / "z" / "metal_missing.png") << "metal";
    fs::create_directory_symlink(search / "a", search / "a" / "b" / "loop");
    fs::create_directory_symlink("..", search / "z" / "up");
    // A stored Windows path is matched by its last component.
    RowNamed("wood_missing.png")->SetPath(HostString("D:\\tex\\wood_missing.png"), true);
    Process();
    const auto before = Snapshot(m_scene);
    ASSERT_TRUE(host().CallCommand(ID_ASSET_SELECTMISSING, 0));
    ASSERT_EQ(w.selectedCount, 2);
    kxhost::QueueFileAnswer(search.string());
    EXPECT_TRUE(host().CallCommand(ID_ASSET_RELINKFOLDER, 0));
    EXPECT_EQ(kxhost::FileRequests().back(), "Choose the folder to search");
    EXPECT_EQ(StoredPath("Textured", 1003), (search / "a" / "b" / "c" / "wood_missing.png").string());
    EXPECT_EQ(Status(), "Files:6 Missing:0 Selected:2");
    EXPECT_EQ(Snapshot(m_scene), before);

    // Stored names that name no file find nothing, even with a file of that text in the folder.
    std::ofstream(search / "z" / "tex") << "not a texture";
    auto colourRow = [&w] {
        for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
            if (i->kind == ASSETKIND_LWFILE && i->parameterId == 1001)
                return i;
        return static_cast<AssetItem*>(nullptr);
    };
    for (const char* stored : {"..", "", "D:\\tex\\", "D:/tex/.."}) {
        ASSERT_NE(colourRow(), nullptr);
        colourRow()->SetPath(HostString(stored), true);
        Process();
        AssetItem* row = colourRow();
        ASSERT_NE(row, nullptr);
        for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
            i->SetSelected(i == row);
        kxhost::QueueFileAnswer(search.string());
        EXPECT_TRUE(w.LocateSelectionInFolder());
        EXPECT_EQ(StoredPath("Textured", 1001), stored) << stored;
    }
}

TEST_F(AssetManager, RelinkCopiesBesideADifferentFileOfTheSameName)
{
    AssetEditor& w = Open();
    const fs::path outside = m_profile / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "checker.png") << "other bytes";
    const std::string kept = Snapshot(m_scene).at("tex/checker.png");
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        i->SetSelected(i->kind == ASSETKIND_LWFILE && i->parameterId == 1003);
    kxhost::SetHostPreference(21085, HostVariant(Int32(0))); // always copy into "tex"
    kxhost::QueueFileAnswer((outside / "checker.png").string());
    EXPECT_TRUE(host().CallCommand(ID_ASSET_RELINKFILE, 0));
    EXPECT_EQ(StoredPath("Textured", 1003), "checker 1.png");
    const auto after = Snapshot(m_scene);
    EXPECT_EQ(after.at("tex/checker.png"), kept);
    EXPECT_EQ(after.at("tex/checker 1.png"), "other bytes");
    // Cancelled: nothing.
    EXPECT_FALSE(host().CallCommand(ID_ASSET_RELINKFILE, 0));
}

bool IsBlack(HostBitmap* bitmap)
{
    const Int32 w = bitmap->GetWidth(), h = bitmap->GetHeight();
    std::vector<float> row(size_t(w) * 3);
    for (Int32 y = 0; y < h; ++y) {
        bitmap->GetPixelRow(0, y, w, row.data(), PIXELFORMAT_RGB_FLOAT);
        if (std::any_of(row.begin(), row.end(), [](float v) { return v != 0.0f; }))
            return false;
    }
    return true;
}

TEST_F(AssetManager, PreviewDragStartsAfterTwoPixels)
{
    AssetEditor& w = Open();
    RowNamed("checker.png")->SetSelected(true);
    w.UpdateStatus();
    ASSERT_FALSE(w.previewPath.IsEmpty());
    auto press = [](Int32 x, Int32 y, Int32 value) {
        BaseContainer msg(MSG_INPUTEVENT);
        msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
        msg.SetInt32(INPUT_CHANNEL, 1);
        msg.SetInt32(INPUT_VALUE, value);
        msg.SetInt32(INPUT_X, x);
        msg.SetInt32(INPUT_Y, y);
        return msg;
    };
    const size_t drags = kxhost::DragOuts().size();
    EXPECT_FALSE(w.HandlePreviewInput(press(10, 10, 1)));
    EXPECT_FALSE(w.HandlePreviewInput(press(11, 11, 1)));
    EXPECT_EQ(kxhost::DragOuts().size(), drags);
    EXPECT_TRUE(w.HandlePreviewInput(press(12, 10, 1)));
    ASSERT_EQ(kxhost::DragOuts().size(), drags + 1);
    EXPECT_EQ(kxhost::DragOuts().back().type, DRAGTYPE_FILENAME);
    EXPECT_FALSE(w.HandlePreviewInput(press(12, 10, 0)));
    EXPECT_EQ(w.dragStartX, -1);
    // Images that cannot be read clear the preview: a truncated file, a header claiming
    // 100000 x 100000 pixels (never allocated).
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29);
    std::ofstream(m_scene / "tex" / "huge.png", std::ios::binary) << png;
    std::ofstream(m_scene / "tex" / "cut.png", std::ios::binary) << png.substr(0, 12);
    for (const char* bad : {"tex/huge.png", "tex/cut.png"}) {
        for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i)) {
            i->SetSelected(i->kind == ASSETKIND_LWFILE && i->parameterId == 1001);
            if (i->IsSelected())
                i->SetPath(HostString("tex/checker.png"), true);
        }
        w.UpdateStatus();
        ASSERT_NE(w.preview.GetBitmap(), nullptr);
        ASSERT_FALSE(IsBlack(w.preview.GetBitmap()));
        for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
            if (i->IsSelected())
                i->SetPath(HostString(bad), true);
        w.UpdateStatus();
        Int32 width = 0, height = 0;
        ASSERT_TRUE(w.preview.GetBitmapSize(width, height));
        EXPECT_EQ(width, 128) << bad;
        EXPECT_TRUE(IsBlack(w.preview.GetBitmap())) << bad;
    }

    // A selected missing file clears the preview; selecting nothing keeps it.
    for (AssetItem* i = w.FirstRow(); i; i = AssetEditor::Next(i))
        i->SetSelected(false);
    w.UpdateStatus();
    EXPECT_FALSE(w.previewPath.IsEmpty());
}

} // namespace

namespace {

class AssetManagerCache : public AssetManager {
protected:
    void Cache(const char* name) { std::ofstream(m_scene / "tex" / name) << "cache"; }
    static void Select(const std::function<bool(const AssetItem&)>& which)
    {
        for (AssetItem* i = g_assetEditor->FirstRow(); i; i = AssetEditor::Next(i))
            i->SetSelected(which(*i));
    }
    static bool Param(const AssetItem& i, Int32 id) { return i.kind == ASSETKIND_LWFILE && i.parameterId == id; }
    static void SetFile(Int32 id, const char* path, Int32 animation = 0, Int32 first = 0, Int32 last = 0)
    {
        LWFile file = GetLWFileParameter(Object("Textured"), DescriptionId(id));
        file.path = HostString(path);
        file.animation = animation, file.framestart = first, file.frameend = last;
        ASSERT_TRUE(SetLWFileParameter(Object("Textured"), DescriptionId(id), file));
    }
};

// Use Cached switches cached files of file parameters only, in one group opened at the first
// selected row; a refused group changes nothing.
TEST_F(AssetManagerCache, UseCachedSwitchesFileParametersInOneGroup)
{
    for (const char* f : {"checker.lwtexbin", "checker_rb.lwtexbin", "checker_rw.lwtexbin"})
        Cache(f);
    AssetEditor& w = Open();
    const Texts cached = Column(ASSETCOL_CACHED);
    for (const auto& [name, want] : std::vector<std::pair<const char*, const char*>>{
             {"checker.png", "Yes"}, {"checker_rw.png", "Yes"}, {"sky.hdr", "No"}, {"wood_missing.png", ""}})
        EXPECT_EQ(cached[RowIndex(name)], want) << name;

    Select([](const AssetItem& i) { return i.storedPath.ToUtf8() != "tex/checker_rb.png"; });
    const size_t groups = Doc().UndoGroups().size();
    Doc().SetUndoRefused(true);
    EXPECT_FALSE(w.UseCachedTextures());
    Doc().SetUndoRefused(false);
    EXPECT_EQ(Doc().UndoGroups().size(), groups);
    EXPECT_EQ(StoredPath("Textured", 1001), "tex/checker.png");

    EXPECT_TRUE(host().CallCommand(ID_ASSET_USECACHED, 0));
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    EXPECT_EQ(Doc().UndoGroups().back().size(), 1u);
    EXPECT_EQ(StoredPath("Textured", 1001), "tex/checker.lwtexbin");
    EXPECT_EQ(StoredPath("Textured", 1002), "tex/checker_rb.png"); // not selected
    EXPECT_EQ(StoredPath("Dome", 12000), "tex/sky.hdr");           // no cache
    EXPECT_EQ(GetParamPath(Doc().GetFirstMaterial()->GetFirstShader(), 1000).GetString().ToUtf8(),
              "tex/checker_rw.png"); // a bitmap shader is never switched
    EXPECT_TRUE(Doc().Undo());
    EXPECT_EQ(StoredPath("Textured", 1001), "tex/checker.png");
}

// Delete Cached asks once for the ordered set of cache files beside the listed files, and
// deletes exactly those.
TEST_F(AssetManagerCache, DeleteCachedAsksForEachCacheFileOnce)
{
    SetFile(1002, "tex/checker.png");             // shares the image of 1001
    SetFile(1003, "tex/seq_001.png", 1, 1, 10);   // ten frames, four cached
    for (int f = 1; f <= 10; ++f)
        std::ofstream(m_scene / "tex" / FormatStdString("seq_%03d.png", f)) << "frame";
    AssetEditor& w = Open();
    Select([](const AssetItem&) { return true; });
    kxhost::SetQuestionAnswer(true);
    const size_t asked = kxhost::Questions().size();
    EXPECT_FALSE(w.DeleteCachedTextures()); // no cache anywhere: nothing asked
    EXPECT_EQ(kxhost::Questions().size(), asked);

    Cache("checker.lwtexbin");
    for (int f = 1; f <= 4; ++f)
        Cache(FormatStdString("seq_%03d.lwtexbin", f).c_str());
    fs::create_directories(m_scene / "tex" / "checker_rw.lwtexbin"); // a folder is no cache file
    fs::create_directory_symlink(m_scene / "tex" / "checker_rw.lwtexbin", m_scene / "tex" / "sky.lwtexbin");
    const auto before = Snapshot(m_scene);

    kxhost::SetQuestionAnswer(false);
    const struct {
        std::function<bool(const AssetItem&)> rows;
        const char* question;
    } cases[] = {
        {[](const AssetItem& i) { return Param(i, 1001) || Param(i, 1002); }, "Delete 1 cached textures?"},
        {[](const AssetItem& i) { return Param(i, 1003); }, "Delete 4 cached textures?"},
    };
    for (const auto& c : cases) {
        Select(c.rows);
        EXPECT_FALSE(host().CallCommand(ID_ASSET_DELETECACHED, 0));
        ASSERT_FALSE(kxhost::Questions().empty());
        EXPECT_EQ(kxhost::Questions().back(), c.question);
    }
    EXPECT_EQ(Snapshot(m_scene), before);

    kxhost::SetQuestionAnswer(true);
    Select([](const AssetItem&) { return true; });
    EXPECT_TRUE(host().CallCommand(ID_ASSET_DELETECACHED, 0));
    EXPECT_EQ(kxhost::Questions().back(), "Delete 5 cached textures?");
    auto expected = before;
    for (const char* f : {"tex/checker.lwtexbin", "tex/seq_001.lwtexbin", "tex/seq_002.lwtexbin",
                          "tex/seq_003.lwtexbin", "tex/seq_004.lwtexbin"})
        EXPECT_EQ(expected.erase(f), 1u) << f;
    EXPECT_EQ(Snapshot(m_scene), expected);
    EXPECT_TRUE(fs::is_directory(m_scene / "tex" / "checker_rw.lwtexbin"));
    EXPECT_TRUE(fs::is_symlink(m_scene / "tex" / "sky.lwtexbin"));
}

// "wall.png" and "wall.jpg" map to one cache file: neither row counts as cached (the clash is
// warned once), Use Cached switches neither and Delete Cached leaves the shared file.
TEST_F(AssetManagerCache, TwoSourcesOfOneBaseNameShareNoCache)
{
    std::ofstream(m_scene / "tex" / "wall.png") << "red";
    std::ofstream(m_scene / "tex" / "wall.jpg") << "green";
    SetFile(1002, "tex/wall.png");
    SetFile(1003, "tex/wall.jpg");
    Cache("wall.lwtexbin");
    Cache("checker.lwtexbin");
    LogCapture log;
    log.Attach();
    AssetEditor& w = Open();
    const Texts cached = Column(ASSETCOL_CACHED);
    EXPECT_EQ(cached[RowIndex("wall.png")], "Shared");
    EXPECT_EQ(cached[RowIndex("wall.jpg")], "Shared");
    EXPECT_EQ(cached[RowIndex("checker.png")], "Yes");
    const std::string cache = (m_scene / "tex" / "wall.lwtexbin").string();
    EXPECT_EQ(log.Starting("Asset Manager: '").size(), 1u) << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(log.Has("Asset Manager: '" + (m_scene / "tex" / "wall.jpg").string() + "' and '" +
                            (m_scene / "tex" / "wall.png").string() + "' share the texture cache '" + cache +
                            "'; neither uses it",
                        LW_LOG_WARNING))
        << ::testing::PrintToString(log.Texts());
    w.Refresh();
    EXPECT_EQ(log.Starting("Asset Manager: '").size(), 1u) << "warned once";

    Select([](const AssetItem& i) { return Param(i, 1002) || Param(i, 1003); });
    EXPECT_TRUE(w.UseCachedTextures());
    EXPECT_EQ(StoredPath("Textured", 1002), "tex/wall.png");
    EXPECT_EQ(StoredPath("Textured", 1003), "tex/wall.jpg");
    kxhost::SetQuestionAnswer(true);
    EXPECT_FALSE(w.DeleteCachedTextures()) << "nothing of their own to delete";
    EXPECT_TRUE(fs::exists(cache));
}

// Convert Textures over a 50-frame sequence missing frame 7: one warning, the options, the
// question with the count, then one run of the core's processor per existing frame. The processor
// here is a small program of the test's own.
TEST_F(AssetManagerCache, ConvertRunsOncePerExistingFrame)
{
    SetFile(1003, "tex/seq_001.png", 1, 1, 50);
    for (int f = 1; f <= 50; ++f)
        if (f != 7)
            std::ofstream(m_scene / "tex" / FormatStdString("seq_%03d.png", f)) << "frame";
    const fs::path core = m_profile / "core";
    fs::create_directories(core / "bin");
    std::ofstream(core / "bin" / "lorvaneTextureProcessor") << "#!/bin/sh\nexit 0\n";
    fs::permissions(core / "bin" / "lorvaneTextureProcessor", fs::perms::owner_all);
    const LWString previousCore = LW_Renderer_GetCoreDataPath();
    LW_Renderer_SetCoreDataPath(LWString(core.string()));
    LogCapture log;
    log.Attach();
    AssetEditor& w = Open();
    Select([](const AssetItem& i) { return Param(i, 1003); });
    const std::string missing = (m_scene / "tex" / "seq_007.png").string();
    const size_t runs = kxhost::ProcessRuns().size(), asked = kxhost::Questions().size();

    // Options cancelled, then the question answered no: nothing runs.
    kxhost::QueueModalScript([](kxhost::DialogRef& ref) { ref.Click(2); });
    EXPECT_FALSE(w.ConvertSelectedTextures());
    EXPECT_EQ(kxhost::Questions().size(), asked);
    kxhost::QueueModalScript([](kxhost::DialogRef& ref) { ref.Click(1); });
    kxhost::SetQuestionAnswer(false);
    EXPECT_FALSE(w.ConvertSelectedTextures());
    EXPECT_EQ(kxhost::Questions().back(), "Begin Conversion of 49 textures?");
    EXPECT_EQ(kxhost::ProcessRuns().size(), runs);

    kxhost::QueueModalScript([](kxhost::DialogRef& ref) { ref.Click(1); });
    kxhost::SetQuestionAnswer(true);
    EXPECT_TRUE(host().CallCommand(ID_ASSET_CONVERT, 0));
    EXPECT_EQ(kxhost::ProcessRuns().size(), runs + 49);
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Asset Manager: Sequence file does not exist. Path '" + missing + "'"), 3u);
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Sequence file does not exist"), 3u); // once per run, frame 7 only
    EXPECT_EQ(log.Starting("Converting texture").size(), 49u);
    LW_Renderer_SetCoreDataPath(previousCore);
}

} // namespace
