// The evaluation of shader node parameters: values from the node container or from the node's
// input ports into its evaluated values, the preview of a node, its time dependence and the
// checksum of the cameras it picks.
#include "GraphNodes.h"

#include "GraphUtils.h"
#include "LWColorAlpha.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "ShaderNodeChecks.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/gradient.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Threshold for the noise speed in IsTimeDependentShaderNode: a speed whose magnitude lies below
// it counts as standing still.
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr Int32 kNoiseAnimationSpeedId = 10009;

// Compares the exact node type, and a null node reads as type 0. EvaluateShaderPortValue uses the
// answer to tell a link between shaders from a value it has to calculate.
bool IsShaderGraphSource(const HostGraphNode* node)
{
    const Int32 type = node ? node->GetType() : 0;
    return type == ID_GV_SHADER || type == ID_GV_OSLSHADER;
}

// Gives null for a missing value, an empty link, a null document, or a target that is not an
// object, so callers need one null test for all of these.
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
    // Copies the whole variant once it is known to hold custom data of the wanted type. Otherwise
    // it returns false and writes nothing, whereas the plain types below store their default and
    // report success.
    auto customData = [&](Int32 dataType) {
        if (!value || !value->GetCustomData(dataType))
            return false;
        evaluated.Set(position, *value);
        return true;
    };
    const int type = param->GetType();
    switch (type) {
    // Colours, closures and both float tuples share one vector form, so a FLOAT2 is stored as a
    // full Vector too. PreviewFromValue relies on this when it reads them back with GetVector.
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE:
    case LW_GUITYPE_FLOAT3:
    case LW_GUITYPE_FLOAT2: evaluated.Set(position, HostVariant(value ? value->GetVector() : Vector())); return true;
    case LW_GUITYPE_COLOR_RGBA: return customData(DTYPE_LWCOLORALPHA);
    case LW_GUITYPE_FLOAT: evaluated.SetFloat(position, value ? value->GetFloat() : 0.0); return true;
    case LW_GUITYPE_BOOL: evaluated.SetBool(position, value && value->GetBool()); return true;
    // The evaluated container receives the number that DecodeEnumValue returns, not the one stored
    // in the node. A missing entry is decoded as well, starting from 0.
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
        // A wrong object here is only worth a warning: the link is emptied and the call still
        // succeeds. The camera case below treats the same mistake as an error, returns false and
        // leaves the position unwritten.
        if (object && !IsLightObject(object)) {
            LW_Log(LW_LOG_WARNING, "ShaderNode: Param[%d] %s(%s) = Object '%s' is not a light", int(position), name,
                   ShaderInfo::GetParamTypeName(type), ObjectPathName(object, std::string()).c_str());
            object = nullptr;
        }
        // The link is rebuilt from the resolved object's marker, so a target that did not resolve
        // is stored as an empty link instead of the original one.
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
    // A type without a case above stores nothing, and the false tells the caller that the position
    // has no evaluated value.
    default: return false;
    }
}

int ParamPosition(const LWShaderGUIInfo* cls, const char* name)
{
    // Starts at -1 so that a name the lookup does not find can be passed on as it is:
    // ComputeParameterPreview returns at once for a negative position.
    int position = -1;
    ShaderInfo::FindParamByName(cls, name, &position, nullptr);
    return position;
}

// Samples a colour (and its weight) into a fresh record and adds it onto the node's preview.
void Overlay(ShaderPreviewInfo& preview, int colourPosition, int weightPosition, const LWShaderGUIInfo* cls,
             const std::vector<HostInValue*>* inputs, const BaseContainer& evaluated, HostDocument* doc)
{
    // The fresh record keeps the sampling from overwriting the preview before the two are mixed.
    // Each channel is then the sum of both weighted colours, cut to 0..1: 0.5 at weight 0.8 plus
    // 0.6 at weight 0.5 gives 0.4 + 0.3 = 0.7.
    ShaderPreviewInfo overlay;
    ComputeParameterPreview(overlay, 0, colourPosition, weightPosition, cls, inputs, evaluated, doc);
    for (int c = 0; c < 3; ++c)
        preview.color[c] =
            std::clamp(preview.color[c] * preview.weight + overlay.color[c] * overlay.weight, 0.0, 1.0);
    // The old weight is now part of the colour. Leaving it in place would apply it a second time
    // in the next overlay or when the preview is shown.
    preview.weight = 1.0;
}

} // namespace

