// The OSL node ("lorvane4kx.node.osl"): a node template of its own that compiles the node's OSL
// source through the core each time one of its template parameters changes and gives the node a
// port for every parameter and output of the compiled shader; its Load and Edit commands.
#pragma once
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

#include <string>

constexpr const char* kOSLNodeId = "lorvane4kx.node.osl";
constexpr const char* kOSLNodeClassId = "lorvane4kx.class.osl";
constexpr const char* kOSLLoadCommandId = "lorvane4kx.node.osl.cmd.load";
constexpr const char* kOSLEditCommandId = "lorvane4kx.node.osl.cmd.edit";

// The source of a new OSL node, and of one whose source code is empty.
extern const char* const kDefaultOSLSource;

// True for exactly the OSL node's id.
bool IsOSLNodeId(const zentor::Id& id);
// True when the node's template is the OSL node.
bool IsOSLNode(const GraphNode& node);
// The compiled shader class an OSL node holds ("internal.shaderclass"); null for other nodes and
// when the port has no value.
HostString GetOSLShaderClass(const GraphNode& node);
// The core's messages of the OSL node's last compile; empty for other nodes.
HostString GetOSLCompileMessages(const GraphNode& node);
// The port id of a compiled shader's parameter or output of that name.
std::string MakeOSLNodeId(const std::string& name);

// The node's instantiation for the template arguments: the node made on a new node system of the
// context, finished into its prototype. A source that does not compile gives the node's own
// elements only, with the compiler's messages.
zentor::Result<zentor::NodePrototypeRef> BuildOSLNodeDescription(zentor::InstantiationContext* context,
                                                                 const zentor::DataDictionary& arguments);

// The commands' delegates.
zentor::Result<void> ExecuteOSLLoadCommand(const zentor::DataDictionary& arguments);
zentor::Result<void> ExecuteOSLEditCommand(const zentor::DataDictionary& arguments);

// Registers the Load and Edit commands with the host (node-system start); false after printing
// the first failure, which leaves the later command unregistered.
bool RegisterOSLNodeCommands();
