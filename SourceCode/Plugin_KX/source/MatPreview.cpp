/*
 * Renders small pictures of a material, and on request of its shader nodes' outputs, through a
 * separate preview scene, and caches them by material name. Prepare has to succeed first: it loads
 * the scene and makes the mini renderer that DocPreview relies on. DocPreview then takes a
 * request, looks for a matching cache entry, and otherwise copies the material and the document's
 * settings into the preview scene, renders under the render context lock and copies the picture to
 * the caller's bitmap. Pixels arrive separately through WriteBlock, which writes to the bitmap
 * that RenderInto has set as the output target for the length of a pass.
 */
#include "MatPreview.h"

#include "ColorSettings.h"
#include "GraphMaterial.h"
#include "GraphUtils.h"
#include "Preferences.h"
#include "PreviewChangeSet.h"
#include "RenderContext.h"
#include "RenderContextLock.h"
#include "RenderSettings.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "Scene.h"
#include "SceneMaterial.h"
#include "GraphNodes.h"
#include "base/Bitmaps.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/documents.h>
#include <kx/material.h>
#include <kx/thread.h>
#include <lw/lwcore.h>
#include <lw/lwrender.h>
#include <lw/lwshader.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <functional>
#include <thread>

namespace {

// Preview quality of the preview scene's renderer video post.
constexpr Int32 kPreviewQualityTriples[7][3] = {{1302, 1303, 1304}, {1307, 1308, 1309}, {1312, 1313, 1314},
                                                {1317, 1318, 1319}, {1322, 1323, 1324}, {1327, 1328, 1329},
                                                {1332, 1333, 1334}};
// Previews are at least this large, so that small targets still show the material's detail.
constexpr Int32 kMinPreviewSide = 150;
// Link of the preview scene's view to the camera it is meant to be seen through.
constexpr Int32 kPreviewViewCameraLink = 1039;
// Used when the preview mode preference is 2. DocPreview sleeps kLockRetryMs after a refusal, so
// ten refusals take about two seconds before it gives up.
constexpr Int32 kLockAttemptsPatient = 10;
constexpr Int32 kLockRetryMs = 200;
// Pass flags of the preview renders: wait for the pass, the caller holds the lock; node
// thumbnails also keep the frame's kind-6 flag.
constexpr Int32 kPreviewPassFlags = MINIRENDER_WAIT | MINIRENDER_CALLER_HOLDS;
constexpr Int32 kPreviewNodePassFlags = kPreviewPassFlags | MINIRENDER_KIND6;

// Digits are taken from the low end and put in front, so 0x2af grows as "f", "af", "2af". There is
// no padding, and zero gives an empty string, so appending it leaves a key unchanged.
std::string LowerHex(uint64_t value)
{
    if (value == 0)
        return std::string();
    static const char* digits = "0123456789abcdef";
    std::string text;
    while (value) {
        text.insert(text.begin(), digits[value & 0xf]);
        value >>= 4;
    }
    return text;
}

// A callable on a host thread of its own, waited for: loads that must not run on the caller's.
class CallableThread final : public HostThread {
public:
    explicit CallableThread(std::function<void()> fn) : m_fn(std::move(fn)) {}
    // The thread has to end here, while the callable, mutex and condition variable still exist; by
    // the time the base destructor runs they are already destroyed.
    ~CallableThread() override { End(true); }
    // Until the callable has returned (End would ask it to break off).
    void WaitUntilDone()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The flag is tested under the mutex, so a callable that finished before this wait began,
        // or a spurious wake-up, is handled correctly.
        m_cv.wait(lock, [&] { return m_done; });
    }

protected:
    void Main() override
    {
        // The callable runs without the mutex; the lock covers just the flag and the wake-up, so
        // the waiting thread sees the flag together with what the callable wrote.
        m_fn();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }

private:
    std::function<void()> m_fn;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

// Returns once fn has finished, which is why callers may capture locals by reference. False means
// the thread did not start and fn was not run; it says nothing about whether fn's own work
// succeeded.
bool RunInHostThread(std::function<void()> fn)
{
    CallableThread thread(std::move(fn));
    if (!thread.Start("Lorvane Preview Load"))
        return false;
    thread.WaitUntilDone();
    return true;
}

// The caller owns the result. If the size, depth or alpha channel can't be set up, the half-made
// bitmap is freed and null returned, so a non-null result has an alpha channel and the given
// profile.
HostBitmap* NewPreviewBitmap(Int32 w, Int32 h, const HostColorProfile& profile)
{
    HostBitmap* b = kx::AllocBitmap();
    if (!b)
        return nullptr;
    if (b->Init(w, h, 24) != IMAGERESULT_OK || !b->AddAlphaChannel(true, false)) {
        kx::FreeBitmap(b);
        return nullptr;
    }
    b->SetColorProfile(profile);
    return b;
}

// Works in place, so pointers to the bitmap stay valid while its pixels are set up anew. The alpha
// channel is added when none is left after Init, which avoids a second one.
bool ReinitPreviewBitmap(HostBitmap* b, Int32 w, Int32 h, const HostColorProfile& profile)
{
    if (b->Init(w, h, 24) != IMAGERESULT_OK)
        return false;
    if (b->GetAlphaChannelCount() == 0 && !b->AddAlphaChannel(true, false))
        return false;
    b->SetColorProfile(profile);
    return true;
}

void FreeBitmapPtr(HostBitmap*& b)
{
    if (b)
        kx::FreeBitmap(b);
    b = nullptr;
}

// The renderer video post of the document's active render settings, made (with GI and
// automatic sampling off) when there is none.
BaseVideoPost* FindOrMakeRendererPost(HostDocument* doc)
{
    HostRenderSettings* rs = doc ? doc->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return nullptr;
    if (BaseVideoPost* vp = FindVideoPost(rs, ID_RENDERER_VIDEOPOST))
        return vp;
    BaseVideoPost* vp = BaseVideoPost::Alloc(ID_RENDERER_VIDEOPOST);
    if (!vp)
        return nullptr;
    // The render settings own the post once it is inserted; when that fails it is still ours and
    // has to be destroyed here.
    if (!rs->InsertVideoPost(vp)) {
        vp->Destroy();
        return nullptr;
    }
    vp->GetDataInstance()->SetBool(RS_GI_ENABLED, false);
    vp->GetDataInstance()->SetBool(RS_AUTOMATIC_SAMPLING, false);
    return vp;
}

// Depth first: an object is tested before its children, and its children before its next sibling.
// With duplicate names the first in that order wins; null means no match in the whole tree.
HostObject* FindObjectNamed(HostObject* first, const HostString& name)
{
    for (HostObject* o = first; o; o = o->GetNext()) {
        if (o->GetName() == name)
            return o;
        if (HostObject* found = FindObjectNamed(o->GetDown(), name))
            return found;
    }
    return nullptr;
}

HostMaterial* FindMaterialNamed(HostDocument* doc, const HostString& name)
{
    for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
        if (m->GetName() == name)
            return m;
    return nullptr;
}

// Walks siblings in a loop and children by recursion, so a parent gets the message before its
// children. All receivers share the one note, which has to outlive the walk.
void NotifyObjects(HostObject* first, Int32 id, RenderNotification* note)
{
    for (HostObject* o = first; o; o = o->GetNext()) {
        o->Message(id, note);
        NotifyObjects(o->GetDown(), id, note);
    }
}

// The plug-in's preview-render notification to the document's materials and objects.
void SendPreviewNotification(HostDocument* doc, bool start)
{
    RenderNotification note;
    note.document = doc;
    note.start = start;
    note.animation = false;
    note.external = true;
    note.renderSettings = nullptr;
    for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
        m->Message(MSG_PREVIEW_RENDER_NOTIFICATION, &note);
    NotifyObjects(doc->GetFirstObject(), MSG_PREVIEW_RENDER_NOTIFICATION, &note);
}

// Copies a container entry when it differs; true when it did. fallback stands in for a missing
// source entry.
bool CopyEntryTracked(const BaseContainer& from, BaseContainer& to, Int32 id, const HostVariant& fallback)
{
    const HostVariant* v = from.Find(id);
    const HostVariant value = v ? *v : fallback;
    // An entry the target lacks counts as different. With no source entry, a fallback of 128 and a
    // target holding 128, nothing is written and the result is false.
    const HostVariant* old = to.Find(id);
    if (old && *old == value)
        return false;
    to.Set(id, value);
    return true;
}

// Returns true when the target was written, which lets SyncPreviewDocument tell whether the scene
// has to be evaluated again.
bool CopyDocumentParameter(HostDocument* from, HostDocument* to, Int32 id)
{
    HostVariant a, b;
    from->GetParameter(DescriptionId(id), a, 0);
    to->GetParameter(DescriptionId(id), b, 0);
    if (a == b)
        return false;
    to->SetParameter(DescriptionId(id), a, 0);
    return true;
}

} // namespace

