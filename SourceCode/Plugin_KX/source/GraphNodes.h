// The legacy graph-node group: the node types of the graph material's node graph ("GVlwshader",
// "GVlwoutput", "GVlwreference", "GVlwkxshader"), the host shader "Xlwshader", the state they share,
// the evaluation of their parameters, their descriptions and their translation into core nodes.
#pragma once
#include "Baker.h"
#include "SubstanceLinks.h"
#include "WorkerPool.h"
#include "base/CoreLock.h"
#include "base/LWFile.h"

#include <kx/graph.h>
#include <kx/host.h>
#include <lw/lwtypes.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class LWShaderGUIInfo;
class LWShaderNode;
struct MaterialBuildContext;
struct ShaderParamInfo;
struct UserDataSource;

// Registers the node class and group, the six node types, the multi-shader node and the host
// shader "Xlwshader" in that order; false at the first refusal (nothing further is registered).
bool RegisterGraphNodes();
// Frees the node class's name; the class then answers none.
void FreeGraphNodeGlobals();
// The multi-shader graph node type (MultiShader.h).
bool RegisterMultiShader();
// The node class and group of the plug-in's graph nodes, and the host's group they are listed in.
enum : Int32 {
    ID_GRAPH_NODE_CLASS = 1036225,
    ID_GRAPH_NODE_GROUP = 1036226,
    ID_HOST_NODE_GROUP = 1001112,
};
// The node class's name ("Lorvane") while the plug-in runs, null after FreeGraphNodeGlobals.
const HostString* GetGraphNodeClassName();

// Node and shader type ids.
enum : Int32 {
    ID_GV_SHADER = 1036227,      // "GVlwshader"
    ID_GV_OSLSHADER = 1040234,   // "GVlwoslshader"
    ID_GV_OUTPUT = 1036746,      // "GVlwoutput"
    ID_GV_REFERENCE = 1040192,   // "GVlwreference"
    ID_GV_BAKER = 1036762,       // "GVlwbaker"
    ID_GV_KXSHADER = 1040213,    // "GVlwkxshader"
    ID_GV_MULTISHADER = 1040190, // "GVlwmultishader"
    ID_XLWSHADER = 1040191,      // "Xlwshader"
};

// The shader-node container of "GVlwshader", "GVlwoslshader" and "Xlwshader".
enum : Int32 {
    SHADERNODE_VERSION = 1000,       // int32; SHADERNODE_CURRENT_VERSION is current
    SHADERNODE_CLASS = 1001,         // string: the core class name, empty for none
    SHADERNODE_COMPATIBILITY = 1002, // container; its 1000 (bool) asks for hair shave compatibility
    SHADERNODE_FIRST_PARAM = 10000,  // 10000 + i: the value of parameter i
    SHADERNODE_FIRST_OUTPUT = 50000, // 50000 + j: output j's port
    SHADERNODE_POPUP_FIRST = 100000, // user-data pop-up buttons: 100000 + parameter position
};
constexpr Int32 SHADERNODE_CURRENT_VERSION = 7;
constexpr Int32 SHADERNODE_COMPAT_HAIR_SHAVE = 1000;

// Custom data types the nodes read and write.
enum : Int32 {
    DTYPE_LWCOLORALPHA = 1036232,
    DTYPE_LWFILE = 1036765,
    DTYPE_LWAOVREF = 1040180,
    DTYPE_HOST_SPLINE = 1009060,
    DTYPE_HOST_GRADIENT = 1000481,
};

// The preview of a shader node: a colour, or a texture.
struct ShaderPreviewInfo {
    LWFile file;
    double color[3] = {1.0, 1.0, 1.0};
    double alpha = 1.0;
    double weight = 1.0;
    Int32 kind = 0; // 0 none, 1 colour, 2 texture
    Int32 textureParameter = -1;
    Int32 colourParameter = -1;
    Int32 weightParameter = -1;

    // The preview of the "GVlwshader" node that feeds the output node's input port (through
    // reference nodes); false when the port, its connection or such a node is missing.
    bool FromOutputPort(HostGraphNode* outputNode, Int32 portId);
};

