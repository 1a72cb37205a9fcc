// The host's bitmaps, multi-layer bitmaps, colour transforms and image savers.
#include "exrcheck/exrcheck.h"
#include "kxhost/files.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"

#include <kx/bitmap.h>
#include <kx/sampling.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxhost {

namespace {

// A bitmap that keeps its pixels as interleaved floats, one or three per pixel, whatever depth it
// reports. Alpha channels, layers and second layers are Bitmaps themselves, owned by their parent
// and handed out as raw pointers, so such a pointer dies with the parent or when its list is
// cleared. Pixel access goes through SetPixelRow and GetPixelRow, which convert between the
// caller's format and the float store, while Load, InitWith and Save move whole images between
// files and that store.
class Bitmap final : public HostBitmap {
public:
    Bitmap() = default;
    // Takes its sizes unchecked, so callers must pass positive, bounded values. Pixels start at
    // zero and the depth is 96 bits.
    Bitmap(Int32 width, Int32 height, Int32 channels, bool multiLayer)
        : m_width(width), m_height(height), m_channels(channels), m_bits(96), m_multiLayer(multiLayer)
    {
        m_pixels.assign(size_t(width) * size_t(height) * size_t(channels), 0.0f);
    }

    // Turns the object into an empty three-channel image. The depth is only remembered: it is
    // reported back and picks the file's sample type in Save, while the store stays float. A
    // refused call returns before anything is touched, so the old image survives it. A successful
    // one destroys the alpha channels and layers, and pointers to them with it.
    Int32 Init(Int32 width, Int32 height, Int32 bitsPerPixel) override
    {
        if (width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 48 && bitsPerPixel != 96 &&
                                          bitsPerPixel != 32 && bitsPerPixel != 64 && bitsPerPixel != 128))
            return IMAGERESULT_PARAMERROR;
        // Sizes come from documents and files: refuse what cannot be held.
        if (Int64(width) * Int64(height) > (Int64(1) << 28))
            return IMAGERESULT_OUTOFMEMORY;
        m_width = width;
        m_height = height;
        m_channels = 3;
        m_bits = bitsPerPixel;
        m_pixels.assign(size_t(width) * size_t(height) * 3, 0.0f);
        m_alpha.clear();
        m_layers.clear();
        m_secondLayers.clear();
        return IMAGERESULT_OK;
    }
    Int32 GetWidth() const override { return m_width; }
    Int32 GetHeight() const override { return m_height; }
    Int32 GetBitsPerPixel() const override { return m_bits; }
    Int32 GetChannelCount() const override { return m_channels; }

    // Components of 0 to 255 become 0 to 1. A one-channel bitmap takes the red value alone. Alpha
    // channels and layers keep their contents.
    void Clear(Int32 r, Int32 g, Int32 b) override
    {
        const float c[3] = {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f};
        for (size_t i = 0; i < m_pixels.size(); ++i)
            m_pixels[i] = m_channels == 3 ? c[i % 3] : c[0];
    }

    // Writes count pixels starting at x, y and refuses a row that leaves the bitmap instead of
    // clipping it. The increment is the distance in bytes between source pixels: 12 for packed RGB
    // floats, 16 for the colours of four-float pixels, and 0 repeats one source pixel along the
    // whole row. An empty row that fits succeeds even with a null source.
    bool SetPixelRow(Int32 x, Int32 y, Int32 count, const void* source, Int32 increment, Int32 format,
                     Int32 flags) override
    {
        (void)flags;
        if (format == PIXELFORMAT_RGB_U8 || format == PIXELFORMAT_RGB_U16) // kx/sampling.h
            return SetIntegerRow(x, y, count, source, increment, format);
        const Int32 components = FormatComponents(format);
        if (!components || !RowFits(x, y, count) || (!source && count > 0) || increment < 0)
            return false;
        // The alpha of ARGB rows goes to the first alpha channel of a colour bitmap. Without such
        // a channel it is dropped and the colours are still stored.
        Bitmap* alphaBitmap = format == PIXELFORMAT_ARGB_FLOAT && m_channels == 3 && !m_alpha.empty()
                                  ? m_alpha.front().get() : nullptr;
        const auto* bytes = static_cast<const unsigned char*>(source);
        // With no pixels to write, x may equal the width, so no address is formed for it.
        float* dst = count > 0 ? Pixel(x, y) : nullptr;
        // Renders write whole block rows: packed rows of the bitmap's own layout are one copy.
        const bool packed = (m_channels == 3 && format == PIXELFORMAT_RGB_FLOAT && increment == 12) ||
                            (m_channels == 1 && format == PIXELFORMAT_FLOAT1 && increment == 4);
        if (packed) {
            if (count > 0)
                std::memcpy(dst, bytes, size_t(count) * size_t(m_channels) * sizeof(float));
            return true;
        }
        float* alphaDst = alphaBitmap && count > 0 ? alphaBitmap->Pixel(x, y) : nullptr;
        // The component count becomes a template argument here, so the loop in StoreRow is
        // compiled for a fixed pixel size.
        switch (components) {
        case 1: StoreRow<1>(dst, alphaDst, bytes, count, increment, false); break;
        case 3: StoreRow<3>(dst, alphaDst, bytes, count, increment, false); break;
        default: StoreRow<4>(dst, alphaDst, bytes, count, increment, format == PIXELFORMAT_ARGB_FLOAT); break;
        }
        return true;
    }

    // The reverse of SetPixelRow, with packed output: pixel i starts at float i times the format's
    // component count. A one-channel bitmap repeats its value in red, green and blue, while a
    // single-float read of a colour bitmap gives its first channel.
    bool GetPixelRow(Int32 x, Int32 y, Int32 count, void* destination, Int32 format) const override
    {
        if (format == PIXELFORMAT_RGB_U8 || format == PIXELFORMAT_RGB_U16) // kx/sampling.h
            return GetIntegerRow(x, y, count, destination, format);
        const Int32 components = FormatComponents(format);
        if (!components || !RowFits(x, y, count) || (!destination && count > 0))
            return false;
        const auto* alphaBitmap = format == PIXELFORMAT_ARGB_FLOAT && m_channels == 3 && !m_alpha.empty()
                                      ? m_alpha.front().get() : nullptr;
        auto* out = static_cast<float*>(destination);
        for (Int32 i = 0; i < count; ++i) {
            const float* src = Pixel(x + i, y);
            float* d = out + size_t(i) * size_t(components);
            if (format == PIXELFORMAT_FLOAT1) {
                d[0] = src[0];
                continue;
            }
            // ARGB puts alpha first, so the colours start one float later.
            float* rgb = format == PIXELFORMAT_ARGB_FLOAT ? d + 1 : d;
            for (int c = 0; c < 3; ++c)
                rgb[c] = m_channels == 3 ? src[c] : src[0];
            // A bitmap without an alpha channel reads as opaque.
            if (format == PIXELFORMAT_ARGB_FLOAT)
                d[0] = alphaBitmap ? alphaBitmap->Pixel(x + i, y)[0] : 1.0f;
        }
        return true;
    }

