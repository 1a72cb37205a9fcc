// The plug-in's icons, loaded from the "images" folder beside the module for registrations and
// dialogs.
#pragma once
#include <kx/bitmap.h>
#include <kx/host.h>

// The icon file at width x height (a size <= 0 in both keeps the file's size), with the pixel
// ratio stored in property 100; null when the file is missing or cannot be read.
HostBitmap* LoadPluginIcon(const char* fileName, Int32 width, Int32 height, double pixelRatio);
// Loads into slot (which keeps what it holds when the load fails); a slot holding a bitmap of
// another size is reused as the scaled target.
void LoadIconBitmap(HostBitmap*& slot, const char* fileName, Int32 width, Int32 height, double pixelRatio);
void ReleaseIcon(HostBitmap*& bitmap);

// The bitmap property that keeps an icon's pixel ratio (a double's bits).
constexpr Int32 ICON_PIXEL_RATIO_PROPERTY = 100;
