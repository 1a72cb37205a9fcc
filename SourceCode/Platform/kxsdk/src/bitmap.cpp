// Module side of the host's bitmap library.
#include "kx/bitmap.h"
#include "kx/host.h"

namespace kx {

namespace {

// Looks the table up on every call instead of caching it, so a null result covers both a missing
// host and a failed lookup. The struct's size goes along with the request.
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

// Takes the caller's pointer by reference and nulls it, so a repeated call on the same variable
// does nothing.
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

Int32 LoadBitmapFile(const HostPath& path, Int32 frame, HostBitmap*& bitmap)
{
    // Cleared before the first exit, so a missing loader leaves null and not the caller's old
    // pointer.
    bitmap = nullptr;
    const HostBitmapLibrary* lib = Library();
    if (!lib || !lib->loadFile)
        return IMAGERESULT_PARAMERROR;
    const Int32 result = lib->loadFile(path, frame, &bitmap);
    // A failed load may still have produced a bitmap. Freeing it here also nulls the caller's
    // pointer, so a bitmap comes back only with IMAGERESULT_OK.
    if (result != IMAGERESULT_OK && bitmap)
        FreeBitmap(bitmap);
    return result;
}

} // namespace kx
