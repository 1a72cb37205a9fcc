/*
 * Compiles the shader nodes of a scene's materials and displacements into flat programs and
 * evaluates those programs at hit points. Compiler walks the links from a surface node, puts every
 * source before the node it feeds, and settles textures, colour conversions, curves and mesh
 * channels up front. An Evaluator then serves one program at one point: it pulls values through
 * the links, remembers node colours, and turns a surface into Lobes, with bump and normal nodes
 * bending the normal. ShadingNetworks keeps a program per material and makes the lobes, or the
 * fields of them, that no link feeds ahead of shading. DisplacementNetwork uses the same two
 * classes to read a height or an offset from a single node.
 */
#include "network.h"
#include "exrcheck/exrcheck.h"
#include "coremath.h"
#include "lw/lwcurve.h"
#include "lw/lwocio.h"
#include "noise.h"
#include "osl.h"
#include "texture.h"
#include "lw/lwtest.h"
#include "lw/lwuserdata.h"

#include <OpenImageIO/strutil.h>
#include <OpenImageIO/texture.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace lwcore {

namespace {

// A name as messages show it: names from documents may be of any length, the log keeps a line
// readable (the start of the name and how long it is).
std::string NameForMessage(const std::string& name)
{
    // A name of 120 characters or fewer is shown whole; one of 500 becomes its first 120 followed
    // by "... (500 characters)".
    constexpr size_t kShown = 120;
    if (name.size() <= kShown)
        return name;
    return name.substr(0, kShown) + "... (" + std::to_string(name.size()) + " characters)";
}

// The kind decides which slots a node has, how its links are read and how it is evaluated. A new
// kind needs its class name in KindOf, its parameters in SlotsOf and a case in Evaluate, plus one
// in Surface and in IsSurface if it gives lobes rather than a colour.
enum class Kind {
    Constant, UserData, Texture, Occlusion, Blender, Material, Architectural,
    ColorRange, ColorSplitter, ColorMaker, ColorMix, VectorToScalars, VectorMaker, RangeVector, Math, VertexLookup,
    UserScalar, UserInteger, Switch, Noise, Checker, Fresnel, ColorLayer,
    LegacyDiffuse, LegacyReflection, LegacyTransmission, LegacyEmission, LegacyTransparency,
    NormalMap, BumpMap, BumpBlender, Displacement, Ramp, Hair, HairAttribute,
    // Read through their own names into Material's slots, then shaded as Material.
    StandardMaterial,
    RaySwitch
};

// What a link reads of its source: the whole value, one component of it (LWColorSplitter "outR",
// LWVectorToScalars "outX", ...), or a KXLegacy layer's "outLayerWeight".
constexpr int kWhole = -1;
// Selections 0 to 3 are the components x, y, z, w, so the special ones start after them. Linked
// tests for the special selections first; what is left over it takes as a component index or as
// kWhole.
constexpr int kLayerWeight = 4;
// LWMath's "outScalar": the operation on its scalar inputs "inputs1" and "inputs2".
constexpr int kMathScalar = 90;
// The outputs of KXHairAttribute, from kHairOutput on in the order of kHairOutputs.
constexpr int kHairOutput = 100;
// The order must match HairOutput: SelectOf adds the position in this table to kHairOutput, and
// Linked subtracts it again to call HairValue. "outStdMatDiffuseWeight" is entry 4, so its link
// carries 104 and comes back as kHairDiffuseWeight.
const char* const kHairOutputs[] = {"outColor",
                                    "outPReflColor",
                                    "outTranslucencyColor",
                                    "outTransparencyWeight",
                                    "outStdMatDiffuseWeight",
                                    "outStdMatIReflWeight",
                                    "outStdMatIReflGloss",
                                    "outStdMatPReflWeight",
                                    "outStdMatPReflGloss",
                                    "outStdMatTranslucencyWeight"};
// kHairOutputCount closes the list and bounds SelectOf's search of kHairOutputs, so it has to stay
// last.
enum HairOutput {
    kHairColor, kHairPReflColor, kHairTranslucencyColor, kHairTransparency, kHairDiffuseWeight, kHairIReflWeight,
    kHairIReflGloss, kHairPReflWeight, kHairPReflGloss, kHairTranslucencyWeight, kHairOutputCount
};
// The attributes KXHairAttribute reads, by its parameters.
const char* const kHairProps[] = {"colorsprop", "uvprop", "translucencyprop", "specularprop", "materialprop"};
// In the order of kHairProps, because Details fills hairChannels by walking that table with these
// numbers.
enum HairProp { kPropColor, kPropUV, kPropTranslucency, kPropSpecular, kPropMaterial, kHairPropCount };

// A parameter: a value, or the node (by position in the program) linked into it.
struct In {
    // Below 0 the input is a plain value; otherwise it is an index into Program::nodes. Under a
    // link to a compiled node, value still holds the slot's fallback, and that is what code
    // reading value directly gets: the switches tested by On, the modes and the texture scale.
    int node = -1;
    int select = kWhole;
    LWVector4 value{0, 0, 0, 1};
};

// One compiled node, holding everything shading needs of it so that the scene's shader node is not
// asked again. Which of the fields below "in" are filled depends on the kind.
struct Node {
    Kind kind = Kind::Constant;
    std::vector<In> in; // by the slots of the kind's table below
    // LWUserDataColor, LWUserDataScalar
    std::string attribute;
    // TextureSampler, NormalMap
    OIIO::TextureSystem::TextureHandle* handle = nullptr;
    bool tiles = false;          // UV space tiles (v up), else one image
    bool opaque = true;          // the file has no alpha
    bool lumaAlpha = false;      // an image without alpha takes its luminance
    // Not owned by the node: the compiler's processor list holds it, and the network that owns the
    // list deletes it. Null means that texels are used as they are read.
    LWOCIOProcessor* colorSpace = nullptr;
    // The mesh channel by traced mesh: the UVs of samplers, maps, the checkerboard and the noise,
    // the attribute of VertexAttributeLookup.
    std::vector<int> uvChannel;
    // AmbientOcclusion
    int samples = 16;
    // The reach of the occlusion rays and the spread handed to SampleCosine, used when the node
    // sets none of its own.
    float maxDistance = 100.0f, spread = 1.0f;
    bool invert = false;
    bool sameObject = false; // only the hit's own object occludes
    // KXLegacyFresnel, LWRamp: the ramp sampled over [0, 1]; empty without knots.
    std::vector<LWVector4> ramp;
    // KXHairAttribute: the channel of each traced mesh per attribute parameter.
    std::vector<int> hairChannels[kHairPropCount];
};

// The parameters each kind reads, in slot order, with what an absent one stands for.
struct Slot {
    // The parameter's name on the shader node, looked up by Compiler::Read.
    const char* name;
    // What the input holds when the node has no such parameter, or when its value cannot be read.
    LWVector4 fallback;
};
// kZero is opaque black, with alpha 1. Slots whose alpha matters as a number spell out {0, 0, 0,
// 0} instead.
constexpr LWVector4 kOne{1, 1, 1, 1}, kZero{0, 0, 0, 1};

// The position of a slot here is its index in Node::in, and the evaluator addresses inputs by that
// index, through the slot enums or as plain numbers. Inserting or moving an entry therefore needs
// the same change in the matching enum and in every in[n] of that kind. The tables are static, so
// the returned references stay valid.
const std::vector<Slot>& SlotsOf(Kind kind)
{
    static const std::vector<Slot> constant = {{"color", kOne}};
    static const std::vector<Slot> userData = {{"default", kOne}};
    // In the order of TextureSlot. The fallbacks leave a texel unchanged: times one, plus zero, UV
    // scale 1 by 1.
    static const std::vector<Slot> texture = {{"color_multiplier", kOne}, {"invalid_color", kOne},
                                              {"alpha_multiplier", kOne}, {"alpha_offset", kZero},
                                              {"color_offset", {0, 0, 0, 0}}, {"scale", {1, 1, 0, 0}}};
    static const std::vector<Slot> occlusion = {{"bright", kOne}, {"dark", kZero}};
    static const std::vector<Slot> blender = {{"baseColor", kZero}, {"layerColor1", kZero}, {"blendColor1", kZero}};
    // In the order of MaterialSlot, and slot for slot the same as standardMaterial, since both are
    // shaded through the Material case. A slot's position is also its bit in Program::linkedSlots,
    // so the table may not grow past 64 entries; it has 37.
    static const std::vector<Slot> material = {
        {"diffuse_color", {0.8f, 0.8f, 0.8f, 1}}, {"diffuse_weight", kOne},
        {"refl_color", kOne},                     {"refl_weight", kOne},
        {"refl_roughness", {0.1f, 0, 0, 1}},      {"refl_ior", {1.5f, 0, 0, 1}},
        {"refl_metalness", kZero},                {"coat_color", kOne},
        {"coat_weight", kZero},                   {"coat_roughness", kZero},
        {"coat_ior", {1.5f, 0, 0, 1}},            {"refr_color", kOne},
        {"refr_weight", kZero},                   {"refr_roughness", kZero},
        {"refr_ior", {1.5f, 0, 0, 1}},            {"refr_use_base_IOR", {1, 0, 0, 1}},
        {"emission_color", kZero},                {"emission_weight", kOne},
        {"opacity_color", kOne},                  {"cutout_opacity", kOne},
        {"bump_input", {0, 0, 0, 0}},             {"overall_color", kOne},
        {"coat_bump_input", {0, 0, 0, 0}},        {"refl_fresnel_mode", {3, 0, 0, 1}},
        {"refl_reflectivity", {0.04f, 0.04f, 0.04f, 1}}, {"refl_edge_tint", kZero},
        {"coat_fresnel_mode", {3, 0, 0, 1}},      {"coat_reflectivity", {0.027f, 0.027f, 0.027f, 1}},
        {"sheen_color", kOne},                    {"sheen_weight", kZero},
        {"sheen_roughness", {0.3f, 0, 0, 1}},     {"diffuse_roughness", kZero},
        {"refl_brdf", kZero},                     {"coat_brdf", kZero},
        {"refl_aniso", kZero},                    {"refl_aniso_rotation", kZero},
        {"refr_abbe", kZero}};
    // The same slots under the standard material's names: its transmission takes the reflection
    // IOR, and it has no transmission-IOR switch of its own (absent, so on).
    static const std::vector<Slot> standardMaterial = {
        {"base_color", {0.8f, 0.8f, 0.8f, 1}},   {"base_color_weight", kOne},
        {"refl_color", kOne},                     {"refl_weight", kZero},
        {"refl_roughness", {0.2f, 0, 0, 1}},      {"refl_ior", {1.5f, 0, 0, 1}},
        {"metalness", kZero},                     {"coat_color", kOne},
        {"coat_weight", kZero},                   {"coat_roughness", kZero},
        {"coat_ior", {1.5f, 0, 0, 1}},            {"refr_color", kOne},
        {"refr_weight", kZero},                   {"refr_roughness", kZero},
        {"refl_ior", {1.5f, 0, 0, 1}},            {"refr_use_base_IOR", {1, 0, 0, 1}},
        {"emission_color", kZero},                {"emission_weight", kOne},
        {"opacity_color", kOne},                  {"cutout_opacity", kOne},
        {"bump_input", {0, 0, 0, 0}},             {"overall_color", kOne},
        {"coat_bump_input", {0, 0, 0, 0}},        {"refl_fresnel_mode", {3, 0, 0, 1}},
        {"refl_reflectivity", {0.04f, 0.04f, 0.04f, 1}}, {"refl_edge_tint", kZero},
        {"coat_fresnel_mode", {3, 0, 0, 1}},      {"coat_reflectivity", {0.027f, 0.027f, 0.027f, 1}},
        {"sheen_color", kOne},                    {"sheen_weight", kZero},
        {"sheen_roughness", {0.3f, 0, 0, 1}},     {"diffuse_roughness", kZero},
        // It names no distribution: GGX.
        {"refl_brdf", {1, 0, 0, 1}},              {"coat_brdf", {1, 0, 0, 1}},
        {"aniso", kZero},                         {"aniso_rotation", kZero},
        {"refr_abbe", kZero}};
    // Only the camera's colour is compiled. What is linked to the node's other ray types is
    // neither read nor added to the program.
    static const std::vector<Slot> raySwitch = {{"cameracolor", kZero}};
    // In the order of ArchitecturalSlot.
    static const std::vector<Slot> architectural = {
        {"diffuse", {0.7f, 0.7f, 0.7f, 1}},    {"diffuse_weight", kOne},
        {"reflectivity", kOne},                {"reflection", kOne},
        {"roughness", kZero},                  {"refl_gloss", kZero},
        {"additional_color", kZero},           {"incandescent_scale", kOne},
        {"refr_color", kOne},                  {"transparency", kZero},
        {"refr_ior", {1.5f, 0, 0, 1}},         {"refr_gloss", kOne},
        {"opacity", kOne},                     {"cutout_opacity", kOne},
        {"bump_input", {0, 0, 0, 0}}};
    // The minima have alpha 0, not kZero's 1, so that with "applyToAlpha" the default alpha range
    // runs from 0 to 1. With kZero the old span would be 1 - 1 = 0, and Range would turn every
    // alpha into the new minimum.
    static const std::vector<Slot> colorRange = {{"input", kZero},   {"old_min", {0, 0, 0, 0}}, {"old_max", kOne},
                                                 {"new_min", {0, 0, 0, 0}}, {"new_max", kOne}, {"clamp", kZero},
                                                 {"applyToAlpha", kZero}};
    static const std::vector<Slot> splitter = {{"input", kZero}};
    static const std::vector<Slot> maker = {{"red", kZero}, {"green", kZero}, {"blue", kZero}, {"alpha", kOne}};
    static const std::vector<Slot> colorMix = {{"input1", kZero}, {"input2", kOne}, {"mix", {0.5f, 0, 0, 1}}};
    static const std::vector<Slot> toScalars = {{"input", kZero}};
    static const std::vector<Slot> vectorMaker = {{"x", kZero}, {"y", kZero}, {"z", kZero}};
    static const std::vector<Slot> rangeVector = {{"input", kZero},   {"old_min", kZero}, {"old_max", kOne},
                                                  {"new_min", kZero}, {"new_max", kOne},  {"clamp", kZero}};
    static const std::vector<Slot> math = {{"math_op", kZero}, {"inputv1", kZero}, {"inputv2", kZero},
                                           {"inputv3", kZero}, {"inputs1", kZero}, {"inputs2", kZero}};
    // "shader0" stands at index 2 and "default_shader" at 12; Evaluate picks with in[2 + pick] and
    // in[12], so both positions are fixed.
    static const std::vector<Slot> shaderSwitch = {
        {"selector", kZero}, {"selector_offset", kZero}, {"shader0", kZero}, {"shader1", kZero},
        {"shader2", kZero},  {"shader3", kZero},         {"shader4", kZero}, {"shader5", kZero},
        {"shader6", kZero},  {"shader7", kZero},         {"shader8", kZero}, {"shader9", kZero},
        {"default_shader", kZero}};
    static const std::vector<Slot> lookup = {{"defaultColor", kOne}};
    // Shared by the scalar and the integer user data nodes.
    static const std::vector<Slot> userScalar = {{"default", kZero}};
    // In the order of NoiseSlot.
    static const std::vector<Slot> noise = {
        {"color1", kZero},          {"color2", kOne},           {"octaves", kZero},
        {"lacunarity", {2.1f, 0, 0, 1}}, {"gain", {0.5f, 0, 0, 1}}, {"absolute", kZero},
        {"low_clip", kZero},        {"high_clip", kOne},        {"brightness", kZero},
        {"contrast", kZero},        {"seed", {665, 0, 0, 1}},   {"coord_source", kZero},
        {"coord_offset", kZero},    {"coord_scale_global", kOne}, {"coord_scale", kOne},
        {"legacy_globalscale_uv", {12.8f, 0, 0, 1}}, {"legacy_globalscale_obj", {0.1f, 0, 0, 1}},
        {"legacy_globalscale_world", {0.1f, 0, 0, 1}}};
    static const std::vector<Slot> checker = {{"inColor1", kOne}, {"inColor2", kZero}, {"scaleU", {10, 0, 0, 1}},
                                              {"scaleV", {10, 0, 0, 1}}};
    static const std::vector<Slot> fresnel = {{"use_physical", kZero}, {"ior", {1.5f, 0, 0, 1}}, {"invert", kZero}};
    static const std::vector<Slot> colorLayer = {{"baseColor", kZero}, {"blendColor", kZero}, {"blendMode", kOne},
                                                 {"blendStrength", kOne}, {"blendFlags", kZero}};
    static const std::vector<Slot> legacyDiffuse = {
        {"parent_layer_color", kOne}, {"parent_layer_weight", kOne}, {"bump_input", {0, 0, 0, 0}},
        {"diffuse_color", {0.8f, 0.8f, 0.8f, 1}}, {"diffuse_color_mix_texture", kOne},
        {"diffuse_color_mix_texture_mode", kZero}, {"diffuse_color_mix_texture_amount", kZero},
        {"diffuse_weight", kOne}};
    // In the order of LegacyReflectionSlot. Each mix texture takes four slots in a row (value,
    // texture, mode, amount), and an amount of 0 by default leaves the value alone.
    static const std::vector<Slot> legacyReflection = {
        {"parent_layer_color", kOne}, {"parent_layer_weight", kOne}, {"bump_input", {0, 0, 0, 0}},
        {"refl_color", kOne}, {"refl_color_mix_texture", kOne}, {"refl_color_mix_texture_mode", kZero},
        {"refl_color_mix_texture_amount", kZero}, {"refl_direct", kOne}, {"overall_direct", kOne},
        {"refl_indirect", kOne}, {"overall_indirect", kOne}, {"refl_roughness", kZero},
        {"refl_fresnel_strength", kZero}, {"refl_ior", {1.5f, 0, 0, 1}}, {"refl_k", kZero},
        {"refl_fresnel_opaque", kZero}, {"refl_fresnel_inverted", kZero}, {"mask_color", kOne},
        {"mask_mix_texture", kOne}, {"mask_mix_texture_mode", kZero}, {"mask_mix_texture_amount", kZero},
        {"mask_weight", kOne}, {"is_special_trans_layer", kZero}, {"refl_is_colored", kZero},
        {"diffuse_color", kOne}, {"diffuse_color_mix_texture", kOne}, {"diffuse_color_mix_texture_mode", kZero},
        {"diffuse_color_mix_texture_amount", kZero}, {"refl_attenuation", kZero}, {"layer_blend_mode", kZero},
        {"refl_brdf", {2, 0, 0, 1}}, {"refl_aniso", kZero}, {"refl_aniso_rotation", kZero}};
    static const std::vector<Slot> legacyTransmission = {
        {"parent_layer_color", kOne}, {"parent_layer_weight", kOne}, {"bump_input", {0, 0, 0, 0}},
        {"refr_color", kOne}, {"refr_color_mix_texture", kOne}, {"refr_color_mix_texture_mode", kZero},
        {"refr_color_mix_texture_amount", kZero}, {"refr_roughness", kZero}, {"refr_ior", {1.5f, 0, 0, 1}}};
    static const std::vector<Slot> legacyEmission = {
        {"parent_layer_color", kOne}, {"parent_layer_weight", kOne}, {"bump_input", {0, 0, 0, 0}},
        {"emission_color", kZero}, {"emission_color_mix_texture", kOne}, {"emission_color_mix_texture_mode", kZero},
        {"emission_color_mix_texture_amount", kZero}, {"emission_weight", kOne}};
    // With nothing set, opacity comes from the alpha of an opaque white, so a bare layer cuts
    // nothing out.
    static const std::vector<Slot> legacyTransparency = {
        {"parent_layer_color", kOne}, {"parent_layer_weight", kOne}, {"bump_input", {0, 0, 0, 0}},
        {"opacity_texture", kOne}, {"opacity_color", kZero}, {"opacity_delta", {0.5f, 0.5f, 0.5f, 1}},
        {"opacity_invert", kZero}, {"opacity_soft", kOne}, {"opacity_from_alpha", kOne}};
    // The file, its UV set and its handle are not slots: Details reads them through Texture.
    static const std::vector<Slot> normalMap = {{"scale", kOne}, {"flipY", kZero}};
    static const std::vector<Slot> bumpMap = {{"input", kZero}, {"inputType", kZero}, {"scale", kOne},
                                              {"flipY", kZero}};
    // An input that is not linked to a normal node counts as the surface's own normal, so these
    // fallbacks are not read as vectors.
    static const std::vector<Slot> bumpBlender = {{"baseInput", {0, 0, 0, 0}}, {"bumpInput0", {0, 0, 0, 0}},
                                                  {"bumpWeight0", kOne}, {"additive", kZero}};
    static const std::vector<Slot> displacement = {{"texMap", kZero}};
    static const std::vector<Slot> ramp = {{"input", kZero}};
    static const std::vector<Slot> hair = {
        {"diffuse_color", {0.4f, 0.3f, 0.2f, 1}}, {"diffuse_weight", kOne}, {"refl_color", kOne},
        {"refl_weight", kZero},                   {"refl_gloss", {0.5f, 0, 0, 1}}, {"irefl_color", kOne},
        {"irefl_weight", kZero},                  {"irefl_gloss", {0.3f, 0, 0, 1}}, {"transp_weight", kZero}};
    // The hair attribute node has no slots: what it reads are mesh channels, which Details looks
    // up.
    static const std::vector<Slot> none = {};
    switch (kind) {
    case Kind::Constant: return constant;
    case Kind::UserData: return userData;
    case Kind::Texture: return texture;
    case Kind::Occlusion: return occlusion;
    case Kind::Blender: return blender;
    case Kind::Material: return material;
    case Kind::StandardMaterial: return standardMaterial;
    case Kind::RaySwitch: return raySwitch;
    case Kind::Architectural: return architectural;
    case Kind::ColorRange: return colorRange;
    case Kind::ColorSplitter: return splitter;
    case Kind::ColorMaker: return maker;
    case Kind::ColorMix: return colorMix;
    case Kind::VectorToScalars: return toScalars;
    case Kind::VectorMaker: return vectorMaker;
    case Kind::RangeVector: return rangeVector;
    case Kind::Math: return math;
    case Kind::VertexLookup: return lookup;
    case Kind::UserScalar:
    case Kind::UserInteger: return userScalar;
    case Kind::Switch: return shaderSwitch;
    case Kind::Noise: return noise;
    case Kind::Checker: return checker;
    case Kind::Fresnel: return fresnel;
    case Kind::ColorLayer: return colorLayer;
    case Kind::LegacyDiffuse: return legacyDiffuse;
    case Kind::LegacyReflection: return legacyReflection;
    case Kind::LegacyTransmission: return legacyTransmission;
    case Kind::LegacyEmission: return legacyEmission;
    case Kind::LegacyTransparency: return legacyTransparency;
    case Kind::NormalMap: return normalMap;
    case Kind::BumpMap: return bumpMap;
    case Kind::BumpBlender: return bumpBlender;
    case Kind::Displacement: return displacement;
    case Kind::Ramp: return ramp;
    case Kind::Hair: return hair;
    case Kind::HairAttribute: return none;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that warns about unhandled enumerators points at a kind that was added without a table.
    return constant;
}

// Slots by name.
enum MaterialSlot {
    // These double as bit numbers: MaterialFields and linkedSlots use 1 << slot.
    kDiffuseColor, kDiffuseWeight, kReflColor, kReflWeight, kReflRoughness, kReflIor, kReflMetalness, kCoatColor,
    kCoatWeight, kCoatRoughness, kCoatIor, kRefrColor, kRefrWeight, kRefrRoughness, kRefrIor, kRefrUseBaseIor,
    kEmissionColor, kEmissionWeight, kOpacityColor, kCutoutOpacity, kMaterialBump, kOverallColor, kCoatBump,
    kReflFresnelMode, kReflReflectivity, kReflEdgeTint, kCoatFresnelMode, kCoatReflectivity, kSheenColor,
    kSheenWeight, kSheenRoughness, kDiffuseRoughness, kReflBrdf, kCoatBrdf, kReflAniso, kReflAnisoRotation,
    kRefrAbbe
};
// Must follow the order of the architectural table in SlotsOf.
enum ArchitecturalSlot {
    kADiffuse, kADiffuseWeight, kAReflectivity, kAReflection, kARoughness, kAReflGloss, kAAdditional, kAIncandescent,
    kARefrColor, kATransparency, kARefrIor, kARefrGloss, kAOpacity, kACutout, kABump
};
// Must follow the order of the hair table in SlotsOf.
enum HairSlot {
    kHDiffuseColor, kHDiffuseWeight, kHReflColor, kHReflWeight, kHReflGloss, kHIReflColor, kHIReflWeight,
    kHIReflGloss, kHTranspWeight
};
// Must follow the order of the texture table in SlotsOf. A NormalMap node goes through the same
// texel code but has other slots, so these names hold for Kind::Texture alone.
enum TextureSlot { kTexMultiplier, kTexInvalid, kTexAlphaMultiplier, kTexAlphaOffset, kTexColorOffset, kTexScale };
// Must follow the order of the noise table in SlotsOf.
enum NoiseSlot {
    kNColor1, kNColor2, kNOctaves, kNLacunarity, kNGain, kNAbsolute, kNLowClip, kNHighClip, kNBrightness,
    kNContrast, kNSeed, kNCoordSource, kNOffset, kNScaleGlobal, kNScale, kNLegacyUV, kNLegacyObject, kNLegacyWorld
};
// Every KXLegacy layer starts with these.
enum LegacySlot { kParentColor, kParentWeight, kLayerBump, kLegacyFirst };
// A layer's own slots begin at kLegacyFirst, which is 3, after the three shared ones. That lets
// Chain and Stack read the parent and the bump of any layer without knowing its kind.
enum LegacyDiffuseSlot { kLDColor = kLegacyFirst, kLDMix, kLDMixMode, kLDMixAmount, kLDWeight };
enum LegacyReflectionSlot {
    kLRColor = kLegacyFirst, kLRMix, kLRMixMode, kLRMixAmount, kLRDirect, kLROverallDirect, kLRIndirect,
    kLROverallIndirect, kLRRoughness, kLRFresnelStrength, kLRIor, kLRK, kLRFresnelOpaque, kLRFresnelInverted,
    kLRMaskColor, kLRMaskMix, kLRMaskMixMode, kLRMaskMixAmount, kLRMaskWeight, kLRSpecial, kLRColored,
    kLRDiffuseColor, kLRDiffuseMix, kLRDiffuseMixMode, kLRDiffuseMixAmount, kLRAttenuation, kLRBlendMode,
    kLRBrdf, kLRAniso, kLRAnisoRotation
};
enum LegacyTransmissionSlot { kLTColor = kLegacyFirst, kLTMix, kLTMixMode, kLTMixAmount, kLTRoughness, kLTIor };
enum LegacyEmissionSlot { kLEColor = kLegacyFirst, kLEMix, kLEMixMode, kLEMixAmount, kLEWeight };
// Must follow the order of the legacyTransparency table in SlotsOf.
enum LegacyTransparencySlot {
    kLATexture = kLegacyFirst, kLAColor, kLADelta, kLAInvert, kLASoft, kLAFromAlpha
};

// Matches the whole class name, case included. For an unknown class it returns false and leaves
// kind as it was.
bool KindOf(const std::string& cls, Kind& kind)
{
    static const std::map<std::string, Kind> kinds = {
        {"LWColorConstant", Kind::Constant},         {"LWUserDataColor", Kind::UserData},
        {"TextureSampler", Kind::Texture},           {"AmbientOcclusion", Kind::Occlusion},
        {"MaterialBlender", Kind::Blender},          {"Material", Kind::Material},
        {"Architectural", Kind::Architectural},      {"LWColorRange", Kind::ColorRange},
        {"LWColorSplitter", Kind::ColorSplitter},    {"LWColorMaker", Kind::ColorMaker},
        {"LWColorMix", Kind::ColorMix},
        {"LWVectorToScalars", Kind::VectorToScalars}, {"LWVectorMaker", Kind::VectorMaker},
        {"LWMathRangeVector", Kind::RangeVector},    {"LWMath", Kind::Math},
        {"VertexAttributeLookup", Kind::VertexLookup}, {"LWUserDataScalar", Kind::UserScalar},
        {"LWUserDataInteger", Kind::UserInteger},    {"LWShaderSwitch", Kind::Switch},
        {"ZentorNoise", Kind::Noise},                {"KXLegacyCheckerboard", Kind::Checker},
        {"KXLegacyFresnel", Kind::Fresnel},          {"KXLegacyColorLayer", Kind::ColorLayer},
        {"KXLegacyDiffuse", Kind::LegacyDiffuse},    {"KXLegacyReflection", Kind::LegacyReflection},
        {"KXLegacyTransmission", Kind::LegacyTransmission}, {"KXLegacyEmission", Kind::LegacyEmission},
        {"KXLegacyTransparency", Kind::LegacyTransparency}, {"NormalMap", Kind::NormalMap},
        {"BumpMap", Kind::BumpMap},                  {"BumpBlender", Kind::BumpBlender},
        {"Displacement", Kind::Displacement},        {"LWRamp", Kind::Ramp},
        {"Hair", Kind::Hair},                        {"KXHairAttribute", Kind::HairAttribute},
        {"StandardMaterial", Kind::StandardMaterial}, {"RaySwitch", Kind::RaySwitch}};
    auto it = kinds.find(cls);
    if (it == kinds.end())
        return false;
    kind = it->second;
    return true;
}

// The layers that chain through "parent_layer_color". Chain ends at the first node that is not one
// of these.
bool IsLegacyLayer(Kind kind)
{
    return kind == Kind::LegacyDiffuse || kind == Kind::LegacyReflection || kind == Kind::LegacyTransmission ||
           kind == Kind::LegacyEmission || kind == Kind::LegacyTransparency;
}

// Tells Closure whether a linked node gives lobes or only a colour, which then becomes emission.
// StandardMaterial is not listed because Add turns it into Material before the node is stored.
bool IsSurface(Kind kind)
{
    return kind == Kind::Blender || kind == Kind::Material || kind == Kind::Architectural || kind == Kind::Hair ||
           kind == Kind::RaySwitch || IsLegacyLayer(kind);
}

// Bump slots act only on a link to one of these kinds; a link to any other node leaves the normal
// alone.
bool IsNormal(Kind kind) { return kind == Kind::NormalMap || kind == Kind::BumpMap || kind == Kind::BumpBlender; }

// What a link from the named output of a node of the kind reads.
int SelectOf(Kind kind, const std::string& output)
{
    // The names are tried only for the kind that has them: "outR" of a colour splitter gives 0,
    // while the same name on another kind reads the whole value.
    static const char* const rgba[] = {"outR", "outG", "outB", "outA"};
    static const char* const xyz[] = {"outX", "outY", "outZ"};
    if (kind == Kind::ColorSplitter)
        for (int i = 0; i < 4; ++i)
            if (output == rgba[i])
                return i;
    if (kind == Kind::VectorToScalars)
        for (int i = 0; i < 3; ++i)
            if (output == xyz[i])
                return i;
    // The scalar output works on other slots than the vector output, so it needs a selection of
    // its own and is not a component of the vector result.
    if (kind == Kind::Math && output == "outScalar")
        return kMathScalar;
    if (IsLegacyLayer(kind) && output == "outLayerWeight")
        return kLayerWeight;
    if (kind == Kind::HairAttribute)
        for (int i = 0; i < kHairOutputCount; ++i)
            if (output == kHairOutputs[i])
                return kHairOutput + i;
    // Unknown and empty output names read the whole value.
    return kWhole;
}

OIIO::TextureSystem* Textures()
{
    // Made on the first call and kept for the life of the process; initialising a function's
    // static is thread-safe, so any render thread may come first.
    static OIIO::TextureSystem* system = [] {
        OIIO::TextureSystem* ts = OIIO::TextureSystem::create(true);
        // Single-channel files then answer with grey in red, green and blue instead of red alone.
        ts->attribute("gray_to_rgb", 1);
        return ts;
    }();
    return system;
}

OIIO::TextureSystem::Perthread* ThreadInfo()
{
    // Asked for once per thread and passed to every lookup, which spares the texture system from
    // finding the thread's record each time.
    thread_local OIIO::TextureSystem::Perthread* info = Textures()->get_perthread_info();
    return info;
}

// Fresh options for every lookup: the texture system rewrites the ones it is given for the image
// it reads (a periodic wrap becomes its power-of-two form), which would carry over to the next.
OIIO::TextureOpt Options()
{
    OIIO::TextureOpt o;
    // UVs outside 0 to 1 repeat the image.
    o.swrap = o.twrap = OIIO::TextureOpt::WrapPeriodic;
    // Lookups carry no footprint, so the bicubic default would smear textures of a few texels
    // over their neighbours; bilinear keeps each texel's colour at its centre.
    o.interpmode = OIIO::TextureOpt::InterpBilinear;
    return o;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text cannot loop. The searched text must not be empty, as an empty one is found at every
    // position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

LWVector3 Rgb(const LWVector4& v) { return {v.x, v.y, v.z}; }
LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// The Rec. 709 luminance weights; they add up to 1, so a grey keeps its value.
float Luminance(const LWVector4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }
// NaN and both infinities become 0 before the clamp, as std::clamp would let a NaN through.
// Positive infinity therefore gives 0, not 1.
float Clamp01(float v) { return std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f); }
LWVector3 Clamp01(const LWVector3& v) { return {Clamp01(v.x), Clamp01(v.y), Clamp01(v.z)}; }
// Works on alpha as well and does not limit t, so a t outside 0 to 1 extrapolates. Callers that
// need a limit apply Clamp01 first.
LWVector4 Lerp(const LWVector4& a, const LWVector4& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}
float Component(const LWVector4& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : i == 2 ? v.z : v.w; }
// Looks at the stored value alone, so a linked switch reads as its slot's fallback.
bool On(const In& in) { return in.value.x != 0.0f; }

// The math operations of LWMath that are evaluated.
enum MathOp { kAdd = 0, kSubtract = 1, kFirst = 3, kMultiply = 5, kDivide = 6, kMinimum = 7, kMaximum = 8, kPower = 9,
              kAbsolute = 10, kModulo = 12, kClamp01 = 19, kOneMinus = 20 };
// Keep in step with the switch in Evaluator::Math. Operations missing here get a warning at
// compile time and pass their first input; kFirst also passes it, but on purpose and without a
// warning.
bool KnownMathOp(int op)
{
    switch (op) {
    case kAdd: case kSubtract: case kMultiply: case kDivide: case kMinimum: case kMaximum: case kPower:
    case kAbsolute: case kOneMinus: case kFirst: case kModulo: case kClamp01: return true;
    default: return false;
    }
}

// Blend modes of KXLegacyColorLayer.
enum BlendMode { kBlendNormal0 = 0, kBlendNormal = 1, kBlendMultiply = 2, kBlendScreen = 3, kBlendAdd = 4,
                 kBlendSubtract = 5, kBlendDarken = 6, kBlendLighten = 7, kBlendDifference = 8, kBlendOverlay = 9 };
// A bit tested in "blendFlags", so other bits may be set along with it.
constexpr int kBottomLayer = 128; // "blendFlags": the bottom layer of its level blends over nothing

// Texture mix modes of the KXLegacy layers: the layer's value with its mix texture.
enum MixMode { kMixNormal = 0, kMixAdd = 1, kMixSubtract = 2, kMixMultiply = 3 };

// Blends one channel, with a the layer below and b the layer on top. Both normal modes and any
// unknown mode fall to the default and give b; the strength is applied by the caller.
float Blend1(float a, float b, int mode)
{
    switch (mode) {
    case kBlendMultiply: return a * b;
    case kBlendScreen: return 1.0f - (1.0f - a) * (1.0f - b);
    case kBlendAdd: return a + b;
    case kBlendSubtract: return a - b;
    case kBlendDarken: return std::min(a, b);
    case kBlendLighten: return std::max(a, b);
    case kBlendDifference: return std::fabs(a - b);
    // Doubles the product in the dark half and the screen in the bright half; the halves meet at a
    // = 0.5, and b = 0.5 leaves a as it is. For a = 0.75 and b = 0.5 that is 1 - 2 * 0.25 * 0.5 =
    // 0.75.
    case kBlendOverlay: return a < 0.5f ? 2.0f * a * b : 1.0f - 2.0f * (1.0f - a) * (1.0f - b);
    default: return b;
    }
}

// Sample i stands at i / 255, so the first and last samples lie exactly at 0 and 1.
constexpr int kRampSamples = 256;
// Links followed below a surface; a node further down is read as the constant it holds.
constexpr int kMaxNetworkDepth = 32;
// A height bump's step in UV and the slope that tilts the normal by 45 degrees at scale 1: a
// change of 1 over a hundredth of the UV square.
constexpr float kBumpStep = 1.0f / 1024.0f;
// Used with kBumpStep in NormalOf to turn a height difference into a tilt.
constexpr float kBumpSlope = 100.0f;

} // namespace

// Written by the compiler and by the ShadingNetworks constructor, then read through const
// references; everything that changes per point lives in the Evaluator. At most one of constant
// and linkedSlots is set. With neither, the whole surface is evaluated at each point.
struct Program {
    std::vector<Node> nodes; // the surface last; sources come before the nodes they feed
    int surface = -1;
    // "First" means first in the order nodes are stored, sources before their users. -1 when the
    // program has none.
    int occlusion = -1; // the first AmbientOcclusion node
    int texture = -1;   // the first TextureSampler node
    // A surface whose inputs are all values gives the same lobes at every point: made once.
    bool constant = false;
    // A Material with some inputs linked (a bit a slot): lobes holds what its values give, and a
    // point makes only the fields the links feed.
    uint64_t linkedSlots = 0;
    // Complete when constant is set; with linkedSlots, the linked fields still have to be filled
    // in at the point.
    Lobes lobes;
};

namespace {

// Builds a program from a surface node; the texture system, OCIO and the catalogue are read here
// and nowhere during shading.
class Compiler {
public:
    // Keeps references to all four arguments. New processors go into the caller's list, which the
    // caller must delete in the end; configurations are cached in the caller's map, so several
    // programs compiled in a row open each one once.
    Compiler(const TracedScene& traced, RenderWarnings& warnings, std::vector<LWOCIOProcessor*>& processors,
             std::map<std::string, LWOCIOConfig*>& configs)
        : m_traced(traced), m_warnings(warnings), m_processors(processors), m_configs(configs)
    {
    }

