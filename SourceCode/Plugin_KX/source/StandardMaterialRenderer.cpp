// The standard material as the renderer's own "Material" node: the first reflectance layer gives
// the reflection lobe; helper nodes serve normal, bump, alpha, environment and displacement.
#include "StandardMaterial.h"

#include "SceneCommon.h"
#include "base/HostParams.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Host distributions this form tells apart: 3 takes the core's BRDF 1, 6 is anisotropic, and 1
// and 10 have neither a reflection strength nor (with 7 and 9) a roughness of their own.
enum : Int32 {
    DISTRIBUTION_CORE_BRDF1 = 3,
    DISTRIBUTION_ANISOTROPIC = 6,
};
bool IgnoresReflectionStrength(Int32 p) { return p == 1 || p == 10; }
bool HasRoughness(Int32 p) { return p != 1 && p != 7 && p != 9 && p != 10; }

// The parameter ids of the layer at the offsets; false when one of them does not fit a parameter
// id or the layer's base is not positive (the layer then gives no reflection).
struct LayerIds {
    // Tests up front the twelve offsets the builder reads, so one bad id drops the whole layer
    // instead of leaving it half converted. The layer pointer is stored last and is not owned: the
    // layer must outlive this object, and the call operator may be used only after a true result,
    // since m_layer is null until then.
    bool Resolve(const ReflectionLayer& layer)
    {
        if (ReflectionLayerBase(layer.id) < 1)
            return false;
        for (Int32 offset : {RLAYER_DISTRIBUTION, RLAYER_ROUGHNESS, RLAYER_REFLECTION, RLAYER_SPECULAR,
                             RLAYER_ROUGHNESS_TEXTURE, RLAYER_THIRD_STRENGTH, RLAYER_COLOR, RLAYER_BRIGHTNESS,
                             RLAYER_COLOR_TEXTURE, RLAYER_ANISOTROPY, RLAYER_ANISOTROPY_ROTATION,
                             RLAYER_ANISOTROPY_TEXTURE}) {
            Int32 id = 0;
            if (!ReflectionLayerParameterId(layer, offset, id))
                return false;
        }
        m_layer = &layer;
        return true;
    }
    // Drops the status because Resolve has already accepted this offset. An offset that the
    // builder starts to use must therefore join the list in Resolve, or its failure would pass
    // unseen.
    Int32 operator()(Int32 offset) const
    {
        Int32 id = 0;
        ReflectionLayerParameterId(*m_layer, offset, id);
        return id;
    }
    const ReflectionLayer* m_layer = nullptr;
};

} // namespace

