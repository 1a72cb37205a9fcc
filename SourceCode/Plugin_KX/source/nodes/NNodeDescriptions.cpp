// The core node descriptions written with the node builder: the class table, the port of every
// parameter and output, and the database and commands registered with the host.
#include "nodes/NNodeDescriptions.h"

#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/DisplayTexts.h"
#include "base/Utils.h"
#include "nodes/NModule.h"
#include "nodes/NNodeCommands.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NStoreAOVNodes.h"

#include <kx/color.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace zentor;

// Columns are the class name, the menu category, the node style and the search keywords, which
// BuildCoreNodeDescriptions passes on as the node's tags. The first column is compared with
// GuiName, case included. The array size is fixed by kCoreNodeClassCount: extra rows do not
// compile, while missing ones would leave null names, which match nothing.
const CoreNodeClassEntry CoreNodeClassTable[kCoreNodeClassCount] = {
    {"AmbientOcclusion", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, "ambient, occlusion"},
    {"CameraMap", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, ""},
    {"Curvature", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, ""},
    {"Fresnel", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, ""},
    {"ZentorNoise", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, ""},
    {"LWRamp", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, "gradient"},
    {"LWScalarRamp", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, "gradient, curve, spline"},
    {"TextureSampler", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, "image"},
    {"WireFrame", "lorvane4kx.nodecategory.texture", kNodeStyleTexture, ""},
    {"Architectural", "lorvane4kx.nodecategory.legacy", kNodeStyleMaterial, ""},
    {"Hair", "lorvane4kx.nodecategory.legacy", kNodeStyleMaterial, ""},
    {"MatteShadow", "lorvane4kx.nodecategory.legacy", kNodeStyleMaterial, ""},
    {"Skin", "lorvane4kx.nodecategory.legacy", kNodeStyleMaterial, ""},
    {"SubSurfaceScatter", "lorvane4kx.nodecategory.legacy", kNodeStyleMaterial, ""},
    {"NormalMap", "lorvane4kx.nodecategory.legacy", kNodeStyleTexture, ""},
    {"LWNoise", "lorvane4kx.nodecategory.legacy", kNodeStyleTexture, ""},
    {"LWColorConstant", "lorvane4kx.nodecategory.legacy", kNodeStyleUtility, ""},
    {"CarPaint", "zentor.nodecategory.material", kNodeStyleMaterial, "material"},
    {"Hair2", "zentor.nodecategory.material", kNodeStyleMaterial, "material,hair"},
    {"Incandescent", "zentor.nodecategory.material", kNodeStyleMaterial, "material"},
    {"Material", "zentor.nodecategory.material", kNodeStyleMaterial, "sub, surface, scatter"},
    {"MaterialBlender", "zentor.nodecategory.material", kNodeStyleMaterial, ""},
    {"MaterialLayer", "zentor.nodecategory.material", kNodeStyleMaterial, ""},
    {"Sprite", "zentor.nodecategory.material", kNodeStyleMaterial, "material"},
    {"Volume", "zentor.nodecategory.material", kNodeStyleMaterial, ""},
    {"StandardMaterial", "zentor.nodecategory.material", kNodeStyleMaterial, "std, sub, surface, scatter, specular, dielectric, metal"},
    {"Environment", "lorvane4kx.nodecategory.environment", kNodeStyleEnvironment, ""},
    {"PhysicalSky", "lorvane4kx.nodecategory.environment", kNodeStyleEnvironment, ""},
    {"Light", "lorvane4kx.nodecategory.light", kNodeStyleLight, ""},
    {"Light_Dome", "lorvane4kx.nodecategory.light", kNodeStyleLight, ""},
    {"Light_IES", "lorvane4kx.nodecategory.light", kNodeStyleLight, ""},
    {"Light_Portal", "lorvane4kx.nodecategory.light", kNodeStyleLight, ""},
    {"PhysicalSun", "lorvane4kx.nodecategory.light", kNodeStyleLight, ""},
    {"GolaemHSL", "zentor.nodecategory.color", kNodeStyleColor, ""},
    {"LWColor2HSV", "zentor.nodecategory.color", kNodeStyleColor, ""},
    {"LWColorComposite", "zentor.nodecategory.color", kNodeStyleColor, ""},
    {"LWColorCorrection", "zentor.nodecategory.color", kNodeStyleColor, ""},
    {"LWColorLayer", "zentor.nodecategory.color", kNodeStyleColor, ""},
    {"LWHSV2Color", "zentor.nodecategory.color", kNodeStyleColor, ""},
    {"BumpBlender", "lorvane4kx.nodecategory.utility.surface", kNodeStyleSurface, ""},
    {"BumpMap", "lorvane4kx.nodecategory.utility.surface", kNodeStyleSurface, "normal, displacement"},
    {"Displacement", "lorvane4kx.nodecategory.utility.surface", kNodeStyleSurface, ""},
    {"DisplacementBlender", "lorvane4kx.nodecategory.utility.surface", kNodeStyleSurface, ""},
    {"RoundCorners", "lorvane4kx.nodecategory.utility.surface", kNodeStyleSurface, ""},
    {"KXHairAttribute", "lorvane4kx.nodecategory.utility.hair", kNodeStyleHair, ""},
    {"HairRandomColor", "lorvane4kx.nodecategory.utility.hair", kNodeStyleHair, ""},
    {"LWHairPosition", "lorvane4kx.nodecategory.utility.hair", kNodeStyleHair, ""},
    {"ParticleAttributeLookup", "lorvane4kx.nodecategory.utility.attribute", kNodeStyleAttribute, ""},
    {"State", "lorvane4kx.nodecategory.utility.attribute", kNodeStyleAttribute, ""},
    {"VertexAttributeLookup", "lorvane4kx.nodecategory.utility.attribute", kNodeStyleAttribute, ""},
    {"RaySwitch", "lorvane4kx.nodecategory.utility.switch", kNodeStyleSwitch, ""},
    {"LWShaderSwitch", "lorvane4kx.nodecategory.utility.switch", kNodeStyleSwitch, ""},
    {"LWColorMaker", "lorvane4kx.nodecategory.utility.conversion", kNodeStyleConversion, ""},
    {"LWColorSplitter", "lorvane4kx.nodecategory.utility.conversion", kNodeStyleConversion, ""},
    {"LWVectorMaker", "lorvane4kx.nodecategory.utility.conversion", kNodeStyleConversion, "math"},
    {"LWVectorToScalars", "lorvane4kx.nodecategory.utility.conversion", kNodeStyleConversion, "math"},
    {"IORToMetalTints", "lorvane4kx.nodecategory.utility.conversion", kNodeStyleConversion, "ior, metal, tint"},
    {"LWUserDataColor", "lorvane4kx.nodecategory.utility.userdata", kNodeStyleUserData, ""},
    {"LWUserDataInteger", "lorvane4kx.nodecategory.utility.userdata", kNodeStyleUserData, ""},
    {"LWUserDataScalar", "lorvane4kx.nodecategory.utility.userdata", kNodeStyleUserData, ""},
    {"LWUserDataVector", "lorvane4kx.nodecategory.utility.userdata", kNodeStyleUserData, ""},
    {"LWUserDataString", "lorvane4kx.nodecategory.utility.userdata", kNodeStyleUserData, ""},
    {"StoreColorToAOV", "lorvane4kx.nodecategory.utility.aov", kNodeStyleAOV, "custom"},
    {"StoreIntegerToAOV", "lorvane4kx.nodecategory.utility.aov", kNodeStyleAOV, "custom"},
    {"StoreScalarToAOV", "lorvane4kx.nodecategory.utility.aov", kNodeStyleAOV, "custom"},
    {"TriPlanar", "zentor.nodecategory.utility", kNodeStyleUtility, ""},
    {"UVProjection", "zentor.nodecategory.utility", kNodeStyleUtility, ""},
    {"LWColorMix", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWColorRange", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathAbsColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathBiasColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathExpColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathGainColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathInvColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathSaturateColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathSubColor", "lorvane4kx.nodecategory.math.color", kNodeStyleMath, ""},
    {"LWMathAbs", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathACos", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathAdd", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathASin", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathATan", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathATan2", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathBias", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathCos", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathDiv", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathExp", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathFloor", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathFrac", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathGain", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathInv", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathLn", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathLog", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathMax", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathMin", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathMix", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathMod", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathMul", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathNeg", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathPow", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathRange", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathRcp", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathSaturate", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathSign", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathSin", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathSqrt", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathSub", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathTan", "lorvane4kx.nodecategory.math.float", kNodeStyleMath, "math"},
    {"LWMathAbsVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathAddVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathBiasVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathCrossVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathDivVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathDotVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathExpVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathFloorVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathFracVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathGainVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathInvVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathLengthVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathLnVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathLogVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathMaxVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathMinVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathMixVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathModVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathMulVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathNegVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathNormalizeVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathPowVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathRangeVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathRcpVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathSaturateVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathSignVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathSqrtVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
    {"LWMathSubVector", "lorvane4kx.nodecategory.math.vector", kNodeStyleMath, "math"},
};

namespace {

constexpr const char* kSource = "source/nodes/NNodeDescriptions";

// Stands for "no limit" in float ports. ReadFloatLimits compares against it to tell whether a
// range is bounded.
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr Int32 kIntLimit = 2147483647; // parameters without limits: not -2147483648
// Lower clamp of ToInt and lower bound of integer outputs; integer parameters without limits start
// one higher, at -kIntLimit.
constexpr Int32 kIntMin = std::numeric_limits<Int32>::min();

// Given for classes without a row, so that FindCoreNodeClassEntry can return a reference in every
// case and a class missing from the table still becomes a node.
const CoreNodeClassEntry kFallbackEntry{"", "zentor.nodecategory.uncategorized", kNodeStyleNone, ""};

// A class with the one input and the one output that carry the converter flag.
struct ConverterPort {
    const char* name;
    const char* input;
    const char* output;
};

// Needed where the pair is not simply the first parameter and first output, or is to be named
// outright: BumpBlender pairs "baseInput" with "outDisplacementVector". Input and output are
// looked up separately, by IsConverterParameter and IsConverterOutput, so both names of a row must
// match the shader's own spelling.
const ConverterPort kConverterPortTable[] = {
    {"StoreColorToAOV", "beauty_input", "outColor"},
    {"StoreIntegerToAOV", "beauty_input", "outColor"},
    {"StoreScalarToAOV", "beauty_input", "outColor"},
    {"BumpBlender", "baseInput", "outDisplacementVector"},
    {"DisplacementBlender", "baseInput", "out"},
    {"MaterialBlender", "baseColor", "out"},
    {"LWColorComposite", "base_color", "outColor"},
    {"LWColorCorrection", "input", "outColor"},
    {"LWColorLayer", "base_color", "outColor"},
    {"LWColorMix", "input1", "outColor"},
    {"LWColorRange", "input", "outColor"},
    {"LWMathAdd", "input1", "out"},
    {"LWMathAddVector", "input1", "out"},
    {"LWMathDiv", "input1", "out"},
    {"LWMathDivVector", "input1", "out"},
    {"LWMathDotVector", "input1", "out"},
    {"LWMathMix", "input1", "out"},
    {"LWMathMixVector", "input1", "out"},
    {"LWMathMul", "input1", "out"},
    {"LWMathMulVector", "input1", "out"},
    {"LWMathRange", "input", "out"},
    {"LWMathRangeVector", "input", "out"},
    {"LWMathRange", "input", "out"},
    {"LWMathSub", "input1", "out"},
    {"LWMathSubColor", "input1", "out"},
    {"LWMathSubVector", "input1", "out"},
    {"TriPlanar", "imageX", "outColor"},
    {"LWRamp", "input", "outColor"},
    {"LWScalarRamp", "input", "out"},
};
// The expected size is written out, so adding or removing a row means changing this number as
// well.
static_assert(std::size(kConverterPortTable) == 29);

// For these classes position decides: parameter 0 and output 0 are the converter pair, whatever
// their names are.
const char* const kConverterClassList[] = {
    "LWMathAbs",          "LWMathAbsColor",        "LWMathAbsVector",      "LWMathInv",
    "LWMathInvColor",     "LWMathNeg",             "LWMathNegVector",      "LWMathNormalizeVector",
    "LWMathSaturate",     "LWMathSaturateColor",   "LWMathSaturateVector", "LWMathAbsVector",
    "LWMathAbsVector",    "LWHSV2Color",           "LWMathLengthVector",   "LWMathSqrt",
    "LWMathSqrtVector",
};
static_assert(std::size(kConverterClassList) == 17);

// Parameters of these classes are shown in the node graph only when listed.
const char* const kMaterialShownPorts[] = {"diffuse_color", "refl_roughness", "opacity_color", "bump_input"};
const char* const kStandardMaterialShownPorts[] = {"base_color", "metalness", "refl_roughness", "opacity_color",
                                                   "bump_input"};

// A null name equals nothing, not even another null, so callers can pass names straight from the
// shader catalogue. The comparison is case-sensitive.
bool Equals(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

// The array is taken by reference so that its length is deduced; a list can grow without a count
// to keep in step.
template <size_t N>
bool Listed(const char* const (&list)[N], const char* name)
{
    for (const char* entry : list)
        if (Equals(entry, name))
            return true;
    return false;
}

// The name table look-ups use, and the node id is made of.
const char* GuiName(const LWShaderGUIInfo* cls)
{
    return cls->GetClassName();
}

// The name that class rules and messages name.
const char* ClassName(const LWShaderGUIInfo* cls)
{
    return cls->GetTypeName();
}

// A parameter qualifies through a table row with its class and name, or as the first parameter of
// a listed class. The second test compares pointers, so param must come from this very cls.
bool IsConverterParameter(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    for (const ConverterPort& row : kConverterPortTable)
        if (Equals(row.name, GuiName(cls)) && Equals(row.input, param->GetName()))
            return true;
    return cls->GetParam(0) == param && Listed(kConverterClassList, GuiName(cls));
}

// Mirrors IsConverterParameter for the output side and must use the same tables, or a class would
// have a converter input without its output.
bool IsConverterOutput(const LWShaderGUIInfo* cls, const ShaderOutputInfo* output)
{
    for (const ConverterPort& row : kConverterPortTable)
        if (Equals(row.name, GuiName(cls)) && Equals(row.output, output->GetName()))
            return true;
    return cls->GetOutput(0) == output && Listed(kConverterClassList, GuiName(cls));
}

// Turns a null string into an empty one, because std::string and the %s format must not be given
// null.
const char* Text(const char* s)
{
    return s ? s : "";
}

// The position is the index within the item or output list being walked, not the parameter's index
// in the class.
void LogUnsupported(const LWShaderGUIInfo* cls, int position, const char* label, const char* name, int type,
                    int subType)
{
    LW_Log(LW_LOG_DEBUG, "ShaderNode %s: Unsupported Parameter[%d] %s(%s) Type %d(%d)", Text(ClassName(cls)), position,
           Text(label), Text(name), type, subType);
}

// Default component i when the core gives it and it is finite.
bool ReadDefault(const ShaderParamInfo* param, int i, double& value)
{
    // Checks the index against the count, so callers may ask for components that a short default
    // does not have.
    if (!param->HasDefault() || i < 0 || i >= param->GetDefaultCount())
        return false;
    const double v = param->GetDefault(i);
    // Infinity and NaN count as no default. On every false return value is left untouched.
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Used per component: a default of two numbers read as a colour gives those two and the start
// value for the third.
float DefaultOr(const ShaderParamInfo* param, int i, float start)
{
    double v = 0;
    return ReadDefault(param, i, v) ? float(v) : start;
}

// Zero when the parameter says it has no default, even if a count is stored.
int DefaultCount(const ShaderParamInfo* param)
{
    return param->HasDefault() ? param->GetDefaultCount() : 0;
}

// A count that does not fit the type is reported; the port is still made from what was read.
void CheckDefaultCount(const ShaderParamInfo* param, bool fits)
{
    // No default at all is accepted for every type; only a default of the wrong length is
    // reported.
    if (DefaultCount(param) > 0 && !fits)
        ReportAssertion(kSource, __LINE__);
}

// The start values describe an unbounded range with a step of 0.001.
struct FloatLimits {
    float min = -kFloatMax, max = kFloatMax, softMin = -kFloatMax, softMax = kFloatMax, step = 0.001f;
};

// Reads the hard limits first, because the soft limits fall back to them. A parameter limited to 0
// and 1 without soft limits therefore gets the soft range 0 to 1 as well.
FloatLimits ReadFloatLimits(const ShaderParamInfo* param)
{
    FloatLimits l;
    double lo = 0, hi = 0;
    if (param->GetHardLimits(lo, hi)) {
        l.min = float(lo);
        l.max = float(hi);
    }
    l.softMin = l.min;
    l.softMax = l.max;
    if (param->GetSoftLimits(lo, hi)) {
        l.softMin = float(lo);
        l.softMax = float(hi);
    }
    // The step is a thousandth of the soft range: 0 to 10 gives 0.01. An empty range would give a
    // step of zero and an unbounded one a useless, huge step, so both keep 0.001.
    const float range = std::fabs(l.softMax - l.softMin);
    if (range != 0.0f && std::fabs(l.softMin) < kFloatMax && std::fabs(l.softMax) < kFloatMax)
        l.step = range / 1000.0f;
    return l;
}

// Clamps before converting, because casting a double outside the range of Int32 is undefined. 1e12
// becomes 2147483647, 2.9 becomes 2 and -2.9 becomes -2, as the cast cuts towards zero. Infinity
// and NaN give 0.
Int32 ToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    if (v <= double(kIntMin))
        return kIntMin;
    if (v >= double(kIntLimit))
        return kIntLimit;
    return Int32(v);
}

// Has to be called before the port is added, as the separator and the label belong above it.
// BuildCoreNodeDescriptions passes false, so its nodes get neither.
void AddMiscEntries(NNodeBuilder& b, const HostString& label, bool miscEntries)
{
    if (!miscEntries)
        return;
    b.AddSeparator(HostString(), std::string());
    b.AddStaticText(label, std::string());
}

// Replaces the three components in place with their value after the host's transform for node
// defaults. Alpha is not part of it, so callers with four components pass the first three only.
void AddColorDefault(float (&c)[3])
{
    const Vector out = kx::TransformColor(Vector(c[0], c[1], c[2]), COLORTRANSFORM_NODE_DEFAULT);
    c[0] = float(out.x);
    c[1] = float(out.y);
    c[2] = float(out.z);
}

// A name port of its own group with the preset button next to it.
void AddPresetGroupPort(NNodeBuilder& b, Int32 titleString, Int32 kind, const std::string& local,
                        const HostString& label, const PortSettings& settings, const HostString* text)
{
    // Two columns put the text field and its button side by side, and without a title bar the
    // group looks like a single row.
    GroupSettings group;
    group.columns = 2;
    group.titleBar = false;
    group.openByDefault = true;
    group.showInPortList = true;
    group.scaleFlags = 3;
    b.BeginGroup(GetResourceText(titleString), group);
    b.AddStringPort(kind, local, label, settings, text, 0, false, std::string());
    // The button's id is built from the port's local id with the same ending as
    // AttributePresetCommandId, which is what ties it to RunAttributePresetCommand.
    b.AddCommand(GetResourceText(468), local + ".cmd.preset", false, std::string(), 1);
    b.PopGroup();
}

// The substring test takes in the whole LWUserData family, such as LWUserDataColor and
// LWUserDataScalar, while VertexAttributeLookup has to match exactly.
bool IsAttributeClass(const char* className)
{
    return (className && std::strstr(className, "LWUserData")) || Equals(className, "VertexAttributeLookup");
}

// The indices are those of the Volume rows in AttributePresetCommandTable. A parameter accepted
// here without a row there would show a button that has no handler registered by this module.
bool IsVolumeNameParam(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    if (!Equals(ClassName(cls), "Volume"))
        return false;
    const int index = param->GetIndex();
    return index == 0 || index == 7 || index == 21 || index == 22 || index == 24;
}

// Accepts a default of 12 numbers, four rows of three, or of 16, four rows of four. Columns that
// the default does not cover keep what LWMatrix4x4 starts with, and so does the whole matrix when
// there is no default.
void ReadMatrixDefault(const LWShaderGUIInfo* cls, const ShaderParamInfo* param, LWMatrix4x4& m)
{
    m = LWMatrix4x4();
    const int n = DefaultCount(param);
    CheckDefaultCount(param, n == 12 || n == 16);
    // The row length also sets the position in the flat list: row 2, column 1 is number 7 in a
    // list of 12 and number 9 in a list of 16.
    const int perRow = n / 4;
    bool ok = true;
    for (int row = 0; row < 4 && ok; ++row)
        for (int col = 0; col < perRow && col < 4 && ok; ++col) {
            double v = 0;
            ok = ReadDefault(param, row * perRow + col, v);
            if (ok)
                m.m[row][col] = float(v);
        }
    // One unreadable component discards everything read so far, so that no half-filled matrix
    // becomes the default.
    if (!ok)
        m = LWMatrix4x4();
    // The placement matrix of Environment has a fixed default that replaces all sixteen entries,
    // whatever the catalogue gave. This must stay after the reading above, which would otherwise
    // overwrite it.
    if (Equals(ClassName(cls), "Environment") && Equals(param->GetName(), "placementMatrix")) {
        const float placement[4][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 0}};
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                m.m[row][col] = placement[row][col];
    }
}

// Makes an enum port when the parameter has enum entries and a plain integer port otherwise. A
// missing default counts as 0 in both cases.
void AddIntegerPort(NNodeBuilder& b, const ShaderParamInfo* param, const std::string& local, const HostString& label,
                    const ParameterPortSettings& port)
{
    CheckDefaultCount(param, DefaultCount(param) == 1);
    double v = 0;
    const Int32 value = ReadDefault(param, 0, v) ? ToInt(v) : 0;
    if (param->GetEnumEntryCount() > 0) {
        // Each entry is stored under its encoded value, and its id is made from the same number:
        // an encoded 3 gives "enum_3".
        std::vector<EnumEntry> entries;
        for (int i = 0; i < param->GetEnumEntryCount(); ++i) {
            const Int32 stored = Int32(ShaderInfo::EncodeSignedEnum(param->GetEnumEntryValue(i)));
            entries.push_back({stored, "enum_" + std::to_string(stored), CStrToHostString(Text(param->GetEnumEntryName(i)))});
        }
        // The default goes through EncodeEnumValue so that it is comparable with the encoded
        // entries. An enum port is always a constant with blank settings; the flags and conditions
        // in port are not used for it.
        b.AddEnumPort(kPortConstant, local, label, entries, PortSettings(), Int32(ShaderInfo::EncodeEnumValue(param, value)));
        return;
    }
    Int32 min = -kIntLimit, max = kIntLimit;
    double lo = 0, hi = 0;
    if (param->GetHardLimits(lo, hi)) {
        min = ToInt(lo);
        max = ToInt(hi);
    }
    // The soft limits start as the hard ones and are replaced only when the parameter has its own,
    // in the same order as in ReadFloatLimits.
    Int32 softMin = min, softMax = max;
    if (param->GetSoftLimits(lo, hi)) {
        softMin = ToInt(lo);
        softMax = ToInt(hi);
    }
    b.AddIntPort(port.kind, local, label, port.settings, value, min, max, softMin, softMax, 0);
}

// Takes the port settings by value because it may change the scale flags for this one port.
void AddStringParameterPort(NNodeBuilder& b, const LWShaderGUIInfo* cls, const ShaderParamInfo* param,
                            const std::string& local, const HostString& label, ParameterPortSettings port)
{
    HostString defaultText;
    const bool hasDefault = param->HasDefault() && param->GetDefaultText();
    if (hasDefault)
        defaultText = CStrToHostString(param->GetDefaultText());
    // A null pointer means no default, which differs from a default that is an empty text. The
    // pointer refers to the local defaultText, so it is valid only until this function returns.
    const HostString* text = hasDefault ? &defaultText : nullptr;
    // The name parameters of Volume get the preset button; any enum entries they have are not
    // offered in that case.
    if (IsVolumeNameParam(cls, param)) {
        port.settings.scaleFlags = 3;
        AddPresetGroupPort(b, 467, port.kind, local, label, port.settings, text);
        return;
    }
    // The entry names become one text with a line break after each: entries a and b give "a", a
    // break, "b" and a break. Without entries the text stays empty and the port is a plain text
    // field.
    std::string options;
    for (int i = 0; i < param->GetEnumEntryCount(); ++i)
        options += std::string(Text(param->GetEnumEntryName(i))) + "\n";
    b.AddStringPort(port.kind, local, label, port.settings, text, options.empty() ? 0 : 5, false, options);
}

} // namespace

// Searches the table from the top and returns the first match. The result refers to static data,
// so callers may keep it; a null or unknown name gives the uncategorized entry.
const CoreNodeClassEntry& FindCoreNodeClassEntry(const char* name)
{
    for (const CoreNodeClassEntry& row : CoreNodeClassTable)
        if (Equals(row.name, name))
            return row;
    return kFallbackEntry;
}

// Decides for one parameter whether the port is an input or a constant, whether it appears in the
// graph and when the user sees or can edit it. The type of the value plays no part;
// AddParameterPort adds what depends on it.
ParameterPortSettings MakeParameterPortSettings(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    ParameterPortSettings out;
    PortSettings& s = out.settings;
    s.flags = param->IsLinkOnly() ? PortSettings::kLinkedPort : 0u;
    const bool visible = param->IsVisibleForHost();
    // A hidden parameter still gets a port, so its value is kept in the node; it is marked
    // internal, and both of its conditions are "false" below.
    if (!visible) {
        s.flags |= PortSettings::kInternalHidden;
    } else {
        // Classes of these two type codes show all their visible parameters in the graph.
        if (cls->GetTypeCode() == 6 || cls->GetTypeCode() == 7)
            s.flags |= PortSettings::kShownInGraph;
        const char* className = ClassName(cls);
        // Material and StandardMaterial have their own short lists. The flag is cleared first, so
        // the list alone decides, even if the type code has just set it.
        if (Equals(className, "Material")) {
            s.flags &= ~UInt32(PortSettings::kShownInGraph);
            if (Listed(kMaterialShownPorts, param->GetName()))
                s.flags |= PortSettings::kShownInGraph;
        } else if (Equals(className, "StandardMaterial")) {
            s.flags &= ~UInt32(PortSettings::kShownInGraph);
            if (Listed(kStandardMaterialShownPorts, param->GetName()))
                s.flags |= PortSettings::kShownInGraph;
        }
    }
    // Set for hidden parameters too, since visibility is not asked here.
    if (IsConverterParameter(cls, param))
        s.flags |= PortSettings::kConverterPort;
    if (visible) {
        // The conditions are expressions the host evaluates with the class and parameter names as
        // arguments. For LWMathAdd and input1 the argument part is
        // ("LWMathAdd";"input1";getvaluedelegate), shared by the visible and the enabled test.
        const std::string args = std::string("(\"") + Text(GuiName(cls)) + "\";\"" + Text(param->GetName()) +
                                 "\";getvaluedelegate)";
        s.showCondition = "lorvane4kx.nodes.core.node_param_visible" + args;
        s.enableCondition = "lorvane4kx.nodes.core.node_param_enabled" + args;
    } else {
        s.showCondition = "false";
        s.enableCondition = "false";
    }
    s.scaleFlags = 0;
    // Only a parameter that is both visible and linkable can take a connection.
    out.kind = visible && param->IsLinkable() ? kPortInput : kPortConstant;
    return out;
}

// Adds the port that fits the parameter's type. False means that the type is not supported and
// makes the caller log it, so a parameter left out on purpose must not return false.
bool AddParameterPort(NNodeBuilder& b, const LWShaderGUIInfo* cls, const ShaderParamInfo* param, bool miscEntries)
{
    if (!ShaderInfo::IsParamSupported(param))
        return false;
    // A suppressed parameter is done without a port, which is why this returns true.
    if (ShaderInfo::IsSuppressedParam(cls, param))
        return true;
    const HostString label = CStrToHostString(Text(param->GetLabel()));
    // The local id is made from the parameter's name. It has to give the port names listed in the
    // command tables, or the commands would look for ports that do not exist.
    const std::string local = ToIdComponent(Text(param->GetName()));
    ParameterPortSettings port = MakeParameterPortSettings(cls, param);
    const int n = DefaultCount(param);

    switch (param->GetType()) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE: {
        // The catalogue writes colours with their alpha, which this port does not take.
        CheckDefaultCount(param, n <= 4);
        // Components missing from the default are 0. A fourth one, if present, is ignored.
        float c[3] = {DefaultOr(param, 0, 0), DefaultOr(param, 1, 0), DefaultOr(param, 2, 0)};
        AddColorDefault(c);
        b.AddColorPort(port.kind, local, label, port.settings, c);
        return true;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        CheckDefaultCount(param, n == 4);
        // The colour part is transformed apart from alpha, which is copied as it is and is 1,
        // fully opaque, when the default has none.
        float rgb[3] = {DefaultOr(param, 0, 0), DefaultOr(param, 1, 0), DefaultOr(param, 2, 0)};
        AddColorDefault(rgb);
        const float c[4] = {rgb[0], rgb[1], rgb[2], DefaultOr(param, 3, 1)};
        b.AddColorAlphaPort(port.kind, local, label, port.settings, c);
        return true;
    }
    case LW_GUITYPE_FLOAT3: {
        CheckDefaultCount(param, n == 3);
        // The limits are given once per parameter and apply to every component. This port takes no
        // soft limits; they only have an effect through the step, which is derived from them.
        const FloatLimits l = ReadFloatLimits(param);
        const float v[3] = {DefaultOr(param, 0, 0), DefaultOr(param, 1, 0), DefaultOr(param, 2, 0)};
        const float lo[3] = {l.min, l.min, l.min}, hi[3] = {l.max, l.max, l.max}, step[3] = {l.step, l.step, l.step};
        b.AddVector3Port(port.kind, local, label, port.settings, v, lo, hi, step);
        return true;
    }
    case LW_GUITYPE_FLOAT2: {
        CheckDefaultCount(param, n == 2);
        const FloatLimits l = ReadFloatLimits(param);
        const float v[2] = {DefaultOr(param, 0, 0), DefaultOr(param, 1, 0)};
        const float lo[2] = {l.min, l.min}, hi[2] = {l.max, l.max}, step[2] = {l.step, l.step};
        b.AddVector2Port(port.kind, local, label, port.settings, v, lo, hi, step);
        return true;
    }
    case LW_GUITYPE_FLOAT: {
        CheckDefaultCount(param, n == 1);
        // The only float port that receives the soft limits as well as the hard ones.
        const FloatLimits l = ReadFloatLimits(param);
        b.AddFloatPort(port.kind, local, label, port.settings, DefaultOr(param, 0, 0), l.min, l.max, l.softMin,
                       l.softMax, l.step);
        return true;
    }
    case LW_GUITYPE_BOOL:
        CheckDefaultCount(param, n == 1);
        // Any default other than 0 counts as true, and a missing one as false.
        b.AddBoolPort(port.kind, local, label, port.settings, DefaultOr(param, 0, 0) != 0);
        return true;
    case LW_GUITYPE_INT: AddIntegerPort(b, param, local, label, port); return true;
    case LW_GUITYPE_MATRIX4X4: {
        LWMatrix4x4 m;
        ReadMatrixDefault(cls, param, m);
        b.AddMatrixPort(port.kind, local, label, port.settings, m);
        return true;
    }
    case LW_GUITYPE_CURVE:
        // The separator and label come before the port, here as well as for files and gradients.
        AddMiscEntries(b, label, miscEntries);
        b.AddSplinePort(port.kind, local, label, port.settings);
        return true;
    case LW_GUITYPE_TEXTURE:
    case LW_GUITYPE_FILENAME:
        AddMiscEntries(b, label, miscEntries);
        // A file is no single value but a bundle of ports, with members such as path, framestart
        // and frameend. NNodeCommands.cpp reads and writes those members.
        b.AddLinkedPort(port.kind, local, label, Id("lorvane4kx.portbundle.file"), 1040227, port.settings);
        return true;
    // The link accepts light objects only.
    case LW_GUITYPE_LIGHT: b.AddLinkPort(port.kind, local, label, port.settings, {"Olight"}); return true;
    case LW_GUITYPE_TSPACE:
        // Adds to the flags set by MakeParameterPortSettings; replacing them would lose the linked
        // and hidden marks.
        port.settings.flags |= PortSettings::kNotAnimatable;
        b.AddStringPort(port.kind, local, label, port.settings, nullptr, 0, false, std::string());
        return true;
    case LW_GUITYPE_CSPACE:
        port.settings.flags |= PortSettings::kNotAnimatable;
        port.settings.scaleFlags = 3;
        // Only the first parameter of an attribute class names the attribute, which agrees with
        // index 0 in the preset table's rows for these classes.
        if (IsAttributeClass(ClassName(cls)) && param->GetIndex() == 0)
            AddPresetGroupPort(b, 466, port.kind, local, label, port.settings, nullptr);
        else
            b.AddStringPort(port.kind, local, label, port.settings, nullptr, 0, false, std::string());
        return true;
    case LW_GUITYPE_COLORRAMP:
        AddMiscEntries(b, label, miscEntries);
        b.AddGradientPort(port.kind, local, label, port.settings);
        return true;
    case LW_GUITYPE_STRING: AddStringParameterPort(b, cls, param, local, label, port); return true;
    // The link accepts camera objects only.
    case LW_GUITYPE_CAMERAPICKER: b.AddLinkPort(port.kind, local, label, port.settings, {"Ocamera"}); return true;
    case LW_GUITYPE_AOVNAME:
        b.AddStringPort(port.kind, local, label, port.settings, nullptr, 3, false, std::string());
        return true;
    case LW_GUITYPE_COLORSPACE:
        b.AddStringPort(port.kind, local, label, port.settings, nullptr, 4, false, std::string());
        return true;
    default: return false; // LAYERNAME outside a texture's companions
    }
}

