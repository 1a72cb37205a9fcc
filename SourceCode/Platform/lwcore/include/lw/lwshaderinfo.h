// Descriptions of the core's shader classes for a host's user interface: per class its names,
// category, parameters with their interface types, outputs and parameter grouping, and the
// package's tables of renamed parameters and outputs. Read from "Data/ShaderClasses.xml" of the
// core data folder. Every object is owned by the core.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <utility>

// Interface types of parameters and outputs (not the node setters' types of lwshader.h).
enum LWShaderGUIType : int {
    LW_GUITYPE_COLOR_RGB = 0,
    LW_GUITYPE_COLOR_RGBA = 1,
    LW_GUITYPE_FLOAT4 = 2,
    LW_GUITYPE_FLOAT3 = 3,
    LW_GUITYPE_FLOAT2 = 4,
    LW_GUITYPE_FLOAT = 5,
    LW_GUITYPE_BOOL = 6,
    LW_GUITYPE_INT = 7,
    LW_GUITYPE_UINT4 = 8,
    LW_GUITYPE_MATRIX4X4 = 9,
    LW_GUITYPE_CURVE = 10,
    LW_GUITYPE_TEXTURE = 11,
    LW_GUITYPE_LIGHT = 12,
    LW_GUITYPE_TSPACE = 13,
    LW_GUITYPE_CSPACE = 14,
    LW_GUITYPE_UV = 15,
    LW_GUITYPE_UVW = 16,
    LW_GUITYPE_COLORRAMP = 17,
    LW_GUITYPE_STRING = 18,
    LW_GUITYPE_CAMERAPICKER = 19,
    LW_GUITYPE_AOVNAME = 20,
    LW_GUITYPE_LAYERNAME = 21,
    LW_GUITYPE_CLOSURE = 22,
    LW_GUITYPE_FILENAME = 23,
    LW_GUITYPE_COLORSPACE = 24,
};

// Kinds of user-interface items.
enum : int {
    LW_UIITEM_GROUP = 0,      // a top-level group: replaces every open group
    LW_UIITEM_GROUP_BEGIN = 1, // a group nested in the open ones
    LW_UIITEM_GROUP_END = 2,   // closes the innermost open group
    LW_UIITEM_PARAMS = 3,      // parameters shown in the open groups
    LW_UIITEM_SEPARATOR = 4,   // a separator line, its text in the name (may be empty)
};

// Rule kinds of a class: which parameters are enabled, and which are shown, for the values of the
// parameters that drive them.
enum : int {
    LW_SHADERRULE_ENABLING = 0,
    LW_SHADERRULE_VISIBILITY = 1,
};

class ShaderParamInfo {
public:
    ShaderParamInfo(const ShaderParamInfo&) = delete;
    ShaderParamInfo& operator=(const ShaderParamInfo&) = delete;
    const char* GetName() const;
    int GetType() const; // LWShaderGUIType
    // The core's index of the parameter (not necessarily its position in the class's list).
    int GetIndex() const;
    bool IsLinkable() const;
    // The parameter takes only a connection, never a value of its own.
    bool IsLinkOnly() const;
    bool IsVisibleForHost() const;
    bool IsHidden() const;
    int GetEnumEntryCount() const;
    // Null and 0 for an index out of range.
    const char* GetEnumEntryName(int i) const;
    int32_t GetEnumEntryValue(int i) const;
    // The label for a host's interface (the name when the class gives none).
    const char* GetLabel() const;
    // The parameter's second type code: 7 for enumerations unless the class says otherwise.
    int GetSubType() const;
    // The default value: its numeric components (booleans as 0 and 1), and its text.
    bool HasDefault() const;
    int GetDefaultCount() const;
    double GetDefault(int i) const; // 0 out of range
    const char* GetDefaultText() const;
    // False when the class gives no such limits.
    bool GetHardLimits(double& min, double& max) const;
    bool GetSoftLimits(double& min, double& max) const;

protected:
    ShaderParamInfo() = default;
    ~ShaderParamInfo() = default;
};

class ShaderOutputInfo {
public:
    ShaderOutputInfo(const ShaderOutputInfo&) = delete;
    ShaderOutputInfo& operator=(const ShaderOutputInfo&) = delete;
    const char* GetName() const;
    int GetType() const; // LWShaderGUIType
    int GetIndex() const;
    // The label for a host's interface (the name when the class gives none).
    const char* GetLabel() const;
    int GetSubType() const;

protected:
    ShaderOutputInfo() = default;
    ~ShaderOutputInfo() = default;
};

class ShaderUIItemInfo {
public:
    ShaderUIItemInfo(const ShaderUIItemInfo&) = delete;
    ShaderUIItemInfo& operator=(const ShaderUIItemInfo&) = delete;
    int GetKind() const;
    const char* GetName() const; // groups; empty for a group without a name
    // Parameter lists only: 0 and null otherwise.
    int GetParamCount() const;
    const ShaderParamInfo* GetParam(int i) const;
    // Groups: whether the host shows them open at first.
    bool IsOpen() const;

protected:
    ShaderUIItemInfo() = default;
    ~ShaderUIItemInfo() = default;
};

