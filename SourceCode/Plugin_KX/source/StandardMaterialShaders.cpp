// Host shaders of the standard material's channels as core nodes: seven shader types are rebuilt
// from core nodes with their parameters, every other shader is baked into a texture and sampled.
#include "StandardMaterial.h"

#include "ColorSettings.h"
#include "MaterialOverride.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderAttributes.h"
#include "ShaderCurves.h"
#include "ShaderInfo.h"
#include "ShaderNodeUtils.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/gradient.h>
#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>

namespace {

// Parameters of the shaders rebuilt here.
enum : Int32 {
    VERTEXMAP_TAG = 1001,
    VERTEXMAP_INVERT = 1002,

    KINETRACOLOR_MODE = 1000,

    COLOR_COLOR = 1000,
    COLOR_BRIGHTNESS = 1001,

    NOISE_TYPE = 1001,
    NOISE_GLOBAL_SCALE = 1002,
    NOISE_SCALE = 1003,
    NOISE_ANIMATION_SPEED = 1005,
    NOISE_OCTAVES = 1007,
    NOISE_COLOR1 = 1009,
    NOISE_COLOR2 = 1010,
    NOISE_ABSOLUTE = 1011,
    NOISE_CYCLES = 1012,
    NOISE_LOW_CLIP = 1013,
    NOISE_HIGH_CLIP = 1014,
    NOISE_BRIGHTNESS = 1015,
    NOISE_CONTRAST = 1016,
    NOISE_SPACE = 1022,
    NOISE_SEED = 1024,

    CHECKER_COLOR1 = 1000,
    CHECKER_COLOR2 = 1001,
    CHECKER_SCALE_U = 1002,
    CHECKER_SCALE_V = 1003,

