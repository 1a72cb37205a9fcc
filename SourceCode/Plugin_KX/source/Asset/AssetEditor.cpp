/*
 * Builds the asset list window and carries out its operations on the selected rows. Rescan turns
 * the references found in the active document into rows under root, all sharing one resolver, one
 * set of replace settings and one color space table. Refresh then marks shared caches, filters,
 * fits the columns and updates the counts and the preview. Command and the document-change message
 * lead back into one of these two. The operations walk the rows from FirstRow, write through the
 * row's own setters and group their edits for undo, while the cache operations work on files on
 * disk.
 */
#include "Asset/AssetEditor.h"
#include "Asset/TextureConversion.h"

#include "DataTypeGuis.h" // IsNewDocumentChange
#include "IPRSessions.h"
#include "RenderVideoPost.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kx/dragdrop.h>
#include <kx/elements.h>

#include <cstdlib>
#include <functional>
#include <set>

AssetEditor* g_assetEditor = nullptr;

namespace {

constexpr Int32 kPreviewSize = 128;
constexpr Int32 kFileSelectAny = 0, kFileSelectLoad = 0, kFileSelectFolder = 2;
// The columns the filter can search, in the order the combo box lists them.
constexpr Int32 kSearchColumns[] = {ASSETCOL_FILENAME, ASSETCOL_PATH,  ASSETCOL_RESOLVED,
                                    ASSETCOL_OWNER,    ASSETCOL_ELEMENT, ASSETCOL_LAYER};

void HostRefresh()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

} // namespace

// The resolver starts with no document or path context; Rescan binds it to real ones. The root
// gets an empty reference and index -1, while rows are numbered from 0.
AssetEditor::AssetEditor()
    : resolver(nullptr, nullptr, nullptr, CacheLookups, nullptr),
      root(AssetReference(), -1, &resolver, &replaceSettings, this, &colorSpaceLabels)
{
    resolver.Clear();
    // For elements of this type, these three parameters are not listed while their file is empty.
    skipTable[1036751] = {11001, 12000, 12008};
}

AssetEditor::~AssetEditor()
{
    // The host forgets the window and its tree before the rows go.
    if (IsOpen())
        Close();
    tree = nullptr;
}

