/*
 * Turns a graph material's node graph into core shader nodes in two phases. Collection runs under
 * the graph material's lock: it starts at the output node, files the accepted nodes as indexed
 * records, sorts them into levels and notes which record feeds which output slot. Building then
 * goes through the levels and fills entry i of the material instance from the record of index i,
 * with a builder chosen by node type. While wiring and setting parameters, builders can use the
 * services at the end to find the core node behind a connection and to pass on texture and file
 * paths.
 */
#include "ShaderGraph.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "MultiShader.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderInfo.h"
#include "ShaderNodeUtils.h"
#include "base/Names.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

namespace {

bool IsShaderOrOSLNode(const HostGraphNode* node)
{
    return node && (node->IsInstanceOf(ID_GV_SHADER) || node->IsInstanceOf(ID_GV_OSLSHADER));
}

void ReleaseEntryNode(ShaderNodeEntry& entry)
{
    // PrepareRelease has to come before the release call, while the pointer is still valid. The
    // names are cleared even when there was no node, so the entry ends up empty either way.
    if (entry.node) {
        entry.node->PrepareRelease();
        LW_ShaderNode_Release(entry.node);
        entry.node = nullptr;
    }
    entry.names.clear();
}

// The texture setter reports each parameter it sets; the update wants to know what changed.
class CollectorSink final : public TextureResultSink {
public:
    explicit CollectorSink(ChangeSink* collector) : m_collector(collector) {}
    void Receive(int status) override
    {
        // The collector is optional. A nonzero status counts as a change, zero as a parameter that
        // kept its value.
        if (m_collector)
            m_collector->Notify(status != 0);
    }

private:
    ChangeSink* m_collector;
};

// The path to hand the core: the resolved one; for a file that cannot be found nothing, or, when
// the render stops on missing resources, the path as given, so that the renderer meets the
// missing file. missing tells that the not-found line was written.
HostPath ResolveParameterPath(LWShaderNode* node, const char* name, const HostPath& path, Int32 flags,
                              MaterialBuildContext& context, bool& missing)
{
    missing = false;
    HostPath resolved;
    // An empty path, or a context without a frame, gives an empty result without a warning, and
    // missing stays false.
    if (path.IsEmpty() || !context.frame)
        return resolved;
    // The context holds the frame as const, but the resolver takes a mutable pointer to its
    // texture state, hence the cast.
    FrameInfo& frame = const_cast<FrameInfo&>(*context.frame);
    resolved = ResolveTexturePath(&frame.textures, path, flags != 0);
    if (resolved.IsEmpty()) {
        LW_Log(LW_LOG_WARNING, "ShaderNode %s: Param %s: Texture '%s' Not Found", node->GetName(), name,
               HostToStdString(path.GetString()).c_str());
        missing = true;
        if (!frame.notRenderSetting20302)
            resolved = path;
    }
    return resolved;
}

} // namespace

bool IsShaderGraphNode(const HostGraphNode* node)
{
    return node && (node->IsInstanceOf(ID_GV_SHADER) || node->IsInstanceOf(ID_GV_OSLSHADER) ||
                    node->IsInstanceOf(ID_GV_MULTISHADER) || node->IsInstanceOf(ID_GV_KXSHADER));
}

// ---------------------------------------------------------------- ShaderGraph

ShaderGraph::~ShaderGraph()
{
    // The qualified name spells out that no override of a further derived class can run from a
    // destructor.
    ShaderGraph::Reset();
}

void ShaderGraph::Reset()
{
    SceneMaterial::Reset();
    // Levels and outputs hold pointers to records owned by nodeMap, so they are emptied before the
    // map is cleared.
    levels.Free();
    for (ShaderGraphOutput& output : outputs)
        output = ShaderGraphOutput{};
    nodeMap.clear();
    nodeCount = 0;
}

bool ShaderGraph::GetOutput(int32_t slot, MaterialOutput& out) const
{
    // An in-range slot without a record is an output nothing is connected to; out is left
    // untouched then.
    if (slot < 0 || slot >= MATERIAL_OUTPUT_COUNT || !outputs[slot].record)
        return false;
    // The record's index is also the position of the node's entry in the instance, which is how
    // the caller gets from a slot to a core node.
    out.nodeIndex = outputs[slot].record->index;
    out.outputName = outputs[slot].outputName;
    return true;
}

