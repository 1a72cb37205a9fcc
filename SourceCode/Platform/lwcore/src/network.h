// Shading networks compiled once per render: for every material the traced primitives show, its
// surface node and what is linked into it become a flat program of resolved values, links by
// position, textures as texture-system handles and attributes as per-mesh channel indices, so
// that a sample reads no node, name or lock. Changes to nodes show in the next render.
//   Surfaces (bsdf.h): "Material", "Architectural", "MaterialBlender" and chains of KXLegacy
//   layers; a colour as a surface is an emission. A Material's "refl_brdf" and "coat_brdf" name
//   the lobes' distributions (0 Beckmann, 1 GGX, 2 Ashikhmin-Shirley; others render as GGX,
//   warned), "refl_aniso" (-1..1) stretches the reflection along the mesh's tangent, turned by
//   "refl_aniso_rotation" degrees (StandardMaterial: "aniso", "aniso_rotation", always GGX). A
//   Material's refraction bends by its IOR, and with "refr_abbe" above 0 by an index per colour
//   (shade.h); the Architectural's and the legacy layers' transmissions pass straight through as
//   thin sheets. A linked node of a class not listed here is read once as a constant (its "color"
//   or "default"), with a warning.
//   Links read the output they name: LWColorSplitter "outR".."outA" and LWVectorToScalars
//   "outX".."outZ" a component, a KXLegacy layer's "outLayerWeight" the light its chain has not
//   used yet (head-on), "outColor" what the chain sends back head-on; a colour linked into a
//   scalar input reads its luminance.
//   "TextureSampler": "tex0" (an image or a tile set) through OpenImageIO's texture system, at
//   the UV of the channel that "tspace_id" names (else the mesh's first texture coordinates);
//   "tex0_colorSpace" converts to the rendering colour space through OCIO (a texture cache whose
//   colours the processor converted is converted from the space it names instead); an image without
//   alpha has alpha 1, or its luminance with "alpha_is_luminance_if_missing"; then colour x
//   "color_multiplier" + "color_offset", alpha x "alpha_multiplier" + "alpha_offset". A missing
//   texture or UV gives "invalid_color".
//   Utilities: LWColorRange and LWMathRangeVector map old to new min/max per component
//   ("clamp" to the new range; LWColorRange's alpha only with "applyToAlpha"); LWColorMix
//   "input1" x (1 - "mix") + "input2" x "mix" (alpha too); LWColorMaker,
//   LWVectorMaker; LWMath "math_op" 0 add, 1 subtract, 5 multiply, 6 divide, 7 min, 8 max,
//   9 power, 10 absolute, 20 one minus (others pass "inputv1", warned once a render);
//   VertexAttributeLookup the mesh channel its "attribute" association names, else
//   "defaultColor"; LWUserDataColor / LWUserDataScalar the user data channel, else "default".
//   ZentorNoise: gradient noise (noise.h) of every "noise_type" (types other than 1 are warned
//   about once), at the UVs of "coord_attribute" ("coord_source" 0), the object position (1, 2)
//   or the world position (3), times its legacy scale over "coord_scale_global" x "coord_scale"
//   plus "coord_offset"; fractal over "octaves", "lacunarity", "gain", "absolute"; then
//   "contrast", "brightness", "low_clip".."high_clip", between "color1" and "color2". Animation,
//   "exponent" and "cycles" are not evaluated.
//   KXLegacyCheckerboard: cells of "scaleU" x "scaleV" over the UVs, "inColor1" where the cell
//   count from (0, 0) is even. KXLegacyFresnel: the facing ratio's edge term 1 - cos, or with
//   "use_physical" the dielectric reflectance of "ior", inverted by "invert", through the "ramp"
//   curve when it has knots; every "mode" renders as 0 (others warned once).
//   KXLegacyColorLayer: "blendColor" over "baseColor" by "blendMode" (0, 1 normal, 2 multiply,
//   3 screen, 4 add, 5 subtract, 6 darken, 7 lighten, 8 difference, 9 overlay; others normal,
//   warned once), mixed in by "blendStrength"; "blendFlags" bit 7 (the bottom layer of its level)
//   blends over black.
//   KXLegacy layers: a chain by "parent_layer_color" (from the previous layer's "outColor") is
//   one stacked surface, the first layer the outermost. KXLegacyTransparency multiplies the
//   opacity (the "opacity_texture" alpha with "opacity_from_alpha", else 0 where the texture lies
//   within "opacity_delta" of "opacity_color", ramping over the delta when "opacity_soft";
//   "opacity_invert"). Each KXLegacyReflection (up to 8) is a layer of the stack: colour
//   "refl_color" mixed with its texture (and times the mixed "diffuse_color" with
//   "refl_is_colored"); amount the larger of "refl_direct" x "overall_direct" and "refl_indirect"
//   x "overall_indirect", times the mixed mask colour x "mask_weight" unless
//   "is_special_trans_layer"; Fresnel by "refl_fresnel_strength" ("refl_ior", conductor with
//   "refl_k", "refl_fresnel_inverted"); covering what lies below by what it reflects, by its whole
//   amount ("refl_fresnel_opaque", "refl_attenuation" 3) or not at all ("layer_blend_mode" not 0,
//   "refl_attenuation" 2). The first KXLegacyTransmission passes its mixed "refr_color" of what is
//   left, the first KXLegacyDiffuse takes the rest times its mixed colour x "diffuse_weight"; every
//   KXLegacyEmission adds its mixed colour x "emission_weight". Mix textures: "*_mix_texture" by
//   "*_mix_texture_amount" with mode 0 normal, 1 add, 2 subtract, 3 multiply. A layer's
//   "refl_brdf" (the Material's codes), "refl_aniso" and "refl_aniso_rotation" (in turns) shape
//   the lobe it is sampled as (bsdf.h). "diffuse_roughness" and the sample counts are not
//   evaluated.
//   The first layer with "bump_input" linked gives the stack's normal.
//   Bumps: "NormalMap" (tangent-space normal texture, "scale" on x and y, "flipY"), "BumpMap"
//   ("inputType" 1 the same from its "input"; 0 a height, differenced at UV steps of 1/1024: a
//   slope of 100 tilts the normal 45 degrees at "scale" 1) and "BumpBlender" ("bumpInput0" by
//   "bumpWeight0" onto "baseInput": added as a turn with "additive", else blended) give a
//   surface's "bump_input" its shading normal, in the hit mesh's tangent frame.
//   "Displacement" reads as its "texMap" in a surface; as a material's "LW_SF_DISPLACEMENT"
//   shader it moves the vertices of meshes with displacement on (DisplacementNetwork below).
#pragma once
#include "bsdf.h"
#include "lw/lwcore.h"
#include "trace.h"