// Two keys are at work: descId finds the value in the node's container, while position, the
// parameter's index in its class, is where the result goes in evaluated.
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
    // Success here means that nothing had to be stored: evaluated has no new entry at this
    // position although the call returns true.
    if (HostGraphPort* input = port->GetPort(); input && FollowPortConnection(input, source, output) &&
                                                 IsShaderGraphSource(source))
        return true;
    // The port has to be calculated before GetValue, which would otherwise not reflect this run.
    // If that fails, evaluated stays unchanged.
    if (!port->Calculate(run))
        return false;
    const HostVariant value = port->GetValue();
    return StoreValue(position, name, &value, param, evaluated, doc);
}

namespace {

// What a preview takes over from another node's preview: never the parameter indexes.
void CopyPreview(ShaderPreviewInfo& target, const ShaderPreviewInfo& source)
{
    // The parameter indexes refer to the target's own class; taken from a node of another class
    // they would point at unrelated parameters.
    target.file = source.file;
    for (int c = 0; c < 3; ++c)
        target.color[c] = source.color[c];
    target.alpha = source.alpha;
    target.weight = source.weight;
    target.kind = source.kind;
}

// Returns a pointer into the node's own state, not a copy, and computes nothing: the caller sees
// the preview as that node last left it. Null when the node is null or its data is not a
// ShaderNodeData.
const ShaderPreviewInfo* NodePreview(HostGraphNode* node, Int32 mode)
{
    // A node holds one preview record, whatever its output.
    (void)mode;
    auto* data = node ? dynamic_cast<ShaderNodeData*>(node->GetGraphNodeData()) : nullptr;
    return data ? &data->state.preview : nullptr;
}

// Turns the record into a plain colour, kind 1, and drops the file, so that nothing remains of an
// earlier texture preview, kind 2. The weight is left alone because ComputeParameterPreview
// settles it afterwards.
void SetColour(ShaderPreviewInfo& preview, double r, double g, double b, double alpha)
{
    preview.color[0] = r;
    preview.color[1] = g;
    preview.color[2] = b;
    preview.alpha = alpha;
    preview.file.Reset();
    preview.kind = 1;
}

// The preview from the parameter's stored value, by its type; false leaves the preview alone.
void PreviewFromValue(ShaderPreviewInfo& preview, Int32 position, const LWShaderGUIInfo* cls,
                      const BaseContainer& evaluated, HostDocument* doc)
{
    const ShaderParamInfo* param = cls ? cls->GetParam(position) : nullptr;
    if (!param)
        return;
    // evaluated is keyed by parameter position, as StoreValue fills it, not by description id.
    const HostVariant* stored = evaluated.Find(position);
    const int type = param->GetType();
    switch (type) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_FLOAT3:
    case LW_GUITYPE_FLOAT2:
    case LW_GUITYPE_CLOSURE: {
        const Vector v = stored ? stored->GetVector() : Vector();
        SetColour(preview, v.x, v.y, v.z, 1.0);
        return;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        const auto* c = stored ? static_cast<const LWColorAlpha*>(stored->GetCustomData(DTYPE_LWCOLORALPHA)) : nullptr;
        // Without a stored colour the record keeps its present colour and alpha, but still passes
        // through SetColour so that it becomes kind 1 and loses its file.
        if (c)
            SetColour(preview, c->red, c->green, c->blue, c->alpha);
        else
            SetColour(preview, preview.color[0], preview.color[1], preview.color[2], preview.alpha);
        return;
    }
    case LW_GUITYPE_FLOAT: {
        // A float is shown as grey and limited to the visible range: 0.25 gives (0.25, 0.25,
        // 0.25), and 2.5 gives white.
        const double v = std::clamp(stored ? stored->GetFloat() : 0.0, 0.0, 1.0);
        SetColour(preview, v, v, v, 1.0);
        return;
    }
    case LW_GUITYPE_COLORRAMP: {
        const auto* stored_gradient =
            stored ? static_cast<const Gradient*>(stored->GetCustomData(DTYPE_HOST_GRADIENT)) : nullptr;
        if (!stored_gradient)
            return;
        // Sampling prepares state on the value: work on a copy.
        Gradient gradient(stored_gradient->knots);
        // ColorAt needs a successful InitRender, and FreeRender has to follow once the sample is
        // taken. If the preparation fails, the preview stays as it was.
        if (!gradient.InitRender(InitRenderStruct(doc)))
            return;
        // The colour at the middle of the ramp stands for the whole gradient.
        const Vector v = gradient.ColorAt(0.5);
        gradient.FreeRender();
        SetColour(preview, v.x, v.y, v.z, 1.0);
        return;
    }
    case LW_GUITYPE_TEXTURE:
    case LW_GUITYPE_FILENAME: {
        const auto* file = stored ? static_cast<const LWFile*>(stored->GetCustomData(DTYPE_LWFILE)) : nullptr;
        if (!file)
            return;
        // A texture that cannot be read shows the class's colour for that case, else black.
        double rgba[4] = {0.0, 0.0, 0.0, 1.0};
        int invalidPosition = -1;
        const ShaderParamInfo* invalid = ShaderInfo::FindParamByName(cls, "invalid_color", &invalidPosition, nullptr);
        // The type is tested before the value is read, since the cast below takes the custom data
        // to be an LWColorAlpha. A parameter of the same name but another type leaves the black
        // default in place.
        if (invalid && invalid->GetType() == LW_GUITYPE_COLOR_RGBA) {
            const HostVariant* value = evaluated.Find(invalidPosition);
            if (const auto* c = value ? static_cast<const LWColorAlpha*>(value->GetCustomData(DTYPE_LWCOLORALPHA))
                                      : nullptr) {
                rgba[0] = c->red, rgba[1] = c->green, rgba[2] = c->blue, rgba[3] = c->alpha;
            }
        }
        preview.color[0] = rgba[0];
        preview.color[1] = rgba[1];
        preview.color[2] = rgba[2];
        preview.alpha = rgba[3];
        // The record carries both the file and the colour to fall back on; kind 2 marks it as a
        // texture.
        preview.file = *file;
        preview.kind = 2;
        return;
    }
    default: return;
    }
}

