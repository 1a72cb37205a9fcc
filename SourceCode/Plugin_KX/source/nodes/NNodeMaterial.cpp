/*
 * Turns a host node graph into shader nodes in two stages. Prepare chooses the start nodes, walks
 * the graph into nodeMap, orders the records into levels and fills the outputs and the material
 * id. BuildShaderGraph then goes through the levels and fills one instance entry per record,
 * addressed by the record's index. GetNodeSourceShaderNode resolves a connection against those
 * same entries, so a source has to be built before the node that reads it. The second stage
 * depends on the record indices and the query table left by the first, and a Reset in between
 * drops both.
 */
#include "nodes/NNodeMaterial.h"

#include "GraphNodes.h"
#include "SceneCommon.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Utils.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NOSLNode.h"
#include "nodes/NPresetWatcher.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <optional>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NNodeMaterial";
constexpr const char* kOutputNodeId = "lorvane4kx.node.output";
constexpr const char* kMaterialIdPort = "lorvane4kx.node.output.materialid";

// The output slot an input of the output node feeds; inputs not named here feed the surface.
int32_t OutputSlotOfPort(const std::string& portId)
{
    // Ids are compared whole, not by prefix. "lorvane4kx.node.output.volume" gives
    // MATERIAL_OUTPUT_VOLUME, while an id missing from the table falls through to the surface.
    static const std::pair<const char*, int32_t> kSlots[] = {
        {"lorvane4kx.node.output.displacement", MATERIAL_OUTPUT_DISPLACEMENT},
        {"lorvane4kx.node.output.environment", MATERIAL_OUTPUT_ENVIRONMENT},
        {"lorvane4kx.node.output.volume", MATERIAL_OUTPUT_VOLUME},
        {"lorvane4kx.node.output.light", MATERIAL_OUTPUT_LIGHT},
    };
    for (const auto& [id, slot] : kSlots)
        if (portId == id)
            return slot;
    return MATERIAL_OUTPUT_SURFACE;
}

// A class's name for one of its outputs after the catalogue's renames.
std::string CurrentOutputName(const LWShaderGUIInfo* shaderClass, const char* name)
{
    // Without a class the name passes through unchanged; it must not be null then, because the
    // string is built straight from it.
    return shaderClass ? ShaderInfo::TranslateName(shaderClass, name) : std::string(name);
}

// The value as a 64-bit integer; false for a value of another kind.
bool ReadInteger(const Data& value, Int64& out)
{
    // A float is cut towards zero, so 7.8 gives 7, and an infinity or NaN becomes 0 because
    // converting it to an integer is undefined. When the result is false, out keeps its old value.
    if (const Int64* v = value.GetPtr<Int64>())
        out = *v;
    else if (const Int32* v32 = value.GetPtr<Int32>())
        out = *v32;
    else if (const Float* f = value.GetPtr<Float>())
        out = std::isfinite(*f) ? Int64(*f) : 0;
    else if (const bool* b = value.GetPtr<bool>())
        out = *b ? 1 : 0;
    else
        return false;
    return true;
}

// Setting the pointer to null lets the entry stay in the table: a second call does nothing, and a
// reader finds no node instead of a released one.
void ReleaseEntryNode(ShaderNodeEntry& entry)
{
    if (entry.node) {
        entry.node->PrepareRelease();
        LW_ShaderNode_Release(entry.node);
        entry.node = nullptr;
    }
}

} // namespace

// Works by exclusion: every renderer node whose template id is not listed passes, textures
// included. A new class that cannot stand as a surface has to be added to the list, or it can be
// previewed on its own.
bool IsSurfaceOutputNode(const GraphNode& node)
{
    if (!IsLorvaneNode(node))
        return false;
    static const char* const kNotSurfaces[] = {
        "lorvane4kx.nodes.core.volume", "lorvane4kx.nodes.core.environment", "lorvane4kx.nodes.core.physicalsky",
        "lorvane4kx.nodes.core.displacement", "lorvane4kx.nodes.core.displacementblender"};
    const Id templateId = GetNodeTemplateId(node);
    for (const char* id : kNotSurfaces)
        if (templateId == Id(id))
            return false;
    return true;
}

// ---------------------------------------------------------------- NNodeMaterial

NNodeMaterial::~NNodeMaterial()
{
    // Reset destroys the records but keeps the output entries, whose record pointers are stale
    // from then on. The loop clears them before the members are destroyed.
    NNodeMaterial::Reset();
    for (ShaderGraphOutput& output : outputs)
        output = ShaderGraphOutput{};
}

