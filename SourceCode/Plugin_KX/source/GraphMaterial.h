// The graph material "Mlwgraph": the plug-in data that owns a material's node graph, its
// evaluation state and lock, the evaluation of the graph, the references between graph materials
// and the accessors the rest of the plug-in reaches a material's graph through.
#pragma once
#include "SubstanceLinks.h"
#include "base/CoreLock.h"

#include <kx/graph.h>
#include <kx/host.h>
#include <kx/plugins.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

constexpr Int32 ID_GRAPH_MATERIAL = 1036224;
// The plug-in's document message around its own preview renders (data: RenderNotification).
constexpr Int32 MSG_PREVIEW_RENDER_NOTIFICATION = 1040217;

// The graph material's container entries.
enum : Int32 {
    GRAPHMATERIAL_PREVIEW = 1000,          // the material-preview value (data type 1011153)
    GRAPHMATERIAL_ANIMATED_PREVIEW = 1002, // bool
    GRAPHMATERIAL_PREVIEW_SIZE = 500,      // preview size code
    GRAPHMATERIAL_MASTER_LINK = 22002,     // the node master's reference
    GRAPHMATERIAL_FLAGS = 23001,           // container; its 0 is the conversion mark
    GRAPHMATERIAL_FIRST_NODE_GROUP = 21000,
    GRAPHMATERIAL_FIRST_NODE_LINK = 20000,
    // Nodes from the 1000th on: their group and link ids past every id of the scheme above, whose
    // links of those nodes would meet the first nodes' groups (and the groups the entries from
    // 22000 on).
    GRAPHMATERIAL_NODE_ID_COUNT = 1000,
    GRAPHMATERIAL_FIRST_OVERFLOW_NODE_LINK = 2000000,
    GRAPHMATERIAL_FIRST_OVERFLOW_NODE_GROUP = 3000000,
    GRAPHMATERIAL_EDIT_BUTTON = 22000,      // opens the shader-graph editor
    GRAPHMATERIAL_PREVIEW_PIXELS = 1001,    // level 0: the preview size in pixels
    GRAPHMATERIAL_NODE_GROUP_PARENT = 806,
};

class GraphMaterial : public MaterialData {
public:
    GraphMaterial();
    ~GraphMaterial() override;

    // Host material callbacks (the host's material-data table).
    bool Init(HostMaterial* material) override;
    void Free(HostMaterial* material) override;
    bool Read(HostMaterial* material, HostDataStream& stream, Int32 level) override;
    bool Write(const HostMaterial* material, HostDataStream& stream) const override;
    bool CopyTo(MaterialData& dest, const HostMaterial* material, HostMaterial* destMaterial) const override;
    bool Message(HostMaterial* material, Int32 type, void* data) override;
    bool GetDescription(HostMaterial* material, ParameterDescription& description, Int32& flags) override;
    bool GetParameter(const HostMaterial* material, const DescriptionId& id, HostVariant& value,
                      Int32& flags) override;
    bool SetParameter(HostMaterial* material, const DescriptionId& id, const HostVariant& value,
                      Int32& flags) override;
    Int32 GetRenderInfo(HostMaterial* material) override;
    // The host's own renderer shows a fixed look; reads no shared state (render threads).
    void ShadeInHostRenderer(HostMaterial* material, HostIllumination& sample) override;
    // The viewport texture: the preview of what feeds the output node's port 10005, else 10000.
    bool DrawEditorTexture(HostMaterial* material, HostDocument* doc, HostBitmap* bitmap, Int32 a, Int32 b) override;

    // Graph evaluation: true when the material is up to date; changed when it was evaluated.
    static bool ExecuteGraph(HostElement* material, bool& changed);
    // Asks the next evaluation to refresh baker and multi-shader nodes and repair texture paths.
    static void MarkDirty(HostElement* material);
    static bool ResetCalculation(HostElement* material);
    static void FreeCalculation(HostElement* material);
    static void UpdateMaterial(HostElement* material, bool withReferrers);
    static void UpdatePreview(HostElement* material, bool withReferrers);
    // Whether a reference from this material to other makes no cycle (never to itself).
    bool CanReference(HostMaterial* other) const;
    static UInt32 TextureFilesHash(HostElement* material);
    // The node clipboard: a copy of the selected nodes, replacing the previous one.
    void CopySelection();
    void ReleaseClipboard();

    HostMaterial* GetMaterial() const { return m_material; }

    Int32 changeCounter = 0;
    bool nodeIdsWarned = false; // the description said once that node ids left the scheme
    HostNodeMaster* nodeMaster = nullptr; // owned
    HostNodeClipboard* clipboard = nullptr; // owned through the master; null when empty
    HostCalculation* calculation = nullptr; // owned through the master
    bool valid = false;
    bool linkedContentAnimated = false;
    bool shaderTimeDependent = false;
    UInt64 storedDirtyCount = 0;
    HostTime storedTime;
    HostString nameOverride;
    bool rescanTextures = false;
    bool previewTimeUpdates = true;
    bool forcePreview = false;
    bool storedBakeFlag = false;
    HostString executionId;
    // The change sums of the document's Substance assets at the last execution.
    std::map<const HostElement*, UInt32> objectSignatures;
    bool refreshSpecialNodes = false;
    UInt64 nodeSignature = 0;
    UInt64 linkSignature = 0;
    CoreLock lock;

protected:
    HostMaterial* m_material = nullptr; // the owner, set by Init
};