// The state that "GVlwshader", "GVlwoslshader" and "Xlwshader" share, and the operations their
// host callbacks forward to. node is the graph node or the host shader; data its container.
// fixedClass is set for "GVlwshader" and "Xlwshader": a class change resets every value.
class ShaderNodeCommon {
public:
    HostString className; // the custom text of message 431000149
    BaseContainer enablingOverrides;   // per description id: enabled
    BaseContainer visibilityOverrides; // per description id: shown
    ShaderPreviewInfo preview;
    BaseContainer evaluatedValues; // per parameter position: the last evaluation's value
    BaseContainer parameterTypes;  // per description id: the type of the stored value

    // A new node or shader: version, no class, an empty compatibility container.
    void InitContainer(HostElement* node, BaseContainer* data, bool fixedClass);
    // The node set up for the class: its name, defaults, port flags and ports. False without a class.
    bool SetupForClass(HostElement* node, BaseContainer* data, const LWShaderGUIInfo* cls, bool keepValues,
                       bool fixedClass);
    // After the host's default description: the class's description; sets DESCFLAGS_DESC_LOADED.
    void GetDescription(HostElement* node, BaseContainer* data, ParameterDescription& description, Int32& flags,
                        bool fixedClass);
    // The enabling and visibility flags from the class's rules and the stored values.
    void RefreshParamStates(BaseContainer* data);
    // After the host's write of a parameter; previousClass was read before it.
    void SetParameter(HostElement* node, BaseContainer* data, const HostString& previousClass,
                      const DescriptionId& id, const HostVariant& value, Int32 flags, bool fixedClass);
    void ApplyPresets(HostElement* node, BaseContainer* data, const DescriptionId& id, const HostVariant& value);
    void Message(HostElement* node, BaseContainer* data, Int32 type, void* messageData);
    void CopyTo(ShaderNodeCommon& dest) const;
    // Brings a container read from a file up to SHADERNODE_CURRENT_VERSION.
    void Read(HostElement* node, BaseContainer* data, HostDataStream& stream, Int32 level);
    void FillMissingParameters(HostElement* node, const LWShaderGUIInfo* cls, BaseContainer& data);
    // The preview from the evaluated values; inputs (by parameter position, may be null) let the
    // sampler follow links upstream.
    void ComputePreview(const LWShaderGUIInfo* cls, HostDocument* doc, const BaseContainer& evaluated,
                        const std::vector<HostInValue*>* inputs);
};

// The connections of a node's ports, kept by port while the ports are rebuilt for another class.
class GraphConnectionSnapshot {
public:
    struct InputLink {
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        Int32 portId = 0; // the node's input port's main id
    };
    struct OutputLink {
        Int32 portId = 0; // the node's output port's main id
        HostGraphNode* destination = nullptr;
        HostGraphPort* destinationPort = nullptr;
    };
    std::vector<InputLink> inputs;
    std::vector<OutputLink> outputs;

    void Capture(HostGraphNode* node);
    // Wires what was captured into the node's ports of the same ids, adding a missing port where
    // the node takes it; only for a node of a master, and only connections the master allows.
    void Restore(HostGraphNode* node);
};

// ---------------------------------------------------------------- class lookups

// The class named by the container's 1001, or null ("Unknown Shader Type %s" at level 5 when the
// name matches no class).
const LWShaderGUIInfo* GetNodeContainerClassInfo(const BaseContainer* data);
class ShaderNodeData;
const LWShaderGUIInfo* GetShaderNodeClassInfo(const ShaderNodeData* nodeData);
// Container 1002 of the node's container, or of the container; null when missing.
BaseContainer* GetShaderNodeParamContainer(HostGraphNode* node);
BaseContainer* GetParamContainer(BaseContainer* data);
// A "GVlwshader" or "GVlwoslshader" node's class (parameter 1001); empty for other nodes.
HostString GetGraphNodeShaderClass(HostGraphNode* node);
// The port ids a shader node of the class can have of the kind (GVPORT_INPUT: 10000 + number of
// every supported parameter with a port; GVPORT_OUTPUT: 50000 + number of every supported output).
void ListShaderClassPortIds(const LWShaderGUIInfo* cls, Int32 kind, HostPortIdList& list);

// ---------------------------------------------------------------- translation

struct GraphInputLink;
struct GraphNodeRecord;
struct ShaderGraphLevels;
struct ShaderNodeEntry;