void NNodeMaterial::Reset()
{
    SceneMaterial::Reset();
    // The levels hold pointers to records inside nodeMap, so the two are emptied together.
    levels.Free();
    nodeMap.clear();
    m_nodeQueries.reset();
}

// Fails for a slot outside the range and for one that nothing feeds, leaving out untouched. The
// node index is the record's index, which is also its position in an instance's node table. The
// name may be empty even on success, since SetOutput stores the record before it resolves the
// name.
bool NNodeMaterial::GetOutput(int32_t slot, MaterialOutput& out) const
{
    if (slot < 0 || slot >= MATERIAL_OUTPUT_COUNT || !outputs[slot].record)
        return false;
    out.nodeIndex = outputs[slot].record->index;
    out.outputName = outputs[slot].outputName;
    return true;
}

// The source must already have a record in nodeMap. How the output name is found depends on the
// kind of source: legacy node, renderer node or host value node. A later call for the same slot
// replaces the earlier one.
void NNodeMaterial::SetOutput(int32_t slot, const GraphInputLink& link)
{
    LWKX_ASSERT(slot >= 0 && slot < MATERIAL_OUTPUT_COUNT);
    if (slot < 0 || slot >= MATERIAL_OUTPUT_COUNT)
        return;
    const auto found = nodeMap.find(link.source);
    if (found == nodeMap.end()) {
        ReportAssertion(kAssertFile, __LINE__);
        return;
    }
    ShaderGraphOutput& output = outputs[slot];
    // Points into nodeMap, so the entry is valid only until the map is next cleared.
    output.record = &found->second;
    output.outputName.clear();
    const MaterialGraphNode& source = link.source;
    // A legacy link carries its output name itself. Only shader nodes (ID_GV_SHADER) have it
    // passed through the class's renames; for the others it is taken as it is.
    if (source.IsLegacy()) {
        output.outputName = link.outputName;
        if (source.legacy && source.legacy->IsInstanceOf(ID_GV_SHADER))
            output.outputName = CurrentOutputName(GetGraphNodeShaderInfo(source.legacy), link.outputName.c_str());
        return;
    }
    if (IsLorvaneNode(source.graphNode)) {
        // Here the link knows only the port id, so the output is looked up on the node and its
        // name then translated. If the lookup fails, the slot keeps its record with an empty name.
        const ShaderOutputInfo* info = FindShaderOutputInfo(source.graphNode, IdFromString(link.sourcePortKey.id));
        if (!info) {
            ReportAssertion(kAssertFile, __LINE__);
            return;
        }
        output.outputName = CurrentOutputName(FindNodeShaderInfo(source.graphNode), info->GetName());
        return;
    }
    if (const HostNodeDescriptor* descriptor = IsColorTypeNode(source.graphNode))
        output.outputName = descriptor->output;
}