    // An id that was never set reads as 0, so a caller can't tell it from a stored 0. The real
    // properties and the parameters answer the same way, and text properties give an empty string.
    Int64 GetProperty(Int32 id) const override
    {
        auto it = m_properties.find(id);
        return it == m_properties.end() ? 0 : it->second;
    }
    void SetProperty(Int32 id, Int64 value) override { m_properties[id] = value; }
    void SetTextProperty(Int32 id, const HostString& text) override { m_textProperties[id] = text; }
    HostString GetTextProperty(Int32 id) const override
    {
        auto it = m_textProperties.find(id);
        return it == m_textProperties.end() ? HostString() : it->second;
    }
    void SetRealProperty(Int32 id, double value) override { m_realProperties[id] = value; }
    double GetRealProperty(Int32 id) const override
    {
        auto it = m_realProperties.find(id);
        return it == m_realProperties.end() ? 0.0 : it->second;
    }
    // Counts the calls; BitmapChangeNotices reads the count from outside the class.
    void NotifyChanged() override { ++m_changeNotices; }
    Int32 ChangeNotices() const { return m_changeNotices; }

    Int32 GetAlphaChannelCount() const override { return Int32(m_alpha.size()); }
    HostBitmap* GetAlphaChannel(Int32 n) override
    {
        return n >= 0 && size_t(n) < m_alpha.size() ? m_alpha[size_t(n)].get() : nullptr;
    }
    // Appends a one-channel bitmap of the same size, filled with zero, which means fully
    // transparent until written. Returns null for a one-channel or empty bitmap. The new channel
    // stays owned by this bitmap. ARGB rows, scaling and saving use the first channel in the list,
    // so later ones don't replace it there.
    HostBitmap* AddAlphaChannel(bool internal, bool straight) override
    {
        if (m_channels != 3 || m_width <= 0)
            return nullptr;
        auto a = std::make_unique<Bitmap>(m_width, m_height, 1, false);
        a->m_bits = m_bits;
        a->m_internal = internal;
        a->m_straight = straight;
        m_alpha.push_back(std::move(a));
        return m_alpha.back().get();
    }

    HostColorProfile GetColorProfile() const override { return m_profile; }
    void SetColorProfile(const HostColorProfile& profile) override { m_profile = profile; }

    Int32 Save(const HostPath& path, Int32 format, const BaseContainer* settings, Int32 flags) const override;
    Int32 InitWith(const HostPath& path, Int32 frame) override;

    bool IsMultiLayer() const override { return m_multiLayer; }
    // The new layer has its parent's size, which Save relies on when it reads each layer with the
    // parent's width and height. Returns null unless this is a multi-layer bitmap and the format
    // is RGB or single float.
    HostBitmap* AddLayer(HostBitmap* after, Int32 format) override
    {
        if (!m_multiLayer || (format != PIXELFORMAT_RGB_FLOAT && format != PIXELFORMAT_FLOAT1))
            return nullptr;
        auto layer = std::make_unique<Bitmap>(m_width, m_height, format == PIXELFORMAT_FLOAT1 ? 1 : 3, false);
        return Insert(m_layers, after, std::move(layer));
    }
    // Goes into the same list as AddAlphaChannel but can choose its place, and needs a multi-layer
    // bitmap.
    HostBitmap* AddAlpha(HostBitmap* after, Int32 format) override
    {
        if (!m_multiLayer || format != PIXELFORMAT_FLOAT1)
            return nullptr;
        auto layer = std::make_unique<Bitmap>(m_width, m_height, 1, false);
        return Insert(m_alpha, after, std::move(layer));
    }
    // Destroys the layer, so the caller's pointer is dead after a true result. The search covers
    // this bitmap's own layers and alpha channels, not those inside its folders.
    bool RemoveLayer(HostBitmap* layer) override
    {
        for (auto* list : {&m_layers, &m_alpha}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const auto& l) { return l.get() == layer; });
            if (it != list->end()) {
                list->erase(it);
                // Returning at once matters: the erase has made the iterator invalid.
                return true;
            }
        }
        return false;
    }
    Int32 GetLayerCount() const override { return Int32(m_layers.size()); }
    // A folder is a layer that is multi-layer itself, so AddLayer called on it fills its own list,
    // which GetSubLayer then reads.
    HostBitmap* AddFolder(HostBitmap* after) override
    {
        if (!m_multiLayer)
            return nullptr;
        auto folder = std::make_unique<Bitmap>(m_width, m_height, 3, true);
        folder->m_folder = true;
        return Insert(m_layers, after, std::move(folder));
    }
    // The -1 tells an ordinary layer from a folder that is empty, which gives 0.
    Int32 GetSubLayerCount() const override { return m_folder ? Int32(m_layers.size()) : -1; }
    HostBitmap* GetSubLayer(Int32 n) override
    {
        return m_folder && n >= 0 && size_t(n) < m_layers.size() ? m_layers[size_t(n)].get() : nullptr;
    }
    // Second layers sit in their own list, apart from GetLayerCount and GetLayerNum, and are
    // appended without a choice of place. A folder can't hold them.
    HostBitmap* AddSecondLayer(Int32 format) override
    {
        if (!m_multiLayer || m_folder || (format != PIXELFORMAT_RGB_FLOAT && format != PIXELFORMAT_FLOAT1))
            return nullptr;
        m_secondLayers.push_back(
            std::make_unique<Bitmap>(m_width, m_height, format == PIXELFORMAT_FLOAT1 ? 1 : 3, false));
        return m_secondLayers.back().get();
    }
    Int32 GetSecondLayerCount() const override { return Int32(m_secondLayers.size()); }
    HostBitmap* GetSecondLayer(Int32 n) override
    {
        return n >= 0 && size_t(n) < m_secondLayers.size() ? m_secondLayers[size_t(n)].get() : nullptr;
    }
    // Layer numbers count from 1 because 0 stands for this bitmap itself: with two layers, 1 and 2
    // are valid and 3 gives null. Alpha numbers count from 0.
    HostBitmap* GetLayerNum(Int32 number, bool alpha) override
    {
        if (alpha)
            return GetAlphaChannel(number);
        if (number == 0)
            return this;
        return number > 0 && size_t(number) <= m_layers.size() ? m_layers[size_t(number) - 1].get() : nullptr;
    }
    bool SetParameter(Int32 id, Int64 value) override
    {
        m_parameters[id] = value;
        return true;
    }
    Int64 GetParameter(Int32 id) const override
    {
        auto it = m_parameters.find(id);
        return it == m_parameters.end() ? 0 : it->second;
    }
    void SetName(const HostString& name) override { m_name = name; }
    HostString GetName() const override { return m_name; }
    void SetChannelType(Int32 type) override { m_channelType = type; }
    Int32 GetChannelType() const override { return m_channelType; }
    void SetLayerIndex(Int32 index) override { m_layerIndex = index; }
    Int32 GetLayerIndex() const override { return m_layerIndex; }
    void SetLayerFlag(Int32 flag) override { m_layerFlag = flag; }
    Int32 GetLayerFlag() const override { return m_layerFlag; }

    bool ScaleInto(HostBitmap* destination, Int32 intensity, bool sample, bool keepProportions) const override;
    bool CopyTo(HostBitmap* destination) const override;
    // The caller owns the copy and hands it back through the library's delete entry.
    HostBitmap* Clone() const override { return Copy().release(); }
    // Both corners belong to the rectangle, so 0, 0 to 9, 9 fills 100 pixels. Parts outside the
    // bitmap are cut off, and a rectangle wholly outside or with swapped corners fills nothing,
    // since the loops then never start.
    void FillRect(Int32 x1, Int32 y1, Int32 x2, Int32 y2, Int32 r, Int32 g, Int32 b) override
    {
        const float c[3] = {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f};
        x1 = std::max(x1, 0), y1 = std::max(y1, 0);
        x2 = std::min(x2, m_width - 1), y2 = std::min(y2, m_height - 1);
        for (Int32 y = y1; y <= y2; ++y)
            for (Int32 x = x1; x <= x2; ++x)
                for (Int32 k = 0; k < m_channels; ++k)
                    Pixel(x, y)[k] = c[m_channels == 3 ? k : 0];
    }
    static Int32 Load(const HostPath& path, Int32 frame, HostBitmap** bitmap);

    // The address of a pixel's first channel, rows from the top and no padding between them. In a
    // colour bitmap 100 pixels wide, pixel 2, 1 starts at float (1 * 100 + 2) * 3 = 306. Nothing
    // is checked here: callers go through RowFits or loop within the size. Growing or reassigning
    // m_pixels invalidates the result.
    float* Pixel(Int32 x, Int32 y) { return m_pixels.data() + (size_t(y) * size_t(m_width) + size_t(x)) * size_t(m_channels); }
    const float* Pixel(Int32 x, Int32 y) const
    {
        return m_pixels.data() + (size_t(y) * size_t(m_width) + size_t(x)) * size_t(m_channels);
    }

