// The translation of the shader graph nodes ("GVlwshader", "GVlwoslshader" and the multi-shader's
// "Xlwshader" sub-shaders) into core shader nodes: the node of the class kept across updates, its
// parameters from the evaluated values, its links from the connections, the parameters older
// scenes stored differently, and the class lookups of node containers.
#include "GraphNodes.h"

#include "ColorSettings.h"
#include "GraphUtils.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"
#include "AOVRecord.h"
#include "SceneAttributes.h"
#include "SceneCamera.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMaterial.h"
#include "ShaderAttributes.h"
#include "ShaderCatalogue.h"
#include "ShaderCurves.h"
#include "ShaderInfo.h"
#include "ShaderNodeUtils.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtexture.h>

#include <cmath>
#include <cstring>

namespace {

// Turns a graph node's evaluated values and connections into a core shader node.
// BuildShaderNodeFromGUIInfo keeps or replaces the core node, then walks the class's parameters: a
// connected one is linked to its source's output, and the others go through
// ApplyShaderNodeParameter, which picks the setter by type. ApplyLegacyShaderParameters comes last
// and overwrites some of those results with combined ones. Evaluated values are keyed by the
// parameter's position in the class, whereas the core node uses indices of its own, so the two
// must not be mixed. Setter results are passed to the context's collector when there is one.
constexpr Int32 kLightItemKind = 4;
constexpr double kDegreesToRadians = 0.017453292519943295;

// Passes on whether a setter returned non-zero; without a collector the result is dropped.
void Report(MaterialBuildContext& context, int result)
{
    if (context.collector)
        context.collector->Notify(result != 0);
}

// The renames of the class, looked up by its translation key; null for a class without any.
const LWShaderClassTranslationInfo* TranslationEntry(const LWShaderGUIInfo* cls)
{
    const LWShaderPackageTranslationInfo* info = ShaderCatalogue::GetTranslationInfo();
    return info && cls ? info->FindClass(cls->GetTranslationKey()) : nullptr;
}

// Gives the name itself when the class has no entry or the parameter was not renamed. The pointer
// belongs either to the entry or to the caller's string, so it is valid only as long as they are.
const char* CurrentName(const LWShaderClassTranslationInfo* entry, const char* name)
{
    const char* current = entry ? entry->FindCurrentName(name) : nullptr;
    return current ? current : name;
}

// The frame is const to material updates; the camera set-up only reads it.
FrameInfo& MutableFrame(const MaterialBuildContext& context)
{
    // The frame pointer is not tested here; the caller must have done so.
    return const_cast<FrameInfo&>(*context.frame);
}

// Without a converter the colour passes through unchanged.
Vector ToRenderColor(const MaterialBuildContext& context, const Vector& color)
{
    return context.colorConverter ? context.colorConverter->ToRender(color) : color;
}

HostString MapColorSpace(const MaterialBuildContext& context, const HostString& name)
{
    return context.colorConverter ? context.colorConverter->MapInputColorSpace(name) : name;
}

// Gives null for a missing document, an empty or unresolved link, and a link to an element that is
// not an object, so callers need only one test.
HostObject* ResolveObject(const HostVariant& value, const HostDocument* doc)
{
    const HostLink link = value.GetLink();
    HostElement* element = doc && !link.IsEmpty() ? doc->ResolveLink(link) : nullptr;
    return element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
}

HostPath ResolveFile(const LWFile& file, const MaterialBuildContext& context)
{
    // With a frame the file is resolved for that frame's time and rate; without one only the
    // document is used.
    HostPath path;
    if (context.frame)
        file.ResolveFileAtTime(path, context.frame->time, context.frame->frameRate);
    else
        file.ResolveFile(path, context.document);
    return path;
}

// Curves are fetched from the core by name, so the node's name is put in front to keep equal
// parameters of two nodes apart: node "A" and parameter "ramp" give "A.ramp".
std::string CurveName(const LWShaderNode* node, const char* name)
{
    std::string text = node->GetName();
    text += '.';
    text += name;
    return text;
}

int SetFloat4ByName(LWShaderNode* node, const char* name, const float (&v)[4], MaterialBuildContext& context)
{
    // A node without the parameter gives 0 and nothing is reported, so callers may try names that
    // not every class has.
    const int index = ShaderParameterIndex(node, name);
    if (index < 0)
        return 0;
    const int result = node->SetParameterFloat4(index, LWVector4{v[0], v[1], v[2], v[3]});
    Report(context, result);
    return result;
}

// The position written here is the key into the evaluated values, as EvaluatedFloat expects it;
// pass null when only the presence matters.
bool HasParam(const LWShaderGUIInfo* cls, const char* name, int* position)
{
    return ShaderInfo::FindParamByName(cls, name, position, nullptr) != nullptr;
}

// The default stands in only when no value was evaluated at this position.
double EvaluatedFloat(const BaseContainer& evaluated, int position, double def)
{
    const HostVariant* v = evaluated.Find(position);
    return v ? v->GetFloat() : def;
}

// As with SetFloat4ByName, a missing parameter gives 0 without a report.
int SetMatrixByName(LWShaderNode* node, const char* name, const LWMatrix4x4& m, MaterialBuildContext& context)
{
    const int index = ShaderParameterIndex(node, name);
    if (index < 0)
        return 0;
    const int result = node->SetParameterMatrix(index, m);
    Report(context, result);
    return result;
}

} // namespace

