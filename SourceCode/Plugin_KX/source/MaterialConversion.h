// Commands that convert older materials of a document into newer ones: standard materials into
// graph materials, graph materials into node materials; keep the source next to the result or
// replace it everywhere it is used.
#pragma once
#include <kx/host.h>
#include <kx/plugins.h>

#include "nodes/NGraphNode.h"

#include <functional>
#include <map>
#include <vector>

class ShaderGraphEditor;
class ColorConverter;
class LWShaderGUIInfo;
class ShaderParamInfo;

enum : Int32 {
    ID_CONVERT_SELECTED_STANDARD_COMMAND = 1040183,
    ID_CONVERT_ALL_STANDARD_COMMAND = 1040221,
    ID_CONVERT_SUBSTANCE_COMMAND = 1040222,
    ID_CONVERT_SELECTED_GRAPH_COMMAND = 1040225,
    ID_CONVERT_ALL_GRAPH_COMMAND = 1040226,
};
// Sub-entries of the material commands.
constexpr Int32 CONVERSION_KEEP = 1000;
constexpr Int32 CONVERSION_REPLACE = 1001;

// The converted material, inserted in front of the source, or null (the converter said why).
using MaterialConverter = HostMaterial* (*)(HostMaterial* material, bool recordUndo, bool replace);

struct MaterialConversionCommand : CommandData {
    MaterialConversionCommand(MaterialConverter converter, Int32 sourceType, Int32 keepLabel, Int32 replaceLabel)
        : converter(converter), sourceType(sourceType), keepLabel(keepLabel), replaceLabel(replaceLabel)
    {
    }
    bool Execute(HostDocument* doc) override { return ExecuteSubID(doc, CONVERSION_KEEP); }
    bool GetSubContainer(HostDocument* doc, BaseContainer& submenu) override;

    MaterialConverter converter;
    Int32 sourceType;
    Int32 keepLabel;
    Int32 replaceLabel;
};

class ConvertSelectedMaterialsCommand final : public MaterialConversionCommand {
public:
    using MaterialConversionCommand::MaterialConversionCommand;
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override;
    Int32 GetState(HostDocument* doc) override;
};

class ConvertAllMaterialsCommand final : public MaterialConversionCommand {
public:
    using MaterialConversionCommand::MaterialConversionCommand;
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override;
    Int32 GetState(HostDocument* doc) override;
};

// The five commands in their order; false at the first refusal.
bool RegisterMaterialConversionCommands();

// Converts one material of the source type; in replace mode every reference to it is re-linked and
// it is removed. A material other objects must keep reaching is converted in keep mode.
void ConvertMaterialInDocument(MaterialConverter converter, Int32 sourceType, HostMaterial* material,
                               HostDocument* document, bool replace);

// A standard material as a graph material built on the default material preset; null when the
// material is no standard material or the graph cannot be built (nothing is left behind then).
HostMaterial* StandardMaterialToGraph(HostMaterial* material, bool recordUndo, bool replace);
// The node standing for the shader linked at the material's parameter, with its output; both stay
// as they are when the parameter links nothing usable. False when a node could not be made.
bool ConvertChannelTexture(HostGraphNode*& node, Int32& output, const HostString& nodeName, Int32 linkId,
                           bool colour, HostMaterial* material, ShaderGraphEditor& editor);
// A node of the class reading the linked shader as an image: its bitmap file, else a bake of it.
// colourSpacePort < 0: none to set. Null also when the link gives no image; failed tells a node
// that could not be made.
HostGraphNode* ConvertTextureLink(HostElement* element, Int32 linkId, const HostString& nodeName, const char* className,
                                  Int32 texturePort, Int32 colourSpacePort, ShaderGraphEditor& editor,
                                  bool* failed = nullptr);

// ---------------------------------------------------------------- Substance assets

// Per output of an asset: how many channels of each kind it has, and which kinds may be wired.
constexpr Int32 kSubstanceKindSlots = 31;
struct SubstanceOutputState {
    Int32 counts[kSubstanceKindSlots] = {};
    bool connect[kSubstanceKindSlots] = {};
    // The reflection kinds 11-14 are wired only with a kind-11 channel and no kind-27 channel.
    bool reflectionGate = false;
};

