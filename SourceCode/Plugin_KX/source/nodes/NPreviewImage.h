// Material and node previews of the node editor: the node material rendered on a preview scene
// through the material preview (the whole material, or one node's output), handed back as a
// linear RGBA float image. ComputeIteration renders under the provider's lock; TakeOutput never
// waits for it.
#pragma once
#include "MatPreview.h"
#include "base/CoreLock.h"
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

#include <memory>

constexpr const char* kPreviewImageProviderClassId = "lorvane4kx.class.previewimageprovider";

// The preview of a node material: a copy of the material made when the request comes, so that
// the render sees the material as it was asked for.
class NodeMaterialPreviewInfo final : public MaterialPreviewInfo {
public:
    NodeMaterialPreviewInfo(HostMaterial* material, HostDocument* document);
    ~NodeMaterialPreviewInfo() override;
    NodeMaterialPreviewInfo(const NodeMaterialPreviewInfo&) = delete;
    NodeMaterialPreviewInfo& operator=(const NodeMaterialPreviewInfo&) = delete;
    bool IsValid() const override;
    // The kept copy copied into the target through the host's alias translator; the preview
    // renderer's CopyInto is this operation.
    bool CopyMaterialTo(HostMaterial* target) const;
    bool CopyInto(HostMaterial* previewMaterial) const override { return CopyMaterialTo(previewMaterial); }

private:
    HostMaterial* m_clone = nullptr; // owned
};

// The preview scene file of a request's scene type: the host application's
// "/resource/modules/xtensions/preview_scenes/<name>.kx", forward slashes. Type 999 takes the
// host's preference 1138 when it lies in 1000..1050; unknown types give "sphere".
HostString LoadPreviewScene(Int32 sceneType);

class PreviewImageProvider {
public:
    PreviewImageProvider();
    ~PreviewImageProvider();
    PreviewImageProvider(const PreviewImageProvider&) = delete;
    PreviewImageProvider& operator=(const PreviewImageProvider&) = delete;

    zentor::Result<void> Initialize(const zentor::PreviewImageRequestRef& request);
    zentor::Result<void> ComputeIteration(const zentor::PreviewJobRef& job);
    // While an iteration holds the lock: the current pixels, not valid, first integer 0.
    zentor::Result<zentor::PreviewImageOutput> TakeOutput();

    // For tests: the render target.
    const HostBitmap* GetBitmap() const { return m_bitmap; }

private:
    // The node or material preview into the bitmap; called with the provider lock held.
    void RenderPreview(HostDocument* document);

    Int32 m_mode = 0; // 0 material or node preview, 1 fallback (black)
    Int64 m_width = 0;
    Int64 m_height = 0;
    zentor::PreviewPixelsRef m_pixels;
    GraphNode m_previewNode;
    GraphNode m_previewPort;
    std::unique_ptr<NodeMaterialPreviewInfo> m_info;
    HostBitmap* m_bitmap = nullptr; // owned
    CoreLock m_lock;       // the bitmap, between ComputeIteration and TakeOutput
    CoreLock m_pixelsLock; // the pixel array reference alone; taken after m_lock, never before
    bool m_flip = false;
    bool m_computed = false; // an iteration has drawn the bitmap since it was set up (m_lock)
    HostPath m_scenePath;
};
