#include "ShaderAttributes.h"

#include "base/Utils.h"

#include <kx/elements.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>

namespace {

bool HasParameter(const LWShaderNode* node, const char* parameter)
{
    return node && parameter && node->GetParameterIndex(parameter) != -1;
}

} // namespace

bool AddAttributeAssociation(MaterialBuildContext&, LWShaderNode* node, const char* parameter, const HostString&,
                             const HostString&, SceneMaterialInstance*, const TrackedObjectSet*, HostMaterial*,
                             const MaterialOverride*, HostDocument*)
{
    // Nothing is bound yet: the core falls back to the mesh's first UV set.
    return HasParameter(node, parameter);
}

bool AddAttributeAssociationForTag(MaterialBuildContext&, LWShaderNode* node, const char* parameter, HostTag* tag,
                                   SceneMaterialInstance*, const TrackedObjectSet*, HostMaterial*,
                                   const MaterialOverride*, HostDocument*)
{
    if (!HasParameter(node, parameter))
        return false;
    if (!tag || !(tag->IsInstanceOf(Tvertexmap) || tag->IsInstanceOf(Tvertexcolor))) {
        HostServices* host = kx::Host();
        const std::string typeName =
            !tag ? std::string("none")
                 : host ? HostToStdString(host->GetTypeName(tag->GetType())) : std::to_string(tag->GetType());
        LW_Log(LW_LOG_ERROR, "ShaderNode %s: Unsupported tag type '%s' for parameter '%s'", node->GetName(),
               typeName.c_str(), parameter);
        return false;
    }
    return true;
}
