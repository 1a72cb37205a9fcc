// The "Lorvane IPR" window.
#pragma once
#include <kx/host.h>

bool RegisterIprWindow();