// --- requests ---

MaterialPreviewInfo::MaterialPreviewInfo(HostMaterial* material, HostDocument* doc) : document(doc)
{
    if (!material)
        return;
    materialName = MaterialUniqueName(material, 0, std::string());
    // The two stamps serve different stores: changeCount is compared with the cache entry in
    // DocPreview, while documentKey is compared with the key kept on the preview scene's material
    // and decides whether the material is copied again.
    changeCount = GetMaterialDirtyCount(material);
    documentKey = DocumentNamePrefix(doc) + materialName + LowerHex(material->GetDirty(DIRTYFLAGS_DATA));
    materialTitle = material->GetName();
    materialType = material->GetType();
}

GraphMaterialPreviewInfo::GraphMaterialPreviewInfo(HostMaterial* material, HostDocument* doc)
    : MaterialPreviewInfo(material, doc)
{
    if (!material)
        return;
    // Set before the type test, so materials of other types can be resolved and previewed too;
    // they just have no graph description.
    m_materialLink = HostLink(material->GetMarker());
    if (material->GetType() != ID_GRAPH_MATERIAL)
        return;
    if (GraphMaterial* gm = GetGraphMaterialData(material)) {
        // Held while the graph is walked, so that other users of this lock can't change the nodes
        // under the description.
        CoreLockGuard guard(gm->lock);
        if (gm->nodeMaster)
            graphText = DescribeGraphConnections(gm->nodeMaster->GetRoot(), true);
    }
    // With the preference on, a change in the hash of the texture files changes graphText. The
    // cache entry then no longer matches, even if the material itself was not touched.
    if (GetPrefBool(kPrefPreviewTextureDates, false))
        graphText += LowerHex(GraphMaterial::TextureFilesHash(material));
}

