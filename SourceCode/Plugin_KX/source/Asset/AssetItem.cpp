/*
 * Gives an asset row its derived state and writes edits back to the place in the scene that names
 * the file. Update reads the stored path through the row's links, resolves it with the shared
 * resolver and fills in the cache, sequence and colour-space fields, which GetColumnText then
 * serves as cell text. Edits go through SetPath or SetColorSpace, which find the place again,
 * record an undo step, write, and on success call Changed to refresh the row and tell the
 * listener. Both compare the new value with the row's last read one, so Update has to run before a
 * row is edited. The free functions do the path arithmetic for replacing, locating and cache
 * lookup.
 */
#include "Asset/AssetItem.h"

#include "base/Files.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"

#include <kx/description.h>
#include <kx/dialog.h>

#include <cstdio>

namespace {

// Only space and tab count as blank; a line break inside a stored path survives trimming.
bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }

// " a b " gives begin 1 and end 4, so "a b"; inner blanks stay. For text of blanks alone begin
// runs up to end, the second loop does not start, and the result is empty.
HostString Trimmed(const HostString& text)
{
    const std::u32string& c = text.Chars();
    size_t begin = 0, end = c.size();
    while (begin < end && IsBlank(c[begin]))
        ++begin;
    while (end > begin && IsBlank(c[end - 1]))
        --end;
    return HostString(c.substr(begin, end - begin));
}

bool EndsWithSeparator(const HostString& text)
{
    // The length test comes first so that an empty text is not indexed at -1.
    const Int64 n = text.GetLength();
    return n > 0 && (text[n - 1] == U'/' || text[n - 1] == U'\\');
}

// The folder part, a separator when there is one, and the name, in native form.
HostString JoinFolder(const HostString& folder, const HostString& name)
{
    HostString joined = folder;
    // An empty folder adds no separator; otherwise a bare "wall.png" would turn into "/wall.png",
    // a path from the root.
    if (!folder.IsEmpty() && !EndsWithSeparator(folder))
        joined += HostString("/");
    joined += name;
    return ToNativePath(HostPath(joined)).GetString();
}

// Null unless the variant holds custom data, so a parameter of another type is skipped rather than
// misread. The result is read-only; writers copy the LWFile, change one field and store the whole
// copy back.
const LWFile* ParameterFile(const HostVariant& value)
{
    return value.GetType() == HostVariant::Type::CustomData
               ? static_cast<const LWFile*>(value.GetCustomData(LWFILE_DATATYPE))
               : nullptr;
}

// The gate before node-graph access for port rows: null for a missing owner, for an owner that is
// no material and for a material of another kind.
HostMaterial* NodeMaterialOf(HostElement* owner)
{
    HostMaterial* material = owner ? owner->ToMaterial() : nullptr;
    return material && IsLorvaneNodeMaterial(material) ? material : nullptr;
}

