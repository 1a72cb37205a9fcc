// The Asset Manager window and its commands.
#pragma once
#include <kx/host.h>

bool RegisterAssetManager();
