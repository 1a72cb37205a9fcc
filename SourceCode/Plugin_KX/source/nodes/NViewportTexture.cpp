/*
 * Turns a request for textures into pixel arrays in three steps. Initialize takes the ids, the map
 * from id to file, the size and the flip flag out of the request. ComputeIteration loads each file
 * through one shared bitmap and appends the pixels to m_results, and TakeOutput passes those on
 * and empties the list. Initialize has to come first, because ComputeIteration refuses to run
 * without a size.
 */
#include "nodes/NViewportTexture.h"

#include "base/Bitmaps.h"
#include "base/PreviewArea.h"
#include "base/TexturePathResolver.h"
#include "nodes/NNodeUtils.h"

#include <kx/bitmap.h>
#include <kx/host.h>

#include <limits>
#include <new>

using namespace zentor;

namespace {

const bool g_declared = PreviewProviderComponent<ViewportTextureProvider>::Declare(kViewportTextureProviderClassId,
                                                                                  "source/nodes/NViewportTexture");

// Attributes whose pixels are data, not colour: taken without a profile conversion.
bool IsDataTexture(const Id& id)
{
    // The whole identifier must match; any other id is treated as colour.
    for (const char* data : {"overall_normal", "coat_normal", "opacity", "displacement_rgb"})
        if (id.GetString() == data)
            return true;
    return false;
}

// A pixel array of count pixels (zeroed), or null when it cannot be made.
PreviewPixelsRef NewPixels(size_t count)
{
    // Running out of memory becomes a null result here, which the caller turns into an error
    // result.
    try {
        return std::make_shared<PreviewPixels>(count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

Result<void> ViewportTextureProvider::Initialize(const PreviewImageRequestRef& request)
{
    if (!request)
        return ZENTOR_ERROR(NullPointer);
    // A missing map is replaced by an empty one: every id then has no file and gets the black
    // pixel.
    m_bakeMap = request->GetOr<DataDictionary>(Id(kViewportTextureBakeColors), DataDictionary());
    m_textureIds = request->GetOr<IdArray>(Id(previewrequest::kTextureIds), IdArray());
    if (m_textureIds.empty())
        return ZENTOR_ERROR(IllegalState, "@Illegal state: Nothing to bake.");
    try {
        m_sizes.push_back(request->GetOr<IntVector2>(Id(previewrequest::kTextureSize), IntVector2{}));
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
    m_flip = request->GetOr<bool>(Id(previewrequest::kFlipVertically), false);
    return {};
}

Result<void> ViewportTextureProvider::ComputeIteration(const PreviewJobRef& job)
{
    if (m_sizes.empty())
        return Error::IllegalStateCondition(__FILE__, __LINE__, "_sizes.IsPopulated()");
    const Int64 width = m_sizes.front().x;
    const Int64 height = m_sizes.front().y;
    // No host and no active document end in the same error; the document is needed below to
    // resolve paths and to load the images.
    HostServices* host = kx::Host();
    HostDocument* document = host ? host->GetActiveDocument() : nullptr;
    if (!document)
        return ZENTOR_ERROR(IllegalArgument, "@No Doc");
    size_t count = 0;
    // The sides must also fit Int32, since the bitmap's Init takes them narrowed to that type.
    if (!PreviewPixelCount(width, height, count) || width > INT32_MAX || height > INT32_MAX)
        return ZENTOR_ERROR(OutOfMemory);

    HostBitmap* bitmap = kx::AllocBitmap();
    if (!bitmap)
        return ZENTOR_ERROR(OutOfMemory, "@Could not allocate Bitmap");
    // Frees the bitmap on every way out of the function, including the error and cancel returns
    // inside the loop.
    struct BitmapOwner {
        HostBitmap*& bitmap;
        ~BitmapOwner() { kx::FreeBitmap(bitmap); }
    } owner{bitmap};
    bitmap->Init(Int32(width), Int32(height), 24);
    bitmap->SetColorProfile(HostColorProfile::Linear());

    for (const Id& textureId : m_textureIds) {
        const zentor::Url url = m_bakeMap.GetOr<zentor::Url>(textureId, zentor::Url());
        HostString path = UrlToString(url);
        if (!path.IsEmpty()) {
            TexturePathResolver resolver(document, nullptr, nullptr, 4, nullptr);
            path = ResolveTexturePath(&resolver, HostPath(path), false).GetString();
        }
        // Starts empty; only a texture with a file grows it to the full pixel count.
        PreviewPixelsRef pixels = NewPixels(0);
        if (!pixels)
            return ZENTOR_ERROR(OutOfMemory);
        if (!path.IsEmpty()) {
            // The bitmap is reused for every id, so the previous texture is wiped first.
            bitmap->Clear(0, 0, 0);
            try {
                pixels->resize(count);
            } catch (const std::bad_alloc&) {
                return ZENTOR_ERROR(OutOfMemory);
            }
            // Texture coordinates span the whole image: it fills the requested size.
            BitmapPreview(bitmap, HostPath(path), HostString(), document, false, true);
            ReadBitmapRowsLinear(bitmap, &pixels->data()->r, width, height, m_flip, !IsDataTexture(textureId));
        } else {
            // No file: one opaque black pixel stands for the whole texture.
            try {
                pixels->push_back(PreviewPixel{0, 0, 0, 1});
            } catch (const std::bad_alloc&) {
                return ZENTOR_ERROR(OutOfMemory);
            }
        }
        // Checked after the pixels are made but before they are stored, so the texture in hand is
        // dropped. A null job counts as cancelled, and both cases return success.
        if (!job || job->IsCancelled())
            return {};
        try {
            m_results.push_back(BakedViewportTexture{std::move(pixels), width, height, textureId});
        } catch (const std::bad_alloc&) {
            return ZENTOR_ERROR(OutOfMemory);
        }
    }
    return {};
}

Result<PreviewImageOutput> ViewportTextureProvider::TakeOutput()
{
    PreviewImageOutput output;
    // The list is cleared only once every image is stored; an error on the way leaves all results
    // in place.
    for (const BakedViewportTexture& result : m_results)
        if (Result<void> stored = output.SetImage(result.textureId, {result.width, result.height, result.pixels, true});
            stored.IsError())
            return stored.GetError();
    m_results.clear();
    output.first = 0;
    output.second = 1;
    return output;
}

ClassRef GetViewportTextureProviderClassDeclaration()
{
    (void)g_declared;
    return FindClassOrNull(kViewportTextureProviderClassId);
}
