// One vocabulary for the core's shader-class descriptions: what each parameter type becomes in
// the host, the description ids of parameters (10000 + core index) and outputs (50000 + core
// index), signed enumeration values in host containers, which parameters get ports or controls,
// and the symbols, display names and group paths of host descriptions.
#pragma once
#include <kx/host.h>
#include <lw/lwshaderinfo.h>

#include <map>
#include <set>
#include <string>

namespace ShaderInfo {

constexpr Int32 kFirstParamDescId = 10000;
constexpr Int32 kNoParamDescId = 9999;
constexpr Int32 kFirstOutputDescId = 50000;
constexpr Int32 kNoOutputDescId = 49999;

// Types: "Unknown" and host data type 0 outside 0..24; 0 also for types the host cannot show.
const char* GetParamTypeName(int type);
Int32 GetParamDescDataType(int type);
Int32 GetParamPortDataType(int type);
bool IsDataTypeSupported(Int32 dataType);
bool IsParamSupported(const ShaderParamInfo* param);
bool IsOutputSupported(const ShaderOutputInfo* output);
bool IsFileParamType(int type);
bool IsNonSpaceParamType(int type);
bool IsCameraPickerType(int type);

// Description ids.
Int32 ParamIndexToDescId(const LWShaderGUIInfo* cls, int index);
Int32 GetParamDescId(const LWShaderGUIInfo* cls, const ShaderParamInfo* param);
Int32 GetOutputDescId(const LWShaderGUIInfo* cls, const ShaderOutputInfo* output);
int DescIdToOutputIndex(Int32 id);
// The first parameter of that exact name, with its list position and description id (both -1
// when there is none).
const ShaderParamInfo* FindParamByName(const LWShaderGUIInfo* cls, const char* name, int* position, Int32* descId);
// -1 as unsigned when there is none.
UInt32 FindParamDescIdByName(const LWShaderGUIInfo* cls, const char* name);
const ShaderParamInfo* FindParamByDescId(const LWShaderGUIInfo* cls, Int32 id);
const ShaderOutputInfo* FindOutputByDescId(const LWShaderGUIInfo* cls, Int32 id);

// Negative enumeration values are stored as 0xFFFF minus the value.
Int64 EncodeSignedEnum(Int64 value);
Int64 DecodeSignedEnum(Int64 stored);
// The same, only for an INT parameter with enumeration entries.
Int64 EncodeEnumValue(const ShaderParamInfo* param, Int64 value);
Int64 DecodeEnumValue(const ShaderParamInfo* param, Int64 stored);

// Roles.
bool HasInputPort(const ShaderParamInfo* param, const LWShaderGUIInfo* cls, bool includeFileTypes);
bool IsEditableParam(const ShaderParamInfo* param, const LWShaderGUIInfo* cls);
bool IsSuppressedParam(const LWShaderGUIInfo* cls, const ShaderParamInfo* param);
// A parameter of the type whose name is a TEXTURE parameter's name followed by the suffix.
bool IsTextureCompanion(const ShaderParamInfo* param, int type, const char* suffix, const LWShaderGUIInfo* cls);
bool IsTextureCompanionParam(const ShaderParamInfo* param, const LWShaderGUIInfo* cls);

// Names.
HostString GetParamDescSymbol(const LWShaderGUIInfo* cls, const ShaderParamInfo* param);
HostString GetOutputDescSymbol(const LWShaderGUIInfo* cls, const ShaderOutputInfo* output);
HostString GetDisplayName(const LWShaderGUIInfo* cls);
HostString GetParamDisplayName(const HostString& label, const LWShaderGUIInfo* cls);
// The current name of a former parameter or output name of the class (the name itself when it was
// not renamed).
std::string TranslateName(const LWShaderGUIInfo* cls, const std::string& name);
// Group paths ("Outer/Inner") of the parameters that get ports, from the class's interface items.
void CollectPortGroups(std::map<const ShaderParamInfo*, std::string>& groups, std::set<std::string>& paths,
                       const LWShaderGUIInfo* cls);

// The class of that name: the catalogue's, else the core's (classes made later, such as compiled
// shaders); null when neither knows it.
const LWShaderGUIInfo* GetGUIInfo(const char* className);

} // namespace ShaderInfo
