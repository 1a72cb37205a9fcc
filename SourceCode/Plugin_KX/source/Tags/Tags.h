// The object tag "Tlwobject" and the camera tag "Tlwcamera".
#pragma once
#include <kx/host.h>

constexpr Int32 ID_CAMERA_TAG = 1036760;

bool RegisterTags();
