/*
 * Supplies the default look of the RenderView from fixed values and one icon table. GetIconFile
 * searches the table by key, and GetIconPath builds on its result to form a Qt resource path. The
 * methods keep no state, and a subclass may override them one at a time.
 */
#include "RenderView/RenderViewStyleProvider.h"

#include <cstddef>
#include <iterator>
#include <string>

namespace {

struct IconEntry {
    int32_t key;
    const char* file;
};

// Searched in this order; the render-mode icons 14 to 16 sit after the bucket icon 20.
constexpr IconEntry kIcons[] = {
    {0, "icons/snapshot_panel.png"},
    {1, "icons/snapshot.png"},
    {2, "icons/snapshot.png"},
    {3, "icons/settings.png"},
    {4, "icons/channel_rgb.png"},
    {5, "icons/channel_red.png"},
    {6, "icons/channel_green.png"},
    {7, "icons/channel_blue.png"},
    {8, "icons/channel_alpha.png"},
    {9, "icons/region.png"},
    {10, "icons/freeze.png"},
    {11, "icons/freeze_auto.png"},
    {12, "icons/freeze_geometry.png"},
    {13, "icons/lock.png"},
    {17, "icons/render.png"},
    {18, "icons/start.png"},
    {19, "icons/refresh.png"},
    {20, "icons/bucket.png"},
    {14, "icons/rendermode_none.png"},
    {15, "icons/rendermode_matover.png"},
    {16, "icons/rendermode_samples.png"},
    {21, "icons/menu_indicator.png"},
    {22, "icons/menu_indicator_disabled.png"},
    {23, "icons/denoise_off.png"},
    {24, "icons/denoise_on.png"},
    {25, "icons/denoise_half.png"},
    {26, "icons/colorpicker.png"},
    {27, "icons/menu.png"},
    {28, "icons/file_copy.png"},
    {29, "icons/interactiveCamera.png"},
    {30, "icons/focus.png"},
    {31, "icons/isolate_selected.png"},
    {32, "icons/isolate_lock.png"},
    {33, "icons/selectObject.png"},
    {34, "icons/selectMaterial.png"},
    {35, "icons/error.png"},
    {36, "icons/warning.png"},
    {37, "icons/rt.png"},
};
// The keys 0 to 37 each appear once. The assertion checks the number of rows only, so a repeated
// key would pass and its second row would never be reached.
static_assert(std::size(kIcons) == 38);

} // namespace

RenderViewStyleProvider::~RenderViewStyleProvider() = default;

LWVector3 RenderViewStyleProvider::GetTextColor() const
{
    return LWVector3{0.95f, 0.95f, 0.95f};
}

LWVector3 RenderViewStyleProvider::GetSecondaryColor() const
{
    return LWVector3{0.925f, 0.937f, 0.945f};
}

LWString RenderViewStyleProvider::GetIconFile(int32_t key) const
{
    // Matches on the key, not the position: key 14 sits at index 18. Key 38 or -1 finds nothing.
    for (const IconEntry& e : kIcons)
        if (e.key == key)
            return LWString(e.file);
    return LWString();
}

LWString RenderViewStyleProvider::GetIconPath(int32_t key) const
{
    // This call is virtual, so a subclass that overrides only GetIconFile changes the resource
    // paths as well.
    const LWString file = GetIconFile(key);
    // Without this test an unknown key would give ":/", which no longer looks empty to the caller.
    // Key 17 gives ":/icons/render.png".
    if (file.empty())
        return file;
    return LWString(":/" + file.str());
}

LWString RenderViewStyleProvider::GetDefaultFolder(int32_t) const
{
    return LWString();
}

float RenderViewStyleProvider::GetUiScale() const
{
    return 1.0f;
}