// Builds the menus and gadgets, then ends in InitValues, which resets the state and fills the
// list. GroupBegin and GroupEnd calls must stay paired, or later gadgets land in the wrong group.
bool AssetEditor::CreateLayout()
{
    if (!HostAsyncDialog::CreateLayout())
        return false;
    SetTitle(GetResourceText(27));
    MenuFlushAll();
    MenuSubBegin(GetResourceText(140));
    // A 0 in this list stands for a separator, so no real command may have that id.
    for (Int32 id : std::initializer_list<Int32>{ID_ASSET_SELECTALL, ID_ASSET_DESELECTALL, ID_ASSET_SELECTMISSING, ID_ASSET_INVERT, 0,
                     ID_ASSET_REVEAL, 0, ID_ASSET_LOCALIZE, ID_ASSET_ABSOLUTE, ID_ASSET_RELINKFOLDER,
                     ID_ASSET_RELINKFILE, ID_ASSET_CLEAR, 0, ID_ASSET_CONVERT, ID_ASSET_DELETECACHED,
                     ID_ASSET_USECACHED, 0, ID_ASSET_COLORRULES}) {
        if (id == 0)
            MenuAddSeparator();
        else
            MenuAddString(id, HostString("CMD"));
    }
    MenuSubEnd();
    MenuSubBegin(GetResourceText(141));
    // The status column gets no entry, so it cannot be switched off from the menu. An entry's
    // offset from ASSETM_COLUMNMENU is also the bit that Command toggles in columnMask.
    for (Int32 c = ASSETCOL_FILENAME; c <= ASSETCOL_CACHED; ++c)
        MenuAddString(ASSETM_COLUMNMENU + (c - ASSETCOL_STATUS), GetAssetColumnTitle(c));
    MenuSubEnd();
    MenuFinished();


    GroupBegin(ASSETM_GROUP, 63, 1, 3, HostString(), 0);
    GroupBorderSpace(2, 2, 2, 2);
    GroupBegin(ASSETM_FILTERBAR, 59, 1, 0, HostString(), 0);
    GroupBegin(ASSETM_FILTERROW, 59, 4, 1, HostString(), 0);
    AddStaticText(ASSETM_FILTERLABEL, 0, 0, 0, GetResourceText(99));
    AddComboBox(ASSETM_SEARCHCOLUMN, 0, 120);
    // The entries use the column numbers as their ids, so the value read back from the combo box
    // is the search column itself.
    for (Int32 c : kSearchColumns)
        AddChild(ASSETM_SEARCHCOLUMN, c, GetAssetColumnTitle(c));
    AddIconButton(*this, ASSETM_CLEARFILTER, 300000187, GetResourceText(75));
    AddEditText(ASSETM_FILTER, 59);
    GroupEnd();
    GroupEnd();

    GroupBegin(ASSETM_LISTGROUP, 63, 1, 0, HostString(), 0);
    BaseContainer treeSettings;
    for (Int32 key : {KxFourCC("brdr"), KxFourCC("tvhh"), KxFourCC("tvfl"), KxFourCC("tvrh"), KxFourCC("tvab"),
                      TREEVIEW_MULTISELECT, KxFourCC("tvck")})
        treeSettings.SetBool(key, true);
    treeSettings.SetBool(KxFourCC("tver"), false);
    // The cast gives null if the tree could not be made; Rescan, Refresh and UpdateColumns then
    // return without doing anything.
    tree = dynamic_cast<TreeViewGui*>(AddCustomGui(ASSETM_TREE, CUSTOMGUI_TREEVIEW, HostString(), 63, 0, 0, treeSettings));
    GroupEnd();

    GroupBegin(ASSETM_LOWER, 59, 2, 0, HostString(), 0);
    GroupBegin(ASSETM_PREVIEWCOLUMN, 0, 1, 0, HostString(), 0);
    GroupBegin(ASSETM_PREVIEWGROUP, 0, 1, 0, HostString(), 0);
    AddUserAreaGadget(ASSETM_PREVIEW, 0, kPreviewSize, kPreviewSize);
    AttachUserArea(preview, ASSETM_PREVIEW, 0);
    GroupEnd();
    GroupEnd();
    GroupBegin(ASSETM_REPLACEBAR, 59, 1, 5, HostString(), 0);
    AddStaticText(ASSETM_FINDLABEL, 0, 0, 0, GetResourceText(102));
    GroupBegin(ASSETM_FINDROW, 59, 2, 1, HostString(), 0);
    AddIconButton(*this, ASSETM_CLEARFIND, 300000187, GetResourceText(75));
    AddEditText(ASSETM_FIND, 59);
    GroupEnd();
    AddStaticText(ASSETM_REPLACELABEL, 0, 0, 0, GetResourceText(104));
    GroupBegin(ASSETM_REPLACEROW, 59, 2, 1, HostString(), 0);
    AddIconButton(*this, ASSETM_CLEARREPLACE, 300000187, GetResourceText(75));
    AddEditText(ASSETM_REPLACE, 59);
    GroupEnd();
    GroupBegin(ASSETM_APPLYROW, 0, 2, 1, HostString(), 0);
    AddComboBox(ASSETM_REPLACEMODE, 0, 110);
    AddChild(ASSETM_REPLACEMODE, 0, GetResourceText(277));
    AddChild(ASSETM_REPLACEMODE, 1, GetResourceText(101));
    AddChild(ASSETM_REPLACEMODE, 2, GetResourceText(100));
    AddButton(ASSETM_APPLY, 0, 110, 0, GetResourceText(103));
    GroupEnd();
    GroupEnd();
    GroupEnd();
    GroupEnd();

    GroupBegin(ASSETM_STATUSGROUP, 58, 1, 1, HostString(), 0);
    GroupBorderSpace(0, 0, 0, 2);
    AddCustomGui(ASSETM_STATUS, CUSTOMGUI_STATUSBAR, HostString(), 58, 0, 0, BaseContainer());
    GroupEnd();

    if (MenuLineGroupBegin()) {
        AddIconToggle(*this, ASSETM_FILTERTOGGLE, 300000199, 300000198);
        GroupEnd();
    }

    HideElement(ASSETM_FILTERBAR, !filterBarShown);
    preview.ResizeBitmap(kPreviewSize, kPreviewSize, 24, false, false);
    preview.Clear();
    SetInt32(ASSETM_SEARCHCOLUMN, ASSETCOL_FILENAME);
    searchColumn = ASSETCOL_FILENAME;
    filterText = HostString();
    previewPath = HostString();
    preview.SetInputHandler([this](const BaseContainer& msg) { return HandlePreviewInput(msg); });
    dragStartX = dragStartY = -1;
    return InitValues();
}

