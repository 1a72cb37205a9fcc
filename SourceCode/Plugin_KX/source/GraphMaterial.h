// The graph material "Mlwgraph".
#pragma once
#include <kx/host.h>

constexpr Int32 ID_GRAPH_MATERIAL = 1036224;

bool RegisterGraphMaterial();
