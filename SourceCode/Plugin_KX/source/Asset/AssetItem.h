// One row of the Asset Manager: a place where the scene names a file, what it holds, and the
// edits that write a new path or colour space back with undo.
#pragma once
#include "Asset/AssetCollection.h"
#include "base/TreeView.h"

#include <map>
#include <string>
#include <vector>

class LWFile;
class TexturePathResolver;

// Columns of the asset list.
enum : Int32 {
    ASSETCOL_STATUS = 2000,
    ASSETCOL_FILENAME = 2001,
    ASSETCOL_SUFFIX = 2002,
    ASSETCOL_PATH = 2003,
    ASSETCOL_RESOLVED = 2004,
    ASSETCOL_REPLACED = 2005,
    ASSETCOL_PREVIEW = 2006,
    ASSETCOL_OWNER = 2007,
    ASSETCOL_OWNERTYPE = 2008,
    ASSETCOL_ELEMENT = 2009,
    ASSETCOL_COLORSPACE = 2010,
    ASSETCOL_LAYER = 2011,
    ASSETCOL_SEQUENCE = 2012,
    ASSETCOL_CACHED = 2013,
};

// Search and replace over stored paths: mode 0 the whole path, 1 its folder part, 2 its file name.
struct PathReplaceSettings {
    Int32 mode = 0;
    HostString search;
    HostString replacement;
    void Reset();
};

// Any other mode leaves the path as it is; the result is trimmed of blanks either side.
void ReplaceInPath(const PathReplaceSettings& settings, HostString& out, const HostString& path);
// The path with its last component (after the last "/" or "\") replaced by name.
HostString ReplaceFileNameComponent(const HostString& path, const HostString& name);
// What a folder search looks for: the stored path's last component split at either separator
// (stored paths come from any system), without blanks around it, and with tile tokens as their
// first tile. False for a name that names no file ("", "." or "..").
bool GetLocateCandidate(const HostString& storedPath, HostString& name, HostString& candidate);

// The texture-cache file that may lie beside the resolved file for a file name an asset lists:
// the name's last component (either separator) with the suffix "lwtexbin", in the resolved
// file's folder. Empty for a name that names no file ("", "." or "..").
HostString CachedTextureCandidate(const HostString& resolvedPath, const HostString& listedName);
// The cache file a row's resolved source maps to (a tiled texture by its first tile).
HostString CacheFileOf(const HostString& resolvedPath);

// The host is told of the coming edit, then the group opens; false when it did not.
bool OpenUserUndoGroup(HostDocument* document);

class AssetItem;
class AssetChangeListener {
public:
    virtual ~AssetChangeListener() = default;
    virtual void AssetChanged(AssetItem* item) = 0;
};

class AssetItem final : public TreeItem {
public:
    // Links the reference's elements; the derived fields stay empty until Update.
    AssetItem(const AssetReference& reference, Int64 index, TexturePathResolver* resolver,
              const PathReplaceSettings* replaceSettings, AssetChangeListener* listener,
              const std::map<std::string, std::string>* colorSpaceLabels);

    void SetText(Int32 column, const HostString& text) override { SetColumnText(column, text); }
    bool GetText(Int32 column, HostString& text) const override { return GetColumnText(column, text); }

    bool GetColumnText(Int32 column, HostString& out) const;
    // True when the edit was of the whole path.
    bool SetColumnText(Int32 column, const HostString& text);
    void SetPath(const HostString& path, bool ownUndoGroup);
    void SetColorSpace(const HostString& colorSpace, bool ownUndoGroup);
    void Localize(HostDocument* document);
    // Shows the element in the host's attribute display at the parameter's page.
    void Reveal();
    void Update();
    void GetReplacedPath(HostString& out) const;

    HostString GetStoredPath(HostDocument* document) const;
    HostString ReadColorSpace(HostDocument* document) const;
    bool GetFileData(LWFile& out, HostDocument* document) const;
    void ListFiles(std::vector<HostPath>& out, HostDocument* document) const;
    HostString GetSequenceText(HostDocument* document) const;
    HostElement* GetOwner(HostDocument* document) const;
    HostElement* GetElement(HostDocument* document) const;
    HostDocument* GetDocument() const;

    Int64 index = -1;
    TexturePathResolver* resolver = nullptr;
    const PathReplaceSettings* replaceSettings = nullptr;
    AssetChangeListener* changeListener = nullptr;
    const std::map<std::string, std::string>* colorSpaceLabels = nullptr;
    HostLink elementLink;
    HostLink ownerLink;
    Int32 parameterId = -1;
    Int32 kind = ASSETKIND_NONE;
    Int32 revealMode = ASSETSOURCE_OBJECT;
    zentor::GraphNode nodeHandle;
    zentor::Id portId;
    HostString storedPath;
    HostString resolvedPath;
    HostString sequenceText;
    HostString colorSpace;
    HostString colorSpaceLabel;
    bool exists = false;
    bool convertible = false;
    bool cached = false;
    // Another row's source has the same cache file: it cannot be told whose picture it holds.
    bool sharedCache = false;
    bool isAssetUrl = false;

private:
    // The bitmap shader a kind-2 item reads and writes: the one the parameter links, else the
    // element itself; null when neither is one.
    HostShader* FindBitmapShader(HostElement* element, HostDocument* document) const;
    // Begins a change: the undo group when asked, the step on the element.
    bool BeginChange(HostDocument* document, HostElement* element, bool ownUndoGroup) const;
    bool WriteNodePort(HostDocument* document, bool colorSpace, const HostString& value);
    void Changed();
};
