// The graph material "Mlwgraph".
#pragma once
#include <kx/host.h>

bool RegisterGraphMaterial();
