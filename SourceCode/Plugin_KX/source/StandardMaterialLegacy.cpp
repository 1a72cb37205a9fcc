// The standard material as a stack of KXLegacy layer nodes that follows the host's own layering:
// alpha, the reflectance layers, transmission, diffuse and luminance, each taking the colour and
// weight of the layer below it. Textures go to the layers' mix-texture parameters with the host's
// mix mode and strength instead of being multiplied into the values.
#include "StandardMaterial.h"

#include "SceneCommon.h"
#include "ShaderNodeUtils.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

// Host distributions: 1 and 10 have no reflection strength of their own (nor a fresnel), 7 and 9
// no roughness, 6 is anisotropic.
bool WithoutIndirect(Int32 d) { return d == 1 || d == 10; }
bool WithRoughness(Int32 d) { return d != 7 && d != 9; }
constexpr Int32 DISTRIBUTION_ANISOTROPIC = 6;

// Turns radians into full turns: a half turn of 3.14159 becomes 0.5.
constexpr float ONE_OVER_TWO_PI = 0.15915494f;

// Maps 3 to 1, and 2 and 5 to 0. Everything else, the anisotropic 6 included, shares code 2, so
// different host distributions can end in the same core code.
int32_t BrdfCode(Int32 distribution)
{
    switch (distribution) {
    case 3: return 1;
    case 2:
    case 5: return 0;
    default: return 2;
    }
}

// The host's attenuation 0..4 as the core's code; anything else is read as 0.
int32_t AttenuationCode(Int32 attenuation)
{
    // Indexed by the host value: 0 gives 1, 1 and 3 both give 0, 2 gives 2 and 4 gives 3. An
    // unknown value takes the entry at index 0 and so ends as code 1, not code 0.
    static const int32_t codes[] = {1, 0, 2, 0, 3};
    const bool known = attenuation >= 0 && attenuation <= 4;
    LWKX_ASSERT(known);
    return codes[known ? attenuation : 0];
}

// Ids reach the setters in 64 bits; the layers that gave them were checked to fit.
Int32 ParameterId(Int64 id)
{
    // An id outside the 32-bit range asserts and becomes 0 instead of being cut to some other
    // parameter's id.
    const bool fits = id >= std::numeric_limits<Int32>::min() && id <= std::numeric_limits<Int32>::max();
    LWKX_ASSERT(fits);
    return fits ? Int32(id) : 0;
}

// Scales without clamping, so a component of 0.8 at brightness 1.5 becomes 1.2.
Vector Scaled(const Vector& v, double factor) { return Vector(v.x * factor, v.y * factor, v.z * factor); }

// The parameter ids of one reflectance layer; Resolve fails when any of them does not fit 32 bits.
struct LayerIds {
    // Testing the lowest offset (16) and the highest (157) is enough, as every layer offset lies
    // between them. A new offset outside that span must move RLAYER_FIRST_OFFSET or
    // RLAYER_LAST_OFFSET too. The base is stored only on success, so ids must not be formed after
    // a false result.
    bool Resolve(const ReflectionLayer& layer)
    {
        Int32 id = 0;
        if (!ReflectionLayerParameterId(layer, RLAYER_FIRST_OFFSET, id) ||
            !ReflectionLayerParameterId(layer, RLAYER_LAST_OFFSET, id))
            return false;
        base = ReflectionLayerBase(layer.id);
        return true;
    }
    // The sum stays in 64 bits; ParameterId narrows it at the point of use.
    Int64 operator()(Int32 offset) const { return base + offset; }
    Int64 base = 0;
};

// Whether the layer makes a node: active, its ids fit, and it is the transparency layer or has a
// strength (read into strength, when given, for every layer but the transparency layer).
bool IsLayerBuilt(const HostMaterial* material, const ReflectionLayer& layer, LayerIds& at, double* strength = nullptr)
{
    if (!(layer.flags & REFLECTION_FLAG_ACTIVE) || !at.Resolve(layer))
        return false;
    // Returns before the strength is read, so the caller's strength variable keeps its initial
    // value for this layer.
    if (layer.flags & REFLECTION_FLAG_TRANS)
        return true;
    const double value = GetParamFloat(material, ParameterId(at(RLAYER_STRENGTH)));
    if (strength)
        *strength = value;
    // A strength of 0 or below makes no node, while 0.01 already makes one.
    return value > 0.0;
}