// The material is looked up through its link at each call instead of being kept as a pointer, so a
// request whose material is gone yields null. The type test guards the cast.
HostMaterial* GraphMaterialPreviewInfo::Resolve() const
{
    HostElement* e = document ? document->ResolveLink(m_materialLink) : nullptr;
    return e && e->IsInstanceOf(Mbase) ? e->ToMaterial() : nullptr;
}

bool GraphMaterialPreviewInfo::IsValid() const
{
    return Resolve() != nullptr;
}

bool GraphMaterialPreviewInfo::CopyInto(HostMaterial* previewMaterial) const
{
    return CopyMaterialTranslated(Resolve(), previewMaterial, document);
}

// Init, CopyTo and Translate run in that order and the first failure skips the rest; the
// translator is freed either way. After false, the preview material may already have been partly
// written.
bool CopyMaterialTranslated(const HostMaterial* source, HostMaterial* previewMaterial, HostDocument* document)
{
    if (!source || !previewMaterial || !document)
        return false;
    HostAliasTranslator* translator = HostAliasTranslator::Alloc();
    if (!translator)
        return false;
    const bool copied = translator->Init(document) && source->CopyTo(previewMaterial, COPYFLAG_PRIVATE, translator) &&
                        translator->Translate();
    HostAliasTranslator::Free(translator);
    return copied;
}

// --- cache entries ---

void PreviewCacheEntry::FreeNodeBitmaps()
{
    for (PreviewNodeBitmap& n : nodeBitmaps)
        FreeBitmapPtr(n.bitmap);
    nodeBitmaps.clear();
}

// Releases the pictures and leaves the pointer null and the list empty, so a second call finds
// nothing to free. The fields describing the request are not reset.
void PreviewCacheEntry::Free()
{
    FreeNodeBitmaps();
    FreeBitmapPtr(bitmap);
}

// --- the renderer ---

MaterialPreviewRenderer::MaterialPreviewRenderer() : m_stateBlock(std::make_unique<PreviewChangeSet>())
{
    // Up to eight materials fit before the table has to grow: at a load factor of 1, eight buckets
    // hold eight entries.
    m_cache.max_load_factor(1.0f);
    m_cache.rehash(8);
}

// The mini renderer goes before the preview document, because it renders from that document.
MaterialPreviewRenderer::~MaterialPreviewRenderer()
{
    EmptyCache();
    if (m_miniRenderer) {
        delete m_miniRenderer;
        m_miniRenderer = nullptr;
    }
    if (m_previewDocument) {
        kx::FreeDocument(m_previewDocument);
    }
}

// Frees the bitmaps before the map drops the entries that point to them. Pointers handed out by
// FindEntry are invalid afterwards.
void MaterialPreviewRenderer::EmptyCache()
{
    for (auto& [name, entry] : m_cache)
        entry.Free();
    m_cache.clear();
}

// The pointer leads into the map and holds until EmptyCache runs, which DocPreview does when
// colour settings or scene scale change. Null means the material has no entry.
const PreviewCacheEntry* MaterialPreviewRenderer::FindEntry(const std::string& materialName) const
{
    auto it = m_cache.find(materialName);
    return it == m_cache.end() ? nullptr : &it->second;
}

// May be called again to switch scenes: a failed load leaves the earlier document in place, and
// the mini renderer is reused. Clearing m_started makes the next DocPreview start the renderer
// anew.
bool MaterialPreviewRenderer::Prepare(const HostPath& scenePath)
{
    if (!LoadPreviewScene(m_previewDocument, scenePath) || !m_previewDocument)
        return false;
    m_scenePath = scenePath;
    if (!m_miniRenderer)
        m_miniRenderer = new (std::nothrow) MiniRenderer(this);
    if (!m_miniRenderer)
        return false;
    m_started = false;
    PreviewChangeSet::Reset(*m_stateBlock);
    return true;
}

