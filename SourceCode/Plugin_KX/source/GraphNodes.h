// The legacy graph-node group, its node types and the host shader.
#pragma once
#include <kx/host.h>

bool RegisterGraphNodes();
void FreeGraphNodeGlobals();
