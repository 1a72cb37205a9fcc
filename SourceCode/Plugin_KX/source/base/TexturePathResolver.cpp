/*
 * Turns a texture path stored in a document into the path of an existing local file. Resolve
 * drives the work: it expands render tokens, exports in-memory assets to disk, tests the path as
 * given, then searches beside the document and, if asked, beside the active document. A tile token
 * is swapped for its first tile during the search and put back into the answer. Existence tests
 * and searches can be remembered in two maps under one lock. FindTiles lists the files behind a
 * path and tests its tile candidates through ResolveExisting.
 */
#include "base/TexturePathResolver.h"

#include "CacheFolders.h"
#include "base/Files.h"
#include "base/RenderPath.h"

#include <kx/elements.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <unistd.h>

namespace {

// Upper limit of the copy buffer, 1 MiB. A file of 2.5 MiB is exported in three reads: 1, 1 and
// 0.5 MiB.
constexpr Int64 kExportChunk = 1 << 20;

// Built on the first call and kept until the program ends, so Resolve can hold a plain pointer to
// it while it works.
const HostString& Udim()
{
    static const HostString t("<UDIM>");
    return t;
}

const HostString& UvTile()
{
    static const HostString t("<UVTILE>");
    return t;
}

bool IsRelativeName(const HostPath& name)
{
    return StringToUrl(name.GetString()).GetScheme() == HostString("relative");
}

HostPath FolderPlusName(const HostPath& folder, const HostString& name)
{
    if (folder.IsEmpty())
        return HostPath(name); // a document never saved has no folder to put in front
    return HostPath(folder.GetString() + HostString("/") + name);
}

// Together with the process id this gives each export a temporary file name of its own, so two
// threads writing the same asset do not share a file.
std::atomic<unsigned> g_exportSerial{0};

// Replaces every token (any letter case) by the tile and answers where the tile now stands.
std::vector<Int64> SubstituteTile(HostString& text, const HostString& token, const HostString& tile)
{
    // Positions count in the text after substitution. "a_<UDIM>_<UDIM>.exr" with "1001" becomes
    // "a_1001_1001.exr" with positions 2 and 7. The search goes on behind the inserted tile, so
    // that text is not scanned again.
    std::vector<Int64> at;
    for (Int64 pos = text.FindFirstUpper(token, 0); pos >= 0; pos = text.FindFirstUpper(token, pos + tile.GetLength())) {
        text.Delete(pos, token.GetLength());
        text.Insert(pos, tile);
        at.push_back(pos);
    }
    return at;
}

// Index of the file name's first character: 2 for "a/b.exr", 0 without a slash. Backslashes do not
// count, so callers convert the text first.
Int64 AfterLastSlash(const std::u32string& text)
{
    size_t slash = text.find_last_of(U'/');
    return slash == std::u32string::npos ? 0 : Int64(slash + 1);
}

// Puts the token back into the found path where it stood in the name asked for (at tile
// positions in asked), never into a folder that merely carries the tile's text. The found path
// ends with the name asked, or at least with its file name; a fetched texture-cache file only
// shares the file name's beginning.
HostString PutTokenBack(const HostString& found, const HostString& asked, const std::vector<Int64>& at,
                        const HostString& tile, const HostString& token)
{
    std::u32string out = found.Chars();
    const std::u32string& name = asked.Chars();
    const std::u32string& t = tile.Chars();
    Int64 shift = 0;   // where asked's text starts in the found path
    Int64 from = 0;    // tiles before this position of asked cannot be placed
    // The name asked ends the found path. For "tex_1001.exr" found as "/proj/1001/tex_1001.exr"
    // the shift is 23 - 12 = 11, so the tile at 4 is replaced at 15 and the folder "1001" stays.
    if (out.size() >= name.size() && out.compare(out.size() - name.size(), name.size(), name) == 0) {
        shift = Int64(out.size() - name.size());
    } else {
        // Only the file names can be lined up, so tiles in asked's folders are given up.
        // "maps/tex_1001.exr" against "/cache/tex_1001.lwtexbin" gives from 5 and shift 7 - 5 = 2,
        // and the tile at 9 is looked for at 11.
        from = AfterLastSlash(name);
        shift = AfterLastSlash(out) - from;
    }
    // Back to front, because token and tile differ in length: replacing an early tile first would
    // move the later ones away from their recorded positions.
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
        if (*it < from)
            continue;
        Int64 q = *it + shift;
        // The tile must really stand at this position. Otherwise the text is left alone.
        if (q >= 0 && size_t(q) + t.size() <= out.size() && out.compare(size_t(q), t.size(), t) == 0)
            out.replace(size_t(q), t.size(), token.Chars());
    }
    return HostString(std::move(out));
}

} // namespace

