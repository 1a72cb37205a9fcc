// One render pass (AOV) of the render settings: the record stored as custom data "LWAOV", the
// static AOV type table, the names of the AOV vocabulary and the record's core-facing values.
#pragma once
#include <kx/customdata.h>
#include <lw/lwtypes.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

struct LWBlockSinkFileFormatInfo;
class AOVChannelState;
class RenderOutput;
struct DenoiseParams;
class RenderPathContext;

constexpr Int32 LWAOV_DATATYPE = 1036235;
constexpr Int32 LWAOV_GUI = 1036749;
constexpr Int32 LWAOV_DISKLEVEL = 9;
constexpr Int32 LWAOV_TYPEINFO = 205;

// AOV type ids (rows of the type table); the material AOVs 5..37 are named by the table.
enum : Int32 {
    AOV_TYPE_WORLD = 0,
    AOV_TYPE_DEPTH = 1,
    AOV_TYPE_PUZZLEMATTE = 2,
    AOV_TYPE_MOTIONVECTORS = 3,
    AOV_TYPE_OBJECTID = 4,
    AOV_TYPE_DIFFUSELIGHTING = 5,
    AOV_TYPE_AO = 22,
    AOV_TYPE_MAIN = 38,
    AOV_TYPE_CUSTOM_ID = 39, // "Custom"
    AOV_TYPE_IDSANDCOVERAGE = 40,
    AOV_TYPE_BEAUTY = 41,
    AOV_TYPE_CRYPTOMATTE = 42,
    AOV_TYPE_NONE = 0xFFFF,
};

// Channel kinds of the type table; CHANNEL_NONE for no type or an unknown one.
enum : Int32 {
    CHANNEL_MAIN = 0,
    CHANNEL_WORLD = 1,
    CHANNEL_DEPTH = 2,
    CHANNEL_MOTIONVECTOR = 3,
    CHANNEL_PUZZLEMATTE = 4,
    CHANNEL_OBJECTID = 5,
    CHANNEL_MATERIALAOV = 6,
    CHANNEL_CRYPTOMATTE = 7,
    CHANNEL_NONE = 8,
};

// Flags of the type table.
enum : Int32 {
    AOVFLAG_NODEEP = 0x01,
    AOVFLAG_NOMULTIPASS = 0x02,
    AOVFLAG_LIGHTGROUPS = 0x04,
    AOVFLAG_DENOISE = 0x08,
    AOVFLAG_FLOAT32 = 0x10,
};

// Values of the record's data type, file type and bit depth.
enum : Int32 { AOV_DATA_RGB = 0, AOV_DATA_RGBA = 1, AOV_DATA_POINT = 2, AOV_DATA_SCALAR = 3 };
enum : Int32 { AOV_FILE_EXR = 0, AOV_FILE_TIF = 1, AOV_FILE_PNG = 2, AOV_FILE_TGA = 3, AOV_FILE_JPG = 4 };
enum : Int32 {
    AOV_BITS_INTEGER8 = 0,
    AOV_BITS_INTEGER16 = 1,
    AOV_BITS_INTEGER32 = 2,
    AOV_BITS_FLOAT16 = 3,
    AOV_BITS_FLOAT32 = 4,
};

// Sub-parameter (description) ids of a record.
enum : Int32 {
    AOV_ENABLED = 1000,
    AOV_NAME = 1001,
    AOV_MULTIPASS_BITDEPTH = 1002,
    AOV_TYPE = 1003,
    AOV_FILTERTYPE = 1004,
    AOV_SCALE = 1005,
    AOV_TYPEOPTION = 1006,
    AOV_LEGACY_NORMALIZEDEPTH = 1007,
    AOV_MOTION_FLAG_A = 1008,
    AOV_MOTION_FLAG_B = 1009,
    AOV_MOTION_INTEGER = 1010,
    AOV_MOTION_REAL_A = 1011,
    AOV_MOTION_REAL_B = 1012,
    AOV_MOTION_FLAG_C = 1013,
    AOV_PUZZLEMATTE_MODE = 1014,
    AOV_PUZZLEMATTE_ID_A = 1015,
    AOV_PUZZLEMATTE_ID_B = 1016,
    AOV_PUZZLEMATTE_ID_C = 1017,
    AOV_PUZZLEMATTE_FLAG = 1018,
    AOV_DEPTH_MODE = 1019,
    AOV_DEPTH_FLAG = 1020,
    AOV_DEPTH_REAL_A = 1021,
    AOV_DEPTH_REAL_B = 1022,
    AOV_MATERIAL_LINK = 1023,
    AOV_LIGHTGROUP_MODE = 1024,
    AOV_ALL_LIGHTGROUPS = 1025,
    AOV_LIGHTGROUPS = 1026,
    AOV_DENOISE = 1027,
    AOV_CRYPTOMATTE_TYPE = 1028,
    AOV_CRYPTOMATTE_DEPTH = 1029,
    AOV_CRYPTOMATTE_ATTRIBUTE = 1030,
    AOV_SECONDARY_RAY_VISIBILITY = 1031,
    AOV_ENVIRONMENT_RAYS_TO_BLACK = 1032,
    AOV_DISPLAYNAME = 1033, // read only
    AOV_MULTIPASS_OUTPUT = 5000,
    AOV_DIRECT_OUTPUT = 5001,
    AOV_DIRECT_PATH = 6000,
    AOV_DATATYPE = 6001,
    AOV_FILETYPE = 6002,
    AOV_BITDEPTH = 6003,
    AOV_COMPRESSION = 6004,
    AOV_TILED_STORAGE = 6005,
    AOV_QUALITY = 6006,
    AOV_DWA_LEVEL = 6007,
    AOV_OUTPUT_PATH = 6008, // read only
};

