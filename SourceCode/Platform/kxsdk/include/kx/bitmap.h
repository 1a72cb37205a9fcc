// The host's images: bitmaps, multi-layer bitmaps and their layers, colour profiles with their
// row transforms, and the image savers by format. The host makes and frees them through its
// bitmap library (LIBRARY_BITMAP); the wrappers at the end reach it.
#pragma once
#include "kx/values.h"

#include <cstring>
#include <memory>
#include <new>

constexpr Int32 LIBRARY_BITMAP = 1000700;

// Pixel formats of row reads and writes.
enum : Int32 {
    PIXELFORMAT_FLOAT1 = 34,    // one float
    PIXELFORMAT_RGB_FLOAT = 36, // three floats
    PIXELFORMAT_ARGB_FLOAT = 37 // four floats, alpha first
};

// Bitmap properties.
enum : Int32 {
    BITMAP_PROPERTY_ROWFORMAT = 1004, // bit 0: four-float rows are taken alpha first (format 37)
    BITMAP_PROPERTY_STATUSTEXT = 1005, // text: what the render does now
    BITMAP_PROPERTY_PROGRESS = 1006,   // real: the fraction done
};

// Layer parameters of multi-layer images.
enum : Int32 {
    LAYERPARAM_SHOWN = 1000,
    LAYERPARAM_SAVE = 1001,
    LAYERPARAM_NAME = 1006,       // the layer's name (GetName)
    LAYERPARAM_USER_INDEX = 1009, // the user's index of the layer, -1 none (GetLayerIndex)
};

// Image formats of the host's savers.
enum : Int32 {
    IMAGEFORMAT_TIFF = 1100,
    IMAGEFORMAT_TGA = 1101,
    IMAGEFORMAT_JPEG = 1104,
    IMAGEFORMAT_EXR = 1016606,
    IMAGEFORMAT_PNG = 1023671,
};

// Save flags.
enum : Int32 {
    SAVEBIT_ALPHA = 1,      // the first alpha channel is saved with the colours
    SAVEBIT_MULTILAYER = 2, // EXR: every layer is saved as well, as "<layer name>.R" and so on
};

// Saver settings (the container handed to Save).
enum : Int32 {
    SAVESETTING_JPEG_QUALITY = 1021,    // 0..100, default 95
    SAVESETTING_COMPRESSION = 1022,     // text: EXR "zips", "zip", "piz", "none"...; TIFF "lzw", "zip", "none"
};

// Results of Init and Save.
enum : Int32 {
    IMAGERESULT_OK = 1,
    IMAGERESULT_NOTEXISTING = -1,
    IMAGERESULT_WRONGTYPE = -2,
    IMAGERESULT_OUTOFMEMORY = -3,
    IMAGERESULT_FILEERROR = -4,
    IMAGERESULT_PARAMERROR = -6,
};

