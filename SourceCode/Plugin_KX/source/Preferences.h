// The plug-in's preference page and its commands.
#pragma once
#include <kx/host.h>

bool RegisterPreferences();
