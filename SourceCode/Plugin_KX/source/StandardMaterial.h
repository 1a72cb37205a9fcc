// The host's standard material (type 5703 without a node graph) as core shader nodes, in one of
// three forms chosen by render setting 20918: an "Architectural" node, a "Material" node, or a
// stack of KXLegacy layer nodes that follows the host's own layering. Channel shaders are rebuilt
// from core nodes where their type allows it, else baked into textures.
//
// Conventions of every builder: a node is opened (BeginUpdate) right after it is acquired and
// closed (Close: EndUpdate, its bits to the collector) when done; a node an operation hands back
// is open and its caller closes it. Parameters are set by name, each setter's result going to
// the collector; a name the class lacks gives index -1 and the setter changes nothing.
#pragma once
#include "MaterialOverride.h"
#include "SceneMaterial.h"
#include "base/Files.h"

#include <kx/elements.h>
#include <kx/material.h>
#include <lw/lwtypes.h>

#include <cstdint>
#include <string>
#include <vector>

class HostShader;
struct HostShaderLayer;

// Parameters of the host's standard material that the forms and recipes read.
enum : Int32 {
    SM_REFRACTION_INDEX = 1005,
    SM_BUMP_STRENGTH = 1009,
    SM_ALPHA_DELTA = 1011,
    SM_ALPHA_SOFT = 1012,
    SM_ALPHA_IMAGE_ALPHA = 1013,
    SM_ALPHA_INVERT = 1014,
    SM_DISPLACEMENT_STRENGTH = 1025,
    SM_DISPLACEMENT_HEIGHT = 1026,
    SM_TRANSPARENCY_SAMPLES = 1122,
    SM_DIFFUSE_ROUGHNESS = 1135,
    SM_DIFFUSE_WEIGHT = 1138,
    SM_COLOR_ON = 2000,
    SM_LUMINANCE_ON = 2002,
    SM_TRANSPARENCY_ON = 2003,
    SM_REFLECTANCE_ON = 2004,
    SM_ENVIRONMENT_ON = 2005,
    SM_BUMP_ON = 2007,
    SM_ALPHA_ON = 2008,
    SM_DISPLACEMENT_ON = 2012,
    SM_NORMAL_ON = 2013,
    SM_COLOR = 2100,
    SM_COLOR_BRIGHTNESS = 2101,
    SM_COLOR_MIX_STRENGTH = 2102,
    SM_COLOR_MIX_MODE = 2103,
    SM_DIFFUSE_MODEL = 2110,
    SM_LUMINANCE_COLOR = 2300,
    SM_LUMINANCE_BRIGHTNESS = 2301,
    SM_LUMINANCE_MIX_STRENGTH = 2302,
    SM_LUMINANCE_MIX_MODE = 2303,
    SM_TRANSPARENCY_COLOR = 2400,
    SM_TRANSPARENCY_BRIGHTNESS = 2401,
    SM_TRANSPARENCY_MIX_STRENGTH = 2402,
    SM_TRANSPARENCY_MIX_MODE = 2403,
    SM_ALPHA_COLOR = 2900,
    SM_DISPLACEMENT_SUBPOLY = 3202,
    SM_DISPLACEMENT_SUBPOLY_LEVEL = 3203,
    SM_DISPLACEMENT_ROUND = 3208,
    SM_DISPLACEMENT_TYPE = 3210,
    SM_NORMAL_STRENGTH = 3300,
    SM_NORMAL_FLIP_Y = 3303,
    SM_NORMAL_MODE = 3305,
    SM_COLOR_TEXTURE = 8000,
    SM_LUMINANCE_TEXTURE = 8002,
    SM_TRANSPARENCY_TEXTURE = 8003,
    SM_ENVIRONMENT_TEXTURE = 8005,
    SM_BUMP_TEXTURE = 8006,
    SM_ALPHA_TEXTURE = 8007,
    SM_DISPLACEMENT_TEXTURE = 8009,
    SM_NORMAL_TEXTURE = 8012,
    SM_TRANSPARENCY_BLURRINESS = 8020,
    SM_OVERALL_REFLECTION = 32944,
    SM_OVERALL_SPECULAR = 32960,
};

