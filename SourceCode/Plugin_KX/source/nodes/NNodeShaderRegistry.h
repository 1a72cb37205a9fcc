// Node and port ids of the core's shader classes, and the process-wide table that maps them back
// to the core's class, parameter and output descriptions. Built at the node-system start, freed at
// its end; written only then and read without a lock.
#pragma once
#include <kx/nodes.h>

#include <lw/lwshaderinfo.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// How a host node (not one of ours) becomes a core shader node.
struct HostNodeParam {
    std::string portId;    // input port of the host node
    std::string coreParam; // parameter of the core class
    Int32 type = 0;        // LWShaderGUIType
};
struct HostNodeDescriptor {
    std::string templateId;
    std::string coreClass;
    std::string output;
    std::vector<HostNodeParam> params;
    Int32 flags = 0;
};

// Values are owned by the core; the registry only points to them. Insertion never replaces.
struct NodeShaderRegistry {
    std::map<std::string, const LWShaderGUIInfo*> classes;
    std::map<std::string, const ShaderParamInfo*> parameters;
    std::map<const ShaderParamInfo*, std::string> parameterIds;
    // The same ids made once, for the lookups of every node build.
    std::unordered_map<const ShaderParamInfo*, zentor::Id> parameterPortIds;
    std::map<std::string, const ShaderOutputInfo*> outputs;
    std::map<std::string, HostNodeDescriptor> hostNodes;
};

// Fills the registry from the shader catalogue and adds the host value-node descriptors.
void BuildNodeShaderRegistry(NodeShaderRegistry& registry);

// The process-wide registry: made and filled at start (an existing one is reported and replaced),
// freed at the end. Null outside that span.
bool CreateNodeShaderRegistry();
void FreeNodeShaderRegistry();
const NodeShaderRegistry* GetNodeShaderRegistry();

// "lorvane4kx.nodes.core." and the class name made fit for ids.
std::string ShaderClassNodeId(const std::string& className);

// Lookups; null or the empty id without a registry.
const LWShaderGUIInfo* FindShaderInfoByNodeId(const zentor::Id& nodeId);
// The node id the class is registered under; empty when it is not.
zentor::Id NodeIdForShaderClass(const LWShaderGUIInfo* shaderClass);
const ShaderOutputInfo* FindShaderOutputInfo(const zentor::GraphNode& node, const zentor::Id& portId);
zentor::Id ShaderParamPortId(const zentor::GraphNode& node, const ShaderParamInfo* param);
// A missing registry, node or output is reported and gives the empty id.
zentor::Id ShaderOutputPortId(const zentor::GraphNode& node, const ShaderOutputInfo* output);
// The descriptor of a host node that translates into a core node (the host's colour value node).
const HostNodeDescriptor* IsColorTypeNode(const zentor::GraphNode& node);
