// The evaluation of shader node parameters: values from the node container or from the node's
// input ports into its evaluated values, the driver of the "Xlwshader" host shader, the preview
// of a node, its time dependence and the checksum of the cameras it picks.
#include "GraphNodes.h"

#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr Int32 kNoiseAnimationSpeedId = 10009;

bool IsShaderGraphSource(const HostGraphNode* node)
{
    const Int32 type = node ? node->GetType() : 0;
    return type == ID_GV_SHADER || type == ID_GV_OSLSHADER;
}

HostObject* ResolveObject(const HostVariant* value, const HostDocument* doc)
{
    const HostLink link = value ? value->GetLink() : HostLink();
    HostElement* element = doc && !link.IsEmpty() ? doc->ResolveLink(link) : nullptr;
    return element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
}

// One value by the parameter's type. value is null for a container entry that is not there (the
// type's default then); required asks for custom data that must be present (both forms do).
bool StoreValue(int32_t position, const char* name, const HostVariant* value, const ShaderParamInfo* param,
                BaseContainer& evaluated, HostDocument* doc)
{
    auto customData = [&](Int32 dataType) {
        if (!value || !value->GetCustomData(dataType))
            return false;
        evaluated.Set(position, *value);
        return true;
    };
    const int type = param->GetType();
    switch (type) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE:
    case LW_GUITYPE_FLOAT3:
    case LW_GUITYPE_FLOAT2: evaluated.Set(position, HostVariant(value ? value->GetVector() : Vector())); return true;
    case LW_GUITYPE_COLOR_RGBA: return customData(DTYPE_LWCOLORALPHA);
    case LW_GUITYPE_FLOAT: evaluated.SetFloat(position, value ? value->GetFloat() : 0.0); return true;
    case LW_GUITYPE_BOOL: evaluated.SetBool(position, value && value->GetBool()); return true;
    case LW_GUITYPE_INT: {
        const Int64 stored = value ? value->GetInt32() : 0;
        evaluated.SetInt32(position, Int32(ShaderInfo::DecodeEnumValue(param, stored)));
        return true;
    }
    case LW_GUITYPE_MATRIX4X4: evaluated.Set(position, HostVariant(value ? value->GetMatrix() : Matrix())); return true;
    case LW_GUITYPE_CURVE: return customData(DTYPE_HOST_SPLINE);
    case LW_GUITYPE_TEXTURE:
    case LW_GUITYPE_FILENAME: return customData(DTYPE_LWFILE);
    case LW_GUITYPE_COLORRAMP: return customData(DTYPE_HOST_GRADIENT);
    case LW_GUITYPE_AOVNAME: return customData(DTYPE_LWAOVREF);
    case LW_GUITYPE_TSPACE:
    case LW_GUITYPE_CSPACE:
    case LW_GUITYPE_STRING:
    case LW_GUITYPE_LAYERNAME:
    case LW_GUITYPE_COLORSPACE: evaluated.SetString(position, value ? value->GetString() : HostString()); return true;
    case LW_GUITYPE_LIGHT: {
        HostObject* object = ResolveObject(value, doc);
        if (object && !IsLightObject(object)) {
            LW_Log(LW_LOG_WARNING, "ShaderNode: Param[%d] %s(%s) = Object '%s' is not a light", int(position), name,
                   ShaderInfo::GetParamTypeName(type), ObjectPathName(object, std::string()).c_str());
            object = nullptr;
        }
        evaluated.Set(position, HostVariant(object ? HostLink(object->GetMarker()) : HostLink()));
        return true;
    }
    case LW_GUITYPE_CAMERAPICKER: {
        HostObject* object = ResolveObject(value, doc);
        if (object && !IsCameraObject(object)) {
            LW_Log(LW_LOG_ERROR, "ShaderNode: Param[%d] %s(%s) = Object '%s' Is not a Camera", int(position), name,
                   ShaderInfo::GetParamTypeName(type), ObjectPathName(object, std::string()).c_str());
            return false;
        }
        evaluated.Set(position, HostVariant(object ? HostLink(object->GetMarker()) : HostLink()));
        return true;
    }
    default: return false;
    }
}

const LWShaderClassTranslationInfo* TranslationEntry(const LWShaderGUIInfo* cls)
{
    const LWShaderPackageTranslationInfo* info = ShaderCatalogue::GetTranslationInfo();
    return info && cls ? info->FindClass(cls->GetTranslationKey()) : nullptr;
}

