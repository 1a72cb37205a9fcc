/*
 * Goes through a node material's graph parameter by parameter to answer two questions: has the
 * material or an object it links to changed, and does it vary with time. Both entry points at the
 * end pass a function object to ForEachMaterialGraphNode, which collects the nodes and calls it
 * for the parameters of each renderer node whose class is found. The callback's result steers the
 * walk: true continues, false ends it without error, and an error ends it and is passed up. The
 * answers travel through the caller's variables that the function objects refer to, not through
 * the return value.
 */
#include "nodes/NNodeMaterialWalks.h"

#include "base/LWFile.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NParamConvert.h"
#include "nodes/NPresetWatcher.h"

#include <kx/elements.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <cstring>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NNodeMaterialWalks";
// Read directly by id, because the test concerns the node and not the parameter being visited.
constexpr const char* kAnimationSpeedPort = "lorvane4kx.nodes.core.zentornoise.animation_speed";
// Speeds below the double's epsilon do not move the noise.
constexpr double kStillSpeed = 2.220446049250313e-16;

} // namespace

Result<void> VisitNodeParameters(const GraphNodeSet& nodes, const NodeParameterCallback& callback)
{
    for (const GraphNode& node : nodes) {
        if (!IsLorvaneNode(node))
            continue;
        const Id templateId = GetNodeTemplateId(node);
        const LWShaderGUIInfo* shaderClass = FindNodeShaderInfo(node);
        // A node whose class cannot be found has no parameter list to visit; it is passed over
        // without an error.
        if (!shaderClass)
            continue;
        const int count = shaderClass->GetParamCount();
        for (int i = 0; i < count; ++i) {
            const ShaderParamInfo* param = shaderClass->GetParam(i);
            if (!param) {
                ReportAssertion(kAssertFile, __LINE__);
                continue;
            }
            Result<bool> proceed = callback(node, templateId, shaderClass, param);
            if (proceed.IsError())
                return proceed.GetError();
            // Ends the whole walk, not just this node, and still counts as success.
            if (!*proceed)
                return {};
        }
    }
    return {};
}

// A failure to get the root or collect the nodes is returned before any callback runs.
Result<void> ForEachMaterialGraphNode(const GraphModelRef& graph, const NodeParameterCallback& callback)
{
    Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError())
        return root.GetError();
    GraphNodeSet nodes;
    if (Result<void> collected = CollectGraphNodes(*root, nodes); collected.IsError())
        return collected;
    return VisitNodeParameters(nodes, callback);
}

Result<bool> AddLinkedObjectDirtyCount::operator()(const GraphNode& node, const Id& templateId,
                                                   const LWShaderGUIInfo* shaderClass,
                                                   const ShaderParamInfo* param) const
{
    (void)templateId;
    (void)shaderClass;
    // Only lights and cameras refer to scene objects whose changes the material's own counters may
    // miss.
    const int type = param->GetType();
    if (type != LW_GUITYPE_LIGHT && type != LW_GUITYPE_CAMERAPICKER)
        return true;
    const Id portId = ShaderParamPortId(node, param);
    if (portId.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return true;
    }
    const Data value = GetInputPortValue(node, portId);
    if (value.IsEmpty())
        return true;
    // A link that resolves to no object adds nothing. Otherwise the object's value is added to the
    // running total: a count of 10 and a light's sum of 4 give 14.
    if (const HostObject* object = ResolveLinkedObject(material, value))
        counter += type == LW_GUITYPE_CAMERAPICKER ? ObjectStateHash(object) : ObjectDirtySum(object, 0);
    return true;
}

Result<bool> TestParameterTimeDependence::operator()(const GraphNode& node, const Id& templateId,
                                                     const LWShaderGUIInfo* shaderClass,
                                                     const ShaderParamInfo* param) const
{
    (void)templateId;
    // Runs again for each parameter of a noise node, but a moving one ends the walk at its first.
    // A still one falls through to the file test below.
    if (std::strcmp(shaderClass->GetClassName(), "ZentorNoise") == 0) {
        const Data speed = GetInputPortValue(node, Id(kAnimationSpeedPort));
        Result<Float> value = speed.Get<Float>();
        if (value.IsError()) {
            // An unreadable speed is reported and treated as still; this parameter then skips the
            // file test.
            ReportAssertion(kAssertFile, __LINE__);
            return true;
        }
        // The sign does not matter: -0.5 moves the noise as much as 0.5 does, and 0 leaves it
        // still.
        if (std::fabs(*value) >= kStillSpeed) {
            timeDependent = true;
            return false;
        }
    }
    const int type = param->GetType();
    if (type != LW_GUITYPE_TEXTURE && type != LW_GUITYPE_FILENAME)
        return true;
    const Id portId = ShaderParamPortId(node, param);
    if (portId.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return true;
    }
    LWFile file;
    file.Reset();
    if (file.ReadFromPortBundle(node, portId, false) && file.IsAnimated()) {
        // One animated file settles the answer, so the rest of the graph need not be visited.
        timeDependent = true;
        return false;
    }
    return true;
}

UInt64 GetNodeMaterialDirtyCount(HostMaterial* material)
{
    if (!material)
        return 0;
    // The material's own counters are the base, and they are returned even when the graph is
    // missing.
    UInt64 count = UInt64(material->GetDirty(DIRTYFLAGS_ALL)) + UInt64(material->GetDirty(DIRTYFLAGS_DATA));
    const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kNodeSpaceId));
    if (!graph) {
        ReportAssertion(kAssertFile, __LINE__);
        return count;
    }
    // The functor adds straight into count, so after an error the total still holds what was added
    // up to that point.
    if (ForEachMaterialGraphNode(graph, AddLinkedObjectDirtyCount{count, material}).IsError())
        ReportAssertion(kAssertFile, __LINE__);
    return count;
}

bool NodeMaterialNeedsTimeUpdate(HostMaterial* material)
{
    if (!material || !HostMaterialHasNodeSpace(material, Id(kNodeSpaceId)))
        return false;
    const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kNodeSpaceId));
    if (!graph)
        return false;
    bool timeDependent = false;
    // An error during the walk gives false, whatever the flag holds by then.
    if (ForEachMaterialGraphNode(graph, TestParameterTimeDependence{timeDependent}).IsError())
        return false;
    return timeDependent;
}