// Offsets of a reflectance layer's parameters from its base id (ReflectionLayerParameterId).
enum : Int32 {
    RLAYER_DISTRIBUTION = 16,
    RLAYER_ATTENUATION = 17,
    RLAYER_TINT_A = 18,
    RLAYER_TINT_B = 19,
    RLAYER_BLEND_MODE = 20,
    RLAYER_ROUGHNESS = 32,
    RLAYER_REFLECTION = 36,
    RLAYER_SPECULAR = 37,
    RLAYER_ROUGHNESS_TEXTURE = 40,
    RLAYER_REFLECTION_TEXTURE = 44,
    RLAYER_SPECULAR_TEXTURE = 45,
    RLAYER_THIRD_STRENGTH = 48,
    RLAYER_COLOR = 65,
    RLAYER_BRIGHTNESS = 66,
    RLAYER_COLOR_TEXTURE = 67,
    RLAYER_COLOR_MIX_MODE = 68,
    RLAYER_COLOR_MIX_STRENGTH = 69,
    RLAYER_MASK_COLOR = 81,
    RLAYER_STRENGTH = 82,
    RLAYER_MASK_TEXTURE = 83,
    RLAYER_MASK_MIX_MODE = 84,
    RLAYER_MASK_MIX_STRENGTH = 85,
    RLAYER_ANISOTROPY = 106,
    RLAYER_ANISOTROPY_ROTATION = 107,
    RLAYER_ANISOTROPY_TEXTURE = 109,
    RLAYER_ANISOTROPY_ROTATION_TEXTURE = 110,
    RLAYER_FRESNEL_MODE = 145,
    RLAYER_FRESNEL_INVERTED = 148,
    RLAYER_FRESNEL_STRENGTH = 149,
    RLAYER_FRESNEL_IOR = 150,
    RLAYER_FRESNEL_K = 152,
    RLAYER_FRESNEL_STRENGTH_TEXTURE = 153,
    RLAYER_FRESNEL_IOR_TEXTURE = 154,
    RLAYER_FRESNEL_K_TEXTURE = 156,
    RLAYER_FRESNEL_OPAQUE = 157,
    RLAYER_FIRST_OFFSET = RLAYER_DISTRIBUTION,
    RLAYER_LAST_OFFSET = RLAYER_FRESNEL_OPAQUE,
};

// Render setting of the renderer video post: which form standard materials take.
constexpr Int32 RS_STANDARD_MATERIAL_MODE = 20918;
enum : Int32 {
    STANDARDMATERIALMODE_LEGACY = 0, // and every value but 1 and 2
    STANDARDMATERIALMODE_ARCHITECTURAL = 1,
    STANDARDMATERIALMODE_MATERIAL = 2,
};

// Conversion flags of the channel conversions.
enum : uint32_t {
    CONVERT_RAW = 1u << 0,            // the texture holds data: raw colour space
    CONVERT_ALPHA_FROM_LUMA = 1u << 1 // the consumer wants an alpha; the luminance when none
};

// What a shader bake fills: file, layer, and in hostValues the value range minimum (0) and
// maximum (1) and the exposure in stops (0).
using BakedTexture = BitmapShaderSettings;

class StandardMaterial final : public SceneMaterial {
public:
    StandardMaterial();

    // The slot's entry of outputNodes with the node's first output; false for a slot outside 0..5.
    bool GetOutput(int32_t slot, MaterialOutput& out) const override;
    // Builds the context's instance in the form render setting 20918 asks for.
    bool BuildShaderGraph(MaterialBuildContext& ctx) override;

    // The three forms; each writes outputNodes (0 surface, 1 displacement, 2 environment).
    bool BuildArchitectural(MaterialBuildContext& ctx);
    bool BuildRendererMaterial(MaterialBuildContext& ctx);
    bool BuildLegacyLayers(MaterialBuildContext& ctx);

    // --- shared operations ---

    // The instance's node "<item name>.<nodeName>[{suffix}]" of the class, reused by name and
    // class; null after "StandardMaterial: Material '%s': Could not create ShaderNode '%s'".
    LWShaderNode* AcquireNamedNode(const char* className, const std::string& nodeName, const std::string& suffix,
                                   MaterialBuildContext& ctx);
    // Attribute associations of the node's texture- and colour-space parameters.
    void ResolveAttributeParams(LWShaderNode* node, HostMaterial* material, MaterialBuildContext& ctx);
    // Converts the shader linked at the material's parameter (ConvertHostShader); true with no node
    // when nothing is linked.
    bool ConvertChannelLink(LWShaderNode*& outNode, std::string& outOutput, const std::string& nodeName,
                            Int32 linkParameterId, MaterialBuildContext& ctx, uint32_t flags);
    // Bakes the shader linked at the material's parameter (BakeShaderToTexture).
    bool BakeChannelLink(LWShaderNode*& outNode, std::string& outOutput, LWShaderNode** outSampler, bool normalMap,
                         const std::string& nodeName, Int32 linkParameterId, uint32_t flags,
                         MaterialBuildContext& ctx);
    // A "TextureSampler" (or "NormalMap") on the shader's baked texture, behind an "LWColorRange"
    // when the bake's range is not 0..1; true with no node when nothing was baked.
    bool BakeShaderToTexture(LWShaderNode*& outNode, std::string& outOutput, LWShaderNode** outSampler,
                             bool normalMap, const std::string& nodeName, HostShader* shader, uint32_t flags,
                             MaterialBuildContext& ctx);

