// The RenderView inside the host: its commands and shutdown.
#pragma once
#include <kx/host.h>

bool RegisterRenderView();
void ShutdownRenderView();
