/*
 * Takes rendered pixel blocks, runs them through colour stages row by row and writes them into
 * host bitmaps. WriteBlock picks the Beauty bitmap or a named layer, fills an OutputContext, calls
 * Init to derive the pixel layout, then Prepare to convert and write. The scratch memory, colour
 * transform and layer table are shared between blocks, so WriteBlock and DrawBucket hold m_lock
 * while they work. Layers have to be registered before MultiLayerOutput::Allocate, which creates
 * their host bitmaps, and scratch can be sized only once a Beauty bitmap is bound. The base class
 * also keeps a pool of reusable pixel buffers.
 */
#include "RenderOutput.h"

#include "AOVRecord.h"
#include "ColorSettings.h"
#include "MiniRenderer.h"
#include "PostEffectState.h"
#include "ProfileNodes.h"
#include "RView/RView.h"
#include "base/MatrixMath.h"
#include "base/Utils.h"

#include <kx/host.h>
#include <lw/lwcore.h>

#include <cstring>

namespace {

constexpr uint32_t kScratchBytesPerPixel = 48; // three parts of one four-float pixel each
constexpr uint32_t kScratchParts = 3;
// Passed with a pixel increment of 0, so the host reads the same pixel for the whole row; four
// floats cover the one-, three- and four-component cases.
const float kZeroPixel[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// All three conditions must hold: a main record under another name is looked up in the layer table
// like an ordinary AOV.
bool IsBeautyBlock(const AOVRecord& record, const HostString& name)
{
    return record.type == AOV_TYPE_MAIN && (record.outputFlags & AOVOUT_BEAUTY_TARGET) &&
           name == HostString("Beauty");
}

} // namespace

// POINT has three components like RGB but is not colour, which keeps the colour stages in Prepare
// away from it. A null name is handled as an empty one and refused; on refusal the outputs stay at
// 0 and false.
bool ClassifyDataType(const char* name, int32_t& components, bool& isColor)
{
    components = 0;
    isColor = false;
    const char* n = name ? name : "";
    if (std::strcmp(n, "RGBA") == 0) {
        components = 4;
        isColor = true;
    } else if (std::strcmp(n, "RGB") == 0) {
        components = 3;
        isColor = true;
    } else if (std::strcmp(n, "POINT") == 0) {
        components = 3;
    } else if (std::strcmp(n, "SCALAR") == 0) {
        components = 1;
    } else {
        LW_Log(LW_LOG_ERROR, "ClassifyDataType: Unsupported buffer format %s", n);
        return false;
    }
    return true;
}

// Pointers are copied, not the data behind them, so the block's pixels and stages must outlive the
// context. colorProcessing is not carried over, because it also depends on isColor, which is known
// only after Init.
OutputContext MakeOutputContext(const BlockRecord& block)
{
    OutputContext ctx;
    ctx.x = block.x;
    ctx.y = block.y;
    ctx.width = block.width;
    ctx.height = block.height;
    ctx.rowLength = block.rowLength;
    ctx.pixels = block.pixels;
    ctx.dataType = block.dataType;
    ctx.bitDepth = block.bitDepth;
    ctx.skipOutputTransform = block.skipOutputTransform;
    ctx.transformA = block.transformA;
    ctx.transformC = block.transformC;
    ctx.converter = block.converter;
    return ctx;
}

// colorProcessing and straightAlpha keep their false defaults here, so Prepare skips the colour
// stages unless the caller sets colorProcessing. Init still has to run before Prepare.
OutputContext MakeOutputContext(const BlockRecord& block, HostBitmap* target, const MiniRenderer& mini)
{
    OutputContext ctx = MakeOutputContext(block);
    ctx.target = target;
    ctx.alphaTarget = target && target->GetAlphaChannelCount() > 0 ? target->GetAlphaChannel(0) : nullptr;
    ctx.colorTransform = mini.GetColorConversion();
    ctx.scratch = mini.GetRowBuffer();
    ctx.scratchSize = mini.GetRowBufferSize();
    ctx.scratchParts = mini.GetRowBufferKind();
    return ctx;
}

// A conversion lacking either its transform or its line buffer becomes an empty stage, so AttachTo
// needs to test only the transform.
void PostEffectRows::Set(const PostEffectBuffers& buffers)
{
    const auto row = [](const LineConversion* c) {
        return c && c->conversion && c->lineBuffer ? RowTransform{c->conversion, c->lineBuffer} : RowTransform{};
    };
    output = row(buffers.output);
    view = row(buffers.view);
    sameProfile = buffers.sameProfile;
}

// The block receives addresses of this object's own members. An empty stage is passed as null,
// which Prepare treats as a stage to leave out.
void PostEffectRows::AttachTo(BlockRecord& block) const
{
    block.skipOutputTransform = sameProfile;
    block.transformA = output.transform ? &output : nullptr;
    block.transformC = view.transform ? &view : nullptr;
}

// Must succeed before Prepare, which relies on the sizes derived here: SCALAR gives 4 bytes per
// pixel, RGB and POINT 12, RGBA 16.
bool OutputContext::Init()
{
    if (!ClassifyDataType(dataType, components, isColor))
        return false;
    if (!bitDepth || std::strcmp(bitDepth, "FLOAT32") != 0) {
        LW_Log(LW_LOG_ERROR, "OutputContext: Unsupported bit-depth %s", bitDepth ? bitDepth : "");
        return false;
    }
    bitsPerComponent = 32;
    bytesPerComponent = 4;
    bytesPerPixel = 4 * components;
    return true;
}

// Each row passes through the active stages in a fixed order: unpremultiply, converter,
// transformA, colorTransform, transformC, then the alpha-first reorder. Returning false in the
// middle leaves the rows already written in the target.
bool OutputContext::Prepare()
{
    if (!target) {
        ReportAssertion("AOVOutput", 69);
        return false;
    }
    // The stride comes from rowLength, not width, so a block can be a window into a wider image:
    // RGBA with rowLength 64 steps 1024 bytes even if width is 16. The size_t cast keeps the
    // product from wrapping at 32 bits.
    const size_t rowStride = size_t(bytesPerPixel) * rowLength;
    auto rowSource = [&](uint32_t r) -> const unsigned char* {
        return reinterpret_cast<const unsigned char*>(pixels) + rowStride * r;
    };

    // Scalar rows go straight from the source to the target; no colour stage or scratch is
    // involved.
    if (components == 1) {
        if (bitsPerComponent != 32)
            ReportAssertion("AOVOutput", 283);
        for (uint32_t r = 0; r < height; ++r) {
            const void* src = pixels ? static_cast<const void*>(rowSource(r)) : kZeroPixel;
            if (!target->SetPixelRow(Int32(x), Int32(y + r), Int32(width), src, pixels ? bytesPerPixel : 0,
                                     PIXELFORMAT_FLOAT1, 0))
                return false;
        }
        return true;
    }
    // After a successful Init only 3 or 4 gets past this point. A context without one has 0
    // components and returns true with nothing written.
    if (components != 3 && components != 4)
        return true;

    if (bitsPerComponent != 32)
        ReportAssertion("AOVOutput", 90);
    // Three-component data keeps format 36 even on alpha-first targets: the reorder is for four floats.
    const bool argb = components == 4 && (target->GetProperty(BITMAP_PROPERTY_ROWFORMAT) & 1) != 0;
    // RGBA data for a target that is not alpha-first also uses the three-float format: the
    // increment of 16 bytes steps over the alpha after each 12 bytes of colour.
    const Int32 format = argb ? PIXELFORMAT_ARGB_FLOAT : PIXELFORMAT_RGB_FLOAT;
    const size_t rowBytes = size_t(bytesPerPixel) * width;

    unsigned char* part2 = nullptr;
    unsigned char* part3 = nullptr;
    size_t partSize = 0;
    // The first part receives the colorTransform and reorder results, the second the
    // unpremultiplied row, the third the converter's row. A row that does not fit in one part is
    // refused before anything is written, even if no stage would use the scratch.
    if (scratch && scratchParts != 0) {
        partSize = scratchSize / scratchParts;
        if (partSize == 0)
            ReportAssertion("AOVOutput", 103);
        if (partSize < rowBytes)
            return false;
        part2 = scratch + partSize;
        part3 = scratch + 2 * partSize;
    }

    // Every stage flag below includes this one, so data that is not colour, or has processing
    // switched off, reaches the target with its values unchanged.
    const bool colour = colorProcessing && isColor;
    const bool unpremultiply = colour && straightAlpha && components == 4;
    const bool stageA = colour && transformA && transformA->transform && transformA->buffer;
    const bool stageOutput = colour && colorTransform && !skipOutputTransform;
    const bool stageC = colour && transformC && transformC->transform && transformC->buffer;
    // The converter only prepares pixels for transformA or colorTransform; with transformC as the
    // sole stage it does not run.
    const bool stageConvert = (stageA || stageOutput) && converter && converter->GetOCIOMode() != 0;
    const bool hasAlpha = components == 4;
    // A stage without room to convert into leaves the block unwritten rather than write through
    // a missing buffer.
    const bool scratchFits = scratch && scratchSize >= rowBytes;

    // src moves to the output buffer of each stage that ran, so the next one reads its result and
    // the source pixels stay untouched. The increment is not updated, which requires every stage
    // to keep the component count.
    for (uint32_t r = 0; r < height; ++r) {
        const float* src = pixels ? reinterpret_cast<const float*>(rowSource(r)) : nullptr;
        Int32 increment = bytesPerPixel;
        if (!src) {
            src = kZeroPixel;
            increment = 0;
        }
        // Stages read whole rows; a row of one repeated zero pixel needs no conversion.
        const bool convertRow = increment != 0;
        if (convertRow && unpremultiply) {
            if (!part2) {
                ReportAssertion("AOVOutput", 145);
                return false;
            }
            UnpremultiplyRGBA(reinterpret_cast<float*>(part2), src, width);
            src = reinterpret_cast<const float*>(part2);
        }
        // Writes to the third part because src may already point into the second.
        if (convertRow && stageConvert) {
            if (!part3) {
                ReportAssertion("AOVOutput", 153);
                return false;
            }
            converter->FromRenderPixels(reinterpret_cast<float*>(part3), src, int64_t(width), components);
            src = reinterpret_cast<const float*>(part3);
        }
        if (convertRow && stageA) {
            transformA->transform->TransformRow(src, transformA->buffer, Int32(width), hasAlpha, hasAlpha);
            src = transformA->buffer;
        }
        if (convertRow && stageOutput) {
            if (!scratch)
                ReportAssertion("AOVOutput", 180);
            else if (scratchSize < rowBytes)
                ReportAssertion("AOVOutput", 179);
            if (!scratchFits)
                return false;
            // src is the source row, the second or third part, or transformA's buffer at this
            // point, so the first part is free to be overwritten.
            colorTransform->TransformRow(src, reinterpret_cast<float*>(scratch), Int32(width), hasAlpha, hasAlpha);
            src = reinterpret_cast<const float*>(scratch);
        }
        if (convertRow && stageC) {
            transformC->transform->TransformRow(src, transformC->buffer, Int32(width), hasAlpha, hasAlpha);
            src = transformC->buffer;
        }
        if (convertRow && argb) {
            if (!scratch)
                ReportAssertion("AOVOutput", 228);
            else if (scratchSize < rowBytes)
                ReportAssertion("AOVOutput", 227);
            if (!scratchFits)
                return false;
            // If colorTransform ran and transformC did not, src is already scratch and the reorder
            // is called with source and destination equal.
            RgbaToArgb(reinterpret_cast<float*>(scratch), src, width);
            src = reinterpret_cast<const float*>(scratch);
        }
        if (!target->SetPixelRow(Int32(x), Int32(y + r), Int32(width), src, increment, format, 0))
            return false;
    }

    // Alpha is read from the source rows, not the converted ones, so no transform alters it. It
    // starts 12 bytes into each 16-byte pixel. With colour processing off the alpha target is left
    // as it was.
    if (components == 4 && colour && alphaTarget && height > 0) {
        for (uint32_t r = 0; r < height; ++r) {
            // A block without pixels has no alpha to copy: its rectangle gets zero alpha.
            const void* src = pixels ? static_cast<const void*>(rowSource(r) + 3 * sizeof(float)) : kZeroPixel;
            if (!alphaTarget->SetPixelRow(Int32(x), Int32(y + r), Int32(width), src, pixels ? bytesPerPixel : 0,
                                          PIXELFORMAT_FLOAT1, 0))
                return false;
        }
    }
    return true;
}

// The single colour is repeated through an increment of 0. Corners are drawn twice, and a
// rectangle one pixel high or wide gets its two opposite edges on the same pixels.
void DrawBitmapRectOutline(int32_t x, int32_t y, int32_t width, int32_t height, HostBitmap* bitmap,
                           const float color[3])
{
    if (!bitmap || width <= 0 || height <= 0)
        return;
    bitmap->SetPixelRow(x, y, width, color, 0, PIXELFORMAT_RGB_FLOAT, 0);
    bitmap->SetPixelRow(x, y + height - 1, width, color, 0, PIXELFORMAT_RGB_FLOAT, 0);
    for (int32_t r = 0; r < height; ++r) {
        bitmap->SetPixelRow(x, y + r, 1, color, 0, PIXELFORMAT_RGB_FLOAT, 0);
        bitmap->SetPixelRow(x + width - 1, y + r, 1, color, 0, PIXELFORMAT_RGB_FLOAT, 0);
    }
}

// Zero is treated differently by type: an object buffer with n = 0 becomes "Object Buffer 0",
// while a depth layer with n = 0 is plain "Depth". A negative n adds no number to either.
HostString BuildHostLayerName(const HostString& aovName, Int32 hostChannelType, Int32 n)
{
    const std::string number = " " + std::to_string(n);
    if (hostChannelType == HOSTCHANNEL_OBJECTBUFFER)
        return HostString("Object Buffer") + HostString(n >= 0 ? number.c_str() : "");
    HostString base = hostChannelType == HOSTCHANNEL_DEPTH          ? HostString("Depth")
                      : hostChannelType == HOSTCHANNEL_MOTIONVECTOR ? HostString("Motion Vector")
                                                                    : aovName;
    if (n >= 1)
        base += HostString(number.c_str());
    return base;
}

// --- RenderOutput ---

RenderOutput::~RenderOutput()
{
    FreePixelBuffers();
}

// Reuses the free entry nearest the end of the pool, or adds a new one, then resizes it. The pool
// keeps ownership, and the returned pointer survives pool growth because entries hold pointers. No
// lock is taken here.
PixelBuffer* RenderOutput::AcquirePixelBuffer(uint32_t layers, uint32_t width, uint32_t height)
{
    PoolEntry* entry = nullptr;
    for (auto it = m_pool.rbegin(); it != m_pool.rend(); ++it)
        if (!it->inUse) {
            entry = &*it;
            break;
        }
    if (!entry) {
        PixelBuffer* buffer = kx::New<PixelBuffer>();
        if (!buffer)
            return nullptr;
        m_pool.push_back({buffer, false});
        entry = &m_pool.back();
    }
    if (!entry->buffer->Resize(layers, width, height, false)) {
        LW_Log(LW_LOG_ERROR, "Could not allocate a pixel buffer of %u layers at %u x %u", layers, width, height);
        return nullptr;
    }
    // Set only after Resize succeeds, so a buffer that could not be sized stays available for a
    // later request.
    entry->inUse = true;
    return entry->buffer;
}

// Hands back all buffers at once and keeps their memory. Pointers from earlier AcquirePixelBuffer
// calls must not be used afterwards, since the same buffers can be lent again.
void RenderOutput::ReleasePixelBuffers()
{
    for (PoolEntry& e : m_pool)
        e.inUse = false;
}

// Deletes buffers that are still lent out as well, so no sink may hold one when this runs.
void RenderOutput::FreePixelBuffers()
{
    for (PoolEntry& e : m_pool)
        kx::Delete(e.buffer);
    m_pool.clear();
}

// --- AOVOutput ---

AOVOutput::~AOVOutput()
{
    if (m_lock.IsLocked())
        kx::Print(std::string("Assertion failed: The CoreLock is still set while being destructed."), CONSOLE_ERROR);
    FreeScratch();
    m_layers.clear();
}

void AOVOutput::BeginFrame(Int32 frame)
{
    (void)frame;
    // Lets the next WriteBlock record the time to the first block once more.
    m_firstBlockPending = true;
}

// Follows the same routing as WriteBlock but does not take the lock. A registered layer gives null
// until a bitmap has been assigned to it.
HostBitmap* AOVOutput::FindTarget(const AOVRecord& record, const HostString& name)
{
    if (IsBeautyBlock(record, name))
        return m_beautyBitmap;
    LayerEntry* entry = FindLayer(name);
    return entry ? entry->layer : nullptr;
}

// The lock is held to the end because all blocks convert through the same scratch rows. Forwarding
// to the render view comes before the target lookup, so a block with no host layer is still shown
// there.
void AOVOutput::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    CoreLockGuard guard(m_lock);
    if (m_firstBlockPending && m_profileNode) {
        const double elapsed = ProfileTimerMs() - m_profileNode->start;
        m_profileNode->lastElapsed = elapsed;
        m_profileNode->total += elapsed;
        m_firstBlockPending = false;
    }
    if (block.bufferInfo && m_forwardToRenderView) {
        // Works on a copy because the block's info is const; only the data pointer is replaced.
        RenderViewAOV info = *block.bufferInfo;
        info.data = block.pixels;
        RView::WriteAovBlock(info, int32_t(block.x), int32_t(block.y), int32_t(block.width), int32_t(block.height),
                             int32_t(block.rowLength));
    }