bool AbsoluteFileExists(const HostPath& path)
{
    // The host would test a relative name against the process's working folder.
    return !IsRelativePath(path) && kx::FileExists(path);
}

Int64 LastListedFrame(const HostString& path, Int64 first, Int64 last)
{
    // Both ends count: 1 to 100000 passes whole, 1 to 200000 is cut to 100000. A backwards range
    // has a count of zero or less and comes back unchanged, so callers must handle it. The 64-bit
    // values keep the difference of two 32-bit frames from overflowing.
    if (last - first + 1 <= kMaxListedFrames)
        return last;
    LW_Log(LW_LOG_WARNING, "Sequence '%s' has frames %lld to %lld; only the first %lld are listed.",
           HostToStdString(path).c_str(), (long long)first, (long long)last, (long long)kMaxListedFrames);
    return first + kMaxListedFrames - 1;
}

TexturePathResolver::TexturePathResolver(HostDocument* doc, RenderPathContext* context, void* host, UInt32 flags,
                                         HostNetRenderContext* net)
    : cachingEnabled((flags & CacheLookups) != 0), document(doc), pathContext(context), hostContext(host),
      defaultFlags(flags), netContext(net)
{
}

// Orders by service, then folder, then file name, and must stay a strict order for the map to find
// its keys. std::less is used because a plain < between unrelated pointers has no guaranteed
// order.
bool TexturePathResolver::SearchKeyLess::operator()(const SearchKey& a, const SearchKey& b) const
{
    if (a.service != b.service)
        return std::less<HostNetRenderService*>()(a.service, b.service);
    if (HostStringOrder::Less(a.documentFolder, b.documentFolder))
        return true;
    if (HostStringOrder::Less(b.documentFolder, a.documentFolder))
        return false;
    return HostStringOrder::Less(a.fileName, b.fileName);
}

void TexturePathResolver::Rebind(HostDocument* doc, RenderPathContext* context, void* host, UInt32 flags,
                                 HostNetRenderContext* net)
{
    CoreLockGuard guard(lock);
    // Compared before the member is overwritten below. With the same document the remembered
    // answers stay, even if the flags or the contexts differ.
    if (doc != document) {
        existenceCache.clear();
        searchCache.clear();
    }
    cachingEnabled = (flags & CacheLookups) != 0;
    document = doc;
    pathContext = context;
    hostContext = host;
    defaultFlags = flags;
    netContext = net;
}

void TexturePathResolver::Clear()
{
    CoreLockGuard guard(lock);
    existenceCache.clear();
    searchCache.clear();
}

// The plugin's own cache path serves until SetCacheFolder has been given a folder that is not
// empty.
HostString TexturePathResolver::GetCacheFolder() const
{
    return cacheFolder.IsEmpty() ? GetPluginCachePathCopy() : cacheFolder;
}

// With caching on, a "no" is remembered as well as a "yes". A file that appears or vanishes later
// goes unnoticed until Clear, or until Rebind brings another document.
bool TexturePathResolver::FileExists(const HostPath& path)
{
    if (!cachingEnabled)
        return AbsoluteFileExists(path);
    CoreLockGuard guard(lock);
    auto it = existenceCache.find(path.GetString());
    if (it != existenceCache.end())
        return it->second;
    bool exists = AbsoluteFileExists(path);
    existenceCache.emplace(path.GetString(), exists);
    return exists;
}

