#include "base/Icons.h"

#include "base/HostEnvironment.h"
#include "base/Utils.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void StoreRatio(HostBitmap* bitmap, double ratio)
{
    Int64 bits = 0;
    static_assert(sizeof(bits) == sizeof(ratio));
    std::memcpy(&bits, &ratio, sizeof(bits));
    bitmap->SetProperty(ICON_PIXEL_RATIO_PROPERTY, bits);
}

// Scales the whole source into the whole target: each target pixel takes the
// source pixel under its centre.
bool ScaleInto(const HostBitmap* source, HostBitmap* target)
{
    const Int32 sw = source->GetWidth(), sh = source->GetHeight();
    const Int32 tw = target->GetWidth(), th = target->GetHeight();
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0)
        return false;
    std::vector<float> row(size_t(sw) * 3);
    std::vector<float> out(size_t(tw) * 3);
    for (Int32 y = 0; y < th; ++y) {
        const Int32 sy = std::min(sh - 1, Int32((double(y) + 0.5) * double(sh) / double(th)));
        if (!source->GetPixelRow(0, sy, sw, row.data(), PIXELFORMAT_RGB_FLOAT))
            return false;
        for (Int32 x = 0; x < tw; ++x) {
            const Int32 sx = std::min(sw - 1, Int32((double(x) + 0.5) * double(sw) / double(tw)));
            std::copy_n(&row[size_t(sx) * 3], 3, &out[size_t(x) * 3]);
        }
        if (!target->SetPixelRow(0, y, tw, out.data(), 3 * Int32(sizeof(float)), PIXELFORMAT_RGB_FLOAT, 0))
            return false;
    }
    return true;
}

} // namespace

void LoadIconBitmap(HostBitmap*& slot, const char* fileName, Int32 width, Int32 height, double pixelRatio)
{
    HostBitmap* loaded = kx::AllocBitmap();
    if (!loaded)
        return;
    const HostPath path(GetResourceFolder().GetString() + HostString("/images/") + CStrToHostString(fileName));
    if (loaded->InitWith(path, -1) != IMAGERESULT_OK) {
        kx::FreeBitmap(loaded);
        return;
    }
    StoreRatio(loaded, pixelRatio);
    const bool scale = (width > 0 || height > 0) && (loaded->GetWidth() != width || loaded->GetHeight() != height);
    if (!scale) {
        ReleaseIcon(slot);
        slot = loaded;
        return;
    }
    HostBitmap* target = slot ? slot : kx::AllocBitmap();
    if (!target) {
        slot = loaded;
        return;
    }
    if (target->Init(width, height, loaded->GetBitsPerPixel()) != IMAGERESULT_OK) {
        kx::FreeBitmap(target);
        slot = loaded;
        return;
    }
    StoreRatio(target, pixelRatio);
    if (loaded->GetAlphaChannelCount() > 0)
        target->AddAlphaChannel(true, true);
    ScaleInto(loaded, target);
    kx::FreeBitmap(loaded);
    slot = target;
}

HostBitmap* LoadPluginIcon(const char* fileName, Int32 width, Int32 height, double pixelRatio)
{
    HostBitmap* icon = nullptr;
    LoadIconBitmap(icon, fileName, width, height, pixelRatio);
    return icon;
}

void ReleaseIcon(HostBitmap*& bitmap)
{
    if (bitmap)
        kx::FreeBitmap(bitmap);
    bitmap = nullptr;
}