// Outputs get a fixed default of zero and no real limits, because the shader computes their value.
// False means that the type has no output port.
bool AddOutputPort(NNodeBuilder& b, const LWShaderGUIInfo* cls, const ShaderOutputInfo* output, bool isFirst)
{
    const char* name = Text(output->GetName());
    // The label is made from the output's name, not from its own label, while the id keeps to the
    // name itself.
    const HostString label = StdToHostString(PrettifyName(name));
    const std::string local = ToIdComponent(name);
    PortSettings s;
    s.flags = PortSettings::kShownInGraph;
    // The caller passes true for one output per node, which then supplies the preview.
    if (isFirst)
        s.flags |= PortSettings::kPreviewPort;
    if (IsConverterOutput(cls, output))
        s.flags |= PortSettings::kConverterPort;
    switch (output->GetType()) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE: {
        const float c[3] = {0, 0, 0};
        b.AddColorPort(kPortOutput, local, label, s, c);
        return true;
    }
    case LW_GUITYPE_COLOR_RGBA: {
        // Alpha starts at 1, as for colour parameters without a default.
        const float c[4] = {0, 0, 0, 1};
        b.AddColorAlphaPort(kPortOutput, local, label, s, c);
        return true;
    }
    case LW_GUITYPE_FLOAT3: {
        const float v[3] = {0, 0, 0}, lo[3] = {-kFloatMax, -kFloatMax, -kFloatMax},
                    hi[3] = {kFloatMax, kFloatMax, kFloatMax};
        // The zero vector serves as both the default and the step.
        b.AddVector3Port(kPortOutput, local, label, s, v, lo, hi, v);
        return true;
    }
    case LW_GUITYPE_FLOAT2: {
        const float v[2] = {0, 0}, lo[2] = {-kFloatMax, -kFloatMax}, hi[2] = {kFloatMax, kFloatMax};
        b.AddVector2Port(kPortOutput, local, label, s, v, lo, hi, v);
        return true;
    }
    case LW_GUITYPE_FLOAT:
        b.AddFloatPort(kPortOutput, local, label, s, 0, -kFloatMax, kFloatMax, -kFloatMax, kFloatMax, 0);
        return true;
    case LW_GUITYPE_BOOL: b.AddBoolPort(kPortOutput, local, label, s, false); return true;
    case LW_GUITYPE_INT: b.AddIntPort(kPortOutput, local, label, s, 0, kIntMin, kIntLimit, kIntMin, kIntLimit, 0); return true;
    case LW_GUITYPE_MATRIX4X4: b.AddMatrixPort(kPortOutput, local, label, s, LWMatrix4x4()); return true;
    case LW_GUITYPE_STRING: b.AddStringPort(kPortOutput, local, label, s, nullptr, 0, false, std::string()); return true;
    case LW_GUITYPE_FILENAME: b.AddUrlPort(kPortOutput, local, label, s, nullptr); return true;
    default: return false;
    }
}

