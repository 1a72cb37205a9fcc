// The sky object "Olwsky" and its creation command.
#pragma once
#include <kx/host.h>

bool RegisterSkyObject();
