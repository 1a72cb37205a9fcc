// Start and end of the node-material system.
#pragma once
#include <kx/host.h>

bool NodeSystemStart();
void NodeSystemEnd();

// True for a standard material that is node-based and holds a graph of the plug-in's node space.
bool IsLorvaneNodeMaterial(const HostMaterial* material);
