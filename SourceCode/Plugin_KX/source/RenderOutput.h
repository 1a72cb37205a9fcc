// Render output targets: where the AOV block sinks deliver their pixel blocks. AOVOutput writes
// them into host images (the Beauty bitmap, its alpha channel and one host layer per AOV),
// MultiLayerOutput owns or borrows a host multi-layer image, NullRenderOutput drops everything.
// The block-writing stage (OutputContext) is shared with the IPR viewport, window and previews.
#pragma once
#include "base/CoreLock.h"
#include "base/PixelBuffer.h"
#include "base/RenderPath.h"
#include "RenderView/RenderViewAOV.h"

#include <kx/bitmap.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AOVRecord;
class ColorConverter;
class MiniRenderer;
struct PostEffectBuffers;
struct ProfileNode;

// Host channel types of AOV layers.
enum : Int32 {
    HOSTCHANNEL_BEAUTY = 1,
    HOSTCHANNEL_DEPTH = 100,
    HOSTCHANNEL_OBJECTBUFFER = 110,
    HOSTCHANNEL_AOV = 111,
    HOSTCHANNEL_MOTIONVECTOR = 116,
};

// A host colour transform and the row buffer it writes into.
struct RowTransform {
    const HostColorTransform* transform = nullptr;
    float* buffer = nullptr;
};

// One block as a sink hands it to WriteBlock.
struct BlockRecord {
    bool colorProcessing = false;
    const RenderViewAOV* bufferInfo = nullptr;
    uint32_t channel = 0;
    uint32_t sub = 0;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t rowLength = 0; // source stride in pixels
    const char* dataType = nullptr;
    const char* bitDepth = nullptr;
    bool flag = false;
    const float* pixels = nullptr; // null: zero pixels
    bool skipOutputTransform = false;
    const RowTransform* transformA = nullptr;
    const RowTransform* transformC = nullptr;
    const ColorConverter* converter = nullptr;
};

// The working record of one block write.
struct OutputContext {
    uint32_t x = 0, y = 0, width = 0, height = 0, rowLength = 0;
    const float* pixels = nullptr;
    const char* dataType = nullptr;
    const char* bitDepth = nullptr;
    HostBitmap* target = nullptr;
    HostBitmap* alphaTarget = nullptr;
    const HostColorTransform* colorTransform = nullptr;
    unsigned char* scratch = nullptr;
    uint32_t scratchSize = 0;
    uint32_t scratchParts = 0;
    bool colorProcessing = false;
    bool straightAlpha = false;
    bool skipOutputTransform = false;
    const RowTransform* transformA = nullptr;
    const RowTransform* transformC = nullptr;
    const ColorConverter* converter = nullptr;
    // Classifies the block and checks its bit depth ("FLOAT32" only); fills the derived values.
    bool Init();
    // Writes the block into the target bitmap (and its alpha into the alpha target).
    bool Prepare();

    // Derived by Init.
    int32_t components = 0;
    int32_t bitsPerComponent = 0;
    int32_t bytesPerComponent = 0;
    int32_t bytesPerPixel = 0;
    bool isColor = false;
};

// The block's rectangle, pixels and colour stages, without a target.
OutputContext MakeOutputContext(const BlockRecord& block);
// A block of the mini renderer written into target (and its first alpha channel), with the mini
// renderer's colour conversion and row buffer.
OutputContext MakeOutputContext(const BlockRecord& block, HostBitmap* target, const MiniRenderer& mini);

// The post effects' line conversions as row stages of a block: the output conversion before the
// output transform, the view conversion after it, and the output transform left out when the
// profiles agree. The stages live here while the blocks pointing at them are written.
struct PostEffectRows {
    RowTransform output;
    RowTransform view;
    bool sameProfile = false;

    void Set(const PostEffectBuffers& buffers);
    void AttachTo(BlockRecord& block) const;
};

// "RGBA" 4 colour, "RGB" 3 colour, "POINT" 3, "SCALAR" 1; anything else is logged and refused.
bool ClassifyDataType(const char* name, int32_t& components, bool& isColor);

void DrawBitmapRectOutline(int32_t x, int32_t y, int32_t width, int32_t height, HostBitmap* bitmap,
                           const float color[3]);
// "Object Buffer n" for type 110, else "Depth", "Motion Vector" or the AOV name, with " n" for n >= 1.
HostString BuildHostLayerName(const HostString& aovName, Int32 hostChannelType, Int32 n);

class RenderOutput {
public:
    RenderOutput() = default;
    RenderOutput(const RenderOutput&) = delete;
    RenderOutput& operator=(const RenderOutput&) = delete;
    virtual ~RenderOutput();
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void BeginFrame(Int32 frame) { (void)frame; }
    virtual void EndFrame() {}
    // error: a core error holder the caller releases; these outputs leave it empty.
    virtual bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                          void* error) = 0;
    virtual bool AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                                 Int32* outIndex, void* error) = 0;
    virtual void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) = 0;
    virtual void DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height)
    {
        (void)record, (void)name, (void)x, (void)y, (void)width, (void)height;
    }

    // The pool of pixel buffers lent to block sinks for denoise and post-effect copies.
    PixelBuffer* AcquirePixelBuffer(uint32_t layers, uint32_t width, uint32_t height);
    void ReleasePixelBuffers();
    void FreePixelBuffers();
    size_t PoolSize() const { return m_pool.size(); }