// Puts the window back to its starting state. The old rows go before the tree is given its root,
// and Rescan comes last because it needs the tree, the filter and the columns in place.
bool AssetEditor::InitValues()
{
    continueEditing = false;
    editColumn = -1;
    filterBarShown = false;
    searchColumn = ASSETCOL_FILENAME;
    filterText = HostString();
    filesCount = missingCount = selectedCount = 0;
    dragStartX = dragStartY = -1;
    previewPath = HostString();
    assetsChanged = false;
    replaceSettings.Reset();
    root.DeleteChildren();
    preview.ResizeBitmap(kPreviewSize, kPreviewSize, 24, false, false);
    preview.Clear();
    if (tree) {
        tree->SetRoot(&root, &treeFunctions, this);
        // With an empty layout, UpdateColumns below finds that each shown column is missing and
        // builds the whole set afresh.
        tree->SetLayout(0, BaseContainer());
    }
    UpdateColumns();
    Rescan();
    return true;
}

// Rebuilds the rows from the active document. Pointers to earlier rows must not be kept across
// this call; the row to show again is remembered by its index instead.
void AssetEditor::Rescan()
{
    if (!tree)
        return;
    ++rescans;
    root.DeleteChildren();
    HostServices* host = kx::Host();
    HostDocument* document = host ? host->GetActiveDocument() : nullptr;
    AssetItem* remembered = nullptr;
    if (document) {
        HostRenderSettings* rs = document->GetActiveRenderSettings();
        LWKX_ASSERT(rs != nullptr);
        // Emptied first, so that a document without this renderer's video post does not keep the
        // settings of the previous one.
        rendererSettings = BaseContainer();
        if (rs)
            if (BaseVideoPost* post = FindVideoPost(rs, ID_RENDERER_VIDEOPOST))
                if (const BaseContainer* data = post->GetDataInstance())
                    rendererSettings = *data;
        const HostTime time = document->GetTime();
        // Guards the division below against a zero denominator.
        const Int64 den = time.den != 0 ? time.den : 1;
        // Frames are seconds times the frame rate, rounded toward zero: at 30 fps a time of 5/2
        // gives 30 * 5 / 2 = 75, and 1/4 gives 7. The product is taken in 64 bits so that a large
        // numerator does not overflow.
        const Int32 frame = Int32((Int64(document->GetFps()) * time.num) / den);
        // The order matters: the context is built from the settings just read, the resolver is
        // then bound to it and cleared, and only after that do the color space list and the rows
        // use the resolver.
        pathContext = RenderPathContext(document, rs, &rendererSettings, frame);
        resolver.Rebind(document, &pathContext, nullptr, CacheLookups, nullptr);
        resolver.Clear();
        colorSpaces.clear();
        ListColorSpaces(colorSpaces, true, document, &resolver);
        colorSpaceLabels.clear();
        for (const ColorSpaceEntry& e : colorSpaces)
            colorSpaceLabels[e.value.ToUtf8()] = e.label.ToUtf8();

        std::vector<AssetReference> references;
        CollectSceneAssets(document, references, skipTable);
        TreeItem* last = nullptr;
        for (size_t n = 0; n < references.size(); ++n) {
            // The index is the position in scan order, not in the sorted list. It finds the same
            // row again after a rescan only while the document yields its references in the same
            // order.
            auto* item = new AssetItem(references[n], Int64(n), &resolver, &replaceSettings, this, &colorSpaceLabels);
            item->isAssetUrl = false;
            item->convertible = false;
            item->Update();
            if (last)
                last->InsertBeside(item, true);
            else
                TreeItem::AppendChild(&root, item);
            last = item;
            if (reselectIndex != -1 && item->index == reselectIndex)
                remembered = item;
        }
    } else {
        resolver.Rebind(nullptr, nullptr, nullptr, CacheLookups, nullptr);
        resolver.Clear();
    }
    // Sorting waits until the rows are all in, so inserting them can simply follow the scan order.
    treeFunctions.Sort(&root);
    if (remembered) {
        tree->ShowItem(remembered);
        Refresh();
        // Refresh has just applied the filter again, so a row that no longer matches is not opened
        // for editing. The flag is cleared before the edit starts, so the request is used once.
        if (remembered->visible && continueEditing && editColumn != -1) {
            continueEditing = false;
            StartCellEdit(remembered, editColumn);
            UpdateStatus();
            return;
        }
    } else {
        Refresh();
    }
    continueEditing = false;
    UpdateStatus();
}

