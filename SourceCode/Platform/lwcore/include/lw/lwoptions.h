// Render options: a set of named, typed values whose names, types, defaults, enum entries and
// ranges come from the option catalogue "RenderOptions.xml" in the core's data folder.
#pragma once
#include "lw/lwtypes.h"

#include <memory>
#include <string>
#include <vector>

enum LWRenderOptionType : int {
    LW_RENDEROPTIONTYPE_UNKNOWN = -1, // no option of that name
    LW_RENDEROPTIONTYPE_BOOL = 0,
    LW_RENDEROPTIONTYPE_UINT = 1,
    LW_RENDEROPTIONTYPE_INT = 2,
    LW_RENDEROPTIONTYPE_FLOAT = 3,
    LW_RENDEROPTIONTYPE_VECTOR3 = 5,
    LW_RENDEROPTIONTYPE_STRING = 7, // enums are strings whose value is one of their entries
};

namespace lwcore {
struct OptionCatalogue;
struct OptionValue;
} // namespace lwcore

// Reading or writing a name the catalogue lacks, or with the wrong type, changes nothing, is
// logged as an error and recorded for tests (LWTest_OptionErrors).
class LWRenderOptions {
public:
    ~LWRenderOptions();
    LWRenderOptions(const LWRenderOptions&) = delete;
    LWRenderOptions& operator=(const LWRenderOptions&) = delete;

    bool Exists(const char* name) const;
    LWRenderOptionType GetType(const char* name) const;
    bool IsEnum(const char* name) const;
    unsigned GetNumEntriesForEnum(const char* name) const;
    // Empty for a position outside the entry list.
    LWString GetEntryForEnum(const char* name, unsigned index) const;

    bool GetBool(const char* name) const;
    unsigned GetUInt(const char* name) const;
    int GetInt(const char* name) const;
    float GetFloat(const char* name) const;
    LWVector3 GetVector3(const char* name) const;
    LWString GetString(const char* name) const;

    void SetBool(const char* name, bool value);
    void SetUInt(const char* name, unsigned value);
    void SetInt(const char* name, int value);
    void SetFloat(const char* name, float value);
    void SetVector3(const char* name, const LWVector3& value);
    // An enum takes only one of its entry texts.
    void SetString(const char* name, const char* value);

    // File names of the neighbouring frames that the point-cloud and irradiance-cache modes load.
    void SetNumIrradiancePointCloudAdditionalFilenames(unsigned count);
    void SetIrradiancePointCloudAdditionalFilename(unsigned index, const char* name);
    unsigned GetNumIrradiancePointCloudAdditionalFilenames() const;
    LWString GetIrradiancePointCloudAdditionalFilename(unsigned index) const;
    void SetNumIrradianceCacheAdditionalFilenames(unsigned count);
    void SetIrradianceCacheAdditionalFilename(unsigned index, const char* name);
    unsigned GetNumIrradianceCacheAdditionalFilenames() const;
    LWString GetIrradianceCacheAdditionalFilename(unsigned index) const;

    void CopyFrom(const LWRenderOptions& other);
    void ResetAllToDefaults();
    // Brings every value into its range (non-finite floats and unknown enum texts to the default).
    void Validate();

private:
    friend LWRenderOptions* LW_RenderOption_New();
    explicit LWRenderOptions(std::shared_ptr<const lwcore::OptionCatalogue> catalogue);

    lwcore::OptionValue* Find(const char* name, LWRenderOptionType type, const char* operation) const;

    std::shared_ptr<const lwcore::OptionCatalogue> m_catalogue;
    std::vector<lwcore::OptionValue> m_values; // in catalogue order
    std::vector<std::string> m_pointCloudFiles;
    std::vector<std::string> m_cacheFiles;
};

// Null when the catalogue cannot be read from the core data folder.
LWRenderOptions* LW_RenderOption_New();
void LW_RenderOption_Delete(LWRenderOptions* options);
unsigned LW_RenderOption_GetNumAvailableOptions();
// Empty for an index outside the catalogue.
LWString LW_RenderOption_GetOptionName(unsigned index);

// One option of the options the renderer renders with (the defaults before any were set), by
// name; GetType answers LW_RENDEROPTIONTYPE_UNKNOWN for a name the catalogue lacks.
bool LW_RenderOption_Exists(const char* name);
LWRenderOptionType LW_RenderOption_GetType(const char* name);
bool LW_RenderOption_GetBool(const char* name);
unsigned LW_RenderOption_GetUInt(const char* name);
int LW_RenderOption_GetInt(const char* name);
float LW_RenderOption_GetFloat(const char* name);
LWVector3 LW_RenderOption_GetVector3(const char* name);
LWString LW_RenderOption_GetString(const char* name);

// The options the renderer renders with from now on: a copy of options (null: none).
void LW_RenderOption_SetCurrentFromObject(const LWRenderOptions* options);
// Copies the options the renderer renders with into options; false (options unchanged) when
// none were set.
bool LW_RenderOption_GetCurrentIntoObject(LWRenderOptions* options);

// Whether the core's alternative rendering engine can run here.
bool LW_Renderer_CanUseLorvaneRT();

// The colour management a render uses.
void LW_Renderer_SetOCIOConfigPath(const char* path);
void LW_Renderer_SetOCIORenderingColorSpace(const char* name);
void LW_Renderer_SetOCIODisplay(const char* name);
void LW_Renderer_SetOCIOView(const char* name);
