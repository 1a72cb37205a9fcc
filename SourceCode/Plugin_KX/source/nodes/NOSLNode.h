// The OSL node's side of the node-system start.
#pragma once

// Registers the OSL node's commands ("lorvane4kx.node.osl.cmd.load", ".cmd.edit"). The OSL node
// is not built yet, so there is nothing to register and the start goes on.
bool RegisterOSLNodeCommands();