// Tries the local file first, then the server. The server is asked by file name alone, without the
// folder, and only if fetching is wanted and there is a network context.
bool TexturePathResolver::FileExistsOrFetch(HostPath& path, bool tiles, bool fetch)
{
    if (path.IsEmpty())
        return false;
    if (FileExists(path))
        return true;
    HostServices* host = kx::Host();
    if (!fetch || !netContext || !host)
        return false;
    HostPath local;
    // With tiles on, the texture-cache file is asked for before the texture: for "wood.exr" that
    // is "wood.lwtexbin", then "wood.exr". This is why the answer may have another suffix than the
    // path asked for.
    if (tiles) {
        HostPath cache = path;
        cache.SetSuffix(HostString("lwtexbin"));
        HostString name = cache.GetFileName();
        if (host->FetchNetworkFile(netContext->service, name, local)) {
            LW_Log(LW_LOG_DEBUG, "FleetRender: Retrieved Remote LWTexBin:'%s' Local Path:'%s'",
                   HostToStdString(name).c_str(), HostToStdString(local.GetString()).c_str());
            path = local;
            return FileExists(path);
        }
    }
    HostString name = path.GetFileName();
    if (!host->FetchNetworkFile(netContext->service, name, local))
        return false;
    LW_Log(LW_LOG_DEBUG, "FleetRender: Retrieved Remote File:'%s' Local Path:'%s'", HostToStdString(name).c_str(),
           HostToStdString(local.GetString()).c_str());
    path = local;
    return true;
}

// Paths that are not asset URLs pass through unchanged. An empty result means the export failed,
// and Resolve then gives up.
HostPath TexturePathResolver::ExportIfAsset(const HostPath& path)
{
    return IsAssetUrl(path) ? ExportAssetToFile(path, GetCacheFolder()) : path;
}

HostPath TexturePathResolver::Resolve(const HostPath& path, UInt32 flags)
{
    if (path.IsEmpty() || !document)
        return HostPath();
    HostPath copy = path;
    // Tokens are expanded before anything looks at the path, so the asset check and the searches
    // below work on the final name.
    if (pathContext)
        copy = HostPath(ExpandRenderPath(*pathContext, copy.GetString(), nullptr));
    copy = ExportIfAsset(copy);
    if (copy.IsEmpty())
        return HostPath();
    // The defaults can only add flags. A caller passing 0, as ResolveExisting does, gets exactly
    // the resolver's defaults.
    flags |= defaultFlags;
    const bool tiles = (flags & ResolveTiles) != 0;
    const bool fetch = (flags & FetchRemote) != 0;
    const bool searchFolders = (flags & SearchTextureFolders) != 0;
    // The path is tried as it stands, with a tile token still in it. Only when that fails does the
    // search below begin.
    if (FileExistsOrFetch(copy, tiles, fetch))
        return HostPath(ToForwardSlashes(copy.GetString()));

    HostString name = copy.GetString();
    TrimString(name, U' ');
    const HostString* token = nullptr;
    HostString firstTile;
    std::vector<Int64> tileAt;
    if (tiles) {
        // Only one kind of token is replaced. A name holding both has its "<UDIM>" tokens replaced
        // and keeps "<UVTILE>" as text.
        if (name.FindFirstUpper(Udim()) >= 0) {
            token = &Udim();
            firstTile = HostString("1001");
        } else if (name.FindFirstUpper(UvTile()) >= 0) {
            token = &UvTile();
            firstTile = HostString("_u1_v1");
        }
        if (token)
            tileAt = SubstituteTile(name, *token, firstTile);
    }

    HostPath docFolder = document->GetPath();
    HostPath candidate = copy;
    // A failed search falls back to the plain name inside the document's folder, which is then
    // tested like a search result.
    if (!SearchCached(docFolder, HostPath(name), candidate, searchFolders))
        candidate = FolderPlusName(docFolder, name);
    // The search may answer with an asset URL, which needs a file on disk just like the path given
    // by the caller.
    candidate = ExportIfAsset(candidate);
    if (candidate.IsEmpty())
        return HostPath();
    if (!FileExistsOrFetch(candidate, tiles, fetch)) {
        HostServices* host = kx::Host();
        // Second round for ResolveActiveDocument: the same name, with the active document's folder
        // in place of this document's.
        HostDocument* active = (flags & ResolveActiveDocument) && host ? host->GetActiveDocument() : nullptr;
        if (!active)
            return HostPath();
        HostPath activeFolder = active->GetPath();
        candidate = copy;
        if (!SearchCached(activeFolder, HostPath(name), candidate, searchFolders))
            candidate = FolderPlusName(activeFolder, name);
        if (!FileExistsOrFetch(candidate, tiles, fetch))
            return HostPath();
    }

    HostString answer = ToForwardSlashes(candidate.GetString());
    // Both texts get forward slashes so that the name can match the end of the found path.
    // "tex_<UDIM>.exr" found as "/proj/tex_1001.exr" is answered as "/proj/tex_<UDIM>.exr", which
    // names the whole tile set, not one file.
    if (token && !(flags & KeepFirstTile))
        answer = PutTokenBack(answer, ToForwardSlashes(name), tileAt, firstTile, *token);
    return HostPath(answer);
}