private:
    // Copies pixels by value and alpha channels and layers by recursion, so the copy shares no
    // child with its source and either can be deleted first.
    std::unique_ptr<Bitmap> Copy() const
    {
        auto b = std::make_unique<Bitmap>();
        b->m_width = m_width, b->m_height = m_height, b->m_channels = m_channels, b->m_bits = m_bits;
        b->m_multiLayer = m_multiLayer, b->m_internal = m_internal, b->m_straight = m_straight;
        b->m_pixels = m_pixels;
        for (const auto& a : m_alpha)
            b->m_alpha.push_back(a->Copy());
        for (const auto& l : m_layers)
            b->m_layers.push_back(l->Copy());
        b->m_properties = m_properties, b->m_parameters = m_parameters;
        b->m_profile = m_profile, b->m_name = m_name;
        b->m_channelType = m_channelType, b->m_layerIndex = m_layerIndex, b->m_layerFlag = m_layerFlag;
        return b;
    }

    // Stores count source pixels of N floats (increment bytes apart) into a row of C-channel
    // pixels at dst; alphaDst, when given, takes the first float of each source pixel.
    template <int N, int C>
    static void StoreRow(float* dst, float* alphaDst, const unsigned char* bytes, Int32 count, Int32 increment,
                         bool argb)
    {
        // ARGB pixels carry their colours in floats 1 to 3, other formats from float 0.
        const int first = N == 4 && argb ? 1 : 0;
        // Colour rows of four-float pixels: each pixel copies its first three floats as a block of
        // four, the fourth landing where the next pixel then goes; the last copies three.
        if (C == 3 && N != 1 && !argb && !alphaDst && increment >= 16 && count > 0) {
            for (Int32 i = 0; i + 1 < count; ++i)
                std::memcpy(dst + size_t(i) * 3, bytes + size_t(i) * size_t(increment), 4 * sizeof(float));
            std::memcpy(dst + size_t(count - 1) * 3, bytes + size_t(count - 1) * size_t(increment), 3 * sizeof(float));
            return;
        }
        // Single floats four floats apart (the alpha of RGBA rows): a plain strided loop.
        if (C == 1 && increment == 16) {
            const auto* s = reinterpret_cast<const float*>(bytes);
            for (Int32 i = 0; i < count; ++i)
                dst[i] = s[size_t(i) * 4];
            return;
        }
        for (Int32 i = 0; i < count; ++i) {
            float v[N];
            // Copied out rather than read through a float pointer, because an arbitrary byte
            // increment need not leave the pixel aligned.
            std::memcpy(v, bytes + size_t(i) * size_t(increment), sizeof v);
            float* d = dst + size_t(i) * C;
            if (C == 1) {
                // A one-channel bitmap keeps the first float of each source pixel.
                d[0] = v[0];
            } else if (N == 1) {
                d[0] = d[1] = d[2] = v[0];
            } else {
                d[0] = v[first];
                d[1] = v[first + 1];
                d[2] = v[first + 2];
            }
            if (alphaDst)
                alphaDst[i] = v[0];
        }
    }
    // Picks the channel count at run time; a bitmap has either one channel or three, so two cases
    // cover it.
    template <int N>
    void StoreRow(float* dst, float* alphaDst, const unsigned char* bytes, Int32 count, Int32 increment,
                  bool argb) const
    {
        if (m_channels == 1)
            StoreRow<N, 1>(dst, alphaDst, bytes, count, increment, argb);
        else
            StoreRow<N, 3>(dst, alphaDst, bytes, count, increment, argb);
    }
    // Rows of bytes (format 4) or 16-bit words (format 20), three per pixel, increment bytes
    // apart; kept as their fraction of 255 or 65535.
    bool SetIntegerRow(Int32 x, Int32 y, Int32 count, const void* source, Int32 increment, Int32 format)
    {
        if (!RowFits(x, y, count) || (!source && count > 0) || increment < 0 || m_channels != 3)
            return false;
        const auto* bytes = static_cast<const unsigned char*>(source);
        for (Int32 i = 0; i < count; ++i) {
            float* d = Pixel(x + i, y);
            const unsigned char* s = bytes + size_t(i) * size_t(increment);
            for (int c = 0; c < 3; ++c) {
                if (format == PIXELFORMAT_RGB_U8) {
                    d[c] = float(s[c]) / 255.0f;
                } else {
                    uint16_t w;
                    // The word may sit at an odd address when the increment is odd, so it is
                    // copied bytewise.
                    std::memcpy(&w, s + 2 * c, 2);
                    d[c] = float(w) / 65535.0f;
                }
            }
        }
        return true;
    }
    // Writes packed pixels, three bytes or three words each. Rounding to the nearest step gives
    // back exactly the integers SetIntegerRow stored: 200 is kept as 200 / 255 and reads as 200
    // again.
    bool GetIntegerRow(Int32 x, Int32 y, Int32 count, void* destination, Int32 format) const
    {
        if (!RowFits(x, y, count) || (!destination && count > 0) || m_channels != 3)
            return false;
        auto* out = static_cast<unsigned char*>(destination);
        for (Int32 i = 0; i < count; ++i) {
            const float* src = Pixel(x + i, y);
            for (int c = 0; c < 3; ++c) {
                // Stored floats may lie outside 0 to 1, as bright render values do. Without the
                // clamp the narrowing cast would wrap, so that 2.0 would turn into 510 and then
                // 254 instead of 255.
                const float v = std::clamp(src[c], 0.0f, 1.0f);
                if (format == PIXELFORMAT_RGB_U8) {
                    out[size_t(i) * 3 + size_t(c)] = static_cast<unsigned char>(std::lround(v * 255.0f));
                } else {
                    const auto w = static_cast<uint16_t>(std::lround(v * 65535.0f));
                    std::memcpy(out + size_t(i) * 6 + size_t(c) * 2, &w, 2);
                }
            }
        }
        return true;
    }
    // Floats per pixel, with 0 for a format that isn't a float one. Callers treat the 0 as a
    // refusal, and the integer formats must have branched off before they ask.
    static Int32 FormatComponents(Int32 format)
    {
        switch (format) {
        case PIXELFORMAT_FLOAT1: return 1;
        case PIXELFORMAT_RGB_FLOAT: return 3;
        case PIXELFORMAT_ARGB_FLOAT: return 4;
        default: return 0;
        }
    }
    bool RowFits(Int32 x, Int32 y, Int32 count) const
    {
        // The sum is taken in 64 bits, since x plus count can overflow 32. An empty row may start
        // right at the width.
        return x >= 0 && y >= 0 && y < m_height && count >= 0 && Int64(x) + Int64(count) <= Int64(m_width);
    }
    // Puts the layer behind the one given, or at the end when that one is null or not in the list:
    // with A and B, inserting after A gives A, new, B. The list holds pointers, so moving its
    // entries leaves the bitmaps, and pointers to them, where they are.
    static HostBitmap* Insert(std::vector<std::unique_ptr<Bitmap>>& list, HostBitmap* after,
                              std::unique_ptr<Bitmap> layer)
    {
        auto pos = std::find_if(list.begin(), list.end(), [&](const auto& l) { return l.get() == after; });
        pos = pos == list.end() ? list.end() : pos + 1;
        return list.insert(pos, std::move(layer))->get();
    }

    Int32 m_width = 0;
    Int32 m_height = 0;
    Int32 m_channels = 3;
    Int32 m_bits = 24;
    bool m_multiLayer = false;
    bool m_internal = true;
    bool m_straight = false;
    // Holds width * height * channels floats; the size fields and this vector must change
    // together, because Pixel computes addresses from the fields alone.
    std::vector<float> m_pixels;
    std::vector<std::unique_ptr<Bitmap>> m_alpha;
    // The layers of a multi-layer bitmap or, in a folder, its sub-layers.
    std::vector<std::unique_ptr<Bitmap>> m_layers;
    std::vector<std::unique_ptr<Bitmap>> m_secondLayers;
    bool m_folder = false;
    std::map<Int32, Int64> m_properties;
    std::map<Int32, HostString> m_textProperties;
    std::map<Int32, double> m_realProperties;
    std::map<Int32, Int64> m_parameters;
    HostColorProfile m_profile = HostColorProfile::SRGB();
    HostString m_name;
    Int32 m_channelType = 0;
    Int32 m_layerIndex = 0;
    Int32 m_layerFlag = 0;
    Int32 m_changeNotices = 0;
};