// A colour profile: the host's built-in sRGB or linear profile, or a profile with a plain gamma.
class HostColorProfile {
public:
    enum class Kind : Int32 { SRGB = 1, Linear = 2, Gamma = 3 };
    HostColorProfile() = default;
    static HostColorProfile SRGB() { return HostColorProfile(Kind::SRGB, 2.2f); }
    static HostColorProfile Linear() { return HostColorProfile(Kind::Linear, 1.0f); }
    static HostColorProfile WithGamma(float gamma) { return HostColorProfile(Kind::Gamma, gamma); }
    Kind GetKind() const { return m_kind; }
    float GetGamma() const { return m_gamma; }
    // A linear profile may name the space of its pixels: the colour space's name and the CIE xy
    // of its red, green and blue primaries and its white. Saved files carry them.
    void SetLinearSpace(const HostString& name, const float chromaticities[8])
    {
        m_space = name;
        for (int i = 0; i < 8; ++i)
            m_chromaticities[i] = chromaticities[i];
        m_hasSpace = !name.IsEmpty();
    }
    bool HasLinearSpace() const { return m_kind == Kind::Linear && m_hasSpace; }
    const HostString& GetSpaceName() const { return m_space; }
    const float* GetChromaticities() const { return m_chromaticities; }
    // The host's profile comparison.
    bool IsSame(const HostColorProfile& o) const
    {
        return m_kind == o.m_kind && (m_kind != Kind::Gamma || m_gamma == o.m_gamma);
    }

private:
    HostColorProfile(Kind k, float g) : m_kind(k), m_gamma(g) {}
    Kind m_kind = Kind::SRGB;
    float m_gamma = 2.2f;
    bool m_hasSpace = false;
    HostString m_space;
    float m_chromaticities[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// Converts rows of float pixels from one profile into another. Pixels are three floats, or four
// with alpha (passed through) when the row has alpha.
class HostColorTransform {
public:
    virtual ~HostColorTransform() = default;
    virtual bool TransformRow(const float* source, float* destination, Int32 count, bool sourceHasAlpha,
                              bool destinationHasAlpha) const = 0;
};

// A bitmap, an alpha channel or a layer of a multi-layer bitmap. Rows are written and read in the
// pixel formats above; values are kept as floats and reduced to the bit depth when saved.
class HostBitmap {
public:
    virtual ~HostBitmap() = default;

    // 24 (8 bits per colour), 48 (16 bits) or 96 (32-bit float); the pixels become black and
    // alpha channels and layers are removed.
    virtual Int32 Init(Int32 width, Int32 height, Int32 bitsPerPixel) = 0;
    // The image of a file (frame -1: its first) with the file's alpha as its one alpha channel.
    virtual Int32 InitWith(const HostPath& path, Int32 frame)
    {
        (void)path, (void)frame;
        return IMAGERESULT_WRONGTYPE;
    }
    virtual Int32 GetWidth() const = 0;
    virtual Int32 GetHeight() const = 0;
    virtual Int32 GetBitsPerPixel() const = 0;
    virtual Int32 GetChannelCount() const = 0; // 3, or 1 for an alpha channel
    // Colour values 0..255.
    virtual void Clear(Int32 r, Int32 g, Int32 b) = 0;
    // Writes count pixels at (x, y); the source advances by increment bytes per pixel (0: one
    // pixel repeated). False when the row leaves the bitmap or the format is unknown.
    virtual bool SetPixelRow(Int32 x, Int32 y, Int32 count, const void* source, Int32 increment, Int32 format,
                             Int32 flags) = 0;
    virtual bool GetPixelRow(Int32 x, Int32 y, Int32 count, void* destination, Int32 format) const = 0;
    // Reads count pixels of row y from column x in format 36 through the transform (null: as they
    // are), pixel i's three floats at byte i x stride of destination (stride at least 12); the
    // bytes between are left alone. False for another format or a row outside the bitmap.
    virtual bool GetPixelRowConverted(Int32 x, Int32 y, Int32 count, void* destination, Int32 format, Int32 stride,
                                      const HostColorTransform* transform) const
    {
        if (format != PIXELFORMAT_RGB_FLOAT || stride < Int32(3 * sizeof(float)) || count < 0)
            return false;
        std::unique_ptr<float[]> row(new (std::nothrow) float[size_t(count) * 3]);
        if (!row || !GetPixelRow(x, y, count, row.get(), format))
            return false;
        if (transform && !transform->TransformRow(row.get(), row.get(), count, false, false))
            return false;
        auto* out = static_cast<unsigned char*>(destination);
        for (Int32 i = 0; i < count; ++i)
            std::memcpy(out + size_t(i) * size_t(stride), row.get() + size_t(i) * 3, 3 * sizeof(float));
        return true;
    }
    virtual Int64 GetProperty(Int32 id) const = 0;
    virtual void SetProperty(Int32 id, Int64 value) = 0;
    // Text and real properties: the status text (1005) and fraction (1006) of a network frame.
    virtual void SetTextProperty(Int32 id, const HostString& text) { (void)id, (void)text; }
    virtual HostString GetTextProperty(Int32 id) const
    {
        (void)id;
        return HostString();
    }
    virtual void SetRealProperty(Int32 id, double value) { (void)id, (void)value; }
    virtual double GetRealProperty(Int32 id) const
    {
        (void)id;
        return 0.0;
    }
    // Tells the host that the pixels were drawn outside a render, so what shows them redraws.
    virtual void NotifyChanged() {}

    // Alpha channels (one-channel bitmaps owned by this one).
    virtual Int32 GetAlphaChannelCount() const = 0;
    virtual HostBitmap* GetAlphaChannel(Int32 n) = 0;
    // internal: kept with the image when it is saved; straight: colours are not premultiplied.
    virtual HostBitmap* AddAlphaChannel(bool internal, bool straight) = 0;

    virtual HostColorProfile GetColorProfile() const = 0;
    virtual void SetColorProfile(const HostColorProfile& profile) = 0;

    // Saves through the host's saver of the format (IMAGERESULT_*).
    virtual Int32 Save(const HostPath& path, Int32 format, const BaseContainer* settings, Int32 flags) const = 0;

    // --- Multi-layer images and their layers ---
    virtual bool IsMultiLayer() const = 0;
    // A new colour layer (format 36) or alpha layer (format 34), behind after or at the end when
    // after is null; null when the image is no multi-layer image.
    virtual HostBitmap* AddLayer(HostBitmap* after, Int32 format) = 0;
    virtual HostBitmap* AddAlpha(HostBitmap* after, Int32 format) = 0;
    // Removes and frees a layer, an alpha layer or an alpha channel of this image.
    virtual bool RemoveLayer(HostBitmap* layer) = 0;
    virtual Int32 GetLayerCount() const = 0;
    // A folder of a multi-layer image holds layers of its own (AddLayer on the folder); a plain
    // layer reports -1 sub-layers, a folder its count.
    virtual HostBitmap* AddFolder(HostBitmap* after)
    {
        (void)after;
        return nullptr;
    }
    virtual Int32 GetSubLayerCount() const { return -1; }
    virtual HostBitmap* GetSubLayer(Int32 n)
    {
        (void)n;
        return nullptr;
    }
    // The image's second layer list, kept apart from the layers above.
    virtual HostBitmap* AddSecondLayer(Int32 format)
    {
        (void)format;
        return nullptr;
    }
    virtual Int32 GetSecondLayerCount() const { return 0; }
    virtual HostBitmap* GetSecondLayer(Int32 n)
    {
        (void)n;
        return nullptr;
    }
    // Layer number (0 the image itself, n the n-th added layer), alpha layers when alpha is set.
    virtual HostBitmap* GetLayerNum(Int32 number, bool alpha) = 0;
    virtual bool SetParameter(Int32 id, Int64 value) = 0;
    virtual Int64 GetParameter(Int32 id) const = 0;
    virtual void SetName(const HostString& name) = 0;
    virtual HostString GetName() const = 0;
    virtual void SetChannelType(Int32 type) = 0;
    virtual Int32 GetChannelType() const = 0;
    virtual void SetLayerIndex(Int32 index) = 0;
    virtual Int32 GetLayerIndex() const = 0;
    virtual void SetLayerFlag(Int32 flag) = 0;
    virtual Int32 GetLayerFlag() const = 0;

    // --- Copies, scaling and fills ---
    // The image scaled into the whole of destination, which keeps its size and depth. intensity
    // 256 keeps the values; sample averages the source pixels a destination pixel covers instead
    // of taking the nearest; keepProportions fits the image in, centred, with black around it.
    // The first alpha channel goes into destination's first when both have one.
    virtual bool ScaleInto(HostBitmap* destination, Int32 intensity, bool sample, bool keepProportions) const
    {
        (void)destination, (void)intensity, (void)sample, (void)keepProportions;
        return false;
    }
    // destination becomes a copy of the image: size, depth, pixels and alpha channels.
    virtual bool CopyTo(HostBitmap* destination) const
    {
        (void)destination;
        return false;
    }
    // A new bitmap with this image and profile, freed with kx::FreeBitmap; null on failure.
    virtual HostBitmap* Clone() const { return nullptr; }
    // Fills the rectangle, both corners included and cut to the bitmap, with a colour (0..255).
    virtual void FillRect(Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 r, Int32 g, Int32 b)
    {
        (void)x1, (void)y1, (void)x2, (void)y2, (void)r, (void)g, (void)b;
    }
};

// One saver plug-in of the host.
struct HostBitmapSaver {
    Int32 format = 0;
    const char* extension = nullptr; // "exr", "tif", "png", "tga", "jpg"
    const char* name = nullptr;
    bool supportsFloat = false;
    bool supportsAlpha = false;
    // What the saver offers, as its plug-in info bits: 0x1 32-bit float channels, 0x2 8-bit
    // channels only, 0x4 16-bit channels, 0x8 layers, 0x10 and 0x20 further depths.
    Int32 info = 0;
};

struct HostBitmapLibrary {
    Int32 version;
    Int32 size;
    HostBitmap* (*allocBitmap)();
    HostBitmap* (*allocMultiLayer)(Int32 width, Int32 height, Int32 format);
    void (*freeBitmap)(HostBitmap* bitmap);
    HostColorTransform* (*allocColorTransform)(const HostColorProfile& from, const HostColorProfile& to);
    void (*freeColorTransform)(HostColorTransform* transform);
    const HostBitmapSaver* (*findSaver)(Int32 format);
    // The host's image loader: a new bitmap in bitmap (the caller frees it) and IMAGERESULT_OK.
    // A file with named layers ("<layer>.R" channels) gives a multi-layer image whose layers
    // carry the names; an alpha channel of the file becomes the image's first alpha channel.
    Int32 (*loadFile)(const HostPath& path, Int32 frame, HostBitmap** bitmap);
};

namespace kx {

// Null without a host or without memory.
HostBitmap* AllocBitmap();
HostBitmap* AllocMultiLayerBitmap(Int32 width, Int32 height, Int32 format);
void FreeBitmap(HostBitmap*& bitmap);
HostColorTransform* AllocColorTransform(const HostColorProfile& from, const HostColorProfile& to);
void FreeColorTransform(HostColorTransform*& transform);
// Null for a format without a saver.
const HostBitmapSaver* FindBitmapSaver(Int32 format);
// The host's image loader (frame -1: the file's first image); bitmap is null unless the answer is
// IMAGERESULT_OK.
Int32 LoadBitmapFile(const HostPath& path, Int32 frame, HostBitmap*& bitmap);

} // namespace kx
