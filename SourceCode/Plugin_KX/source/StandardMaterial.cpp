/*
 * Turns a host material into a graph of renderer shader nodes. BuildShaderGraph empties the output
 * slots, prepares the name prefix and hands over to one of three builders chosen by a render
 * setting; the channel recipes turn linked shaders into textures, bumps, displacement, cutout or
 * environment. A recipe acquires a node by name, opens it, writes values and links through the
 * setters, and closes it. The setters compare with what the node holds and report what they do
 * write to the build's optional collector. Finished displacement and environment nodes are
 * recorded as indices into the instance's node list, which GetOutput hands out.
 */
#include "StandardMaterial.h"

#include "ColorSettings.h"
#include "MaterialOverride.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderAttributes.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "ShaderNodeUtils.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <limits>

namespace {

void Report(MaterialBuildContext& ctx, int status)
{
    // The collector is optional, so a build without one still writes its nodes. A nonzero status
    // is passed on as true.
    if (ctx.collector)
        ctx.collector->Notify(status != 0);
}

// SetShaderTextureParam's setter results go to the build's collector.
class CollectorTextureSink final : public TextureResultSink {
public:
    explicit CollectorTextureSink(MaterialBuildContext& ctx) : m_ctx(ctx) {}
    void Receive(int status) override { Report(m_ctx, status); }

private:
    // Held by reference, so a sink must not outlive its context. SetTexture keeps it on the stack
    // for one call.
    MaterialBuildContext& m_ctx;
};

// The frame's resolver. Material updates see the frame as const, but the resolver and the bakes
// keep caches in it, as every other translator of the frame does.
FrameInfo& MutableFrame(const MaterialBuildContext& ctx)
{
    // Dereferences the frame without a test: BuildShaderGraph has to have checked it first.
    return const_cast<FrameInfo&>(*ctx.frame);
}

// A file the bake's resolution found there just now is not tested again.
bool SetTexture(LWShaderNode* node, const BakedTexture& baked, MaterialBuildContext& ctx)
{
    CollectorTextureSink sink(ctx);
    FrameInfo& frame = MutableFrame(ctx);
    // A file test is asked for when the frame's setting is on and the bake has not just tested the
    // file. With the setting off, no test is asked for either way.
    return SetShaderTextureParam(node, "tex0", baked.file.GetString(), baked.layer, HostString(), &frame.textures,
                                 frame.notRenderSetting20302 && !baked.fileTested, &sink);
}

// The shader a link-valued parameter of the material names: null with no link, another value
// type, or a link that no longer resolves. False only for a material outside a document.
bool LinkedShader(const HostMaterial* material, Int32 parameterId, HostShader*& shader)
{
    // Cleared before anything can return, so a caller that gets true still has to test for null,
    // and no earlier pointer can leak through.
    shader = nullptr;
    HostVariant value;
    if (!material->GetParameter(DescriptionId(parameterId), value, 0) || value.GetType() != HostVariant::Type::Link)
        return true;
    HostDocument* document = material->GetDocument();
    LWKX_ASSERT(document);
    if (!document)
        return false;
    const HostLink link = value.GetLink();
    HostElement* linked = link.IsEmpty() ? nullptr : document->ResolveLink(link);
    shader = linked ? linked->ToShader() : nullptr;
    return true;
}

// Tells whether a baked value range is already 0 to 1 within 2^-52, so that no remapping node is
// needed. A range of 0 to 1 passes; 0 to 4 or -1 to 1 does not.
bool IsUnitRange(double minimum, double maximum)
{
    constexpr double epsilon = 0x1p-52;
    return std::fabs(minimum) <= epsilon && std::fabs(maximum - 1.0) <= epsilon;
}

// A channel conversion that failed must not have handed a node back.
bool ConversionFailed(LWShaderNode* node, MaterialBuildContext& ctx)
{
    // Null is the expected case and CloseNode accepts it. Should a node have come back after all,
    // it is closed here so that its update does not stay open. The false result lets callers
    // return this call directly.
    LWKX_ASSERT(!node);
    CloseNode(node, ctx);
    return false;
}

// "Fully opaque" in the target's own kind: a colour (opacity_color) or a float (cutout_opacity).
void SetOpaque(LWShaderNode* node, const char* target, MaterialBuildContext& ctx)
{
    // The link goes first, because the target may still be driven by a texture from an earlier
    // build and the constant is meant to take its place.
    LinkNodeParameter(node, target, nullptr, std::string(), ctx);
    const int type = node->GetParameterType(ShaderParameterIndex(node, target));
    if (type == LW_SHADERPARAM_COLOR || type == LW_SHADERPARAM_FLOAT4)
        SetNodeRGBA(node, target, LWVector4{1.0f, 1.0f, 1.0f, 1.0f}, ctx);
    else
        SetNodeFloat(node, target, 1.0f, ctx);
}

} // namespace

