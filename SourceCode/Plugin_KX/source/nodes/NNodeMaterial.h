// The translation of a node material: a standard material whose shading is a graph of the
// renderer's node space. Prepare walks the graph from its output node (or from a solo node, or,
// for material previews, from every renderer node) into records and dependency levels;
// BuildShaderGraph makes one core shader node per record, level by level. The member layout is
// the graph material's, so that records of both kinds of graph can share one map.
#pragma once
#include "GraphUtils.h"
#include "SceneMaterial.h"
#include "ShaderGraph.h"
#include "nodes/NGraphNode.h"
#include "nodes/NNodeUtils.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class LWShaderGUIInfo;
class LWShaderNode;
struct HostNodeDescriptor;

class NNodeMaterial final : public SceneMaterial {
public:
    NNodeMaterial() = default;
    ~NNodeMaterial() override;

    // The base's reset, then the levels and records. The output entries stay: Prepare clears them
    // before use, and nothing reads them after a failed Prepare.
    void Reset() override;
    bool GetOutput(int32_t slot, MaterialOutput& out) const override;
    // Rebuilds records, levels, outputs and the material id from the material's graph; false (and
    // Reset) when the graph cannot be translated.
    bool Prepare(HostMaterial* material, const std::string& itemName, const FrameInfo& frame) override;
    // One core node per record; every instance holds exactly one entry per record.
    bool BuildShaderGraph(MaterialBuildContext& context) override;

    size_t GetNodeCount() const { return nodeMap.size(); }

    GraphNodeMap nodeMap;
    ShaderGraphLevels levels; // each level by record index
    ShaderGraphOutput outputs[MATERIAL_OUTPUT_COUNT];

private:
    void SetOutput(int32_t slot, const GraphInputLink& link);

    // What Prepare learnt of the graph's nodes (template ids, renderer nodes), for the builds of
    // the records it made from the same graph.
    std::shared_ptr<NodeQueryScope::Table> m_nodeQueries;
};

// A renderer node whose result can stand as a surface: not a volume, environment, physical sky,
// displacement or displacement blender.
bool IsSurfaceOutputNode(const GraphNode& node);

// The core node and output name that a connection of the node graph reads, from the entries of
// the instance being built; node stays null when there is none.
void GetNodeSourceShaderNode(const GraphInputLink& link, MaterialBuildContext& context, LWShaderNode*& node,
                             std::string& outputName);

// The core node of a renderer node of the node space into its entry: created, or reused when its
// class and name are unchanged; every parameter linked to its source or set from its port.
bool BuildLorvaneShaderNode(ShaderNodeEntry& entry, LWShaderNode* baseNode, const std::string& nodeName,
                            const GraphNode& node, const LWShaderGUIInfo* shaderClass, SceneMaterial& material,
                            const std::map<std::string, GraphInputLink>& inputs, MaterialBuildContext& context,
                            zentor::Data* outValue);
// The same for a host value node that the descriptor translates.
bool BuildHostValueShaderNode(ShaderNodeEntry& entry, LWShaderNode* baseNode, const std::string& nodeName,
                              const GraphNode& node, const HostNodeDescriptor& descriptor, SceneMaterial& material,
                              const std::map<std::string, GraphInputLink>& inputs, MaterialBuildContext& context,
                              zentor::Data* outValue);
