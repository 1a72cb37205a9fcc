/*
 * Makes the two kinds of picture a graph material needs: the host's material preview, rendered
 * from a preview scene, and a viewport bitmap of the texture behind a shader node. For the first,
 * PreparePreviewScene links the material to a helper object in the scene and RenderMaterialPreview
 * reads that link back, so preparing has to come before rendering. For the second,
 * ShaderPreviewInfo::FromOutputPort finds the preview record behind a port and
 * RenderViewportPreviewBitmap turns such a record into pixels, cached in the document's state.
 * Both rendering functions hold the document state lock from the first use of that shared state
 * until they return.
 */
#include "GraphMaterialPreview.h"

#include "DocStates.h"
#include "GraphMaterial.h"
#include "GraphUtils.h"
#include "MatPreview.h"
#include "Preferences.h"
#include "RenderContextLock.h"
#include "RendererSession.h"

#include "base/Bitmaps.h"
#include "base/HostEnvironment.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/PreviewArea.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/documents.h>

#include <memory>
#include <new>

// Walks from the port to the node that feeds it and copies that node's preview record. On false
// this object keeps its former contents, since the assignment comes after the last check.
bool ShaderPreviewInfo::FromOutputPort(HostGraphNode* outputNode, Int32 portId)
{
    HostGraphPort* port = outputNode ? outputNode->GetInPortById(portId) : nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    if (!port || !FollowPortConnection(port, source, sourcePort) || !source)
        return false;
    // A reference node is no shader node itself, so it is swapped for the node it resolves to.
    // Without this step the type test below would reject it.
    if (source->IsInstanceOf(ID_GV_REFERENCE)) {
        HostGraphNode* resolved = nullptr;
        HostGraphPort* resolvedPort = nullptr;
        HostMaterial* material = nullptr;
        if (!ResolveReferenceNode(source, resolved, resolvedPort, material, false, 0) || !resolved)
            return false;
        source = resolved;
    }
    const auto* data = source->IsInstanceOf(ID_GRAPH_SHADER_NODE)
                           ? dynamic_cast<const ShaderNodeData*>(source->GetGraphNodeData())
                           : nullptr;
    if (!data)
        return false;
    *this = data->state.preview;
    return true;
}

namespace {

// Searches depth first: an object, then everything below it, then its next sibling. Recursion goes
// only downwards, so long sibling lists cost no stack depth; a null start gives null.
HostObject* FindObjectByName(HostObject* object, const HostString& name)
{
    for (; object; object = object->GetNext()) {
        if (object->GetName() == name)
            return object;
        if (HostObject* found = FindObjectByName(object->GetDown(), name))
            return found;
    }
    return nullptr;
}

// The host previews a copy of the material: the graph material it was copied from, found by
// name and execution id among the document's.
HostMaterial* OriginalOfCopy(HostMaterial* material, HostDocument* active)
{
    const GraphMaterial* copy = GetGraphMaterialData(material);
    if (!copy)
        return nullptr;
    // The first match in document order wins. The execution id is compared besides the name
    // because names alone need not be unique.
    for (HostMaterial* m = active->GetFirstMaterial(); m; m = m->GetNext()) {
        const GraphMaterial* data = GetGraphMaterialData(m);
        if (data && m->GetName() == material->GetName() && data->executionId == copy->executionId)
            return m;
    }
    return nullptr;
}

HostPath DocumentFile(const HostDocument* doc)
{
    // Without a folder the path is the bare file name. Scenes are later compared by this text, so
    // it has to be built the same way as the listed files.
    const HostPath folder = doc->GetPath();
    const HostString name = doc->GetFileName().GetString();
    return folder.IsEmpty() ? HostPath(name) : folder + name;
}

// Frees its bitmap on every return path. Whoever passes the bitmap on must set the pointer to null
// first, and a copy of this struct would make two owners of one bitmap.
struct BitmapOwner {
    HostBitmap* bitmap = nullptr;
    ~BitmapOwner() { kx::FreeBitmap(bitmap); }
};

} // namespace