void MaterialPreviewRenderer::Stop()
{
    // DocPreview holds this lock for its whole run, so a stop from another thread waits until the
    // running preview has finished.
    CoreLockGuard guard(m_lock);
    if (!m_started)
        return;
    if (m_miniRenderer)
        m_miniRenderer->Reset();
    // The cached pictures and the preview scene stay; the next DocPreview sees the flag cleared
    // and starts the renderer again.
    m_started = false;
    PreviewChangeSet::Reset(*m_stateBlock);
}

void MaterialPreviewRenderer::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    PreviewRenderer::WriteBlock(record, name, block);
    // A lock separate from m_lock, which DocPreview holds during the pass: a block delivered on
    // another thread would otherwise wait for the render that is itself waiting for its blocks.
    CoreLockGuard guard(m_blockLock);
    // Other outputs end with the base class's handling, as do blocks that arrive while RenderInto
    // has no target set.
    if (!m_outputTarget || name != HostString("Beauty"))
        return;
    LWKX_ASSERT(m_miniRenderer);
    FrameInfo* frame = m_miniRenderer ? m_miniRenderer->GetFrameInfo() : nullptr;
    if (!frame)
        return;
    const RenderSize& region = frame->frameSize;
    if (uint32_t(m_outputTarget->GetHeight()) > region.regionHeight)
        return;
    // Blocks that begin left of or above the region are dropped, which also keeps the subtractions
    // below from going under zero.
    if (block.x < region.regionX || block.y < region.regionY)
        return;
    OutputContext ctx = MakeOutputContext(block, m_outputTarget, *m_miniRenderer);
    // Block positions are in frame coordinates, the target starts at the region's corner: with
    // regionX 64, a block at x 96 lands in column 32.
    ctx.x = block.x - region.regionX;
    ctx.y = block.y - region.regionY;
    // A row buffer narrower than the target is not lent.
    if (m_miniRenderer->GetRowBufferPixels() < uint32_t(m_outputTarget->GetWidth())) {
        ctx.scratch = nullptr;
        ctx.scratchSize = ctx.scratchParts = 0;
    }
    if (!ctx.Init())
        return;
    ctx.colorProcessing = block.colorProcessing && ctx.isColor;
    ctx.Prepare();
}

// Renders the preview scene as it stands into the whole bitmap, with the region equal to the full
// frame. The mini renderer must exist, and the caller must hold the render context lock, as the
// pass flags announce. Returns 1 for a finished picture; other values come from the mini renderer,
// or are 0 for an aborted pass.
int MaterialPreviewRenderer::RenderInto(HostBitmap* bitmap, Int32 clientKind, Int32 flags)
{
    const Int64 w = std::min<Int64>(bitmap->GetWidth(), RenderSize::kMaxSize);
    const Int64 h = std::min<Int64>(bitmap->GetHeight(), RenderSize::kMaxSize);
    RenderSize size;
    size.outputWidth = uint32_t(w);
    size.outputHeight = uint32_t(h);
    size.renderWidth = uint32_t(w);
    size.renderHeight = uint32_t(h);
    size.regionX = 0;
    size.regionY = 0;
    size.regionWidth = uint32_t(w);
    size.regionHeight = uint32_t(h);
    size.pixelAspect = 1.0;
    {
        // Set before the pass and cleared after it, both under the block lock. A late block then
        // finds no target instead of writing into a bitmap its owner may have freed.
        CoreLockGuard guard(m_blockLock);
        m_outputTarget = bitmap;
    }
    int result = m_miniRenderer->RenderDocumentPreview(m_previewDocument, size, kPreviewRenderType, clientKind, flags,
                                                       m_stateBlock.get(), nullptr);
    // A pass that started but ended in failure rendered nothing usable.
    if (result == 1 && m_miniRenderer->IsInState(MINIRENDER_ABORTED))
        result = 0;
    {
        CoreLockGuard guard(m_blockLock);
        m_outputTarget = nullptr;
    }
    return result;
}