// The formats Save can write. The extension also names the OpenImageIO writer to create, so it
// must be one that library knows. FindSaver returns pointers into this table, which stay valid for
// the life of the program.
const HostBitmapSaver kSavers[] = {
    {IMAGEFORMAT_EXR, "exr", "OpenEXR", true, true, 0x1 | 0x4 | 0x8},
    {IMAGEFORMAT_TIFF, "tif", "TIFF", true, true, 0x1 | 0x4 | 0x10},
    {IMAGEFORMAT_PNG, "png", "PNG", false, true, 0x2},
    {IMAGEFORMAT_TGA, "tga", "TGA", false, true, 0},
    {IMAGEFORMAT_JPEG, "jpg", "JPEG", false, false, 0x2},
};

// Guards g_saves, which saves on several threads may append to at once.
std::mutex g_saveMutex;
std::vector<BitmapSaveRecord> g_saves;

// A file the image writers write through that remembers every short write and checks the final
// flush and close, so that a full disk or a file-size limit fails the save.
class CheckedFileOutput final : public OIIO::Filesystem::IOProxy {
public:
    // Opening with "w+b" empties an existing file and also allows reading back. A failed open
    // marks the proxy closed, which Save sees through opened() before it hands the proxy to a
    // writer.
    explicit CheckedFileOutput(const std::string& file)
        : IOProxy(file, Write), m_file(std::fopen(file.c_str(), "w+b"))
    {
        if (!m_file)
            m_mode = Closed;
    }
    // Covers the paths that leave before Finish was called; a second call finds no open file and
    // does nothing more.
    ~CheckedFileOutput() override { Finish(); }
    const char* proxytype() const override { return "checkedfile"; }
    bool seek(int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!SeekTo(offset))
            return false;
        m_pos = offset;
        return true;
    }
    // The plain calls use and advance m_pos, while pwrite and pread take their own offset and
    // leave it alone.
    size_t write(const void* buf, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Transfer(const_cast<void*>(buf), size, m_pos, true, true);
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Transfer(const_cast<void*>(buf), size, offset, true, false);
    }
    // Some writers read back what they wrote (a TIFF directory being rewritten).
    size_t read(void* buf, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Transfer(buf, size, m_pos, false, true);
    }
    size_t pread(void* buf, size_t size, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Transfer(buf, size, offset, false, false);
    }
    // The furthest byte written so far. The file starts empty, so no size has to be asked of the
    // system.
    size_t size() const override { return size_t(m_end); }
    // The interface makes this const, which is why m_failed is mutable.
    void flush() const override
    {
        if (m_file && std::fflush(m_file) != 0)
            m_failed = true;
    }
    // Closes the file; true when every byte reached it.
    bool Finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_file) {
            if (std::fflush(m_file) != 0 || std::ferror(m_file))
                m_failed = true;
            if (std::fclose(m_file) != 0)
                m_failed = true;
            m_file = nullptr;
            m_mode = Closed;
        }
        return !m_failed;
    }

private:
    enum class Last { None, Read, Write };

    // A failed seek counts as a failed file, since the bytes meant for that place would be
    // missing. Last returns to None because after a seek the stream may go either way.
    bool SeekTo(int64_t offset)
    {
        if (!m_file || std::fseek(m_file, long(offset), SEEK_SET) != 0) {
            m_failed = true;
            return false;
        }
        m_filePos = offset;
        m_last = Last::None;
        return true;
    }
    // At the offset, moving the proxy's position when asked (write and read, not pwrite and
    // pread); the stream turns from reading to writing and back only through a seek.
    size_t Transfer(void* buf, size_t size, int64_t offset, bool writing, bool moves)
    {
        if (size == 0)
            return 0;
        // Seeks only when needed, which keeps sequential writes buffered. After 100 bytes written
        // from the start, m_pos and m_filePos are both 100. A pwrite of 8 bytes at 0 leaves
        // m_filePos at 8 and m_pos at 100, so the next write sees the difference and seeks back to
        // 100.
        if ((offset != m_filePos || m_last == (writing ? Last::Read : Last::Write)) && !SeekTo(offset))
            return 0;
        const size_t n = !m_file ? 0 : writing ? std::fwrite(buf, 1, size, m_file) : std::fread(buf, 1, size, m_file);
        m_last = writing ? Last::Write : Last::Read;
        m_filePos = offset + int64_t(n);
        // Only a short write is a failure. A short read is the normal end of the file and is
        // reported through the count alone.
        if (writing) {
            if (n != size)
                m_failed = true;
            m_end = std::max(m_end, m_filePos);
        }
        if (moves)
            m_pos = m_filePos;
        return n;
    }

    std::FILE* m_file = nullptr;
    mutable bool m_failed = false;
    // m_filePos is where the stream really stands, while the base class's m_pos is where the
    // writer believes it stands.
    int64_t m_end = 0, m_filePos = 0;
    Last m_last = Last::None;
    std::mutex m_mutex;
};