// ---------------------------------------------------------------- class lookups

const LWShaderGUIInfo* GetNodeContainerClassInfo(const BaseContainer* data)
{
    if (!data)
        return nullptr;
    const HostString name = data->GetString(SHADERNODE_CLASS);
    // A container without a class name is an ordinary case and gives null silently; only a name
    // that has no metadata is logged.
    if (name.IsEmpty())
        return nullptr;
    const std::string className = HostToStdString(name);
    const LWShaderGUIInfo* cls = ShaderInfo::GetGUIInfo(className.c_str());
    if (!cls)
        LW_Log(LW_LOG_DEBUG, "Unknown Shader Type %s", className.c_str());
    return cls;
}

// Goes from node data to its graph node to that node's container; a break anywhere in this chain
// gives null.
const LWShaderGUIInfo* GetShaderNodeClassInfo(const ShaderNodeData* nodeData)
{
    HostGraphNode* node = nodeData ? nodeData->GetNode() : nullptr;
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    LWKX_ASSERT(data);
    return data ? GetNodeContainerClassInfo(data) : nullptr;
}

// Every call gives the node a fresh sub-container through GetParamContainer, so do not hold on to
// a pointer from an earlier call.
BaseContainer* GetShaderNodeParamContainer(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    LWKX_ASSERT(data);
    return data ? GetParamContainer(data) : nullptr;
}

BaseContainer* GetParamContainer(BaseContainer* data)
{
    LWKX_ASSERT(data);
    const BaseContainer* sub = data ? data->GetContainer(SHADERNODE_COMPATIBILITY) : nullptr;
    // Null means the node has no such sub-container yet; reading a node from a file creates it.
    if (!sub)
        return nullptr;
    // Copies of a container share its sub-containers (an undo step, a copied node): the caller
    // may write, so the node gets a sub-container of its own first.
    data->SetContainer(SHADERNODE_COMPATIBILITY, BaseContainer(*sub));
    // Fetched again after the write, because the earlier pointer referred to the container that
    // has just been replaced.
    return const_cast<BaseContainer*>(data->GetContainer(SHADERNODE_COMPATIBILITY));
}

// ---------------------------------------------------------------- translation

