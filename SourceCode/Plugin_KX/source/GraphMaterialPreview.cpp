#include "GraphMaterialPreview.h"

#include "GraphMaterial.h"
#include "GraphUtils.h"

#include "base/Names.h"

bool ShaderPreviewInfo::FromOutputPort(HostGraphNode* outputNode, Int32 portId)
{
    HostGraphPort* port = outputNode ? outputNode->GetInPortById(portId) : nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    if (!port || !FollowPortConnection(port, source, sourcePort) || !source)
        return false;
    if (source->IsInstanceOf(ID_GV_REFERENCE)) {
        HostGraphNode* resolved = nullptr;
        HostGraphPort* resolvedPort = nullptr;
        HostMaterial* material = nullptr;
        if (!ResolveReferenceNode(source, resolved, resolvedPort, material, false, 0) || !resolved)
            return false;
        source = resolved;
    }
    const auto* data = source->IsInstanceOf(ID_GRAPH_SHADER_NODE)
                           ? dynamic_cast<const ShaderNodeData*>(source->GetGraphNodeData())
                           : nullptr;
    if (!data)
        return false;
    *this = data->state.preview;
    return true;
}

bool RenderViewportPreviewBitmap(HostBitmap* target, const ShaderPreviewInfo& info, HostDocument* document,
                                 const HostTime& time, Int32 width, Int32 height, Int32 depth, Int32 firstValue,
                                 Int32 secondValue, UInt32 seed)
{
    (void)target, (void)info, (void)document, (void)time, (void)width, (void)height, (void)depth;
    (void)firstValue, (void)secondValue, (void)seed;
    // Not built yet: the viewport's texture cache comes with the material previews; until then
    // the viewport shows the preview colour.
    return false;
}