HostPath TexturePathResolver::ResolveExisting(const HostString& text)
{
    HostPath path(text);
    if (FileExists(path))
        return HostPath(ToForwardSlashes(text));
    HostPath resolved = Resolve(path, 0);
    // Resolve can answer a name with its token put back, which is no file on disk, so its answer
    // is tested once more.
    if (!resolved.IsEmpty() && FileExists(resolved))
        return resolved;
    return HostPath();
}

bool TexturePathResolver::SearchCached(const HostPath& documentFolder, const HostPath& fileName, HostPath& candidate,
                                       bool searchTextureFolders)
{
    if (!cachingEnabled)
        return SearchTexturePath(documentFolder, fileName, HostPath(), candidate, nullptr, hostContext,
                                 searchTextureFolders);
    CoreLockGuard guard(lock);
    // The service stays null in the key because the search below is run without one too.
    SearchKey key{documentFolder.GetString(), fileName.GetString(), nullptr};
    auto it = searchCache.find(key);
    if (it != searchCache.end()) {
        // An empty path in the map records a search that failed, so the host is not asked again
        // for the same name.
        if (it->second.IsEmpty())
            return false;
        candidate = it->second;
        return true;
    }
    // Searched into a local path, so that whatever a failed search leaves there does not reach the
    // caller.
    HostPath found;
    bool ok = SearchTexturePath(documentFolder, fileName, HostPath(), found, nullptr, hostContext,
                                searchTextureFolders);
    if (!ok)
        found = HostPath();
    searchCache.emplace(std::move(key), found);
    // A failed search keeps the caller's candidate, as the uncached search does.
    if (ok)
        candidate = found;
    return ok;
}