// Creates or reuses the entry's core node of the class, sets its parameters from the evaluated
// values and links the inputs the record's connections feed (record may be null: no links);
// baseNode (instances other than the base) gives values.
bool BuildShaderNodeFromGUIInfo(ShaderNodeEntry& entry, LWShaderNode* baseNode, const std::string& nodeName,
                                const BaseContainer& evaluated, const BaseContainer* compatibility,
                                const LWShaderGUIInfo* cls, const ShaderGraphLevels* levels,
                                const GraphNodeRecord* record, MaterialBuildContext& context,
                                ShaderNodeCommon* state);
// The core node (and its output name) that feeds a connection from a shader node.
LWShaderNode* GetShaderNodeOutput(LWShaderNode*& node, std::string& outputName, const GraphInputLink& connection,
                                  MaterialBuildContext& context);
// Writes one parameter's evaluated value into the core node; handled gains the companion indices
// it wrote. False when the value has the wrong host type or the type is not handled.
bool ApplyShaderNodeParameter(MaterialBuildContext& context, int32_t position, const char* coreName,
                              int32_t coreIndex, const ShaderParamInfo* param, LWShaderNode* node,
                              const ShaderGraphLevels* levels, const BaseContainer& evaluated,
                              std::set<int32_t>& handled, ShaderNodeCommon* state);
// Parameters older scenes stored otherwise: hair shave compatibility, the noise's global scale,
// the environment's placement, texture effects.
void ApplyLegacyShaderParameters(LWShaderNode* node, const LWShaderGUIInfo* cls, const BaseContainer& evaluated,
                                 const BaseContainer* compatibility, MaterialBuildContext& context);
// "<material>.<node>{<id hex>}": the unique name of a graph node's core node.
HostString GraphNodeCoreName(HostGraphNode* node, Int32 index);
// The graph-material element that owns the node's master, or null.
HostMaterial* GetGraphMaterialElementOfNode(HostGraphNode* node);
// The core node (and its output name) that feeds a connection, by the source node's type; false
// when there is none.
bool GetSourceShaderNode(LWShaderNode*& node, std::string& outputName, const GraphInputLink& connection,
                         MaterialBuildContext& context);
class SceneItem;
// The scene item of the kind (4: light) that the object became in the frame, or null.
SceneItem* FindSceneItemForObject(const MaterialBuildContext& context, const HostObject* object, Int32 kind);
// A texture parameter (with its layer-name and colour-space companions) or a FILENAME parameter
// from a host path, resolved through the frame's texture paths (flags not 0: the texture folders
// are searched too); false when it could not be set.
bool SetTextureParameter(LWShaderNode* node, const char* name, const HostPath& path, const HostString& layerSet,
                         const HostString& colorSpace, Int32 flags, MaterialBuildContext& context);
bool SetFileNameParameter(LWShaderNode* node, const char* name, const HostPath& path, Int32 flags,
                          MaterialBuildContext& context);
// A camera picker's parameters by name: the picked camera's matrix columns ("cameraMtxRow0" to
// "cameraMtxRow2") and projection ("projValues") with "bIsRenderCamera" false, or zeros and true
// when nothing usable is picked or the camera cannot be set up.
void SetCameraPickerParameters(LWShaderNode* node, HostObject* picked, MaterialBuildContext& context);
class LWLight;
// The core light the frame made of a light object; null for other objects or untranslated lights.
LWLight* FindTranslatedLight(const MaterialBuildContext& context, const HostObject* object);
// The name when the frame has a Custom AOV of that name, else empty.
std::string CustomAovNameOrEmpty(const MaterialBuildContext& context, const std::string& name);

// ---------------------------------------------------------------- evaluation

// One parameter from the node container (descId) or from an input port into the evaluated values.
bool EvaluateShaderParamValue(int32_t position, Int32 descId, const char* name, const BaseContainer& data,
                              const ShaderParamInfo* param, BaseContainer& evaluated, HostDocument* doc);
bool EvaluateShaderPortValue(int32_t position, const char* name, HostInValue* port, const ShaderParamInfo* param,
                             HostCalcRun* run, BaseContainer& evaluated, HostDocument* doc);
// Fills the preview's colour, weight, texture and kind from the parameter at position (weight
// from weightPosition when not -1), following a linked input into the upstream node's preview;
// nothing for a negative position.
void ComputeParameterPreview(ShaderPreviewInfo& preview, Int32 mode, Int32 position, Int32 weightPosition,
                             const LWShaderGUIInfo* cls, const std::vector<HostInValue*>* inputs,
                             const BaseContainer& evaluated, HostDocument* doc);