void SetCameraPickerParameters(LWShaderNode* node, HostObject* picked, MaterialBuildContext& context)
{
    // These starting values are also the fallback: zero matrices and the render camera flag on.
    // They reach the node when nothing is picked, the object is not a camera, there is no frame or
    // the set-up fails.
    float m[16] = {};
    float p[16] = {};
    bool renderCamera = true;
    if (picked && IsCameraObject(picked) && context.frame) {
        // A temporary core camera is set up only to obtain its matrices. It is deleted on both
        // paths, after the matrices have been copied out.
        if (LWCamera* camera = LW_Camera_New()) {
            HostObject* cameraObject = GetCameraObject(picked);
            const FrameInfo& frame = *context.frame;
            if (SetupSceneCamera(camera, cameraObject, MutableFrame(context), frame.viewValue)) {
                SetupSceneCameraLens(camera, cameraObject, frame.frameSize, context.document, frame.viewValue, false,
                                     0, 1, frame.sceneScale);
                camera->GetTransformationMatrix(m, -1);
                camera->GetProjectionMatrix(p, -1);
                // Cleared only once both matrices are filled, so the shader is never told to use a
                // picked camera with zero matrices.
                renderCamera = false;
            }
            LW_Camera_Delete(camera);
        }
    }
    // Each row gathers every fourth element of the flat array, so elements 12, 13 and 14 end up as
    // the last component of rows 0, 1 and 2. Elements 3, 7, 11 and 15 are not passed on.
    const float row0[4] = {m[0], m[4], m[8], m[12]};
    const float row1[4] = {m[1], m[5], m[9], m[13]};
    const float row2[4] = {m[2], m[6], m[10], m[14]};
    // Only these four elements of the projection are passed, packed into one vector.
    const float projection[4] = {p[0], p[5], p[11], p[15]};
    SetFloat4ByName(node, "cameraMtxRow0", row0, context);
    SetFloat4ByName(node, "cameraMtxRow1", row1, context);
    SetFloat4ByName(node, "cameraMtxRow2", row2, context);
    SetFloat4ByName(node, "projValues", projection, context);
    const int index = ShaderParameterIndex(node, "bIsRenderCamera");
    if (index >= 0)
        Report(context, node->SetParameterBool(index, renderCamera));
}

LWLight* FindTranslatedLight(const MaterialBuildContext& context, const HostObject* object)
{
    if (!object || !IsLightObject(object))
        return nullptr;
    // The cast also copes with a null item, so an object without a translated light gives null
    // just like one that is not a light.
    auto* item = dynamic_cast<SceneLight*>(FindSceneItemForObject(context, object, kLightItemKind));
    return item ? item->coreLight : nullptr;
}

std::string CustomAovNameOrEmpty(const MaterialBuildContext& context, const std::string& name)
{
    // Only a Custom AOV of the frame can be named; any other name would shade nothing.
    if (!context.frame)
        return {};
    // A name known to the frame but of another type is treated like an unknown one and gives an
    // empty string.
    const auto it = context.frame->aovTypesByName.find(name);
    return it == context.frame->aovTypesByName.end() || it->second != AOV_TYPE_CUSTOM_ID ? std::string() : name;
}