// The input list runs parallel to the class's parameters, so a parameter position is also an index
// into it. No list, a position outside it and an empty slot all give null, which IsPortConnected
// accepts.
HostGraphPort* InputPortAt(const std::vector<HostInValue*>* inputs, Int32 position)
{
    if (!inputs || position < 0 || size_t(position) >= inputs->size())
        return nullptr;
    HostInValue* in = (*inputs)[size_t(position)];
    return in ? in->GetPort() : nullptr;
}

bool IsPortConnected(HostGraphPort* port)
{
    HostGraphNode* node = nullptr;
    HostGraphPort* source = nullptr;
    return port && port->GetConnection(node, source) && node;
}

} // namespace

// Works in two steps: first the colour or file, from the feeding node if there is one and
// otherwise from the evaluated value, then the weight. The weight comes last because CopyPreview
// also brings over the source's weight, which this node's own weight parameter must replace.
void ComputeParameterPreview(ShaderPreviewInfo& preview, Int32 mode, Int32 position, Int32 weightPosition,
                             const LWShaderGUIInfo* cls, const std::vector<HostInValue*>* inputs,
                             const BaseContainer& evaluated, HostDocument* doc)
{
    // A negative position means that the class has no such parameter; the record, its weight
    // included, is not touched.
    if (position < 0)
        return;
    // Set as soon as a shader or reference node feeds the port, even if no preview could be
    // fetched from it, because the stored value is not in effect then. A port fed by any other
    // kind of node stays false and shows its evaluated value.
    bool fromSource = false;
    if (HostGraphPort* port = InputPortAt(inputs, position); IsPortConnected(port)) {
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        if (FollowPortConnection(port, source, sourcePort) && source) {
            if (source->IsInstanceOf(ID_GV_SHADER) || source->IsInstanceOf(ID_GV_OSLSHADER)) {
                if (const ShaderPreviewInfo* upstream = NodePreview(source, mode))
                    CopyPreview(preview, *upstream);
                fromSource = true;
            } else if (source->IsInstanceOf(ID_GV_REFERENCE)) {
                // A reference node has no shader preview of its own, so the node it refers to is
                // looked up and its preview taken.
                HostGraphNode* resolved = nullptr;
                HostGraphPort* resolvedPort = nullptr;
                HostMaterial* material = nullptr;
                if (ResolveReferenceNode(source, resolved, resolvedPort, material, false, 0) && resolved &&
                    resolved->IsInstanceOf(ID_GV_SHADER))
                    if (const ShaderPreviewInfo* upstream = NodePreview(resolved, mode))
                        CopyPreview(preview, *upstream);
                fromSource = true;
            }
        }
    }
    if (!fromSource)
        PreviewFromValue(preview, position, cls, evaluated, doc);
    // ComputePreview sets a weight position to a colour's index plus one, so a valid one is at
    // least 1. With -1 the present weight stays, including one copied from the feeding node.
    if (weightPosition >= 1) {
        // A connected weight is not sampled; it counts as full weight, as does one with no
        // evaluated entry.
        if (IsPortConnected(InputPortAt(inputs, weightPosition)))
            preview.weight = 1.0;
        else if (const HostVariant* weight = evaluated.Find(weightPosition))
            preview.weight = weight->GetFloat();
        else
            preview.weight = 1.0;
    }
}