class XlwShaderData;
// Every parameter of an "Xlwshader" into its evaluated values.
bool ApplyNodeParameters(XlwShaderData* shaderData, HostShader* shader, HostDocument* doc, bool withPreview);
bool IsTimeDependentShaderNode(HostElement* node, const BaseContainer* data);
// The sum of the state hashes of the cameras the class's camera pickers link.
UInt64 GetCameraLinkChecksum(const BaseContainer* data, HostDocument* doc);

// ---------------------------------------------------------------- descriptions

// One parameter's element (description given) or its default value (defaults given).
bool DescribeShaderParameter(ParameterDescription* description, const LWShaderGUIInfo* cls,
                             const ShaderParamInfo* param, Int32 descId, Int32 parentId, BaseContainer* defaults,
                             const BaseContainer& visibilityOverrides, Int32* elementId, Int32* groupCounter,
                             HostElement* node, bool keepMatchingValues, BaseContainer* parameterTypes,
                             bool withSymbols);
// The whole class description: tabs, groups, separators and parameters.
void DescribeShaderNodeLayout(ParameterDescription& description, const LWShaderGUIInfo* cls,
                              const BaseContainer& visibilityOverrides, HostElement* node,
                              BaseContainer* parameterTypes, bool withSymbols);

// ---------------------------------------------------------------- user data and colour spaces

void BuildUserDataSourceTable(std::vector<UserDataSource>& rows, const char* className, Int32 position,
                              HostDocument* doc);
// Turns the older gamma switches of a texture parameter into the input colour space of its LWFile.
void ConvertGammaToInputColorSpace(BaseContainer& data, bool overrideOn, bool useSRGB, Int32 gammaId,
                                   bool forceLinear, Int32 fileId);
// The same with the switches read from the container (srgbId -1: no sRGB switch).
void ConvertLegacyGammaParams(BaseContainer& data, Int32 overrideId, Int32 srgbId, Int32 gammaId, bool forceLinear,
                              Int32 fileId);
// A real stored at an older id (1.0 when none) moves to toId; both switches are cleared and the
// first is set when the real is not 1.0. secondFlagId -1: there is no second switch.
void UpgradeScalarToFlag(BaseContainer& data, Int32 fromId, Int32 toId, Int32 flagId, Int32 secondFlagId);

// ---------------------------------------------------------------- services

void NotifyGraphNodeChanged(HostGraphNode* node, Int32 id);
bool IsGraphNodeAnimated(HostGraphNode* node);
bool IsGraphNodeTimeDependent(HostGraphNode* node);
class GraphMaterial;
// The graph material data of the material that owns the master, or null.
GraphMaterial* GetGraphMaterialOfMaster(HostNodeMaster* master);
// Writes a value of the custom data type into the output port for the run; false when refused.
bool CalculatePortData(HostGraphPort* port, const CustomDataValue& value, Int32 dataType, HostCalcRun* run);

// ---------------------------------------------------------------- graph and scene helpers

// The plug-in data of a graph node (null for none).
HostGraphNodeData* GetPluginNodeData(HostGraphNode* node);
Int32 GetGraphPortId(const HostGraphPort* port);
// The first input port with the main id; null when there is none (output ports do not count).
HostGraphPort* FindGraphPortById(HostGraphNode* node, Int32 id);
// Whether a port of that data-type record takes values of the data type: its own list first, then
// the registry's conversions of the data type.
bool PortAcceptsDataType(const HostGraphDataType& portType, Int32 dataType);
// Sets a boolean parameter of the core node by name; the core's result (0 when no such parameter).
int SetShaderNodeParamByName(LWShaderNode* node, const char* name, bool value);

class FrameInfo;
class SceneMaterial;
struct TrackedObject;
using TrackedObjectMap = std::map<std::string, TrackedObject*>;
// The first record (in key order) whose current object (its path's last entry) is the object.
TrackedObject* FindSceneItemEntryByObject(const TrackedObjectMap& map, const HostObject* object);
// The scene item the object became in the frame's item tables of the kind (4: light), or null.
SceneItem* FindSceneItemForObject(const FrameInfo& frame, const HostObject* object, Int32 kind);
struct MaterialInfo;
struct HostMaterialOrder;
// The scene material of a host material in the scene's material table, or null.
SceneMaterial* FindSceneMaterialByHostMaterial(const std::map<HostMaterial*, MaterialInfo*, HostMaterialOrder>& map,
                                               HostMaterial* material);

