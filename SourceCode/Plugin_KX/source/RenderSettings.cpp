/*
 * Links numbered render settings in a host container to the named options of the render core. A
 * table gives an id its option name and value kind, and both the default loader and the per-frame
 * translator look ids up there and switch on the kind. Settings that depend on menus, cache files,
 * frame overrides or motion vectors get explicit steps instead of a plain copy. The current
 * options live on between calls unless a high update level resets them from a private base copy,
 * so some steps deliberately read or clear what an earlier frame left. Step order matters where
 * later steps read earlier results.
 */
#include "RenderSettings.h"

#include "CoreLogSink.h"
#include "GICache.h"
#include "ProfileNodes.h"
#include "RenderContext.h"
#include "RenderOptions.h"
#include "base/Utils.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Selects the typed helper used for a row. A new value needs a case in both LoadCoreDefault and
// Translator::Copy, because each has its own switch without a default branch.
enum class Kind { Bool, UInt, Int, Float, Vector, Enum, Path };

// One link between a container id and a core option. Rows are found by id, not by position, so the
// table need not be sorted: the 1801 rows stand after the 2104 row.
struct Row {
    // Must be unique in the table. With two rows of the same id, FindRow would return the later
    // one.
    Int32 id;
    // The name under which the core knows the option. It must match exactly, since options are
    // addressed by this text.
    const char* option;
    // Must agree with the type the core gives the option, because it alone decides which load or
    // apply helper is called.
    Kind kind;
};