    FRESNEL_MODE = 1002,
    FRESNEL_GRADIENT = 1003,
    FRESNEL_PHYSICAL = 1010,
    FRESNEL_IOR = 1011,
    FRESNEL_INVERT = 1012,
};

// The layers and shaders the current conversion is inside of. A document can link a layer
// shader into one of its own layers; the walk must not follow that round.
thread_local std::vector<const void*> t_walkPath;

// Compares addresses, so layers and shaders can share one path.
bool OnWalkPath(const void* item)
{
    return std::find(t_walkPath.begin(), t_walkPath.end(), item) != t_walkPath.end();
}

// Keeps an item on the path for the lifetime of a scope, early returns included. The destructor
// removes the last entry, whichever it is, so steps have to end in the reverse order of their
// start; as local variables they do. Copying is barred because a copy would pop a second time.
class WalkStep {
public:
    explicit WalkStep(const void* item) { t_walkPath.push_back(item); }
    ~WalkStep() { t_walkPath.pop_back(); }
    WalkStep(const WalkStep&) = delete;
    WalkStep& operator=(const WalkStep&) = delete;
};

// Without a collector the status is dropped; in neither case does it stop the conversion.
void Report(MaterialBuildContext& ctx, int status)
{
    if (ctx.collector)
        ctx.collector->Notify(status != 0);
}

std::string MaterialItemName(const MaterialBuildContext& ctx)
{
    return ctx.frame->MakeItemName(ctx.material, ctx.instance->index);
}

// --- setters of the conversions: a parameter the class lacks is left alone ---

bool Has(const LWShaderNode* node, const char* name)
{
    // The lookup gives a negative index for a parameter that the node's class lacks. Because the
    // setters below then do nothing and log nothing, a mistyped name shows up only as a value that
    // is not applied.
    return ShaderParameterIndex(node, name) >= 0;
}
void SetRGBA(LWShaderNode* node, const char* name, const LWVector4& value, MaterialBuildContext& ctx)
{
    if (Has(node, name))
        SetNodeRGBA(node, name, value, ctx);
}
void SetFloat(LWShaderNode* node, const char* name, float value, MaterialBuildContext& ctx)
{
    if (Has(node, name))
        SetNodeFloat(node, name, value, ctx);
}
void SetBool(LWShaderNode* node, const char* name, bool value, MaterialBuildContext& ctx)
{
    if (Has(node, name))
        SetNodeBool(node, name, value, ctx);
}
void SetInt(LWShaderNode* node, const char* name, int32_t value, MaterialBuildContext& ctx)
{
    if (Has(node, name))
        SetNodeInt(node, name, value, ctx);
}
void SetVector3(LWShaderNode* node, const char* name, const Vector& v, MaterialBuildContext& ctx)
{
    if (Has(node, name))
        SetShaderNodeVector3(node, name, float(v.x), float(v.y), float(v.z), ctx);
}

// Works without a colour converter too, where white is plain 1.0 in each component.
LWVector4 WhiteRGBA(const MaterialBuildContext& ctx)
{
    return ctx.colorConverter ? ctx.colorConverter->ToRenderRGBAFromComponents(1.0, 1.0, 1.0, 1.0)
                              : LWVector4{1.0f, 1.0f, 1.0f, 1.0f};
}

// --- host parameters with the conversion's defaults when absent ---

bool ReadParam(const HostElement* element, Int32 id, HostVariant& value)
{
    // A parameter that exists but holds nothing counts as absent, so the fallbacks of the readers
    // below cover both cases.
    return element->GetParameter(DescriptionId(id), value, 0) && !value.IsNone();
}
bool ReadBool(const HostElement* element, Int32 id, bool fallback)
{
    HostVariant v;
    return ReadParam(element, id, v) ? v.GetBool() : fallback;
}
Int32 ReadInt(const HostElement* element, Int32 id, Int32 fallback)
{
    HostVariant v;
    return ReadParam(element, id, v) ? v.GetInt32() : fallback;
}
float ReadFloat(const HostElement* element, Int32 id, double fallback)
{
    HostVariant v;
    return float(ReadParam(element, id, v) ? v.GetFloat() : fallback);
}
Vector ReadVector(const HostElement* element, Int32 id, const Vector& fallback)
{
    HostVariant v;
    return ReadParam(element, id, v) ? v.GetVector() : fallback;
}

// The element a link-valued parameter names in the document, when it is of the type.
HostElement* ReadLink(const HostVariant& value, HostDocument* document, Int32 type)
{
    // Null covers several cases alike: a value that is not a link, no document, an empty link, a
    // link that does not resolve, and an element of another type.
    if (value.GetType() != HostVariant::Type::Link || !document)
        return nullptr;
    const HostLink link = value.GetLink();
    HostElement* element = link.IsEmpty() ? nullptr : document->ResolveLink(link);
    return element && element->IsInstanceOf(type) ? element : nullptr;
}

HostDocument* MaterialDocument(const MaterialBuildContext& ctx)
{
    // Links are resolved in the document the material sits in; the build's document serves when
    // there is no material or the material is in no document.
    HostDocument* document = ctx.material ? ctx.material->GetDocument() : nullptr;
    return document ? document : ctx.document;
}

// --- layers ---

bool ReadLayerBool(const HostShaderLayer* layer, Int32 id, bool& out)
{
    HostVariant v;
    // There is no fallback here: a missing flag makes the function return false and leaves out
    // untouched, so callers treat a layer without an enabled flag as disabled.
    if (!GetShaderLayerParameter(layer, id, v) || v.IsNone())
        return false;
    out = v.GetBool();
    return true;
}
Int32 ReadLayerInt(const HostShaderLayer* layer, Int32 id, Int32 fallback)
{
    HostVariant v;
    return GetShaderLayerParameter(layer, id, v) && !v.IsNone() ? v.GetInt32() : fallback;
}
float ReadLayerFloat(const HostShaderLayer* layer, Int32 id, double fallback)
{
    HostVariant v;
    return float(GetShaderLayerParameter(layer, id, v) && !v.IsNone() ? v.GetFloat() : fallback);
}

// The list that starts at first, in host order. A list that runs back into itself ends at the
// repeat (reported when the conversion walks it, not when it is only inspected).
std::vector<HostShaderLayer*> CollectLayers(HostShaderLayer* first, const char* reportPrefix,
                                            const MaterialBuildContext* ctx)
{
    std::vector<HostShaderLayer*> layers;
    // Layers A, B, C where C leads back to B give A, B, C: the repeat is found by searching the
    // layers taken so far, and it ends a loop that would otherwise not stop.
    for (HostShaderLayer* layer = first; layer; layer = GetNextShaderLayer(layer)) {
        if (std::find(layers.begin(), layers.end(), layer) != layers.end()) {
            // The context doubles as the switch for the message; inspecting callers pass null for
            // it and for reportPrefix, which is then not read.
            if (ctx)
                LW_Log(LW_LOG_WARNING,
                       "StandardMaterial: Material '%s': The layers of '%s' run into themselves; the rest is skipped",
                       MaterialItemName(*ctx).c_str(), reportPrefix);
            break;
        }
        layers.push_back(layer);
    }
    return layers;
}

// Decides whether a layer can be rebuilt from nodes; one enabled layer that cannot sends the whole
// layer shader to baking. A shader layer passes whatever its shader is, because ConvertHostShader
// bakes the types it does not rebuild. The folders list holds the folders around this layer, so
// that the recursion ends in a cycle.
bool IsConvertibleLayerOnPath(const HostShaderLayer* layer, std::vector<const HostShaderLayer*>& folders)
{
    bool enabled = false;
    if (!ReadLayerBool(layer, LAYER_ENABLED, enabled) || !enabled)
        return true; // a disabled layer does not matter
    switch (GetShaderLayerType(layer)) {
    case SHADERLAYER_SHADER: return true;
    case SHADERLAYER_FOLDER: {
        // A folder inside itself is skipped by the conversion; it decides nothing here.
        if (std::find(folders.begin(), folders.end(), layer) != folders.end())
            return true;
        folders.push_back(layer);
        bool all = true;
        for (const HostShaderLayer* child : CollectLayers(GetShaderLayerFirstChild(layer), nullptr, nullptr))
            if (!IsConvertibleLayerOnPath(child, folders)) {
                all = false;
                break;
            }
        // Removed again so that only enclosing folders count: a folder met twice side by side is
        // examined both times.
        folders.pop_back();
        return all;
    }
    default: return false;
    }
}

// An empty layer shader passes too: it is then converted to nothing instead of being baked.
bool AllLayersConvertible(const HostShader* layerShader)
{
    for (const HostShaderLayer* layer : CollectLayers(GetFirstShaderLayer(layerShader), nullptr, nullptr))
        if (!StandardMaterial::IsConvertibleLayer(layer))
            return false;
    return true;
}

std::vector<HostShaderLayer*> ActiveLayers(HostShaderLayer* first, const std::string& prefix,
                                           const MaterialBuildContext& ctx)
{
    // Keeps the host order, which ConvertLayerList takes as the blending order from bottom to top.
    std::vector<HostShaderLayer*> active;
    for (HostShaderLayer* layer : CollectLayers(first, prefix.c_str(), &ctx))
        if (StandardMaterial::IsActiveLayer(layer))
            active.push_back(layer);
    return active;
}

// Whether the output can take an alpha from the luminance: it exists, the class describes it as
// a port, and it carries three components and no alpha. The catalogue describes colour outputs
// as COLOR_RGB and vector outputs as FLOAT3.
bool OutputWithoutAlpha(const LWShaderNode* node, const std::string& output)
{
    if (node->GetOutputIndex(output.c_str()) < 0)
        return false;
    // The index above proves only that the output exists; its component count comes from the class
    // description, and without one the answer is no.
    const LWShaderGUIInfo* info = ShaderInfo::GetGUIInfo(node->GetClassName());
    if (!info)
        return false;
    for (int i = 0; i < info->GetOutputCount(); ++i) {
        const ShaderOutputInfo* record = info->GetOutput(i);
        if (!record || output != record->GetName())
            continue;
        if (!ShaderInfo::IsOutputSupported(record))
            return false;
        const int type = record->GetType();
        // Another type ends the search with false, so scalars and colours that already have an
        // alpha are passed on unchanged.
        return type == LW_GUITYPE_FLOAT3 || type == LW_GUITYPE_COLOR_RGB;
    }
    return false;
}

} // namespace

