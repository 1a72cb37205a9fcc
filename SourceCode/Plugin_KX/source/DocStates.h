// Per-document state caches and preview scenes.
#pragma once
#include <lw/lwproxy.h>
#include "base/CoreLock.h"

#include <kx/host.h>
#include <lw/lwtypes.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct HostThreadHandle;
struct LWVolumeGridPreviewData;
class LWProxyGeometryData;
class CoreLock;
class HostPolygonObject;

// The preview geometry of a proxy file (the share density of its triangles), loaded under a
// "DataPreview" render-context lock held for thread (exclusively without one). Null at once when
// another preview load runs, when the lock is denied or when the core cannot read the file. The
// caller frees the result with LW_ProxyGeometryData_Delete.
LWProxyGeometryData* LoadProxyGeometryForPreview(HostThreadHandle* thread, const std::string& path, float density,
                                                 bool flag);

// A proxy file loaded into a core proxy under the same try-lock as the preview loads: false at
// once, without loading, while another load holds it (refused, when given, is then set). No
// render-context lock is taken.
bool LoadProxyExclusive(LWProxy* proxy, const std::string& path, int flags, int* loaded,
                        const LWProxyMaterialRemap& remap, bool continueOnMissing, bool* refused = nullptr);
// The try-lock of the preview and proxy loads.
CoreLock& GetPreviewLoadLock();

// What a viewport draws of a volume file, filled by DocState::AcquireVolumePreview; owned by the
// caller.
struct VolumePreviewInfo {
    double boundsMin[3] = {0, 0, 0};
    double boundsMax[3] = {0, 0, 0};
    LWArray<LWVector3> points;
    LWArray<LWString> gridNames;

    // No points, no grids, zero bounds.
    void Clear();
};

class HostBitmap;

// A cached preview image: the bitmap, the key it is stored under, the text the key was made from
// and the time of the source file it was made of.
struct PreviewBitmapEntry {
    HostBitmap* bitmap = nullptr;
    UInt32 key = 0;
    std::string keyText;
    HostDateTime fileTime;
};

// The previews kept for one document. Every member is called with g_docStateLock held.
class DocState {
public:
    explicit DocState(HostDocument* doc);
    ~DocState();
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    // True with info filled when the file (suffix "vdb" only) has a preview; every true answer
    // takes one reference of the path's entry. The first request loads the file under a
    // "DataPreview" render-context lock held for thread (exclusively without one); a request with
    // other settings loads it again.
    bool AcquireVolumePreview(VolumePreviewInfo& info, const std::string& path, Int32 loadCount, float loadValue,
                              HostThreadHandle* thread);
    // Drops one reference of the path's entry and frees it with the last; nothing for an empty
    // path or one without an entry.
    void ReleaseVolumePreview(const std::string& path);

    // The volume files with a preview entry, and the references of one path (0 without entry).
    size_t VolumePreviewCount() const { return m_volumePreviews.size(); }
    Int32 VolumePreviewReferences(const std::string& path) const;

    // True when the proxy file's preview geometry (the share density of its triangles, above 0)
    // is loaded or reused; every true answer takes one reference of the path's entry and fills
    // object (made as a polygon object when null) with the triangles. A request with another
    // density loads the file again.
    bool AcquireProxyPreview(HostPolygonObject*& object, const std::string& path, float density,
                             HostThreadHandle* thread);
    // Drops one reference of the path's entry and frees it with the last; nothing for an empty
    // path or one without an entry.
    void ReleaseProxyPreview(const std::string& path);
    size_t ProxyPreviewCount() const { return m_proxyPreviews.size(); }
    Int32 ProxyPreviewReferences(const std::string& path) const;

    // The preview image stored under key; null without one, and when the stored one was made
    // for another text of the same key (a hash collision never answers another file's image).
    const PreviewBitmapEntry* FindPreviewBitmap(UInt32 key, const std::string& keyText) const;
    // Stores the entry under its key; the state owns its bitmap from then on. An entry without
    // bitmap is ignored; an older entry under the key is freed.
    void SetPreviewBitmap(const PreviewBitmapEntry& entry);
    // Frees every cached preview image.
    void ClearPreviewBitmaps();
    size_t PreviewBitmapCount() const { return m_previewBitmaps.size(); }

    HostDocument* Document() const { return m_document; }

private:
    struct VolumePreview {
        std::unique_ptr<LWVolumeGridPreviewData> data;
        Int32 refCount = 0;
        UInt32 loadCount = 0;
        float loadValue = 0.0f;
    };
    static bool Load(VolumePreview& preview, const std::string& path, UInt32 loadCount, float loadValue,
                     HostThreadHandle* thread);
    struct ProxyGeometryDeleter {
        void operator()(LWProxyGeometryData* data) const;
    };
    struct ProxyPreview {
        std::unique_ptr<LWProxyGeometryData, ProxyGeometryDeleter> data;
        float density = 0.0f;
        Int32 refCount = 0;
    };
    static bool Load(ProxyPreview& preview, const std::string& path, float density, HostThreadHandle* thread);

    HostDocument* m_document;
    std::map<UInt32, PreviewBitmapEntry> m_previewBitmaps;
    std::map<std::string, VolumePreview> m_volumePreviews;
    std::map<std::string, ProxyPreview> m_proxyPreviews;
};

// One scene the material previews can be rendered in.
struct PreviewSceneEntry {
    HostString name;
    HostPath file;
};
// The preview scenes found in the host's folders, sorted by name; scanned again while empty.
// Call it with g_docStateLock held.
const std::vector<PreviewSceneEntry>* GetPreviewSceneList();

class MaterialPreviewRenderer;
// The renderer of the preview scene, loaded on first use and shared by every document that
// asks; the document counts as a user until its state goes or its previews are cleared. Null
// when the scene cannot be prepared (nothing is kept). Call it with g_docStateLock held.
MaterialPreviewRenderer* AcquirePreviewScene(const HostPath& sceneFile, HostDocument* doc);
// The document no longer uses any preview scene; scenes left without users are freed. Call it
// with g_docStateLock held.
void ReleasePreviewSceneUser(HostDocument* doc);
// Stops every cached preview render (a final render sequence starts). Takes g_docStateLock.
void ResetPreviewSceneRenderers();
// How many preview scenes are loaded. Call it with g_docStateLock held.
size_t PreviewSceneCount();

// Guards the map of states and every state's contents. Take it after GetDocState and before
// the render-context lock.
extern CoreLock g_docStateLock;
CoreLock& GetDocStateLock();

// The document's state, made when create is set; null without one (and for a null document, an
// internal error). Takes g_docStateLock itself: call it without.
DocState* GetDocState(HostDocument* doc, bool create);

// Waits until no client holds the render context, then frees every per-document state.
void ReleaseAllDocStates();
// The document is being closed: its state is no longer needed.
void DocStateDocumentClosed(HostDocument* doc);