    // --- channel recipes shared by the forms ---

    // A colour channel of the main node: the texture linked at linkId (converted, weight 1), or the
    // colour at colorId with the brightness at brightnessId as its weight.
    bool SetChannelColor(LWShaderNode* node, const char* colorParameter, const char* weightParameter,
                         const std::string& nodeName, Int32 linkId, Int32 colorId, Int32 brightnessId,
                         MaterialBuildContext& ctx);

    // "Environment" from the shader linked at 8005, in output slot 2; false when it cannot be acquired.
    bool BuildEnvironment(MaterialBuildContext& ctx, LWShaderNode*& environment);
    // A normal map through "Normal BumpMap" (2013 on, 3305 = 0); source null when none.
    bool BuildNormalBumpMap(MaterialBuildContext& ctx, LWShaderNode*& source, std::string& sourceOutput);
    // "BumpMap" from 8006 scaled by factor x 1009, blended over the normal source by "BumpBlender"
    // when there is one; without a bump texture the bump source is the normal source (or null).
    bool BuildBump(MaterialBuildContext& ctx, float factor, uint32_t flags, bool resolveAttributes,
                   LWShaderNode* normalSource, const std::string& normalOutput, LWShaderNode*& bumpSource,
                   std::string& bumpOutput);
    // "Displacement" from 8009 (2012 on), in output slot 1; null when the channel gives no texture.
    // Writes the change markers.
    bool BuildDisplacement(MaterialBuildContext& ctx, LWShaderNode*& displacement);
    // The alpha cut-out (2008) into the target parameter of the main node; invert flips the
    // meaning of host bool 1014 (inverted alpha map).
    bool BuildAlphaCutout(MaterialBuildContext& ctx, LWShaderNode* main, const char* target, bool invert);

    // --- the legacy layer stack ---

    LWShaderNode* BuildReflectionLayer(const ReflectionLayer& layer, int32_t index, LWShaderNode* transparencyTexture,
                                       const std::string& transparencyOutput, float transparencyBrightness,
                                       MaterialBuildContext& ctx);
    bool SetScaledValue(LWShaderNode* node, const char* parameter, Int64 valueId, Int64 linkId,
                        const std::string& nodeName, float factor, uint32_t flags, MaterialBuildContext& ctx);
    bool SetMixTexture(LWShaderNode* node, const char* linkParameter, Int64 linkId, const char* modeParameter,
                       Int64 modeId, const char* amountParameter, Int64 amountId, const std::string& nodeName,
                       uint32_t flags, MaterialBuildContext& ctx);
    // The same with a texture node converted already (may be null).
    bool SetMixTextureNode(LWShaderNode* node, const char* linkParameter, LWShaderNode* texture,
                           const std::string& textureOutput, const char* modeParameter, Int64 modeId,
                           const char* amountParameter, Int64 amountId, MaterialBuildContext& ctx);
    bool SetRefractionColor(LWShaderNode* node, LWShaderNode* transparencyTexture,
                            const std::string& transparencyOutput, float transparencyBrightness,
                            MaterialBuildContext& ctx);

    // --- host shaders as core nodes ---