bool MaterialPreviewsPossible()
{
    return CanLockRenderContext(RENDERCONTEXT_PREVIEW) && MatPreview::IsPreviewEnabled();
}

// Without an active document the answer is simply the value of possible; after that, a false
// possible leaves the scene untouched.
bool PreparePreviewScene(HostMaterial* material, MaterialPreviewPrepare* data, bool possible)
{
    HostServices* host = kx::Host();
    HostDocument* active = host ? host->GetActiveDocument() : nullptr;
    if (!active)
        return possible;
    // The link should name the document's own material, not the host's copy. When no original is
    // found the copy itself is linked.
    if (material && material->GetDocument() != active)
        if (HostMaterial* original = OriginalOfCopy(material, active))
            material = original;
    if (!possible)
        return false;
    HostDocument* scene = data ? data->document : nullptr;
    if (scene) {
        // A helper left from an earlier preparation is used again, so repeated previews do not
        // fill the scene with helpers.
        HostObject* helper = FindObjectByName(scene->GetFirstObject(), HostString(kPreviewHelperName));
        if (!helper) {
            helper = HostObject::Alloc(Onull);
            if (helper) {
                helper->SetName(HostString(kPreviewHelperName));
                // A helper that could not be inserted belongs to no document and has to be
                // destroyed here; the null pointer then skips the tag steps.
                if (!scene->InsertObject(helper)) {
                    helper->Destroy();
                    helper = nullptr;
                }
            }
        }
        HostTag* tag = helper ? helper->GetTag(Ttexture) : nullptr;
        if (helper && !tag)
            tag = helper->MakeTag(Ttexture);
        // Set on every call, also on a tag that existed before, because the scene may still carry
        // the previously shown material.
        if (tag)
            tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);
        const BaseContainer* from = active->GetDataInstance();
        BaseContainer* to = scene->GetDataInstance();
        to->SetInt32(DOCUMENT_LINEARWORKFLOW, from->GetBool(DOCUMENT_LINEARWORKFLOW) ? 1 : 0);
        // Copied only when the active document has the entry; otherwise the scene keeps its own
        // profile.
        if (const HostVariant* gamma = from->Find(DOCUMENT_COLORPROFILE))
            to->Set(DOCUMENT_COLORPROFILE, *gamma);
        // Animated textures and parameters then show the frame the user is on.
        scene->SetTime(active->GetTime());
    }
    // With previews off no renderer session is needed: RenderMaterialPreview then copies an
    // existing picture unless the material forces a render.
    if (!ArePreviewsEnabled())
        return true;
    return EnsureRendererSession();
}