// Bits of AOVRecord::outputFlags.
enum : UInt32 {
    AOVOUT_OUTPUT = 0x1,
    AOVOUT_BEAUTY_TARGET = 0x2,
};

struct AOVTypeEntry {
    Int32 type;
    Int32 kind;
    const char* defaultName;
    const char* coreName; // empty unless the kind is CHANNEL_MATERIALAOV
    Int32 dataType;
    Int32 maxCount; // 0: unlimited
    Int32 option;   // 0 no typeOption, 1 default on, 2 default off
    Int32 flags;
};

class AOVRecord final : public CustomDataValue {
public:
    AOVRecord() { SetDefaults(); }

    Int32 GetDataType() const override { return LWAOV_DATATYPE; }
    bool Equals(const CustomDataValue& other) const override;

    void SetDefaults();
    Int32 Compare(const AOVRecord& other) const;
    bool Write(HostDataStream& stream) const;
    bool Read(HostDataStream& stream, Int32 level);
    bool GetParameter(const DescriptionId& id, HostVariant& value, Int32& flags) const;
    bool SetParameter(const DescriptionId& id, const HostVariant& value, Int32& flags);

    // A type change with the type's defaults, then the consistency rules.
    void SetType(Int32 typeId);
    void Validate();

    bool IsActive(bool requireOutput) const;
    // The trimmed name, else the type's default name; empty for an unknown type.
    HostString GetDisplayName() const;
    HostElement* GetLinkedMaterial(const HostDocument* document) const;
    // As GetLinkedMaterial, in the host's active document, else in another open one.
    HostElement* GetLinkedMaterialUnresolved() const;
    void SetMaterialLink(const HostElement* element);

    bool HasTypeOption() const;
    bool IsDeepCompatible() const;
    bool SupportsMultiPass() const;
    bool SupportsLightGroups() const;
    bool TypeSupportsDenoise() const;

    const char* GetSecondaryRayVisibilityName() const;
    Int32 GetEffectiveDataType(bool mainAsRGBA) const;
    bool HasColorData() const;
    double GetOutputGamma() const;
    void GetFileFormatInfo(LWBlockSinkFileFormatInfo& info) const;
    // Appends the channel names of the record's layer (UTF-8); false when it has none.
    bool AddChannelNames(LWArray<LWString>& names, bool prefixed, bool mainAsRGBA,
                         const HostString& nameOverride) const;
    // File type, bit depth, data type and gamma from the host render settings' image settings.
    void ApplyImageSettings(const HostElement* renderSettings);

    // Name made unique among the AOVs of the renderer settings container (AOVList).
    void MakeNameUnique(const BaseContainer& settings);

    // Output paths and light groups (AOVOutputPath).
    HostString GetOutputPath(HostRenderSettings* renderSettings, bool force) const;
    void GetLightGroups(std::set<std::string>& out) const;
    void SetLightGroups(const std::set<std::string>& groups);
    bool ExpandLightGroups(const HostDocument* document, std::vector<AOVRecord>& out) const;

    // Per render (AOVChannels): whether the AOV may be output, and its host layers and limits.
    bool CheckOutputSupport(UInt32 flags, const BaseContainer& settings);
    bool AllocateChannel(RenderOutput& target, const BaseContainer& settings, AOVChannelState& state,
                         const DenoiseParams& denoise, bool firstOfType, bool interactive) const;

