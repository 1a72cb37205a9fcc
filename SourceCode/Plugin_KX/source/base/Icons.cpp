/*
 * Loads icon bitmaps from image files in the resource folder and copies the host's built-in icons
 * into bitmaps of their own for dialog buttons. A file icon goes through LoadIconBitmap, which
 * works on a pointer the caller keeps and scales the image when another size is asked for. A host
 * icon is first located as a rectangle in a host bitmap, then copied pixel row by pixel row. The
 * bitmaps handed out belong to the caller, who gives them back with ReleaseIcon, as the button
 * helpers do with theirs.
 */
#include "base/Icons.h"

#include "base/HostEnvironment.h"
#include "base/Utils.h"

#include <kx/customgui.h>

#include <cstring>
#include <vector>

namespace {

// The property takes an integer, so the double's bits are copied unchanged, not converted: 2.0 is
// stored as 0x4000000000000000. A reader has to copy the bits back the same way.
void StoreRatio(HostBitmap* bitmap, double ratio)
{
    Int64 bits = 0;
    static_assert(sizeof(bits) == sizeof(ratio));
    std::memcpy(&bits, &ratio, sizeof(bits));
    bitmap->SetProperty(ICON_PIXEL_RATIO_PROPERTY, bits);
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
    // A 64 x 64 file asked for at 32 x 32 is scaled; asked for at 0 x 0 or 64 x 64, the loaded
    // bitmap itself goes into the slot.
    const bool scale = (width > 0 || height > 0) && (loaded->GetWidth() != width || loaded->GetHeight() != height);
    if (!scale) {
        ReleaseIcon(slot);
        slot = loaded;
        return;
    }
    // Reusing the slot's bitmap keeps its address, so other holders of that pointer see the new
    // image.
    HostBitmap* target = slot ? slot : kx::AllocBitmap();
    if (!target) {
        slot = loaded;
        return;
    }
    if (target->Init(width, height, loaded->GetBitsPerPixel()) != IMAGERESULT_OK) {
        // The target may be the slot's old bitmap, so the slot must take the unscaled image here
        // or it would point at freed memory.
        kx::FreeBitmap(target);
        slot = loaded;
        return;
    }
    StoreRatio(target, pixelRatio);
    // The channel is added before scaling so that the alpha has somewhere to go.
    if (loaded->GetAlphaChannelCount() > 0)
        target->AddAlphaChannel(true, true);
    // The host's scaling of the whole image, which takes the alpha channel along.
    loaded->ScaleInto(target, 256, false, false);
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

bool GetIconData(Int32 id, IconData& data)
{
    data = IconData();
    HostServices* host = kx::Host();
    HostIconData icon;
    // An empty rectangle counts as a missing icon, so callers can size buffers from width and
    // height without another check.
    if (!host || !host->GetIconData(id, icon) || !icon.bitmap || icon.width <= 0 || icon.height <= 0)
        return false;
    data.bitmap = icon.bitmap;
    data.x = icon.x, data.y = icon.y, data.width = icon.width, data.height = icon.height;
    data.flags = icon.flags;
    return true;
}

HostBitmap* GetIconBitmap(Int32 id)
{
    IconData icon;
    if (!GetIconData(id, icon))
        return nullptr;
    HostBitmap* copy = kx::AllocBitmap();
    if (!copy)
        return nullptr;
    if (copy->Init(icon.width, icon.height, 24) != IMAGERESULT_OK) {
        kx::FreeBitmap(copy);
        return nullptr;
    }
    // One row buffer of three floats per pixel serves the whole copy; 16 pixels need 48 floats.
    // The 12 passed to SetPixelRow is the bytes of one such pixel.
    std::vector<float> row(size_t(icon.width) * 3);
    for (Int32 y = 0; y < icon.height; ++y)
        if (icon.bitmap->GetPixelRow(icon.x, icon.y + y, icon.width, row.data(), PIXELFORMAT_RGB_FLOAT))
            copy->SetPixelRow(0, y, icon.width, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    return copy;
}

void AddIconButton(HostDialog& dialog, Int32 id, Int32 icon, const HostString& tooltip)
{
    BaseContainer settings;
    settings.SetBool(KxFourCC("butt"), true);
    settings.SetString(KxFourCC("ttip"), tooltip);
    if (auto* button = dynamic_cast<BitmapButtonGui*>(
            dialog.AddCustomGui(id, CUSTOMGUI_BITMAPBUTTON, HostString(), 0, 0, 0, settings))) {
        HostBitmap* image = GetIconBitmap(icon);
        button->SetImage(image, false);
        ReleaseIcon(image);
    }
}

void AddIconToggle(HostDialog& dialog, Int32 id, Int32 offIcon, Int32 onIcon)
{
    BaseContainer settings;
    settings.SetBool(KxFourCC("butt"), true);
    settings.SetBool(BITMAPBUTTON_TOGGLE, true);
    if (auto* toggle = dynamic_cast<BitmapButtonGui*>(
            dialog.AddCustomGui(id, CUSTOMGUI_BITMAPBUTTON, HostString(), 0, 0, 0, settings))) {
        HostBitmap* off = GetIconBitmap(offIcon);
        HostBitmap* on = GetIconBitmap(onIcon);
        toggle->SetImage(off, false);
        toggle->SetImage(on, true);
        ReleaseIcon(off);
        ReleaseIcon(on);
    }
}