    OutputContext ctx = MakeOutputContext(block);
    ctx.colorTransform = m_colorTransform;
    ctx.scratch = m_scratch;
    ctx.scratchSize = m_scratchSize;
    ctx.scratchParts = m_scratch ? kScratchParts : 0;

    if (IsBeautyBlock(record, name)) {
        // A negative red component turns bucket outlines off; DrawBucket uses the same test, so
        // marking and adding stay in step.
        if (m_outlineColor[0] >= 0.0f)
            m_blocks.MarkDone(int32_t(block.x), int32_t(block.y), int32_t(block.width), int32_t(block.height));
        ctx.target = m_beautyBitmap;
        ctx.alphaTarget = m_beautyAlpha;
        // The Beauty needs both flags for straight alpha, whereas other layers follow
        // m_straightAlpha alone.
        ctx.straightAlpha = m_straightAlphaForBeauty && m_straightAlpha;
    } else {
        LayerEntry* entry = FindLayer(name);
        if (!entry || !entry->layer)
            return;
        ctx.target = entry->layer;
        ctx.alphaTarget = entry->alpha;
        ctx.straightAlpha = m_straightAlpha;
    }
    if (!ctx.Init())
        return;
    // Has to come after Init, which sets isColor. Prepare's result is not passed on, so callers do
    // not learn of a block that failed to write.
    ctx.colorProcessing = block.colorProcessing && ctx.isColor;
    ctx.Prepare();
}

