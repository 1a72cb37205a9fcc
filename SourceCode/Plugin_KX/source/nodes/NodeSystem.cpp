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