// Draws one picture per node output by temporarily connecting that output to the render material
// in the live scene. It has to follow the main render, since it works on the scene that pass built
// and takes size and profile from entry.bitmap. The original connections are put back before the
// function returns, also when a render fails.
int MaterialPreviewRenderer::RenderNodeThumbnails(PreviewCacheEntry& entry, HostMaterial* previewMaterial,
                                                  Int32 clientKind)
{
    RenderContext* context = m_miniRenderer->GetRenderContext();
    Scene* scene = context ? context->GetScene() : nullptr;
    LWKX_ASSERT(scene);
    SceneMaterial* sceneMaterial =
        scene ? FindSceneMaterialByHostMaterial(scene->materialInfos, previewMaterial) : nullptr;
    SceneMaterialInstance* instance =
        sceneMaterial && sceneMaterial->GetInstanceCount() > 0 ? sceneMaterial->GetInstance(0) : nullptr;
    LWMaterial* core = instance ? instance->coreMaterial : nullptr;
    if (!core) {
        LW_Log(LW_LOG_DEBUGVERBOSE, "%s", "DocPreview: Invalid Material");
        return 0;
    }
    // One bitmap per output over all nodes: nodes with 1, 0 and 3 outputs need four. Negative
    // counts are taken as zero.
    size_t outputs = 0;
    for (const ShaderNodeEntry& n : instance->nodes)
        if (n.node)
            outputs += size_t(std::max(0, n.node->GetOutputCount()));

    // Node bitmaps that match the main bitmap are kept, the others made again.
    const HostBitmap* main = entry.bitmap;
    const HostColorProfile profile = main->GetColorProfile();
    // Surplus bitmaps are freed first, because shrinking the list would drop the pointers to them.
    for (size_t i = outputs; i < entry.nodeBitmaps.size(); ++i)
        FreeBitmapPtr(entry.nodeBitmaps[i].bitmap);
    entry.nodeBitmaps.resize(outputs);
    for (PreviewNodeBitmap& n : entry.nodeBitmaps) {
        const bool fits = n.bitmap && n.bitmap->GetWidth() == main->GetWidth() &&
                          n.bitmap->GetHeight() == main->GetHeight() &&
                          n.bitmap->GetBitsPerPixel() == main->GetBitsPerPixel() &&
                          n.bitmap->GetAlphaChannelCount() > 0 && n.bitmap->GetColorProfile().IsSame(profile);
        if (fits)
            continue;
        FreeBitmapPtr(n.bitmap);
        n.bitmap = NewPreviewBitmap(main->GetWidth(), main->GetHeight(), profile);
        if (!n.bitmap)
            return 0;
    }

    struct Slot {
        LWShaderNode* node = nullptr;
        int output = 0;
    };
    // The material's own connections, remembered both to fill the slots a node doesn't take and to
    // restore the material at the end.
    Slot surface{core->GetSurfaceShader(), core->GetSurfaceOutputIndex()};
    Slot volume, environment, displacement;
    volume.node = core->GetFlagShader("LW_SF_VOLUME", &volume.output);
    environment.node = core->GetFlagShader("LW_SF_ENVIRONMENT", &environment.output);
    displacement.node = core->GetFlagShader("LW_SF_DISPLACEMENT", &displacement.output);
    // The material will point at other shaders for a while, so a reference of our own keeps the
    // originals alive. It is given back after they are reconnected.
    for (Slot* s : {&surface, &volume, &environment, &displacement})
        if (s->node)
            s->node->AddRef();
    const int32_t materialId = core->GetMaterialId();
    // Sets all four connections at each call, so the previous node's place is undone without a
    // separate step. The material id is written back right after the surface shader is replaced.
    const auto connect = [&](const Slot& surf, const Slot& vol, const Slot& env, const Slot& disp) {
        core->SetSurfaceShaderOutput(surf.node, true, true, surf.output);
        core->SetMaterialId(materialId);
        core->SetFlagShader("LW_SF_VOLUME", vol.node, vol.output);
        core->SetFlagShader("LW_SF_ENVIRONMENT", env.node, env.output);
        core->SetFlagShader("LW_SF_DISPLACEMENT", disp.node, disp.output);
    };

    int result = 1;
    size_t next = 0;
    for (const ShaderNodeEntry& n : instance->nodes) {
        if (!n.node)
            continue;
        const std::string cls = n.node->GetClassName() ? n.node->GetClassName() : "";
        for (int j = 0; j < n.node->GetOutputCount() && result == 1; ++j) {
            const Slot self{n.node, j};
            // The class name picks the slot: output 1 of a "Volume" node goes in as the volume,
            // with surface, environment and displacement left as they were. Classes not named
            // here, or without a name, are shown as the surface.
            if (cls == "Volume")
                connect(surface, self, environment, displacement);
            else if (cls == "Environment" || cls == "PhysicalSky")
                connect(surface, volume, self, displacement);
            else if (cls == "Displacement" || cls == "DisplacementBlender")
                connect(surface, volume, environment, self);
            else
                connect(self, volume, environment, displacement);
            // Nodes and outputs are visited in the same order and with the same skips as in the
            // count above, so next stays within the list.
            PreviewNodeBitmap& target = entry.nodeBitmaps[next++];
            target.outputIndex = j;
            target.names = n.names;
            if (RenderInto(target.bitmap, clientKind, kPreviewNodePassFlags) != 1)
                result = 0;
        }
        // The inner condition ends just this node's outputs. Leaving by break instead of return
        // makes sure the reconnection and the releases below still happen.
        if (result != 1)
            break;
    }
    connect(surface, volume, environment, displacement);
    for (Slot* s : {&surface, &volume, &environment, &displacement})
        if (s->node)
            LW_ShaderNode_Release(s->node);
    return result;
}