int32_t ShaderGraph::FindNodeIndex(HostGraphNode* node) const
{
    // The map is keyed by MaterialGraphNode, so the raw pointer is wrapped for the lookup.
    const auto it = nodeMap.find(MaterialGraphNode{node});
    return it == nodeMap.end() ? -1 : it->second.index;
}

bool ShaderGraph::Prepare(HostMaterial* material, const std::string& itemName, const FrameInfo& frame)
{
    (void)itemName;
    const bool isGraph = material && material->IsInstanceOf(ID_GRAPH_MATERIAL);
    LWKX_ASSERT(isGraph);
    GraphMaterial* data = isGraph ? GetGraphMaterialData(material) : nullptr;
    if (!data) {
        // A material of another type drops the earlier collection too, so no records of a previous
        // graph remain after a failure.
        Reset();
        return false;
    }
    return PrepareGraph(*data, frame);
}

bool ShaderGraph::PrepareGraph(GraphMaterial& data, const FrameInfo& frame)
{
    // The graph editor and the evaluation change the graph only under this lock.
    CoreLockGuard guard(data.lock);
    // Collect may stop halfway with some records filled in. The reset on failure is what keeps a
    // partial graph from being built.
    const bool ok = Collect(data, frame);
    if (!ok)
        Reset();
    return ok;
}

bool ShaderGraph::Collect(const GraphMaterial& data, const FrameInfo& frame)
{
    // Same order as in Reset: the holders of record pointers go first, the records last.
    levels.Free();
    for (ShaderGraphOutput& output : outputs)
        output = ShaderGraphOutput{};
    nodeMap.clear();
    nodeCount = 0;

    HostNodeMaster* master = data.nodeMaster;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root || !data.valid)
        return false;
    HostElement* found = FindNodeOfType(root, ID_GV_OUTPUT);
    HostGraphNode* outputNode = found ? found->ToGraphNode() : nullptr;
    if (!outputNode)
        return false;

    // Output nodes pass both filters, so that a second one wired into the graph is found and
    // refused instead of being dropped with its connection.
    int32_t counter = 0;
    // Counted separately from the index counter. It must end at exactly one: the output node the
    // walk starts from and no other.
    int32_t outputNodes = 0;
    const GraphNodeFilter nodeFilter = [&outputNodes](HostGraphNode* node) {
        if (node->IsInstanceOf(ID_GV_OUTPUT)) {
            ++outputNodes;
            return true;
        }
        return IsShaderGraphNode(node);
    };
    // Decides by the source end of a connection alone, so links from nodes that cannot become core
    // nodes are not followed.
    const GraphEdgeFilter edgeFilter = [](HostGraphPort*, HostGraphNode* source, HostGraphPort*) {
        return IsShaderGraphNode(source) || source->IsInstanceOf(ID_GV_OUTPUT);
    };
    nodeMap.CollectShaderGraphNodes(outputNode, &counter, nodeFilter, edgeFilter, true, std::string(),
                                    frame.frameKind == FRAME_MATERIAL_PREVIEW, true);
    nodeCount = nodeMap.size();
    // The output node is itself a record, so a count of 1 means that nothing usable feeds it.
    // Build must also succeed in placing the records in levels.
    if (outputNodes != 1 || nodeCount < 2 || !levels.Build(nodeMap))
        return false;
    levels.SortByIndex();

    const GraphNodeRecord* outputRecord = nodeMap.Find(outputNode);
    // Sources lie in earlier levels than the nodes they feed, so the output node has to stand
    // alone in the last one. Anything beside it there would be a node that does not lead to the
    // output.
    if (levels.size() < 2 || levels.levels.back().size() != 1 || levels.levels.back().front() != outputRecord)
        return false;

    for (const auto& [portName, info] : outputRecord->inputs) {
        // Port ids of the output node run upwards from OUTPUTNODE_FIRST_PORT, so the port with
        // that id plus 2 fills outputs[2].
        const int64_t slot = info.inputPortKey.legacyId - OUTPUTNODE_FIRST_PORT;
        const bool inRange = slot >= 0 && slot < MATERIAL_OUTPUT_COUNT;
        const GraphNodeRecord* source = nodeMap.Find(info.source.legacy);
        LWKX_ASSERT(inRange && source);
        if (!inRange || !source)
            continue;
        ShaderGraphOutput& output = outputs[slot];
        output.record = source;
        output.outputName.clear();
        // Only these two types name their outputs through shader class information; for the others
        // outputName stays empty. The name goes through the class's rename table, so a graph that
        // stores an old output name still finds the current one.
        if (IsShaderOrOSLNode(info.source.legacy)) {
            const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(info.source.legacy);
            output.outputName = cls ? ShaderInfo::TranslateName(cls, info.outputName) : info.outputName;
        }
    }

    const BaseContainer* settings = outputNode->GetOperatorContainer();
    // Falls back to 0 when the output node has no container or the setting was never stored.
    materialId = settings ? settings->GetInt32(OUTPUTNODE_SETTING, 0) : 0;
    return true;
}