// ---------------------------------------------------------------- node data

// Node data that keeps the host's value and port tables of the current calculation.
class CalculatingNodeData : public HostGraphNodeData {
public:
    std::vector<HostInValue*> inputs;
    std::vector<HostGraphPort*> outputs;

    void FreeCalculation(HostGraphNode* node, HostCalculation* calc) override;

protected:
    // No input values, only the output port table.
    bool InitOutputTable(HostGraphNode* node, HostCalculation* calc);
    // A value for every input port the node has, and the output port table.
    bool InitPortTables(HostGraphNode* node, HostCalculation* calc);
};

// The node data of the node types and of "Xlwshader"; null when no memory is left.
PluginData* AllocShaderNodeData();
PluginData* AllocOSLShaderNodeData();
PluginData* AllocOutputNodeData();
PluginData* AllocReferenceNodeData();
PluginData* AllocBakerNodeData();
PluginData* AllocKXShaderNodeData();
PluginData* AllocXlwShaderData();

// "GVlwshader".
class ShaderNodeData : public CalculatingNodeData {
public:
    ShaderNodeCommon state;
    bool evaluated = false;

    bool Read(HostGraphNode* node, HostDataStream& stream, Int32 level) override;
    bool CopyTo(HostGraphNodeData& dest) const override;
    bool Message(HostGraphNode* node, Int32 type, void* data) override;
    bool GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags) override;
    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override;
    bool ListPorts(HostGraphNode* node, Int32 kind, HostPortIdList& list) override;
    bool GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& description) override;
    bool InitNode(HostGraphNode* node) override;
    bool GetTitle(HostString& title, HostGraphNode* node) override;
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override;
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override;
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override;
    Int32 FillPortMenu(HostGraphNode* node, BaseContainer& menu, BaseContainer& idMap, Int32 dataType, Int32 kind,
                       Int32 firstId) override;
};

// "GVlwoslshader": a shader node whose class the core compiles from OSL source, kept in the node
// as text (mode 0) or read from a file (mode 1). Once compiled it is a shader node of that class.
enum : Int32 {
    OSLNODE_SOURCE = 2000,    // string: the source text (mode 0)
    OSLNODE_COMPILE = 2001,   // button: compile now
    OSLNODE_MESSAGES = 2002,  // string: the last compilation's messages, answered by the node data
    OSLNODE_MODE = 2003,      // int32: 0 source text, 1 source file
    OSLNODE_FILE = 2004,      // file: the source file (mode 1)
    OSLNODE_SHOW_FILE = 2005, // button: show the source file in the file browser (mode 1)
    OSLNODE_LOAD_FILE = 2006, // button: load a file into the source text (mode 0)
};
class TexturePathResolver;
class OSLShaderNodeData : public ShaderNodeData {
public:
    ~OSLShaderNodeData() override;

    // The last compilation's mode, source text and resolved source path, guarded by compileLock.
    Int32 cachedMode = 0;
    HostString cachedSource;
    HostString cachedPath;
    // The class the core made; while not empty the node holds one reference on it.
    LWString compiledClass;
    HostString messages;
    // Held across the core's compilation: renders compile on their own threads.
    mutable CoreLock compileLock;

    // The node's source compiled into a core class, or the cached class when mode and source are
    // those of the last compilation; empty on failure, the reason in errors (untouched when the
    // cache answers).
    LWString Compile(HostGraphNode* node, HostString& errors, TexturePathResolver* resolver);

    bool Read(HostGraphNode* node, HostDataStream& stream, Int32 level) override;
    bool CopyTo(HostGraphNodeData& dest) const override;
    bool Message(HostGraphNode* node, Int32 type, void* data) override;
    bool GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags) override;
    bool GetParameter(HostGraphNode* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override;
    bool InitNode(HostGraphNode* node) override;

private:
    // Compiles with the node's document (else the active one) and writes the class into 1001.
    void Recompile(HostGraphNode* node);
};
// The class named in the OSL node's container at 1001, or null.
const LWShaderGUIInfo* GetOSLNodeClassInfo(const OSLShaderNodeData* nodeData);
// Container 1002 of the OSL node's container.
BaseContainer* GetOSLNodeParamContainer(HostGraphNode* node);

