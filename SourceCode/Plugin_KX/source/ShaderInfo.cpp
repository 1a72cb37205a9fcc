/*
 * Answers questions about core shader classes for the graph nodes: which host data type a
 * parameter or output has, which description id it gets, whether it shows a port or an editable
 * field, and what it is called. Parameters and outputs share one id space, parameters below
 * kFirstOutputDescId and outputs from there on, so an id alone tells the two apart. Nothing is
 * stored here; each answer is worked out from the class information passed in and from constant
 * tables.
 */
#include "ShaderInfo.h"

#include "ShaderCatalogue.h"
#include "base/Utils.h"

#include <cstring>
#include <vector>

namespace ShaderInfo {

namespace {

// One row per GUI type, found by using the type value as the index, so the order of the rows must
// follow the numbering of the types. A host type of 0 marks a type the host cannot show, such as
// FLOAT4 or UV.
struct TypeRow {
    const char* name;
    Int32 hostType;
};

// Descriptions and ports use the same host types.
constexpr TypeRow kTypes[] = {
    {"COLOR_RGB", 3},         {"COLOR_RGBA", 1036232}, {"FLOAT4", 0},       {"FLOAT3", 23},     {"FLOAT2", 23},
    {"FLOAT", 19},            {"BOOL", 400006001},     {"INT", 15},         {"UINT4", 0},       {"MATRIX4X4", 25},
    {"CURVE", 1009060},       {"TEXTURE", 1036765},    {"LIGHT", 133},      {"TSPACE", 130},    {"CSPACE", 130},
    {"UV", 0},                {"UVW", 0},              {"COLORRAMP", 1000481}, {"STRING", 130}, {"CAMERAPICKER", 133},
    {"AOVNAME", 1040180},     {"LAYERNAME", 130},      {"CLOSURE", 3},      {"FILENAME", 1036765}, {"COLORSPACE", 130},
};
constexpr int kTypeCount = int(sizeof(kTypes) / sizeof(kTypes[0]));
// Catches a row added or lost by accident, but not two rows swapped.
static_assert(kTypeCount == 25);

Int32 HostType(int type)
{
    // Types outside the table give 0 and so count as unsupported rather than reading past the end.
    return type >= 0 && type < kTypeCount ? kTypes[type].hostType : 0;
}

bool Equals(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

bool TypeNameIs(const LWShaderGUIInfo* cls, const char* name)
{
    return cls && Equals(cls->GetTypeName(), name);
}

HostString Symbol(const LWShaderGUIInfo* cls, const char* name)
{
    // Joins the fixed prefix, the class name and the parameter name in upper case: class "Foo"
    // with parameter "gain" ends in FOO_GAIN. A null class leaves its part empty.
    HostString s("LORVANE_SHADER_");
    s += CStrToHostString(cls ? cls->GetClassName() : "").ToUpper();
    s += HostString("_");
    s += CStrToHostString(name).ToUpper();
    return s;
}

} // namespace

const char* GetParamTypeName(int type)
{
    return type >= 0 && type < kTypeCount ? kTypes[type].name : "Unknown";
}

Int32 GetParamDescDataType(int type)
{
    return HostType(type);
}

Int32 GetParamPortDataType(int type)
{
    return HostType(type);
}

bool IsDataTypeSupported(Int32 dataType)
{
    return dataType != 0;
}

bool IsParamSupported(const ShaderParamInfo* param)
{
    LWKX_ASSERT(param != nullptr);
    // Support is decided by the port type, which is the same as the description type because both
    // come from HostType.
    return param && IsDataTypeSupported(GetParamPortDataType(param->GetType()));
}

bool IsOutputSupported(const ShaderOutputInfo* output)
{
    LWKX_ASSERT(output != nullptr);
    return output && IsDataTypeSupported(GetParamPortDataType(output->GetType()));
}

bool IsFileParamType(int type)
{
    return type == LW_GUITYPE_TEXTURE || type == LW_GUITYPE_FILENAME;
}

bool IsNonSpaceParamType(int type)
{
    return type != LW_GUITYPE_TSPACE && type != LW_GUITYPE_CSPACE;
}

bool IsCameraPickerType(int type)
{
    return type == LW_GUITYPE_CAMERAPICKER;
}

Int32 ParamIndexToDescId(const LWShaderGUIInfo* cls, int index)
{
    (void)cls;
    return kFirstParamDescId + index;
}

Int32 GetParamDescId(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    LWKX_ASSERT(cls && param);
    // Uses the parameter's own index rather than its position in the class's list.
    // FindParamByDescId reverses this.
    return param ? kFirstParamDescId + param->GetIndex() : kNoParamDescId;
}

Int32 GetOutputDescId(const LWShaderGUIInfo* cls, const ShaderOutputInfo* output)
{
    LWKX_ASSERT(cls && output);
    return output ? kFirstOutputDescId + output->GetIndex() : kNoOutputDescId;
}

int DescIdToOutputIndex(Int32 id)
{
    LWKX_ASSERT(id >= kFirstOutputDescId);
    return id - kFirstOutputDescId;
}

const ShaderParamInfo* FindParamByName(const LWShaderGUIInfo* cls, const char* name, int* position, Int32* descId)
{
    // Both results are set to -1 first, so a caller that ignores the return value can still tell
    // that nothing was found.
    if (position)
        *position = -1;
    if (descId)
        *descId = -1;
    LWKX_ASSERT(cls && name);
    if (!cls || !name)
        return nullptr;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* p = cls->GetParam(i);
        if (p && Equals(p->GetName(), name)) {
            if (position)
                *position = i;
            // Position and id may differ: the position counts through the list, while the id is
            // built from the index the parameter reports.
            if (descId)
                *descId = kFirstParamDescId + p->GetIndex();
            return p;
        }
    }
    return nullptr;
}

UInt32 FindParamDescIdByName(const LWShaderGUIInfo* cls, const char* name)
{
    Int32 id = -1;
    FindParamByName(cls, name, nullptr, &id);
    // An unknown name gives -1 converted to unsigned, which is 4294967295, so callers must compare
    // with that and not test for a negative number.
    return UInt32(id);
}

const ShaderParamInfo* FindParamByDescId(const LWShaderGUIInfo* cls, Int32 id)
{
    LWKX_ASSERT(cls != nullptr);
    // Ids from kFirstOutputDescId on belong to outputs and are refused, even if a parameter had a
    // matching index.
    if (!cls || id < kFirstParamDescId || id >= kFirstOutputDescId)
        return nullptr;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* p = cls->GetParam(i);
        if (p && p->GetIndex() == id - kFirstParamDescId)
            return p;
    }
    return nullptr;
}