// OpenEXR allocates what a header attribute declares, and any format's header can declare more
// pixels than its file holds: such a file is refused, on the console, before a buffer is made.
std::unique_ptr<OIIO::ImageInput> OpenChecked(const std::string& file)
{
    std::string error;
    if (!exrcheck::PixelsFitFile(file, error, exrcheck::Windows::Data)) {
        Runtime().ConsolePrint(HostString(("kxhost: " + error).c_str()), CONSOLE_ERROR);
        return nullptr;
    }
    auto in = OIIO::ImageInput::open(file);
    // The second check needs the size from the header, so it follows the open, but it still comes
    // before the callers allocate their pixels. The byte count is that of the file's own sample
    // types, not of the floats the pixels are read as.
    if (in && !exrcheck::UnpackFitsFile(file, in->spec().width, in->spec().height,
                                        uint64_t(in->spec().image_bytes(true)), error)) {
        Runtime().ConsolePrint(HostString(("kxhost: " + error).c_str()), CONSOLE_ERROR);
        return nullptr;
    }
    return in;
}

// True when the file opens with the size and channels written and every row reads.
bool ReadsBackWhole(const std::string& file, const OIIO::ImageSpec& written)
{
    auto in = OIIO::ImageInput::open(file);
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.width != written.width || spec.height != written.height || spec.nchannels != written.nchannels)
        return false;
    std::vector<float> row(size_t(spec.width) * size_t(spec.nchannels));
    for (int y = 0; y < spec.height; ++y)
        if (!in->read_scanline(spec.y + y, 0, OIIO::TypeDesc::FLOAT, row.data()))
            return false;
    return true;
}

const HostBitmapSaver* FindSaver(Int32 format)
{
    for (const auto& s : kSavers)
        if (s.format == format)
            return &s;
    return nullptr;
}

// The sample type written for a bitmap depth. At 48 bits EXR gets half floats, PNG and TIFF 16-bit
// integers, and TGA and JPEG fall through to 8 bits. A float depth with a saver that can't hold
// floats also falls through to 8 bits. EXR never gets bytes, because the format has no such
// channel type, so 24 bits become half floats.
OIIO::TypeDesc PixelType(Int32 bits, const HostBitmapSaver& saver)
{
    if ((bits == 96 || bits == 128) && saver.supportsFloat)
        return OIIO::TypeDesc::FLOAT;
    if ((bits == 48 || bits == 64) && saver.format != IMAGEFORMAT_TGA && saver.format != IMAGEFORMAT_JPEG)
        return saver.format == IMAGEFORMAT_EXR ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT16;
    return saver.format == IMAGEFORMAT_EXR ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8;
}

// The source pixels each destination pixel of an axis reads, with their weights.
struct Tap {
    Int32 index;
    float weight;
};

// The filter is separable, so one list per axis is enough and ScaleInto multiplies the weights.
// Five pixels to two with sampling gives a scale of 2.5: the first target covers 0 to 2.5 and
// reads pixels 0, 1 and 2 with weights 0.4, 0.4 and 0.2.
std::vector<std::vector<Tap>> AxisTaps(Int32 source, Int32 destination, bool sample)
{
    std::vector<std::vector<Tap>> taps(size_t(std::max(destination, 0)));
    const double scale = double(source) / double(destination);
    for (Int32 i = 0; i < destination; ++i) {
        auto& t = taps[size_t(i)];
        // Enlarging, or scaling without sampling, takes the one source pixel under the target's
        // centre. Two pixels to four gives 0, 0, 1, 1. The minimum keeps a rounded position inside
        // the source.
        if (!sample || scale <= 1.0) {
            t.push_back({std::min(source - 1, Int32((i + 0.5) * scale)), 1.0f});
            continue;
        }
        // Box filter: every source pixel the destination pixel covers, by the part it covers.
        const double a = i * scale, b = (i + 1) * scale;
        // Dividing by the covered length makes the weights add up to 1, so an evenly coloured area
        // keeps its value.
        double sum = 0.0;
        for (Int32 j = Int32(std::floor(a)); j < Int32(std::ceil(b)) && j < source; ++j) {
            const double w = std::min(b, double(j + 1)) - std::max(a, double(j));
            if (w > 0.0) {
                t.push_back({j, float(w)});
                sum += w;
            }
        }
        for (Tap& tap : t)
            tap.weight = float(tap.weight / sum);
    }
    return taps;
}

// Fills the whole destination from this bitmap. With keepProportions the image is centred and the
// rest turns black with zero alpha. The destination may not be this bitmap, since its rows are
// overwritten while the source is still read. An empty destination counts as done, and a refused
// row stops the work with the rows before it already written.
bool Bitmap::ScaleInto(HostBitmap* destination, Int32 intensity, bool sample, bool keepProportions) const
{
    if (!destination || destination == this || m_width <= 0 || m_height <= 0)
        return false;
    const Int32 dw = destination->GetWidth(), dh = destination->GetHeight();
    if (dw <= 0 || dh <= 0)
        return true;
    // The part of the destination the image covers.
    Int32 rw = dw, rh = dh;
    // The smaller ratio makes both sides fit: 200 by 100 into 100 by 100 gives 0.5, so 100 by 50
    // with 25 empty rows above. The lower bound of 1 keeps a very thin image from vanishing, as a
    // side of 0.1 pixels would round to 0.
    if (keepProportions) {
        const double scale = std::min(double(dw) / m_width, double(dh) / m_height);
        rw = std::clamp(Int32(std::lround(m_width * scale)), 1, dw);
        rh = std::clamp(Int32(std::lround(m_height * scale)), 1, dh);
    }
    const Int32 ox = (dw - rw) / 2, oy = (dh - rh) / 2;
    const auto tx = AxisTaps(m_width, rw, sample), ty = AxisTaps(m_height, rh, sample);
    // An intensity of 256 leaves the colours as they are and 128 halves them; alpha isn't
    // affected.
    const float gain = float(intensity) / 256.0f;
    const Bitmap* alpha = m_channels == 3 && !m_alpha.empty() ? m_alpha.front().get() : nullptr;
    HostBitmap* destAlpha = destination->GetChannelCount() == 3 ? destination->GetAlphaChannel(0) : nullptr;
    std::vector<float> row(size_t(dw) * 3);
    std::vector<float> alphaRow(static_cast<size_t>(dw));
    // Each destination row is built whole, empty borders included, so old contents don't show
    // beside the image.
    for (Int32 y = 0; y < dh; ++y) {
        std::fill(row.begin(), row.end(), 0.0f);
        std::fill(alphaRow.begin(), alphaRow.end(), 0.0f);
        if (y >= oy && y < oy + rh)
            for (Int32 x = ox; x < ox + rw; ++x) {
                float c[3] = {0.0f, 0.0f, 0.0f}, a = 0.0f;
                for (const Tap& v : ty[size_t(y - oy)])
                    for (const Tap& u : tx[size_t(x - ox)]) {
                        const float w = u.weight * v.weight;
                        const float* p = Pixel(u.index, v.index);
                        for (int k = 0; k < 3; ++k)
                            c[k] += w * p[m_channels == 3 ? k : 0];
                        if (alpha)
                            a += w * alpha->Pixel(u.index, v.index)[0];
                    }
                for (int k = 0; k < 3; ++k)
                    row[size_t(x) * 3 + size_t(k)] = c[k] * gain;
                // A source without alpha is opaque where the image lies, which still sets it apart
                // from the borders at 0.
                alphaRow[size_t(x)] = alpha ? a : 1.0f;
            }
        if (!destination->SetPixelRow(0, y, dw, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0))
            return false;
        if (destAlpha)
            destAlpha->SetPixelRow(0, y, dw, alphaRow.data(), 4, PIXELFORMAT_FLOAT1, 0);
    }
    destination->NotifyChanged();
    return true;
}

