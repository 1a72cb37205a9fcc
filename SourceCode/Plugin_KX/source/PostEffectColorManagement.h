// The (display, view) pairs an OCIO configuration offers, and the colour-management choice that
// older post-effects elements carry, brought into the render settings.
#pragma once
#include <kx/host.h>
#include <lw/lwtypes.h>

struct LWOCIOConfig;

struct DisplayViewEntry {
    LWString label;
    LWString view;
    LWString display;
};

struct DisplayViewList {
    int32_t defaultIndex = -1; // the default display with its default view; -1 when none
    LWArray<DisplayViewEntry> entries;
};

// With filter on, OCIO_ACTIVE_DISPLAYS and OCIO_ACTIVE_VIEWS (":"-separated names) keep only the
// displays and views they name. Empty for a null configuration.
DisplayViewList BuildDisplayViewList(const LWOCIOConfig* config, bool filter);
DisplayViewList BuildDisplayViewListFromFile(const char* path);
// The display and view (12608, 12607) of an element's older combined label (12603).
void UpgradeDisplayViewSetting(BaseContainer& settings);
// Writes the colour-management choice of source (a camera tag's container; null: the render
// settings' post-effects video post) into the render settings' renderer; counts each change.
void ApplyPostEffectColorManagement(const BaseContainer* source, Int32& counter, HostRenderSettings* renderSettings);
// Once per loaded older document: every render settings takes the choice of the view camera's tag
// or of its own post-effects video post.
void MigratePostEffectColorManagement(HostDocument* document, Int32& counter);
