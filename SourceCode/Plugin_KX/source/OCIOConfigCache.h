// The cache of loaded OCIO configurations.
#pragma once
#include <kx/host.h>

void FlushOCIOConfigCache();
