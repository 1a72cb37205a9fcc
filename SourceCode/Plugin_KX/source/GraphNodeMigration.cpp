// Shader-node containers written by older versions, brought up to the current layout one version
// at a time when a node is read from a file.
#include "GraphNodes.h"

#include "ShaderInfo.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Brings a stored node container up to layout version 7 when the node is read. Read looks up the
// shader class by its stored name, then runs each step above the stored version in rising order;
// most steps touch only certain classes. Later steps use what earlier ones wrote, as when the
// gamma values moved by version 6 are turned into colour spaces by version 7. Parameters still
// absent are filled with defaults only after all steps, and the new version is stored last.
// Without class metadata no step runs and the version stays as it was.
constexpr double kGammaEpsilon = 2.220446049250313e-16;

// Where the older "Volume" kept its absorption curve.
constexpr Int32 VOLUME_LEGACY_ABSORPTION_CURVE = 10006;
// "PhysicalSky": the setting that older scenes had off.
constexpr Int32 PHYSICALSKY_LEGACY_SWITCH = 10040;

// Needs a non-null class; callers get here only after the lookup in Read succeeded.
bool IsClass(const LWShaderGUIInfo* cls, const char* name)
{
    return std::strcmp(cls->GetClassName(), name) == 0;
}

// The description id of the class's parameter of that name, or -1.
Int32 ParamId(const LWShaderGUIInfo* cls, const char* name, const ShaderParamInfo** param = nullptr)
{
    Int32 id = -1;
    const ShaderParamInfo* p = ShaderInfo::FindParamByName(cls, name, nullptr, &id);
    if (param)
        *param = p;
    return p ? id : -1;
}

// The index of the first entry with the value; the value itself when no entry has it.
Int32 EntryIndexOfValue(const ShaderParamInfo* param, Int32 value)
{
    // With entry values 0, 2 and 5, the value 5 gives index 2, while 7 has no entry and comes back
    // as 7.
    for (int i = 0; i < param->GetEnumEntryCount(); ++i)
        if (param->GetEnumEntryValue(i) == value)
            return i;
    return value;
}

// Integer parameters without entries are plain numbers, and the index conversion must leave them
// alone.
bool IsEnumParam(const ShaderParamInfo* param)
{
    return param->GetType() == LW_GUITYPE_INT && param->GetEnumEntryCount() > 0;
}

void UpgradeFileParams(const LWShaderGUIInfo* cls, BaseContainer& data)
{
    // This step goes by the stored type and not by the version: only a texture value still held as
    // a plain path is converted, so values of another type pass through untouched.
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param != nullptr);
        if (!param || param->GetType() != LW_GUITYPE_TEXTURE)
            continue;
        const Int32 id = ShaderInfo::GetParamDescId(cls, param);
        const HostVariant* stored = id >= ShaderInfo::kFirstParamDescId ? data.Find(id) : nullptr;
        if (stored && stored->GetType() == HostVariant::Type::Path)
            UpgradeFileParamToLWFile(data, id);
    }
}

