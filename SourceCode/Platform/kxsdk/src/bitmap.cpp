// Module side of the host's bitmap library.
#include "kx/bitmap.h"
#include "kx/host.h"

namespace kx {

namespace {

const HostBitmapLibrary* Library()
{
    HostServices* h = Host();
    return h ? static_cast<const HostBitmapLibrary*>(h->LookupLibrary(LIBRARY_BITMAP, sizeof(HostBitmapLibrary)))
             : nullptr;
}

} // namespace

HostBitmap* AllocBitmap()
{
    const HostBitmapLibrary* lib = Library();
    return lib ? lib->allocBitmap() : nullptr;
}

HostBitmap* AllocMultiLayerBitmap(Int32 width, Int32 height, Int32 format)
{
    const HostBitmapLibrary* lib = Library();
    return lib ? lib->allocMultiLayer(width, height, format) : nullptr;
}

void FreeBitmap(HostBitmap*& bitmap)
{
    if (!bitmap)
        return;
    if (const HostBitmapLibrary* lib = Library())
        lib->freeBitmap(bitmap);
    bitmap = nullptr;
}

HostColorTransform* AllocColorTransform(const HostColorProfile& from, const HostColorProfile& to)
{
    const HostBitmapLibrary* lib = Library();
    return lib ? lib->allocColorTransform(from, to) : nullptr;
}

void FreeColorTransform(HostColorTransform*& transform)
{
    if (!transform)
        return;
    if (const HostBitmapLibrary* lib = Library())
        lib->freeColorTransform(transform);
    transform = nullptr;
}

const HostBitmapSaver* FindBitmapSaver(Int32 format)
{
    const HostBitmapLibrary* lib = Library();
    return lib ? lib->findSaver(format) : nullptr;
}

} // namespace kx