// A channel texture whose conversion failed counts as none.
void DropFailedTexture(LWShaderNode*& texture, std::string& output, MaterialBuildContext& ctx)
{
    // A failed conversion may still hand back an open node, so it is closed before the pointer is
    // dropped. The null pointer then sends the caller down its path for a channel without a
    // texture.
    CloseNode(texture, ctx);
    texture = nullptr;
    output.clear();
}

// The layer nodes stay open until they are chained; every way out closes what is still open.
struct OpenLayers {
    // Owns the open edits of a layer build, not the nodes themselves. A node put on the stack is
    // closed by the destructor on an early return; the success path closes the nodes itself and
    // empties the stack, so that none is closed twice.
    explicit OpenLayers(MaterialBuildContext& c) : ctx(c) {}
    ~OpenLayers()
    {
        for (LWShaderNode* node : stack)
            CloseNode(node, ctx);
        CloseNode(transparency, ctx);
    }
    MaterialBuildContext& ctx;
    // The order of insertion is the order of shading: each node is later linked to the one before
    // it.
    std::vector<LWShaderNode*> stack;
    // A subset of the stack that gets the shared bump link. The destructor does not walk it,
    // because its nodes are closed through the stack.
    std::vector<LWShaderNode*> bumpReceivers;
    LWShaderNode* transparency = nullptr; // the transparency channel's texture
};

} // namespace

// Converts the texture, lets SetMixTextureNode decide whether to link it, and closes it only
// afterwards. A failed conversion is treated as no texture, so the result is true in every case
// and callers need not test it.
bool StandardMaterial::SetMixTexture(LWShaderNode* node, const char* linkParameter, Int64 linkId,
                                     const char* modeParameter, Int64 modeId, const char* amountParameter,
                                     Int64 amountId, const std::string& nodeName, uint32_t flags,
                                     MaterialBuildContext& ctx)
{
    LWShaderNode* texture = nullptr;
    std::string output;
    if (!ConvertChannelLink(texture, output, nodeName, ParameterId(linkId), ctx, flags))
        DropFailedTexture(texture, output, ctx);
    SetMixTextureNode(node, linkParameter, texture, output, modeParameter, modeId, amountParameter, amountId, ctx);
    CloseNode(texture, ctx);
    return true;
}

// The caller keeps the texture node open and closes it.
bool StandardMaterial::SetMixTextureNode(LWShaderNode* node, const char* linkParameter, LWShaderNode* texture,
                                         const std::string& textureOutput, const char* modeParameter, Int64 modeId,
                                         const char* amountParameter, Int64 amountId, MaterialBuildContext& ctx)
{
    HostMaterial* material = ctx.material;
    // Without a texture the strength is not read: the amount is 0 either way.
    float amount = texture ? GetParamFloat32(material, ParameterId(amountId)) : 0.0f;
    Int32 mode = 0;
    // A texture with no strength is unlinked as well, and mode and amount both go to 0. A strength
    // of 0.5 links the texture and reads the host's mode; a strength of 0 or less clears the link
    // even though the texture was converted.
    if (texture && amount > 0.0f) {
        LinkNodeParameter(node, linkParameter, texture, textureOutput, ctx);
        mode = GetParamInt(material, ParameterId(modeId));
    } else {
        LinkNodeParameter(node, linkParameter, nullptr, std::string(), ctx);
        amount = 0.0f;
    }
    SetNodeInt(node, modeParameter, mode, ctx);
    SetNodeFloat(node, amountParameter, amount, ctx);
    return true;
}

