// The embedded Python module "kx.lorvane".
#pragma once
#include <kx/host.h>

bool RegisterPythonModule();
void ReleasePythonModule();