// --- node setters ---

void OpenNode(LWShaderNode* node)
{
    if (node)
        node->BeginUpdate();
}

// Ends the update begun by OpenNode and passes the resulting change bits to the collector. Null is
// ignored, so error paths can close a node without testing it. Each opened node needs one matching
// close.
void CloseNode(LWShaderNode* node, MaterialBuildContext& ctx)
{
    if (!node)
        return;
    const uint32_t bits = node->EndUpdate();
    if (ctx.collector)
        ctx.collector->NotifyBits(bits);
}

// A value the node holds already is not written again: the collector hears no change, as it
// would from the core, and a full update of an unchanged material sends nothing.
void SetNodeRGBA(LWShaderNode* node, const char* name, const LWVector4& value, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterFloat4(index, value));
}

void SetNodeFloat(LWShaderNode* node, const char* name, float value, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterFloat(index, value));
}

// Writes a constant to a parameter that may have been linked before: the link is removed first,
// then the value is set. SetNodeFloat leaves an existing link in place.
void SetPlainNodeFloat(LWShaderNode* node, const char* name, float value, MaterialBuildContext& ctx)
{
    // One lookup for both calls: the link and the value name the same parameter.
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHoldsLink(node, index, nullptr, nullptr))
        Report(ctx, node->SetParameterNode(index, nullptr, nullptr));
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterFloat(index, value));
}

void SetNodeBool(LWShaderNode* node, const char* name, bool value, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterBool(index, value));
}

void SetNodeInt(LWShaderNode* node, const char* name, int32_t value, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterInt(index, value));
}

void SetNodeString(LWShaderNode* node, const char* name, const char* value, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterString(index, value));
}

void SetNodeMatrix(LWShaderNode* node, const char* name, const LWMatrix4x4& value, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    if (!NodeHolds(node, index, value))
        Report(ctx, node->SetParameterMatrix(index, value));
}

// Returns 0 when the node already holds the vector, otherwise the status of the write, which has
// by then also gone to the collector.
int SetShaderNodeVector3(LWShaderNode* node, const char* name, float x, float y, float z, MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    const LWVector3 value{x, y, z};
    if (NodeHolds(node, index, value))
        return 0;
    const int status = node->SetParameterFloat3(index, value);
    Report(ctx, status);
    return status;
}

// Connects a parameter to an output of another node, or removes its link when source is null. The
// output name is then passed as null too, whatever the caller gave, so an unlinked parameter
// compares as unchanged.
void LinkNodeParameter(LWShaderNode* node, const char* name, LWShaderNode* source, const std::string& output,
                       MaterialBuildContext& ctx)
{
    const int index = ShaderParameterIndex(node, name);
    const char* sourceOutput = source ? output.c_str() : nullptr;
    if (!NodeHoldsLink(node, index, source, sourceOutput))
        Report(ctx, node->SetParameterNode(index, source, sourceOutput));
}

// With no colour converter the components are merely narrowed to float; alpha is 1 on both paths.
LWVector4 ToRender(const MaterialBuildContext& ctx, const Vector& color)
{
    if (!ctx.colorConverter)
        return LWVector4{float(color.x), float(color.y), float(color.z), 1.0f};
    return ctx.colorConverter->ToRenderRGBA(color, 1.0);
}

// Adds in 64 bits so that an overflow is seen rather than wrapped: a layer base of 2147483647 with
// offset 1 gives 2147483648, which is refused. On failure id keeps its old value.
bool ReflectionLayerParameterId(const ReflectionLayer& layer, Int32 offset, Int32& id)
{
    const Int64 wide = ReflectionLayerBase(layer.id) + Int64(offset);
    if (wide < Int64(std::numeric_limits<Int32>::min()) || wide > Int64(std::numeric_limits<Int32>::max()))
        return false;
    id = Int32(wide);
    return true;
}

// Fills all sixteen entries, so out may come in uninitialised. The angle is in radians: -pi/2
// gives a cosine near 0 and a sine of -1, hence m[0][2] = 1 and m[2][0] = -1.
void MakeRotationMatrixY(LWMatrix4x4& out, float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    for (auto& row : out.m)
        for (float& v : row)
            v = 0.0f;
    out.m[0][0] = c;
    out.m[0][2] = -s;
    out.m[1][1] = 1.0f;
    out.m[2][0] = s;
    out.m[2][2] = c;
    out.m[3][3] = 1.0f;
}

// --- the material ---

StandardMaterial::StandardMaterial()
{
    // -1 marks a slot that has no node; 0 would be a valid index into the instance's node list.
    for (int32_t& slot : outputNodes)
        slot = -1;
}

// True means that the slot number is valid, not that the slot is filled: nodeIndex may still be
// -1. For a slot out of range, out is left untouched.
bool StandardMaterial::GetOutput(int32_t slot, MaterialOutput& out) const
{
    const bool known = slot >= 0 && slot < MATERIAL_OUTPUT_COUNT;
    LWKX_ASSERT(known);
    if (!known)
        return false;
    out.nodeIndex = outputNodes[slot];
    out.outputName.clear();
    return true;
}

