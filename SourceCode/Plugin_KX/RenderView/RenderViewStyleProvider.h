// How the application that embeds the RenderView gives it its look: icons, two colours, the
// initial folders and the UI scale. The RenderView owns an instance with these default bodies and
// falls back to it when it is given no provider, or for an icon the given one has no path for.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>

class RenderViewStyleProvider {
public:
    virtual ~RenderViewStyleProvider();
    // Colours as (red, green, blue).
    virtual LWVector3 GetTextColor() const;
    virtual LWVector3 GetSecondaryColor() const;
    // The icon's file below the icon folder ("icons/render.png"); empty for an unknown key.
    virtual LWString GetIconFile(int32_t key) const;
    // The icon's Qt resource path (":/" and the file); empty for an unknown key.
    virtual LWString GetIconPath(int32_t key) const;
    // The initial folder of remembered folder `index` (0 to 5); empty leaves the window's own.
    virtual LWString GetDefaultFolder(int32_t index) const;
    virtual float GetUiScale() const;
};
