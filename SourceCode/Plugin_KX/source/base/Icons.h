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

// A built-in icon of the host: the host's bitmap, the icon's rectangle in it and its drawing
// flags (bit 0: 0x200, bit 1: the two lowest bits of the drawing mode).
struct IconData {
    HostBitmap* bitmap = nullptr;
    Int32 x = 0, y = 0, width = 0, height = 0;
    Int32 flags = 0;
};
// False (data cleared) for an icon the host does not have.
bool GetIconData(Int32 id, IconData& data);
// A copy of the host icon's rectangle, released with ReleaseIcon; null when there is none.
HostBitmap* GetIconBitmap(Int32 id);

class HostDialog;
// A bitmap button of the host icon in the dialog: with a second icon a toggle showing it while
// pressed, else a push button with the tooltip. The button keeps its own copies.
void AddIconButton(HostDialog& dialog, Int32 id, Int32 icon, const HostString& tooltip);
void AddIconToggle(HostDialog& dialog, Int32 id, Int32 offIcon, Int32 onIcon);