bool RenderMaterialPreview(HostMaterial* material, MaterialPreviewRequest* request, bool possible)
{
    HostDocument* scene = request ? request->scene : nullptr;
    if (!scene)
        return true;
    // Set before the checks, so that the early returns below (no active document, no document
    // state, possible false) report a failure.
    request->result = MATERIALPREVIEW_FAILED;
    if (!MatPreview::IsPreviewEnabled()) {
        request->result = MATERIALPREVIEW_DONE;
        return true;
    }
    HostServices* host = kx::Host();
    HostDocument* active = host ? host->GetActiveDocument() : nullptr;
    if (!active || !GetDocState(active, true) || !possible)
        return true;

    // The material passed in is the fallback; the one linked on the helper's tag takes precedence.
    HostMaterial* shown = material;
    if (HostObject* helper = FindObjectByName(scene->GetFirstObject(), HostString(kPreviewHelperName))) {
        if (HostTag* tag = helper->GetTag(Ttexture)) {
            const BaseContainer* tagData = tag->GetDataInstance();
            // A link is resolved within a document, and the material may live in the preview scene
            // or in the active document, so both are tried in that order.
            HostElement* linked = tagData->GetLink(TEXTURETAG_MATERIAL, scene);
            if (!linked)
                linked = tagData->GetLink(TEXTURETAG_MATERIAL, active);
            if (linked && linked->ToMaterial())
                shown = linked->ToMaterial();
        }
    }
    GraphMaterial* data = GetGraphMaterialData(shown);
    request->result = MATERIALPREVIEW_NOT_FINISHED;

    // Held until the function returns, so the scene list, the acquired renderer and the render
    // itself are covered by one lock.
    CoreLockGuard guard(GetDocStateLock());
    const HostPath sceneFile = DocumentFile(scene);
    MaterialPreviewRenderer* renderer = nullptr;
    bool listed = false;
    if (const std::vector<PreviewSceneEntry>* list = GetPreviewSceneList()) {
        for (const PreviewSceneEntry& entry : *list) {
            // Scenes are matched by the full text of their paths, so another spelling of the same
            // file counts as not listed.
            if (entry.file.GetString() == sceneFile.GetString()) {
                listed = true;
                renderer = AcquirePreviewScene(entry.file, active);
                break;
            }
        }
    }
    HostDocument* materialDoc = shown ? shown->GetDocument() : nullptr;
    if (!renderer || !shown || !materialDoc) {
        // A scene the host has but the plug-in does not list, or one whose file does not load,
        // cannot be rendered: a failure, not a picture.
        request->result = listed && renderer ? MATERIALPREVIEW_DONE : MATERIALPREVIEW_FAILED;
        return true;
    }
    // forcePreview lets one material render although previews are switched off.
    const bool render = ArePreviewsEnabled() || (data && data->forcePreview);
    const GraphMaterialPreviewInfo info(shown, materialDoc);
    if (!render) {
        // The marker is drawn only over a picture that was copied. The request counts as done
        // either way, so the host need not wait for a render that will not come.
        if (MatPreview::CopyPreviewBitmap(renderer, info.materialName, request->bitmap))
            DrawPreviewMarker(request->bitmap);
        request->result = MATERIALPREVIEW_DONE;
        return true;
    }
    // The result decides the answer: 1 is finished, 2 is failed, and any other value asks the host
    // to come back.
    const int result = renderer->DocPreview(info, request->bitmap, RENDERCONTEXT_PREVIEW, nullptr);
    if (result == 1) {
        // Cleared only on a finished picture; a forced render that is still running stays forced
        // on the next request.
        if (data)
            data->forcePreview = false;
        request->result = MATERIALPREVIEW_DONE;
    } else if (result == 2) {
        request->result = MATERIALPREVIEW_FAILED;
    } else {
        request->result = MATERIALPREVIEW_NOT_FINISHED;
    }
    return result != 2;
}

std::string ViewportPreviewKeyText(const ShaderPreviewInfo& info, const HostPath& file, Int32 width, Int32 height,
                                   Int32 firstValue, Int32 secondValue)
{
    // Backslashes become slashes, so both spellings of a path share one entry. Values 1 and 0,
    // size 64x32, layer set "Coat" and C:\tex\a.png give
    // "ViewportPreview_1_0_64x32$Coat:C:/tex/a.png". The second value is cut to eight bits, so 256
    // reads as 0.
    std::string path = HostToStdString(file.GetString());
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // The two host values are kept apart, so that 1 and 23 do not read as 12 and 3.
    return "ViewportPreview_" + std::to_string(firstValue) + "_" + std::to_string(unsigned(UInt8(secondValue))) + "_" +
           std::to_string(width) + "x" + std::to_string(height) + "$" + HostToStdString(info.file.layerset) + ":" +
           path;
}