    // The surface must not be null. One compiler may compile many surfaces, but indices count
    // within one program, so the table of seen nodes starts empty each time; a node used by two
    // materials is compiled into both.
    std::unique_ptr<Program> Compile(LWShaderNode* surface)
    {
        m_program = std::make_unique<Program>();
        m_seen.clear();
        m_program->surface = Add(surface, 0);
        return std::move(m_program);
    }

private:
    // Adds the node and, before it, everything that feeds it, and returns its index in the
    // program. The recursion runs Add, Read, Add along the links.
    int Add(LWShaderNode* source, int depth)
    {
        // A node that feeds several inputs is stored once, and all its links share the index,
        // which is also what lets the evaluator reuse its colour. The entry is made only after the
        // inputs have been read, so a loop of links is not stopped here but by the depth limit.
        auto seen = m_seen.find(source);
        if (seen != m_seen.end())
            return seen->second;
        Node node;
        const std::string cls = source->GetClassName();
        // The surface is at depth 0, so a node 32 links down is still compiled and one at 33
        // becomes a constant.
        const bool tooDeep = depth > kMaxNetworkDepth;
        LWVector4 oslValue;
        // Asked before the class table, and with an empty output name, which takes the first
        // output's default.
        if (OSLOutput(cls, "", oslValue)) {
            node.kind = Kind::Constant;
            node.in = {In{-1, kWhole, oslValue}};
        } else if (tooDeep || !KindOf(cls, node.kind)) {
            // Read once as the constant it holds, as before networks were compiled.
            bool evaluated = false;
            // A class without a kind, or a node too deep, is frozen into a Constant node. It still
            // gets an index, so the links to it work like any others. A warning is given only when
            // no constant could be read.
            node.kind = Kind::Constant;
            node.in = {In{-1, kWhole, ConstantColor(source, &evaluated)}};
            if (!evaluated && tooDeep)
                m_warnings.Warn("Render: shader network deeper than " + std::to_string(kMaxNetworkDepth) +
                                " links: '" + source->GetName() + "' (class '" + cls +
                                "') and what feeds it render as a constant");
            else if (!evaluated)
                m_warnings.Warn("Render: cannot evaluate shader class '" + cls + "'");
        } else {
            // Read may add further nodes to the program here, which is what puts sources first.
            // The node being built is a local variable, so the growing vector does not move it.
            for (const Slot& slot : SlotsOf(node.kind))
                node.in.push_back(Read(*source, slot, depth));
            // Both tables have the same slots in the same order, so after reading by its own names
            // the node can be treated as a Material everywhere else. This comes before Details,
            // whose Material case then serves it too.
            if (node.kind == Kind::StandardMaterial)
                node.kind = Kind::Material;
            // After the slots, because some checks look at the inputs just read.
            Details(*source, node);
        }
        // Taken only now, as the inputs have appended their own nodes in the meantime.
        const int index = int(m_program->nodes.size());
        if (node.kind == Kind::Occlusion && m_program->occlusion < 0)
            m_program->occlusion = index;
        if (node.kind == Kind::Texture && m_program->texture < 0)
            m_program->texture = index;
        m_program->nodes.push_back(std::move(node));
        m_seen[source] = index;
        return index;
    }