int ParamPosition(const LWShaderGUIInfo* cls, const char* name)
{
    int position = -1;
    ShaderInfo::FindParamByName(cls, name, &position, nullptr);
    return position;
}

// Samples a colour (and its weight) into a fresh record and adds it onto the node's preview.
void Overlay(ShaderPreviewInfo& preview, int colourPosition, int weightPosition, const LWShaderGUIInfo* cls,
             const std::vector<HostInValue*>* inputs, const BaseContainer& evaluated, HostDocument* doc)
{
    ShaderPreviewInfo overlay;
    ComputeParameterPreview(overlay, 0, colourPosition, weightPosition, cls, inputs, evaluated, doc);
    for (int c = 0; c < 3; ++c)
        preview.color[c] =
            std::clamp(preview.color[c] * preview.weight + overlay.color[c] * overlay.weight, 0.0, 1.0);
    preview.weight = 1.0;
}

} // namespace

bool EvaluateShaderParamValue(int32_t position, Int32 descId, const char* name, const BaseContainer& data,
                              const ShaderParamInfo* param, BaseContainer& evaluated, HostDocument* doc)
{
    LWKX_ASSERT(param);
    if (!param || !ShaderInfo::IsParamSupported(param))
        return false;
    return StoreValue(position, name, data.Find(descId), param, evaluated, doc);
}

bool EvaluateShaderPortValue(int32_t position, const char* name, HostInValue* port, const ShaderParamInfo* param,
                             HostCalcRun* run, BaseContainer& evaluated, HostDocument* doc)
{
    LWKX_ASSERT(param && port);
    if (!param || !port || !ShaderInfo::IsParamSupported(param))
        return false;
    // A port fed by another shader node becomes a core link, not a value.
    HostGraphNode* source = nullptr;
    HostGraphPort* output = nullptr;
    if (HostGraphPort* input = port->GetPort(); input && FollowPortConnection(input, source, output) &&
                                                 IsShaderGraphSource(source))
        return true;
    if (!port->Calculate(run))
        return false;
    const HostVariant value = port->GetValue();
    return StoreValue(position, name, &value, param, evaluated, doc);
}

bool ApplyNodeParameters(XlwShaderData* shaderData, HostShader* shader, HostDocument* doc, bool withPreview)
{
    LWKX_ASSERT(shaderData);
    if (!shaderData)
        return false;
    shaderData->evaluated = false;
    const BaseContainer* data = shader ? shader->GetDataInstance() : nullptr;
    LWKX_ASSERT(data);
    const LWShaderGUIInfo* cls = data ? GetNodeContainerClassInfo(data) : nullptr;
    if (!cls)
        return false;
    const LWShaderClassTranslationInfo* translation = TranslationEntry(cls);
    const char* coreClass = translation ? translation->GetClassName() : cls->GetClassName();
    BaseContainer& evaluated = shaderData->state.evaluatedValues;
    evaluated.Clear();
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param);
        if (!param)
            continue;
        if (!ShaderInfo::IsParamSupported(param)) {
            LW_Log(LW_LOG_DEBUG, "ShaderNode %s: Unsupported Parameter[%d] %s(%s) Type %d(%d)", cls->GetClassName(),
                   i, param->GetLabel(), param->GetName(), param->GetType(), param->GetSubType());
            continue;
        }
        const char* current = translation ? translation->FindCurrentName(param->GetName()) : nullptr;
        const char* name = current ? current : param->GetName();
        if (!EvaluateShaderParamValue(i, ShaderInfo::ParamIndexToDescId(cls, param->GetIndex()), name, *data, param,
                                      evaluated, doc)) {
            LW_Log(LW_LOG_DEBUG, "ShaderNode: '%s' Class[%s] Param[%s] Input parameter evaluation failed.",
                   HostToStdString(shader->GetName()).c_str(), coreClass, name);
            return false;
        }
    }
    shaderData->evaluated = true;
    if (withPreview)
        shaderData->state.ComputePreview(cls, doc, evaluated, nullptr);
    return true;
}

void ComputeParameterPreview(ShaderPreviewInfo& preview, Int32 mode, Int32 position, Int32 weightPosition,
                             const LWShaderGUIInfo* cls, const std::vector<HostInValue*>* inputs,
                             const BaseContainer& evaluated, HostDocument* doc)
{
    // The graph material samples previews (colours, textures, upstream nodes); until it is there a
    // preview keeps what it holds.
    (void)preview, (void)mode, (void)position, (void)weightPosition, (void)cls, (void)inputs, (void)evaluated, (void)doc;
}