// Every id that has a core option of its own.
constexpr Row kRows[] = {
    // progressive and unified sampling
    {1003, "ProgressiveRenderingNumPasses", Kind::UInt},
    {1101, "UnifiedMinSamples", Kind::UInt},
    {1102, "UnifiedMaxSamples", Kind::UInt},
    {1103, "UnifiedAdaptiveErrorThreshold", Kind::Float},
    {1104, "UnifiedDebugDrawSamples", Kind::Bool},
    {1105, "UnifiedDisableDivision", Kind::Bool},
    {1106, "UnifiedRandomizePattern", Kind::Bool},
    {1107, "EnableAutomaticSampling", Kind::Bool},
    {1201, "UnifiedFilterType", Kind::Enum},
    {1202, "UnifiedFilterSize", Kind::Float},
    {1203, "UnifiedMaxOverbright", Kind::Float},
    {1204, "GlossyRayMaxOverbright", Kind::Float},
    // per-ray sample overrides
    {1302, "ReflectSamplesEnabled", Kind::Bool},
    {1303, "ReflectSamplesMode", Kind::UInt},
    {1304, "ReflectSamplesCount", Kind::UInt},
    {1305, "ReflectSamplesScale", Kind::Float},
    {1307, "RefractSamplesEnabled", Kind::Bool},
    {1308, "RefractSamplesMode", Kind::UInt},
    {1309, "RefractSamplesCount", Kind::UInt},
    {1310, "RefractSamplesScale", Kind::Float},
    {1312, "AOSamplesEnabled", Kind::Bool},
    {1313, "AOSamplesMode", Kind::UInt},
    {1314, "AOSamplesCount", Kind::UInt},
    {1315, "AOSamplesScale", Kind::Float},
    {1317, "LightSamplesEnabled", Kind::Bool},
    {1318, "LightSamplesMode", Kind::UInt},
    {1319, "LightSamplesCount", Kind::UInt},
    {1320, "LightSamplesScale", Kind::Float},
    {1322, "VolumeSamplesEnabled", Kind::Bool},
    {1323, "VolumeSamplesMode", Kind::UInt},
    {1324, "VolumeSamplesCount", Kind::UInt},
    {1325, "VolumeSamplesScale", Kind::Float},
    {1327, "SingleScatteringSamplesEnabled", Kind::Bool},
    {1328, "SingleScatteringSamplesMode", Kind::UInt},
    {1329, "SingleScatteringSamplesCount", Kind::UInt},
    {1330, "SingleScatteringSamplesScale", Kind::Float},
    {1332, "MultipleScatteringSamplesEnabled", Kind::Bool},
    {1333, "MultipleScatteringSamplesMode", Kind::UInt},
    {1334, "MultipleScatteringSamplesCount", Kind::UInt},
    {1335, "MultipleScatteringSamplesScale", Kind::Float},
    // motion blur
    {1401, "MotionBlurEnabled", Kind::Bool},
    {1402, "MotionBlurDeformationEnabled", Kind::Bool},
    {1403, "MotionBlurNumTransformationSteps", Kind::UInt},
    {1404, "MotionBlurFrameDuration", Kind::Float},
    {1405, "MotionBlurShutterStart", Kind::Float},
    {1406, "MotionBlurShutterEnd", Kind::Float},
    {1407, "MotionBlurShutterPosition", Kind::Enum},
    {1408, "MotionBlurShutterEfficiencyForTrapezoidal", Kind::Float},
    {1409, "MotionBlurNumDeformationSteps", Kind::UInt},
    // colour management
    {1506, "UseOCIOFileRules", Kind::Bool},
    // denoising
    {2002, "DenoiseAutoCreateAovs", Kind::Bool},
    {2004, "DenoiseSaveBuffers", Kind::Bool},
    {2101, "DenoiseAltusKC1", Kind::Float},
    {2102, "DenoiseAltusKC2", Kind::Float},
    {2103, "DenoiseAltusKC4", Kind::Float},
    {2104, "DenoiseAltusKF", Kind::Float},
    // photometric units and quantisation
    {1801, "PhotometricUnitsToMeterScale", Kind::Float},
    {1802, "PhotometricCandelaMetersSquaredFactor", Kind::Float},
    {1901, "Do8BitQuantizationAndDithering", Kind::Bool},
    // AOV and deep output
    {3202, "AOVDeepMergeMode", Kind::Enum},
    {3203, "AOVDeepMergeZThreshold", Kind::Float},
    {3204, "AOVMaxOverbrightEnable", Kind::Bool},
    {3205, "AOVMaxOverbright", Kind::Float},
    {3206, "AOVDisableImportanceOptimizations", Kind::Bool},
    {3207, "AOVFixRawHaloArtifacts", Kind::Bool},
    {3209, "AOVDeepMergeAlphaThreshold", Kind::Float},
    // trace depth, hair, cut-offs, textures, material features
    {5001, "MaxTraceDepthReflection", Kind::UInt},
    {5002, "MaxTraceDepthRefraction", Kind::UInt},
    {5003, "MaxTraceDepthCombined", Kind::UInt},
    {5004, "MaxTraceDepthTransparency", Kind::UInt},
    {5101, "MPWHairEnabled", Kind::Bool},
    {5102, "MPWHairAutoThreshold", Kind::Bool},
    {5103, "MPWHairThreshold", Kind::Float},
    {5104, "MPWHairTraceDepth", Kind::UInt},
    {5201, "DiffuseSamplingCutOffThreshold", Kind::Float},
    {5202, "ReflectionSamplingCutOffThreshold", Kind::Float},
    {5203, "RefractionSamplingCutOffThreshold", Kind::Float},
    {5204, "DirectLightingShadowCutOffThreshold", Kind::Float},
    {5205, "DirectLightingCutOffThreshold", Kind::Float},
    {5301, "RussianRouletteImportanceThreshold", Kind::Float},
    {5302, "RussianRouletteFalloff", Kind::Float},
    {5401, "TextureSamplingTechnique", Kind::Enum},
    {5406, "CopyToTextureCache", Kind::Bool},
    {5407, "BumpMapBias", Kind::Float},
    {5501, "ReflectionsEnable", Kind::Bool},
    {5502, "RefractionsEnable", Kind::Bool},
    {5503, "SubsurfaceScatteringEnable", Kind::Bool},
    {5504, "TessellationDisplacementEnable", Kind::Bool},
    {5505, "EmissionEnable", Kind::Bool},
    {5506, "EnableMaterialsMaxCombinedOverrides", Kind::Bool},
    {5507, "DomeLightsAffectedByRefractionEnable", Kind::Bool},
    {5508, "AreaLightsAffectedByRefractionEnable", Kind::Bool},
    // global illumination
    {7003, "NumGIBounces", Kind::UInt},
    {7004, "ConserveGIReflectionEnergy", Kind::Bool},
    {7101, "BruteForceGINumRays", Kind::UInt},
    {7102, "IrradiancePointCloudMode", Kind::Enum},
    {7201, "IrradiancePointCloudFilename", Kind::Path},
    {7203, "ShowIrradiancePointCloudCalculation", Kind::Bool},
    {7204, "IrradiancePointCloudScreenRadius", Kind::UInt},
    {7205, "IrradiancePointCloudNumSamplesPerPixel", Kind::UInt},
    {7206, "IrradiancePointCloudFilterSize", Kind::Float},
    {7207, "IrradiancePointCloudRetraceThreshold", Kind::Float},
    {7301, "IrradianceCacheMode", Kind::Enum},
    {7302, "IrradianceCacheFilename", Kind::Path},
    {7304, "IrradianceCacheFlythroughMode", Kind::Bool},
    {7305, "ShowIrradianceCacheCalculation", Kind::Bool},
    {7307, "IrradianceCacheDebugDrawPoints", Kind::Bool},
    {7309, "IrradianceCacheMinRate", Kind::Int},
    {7310, "IrradianceCacheMaxRate", Kind::Int},
    {7311, "IrradianceCacheColorThreshold", Kind::Float},
    {7314, "IrradianceCacheMinDetail", Kind::Float},
    {7315, "IrradianceCacheRadiusFactor", Kind::Float},
    {7316, "IrradianceCacheNumRays", Kind::UInt},
    {7317, "IrradianceCacheAdaptiveAmount", Kind::Float},
    {7318, "IrradianceCacheAdaptiveErrorThreshold", Kind::Float},
    {7319, "IrradianceCacheNumSmoothingPasses", Kind::UInt},
    // photons
    {9001, "PhotonGIEnable", Kind::Bool},
    {9002, "PhotonCausticsEnable", Kind::Bool},
    {9003, "PhotonMode", Kind::Enum},
    {9004, "PhotonFilename", Kind::Path},
    {9005, "PhotonMaxTraceDepthReflection", Kind::UInt},
    {9006, "PhotonMaxTraceDepthRefraction", Kind::UInt},
    {9007, "PhotonMaxTraceDepthCombined", Kind::UInt},
    {9008, "PhotonGIMaxNumToGather", Kind::UInt},
    {9009, "PhotonGISearchRadius", Kind::Float},
    {9010, "PhotonCausticsMaxNumToGather", Kind::UInt},
    {9011, "PhotonCausticsSearchRadius", Kind::Float},
    {9012, "PhotonUsePerPhotonIrradiance", Kind::Bool},
    // subsurface scattering
    {11001, "SubsurfaceScatteringMode", Kind::Enum},
    {11002, "SubsurfaceScatteringFilename", Kind::Path},
    {11003, "SubsurfaceScatteringRate", Kind::Int},
    {11004, "SubsurfaceScatteringInterpolationQuality", Kind::Float},
    {11005, "SubsurfaceScatteringNumGIRays", Kind::UInt},
    {11006, "SubsurfaceScatteringOverrideMode", Kind::Enum},
    // system
    {20302, "AbortOnMissingResource", Kind::Bool},
    {20401, "MaterialOverrideEnabled", Kind::Bool},
    {20402, "MaterialOverrideColor", Kind::Vector},
    {20601, "DoCompleteRTHConstruction", Kind::Bool},
    {20602, "RTHMaxNumLeafPrimitives", Kind::UInt},
    {20701, "ShadowLinkingMode", Kind::Enum},
    {20801, "HairTessellationMode", Kind::Enum},
    {20901, "RenderInCameraSpace", Kind::Bool},
    {20902, "DisableBumpSmoothingOnLightingSilhouettes", Kind::Bool},
    {20906, "FreezeTessellation", Kind::Bool},
    {20907, "DisableShadowRayBiasing", Kind::Bool},
    {20908, "EnableSecondaryRayClampingOnFirstBounce", Kind::Bool},
    {20909, "EnableLegacyCutOffsRules", Kind::Bool},
    {20910, "EnableLegacyVolumeGridEmission", Kind::Bool},
    {20911, "EnableLegacyNonInverseSquareLightDecay", Kind::Bool},
    {20912, "EnableLegacyBumpSamplingTechnique", Kind::Bool},
    {20913, "EnableLegacyNoGIFromVolumeScattering", Kind::Bool},
    {20916, "DisableSamplingOptimizations", Kind::Bool},
    {20917, "EnableOptiXRTOnSupportedGPUs", Kind::Bool},
    {20921, "EnableLegacyNonScalingOfPointClouds", Kind::Bool},
    {20923, "EnableLegacyRefractionAffectsAlphaChannel", Kind::Bool},
    {20928, "EnableLegacyBlackBodyAndDispersionTechnique", Kind::Bool},
    {21001, "BlockSize", Kind::UInt},
    {21002, "BlockRenderingOrder", Kind::Enum},
    {21101, "EnableDebugCapture", Kind::Bool},
    {21102, "EnableDebugCaptureShaderIntegrityCheck", Kind::Bool},
    {21151, "RenderingEngine", Kind::Enum},
    // memory and textures
    {23001, "PercentageOfGPUMemoryToUse", Kind::UInt},
    {23002, "MaxNumGPUMBForIrradiancePointCloudHierarchy", Kind::UInt},
    {23003, "MaxNumGPUMBForForICPHierarchy", Kind::UInt},
    {23004, "PercentageOfFreeMemoryUsedForTextureCache", Kind::UInt},
    {23005, "MaxNumGPUMBForTextureCache", Kind::UInt},
    {23006, "MaxNumCPUMBForTextureCache", Kind::UInt},
    {23007, "NumGPUMBToReserveForRays", Kind::UInt},
    {23008, "AutomaticMemoryManagement", Kind::Bool},
    {23009, "GPUMemoryInactivityTimeout", Kind::UInt},
    {23010, "NVLinkModeForVolumeGrids", Kind::Enum},
    {23011, "NVLinkModeForGeometry", Kind::Enum},
    {23901, "EnableAutomaticReprocessingOfPreConvertedTextures", Kind::Bool},
    {23902, "EnableDetailedTextureProcessingReporting", Kind::Bool},
    {23903, "TextureReloadingEnabled", Kind::Bool},
};

