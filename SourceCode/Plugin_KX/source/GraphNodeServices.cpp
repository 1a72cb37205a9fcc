// What the graph material asks of its nodes (changes, animation, time dependence), and the graph
// material services the nodes use until the graph material itself is built.
#include "GraphEditor.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"

#include "base/Files.h"
#include "base/Utils.h"

namespace {

// Parameters the host changes on its own (the node's description and shader-info data).
constexpr Int32 kHostOwnedParamA = 200000003;
constexpr Int32 kHostOwnedParamB = 200000004;

bool HasNodeData(const HostGraphNode* node)
{
    const bool has = node->GetGraphNodeData() != nullptr;
    LWKX_ASSERT(has);
    return has;
}

} // namespace

HostMaterial* GetGraphMaterialElementOfNode(HostGraphNode* node)
{
    HostNodeMaster* master = node ? node->GetNodeMaster() : nullptr;
    LWKX_ASSERT(!node || master);
    HostElement* owner = master ? master->GetOwner() : nullptr;
    HostMaterial* material = owner ? owner->ToMaterial() : nullptr;
    return material && material->IsInstanceOf(ID_GRAPH_MATERIAL) ? material : nullptr;
}

void NotifyGraphNodeChanged(HostGraphNode* node, Int32 id)
{
    if (id == kHostOwnedParamA || id == kHostOwnedParamB)
        return;
    if (!node || !node->IsInstanceOf(GVbase))
        return;
    HostNodeMaster* master = node->GetNodeMaster();
    GraphMaterial* material = master ? GetGraphMaterialOfMaster(master) : nullptr;
    if (!material)
        return;
    // An editor showing the material evaluates it again itself; otherwise the material and the
    // graph materials that reference it are marked changed and updated.
    if (GraphEditor::ExecuteIfShown(material))
        return;
    HostMaterial* element = material->GetMaterial();
    GraphMaterial::UpdateMaterial(element, true);
    HostServices* host = kx::Host();
    if (host && host->GetActiveDocument() == node->GetDocument())
        host->PostUpdate();
    GraphMaterial::UpdatePreview(element, true);
}

bool IsGraphNodeAnimated(HostGraphNode* node)
{
    if (!node)
        return false;
    if (node->IsInstanceOf(ID_GV_BAKER) || node->IsInstanceOf(ID_GV_KXSHADER)) {
        if (!HasNodeData(node))
            return false;
        const BaseContainer* data = node->GetOperatorContainer();
        HostDocument* doc = node->GetDocument();
        HostElement* linked = data && doc ? data->GetLink(KXSHADERNODE_LINK, doc) : nullptr;
        HostShader* shader = linked ? linked->ToShader() : nullptr;
        return shader && IsShaderAnimated(shader);
    }
    return node->IsInstanceOf(GVtime);
}

bool IsGraphNodeTimeDependent(HostGraphNode* node)
{
    if (!node)
        return false;
    if (node->IsInstanceOf(ID_GV_SHADER) || node->IsInstanceOf(ID_GV_OSLSHADER))
        return HasNodeData(node) && IsTimeDependentShaderNode(node, node->GetOperatorContainer());
    if (node->IsInstanceOf(ID_GV_KXSHADER))
        HasNodeData(node);
    return false;
}
