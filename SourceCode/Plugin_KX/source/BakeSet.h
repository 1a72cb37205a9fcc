// The bake set object "Olwbakeset" and its bake command.
#pragma once
#include <kx/host.h>

bool RegisterBakeSet();
// Start-activity hook of the baking part.
bool InitBaking();