void ShaderNodeCommon::ComputePreview(const LWShaderGUIInfo* cls, HostDocument* doc, const BaseContainer& evaluated,
                                      const std::vector<HostInValue*>* inputs)
{
    preview.textureParameter = -1;
    preview.colourParameter = -1;
    preview.weightParameter = -1;
    LWKX_ASSERT(cls);
    if (!cls)
        return;
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (!param)
            continue;
        const int type = param->GetType();
        if (type == LW_GUITYPE_COLOR_RGB || type == LW_GUITYPE_COLOR_RGBA || type == LW_GUITYPE_CLOSURE) {
            preview.colourParameter = i;
            const ShaderParamInfo* next = cls->GetParam(i + 1);
            if (next && next->GetType() == LW_GUITYPE_FLOAT && std::strstr(next->GetName(), "weight"))
                preview.weightParameter = i + 1;
            break;
        }
        if (ShaderInfo::IsFileParamType(type)) {
            preview.textureParameter = i;
            break;
        }
    }

    const char* className = cls->GetClassName();
    if (std::strcmp(className, "LWRamp") == 0) {
        preview.textureParameter = -1;
        preview.weightParameter = -1;
        preview.colourParameter = ParamPosition(cls, "ramp");
        ComputeParameterPreview(preview, 0, preview.colourParameter, -1, cls, inputs, evaluated, doc);
        return;
    }
    ComputeParameterPreview(preview, 0, preview.colourParameter, preview.weightParameter, cls, inputs, evaluated, doc);
    ComputeParameterPreview(preview, 0, preview.textureParameter, -1, cls, inputs, evaluated, doc);

    if (std::strcmp(className, "Material") == 0) {
        const int fresnel = ParamPosition(cls, "refl_fresnel_mode");
        if (fresnel > 0 && fresnel < count) {
            const Int32 fresnelMode = evaluated.GetInt32(fresnel);
            if (fresnelMode == 1)
                Overlay(preview, ParamPosition(cls, "refl_reflectivity"), ParamPosition(cls, "refl_weight"), cls,
                        inputs, evaluated, doc);
            else if (fresnelMode == 2)
                Overlay(preview, ParamPosition(cls, "refl_reflectivity"), -1, cls, inputs, evaluated, doc);
        }
        const int emission = ParamPosition(cls, "emission_color");
        if (emission > 0)
            Overlay(preview, emission, ParamPosition(cls, "emission_weight"), cls, inputs, evaluated, doc);
    } else if (std::strcmp(className, "Architectural") == 0) {
        const int additional = ParamPosition(cls, "additional_color");
        if (additional > 0)
            Overlay(preview, additional, ParamPosition(cls, "incandescent_scale"), cls, inputs, evaluated, doc);
    }
}

bool IsTimeDependentShaderNode(HostElement* node, const BaseContainer* data)
{
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(data);
    if (!cls)
        return false;
    if (cls->IsTimeDependent())
        return true;
    if (std::strcmp(cls->GetClassName(), "ZentorNoise") == 0 &&
        std::fabs(data->GetFloat(kNoiseAnimationSpeedId)) >= kEpsilon)
        return true;
    // A "GVlwshader" file fed through its port is the feeding node's concern.
    const HostGraphNode* graphNode =
        node && node->GetType() == ID_GV_SHADER ? dynamic_cast<const HostGraphNode*>(node) : nullptr;
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (!param || !ShaderInfo::IsFileParamType(param->GetType()))
            continue;
        const Int32 descId = ShaderInfo::GetParamDescId(cls, param);
        if (graphNode && IsShaderNodePortFed(graphNode, DescriptionId(descId)))
            continue;
        const auto* file = static_cast<const LWFile*>(data->GetCustomData(descId, DTYPE_LWFILE));
        if (file && file->animation != 0)
            return true;
    }
    return false;
}

UInt64 GetCameraLinkChecksum(const BaseContainer* data, HostDocument* doc)
{
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(data);
    if (!cls)
        return 0;
    UInt64 sum = 0;
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (!param || param->GetType() != LW_GUITYPE_CAMERAPICKER || !ShaderInfo::IsParamSupported(param))
            continue;
        HostElement* element = data->GetLink(ShaderInfo::GetParamDescId(cls, param), doc);
        if (HostObject* object = element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr)
            sum += ObjectStateHash(object);
    }
    return sum;
}