const ShaderOutputInfo* FindOutputByDescId(const LWShaderGUIInfo* cls, Int32 id)
{
    LWKX_ASSERT(cls != nullptr);
    // The id for "no output" is an expected input and is answered before the assertion, which is
    // meant for ids of the wrong kind.
    if (!cls || id == kNoOutputDescId)
        return nullptr;
    LWKX_ASSERT(id >= kFirstOutputDescId);
    if (id < kFirstOutputDescId)
        return nullptr;
    for (int i = 0; i < cls->GetOutputCount(); ++i) {
        const ShaderOutputInfo* o = cls->GetOutput(i);
        if (o && o->GetIndex() == id - kFirstOutputDescId)
            return o;
    }
    return nullptr;
}

Int64 EncodeSignedEnum(Int64 value)
{
    // Negative values are moved above the 16-bit range: -1 becomes 65535 + 1 = 65536 and -5
    // becomes 65540. Values from 0 to 65535 stay as they are.
    return value < 0 ? 0xFFFF - value : value;
}

Int64 DecodeSignedEnum(Int64 stored)
{
    // The inverse of the encoding: 65536 gives 65535 - 65536 = -1. A plain value of 65536 or more
    // would also come back negative, so enum values must stay below that.
    return stored < 0x10000 ? stored : 0xFFFF - stored;
}