private:
    struct PoolEntry {
        PixelBuffer* buffer = nullptr;
        bool inUse = false;
    };
    std::vector<PoolEntry> m_pool;
};

class NullRenderOutput final : public RenderOutput {
public:
    void Lock() override {}
    void Unlock() override {}
    bool AddLayer(const AOVRecord&, const HostString&, Int32, Int32, void*) override { return false; }
    bool AddLayerIndexed(const AOVRecord&, const HostString&, Int32, Int32*, void*) override { return false; }
    void WriteBlock(const AOVRecord&, const HostString&, const BlockRecord&) override {}
};

class AOVOutput : public RenderOutput {
public:
    struct LayerEntry {
        HostString name;
        Int32 hostChannelType = 0;
        Int32 layerIndex = 0;
        HostBitmap* layer = nullptr;
        HostBitmap* alpha = nullptr;
    };

    explicit AOVOutput(ProfileNode* profileNode = nullptr) : m_profileNode(profileNode) {}
    ~AOVOutput() override;

    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }
    CoreLock& GetLock() { return m_lock; }
    void BeginFrame(Int32 frame) override;
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override;
    void DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height) override;

    virtual bool Allocate(Int32 width, Int32 height, const HostColorTransform* colorTransform, bool withAlpha,
                          bool straightAlpha);
    virtual void ReleaseScratch();
    virtual void Reset();

    LayerEntry* FindLayer(const HostString& name);
    // The host bitmap the blocks of the AOV and layer name go to: the Beauty or the layer's; null
    // without one.
    HostBitmap* FindTarget(const AOVRecord& record, const HostString& name);
    bool InsertLayer(const LayerEntry& entry);
    void BindHostBitmap(HostBitmap* bitmap, bool withAlpha);

    HostBitmap* GetBeautyBitmap() const { return m_beautyBitmap; }
    HostBitmap* GetBeautyAlpha() const { return m_beautyAlpha; }
    const std::map<HostString, LayerEntry, HostStringLess>& Layers() const { return m_layers; }
    const BlockList& Buckets() const { return m_blocks; }
    uint32_t ScratchSize() const { return m_scratchSize; }
    const float* GetOutlineColor() const { return m_outlineColor; }
    void SetOutlineColor(float r, float g, float b) { m_outlineColor[0] = r, m_outlineColor[1] = g, m_outlineColor[2] = b; }
    void SetStraightAlphaForBeauty(bool on) { m_straightAlphaForBeauty = on; }
    void SetForwardToRenderView(bool on) { m_forwardToRenderView = on; }
    bool StraightAlpha() const { return m_straightAlpha; }

protected:
    // Sizes the scratch rows from the bound Beauty bitmap (width x 48 bytes in three parts).
    void SizeScratch(Int32 width);
    void FreeScratch();

    CoreLock m_lock;
    unsigned char* m_scratch = nullptr;
    uint32_t m_scratchSize = 0;
    uint32_t m_scratchParts = 0;
    const HostColorTransform* m_colorTransform = nullptr;
    HostBitmap* m_beautyBitmap = nullptr;
    HostBitmap* m_beautyAlpha = nullptr;
    ProfileNode* m_profileNode = nullptr;
    std::map<HostString, LayerEntry, HostStringLess> m_layers;
    BlockList m_blocks;
    float m_outlineColor[3] = {1.0f, 1.0f, 1.0f};
    bool m_straightAlpha = false;
    bool m_straightAlphaForBeauty = false;
    bool m_firstBlockPending = true;
    bool m_forwardToRenderView = false;
};

class MultiLayerOutput : public AOVOutput {
public:
    // ownsImage: the output creates and sizes its image; otherwise SetImage gives a host image.
    explicit MultiLayerOutput(bool ownsImage, ProfileNode* profileNode = nullptr)
        : AOVOutput(profileNode), m_ownsImage(ownsImage)
    {
    }
    ~MultiLayerOutput() override;

    bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                  void* error) override;
    bool AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32* outIndex,
                         void* error) override;
    bool Allocate(Int32 width, Int32 height, const HostColorTransform* colorTransform, bool withAlpha,
                  bool straightAlpha) override;
    void Reset() override;

    // A host-provided image (not owned); only for outputs that do not own their image.
    void SetImage(HostBitmap* image)
    {
        if (m_ownsImage || image == m_image)
            return;
        m_image = image;
        m_addedLayers.clear(); // they belong to the image given before
    }
    HostBitmap* GetImage() const { return m_image; }
    Int32 NextLayerIndex() const { return m_nextLayerIndex; }

protected:
    void RemoveAddedLayers();

    HostBitmap* m_image = nullptr;
    bool m_ownsImage = false;
    std::vector<HostBitmap*> m_addedLayers; // host layers and alpha channels this output added to m_image
    Int32 m_nextLayerIndex = 0;
};