    // Fills one slot. A parameter the node does not have gives the fallback, a link wins over a
    // value, and a value that cannot be read leaves the fallback in place.
    In Read(const LWShaderNode& node, const Slot& slot, int depth)
    {
        In in;
        in.value = slot.fallback;
        const int index = node.GetParameterIndex(slot.name);
        if (index < 0)
            return in;
        LWShaderNode* source = nullptr;
        LWString output;
        if (node.GetParameterNode(index, source, output) && source) {
            // A link to an OSL node is folded into a plain value. The slot then counts as
            // unlinked, so a material fed only by such nodes can still have its lobes made ahead.
            if (OSLOutput(source->GetClassName(), output.str(), in.value))
                return in;
            in.node = Add(source, depth + 1);
            // Goes by the kind the source was compiled to, not by its class. A colour splitter
            // frozen into a constant, for example, is read whole whatever output the link names.
            in.select = SelectOf(m_program->nodes[size_t(in.node)].kind, output.str());
            return in;
        }
        float f = 0.0f;
        bool b = false;
        int32_t i = 0;
        LWVector3 v3;
        LWVector4 v4;
        switch (node.GetParameterType(index)) {
        case LW_SHADERPARAM_FLOAT:
            // A float is spread over the colour, 0.5 becoming {0.5, 0.5, 0.5, 1}, so the same slot
            // can be read as a grey or, through x, as a number.
            if (node.GetParameterFloat(index, f))
                in.value = {f, f, f, 1};
            break;
        case LW_SHADERPARAM_FLOAT2: {
            LWVector2 v2;
            if (node.GetParameterFloat2(index, v2))
                in.value = {v2.x, v2.y, 0, 1};
            break;
        }
        case LW_SHADERPARAM_FLOAT3:
            if (node.GetParameterFloat3(index, v3))
                in.value = {v3.x, v3.y, v3.z, 1};
            break;
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR:
            if (node.GetParameterFloat4(index, v4))
                in.value = v4;
            break;
        case LW_SHADERPARAM_BOOL:
            // Booleans and integers go into x alone, where On, Scalar and the mode switches look
            // for them.
            if (node.GetParameterBool(index, b))
                in.value = {b ? 1.0f : 0.0f, 0, 0, 1};
            break;
        case LW_SHADERPARAM_INT:
            if (node.GetParameterInt(index, i))
                in.value = {float(i), 0, 0, 1};
            break;
        // Other types, such as textures or strings, are no inputs of this form and keep the
        // fallback.
        default: break;
        }
        return in;
    }

    // A node of a class made from OSL gives the default of the output a link reads (its first
    // for an empty name); false for other classes.
    bool OSLOutput(const std::string& cls, const std::string& output, LWVector4& value)
    {
        std::shared_ptr<const lwcore::OSLShader> shader = lwcore::FindOSLShader(cls, true);
        if (!shader)
            return false;
        m_warnings.Warn("OSL shader '" + NameForMessage(cls) + "' is not evaluated; its outputs keep their defaults");
        // Stays opaque black when no output has the asked name, or when its default does not hold
        // one number or at least three.
        value = {0, 0, 0, 1};
        // Skips to the output with the asked name, or takes the very first one for an empty name,
        // and stops there. A single number is spread to grey.
        for (const lwcore::OSLParam& o : shader->outputs) {
            if (!output.empty() && o.name != output)
                continue;
            const std::vector<double>& d = o.defaults;
            if (d.size() == 1)
                value = {float(d[0]), float(d[0]), float(d[0]), 1};
            else if (d.size() >= 3)
                value = {float(d[0]), float(d[1]), float(d[2]), 1};
            break;
        }
        return true;
    }

    int IntParam(const LWShaderNode& source, const char* name, int fallback) const
    {
        // The fallback is stored first and comes back if the getter does not write to v.
        int32_t v = fallback;
        source.GetParameterInt(source.GetParameterIndex(name), v);
        return v;
    }

    // The channel of each traced mesh that the parameter's attribute association names; with
    // uvFallback an unbound parameter reads the first texture coordinates, else nothing.
    std::vector<int> Channels(const LWShaderNode& source, const char* parameter, bool uvFallback) const
    {
        // The binding shared by all meshes: the mesh attribute association if there is one,
        // otherwise the plain attribute association.
        std::string shared = source.GetVertexAttributeMeshAssociation(parameter).str();
        if (shared.empty())
            shared = source.GetAttributeAssociation(parameter).str();
        const int index = source.GetParameterIndex(parameter);
        // One entry per traced mesh, in the traced scene's numbering, so that shading can index it
        // with hit.mesh. Negative means this mesh has no such channel.
        std::vector<int> channels;
        for (int m = 0; m < m_traced.MeshCount(); ++m) {
            // A primitive's own association (which UV set of this mesh) comes first.
            std::string name = source.GetPrimitiveAttributeAssociation(index, m_traced.MeshName(m).c_str()).str();
            if (name.empty())
                name = shared;
            // An empty name is passed on to FindAttribute only with uvFallback; without it the
            // mesh gets -1 and the node falls back to its default.
            channels.push_back(name.empty() && !uvFallback ? -1 : m_traced.FindAttribute(m, name));
        }
        return channels;
    }