// True with a null outNode means that the shader gives nothing and the caller goes on; false means
// that the conversion failed. A node rebuilt here is handed back open, so that the caller can
// still set parameters on it, and the caller has to close it.
bool StandardMaterial::ConvertHostShader(LWShaderNode*& outNode, std::string& outOutput, const std::string& nodeName,
                                         HostShader* shader, MaterialBuildContext& ctx, uint32_t flags)
{
    outNode = nullptr;
    outOutput.clear();
    LWKX_ASSERT(shader);
    if (!shader)
        return false;
    if (OnWalkPath(shader)) {
        LW_Log(LW_LOG_WARNING, "StandardMaterial: Material '%s': Shader '%s' is inside itself; skipped",
               MaterialItemName(ctx).c_str(), HostToStdString(shader->GetName()).c_str());
        return true;
    }
    // Stays in place until the method returns, so shaders reached through the layers below are
    // checked against this one.
    const WalkStep step(shader);
    // The marker keeps apart the nodes of different shaders that are converted under the same node
    // name.
    const std::string suffix = UniqueIdHex(shader->GetMarker());
    HostDocument* document = MaterialDocument(ctx);

    if (shader->IsInstanceOf(Xvertexmap)) {
        HostVariant link;
        ReadParam(shader, VERTEXMAP_TAG, link);
        HostElement* element = ReadLink(link, document, Tbaseall);
        HostTag* tag = element ? element->ToTag() : nullptr;
        // A linked tag of another kind is treated as no tag: the lookup gets no binding and is
        // left with its white default.
        if (tag && !tag->IsInstanceOf(Tvertexmap) && !tag->IsInstanceOf(Tvertexcolor))
            tag = nullptr;
        // Colours have no weight to invert.
        const bool invert = ReadBool(shader, VERTEXMAP_INVERT, false) && !(tag && tag->IsInstanceOf(Tvertexcolor));

        LWShaderNode* lookup = AcquireNamedNode("VertexAttributeLookup", nodeName, suffix, ctx);
        if (!lookup)
            return true;
        OpenNode(lookup);
        SetRGBA(lookup, "defaultColor", WhiteRGBA(ctx), ctx);
        if (tag && !::AddAttributeAssociationForTag(ctx, lookup, "attribute", tag, ctx.instance, ctx.users,
                                                    ctx.material, &ctx.frame->materialOverride, document)) {
            // A false result hands back no node, so the lookup has to be closed here.
            CloseNode(lookup, ctx);
            return false;
        }
        if (!tag || !invert) {
            outNode = lookup;
            outOutput = "outColor";
        } else {
            // The lookup becomes an inner node and is finished; the math node takes its place as
            // the open result.
            CloseNode(lookup, ctx);
            LWShaderNode* math = AcquireNamedNode("LWMath", nodeName + ".Invert", suffix, ctx);
            if (!math)
                return false;
            OpenNode(math);
            SetInt(math, "math_op", 20, ctx);
            LinkShaderNodes(lookup, "outColor", math, "inputv1", ctx.collector);
            outNode = math;
            outOutput = "outColor";
        }
    } else if (shader->IsInstanceOf(Xkinetracolor)) {
        const Int32 mode = ReadInt(shader, KINETRACOLOR_MODE, 0);
        // Modes 0 and 8 have a node; the other modes count as a shader that gives nothing, and
        // they are not baked either.
        if (mode == 0) {
            LWShaderNode* node = AcquireNamedNode("LWUserDataColor", nodeName, suffix, ctx);
            if (!node)
                return true;
            OpenNode(node);
            SetRGBA(node, "default", WhiteRGBA(ctx), ctx);
            node->AddAttributeAssociation("attribute", "LWObjectColor");
            outNode = node;
            outOutput = "out";
        } else if (mode == 8) {
            LWShaderNode* node = AcquireNamedNode("LWUserDataScalar", nodeName, suffix, ctx);
            if (!node)
                return true;
            OpenNode(node);
            SetFloat(node, "default", 0.0f, ctx);
            node->AddAttributeAssociation("attribute", "LWKNIDRatioColor");
            outNode = node;
            outOutput = "out";
        } else {
            return true;
        }
    } else if (shader->IsInstanceOf(Xcolor)) {
        LWShaderNode* node = AcquireNamedNode("LWColorConstant", nodeName, suffix, ctx);
        if (!node)
            return true;
        OpenNode(node);
        const Vector color = ReadVector(shader, COLOR_COLOR, Vector(1.0, 1.0, 1.0));
        const double brightness = ReadFloat(shader, COLOR_BRIGHTNESS, 1.0);
        // The brightness is applied before the colour conversion: (0.2, 0.4, 0.6) at 1.5 is
        // converted as (0.3, 0.6, 0.9). Values above 1 are not clamped here.
        const Vector scaled(color.x * brightness, color.y * brightness, color.z * brightness);
        SetRGBA(node, "color", ToRender(ctx, scaled), ctx);
        outNode = node;
        outOutput = "outColor";
    } else if (shader->IsInstanceOf(Xnoise)) {
        LWShaderNode* node = AcquireNamedNode("ZentorNoise", nodeName, suffix, ctx);
        // Without its data the shader has no settings to read, so it gives nothing rather than a
        // noise made up of fallbacks.
        if (!node || !shader->GetDataInstance())
            return true;
        OpenNode(node);
        SetInt(node, "noise_type", int32_t(ToShaderNodeInputIndex(ReadInt(shader, NOISE_TYPE, 0))), ctx);
        SetRGBA(node, "color1", ToRender(ctx, ReadVector(shader, NOISE_COLOR1, Vector(0.0, 0.0, 0.0))), ctx);
        SetRGBA(node, "color2", ToRender(ctx, ReadVector(shader, NOISE_COLOR2, Vector(0.0, 0.0, 0.0))), ctx);
        SetFloat(node, "octaves", ReadFloat(shader, NOISE_OCTAVES, 0.0), ctx);
        // This and the next two values are constants of the conversion; the host shader is not
        // asked for them.
        SetFloat(node, "exponent", 2.0f, ctx);
        SetFloat(node, "lacunarity", 2.1f, ctx);
        SetFloat(node, "gain", 0.5f, ctx);
        SetFloat(node, "animation_speed", ReadFloat(shader, NOISE_ANIMATION_SPEED, 0.0), ctx);
        SetInt(node, "animation_source", 0, ctx);
        SetBool(node, "absolute", ReadBool(shader, NOISE_ABSOLUTE, false), ctx);
        SetFloat(node, "low_clip", ReadFloat(shader, NOISE_LOW_CLIP, 0.0), ctx);
        SetFloat(node, "high_clip", ReadFloat(shader, NOISE_HIGH_CLIP, 0.0), ctx);
        SetFloat(node, "brightness", ReadFloat(shader, NOISE_BRIGHTNESS, 0.0), ctx);
        SetFloat(node, "contrast", ReadFloat(shader, NOISE_CONTRAST, 0.0), ctx);
        SetFloat(node, "cycles", ReadFloat(shader, NOISE_CYCLES, 0.0), ctx);
        SetInt(node, "seed", ReadInt(shader, NOISE_SEED, 665), ctx);
        const Int32 space = ReadInt(shader, NOISE_SPACE, 2099);
        // Space 2101 gives 2, 2102 gives 3, and any other value, the fallback 2099 included, gives
        // 0.
        SetInt(node, "coord_source", space == 2101 ? 2 : space == 2102 ? 3 : 0, ctx);
        SetVector3(node, "coord_offset", Vector(0.0, 0.0, 0.0), ctx);
        SetFloat(node, "coord_scale_global", ReadFloat(shader, NOISE_GLOBAL_SCALE, 0.0), ctx);
        SetVector3(node, "coord_scale", ReadVector(shader, NOISE_SCALE, Vector(0.0, 0.0, 0.0)), ctx);
        SetFloat(node, "legacy_globalscale_uv", 12.8f, ctx);
        SetFloat(node, "legacy_globalscale_obj", 0.1f, ctx);
        SetFloat(node, "legacy_globalscale_world", 0.1f, ctx);
        // Without a binding the core reads the mesh's first UV set, which is what is wanted.
        ::AddAttributeAssociation(ctx, node, "coord_attribute", HostString(), HostString(), ctx.instance, ctx.users,
                                  ctx.material, &ctx.frame->materialOverride, ctx.document);
        outNode = node;
        outOutput = "outColor";
    } else if (shader->IsInstanceOf(Xcheckerboard)) {
        LWShaderNode* node = AcquireNamedNode("KXLegacyCheckerboard", nodeName, suffix, ctx);
        if (!node)
            return true;
        OpenNode(node);
        SetRGBA(node, "inColor1", ToRender(ctx, ReadVector(shader, CHECKER_COLOR1, Vector(1.0, 1.0, 1.0))), ctx);
        SetRGBA(node, "inColor2", ToRender(ctx, ReadVector(shader, CHECKER_COLOR2, Vector(0.0, 0.0, 0.0))), ctx);
        SetFloat(node, "scaleU", ReadFloat(shader, CHECKER_SCALE_U, 10.0), ctx);
        SetFloat(node, "scaleV", ReadFloat(shader, CHECKER_SCALE_V, 10.0), ctx);
        ::AddAttributeAssociation(ctx, node, "tspace_id", HostString(), HostString(), ctx.instance, ctx.users,
                                  ctx.material, &ctx.frame->materialOverride, ctx.document);
        outNode = node;
        outOutput = "outColor";
    } else if (shader->IsInstanceOf(Xfresnel)) {
        LWShaderNode* node = AcquireNamedNode("KXLegacyFresnel", nodeName, suffix, ctx);
        if (!node)
            return true;
        OpenNode(node);
        SetBool(node, "use_physical", ReadBool(shader, FRESNEL_PHYSICAL, false), ctx);
        SetFloat(node, "ior", ReadFloat(shader, FRESNEL_IOR, 0.0), ctx);
        SetBool(node, "invert", ReadBool(shader, FRESNEL_INVERT, false), ctx);
        const Int32 mode = ReadInt(shader, FRESNEL_MODE, 0);
        // Host modes 2001 to 2005 become 0 to 4, so 2003 gives 2; a value outside that range, such
        // as the fallback 0, gives 0.
        SetInt(node, "mode", mode >= 2001 && mode <= 2005 ? mode - 2001 : 0, ctx);

        // The name carries the shader's marker, so gradients of different shaders do not end up in
        // one curve. If no curve is obtained, the ramp is left as it is and the node is still
        // returned.
        LWCurve* curve = LW_Curve_Get((nodeName + ".gradient." + suffix).c_str());
        LWKX_ASSERT(curve);
        if (curve) {
            HostVariant value;
            ReadParam(shader, FRESNEL_GRADIENT, value);
            if (const CustomDataValue* data = value.GetCustomData(CUSTOMDATATYPE_GRADIENT)) {
                static const ColorConverter plain;
                // The fallback converter is built once, on first use, and shared by later calls.
                const ColorConverter& converter = ctx.colorConverter ? *ctx.colorConverter : plain;
                // A failure here is logged and does not end the conversion; the node is still
                // returned.
                if (!GradientToColorCurve(curve, static_cast<const Gradient&>(*data), converter, document))
                    LW_Log(LW_LOG_ERROR, "Gradient conversion failed in Shader Node '%s'", node->GetName());
            }
            const int index = ShaderParameterIndex(node, "ramp");
            if (index >= 0)
                Report(ctx, node->SetParameterCurve(index, curve));
            // The node holds the curve from here on.
            LW_Curve_Release(curve);
        }
        outNode = node;
        outOutput = "outColor";
    } else if (shader->IsInstanceOf(Xlayer) && AllLayersConvertible(shader)) {
        // The luminance flag is taken off for the layers, since the alpha is to come from the
        // blended result: the check at the end of this method adds it once, to the top node. Left
        // on, it would reach each layer's shader through ConvertLayerList.
        if (!ConvertLayerShader(outNode, outOutput, nodeName, shader, ctx, flags & ~uint32_t(CONVERT_ALPHA_FROM_LUMA)))
            return false;
    } else {
        // The baked texture takes its alpha from the luminance itself.
        return BakeShaderToTexture(outNode, outOutput, nullptr, false, nodeName, shader, flags, ctx);
    }

    if (outNode && !outOutput.empty() && (flags & CONVERT_ALPHA_FROM_LUMA) && OutputWithoutAlpha(outNode, outOutput))
        return AddLumaAlpha(outNode, outOutput, nodeName, suffix, ctx);
    return true;
}

