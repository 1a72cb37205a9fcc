// The multi-shader graph node "GVlwmultishader": up to 500 shader inputs and a default, one of
// which each shading point takes by an integer index. Its calculation in the host graph sorts the
// inputs into colours, connections, texture files, plug-in shaders and baked host shaders; the
// graph material's translation turns them into an index computation and a chain of core
// "LWShaderSwitch" nodes of ten inputs each.
#pragma once
#include "Baker.h"
#include "GraphNodes.h"
#include "SubstanceLinks.h"
#include "WorkerPool.h"

#include <kx/host.h>

#include <string>
#include <vector>

class TexturePathResolver;
struct GraphNodeRecord;
struct MaterialBuildContext;
struct ShaderGraphLevels;
struct ShaderNodeEntry;
class LWShaderNode;

// Parameters of the node's container.
enum : Int32 {
    MULTISHADER_COUNT = 1000,
    MULTISHADER_INDEX_SOURCE = 1001,
    MULTISHADER_INDEX = 1002, // also the "Index" input port
    MULTISHADER_INDEX_MODE = 1003,
    MULTISHADER_BAKE_WIDTH = 1004,
    MULTISHADER_BAKE_HEIGHT = 1005,
    MULTISHADER_BAKE_DEPTH = 1006, // 0 = 8, 1 = 16, 2 = 32 bits per channel
    MULTISHADER_PORT = 10000,      // + i: input port "Shader i+1"
    MULTISHADER_LINK = 11000,      // + i: input i's shader
    MULTISHADER_ENABLED = 12000,   // + i
    MULTISHADER_DEFAULT_PORT = 30000,
    MULTISHADER_DEFAULT_LINK = 30001,
    MULTISHADER_OUT_COLOR = 50000,
    MULTISHADER_OUT_COUNT = 50001,
    MULTISHADER_ADD_INPUT = 80004,
    MULTISHADER_CLEAR = 80005,
    MULTISHADER_ADD_TEXTURE = 80006,
    MULTISHADER_ADD_FOLDER = 80007,
    MULTISHADER_INPUT_GROUP = 80003,
    MULTISHADER_BUTTONS = 88000,   // + 3i + b: move up, move down, remove
};
constexpr Int32 kMultiShaderMaxInputs = 500;
constexpr Int32 MSG_MULTISHADER_REFRESH = 19;

// One input of the node as its last calculation found it.
struct MultiShaderBakeEntry {
    enum Kind : int32_t { None = 0, Color = 1, Connection = 2, Texture = 3, PluginShader = 4 };
    int32_t kind = None;
    int32_t linkId = -1; // kind 4: the node parameter that links the Xlwshader
    Baker bakeState;
    HostPath texturePath;
    HostString textureLayer;
    double color[3] = {0.0, 0.0, 0.0};
    std::string sourcePortName; // kind 2

    void Assign(const MultiShaderBakeEntry& other);
    void Free();
};

std::string MultiShaderPortName(Int32 i);
inline Int32 MultiShaderButtonId(Int32 i, Int32 b) { return MULTISHADER_BUTTONS + 3 * i + b; }

class MultiShader : public CalculatingNodeData {
public:
    MultiShader() : pool("LWKX Baker") {}
    ~MultiShader() override;

    bool InitNode(HostGraphNode* node) override;
    bool CopyTo(HostGraphNodeData& dest) const override;
    bool Message(HostGraphNode* node, Int32 type, void* data) override;
    bool GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags) override;
    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override;
    bool ListPorts(HostGraphNode* node, Int32 kind, HostPortIdList& list) override;
    bool GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& description) override;
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override;
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override;
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override;

    // Fills one entry from the node's parameters: enable, link and port ids of the input.
    void EvaluateInput(MultiShaderBakeEntry& entry, HostGraphNode* node, bool isDefault, Int32 enableId, Int32 linkId,
                       Int32 portId, TexturePathResolver& resolver);

    // The core network of the entries: the index source and mode nodes and the switch chain,
    // whose first switch nodeEntry holds.
    bool BuildShaderNetwork(HostGraphNode* node, ShaderNodeEntry& nodeEntry, LWShaderNode* baseNode,
                            const std::string& nodeName, const ShaderGraphLevels& levels, const GraphNodeRecord& record,
                            MaterialBuildContext& context);
    // One input's node linked into the switch's input; outNode/outOutput name what feeds it.
    bool BuildSubShader(LWShaderNode*& outNode, std::string& outOutput, const MultiShaderBakeEntry& entry,
                        Int32 number, bool isDefault, LWShaderNode* switchNode, const char* switchInput,
                        const std::string& nodeName, const BaseContainer& container, const ShaderGraphLevels& levels,
                        const GraphNodeRecord& record, MaterialBuildContext& context);
    // The node of the instance being built at the record's index, with output "outColor".
    static LWShaderNode* GetOutput(HostGraphNode* node, int32_t nodeIndex, std::string& outputName,
                                   MaterialBuildContext& context);

    // The Substance shaders of the node's shader tree: their asset links recorded in the node's
    // container (every calculation), restored from it after the graph was copied, and marked
    // changed when their asset is in the set.
    void StoreSubstanceAssetLinks(HostGraphNode* node);
    void RelinkSubstanceShaders(HostGraphNode* node);
    bool MarkChangedSubstanceShaders(HostGraphNode* node, const SubstanceAssetSet& changed);

    // Editing.
    bool AddShaderInput(HostGraphNode* node, const HostPath& file, bool withUndo);
    bool AddShaderInputsFromFiles(HostGraphNode* node, const std::vector<HostPath>& paths);
    bool MoveOrRemoveInput(HostGraphNode* node, Int32 action, Int32 input);
    void RemoveUnusedChildShaders(HostGraphNode* node, Int32 count);

    double indexValue = 0.0;
    MultiShaderBakeEntry defaultEntry;
    std::vector<MultiShaderBakeEntry> entries;
    HostString attributePrefix;
    WorkerPool pool;
};

bool RegisterMultiShader();
PluginData* AllocMultiShader();

// Time dependence of a multi-shader node's shader tree, for the graph's time tests.
bool IsShaderTreeAnimated(const HostElement* element);
bool HasTimeDependentXlwShader(const HostElement* element);
