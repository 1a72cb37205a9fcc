#include "nodes/NodeSystem.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool NodeSystemStart()
{
    // No node descriptions to build until the node space arrives.
    return true;
}

void NodeSystemEnd()
{
}

bool IsLorvaneNodeMaterial(const HostMaterial* material)
{
    // The host offers no node-based materials yet, so no material holds a graph of our space.
    (void)material;
    return false;
}