// Whether the host finds the file from the document: it lies in the document's folder, its "tex"
// folder or one of the host's texture search folders.
bool IsFoundFromDocument(const HostString& file, HostDocument* document)
{
    if (file.IsEmpty() || !document)
        return false;
    // Both sides of the comparison are brought to forward slashes, since the texts are then
    // compared exactly. A file in a subfolder of a candidate does not match.
    const std::string folder = ToForwardSlashesStd(HostPath(file).GetDirectory().GetString().ToUtf8());
    const HostPath documentFolder = document->GetPath();
    // A document without a folder has nothing to search from, so its files are not found by bare
    // name and keep their full path in Localize.
    if (documentFolder.IsEmpty())
        return false;
    std::vector<std::string> candidates = {ToForwardSlashesStd(documentFolder.GetString().ToUtf8()),
                                           ToForwardSlashesStd((documentFolder + HostString("tex")).GetString().ToUtf8())};
    if (HostServices* host = kx::Host()) {
        std::vector<TextureSearchFolder> folders;
        HostString error;
        // When the host cannot list its search folders, the document's folder and its "tex" folder
        // are still tried.
        if (host->GetTextureSearchFolders(documentFolder, folders, error))
            for (const TextureSearchFolder& f : folders)
                if (f.enabled && !f.folder.IsEmpty())
                    candidates.push_back(ToForwardSlashesStd(f.folder.GetString().ToUtf8()));
    }
    for (std::string c : candidates) {
        // Works on a copy of the candidate: "/proj/tex/" becomes "/proj/tex" to match the form of
        // a directory part, while the root "/" keeps its only character.
        while (c.size() > 1 && c.back() == '/')
            c.pop_back();
        if (c == folder)
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- paths

void PathReplaceSettings::Reset()
{
    mode = 0;
    search = HostString();
    replacement = HostString();
}

// Shared by the preview column and the row edits' path rules: modes 1 and 2 split the path,
// replace in one part and join again. In mode 1, "old/old.png" with "old" to "new" keeps its file
// name and changes only the folder, giving "new/old.png" in native form. Because of that
// rejoining, separators may change even where the search text does not occur.
void ReplaceInPath(const PathReplaceSettings& settings, HostString& out, const HostString& path)
{
    const HostPath p(path);
    switch (settings.mode) {
    case 0:
        out = path;
        ReplaceAll(out, settings.search, settings.replacement);
        break;
    case 1: {
        HostString folder = p.GetDirectory().GetString();
        ReplaceAll(folder, settings.search, settings.replacement);
        out = JoinFolder(folder, p.GetFileName());
        break;
    }
    case 2: {
        HostString name = p.GetFileName();
        ReplaceAll(name, settings.search, settings.replacement);
        out = JoinFolder(p.GetDirectory().GetString(), name);
        break;
    }
    default:
        out = path;
        break;
    }
    // Trimming applies in every mode, so a stored path with blanks at its ends comes out different
    // even when nothing was replaced.
    out = Trimmed(out);
}

HostString ReplaceFileNameComponent(const HostString& path, const HostString& name)
{
    // Cuts at the last separator of either kind and keeps it: for "a/b\c.png" pos is 3, the kept
    // part is "a/b\" and the new name follows. The rest of the path is not normalised.
    const size_t pos = path.Chars().find_last_of(U"/\\");
    if (pos == std::u32string::npos)
        return name;
    return HostString(path.Chars().substr(0, pos + 1)) + name;
}

bool GetLocateCandidate(const HostString& storedPath, HostString& name, HostString& candidate)
{
    const std::u32string& c = storedPath.Chars();
    const size_t pos = c.find_last_of(U"/\\");
    // A path ending in a separator leaves an empty name and so ends in false. Both outputs are
    // written even then, so callers must go by the return value.
    name = Trimmed(pos == std::u32string::npos ? storedPath : HostString(c.substr(pos + 1)));
    // The name keeps its tile tokens while the candidate names one concrete tile, because a name
    // with tokens does not match a file on disk.
    candidate = HasTileToken(name) ? ReplaceTileTokensWithFirstTile(name) : name;
    const std::string text = candidate.ToUtf8();
    return !text.empty() && text != "." && text != "..";
}

HostString CachedTextureCandidate(const HostString& resolvedPath, const HostString& listedName)
{
    // Both come from the document: only a plain name joined to the resolved file's own folder.
    const std::u32string& c = listedName.Chars();
    const size_t pos = c.find_last_of(U"/\\");
    const HostString name = pos == std::u32string::npos ? listedName : HostString(c.substr(pos + 1));
    const std::string text = name.ToUtf8();
    if (text.empty() || text == "." || text == "..")
        return HostString();
    // Without a separator there is no folder to place the cache in; the replacement below would
    // return a bare name that is not tied to the source.
    if (resolvedPath.Chars().find_last_of(U"/\\") == std::u32string::npos)
        return HostString();
    // For "/proj/tex/wall.png" and the listed name "D:\old\brick.jpg", only "brick.jpg" is used,
    // and the result is "/proj/tex/brick.lwtexbin". Whether that file exists is left to the
    // caller.
    HostPath cache(name);
    cache.SetSuffix(HostString("lwtexbin"));
    return ReplaceFileNameComponent(resolvedPath, cache.GetString());
}

HostString CacheFileOf(const HostString& resolvedPath)
{
    // The tile tokens are replaced before the suffix is set, so all tiles of a texture share one
    // cache name. The source suffix is lost, which is why sources differing only by suffix clash.
    HostPath cache(ReplaceTileTokensWithFirstTile(resolvedPath));
    cache.SetSuffix(HostString("lwtexbin"));
    return cache.GetString();
}

// ---------------------------------------------------------------- the item

AssetItem::AssetItem(const AssetReference& reference, Int64 position, TexturePathResolver* pathResolver,
                     const PathReplaceSettings* replace, AssetChangeListener* listener,
                     const std::map<std::string, std::string>* labels)
    : index(position), resolver(pathResolver), replaceSettings(replace), changeListener(listener),
      colorSpaceLabels(labels), parameterId(reference.parameterId), kind(reference.kind),
      revealMode(reference.revealMode), nodeHandle(reference.node), portId(reference.portId)
{
    // Elements are kept as links and not as pointers. Each use resolves them again through the
    // document, and an element that can no longer be found comes back as null, which the readers
    // and writers below check.
    if (reference.element)
        elementLink = HostLink(reference.element->GetMarker());
    if (reference.owner)
        ownerLink = HostLink(reference.owner->GetMarker());
}

HostDocument* AssetItem::GetDocument() const
{
    // The document comes from the shared resolver; a row without one has no document, and its
    // edits then do nothing.
    return resolver ? resolver->GetDocument() : nullptr;
}

HostElement* AssetItem::GetOwner(HostDocument* document) const
{
    return document && !ownerLink.IsEmpty() ? document->ResolveLink(ownerLink) : nullptr;
}

HostElement* AssetItem::GetElement(HostDocument* document) const
{
    return document && !elementLink.IsEmpty() ? document->ResolveLink(elementLink) : nullptr;
}

HostShader* AssetItem::FindBitmapShader(HostElement* element, HostDocument* document) const
{
    if (!element)
        return nullptr;
    HostVariant value;
    // A parameter that holds a link decides alone: an unresolved link, or one to something other
    // than a bitmap shader, gives null without falling back on the element. The element itself is
    // considered only when there is no such link value.
    if (parameterId >= 0 && element->GetParameter(DescriptionId(parameterId), value, 0) &&
        value.GetType() == HostVariant::Type::Link) {
        HostElement* linked = document ? document->ResolveLink(value.GetLink()) : nullptr;
        return linked && linked->IsInstanceOf(Xbitmap) ? linked->ToShader() : nullptr;
    }
    return element->IsInstanceOf(Xbitmap) ? element->ToShader() : nullptr;
}

// False means that the column has no text at all, as for the status and preview columns; a text
// column with nothing to show returns true with an empty text.
bool AssetItem::GetColumnText(Int32 column, HostString& out) const
{
    HostDocument* document = GetDocument();
    // Asset URLs are shown as system paths, while storedPath keeps the URL text that is compared
    // and written.
    const HostString shown = isAssetUrl ? UrlTextToSystemPath(storedPath) : storedPath;
    switch (column) {
    case ASSETCOL_FILENAME: out = HostPath(shown).GetFileName(); return true;
    // The suffix is taken from the file name alone, so a dot in a folder name plays no part.
    case ASSETCOL_SUFFIX: out = HostPath(HostPath(shown).GetFileName()).GetSuffix(); return true;
    case ASSETCOL_PATH: out = shown; return true;
    case ASSETCOL_RESOLVED: out = resolvedPath; return true;
    case ASSETCOL_REPLACED: GetReplacedPath(out); return true;
    case ASSETCOL_OWNER: {
        HostElement* owner = GetOwner(document);
        out = owner ? owner->GetName() : HostString("Unknown");
        return true;
    }
    case ASSETCOL_OWNERTYPE: {
        HostElement* owner = GetOwner(document);
        HostServices* host = kx::Host();
        out = owner && host ? host->GetTypeName(owner->GetType()) : HostString();
        return true;
    }
    case ASSETCOL_ELEMENT: {
        HostElement* element = GetElement(document);
        // Left empty when the element is its own owner, as the owner column names it already.
        out = element && element != GetOwner(document) ? element->GetName() : HostString();
        return true;
    }
    case ASSETCOL_COLORSPACE:
        out = kind == ASSETKIND_LWFILE || kind == ASSETKIND_NODEPORT ? colorSpaceLabel : HostString();
        return true;
    case ASSETCOL_LAYER: {
        HostElement* owner = GetOwner(document);
        Vector color;
        if (!owner || !owner->GetLayerInfo(document, out, color))
            out = HostString();
        return true;
    }
    case ASSETCOL_SEQUENCE: out = sequenceText; return true;
    case ASSETCOL_CACHED:
        // The order matters: a file that cannot be converted shows nothing, and a shared cache
        // hides the yes or no, since an existing cache file could belong to the other source.
        out = !convertible ? HostString() : sharedCache ? HostString("Shared") : HostString(cached ? "Yes" : "No");
        return true;
    default: return false;
    }
}

// A rename also changes the stored path yet returns false, so false does not mean that nothing was
// written. Both edits open their own undo group.
bool AssetItem::SetColumnText(Int32 column, const HostString& text)
{
    if (column == ASSETCOL_PATH) {
        SetPath(IsAssetUrl(HostPath(text)) ? UrlTextNormalized(text) : text, true);
        return true;
    }
    if (column == ASSETCOL_FILENAME) {
        // A URL is renamed in its system form and then turned back into URL text, so that the row
        // does not change from a URL to a plain path.
        const HostString path = isAssetUrl ? UrlTextToSystemPath(storedPath) : storedPath;
        HostString renamed = ReplaceFileNameComponent(path, text);
        if (isAssetUrl)
            renamed = UrlTextNormalized(renamed);
        SetPath(renamed, true);
    }
    return false;
}

// Returns true only when a group was opened here, and the caller must then close it with EndUndo.
// With ownUndoGroup false the step joins the group the caller already holds, and the result is
// false so that it is not closed too early.
bool AssetItem::BeginChange(HostDocument* document, HostElement* element, bool ownUndoGroup) const
{
    const bool group = ownUndoGroup && OpenUserUndoGroup(document);
    if (group || !ownUndoGroup)
        document->AddUndo(UNDOTYPE_CHANGE, element);
    return group;
}

bool AssetItem::WriteNodePort(HostDocument* document, bool writeColorSpace, const HostString& value)
{
    HostMaterial* material = NodeMaterialOf(GetOwner(document));
    const zentor::GraphModelRef graph = material ? HostMaterialGetNodeGraph(material, zentor::Id(kNodeSpaceId))
                                                 : zentor::GraphModelRef();
    if (!graph)
        return false;
    // From here on each way out either rolls back or commits, so a failed read or write leaves no
    // half-done edit in the graph.
    zentor::Result<zentor::GraphTransaction> transaction = graph->BeginTransaction();
    if (transaction.IsError())
        return false;
    // The caller's group is open already; the own group closes with the caller's step.
    document->AddUndo(UNDOTYPE_CHANGE, material);
    zentor::Result<LWFile> bundle = ReadFilePortBundle(nodeHandle, portId);
    if (bundle.IsError()) {
        transaction->Rollback();
        return false;
    }
    // The whole bundle is read, one field changed and all of it written back, so the port's other
    // settings survive the edit.
    LWFile file = *bundle;
    if (writeColorSpace)
        file.colorspace = value;
    else
        file.path = Trimmed(value);
    if (WriteFilePortBundle(nodeHandle, portId, 0, file).IsError()) {
        transaction->Rollback();
        return false;
    }
    return transaction->Commit().IsOk();
}

void AssetItem::SetPath(const HostString& path, bool ownUndoGroup)
{
    HostDocument* document = GetDocument();
    // An unchanged path stops here, before any undo group opens, so committing a cell without
    // editing it leaves no empty undo step. The comparison uses the path from the last Update, not
    // a fresh read.
    if (path == storedPath || kind == ASSETKIND_NONE || !document)
        return;
    // A node port has no element of its own to change; the undo step and the edit go to the
    // material that owns the graph.
    HostElement* element = kind == ASSETKIND_NODEPORT ? GetOwner(document) : GetElement(document);
    if (!element)
        return;
    bool changed = false;
    bool group = false;
    HostVariant value;
    switch (kind) {
    case ASSETKIND_BITMAP:
        if (HostShader* shader = FindBitmapShader(element, document)) {
            // The undo step is recorded before the write, so that it holds the old state; the
            // other branches keep the same order.
            group = BeginChange(document, shader, ownUndoGroup);
            changed = shader->SetParameter(DescriptionId(BITMAP_FILE), HostVariant(HostPath(path)), 0);
        }
        break;
    case ASSETKIND_LWFILE:
        // The value is checked before the group opens, so a parameter of another type leaves the
        // undo history untouched.
        if (element->GetParameter(DescriptionId(parameterId), value, 0))
            if (const LWFile* stored = ParameterFile(value)) {
                LWFile file = *stored;
                file.path = Trimmed(path);
                group = BeginChange(document, element, ownUndoGroup);
                changed = SetLWFileParameter(element, DescriptionId(DescLevel{parameterId, LWFILE_DATATYPE, 0}), file);
            }
        break;
    case ASSETKIND_FILENAME:
        if (element->GetParameter(DescriptionId(parameterId), value, 0) && value.GetType() == HostVariant::Type::Path) {
            group = BeginChange(document, element, ownUndoGroup);
            changed = element->SetParameter(DescriptionId(parameterId), HostVariant(HostPath(path)), 0);
        }
        break;
    case ASSETKIND_NODEPORT:
        if (NodeMaterialOf(element)) {
            // Only the group is opened here. WriteNodePort adds the undo step for the material
            // itself, so calling BeginChange as well would record it twice.
            group = ownUndoGroup && OpenUserUndoGroup(document);
            changed = WriteNodePort(document, false, path);
        }
        break;
    default:
        break;
    }
    // Closes only a group opened in this call, and does so even when the write failed, so that
    // StartUndo and EndUndo stay paired.
    if (group)
        document->EndUndo();
    if (changed)
        Changed();
}

void AssetItem::SetColorSpace(const HostString& name, bool ownUndoGroup)
{
    HostDocument* document = GetDocument();
    // The comparison is with the raw colour-space name, not the label shown in the list; callers
    // must pass the raw name too.
    if ((kind != ASSETKIND_LWFILE && kind != ASSETKIND_NODEPORT) || name == colorSpace || !document)
        return;
    HostElement* element = kind == ASSETKIND_NODEPORT ? GetOwner(document) : GetElement(document);
    if (!element)
        return;
    bool changed = false;
    bool group = false;
    if (kind == ASSETKIND_LWFILE) {
        HostVariant value;
        if (element->GetParameter(DescriptionId(parameterId), value, 0))
            if (const LWFile* stored = ParameterFile(value)) {
                LWFile file = *stored;
                file.colorspace = name;
                group = BeginChange(document, element, ownUndoGroup);
                changed = SetLWFileParameter(element, DescriptionId(DescLevel{parameterId, LWFILE_DATATYPE, 0}), file);
            }
    } else if (NodeMaterialOf(element)) {
        group = ownUndoGroup && OpenUserUndoGroup(document);
        changed = WriteNodePort(document, true, name);
    }
    if (group)
        document->EndUndo();
    if (changed)
        Changed();
}

void AssetItem::Changed()
{
    // The row is refreshed before the listener hears of it, so the listener sees the new path and
    // flags. The window's listener only raises a flag, so rows stay in place while an operation
    // walks over them.
    Update();
    if (changeListener)
        changeListener->AssetChanged(this);
}

// Writes without an undo group of its own, so the caller must have one open. With the document in
// "/proj", a file resolved to "/proj/tex/wall.png" is stored as "wall.png", while one in "/other"
// keeps its full path.
void AssetItem::Localize(HostDocument* document)
{
    if (isAssetUrl || !document)
        return;
    HostString path = resolvedPath;
    if (IsFoundFromDocument(resolvedPath, document)) {
        const HostString stored =
            kind == ASSETKIND_NODEPORT ? ToRelativeTexturePath(resolvedPath, false, false, document) : resolvedPath;
        path = HostPath(stored).GetFileName();
    }
    SetPath(path, false);
}

void AssetItem::Reveal()
{
    HostDocument* document = GetDocument();
    // Node-port rows yield no element here, so revealing them does nothing.
    HostElement* element = kind == ASSETKIND_NODEPORT ? nullptr : GetElement(document);
    if (!element)
        return;
    // Page 0 stays in use when the row has no parameter, the description cannot be read or no
    // group with a positive id holds the parameter.
    Int32 page = 0;
    if (parameterId >= 0) {
        ParameterDescription description;
        Int32 group = -1;
        if (element->GetDescription(description) &&
            ParameterDescription::FindTopGroup(&description, parameterId, group) && group > 0)
            page = group;
    }
    // Legacy graph nodes belong to the shader-graph editor, which is not there to show them.
    if (revealMode == ASSETSOURCE_GRAPHNODE && element->IsInstanceOf(GVbase))
        return;
    ShowElementAttributes(element, revealMode, page);
}

bool OpenUserUndoGroup(HostDocument* document)
{
    if (!document)
        return false;
    // Without host services only the notice is skipped; the group is still opened. A true result
    // obliges the caller to call EndUndo.
    if (HostServices* host = kx::Host())
        host->PrepareDocumentChange(1, 1, 1);
    return document->StartUndo();
}

void AssetItem::GetReplacedPath(HostString& out) const
{
    // An empty result means that there is no replacement to show: the row is not selected, holds a
    // URL, has no settings, or its path would stay the same. The text depends on the selection, so
    // it is worked out on each call and not stored.
    out = HostString();
    if (!IsSelected() || isAssetUrl || !replaceSettings)
        return;
    HostString replaced;
    ReplaceInPath(*replaceSettings, replaced, storedPath);
    if (!(replaced == storedPath))
        out = replaced;
}

void AssetItem::Update()
{
    HostDocument* document = GetDocument();
    // Read first, because the URL test, the resolved path and the cache flags all derive from it.
    storedPath = GetStoredPath(document);
    const HostString suffix = HostPath(HostPath(storedPath).GetFileName()).GetSuffix().ToLower();
    // Tile tokens are resolved only for image and texture-cache names; in other files such text is
    // left as it stands.
    const bool tileTokens = IsImageFileSuffix(suffix) || suffix.ToUtf8() == "lwtexbin";
    isAssetUrl = IsAssetUrl(HostPath(storedPath));
    if (isAssetUrl) {
        // A URL is not resolved to a disk path: it stands as its own resolved path, and its
        // existence is asked for directly.
        exists = resolver && resolver->FileExists(HostPath(storedPath));
        resolvedPath = storedPath;
    } else {
        // A node port takes the search-folder flag whatever its suffix; only rows without a port
        // can get the tile flag.
        const UInt32 flags = !portId.IsEmpty() ? UInt32(SearchTextureFolders) : tileTokens ? UInt32(ResolveTiles) : 0u;
        resolvedPath = resolver && !storedPath.IsEmpty()
                           ? ResolveTexturePathWithFlags(resolver, HostPath(storedPath), flags).GetString()
                           : HostString();
        // For plain paths, existing means that the resolver returned something; a missing file has
        // an empty resolvedPath.
        exists = !resolvedPath.IsEmpty();
    }
    sequenceText = GetSequenceText(document);
    convertible = false;
    cached = false;
    // Cleared on every update and not set again here, because one row cannot see the others.
    // Marking shared caches therefore has to follow the update of the rows.
    sharedCache = false;
    const HostString resolvedSuffix = HostPath(resolvedPath).GetSuffix().ToLower();
    // The suffix tested is that of the resolved file, not of the stored text, and a missing file
    // is neither convertible nor cached.
    if (exists && !isAssetUrl && !resolvedSuffix.IsEmpty()) {
        convertible = IsConvertibleFileSuffix(resolvedSuffix);
        if (convertible && resolver) {
            // A tiled texture counts as cached by its first tile.
            cached = resolver->FileExists(HostPath(CacheFileOf(resolvedPath)));
        }
    }
    if (kind == ASSETKIND_LWFILE || kind == ASSETKIND_NODEPORT) {
        colorSpace = ReadColorSpace(document);
        // The raw name serves as the label until the table supplies a better one, so an unlisted
        // colour space is still shown.
        colorSpaceLabel = colorSpace;
        if (colorSpaceLabels) {
            const auto found = colorSpaceLabels->find(colorSpace.ToUtf8());
            if (found != colorSpaceLabels->end())
                colorSpaceLabel = HostString(found->second.c_str());
        }
    } else {
        colorSpace = HostString();
        colorSpaceLabel = HostString();
    }
}

// ---------------------------------------------------------------- reading the place

bool AssetItem::GetFileData(LWFile& out, HostDocument* document) const
{
    // Reset first, so that no earlier contents remain. True does not promise a file: a parameter
    // of the wrong type or an owner that is no node material leaves out at its defaults. False
    // means that the element is gone, the kind is none or the port could not be read.
    out.Reset();
    if (kind == ASSETKIND_NODEPORT) {
        if (!NodeMaterialOf(GetOwner(document)))
            return true;
        zentor::Result<LWFile> bundle = ReadFilePortBundle(nodeHandle, portId);
        if (bundle.IsError())
            return false;
        out = *bundle;
        return true;
    }
    HostElement* element = kind == ASSETKIND_NONE ? nullptr : GetElement(document);
    if (!element)
        return false;
    HostVariant value;
    switch (kind) {
    case ASSETKIND_BITMAP:
        if (HostShader* shader = FindBitmapShader(element, document))
            out.FromBitmapShader(shader);
        break;
    case ASSETKIND_LWFILE:
        if (element->GetParameter(DescriptionId(parameterId), value, 0))
            if (const LWFile* stored = ParameterFile(value))
                out = *stored;
        break;
    case ASSETKIND_FILENAME:
        // Trimmed here, while GetStoredPath returns the same parameter untouched.
        if (element->GetParameter(DescriptionId(parameterId), value, 0) && value.GetType() == HostVariant::Type::Path)
            out.path = Trimmed(value.GetPath().GetString());
        break;
    default:
        break;
    }
    return true;
}

// Returns the text exactly as stored, blanks included. Each failure gives an empty text, so an
// unreadable place looks the same as one with no path.
HostString AssetItem::GetStoredPath(HostDocument* document) const
{
    if (kind == ASSETKIND_NODEPORT) {
        if (!NodeMaterialOf(GetOwner(document)))
            return HostString();
        zentor::Result<LWFile> bundle = ReadFilePortBundle(nodeHandle, portId);
        return bundle.IsError() ? HostString() : bundle->path;
    }
    HostElement* element = kind == ASSETKIND_NONE ? nullptr : GetElement(document);
    if (!element)
        return HostString();
    HostVariant value;
    switch (kind) {
    case ASSETKIND_BITMAP:
        if (HostShader* shader = FindBitmapShader(element, document)) {
            HostVariant file;
            if (shader->GetParameter(DescriptionId(BITMAP_FILE), file, 0) && file.GetType() == HostVariant::Type::Path)
                return file.GetPath().GetString();
        }
        return HostString();
    case ASSETKIND_LWFILE:
        if (element->GetParameter(DescriptionId(parameterId), value, 0))
            if (const LWFile* stored = ParameterFile(value))
                return stored->path;
        return HostString();
    case ASSETKIND_FILENAME:
        if (element->GetParameter(DescriptionId(parameterId), value, 0) && value.GetType() == HostVariant::Type::Path)
            return value.GetPath().GetString();
        return HostString();
    default:
        return HostString();
    }
}

// Returns the raw name, which Update maps to a label. Bitmap and plain file-name rows have no
// colour space and give an empty text.
HostString AssetItem::ReadColorSpace(HostDocument* document) const
{
    if (kind == ASSETKIND_NODEPORT) {
        if (!NodeMaterialOf(GetOwner(document)))
            return HostString();
        zentor::Result<LWFile> bundle = ReadFilePortBundle(nodeHandle, portId);
        return bundle.IsError() ? HostString() : bundle->colorspace;
    }
    if (kind != ASSETKIND_LWFILE)
        return HostString();
    HostElement* element = GetElement(document);
    HostVariant value;
    if (element && element->GetParameter(DescriptionId(parameterId), value, 0))
        if (const LWFile* stored = ParameterFile(value))
            return stored->colorspace;
    return HostString();
}

void AssetItem::ListFiles(std::vector<HostPath>& out, HostDocument* document) const
{
    LWFile file;
    if (!GetFileData(file, document))
        return;
    // A resolver made for the given document is used instead of the row's shared one, so the
    // listing does not depend on the state of that resolver.
    TexturePathResolver fresh(document, nullptr, nullptr, 0, nullptr);
    file.ListFiles(out, fresh);
}

HostString AssetItem::GetSequenceText(HostDocument* document) const
{
    LWFile file;
    if (!GetFileData(file, document))
        return HostString();
    // Animation settings win over a token in the path: "$frame" is looked for only when the file
    // is not animated.
    if (file.IsAnimated()) {
        const char* word = file.animation == 1 ? "Simple" : file.animation == 2 ? "Loop" : file.animation == 3 ? "Ping-Pong" : "";
        char range[64];
        // Mode 2 with frames 1 to 24 gives "Mode: Loop [01 - 24]". Frames are padded to at least
        // two digits, longer numbers stay whole, and two 32-bit values fit the buffer.
        std::snprintf(range, sizeof(range), " [%02d - %02d]", int(file.framestart), int(file.frameend));
        return HostString("Mode: ") + HostString(word) + HostString(range);
    }
    if (file.path.FindFirst(HostString("$frame")) >= 0)
        return HostString("Mode: Token");
    return HostString();
}
