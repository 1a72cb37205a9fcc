// Textures of the core: an image file read once into memory (any format the image library reads,
// Radiance HDR and OpenEXR among them) or, for a file of the ".ies" kind, a photometric profile.
// Textures are shared by path and counted: Get answers the texture of that path with one more
// reference, Release drops one, the last release frees it. Shader nodes keep a reference on each
// texture set into their parameters.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>

class LWTexture {
public:
    LWTexture(const LWTexture&) = delete;
    LWTexture& operator=(const LWTexture&) = delete;

    const char* GetPath() const;
    void AddRef();
    // An image: its size and its pixels as RGBA floats, rows from the top. A profile has none.
    bool IsImage() const;
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    const float* GetPixels() const;
    // Bilinear, wrapping in u and clamped in v; (0, 0) is the top left corner. Opaque black for a
    // profile.
    LWVector4 Sample(float u, float v) const;
    // Whether the texture is a photometric profile (see LW_IESLightProfile_GetShape).
    bool IsLightProfile() const;

protected:
    LWTexture() = default;
    ~LWTexture() = default;
};

// Null, with the reason logged, when the file cannot be read or is malformed.
LWTexture* LW_Texture_Get(const char* path);
void LW_Texture_Release(LWTexture* texture);
// The layers an image file offers, in file order and each once: the name of every named
// subimage (part), and for an unnamed one the groups of its channel names ("diffuse" of
// "diffuse.R"; plain channels such as "R" belong to no layer). True with an empty list for a
// file without layers; false (logged) when the file cannot be read.
bool LW_Texture_GetLayerNames(const char* path, LWArray<LWString>& names);

// The packed colour adjustment of a hue turn (degrees), a saturation (saturation / saturationScale
// of full colour; 100 of 100 keeps it) and an exposure (stops). (0, 100, 100, 0) is the identity.
LWUInt4 LW_ComputeColorAdjustMatrix(float hue, float saturation, float saturationScale, float exposure);
// The same adjustment as a matrix for row vectors (rgb' = rgb x M, in the upper 3 x 3).
void LW_ComputeColorAdjustMatrix(LWMatrix4x4& matrix, float hue, float saturation, float saturationScale,
                                 float exposure);
LWMatrix4x4 LW_ColorAdjustMatrix_Unpack(const LWUInt4& packed);

// Tile sets: a path with "<UDIM>" (tiles 1001 + u + 10 v, u below 10) or "<UVTILE>" ("_u<U>_v<V>",
// from 1, as the first tile "_u1_v1") in its file name names one image per unit square of UV
// space. Shared and counted like textures; tiles are read when first sampled, and a missing tile
// samples as opaque black.
class LWUDIMTexture {
public:
    LWUDIMTexture(const LWUDIMTexture&) = delete;
    LWUDIMTexture& operator=(const LWUDIMTexture&) = delete;
    const char* GetPath() const;
    void AddRef();
    // u and v in UV space (v up): the tile's image sampled at the fraction.
    LWVector4 Sample(float u, float v) const;

protected:
    LWUDIMTexture() = default;
    ~LWUDIMTexture() = default;
};

class LWUVTILETexture {
public:
    LWUVTILETexture(const LWUVTILETexture&) = delete;
    LWUVTILETexture& operator=(const LWUVTILETexture&) = delete;
    const char* GetPath() const;
    void AddRef();
    LWVector4 Sample(float u, float v) const;

protected:
    LWUVTILETexture() = default;
    ~LWUVTILETexture() = default;
};

// Null (logged) when the path has no tile token or no tile of the set exists.
LWUDIMTexture* LW_UDIMTexture_Get(const char* path);
void LW_UDIMTexture_Release(LWUDIMTexture* texture);
LWUVTILETexture* LW_UVTILETexture_Get(const char* path);
void LW_UVTILETexture_Release(LWUVTILETexture* texture);