// Works in a fixed order: get the graph, settle the solo node, choose the starts, walk, check the
// counts, build the levels, then fill the outputs and the id. The outputs need the finished
// records because SetOutput looks them up in nodeMap.
bool NNodeMaterial::Prepare(HostMaterial* material, const std::string& itemName, const FrameInfo& frame)
{
    (void)itemName;
    // Every way out before the end leaves the material as after a Reset.
    struct ResetOnFailure {
        // While this pointer is set, leaving the function by any return resets the material; the
        // last step sets it to null.
        NNodeMaterial* material;
        ~ResetOnFailure()
        {
            if (material)
                material->Reset();
        }
    } guard{this};
    // A fresh table for each Prepare, so answers about an earlier graph are not reused. The scope
    // below is declared after the guard and therefore ends first, before the guard's Reset lets go
    // of the table.
    m_nodeQueries = NodeQueryScope::NewTable();
    const NodeQueryScope queries(m_nodeQueries.get());

    const Id space(kNodeSpaceId);
    // These two checks only report. What ends the call is the missing graph, which is also what a
    // null material leads to.
    if (!material || material->GetType() != Mmaterial)
        ReportAssertion(kAssertFile, __LINE__);
    if (material && !HostMaterialHasNodeSpace(material, space))
        ReportAssertion(kAssertFile, __LINE__);
    const GraphModelRef graph = material ? HostMaterialGetNodeGraph(material, space) : GraphModelRef();
    if (!graph) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    const std::string name = material ? HostToStdString(material->GetName()) : std::string();

    nodeMap.clear();
    levels.Free();
    // Reset leaves these entries alone, and they may still point at records of the map just
    // cleared.
    for (ShaderGraphOutput& output : outputs)
        output = ShaderGraphOutput{};

    const Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    // A missing output node is no failure yet, since previews and solo nodes can do without one.
    GraphNode outputNode = FindNodeByTemplateId(*root, Id(kOutputNodeId));
    if (!GraphNodeIsValid(outputNode))
        outputNode = GraphNode();

    GraphNode soloNode, soloPort;
    // The solo path may name a node or one of its ports, and ResolvePreviewNode splits it into
    // soloNode and soloPort. If that fails both are emptied, and the material goes on as if
    // nothing were soloed.
    const NodePath soloPath = HostMaterialGetSoloNodePath(material, space);
    if (!soloPath.empty()) {
        const Result<GraphNode> picked = GraphGetNode(graph, soloPath);
        if (picked.IsOk() && !picked->IsEmpty()) {
            soloNode = *picked;
            if (ResolvePreviewNode(soloNode, soloPort, *picked).IsError()) {
                LW_Log(LW_LOG_DEBUG, "NodeMaterial '%s': Cannot Determine Solo node", name.c_str());
                soloNode = GraphNode();
                soloPort = GraphNode();
            }
        }
    }
    // Only a node that can stand as a surface is previewed on its own; others render as usual.
    if (!soloNode.IsEmpty() && !(IsLorvaneNode(soloNode) && IsSurfaceOutputNode(soloNode))) {
        soloNode = GraphNode();
        soloPort = GraphNode();
    }

    const bool preview = frame.frameKind == FRAME_MATERIAL_PREVIEW;
    // In this mode every renderer node becomes a start. Otherwise only what the output node
    // reaches counts, so a valid output node is required.
    const bool allNodes = preview || !soloNode.IsEmpty();
    if (!allNodes && (outputNode.IsEmpty() || !IsOutputNode(outputNode))) {
        LW_Log(LW_LOG_DEBUG, "NodeMaterial '%s': Missing or invalid output node", name.c_str());
        return false;
    }

    std::vector<MaterialGraphNode> starts;
    if (!outputNode.IsEmpty())
        starts.push_back(MaterialGraphNode(outputNode));
    if (allNodes) {
        // The flag is written in both branches, so a material prepared again does not keep the
        // mode of its last run.
        flags |= MATERIALFLAG_PREVIEW_OUTPUT;
        GraphNodeSet all;
        if (CollectGraphNodes(*root, all).IsError()) {
            ReportAssertion(kAssertFile, __LINE__);
            return false;
        }
        for (const GraphNode& node : all) {
            // The output node is already the first start and must not be added twice.
            if (!outputNode.IsEmpty() && GraphNodeIsSame(node, outputNode))
                continue;
            const MaterialGraphNode key(node);
            if (key.IsRendererNode())
                starts.push_back(key);
        }
    } else {
        flags &= ~MATERIALFLAG_PREVIEW_OUTPUT;
    }

    int32_t counter = 0;
    int32_t outputCount = 0;
    // The filter also counts: outputCount rises each time an output node is accepted, and the
    // checks after the walks rely on it.
    const MaterialGraphNodeFilter nodeFilter = [&outputCount](const MaterialGraphNode& node) {
        if (node.IsRendererNode())
            return true;
        if (node.IsOutputNode()) {
            ++outputCount;
            return true;
        }
        return false;
    };
    // Connections are judged by their source alone; the receiving end does not matter.
    const MaterialGraphConnectionFilter connectionFilter = [](const NodeRefPair&, const MaterialGraphNode& source,
                                                         const NodeRefPair&) { return source.IsRendererNode(); };
    for (const MaterialGraphNode& start : starts)
        WalkMaterialGraph(nodeMap, material, start, counter, nodeFilter, connectionFilter, true, std::string(),
                          preview);

    if (outputCount > 1) {
        LW_Log(LW_LOG_ERROR, "NodeMaterial '%s': Multiple Output nodes detected", name.c_str());
        return false;
    }
    // At least one record must remain besides the output nodes. Four records with one output node
    // leave 3 and pass; an output node alone leaves 1 - 1 = 0 and fails. The cast keeps the
    // subtraction signed.
    if ((!allNodes && outputCount != 1) || int64_t(nodeMap.size()) - outputCount < 1)
        return false;
    // Nodes that depend on each other in a circle have no order in which they could be built.
    if (!levels.Build(nodeMap)) {
        LW_Log(LW_LOG_ERROR, "NodeMaterial '%s': Reference cycle detected", name.c_str());
        return false;
    }
    levels.SortByIndex();
    // With a single level no record depends on another, so nothing feeds the output node.
    if (!allNodes && levels.size() == 1)
        return false;

    const GraphNodeRecord* outputRecord = nullptr;
    // Finds the output node's own record, whose inputs supply the slots below. Legacy records are
    // skipped because they are not nodes of this graph.
    if (!outputNode.IsEmpty())
        for (const auto& level : levels.levels) {
            for (const GraphNodeRecord* record : level)
                if (!record->node.IsLegacy() && GraphNodeIsSame(record->node.graphNode, outputNode)) {
                    outputRecord = record;
                    break;
                }
            if (outputRecord)
                break;
        }

    // A solo node takes the surface slot alone; the output node's own connections are then not
    // used for any slot.
    if (!soloNode.IsEmpty()) {
        const MaterialGraphNode soloKey(soloNode);
        const auto soloRecord = nodeMap.find(soloKey);
        std::optional<GraphInputLink> surface;
        // For a soloed port, the first link that already reads it is copied, since it carries the
        // keys and names SetOutput needs.
        if (!soloPort.IsEmpty()) {
            for (const auto& level : levels.levels) {
                for (const GraphNodeRecord* record : level)
                    for (const auto& [input, link] : record->inputs)
                        if (!surface && link.source == soloKey && !link.sourcePort.IsLegacy() &&
                            GraphNodeIsSame(link.sourcePort.port, soloPort))
                            surface = link;
                if (surface)
                    break;
            }
            // A port that nothing downstream reads has no link to copy: the solo node's own
            // record stands for it.
            if (!surface && soloRecord != nodeMap.end()) {
                GraphInputLink own;
                own.source = soloKey;
                own.sourcePort.port = soloPort;
                own.sourcePortKey = own.sourcePort.GetPortKey();
                own.outputName = GetSourcePortOutputName(soloKey, own.sourcePort);
                own.sourceIndex = soloRecord->second.index;
                surface = own;
            }
        } else if (soloRecord != nodeMap.end()) {
            // With no port chosen, the class's first output is shown. SetOutput finds the record
            // through the link's source and does not read sourceIndex, so -1 can stand here.
            const LWShaderGUIInfo* shaderClass = FindNodeShaderInfo(soloNode);
            if (shaderClass && shaderClass->GetOutputCount() > 0) {
                GraphInputLink own;
                own.source = soloKey;
                own.sourcePortKey.id = ShaderOutputPortId(soloNode, shaderClass->GetOutput(0)).GetString();
                own.sourceIndex = -1;
                surface = own;
            }
        }
        if (!surface)
            return false;
        SetOutput(MATERIAL_OUTPUT_SURFACE, *surface);
    } else if (outputRecord) {
        for (const auto& [input, link] : outputRecord->inputs) {
            LWKX_ASSERT(link.inputPortKey.legacyId == -1);
            SetOutput(OutputSlotOfPort(link.inputPortKey.id), link);
        }
    }

    // Stays 0 without an output node or when the port holds no value; a value that is not a number
    // or bool fails the whole Prepare.
    materialId = 0;
    if (!outputNode.IsEmpty()) {
        const Data value = GetInputPortValue(outputNode, Id(kMaterialIdPort));
        if (value.IsPopulated()) {
            Int64 id = 0;
            if (!ReadInteger(value, id)) {
                ReportAssertion(kAssertFile, __LINE__);
                return false;
            }
            materialId = int32_t(id);
        }
    }

    // Disarms the guard; from here on the results are kept.
    guard.material = nullptr;
    return true;
}