// Adds all ports of one shader class in the order of its user interface items, then its outputs.
// The builder must be between BeginNode and EndNode. False is returned only for a missing or
// unnamed class, before a port is made; a parameter that cannot be shown is logged and skipped.
bool AddShaderParameterPorts(NNodeBuilder& b, const LWShaderGUIInfo* cls, bool miscEntries)
{
    // The same builder serves all classes, so groups left open by the class before must not take
    // in this one's ports.
    b.ClearGroups();
    if (!cls || !ClassName(cls) || !*ClassName(cls))
        return false;
    // The classes that store to an AOV have their inputs laid out elsewhere. Zero means that this
    // is none of them and the general layout applies; the outputs are added below in either case.
    if (AddStoreAOVPorts(b, cls, miscEntries) == 0) {
        b.PushGroup(0);
        // Lets the first top-level group start open and the later ones closed.
        bool firstTopLevel = true;
        for (int i = 0; i < cls->GetUIItemCount(); ++i) {
            const ShaderUIItemInfo* item = cls->GetUIItem(i);
            if (!item)
                continue;
            HostString name = CStrToHostString(Text(item->GetName()));
            bool open = item->IsOpen();
            switch (item->GetKind()) {
            case LW_UIITEM_GROUP:
                // A top-level group cannot lie inside another, so all open groups are dropped
                // before it begins. Its stored open state is replaced: only the first one is open,
                // and an unnamed first one uses up that turn too. It then falls through to the
                // code shared with nested groups, which keep their own open state.
                name = ShaderInfo::GetParamDisplayName(name, cls);
                b.ClearGroups();
                open = firstTopLevel;
                firstTopLevel = false;
                [[fallthrough]];
            case LW_UIITEM_GROUP_BEGIN: {
                // A group without a name gets no heading but is still pushed, so that the matching
                // group end has something to pop and the groups around it stay balanced.
                if (name.IsEmpty()) {
                    b.PushGroup(0);
                    break;
                }
                GroupSettings group;
                group.titleBar = true;
                group.openByDefault = open;
                group.showInPortList = true;
                b.BeginGroup(name, group);
                break;
            }
            case LW_UIITEM_GROUP_END: b.PopGroup(); break;
            case LW_UIITEM_PARAMS:
                for (int p = 0; p < item->GetParamCount(); ++p) {
                    const ShaderParamInfo* param = item->GetParam(p);
                    // The log entry is written here because only false means unsupported;
                    // suppressed parameters pass without one.
                    if (param && !AddParameterPort(b, cls, param, miscEntries))
                        LogUnsupported(cls, p, param->GetLabel(), param->GetName(), param->GetType(),
                                       param->GetSubType());
                }
                break;
            case LW_UIITEM_SEPARATOR: b.AddSeparator(name, std::string()); break;
            default: break;
            }
        }
        // Closes the last top-level group, or the group pushed at the start if the class has no
        // top-level group.
        b.PopGroup();
    }

    // The outputs get a group of their own, kept apart from the inputs.
    b.PushGroup(1);
    bool first = true;
    for (int i = 0; i < cls->GetOutputCount(); ++i) {
        const ShaderOutputInfo* output = cls->GetOutput(i);
        if (!output)
            continue;
        if (ShaderInfo::IsOutputSupported(output)) {
            (void)AddOutputPort(b, cls, output, first);
            // Cleared only after a supported output, so an unsupported one at the front does not
            // take the preview mark with it.
            first = false;
        } else {
            LogUnsupported(cls, i, output->GetLabel(), output->GetName(), output->GetType(), output->GetSubType());
        }
    }
    b.PopGroup();
    return true;
}