    // Reads what does not fit a slot (strings, textures, curves, mesh channels and settings that
    // are fixed for the render) and warns about modes that will be shaded as something else. It
    // runs once per compiled node, so that evaluation needs no access to the source.
    void Details(const LWShaderNode& source, Node& node)
    {
        switch (node.kind) {
        case Kind::UserData:
        case Kind::UserScalar:
        case Kind::UserInteger:
            // The attribute's name is taken from the first of three places that has one. If it
            // stays empty, the evaluator does not search the user data and gives the node's
            // default.
            node.attribute = source.GetAttributeAssociation("attribute").str();
            if (node.attribute.empty())
                node.attribute = source.GetPrimitiveAttributeAssociation(source.GetParameterIndex("attribute"), nullptr).str();
            // Bound per object: the stand-in keeps one binding for every mesh.
            if (node.attribute.empty())
                node.attribute = source.GetVertexAttributeMeshAssociation("attribute").str();
            break;
        case Kind::Occlusion: {
            int32_t samples = 16;
            source.GetParameterInt(source.GetParameterIndex("numSamples"), samples);
            // The upper limit agrees with the fixed arrays in ShadingNetworks::Occlusion; raise
            // both together.
            node.samples = std::clamp(samples, 1, 256);
            source.GetParameterFloat(source.GetParameterIndex("maxDistance"), node.maxDistance);
            source.GetParameterFloat(source.GetParameterIndex("spread"), node.spread);
            source.GetParameterBool(source.GetParameterIndex("invert"), node.invert);
            source.GetParameterBool(source.GetParameterIndex("sameObjectOnly"), node.sameObject);
            break;
        }
        case Kind::Texture:
            Texture(source, node);
            source.GetParameterBool(source.GetParameterIndex("alpha_is_luminance_if_missing"), node.lumaAlpha);
            break;
        // A normal map holds directions, not colours, so the last argument turns off the sRGB
        // guess for files without a named space.
        case Kind::NormalMap: Texture(source, node, false); break;
        case Kind::BumpMap:
        case Kind::Checker: node.uvChannel = Channels(source, "tspace_id", true); break;
        // Without the UV fallback, so that an unbound lookup gives its default colour instead of
        // texture coordinates.
        case Kind::VertexLookup: node.uvChannel = Channels(source, "attribute", false); break;
        case Kind::HairAttribute:
            for (int p = 0; p < kHairPropCount; ++p)
                node.hairChannels[p] = Channels(source, kHairProps[p], false);
            break;
        case Kind::Noise: {
            node.uvChannel = Channels(source, "coord_attribute", true);
            const int type = IntParam(source, "noise_type", 1);
            if (type != 1)
                m_warnings.Warn("Render: noise type " + std::to_string(type) + " renders as the gradient noise (type 1)");
            break;
        }
        case Kind::Math: {
            const int op = node.in[0].node < 0 ? int(node.in[0].value.x) : -1;
            if (!KnownMathOp(op))
                m_warnings.Warn("Render: LWMath operation " + std::to_string(op) +
                                " is not evaluated; it passes its first input");
            break;
        }
        case Kind::ColorLayer: {
            // A linked mode leaves the value at its fallback 1, which is the normal blend, and
            // that is what the warning announces.
            const int mode = int(node.in[2].value.x);
            if (node.in[2].node >= 0 || mode < kBlendNormal0 || mode > kBlendOverlay)
                m_warnings.Warn("Render: colour layer blend mode " + std::to_string(mode) + " blends as normal");
            break;
        }
        case Kind::Fresnel: {
            const int mode = IntParam(source, "mode", 0);
            if (mode != 0)
                m_warnings.Warn("Render: fresnel mode " + std::to_string(mode) + " renders as mode 0");
            // The curve is baked into 256 samples, so shading reads an array and not the curve. If
            // the ramp stays empty, the fresnel value itself is given as grey.
            LWCurve* curve = nullptr;
            if (source.GetParameterCurve(source.GetParameterIndex("ramp"), curve) && curve && curve->GetKnotCount() > 0)
                for (int i = 0; i < kRampSamples; ++i)
                    node.ramp.push_back(curve->EvaluateColor(float(i) / float(kRampSamples - 1)));
            break;
        }
        case Kind::Ramp: {
            // Baked like the fresnel ramp, but here an empty ramp evaluates to black.
            LWCurve* curve = nullptr;
            if (source.GetParameterCurve(source.GetParameterIndex("gradient"), curve) && curve &&
                curve->GetKnotCount() > 0)
                for (int i = 0; i < kRampSamples; ++i)
                    node.ramp.push_back(curve->EvaluateColor(float(i) / float(kRampSamples - 1)));
            break;
        }
        case Kind::LegacyReflection:
        case Kind::Material: {
            const bool material = node.kind == Kind::Material;
            // Both kinds share the check. A reflection layer has no coat, so its second entry is
            // filled with a valid model and raises no warning; its own default is 2 where a
            // material's is 0.
            const int brdf[2] = {IntParam(source, "refl_brdf", material ? 0 : 2),
                                 material ? IntParam(source, "coat_brdf", 0) : kGGX};
            for (int b : brdf)
                if (b < kBeckmann || b > kAshikhminShirley)
                    m_warnings.Warn(std::string("Render: ") + (material ? "material '" : "reflection layer '") +
                                    source.GetName() + "': BRDF " + std::to_string(b) + " renders as GGX (1)");
            break;
        }
        default: break;
        }
    }

    // colour: the file holds colours, so one without a named space may be display-encoded (a
    // normal map's file holds data).
    void Texture(const LWShaderNode& source, Node& node, bool colour = true)
    {
        // Finds the file, opens it and chooses its colour conversion. Whatever fails leaves the
        // handle null, which Texel reports as no texel, so a Texture node shows its
        // "invalid_color" and a NormalMap leaves the normal alone.
        const int tex = source.GetParameterIndex("tex0");
        std::string path;
        LWTexture* image = nullptr;
        LWUDIMTexture* udim = nullptr;
        LWUVTILETexture* uvtile = nullptr;
        // The parameter may hold one of three texture types. They are tried as UDIM set, UVTILE
        // set and single image, and the first one found gives the path.
        if (source.GetParameterUDIMTexture(tex, udim) && udim) {
            path = udim->GetPath();
            node.tiles = true;
        } else if (source.GetParameterUVTILETexture(tex, uvtile) && uvtile) {
            // The core's tiles are named "_u1_v1" where the token stands.
            path = uvtile->GetPath();
            // "wood<UVTILE>.png" becomes "wood_u<U>_v<V>.png", a pattern the texture system fills
            // in per tile.
            ReplaceAll(path, "<UVTILE>", "_u<U>_v<V>");
            node.tiles = true;
        } else if (source.GetParameterTexture(tex, image) && image && image->IsImage()) {
            path = image->GetPath();
        }
        // Before any early return, because TextureCoordinates asks for the UVs even of a node
        // whose file could not be read.
        node.uvChannel = Channels(source, "tspace_id", true);
        if (path.empty())
            return;
        std::string why;
        // A tile path is a pattern and not a file on disk, so only single images can be checked,
        // and this happens before the texture system opens the file.
        if (!node.tiles && !exrcheck::PixelsFitFile(path, why, exrcheck::Windows::Data)) {
            m_warnings.Warn("Render: texture: " + why);
            return;
        }
        OIIO::TextureSystem* ts = Textures();
        const OIIO::ustring name(path);
        // A file rewritten since the last render is read again.
        ts->invalidate(name, true);
        node.handle = ts->get_texture_handle(name, ThreadInfo());
        int channels = 0;
        // The channel count is asked of single images only. A set of tiles is accepted with its
        // handle alone, and its channels stay 0.
        if (!node.handle || (!node.tiles && !ts->get_texture_info(node.handle, ThreadInfo(), 0,
                                                                  OIIO::ustring("channels"), OIIO::TypeInt, &channels))) {
            m_warnings.Warn("Render: texture '" + path + "' cannot be read: " + ts->geterror());
            node.handle = nullptr;
            return;
        }
        if (!node.tiles) {
            // Compares the unpacked size of the image with its file. The handle is cleared on
            // failure, since a null handle is what Texel tests.
            const OIIO::ImageSpec* spec = ts->imagespec(node.handle, ThreadInfo(), 0);
            if (spec && !exrcheck::UnpackFitsFile(path, spec->width, spec->height, uint64_t(spec->image_bytes(true)), why)) {
                m_warnings.Warn("Render: texture: " + why);
                node.handle = nullptr;
                return;
            }
        }
        // Two channels are taken as grey with alpha and four as colour with alpha; other counts
        // have none, and tiles are treated as opaque. For opaque images Texel sets the alpha
        // itself.
        node.opaque = node.tiles || (channels != 4 && channels != 2);
        LWString space;
        source.GetParameterString(source.GetParameterIndex("tex0_colorSpace"), space);
        // The conversion is chosen in this order: the space recorded in a texture cache, then sRGB
        // for a colour file that is stored display-encoded and has no named space, then the space
        // the scene names. An empty name ends in no conversion at all.
        const std::string converted = node.tiles ? std::string() : ConvertedColorSpace(*ts, node.handle);
        // A texture cache whose colours the processor converted says into which space: the space
        // the scene names is that of its source and must not be applied a second time.
        node.colorSpace = !converted.empty() ? ColorSpace(converted)
                          : colour && space.str().empty() && !node.tiles && DisplayEncoded(*ts, node.handle)
                              ? ColorSpace(std::string(), true)
                              : ColorSpace(space.str());
    }

    // The space a texture cache's texels were converted into by the texture processor; empty for
    // any other file.
    static std::string ConvertedColorSpace(OIIO::TextureSystem& ts, OIIO::TextureSystem::TextureHandle* handle)
    {
        static const std::string kMark = lwcore::kCacheColorSpaceMark;
        const OIIO::ImageSpec* spec = ts.imagespec(handle, ThreadInfo(), 0);
        const std::string name = spec ? std::string(spec->get_string_attribute("DocumentName")) : std::string();
        // The mark has to be followed by at least one character; the mark alone counts as no
        // space.
        return name.size() > kMark.size() && name.compare(0, kMark.size(), kMark) == 0 ? name.substr(kMark.size())
                                                                                        : std::string();
    }

    // A file without a named colour space is read as it is stored: integer images as sRGB unless
    // the file says it is linear, float images as they are.
    static bool DisplayEncoded(OIIO::TextureSystem& ts, OIIO::TextureSystem::TextureHandle* handle)
    {
        const OIIO::ImageSpec* spec = ts.imagespec(handle, ThreadInfo(), 0);
        if (!spec)
            return false;
        // Only 8 and 16 bit unsigned images can count as display-encoded. Half and float images
        // return false here.
        const OIIO::TypeDesc::BASETYPE base = OIIO::TypeDesc::BASETYPE(spec->format.basetype);
        if (base != OIIO::TypeDesc::UINT8 && base != OIIO::TypeDesc::UINT16)
            return false;
        const std::string stored = spec->get_string_attribute("oiio:ColorSpace");
        // The comparison ignores case and accepts longer names that begin with "srgb". A stored
        // name such as "Linear" gives false, and the texels are used as stored.
        return stored.empty() || OIIO::Strutil::iequals(stored, "sRGB") ||
               OIIO::Strutil::istarts_with(stored, "srgb");
    }

    // The conversion from the named space (with srgb: the configuration's sRGB space) into the
    // rendering space; null for none or the same.
    LWOCIOProcessor* ColorSpace(std::string space, bool srgb = false)
    {
        // No name and no request for sRGB means there is nothing to convert, so the configuration
        // is not even opened.
        if (space.empty() && !srgb)
            return nullptr;
        const LWTestOCIOState state = LWTest_RendererOCIOState();
        const std::string path =
            LW_OCIO_DetermineAbsoluteConfigPath(state.configPath.empty() ? "$OCIO" : state.configPath.c_str()).str();
        // Configurations are cached by path, failures included: a null entry keeps the next
        // texture from trying to open the same file again.
        auto it = m_configs.find(path);
        if (it == m_configs.end())
            it = m_configs.emplace(path, path.empty() ? nullptr : LW_OCIO_CreateConfigFromFile(path.c_str())).first;
        LWOCIOConfig* config = it->second;
        if (!config) {
            m_warnings.Warn("Render: no OCIO configuration; texture colour space '" + space + "' is not converted");
            return nullptr;
        }
        std::string rendering = state.renderingColorSpace;
        // The configuration is asked for its sRGB and linear spaces only when one of them is
        // needed: the linear one stands in for an unnamed rendering space, the sRGB one becomes
        // the source when srgb is set.
        if (rendering.empty() || srgb) {
            LWString srgbName, linearName;
            if (LW_OCIO_FindSRGBColorSpacesInConfig(config, srgbName, linearName)) {
                if (rendering.empty())
                    rendering = linearName.str();
                if (srgb)
                    space = srgbName.str();
            }
            // Happens when sRGB was asked for but the configuration names none; the texels then
            // stay as stored.
            if (space.empty())
                return nullptr;
        }
        // Equal spaces need no processor, which also spares each lookup the conversion call.
        if (rendering.empty() || rendering == space)
            return nullptr;
        // One processor per call, put into the caller's list as soon as it exists, because the
        // node keeps only a bare pointer. On failure null is returned and the texture is used
        // unconverted.
        LWOCIOProcessor* processor = LW_OCIO_CreateProcessor(config, space.c_str(), rendering.c_str());
        if (!processor)
            m_warnings.Warn("Render: texture colour space '" + space + "' is not converted");
        else
            m_processors.push_back(processor);
        return processor;
    }

    const TracedScene& m_traced;
    RenderWarnings& m_warnings;
    std::vector<LWOCIOProcessor*>& m_processors;
    std::map<std::string, LWOCIOConfig*>& m_configs;
    std::unique_ptr<Program> m_program;
    // From source node to its index in the program being built.
    std::map<const LWShaderNode*, int> m_seen;
};

// Evaluates one program at one point; each node at most once.
class Evaluator {
public:
    // Holds references only, so program and point must outlive the evaluator. It is made afresh
    // for each point, because the colours it remembers belong to that point.
    Evaluator(const Program& program, const ShadePoint& point) : m_program(program), m_point(point) {}

    // The colour of a node, remembered after the first call. This holds because the point and the
    // UV offset stay fixed for an evaluator's life. Nodes from index 256 on are evaluated at every
    // call.
    LWVector4 Color(int index)
    {
        const bool memo = index < kMemo;
        // The index is split into a word and a bit: node 70 is bit 6 of word 1.
        const uint64_t bit = uint64_t(1) << (unsigned(index) & 63u);
        if (memo && (m_done[size_t(index) >> 6] & bit)) {
            const float* v = m_colors[index].v;
            return {v[0], v[1], v[2], v[3]};
        }
        // May call Color again for the node's sources; they have smaller indices, so the recursion
        // ends.
        const LWVector4 c = Evaluate(m_program.nodes[size_t(index)]);
        if (memo) {
            m_done[size_t(index) >> 6] |= bit;
            m_colors[index] = {{c.x, c.y, c.z, c.w}};
        }
        return c;
    }

    // Turns a node into lobes. Legacy layers are gathered with their whole chain, the other
    // surface kinds have a function each, and any other node shines its colour as emission.
    // Nothing here is remembered, so a surface linked twice is evaluated twice.
    Lobes Surface(int index)
    {
        const Node& node = m_program.nodes[size_t(index)];
        if (IsLegacyLayer(node.kind))
            return Stack(index);
        switch (node.kind) {
        case Kind::Material: return MaterialLobes(node);
        // Every ray sees what the camera sees.
        case Kind::RaySwitch: return Closure(node.in[0]);
        case Kind::Hair: return HairLobes(node);
        case Kind::Architectural: return ArchitecturalLobes(node);
        case Kind::Blender: {
            // Both sides are evaluated in full, whatever the weight, and mixed channel by channel
            // with the blend colour.
            const Lobes base = Closure(node.in[0]);
            const Lobes layer = Closure(node.in[1]);
            return Mix(base, layer, Rgb(Value(node.in[2])));
        }
        default: {
            Lobes emission;
            emission.emission = Rgb(Color(index));
            return emission;
        }
        }
    }

    // The stored words of a hair attribute at the hit's strand; false without the attribute.
    bool HairWords(const Node& node, int prop, uint32_t (&words)[4]) const
    {
        const TraceHit& hit = *m_point.hit;
        const std::vector<int>& channels = node.hairChannels[prop];
        // The words exist only on hair strands and on meshes where the attribute was found;
        // anything else makes the caller use its fallback.
        if (hit.strand < 0 || hit.mesh < 0 || size_t(hit.mesh) >= channels.size() || channels[size_t(hit.mesh)] < 0)
            return false;
        const LWVector4 v = m_point.traced->AttributeStored(hit, channels[size_t(hit.mesh)]);
        const float f[4] = {v.x, v.y, v.z, v.w};
        // The four floats are only containers for 32 packed bits each, so the bits are copied and
        // not converted. words is a reference to an array, so sizeof covers all 16 bytes.
        std::memcpy(words, f, sizeof words);
        return true;
    }