// Copies colours and alpha channels through the public interface, so the destination may be any
// HostBitmap. Init comes first, because it sets the size and, in a Bitmap, drops old alpha
// channels that would otherwise stay ahead of the new ones.
bool Bitmap::CopyTo(HostBitmap* destination) const
{
    if (!destination || destination == this || m_width <= 0 || m_channels != 3 ||
        destination->Init(m_width, m_height, m_bits) != IMAGERESULT_OK)
        return false;
    for (Int32 y = 0; y < m_height; ++y)
        destination->SetPixelRow(0, y, m_width, Pixel(0, y), 12, PIXELFORMAT_RGB_FLOAT, 0);
    for (const auto& a : m_alpha) {
        HostBitmap* to = destination->AddAlphaChannel(a->m_internal, a->m_straight);
        if (!to)
            return false;
        for (Int32 y = 0; y < m_height; ++y)
            to->SetPixelRow(0, y, m_width, a->Pixel(0, y), 4, PIXELFORMAT_FLOAT1, 0);
    }
    destination->NotifyChanged();
    return true;
}

// Reads a file into a new bitmap with its named layers, and passes ownership to the caller. Until
// everything has succeeded the result stays null, and a unique_ptr frees the half-built bitmap on
// each early return.
Int32 Bitmap::Load(const HostPath& path, Int32 frame, HostBitmap** bitmap)
{
    (void)frame; // the files the host reads hold one image
    if (!bitmap)
        return IMAGERESULT_PARAMERROR;
    *bitmap = nullptr;
    const std::string file = FsPath(path);
    std::unique_ptr<OIIO::ImageInput> in = OpenChecked(file);
    // A null input has several causes, so the existence of the file decides between an unreadable
    // type and a missing file.
    if (!in)
        return Runtime().FileExists(path) ? IMAGERESULT_WRONGTYPE : IMAGERESULT_NOTEXISTING;
    // A reference into the input object, so the input must live as long as the spec is used.
    const OIIO::ImageSpec& spec = in->spec();
    // One-byte samples give 24 bits, two-byte ones 48, whether integer or half float, and wider
    // ones 96.
    const Int32 bits = spec.format.basesize() == 1 ? 24 : spec.format.basesize() == 2 ? 48 : 96;
    if (spec.nchannels <= 0)
        return IMAGERESULT_WRONGTYPE;
    // Channels "<layer>.<name>" belong to layers, in the order they first appear.
    std::vector<std::string> layerNames;
    std::map<std::string, std::vector<int>> layerChannels;
    std::vector<int> baseChannels;
    int alphaChannel = -1;
    for (int c = 0; c < spec.nchannels; ++c) {
        const std::string name = c < int(spec.channelnames.size()) ? spec.channelnames[size_t(c)] : std::string();
        // The last dot splits the name, so "a.b.R" belongs to the layer "a.b". A name without a
        // dot, or whose only dot comes first, belongs to the base image.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            if (name == "A" || (name.empty() && c == spec.alpha_channel))
                alphaChannel = c;
            else
                baseChannels.push_back(c);
            continue;
        }
        const std::string layer = name.substr(0, dot);
        // A map sorts its keys, so the order of first appearance is kept in a separate list.
        if (!layerChannels.count(layer))
            layerNames.push_back(layer);
        layerChannels[layer].push_back(c);
    }
    // A layer's colours by their names when it has R, G and B (files may store channels sorted).
    auto colourOrder = [&](std::vector<int> channels) {
        int rgb[3] = {-1, -1, -1};
        for (int c : channels) {
            const std::string n = c < int(spec.channelnames.size()) ? spec.channelnames[size_t(c)] : std::string();
            const char last = n.empty() ? 0 : n.back();
            // Accepts "R" or "diffuse.R" but not "colourR", whose last letter is just part of a
            // word.
            const bool single = n.size() == 1 || (n.size() > 1 && n[n.size() - 2] == '.');
            if (single && (last == 'R' || last == 'G' || last == 'B'))
                rgb[last == 'R' ? 0 : last == 'G' ? 1 : 2] = c;
        }
        if (rgb[0] >= 0 && rgb[1] >= 0 && rgb[2] >= 0)
            channels = {rgb[0], rgb[1], rgb[2]};
        return channels;
    };
    baseChannels = colourOrder(baseChannels);
    for (auto& [name, channels] : layerChannels)
        channels = colourOrder(channels);
    auto out = std::make_unique<Bitmap>();
    // Init's size limit has to pass before the buffer for the whole file is allocated below.
    Int32 result = out->Init(spec.width, spec.height, bits);
    if (result != IMAGERESULT_OK)
        return result;
    std::vector<float> pixels(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
        return IMAGERESULT_FILEERROR;
    // When the target has more channels than the list, the last one repeats: a grey file fills
    // red, green and blue from channel 0. An empty list, as in a file with nothing but layer
    // channels, gives black.
    auto fill = [&](Bitmap& target, const std::vector<int>& channels) {
        for (Int32 y = 0; y < spec.height; ++y)
            for (Int32 x = 0; x < spec.width; ++x) {
                const float* src = &pixels[(size_t(y) * size_t(spec.width) + size_t(x)) * size_t(spec.nchannels)];
                float* dst = target.Pixel(x, y);
                for (Int32 k = 0; k < target.m_channels; ++k)
                    dst[k] = channels.empty() ? 0.0f : src[channels[std::min(size_t(k), channels.size() - 1)]];
            }
    };
    fill(*out, baseChannels);
    if (alphaChannel >= 0)
        fill(*static_cast<Bitmap*>(out->AddAlphaChannel(true, false)), {alphaChannel});
    out->m_multiLayer = !layerNames.empty();
    for (const std::string& name : layerNames) {
        const std::vector<int>& channels = layerChannels[name];
        // Fewer than three channels make a one-channel layer, which takes the first of them.
        auto layer = std::make_unique<Bitmap>(spec.width, spec.height, channels.size() >= 3 ? 3 : 1, false);
        layer->m_bits = bits;
        layer->m_name = HostString(name.c_str());
        fill(*layer, channels);
        out->m_layers.push_back(std::move(layer));
    }
    *bitmap = out.release();
    return IMAGERESULT_OK;
}