// Returns 1 when the target holds the picture, 0 on failure and 2 when the render context lock was
// refused; in the last two cases the target is not written. Passing nodeBitmaps asks for the node
// pictures as well. The whole call runs under m_lock, so requests are served one after another.
int MaterialPreviewRenderer::DocPreview(const MaterialPreviewInfo& info, HostBitmap* target, Int32 clientKind,
                                        std::vector<PreviewNodeBitmap>* nodeBitmaps)
{
    if (!m_previewDocument || !info.IsValid() || !target || !m_miniRenderer)
        return 0;
    CoreLockGuard guard(m_lock);
    // True for the first request after Prepare or Stop; later ones reuse the running renderer.
    if (!m_started) {
        if (!m_miniRenderer->Start(kPreviewStartKind))
            return 0;
        m_miniRenderer->RequestRefresh();
        m_started = true;
    }

    Int32 w = target->GetWidth(), h = target->GetHeight();
    ColorConverter converter;
    converter.InitFromDocument(info.document, 6);
    SceneScale scale;
    SceneScale::FromDocument(scale, info.document);
    // These settings affect all pictures but are not part of an entry, so a change in one of them
    // discards the whole cache.
    if (converter.GetSettingsHash() != m_colourSettingsHash || scale.scale != m_sceneScale.scale ||
        scale.changed != m_sceneScale.changed || scale.legacyMode != m_sceneScale.legacyMode)
        EmptyCache();
    // Each side is raised on its own: a 64 by 64 target is rendered at 150 by 150, one of 300 by
    // 100 at 300 by 150.
    w = std::max(w, kMinPreviewSide);
    h = std::max(h, kMinPreviewSide);

    const bool perNode = nodeBitmaps != nullptr;
    const HostColorProfile profile = target->GetColorProfile();
    // One entry per material name: a request with another size or state reuses the same entry
    // instead of adding a second.
    auto it = m_cache.find(info.materialName);
    if (it == m_cache.end()) {
        PreviewCacheEntry fresh;
        fresh.bitmap = NewPreviewBitmap(w, h, profile);
        if (!fresh.bitmap)
            return 0;
        fresh.perNode = perNode;
        // Never rendered: no request finds it current.
        fresh.changeCount = ~uint64_t(0);
        it = m_cache.emplace(info.materialName, std::move(fresh)).first;
    }
    PreviewCacheEntry& entry = it->second;
    HostBitmap* bitmap = entry.bitmap;
    const double bw = bitmap->GetWidth(), bh = bitmap->GetHeight();
    // A larger picture of nearly the same shape is good enough: a cached 300 by 300 serves a
    // request for 150 by 150, but not one for 200 by 150, whose ratio of 1.33 is more than 0.1
    // away from 1.
    const bool current = entry.changeCount == info.changeCount && entry.graphText == info.graphText &&
                         entry.perNode == perNode && bitmap->GetColorProfile().IsSame(profile) && bw >= w &&
                         bh >= h && std::fabs(bw / bh - double(w) / double(h)) < 0.1;

    int result = 1;
    if (!current) {
        if (bitmap->GetWidth() != w || bitmap->GetHeight() != h || !bitmap->GetColorProfile().IsSame(profile)) {
            if (!ReinitPreviewBitmap(bitmap, w, h, profile))
                return 0;
            // The node pictures were made to match the old size or profile and would no longer fit
            // the main bitmap.
            entry.FreeNodeBitmaps();
        }
        HostMaterial* previewMaterial = nullptr;
        // Just 0 is a failure. With 2 the scene was already up to date, yet the picture is still
        // needed, for instance because the size changed.
        if (SyncPreviewDocument(m_previewDocument, info, info.document, previewMaterial) == 0)
            return 0;
        m_targetProfile = bitmap->GetColorProfile();
        // Has to come after the sync, which writes the render settings of the preview document
        // that are checked here.
        m_miniRenderer->CheckSettingsChanged(m_previewDocument, &m_targetProfile, false);
        m_miniRenderer->Invalidate();

        ExclusiveRenderContextClient client;
        const Int32 attempts = GetPreviewModePref() == 2 ? kLockAttemptsPatient : 1;
        RenderContextLockGuard* granted = nullptr;
        // Declared outside the loop so that the granted lock lasts through the main render and the
        // node renders, both of which tell the renderer that the caller holds it.
        std::unique_ptr<RenderContextLockGuard> lockGuard;
        for (Int32 a = 0; a < attempts && !granted; ++a) {
            lockGuard = std::make_unique<RenderContextLockGuard>(&client, clientKind);
            if (lockGuard->Granted())
                granted = lockGuard.get();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
        }
        if (!granted)
            return 2;

        const bool withNodes = perNode && previewMaterial;
        result = RenderInto(bitmap, clientKind, withNodes ? kPreviewNodePassFlags : kPreviewPassFlags);
        if (result == 1 && perNode)
            result = RenderNodeThumbnails(entry, previewMaterial, clientKind);
        // The entry describes its request only once it holds that request's picture: after a
        // refused or failed render the next identical request renders again.
        if (result == 1) {
            entry.changeCount = info.changeCount;
            entry.graphText = info.graphText;
            entry.perNode = perNode;
        } else {
            entry.changeCount = ~uint64_t(0);
        }
    }
    if (result == 1) {
        // Reached for cached pictures as well as for fresh ones. No copy is needed if the caller
        // passed the entry's own bitmap.
        if (entry.bitmap != target)
            CopyBitmap(entry.bitmap, target);
        if (nodeBitmaps)
            *nodeBitmaps = entry.nodeBitmaps;
    }
    // Recorded at the end: a call that returned early leaves the old values, so the next request
    // compares with those again.
    m_colourSettingsHash = converter.GetSettingsHash();
    m_sceneScale = scale;
    return result;
}