Int64 EncodeEnumValue(const ShaderParamInfo* param, Int64 value)
{
    LWKX_ASSERT(param && param->GetType() == LW_GUITYPE_INT);
    // Only integers with enum entries are encoded. A plain integer may use the full range and is
    // passed through, and DecodeEnumValue makes the same test so that the two stay in step.
    return param && param->GetEnumEntryCount() > 0 ? EncodeSignedEnum(value) : value;
}

Int64 DecodeEnumValue(const ShaderParamInfo* param, Int64 stored)
{
    LWKX_ASSERT(param && param->GetType() == LW_GUITYPE_INT);
    return param && param->GetEnumEntryCount() > 0 ? DecodeSignedEnum(stored) : stored;
}

bool HasInputPort(const ShaderParamInfo* param, const LWShaderGUIInfo* cls, bool includeFileTypes)
{
    (void)cls;
    LWKX_ASSERT(param != nullptr);
    if (!param || !param->IsVisibleForHost())
        return false;
    // A linkable parameter has a port whatever its type. File parameters that are not linkable get
    // one only if the caller asks for them.
    if (param->IsLinkable())
        return true;
    return includeFileTypes && IsFileParamType(param->GetType());
}

bool IsEditableParam(const ShaderParamInfo* param, const LWShaderGUIInfo* cls)
{
    LWKX_ASSERT(param != nullptr);
    // Companions of a texture parameter are left out, as they do not count as fields of their own.
    return param && param->IsVisibleForHost() && !param->IsHidden() && !IsTextureCompanionParam(param, cls);
}

bool IsSuppressedParam(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    LWKX_ASSERT(cls && param);
    if (!cls || !param)
        return false;
    if (IsTextureCompanionParam(param, cls))
        return true;
    // Besides companions, a few numbered gamma parameters are suppressed, and only for these two
    // class types. The same names in any other class are kept.
    const char* name = param->GetName();
    if (TypeNameIs(cls, "Environment"))
        for (const char* g : {"gamma0", "gamma1", "gamma2", "gamma3", "gamma4"})
            if (Equals(name, g))
                return true;
    if (TypeNameIs(cls, "Light_Dome"))
        return Equals(name, "gamma0") || Equals(name, "gamma1");
    return false;
}

bool IsTextureCompanion(const ShaderParamInfo* param, int type, const char* suffix, const LWShaderGUIInfo* cls)
{
    LWKX_ASSERT(param && suffix && cls);
    if (!param || !suffix || !cls || param->GetType() != type)
        return false;
    const std::string name = param->GetName();
    const size_t n = std::strlen(suffix);
    if (name.find(suffix) == std::string::npos || name.size() <= n)
        return false;
    // The base name is what remains without the suffix: for "diffuse_layername" it is "diffuse".
    // The parameter counts as a companion only if the class also has a TEXTURE parameter of
    // exactly that name.
    const std::string base = name.substr(0, name.size() - n);
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* p = cls->GetParam(i);
        if (p && p->GetName() == base && p->GetType() == LW_GUITYPE_TEXTURE)
            return true;
    }
    return false;
}

bool IsTextureCompanionParam(const ShaderParamInfo* param, const LWShaderGUIInfo* cls)
{
    // Type and suffix must agree, so a LAYERNAME parameter ending in "_colorSpace" is no
    // companion.
    return IsTextureCompanion(param, LW_GUITYPE_LAYERNAME, "_layername", cls) ||
           IsTextureCompanion(param, LW_GUITYPE_COLORSPACE, "_colorSpace", cls);
}

HostString GetParamDescSymbol(const LWShaderGUIInfo* cls, const ShaderParamInfo* param)
{
    LWKX_ASSERT(cls && param);
    return Symbol(cls, param ? param->GetName() : "");
}

HostString GetOutputDescSymbol(const LWShaderGUIInfo* cls, const ShaderOutputInfo* output)
{
    LWKX_ASSERT(cls && output);
    return Symbol(cls, output ? output->GetName() : "");
}

