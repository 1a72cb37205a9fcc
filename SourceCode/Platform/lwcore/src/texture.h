// What the renderer reads of core textures beyond the public calls.
#pragma once
#include "ies.h"
#include "lw/lwshader.h"
#include "lw/lwtexture.h"

#include <cstddef>
#include <cstdint>

namespace lwcore {

// The profile of a ".ies" texture, null for an image.
const IESProfile* TextureProfile(const LWTexture* texture);
// The texels of an image whose colour is not finite, counted as it is read.
size_t NonFiniteTexelCount(const LWTexture* texture);
// Textures not released yet (for tests).
int LiveTextureCount();

// The tile set of a texture parameter, of either kind; empty when the parameter holds none.
struct TileSetRef {
    const LWUDIMTexture* udim = nullptr;
    const LWUVTILETexture* uvtile = nullptr;
    explicit operator bool() const { return udim || uvtile; }
    // UV space, v up.
    LWVector4 Sample(float u, float v) const;
    // The mean colour of the set's tiles, each tile counted once.
    LWVector3 Mean() const;
};
TileSetRef TileSetOf(const LWShaderNode& node, int index);

// The largest texture image the core reads: 2^28 pixels, and as many values over all channels as
// an RGBA image of that size. The core and the texture processor that makes its caches refuse a
// larger one from its header, before its pixels are read.
constexpr uint64_t kMaxTexturePixels = uint64_t(1) << 28;
inline bool TextureSizeFits(int width, int height, int depth, int channels)
{
    if (width <= 0 || height <= 0 || channels <= 0 || depth > 1)
        return false;
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    return pixels <= kMaxTexturePixels && pixels * uint64_t(channels) <= kMaxTexturePixels * 4;
}

// A texture cache whose colours the texture processor converted names their space in its TIFF
// document name: this mark, then the space.
constexpr const char* kCacheColorSpaceMark = "lorvane:ColorSpace=";

} // namespace lwcore