bool StandardMaterial::BuildShaderGraph(MaterialBuildContext& ctx)
{
    // A builder writes only the slots it fills: what another form left must not survive a switch.
    for (int32_t& slot : outputNodes)
        slot = -1;
    LWKX_ASSERT(ctx.frame && ctx.instance && ctx.material);
    if (!ctx.frame || !ctx.instance || !ctx.material)
        return false;
    // Every node name of the build starts with the same item name.
    m_nodeNamePrefix = ctx.frame->MakeShaderName(std::string(), ctx.material, ctx.instance->index, std::string());
    // Marks the prefix as valid for this instance. The scope object below clears the mark on every
    // way out, so a node acquired after the build cannot pick up a prefix made for another item.
    m_namedInstance = ctx.instance;
    struct NamedScope {
        const SceneMaterialInstance*& instance;
        ~NamedScope() { instance = nullptr; }
    } scope{m_namedInstance};
    // A missing setting and a value without its own case both end in the legacy build.
    switch (ctx.frame->renderSettings.GetInt32(RS_STANDARD_MATERIAL_MODE, STANDARDMATERIALMODE_LEGACY)) {
    case STANDARDMATERIALMODE_ARCHITECTURAL: return BuildArchitectural(ctx);
    case STANDARDMATERIALMODE_MATERIAL: return BuildRendererMaterial(ctx);
    default: return BuildLegacyLayers(ctx);
    }
}

// Gets the instance's node for a name and class. The node name "Bump" with suffix "a" becomes the
// prefix followed by "Bump{a}"; an empty suffix adds no braces. The node comes back unopened, and
// null, already logged, means that it could not be had.
LWShaderNode* StandardMaterial::AcquireNamedNode(const char* className, const std::string& nodeName,
                                                 const std::string& suffix, MaterialBuildContext& ctx)
{
    std::string name;
    // The cached prefix holds during BuildShaderGraph and for its own instance. In other cases the
    // full name is composed afresh, and both ways must give the same string or the same node would
    // be looked up under two names.
    if (m_namedInstance && m_namedInstance == ctx.instance) {
        // As MakeShaderName composes it: prefix, node name, "{suffix}".
        name.reserve(m_nodeNamePrefix.size() + nodeName.size() + suffix.size() + 2);
        name = m_nodeNamePrefix;
        name += nodeName;
        if (!suffix.empty()) {
            name += '{';
            name += suffix;
            name += '}';
        }
    } else {
        name = ctx.frame->MakeShaderName(nodeName, ctx.material, ctx.instance->index, suffix);
    }
    LWShaderNode* node = ctx.instance->AcquireNode(name, className, {}, ctx.collector);
    if (!node)
        LW_Log(LW_LOG_ERROR, "StandardMaterial: Material '%s': Could not create ShaderNode '%s'",
               ctx.frame->MakeItemName(ctx.material, ctx.instance->index).c_str(), name.c_str());
    return node;
}

// Ties the node's tangent-space and colour-space parameters to attributes of the instance's users.
// It relies on the GUI description of the node's class and does nothing without one.
void StandardMaterial::ResolveAttributeParams(LWShaderNode* node, HostMaterial* material, MaterialBuildContext& ctx)
{
    LWKX_ASSERT(ctx.document && node);
    if (!ctx.document || !node)
        return;
    const LWShaderGUIInfo* info = ShaderInfo::GetGUIInfo(node->GetClassName());
    LWKX_ASSERT(info);
    if (!info)
        return;
    auto resolve = [&](int i) {
        const ShaderParamInfo* param = info->GetParam(i);
        LWKX_ASSERT(param);
        if (!param)
            return;
        const int type = param->GetType();
        if (type != LW_GUITYPE_TSPACE && type != LW_GUITYPE_CSPACE)
            return;
        // An association that succeeds marks the build as changed. One that fails is not an error:
        // it leaves a debug line and the remaining parameters are still tried.
        if (::AddAttributeAssociation(ctx, node, param->GetName(), HostString(), HostString(), ctx.instance,
                                      ctx.users, material, &ctx.frame->materialOverride, ctx.document)) {
            if (ctx.collector)
                ctx.collector->MarkChanged();
        } else {
            LW_Log(LW_LOG_DEBUG, "ShaderNode: Param[%d] %s(%s) = Could not resolve attribute %s", i, param->GetName(),
                   ShaderInfo::GetParamTypeName(type), "");
        }
    };
    // A catalogue class lists its space parameters once; another class is walked.
    if (const std::vector<int>* spaces = ShaderCatalogue::GetSpaceParamPositions(info)) {
        for (int i : *spaces)
            resolve(i);
        return;
    }
    for (int i = 0; i < info->GetParamCount(); ++i)
        resolve(i);
}