    // The shader as core nodes, or baked; true with no node when it gives nothing to link; false
    // only when a required step failed.
    bool ConvertHostShader(LWShaderNode*& outNode, std::string& outOutput, const std::string& nodeName,
                           HostShader* shader, MaterialBuildContext& ctx, uint32_t flags);
    bool ConvertLayerShader(LWShaderNode*& outNode, std::string& outOutput, const std::string& nodeName,
                            HostShader* layerShader, MaterialBuildContext& ctx, uint32_t flags);
    bool ConvertLayerList(LWShaderNode*& outNode, std::string& outOutput,
                          const std::vector<HostShaderLayer*>& layers, const std::string& namePrefix,
                          int32_t& counter, MaterialBuildContext& ctx, uint32_t flags);
    bool AddColorLayer(HostShaderLayer* layer, LWShaderNode* source, const std::string& sourceOutput,
                       const std::string& layerName, Int32 blendModeId, Int32 blendStrengthId,
                       std::vector<LWShaderNode*>& levelNodes, MaterialBuildContext& ctx);
    static bool IsActiveLayer(const HostShaderLayer* layer);
    static bool IsConvertibleLayer(const HostShaderLayer* layer);
    static bool CanConvertLayerShader(const HostShader* layerShader);
    // An "LWColorMaker" whose alpha is the colour's luminance, behind the node's colour output.
    bool AddLumaAlpha(LWShaderNode*& node, std::string& output, const std::string& nodeName,
                      const std::string& suffix, MaterialBuildContext& ctx);

    int32_t outputNodes[MATERIAL_OUTPUT_COUNT];
    // The bakers of this material's channel shaders; kept across updates, so a baker finds its
    // last bake again.
    ShaderBakeMap bakeMap;

private:
    // During a build: "<item name>." of the instance being built, made once for all its nodes.
    std::string m_nodeNamePrefix;
    const SceneMaterialInstance* m_namedInstance = nullptr;
};

// --- node setters of the builders: by parameter name, results to the context's collector ---

// The node's position in the instance; -1 after a consistency report when it is not there.
int32_t NodeIndexOf(const MaterialBuildContext& ctx, const LWShaderNode* node);
// Closes a builder's main node on every way out, so a failed build leaves no edit open.
struct OpenNodeScope {
    OpenNodeScope(LWShaderNode* n, MaterialBuildContext& c);
    ~OpenNodeScope() { Close(); }
    OpenNodeScope(const OpenNodeScope&) = delete;
    OpenNodeScope& operator=(const OpenNodeScope&) = delete;
    void Close();
    LWShaderNode* node;
    MaterialBuildContext& ctx;
};
// A channel parameter takes a converted texture or its plain value; a plain value also drops a link
// an earlier update made.
void UnlinkNodeParameter(LWShaderNode* node, const char* name, MaterialBuildContext& ctx);

void OpenNode(LWShaderNode* node);
// EndUpdate, its attribute bits to the collector; nothing for null.
void CloseNode(LWShaderNode* node, MaterialBuildContext& ctx);
void SetNodeRGBA(LWShaderNode* node, const char* name, const LWVector4& value, MaterialBuildContext& ctx);
void SetNodeFloat(LWShaderNode* node, const char* name, float value, MaterialBuildContext& ctx);
// LinkNodeParameter with no source, then SetNodeFloat: a plain value drops a link an earlier update
// made.
void SetPlainNodeFloat(LWShaderNode* node, const char* name, float value, MaterialBuildContext& ctx);
void SetNodeBool(LWShaderNode* node, const char* name, bool value, MaterialBuildContext& ctx);
void SetNodeInt(LWShaderNode* node, const char* name, int32_t value, MaterialBuildContext& ctx);
void SetNodeString(LWShaderNode* node, const char* name, const char* value, MaterialBuildContext& ctx);
void SetNodeMatrix(LWShaderNode* node, const char* name, const LWMatrix4x4& value, MaterialBuildContext& ctx);
// Three plain floats (no colour conversion); answers the setter's result.
int SetShaderNodeVector3(LWShaderNode* node, const char* name, float x, float y, float z, MaterialBuildContext& ctx);
// SetParameterNode by name; a null source clears the link.
void LinkNodeParameter(LWShaderNode* node, const char* name, LWShaderNode* source, const std::string& output,
                       MaterialBuildContext& ctx);
// The host colour through the context's converter with alpha 1.
LWVector4 ToRender(const MaterialBuildContext& ctx, const Vector& color);

// Layer parameters of a reflectance layer: the material's parameter at ReflectionLayerBase(id) +
// offset; false when the id does not fit a parameter id (the layer is then skipped).
bool ReflectionLayerParameterId(const ReflectionLayer& layer, Int32 offset, Int32& id);

// A rotation about Y (row-major): cos at [0][0] and [2][2], -sin at [0][2], sin at [2][0].
void MakeRotationMatrixY(LWMatrix4x4& out, float angle);
