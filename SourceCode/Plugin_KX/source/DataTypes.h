// The plug-in's custom data types and GUIs.
#pragma once
#include <kx/host.h>

bool RegisterDataTypes();
