// Descriptions of the core's shader classes for a host's user interface: per class its names,
// category, parameters with their interface types, outputs and parameter grouping, and the
// package's tables of renamed parameters and outputs. Read from "Data/ShaderClasses.xml" of the
// core data folder. Every object is owned by the core.
#pragma once
#include <cstdint>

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
    bool IsVisibleForHost() const;
    bool IsHidden() const;
    int GetEnumEntryCount() const;
    // Null and 0 for an index out of range.
    const char* GetEnumEntryName(int i) const;
    int32_t GetEnumEntryValue(int i) const;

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
    // Null for a class without renames.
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
// Drops a reference a host took on a shader class; the catalogue's own classes stay.
void LW_ShaderClass_Release(const char* className);