    static LWVector4 Unpack(uint32_t word)
    {
        // The lowest byte goes to x and the highest to w, with 255 as 1. The word 0x80ff0000 gives
        // {0, 0, 1, 0.502}.
        return {float(word & 0xff) / 255.0f, float((word >> 8) & 0xff) / 255.0f, float((word >> 16) & 0xff) / 255.0f,
                float(word >> 24) / 255.0f};
    }

    // The four packed colours of a hair attribute (at 0, 1/3, 2/3 and 1 along the strand)
    // interpolated at the hit's parameter; squared back when they were stored as square roots.
    LWVector4 HairColor(const Node& node, int prop, bool squared, const LWVector4& fallback) const
    {
        uint32_t words[4];
        if (!HairWords(node, prop, words))
            return fallback;
        // Three segments lie between four colours. The index stops at 2 so that the strand's end
        // stays in the last segment: parameter 0.5 gives t = 1.5, halfway between words 1 and 2,
        // and parameter 1 gives t = 3, which is word 3 in full.
        const float t = std::clamp(m_point.hit->strandParameter, 0.0f, 1.0f) * 3.0f;
        const int i = std::min(int(t), 2);
        LWVector4 a = Unpack(words[i]), b = Unpack(words[i + 1]);
        // Squared before the interpolation, so that the blend runs between the actual colours and
        // not between their roots.
        if (squared) {
            a = {a.x * a.x, a.y * a.y, a.z * a.z, a.w * a.w};
            b = {b.x * b.x, b.y * b.y, b.z * b.z, b.w * b.w};
        }
        return Lerp(a, b, t - float(i));
    }

    // One output of a KXHairAttribute node at the hit. The material words hold: bytes of the
    // primary reflection, diffuse, secondary reflection and translucency weights; the primary
    // and secondary glosses as 16-bit fractions; the specular brightness, which scales both
    // reflection weights.
    LWVector4 HairValue(const Node& node, int output) const
    {
        const auto scalar = [](float v) { return LWVector4{v, v, v, 1.0f}; };
        switch (output) {
        // The packed alpha holds the transparency, which has an output of its own, so the colour
        // is returned opaque.
        case kHairColor: {
            LWVector4 c = HairColor(node, kPropColor, true, kOne);
            c.w = 1.0f;
            return c;
        }
        // The fallback's alpha is 0, so a strand without the attribute comes out opaque.
        case kHairTransparency: return scalar(HairColor(node, kPropColor, true, {1, 1, 1, 0}).w);
        case kHairPReflColor: {
            LWVector4 c = HairColor(node, kPropSpecular, false, kOne);
            c.w = 1.0f;
            return c;
        }
        case kHairTranslucencyColor: {
            LWVector4 c = HairColor(node, kPropTranslucency, false, kOne);
            c.w = 1.0f;
            return c;
        }
        default: break;
        }
        uint32_t words[4];
        // Without material words the strand is plain diffuse: diffuse weight 1, every other weight
        // and gloss 0.
        if (!HairWords(node, kPropMaterial, words))
            return scalar(output == kHairDiffuseWeight ? 1.0f : 0.0f);
        const LWVector4 bytes = Unpack(words[0]);
        float brightness = 0.0f;
        // The third word is a float as it stands, so its bits are copied. NaN, infinite and
        // negative brightness count as 0, which turns both reflections off.
        std::memcpy(&brightness, &words[2], sizeof brightness);
        if (!std::isfinite(brightness) || brightness < 0.0f)
            brightness = 0.0f;
        switch (output) {
        case kHairDiffuseWeight: return scalar(bytes.y);
        case kHairIReflWeight: return scalar(bytes.z * brightness);
        // The second word holds the secondary gloss in its upper 16 bits and the primary gloss in
        // its lower 16; 65535 is a gloss of 1.
        case kHairIReflGloss: return scalar(float(words[1] >> 16) / 65535.0f);
        case kHairPReflWeight: return scalar(bytes.x * brightness);
        case kHairPReflGloss: return scalar(float(words[1] & 0xffff) / 65535.0f);
        case kHairTranslucencyWeight: return scalar(bytes.w);
        default: return kZero;
        }
    }

    // The Kajiya-Kay exponent of a gloss from 0 (broad) to 1 (tight).
    static float HairExponent(float gloss)
    {
        // Grows with the square of the gloss from 4 to 512; a gloss of 0.5 gives 4 + 508 * 0.25 =
        // 131.
        const float g = Clamp01(gloss);
        return 4.0f + 508.0f * g * g;
    }

    Lobes HairLobes(const Node& node)
    {
        const std::vector<In>& in = node.in;
        Lobes l;
        l.strand = true;
        // Colours and the diffuse weight are held to 0 to 1. The two highlight weights below are
        // only kept from going negative, so they may exceed 1 to brighten a highlight.
        l.diffuse = Clamp01(Rgb(Value(in[kHDiffuseColor]))) * Clamp01(Scalar(in[kHDiffuseWeight]));
        l.strandHighlight[0] = Clamp01(Rgb(Value(in[kHReflColor]))) * std::max(0.0f, Scalar(in[kHReflWeight]));
        l.strandExponent[0] = HairExponent(Scalar(in[kHReflGloss]));
        l.strandHighlight[1] = Clamp01(Rgb(Value(in[kHIReflColor]))) * std::max(0.0f, Scalar(in[kHIReflWeight]));
        l.strandExponent[1] = HairExponent(Scalar(in[kHIReflGloss]));
        // The transparency weight becomes the same opacity in all three channels: 0.25 gives 0.75.
        const float o = 1.0f - Clamp01(Scalar(in[kHTranspWeight]));
        l.opacity = {o, o, o};
        return l;
    }

    float OcclusionOf(const Node& node)
    {
        // Traces its rays anew at every call. Through Color the result is remembered with the
        // node's colour; ShadingNetworks::Occlusion calls it directly.
        float open = ShadingNetworks::Occlusion(m_point, node.samples, node.maxDistance, node.spread, node.sameObject);
        return node.invert ? 1.0f - open : open;
    }

    // The node's channel at the hit, moved by the evaluator's UV offset.
    bool UVRaw(const Node& node, float& u, float& v) const
    {
        const TraceHit& hit = *m_point.hit;
        // Without a mesh or a channel it returns false and leaves u and v untouched, which is why
        // callers set them first.
        if (hit.mesh < 0 || size_t(hit.mesh) >= node.uvChannel.size() || node.uvChannel[size_t(hit.mesh)] < 0)
            return false;
        const LWVector4 uv = m_point.traced->AttributeAt(hit, node.uvChannel[size_t(hit.mesh)]);
        u = uv.x + m_du;
        v = uv.y + m_dv;
        return true;
    }

    bool UV(const Node& node, float& s, float& t) const
    {
        // UVs in the form the texture system expects: scaled for a Texture node, then flipped,
        // since the scene's v points up.
        float u = 0.0f, v = 0.0f;
        if (!UVRaw(node, u, v))
            return false;
        // Only a Texture node has this slot; a NormalMap's inputs mean other things at these
        // positions. The scale is read as a value, so a link into it has no effect.
        if (node.kind == Kind::Texture && node.in.size() > kTexScale) {
            u *= node.in[kTexScale].value.x;
            v *= node.in[kTexScale].value.y;
        }
        s = u;
        // Images have their top row at t = 0; tiles pick their row by the whole part of t.
        if (node.tiles) {
            // The flip stays inside the tile: v = 1.25 is row 1, and t = 1 + (1 - 0.25) = 1.75. A
            // plain 1 - v would land in another row.
            const float row = std::floor(v);
            t = row + (1.0f - (v - row));
        } else {
            // No tile to keep here; v = 0.25 reads t = 0.75, and values outside 0 to 1 wrap.
            t = 1.0f - v;
        }
        return true;
    }

    // What the node's first input holds, whole and as a scalar.
    LWVector4 Input(int index) { return Value(m_program.nodes[size_t(index)].in[0]); }
    float ScalarInput(int index) { return Scalar(m_program.nodes[size_t(index)].in[0]); }

private:
    // Must be a multiple of 64, as m_done keeps one bit per entry in 64-bit words.
    static constexpr int kMemo = 256;

    // A value is read in place; only a link goes to its node.
    LWVector4 Value(const In& in) { return in.node < 0 ? in.value : Linked(in); }

    // Follows a link by its selection. Layer weights, scalar math and hair outputs are worked out
    // on the spot and not remembered; the whole colour and its components go through Color and
    // share one evaluation.
    LWVector4 Linked(const In& in)
    {
        if (in.select == kLayerWeight)
            return LayerWeight(in.node);
        if (in.select == kMathScalar) {
            // Slots 4 and 5 are "inputs1" and "inputs2". The operation comes from slot 0, the same
            // one the vector output uses.
            const std::vector<In>& math = m_program.nodes[size_t(in.node)].in;
            const float s = MathScalar(int(math[0].value.x), Scalar(math[4]), Scalar(math[5]));
            return {s, s, s, 1.0f};
        }
        if (in.select >= kHairOutput)
            return HairValue(m_program.nodes[size_t(in.node)], in.select - kHairOutput);
        const LWVector4 c = Color(in.node);
        if (in.select == kWhole)
            return c;
        // Spread over x, y and z, so that Scalar finds it in x and a colour input sees a grey.
        const float s = Component(c, in.select);
        return {s, s, s, 1.0f};
    }

    // A colour linked into a scalar reads its luminance; a component or a value as it is.
    float Scalar(const In& in)
    {
        // Values and single outputs carry their number in x. A whole colour goes to the luminance
        // below, so a pure red linked into a weight counts as 0.2126.
        if (in.node < 0 || in.select != kWhole)
            return Value(in).x;
        return Luminance(Value(in));
    }

    Lobes Closure(const In& in)
    {
        // Only a link to the whole of a surface node gives lobes. A plain colour, or a layer's
        // weight output, becomes light the surface gives off.
        if (in.node >= 0 && in.select == kWhole && IsSurface(m_program.nodes[size_t(in.node)].kind))
            return Surface(in.node);
        Lobes emission;
        emission.emission = Rgb(Value(in));
        return emission;
    }