// Writes value times factor as a plain number, or, with a texture, routes the texture and that
// number through a math node into the parameter. A failed texture falls back to the plain number;
// only a math node that cannot be acquired gives false.
bool StandardMaterial::SetScaledValue(LWShaderNode* node, const char* parameter, Int64 valueId, Int64 linkId,
                                      const std::string& nodeName, float factor, uint32_t flags,
                                      MaterialBuildContext& ctx)
{
    const double value = GetParamFloat(ctx.material, ParameterId(valueId));
    LWShaderNode* texture = nullptr;
    std::string output;
    if (!ConvertChannelLink(texture, output, nodeName, ParameterId(linkId), ctx, flags))
        DropFailedTexture(texture, output, ctx);
    // The product is taken in double and rounded to float once. With the factor 0.15915494, a
    // value of 3.14159 gives about 0.5.
    const float scaled = float(double(factor) * value);
    if (!texture) {
        SetPlainNodeFloat(node, parameter, scaled, ctx);
        return true;
    }

    // Named after the texture's own stem, so each layer value has its own math node and a later
    // update finds it again.
    LWShaderNode* multiply = AcquireNamedNode("LWMath", nodeName + ".Mul", std::string(), ctx);
    if (!multiply) {
        CloseNode(texture, ctx);
        return false;
    }
    OpenNode(multiply);
    SetNodeInt(multiply, "math_op", 5, ctx);
    LinkShaderNodes(texture, output.c_str(), multiply, "inputv1", ctx.collector);
    LinkShaderNodes(multiply, "outColor", node, parameter, ctx.collector);
    // The number is repeated in the three colour components and bypasses the colour converter,
    // because it is a weight and not a colour.
    SetNodeRGBA(multiply, "inputv2", LWVector4{scaled, scaled, scaled, 1.0f}, ctx);
    CloseNode(texture, ctx);
    CloseNode(multiply, ctx);
    return true;
}

// Shared by the reflectance layers and the transmission layer, so all of them see the same
// refraction values. The texture belongs to the caller: it is linked here but stays open, since
// further layers link it too.
bool StandardMaterial::SetRefractionColor(LWShaderNode* node, LWShaderNode* transparencyTexture,
                                          const std::string& transparencyOutput, float transparencyBrightness,
                                          MaterialBuildContext& ctx)
{
    HostMaterial* material = ctx.material;
    if (GetParamBool(material, SM_TRANSPARENCY_ON)) {
        float amount = GetParamFloat32(material, SM_TRANSPARENCY_MIX_STRENGTH);
        Int32 mode = 0;
        if (transparencyTexture && amount > 0.0f) {
            LinkNodeParameter(node, "refr_color_mix_texture", transparencyTexture, transparencyOutput, ctx);
            mode = GetParamInt(material, SM_TRANSPARENCY_MIX_MODE);
        } else {
            LinkNodeParameter(node, "refr_color_mix_texture", nullptr, std::string(), ctx);
            amount = 0.0f;
        }
        SetNodeInt(node, "refr_color_mix_texture_mode", mode, ctx);
        SetNodeFloat(node, "refr_color_mix_texture_amount", amount, ctx);
        // Brightness scales the plain colour only, before conversion: 0.8 at brightness 0.5 goes
        // in as 0.4. The texture is left unscaled and takes part through its mix amount.
        SetNodeRGBA(node, "refr_color",
                    ToRender(ctx, Scaled(GetParamVector(material, SM_TRANSPARENCY_COLOR), transparencyBrightness)),
                    ctx);
    } else {
        LinkNodeParameter(node, "refr_color_mix_texture", nullptr, std::string(), ctx);
        SetNodeInt(node, "refr_color_mix_texture_mode", 0, ctx);
        SetNodeFloat(node, "refr_color_mix_texture_amount", 0.0f, ctx);
        // Black means no refraction colour. The mix texture is unlinked above as well, or an
        // earlier update's texture would still be mixed in.
        SetNodeRGBA(node, "refr_color", LWVector4{0.0f, 0.0f, 0.0f, 1.0f}, ctx);
    }
    // Set whether or not the transparency channel is on.
    SetNodeFloat(node, "refr_ior", GetParamFloat32(material, SM_REFRACTION_INDEX), ctx);
    return true;
}