// Fills the node channel by channel and stops with false at the first helper that fails. The
// output indices are written at the very end, so this method leaves outputNodes alone in a failed
// build. Channels that are off are still written out, because a link or value already on the node
// would otherwise go on counting.
bool StandardMaterial::BuildRendererMaterial(MaterialBuildContext& ctx)
{
    HostMaterial* material = ctx.material;
    LWKX_ASSERT(material && material->GetType() == Mmaterial);
    LWKX_ASSERT(ctx.document);
    if (!material)
        return false;

    LWShaderNode* node = AcquireNamedNode("Material", "Material", "", ctx);
    if (!node)
        return false;
    OpenNodeScope scope(node, ctx);

    if (!GetParamBool(material, SM_COLOR_ON)) {
        UnlinkNodeParameter(node, "diffuse_color", ctx);
        SetNodeRGBA(node, "diffuse_color", ctx.colorConverter->ToRenderRGBAFromComponents(0, 0, 0, 1.0), ctx);
        SetNodeFloat(node, "diffuse_weight", 0.0f, ctx);
    } else if (!SetChannelColor(node, "diffuse_color", "diffuse_weight", "Diffuse", SM_COLOR_TEXTURE,
                                SM_COLOR, SM_COLOR_BRIGHTNESS, ctx)) {
        return false;
    }

    // Emission is switched off by black at full weight, whereas diffuse uses black at weight 0;
    // either way the product is zero.
    if (!GetParamBool(material, SM_LUMINANCE_ON)) {
        UnlinkNodeParameter(node, "emission_color", ctx);
        SetShaderNodeVector3(node, "emission_color", 0.0f, 0.0f, 0.0f, ctx);
        SetNodeFloat(node, "emission_weight", 1.0f, ctx);
    } else if (!SetChannelColor(node, "emission_color", "emission_weight", "Emission", SM_LUMINANCE_TEXTURE,
                                SM_LUMINANCE_COLOR, SM_LUMINANCE_BRIGHTNESS, ctx)) {
        return false;
    }

    // Both stay empty unless the normal channel is on in mode 0. They are used twice further down:
    // as the input handed to BuildBump, and as the bump_input source when there is no bump node.
    LWShaderNode* normalSource = nullptr;
    std::string normalOutput;
    if (GetParamBool(material, SM_NORMAL_ON) && GetParamInt(material, SM_NORMAL_MODE) == 0 &&
        !BuildNormalBumpMap(ctx, normalSource, normalOutput))
        return false;

    // Reflection from the first reflectance layer.
    const bool reflectance = GetParamBool(material, SM_REFLECTANCE_ON);
    // The zero weight is not final: the environment block below can raise it to 1.0, so that block
    // has to run after this one.
    if (!reflectance) {
        SetNodeFloat(node, "refl_weight", 0.0f, ctx);
        SetNodeInt(node, "refl_brdf", 0, ctx);
    } else {
        // These zeros are what gets written when there is no layer or its ids do not resolve, so
        // reflectance that is on without a usable layer ends with weight 0 and BRDF 0.
        double weight = 0.0;
        Int32 brdf = 0;
        const ReflectionLayer* layer =
            material->GetReflectionLayerCount() >= 1 ? material->GetReflectionLayerIndex(0) : nullptr;
        LayerIds at;
        if (layer && at.Resolve(*layer)) {
            const Int32 p = GetParamInt(material, at(RLAYER_DISTRIBUTION));
            const double r = IgnoresReflectionStrength(p) ? 1.0 : GetParamFloat(material, at(RLAYER_REFLECTION));
            // The mean of the two overall strengths times the mean of the layer's three strengths.
            // With overall 1.0 and 0.5, and layer specular 0.2, reflection 0.6 and third 0.1, this
            // is 0.75 * 0.3 = 0.225. For distribution 1 or 10 the reflection counts as 1.0, giving
            // 0.75 * 1.3 / 3 = 0.325.
            weight = (GetParamFloat(material, SM_OVERALL_REFLECTION) + GetParamFloat(material, SM_OVERALL_SPECULAR)) *
                     0.5 *
                     ((GetParamFloat(material, at(RLAYER_SPECULAR)) + r +
                       GetParamFloat(material, at(RLAYER_THIRD_STRENGTH))) /
                      3.0);
            brdf = p == DISTRIBUTION_CORE_BRDF1 ? 1 : 0;

            // The layer colour: with a texture its brightness scales the texture, else the weight.
            LWShaderNode* texture = nullptr;
            std::string output;
            // Success with a null texture means there is nothing to link, and the plain colour
            // below is used.
            if (!ConvertChannelLink(texture, output, "Reflection", at(RLAYER_COLOR_TEXTURE), ctx, 0))
                return false;
            const Vector color = GetParamVector(material, at(RLAYER_COLOR));
            const double brightness = GetParamFloat(material, at(RLAYER_BRIGHTNESS));
            if (texture) {
                LinkNodeParameter(node, "refl_color", texture, output, ctx);
                // The texture node is kept open for this multiplier and closed after it. Colour
                // (0.5, 0.25, 1.0) at brightness 0.8 becomes (0.4, 0.2, 0.8) before the colour
                // conversion.
                SetNodeRGBA(texture, "color_multiplier", ToRender(ctx, Vector(color.x * brightness, color.y * brightness, color.z * brightness)), ctx);
                CloseNode(texture, ctx);
            } else {
                UnlinkNodeParameter(node, "refl_color", ctx);
                SetNodeRGBA(node, "refl_color", ToRender(ctx, color), ctx);
                // Has to happen before refl_weight is written below: 0.225 at brightness 0.8 ends
                // as 0.18.
                weight *= brightness;
            }

            // Roughness and anisotropy are data: their multipliers skip the colour converter.
            if (HasRoughness(p)) {
                const float w = GetParamFloat32(material, at(RLAYER_ROUGHNESS));
                // Texture and output are shared by the lookups of this layer; they are reset so
                // that the colour's texture cannot be taken for a roughness texture.
                texture = nullptr;
                output.clear();
                if (!ConvertChannelLink(texture, output, "Refl Roughness", at(RLAYER_ROUGHNESS_TEXTURE), ctx, 0))
                    return false;
                if (texture) {
                    LinkNodeParameter(node, "refl_roughness", texture, output, ctx);
                    SetNodeRGBA(texture, "color_multiplier", LWVector4{w, w, w, 1.0f}, ctx);
                    CloseNode(texture, ctx);
                } else {
                    UnlinkNodeParameter(node, "refl_roughness", ctx);
                    SetNodeFloat(node, "refl_roughness", w, ctx);
                }
            }
            if (p == DISTRIBUTION_ANISOTROPIC) {
                const float u = GetParamFloat32(material, at(RLAYER_ANISOTROPY));
                texture = nullptr;
                output.clear();
                if (!ConvertChannelLink(texture, output, "Refl Anisotropy", at(RLAYER_ANISOTROPY_TEXTURE), ctx, 0))
                    return false;
                if (texture) {
                    LinkNodeParameter(node, "refl_aniso", texture, output, ctx);
                    SetNodeRGBA(texture, "color_multiplier", LWVector4{u, u, u, 1.0f}, ctx);
                    CloseNode(texture, ctx);
                } else {
                    UnlinkNodeParameter(node, "refl_aniso", ctx);
                    SetNodeFloat(node, "refl_aniso", u, ctx);
                }
                // The host gives radians, the core takes degrees.
                SetNodeFloat(node, "refl_aniso_rotation",
                             GetParamFloat32(material, at(RLAYER_ANISOTROPY_ROTATION)) * 57.29578f, ctx);
            } else {
                // Without this, a link or value from an earlier anisotropic setting would remain
                // on the node.
                UnlinkNodeParameter(node, "refl_aniso", ctx);
                SetNodeFloat(node, "refl_aniso", 0.0f, ctx);
                SetNodeFloat(node, "refl_aniso_rotation", 0.0f, ctx);
            }
        }
        SetNodeFloat(node, "refl_weight", float(weight), ctx);
        SetNodeInt(node, "refl_brdf", brdf, ctx);
    }

    LWShaderNode* environment = nullptr;
    if (GetParamBool(material, SM_ENVIRONMENT_ON)) {
        if (!BuildEnvironment(ctx, environment))
            return false;
        // The environment alone still needs a full reflection to be seen.
        if (!reflectance)
            SetNodeFloat(node, "refl_weight", 1.0f, ctx);
    }

    // The off state is a complete set of values, so nothing from an earlier transparent setting
    // stays. It uses the base IOR; the other branch turns that off so that the material's own
    // index counts.
    if (!GetParamBool(material, SM_TRANSPARENCY_ON)) {
        UnlinkNodeParameter(node, "refr_color", ctx);
        SetShaderNodeVector3(node, "refr_color", 1.0f, 1.0f, 1.0f, ctx);
        SetNodeFloat(node, "refr_weight", 0.0f, ctx);
        SetNodeBool(node, "refr_use_base_IOR", true, ctx);
        SetNodeFloat(node, "refr_ior", 1.5f, ctx);
        SetNodeFloat(node, "refr_roughness", 0.0f, ctx);
        SetNodeInt(node, "refr_samples", 8, ctx);
    } else {
        LWShaderNode* texture = nullptr;
        std::string output;
        if (!ConvertChannelLink(texture, output, "Transparency", SM_TRANSPARENCY_TEXTURE, ctx, 0))
            return false;
        if (texture) {
            // This texture gets no multiplier, so it can be closed at once, and the transparency
            // colour has no part in the result. The brightness still acts, through refr_weight.
            CloseNode(texture, ctx);
            LinkNodeParameter(node, "refr_color", texture, output, ctx);
        } else {
            UnlinkNodeParameter(node, "refr_color", ctx);
            SetNodeRGBA(node, "refr_color", ToRender(ctx, GetParamVector(material, SM_TRANSPARENCY_COLOR)), ctx);
        }
        SetNodeFloat(node, "refr_weight", GetParamFloat32(material, SM_TRANSPARENCY_BRIGHTNESS), ctx);
        SetNodeBool(node, "refr_use_base_IOR", false, ctx);
        SetNodeFloat(node, "refr_ior", GetParamFloat32(material, SM_REFRACTION_INDEX), ctx);
        SetNodeFloat(node, "refr_roughness", GetParamFloat32(material, SM_TRANSPARENCY_BLURRINESS), ctx);
        // A host count of 0 still takes one sample.
        SetNodeInt(node, "refr_samples", std::max(GetParamInt(material, SM_TRANSPARENCY_SAMPLES), Int32(1)), ctx);
    }

    // Both forms invert the alpha as the host marks it (no flip of host bool 1014).
    if (!BuildAlphaCutout(ctx, node, "opacity_color", false))
        return false;

    // BuildBump receives the normal map, and the node it returns then stands in for the normal map
    // here. If bump is off or yields no node, the normal map feeds bump_input directly; with both
    // off the source is null.
    LWShaderNode* bumpSource = normalSource;
    std::string bumpOutput = normalOutput;
    if (GetParamBool(material, SM_BUMP_ON)) {
        LWShaderNode* bump = nullptr;
        std::string output;
        if (!BuildBump(ctx, 2.0f, 0, true, normalSource, normalOutput, bump, output))
            return false;
        if (bump) {
            bumpSource = bump;
            bumpOutput = output;
        }
    }

    LWShaderNode* displacement = nullptr;
    if (GetParamBool(material, SM_DISPLACEMENT_ON) && !BuildDisplacement(ctx, displacement))
        return false;

    LinkNodeParameter(node, "bump_input", bumpSource, bumpOutput, ctx);

    // Runs once the parameters and links are in place and while the node is still open.
    ResolveAttributeParams(node, material, ctx);
    scope.Close();

    // An index of -1 marks an output without a node; the surface has one whenever this point is
    // reached.
    outputNodes[MATERIAL_OUTPUT_SURFACE] = NodeIndexOf(ctx, node);
    outputNodes[MATERIAL_OUTPUT_ENVIRONMENT] = environment ? NodeIndexOf(ctx, environment) : -1;
    outputNodes[MATERIAL_OUTPUT_DISPLACEMENT] = displacement ? NodeIndexOf(ctx, displacement) : -1;
    return true;
}