void AOVOutput::DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                           uint32_t height)
{
    (void)record;
    (void)name;
    CoreLockGuard guard(m_lock);
    if (m_forwardToRenderView)
        RView::AddBucket(int32_t(x), int32_t(y), int32_t(width), int32_t(height));
    if (m_beautyBitmap && m_outlineColor[0] >= 0.0f) {
        DrawBitmapRectOutline(int32_t(x), int32_t(y), int32_t(width), int32_t(height), m_beautyBitmap, m_outlineColor);
        m_blocks.Add({int32_t(x), int32_t(y), int32_t(width), int32_t(height), false});
    }
}

void AOVOutput::FreeScratch()
{
    if (m_scratch) {
        if (HostServices* h = kx::Host())
            h->Free(m_scratch);
    }
    m_scratch = nullptr;
    m_scratchSize = 0;
    m_scratchParts = 0;
}

// Requires a bound Beauty bitmap and uses its width, not the requested one. A width of 1920 gives
// 92160 bytes, or 30720 per part, exactly one RGBA float row. If allocation fails the scratch
// stays empty, and only blocks whose stages need it are refused.
void AOVOutput::SizeScratch(Int32 requestedWidth)
{
    const Int32 w = m_beautyBitmap->GetWidth();
    if (w < requestedWidth)
        ReportAssertion("AOVOutput", 128);
    if (w <= 0)
        return;
    FreeScratch();
    HostServices* h = kx::Host();
    void* p = h ? h->Alloc(size_t(w) * kScratchBytesPerPixel) : nullptr;
    if (!p)
        return;
    m_scratch = static_cast<unsigned char*>(p);
    m_scratchSize = uint32_t(w) * kScratchBytesPerPixel;
    m_scratchParts = kScratchParts;
}