// Converts the shader linked to a channel into nodes. With no shader linked it returns true and
// leaves outNode and outOutput as they were, so callers must start with a null node and test it
// afterwards.
bool StandardMaterial::ConvertChannelLink(LWShaderNode*& outNode, std::string& outOutput, const std::string& nodeName,
                                          Int32 linkParameterId, MaterialBuildContext& ctx, uint32_t flags)
{
    HostShader* shader = nullptr;
    if (!LinkedShader(ctx.material, linkParameterId, shader))
        return false;
    if (!shader)
        return true;
    return ConvertHostShader(outNode, outOutput, nodeName, shader, ctx, flags);
}

// Bakes the linked shader to a texture where ConvertChannelLink would translate it. The outputs
// are cleared before the link is looked up, so true with a null node means that nothing is linked
// or that the bake gave no file.
bool StandardMaterial::BakeChannelLink(LWShaderNode*& outNode, std::string& outOutput, LWShaderNode** outSampler,
                                       bool normalMap, const std::string& nodeName, Int32 linkParameterId,
                                       uint32_t flags, MaterialBuildContext& ctx)
{
    LWKX_ASSERT(ctx.document);
    if (!ctx.document)
        return false;
    outNode = nullptr;
    outOutput.clear();
    if (outSampler)
        *outSampler = nullptr;
    HostShader* shader = nullptr;
    if (!LinkedShader(ctx.material, linkParameterId, shader))
        return false;
    if (!shader)
        return true;
    return BakeShaderToTexture(outNode, outOutput, outSampler, normalMap, nodeName, shader, flags, ctx);
}

// Bakes a shader to a file and builds the node that reads it, with a range node behind it where
// needed. The node in outNode is returned open. If outSampler is given, a colour bake also returns
// the sampler there, still open; it may be the same node as outNode, and the caller must close
// each distinct node once. A normal map leaves outSampler null.
bool StandardMaterial::BakeShaderToTexture(LWShaderNode*& outNode, std::string& outOutput, LWShaderNode** outSampler,
                                           bool normalMap, const std::string& nodeName, HostShader* shader,
                                           uint32_t flags, MaterialBuildContext& ctx)
{
    LWKX_ASSERT(ctx.document && shader);
    if (!ctx.document || !shader)
        return false;
    outNode = nullptr;
    if (outSampler)
        *outSampler = nullptr;
    outOutput = normalMap ? "outDisplacementVector" : "outColor";
    const char* className = normalMap ? "NormalMap" : "TextureSampler";

    BakedTexture baked;
    MaterialTranslationContext bake{&MutableFrame(ctx), &bakeMap, nullptr};
    BakeMaterialShader(baked, ctx.material, shader, false, bake);
    // No file is not a failure. outOutput is already filled in at this point, so callers have to
    // go by the node and not by the name.
    if (baked.file.IsEmpty())
        return true;
    const double minimum = baked.hostValues[0];
    const double maximum = baked.hostValues[1];
    const double exposure = baked.hostValues[2];

    // The shader's marker goes into the name, so two shaders baked under the same node name get
    // separate nodes.
    const std::string suffix = UniqueIdHex(shader->GetMarker());
    LWShaderNode* texture = AcquireNamedNode(className, nodeName, suffix, ctx);
    if (!texture)
        return false;
    OpenNode(texture);
    if (SetTexture(texture, baked, ctx))
        ResolveAttributeParams(texture, ctx.material, ctx);

    if (!normalMap) {
        if (flags & CONVERT_RAW) {
            const HostString raw = ctx.colorConverter
                                       ? ctx.colorConverter->MapInputColorSpace(HostString("LW_INPUT_COLORSPACE_RAW"))
                                       : HostString("LW_INPUT_COLORSPACE_RAW");
            SetNodeString(texture, "tex0_colorSpace", HostToStdString(raw).c_str(), ctx);
        }
        SetNodeBool(texture, "alpha_is_luminance_if_missing", (flags & CONVERT_ALPHA_FROM_LUMA) != 0, ctx);
        // Exposure counts in powers of two: 1 doubles the texture, 0 leaves it alone, -1 halves
        // it. Alpha gets the same gain through its own multiplier.
        const float gain = std::pow(2.0f, float(exposure));
        SetNodeRGBA(texture, "color_multiplier", LWVector4{gain, gain, gain, 1.0f}, ctx);
        SetNodeFloat(texture, "alpha_multiplier", gain, ctx);
        if (outSampler)
            *outSampler = texture;
    }

    // Normal maps skip the range node whatever their range, as do colours that already span 0 to
    // 1.
    if (normalMap || IsUnitRange(minimum, maximum)) {
        outNode = texture;
        return true;
    }

    LWShaderNode* range = AcquireNamedNode("LWColorRange", nodeName + ".ColorRange", suffix, ctx);
    if (!range) {
        // The sampler is closed here, so the caller must not receive it as well. outNode is still
        // null, which is what ConversionFailed expects.
        if (outSampler)
            *outSampler = nullptr;
        CloseNode(texture, ctx);
        return false;
    }
    OpenNode(range);
    LinkShaderNodes(texture, "outColor", range, "input", ctx.collector);
    // A caller that asked for the sampler goes on writing to it, so it stays open for that caller
    // to close. Otherwise nobody else knows of it and it is closed now.
    if (!outSampler)
        CloseNode(texture, ctx);
    // Maps the baked range to 0 to 1: with a minimum of 0 and a maximum of 4, a value of 1 becomes
    // 0.25. The alpha bounds are 0 and 1 on both sides, and clamping is off, so values outside the
    // range are not cut.
    const float lo = float(minimum);
    const float hi = float(maximum);
    SetNodeRGBA(range, "old_min", LWVector4{lo, lo, lo, 0.0f}, ctx);
    SetNodeRGBA(range, "old_max", LWVector4{hi, hi, hi, 1.0f}, ctx);
    SetNodeRGBA(range, "new_min", LWVector4{0.0f, 0.0f, 0.0f, 0.0f}, ctx);
    SetNodeRGBA(range, "new_max", LWVector4{1.0f, 1.0f, 1.0f, 1.0f}, ctx);
    SetNodeBool(range, "clamp", false, ctx);
    SetNodeBool(range, "applyToAlpha", false, ctx);
    outNode = range;
    outOutput = "outColor";
    return true;
}

