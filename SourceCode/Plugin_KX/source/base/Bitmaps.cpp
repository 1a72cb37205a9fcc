#include "base/Bitmaps.h"

#include "base/Utils.h"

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
    std::vector<float> line;
    try {
        line.resize(size_t(width) * 3);
    } catch (const std::bad_alloc&) {
        kx::FreeBitmap(copy);
        return nullptr;
    }
    for (Int32 y = 0; y < height; ++y)
        if (source->GetPixelRow(0, y, width, line.data(), PIXELFORMAT_RGB_FLOAT))
            copy->SetPixelRow(0, y, width, line.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    return copy;
}

bool CopyBitmap(const HostBitmap* source, HostBitmap* destination)
{
    if (!source || !destination)
        return false;
    if (source->GetBitsPerPixel() == destination->GetBitsPerPixel()) {
        source->ScaleInto(destination, 256, true, true);
        return true;
    }
    HostBitmap* converted = CopyBitmapWithDepth(source, destination->GetBitsPerPixel());
    if (!converted)
        return false;
    converted->ScaleInto(destination, 256, true, true);
    kx::FreeBitmap(converted);
    return true;
}