// Creates or reuses the core node held in the entry and sets its parameters. With a base node the
// values are copied from it, and only connections and attribute spaces are set again, followed by
// the legacy parameters. False means there was no class or the core gave no node; a single
// parameter that cannot be set does not fail the build.
bool BuildShaderNodeFromGUIInfo(ShaderNodeEntry& entry, LWShaderNode* baseNode, const std::string& nodeName,
                                const BaseContainer& evaluated, const BaseContainer* compatibility,
                                const LWShaderGUIInfo* cls, const ShaderGraphLevels* levels,
                                const GraphNodeRecord* record, MaterialBuildContext& context,
                                ShaderNodeCommon* state)
{
    LWKX_ASSERT(cls);
    if (!cls)
        return false;
    const LWShaderClassTranslationInfo* translation = TranslationEntry(cls);
    // The core may know the class by a newer name than the metadata, so both the comparison and
    // the creation below use the current one.
    const char* coreClass = translation ? translation->GetCurrentClassName() : cls->GetClassName();

    LWShaderNode* node = entry.node;
    // The node is kept only if class and name both still match. Reuse leaves the pointer as it is
    // for whatever links to it.
    if (!node || std::strcmp(node->GetClassName(), coreClass) != 0 ||
        std::strcmp(node->GetName(), nodeName.c_str()) != 0) {
        if (node) {
            // The name goes free before a node of another class takes it.
            node->PrepareRelease();
            LW_ShaderNode_Release(node);
            // Cleared at once, so the entry does not keep a released node if the creation below
            // fails.
            entry.node = nullptr;
        }
        node = LW_ShaderNode_Get(nodeName.c_str(), coreClass);
        LWKX_ASSERT(node);
        if (!node)
            return false;
        entry.node = node;
        if (context.collector)
            context.collector->MarkChanged();
    }

    const bool fromBase = baseNode != nullptr;
    // The copy comes before any parameter is set, otherwise it would overwrite the values that
    // belong to this instance.
    if (fromBase)
        node->CopyFrom(baseNode);
    node->BeginUpdate();

    // Holds core indices that a texture has already supplied, so that their own stored values are
    // skipped later in the loop.
    std::set<int32_t> handled;
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param);
        if (!param || !ShaderInfo::IsParamSupported(param))
            continue;
        const int type = param->GetType();
        const char* name = param->GetName();
        // The class's own name serves to look up connections, and the current core name to find
        // the parameter on the node.
        const char* coreName = CurrentName(translation, name);
        const int coreIndex = ShaderParameterIndex(node, coreName);
        // A camera picker has no single core parameter, so a missing index does not rule it out.
        if (coreIndex < 0 && type != LW_GUITYPE_CAMERAPICKER)
            continue;

        if (record) {
            // Connections are looked at before the base test, so an instance gets its own links
            // too.
            const auto link = record->inputs.find(name);
            if (link != record->inputs.end()) {
                LWShaderNode* source = nullptr;
                std::string output;
                GetSourceShaderNode(source, output, link->second, context);
                LWKX_ASSERT(source && !output.empty());
                // A source that did not resolve leaves the parameter unlinked, and its evaluated
                // value is still not used, because the loop moves on either way.
                if (source && !output.empty() && coreIndex >= 0)
                    Report(context, node->SetParameterNode(coreIndex, source, output.c_str()));
                continue;
            }
        }
        // Instances keep the base's values; only the attribute spaces differ per object.
        if (fromBase && type != LW_GUITYPE_TSPACE && type != LW_GUITYPE_CSPACE)
            continue;
        if (coreIndex >= 0 && handled.count(coreIndex))
            continue;
        // The result is ignored on purpose of the loop: a value that is absent or of the wrong
        // type leaves the core parameter as it was.
        ApplyShaderNodeParameter(context, i, coreName, coreIndex, param, node, levels, evaluated, handled, state);
    }

    // Must follow the loop, which sets "placementMatrix" without the rotation, and must come
    // before EndUpdate so that it belongs to the same update.
    ApplyLegacyShaderParameters(node, cls, evaluated, compatibility, context);

    // Closes the update opened above; the returned bits go to the collector so that it learns what
    // changed.
    const uint32_t changes = node->EndUpdate();
    if (context.collector)
        context.collector->NotifyBits(changes);
    return true;
}