bool RenderViewportPreviewBitmap(HostBitmap* target, const ShaderPreviewInfo& info, HostDocument* document,
                                 const HostTime& time, Int32 width, Int32 height, Int32 depth, Int32 firstValue,
                                 Int32 secondValue, UInt32 seed)
{
    HostServices* host = kx::Host();
    if (!target || !document || !host || width <= 0 || height <= 0)
        return false;
    TexturePathResolver resolver(document, nullptr, nullptr, 4, nullptr);
    HostPath file;
    // The time is applied before the key is built, so each frame of an image sequence is cached
    // under its own file.
    if (!info.file.ResolveFileAtTime(file, time, document->GetFps()) || file.IsEmpty())
        return false;
    const HostPath path = ResolveTexturePath(&resolver, file, true);
    DocState* state = GetDocState(document, true);
    if (path.IsEmpty() || !state)
        return false;

    CoreLockGuard guard(GetDocStateLock());
    const std::string keyText = ViewportPreviewKeyText(info, path, width, height, firstValue, secondValue);
    // The unsigned sum may wrap, and two texts may share a hash. The full text is therefore stored
    // and compared along with the key.
    const UInt32 key = UInt32(seed + HashHostString(StdToHostString(keyText), 0));
    HostDateTime date;
    // A file whose date cannot be read gets the default date, which still matches an entry stored
    // under the same circumstances.
    if (!host->GetFileDateTime(path, date))
        date = HostDateTime();
    // A changed file date makes the entry useless, and the image is loaded again below.
    if (const PreviewBitmapEntry* entry = state->FindPreviewBitmap(key, keyText); entry && entry->fileTime == date)
        return entry->bitmap->CopyTo(target);

    // The host's loader on its loader thread: a file of named layers comes with its layers.
    BitmapOwner loaded;
    Int32 loadResult = IMAGERESULT_FILEERROR;
    if (!RunInHostThread([&] { loadResult = kx::LoadBitmapFile(path, -1, loaded.bitmap); }))
        return false;
    BitmapOwner result{kx::AllocBitmap()};
    if (loadResult != IMAGERESULT_OK || !loaded.bitmap || !result.bitmap ||
        result.bitmap->Init(width, height, depth) != IMAGERESULT_OK)
        return false;
    HostBitmap* source = loaded.bitmap;
    const HostString& layers = info.file.layerset;
    // The name "Default Composite" means the whole image. A layer name that is not found also
    // leaves the whole image as the source.
    if (!layers.IsEmpty() && layers != HostString("Default Composite")) {
        // Number 0 is the image itself; its layers follow.
        for (Int32 i = 1; i <= loaded.bitmap->GetLayerCount(); ++i) {
            HostBitmap* layer = loaded.bitmap->GetLayerNum(i, false);
            if (layer && layer->GetName() == layers) {
                source = layer;
                break;
            }
        }
    }
    // The colour transform below takes its source profile from the result, so the profile must be
    // in place before that.
    result.bitmap->SetColorProfile(source->GetColorProfile());
    if (!CopyBitmap(source, result.bitmap))
        return false;
    // Comes after the copy because source may be a layer inside the loaded bitmap.
    kx::FreeBitmap(loaded.bitmap);

    // A first value of 2 keeps the source's pixels and profile; otherwise a second value of 0
    // converts to sRGB and any other to linear.
    if (firstValue != 2) {
        const HostColorProfile to = secondValue == 0 ? HostColorProfile::SRGB() : HostColorProfile::Linear();
        HostColorTransform* transform = kx::AllocColorTransform(result.bitmap->GetColorProfile(), to);
        if (transform) {
            // Four floats per pixel: a width of 256 needs 1024. The transform has no owner object,
            // so this failure path must free it by hand.
            std::unique_ptr<float[]> row(new (std::nothrow) float[size_t(width) * 4]);
            if (!row) {
                kx::FreeColorTransform(transform);
                return false;
            }
            for (Int32 y = 0; y < height; ++y) {
                if (!result.bitmap->GetPixelRow(0, y, width, row.get(), PIXELFORMAT_ARGB_FLOAT))
                    continue;
                transform->TransformRow(row.get(), row.get(), width, true, true);
                result.bitmap->SetPixelRow(0, y, width, row.get(), 16, PIXELFORMAT_ARGB_FLOAT, 0);
            }
            kx::FreeColorTransform(transform);
            // The new profile is set only when a transform was made; without one the bitmap keeps
            // the profile that describes its pixels.
            result.bitmap->SetColorProfile(to);
        }
    }
    PreviewBitmapEntry entry;
    entry.bitmap = result.bitmap;
    entry.key = key;
    entry.keyText = keyText;
    entry.fileTime = date;
    state->SetPreviewBitmap(entry);
    // The cached entry now holds the bitmap, so the local owner lets go of it or its destructor
    // would free the cached picture. The lock is still held during the last copy.
    HostBitmap* kept = result.bitmap;
    result.bitmap = nullptr;
    return kept->CopyTo(target);
}