#include <memory>
#include <unordered_map>
#include <vector>

class LWOCIOProcessor;

namespace lwcore {

// Whether a surface of the class is shaded by the networks (else by the base colour).
bool IsNetworkClass(const char* className);

struct Program;

// What a network reads at a shading point.
struct ShadePoint {
    const TracedScene* traced = nullptr;
    const TraceHit* hit = nullptr;
    LWVector3 start;  // off the surface, where its rays begin
    LWVector3 normal; // facing the viewer
    uint64_t seed = 0;
};

class ShadingNetworks {
public:
    ShadingNetworks(const TracedScene& traced, RenderWarnings& warnings);
    ~ShadingNetworks();
    ShadingNetworks(const ShadingNetworks&) = delete;
    ShadingNetworks& operator=(const ShadingNetworks&) = delete;

    // Null for a material the networks do not shade.
    const Program* Find(const LWMaterial* material) const;
    Lobes Surface(const Program& program, const ShadePoint& point) const;
    // The same without a copy: a constant surface's own lobes, else those made in scratch (room
    // for one Lobes, unset).
    const Lobes& Surface(const Program& program, const ShadePoint& point, Lobes* scratch) const;
    // The ambient occlusion of the program's first AmbientOcclusion node; false without one.
    bool Occlusion(const Program& program, const ShadePoint& point, float& open) const;
    // The fraction of cosine-weighted rays around the point's normal that reach maxDistance;
    // sameObject: that no part of the hit's own object stops.
    static float Occlusion(const ShadePoint& point, int samples, float maxDistance, float spread,
                           bool sameObject = false);
    // The texture coordinates (s, t) of the first TextureSampler's lookup at the hit; false without
    // one (benchmarks).
    bool TextureCoordinates(const Program& program, const TracedScene& traced, const TraceHit& hit, float& s,
                            float& t) const;

private:
    std::unordered_map<const LWMaterial*, std::unique_ptr<Program>> m_programs;
    // The materials in address order and their programs, for Find.
    std::vector<const LWMaterial*> m_order;
    std::vector<const Program*> m_sorted;
    std::vector<LWOCIOProcessor*> m_processors;
};

// A "Displacement" node compiled for the vertices of the traced meshes there are so far: what its
// "texMap" gives at a vertex (a point whose hit has the vertex's record at weight 1), remapped
// from 0..1 to "newrange_min".."newrange_max" and times "scale". "map_encoding" 2 reads a height
// (the luminance of a colour, else the value's first component), 0 a vector per component in the
// frame "space_type" names: 0 the surface's tangent frame (dpdu, dpdv, normal), 1 object space,
// 2 world space. Parameters are read as values; links into them other than "texMap" are not
// followed.
class DisplacementNetwork {
public:
    enum Space { kTangent = 0, kObject = 1, kWorld = 2 };
    DisplacementNetwork(const TracedScene& traced, LWShaderNode& node, RenderWarnings& warnings);
    ~DisplacementNetwork();
    DisplacementNetwork(const DisplacementNetwork&) = delete;
    DisplacementNetwork& operator=(const DisplacementNetwork&) = delete;

    bool Vector() const { return m_vector; }
    Space Frame() const { return m_space; }
    // The height along the normal, or the vector in Frame(), at the point.
    float Height(const ShadePoint& point) const;
    LWVector3 Offset(const ShadePoint& point) const;

private:
    std::unique_ptr<Program> m_program;
    std::vector<LWOCIOProcessor*> m_processors;
    bool m_vector = false;
    Space m_space = kTangent;
    float m_min = 0.0f, m_max = 1.0f, m_scale = 1.0f;
};

} // namespace lwcore