// Looks an id up in an index over the table and returns null for an id without a row. Callers that
// dereference the result directly rely on their id being in the table.
const Row* FindRow(Int32 id)
{
    // Built once on the first call; the language makes that initialisation safe when threads
    // arrive together. The stored pointers stay valid because the table has static storage.
    static const std::map<Int32, const Row*> byId = [] {
        std::map<Int32, const Row*> m;
        for (const Row& r : kRows)
            m[r.id] = &r;
        return m;
    }();
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second;
}

// The ids whose default is the core's and that need nothing else, in table order.
constexpr Int32 kCoreDefaultIds[] = {
    1003, 1101, 1102, 1104, 1105, 1106, 1201, 1202, 1203, 1204,
    1302, 1303, 1304, 1305, 1307, 1308, 1309, 1310, 1312, 1313, 1314, 1315, 1317, 1318, 1319, 1320,
    1322, 1323, 1324, 1325, 1327, 1328, 1329, 1330, 1332, 1333, 1334, 1335,
    1401, 1404, 1405, 1406, 1407, 1408,
    2002, 2004, 2101, 2102, 2103, 2104,
    1801, 1802, 1901,
    3202, 3203, 3209, 3204, 3205, 3206, 3207,
    5001, 5002, 5003, 5004, 5101, 5102, 5103, 5104, 5201, 5202, 5203, 5204, 5205, 5301, 5302, 5401, 5406,
    5407, 5501, 5502, 5503, 5504, 5505, 5506, 5507, 5508,
    7004, 7101, 7102, 7203, 7204, 7205, 7206, 7207, 7301, 7305, 7307, 7309, 7310, 7311, 7314, 7315,
    7316, 7317, 7318, 7319, 7003, 7304,
    9001, 9002, 9003, 9005, 9006, 9007, 9008, 9009, 9010, 9011, 9012,
    11006, 11001, 11004, 11005,
    20302, 20601, 20602, 20801, 20901, 20902, 20907, 20908, 20916, 20917, 20909, 20910, 20912, 20913, 20921,
    20923, 20928, 21001, 21002, 21101, 21102, 20401, 20402, 20906,
    23001, 23002, 23003, 23004, 23005, 23006, 23007, 23008, 23009, 23010, 23011, 23901, 23902, 23903,
    1506,
};

// These four templates are the defaults of the cache file settings. The frame token stays in the
// stored text and is expanded per frame, so one setting can name a separate file for each frame.
constexpr const char* kPointCloudFile = "Lorvane/irradiance_pointcloud_auto.$frame.lwmap";
constexpr const char* kIrradianceCacheFile = "Lorvane/irradiance_map_auto.$frame.lwmap";
constexpr const char* kPhotonFile = "Lorvane/photon_map_auto.$frame.lwmap";
constexpr const char* kScatteringFile = "Lorvane/subsurface_scattering_map_auto.$frame.lwmap";

// Node numbers for the profile scopes: the first spans a whole translation, the second is opened
// inside it around the cache file steps.
constexpr int kProfileTranslate = 4;
constexpr int kProfileCacheFiles = 5;
// Engine number that replaces primary engine 3 and secondary engine 2 when the frame is a bake.
constexpr UInt32 kBakeEngine = 4;
// The render mode in which an active motion vectors AOV does not switch motion blur on. Mode 0 is
// the one that enables progressive rendering.
constexpr Int32 kRenderModeBucket = 1;
// Neighbouring cache frames a frame may load on each side; a document asking for more is capped.
constexpr Int32 kMaxExtraCacheFrames = 255;

// Writes the core's default for one row into the container under the row's id. It reads the shared
// default options, so the caller holds the lock on them for the duration of the call.
void LoadCoreDefault(BaseContainer& settings, const Row& row, const LWRenderOptions& defaults)
{
    switch (row.kind) {
    case Kind::Bool: LoadDefaultBool(settings, row.id, row.option, defaults); break;
    case Kind::UInt: LoadDefaultUInt(settings, row.id, row.option, defaults); break;
    case Kind::Int: LoadDefaultInt(settings, row.id, row.option, defaults); break;
    case Kind::Float: LoadDefaultFloat(settings, row.id, row.option, defaults); break;
    case Kind::Vector: LoadDefaultVector(settings, row.id, row.option, defaults); break;
    case Kind::Enum: LoadDefaultEnum(settings, row.id, row.option, defaults); break;
    case Kind::Path: LoadDefaultString(settings, row.id, row.option, defaults); break;
    }
}

