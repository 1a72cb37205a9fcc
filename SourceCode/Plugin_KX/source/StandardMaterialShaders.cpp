// PLACEHOLDER until the conversions land: nothing converts.
#include "StandardMaterial.h"

bool StandardMaterial::ConvertHostShader(LWShaderNode*& outNode, std::string&, const std::string&, HostShader*,
                                         MaterialBuildContext&, uint32_t)
{
    outNode = nullptr;
    return false;
}
bool StandardMaterial::ConvertLayerShader(LWShaderNode*&, std::string&, const std::string&, HostShader*,
                                          MaterialBuildContext&, uint32_t)
{
    return false;
}
bool StandardMaterial::ConvertLayerList(LWShaderNode*&, std::string&, const std::vector<HostShaderLayer*>&,
                                        const std::string&, int32_t&, MaterialBuildContext&, uint32_t)
{
    return false;
}
bool StandardMaterial::AddColorLayer(HostShaderLayer*, LWShaderNode*, const std::string&, const std::string&, Int32,
                                     Int32, std::vector<LWShaderNode*>&, MaterialBuildContext&)
{
    return false;
}
bool StandardMaterial::IsActiveLayer(const HostShaderLayer*) { return false; }
bool StandardMaterial::IsConvertibleLayer(const HostShaderLayer*) { return false; }
bool StandardMaterial::CanConvertLayerShader(const HostShader*) { return false; }
bool StandardMaterial::AddLumaAlpha(LWShaderNode*&, std::string&, const std::string&, const std::string&,
                                    MaterialBuildContext&)
{
    return false;
}