// --- module functions ---

namespace MatPreview {

// Hands out whatever picture is cached under the name without rendering. It does not check whether
// that picture still matches the material's state, so use DocPreview when it has to be up to date.
bool CopyPreviewBitmap(MaterialPreviewRenderer* renderer, const std::string& materialName, HostBitmap* target)
{
    if (!renderer || !target)
        return false;
    const PreviewCacheEntry* entry = renderer->FindEntry(materialName);
    if (!entry || !entry->bitmap)
        return false;
    return CopyBitmap(entry->bitmap, target);
}

bool IsPreviewEnabled()
{
    return !IsRendererDisabled() && !LW_Renderer_GetShaderDebuggingModeEnable();
}

} // namespace MatPreview

// The slot is replaced after a successful load, so on failure the caller keeps the document it
// had. On success the slot owns the new document and the old one is freed.
bool LoadPreviewScene(HostDocument*& slot, const HostPath& scenePath)
{
    HostDocument* loaded = nullptr;
    HostString error;
    // The locals are captured by reference, which works because RunInHostThread waits for the load
    // to finish.
    const bool ran = RunInHostThread([&] { loaded = kx::LoadDocument(scenePath, kPreviewSceneLoadFlags, error); });
    if (!ran || !loaded) {
        LW_Log(LW_LOG_ERROR, "Could not load material preview %s", HostToStdString(scenePath.GetString()).c_str());
        return false;
    }
    kx::FreeDocument(slot);
    slot = loaded;
    FindOrMakeRendererPost(loaded);
    if (HostView* view = loaded->GetActiveView()) {
        HostElement* linked = view->GetDataInstance()->GetLink(kPreviewViewCameraLink, loaded);
        // The link may be missing or lead to something else; the view's camera is then left as the
        // scene has it.
        if (linked && linked->IsInstanceOf(Ocamera))
            view->GetDataInstance()->SetLink(VIEW_CAMERA, linked);
    }
    return true;
}

