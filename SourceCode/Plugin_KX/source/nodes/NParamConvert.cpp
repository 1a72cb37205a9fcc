/*
 * Turns the value on one host node port into a typed write on a core shader node.
 * ConvertParameterValue picks the case by the parameter's core type: plain values go through
 * ReadPort and a Set call, while textures, file names, attribute names and linked objects have
 * helpers of their own. Colours pass through the context's colour converter, and files are
 * resolved for the context's frame when it has one. Results of the Set calls made here go to the
 * context's collector through Report, so a refused write does not change the returned value. The
 * context is shared by the helpers, and the done set carries texture companions back to the
 * caller.
 */
#include "nodes/NParamConvert.h"

#include "ColorSettings.h"
#include "GraphNodes.h"
#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "ShaderAttributes.h"
#include "ShaderInfo.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/Utils.h"
#include "nodes/NGradients.h"
#include "nodes/NNodeUtils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

using namespace zentor;

namespace {

// Label given to ReportAssertion together with the line number.
constexpr const char* kAssertFile = "source/nodes/NParamConvert";
constexpr const char* kNodeSpaceId = "lorvane4kx.class.nodespace";

// Tells the collector whether a core call failed: zero is passed on as false, any other result as
// true. Without a collector the result is dropped.
void Report(MaterialBuildContext& context, int result)
{
    if (context.collector)
        context.collector->Notify(result != 0);
}

// The port's value as T. An empty port gives no value quietly; a value of another kind is
// reported as the host reports a refused read.
template <class T>
bool ReadPort(const GraphNode& node, const Id& portId, T& out)
{
    const Data value = GetInputPortValue(node, portId);
    if (value.IsEmpty())
        return false;
    Result<T> typed = value.Get<T>();
    if (typed.IsError()) {
        ReportError(typed.GetError());
        return false;
    }
    // Written only on success, so after a false return the caller's variable still holds its
    // initial value.
    out = std::move(*typed);
    return true;
}

// Without a colour converter the components come back unchanged. Alpha has no place here; callers
// that have one pass it on themselves.
Vector ToRenderSpace(const MaterialBuildContext& context, double r, double g, double b)
{
    const Vector color{r, g, b};
    return context.colorConverter ? context.colorConverter->ApplyOCIOPoint(color) : color;
}

HostString MapColorSpace(const MaterialBuildContext& context, const HostString& name)
{
    return context.colorConverter ? context.colorConverter->MapInputColorSpace(name) : name;
}

HostString TrimmedBlanks(HostString text)
{
    TrimString(text, U' ');
    return text;
}

::Matrix ToHostMatrix(const zentor::Matrix& m)
{
    ::Matrix out;
    // The twelve values are four groups of three, with the offset first: v[0] to v[2] are the
    // offset, v[3] to v[5] the first axis, and v[9] to v[11] the third.
    out.off = Vector{m.v[0], m.v[1], m.v[2]};
    out.v1 = Vector{m.v[3], m.v[4], m.v[5]};
    out.v2 = Vector{m.v[6], m.v[7], m.v[8]};
    out.v3 = Vector{m.v[9], m.v[10], m.v[11]};
    return out;
}

// With a frame, the file is resolved for that frame's time and rate, so the path can differ from
// frame to frame; without one it is resolved against the document alone.
HostPath ResolveFileOfFrame(const LWFile& file, const MaterialBuildContext& context)
{
    HostPath path;
    if (context.frame)
        file.ResolveFileAtTime(path, context.frame->time, context.frame->frameRate);
    else
        file.ResolveFile(path, context.document);
    return path;
}

// Texture paths are searched in the texture folders too.
constexpr Int32 kResolveTexturePaths = 1;

// Sets the texture's path, layer and colour space in one call. The companion indices go into done
// before the port is read, so they stay marked even when the read fails and this returns false.
bool ConvertTexture(MaterialBuildContext& context, const std::string& name, LWShaderNode* node,
                    const GraphNode& hostNode, const Id& portId, std::set<Int64>& done)
{
    // The companions take the file's layer and colour space, never values of their own ports.
    const int layerIndex = node->GetParameterIndex((name + "_layername").c_str());
    if (layerIndex >= 0)
        done.insert(layerIndex);
    const int spaceIndex = node->GetParameterIndex((name + "_colorSpace").c_str());
    if (spaceIndex >= 0)
        done.insert(spaceIndex);
    LWFile file;
    file.Reset();
    // The layer is asked for only when the shader has a matching "_layername" parameter to go with
    // the texture.
    if (!file.ReadFromPortBundle(hostNode, portId, layerIndex >= 0))
        return false;
    const HostPath path = ResolveFileOfFrame(file, context);
    SetTextureParameter(node, name.c_str(), path, file.layerset, MapColorSpace(context, file.colorspace),
                        kResolveTexturePaths, context);
    return true;
}

// Unlike a texture, a plain file name has no companions: the layer is not read and only the
// resolved path is set.
bool ConvertFileName(MaterialBuildContext& context, const std::string& name, LWShaderNode* node,
                     const GraphNode& hostNode, const Id& portId)
{
    LWFile file;
    file.Reset();
    if (!file.ReadFromPortBundle(hostNode, portId, false))
        return false;
    SetFileNameParameter(node, name.c_str(), ResolveFileOfFrame(file, context), kResolveTexturePaths, context);
    return true;
}

// The port holds an attribute's name, not a value. It is tied to the parameter through an
// association with the context's instance, users and material, and false is returned when that
// association cannot be made.
bool ConvertAttributeSpace(MaterialBuildContext& context, Int32 ordinal, const std::string& name, Int32 type,
                           LWShaderNode* node, const GraphNode& hostNode, const Id& portId)
{
    HostString attribute;
    if (!ReadPort(hostNode, portId, attribute))
        return false;
    attribute = TrimmedBlanks(attribute);
    // The material override comes from the frame, so it is null when the context has none.
    if (!AddAttributeAssociation(context, node, name.c_str(), attribute, HostString(), context.instance,
                                 context.users, context.material,
                                 context.frame ? &context.frame->materialOverride : nullptr, context.document)) {
        // An unresolved attribute is only logged at debug level; the collector is not told.
        LW_Log(LW_LOG_DEBUG, "ShaderNode: Param[%d] %s(%s) = Could not resolve attribute %s", int(ordinal),
               name.c_str(), ShaderInfo::GetParamTypeName(type), HostToStdString(attribute).c_str());
        return false;
    }
    return true;
}

// The port's linked object, or null also when the port holds nothing.
HostObject* PortObject(const MaterialBuildContext& context, const GraphNode& node, const Id& portId)
{
    // An empty port is sorted out before the lookup, so it gives null without reaching the
    // material check in ResolveLinkedObject.
    const Data value = GetInputPortValue(node, portId);
    return value.IsEmpty() ? nullptr : ResolveLinkedObject(context.material, value);
}

} // namespace