bool ShaderGraph::BuildShaderGraph(MaterialBuildContext& context)
{
    SceneMaterialInstance* instance = context.instance;
    LWKX_ASSERT(instance && context.frame);
    if (!instance || !context.frame)
        return false;
    if (instance->nodes.size() != nodeCount) {
        // Entry i belongs to the record of index i: another count means other records.
        instance->ReleaseShaderNodes();
        instance->nodes.resize(nodeCount);
    }
    // The base instance is optional. When present it should come from the same collection, so that
    // equal indices mean the same graph node.
    SceneMaterialInstance* base = context.baseInstance;
    LWKX_ASSERT(!base || base->nodes.size() == nodeCount);
    const bool previewFrame = context.frame->frameKind == FRAME_MATERIAL_PREVIEW;

    // Going level by level means a node's sources have been built by the time its own inputs are
    // wired.
    for (const auto& level : levels.levels)
        for (const GraphNodeRecord* record : level) {
            HostGraphNode* node = record->node.legacy;
            // Preview frames use the collection index, so the record of index 7 gets the id "7".
            // Other frames use the node's marker, which does not depend on the order of
            // collection.
            const std::string id =
                previewFrame ? FormatStdString("%d", int(record->index)) : UniqueIdHex(node->GetMarker());
            const std::string name =
                context.frame->MakeShaderName(record->name, context.material, instance->index, id);
            // Any failure from here on ends the build at once. Entries already built stay in the
            // instance, as nothing is rolled back here.
            if (name.empty())
                return false;
            const bool inTable = record->index >= 0 && size_t(record->index) < instance->nodes.size();
            LWKX_ASSERT(inTable);
            if (!inTable)
                return false;
            LWShaderNode* baseNode = nullptr;
            // Checked again at run time because the assertion above does not stop a shorter base
            // table. A node without a counterpart is built with a null base node.
            if (base && size_t(record->index) < base->nodes.size())
                baseNode = base->nodes[size_t(record->index)].node;
            if (!BuildGraphNodeShader(node, instance->nodes[size_t(record->index)], baseNode, name, *record, levels,
                                      context))
                return false;
        }
    return true;
}

// ---------------------------------------------------------------- per node type

bool BuildGraphNodeShader(HostGraphNode* node, ShaderNodeEntry& entry, LWShaderNode* baseNode,
                          const std::string& nodeName, const GraphNodeRecord& record,
                          const ShaderGraphLevels& levels, MaterialBuildContext& context)
{
    LWKX_ASSERT(node);
    if (!node)
        return false;
    if (node->IsInstanceOf(ID_GV_SHADER)) {
        // The cast yields null when the node carries other data, and a null class then fails the
        // build before data is used.
        auto* data = dynamic_cast<ShaderNodeData*>(node->GetGraphNodeData());
        const LWShaderGUIInfo* cls = data ? GetShaderNodeClassInfo(data) : nullptr;
        if (!cls)
            return false;
        return BuildShaderNodeFromGUIInfo(entry, baseNode, nodeName, data->state.evaluatedValues,
                                          GetShaderNodeParamContainer(node), cls, &levels, &record, context,
                                          &data->state);
    }
    if (node->IsInstanceOf(ID_GV_OSLSHADER)) {
        auto* data = dynamic_cast<OSLShaderNodeData*>(node->GetGraphNodeData());
        if (!data)
            return false;
        HostString errors;
        FrameInfo* frame = const_cast<FrameInfo*>(context.frame);
        // The script is compiled first because the class information below is looked up by the
        // class name this returns. An empty name means the compilation failed, with the reason in
        // errors.
        const LWString className = data->Compile(node, errors, frame ? &frame->textures : nullptr);
        if (className.empty()) {
            LW_Log(LW_LOG_ERROR, "Could not compile OSL ShaderNode '%s'\n%s", nodeName.c_str(),
                   errors.ToUtf8().c_str());
            return false;
        }
        const LWShaderGUIInfo* cls = LW_ShaderGUIInfo_GetFromShaderClass(className.c_str());
        if (!cls)
            return false;
        return BuildShaderNodeFromGUIInfo(entry, baseNode, nodeName, data->state.evaluatedValues,
                                          GetOSLNodeParamContainer(node), cls, &levels, &record, context,
                                          &data->state);
    }
    if (node->IsInstanceOf(ID_GV_MULTISHADER)) {
        auto* data = dynamic_cast<MultiShader*>(node->GetGraphNodeData());
        // A multi shader may need several core nodes, so it gets the levels and its record and
        // builds its own network.
        return data && data->BuildShaderNetwork(node, entry, baseNode, nodeName, levels, record, context);
    }
    // The wrapper takes neither the base node nor the levels and record, unlike the builders
    // above.
    if (node->IsInstanceOf(ID_GV_KXSHADER))
        return BuildKXShaderWrapperNode(node, entry, nodeName, context);
    // The output node arrives here, since it has a record and therefore an entry but no core node.
    // Success is returned so that the build of the whole graph does not fail on it.
    ReleaseEntryNode(entry);
    return true;
}