bool StandardMaterial::ConvertLayerShader(LWShaderNode*& outNode, std::string& outOutput, const std::string& nodeName,
                                          HostShader* layerShader, MaterialBuildContext& ctx, uint32_t flags)
{
    outNode = nullptr;
    outOutput.clear();
    LWKX_ASSERT(layerShader);
    if (!layerShader)
        return false;
    // AddColorLayer acquires its nodes without a suffix, so the marker that keeps two layer
    // shaders apart has to be part of the name already.
    const std::string prefix =
        FormatStdString("%s.Layer{%s}", nodeName.c_str(), UniqueIdHex(layerShader->GetMarker()).c_str());
    const std::vector<HostShaderLayer*> layers = ActiveLayers(GetFirstShaderLayer(layerShader), prefix, ctx);
    // One counter serves the whole tree of layers below this shader; nested folders share it by
    // reference.
    int32_t counter = 0;
    return ConvertLayerList(outNode, outOutput, layers, prefix, counter, ctx, flags);
}

// Blends the layers from bottom to top into a chain of layer nodes, one for each layer that gives
// a colour, and returns the top one. The vector level is that chain; only its last node is open,
// because AddColorLayer closes the one before. A list that yields nothing is a success with a null
// outNode.
bool StandardMaterial::ConvertLayerList(LWShaderNode*& outNode, std::string& outOutput,
                                        const std::vector<HostShaderLayer*>& layers, const std::string& namePrefix,
                                        int32_t& counter, MaterialBuildContext& ctx, uint32_t flags)
{
    outNode = nullptr;
    outOutput.clear();
    std::vector<LWShaderNode*> level;
    // A failure leaves the level's top node open: close it before giving up.
    const auto fail = [&]() {
        if (!level.empty())
            CloseNode(level.back(), ctx);
        return false;
    };
    HostDocument* document = MaterialDocument(ctx);

    for (HostShaderLayer* layer : layers) {
        // With a folder holding a and b, followed by c, the folder is prefix[0], its layers are
        // prefix[0][0] and prefix[0][1], and c is prefix[3]: the counter runs on through the
        // folder and then takes the folder's own step. Gaps do no harm, but a repeat within one
        // level would give two layers the same node name.
        const std::string layerName = namePrefix + FormatStdString("[%d]", counter);
        if (OnWalkPath(layer)) {
            LW_Log(LW_LOG_WARNING, "StandardMaterial: Material '%s': Layer '%s' is inside itself; skipped",
                   MaterialItemName(ctx).c_str(), layerName.c_str());
            // A skipped layer is counted as well, so the numbering does not depend on which layers
            // yield a node.
            ++counter;
            continue;
        }
        const WalkStep step(layer);
        const Int32 type = GetShaderLayerType(layer);
        if (type == SHADERLAYER_SHADER) {
            HostVariant link;
            GetShaderLayerParameter(layer, LAYER_SHADER, link);
            HostElement* element = ReadLink(link, document, Xbase);
            // A layer without a shader gives nothing to blend, like one that converts to nothing.
            if (HostShader* shader = element ? element->ToShader() : nullptr) {
                LWShaderNode* node = nullptr;
                std::string output;
                if (!ConvertHostShader(node, output, layerName + ".shader", shader, ctx, flags))
                    return fail();
                if (node && !output.empty()) {
                    if (!AddColorLayer(layer, node, output, layerName, LAYER_BLEND_MODE, LAYER_BLEND_STRENGTH, level,
                                       ctx))
                        return fail();
                } else {
                    // A node without an output name cannot be linked, but it may still be open.
                    CloseNode(node, ctx);
                }
            }
        } else if (type == SHADERLAYER_FOLDER) {
            const std::vector<HostShaderLayer*> children =
                ActiveLayers(GetShaderLayerFirstChild(layer), layerName, ctx);
            // A folder that is empty, or whose layers are all disabled, adds no layer to this
            // level.
            if (!children.empty()) {
                LWShaderNode* node = nullptr;
                std::string output;
                // The folder is blended within itself first, starting from a bottom layer of its
                // own; the result then joins this level as a single layer with the folder's own
                // mode and strength.
                if (!ConvertLayerList(node, output, children, layerName, counter, ctx, flags))
                    return fail();
                if (node && !output.empty()) {
                    if (!AddColorLayer(layer, node, output, layerName, LAYER_BLEND_MODE, LAYER_BLEND_STRENGTH, level,
                                       ctx))
                        return fail();
                } else {
                    CloseNode(node, ctx);
                }
            }
        }
        ++counter;
    }
    if (!level.empty()) {
        // The top node is handed over open, for the caller to close.
        outNode = level.back();
        outOutput = "outColor";
    }
    return true;
}