// Tiles are added only if they resolve to a file, while a plain path and its frames are added
// untested. The entries are the names as written, not the resolved paths.
void TexturePathResolver::FindTiles(std::vector<HostPath>& list, const HostPath& path, Int32 firstFrame,
                                    Int32 lastFrame, bool isSequence)
{
    if (path.IsEmpty())
        return;
    HostString text = path.GetString();
    TrimString(text, U' ');
    if (text.FindFirstUpper(Udim()) >= 0) {
        // Tries 999 names, 1001 to 1999, with gaps allowed: a missing tile does not end the loop.
        for (Int32 tile = 1001; tile <= 1999; ++tile) {
            HostString t = text;
            ReplaceAllIgnoreCase(t, Udim(), StdToHostString(std::to_string(tile)));
            if (!ResolveExisting(t).IsEmpty())
                list.push_back(HostPath(t));
        }
        return;
    }
    if (text.FindFirstUpper(UvTile()) >= 0) {
        // Tries 100 names, "_u1_v1" to "_u10_v10", with v running fastest, so the list comes out
        // ordered by u.
        for (Int32 u = 1; u <= 10; ++u) {
            for (Int32 v = 1; v <= 10; ++v) {
                HostString t = text;
                ReplaceAllIgnoreCase(t, UvTile(), StdToHostString(FormatStdString("_u%d_v%d", u, v)));
                if (!ResolveExisting(t).IsEmpty())
                    list.push_back(HostPath(t));
            }
        }
        return;
    }
    // The trimmed text, as resolution uses it: names with blanks around them open nothing.
    const HostPath trimmed(text);
    list.push_back(trimmed);
    if (!isSequence)
        return;
    HostPath folder;
    HostString base, extension;
    Int32 digits = 0, number = 0;
    SplitSequencePath(trimmed, folder, base, digits, number, extension);
    // As the frame resolution: a backwards range has its first frame only.
    const Int64 last = LastListedFrame(text, firstFrame, std::max(firstFrame, lastFrame));
    // Counted in 64 bits: with a last frame of 2147483647 a 32-bit counter could not step past it
    // to end the loop.
    for (Int64 f = firstFrame; f <= last; ++f) {
        HostPath frame;
        MakeSequencePath(frame, folder, base, extension, digits, Int32(f));
        if (!frame.IsEmpty())
            list.push_back(frame);
    }
}

bool SearchTexturePath(const HostPath& documentFolder, const HostPath& fileName, const HostPath& suggestedFolder,
                       HostPath& found, HostNetRenderService* service, void* hostContext, bool searchTextureFolders)
{
    HostServices* host = kx::Host();
    if (!host || fileName.IsEmpty())
        return false;
    const bool relative = IsRelativeName(fileName);
    // These folders come before the host's own search, so a file here wins over one beside the
    // document. The first enabled folder holding the name decides. A failed folder query only
    // skips this step.
    if (searchTextureFolders && !service && relative) {
        std::vector<TextureSearchFolder> folders;
        HostString error;
        if (host->GetTextureSearchFolders(documentFolder, folders, error)) {
            for (const TextureSearchFolder& f : folders) {
                if (!f.enabled || f.folder.IsEmpty())
                    continue;
                HostPath candidate = f.folder + fileName.GetString();
                if (AbsoluteFileExists(candidate)) {
                    found = candidate;
                    return true;
                }
            }
        }
    }
    if (host->FindTexture(documentFolder, fileName, suggestedFolder, found, service, hostContext))
        return true;
    HostString suffix = fileName.GetSuffix().ToLower();
    // The suffix was lowered above, so "smoke.VDB" is looked for in the volume folder too. This is
    // the last attempt, made after the host has found nothing.
    if (suffix == HostString("vdb") && !documentFolder.IsEmpty() && relative) {
        HostPath candidate(documentFolder.GetString() + HostString("\\vol\\") + fileName.GetString());
        if (AbsoluteFileExists(candidate)) {
            found = candidate;
            return true;
        }
    }
    return false;
}