// --- channel recipes ---

bool StandardMaterial::BuildEnvironment(MaterialBuildContext& ctx, LWShaderNode*& environment)
{
    // Unlike the other recipes, this one makes its node even when the channel has no texture. The
    // caller gets it closed, with its index in the environment slot.
    environment = AcquireNamedNode("Environment", "Environment", std::string(), ctx);
    if (!environment)
        return false;
    OpenNode(environment);

    // The ordinary texture bake, not the environment one: the host shows this channel as a texture.
    BakedTexture baked;
    MaterialTranslationContext bake{&MutableFrame(ctx), &bakeMap, nullptr};
    BakeChannelShader(baked, ctx.material, SM_ENVIRONMENT_TEXTURE, false, bake);
    SetTexture(environment, baked, ctx);

    // The host's spherical environment faces the other way round the Y axis, mirrored in X.
    LWMatrix4x4 mirror;
    mirror.m[0][0] = -1.0f;
    LWMatrix4x4 rotation;
    MakeRotationMatrixY(rotation, -1.5707964f);
    LWMatrix4x4 placement;
    // The order of the operands matters: the mirror and the quarter turn do not commute, and
    // swapping them would turn the environment the opposite way.
    mirror.Multiply(placement, rotation);
    SetNodeMatrix(environment, "placementMatrix", placement, ctx);

    ResolveAttributeParams(environment, ctx.material, ctx);
    CloseNode(environment, ctx);
    outputNodes[MATERIAL_OUTPUT_ENVIRONMENT] = NodeIndexOf(ctx, environment);
    return outputNodes[MATERIAL_OUTPUT_ENVIRONMENT] >= 0;
}

// Builds the bump node for the normal channel. True with a null source means that the channel is
// off, has a mode other than 0 or has no texture. The source is returned closed, ready to be
// passed to BuildBump as its base.
bool StandardMaterial::BuildNormalBumpMap(MaterialBuildContext& ctx, LWShaderNode*& source, std::string& sourceOutput)
{
    source = nullptr;
    sourceOutput.clear();
    HostMaterial* material = ctx.material;
    if (!GetParamBool(material, SM_NORMAL_ON) || GetParamInt(material, SM_NORMAL_MODE) != 0)
        return true;

    LWShaderNode* texture = nullptr;
    std::string textureOutput;
    if (!ConvertChannelLink(texture, textureOutput, "NormalTexture", SM_NORMAL_TEXTURE, ctx, CONVERT_RAW))
        return ConversionFailed(texture, ctx);
    if (!texture)
        return true;

    LWShaderNode* bump = AcquireNamedNode("BumpMap", "Normal BumpMap", std::string(), ctx);
    if (!bump) {
        CloseNode(texture, ctx);
        return false;
    }
    OpenNode(bump);
    SetNodeInt(bump, "inputType", 1, ctx);
    LinkNodeParameter(bump, "input", texture, textureOutput, ctx);
    SetNodeFloat(bump, "scale", GetParamFloat32(material, SM_NORMAL_STRENGTH), ctx);
    SetNodeBool(bump, "flipY", GetParamBool(material, SM_NORMAL_FLIP_Y), ctx);
    CloseNode(texture, ctx);
    CloseNode(bump, ctx);
    ResolveAttributeParams(bump, material, ctx);
    source = bump;
    sourceOutput = "outDisplacementVector";
    return true;
}

