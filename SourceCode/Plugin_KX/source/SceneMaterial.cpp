#include "SceneMaterial.h"

#include "SceneCommon.h"
#include "base/Utils.h"
#include "nodes/NodeSystem.h"

#include <lw/lwcore.h>

void SceneMaterialInstance::Release()
{
    LW_Material_Release(coreMaterial);
    coreMaterial = nullptr;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        LW_ShaderNode_Release(it->node);
        it->node = nullptr;
    }
    entries.clear();
}

SceneMaterial::~SceneMaterial()
{
    ReleaseInstances();
}

SceneMaterialInstance* SceneMaterial::GetInstance(size_t index) const
{
    LWKX_ASSERT(index < m_instances.size());
    return index < m_instances.size() ? m_instances[index] : nullptr;
}

LWMaterial* SceneMaterial::GetCoreMaterial(int32_t primitiveIndex) const
{
    const bool inRange = primitiveIndex >= 0 && size_t(primitiveIndex) < m_instances.size();
    LWKX_ASSERT(inRange);
    return inRange ? m_instances[size_t(primitiveIndex)]->coreMaterial : nullptr;
}

const SceneMaterialAssociationList* SceneMaterial::FindAttributeAssociations(const std::string& uniqueName) const
{
    auto it = m_associations.find(uniqueName);
    return it == m_associations.end() ? nullptr : &it->second;
}

bool SceneMaterial::AddAttributeAssociationForTag(const std::string& uniqueName, int32_t kind,
                                                  const TextureBinding& binding, const std::set<int32_t>* indices)
{
    if (kind < ATTRIBUTE_KIND_UVW || kind > ATTRIBUTE_KIND_VERTEX_COLOR)
        return false;
    SceneMaterialAssociation association;
    association.kind = kind;
    association.binding = binding;
    association.binding.kind = kind;
    association.name = binding.attributeName;
    if (indices) {
        association.limited = true;
        association.indices = *indices;
    }
    m_associations[uniqueName].push_back(std::move(association));
    return true;
}

SceneMaterialInstance* SceneMaterial::AddInstance()
{
    SceneMaterialInstance* instance = kx::New<SceneMaterialInstance>();
    if (instance)
        m_instances.push_back(instance);
    return instance;
}

void SceneMaterial::ReleaseInstances()
{
    for (SceneMaterialInstance*& instance : m_instances)
        kx::Delete(instance);
    m_instances.clear();
}

LWShaderNode* SceneMaterial::GetEnvironmentShader(const HostMaterial* material, const FrameInfo& frame) const
{
    MaterialOutput output;
    GetOutput(MATERIAL_OUTPUT_ENVIRONMENT, output);
    if (!m_instances.empty() && output.nodeIndex >= 0) {
        const auto& entries = m_instances.front()->entries;
        LWKX_ASSERT(size_t(output.nodeIndex) < entries.size());
        if (size_t(output.nodeIndex) < entries.size() && entries[size_t(output.nodeIndex)].node)
            return entries[size_t(output.nodeIndex)].node;
    }
    LW_Log(LW_LOG_ERROR, "Global Environment Material '%s': Shader graph does not have a valid environment output",
           frame.MakeItemName(material, 0).c_str());
    return nullptr;
}

namespace {

// Kinds whose translators are not built yet render with the default material.
SceneMaterial* NotTranslatedYet(const HostMaterial* material, const char* kind)
{
    LW_Log(LW_LOG_WARNING, "Material '%s': %s materials are not supported yet, the default material is used",
           HostToStdString(material->GetName()).c_str(), kind);
    return nullptr;
}

} // namespace

SceneMaterial* CreateSceneMaterial(HostMaterial* material)
{
    if (!material)
        return nullptr;
    const Int32 type = material->GetType();
    if (type == MATERIAL_TYPE_GRAPH)
        return NotTranslatedYet(material, "Graph");
    if (type == Mmaterial)
        return NotTranslatedYet(material, IsLorvaneNodeMaterial(material) ? "Node" : "Standard");
    if (type == MATERIAL_TYPE_HAIR)
        return NotTranslatedYet(material, "Hair");
    if (type == MATERIAL_TYPE_IGNORED_A || type == MATERIAL_TYPE_IGNORED_B)
        return nullptr;
    HostServices* host = kx::Host();
    std::string typeName = host ? HostToStdString(host->GetTypeName(type)) : std::to_string(type);
    LW_Log(LW_LOG_DEBUG, "Material '%s': Unsupported type '%s'(%d)", HostToStdString(material->GetName()).c_str(),
           typeName.c_str(), int(type));
    return nullptr;
}

void DestroySceneMaterial(SceneMaterial*& material)
{
    kx::Delete(material);
}

namespace {

uint64_t ShaderTreeDirty(const HostShader* shader)
{
    uint64_t sum = 0;
    for (const HostShader* s = shader; s; s = s->GetNext())
        sum += s->GetDirty(DIRTYFLAGS_DATA) + ShaderTreeDirty(s->GetDown());
    return sum;
}

} // namespace

uint64_t GetMaterialDirtyCount(const HostMaterial* material)
{
    if (!material)
        return 0;
    return uint64_t(material->GetDirty(DIRTYFLAGS_DATA)) + ShaderTreeDirty(material->GetFirstShader());
}
