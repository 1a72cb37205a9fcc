/*
 * Renders a node material, or one node's output, on a preview scene and hands the result to the
 * host as float pixels. Initialize sets up the bitmap, resolves the node to show and copies its
 * material. ComputeIteration provides a new pixel array and draws the bitmap with m_lock held.
 * TakeOutput converts the bitmap into that array if it gets m_lock at once, and otherwise returns
 * the array marked not valid. m_computed links the two: it is cleared with each new bitmap setup
 * and set by an iteration.
 */
#include "nodes/NPreviewImage.h"

#include "DocStates.h"
#include "GraphUtils.h"
#include "Preferences.h"
#include "RenderContextLock.h"
#include "base/Bitmaps.h"
#include "base/Files.h"
#include "base/PreviewArea.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NPresetWatcher.h"

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/material.h>

#include <lw/lwshaderinfo.h>

#include <new>

using namespace zentor;

namespace {

// The host preference that names the preview scene of scene type 999.
constexpr Int32 kPrefDefaultPreviewScene = 1138;

const bool g_declared =
    PreviewProviderComponent<PreviewImageProvider>::Declare(kPreviewImageProviderClassId, "source/nodes/NPreviewImage");

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

} // namespace

// --- NodeMaterialPreviewInfo ---------------------------------------------------------------------

NodeMaterialPreviewInfo::NodeMaterialPreviewInfo(HostMaterial* material, HostDocument* doc)
    : MaterialPreviewInfo(material, doc)
{
    if (!material)
        return;
    // GetClone returns a general element. One that turns out not to be a material is destroyed
    // here, since the destructor only knows m_clone. A null material or a failed clone leaves
    // m_clone null, which IsValid reports.
    HostElement* clone = material->GetClone(COPYFLAG_PRIVATE, nullptr);
    m_clone = clone ? clone->ToMaterial() : nullptr;
    if (clone && !m_clone)
        clone->Destroy();
}

NodeMaterialPreviewInfo::~NodeMaterialPreviewInfo()
{
    if (m_clone)
        m_clone->Destroy();
}

bool NodeMaterialPreviewInfo::IsValid() const
{
    return document && m_clone;
}

bool NodeMaterialPreviewInfo::CopyMaterialTo(HostMaterial* target) const
{
    return IsValid() && CopyMaterialTranslated(m_clone, target, document);
}

// --- Scenes ---------------------------------------------------------------------------------------

HostString LoadPreviewScene(Int32 sceneType)
{
    HostServices* host = kx::Host();
    // Type 999 with preference 1008 becomes "roundedcube". A preference of 1030 passes the range
    // test but has no entry in the table, so the name stays "sphere", as it does when 999 is not
    // replaced at all.
    if (sceneType == 999 && host) {
        BaseContainer prefs;
        if (host->GetHostPreferences(prefs)) {
            const Int32 chosen = prefs.GetInt32(kPrefDefaultPreviewScene, 0);
            if (chosen >= 1000 && chosen <= 1050)
                sceneType = chosen;
        }
    }
    static const std::pair<Int32, const char*> names[] = {
        {1001, "cube"},          {1002, "plane"},         {1003, "cylinder"},         {1004, "torus"},
        {1005, "planeback"},     {1006, "sphere"},        {1007, "2torus"},           {1008, "roundedcube"},
        {1009, "knot"},          {1010, "multiple_objects"}, {1011, "Candle"},        {1012, "Cloth"},
        {1013, "Gem"},           {1014, "Object (Anim)"}, {1015, "Object"}};
    const char* name = "sphere";
    for (const auto& [type, text] : names)
        if (type == sceneType)
            name = text;
    const HostString app = host ? host->GetApplicationPath().GetString() : HostString();
    return ToForwardSlashes(app + HostString("/resource/modules/xtensions/preview_scenes/") + HostString(name) +
                            HostString(".kx"));
}

// --- PreviewImageProvider -------------------------------------------------------------------------

PreviewImageProvider::PreviewImageProvider() : m_bitmap(kx::AllocBitmap()) {}

PreviewImageProvider::~PreviewImageProvider()
{
    kx::FreeBitmap(m_bitmap);
}