// Makes one reflectance layer node and returns it open, for the caller to chain and close. Null
// has two meanings, a layer that makes no node and a step that failed; the caller tells them apart
// by asking IsLayerBuilt again.
LWShaderNode* StandardMaterial::BuildReflectionLayer(const ReflectionLayer& layer, int32_t index,
                                                     LWShaderNode* transparencyTexture,
                                                     const std::string& transparencyOutput,
                                                     float transparencyBrightness, MaterialBuildContext& ctx)
{
    HostMaterial* material = ctx.material;
    LayerIds at;
    double strength = 0.0;
    if (!IsLayerBuilt(material, layer, at, &strength))
        return nullptr;
    const bool special = (layer.flags & REFLECTION_FLAG_TRANS) != 0;
    auto param = [&](Int32 offset) { return ParameterId(at(offset)); };
    // The index is part of every node name of the layer, such as "ReflLayer_2" and "ReflColor_2",
    // so layers never share a node and the next update finds the same ones.
    auto name = [index](const char* stem) { return stem + std::to_string(index); };

    LWShaderNode* node = AcquireNamedNode("KXLegacyReflection", name("ReflLayer_"), std::string(), ctx);
    if (!node)
        return nullptr;
    OpenNode(node);
    // The node is not on the caller's stack yet, so nothing else would close it on a failure from
    // here on.
    auto fail = [&]() -> LWShaderNode* {
        CloseNode(node, ctx);
        return nullptr;
    };

    const Int32 distribution = GetParamInt(material, param(RLAYER_DISTRIBUTION));
    SetNodeInt(node, "refl_brdf", BrdfCode(distribution), ctx);
    SetNodeInt(node, "refl_attenuation", AttenuationCode(GetParamInt(material, param(RLAYER_ATTENUATION))), ctx);
    // The transparency layer ignores its blend mode parameter and uses mode 0.
    SetNodeInt(node, "layer_blend_mode", special ? 0 : GetParamInt(material, param(RLAYER_BLEND_MODE)), ctx);

    SetMixTexture(node, "refl_color_mix_texture", at(RLAYER_COLOR_TEXTURE), "refl_color_mix_texture_mode",
                  at(RLAYER_COLOR_MIX_MODE), "refl_color_mix_texture_amount", at(RLAYER_COLOR_MIX_STRENGTH),
                  name("ReflColor_"), 0, ctx);
    SetNodeRGBA(node, "refl_color",
                ToRender(ctx, Scaled(GetParamVector(material, param(RLAYER_COLOR)),
                                     GetParamFloat(material, param(RLAYER_BRIGHTNESS)))),
                ctx);

    if (!SetScaledValue(node, "refl_direct", at(RLAYER_SPECULAR), at(RLAYER_SPECULAR_TEXTURE), name("SpecStr_"), 1.0f,
                        CONVERT_RAW, ctx))
        return fail();
    SetNodeFloat(node, "overall_direct", GetParamFloat32(material, SM_OVERALL_SPECULAR), ctx);

    // Stays 0 for distributions 1 and 10, which sends them to the branch without fresnel below,
    // whatever mode the layer stores.
    Int32 fresnel = 0;
    if (WithoutIndirect(distribution)) {
        SetPlainNodeFloat(node, "refl_indirect", 0.0f, ctx);
        SetNodeFloat(node, "overall_indirect", 0.0f, ctx);
    } else {
        if (!SetScaledValue(node, "refl_indirect", at(RLAYER_REFLECTION), at(RLAYER_REFLECTION_TEXTURE),
                            name("ReflStr_"), 1.0f, CONVERT_RAW, ctx))
            return fail();
        SetNodeFloat(node, "overall_indirect", GetParamFloat32(material, SM_OVERALL_REFLECTION), ctx);
        fresnel = GetParamInt(material, param(RLAYER_FRESNEL_MODE));
    }

    // Modes 1 and 2 both use strength and refraction index; only mode 2 also reads k. Any other
    // mode takes the fixed values in the else branch.
    if (fresnel == 1 || fresnel == 2) {
        if (!SetScaledValue(node, "refl_fresnel_strength", at(RLAYER_FRESNEL_STRENGTH),
                            at(RLAYER_FRESNEL_STRENGTH_TEXTURE), name("FresStr_"), 1.0f, CONVERT_RAW, ctx) ||
            !SetScaledValue(node, "refl_ior", at(RLAYER_FRESNEL_IOR), at(RLAYER_FRESNEL_IOR_TEXTURE), name("FresIOR_"),
                            1.0f, CONVERT_RAW, ctx))
            return fail();
        if (fresnel == 2) {
            if (!SetScaledValue(node, "refl_k", at(RLAYER_FRESNEL_K), at(RLAYER_FRESNEL_K_TEXTURE), name("FresK_"),
                                1.0f, CONVERT_RAW, ctx))
                return fail();
        } else {
            // Clears a k value or texture link left from a time when the layer used mode 2.
            SetPlainNodeFloat(node, "refl_k", 0.0f, ctx);
        }
        SetNodeBool(node, "refl_fresnel_opaque", GetParamBool(material, param(RLAYER_FRESNEL_OPAQUE)), ctx);
        SetNodeBool(node, "refl_fresnel_inverted", GetParamBool(material, param(RLAYER_FRESNEL_INVERTED)), ctx);
    } else {
        SetPlainNodeFloat(node, "refl_k", 0.0f, ctx);
        SetNodeBool(node, "refl_fresnel_opaque", false, ctx);
        SetNodeBool(node, "refl_fresnel_inverted", false, ctx);
        // The transparency layer reflects with the material's own refraction index.
        SetPlainNodeFloat(node, "refl_ior", special ? GetParamFloat32(material, SM_REFRACTION_INDEX) : 1.5f, ctx);
        // The transparency layer keeps full fresnel strength even with no mode chosen; an ordinary
        // layer gets 0, which goes with its neutral index of 1.5.
        SetPlainNodeFloat(node, "refl_fresnel_strength", special ? 1.0f : 0.0f, ctx);
    }

    // The transparency layer has no mask here. Its strength was never read and is still 0, so it
    // must not be written as the mask weight.
    if (!special) {
        SetMixTexture(node, "mask_mix_texture", at(RLAYER_MASK_TEXTURE), "mask_mix_texture_mode",
                      at(RLAYER_MASK_MIX_MODE), "mask_mix_texture_amount", at(RLAYER_MASK_MIX_STRENGTH),
                      name("ReflMask_"), 0, ctx);
        SetNodeRGBA(node, "mask_color", ToRender(ctx, GetParamVector(material, param(RLAYER_MASK_COLOR))), ctx);
        SetNodeFloat(node, "mask_weight", float(strength), ctx);
    }
    SetNodeBool(node, "is_special_trans_layer", special, ctx);

    if (WithRoughness(distribution)) {
        if (!SetScaledValue(node, "refl_roughness", at(RLAYER_ROUGHNESS), at(RLAYER_ROUGHNESS_TEXTURE),
                            name("ReflRough_"), 1.0f, CONVERT_RAW, ctx))
            return fail();
    } else {
        // Drops a roughness link as well, which matters when a layer changes from a rough
        // distribution to 7 or 9.
        SetPlainNodeFloat(node, "refl_roughness", 0.0f, ctx);
    }

    if (distribution == DISTRIBUTION_ANISOTROPIC) {
        // The host's rotation is in radians, the core's in turns.
        if (!SetScaledValue(node, "refl_aniso", at(RLAYER_ANISOTROPY), at(RLAYER_ANISOTROPY_TEXTURE),
                            name("ReflAniso_"), 1.0f, CONVERT_RAW, ctx) ||
            !SetScaledValue(node, "refl_aniso_rotation", at(RLAYER_ANISOTROPY_ROTATION),
                            at(RLAYER_ANISOTROPY_ROTATION_TEXTURE), name("ReflAnisoRot_"), ONE_OVER_TWO_PI,
                            CONVERT_RAW, ctx))
            return fail();
    } else {
        SetPlainNodeFloat(node, "refl_aniso", 0.0f, ctx);
        SetPlainNodeFloat(node, "refl_aniso_rotation", 0.0f, ctx);
    }

    // The layer tints the diffuse colour below it.
    if (GetParamBool(material, SM_COLOR_ON) &&
        (GetParamBool(material, param(RLAYER_TINT_A)) || GetParamBool(material, param(RLAYER_TINT_B)))) {
        // Repeats the diffuse colour inputs on this node under a name with the layer's index, so
        // each tinting layer converts its own copy of the colour texture.
        SetMixTexture(node, "diffuse_color_mix_texture", SM_COLOR_TEXTURE, "diffuse_color_mix_texture_mode",
                      SM_COLOR_MIX_MODE, "diffuse_color_mix_texture_amount", SM_COLOR_MIX_STRENGTH,
                      name("ReflDiffTint_"), 0, ctx);
        SetNodeRGBA(node, "diffuse_color",
                    ToRender(ctx, Scaled(GetParamVector(material, SM_COLOR), GetParamFloat(material, SM_COLOR_BRIGHTNESS))),
                    ctx);
        SetNodeBool(node, "refl_is_colored", true, ctx);
    } else {
        LinkNodeParameter(node, "diffuse_color_mix_texture", nullptr, std::string(), ctx);
        SetNodeBool(node, "refl_is_colored", false, ctx);
    }

    // Given to every reflectance layer, not just the transparency layer.
    SetRefractionColor(node, transparencyTexture, transparencyOutput, transparencyBrightness, ctx);
    return node;
}

