// The host's file services as plug-ins see them: opened files, file identification, texture
// search, network-render file fetches, asset lists and the records of the host's asset messages.
#pragma once
#include "kx/host.h"

#include <memory>
#include <unordered_map>
#include <vector>

// OpenFile modes.
enum : Int32 {
    FILEOPEN_READ = 1,
    FILEOPEN_WRITE = 2, // creates or truncates
};

// File kinds of the host's file identification (bits of the request and of the answer).
enum : Int32 {
    FILEKIND_IMAGE = 2,
    FILEKIND_MOVIE = 4,
};

// An open file. Paths may also name the host's in-memory asset stores ("asset:/", "assetdb:/",
// "ramdisk:/"), which are read-only.
class HostFile {
public:
    virtual Int64 GetLength() = 0;
    // The bytes read, at most size; 0 at the end or on failure.
    virtual Int64 Read(void* buffer, Int64 size) = 0;
    // False when not every byte could be written.
    virtual bool Write(const void* buffer, Int64 size) = 0;
    virtual bool Seek(Int64 position) = 0;
    // Closes and frees the file; false when written bytes could not be flushed.
    virtual bool Close() = 0;

protected:
    virtual ~HostFile() = default;
};

struct TextureSearchFolder {
    HostPath folder;
    bool enabled = true;
};

// The host's network-render (Fleet Render) service of a render; opaque to plug-ins.
struct HostNetRenderService;

// The host's network-render context of a render on a Fleet Render client.
struct HostNetRenderContext {
    HostNetRenderService* service = nullptr;
    bool renderTiles = false; // this process renders the tiles its server hands out
};

// The host's list of the files a document uses.
class HostAssetList {
public:
    virtual ~HostAssetList() = default;
    // Adds one entry; paramId -1 when the file is not one parameter's, channel -1 for none.
    virtual bool Add(const HostPath& path, HostElement* owner, Int32 paramId, bool onDemand, Int32 channel,
                     const HostString& nodePath, const HostString& nodeSpace) = 0;

    HostDocument* document = nullptr;
    UInt32 requestFlags = 0; // bit 0: only the files of the current frame
};

constexpr UInt32 ASSETREQUEST_CURRENTFRAME = 1;

// The host's asset-collection request as an element receives it.
struct AssetRequest {
    HostElement* owner = nullptr;
    HostAssetList* assetList = nullptr;
    bool onDemandFlag = false;
    bool includeCacheFiles = false; // the texture-cache file beside a texture too
    bool addFiles = false;
    HostString nodePath;
    HostString nodeSpace;
    bool textureQuery = false; // offer each file to the host's texture query first
};

// The host's request to rename one file wherever it is used.
struct RenameRequest {
    HostPath oldPath;
    HostPath newPath;
    HostDocument* document = nullptr;
    Int32 renamedCount = 0; // raised by every parameter that took the new name
    bool suppressUndo = false;
};

struct UrlHash {
    size_t operator()(const Url& url) const;
};

// The host's relink data: old file location -> new location (which may be empty).
using PathMap = std::unordered_map<Url, Url, UrlHash>;

// The host's layer selection of a layered image (custom data 200000044).
constexpr Int32 CUSTOMDATATYPE_LAYERSET = 200000044;
enum : Int32 { LAYERSET_NONE = 0, LAYERSET_LAYER = 1, LAYERSET_SET = 2, LAYERSET_ALPHA = 3 };

class LayerSetData final : public CustomDataValue {
public:
    LayerSetData() = default;
    LayerSetData(Int32 m, std::vector<HostString> n) : mode(m), names(std::move(n)) {}
    Int32 GetDataType() const override { return CUSTOMDATATYPE_LAYERSET; }
    bool Equals(const CustomDataValue& other) const override;
    // A selection is set when it chooses something.
    bool IsSet() const { return mode != LAYERSET_NONE && !names.empty(); }
    // The host's text form: the mode's word, ": ", then the names joined by ", " ("Layer: Wood, Dirt").
    HostString ToText() const;

    Int32 mode = LAYERSET_NONE;
    std::vector<HostString> names;
};

namespace kx {

// Closes the file when the pointer goes.
struct FileCloser {
    void operator()(HostFile* f) const
    {
        if (f)
            f->Close();
    }
};
using FilePtr = std::unique_ptr<HostFile, FileCloser>;

FilePtr OpenFile(const HostPath& path, Int32 mode);
bool FileExists(const HostPath& path);
bool DirectoryExists(const HostPath& path);

// The host's normalised time of a fraction: reduced, denominator positive.
HostTime ConstructTime(Int64 numerator, Int64 denominator);

} // namespace kx