// Applies the current filter to the existing rows without reading the document. The text is passed
// in lower case; an empty filter shows all rows again.
void AssetEditor::FilterAgain()
{
    if (!filterText.IsEmpty())
        FilterAssetRows(&root, searchColumn, filterText.ToLower());
    else
        root.ShowAll();
}

// Finds cache files that more than one source would map to. The first pass gathers the distinct
// sources of each cache; the second flags the rows involved. Two rows using the same source count
// once, so they do not make a cache shared.
void AssetEditor::MarkSharedCaches()
{
    std::map<std::string, std::set<std::string>> sources;
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->convertible)
            sources[CacheFileOf(i->resolvedPath).ToUtf8()].insert(i->resolvedPath.ToUtf8());
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        if (!i->convertible)
            continue;
        const std::string cache = CacheFileOf(i->resolvedPath).ToUtf8();
        const std::set<std::string>& shared = sources[cache];
        if (shared.size() < 2)
            continue;
        i->sharedCache = true;
        // Clearing this keeps UseCachedTextures from switching the row to a cache that may hold
        // the other source's image.
        i->cached = false;
        // The set outlives the refresh, so each cache is reported once and not on every update. At
        // least two sources are present here, which makes the second name valid to read.
        if (m_warnedSharedCaches.insert(cache).second)
            LW_Log(LW_LOG_WARNING, "Asset Manager: '%s' and '%s' share the texture cache '%s'; neither uses it",
                   shared.begin()->c_str(), std::next(shared.begin())->c_str(), cache.c_str());
    }
}

// Updates the view from the rows as they stand. Shared caches are marked first, because that
// changes the cached flag the later steps may show.
void AssetEditor::Refresh()
{
    if (!tree)
        return;
    MarkSharedCaches();
    FilterAgain();
    UpdateColumns();
    tree->Refresh();
    UpdateStatus();
}

// Brings the tree's columns in line with the column choice. The layout is replaced only when a
// column was added or removed; otherwise just the menu check marks are set.
void AssetEditor::UpdateColumns()
{
    if (!tree)
        return;
    BaseContainer layout;
    if (!tree->GetLayout(layout))
        layout = BaseContainer();
    bool changed = false;
    std::map<Int32, Int32> widths;
    HostUserArea* area = tree->GetTreeViewArea();
    const Int32 start = (area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT) + 4;
    for (Int32 c = ASSETCOL_STATUS; c <= ASSETCOL_CACHED; ++c) {
        const bool shown = IsColumnShown(c);
        // This id has to match the one CreateLayout gave the entry, so the 1000 is tied to
        // ASSETM_COLUMNMENU and the column numbers.
        if (c > ASSETCOL_STATUS)
            MenuInitString(c + 1000, true, shown);
        const bool present = layout.Has(c);
        // A column that stays has its present width noted, because setting a new layout below
        // would otherwise lose what the user dragged it to.
        if (present == shown) {
            if (shown)
                widths[c] = tree->GetColumnWidth(c);
            continue;
        }
        changed = true;
        if (!shown)
            continue;
        // A new column is measured from its texts. Without rows the width is 0, which the last
        // loop skips, leaving the tree's own width.
        widths[c] = root.firstChild ? TreeItem::GetMaxTextWidth(&root, c, area, start) : 0;
    }
    if (!changed)
        return;
    BaseContainer ordered;
    Int32 count = 0;
    for (Int32 c = ASSETCOL_STATUS; c <= ASSETCOL_CACHED; ++c)
        if (IsColumnShown(c)) {
            // A column already in the layout keeps its type; a new one gets TREECOLUMN_USER.
            ordered.SetInt32(c, layout.GetInt32(c, TREECOLUMN_USER));
            ++count;
        }
    tree->SetLayout(count, ordered);
    for (const auto& [c, w] : widths)
        if (w > 0)
            tree->SetColumnWidth(c, w);
}

