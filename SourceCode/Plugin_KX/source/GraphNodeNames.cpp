// The names of the core nodes that graph nodes become.
#include "GraphNodes.h"

#include "base/Names.h"
#include "base/Utils.h"

HostString GraphNodeCoreName(HostGraphNode* node, Int32 index)
{
    LWKX_ASSERT(node);
    if (!node)
        return HostString();
    HostMaterial* material = GetGraphMaterialElementOfNode(node);
    // Only nodes of a graph material are translated; the material's name keeps them apart.
    LWKX_ASSERT(material);
    if (!material)
        return HostString();
    return StdToHostString(
        ComposeMaterialName(HostToStdString(node->GetName()), material, index, UniqueIdHex(node->GetMarker()), ""));
}
