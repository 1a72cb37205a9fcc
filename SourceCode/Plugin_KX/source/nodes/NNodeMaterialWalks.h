// Questions about a node material answered by visiting every parameter of every renderer node
// of its graph: its change count (with the objects its light and camera ports link) and whether
// it changes with time; and its refresh, which makes every input port count as changed.
#pragma once
#include "nodes/NNodeUtils.h"

#include <kx/nodes.h>

#include <functional>

class HostMaterial;
class LWShaderGUIInfo;
class ShaderParamInfo;

// Called per parameter with the node, its template id, its core class and the parameter. False
// stops the walk without error; an error stops it and is handed on.
using NodeParameterCallback =
    std::function<zentor::Result<bool>(const GraphNode& node, const zentor::Id& templateId,
                                       const LWShaderGUIInfo* shaderClass, const ShaderParamInfo* param)>;

// Every parameter of the renderer's nodes with a known class, nodes in the set's (path) order.
zentor::Result<void> VisitNodeParameters(const GraphNodeSet& nodes, const NodeParameterCallback& callback);
// The nodes below the graph's root, groups entered, through VisitNodeParameters.
zentor::Result<void> ForEachMaterialGraphNode(const zentor::GraphModelRef& graph,
                                              const NodeParameterCallback& callback);

// Adds the change count of the object a LIGHT or CAMERAPICKER port links: a camera's dirty
// checksum and matrix hash, a light's dirty sum. Other parameters count nothing.
struct AddLinkedObjectDirtyCount {
    UInt64& counter;
    HostMaterial* material;
    zentor::Result<bool> operator()(const GraphNode& node, const zentor::Id& templateId,
                                    const LWShaderGUIInfo* shaderClass, const ShaderParamInfo* param) const;
};

// Sets the flag, and ends the walk, at a noise node that moves or an animated file.
struct TestParameterTimeDependence {
    bool& timeDependent;
    zentor::Result<bool> operator()(const GraphNode& node, const zentor::Id& templateId,
                                    const LWShaderGUIInfo* shaderClass, const ShaderParamInfo* param) const;
};

// The material's own change counts and those of the objects its graph links.
UInt64 GetNodeMaterialDirtyCount(HostMaterial* material);
bool NodeMaterialNeedsTimeUpdate(HostMaterial* material);