// Maps the GUI log level setting to the sink's threshold: 0 gives 2, 1 gives 4, and any other
// level, negative ones included, gives 6. Defaults and translation share it so both set the same
// threshold for the same level.
Int32 GuiThresholdFor(Int32 level)
{
    return level == 0 ? 2 : level == 1 ? 4 : 6;
}

// Stores the text as a path variant rather than a string, the form PathText reads back with
// GetPath.
void SetPath(BaseContainer& settings, Int32 id, const char* text)
{
    settings.Set(id, HostVariant(HostPath(HostString(text))));
}

// The fallback applies only when the id is missing; a stored 0 is returned as 0. The value is
// narrowed from 64 bits, so a stored -1 comes back as 4294967295 and matches none of the small
// menu numbers it is compared with.
UInt32 ReadUInt(const BaseContainer& settings, Int32 id, UInt32 fallback)
{
    return settings.Has(id) ? UInt32(settings.GetInt64(id)) : fallback;
}

// Leaves the AOV list unread when AOVs are switched off as a whole, so a motion vectors entry left
// in the list has no effect then. Otherwise one active entry of that type is enough.
bool HasActiveMotionVectorsAOV(const BaseContainer& settings)
{
    if (!AreAOVsEnabled(&settings))
        return false;
    AOVList list = ReadAOVList(settings);
    return std::any_of(list.begin(), list.end(), [](const AOVRecord& aov) {
        return aov.IsActive(true) && aov.type == AOV_TYPE_MOTIONVECTORS;
    });
}

// Copies of one frame: the settings against the base options into the current ones.
class Translator {
public:
    Translator(BaseContainer& settings, LWRenderOptions& current, const LWRenderOptions& base, std::string* log)
        : s(settings), cur(current), base(base), log(log)
    {
    }

    // Finds the row and hands the setting, the current value and the base value to the helper for
    // its kind. An id without a row trips the assertion and is then skipped. Path ids must go
    // through CacheFile, which has the resolver they need.
    void Copy(Int32 id)
    {
        const Row* row = FindRow(id);
        LWKX_ASSERT(row != nullptr);
        if (!row)
            return;
        switch (row->kind) {
        case Kind::Bool: ApplyBoolOption(s, id, row->option, cur, base, log); break;
        case Kind::UInt: ApplyUIntOption(s, id, row->option, cur, base, log); break;
        case Kind::Int: ApplyIntOption(s, id, row->option, cur, base, log); break;
        case Kind::Float: ApplyFloatOption(s, id, row->option, cur, base, log); break;
        case Kind::Vector: ApplyVectorOption(s, id, row->option, cur, base, log); break;
        case Kind::Enum: ApplyEnumOption(s, id, row->option, cur, base, log); break;
        case Kind::Path: LWKX_ASSERT(false); break; // paths are resolved by their own steps
        }
    }
    // Copies in the order given, which lets a caller keep related options together regardless of
    // their place in the table.
    void Copy(std::initializer_list<Int32> ids)
    {
        for (Int32 id : ids)
            Copy(id);
    }
    // Copies the rows with ids from first to last, both included, in table order. Gaps such as
    // 1306 are harmless because the loop walks rows, not numbers. A row added inside a range is
    // picked up without touching the caller, so a range must not contain a Path row.
    void CopyRange(Int32 first, Int32 last)
    {
        for (const Row& r : kRows)
            if (r.id >= first && r.id <= last)
                Copy(r.id);
    }

    // A cache file: resolved from its setting when the settings use it, else no file.
    void CacheFile(Int32 id, bool used, bool remoteFetch, TexturePathResolver* resolver)
    {
        // The result is used unchecked in both branches, so the id must have a row.
        const Row* row = FindRow(id);
        if (used)
            ApplyPathOption(s, id, row->option, cur, base, log, resolver, remoteFetch);
        else
            SetRenderOptionString(cur, row->option, std::string(), log);
    }

    // Held by reference, not copied, so settings the translation changes midway are seen by the
    // copies that follow. The container and both option sets must outlive the translator.
    BaseContainer& s;
    LWRenderOptions& cur;
    const LWRenderOptions& base;
    std::string* log;
};

// Yields an empty string when the id is not in the container, so callers need no check of their
// own.
HostString PathText(const BaseContainer& settings, Int32 id)
{
    const HostVariant* v = settings.Find(id);
    return v ? v->GetPath().GetString() : HostString();
}

// The files of the frames around the current one that a loading cache mode reads as well.
template <class SetCount, class SetName>
void SetNeighbourFiles(const BaseContainer& settings, Int32 countId, Int32 pathId, Int32 frameNumber,
                       TexturePathResolver* resolver, SetCount setCount, SetName setName)
{
    Int32 n = settings.GetInt32(countId, 0);
    // Zero or a negative number still sets the count, which drops neighbours left in the options
    // by an earlier call.
    if (n < 1) {
        setCount(0u);
        return;
    }
    // The cap bounds the list at 2 * 255 + 1 = 511 files and keeps the count arithmetic below far
    // from overflow.
    if (n > kMaxExtraCacheFrames) {
        LW_Log(LW_LOG_WARNING, "Options: %d neighbouring cache frames limited to %d", n, kMaxExtraCacheFrames);
        n = kMaxExtraCacheFrames;
    }
    HostString pathTemplate = PathText(settings, pathId);
    setCount(UInt32(2 * n + 1));
    for (Int32 i = -n; i <= n; ++i) {
        // Added in 64 bits so that a frame number near the Int32 limit cannot overflow, then
        // clamped to 0 and the largest Int32. Clamping can repeat a frame: frame 1 with 3
        // neighbours gives 0, 0, 0, 1, 2, 3, 4. The number of names therefore still equals the
        // count set above.
        Int64 frame = std::max<Int64>(0, Int64(frameNumber) + i);
        frame = std::min<Int64>(frame, 0x7fffffff);
        HostString name = ExpandFramePath(pathTemplate, Int32(frame), resolver, true);
        // The loop runs from -n to n, so adding n turns the offset into an index starting at 0.
        setName(UInt32(i + n), HostToStdString(name));
    }
}

} // namespace

// Returns the core option name for an Enum setting and null for an unknown id or a row of another
// kind, so callers must be ready for null.
const char* RenderSettingEnumOption(Int32 id)
{
    const Row* row = FindRow(id);
    return row && row->kind == Kind::Enum ? row->option : nullptr;
}

