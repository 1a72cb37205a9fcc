// Commands that convert materials into node materials.
#pragma once
#include <kx/host.h>

bool RegisterMaterialConversionCommands();