// Recounts the rows and previews the first selected one. With nothing selected the preview is left
// as it was, while the counts and the Apply button are still updated.
void AssetEditor::UpdateStatus()
{
    filesCount = missingCount = selectedCount = 0;
    AssetItem* first = nullptr;
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        ++filesCount;
        if (!i->exists)
            ++missingCount;
        if (i->IsSelected()) {
            ++selectedCount;
            if (!first)
                first = i;
        }
    }
    if (first) {
        if (first->exists) {
            // Loaded for its layer set, so the preview shows the layers the asset uses. Without a
            // document it stays at its defaults.
            LWFile file;
            if (HostDocument* document = Document())
                first->GetFileData(file, document);
            // A tiled path names no single file, so the first tile stands in for it:
            // wall_<UDIM>.exr is previewed as wall_1001.exr.
            const HostPath path(ReplaceTileTokensWithFirstTile(first->resolvedPath));
            // A file that cannot be read shows nothing; the last path stays for the drag.
            if (preview.LoadImage(path, file.layerset, Document(), false))
                previewPath = path.GetString();
            else
                preview.Clear();
        } else {
            preview.Clear();
        }
        preview.Redraw();
    }
    const HostString text = filesCount > 0 ? StdToHostString(FormatStdString("Files:%d Missing:%d Selected:%d",
                                                                              int(filesCount), int(missingCount),
                                                                              int(selectedCount)))
                                           : HostString();
    if (auto* status = dynamic_cast<StatusBarGui*>(FindCustomGui(ASSETM_STATUS, CUSTOMGUI_STATUSBAR))) {
        BaseContainer shown(STATUSBAR_CONTAINER);
        shown.SetString(STATUSBAR_TEXT, text);
        status->SetStatus(shown);
    }
    // Apply needs both a search text and at least one selected row.
    Enable(ASSETM_APPLY, !replaceSettings.search.IsEmpty() && selectedCount >= 1);
}

bool AssetEditor::Command(Int32 id, const BaseContainer& msg)
{
    bool filterAgain = false;
    BaseContainer escape;
    // Escape is polled from the keyboard state here, so it is handled along with whichever command
    // arrives while the key is down.
    if (kx::GetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, escape) && escape.GetInt32(INPUT_VALUE) != 0) {
        if (IsActive(ASSETM_FILTER)) {
            SetString(ASSETM_FILTER, HostString());
            filterText = HostString();
            filterAgain = true;
        } else if (IsActive(ASSETM_TREE)) {
            DeselectAll();
        }
    }
    // The common ending for changes that affect only the view: the rows are kept and filtered
    // again, without a rescan.
    auto done = [&]() {
        if (tree) {
            FilterAgain();
            UpdateColumns();
            tree->Refresh();
            UpdateStatus();
        }
        return true;
    };
    // Offset 0 would be the status column and is excluded.
    if (id > ASSETM_COLUMNMENU + 0 && id <= ASSETM_COLUMNMENU + (ASSETCOL_CACHED - ASSETCOL_STATUS)) {
        // Offset 3, for example, flips bit 3, so the mask changes by 8 and a second click restores
        // it.
        columnMask ^= 1u << UInt32(id - ASSETM_COLUMNMENU);
        Rescan();
        return true;
    }
    // Used for the filter only. The find and replace texts are read untrimmed, since spaces in
    // them can be part of a path.
    auto readTrimmed = [this](Int32 gadget, HostString& out) {
        GetString(gadget, out);
        TrimString(out, U' ');
    };
    switch (id) {
    case ASSETM_FILTER: readTrimmed(ASSETM_FILTER, filterText); return done();
    case ASSETM_SEARCHCOLUMN: {
        Int32 column = searchColumn;
        GetInt32(ASSETM_SEARCHCOLUMN, column);
        searchColumn = column;
        // Without a filter text the column makes no difference to what is shown, so nothing is
        // rebuilt.
        if (!filterText.IsEmpty()) {
            Rescan();
            return true;
        }
        return filterAgain ? done() : true;
    }
    case ASSETM_CLEARFILTER:
        SetString(ASSETM_FILTER, HostString());
        filterText = HostString();
        return done();
    case ASSETM_FILTERTOGGLE:
        filterBarShown = !filterBarShown;
        HideElement(ASSETM_FILTERBAR, !filterBarShown);
        LayoutChanged(ASSETM_GROUP);
        // Hiding the bar drops the filter but leaves the text in its field, so showing the bar
        // again brings the same filter back.
        if (filterBarShown)
            readTrimmed(ASSETM_FILTER, filterText);
        else
            filterText = HostString();
        return done();
    case ASSETM_FIND: GetString(ASSETM_FIND, replaceSettings.search); return done();
    case ASSETM_REPLACE: GetString(ASSETM_REPLACE, replaceSettings.replacement); return done();
    case ASSETM_CLEARFIND:
        SetString(ASSETM_FIND, HostString());
        replaceSettings.search = HostString();
        return done();
    case ASSETM_CLEARREPLACE:
        SetString(ASSETM_REPLACE, HostString());
        replaceSettings.replacement = HostString();
        return done();
    case ASSETM_REPLACEMODE: {
        Int32 mode = replaceSettings.mode;
        GetInt32(ASSETM_REPLACEMODE, mode);
        replaceSettings.mode = mode;
        return done();
    }
    case ASSETM_APPLY:
        ApplyReplace();
        HostRefresh();
        Rescan();
        return true;
    default:
        if (filterAgain)
            return done();
        return HostAsyncDialog::Command(id, msg);
    }
}