// The transform is kept as a pointer and must stay valid while blocks are written. Without a
// Beauty bitmap this still succeeds, but no scratch is sized.
bool AOVOutput::Allocate(Int32 width, Int32 height, const HostColorTransform* colorTransform, bool withAlpha,
                         bool straightAlpha)
{
    (void)height;
    (void)withAlpha;
    m_straightAlpha = straightAlpha;
    m_blocks = BlockList();
    m_colorTransform = colorTransform;
    if (!m_beautyBitmap)
        return true;
    SizeScratch(width);
    return true;
}

void AOVOutput::ReleaseScratch()
{
    FreeScratch();
}

// Forgets the bitmaps without freeing them. The outline colour returns to white, which switches
// outlines on again, and the profile node is kept.
void AOVOutput::Reset()
{
    FreeScratch();
    m_colorTransform = nullptr;
    m_beautyBitmap = nullptr;
    m_beautyAlpha = nullptr;
    m_layers.clear();
    m_outlineColor[0] = m_outlineColor[1] = m_outlineColor[2] = 1.0f;
    m_straightAlpha = false;
    m_straightAlphaForBeauty = false;
    m_forwardToRenderView = false;
    m_firstBlockPending = true;
}

// The returned pointer stays valid while other layers are inserted, as std::map does not move its
// entries, but not after the table is cleared.
AOVOutput::LayerEntry* AOVOutput::FindLayer(const HostString& name)
{
    auto it = m_layers.find(name);
    return it == m_layers.end() ? nullptr : &it->second;
}