// Adds the bump channel on top of an optional normal source. The result starts out as that source,
// so a bump that is off or has no texture passes the normal through unchanged, and with neither
// the result is null.
bool StandardMaterial::BuildBump(MaterialBuildContext& ctx, float factor, uint32_t flags, bool resolveAttributes,
                                 LWShaderNode* normalSource, const std::string& normalOutput,
                                 LWShaderNode*& bumpSource, std::string& bumpOutput)
{
    bumpSource = normalSource;
    bumpOutput = normalSource ? normalOutput : std::string();
    HostMaterial* material = ctx.material;
    if (!GetParamBool(material, SM_BUMP_ON))
        return true;

    LWShaderNode* texture = nullptr;
    std::string textureOutput;
    if (!ConvertChannelLink(texture, textureOutput, "Bump", SM_BUMP_TEXTURE, ctx, flags))
        return ConversionFailed(texture, ctx);
    if (!texture)
        return true;

    LWShaderNode* bump = AcquireNamedNode("BumpMap", "BumpMap", std::string(), ctx);
    if (!bump) {
        CloseNode(texture, ctx);
        return false;
    }
    OpenNode(bump);
    LinkNodeParameter(bump, "input", texture, textureOutput, ctx);
    // Multiplied in double and narrowed once: a factor of 0.5 and a strength of 0.2 give a scale
    // of 0.1.
    SetNodeFloat(bump, "scale", float(double(factor) * GetParamFloat(material, SM_BUMP_STRENGTH)), ctx);
    if (resolveAttributes)
        ResolveAttributeParams(bump, material, ctx);

    // With both channels present the normal becomes the base and the bump is added to it at full
    // weight. Without a normal the bump node itself is the result, and its output has a different
    // name from the blender's.
    if (normalSource) {
        LWShaderNode* blender = AcquireNamedNode("BumpBlender", "BumpBlender", std::string(), ctx);
        if (!blender) {
            CloseNode(bump, ctx);
            CloseNode(texture, ctx);
            return false;
        }
        OpenNode(blender);
        LinkNodeParameter(blender, "baseInput", normalSource, normalOutput, ctx);
        SetNodeBool(blender, "additive", true, ctx);
        LinkNodeParameter(blender, "bumpInput0", bump, "out", ctx);
        SetNodeFloat(blender, "bumpWeight0", 1.0f, ctx);
        CloseNode(blender, ctx);
        bumpSource = blender;
        bumpOutput = "outDisplacementVector";
    } else {
        bumpSource = bump;
        bumpOutput = "out";
    }
    CloseNode(bump, ctx);
    CloseNode(texture, ctx);
    return true;
}