// Version 1 stored enumerations as entry indices.
void UpgradeEnumIndices(const LWShaderGUIInfo* cls, BaseContainer& data)
{
    // Settings older scenes did not store: what they meant then.
    static const struct {
        const char* className;
        const char* param;
        Int32 value;
    } kOldDefaults[] = {{"Skin", "mode", -1}, {"Material", "ms_mode", 0}, {"SubSurfaceScatter", "mode", 0}};
    for (const auto& row : kOldDefaults) {
        const ShaderParamInfo* param = nullptr;
        // The parameter is looked up only when the class matches, and an id of 0 or more also
        // means that param was set, so it can be used below.
        const Int32 id = IsClass(cls, row.className) ? ParamId(cls, row.param, &param) : -1;
        // A stored setting wins. An absent one is written as an entry index, not a value, because
        // the loop at the end of this function still turns indices into values.
        if (id >= 0 && !data.Has(id))
            data.SetInt32(id, EntryIndexOfValue(param, row.value));
    }

    if (IsClass(cls, "AmbientOcclusion")) {
        // Its first output mode was dropped; the others moved down by one.
        const ShaderParamInfo* param = nullptr;
        // This has to come before the general conversion below, while the stored number is still
        // an entry index.
        const Int32 id = ParamId(cls, "outputMode", &param);
        if (id >= 0 && data.Has(id)) {
            LWKX_ASSERT(param->GetType() == LW_GUITYPE_INT);
            const int count = param->GetEnumEntryCount();
            if (param->GetType() == LW_GUITYPE_INT && count > 0) {
                Int32 index = data.GetInt32(id);
                // With 3 entries, stored 3 becomes 2 and stored 0 stays 0; stored 4 becomes 3,
                // which is past the end, and is replaced by the default's index.
                if (index > 0)
                    --index;
                // An index at or past the entry count names no entry: the default instead, as the
                // entry index the conversion below turns back into its value.
                if (index < 0 || index >= count) {
                    const Int32 def = param->GetDefaultCount() > 0 ? Int32(param->GetDefault(0)) : 0;
                    index = EntryIndexOfValue(param, def);
                }
                data.SetInt32(id, index);
            }
        }
    }

    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param != nullptr);
        if (!param || !IsEnumParam(param))
            continue;
        const Int32 id = ShaderInfo::GetParamDescId(cls, param);
        if (id < ShaderInfo::kFirstParamDescId || !data.Has(id))
            continue;
        const Int32 stored = data.GetInt32(id);
        // With entry values 0, 2 and 5, a stored index 1 becomes the value 2. A number outside the
        // entries is taken as a value already and kept.
        const Int64 value = stored >= 0 && stored < param->GetEnumEntryCount() ? param->GetEnumEntryValue(stored)
                                                                                 : stored;
        // The signed value is compared in decoded form and encoded again for storage, so negative
        // entry values survive; an entry whose index equals its value needs no write.
        if (value != ShaderInfo::DecodeSignedEnum(stored))
            data.SetInt32(id, Int32(ShaderInfo::EncodeSignedEnum(value)));
    }
}

// The older "Volume" shaped its absorption with a curve; it is a ramp now.
void UpgradeVolumeAbsorption(const LWShaderGUIInfo* cls, BaseContainer& data)
{
    // Without the old curve the ramp is left alone here, and FillMissingParameters gives it the
    // default later if it is absent.
    const auto* curve =
        static_cast<const CurveData*>(data.GetCustomData(VOLUME_LEGACY_ABSORPTION_CURVE, CUSTOMDATATYPE_CURVE));
    const Int32 rampId = ParamId(cls, "absorption_ramp");
    if (curve && rampId >= 0) {
        auto gradient = std::make_shared<Gradient>();
        // The curve's height becomes a grey of the same value at full brightness, so 0.25 gives
        // the colour (0.25, 0.25, 0.25).
        auto addKnot = [&](double position, double v) {
            GradientKnot knot;
            knot.color = Vector(v, v, v);
            knot.brightness = 1.0;
            knot.position = position;
            knot.bias = 0.5;
            knot.interpolation = GRADIENT_INTERPOLATION_LINEARKNOT;
            gradient->InsertKnot(knot);
        };
        // The knot count is tested first, which keeps the two GetKnot calls within range. Such a
        // curve needs only its two end values.
        const bool straight = curve->GetKnotCount() == 2 &&
                              curve->GetKnot(0)->interpolation == CURVEINTERPOLATION_LINEAR &&
                              curve->GetKnot(1)->interpolation == CURVEINTERPOLATION_LINEAR;
        if (straight) {
            addKnot(0.0, curve->Evaluate(0.0).y);
            addKnot(1.0, curve->Evaluate(1.0).y);
        } else {
            // A knot wherever the sampled curve changes.
            double last = 0.0;
            // 64 samples divided by 63 reach both ends: i = 0 gives 0.0 and i = 63 gives 1.0. The
            // first sample makes a knot in any case, since there is no earlier value to compare
            // with.
            for (int i = 0; i < 64; ++i) {
                const double x = i / 63.0;
                const double v = curve->Evaluate(x).y;
                if (i == 0 || std::fabs(v - last) >= kGammaEpsilon) {
                    addKnot(x, v);
                    last = v;
                }
            }
        }
        data.Set(rampId, HostVariant(std::shared_ptr<const CustomDataValue>(std::move(gradient))));
    }
    const Int32 tintId = ParamId(cls, "absorption_tint");
    // The tint is set to white whether or not a curve was found, replacing a stored one.
    if (tintId >= 0)
        data.Set(tintId, HostVariant(Vector(1.0, 1.0, 1.0)));
}