    // Works out a node's colour without looking at what is remembered; Color is the way in for
    // everything linked. Inputs are read where a case needs them, so an unused branch costs
    // nothing.
    LWVector4 Evaluate(const Node& node)
    {
        const std::vector<In>& in = node.in;
        switch (node.kind) {
        case Kind::Constant: {
            const LWVector4 c = Value(in[0]);
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::UserData: return UserData(node, false);
        case Kind::UserScalar: return UserData(node, true);
        case Kind::UserInteger: return UserInteger(node);
        case Kind::RaySwitch: return Value(in[0]);
        case Kind::Switch: {
            // The selector's nearest integer less the offset picks "shader0".."shader9".
            const long pick = std::lround(Scalar(in[0])) - long(std::lround(in[1].value.x));
            // A selector of 2.6 rounds to 3; with an offset of 1 that picks 2, which is in[4],
            // "shader2". A pick below 0 or above 9 reads "default_shader". Only the picked input
            // is evaluated.
            return pick >= 0 && pick <= 9 ? Value(in[size_t(2 + pick)]) : Value(in[12]);
        }
        case Kind::Texture: return Texture(node);
        case Kind::Occlusion: {
            // The share of open rays, so 1 gives the bright colour and 0 the dark one.
            const float f = OcclusionOf(node);
            const LWVector4 bright = Value(in[0]), dark = Value(in[1]);
            return {dark.x + (bright.x - dark.x) * f, dark.y + (bright.y - dark.y) * f,
                    dark.z + (bright.z - dark.z) * f, 1.0f};
        }
        case Kind::Blender: {
            // The weight acts per channel and is not limited to 0 to 1 here.
            const LWVector4 a = Value(in[0]), b = Value(in[1]), w = Value(in[2]);
            return {a.x + (b.x - a.x) * w.x, a.y + (b.y - a.y) * w.y, a.z + (b.z - a.z) * w.z, 1.0f};
        }
        // A surface read as a colour: its diffuse colour.
        case Kind::StandardMaterial: // read into Material's slots and shaded as one
        case Kind::Material: {
            const LWVector4 c = Value(in[kDiffuseColor]);
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::Hair: {
            const LWVector4 c = Value(in[kHDiffuseColor]);
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::HairAttribute: return HairValue(node, kHairColor);
        case Kind::Architectural: {
            const LWVector4 c = Value(in[kADiffuse]);
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::ColorRange: return Range(Value(in[0]), Value(in[1]), Value(in[2]), Value(in[3]), Value(in[4]),
                                            On(in[5]), On(in[6]));
        case Kind::ColorSplitter: return Value(in[0]);
        // Each input is read as a number, so a linked colour contributes its luminance.
        case Kind::ColorMaker: return {Scalar(in[0]), Scalar(in[1]), Scalar(in[2]), Scalar(in[3])};
        case Kind::ColorMix: return Lerp(Value(in[0]), Value(in[1]), Scalar(in[2]));
        case Kind::VectorToScalars: {
            const LWVector4 v = Value(in[0]);
            return {v.x, v.y, v.z, 1.0f};
        }
        case Kind::VectorMaker: return {Scalar(in[0]), Scalar(in[1]), Scalar(in[2]), 1.0f};
        case Kind::RangeVector: {
            LWVector4 v = Range(Value(in[0]), Value(in[1]), Value(in[2]), Value(in[3]), Value(in[4]), On(in[5]), false);
            v.w = 1.0f;
            return v;
        }
        case Kind::Math: return Math(int(in[0].value.x), Value(in[1]), Value(in[2]));
        case Kind::VertexLookup: {
            const TraceHit& hit = *m_point.hit;
            if (hit.mesh >= 0 && size_t(hit.mesh) < node.uvChannel.size() && node.uvChannel[size_t(hit.mesh)] >= 0) {
                const LWVector4 a = m_point.traced->AttributeAt(hit, node.uvChannel[size_t(hit.mesh)]);
                return {a.x, a.y, a.z, 1.0f};
            }
            return Value(in[0]);
        }
        case Kind::Noise: return Noise(node);
        case Kind::Checker: {
            float u = 0.0f, v = 0.0f;
            if (!UVRaw(node, u, v))
                return Value(in[0]);
            // Adds the column and the row; an even sum takes the first colour. With a scale of 10,
            // u = 0.25 and v = 0.05 give 2 + 0, and v = 0.15 gives 2 + 1, the other colour. floor
            // keeps the squares even across 0, and a negative odd sum has remainder -1, which
            // still counts as odd.
            const long cell = long(std::floor(u * Scalar(in[2]))) + long(std::floor(v * Scalar(in[3])));
            return Value(cell % 2 == 0 ? in[0] : in[1]);
        }
        case Kind::Fresnel: {
            // The ray's direction points at the surface, so it is turned round before the cosine
            // with the normal is taken; a normal seen from behind counts as 0.
            const float c = std::clamp(Dot(m_point.normal, m_point.hit->direction * -1.0f), 0.0f, 1.0f);
            // Without "use_physical" the value is simply 1 at grazing angles and 0 head-on.
            float f = On(in[0]) ? FresnelDielectric(c, Scalar(in[1])) : 1.0f - c;
            if (On(in[2]))
                f = 1.0f - f;
            f = Clamp01(f);
            if (node.ramp.empty())
                return {f, f, f, 1.0f};
            // Takes the nearest sample without interpolation; f lies in 0 to 1, so the index lies
            // in 0 to 255. For f = 0.5 it is 127.5, rounded to 128.
            return node.ramp[size_t(std::lround(f * float(kRampSamples - 1)))];
        }
        case Kind::Ramp: {
            // A curve without knots is black, as the core's curves are.
            if (node.ramp.empty())
                return {0.0f, 0.0f, 0.0f, 1.0f};
            // Interpolates between two samples: 0.5 becomes 127.5, halfway between samples 127 and
            // 128. The index stops at 254, so an input of 1 reads samples 254 and 255 with a
            // fraction of 1 and stays inside the array.
            const float x = Clamp01(Scalar(in[0])) * float(kRampSamples - 1);
            const size_t i = std::min(size_t(x), size_t(kRampSamples - 2));
            return Lerp(node.ramp[i], node.ramp[i + 1], x - float(i));
        }
        case Kind::ColorLayer: {
            // A bottom layer blends over transparent black, and its "baseColor" is not evaluated.
            const bool bottom = (int(in[4].value.x) & kBottomLayer) != 0;
            const LWVector4 base = bottom ? LWVector4{0, 0, 0, 0} : Value(in[0]);
            const LWVector4 blend = Value(in[1]);
            const int mode = int(in[2].value.x);
            // The mode applies to the colour channels only, and alpha comes from the blend colour.
            // The strength then moves from the base to this result, alpha included.
            const LWVector4 r{Blend1(base.x, blend.x, mode), Blend1(base.y, blend.y, mode),
                              Blend1(base.z, blend.z, mode), blend.w};
            return Lerp(base, r, Clamp01(Scalar(in[3])));
        }
        case Kind::LegacyDiffuse:
        case Kind::LegacyReflection:
        case Kind::LegacyTransmission:
        case Kind::LegacyEmission:
        case Kind::LegacyTransparency: {
            // A layer read as a colour: what its stack sends back head-on.
            const Lobes l = Stack(int(&node - m_program.nodes.data()));
            // Weights for a cosine of 1. They are added up with the stack's emission into a single
            // colour.
            const LobeWeights w = WeightsAt(l, 1.0f);
            const LWVector3 c = w.diffuse + w.spec + w.coat + w.trans + l.emission;
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::NormalMap:
        case Kind::BumpMap:
        case Kind::BumpBlender: {
            // Recovers the node's index from its address, which works only because Evaluate is
            // handed elements of m_program.nodes and not copies of them.
            const LWVector3 n = NormalOf(int(&node - m_program.nodes.data()));
            return {n.x, n.y, n.z, 1.0f};
        }
        case Kind::Displacement: return Value(in[0]);
        }
        return {0, 0, 0, 1};
    }

    // Maps each channel linearly from the old range into the new one. Alpha passes through unless
    // asked for.
    static LWVector4 Range(const LWVector4& v, const LWVector4& oldMin, const LWVector4& oldMax,
                           const LWVector4& newMin, const LWVector4& newMax, bool clamp, bool alpha)
    {
        // x = 5 from 0..10 into 1..3 gives t = 0.5 and y = 2. An old range of no width gives t =
        // 0, hence the new minimum, instead of a division by zero.
        auto one = [clamp](float x, float a, float b, float c, float d) {
            const float span = b - a;
            const float t = std::fabs(span) > 1e-12f ? (x - a) / span : 0.0f;
            const float y = c + t * (d - c);
            // The new range may run downwards, and std::clamp needs its bounds in order, so they
            // are sorted first.
            return clamp ? std::clamp(y, std::min(c, d), std::max(c, d)) : y;
        };
        return {one(v.x, oldMin.x, oldMax.x, newMin.x, newMax.x), one(v.y, oldMin.y, oldMax.y, newMin.y, newMax.y),
                one(v.z, oldMin.z, oldMax.z, newMin.z, newMax.z),
                alpha ? one(v.w, oldMin.w, oldMax.w, newMin.w, newMax.w) : v.w};
    }

    // Floored, so negative indices wrap into 0 .. y-1; 0 for a zero divisor.
    static float Modulo(float x, float y) { return y != 0.0f ? x - y * std::floor(x / y) : 0.0f; }
    static float MathScalar(int op, float a, float b)
    {
        // Goes through the vector version, so that both outputs of the node share one set of
        // operations.
        return Math(op, LWVector4{a, a, a, 1.0f}, LWVector4{b, b, b, 1.0f}).x;
    }

    static LWVector4 Math(int op, const LWVector4& a, const LWVector4& b)
    {
        // Applies the operation to all four components, so adding two opaque colours gives alpha
        // 2. The absolute, clamping and one-minus cases keep the first input's alpha instead.
        auto each = [&](auto f) { return LWVector4{f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w)}; };
        switch (op) {
        case kAdd: return each([](float x, float y) { return x + y; });
        case kSubtract: return each([](float x, float y) { return x - y; });
        case kMultiply: return each([](float x, float y) { return x * y; });
        // Dividing by zero gives 0, so no infinity or NaN gets into the shading.
        case kDivide: return each([](float x, float y) { return y != 0.0f ? x / y : 0.0f; });
        case kMinimum: return each([](float x, float y) { return std::min(x, y); });
        case kMaximum: return each([](float x, float y) { return std::max(x, y); });
        // Zero and negative bases give 0, since a negative base with a fractional exponent would
        // be NaN. That includes 0 to the power 0.
        case kPower: return each([](float x, float y) { return x > 0.0f ? std::pow(x, y) : 0.0f; });
        case kAbsolute: return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), a.w};
        case kFirst: return a;
        // With the floored form, -1 modulo 4 is 3, where std::fmod would give -1.
        case kModulo: return each([](float x, float y) { return Modulo(x, y); });
        case kClamp01: return {Clamp01(a.x), Clamp01(a.y), Clamp01(a.z), a.w};
        case kOneMinus: return {1.0f - a.x, 1.0f - a.y, 1.0f - a.z, a.w};
        default: return a;
        }
    }

    // A KXLegacy value with its mix texture by the mix mode and amount.
    LWVector4 Mixed(const std::vector<In>& in, int value, int texture, int mode, int amount)
    {
        // The four numbers are slot positions in the layer's table. The mode is read as a value,
        // the other three may be linked.
        const LWVector4 base = Value(in[size_t(value)]);
        const float x = Clamp01(Scalar(in[size_t(amount)]));
        // With no amount the mix texture is not evaluated. Written as a negated comparison, it
        // would also catch a NaN.
        if (!(x > 0.0f))
            return base;
        const LWVector4 tex = Value(in[size_t(texture)]);
        switch (int(in[size_t(mode)].value.x)) {
        case kMixAdd: return base + tex * x;
        case kMixSubtract: return base + tex * -x;
        // Moves from the base towards the product: base 0.8, texture 0.5 and amount 0.5 give
        // halfway from 0.8 to 0.4, which is 0.6.
        case kMixMultiply: return Lerp(base, {base.x * tex.x, base.y * tex.y, base.z * tex.z, base.w * tex.w}, x);
        default: return Lerp(base, tex, x);
        }
    }

    LWVector4 UserInteger(const Node& node)
    {
        // The first usable channel with the attribute's name that can give an integer wins;
        // otherwise the node's default stands. The number is carried as a float, so integers
        // beyond 2^24 are rounded.
        const LWUserData* data = m_point.hit->userData;
        if (data && !node.attribute.empty())
            for (uint32_t i = 0; i < data->GetNumChannels(); ++i) {
                int32_t value = 0;
                if (data->IsChannelUsable(i) && node.attribute == data->GetChannelName(i) && data->GetInteger(i, value))
                    return {float(value), float(value), float(value), 1.0f};
            }
        const float fallback = Value(node.in[0]).x;
        return {fallback, fallback, fallback, 1.0f};
    }

    LWVector4 UserData(const Node& node, bool scalar)
    {
        const LWUserData* data = m_point.hit->userData;
        if (data && !node.attribute.empty()) {
            // Searches the hit's channels by name at every evaluation, and the first that yields a
            // value wins. A scalar node spreads x over the colour. Without user data, name or
            // match, the node's default is read.
            for (uint32_t i = 0; i < data->GetNumChannels(); ++i) {
                LWVector4 value;
                if (data->IsChannelUsable(i) && node.attribute == data->GetChannelName(i) && data->GetFloats(i, value))
                    return scalar ? LWVector4{value.x, value.x, value.x, 1.0f}
                                  : LWVector4{value.x, value.y, value.z, 1.0f};
            }
        }
        const LWVector4 fallback = Value(node.in[0]);
        return {fallback.x, fallback.y, fallback.z, 1.0f};
    }

    // The texel at the node's UVs, in the rendering space; false without texture or UVs.
    bool Texel(const Node& node, float rgba[4])
    {
        // Starts from opaque black, so the array is defined even when nothing is read.
        float s = 0.0f, t = 0.0f;
        rgba[0] = rgba[1] = rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        OIIO::TextureOpt options = Options();
        // The order matters: without a handle or UVs the texture system is not called.
        if (!node.handle || !UV(node, s, t) ||
            !Textures()->texture(node.handle, ThreadInfo(), options, s, t, 0, 0, 0, 0, 4, rgba))
            return false;
        // Done before the colour conversion, so the luminance that stands in for alpha is that of
        // the texel as the file holds it.
        if (node.opaque)
            rgba[3] = node.lumaAlpha ? 0.2126f * rgba[0] + 0.7152f * rgba[1] + 0.0722f * rgba[2] : 1.0f;
        // Converts this single pixel in place.
        if (node.colorSpace)
            LW_OCIO_ApplyConversion(node.colorSpace, rgba, 1, 1, 4);
        return true;
    }

    LWVector4 Texture(const Node& node)
    {
        float rgba[4];
        // The invalid colour is returned as it is, without multiplier or offset.
        if (!Texel(node, rgba))
            return Value(node.in[kTexInvalid]);
        const LWVector4 m = Value(node.in[kTexMultiplier]);
        const LWVector4 o = Value(node.in[kTexColorOffset]);
        const float alpha = Scalar(node.in[kTexAlphaMultiplier]);
        // Multiplied first, then offset, and not clamped: a red of 0.5 with multiplier 2 and
        // offset 0.1 gives 1.1. Alpha is scaled by the multiplier's own alpha and by the separate
        // alpha multiplier.
        return {rgba[0] * m.x + o.x, rgba[1] * m.y + o.y, rgba[2] * m.z + o.z,
                rgba[3] * m.w * alpha + Scalar(node.in[kTexAlphaOffset])};
    }

    LWVector4 Noise(const Node& node)
    {
        const std::vector<In>& in = node.in;
        const TraceHit& hit = *m_point.hit;
        // Coordinates: 0 the texture space, 1 and 2 the object, 3 the world.
        const int source = int(in[kNCoordSource].value.x);
        // Stays at the origin when the hit has no UVs, so the noise then has the same value
        // everywhere on that mesh.
        LWVector3 p{0, 0, 0};
        float legacy = Scalar(in[kNLegacyUV]);
        if (source == 1 || source == 2) {
            p = hit.objectPosition;
            legacy = Scalar(in[kNLegacyObject]);
        } else if (source == 3) {
            p = hit.world;
            legacy = Scalar(in[kNLegacyWorld]);
        } else {
            float u = 0.0f, v = 0.0f;
            if (UVRaw(node, u, v))
                p = {u, v, 0.0f};
        }
        // A larger scale gives larger features; one that is not positive counts as 1.
        auto positive = [](float s) { return s > 0.0f && std::isfinite(s) ? s : 1.0f; };
        // One scale for all axes; the per-axis scale multiplies it below.
        const float global = positive(Scalar(in[kNScaleGlobal]));
        const LWVector4 scale = Value(in[kNScale]);
        const LWVector4 offset = Value(in[kNOffset]);
        // With the texture space factor of 12.8 and all scales 1, u = 0.5 reads the noise at 6.4;
        // a global scale of 2 halves that to 3.2. The offset is added last, so it is in noise
        // units and is not scaled.
        const LWVector3 q{p.x * legacy / (global * positive(scale.x)) + offset.x,
                          p.y * legacy / (global * positive(scale.y)) + offset.y,
                          p.z * legacy / (global * positive(scale.z)) + offset.z};
        float n = FractalNoise(q, Scalar(in[kNOctaves]), Scalar(in[kNLacunarity]), Scalar(in[kNGain]),
                               int32_t(in[kNSeed].value.x), On(in[kNAbsolute]));
        // Contrast stretches around 0.5 and brightness shifts: 0.75 with contrast 1 becomes 0.25 *
        // 2 + 0.5 = 1.
        n = (n - 0.5f) * (1.0f + Scalar(in[kNContrast])) + 0.5f + Scalar(in[kNBrightness]);
        const float low = Scalar(in[kNLowClip]), high = Scalar(in[kNHighClip]);
        // The clips become the new 0 and 1; with 0.25 and 0.75, a noise of 0.5 stays 0.5 and 0.25
        // falls to 0. If the high clip is not above the low one, the stretch is skipped, which
        // also avoids dividing by zero.
        n = high > low ? (n - low) / (high - low) : n;
        return Lerp(Value(in[kNColor1]), Value(in[kNColor2]), Clamp01(n));
    }

    // The shading normal a bump, normal map or blender gives, facing the viewer.
    LWVector3 NormalOf(int index)
    {
        // Every way out gives either the point's own normal or one that has passed through Facing,
        // so callers need not normalise it.
        const Node& node = m_program.nodes[size_t(index)];
        const LWVector3 n = m_point.normal;
        switch (node.kind) {
        case Kind::NormalMap: {
            float rgba[4];
            if (!Texel(node, rgba))
                return n;
            return Tangent(node, {rgba[0], rgba[1], rgba[2], 1}, Scalar(node.in[0]), On(node.in[1]));
        }
        case Kind::BumpMap: {
            // Input type 1 says that the input already is an encoded tangent-space normal;
            // anything else is taken as a height.
            if (int(node.in[1].value.x) == 1)
                return Tangent(node, Value(node.in[0]), Scalar(node.in[2]), On(node.in[3]));
            // Without a tangent frame there is no direction to tilt in, so the surface normal
            // stays.
            LWVector3 dpdu, dpdv;
            if (!Frame(node, dpdu, dpdv))
                return n;
            // The height here and one small step along u and along v. The steps use evaluators of
            // their own, because the colours remembered in this one belong to the unshifted UVs;
            // the input's network is thus evaluated three times.
            const float h = Scalar(node.in[0]);
            const float hu = Offset(kBumpStep, 0.0f).Scalar(node.in[0]);
            const float hv = Offset(0.0f, kBumpStep).Scalar(node.in[0]);
            // At scale 1 this is 1024 / 100 = 10.24. A slope of 100 per UV unit changes the height
            // by 100 / 1024 over one step, and the product is 1: as much along the tangent as
            // along the normal, which is 45 degrees.
            const float k = Scalar(node.in[2]) / kBumpSlope / kBumpStep;
            // Subtracted, because a surface that rises along u leans its normal back against u.
            const LWVector3 bent = n - (dpdu * ((hu - h) * k) + dpdv * ((hv - h) * k));
            return Facing(bent);
        }
        case Kind::BumpBlender: {
            const LWVector3 base = LinkedNormal(node.in[0]);
            const LWVector3 bump = LinkedNormal(node.in[1]);
            const float w = Scalar(node.in[2]);
            // Additive puts the bump's deviation from the surface normal on top of the base.
            // Otherwise the result moves from the base towards the bump, and a weight of 1 gives
            // the bump alone.
            if (On(node.in[3]))
                return Facing(base + (bump - n) * w);
            return Facing(base + (bump - base) * w);
        }
        default: return n;
        }
    }

    LWVector3 LinkedNormal(const In& in)
    {
        // No link, or a link to something that is not a normal node, contributes the unbent
        // normal.
        if (in.node < 0 || !IsNormal(m_program.nodes[size_t(in.node)].kind))
            return m_point.normal;
        return NormalOf(in.node);
    }

    Evaluator Offset(float du, float dv) const
    {
        // Added to this evaluator's own offset, so that a bump inside another bump's step is
        // sampled around the shifted place. The new evaluator starts with nothing remembered.
        Evaluator e(m_program, m_point);
        e.m_du = m_du + du;
        e.m_dv = m_dv + dv;
        return e;
    }

    bool Frame(const Node& node, LWVector3& dpdu, LWVector3& dpdv) const
    {
        const TraceHit& hit = *m_point.hit;
        // The tangents belong to the UV set the node itself uses, so two bumps on different UV
        // sets tilt along different directions.
        const int channel = hit.mesh >= 0 && size_t(hit.mesh) < node.uvChannel.size() ? node.uvChannel[size_t(hit.mesh)] : -1;
        return channel >= 0 && m_point.traced->TangentFrame(hit, channel, dpdu, dpdv);
    }

    // A tangent-space normal encoded in a colour (0.5 is 0) in the node's surface frame.
    LWVector3 Tangent(const Node& node, const LWVector4& encoded, float scale, bool flipY) const
    {
        LWVector3 dpdu, dpdv;
        if (!Frame(node, dpdu, dpdv))
            return m_point.normal;
        // Decodes 0 to 1 into -1 to 1; the flat colour {0.5, 0.5, 1} becomes {0, 0, 1} and gives
        // the surface normal back.
        float x = 2.0f * encoded.x - 1.0f, y = 2.0f * encoded.y - 1.0f;
        const float z = 2.0f * encoded.z - 1.0f;
        if (flipY)
            y = -y;
        x *= scale;
        y *= scale;
        // Only x and y were scaled, so a larger scale tilts more. A negative z is raised to 0, so
        // that the encoded normal does not point into the surface.
        return Facing(dpdu * x + dpdv * y + m_point.normal * std::max(z, 0.0f));
    }

    // A unit normal on the viewer's side; the surface's own for one that degenerates.
    LWVector3 Facing(const LWVector3& v) const
    {
        const float len = std::sqrt(Dot(v, v));
        // The negated comparison also catches a NaN length.
        if (!(len > 1e-12f) || !std::isfinite(len))
            return m_point.normal;
        LWVector3 n = v * (1.0f / len);
        const float side = Dot(n, m_point.normal);
        // A normal that tips behind the surface is lifted until it stands just above the tangent
        // plane. With side = -0.2 the normal is added 0.201 times, and the cosine becomes 0.001
        // before the vector is normalised again.
        if (side < 1e-3f)
            n = Normalized(n + m_point.normal * (1e-3f - side));
        return n;
    }

    void Bump(const In& in, Lobes& l)
    {
        // The first normal node that arrives wins, and later calls change nothing. Stack relies on
        // this to use the bump of the outermost layer that has one.
        if (in.node < 0 || l.bumped || !IsNormal(m_program.nodes[size_t(in.node)].kind))
            return;
        l.bumped = true;
        l.normal = NormalOf(in.node);
    }

    // The KXLegacy chain that ends at the node, outermost layer first.
    std::vector<int> Chain(int index) const
    {
        // Walks from the node up through "parent_layer_color" until a parent is no layer, is not
        // linked, or is linked through a single output. At most 64 layers are taken.
        std::vector<int> chain;
        for (int at = index; at >= 0 && chain.size() < 64;) {
            const Node& node = m_program.nodes[size_t(at)];
            if (!IsLegacyLayer(node.kind))
                break;
            chain.push_back(at);
            const In& parent = node.in[kParentColor];
            at = parent.select == kWhole ? parent.node : -1;
        }
        // The walk began at the innermost layer, while Stack needs the outermost first.
        std::reverse(chain.begin(), chain.end());
        return chain;
    }

    // The layered surface of a KXLegacy chain: see network.h.
    Lobes Stack(int index)
    {
        Lobes l;
        l.layered = true;
        // Diffuse and transmission are cleared, so that a chain without such a layer has none of
        // that lobe.
        l.diffuse = {0, 0, 0};
        l.transWeight = 0.0f;
        bool diffuse = false, transmission = false;
        // From the outside in: opacities multiply, emissions add up, reflections are kept as
        // separate layers, and of diffuse and transmission the outermost one counts.
        for (int at : Chain(index)) {
            const Node& node = m_program.nodes[size_t(at)];
            const std::vector<In>& in = node.in;
            Bump(in[kLayerBump], l);
            switch (node.kind) {
            case Kind::LegacyTransparency: l.opacity = Mul(l.opacity, Opacity(in)); break;
            case Kind::LegacyReflection:
                // A layer's overall indirect strength weighs its own reflections of the scene
                // (Reflection); the diffuse below it takes all the light that reaches it.
                if (l.layerCount < Lobes::kMaxLayers)
                    l.layers[l.layerCount++] = Reflection(in);
                // Reflection layers beyond the fixed capacity are left out.
                break;
            case Kind::LegacyTransmission:
                if (!transmission) {
                    transmission = true;
                    l.transWeight = 1.0f;
                    l.transColor = Clamp01(Rgb(Mixed(in, kLTColor, kLTMix, kLTMixMode, kLTMixAmount)));
                    l.transRoughness = Clamp01(Scalar(in[kLTRoughness]));
                    l.transIor = Scalar(in[kLTIor]);
                }
                break;
            case Kind::LegacyDiffuse:
                if (!diffuse) {
                    diffuse = true;
                    l.diffuse = Clamp01(Rgb(Mixed(in, kLDColor, kLDMix, kLDMixMode, kLDMixAmount)) *
                                        Clamp01(Scalar(in[kLDWeight])));
                }
                break;
            case Kind::LegacyEmission:
                // Layers above do not weaken the emission, and a negative weight counts as 0.
                l.emission = l.emission + Rgb(Mixed(in, kLEColor, kLEMix, kLEMixMode, kLEMixAmount)) *
                                              std::max(0.0f, Scalar(in[kLEWeight]));
                break;
            default: break;
            }
        }
        // After the loop, when all reflection layers are in place.
        SetLayerRoughness(l);
        return l;
    }

    ReflectionLayer Reflection(const std::vector<In>& in)
    {
        ReflectionLayer r;
        LWVector3 color = Rgb(Mixed(in, kLRColor, kLRMix, kLRMixMode, kLRMixAmount));
        // A coloured reflection is tinted by the layer's own diffuse colour, which has its own mix
        // texture.
        if (On(in[kLRColored]))
            color = Mul(color, Rgb(Mixed(in, kLRDiffuseColor, kLRDiffuseMix, kLRDiffuseMixMode, kLRDiffuseMixAmount)));
        r.color = Clamp01(color);
        // One strength for the highlights and the reflections of the scene: the larger.
        const float strength = std::max(Scalar(in[kLRDirect]) * Scalar(in[kLROverallDirect]),
                                        Scalar(in[kLRIndirect]) * Scalar(in[kLROverallIndirect]));
        // The mask is not read at all for a layer flagged by "is_special_trans_layer"; it then
        // reflects at full strength.
        LWVector3 mask{1, 1, 1};
        if (!On(in[kLRSpecial]))
            mask = Rgb(Mixed(in, kLRMaskColor, kLRMaskMix, kLRMaskMixMode, kLRMaskMixAmount)) *
                   Scalar(in[kLRMaskWeight]);
        // Strength and mask are limited one after the other: mask 0.5 and strength 0.8 give an
        // amount of 0.4, and a strength of 3 counts as 1.
        r.amount = Clamp01(mask * Clamp01(strength));
        r.roughness = Clamp01(Scalar(in[kLRRoughness]));
        r.model = int(std::lround(Scalar(in[kLRBrdf])));
        r.aniso = std::clamp(Scalar(in[kLRAniso]), -1.0f, 1.0f);
        // In turns.
        r.rotation = Scalar(in[kLRAnisoRotation]) * float(2.0 * M_PI);
        r.fresnelStrength = Clamp01(Scalar(in[kLRFresnelStrength]));
        r.ior = Scalar(in[kLRIor]);
        r.k = std::max(0.0f, Scalar(in[kLRK]));
        r.fresnelInverted = On(in[kLRFresnelInverted]);
        // A blend mode other than 0 or attenuation 2 makes the layer additive, and this is tested
        // first, so it wins over opaque. If neither test holds, cover keeps its initial value.
        const int attenuation = int(in[kLRAttenuation].value.x);
        if (int(in[kLRBlendMode].value.x) != 0 || attenuation == 2)
            r.cover = ReflectionLayer::Add;
        else if (attenuation == 3 || On(in[kLRFresnelOpaque]))
            r.cover = ReflectionLayer::Opaque;
        return r;
    }

    // The alpha layer's opacity: the texture's alpha, or how far its colour lies from the
    // keyed colour (within the delta it is cut out; soft ramps over the delta).
    LWVector3 Opacity(const std::vector<In>& in)
    {
        // A fully keyed colour gives 0, cut out, before the inversion.
        const LWVector4 tex = Value(in[kLATexture]);
        float a = 1.0f;
        if (On(in[kLAFromAlpha])) {
            a = tex.w;
        } else {
            const LWVector4 key = Value(in[kLAColor]), delta = Value(in[kLADelta]);
            // The distance is the largest difference in any one channel.
            const float d = std::max({std::fabs(tex.x - key.x), std::fabs(tex.y - key.y), std::fabs(tex.z - key.z)});
            // The same range serves all channels, the largest of the delta. The floor of 1e-6
            // keeps the soft ramp from dividing by zero.
            const float range = std::max({delta.x, delta.y, delta.z, 1e-6f});
            // At a distance of 0.25 with a delta of 0.5, the soft ramp gives an opacity of 0.5 and
            // the hard one gives 0.
            a = On(in[kLASoft]) ? d / range : (d > range ? 1.0f : 0.0f);
        }
        if (On(in[kLAInvert]))
            a = 1.0f - a;
        a = Clamp01(a);
        return {a, a, a};
    }

    // What a KXLegacy layer passes on: the share of the light that its stack has not used yet,
    // head-on.
    LWVector4 LayerWeight(int index)
    {
        // Covers the node's whole chain, its own layer included, and is built anew at every read.
        // Emission is left out of the sum because it uses up no light.
        const Lobes l = Stack(index);
        const LobeWeights w = WeightsAt(l, 1.0f);
        const LWVector3 used = w.diffuse + w.spec + w.coat + w.trans;
        return {Clamp01(1.0f - used.x), Clamp01(1.0f - used.y), Clamp01(1.0f - used.z), 1.0f};
    }

    Lobes MaterialLobes(const Node& node)
    {
        Lobes l;
        // Takes every field, as for a material seen through a blender or any link.
        MaterialFields(node, l, [](uint64_t) { return true; });
        return l;
    }

public:
    // The fields of a Material's lobes that its values alone give (linked: the slots that take
    // a link, a bit each), and, at a point, the others on top of them.
    void MaterialConstantFields(int index, uint64_t linked, Lobes& l)
    {
        // Makes the fields none of whose slots are linked. Together with MaterialLinkedFields,
        // given the same mask, each field guarded by a slot test is made in exactly one of the two
        // passes.
        MaterialFields(m_program.nodes[size_t(index)], l, [linked](uint64_t slots) { return !(slots & linked); });
    }
    void MaterialLinkedFields(int index, uint64_t linked, Lobes& l)
    {
        // Makes each field that has at least one linked slot, also reading that field's unlinked
        // slots. The lobes must already hold the result of MaterialConstantFields.
        MaterialFields(m_program.nodes[size_t(index)], l, [linked](uint64_t slots) { return (slots & linked) != 0; });
    }

private:
    // Each field by the slots it reads: take(slots) says whether it is made here.
    template <typename Take>
    void MaterialFields(const Node& node, Lobes& l, Take take)
    {
        const std::vector<In>& in = node.in;
        // The set of slots as a mask: the diffuse colour and its weight are slots 0 and 1, so
        // together they give 3. A field must list every slot it reads, otherwise a link into the
        // one left out would be evaluated ahead at an empty point.
        const auto bits = [](std::initializer_list<int> slots) {
            uint64_t b = 0;
            for (int s : slots)
                b |= uint64_t(1) << s;
            return b;
        };
        // The overall tint colours every lobe but the light the surface gives off; read once,
        // when a field it colours is made.
        const uint64_t tinted = bits({kOverallColor});
        LWVector3 tintColor;
        bool tintRead = false;
        const auto tint = [&] {
            if (!tintRead)
                tintColor = Rgb(Value(in[kOverallColor])), tintRead = true;
            return tintColor;
        };
        // Including the tint's slot means that a linked overall colour moves every tinted field to
        // the per-point pass, even if the field's own slots are plain values.
        if (take(bits({kDiffuseColor, kDiffuseWeight}) | tinted))
            l.diffuse = Mul(Rgb(Value(in[kDiffuseColor])) * Scalar(in[kDiffuseWeight]), tint());
        if (take(bits({kDiffuseRoughness})))
            l.diffuseRoughness = std::clamp(Scalar(in[kDiffuseRoughness]), 0.0f, 1.0f);
        if (take(bits({kReflWeight})))
            l.specWeight = Scalar(in[kReflWeight]);
        if (take(bits({kReflColor}) | tinted))
            l.specColor = Mul(Rgb(Value(in[kReflColor])), tint());
        // Roughness is clamped where it is read, while weights and colours are passed on as they
        // come.
        if (take(bits({kReflRoughness})))
            l.specRoughness = std::clamp(Scalar(in[kReflRoughness]), 0.0f, 1.0f);
        if (take(bits({kReflIor})))
            l.specIor = Scalar(in[kReflIor]);
        if (take(bits({kReflMetalness})))
            l.metalness = Scalar(in[kReflMetalness]);
        if (take(bits({kCoatWeight})))
            l.coatWeight = Scalar(in[kCoatWeight]);
        if (take(bits({kCoatColor}) | tinted))
            l.coatColor = Mul(Rgb(Value(in[kCoatColor])), tint());
        if (take(bits({kCoatRoughness})))
            l.coatRoughness = std::clamp(Scalar(in[kCoatRoughness]), 0.0f, 1.0f);
        if (take(bits({kCoatIor})))
            l.coatIor = Scalar(in[kCoatIor]);
        // The model number travels as a float and may come from a link, so it is rounded and not
        // truncated.
        if (take(bits({kReflBrdf})))
            l.specModel = int(std::lround(Scalar(in[kReflBrdf])));
        if (take(bits({kCoatBrdf})))
            l.coatModel = int(std::lround(Scalar(in[kCoatBrdf])));
        if (take(bits({kReflAniso})))
            l.specAniso = std::clamp(Scalar(in[kReflAniso]), -1.0f, 1.0f);
        // In degrees.
        if (take(bits({kReflAnisoRotation})))
            l.specRotation = Scalar(in[kReflAnisoRotation]) * float(M_PI / 180.0);
        if (take(bits({kReflFresnelMode})))
            l.specFresnelMode = int(std::lround(Scalar(in[kReflFresnelMode])));
        if (take(bits({kReflReflectivity})))
            l.specReflectivity = Rgb(Value(in[kReflReflectivity]));
        if (take(bits({kReflEdgeTint})))
            l.specEdgeTint = Rgb(Value(in[kReflEdgeTint]));
        if (take(bits({kCoatFresnelMode})))
            l.coatFresnelMode = int(std::lround(Scalar(in[kCoatFresnelMode])));
        if (take(bits({kCoatReflectivity})))
            l.coatReflectivity = Rgb(Value(in[kCoatReflectivity]));
        // A negative sheen weight counts as none.
        if (take(bits({kSheenColor, kSheenWeight}) | tinted))
            l.sheen = Mul(Rgb(Value(in[kSheenColor])) * std::max(0.0f, Scalar(in[kSheenWeight])), tint());
        if (take(bits({kSheenRoughness})))
            l.sheenRoughness = std::clamp(Scalar(in[kSheenRoughness]), 0.0f, 1.0f);
        if (take(bits({kRefrWeight})))
            l.transWeight = Scalar(in[kRefrWeight]);
        if (take(bits({kRefrColor}) | tinted))
            l.transColor = Mul(Rgb(Value(in[kRefrColor])), tint());
        if (take(bits({kRefrRoughness})))
            l.transRoughness = std::clamp(Scalar(in[kRefrRoughness]), 0.0f, 1.0f);
        // After the reflection's IOR, which it may take.
        if (take(bits({kRefrUseBaseIor, kRefrIor, kReflIor})))
            l.transIor = Scalar(in[kRefrUseBaseIor]) != 0.0f ? l.specIor : Scalar(in[kRefrIor]);
        // Outside the slot tests, so both passes set it.
        l.refracts = true;
        if (take(bits({kRefrAbbe})))
            l.transAbbe = std::max(0.0f, Scalar(in[kRefrAbbe]));
        if (take(bits({kEmissionColor, kEmissionWeight})))
            l.emission = Rgb(Value(in[kEmissionColor])) * Scalar(in[kEmissionWeight]);
        // The cutout is a single number on top of the opacity colour, so it scales all three
        // channels alike.
        if (take(bits({kOpacityColor, kCutoutOpacity})))
            l.opacity = Rgb(Value(in[kOpacityColor])) * std::clamp(Scalar(in[kCutoutOpacity]), 0.0f, 1.0f);
        // A bump or a coat's bump acts only through a link.
        if (take(bits({kMaterialBump})))
            Bump(in[kMaterialBump], l);
        const In& coatBump = in[kCoatBump];
        // The coat has its own normal and flag, apart from the base bump, so either of them can be
        // bent alone.
        if (take(bits({kCoatBump})) && coatBump.node >= 0 && IsNormal(m_program.nodes[size_t(coatBump.node)].kind)) {
            l.coatBumped = true;
            l.coatNormal = NormalOf(coatBump.node);
        }
    }

    Lobes ArchitecturalLobes(const Node& node)
    {
        const std::vector<In>& in = node.in;
        Lobes l;
        l.diffuse = Rgb(Value(in[kADiffuse])) * Scalar(in[kADiffuseWeight]);
        // The reflection's strength is its reflectivity times its specular strength ("refl_gloss",
        // 0 unless set), so that a node made with its defaults stays diffuse as it always was.
        l.specWeight = Scalar(in[kAReflectivity]) * Scalar(in[kAReflGloss]);
        l.specColor = Rgb(Value(in[kAReflection]));
        l.specRoughness = std::clamp(Scalar(in[kARoughness]), 0.0f, 1.0f);
        // The one IOR this node has, "refr_ior", serves both the reflection and the transmission
        // below.
        l.specIor = Scalar(in[kARefrIor]);
        l.transWeight = Scalar(in[kATransparency]);
        l.transColor = Rgb(Value(in[kARefrColor]));
        // The node speaks of gloss and the lobes of roughness: gloss 1 is roughness 0.
        l.transRoughness = std::clamp(1.0f - Scalar(in[kARefrGloss]), 0.0f, 1.0f);
        l.transIor = l.specIor;
        l.emission = Rgb(Value(in[kAAdditional])) * Scalar(in[kAIncandescent]);
        l.opacity = Rgb(Value(in[kAOpacity])) * std::clamp(Scalar(in[kACutout]), 0.0f, 1.0f);
        Bump(in[kABump], l);
        return l;
    }

    const Program& m_program;
    const ShadePoint& m_point;
    // Added to every UV read. They are 0 except in the evaluators that Offset makes for a height
    // bump's steps.
    float m_du = 0.0f, m_dv = 0.0f;
    // Which nodes' colours are known, a bit each; the colours themselves are raw storage, as a
    // cleared table would cost more than most samples' whole evaluation.
    uint64_t m_done[kMemo / 64] = {};
    struct Raw {
        float v[4];
    };
    Raw m_colors[kMemo];
};

} // namespace

// Answers for a class name alone, without looking at the node. A null name gives false.
bool IsNetworkClass(const char* className)
{
    Kind kind;
    // A node made from OSL shades as a network node: it gives its outputs' defaults.
    return className && (KindOf(className, kind) || FindOSLShader(className, true) != nullptr);
}

ShadingNetworks::ShadingNetworks(const TracedScene& traced, RenderWarnings& warnings)
{
    // Both lists live here while all materials compile, so that programs share the opened
    // configurations. The processors move into the member at the end.
    std::vector<LWOCIOProcessor*> processors;
    std::map<std::string, LWOCIOConfig*> configs;
    Compiler compiler(traced, warnings, processors, configs);
    for (const LWMaterial* material : traced.Materials()) {
        LWShaderNode* surface = material->GetSurfaceShader();
        // A material without a surface, or with one of an unknown class, gets no program, and Find
        // returns null for it.
        if (!surface || !IsNetworkClass(surface->GetClassName()))
            continue;
        // A material listed twice keeps its first program. The second is dropped and not entered
        // into m_order again, which keeps the sorted list free of duplicates.
        const auto [at, added] = m_programs.emplace(material, compiler.Compile(surface));
        if (!added)
            continue;
        Program* program = at->second.get();
        const Node* node = program->surface >= 0 ? &program->nodes[size_t(program->surface)] : nullptr;
        // Only these two kinds are made ahead: with every input a plain value, their lobes use
        // neither the hit, the normal nor the UVs.
        if (node && (node->kind == Kind::Material || node->kind == Kind::Architectural) &&
            std::all_of(node->in.begin(), node->in.end(), [](const In& in) { return in.node < 0; })) {
            // Unlinked inputs read no point: an empty one evaluates them.
            const TraceHit none;
            // Only what is read has to be there: the scene and an empty hit. The bump slots would
            // read the normal, but they act only through links.
            ShadePoint point;
            point.traced = &traced;
            point.hit = &none;
            Evaluator evaluator(*program, point);
            program->lobes = evaluator.Surface(program->surface);
            program->constant = true;
        } else if (node && node->kind == Kind::Material && node->in.size() <= 64) {
            // One bit per slot, hence the limit of 64 in the condition above. The constant fields
            // are then made once, and each point adds the linked ones.
            for (size_t slot = 0; slot < node->in.size(); ++slot)
                if (node->in[slot].node >= 0)
                    program->linkedSlots |= uint64_t(1) << slot;
            const TraceHit none;
            ShadePoint point;
            point.traced = &traced;
            point.hit = &none;
            Evaluator evaluator(*program, point);
            evaluator.MaterialConstantFields(program->surface, program->linkedSlots, program->lobes);
        }
        m_order.push_back(material);
    }
    // By address, as Find's binary search expects. Done after the loop, because compiling follows
    // the order of the scene.
    std::sort(m_order.begin(), m_order.end());
    // m_sorted runs parallel to m_order, so a position found in one is valid in the other. The
    // pointers refer to programs that m_programs owns.
    for (const LWMaterial* material : m_order)
        m_sorted.push_back(m_programs[material].get());
    // The processors outlive their configuration in OCIO's own counting; the programs keep them.
    for (auto& [path, config] : configs)
        LW_OCIO_DeleteConfig(config);
    // From here on the destructor deletes them; the nodes of all programs point into this list.
    m_processors = std::move(processors);
}

ShadingNetworks::~ShadingNetworks()
{
    for (LWOCIOProcessor* p : m_processors)
        LW_OCIO_DeleteProcessor(p);
}

const Program* ShadingNetworks::Find(const LWMaterial* material) const
{
    // Every hit asks: a search of a sorted list of the few materials rather than a hash.
    const auto it = std::lower_bound(m_order.begin(), m_order.end(), material);
    // lower_bound gives the first entry that is not smaller, which need not be equal, so it is
    // compared once more. Null means the material has no network.
    return it != m_order.end() && *it == material ? m_sorted[size_t(it - m_order.begin())] : nullptr;
}

// The result refers either to the program's own lobes or to scratch, so the caller must supply
// scratch and keep it alive as long as the reference is used.
const Lobes& ShadingNetworks::Surface(const Program& program, const ShadePoint& point, Lobes* scratch) const
{
    if (program.constant)
        return program.lobes;
    Evaluator evaluator(program, point);
    // Starts from the constant fields and lets the evaluator overwrite the linked ones.
    if (program.linkedSlots) {
        // All but the stack layers, which a Material has none of: they are most of the bytes.
        static_assert(std::is_trivially_copyable_v<Lobes> && std::is_standard_layout_v<Lobes>);
        // Holds only while layers is the last member of Lobes. A member added behind it would not
        // be copied, and this stops the build.
        static_assert(offsetof(Lobes, layers) + sizeof(Lobes::Layers) == sizeof(Lobes));
        // The layers in scratch are left as they were, so nobody may read them for such a
        // material.
        std::memcpy(static_cast<void*>(scratch), &program.lobes, offsetof(Lobes, layers));
        Lobes* lobes = std::launder(scratch);
        evaluator.MaterialLinkedFields(program.surface, program.linkedSlots, *lobes);
        return *lobes;
    }
    // Made in place: the lobes are the evaluator's result object, not a copy of it.
    struct Made {
        Evaluator& evaluator;
        int surface;
        operator Lobes() const { return evaluator.Surface(surface); }
    };
    return *new (scratch) Lobes(Made{evaluator, program.surface});
}

// The same three cases as above, but the caller gets a copy of its own, layers included.
Lobes ShadingNetworks::Surface(const Program& program, const ShadePoint& point) const
{
    if (program.constant)
        return program.lobes;
    Evaluator evaluator(program, point);
    if (program.linkedSlots) {
        Lobes lobes = program.lobes;
        evaluator.MaterialLinkedFields(program.surface, program.linkedSlots, lobes);
        return lobes;
    }
    return evaluator.Surface(program.surface);
}

bool ShadingNetworks::Occlusion(const Program& program, const ShadePoint& point, float& open) const
{
    // Without an occlusion node, open is not written.
    if (program.occlusion < 0)
        return false;
    Evaluator evaluator(program, point);
    // Only the first occlusion node is asked, wherever in the network it sits; its colours and the
    // rest of the network play no part.
    open = evaluator.OcclusionOf(program.nodes[size_t(program.occlusion)]);
    return true;
}

float ShadingNetworks::Occlusion(const ShadePoint& point, int samples, float maxDistance, float spread,
                                 bool sameObject)
{
    // Sizes the arrays on the stack below; the clamp keeps any caller within them.
    constexpr int kMax = 256;
    samples = std::clamp(samples, 1, kMax);
    // With no reach nothing can block, so the point is fully open. The negated comparison also
    // covers NaN.
    if (!(maxDistance > 0.0f))
        return 1.0f;
    LWVector3 directions[kMax];
    float distances[kMax];
    bool blocked[kMax];
    // Seeded from the point, so the same point gets the same directions. The constant keeps this
    // stream apart from one started with the plain seed.
    UniformStream random{point.seed ^ 0xa0761d6478bd642full};
    for (int i = 0; i < samples; ++i) {
        // Two numbers per ray, drawn in a fixed order.
        const float u1 = random.Next(), u2 = random.Next();
        directions[i] = SampleCosine(point.normal, spread, u1, u2);
        distances[i] = maxDistance;
    }
    // All rays go in one batch, which for the plain case is the only tracing needed.
    point.traced->Occluded(size_t(samples), point.start, directions, distances, point.hit->time, blocked);
    // Only the hit's own object counts: a blocked ray walks its hits in turn, passing the others.
    const TraceHit& self = *point.hit;
    // The flag is looked up by name once and kept.
    static const uint32_t caster = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    const auto own = [&](const TraceHit& h) {
        // An instanced hit compares instances, so another instance of the same mesh does not count
        // as itself. Without an instance, the mesh has to be the same. Objects that cast no shadow
        // are passed over.
        return (h.flags & caster) &&
               (self.instance >= 0 ? h.instance == self.instance : h.instance < 0 && h.mesh == self.mesh);
    };
    constexpr int kMostHits = 64;
    // Only the rays found blocked need a second look: an open ray has nothing of its own object in
    // its way either.
    for (int i = 0; sameObject && i < samples; ++i) {
        if (!blocked[i])
            continue;
        LWVector3 origin = point.start;
        float left = maxDistance;
        bool mine = false;
        for (int n = 0; n < kMostHits && left > 0.0f; ++n) {
            const TraceHit h = point.traced->TraceRay(origin, directions[i], self.time, 0u);
            // The ray ended, or its next hit lies beyond the remaining distance, so its own object
            // does not block it.
            if (!h.hit || !(h.distance < left))
                break;
            if (own(h)) {
                mine = true;
                break;
            }
            // Goes on from the foreign surface with what is left of the distance: after a hit at 3
            // of 10, 7 remain. A ray that has passed 64 foreign hits counts as open.
            origin = h.world;
            left -= h.distance;
        }
        blocked[i] = mine;
    }
    int open = 0;
    for (int i = 0; i < samples; ++i)
        open += blocked[i] ? 0 : 1;
    // The open share: 12 open rays out of 16 give 0.75.
    return float(open) / float(samples);
}

DisplacementNetwork::DisplacementNetwork(const TracedScene& traced, LWShaderNode& node, RenderWarnings& warnings)
{
    std::map<std::string, LWOCIOConfig*> configs;
    Compiler compiler(traced, warnings, m_processors, configs);
    // The displacement node itself is the program's surface, and its first slot, "texMap", is what
    // Height and Offset read. The processors go straight into the member, for the destructor to
    // delete.
    m_program = compiler.Compile(&node);
    for (auto& [path, config] : configs)
        LW_OCIO_DeleteConfig(config);
    // The defaults stand for a height along the normal, and for the tangent frame if the map holds
    // vectors.
    int32_t encoding = 2, space = 0;
    node.GetParameterInt(node.GetParameterIndex("map_encoding"), encoding);
    node.GetParameterInt(node.GetParameterIndex("space_type"), space);
    node.GetParameterFloat(node.GetParameterIndex("newrange_min"), m_min);
    node.GetParameterFloat(node.GetParameterIndex("newrange_max"), m_max);
    node.GetParameterFloat(node.GetParameterIndex("scale"), m_scale);
    if (encoding != 0 && encoding != 2)
        warnings.Warn("Render: displacement map encoding " + std::to_string(encoding) + " of '" + node.GetName() +
                      "' is read as a height (encoding 2)");
    // Encoding 0 is a vector map; every other value is read as a height, with a warning unless it
    // is 2.
    m_vector = encoding == 0;
    // Checked before the number is turned into a Space below.
    if (m_vector && (space < kTangent || space > kWorld)) {
        warnings.Warn("Render: displacement space " + std::to_string(space) + " of '" + node.GetName() +
                      "' is read as the tangent frame (space 0)");
        space = kTangent;
    }
    m_space = Space(space);
}

DisplacementNetwork::~DisplacementNetwork()
{
    for (LWOCIOProcessor* p : m_processors)
        LW_OCIO_DeleteProcessor(p);
}

float DisplacementNetwork::Height(const ShadePoint& point) const
{
    Evaluator evaluator(*m_program, point);
    // A linked colour counts by its luminance, a single component or a value as it is.
    const float h = evaluator.ScalarInput(m_program->surface);
    // Maps 0 to 1 onto the new range and scales it: with a range of -1 to 1 and a scale of 2, a
    // height of 0.75 gives (-1 + 1.5) * 2 = 1. Heights outside 0 to 1 go on linearly.
    return (m_min + (m_max - m_min) * h) * m_scale;
}

LWVector3 DisplacementNetwork::Offset(const ShadePoint& point) const
{
    Evaluator evaluator(*m_program, point);
    const LWVector4 v = evaluator.Input(m_program->surface);
    // Range and scale as in Height, for each component. The vector is returned in the map's own
    // space and is not transformed here.
    const auto remap = [&](float c) { return (m_min + (m_max - m_min) * c) * m_scale; };
    return {remap(v.x), remap(v.y), remap(v.z)};
}

bool ShadingNetworks::TextureCoordinates(const Program& program, const TracedScene& traced, const TraceHit& hit,
                                         float& s, float& t) const
{
    // Without a texture node, s and t are not written.
    if (program.texture < 0)
        return false;
    // Only the scene and the hit are filled in, as reading UVs needs nothing else of the point.
    ShadePoint point;
    point.traced = &traced;
    point.hit = &hit;
    const Evaluator evaluator(program, point);
    // The coordinates the first texture node would be sampled at, with its scale and flip applied.
    // They do not depend on its file being readable.
    return evaluator.UV(program.nodes[size_t(program.texture)], s, t);
}

} // namespace lwcore