// Gives the core node and output name behind a connection, the node both as result and through the
// reference. The output name may be filled in although the node is null, so callers must check
// both.
LWShaderNode* GetShaderNodeOutput(LWShaderNode*& node, std::string& outputName, const GraphInputLink& connection,
                                  MaterialBuildContext& context)
{
    node = nullptr;
    HostGraphNode* source = connection.source.legacy;
    LWKX_ASSERT(source);
    if (!source)
        return nullptr;
    // An OSL node's class is the one its source compiled to; without a compiled class the port
    // name is the only name there is.
    const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(source);
    LWKX_ASSERT(cls);
    outputName = cls ? ShaderInfo::TranslateName(cls, connection.outputName) : connection.outputName;
    LWKX_ASSERT(context.instance);
    // The source's core node is found through the instance by the index stored in the connection,
    // not by its name.
    node = context.instance ? context.instance->GetShaderNode(connection.sourceIndex) : nullptr;
    LWKX_ASSERT(node);
    return node;
}

// Sets one parameter from its evaluated value. False mostly means that the value was absent or of
// a type the parameter does not take, in which case the core keeps what it had; the types have to
// match, apart from integers given to a bool.
bool ApplyShaderNodeParameter(MaterialBuildContext& context, int32_t position, const char* coreName,
                              int32_t coreIndex, const ShaderParamInfo* param, LWShaderNode* node,
                              const ShaderGraphLevels* levels, const BaseContainer& evaluated,
                              std::set<int32_t>& handled, ShaderNodeCommon* state)
{
    (void)levels;
    (void)state;
    LWKX_ASSERT(node && param);
    if (!node || !param)
        return false;
    // The position in the class selects the value, while coreIndex selects the parameter on the
    // node.
    const HostVariant* value = evaluated.Find(position);
    const int type = param->GetType();
    // Camera pickers spread over parameters of their own names; every other type sets its own.
    if (type != LW_GUITYPE_CAMERAPICKER && coreIndex < 0)
        return false;
    using T = HostVariant::Type;
    // False for an absent value as well, so each case below may use the value once this test has
    // passed.
    auto is = [value](T t) { return value && value->GetType() == t; };

    switch (type) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE: {
        if (!is(T::Vector))
            return false;
        // Colours are converted to the render space and closures are set like opaque colours, with
        // 1 as the fourth component.
        const Vector c = ToRenderColor(context, value->GetVector());
        Report(context, node->SetParameterFloat4(coreIndex, LWVector4{float(c.x), float(c.y), float(c.z), 1.0f}));
        return true;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        const auto* color = value ? static_cast<const LWColorAlpha*>(value->GetCustomData(DTYPE_LWCOLORALPHA)) : nullptr;
        if (!color)
            return false;
        // Only the three colour components are converted; alpha is passed on as it is.
        const Vector c = ToRenderColor(context, Vector{color->red, color->green, color->blue});
        Report(context, node->SetParameterFloat4(
                            coreIndex, LWVector4{float(c.x), float(c.y), float(c.z), float(color->alpha)}));
        return true;
    }
    case LW_GUITYPE_FLOAT3: {
        if (!is(T::Vector))
            return false;
        // Set without colour conversion, unlike the colour types above, because these are plain
        // numbers.
        const Vector v = value->GetVector();
        Report(context, node->SetParameterFloat3(coreIndex, LWVector3{float(v.x), float(v.y), float(v.z)}));
        return true;
    }
    case LW_GUITYPE_FLOAT2: {
        if (!is(T::Vector))
            return false;
        // The host has no pair here but a three-part vector, of which x and y are used.
        const Vector v = value->GetVector();
        Report(context, node->SetParameterFloat2(coreIndex, LWVector2{float(v.x), float(v.y)}));
        return true;
    }
    case LW_GUITYPE_FLOAT:
        // An integer value is refused and not converted, so the evaluation has to deliver a float.
        if (!is(T::Float))
            return false;
        Report(context, node->SetParameterFloat(coreIndex, float(value->GetFloat())));
        return true;
    case LW_GUITYPE_BOOL:
        // Integers are accepted too, as a flag may have been evaluated as a number.
        if (!is(T::Bool) && !is(T::Int32) && !is(T::Int64))
            return false;
        Report(context, node->SetParameterBool(coreIndex, value->GetBool()));
        return true;
    case LW_GUITYPE_INT:
        if (!is(T::Int32) && !is(T::Int64))
            return false;
        Report(context, node->SetParameterInt(coreIndex, value->GetInt32()));
        return true;
    case LW_GUITYPE_MATRIX4X4:
        if (!is(T::Matrix))
            return false;
        Report(context, node->SetParameterMatrix(coreIndex, HostMatrixToLW(value->GetMatrix())));
        return true;
    case LW_GUITYPE_CURVE:
    case LW_GUITYPE_COLORRAMP: {
        const bool ramp = type == LW_GUITYPE_COLORRAMP;
        // The parameter's type decides which custom data is asked for, which is what makes the
        // casts below valid.
        const CustomDataValue* data = value ? value->GetCustomData(ramp ? DTYPE_HOST_GRADIENT : DTYPE_HOST_SPLINE)
                                            : nullptr;
        if (!data)
            return false;
        LWCurve* curve = LW_Curve_Get(CurveName(node, coreName).c_str());
        LWKX_ASSERT(curve);
        if (!curve)
            return true;
        if (!ramp) {
            // A plain curve needs no colour converter; a ramp does, and without one it takes the
            // error path.
            CurveDataToCurve(curve, static_cast<const CurveData&>(*data), false);
        } else if (!context.colorConverter ||
                   !GradientToColorCurve(curve, static_cast<const Gradient&>(*data), *context.colorConverter,
                                         context.document)) {
            LW_Log(LW_LOG_ERROR, "Gradient conversion failed in Shader Node '%s'", node->GetName());
        }
        // Set even after a failed conversion, so the parameter refers to its curve either way.
        Report(context, node->SetParameterCurve(coreIndex, curve));
        // Ends this function's hold on the curve obtained above, and only after the node has been
        // given it.
        LW_Curve_Release(curve);
        return true;
    }
    case LW_GUITYPE_TEXTURE: {
        const auto* file = value ? static_cast<const LWFile*>(value->GetCustomData(DTYPE_LWFILE)) : nullptr;
        if (!file)
            return false;
        const HostPath path = ResolveFile(*file, context);
        // The companions take the file's layer and colour space, never their own stored values.
        const std::string name = coreName;
        for (const char* suffix : {"_layername", "_colorSpace"}) {
            // A texture "map" claims "map_layername" and "map_colorSpace" if the node has them;
            // the build loop then skips both when it reaches them.
            const int companion = ShaderParameterIndex(node, (name + suffix).c_str());
            if (companion >= 0)
                handled.insert(companion);
        }
        const HostString colorSpace = MapColorSpace(context, file->colorspace);
        return SetTextureParameter(node, coreName, path, file->layerset, colorSpace, 0, context);
    }
    case LW_GUITYPE_FILENAME: {
        const auto* file = value ? static_cast<const LWFile*>(value->GetCustomData(DTYPE_LWFILE)) : nullptr;
        if (!file)
            return false;
        return SetFileNameParameter(node, coreName, ResolveFile(*file, context), 0, context);
    }
    case LW_GUITYPE_LIGHT: {
        if (!is(T::Link))
            return false;
        // An unresolved link or an untranslated light gives null, which is still set, so that a
        // light from an earlier update does not stay behind.
        LWLight* light = FindTranslatedLight(context, ResolveObject(*value, context.document));
        Report(context, node->SetParameterLight(coreIndex, light));
        return true;
    }
    case LW_GUITYPE_TSPACE:
    case LW_GUITYPE_CSPACE: {
        if (!is(T::String))
            return false;
        HostString attribute = value->GetString();
        // Surrounding spaces would keep the name from matching an attribute.
        TrimString(attribute, U' ');
        // An attribute is not a plain value: it is registered for the instance and its users,
        // under the core parameter's name. If that fails, the result is false.
        if (!AddAttributeAssociation(context, node, coreName, attribute, HostString(), context.instance,
                                     context.users, context.material,
                                     context.frame ? &context.frame->materialOverride : nullptr, context.document)) {
            LW_Log(LW_LOG_DEBUG, "ShaderNode: Param[%d] %s(%s) = Could not resolve attribute %s", int(position),
                   coreName, ShaderInfo::GetParamTypeName(type), HostToStdString(attribute).c_str());
            return false;
        }
        return true;
    }
    case LW_GUITYPE_STRING: {
        if (!is(T::String))
            return false;
        HostString text = value->GetString();
        // Free text is trimmed here, while the layer name in the next case is passed on exactly as
        // stored.
        TrimString(text, U' ');
        Report(context, node->SetParameterString(coreIndex, HostToStdString(text).c_str()));
        return true;
    }
    case LW_GUITYPE_LAYERNAME:
        if (!is(T::String))
            return false;
        Report(context, node->SetParameterString(coreIndex, HostToStdString(value->GetString()).c_str()));
        return true;
    case LW_GUITYPE_COLORSPACE:
        if (!is(T::String))
            return false;
        Report(context, node->SetParameterString(
                            coreIndex, HostToStdString(MapColorSpace(context, value->GetString())).c_str()));
        return true;
    case LW_GUITYPE_AOVNAME: {
        const auto* aov = value ? static_cast<const LWAOVRef*>(value->GetCustomData(DTYPE_LWAOVREF)) : nullptr;
        if (!aov)
            return false;
        // A name that is not a Custom AOV becomes an empty string, which is set all the same and
        // so clears an earlier name.
        const std::string name = CustomAovNameOrEmpty(context, HostToStdString(aov->name));
        Report(context, node->SetParameterString(coreIndex, name.c_str()));
        return true;
    }
    case LW_GUITYPE_CAMERAPICKER:
        if (!is(T::Link))
            return false;
        // A link that resolves to nothing still gets here as null and selects the render camera; a
        // value that is not a link changes nothing.
        SetCameraPickerParameters(node, ResolveObject(*value, context.document), context);
        return true;
    default: return false;
    }
}