HostObject* ResolveLinkedObject(HostMaterial* material, const Data& value)
{
    // The link is resolved in the material's node space, so without a material there is nothing to
    // look it up in.
    if (!material) {
        ReportAssertion(kAssertFile, __LINE__);
        return nullptr;
    }
    const zentor::ObjectLink* link = value.GetPtr<zentor::ObjectLink>();
    if (!link)
        return nullptr;
    HostElement* element = ResolveNodeSpaceObjectLink(material, Id(kNodeSpaceId), *link, false);
    // The type is tested before the cast, so an element that is not an object gives null.
    return element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
}

// True means a value was found and handed to the core, not that the core took it: a refusal
// reaches only the collector. The curve, gradient, texture, file and attribute cases return their
// helper's answer instead.
bool ConvertParameterValue(MaterialBuildContext& context, Int32 ordinal, const std::string& parameterName,
                           Int64 coreIndex, Int32 type, LWShaderNode* coreNode, SceneMaterial* material,
                           const GraphNode& hostNode, const Id& portId, std::set<Int64>& done, Data* outValue)
{
    (void)material;
    (void)outValue;
    if (!coreNode) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    const int index = int(coreIndex);
    switch (type) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE: {
        Color c;
        if (!ReadPort(hostNode, portId, c))
            return false;
        // These types carry no alpha of their own, so the fourth component is fixed at 1.
        const Vector v = ToRenderSpace(context, c.r, c.g, c.b);
        Report(context, coreNode->SetParameterFloat4(index, LWVector4{float(v.x), float(v.y), float(v.z), 1.0f}));
        return true;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        ColorA c;
        // A port stored before it held alpha keeps a colour without it: opaque.
        const Data stored = GetInputPortValue(hostNode, portId);
        // Tested before ReadPort, which would report a stored Color as a value of the wrong kind.
        if (const Color* rgb = stored.GetPtr<Color>())
            c = ColorA{rgb->r, rgb->g, rgb->b, 1.0};
        else if (!ReadPort(hostNode, portId, c))
            return false;
        const Vector v = ToRenderSpace(context, c.r, c.g, c.b);
        // Only r, g and b were converted; alpha is passed on as stored.
        Report(context,
               coreNode->SetParameterFloat4(index, LWVector4{float(v.x), float(v.y), float(v.z), float(c.a)}));
        return true;
    }
    case LW_GUITYPE_FLOAT3: {
        Vector3 v;
        if (!ReadPort(hostNode, portId, v))
            return false;
        Report(context, coreNode->SetParameterFloat3(index, LWVector3{float(v.x), float(v.y), float(v.z)}));
        return true;
    }
    case LW_GUITYPE_FLOAT2: {
        Vector2 v;
        if (!ReadPort(hostNode, portId, v))
            return false;
        Report(context, coreNode->SetParameterFloat2(index, LWVector2{float(v.x), float(v.y)}));
        return true;
    }
    case LW_GUITYPE_FLOAT: {
        Float v = 0;
        if (!ReadPort(hostNode, portId, v))
            return false;
        Report(context, coreNode->SetParameterFloat(index, float(v)));
        return true;
    }
    case LW_GUITYPE_BOOL: {
        bool v = false;
        if (!ReadPort(hostNode, portId, v))
            return false;
        Report(context, coreNode->SetParameterBool(index, v));
        return true;
    }
    case LW_GUITYPE_INT: {
        // Enumeration values arrive as the description stored them (negative ones encoded).
        Int64 v = 0;
        if (!ReadPort(hostNode, portId, v))
            return false;
        // Keeps the low 32 bits and reads them as signed, which brings encoded negatives back: a
        // stored 4294967295 becomes -1, and 5 stays 5.
        Report(context, coreNode->SetParameterInt(index, Int32(UInt32(UInt64(v) & 0xFFFFFFFFu))));
        return true;
    }
    case LW_GUITYPE_MATRIX4X4: {
        zentor::Matrix m;
        if (!ReadPort(hostNode, portId, m))
            return false;
        // Two steps: the node graph's flat matrix becomes the host's matrix, which is then
        // converted to the core's layout.
        Report(context, coreNode->SetParameterMatrix(index, HostMatrixToLW(ToHostMatrix(m))));
        return true;
    }
    case LW_GUITYPE_CURVE:
        return ConvertCurveParameter(context, coreNode, parameterName, coreIndex, hostNode, portId);
    case LW_GUITYPE_COLORRAMP:
        return ConvertGradientParameter(context, coreNode, parameterName, coreIndex, hostNode, portId);
    case LW_GUITYPE_TEXTURE: return ConvertTexture(context, parameterName, coreNode, hostNode, portId, done);
    case LW_GUITYPE_FILENAME: return ConvertFileName(context, parameterName, coreNode, hostNode, portId);
    case LW_GUITYPE_LIGHT: {
        // An empty port, a link to anything but a translated light: the parameter names none.
        LWLight* light = FindTranslatedLight(context, PortObject(context, hostNode, portId));
        // The light is set even when null, which clears whatever the parameter held before.
        Report(context, coreNode->SetParameterLight(index, light));
        return true;
    }
    case LW_GUITYPE_CAMERAPICKER:
        // No index is used here, which is why a coreIndex of -1 does no harm in this case.
        SetCameraPickerParameters(coreNode, PortObject(context, hostNode, portId), context);
        return true;
    case LW_GUITYPE_TSPACE:
    case LW_GUITYPE_CSPACE:
        return ConvertAttributeSpace(context, ordinal, parameterName, type, coreNode, hostNode, portId);
    case LW_GUITYPE_STRING: {
        HostString text;
        if (!ReadPort(hostNode, portId, text))
            return false;
        Report(context, coreNode->SetParameterString(index, HostToStdString(TrimmedBlanks(text)).c_str()));
        return true;
    }
    case LW_GUITYPE_AOVNAME: {
        // Not trimmed: the name must match the AOV's exactly.
        HostString text;
        if (!ReadPort(hostNode, portId, text))
            return false;
        // The name is checked against the context's custom AOVs, and the result is set even when
        // it is empty.
        const std::string name = CustomAovNameOrEmpty(context, HostToStdString(text));
        Report(context, coreNode->SetParameterString(index, name.c_str()));
        return true;
    }
    case LW_GUITYPE_COLORSPACE: {
        HostString text;
        if (!ReadPort(hostNode, portId, text))
            return false;
        // Blanks are trimmed before the mapping, so a padded name is looked up in its bare form.
        const HostString mapped = MapColorSpace(context, TrimmedBlanks(text));
        Report(context, coreNode->SetParameterString(index, HostToStdString(mapped).c_str()));
        return true;
    }
    default:
        // FLOAT4, UINT4, UV, UVW and LAYERNAME have no port value to convert.
        return false;
    }
}
