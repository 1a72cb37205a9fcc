// PLACEHOLDER until its builder lands: refuses the build.
#include "StandardMaterial.h"

bool StandardMaterial::BuildLegacyLayers(MaterialBuildContext&) { return false; }
LWShaderNode* StandardMaterial::BuildReflectionLayer(const ReflectionLayer&, int32_t, LWShaderNode*,
                                                     const std::string&, float, MaterialBuildContext&)
{
    return nullptr;
}
bool StandardMaterial::SetScaledValue(LWShaderNode*, const char*, Int64, Int64, const std::string&, float, uint32_t,
                                      MaterialBuildContext&)
{
    return false;
}
bool StandardMaterial::SetMixTexture(LWShaderNode*, const char*, Int64, const char*, Int64, const char*, Int64,
                                     const std::string&, uint32_t, MaterialBuildContext&)
{
    return false;
}
bool StandardMaterial::SetMixTextureNode(LWShaderNode*, const char*, LWShaderNode*, const std::string&, const char*,
                                         Int64, const char*, Int64, MaterialBuildContext&)
{
    return false;
}
bool StandardMaterial::SetRefractionColor(LWShaderNode*, LWShaderNode*, const std::string&, float,
                                          MaterialBuildContext&)
{
    return false;
}