// Moves gamma values to new ids and derives their override flags. The ids written here are the
// ones the next version step reads, for example 10003, 10004 and 10005 for the first "Environment"
// texture.
void UpgradeGammaValues(const LWShaderGUIInfo* cls, BaseContainer& data)
{
    if (IsClass(cls, "Light_Dome")) {
        UpgradeScalarToFlag(data, 10003, 10005, 10004, -1);
        UpgradeScalarToFlag(data, 10016, 10019, 10017, 10018);
    } else if (IsClass(cls, "Environment")) {
        // Each row holds the old value's id, the new value's id, the flag and the second flag, in
        // the order UpgradeScalarToFlag takes them.
        static const Int32 kTextures[][4] = {{10002, 10005, 10003, 10004},
                                             {10023, 10026, 10024, 10025},
                                             {10034, 10037, 10035, 10036},
                                             {10044, 10047, 10045, 10046},
                                             {10054, 10057, 10055, 10056}};
        // A texture whose override was already on has been moved before.
        for (const auto& t : kTextures)
            if (!data.GetBool(t[2], false))
                UpgradeScalarToFlag(data, t[0], t[1], t[2], t[3]);
    }
}

// Reads flags and values in the layout the previous step left behind, so it must run after
// UpgradeGammaValues for "Environment" and "Light_Dome".
void UpgradeGammaToColorSpaces(const LWShaderGUIInfo* cls, BaseContainer& data)
{
    if (IsClass(cls, "CameraMap")) {
        // The value is copied to 10029 first, because the conversion is told to read it there; an
        // absent one counts as 1.0.
        data.SetFloat(10029, data.GetFloat(10001, 1.0));
        ConvertGammaToInputColorSpace(data, true, false, 10029, true, 10000);
    } else if (IsClass(cls, "Environment")) {
        ConvertLegacyGammaParams(data, 10003, 10004, 10005, true, 10001);
        ConvertLegacyGammaParams(data, 10024, 10025, 10026, true, 10022);
        ConvertLegacyGammaParams(data, 10035, 10036, 10037, true, 10033);
        ConvertLegacyGammaParams(data, 10045, 10046, 10047, true, 10043);
        ConvertLegacyGammaParams(data, 10055, 10056, 10057, true, 10053);
    } else if (IsClass(cls, "Light_Dome")) {
        ConvertLegacyGammaParams(data, 10004, -1, 10005, true, 10001);
        ConvertLegacyGammaParams(data, 10017, 10018, 10019, true, 10015);
    } else if (IsClass(cls, "Sprite")) {
        ConvertLegacyGammaParams(data, 10008, 10009, 10010, true, 10001);
    } else if (IsClass(cls, "TextureSampler")) {
        ConvertLegacyGammaParams(data, 10003, 10004, 10005, false, 10000);
    }
}

} // namespace

void UpgradeScalarToFlag(BaseContainer& data, Int32 fromId, Int32 toId, Int32 flagId, Int32 secondFlagId)
{
    const double value = data.GetFloat(fromId, 1.0);
    data.SetBool(flagId, false);
    if (secondFlagId != -1)
        data.SetBool(secondFlagId, false);
    data.SetFloat(toId, value);
    if (std::fabs(value - 1.0) >= kGammaEpsilon)
        data.SetBool(flagId, true);
}