// Levels are built in order because each node looks up its sources in instance->nodes. The first
// failure returns at once and leaves the entries built so far in place.
bool NNodeMaterial::BuildShaderGraph(MaterialBuildContext& context)
{
    SceneMaterialInstance* instance = context.instance;
    LWKX_ASSERT(instance && context.frame);
    if (!instance || !context.frame)
        return false;
    // Makes the answers Prepare collected available again, as the records come from the same
    // graph.
    const NodeQueryScope queries(m_nodeQueries.get());
    const size_t count = nodeMap.size();
    if (instance->nodes.size() != count) {
        // Entry i belongs to the record of index i: another count means other records.
        instance->ReleaseShaderNodes();
        instance->nodes.resize(count);
    }
    // The base instance is matched by index, so it must come from the same set of records. Without
    // one, baseNode stays null for each record.
    SceneMaterialInstance* base = context.baseInstance;
    LWKX_ASSERT(!base || base->nodes.size() == count);

    for (const auto& level : levels.levels)
        for (const GraphNodeRecord* record : level) {
            const bool inTable = record->index >= 0 && size_t(record->index) < instance->nodes.size();
            LWKX_ASSERT(inTable);
            if (!inTable)
                return false;
            const std::string nodeName =
                context.frame->MakeShaderName(record->name, context.material, instance->index, std::string());
            if (nodeName.empty())
                return false;
            LWShaderNode* baseNode = nullptr;
            if (base) {
                const bool inBase = size_t(record->index) < base->nodes.size();
                LWKX_ASSERT(inBase);
                if (inBase)
                    baseNode = base->nodes[size_t(record->index)].node;
            }
            ShaderNodeEntry& entry = instance->nodes[size_t(record->index)];
            // Entries survive from one build to the next, so names of the last build are removed
            // before the node's own name and its aliases go in.
            entry.names.clear();
            entry.names.insert(record->node.GetName());
            entry.names.insert(record->aliasNames.begin(), record->aliasNames.end());

            const MaterialGraphNode& key = record->node;
            if (key.IsLegacy()) {
                if (!BuildGraphNodeShader(key.legacy, entry, baseNode, nodeName, *record, levels, context))
                    return false;
                continue;
            }
            if (key.graphNode.IsEmpty()) {
                ReportAssertion(kAssertFile, __LINE__);
                return false;
            }
            if (IsLorvaneNode(key.graphNode)) {
                const LWShaderGUIInfo* shaderClass = FindNodeShaderInfo(key.graphNode);
                // An OSL source that does not compile: what the compiler said is the user's answer.
                if (!shaderClass && IsOSLNode(key.graphNode)) {
                    LW_Log(LW_LOG_ERROR, "Could not compile OSL ShaderNode '%s'\n%s", nodeName.c_str(),
                           GetOSLCompileMessages(key.graphNode).ToUtf8().c_str());
                    return false;
                }
                if (!shaderClass ||
                    !BuildLorvaneShaderNode(entry, baseNode, nodeName, key.graphNode, shaderClass, *this, record->inputs,
                                            context, nullptr))
                    return false;
            } else if (const HostNodeDescriptor* descriptor = IsColorTypeNode(key.graphNode)) {
                if (!BuildHostValueShaderNode(entry, baseNode, nodeName, key.graphNode, *descriptor, *this, record->inputs,
                                              context, nullptr))
                    return false;
            } else {
                // A node of no translatable kind keeps its entry, so the indices still line up,
                // but a core node left there by an earlier build is released.
                ReleaseEntryNode(entry);
            }
        }
    return true;
}

