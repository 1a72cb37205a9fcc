// The plug-in's preference page and its commands, and the plug-in preference container.
#pragma once
#include <kx/host.h>

bool RegisterPreferences();

// The plug-in's sub-container of the host preferences.
constexpr Int32 kPluginPrefContainerId = 1036747;
// Preview arbitration mode of the render-context lock.
constexpr Int32 kPrefPreviewMode = 19017;

// A copy of the plug-in preference container; false without a host.
bool GetPluginPrefContainer(BaseContainer& out);
Int32 GetPrefInt(Int32 id, Int32 fallback);
bool GetPrefBool(Int32 id, bool fallback);
bool SetPrefInt(Int32 id, Int32 value);
// Material previews also key on the dates of the texture files their graph reads.
constexpr Int32 kPrefPreviewTextureDates = 18006;
// 2 (a final render may be suspended for a preview) when not stored.
Int32 GetPreviewModePref();
// Material previews are rendered unless the preview mode is 0.
bool ArePreviewsEnabled();