struct SubstanceChannelRow;
using SubstanceConnector = void (*)(const SubstanceChannelRow& row, const HostString& nodeName,
                                    const SubstanceOutputState& state, ShaderGraphEditor& editor,
                                    HostGraphNode* material, HostGraphNode* node, Int32 outputPort, Int32 x, Int32 y);
struct SubstanceChannelRow {
    Int32 kind;
    Int32 input;           // index of the Material input; -1 none
    const char* inputName; // its parameter name; null where the input is known by index only
    Int32 colour;          // 1 colour data, 0 non-colour data
    const char* className;
    SubstanceConnector connector;
};
// The row of a channel kind (0 to 28), or null.
const SubstanceChannelRow* FindSubstanceChannelRow(Int32 kind);

void ConnectSubstanceTexture(const SubstanceChannelRow& row, const HostString& nodeName,
                             const SubstanceOutputState& state, ShaderGraphEditor& editor, HostGraphNode* material,
                             HostGraphNode* node, Int32 outputPort, Int32 x, Int32 y);
void ConnectSubstanceDisplacement(const SubstanceChannelRow& row, const HostString& nodeName,
                                  const SubstanceOutputState& state, ShaderGraphEditor& editor,
                                  HostGraphNode* material, HostGraphNode* node, Int32 outputPort, Int32 x, Int32 y);
void ConnectSubstanceEnvironment(const SubstanceChannelRow& row, const HostString& nodeName,
                                 const SubstanceOutputState& state, ShaderGraphEditor& editor,
                                 HostGraphNode* material, HostGraphNode* node, Int32 outputPort, Int32 x, Int32 y);

// A graph material named after the asset holding every channel of it; false when none was made.
bool SubstanceAssetToGraph(HostElement* asset, HostDocument* document);
// Adds the asset's channels below root, rows 40 units apart from (x, y); every node made is
// handed to the view when one is given. Channels that cannot be made are left out.
using GraphViewReceiver = std::function<void(HostGraphNode*)>;
bool BuildSubstanceGraph(HostElement* asset, HostGraphNode* root, bool recordUndo, Int32 x, Int32 y,
                         const GraphViewReceiver* view = nullptr);

// ---------------------------------------------------------------- graph materials into node materials

// The node id of the node space's output node.
const char* OutputNodeId();

// What one conversion learns of the legacy graph: its nodes in a fixed order with the node each
// became, the nodes that feed nothing, and whether any node stops the conversion.
struct GraphConversionState {
    struct Entry {
        HostGraphNode* legacy = nullptr;
        GraphNode node;
    };
    std::vector<HostGraphNode*> endNodes;
    bool unsupportedNodeSeen = false;
    bool animatedNodeSeen = false;
    std::vector<Entry> nodes;
    std::map<const HostGraphNode*, size_t> index; // into nodes
};
// Shader, OSL, output, group and constant nodes; a graph holding any other node (remarks aside)
// is not converted.
bool IsConvertibleGraphNode(const HostGraphNode* node);
// Visits the node and what lies below it, and its following siblings with withSiblings.
void CollectLegacyGraphNodes(HostGraphNode* node, GraphConversionState& state, bool withSiblings);
// A standard material with a graph of the node space built from the graph material's nodes, in
// front of the source; null (nothing left behind) when the graph cannot be converted.
HostMaterial* GraphMaterialToNodeMaterial(HostMaterial* material, bool recordUndo, bool replace);
// Writes the legacy node's value of the parameter into the new node's port.
zentor::Result<void> ConvertGraphNodeParameter(const BaseContainer& data, const GraphNode& node,
                                               const LWShaderGUIInfo* cls, const ShaderParamInfo* param,
                                               const ColorConverter& colours, HostDocument* document,
                                               HostMaterial* material, const zentor::GraphModelRef& graph);