void GetNodeSourceShaderNode(const GraphInputLink& link, MaterialBuildContext& context, LWShaderNode*& node,
                             std::string& outputName)
{
    // Cleared first, so each early return hands back a null node. The name may already be set when
    // the node is null.
    node = nullptr;
    outputName.clear();
    const MaterialGraphNode& source = link.source;
    if (source.IsLegacy()) {
        (void)GetSourceShaderNode(node, outputName, link, context);
        return;
    }
    if (source.graphNode.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return;
    }
    if (IsLorvaneNode(source.graphNode)) {
        const LWShaderGUIInfo* shaderClass = FindNodeShaderInfo(source.graphNode);
        if (!shaderClass)
            return;
        LWKX_ASSERT(!link.sourcePortKey.id.empty());
        // The port id from the link selects the output, whose name is then translated just as
        // SetOutput does it, so both agree on the name.
        const ShaderOutputInfo* output = FindShaderOutputInfo(source.graphNode, IdFromString(link.sourcePortKey.id));
        if (!output) {
            ReportAssertion(kAssertFile, __LINE__);
            return;
        }
        outputName = CurrentOutputName(shaderClass, output->GetName());
    } else {
        const HostNodeDescriptor* descriptor = IsColorTypeNode(source.graphNode);
        LWKX_ASSERT(descriptor);
        if (descriptor)
            outputName = descriptor->output;
    }
    LWKX_ASSERT(context.instance);
    if (!context.instance)
        return;
    // Unlike SetOutput, this goes by the link's index: with 5 entries, index 3 reads the fourth,
    // while -1 or 5 gives null. The entry must have been filled by an earlier step of the same
    // build.
    const bool inTable = link.sourceIndex >= 0 && size_t(link.sourceIndex) < context.instance->nodes.size();
    LWKX_ASSERT(inTable);
    node = inTable ? context.instance->nodes[size_t(link.sourceIndex)].node : nullptr;
    LWKX_ASSERT(node);
}