// Parameters the class gained after the node was stored take their defaults, as on a new node:
// an absent value would otherwise reach the core as zero.
void ShaderNodeCommon::FillMissingParameters(HostElement* node, const LWShaderGUIInfo* cls, BaseContainer& data)
{
    BaseContainer defaults;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        const Int32 id = param ? ShaderInfo::GetParamDescId(cls, param) : -1;
        if (id < 0 || data.Find(id))
            continue;
        // Called here only for the default, which it leaves in the scratch container under the
        // same id; nothing is copied when it leaves none.
        DescribeShaderParameter(nullptr, cls, param, id, -1, &defaults, visibilityOverrides, nullptr, nullptr, node,
                                false, nullptr, false);
        if (const HostVariant* value = defaults.Find(id))
            data.Set(id, *value);
    }
}

void ShaderNodeCommon::Read(HostElement* node, BaseContainer* data, HostDataStream& stream, Int32 level)
{
    (void)stream;
    LWKX_ASSERT(data != nullptr);
    if (!data)
        return;
    // The steps below raise this local copy, and it is written back only at the end, once all of
    // them have run.
    Int32 version = data->GetInt32(SHADERNODE_VERSION);
    const std::string className = HostToStdString(data->GetString(SHADERNODE_CLASS));
    const LWShaderGUIInfo* cls = className.empty() ? nullptr : ShaderInfo::GetGUIInfo(className.c_str());
    if (!className.empty() && !cls)
        LW_Log(LW_LOG_ERROR, "Could not find shader metadata for class '%s'", className.c_str());

    // With no class the upgrades are skipped and the stored version is kept, so the container can
    // still be upgraded on a later read that finds the class.
    if (cls) {
        if (level == 0)
            UpgradeFileParams(cls, *data);
        // Each step tests the version anew, so a container at version 3 skips the first two steps
        // and runs all the others. A new step belongs after the last one, with the next number.
        if (version < 2) {
            UpgradeEnumIndices(cls, *data);
            version = 2;
        }
        if (version < 3) {
            const Int32 id = ParamId(cls, "updatedMode");
            // Nodes from before this version get the mode switched off explicitly; otherwise the
            // default for new nodes would be filled in below.
            if (IsClass(cls, "ColorCorrection") && id >= 0)
                data->SetBool(id, false);
            version = 3;
        }
        if (version < 4) {
            if (IsClass(cls, "Volume"))
                UpgradeVolumeAbsorption(cls, *data);
            version = 4;
        }
    }

    // Done even without a class, since GetParamContainer returns null when this sub-container is
    // absent. It also has to exist before the "Hair" step writes into it.
    if (!data->GetContainer(SHADERNODE_COMPATIBILITY))
        data->SetContainer(SHADERNODE_COMPATIBILITY, BaseContainer());
    LWKX_ASSERT(data->GetContainer(SHADERNODE_COMPATIBILITY) != nullptr);

    if (cls) {
        if (version < 5) {
            if (IsClass(cls, "PhysicalSky")) {
                data->SetInt32(PHYSICALSKY_LEGACY_SWITCH, 1);
            } else if (IsClass(cls, "Hair")) {
                // The stored sub-container is read-only here, so a copy is changed and set back,
                // which keeps its other entries. The translation later reads this flag to switch
                // on "shaveCompatibility".
                const BaseContainer* stored = data->GetContainer(SHADERNODE_COMPATIBILITY);
                BaseContainer compatibility = stored ? *stored : BaseContainer();
                compatibility.SetBool(SHADERNODE_COMPAT_HAIR_SHAVE, true);
                data->SetContainer(SHADERNODE_COMPATIBILITY, compatibility);
            }
            version = 5;
        }
        if (version < 6) {
            UpgradeGammaValues(cls, *data);
            version = 6;
        }
        if (version < 7) {
            UpgradeGammaToColorSpaces(cls, *data);
            version = 7;
        }
        // This must follow the version steps: UpgradeEnumIndices gives absent settings their old
        // meaning, and a default filled in earlier would look like a stored choice.
        FillMissingParameters(node, cls, *data);
        data->SetInt32(SHADERNODE_VERSION, version);
    }
}
