// The standard material as one core "Architectural" node with the helper nodes its channels need.
#include "StandardMaterial.h"

#include "SceneCommon.h"
#include "base/HostParams.h"

#include <algorithm>

// Builds the surface from a single main node that every channel writes into, either as a texture
// link or as plain values. A colour, luminance or transparency channel that is off still writes
// neutral values, because the node is found again by name and would otherwise keep what an earlier
// update set. The normal map is settled first since the bump is blended over it, and whichever
// source results feeds the one bump input. Attribute parameters are resolved and the node is
// closed before its index goes to the surface slot, so a failed step returns false with that slot
// unwritten.
bool StandardMaterial::BuildArchitectural(MaterialBuildContext& ctx)
{
    HostMaterial* material = ctx.material;
    LWKX_ASSERT(material && material->GetType() == Mmaterial);
    LWKX_ASSERT(ctx.document);
    if (!material)
        return false;

    LWShaderNode* node = AcquireNamedNode("Architectural", "Architectural", "", ctx);
    if (!node)
        return false;
    OpenNodeScope scope(node, ctx);

    // Colour: the texture replaces the colour and its brightness.
    if (!GetParamBool(material, SM_COLOR_ON)) {
        // Writing black alone would leave a texture linked while the channel was on, so the link
        // goes first.
        UnlinkNodeParameter(node, "diffuse", ctx);
        SetNodeRGBA(node, "diffuse", ctx.colorConverter->ToRenderRGBAFromComponents(0, 0, 0, 1.0), ctx);
        SetNodeFloat(node, "diffuse_weight", 0.0f, ctx);
    } else if (!SetChannelColor(node, "diffuse", "diffuse_weight", "Diffuse", SM_COLOR_TEXTURE,
                                SM_COLOR, SM_COLOR_BRIGHTNESS, ctx)) {
        return false;
    }

    // Luminance as incandescence.
    if (!GetParamBool(material, SM_LUMINANCE_ON)) {
        UnlinkNodeParameter(node, "additional_color", ctx);
        SetShaderNodeVector3(node, "additional_color", 0.0f, 0.0f, 0.0f, ctx);
        SetNodeFloat(node, "incandescent_scale", 1.0f, ctx);
    } else if (!SetChannelColor(node, "additional_color", "incandescent_scale", "Incandescent", SM_LUMINANCE_TEXTURE,
                                SM_LUMINANCE_COLOR, SM_LUMINANCE_BRIGHTNESS, ctx)) {
        return false;
    }

    // Normal map: always baked in this form, never rebuilt from core nodes.
    LWShaderNode* normalSource = nullptr;
    std::string normalOutput;
    // Only mode 0 is read here; any other value of 3305 leaves the normal source null.
    if (GetParamBool(material, SM_NORMAL_ON) && GetParamInt(material, SM_NORMAL_MODE) == 0) {
        LWShaderNode* texture = nullptr;
        std::string output;
        if (!BakeChannelLink(texture, output, nullptr, true, "NormalTexture", SM_NORMAL_TEXTURE, 0, ctx))
            return false;
        // A null texture after a successful call means nothing was baked. Otherwise the node comes
        // back open, so strength and flip must be set before CloseNode.
        if (texture) {
            SetNodeFloat(texture, "scale", GetParamFloat32(material, SM_NORMAL_STRENGTH), ctx);
            SetNodeBool(texture, "flipY", GetParamBool(material, SM_NORMAL_FLIP_Y), ctx);
            CloseNode(texture, ctx);
            normalSource = texture;
            normalOutput = output;
        }
    }

    const bool reflectance = GetParamBool(material, SM_REFLECTANCE_ON);
    SetNodeFloat(node, "reflectivity", reflectance ? GetParamFloat32(material, SM_OVERALL_REFLECTION) : 0.0f, ctx);
    SetNodeFloat(node, "refl_gloss", reflectance ? GetParamFloat32(material, SM_OVERALL_SPECULAR) : 0.0f, ctx);

    LWShaderNode* environment = nullptr;
    if (GetParamBool(material, SM_ENVIRONMENT_ON)) {
        if (!BuildEnvironment(ctx, environment))
            return false;
        // The environment alone still needs a full mirror to be seen.
        if (!reflectance) {
            // Has to follow the two setters above, since the later write wins: with reflectance
            // off, both values go from 0 to 1.
            SetNodeFloat(node, "reflectivity", 1.0f, ctx);
            SetNodeFloat(node, "refl_gloss", 1.0f, ctx);
        }
    }

    if (!GetParamBool(material, SM_TRANSPARENCY_ON)) {
        UnlinkNodeParameter(node, "refr_color", ctx);
        SetShaderNodeVector3(node, "refr_color", 1.0f, 1.0f, 1.0f, ctx);
        SetNodeFloat(node, "transparency", 0.0f, ctx);
        SetNodeFloat(node, "refr_ior", 1.5f, ctx);
        SetNodeFloat(node, "refr_gloss", 1.0f, ctx);
        SetNodeInt(node, "refr_gloss_samples", 8, ctx);
    } else {
        LWShaderNode* texture = nullptr;
        std::string output;
        if (!ConvertChannelLink(texture, output, "Transparency", SM_TRANSPARENCY_TEXTURE, ctx, 0))
            return false;
        if (texture) {
            CloseNode(texture, ctx);
            LinkNodeParameter(node, "refr_color", texture, output, ctx);
        } else {
            UnlinkNodeParameter(node, "refr_color", ctx);
            SetNodeRGBA(node, "refr_color", ToRender(ctx, GetParamVector(material, SM_TRANSPARENCY_COLOR)), ctx);
        }
        // Written with or without a texture, so brightness still controls a textured channel here,
        // unlike the colour channel, where the texture replaces it.
        SetNodeFloat(node, "transparency", GetParamFloat32(material, SM_TRANSPARENCY_BRIGHTNESS), ctx);
        SetNodeFloat(node, "refr_ior", GetParamFloat32(material, SM_REFRACTION_INDEX), ctx);
        // Blurriness and gloss run in opposite directions: a blurriness of 0.25 gives a gloss of
        // 0.75.
        SetNodeFloat(node, "refr_gloss", 1.0f - GetParamFloat32(material, SM_TRANSPARENCY_BLURRINESS), ctx);
        // A host count of 0 still takes one sample.
        SetNodeInt(node, "refr_gloss_samples", std::max(GetParamInt(material, SM_TRANSPARENCY_SAMPLES), Int32(1)),
                   ctx);
    }

    // Both forms invert the alpha as the host marks it (no flip of host bool 1014).
    if (!BuildAlphaCutout(ctx, node, "cutout_opacity", false))
        return false;

    // Starting from the normal source lets a normal map reach the main node even when the bump
    // channel is off.
    LWShaderNode* bumpSource = normalSource;
    std::string bumpOutput = normalOutput;
    if (GetParamBool(material, SM_BUMP_ON)) {
        LWShaderNode* bump = nullptr;
        std::string output;
        if (!BuildBump(ctx, 2.0f, 0, false, normalSource, normalOutput, bump, output))
            return false;
        if (bump) {
            bumpSource = bump;
            bumpOutput = output;
        }
    }
    // Linked even when the source is null, which clears a bump link left by an earlier update.
    LinkNodeParameter(node, "bump_input", bumpSource, bumpOutput, ctx);

    ResolveAttributeParams(node, material, ctx);
    scope.Close();

    outputNodes[MATERIAL_OUTPUT_SURFACE] = NodeIndexOf(ctx, node);
    // The slot gets -1 when the channel is off, so an index from an earlier build does not stay
    // behind.
    outputNodes[MATERIAL_OUTPUT_ENVIRONMENT] = environment ? NodeIndexOf(ctx, environment) : -1;
    return true;
}