// Follows changes of the document with a rescan. Render sessions are invalidated here once for
// whatever asset changes have gathered since the last time, not once per change.
bool AssetEditor::CoreMessage(Int32 id, const BaseContainer& msg)
{
    if (IsNewDocumentChange(id, msg, m_lastMuid)) {
        Rescan();
        if (assetsChanged) {
            InvalidateAllIprSessions();
            assetsChanged = false;
        }
    }
    return HostAsyncDialog::CoreMessage(id, msg);
}

// Starts a file drag from the preview image. Returning false means the input was not used, as for
// other devices, when no path has been previewed, or on release.
bool AssetEditor::HandlePreviewInput(const BaseContainer& msg)
{
    if (msg.GetInt32(INPUT_DEVICE) != DEVICE_MOUSE || msg.GetInt32(INPUT_CHANNEL) != 1 || previewPath.IsEmpty())
        return false;
    if (msg.GetInt32(INPUT_VALUE) == 0) {
        dragStartX = dragStartY = -1;
        return false;
    }
    const Int32 x = msg.GetInt32(INPUT_X), y = msg.GetInt32(INPUT_Y);
    // Both values at -1 mean no drag is pending, so this event sets the starting point.
    if (dragStartX == -1 && dragStartY == -1) {
        dragStartX = x;
        dragStartY = y;
    }
    // Small movements do not count: from 40,40 a move to 41,41 is ignored, while 42,40 starts the
    // drag.
    if (std::abs(x - dragStartX) < 2 && std::abs(y - dragStartY) < 2)
        return false;
    const HostPath path(previewPath);
    preview.HandleMouseDrag(msg, DRAGTYPE_FILENAME, &path, 0);
    return true;
}

// ---------------------------------------------------------------- operations on the selection

bool AssetEditor::OpenGroup(bool& opened)
{
    // Opens the undo group on first need, so an operation that touches no row can leave no empty
    // step. The caller keeps the flag and must call EndUndo once when it is set.
    if (opened)
        return true;
    if (!OpenUserUndoGroup(Document()))
        return false;
    opened = true;
    return true;
}

bool AssetEditor::HasSelection() const
{
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->IsSelected())
            return true;
    return false;
}

bool AssetEditor::RevealFirstSelected()
{
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->IsSelected()) {
            i->Reveal();
            break;
        }
    Refresh();
    return true;
}

// Runs a change on each selected row inside one undo group. The next row is read after the change
// has run, so a change must not remove or move its row.
bool AssetEditor::ForEachSelectedInGroup(const std::function<void(AssetItem&, HostDocument&)>& change)
{
    HostDocument* document = Document();
    if (!document)
        return false;
    bool opened = false;
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        if (!i->IsSelected())
            continue;
        // A refusal can only happen at the first selected row, before anything has changed, so
        // returning here leaves no group open.
        if (!OpenGroup(opened))
            return false;
        change(*i, *document);
    }
    if (opened)
        document->EndUndo();
    Refresh();
    return true;
}

