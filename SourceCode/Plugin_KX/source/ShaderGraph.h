// The translation of a graph material ("Mlwgraph"): its node graph collected from the output node
// into records and levels, one core shader node per record built level by level, and the
// services the graph nodes' builders call back (the source node of a connection, texture and
// file-name parameters).
#pragma once
#include "GraphUtils.h"
#include "SceneMaterial.h"

#include <string>

class GraphMaterial;

// The record feeding one output slot and the output of its node to use (empty: the first).
struct ShaderGraphOutput {
    const GraphNodeRecord* record = nullptr;
    std::string outputName;
};

class ShaderGraph final : public SceneMaterial {
public:
    ShaderGraph() = default;
    ~ShaderGraph() override;

    void Reset() override;
    bool GetOutput(int32_t slot, MaterialOutput& out) const override;
    // Collects the graph under the graph material's lock; false (and Reset) when the graph has no
    // single output node fed by the graph, or has a loop.
    bool Prepare(HostMaterial* material, const std::string& itemName, const FrameInfo& frame) override;
    // What Prepare does once it has the material's graph data: the collection under its lock.
    bool PrepareGraph(GraphMaterial& data, const FrameInfo& frame);
    // One core node per record, level by level; every instance holds exactly nodeCount entries.
    bool BuildShaderGraph(MaterialBuildContext& context) override;

    // The record's collection index of the node, -1 when it was not collected.
    int32_t FindNodeIndex(HostGraphNode* node) const;

    GraphNodeMap nodeMap;
    size_t nodeCount = 0;
    ShaderGraphLevels levels; // each level by collection index
    ShaderGraphOutput outputs[MATERIAL_OUTPUT_COUNT];

private:
    bool Collect(const GraphMaterial& data, const FrameInfo& frame);
};

// "GVlwshader", "GVlwoslshader", "GVlwmultishader" and "GVlwkxshader": the nodes that become core
// shader nodes.
bool IsShaderGraphNode(const HostGraphNode* node);
// Builds the core node(s) of one graph node into its entry by the node's type; a node of another
// type leaves the entry empty.
bool BuildGraphNodeShader(HostGraphNode* node, ShaderNodeEntry& entry, LWShaderNode* baseNode,
                          const std::string& nodeName, const GraphNodeRecord& record,
                          const ShaderGraphLevels& levels, MaterialBuildContext& context);
