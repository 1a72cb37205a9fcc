// The environment object "Olwenvironment".
#pragma once
#include <kx/host.h>

bool RegisterEnvironmentObject();
