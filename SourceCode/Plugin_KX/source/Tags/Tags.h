// The object tag "Tlwobject" and the camera tag "Tlwcamera".
#pragma once
#include <kx/host.h>

bool RegisterTags();
