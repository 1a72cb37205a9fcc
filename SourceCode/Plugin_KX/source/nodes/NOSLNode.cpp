#include "nodes/NOSLNode.h"

bool RegisterOSLNodeCommands()
{
    // Without the OSL node its commands would have no node to act on.
    return true;
}