// Builds the displacement node and records it in its output slot. A channel that is off or has no
// texture returns true with a null node and leaves the slot at -1.
bool StandardMaterial::BuildDisplacement(MaterialBuildContext& ctx, LWShaderNode*& displacement)
{
    displacement = nullptr;
    HostMaterial* material = ctx.material;
    if (!GetParamBool(material, SM_DISPLACEMENT_ON))
        return true;

    LWShaderNode* texture = nullptr;
    std::string textureOutput;
    if (!ConvertChannelLink(texture, textureOutput, "Disp Texture", SM_DISPLACEMENT_TEXTURE, ctx, CONVERT_RAW))
        return ConversionFailed(texture, ctx);
    if (!texture)
        return true;

    LWShaderNode* node = AcquireNamedNode("Displacement", "Displacement", std::string(), ctx);
    if (!node) {
        CloseNode(texture, ctx);
        return false;
    }
    OpenNode(node);
    const double strength = GetParamFloat(material, SM_DISPLACEMENT_STRENGTH);
    const double height = GetParamFloat(material, SM_DISPLACEMENT_HEIGHT) * strength;

    // Tessellation settings decide the extracted mesh, so their change must re-extract it.
    if (ctx.changeMarkers && GetParamBool(material, SM_DISPLACEMENT_SUBPOLY)) {
        // The level is stored plus one, so level 0 gives 1 and level 3 gives 4.
        ctx.changeMarkers->count = GetParamInt(material, SM_DISPLACEMENT_SUBPOLY_LEVEL) + 1;
        ctx.changeMarkers->id = GetParamBool(material, SM_DISPLACEMENT_ROUND) ? 1 : 0;
    }

    const Int32 type = GetParamInt(material, SM_DISPLACEMENT_TYPE);
    // The type sets the range the texture is spread over and the scale. With height 10 and
    // strength 0.5 the product is 5: type 1 uses -1 to 1 with scale 5, types 3 to 5 use -1 to 1
    // with scale 2.5, and other types use 0 to 1 with scale 5.
    switch (type) {
    case 1:
        SetNodeInt(node, "map_encoding", 2, ctx);
        SetNodeFloat(node, "newrange_min", -1.0f, ctx);
        SetNodeFloat(node, "newrange_max", 1.0f, ctx);
        SetNodeFloat(node, "scale", float(height), ctx);
        break;
    case 3:
    case 4:
    case 5:
        SetNodeInt(node, "map_encoding", 0, ctx);
        SetNodeInt(node, "space_type", type == 3 ? 2 : 1, ctx);
        SetNodeFloat(node, "newrange_min", -1.0f, ctx);
        SetNodeFloat(node, "newrange_max", 1.0f, ctx);
        SetNodeFloat(node, "scale", float(height * 0.5), ctx);
        break;
    default:
        SetNodeInt(node, "map_encoding", 2, ctx);
        SetNodeFloat(node, "newrange_min", 0.0f, ctx);
        SetNodeFloat(node, "newrange_max", 1.0f, ctx);
        SetNodeFloat(node, "scale", float(height), ctx);
        break;
    }
    // The marker takes the full height, before the halving that types 3 to 5 apply to the node's
    // scale.
    if (ctx.changeMarkers)
        ctx.changeMarkers->value = float(height);

    if (type == 3) {
        // The host's object-space vectors have Y and Z swapped and Z pointing the other way.
        LWShaderNode* split = AcquireNamedNode("LWVectorToScalars", "Disp Split", std::string(), ctx);
        // Each node is requested only if the one before it was obtained, so testing the last
        // covers all three. None of them is open yet at that test, which is why the error path
        // closes just the displacement node and the texture.
        LWShaderNode* shuffle = split ? AcquireNamedNode("LWVectorMaker", "Disp Shuffle", std::string(), ctx) : nullptr;
        LWShaderNode* remap =
            shuffle ? AcquireNamedNode("LWMathRangeVector", "Disp Remap", std::string(), ctx) : nullptr;
        if (!remap) {
            CloseNode(node, ctx);
            CloseNode(texture, ctx);
            return false;
        }
        OpenNode(split);
        OpenNode(shuffle);
        OpenNode(remap);
        LinkNodeParameter(split, "input", texture, textureOutput, ctx);
        LinkNodeParameter(shuffle, "x", split, "outX", ctx);
        LinkNodeParameter(shuffle, "z", split, "outY", ctx);
        LinkNodeParameter(shuffle, "y", split, "outZ", ctx);
        LinkNodeParameter(remap, "input", shuffle, "out", ctx);
        SetShaderNodeVector3(remap, "old_min", 0.0f, 0.0f, 0.0f, ctx);
        SetShaderNodeVector3(remap, "old_max", 1.0f, 1.0f, 1.0f, ctx);
        // The swapped bounds in Z turn z into 1 - z while X and Y stay as they are. A texel (0.2,
        // 0.3, 0.9) leaves the shuffle as (0.2, 0.9, 0.3) and the remap as (0.2, 0.9, 0.7).
        SetShaderNodeVector3(remap, "new_min", 0.0f, 0.0f, 1.0f, ctx);
        SetShaderNodeVector3(remap, "new_max", 1.0f, 1.0f, 0.0f, ctx);
        SetNodeBool(remap, "clamp", true, ctx);
        LinkNodeParameter(node, "texMap", remap, "out", ctx);
        CloseNode(split, ctx);
        CloseNode(shuffle, ctx);
        CloseNode(remap, ctx);
    } else {
        LinkNodeParameter(node, "texMap", texture, textureOutput, ctx);
    }

    ResolveAttributeParams(node, material, ctx);
    CloseNode(node, ctx);
    CloseNode(texture, ctx);
    displacement = node;
    outputNodes[MATERIAL_OUTPUT_DISPLACEMENT] = NodeIndexOf(ctx, node);
    return outputNodes[MATERIAL_OUTPUT_DISPLACEMENT] >= 0;
}