// Takes over source and closes it on both paths, so the caller must not close it again. On failure
// levelNodes is unchanged and its top is still open, which is the node that the fail step in
// ConvertLayerList closes. On success the new node stays open as the top.
bool StandardMaterial::AddColorLayer(HostShaderLayer* layer, LWShaderNode* source, const std::string& sourceOutput,
                                     const std::string& layerName, Int32 blendModeId, Int32 blendStrengthId,
                                     std::vector<LWShaderNode*>& levelNodes, MaterialBuildContext& ctx)
{
    LWShaderNode* node = AcquireNamedNode("KXLegacyColorLayer", layerName + ".layer", std::string(), ctx);
    if (!node) {
        CloseNode(source, ctx);
        return false;
    }
    OpenNode(node);
    const bool bottom = levelNodes.empty();
    if (!bottom) {
        // The former top becomes the base of the new node and gets no further change, so it is
        // closed once it is linked.
        LinkShaderNodes(levelNodes.back(), "outColor", node, "baseColor", ctx.collector);
        CloseNode(levelNodes.back(), ctx);
    }
    levelNodes.push_back(node);
    LinkShaderNodes(source, sourceOutput.c_str(), node, "blendColor", ctx.collector);
    CloseNode(source, ctx);
    SetInt(node, "blendMode", ReadLayerInt(layer, blendModeId, 1), ctx);
    SetFloat(node, "blendStrength", ReadLayerFloat(layer, blendStrengthId, 1.0), ctx);
    // The bottom layer of a level blends onto nothing.
    const Int32 blendFlags = ReadLayerInt(layer, LAYER_BLEND_FLAGS, 0) | (bottom ? 128 : 0);
    // The extra bit is added to the host's own flags: 5 becomes 133 on the bottom layer and stays
    // 5 above it.
    SetInt(node, "blendFlags", blendFlags, ctx);
    return true;
}

