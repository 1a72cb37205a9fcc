// One unconnected parameter of a node-graph node set on its core shader node: the port's value
// read from the host graph and converted by the parameter's core type.
#pragma once
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

#include <set>
#include <string>

class HostMaterial;
class HostObject;
class LWShaderNode;
class SceneMaterial;
struct MaterialBuildContext;

// Sets the parameter at coreIndex (-1 is possible for a camera picker, which sets parameters of
// its own names instead) from the host node's port. Texture companions ("_layername",
// "_colorSpace") go into done so that the caller does not set them from their own ports. The
// ordinal only names the parameter in messages; material and outValue are not used.
// False when the type is not converted here, the port has no value or its value is of another
// kind; light and camera-picker parameters set their empty values then and answer true.
bool ConvertParameterValue(MaterialBuildContext& context, Int32 ordinal, const std::string& parameterName,
                           Int64 coreIndex, Int32 type, LWShaderNode* coreNode, SceneMaterial* material,
                           const GraphNode& hostNode, const zentor::Id& portId, std::set<Int64>& done,
                           zentor::Data* outValue);

// The object a port's link value names, looked up through the material's node-space links. Null
// for a value that is no link, a link to nothing or to an element that is no object; without a
// material (a consistency report).
HostObject* ResolveLinkedObject(HostMaterial* material, const zentor::Data& value);