namespace {

// Every command of the core nodes answers state 3.
Result<Int32> CommandState(const DataDictionary&)
{
    return Int32(3);
}

// Registers one button handler with the host and keeps the registration object. The command is
// enabled through CommandState, the same for all commands.
Result<void> RegisterCommand(NodeSystemHost& host, const char* nodeId, const std::string& commandId,
                             std::function<Result<void>(const DataDictionary&)> execute)
{
    DescriptionCommandHandler handler;
    handler.state = &CommandState;
    handler.execute = std::move(execute);
    Result<Registration> r = host.RegisterDescriptionCommand(IdFromString(nodeId), IdFromString(commandId), Id(),
                                                             std::move(handler));
    // The registration is moved out of the result below, so the error has to be dealt with first.
    if (r.IsError())
        return r.GetError();
    // Taken back with the node module's other registrations.
    return KeepNodeRegistration(Id("zentor.descriptioncommands"), IdFromString(commandId), std::move(*r));
}

// Reports an error and turns it into a true, which lets the steps below stop with a single test.
bool Failed(const Result<void>& r)
{
    if (r.IsOk())
        return false;
    ReportError(r.GetError());
    return true;
}

} // namespace

// Builds one node description per shader class and then registers the database, the node space's
// nodes and the commands, in that order. The first failure is reported and ends the function with
// false; what was registered before it is not taken back here.
bool BuildCoreNodeDescriptions()
{
    const Id databaseId(CoreNodeDatabase::kId);
    Result<ObjectRef> object = CreateCoreNodeDatabase(databaseId);
    if (object.IsError()) {
        ReportError(object.GetError());
        return false;
    }
    // Points into the object created above, which therefore has to stay alive while the
    // descriptions are added.
    CoreNodeDatabase* database = CoreNodeDatabase::FromObject(*object);
    NNodeBuilder builder;
    builder.Reset();
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    // Without the shader catalogue there is nothing to describe, so this ends before anything is
    // registered with the host.
    if (!package || !database) {
        ReportAssertion(kSource, __LINE__);
        return false;
    }
    for (int i = 0; i < package->GetClassCount(); ++i) {
        const LWShaderGUIInfo* cls = package->GetClass(i);
        // The node id is made from the class name, so a class without one cannot become a node and
        // is skipped.
        if (!cls || !GuiName(cls) || !*GuiName(cls))
            continue;
        // Never fails: a class without a row gets the uncategorized menu entry, no style and no
        // tags.
        const CoreNodeClassEntry& row = FindCoreNodeClassEntry(GuiName(cls));
        NodeInfo info;
        info.id = ShaderClassNodeId(GuiName(cls));
        info.label = ShaderInfo::GetDisplayName(cls);
        info.processorId = kCoreNodeProcessorId;
        info.menuCategory = row.menuCategory;
        info.tags = CStrToHostString(row.keywords);
        info.SetCategory(row.style);
        builder.BeginNode(info);
        (void)AddShaderParameterPorts(builder, cls, false);
        // The node has to be ended before its description is handed to the database in the next
        // step.
        builder.EndNode();
        if (Failed(database->AddNodeDescriptions(builder.description)))
            return false;
    }

    // Asked for only after the database is filled, so a failure while filling it leaves the host
    // without a half-complete database.
    NodeSystemHost* host = NodeSystem();
    if (!host) {
        ReportError(Error(ErrorKind::IllegalState, kSource, __LINE__, "@No host node system"));
        return false;
    }
    if (Failed(host->RegisterDescriptionDatabase(databaseId, *object)))
        return false;
    // Takes the id of the database registered just above, so the two calls cannot change places.
    if (Failed(RegisterNodeSpaceNodes(databaseId)))
        return false;
    for (const AttributePresetCommandRow& row : AttributePresetCommandTable) {
        // The handler runs long after this loop, so it captures a copy of the row and not a
        // reference to the loop variable. The copied pointers stay valid because they refer to
        // string literals.
        const AttributePresetCommandRow kept = row;
        if (Failed(RegisterCommand(*host, row.nodeId, AttributePresetCommandId(row),
                                   [kept](const DataDictionary& args) { return RunAttributePresetCommand(kept, args); })))
            return false;
    }
    // Every file port gets the three commands; kind is captured with the row, as one handler
    // function serves them all.
    for (const FileBundleCommandRow& row : FileBundleCommandTable)
        for (Int32 kind : {kFileCommandDetectFrames, kFileCommandEdit, kFileCommandLocate}) {
            const std::string commandId = FileBundleCommandId(row, kind);
            // An empty id stands for a kind that FileBundleCommandId does not know, and nothing
            // can be registered under it.
            if (commandId.empty())
                continue;
            const FileBundleCommandRow kept = row;
            if (Failed(RegisterCommand(*host, row.nodeId, commandId, [kept, kind](const DataDictionary& args) {
                    return RunFileBundleCommand(kept, kind, args);
                })))
                return false;
        }
    return true;
}
