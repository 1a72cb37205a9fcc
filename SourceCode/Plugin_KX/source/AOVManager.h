// The AOV manager window and its commands.
#pragma once
#include <kx/host.h>

#include "AOVList.h" // EnsurePostEffectsMultiPass

bool RegisterAOVManager();