class LWShaderGUIInfo {
public:
    LWShaderGUIInfo(const LWShaderGUIInfo&) = delete;
    LWShaderGUIInfo& operator=(const LWShaderGUIInfo&) = delete;
    // A label beginning with "LW".
    const char* GetTitle() const;
    const char* GetClassName() const;
    const char* GetTypeName() const;
    // What the class does, in a sentence or two for a user; empty when the catalogue has none.
    const char* GetDescription() const;
    // 0 Materials, 1 Textures, 2 Utilities, 3 Environment, 4 Lights, 5 Volume, 6 Math, 7 Color.
    int GetCategory() const;
    bool IsLegacy() const;
    // Whether its texture parameters take tile sets.
    bool TakesTiledTextures() const;
    int GetParamCount() const;
    const ShaderParamInfo* GetParam(int i) const; // null out of range
    int GetOutputCount() const;
    const ShaderOutputInfo* GetOutput(int i) const;
    int GetUIItemCount() const;
    const ShaderUIItemInfo* GetUIItem(int i) const;
    // The class's kind of node for hosts (6 and 7 show every output and their first inputs).
    int GetTypeCode() const;
    // Whether its result changes with the time alone.
    bool IsTimeDependent() const;
    // The key its renames are found under in the translation info.
    const char* GetTranslationKey() const;

    // Rules (LW_SHADERRULE_*): rule i sets the flag of GetRuleParam to whether the value of the
    // driving parameter GetRuleDriver is one of the rule's values.
    int GetRuleCount(int kind) const;
    const char* GetRuleParam(int kind, int i) const;   // null out of range
    const char* GetRuleDriver(int kind, int i) const;  // null out of range
    bool EvaluateRule(int kind, int i, int32_t driverValue) const;

    // Conditions as a host evaluates them: the names of the parameters the enable (or visibility)
    // rules read, each once in rule order; then, given one value per name in that order, one pair
    // per parameter that a rule targets (the last rule of a parameter decides). A name without a
    // value counts as 0.
    void GetEnableConditionInputs(LWArray<LWString>& names) const;
    void EvaluateEnableConditions(const LWArray<int32_t>& values, LWArray<std::pair<LWString, bool>>& flags) const;
    void GetVisibleConditionInputs(LWArray<LWString>& names) const;
    void EvaluateVisibleConditions(const LWArray<int32_t>& values, LWArray<std::pair<LWString, bool>>& flags) const;

    // Presets: choosing value for the parameter sets other parameters. Entry i names its target,
    // its preset type (a LW_GUITYPE_*), its values and its unit kind (0 none, 1 length in
    // centimetres, 2 length in metres).
    int GetPresetCount(const char* param, int32_t value) const;
    bool GetPreset(const char* param, int32_t value, int i, const char*& target, int& type, const double*& values,
                   int& valueCount, int& unitKind) const;

protected:
    LWShaderGUIInfo() = default;
    ~LWShaderGUIInfo() = default;
};

// Every class of the core for a host, in catalogue order (a name may repeat).
class LWShaderPackageGUIInfo {
public:
    LWShaderPackageGUIInfo(const LWShaderPackageGUIInfo&) = delete;
    LWShaderPackageGUIInfo& operator=(const LWShaderPackageGUIInfo&) = delete;
    int GetClassCount() const;
    const LWShaderGUIInfo* GetClass(int i) const;

protected:
    LWShaderPackageGUIInfo() = default;
    ~LWShaderPackageGUIInfo() = default;
};

// The renames of one class.
class LWShaderClassTranslationInfo {
public:
    LWShaderClassTranslationInfo(const LWShaderClassTranslationInfo&) = delete;
    LWShaderClassTranslationInfo& operator=(const LWShaderClassTranslationInfo&) = delete;
    const char* GetClassName() const;
    // The class a node of this class is made of today (the class itself unless it was renamed).
    const char* GetCurrentClassName() const;
    // The current name of a former parameter or output name; null when it was not renamed.
    const char* FindCurrentName(const char* formerName) const;

protected:
    LWShaderClassTranslationInfo() = default;
    ~LWShaderClassTranslationInfo() = default;
};

class LWShaderPackageTranslationInfo {
public:
    LWShaderPackageTranslationInfo(const LWShaderPackageTranslationInfo&) = delete;
    LWShaderPackageTranslationInfo& operator=(const LWShaderPackageTranslationInfo&) = delete;
    // Null for a class without renames; found by the class's translation key.
    const LWShaderClassTranslationInfo* FindClass(const char* className) const;

protected:
    LWShaderPackageTranslationInfo() = default;
    ~LWShaderPackageTranslationInfo() = default;
};

// The package for a host tag ("KX"); reserved must be null. Null when the tag is empty or the
// catalogue cannot be read; an empty package when it holds no class.
LWShaderPackageGUIInfo* LW_ShaderPackageInfo_New(const char* hostTag, const void* reserved);
void LW_ShaderPackageInfo_Delete(LWShaderPackageGUIInfo* info);
LWShaderPackageTranslationInfo* LW_ShaderTranslationInfo_New(const char* hostTag, const void* reserved);
void LW_ShaderTranslationInfo_Delete(LWShaderPackageTranslationInfo* info);
// The description of a class of the catalogue, valid while the core runs; null for an unknown
// class.
const LWShaderGUIInfo* LW_ShaderGUIInfo_GetFromShaderClass(const char* className);
// Shader classes made from OSL sources, one per distinct source text. This core has no OSL
// runtime: it reads the shader's declaration (its parameters with their types and constant
// defaults, and its outputs) and describes the class like any other; a node of the class gives
// its outputs' defaults, and a render says once per class that the shader is not evaluated.
// The answer is the class's name, with one reference for the caller; empty when the source does
// not read, the reason in messages (lines "LINE:COLUMN: error: ..."; warnings likewise, also on
// success). The file form reads the file at the system path first.
LWString LW_ShaderClass_GetFromOSLString(const char* source, LWString* messages);
LWString LW_ShaderClass_GetFromOSLFile(const char* path, LWString* messages);
// References a host takes and drops on a shader class; an OSL class goes with its last one, the
// catalogue's own classes stay.
void LW_ShaderClass_Acquire(const char* className);
void LW_ShaderClass_Release(const char* className);
