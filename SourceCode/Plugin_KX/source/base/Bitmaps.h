// Copies of host bitmaps at another bit depth or into a bitmap of another size.
#pragma once
#include <kx/bitmap.h>

// A new bitmap (the caller frees it) with the source's image and colour profile at
// bitsPerPixel; null when it cannot be made.
HostBitmap* CopyBitmapWithDepth(const HostBitmap* source, Int32 bitsPerPixel);
// The source's image scaled into the destination at the destination's size (proportions kept,
// sampled), converted to its bit depth first when the depths differ.
bool CopyBitmap(const HostBitmap* source, HostBitmap* destination);