HostString GetDisplayName(const LWShaderGUIInfo* cls)
{
    if (!cls)
        return HostString();
    std::string title = cls->GetTitle() ? cls->GetTitle() : "";
    // Only a prefix is removed, so "LW Sky" is first cut to " Sky" and then trimmed to "Sky",
    // while the same letters later in a title stay.
    if (title.compare(0, 2, "LW") == 0)
        title.erase(0, 2);
    HostString name = StdToHostString(title);
    TrimString(name, U' ');
    return name;
}

HostString GetParamDisplayName(const HostString& label, const LWShaderGUIInfo* cls)
{
    // A shorter label for one long entry of the Material class; other labels pass through
    // unchanged.
    if (TypeNameIs(cls, "Material") && label == HostString("Sub-Surface Multiple Scattering"))
        return HostString("Multi-SSS");
    return label;
}

std::string TranslateName(const LWShaderGUIInfo* cls, const std::string& name)
{
    const LWShaderPackageTranslationInfo* info = ShaderCatalogue::GetTranslationInfo();
    // Each step of the lookup may come up empty: no translation data, no entry for the class or no
    // rename for the name. In all these cases the name is returned as it came.
    const LWShaderClassTranslationInfo* renames = info && cls ? info->FindClass(cls->GetTranslationKey()) : nullptr;
    const char* current = renames ? renames->FindCurrentName(name.c_str()) : nullptr;
    return current ? current : name;
}

void CollectPortGroups(std::map<const ShaderParamInfo*, std::string>& groups, std::set<std::string>& paths,
                       const LWShaderGUIInfo* cls)
{
    LWKX_ASSERT(cls != nullptr);
    if (!cls)
        return;
    // Holds the groups open at the current item, outermost first. The items form a flat list, so
    // nesting exists only through this stack.
    std::vector<const ShaderUIItemInfo*> stack;
    std::map<const ShaderParamInfo*, std::vector<const ShaderUIItemInfo*>> stacks;
    for (int i = 0; i < cls->GetUIItemCount(); ++i) {
        const ShaderUIItemInfo* item = cls->GetUIItem(i);
        if (!item)
            continue;
        switch (item->GetKind()) {
        // A plain group starts over at the top level and discards whatever was open, whereas
        // GROUP_BEGIN nests inside the current group.
        case LW_UIITEM_GROUP: stack.assign(1, item); break;
        case LW_UIITEM_GROUP_BEGIN: stack.push_back(item); break;
        case LW_UIITEM_GROUP_END:
            // An end without an open group closes nothing.
            LWKX_ASSERT(!stack.empty());
            if (!stack.empty())
                stack.pop_back();
            break;
        case LW_UIITEM_PARAMS:
            // Outside any group the list still counts as the parameters' last: they lose their groups.
            LWKX_ASSERT(!stack.empty());
            for (int k = 0; k < item->GetParamCount(); ++k) {
                const ShaderParamInfo* p = item->GetParam(k);
                // Stores a copy of the stack, since later items change it. A parameter listed
                // twice keeps the groups of its last listing.
                if (p && p->IsVisibleForHost() && (p->IsLinkable() || IsFileParamType(p->GetType())))
                    stacks[p] = stack;
            }
            break;
        default: break;
        }
    }
    for (const auto& [param, groupStack] : stacks) {
        std::string path;
        for (const ShaderUIItemInfo* g : groupStack) {
            const char* name = g->GetName();
            // Unnamed groups add nothing to the path, not even a separator.
            if (!name || !*name)
                continue;
            if (!path.empty())
                path += "/";
            // A parameter in "Coat" inside "Base" gets the path "Base/Coat".
            path += name;
        }
        // Parameters without any named group are left out of both results, so callers must expect
        // them to be absent from the map.
        if (path.empty())
            continue;
        // Results are added to what the caller passed in; neither container is cleared here.
        groups[param] = path;
        paths.insert(path);
    }
}

} // namespace ShaderInfo