// Fills the container in two layers: the core's own defaults for the listed ids, then the values
// chosen here. Where an id is written twice, the later literal is the one that stays. Besides the
// container it also changes the log sink's threshold.
void SetRenderSettingDefaults(BaseContainer& s)
{
    // The lock is held until the last default has been read through the reference below. Each way
    // out has to release it, which is why the early return unlocks too.
    LockDefaultRenderOptions();
    const LWRenderOptions* defaults = GetDefaultRenderOptions();
    LWKX_ASSERT(defaults != nullptr);
    if (!defaults) {
        UnlockDefaultRenderOptions();
        return;
    }
    const LWRenderOptions& d = *defaults;

    // The lookup is dereferenced without a check, so an id added to this list needs a row in the
    // table first.
    for (Int32 id : kCoreDefaultIds)
        LoadCoreDefault(s, *FindRow(id), d);

    // progressive and unified sampling
    s.SetInt32(RS_RENDERMODE_INTERACTIVE, 0);
    s.SetInt32(RS_RENDERMODE_FINAL, 1);
    // With 1 the first render flag follows the frame kind: on for IPR frames, off for others.
    s.SetInt32(RS_RENDER_FLAG_MODE, 1);
    LoadCoreDefault(s, *FindRow(RS_ADAPTIVE_ERROR_THRESHOLD), d);
    // Replaces the core default loaded just before, as do the two motion blur step counts below.
    s.SetFloat(RS_ADAPTIVE_ERROR_THRESHOLD, 0.01);
    s.SetBool(RS_AUTOMATIC_SAMPLING, true);
    // motion blur: 1402 keeps whatever the container holds
    LoadCoreDefault(s, *FindRow(RS_MB_TRANSFORM_STEPS), d);
    s.SetInt32(RS_MB_TRANSFORM_STEPS, 2);
    LoadCoreDefault(s, *FindRow(RS_MB_DEFORM_STEPS), d);
    s.SetInt32(RS_MB_DEFORM_STEPS, 2);
    // denoising
    s.SetBool(RS_DENOISE, false);
    s.SetInt32(RS_DENOISE_ENGINE, GetDefaultDenoiseEngine());
    s.SetBool(RS_DENOISE_SHOW_AOVS, false);
    s.SetBool(RS_DENOISE_ALL_AOVS, true);
    s.SetFloat(RS_DENOISE_OPTIX_BUDGET_BUCKET, 10.0);
    s.SetFloat(RS_DENOISE_OPTIX_BUDGET_PROGRESSIVE, 100.0);
    // AOV output and deep output
    s.SetInt32(RS_AOV_MODE, 1);
    s.SetBool(RS_AOV_MULTIPART, false);
    s.SetBool(RS_AOV_MULTIPART_SWITCH, false);
    SetPath(s, RS_AOV_DIRECT_PATH, kDefaultAOVBaseName);
    s.SetInt32(RS_AOV_MULTIPART_FORMAT, 3);
    s.SetInt32(RS_AOV_MULTIPART_COMPRESSION, 1);
    s.SetFloat(RS_AOV_MULTIPART_DWA, 45.0);
    s.SetInt32(RS_AOV_MULTIPART_STORAGE, 0);
    s.SetBool(RS_AOV_HOST_BUFFERS, true);
    ClearAOVList(s);
    s.SetInt32(30008, 65535);
    s.SetBool(RS_DEEP_OUTPUT, false);
    // global illumination
    s.SetBool(RS_GI_ENABLED, true);
    s.SetInt32(RS_GI_PRIMARY_ENGINE, 4);
    s.SetInt32(RS_GI_SECONDARY_ENGINE, 2);
    SetPath(s, RS_POINTCLOUD_FILE, kPointCloudFile);
    s.SetInt32(RS_POINTCLOUD_EXTRA_FRAMES, 0);
    SetPath(s, RS_IRRADIANCECACHE_FILE, kIrradianceCacheFile);
    s.SetInt32(RS_IRRADIANCECACHE_EXTRA_FRAMES, 0);
    s.SetBool(7306, false);
    s.SetInt32(7308, 0);
    // These are menu numbers, not thresholds. The translator turns 200 into 0.5 for the distance
    // and 200 into 4.0 for the normal.
    s.SetInt32(RS_IRRADIANCECACHE_DISTANCE, 200);
    s.SetInt32(RS_IRRADIANCECACHE_NORMAL, 200);
    // photons and subsurface scattering
    SetPath(s, RS_PHOTON_FILE, kPhotonFile);
    SetPath(s, RS_SSS_FILE, kScatteringFile);
    // Loaded apart from the listed ids because the rate goes through a value map. The translator
    // passes the same map when it applies the setting, so both sides agree on the menu values.
    LoadDefaultInt(s, RS_SSS_RATE, FindRow(RS_SSS_RATE)->option, d, &GetSubsurfaceScatteringRateMap());
    // logging and Feedback
    s.SetInt32(RS_LOG_GUI_LEVEL, 0);
    CoreLogSink* sink = GetCoreLogSink();
    LWKX_ASSERT(sink != nullptr);
    // Applied at once rather than at the next translation, so the sink matches the level just
    // stored: level 0 gives threshold 2.
    if (sink)
        sink->SetGuiThreshold(GuiThresholdFor(s.GetInt32(RS_LOG_GUI_LEVEL, 0)));
    s.SetBool(20102, true);
    s.SetBool(RS_LOG_VERBOSE, false);
    s.SetBool(RS_GEOMETRY_CHECKS, false);
    s.SetInt32(RS_FEEDBACK_MODE, 1);
    // system
    s.SetInt32(RS_SHADOW_LINKING, 1);
    s.SetBool(RS_LEGACY_LIGHT_DECAY, false);
    s.SetInt32(20918, 0);
    s.SetBool(RS_RAW_OVERRIDE_COLOR, false);
    // When the renderer cannot use this engine the setting is not written, and the container keeps
    // whatever it had. The translator skips the setting under the same condition.
    if (LW_Renderer_CanUseLorvaneRT())
        LoadCoreDefault(s, *FindRow(RS_RENDERING_ENGINE), d);
    // bake, camera, scene scale and page state
    s.SetInt32(24001, 128);
    s.SetInt32(24002, 128);
    s.SetInt32(24003, 0);
    s.SetBool(24004, false);
    s.SetInt32(24005, 512);
    s.SetInt32(24006, 256);
    s.SetInt32(24007, 2);
    s.SetBool(24008, true);
    s.SetBool(RS_DEFAULT_LIGHT, true);
    s.SetBool(26001, true);
    s.SetInt32(RS_AOV_SINK_VALUE, 1);
    s.SetBool(RS_LEGACY_SCALE, true);
    s.Set(RS_EXPORT_UNIT, HostVariant(std::make_shared<const UnitScaleData>(1.0, UNIT_M)));
    s.SetInt32(RS_PAGE_MODE, 0);
    // colour management
    SetPath(s, RS_OCIO_CONFIG, "$OCIO");
    s.SetString(RS_RENDERING_COLORSPACE, HostString("ACEScg"));
    s.SetString(RS_OCIO_DISPLAY, HostString("sRGB"));
    s.SetString(RS_OCIO_VIEW, HostString("ACES 1.0 SDR-video"));
    s.SetBool(1505, true);

    UnlockDefaultRenderOptions();
}

