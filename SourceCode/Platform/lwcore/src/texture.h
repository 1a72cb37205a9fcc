// What the renderer reads of core textures beyond the public calls.
#pragma once
#include "ies.h"
#include "lw/lwtexture.h"

namespace lwcore {

// The profile of a ".ies" texture, null for an image.
const IESProfile* TextureProfile(const LWTexture* texture);
// Textures not released yet (for tests).
int LiveTextureCount();

} // namespace lwcore
