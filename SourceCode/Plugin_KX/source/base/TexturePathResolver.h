// Texture path resolution: every file handed to the renderer core or reported to the host passes
// here, from the path stored in a document to the path of an existing local file.
#pragma once
#include "base/CoreLock.h"
#include "base/Utils.h"

#include <kx/files.h>

#include <map>
#include <vector>

class RenderPathContext;

enum TexturePathFlags : UInt32 {
    ResolveTiles = 1,          // "<UDIM>" and "<UVTILE>" tested with their first tile
    ResolveActiveDocument = 2, // search again beside the host's active document
    KeepFirstTile = 4,         // answer the first tile's name instead of the token
    FetchRemote = 8,           // fetch a missing file from the network-render server
    CacheLookups = 16,         // construction only: cache existence tests and host searches
    SearchTextureFolders = 32, // relative names first in the host's texture search folders
};

class TexturePathResolver {
public:
    TexturePathResolver(HostDocument* document, RenderPathContext* pathContext, void* hostContext, UInt32 flags,
                        HostNetRenderContext* netContext);
    TexturePathResolver(const TexturePathResolver&) = delete;
    TexturePathResolver& operator=(const TexturePathResolver&) = delete;

    void Clear();
    HostString GetCacheFolder() const;
    void SetCacheFolder(const HostString& folder) { cacheFolder = folder; }
    // Points a long-lived resolver (a frame's) at the frame being set up, with flags as at
    // construction; the caches stay unless the document changes.
    void Rebind(HostDocument* document, RenderPathContext* pathContext, void* hostContext, UInt32 flags,
                HostNetRenderContext* netContext);
    HostDocument* GetDocument() const { return document; }
    RenderPathContext* GetPathContext() const { return pathContext; }
    void* GetHostContext() const { return hostContext; }

    bool FileExists(const HostPath& path);
    // May replace path by a fetched local copy.
    bool FileExistsOrFetch(HostPath& path, bool tiles, bool fetch);
    // The existing file for path, with forward slashes, or an empty path.
    HostPath Resolve(const HostPath& path, UInt32 flags);
    // A tile or frame candidate: the text itself when a file is there, else what Resolve finds.
    HostPath ResolveExisting(const HostString& text);
    bool SearchCached(const HostPath& documentFolder, const HostPath& fileName, HostPath& candidate,
                      bool searchTextureFolders);
    // Appends the files behind a texture path: its existing tiles, or the path and the files of
    // the frames firstFrame..lastFrame of a sequence.
    void FindTiles(std::vector<HostPath>& list, const HostPath& path, Int32 firstFrame, Int32 lastFrame,
                   bool isSequence);

private:
    struct SearchKey {
        HostString documentFolder;
        HostString fileName;
        HostNetRenderService* service = nullptr;
    };
    struct SearchKeyLess {
        bool operator()(const SearchKey& a, const SearchKey& b) const;
    };
    struct TextLess {
        bool operator()(const HostString& a, const HostString& b) const { return HostStringOrder::Less(a, b); }
    };

    HostPath ExportIfAsset(const HostPath& path);

    CoreLock lock; // guards both caches
    std::map<HostString, bool, TextLess> existenceCache;
    bool cachingEnabled;
    std::map<SearchKey, HostPath, SearchKeyLess> searchCache;
    HostDocument* document;
    RenderPathContext* pathContext;
    void* hostContext;
    UInt32 defaultFlags;
    HostNetRenderContext* netContext;
    HostString cacheFolder;
};

// The host's texture search of one file name, then the "\vol\" folder beside the document for
// volume files.
bool SearchTexturePath(const HostPath& documentFolder, const HostPath& fileName, const HostPath& suggestedFolder,
                       HostPath& found, HostNetRenderService* service, void* hostContext, bool searchTextureFolders);
// Writes a file of the host's in-memory asset stores into the cache folder once, and answers its
// path there; empty when it cannot.
HostPath ExportAssetToFile(const HostPath& url, const HostString& cacheFolder);

// The host's existence test of a file, for paths that name one on their own: a relative path is
// looked for beside the document and in the search folders, never in the working folder.
bool AbsoluteFileExists(const HostPath& path);

// The most frames a listing or an asset report of a sequence walks: a longer range is a mistyped
// one, not footage.
constexpr Int64 kMaxListedFrames = 100000;
// The last frame to walk of first..last: at most kMaxListedFrames of them, with a warning naming
// the path when the range is cut.
Int64 LastListedFrame(const HostString& path, Int64 first, Int64 last);

// Resolve with ResolveTiles and FetchRemote, and SearchTextureFolders when asked.
HostPath ResolveTexturePath(TexturePathResolver* resolver, const HostPath& path, bool searchTextureFolders);
HostPath ResolveTexturePathWithFlags(TexturePathResolver* resolver, const HostPath& path, UInt32 flags);
