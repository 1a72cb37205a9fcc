// Start and end of the node-material system.
#pragma once
#include <kx/host.h>

bool NodeSystemStart();
void NodeSystemEnd();
