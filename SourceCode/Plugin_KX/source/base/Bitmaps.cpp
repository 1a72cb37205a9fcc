/*
 * Moves pixels between host bitmaps, files and plain float arrays, mostly one row at a time
 * through float buffers so that the bit depth of either side does not matter. Scaling goes through
 * a temporary copy when depths differ, and button icons get a second, tinted bitmap built from
 * their alpha channel. Saving turns a depth class and the saver's capability bits into save flags,
 * and swaps the bitmap's colour profile for the duration of the write. Temporary bitmaps and
 * transforms are released by the function that made them.
 */
#include "base/Bitmaps.h"

#include "base/Icons.h"
#include "base/Utils.h"

#include <kx/color.h>
#include <kx/colorprofile.h>
#include <kx/customgui.h>
#include <kx/host.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

HostBitmap* CopyBitmapWithDepth(const HostBitmap* source, Int32 bitsPerPixel)
{
    if (!source)
        return nullptr;
    HostBitmap* copy = kx::AllocBitmap();
    if (!copy)
        return nullptr;
    const Int32 width = source->GetWidth(), height = source->GetHeight();
    if (copy->Init(width, height, bitsPerPixel) != IMAGERESULT_OK) {
        kx::FreeBitmap(copy);
        return nullptr;
    }
    copy->SetColorProfile(source->GetColorProfile());
    // One row of three floats per pixel, which is why the write below steps 12 bytes per pixel.
    // Only colour passes through it, so an alpha channel of the source is not carried over.
    std::vector<float> line;
    try {
        line.resize(size_t(width) * 3);
    } catch (const std::bad_alloc&) {
        kx::FreeBitmap(copy);
        return nullptr;
    }
    // A row that cannot be read is skipped and the copy is still returned.
    for (Int32 y = 0; y < height; ++y)
        if (source->GetPixelRow(0, y, width, line.data(), PIXELFORMAT_RGB_FLOAT))
            copy->SetPixelRow(0, y, width, line.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    return copy;
}

bool CopyBitmap(const HostBitmap* source, HostBitmap* destination, bool keepProportions)
{
    if (!source || !destination)
        return false;
    if (source->GetBitsPerPixel() == destination->GetBitsPerPixel()) {
        source->ScaleInto(destination, 256, true, keepProportions);
        return true;
    }
    HostBitmap* converted = CopyBitmapWithDepth(source, destination->GetBitsPerPixel());
    if (!converted)
        return false;
    converted->ScaleInto(destination, 256, true, keepProportions);
    kx::FreeBitmap(converted);
    return true;
}

namespace {

constexpr Int32 kNoSaver = -7;
constexpr Int32 kNoFolder = -4;
constexpr Int32 kModeRGBFloat = PIXELFORMAT_RGB_FLOAT, kModeGreyFloat = PIXELFORMAT_FLOAT1;

} // namespace

HostString ImageFormatExtension(Int32 format)
{
    switch (format) {
    case 1100: return HostString("tif");
    case 1101: return HostString("tga");
    case 1102: return HostString("bmp");
    case 1103: return HostString("iff");
    case 1104: return HostString("jpg");
    case 1105: return HostString("pict");
    case 1106: return HostString("psd");
    case 1122: return HostString("avi");
    case 1001379: return HostString("hdr");
    case 1016606: return HostString("exr");
    case 1023671: return HostString("png");
    default: return HostString();
    }
}

Int32 SaveImageFile(HostBitmap* bitmap, const HostPath& path, Int32 format, Int32 depthClass, Int32 baseFlags,
                    bool alpha, bool straightAlpha, const HostVariant& profile, bool profileFlag,
                    const BaseContainer& settings)
{
    (void)profileFlag; // the host's profiles carry no flag of their own
    const HostBitmapSaver* saver = kx::FindBitmapSaver(format);
    if (!saver || !bitmap)
        return kNoSaver;
    const Int32 info = saver->info;
    // Bits are only added to the caller's flags here; the one bit that may be taken away again is
    // 0x2, further down.
    Int32 flags = baseFlags | 0x200;
    // Each class tries its preferred info bit first and falls back to the next. With class 2, info
    // 0x5 gives 0x100, info 0x6 gives 0x8 and info 0x2 adds nothing; with class 1, info 0x5 gives
    // 0x8 because 0x1 is not looked at.
    switch (depthClass) {
    case 2:
        if (info & 0x1)
            flags |= 0x100;
        else if (info & 0x4)
            flags |= 0x8;
        else if (!(info & 0x2))
            flags |= 0x100;
        break;
    case 1:
        if (info & 0x4)
            flags |= 0x8;
        else if (!(info & 0x2))
            flags |= 0x100;
        break;
    case 0:
        if (!(info & 0x2))
            flags |= 0x100;
        break;
    default: break;
    }
    if (alpha && !straightAlpha)
        flags |= 0x401;
    // This has to come before the profile decision: a 0x2 dropped here no longer keeps the profile
    // from being attached.
    if ((flags & 0x2) && !(info & 0x38))
        flags &= ~0x2;
    // The profile goes with the file only while it is written.
    const HostColorProfile previous = bitmap->GetColorProfile();
    const bool withProfile = !(flags & 0x100) && !(flags & 0x2);
    if (withProfile) {
        const auto* data = static_cast<const ColorProfileData*>(profile.GetCustomData(CUSTOMDATATYPE_COLORPROFILE));
        bitmap->SetColorProfile(data ? data->profile : HostColorProfile::SRGB());
    }
    Int32 result = kNoFolder;
    HostServices* host = kx::Host();
    const HostPath folder = path.GetDirectory();
    // An empty folder means a bare file name, so nothing is looked up or created. Without a host
    // the result stays at -4 too.
    if (host && (folder.IsEmpty() || host->DirectoryExists(folder) || host->CreateDirectory(folder)))
        result = bitmap->Save(path, format, &settings, flags);
    // Put back whether or not the save succeeded, so the caller's bitmap keeps its own profile.
    if (withProfile)
        bitmap->SetColorProfile(previous);
    return result;
}

bool MakeTintedIconBitmap(HostBitmap*& out, const HostBitmap* icon, const float (&tint)[3])
{
    // Cleared first and set only at the very end, so the caller gets either a finished bitmap or
    // null.
    out = nullptr;
    if (!icon)
        return false;
    HostBitmap* made = kx::AllocBitmap();
    if (!made)
        return false;
    auto* source = const_cast<HostBitmap*>(icon);
    HostBitmap* sourceAlpha = source->GetAlphaChannelCount() > 0 ? source->GetAlphaChannel(0) : nullptr;
    LWKX_ASSERT(sourceAlpha != nullptr);
    const Int32 width = icon->GetWidth(), height = icon->GetHeight();
    // An icon without an alpha channel is refused, since the silhouette is drawn from alpha alone.
    if (!sourceAlpha || made->Init(width, height, icon->GetBitsPerPixel()) != IMAGERESULT_OK) {
        kx::FreeBitmap(made);
        return false;
    }
    // The pixel ratio is a double's bits; an icon without one counts as 1.0.
    Int64 ratio = icon->GetProperty(ICON_PIXEL_RATIO_PROPERTY);
    if (ratio == 0) {
        const double one = 1.0;
        // The bits are copied because assigning the integer 1 would read back as a double close to
        // zero; 1.0 is 0x3FF0000000000000.
        std::memcpy(&ratio, &one, sizeof(ratio));
    }
    made->SetProperty(ICON_PIXEL_RATIO_PROPERTY, ratio);
    HostBitmap* alphaOut = made->AddAlphaChannel(true, true);
    LWKX_ASSERT(alphaOut != nullptr);
    if (!alphaOut) {
        kx::FreeBitmap(made);
        return false;
    }
    std::vector<float> colours(size_t(width) * 3);
    std::vector<float> alphas(static_cast<size_t>(width));
    for (Int32 y = 0; y < height; ++y) {
        source->GetPixelRow(0, y, width, colours.data(), kModeRGBFloat);
        sourceAlpha->GetPixelRow(0, y, width, alphas.data(), kModeGreyFloat);
        for (Int32 x = 0; x < width; ++x) {
            float* c = &colours[size_t(x) * 3];
            const float a = alphas[size_t(x)];
            // Covered pixels lose their own colour and take the tint multiplied by alpha: alpha
            // 0.5 with tint (1, 0.5, 0) gives (0.5, 0.25, 0). Pixels with alpha 0 keep the icon's
            // colour and are only clamped.
            if (a > 0.0f)
                for (int k = 0; k < 3; ++k)
                    c[k] = a * tint[k];
            for (int k = 0; k < 3; ++k)
                c[k] = std::clamp(c[k], 0.0f, 1.0f);
        }
        made->SetPixelRow(0, y, width, colours.data(), 12, kModeRGBFloat, 0);
        // Alpha is written back unchanged, one 4-byte float per pixel.
        alphaOut->SetPixelRow(0, y, width, alphas.data(), 4, kModeGreyFloat, 0);
    }
    out = made;
    return true;
}

void BitmapButtonSetIcon(BitmapButtonGui* button, const char* iconName, double pixelRatio, const float (&tint)[3])
{
    HostBitmap* icon = nullptr;
    LoadIconBitmap(icon, iconName, -1, -1, pixelRatio);
    if (!icon)
        return;
    HostBitmap* tinted = nullptr;
    if (MakeTintedIconBitmap(tinted, icon, tint) && button) {
        button->SetImage(icon, false);
        button->SetImage(tinted, true);
    }
    kx::FreeBitmap(tinted);
    kx::FreeBitmap(icon);
}

bool IsSameColorProfile(const HostColorProfile& a, const HostColorProfile& b)
{
    return a.IsSame(b);
}

void ReadBitmapRowsLinear(const HostBitmap* bitmap, float* pixels, Int64 width, Int64 height, bool flip, bool convert)
{
    // The upper bounds protect the narrowing to Int32 in the row reads below. On a refused call
    // the caller's array is left untouched.
    if (!bitmap || !pixels || width <= 0 || height <= 0 || width > Int64(INT32_MAX) || height > Int64(INT32_MAX))
        return;
    const HostColorProfile profile = bitmap->GetColorProfile();
    const HostColorProfile linear = StandardLinearProfile();
    HostColorTransform* transform =
        convert && !IsSameColorProfile(profile, linear) ? kx::AllocColorTransform(profile, linear) : nullptr;
    for (Int64 y = 0; y < height; ++y) {
        // With height 4 and flip set, bitmap row 0 goes to array row 3 and row 3 to row 0. The
        // product is formed in size_t so that large images do not overflow 32 bits.
        float* row = pixels + size_t(flip ? height - 1 - y : y) * size_t(width) * 4;
        // Three floats are read per pixel at a step of four; the loop after it fills the fourth.
        bitmap->GetPixelRowConverted(0, Int32(y), Int32(width), row, PIXELFORMAT_RGB_FLOAT, 4 * sizeof(float), transform);
        for (Int64 x = 0; x < width; ++x)
            row[size_t(x) * 4 + 3] = 1.0f;
    }
    kx::FreeColorTransform(transform);
}

HostColorProfile StandardLinearProfile()
{
    // The host's pointer may be null, in which case the built-in profile is returned, so callers
    // get a usable value either way.
    const HostColorProfile* p = kx::GetLinearColorProfile();
    return p ? *p : HostColorProfile::Linear();
}

HostColorProfile StandardSRGBProfile()
{
    const HostColorProfile* p = kx::GetSRGBColorProfile();
    return p ? *p : HostColorProfile::SRGB();
}
