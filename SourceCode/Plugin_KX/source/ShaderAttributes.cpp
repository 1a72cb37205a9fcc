#include "ShaderAttributes.h"

#include "SceneMaterial.h"
#include "ShaderInfo.h"

#include "base/Utils.h"

#include <kx/elements.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>

namespace {

bool HasParameter(const LWShaderNode* node, const char* parameter)
{
    return node && parameter && node->GetParameterIndex(parameter) != -1;
}

} // namespace

bool AddAttributeAssociation(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter, const HostString&,
                             const HostString&, SceneMaterialInstance*, const TrackedObjectSet* users, HostMaterial*,
                             const MaterialOverride*, HostDocument*)
{
    if (!HasParameter(node, parameter))
        return false;
    // Nothing names an attribute yet. A texture space still asks each user for its first UVW tag,
    // so that meshes export the UV set the core falls back to.
    const ShaderParamInfo* info = ShaderInfo::FindParamByName(ShaderInfo::GetGUIInfo(node->GetClassName()), parameter, nullptr,
                                                  nullptr);
    if (!info || info->GetType() != LW_GUITYPE_TSPACE || !users || !ctx.attributeAssociations || ctx.baseInstance)
        return true;
    TextureBinding uvw;
    uvw.Set(ATTRIBUTE_KIND_UVW, 0, -1, nullptr, 0, false, TextureTagProjection());
    for (TrackedObject* user : *users) {
        if (!user)
            continue;
        const auto known = ctx.attributeAssociations->bindings.find(user->uniqueName);
        const bool asked = known != ctx.attributeAssociations->bindings.end() &&
                           std::any_of(known->second.begin(), known->second.end(), [](const SceneMaterialAssociation& a) {
                               return a.kind == ATTRIBUTE_KIND_UVW && !a.limited && a.binding.tagIndex == 0;
                           });
        if (!asked)
            AddTagAssociation(*ctx.attributeAssociations, user->uniqueName, ATTRIBUTE_KIND_UVW, uvw, nullptr);
    }
    return true;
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
