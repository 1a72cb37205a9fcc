// The render video post "VPlwrenderer".
#pragma once
#include <kx/host.h>

constexpr Int32 ID_RENDERER_VIDEOPOST = 1036219;

bool RegisterRendererVideoPost();
