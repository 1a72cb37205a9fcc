// Material previews: a small preview scene, loaded once per scene file, renders a material copied
// into it through a mini renderer, and keeps the rendered bitmaps by material so that an
// unchanged material is not rendered again. Requests come from the preview areas, the viewport
// and the node-material previews.
#pragma once
#include "MiniRenderer.h"
#include "SceneCommon.h"
#include "base/CoreLock.h"

#include <kx/bitmap.h>
#include <kx/documents.h>
#include <kx/elements.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class PreviewChangeSet;

// The private data (an application id's entry) the preview material keeps its key in, and the
// name it has in the preview document.
constexpr Int32 kPreviewMaterialDataId = 1036224;
constexpr const char* kPreviewMaterialName = "LWPreviewMaterial";
// The plug-in's notification sent to a document's elements around a preview render.
constexpr Int32 MSG_PREVIEW_RENDER_NOTIFY = 1040217;
// Host load flags of a preview scene: objects and materials, without undo.
constexpr Int32 kPreviewSceneLoadFlags = SCENELOAD_OBJECTS | SCENELOAD_MATERIALS | SCENELOAD_QUIET;
// The client kind a preview renderer starts its mini renderer with.
constexpr Int32 kPreviewStartKind = 6;
// Render type of material-preview frames.
constexpr Int32 kPreviewRenderType = 6;

// One material preview request.
class MaterialPreviewInfo {
public:
    MaterialPreviewInfo(HostMaterial* material, HostDocument* document);
    virtual ~MaterialPreviewInfo() = default;
    virtual bool IsValid() const = 0;
    // Copies the material into the preview document's material, which keeps its place (the
    // preview object's texture tag links it); false when the copy failed.
    virtual bool CopyInto(HostMaterial* previewMaterial) const = 0;

    std::string materialName; // the cache key
    uint64_t changeCount = 0;
    std::string graphText;
    std::string documentKey;
    HostString materialTitle;
    Int32 materialType = 0;
    HostDocument* document = nullptr; // not owned
};

// A request for a graph material (or any material the viewport asks for).
class GraphMaterialPreviewInfo final : public MaterialPreviewInfo {
public:
    GraphMaterialPreviewInfo(HostMaterial* material, HostDocument* document);
    bool IsValid() const override;
    bool CopyInto(HostMaterial* previewMaterial) const override;

private:
    HostMaterial* Resolve() const;
    HostLink m_materialLink;
};

// Copies the source into the preview material as a private copy through the host's alias
// translator for the source's document, so that the copy's links to the source's own shaders
// name the copy's; false when any step fails.
bool CopyMaterialTranslated(const HostMaterial* source, HostMaterial* previewMaterial, HostDocument* document);

// A thumbnail of one output of one core shader node of the previewed material.
struct PreviewNodeBitmap {
    int64_t outputIndex = 0;
    HostBitmap* bitmap = nullptr; // owned by the cache entry
    std::set<std::string> names;  // the graph-node set of the core node
};

struct PreviewCacheEntry {
    HostBitmap* bitmap = nullptr; // owned
    uint64_t changeCount = 0;
    std::string graphText;
    bool perNode = false;
    std::vector<PreviewNodeBitmap> nodeBitmaps;

    void FreeNodeBitmaps();
    void Free();
};

// The renderer of one preview scene file, with its bitmap cache.
class MaterialPreviewRenderer final : public PreviewRenderer {
public:
    MaterialPreviewRenderer();
    ~MaterialPreviewRenderer() override;

    // Loads the scene and makes the mini renderer; false when either fails.
    bool Prepare(const HostPath& scenePath);
    // Ends a started preview render: the next request starts the mini renderer again.
    void Stop();
    // 1 the target holds the preview; 2 the render context was busy (the target is untouched);
    // 0 failure. nodeBitmaps (may be null) asks for the node thumbnails too; it receives the
    // entry's thumbnails, which stay the cache's.
    int DocPreview(const MaterialPreviewInfo& info, HostBitmap* target, Int32 clientKind,
                   std::vector<PreviewNodeBitmap>* nodeBitmaps);

    // PreviewRenderer.
    void Lock() override { m_blockLock.Lock(); }
    void Unlock() override { m_blockLock.Unlock(); }
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    MiniRenderer* GetMiniRenderer() override { return m_miniRenderer; }

    HostDocument* GetPreviewDocument() const { return m_previewDocument; }
    const HostPath& GetScenePath() const { return m_scenePath; }
    bool IsStarted() const { return m_started; }
    // Callers hold no lock of the renderer: tests and CopyPreviewBitmap read the cache.
    const PreviewCacheEntry* FindEntry(const std::string& materialName) const;
    size_t CacheSize() const { return m_cache.size(); }

private:
    int RenderInto(HostBitmap* bitmap, Int32 clientKind, Int32 flags);
    int RenderNodeThumbnails(PreviewCacheEntry& entry, HostMaterial* previewMaterial, Int32 clientKind);
    void EmptyCache();

    std::unordered_map<std::string, PreviewCacheEntry> m_cache;
    uint32_t m_colourSettingsHash = 0;
    SceneScale m_sceneScale;
    CoreLock m_lock;
    HostPath m_scenePath;
    HostDocument* m_previewDocument = nullptr; // owned
    MiniRenderer* m_miniRenderer = nullptr;    // owned
    HostBitmap* m_outputTarget = nullptr;
    HostColorProfile m_targetProfile; // the mini renderer keeps a pointer to it
    CoreLock m_blockLock;
    bool m_started = false;
    std::unique_ptr<PreviewChangeSet> m_stateBlock;
};

namespace MatPreview {
// Scales the material's cached preview into the target; false without one.
bool CopyPreviewBitmap(MaterialPreviewRenderer* renderer, const std::string& materialName, HostBitmap* target);
// False while the renderer is disabled or the core's shader debugging mode is on.
bool IsPreviewEnabled();
} // namespace MatPreview

// Loads the scene file into slot (replacing and freeing what it held) on a host thread; false,
// after "Could not load material preview %s", when it cannot be read.
bool LoadPreviewScene(HostDocument*& slot, const HostPath& scenePath);
// Brings the preview document up to date for the request: 0 failure, 1 changed and executed,
// 2 nothing changed. previewMaterial receives the preview document's material.
int SyncPreviewDocument(HostDocument* previewDocument, const MaterialPreviewInfo& info, HostDocument* sourceDocument,
                        HostMaterial*& previewMaterial);