void ShaderNodeCommon::ComputePreview(const LWShaderGUIInfo* cls, HostDocument* doc, const BaseContainer& evaluated,
                                      const std::vector<HostInValue*>* inputs)
{
    // The indexes are reset before the class is checked, so a null class does not leave those of
    // an earlier run behind.
    preview.textureParameter = -1;
    preview.colourParameter = -1;
    preview.weightParameter = -1;
    LWKX_ASSERT(cls);
    if (!cls)
        return;
    const int count = cls->GetParamCount();
    // The first colour, closure or file parameter decides, and the loop stops there, so at most
    // one of colourParameter and textureParameter is set.
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (!param)
            continue;
        const int type = param->GetType();
        if (type == LW_GUITYPE_COLOR_RGB || type == LW_GUITYPE_COLOR_RGBA || type == LW_GUITYPE_CLOSURE) {
            preview.colourParameter = i;
            // A weight is recognised only directly after its colour, as a float with "weight" in
            // its name: a colour at 3 followed by such a float at 4 gives weightParameter 4.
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
    // A ramp is represented by its gradient, whatever parameter the loop came upon first.
    if (std::strcmp(className, "LWRamp") == 0) {
        preview.textureParameter = -1;
        preview.weightParameter = -1;
        preview.colourParameter = ParamPosition(cls, "ramp");
        ComputeParameterPreview(preview, 0, preview.colourParameter, -1, cls, inputs, evaluated, doc);
        return;
    }
    // Both calls can be made without a test, since the one whose position is -1 returns at once.
    ComputeParameterPreview(preview, 0, preview.colourParameter, preview.weightParameter, cls, inputs, evaluated, doc);
    ComputeParameterPreview(preview, 0, preview.textureParameter, -1, cls, inputs, evaluated, doc);

    // The overlays add onto the base colour and its weight, so they have to come after the two
    // calls above. The reflection goes first and the emission is added to that result.
    if (std::strcmp(className, "Material") == 0) {
        const int fresnel = ParamPosition(cls, "refl_fresnel_mode");
        if (fresnel > 0 && fresnel < count) {
            // Read by position from evaluated, so this is the decoded enum value. Mode 1 scales
            // the reflectivity by its weight parameter, mode 2 adds it without one, and other
            // modes add no reflection.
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
    return IsTimeDependentShaderNode(GetNodeContainerClassInfo(data), node, data);
}

// The tests run from cheap to costly: the class's own flag, the noise speed, then the files. One
// hit is enough. A null node is accepted and merely rules out the port test.
bool IsTimeDependentShaderNode(const LWShaderGUIInfo* cls, HostElement* node, const BaseContainer* data)
{
    if (!cls || !data)
        return false;
    if (cls->IsTimeDependent())
        return true;
    // The magnitude is compared, so an animation running backwards, such as a speed of -0.5,
    // counts as well.
    if (std::strcmp(cls->GetClassName(), "ZentorNoise") == 0 &&
        std::fabs(data->GetFloat(kNoiseAnimationSpeedId)) >= kEpsilon)
        return true;
    // A "GVlwshader" file fed through its port is the feeding node's concern. The port is looked
    // at last: few files are animated.
    const auto animatedFile = [node, data](Int32 descId) {
        const auto* file = static_cast<const LWFile*>(data->GetCustomData(descId, DTYPE_LWFILE));
        if (!file || file->animation == 0)
            return false;
        // Only nodes of type ID_GV_SHADER get the port test; for any other element an animated
        // file in the container is enough.
        const HostGraphNode* graphNode =
            node && node->GetType() == ID_GV_SHADER ? dynamic_cast<const HostGraphNode*>(node) : nullptr;
        return !(graphNode && IsShaderNodePortFed(graphNode, DescriptionId(descId)));
    };
    // Where the catalogue holds a list of ids for the class, its answer is final, even if the list
    // is empty. The walk over all parameters below serves classes without one.
    if (const ShaderCatalogue::CheckedParamIds* ids = ShaderCatalogue::GetCheckedParamIds(cls))
        return std::any_of(ids->files.begin(), ids->files.end(), animatedFile);
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (param && ShaderInfo::IsFileParamType(param->GetType()) &&
            animatedFile(ShaderInfo::GetParamDescId(cls, param)))
            return true;
    }
    return false;
}

UInt64 GetCameraLinkChecksum(const BaseContainer* data, HostDocument* doc)
{
    return GetCameraLinkChecksum(GetNodeContainerClassInfo(data), data, doc);
}

// Adds up the state hashes of the objects linked by the class's camera parameters, so a change in
// one of those hashes shows up in the sum. A missing class or container gives 0.
UInt64 GetCameraLinkChecksum(const LWShaderGUIInfo* cls, const BaseContainer* data, HostDocument* doc)
{
    if (!cls || !data)
        return 0;
    // An empty link, or a target that is not an object, adds 0 to the sum. The object is not
    // tested for being a camera here; StoreValue does that when it evaluates the parameter.
    const auto stateHash = [data, doc](Int32 descId) -> UInt64 {
        HostElement* element = data->GetLink(descId, doc);
        HostObject* object = element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
        return object ? ObjectStateHash(object) : 0;
    };
    UInt64 sum = 0;
    // Takes the same shortcut as the file test: the catalogue's list if there is one, otherwise a
    // walk over the supported camera parameters.
    if (const ShaderCatalogue::CheckedParamIds* ids = ShaderCatalogue::GetCheckedParamIds(cls)) {
        for (Int32 descId : ids->cameraLinks)
            sum += stateHash(descId);
        return sum;
    }
    const int count = cls->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (param && param->GetType() == LW_GUITYPE_CAMERAPICKER && ShaderInfo::IsParamSupported(param))
            sum += stateHash(ShaderInfo::GetParamDescId(cls, param));
    }
    return sum;
}