bool RegisterGraphMaterial();
// Evaluates the document's graph materials in reference order and reports reference cycles.
void CheckMaterialReferenceCycles(HostDocument* doc, HostThreadHandle* thread);
// Brings graph materials of older documents up to date; answers the number of changes.
Int32 MigrateDocumentGraphMaterials(HostDocument* doc);
// After document events: GraphMaterial::MarkDirty.
void GraphMaterialMarkDirty(HostElement* material);

// The graph material data of an element (null for anything else).
GraphMaterial* GetGraphMaterialData(HostElement* material);
// The description ids of the index-th top-level node's group and link, and the node index a link
// id names (-1 for another id).
Int32 NodeGroupId(Int32 index);
Int32 NodeLinkId(Int32 index);
Int32 NodeIndexOfLinkId(Int32 id);
// The graph material whose material owns the master, or null.
GraphMaterial* GetGraphMaterialOfMaster(HostNodeMaster* master);
HostNodeMaster* GetGraphMaterialNodeMaster(HostElement* material);
GraphMaterial* GetGraphMaterialOfNode(HostGraphNode* node);
void SetGraphMaterialNameOverride(HostElement* material, const HostString& name);
HostString GetGraphMaterialNameOverride(HostElement* material);
void SetGraphMaterialFlag(HostElement* material, bool on);
bool GetGraphMaterialFlag(HostElement* material);
// Whether the material's translation must be updated when the time changes.
bool MaterialNeedsTimeUpdate(HostMaterial* material);

// Material references, ordered by document order (never by address).
using MaterialReferenceSet = std::vector<HostMaterial*>;
// The graph materials the "GVlwreference" nodes of the master's tree link (each once).
void CollectGraphReferences(HostNodeMaster* master, MaterialReferenceSet& references);
// The materials that reach the material through references; false (empty) in a cycle through it.
bool CollectReferringMaterials(HostMaterial* material, MaterialReferenceSet& referring);
// What the material references, directly and further down.
void CollectMaterialReferences(HostMaterial* material, MaterialReferenceSet& result, MaterialReferenceSet& visited);

constexpr Int32 ID_GRAPH_OUTPUT_NODE = 1036746; // "GVlwoutput"
constexpr Int32 ID_GRAPH_SHADER_NODE = 1036227; // "GVlwshader"
// The output node's input ports: 10000 + slot (0 surface .. 4 light).
constexpr Int32 GRAPH_OUTPUT_FIRST_PORT = 10000;
constexpr Int32 GRAPH_OUTPUT_PORT_LIGHT = 10004;
// A "GVlwshader" node's shader class name (string), and its ports: 10000 + parameter index.
constexpr Int32 GRAPH_SHADER_CLASS_NAME = 1001;
constexpr Int32 GRAPH_SHADER_FIRST_PORT = 10000;
// A shader node's first output (50000 + output index).
constexpr Int32 GRAPH_SHADER_FIRST_OUTPUT = 50000;
constexpr Int32 ID_OPEN_SHADER_GRAPH_EDITOR = 1036229;

// The shader node that feeds the output node's light port of a graph material (with its class
// name when className is given), or null.
HostGraphNode* GetGraphMaterialOutputShaderNode(const HostMaterial* material, HostString* className);
// The output shader node of the graph material on the object's first texture tag that holds a
// graph material (with its class name when className is given), or null. The material comes back
// whenever there is such a tag, also when its light port is not fed by a shader node.
HostGraphNode* GetTextureTagShaderNode(const HostObject* object, const HostDocument* document, HostString* className,
                                       HostMaterial** material);
bool GetTextureTagOutputShaderNode(const HostObject* object, const HostDocument* document, HostString* className,
                                   HostMaterial** material);
bool HasTextureTagShaderNode(const HostObject* object, const HostDocument* document);
// A new material of the preset (materials 1000-1012, lights 2000-2004, utilities 3000-3003),
// made with CreateMaterialInDocument's arguments; named "LW " + the preset's menu name without a
// name. Null for another id and when the build fails (nothing is left behind then).
HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, bool select,
                                      HostMaterial* pred, bool undoGroup, bool uniqueName);
// The same inserted first, without selection, undo group or unique name.
HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, Int32 flags);
// The menu name of the preset ("Car Paint" for 1001); empty for an id outside the table.
HostString ShaderGraphPresetMenuName(Int32 presetId);
// The host's request for the renderer's default material: preset 1000, selected, in an undo group,
// with a unique name.
HostMaterial* CreateDefaultRendererMaterial(HostDocument* document);
// The port id of a core parameter of a shader class, or -1 when the class has no such parameter.
Int32 GetShaderNodePortId(const HostString& className, const char* parameterName);

// The graph's baker and multi-shader nodes from node (its children depth first, then with
// withSiblings its following siblings): their Substance shaders linked again from their records,
// or marked changed when their asset is in the set (true when a shader was marked).
void RefreshSpecialGraphNodes(HostGraphNode* node, bool withSiblings);
bool NotifySpecialNodesOfChangedObjects(HostGraphNode* node, const SubstanceAssetSet& changed, bool withSiblings);