// "GVlwbaker": a host shader baked into a texture file (or a bitmap shader's own file) handed on
// as an LWFile on output 50000. The Substance shaders it owns have their asset links recorded in
// the node's own container (100001) at every calculation.
enum : Int32 {
    BAKERNODE_LINK = 1000, // the shader to bake
    BAKERNODE_WIDTH = 1001,
    BAKERNODE_HEIGHT = 1002,
    BAKERNODE_DEPTH = 1003, // 0: 8, 1: 16, 2: 32 bits per channel
    BAKERNODE_OUTPUT = 50000,
};
// The depth index of a bake depth in bits per channel; any other depth is 8 bits (0).
Int32 BakeDepthIndex(Int32 bitsPerChannel);
class BakerNodeData : public CalculatingNodeData {
public:
    BakerNodeData() : pool("LWKX Baker") {}
    ~BakerNodeData() override;
    Baker baker;
    // Made by the first bake that may use workers; not copied.
    WorkerPool pool;

    bool CopyTo(HostGraphNodeData& dest) const override;
    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override;
    bool InitNode(HostGraphNode* node) override;
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override;
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override;
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override;

    // The Substance shaders the node owns: records rewritten, links restored from them, and the
    // linked shader marked changed when its asset is in the set (true then).
    void RecordSubstanceLinks(HostGraphNode* node);
    void RestoreSubstanceLinks(HostGraphNode* node);
    bool TouchSubstanceShaders(HostGraphNode* node, const SubstanceAssetSet& changed);
};

// "Xlwshader".
class XlwShaderData : public HostShaderData {
public:
    ~XlwShaderData() override;
    ShaderNodeCommon state;
    bool evaluated = false;
    HostBitmap* previewBitmap = nullptr; // owned
    double previewColor[3] = {0.0, 0.0, 0.0};

    bool Init(HostShader* shader) override;
    bool Read(HostShader* shader, HostDataStream& stream, Int32 level) override;
    bool CopyTo(HostShaderData& dest) const override;
    bool Message(HostShader* shader, Int32 type, void* data) override;
    bool GetDescription(HostShader* shader, ParameterDescription& description, Int32& flags) override;
    bool SetParameter(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override;
    Int32 InitRender(HostShader* shader, const InitRenderStruct& irs) override;
    void FreeRender(HostShader* shader) override;
    Vector Output(HostShader* shader, const ChannelData& cd) override;
};
bool IsXlwShaderTimeDependent(XlwShaderData* shaderData, HostShader* shader);

// "GVlwoutput": ports 10000 + k feed the material's output slot k.
enum : Int32 {
    OUTPUTNODE_SETTING = 11000, // int32, 0 for new nodes
    OUTPUTNODE_FIRST_PORT = 10000,
    OUTPUTNODE_PORT_COUNT = 6,
};
class OutputNodeData : public CalculatingNodeData {
public:

    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool InitNode(HostGraphNode* node) override;
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override;
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override;
};

// "GVlwreference": the output of another graph material.
enum : Int32 {
    REFERENCENODE_LINK = 11000, // link to a graph material
    REFERENCENODE_MODE = 11001, // 0, 1 or 2: the referenced output node's port 10000 + mode
    REFERENCENODE_OUTPUT = 50000,
};
class GraphReferenceNodeData : public CalculatingNodeData {
public:

    bool Message(HostGraphNode* node, Int32 type, void* data) override;
    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool InitNode(HostGraphNode* node) override;
    bool GetTitle(HostString& title, HostGraphNode* node) override;
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override;
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override;
};

// "GVlwkxshader": a host shader in the graph.
enum : Int32 {
    KXSHADERNODE_LINK = 1000, // link to a host shader
    KXSHADERNODE_OUTPUT = 50000,
    ID_HOST_VERTEXMAP_SHADER = 1011137,
    VERTEXMAPSHADER_TAG = 1001,    // link to the tag it reads
    VERTEXMAPSHADER_INVERT = 1002, // bool
};
class KXShaderNodeData : public CalculatingNodeData {
public:

    bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool InitNode(HostGraphNode* node) override;
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override;
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override;
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override;
};
// The core nodes of a "GVlwkxshader" node in the caller's slot.
bool BuildKXShaderWrapperNode(HostGraphNode* node, ShaderNodeEntry& entry, const std::string& nodeName,
                              MaterialBuildContext& context);
bool GetKXShaderWrapperOutput(LWShaderNode*& node, std::string& outputName, int32_t nodeIndex,
                              MaterialBuildContext& context);