bool GetSourceShaderNode(LWShaderNode*& node, std::string& outputName, const GraphInputLink& connection,
                         MaterialBuildContext& context)
{
    // Cleared up front, so a missing source or an unknown type leaves a null node and an empty
    // name behind.
    node = nullptr;
    outputName.clear();
    HostGraphNode* source = connection.source.legacy;
    LWKX_ASSERT(source);
    if (!source)
        return false;
    // The three branches match the types that IsShaderGraphNode accepts. A new shader node type
    // has to be added there, here and in BuildGraphNodeShader together.
    if (IsShaderOrOSLNode(source))
        return GetShaderNodeOutput(node, outputName, connection, context) != nullptr;
    if (source->IsInstanceOf(ID_GV_KXSHADER))
        return GetKXShaderWrapperOutput(node, outputName, connection.sourceIndex, context);
    if (source->IsInstanceOf(ID_GV_MULTISHADER)) {
        node = MultiShader::GetOutput(source, connection.sourceIndex, outputName, context);
        return node != nullptr;
    }
    LWKX_ASSERT(false);
    return false;
}

// ---------------------------------------------------------------- file parameters

bool SetTextureParameter(LWShaderNode* node, const char* name, const HostPath& path, const HostString& layerSet,
                         const HostString& colorSpace, Int32 flags, MaterialBuildContext& context)
{
    LWKX_ASSERT(node && name);
    if (!node || !name)
        return false;
    bool missing = false;
    const HostPath resolved = ResolveParameterPath(node, name, path, flags, context, missing);
    FrameInfo* frame = const_cast<FrameInfo*>(context.frame);
    // Without a frame there is no setting to consult, and missing files are tolerated.
    const bool tolerateMissing = frame ? frame->notRenderSetting20302 : true;
    CollectorSink sink(context.collector);
    // The setter is given the resolved path, which may be empty, while the warning below quotes
    // the path as the user entered it.
    const bool set = SetShaderTextureParam(node, name, resolved.GetString(), layerSet, colorSpace,
                                           frame ? &frame->textures : nullptr, tolerateMissing, &sink);
    // One line per parameter: a file already reported missing is not reported again.
    if (!set && !missing)
        LW_Log(LW_LOG_WARNING, "ShaderNode %s: Param %s: Texture '%s' Not Found", node->GetName(), name,
               HostToStdString(path.GetString()).c_str());
    return set;
}

bool SetFileNameParameter(LWShaderNode* node, const char* name, const HostPath& path, Int32 flags,
                          MaterialBuildContext& context)
{
    LWKX_ASSERT(node && name);
    if (!node || !name)
        return false;
    bool missing = false;
    const HostPath resolved = ResolveParameterPath(node, name, path, flags, context, missing);
    const int index = ShaderParameterIndex(node, name);
    // A class without a parameter of this name fails before anything is set, and the collector
    // hears nothing.
    if (index < 0)
        return false;
    const int result = node->SetParameterString(index, HostToStdString(resolved.GetString()).c_str());
    if (context.collector)
        context.collector->Notify(result != 0);
    // True means that the parameter exists and was handed a string; the status of the call reaches
    // only the collector.
    return true;
}