// Not the same test as IsConvertibleLayer: a disabled layer passes that one, as it cannot stand in
// the way, and fails this one, as it must not be blended. An enabled layer that is neither folder
// nor shader fails both.
bool StandardMaterial::IsActiveLayer(const HostShaderLayer* layer)
{
    const Int32 type = GetShaderLayerType(layer);
    bool enabled = false;
    return (type == SHADERLAYER_FOLDER || type == SHADERLAYER_SHADER) && ReadLayerBool(layer, LAYER_ENABLED, enabled) &&
           enabled;
}

bool StandardMaterial::IsConvertibleLayer(const HostShaderLayer* layer)
{
    // Starts with no folders around the layer, so cycles are judged from this layer downwards.
    std::vector<const HostShaderLayer*> folders;
    return IsConvertibleLayerOnPath(layer, folders);
}

bool StandardMaterial::CanConvertLayerShader(const HostShader* layerShader)
{
    // A null shader or one of another type gives false, besides tripping the assertion.
    const bool layered = layerShader && layerShader->IsInstanceOf(Xlayer);
    LWKX_ASSERT(layered);
    return layered && AllLayersConvertible(layerShader);
}

// Takes the colour apart and puts it together again with an alpha, replacing node and output in
// place. On success the old node and the splitter are closed and the maker is the one left open,
// so the caller goes on as it would with the node it passed in.
bool StandardMaterial::AddLumaAlpha(LWShaderNode*& node, std::string& output, const std::string& nodeName,
                                    const std::string& suffix, MaterialBuildContext& ctx)
{
    LWKX_ASSERT(node);
    if (!node)
        return false;
    LWShaderNode* splitter =
        AcquireNamedNode("LWColorSplitter", nodeName + ".RGBToRGBALuma.ColorSplitter", suffix, ctx);
    // The maker is not acquired when the splitter is missing, so one null check covers both.
    LWShaderNode* maker =
        splitter ? AcquireNamedNode("LWColorMaker", nodeName + ".RGBToRGBALuma.ColorMaker", suffix, ctx) : nullptr;
    if (!maker) {
        // A failed conversion hands no node back.
        CloseNode(node, ctx);
        node = nullptr;
        output.clear();
        return false;
    }
    OpenNode(splitter);
    OpenNode(maker);
    // The source is linked twice, here and into the alpha below, and is closed after the second
    // link.
    LinkShaderNodes(node, output.c_str(), splitter, "input", ctx.collector);
    LinkShaderNodes(splitter, "outR", maker, "red", ctx.collector);
    LinkShaderNodes(splitter, "outG", maker, "green", ctx.collector);
    LinkShaderNodes(splitter, "outB", maker, "blue", ctx.collector);
    // The colour itself into the scalar alpha: the core takes its luminance.
    LinkShaderNodes(node, output.c_str(), maker, "alpha", ctx.collector);
    CloseNode(node, ctx);
    CloseNode(splitter, ctx);
    node = maker;
    output = "outColor";
    return true;
}
