// The textures of an exported viewport material at the size the host asks for: each requested
// attribute's texture file loaded into an image of that size, colour textures in linear light,
// handed back by attribute identifier.
#pragma once
#include <kx/nodes.h>

#include <vector>

constexpr const char* kViewportTextureProviderClassId = "lorvane4kx.class.viewporttextureprovider";
// The request's own entry: texture identifier -> texture file URL.
constexpr const char* kViewportTextureBakeColors = "lorvane4kx.viewporttextureprovider.bakecolors";

struct BakedViewportTexture {
    zentor::PreviewPixelsRef pixels;
    Int64 width = 0;
    Int64 height = 0;
    zentor::Id textureId;
};

class ViewportTextureProvider {
public:
    ViewportTextureProvider() = default;
    ViewportTextureProvider(const ViewportTextureProvider&) = delete;
    ViewportTextureProvider& operator=(const ViewportTextureProvider&) = delete;

    // Replaces the texture ids, bake map and flip flag; only the first request's size is used.
    zentor::Result<void> Initialize(const zentor::PreviewImageRequestRef& request);
    // One result per texture id, in order; a cancelled job keeps the textures done before it.
    zentor::Result<void> ComputeIteration(const zentor::PreviewJobRef& job);
    // The results made since the last call, which it empties.
    zentor::Result<zentor::PreviewImageOutput> TakeOutput();

private:
    std::vector<zentor::IntVector2> m_sizes;
    zentor::IdArray m_textureIds;
    zentor::DataDictionary m_bakeMap;
    std::vector<BakedViewportTexture> m_results;
    bool m_flip = false;
};

zentor::ClassRef GetViewportTextureProviderClassDeclaration();