// Loads into this object instead of a new one, without layers, and takes the colours by their
// position in the file. A failure before Init leaves the old image in place, while a failed row
// later leaves the new size with the rows read so far.
Int32 Bitmap::InitWith(const HostPath& path, Int32 frame)
{
    (void)frame; // the files the host reads hold one image
    const std::string file = FsPath(path);
    std::unique_ptr<OIIO::ImageInput> in = OpenChecked(file);
    if (!in)
        return Runtime().FileExists(path) ? IMAGERESULT_WRONGTYPE : IMAGERESULT_NOTEXISTING;
    const OIIO::ImageSpec& spec = in->spec();
    const Int32 bits = spec.format.basesize() == 1 ? 24 : spec.format.basesize() == 2 ? 48 : 96;
    const Int32 result = Init(spec.width, spec.height, bits);
    if (result != IMAGERESULT_OK || spec.nchannels <= 0)
        return result == IMAGERESULT_OK ? IMAGERESULT_WRONGTYPE : result;
    // The file's alpha, as the loader finds it: a channel "A", or the one the format marks.
    int alphaChannel = -1;
    for (int c = 0; c < spec.nchannels && alphaChannel < 0; ++c) {
        const std::string name = c < int(spec.channelnames.size()) ? spec.channelnames[size_t(c)] : std::string();
        if (name == "A" || (name.empty() && c == spec.alpha_channel))
            alphaChannel = c;
    }
    // Must follow Init, which clears the alpha list and sets the size the channel is made with.
    auto* alpha = alphaChannel >= 0 ? static_cast<Bitmap*>(AddAlphaChannel(true, false)) : nullptr;
    // Row by row: a load holds one row of the file beside the bitmap.
    std::vector<float> pixels(size_t(spec.width) * size_t(spec.nchannels));
    for (Int32 y = 0; y < spec.height; ++y) {
        if (!in->read_scanline(spec.y + y, 0, OIIO::TypeDesc::FLOAT, pixels.data()))
            return IMAGERESULT_FILEERROR;
        for (Int32 x = 0; x < spec.width; ++x) {
            const float* src = &pixels[size_t(x) * size_t(spec.nchannels)];
            float* dst = Pixel(x, y);
            for (int c = 0; c < 3; ++c)
                dst[c] = src[spec.nchannels >= 3 ? c : 0];
            if (alpha)
                alpha->Pixel(x, y)[0] = src[alphaChannel];
        }
    }
    return IMAGERESULT_OK;
}

// Gathers the planes, describes them in an ImageSpec, writes interleaved rows and then makes sure
// the file is whole before reporting success. It changes nothing in the bitmap, but each call
// leaves a record.
Int32 Bitmap::Save(const HostPath& path, Int32 format, const BaseContainer* settings, Int32 flags) const
{
    {
        std::lock_guard<std::mutex> lock(g_saveMutex);
        g_saves.push_back({path.GetString().ToUtf8(), format, flags, m_profile});
    }
    const HostBitmapSaver* saver = FindSaver(format);
    if (!saver)
        return IMAGERESULT_WRONGTYPE;
    if (m_width <= 0 || m_height <= 0)
        return IMAGERESULT_PARAMERROR;

    // The planes to write, each one or three channels.
    struct Plane {
        const Bitmap* bitmap;
        std::string prefix;
    };
    // Planes and names must grow in step: the row loop numbers channels by walking the planes, and
    // the name at that number labels them. Colours, alpha and a one-channel layer "Depth" give R,
    // G, B, A, Depth.Y.
    std::vector<Plane> planes{{this, ""}};
    std::vector<std::string> names = m_channels == 3 ? std::vector<std::string>{"R", "G", "B"}
                                                     : std::vector<std::string>{"Y"};
    const bool withAlpha = (flags & SAVEBIT_ALPHA) && saver->supportsAlpha && !m_alpha.empty() && m_channels == 3;
    if (withAlpha) {
        planes.push_back({m_alpha.front().get(), ""});
        names.push_back("A");
    }
    if ((flags & SAVEBIT_MULTILAYER) && format == IMAGEFORMAT_EXR) {
        for (const auto& l : m_layers) {
            std::string prefix = l->m_name.ToUtf8();
            if (prefix.empty())
                prefix = "Layer" + std::to_string(&l - &m_layers.front() + 1);
            planes.push_back({l.get(), prefix});
            if (l->m_channels == 3)
                for (const char* c : {"R", "G", "B"})
                    names.push_back(prefix + "." + c);
            else
                names.push_back(prefix + ".Y");
        }
    }

    OIIO::ImageSpec spec(m_width, m_height, int(names.size()), PixelType(m_bits, *saver));
    spec.channelnames = names;
    // Alpha is written only for colour bitmaps, right after R, G and B, hence channel 3.
    spec.alpha_channel = withAlpha ? 3 : -1;
    const HostString compression = settings ? settings->GetString(SAVESETTING_COMPRESSION) : HostString();
    if (format == IMAGEFORMAT_EXR)
        spec.attribute("compression", compression.IsEmpty() ? std::string("zips") : compression.ToUtf8());
    else if (format == IMAGEFORMAT_TIFF)
        spec.attribute("compression", compression.IsEmpty() ? std::string("lzw") : compression.ToUtf8());
    else if (format == IMAGEFORMAT_JPEG)
        spec.attribute("CompressionQuality", settings ? settings->GetInt32(SAVESETTING_JPEG_QUALITY, 95) : 95);
    // The colours of a bitmap are kept apart from its alpha channel: files that store straight
    // alpha take them as they are.
    if (withAlpha && format != IMAGEFORMAT_EXR)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    // A named linear space is tested ahead of plain linear, so that the name isn't lost when both
    // apply. A gamma profile without such a space gets no colour attribute.
    if (m_profile.GetKind() == HostColorProfile::Kind::SRGB)
        spec.attribute("oiio:ColorSpace", "sRGB");
    else if (m_profile.HasLinearSpace()) {
        // The render engine named its rendering space: readers convert from that, not from Rec.709.
        spec.attribute("oiio:ColorSpace", m_profile.GetSpaceName().ToUtf8());
        // OpenImageIO keeps its own colour-space hint out of EXR headers: the name goes in as
        // "colorspace", beside the standard chromaticities.
        if (format == IMAGEFORMAT_EXR) {
            spec.attribute("colorspace", m_profile.GetSpaceName().ToUtf8());
            // OpenEXR's attribute is eight floats: x and y for red, green, blue and white.
            spec.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), m_profile.GetChromaticities());
        }
    } else if (m_profile.GetKind() == HostColorProfile::Kind::Linear)
        spec.attribute("oiio:ColorSpace", "linear");

    const std::string file = FsPath(path);
    auto out = OIIO::ImageOutput::create(saver->extension);
    if (!out)
        return IMAGERESULT_FILEERROR;
    // The TIFF writer misplaces its first directory when it adds its Exif block through a proxy:
    // a TIFF is written to its path and read back whole instead.
    const bool checkByReading = format == IMAGEFORMAT_TIFF;
    std::unique_ptr<CheckedFileOutput> sink;
    if (!checkByReading) {
        sink = std::make_unique<CheckedFileOutput>(file);
        if (!sink->opened() || !out->set_ioproxy(sink.get()))
            return IMAGERESULT_FILEERROR;
    }
    if (!out->open(file, spec))
        return IMAGERESULT_FILEERROR;
    // Row by row, so that a save holds one row beside the bitmap, not a second image.
    const size_t stride = names.size();
    std::vector<float> row(size_t(m_width) * stride);
    bool ok = true;
    for (Int32 y = 0; ok && y < m_height; ++y) {
        size_t channel = 0;
        for (const Plane& p : planes) {
            const size_t pc = size_t(p.bitmap->m_channels);
            const float* src = &p.bitmap->m_pixels[size_t(y) * size_t(m_width) * pc];
            for (size_t c = 0; c < pc; ++c, ++channel)
                for (size_t x = 0; x < size_t(m_width); ++x)
                    row[x * stride + channel] = src[x * pc + c];
        }
        ok = out->write_scanline(y, 0, OIIO::TypeDesc::FLOAT, row.data());
    }
    // The close stands on the left so that it runs even after a failed row; Finish below does the
    // same.
    ok = out->close() && ok;
    // The writer holds a pointer to the sink, so it goes before the sink closes the file.
    out.reset();
    // The writers do not all pass on a failed write or flush: the file's own state decides.
    if (sink)
        ok = sink->Finish() && ok;
    else if (ok)
        ok = ReadsBackWhole(file, spec);
    return ok ? IMAGERESULT_OK : IMAGERESULT_FILEERROR;
}

