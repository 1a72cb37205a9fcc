// The light object "Olwlight" and its creation commands.
#pragma once
#include <kx/host.h>

bool RegisterLightObject();
