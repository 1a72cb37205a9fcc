// The host's own message to a network server's handler, beside the messages of the nodes.
#pragma once
#include "kx/values.h"

// A node's connection ended (no payload): what the node held goes back to the others.
constexpr Int32 NETMSG_NODE_LEFT = -2;