// Returns 0 on failure, 1 when the scene changed and was evaluated, 2 when nothing relevant
// differed. The same scene is reused for all requests, so work is saved by comparing with what the
// last one left. previewMaterial is set once the material is in place, so it can be non-null even
// when a later step returns 0.
int SyncPreviewDocument(HostDocument* previewDocument, const MaterialPreviewInfo& info, HostDocument* sourceDocument,
                        HostMaterial*& previewMaterial)
{
    previewMaterial = nullptr;
    BaseVideoPost* post = previewDocument ? FindOrMakeRendererPost(previewDocument) : nullptr;
    if (!info.IsValid() || !post)
        return 0;
    // A reference into the post's own container: the writes below take effect directly and need no
    // setting back.
    BaseContainer& vp = *post->GetDataInstance();
    vp.SetInt32(11006, 1);
    vp.SetFloat(5407, 0.0);
    for (const auto& t : kPreviewQualityTriples) {
        vp.SetBool(t[0], true);
        vp.SetInt32(t[1], 0);
        // The triple starting at 1317 gets 32, the others 16: 1302 becomes true, 1303 becomes 0
        // and 1304 becomes 16. These fixed values are not counted as a change.
        vp.SetInt32(t[2], t[0] == 1317 ? 32 : 16);
    }
    vp.SetInt32(1101, 4);
    vp.SetInt32(1102, 16);
    vp.SetInt32(5001, 3);
    vp.SetInt32(5002, 3);
    vp.SetInt32(5003, 6);
    vp.SetInt32(24005, 128);
    vp.SetInt32(24006, 64);
    vp.SetInt32(24007, 0);

    bool changed = false;
    HostMaterial* material = FindMaterialNamed(previewDocument, HostString(kPreviewMaterialName));
    // The material is reused between requests as long as the type matches; otherwise it is
    // replaced by a new one of the requested type.
    if (material && material->GetType() != info.materialType) {
        material->Destroy();
        material = nullptr;
    }
    bool isNew = false;
    if (!material) {
        HostMaterial* made = HostMaterial::Alloc(info.materialType);
        if (!made || !previewDocument->InsertMaterial(made)) {
            if (made)
                made->Destroy();
            return 0;
        }
        material = made;
        isNew = true;
    }
    const BaseContainer* data = material->GetDataInstance();
    const std::string stored = data ? HostToStdString(data->GetString(kPreviewMaterialDataId)) : std::string();
    // The stored key tells which material state the copy was made from. An equal key means the
    // copy can stay, which spares both the copying and, if nothing else differs, the evaluation.
    if (isNew || stored != info.documentKey) {
        if (!info.CopyInto(material))
            return 0;
        changed = true;
    }
    // Done after the copy, which may bring the source's own name and data along. The fixed name is
    // how the next call finds this material, and the stored key is what it compares.
    material->SetName(HostString(kPreviewMaterialName));
    SetGraphMaterialNameOverride(material, info.materialTitle);
    material->GetDataInstance()->SetString(kPreviewMaterialDataId, StdToHostString(info.documentKey));
    previewMaterial = material;

    HostObject* object = FindObjectNamed(previewDocument->GetFirstObject(), HostString("Object"));
    if (!object) {
        LW_Log(LW_LOG_ERROR, "%s", "Preview Scene does not contain the preview object");
        return 0;
    }
    HostTag* tag = object->GetTag(Ttexture);
    if (!tag) {
        LW_Log(LW_LOG_ERROR, "%s", "Preview Scene does not contain a valid texture tag");
        return 0;
    }
    // Also catches a material that was just replaced: the tag then doesn't link to the new one
    // yet.
    if (tag->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, previewDocument) != material) {
        tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);
        changed = true;
    }

    if (sourceDocument) {
        // The |= operator evaluates its right side even when changed is already true, so no copy
        // is skipped; a || would stop at the first change.
        changed |= CopyDocumentParameter(sourceDocument, previewDocument, DOCUMENT_LINEARWORKFLOW);
        changed |= CopyDocumentParameter(sourceDocument, previewDocument, DOCUMENT_COLORPROFILE);
        const HostTime st = sourceDocument->GetTime(), pt = previewDocument->GetTime();
        // Neither time being less than the other means they are equal, so this test reads as
        // "different".
        if (HostTimeLess()(st, pt) || HostTimeLess()(pt, st)) {
            previewDocument->SetTime(st);
            changed = true;
        }
        changed |= CopyDocumentParameter(sourceDocument, previewDocument, DOCUMENT_UNITSCALE);

        // The preview scene serves every document: one without the renderer's settings takes
        // every entry's default, as a new document has them, not what the last document left.
        HostRenderSettings* srs = sourceDocument->GetActiveRenderSettings();
        BaseVideoPost* spost = srs ? FindVideoPost(srs, ID_RENDERER_VIDEOPOST) : nullptr;
        const BaseContainer none;
        const BaseContainer& from = spost ? *spost->GetDataInstance() : none;
        changed |= CopyEntryTracked(from, vp, RS_LEGACY_SCALE, HostVariant(true));
        if (const HostVariant* unit = from.Find(RS_EXPORT_UNIT)) {
            const HostVariant* old = vp.Find(RS_EXPORT_UNIT);
            if (!old || !(*old == *unit)) {
                vp.Set(RS_EXPORT_UNIT, *unit);
                changed = true;
            }
        }
        const std::pair<Int32, HostVariant> untracked[] = {
            {24004, HostVariant(false)}, {20101, HostVariant(Int32(0))}, {20103, HostVariant(false)},
            {20917, HostVariant(false)}, {23001, HostVariant(Int32(90))}, {23002, HostVariant(Int32(128))},
            {23003, HostVariant(Int32(128))}, {23004, HostVariant(Int32(15))}, {23005, HostVariant(Int32(256))},
            {23006, HostVariant(Int32(4096))}, {23007, HostVariant(Int32(0))}, {23008, HostVariant(true)},
            {23009, HostVariant(Int32(10))}, {23010, HostVariant(Int32(0))}, {23011, HostVariant(Int32(0))},
            {1501, HostVariant(HostString("$OCIO"))}, {1502, HostVariant(HostString("ACEScg"))},
            {1503, HostVariant(HostString("sRGB"))}, {1504, HostVariant(HostString("ACES 1.0 SDR-video"))},
            {1505, HostVariant(true)}, {1506, HostVariant(false)}, {21001, HostVariant(Int32(128))}};
        // The results are dropped on purpose: a difference here does not force an evaluation of
        // the scene, and DocPreview has the mini renderer check the settings after the sync
        // anyway. A source without entry 23001, for example, leaves 90 in the preview.
        for (const auto& [id, fallback] : untracked)
            CopyEntryTracked(from, vp, id, fallback);
    }
    // Notifications and evaluation are skipped when the scene already matches the request.
    if (!changed)
        return 2;
    SendPreviewNotification(previewDocument, true);
    if (!previewDocument->Evaluate(nullptr, true, true, true, 4))
        return 0;
    SendPreviewNotification(previewDocument, false);
    return 1;
}