// An entry already stored under the same name is kept, and the result is false.
bool AOVOutput::InsertLayer(const LayerEntry& entry)
{
    return m_layers.emplace(entry.name, entry).second;
}

// Does not resize the scratch, so a bitmap of another width has to be bound before Allocate.
void AOVOutput::BindHostBitmap(HostBitmap* bitmap, bool withAlpha)
{
    if (!bitmap) {
        ReportAssertion("AOVOutput", 191);
        m_beautyBitmap = nullptr;
        m_beautyAlpha = nullptr;
        return;
    }
    m_beautyBitmap = bitmap;
    m_beautyAlpha = withAlpha && bitmap->GetAlphaChannelCount() > 0 ? bitmap->GetAlphaChannel(0) : nullptr;
}

// --- MultiLayerOutput ---

MultiLayerOutput::~MultiLayerOutput()
{
    // Drops the pointers to host bitmaps before an owned image is freed; a borrowed image is left
    // to its owner.
    Reset();
    m_nextLayerIndex = 0;
    if (m_ownsImage)
        kx::FreeBitmap(m_image);
}

// Only registers the layer. Its bitmap is created by the next Allocate, and until then WriteBlock
// discards blocks for this name. The caller's index does not advance m_nextLayerIndex.
bool MultiLayerOutput::AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                                Int32 layerIndex, void* error)
{
    (void)record;
    (void)error;
    if (FindLayer(name)) {
        LW_Log(LW_LOG_WARNING, "AOV: AOV '%s' already exists.", name.ToUtf8().c_str());
        return false;
    }
    return InsertLayer({name, hostChannelType, layerIndex, nullptr, nullptr});
}