// From a stored value to linear light. An sRGB value of 0.5 takes the power branch and gives about
// 0.214. Negative values never reach pow, which would return NaN for them: sRGB scales them
// linearly and gamma passes them through.
float Decode(const HostColorProfile& p, float v)
{
    switch (p.GetKind()) {
    case HostColorProfile::Kind::Linear: return v;
    case HostColorProfile::Kind::SRGB:
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    case HostColorProfile::Kind::Gamma: return v <= 0.0f ? v : std::pow(v, p.GetGamma());
    }
    return v;
}

// The inverse of Decode, from linear light to the stored value, so 0.214 gives about 0.5 in sRGB.
// A gamma of zero or less passes the value through, because its reciprocal would be infinite or
// negative.
float Encode(const HostColorProfile& p, float v)
{
    switch (p.GetKind()) {
    case HostColorProfile::Kind::Linear: return v;
    case HostColorProfile::Kind::SRGB:
        return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    case HostColorProfile::Kind::Gamma:
        return v <= 0.0f || p.GetGamma() <= 0.0f ? v : std::pow(v, 1.0f / p.GetGamma());
    }
    return v;
}

// Converts rows by decoding with one profile's curve and encoding with the other's, each channel
// by itself. It copies both profiles, so the caller's may go away, and it has no changing state.
class ColorTransform final : public HostColorTransform {
public:
    ColorTransform(const HostColorProfile& from, const HostColorProfile& to) : m_from(from), m_to(to) {}
    bool TransformRow(const float* source, float* destination, Int32 count, bool sourceHasAlpha,
                      bool destinationHasAlpha) const override
    {
        if (count < 0 || (count > 0 && (!source || !destination)))
            return false;
        const size_t si = sourceHasAlpha ? 4 : 3, di = destinationHasAlpha ? 4 : 3;
        // Equal profiles copy the values unchanged, since a round trip through both curves would
        // add rounding errors.
        const bool same = m_from.IsSame(m_to);
        for (Int32 i = 0; i < count; ++i) {
            const float* s = source + size_t(i) * si;
            float* d = destination + size_t(i) * di;
            // Alpha passes through without a curve, and a source without it counts as opaque.
            float a = sourceHasAlpha ? s[3] : 1.0f;
            for (int c = 0; c < 3; ++c)
                d[c] = same ? s[c] : Encode(m_to, Decode(m_from, s[c]));
            if (destinationHasAlpha)
                d[3] = a;
        }
        return true;
    }

private:
    HostColorProfile m_from;
    HostColorProfile m_to;
};

// The table through which bitmaps are reached from outside. Its entries are matched to the
// struct's members by position, so their order must follow HostBitmapLibrary.
HostBitmapLibrary g_bitmapLibrary{
    1,
    Int32(sizeof(HostBitmapLibrary)),
    []() -> HostBitmap* { return new Bitmap(); },
    [](Int32 width, Int32 height, Int32 format) -> HostBitmap* {
        // The constructor doesn't check its sizes, so the limit that Init applies is repeated
        // here.
        if (width <= 0 || height <= 0 || Int64(width) * Int64(height) > (Int64(1) << 28) ||
            (format != PIXELFORMAT_RGB_FLOAT && format != PIXELFORMAT_FLOAT1))
            return nullptr;
        return new Bitmap(width, height, format == PIXELFORMAT_FLOAT1 ? 1 : 3, true);
    },
    [](HostBitmap* bitmap) { delete bitmap; },
    [](const HostColorProfile& from, const HostColorProfile& to) -> HostColorTransform* {
        return new ColorTransform(from, to);
    },
    [](HostColorTransform* transform) { delete transform; },
    &FindSaver,
    &Bitmap::Load,
};

} // namespace

// The caller owns the result, which has no pixels until Init or InitWith is called.
HostBitmap* NewHostBitmap()
{
    return new Bitmap();
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on saving.
std::vector<BitmapSaveRecord> BitmapSaves()
{
    std::lock_guard<std::mutex> lock(g_saveMutex);
    return g_saves;
}

void ClearBitmapSaves()
{
    std::lock_guard<std::mutex> lock(g_saveMutex);
    g_saves.clear();
}

Int32 BitmapChangeNotices(const HostBitmap* bitmap)
{
    // The cast gives null for a null pointer or another kind of HostBitmap, and both count as 0.
    const auto* b = dynamic_cast<const Bitmap*>(bitmap);
    return b ? b->ChangeNotices() : 0;
}

// Registers the address of a table with static lifetime, so it stays valid as long as the program
// runs. The version and size given here repeat the table's own first two entries and must be
// changed together with them.
void HostRuntime::InstallBitmapLibrary()
{
    m_libraries[LIBRARY_BITMAP] = {1, &g_bitmapLibrary, Int32(sizeof(HostBitmapLibrary))};
}

} // namespace kxhost
