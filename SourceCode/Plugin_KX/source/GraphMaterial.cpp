#include "GraphMaterial.h"

#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <lw/lwshader.h>

#include <string>

namespace {
class GraphMaterialData final : public MaterialData {};
} // namespace

bool RegisterGraphMaterial()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Material, 1036224, "Mlwgraph", &AllocatePluginData<GraphMaterialData>},
        }))
        return false;
    return true;
}

// ---------------------------------------------------------------- graph lookups

HostGraphNode* GetGraphMaterialOutputShaderNode(const HostMaterial* material, HostString* className)
{
    if (className)
        *className = HostString();
    if (!material || !material->IsInstanceOf(ID_GRAPH_MATERIAL))
        return nullptr;
    HostGraphNode* root = material->GetFirstGraphNode();
    HostElement* found = root ? FindNodeOfType(root, ID_GRAPH_OUTPUT_NODE) : nullptr;
    HostGraphNode* output = found ? found->ToGraphNode() : nullptr;
    HostGraphPort* port = output ? output->GetInPortById(GRAPH_OUTPUT_PORT_LIGHT) : nullptr;
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    if (!port || !FollowPortConnection(port, source, sourcePort) || !source ||
        !source->IsInstanceOf(ID_GRAPH_SHADER_NODE))
        return nullptr;
    if (className)
        *className = GetParamString(source, GRAPH_SHADER_CLASS_NAME);
    return source;
}

HostGraphNode* GetTextureTagShaderNode(const HostObject* object, const HostDocument* document,
                                       HostMaterial** material, void* reserved)
{
    (void)reserved;
    if (material)
        *material = nullptr;
    if (!object || !document)
        return nullptr;
    for (Int32 nr = 0;; ++nr) {
        HostTag* tag = object->GetTag(Ttexture, nr);
        if (!tag)
            return nullptr;
        HostMaterial* m = GetAssignedMaterial(tag, document);
        if (!m || !m->IsInstanceOf(ID_GRAPH_MATERIAL))
            continue;
        if (material)
            *material = m;
        return GetGraphMaterialOutputShaderNode(m, nullptr);
    }
}

bool GetTextureTagOutputShaderNode(const HostObject* object, const HostDocument* document, void* reserved,
                                   HostMaterial** material)
{
    return GetTextureTagShaderNode(object, document, material, reserved) != nullptr;
}

Int32 GetShaderNodePortId(const HostString& className, const char* parameterName)
{
    const std::string cls = HostToStdString(className);
    if (cls.empty() || !parameterName)
        return -1;
    // The core answers parameter positions per node: a short-lived probe node of the class.
    const std::string probe = "__LWKX Port Probe." + cls;
    LWShaderNode* node = LW_ShaderNode_Get(probe.c_str(), cls.c_str());
    if (!node)
        return -1;
    const int index = node->GetParameterIndex(parameterName);
    LW_ShaderNode_Release(node);
    return index < 0 ? -1 : GRAPH_SHADER_FIRST_PORT + index;
}