// Collects the layer nodes in a fixed order (alpha, reflectance, transmission, diffuse,
// luminance), leaves them open, then builds the inputs they share and finally links and closes
// them in one pass. The order of the channel blocks is therefore the layering itself: moving a
// block changes the shading. An early false leaves the output slots unwritten, and the OpenLayers
// object closes the layers gathered so far.
bool StandardMaterial::BuildLegacyLayers(MaterialBuildContext& ctx)
{
    HostMaterial* material = ctx.material;
    LWKX_ASSERT(material && material->GetType() == Mmaterial);
    LWKX_ASSERT(ctx.document);
    if (!material)
        return false;
    // Starts from the render setting, false when it is absent; the alpha and transmission blocks
    // can only switch it off.
    bool globalAO = ctx.frame->renderSettings.GetBool(RS_GLOBAL_AMBIENT_OCCLUSION, false);
    OpenLayers layers(ctx);

    // Puts the node on the stack as soon as it is open, so a later failure closes it too. The bump
    // flag is false for alpha and luminance, which get no bump link.
    auto acquireLayer = [&](const char* className, const char* nodeName, bool bumpReceiver) -> LWShaderNode* {
        LWShaderNode* node = AcquireNamedNode(className, nodeName, std::string(), ctx);
        if (!node)
            return nullptr;
        OpenNode(node);
        layers.stack.push_back(node);
        if (bumpReceiver)
            layers.bumpReceivers.push_back(node);
        return node;
    };

    if (GetParamBool(material, SM_ALPHA_ON)) {
        LWShaderNode* alpha = acquireLayer("KXLegacyTransparency", "AlphaLayer", false);
        if (!alpha)
            return false;
        LWShaderNode* texture = nullptr;
        std::string output;
        // Unlike the other channel textures, a failed alpha texture ends the build instead of
        // counting as none.
        if (!ConvertChannelLink(texture, output, "AlphaTexture", SM_ALPHA_TEXTURE, ctx,
                                CONVERT_RAW | CONVERT_ALPHA_FROM_LUMA)) {
            LWKX_ASSERT(!texture);
            CloseNode(texture, ctx);
            return false;
        }
        if (texture) {
            SetNodeRGBA(alpha, "opacity_color", ToRender(ctx, GetParamVector(material, SM_ALPHA_COLOR)), ctx);
            SetNodeRGBA(alpha, "opacity_delta", ToRender(ctx, GetParamVector(material, SM_ALPHA_DELTA)), ctx);
            SetNodeBool(alpha, "opacity_invert", GetParamBool(material, SM_ALPHA_INVERT), ctx);
            SetNodeBool(alpha, "opacity_soft", GetParamBool(material, SM_ALPHA_SOFT), ctx);
            SetNodeBool(alpha, "opacity_from_alpha", GetParamBool(material, SM_ALPHA_IMAGE_ALPHA), ctx);
            LinkNodeParameter(alpha, "opacity_texture", texture, output, ctx);
            CloseNode(texture, ctx);
        } else {
            // Resets every opacity input, because a reused node could still hold the colour,
            // inversion or texture of an earlier update.
            SetNodeRGBA(alpha, "opacity_color", ToRender(ctx, Vector(0.0, 0.0, 0.0)), ctx);
            SetNodeRGBA(alpha, "opacity_delta", ToRender(ctx, Vector(0.5, 0.5, 0.5)), ctx);
            SetNodeBool(alpha, "opacity_invert", false, ctx);
            SetNodeBool(alpha, "opacity_soft", true, ctx);
            LinkNodeParameter(alpha, "opacity_texture", nullptr, std::string(), ctx);
            SetNodeBool(alpha, "opacity_from_alpha", true, ctx);
        }
        globalAO = false;
    }

    const bool transparency = GetParamBool(material, SM_TRANSPARENCY_ON);
    float transparencyBrightness = 0.0f;
    std::string transparencyOutput;
    if (transparency) {
        transparencyBrightness = GetParamFloat32(material, SM_TRANSPARENCY_BRIGHTNESS);
        // Converted once and kept open, since each reflectance layer and the transmission layer
        // may link it. On failure the channel goes on with its plain colour.
        if (!ConvertChannelLink(layers.transparency, transparencyOutput, "Transparency", SM_TRANSPARENCY_TEXTURE, ctx,
                                0))
            DropFailedTexture(layers.transparency, transparencyOutput, ctx);
    }

    if (GetParamBool(material, SM_REFLECTANCE_ON)) {
        // Layers go on the stack in walk order and all of them receive bump. The result is false
        // only when the whole build has to stop.
        auto addLayer = [&](const ReflectionLayer& layer, Int32 index) {
            LWShaderNode* node = BuildReflectionLayer(layer, index, layers.transparency, transparencyOutput,
                                                      transparencyBrightness, ctx);
            if (!node) {
                // No node: a layer that makes none is passed over, a failed one ends the build.
                LayerIds at;
                // A layer of strength 0 answers false here and is skipped with true. One of
                // strength 0.5 answers true, so its missing node is a failure and ends the build.
                return !IsLayerBuilt(material, layer, at);
            }
            layers.stack.push_back(node);
            layers.bumpReceivers.push_back(node);
            return true;
        };
        // The count is read again after every layer, as the host's own walk does.
        for (Int32 i = 0; i < material->GetReflectionLayerCount(); ++i) {
            const ReflectionLayer* layer = material->GetReflectionLayerIndex(i);
            if (layer && !addLayer(*layer, i))
                return false;
        }
        // Added after the ordinary layers, and only when both reflectance and transparency are on.
        if (transparency) {
            const ReflectionLayer* layer = material->GetReflectionLayerTrans();
            // The index lies past the ordinary layers so that names cannot collide: three layers
            // use 0 to 2 and this one uses 4.
            if (layer && !addLayer(*layer, material->GetReflectionLayerCount() + 1))
                return false;
        }
    }

    if (transparency) {
        LWShaderNode* node = acquireLayer("KXLegacyTransmission", "TransparencyLayer", true);
        if (!node)
            return false;
        SetRefractionColor(node, layers.transparency, transparencyOutput, transparencyBrightness, ctx);
        SetNodeFloat(node, "refr_roughness", GetParamFloat32(material, SM_TRANSPARENCY_BLURRINESS), ctx);
        // A host count of 0 still takes one sample.
        SetNodeInt(node, "refr_samples", std::max(GetParamInt(material, SM_TRANSPARENCY_SAMPLES), Int32(1)), ctx);
        globalAO = false;
    }

    if (GetParamBool(material, SM_COLOR_ON)) {
        LWShaderNode* node = acquireLayer("KXLegacyDiffuse", "DiffuseLayer", true);
        if (!node)
            return false;
        SetMixTexture(node, "diffuse_color_mix_texture", SM_COLOR_TEXTURE, "diffuse_color_mix_texture_mode",
                      SM_COLOR_MIX_MODE, "diffuse_color_mix_texture_amount", SM_COLOR_MIX_STRENGTH, "Diffuse", 0, ctx);
        SetNodeRGBA(node, "diffuse_color",
                    ToRender(ctx, Scaled(GetParamVector(material, SM_COLOR), GetParamFloat(material, SM_COLOR_BRIGHTNESS))),
                    ctx);
        // Only diffuse model 1 reads the roughness and weight parameters; every other model gets
        // roughness 0 and weight 1.
        const bool rough = GetParamInt(material, SM_DIFFUSE_MODEL) == 1;
        SetNodeFloat(node, "diffuse_roughness", rough ? GetParamFloat32(material, SM_DIFFUSE_ROUGHNESS) : 0.0f, ctx);
        SetNodeFloat(node, "diffuse_weight", rough ? GetParamFloat32(material, SM_DIFFUSE_WEIGHT) : 1.0f, ctx);
    }

    if (GetParamBool(material, SM_LUMINANCE_ON)) {
        LWShaderNode* node = acquireLayer("KXLegacyEmission", "LuminanceLayer", false);
        if (!node)
            return false;
        SetMixTexture(node, "emission_color_mix_texture", SM_LUMINANCE_TEXTURE, "emission_color_mix_texture_mode",
                      SM_LUMINANCE_MIX_MODE, "emission_color_mix_texture_amount", SM_LUMINANCE_MIX_STRENGTH,
                      "Emission", 0, ctx);
        SetNodeRGBA(node, "emission_color",
                    ToRender(ctx, Scaled(GetParamVector(material, SM_LUMINANCE_COLOR),
                                         GetParamFloat(material, SM_LUMINANCE_BRIGHTNESS))),
                    ctx);
        SetNodeFloat(node, "emission_weight", 1.0f, ctx);
    }

    LWShaderNode* normalSource = nullptr;
    std::string normalOutput;
    // Must come before BuildBump, which blends the bump over this source or passes it on when
    // there is no bump texture.
    if (!BuildNormalBumpMap(ctx, normalSource, normalOutput))
        return false;
    LWShaderNode* environment = nullptr;
    if (GetParamBool(material, SM_ENVIRONMENT_ON) && !BuildEnvironment(ctx, environment))
        return false;
    LWShaderNode* bumpSource = nullptr;
    std::string bumpOutput;
    if (!BuildBump(ctx, 1.0f, CONVERT_RAW, true, normalSource, normalOutput, bumpSource, bumpOutput))
        return false;
    LWShaderNode* displacement = nullptr;
    if (!BuildDisplacement(ctx, displacement))
        return false;

    // All layers that link this texture have been built by now. The pointer is cleared so that the
    // destructor does not close the node a second time.
    CloseNode(layers.transparency, ctx);
    layers.transparency = nullptr;

    // With every channel off there is no layer yet, and the surface slot needs a node, so a black
    // diffuse layer stands in.
    if (layers.stack.empty()) {
        LWShaderNode* node = acquireLayer("KXLegacyDiffuse", "BlackDiffuseLayer", true);
        if (!node)
            return false;
        SetNodeRGBA(node, "diffuse_color", LWVector4{0.0f, 0.0f, 0.0f, 1.0f}, ctx);
        SetNodeFloat(node, "diffuse_weight", 1.0f, ctx);
        SetNodeFloat(node, "diffuse_roughness", 0.0f, ctx);
    }

    for (LWShaderNode* node : layers.bumpReceivers)
        LinkNodeParameter(node, "bump_input", bumpSource, bumpOutput, ctx);

    // Bottom to top: each layer shades over what the one before it leaves.
    LWShaderNode* previous = nullptr;
    for (LWShaderNode* node : layers.stack) {
        if (!previous) {
            // The first layer may have sat further along the chain in an earlier update, so its
            // old parent links are removed before white is set as the starting colour and weight.
            LinkNodeParameter(node, "parent_layer_color", nullptr, std::string(), ctx);
            LinkNodeParameter(node, "parent_layer_weight", nullptr, std::string(), ctx);
            SetNodeRGBA(node, "parent_layer_color", LWVector4{1.0f, 1.0f, 1.0f, 1.0f}, ctx);
            SetNodeRGBA(node, "parent_layer_weight", LWVector4{1.0f, 1.0f, 1.0f, 1.0f}, ctx);
        } else {
            // With alpha, one reflectance layer and diffuse, the reflectance node takes colour and
            // weight from alpha, and diffuse takes them from reflectance.
            LinkShaderNodes(previous, "outColor", node, "parent_layer_color", ctx.collector);
            LinkShaderNodes(previous, "outLayerWeight", node, "parent_layer_weight", ctx.collector);
        }
        ResolveAttributeParams(node, material, ctx);
        CloseNode(node, ctx);
        previous = node;
    }
    // The loop has closed every node, so the stack is emptied to keep the destructor from closing
    // them again.
    layers.stack.clear();

    // Alpha and transmission take the global AO override away; a Custom AOV's material never has it.
    const bool aovMaterial = (ctx.flags & MATERIALFLAG_AOV) != 0;
    // The bit is cleared first and then set again only if still wanted, so a flag from an earlier
    // build cannot survive and the other instance flags stay as they were.
    ctx.instance->flags =
        (ctx.instance->flags & ~INSTANCEFLAG_GLOBAL_AO) | (globalAO && !aovMaterial ? INSTANCEFLAG_GLOBAL_AO : 0u);

    // After the loop this is the last node of the stack, the one that has gathered all layers
    // before it; with luminance on it is the luminance layer.
    outputNodes[MATERIAL_OUTPUT_SURFACE] = NodeIndexOf(ctx, previous);
    outputNodes[MATERIAL_OUTPUT_ENVIRONMENT] = environment ? NodeIndexOf(ctx, environment) : -1;
    outputNodes[MATERIAL_OUTPUT_DISPLACEMENT] = displacement ? NodeIndexOf(ctx, displacement) : -1;
    // A surface node that is not found in the instance has index -1 and fails the build; a missing
    // environment or displacement does not.
    return outputNodes[MATERIAL_OUTPUT_SURFACE] >= 0;
}