bool MultiLayerOutput::AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                                       Int32* outIndex, void* error)
{
    (void)record;
    (void)error;
    if (FindLayer(name)) {
        LW_Log(LW_LOG_WARNING, "AOV: AOV '%s' already exists.", name.ToUtf8().c_str());
        return false;
    }
    if (!InsertLayer({name, hostChannelType, m_nextLayerIndex, nullptr, nullptr}))
        return false;
    if (outIndex)
        *outIndex = m_nextLayerIndex;
    // Advances only after a successful insert, so a duplicate name leaves no gap in the numbering.
    ++m_nextLayerIndex;
    return true;
}

// Removes just what this output added, so layers the host already had in a borrowed image survive.
void MultiLayerOutput::RemoveAddedLayers()
{
    if (m_image)
        for (HostBitmap* layer : m_addedLayers)
            m_image->RemoveLayer(layer);
    m_addedLayers.clear();
}

// Registered layers receive fresh host bitmaps on each call. A false result can come after some
// layers were added; they remain listed in m_addedLayers for the next call to remove.
bool MultiLayerOutput::Allocate(Int32 width, Int32 height, const HostColorTransform* colorTransform, bool withAlpha,
                                bool straightAlpha)
{
    if (m_ownsImage) {
        // Freeing the image takes its layers with it, so the list is cleared without removing them
        // one by one. The allocation below happens only if m_image is null by then.
        if (m_image && (m_image->GetWidth() != width || m_image->GetHeight() != height)) {
            kx::FreeBitmap(m_image);
            m_addedLayers.clear();
        }
        if (!m_image)
            m_image = kx::AllocMultiLayerBitmap(width, height, PIXELFORMAT_RGB_FLOAT);
    }
    if (!m_image)
        return false;
    // A reused image still holds the layers of the last allocation: start again from none.
    RemoveAddedLayers();

    m_image->SetName(HostString("Beauty"));
    if (withAlpha) {
        HostBitmap* alpha = m_ownsImage ? m_image->AddAlpha(nullptr, PIXELFORMAT_FLOAT1)
                                        : m_image->AddAlphaChannel(true, straightAlpha);
        if (alpha)
            m_addedLayers.push_back(alpha);
    }
    if (HostBitmap* first = m_image->GetLayerNum(1, false)) {
        first->SetParameter(LAYERPARAM_SHOWN, true);
        first->SetParameter(LAYERPARAM_SAVE, true);
    }
    // Must follow the alpha creation, since it looks up the image's first alpha channel, and
    // precede SizeScratch, which reads the bound bitmap's width.
    BindHostBitmap(m_image, withAlpha);
    if (m_beautyAlpha) {
        m_beautyAlpha->SetParameter(LAYERPARAM_SHOWN, true);
        m_beautyAlpha->SetParameter(LAYERPARAM_SAVE, true);
    }
    // Host layers are created in the map's name order, not in the order they were registered;
    // layerIndex carries the intended number. entry.alpha is not assigned here.
    for (auto& [key, entry] : m_layers) {
        HostBitmap* layer = m_image->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
        if (!layer)
            return false;
        m_addedLayers.push_back(layer);
        entry.layer = layer;
        layer->SetChannelType(entry.hostChannelType);
        layer->SetLayerIndex(entry.layerIndex);
        layer->SetName(BuildHostLayerName(entry.name, entry.hostChannelType, entry.layerIndex));
        layer->SetLayerFlag(1);
        layer->SetParameter(LAYERPARAM_SHOWN, true);
    }
    m_colorTransform = colorTransform;
    m_straightAlpha = straightAlpha;
    m_blocks = BlockList();
    SizeScratch(width);
    return true;
}

// Keeps m_image and m_addedLayers, so a later Allocate can still remove the old layers from the
// image.
void MultiLayerOutput::Reset()
{
    AOVOutput::Reset();
    m_nextLayerIndex = 0;
}