Result<void> PreviewImageProvider::Initialize(const PreviewImageRequestRef& request)
{
    if (!request)
        return ZENTOR_ERROR(NullPointer);
    const IntVector2 size = request->GetOr<IntVector2>(Id(previewrequest::kTextureSize), IntVector2{});
    m_width = size.x;
    m_height = size.y;
    const GraphNode subject = request->GetOr<GraphNode>(Id(previewrequest::kSubject), GraphNode());
    m_flip = request->GetOr<bool>(Id(previewrequest::kFlipVertically), false);
    m_scenePath = HostPath(LoadPreviewScene(request->GetOr<Int32>(Id(previewrequest::kSceneType), 1006)));
    // Cleared before the early returns below, so that the nodes of an earlier request do not
    // outlive it.
    m_previewNode = GraphNode();
    m_previewPort = GraphNode();

    HostDocument* document = ActiveDocument();
    if (!document)
        return ZENTOR_ERROR(IllegalArgument, "@NPreview: No document");
    if (!m_bitmap)
        return ZENTOR_ERROR(OutOfMemory);
    size_t count = 0;
    // The bitmap takes Int32 sizes, so wider values are refused here and not cut short by the
    // casts below.
    if (!PreviewPixelCount(m_width, m_height, count) || m_width > INT32_MAX || m_height > INT32_MAX)
        return ZENTOR_ERROR(OutOfMemory);
    {
        // TakeOutput may be reading the bitmap of an earlier request. Resetting m_computed under
        // the same lock keeps it from handing out the newly set up bitmap before something is
        // drawn.
        CoreLockGuard guard(m_lock);
        m_bitmap->Init(Int32(m_width), Int32(m_height), 24);
        m_bitmap->SetColorProfile(HostColorProfile::Linear());
        m_computed = false;
    }

    if (ResolvePreviewNode(m_previewNode, m_previewPort, subject).IsError()) {
        // A subject without a previewable node shows black, not an error.
        m_mode = 1;
        return {};
    }
    HostMaterial* material = nullptr;
    if (!m_previewNode.IsEmpty())
        material = FindGraphOwnerMaterial(m_previewNode.GetGraph(), document);
    if (!material)
        return ZENTOR_ERROR(IllegalArgument, "@NPreview: Cannot find material");
    // A second request replaces the material it previews.
    std::unique_ptr<NodeMaterialPreviewInfo> info;
    try {
        // The material is copied before m_lock is taken, so polls are turned away only during the
        // short exchange below and not for the length of the copy.
        info = std::make_unique<NodeMaterialPreviewInfo>(material, document);
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
    CoreLockGuard guard(m_lock);
    m_info = std::move(info);
    m_bitmap->Clear(0, 0, 0);
    m_mode = 0;
    return {};
}

Result<void> PreviewImageProvider::ComputeIteration(const PreviewJobRef& job)
{
    // A missing or cancelled job is no error: the previous array, bitmap and m_computed stay as
    // they were.
    if (!job || job->IsCancelled())
        return {};
    // Each iteration gets its own array, so images handed out earlier keep their pixels when later
    // results are written.
    Result<PreviewPixelsRef> pixels = NewPreviewPixels(m_width, m_height);
    if (pixels.IsError())
        return pixels.GetError();
    {
        // TakeOutput may be reading the reference on the main thread.
        CoreLockGuard guard(m_pixelsLock);
        m_pixels = std::move(*pixels);
    }
    HostDocument* document = ActiveDocument();
    if (!document)
        return ZENTOR_ERROR(IllegalArgument, "@No Doc");
    // Tested before m_info, which the fallback path of Initialize does not set: it may be null or
    // still belong to an earlier request.
    if (m_mode == 1) {
        CoreLockGuard guard(m_lock);
        m_bitmap->Clear(0, 0, 0);
        m_computed = true;
        return {};
    }
    // m_computed is not set on this path, so TakeOutput goes on returning an image that is not
    // valid.
    if (!m_info || !m_info->IsValid())
        return {};
    CoreLockGuard guard(m_lock);
    // Until this iteration has drawn the bitmap, TakeOutput hands out no valid image: a poll in
    // between would otherwise take the cleared bitmap as the finished preview.
    m_computed = true;
    // With previews switched off or no document state the bitmap keeps its content, black after
    // Initialize. It still counts as computed, so the host receives a valid image.
    if (!GetDocState(document, true) || !MatPreview::IsPreviewEnabled() || !ArePreviewsEnabled())
        return {};
    RenderPreview(document);
    return {};
}

void PreviewImageProvider::RenderPreview(HostDocument* document)
{
    // Taken while the caller holds m_lock and kept until the render is over. Code that needs both
    // locks has to keep this order, or the two threads can block each other.
    CoreLockGuard docStates(GetDocStateLock());
    MaterialPreviewRenderer* scene = nullptr;
    // The scene is found by comparing path texts with the list. Without a match scene stays null,
    // and the bitmap is left undrawn unless the node check below clears it.
    if (const std::vector<PreviewSceneEntry>* list = GetPreviewSceneList())
        for (const PreviewSceneEntry& entry : *list)
            if (entry.file.GetString() == m_scenePath.GetString()) {
                scene = AcquirePreviewScene(entry.file, document);
                break;
            }

    // The root (or an empty graph) previews the material; any other node its own output.
    const GraphNode root = m_previewNode.IsEmpty() ? GraphNode() : m_previewNode.GetGraph()->GetRoot();
    const bool materialPreview = m_previewNode.IsEmpty() || m_previewNode == root;
    std::string nodeName;
    Int64 outputIndex = 0;
    if (!materialPreview) {
        const MaterialGraphNode node(m_previewNode);
        if (node.IsRendererNode()) {
            nodeName = GetNodePathText(m_previewNode);
            if (!m_previewPort.IsEmpty()) {
                const LWShaderGUIInfo* shaderClass = IsLorvaneNode(m_previewNode) ? FindNodeShaderInfo(m_previewNode) : nullptr;
                if (shaderClass) {
                    Result<Id> portId = m_previewPort.GetId();
                    const ShaderOutputInfo* output = portId.IsOk() ? FindShaderOutputInfo(m_previewNode, *portId) : nullptr;
                    // Finds the output's position by comparing pointers: the third output of the
                    // class gives 2. If the port or its output cannot be resolved, the index stays
                    // 0.
                    for (int i = 0; output && i < shaderClass->GetOutputCount(); ++i)
                        if (shaderClass->GetOutput(i) == output)
                            outputIndex = i;
                } else if (IsColorTypeNode(m_previewNode)) {
                    // The host's colour value nodes have their one output at index 0.
                    outputIndex = 0;
                }
            }
        } else if (IsReferenceNodeId(GetNodeTemplateId(m_previewNode))) {
            nodeName = GetNodePathText(m_previewNode);
        }
        // Only renderer nodes and reference nodes get a name above. Any other node shows black,
        // and this is decided before the scene is needed.
        if (nodeName.empty()) {
            m_bitmap->Clear(0, 0, 0);
            return;
        }
    }
    if (!scene)
        return;
    std::vector<PreviewNodeBitmap> nodeBitmaps;
    // A null list asks for the plain material preview in m_bitmap. For a single node the renderer
    // fills nodeBitmaps, and the matching entry is copied over below.
    const int answer =
        scene->DocPreview(*m_info, m_bitmap, RENDERCONTEXT_PREVIEW, materialPreview ? nullptr : &nodeBitmaps);
    if (answer == 1 && !materialPreview) {
        bool copied = false;
        // An entry must match both the output index and the node's path. CopyBitmap stands left of
        // the "or" so that it runs for each match, and a later failed copy does not cancel an
        // earlier success.
        for (const PreviewNodeBitmap& entry : nodeBitmaps)
            if (entry.outputIndex == outputIndex && entry.names.count(nodeName) && entry.bitmap)
                copied = CopyBitmap(entry.bitmap, m_bitmap) || copied;
        if (!copied)
            m_bitmap->Clear(0, 0, 0);
    } else if (answer == 2) {
        // The render context is busy: the last image, marked as outdated.
        if (MatPreview::CopyPreviewBitmap(scene, m_info->materialName, m_bitmap))
            DrawPreviewMarker(m_bitmap);
    }
}

Result<PreviewImageOutput> PreviewImageProvider::TakeOutput()
{
    PreviewImageOutput output;
    PreviewOutputImage image{m_width, m_height, nullptr, false};
    Int64 first = 0;
    const auto currentPixels = [this] {
        CoreLockGuard guard(m_pixelsLock);
        return m_pixels;
    };
    // Only tried, not waited for, because an iteration holds this lock for its whole render.
    if (m_lock.TryLock()) {
        image.pixels = currentPixels();
        // Without an array of the full size (nothing computed yet, or a failed sizing) nothing is
        // read: the image stays not valid.
        size_t count = 0;
        // The size test protects the write below: an array of 256 x 256 has 65536 pixels and must
        // not take a 512 x 512 image, which needs 262144.
        if (m_computed && image.pixels && m_bitmap && PreviewPixelCount(m_width, m_height, count) &&
            image.pixels->size() >= count && count > 0) {
            // Written while m_lock is held, so no iteration can draw into the bitmap during the
            // conversion.
            ReadBitmapRowsLinear(m_bitmap, &image.pixels->data()->r, m_width, m_height, m_flip, true);
            image.valid = true;
            first = 1;
        }
        // The lock is released by hand, so a return added between TryLock and here would leave it
        // held and block the next iteration.
        m_lock.Unlock();
    } else {
        // An iteration is running: hand out what is there, not valid.
        image.pixels = currentPixels();
    }
    if (Result<void> stored = output.SetImage(Id(), image); stored.IsError())
        return stored.GetError();
    output.first = first;
    output.second = 2;
    return output;
}

ClassRef GetPreviewImageProviderClassDeclaration()
{
    (void)g_declared;
    return FindClassOrNull(kPreviewImageProviderClassId);
}