HostPath ExportAssetToFile(const HostPath& url, const HostString& cacheFolder)
{
    HostServices* host = kx::Host();
    if (!host || url.IsEmpty() || cacheFolder.IsEmpty())
        return HostPath();
    // Only the stores that can be read as files; "assetdb:/" entries cannot.
    HostPath dir = url.GetDirectory();
    // The added slash lets a directory of just "asset:" match the "asset:/" prefix below. Lower
    // case makes the store names match in any spelling, and rfind with position 0 is a test of the
    // beginning only.
    std::string folder = dir.IsEmpty() ? std::string() : HostToStdString(ToForwardSlashes(dir.GetString())) + "/";
    ToLowerInPlace(folder);
    if (folder.rfind("asset:/", 0) != 0 && folder.rfind("ramdisk:/", 0) != 0)
        return HostPath();

    // The name is built from the whole URL, not only its last part, so that files of one name in
    // different asset folders do not share a target.
    HostString flat = url.GetString();
    SanitizeFileName(flat);
    HostPath stem(flat);
    stem.SetSuffix(HostString());
    HostString suffix = url.GetSuffix();
    HostString name = HostString("LWKX-BakedAsset-") + stem.GetString();
    if (!suffix.IsEmpty())
        name += HostString(".") + suffix;
    HostPath folderPath(cacheFolder);
    HostPath target(cacheFolder + HostString("/") + name);
    // Only complete exports carry the target's name, so an existing one can be used as it is.
    if (kx::FileExists(target))
        return target;

    if (!kx::DirectoryExists(folderPath))
        host->CreateDirectory(folderPath);
    kx::FilePtr in = kx::OpenFile(url, FILEOPEN_READ);
    if (!in)
        return HostPath();
    const Int64 length = in->GetLength();
    // An empty asset, or one whose length cannot be told, is not exported, so no empty target is
    // left for later calls to pick up.
    if (length <= 0)
        return HostPath();
    std::vector<char> buffer;
    try {
        buffer.resize(size_t(std::min(length, kExportChunk)));
    } catch (const std::bad_alloc&) {
        // Too little memory counts as a failed export instead of an exception passing through the
        // caller.
        return HostPath();
    }
    if (!kx::DirectoryExists(folderPath))
        host->CreateDirectory(folderPath);

    // Written under a short name of its own in the same folder (a long target name leaves no room
    // for more), renamed when complete.
    HostPath temp(cacheFolder + HostString("/") +
                  StdToHostString(FormatStdString(".lwkx-%d-%u.part", int(getpid()), g_exportSerial.fetch_add(1))));
    const std::string targetText = HostToStdString(target.GetString());
    HostFile* out = host->OpenFile(temp, FILEOPEN_WRITE);
    if (!out) {
        LW_Log(LW_LOG_ERROR, "Could not create preset file. Path '%s'", targetText.c_str());
        return HostPath();
    }
    bool ok = true;
    for (Int64 done = 0; ok && done < length;) {
        Int64 want = std::min<Int64>(Int64(buffer.size()), length - done);
        // A short read is an error: the length was taken beforehand, and a cut file must not
        // receive the target's name.
        if (in->Read(buffer.data(), want) != want) {
            LW_Log(LW_LOG_ERROR, "Could not read preset file. Path '%s'", HostToStdString(url.GetString()).c_str());
            ok = false;
        } else if (!out->Write(buffer.data(), want)) {
            LW_Log(LW_LOG_ERROR, "Could not write preset file. Path '%s'", targetText.c_str());
            ok = false;
        }
        done += want;
    }
    // Close comes first in the condition so that it also runs after a failed write. Its result
    // counts because buffered data may reach the disk only here, and the file has to be closed
    // before it is renamed.
    if (!out->Close() && ok) {
        LW_Log(LW_LOG_ERROR, "Could not write preset file. Path '%s'", targetText.c_str());
        ok = false;
    }
    if (ok && !host->RenameFile(temp, target)) {
        // Another thread may have finished the same export first.
        ok = kx::FileExists(target);
        if (!ok)
            LW_Log(LW_LOG_ERROR, "Could not write preset file. Path '%s'", targetText.c_str());
    }
    // The temporary file is still there after a failed copy or a rename that did not happen, and
    // would otherwise stay in the cache folder.
    if (kx::FileExists(temp))
        host->DeleteFile(temp, DELETEFILE_FILESONLY);
    return ok ? target : HostPath();
}

HostPath ResolveTexturePath(TexturePathResolver* resolver, const HostPath& path, bool searchTextureFolders)
{
    // Without a resolver the answer is the same empty path as for a texture that was not found.
    if (!resolver)
        return HostPath();
    return resolver->Resolve(path, ResolveTiles | FetchRemote | (searchTextureFolders ? SearchTextureFolders : 0u));
}

// Passes the flags on as given, so tiles, fetching and folder search happen only if the caller or
// the resolver's defaults ask for them.
HostPath ResolveTexturePathWithFlags(TexturePathResolver* resolver, const HostPath& path, UInt32 flags)
{
    return resolver ? resolver->Resolve(path, flags) : HostPath();
}
