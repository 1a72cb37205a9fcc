// The "Xlwshader" host shader's evaluation: every parameter of its class from its container into
// its evaluated values, then its preview.
#include "GraphNodes.h"

#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

namespace {

// Null when there is no translation table, no class or no entry for it; the caller then uses the
// class's own names.
const LWShaderClassTranslationInfo* TranslationEntry(const LWShaderGUIInfo* cls)
{
    const LWShaderPackageTranslationInfo* info = ShaderCatalogue::GetTranslationInfo();
    return info && cls ? info->FindClass(cls->GetTranslationKey()) : nullptr;
}

} // namespace

bool ApplyNodeParameters(XlwShaderData* shaderData, HostShader* shader, HostDocument* doc, bool withPreview)
{
    LWKX_ASSERT(shaderData);
    if (!shaderData)
        return false;
    // Cleared first, so a return on any failure leaves the shader marked as not evaluated, even if
    // some values were already written.
    shaderData->evaluated = false;
    const BaseContainer* data = shader ? shader->GetDataInstance() : nullptr;
    LWKX_ASSERT(data);
    // A null shader gives null data and so no class, which is why the code further down may use
    // shader without a check.
    const LWShaderGUIInfo* cls = data ? GetNodeContainerClassInfo(data) : nullptr;
    if (!cls)
        return false;
    const LWShaderClassTranslationInfo* translation = TranslationEntry(cls);
    const char* coreClass = translation ? translation->GetCurrentClassName() : cls->GetClassName();
    BaseContainer& evaluated = shaderData->state.evaluatedValues;
    evaluated.Clear();
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param);
        if (!param)
            continue;
        // An unsupported parameter is logged and skipped; it does not fail the shader.
        if (!ShaderInfo::IsParamSupported(param)) {
            LW_Log(LW_LOG_DEBUG, "ShaderNode %s: Unsupported Parameter[%d] %s(%s) Type %d(%d)", cls->GetClassName(),
                   i, param->GetLabel(), param->GetName(), param->GetType(), param->GetSubType());
            continue;
        }
        // Only the name is translated. The value is still read under the description id of the
        // class's own parameter, while the result goes by the current name.
        const char* current = translation ? translation->FindCurrentName(param->GetName()) : nullptr;
        const char* name = current ? current : param->GetName();
        // The first parameter that fails ends the evaluation, and the ones after it are not tried.
        if (!EvaluateShaderParamValue(i, ShaderInfo::ParamIndexToDescId(cls, param->GetIndex()), name, *data, param,
                                      evaluated, doc)) {
            LW_Log(LW_LOG_DEBUG, "ShaderNode: '%s' Class[%s] Param[%s] Input parameter evaluation failed.",
                   HostToStdString(shader->GetName()).c_str(), coreClass, name);
            return false;
        }
    }
    // Set before the preview, whose outcome does not change the answer.
    shaderData->evaluated = true;
    if (withPreview)
        shaderData->state.ComputePreview(cls, doc, evaluated, nullptr);
    return true;
}
