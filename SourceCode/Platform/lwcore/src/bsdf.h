// The layered surface of the shading networks: a coat over a specular layer over diffuse and
// transmission, plus emission and opacity. Parameters mix linearly (MaterialBlender); how the
// light splits between the layers is decided at the shading point from the view angle.
//   A stack of reflection layers (the KXLegacy layers) replaces the coat and specular terms: the
// layers, outermost first, each reflect a share of what reaches them and pass the rest on, then
// the transmission and the diffuse take what is left, per colour channel; the outermost of two
// or more layers is sampled as the coat, the others as the specular lobe.
//   The reflection and the coat each take a microfacet distribution (Beckmann, GGX or
// Ashikhmin-Shirley); the reflection's may be anisotropic, along the surface's tangent.
#pragma once
#include "lw/lwtypes.h"

namespace lwcore {

// One reflection layer of a stack.
struct ReflectionLayer {
    LWVector3 color{1, 1, 1};  // the reflection's tint (0..1)
    LWVector3 amount{1, 1, 1}; // the share the layer takes at most: strength times mask (0..1)
    float roughness = 0.0f;
    int model = 2;               // its distribution (MicrofacetModel)
    float aniso = 0.0f, rotation = 0.0f; // as the Lobes' reflection's
    // 0: the amount at every angle; 1: the amount times the Fresnel term of ior and k.
    float fresnelStrength = 0.0f;
    float ior = 1.5f;
    float k = 0.0f; // extinction: a conductor's Fresnel term
    bool fresnelInverted = false;
    // How the layer covers what lies below: it takes what it reflects (Share), all of its amount
    // whatever the angle (Opaque), or nothing (Add; the whole is then scaled to conserve energy).
    enum Cover { Share = 0, Opaque = 1, Add = 2 };
    int cover = Share;
};

// The microfacet distributions of a glossy lobe, by their codes ("refl_brdf", "coat_brdf").
enum MicrofacetModel { kBeckmann = 0, kGGX = 1, kAshikhminShirley = 2 };

struct Lobes {
    LWVector3 diffuse{0, 0, 0}; // albedo (colour x weight)
    float diffuseRoughness = 0.0f; // 0 Lambert, up to 1 (Oren-Nayar)
    float specWeight = 0.0f;
    LWVector3 specColor{1, 1, 1};
    float specRoughness = 0.0f;
    float specIor = 1.5f;
    float metalness = 0.0f; // metals reflect their colour and pass nothing below
    float coatWeight = 0.0f;
    LWVector3 coatColor{1, 1, 1};
    float coatRoughness = 0.0f;
    float coatIor = 1.5f;
    int specModel = kGGX, coatModel = kGGX;
    // The reflection's anisotropy (-1..1: above 0 its highlights stretch along the tangent, below
    // 0 across it) and the tangent's turn about the normal (radians); the coat's likewise (a
    // stack's outer layer).
    float specAniso = 0.0f, specRotation = 0.0f;
    float coatAniso = 0.0f, coatRotation = 0.0f;
    // How the reflection's and the coat's Fresnel terms are made: 1 from a colour (the
    // reflection's reflectivity and edge tint as a conductor, the coat's reflectivity as its
    // head-on reflectance), 2 and 3 from the IOR (the reflection with its metalness).
    int specFresnelMode = 3;
    LWVector3 specReflectivity{0.04f, 0.04f, 0.04f};
    LWVector3 specEdgeTint{0, 0, 0};
    int coatFresnelMode = 3;
    LWVector3 coatReflectivity{0.027f, 0.027f, 0.027f};
    // A sheen over the diffuse: its tint (colour x weight) and roughness; it takes its albedo at
    // the view angle from the diffuse below and sends it as the diffuse does.
    LWVector3 sheen{0, 0, 0};
    float sheenRoughness = 0.3f;
    float transWeight = 0.0f;
    LWVector3 transColor{1, 1, 1};
    float transRoughness = 0.0f;
    float transIor = 1.5f;
    // Whether the transmission bends by its IOR at the surface (a solid's boundary: the mesh's
    // normals point out of it) or passes straight through as a thin sheet; and its Abbe number
    // (0: every wavelength bends alike).
    bool refracts = false;
    float transAbbe = 0.0f;
    LWVector3 emission{0, 0, 0};
    LWVector3 opacity{1, 1, 1};
    // A bump or normal map's shading normal (world space, unit length), used instead of the hit's
    // normal for lighting and the sampled rays when set.
    bool bumped = false;
    LWVector3 normal{0, 0, 1};
    // The coat's own bump: its reflected rays turn about this normal instead.
    bool coatBumped = false;
    LWVector3 coatNormal{0, 0, 1};
    // A stack of reflection layers instead of the coat and specular terms; its transmission is
    // transColor x transWeight per channel.
    // A strand ("Hair"): the diffuse and two highlights (primary, secondary), each a colour and a
    // Kajiya-Kay exponent, about the strand's tangent; the other lobes are not used.
    bool strand = false;
    LWVector3 strandHighlight[2] = {{0, 0, 0}, {0, 0, 0}};
    float strandExponent[2] = {1.0f, 1.0f};
    static constexpr int kMaxLayers = 8;
    bool layered = false;
    int layerCount = 0;
    // Only the first layerCount are set: most surfaces have no stack, and clearing all eight
    // would cost more than making the rest of the lobes.
    struct Layers {
        Layers() {}
        ReflectionLayer& operator[](int i) { return items[i]; }
        const ReflectionLayer& operator[](int i) const { return items[i]; }
        union {
            ReflectionLayer items[kMaxLayers];
        };
    } layers;
};

// The sampled roughnesses of a stack: the outermost of two or more layers for the coat, the
// others' mean weighted by their amounts for the specular lobe; each lobe's distribution and
// anisotropy are those of its layer (the specular lobe's: of its layer of the largest amount).
void SetLayerRoughness(Lobes& lobes);

// a where w is 0, b where it is 1, per colour channel; scalars by w's mean.
Lobes Mix(const Lobes& a, const Lobes& b, const LWVector3& w);

// What each layer passes on at a view angle of cosine cosView.
struct LobeWeights {
    LWVector3 diffuse, spec, coat, trans;
};
LobeWeights WeightsAt(const Lobes& lobes, float cosView);

// Unpolarised Fresnel reflectance of a dielectric with relative index eta.
float FresnelDielectric(float cosi, float eta);
// A rough diffuse lobe at one point: the view (unit, toward the viewer), the roughness and the
// albedo (its largest channel).
struct RoughDiffuse {
    LWVector3 view{0, 0, 1};
    float roughness = 0.0f;
    float albedo = 1.0f;
};
// What a rough diffuse surface about the unit normal n sends toward the view of the light from
// the unit direction wi, against a Lambert surface of the same albedo: Fujii's Oren-Nayar form
// with the multiple scattering it leaves out added back (Kelemen and Szirmay-Kalos), so that a
// white one keeps all the light at every view.
float RoughDiffuseFactor(const LWVector3& n, const LWVector3& wi, const RoughDiffuse& r);
// A conductor's reflectance from its head-on reflectivity r and edge tint g (Gulbrandsen 2014):
// r at normal incidence, toward 1 at grazing, bent toward g between.
float FresnelReflectivityEdgeTint(float cosi, float r, float g);
// The albedo of a sheen of the roughness (0..1) seen at the cosine: the "Charlie" microfibre
// distribution with the Neubelt-Pettineo visibility, at most 1.
float SheenAlbedo(float cosView, float roughness);

// A glossy lobe at a point: its distribution, its widths along the tangent t and the bitangent
// b (alpha = roughness squared, spread by the anisotropy) and its frame about the unit normal n.
struct GlossyLobe {
    int model = kGGX;
    float alphaT = 0.01f, alphaB = 0.01f;
    LWVector3 n{0, 0, 1}, t{1, 0, 0}, b{0, 1, 0};
};
// The lobe about n; the tangent (turned by rotation radians about n) sets the anisotropy's
// direction, a frame of its own stands in without one (or with one along n).
GlossyLobe MakeGlossyLobe(int model, float roughness, float anisotropy, float rotation, const LWVector3& n,
                          const LWVector3* tangent);
// What the lobe reflects toward the view wo of the light from the unit direction wi, per unit of
// irradiance, without its Fresnel term: D G / (4 cos_i cos_o) for Beckmann and GGX (Smith's
// shadowing, anisotropic), the Ashikhmin-Shirley form for that one. 0 below the surface.
float GlossyFactor(const GlossyLobe& lobe, const LWVector3& wo, const LWVector3& wi);
// A reflected direction of the lobe for the view wo from two uniform numbers: Beckmann and GGX
// sample their visible normals (Heitz and d'Eon 2014, Heitz 2018), Ashikhmin-Shirley its half
// vectors by its own distribution. As SampleGGXReflection, a direction below the surface is
// mirrored back above it, so that every distribution keeps the lobe's energy (the ray's weight
// is the lobe's Fresnel weight alone).
LWVector3 SampleGlossy(const GlossyLobe& lobe, const LWVector3& wo, float u1, float u2);

// The index of refraction at a wavelength (nm) of a medium of index nd at the d line (587.56 nm)
// and Abbe number abbe = (nd - 1) / (nF - nC): Cauchy's two-term fit through the C (656.27 nm), d
// and F (486.13 nm) lines. nd itself without a positive Abbe number.
float DispersedIor(float nd, float abbe, float nm);
// The wavelength each colour channel's light refracts at: red the C line, green d, blue F.
constexpr float kChannelWavelengths[3] = {656.27f, 587.56f, 486.13f};
// The cosine outside a surface (index 1) of the light that meets it inside a medium of index ior
// at the cosine cosInside (Snell's law); 0 past the critical angle, where no light crosses.
float CosineOutside(float cosInside, float ior);
// A direction through a surface for the view wo (unit, toward the viewer) about the unit normal n
// on the viewer's side, eta being the index beyond the surface over the index on the viewer's
// side: Snell's law about n, or for a rough surface about a normal drawn from the visible normals
// of its GGX distribution (Walter et al. 2007; Heitz 2018). Past the critical angle the light is
// reflected totally about that normal instead, and reflected says so. As SampleGlossy, a
// direction on the wrong side of the surface is mirrored across it, so that the lobe keeps its
// energy.
LWVector3 SampleRefraction(const LWVector3& n, const LWVector3& wo, float eta, float roughness, float u1, float u2,
                           bool& reflected);

// A GGX reflection direction for the view wo (unit, toward the viewer) around the unit normal n,
// from two uniform numbers: the visible normals are sampled, and a direction that would leave
// below the surface is mirrored back above it, so that the lobe keeps its energy (standing in for
// the scattering between microfacets that a single bounce leaves out).
LWVector3 SampleGGXReflection(const LWVector3& n, const LWVector3& wo, float roughness, float u1, float u2);
// The direction through a thin surface: the view direction continued, spread by the roughness.
LWVector3 SampleThinTransmission(const LWVector3& n, const LWVector3& wo, float roughness, float u1, float u2);
// A cosine-weighted direction around n; spread 1 covers the hemisphere, less narrows the cone.
LWVector3 SampleCosine(const LWVector3& n, float spread, float u1, float u2);

} // namespace lwcore