bool AssetEditor::LocalizeSelection()
{
    return ForEachSelectedInGroup([](AssetItem& i, HostDocument& document) { i.Localize(&document); });
}

bool AssetEditor::MakeSelectionAbsolute()
{
    // An asset URL still opens the group: a run over URLs alone is one empty step.
    return ForEachSelectedInGroup([](AssetItem& i, HostDocument&) {
        if (!i.isAssetUrl)
            i.SetPath(i.resolvedPath, false);
    });
}

bool AssetEditor::ClearSelectionPaths()
{
    return ForEachSelectedInGroup([](AssetItem& i, HostDocument&) { i.SetPath(HostString(), false); });
}

bool AssetEditor::ApplyReplace()
{
    HostDocument* document = Document();
    if (!document)
        return false;
    // A refused group stops it, as every other operation on the selection.
    bool opened = false;
    // The group is opened before the loop, so EndUndo below needs no check.
    if (!OpenGroup(opened))
        return false;
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        if (!i->IsSelected() || i->isAssetUrl)
            continue;
        HostString replaced;
        // The search runs on the path as stored, so a relative path is not turned into a resolved
        // one.
        ReplaceInPath(replaceSettings, replaced, i->storedPath);
        i->SetPath(replaced, false);
    }
    document->EndUndo();
    HostRefresh();
    Refresh();
    return true;
}

// Points the selected rows at one chosen file. The selection is checked first, so no file dialog
// appears without one.
bool AssetEditor::RelinkSelectionToFile()
{
    if (!HasSelection())
        return false;
    HostPath chosen;
    if (!kx::SelectFile(chosen, kFileSelectAny, kFileSelectLoad, HostString()))
        return false;
    HostDocument* document = Document();
    if (!document)
        return false;
    // Called once, outside the loop; the selected rows all receive the one path it returns.
    const HostString file = CopyTextureToTexFolder(chosen, false, document).GetString();
    // Each row keeps its own undo group: the rows are edits of the path column.
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->IsSelected())
            i->SetColumnText(ASSETCOL_PATH, file);
    Refresh();
    return true;
}

// Looks for each selected file by name in the chosen folder and those below it. Rows whose file is
// not found keep their path.
bool AssetEditor::LocateSelectionInFolder()
{
    if (!HasSelection())
        return false;
    HostPath chosen;
    if (!kx::SelectFile(chosen, kFileSelectAny, kFileSelectFolder, GetResourceText(278)))
        return false;
    HostDocument* document = Document();
    if (!document)
        return false;
    const std::string top = HostToStdString(chosen.GetString());
    // Every folder once, links followed but never twice into the same folder.
    std::vector<std::string> folders{top};
    ListSubfolders(folders, top, true);
    bool opened = false;
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        if (!i->IsSelected())
            continue;
        HostString name, candidate;
        // The two names differ in use: candidate is what is looked up on disk, name is what gets
        // stored in the path.
        if (!GetLocateCandidate(i->storedPath, name, candidate))
            continue;
        for (const std::string& folder : folders) {
            const HostString base = StdToHostString(folder) + HostString("/");
            if (!kx::FileExists(HostPath(base + candidate)))
                continue;
            // Opened at the first match, so a search that finds nothing adds no undo step.
            if (!OpenGroup(opened))
                return false;
            i->SetPath(ToForwardSlashes(base + name), false);
            // The first folder with a match wins. The chosen folder heads the list, so a file
            // there is preferred to one of the same name in a subfolder.
            break;
        }
    }
    if (opened)
        document->EndUndo();
    Refresh();
    return true;
}