// Drives the opacity parameter named by target on main, which stays open for the caller to close.
// The channel is baked rather than converted because the inversion is done with the sampler's own
// multipliers and offsets.
bool StandardMaterial::BuildAlphaCutout(MaterialBuildContext& ctx, LWShaderNode* main, const char* target,
                                        bool invert)
{
    HostMaterial* material = ctx.material;
    if (!GetParamBool(material, SM_ALPHA_ON)) {
        SetOpaque(main, target, ctx);
        return true;
    }

    LWShaderNode* texture = nullptr;
    LWShaderNode* sampler = nullptr;
    std::string textureOutput;
    if (!BakeChannelLink(texture, textureOutput, &sampler, false, "AlphaTexture", SM_ALPHA_TEXTURE,
                         CONVERT_RAW | CONVERT_ALPHA_FROM_LUMA, ctx))
        return ConversionFailed(texture, ctx);
    // An alpha channel that is on but yields no texture counts as fully opaque, the same as one
    // that is off.
    if (!texture || !sampler) {
        CloseNode(texture, ctx);
        SetOpaque(main, target, ctx);
        return true;
    }

    const bool imageAlpha = GetParamBool(material, SM_ALPHA_IMAGE_ALPHA);
    // Two inversions cancel out: if the material inverts and the target needs inverted values as
    // well, the texture is used as it is.
    const bool inverted = GetParamBool(material, SM_ALPHA_INVERT) != invert;
    // The sampler's colour multiplier is a colour: its alpha stays 1 and alpha_multiplier scales alpha.
    if (imageAlpha) {
        LWShaderNode* splitter = AcquireNamedNode("LWColorSplitter", "TransparencySplitter", std::string(), ctx);
        if (!splitter) {
            // With a range node in between, sampler and texture are two open nodes; otherwise they
            // are one, and closing both would end its update twice.
            if (sampler != texture)
                CloseNode(sampler, ctx);
            CloseNode(texture, ctx);
            return false;
        }
        OpenNode(splitter);
        LinkNodeParameter(splitter, "input", texture, textureOutput, ctx);
        LinkNodeParameter(main, target, splitter, "outA", ctx);
        CloseNode(splitter, ctx);
        // A multiplier of -1 with an offset of 1 turns alpha a into 1 - a, so 0.25 becomes 0.75.
        // The colour settings are put back to neutral, since the node may still hold those of the
        // other branch from an earlier build.
        SetNodeFloat(sampler, "alpha_multiplier", inverted ? -1.0f : 1.0f, ctx);
        SetNodeFloat(sampler, "alpha_offset", inverted ? 1.0f : 0.0f, ctx);
        SetNodeRGBA(sampler, "color_multiplier", LWVector4{1.0f, 1.0f, 1.0f, 1.0f}, ctx);
        SetShaderNodeVector3(sampler, "color_offset", 0.0f, 0.0f, 0.0f, ctx);
    } else {
        LinkNodeParameter(main, target, texture, textureOutput, ctx);
        SetNodeFloat(sampler, "alpha_multiplier", 1.0f, ctx);
        SetNodeFloat(sampler, "alpha_offset", 0.0f, ctx);
        // The same inversion as for image alpha, now on the three colour channels, with the alpha
        // settings neutral.
        const float scale = inverted ? -1.0f : 1.0f;
        const float offset = inverted ? 1.0f : 0.0f;
        SetNodeRGBA(sampler, "color_multiplier", LWVector4{scale, scale, scale, 1.0f}, ctx);
        SetShaderNodeVector3(sampler, "color_offset", offset, offset, offset, ctx);
    }
    if (sampler != texture)
        CloseNode(sampler, ctx);
    CloseNode(texture, ctx);
    return true;
}

// Finds a node's position in the instance's list, which is how output slots refer to nodes. A node
// from elsewhere asserts and gives -1, which the recipes return as a failed build.
int32_t NodeIndexOf(const MaterialBuildContext& ctx, const LWShaderNode* node)
{
    const std::vector<ShaderNodeEntry>& nodes = ctx.instance->nodes;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].node == node)
            return int32_t(i);
    LWKX_ASSERT(false);
    return -1;
}

OpenNodeScope::OpenNodeScope(LWShaderNode* n, MaterialBuildContext& c) : node(n), ctx(c)
{
    OpenNode(node);
}

void OpenNodeScope::Close()
{
    // Closing clears the pointer, so a second Close passes null to CloseNode and does not end the
    // update again.
    CloseNode(node, ctx);
    node = nullptr;
}

void UnlinkNodeParameter(LWShaderNode* node, const char* name, MaterialBuildContext& ctx)
{
    LinkNodeParameter(node, name, nullptr, {}, ctx);
}

// Sets a colour and its weight from a channel's texture or, without one, from its plain colour. A
// texture gets weight 1, so the channel's brightness acts on the plain colour alone. If the
// conversion fails, neither parameter of node is written.
bool StandardMaterial::SetChannelColor(LWShaderNode* node, const char* colorParameter, const char* weightParameter,
                                       const std::string& nodeName, Int32 linkId, Int32 colorId, Int32 brightnessId,
                                       MaterialBuildContext& ctx)
{
    LWShaderNode* texture = nullptr;
    std::string output;
    if (!ConvertChannelLink(texture, output, nodeName, linkId, ctx, 0))
        return false;
    if (texture) {
        CloseNode(texture, ctx);
        LinkNodeParameter(node, colorParameter, texture, output, ctx);
        SetNodeFloat(node, weightParameter, 1.0f, ctx);
    } else {
        // A link left from a textured build has to go before the plain colour can take effect.
        UnlinkNodeParameter(node, colorParameter, ctx);
        SetNodeRGBA(node, colorParameter, ToRender(ctx, GetParamVector(ctx.material, colorId)), ctx);
        SetNodeFloat(node, weightParameter, GetParamFloat32(ctx.material, brightnessId), ctx);
    }
    return true;
}