// Sets parameters that have no direct stored counterpart: compatibility switches, the placement
// matrix combined with the rotation, and the colour matrices of the texture layers. It reads the
// same evaluated values as the build loop.
void ApplyLegacyShaderParameters(LWShaderNode* node, const LWShaderGUIInfo* cls, const BaseContainer& evaluated,
                                 const BaseContainer* compatibility, MaterialBuildContext& context)
{
    LWKX_ASSERT(node && cls);
    if (!node || !cls)
        return;
    const char* className = cls->GetClassName();
    const bool environment = std::strcmp(className, "Environment") == 0;
    if (!environment) {
        // This flag is set when a "Hair" node older than version 5 is read. A node that carries it
        // gets nothing else from this function.
        if (compatibility && compatibility->GetBool(SHADERNODE_COMPAT_HAIR_SHAVE)) {
            if (HasParam(cls, "shaveCompatibility", nullptr)) {
                const int index = ShaderParameterIndex(node, "shaveCompatibility");
                if (index >= 0)
                    Report(context, node->SetParameterBool(index, true));
            }
            return;
        }
        // Applies only with a frame whose scene scale is not in legacy mode; otherwise both scales
        // keep the values the loop gave them.
        if (std::strcmp(className, "ZentorNoise") == 0 && context.frame && !context.frame->sceneScale.legacyMode) {
            for (const char* name : {"legacy_globalscale_obj", "legacy_globalscale_world"}) {
                const int index = HasParam(cls, name, nullptr) ? ShaderParameterIndex(node, name) : -1;
                if (index >= 0)
                    Report(context, node->SetParameterFloat(index, 10.0f));
            }
        }
    } else {
        int rx = -1, ry = -1, rz = -1, placement = -1;
        // All four parameters are needed, and each test also fills in the position under which the
        // value is read below.
        if (HasParam(cls, "rotation_x", &rx) && HasParam(cls, "rotation_y", &ry) && HasParam(cls, "rotation_z", &rz) &&
            HasParam(cls, "placementMatrix", &placement)) {
            // The angles are stored in degrees, so 90 becomes about 1.5708; an absent angle counts
            // as 0 and leaves its axis unrotated.
            const float x = float(EvaluatedFloat(evaluated, rx, 0.0) * kDegreesToRadians);
            const float y = float(EvaluatedFloat(evaluated, ry, 0.0) * kDegreesToRadians);
            const float z = float(EvaluatedFloat(evaluated, rz, 0.0) * kDegreesToRadians);
            LWMatrix4x4 rotX, rotY, rotZ;
            // Only the four entries of the rotated plane are written in each matrix; the others
            // keep their default, which has to be the identity. With x = 90 degrees, row 1 becomes
            // (0, 0, 1).
            rotX.m[1][1] = std::cos(x), rotX.m[1][2] = std::sin(x);
            rotX.m[2][1] = -std::sin(x), rotX.m[2][2] = std::cos(x);
            rotY.m[0][0] = std::cos(y), rotY.m[0][2] = -std::sin(y);
            rotY.m[2][0] = std::sin(y), rotY.m[2][2] = std::cos(y);
            rotZ.m[0][0] = std::cos(z), rotZ.m[0][1] = std::sin(z);
            rotZ.m[1][0] = -std::sin(z), rotZ.m[1][1] = std::cos(z);
            // Starts from the evaluated matrix and not from the node's current one, so repeated
            // updates do not add the rotation up.
            const HostVariant* stored = evaluated.Find(placement);
            const Matrix host = stored && stored->GetType() == HostVariant::Type::Matrix ? stored->GetMatrix() : Matrix();
            LWMatrix4x4 m = HostMatrixToLW(host);
            // The order X, Y, Z matters, as matrix products cannot be swapped without changing the
            // result.
            m.Multiply(m, rotX);
            m.Multiply(m, rotY);
            m.Multiply(m, rotZ);
            SetMatrixByName(node, "placementMatrix", m, context);
        }
    }

    // Texture effects of layers 0 to 4; most classes have none, so the exposure is asked first.
    static const char* const names[5][4] = {
        {"tex0_exp", "tex0_hue", "tex0_sat", "effectsMatrix0"}, {"tex1_exp", "tex1_hue", "tex1_sat", "effectsMatrix1"},
        {"tex2_exp", "tex2_hue", "tex2_sat", "effectsMatrix2"}, {"tex3_exp", "tex3_hue", "tex3_sat", "effectsMatrix3"},
        {"tex4_exp", "tex4_hue", "tex4_sat", "effectsMatrix4"}};
    for (const auto& layer : names) {
        int exposure = -1, hue = -1, saturation = -1;
        // A layer counts only when the class has all three settings; one that lacks any of them is
        // skipped and the next is still tried.
        if (!HasParam(cls, layer[0], &exposure) || !HasParam(cls, layer[1], &hue) ||
            !HasParam(cls, layer[2], &saturation))
            continue;
        LWMatrix4x4 adjust;
        // An absent hue counts as 0, saturation as 100 and exposure as 0. The single settings are
        // folded into one matrix here.
        LW_ComputeColorAdjustMatrix(adjust, float(EvaluatedFloat(evaluated, hue, 0.0)),
                                    float(EvaluatedFloat(evaluated, saturation, 100.0)), 100.0f,
                                    float(EvaluatedFloat(evaluated, exposure, 0.0)));
        // A class may have the three settings without the matrix parameter, and then the result is
        // not used.
        if (HasParam(cls, layer[3], nullptr))
            SetMatrixByName(node, layer[3], adjust, context);
    }
}