    Int32 type;
    Int32 filterType;
    Int32 multiPassBitDepth;
    Vector scale;
    HostString name;
    bool enabled;
    bool typeOption;
    bool legacyNormalizeDepth;
    bool motionFlagA;
    bool motionFlagB;
    Int32 motionInteger;
    double motionRealA;
    double motionRealB;
    bool motionFlagC;
    Int32 puzzleMatteMode;
    Int32 puzzleMatteIdA;
    Int32 puzzleMatteIdB;
    Int32 puzzleMatteIdC;
    bool puzzleMatteFlag;
    bool multiPassOutput;
    bool directOutput;
    HostString directPath;
    Int32 dataType;
    Int32 fileType;
    Int32 bitDepth;
    Int32 compression;
    Int32 tiledStorage;
    Int32 quality;
    double dwaCompressionLevel;
    Int32 depthMode;
    bool depthFlag;
    double depthRealA;
    double depthRealB;
    HostVariant materialLink;
    Int32 lightGroupMode;
    bool allLightGroups;
    HostString lightGroups;
    bool denoise;
    Int32 cryptomatteType;
    Int32 cryptomatteDepth;
    HostString cryptomatteAttribute;
    Int32 secondaryRayVisibility;
    bool environmentRaysToBlack;
    // Runtime only: neither stored nor a parameter.
    bool sectionOpen[5];
    UInt32 outputFlags;
    HostString lightGroupName;
    bool denoiseFeature;
    double gammaOverride;
};

// --- the type table ---
const std::vector<AOVTypeEntry>& AOVTypeTable();
const AOVTypeEntry* FindAOVTypeEntry(Int32 typeId);
Int32 GetAOVChannelKind(Int32 typeId);
Int32 GetAOVTypeDataType(const AOVRecord& record);
bool IsDataTypeAllowed(Int32 dataType, Int32 typeId);
// Resource string 371 + id for 0..42, 370 for no type, empty otherwise.
HostString GetAOVTypeDisplayName(Int32 typeId);
// Beauty, Custom, then every other type by display name.
std::vector<std::pair<Int32, HostString>> BuildAOVTypeNameList();

// --- names of the vocabulary (null outside their tables) ---
const char* GetFilterTypeName(Int32 index);
const char* GetAOVDataTypeName(Int32 index);
const char* GetAOVBitDepthName(Int32 index);
const char* GetAOVFileTypeName(Int32 index);
const char* GetDepthModeName(Int32 index);
const char* GetSecondaryRayVisibilityName(Int32 index);
const char* GetEXRCompressionName(Int32 id);
const char* GetTIFFCompressionName(Int32 id);
Int32 GetAOVDataTypeIndex(const char* name); // 4 for null or no match
Int32 GetAOVBitDepthIndex(const char* name); // 5 for null or no match

// --- core-facing values ---
// 8, 16 or 32; false (with 32) for a value out of range.
bool GetMultiPassBitDepth(const AOVRecord& record, Int32& bits);
// A depth AOV in mode "Z": its pixels are raw distances, misses FLT_MAX.
bool HoldsDistances(const AOVRecord& record);
void FillFileFormatInfo(LWBlockSinkFileFormatInfo& info, Int32 fileType, Int32 storage, Int32 compression,
                        double dwaLevel, Int32 quality);
// The plug-in's graph material, or a standard material that is a node material of its node space.
bool IsAcceptedLinkMaterial(const HostElement* element);

// The class of the custom data type "LWAOV".
class LWAOVClass final : public CustomDataTypeClass {
public:
    Int32 GetId() const override { return LWAOV_DATATYPE; }
    CustomDataValue* AllocData() override;
    void FreeData(CustomDataValue* data) override;
    bool CopyData(const CustomDataValue* source, CustomDataValue* destination) override;
    Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) override;
    bool WriteData(const CustomDataValue* data, HostDataStream& stream) override;
    bool ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level) override;
    const char* GetResourceSymbol() const override { return "LWAOV"; }
    void GetDefaultProperties(BaseContainer& settings) const override;
    std::vector<Int32> GetConversionsFrom() const override { return {LWAOV_DATATYPE}; }
    bool LoadSubDescription(ParameterDescription& description, Int32& flags) override;
    bool GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    // A disabled AOV disables every sub-parameter.
    bool GetEnabling(const CustomDataValue* data, const DescriptionId& id) override;
};