// Brings the current options in line with the settings for one frame, then derives the motion
// samples and colour management from them. It also writes to its inputs: motion vectors can change
// motion blur settings in the container, and the frame's motion list is rebuilt. If the option
// sets are missing it returns early, before anything is translated.
void TranslateRenderOptions(RenderContextMembers& members, bool& renderFlagA, std::string* optionChangeLog,
                            BaseContainer& settings, Int32 frameNumber, bool interactive, bool feedbackAllowed,
                            FrameInfo& frame)
{
    ProfileScope translateScope(frame.profileNodes, kProfileTranslate);

    // 2. option sets
    renderFlagA = false;
    LWKX_ASSERT(members.options != nullptr);
    if (!members.options)
        return;
    // Created on first use and then kept with the context, so later calls compare against the same
    // base. The defaults are copied under their lock, after which the base no longer needs it.
    if (!members.baseOptions) {
        members.baseOptions = LW_RenderOption_New();
        if (!members.baseOptions) {
            LW_Log(LW_LOG_ERROR, "Options: Could not create the base render options");
            return;
        }
        LockDefaultRenderOptions();
        const LWRenderOptions* defaults = GetDefaultRenderOptions();
        LWKX_ASSERT(defaults != nullptr);
        if (defaults)
            members.baseOptions->CopyFrom(*defaults);
        UnlockDefaultRenderOptions();
    }
    LWRenderOptions& cur = *members.options;
    const LWRenderOptions& base = *members.baseOptions;
    std::string* log = optionChangeLog;
    // Above level 2 the frame starts from the base. At lower levels the options keep the values of
    // the previous call, and steps that write nothing leave those in force.
    if (frame.updateLevel > 2)
        cur.CopyFrom(base);
    LWKX_ASSERT(cur.Exists("MotionBlurEnabled"));
    LWKX_ASSERT(cur.Exists("IrradianceCacheDistanceThreshold") && cur.Exists("IrradianceCacheNormalThreshold"));
    // These three values are taken after a possible reset and before any step overwrites them.
    // They serve as fallbacks for a missing motion blur setting and for threshold menu numbers
    // that are not recognised.
    bool previousMotionBlur = cur.GetBool("MotionBlurEnabled");
    float previousDistance = cur.GetFloat("IrradianceCacheDistanceThreshold");
    float previousNormal = cur.GetFloat("IrradianceCacheNormalThreshold");
    SetRenderOptionUInt(cur, "FrameID", UInt32(frameNumber), log);

    Translator t(settings, cur, base, log);
    const bool ipr = frame.frameKind == FRAME_IPR;
    TexturePathResolver* resolver = &frame.textures;

    // 3. render mode
    Int32 renderMode = GetRenderingMode(&settings, ipr, false);
    SetRenderOptionBool(cur, "ProgressiveRenderingEnabled", renderMode == 0, log);

    // 4. rendering engine and the first render flag
    if (LW_Renderer_CanUseLorvaneRT())
        t.Copy(RS_RENDERING_ENGINE);
    UInt32 flagMode = ReadUInt(settings, RS_RENDER_FLAG_MODE, 1);
    // Mode 2 switches the flag on for any frame, mode 1 for IPR frames alone, and other modes
    // leave it off. A missing setting counts as 1.
    renderFlagA = flagMode == 2 || (flagMode == 1 && ipr);

    // 5. - 7. sampling
    t.Copy(RS_PROGRESSIVE_PASSES);
    SetRenderOptionUInt(cur, "ProgressiveRenderingDownrezRate", frame.iprOptions.undersampling, log);
    t.Copy({1101, 1102, 1103, 1106, 1104, 1105, 1201, 1202, 1203, 1204});
    // Covers the sample overrides from reflection to multiple scattering, four options per ray
    // type.
    t.CopyRange(1302, 1335);

    // 8. - 9. motion vectors and motion blur
    bool motionVectors = renderMode != kRenderModeBucket && HasActiveMotionVectorsAOV(settings);
    // Stays false for interactive calls. The sample setup near the end reads this variable, not
    // the setting, so interactive frames also get a single transformation step.
    bool motionBlur = false;
    if (interactive) {
        SetRenderOptionBool(cur, "MotionBlurEnabled", false, log);
    } else {
        // Without a stored setting the value from before this translation decides, so motion blur
        // does not flip merely because the id is missing.
        bool requested = settings.GetBool(RS_MOTION_BLUR, previousMotionBlur);
        motionBlur = motionVectors || requested;
        SetRenderOptionBool(cur, "MotionBlurEnabled", motionBlur, log);
        if (motionBlur) {
            // Applies when only the motion vectors AOV asked for blur. If the user switched blur
            // on, their own shutter and step counts are kept.
            if (motionVectors && !requested) {
                // Motion vectors need a plain one-frame shutter; the page shows what is used.
                settings.SetBool(RS_MB_DEFORMATION, true);
                settings.SetInt32(RS_MB_TRANSFORM_STEPS, 2);
                settings.SetInt32(RS_MB_DEFORM_STEPS, 2);
                settings.SetFloat(RS_MB_FRAME_DURATION, 1.0);
                settings.SetFloat(RS_MB_SHUTTER_START, 0.0);
                settings.SetFloat(RS_MB_SHUTTER_END, 1.0);
                settings.SetFloat(RS_MB_SHUTTER_EFFICIENCY, 1.0);
                settings.SetInt32(RS_MB_SHUTTER_POSITION, 0);
            }
            // Has to follow the writes above, so that the copied options carry the forced shutter
            // when there is one.
            t.Copy({1402, 1403, 1409, 1404, 1405, 1406, 1408, 1407});
        }
    }

    // 10. denoising
    ApplyEnumIndexOption(UInt32(GetDenoiseEngineForRender(&settings, ipr, false)), "DenoiseEngine", cur, base, log);
    t.Copy({2002, 2004, 2101, 2102, 2103, 2104});

    // 11. units, AOV output, trace depths and material features
    t.Copy({1801, 1802, 1901, 3202, 3203, 3209, 3204, 3205, 3206, 3207});
    t.CopyRange(5001, 5508);

    // 12. - 13. GI engines
    UInt32 primary = 0, secondary = 0;
    ReadGIEngines(settings, primary, secondary, true);
    // The bake replacement works on separate values: primary 3 and secondary 2 each become 4 in a
    // bake, while other numbers, and both engines in other frames, pass through unchanged.
    UInt32 primaryEngine = primary, secondaryEngine = secondary;
    if (frame.frameKind == FRAME_BAKE) {
        if (primaryEngine == 3)
            primaryEngine = kBakeEngine;
        if (secondaryEngine == 2)
            secondaryEngine = kBakeEngine;
    }
    ApplyEnumIndexOption(primaryEngine, "PrimaryGIEngine", cur, base, log);
    ApplyEnumIndexOption(secondaryEngine, "SecondaryGIEngine", cur, base, log);
    t.Copy({7003, 7004, 7101, 7102});

    // 14. - 15. irradiance point cloud
    {
        ProfileScope files(frame.profileNodes, kProfileCacheFiles);
        // Mode 1 is the loading mode; it is passed on as the remote fetch flag, and the neighbour
        // files below are read under the same condition.
        t.CacheFile(RS_POINTCLOUD_FILE, UsesIrradiancePointCloud(settings),
                    settings.GetInt32(RS_POINTCLOUD_MODE, 0) == 1, resolver);
    }
    if (ReadUInt(settings, RS_POINTCLOUD_MODE, 0) == 1) {
        SetNeighbourFiles(
            settings, RS_POINTCLOUD_EXTRA_FRAMES, RS_POINTCLOUD_FILE, frameNumber, resolver,
            [&](UInt32 n) { cur.SetNumIrradiancePointCloudAdditionalFilenames(n); },
            [&](UInt32 i, const std::string& name) { cur.SetIrradiancePointCloudAdditionalFilename(i, name.c_str()); });
    }
    t.Copy({7203, 7204, 7205, 7206, 7207, 7301});

    // 17. - 18. irradiance cache
    {
        ProfileScope files(frame.profileNodes, kProfileCacheFiles);
        t.CacheFile(RS_IRRADIANCECACHE_FILE, UsesIrradianceCache(settings),
                    settings.GetInt32(RS_IRRADIANCECACHE_MODE, 0) == 1, resolver);
    }
    // Has to run after the main file is set, because the fly-through branch compares its result
    // with the filename now in the options.
    if (ReadUInt(settings, RS_IRRADIANCECACHE_MODE, 0) == 1) {
        SetNeighbourFiles(
            settings, RS_IRRADIANCECACHE_EXTRA_FRAMES, RS_IRRADIANCECACHE_FILE, frameNumber, resolver,
            [&](UInt32 n) { cur.SetNumIrradianceCacheAdditionalFilenames(n); },
            [&](UInt32 i, const std::string& name) { cur.SetIrradianceCacheAdditionalFilename(i, name.c_str()); });
    } else if (settings.GetBool(RS_IRRADIANCECACHE_FLYTHROUGH, false)) {
        // A fly-through continues the cache of the frame before.
        HostString previous = ExpandFramePath(PathText(settings, RS_IRRADIANCECACHE_FILE),
                                              std::max<Int32>(0, frameNumber - 1), resolver, true);
        std::string name = HostToStdString(previous);
        // Equal names arise at frame 0 or when the path has no frame token. Adding the file would
        // then list the current cache twice, so the count is set to 0 instead.
        if (name != cur.GetString("IrradianceCacheFilename").str()) {
            cur.SetNumIrradianceCacheAdditionalFilenames(1);
            cur.SetIrradianceCacheAdditionalFilename(0, name.c_str());
        } else {
            cur.SetNumIrradianceCacheAdditionalFilenames(0);
        }
    }
    t.Copy({7304, 7305, 7307, 7309, 7310, 7311});

    // 20. cache thresholds from their menus
    UInt32 distance = ReadUInt(settings, RS_IRRADIANCECACHE_DISTANCE, 0);
    // Translates menu numbers into thresholds: 50 gives 1.0, 100 gives 0.75, 200 gives 0.5 and 300
    // gives 0.25. A missing setting reads as 0 and, like any other number, keeps the value the
    // options had at the start.
    float distanceValue = distance == 50    ? 1.0f
                          : distance == 100 ? 0.75f
                          : distance == 200 ? 0.5f
                          : distance == 300 ? 0.25f
                                            : previousDistance;
    SetRenderOptionFloat(cur, "IrradianceCacheDistanceThreshold", distanceValue, log);
    UInt32 normal = ReadUInt(settings, RS_IRRADIANCECACHE_NORMAL, 0);
    // Runs the other way from the distance menu: a higher menu number gives a higher threshold,
    // 100 giving 2.0 and 300 giving 8.0.
    float normalValue = normal == 100 ? 2.0f : normal == 200 ? 4.0f : normal == 300 ? 8.0f : previousNormal;
    SetRenderOptionFloat(cur, "IrradianceCacheNormalThreshold", normalValue, log);

    // 21. - 25. photons and subsurface scattering
    t.Copy({7314, 7315, 7316, 7317, 7318, 7319, 9001, 9002, 9003});
    {
        ProfileScope files(frame.profileNodes, kProfileCacheFiles);
        t.CacheFile(RS_PHOTON_FILE, UsesPhotonMap(settings), settings.GetInt32(RS_PHOTON_MODE, 0) == 1, resolver);
    }
    t.Copy({9005, 9006, 9007, 9008, 9009, 9010, 9011, 9012, 11006, 11001});
    {
        ProfileScope files(frame.profileNodes, kProfileCacheFiles);
        t.CacheFile(RS_SSS_FILE, UsesSubsurfaceScatteringMap(settings), settings.GetInt32(RS_SSS_MODE, 0) == 1,
                    resolver);
    }
    // Not done through the translator's copy, which passes no value map; the map here is the one
    // used when the default was loaded.
    ApplyIntOption(settings, RS_SSS_RATE, "SubsurfaceScatteringRate", cur, base, log,
                   &GetSubsurfaceScatteringRateMap());
    t.Copy({11004, 11005});

    // 26. logging
    CoreLogSink* sink = GetCoreLogSink();
    LWKX_ASSERT(sink != nullptr);
    if (sink) {
        sink->SetGuiThreshold(GuiThresholdFor(settings.GetInt32(RS_LOG_GUI_LEVEL, 0)));
        // When feedback is not allowed, mode 3 is sent whatever the setting says. The setting
        // itself stays unchanged and takes effect again on a later call that allows feedback.
        sink->SetFeedbackMode(feedbackAllowed ? settings.GetInt32(RS_FEEDBACK_MODE, 1) : 3);
    }
    // Set in both cases, so switching verbose logging off again restores the default level.
    LW_Log_SetReportingLevel(settings.GetBool(RS_LOG_VERBOSE, false) ? LW_LOG_DEBUGVERBOSE
                                                                     : LW_Log_DefaultReportingLevel());

    // 27. - 29. missing resources and the material override
    t.Copy(20302);
    // Three sources in order of priority: the visualisation mode forces the override on, a
    // non-zero state from the frame decides next, and the container's setting counts only when
    // neither applies. A state of 1, for example, gives off even if the setting is on.
    if (frame.iprOptions.vizMode1) {
        SetRenderOptionBool(cur, "MaterialOverrideEnabled", true, log);
    } else if (frame.materialOverride.state != 0) {
        // Only a switched-on override post in colour mode colours every surface.
        const bool colour = frame.materialOverride.state == 2 && frame.materialOverride.off == 1;
        SetRenderOptionBool(cur, "MaterialOverrideEnabled", colour, log);
    } else {
        t.Copy(RS_MATERIAL_OVERRIDE);
    }
    // The raw choice copies the colour as stored; otherwise it passes through the frame's colour
    // converter.
    if (settings.GetBool(RS_RAW_OVERRIDE_COLOR, false))
        t.Copy(RS_MATERIAL_OVERRIDE_COLOR);
    else
        ApplyColorOption(settings, RS_MATERIAL_OVERRIDE_COLOR, "MaterialOverrideColor", cur, base, log,
                         frame.colorConverter);

    // 30. system, legacy switches and memory
    t.Copy({20601, 20602, 20701, 20801, 20901, 20902});
    // A session choice wins over the setting without being written into the container, so the
    // user's value returns once the choice is dropped. The legacy light decay and texture
    // reloading steps below work the same way.
    if (frame.iprOptions.freezeTessellation)
        SetRenderOptionBool(cur, "FreezeTessellation", true, log);
    else
        t.Copy(RS_FREEZE_TESSELLATION);
    t.Copy({20907, 20908, 20916, 20917, 1107, 20909, 20910});
    if (frame.sceneScale.legacyMode)
        SetRenderOptionBool(cur, "EnableLegacyNonInverseSquareLightDecay", true, log);
    else
        t.Copy(RS_LEGACY_LIGHT_DECAY);
    t.Copy({20912, 20913, 20921, 20923, 20928, 21001, 21002, 21101, 21102, 23901, 23902});
    if (frame.iprOptions.textureReloadOff)
        SetRenderOptionBool(cur, "TextureReloadingEnabled", false, log);
    else
        t.Copy(RS_TEXTURE_RELOADING);
    // Ends at 23011 on purpose for the 239xx texture switches: they are handled above, where
    // reloading can be overridden.
    t.CopyRange(23001, 23011);

    // 31. motion-blur settings of the frame's samples
    double shutterEnd = settings.GetFloat(RS_MB_SHUTTER_END, 0.0);
    double shutterStart = settings.GetFloat(RS_MB_SHUTTER_START, 0.0);
    Int32 deformSteps = settings.GetInt32(RS_MB_DEFORM_STEPS, 2);
    UInt32 transformSteps = ReadUInt(settings, RS_MB_TRANSFORM_STEPS, 2);
    Int32 shutterPosition = settings.GetInt32(RS_MB_SHUTTER_POSITION, 0);
    double frameDuration = settings.GetFloat(RS_MB_FRAME_DURATION, 1.0);
    bool deformation = settings.GetBool(RS_MB_DEFORMATION, false);
    MotionSampleList& motion = frame.motion;
    MotionBlurSettings::Setup(motion, motionBlur, deformation, frameDuration, shutterPosition, frame.frameRate,
                              Int64(transformSteps), deformSteps, frame.deformationSampleCounts, shutterStart,
                              shutterEnd);
    // Replaces the shutter and step values copied earlier with those Setup worked out, so the core
    // and the frame's motion list use the same numbers.
    SetRenderOptionFloat(cur, "MotionBlurShutterStart", float(motion.shutterStart), log);
    SetRenderOptionFloat(cur, "MotionBlurShutterEnd", float(motion.shutterEnd), log);
    SetRenderOptionUInt(cur, "MotionBlurNumTransformationSteps", UInt32(motion.transformSteps), log);
    SetRenderOptionUInt(cur, "MotionBlurNumDeformationSteps", UInt32(motion.deformSteps), log);
    cur.Validate();
    // Read back after validation so that the list follows the step count the options finally hold.
    // Without motion blur a single step is used.
    motion.transformSteps = motionBlur ? Int32(cur.GetUInt("MotionBlurNumTransformationSteps")) : 1;
    // Must come last in this step, since the samples are rebuilt from the motion values just
    // settled.
    frame.RebuildMotionSamples();

    // 32. - 33. colour management
    const ColorSettings& color = frame.colorSettings;
    // These calls take neither the options object nor the change log, so they apply to the
    // renderer as a whole and leave no entry in the log. Their values come from the frame's colour
    // settings, not from the container.
    LW_Renderer_SetOCIOConfigPath(color.ocioConfigPath.c_str());
    LW_Renderer_SetOCIORenderingColorSpace(HostToStdString(color.renderingColorSpace).c_str());
    LW_Renderer_SetOCIODisplay(color.display.c_str());
    LW_Renderer_SetOCIOView(color.view.c_str());
    t.Copy(RS_OCIO_FILE_RULES);
}