bool AssetEditor::ApplyColorSpaceFileRules()
{
    HostDocument* document = Document();
    if (!document)
        return false;
    // Used by both passes below, so the rows that are changed are the same ones whose paths were
    // looked up.
    auto ruled = [](const AssetItem* i) {
        return i->IsSelected() && (i->kind == ASSETKIND_LWFILE || i->kind == ASSETKIND_NODEPORT) &&
               !i->storedPath.IsEmpty();
    };
    // Keyed by stored path, so rows naming the same file share one lookup and get the same color
    // space.
    std::map<std::string, std::string> files;
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (ruled(i))
            files[i->storedPath.ToUtf8()] = std::string();
    GetColorSpacesForFiles(files, document, &resolver);
    bool opened = false;
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        if (!ruled(i))
            continue;
        const auto found = files.find(i->storedPath.ToUtf8());
        if (found == files.end())
            continue;
        if (!OpenGroup(opened))
            return false;
        i->SetColorSpace(HostString(found->second.c_str()), false);
    }
    if (opened)
        document->EndUndo();
    Refresh();
    return true;
}

// ---------------------------------------------------------------- the texture cache

bool AssetEditor::UseCachedTextures()
{
    return ForEachSelectedInGroup([](AssetItem& i, HostDocument&) {
        // Bitmap shaders and plain file names are never switched.
        if (!i.cached || (i.kind != ASSETKIND_LWFILE && i.kind != ASSETKIND_NODEPORT))
            return;
        // Only the suffix of the stored path changes: tex/wood.png becomes tex/wood.lwtexbin, and
        // a relative path stays relative. Rows with a shared cache were already left out by their
        // cleared cached flag.
        HostPath path(i.storedPath);
        path.SetSuffix(HostString("lwtexbin"));
        i.SetPath(path.GetString(), false);
    });
}

// Gathers the cache files of the selected rows, takes out the shared ones, asks, and then deletes.
// Nothing on disk is touched before the user agrees.
bool AssetEditor::DeleteCachedTextures()
{
    HostDocument* document = Document();
    if (!document)
        return false;
    // A set, so a cache reached from several rows is counted and deleted once.
    std::set<std::string> files;
    for (AssetItem* i = FirstRow(); i; i = Next(i)) {
        // An asset URL has no folder on disk to delete from.
        if (!i->IsSelected() || i->isAssetUrl)
            continue;
        std::vector<HostPath> listed;
        i->ListFiles(listed, document);
        for (const HostPath& file : listed) {
            const HostString candidate = CachedTextureCandidate(i->resolvedPath, file.GetString());
            // Regular files only: a folder, or a link to one, is never a cache file.
            if (!candidate.IsEmpty() && kx::FileExists(HostPath(candidate)))
                files.insert(candidate.ToUtf8());
        }
    }
    // A cache that another row's source shares may be that row's: it stays.
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->sharedCache && files.erase(CacheFileOf(i->resolvedPath).ToUtf8()))
            LW_Log(LW_LOG_WARNING, "Asset Manager: Not deleting the shared texture cache '%s'",
                   CacheFileOf(i->resolvedPath).ToUtf8().c_str());
    if (files.empty())
        return false;
    HostServices* host = kx::Host();
    if (!host || !host->QuestionDialog(StdToHostString(FormatStdString("Delete %d cached textures?", int(files.size())))))
        return false;
    for (const std::string& file : files)
        host->DeleteFile(HostPath(StdToHostString(file)), DELETEFILE_FILESONLY);
    host->PostUpdate();
    return true;
}

// Converts the selected rows that can be converted, after an options dialog and a confirmation.
// Returns false if there is nothing to convert, a dialog is declined or the job cannot be
// prepared.
bool AssetEditor::ConvertSelectedTextures()
{
    HostDocument* document = Document();
    if (!document)
        return false;
    TextureConversionList list;
    for (AssetItem* i = FirstRow(); i; i = Next(i))
        if (i->IsSelected() && i->convertible) // selectable and selected
            CollectConversionFiles(*i, document, list);
    // Checked before the options dialog, so the user is not asked about an empty conversion.
    if (list.empty())
        return false;
    TextureConversionOptionsDialog options;
    if (!options.OpenModal(-1, -1))
        return false;
    std::vector<std::string> global;
    options.GetOptions(global);
    HostServices* host = kx::Host();
    if (!host ||
        !host->QuestionDialog(StdToHostString(FormatStdString("Begin Conversion of %d textures?", int(list.size())))))
        return false;
    TextureConversionJob job;
    if (!job.Prepare(list, global))
        return false;
    // A cancelled run keeps the files converted so far and still counts as started.
    if (job.Open(-1, -1))
        host->PostUpdate();
    return true;
}
